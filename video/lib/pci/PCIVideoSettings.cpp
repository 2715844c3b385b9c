// The PCI card's settings: which field of which register each accessor of PCIVideoConfig reads
// and changes. Fields are set and returned in place (unshifted) unless noted; every setter goes
// through a binding, so its SendOption decides when the card is written.
#include "XML/XMLSerializableUtils.h"
#include "lib/VideoFormat.h"
#include "lib/VideoServiceImpls.h"
#include "pci/PCIVideoConfig.h"
#include "pci/PCIVideoRegisters.h"

#include <cmath>
#include <string>

using namespace PCIVideo;

namespace
{
using Mode = PCIConfigModeImpl;

// Register 12: time-code routing.
constexpr unsigned long kTimecodeSourceMask = 0xF;
constexpr unsigned long kTimecodeDestMask = 0x700;
constexpr unsigned long kSDIOutTimecodeMask = 0x30000;
// Registers 512/552, 516/548, 532/560.
constexpr unsigned long kNTSCSetupMask = 0x3;
constexpr unsigned long kAnalogFormatMask = 0x1C;
constexpr unsigned long kHDMIColorSpaceMask = 0x3;
// Shares registers 532 and 560 with the colour space: that is bits 0-1, this is bits 2-3, so
// changing one through Replace leaves the other as it was.
constexpr unsigned long kHDMIOutModeMask = 0xC;
// Register 772: card-wide flags of the video programs.
constexpr unsigned long kFlagDefaultPlayback = 0x1;
constexpr unsigned long kFlagDownmix = 0x2;
constexpr unsigned long kFlagCaptureType = 0x4;
constexpr unsigned long kFlagPALDominance = 0x8;
// Register 792.
constexpr unsigned long kPreferred1080pMask = 0x10;
constexpr unsigned long kPauseInterlacedModeMask = 0x1000;
constexpr unsigned long kPauseInterlacedFieldMask = 0x2000;
constexpr unsigned long kNTSCLinesMask = 0x8000;
// Register 92.
constexpr unsigned long kVideoDMAModeMask = 0x1001F;
// Register 112: colour-correction enables.
constexpr unsigned long kCaptureColorEnable = 0x2;
constexpr unsigned long kPlaybackColorEnable = 0x8;
// Saturation: 17-bit unsigned fixed point with 12 fraction bits.
constexpr unsigned long kSaturationMask = 0x1FFFF;
// The fixed-point value of 1.0. With 17 bits the field reaches 131071 / 4096, just under 32.
constexpr float kSaturationOne = 4096.0f;

constexpr unsigned long kInputHDMI = 4;
constexpr unsigned long kInputSDI = 5;
constexpr unsigned long kFourCC2vuy = 0x32767579; // '2vuy'
constexpr unsigned long kFourCCv210 = 0x76323130; // 'v210'
constexpr int kTrimChannels = 8;

// Indexed by a 2-bit code. Readers mask the code with 3 before the lookup, which keeps the index
// inside the table.
constexpr unsigned long kSampleRates[4] = {44100, 48000, 88200, 96000};

// Puts a field into a register word and keeps the other bits. Bits of the value outside the mask
// are dropped, so a value must already be in place: Replace(0x12345, 0x700, 0x500) gives 0x12545,
// while a value of 5 would clear the field.
unsigned long Replace(unsigned long word, unsigned long mask, unsigned long value)
{
    return (word & ~mask) | (value & mask);
}

// Decodes a detected-format code into format | rate id; false for a code without a format.
bool DecodeFormat(unsigned long code, unsigned long currentFormat, unsigned long& format)
{
    // Each range of codes counts up through the rate ids, which sit in bits 12 and up. Code 9 is
    // 720p with (9 - 3) << 12 = 0x6000, rate id 6 (59.94); code 12 is 1080 with rate id 3 (29.97).
    // Codes 11-13 do not tell interlaced from PsF, so PsF is answered only when the current format
    // is already PsF. The output is left untouched for an unknown code.
    if (code >= 1 && code <= 2)
        format = code == 1 ? 0x3000 : 0x2100;
    else if (code >= 3 && code <= 10)
        format = Mode::kFormat720p | ((code - 3) << 12);
    else if (code >= 11 && code <= 13)
        format = ((code - 9) << 12) |
                 (currentFormat == Mode::kFormat1080PsF ? Mode::kFormat1080PsF : Mode::kFormat1080i);
    else if (code >= 14 && code <= 18)
        format = Mode::kFormat1080p | ((code - 14) << 12);
    else if (code >= 19 && code <= 20)
        format = Mode::kFormat1080PsF | ((code - 19) << 12);
    else
        return false;
    return true;
}

// The registers of a colour path's three components, in component order.
constexpr uint32_t kCaptureComponents[3] = {kAddrCaptureColor1, kAddrCaptureColor0, kAddrCaptureColor2};
// The first two registers are swapped against address order: component 0 is at 156, component 1 at
// 152, component 2 at 160. The capture table has the same swap. The index here must match the
// index into the sop array of ASCCDL.
constexpr uint32_t kPlaybackComponents[3] = {kAddrPlaybackColor1, kAddrPlaybackColor0, kAddrPlaybackColor2};

// The lookup keys of one input's name, with a second key for inputs that are labelled differently
// on the device whose software ID is kSoftwareIDOQLSDI.
struct InputName
{
    const char* key;
    const char* keyOnOQLSDI; // null: the same
};
// The position in the table is the input source number that GetInputSource answers, so entries
// must not be reordered: 5 is SDI here and in kInputSDI.
const InputName kInputNames[] = {
    {"Composite (front)", nullptr},
    {"S-Video (front)", nullptr},
    {"Component YPbPr", nullptr},
    {"Component RGB", nullptr},
    {"HDMI", nullptr},
    {"SDI", nullptr},
    {"Composite (rear)", "Composite (BNC)"},
    {"S-Video (rear)", "S-Video (BNC)"},
};
} // namespace

