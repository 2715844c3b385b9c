/*
 * Serves the host's digitizer calls for two models of FireWire interface from one class, with
 * static input tables that the software id chooses between. SetCompressionImpl turns the current
 * input's row into the interface's format and, for full raster, builds the transcoder. Captured
 * frames then go through TranscodedCompressDone, which takes a decoded picture and has UpdateTimes
 * turn its bus stamp into host time. UpdateTimes also leaves fLastTimeCode and fTimeCodeTime
 * behind, and GetTimeCodeImpl reads them later, so its answer is about the last frame accepted.
 * The two entry points at the end serve and register the component.
 */
#include "OrvoVOut/FireWireVDig.h"

#include "OrvoVOut/TimeCode.h"
#include "OrvoVOut/Transcoder.h"
#include "Resources/ResourceAccess.h"
#include "firewire/FireWireVideoConfig.h"
#include "firewire/OrvoFWIsoc.h"
#include "lib/VideoPlugInBundles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// Names of this file's own (the library's sources are compiled together).
namespace
{
using vdig::Code;
using vdig::kFilmRate;
using vdig::Near;

// The video library's raster flags of the interfaces' formats.
constexpr uint32_t kZelFlag576 = 0x02;
constexpr uint32_t kZelFlag486 = 0x04;
constexpr uint32_t kZelFlag720 = 0x08;
constexpr uint32_t kZelFlag1080 = 0x10;
// The 480-line flag carries the 486 bit as well (0x24), so a test for 0x04 alone matches both
// rasters.
constexpr uint32_t kZelFlag480 = 0x20 | kZelFlag486;

constexpr OSType kZel2vuy = Code("2vuy");
constexpr OSType kZelv210 = Code("v210");

constexpr unsigned long kZel3SoftwareID = 20;
// Full-raster bandwidths of the interface that have a format of their own.
constexpr unsigned long kBandwidthSafe = 250;
constexpr unsigned long kBandwidthFast = 400;
// Timecode sources of the configuration.
constexpr unsigned long kTimecodeSony9Pin = 0;
constexpr unsigned long kTimecodeSDIEmbedded = 2;

// Cycle-time fields: cycles in bits 12-24 (8000 a second), offset in bits 0-11 (24.576 MHz).
constexpr uint32_t kCycleFieldMask = 0x1FFF000;
constexpr double kCyclesPerSecond = 8000;
constexpr double kOffsetTicksPerSecond = 24576000;
// The interface's timecode stamp runs late by this much per unit of its low byte.
constexpr double kTimeCodeStampSkew = 0.000286;

// A capture mode's next frame, for the transcoder.
FullRasterTranscoder::FrameSource FramesOf(VideoMode* mode)
{
    // The function holds the bare mode pointer, so it must not be used after the mode is gone. A
    // null mode gives no frame.
    return [mode]() -> std::unique_ptr<VideoMode::AutoFrame> { return mode ? mode->GetFrame() : nullptr; };
}
} // namespace

// The position of a row is the input number the host uses. gZel3Inputs copies rows from here by
// index, so inserting or moving a row means renumbering that list too, and it must stay below this
// one to copy rows already set up.
const FireWireVDig::Input gZel4Inputs[FireWireVDig::kZel4InputCount] = {
    {kZelFlag480, 720, 480, 0, 0, kZel2vuy, "Uncompressed 8-bit (720 x 480)"},
    {kZelFlag486, 720, 486, 0, 0, kZel2vuy, "Uncompressed 8-bit (720 x 486)"},
    {kZelFlag576, 720, 576, 1, 0, kZel2vuy, "Uncompressed 8-bit (720 x 576)"},
    {kZelFlag480, 720, 480, 0, 0, kZelv210, "Uncompressed 10-bit (720 x 480)"},
    {kZelFlag486, 720, 486, 0, 0, kZelv210, "Uncompressed 10-bit (720 x 486)"},
    {kZelFlag576, 720, 576, 1, 0, kZelv210, "Uncompressed 10-bit (720 x 576)"},
    {kZelFlag486, 720, 480, 0, 0, Code("dvc "), "DV/DVCPro (720 x 480)"},
    {kZelFlag576, 720, 576, 1, 0, Code("dvpp"), "DV/DVCPro (720 x 576)"},
    {kZelFlag486, 720, 480, 0, 0, Code("dv5n"), "DVCPro50 (720 x 480)"},
    {kZelFlag576, 720, 576, 1, 0, Code("dv5p"), "DVCPro50 (720 x 576)"},
    {kZelFlag720, 960, 720, 0, 0, Code("dvhp"), "DVCProHD 720p60 (960 x 720)"},
    {kZelFlag1080, 1280, 1080, 0, 0, Code("dvh6"), "DVCProHD 1080i60 (1280 x 1080)"},
    {kZelFlag1080, 1440, 1080, 1, 0, Code("dvh5"), "DVCProHD 1080i50 (1440 x 1080)"},
    {kZelFlag720, 1280, 720, 0, 1, kZelv210, "Full Raster (1280 x 720)"},
    {kZelFlag1080, 1920, 1080, 0, 1, kZelv210, "Full Raster (1920 x 1080)"},
};

