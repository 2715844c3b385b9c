// The settings of a FireWire video interface: which bit field of which register each accessor
// touches (values are taken and given in place, unshifted), the formats each model carries, the
// bus bandwidth rule, the delays the interface adds, and the time code carried with a frame.
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFormat.h"

#include "XML/XMLSerializableUtils.h"
#include "lib/VideoIsoc.h"

#include <cmath>
#include <iterator>

using namespace FireWireVideo;

namespace
{
// Masks of the fields.
constexpr unsigned long kTimecodeSourceMask = 0x7;
// The setters and getters pass values at the field's own bit position, so the two bits of this
// field read as 0, 0x100, 0x200 or 0x300, not as 0 to 3.
constexpr unsigned long kTimecodeDestMask = 0x300;
constexpr unsigned long kSDIOutTimecodeMask = 0x30000;
// This mask and the next seven, down to kDownConversionMask, divide one register, fMode. They
// share no bit, which lets each field be set on its own; a new mask for that register has to keep
// clear of them.
constexpr unsigned long kInputSourceMask = 0x7;
constexpr unsigned long kPulldownMask = 0x8;
constexpr unsigned long kHDMISourceMask = 0x800;
constexpr unsigned long kAutoDetectMask = 0xC0000;
constexpr unsigned long kBypassUpMask = 0x400000;
constexpr unsigned long kBypassDownMask = 0x800000;
constexpr unsigned long kUpConversionMask = 0x3000000;
constexpr unsigned long kDownConversionMask = 0xC000000;
// The seven masks from here to kPALLegalizerMask lie in fDisplay, between bit 0 and bit 21, again
// without overlap.
constexpr unsigned long kSharpnessMask = 0xFF;
constexpr unsigned long kFrameEdgeMask = 0x800;
constexpr unsigned long kPauseModeMask = 0x1000;
constexpr unsigned long kPauseFieldMask = 0x2000;
constexpr unsigned long kDeinterlaceMask = 0xC000;
constexpr unsigned long kNTSCLegalizerMask = 0xF0000;
constexpr unsigned long kPALLegalizerMask = 0x300000;
constexpr unsigned long kHDMIOutMask = 0xC;
constexpr unsigned long kHDMIColorMask = 0x3;
constexpr unsigned long kNTSCSetupMask = 0x3;
// Bits 2 to 4 of fAnalogFormat, just above the two bits of kSDColorMask in the same register.
// kHDColorMask has the same value as kSDColorMask but is used with another register, fHDColor.
constexpr unsigned long kAnalogFormatMask = 0x1C;
constexpr unsigned long kSDColorMask = 0x3;
constexpr unsigned long kHDColorMask = 0x3;
constexpr unsigned long kPlaybackClockMask = 0x30000;
// This mask and the next three share fCoreMediaIO: bit 0, bits 2 and 3, bits 16 to 19 and bits 20
// to 22.
constexpr unsigned long kConsolePreviewMask = 0x1;
constexpr unsigned long kConsoleQualityMask = 0xC;
constexpr unsigned long kCMIOFormatMask = 0xF0000;
constexpr unsigned long kCMIORateMask = 0x700000;
constexpr unsigned long kBandwidthMask = 0xFFF;
// Bits 12 and 13 of fAvidAudio, with kAvidTwoBanksBit above them at bit 14. Bits 0 to 11 below
// hold four 3-bit fields, reached by shifting kAvidBankFieldMask.
constexpr unsigned long kAvidBankStateMask = 0x3000;
constexpr unsigned long kAvidTwoBanksBit = 0x4000;
constexpr unsigned long kAvidBankFieldMask = 0x7;

// The three bandwidths are stored as plain numbers, not as codes; 400 is 0x190 and fits the 12
// bits of kBandwidthMask.
constexpr unsigned long kBandwidthFast = 400;
constexpr unsigned long kBandwidthSafe = 250;
constexpr unsigned long kBandwidthLow = 200;
// 'sped' codes: 800 Mbit/s, and not known yet.
constexpr unsigned long kSpeed800 = 3;
constexpr unsigned long kSpeedUnknown = 0x80000000;
// The starting value of the variable that the speed is read into. It is neither of the two codes
// that permit 400, so permission has to come from what the read stores.
constexpr unsigned long kSpeedPreset = 2;
// The bus speed (register 16 coding) that the bandwidth rule checks, and the bytes one cycle takes.
constexpr unsigned long kBusSpeed400 = 0x200;
constexpr unsigned long kMaxCycleBytes = 4915;

// Index into kInputNames of the first HD entry: inputs 0 to 4 are SD, 5 to 7 are HD. Moving
// entries of the table means changing this number too.
constexpr unsigned long kFirstHDInput = 5;
// Composite is singled out because both ReadVideoCaptureDelay and ReadVideoConversionDelay add one
// frame for it.
constexpr unsigned long kInputComposite = 0;

// Indexed by the value of the input source field. The eight entries cover each value that
// kInputSourceMask can yield, 0 to 7.
const char* const kInputNames[] = {
    "SD Composite", "SD S-Video",         "SD Component YPbPr", "SD Component RGB",
    "SD SDI",       "HD Component YPbPr", "HD Component RGB",   "HD SDI",
};

// Shift of an Avid bank's 3-bit field in register 812.
unsigned long AvidAudioBankToShift(int bank, bool flag)
{
    // With the flag the two fields sit at bits 0 and 3, without it at bits 6 and 9. A bank other
    // than 1 is taken as the second one, so bank 2 without the flag gives shift 9 and the field
    // mask 0x7 << 9 = 0xE00.
    if (flag)
        return bank == 1 ? 0 : 3;
    return bank == 1 ? 6 : 9;
}

// More than 30 frames per second (and not about 30).
bool IsFast(double rate)
{
    // The first test keeps a rate that comes out a hair above 30 from counting as fast. So 25 and
    // 30 are not fast, while 50 and 60 are.
    return !IsAbout(rate, 30) && rate > 30;
}

unsigned char BCD(int v)
{
    // The tens digit goes to the high four bits and the units to the low four: 37 becomes 0x37.
    // The value has to lie between 0 and 99; at 100 the tens part is 10, which is no decimal digit
    // any more.
    return static_cast<unsigned char>((((v / 10) << 4) | (v % 10)) & 0xFF);
}
} // namespace

