/*
 * Serves QuickTime's video digitizer selectors with frames from a capture device: dispatch looks
 * the selector up in a table, whose routine unpacks the parameters and calls the object's method.
 * CaptureStateChanging starts the device's capture mode and marks a stop, which MaybeStopVideoNow
 * carries out later; SetupChanged wraps both round a change of input or rate. During capture
 * CompressDone takes one frame at a time, has it timed and copies it into fBuffer, or leaves the
 * work to fTranscoder when there is one. These methods share fCaptureFlags and fStreaming, and
 * frame times are counted in the units that TimeScaleForRate sets.
 */
#include "OrvoVOut/OrvoVDig.h"

#include "lib/OrvoVideoCoreAudioDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace
{
// Results of the digitizer beyond the framework's names.
constexpr ComponentResult kNotCompressingErr = -2209; // a compression selector while compression is off

// The capability bits are the union of the two current-flag values below (0x1F81 | 0x1F82 =
// 0x1F83), so a change to one of the three has to keep the others in step.
constexpr int32_t kInputCapabilityFlags = 0x1F83;
constexpr int32_t kInputCurrentFlags = 0x1F81;
constexpr int32_t kInputCurrentFlags25 = 0x1F82; // at 25 and 50 frames per second
constexpr int32_t kOutputFlags = int32_t(0x98000020);
constexpr uint32_t kOwnedAndLocked = 0x80000000;

// Capture mode flags.
constexpr unsigned long kModeFlagsPreview = 9;
constexpr unsigned long kModeFlagsRecord = 12;
constexpr unsigned long kModeFlagsStopping = 10;
constexpr VideoIsoc::StartFlags kStartFlags = 3;

constexpr double kDefaultRate = 29.97;
using vdig::kFilmRate;
using vdig::kRateTolerance;
// A requested rate below this, zero included, makes SetFrameRate take the device's own rate
// instead.
constexpr double kDeviceRateBelow = 23;

using vdig::Code;

// 72 dots per inch as a 16.16 fixed-point number: 0x48 is 72 in the upper half.
constexpr Fixed kResolution72 = 0x00480000;

// Rates arrive through 16.16 fixed point and from the device, so they are compared within a
// tolerance and not for equality.
bool NearFilmRate(double rate)
{
    return std::fabs(rate - kFilmRate) < kRateTolerance;
}

// A CFString as a length-prefixed string of at most `max` bytes (one byte per character, anything
// outside ASCII as a space); false when there is none.
bool ToPascal(CFStringRef text, unsigned char* out, size_t max)
{
    if (!text || !out)
        return false;
    const CFIndex length = CFStringGetLength(text);
    if (length <= 0)
        return false;
    // `max` leaves out the length byte: `out` must have room for max + 1 bytes, and max may not
    // exceed 255, the most the length byte can count.
    const size_t n = std::min<size_t>(size_t(length), max);
    for (size_t i = 0; i < n; i++)
    {
        // This reads UTF-16 units, so a character stored as a surrogate pair comes out as two
        // spaces.
        const UniChar c = CFStringGetCharacterAtIndex(text, CFIndex(i));
        out[1 + i] = c >= 0x20 && c < 0x7F ? static_cast<unsigned char>(c) : ' ';
    }
    out[0] = static_cast<unsigned char>(n);
    return true;
}
} // namespace

// The configuration may be missing, and methods that need it test fConfig first. The format starts
// as the device's current one.
OrvoVDig::OrvoVDig(uint64_t softwareIDMask) : PreferredDevice::Client(kPriority, softwareIDMask)
{
    fConfig = GetConfig();
    fFormat = std::make_unique<VideoFormat>(fConfig);
}

OrvoVDig::~OrvoVDig()
{
    MaybeStopVideoNow();
    // An exception that left a destructor would end the process, so a failing release is swallowed
    // and the rest is still freed.
    try
    {
        ReleaseVideo();
    }
    catch (...)
    {
    }
    if (fImageDesc)
        DisposeHandle(reinterpret_cast<Handle>(fImageDesc));
    fBuffer.reset();
    fFrame.reset();
    fFormat.reset();
    fTranscoder.reset();
    fConfig = VideoConfigPtr();
}

// ---- the routine table

