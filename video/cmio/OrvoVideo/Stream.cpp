/*
 * Presents one direction of a device, capture or playback, as a stream with formats, frame rates,
 * a clock and a sample queue. Initialize builds the format list from the video configuration; a
 * client's choice goes through the TellHardware methods to SetVideoFormat, which sets the mode and
 * writes the choice back to the configuration. UpdatePropertyStates works the other way, reading
 * the configuration and announcing what changed. The device's state mutex guards the property
 * side, the stream's own mutex the format change and the queue callback, and a third lock the
 * frame times. Teardown stops the worker before it releases what the worker uses.
 */
#include "Stream.h"

#include "Device.h"
#include "PlugIn.h"

#include "CoreAudio/CoreAudioTypes.h"
#include "CoreMediaIO/CMIOStreamClock.h"
#include "firewire/FireWireConfigModes.h"
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFormat.h"
#include "pci/PCIVideoConfig.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace CMIO
{
namespace DP
{
namespace Orvo
{
namespace
{
constexpr unsigned long kOrvoCMIO2vuy = 0x32767579; // '2vuy'
constexpr unsigned long kOrvoCMIOv210 = 0x76323130; // 'v210'
// The pixel layouts offered, in order, and the raster words each is asked for with.
constexpr unsigned long kCodecs[] = {kOrvoCMIO2vuy, kOrvoCMIOv210};
// The bits of kOrvoCMIOScanMask hold the scan: 0x124 and 0x510 are interlaced, 0x224 and 0x610
// progressive, 0x710 segmented. 0x02 and 0x408 carry none, and for these the height decides.
constexpr VideoFormat::Flags kFormatFlags[] = {0x124, 0x224, 0x104, 0x204, 0x02, 0x408, 0x510, 0x610, 0x710};
// Two layouts times nine raster words.
constexpr size_t kOrvoCMIOFormatCapacity = 18;

constexpr VideoFormat::Flags kOrvoCMIOPlaybackBit = 0x80;
constexpr VideoFormat::Flags kOrvoCMIOScanMask = 0x300;
constexpr VideoFormat::Flags kOrvoCMIOInterlaced = 0x100;
constexpr VideoFormat::Flags kOrvoCMIOProgressive = 0x200;
constexpr VideoFormat::Flags kOrvoCMIOSegmented = 0x300;
constexpr VideoFormat::Flags kOrvoCMIOSoftwareOnly = 0x400;
// The configuration's codec setting that selects 10-bit pictures.
constexpr unsigned long kOrvoCMIOCodec10Bit = 0x4000;
constexpr unsigned long kOrvoCMIONTSC486Lines = 0x8000;

// Indexed by the configuration's frame rate ID shifted right by 12, so the order matters: 0x3000
// gives index 3, which is 29.97.
constexpr double kOrvoCMIOFireWireRates[8] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};

constexpr int32_t kOrvoCMIONanosPerSecond = 1000000000;
const char* const kOrvoCMIODebugDomain = "CMIO_DefaultModule.Debug";

struct OrvoCMIOPCIFlags
{
    unsigned long code;
    VideoFormat::Flags flags;
};
// A code without a row here leaves GetSelectedVideoFormat with its choice by NTSC line count.
constexpr OrvoCMIOPCIFlags kOrvoCMIOPCIFlagsTable[] = {
    {0x100, 0x02}, {0x200, 0x08}, {0x300, 0x210}, {0x400, 0x110}, {0x500, 0x310},
};
struct OrvoCMIOFireWireFlags
{
    unsigned long setting;
    VideoFormat::Flags flags;
};
// The reverse of the switch in SetVideoFormat, so the two must be changed together. Setting 0 has
// no row and stands for the default below: 480 lines at 29.97 is written as 0 and read back as
// 0x124.
constexpr OrvoCMIOFireWireFlags kOrvoCMIOFireWireFlagsTable[] = {
    {0x10000, 0x224}, {0x20000, 0x104}, {0x30000, 0x204}, {0x40000, 0x02},
    {0x50000, 0x408}, {0x60000, 0x510}, {0x70000, 0x610}, {0x80000, 0x710},
};
constexpr VideoFormat::Flags kOrvoCMIOFireWireDefaultFlags = 0x124;

CMIOObjectPropertyAddress OrvoCMIOAddress(CMIOObjectPropertySelector selector)
{
    return CMIOObjectPropertyAddress{selector, kCMIOObjectPropertyScopeGlobal,
                                     kCMIOObjectPropertyElementMaster};
}

// The device's format for a layout and raster word. The video library does not yet make FireWire
// formats through the interface's service: those come from the interface's format table directly.
VideoFormat OrvoCMIOMakeFormat(const VideoConfigPtr& config, unsigned long layout, VideoFormat::Flags flags)
{
    VideoFormat format(config, layout, flags);
    if (!format.IsValid() && config && config->GetFireWireVideoConfig(false))
        return VideoFormat(new FireWireVideoFormat(layout, flags));
    return format;
}

// "<height><p|i|PsF> 8-bit|10-bit".
std::string OrvoCMIOFormatName(const VideoFormat& format)
{
    const unsigned long height = format.Height();
    const char* scan = "i";
    switch (format.GetFlags() & kOrvoCMIOScanMask)
    {
    case kOrvoCMIOProgressive:
        scan = "p";
        break;
    case kOrvoCMIOInterlaced:
        scan = "i";
        break;
    case kOrvoCMIOSegmented:
        scan = "PsF";
        break;
    default:
        // Without scan bits, 720 lines count as progressive and other heights as interlaced. A
        // 486-line v210 format with scan bits 0x200 is named "486p 10-bit".
        scan = height == 720 ? "p" : "i";
        break;
    }
    return std::to_string(height) + scan + (format.QTFormat() == kOrvoCMIO2vuy ? " 8-bit" : " 10-bit");
}

// Builds the description's extensions; the caller owns the dictionary and releases it. The name
// becomes part of the description, and so takes part when descriptions are compared.
CFDictionaryRef OrvoCMIOCreateExtensions(const VideoFormat& format, const std::string& name)
{
    CFMutableDictionaryRef extensions = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(extensions, CFSTR("com.apple.cmio.format_extension.video.only_has_i_frames"),
                         kCFBooleanTrue);
    const unsigned long height = format.Height();
    const unsigned long scan = format.GetFlags() & kOrvoCMIOScanMask;
    // A segmented picture counts as one field, like a progressive one. Only an interlaced raster,
    // or one below or above 720 lines without scan bits, has two.
    const SInt32 fields =
        (height == 720 || scan == kOrvoCMIOProgressive || scan == kOrvoCMIOSegmented) ? 1 : 2;
    CFNumberRef fieldCount = CFNumberCreate(nullptr, kCFNumberSInt32Type, &fields);
    CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_FieldCount, fieldCount);
    CFRelease(fieldCount);
    CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_TransferFunction,
                         kCMFormatDescriptionTransferFunction_ITU_R_709_2);
    // From 720 lines up the colours follow ITU-R 709. Below that the primaries differ between NTSC
    // and the rest, while both share the 601 matrix.
    const bool hd = height >= 720;
    CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_ColorPrimaries,
                         hd                ? kCMFormatDescriptionColorPrimaries_ITU_R_709_2
                         : format.IsNTSC() ? kCMFormatDescriptionColorPrimaries_SMPTE_C
                                           : kCMFormatDescriptionColorPrimaries_EBU_3213);
    CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_YCbCrMatrix,
                         hd ? kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2
                            : kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4);
    CFStringRef text = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_FormatName, text);
    CFRelease(text);
    return extensions;
}

