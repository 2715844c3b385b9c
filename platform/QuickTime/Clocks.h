#pragma once
// Clock components as the media framework calls them: the component type, the selectors, the flags
// a clock is registered with, and the operations a derived clock forwards to another clock. Each
// forwarding call passes its parameters in call order after the instance (Components.h).
#include "QuickTime/Components.h"
#include "QuickTime/Movies.h"

typedef ComponentInstance ComponentInstanceClock;
typedef struct QTCallBackHeader* QTCallBack;

enum
{
    clockComponentType = 0x636C6F6B,     // 'clok'
    systemMicrosecondClock = 0x6D696372, // 'micr'
};

// Flags of a clock's description: its rate is linear; it runs callbacks itself.
enum
{
    kClockRateIsLinear = 1,
    kClockImplementsCallBacks = 2,
};

enum
{
    kClockGetTimeSelect = 1,
    kClockNewCallBackSelect = 2,
    kClockDisposeCallBackSelect = 3,
    kClockCallMeWhenSelect = 4,
    kClockCancelCallBackSelect = 5,
    kClockRateChangedSelect = 6,
    kClockTimeChangedSelect = 7,
    kClockSetTimeBaseSelect = 8,
    kClockStartStopChangedSelect = 9,
    kClockGetRateSelect = 10,
    kClockGetTimesForRateChangeSelect = 11,
    kClockGetRateChangeConstraintsSelect = 12,
};
