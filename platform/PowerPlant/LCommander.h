// Commanders: the chain that key presses and commands travel up, and the one target (the
// commander that gets key presses first). Switching the target tells the commanders that stop
// being on the target's chain (DontBeTarget) and those that join it (BeTarget).
#pragma once

#include <vector>

#include "PowerPlant/PP_Types.h"

class LCommander
{
public:
    explicit LCommander(LCommander* super = nullptr);
    LCommander(const LCommander&) = delete;
    LCommander& operator=(const LCommander&) = delete;
    // A commander on the target chain that goes hands the target to its super-commander without
    // telling the commanders below it.
    virtual ~LCommander();

    LCommander* GetSuperCommander() const { return mSuperCommander; }
    void SetSuperCommander(LCommander* super);
    bool IsOnDuty() const { return mOnDuty; }
    bool IsTarget() const { return sTarget == this; }

    static LCommander* GetTarget() { return sTarget; }
    // Makes the commander the target; false when it refuses (AllowBeTarget).
    static bool SwitchTarget(LCommander* newTarget);

    // A key press goes to the target's HandleKeyPress, then up the chain until one handles it.
    static bool DispatchKeyPress(const EventRecord& event);
    // A command goes up the chain from the target until one obeys it.
    static bool DispatchCommand(CommandT command, void* param = nullptr);

    virtual bool HandleKeyPress(const EventRecord& event);
    virtual bool ObeyCommand(CommandT command, void* param);
    virtual bool AllowBeTarget(LCommander*) { return true; }

protected:
    // Called on the commanders that join the target chain (outermost first) and that leave it
    // (innermost first).
    virtual void BeTarget() {}
    virtual void DontBeTarget() {}

private:
    LCommander* mSuperCommander = nullptr;
    std::vector<LCommander*> mSubCommanders;
    bool mOnDuty = false;
    static LCommander* sTarget;
};