void OrvoCMIOCheck(OSStatus status)
{
    if (status != 0)
        throw CAException(status);
}
} // namespace

UInt32 GetFrameRatesForFormat(const VideoFormat& format, Float64* rates, UInt32 n)
{
    if (n < 1)
        return 0;
    // The array must have room for n rates. With n of 0 the function has already returned, so a
    // null pointer from an empty vector is not touched.
    for (UInt32 i = 0; i < n; ++i)
        rates[i] = format.GetNthPossibleFrameRate(i);
    return n;
}

CMTime OrvoCMIOFrameDuration(double rate)
{
    // Written as a negated comparison so that NaN, for which each comparison is false, is refused
    // as well.
    if (!(rate > 0) || !std::isfinite(rate))
        return kCMTimeInvalid;
    const bool whole = rate == std::floor(rate);
    const long scale = whole ? std::lround(100 * rate) : std::lround(1001 * rate);
    // The timescale of a CMTime is a signed 32-bit number, so a larger scale cannot be stored.
    if (scale <= 0 || scale > INT32_MAX)
        return kCMTimeInvalid;
    return CMTimeMake(whole ? 100 : 1001, static_cast<int32_t>(scale));
}

// Turns a delay in frames into nanoseconds: 4 frames at 25 per second are 160,000,000. A delay or
// rate that is not positive gives 0.
UInt64 OrvoCMIODelayNanos(double frames, double rate)
{
    if (!(rate > 0) || !std::isfinite(rate) || !(frames > 0))
        return 0;
    const double nanos = frames * 1e9 / rate;
    // The bound lies just under 2 to the power of 64, about 1.845e19; converting a larger double
    // to UInt64 would be undefined. Such a delay gives 0.
    return nanos < 1.8e19 ? static_cast<UInt64>(nanos) : 0;
}

