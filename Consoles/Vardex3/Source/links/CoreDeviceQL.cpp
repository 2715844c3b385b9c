/*
 * Connects the console's model to a Quenlink card. Edits arrive at SetValueByParamID, are sorted
 * by section and reach the card through the QL wrappers, whose errors Ask turns into exceptions;
 * values read from the card go back into the model and its views. A stereo pair is kept consistent
 * by one law that derives both channels' pans and faders from a shared level and a balance or
 * width. Pair switches take effect in the strip map at CommitChanges, which also commits the card.
 * Device notifications mostly set bits in fConfigChanged, and GetConfigChanged does the refresh
 * later.
 */
#include "links/CoreDeviceQL.h"
#include "links/LinkErrors.h"

#include "model/BusNames.h"
#include "model/ChannelInfo.h"
#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "Base/CnslErrors.h"
#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <cstring>
#include <type_traits>

using Quenlink::QuenlinkError;

namespace
{
constexpr char kSourceName[] = "CoreDeviceQL";
constexpr uint32_t kLastChannel = 95;
// Bus b uses outputs 2b and 2b + 1, so the last bus, 47, ends at output 95, the same limit as
// kLastChannel.
constexpr uint32_t kLastBus = 47;

constexpr uint32_t kMgtb = 0x4D677462; // talkback state: four 32-bit words
constexpr uint32_t kMtbc = 0x4D746263; // talkback switch
constexpr uint32_t kMlsc = 0x4D6C7363; // listenback switch
constexpr uint32_t kMTbl = 0x4D54626C; // talkback and listenback linked
constexpr uint32_t kMclc = 0x4D636C63; // clear the clip indicators
// AddListeners and RemoveListeners both walk this list. A property added here also needs a case in
// HandlePropertyNotification, or its notifications are dropped.
constexpr uint32_t kListened[] = {kAudioDevicePropertyDeviceIsAlive, kAudioDevicePropertyNominalSampleRate,
                                  kAudioDevicePropertyStreamFormats, kAudioDevicePropertyChannelNameCFString,
                                  kMgtb};

// Pan and displayed-pan kinds of the legacy pan value.
constexpr unsigned long kPanKindBalance = 0x10000;
constexpr unsigned long kPanKindWidth = 0x20000;

// What the link reads where the model lacks a value (the Tarnel model has them all).
constexpr float kMissingTrim = 64.0f;
constexpr float kMissingBalance = 64.0f;
constexpr float kMissingWidth = 64.0f;
constexpr float kMissingPan = 0.0f;
constexpr float kMissingFader = 0.0f;

UString const kPrefScopeLHostInID("ScopeLHostInID", UString::kOneByteEncoding);
UString const kPrefScopeRHostInID("ScopeRHostInID", UString::kOneByteEncoding);

// The count of a value: clamped at 0, truncated, saturating at the top.
uint32_t Count(float x)
{
    return SaturateToUInt32(x);
}

// Unlike Count, this keeps negative numbers.
int32_t Integer(float x)
{
    return SaturateToInt32(x);
}

float Flag(bool on)
{
    return on ? 1.0f : 0.0f;
}

// Changes the model without telling the views. A null value is ignored, so callers can pass a
// lookup's result straight in.
void SetSilently(Value* value, float x, unsigned long kind = 0)
{
    if (value != nullptr)
        value->SetHardwareValue(x, kind);
}

// As SetSilently, but the views are told as well; used where the link itself is the source of the
// change.
void SetAndBroadcast(Value* value, float x, unsigned long kind = 0)
{
    if (value != nullptr)
    {
        value->SetHardwareValue(x, kind);
        value->BroadcastToViews();
    }
}

void SetText(Value* value, UString const& text)
{
    if (value != nullptr)
    {
        value->SetStringFromHardware(text);
        value->BroadcastStringToViews();
    }
}

float Read(Value* value, float missing)
{
    return value != nullptr ? value->GetHardwareValue() : missing;
}

// Switches count as on only at exactly 1.0; a missing value or one such as 0.5 is off.
bool ReadsOne(Value* value)
{
    return value != nullptr && value->GetHardwareValue() == 1.0f;
}

UString Decimal(unsigned long n)
{
    return NumToUString(static_cast<long>(n), kDecimalFormat);
}

UString Bytes(char const* text)
{
    return UString(text, UString::kOneByteEncoding);
}

// The card's text in a zero-filled buffer whose last byte is forced to 0, so a name that fills
// the buffer still ends inside it.
template <class Ask> UString CardText(Ask ask)
{
    char buffer[Quenlink::kNameBufferSize] = {};
    ask(buffer, static_cast<uint32_t>(sizeof buffer));
    buffer[sizeof buffer - 1] = 0;
    return Bytes(buffer);
}

void ThrowIfCardError(QuenlinkError const& error, int line)
{
    if (error.fError == 0)
        return;
    // The file name is copied with the size of the destination field, so both records must keep
    // matching layouts. This check stops the build if one of them changes size.
    static_assert(sizeof(OrvoException) == sizeof(QuenlinkError));
    OrvoException record;
    record.fError = error.fError;
    record.fKind = error.fKind;
    record.fLine = error.fLine;
    std::memcpy(record.fFile, error.fFile, sizeof record.fFile);
    ThrowDriverError(record, kSourceName, line);
}

// One card call: a fresh error record, the call, and the error rule.
template <class Object, class R, class... Params, class... Args>
R Ask(int line, Object* object, R (Object::*operation)(QuenlinkError*, Params...), Args... args)
{
    QuenlinkError error;
    // A void operation has no result to hold, so it needs its own branch. In the other one the
    // result waits until the error has been checked, and a failed call never hands its value on.
    if constexpr (std::is_void_v<R>)
    {
        (object->*operation)(&error, static_cast<Params>(args)...);
        ThrowIfCardError(error, line);
    }
    else
    {
        R result = (object->*operation)(&error, static_cast<Params>(args)...);
        ThrowIfCardError(error, line);
        return result;
    }
}

// The left output of a bus: bus 3 plays on outputs 6 and 7, and this gives 6. The mixer calls
// address a bus by this number.
uint32_t OutID(uint32_t bus)
{
    return 2 * bus;
}
} // namespace

// ---- Construction and destruction

CoreDeviceQL::CoreDeviceQL(DeviceControllerClient* controller, DeviceInfo const& info, Device* model)
    : fDeviceInfo(info), fInputMap(this, kNumChannels), fOutputMap(this, kNumChannels),
      fHostInputMap(this, kNumChannels), fHostOutputMap(this, kNumChannels), fController(controller),
      fModel(model), fBusNames(std::make_unique<BusNames>(model, kNumBusses, Zorbine::LookupString("Mix"))),
      fCard(info.fQuenlinkCard)
{
    // Both interfaces and the listeners come before the try block. AddListeners removes its own
    // listeners when it fails, so up to here there is nothing else to undo.
    fMixer = Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetVardexAPI);
    fTalkback = Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetTalkbackAPI);
    AddListeners();
    // Tells the handler whether the card already knows this link, so that it takes back only what
    // was done.
    bool clientSet = false;
    try
    {
        fCard->SetClient(this);
        clientSet = true;
        fModel->SetCoreDevice(this);
        // Each bus is a stereo output. A finished pair takes one strip, so after s pairs strip s
        // begins at output 2s and can be paired in turn.
        for (uint32_t s = 0; s < kNumBusses; ++s)
            fOutputMap.CreateStereoPair(s);
        // GetInputEnabledState tells these four maps apart by address and asks the card, so fCard
        // must be set by now.
        fInputMap.RefreshEnabledMaps();
        fOutputMap.RefreshEnabledMaps();
        fHostInputMap.RefreshEnabledMaps();
        fHostOutputMap.RefreshEnabledMaps();
        for (uint32_t i = 0; i < kNumChannels; ++i)
            SetSilently(InputValue(i, 7), Flag(fInputMap.IsInputStereoPair(i)));
        SetAndBroadcast(DeviceValue(5), GetNominalSampleRate());
        fBusNames->LoadBusNamesAndPopulateDevice();
        UpdateCachedValues();
        // The displayed pans and faders below are derived from the values loaded here, so the load
        // has to come first.
        LoadVardexParameters();
        LoadTalkbackParameters();
        UpdateAllDisplayedPans();
        UpdateAllDisplayedFaders();
    }
    catch (...)
    {
        // No notification may reach a link that is not there.
        if (clientSet)
            fCard->SetClient(nullptr);
        // The model is released only if it still points at this link; another link may have taken
        // its place.
        if (fModel->GetCoreDevice() == this)
            fModel->SetCoreDevice(nullptr);
        RemoveListeners();
        throw;
    }
}