// ---- the mode register

void PCIVideoConfig::SetOperationMode(unsigned long value, SendOption option)
{
    // Unlike the other setters of the mode register below, this one passes false as the last
    // argument and raises fForcedStatusPending itself.
    fMode.SetField(Mode::kOperationModeMask, value, option, false);
    fForcedStatusPending.store(true);
}

void PCIVideoConfig::SetInputSource(unsigned long value, SendOption option)
{
    fMode.SetField(Mode::kInputMask, value, option, true);
}

void PCIVideoConfig::SetCaptureClockSource(unsigned long value, SendOption option)
{
    fMode.SetField(Mode::kCaptureClockMask, value, option, true);
}

void PCIVideoConfig::SetDACMode(unsigned long value, SendOption option)
{
    fMode.SetField(Mode::kDACModeMask, value, option, true);
}

void PCIVideoConfig::SetSDIPatchThruMode(unsigned long value, SendOption option)
{
    fMode.SetField(Mode::kSDIPatchThruMask, value, option, true);
}

void PCIVideoConfig::SetPlaybackClockSource(unsigned long value, SendOption option)
{
    fMode.SetField(Mode::kPlaybackClockMask, value, option, true);
}

// The field is used as a plain number without a shift: CheckInputSourceCompatibility compares it
// with 0, 1, 5, 6 and 7.
unsigned long PCIVideoConfig::GetInputSource() const
{
    return fMode.Get() & Mode::kInputMask;
}

unsigned long PCIVideoConfig::GetOperationMode() const
{
    return fMode.Get() & Mode::kOperationModeMask;
}

unsigned long PCIVideoConfig::GetCaptureClockSource()
{
    return fMode.Get() & Mode::kCaptureClockMask;
}

unsigned long PCIVideoConfig::GetDACMode()
{
    return fMode.Get() & Mode::kDACModeMask;
}

unsigned long PCIVideoConfig::GetSDIPatchThruMode()
{
    return fMode.Get() & Mode::kSDIPatchThruMask;
}

