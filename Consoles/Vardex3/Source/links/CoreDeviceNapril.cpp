// The Napril link's core: construction and destruction, the interface's connection, the sound
// system's rate notifications, the parameter dispatch, the derived pan display and the second
// model's top panel.
#include "links/CoreDeviceNapril.h"

#include "links/LinkErrors.h"
#include "links/StreamListener.h"
#include "model/BusNames.h"
#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/FXLayout.h"
#include "model/MixerMath.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"
#include "usb/NaprilModel2.h"
#include "usb/NaprilServiceClient.h"

#include "XML/XMLSerializableUtils.h"
#include "clock/MachineClock.h"

#include <cctype>
#include <iterator>
#include <string>

using namespace NaprilParam;

namespace
{
// The device properties the link listens to, in the order it adds them.
constexpr AudioDevicePropertyID kNaprilListened[] = {PropertyCode("livn"), PropertyCode("nsrt"),
                                                     PropertyCode("sfm#")};
// The rate the register model starts from when the sound system gives none.
constexpr float kDefaultSampleRate = 48000.0f;

// The data pointer is the link itself, as handed to fListeners.Add. The rate query behind a
// notification can throw, and an exception must not unwind into the sound system that makes the
// call, so it ends here as a log line and the result is still 0.
OSStatus DeviceListenerProc(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID property, void* data)
{
    if (data == nullptr)
        return 0;
    try
    {
        static_cast<CoreDeviceNapril*>(data)->HandlePropertyNotification(property);
    }
    catch (...)
    {
        vardexprintf("property notification failed\n");
    }
    return 0;
}
} // namespace

// Nanoseconds scaled to seconds, the unit of kSaveDelay and kMeterMaxAge: 2,500,000,000 ns gives
// 2.5.
double CoreDeviceNapril::Now()
{
    return static_cast<double>(MachineClock::NowNs()) * 1e-9;
}

// Device kind 21 gets the second register model, every other kind the first. The body goes from
// the parts that need no interface (strip maps, Values) to the connection, then the rate, and then
// the facts read through that connection. An exception outside the inner try undoes the callbacks
// and leaves the constructor.
CoreDeviceNapril::CoreDeviceNapril(DeviceControllerClient* client, DeviceInfo const& info, Device* device,
                                   LinkSoundSystem& sound)
    : fDeviceInfo(info), fInputStripMap(this, kStripChannels), fOutputStripMap(this, kStripChannels),
      fClient(client), fDevice(device), fSound(sound),
      fBusNames(std::make_unique<BusNames>(device, 5, Zorbine::LookupString("Mix"))),
      fNP(info.fDevType == kNaprilII ? Napril::Napril2() : Napril::Napril1()),
      fListeners(sound, kNaprilListened, std::size(kNaprilListened))
{
    // The info is a copy of the caller's, so its reserved field is cleared first. It stays 0
    // unless FindServiceClient finds the interface and stores the connection's address there.
    fDeviceInfo.fReserved = 0;
    try
    {
        if (fDevice != nullptr)
            fDevice->SetCoreDevice(this);
        fInputStripMap.CreateStereoPair(4);
        for (unsigned long strip = 0; strip < 16; ++strip)
            fOutputStripMap.CreateStereoPair(strip);
        fInputStripMap.RefreshEnabledMaps();
        fOutputStripMap.RefreshEnabledMaps();
        // The strip map's pairing is copied into the Values before the pans are derived, because
        // UpdateDisplayedPan asks IsStereoInput, which reads the Value and not the map.
        for (unsigned long channel = 0; channel < kStripChannels; ++channel)
            if (Value* pair = InputValue(channel, 0, kInputIsStereoPair))
                pair->SetHardwareValue(fInputStripMap.IsInputStereoPair(channel) ? 1.0f : 0.0f, 0);
        UpdateAllDisplayedPans();

        try
        {
            // A throwing search does not stop construction. The link then has a null
            // fServiceClient, with which ReadTopPanelNP2 returns at once and ReadDeviceFacts
            // leaves out the driver properties.
            FindServiceClient();
        }
        catch (...)
        {
            vardexprintf("the search for the interface's connection failed\n");
        }

        // Not covered by the inner try: a failed query throws and ends the construction. Only a
        // rate that was delivered but is not above zero is replaced by the default; the negated
        // comparison also catches a NaN.
        float rate = GetNominalSampleRate();
        if (!(rate > 0.0f))
            rate = kDefaultSampleRate;
        if (Value* v = DeviceValue(kSampleRate))
            SetAndShow(v, rate);
        fNP->SetSampleRate(rate, fRegList);
        SetLevelMeterTiming();
        CheckDSPResources(rate);
        ReadDeviceFacts();
        NaprilSerializer::GenerateBlobOffsetMap(fBlobOffsetMap);
        fBusNames->LoadBusNamesAndPopulateDevice();
        if (fDeviceInfo.fDevType == kNaprilII)
        {
            // Forced, since the model has no panel state yet: each control is read whether or not
            // its change flag is set.
            ReadTopPanelNP2(true);
            StartMeterThread();
        }
        // Last: from here on the sound system may call into a complete link.
        fListeners.Add(fDeviceInfo.fDeviceID, DeviceListenerProc, this);
    }
    catch (...)
    {
        // Nothing that could call back into the link outlives a failed construction.
        fListeners.Remove();
        // The destructor does not run for an object whose constructor threw, so the thread and the
        // device's pointer back to this link have to be undone here.
        fMeterHandler.reset();
        if (fDevice != nullptr)
            fDevice->SetCoreDevice(nullptr);
        throw;
    }
}

