// The running half of the stream: start and stop, the worker, and the capture and output frame
// paths with their time stamps and clock events.
#include "Stream.h"

#include "Device.h"

#include "CodecFrontEnd/ZorbineCodec.h"
#include "CoreAudio/HostTime.h"
#include "CoreMediaIO/CMIOStreamClock.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace CMIO
{
namespace DP
{
namespace Orvo
{
namespace
{
constexpr unsigned long kOrvoFrames2vuy = 0x32767579; // '2vuy'
constexpr unsigned long kOrvoFramesv210 = 0x76323130; // 'v210'
// Decoder and encoder flag words by client layout ('v210' input with the exhaustive search).
constexpr unsigned kOrvoFramesDecode2vuy = 4, kOrvoFramesDecodev210 = 8;
constexpr unsigned kOrvoFramesEncode2vuy = 4, kOrvoFramesEncodev210 = 10;
constexpr VideoIsoc::StartFlags kOrvoFramesStartFlags = 3;
constexpr unsigned long kOrvoFramesCaptureModeFlags = 4;
// Longest pause of an idle worker before it looks for a frame again: 10 ms, shorter than one frame
// at 60 frames a second (about 16.7 ms).
constexpr double kOrvoFramesWorkerWait = 0.01; // seconds
constexpr UInt32 kOrvoFramesSMPTECounter = 108000;
constexpr UInt32 kOrvoFramesSMPTERate = 30;
const char* const kOrvoFramesDebugDomain = "CMIO_DefaultModule.Debug";

void OrvoFramesCheck(OSStatus status)
{
    // Zero is the one status taken as success; any other becomes an exception, which on the worker
    // unwinds through the frame methods' cleanup and ends in DoStuff's catch.
    if (status != 0)
        throw CAException(status);
}

// The host time and the SMPTE time a captured sample carries.
void OrvoFramesAttach(CMSampleBufferRef sample, UInt64 hostTime)
{
    const SInt64 host = static_cast<SInt64>(hostTime);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &host);
    CMSetAttachment(sample, kCMIOSampleBufferAttachmentKey_HostTime, number,
                    kCMAttachmentMode_ShouldPropagate);
    // The attachment keeps its own reference to the number, so the one from CFNumberCreate is
    // given up here.
    CFRelease(number);

    CVSMPTETime smpte{};
    smpte.counter = kOrvoFramesSMPTECounter;
    smpte.type = kCVSMPTETimeType30;
    smpte.flags = kCVSMPTETimeValid;
    // The counter is a constant, so each sample carries the same time: 108000 / 30 = 3600 s, which
    // splits into 1 h, 0 min, 0 s and frame 0.
    const UInt32 seconds = kOrvoFramesSMPTECounter / kOrvoFramesSMPTERate;
    smpte.hours = static_cast<SInt16>(seconds / 3600);
    smpte.minutes = static_cast<SInt16>(seconds / 60 % 60);
    smpte.seconds = static_cast<SInt16>(seconds % 60);
    smpte.frames = static_cast<SInt16>(kOrvoFramesSMPTECounter % kOrvoFramesSMPTERate);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&smpte), sizeof smpte);
    CMSetAttachment(sample, kCMIOSampleBufferAttachmentKey_SMPTETime, data,
                    kCMAttachmentMode_ShouldPropagate);
    CFRelease(data);
}

// The bytes of one row of a client's picture: its layout's natural rows ('2vuy' two bytes a pixel,
// 'v210' 128 bytes per 48 pixels), else the format's own.
size_t OrvoFramesClientRowBytes(const VideoFormat& format)
{
    // At 1920 pixels '2vuy' gives 3840 bytes. 'v210' rounds up to whole groups of 48 pixels: 1920
    // is 40 groups or 5120 bytes, and 1280 is 27 groups or 3456 bytes.
    switch (format.QTFormat())
    {
    case kOrvoFrames2vuy:
        return format.Width() * 2;
    case kOrvoFramesv210:
        return (format.Width() + 47) / 48 * 128;
    default:
        return format.Height() ? format.BytesPerFrame() / format.Height() : 0;
    }
}

// Unlocks a pixel buffer's base address when it leaves scope.
class OrvoFramesPixelLock
{
public:
    explicit OrvoFramesPixelLock(CVPixelBufferRef buffer) : fBuffer(buffer)
    {
        // When the lock fails the constructor throws, so the destructor does not run and no
        // unmatched unlock is made.
        if (CVPixelBufferLockBaseAddress(fBuffer, 0) != kCVReturnSuccess)
            throw CAException(kCMIOHardwareUnspecifiedError);
    }
    ~OrvoFramesPixelLock() { CVPixelBufferUnlockBaseAddress(fBuffer, 0); }
    OrvoFramesPixelLock(const OrvoFramesPixelLock&) = delete;
    OrvoFramesPixelLock& operator=(const OrvoFramesPixelLock&) = delete;

private:
    CVPixelBufferRef fBuffer;
};
} // namespace

