// The system's version as Gestalt reports it. The version is a setting: ORVO_SYSTEM_VERSION
// ("major.minor.bugfix", e.g. "10.6.8"); without it (or when it cannot be read) 10.9.5.
#pragma once

#include "CoreFoundation/CFBase.h"

CF_EXTERN_C_BEGIN

enum
{
    gestaltSystemVersion = 0x73797376,       // 'sysv': 0xMMmb in binary-coded decimal, 10.6.8 = 0x1068
    gestaltSystemVersionMajor = 0x73797331,  // 'sys1'
    gestaltSystemVersionMinor = 0x73797332,  // 'sys2'
    gestaltSystemVersionBugFix = 0x73797333, // 'sys3'
    gestaltUndefSelectorErr = -5551
};

// noErr and the answer; gestaltUndefSelectorErr for another selector, paramErr without response.
OSErr Gestalt(OSType selector, SInt32* response);

CF_EXTERN_C_END
