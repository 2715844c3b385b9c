// The effects link's core: construction and destruction, the driver-call convention, the tick's
// packet exchange, transactions, the change flags, and the channel maps that follow the sample
// rate and the optical banks.
#include "links/CoreDeviceMacFWFX.h"

#include "links/BufferedVardexParamTransceiver.h"
#include "model/BusNames.h"
#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/MixerMath.h"
#include "model/ParamIDKarvomk3Converter.h"
#include "model/Saturate.h"
#include "model/Value.h"
#include "Base/CnslErrors.h"

#include "Prefs/Preference.h"

#include <type_traits>

namespace
{
const char kLinkFile[] = "CoreDeviceMacFWFX";

// The properties the link listens to, in the order it adds and removes the listeners.
constexpr AudioDevicePropertyID kFXListened[] = {
    PropertyCode("livn"), PropertyCode("nsrt"), PropertyCode("sfm#"), PropertyCode("csc#"),
    PropertyCode("csrc"), PropertyCode("dch2"), PropertyCode("lchn"), PropertyCode("Mgtb"),
};
// These are the sound system's wildcards for channel and direction, so one registration per
// property covers the whole device. Release must pass the same values, or the removal would not
// match what was added.
constexpr UInt32 kAllChannels = 0xFFFFFFFF;
constexpr Boolean kBothDirections = 0xFF;

UString Key(const char* text)
{
    return UString(text, UString::kOneByteEncoding);
}
} // namespace

// Turns a failed sound system status into an exception. The caller passes its own __LINE__,
// because the macro used in here would name this function instead of the call that failed.
void CoreDeviceMacFWFX::Guarded(OSStatus status, int line)
{
    if (status != 0)
        throw OrvoOSErr(status, __FILE__, line);
}

CoreDeviceMacFWFX::CoreDeviceMacFWFX(DeviceControllerClient* controller, DeviceInfo info, long apis,
                                     Device* model, LinkSoundSystem& sound)
    : fInfo(std::move(info)), fController(controller), fModel(model), fSound(sound), fInputMap(this, 32),
      fOutputMap(this, 32)
{
    try
    {
        // Without bit 0 fMixer stays null. ProcessFWIn and ProcessFWOut then return 0, and the
        // meter and scope requests return without asking the driver.
        if ((apis & 1) && fInfo.fFireWireDevice)
            fMixer = DRIVER_CALL(fInfo.fFireWireDevice->GetVardexAPI(exc));
        fBusNames = std::make_unique<BusNames>(model, 16);
        for (AudioDevicePropertyID id : kFXListened)
        {
            Guarded(fSound.AddListener(fInfo.fDeviceID, kAllChannels, kBothDirections, id,
                                       &DeviceListenerProc, this),
                    __LINE__);
            // Set after the first listener that succeeds, not after the last: if the third add
            // throws, Release still has two registrations to take back. It then walks the whole
            // list, including the ones never added.
            fListening = true;
        }
        // The physical format of output channel 0: the sound system answers it for the stream
        // that carries the channel, so the device's first output stream is asked.
        AudioStreamID streams[64] = {};
        UInt32 size = sizeof streams;
        Guarded(fSound.GetProperty(fInfo.fDeviceID, 0, false, kAudioDevicePropertyStreams, &size, streams),
                __LINE__);
        // A size below one stream identifier means the device has no output stream, so streams[0]
        // would not be a real identifier to ask about.
        if (size < sizeof(AudioStreamID))
            throw OrvoOSErr(kAudioHardwareBadStreamError, __FILE__, __LINE__);
        // Room for one AudioStreamBasicDescription: an 8-byte rate and eight 4-byte fields make 40
        // bytes. The content is not used afterwards; the request only has to succeed for
        // construction to go on.
        uint8_t format[40];
        size = sizeof format;
        Guarded(fSound.StreamGetProperty(streams[0], 0, kAudioStreamPropertyPhysicalFormat, &size, format),
                __LINE__);
        // From here the driver object can call ConfigChanged on this link, so every later failure
        // has to pass through Release, which takes the pointer back.
        if (fInfo.fFireWireDevice)
            fInfo.fFireWireDevice->SetClient(this);
        if (fModel)
            fModel->SetCoreDevice(this);
        fChannelMap = ChannelEnabledMap::Create(fInfo.fDevType);
        fMeters = std::make_unique<LevelMeterSubsystemFX>(this, model, fChannelMap.get());
        // Outputs are handled as 16 fixed stereo pairs over 32 channels.
        // ConvertVardexEnabledOutputStripToCoreAudio relies on this: it takes a strip to be a pair
        // and returns only the pair's first channel.
        for (unsigned long pair = 0; pair < 16; ++pair)
            fOutputMap.CreateStereoPair(pair);
        // Needed before UpdateCachedValues below, which returns without doing anything while there
        // is no name cache.
        fNameCache = std::make_unique<ChannelNameCache>(fInfo, fSound);
        {
            Zorbine::Preference prefs(fInfo.fDeviceUID);
            long number = 0;
            // The saved bus is restored before UpdateCachedValues so that the rate check there
            // applies to it. With a rate mode above 3, a saved bus above 3 is replaced by bus 0.
            if (prefs.GetNumericProperty(Key("ActiveBus"), number) && number >= 0)
                SetActiveBus(static_cast<unsigned long>(number));
            UpdateCachedValues();
            if (prefs.GetNumericProperty(Key("AutoAssignPhones"), number))
                fFollowActiveMix = number == 1;
        }
        // Built from the inside out: the handler keeps using the converter, the parser feeds the
        // handler, and the transceiver works with the parser. The destructor takes them down in
        // the opposite order.
        fConverter = std::make_unique<ParamIDKarvomk3Converter>(model);
        fHandler = std::make_unique<ParamHandler>(this, fConverter.get());
        std::unique_ptr<MsgParser> parser = std::make_unique<VardexParamMsgParser>(fHandler.get());
        fTransmitter = std::make_unique<BufferedVardexParamTransceiver>(parser);
        // The interface's "a" asks for every parameter (it lost its settings): answered with every
        // known value, or the interface would run on settings other than those the console shows.
        fHandler->SetSendAllRequestHook([this] { fTransmitter->ResendAllParams(); });
        // What the interface reports (its front panel) is what the console shows from then on: a
        // full resend carries it rather than the value sent before, which the interface replaced.
        fHandler->SetHeardHook(
            [this](unsigned long id, unsigned size, unsigned long value)
            {
                if (size == 1)
                    fTransmitter->Heard1ByteParam(id, static_cast<unsigned char>(value));
                else
                    fTransmitter->Heard4ByteParam(id, value);
            });
        CheckForSpecialScopeReturnOrdering();
    }
    catch (...)
    {
        // A constructor that throws never gets its destructor run. The members clean up after
        // themselves, but the listeners and the pointers to this link held by the driver object
        // and the model must be withdrawn here.
        Release();
        throw;
    }
}

