// The earlier FireWire link's talkback and listenback, level meters, hardware presets, phones
// assignment, active bus, and the texts of channels, buses and outputs.
#include "links/CoreDeviceMacFWLegacy.h"

#include "links/LinkErrors.h"
#include "links/VardexStateFields.h"
#include "model/ChannelInfo.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <cstdio>
#include <string>

namespace
{
const char kLinkFile[] = "CoreDeviceMacFWLegacyTalkback";

namespace F = VardexStateFields;

// These selectors name the device properties that this code writes through fSound or the shared
// talkback helper.
constexpr AudioDevicePropertyID kTalkbackSwitch = PropertyCode("Mtbc");
constexpr AudioDevicePropertyID kListenbackSwitch = PropertyCode("Mlsc");
constexpr AudioDevicePropertyID kLinkSwitch = PropertyCode("MTbl");
constexpr AudioDevicePropertyID kClearClips = PropertyCode("Mclc");
constexpr AudioDevicePropertyID kChannelName = PropertyCode("lchn");

UString Looked(const char* key)
{
    return Zorbine::LookupString(key);
}

// Output-name tables: the channel naming the n-th enabled output pair (0 past a row's end).
constexpr unsigned long kNamesZel[16] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
// A 0 inside a row is a real channel, as for the second pair here, while the zeros that end a row
// are filler. Both read the same, so the caller has to keep n within the enabled pairs.
constexpr unsigned long kNamesDravo[8] = {2, 0, 4, 6, 8, 10, 0, 0};
constexpr unsigned long kNamesMolvan[12] = {12, 0, 2, 4, 6, 8, 10, 14, 16, 18, 20, 0};
constexpr unsigned long kNamesBriskoHD[12] = {12, 2, 4, 6, 8, 0, 10, 14, 16, 18, 20, 0};
constexpr unsigned long kNamesOthers[11] = {12, 2, 4, 6, 8, 0, 10, 14, 16, 18, 20};

// N is deduced from the array, so rows of different length share one bounds check.
template <size_t N> unsigned long Row(const unsigned long (&table)[N], unsigned long n)
{
    return n < N ? table[n] : 0;
}
} // namespace

// Here n is a position among the enabled output pairs, not a channel number, and the result is the
// first channel of the pair whose name applies. On type 7 position 0 gives channel 2 and position
// 1 gives channel 0. Types without a row of their own use the default one.
unsigned long CoreDeviceMacFWLegacy::OutputNameChannel(DevType type, unsigned long n)
{
    switch (type)
    {
    case 8:
    case 9:
        return Row(kNamesZel, n);
    case 7:
        return Row(kNamesDravo, n);
    case 4:
        return Row(kNamesMolvan, n);
    case 3:
        return Row(kNamesBriskoHD, n);
    default:
        return Row(kNamesOthers, n);
    }
}

// ---- talkback and listenback

void CoreDeviceMacFWLegacy::SetTalkbackProperty(AudioDevicePropertyID property, bool on)
{
    MixerStateLink::WriteTalkbackSwitch(fSound, fInfo.fDeviceID, property, on);
}

// Writes the switch first and then reports it to the model as value 26. Value 28 holds the link
// between talkback and listenback.
void CoreDeviceMacFWLegacy::SetTalkbackEnable(bool on)
{
    SetTalkbackProperty(kTalkbackSwitch, on);
    ReportNow(GetDeviceValue(26), on ? 1.0f : 0.0f);
    Value* link = GetDeviceValue(28);
    // While the link is on, the listenback value 27 is reported with the same state; the
    // listenback property is not written from here.
    if (link != nullptr && link->GetHardwareValue() == 1.0f)
    {
        ReportNow(GetDeviceValue(27), on ? 1.0f : 0.0f);
    }
}

void CoreDeviceMacFWLegacy::SetListenbackEnable(bool on)
{
    SetTalkbackProperty(kListenbackSwitch, on);
    ReportNow(GetDeviceValue(27), on ? 1.0f : 0.0f);
}

