/*
 * Finds an interface's parameter values by id, spreads an edit made with modifier keys over
 * related values, and copies one mix to another. Strip counts and translations come from the core
 * device's maps; without a core device they answer 0, false or kNone. ApplyValueMods picks a gang
 * from the section and the flags, and the Apply functions set their targets through SetTarget,
 * which passes over the edited value itself. SetCopyFromBus must have taken a snapshot before
 * CopyToBus pastes anything. Many virtual operations give only a neutral answer here.
 */
#include "model/Device.h"

#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"
#include "model/ParamID.h"
#include "model/Value.h"
#include "model/ValueMath.h"
#include "model/DeviceControllerClient.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// The flags are bits and can be combined: shift with option is 5. The Apply functions hand them on
// unchanged, because an inner gang tests them again to decide how far it spreads.
constexpr unsigned long kFlagShift = 1;
constexpr unsigned long kFlagCommand = 2;
constexpr unsigned long kFlagOption = 4;
// These are the ends of one run of page numbers. IsBandPage and both band gangs rely on every page
// between them being a band.
constexpr uint32_t kFirstBandPage = kPageEQHPF;
constexpr uint32_t kLastBandPage = kPageEQLPF;
constexpr uint32_t kBandEnableParameter = 4;

bool IsBandPage(uint32_t page)
{
    return page >= kFirstBandPage && page <= kLastBandPage;
}

// Tells the bus input gangs which parameters may need PanComplement when a value goes to a channel
// on the other side.
bool IsPanParameter(uint32_t parameter)
{
    return parameter == 3 || parameter == 8;
}

// Ends a transaction of the device link when it goes out of scope, also when a send throws.
class TransactionGuard
{
public:
    TransactionGuard(Device& device, bool muted) : fDevice(device) { fDevice.BeginTransaction(muted); }
    ~TransactionGuard() { fDevice.EndTransaction(); }
    // A copy would end the same transaction a second time.
    TransactionGuard(TransactionGuard const&) = delete;
    TransactionGuard& operator=(TransactionGuard const&) = delete;

private:
    Device& fDevice;
};
} // namespace

const UString Device::kSeparator("__SEPARATOR__", UString::kOneByteEncoding);

Device::Device(DeviceInfo const& info)
    : fDeviceName(info.fDeviceName), fDeviceUID(info.fDeviceUID), fDevType(info.fDevType),
      fFireWireDevice(info.fFireWireDevice), fDeviceID(info.fDeviceID), fReserved(info.fReserved),
      fQuenlinkCard(info.fQuenlinkCard)
{
}

Device::~Device() = default;

// ---- Set-up and identity

void Device::SetCoreDevice(CoreDevice* coreDevice)
{
    // The pointer is stored before the pass over the values, so anything the pass reads from this
    // device is already the new link.
    fCoreDevice = coreDevice;
    ApplyAllValues(kApplySetCoreDevice);
}

void Device::SetPlugInHost(PlugInHost* host)
{
    fPlugInHost = host;
    ApplyAllValues(kApplySetPlugInHost);
}

void Device::SetUndoManager(UndoListManager* manager)
{
    fUndoManager = manager;
    ApplyAllValues(kApplySetUndoManager);
}

bool Device::DeviceTypeIsFX(DevType type)
{
    // The mask has bits 10 to 14, 16, 18, 20 and 22 set, so exactly those types answer true. For
    // type 15 the shifted mask ends in 0. The test against 22 comes first because shifting a
    // 32-bit number by 32 or more is undefined.
    return type <= 22 && ((0x557C00u >> type) & 1u) != 0;
}

bool Device::CompareFirmwareVersionsRange(FirmwareVersion const& min, FirmwareVersion const& max,
                                          FirmwareVersion const& version)
{
    // Both limits belong to the range, so a version equal to min or max passes.
    return min <= version && version <= max;
}

// Does nothing without a core device. The core device must not be exchanged between this call and
// EndTransaction, or the end would reach a link that never saw the beginning.
void Device::BeginTransaction(bool muted)
{
    if (fCoreDevice != nullptr)
    {
        fCoreDevice->BeginTransaction(muted);
    }
}

void Device::EndTransaction()
{
    if (fCoreDevice != nullptr)
    {
        fCoreDevice->EndTransaction();
    }
}

void Device::BroadcastToHardware()
{
    if (fCoreDevice != nullptr)
    {
        // Passing true asks the link to wait for the commit.
        fCoreDevice->CommitChanges(true);
    }
}

// ---- Firmware versions

Device::FirmwareVersion::FirmwareVersion(uint32_t packed)
    : fMajor(static_cast<int32_t>((packed >> 20) & 0xF)),
      fMinor(static_cast<int32_t>(10 * ((packed >> 16) & 0xF) + ((packed >> 12) & 0xF))),
      fSub(static_cast<int32_t>((packed >> 8) & 0xF)), fBuild(static_cast<int32_t>(packed & 0xFF))
{
}