// ---- Start and stop

void Stream::Start()
{
    // These three checks come before any change to the hardware or the stream, so a refused start
    // leaves both as they were.
    if (!fOrvoDevice.HogModeIsOwnedBySelfOrIsFree())
        throw CAException(kCMIODevicePermissionsError);
    if (Streaming())
        throw CAException(kCMIOHardwareNotStoppedError);
    if (!fMode)
        throw CAException(kCMIOHardwareUnspecifiedError);
    // One direction of a device runs at a time.
    VideoMode* active = fOrvoDevice.GetIsoc()->GetActiveMode();
    if (active && active != fMode)
        active->Stop();
    if (!fFormatApplied)
        SetVideoFormat(GetSelectedVideoFormat(), 0);
    // Only output with software conversion needs this buffer, which CompressFrame fills. It is
    // allocated before the mode starts, so running out of memory leaves no mode to stop again.
    if (!IsInput() && fSoftwareConversion)
    {
        try
        {
            fCompressionBuffer.assign(fHardwareFormat.BytesPerFrame(), 0);
        }
        catch (const std::bad_alloc&)
        {
            throw CAException(kCMIOHardwareUnspecifiedError);
        }
    }
    // Remembers whether this call started the mode. If the frame rate then proves unusable, only a
    // mode started here is stopped; one that was already active keeps running.
    const bool startedHere = !fMode->IsActive();
    if (startedHere && !fMode->Start(kOrvoFramesStartFlags))
        throw CAException(kCMIOHardwareUnspecifiedError);
    // A mode without a frame rate cannot time its frames.
    const CMTime duration = OrvoCMIOFrameDuration(fMode->GetFrameRate());
    if (!CMTIME_IS_VALID(duration))
    {
        if (startedHere)
            fMode->Stop();
        fCompressionBuffer.clear();
        throw CAException(kCMIOHardwareUnspecifiedError);
    }
    if (IsInput())
    {
        fMode->SetFlags(kOrvoFramesCaptureModeFlags);
        // The first clock event after a start is posted as a resync; the frame paths clear the
        // flag once that event has been posted.
        fResyncPending = true;
        InvalidateFrameTimes();
    }
    else
    {
        fOutputLatency = 0;
        fResyncPending = true;
        fPendingClockEvents.clear();
    }
    // The duration is the step for all later time stamps: 100/2500 s at 25 frames a second,
    // 1001/30000 s at 29.97. The invalid presentation time tells CaptureOneFrame that it has no
    // previous frame to count from.
    fTiming = CMSampleTimingInfo{duration, kCMTimeInvalid, kCMTimeInvalid};
    fOutputTime = kCMTimeInvalid;
    if (fSampleDescription)
        CFRelease(fSampleDescription);
    // The lookup does not retain its result, so the stream takes its own reference below and keeps
    // it until Stop or the next Start. A client format without a description falls back to the
    // format list's current one.
    fSampleDescription = VideoFormatToFormatDescription(fClientFormat);
    if (!fSampleDescription)
        fSampleDescription = GetFormatList()->GetCurrentFormat();
    if (fSampleDescription)
        CFRetain(fSampleDescription);
    // The worker starts after the timing, description and buffers are set, because it may use them
    // at once.
    StartThread();
    SetStreaming(true);
}

