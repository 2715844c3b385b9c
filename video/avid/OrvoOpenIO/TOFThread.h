#pragma once
// The top-of-frame ticks: a numbered tick at the start of every video frame, stamped with its host
// time and the number of frames completed since the last one. Timed by the card's frame waits while
// the video runs with genlock, otherwise by a software clock at the device's frame rate. Each tick
// goes to the host (event 0x3000 with the parameters object), to the client and to the device's
// Poll. Also converts between tick counts and host times and counts frames missed by playback.
//
// Threads: the body runs on its own thread holding the device lock, except while it calls the
// host, the client and Poll; every other operation takes the same lock.
#include "AvidIO/HWSDK.h"
#include "UI/Thread.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace Zorbine
{
class Mutex;
}

namespace AvidPlugIn
{
class OrvoDevice;

class TOFThread : public Zorbine::Thread::RunHandler
{
public:
    class Client
    {
    public:
        virtual void TOFCallback(uint64_t count, uint64_t hostTime) = 0;

    protected:
        ~Client() = default;
    };

    // Modes: 0 playback, 1 capture, 2 idle.
    enum Mode : uint32_t
    {
        kPlayback = 0,
        kCapture = 1,
        kIdle = 2
    };

    // Takes a reference on `parameters`.
    TOFThread(OrvoDevice* device, HWSDK::INotifyParams_TOFCallback* parameters);
    ~TOFThread() override;
    TOFThread(const TOFThread&) = delete;
    TOFThread& operator=(const TOFThread&) = delete;

    // Null notification: ACF_E_POINTER; already running: ACF_E_UNEXPECTED.
    ACFRESULT Start(HWSDK::IHWSDKNotification* notification, Client* client);
    // Ends the thread (when running) and forgets the notification and the client.
    ACFRESULT Stop();
    bool IsRunning() const { return fThread != nullptr; }

    void SetMode(uint32_t mode);
    void StartVideo();
    void StopVideo();
    uint64_t GetLastTOFCount();
    uint32_t GetOverrunCount();
    // A frame handed to the hardware for tick `count`; a timed gap after the last one counts the
    // missing frames as overruns.
    void FramePlayed(uint64_t count, bool untimed);
    uint64_t TOFCountToHostTime(uint64_t count);
    uint64_t HostTimeToTOFCount(uint64_t hostTime);

    // ^Zorbine::Thread::RunHandler
    void DoStuff() override;

protected:
    // The host clock (ns).
    virtual uint64_t Now();
    // Lock held: waits on the lock's condition at most `seconds`; a signal ends it early.
    virtual void WaitOnCondition(double seconds);

private:
    // The device's frame period in ns; one 29.97 frame when the device reports no usable rate.
    double FramePeriodNs();
    // Lock held: the time of the next tick; `hardware` tells which clock gave it.
    uint64_t NextTickTime(bool& hardware);

    OrvoDevice* fDevice;                                // not owned
    HWSDK::INotifyParams_TOFCallback* fParameters;      // one reference
    HWSDK::IHWSDKNotification* fNotification = nullptr; // one reference while running
    std::unique_ptr<Zorbine::Thread> fThread;           // while running
    Zorbine::Mutex& fLock;                              // the device's
    bool fStopRequest = false;
    uint32_t fMode = kIdle;
    uint64_t fTOFCount = 1;
    uint64_t fLastTickTime;
    bool fVideoRunning = false;
    std::deque<uint64_t> fPlayed;
    uint32_t fOverrunCount = 0;
    Client* fClient = nullptr;
};
} // namespace AvidPlugIn