// The Zel4's rows without the 486-line and full-raster ones.
const FireWireVDig::Input gZel3Inputs[FireWireVDig::kZel3InputCount] = {
    gZel4Inputs[0], gZel4Inputs[2], gZel4Inputs[3],  gZel4Inputs[5],  gZel4Inputs[6],  gZel4Inputs[7],
    gZel4Inputs[8], gZel4Inputs[9], gZel4Inputs[10], gZel4Inputs[11], gZel4Inputs[12],
};

FireWireVDig::FireWireVDig() : OrvoVDig(kSoftwareIDMask)
{
    // The row count depends on the model, so it is taken only when the base has a configuration.
    // Without one fInputCount keeps the value the base gave it.
    if (fConfig)
        fInputCount = int16_t(InputCount());
}

const FireWireVDig::Input* FireWireVDig::Inputs() const
{
    // Without a configuration the Zel4 table is the answer, so the result is never null.
    return fConfig && fConfig->GetSoftwareID() == kZel3SoftwareID ? gZel3Inputs : gZel4Inputs;
}

int FireWireVDig::InputCount() const
{
    return Inputs() == gZel3Inputs ? kZel3InputCount : kZel4InputCount;
}

const FireWireVDig::Input* FireWireVDig::CurrentInput() const
{
    // Checks the range on each call, so callers need only test for null. The row lies in a static
    // table and is not owned by the caller.
    if (!fConfig || fInput < 0 || fInput >= InputCount())
        return nullptr;
    return &Inputs()[fInput];
}

const FullRasterTranscoder* FireWireVDig::GetTranscoder() const
{
    // The base holds the transcoder by a more general type. The cast relies on SetCompressionImpl
    // putting a FullRasterTranscoder there.
    return static_cast<const FullRasterTranscoder*>(fTranscoder.get());
}

OSType FireWireVDig::FullRasterFourCC(unsigned long bandwidth)
{
    switch (bandwidth)
    {
    case kBandwidthSafe:
        return Code("FRM0");
    case kBandwidthFast:
        return Code("FR10");
    default:
        return Code("FRL0");
    }
}

double FireWireVDig::CycleSeconds(uint32_t difference)
{
    // A cycle is 3072 offset ticks. For a difference of 0x10B480 the offset is 0x480, 1152 ticks
    // or 0.000047 s, and the cycles are 0x10B, 267 or 0.033375 s: about 0.03342 s together. The
    // bits above the cycle field are dropped.
    return double(difference & 0xFFF) / kOffsetTicksPerSecond +
           double((difference >> 12) & 0x1FFF) / kCyclesPerSecond;
}

// ---- inputs

void FireWireVDig::GetInputFormatImpl(int16_t, int16_t* format)
{
    // The interface's input source to the host's input format (composite 0, S-Video 1, RGB
    // component 2, YUV component 4, SDI 7).
    switch (fConfig->GetInputSource())
    {
    case 1: // SD S-Video
        *format = 1;
        break;
    case 2: // SD component YPbPr
    case 5: // HD component YPbPr
        *format = 4;
        break;
    case 3: // SD component RGB
    case 6: // HD component RGB
        *format = 2;
        break;
    case 4: // SD SDI
    case 7: // HD SDI
        *format = 7;
        break;
    default:
        *format = 0;
        break;
    }
}