// The worker must be gone before anything else happens here: the buffers, queue and description
// are then released without taking the stream's mutex. This does not call the mode's Stop, and
// Start accepts a mode that is still active.
void Stream::Stop()
{
    StopThread();
    fCompressionBuffer.clear();
    // Clearing alone would keep the capacity, which can be a whole picture; this asks for the
    // memory to be given back.
    fCompressionBuffer.shrink_to_fit();
    fRowBuffer.clear();
    fRowBuffer.shrink_to_fit();
    if (!IsInput() && fFirstOutputTime)
        fFirstOutputTime->SetTime(kCMTimeInvalid);
    DrainQueue();
    InvalidateFrameTimes();
    if (fSampleDescription)
        CFRelease(fSampleDescription);
    fSampleDescription = nullptr;
    SetStreaming(false);
}

// Releases the reference that came with each queued sample, since a simple queue does not release
// its elements itself. Without a queue there is nothing to do.
void Stream::DrainQueue()
{
    if (!fQueue)
        return;
    while (CMSimpleQueueGetCount(fQueue) > 0)
    {
        const void* element = CMSimpleQueueDequeue(fQueue);
        // A null element while the count is above zero is thrown as an error rather than retried,
        // which could loop forever.
        if (!element)
            throw CAException(kCMSimpleQueueError_ParameterOutOfRange);
        CFRelease(element);
    }
}

void Stream::StartThread()
{
    if (fThread)
        return;
    // Cleared before the thread exists: a request left over from the last StopThread would make
    // the new worker leave on its first pass.
    fStopRequested = false;
    fThread = std::make_unique<Zorbine::Thread>(this, Zorbine::Thread::kThreadPriorityDefault);
}

void Stream::StopThread()
{
    if (!fThread)
        return;
    // The request first: the worker holds the mutex for as long as frames keep coming (it waits,
    // releasing it, only when none is there), and sees the request after the frame in hand.
    fStopRequested = true;
    // Signalling under the mutex means the wake-up cannot be lost: the worker gives up the mutex
    // only while waiting or when leaving, so it is either in the wait or will still test the flag.
    fMutex.Lock("CMIO::DP::Orvo::Stream::StopThread");
    fMutex.SignalCondition();
    fMutex.Unlock();
    // The mutex has to be free by now, because a worker woken from its wait must take it again
    // before it can see the request and leave.
    fThread.reset(); // waits until the worker has left
}

// Holds the mutex across passes and lets go of it only in the wait. After a moved frame it goes
// straight to the next one, so a backlog is worked off without pauses.
void Stream::DoStuff()
{
    fMutex.Lock("CMIO::DP::Orvo::Stream::DoStuff");
    for (;;)
    {
        if (fStopRequested)
        {
            fMutex.Unlock();
            return;
        }
        bool moved = false;
        try
        {
            moved = IsInput() ? CaptureOneFrame() : PlayOneFrame();
        }
        catch (...)
        {
            // An exception must not escape the thread. It counts as no frame moved, so a lasting
            // error is retried after a wait instead of in a tight loop.
            moved = false;
        }
        if (!moved)
            fMutex.WaitForConditionEx(kOrvoFramesWorkerWait);
    }
}

// ---- Capture

