/*
 * Turns the 15 numbered inputs of a PCI card into capture formats, and the card's nanosecond
 * stamps into movie times and timecode. The input number picks a row of one table, which gives the
 * input's name, raster and codec type. UpdateTimes stores the time of each accepted frame and the
 * latest timecode with its own time; GetTimeCodeImpl reads these to move the timecode to that
 * frame, so it answers for the last frame accepted. The functions at the end connect the class to
 * the Component Manager.
 */
#include "OrvoVOut/PCIVDig.h"

#include "CoreAudio/HostTime.h"
#include "OrvoVOut/TimeCode.h"
#include "Resources/ResourceAccess.h"
#include "lib/VideoPlugInBundles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
using vdig::Code;

// The video library's raster flags of the card's formats.
constexpr uint32_t kFlag576 = 0x02;
constexpr uint32_t kFlag486 = 0x04;
constexpr uint32_t kFlag720 = 0x08;
constexpr uint32_t kFlag1080 = 0x10;
// 480 carries the 486 bit too (0x20 | 0x04 = 0x24), so a test of the 486 bit alone matches both
// rasters.
constexpr uint32_t kFlag480 = 0x20 | kFlag486;
constexpr uint32_t kFlagLowerFieldFirst = 0x40;
constexpr uint32_t kInterlaced = 0x100;
constexpr uint32_t kProgressive = 0x200;
constexpr uint32_t kPsF = 0x300;

constexpr OSType kType2vuy = Code("2vuy");
constexpr OSType kTypev210 = Code("v210");

// Component results of the open.
constexpr ComponentResult kConditionErr = -8972;

using vdig::kFilmRate;
using vdig::Near;

} // namespace

// The row index is the input number, so reordering rows changes which format a given number
// selects. Rows 0 to 6 are 10-bit and 7 to 14 are 8-bit; input 10, for instance, is 576 lines with
// the lower field first, flags 0x42.
const PCIVDig::Input gInputList[PCIVDig::kNumberOfInputs] = {
    {kFlag480, kTypev210, "10-bit 480i"},
    {kFlag486, kTypev210, "10-bit 486i"},
    {kFlag576, kTypev210, "10-bit 576i"},
    {kFlag720, kTypev210, "10-bit 720p"},
    {kFlag1080 | kInterlaced, kTypev210, "10-bit 1080i"},
    {kFlag1080 | kProgressive, kTypev210, "10-bit 1080p"},
    {kFlag1080 | kPsF, kTypev210, "10-bit 1080PsF"},
    {kFlag480, kType2vuy, "8-bit 480i"},
    {kFlag486, kType2vuy, "8-bit 486i"},
    {kFlag576, kType2vuy, "8-bit 576i"},
    {kFlag576 | kFlagLowerFieldFirst, kType2vuy, "8-bit 576i Lower (Even)"},
    {kFlag720, kType2vuy, "8-bit 720p"},
    {kFlag1080 | kInterlaced, kType2vuy, "8-bit 1080i"},
    {kFlag1080 | kProgressive, kType2vuy, "8-bit 1080p"},
    {kFlag1080 | kPsF, kType2vuy, "8-bit 1080PsF"},
};

PCIVDig::PCIVDig(uint64_t softwareIDMask) : OrvoVDig(softwareIDMask)
{
    if (fConfig)
        fInputCount = kNumberOfInputs;
}

uint64_t PCIVDig::MaskForSubType(OSType subType)
{
    // A mask has one bit per software id: 2 is bit 1 and so id 1, 4 is bit 2 and so id 2. The 0 of
    // an unknown subtype matches no device.
    switch (subType)
    {
    case kLumacSubType:
        return 2;
    case kOQLSDISubType:
        return 4;
    default:
        return 0;
    }
}

VideoFormat PCIVDig::InputFormat()
{
    if (fInput >= 0 && fInput < kNumberOfInputs)
        return VideoFormat(fConfig, gInputList[fInput].fourCC, gInputList[fInput].flags);
    return VideoFormat(fConfig);
}

// ---- inputs

void PCIVDig::GetInputFormatImpl(int16_t, int16_t* format)
{
    // The card's input source to the host's input format (composite 0, S-Video 1, RGB component 2,
    // YUV component 4, SDI 7).
    switch (fConfig->GetInputSource())
    {
    // The input number plays no part: the connector set on the card decides, so all 15 inputs
    // report the same format.
    case 1: // S-Video front
    case 7: // S-Video rear
        *format = 1;
        break;
    case 2: // component YPbPr
        *format = 4;
        break;
    case 3: // component RGB
        *format = 2;
        break;
    case 4: // HDMI
    case 5: // SDI
        *format = 7;
        break;
    default:
        *format = 0;
        break;
    }
}