// ---- Construction and set-up

Stream::Stream(CMIOObjectID objectID, PlugIn& plugIn, Device& owner, CMIOObjectPropertyScope direction,
               UInt32 startingChannel, VideoConfigPtr config)
    : CMIO::DP::Stream(objectID, plugIn, owner, direction == kCMIODevicePropertyScopeInput, startingChannel),
      fOrvoDevice(owner), fStreamName(CFSTR("Sample Stream")), fConfig(config), fClientFormat(config),
      fHardwareFormat(config)
{
    OrvoCMIOCheck(CMSimpleQueueCreate(nullptr, kQueueCapacity, &fQueue));
    // Until a frame supplies real times, all of these are marked invalid, so that zero is not
    // taken for a time.
    fTiming = CMSampleTimingInfo{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
    fOutputTime = kCMTimeInvalid;
    InvalidateFrameTimes();
    // The mode is looked up once and kept. It is null when the device has no isoc object, and the
    // methods that use fMode test for that.
    fMode = GetVideoMode();
}

Stream::~Stream()
{
    // The worker must be gone before the queue is drained and released.
    StopThread();
    try
    {
        DrainQueue();
    }
    catch (const CAException&)
    {
        // A queue that claims samples it does not give: nothing more to release.
    }
    if (fSampleDescription)
        CFRelease(fSampleDescription);
    if (fQueue)
        CFRelease(fQueue);
    // Teardown has already nulled these, so the deletes matter just for a stream that was not torn
    // down.
    delete fNoData;
    delete fOutputBuffers;
    delete fEndOfData;
    delete fFirstOutputTime;
    delete fScheduledOutputNotification;
}

VideoMode* Stream::GetVideoMode() const
{
    VideoIsoc* isoc = fOrvoDevice.GetIsoc().get();
    if (!isoc)
        return nullptr;
    return IsInput() ? isoc->GetCaptureMode() : isoc->GetPlaybackMode();
}

void Stream::Initialize()
{
    CMIO::DP::Stream::Initialize();
    GetFormatList()->SetIsSettable(true);
    AddAvailableFormatDescriptions();
    if (IsInput())
    {
        fNoData = new Property::NoData(*this, 250, 250, 0);
        AddProperty(fNoData);
    }
    else
    {
        fOutputBuffers = new Property::OutputBuffers(*this, 6, 3, 0, 0);
        AddProperty(fOutputBuffers);
        fEndOfData = new Property::EndOfData(*this, 0);
        AddProperty(fEndOfData);
        fFirstOutputTime = new Property::FirstOutputPresentationTimeStamp(*this, kCMTimeInvalid);
        AddProperty(fFirstOutputTime);
        fScheduledOutputNotification = new Property::ScheduledOutputNotificationProc(*this);
        AddProperty(fScheduledOutputNotification);
    }
    // A clock that is already there is kept. The stream's own address is passed as the source
    // identifier, which tells apart the clocks of streams that share the device's UID.
    if (!GetClockProperty()->GetClock())
    {
        CFStringRef uid = fOrvoDevice.CopyDeviceUID();
        CFTypeRef clock = nullptr;
        const OSStatus status = CMIOStreamClockCreate(nullptr, uid, this, CMTimeMake(1, 10), 100, 10, &clock);
        if (uid)
            CFRelease(uid);
        if (status != 0 || !clock)
            throw CAException(kCMIOHardwareUnspecifiedError);
        GetClockProperty()->SetClock(clock);
        CFRelease(clock);
    }
}

void Stream::Teardown()
{
    // The worker uses the properties and the clock released here.
    StopThread();
    // The list and fAvailableFormats are emptied together, because an index into one is used for
    // the other.
    if (GetFormatList())
        GetFormatList()->RemoveAllAvailableFormats();
    fAvailableFormats.clear();
    for (Property::Base** p :
         {reinterpret_cast<Property::Base**>(&fNoData), reinterpret_cast<Property::Base**>(&fEndOfData),
          reinterpret_cast<Property::Base**>(&fOutputBuffers),
          reinterpret_cast<Property::Base**>(&fFirstOutputTime),
          reinterpret_cast<Property::Base**>(&fScheduledOutputNotification)})
    {
        // Each property present is unregistered before it is deleted. The pointer is nulled so
        // that the destructor does not delete it again.
        if (!*p)
            continue;
        RemoveProperty(*p);
        delete *p;
        *p = nullptr;
    }
    if (GetClockProperty() && GetClockProperty()->GetClock())
    {
        // Clients may still hold references to the clock, so it is invalidated before the stream
        // lets go of it.
        CMIOStreamClockInvalidate(GetClockProperty()->GetClock());
        GetClockProperty()->SetClock(nullptr);
    }
    CMIO::DP::Stream::Teardown();
}

CFTypeRef Stream::GetClock() const
{
    return GetClockProperty() ? GetClockProperty()->GetClock() : nullptr;
}

CFStringRef Stream::CopyStreamName() const
{
    CFRetain(fStreamName);
    return fStreamName;
}

UInt32 Stream::GetLatency() const
{
    if (!fConfig)
        return 0;
    if (IsInput())
        return static_cast<UInt32>(fConfig->ReadVideoCaptureDelay());
    // Playback counts four more than the configured delay: a setting of 2 is reported as 6.
    return static_cast<UInt32>(fConfig->ReadVideoPlaybackDelay() + 4);
}

CMSimpleQueueRef Stream::CopyBufferQueue(CMIODeviceStreamQueueAlteredProc proc, void* refCon)
{
    // The worker calls the procedure while it holds the stream's mutex.
    fMutex.Lock("CMIO::DP::Orvo::Stream::CopyBufferQueue");
    // Both values change under one hold of the mutex, so that the worker cannot call a new
    // procedure with the old context. The queue returned carries a reference that the caller has
    // to release.
    fQueueAlteredProc = proc;
    fQueueAlteredRefCon = refCon;
    fMutex.Unlock();
    CFRetain(fQueue);
    return fQueue;
}

void Stream::PropertyListenerAdded(const CMIOObjectPropertyAddress& address)
{
    DebugMessage(kOrvoCMIODebugDomain, "DP::Orvo::Stream::PropertyListenerAdded\n\n");
    CMIO::DP::Stream::PropertyListenerAdded(address);
}

// ---- Formats

VideoFormat Stream::GetSelectedVideoFormat() const
{
    const unsigned long layout =
        fConfig && fConfig->GetCoreMediaIOCodec() == kOrvoCMIOCodec10Bit ? kOrvoCMIOv210 : kOrvoCMIO2vuy;
    const VideoFormat::Flags direction = IsInput() ? 0 : kOrvoCMIOPlaybackBit;
    if (!fConfig)
        return VideoFormat(fConfig);
    if (PCIVideoConfig* pci = fConfig->GetPCIVideoConfig(false))
    {
        auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(pci->GetPCIConfigMode());
        // A missing mode reads as code 0, which has no row in the table, so the flags chosen by
        // line count stay.
        const unsigned long code = mode ? mode->GetFormat() : 0;
        VideoFormat::Flags flags = pci->GetCoreMediaIONTSCLines() != 0 ? 0x04 : 0x24;
        for (const auto& row : kOrvoCMIOPCIFlagsTable)
            if (row.code == code)
                flags = row.flags;
        return OrvoCMIOMakeFormat(fConfig, layout, flags | direction);
    }
    if (FireWireVideoConfig* fw = fConfig->GetFireWireVideoConfig(false))
    {
        const unsigned long setting = fw->GetCoreMediaIOFormat();
        VideoFormat::Flags flags = kOrvoCMIOFireWireDefaultFlags;
        for (const auto& row : kOrvoCMIOFireWireFlagsTable)
            if (row.setting == setting)
                flags = row.flags;
        return OrvoCMIOMakeFormat(fConfig, layout, flags | direction);
    }
    return VideoFormat(fConfig);
}

Float64 Stream::GetSelectedFrameRate() const
{
    if (!fConfig)
        return 0;
    if (FireWireVideoConfig* fw = fConfig->GetFireWireVideoConfig(false))
    {
        const unsigned long index = fw->GetCoreMediaIOFrameRateID() >> 12;
        // An index beyond the table falls back to 29.97.
        return index < 8 ? kOrvoCMIOFireWireRates[index] : kOrvoCMIOFireWireRates[3];
    }
    if (fConfig->GetPCIVideoConfig(false))
        return (IsInput() ? fConfig->GetCaptureConfigRef() : fConfig->GetPlaybackConfigRef())
            .GetFWFrameRateValue();
    return 0;
}

VideoFormat Stream::GetCurrentVideoFormat() const
{
    // Once SetVideoFormat has succeeded, the client's own format counts; until then, and after the
    // settings have moved to another format, the configuration's.
    return fFormatApplied ? fClientFormat : GetSelectedVideoFormat();
}

// Fills the framework's list and fAvailableFormats in the same order, so that index i means the
// same format in both. The two lookups below depend on this. Only fAvailableFormats is cleared
// here, so the framework's list has to be empty on entry.
void Stream::AddAvailableFormatDescriptions()
{
    Property::FormatList* list = GetFormatList();
    fAvailableFormats.clear();
    fAvailableFormats.reserve(kOrvoCMIOFormatCapacity);
    const VideoFormat selected = GetSelectedVideoFormat();
    const VideoFormat::Flags direction = IsInput() ? 0 : kOrvoCMIOPlaybackBit;
    for (unsigned long layout : kCodecs)
        for (VideoFormat::Flags word : kFormatFlags)
        {
            VideoFormat format = OrvoCMIOMakeFormat(fConfig, layout, word | direction);
            // A raster the device does not know is not offered.
            if (!format.IsValid())
                continue;
            // Compares with the last accepted format alone: repeats are dropped when they follow
            // each other, as when two neighbouring raster words give the same format.
            if (!fAvailableFormats.empty() && format.Equals(fAvailableFormats.back()))
                continue;
            const std::string name = OrvoCMIOFormatName(format);
            CFDictionaryRef extensions = OrvoCMIOCreateExtensions(format, name);
            CMVideoFormatDescriptionRef description = nullptr;
            const OSStatus status = CMVideoFormatDescriptionCreate(
                nullptr, static_cast<CMVideoCodecType>(format.QTFormat()),
                static_cast<int32_t>(format.Width()), static_cast<int32_t>(format.Height()), extensions,
                &description);
            // Released before the status is checked, so that a failure which throws does not leak
            // the dictionary.
            CFRelease(extensions);
            OrvoCMIOCheck(status);
            list->AddAvailableFormat(description);
            fAvailableFormats.push_back(format);
            std::vector<Float64> rates(format.GetNumPossibleFrameRates());
            const UInt32 n = GetFrameRatesForFormat(format, rates.data(), static_cast<UInt32>(rates.size()));
            list->SetFrameRates(description, rates.data(), n);
            if (format.Equals(selected))
                list->SetCurrentFormat(description, false);
            CFRelease(description);
        }
    list->SetCurrentFrameRate(GetSelectedFrameRate(), false);
}

// The result is borrowed from the format list and must not be released here. A format that is not
// offered gives null.
CMFormatDescriptionRef Stream::VideoFormatToFormatDescription(const VideoFormat& format) const
{
    for (size_t i = 0; i < fAvailableFormats.size(); ++i)
        if (fAvailableFormats[i].Equals(format))
            return GetFormatList()->GetAvailableFormat(static_cast<UInt32>(i));
    return nullptr;
}

// Compares descriptions by content, so a client may pass one it built itself. When nothing
// matches, the output format is left as it was.
bool Stream::FormatDescriptionToVideoFormat(CMFormatDescriptionRef description, VideoFormat& format) const
{
    for (size_t i = 0; i < fAvailableFormats.size(); ++i)
        if (CMFormatDescriptionEqual(GetFormatList()->GetAvailableFormat(static_cast<UInt32>(i)),
                                     description))
        {
            format = fAvailableFormats[i];
            return true;
        }
    return false;
}

// Compares the configuration with what the list shows and announces the differences in one
// notification. If nothing differs, no listener is called.
void Stream::UpdatePropertyStates()
{
    CAMutex::Locker lock(*fOrvoDevice.GetObjectStateMutex());
    Property::FormatList* list = GetFormatList();
    if (!list)
        return;
    std::vector<CMIOObjectPropertyAddress> changed;
    CMFormatDescriptionRef description = VideoFormatToFormatDescription(GetSelectedVideoFormat());
    // Comparing pointers is enough, since both sides come from the same list. A selected format
    // that is not offered gives null and leaves the current one in place.
    if (description && description != list->GetCurrentFormat())
    {
        // From here GetCurrentVideoFormat follows the settings again, not the format a client set
        // earlier.
        fFormatApplied = false;
        list->SetCurrentFormat(description, false);
        changed.push_back(OrvoCMIOAddress(kCMIOStreamPropertyFormatDescription));
        changed.push_back(OrvoCMIOAddress(kCMIOStreamPropertyFrameRates));
    }
    const Float64 rate = GetSelectedFrameRate();
    if (rate != list->GetCurrentFrameRate())
    {
        list->SetCurrentFrameRate(rate, false);
        changed.push_back(OrvoCMIOAddress(kCMIOStreamPropertyFrameRate));
    }
    if (!changed.empty())
        PropertiesChanged(static_cast<UInt32>(changed.size()), changed.data());
}

// Applies a format to the mode and then records it in the configuration, which must not be null. A
// rate of 0 means that the caller has no preference. The rate passed in does not hold for NTSC
// formats with an interlaced or progressive scan, where the scan fixes it.
void Stream::SetVideoFormat(const VideoFormat& format, Float64 rate)
{
    fMutex.Lock("CMIO::DP::Orvo::Stream::SetVideoFormat");
    try
    {
        VideoFormat hardware(format.GetHardwareFormat(fConfig));
        if (!hardware.Equals(fHardwareFormat))
            fHardwareFormat = hardware;
        if (format.IsNTSC())
        {
            const VideoFormat::Flags scan = format.GetFlags() & kOrvoCMIOScanMask;
            // A request for 25 with an interlaced NTSC format therefore reaches the mode as 29.97.
            if (scan == kOrvoCMIOInterlaced)
                rate = 29.97;
            else if (scan == kOrvoCMIOProgressive)
                rate = 23.976;
        }
        fSoftwareConversion = (format.GetFlags() & kOrvoCMIOSoftwareOnly) != 0;
        fClientFormat = format;
        // The mode is set before the configuration is written, so a format the mode rejects by
        // throwing is not recorded there.
        if (fMode)
            fMode->SetFormat(fHardwareFormat, rate);
        fFormatApplied = true;

        // Tell the configuration what the plug-in now offers, where the setup application and other
        // processes see it.
        fConfig->SetCoreMediaIOCodec(format.QTFormat() == kOrvoCMIO2vuy ? 0 : kOrvoCMIOCodec10Bit,
                                     VideoConfig::kSendIfChanged);
        const unsigned long height = format.Height();
        if (PCIVideoConfig* pci = fConfig->GetPCIVideoConfig(false))
        {
            if (format.IsNTSC())
                pci->SetCoreMediaIONTSCLines(height == 480 ? 0 : kOrvoCMIONTSC486Lines,
                                             VideoConfig::kSendIfChanged);
        }
        else if (FireWireVideoConfig* fw = fConfig->GetFireWireVideoConfig(false))
        {
            // The rate the client asked for, or the selected one, is what the settings keep: the
            // FireWire capture mode's own rate reads back the interface's corrected value, which
            // need not be the client's choice.
            const double modeRate = rate > 0 ? rate : GetSelectedFrameRate();
            const unsigned long rateID = VideoConfig::FireWireConfigMode::RateToRateID(modeRate);
            const VideoFormat::Flags scan = format.GetFlags() & kOrvoCMIOScanMask;
            unsigned long code = 0;
            // Picks the setting that GetSelectedVideoFormat will read back. Heights of 480 and 486
            // need the rate ID to tell interlaced from progressive: 486 lines at 0x3000 give
            // 0x20000, at another rate 0x30000. The default branch goes by the scan bits, with
            // interlaced as its fallback.
            switch (height)
            {
            case 480:
                code = rateID == 0x3000 ? 0 : 0x10000;
                break;
            case 486:
                code = rateID == 0x3000 ? 0x20000 : 0x30000;
                break;
            case 576:
                code = 0x40000;
                break;
            case 720:
                code = 0x50000;
                break;
            default:
                code = scan == kOrvoCMIOProgressive ? 0x70000
                       : scan == kOrvoCMIOSegmented ? 0x80000
                                                    : 0x60000;
                break;
            }
            fw->SetCoreMediaIOFormat(code, rateID, VideoConfig::kSendIfChanged);
        }
    }
    catch (...)
    {
        // The mutex is locked by hand, so it has to be released here before the error travels on.
        fMutex.Unlock();
        throw;
    }
    fMutex.Unlock();
    // Called after the unlock, because it takes the device's state mutex and notifies listeners;
    // neither should happen while the worker is kept waiting for the stream's mutex.
    UpdatePropertyStates();
}

bool Stream::TellHardwareToSetFormatDescription(CMFormatDescriptionRef description)
{
    // Another process that is the device's master blocks the change. A process ID of -1 means that
    // there is no master, and then anyone may set the format.
    if (!fOrvoDevice.DeviceMasterIsOwnedBySelf() && fOrvoDevice.GetDeviceMasterProperty() &&
        fOrvoDevice.GetDeviceMasterProperty()->GetMasterProcessID() != -1)
        throw CAException(kCMIODevicePermissionsError);
    VideoFormat format(fConfig);
    if (!FormatDescriptionToVideoFormat(description, format))
        throw CAException(kUnofferedFormatError);
    // Asking for the format already applied succeeds even while the mode is running. Only a real
    // change requires it to be stopped.
    if (!fFormatApplied || !format.Equals(fClientFormat))
    {
        if (fMode && fMode->IsActive())
            throw CAException(kCMIOHardwareNotStoppedError);
        SetVideoFormat(format, 0);
        // The mode may have settled on its own rate, since 0 was passed, so the list takes over
        // what the mode reports.
        if (fMode)
            GetFormatList()->SetCurrentFrameRate(fMode->GetFrameRate(), false);
    }
    return true;
}

bool Stream::TellHardwareToSetFrameRate(Float64 rate)
{
    if (!fOrvoDevice.DeviceMasterIsOwnedBySelf() && fOrvoDevice.GetDeviceMasterProperty() &&
        fOrvoDevice.GetDeviceMasterProperty()->GetMasterProcessID() != -1)
        throw CAException(kCMIODevicePermissionsError);
    const double modeRate = fMode ? fMode->GetFrameRate() : GetFormatList()->GetCurrentFrameRate();
    // The list and the mode must both show the rate already; if they disagree, the format is
    // applied again to bring them together.
    if (GetFormatList()->GetCurrentFrameRate() == rate && modeRate == rate)
        return true;
    if (fMode && fMode->IsActive())
        throw CAException(kCMIOHardwareNotStoppedError);
    SetVideoFormat(GetCurrentVideoFormat(), rate);
    // True only if the mode reports exactly the rate asked for. If SetVideoFormat replaced it with
    // a fixed NTSC rate, the comparison is with the caller's value and fails.
    return fMode ? fMode->GetFrameRate() == rate : true;
}

// ---- Properties

bool Stream::HasProperty(const CMIOObjectPropertyAddress& address) const
{
    // This property is answered without the device's state mutex, here and in the three methods
    // below. Its value rests on the frame times, which have a lock of their own.
    if (address.mSelector == kCMIOStreamPropertyInitialPresentationTimeStampForLinkedAndSyncedAudio)
        return true;
    CAMutex::Locker lock(*fOrvoDevice.GetObjectStateMutex());
    return CMIO::DP::Stream::HasProperty(address);
}

bool Stream::IsPropertySettable(const CMIOObjectPropertyAddress& address) const
{
    if (address.mSelector == kCMIOStreamPropertyInitialPresentationTimeStampForLinkedAndSyncedAudio)
        return false;
    CAMutex::Locker lock(*fOrvoDevice.GetObjectStateMutex());
    return CMIO::DP::Stream::IsPropertySettable(address);
}

UInt32 Stream::GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                   const void* qualifierData) const
{
    if (address.mSelector == kCMIOStreamPropertyInitialPresentationTimeStampForLinkedAndSyncedAudio)
        return sizeof(CMTime);
    CAMutex::Locker lock(*fOrvoDevice.GetObjectStateMutex());
    return CMIO::DP::Stream::GetPropertyDataSize(address, qualifierDataSize, qualifierData);
}