// ---- bit fields

void FireWireVideoConfig::SetInputSource(unsigned long v, SendOption o)
{
    SetField(fMode, kInputSourceMask, v, o);
}
unsigned long FireWireVideoConfig::GetInputSource() const
{
    return fMode.Get() & kInputSourceMask;
}
void FireWireVideoConfig::SetTimecodeSource(unsigned long v, SendOption o)
{
    SetField(fSettings, kTimecodeSourceMask, v, o);
    // Called after the field is set, so that it works from the new source, and called whichever
    // SendOption was given.
    UpdateSerialDriverMode();
}
unsigned long FireWireVideoConfig::GetTimecodeSource()
{
    return fSettings.Get() & kTimecodeSourceMask;
}
void FireWireVideoConfig::SetTimecodeDest(unsigned long v, SendOption o)
{
    SetField(fSettings, kTimecodeDestMask, v, o);
}
unsigned long FireWireVideoConfig::GetTimecodeDest()
{
    return fSettings.Get() & kTimecodeDestMask;
}
void FireWireVideoConfig::SetSDIOutTimecodeFormat(unsigned long v, SendOption o)
{
    SetField(fSettings, kSDIOutTimecodeMask, v, o);
}
unsigned long FireWireVideoConfig::GetSDIOutTimecodeFormat()
{
    return fSettings.Get() & kSDIOutTimecodeMask;
}
void FireWireVideoConfig::SetPauseInterlacedMode(unsigned long v, SendOption o)
{
    SetField(fDisplay, kPauseModeMask, v, o);
}
unsigned long FireWireVideoConfig::GetPauseInterlacedMode()
{
    return fDisplay.Get() & kPauseModeMask;
}
void FireWireVideoConfig::SetPauseInterlacedField(unsigned long v, SendOption o)
{
    SetField(fDisplay, kPauseFieldMask, v, o);
}
unsigned long FireWireVideoConfig::GetPauseInterlacedField()
{
    return fDisplay.Get() & kPauseFieldMask;
}
void FireWireVideoConfig::SetHDMIOutMode(unsigned long v, SendOption o)
{
    SetField(fHDMI, kHDMIOutMask, v, o);
}
void FireWireVideoConfig::SetNTSCSetup(unsigned long v, SendOption o)
{
    SetField(fNTSCSetup, kNTSCSetupMask, v, o);
}
void FireWireVideoConfig::SetHDMIColorSpace(unsigned long v, SendOption o)
{
    SetField(fHDMI, kHDMIColorMask, v, o);
}
void FireWireVideoConfig::SetAnalogFormat(unsigned long v, SendOption o)
{
    SetField(fAnalogFormat, kAnalogFormatMask, v, o);
}
void FireWireVideoConfig::SetPlaybackClockSource(unsigned long v, SendOption o)
{
    SetField(fPlayback, kPlaybackClockMask, v, o);
}
unsigned long FireWireVideoConfig::GetPlaybackClockSource()
{
    return fPlayback.Get() & kPlaybackClockMask;
}
void FireWireVideoConfig::SetAutoDetectFormatMode(unsigned long v, SendOption o)
{
    SetField(fMode, kAutoDetectMask, v, o);
}
unsigned long FireWireVideoConfig::GetAutoDetectFormatMode()
{
    return fMode.Get() & kAutoDetectMask;
}
void FireWireVideoConfig::SetHDMISource(unsigned long v, SendOption o)
{
    SetField(fMode, kHDMISourceMask, v, o);
}
unsigned long FireWireVideoConfig::GetHDMISource()
{
    return fMode.Get() & kHDMISourceMask;
}
void FireWireVideoConfig::SetPulldownMode(unsigned long v, SendOption o)
{
    SetField(fMode, kPulldownMask, v, o);
}
unsigned long FireWireVideoConfig::GetPulldownMode()
{
    return fMode.Get() & kPulldownMask;
}
void FireWireVideoConfig::SetUpConvertSharpness(unsigned long v, SendOption o)
{
    SetField(fDisplay, kSharpnessMask, v, o);
}
unsigned long FireWireVideoConfig::GetUpConvertSharpness()
{
    return fDisplay.Get() & kSharpnessMask;
}
void FireWireVideoConfig::SetNTSCBroadcastLegalizer(unsigned long v, SendOption o)
{
    SetField(fDisplay, kNTSCLegalizerMask, v, o);
}
unsigned long FireWireVideoConfig::GetNTSCBroadcastLegalizer()
{
    return fDisplay.Get() & kNTSCLegalizerMask;
}
void FireWireVideoConfig::SetPALBroadcastLegalizer(unsigned long v, SendOption o)
{
    SetField(fDisplay, kPALLegalizerMask, v, o);
}
unsigned long FireWireVideoConfig::GetPALBroadcastLegalizer()
{
    return fDisplay.Get() & kPALLegalizerMask;
}
void FireWireVideoConfig::SetDeinterlacingMode(unsigned long v, SendOption o)
{
    SetField(fDisplay, kDeinterlaceMask, v, o);
}
unsigned long FireWireVideoConfig::GetDeinterlacingMode()
{
    return fDisplay.Get() & kDeinterlaceMask;
}
void FireWireVideoConfig::SetFrameEdgeLimit(unsigned long v, SendOption o)
{
    SetField(fDisplay, kFrameEdgeMask, v, o);
}
unsigned long FireWireVideoConfig::GetFrameEdgeLimit()
{
    return fDisplay.Get() & kFrameEdgeMask;
}
void FireWireVideoConfig::SetUpConversionMode(unsigned long v, SendOption o)
{
    SetField(fMode, kUpConversionMask, v, o);
}
unsigned long FireWireVideoConfig::GetUpConversionMode()
{
    return fMode.Get() & kUpConversionMask;
}
void FireWireVideoConfig::SetDownConversionMode(unsigned long v, SendOption o)
{
    SetField(fMode, kDownConversionMask, v, o);
}
unsigned long FireWireVideoConfig::GetDownConversionMode()
{
    return fMode.Get() & kDownConversionMask;
}
void FireWireVideoConfig::SetSDColorSpace(unsigned long v, SendOption o)
{
    // The SD colour space shares its register with the field of SetAnalogFormat, whereas the HD
    // colour space below has a register to itself.
    SetField(fAnalogFormat, kSDColorMask, v, o);
}
unsigned long FireWireVideoConfig::GetSDColorSpace()
{
    return fAnalogFormat.Get() & kSDColorMask;
}
void FireWireVideoConfig::SetHDColorSpace(unsigned long v, SendOption o)
{
    SetField(fHDColor, kHDColorMask, v, o);
}
unsigned long FireWireVideoConfig::GetHDColorSpace()
{
    return fHDColor.Get() & kHDColorMask;
}
void FireWireVideoConfig::SetConsolePreview(unsigned long v, SendOption o)
{
    SetField(fCoreMediaIO, kConsolePreviewMask, v, o);
}
unsigned long FireWireVideoConfig::GetConsolePreview()
{
    return fCoreMediaIO.Get() & kConsolePreviewMask;
}
void FireWireVideoConfig::SetConsolePreviewQuality(unsigned long v, SendOption o)
{
    SetField(fCoreMediaIO, kConsoleQualityMask, v, o);
}
unsigned long FireWireVideoConfig::GetConsolePreviewQuality()
{
    return fCoreMediaIO.Get() & kConsoleQualityMask;
}
void FireWireVideoConfig::SetBypassUpconvertColorConvert(unsigned long v, SendOption o)
{
    SetField(fMode, kBypassUpMask, v, o);
}
unsigned long FireWireVideoConfig::GetBypassUpconvertColorConvert()
{
    return fMode.Get() & kBypassUpMask;
}
void FireWireVideoConfig::SetBypassDnconvertColorConvert(unsigned long v, SendOption o)
{
    SetField(fMode, kBypassDownMask, v, o);
}
unsigned long FireWireVideoConfig::GetBypassDnconvertColorConvert()
{
    return fMode.Get() & kBypassDownMask;
}

