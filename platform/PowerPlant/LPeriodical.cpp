/*
 * Holds two lists of periodicals, one for idlers and one for repeaters, and calls SpendTime on
 * their members when the event loop asks. An object may be in both lists, and its destructor takes
 * it out of both. The tick clock at the end is independent of the lists.
 */
#include "PowerPlant/LPeriodical.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
std::vector<LPeriodical*>& List(bool idlers)
{
    static std::vector<LPeriodical*> sIdlers, sRepeaters;
    return idlers ? sIdlers : sRepeaters;
}
void Add(bool idlers, LPeriodical* p)
{
    auto& list = List(idlers);
    // Starting twice has no further effect, so one stop is enough.
    if (std::find(list.begin(), list.end(), p) == list.end())
        list.push_back(p);
}
void Remove(bool idlers, LPeriodical* p)
{
    auto& list = List(idlers);
    list.erase(std::remove(list.begin(), list.end(), p), list.end());
}
bool Has(bool idlers, const LPeriodical* p)
{
    auto& list = List(idlers);
    return std::find(list.begin(), list.end(), p) != list.end();
}
void Devote(bool idlers, const EventRecord& event)
{
    // A copy: a periodical may stop itself or others while it runs.
    const std::vector<LPeriodical*> call = List(idlers);
    // The list is asked again before each call, so a periodical stopped or deleted earlier in this
    // turn is skipped; one added now waits for the next turn.
    for (LPeriodical* p : call)
        if (Has(idlers, p))
            p->SpendTime(event);
}

UTicks::Clock sClock = nullptr;
void* sClockContext = nullptr;
} // namespace

LPeriodical::~LPeriodical()
{
    Remove(true, this);
    Remove(false, this);
}
void LPeriodical::StartIdling()
{
    Add(true, this);
}
void LPeriodical::StopIdling()
{
    Remove(true, this);
}
bool LPeriodical::IsIdling() const
{
    return Has(true, this);
}
void LPeriodical::StartRepeating()
{
    Add(false, this);
}
void LPeriodical::StopRepeating()
{
    Remove(false, this);
}
bool LPeriodical::IsRepeating() const
{
    return Has(false, this);
}
void LPeriodical::DevoteTimeToIdlers(const EventRecord& event)
{
    Devote(true, event);
}
void LPeriodical::DevoteTimeToRepeaters(const EventRecord& event)
{
    Devote(false, event);
}

UInt32 UTicks::Now()
{
    if (sClock)
        return sClock(sClockContext);
    using namespace std::chrono;
    // Multiplying first keeps short times: 50 ms gives 3 ticks, where dividing first would give 0.
    return UInt32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() * 60 / 1000);
}

void UTicks::SetClock(Clock clock, void* context)
{
    sClock = clock;
    sClockContext = context;
}
