#include "model/UndoListManager.h"

#include "UI/AbsoluteTime.h"

#include <cmath>

UndoListManager::UndoListManager(ZorbineMenuAdder* parent, double (*clock)())
    : ZorbineMenuAdder(parent), fRecording(false), fCloseTime(0),
      fClock(clock != nullptr ? clock : &Zorbine::GetAbsoluteTime)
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
