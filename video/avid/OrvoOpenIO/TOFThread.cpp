/*
 * Runs a thread that ticks once per video frame, numbers the ticks and tells the host and the
 * client about each one. DoStuff gets the tick's time from NextTickTime, either from the card's
 * frame clock or from a software clock, then works out how many frames in fPlayed are complete and
 * sends the notifications. FramePlayed fills that list from outside, and the last tick's count and
 * time serve to convert between counts and host times. The lock comes from the device and guards
 * this shared state; it is released around the callbacks.
 */
#include "TOFThread.h"

#include "CoreAudio/HostTime.h"
#include "ErrorHelper.h"
#include "OrvoDevice.h"
#include "UI/Mutex.h"

#include <cmath>

namespace AvidPlugIn
{
namespace
{
// The device's rate when it is usable (a card between modes may report 0), else 29.97.
double TOFUsableFrameRate(OrvoDevice* device)
{
    const double rate = device->GetFrameRate();
    return (std::isfinite(rate) && rate > 0.0) ? rate : 30000.0 / 1001.0;
}
} // namespace

TOFThread::TOFThread(OrvoDevice* device, HWSDK::INotifyParams_TOFCallback* parameters)
    : fDevice(device), fParameters(parameters), fLock(device->GetLock()),
      fLastTickTime(AudioGetCurrentHostTime())
{
    if (fParameters)
        fParameters->AddRef();
}

TOFThread::~TOFThread()
{
    Stop();
    if (fParameters)
        fParameters->Release();
}

ACFRESULT TOFThread::Start(HWSDK::IHWSDKNotification* notification, Client* client)
{
    if (!notification)
        return ACF_E_POINTER;
    if (fThread)
        return ACF_E_UNEXPECTED;
    // The notification and client are set before the thread exists, because DoStuff may read them
    // as soon as it runs; the catch block undoes them.
    notification->AddRef();
    fNotification = notification;
    fClient = client;
    fStopRequest = false;
    try
    {
        fThread = std::make_unique<Zorbine::Thread>(this, Zorbine::Thread::kThreadPriorityDefault);
    }
    catch (...)
    {
        fNotification->Release();
        fNotification = nullptr;
        fClient = nullptr;
        return ORVO_LOG_ERR(ACF_E_FAIL, "ACF_E_FAIL");
    }
    return ACF_OK;
}

ACFRESULT TOFThread::Stop()
{
    if (fThread)
    {
        // The lock is let go before the thread is destroyed, since the worker needs it to see the
        // request and leave its loop.
        fLock.Lock("TOFThread::Stop");
        fStopRequest = true;
        fLock.SignalCondition();
        fLock.Unlock();
        fThread.reset();
    }
    // Released only after the thread is gone, as DoStuff calls the notification through a plain
    // copy of the pointer.
    if (fNotification)
    {
        fNotification->Release();
        fNotification = nullptr;
    }
    fClient = nullptr;
    fStopRequest = false;
    return ACF_OK;
}

void TOFThread::SetMode(uint32_t mode)
{
    fLock.Lock("TOFThread::SetMode");
    fMode = mode;
    fLock.Unlock();
}

void TOFThread::StartVideo()
{
    fLock.Lock("TOFThread::StartVideo");
    fVideoRunning = true;
    fOverrunCount = 0;
    fLock.Unlock();
}

void TOFThread::StopVideo()
{
    fLock.Lock("TOFThread::StopVideo");
    fVideoRunning = false;
    // Frames still listed are dropped without being reported complete; the overrun count stays
    // readable until the next StartVideo.
    fPlayed.clear();
    fLock.Unlock();
}

uint64_t TOFThread::GetLastTOFCount()
{
    fLock.Lock("TOFThread::GetLastTOFCount");
    const uint64_t count = fTOFCount;
    fLock.Unlock();
    return count;
}

uint32_t TOFThread::GetOverrunCount()
{
    fLock.Lock("TOFThread::GetOverrunCount");
    const uint32_t count = fOverrunCount;
    fLock.Unlock();
    return count;
}

void TOFThread::FramePlayed(uint64_t count, bool untimed)
{
    fLock.Lock("TOFThread::FramePlayed");
    // Counts the ticks skipped since the last listed frame: 13 after 10 adds 2, 11 after 10 adds
    // none. With an empty list there is nothing to compare with.
    if (!untimed && !fPlayed.empty())
    {
        const uint64_t last = fPlayed.back();
        if (count > last + 1)
            fOverrunCount += static_cast<uint32_t>(count - last - 1);
    }
    fPlayed.push_back(count);
    fLock.Unlock();
}

uint64_t TOFThread::TOFCountToHostTime(uint64_t count)
{
    fLock.Lock("TOFThread::TOFCountToHostTime");
    // Signed: a count before the last tick lies before its time.
    const double frames = static_cast<double>(static_cast<int64_t>(count - fTOFCount));
    // At 25 frames a second, count 98 with the last tick at 100 gives -2 frames, or 80 ms before
    // that tick.
    const double ns = frames / TOFUsableFrameRate(fDevice) * 1e9;
    const uint64_t time = fLastTickTime + static_cast<uint64_t>(static_cast<int64_t>(std::llround(ns)));
    fLock.Unlock();
    return time;
}

uint64_t TOFThread::HostTimeToTOFCount(uint64_t hostTime)
{
    if (hostTime == 0)
        return 0;
    fLock.Lock("TOFThread::HostTimeToTOFCount");
    // Signed: a time before the last tick gives an earlier count.
    const double ns = static_cast<double>(static_cast<int64_t>(hostTime - fLastTickTime));
    const int64_t count = static_cast<int64_t>(fTOFCount) + std::llround(ns * 1e-9 * fDevice->GetFrameRate());
    fLock.Unlock();
    // A time from before count 0 gives 0 rather than a wrapped unsigned value.
    return count > 0 ? static_cast<uint64_t>(count) : 0;
}

uint64_t TOFThread::Now()
{
    return AudioGetCurrentHostTime();
}

void TOFThread::WaitOnCondition(double seconds)
{
    fLock.WaitForConditionEx(seconds);
}

double TOFThread::FramePeriodNs()
{
    return 1e9 / TOFUsableFrameRate(fDevice);
}

uint64_t TOFThread::NextTickTime(bool& hardware)
{
    const uint64_t period = static_cast<uint64_t>(FramePeriodNs());
    hardware = false;
    if (fMode != kIdle && fDevice->CheckGenlock())
    {
        unsigned long long t = 0;
        if (fDevice->WaitForNextFrame(t))
        {
            // Only a time later than the last tick is accepted, so the card's clock cannot make
            // ticks repeat or run backwards.
            if (t > fLastTickTime)
            {
                hardware = true;
                return t;
            }
            // The same frame again: one more wait. A card whose frame clock stands still gives the
            // same time again; the software clock then paces the tick rather than a busy loop.
            if (fDevice->WaitForNextFrame(t) && t > fLastTickTime)
            {
                hardware = true;
                return t;
            }
        }
    }
    // The software tick is due one period after the last. If it is late by up to ten periods, it
    // returns at once with its due time, so missed ticks are caught up one by one; at 25 frames a
    // second that covers 400 ms.
    uint64_t t = fLastTickTime + period;
    const uint64_t now = Now();
    if (now < t)
        WaitOnCondition(static_cast<double>(t - now) * 1e-9);
    else if (now - t > 10 * period)
        t = now; // after a long stall the ticks start again from now
    return t;
}

void TOFThread::DoStuff()
{
    fDevice->Poll();
    fLock.Lock("TOFThread::DoStuff");
    // The first tick is measured from the start of the thread and not from construction, which may
    // lie long before.
    fLastTickTime = Now();
    bool lastSentHardware = false;
    while (!fStopRequest)
    {
        bool hardware = false;
        const uint64_t t = NextTickTime(hardware);
        // Stop signals the condition to cut the wait short, and that wake-up must not count as a
        // tick.
        if (fStopRequest)
            break;
        ++fTOFCount;
        fLastTickTime = t;
        const uint64_t count = fTOFCount;
        uint32_t completed = 0;
        uint32_t timingEvent = 0;
        if (fMode == kPlayback)
        {
            // At most one frame completes per tick in playback, once its count has been reached.
            if (!fPlayed.empty() && fPlayed.front() <= count)
            {
                fPlayed.pop_front();
                completed = 1;
            }
        }
        else if (fMode == kCapture)
        {
            // A captured frame completes three ticks after its count, so frame 10 is reported at
            // tick 13; all that are due go together.
            while (!fPlayed.empty() && fPlayed.front() + 3 <= count)
            {
                fPlayed.pop_front();
                ++completed;
            }
            // Sent only when the clock changes. The flag starts as false, so a capture that begins
            // on the software clock sends no event.
            if (hardware != lastSentHardware)
            {
                timingEvent = hardware ? HWSDK::kEventHardwareTiming : HWSDK::kEventSoftwareTiming;
                lastSentHardware = hardware;
            }
        }
        // Copied under the lock and used after it is released, so that a callback can call methods
        // such as GetLastTOFCount, which take the same lock.
        const bool videoRunning = fVideoRunning;
        HWSDK::IHWSDKNotification* notification = fNotification;
        Client* client = fClient;
        fLock.Unlock();
        if (timingEvent && notification)
            notification->Notify(timingEvent, ACF_OK, nullptr);
        // One parameter object serves every tick, so it is filled before Notify passes it on and
        // overwritten at the next tick.
        if (fParameters)
            fParameters->SetTOFParams(t, count, completed, videoRunning);
        if (notification)
            notification->Notify(HWSDK::kEventTopOfFrame, ACF_OK, fParameters);
        if (client)
            client->TOFCallback(count, t);
        fDevice->Poll();
        fLock.Lock("TOFThread::DoStuff");
    }
    fLock.Unlock();
}
} // namespace AvidPlugIn