ComponentResult PCIVDig::GetInputNameImpl(int32_t input, unsigned char* name)
{
    if (input < 0 || input >= fInputCount || input >= kNumberOfInputs || !name)
        return qtParamErr;
    vdig::SetPascal(name, gInputList[input].name, 255);
    return noErr;
}

// ---- compression

ComponentResult PCIVDig::SetCompressionImpl(OSType, const Rect*)
{
    // The input chooses the format, not the codec type asked for.
    const VideoFormat format = InputFormat();
    // Setting the current format again ends here, without marking the setup as changed. A null
    // fFormat counts as a change.
    if (format.QTFormat() == fCaptureFourCC && fFormat && format.Equals(*fFormat))
        return noErr;
    fCaptureFourCC = uint32_t(format.QTFormat());
    fFormat = std::make_unique<VideoFormat>(format);
    SetupChanged();
    return UpdateImageDesc();
}

ComponentResult PCIVDig::GetCompressionTypesImpl(VDCompressionListHandle list)
{
    static const CompressionType kTypes[] = {{kTypev210, "Uncompressed 10-bit"},
                                             {kType2vuy, "Uncompressed 8-bit"}};
    return FillCompressionList(list, kTypes, std::size(kTypes));
}

ComponentResult PCIVDig::TranscodedCompressDone(UInt8*, Ptr*, int32_t*, UInt8*, TimeRecord*)
{
    return digiUnimpErr;
}

// ---- hardware

void PCIVDig::SetupHardware()
{
    if (!fConfig)
        return;
    // The mode is touched only while this client owns the device; the source size below follows
    // the input even without ownership.
    if (VideoMode* mode = AcquiredVideo() ? CaptureMode() : nullptr)
        ApplyFormatToMode(*mode);
    if (fInput >= 0 && fInput < kNumberOfInputs)
    {
        const VideoFormat format = InputFormat();
        fSourceWidth = uint32_t(format.Width());
        fSourceHeight = uint32_t(format.Height());
    }
}

// ---- time

uint64_t PCIVDig::GetCurrentTime()
{
    // Host-time ticks are nanoseconds, the unit of the capture mode's frame stamps.
    return AudioGetCurrentHostTime();
}

bool PCIVDig::UpdateTimes(TimeRecord* time, uint64_t frameTime, uint32_t timecode, uint64_t timecodeTime)
{
    const TimeScale scale = TimeScaleForRate(fRequestedRate);
    TimeRecord record{};
    bool first = false;
    if (fCaptureFlags & vdFlagCaptureIsForPreview)
    {
        // Preview frames take the time base's present time, so none is refused here and the card's
        // stamp does not set their time.
        GetTimeBaseTime(fTimeBase, scale, &record);
        fLastFrameTime = uint64_t(WideToInt64(record.value));
    }
    else
    {
        if (fTimingStarted)
        {
            // Frames elapsed since the last accepted one, at the rate asked for: at 30 fps, stamps
            // 16.67 ms apart give 0.5. A refused frame leaves fPreviousFrameTime alone, so the
            // next one gives 1.0. The signed cast turns a stamp that runs backwards into a
            // negative step instead of a huge one.
            if (!StepFrameTime(fRequestedRate * double(int64_t(frameTime - fPreviousFrameTime)) * 1e-9))
                return false;
        }
        else
        {
            StartFrameTimes(double(int64_t(frameTime - fCaptureStartTime)) * 1e-9, scale);
            first = true;
        }
        LastFrameTimeRecord(record, scale);
    }
    if (time)
        *time = record;
    fPreviousFrameTime = frameTime;

    // Only the low half of the timecode's stamp is kept: compare like with like. The first frame
    // after a start takes the timecode again, since the start cleared it.
    const uint32_t stampLow = uint32_t(timecodeTime);
    if (!first && stampLow == fTimeCodeStamp)
        return true;
    fTimeCodeStamp = stampLow;
    fLastTimeCode = timecode;
    // The distance from frame to timecode in time-scale units, negative when the timecode came
    // first: 33366700 ns earlier at scale 30000 rounds to -1001, which puts fTimeCodeTime 1001
    // units before the frame.
    const double ahead = std::round(double(int64_t(timecodeTime - frameTime)) * 1e-9 * scale);
    fTimeCodeTime = fLastFrameTime + uint64_t(int64_t(ahead));
    return true;
}