namespace
{
using Routine = ComponentResult (*)(OrvoVDig* dig, ComponentParameters* p);
// One selector and the routine that answers it. The routines are lambdas without captures, which
// is what lets them convert to plain function pointers.
struct Row
{
    SInt16 selector;
    Routine routine;
};

template <class T> T P(ComponentParameters* p, int i)
{
    return ComponentParam<T>(p, i);
}

// The number given to P is the parameter's place in the selector's own argument list, the
// component instance not counted. Where a method has no use for an argument its number is skipped:
// the source-rectangle selectors read index 1 because an input standard stands at index 0. A wrong
// index or type here is not caught by the compiler.
const Row kRoutines[] = {
    {kComponentVersionSelect, [](OrvoVDig*, ComponentParameters*) { return OrvoVDig::kVersion; }},
    {kComponentCanDoSelect, [](OrvoVDig*, ComponentParameters* p)
     { return ComponentResult(OrvoVDig::HasRoutine(P<SInt16>(p, 0))); }},
    {kComponentCloseSelect,
     [](OrvoVDig* d, ComponentParameters*)
     {
         delete d;
         return ComponentResult(noErr);
     }},
    {kComponentOpenSelect, [](OrvoVDig*, ComponentParameters*) { return ComponentResult(codecErr); }},
    {kVDGetMaxSrcRectSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->GetMaxSrcRect(P<Rect*>(p, 1)); }},
    {kVDGetActiveSrcRectSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->GetMaxSrcRect(P<Rect*>(p, 1)); }},
    {kVDSetDigitizerRectSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->SetDigitizerRect(P<const Rect*>(p, 0)); }},
    {kVDGetDigitizerRectSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->GetDigitizerRect(P<Rect*>(p, 0)); }},
    {kVDGetVBlankRectSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->GetVBlankRect(P<Rect*>(p, 1)); }},
    {kVDGetDigitizerInfoSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->GetDigitizerInfo(P<DigitizerInfo*>(p, 0)); }},
    {kVDGetCurrentFlagsSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->GetCurrentFlags(P<int32_t*>(p, 0), P<int32_t*>(p, 1)); }},
    {kVDGetVideoDefaultsSelect,
     [](OrvoVDig*, ComponentParameters*) { return ComponentResult(digiUnimpErr); }},
    {kVDGetNumberOfInputsSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->GetNumberOfInputs(P<int16_t*>(p, 0)); }},
    {kVDGetInputFormatSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->GetInputFormat(P<int16_t>(p, 0), P<int16_t*>(p, 1)); }},
    {kVDSetInputSelect, [](OrvoVDig* d, ComponentParameters* p) { return d->SetInput(P<int16_t>(p, 0)); }},
    {kVDGetInputSelect, [](OrvoVDig* d, ComponentParameters* p) { return d->GetInput(P<int16_t*>(p, 0)); }},
    {kVDSetInputStandardSelect,
     [](OrvoVDig*, ComponentParameters*) { return ComponentResult(digiUnimpErr); }},
    // (codec type, depth, bounds, spatial quality, temporal quality, key-frame rate)
    {kVDSetCompressionSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->SetCompression(P<OSType>(p, 0), P<const Rect*>(p, 2)); }},
    {kVDCompressOneFrameAsyncSelect,
     [](OrvoVDig* d, ComponentParameters*) { return d->CompressOneFrameAsync(); }},
    {kVDCompressDoneSelect,
     [](OrvoVDig* d, ComponentParameters* p)
     {
         return d->CompressDone(P<UInt8*>(p, 0), P<Ptr*>(p, 1), P<int32_t*>(p, 2), P<UInt8*>(p, 3),
                                P<TimeRecord*>(p, 4));
     }},
    {kVDReleaseCompressBufferSelect,
     [](OrvoVDig* d, ComponentParameters*) { return d->ReleaseCompressBuffer(); }},
    {kVDGetImageDescriptionSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->GetImageDescription(P<ImageDescriptionHandle>(p, 0)); }},
    {kVDResetCompressSequenceSelect, [](OrvoVDig*, ComponentParameters*) { return ComponentResult(noErr); }},
    {kVDSetCompressionOnOffSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->SetCompressionOnOff(P<uint8_t>(p, 0) != 0); }},
    {kVDGetCompressionTypesSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->GetCompressionTypes(P<VDCompressionListHandle>(p, 0)); }},
    {kVDSetTimeBaseSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->SetTimeBase(P<TimeBase>(p, 0)); }},
    {kVDSetFrameRateSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->SetFrameRate(P<Fixed>(p, 0)); }},
    {kVDGetDataRateSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->GetDataRate(P<int32_t*>(p, 0), P<Fixed*>(p, 1), P<int32_t*>(p, 2)); }},
    {kVDGetSoundInputDriverSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->GetSoundInputDriver(P<unsigned char*>(p, 0)); }},
    {kVDGetPreferredTimeScaleSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->GetPreferredTimeScale(P<TimeScale*>(p, 0)); }},
    {kVDSetDataRateSelect, [](OrvoVDig*, ComponentParameters*) { return ComponentResult(noErr); }},
    {kVDGetTimeCodeSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->GetTimeCode(P<TimeRecord*>(p, 0), P<void*>(p, 1), P<void*>(p, 2)); }},
    // (codec type, depth, source rectangle, spatial quality, temporal quality, compression time)
    {kVDGetCompressionTimeSelect,
     [](OrvoVDig* d, ComponentParameters* p) {
         return d->GetCompressionTime(P<OSType>(p, 0), P<CodecQ*>(p, 3), P<CodecQ*>(p, 4),
                                      P<uint32_t*>(p, 5));
     }},
    {kVDGetPreferredImageDimensionsSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->GetPreferredImageDimensions(P<int32_t*>(p, 0), P<int32_t*>(p, 1)); }},
    {kVDGetInputNameSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->GetInputName(P<int32_t>(p, 0), P<unsigned char*>(p, 1)); }},
    {kVDGetDeviceNameAndFlagsSelect,
     [](OrvoVDig*, ComponentParameters*) { return ComponentResult(digiUnimpErr); }},
    {kVDCaptureStateChangingSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->CaptureStateChanging(P<uint32_t>(p, 0)); }},
    {kVDGetUniqueIDsSelect, [](OrvoVDig* d, ComponentParameters* p)
     { return d->GetUniqueIDs(P<uint64_t*>(p, 0), P<uint64_t*>(p, 1)); }},
    {kVDSelectUniqueIDsSelect, [](OrvoVDig*, ComponentParameters*) { return ComponentResult(noErr); }},
    {kVDCopyPreferredAudioDeviceSelect,
     [](OrvoVDig* d, ComponentParameters* p) { return d->CopyPreferredAudioDevice(P<CFStringRef*>(p, 0)); }},
};

