/*
 * Maintains the tree of commanders and the one shared target, from which key presses and commands
 * climb through the super-commanders. SwitchTarget compares the old and new chains and notifies
 * just the commanders whose duty changes. Destruction repairs both the tree and the target,
 * without those notifications.
 */
#include "PowerPlant/LCommander.h"

#include <algorithm>

LCommander* LCommander::sTarget = nullptr;

LCommander::LCommander(LCommander* super)
{
    SetSuperCommander(super);
}

LCommander::~LCommander()
{
    // A commander on the target chain hands the target to its own super-commander. The ones from
    // the target up to this one are going (or half gone): they are told nothing.
    bool onChain = false;
    for (LCommander* c = sTarget; c && !onChain; c = c->mSuperCommander)
        onChain = c == this;
    if (onChain)
    {
        for (LCommander* c = sTarget; c != this; c = c->mSuperCommander)
            c->mOnDuty = false;
        mOnDuty = false;
        sTarget = mSuperCommander;
    }
    // The subs outlive this commander here, so they become roots instead of keeping a dangling
    // pointer.
    for (LCommander* sub : mSubCommanders)
        sub->mSuperCommander = nullptr;
    SetSuperCommander(nullptr);
}

void LCommander::SetSuperCommander(LCommander* super)
{
    if (mSuperCommander)
    {
        auto& subs = mSuperCommander->mSubCommanders;
        subs.erase(std::remove(subs.begin(), subs.end(), this), subs.end());
    }
    mSuperCommander = super;
    if (super)
        super->mSubCommanders.push_back(this);
}

bool LCommander::SwitchTarget(LCommander* newTarget)
{
    if (newTarget == sTarget)
        return true;
    // A refusal comes before anything has changed, so the old target stays fully in place. A null
    // target skips the question and takes the whole old chain off duty.
    if (newTarget && !newTarget->AllowBeTarget(newTarget))
        return false;
    std::vector<LCommander*> oldChain, newChain;
    for (LCommander* c = sTarget; c; c = c->mSuperCommander)
        oldChain.push_back(c);
    for (LCommander* c = newTarget; c; c = c->mSuperCommander)
        newChain.push_back(c);
    // Set before the callbacks, so GetTarget already gives the new target inside them.
    sTarget = newTarget;
    auto inChain = [](const std::vector<LCommander*>& chain, LCommander* c)
    { return std::find(chain.begin(), chain.end(), c) != chain.end(); };
    // Moving between two fields under one super-commander takes the first off duty and puts the
    // second on; the super-commander is on both chains and hears nothing.
    for (LCommander* c : oldChain)
        if (!inChain(newChain, c))
        {
            c->mOnDuty = false;
            c->DontBeTarget();
        }
    for (auto it = newChain.rbegin(); it != newChain.rend(); ++it)
        if (!(*it)->mOnDuty)
        {
            (*it)->mOnDuty = true;
            (*it)->BeTarget();
        }
    return true;
}

bool LCommander::DispatchKeyPress(const EventRecord& event)
{
    return sTarget && sTarget->HandleKeyPress(event);
}

bool LCommander::DispatchCommand(CommandT command, void* param)
{
    // The loop does the climbing, so ObeyCommand need not pass a command on. HandleKeyPress
    // differs: an override must call the inherited one for keys it does not use.
    for (LCommander* c = sTarget; c; c = c->mSuperCommander)
        if (c->ObeyCommand(command, param))
            return true;
    return false;
}

bool LCommander::HandleKeyPress(const EventRecord& event)
{
    return mSuperCommander && mSuperCommander->HandleKeyPress(event);
}

bool LCommander::ObeyCommand(CommandT, void*)
{
    return false;
}
