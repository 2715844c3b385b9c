// The effects link's texts and device facts: channel names from the sound system, bus names and
// the outputs they play on, the interface's 16 presets, the phones menu, and what the driver
// says of the interface (version, capabilities, optical banks, sample rate).
#include "links/CoreDeviceMacFWFX.h"

#include "model/BusNames.h"
#include "model/ChannelInfo.h"
#include "model/Device.h"
#include "model/Saturate.h"
#include "model/Value.h"
#include "Base/CnslErrors.h"

#include "XML/XMLSerializableUtils.h"

#include <cstdio>
#include <cstring>

namespace
{
const char kLinkFile[] = "CoreDeviceMacFWFX";
// Each preset name takes 16 bytes, read as four 32-bit words. The third word of preset 3 is at
// 0xF0005000 + 48 + 8 = 0xF0005038.
constexpr unsigned kPresetRegisters = 0xF0005000;
constexpr unsigned long kPresetCount = 16;

UString NameText(const char* text)
{
    return UString(text, UString::kOneByteEncoding);
}

} // namespace

// ---- channel names

bool CoreDeviceMacFWFX::GetVardexInputDescription(long input, UString& text, ChannelNameCache::eNameType kind)
{
    if (!fNameCache || input < 0)
        return false;
    // Fails for an input that is not present at the current rate and bank setting. The text is
    // then left as it was, so callers must look at the result.
    const unsigned long channel = ConvertVardexInputToCoreAudio(static_cast<unsigned long>(input));
    if (channel == kNone)
        return false;
    fNameCache->GetCachedName(long(channel), true, text, kind);
    return true;
}

bool CoreDeviceMacFWFX::GetOutputChannelNameByID(unsigned long channel, UString& text,
                                                 ChannelNameCache::eNameType kind)
{
    if (channel > 31 || !fNameCache)
        return false;
    const unsigned long k = fOutputMap.GetEnabledChannelFromInput(channel);
    if (k == kNone)
        return false;
    const unsigned long first = ConvertVardexEnabledOutputStripToCoreAudio(k);
    if (first == kNone)
        return false;
    // The conversion gives the first channel of the pair, and the low bit of the channel picks the
    // side. With DevType 16 at 44100 and the first two pairs enabled, channel 3 is at position 1,
    // whose pair starts at 0, so name 1 is read.
    fNameCache->GetCachedName(long(first + (channel & 1)), false, text, kind);
    return true;
}

void CoreDeviceMacFWFX::SetVardexInputDescription(long input, UString const& text)
{
    if (IsDeviceGone() || input < 0)
        return;
    // Only the sound system's copy is changed here. The name cache and the views follow when the
    // system reports "lchn", which leads through SetConfigChanged to UpdateCachedValues.
    const unsigned long channel = ConvertVardexInputToCoreAudio(static_cast<unsigned long>(input));
    if (channel == kNone)
        return;
    // The reference belongs to this method and is released after the property is set. The sound
    // system counts channels from 1, with 0 for the whole device, hence the channel + 1 below.
    CFStringRef name = UStringToCF(text);
    if (!name)
        return;
    // A string reference is pointer-sized.
    fSound.SetProperty(fInfo.fDeviceID, UInt32(channel + 1), true, kAudioDevicePropertyChannelNameCFString,
                       sizeof name, &name);
    CFRelease(name);
}

void CoreDeviceMacFWFX::BroadcastAllChannelNames()
{
    if (!fModel)
        return;
    UString text;
    for (long i = 0; i < 32; ++i)
    {
        Value* v = fModel->GetInputChannelValueByName(static_cast<unsigned long>(i), 0, 8);
        // A channel without a present counterpart is skipped, so its value keeps the name it had.
        if (v && GetVardexInputDescription(i, text, ChannelNameCache::kDescription))
        {
            v->SetStringFromHardware(text);
            v->BroadcastStringToViews();
        }
    }
    for (unsigned long o = 0; o < 32; ++o)
    {
        Value* v = fModel->GetOutputChannelValueByName(o, 0, 1);
        if (v && GetOutputChannelNameByID(o, text, ChannelNameCache::kDescription))
        {
            v->SetStringFromHardware(text);
            v->BroadcastStringToViews();
        }
    }
}

// ---- bus names