CoreDeviceQL::~CoreDeviceQL()
{
    {
        Zorbine::Preference set(fDeviceInfo.fDeviceUID);
        // The scope inputs are stored per device UID; LoadVardexParameters reads them back when
        // the next link is made.
        if (Value* left = DeviceValue(16))
            set.SetNumericProperty(kPrefScopeLHostInID, SaturateToInt32(left->GetHardwareValue()));
        if (Value* right = DeviceValue(17))
            set.SetNumericProperty(kPrefScopeRHostInID, SaturateToInt32(right->GetHardwareValue()));
        if (!IsGone())
        {
            // An exception that left a destructor would end the program, so a failing Close is
            // caught here.
            try
            {
                Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::Close);
            }
            catch (CnslException const&)
            {
                // The link goes all the same: its client and listeners are removed below.
            }
        }
        // Also once the device is gone: the card object outlives the link and must not call it.
        fCard->SetClient(nullptr);
        RemoveListeners();
    }
    if (fModel->GetCoreDevice() == this)
        fModel->SetCoreDevice(nullptr);
}

// All or nothing: if one registration fails, the earlier ones are removed before the error is
// thrown, so no callback keeps a pointer to a link that was not built.
void CoreDeviceQL::AddListeners()
{
    for (size_t i = 0; i < std::size(kListened); ++i)
    {
        const OSStatus status = AudioDeviceAddPropertyListener(
            fDeviceInfo.fDeviceID, kAudioPropertyWildcardChannel, kAudioPropertyWildcardSection, kListened[i],
            &DeviceListenerProc, this);
        if (status != kAudioHardwareNoError)
        {
            // Walks the whole list, including properties not yet registered; the results of those
            // removals are ignored.
            RemoveListeners();
            THROW_ORVO_OSERR(status);
        }
    }
}

void CoreDeviceQL::RemoveListeners()
{
    for (uint32_t property : kListened)
        AudioDeviceRemovePropertyListener(fDeviceInfo.fDeviceID, kAudioPropertyWildcardChannel,
                                          kAudioPropertyWildcardSection, property, &DeviceListenerProc);
}

// The C callback given to Core Audio; the link pointer is the one passed at registration.
// Exceptions stop here because they must not travel through the system's calling code.
OSStatus CoreDeviceQL::DeviceListenerProc(AudioDeviceID, UInt32, Boolean, uint32_t property, void* link)
{
    if (link == nullptr)
        return 0;
    try
    {
        static_cast<CoreDeviceQL*>(link)->HandlePropertyNotification(property);
    }
    catch (...)
    {
        // A notification has no one to report to.
    }
    return 0;
}

// Keeps the work in the callback small: most notifications just set a bit for GetConfigChanged to
// act on. Only a rate or format change reads the device and updates the model at once.
void CoreDeviceQL::HandlePropertyNotification(uint32_t property)
{
    switch (property)
    {
    case kMgtb:
        SetConfigChanged(kConfigChangedTalkback);
        break;
    case kAudioDevicePropertyChannelNameCFString:
        SetConfigChanged(kConfigChangedLayout);
        break;
    case kAudioDevicePropertyDeviceIsAlive:
        SetConfigChanged(kConfigChangedGone);
        break;
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyStreamFormats:
        SetAndBroadcast(DeviceValue(5), GetNominalSampleRate());
        break;
    default:
        break;
    }
}

// ---- Change flags and the card's client

uint32_t CoreDeviceQL::GetConfigChanged()
{
    // Gone and Stopped alone cause no refresh. The bits stay set until ClearConfigChanged, so
    // asking twice before clearing refreshes twice.
    if ((fConfigChanged & ~(kConfigChangedGone | kConfigChangedStopped)) != 0)
        UpdateCachedValues();
    return fConfigChanged;
}

void CoreDeviceQL::SetConfigChanged(unsigned long bits)
{
    fConfigChanged |= static_cast<uint32_t>(bits);
}

void CoreDeviceQL::ClearConfigChanged()
{
    // Gone outlives the clearing, since a lost device does not come back to this link; the other
    // bits are dropped.
    fConfigChanged &= kConfigChangedGone;
}

void CoreDeviceQL::ConfigChanged()
{
    SetConfigChanged(kConfigChangedLayout);
}

void CoreDeviceQL::NotifyUser(Quenlink::UserNotification) {}

// Answers for the four strip maps, which are recognised by address. The host maps ask the stricter
// question, and an unknown map or a channel above 95 counts as disabled.
bool CoreDeviceQL::GetInputEnabledState(ChannelStripMap* map, unsigned long channel)
{
    if (channel > kLastChannel)
        return false;
    const uint32_t c = static_cast<uint32_t>(channel);
    if (map == &fInputMap)
        return QLGetInputState(c, false);
    if (map == &fHostInputMap)
        return QLGetInputState(c, true);
    if (map == &fOutputMap)
        return QLGetOutputState(c, false);
    if (map == &fHostOutputMap)
        return QLGetOutputState(c, true);
    return false;
}

bool CoreDeviceQL::QLGetInputState(uint32_t channel, bool both)
{
    uint8_t first = 0, second = 0;
    Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetInputState, channel, &first, &second);
    // The first flag is enough for the card's own inputs, while a host input needs the second one
    // too: flags 1 and 0 enable the channel in fInputMap but not in fHostInputMap.
    return first != 0 && (!both || second != 0);
}

bool CoreDeviceQL::QLGetOutputState(uint32_t channel, bool toComputer)
{
    uint8_t flag = 0;
    int32_t word = 0;
    Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetOutputState, channel, &flag, &word);
    // For the host map the word must also be -1. A flag of 1 with a word of 0 enables the output
    // in fOutputMap but not in fHostOutputMap.
    return flag != 0 && (!toComputer || word == -1);
}

// ---- The per-tick and plain operations

float CoreDeviceQL::GetNominalSampleRate()
{
    // A device that is gone reports a rate of 0 instead of an error.
    if (IsGone())
        return 0.0f;
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    const OSStatus status = AudioDeviceGetProperty(fDeviceInfo.fDeviceID, 0, false,
                                                   kAudioDevicePropertyNominalSampleRate, &size, &rate);
    if (status != kAudioHardwareNoError)
        THROW_ORVO_OSERR(status);
    return static_cast<float>(rate);
}

void CoreDeviceQL::UpdateCachedValues()
{
    if (IsGone())
        return;
    // The maps are refreshed first because the active bus check and the names below look up which
    // channels are enabled.
    fInputMap.RefreshEnabledMaps();
    fOutputMap.RefreshEnabledMaps();
    fHostInputMap.RefreshEnabledMaps();
    fHostOutputMap.RefreshEnabledMaps();
    CheckActiveBus();
    UpdateCachedNames();
    UpdateStaticNames();
}

void CoreDeviceQL::GetValueByParamID(unsigned long, float&) {}

void CoreDeviceQL::UpdateTalkbackState(bool) {}

void CoreDeviceQL::SetPhonesAssign(unsigned long) {}

bool CoreDeviceQL::GetNthPhonesAssignInfo(unsigned long, AssignInfo&)
{
    return false;
}

bool CoreDeviceQL::LoadPreset(unsigned long)
{
    return false;
}

void CoreDeviceQL::SaveStateToPreset(unsigned long, UString const&) {}

void CoreDeviceQL::GetPresetNames(std::vector<UString>&) {}

// ---- Model access

Value* CoreDeviceQL::InputValue(uint32_t input, uint32_t parameter)
{
    // This and the lookups below may give null. Callers use SetSilently, SetAndBroadcast, SetText,
    // Read or ReadsOne, which accept that, or test the pointer themselves.
    return fModel->GetInputChannelValueByName(input, kPageStrip, parameter);
}

Value* CoreDeviceQL::CrossPointValue(uint32_t bus, uint32_t input, uint32_t parameter)
{
    return fModel->GetBusInputChannelValueByName(bus, input, parameter);
}

Value* CoreDeviceQL::BusValue(uint32_t bus, uint32_t parameter)
{
    return fModel->GetMixBusValueByName(bus, 0, parameter);
}

Value* CoreDeviceQL::OutputValue(uint32_t output, uint32_t page, uint32_t parameter)
{
    return fModel->GetOutputChannelValueByName(output, page, parameter);
}

Value* CoreDeviceQL::DeviceValue(uint32_t parameter)
{
    return fModel->GetDeviceValueByName(parameter);
}

// ---- Mixer wrappers