bool FireWireVideoConfig::IsSDInput()
{
    // Decides from the input source register alone. The format of the stream is a separate matter,
    // and the delay rules further down compare the two.
    return GetInputSource() < kFirstHDInput;
}

bool FireWireVideoConfig::IsHDInput()
{
    return !IsSDInput();
}

// ---- full-raster bandwidth

// 400 needs an 800 Mbit/s path to the interface; a speed not known yet, or a driver that cannot
// say, allows it.
bool FireWireVideoConfig::CanDoFullRasterBandwidth(unsigned long bandwidth)
{
    // Only 400 depends on the path, so other bandwidths are accepted without a read from the
    // interface.
    if (bandwidth != kBandwidthFast)
        return true;
    unsigned long speed = kSpeedPreset;
    // A failed read is no proof of a slow path, so it does not forbid 400.
    if (!ReadQuadletSync(kSpeedAddress, speed))
        return true;
    return speed == kSpeed800 || speed == kSpeedUnknown;
}

void FireWireVideoConfig::SetFullRasterBandwidth(unsigned long bandwidth, SendOption option)
{
    // A bandwidth that the path cannot carry is replaced by 250 without notice to the caller.
    // Asked for 400 with speed code 2, this sets 250; asked for 200, it sets 200.
    SetField(fBandwidth, kBandwidthMask, CanDoFullRasterBandwidth(bandwidth) ? bandwidth : kBandwidthSafe,
             option);
}