void CoreDeviceMacFWFX::SetBusName(unsigned long bus, UString const& name)
{
    if (fBusNames)
        fBusNames->SetBusName(bus, name);
}

void CoreDeviceMacFWFX::GetBusName(unsigned long bus, UString& name)
{
    if (fBusNames)
        fBusNames->GetBusName(bus, name);
}

void CoreDeviceMacFWFX::GetBusNameDefault(unsigned long bus, UString& name)
{
    if (fBusNames)
        fBusNames->GetBusNameDefault(bus, name);
}

void CoreDeviceMacFWFX::GetBusOutputName(unsigned long bus, UString& name)
{
    Value* assign = bus < kNumVardexBusses && fModel ? fModel->GetMixBusValueByName(bus, 0, 1) : nullptr;
    if (assign)
    {
        const float hw = assign->GetHardwareValue();
        // The bus value is a pair number, doubled to get the left channel: 3 gives channel 6. Zero
        // and negative values mean pair 0, and anything from 16 up lands above 31 and is treated
        // as disabled.
        const unsigned long c = 2 * static_cast<unsigned long>(hw > 0 ? SaturateToUInt32(hw) : 0);
        AssignInfo info;
        if (c <= 31 && GetOutputInfoByID(c, info))
        {
            name = info.fName;
            return;
        }
    }
    // Reached when the bus has no usable output, which includes a pair that is absent at the
    // current rate and a device that is gone.
    const UString disabled = Zorbine::LookupString("Disabled");
    if (fInfo.fDevType != 20)
        name = disabled;
    else if (bus == 7)
        name = Zorbine::LookupString("Return");
    else
    {
        name = NameText("[ ");
        name.append(disabled);
        name.append(NameText(" ]"));
    }
}

// ---- texts by identifier

void CoreDeviceMacFWFX::SetValueByParamID(unsigned long id, UString const& text)
{
    // An identifier holds the section in its top byte, the channel or bus in the next and the
    // parameter in the lowest. 0x01050008 is the name of input 5, and section 3 addresses buses.
    // Only parameter 8 can be written; other texts are ignored.
    const unsigned long section = id >> 24 & 0xFF;
    const unsigned long channel = id >> 16 & 0xFF;
    if ((id & 0xFF) != 8)
        return;
    if (section == 1)
        SetVardexInputDescription(long(channel), text);
    else if (section == 3)
        SetBusName(channel, text);
}

void CoreDeviceMacFWFX::GetValueByParamID(unsigned long id, UString& text)
{
    // The order must follow the parameter numbers, since it is indexed with parameter - 8 for
    // inputs and parameter - 1 for outputs. 0x04060003, for example, picks entry 2, the
    // eight-character name of output 6.
    static const ChannelNameCache::eNameType kKinds[] = {
        ChannelNameCache::kDescription, ChannelNameCache::kDefaultDescription,
        ChannelNameCache::kAbbreviated8, ChannelNameCache::kAbbreviated4};
    const unsigned long section = id >> 24 & 0xFF;
    const unsigned long channel = id >> 16 & 0xFF;
    const unsigned long param = id & 0xFF;
    auto typeName = [&](bool isOutput)
    {
        // Worked out from the cached rate and bank modes without asking the driver, so it is as
        // current as the last UpdateCachedValues.
        const ChannelInfo info = GetChannelInfoFromID(fInfo.fDevType, CurrentRateMode(), fOpticalBankModes[0],
                                                      fOpticalBankModes[1], fOpticalBankModes[2],
                                                      fOpticalBankModes[3], int(channel), isOutput);
        text = GetTypeNameFromChannelType(info.fType);
    };
    // A look-up that fails leaves the caller's text alone; only an identifier matched by no branch
    // clears it.
    if (section == 1 && param >= 8 && param <= 11)
        GetVardexInputDescription(long(channel), text, kKinds[param - 8]);
    else if (section == 1 && param == 12)
        typeName(false);
    else if (section == 3 && param == 8)
        GetBusName(channel, text);
    else if (section == 3 && param == 9)
        GetBusNameDefault(channel, text);
    else if (section == 3 && param == 10)
        GetBusOutputName(channel, text);
    else if (section == 4 && param >= 1 && param <= 4)
        GetOutputChannelNameByID(channel, text, kKinds[param - 1]);
    else if (section == 4 && param == 5)
    {
        AssignInfo info;
        if (GetOutputInfoByID(channel, info))
            text = info.fName;
    }
    else if (section == 4 && param == 6)
        typeName(true);
    else
        text.clear();
}