void CoreDeviceQL::QLSetVardexInputMute(uint32_t in, bool mute)
{
    // The setters quietly do nothing once the device is gone, so an edit made in a window that is
    // still open raises no error.
    if (!IsGone())
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetInputMute, in, mute);
}

void CoreDeviceQL::QLSetVardexInputTrim(uint32_t in, int32_t trim)
{
    if (!IsGone())
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetInputTrim, in, trim);
}

void CoreDeviceQL::QLSetVardexSolo(uint32_t in, uint32_t bus, bool solo)
{
    // The card wants the output first and the input second, the reverse of this wrapper's own
    // parameters.
    if (!IsGone())
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetSolo, OutID(bus), in, solo);
}

void CoreDeviceQL::QLSetVardexMute(uint32_t in, uint32_t bus, bool mute)
{
    if (!IsGone())
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetMute, OutID(bus), in, mute);
}

void CoreDeviceQL::QLSetVardexVolume(uint32_t in, uint32_t bus, int32_t volume)
{
    if (!IsGone())
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetVolume, OutID(bus), in, volume);
}

void CoreDeviceQL::QLSetVardexPan(uint32_t in, uint32_t bus, int32_t pan)
{
    if (!IsGone())
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetPan, OutID(bus), in, pan);
}

void CoreDeviceQL::QLSetVardexBalance(uint32_t in, uint32_t bus, int32_t balance)
{
    if (IsGone())
        return;
    // Only the low byte reaches the card: 128 passes unchanged, while 300 would arrive as 44.
    const uint8_t low = static_cast<uint8_t>(balance & 0xFF);
    Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetBalance, OutID(bus), in, low);
    // A pair has one balance, so both of its channels are given the same number; width and the
    // preference follow the same rule.
    Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetBalance, OutID(bus), StereoComplement(in), low);
}

void CoreDeviceQL::QLSetVardexWidth(uint32_t in, uint32_t bus, int32_t width)
{
    if (IsGone())
        return;
    const uint8_t low = static_cast<uint8_t>(width & 0xFF);
    Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetWidth, OutID(bus), in, low);
    Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetWidth, OutID(bus), StereoComplement(in), low);
}

void CoreDeviceQL::QLSetVardexBalanceWidthPref(uint32_t in, uint32_t bus, bool width)
{
    if (IsGone())
        return;
    Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetBalanceWidthPref, OutID(bus), in, width);
    Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetBalanceWidthPref, OutID(bus), StereoComplement(in),
        width);
}

void CoreDeviceQL::QLSetVardexBusMute(uint32_t bus, bool mute)
{
    if (!IsGone())
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetBusMute, OutID(bus), mute);
}

void CoreDeviceQL::QLSetVardexBusVolume(uint32_t bus, int32_t volume)
{
    if (!IsGone())
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetBusVolume, OutID(bus), volume);
}

void CoreDeviceQL::QLSetVardexInputMapping(uint32_t in, uint32_t strip)
{
    // There is no test for a lost device here; CommitChanges, which calls this, has already
    // returned in that case.
    if (in <= kLastChannel)
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::SetInputMapping, in, strip);
}

bool CoreDeviceQL::QLGetInputMute(uint32_t in)
{
    // The getters check their indices and answer with a neutral value when one is out of range,
    // without asking the card.
    return in <= kLastChannel && Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetInputMute, in);
}

int32_t CoreDeviceQL::QLGetInputTrim(uint32_t in)
{
    return in <= kLastChannel ? Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetInputTrim, in) : 0;
}

bool CoreDeviceQL::QLGetVardexSolo(uint32_t in, uint32_t bus)
{
    return in <= kLastChannel && bus <= kLastBus &&
           Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetSolo, OutID(bus), in);
}

bool CoreDeviceQL::QLGetVardexMute(uint32_t in, uint32_t bus)
{
    // Out of range counts as muted here, unlike the input and bus mutes, which then read as not
    // muted.
    return in > kLastChannel || bus > kLastBus ||
           Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetMute, OutID(bus), in);
}

int32_t CoreDeviceQL::QLGetVardexVolume(uint32_t in, uint32_t bus)
{
    if (in > kLastChannel || bus > kLastBus)
        return 0;
    return Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetVolume, OutID(bus), in);
}

int32_t CoreDeviceQL::QLGetVardexPan(uint32_t in, uint32_t bus)
{
    // 64 is the middle of the pan range from 0 to 128.
    if (in > kLastChannel || bus > kLastBus)
        return 64;
    return Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetPan, OutID(bus), in);
}

int32_t CoreDeviceQL::QLGetVardexBalance(uint32_t in, uint32_t bus)
{
    if (in > kLastChannel || bus > kLastBus)
        return 64;
    return Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetBalance, OutID(bus), in);
}

int32_t CoreDeviceQL::QLGetVardexWidth(uint32_t in, uint32_t bus)
{
    if (in > kLastChannel || bus > kLastBus)
        return 64;
    return Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetWidth, OutID(bus), in);
}

bool CoreDeviceQL::QLGetVardexBalanceWidthPref(uint32_t in, uint32_t bus)
{
    return in <= kLastChannel && bus <= kLastBus &&
           Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetBalanceWidthPref, OutID(bus), in) != 0;
}

uint32_t CoreDeviceQL::QLGetVardexInputMapping(uint32_t in)
{
    return in <= kLastChannel ? Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetInputMapping, in) : 0;
}

bool CoreDeviceQL::QLGetVardexBusMute(uint32_t bus)
{
    return bus <= kLastBus && Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetBusMute, OutID(bus));
}

int32_t CoreDeviceQL::QLGetVardexBusVolume(uint32_t bus)
{
    return bus <= kLastBus ? Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetBusVolume, OutID(bus))
                           : 0;
}

bool CoreDeviceQL::QLDoesVardexFaderHaveResources(uint32_t in, uint32_t bus)
{
    return in <= kLastChannel && bus <= kLastBus &&
           Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::DoesFaderHaveResources, OutID(bus), in);
}

void CoreDeviceQL::QLGetVardexResourceUsage(uint32_t& a, uint32_t& b, uint32_t& capacity)
{
    Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetResourceUsage, &a, &b, &capacity);
}

void CoreDeviceQL::QLGetPCIUsage(uint32_t& x, uint32_t& y)
{
    Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetPCIUsage, &x, &y);
}

// ---- Card wrappers of names and meters

uint32_t CoreDeviceQL::QLGetNumWires()
{
    return Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetNumWires);
}

bool CoreDeviceQL::QLIsWireConnected(uint32_t wire)
{
    return Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::IsWireConnected, wire);
}

uint32_t CoreDeviceQL::QLGetNumWiresConnected()
{
    // Counted as a signed number, so a count above the signed range turns negative and the loop
    // does not run.
    const int32_t wires = static_cast<int32_t>(QLGetNumWires());
    uint32_t connected = 0;
    for (int32_t w = 0; w < wires; ++w)
        connected += QLIsWireConnected(static_cast<uint32_t>(w)) ? 1 : 0;
    return connected;
}

void CoreDeviceQL::QLGetInputDeviceName(uint32_t input, UString& out)
{
    // A wire carries 24 inputs: inputs 0 to 23 give wire 0 and input 50 gives wire 2.
    const uint32_t wire = static_cast<uint32_t>(static_cast<int32_t>(input) / 24);
    out = CardText([&](char* buffer, uint32_t size)
                   { Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetWireDeviceName, wire, buffer, size); });
}

void CoreDeviceQL::QLGetInputDescription(uint32_t input, UString& out)
{
    out = CardText(
        [&](char* buffer, uint32_t size)
        { Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetInputDescription, input, buffer, size); });
}

void CoreDeviceQL::QLGetOutputDescription(uint32_t output, UString& out)
{
    out = CardText(
        [&](char* buffer, uint32_t size)
        { Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetOutputDescription, output, buffer, size); });
}

bool CoreDeviceQL::QLGetCustomInputDescription(uint32_t input, UString& out)
{
    CFStringRef name = nullptr;
    Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetCustomInputDescription, input, 1u, &name);
    // No custom name: the caller's string is left as it was. Otherwise the string handed out
    // belongs to this method, which releases it once it is converted.
    if (name == nullptr)
        return false;
    out = CFToUString(name);
    CFRelease(name);
    return true;
}

void CoreDeviceQL::SetVardexInputDescription(uint32_t input, UString const& name)
{
    if (IsGone())
        return;
    CFStringRef text = UStringToCF(name);
    if (text == nullptr)
        return;
    // The string made above must be released on both ways out, so the handler frees it before
    // passing the error on.
    try
    {
        Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::SetCustomInputDescription, input, 1u, text);
    }
    catch (...)
    {
        CFRelease(text);
        throw;
    }
    CFRelease(text);
}