UString Device::FirmwareVersion::ConvertToUString() const
{
    char buffer[64];
    if (fSub == 8)
    {
        std::snprintf(buffer, sizeof buffer, "%ld.%02ld", static_cast<long>(fMajor),
                      static_cast<long>(fMinor));
    }
    else
    {
        std::snprintf(buffer, sizeof buffer, "%ld.%02ld.%ld.%ld", static_cast<long>(fMajor),
                      static_cast<long>(fMinor), static_cast<long>(fSub), static_cast<long>(fBuild));
    }
    return UString(buffer, UString::kOneByteEncoding);
}

namespace
{
// -1, 0 or 1 as a is below, equal to or above b, each part compared as unsigned.
int CompareVersions(Device::FirmwareVersion const& a, Device::FirmwareVersion const& b)
{
    // The parts are signed fields, and the cast makes a negative one compare as a very large
    // number: -1 ranks above every ordinary part.
    const uint32_t pa[4] = {static_cast<uint32_t>(a.fMajor), static_cast<uint32_t>(a.fMinor),
                            static_cast<uint32_t>(a.fSub), static_cast<uint32_t>(a.fBuild)};
    const uint32_t pb[4] = {static_cast<uint32_t>(b.fMajor), static_cast<uint32_t>(b.fMinor),
                            static_cast<uint32_t>(b.fSub), static_cast<uint32_t>(b.fBuild)};
    // The parts run from major to build and the first difference decides, so 3.12 is above 3.09
    // whatever their sub and build numbers are.
    for (int i = 0; i < 4; ++i)
    {
        if (pa[i] != pb[i])
        {
            return pa[i] < pb[i] ? -1 : 1;
        }
    }
    return 0;
}
} // namespace

bool operator<=(Device::FirmwareVersion const& a, Device::FirmwareVersion const& b)
{
    return CompareVersions(a, b) <= 0;
}

bool operator>=(Device::FirmwareVersion const& a, Device::FirmwareVersion const& b)
{
    return CompareVersions(a, b) >= 0;
}

bool operator>(Device::FirmwareVersion const& a, Device::FirmwareVersion const& b)
{
    return !(a <= b);
}

// ---- Counts and strip translation

unsigned long Device::GetNumInputChannelStrips() const
{
    // Strip arguments are checked against this count. Without a core device it is 0, so every
    // strip fails the check.
    return fCoreDevice != nullptr ? fCoreDevice->GetInputChannelStripMap().GetEnabledChannelStripCount() : 0;
}

unsigned long Device::GetEnabledInputChannelStripFromInputID(unsigned long input) const
{
    return fCoreDevice != nullptr ? fCoreDevice->GetInputChannelStripMap().GetEnabledChannelFromInput(input)
                                  : kNone;
}

unsigned long Device::GetInputFromEnabledInput(unsigned long n) const
{
    return fCoreDevice != nullptr ? fCoreDevice->GetInputChannelStripMap().GetInputFromEnabledInput(n)
                                  : kNone;
}

unsigned long Device::GetFirstChannelInput(unsigned long strip) const
{
    return fCoreDevice != nullptr ? fCoreDevice->GetInputChannelStripMap().GetFirstChannelInputEnabled(strip)
                                  : kNone;
}

bool Device::IsInputInStereoPair(unsigned long input) const
{
    return fCoreDevice != nullptr && fCoreDevice->GetInputChannelStripMap().IsInputStereoPair(input);
}

unsigned long Device::GetInputIDOfStereoPair(unsigned long strip) const
{
    if (fCoreDevice == nullptr)
    {
        return kNone;
    }
    // A mono strip's partner may lie past the last channel: none then.
    const unsigned long input = fCoreDevice->GetInputChannelStripMap().GetInputIDOfStereoPairEnabled(strip);
    return input < fNumInputChannels ? input : kNone;
}

unsigned long Device::GetNumEnabledInputChannels() const
{
    return fCoreDevice != nullptr ? fCoreDevice->GetInputChannelStripMap().GetEnabledInputCount() : 0;
}

unsigned long Device::GetNumOutputChannelStrips() const
{
    return fCoreDevice != nullptr ? fCoreDevice->GetOutputChannelStripMap().GetEnabledChannelStripCount() : 0;
}

unsigned long Device::GetEnabledOutputChannelStripFromOutputID(unsigned long output) const
{
    // The output map has the same class as the input map, so its look-ups named for inputs take
    // and return output channels here.
    return fCoreDevice != nullptr ? fCoreDevice->GetOutputChannelStripMap().GetEnabledChannelFromInput(output)
                                  : kNone;
}

unsigned long Device::GetFirstChannelOutput(unsigned long strip) const
{
    return fCoreDevice != nullptr ? fCoreDevice->GetOutputChannelStripMap().GetFirstChannelInputEnabled(strip)
                                  : kNone;
}

unsigned long Device::GetOutputIDOfStereoPair(unsigned long strip) const
{
    if (fCoreDevice == nullptr)
    {
        return kNone;
    }
    const unsigned long output = fCoreDevice->GetOutputChannelStripMap().GetInputIDOfStereoPairEnabled(strip);
    // As for inputs, a partner beyond the last channel is reported as kNone.
    return output < fNumOutputChannels ? output : kNone;
}