void Stream::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    if (address.mSelector == kCMIOStreamPropertyInitialPresentationTimeStampForLinkedAndSyncedAudio)
    {
        // The qualifier carries the audio time stamp to be placed on the video time line, so both
        // sizes must match exactly.
        if (qualifierDataSize != sizeof(AudioTimeStamp) || !qualifierData || dataSize != sizeof(CMTime))
            throw CAException(kCMIOHardwareBadPropertySizeError);
        AudioTimeStamp stamp;
        // Copied byte by byte, because an untyped pointer from a client need not be aligned for
        // the structure.
        std::memcpy(&stamp, qualifierData, sizeof stamp);
        if (!(stamp.mFlags & kAudioTimeStampHostTimeValid))
            throw CAException(kCMIOHardwareUnspecifiedError);
        // A stream that is not running answers with an invalid time, whereas one that runs but has
        // no frame yet gets an indefinite time from InitialPresentationTime.
        const CMTime answer = Streaming() ? InitialPresentationTime(stamp.mHostTime) : kCMTimeInvalid;
        std::memcpy(data, &answer, sizeof answer);
        dataUsed = sizeof answer;
        return;
    }
    CAMutex::Locker lock(*fOrvoDevice.GetObjectStateMutex());
    CMIO::DP::Stream::GetPropertyData(address, qualifierDataSize, qualifierData, dataSize, dataUsed, data);
}