uint32_t CoreDeviceQL::QLGetBankRelativeID(uint32_t channel)
{
    return Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetBankRelativeID, channel);
}

uint32_t CoreDeviceQL::QLGetVardexBusResourceUsage(uint32_t output)
{
    // Takes an output number, not a bus, so the limit is the last channel; GetBusOutputName passes
    // OutID of its bus.
    return output <= kLastChannel
               ? Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::GetBusResourceUsage, output)
               : 0;
}

uint32_t CoreDeviceQL::QLGetMaxNumLevelMeters()
{
    uint32_t capability = 0;
    Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::GetMeterCapability, &capability);
    // Decides how many inputs UpdateLevelMeters may put into one request.
    return capability < 2 ? 24 : 48;
}

void CoreDeviceQL::QLReadLevelMeters(Quenlink::QuenlinkLevelMeterRequest const& request,
                                     Quenlink::QuenlinkLevelMeterResults& results)
{
    // Once the device is gone the results stay as the caller prepared them; UpdateLevelMeters
    // passes zeros.
    if (!IsGone())
        Ask(__LINE__, fMixer, &Quenlink::QuenlinkVardexAPI::ReadLevelMeters, &request, &results);
}

void CoreDeviceQL::QLClearClips()
{
    // The same 4-byte word 0 as every other link's clip clearing; the result does not matter.
    const UInt32 zero = 0;
    AudioDeviceSetProperty(fDeviceInfo.fDeviceID, nullptr, 0, false, kMclc, sizeof zero, &zero);
}

// ---- Parameter dispatch

void CoreDeviceQL::SetValueByParamID(unsigned long globalID, float value, unsigned long)
{
    if (globalID >= 0x07000000)
        return;
    // The section decides what the other parts of the ID mean: for an input, A is the channel,
    // while for a cross point A is the bus and B the input.
    switch (GlobalIDSection(globalID))
    {
    case kSectionInput:
        SetInputValueByGlobalID(globalID, value);
        break;
    case kSectionBusInput:
        SetBusInputValueByGlobalID(globalID, value);
        break;
    case kSectionMixBus:
        SetBusValueByGlobalID(globalID, value);
        break;
    case kSectionOutput:
        SetOutputValueByGlobalID(globalID, value);
        break;
    case kSectionTalkback:
        SetTalkbackValueByGlobalID(globalID, value);
        break;
    case kSectionDevice:
        SetDeviceValueByGlobalID(globalID, value);
        break;
    default:
        break;
    }
}

bool CoreDeviceQL::IsPaired(uint32_t n)
{
    // Reads the switch in the model, which changes as soon as the user edits it.
    // fInputMap.IsInputStereoPair gives the layout last applied, so the two can differ until the
    // next commit.
    return ReadsOne(InputValue(n, 7));
}

void CoreDeviceQL::SetInputValueByGlobalID(unsigned long id, float x)
{
    const uint32_t n = GlobalIDA(id);
    if (GlobalIDB(id) != 0 || n >= fModel->GetNumInputChannels())
        return;
    const uint32_t partner = StereoComplement(n);
    // Outside a transaction an edit to one channel of a pair is copied to the other. Inside one,
    // each value is taken as it comes and the partner is left alone.
    const bool mirror = IsPaired(n) && !fTransactionOpen;
    switch (GlobalIDParameter(id))
    {
    case 1:
        QLSetVardexInputMute(n, x == 1.0f);
        if (mirror)
        {
            // The partner's model value is set here and the card is told separately, because
            // SetSilently does not reach the hardware.
            ApplyToStereoComplement(kSectionInput, partner, 0, 1, x);
            QLSetVardexInputMute(partner, x == 1.0f);
        }
        break;
    case 2:
        QLSetVardexInputTrim(n, Integer(x));
        if (mirror)
        {
            ApplyToStereoComplement(kSectionInput, partner, 0, 2, x);
            QLSetVardexInputTrim(partner, Integer(x));
        }
        break;
    case 7:
        // The flag makes the next CommitChanges compare the switches with the strip map. The
        // channels' values are matched at once, unless a transaction is open.
        fStereoLayoutChanged = true;
        if (!fTransactionOpen)
            ApplyStereoness(n, x);
        break;
    default:
        break;
    }
}

void CoreDeviceQL::ApplyToStereoComplement(uint32_t section, uint32_t a, uint32_t b, uint32_t parameter,
                                           float x)
{
    SetSilently(fModel->GetValueByName(section, a, b, parameter), x);
}

void CoreDeviceQL::SetBusInputValueByGlobalID(unsigned long id, float x)
{
    const uint32_t bus = GlobalIDA(id);
    const uint32_t n = GlobalIDB(id);
    if (bus >= fModel->GetNumMixBusses() || n >= fModel->GetNumInputChannels())
        return;
    const uint32_t partner = StereoComplement(n);
    // Solo and mute follow this rule, as does the input section. Pan and volume are not mirrored,
    // because the two sides of a pair hold different values under the pair law.
    const bool mirror = IsPaired(n) && !fTransactionOpen;
    switch (GlobalIDParameter(id))
    {
    case 1:
        QLSetVardexSolo(n, bus, x == 1.0f);
        if (mirror)
        {
            ApplyToStereoComplement(kSectionBusInput, bus, partner, 1, x);
            QLSetVardexSolo(partner, bus, x == 1.0f);
        }
        break;
    case 2:
        QLSetVardexMute(n, bus, x == 1.0f);
        if (mirror)
        {
            ApplyToStereoComplement(kSectionBusInput, bus, partner, 2, x);
            QLSetVardexMute(partner, bus, x == 1.0f);
        }
        break;
    case 3:
        QLSetVardexPan(n, bus, Integer(x));
        break;
    case 4:
        QLSetVardexVolume(n, bus, Integer(x));
        break;
    case 5:
        QLSetVardexBalance(n, bus, Integer(x));
        break;
    case 6:
        QLSetVardexWidth(n, bus, Integer(x));
        break;
    case 7:
        QLSetVardexBalanceWidthPref(n, bus, x == 1.0f);
        // Switching between balance and width gives both channels new pans and faders, and the
        // displayed pan has to show the other quantity, so it is refreshed after them.
        if (!fTransactionOpen)
        {
            ApplyBalanceWidthPref(n, bus, x);
            UpdateDisplayedPan(n, bus);
        }
        break;
    case 8:
        // Cases 8 and 9 are the controls the user sees; they are turned into the real pans and
        // faders of one channel or of both.
        ApplyDisplayedPan(n, bus, x);
        break;
    case 9:
        ApplyDisplayedFader(n, bus, x);
        break;
    default:
        break;
    }
}

void CoreDeviceQL::SetBusValueByGlobalID(unsigned long id, float x)
{
    const uint32_t bus = GlobalIDA(id);
    if (bus >= fModel->GetNumMixBusses())
        return;
    // Other bus parameters have no counterpart on the card and are ignored.
    const uint32_t parameter = GlobalIDParameter(id);
    if (parameter == 2)
        QLSetVardexBusMute(bus, x == 1.0f);
    else if (parameter == 3)
        QLSetVardexBusVolume(bus, Integer(x));
}

void CoreDeviceQL::SetOutputValueByGlobalID(unsigned long id, float x)
{
    const uint32_t output = GlobalIDA(id);
    if (GlobalIDB(id) != kPageMaster || IsGone())
        return;
    // The talkback interface works on output pairs: outputs 6 and 7 both address pair 3.
    const uint32_t pair = output / 2;
    switch (GlobalIDParameter(id))
    {
    case 2:
        Ask(__LINE__, fTalkback, &Quenlink::QuenlinkTalkbackAPI::SetIsTalkbackOutput, pair, x == 1.0f);
        break;
    case 3:
        Ask(__LINE__, fTalkback, &Quenlink::QuenlinkTalkbackAPI::SetIsListenbackOutput, pair, x == 1.0f);
        break;
    default:
        break;
    }
}

void CoreDeviceQL::SetTalkbackValueByGlobalID(unsigned long id, float x)
{
    // The talkback interface is left alone once the device is gone, like the mixer.
    if (IsGone())
        return;
    using T = Quenlink::QuenlinkTalkbackAPI;
    switch (GlobalIDParameter(id))
    {
    case 22:
        Ask(__LINE__, fTalkback, &T::SetTalkbackInput, Count(x));
        break;
    case 23:
        Ask(__LINE__, fTalkback, &T::SetListenbackInput, Count(x));
        break;
    case 24:
        Ask(__LINE__, fTalkback, &T::SetTalkbackDimLevel, Count(x));
        break;
    case 25:
        Ask(__LINE__, fTalkback, &T::SetListenbackDimLevel, Count(x));
        break;
    case 26:
        // The three switches go through device properties and also update the model, unlike the
        // inputs and dim levels above, which are simply passed to the card.
        SetTalkbackEnable(x == 1.0f);
        break;
    case 27:
        SetListenbackEnable(x == 1.0f);
        break;
    case 28:
        SetTbLinkEnable(x == 1.0f);
        break;
    default:
        break;
    }
}