// ---- Virtual operations: the base's answers

bool Device::GetCurrentFirmwareVersion(FirmwareVersion&)
{
    // The argument is not written, so a caller must test the answer before reading the version.
    // The three queries below behave the same way.
    return false;
}
bool Device::GetAvailableFirmwareVersion(FirmwareVersion&)
{
    return false;
}
bool Device::GetSupportedFirmwareVersionMin(FirmwareVersion&)
{
    return false;
}
bool Device::GetSupportedFirmwareVersionMax(FirmwareVersion&)
{
    return false;
}
bool Device::GetFirmwareIsSupported()
{
    return true;
}
bool Device::GetFirmwareUpdateIsAvailable()
{
    return false;
}
bool Device::DoFirmwareUpdate(FirmwareUpdateProgressListener*)
{
    return false;
}
bool Device::HardwareCanCommunicate()
{
    return true;
}
void Device::InitializeHardwareFlash() {}
bool Device::SerializerShouldLoadParameter(unsigned long)
{
    return false;
}

unsigned long Device::GetNumVisibleInputChannelStrips() const
{
    return GetNumInputChannelStrips();
}
// The base shows every enabled strip, so the nth visible strip is strip n. A model that overrides
// the visible count to hide strips must override this mapping with it. The bus input and output
// versions below form the same kind of pair.
unsigned long Device::GetInputChannelStripIDFromNthVisibleChannelStrip(unsigned long n) const
{
    return n;
}
bool Device::GetValueIsLeftChannelOnly(unsigned long)
{
    return false;
}
unsigned long Device::GetNumEnabledMixBusses()
{
    return fNumMixBusses;
}
// This and GetEnabledMixFromMix are each other's inverse, and both return their argument because
// the base counts every mix as enabled. They have to stay in step with GetNumEnabledMixBusses.
unsigned long Device::GetMixFromEnabledMix(unsigned long n) const
{
    return n;
}
unsigned long Device::GetEnabledMixFromMix(unsigned long mix) const
{
    return mix;
}
unsigned long Device::GetNumVisibleBusInputChannelStrips() const
{
    return GetNumInputChannelStrips();
}
unsigned long Device::GetBusInputChannelStripIDFromNthVisibleChannelStrip(unsigned long n) const
{
    return n;
}
unsigned long Device::GetNumVisibleOutputChannelStrips() const
{
    return GetNumOutputChannelStrips();
}
unsigned long Device::GetOutputChannelStripIDFromNthVisibleChannelStrip(unsigned long n) const
{
    return n;
}
unsigned long Device::GetNumHostInputs() const
{
    return fNumHostInputs;
}
// Counts the enabled channels in the link's map, unlike GetNumHostInputs, which gives the model's
// full number and needs no link.
unsigned long Device::GetNumEnabledHostInputs() const
{
    return fCoreDevice != nullptr ? fCoreDevice->GetHostInputChannelStripMap().GetEnabledInputCount() : 0;
}
unsigned long Device::GetNumHostOutputs() const
{
    return fNumHostOutputs;
}
unsigned long Device::GetNumEnabledHostOutputs() const
{
    return fCoreDevice != nullptr ? fCoreDevice->GetHostOutputChannelStripMap().GetEnabledInputCount() : 0;
}
Value* Device::GetReverbValueByName(unsigned long, unsigned long)
{
    return nullptr;
}

Value* Device::GetValueByName(unsigned long globalID)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    return GetValueByName(GlobalIDSection(id), GlobalIDA(id), GlobalIDB(id), GlobalIDParameter(id));
}

// Routes to the look-up of the section, which decides what a and b mean: channel and page for
// inputs and outputs, bus and input for bus inputs, bus and page for mix busses. Talkback and
// device values are found by the parameter alone, reverb values by b and the parameter. Numbers
// are passed on unchecked, so use GetValueByNameSafe where a channel or bus may be out of range.
Value* Device::GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                              unsigned long parameter)
{
    switch (section)
    {
    case kSectionInput:
        return GetInputChannelValueByName(a, b, parameter);
    case kSectionBusInput:
        return GetBusInputChannelValueByName(a, b, parameter);
    case kSectionMixBus:
        return GetMixBusValueByName(a, b, parameter);
    case kSectionOutput:
        return GetOutputChannelValueByName(a, b, parameter);
    case kSectionTalkback:
    case kSectionDevice:
        return GetDeviceValueByName(parameter);
    case kSectionReverb:
        return GetReverbValueByName(b, parameter);
    default:
        return nullptr;
    }
}

Value* Device::GetValueByNameSafe(unsigned long globalID)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    return GetValueByNameSafe(GlobalIDSection(id), GlobalIDA(id), GlobalIDB(id), GlobalIDParameter(id));
}

