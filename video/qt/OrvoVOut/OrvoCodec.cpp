/*
 * Plays the host's pictures on the interface's output as a decompressor component layered on
 * QuickTime's base codec. The playing output publishes its device mask and format, and an instance
 * copies them when it opens. Preflight then settles buffer size, rate and timecode settings,
 * BeginBand notes each picture's size and time in a record, and DrawBand later copies or
 * compresses the picture into a playback frame and sends its timecode. Dispatch maps component
 * selectors to these methods and passes the rest to the base. The rate and offset from Preflight
 * must be set before timecode is sent.
 */
#include "OrvoVOut/OrvoCodec.h"
#include "OrvoVOut/ComponentCall.h"

#include "CodecLib/ChannelCompressor.h"
#include "OrvoVOut/OrvoVDig.h"
#include "OrvoVOut/TimeCode.h"
#include "QuickTime/VideoOutput.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
using vdig::Code;
using vdig::Guarded;
using vdig::IsFullRaster;

constexpr ComponentResult kNotCurrentMode = videoOutputInUseErr; // -2090
constexpr int32_t kCapabilitiesAtLeast = 32;
constexpr int32_t kPreflightFlags = 0x832000; // async, async "when", cursor shielding, special scaling
constexpr TCOffsetRate kOffsetRateCode = 3;

// The selection of the playing output: written by the output on the host's thread, read by
// decompressors, which may open on other threads.
std::mutex gLock;
// Both values change together under gLock. A null format means that no output is selected, and
// Open then refuses.
uint64_t gSelectedSWIDMask = 0;
std::unique_ptr<VideoFormat> gSelectedDisplayModeFormat;

OrvoCodec* Codec(Handle storage)
{
    return reinterpret_cast<OrvoCodec*>(storage);
}

// The draw procedure the base's worker calls.
ComponentResult DrawBandProc(void* storage, ImageSubCodecDecompressRecord* drp)
{
    // The storage here is the codec itself, handed over by Dispatch with the work function, and
    // not a component storage handle.
    return Guarded([&] { return static_cast<OrvoCodec*>(storage)->DrawBand(drp); });
}

// The playback mode when it exists.
VideoMode* PlaybackOf(const VideoIsocPtr& isoc)
{
    return isoc ? isoc->GetPlaybackMode() : nullptr;
}
} // namespace

// ---- the selection

void OrvoCodec::SetSelectedDeviceAndFormat(uint64_t softwareIDMask, const VideoFormat& format)
{
    // The copy is made before the lock is taken, so a failed allocation leaves the selection as it
    // was. The old format is declared ahead of the lock and is therefore destroyed after it is
    // released, which keeps both allocation and freeing out of the locked part.
    auto copy = std::make_unique<VideoFormat>(format);
    std::unique_ptr<VideoFormat> old;
    std::lock_guard<std::mutex> hold(gLock);
    gSelectedSWIDMask = softwareIDMask;
    old = std::move(gSelectedDisplayModeFormat);
    gSelectedDisplayModeFormat = std::move(copy);
}

void OrvoCodec::ClearSelectedDeviceAndFormat() noexcept
{
    // Declared before the lock for the same reason: the format is freed once gLock is released.
    std::unique_ptr<VideoFormat> old;
    std::lock_guard<std::mutex> hold(gLock);
    gSelectedSWIDMask = 0;
    old = std::move(gSelectedDisplayModeFormat);
}

uint64_t OrvoCodec::GetSelectedMask()
{
    std::lock_guard<std::mutex> hold(gLock);
    return gSelectedSWIDMask;
}

std::unique_ptr<VideoFormat> OrvoCodec::CopySelectedFormat()
{
    std::lock_guard<std::mutex> hold(gLock);
    // Copied while the lock is held, because the output may replace the original as soon as it is
    // released. The caller owns the copy.
    return gSelectedDisplayModeFormat ? std::make_unique<VideoFormat>(*gSelectedDisplayModeFormat) : nullptr;
}

// ---- sizes