unsigned long FireWireVideoConfig::GetFullRasterBandwidth()
{
    // Gives the register's number as it stands, without asking whether the path still allows it.
    // DoesHWSupportFormat makes that check itself.
    return fBandwidth.Get() & kBandwidthMask;
}

// ---- the Avid host's audio banks

unsigned long FireWireVideoConfig::GetAvidAudioBank(int bank, bool flag)
{
    // Unlike most getters here this one shifts its field down, so the result is 0 to 7 wherever
    // the field lies.
    return (fAvidAudio.Get() >> AvidAudioBankToShift(bank, flag)) & kAvidBankFieldMask;
}

void FireWireVideoConfig::SetAvidAudioBank(int bank, bool flag, unsigned long value, SendOption option)
{
    const unsigned long shift = AvidAudioBankToShift(bank, flag);
    // The value is cut to three bits before it is shifted, so a larger one cannot spill into the
    // neighbouring field. Bank 2 with the flag and value 5 gives mask 0x38 and bits 0x28.
    SetField(fAvidAudio, kAvidBankFieldMask << shift, (value & kAvidBankFieldMask) << shift, option);
}

unsigned long FireWireVideoConfig::GetAvidAudioBankState()
{
    return fAvidAudio.Get() & kAvidBankStateMask;
}