// Teardown order matters: notifications stop first, the preset is verified while the connection is
// still open, and the connection is closed only after the meter thread has ended. The device loses
// its pointer to the link before the members are destroyed.
CoreDeviceNapril::~CoreDeviceNapril()
{
    fListeners.Remove();
    try
    {
        if (fPresetState)
            fNP->VerifyPresetCmds(*fPresetState, fServiceClient.get());
    }
    catch (...)
    {
        vardexprintf("verifying the preset failed\n");
    }
    // The thread ends before its connection and the register model go.
    fMeterHandler.reset();
    if (fServiceClient)
        fServiceClient->Close();
    if (fDevice != nullptr)
        fDevice->SetCoreDevice(nullptr);
    try
    {
        fBusNames.reset(); // saves the names
    }
    catch (...)
    {
        vardexprintf("saving the bus names failed\n");
    }
}

// ---- the connection

bool CoreDeviceNapril::UIDNamesSerial(UString const& uid, unsigned long serial)
{
    // Room for the 16 hexadecimal digits of a 64-bit value and the terminator.
    char digits[17];
    // Lower case and without leading zeros, so serial 0x1A2B becomes "1a2b". It matches the run
    // "1A2B" in a UID, but not "001A2B", which differs in length.
    std::snprintf(digits, sizeof digits, "%lx", serial);
    const std::string want = digits;
    const std::string text = uid.utf8_str();
    size_t i = 0;
    while (i < text.size())
    {
        // Anything but a letter or digit separates runs. The cast is needed because isalnum is
        // undefined for negative values, which bytes of non-ASCII UTF-8 text can be where char is
        // signed.
        if (!std::isalnum(static_cast<unsigned char>(text[i])))
        {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))
            ++end;
        // Whole runs are compared, not substrings: serial 0x12 must not match an interface whose
        // UID holds "1234".
        if (end - i == want.size())
        {
            bool same = true;
            // Only the UID's side is folded to lower case, as the wanted text already is.
            for (size_t k = 0; k < want.size() && same; ++k)
                same = std::tolower(static_cast<unsigned char>(text[i + k])) == want[k];
            if (same)
                return true;
        }
        i = end;
    }
    return false;
}

void CoreDeviceNapril::FindServiceClient()
{
    NaprilServiceFactory factory;
    for (unsigned long i = 0; i < factory.GetNumServices(); ++i)
    {
        // Each candidate is owned by this loop until it is accepted. One that does not open, or
        // belongs to another interface, is destroyed at the end of its pass.
        auto candidate = std::make_unique<NaprilServiceClient>(factory.GetNthService(i), nullptr, nullptr);
        if (!candidate->Open())
            continue;
        // A serial that cannot be read names no interface: it is never taken for this one.
        unsigned int serial = 0;
        if (TryReadFromDSP(NaprilAddress::kSerialNumber, serial, candidate.get()) &&
            UIDNamesSerial(fDeviceInfo.fDeviceUID, serial))
        {
            fServiceClient = std::move(candidate);
            // A plain address without ownership: it is valid only while fServiceClient holds this
            // object, so replacing the client means updating this field too.
            fDeviceInfo.fReserved = reinterpret_cast<uintptr_t>(fServiceClient.get());
            return;
        }
        candidate->Close();
    }
}

