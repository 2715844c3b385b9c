#pragma once
// The device link of the Glendo and Fenno interfaces (DevTypes 5 and 19). Like the earlier
// FireWire interfaces, their mixer lives in the driver plug-in's copy of the shared mixer state:
// the link changes that copy through the mixer interface's setters, pushes it with CommitChanges
// and reads the interface's state back on every tick. Talkback on/off and the link go through
// private device properties, meters come from one read per tick, and channel names from the
// sound-system device's channel-name properties. Everything runs on the main thread.
#include "HalPlugIn/FireWireDevice.h"
#include "links/LinkSoundSystem.h"
#include "links/MixerStateLinkParts.h"
#include "model/BusNames.h"
#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"
#include "model/DeviceInfo.h"

#include <atomic>
#include <memory>

class Device;
class DeviceControllerClient;
class Value;

class CoreDeviceGlendo : public CoreDevice,
                         public FireWireDevice::Client,
                         public ChannelStripMap::CoreDeviceClient
{
public:
    static constexpr DevType kGlendo = 5;
    static constexpr DevType kFenno = 19;
    static constexpr unsigned long kFollowActiveMix = 255;
    // Pan display type words (bus-input parameter 8).
    static constexpr unsigned long kPanTypePan = 0;
    static constexpr unsigned long kPanTypeBalance = 0x10000;
    static constexpr unsigned long kPanTypeWidth = 0x20000;

    // One row of the phones table: the code the driver takes and the first output channel.
    struct PhonesDescription
    {
        uint32_t fPhonesCode;
        uint32_t fOutputChannel;
    };

    // sound: the sound-system calls on the device (not owned).
    CoreDeviceGlendo(DeviceControllerClient* controller, DeviceInfo info, Device* model,
                     LinkSoundSystem& sound = LinkSoundSystem::Platform());
    ~CoreDeviceGlendo() override;

    // ---- CoreDevice
    DeviceInfo& GetDeviceInfo() override { return fInfo; }
    void BeginTransaction(bool) override { fTransactionOpen = true; }
    void EndTransaction() override { fTransactionOpen = false; }
    // Always waits for the driver, whatever the argument.
    void CommitChanges(bool wait) override;
    void SetValueByParamID(unsigned long id, float value, unsigned long flags) override;
    void GetValueByParamID(unsigned long, float&) override {}
    void SetValueByParamID(unsigned long id, UString const& text) override;
    void GetValueByParamID(unsigned long id, UString& text) override;
    void UpdateLevelMeters() override;
    void UpdateVardexState(bool) override { (void)PollVardexState(); }
    void UpdateTalkbackState(bool force) override;
    void SetPhonesAssign(unsigned long n) override;
    bool GetNthPhonesAssignInfo(unsigned long n, AssignInfo& info) override;
    bool LoadPreset(unsigned long n) override;
    void SaveStateToPreset(unsigned long n, UString const& name) override { (void)SavePreset(n, name); }
    void GetPresetNames(std::vector<UString>& names) override;
    uint32_t GetConfigChanged() override { return fConfigChanged; }
    void SetConfigChanged(unsigned long flags) override;
    void ClearConfigChanged() override { fConfigChanged &= kConfigChangedGone; }
    ChannelStripMap& GetInputChannelStripMap() override { return fInputMap; }
    ChannelStripMap& GetOutputChannelStripMap() override { return fOutputMap; }
    ChannelStripMap& GetHostInputChannelStripMap() override { return fHostInputMap; }
    ChannelStripMap& GetHostOutputChannelStripMap() override { return fOutputMap; }
    void GetScopeData(ScopePacket&) override {}

    // ---- FireWireDevice::Client
    void ConfigChanged(FireWireDevice* device, FireWireDevice::ConfigNotification n) override;
    void NotifyUser(FireWireDevice::UserNotification) override {}

    // ---- ChannelStripMap::CoreDeviceClient
    bool GetInputEnabledState(ChannelStripMap* map, unsigned long channel) override;

    // ---- core
    bool IsGone() const
    {
        return (fConfigChanged & kConfigChangedGone) != 0 || fInfo.fFireWireDevice == nullptr;
    }
    bool Gestalt(long n);
    // The nominal rate in Hz (0 while the device is gone); a failed read throws OrvoOSErr.
    float GetNominalSampleRate();
    void UpdateCachedValues();
    // Sound-system input channel (1-based) of mixer input 0 to 5; false for other inputs.
    bool ConvertVardexInputToCoreAudio(unsigned long input, unsigned long& channel) const;
    OSStatus HandlePropertyNotification(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                        AudioDevicePropertyID property);
    unsigned long GetActiveBus() const { return fActiveBus; }
    bool GetFollowActiveMix() const { return fFollowActiveMix; }
    bool IsTransactionOpen() const { return fTransactionOpen; }
    VardexState const& GetLastState() const { return fLastState; }
    // Inputs that have pad and phantom power: 0-1 on the Glendo, 0-3 on the Fenno.
    bool HasPadAndPhantom(unsigned long input) const;

    // ---- parameter setters (each does nothing while the device is gone)
    void SetInputValueByGlobalID(unsigned long id, float x);
    void SetBusInputValueByGlobalID(unsigned long id, float x);
    void SetBusValueByGlobalID(unsigned long id, float x);
    void SetOutputValueByGlobalID(unsigned long id, float x);
    void SetTalkbackValueByGlobalID(unsigned long id, float x);
    void SetDeviceValueByGlobalID(unsigned long id, float x);

    void SetVardexInputTrim(unsigned long input, long trim);
    void SetVardexInputPad(unsigned long input, bool on);
    void SetVardexInputBoost(unsigned long input, bool on);
    void SetVardexInputRefLevel(unsigned long input, bool on);
    void SetVardexInputPhaseInv(unsigned long input, bool on);
    void SetVardexInputPhantom(unsigned long input, bool on);
    void SetVardexStereoPairingState(unsigned long input, bool on);
    void SetVardexSolo(unsigned long input, unsigned long bus, bool on);
    void SetVardexMute(unsigned long input, unsigned long bus, bool on);
    void SetVardexVolume(unsigned long input, unsigned long bus, long volume);
    void SetVardexPan(unsigned long input, unsigned long bus, long pan);
    void SetVardexBalance(unsigned long input, unsigned long bus, long balance);
    void SetVardexWidth(unsigned long input, unsigned long bus, long width);
    void SetVardexBalanceWidthPref(unsigned long input, unsigned long bus, bool width);
    void SetVardexBusMute(unsigned long bus, bool on);
    void SetVardexBusVolume(unsigned long bus, long volume);
    void SetVardexInputPrePost(bool on);

    // ---- stereo handling
    void ApplyStereoness(unsigned long input, float x);
    void UpdateDisplayedPan(unsigned long input, unsigned long bus);
    void UpdateAllDisplayedPans(unsigned long input);
    void ApplyDisplayedPan(unsigned long input, unsigned long bus, float x);
    void SetActiveBus(unsigned long n);
    void GetBusOutputName(unsigned long bus, UString& text);
    void SetVardexInputDescription(unsigned long input, UString const& text);

    // ---- state poll, meters, talkback, phones, presets and names
    // 1 when a state was read, else 0.
    int PollVardexState();
    void GetVardexState(VardexState* out);
    static bool IsHardwareInputStereoPair(unsigned long input, VardexState const& state);
    void ReadLevelMeters(FireWireLevelMeterRequest const* request, FireWireLevelMeterResults* results);
    bool SetBusInputLevelMeterValue(unsigned long bus, unsigned long input, unsigned long param, float x);
    void SetStereoBusInputLevelMeterValue(unsigned long bus, unsigned long left, unsigned long right,
                                          uint32_t levelL, uint32_t levelR);
    void GetTalkbackState(TalkbackState* out);
    bool GetTalkbackEnable() { return MixerStateLink::ReadTalkbackWord(fSound, fInfo.fDeviceID, 1); }
    bool GetListenbackEnable() { return MixerStateLink::ReadTalkbackWord(fSound, fInfo.fDeviceID, 2); }
    bool GetTbLinkEnable() { return MixerStateLink::ReadTalkbackWord(fSound, fInfo.fDeviceID, 3); }
    void SetTalkbackEnable(bool on);
    void SetListenbackEnable(bool on);
    void SetTbLinkEnable(bool on);
    void SetTalkbackInput(unsigned long n);
    void SetListenbackInput(unsigned long n);
    void SetTalkbackDimLevel(unsigned long n);
    void SetListenbackDimLevel(unsigned long n);
    void SetIsTalkbackOutput(unsigned long output, bool on);
    void SetIsListenbackOutput(unsigned long output, bool on);
    unsigned long GetPhonesAssign();
    bool GetNthAssignInfo(unsigned long k, PhonesDescription& row) const;
    bool SavePreset(unsigned long n, UString const& name);
    void UpdateCachedNames();
    void UpdateStaticNames();

private:
    Value* InputValue(unsigned long input, unsigned long param);
    Value* BusInputValue(unsigned long bus, unsigned long input, unsigned long param);
    Value* MixBusValue(unsigned long bus, unsigned long param);
    Value* OutputValue(unsigned long output, unsigned long page, unsigned long param);
    Value* DeviceValue(unsigned long param);
    unsigned long InputCount() const;
    unsigned long BusCount() const;
    bool IsStereoByParameter(unsigned long input);
    void StoreScopeIDs();
    void LoadScopeIDs();
    void ReportSampleRate();
    void WriteTalkbackSwitch(AudioDevicePropertyID property, bool on);
    void PollStereoPairs(VardexState const& state);
    void PollInputs(VardexState const& state);
    void PollBusInputs(VardexState const& state);
    void UpdateTrimMaximum(unsigned long input, bool instrument);

    DeviceInfo fInfo;
    VardexState fLastState{}; // zero until the first poll
    ChannelStripMap fInputMap;
    ChannelStripMap fOutputMap;
    ChannelStripMap fHostInputMap;
    DeviceControllerClient* fController;
    Device* fModel;
    LinkSoundSystem& fSound;
    VardexAPI* fVardex = nullptr;
    TalkbackAPI* fTalkback = nullptr;
    std::unique_ptr<BusNames> fBusNames;
    // Raised by the driver's configuration-change callback on the sound system's notification
    // thread, read and cleared by the console's tick.
    std::atomic<uint32_t> fConfigChanged{0};
    unsigned long fActiveBus = 0;
    bool fFollowActiveMix = false;
    bool fTransactionOpen = false;
    MixerStateLink::PropertyListeners fListeners;
};