void CoreDeviceMacFWFX::Release() noexcept
{
    // Nothing here may stop the rest from being released.
    if (!IsDeviceGone())
    {
        // Not null here: IsDeviceGone also answers true when the pointer is null.
        FireWireDevice* device = fInfo.fFireWireDevice;
        try
        {
            DRIVER_CALL(device->FlushPrefs(exc));
        }
        catch (...)
        {
        }
        device->SetClient(nullptr);
    }
    if (fListening)
    {
        for (AudioDevicePropertyID id : kFXListened)
            fSound.RemoveListener(fInfo.fDeviceID, kAllChannels, kBothDirections, id, &DeviceListenerProc);
        fListening = false;
    }
    // The model may already have been given another link; only a registration that is still this
    // one is cleared.
    if (fModel && fModel->GetCoreDevice() == this)
        fModel->SetCoreDevice(nullptr);
}

CoreDeviceMacFWFX::~CoreDeviceMacFWFX()
{
    // Comes first, so that listeners, driver object and model no longer point here while the
    // members below are taken apart.
    Release();
    try
    {
        Zorbine::Preference prefs(fInfo.fDeviceUID);
        prefs.SetNumericProperty(Key("ActiveBus"), long(fActiveBus));
        prefs.SetNumericProperty(Key("AutoAssignPhones"), fFollowActiveMix ? 1 : 0);
    }
    catch (...)
    {
    }
    // Users go before what they use: the transceiver before the handler, the handler before the
    // converter, the meters before the channel map whose raw pointer they were given.
    fNameCache.reset();
    fMeters.reset();
    fTransmitter.reset();
    fHandler.reset();
    fConverter.reset();
    fChannelMap.reset();
    fBusNames.reset();
}

// ---- transactions and the tick