void CoreDeviceNapril::ReadDeviceFacts()
{
    NaprilServiceClient* client = fServiceClient.get();
    if (Value* v = DeviceValue(kFirmwareVersion))
        v->SetAsUInt32(fNP->ReadFirmwareVersion(client));
    if (Value* v = DeviceValue(kHardwareSerialNumber))
        v->SetAsUInt32(fNP->ReadSerialNumber(client));
    if (client == nullptr)
        return;
    unsigned long property = 0;
    // The property is asked for only when there is a Value to hold it, and a failed query leaves
    // that Value as it was.
    if (Value* v = DeviceValue(kDriverVersion);
        v != nullptr && client->GetProperty(kNaprilPropertyDriverVersion, property))
        v->SetAsUInt32(property);
    if (Value* v = DeviceValue(kPerforceChangelist);
        v != nullptr && client->GetProperty(kNaprilPropertyBuildNumber, property))
        v->SetAsUInt32(property);
}

// ---- Values

Value* CoreDeviceNapril::InputValue(unsigned long input, unsigned long page, unsigned long param)
{
    // Null without a device, as in the four lookups below. Hw, Flag and SetAndShow accept null, so
    // their callers can pass the result on unchecked.
    return fDevice ? fDevice->GetValueByNameSafe(kSectionInput, input, page, param) : nullptr;
}

Value* CoreDeviceNapril::OutputValue(unsigned long output, unsigned long page, unsigned long param)
{
    return fDevice ? fDevice->GetValueByNameSafe(kSectionOutput, output, page, param) : nullptr;
}

Value* CoreDeviceNapril::BusValue(unsigned long bus, unsigned long param)
{
    return fDevice ? fDevice->GetValueByNameSafe(kSectionMixBus, bus, 0, param) : nullptr;
}

Value* CoreDeviceNapril::CrossPointValue(unsigned long bus, unsigned long input, unsigned long param)
{
    // The bus comes before the input here, the reverse of UpdateDisplayedPan and
    // SetChannelStereoPan. Both are plain integers, so the compiler will not notice a swap.
    return fDevice ? fDevice->GetValueByNameSafe(kSectionBusInput, bus, input, param) : nullptr;
}

Value* CoreDeviceNapril::DeviceValue(unsigned long param)
{
    return fDevice ? fDevice->GetValueByNameSafe(kSectionDevice, 0, 0, param) : nullptr;
}

float CoreDeviceNapril::Hw(Value* v, float fallback)
{
    return v != nullptr ? v->GetHardwareValue() : fallback;
}

bool CoreDeviceNapril::Flag(Value* v)
{
    // A missing Value counts as off, and so does anything other than exactly 1.
    return v != nullptr && v->GetHardwareValue() == 1.0f;
}

bool CoreDeviceNapril::IsStereoInput(unsigned long input)
{
    return Flag(InputValue(input, 0, kInputIsStereoPair));
}

void CoreDeviceNapril::SetAndShow(Value* v, float x)
{
    if (v == nullptr)
        return;
    v->SetHardwareValue(x, 0);
    v->BroadcastToViews();
}

bool CoreDeviceNapril::GetInputEnabledState(ChannelStripMap* map, unsigned long channel)
{
    if (fDevice == nullptr)
        return false;
    // The map's address tells inputs from outputs. The host getters return these same two maps, so
    // host strips are judged by the same channel counts.
    if (map == &fInputStripMap)
        return channel < fDevice->GetNumInputChannels();
    if (map == &fOutputStripMap)
        return channel < fDevice->GetNumOutputChannels();
    return false;
}

// ---- the parameter path

void CoreDeviceNapril::SetValueByParamID(unsigned long id, float value, unsigned long flags)
{
    const uint32_t globalID = static_cast<uint32_t>(id);
    // The change is dispatched twice, for the live list and for the preset list. The live flag
    // tells the input setter which pass it is in, so that work meant for the running interface can
    // be kept to the first.
    SetValueByParamIDDispatch(fRegList, globalID, value, flags, true);
    Napril::RegList presetWrites;
    SetValueByParamIDDispatch(presetWrites, globalID, value, flags, false);
    AppendPresetWrites(presetWrites);
    // Comes after both dispatches, when the Values derived from this change are already in the
    // model.
    NaprilSerializer::AppendChangesToRegAddrMap(globalID, fBlobOffsetMap, fDevice, fRegAddrMap);
}