bool Stream::CaptureOneFrame()
{
    std::unique_ptr<VideoMode::AutoFrame> holder = fMode->GetFrame();
    if (!holder || !holder->frame)
    {
        // A holder that came without a frame is still submitted before the worker goes back to
        // wait.
        if (holder)
            holder->Submit(nullptr);
        return false;
    }
    VideoFrame* frame = holder->frame;
    const double rate = fMode->GetFrameRate();
    const UInt64 stamped = fOrvoDevice.GetIsoc()->TimestampToHostTime(frame->fHostTime);
    const UInt64 delay = OrvoCMIODelayNanos(static_cast<double>(fConfig->ReadVideoCaptureDelay()), rate);
    // Moves the time back by the configured delay. Two frames at 25 a second are 80,000,000 ns, so
    // a stamp of 1,000,000,000 becomes 920,000,000. A stamp no larger than the delay gives 0, as
    // the unsigned subtraction would wrap.
    const UInt64 hostTime = stamped > delay ? stamped - delay : 0;

    // A full queue: the newest hardware frame is dropped, not an older sample.
    if (CMSimpleQueueGetCapacity(fQueue) && CMSimpleQueueGetFullness(fQueue) == 1.0f)
    {
        holder->Submit(nullptr);
        return false;
    }

    // Only the first frame takes its time from the stream clock. Later ones add exactly one
    // duration to the previous time, so samples are evenly spaced even when the hardware stamps
    // jitter.
    if (!CMTIME_IS_VALID(fTiming.presentationTimeStamp))
    {
        fTiming.presentationTimeStamp = CMIOStreamClockConvertHostTimeToDeviceTime(hostTime, GetClock());
        if (!CMTIME_IS_NUMERIC(fTiming.presentationTimeStamp))
            DebugMessage(kOrvoFramesDebugDomain,
                         "CMIO::DP::Orvo::Stream::CaptureOneFrame: presentationTimeStamp is not numeric\n");
    }
    else
        fTiming.presentationTimeStamp = CMTimeAdd(fTiming.presentationTimeStamp, fTiming.duration);
    // Keeps the time in the duration's timescale, which the clock's time need not share: 2 s at a
    // scale of 1,000,000,000 becomes 60000/30000 at 29.97. Only a numeric time can be rescaled.
    if (CMTIME_IS_NUMERIC(fTiming.presentationTimeStamp) &&
        fTiming.presentationTimeStamp.timescale != fTiming.duration.timescale)
        fTiming.presentationTimeStamp = CMTimeConvertScale(
            fTiming.presentationTimeStamp, fTiming.duration.timescale, kCMTimeRoundingMethod_Default);

    PublishFrameTime(fTiming.presentationTimeStamp, hostTime);
    // Pairs the evenly counted presentation time with the measured host time, which lets the clock
    // follow the hardware. Only the first event after a start asks for a resync.
    CMIOStreamClockPostTimingEvent(fTiming.presentationTimeStamp, hostTime, fResyncPending, GetClock());
    fResyncPending = false;

    const size_t bytes = fClientFormat.BytesPerFrame();
    CMBlockBufferRef block = nullptr;
    // The block allocates and owns its memory, and the flag has that done now, so the picture can
    // be written through the data pointer straight away.
    OrvoFramesCheck(CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, bytes, nullptr, nullptr, 0, bytes,
                                                       kCMBlockBufferAssureMemoryNowFlag, &block));
    CMSampleBufferRef sample = nullptr;
    try
    {
        char* data = nullptr;
        OrvoFramesCheck(CMBlockBufferGetDataPointer(block, 0, nullptr, nullptr, &data));
        if (fSoftwareConversion)
        {
            Zorbine::Decompressor decoder;
            decoder.SetFormat(fHardwareFormat, fClientFormat.QTFormat() == kOrvoFramesv210
                                                   ? kOrvoFramesDecodev210
                                                   : kOrvoFramesDecode2vuy);
            // The row length comes from the whole picture: 1920 by 1080 in '2vuy' is 4,147,200
            // bytes, or 3840 a row. A height of 0 is replaced by 1 to avoid dividing by zero.
            const unsigned long height = fClientFormat.Height() ? fClientFormat.Height() : 1;
            decoder.DecompressFrame(reinterpret_cast<unsigned char*>(data), static_cast<int>(bytes / height),
                                    frame->fPictureData);
        }
        else
            frame->WriteToBuffer(data, bytes, static_cast<int>(frame->Width()), false, 0);

        // The counter is initialised to all ones, so the first increment wraps to 0. A number is
        // used up even when creating or queueing its sample then fails.
        ++fSequenceNumber;
        OrvoFramesCheck(CMIOSampleBufferCreate(nullptr, block, fSampleDescription, 1, 1, &fTiming, 1, &bytes,
                                               fSequenceNumber, kCMIOSampleBufferNoDiscontinuities, &sample));
        OrvoFramesAttach(sample, hostTime);
        OrvoFramesCheck(CMSimpleQueueEnqueue(fQueue, sample));
    }
    catch (...)
    {
        // Nothing in the try block follows the enqueue, so on this path the queue has not taken
        // the sample and its reference is still ours to release.
        if (sample)
            CFRelease(sample);
        CFRelease(block);
        throw;
    }
    // The queue holds the sample's reference now.
    if (fQueueAlteredProc)
        fQueueAlteredProc(GetObjectID(), sample, fQueueAlteredRefCon);
    // The sample holds its own reference to the block, so the memory lives as long as the sample
    // does.
    CFRelease(block);
    holder->Submit(nullptr);
    return true;
}