// ---- presets

void CoreDeviceMacFWFX::GetPresetNames(std::vector<UString>& names)
{
    if (IsDeviceGone())
        return;
    // Cleared only once the device is known to be there; when it is gone, the caller keeps the old
    // list. A read that fails throws, with the names read so far in the list.
    names.clear();
    FireWireDevice* device = fInfo.fFireWireDevice;
    for (unsigned long n = 0; n < kPresetCount; ++n)
    {
        unsigned char bytes[16];
        for (unsigned r = 0; r < 4; ++r)
        {
            const unsigned word =
                DRIVER_CALL(device->ReadQuadlet(exc, unsigned(kPresetRegisters + 16 * n + 4 * r)));
            // The first character sits in the top byte of the word: 0x4D697820 gives "Mix" and a
            // blank.
            for (unsigned b = 0; b < 4; ++b)
                bytes[4 * r + b] = static_cast<unsigned char>(word >> (24 - 8 * b));
        }
        // Sixteen characters without a terminator: blanks pad the name, a 0 byte ends it early.
        unsigned long length = 0;
        // Finds the end in two steps. "Mix" followed by 13 blanks first gives 16, then 3; a name
        // of blanks only becomes empty.
        while (length < sizeof bytes && bytes[length] != 0)
            ++length;
        while (length > 0 && bytes[length - 1] == ' ')
            --length;
        names.push_back(UString(bytes, length, UString::kMacRomanEncoding));
    }
}

bool CoreDeviceMacFWFX::LoadPreset(unsigned long n)
{
    if (IsDeviceGone())
        return false;
    // The preset number goes to the driver as given. A refusal by the driver comes out as an
    // exception; false is returned only when the device is gone.
    DRIVER_CALL(fInfo.fFireWireDevice->LoadPreset(exc, unsigned(n)));
    return true;
}

void CoreDeviceMacFWFX::SaveStateToPreset(unsigned long n, UString const& name)
{
    if (IsDeviceGone())
        return;
    // snprintf cuts a longer name to 31 characters and always writes the terminator.
    char buffer[32] = {};
    // Presets are counted from 0 here but named from 1: an empty name for preset 0 is stored as
    // "Preset 1".
    if (name.empty())
        std::snprintf(buffer, sizeof buffer, "Preset %ld", long(n + 1));
    else
        std::snprintf(buffer, sizeof buffer, "%s",
                      name.string(UString::kOneByteEncoding, ' ', false).c_str());
    DRIVER_CALL(fInfo.fFireWireDevice->SaveStateToPreset(exc, unsigned(n), buffer));
}

// ---- phones

void CoreDeviceMacFWFX::SetPhonesAssign(unsigned long n)
{
    if (IsDeviceGone())
        return;
    if (n == kFollowActiveMix)
    {
        // Following is remembered in the link, not in the interface. The interface is sent the
        // pair the active bus plays on at this moment, so a bus assigned to pair 3 sends 3.
        fFollowActiveMix = true;
        if (Value* assign = fModel ? fModel->GetMixBusValueByName(fActiveBus, 0, 1) : nullptr)
        {
            const float hw = assign->GetHardwareValue();
            n = hw > 0 ? SaturateToUInt32(hw) : 0;
        }
    }
    else
        fFollowActiveMix = false;
    // Interfaces that answer no here are sent nothing, and GetPhonesAssign reports 0 for them. The
    // follow setting above is kept either way.
    if (Gestalt(2))
        DRIVER_CALL(fInfo.fFireWireDevice->SetPhonesAssign(exc, unsigned(n)));
}

unsigned long CoreDeviceMacFWFX::GetPhonesAssign()
{
    if (IsDeviceGone())
        return 1;
    // Tested before the driver is asked, as the driver would answer with the pair last sent and
    // the menu would lose its follow entry.
    if (fFollowActiveMix)
        return kFollowActiveMix;
    if (!Gestalt(2))
        return 0;
    return DRIVER_CALL(fInfo.fFireWireDevice->GetPhonesAssign(exc));
}

