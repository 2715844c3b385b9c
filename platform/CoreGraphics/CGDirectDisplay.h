// The display's cursor. A windowing back end puts its own handling behind these calls
// (CGCairo.h); without one they only keep their state.
#pragma once

#include "CoreFoundation/CFBase.h"

CF_EXTERN_C_BEGIN

typedef uint32_t CGDirectDisplayID;
typedef int32_t CGError;
enum
{
    kCGErrorSuccess = 0,
    kCGErrorFailure = 1000,
    kCGErrorIllegalArgument = 1001
};

CGDirectDisplayID CGMainDisplayID(void);
#define kCGDirectMainDisplay CGMainDisplayID()

// Hiding counts: the cursor shows again after as many shows as hides.
CGError CGDisplayHideCursor(CGDirectDisplayID display);
CGError CGDisplayShowCursor(CGDirectDisplayID display);

CF_EXTERN_C_END