void Stream::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, const void* data)
{
    // Refused before the mutex is taken if another process holds the device in hog mode.
    if (!fOrvoDevice.HogModeIsOwnedBySelfOrIsFree())
        throw CAException(kCMIODevicePermissionsError);
    CAMutex::Locker lock(*fOrvoDevice.GetObjectStateMutex());
    CMIO::DP::Stream::SetPropertyData(address, qualifierDataSize, qualifierData, dataSize, data);
}

// ---- Latest frame times ('ipls')

void Stream::InvalidateFrameTimes()
{
    std::lock_guard<std::mutex> hold(fFrameTimesLock);
    // With both records invalid, InitialPresentationTime has nothing to go by and answers with an
    // indefinite time until the next frame is published.
    for (FrameTimeRecord& r : fFrameTimes)
        r = FrameTimeRecord{kCMTimeInvalid, 0, false};
    fNewerFrameTime = 0;
}

void Stream::PublishFrameTime(CMTime time, UInt64 hostTime)
{
    // The records are read by property calls on other threads: written and read under one lock, so
    // that a reader never sees a record half written.
    std::lock_guard<std::mutex> hold(fFrameTimesLock);
    // The two slots take turns: with fNewerFrameTime at 0 the new time goes into slot 1, which
    // then becomes the newer.
    const int older = 1 - fNewerFrameTime;
    fFrameTimes[older] = FrameTimeRecord{time, hostTime, true};
    fFrameTimes[fNewerFrameTime].valid = false;
    fNewerFrameTime = older;
}