// ---- Output

bool Stream::PlayOneFrame()
{
    // The queue is looked at before a hardware frame is requested, so an idle client does not tie
    // one up.
    if (CMSimpleQueueGetCount(fQueue) == 0)
        return false;
    std::unique_ptr<VideoMode::AutoFrame> holder = fMode->GetFrame();
    if (!holder)
        return false;
    if (!holder->frame)
    {
        holder->Submit(nullptr);
        return false;
    }
    VideoFrame* frame = holder->frame;
    CMSampleBufferRef sample = nullptr;
    try
    {
        // Dequeuing hands over the queue's reference, which is released after the try block
        // whether or not the sample could be played.
        sample = static_cast<CMSampleBufferRef>(const_cast<void*>(CMSimpleQueueDequeue(fQueue)));
        if (!sample)
            throw CAException(kCMSimpleQueueError_ParameterOutOfRange);
        // The client hears that the sample has left the queue before its picture is checked, so it
        // is also told about samples that are then refused.
        if (fQueueAlteredProc)
            fQueueAlteredProc(GetObjectID(), sample, fQueueAlteredRefCon);

        // A refused picture throws here, past the timed submit, the clock event and the
        // notification, so fOutputTime counts only frames that were filled.
        FillFrameFromSample(frame, sample);

        unsigned long long stamp = 0;
        holder->Submit(&stamp);
        // The playback delay is added, where capture subtracts its delay: the picture appears that
        // much later than the hardware stamp.
        const UInt64 hostTime =
            fOrvoDevice.GetIsoc()->TimestampToHostTime(stamp) +
            OrvoCMIODelayNanos(static_cast<double>(fConfig->ReadVideoPlaybackDelay()), fMode->GetFrameRate());

        const CMTime presentation = CMSampleBufferGetPresentationTimeStamp(sample);
        if (CMTIME_IS_VALID(presentation))
        {
            // Output time counts frames and ignores the client's own spacing: at 25 frames a
            // second the first gets 100/2500 s, the second 200/2500 s. The sample's presentation
            // time only has to be valid.
            if (!CMTIME_IS_VALID(fOutputTime))
                fOutputTime = fTiming.duration;
            else
            {
                fOutputTime = CMTimeAdd(fOutputTime, fTiming.duration);
                if (fOutputTime.timescale != fTiming.duration.timescale)
                    fOutputTime = CMTimeConvertScale(fOutputTime, fTiming.duration.timescale,
                                                     kCMTimeRoundingMethod_Default);
            }
            DriveOutputClock(presentation, fOutputTime, hostTime);
        }
        if (fScheduledOutputNotification)
            fScheduledOutputNotification->Notify(CMIOSampleBufferGetSequenceNumber(sample), hostTime);
    }
    catch (...)
    {
        // The sample is discarded; the frame goes back without time and the stream goes on.
    }
    if (sample)
        CFRelease(sample);
    holder->Submit(nullptr);
    // True even for a discarded sample, so the worker turns to the next queued one without
    // waiting.
    return true;
}

