#include "model/UndoListManager.h"

#include <chrono>
#include <cmath>

double UndoListManager::GroupingClock()
{
    // The grouping interval is measured on a clock that never jumps: on the calendar clock a
    // change of the system time would split one gesture into two steps or merge separate ones.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

UndoListManager::UndoListManager(ZorbineMenuAdder* parent, double (*clock)())
    : ZorbineMenuAdder(parent), fRecording(false), fCloseTime(0),
      fClock(clock != nullptr ? clock : &GroupingClock)
{
}

UndoListManager::~UndoListManager()
{
    Stop();
    fCloseTime = 0;
    // A step still open is dropped with the service.
}

void UndoListManager::BeginRecording(UString const& name)
{
    if (!fRecording)
    {
        UndoService::BeginRecording(name);
        fRecording = true;
    }
    const double now = fClock();
    if (std::fabs(now + kGroupingTime - fCloseTime) > kTolerance)
    {
        SetInterval(kGroupingTime);
        Start(false);
        fCloseTime = now + kGroupingTime;
    }
}

void UndoListManager::EndRecording()
{
    if (!fRecording)
    {
        return;
    }
    UndoService::EndRecording();
    fRecording = false;
    RebuildMenuItems();
}

void UndoListManager::DoTimerCallback()
{
    Stop();
    fCloseTime = 0;
    EndRecording();
}

void UndoListManager::DoUndo()
{
    UndoService::DoUndo();
    RebuildMenuItems();
}

void UndoListManager::DoRedo()
{
    UndoService::DoRedo();
    RebuildMenuItems();
}