// Answered in place, so callers compare it with high-bit values such as the 0x18000000 in
// CheckInputSourceCompatibility, not with small codes.
unsigned long PCIVideoConfig::GetPlaybackClockSource()
{
    return fMode.Get() & Mode::kPlaybackClockMask;
}

// ---- time code routing (12), analogue and HDMI outputs (512-560)

void PCIVideoConfig::SetTimecodeSource(unsigned long value, SendOption option)
{
    // Register 12 holds three separate fields: source in bits 0-3, destination in bits 8-10 and
    // the SDI output format in bits 16-17. Each setter starts from the binding's current word so
    // that the other two survive.
    fSettings.Set(Replace(fSettings.Get(), kTimecodeSourceMask, value), option, true);
}

void PCIVideoConfig::SetTimecodeDest(unsigned long value, SendOption option)
{
    fSettings.Set(Replace(fSettings.Get(), kTimecodeDestMask, value), option, true);
}

void PCIVideoConfig::SetSDIOutTimecodeFormat(unsigned long value, SendOption option)
{
    fSettings.Set(Replace(fSettings.Get(), kSDIOutTimecodeMask, value), option, true);
}

unsigned long PCIVideoConfig::GetTimecodeSource()
{
    return fSettings.Get() & kTimecodeSourceMask;
}

unsigned long PCIVideoConfig::GetTimecodeDest()
{
    return fSettings.Get() & kTimecodeDestMask;
}

unsigned long PCIVideoConfig::GetSDIOutTimecodeFormat()
{
    return fSettings.Get() & kSDIOutTimecodeMask;
}

// The setup is kept in two registers, 512 and 552, and both must change together. Each new word is
// built from that register's own current word, because their remaining bits may differ.
void PCIVideoConfig::SetNTSCSetup(unsigned long value, SendOption option)
{
    fNTSCSetup.Set(Replace(fNTSCSetup.Get(), kNTSCSetupMask, value), option, true);
    fNTSCSetupMirror.Set(Replace(fNTSCSetupMirror.Get(), kNTSCSetupMask, value), option, true);
}

// Written to 516 and its mirror 548 in the same way as the NTSC setup. The field is bits 2-4, so
// the values are multiples of 4 up to 0x1C.
void PCIVideoConfig::SetAnalogFormat(unsigned long value, SendOption option)
{
    fAnalogFormat.Set(Replace(fAnalogFormat.Get(), kAnalogFormatMask, value), option, true);
    fAnalogFormatMirror.Set(Replace(fAnalogFormatMirror.Get(), kAnalogFormatMask, value), option, true);
}

void PCIVideoConfig::SetHDMIOutMode(unsigned long value, SendOption option)
{
    fHDMI.Set(Replace(fHDMI.Get(), kHDMIOutModeMask, value), option, true);
    fHDMIMirror.Set(Replace(fHDMIMirror.Get(), kHDMIOutModeMask, value), option, true);
}

void PCIVideoConfig::SetHDMIColorSpace(unsigned long value, SendOption option)
{
    fHDMI.Set(Replace(fHDMI.Get(), kHDMIColorSpaceMask, value), option, true);
}

// ---- card-wide flags (772) and capture plug-in settings (792)

void PCIVideoConfig::SetFlagBit(unsigned long bit, unsigned long value)
{
    // The bit argument is a mask and the value must carry that same bit. No SendOption is taken
    // here: flag changes go out with kSendIfChanged.
    fFlags.Set(Replace(fFlags.Get(), bit, value), kSendIfChanged, true);
    // The flags are also data quadlet 1 of the configuration, so the cached copy is refreshed.
    // This comes after Set so that it takes the word the binding now holds.
    SetCachedDataQuadlet((kAddrFlags - kDataQuadletBase) / 4, fFlags.Get());
}

void PCIVideoConfig::SetDefaultOperationMode(unsigned long value)
{
    SetFlagBit(kFlagDefaultPlayback, value);
}

void PCIVideoConfig::SetAudioDownmixMode(unsigned long value)
{
    SetFlagBit(kFlagDownmix, value);
}

void PCIVideoConfig::SetCaptureType(unsigned long value)
{
    SetFlagBit(kFlagCaptureType, value);
}

