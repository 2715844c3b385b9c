/*
 * Runs one video device for playback and capture. The configuration is opened on first need and
 * the engine is made by PrepareStart, which both starts go through before they set up their own
 * mode, start it and work out the delay. While a mode is active, frames are borrowed from it,
 * checked for size, copied and submitted, and the time handed back is the engine's stamp shifted
 * by that delay. Stopping an active mode lets the engine go, so the next start acquires one
 * afresh. Starts, submissions and captures turn exceptions into status codes.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include "OrvoVOut/TimeCode.h"
#include "QNVideoObjects.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "pci/PCIVideoConfig.h"

namespace QNVideoPlugIn
{
namespace
{
constexpr unsigned long kQNFourCC2vuy = 0x32767579; // '2vuy'
constexpr unsigned long kQNFullRasterCodes[] = {0x46523130, 0x46524C30, 0x46524D30,
                                                0x46525072}; // FR10 FRL0 FRM0 FRPr
constexpr unsigned long kQNFullRasterPlayback = 0x46524C30;  // 'FRL0'
constexpr unsigned long kQNIsocPriority = 3;
constexpr VideoIsoc::StartFlags kQNPlaybackStartFlags = 7;
constexpr VideoIsoc::StartFlags kQNCaptureStartFlags = 5;
constexpr unsigned long kQNCaptureModeFlags = 4;
constexpr unsigned long kQNPlaybackDirectionBit = 0x80;

bool QNIsFullRasterCode(unsigned long code)
{
    for (unsigned long c : kQNFullRasterCodes)
        if (c == code)
            return true;
    return false;
}

// A device delay (in the device's units per second of rate) as nanoseconds at the rate. A rate of
// 0 (the format's own rate) falls back to the rate the mode runs at; without any rate no delay.
SInt32 QNDelayNanoseconds(unsigned long delay, double rate, VideoMode* mode)
{
    if (!(rate > 0) && mode)
        rate = mode->GetFrameRate();
    // The negated test also catches NaN, which would pass a plain rate <= 0 check and spoil the
    // division.
    if (!(rate > 0) || !std::isfinite(rate))
        return 0;
    // A delay of 2 at 25 frames per second gives 2e9 / 25 = 80,000,000 ns. A delay of 60 would
    // give 2.4e9, more than SInt32 holds, and is capped at 2,147,483,647 because converting it
    // directly would be undefined.
    const double ns = std::trunc(static_cast<double>(delay) * 1e9 / rate);
    if (ns >= static_cast<double>(std::numeric_limits<SInt32>::max()))
        return std::numeric_limits<SInt32>::max();
    return static_cast<SInt32>(ns);
}
} // namespace

Device::Device(const VideoService& service) : fService(service) {}

Device::~Device()
{
    // Both stops come first, while the engine still exists to be stopped. The engine is then
    // dropped before the configuration it was created with.
    StopPlayback();
    StopCapture();
    for (IUnknown* format : fFormats)
        format->Release();
    fFormats.clear();
    fBlackFrame.reset();
    fIsoc = VideoIsocPtr();
    fConfig = VideoConfigPtr();
}

HRESULT Device::QueryInterface(REFIID iid, LPVOID* out)
{
    const HRESULT status = SimpleQueryInterface(this, kDeviceInterfaceID, iid, out);
    // Only an unknown identifier leads to the second try. Success, or a null out pointer, is
    // returned as it is.
    if (status != kErrNoInterface)
        return status;
    return SimpleQueryInterface(this, kDeviceV2InterfaceID, iid, out);
}

ULONG Device::Release()
{
    const ULONG left = --fRefCount;
    if (left == 0)
        delete this;
    return left;
}

// Opens the configuration on first use and keeps it. A failure leaves the pointer empty, so the
// next call tries again.
bool Device::DemandConfig()
{
    if (!fConfig)
    {
        try
        {
            fConfig = fService.CreateVideoConfig();
        }
        catch (...)
        {
            fConfig = VideoConfigPtr();
        }
    }
    return static_cast<bool>(fConfig);
}

// Gives null when there is no engine or when its mode is not active, so callers need a single test
// for "running". The pointer belongs to the engine and must not be used after fIsoc is reset.
VideoMode* Device::ActivePlaybackMode() const
{
    VideoMode* mode = fIsoc ? fIsoc->GetPlaybackMode() : nullptr;
    return mode && mode->IsActive() ? mode : nullptr;
}

VideoMode* Device::ActiveCaptureMode() const
{
    VideoMode* mode = fIsoc ? fIsoc->GetCaptureMode() : nullptr;
    return mode && mode->IsActive() ? mode : nullptr;
}

HRESULT Device::GetName(UniChar* buffer, int bufferBytes)
{
    return ReturnString(fService.GetShortName(), buffer, bufferBytes);
}

HRESULT Device::GetDeviceType(UInt32& type)
{
    type = static_cast<UInt32>(fService.GetSoftwareID());
    return 0;
}

HRESULT Device::BuildFormatList()
{
    if (!DemandConfig())
        return kErrCannotOpen;
    std::vector<IUnknown*> built;
    try
    {
        const unsigned long count = fService.GetNumberOfPlaybackFormats();
        for (unsigned long n = 0; n < count; ++n)
        {
            VideoFormat format = fService.GetNthPlaybackFormat(n);
            // The four full-raster codes are listed under one playback code with the flags
            // unchanged, and the hardware check below is made on the replacement.
            if (QNIsFullRasterCode(format.QTFormat()))
                format = VideoFormat(fConfig, kQNFullRasterPlayback, format.GetFlags());
            if (!fConfig->DoesHWSupportFormat(format))
                continue;
            // The slot is added before the object is made, so a throw in either step leaves
            // nothing that the cleanup cannot release.
            built.push_back(nullptr);
            built.back() = new Format(format, fConfig);
        }
    }
    catch (...)
    {
        for (IUnknown* format : built)
            if (format)
                format->Release();
        return kErrCannotMake;
    }
    // The member is replaced only once the whole list is built; a failure leaves it as it was.
    fFormats = std::move(built);
    return 0;
}

HRESULT Device::GetNthFormat(int index, IUnknown*& format)
{
    // Built on the first request. A list that comes out empty is built again on the next call, and
    // the index check then rejects the index.
    if (fFormats.empty())
    {
        const HRESULT status = BuildFormatList();
        if (status != 0)
            return status;
    }
    if (index < 0 || static_cast<size_t>(index) >= fFormats.size())
        return kErrIndexRange;
    format = fFormats[static_cast<size_t>(index)];
    format->AddRef();
    return 0;
}

HRESULT Device::PrepareStart(IFormat* format, Format*& ours)
{
    // Only a Format made by this plug-in carries the VideoFormat that the engine needs. A null
    // pointer or another implementation of IFormat gives null here.
    ours = dynamic_cast<Format*>(format);
    if (!ours)
        return kErrBadFormat;
    if (!DemandConfig())
        return kErrCannotOpen;
    if (!fConfig->IsVideoEnabled())
        return kErrVideoDisabled;
    // Forgets the last frame number, so the first timecode after a start gets step code 3 whatever
    // number it has.
    fLastTimecodeFrame = -1;
    fConfig->MaybeDispatchChangeNotifications();
    if (!fIsoc)
    {
        VideoIsocPtr isoc = fService.CreateVideoIsoc(fConfig, kQNIsocPriority);
        if (!isoc)
            return kErrCannotMake;
        // An engine that could not take the hardware is let go at once: the device holds an engine
        // only while it holds the hardware, so that the next start tries again.
        if (!isoc->AcquireHW())
            return kErrHardwareInUse;
        fIsoc = isoc;
    }
    return 0;
}

// The worker may throw from the video library; the exception is stopped here because the sequencer
// expects an HRESULT.
HRESULT Device::StartPlayback(IFormat* format, double rate)
{
    try
    {
        return DoStartPlayback(format, rate);
    }
    catch (...)
    {
        return kErrFailed;
    }
}

HRESULT Device::DoStartPlayback(IFormat* format, double rate)
{
    Format* ours = nullptr;
    const HRESULT prepared = PrepareStart(format, ours);
    if (prepared != 0)
        return prepared;
    HRESULT status = 0;
    VideoMode* mode = fIsoc->GetPlaybackMode();
    if (!mode)
        status = kErrFailed;
    else
    {
        // The mode may still be running from an earlier start, as PrepareStart reuses an engine
        // already held, so it is stopped before its format is changed.
        mode->Stop();
        mode->SetFormat(ours->GetVideoFormat(), rate);
        if (!mode->Start(kQNPlaybackStartFlags))
        {
            const VideoIsoc::StartError error = fIsoc->GetStartError();
            status = error == 1 ? kErrStartRefused : error == 2 ? kErrPlaybackStartRefused : kErrFailed;
        }
    }
    if (status != 0)
    {
        // Also drops the format and black frame of an earlier playback, so that nothing of it
        // remains after a failed start.
        StopPlayback();
        return status;
    }
    fDelay = QNDelayNanoseconds(fConfig->ReadVideoPlaybackDelay(), rate, mode);
    // Added before the old reference is released: on a restart with the same format, releasing
    // first could delete the object about to be stored.
    format->AddRef();
    if (fPlaybackFormat)
    {
        // A black frame of another format would no longer fit the frames.
        if (fPlaybackFormat != format)
            fBlackFrame.reset();
        fPlaybackFormat->Release();
    }
    fPlaybackFormat = format;
    return 0;
}

HRESULT Device::StopPlayback()
{
    // With no active playback mode the engine is left alone, but the black frame and the format
    // are still let go. Repeated calls therefore do no harm and also return 0.
    if (VideoMode* mode = ActivePlaybackMode())
    {
        mode->Stop();
        fIsoc = VideoIsocPtr();
    }
    fBlackFrame.reset();
    if (fPlaybackFormat)
    {
        IFormat* format = fPlaybackFormat;
        // Cleared before the release, so the member does not point to a deleted format at any
        // moment.
        fPlaybackFormat = nullptr;
        format->Release();
    }
    return 0;
}

HRESULT Device::GetNameOfApplicationUsingDevice(UniChar* buffer, int bufferBytes)
{
    if (!DemandConfig())
        return kErrCannotOpen;
    // Only a PCI configuration can name its client. For other kinds the cast gives null and a
    // default text is returned instead of an error.
    auto* pci = dynamic_cast<PCIVideoConfig*>(fConfig.get());
    return ReturnString(pci ? pci->GetVideoClientName() : UString(), buffer, bufferBytes);
}

HRESULT Device::SubmitFrame(void* data, UInt32 bytes, UInt32 frameNumber, bool dropFrame, UInt64* hostTime)
{
    try
    {
        return DoSubmitFrame(data, bytes, frameNumber, dropFrame, hostTime);
    }
    catch (...)
    {
        return kErrFailed;
    }
}

HRESULT Device::DoSubmitFrame(void* data, UInt32 bytes, UInt32 frameNumber, bool dropFrame, UInt64* hostTime)
{
    // Cleared before the first check, so a caller that gets an error reads 0 and not an old time.
    if (hostTime)
        *hostTime = 0;
    if (!DemandConfig())
        return kErrCannotOpen;
    VideoMode* mode = ActivePlaybackMode();
    if (!mode)
        return kErrNotRunning;
    std::unique_ptr<VideoMode::AutoFrame> frame = mode->GetFrame();
    if (!frame || !frame->frame)
        return kErrNoFreeFrame;
    VideoFrame* picture = frame->frame;
    // The size must match exactly, since the copy below takes the whole frame from the caller's
    // buffer.
    if (!data || bytes != picture->BytesPerFrame())
        return kErrByteCount; // the frame goes back to the mode unfilled
    picture->ReadFromBuffer(data, bytes, static_cast<int>(picture->Width()));

    if (fConfig->CanSendTimecodeOnPlayback())
    {
        // Worked out before fLastTimecodeFrame is overwritten. The number is recorded ahead of the
        // submission, so a frame refused later still counts as the last one.
        const int step = TimecodeStepCode(fLastTimecodeFrame, frameNumber);
        fLastTimecodeFrame = static_cast<SInt32>(frameNumber);
        TimeCodeTime tc{};
        const bool odd = FramesToTimeCode(frameNumber, mode->GetFrameRate(), dropFrame, tc);
        fConfig->SendTimeCode(picture->fHostTime, tc.hours, tc.minutes, tc.seconds, tc.frames, dropFrame, odd,
                              static_cast<VideoConfig::TimecodeDelta>(step), picture);
    }

    if (!hostTime)
        return frame->Submit(nullptr) ? 0 : kErrFrameRefused;
    // The stamp is in the engine's own time, so it is converted to host time and the playback
    // delay added: with 80,000,000 ns the picture is reported 80 ms after the stamp.
    unsigned long long stamp = 0;
    if (!frame->Submit(&stamp))
        return kErrFrameRefused;
    *hostTime = fIsoc->TimestampToHostTime(stamp) + static_cast<UInt64>(ConvertNanosToHostTime(fDelay));
    return 0;
}

// The black frame is built once and then reused until playback stops or starts with another
// format. Submission goes through SubmitFrame, so the running state, size and timecode are handled
// as for an ordinary frame.
HRESULT Device::SubmitBlackFrame(UInt32 frameNumber, bool dropFrame, UInt64* hostTime)
{
    if (!fBlackFrame)
    {
        if (!fPlaybackFormat)
            return kErrNoFormatToPlay;
        const unsigned long width = fPlaybackFormat->GetWidth(), height = fPlaybackFormat->GetHeight();
        const unsigned long bytes = fPlaybackFormat->GetBytesPerFrame();
        try
        {
            if (fPlaybackFormat->GetCompressionFormat() == kQNFourCC2vuy)
            {
                auto black = std::make_unique<Zorbine::AutoVMBuffer>(bytes);
                // Whole rows only, however the format counts its bytes.
                const unsigned long lines = width ? std::min(height, bytes / (2 * width)) : 0;
                // A 1920 by 1080 frame of 4,147,200 bytes gives 1080 rows of 3840. With 4,100,000
                // bytes it would give 1067, so the fill stays inside the buffer.
                Clear2vuyFrameToBlack(black->GetAddress(), width, lines);
                fBlackFrame = std::move(black);
            }
            else if (fPlaybackFormat->CanCompress())
            {
                // Compress takes its picture as 2vuy at two bytes a pixel, so a black source of
                // that size is made first and freed when this block ends.
                Zorbine::AutoVMBuffer source(width * height * 2);
                Clear2vuyFrameToBlack(source.GetAddress(), width, height);
                auto black = std::make_unique<Zorbine::AutoVMBuffer>(bytes);
                const HRESULT status = fPlaybackFormat->Compress(
                    static_cast<const UInt8*>(source.GetAddress()), static_cast<UInt8*>(black->GetAddress()),
                    static_cast<UInt32>(source.GetSize()), static_cast<UInt32>(bytes));
                if (status != 0)
                    return status;
                // Stored only after compression has succeeded; otherwise a later call would find a
                // half-made buffer and play it.
                fBlackFrame = std::move(black);
            }
            else
                return kErrNoFormatToPlay;
        }
        catch (...)
        {
            fBlackFrame.reset();
            return kErrCannotMake;
        }
    }
    return SubmitFrame(fBlackFrame->GetAddress(), static_cast<UInt32>(fBlackFrame->GetSize()), frameNumber,
                       dropFrame, hostTime);
}

HRESULT Device::GetFieldInfo(FieldInfo& info)
{
    VideoMode* mode = fIsoc ? fIsoc->GetActiveMode() : nullptr;
    if (!mode || !mode->IsActive() || !fConfig)
        return kErrNotRunning;
    // 0 stands for progressive, 1 for top field first and 2 for bottom field first. The playback
    // configuration decides about progressive, and the mode's format decides the field order.
    if (fConfig->GetPlaybackConfigRef().IsProgressive())
        info = 0;
    else
        info = mode->GetFormat().IsBottomFieldFirst() ? 2 : 1;
    return 0;
}

HRESULT Device::SetInternalPlaybackClock()
{
    if (!DemandConfig())
        return kErrCannotOpen;
    fConfig->SetPlaybackClockSource(0, VideoConfig::kSendIfChanged);
    return 0;
}

HRESULT Device::SetPlaybackMode(PlaybackMode mode)
{
    VideoMode* playback = ActivePlaybackMode();
    if (!playback)
        return kErrNotRunning;
    // Only 0 and 1 are accepted. The running check comes first, so a bad value on a stopped device
    // reports kErrNotRunning.
    if (mode > 1)
        return kErrPlaybackModeValue;
    playback->SetFlags(mode);
    return 0;
}

HRESULT Device::StartCapture(IFormat* format, double rate)
{
    try
    {
        return DoStartCapture(format, rate);
    }
    catch (...)
    {
        return kErrFailed;
    }
}

HRESULT Device::DoStartCapture(IFormat* format, double rate)
{
    Format* ours = nullptr;
    const HRESULT prepared = PrepareStart(format, ours);
    if (prepared != 0)
        return prepared;
    VideoMode* mode = fIsoc->GetCaptureMode();
    if (!mode)
        return kErrFailed;
    const VideoFormat& given = ours->GetVideoFormat();
    mode->Stop();
    // The format list comes from playback formats, so the direction bit is cleared for capture:
    // flags of 0x82 become 0x02. The new VideoFormat is also why capture, unlike playback, keeps
    // no reference to the caller's format.
    mode->SetFormat(VideoFormat(fConfig, given.QTFormat(), given.GetFlags() & ~kQNPlaybackDirectionBit),
                    rate);
    if (!mode->Start(kQNCaptureStartFlags))
    {
        // Read before StopCapture, which may let the engine go and leave fIsoc empty.
        const VideoIsoc::StartError error = fIsoc->GetStartError();
        StopCapture();
        return error == 1 ? kErrStartRefused : error == 3 ? kErrCaptureStartRefused : kErrFailed;
    }
    mode->SetFlags(kQNCaptureModeFlags);
    fDelay = QNDelayNanoseconds(fConfig->ReadVideoCaptureDelay(), rate, mode);
    return 0;
}

HRESULT Device::StopCapture()
{
    if (VideoMode* mode = ActiveCaptureMode())
    {
        mode->Stop();
        fIsoc = VideoIsocPtr();
    }
    return 0;
}

HRESULT Device::CaptureFrame(void* buffer, UInt32 bytes, UInt64* hostTime)
{
    try
    {
        return DoCaptureFrame(buffer, bytes, hostTime);
    }
    catch (...)
    {
        return kErrFailed;
    }
}

HRESULT Device::DoCaptureFrame(void* buffer, UInt32 bytes, UInt64* hostTime)
{
    if (hostTime)
        *hostTime = 0;
    if (!DemandConfig())
        return kErrCannotOpen;
    VideoMode* mode = ActiveCaptureMode();
    if (!mode)
        return kErrNotRunning;
    std::unique_ptr<VideoMode::AutoFrame> frame = mode->GetFrame();
    if (!frame || !frame->frame)
        return kErrNoCapturedFrame;
    if (!buffer || bytes != frame->frame->BytesPerFrame())
        return kErrByteCount; // handed back
    // Copied before Submit, which hands the frame back to the mode.
    frame->frame->WriteToBuffer(buffer, bytes, 0, false, 0);
    if (!hostTime)
    {
        frame->Submit(nullptr);
        return 0;
    }
    unsigned long long stamp = 0;
    if (!frame->Submit(&stamp))
        return kErrFrameRefused;
    // Capture subtracts the delay where playback adds it, because the picture arrived at the input
    // before it was stamped. The sum is signed so that a delay longer than the host time shows as
    // negative and becomes 0 and not a huge unsigned value.
    const long long at =
        static_cast<long long>(fIsoc->TimestampToHostTime(stamp)) - ConvertNanosToHostTime(fDelay);
    *hostTime = at > 0 ? static_cast<UInt64>(at) : 0;
    return 0;
}
} // namespace QNVideoPlugIn