// Fills the frame from a client's sample, after checking that the sample holds a whole picture of
// the client format: a short or mis-shaped picture is refused ('!dat') before any byte is read.
// The client's rows are those of its layout; the frame packs them into the card's own rows where
// they differ (10-bit 1080-line output on the card).
void Stream::FillFrameFromSample(VideoFrame* frame, CMSampleBufferRef sample)
{
    const unsigned long height = fClientFormat.Height();
    const size_t rowBytes = OrvoFramesClientRowBytes(fClientFormat);
    // The least a sample must hold: 1920 by 1080 in 'v210' is 5120 * 1080 = 5,529,600 bytes.
    const size_t frameBytes = rowBytes * height;
    if (height == 0 || frameBytes == 0)
        throw CAException(kCMIODeviceUnsupportedFormatError);
    const int width = static_cast<int>(frame->Width());

    if (CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample))
    {
        CMItemCount sizes = 0;
        // With no array to fill, the call only reports how many size entries the sample has;
        // exactly one is accepted below.
        const OSStatus status = CMSampleBufferGetSampleSizeArray(sample, 0, nullptr, &sizes);
        if (status != 0)
            throw CAException(status);
        // Offset 0 with length 0 asks about the whole block. It must be contiguous because the
        // picture is read through a single pointer.
        if (sizes != 1 || !CMSampleBufferDataIsReady(sample) || CMBlockBufferIsEmpty(block) ||
            !CMBlockBufferIsRangeContiguous(block, 0, 0))
            throw CAException(kCMIODeviceUnsupportedFormatError);
        char* data = nullptr;
        size_t length = 0;
        OrvoFramesCheck(CMBlockBufferGetDataPointer(block, 0, &length, nullptr, &data));
        // A longer block is accepted, and only the first frameBytes are the picture.
        if (length < frameBytes)
            throw CAException(kCMIODeviceUnsupportedFormatError);
        if (fSoftwareConversion)
            CompressFrame(frame, data, static_cast<int>(rowBytes));
        else
            frame->ReadFromBuffer(data, frameBytes, width);
        return;
    }

    CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample);
    if (!image)
        throw CAException(kCMIOHardwareUnspecifiedError);
    const unsigned long layout = fClientFormat.QTFormat();
    if ((layout != kOrvoFrames2vuy && layout != kOrvoFramesv210) ||
        CVPixelBufferGetPixelFormatType(image) != layout)
        throw CAException(kCMIODeviceUnsupportedFormatError);
    if (CVPixelBufferGetWidth(image) != fClientFormat.Width() || CVPixelBufferGetHeight(image) != height)
        throw CAException(kCMIODeviceUnsupportedFormatError);
    OrvoFramesPixelLock lock(image);
    auto* base = static_cast<unsigned char*>(CVPixelBufferGetBaseAddress(image));
    const size_t pitch = CVPixelBufferGetBytesPerRow(image);
    const size_t size = CVPixelBufferGetDataSize(image);
    // Makes sure that every row at this pitch lies inside the buffer before the copies below step
    // through it.
    if (!base || size < pitch * height)
        throw CAException(kCMIODeviceUnsupportedFormatError);
    if (fSoftwareConversion)
    {
        // The encoder is given the pitch, so padded rows need no packing; rows shorter than the
        // layout's are refused.
        if (pitch < rowBytes)
            throw CAException(kCMIODeviceUnsupportedFormatError);
        CompressFrame(frame, base, static_cast<int>(pitch));
    }
    else if (pitch == rowBytes)
        frame->ReadFromBuffer(base, frameBytes, width);
    else
    {
        // Padded (or short) rows are packed at the format's row pitch first.
        if (fRowBuffer.size() != frameBytes)
            fRowBuffer.assign(frameBytes, 0);
        // Copies the shorter of the two lengths so neither row is overrun. For 1280-pixel 'v210'
        // at a pitch of 3584, 3456 bytes are copied and 128 bytes of padding skipped.
        const size_t copy = pitch < rowBytes ? pitch : rowBytes;
        for (unsigned long row = 0; row < height; ++row)
            std::memcpy(fRowBuffer.data() + row * rowBytes, base + row * pitch, copy);
        frame->ReadFromBuffer(fRowBuffer.data(), frameBytes, width);
    }
}