// The value is 0x8 or 0, in place. A plain 1 has no bit under the mask and would clear the flag.
void PCIVideoConfig::SetPALDominance(unsigned long value)
{
    SetFlagBit(kFlagPALDominance, value);
}

bool PCIVideoConfig::DefaultModeIsPlayback()
{
    return (fFlags.Get() & kFlagDefaultPlayback) != 0;
}

unsigned long PCIVideoConfig::GetAudioDownmixMode()
{
    return fFlags.Get() & kFlagDownmix;
}

unsigned long PCIVideoConfig::GetCaptureType()
{
    return fFlags.Get() & kFlagCaptureType;
}

namespace
{
// Serves the setters of register 792, whose fields share one word. It is a template so that the
// binding's type need not be spelled out.
template <class Binding>
void SetCoreMediaIOField(Binding& b, unsigned long mask, unsigned long value, VideoConfig::SendOption option)
{
    b.Set(Replace(b.Get(), mask, value), option, true);
}
} // namespace

void PCIVideoConfig::SetPreferred1080pFormat(unsigned long value, SendOption option)
{
    SetCoreMediaIOField(fCoreMediaIO, kPreferred1080pMask, value, option);
}

void PCIVideoConfig::SetPauseInterlacedMode(unsigned long value, SendOption option)
{
    SetCoreMediaIOField(fCoreMediaIO, kPauseInterlacedModeMask, value, option);
}

void PCIVideoConfig::SetPauseInterlacedField(unsigned long value, SendOption option)
{
    SetCoreMediaIOField(fCoreMediaIO, kPauseInterlacedFieldMask, value, option);
}

void PCIVideoConfig::SetCoreMediaIONTSCLines(unsigned long value, SendOption option)
{
    SetCoreMediaIOField(fCoreMediaIO, kNTSCLinesMask, value, option);
}

unsigned long PCIVideoConfig::GetPreferred1080pFormat()
{
    return fCoreMediaIO.Get() & kPreferred1080pMask;
}

unsigned long PCIVideoConfig::GetPauseInterlacedMode()
{
    return fCoreMediaIO.Get() & kPauseInterlacedModeMask;
}

unsigned long PCIVideoConfig::GetPauseInterlacedField()
{
    return fCoreMediaIO.Get() & kPauseInterlacedFieldMask;
}

unsigned long PCIVideoConfig::GetCoreMediaIONTSCLines()
{
    return fCoreMediaIO.Get() & kNTSCLinesMask;
}

// ---- video DMA mode (92), versions (72, 76)

void PCIVideoConfig::SetVideoDMAMode(unsigned long value, SendOption option)
{
    // The mask has two parts, bits 0-4 and bit 16. Bits 5-15 of the register are kept.
    fVideoDMAMode.Set(Replace(fVideoDMAMode.Get(), kVideoDMAModeMask, value), option, true);
}

unsigned long PCIVideoConfig::GetVideoDMAMode()
{
    return fVideoDMAMode.Get() & kVideoDMAModeMask;
}

unsigned long PCIVideoConfig::GetFirmwareVersion()
{
    return fFirmwareVersion.Get();
}

unsigned long PCIVideoConfig::GetBootloaderVersion()
{
    return fBootloaderVersion.Get();
}

// ---- audio trims and banks

// Channel c (0-7) is byte c of the 64-bit trim register: bytes 0-3 of the low word, then of the
// high word. Other channels have no trim.
signed char PCIVideoConfig::GetAudioInputTrim(int bankSet, int channel)
{
    if (channel < 0 || channel >= kTrimChannels)
        return 0;
    // A non-zero bank set selects the second trim register. Channel 5, for example, is read with a
    // shift of 40, the second byte of the high word.
    const unsigned long long word = (bankSet ? fInputTrims2 : fInputTrims).Get();
    // The byte is a signed trim: 0xF4 comes back as -12.
    return static_cast<signed char>((word >> (8 * channel)) & 0xFF);
}