bool CoreDeviceMacFWFX::GetNthPhonesAssignInfo(unsigned long n, AssignInfo& info)
{
    if (IsDeviceGone())
        return false;
    // Entry 0 is the follow choice, so the outputs move down by one: entry 1 is output 0 of
    // GetNthOutputInfo.
    if (n == 0)
    {
        info.fName = Zorbine::LookupString("Follow Active Mix");
        info.fID = kFollowActiveMix;
        info.fChecked = fFollowActiveMix ? 1 : 0;
        return true;
    }
    return GetNthOutputInfo(n - 1, info);
}

bool CoreDeviceMacFWFX::GetNthOutputInfo(unsigned long k, AssignInfo& info)
{
    if (IsDeviceGone() || !fNameCache || k >= fOutputMap.GetEnabledChannelStripCount())
        return false;
    const unsigned long strip = fOutputMap.GetChannelFromEnabledChannel(k);
    if (strip == kNone)
        return false;
    info.fID = uint32_t(strip);
    // While following, only the follow entry carries the check mark, even though the phones do
    // play one of these outputs.
    info.fChecked = fFollowActiveMix ? 0 : (strip == GetPhonesAssign() ? 1 : 0);
    const unsigned long c = ConvertVardexEnabledOutputStripToCoreAudio(k);
    // The identifier and check mark are already filled in at this point; the result counts only
    // when true is returned.
    if (c == kNone)
        return false;
    fNameCache->GetStereoChannelDescription(long(c), false, info.fName);
    return true;
}

bool CoreDeviceMacFWFX::GetOutputInfoByID(unsigned long channel, AssignInfo& info)
{
    if (IsDeviceGone() || channel > 31 || !fNameCache)
        return false;
    // Goes from channel to strip, then to the strip's position among the enabled ones, then to the
    // stream channel. The middle step is needed because absent pairs have no place in the stream
    // layout.
    const unsigned long strip = fOutputMap.GetChannelMap(channel);
    const unsigned long k = strip == kNone ? kNone : fOutputMap.GetEnabledChannelFromChannel(strip);
    if (k == kNone)
        return false;
    info.fID = uint32_t(strip);
    // No test for following is needed: GetPhonesAssign then returns 255, which no output strip has
    // as its number.
    info.fChecked = strip == GetPhonesAssign() ? 1 : 0;
    const unsigned long c = ConvertVardexEnabledOutputStripToCoreAudio(k);
    if (c == kNone)
        return false;
    fNameCache->GetStereoChannelDescription(long(c), false, info.fName);
    return true;
}

// ---- device facts

void CoreDeviceMacFWFX::GetFirmwareVersion(UString& text)
{
    if (IsDeviceGone())
        return;
    char buffer[256] = {};
    DRIVER_CALL(fInfo.fFireWireDevice->GetVersionString(exc, buffer, int(sizeof buffer)));
    // Ends the text even if the driver filled all 256 bytes.
    buffer[sizeof buffer - 1] = 0;
    text = UString(buffer, UString::kMacRomanEncoding);
}

bool CoreDeviceMacFWFX::Gestalt(long n)
{
    if (IsDeviceGone())
        return false;
    return DRIVER_CALL(fInfo.fFireWireDevice->CardGestalt(exc, unsigned(n)));
}

unsigned long CoreDeviceMacFWFX::GetAudioBanksEnabled()
{
    if (IsDeviceGone())
        return 0;
    return DRIVER_CALL(fInfo.fFireWireDevice->GetAudioBanksEnabled(exc));
}

long CoreDeviceMacFWFX::GetNominalSampleRate()
{
    if (IsDeviceGone())
        return 0;
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    const OSStatus status =
        fSound.GetProperty(fInfo.fDeviceID, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate);
    if (status != 0)
        throw OrvoOSErr(status, __FILE__, __LINE__);
    // A value too large for a long must not be converted, and a NaN fails both comparisons; either
    // gives 0. Fractions are cut off.
    return rate > 0 && rate < 1e9 ? long(rate) : 0;
}

void CoreDeviceMacFWFX::ClearClips()
{
    if (IsDeviceGone())
        return;
    // Written once for the device as a whole, channel 0, rather than channel by channel.
    const uint32_t zero = 0;
    fSound.SetProperty(fInfo.fDeviceID, 0, false, PropertyCode("Mclc"), sizeof zero, &zero);
}
