// Pieces of the streaming tests: a PCI device on a simulated card whose genlock, frame waits and
// rate the test sets, the host's notification and top-of-frame parameters objects recording what
// they get, and a top-of-frame thread on an injected clock.
#pragma once

#include "AvidTestSupport.h"

#include "PCIDevice.h"
#include "TOFThread.h"
#include "UI/Mutex.h"
#include "lib/VideoServiceFactory.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>

namespace avidtest
{
// A PCI device on a simulated card; genlock, frame waits and the frame rate are the test's.
struct ScriptedPCIDevice : AvidPlugIn::PCIDevice
{
    using AvidPlugIn::PCIDevice::PCIDevice;
    // Setting the flag forces a genlock. Clearing it hands the question back to the simulated
    // card, so false here does not by itself mean no genlock.
    bool CheckGenlock() override { return genlock.load() || AvidPlugIn::PCIDevice::CheckGenlock(); }
    bool WaitForNextFrame(unsigned long long& t) override
    {
        // Nothing blocks: each call takes the next scripted time off the front. With the queue
        // empty the call returns false at once and leaves t untouched, which is how a test makes
        // the hardware clock run out.
        std::lock_guard<std::mutex> g(scriptLock);
        if (frameTimes.empty())
            return false;
        t = frameTimes.front();
        frameTimes.pop_front();
        return true;
    }
    unsigned long GetVideoOutputPipelineDelay() override { return outputDelay; }
    unsigned long GetVideoInputPipelineDelay() override { return inputDelay; }
    bool AreAudioBanksSwapped(bool inputs) override
    {
        return inputs ? inputsSwapped.load() : outputsSwapped.load();
    }
    // Writes the base class's rate directly, without a lock, so set it before a thread that uses
    // the device is started.
    void SetRate(double rate) { fFrameRate = rate; }
    // Plain integers, unlike the atomic flags below: set them before another thread asks for the
    // delays.
    unsigned long outputDelay = 0, inputDelay = 0;
    std::atomic<bool> inputsSwapped{false}, outputsSwapped{false};
    std::atomic<bool> genlock{false};
    std::mutex scriptLock;
    std::deque<unsigned long long> frameTimes; // under scriptLock
};

// One simulated PCI card opened through the video library, and the device over it.
class SimulatedPCICard
{
public:
    // Builds the chain from the plugged card up to the device, each step using the one before. On
    // false, device stays null, so callers have to check the result before using it.
    bool Open()
    {
        fCard = SimVideoConfig::Device::Plug(PCICard(1));
        if (!fCard)
            return false;
        fCard->Poke(768, kPCIInitialised);
        fFactory = std::make_unique<PCIVideoServiceFactory>(nullptr);
        // Exactly one service is accepted, so the service at index 0 can only be the one for the
        // card plugged above.
        if (fFactory->GetNumServices() != 1)
            return false;
        fService.emplace(fFactory->GetNthService(0));
        fConfig = fService->CreateVideoConfig();
        if (!fConfig)
            return false;
        fIsoc = fService->CreateVideoIsoc(fConfig, 3);
        device = std::make_unique<ScriptedPCIDevice>(fConfig, fIsoc);
        return true;
    }

private:
    // Declared in the order Open fills them. Members are destroyed in reverse, so the isoc,
    // config, service and factory are all gone before the simulated card is.
    std::unique_ptr<SimVideoConfig::Device> fCard;
    std::unique_ptr<PCIVideoServiceFactory> fFactory;
    std::optional<VideoService> fService;
    VideoConfigPtr fConfig;
    VideoIsocPtr fIsoc;

public:
    std::unique_ptr<ScriptedPCIDevice> device; // goes before the card
};

// The arguments of one SetTOFParams call. The recorder fills it by position, so the field order
// has to follow the argument order.
struct TickRecord
{
    uint64_t time, count;
    uint32_t completed;
    bool videoRunning;
};

// The host's top-of-frame parameters object.
class RecordingTOFParams : public HWSDK::INotifyParams_TOFCallback, public acfhost::RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override
    {
        if (!out)
            return ACF_E_POINTER;
        if (iid == HWSDK::IID_INotifyParams_TOFCallback || iid == IID_IACFUnknown)
        {
            *out = static_cast<HWSDK::INotifyParams_TOFCallback*>(this);
            // The caller gets a reference of its own and has to release it.
            AddRef();
            return ACF_OK;
        }
        *out = nullptr;
        return ACF_E_NOINTERFACE;
    }
    ACFHOST_REFCOUNT
    ACFRESULT SetTOFParams(uint64_t hostTime, uint64_t count, uint32_t completed, bool running) override
    {
        // Ticks arrive on the top-of-frame thread while the test polls Ticks(), so both sides take
        // the lock.
        std::lock_guard<std::mutex> g(lock);
        ticks.push_back({hostTime, count, completed, running});
        return ACF_OK;
    }
    // Returns a copy made under the lock, so the caller can walk it while more ticks are being
    // added.
    std::vector<TickRecord> Ticks()
    {
        std::lock_guard<std::mutex> g(lock);
        return ticks;
    }
    std::mutex lock;
    // Public so that a test can clear it between cases. That bypasses the lock, so the thread
    // feeding it must be stopped first.
    std::vector<TickRecord> ticks;
};