uint32_t OrvoCodec::SourceRowBytes(OSType type, uint32_t width)
{
    // 'v210' rows are made of 128-byte groups of 48 pixels, rounded up. A width of 1280 takes 27
    // groups or 3456 bytes, and 1920 takes 40 groups or 5120 bytes. Other types count as two bytes
    // a pixel.
    return type == Code("v210") ? (width + 47) / 48 * 128 : width * 2;
}

bool OrvoCodec::IsHalfWidth(OSType type, uint32_t formatWidth, uint32_t imageWidth)
{
    // True for '2vuy' pictures in the narrower rasters: 960 for a format 1280 wide, and 1280 or
    // 1440 for one 1920 wide. These have fewer pixels a row than the format but the same number of
    // lines.
    return type == Code("2vuy") && ((formatWidth == 1280 && imageWidth == 960) ||
                                    (formatWidth == 1920 && (imageWidth == 1280 || imageWidth == 1440)));
}

// ---- the codec

OrvoCodec::OrvoCodec() : PreferredDevice::Client(kPriority, GetSelectedMask()) {}

// The base component is not closed here. Dispatch does that before it deletes the codec, both on
// close and after a failed open.
OrvoCodec::~OrvoCodec()
{
    if (fPixelTypes)
        DisposeHandle(fPixelTypes);
}

ComponentResult OrvoCodec::Open(ComponentInstance instance)
{
    std::unique_ptr<VideoFormat> format = CopySelectedFormat();
    if (!format)
        return codecUnimpErr; // usable only while the output plays
    // A failure from here on may leave fBase open, and Dispatch cleans up after it. fFormat is set
    // only once the base is ready. The other methods use it without a null check, so they depend
    // on Open having succeeded.
    fInstance = fTarget = instance;
    ComponentResult r = OpenADefaultComponent(decompressorComponentType, kBaseCodecType, &fBase);
    // Makes the base send its own calls to this instance, so that the overrides here are reached.
    if (r == noErr)
        r = ComponentSetTarget(fBase, instance);
    if (r != noErr)
        return r;
    fFormat = std::move(format);
    // Room for one pixel type and the zero that ends the list. Preflight hands this handle out,
    // but the codec keeps owning it.
    fPixelTypes = NewHandle(2 * sizeof(OSType));
    if (!fPixelTypes)
        return memFullErr;
    reinterpret_cast<OSType*>(*fPixelTypes)[0] = kPixelType;
    reinterpret_cast<OSType*>(*fPixelTypes)[1] = 0;
    return noErr;
}

ComponentResult OrvoCodec::Target(ComponentInstance target)
{
    const ComponentResult r = ComponentSetTarget(fBase, target);
    // The new target is remembered only if the base accepted it, so the two stay in step.
    if (r == noErr)
        fTarget = target;
    return r;
}

ComponentResult OrvoCodec::GetCodecInfo(CodecInfo* info)
{
    if (!info)
        return paramErr;
    // The codec's description, as its 'cdci' resource would hold it.
    CodecInfo i{};
    const char name[] = "Orvo Video Output";
    // typeName is a Pascal string: a length byte of 17, then the characters without the
    // terminator.
    i.typeName[0] = sizeof name - 1;
    std::memcpy(i.typeName + 1, name, sizeof name - 1);
    i.version = 2;
    i.revisionLevel = 1;
    i.vendor = int32_t(Code("Orvo"));
    i.decompressFlags = codecCanAsync | codecCanShieldCursor;
    i.formatFlags = 24;
    i.decompressionAccuracy = 100;
    i.decompressionSpeed = 100;
    *info = i;
    return noErr;
}

