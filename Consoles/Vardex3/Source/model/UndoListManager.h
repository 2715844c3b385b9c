#pragma once
// The undo history of one interface: the framework's undo service plus the rule that a burst of
// changes forms one undo step. The first change of a burst opens a step named after it; the step
// closes when half a second passes without another change, or earlier when a caller closes it.
#include "model/ZorbineMenuAdder.h"

#include "UI/Timer.h"
#include "Undo/UndoService.h"

class UndoListManager : public Zorbine::UndoService, public Zorbine::Timer, private ZorbineMenuAdder
{
public:
    static constexpr double kGroupingTime = 0.5; // seconds a step stays open after a change
    static constexpr double kTolerance = 0.1;    // closer closing times do not restart the timer

    // `clock` gives the time in seconds (GroupingClock when null).
    explicit UndoListManager(ZorbineMenuAdder* parent, double (*clock)() = nullptr);
    // Seconds on the monotonic clock: the default clock of the grouping interval.
    static double GroupingClock();
    ~UndoListManager() override;

    // Opens a step named `name` when none is open, and keeps the open step open for another 0.5 s.
    void BeginRecording(UString const& name);
    // Closes the open step now; the menus are rebuilt.
    void EndRecording();
    void DoTimerCallback() override;
    void DoUndo();
    void DoRedo();

    bool GetRecording() const { return fRecording; }
    double GetCloseTime() const { return fCloseTime; }

private:
    bool fRecording;
    double fCloseTime;
    double (*fClock)();
};