void CoreDeviceQL::SetDeviceValueByGlobalID(unsigned long id, float x)
{
    // Parameter 1 chooses the bus that meters and resource flags refer to. Parameter 3 works as a
    // trigger, and its value is not looked at.
    const uint32_t parameter = GlobalIDParameter(id);
    if (parameter == 1)
        SetActiveBus(Count(x));
    else if (parameter == 3)
        QLClearClips();
}

// ---- Balance law and pairs

double CoreDeviceQL::CalcBalance(unsigned long balance)
{
    const double b = static_cast<double>(balance & 0xFF);
    // A parabola that is 1 at the centre and 0 at both ends: 64 gives 64 * 64 / 4096 = 1, 96 gives
    // 32 * 96 / 4096 = 0.75, and 0 and 128 give 0.
    return (128.0 - b) * b / 4096.0;
}

void CoreDeviceQL::CalcDigiVolsFromBalance(unsigned long balance, unsigned long volume, unsigned long& left,
                                           unsigned long& right)
{
    // A balance beyond the range is treated as centred, which leaves both sides at full volume.
    if (balance > 128)
        balance = 64;
    left = volume;
    right = volume;
    // The scaled volume is cut to a whole number of 16 bits. With balance 96 and volume 1000 the
    // left side becomes 750 and the right stays at 1000; balance 32 does the reverse.
    const unsigned long scaled = static_cast<unsigned long>(static_cast<uint16_t>(
        SaturateToUInt32(CalcBalance(balance) * static_cast<double>(volume)) & 0xFFFFu));
    if (balance > 64)
        left = scaled;
    else if (balance < 64)
        right = scaled;
}

unsigned long CoreDeviceQL::CalcStereoDigiVolFromHW(unsigned long a, unsigned long b)
{
    a &= 0xFFFF;
    b &= 0xFFFF;
    // The balance law lowers one side at most, so the larger fader is the pair's own level: 750
    // and 1000 give back 1000.
    return a > b ? a : b;
}

unsigned long CoreDeviceQL::PairVolume(uint32_t n, uint32_t bus)
{
    // Works from either channel of the pair. The level is not stored anywhere; it is recovered
    // from the two faders each time it is needed.
    const uint32_t left = GetLeft(n);
    return CalcStereoDigiVolFromHW(Count(Read(CrossPointValue(bus, left, 4), kMissingFader)) & 0xFFFF,
                                   Count(Read(CrossPointValue(bus, left + 1, 4), kMissingFader)) & 0xFFFF);
}

// The one place that turns a pair's level and its width or balance into two pans and two faders.
// The model is set silently before the card is written, and callers refresh the displayed values
// where needed.
void CoreDeviceQL::ApplyPairLaw(uint32_t left, uint32_t bus, bool widthMode, unsigned long volume)
{
    const uint32_t right = left + 1;
    if (widthMode)
    {
        // Width mode keeps both faders equal and mirrors the pans around 64: a width of 32 pans
        // left to 32 and right to 96, and a width of 0 pans them fully apart.
        const uint32_t w = Count(Read(CrossPointValue(bus, left, 6), kMissingWidth));
        SetSilently(CrossPointValue(bus, left, 3), static_cast<float>(w));
        SetSilently(CrossPointValue(bus, right, 3), 128.0f - static_cast<float>(w));
        SetSilently(CrossPointValue(bus, left, 4), static_cast<float>(volume));
        SetSilently(CrossPointValue(bus, right, 4), static_cast<float>(volume));
        QLSetVardexVolume(left, bus, static_cast<int32_t>(volume));
        QLSetVardexVolume(right, bus, static_cast<int32_t>(volume));
        QLSetVardexPan(left, bus, static_cast<int32_t>(w));
        QLSetVardexPan(right, bus, 128 - static_cast<int32_t>(w));
        return;
    }
    // Balance mode pins the pans to the two ends, 0 and 128, and moves the image by lowering one
    // fader.
    unsigned long l = 0, r = 0;
    CalcDigiVolsFromBalance(Count(Read(CrossPointValue(bus, left, 5), kMissingBalance)), volume, l, r);
    SetSilently(CrossPointValue(bus, left, 3), 0.0f);
    SetSilently(CrossPointValue(bus, right, 3), 128.0f);
    SetSilently(CrossPointValue(bus, left, 4), static_cast<float>(l));
    SetSilently(CrossPointValue(bus, right, 4), static_cast<float>(r));
    QLSetVardexVolume(left, bus, static_cast<int32_t>(l));
    QLSetVardexVolume(right, bus, static_cast<int32_t>(r));
    QLSetVardexPan(left, bus, 0);
    QLSetVardexPan(right, bus, 128);
}

void CoreDeviceQL::ApplyBalanceWidthPref(uint32_t n, uint32_t bus, float x)
{
    // Goes by the applied layout, so a pair that has been switched on but not yet committed is
    // left alone here.
    if (!fInputMap.IsInputStereoPair(n))
        return;
    ApplyPairLaw(GetLeft(n), bus, x == 1.0f, PairVolume(n, bus));
}

void CoreDeviceQL::ApplyDisplayedPan(uint32_t n, uint32_t bus, float x)
{
    if (!fInputMap.IsInputStereoPair(n))
    {
        SetSilently(CrossPointValue(bus, n, 3), x);
        QLSetVardexPan(n, bus, Integer(x));
        return;
    }
    // A pair's displayed pan is its width or its balance; the pans and faders follow the law.
    const uint32_t left = GetLeft(n);
    // Read before ApplyPairLaw rewrites the faders it comes from. Moving the balance then changes
    // the split but keeps the pair's level.
    const unsigned long v = PairVolume(n, bus);
    // The left channel's preference speaks for the pair, whichever of the two controls was moved.
    const bool widthMode = ReadsOne(CrossPointValue(bus, left, 7));
    SetSilently(CrossPointValue(bus, left, widthMode ? 6 : 5), x);
    if (widthMode)
        QLSetVardexWidth(left, bus, Integer(x));
    else
        QLSetVardexBalance(left, bus, Integer(x));
    ApplyPairLaw(left, bus, widthMode, v);
}

void CoreDeviceQL::ApplyDisplayedFader(uint32_t n, uint32_t bus, float x)
{
    if (!fInputMap.IsInputStereoPair(n))
    {
        SetSilently(CrossPointValue(bus, n, 4), x);
        QLSetVardexVolume(n, bus, Integer(x));
        return;
    }
    const uint32_t left = GetLeft(n);
    const uint32_t right = left + 1;
    const unsigned long h = Count(x);
    unsigned long l = h, r = h;
    // In width mode both channels take the displayed level as it is. In balance mode it is split:
    // a level of 1000 at balance 32 gives left 1000 and right 750.
    if (!ReadsOne(CrossPointValue(bus, left, 7)))
        CalcDigiVolsFromBalance(Count(Read(CrossPointValue(bus, left, 5), kMissingBalance)), h, l, r);
    SetSilently(CrossPointValue(bus, left, 4), static_cast<float>(l));
    SetSilently(CrossPointValue(bus, right, 4), static_cast<float>(r));
    QLSetVardexVolume(left, bus, static_cast<int32_t>(l));
    QLSetVardexVolume(right, bus, static_cast<int32_t>(r));
}

void CoreDeviceQL::ApplyStereoness(uint32_t n, float x)
{
    if (x != 1.0f)
        return; // a pair is broken at the commit
    // A new pair starts from its left channel: mute, trim, cross point mutes and solos are copied
    // to the right one, in the model and on the card.
    const uint32_t left = GetLeft(n);
    const uint32_t right = left + 1;
    const float mute = Flag(ReadsOne(InputValue(left, 1)));
    SetSilently(InputValue(right, 1), mute);
    QLSetVardexInputMute(right, mute == 1.0f);
    const uint32_t trim = Count(Read(InputValue(left, 2), kMissingTrim));
    SetSilently(InputValue(right, 2), static_cast<float>(trim));
    QLSetVardexInputTrim(right, static_cast<int32_t>(trim));
    for (uint32_t bus = 0; bus < kNumBusses; ++bus)
    {
        const float crossMute = Flag(ReadsOne(CrossPointValue(bus, left, 2)));
        SetSilently(CrossPointValue(bus, right, 2), crossMute);
        QLSetVardexMute(right, bus, crossMute == 1.0f);
        const float solo = Flag(ReadsOne(CrossPointValue(bus, left, 1)));
        SetSilently(CrossPointValue(bus, right, 1), solo);
        QLSetVardexSolo(right, bus, solo == 1.0f);
        // The level is the louder of the two old faders, not the left one: 500 and 800 make a pair
        // at 800. The law is called directly because the strip map does not know the pair yet, and
        // ApplyBalanceWidthPref would refuse it.
        ApplyPairLaw(left, bus, ReadsOne(CrossPointValue(bus, left, 7)), PairVolume(left, bus));
    }
}