ComponentResult OrvoCodec::IsImageDescriptionEquivalent(ImageDescriptionHandle desc, Boolean* equivalent)
{
    // An early noErr return below means "not equivalent", since the answer is set to false before
    // the comparisons start.
    if (!desc || !*desc)
        return paramErr;
    if (!equivalent)
        return noErr;
    *equivalent = false;
    const ImageDescription& d = **desc;
    const uint32_t W = uint32_t(fFormat->Width()), H = uint32_t(fFormat->Height());
    const uint64_t B = fFormat->BytesPerFrame();
    // The description's fields are signed 16-bit. Going through uint16_t keeps a large value from
    // being sign-extended.
    const uint32_t w = uint32_t(uint16_t(d.width)), h = uint32_t(uint16_t(d.height));
    const int64_t n = d.dataSize;
    // A narrow picture is accepted only with its exact size, for example 960 * 2 * 720 = 1382400
    // bytes. One that gives no size fails here and is then turned down for its width.
    const bool half = IsHalfWidth(d.cType, W, w) && n == int64_t(w) * 2 * H;
    if (!half && w != W)
        return noErr;
    if (h != H)
        return noErr;
    // A size of 0 means that the description doesn't say and passes. A larger size than the format
    // needs passes as well.
    if (!half && n != 0 && n < int64_t(B))
        return noErr;
    const OSType formatType = OSType(fFormat->QTFormat());
    // Full-raster output takes uncompressed pictures because DrawBand compresses them itself. For
    // other formats the data is copied as it is, so the type has to be the very same.
    if (IsFullRaster(formatType))
        *equivalent = d.cType == Code("2vuy") || d.cType == Code("v210");
    else
        *equivalent = d.cType == formatType;
    return noErr;
}

ComponentResult OrvoCodec::Preflight(CodecDecompressParams* params)
{
    if (!params)
        return paramErr;
    // Set before the checks that can fail, so the caller has the list whatever is returned.
    params->wantedDestinationPixelTypes = reinterpret_cast<OSType**>(fPixelTypes);
    VideoIsocPtr isoc = GetOtherClientIsoc();
    if (!isoc || !isoc->IsOnline())
        return noHardwareErr;
    VideoMode* playback = PlaybackOf(isoc);
    if (!playback)
        return codecConditionErr;
    const VideoFormat format = playback->GetFormat();
    if (!format.Equals(*fFormat))
        return noErr; // another format: nothing changes
    const uint32_t W = uint32_t(format.Width());
    if (CodecCapabilities* caps = params->capabilities)
    {
        // The flags are added to those already there, so what the base has set is kept.
        caps->flags |= kPreflightFlags;
        caps->wantedPixelSize = 0;
        caps->extendWidth = 0;
        caps->extendHeight = 0;
        caps->time = 0;
    }
    params->requestedBufferWidth = int32_t(W);
    params->requestedBufferHeight = int32_t(format.Height());
    const ImageDescription* d =
        params->imageDescription && *params->imageDescription ? *params->imageDescription : nullptr;
    const uint32_t w = d ? uint32_t(uint16_t(d->width)) : 0;
    // A narrow picture gets a buffer of its own width, 1440 instead of 1920 for example, and the
    // codec offers to scale. Without a description w is 0 and the format's width stands.
    if ((W == 1280 && w == 960) || (W == 1920 && (w == 1280 || w == 1440)))
    {
        if (params->capabilities)
            params->capabilities->flags |= codecCanScale;
        params->requestedBufferWidth = int32_t(w);
    }
    // fRate, fDropFrame and the offset are read here and reused for each frame, so a changed
    // setting takes effect at the next Preflight.
    fRate = playback->GetFrameRate();
    TCOffset offset{kOffsetRateCode, 0, 0, 0, 0};
    isoc->GetTCOffset(offset);
    VideoConfigPtr config = isoc->GetConfig();
    // Drop-frame counting applies only to 29.97 and 59.94, whatever the configuration says at
    // other rates.
    fDropFrame = (vdig::Near(fRate, 29.97) || vdig::Near(fRate, 59.94)) && config &&
                 config->GetPlaybackDropFrameEnable();
    // Needs fRate and fDropFrame from the lines above, since the same offset can be a different
    // number of frames under drop-frame counting.
    fTCOffsetFrames = TCOffsetToFrames(offset, fRate, fDropFrame);
    return noErr;
}

ComponentResult OrvoCodec::Initialize(ImageSubCodecDecompressCapabilities* capabilities)
{
    if (!capabilities)
        return paramErr;
    // The base sets aside this much for each frame. BeginBand fills it and DrawBand reads it,
    // possibly later and on another thread, so what drawing needs to know about a frame must
    // travel in it.
    capabilities->decompressRecordSize = sizeof(Record);
    capabilities->canAsync = true;
    // The field exists only in records of at least this size. Writing it into a smaller one would
    // go past its end.
    if (capabilities->recordSize >= kCapabilitiesAtLeast)
        capabilities->subCodecSupportsOutOfOrderDisplayTimes = 1;
    return noErr;
}