// Compares channel and bus numbers with the model's counts before the look-up and answers null for
// one beyond them. Pages and parameters are not checked here.
Value* Device::GetValueByNameSafe(unsigned long section, unsigned long a, unsigned long b,
                                  unsigned long parameter)
{
    switch (section)
    {
    case kSectionInput:
        return a < fNumInputChannels ? GetInputChannelValueByName(a, b, parameter) : nullptr;
    case kSectionBusInput:
        // Here a is the bus and b the input, so both need a check.
        return b < fNumInputChannels && a < fNumMixBusses ? GetBusInputChannelValueByName(a, b, parameter)
                                                          : nullptr;
    case kSectionMixBus:
        return a < fNumMixBusses ? GetMixBusValueByName(a, b, parameter) : nullptr;
    case kSectionOutput:
        return a < fNumOutputChannels ? GetOutputChannelValueByName(a, b, parameter) : nullptr;
    case kSectionTalkback:
    case kSectionDevice:
        return GetDeviceValueByName(parameter);
    case kSectionReverb:
        return GetReverbValueByName(b, parameter);
    default:
        return nullptr;
    }
}

bool Device::GlobalIDIsLeft(unsigned long globalID) const
{
    uint32_t channel = 0;
    // GlobalIDChannel has to run first because it fills in channel. An id for which it answers
    // false is neither left nor right.
    return GlobalIDChannel(static_cast<uint32_t>(globalID), channel) && IsLeft(channel);
}

bool Device::GlobalIDIsRight(unsigned long globalID) const
{
    uint32_t channel = 0;
    return GlobalIDChannel(static_cast<uint32_t>(globalID), channel) && IsRight(channel);
}

bool Device::GetIOIDOfCurrentScopeStreams(unsigned long& id, bool& isOutput)
{
    return GetActiveIOID(id, isOutput);
}

void Device::GetChannelNameValuesBasedOnScopeHostInputID(Value*&, Value*&) {}

// The section in the value's own id picks the ending, and the flag is ignored here. With
// untranslated words an input named "Vocal" becomes "Vocal In"; names from sections other than
// inputs, bus inputs and outputs stay as they are. A null value gives an empty text.
UString Device::ConditionChannelNameForAnalysisWindows(Value* name, bool)
{
    if (name == nullptr)
    {
        return UString();
    }
    UString text = name->GetString();
    switch (GlobalIDSection(static_cast<uint32_t>(name->GetGlobalID())))
    {
    case kSectionInput:
    case kSectionBusInput:
        text.append(" ", UString::kOneByteEncoding);
        text.append(Zorbine::LookupString("In"));
        break;
    case kSectionOutput:
        text.append(" ", UString::kOneByteEncoding);
        text.append(Zorbine::LookupString("Out"));
        break;
    default:
        break;
    }
    return text;
}

unsigned long Device::GetDeviceInputFeatures()
{
    return 0;
}
bool Device::GetInputFeatures(unsigned long, eInputFeature feature)
{
    return feature == 8192;
}
bool Device::GetOutputFeatures(unsigned long, eOutputFeature)
{
    return false;
}
bool Device::GetDeviceFeatures(eDeviceFeature)
{
    return false;
}
bool Device::GetDeviceEffectAvailable(eDeviceFeature)
{
    return false;
}
// The list is left as it was passed, not emptied.
void Device::GetOutputAssignList(std::vector<OutputAssign>&) {}
void Device::GetOutputAssignList(std::vector<OutputAssign>&, unsigned long) {}
bool Device::OutputMonitorMenuItemEnabled(eMonitorMenuOption)
{
    return false;
}
bool Device::OutputMonitorEnabled(eMonitorMenuOption, unsigned long)
{
    return false;
}
unsigned long Device::GetLevelMeterRange(unsigned long, bool, bool)
{
    return 0;
}
unsigned long Device::GetLevelMeterRange(unsigned long)
{
    return 0;
}
bool Device::IsIOAnalog(unsigned long, bool)
{
    return true;
}
void Device::GetScopeData(ScopePacket&) {}
unsigned long Device::GetCopyFromBus()
{
    return fCopyFromBus;
}
bool Device::AmIAStereoPair(unsigned long)
{
    return false;
}
bool Device::ShouldIBroadcastToPlugInHost(unsigned long)
{
    return true;
}
void Device::GetStaticConfigurationNames(std::vector<ConfigID>&) {}
bool Device::LoadConfigManagerStaticConfiguration(Zorbine::UUIDObj const&)
{
    return false;
}
bool Device::GetDeviceHasHardwarePresets() const
{
    return true;
}

// ---- Analysis windows

unsigned long Device::CreateIOID(unsigned long channel, bool isOutput)
{
    // The low byte holds the channel and a high byte of 0xFF marks an output: output 3 is 0xFF03,
    // input 3 is 3. Channels above 255 lose their upper bits.
    return (isOutput ? 0xFF00ul : 0ul) | (channel & 0xFF);
}

void Device::ConvertIOID(unsigned long id, unsigned long& channel, bool& isOutput)
{
    channel = id & 0xFF;
    // Only a second byte of exactly 0xFF passes 0xFEFF, so 0xFF03 is output 3 while 0xFE03 reads
    // as input 3. Bits above the lowest 16 are ignored.
    isOutput = (id & 0xFFFF) > 0xFEFF;
}