void CoreDeviceQL::UpdateDisplayedPan(uint32_t n, uint32_t bus)
{
    // Chooses what the one visible pan control stands for: the pan of a single channel, or the
    // width or balance of a pair. The kind sent with the value tells which.
    Value* displayed = CrossPointValue(bus, n, 8);
    if (displayed == nullptr)
        return;
    if (!IsPaired(n))
        SetAndBroadcast(displayed, Read(CrossPointValue(bus, n, 3), kMissingPan), 0);
    else if (ReadsOne(CrossPointValue(bus, n, 7)))
        SetAndBroadcast(displayed, Read(CrossPointValue(bus, n, 6), kMissingWidth), kPanKindWidth);
    else
        SetAndBroadcast(displayed, Read(CrossPointValue(bus, n, 5), kMissingBalance), kPanKindBalance);
}

void CoreDeviceQL::UpdateDisplayedFader(uint32_t n, uint32_t bus)
{
    Value* displayed = CrossPointValue(bus, n, 9);
    if (displayed == nullptr)
        return;
    // A pair shows its common level on both channels, so the two displayed faders agree even when
    // the balance has lowered one real fader.
    const float fader = IsPaired(n)
                            ? static_cast<float>(PairVolume(n, bus))
                            : static_cast<float>(Count(Read(CrossPointValue(bus, n, 4), kMissingFader)));
    SetAndBroadcast(displayed, fader, 0);
}

void CoreDeviceQL::UpdateAllDisplayedPans()
{
    for (uint32_t bus = 0; bus < fModel->GetNumMixBusses(); ++bus)
        for (uint32_t n = 0; n < fModel->GetNumInputChannels(); ++n)
            UpdateDisplayedPan(n, bus);
}

void CoreDeviceQL::UpdateAllDisplayedFaders()
{
    for (uint32_t bus = 0; bus < fModel->GetNumMixBusses(); ++bus)
        for (uint32_t n = 0; n < fModel->GetNumInputChannels(); ++n)
            UpdateDisplayedFader(n, bus);
}

// ---- Transactions and the commit

void CoreDeviceQL::BeginTransaction(bool)
{
    // Until EndTransaction, edits are not mirrored to the partner, and pair and preference
    // switches do not recalculate any pans or faders.
    fTransactionOpen = true;
}

void CoreDeviceQL::EndTransaction()
{
    // The displayed values are not kept up to date by all edits inside a transaction, so they are
    // rebuilt here for all cross points.
    fTransactionOpen = false;
    UpdateAllDisplayedPans();
    UpdateAllDisplayedFaders();
}

void CoreDeviceQL::CommitChanges(bool)
{
    if (IsGone())
        return;
    // The comparison of 48 switches runs only after a pair switch has been edited; plain fader
    // moves go straight to the card's commit.
    if (fStereoLayoutChanged)
    {
        bool changed = false;
        for (uint32_t e = 0; e + 1 < kNumChannels; e += 2)
        {
            Value* pair = InputValue(e, 7);
            if (pair == nullptr)
                continue;
            const bool wanted = ReadsOne(pair);
            if (wanted == fInputMap.IsInputStereoPair(e))
                continue;
            // The strip is asked for at the moment of the change, because earlier changes in this
            // loop move it: once channels 0 and 1 are a pair, channel 2 goes from strip 2 to strip
            // 1.
            if (wanted)
                fInputMap.CreateStereoPair(fInputMap.GetChannelMap(e));
            else
                fInputMap.BreakStereoPair(fInputMap.GetChannelMap(e));
            changed = true;
        }
        if (changed)
        {
            if (fController != nullptr)
                fController->ReMapChannels();
            UpdateAllDisplayedPans();
            UpdateAllDisplayedFaders();
            // One new pair shifts the strips after it, so the mapping of all channels is written
            // again. LoadVardexParameters later recognises pairs by two channels having the same
            // strip.
            for (uint32_t i = 0; i < kNumChannels; ++i)
                QLSetVardexInputMapping(i, static_cast<uint32_t>(fInputMap.GetChannelMap(i)));
        }
    }
    Ask(__LINE__, fCard, &Quenlink::QuenlinkCard::CommitChanges, true);
    // Cleared last, so if the card's commit throws, the next commit checks the layout again.
    fStereoLayoutChanged = false;
}

// ---- Initial load, active bus and resources

void CoreDeviceQL::LoadVardexParameters()
{
    uint32_t strip = 0;
    for (uint32_t e = 0; e + 1 < kNumChannels; e += 2)
    {
        // Two neighbours mapped to the same strip are a pair. This is how the layout is recovered
        // from the card.
        const bool paired = QLGetVardexInputMapping(e) == QLGetVardexInputMapping(e + 1);
        if (paired)
            fInputMap.CreateStereoPair(strip);
        // Keeps the strip number in step with the pairs made so far: if 0 and 1 are a pair and 2
        // and 3 are not, the pairs begin at strips 0 and 1, and channel 4 begins at strip 3.
        strip += paired ? 1 : 2;
        SetAndBroadcast(InputValue(e, 7), Flag(paired));
    }
    for (uint32_t i = 0; i < kNumChannels; ++i)
    {
        SetAndBroadcast(InputValue(i, 1), Flag(QLGetInputMute(i)));
        SetAndBroadcast(InputValue(i, 2), static_cast<float>(QLGetInputTrim(i)));
    }
    for (uint32_t bus = 0; bus < kNumBusses; ++bus)
    {
        SetAndBroadcast(BusValue(bus, 2), Flag(QLGetVardexBusMute(bus)));
        SetAndBroadcast(BusValue(bus, 3), static_cast<float>(QLGetVardexBusVolume(bus)));
        for (uint32_t i = 0; i < kNumChannels; ++i)
        {
            SetAndBroadcast(CrossPointValue(bus, i, 1), Flag(QLGetVardexSolo(i, bus)));
            SetAndBroadcast(CrossPointValue(bus, i, 2), Flag(QLGetVardexMute(i, bus)));
            SetAndBroadcast(CrossPointValue(bus, i, 3), static_cast<float>(QLGetVardexPan(i, bus)));
            SetAndBroadcast(CrossPointValue(bus, i, 4), static_cast<float>(QLGetVardexVolume(i, bus)));
            // The left channel carries a pair's balance, width and preference; the model shares
            // one value between both channels, so the right channel's answer must not replace it.
            if (!IsLeft(i))
                continue;
            SetAndBroadcast(CrossPointValue(bus, i, 5), static_cast<float>(QLGetVardexBalance(i, bus)));
            SetAndBroadcast(CrossPointValue(bus, i, 6), static_cast<float>(QLGetVardexWidth(i, bus)));
            SetAndBroadcast(CrossPointValue(bus, i, 7), Flag(QLGetVardexBalanceWidthPref(i, bus)));
        }
    }
    Zorbine::Preference set(fDeviceInfo.fDeviceUID);
    // Starts from host inputs 0 and 1, for a device that has no saved scope choice yet.
    long left = 0, right = 1;
    set.GetNumericProperty(kPrefScopeLHostInID, left);
    set.GetNumericProperty(kPrefScopeRHostInID, right);
    SetAndBroadcast(DeviceValue(16), static_cast<float>(static_cast<uint32_t>(left)));
    SetAndBroadcast(DeviceValue(17), static_cast<float>(static_cast<uint32_t>(right)));
}

void CoreDeviceQL::SetActiveBus(unsigned long bus)
{
    // A number out of range keeps the bus that is active now.
    if (bus > kLastBus)
        return;
    fActiveBus = static_cast<uint32_t>(bus);
    SetAndBroadcast(DeviceValue(1), static_cast<float>(fActiveBus));
}