// Places a host time on the stream's time line by its distance from the latest published frame.
// Subtracting before a frame and adding after it lets audio from either side of the frame be
// placed.
CMTime Stream::InitialPresentationTime(UInt64 audioHostTime) const
{
    FrameTimeRecord records[2];
    {
        // Held just for the copy, so that the thread publishing frames does not wait for the
        // arithmetic.
        std::lock_guard<std::mutex> hold(fFrameTimesLock);
        records[0] = fFrameTimes[0];
        records[1] = fFrameTimes[1];
    }
    const FrameTimeRecord* chosen = nullptr;
    for (const FrameTimeRecord& r : records)
        if (r.valid && CMTIME_IS_VALID(r.time) && (!chosen || r.hostTime >= chosen->hostTime))
            chosen = &r;
    if (!chosen)
        return kCMTimeIndefinite;
    const CMTime t = chosen->time;
    const UInt64 h = chosen->hostTime;
    if (audioHostTime == h)
        return t;
    // The smaller value is taken from the larger because the times are unsigned, and a negative
    // difference would wrap to a huge number.
    const UInt64 distance = audioHostTime < h ? h - audioHostTime : audioHostTime - h;
    // The offset is brought to the frame's own timescale first: a distance of 10,000,000 is 10 ms,
    // or 900 units at a timescale of 90000.
    const CMTime offset =
        CMTimeConvertScale(CMTimeMake(static_cast<int64_t>(distance), kOrvoCMIONanosPerSecond), t.timescale,
                           kCMTimeRoundingMethod_Default);
    return audioHostTime < h ? CMTimeSubtract(t, offset) : CMTimeAdd(t, offset);
}
} // namespace Orvo
} // namespace DP
} // namespace CMIO