ComponentResult OrvoCodec::BeginBand(CodecDecompressParams* params, ImageSubCodecDecompressRecord* drp)
{
    VideoIsocPtr isoc = GetOtherClientIsoc();
    if (!isoc)
        return noHardwareErr;
    if (!PlaybackOf(isoc) || !params)
        return codecConditionErr;
    Boolean equivalent = false;
    // Only a definite "no" is refused. With a null description the check itself fails, the record
    // stays empty and DrawBand finds no data to draw.
    if (IsImageDescriptionEquivalent(params->imageDescription, &equivalent) == noErr && !equivalent)
        return codecConditionErr;
    auto* record = drp ? static_cast<Record*>(drp->userDecompressRecord) : nullptr;
    if (!record)
        return noErr;
    *record = Record{};
    if (params->imageDescription && *params->imageDescription)
    {
        const ImageDescription& d = **params->imageDescription;
        // The bytes the frame really has: the description's size only as far as the buffer holds
        // it (a description without a size takes the buffer's).
        const int32_t buffer = params->data && params->bufferSize > 0 ? params->bufferSize : 0;
        // For a buffer of 800000 bytes, a description of 1000000 or of 0 gives 800000, and one of
        // 600000 gives 600000. DrawBand relies on this never being more than the buffer holds.
        record->dataSize = d.dataSize > 0 && d.dataSize < buffer ? d.dataSize : buffer;
        record->width = d.width; // sign-extended
        record->codecType = d.cType;
    }
    // The frame's own time comes first and the second one is a fallback. With neither, timeKnown
    // stays 0 and SendTimeCode looks elsewhere.
    if (params->frameTime)
    {
        record->timeValue = WideToInt64(params->frameTime->value);
        record->timeScale = params->frameTime->scale;
        record->timeKnown = 1;
    }
    else if (params->secondFrameTime)
    {
        record->timeValue = WideToInt64(params->secondFrameTime->value);
        record->timeScale = params->secondFrameTime->scale;
        record->timeKnown = 1;
    }
    return noErr;
}

ComponentResult OrvoCodec::DrawBand(ImageSubCodecDecompressRecord* drp)
{
    VideoIsocPtr isoc = GetOtherClientIsoc();
    if (!isoc)
        return noHardwareErr;
    VideoMode* playback = PlaybackOf(isoc);
    // The playback mode can exist while another mode, such as capture, is the active one. Drawing
    // is refused until it is active.
    if (!playback || playback != isoc->GetActiveMode())
        return kNotCurrentMode;
    // The output may have changed format since this codec was opened. Its pictures no longer fit
    // then, so nothing is drawn.
    if (!playback->GetFormat().Equals(*fFormat))
        return codecNothingToBlitErr;
    const auto* record = drp ? static_cast<const Record*>(drp->userDecompressRecord) : nullptr;
    const uint8_t* data = drp ? reinterpret_cast<const uint8_t*>(drp->codecData) : nullptr;

    // What the copy or the compressor will read, checked before a frame is taken.
    const uint32_t W = uint32_t(fFormat->Width()), H = uint32_t(fFormat->Height());
    const bool fullRaster = IsFullRaster(OSType(fFormat->QTFormat()));
    // Without data the checks below are skipped, but a frame is still taken further down.
    const bool hasData = record && data && record->dataSize > 0;
    uint64_t needed = 0;
    uint32_t copyWidth = W;
    if (hasData)
    {
        // A zero or negative width becomes 0, which matches no format and is refused below.
        const uint32_t w = record->width > 0 ? uint32_t(record->width) : 0;
        if (fullRaster)
        {
            // The compressor reads whole rows of the format's width.
            if (w != W)
                return codecConditionErr;
            // A 'v210' picture of 1920 x 1080 needs 5120 * 1080 = 5529600 bytes.
            needed = uint64_t(SourceRowBytes(record->codecType, W)) * H;
        }
        else if (w == W)
            needed = fFormat->BytesPerFrame();
        else if (IsHalfWidth(record->codecType, W, w))
        {
            needed = uint64_t(w) * 2 * H;
            copyWidth = w;
        }
        else
            return codecConditionErr;
        // dataSize is already limited to the buffer, so this comparison keeps the copy or the
        // compressor from reading beyond it.
        if (uint64_t(record->dataSize) < needed)
            return codecConditionErr;
    }

    // The frame must be held until the end of the method, because picture points into it and both
    // the pixels and the timecode are written through that pointer.
    std::unique_ptr<VideoMode::AutoFrame> frame = playback->GetFrame();
    if (!frame || !frame->frame)
        return codecNothingToBlitErr;
    VideoFrame* picture = frame->frame;
    if (!hasData)
        return codecNothingToBlitErr; // the frame plays without new data
    if (fullRaster)
    {
        // Any type other than 'v210' is read as '2vuy', the same split that SourceRowBytes makes
        // for the row length.
        const bool v210 = record->codecType == Code("v210");
        ChannelCompressor compressor(v210 ? kv210 : k2vuy,
                                     H == 720 ? kDVCPro720FullRaster : kDVCPro1080FullRaster);
        if (!compressor.Compress(kCompressFast, data, int(SourceRowBytes(record->codecType, W)),
                                 picture->fPictureData, int(picture->BytesPerFrame())))
            return codecErr;
    }
    else
        picture->ReadFromBuffer(const_cast<uint8_t*>(data), static_cast<unsigned long>(needed),
                                int(copyWidth));

    // Sent after the picture is in place, while the frame is still held. The result is not looked
    // at, so timecode doesn't decide whether the draw succeeds.
    VideoConfigPtr config = isoc->GetConfig();
    if (config && config->CanSendTimecodeOnPlayback())
        SendTimeCode(config, *record, picture);
    return noErr;
}