void CoreDeviceQL::CheckActiveBus()
{
    // If the active bus is no longer enabled, the first enabled one takes over, or bus 0 when none
    // is.
    if (fOutputMap.GetEnabledChannelFromChannel(fActiveBus) != ChannelStripMap::kNone)
        return;
    const unsigned long first = fOutputMap.GetChannelFromEnabledChannel(0);
    SetActiveBus(first != ChannelStripMap::kNone ? first : 0);
}

void CoreDeviceQL::UpdateVardexState(bool)
{
    uint32_t a = 0, b = 0, capacity = 0;
    QLGetVardexResourceUsage(a, b, capacity);
    // A card that reports no capacity shows no usage rather than a division by zero.
    const float usage = capacity != 0 ? static_cast<float>(a + b) / static_cast<float>(capacity) : 0.0f;
    SetAndBroadcast(DeviceValue(10), usage);
    SetAndBroadcast(DeviceValue(13), static_cast<float>(a));
    SetAndBroadcast(DeviceValue(14), static_cast<float>(b));
    SetAndBroadcast(DeviceValue(15), static_cast<float>(capacity));
    uint32_t x = 0, y = 0;
    QLGetPCIUsage(x, y);
    // The card's numbers are hundredths, so 250 is shown as 2.5. The second result goes to
    // parameter 11 and the first to parameter 12.
    SetAndBroadcast(DeviceValue(11), static_cast<float>(y) / 100.0f);
    SetAndBroadcast(DeviceValue(12), static_cast<float>(x) / 100.0f);
    for (uint32_t i = 0; i < fModel->GetNumInputChannels(); ++i)
    {
        // Inputs without an enabled strip are skipped, and only the active bus is asked about,
        // which limits the card calls made on each update.
        if (fModel->GetEnabledInputChannelStripFromInputID(i) == Device::kNone)
            continue;
        if (Value* resources = CrossPointValue(fActiveBus, i, 12))
            SetAndBroadcast(resources, Flag(QLDoesVardexFaderHaveResources(i, fActiveBus)));
    }
}

// ---- Names

bool CoreDeviceQL::RemoveDeviceNameFromCategoryName(UString const& description, UString& category)
{
    // Built once and kept until the program ends.
    static UString const* const kWords = []
    {
        // The first match wins, so the longer words must stand before the shorter ones they
        // contain: with ADAT ahead of ADAT-B, a description holding ADAT-B would yield just ADAT.
        static UString words[] = {Bytes("Analog"), Bytes("ADAT-A"), Bytes("ADAT-B"),   Bytes("ADAT-C"),
                                  Bytes("ADAT"),   Bytes("TDIF-A"), Bytes("TDIF-B"),   Bytes("TDIF-C"),
                                  Bytes("TDIF"),   Bytes("SPDIF"),  Bytes("TOS-Link"), Bytes("AES/EBU"),
                                  Bytes("AES-EBU")};
        return words;
    }();
    // The limit must equal the number of words above. When none of them is found, category keeps
    // what the caller had in it.
    for (size_t i = 0; i < 13; ++i)
        if (description.find(kWords[i], 0) != UString::npos)
        {
            category = kWords[i];
            return true;
        }
    return false;
}

void CoreDeviceQL::UpdateCachedNames()
{
    // Names are gathered here first and written to the model afterwards, so a card error while the
    // inputs are being read leaves their old names in place.
    std::map<uint32_t, CachedName> inputs;
    std::map<uint32_t, CachedName> outputs;
    UString const blank = Bytes(" ");
    for (uint32_t n = 0; n < fModel->GetNumInputChannels(); ++n)
    {
        CachedName name;
        QLGetInputDescription(n, name.fDescription);
        name.fHasCustomName = QLGetCustomInputDescription(n, name.fCustomName);
        // The card counts from 0 within a bank and users count from 1.
        name.fNumber = Decimal(QLGetBankRelativeID(n) + 1ul);
        RemoveDeviceNameFromCategoryName(name.fDescription, name.fCategory);
        // The default name is category, blank and number, such as AES/EBU 3, before the
        // abbreviation below is applied to it.
        name.fDefaultName = name.fCategory;
        name.fDefaultName.append(blank);
        name.fDefaultName.append(name.fNumber);
        AbbreviateOpticalNameHack(name.fCustomName, true);
        AbbreviateOpticalNameHack(name.fDefaultName, true);
        AbbreviateOpticalNameHack(name.fCategory, true);
        inputs[n] = name;
    }
    for (auto& [n, name] : inputs)
    {
        SetText(InputValue(n, 8), name.fHasCustomName ? name.fCustomName : name.fDefaultName);
        SetText(InputValue(n, 9), name.fDefaultName);
        UString shortName;
        // Two short forms are made from the same parts, with limits of 8 and 4, for places with
        // less room.
        AbbreviateInputString(shortName, name.fCategory, name.fNumber, 8);
        SetText(InputValue(n, 10), shortName);
        AbbreviateInputString(shortName, name.fCategory, name.fNumber, 4);
        SetText(InputValue(n, 11), shortName);
    }
    // Core Audio numbers channels from 1, as 0 means the whole device. The loop has no count to go
    // by and ends at the first channel whose name cannot be read.
    for (uint32_t j = 1;; ++j)
    {
        CFStringRef text = nullptr;
        UInt32 size = sizeof text;
        if (AudioDeviceGetProperty(fDeviceInfo.fDeviceID, j, true, kAudioDevicePropertyChannelNameCFString,
                                   &size, &text) != kAudioHardwareNoError)
            break;
        UString name;
        if (text != nullptr)
        {
            name = CFToUString(text);
            CFRelease(text);
        }
        // Names beyond the number of enabled inputs are read and released but not shown. The model
        // counts from 0, hence j - 1.
        if (j - 1 < fInputMap.GetEnabledInputCount())
        {
            AbbreviateOpticalNameHack(name, true);
            SetText(fModel->GetValueByName(kSectionHostInput, j - 1, 0, 2), name);
        }
    }
    const uint32_t wires = QLGetNumWiresConnected();
    for (uint32_t n = 0; n < fModel->GetNumInputChannels(); ++n)
    {
        if (fInputMap.GetEnabledInputFromInput(n) == ChannelStripMap::kNone)
            continue;
        UString wireName;
        // With a single wire the device name would tell the user nothing new, so it stays empty,
        // which also clears an older one.
        if (wires > 1)
            QLGetInputDeviceName(n, wireName);
        SetText(InputValue(n, 14), wireName);
    }
    for (uint32_t n = 0; n < fModel->GetNumOutputChannels(); ++n)
    {
        CachedName name;
        // For outputs the whole description serves as the category, and the custom name is the
        // same as the default one.
        QLGetOutputDescription(n, name.fCategory);
        name.fNumber = Decimal(QLGetBankRelativeID(n) + 1ul);
        name.fCustomName = name.fCategory;
        name.fCustomName.append(blank);
        name.fCustomName.append(name.fNumber);
        name.fDefaultName = name.fCustomName;
        AbbreviateOpticalNameHack(name.fCustomName, true);
        AbbreviateOpticalNameHack(name.fDefaultName, true);
        AbbreviateOpticalNameHack(name.fCategory, true);
        outputs[n] = name;
    }
    for (auto& [n, name] : outputs)
    {
        SetText(OutputValue(n, kPageStrip, 1), name.fCustomName);
        SetText(OutputValue(n, kPageStrip, 2), name.fDefaultName);
        UString shortName;
        AbbreviateInputString(shortName, name.fCategory, name.fNumber, 8);
        SetText(OutputValue(n, kPageStrip, 3), shortName);
        AbbreviateInputString(shortName, name.fCategory, name.fNumber, 4);
        SetText(OutputValue(n, kPageStrip, 4), shortName);
    }
    for (uint32_t n = 0; n + 1 < fModel->GetNumOutputChannels(); n += 2)
    {
        auto left = outputs.find(n);
        auto right = outputs.find(n + 1);
        if (left == outputs.end() || right == outputs.end())
            continue;
        UString text;
        GetStereoChannelDescription(left->second.fCategory, right->second.fCategory, left->second.fNumber,
                                    right->second.fNumber, text);
        // Both channels get the joint name, so either one can label the pair.
        SetText(OutputValue(n, kPageStrip, 5), text);
        SetText(OutputValue(n + 1, kPageStrip, 5), text);
    }
}