void CoreDeviceMacFWFX::BeginTransaction(bool muted)
{
    // Bit n of the mask stands for DevType n. For 20, 0x557800 >> 20 is 5, whose low bit is 1, so
    // messages are sent; for 15 the result is 0xAA and nothing is sent. The test against 22, the
    // highest bit set, also keeps the shift within the width of the mask.
    if (IsDeviceGone() || !fTransmitter || fInfo.fDevType > 22 ||
        !(kTransactionDevTypes >> fInfo.fDevType & 1))
        return;
    if (muted)
        fTransmitter->SendBeginMutedTransaction();
    else
        fTransmitter->SendBeginTransaction();
}

void CoreDeviceMacFWFX::EndTransaction()
{
    // The same test as in BeginTransaction, so an interface that gets no opening message gets no
    // closing one either.
    if (IsDeviceGone() || !fTransmitter || fInfo.fDevType > 22 ||
        !(kTransactionDevTypes >> fInfo.fDevType & 1))
        return;
    fTransmitter->SendEndTransaction();
}

void CoreDeviceMacFWFX::CommitChanges(bool)
{
    if (IsDeviceGone())
        return;
    // Applies a waiting pairing change at once instead of at the next tick. The flags are cleared
    // only afterwards, so if the update throws, the request is still there for the next tick.
    if (fPendingNotifications & 0x2)
        UpdateChannelMapIfNecessary();
    fPendingNotifications = 0;
}

bool CoreDeviceMacFWFX::ExchangePackets()
{
    if (IsDeviceGone())
        return false;
    try
    {
        // Stops at the first empty packet or after 64. Input is taken before output so that what
        // goes out on this tick already reflects what the interface reported.
        for (int n = 0; n < kMaxPacketsPerTick && ProcessFWIn() != 0; ++n)
        {
        }
        ProcessFWOut();
        // Done once after all packets rather than for each message: the left and right switch of a
        // pair are separate parameters, and both may have arrived in this tick.
        if (fPendingNotifications & 0x2)
            UpdateChannelMapIfNecessary();
        fPendingNotifications = 0;
        return true;
    }
    catch (...)
    {
        // What came in stays applied; nothing more is sent on this tick.
        return false;
    }
}

int CoreDeviceMacFWFX::ProcessFWIn()
{
    if (IsDeviceGone() || !fMixer)
        return 0;
    VardexPacket packet;
    // Zeroed before the call, so that a driver which leaves the packet alone counts as having
    // nothing waiting. The returned count is what ends the loop in ExchangePackets.
    packet.fCount = 0;
    DRIVER_CALL(fMixer->GetNextVardexPacket(exc, &packet));
    // The count comes from the driver and is limited to the buffer, or Receive would read past the
    // end of fData.
    const int count = int(std::min<uint32_t>(packet.fCount, sizeof packet.fData));
    if (count != 0 && fTransmitter)
        fTransmitter->Receive(packet.fData, count);
    return count;
}

int CoreDeviceMacFWFX::ProcessFWOut()
{
    if (IsDeviceGone() || !fMixer)
        return 0;
    VardexPacket packet;
    packet.fCount = 0;
    int count = 0;
    if (fTransmitter)
        fTransmitter->Transmit(packet.fData, count);
    // The packet is handed over even when nothing was queued; the driver then gets a count of 0.
    packet.fCount = uint32_t(count);
    DRIVER_CALL(fMixer->SetNextVardexPacket(exc, &packet));
    return count;
}

void CoreDeviceMacFWFX::UpdateLevelMeters()
{
    if (!IsDeviceGone() && fMeters)
        fMeters->UpdateLevelMeters();
}

void CoreDeviceMacFWFX::GetNextLevelMeterPacket(LevelMeterPacketRequest const* request,
                                                LevelMeterPacketResults* results)
{
    if (IsDeviceGone() || !fMixer)
        return;
    // Cleared before the driver call, so a call that throws leaves no old meter data to be taken
    // for new.
    if (results)
        results->fCount = 0;
    DRIVER_CALL(fMixer->GetNextLevelMeterPacket(exc, request, results));
}

void CoreDeviceMacFWFX::GetScopeData(ScopePacket& packet)
{
    // Cleared before the check, so that a caller sees an empty packet when the device is gone.
    packet.fCount = 0;
    if (IsDeviceGone() || !fMixer)
        return;
    DRIVER_CALL(fMixer->GetScopeData(exc, &packet));
}

unsigned long CoreDeviceMacFWFX::GetInputCount()
{
    return IsDeviceGone() || !fModel ? 0 : fModel->GetNumInputChannels();
}