const Row* FindRow(SInt16 selector)
{
    // A row whose selector lies outside these bounds would never be found, so a new selector
    // beyond the last one needs the upper bound moved as well as a row.
    if (selector < kComponentVersionSelect || selector > kVDCopyPreferredAudioDeviceSelect)
        return nullptr;
    for (const Row& r : kRoutines)
        if (r.selector == selector)
            return &r;
    return nullptr;
}
} // namespace

bool OrvoVDig::HasRoutine(SInt16 selector)
{
    // The can-do answer comes from the same table as the dispatch, so the two cannot disagree.
    // Selectors whose row just returns digiUnimpErr count as present too.
    return FindRow(selector) != nullptr;
}

ComponentResult OrvoVDig::ComponentDispatch(ComponentParameters* params, Handle storage)
{
    const Row* row = FindRow(params->what);
    if (!row)
        return badComponentSelector;
    // The component storage is the object pointer itself, not a handle to it.
    auto* dig = reinterpret_cast<OrvoVDig*>(storage);
    // These four may come without an object: version and can-do do not touch it, open only returns
    // an error, and close deletes it, which does nothing for null. The other routines may
    // therefore use the object without a test, apart from those that ignore it.
    const bool needsNoObject = params->what == kComponentVersionSelect ||
                               params->what == kComponentCanDoSelect ||
                               params->what == kComponentOpenSelect || params->what == kComponentCloseSelect;
    if (!dig && !needsNoObject)
        return badComponentInstance;
    return row->routine(dig, params);
}

ComponentResult OrvoVDig::Open(ComponentInstance instance)
{
    if (fInputCount <= 0)
        return noHardwareErr;
    fInstance = instance;
    fInput = 0;
    return noErr;
}

ComponentResult OrvoVDig::BeginInsertingAVSyncPattern(const SetAVSyncPatternParams& params)
{
    // Counted in 32-bit words, hence the factor 4 below; the limit also bounds the size of the
    // copy made from the caller's memory.
    if (params.count == 0 || !params.words || params.count > kMaxAVSyncPatternWords)
        return paramErr;
    // With no video acquired or no audio device there is nowhere to put the pattern; that counts
    // as success, not as an error.
    if (!AcquiredVideo())
        return noErr;
    VideoIsocPtr isoc = GetIsoc();
    OrvoVideoCoreAudioDevice* audio = isoc ? isoc->GetAudioDevice() : nullptr;
    if (!audio)
        return noErr;
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(params.words), CFIndex(params.count) * 4);
    if (data)
    {
        // CFDataCreate copied the words, so the caller's array is no longer needed, and this
        // function drops its own reference right after the call.
        audio->InsertAVSyncPattern(data);
        CFRelease(data);
    }
    return noErr;
}

// ---- rectangles and information

ComponentResult OrvoVDig::GetMaxSrcRect(Rect* rect)
{
    // A Rect runs top, left, bottom, right, so the height is stored before the width. The active
    // source rectangle is answered by this method too.
    if (!rect)
        return qtParamErr;
    *rect = {0, 0, static_cast<short>(fSourceHeight), static_cast<short>(fSourceWidth)};
    return noErr;
}

ComponentResult OrvoVDig::SetDigitizerRect(const Rect* rect)
{
    // The rectangle must be non-empty and lie wholly inside the source raster; a refused one
    // leaves the previous rectangle in place.
    if (!rect || rect->bottom <= rect->top || rect->right <= rect->left)
        return qtParamErr;
    if (rect->top < 0 || rect->left < 0 || rect->bottom > int(fSourceHeight) ||
        rect->right > int(fSourceWidth))
        return qtParamErr;
    fDigitizerRect = *rect;
    return noErr;
}

ComponentResult OrvoVDig::GetDigitizerRect(Rect* rect)
{
    if (!rect)
        return qtParamErr;
    *rect = fDigitizerRect;
    return noErr;
}

ComponentResult OrvoVDig::GetVBlankRect(Rect* rect)
{
    if (!rect)
        return qtParamErr;
    *rect = {0, 0, 0, 0};
    return noErr;
}

ComponentResult OrvoVDig::GetDigitizerInfo(DigitizerInfo* info)
{
    if (!info)
        return qtParamErr;
    *info = DigitizerInfo{};
    info->vdigType = 0;
    info->inputCapabilityFlags = kInputCapabilityFlags;
    info->outputCapabilityFlags = kOutputFlags;
    GetCurrentFlags(&info->inputCurrentFlags, &info->outputCurrentFlags);
    // Equal minimum and maximum tell the host that the picture comes in the source size only, with
    // no scaling.
    info->minDestHeight = info->maxDestHeight = static_cast<int16_t>(fSourceHeight);
    info->minDestWidth = info->maxDestWidth = static_cast<int16_t>(fSourceWidth);
    return noErr;
}

ComponentResult OrvoVDig::GetCurrentFlags(int32_t* inputFlags, int32_t* outputFlags)
{
    // An exact comparison works here because 25 and 50 have exact values both in 16.16 fixed point
    // and as doubles.
    uint32_t in = fRequestedRate == 25 || fRequestedRate == 50 ? kInputCurrentFlags25 : kInputCurrentFlags;
    // The top bit is added only while this digitizer holds the video and bit 0 of the device's
    // last status is set.
    if (AcquiredVideo() && fConfig && (fConfig->GetLastStatus() & 1))
        in |= kOwnedAndLocked;
    if (inputFlags)
        *inputFlags = int32_t(in);
    if (outputFlags)
        *outputFlags = kOutputFlags;
    return noErr;
}

// ---- inputs