void PCIVideoConfig::SetAudioInputTrim(int bankSet, int channel, signed char trim, SendOption option)
{
    if (channel < 0 || channel >= kTrimChannels)
        return;
    auto& binding = bankSet ? fInputTrims2 : fInputTrims;
    const unsigned long long mask = 0xFFull << (8 * channel);
    // The cast to uint8_t must come before the widening. A negative trim would otherwise be
    // sign-extended, and -1 on channel 0 would set all 64 bits and overwrite the other channels.
    const unsigned long long byte = static_cast<unsigned long long>(static_cast<uint8_t>(trim))
                                    << (8 * channel);
    binding.Set((binding.Get() & ~mask) | byte, option, true);
}

namespace
{
// The bit of 808 that pairs a channel: bit 5 for the second bank set, else the pair's number.
int TrimPairBit(int bankSet, int channel)
{
    // The second bank set has a single pairing bit for all its channels, so the channel number is
    // not checked here.
    if (bankSet)
        return 5;
    // Channels 0-7 map to bits 0-3, two to a bit: channels 6 and 7 both give bit 3. A channel out
    // of range gives -1, which callers must test before shifting.
    return channel >= 0 && channel < kTrimChannels ? channel / 2 : -1;
}
} // namespace

bool PCIVideoConfig::GetAudioTrimPair(int bankSet, int channel)
{
    const int bit = TrimPairBit(bankSet, channel);
    return bit >= 0 && (fTrimPairs.Get() >> bit) & 1;
}

void PCIVideoConfig::SetAudioTrimPair(int bankSet, int channel, bool paired, SendOption option)
{
    const int bit = TrimPairBit(bankSet, channel);
    if (bit < 0)
        return;
    // All ones is enough for "paired", since Replace keeps only the one bit under the mask.
    fTrimPairs.Set(Replace(fTrimPairs.Get(), 1ul << bit, paired ? ~0ul : 0), option, true);
    // Register 808 is data quadlet 10 as well, so its cached copy follows the binding as in
    // SetFlagBit.
    SetCachedDataQuadlet((kAddrTrimPairs - kDataQuadletBase) / 4, fTrimPairs.Get());
}

namespace
{
// An input bank's 3-bit source code: bits 0-2 for bank 1, bits 4-6 for any other bank.
int InputBankShift(int bank)
{
    return bank == 1 ? 0 : 4;
}
} // namespace

// The source code itself (0-7), not the bits in place: callers compare it with the codes 0-5.
unsigned long PCIVideoConfig::GetAudioInputBank(int bank)
{
    // With the word 0x35, bank 1 answers 5 and any other bank answers 3.
    return (fAudioBanks.Get() >> InputBankShift(bank)) & 0x7ul;
}

void PCIVideoConfig::SetAudioInputBank(int bank, unsigned long value, SendOption option)
{
    const int shift = InputBankShift(bank);
    // The value is a plain code, matching GetAudioInputBank, and is shifted here. Only its low
    // three bits count: 9 is stored as 1.
    fAudioBanks.Set(Replace(fAudioBanks.Get(), 0x7ul << shift, (value & 0x7ul) << shift), option, true);
}

// The output bank's 2 bits at the caller's shift, shifted down (a shift outside the word: none).
unsigned long PCIVideoConfig::GetAudioOutputBank(int shift)
{
    // A shift of 30 is the last that leaves two bits in a 32-bit word.
    if (shift < 0 || shift > 30)
        return 0;
    return (fAudioBanks.Get() >> shift) & 3;
}

void PCIVideoConfig::SetAudioOutputBank(int shift, unsigned long value, SendOption option)
{
    if (shift < 0 || shift > 30)
        return;
    // The value is 0-3, unshifted. Replace cuts anything larger at the field's edge, so it cannot
    // spill into the neighbouring bank: shift 8 with value 2 changes only the bits 0x300, to
    // 0x200.
    fAudioBanks.Set(Replace(fAudioBanks.Get(), 3ul << shift, value << shift), option, true);
}

// ---- colour correction