bool Device::GetActiveIOID(unsigned long& channel, bool& isOutput)
{
    // Device parameter 2 holds the active id packed as in CreateIOID. It travels as a float, which
    // holds numbers of this size exactly: 65283 is 0xFF03, output 3. When the value is missing
    // neither argument is written.
    Value* value = GetDeviceValueByName(2);
    if (value == nullptr)
    {
        return false;
    }
    // Not-a-number and negative read as 0; the conversion never leaves the unsigned range.
    ConvertIOID(SaturateToUInt32(value->GetUIControlValue()), channel, isOutput);
    return true;
}

// True means that the channel exists in the model, not that a strip holds it: without a core
// device the strip is kNone. Callers must still compare the strip with the strip count. On false
// the strip is not written.
bool Device::ConvertIOIDToChannelStripIOID(unsigned long channel, bool isOutput, unsigned long& strip) const
{
    if (isOutput)
    {
        if (channel >= fNumOutputChannels)
        {
            return false;
        }
        strip = GetEnabledOutputChannelStripFromOutputID(channel);
        return true;
    }
    if (channel >= fNumInputChannels)
    {
        return false;
    }
    strip = GetEnabledInputChannelStripFromInputID(channel);
    return true;
}

bool Device::IOIDOfScopeStreamsIsActiveIOID()
{
    unsigned long active = 0, scope = 0;
    bool activeIsOutput = false, scopeIsOutput = false;
    if (!GetActiveIOID(active, activeIsOutput) || !GetIOIDOfCurrentScopeStreams(scope, scopeIsOutput))
    {
        return false;
    }
    // The channels are compared through GetLeft, so the two ids need not name the same channel of
    // a pair. The direction must match as well.
    return GetLeft(static_cast<uint32_t>(active)) == GetLeft(static_cast<uint32_t>(scope)) &&
           activeIsOutput == scopeIsOutput;
}

Value* Device::GetChannelNameValueBasedOnActiveIOID(bool left)
{
    unsigned long channel = 0;
    bool isOutput = false;
    if (!GetActiveIOID(channel, isOutput))
    {
        return nullptr;
    }
    // For the right side setting the lowest bit gives the odd channel of the pair: active channel
    // 4 or 5 gives 5.
    channel = left ? GetLeft(static_cast<uint32_t>(channel)) : (channel | 1);
    // The active channel is a stored number: one outside the model names nothing.
    if (isOutput)
    {
        // Parameter 1 is the name on outputs, 8 the name on inputs.
        return channel < fNumOutputChannels ? GetOutputChannelValueByName(channel, 0, 1) : nullptr;
    }
    return channel < fNumInputChannels ? GetInputChannelValueByName(channel, 0, 8) : nullptr;
}

// ---- Strip features

bool Device::GetInputChannelStripFeatures(unsigned long strip, eInputFeature feature, unsigned long member)
{
    // Member 0 asks about the strip's first channel, member 1 about its partner; any other member
    // has no features.
    if (fCoreDevice == nullptr || strip >= GetNumInputChannelStrips() || member > 1)
    {
        return false;
    }
    const unsigned long channel = member == 0 ? GetFirstChannelInput(strip) : GetInputIDOfStereoPair(strip);
    // The map look-ups can answer kNone, which must not reach GetInputFeatures as a channel
    // number.
    if (channel == kNone || channel >= fNumInputChannels)
    {
        return false;
    }
    return GetInputFeatures(channel, feature);
}

bool Device::GetOutputChannelStripFeatures(unsigned long strip, eOutputFeature feature)
{
    if (fCoreDevice == nullptr || strip >= GetNumOutputChannelStrips())
    {
        return false;
    }
    const unsigned long channel = GetFirstChannelOutput(strip);
    if (channel == kNone || channel >= fNumOutputChannels)
    {
        return false;
    }
    return GetOutputFeatures(channel, feature);
}

// ---- Values changed since the configuration

void Device::ValueChangedFromConfig(bool changed)
{
    // Values have to report changes of state in balance: true when one leaves its configured
    // setting, false when it returns. With two values changed and one restored the count is 1, so
    // the client still hears true.
    if (changed)
    {
        ++fNumberOfChangedValues;
    }
    else
    {
        if (fNumberOfChangedValues == 0)
        {
            return; // never below 0
        }
        --fNumberOfChangedValues;
    }
    if (fControllerClient != nullptr)
    {
        // The client is told on every counted report, also when the answer is the same as the last
        // time.
        fControllerClient->LoadedConfigFileHasChanged(fNumberOfChangedValues != 0);
    }
}

void Device::SetCurrentStateAsConfigBase()
{
    ApplyAllValues(kApplyClearConfigChanged);
    // Set after the pass, so the count ends at 0 whatever the values reported during it. This
    // function does not tell the client itself.
    fNumberOfChangedValues = 0;
}

// ---- Modifier gangs

float Device::PanComplement(float pan) const
{
    // Mirrors a pan position about the centre of its range. FX types use a signed range around 0,
    // so 10 becomes -10; the others are centred on 64, so 40 becomes 88 and 64 stays 64.
    return DeviceTypeIsFX(fDevType) ? -pan : 128.0f - pan;
}