ComponentResult OrvoVDig::GetNumberOfInputs(int16_t* inputs)
{
    // QuickTime numbers inputs from 0 and expects the highest number here, not the count: two
    // inputs give 1. With no inputs the value is -1 and the result is an error.
    if (!inputs)
        return qtParamErr;
    *inputs = static_cast<int16_t>(fInputCount - 1);
    return fInputCount <= 0 ? ComponentResult(noHardwareErr) : ComponentResult(noErr);
}

ComponentResult OrvoVDig::GetInputFormat(int16_t input, int16_t* format)
{
    if (input < 0 || input >= fInputCount || !fConfig || !format)
        return qtParamErr;
    GetInputFormatImpl(input, format);
    return noErr;
}

ComponentResult OrvoVDig::SetInput(int16_t input)
{
    if (input < 0 || input >= fInputCount)
        return qtParamErr;
    // Selecting the current input again must not reach SetupChanged, which would interrupt a
    // running capture.
    if (input != fInput)
    {
        fInput = input;
        SetupChanged();
    }
    return noErr;
}

ComponentResult OrvoVDig::GetInput(int16_t* input)
{
    if (!input)
        return qtParamErr;
    *input = fInput;
    return noErr;
}

ComponentResult OrvoVDig::GetInputName(int32_t input, unsigned char* name)
{
    return GetInputNameImpl(input, name);
}

ComponentResult OrvoVDig::GetPreferredImageDimensions(int32_t* width, int32_t* height)
{
    if (width)
        *width = int32_t(fSourceWidth);
    if (height)
        *height = int32_t(fSourceHeight);
    return noErr;
}

// ---- compression

ComponentResult OrvoVDig::SetCompression(OSType codecType, const Rect* bounds)
{
    if (!fCompressionOn)
        return kNotCompressingErr;
    if (!fConfig)
        return noHardwareErr;
    return SetCompressionImpl(codecType, bounds);
}

ComponentResult OrvoVDig::CompressOneFrameAsync()
{
    // No work is queued here; the frame is fetched and copied when the host calls CompressDone.
    return fCompressionOn ? noErr : kNotCompressingErr;
}

ComponentResult OrvoVDig::SetCompressionOnOff(bool on)
{
    fCompressionOn = on;
    return noErr;
}

ComponentResult OrvoVDig::GetCompressionTypes(VDCompressionListHandle list)
{
    if (!fConfig)
        return noHardwareErr;
    return GetCompressionTypesImpl(list);
}

ComponentResult OrvoVDig::GetCompressionTime(OSType codecType, CodecQ* spatialQuality,
                                             CodecQ* temporalQuality, uint32_t* compressTime)
{
    // The codec type is looked at only when the spatial quality is asked for. A caller that passes
    // null there gets noErr and zero times for an unknown type as well.
    if (spatialQuality)
    {
        switch (codecType)
        {
        case Code("2vuy"):
        case Code("v210"):
            *spatialQuality = codecLosslessQuality;
            break;
        case Code("dvc "):
        case Code("dvpp"):
        case Code("dv5n"):
        case Code("dv5p"):
        case Code("dvh2"):
        case Code("dvh3"):
        case Code("dvh5"):
        case Code("dvh6"):
        case Code("dvhp"):
            *spatialQuality = codecHighQuality;
            break;
        default:
            return codecUnimpErr;
        }
    }
    if (temporalQuality)
        *temporalQuality = 0;
    if (compressTime)
        *compressTime = 0;
    return noErr;
}

ComponentResult OrvoVDig::ReleaseCompressBuffer()
{
    // Only a transcoded frame has to be given back. The plain path hands out fBuffer, which stays
    // with the digitizer and is reused by a later CompressDone. Clearing the pointer keeps a
    // second call from releasing the same frame twice.
    if (fTranscoder && fTranscoderFrame)
        fTranscoder->ReleaseFrame(fTranscoderFrame);
    fTranscoderFrame = nullptr;
    return noErr;
}

// ---- time

TimeScale OrvoVDig::TimeScaleForRate(double rate)
{
    // The scale is the number of time units in a second and goes with fFrameDuration. Ordinary
    // rates use hundredths: 29.97 gives 2997 units and frames of 100. The film rate needs one more
    // digit, since hundredths would round 23.976 to 2398; it gets 23976 units and frames of 1000.
    if (NearFilmRate(rate))
        return 23976;
    const double scaled = std::round(rate * 100);
    // Written as a negated test so that NaN ends here too, along with zero and negative rates.
    // Callers must take 0 as "no usable scale".
    if (!(scaled > 0))
        return 0;
    // Converting a double beyond the integer's range is undefined behaviour, so the value is
    // capped first.
    return TimeScale(uint32_t(std::min(scaled, 4294967295.0)));
}

ComponentResult OrvoVDig::SetTimeBase(TimeBase base)
{
    if (!base)
        return qtParamErr;
    fTimeBase = base;
    return noErr;
}

ComponentResult OrvoVDig::SetFrameRate(Fixed framesPerSecond)
{
    // Fixed is 16.16: 29.97 arrives as 1964114, which divides back to 29.970001. The tolerance
    // below keeps such a difference from counting as a new rate and restarting the capture.
    double rate = framesPerSecond / 65536.0;
    if (rate < kDeviceRateBelow)
        rate = fConfig ? fConfig->GetCaptureConfigRef().GetFWFrameRateValue() : kDefaultRate;
    if (std::fabs(rate - fRequestedRate) >= kRateTolerance)
    {
        fRequestedRate = rate;
        // Must agree with the scale TimeScaleForRate gives for the same rate, or the frame times
        // would run at the wrong speed.
        fFrameDuration = NearFilmRate(rate) ? 1000 : 100;
        SetupChanged();
    }
    return noErr;
}