namespace
{
// What differs between the capture and playback colour paths, so that one getter and one setter
// serve both. The components pointer refers to one of the constant tables above and owns nothing.
struct ColorPath
{
    const uint32_t* components;
    unsigned long enable;
    int saturationShift; // the path's word of 168
};
ColorPath PathOf(bool playback)
{
    return playback ? ColorPath{kPlaybackComponents, kPlaybackColorEnable, 32}
                    : ColorPath{kCaptureComponents, kCaptureColorEnable, 0};
}
} // namespace

ASCCDL PCIVideoConfig::GetColorDecisionList(bool playback)
{
    const ColorPath path = PathOf(playback);
    ASCCDL list;
    list.enabled = (fColorEnables.Get() & path.enable) != 0;
    // Moving the path's word down first lets one mask serve both paths. A field of 0x1800 is 6144
    // / 4096 = 1.5.
    const unsigned long long word = fSaturation.Get() >> path.saturationShift;
    list.saturation = static_cast<float>(word & kSaturationMask) / kSaturationOne;
    for (int i = 0; i < 3; ++i)
    {
        const ThreeFloats sop = ColorBinding(path.components[i]).Get();
        list.sop[i] = {sop.slope, sop.offset, sop.power};
    }
    return list;
}

void PCIVideoConfig::SetColorDecisionList(bool playback, const ASCCDL& list, SendOption option)
{
    // The enable bit goes on before the values and, for a disabled list, goes off after them. A
    // disabled list still has its values stored, so a later read returns them with enabled false.
    const ColorPath path = PathOf(playback);
    if (list.enabled)
        fColorEnables.Set(fColorEnables.Get() | path.enable, option, true);
    for (int i = 0; i < 3; ++i)
        ColorBinding(path.components[i])
            .Set({list.sop[i].slope, list.sop[i].offset, list.sop[i].power}, option, true);
    // Rounds to the nearest 1/4096. The saturation must lie from 0 to just under 32, because the
    // mask cuts and does not clamp: 32.0 becomes 131072, whose low 17 bits are 0.
    const unsigned long long saturation =
        static_cast<unsigned long long>(std::lroundf(kSaturationOne * list.saturation)) & kSaturationMask;
    // The mask is widened to 64 bits before the shift, since shifting a 32-bit unsigned long by 32
    // for the playback path would be undefined.
    const unsigned long long mask = static_cast<unsigned long long>(kSaturationMask) << path.saturationShift;
    fSaturation.Set((fSaturation.Get() & ~mask) | (saturation << path.saturationShift), option, true);
    if (!list.enabled)
        fColorEnables.Set(fColorEnables.Get() & ~path.enable, option, true);
}

// ---- detected formats and inputs

bool PCIVideoConfig::GetDetectedVideoFormat(unsigned long& format)
{
    // The mode's current format is passed in to settle interlaced against PsF. On false the
    // caller's format is unchanged.
    return DecodeFormat(fDetectedFormat.Get(), fMode.GetFormat(), format);
}

bool PCIVideoConfig::GetDetectedRefInFormat(unsigned long& format)
{
    return DecodeFormat(fDetectedRefFormat.Get(), fMode.GetFormat(), format);
}

bool PCIVideoConfig::GetDetectedHDMIAudioFormat(unsigned long& rate)
{
    const unsigned long word = fHDMIAudio.Get();
    // Without bit 8 there is no rate to report, and the caller's variable is left alone. A word of
    // 0x102 gives index 2, 88200.
    if (!(word & 0x100))
        return false;
    rate = kSampleRates[word & 3];
    return true;
}

bool PCIVideoConfig::GetDetectedSDIAudioFormat(unsigned long& rate)
{
    const unsigned long word = fSDIAudio.Get();
    if (!(word & 0xF00))
        return false;
    // Bits 1-3 hold the rate code and bit 0 is ignored. The coding differs from the HDMI word and
    // includes 32000, so kSampleRates cannot be used. Unlisted codes answer false.
    switch (word & 0xE)
    {
    case 0:
        rate = 48000;
        return true;
    case 2:
        rate = 44100;
        return true;
    case 4:
        rate = 32000;
        return true;
    default:
        return false;
    }
}

