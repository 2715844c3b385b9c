// One direction of a device: the input stream delivers captured frames to the client's sample
// queue, the output stream plays the client's samples. The stream offers the device's rasters in
// two pixel layouts, follows the device's configuration, writes a client's choice back to it, and
// runs a worker thread that moves one frame at a time between the hardware mode and the queue.
//
// Threads: properties, Start and Stop come from the framework's threads under the device's state
// mutex; the worker holds the stream's own mutex while it moves a frame. The latest-frame times are
// shared between the worker and the 'ipls' readers under their own small lock.
#pragma once

#include "CoreMediaIO/CMIODP.h"
#include "CoreMediaIO/CMIODPStreamProperties.h"
#include "CoreMediaIO/CMSampleBuffer.h"
#include "CoreMediaIO/CMSimpleQueue.h"
#include "UI/Mutex.h"
#include "UI/Thread.h"
#include "lib/VideoConfig.h"
#include "lib/VideoFormat.h"
#include "lib/VideoIsoc.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace CMIO
{
namespace DP
{
namespace Orvo
{
class Device;
class PlugIn;

// Fills rates[i] with the format's i-th possible frame rate for every i below n; returns n (0 when n
// is below 1).
UInt32 GetFrameRatesForFormat(const VideoFormat& format, Float64* rates, UInt32 n);

// The length of one frame at a rate: 100 / lround(100 r) s for a whole rate, 1001 / lround(1001 r) s
// otherwise; the invalid time for a rate that is not a positive number.
CMTime OrvoCMIOFrameDuration(double rate);
// A delay of whole frames (or parts) in nanoseconds at a rate, truncated; 0 for a rate that is not a
// positive number.
UInt64 OrvoCMIODelayNanos(double frames, double rate);

class Stream : public CMIO::DP::Stream, public Zorbine::Thread::RunHandler
{
public:
    Stream(CMIOObjectID objectID, PlugIn& plugIn, Device& owner, CMIOObjectPropertyScope direction,
           UInt32 startingChannel, VideoConfigPtr config);
    ~Stream() override;

    // ^CMIO::DP::Stream
    void Initialize() override;
    void Teardown() override;
    bool HasProperty(const CMIOObjectPropertyAddress& address) const override;
    bool IsPropertySettable(const CMIOObjectPropertyAddress& address) const override;
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                               const void* qualifierData) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                         void* data) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, const void* data) override;
    void PropertyListenerAdded(const CMIOObjectPropertyAddress& address) override;
    CFStringRef CopyStreamName() const override;
    UInt32 GetTerminalType() const override { return kOrvoCMIOTerminalType; }
    UInt32 GetLatency() const override;
    bool TellHardwareToSetFormatDescription(CMFormatDescriptionRef description) override;
    bool TellHardwareToSetFrameRate(Float64 rate) override;
    void Start() override;
    void Stop() override;
    CMSimpleQueueRef CopyBufferQueue(CMIODeviceStreamQueueAlteredProc proc, void* refCon) override;

    virtual void Finalize() {}
    virtual void AddAvailableFormatDescriptions();
    // Nothing to do: the device stops the stream right after.
    virtual void Unplug() {}
    // ^Zorbine::Thread::RunHandler: the worker.
    void DoStuff() override;

    VideoMode* GetVideoMode() const;
    VideoFormat GetSelectedVideoFormat() const;
    Float64 GetSelectedFrameRate() const;
    VideoFormat GetCurrentVideoFormat() const;
    void SetVideoFormat(const VideoFormat& format, Float64 rate);
    // Not retained for the caller; null when the stream does not offer the format.
    CMFormatDescriptionRef VideoFormatToFormatDescription(const VideoFormat& format) const;
    // False when no offered description equals it.
    bool FormatDescriptionToVideoFormat(CMFormatDescriptionRef description, VideoFormat& format) const;
    void UpdatePropertyStates();

    bool CaptureOneFrame();
    bool PlayOneFrame();
    void DriveOutputClock(CMTime samplePresentationTime, CMTime outputTime, UInt64 hostTime);
    void CompressFrame(VideoFrame* frame, const void* source, int sourceRowBytes);
    void StartThread();
    void StopThread();

    // For tests and tools: the queue (not retained) and the stream clock.
    CMSimpleQueueRef GetSampleQueue() const { return fQueue; }
    CFTypeRef GetClock() const;
    bool FormatApplied() const { return fFormatApplied; }
    // Whether a stop has asked the worker to leave (it has not necessarily left yet).
    bool StopRequested() const { return fStopRequested; }
    const std::vector<VideoFormat>& GetAvailableFormats() const { return fAvailableFormats; }

    static constexpr UInt32 kOrvoCMIOTerminalType = 512;
    static constexpr int32_t kQueueCapacity = 30;
    // The answer for a format description that the stream does not offer.
    static constexpr OSStatus kUnofferedFormatError = static_cast<OSStatus>(0xE00002C0);

private:
    struct FrameTimeRecord
    {
        CMTime time;
        UInt64 hostTime;
        bool valid;
    };
    struct ClockEvent
    {
        CMTime time;
        UInt64 hostTime;
    };

    void InvalidateFrameTimes();
    void PublishFrameTime(CMTime time, UInt64 hostTime);
    CMTime InitialPresentationTime(UInt64 audioHostTime) const;
    void DrainQueue();
    void FillFrameFromSample(VideoFrame* frame, CMSampleBufferRef sample);

    Device& fOrvoDevice;
    CFStringRef fStreamName;
    Property::NoData* fNoData = nullptr;                                               // owned, input
    Property::OutputBuffers* fOutputBuffers = nullptr;                                 // owned, output
    Property::EndOfData* fEndOfData = nullptr;                                         // owned, output
    Property::FirstOutputPresentationTimeStamp* fFirstOutputTime = nullptr;            // owned, output
    Property::ScheduledOutputNotificationProc* fScheduledOutputNotification = nullptr; // owned, output
    std::vector<VideoFormat> fAvailableFormats; // parallel to the format list's descriptions
    CMSimpleQueueRef fQueue = nullptr;          // owned
    CMIODeviceStreamQueueAlteredProc fQueueAlteredProc = nullptr;
    void* fQueueAlteredRefCon = nullptr;
    UInt64 fSequenceNumber = ~0ull;
    CMSampleTimingInfo fTiming;
    UInt64 fOutputLatency = 0;
    bool fResyncPending = true;
    CMTime fOutputTime;
    mutable std::mutex fFrameTimesLock;
    FrameTimeRecord fFrameTimes[2];
    int fNewerFrameTime = 0;
    VideoConfigPtr fConfig;
    std::unique_ptr<Zorbine::Thread> fThread;
    Zorbine::Mutex fMutex;
    // Set before the stop takes the mutex: a worker that finds frames waiting moves them without
    // ever releasing the mutex, and would otherwise keep a stop waiting until none is left.
    std::atomic<bool> fStopRequested{false};
    VideoMode* fMode = nullptr; // not owned
    bool fFormatApplied = false;
    VideoFormat fClientFormat;
    VideoFormat fHardwareFormat;
    bool fSoftwareConversion = false;
    CMFormatDescriptionRef fSampleDescription = nullptr; // retained while running
    std::vector<unsigned char> fCompressionBuffer;
    std::vector<unsigned char> fRowBuffer;
    std::vector<ClockEvent> fPendingClockEvents;
};
} // namespace Orvo
} // namespace DP
} // namespace CMIO