ComponentResult OrvoVDig::GetPreferredTimeScale(TimeScale* scale)
{
    if (!scale)
        return qtParamErr;
    // Once the video is acquired the rate the device really runs at decides the scale; until then
    // the requested rate stands in.
    VideoMode* mode = AcquiredVideo() ? CaptureMode() : nullptr;
    *scale = TimeScaleForRate(mode ? mode->GetFrameRate() : fRequestedRate);
    return noErr;
}

ComponentResult OrvoVDig::GetDataRate(int32_t* msPerFrame, Fixed* framesPerSecond, int32_t* bytesPerSecond)
{
    if (!AcquiredVideo())
        return noHardwareErr;
    VideoMode* mode = CaptureMode();
    const double rate = mode ? mode->GetFrameRate() : 0;
    if (msPerFrame)
        *msPerFrame = 0;
    // The rate goes back to 16.16 by rounding, so that 29.97 yields 1964114 again. A missing mode
    // reports a rate of 0.
    if (framesPerSecond)
        *framesPerSecond = Fixed(std::llround(rate * 65536.0));
    // Rounded up so that the host does not plan for too little: 829440 bytes a frame at 25 frames
    // per second make 20736000.
    if (bytesPerSecond)
        *bytesPerSecond = int32_t(std::ceil(rate * double(fFormat ? fFormat->BytesPerFrame() : 0)));
    return noErr;
}

ComponentResult OrvoVDig::GetTimeCode(TimeRecord* time, void* format, void* timeCodeTime)
{
    if (!fCompressionOn)
        return kNotCompressingErr;
    if (!AcquiredVideo() || !fConfig)
        return noHardwareErr;
    return GetTimeCodeImpl(time, format, timeCodeTime);
}

// ---- the audio side

ComponentResult OrvoVDig::GetSoundInputDriver(unsigned char* name)
{
    VideoIsocPtr isoc = GetOtherClientIsoc();
    OrvoVideoCoreAudioDevice* audio = isoc ? isoc->GetAudioDevice() : nullptr;
    // The caller's buffer must hold 256 bytes, the length byte and up to 255 characters. This
    // query does not require the digitizer to have acquired the video.
    if (!fConfig || !audio || !audio->IsValid() || !ToPascal(audio->GetName(), name, 255))
        return codecConditionErr;
    return noErr;
}

ComponentResult OrvoVDig::CopyPreferredAudioDevice(CFStringRef* uid)
{
    VideoIsocPtr isoc = GetOtherClientIsoc();
    OrvoVideoCoreAudioDevice* audio = isoc ? isoc->GetAudioDevice() : nullptr;
    if (!fConfig || !uid || !audio || !audio->IsValid())
        return codecConditionErr;
    CFStringRef id = audio->GetUIDStr();
    // The extra reference taken below belongs to the caller, who has to release it; on an error
    // the output is left untouched.
    if (!id || CFStringGetLength(id) == 0)
        return codecConditionErr;
    *uid = static_cast<CFStringRef>(CFRetain(id));
    return noErr;
}

ComponentResult OrvoVDig::GetUniqueIDs(uint64_t* deviceID, uint64_t* inputID)
{
    if (deviceID)
        *deviceID = 0;
    if (inputID)
        *inputID = 0;
    return noErr;
}

// ---- capture

void OrvoVDig::StartFrameTimes(double secondsSinceStart, TimeScale scale)
{
    // The first frame's time is the time since the start in scale units plus one frame. Half a
    // second at scale 2997 is 1498 after truncation, so the first frame of 100 units is at 1598.
    // The hardware position begins at the same value because StepFrameTime compares the two.
    fLastTimeCode = 0;
    fTimeCodeTime = 0;
    const double since = std::max(0.0, secondsSinceStart * scale);
    fLastFrameTime = uint64_t(since) + fFrameDuration;
    fFirstFrameTime = uint32_t(fLastFrameTime);
    fHardwareFramePosition = fLastFrameTime;
    fTimingStarted = true;
}

bool OrvoVDig::StepFrameTime(double frames)
{
    // `frames` is how many hardware frames have passed since the last call. It is rounded and
    // raised to at least 1, so time moves on even for zero, negative, NaN or oversized input.
    const double whole = std::round(frames);
    const uint32_t t = std::max<uint32_t>(whole > 0 && whole < 4294967295.0 ? uint32_t(whole) : 0, 1);
    const uint64_t next = fLastFrameTime + uint64_t(t) * fFrameDuration;
    // Thins out the frames of a device that runs faster than requested; false means this frame is
    // to be dropped. With 100 units a frame and 50 a hardware frame, both starting at 100, the
    // first call moves the position to 150, short of 200, and drops the frame; the second reaches
    // 200 and keeps it. The position advances on a drop too, otherwise no later frame would ever
    // catch up.
    if (fHardwareFrameDuration < fFrameDuration)
    {
        fHardwareFramePosition += uint64_t(t) * fHardwareFrameDuration;
        if (next > fHardwareFramePosition)
            return false;
    }
    fLastFrameTime = next;
    return true;
}

void OrvoVDig::LastFrameTimeRecord(TimeRecord& record, TimeScale scale)
{
    record.value = Int64ToWide(int64_t(fLastFrameTime));
    record.scale = scale;
    // Without a time base the record stays a plain value in the given scale; with one, ConvertTime
    // rewrites it into that base's time.
    record.base = nullptr;
    if (fTimeBase)
        ConvertTime(&record, fTimeBase);
}