void CoreDeviceNapril::SetValueByParamIDFromSerializer(uint32_t id, float value, Napril::RegList& presetList)
{
    // The preset writes go straight into the caller's list, so neither fPresetRegList nor its size
    // limit is involved, and no changed blob word is recorded here.
    SetValueByParamIDDispatch(fRegList, id, value, 0, true);
    SetValueByParamIDDispatch(presetList, id, value, 0, false);
}

void CoreDeviceNapril::SetValueByParamID(unsigned long id, UString const& text)
{
    if (GlobalIDSection(id) == kSectionMixBus && GlobalIDB(id) == 0 && GlobalIDParameter(id) == kBusName &&
        fBusNames)
        fBusNames->SetBusName(GlobalIDA(id), text);
}

void CoreDeviceNapril::SetValueByParamIDDispatch(Napril::RegList& list, uint32_t id, float value,
                                                 unsigned long flags, bool live)
{
    if (fDevice == nullptr)
        return;
    // What a and b mean depends on the section: for a cross-point a is the bus and b the input,
    // for an input or output a is the channel and b the page. Each case checks its own channel or
    // bus numbers; numbers out of range are dropped silently.
    const unsigned long a = GlobalIDA(id), b = GlobalIDB(id), p = GlobalIDParameter(id);
    switch (GlobalIDSection(id))
    {
    case kSectionInput:
        if (a < fDevice->GetNumInputChannels())
            SetInputParameter(list, a, b, static_cast<long>(p), value, flags, live);
        break;
    case kSectionBusInput:
        if (a < fDevice->GetNumMixBusses() && b < fDevice->GetNumInputChannels())
        {
            // The displayed pan is derived, so an edit of it is first passed on to the real pan,
            // balance or width. An edit of one of those, or of the preference between them,
            // refreshes the display instead. Either way this precedes SetBusInputParameter, which
            // gets only the bus and must find the Values up to date.
            if (p == kChannelDisplayedPan)
                SetChannelStereoPan(b, a, value, flags);
            else if (p == kInputPan || p == kInputBalance || p == kInputWidth || p == kInputBalanceWidthPref)
                UpdateDisplayedPan(b, a);
            SetBusInputParameter(list, a);
        }
        break;
    case kSectionMixBus:
        if (a < fDevice->GetNumMixBusses())
            SetBusParameter(list, a);
        break;
    case kSectionOutput:
        if (a < fDevice->GetNumOutputChannels())
            SetOutputParameter(list, a, b, static_cast<long>(p), value);
        break;
    case kSectionDevice:
        switch (p)
        {
        case kActiveIOID:
            // The parameter path carries floats; the conversion to an ID saturates, since casting
            // a negative or too large float to an unsigned type is undefined.
            SetActiveIOID(list, SaturateToUInt32(value));
            break;
        case kMonitorLevel:
            SetMasterParameter(list);
            break;
        case kScopeLHostInID:
        case kScopeRHostInID:
            SetScopeHostInIDParameter(list, p, SaturateToUInt32(value));
            break;
        case kSineFreq:
        case kSineAmp:
        case kWhiteAmp:
        case kPinkAmp:
            SetSigGenParameter(list, p, value);
            break;
        default:
            break;
        }
        break;
    case kSectionHostInput:
        if (a <= 3 && b == 0 && p == kHostInputAssign)
            SetHostInputParameter(list, a, SaturateToUInt32(value));
        break;
    default:
        break; // sections 0, 5, 7 and above 8
    }
}

void CoreDeviceNapril::AppendPresetWrites(Napril::RegList const& writes)
{
    fPresetRegList.Append(writes);
    // Without a preset state nothing takes the list away: keep one write per register, the last.
    if (!fPresetState && fPresetRegList.Size() > kMaxPendingPresetWrites)
    {
        // Runs once the list passes the limit: 4096 entries are left alone, 4097 are compacted.
        // Order matters to the result, because a later write to a register replaces the earlier
        // one.
        Napril::RegList latest;
        RemoveDuplicates(fPresetRegList, latest);
        fPresetRegList = std::move(latest);
    }
}

