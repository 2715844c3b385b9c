// Opening applications: an application bundle's path stands for an installed program, which is
// started as a process of its own.
//
// Where an application lives (the setting ORVO_APPLICATION_PATHS): a list of FROM=TO pairs
// separated by ':'. A path that starts with FROM (a whole folder) is read with TO in its place;
// the longest FROM wins. Without a pair that applies, "/System/Library/Extensions" stands for the
// kernel extensions folder (FSFindFolder's kKernelExtensionsFolderType: ORVO_EXTENSIONS_DIR, or
// Extensions beside the running program's folder), and any other path is taken as it is.
// The path so found is either the program itself (an executable file) or a bundle folder whose
// executable is started (Contents/Linux/<CFBundleExecutable>).
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFURL.h"
#include "CoreServices/MacTypes.h"

CF_EXTERN_C_BEGIN

struct AEDesc;

typedef UInt32 LSLaunchFlags;
enum
{
    kLSLaunchDefaults = 0x00000001,
    kLSLaunchAndPrint = 0x00000002,
    kLSLaunchAndDisplayErrors = 0x00000040,
    kLSLaunchDontAddToRecents = 0x00000100,
    kLSLaunchDontSwitch = 0x00000200,
    kLSLaunchNoParams = 0x00000800,
    kLSLaunchAsync = 0x00010000,
    kLSLaunchNewInstance = 0x00080000,
    kLSLaunchAndHide = 0x00100000
};

enum
{
    kLSUnknownErr = -10810,
    kLSApplicationNotFoundErr = -10814,
    kLSNoExecutableErr = -10827
};

typedef struct LSLaunchURLSpec
{
    CFURLRef appURL;
    CFArrayRef itemURLs;
    const struct AEDesc* passThruParams;
    LSLaunchFlags launchFlags;
    void* asyncRefCon;
} LSLaunchURLSpec;

// Starts the program that appURL (a file URL) stands for, detached from the caller (it is never the
// caller's child to wait for). The item URLs' paths are its arguments unless kLSLaunchNoParams is
// set or the item is the application itself. Returns noErr once the program has started (its
// program file was executed), kLSApplicationNotFoundErr when the path leads to no program,
// kLSNoExecutableErr for a bundle without one, kLSUnknownErr when it could not be started;
// paramErr without a file URL. outLaunchedURL, when given, receives the application's URL.
OSStatus LSOpenFromURLSpec(const LSLaunchURLSpec* inLaunchSpec, CFURLRef* outLaunchedURL);

// Our addition: the program that an application path stands for, as LSOpenFromURLSpec finds it
// (a new string, the caller releases it); null with the reason in *error when there is none.
CFStringRef LSCopyProgramPathForApplicationPath(CFStringRef applicationPath, OSStatus* error);

CF_EXTERN_C_END