unsigned long CoreDeviceMacFWFX::GetOutputCount()
{
    return IsDeviceGone() || !fModel ? 0 : fModel->GetNumOutputChannels();
}

// ---- change flags and notifications

void CoreDeviceMacFWFX::SetConfigChanged(unsigned long flags)
{
    // The caches are refreshed before the flag is raised, so whoever polls the flag finds the new
    // rate, maps and names. With the gone flag the refresh is left out, as it would question the
    // driver.
    if (!(flags & kConfigChangedGone))
        UpdateCachedValues();
    fConfigChanged |= uint32_t(flags);
}

OSStatus CoreDeviceMacFWFX::DeviceListenerProc(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID property,
                                               void* data)
{
    if (!data)
        return 0;
    // The sound system calls this through a plain function pointer, with the link as data. An
    // exception must not travel out through the system's own frames.
    try
    {
        static_cast<CoreDeviceMacFWFX*>(data)->HandlePropertyNotification(property);
    }
    catch (...)
    {
    }
    return 0;
}

OSStatus CoreDeviceMacFWFX::HandlePropertyNotification(AudioDevicePropertyID property)
{
    switch (property)
    {
    case PropertyCode("Mgtb"):
        SetConfigChanged(kConfigChangedTalkback);
        break;
    case PropertyCode("livn"):
        // Gone is set first: the second call then finds IsDeviceGone true, and UpdateCachedValues
        // returns before it reaches the driver. ClearConfigChanged keeps this flag, so the state
        // is final for this link.
        SetConfigChanged(kConfigChangedGone);
        SetConfigChanged(kConfigChangedLayout);
        break;
    case PropertyCode("nsrt"):
    case PropertyCode("sfm#"):
    case PropertyCode("csc#"):
    case PropertyCode("csrc"):
    case PropertyCode("lchn"):
        SetConfigChanged(kConfigChangedLayout);
        break;
    default:
        break;
    }
    return 0;
}

void CoreDeviceMacFWFX::ConfigChanged(FireWireDevice*, FireWireDevice::ConfigNotification what)
{
    try
    {
        if (what != FireWireDevice::kDeviceDestroyed)
        {
            SetConfigChanged(kConfigChangedLayout);
            return;
        }
        // The driver object is going away: from here on nothing may reach it, whatever fails.
        FireWireDevice* device = fInfo.fFireWireDevice;
        // Flag and pointers change before the last calls to the driver object, so anything that
        // comes back into the link meanwhile already sees the device as gone. The local copy
        // serves those last calls.
        fConfigChanged |= kConfigChangedGone;
        fInfo.fFireWireDevice = nullptr;
        fMixer = nullptr;
        if (device)
        {
            // A plain record is passed instead of using DRIVER_CALL, so that a failed flush does
            // not throw past SetClient.
            OrvoException record{};
            device->FlushPrefs(&record);
            device->SetClient(nullptr);
        }
        SetConfigChanged(kConfigChangedGone);
        SetConfigChanged(kConfigChangedLayout);
    }
    catch (...)
    {
    }
}

// ---- channel maps

VardexFX::SampleRateMode CoreDeviceMacFWFX::CurrentRateMode() const
{
    // A negative rate would become a huge number in the unsigned conversion; it is taken as 0
    // instead.
    return ConvertSampleRateToSampleRateMode(static_cast<unsigned long>(std::max(fNominalSampleRate, 0L)));
}