ComponentResult OrvoCodec::SendTimeCode(VideoConfigPtr config, const Record& record, VideoFrame* frame)
{
    const bool film = vdig::Near(fRate, vdig::kFilmRate);
    TimeCodeDef def{};
    def.flags = tc24HourMax | (fDropFrame ? tcDropFrame : 0);
    // Film has a scale of its own because 23.976 * 100 would round to 2398. With 23976 and 1000
    // the rate is exact. Other rates use hundredths: 29.97 becomes 2997 with a duration of 100.
    def.fTimeScale = film ? 23976 : TimeScale(std::lround(fRate * 100));
    def.frameDuration = film ? 1000 : 100;
    def.numFrames = uint8_t(std::ceil(fRate));

    TimeRecord time{};
    // The time comes from the record if the host gave one, otherwise from the time base's current
    // time. With neither it is zero, and the scale is set so that it isn't zero too.
    if (record.timeKnown)
    {
        time.value = Int64ToWide(record.timeValue);
        time.scale = record.timeScale;
    }
    else if (fTimeBase)
        GetTimeBaseTime(fTimeBase, def.fTimeScale, &time);
    else
        time.scale = 1001;

    TimeCodeTime tc{};
    const bool odd = TimeToTimeCode(time, def, fTCOffsetFrames, tc);
    // Call this once for each frame sent: it replaces fPreviousTime, so a second call for the same
    // frame would report no movement.
    const int delta = GetTimeCodeDelta(time, def.frameDuration);
    config->SendTimeCode(frame->fHostTime, tc.hours, tc.minutes, tc.seconds, tc.frames, fDropFrame, odd,
                         VideoConfig::TimecodeDelta(delta), frame);
    return noErr;
}

int OrvoCodec::GetTimeCodeDelta(const TimeRecord& time, TimeValue frameDuration)
{
    const bool film = vdig::Near(fRate, vdig::kFilmRate);
    TimeRecord t = time;
    // Brings the time to the same scale SendTimeCode uses for its definition, so that the
    // difference can be compared with frameDuration.
    ConvertTimeScale(&t, film ? 23976 : TimeScale(std::lround(fRate * 100)));
    const int64_t now = WideToInt64(t.value);
    const int64_t previous = fPreviousTime;
    // Stored before the result is chosen, so after a jump the next frame is measured from the new
    // position. A previous time of -1 stands for none yet and counts as a jump.
    fPreviousTime = now;
    if (previous == -1)
        return kJump;
    const int64_t diff = now - previous;
    // Steps are judged to the nearest frame, with h as half a frame. For a duration of 100, a
    // difference of 50 to 150 is one forward, -150 to -50 one back, anything between -50 and 50
    // the same frame, and beyond 150 either way a jump.
    const int64_t h = frameDuration >> 1;
    if (diff < -3 * h || diff > 3 * h)
        return kJump;
    if (diff <= -h)
        return kOneBack;
    if (diff >= h)
        return kOneForward;
    return kSameFrame;
}