void CoreDeviceQL::UpdateStaticNames()
{
    UString description;
    UString category;
    for (uint32_t n = 0; n < fModel->GetNumInputChannels(); ++n)
    {
        QLGetInputDescription(n, description);
        RemoveDeviceNameFromCategoryName(description, category);
        SetAndBroadcast(InputValue(n, 13), static_cast<float>(QLGetBankRelativeID(n) + 1ul));
        SetText(InputValue(n, 12), category);
    }
    // Outputs are covered only up to the enabled count, while the inputs above are all updated.
    const unsigned long outputs = fOutputMap.GetEnabledInputCount();
    for (uint32_t n = 0; n < outputs; ++n)
    {
        QLGetOutputDescription(n, description);
        SetAndBroadcast(OutputValue(n, kPageStrip, 7), static_cast<float>(QLGetBankRelativeID(n) + 1ul));
        SetText(OutputValue(n, kPageStrip, 6), description);
    }
}

void CoreDeviceQL::GetBusOutputName(unsigned long bus, UString& out)
{
    // A bus without a strip leaves the caller's string unchanged.
    if (bus >= fOutputMap.GetChannelStripCount())
        return;
    const uint32_t o = OutID(static_cast<uint32_t>(bus));
    QLGetOutputDescription(o, out);
    const uint32_t r = QLGetBankRelativeID(o);
    const uint32_t used = QLGetVardexBusResourceUsage(o);
    out.append(Bytes(" "));
    out.append(Decimal(r + 1ul));
    out.append(Bytes("-"));
    // The pair's right output directly follows the left one. A relative number of 4 is written as
    // 5-6, and with two inputs in use the text ends in (2 inputs enabled).
    out.append(Decimal(r + 2ul));
    if (used != 0)
    {
        out.append(Bytes(" ("));
        out.append(Decimal(used));
        out.append(Bytes(used == 1 ? " input enabled)" : " inputs enabled)"));
    }
}

void CoreDeviceQL::SetValueByParamID(unsigned long globalID, UString const& text)
{
    // Only names can be set as text, and they have parameter 8 both for inputs and for mix busses.
    if (GlobalIDB(globalID) != 0 || GlobalIDParameter(globalID) != 8)
        return;
    const uint32_t a = GlobalIDA(globalID);
    const uint32_t section = GlobalIDSection(globalID);
    // An input's name is stored on the card, while a bus name is kept by fBusNames.
    if (section == kSectionInput && a < fModel->GetNumInputChannels())
        SetVardexInputDescription(a, text);
    else if (section == kSectionMixBus)
        fBusNames->SetBusName(a, text);
}

void CoreDeviceQL::GetValueByParamID(unsigned long globalID, UString& text)
{
    if (GlobalIDSection(globalID) != kSectionMixBus || GlobalIDB(globalID) != 0)
        return;
    const uint32_t bus = GlobalIDA(globalID);
    switch (GlobalIDParameter(globalID))
    {
    case 8:
        fBusNames->GetBusName(bus, text);
        break;
    case 9:
        fBusNames->GetBusNameDefault(bus, text);
        break;
    case 10:
        GetBusOutputName(bus, text);
        break;
    default:
        break;
    }
}

// ---- Meters

void CoreDeviceQL::UpdateLevelMeters()
{
    const uint32_t max = QLGetMaxNumLevelMeters();
    Quenlink::QuenlinkLevelMeterRequest request{};
    request.fOutputID = OutID(fActiveBus);
    // Asks only for meters that are on screen, and stops when the request is full, so channels
    // with lower numbers go first.
    for (uint32_t n = 0; n < fModel->GetNumInputChannels() && request.fCount < max; ++n)
    {
        Value* meter = CrossPointValue(fActiveBus, n, 10);
        if (meter != nullptr && meter->HasAnyVisibleUIControls())
            request.fInputs[request.fCount++] = n;
    }
    // Starts at zero, so when the device is gone and nothing is read, the meters fall to 0 instead
    // of showing random levels.
    Quenlink::QuenlinkLevelMeterResults results{};
    try
    {
        QLReadLevelMeters(request, results);
    }
    catch (...)
    {
        return; // the next tick asks again
    }
    // Results come back in the order of the request, so entry k belongs to the input stored at
    // fInputs[k], not to input k.
    for (uint32_t k = 0; k < max && k < request.fCount; ++k)
    {
        const uint32_t n = request.fInputs[k];
        const uint32_t indicator = results.fIndicators[k];
        // Indicator 1 is shown as full, 2 as half and all other numbers as off.
        SetAndBroadcast(InputValue(n, 29), indicator == 1 ? 1.0f : indicator == 2 ? 0.5f : 0.0f);
        SetAndBroadcast(CrossPointValue(fActiveBus, n, 10), static_cast<float>(results.fInputLevels[k]));
    }
    SetAndBroadcast(BusValue(fActiveBus, 4), static_cast<float>(results.fBusLeft));
    SetAndBroadcast(BusValue(fActiveBus, 5), static_cast<float>(results.fBusRight));
    SetAndBroadcast(OutputValue(OutID(fActiveBus), kPageStrip, 12), static_cast<float>(results.fOutputLeft));
    SetAndBroadcast(OutputValue(OutID(fActiveBus) + 1, kPageStrip, 12),
                    static_cast<float>(results.fOutputRight));
}

// ---- Talkback

void CoreDeviceQL::LoadTalkbackParameters()
{
    using T = Quenlink::QuenlinkTalkbackAPI;
    SetAndBroadcast(DeviceValue(22), static_cast<float>(Ask(__LINE__, fTalkback, &T::GetTalkbackInput)));
    SetAndBroadcast(DeviceValue(23), static_cast<float>(Ask(__LINE__, fTalkback, &T::GetListenbackInput)));
    SetAndBroadcast(DeviceValue(24), static_cast<float>(Ask(__LINE__, fTalkback, &T::GetTalkbackDimLevel)));
    SetAndBroadcast(DeviceValue(25), static_cast<float>(Ask(__LINE__, fTalkback, &T::GetListenbackDimLevel)));
    // The three switches come from the device's talkback property, not from the card's talkback
    // interface as the four values above do.
    SetAndBroadcast(DeviceValue(26), Flag(ReadTalkbackWord(1)));
    SetAndBroadcast(DeviceValue(27), Flag(ReadTalkbackWord(2)));
    SetAndBroadcast(DeviceValue(28), Flag(ReadTalkbackWord(3)));
    for (uint32_t n = 0; n < kNumChannels; ++n)
    {
        // The card keeps this per pair, so both channels of a pair ask with the same number and
        // show the same answer.
        SetAndBroadcast(OutputValue(n, kPageMaster, 2),
                        Flag(Ask(__LINE__, fTalkback, &T::GetIsTalkbackOutput, n / 2) != 0));
        SetAndBroadcast(OutputValue(n, kPageMaster, 3),
                        Flag(Ask(__LINE__, fTalkback, &T::GetIsListenbackOutput, n / 2) != 0));
    }
}

bool CoreDeviceQL::ReadTalkbackWord(unsigned word)
{
    uint32_t words[4] = {};
    UInt32 size = sizeof words;
    if (AudioDeviceGetProperty(fDeviceInfo.fDeviceID, 0, false, kMgtb, &size, words) != kAudioHardwareNoError)
        return false;
    // Word 0 governs the others: 1, 0, 1, 0 makes word 2 read as on, while 0, 1, 1, 1 makes them
    // all read as off. The index must stay below 4. A failed read also counts as off.
    return words[0] != 0 && words[word] != 0;
}

void CoreDeviceQL::WriteSwitch(uint32_t property, bool on)
{
    const UInt32 word = on ? 1 : 0;
    const OSStatus status =
        AudioDeviceSetProperty(fDeviceInfo.fDeviceID, nullptr, 0, false, property, sizeof word, &word);
    if (status != kAudioHardwareNoError)
        THROW_ORVO_OSERR(status);
}

void CoreDeviceQL::SetTalkbackEnable(bool on)
{
    // Written first: if the device refuses, WriteSwitch throws and the model keeps showing the old
    // state.
    WriteSwitch(kMtbc, on);
    SetAndBroadcast(DeviceValue(26), Flag(on));
    // While the two are linked, the listenback switch in the model follows talkback; nothing is
    // written to the listenback property here.
    if (ReadsOne(DeviceValue(28)))
        SetAndBroadcast(DeviceValue(27), Flag(on));
}

void CoreDeviceQL::SetListenbackEnable(bool on)
{
    // The link works in one direction in the model: changing listenback leaves the talkback switch
    // as it is.
    WriteSwitch(kMlsc, on);
    SetAndBroadcast(DeviceValue(27), Flag(on));
}

void CoreDeviceQL::SetTbLinkEnable(bool on)
{
    // Linking does not bring the two switches into line by itself; the listenback value follows at
    // the next talkback change.
    WriteSwitch(kMTbl, on);
    SetAndBroadcast(DeviceValue(28), Flag(on));
}