// ---- displayed pan and solo

void CoreDeviceNapril::UpdateDisplayedPan(unsigned long input, unsigned long bus)
{
    Value* shown = CrossPointValue(bus, input, kChannelDisplayedPan);
    if (shown == nullptr)
        return;
    // The Value shown takes its number from one of three sources, and the mode passed with it says
    // which. A mono input panned to -0.5 shows -0.5 with mode 0; a stereo input that prefers
    // balance, at 0.25, shows 0.25 with 0x10000. A missing width counts as 1, a missing pan or
    // balance as 0.
    float x;
    unsigned long mode;
    if (IsStereoInput(input))
    {
        if (Hw(CrossPointValue(bus, input, kInputBalanceWidthPref)) == 1.0f)
        {
            x = Hw(CrossPointValue(bus, input, kInputBalance), 0.0f);
            mode = 0x10000;
        }
        else
        {
            x = Hw(CrossPointValue(bus, input, kInputWidth), 1.0f);
            mode = 0x20000;
        }
    }
    else
    {
        x = Hw(CrossPointValue(bus, input, kInputPan), 0.0f);
        mode = 0;
    }
    shown->SetHardwareValue(x, mode);
    shown->BroadcastToViews();
}

void CoreDeviceNapril::UpdateAllDisplayedPans()
{
    if (fDevice == nullptr)
        return;
    for (unsigned long bus = 0; bus < fDevice->GetNumMixBusses(); ++bus)
        for (unsigned long input = 0; input < fDevice->GetNumInputChannels(); ++input)
            UpdateDisplayedPan(input, bus);
}

void CoreDeviceNapril::SetChannelStereoPan(unsigned long input, unsigned long bus, float value, unsigned long)
{
    // The inverse of UpdateDisplayedPan: finds the parameter the displayed pan currently stands
    // for and writes the value there.
    unsigned long target = kInputPan;
    if (fInputStripMap.IsInputStereoPair(input))
    {
        Value* pref = CrossPointValue(bus, input, kInputBalanceWidthPref);
        target = (pref != nullptr && pref->GetHardwareValue() != 0.0f) ? kInputBalance : kInputWidth;
    }
    Value* v = CrossPointValue(bus, input, target);
    if (v == nullptr)
        return;
    v->SetHardwareValue(value, 0);
    // SetValueByParamID records only the ID it was given, here the displayed pan. The parameter
    // that really changed has to be recorded separately, or its new value would be missing from
    // the changed blob words.
    NaprilSerializer::AppendChangesToRegAddrMap(MakeGlobalID(kSectionBusInput, bus, input, target),
                                                fBlobOffsetMap, fDevice, fRegAddrMap);
}

bool CoreDeviceNapril::AnySoloEnabled(unsigned long bus)
{
    if (fDevice == nullptr)
        return false;
    for (unsigned long i = 0; i < fDevice->GetNumInputChannels(); ++i)
    {
        Value* pair = InputValue(i, 0, kInputIsStereoPair);
        // The odd channel of a stereo pair is passed over, so the pair's even channel answers for
        // both: with inputs 2 and 3 paired, only the solo of input 2 counts. An input without a
        // pair Value is skipped as well.
        if (pair == nullptr || ((i & 1) != 0 && pair->GetHardwareValue() == 1.0f))
            continue;
        if (Hw(CrossPointValue(bus, i, kInputSolo)) == 1.0f)
            return true;
    }
    return false;
}

// ---- sample rate

float CoreDeviceNapril::GetNominalSampleRate()
{
    // A device that is gone is not queried, as the failing call would throw. ClearConfigChanged
    // keeps this bit, so clearing the other changes does not bring the queries back.
    if ((fConfigChanged & kConfigChangedGone) != 0)
        return 0.0f;
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    GUARD_OS(fSound.GetProperty(fDeviceInfo.fDeviceID, 0, false, PropertyCode("nsrt"), &size, &rate));
    return static_cast<float>(rate);
}