void FireWireVideoConfig::SetAvidAudioBankState(unsigned long value, SendOption option)
{
    SetField(fAvidAudio, kAvidBankStateMask, value, option);
}

unsigned long FireWireVideoConfig::GetAvidAudioBanksCount()
{
    return (fAvidAudio.Get() & kAvidTwoBanksBit) ? 2 : 1;
}

void FireWireVideoConfig::SetAvidAudioBanksCount(int count, SendOption option)
{
    // Any count but 1, zero included, sets the bit and reads back as two banks.
    SetField(fAvidAudio, kAvidTwoBanksBit, count != 1 ? kAvidTwoBanksBit : 0, option);
}

bool FireWireVideoConfig::GetInUseByAvid()
{
    unsigned long value = 0;
    // Asks the interface at each call and keeps no copy. If the read fails, the answer is that
    // Avid is not using it.
    return ReadQuadletSync(kAvidAddress, value) && value != 0;
}

void FireWireVideoConfig::SetInUseByAvid(bool inUse)
{
    WriteQuadletSync(static_cast<unsigned long>(kAvidAddress), inUse ? 1ul : 0ul);
}

// ---- CoreMediaIO

void FireWireVideoConfig::SetCoreMediaIOFormat(unsigned long format, unsigned long rateID, SendOption option)
{
    // A new format is written even when the rate field stays as it was.
    if (option == kSendIfChanged && format != GetCoreMediaIOFormat())
        option = kSendNow;
    // The format goes into the cache alone and the next call carries the send option, so that
    // format and rate leave together and the interface is not handed a new format with the old
    // rate.
    SetField(fCoreMediaIO, kCMIOFormatMask, format, kCacheOnly);
    // The rate is held in bits 12 to 14 of the ID and moves to bits 20 to 22 of the register: ID
    // 0x3000 becomes 0x300000. Other bits of the ID are dropped.
    SetField(fCoreMediaIO, kCMIORateMask, ((rateID >> 12) & 7) << 20, option);
}

unsigned long FireWireVideoConfig::GetCoreMediaIOFormat()
{
    return fCoreMediaIO.Get() & kCMIOFormatMask;
}

unsigned long FireWireVideoConfig::GetCoreMediaIOFrameRateID()
{
    // Undoes the shift of SetCoreMediaIOFormat: bits 20 to 22 come down by 8 to bits 12 to 14, so
    // 0x300000 gives 0x3000 again.
    return (fCoreMediaIO.Get() & kCMIORateMask) >> 8;
}

// ---- formats, names, versions