// The host's notification callback: the events in order.
class RecordingNotification : public HWSDK::IHWSDKNotification, public acfhost::RefCounted
{
public:
    struct Event
    {
        uint32_t event;
        ACFRESULT status;
        // Stored without taking a reference: good for comparing addresses, but it may be called
        // through only while someone else keeps the object alive.
        IACFUnknown* parameters;
    };
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override
    {
        if (!out)
            return ACF_E_POINTER;
        if (iid == IID_IACFUnknown)
        {
            *out = static_cast<IACFUnknown*>(this);
            AddRef();
            return ACF_OK;
        }
        *out = nullptr;
        return ACF_E_NOINTERFACE;
    }
    ACFHOST_REFCOUNT
    ACFRESULT Notify(uint32_t event, ACFRESULT status, IACFUnknown* parameters) override
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back({event, status, parameters});
        return ACF_OK;
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    // Does not take the lock itself, because Events() does and std::mutex is not recursive:
    // holding it here as well would deadlock. The count is of a snapshot.
    size_t CountOf(uint32_t event)
    {
        size_t n = 0;
        for (const Event& e : Events())
            n += e.event == event;
        return n;
    }
    std::mutex lock;
    std::vector<Event> events;
};

// A top-of-frame thread whose clock is the test's: a wait moves the clock to its end at once
// (after letting the lock go for a moment).
class ClockedTOFThread : public AvidPlugIn::TOFThread
{
public:
    ClockedTOFThread(AvidPlugIn::OrvoDevice* device, HWSDK::INotifyParams_TOFCallback* parameters,
                     uint64_t start)
        : TOFThread(device, parameters), clock(start)
    {
    }
    // Stops the thread while this class is still whole. Left to the base destructor, it could come
    // after clock is gone, with the running thread still using the overrides below. It runs after
    // an explicit Stop too, and for threads that were never started.
    ~ClockedTOFThread() override { Stop(); }
    // Host time in nanoseconds. Atomic because the thread reads and advances it while a test may
    // move it as well.
    std::atomic<uint64_t> clock;

protected:
    uint64_t Now() override { return clock.load(); }
    void WaitOnCondition(double seconds) override
    {
        // The real wait is one millisecond whatever was asked, so a run of many frames takes
        // little real time.
        TOFThread::WaitOnCondition(0.001);
        // The clock moves by the full time asked for, even if the real wait ended early. Rounding
        // matters because tests compare stamps exactly: 0.0333667 s may come out a hair under
        // 33366700 ns, and a plain cast would then lose a nanosecond.
        clock += static_cast<uint64_t>(std::llround(seconds * 1e9));
    }
};
} // namespace avidtest