void Device::SetTarget(Value* target, float value, unsigned long flags, Value* source)
{
    // Look-ups may give null where the model lacks a parameter, and the gangs pass that on
    // unchecked. The source is left out because it is the value whose edit started the gang.
    if (target != nullptr && target != source)
    {
        target->CreateUndoEventNotifyListenersAndSetHW(value, flags, nullptr);
    }
}

bool Device::PairIsSeparate(unsigned long input, unsigned long page, unsigned long parameter)
{
    // Only three parameters of the strip page can be set separately within a pair, each depending
    // on its own input feature. ApplyAllInputs asks this to decide whether the partner needs its
    // own turn.
    if (page != kPageStrip)
    {
        return false;
    }
    switch (parameter)
    {
    case 2:
        return GetInputFeatures(input, kInputPairTrimSeparate);
    case 3:
        return GetInputFeatures(input, kInputPairPadSeparate);
    case 21:
        return GetInputFeatures(input, kInputPairPhantomSeparate);
    default:
        return false;
    }
}

void Device::ApplyValueMods(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t section = GlobalIDSection(id);
    const uint32_t page = GlobalIDB(id);
    const uint32_t parameter = GlobalIDParameter(id);
    const bool shift = (flags & kFlagShift) != 0;
    const bool command = (flags & kFlagCommand) != 0;
    const bool option = (flags & kFlagOption) != 0;

    // A shifted input trim gangs only when it was set to 0.
    if (section == kSectionInput && page == kPageStrip && parameter == 2 && shift && !(value == 0.0f))
    {
        // A value that is not a number also ends here, because it never equals 0.
        return;
    }
    // Each section tries option before shift and shift before command, and only the first match
    // runs. The other keys are not lost: the option gangs look at shift and command again inside,
    // so option with shift on an input's band enable reaches every band of every input. Without a
    // modifier nothing is ganged.
    switch (section)
    {
    case kSectionInput:
        // Option means something only on the band pages. Elsewhere on an input it is passed over,
        // and shift or command decide.
        if (option && IsBandPage(page))
            ApplyAllInputEQBands(globalID, value, flags, source);
        else if (shift)
        {
            // Parameter 6 of the strip page is set on both channels of a pair, so this gang must
            // not step over partners.
            if (page == kPageStrip && parameter == 6)
                ApplyAllInputsWithoutSkipping(globalID, value, flags, source);
            else
                ApplyAllInputs(globalID, value, flags, source);
        }
        else if (command)
            ApplyStereoInputs(globalID, value, flags, source);
        break;
    case kSectionBusInput:
        if (option)
            ApplyAllMixBusses(globalID, value, flags, source);
        else if (shift)
            ApplyAllBusInputs(globalID, value, flags, source);
        else if (command)
            ApplyStereoBusInputs(globalID, value, flags, source);
        break;
    case kSectionMixBus:
        // Shift and command alone gang nothing here, since a mix bus value has no input to spread
        // over.
        if (option)
            ApplyAllMixBusValues(globalID, value, flags, source);
        break;
    case kSectionOutput:
        if (option && IsBandPage(page))
            ApplyAllOutputEQBands(globalID, value, flags, source);
        else if (shift)
            ApplyAllOutputs(globalID, value, flags, source);
        break;
    default:
        break;
    }
}

void Device::ApplyAllInputs(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t page = GlobalIDB(id);
    const uint32_t parameter = GlobalIDParameter(id);
    // With inputs 0 and 1 paired and 2 mono, the loop sets 0 and 2. If the pair takes this
    // parameter separately it sets 0, 1 and 2.
    for (unsigned long i = 0; i < fNumInputChannels;)
    {
        SetTarget(GetInputChannelValueByName(i, page, parameter), value, flags, source);
        // A pair normally takes the change on its first channel; the device link sets both.
        // Only a pair's first channel steps over its partner: reaching the second channel (a
        // pair set separately) must not skip the input after the pair.
        const bool skipPartner =
            IsLeft(static_cast<uint32_t>(i)) && IsInputInStereoPair(i) && !PairIsSeparate(i, page, parameter);
        i += skipPartner ? 2 : 1;
    }
}

void Device::ApplyAllInputsWithoutSkipping(unsigned long globalID, float value, unsigned long flags,
                                           Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    for (unsigned long i = 0; i < fNumInputChannels; ++i)
    {
        SetTarget(GetInputChannelValueByName(i, GlobalIDB(id), GlobalIDParameter(id)), value, flags, source);
    }
}

void Device::ApplyStereoInputs(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t input = GlobalIDA(id);
    const uint32_t page = GlobalIDB(id);
    const uint32_t parameter = GlobalIDParameter(id);
    // The edited input is set too because ApplyAllInputEQBands calls this for other band pages,
    // where its value is not the source. On the edited page SetTarget skips it.
    SetTarget(GetInputChannelValueByName(input, page, parameter), value, flags, source);
    if (IsInputInStereoPair(input) && !GetInputFeatures(input, kInputPairTrimSeparate))
    {
        return;
    }
    const uint32_t partner = StereoComplement(input);
    // With an odd number of inputs the last one can have a partner beyond the end.
    if (partner < fNumInputChannels)
    {
        SetTarget(GetInputChannelValueByName(partner, page, parameter), value, flags, source);
    }
}