bool FireWireVideoConfig::DoesHWSupportFormat(const VideoFormat& format)
{
    const auto f = static_cast<uint32_t>(format.QTFormat());
    // The DV family is accepted before the model is looked at, so it holds for each software ID,
    // known or not.
    if (f == kdvc || f == kdvpp || f == kdv5n || f == kdv5p || f == kdvhp || f == kdvh5 || f == kdvh6)
        return true;
    const unsigned long id = GetSoftwareID();
    // This model takes the two uncompressed formats at heights other than 486 and none of the kFR
    // codes tested below.
    if (id == FireWireVideo::kSoftwareIDZel3)
        return (f == k2vuy || f == kv210) && format.Height() != 486;
    if (id != FireWireVideo::kSoftwareIDZel4)
        return false;
    unsigned long b = GetFullRasterBandwidth();
    // The register may still hold 400 although the present path cannot carry it. The answer is
    // then given for 250, the same substitute that SetFullRasterBandwidth uses.
    if (!CanDoFullRasterBandwidth(b))
        b = kBandwidthSafe;
    if (f == k2vuy || f == kv210)
        return true;
    // Each of the three kFR codes belongs to one bandwidth, so at most one of them is supported at
    // a time. A register holding 400 on a path with speed code 2 counts as 250: kFRM0 is supported
    // and kFR10 is not.
    if (f == kFR10)
        return b == kBandwidthFast;
    if (f == kFRL0)
        return b == kBandwidthLow;
    if (f == kFRM0)
        return b == kBandwidthSafe;
    return false;
}

UString FireWireVideoConfig::GenerateFormatAndRateString(const VideoFormat& format, UString rateText)
{
    // Without a rate the name stands alone, with no stray " fps" behind it. A format named "NTSC"
    // with the rate text "29.97" gives "NTSC 29.97 fps".
    if (rateText.empty())
        return format.Name();
    UString text = format.Name();
    text.append(" ", UString::kUTF8Encoding);
    text.append(rateText);
    text.append(" fps", UString::kUTF8Encoding);
    return text;
}

UString FireWireVideoConfig::GetVideoInputName(unsigned long input)
{
    // The register field cannot exceed 7, but the argument can come from elsewhere; an index past
    // the table gives an empty string.
    if (input >= std::size(kInputNames))
        return UString();
    // The table's English text is what gets looked up, so rewording an entry also changes the key.
    return Zorbine::LookupString(UString(kInputNames[input], UString::kUTF8Encoding));
}

UString FireWireVideoConfig::GetDriverVersionString()
{
    return GetDriverVersion(CFSTR("com.orvo.driver.FireWireVideoConfig"));
}

UString FireWireVideoConfig::GetAudioDriverVersionString()
{
    return GetDriverVersion(CFSTR("com.orvo.driver.FireWireAudio"));
}

// "Model_ID" of the FireWire unit that carries the interface's service.
unsigned long FireWireVideoConfig::GetFirmwareVersion()
{
    io_registry_entry_t parent = 0;
    if (IORegistryEntryGetParentEntry(GetService().Get(), kIOServicePlane, &parent) != kIOReturnSuccess ||
        !parent)
        return 0;
    int32_t version = 0;
    // The property is created for the caller, so it is released below once its number has been
    // taken out.
    if (CFTypeRef v = IORegistryEntryCreateCFProperty(parent, CFSTR("Model_ID"), nullptr, 0))
    {
        // The type is checked before the cast, since a registry property may be of another kind. A
        // wrong type or a number that does not convert to 32 bits leaves the version at 0.
        if (CFGetTypeID(v) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &version))
            version = 0;
        CFRelease(v);
    }
    // The parent entry came with a reference of its own, which ends here whether or not the
    // property was found.
    IOObjectRelease(parent);
    // Going through uint32_t stops sign extension where unsigned long has 64 bits: a stored -1
    // comes out as 0xFFFFFFFF.
    return static_cast<uint32_t>(version);
}

unsigned long FireWireVideoConfig::GetBootloaderVersion()
{
    return fBootloader.Get();
}

// ---- the bus bandwidth rule

bool FireWireVideoConfig::ValidateCanDoFW(unsigned long speed, unsigned long videoPacketBytes)
{
    if (speed != kBusSpeed400)
        return false;
    unsigned long banks = 0, rate = 0;
    // A register that cannot be read counts as 0, whatever the failed read may have left in the
    // variable.
    if (!ReadQuadletSync(kAudioBanksRegister, banks))
        banks = 0;
    if (!ReadQuadletSync(kAudioRateRegister, rate))
        rate = 0;
    return GetAudioPacketSize(rate, banks) + videoPacketBytes > kMaxCycleBytes;
}