ComponentResult FireWireVDig::GetInputNameImpl(int32_t input, unsigned char* name)
{
    // The number must lie within both the count taken at construction and the table in use now,
    // since the name is read straight from that table.
    if (input < 0 || input >= fInputCount || input >= InputCount() || !name)
        return qtParamErr;
    vdig::SetPascal(name, Inputs()[input].name, 255);
    return noErr;
}

// ---- compression

ComponentResult FireWireVDig::SetCompressionImpl(OSType codecType, const Rect*)
{
    // When there is a current input its row decides the format and codecType is ignored. Two codes
    // are kept apart: the one the host sees and the one the interface is set to. For input 13 at
    // bandwidth 400 they are 'v210' and 'FR10'. They differ only for full-raster rows.
    const Input* row = CurrentInput();
    OSType captureFourCC = codecType;
    OSType hardwareFourCC = codecType;
    uint32_t flags = 0;
    if (row)
    {
        captureFourCC = hardwareFourCC = row->fourCC;
        flags = row->flags;
        if (row->fullRaster)
        {
            FireWireVideoConfig* fw = fConfig->GetFireWireVideoConfig(false);
            hardwareFourCC = FullRasterFourCC(fw ? fw->GetFullRasterBandwidth() : 0);
        }
    }
    const VideoFormat format(fConfig, hardwareFourCC, flags);
    // Both parts have to match. A change of full-raster bandwidth alters only the hardware code,
    // while the host's code stays 'v210', so comparing the host's code alone would miss it.
    // Returning here also keeps the running transcoder.
    if (captureFourCC == fCaptureFourCC && fFormat && format.Equals(*fFormat))
        return noErr;

    fCaptureFourCC = captureFourCC;
    fFormat = std::make_unique<VideoFormat>(format);
    SetupChanged();
    const ComponentResult result = UpdateImageDesc();
    // The host's picture of the old transcoder goes with it.
    fTranscoder.reset();
    // This pointer belongs to the transcoder just destroyed. Left in place, it would be released
    // into the next one by TranscodedCompressDone.
    fTranscoderFrame = nullptr;
    // If the image description failed no transcoder is made, and TranscodedCompressDone then
    // reports no frame.
    if (result == noErr && vdig::IsFullRaster(OSType(fFormat->QTFormat())))
        fTranscoder = std::make_unique<FullRasterTranscoder>(fSourceWidth, fSourceHeight, fCaptureFourCC);
    return result;
}

ComponentResult FireWireVDig::GetCompressionTypesImpl(VDCompressionListHandle list)
{
    // Holds each FourCC of the input tables once. The full-raster rows need no entry of their own
    // because the host receives them as 'v210'.
    static const CompressionType kTypes[] = {
        {kZel2vuy, "Uncompressed 8-bit"},
        {kZelv210, "Uncompressed 10-bit"},
        {Code("dvc "), "DVCPRO"},
        {Code("dv5n"), "DVCPRO50"},
        {Code("dvpp"), "DVCPRO"},
        {Code("dv5p"), "DVCPRO50"},
        {Code("dvhp"), "DVCPRO HD 720p60"},
        {Code("dvh6"), "DVCPRO HD 1080i60"},
        {Code("dvh5"), "DVCPRO HD 1080i50"},
    };
    return FillCompressionList(list, kTypes, std::size(kTypes));
}

// ---- hardware

void FireWireVDig::SetupHardware()
{
    if (!fConfig)
        return;
    // The mode is asked for only while the video is acquired. The source size below is set either
    // way, so it is known before capture begins.
    if (VideoMode* mode = AcquiredVideo() ? CaptureMode() : nullptr)
        ApplyFormatToMode(*mode);
    if (const Input* row = CurrentInput())
    {
        fSourceWidth = row->width;
        fSourceHeight = row->height;
    }
}

// ---- time

uint64_t FireWireVDig::GetCurrentTime()
{
    // The local pointer keeps the engine alive during the call. The cast yields null both for a
    // missing engine and for one of another kind, and both give 0.
    VideoIsocPtr isoc = GetIsoc();
    auto* device = dynamic_cast<orvofw::IsocDevice*>(isoc.get());
    return device ? uint64_t(device->GetCycleTime()) : 0;
}