void Stream::CompressFrame(VideoFrame* frame, const void* source, int sourceRowBytes)
{
    const size_t bytes = fHardwareFormat.BytesPerFrame();
    // The buffer is sized in Start from the hardware format; this stops the encoder from writing
    // past it if it is empty or too small.
    if (fCompressionBuffer.size() < bytes)
        throw CAException(kCMIOHardwareUnspecifiedError);
    Zorbine::Compressor encoder;
    encoder.SetFormat(fHardwareFormat, fClientFormat.QTFormat() == kOrvoFrames2vuy ? kOrvoFramesEncode2vuy
                                                                                   : kOrvoFramesEncodev210);
    if (!encoder.CompressFrame(fCompressionBuffer.data(), source, sourceRowBytes))
        throw CAException(kCMIOHardwareUnspecifiedError);
    frame->ReadFromBuffer(fCompressionBuffer.data(), bytes, static_cast<int>(frame->Width()));
}

void Stream::DriveOutputClock(CMTime samplePresentationTime, CMTime outputTime, UInt64 hostTime)
{
    // Measures once per start how far ahead of now the first frame will appear, and takes that off
    // each event. With now at 1000 and frames due at 1080 and 1120, the latency is 80 and the
    // events fall at 1000 and 1040. A frame already due gives 0.
    if (fResyncPending)
    {
        const UInt64 now = AudioGetCurrentHostTime();
        fOutputLatency = hostTime > now ? hostTime - now : 0;
    }
    fPendingClockEvents.push_back(ClockEvent{outputTime, hostTime - fOutputLatency});
    while (!fPendingClockEvents.empty())
    {
        const ClockEvent& event = fPendingClockEvents.front();
        const OSStatus status =
            CMIOStreamClockPostTimingEvent(event.time, event.hostTime, fResyncPending, GetClock());
        if (status != 0)
        {
            char text[160];
            const auto u = static_cast<uint32_t>(status);
            // Splits the status high byte first, so that a four-character code reads as text in
            // the log: 0x21646174 prints as !dat.
            const char code[5] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                                  static_cast<char>(u >> 8), static_cast<char>(u), 0};
            std::snprintf(
                text, sizeof text,
                "DP::Orvo::Stream::DriveOutputClock: CMIOStreamClockPostTimingEvent() failed, Error: "
                "%ld (%s) \n",
                static_cast<long>(status), code);
            DebugMessage(kOrvoFramesDebugDomain, text);
        }
        // Has to run before the flag is cleared: it records the client's time of the first frame
        // after a start, and later frames leave it alone.
        if (fResyncPending && fFirstOutputTime)
            fFirstOutputTime->SetTime(samplePresentationTime);
        fResyncPending = false;
        // The event is removed even when posting failed, so a failure is logged once and not
        // retried. The reference taken above ends here.
        fPendingClockEvents.erase(fPendingClockEvents.begin());
    }
}
} // namespace Orvo
} // namespace DP
} // namespace CMIO