void Device::ApplyAllBusInputs(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t bus = GlobalIDA(id);
    const uint32_t sourceInput = GlobalIDB(id);
    const uint32_t parameter = GlobalIDParameter(id);
    // Shift with command on a pan spreads it mirrored; shift alone gives every input the same pan.
    const bool mirror = IsPanParameter(parameter) && (flags & kFlagCommand) != 0;

    float sourceNumber = 0.0f;
    unsigned long sourceType = 0;
    // For parameter 8 the number means something only together with its type, so targets whose
    // type differs from the source's are left alone. Without a source there is nothing to compare
    // and all targets are set.
    const bool compareTypes = parameter == 8 && source != nullptr;
    if (compareTypes)
    {
        source->GetHardwareValueWithType(sourceNumber, sourceType);
    }
    for (unsigned long i = 0; i < fNumInputChannels;)
    {
        // Inputs on the same side as the edited one take the value and those on the other side its
        // mirror. A pan of 40 set on input 2 of a non-FX device gives 40 to input 4 and 88 to a
        // mono input 3.
        const float x = mirror && (i & 1) != (sourceInput & 1) ? PanComplement(value) : value;
        Value* target = GetBusInputChannelValueByName(bus, i, parameter);
        bool set = true;
        if (compareTypes && target != nullptr)
        {
            float targetNumber = 0.0f;
            unsigned long targetType = 0;
            target->GetHardwareValueWithType(targetNumber, targetType);
            set = targetType == sourceType;
        }
        if (set)
        {
            SetTarget(target, x, flags, source);
        }
        // A stereo pair takes the change on its first channel only, so its partner is stepped
        // over.
        i += IsInputInStereoPair(i) ? 2 : 1;
    }
}

void Device::ApplyStereoBusInputs(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    const uint32_t bus = GlobalIDA(id);
    const uint32_t input = GlobalIDB(id);
    const uint32_t parameter = GlobalIDParameter(id);
    SetTarget(GetBusInputChannelValueByName(bus, input, parameter), value, flags, source);
    // A stereo pair has one cross point to set, which was done above; only two mono inputs need
    // the mirrored second step.
    if (IsInputInStereoPair(input))
    {
        return;
    }
    const uint32_t partner = StereoComplement(input);
    if (partner < fNumInputChannels)
    {
        // Pans are mirrored so that the two mono inputs lie on opposite sides: 40 here gives the
        // partner 88 on a non-FX device. Levels and switches are copied as they are.
        const float x = IsPanParameter(parameter) ? PanComplement(value) : value;
        SetTarget(GetBusInputChannelValueByName(bus, partner, parameter), x, flags, source);
    }
}

void Device::ApplyAllMixBusses(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    for (unsigned long b = 0; b < fNumMixBusses; ++b)
    {
        // The id is rewritten for bus b because the inner gangs take their bus from the id.
        // Passing the original would set the edited bus again and again.
        const uint32_t busID = GlobalIDWithA(id, static_cast<uint32_t>(b));
        // Shift is tested before command, as in ApplyValueMods. With both held, ApplyAllBusInputs
        // finds the command flag itself and mirrors pans.
        if ((flags & kFlagShift) != 0)
            ApplyAllBusInputs(busID, value, flags, source);
        else if ((flags & kFlagCommand) != 0)
            ApplyStereoBusInputs(busID, value, flags, source);
        else
            SetTarget(GetBusInputChannelValueByName(b, GlobalIDB(id), GlobalIDParameter(id)), value, flags,
                      source);
    }
}

void Device::ApplyAllInputEQBands(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    if (GlobalIDParameter(id) != kBandEnableParameter)
    {
        return; // only the band enables are ganged
    }
    for (uint32_t page = kFirstBandPage; page <= kLastBandPage; ++page)
    {
        // Only the page is replaced; the channel and the parameter stay those of the edit, so the
        // inner gangs work on this band.
        const uint32_t bandID = GlobalIDWithB(id, page);
        if ((flags & kFlagShift) != 0)
            ApplyAllInputs(bandID, value, flags, source);
        else if ((flags & kFlagCommand) != 0)
            ApplyStereoInputs(bandID, value, flags, source);
        else
            SetTarget(GetInputChannelValueByName(GlobalIDA(id), page, kBandEnableParameter), value, flags,
                      source);
    }
}

void Device::ApplyAllOutputEQBands(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    // As on inputs, only the band enables are ganged, so the other settings of a band keep their
    // own values.
    if (GlobalIDParameter(id) != kBandEnableParameter)
    {
        return;
    }
    for (uint32_t page = kFirstBandPage; page <= kLastBandPage; ++page)
    {
        // Command has no meaning on outputs, which are already set as pairs; without shift only
        // the edited output's bands change.
        if ((flags & kFlagShift) != 0)
            ApplyAllOutputs(GlobalIDWithB(id, page), value, flags, source);
        else
            SetTarget(GetOutputChannelValueByName(GlobalIDA(id), page, kBandEnableParameter), value, flags,
                      source);
    }
}