// ---- delays, in frames

unsigned long FireWireVideoConfig::ReadVideoCaptureDelay() const
{
    // The cast is there to call the mode's query methods from a const method; nothing is changed
    // through it.
    auto& capture = const_cast<CaptureConfigMode&>(fCapture);
    const unsigned long input = GetInputSource();
    const bool sdInput = input < kFirstHDInput;
    const bool sdStream = capture.IsFWFormatSD();
    const bool fast = IsFast(capture.GetFWFrameRateValue());
    unsigned long d;
    // The delay depends on whether input and stream are of the same kind. Equal kinds cost 1
    // frame; SD into a stream that is not SD costs 3, or 5 at a fast rate; HD into SD costs 2, or
    // 3 at a fast rate. Composite into a 60 frame HD stream is thus 5 + 1 = 6.
    if (sdInput == sdStream)
        d = 1;
    else if (sdInput)
        d = fast ? 5 : 3;
    else
        d = fast ? 3 : 2;
    return input == kInputComposite ? d + 1 : d;
}

unsigned long FireWireVideoConfig::ReadVideoConversionDelay() const
{
    auto& capture = const_cast<CaptureConfigMode&>(fCapture);
    const unsigned long input = GetInputSource();
    // The shorter delay of 2 needs both an HD input and a rate that is not fast. SD inputs take 3
    // at any rate, and composite ends at 4.
    const unsigned long d = input >= kFirstHDInput && !IsFast(capture.GetFWFrameRateValue()) ? 2 : 3;
    return input == kInputComposite ? d + 1 : d;
}

float FireWireVideoConfig::ReadVideoPlaybackDelayFrames() const
{
    // The pointer is loaded once, so the answers below come from one and the same mode even if the
    // current one is exchanged meanwhile. It must already be set, as it is used without a test.
    VideoConfig::FireWireConfigMode& p = *fCurrentPlayback.load();
    const unsigned long flags = p.GetFlags();
    // The flags are tested before the general rule because they override it. Each counts for one
    // kind of stream: bit 0 for HD and bit 1 for SD; set with the other kind, it changes nothing.
    if ((flags & 1) && p.IsFWFormatHD())
        return 2.4f;
    if ((flags & 2) && p.IsFWFormatSD())
        return 2;
    if (p.IsFWFormatSD())
        return 3;
    return IsFast(p.GetFWFrameRateValue()) ? 3 : 2;
}

unsigned long FireWireVideoConfig::ReadVideoPlaybackDelay() const
{
    // Rounds to the nearest whole frame, so 2.4 becomes 2. A caller that needs the fraction has to
    // use ReadVideoPlaybackDelayFrames.
    return static_cast<unsigned long>(std::lround(ReadVideoPlaybackDelayFrames()));
}

unsigned long FireWireVideoConfig::ReadVideoDelay() const
{
    switch (GetOperationMode())
    {
    case kOperationCapture:
        return ReadVideoCaptureDelay();
    case kOperationPlayback:
        return ReadVideoPlaybackDelay();
    // In any mode other than capture and playback the interface is taken to add no delay.
    default:
        return 0;
    }
}

// ---- time code carried with a frame

void FireWireVideoConfig::SendTimeCode(unsigned long long, int a, int b, int c, int d, bool first, bool,
                                       TimecodeDelta delta, VideoFrame* frame)
{
    if (!frame || !frame->fBufferStart)
        return;
    unsigned char* header = frame->fBufferStart;
    // The two low bits of delta go into bits 6 and 7 above the BCD digits, so a must stay below 40
    // to leave them clear. With a = 10 and delta = 1 the byte is 0x10 | 0x40 = 0x50.
    header[0] = static_cast<unsigned char>(BCD(a) | ((static_cast<unsigned>(delta) & 3) << 6));
    header[1] = BCD(b);
    header[2] = BCD(c);
    // Bit 6 carries the flag, so d must stay below 40 too: 29 with first set gives 0x69.
    header[3] = static_cast<unsigned char>(BCD(d) | (first ? 0x40 : 0));
}