// Answers 0 when there is no conflict, 1 when a composite or S-Video input meets a format of 720p
// or above, and 2 when 720p below 50 frames per second is set on an input other than SDI.
int PCIVideoConfig::CheckInputSourceCompatibility()
{
    // Outside operation mode 0 the input matters only while the playback clock field holds
    // 0x18000000; otherwise the check ends here.
    if (GetOperationMode() != 0 && GetPlaybackClockSource() != 0x18000000)
        return 0;
    const unsigned long format = fMode.GetFormat();
    if (format < Mode::kFormat720p)
        return 0;
    const unsigned long input = GetInputSource();
    // These four are the composite and S-Video entries of kInputNames.
    if (input == 0 || input == 1 || input == 6 || input == 7)
        return 1;
    if (format != Mode::kFormat720p)
        return 0;
    const double rate = fMode.GetFWFrameRateValue();
    // The tolerance keeps a rate a hair under 50 from counting as slower. So 23.976 to 30 are
    // refused on HDMI or component, while 50, 59.94 and 60 pass.
    if (std::fabs(rate - 50) > 0.02 && rate < 50 && input != kInputSDI)
        return 2;
    return 0;
}

UString PCIVideoConfig::GetVideoInputName(unsigned long input)
{
    if (input >= std::size(kInputNames))
        return UString();
    const InputName& n = kInputNames[input];
    // Only entries with a second key depend on the device: input 6 is "Composite (BNC)" on that
    // one and "Composite (rear)" elsewhere, while SDI keeps its name.
    const char* key = n.keyOnOQLSDI && GetSoftwareID() == kSoftwareIDOQLSDI ? n.keyOnOQLSDI : n.key;
    return Zorbine::LookupString(key);
}

UString PCIVideoConfig::GenerateFormatAndRateString(const VideoFormat& format, UString rateText)
{
    const unsigned long height = format.Height();
    std::string text = std::to_string(height);
    if (height == 720)
        text += "p";
    else if (height == 1080)
    {
        // These two flag bits hold the scan type. When neither is set, the height stands without a
        // suffix.
        switch (format.GetFlags() & 0x300)
        {
        case 0x200:
            text += "p";
            break;
        case 0x300:
            text += "PsF";
            break;
        case 0x100:
            text += "i";
            break;
        default:
            break;
        }
    }
    else
        text += "i";
    // Each part brings its own trailing space, so an empty rate text leaves no double space.
    // Height 1080 with flags 0x300 and rate text "23.98" gives "1080PsF 23.98 " followed by the
    // format's name.
    UString result(text + " ", UString::kUTF8Encoding);
    if (!rateText.empty())
    {
        result.append(rateText);
        result.append(" ", UString::kUTF8Encoding);
    }
    result.append(format.Name());
    return result;
}

// Looks at the pixel format alone, 8-bit or 10-bit 4:2:2. Size and frame rate are not checked.
bool PCIVideoConfig::DoesHWSupportFormat(const VideoFormat& format)
{
    const unsigned long fourCC = format.QTFormat();
    return fourCC == kFourCC2vuy || fourCC == kFourCCv210;
}

// ---- commands

void PCIVideoConfig::DoFactoryReset()
{
    // Commands are written directly and not through a binding, so no SendOption applies.
    WriteQuadletSync(kAddrCommand, static_cast<unsigned long>(kCommandFactoryReset));
}

void PCIVideoConfig::TestLEDs(bool on)
{
    WriteQuadletSync(kAddrCommand, static_cast<unsigned long>(on ? kCommandLEDTestOn : kCommandLEDTestOff));
}

// ---- the audio sample rate

unsigned long PCIVideoConfig::GetSampleRate()
{
    return kSampleRates[fSampleRateCode.load() & 3];
}