void Device::ApplyAllMixBusValues(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    for (unsigned long b = 0; b < fNumMixBusses; ++b)
    {
        SetTarget(GetMixBusValueByName(b, GlobalIDB(id), GlobalIDParameter(id)), value, flags, source);
    }
}

void Device::ApplyAllOutputs(unsigned long globalID, float value, unsigned long flags, Value* source)
{
    const uint32_t id = static_cast<uint32_t>(globalID);
    // Outputs are handled as pairs throughout, so only the even channels are set: with 8 outputs
    // these are 0, 2, 4 and 6.
    for (unsigned long o = 0; o < fNumOutputChannels; o += 2)
    {
        SetTarget(GetOutputChannelValueByName(o, GlobalIDB(id), GlobalIDParameter(id)), value, flags, source);
    }
}

// ---- Mix copy and paste

namespace
{
// The bus values a mix snapshot holds: (page, parameter) of section 3.
constexpr uint32_t kSnapshotBusPages[Device::kSnapshotBusValues] = {0, 0, 1, 1};
// Read in step with the pages above: the pairs are (0, 2), (0, 3), (1, 1) and (1, 2). Both lists
// must grow together with kSnapshotBusValues, since missing entries would silently become 0.
constexpr uint32_t kSnapshotBusParameters[Device::kSnapshotBusValues] = {2, 3, 1, 2};
} // namespace

void Device::SetCopyFromBus(unsigned long bus)
{
    // Passing kNoCopyFromBus cancels the copy. The stored numbers remain but CopyToBus no longer
    // uses them.
    if (bus == kNoCopyFromBus)
    {
        fCopyFromBus = kNoCopyFromBus;
        return;
    }
    if (bus >= fNumMixBusses)
    {
        return; // the former copy stays
    }
    fCopyFromBus = static_cast<uint32_t>(bus);
    // The snapshot has room for kSnapshotInputs inputs; without this limit a model with more would
    // write past its end.
    const unsigned long inputs = std::min<unsigned long>(fNumInputChannels, kSnapshotInputs);
    for (unsigned long i = 0; i < inputs; ++i)
    {
        for (unsigned long p = 1; p <= kSnapshotCrossPoints; ++p)
        {
            Value* value = GetValueByName(kSectionBusInput, bus, i, p);
            // Cross point parameters count from 1 and the array from 0, hence p - 1. A parameter
            // the model lacks is stored as 0.
            fCopySnapshot[i][p - 1] = value != nullptr ? value->GetUIControlValue() : 0.0f;
        }
    }
    for (unsigned long k = 0; k < kSnapshotBusValues; ++k)
    {
        Value* value = GetValueByName(kSectionMixBus, bus, kSnapshotBusPages[k], kSnapshotBusParameters[k]);
        fCopyBusSnapshot[k] = value != nullptr ? value->GetUIControlValue() : 0.0f;
    }
}

void Device::CopyToBus(unsigned long bus)
{
    // fCopyFromBus only tells whether a snapshot was taken. The numbers pasted come from the
    // snapshot, so later edits of the source mix do not reach the target, and one copy can be
    // pasted to several mixes.
    if (bus == kNoCopyFromBus || fCopyFromBus == kNoCopyFromBus || bus >= fNumMixBusses)
    {
        return;
    }
    {
        // The inner block ends the transaction before BroadcastToHardware commits. Without it the
        // guard would live until the function returns, and the commit would fall inside the open
        // transaction.
        TransactionGuard transaction(*this, false);
        const unsigned long inputs = std::min<unsigned long>(fNumInputChannels, kSnapshotInputs);
        for (unsigned long i = 0; i < inputs; ++i)
        {
            for (unsigned long p = 1; p <= kSnapshotCrossPoints; ++p)
            {
                Value* value = GetValueByName(kSectionBusInput, bus, i, p);
                const float x = fCopySnapshot[i][p - 1];
                // A number that is not finite (a broken hardware report) is not pasted.
                if (value != nullptr && std::isfinite(x))
                {
                    // Flags of 0 carry no modifier, for which ApplyValueMods has no gang to run.
                    // Each number therefore goes to its own cross point.
                    value->SetUIControlValue(x, 0, nullptr);
                }
            }
        }
        for (unsigned long k = 0; k < kSnapshotBusValues; ++k)
        {
            // The bus's own values follow the cross points within the same transaction, with the
            // same test for finite numbers.
            Value* value =
                GetValueByName(kSectionMixBus, bus, kSnapshotBusPages[k], kSnapshotBusParameters[k]);
            const float x = fCopyBusSnapshot[k];
            if (value != nullptr && std::isfinite(x))
            {
                value->SetUIControlValue(x, 0, nullptr);
            }
        }
    }
    BroadcastToHardware();
}
