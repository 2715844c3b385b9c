#pragma once
// The device link of the effects-generation interfaces. Their mixer and effects run on a processor
// of their own, which exchanges single parameters with the console as small messages in the
// driver's mixer packets. The link sends every change of the console's model as a message, feeds
// the interface's messages back into the model, decodes the meter stream, follows the sample rate
// and the optical banks (which decide the channels present), answers names, presets, phones and
// device facts, and reports configuration changes through a word of change flags that the
// console's 1/30 s tick polls. Everything runs on the main thread.
#include "links/ChannelEnabledMap.h"
#include "links/ChannelNameCache.h"
#include "links/FXDriver.h"
#include "links/LevelMeterSubsystemFX.h"
#include "links/ParamHandler.h"
#include "links/LinkSoundSystem.h"
#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"

#include <memory>

class BufferedVardexParamTransceiver;
class BusNames;
class Device;
class DeviceControllerClient;
class ParamIDKarvomk3Converter;
class Value;

class CoreDeviceMacFWFX : public CoreDevice,
                          public FireWireDevice::Client,
                          public ChannelStripMap::CoreDeviceClient,
                          public LevelMeterSubsystemFX::CoreDeviceClient,
                          public ParamHandlerClient
{
public:
    static constexpr unsigned long kNone = 0xFFFF;
    static constexpr unsigned long kNumVardexBusses = 8;
    static constexpr unsigned long kFollowActiveMix = 255;
    // DevTypes whose interfaces take transaction messages: 11, 12, 13, 14, 16, 18, 20 and 22.
    static constexpr uint32_t kTransactionDevTypes = 0x557800;
    // Incoming packets taken per tick at most; the rest wait for the next tick.
    static constexpr int kMaxPacketsPerTick = 64;

    // Bit 0 of apis asks for the mixer interface (the console always sets it).
    CoreDeviceMacFWFX(DeviceControllerClient* controller, DeviceInfo info, long apis, Device* model,
                      LinkSoundSystem& sound = LinkSoundSystem::Platform());
    ~CoreDeviceMacFWFX() override;

    // ---- CoreDevice
    DeviceInfo& GetDeviceInfo() override { return fInfo; }
    void BeginTransaction(bool muted) override;
    void EndTransaction() override;
    void CommitChanges(bool wait) override;
    void SetValueByParamID(unsigned long id, float value, unsigned long flags) override;
    void GetValueByParamID(unsigned long id, float& value) override;
    void SetValueByParamID(unsigned long id, UString const& text) override;
    void GetValueByParamID(unsigned long id, UString& text) override;
    void UpdateLevelMeters() override;
    void UpdateVardexState(bool) override { ExchangePackets(); }
    void UpdateTalkbackState(bool) override {}
    void SetPhonesAssign(unsigned long n) override;
    bool GetNthPhonesAssignInfo(unsigned long n, AssignInfo& info) override;
    bool LoadPreset(unsigned long n) override;
    void SaveStateToPreset(unsigned long n, UString const& name) override;
    void GetPresetNames(std::vector<UString>& names) override;
    uint32_t GetConfigChanged() override { return fConfigChanged; }
    void SetConfigChanged(unsigned long flags) override;
    void ClearConfigChanged() override { fConfigChanged &= kConfigChangedGone; }
    ChannelStripMap& GetInputChannelStripMap() override { return fInputMap; }
    ChannelStripMap& GetOutputChannelStripMap() override { return fOutputMap; }
    ChannelStripMap& GetHostInputChannelStripMap() override { return fInputMap; }
    ChannelStripMap& GetHostOutputChannelStripMap() override { return fOutputMap; }
    void GetScopeData(ScopePacket& packet) override;

    // ---- FireWireDevice::Client
    void ConfigChanged(FireWireDevice* device, FireWireDevice::ConfigNotification what) override;
    void NotifyUser(FireWireDevice::UserNotification) override {}

    // ---- LevelMeterSubsystemFX::CoreDeviceClient
    unsigned long GetInputCount() override;
    bool IsInputInStereoPair(unsigned long input) override { return fInputMap.IsInputStereoPair(input); }
    void GetNextLevelMeterPacket(LevelMeterPacketRequest const* request,
                                 LevelMeterPacketResults* results) override;

    // ---- ChannelStripMap::CoreDeviceClient
    bool GetInputEnabledState(ChannelStripMap* map, unsigned long channel) override;

    // ---- ParamHandlerClient
    void UpdateDisplayedPan(unsigned long input, unsigned long bus) override;
    void SetVardexBusAssignment(unsigned long bus, unsigned long output) override;
    void AddParamHandlerNotification(unsigned long flags) override { fPendingNotifications |= flags; }
    void UpdateEffectsCount(unsigned char index, float count) override;
    void ScopeReturnPairChanged(unsigned long word) override;

    // ---- the tick
    // The packet exchange: every waiting packet in (at most kMaxPacketsPerTick), one packet out.
    // False while the device is gone or when a driver call failed (what came in stays applied).
    bool ExchangePackets();
    int ProcessFWIn();
    int ProcessFWOut();

    unsigned long GetOutputCount();
    unsigned long GetNumVardexBusses() const { return kNumVardexBusses; }
    bool IsDeviceGone() const { return (fConfigChanged & kConfigChangedGone) != 0 || !fInfo.fFireWireDevice; }

    // ---- parameter dispatch
    bool SendByGlobalID(unsigned long id, float value);
    void SetActiveBus(unsigned long bus);
    unsigned long GetActiveBus() const { return fActiveBus; }
    void SetActiveIOID(unsigned long ioid);
    unsigned long ConvertActiveIOIDToSpecialScopeReturnOrdering(unsigned long channel, bool isOutput);
    void CheckForSpecialScopeReturnOrdering();
    uint32_t GetScopeReturnOrdering() const { return fScopeReturnOrdering; }
    void SetChannelStereoPan(unsigned long input, unsigned long bus, float value, unsigned long flags);

    // ---- channel maps
    void UpdateCachedValues();
    void UpdateChannelMapIfNecessary();
    unsigned long ConvertVardexInputToCoreAudio(unsigned long input);
    unsigned long ConvertVardexEnabledOutputStripToCoreAudio(unsigned long strip);
    int GetOpticalBankMode(int bank) const { return bank >= 0 && bank < 4 ? fOpticalBankModes[bank] : 0; }
    long GetCachedSampleRate() const { return fNominalSampleRate; }

    // ---- names, presets, phones, device facts
    bool GetVardexInputDescription(long input, UString& text, ChannelNameCache::eNameType kind);
    bool GetOutputChannelNameByID(unsigned long channel, UString& text, ChannelNameCache::eNameType kind);
    void SetVardexInputDescription(long input, UString const& text);
    void BroadcastAllChannelNames();
    void SetBusName(unsigned long bus, UString const& name);
    void GetBusName(unsigned long bus, UString& name);
    void GetBusNameDefault(unsigned long bus, UString& name);
    void GetBusOutputName(unsigned long bus, UString& name);
    unsigned long GetPhonesAssign();
    bool GetFollowActiveMix() const { return fFollowActiveMix; }
    bool GetNthOutputInfo(unsigned long k, AssignInfo& info);
    bool GetOutputInfoByID(unsigned long channel, AssignInfo& info);
    void GetFirmwareVersion(UString& text);
    bool Gestalt(long n);
    unsigned long GetAudioBanksEnabled();
    long GetNominalSampleRate();
    void ClearClips();

    uint32_t GetPendingNotifications() const { return fPendingNotifications; }
    BufferedVardexParamTransceiver* GetTransmitter() const { return fTransmitter.get(); }
    LevelMeterSubsystemFX* GetLevelMeters() const { return fMeters.get(); }
    ChannelNameCache* GetNameCache() const { return fNameCache.get(); }
    ChannelEnabledMap* GetChannelEnabledMap() const { return fChannelMap.get(); }

private:
    static OSStatus DeviceListenerProc(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                       AudioDevicePropertyID property, void* data);
    OSStatus HandlePropertyNotification(AudioDevicePropertyID property);
    // The interface is here and its model takes transaction messages.
    bool TakesTransactions() const;
    void Guarded(OSStatus status, int line);
    Value* GetInputChannelValue(unsigned long input, unsigned long param);
    Value* GetBusInputChannelValue(unsigned long bus, unsigned long input, unsigned long param);
    Value* GetDeviceValue(unsigned long param);
    void SendActiveIOWord(unsigned long channel, bool isOutput);
    VardexFX::SampleRateMode CurrentRateMode() const;
    void Release() noexcept;

    VardexAPI* fMixer = nullptr;
    DeviceInfo fInfo;
    DeviceControllerClient* fController;
    Device* fModel;
    LinkSoundSystem& fSound;
    ChannelStripMap fInputMap;
    ChannelStripMap fOutputMap;
    std::unique_ptr<BusNames> fBusNames;
    std::unique_ptr<ChannelEnabledMap> fChannelMap;
    std::unique_ptr<ParamIDKarvomk3Converter> fConverter;
    std::unique_ptr<ParamHandler> fHandler;
    std::unique_ptr<BufferedVardexParamTransceiver> fTransmitter;
    std::unique_ptr<LevelMeterSubsystemFX> fMeters;
    std::unique_ptr<ChannelNameCache> fNameCache;
    uint32_t fConfigChanged = 0;
    uint32_t fPendingNotifications = 0;
    uint32_t fScopeReturnOrdering = 0;
    unsigned long fActiveBus = 0;
    int fOpticalBankModes[4] = {0, 0, 0, 0};
    long fNominalSampleRate = 44100;
    bool fFollowActiveMix = false;
    bool fListening = false;
};