void CoreDeviceMacFWLegacy::SetTbLinkEnable(bool on)
{
    SetTalkbackProperty(kLinkSwitch, on);
    ReportNow(GetDeviceValue(28), on ? 1.0f : 0.0f);
}

void CoreDeviceMacFWLegacy::SetTalkbackInput(unsigned long input)
{
    // The name exc is declared nowhere in this method; it comes from the TALKBACK_CALL macro, so
    // it must keep that spelling inside the call.
    TALKBACK_CALL(fTalkback->SetTalkbackInput(exc, static_cast<unsigned>(input)));
}

void CoreDeviceMacFWLegacy::SetListenbackInput(unsigned long input)
{
    TALKBACK_CALL(fTalkback->SetListenbackInput(exc, static_cast<unsigned>(input)));
}

void CoreDeviceMacFWLegacy::SetTalkbackDimLevel(unsigned long level)
{
    TALKBACK_CALL(fTalkback->SetTalkbackDimLevel(exc, static_cast<unsigned>(level)));
}

void CoreDeviceMacFWLegacy::SetListenbackDimLevel(unsigned long level)
{
    TALKBACK_CALL(fTalkback->SetListenbackDimLevel(exc, static_cast<unsigned>(level)));
}

void CoreDeviceMacFWLegacy::SetIsTalkbackOutput(unsigned long output, bool on)
{
    // The earlier audio interfaces count their output pairs from 1, the video interfaces from 0.
    const unsigned pair = static_cast<unsigned>(output / 2 + (GetVardexAPIType() == 2 ? 1 : 0));
    // The output is a channel number and the driver wants a pair: channels 4 and 5 are both pair
    // 2, sent as 3 for API type 2 and as 2 otherwise.
    TALKBACK_CALL(fTalkback->SetTalkbackOutput(exc, pair, on ? 1 : 0));
}

void CoreDeviceMacFWLegacy::SetIsListenbackOutput(unsigned long output, bool on)
{
    // Must use the same pair numbering as SetIsTalkbackOutput.
    const unsigned pair = static_cast<unsigned>(output / 2 + (GetVardexAPIType() == 2 ? 1 : 0));
    TALKBACK_CALL(fTalkback->SetListenbackOutput(exc, pair, on ? 1 : 0));
}

void CoreDeviceMacFWLegacy::GetTalkbackState(TalkbackState* out)
{
    TALKBACK_CALL(fTalkback->GetTalkbackState(exc, out));
}

// Reads the talkback state and the three switches, then hands them to the model together. The
// argument has no effect.
void CoreDeviceMacFWLegacy::UpdateTalkbackState(bool)
{
    TalkbackState state{};
    bool talkback = false, listenback = false, link = false;
    try
    {
        // All reads sit in one try block ahead of the report, so a failure in any of them leaves
        // the model with its previous values instead of a mix of old and new.
        GetTalkbackState(&state);
        talkback = GetTalkbackEnable();
        listenback = GetListenbackEnable();
        link = GetTbLinkEnable();
    }
    catch (...)
    {
        vardexprintf("reading the talkback state failed\n");
        return;
    }
    MixerStateLink::ReportTalkbackState(fModel, state, talkback, listenback, link);
}

// ---- meters

void CoreDeviceMacFWLegacy::ReadLevelMeters(FireWireLevelMeterRequest const* request,
                                            FireWireLevelMeterResults* results)
{
    // Returns without touching results, so the caller has to initialise them.
    if (IsGone() || fVardex == nullptr)
    {
        return;
    }
    DRIVER_CALL(fVardex->ReadLevelMeters(exc, request, results));
}