void CoreDeviceMacFWFX::UpdateCachedValues()
{
    if (IsDeviceGone() || !fNameCache || !fModel)
        return;
    // Both questions to the hardware come before the first change. If either throws, the cached
    // rate, bank modes and maps stay as they were and still belong together.
    const unsigned long word = GetAudioBanksEnabled();
    fNominalSampleRate = GetNominalSampleRate();
    const VardexFX::SampleRateMode mode = CurrentRateMode();
    if (Value* rate = GetDeviceValue(5))
    {
        rate->SetHardwareValue(float(fNominalSampleRate), 0);
        rate->BroadcastToViews();
    }
    // Above rate mode 3 only buses 0 to 3 can stay active; bus 5, for example, gives way to bus 0.
    if (mode > 3 && fActiveBus > 3)
        SetActiveBus(0);
    const long w = long(word);
    fOpticalBankModes[0] = FireWireAudioAPIOpticalSettingToBankMode(w, 0x1, 0x10000);
    fOpticalBankModes[1] = FireWireAudioAPIOpticalSettingToBankMode(w, 0x2, 0x100000);
    fOpticalBankModes[2] = FireWireAudioAPIOpticalSettingToBankMode(w, 0x100, 0x40000);
    fOpticalBankModes[3] = FireWireAudioAPIOpticalSettingToBankMode(w, 0x200, 0x400000);
    // The order from here matters. The strip maps learn which channels exist through
    // GetInputEnabledState, which reads fChannelMap, so that is rebuilt first. The names come
    // last, since finding a name uses the refreshed strip maps and the new rate.
    if (fChannelMap)
        fChannelMap->BuildChannelMaps(mode, fOpticalBankModes[0], fOpticalBankModes[1], fOpticalBankModes[2],
                                      fOpticalBankModes[3]);
    fInputMap.RefreshEnabledMaps();
    fOutputMap.RefreshEnabledMaps();
    if (fMeters)
        fMeters->SetSampleRateMultiplier(VardexFX::GetSampleRateMult(mode));
    fNameCache->UpdateCachedNames();
    BroadcastAllChannelNames();
}

bool CoreDeviceMacFWFX::GetInputEnabledState(ChannelStripMap* map, unsigned long channel)
{
    if (IsDeviceGone() || channel > 31 || !fChannelMap)
        return false;
    // Both strip maps ask through this one method, and the address of the map tells inputs from
    // outputs. Presence is decided per pair: channel 7 asks for pair 3, and -1 means that pair is
    // absent at the current rate and bank setting.
    if (map == &fInputMap)
        return long(channel) < fChannelMap->GetInputCount() &&
               fChannelMap->GetInputPair(int(channel / 2)) != -1;
    if (map == &fOutputMap)
        return long(channel) < fChannelMap->GetOutputCount() &&
               fChannelMap->GetOutputPair(int(channel / 2)) != -1;
    return false;
}

void CoreDeviceMacFWFX::UpdateChannelMapIfNecessary()
{
    bool changed = false;
    for (unsigned long e = 0; e < 32; e += 2)
    {
        Value* left = GetInputChannelValue(e, 7);
        Value* right = GetInputChannelValue(e + 1, 7);
        // If either value is missing, both sides count as off.
        const bool both = left && right;
        const bool leftOn = both && left->GetHardwareValue() == 1.0f;
        const bool rightOn = both && right->GetHardwareValue() == 1.0f;
        const bool paired = fInputMap.IsInputStereoPair(e);
        // One side that disagrees with the map is enough to flip the pair. If channels 4 and 5 are
        // paired and only 5 is switched off, the pair is broken; if they are single and only 4 is
        // switched on, they are joined.
        if (leftOn == paired && rightOn == paired)
            continue;
        // The pairing calls take a strip, not a channel. It is looked up on each round because
        // pairs made or broken earlier in the loop may have moved the strips after them.
        const unsigned long strip = fInputMap.GetChannelMap(e);
        if (paired)
            fInputMap.BreakStereoPair(strip);
        else
            fInputMap.CreateStereoPair(strip);
        changed = true;
    }
    if (!changed)
        return;
    // Writes the outcome back to both sides. After joining 4 and 5 because only 4 was on, 5 is set
    // to 1 too; otherwise the next run would find 5 disagreeing and break the pair again.
    for (unsigned long i = 0; i < 32; ++i)
    {
        Value* v = GetInputChannelValue(i, 7);
        const float shouldBe = fInputMap.IsInputStereoPair(i) ? 1.0f : 0.0f;
        if (v && v->GetHardwareValue() != shouldBe)
            v->SetHardwareValue(shouldBe, 0);
    }
    if (fController)
        fController->ReMapChannels();
    for (unsigned long b = 0; b < kNumVardexBusses; ++b)
        for (unsigned long j = 0; j < GetInputCount(); ++j)
            UpdateDisplayedPan(j, b);
    // The right channel of a pair cannot stay the active one. Clearing bit 0 of the identifier
    // moves the selection to the left channel, for example from 5 to 4.
    if (Value* active = GetDeviceValue(2))
    {
        const float hw = active->GetHardwareValue();
        const unsigned long id = hw > 0 ? SaturateToUInt32(hw) : 0;
        unsigned long channel = 0;
        bool isOutput = false;
        Device::ConvertIOID(id, channel, isOutput);
        if (!isOutput && fInputMap.IsInputStereoPair(channel) && (channel & 1))
        {
            active->SetHardwareValue(float(id & ~1ul), 0);
            active->BroadcastToViews();
        }
    }
}