ComponentResult PCIVDig::GetTimeCodeImpl(TimeRecord* time, void* format, void* timeCodeTime)
{
    const double rate = fRequestedRate;
    const TimeScale scale = TimeScaleForRate(rate);
    // The fallback keeps the divisions below from dividing by zero.
    const int32_t d = int32_t(fFrameDuration ? fFrameDuration : 100);
    const bool high = CountsFramePairs(rate);

    // Subtracting the low halves and reading the result as signed stays right across a 32-bit wrap
    // while the two times lie less than 2^31 units apart.
    const int32_t f = int32_t(uint32_t(fLastFrameTime) - uint32_t(fTimeCodeTime));
    // Whole frames from timecode to frame, rounded up when the frame is later and toward zero when
    // it is earlier. With d = 1001, f = 1500 gives 2 and f = -1500 gives -1.
    const int32_t frames = f <= 0 ? f / d : (f + d - 1) / d;

    if (time)
    {
        uint64_t value = fLastFrameTime;
        // When timecode counts pairs of frames, the second frame of a pair takes the time of the
        // first. With frames = 3 the time goes back one duration and the timecode below moves by 3
        // >> 1 = 1.
        if (high && (frames & 1))
            value -= uint64_t(d);
        time->value = Int64ToWide(int64_t(value));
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
        // For pairs, one timecode count spans two frames, so the duration doubles and the count
        // halves: at 59.94, 29.97 rounds up to 30 per second.
        def->frameDuration = high ? 2 * d : d;
        def->numFrames = static_cast<uint8_t>(std::ceil(high ? rate / 2 : rate));
        def->padding = 0;
    }

    if (timeCodeTime)
    {
        auto* tc = static_cast<TimeCodeTime*>(timeCodeTime);
        *tc = TimeCodeFromBCD(fLastTimeCode);
        const int32_t n = high ? frames >> 1 : frames;
        MoveTimeCode(*tc, n, high ? rate / 2 : rate, dropFrame);
    }
    return noErr;
}

// ---- the component

extern "C" ComponentResult OrvoPCIVDigDispatch(ComponentParameters* params, Handle storage)
{
    return OrvoVDig::Serve(params, storage,
                           [](ComponentInstance instance) -> OrvoVDig*
                           {
                               Zorbine::ResourceAccess::Instance()->SetBundleID(
                                   UString(kOrvoVOutBundleID, UString::kUTF8Encoding));
                               // The card kind comes from the subtype the component was opened as.
                               ComponentDescription description{};
                               if (GetComponentInfo(reinterpret_cast<Component>(instance), &description,
                                                    nullptr, nullptr, nullptr) != noErr)
                                   throw static_cast<long>(kConditionErr);
                               const uint64_t mask = PCIVDig::MaskForSubType(description.componentSubType);
                               // A mask of 0 could never find a device, so the open fails here
                               // rather than later.
                               if (!mask)
                                   throw static_cast<long>(kConditionErr);
                               return new (std::nothrow) PCIVDig(mask);
                           });
}

extern "C" Component OrvoPCIVDigRegister(void)
{
    struct Entry
    {
        OSType subType;
        const char* name;
    };
    const Entry entries[] = {{PCIVDig::kLumacSubType, "Orvo Lumac"},
                             {PCIVDig::kOQLSDISubType, "Orvo OQL-SDI"}};
    Component oqlSDI = nullptr;
    for (const Entry& e : entries)
    {
        ComponentDescription d{videoDigitizerComponentType, e.subType, Code("KeyG"), 0, 0};
        Component c = FindNextComponent(nullptr, &d);
        if (!c)
        {
            // A Pascal string is one length byte plus the characters, with no terminator, so "Orvo
            // Lumac" takes 11 bytes.
            Handle name = NewHandle(Size(std::strlen(e.name) + 1));
            if (!name)
                return nullptr;
            vdig::SetPascal(reinterpret_cast<unsigned char*>(*name), e.name, 255);
            c = RegisterComponent(&d, OrvoPCIVDigDispatch, 0, name, nullptr, nullptr);
            DisposeHandle(name);
        }
        if (!c)
            return nullptr;
        if (e.subType == PCIVDig::kOQLSDISubType)
            oqlSDI = c;
    }
    return oqlSDI;
}