// Polls the levels of the active bus and reports them to the model. If the read throws, the meters
// keep their last values.
void CoreDeviceMacFWLegacy::UpdateLevelMeters()
{
    if (IsGone() || fActiveBus >= F::kBuses)
    {
        return;
    }
    // The driver is told both the bus and the output assignment that the last state holds for it.
    const FireWireLevelMeterRequest request{static_cast<uint32_t>(fActiveBus),
                                            F::BusAssignment(fLastState, static_cast<unsigned>(fActiveBus))};
    // Zeroed because ReadLevelMeters can return without filling it; the meters then show 0 and not
    // stray memory.
    FireWireLevelMeterResults results{};
    try
    {
        ReadLevelMeters(&request, &results);
    }
    catch (...)
    {
        vardexprintf("reading the level meters failed\n");
        return;
    }
    const unsigned long inputs = GetInputCount();
    // The loop stops at 32 inputs even when the device reports more.
    for (unsigned long i = 0; i < inputs && i < 32; ++i)
    {
        // Parameter 10 of an input is its level; parameters 4 and 5 of the mix bus are the left
        // and right output levels.
        ReportNow(GetBusInputChannelValue(fActiveBus, i, 10), static_cast<float>(results.fInputLevels[i]));
    }
    ReportNow(GetMixBusValue(fActiveBus, 4), static_cast<float>(results.fLeftOutputLevel));
    ReportNow(GetMixBusValue(fActiveBus, 5), static_cast<float>(results.fRightOutputLevel));
}

void CoreDeviceMacFWLegacy::ClearClips()
{
    if (IsGone())
    {
        return;
    }
    // The property is written with a zero word as its data. The result is dropped, so callers are
    // not told whether the write worked.
    const uint32_t zero = 0;
    (void)fSound.SetProperty(fInfo.fDeviceID, 0, false, kClearClips, sizeof zero, &zero);
}

// ---- presets

bool CoreDeviceMacFWLegacy::LoadPreset(unsigned long n)
{
    if (IsGone())
    {
        return false;
    }
    DRIVER_CALL(fInfo.fFireWireDevice->LoadPreset(exc, static_cast<unsigned>(n)));
    // False stands for a device that is gone; true means that the driver call returned.
    return true;
}

bool CoreDeviceMacFWLegacy::SavePreset(unsigned long n, UString const& name)
{
    if (IsGone())
    {
        return false;
    }
    char buffer[MixerStateLink::kPresetNameBytes];
    // Builds the fixed-size name field from the slot number and the name; the driver receives this
    // field and not the string itself.
    MixerStateLink::PresetNameField(n, name, buffer);
    DRIVER_CALL(fInfo.fFireWireDevice->SaveStateToPreset(exc, static_cast<unsigned>(n), buffer));
    return true;
}

void CoreDeviceMacFWLegacy::GetPresetNames(std::vector<UString>& names)
{
    if (IsGone())
    {
        return;
    }
    // Cleared after the check above, so a device that is gone leaves the caller's list as it was.
    names.clear();
    // Types 8 and 9 are asked for 4 presets, the other types for 16.
    const unsigned count = (fInfo.fDevType == 8 || fInfo.fDevType == 9) ? 4 : 16;
    MixerStateLink::ReadPresetNames(fInfo.fFireWireDevice, count, names);
}

// ---- phones and the active bus

void CoreDeviceMacFWLegacy::SetPhonesAssign(unsigned long n)
{
    if (IsGone())
    {
        return;
    }
    // 255 stands for following the active mix. It is replaced by the output assignment of the
    // active bus before anything is sent, and fFollowActiveMix remembers the choice so that
    // SetActiveBus can repeat it. Any other number ends the following.
    if (n == 255)
    {
        fFollowActiveMix = true;
        if (Value* assignment = GetMixBusValue(fActiveBus, 1))
        {
            // An assignment that has not been initialised yet has no usable output, so the device
            // is left alone; the follow flag is already set at this point.
            if (!assignment->GetHasBeenInitialized())
            {
                return;
            }
            n = ToUnsigned(assignment->GetHardwareValue());
        }
    }
    else
    {
        fFollowActiveMix = false;
    }
    // The flag above is updated even when this feature test fails; only the device write depends
    // on it.
    if (Gestalt(2))
    {
        DRIVER_CALL(fInfo.fFireWireDevice->SetPhonesAssign(exc, static_cast<unsigned>(n)));
    }
}