namespace
{
// The first direct child of `entry` in the service plane that conforms to `className`; the caller
// releases it. 0 when there is none.
io_registry_entry_t FindChildOfType(io_registry_entry_t entry, const char* className)
{
    // A null entry answers 0, which lets SetSampleRate chain two searches and test only the last
    // result.
    io_iterator_t children = 0;
    if (!entry || IORegistryEntryGetChildIterator(entry, kIOServicePlane, &children) != kIOReturnSuccess)
        return 0;
    io_registry_entry_t found = 0;
    // The loop runs on after a match, because every child the iterator returns carries a reference
    // that must be released; only the first match keeps its own.
    while (io_registry_entry_t child = IOIteratorNext(children))
    {
        if (!found && IOObjectConformsTo(child, className))
            found = child;
        else
            IOObjectRelease(child);
    }
    IOObjectRelease(children);
    return found;
}

// The caller owns the number and must release it.
CFNumberRef Number32(int32_t v)
{
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
}

// The whole-number rate of a sample-rate dictionary; -1 when it has none.
long long WholeRate(CFTypeRef rate)
{
    // The property comes from the driver, so each type is checked before its cast. The value
    // inside the dictionary is borrowed and is not released.
    if (!rate || CFGetTypeID(rate) != CFDictionaryGetTypeID())
        return -1;
    CFTypeRef whole =
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(rate), CFSTR("IOAudioSampleRateWholeNumber"));
    long long value = -1;
    if (!whole || CFGetTypeID(whole) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(whole), kCFNumberLongLongType, &value))
        return -1;
    return value;
}
} // namespace

// Asks the audio driver for the rate through the I/O Registry: service, audio engine, stream, then
// a format the stream itself offers. Nothing happens when the engine, the stream or a matching
// format is absent. It does not touch fSampleRateCode, from which GetSampleRate answers.
void PCIVideoConfig::SetSampleRate(unsigned long rate)
{
    io_registry_entry_t engine = FindChildOfType(GetService().Get(), "IOAudioEngine");
    io_registry_entry_t stream = FindChildOfType(engine, "IOAudioStream");
    // The stream has its own reference, so the engine can go before the stream is used.
    if (engine)
        IOObjectRelease(engine);
    if (!stream)
        return;
    CFTypeRef formats =
        IORegistryEntryCreateCFProperty(stream, CFSTR("IOAudioStreamAvailableFormats"), nullptr, 0);
    if (formats && CFGetTypeID(formats) == CFArrayGetTypeID())
    {
        auto array = static_cast<CFArrayRef>(formats);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
        {
            CFTypeRef format = CFArrayGetValueAtIndex(array, i);
            if (!format || CFGetTypeID(format) != CFDictionaryGetTypeID())
                continue;
            auto dict = static_cast<CFDictionaryRef>(format);
            // Only the whole number of the format's minimum rate is compared. A format without one
            // gives -1 and is passed over.
            if (WholeRate(CFDictionaryGetValue(dict, CFSTR("IOAudioStreamMinimumSampleRate"))) !=
                static_cast<long long>(rate))
                continue;
            // The dictionary in the array is immutable and borrowed, so the rate is added to a
            // copy that keeps the format's other entries.
            CFMutableDictionaryRef chosen = CFDictionaryCreateMutableCopy(nullptr, 0, dict);
            CFMutableDictionaryRef sampleRate = CFDictionaryCreateMutable(
                nullptr, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            CFNumberRef whole = Number32(static_cast<int32_t>(rate));
            CFNumberRef fraction = Number32(0);
            CFDictionarySetValue(sampleRate, CFSTR("IOAudioSampleRateWholeNumber"), whole);
            CFDictionarySetValue(sampleRate, CFSTR("IOAudioSampleRateFraction"), fraction);
            // The dictionary retains its values through the type callbacks, so the local
            // references are given up at once.
            CFRelease(whole);
            CFRelease(fraction);
            CFDictionarySetValue(chosen, CFSTR("IOAudioSampleRate"), sampleRate);
            CFRelease(sampleRate);
            IORegistryEntrySetCFProperty(stream, CFSTR("IOAudioStreamFormat"), chosen);
            CFRelease(chosen);
            // The first matching format wins; later ones with the same minimum rate are not tried.
            break;
        }
    }
    // CFRelease must not be given null, and the property may be absent.
    if (formats)
        CFRelease(formats);
    IOObjectRelease(stream);
}