VideoMode* OrvoVDig::CaptureMode()
{
    // Null when there is no isoc object, so callers must test the result. The pointer gives no
    // ownership of the mode.
    VideoIsocPtr isoc = GetIsoc();
    return isoc ? isoc->GetCaptureMode() : nullptr;
}

ComponentResult OrvoVDig::CaptureStateChanging(uint32_t flags)
{
    // A repeat of the last flags does nothing. SetupChanged relies on the comparison: by passing
    // through the stopping flag it makes its second call, with the old flags, count as a change.
    if (flags == fCaptureFlags)
        return noErr;
    fCaptureFlags = flags;
    if (flags & vdFlagCaptureStarting)
    {
        if (!AcquiredVideo())
            AcquireVideo(true);
        if (!AcquiredVideo())
            return noHardwareErr;
        VideoMode* mode = CaptureMode();
        if (!mode)
            return noHardwareErr;
        // Frames left from an earlier run must not come out at the head of the new one, and
        // clearing fTimingStarted makes the frame times begin afresh.
        if (fTranscoder)
            fTranscoder->Reset();
        fTimingStarted = false;
        mode->SetFlags(flags & vdFlagCaptureIsForRecord ? kModeFlagsRecord : kModeFlagsPreview);
        // A stream that still runs is kept: going from preview to record, or starting again before
        // a marked stop was carried out, changes only the mode's flags.
        if (!fStreaming)
        {
            SetupHardware();
            if (!mode->Start(kStartFlags))
                return codecConditionErr;
            fStreaming = true;
        }
        fCaptureStartTime = GetCurrentTime();
        return noErr;
    }
    // A stop is only marked here. The mode keeps running until MaybeStopVideoNow finds the
    // stopping flag still set.
    if (fStreaming && (flags & vdFlagCaptureStopping))
    {
        VideoMode* mode = CaptureMode();
        if (!mode)
            return noHardwareErr;
        mode->SetFlags(kModeFlagsStopping);
    }
    return noErr;
}

void OrvoVDig::MaybeStopVideoNow()
{
    // Acts only on a stop that was asked for and not yet done, so it can be called at any time and
    // more than once.
    if (!fStreaming || !(fCaptureFlags & vdFlagCaptureStopping))
        return;
    try
    {
        // Cleared first, so that the digitizer counts as stopped even if a later step throws. The
        // held frame is let go before the mode it came from is stopped.
        fStreaming = false;
        fFrame.reset();
        if (fTranscoder)
            fTranscoder->Reset();
        if (VideoMode* mode = CaptureMode())
            mode->Stop();
    }
    catch (...)
    {
    }
}

void OrvoVDig::SetupChanged()
{
    // Finishes a stop that is still pending. If the stream runs on after this, a capture is in
    // progress and has to be stopped and started round the new setup; otherwise the hardware can
    // be set up directly.
    MaybeStopVideoNow();
    if (fStreaming && (fCaptureFlags & vdFlagCaptureStarting))
    {
        // Saved because CaptureStateChanging overwrites fCaptureFlags; the saved flags bring back
        // the same kind of capture, preview or record.
        const uint32_t held = fCaptureFlags;
        CaptureStateChanging(vdFlagCaptureStopping);
        MaybeStopVideoNow();
        SetupHardware();
        CaptureStateChanging(held);
    }
    else
        SetupHardware();
}

ComponentResult OrvoVDig::CompressDone(UInt8* queuedFrameCount, Ptr* data, int32_t* dataSize,
                                       UInt8* similarity, TimeRecord* time)
{
    if (fTranscoder)
        return TranscodedCompressDone(queuedFrameCount, data, dataSize, similarity, time);
    // The outputs are cleared before the first check, so that a host sees no frame and no data on
    // every early return, whether it is an error or noErr.
    if (queuedFrameCount)
        *queuedFrameCount = 0;
    if (data)
        *data = nullptr;
    if (dataSize)
        *dataSize = 0;
    if (similarity)
        *similarity = 0;
    // Gives up a frame still held from an earlier call before the mode is asked for the next one.
    fFrame.reset();
    if (!AcquiredVideo() || !fConfig)
        return noHardwareErr;
    if (!fCompressionOn)
        return kNotCompressingErr;
    VideoMode* mode = CaptureMode();
    if (!mode)
        return noHardwareErr;
    fFrame = mode->GetFrame();
    // No frame yet is a normal answer to a poll: noErr with a count of 0 and null data.
    if (!fFrame)
        return noErr;
    VideoFrame* frame = fFrame->frame;
    // A frame in another format than the one set up is dropped without an error, since its size
    // and layout would not fit the image description the host was given.
    if (!frame || !fFormat || !frame->Equals(*fFormat))
    {
        fFrame.reset();
        return noErr;
    }
    // The host's count is one byte, so only the low eight bits fit: 300 waiting frames are
    // reported as 44.
    if (queuedFrameCount)
        *queuedFrameCount = static_cast<UInt8>(fFrame->framesWaiting & 0xFF);
    // When UpdateTimes refuses the frame, the queue count is already set while the data stay null,
    // so the data pointer tells whether a frame was delivered.
    if (!UpdateTimes(time, frame->fHostTime, frame->fTimecode, frame->fTimecodeTimestamp))
    {
        fFrame.reset();
        return noErr;
    }
    const unsigned long bytes = frame->BytesPerFrame();
    // The buffer is kept from frame to frame and replaced only when the frame size changes. Both
    // the object and its address are tested because either allocation can fail.
    if (!fBuffer || fBuffer->GetSize() != bytes)
    {
        fBuffer.reset(new (std::nothrow) Zorbine::AutoVMBuffer(bytes));
        if (!fBuffer || !fBuffer->GetAddress())
        {
            fBuffer.reset();
            fFrame.reset();
            return memFullErr;
        }
    }
    // After the copy the device's frame can go back at once. The host's pointer is into fBuffer,
    // so its contents last only until a later call writes the next frame or replaces the buffer.
    frame->WriteToBuffer(fBuffer->GetAddress(), bytes, 0, false, 0);
    fFrame.reset();
    if (data)
        *data = static_cast<Ptr>(fBuffer->GetAddress());
    if (dataSize)
        *dataSize = int32_t(bytes);
    return noErr;
}