// The follow flag is answered before the device is asked, because the device would report the
// resolved output and not 255. A device that is gone gives 1, and one without the feature gives 0.
unsigned long CoreDeviceMacFWLegacy::GetPhonesAssign()
{
    if (IsGone())
    {
        return 1;
    }
    if (fFollowActiveMix)
    {
        return 255;
    }
    if (!Gestalt(2))
    {
        return 0;
    }
    return DRIVER_CALL(fInfo.fFireWireDevice->GetPhonesAssign(exc));
}

bool CoreDeviceMacFWLegacy::GetNthPhonesAssignInfo(unsigned long n, AssignInfo& info)
{
    if (IsGone())
    {
        return false;
    }
    // Entry 0 of the list is the follow choice, so the outputs start at entry 1 and are shifted
    // down by one below.
    if (n == 0)
    {
        info.fName = Looked("Follow Active Mix");
        info.fID = 255;
        info.fChecked = fFollowActiveMix ? 1 : 0;
        return true;
    }
    return GetNthOutputInfo(n - 1, info);
}

// Describes the n-th enabled output pair: its ID, whether the phones are assigned to it, and its
// name. It refuses a position past the enabled pairs, and GetBusOutputName and GetOutputInfoByID
// rely on that.
bool CoreDeviceMacFWLegacy::GetNthOutputInfo(unsigned long n, AssignInfo& info)
{
    if (IsGone() || fNameCache == nullptr || n >= fOutputMap.GetEnabledChannelStripCount())
    {
        return false;
    }
    const unsigned long pair = fOutputMap.GetChannelFromEnabledChannel(n);
    // IDs start at 1, because an assignment of 0 means no output in GetBusOutputName.
    info.fID = static_cast<uint32_t>(pair + 1);
    // The follow flag is tested first, which saves the device read in GetPhonesAssign and leaves
    // no single output checked while following.
    info.fChecked = (!fFollowActiveMix && GetPhonesAssign() == info.fID) ? 1 : 0;
    const float rate = static_cast<float>(fNominalRate);
    const bool above96k = SRIsGreaterThan(rate, VardexFX::kSampleRateMult2x);
    const unsigned long channel = OutputNameChannel(fInfo.fDevType, n);
    // At the high rates the first pair of types 3 and 4 takes a fixed phones name in place of one
    // from the cache.
    if ((fInfo.fDevType == 3 || fInfo.fDevType == 4) && above96k && n == 0)
    {
        info.fName = Looked("Phones 1-2");
    }
    else
    {
        // On type 3 at those rates the names move down by one pair: position 1 has channel 2 in
        // the table and is named after channel 0, position 2 has channel 4 and is named after
        // channel 2. Channel 0 stays at 0, as the subtraction would wrap.
        const unsigned long named =
            (fInfo.fDevType == 3 && above96k) ? (channel >= 2 ? channel - 2 : 0) : channel;
        fNameCache->GetStereoChannelDescription(static_cast<long>(named), false, info.fName);
    }
    return true;
}

bool CoreDeviceMacFWLegacy::GetOutputInfoByID(unsigned long channel, AssignInfo& info)
{
    if (IsGone() || channel > 31)
    {
        return false;
    }
    // Translates a channel number into the enabled position that GetNthOutputInfo expects; a
    // channel that is not enabled has none and gives false.
    const unsigned long position = fOutputMap.GetEnabledChannelFromInput(channel);
    return position != ChannelStripMap::kNone && GetNthOutputInfo(position, info);
}

void CoreDeviceMacFWLegacy::SetActiveBus(unsigned long bus)
{
    if (bus >= 16)
    {
        return;
    }
    // Must be set before SetPhonesAssign is called below, because that method looks up the
    // assignment of fActiveBus.
    fActiveBus = bus;
    ReportNow(GetDeviceValue(1), static_cast<float>(bus));
    if (fFollowActiveMix)
    {
        // Sending 255 again resolves the follow choice against the new bus, so the phones move
        // along with it.
        SetPhonesAssign(255);
    }
}