ComponentResult OrvoCodec::Busy()
{
    VideoIsocPtr isoc = GetOtherClientIsoc();
    VideoMode* playback = PlaybackOf(isoc);
    // Reports busy while frames wait in the queue of the active playback mode. The null test on
    // playback comes first and also covers a missing isoc.
    return playback && playback == isoc->GetActiveMode() && playback->FramesQueued() > 0 ? 1 : 0;
}

ComponentResult OrvoCodec::SetTimeBase(TimeBase base)
{
    // Kept for SendTimeCode, which reads the current time from it when a frame has none. The base
    // needs it too, so the call is passed on.
    fTimeBase = base;
    return CallComponentSelector(fBase, kImageCodecSetTimeBaseSelect, base);
}

// ---- the component entry

bool OrvoCodec::HasRoutine(SInt16 selector)
{
    // Keep this list in step with the switch in Dispatch. It holds the selectors to report as
    // present without asking the base, including a few that Dispatch merely passes on.
    switch (selector)
    {
    case kImageCodecGetMPWorkFunctionSelect:
    case kComponentTargetSelect:
    case kComponentRegisterSelect:
    case kComponentVersionSelect:
    case kComponentCanDoSelect:
    case kComponentCloseSelect:
    case kComponentOpenSelect:
    case kImageCodecGetCodecInfoSelect:
    case kImageCodecPreDecompressSelect:
    case kImageCodecBandDecompressSelect:
    case kImageCodecBusySelect:
    case kImageCodecFlushSelect:
    case kImageCodecIsImageDescriptionEquivalentSelect:
    case kImageCodecSetTimeBaseSelect:
    case kImageCodecPreflightSelect:
    case kImageCodecInitializeSelect:
    case kImageCodecBeginBandSelect:
    case kImageCodecDrawBandSelect:
    case kImageCodecEndBandSelect:
    case kImageCodecQueueStartingSelect:
    case kImageCodecQueueStoppingSelect:
        return true;
    default:
        return false;
    }
}