// ---- the image description

ComponentResult OrvoVDig::GetImageDescription(ImageDescriptionHandle desc)
{
    // Built on first use and kept; the host gets a copy in its own handle and never the
    // digitizer's.
    if (!fImageDesc)
        UpdateImageDesc();
    if (!fImageDesc)
        return kNotCompressingErr;
    const Size size = GetHandleSize(reinterpret_cast<Handle>(fImageDesc));
    SetHandleSize(reinterpret_cast<Handle>(desc), size);
    if (MemError() != noErr)
        return MemError();
    // The caller's handle is dereferenced only after the resize, which may have moved its block.
    // The size is the whole handle's, so the extensions behind the fixed structure are copied too.
    std::memcpy(*desc, *fImageDesc, size_t(size));
    return noErr;
}

namespace
{
// What UpdateImageDesc writes behind the fixed description: encoded size, colour codes, pixel
// spacing and clean aperture. The clean sizes are fractions because they count stored pixels:
// 7040/10 is 704, while 41472/59 is about 702.9.
struct Extensions
{
    int32_t encodedWidth, encodedHeight;
    uint16_t primaries, transfer, matrix;
    uint32_t hSpacing, vSpacing;
    uint32_t cleanWidthN, cleanWidthD, cleanHeightN, cleanHeightD;
};

// The extensions of a codec type at a raster; false for types that carry none.
bool ExtensionsOf(OSType type, uint32_t width, uint32_t height, Extensions& e, bool& standardDefinitionGroup)
{
    standardDefinitionGroup = false;
    switch (type)
    {
    case Code("2vuy"):
    case Code("v210"):
    case Code("dvc "):
    case Code("dvpp"):
    case Code("dv5n"):
    case Code("dv5p"):
        // The flag marks the group of codec types and not the raster: it is set for these types at
        // 720 and 1080 lines too. UpdateImageDesc uses it to report lossless quality.
        standardDefinitionGroup = true;
        if (height < 576)
            e = {720, int32_t(height), 6, 1, 6, 10, 11, 7040, 10, 480, 1};
        else if (height == 576)
            e = {720, 576, 5, 1, 6, 59, 54, 41472, 59, 576, 1};
        else if (height == 720)
            e = {int32_t(width), int32_t(height), 1, 1, 1, 1, 1, 1248, 1, 702, 1};
        else
            e = {int32_t(width), int32_t(height), 1, 1, 1, 1, 1, 1888, 1, 1062, 1};
        return true;
    case Code("dvhp"):
        e = {1280, 720, 1, 1, 1, 4, 3, 3744, 4, 702, 1};
        return true;
    case Code("dvh2"):
    case Code("dvh5"):
        e = {1920, 1080, 1, 1, 1, 4, 3, 5664, 4, 1062, 1};
        return true;
    case Code("dvh3"):
    case Code("dvh6"):
        e = {1920, 1080, 1, 1, 1, 3, 2, 3776, 3, 1062, 1};
        return true;
    default:
        return false;
    }
}
} // namespace