// Applies to API type 3, where the active bus is looked up in the output map like an output pair.
// If that pair is no longer enabled, the first enabled one becomes active, or bus 0 if none is
// left.
void CoreDeviceMacFWLegacy::CheckActiveBus()
{
    if (GetVardexAPIType() != 3 ||
        fOutputMap.GetEnabledChannelFromChannel(fActiveBus) != ChannelStripMap::kNone)
    {
        return;
    }
    SetActiveBus(fOutputMap.GetEnabledChannelStripCount() > 0 ? fOutputMap.GetChannelFromEnabledChannel(0)
                                                              : 0);
}

// ---- names

void CoreDeviceMacFWLegacy::GetBusOutputName(unsigned long bus, UString& text)
{
    // A bus beyond the device's count is handled like one without an assignment and ends as
    // Disabled.
    Value* assignment = bus < GetNumVardexBusses() ? GetMixBusValue(bus, 1) : nullptr;
    if (assignment != nullptr)
    {
        const unsigned long output = ToUnsigned(assignment->GetHardwareValue());
        AssignInfo info;
        // The assignment is 1-based with 0 for none, so 3 means pair index 2. That index is then
        // turned into an enabled position, and if GetNthOutputInfo refuses it the text falls
        // through to Disabled.
        if (output != 0 && output - 1 < fOutputMap.GetChannelStripCount() &&
            GetNthOutputInfo(fOutputMap.GetEnabledChannelFromChannel(output - 1), info))
        {
            text = info.fName;
            return;
        }
    }
    text = Looked("Disabled");
}

void CoreDeviceMacFWLegacy::ConvertVardexToCoreAudioZel3(long& channel)
{
    // For these models the result depends on which inputs are enabled at the moment, so it must
    // not be kept across a change of the input map.
    channel =
        channel < 0
            ? static_cast<long>(ChannelStripMap::kNone)
            : static_cast<long>(fInputMap.GetEnabledInputFromInput(static_cast<unsigned long>(channel)));
}

void CoreDeviceMacFWLegacy::ConvertVardexInputToCoreAudio(long& channel)
{
    // Types 8 and 9 go through the input map; the other types use fixed shifts that need no device
    // state.
    if (fInfo.fDevType == 8 || fInfo.fDevType == 9)
    {
        ConvertVardexToCoreAudioZel3(channel);
        return;
    }
    channel = VardexInputToCoreAudio(fInfo.fDevType, channel);
}

// Maps an input number to its zero-based Core Audio channel. Most shifts leave a gap of two
// channels: on types 3 and 6 input 9 stays 9 while input 10 becomes 12. Types without a case pass
// through unchanged.
long CoreDeviceMacFWLegacy::VardexInputToCoreAudio(DevType type, long channel)
{
    switch (type)
    {
    case 2:
        // On type 2 the first ten inputs are also reordered: 0 to 7 become 2 to 9, and 8 and 9
        // become 0 and 1. Inputs 10 and 11 stay, and from 12 on the shift is two.
        if (channel >= 0 && channel <= 7)
        {
            return channel + 2;
        }
        if (channel == 8 || channel == 9)
        {
            return channel - 8;
        }
        return channel >= 12 ? channel + 2 : channel;
    case 3:
    case 6:
        return channel > 9 ? channel + 2 : channel;
    case 4:
        return channel > 11 ? channel + 2 : channel;
    case 7:
        return channel > 7 ? channel + 2 : channel;
    default:
        return channel;
    }
}