bool FireWireVDig::UpdateTimes(TimeRecord* time, uint64_t frameTime, uint32_t timecode, uint64_t timecodeTime)
{
    const TimeScale scale = TimeScaleForRate(fRequestedRate);
    // The bus stamp is in the low 32 bits, and the differences below are taken on those.
    const uint32_t stamp = uint32_t(frameTime);
    TimeRecord record{};
    if (fCaptureFlags & vdFlagCaptureIsForPreview)
    {
        GetTimeBaseTime(fTimeBase, scale, &record);
        fLastFrameTime = uint64_t(WideToInt64(record.value));
    }
    else
    {
        if (fTimingStarted)
        {
            // Seconds since the last accepted frame times the rate give the step in frames: 0.0667
            // s at 29.97 is about 2, so one frame was missed. On a refusal nothing has been stored
            // yet, and the next step is still measured from that accepted frame.
            const double e = CycleSeconds(orvofw::SubTimestamp(stamp, uint32_t(fPreviousFrameTime)));
            if (!StepFrameTime(e * fRequestedRate))
                return false;
        }
        else
        {
            // Differences of cycle times are below a second: one of more than half a second is a
            // frame the interface had ready before the start, which counts from the start.
            double since = CycleSeconds(orvofw::SubTimestamp(stamp, uint32_t(fCaptureStartTime)));
            if (since > 0.5)
                since = 0;
            StartFrameTimes(since, scale);
        }
        LastFrameTimeRecord(record, scale);
    }
    if (time)
        *time = record;
    fPreviousFrameTime = stamp;

    // An unchanged timecode keeps its old fTimeCodeTime. The distance to the current frame
    // therefore grows, and GetTimeCodeImpl counts it in frames.
    if (timecode == fLastTimeCode)
        return true;
    fLastTimeCode = timecode;
    if (fConfig && fConfig->GetTimecodeSource() != kTimecodeSony9Pin)
        return true;
    // The deck's timecode arrived between frames: its distance from the frame by the cycle fields
    // alone, within half a second either way.
    const uint32_t tcStamp = uint32_t(timecodeTime);
    // The offset bits are masked off because the low byte of the timecode's stamp is used
    // separately, as the count for the skew correction.
    double o = CycleSeconds(orvofw::SubTimestamp(tcStamp & kCycleFieldMask, stamp & kCycleFieldMask));
    // A difference of 0.99 s becomes -0.01 s: the timecode came 10 ms before the frame.
    if (o > 0.5)
        o -= 1;
    const double ahead = std::round((o - kTimeCodeStampSkew * double(tcStamp & 0xFF)) * scale);
    // With a scale of 2997, o of -0.01 and a low byte of 0, ahead is -30. A last frame time of
    // 1000 and a duration of 100 then give 870.
    fTimeCodeTime = uint64_t(int64_t(fLastFrameTime) - int64_t(fFrameDuration) + int64_t(ahead));
    return true;
}

ComponentResult FireWireVDig::GetTimeCodeImpl(TimeRecord* time, void* format, void* timeCodeTime)
{
    const double rate = fRequestedRate;
    const TimeScale scale = TimeScaleForRate(rate);
    // The fallback of 100 also keeps the division by d below from dividing by zero before a
    // duration is known.
    const int32_t d = int32_t(fFrameDuration ? fFrameDuration : 100);
    const bool high = CountsFramePairs(rate);

    int64_t n = 0;
    uint32_t latency = 0;
    switch (fConfig ? fConfig->GetTimecodeSource() : ~0ul)
    {
    case kTimecodeSDIEmbedded:
        // Embedded timecode is moved back by one frame, with no latency applied.
        n = -1;
        break;
    case kTimecodeSony9Pin:
    {
        VideoMode* mode = AcquiredVideo() ? CaptureMode() : nullptr;
        latency = mode ? uint32_t(mode->GetLatency()) : 0;
        // Taken in 32 bits, so a wrap of the low words cancels out. With d 100, latency 2, a last
        // frame time of 1000 and fTimeCodeTime 570, h is 230 and n becomes 2. A distance of up to
        // one duration leaves n at 0.
        const int32_t h = int32_t(uint32_t(fLastFrameTime) - uint32_t(fTimeCodeTime) - latency * uint32_t(d));
        if (h < 0 || h > d)
            n = std::abs(int64_t(h / d));
        if (high)
            n /= 2;
        break;
    }
    default:
        break;
    }
    // Where frames are counted in pairs the timecode runs at half the rate, so n was halved to
    // match: 5 frames move it by 2.
    const double tcRate = high ? rate / 2 : rate;

    if (time)
    {
        time->value = Int64ToWide(int64_t(fLastFrameTime - uint64_t(latency) * uint64_t(d)));
        time->scale = scale;
        time->base = nullptr;
        if (fTimeBase)
            ConvertTime(time, fTimeBase);
    }
    const bool dropFrame = (fLastTimeCode & 0x40) != 0;
    if (format)
    {
        auto* def = static_cast<TimeCodeDef*>(format);
        def->flags = tc24HourMax | (dropFrame ? tcDropFrame : 0);
        def->fTimeScale = scale;
        def->frameDuration = d;
        // Rounding up gives the nominal count: 30 for 29.97, 24 for 23.976.
        def->numFrames = static_cast<uint8_t>(std::ceil(tcRate));
        def->padding = 0;
    }
    if (timeCodeTime)
    {
        auto* tc = static_cast<TimeCodeTime*>(timeCodeTime);
        *tc = TimeCodeFromBCD(fLastTimeCode);
        MoveTimeCode(*tc, n, tcRate, dropFrame);
    }
    return noErr;
}