OSStatus CoreDeviceNapril::HandlePropertyNotification(AudioDevicePropertyID property)
{
    if (property != PropertyCode("nsrt") && property != PropertyCode("sfm#"))
        return 0;
    const float rate = GetNominalSampleRate();
    // No rate (the device is gone, or the sound system has none): nothing is recomputed.
    if (!(rate > 0.0f))
        return 0;
    // The register model takes the new rate before the filters and compressors are derived again;
    // the other way round they would be computed for the old rate. The resulting writes collect in
    // fRegList and reach the interface with the next commit.
    SetAndShow(DeviceValue(kSampleRate), rate);
    fNP->SetSampleRate(rate, fRegList);
    AppendAllSRDependencies(fRegList);
    SetLevelMeterTiming();
    CheckDSPResources(rate);
    return 0;
}

void CoreDeviceNapril::AppendAllSRDependencies(Napril::RegList& list)
{
    for (unsigned long input = 0; input < 4; ++input)
    {
        for (unsigned long page = kPageEQHPF; page <= kPageEQLPF; ++page)
            SetInputEQParameter(list, input, page);
        SetInputCompParameter(list, input, kPageComp);
    }
    // Outputs 1, 3 and 5 are not visited; the loop passes the even number of each pair.
    for (unsigned long output : {0ul, 2ul, 4ul})
    {
        for (unsigned long page = kPageEQHPF; page <= kPageEQLPF; ++page)
            SetOutputEQParameter(list, output, page);
        SetOutputCompParameter(list, output, kPageComp);
    }
    fNP->AppendSineGenFreqRegs(Hw(DeviceValue(kSineFreq), 440.0f), list);
}

void CoreDeviceNapril::CheckDSPResources(float rate)
{
    // The Value is 0 above the single-rate limit and 65535 at or below it. It depends on the rate
    // alone, so it is set again with every rate change.
    SetAndShow(DeviceValue(kFirstIDWInactiveEffects),
               SRIsGreaterThan(rate, VardexFX::kSampleRateMult1x) ? 0.0f : 65535.0f);
}

// ---- the second model's top panel

void CoreDeviceNapril::ReadTopPanelNP2(bool force)
{
    NaprilServiceClient* client = fServiceClient.get();
    if (client == nullptr)
        return;
    // Each bit marks a control that changed; 0x300, for instance, means mic trim and pad or
    // phantom. The flags are read even when forced, and if that read fails no control is updated.
    unsigned int flags = 0;
    if (!TryReadFromDSP(NaprilAddress::kTopPanelFlags, flags, client))
        return;
    if (force || (flags & 0x100) != 0)
        SetAndShow(InputValue(0, 0, kInputTrim), static_cast<float>(Napril2::ReadMicTrim(client)));
    if (force || (flags & 0x200) != 0)
    {
        // One read carries both switches, pad in the low byte and phantom in the next: 0x0100
        // gives pad 0 and phantom 1. Any nonzero byte counts as on.
        const unsigned int padPhantom = Napril2::ReadMicPadAndPhantom(client);
        SetAndShow(InputValue(0, 0, kInputPad), (padPhantom & 0xFF) != 0 ? 1.0f : 0.0f);
        SetAndShow(InputValue(0, 0, kPhantom), ((padPhantom >> 8) & 0xFF) != 0 ? 1.0f : 0.0f);
    }
    if (force || (flags & 0x1000) != 0)
        SetAndShow(InputValue(1, 0, kInputTrim), static_cast<float>(Napril2::ReadGuitarTrim(client)));
    if (force || (flags & 0x400) != 0)
        SetAndShow(OutputValue(0, 0, kOutputFader), static_cast<float>(Napril2::ReadMainVol(client)));
    if (force || (flags & 0x800) != 0)
        SetAndShow(OutputValue(4, 0, kOutputFader), static_cast<float>(Napril2::ReadPhonesVol(client)));
}

// ---- scope inputs

void CoreDeviceNapril::SetScopeHostInIDParameter(Napril::RegList&, unsigned long p, unsigned long index)
{
    if (fClient == nullptr)
        return;
    StreamListener* listener = fClient->GetStreamListener();
    if (listener == nullptr)
        return;
    std::vector<StreamListener::InputInfo> const& inputs = listener->GetInputList();
    // The index arrives from a saturated float and the list may be shorter or empty, so an index
    // past its end leaves the current selection alone.
    if (index >= inputs.size())
        return;
    // The dispatch passes only the two scope parameters, so anything other than the left one is
    // the right. No register is involved, which is why the list goes unused.
    if (p == kScopeLHostInID)
        listener->SelectDeviceInputL(inputs[index], false);
    else
        listener->SelectDeviceInputR(inputs[index], false);
}
