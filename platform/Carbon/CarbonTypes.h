// Basic types shared by the event, view and window calls.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreGraphics/CGGeometry.h"
#include "CoreServices/MacErrors.h"
#include "CoreServices/MacTypes.h"
#include "CoreServices/MacRect.h"

// A four-character code ("mous") as the number the calls use: the first character in the top byte.
#ifdef __cplusplus
constexpr UInt32 CarbonFourCC(const char (&code)[5])
{
    return (UInt32(UInt8(code[0])) << 24) | (UInt32(UInt8(code[1])) << 16) | (UInt32(UInt8(code[2])) << 8) |
           UInt32(UInt8(code[3]));
}
#endif

typedef UInt32 OptionBits;
typedef OptionBits HIViewFeatures;
typedef CGPoint HIPoint;
typedef CGSize HISize;
typedef CGRect HIRect;

struct RGBColor
{
    unsigned short red;
    unsigned short green;
    unsigned short blue;
};
typedef struct RGBColor RGBColor;

// The screen a window is on; there is one, the main screen.
typedef struct OpaqueGDevice** GDHandle;

typedef struct OpaqueControlRef* ControlRef;
typedef ControlRef HIViewRef;
typedef struct OpaqueWindowPtr* WindowRef;
typedef struct OpaqueWindowPtr* WindowPtr;
typedef struct OpaqueHIObjectRef* HIObjectRef;
typedef const struct __HIShape* HIShapeRef;
typedef SInt16 ControlPartCode;
typedef ControlPartCode ControlFocusPart;

enum
{
    kControlNoPart = 0,
    kControlFocusNoPart = 0,
    kControlContentMetaPart = 10 // used by views that take the whole of their area as one part
};

// Status codes of the event, view and window calls.
enum
{
    errAECoercionFail = -1700,
    errAEEventNotHandled = -1708,
    errInvalidWindowRef = -5600,
    eventInternalErr = -9868,
    eventKindIncorrectErr = -9869,
    eventParameterNotFoundErr = -9870,
    eventClassIncorrectErr = -9871,
    eventClassInvalidErr = -9872,
    eventNotHandledErr = -9874,
    eventLoopTimedOutErr = -9875,
    eventLoopQuitErr = -9876,
    eventNotInQueueErr = -9877,
    errUnknownControl = -30584,
    errControlIsNotEmbedder = -30590,
    hiObjectClassExistsErr = -22080,
    hiObjectClassNotFoundErr = -22081
};