ComponentResult OrvoCodec::Dispatch(ComponentParameters* params, Handle storage)
{
    if (!params)
        return paramErr;
    return Guarded(
        [&]() -> ComponentResult
        {
            const SInt16 what = params->what;
            // Opening comes before storage is used, since the codec is only created here.
            if (what == kComponentOpenSelect)
            {
                ComponentInstance instance = ComponentParam<ComponentInstance>(params, 0);
                auto* codec = new (std::nothrow) OrvoCodec;
                if (!codec)
                    return memFullErr;
                // Stored before Open runs, because Open makes this instance the base's target and
                // calls coming back from the base need to find the codec.
                SetComponentInstanceStorage(instance, reinterpret_cast<Handle>(codec));
                // Open has a Guarded of its own, so the clean-up below acts on its result before
                // control leaves the outer one.
                const ComponentResult r = Guarded([&] { return codec->Open(instance); });
                if (r != noErr)
                {
                    if (codec->fBase)
                        CloseComponent(codec->fBase);
                    delete codec;
                    // Cleared so that a later close finds no codec and doesn't delete it a second
                    // time.
                    SetComponentInstanceStorage(instance, nullptr);
                }
                return r;
            }
            OrvoCodec* codec = Codec(storage);
            if (what == kComponentCloseSelect)
            {
                // A close without a codec is accepted, which is the case after a failed open.
                if (codec)
                {
                    // The base goes first, because it was given this codec as the storage for
                    // DrawBandProc.
                    if (codec->fBase)
                        CloseComponent(codec->fBase);
                    delete codec;
                }
                return noErr;
            }
            if (!codec)
                return badComponentInstance;
            switch (what)
            {
            case kImageCodecGetMPWorkFunctionSelect:
                return ImageCodecGetBaseMPWorkFunction(
                    codec->fBase, ComponentParam<ComponentMPWorkFunctionUPP*>(params, 0),
                    ComponentParam<void**>(params, 1), &DrawBandProc, codec);
            case kComponentTargetSelect:
                return codec->Target(ComponentParam<ComponentInstance>(params, 0));
            case kComponentRegisterSelect:
                return noErr;
            case kComponentVersionSelect:
                return kVersion;
            case kComponentCanDoSelect:
            {
                const SInt16 selector = ComponentParam<SInt16>(params, 0);
                // For selectors not handled here the base's answer counts, matching the default
                // case below, which passes such calls to it.
                return HasRoutine(selector) ? 1 : CallComponentCanDo(codec->fBase, selector);
            }
            case kImageCodecGetCodecInfoSelect:
                return codec->GetCodecInfo(ComponentParam<CodecInfo*>(params, 0));
            case kImageCodecPreDecompressSelect:
            case kImageCodecBandDecompressSelect:
            case kImageCodecFlushSelect:
                return DelegateComponentCall(params, codec->fBase);
            case kImageCodecBusySelect:
                return codec->Busy();
            case kImageCodecIsImageDescriptionEquivalentSelect:
                return codec->IsImageDescriptionEquivalent(ComponentParam<ImageDescriptionHandle>(params, 0),
                                                           ComponentParam<Boolean*>(params, 1));
            case kImageCodecSetTimeBaseSelect:
                return codec->SetTimeBase(ComponentParam<TimeBase>(params, 0));
            case kImageCodecGetDecompressLatencySelect:
            case kComponentUnregisterSelect:
            case 519:
            case 520:
            case 521:
                // Refused here explicitly. Otherwise the default case would pass these to the
                // base, which might answer for them.
                return badComponentSelector;
            case kImageCodecPreflightSelect:
                return codec->Preflight(ComponentParam<CodecDecompressParams*>(params, 0));
            case kImageCodecInitializeSelect:
                return codec->Initialize(ComponentParam<ImageSubCodecDecompressCapabilities*>(params, 1));
            case kImageCodecBeginBandSelect:
                return codec->BeginBand(ComponentParam<CodecDecompressParams*>(params, 0),
                                        ComponentParam<ImageSubCodecDecompressRecord*>(params, 1));
            case kImageCodecDrawBandSelect:
                return codec->DrawBand(ComponentParam<ImageSubCodecDecompressRecord*>(params, 0));
            case kImageCodecEndBandSelect:
            case kImageCodecQueueStartingSelect:
            case kImageCodecQueueStoppingSelect:
                return noErr;
            default:
                return DelegateComponentCall(params, codec->fBase);
            }
        });
}

extern "C" ComponentResult OrvoCodecDispatch(ComponentParameters* params, Handle storage)
{
    return OrvoCodec::Dispatch(params, storage);
}

extern "C" Component OrvoCodecRegister(void)
{
    const char* const types[] = {"2vuy", "v210", "dvc ", "dvcp", "dvpp", "dv5n", "dv5p",
                                 "dvhp", "dvhq", "dvh6", "dvh5", "dvh3", "dvh2"};
    Component first = nullptr;
    for (const char* t : types)
    {
        // Packs the four characters with the first in the top byte, so "2vuy" becomes 0x32767579.
        // The uint8_t casts keep a negative char from spreading its sign into the other bytes.
        const OSType type = OSType(uint8_t(t[0])) << 24 | OSType(uint8_t(t[1])) << 16 |
                            OSType(uint8_t(t[2])) << 8 | uint8_t(t[3]);
        ComponentDescription d{decompressorComponentType, type, Code("Orvo"), 0, 0};
        // A type that is already registered is reused, so calling this again adds no duplicates.
        Component c = FindNextComponent(nullptr, &d);
        if (!c)
            c = RegisterComponent(&d, OrvoCodecDispatch, 0, nullptr, nullptr, nullptr);
        // Stops at the first type that can't be registered. Those registered before it stay
        // registered, although null is returned.
        if (!c)
            return nullptr;
        if (!first)
            first = c;
    }
    return first;
}