ComponentResult OrvoVDig::UpdateImageDesc()
{
    if (fImageDesc)
        DisposeHandle(reinterpret_cast<Handle>(fImageDesc));
    fImageDesc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    if (!fImageDesc)
        return MemError();
    if (!fConfig)
        return noHardwareErr;
    {
        // This reference points into a movable handle, so it ends with the block: the property
        // calls below add extensions and may move the memory. Later code dereferences the handle
        // again.
        ImageDescription& d = **fImageDesc;
        d.idSize = sizeof(ImageDescription);
        d.cType = fCaptureFourCC;
        d.version = 2;
        d.revisionLevel = 0;
        d.vendor = int32_t(Code("Orvo"));
        d.temporalQuality = 0;
        d.spatialQuality = codecMaxQuality;
        d.width = static_cast<int16_t>(fSourceWidth);
        d.height = static_cast<int16_t>(fSourceHeight);
        d.hRes = d.vRes = kResolution72;
        d.dataSize = 0;
        d.frameCount = 1;
        const UString model = fConfig->GetModelName();
        // The name field holds a length byte and the characters, hence one less than its size.
        const unsigned long n = std::min<unsigned long>(model.length(), sizeof d.name - 1);
        for (unsigned long i = 0; i < n; i++)
            d.name[1 + i] = model[i] >= 0x20 && model[i] < 0x7F ? static_cast<unsigned char>(model[i]) : ' ';
        d.name[0] = static_cast<unsigned char>(n);
        d.depth = 24;
        d.clutID = -1;
    }
    FieldInfoImageDescriptionExtension2 field{1, 0};
    if (!fConfig->GetCaptureConfigRef().IsProgressive())
        field = {2, static_cast<uint8_t>(fFormat && fFormat->IsBottomFieldFirst() ? 14 : 9)};
    auto set = [this](ComponentPropertyID id, ByteCountValue size, const void* value) {
        return ICMImageDescriptionSetProperty(fImageDesc, kQTPropertyClass_ImageDescription, id, size, value);
    };
    OSStatus r = set(kICMImageDescriptionPropertyID_FieldInfo, sizeof field, &field);
    if (r != noErr)
        return r;
    Extensions e{};
    bool standardGroup = false;
    if (ExtensionsOf(fCaptureFourCC, fSourceWidth, fSourceHeight, e, standardGroup))
    {
        if (standardGroup)
            (*fImageDesc)->spatialQuality = codecLosslessQuality;
        const NCLCColorInfoImageDescriptionExtension nclc{Code("nclc"), e.primaries, e.transfer, e.matrix};
        const PixelAspectRatioImageDescriptionExtension pasp{e.hSpacing, e.vSpacing};
        // The two offsets are zero, written as 0/1 because each needs a valid denominator.
        const CleanApertureImageDescriptionExtension clap{
            e.cleanWidthN, e.cleanWidthD, e.cleanHeightN, e.cleanHeightD, 0, 1, 0, 1};
        // The chain stops at the first property that fails, and r then holds its error.
        if ((r = set(kICMImageDescriptionPropertyID_EncodedWidth, sizeof e.encodedWidth, &e.encodedWidth)) ||
            (r = set(kICMImageDescriptionPropertyID_EncodedHeight, sizeof e.encodedHeight,
                     &e.encodedHeight)) ||
            (r = set(kICMImageDescriptionPropertyID_NCLCColorInfo, sizeof nclc, &nclc)) ||
            (r = set(kICMImageDescriptionPropertyID_PixelAspectRatio, sizeof pasp, &pasp)) ||
            (r = set(kICMImageDescriptionPropertyID_CleanAperture, sizeof clap, &clap)))
            return r;
    }
    HLock(reinterpret_cast<Handle>(fImageDesc));
    return noErr;
}

void vdig::SetPascal(unsigned char* out, const char* text, size_t max)
{
    // Longer text is cut at `max`, which must not exceed 255; `out` needs max + 1 bytes and gets
    // no terminating zero.
    const size_t n = std::min(std::strlen(text), max);
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, text, n);
}

void SetupCompressionListItem(VDCompressionList& item, OSType codecType, const char* typeName)
{
    // The zero flags and mask let any component of this type, subtype and manufacturer match. If
    // none is installed the search gives null, and the entry is listed with a null codec.
    ComponentDescription looking{Code("imco"), codecType, Code("KeyG"), 0, 0};
    item.codec = reinterpret_cast<CodecComponent>(FindNextComponent(nullptr, &looking));
    item.cType = codecType;
    vdig::SetPascal(item.typeName, typeName, 63);
    char name[80] = "Orvo ";
    // strncat's limit excludes the terminator, hence the -1. A type name "DV" gives "Orvo DV",
    // which is then cut to the 63 characters of the list's field.
    std::strncat(name, typeName, sizeof name - std::strlen(name) - 1);
    vdig::SetPascal(item.name, name, 63);
    item.formatFlags = 64;
    item.compressFlags = 32;
    item.reserved = 0;
}

ComponentResult OrvoVDig::FillCompressionList(VDCompressionListHandle list, CompressionType const* types,
                                              size_t count)
{
    if (!list)
        return qtParamErr;
    Handle h = reinterpret_cast<Handle>(list);
    // A locked handle may be unable to grow, so it is unlocked for the resize. It is locked again
    // while the entries are filled, because they are written through a reference that must not
    // move, and the caller's state is put back on both ways out.
    const SignedByte state = HGetState(h);
    HUnlock(h);
    SetHandleSize(h, Size(count * sizeof(VDCompressionList)));
    if (const OSErr err = MemError(); err != noErr)
    {
        HSetState(h, state);
        return err;
    }
    HLock(h);
    std::memset(*h, 0, count * sizeof(VDCompressionList));
    for (size_t i = 0; i < count; i++)
        SetupCompressionListItem((*list)[i], types[i].type, types[i].name);
    HSetState(h, state);
    return noErr;
}

void OrvoVDig::ApplyFormatToMode(VideoMode& mode)
{
    if (!fFormat)
        return;
    // The mode is touched only when its format or rate really differs, so applying the same setup
    // again leaves it alone.
    if (!mode.GetFormat().Equals(*fFormat) || !vdig::Near(mode.GetFrameRate(), fRequestedRate))
        mode.SetFormat(*fFormat, fRequestedRate);
    // Read back after SetFormat because the mode may run at another rate than the one requested.
    const double modeRate = mode.GetFrameRate();
    fFrameDuration = vdig::Near(fRequestedRate, kFilmRate) ? 1000 : 100;
    fHardwareFrameDuration = vdig::Near(modeRate, kFilmRate) ? 1000 : 100;
    const TimeScale requested = TimeScaleForRate(fRequestedRate);
    const TimeScale hardware = TimeScaleForRate(modeRate);
    // Expresses one hardware frame in units of the requested scale. For 29.97 from a device at
    // 59.94 this is 100 * 2997 / 5994 = 50, so StepFrameTime keeps every second frame. At equal
    // rates the durations stay equal and no frame is dropped; a requested scale of 0 is left out.
    if (requested > 0 && requested < hardware)
        fHardwareFrameDuration = uint32_t(std::lround(double(fHardwareFrameDuration) * requested / hardware));
}