namespace avidtest
{
// A frame of a scripted mode: its picture is a byte pattern; what a playback copy read is kept.
class ScriptedFrame : public VideoFrame
{
public:
    ScriptedFrame(const VideoFormat& format, unsigned char pattern)
        : VideoFrame(format), fPicture(format.BytesPerFrame(), pattern)
    {
        // The base class's pointers are set in the body because fPicture is constructed after the
        // base. They stay valid as long as the vector is not resized.
        fPictureData = fPicture.data();
        fBufferStart = fPicture.data();
    }
    void ReadFromBuffer(void* src, unsigned long srcSize, int width) override
    {
        // Nothing is copied into the picture: the size, the width and the first byte are what is
        // kept. With a size of zero src is not read, so it may then be null.
        readSize = srcSize;
        readWidth = width;
        readFirst = srcSize ? *static_cast<unsigned char*>(src) : 0;
    }
    unsigned long readSize = 0;
    int readWidth = 0;
    unsigned char readFirst = 0;

private:
    std::vector<unsigned char> fPicture;
};

// A mode of the card's engine whose frames the test hands out: each frame is stamped with the
// host time the test gives for it; submissions and playback reads are recorded.
class ScriptedMode : public VideoMode
{
public:
    ScriptedMode(VideoIsoc& isoc, const VideoFormat& format, bool capture)
        : VideoMode(isoc), fFormat(format), fCapture(capture)
    {
    }
    // Uses the isoc one last time, so the isoc has to outlive the mode.
    ~ScriptedMode() override { GetIsoc().ReleaseMode(this); }
    // The rate argument is ignored: GetFrameRate goes on answering 29.97 whatever is set here.
    void SetFormat(const VideoFormat& format, double) override { fFormat = format; }
    VideoFormat GetFormat() override { return fFormat; }
    double GetFrameRate() override { return 29.97; }
    unsigned long GetLatency() override { return 0; }
    unsigned long GetQueueDepth() override { return 0; }
    // Starting and stopping have no effect: the mode reports itself active throughout, and whether
    // GetFrame yields a frame depends on `available` alone.
    bool Start(VideoIsoc::StartFlags) override { return true; }
    void Stop() override {}
    bool WantsRestart() override { return false; }
    bool IsActive() override { return true; }
    void SetFlags(unsigned long f) override { flags = f; }
    unsigned long GetFlags() override { return flags; }
    unsigned long FramesQueued() override { return 0; }
    bool ModeIsCapture() override { return fCapture; }
    void Activate() override {}
    void Deactivate() override {}
    std::unique_ptr<AutoFrame> GetFrame() override
    {
        std::lock_guard<std::mutex> g(lock);
        // No frame left is answered with null, not with a wait.
        if (available == 0)
            return nullptr;
        --available;
        // A bare allocation that ReleaseFrame deletes, so each frame handed out has to come back
        // through there exactly once.
        auto* frame = new ScriptedFrame(fFormat, 0x5A);
        // Stamps may run out before the frames do: with available at 3 and two stamps, the third
        // frame keeps the host time it was constructed with.
        if (!stamps.empty())
        {
            frame->fHostTime = stamps.front();
            stamps.pop_front();
        }
        auto result = std::make_unique<AutoFrame>(this, frame);
        result->release = true;
        return result;
    }
    bool ReleaseFrame(VideoFrame* frame, bool release) override
    {
        std::lock_guard<std::mutex> g(lock);
        // The cast holds because GetFrame creates nothing but ScriptedFrames.
        auto* scripted = static_cast<ScriptedFrame*>(frame);
        // Released frames count as submitted and leave their read size and width behind, since the
        // frame itself is deleted below. Dropped frames leave the last values unchanged.
        if (release)
        {
            ++submitted;
            lastReadSize = scripted->readSize;
            lastReadWidth = scripted->readWidth;
        }
        else
            ++dropped;
        delete frame;
        return true;
    }
    // Guards the counts, the stamps and the last read values. A test that touches them directly
    // while frames are moving has to hold it too.
    std::mutex lock;
    int available = 0;                     // frames still to hand out
    std::deque<unsigned long long> stamps; // host times of the frames, in order
    int submitted = 0, dropped = 0;
    unsigned long lastReadSize = 0;
    int lastReadWidth = 0;
    unsigned long flags = 0;

private:
    VideoFormat fFormat;
    bool fCapture;
};

// A host video buffer: its memory, and every state and time stamp it is given.
class HostVideoBuffer : public HWSDK::IVideo_Buffer, public acfhost::RefCounted
{
public:
    // The size is that of the picture data alone; the memory is larger by the offset. With an
    // offset of 16 and a size of 100, GetSize answers 116 and GetVideoDataSize 100. The 0xEE fill
    // lets a test tell bytes that were not written.
    HostVideoBuffer(uint32_t width, uint32_t height, uint32_t depth, uint32_t size, uint32_t offset = 0)
        : fWidth(width), fHeight(height), fDepth(depth), fOffset(offset), memory(offset + size, 0xEE),
          fSize(size)
    {
    }
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override
    {
        if (!out)
            return ACF_E_POINTER;
        if (iid == HWSDK::IID_IVideo_Buffer || iid == IID_IACFUnknown)
        {
            *out = static_cast<HWSDK::IVideo_Buffer*>(this);
            AddRef();
            return ACF_OK;
        }
        *out = nullptr;
        return ACF_E_NOINTERFACE;
    }
    ACFHOST_REFCOUNT
    ACFRESULT SetAllocator(IACFUnknown*) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetAllocator(IACFUnknown**) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetSize(uint32_t* size) override
    {
        *size = static_cast<uint32_t>(memory.size());
        return ACF_OK;
    }
    ACFRESULT Allocate(uint32_t, uint32_t) override { return ACF_E_NOTIMPL; }
    // Points at the start of the memory, not of the picture: the caller adds GetVideoDataOffset.
    ACFRESULT GetBufferPointer(void** address) override
    {
        *address = memory.data();
        return ACF_OK;
    }
    ACFRESULT SetPercentComplete(uint32_t) override { return ACF_OK; }
    ACFRESULT GetState(uint32_t* state) override
    {
        // A buffer that was given no state yet answers 0.
        std::lock_guard<std::mutex> g(lock);
        *state = states.empty() ? 0 : states.back();
        return ACF_OK;
    }
    // Appends rather than replaces, so a test can check the whole sequence of states. The status
    // and the last argument are not kept.
    ACFRESULT SetComplete(uint32_t state, ACFRESULT, uint32_t) override
    {
        std::lock_guard<std::mutex> g(lock);
        states.push_back(state);
        return ACF_OK;
    }
    ACFRESULT GetBufferType(uint32_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT SetTimestamp(int64_t t) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Only the latest stamp is kept, unlike the states.
        timestamp = t;
        return ACF_OK;
    }
    ACFRESULT GetTimestamp(int64_t* t) override
    {
        std::lock_guard<std::mutex> g(lock);
        *t = timestamp;
        return ACF_OK;
    }
    ACFRESULT GetVideoDataOffset(uint32_t* offset) override
    {
        *offset = fOffset;
        return ACF_OK;
    }
    ACFRESULT GetVideoDataSize(uint32_t* size) override
    {
        *size = fSize;
        return ACF_OK;
    }
    ACFRESULT GetBitDepth(uint32_t* depth) override
    {
        *depth = fDepth;
        return ACF_OK;
    }
    ACFRESULT GetLayout(uint32_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetResolution(uint32_t* width, uint32_t* height) override
    {
        *width = fWidth;
        *height = fHeight;
        return ACF_OK;
    }
    std::vector<uint32_t> States()
    {
        std::lock_guard<std::mutex> g(lock);
        return states;
    }
    // True once the latest state is something other than queued. A buffer without states is not
    // done, and one that is queued again stops being done.
    bool Done()
    {
        std::lock_guard<std::mutex> g(lock);
        return !states.empty() && states.back() != HWSDK::kBufferQueued;
    }
    int64_t Timestamp()
    {
        std::lock_guard<std::mutex> g(lock);
        return timestamp;
    }

private:
    uint32_t fWidth, fHeight, fDepth, fOffset;

public:
    std::vector<unsigned char> memory; // the data area starts at the offset
    std::mutex lock;
    std::vector<uint32_t> states;
    // Stays at -1 until a stamp is set, which tells an unstamped buffer from one stamped 0.
    int64_t timestamp = -1;

private:
    uint32_t fSize;
};
} // namespace avidtest