// ---- full raster

ComponentResult FireWireVDig::TranscodedCompressDone(UInt8* queuedFrameCount, Ptr* data, int32_t* dataSize,
                                                     UInt8* similarity, TimeRecord* time)
{
    // The results are cleared first, so each early return below leaves the host with defined
    // values.
    if (queuedFrameCount)
        *queuedFrameCount = 0;
    if (data)
        *data = nullptr;
    if (dataSize)
        *dataSize = 0;
    if (similarity)
        *similarity = 0;
    if (!AcquiredVideo() || !fConfig || !fCompressionOn)
        return noHardwareErr;
    fFrame.reset();

    auto* transcoder = static_cast<FullRasterTranscoder*>(fTranscoder.get());
    VideoIsocPtr isoc = GetIsoc();
    TranscoderFrame* picture = nullptr;
    if (isoc && transcoder)
    {
        // The picture given out by the previous call stays with the host until now. It has to go
        // back before the next one is asked for.
        transcoder->ReleaseFrame(fTranscoderFrame);
        fTranscoderFrame = nullptr;
        picture = transcoder->Exchange(FramesOf(isoc->GetCaptureMode()));
    }
    if (!picture)
        return noErr;
    // Remembered before the time is worked out, so that a frame refused below is still released by
    // the next call.
    fTranscoderFrame = picture;
    if (queuedFrameCount)
        *queuedFrameCount = 1;
    if (data)
        *data = static_cast<Ptr>(const_cast<void*>(picture->Picture()));
    if (dataSize)
        *dataSize = int32_t(picture->PictureBytes());
    // A refused frame keeps its count of 1 but loses its data and size.
    if (!UpdateTimes(time, picture->FrameTime(), picture->TimeCode(), picture->TimeCodeTime()))
    {
        if (data)
            *data = nullptr;
        if (dataSize)
            *dataSize = 0;
    }
    return noErr;
}

// ---- the component

extern "C" ComponentResult OrvoFireWireVDigDispatch(ComponentParameters* params, Handle storage)
{
    return OrvoVDig::Serve(params, storage,
                           [](ComponentInstance) -> OrvoVDig*
                           {
                               Zorbine::ResourceAccess::Instance()->SetBundleID(
                                   UString(kOrvoVOutBundleID, UString::kUTF8Encoding));
                               // A failed allocation returns null to Serve instead of throwing.
                               return new (std::nothrow) FireWireVDig;
                           });
}

extern "C" Component OrvoFireWireVDigRegister(void)
{
    static const char kName[] = "Orvo Zel3/Zel4";
    ComponentDescription d{videoDigitizerComponentType, FireWireVDig::kSubType, Code("KeyG"), 0, 0};
    if (Component c = FindNextComponent(nullptr, &d))
        return c;
    // The 15 bytes of kName include its terminator, which makes room for the Pascal length byte in
    // front of 14 characters.
    Handle name = NewHandle(Size(sizeof kName));
    if (!name)
        return nullptr;
    vdig::SetPascal(reinterpret_cast<unsigned char*>(*name), kName, 255);
    Component c = RegisterComponent(&d, OrvoFireWireVDigDispatch, 0, name, nullptr, nullptr);
    // The handle was only lent for the registration, so it is freed whether or not that succeeded.
    DisposeHandle(name);
    return c;
}
