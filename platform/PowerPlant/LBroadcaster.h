// Broadcasters tell their listeners of messages; both ends forget each other when either goes.
// A broadcaster can be switched off (it then sends nothing) and a listener can stop listening.
#pragma once

#include <vector>

#include "PowerPlant/PP_Types.h"

class LListener;

class LBroadcaster
{
public:
    LBroadcaster() = default;
    LBroadcaster(const LBroadcaster&) = delete;
    LBroadcaster& operator=(const LBroadcaster&) = delete;
    virtual ~LBroadcaster();

    // Adding a listener that is already there changes nothing.
    void AddListener(LListener* listener);
    void RemoveListener(LListener* listener);
    bool HasListener(const LListener* listener) const;
    void StartBroadcasting() { mIsBroadcasting = true; }
    void StopBroadcasting() { mIsBroadcasting = false; }
    bool IsBroadcasting() const { return mIsBroadcasting; }
    // Tells every listener that is listening, in the order they were added.
    void BroadcastMessage(MessageT message, void* param = nullptr);

private:
    friend class LListener;
    std::vector<LListener*> mListeners;
    bool mIsBroadcasting = true;
};

class LListener
{
public:
    LListener() = default;
    LListener(const LListener&) = delete;
    LListener& operator=(const LListener&) = delete;
    virtual ~LListener();

    void StartListening() { mIsListening = true; }
    void StopListening() { mIsListening = false; }
    bool IsListening() const { return mIsListening; }
    virtual void ListenToMessage(MessageT message, void* param) = 0;

private:
    friend class LBroadcaster;
    std::vector<LBroadcaster*> mBroadcasters;
    bool mIsListening = true;
};
