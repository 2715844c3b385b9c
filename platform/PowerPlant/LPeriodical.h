// Periodicals: objects given time on every turn of the event loop. Idlers run when the loop had
// no event to handle (a null event); repeaters run on every turn.
#pragma once

#include "PowerPlant/PP_Types.h"

class LPeriodical
{
public:
    LPeriodical() = default;
    LPeriodical(const LPeriodical&) = delete;
    LPeriodical& operator=(const LPeriodical&) = delete;
    virtual ~LPeriodical();

    void StartIdling();
    void StopIdling();
    bool IsIdling() const;
    void StartRepeating();
    void StopRepeating();
    bool IsRepeating() const;

    virtual void SpendTime(const EventRecord& event) = 0;

    static void DevoteTimeToIdlers(const EventRecord& event);
    static void DevoteTimeToRepeaters(const EventRecord& event);
};

// The tick clock (1/60 second) of the class library. Tests may set their own clock; null puts
// back the system's.
namespace UTicks
{
UInt32 Now();
using Clock = UInt32 (*)(void* context);
void SetClock(Clock clock, void* context);
} // namespace UTicks

// How long the event loop waits for an event before it gives the idlers a null event: six ticks,
// a tenth of a second.
constexpr UInt32 kEventSleepTicks = 6;