unsigned long CoreDeviceMacFWFX::ConvertVardexInputToCoreAudio(unsigned long input)
{
    const unsigned long n = fInputMap.GetEnabledInputFromInput(input);
    if (n == kNone)
        return kNone;
    unsigned long threshold = 0;
    switch (fInfo.fDevType)
    {
    case 10:
    case 16:
    case 22:
        threshold = 9;
        break;
    case 11:
    case 18:
    case 13:
        threshold = 11;
        break;
    case 12:
    case 14:
        return n;
    case 20:
        threshold = 7;
        break;
    default:
        return kNone;
    }
    // Positions up to the threshold match the stream directly; later ones are shifted past a gap
    // that depends on the rate. For DevType 10 at 44100, 9 stays 9 and 10 becomes 14; at the 2x
    // rates 10 becomes 12.
    if (n <= threshold)
        return n;
    return SRIsLessThan(float(fNominalSampleRate), VardexFX::kSampleRateMult2x) ? n + 4 : n + 2;
}

unsigned long CoreDeviceMacFWFX::ConvertVardexEnabledOutputStripToCoreAudio(unsigned long k)
{
    // Only the six known rates have a stream layout: any other rate converts to none, as its
    // channel maps hold no rate-dependent pair.
    const VardexFX::SampleRateMult mult = VardexFX::GetSampleRateMult(CurrentRateMode());
    // The index is the position among the enabled output pairs, the entry is the first stream
    // channel of that pair. In karvo1x position 0 gives 8 and position 1 gives 0. Positions 5 and
    // 6 give 12 and 10 there, but 10 and 12 in karvo2x.
    static const unsigned long karvo1x[] = {8, 0, 2, 4, 6, 12, 10, 14, 16, 18, 20, 22, 24, 26, 28};
    static const unsigned long karvo2x[] = {8, 0, 2, 4, 6, 10, 12, 14, 16, 18};
    static const unsigned long karvo4x[] = {0, 2, 4, 6};
    static const unsigned long hybrid4x[] = {8, 0, 2, 4, 6};
    // A position past the end of the layout gives kNone instead of reading beyond the table.
    auto table = [&](unsigned long const* t, unsigned long n) { return k < n ? t[k] : kNone; };
    auto pairs = [&](unsigned long n) { return k < n ? 2 * k : kNone; };
    const int m = mult == VardexFX::kSampleRateMult1x   ? 0
                  : mult == VardexFX::kSampleRateMult2x ? 1
                  : mult == VardexFX::kSampleRateMult4x ? 2
                                                        : -1;
    if (m < 0)
        return kNone;
    switch (fInfo.fDevType)
    {
    case 10:
        // Differs from 16 and 22 only at the 4x rates: position 0 gives 0 here and 8 there, and
        // there is one pair fewer.
        return m == 0 ? table(karvo1x, 15) : m == 1 ? table(karvo2x, 10) : table(karvo4x, 4);
    case 16:
    case 22:
        return m == 0 ? table(karvo1x, 15) : m == 1 ? table(karvo2x, 10) : table(hybrid4x, 5);
    case 11:
    case 18:
        // The three numbers are the pairs present at 1x, 2x and 4x rates, laid out in stream
        // order. At 2x, position 10 gives channel 20 and position 11 gives none.
        return pairs(m == 0 ? 16 : m == 1 ? 11 : 5);
    case 13:
        return pairs(m == 0 ? 15 : m == 1 ? 11 : 5);
    case 12:
    case 14:
        return pairs(m == 2 ? 6 : 7);
    case 20:
        return pairs(m == 0 ? 7 : m == 1 ? 5 : 3);
    default:
        return kNone;
    }
}

// ---- value look-ups

Value* CoreDeviceMacFWFX::GetInputChannelValue(unsigned long input, unsigned long param)
{
    // Null without a model, so callers have to test the result before using it.
    return fModel ? fModel->GetInputChannelValueByName(input, 0, param) : nullptr;
}

Value* CoreDeviceMacFWFX::GetBusInputChannelValue(unsigned long bus, unsigned long input, unsigned long param)
{
    return fModel ? fModel->GetBusInputChannelValueByName(bus, input, param) : nullptr;
}

Value* CoreDeviceMacFWFX::GetDeviceValue(unsigned long param)
{
    return fModel ? fModel->GetDeviceValueByName(param) : nullptr;
}
