/*
 * Keeps a two-way link between broadcasters and listeners: each side lists the other, and adding,
 * removing or destroying either one updates both lists. Broadcasting relies on this to tell which
 * listeners still exist.
 */
#include "PowerPlant/LBroadcaster.h"

#include <algorithm>

namespace
{
template <class T> bool Erase(std::vector<T*>& v, const T* item)
{
    auto it = std::find(v.begin(), v.end(), item);
    if (it == v.end())
        return false;
    v.erase(it);
    return true;
}
} // namespace

LBroadcaster::~LBroadcaster()
{
    // Erase changes the listener's list, not the one being walked, so the loop stays valid.
    for (LListener* l : mListeners)
        Erase(l->mBroadcasters, this);
}

void LBroadcaster::AddListener(LListener* listener)
{
    if (!listener || HasListener(listener))
        return;
    mListeners.push_back(listener);
    listener->mBroadcasters.push_back(this);
}

void LBroadcaster::RemoveListener(LListener* listener)
{
    if (listener && Erase(mListeners, listener))
        Erase(listener->mBroadcasters, this);
}

bool LBroadcaster::HasListener(const LListener* listener) const
{
    return std::find(mListeners.begin(), mListeners.end(), listener) != mListeners.end();
}

void LBroadcaster::BroadcastMessage(MessageT message, void* param)
{
    if (!mIsBroadcasting)
        return;
    // A copy: a listener may remove itself or others while it is told.
    const std::vector<LListener*> call = mListeners;
    // Each pointer in the copy is looked up in the live list before use, because a listener
    // destroyed by an earlier one has already left that list.
    for (LListener* l : call)
        if (HasListener(l) && l->IsListening())
            l->ListenToMessage(message, param);
}

LListener::~LListener()
{
    for (LBroadcaster* b : mBroadcasters)
        Erase(b->mListeners, this);
}