void CoreDeviceMacFWLegacy::SetVardexInputDescription(long input, UString const& text)
{
    if (IsGone())
    {
        return;
    }
    long channel = input;
    // The result counts from 0, while Core Audio numbers device channels from 1 and keeps 0 for
    // the master, hence the + 1 in the property write.
    ConvertVardexInputToCoreAudio(channel);
    // The string is owned here and released after the write. The property data is the reference
    // itself, which is why its address and the size of a pointer are passed.
    CFStringRef s = UStringToCF(text);
    if (s == nullptr)
    {
        return;
    }
    (void)fSound.SetProperty(fInfo.fDeviceID, static_cast<UInt32>(channel + 1), true, kChannelName, sizeof s,
                             &s);
    CFRelease(s);
}

// Shared by the type names of inputs and outputs. The nominal rate and the optical modes are part
// of the lookup, so the answer for one channel can change when they do.
void CoreDeviceMacFWLegacy::ChannelInfoOf(unsigned long channel, bool isOutput, int& type, int& number)
{
    // The earlier models read bank A of each direction: input optical mode, then output.
    const ChannelInfo info = GetChannelInfoFromID(
        fInfo.fDevType, ConvertSampleRateToSampleRateMode(static_cast<unsigned long>(fNominalRate)),
        fOpticalInputMode, 0, fOpticalOutputMode, 0, static_cast<int>(channel), isOutput);
    type = info.fType;
    number = info.fNumber;
}

bool CoreDeviceMacFWLegacy::GetVardexInputDescription(long input, UString& text,
                                                      ChannelNameCache::eNameType kind)
{
    if (fNameCache == nullptr)
    {
        return false;
    }
    long channel = input;
    ConvertVardexInputToCoreAudio(channel);
    // Tested after the conversion because the shift can push a number out of range: input 30 on
    // type 3 becomes 32 and is refused. On refusal the text is not changed.
    if (channel < 0 || channel > 31)
    {
        return false;
    }
    fNameCache->GetCachedName(channel, true, text, kind);
    return true;
}

// Answers the text parameters of the model. The ID is taken apart into a section, an index a and a
// parameter number; a combination without a text clears the result.
void CoreDeviceMacFWLegacy::GetValueByParamID(unsigned long id, UString& text)
{
    const uint32_t g = static_cast<uint32_t>(id);
    const unsigned long a = GlobalIDA(g);
    const unsigned long parameter = GlobalIDParameter(g);
    int type = 0, number = 0;
    AssignInfo info;
    switch (GlobalIDSection(g))
    {
    case kSectionMixBus:
        if (parameter == 8)
        {
            GetBusName(a, text);
        }
        else if (parameter == 9)
        {
            GetBusNameDefault(a, text);
        }
        else if (parameter == 10)
        {
            GetBusOutputName(a, text);
        }
        else
        {
            text.clear();
        }
        return;
    case kSectionOutput:
        if (parameter == 5)
        {
            // If the output is not enabled the lookup fails and the caller's text stays as it was,
            // unlike an unknown parameter, which clears it.
            if (GetOutputInfoByID(a, info))
            {
                text = info.fName;
            }
        }
        else if (parameter == 6)
        {
            ChannelInfoOf(a, true, type, number);
            text = GetTypeNameFromChannelType(static_cast<ChannelType>(type));
        }
        else
        {
            text.clear();
        }
        return;
    case kSectionInput:
        if (parameter >= 8 && parameter <= 11)
        {
            // The order has to match parameters 8 to 11, since the parameter less 8 is the index:
            // 10 picks the eight-character abbreviation.
            static constexpr ChannelNameCache::eNameType kKinds[4] = {
                ChannelNameCache::kDescription, ChannelNameCache::kDefaultDescription,
                ChannelNameCache::kAbbreviated8, ChannelNameCache::kAbbreviated4};
            UString name;
            // Read into a local string first, so text is replaced only after a successful lookup.
            if (GetVardexInputDescription(static_cast<long>(a), name, kKinds[parameter - 8]))
            {
                text = name;
            }
        }
        else if (parameter == 12)
        {
            ChannelInfoOf(a, false, type, number);
            text = GetTypeNameFromChannelType(static_cast<ChannelType>(type));
        }
        else
        {
            text.clear();
        }
        return;
    default:
        text.clear();
        return;
    }
}
