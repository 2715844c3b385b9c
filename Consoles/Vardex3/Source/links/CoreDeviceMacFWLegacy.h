#pragma once
// The device link of the earlier FireWire interfaces (Zozovoz2, BriskoHD, Molvan, Pexar, Dravo,
// Zel3, Zel4). These mixers have no parameter messages: the driver plug-in keeps a local copy of
// the interface's whole mixer state; the link changes that copy through the mixer interface's
// setters, pushes it with CommitChanges and reads the interface's state back on every tick, so
// that front-panel edits, other programs and preset recalls reach the console's values.
// Everything runs on the main thread.
#include "HalPlugIn/FireWireDevice.h"
#include "links/ChannelNameCache.h"
#include "links/LinkSoundSystem.h"
#include "links/MixerStateLinkParts.h"
#include "model/BusNames.h"
#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"
#include "model/DeviceInfo.h"

#include <memory>

class Device;
class DeviceControllerClient;
class Value;

class CoreDeviceMacFWLegacy : public CoreDevice,
                              public FireWireDevice::Client,
                              public ChannelStripMap::CoreDeviceClient
{
public:
    // Bits of the constructor's apis word: which driver interfaces to fetch.
    static constexpr long kWantVardexAPI = 0x1;
    static constexpr long kWantSMPTEAPI = 0x2;
    static constexpr long kWantTalkbackAPI = 0x4;
    // Section 5 (talkback) and 6 (device) parameters.
    static constexpr unsigned long kNoTalkbackInput = 4095;

    // sound: the sound-system calls on the device (not owned).
    CoreDeviceMacFWLegacy(DeviceControllerClient* controller, DeviceInfo info, long apis, Device* model,
                          LinkSoundSystem& sound = LinkSoundSystem::Platform());
    ~CoreDeviceMacFWLegacy() override;

    // ---- CoreDevice
    DeviceInfo& GetDeviceInfo() override { return fInfo; }
    void BeginTransaction(bool) override {}
    void EndTransaction() override {}
    // Pushes the local state without waiting for the driver's acknowledgement (see the .cpp).
    void CommitChanges(bool wait) override;
    void SetValueByParamID(unsigned long id, float value, unsigned long flags) override;
    void GetValueByParamID(unsigned long id, float& value) override;
    void SetValueByParamID(unsigned long id, UString const& text) override;
    void GetValueByParamID(unsigned long id, UString& text) override;
    void UpdateLevelMeters() override;
    void UpdateVardexState(bool force) override
    {
        (void)PollVardexState();
        (void)force;
    }
    void UpdateTalkbackState(bool force) override;
    void SetPhonesAssign(unsigned long id) override;
    bool GetNthPhonesAssignInfo(unsigned long n, AssignInfo& info) override;
    bool LoadPreset(unsigned long n) override;
    void SaveStateToPreset(unsigned long n, UString const& name) override { (void)SavePreset(n, name); }
    void GetPresetNames(std::vector<UString>& names) override;
    uint32_t GetConfigChanged() override { return fConfigChanged; }
    void SetConfigChanged(unsigned long flags) override;
    void ClearConfigChanged() override { fConfigChanged &= kConfigChangedGone; }
    ChannelStripMap& GetInputChannelStripMap() override { return fInputMap; }
    ChannelStripMap& GetOutputChannelStripMap() override { return fOutputMap; }
    ChannelStripMap& GetHostInputChannelStripMap() override { return fInputMap; }
    ChannelStripMap& GetHostOutputChannelStripMap() override { return fOutputMap; }

    // ---- FireWireDevice::Client
    void ConfigChanged(FireWireDevice* device, FireWireDevice::ConfigNotification n) override;
    void NotifyUser(FireWireDevice::UserNotification) override {}

    // ---- ChannelStripMap::CoreDeviceClient
    bool GetInputEnabledState(ChannelStripMap* map, unsigned long channel) override;

    // ---- core
    // The mixer-state poll: 1 when a state was read, 0 otherwise.
    int PollVardexState();
    bool SavePreset(unsigned long n, UString const& name);
    unsigned long GetInputCount() const;
    unsigned long GetNumVardexBusses() const;
    long GetVardexAPIType() const { return VardexAPIType(fInfo.fDevType); }
    static long VardexAPIType(DevType type);
    static unsigned long InputCount(DevType type);
    // The rate-dependent bus count of the model at the rate (Hz).
    static unsigned long VardexBusCount(DevType type, long rate);
    // One past the last enabled output of the audio interfaces (not the video interfaces, whose
    // outputs follow their banks), by rate (Hz) and optical output mode.
    static unsigned long EnabledOutputEnd(DevType type, long rate, int opticalOutputMode);
    long GetNominalSampleRate();
    bool Gestalt(long n);
    void GetVardexState(VardexState* out);
    void UpdateCachedValues();
    bool IsGone() const
    {
        return (fConfigChanged & kConfigChangedGone) != 0 || fInfo.fFireWireDevice == nullptr;
    }
    long GetActiveBus() const { return static_cast<long>(fActiveBus); }
    bool GetFollowActiveMix() const { return fFollowActiveMix; }
    int GetOpticalInputMode() const { return fOpticalInputMode; }
    int GetOpticalOutputMode() const { return fOpticalOutputMode; }
    VardexState const& GetLastState() const { return fLastState; }
    // Called by the sound-system listener: maps the property to change flags.
    OSStatus HandlePropertyNotification(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                        AudioDevicePropertyID property);

    // ---- number conversions of the float the model passes
    // Truncation toward zero, saturating at the ends of the signed 32-bit range (not-a-number 0).
    static long ToInteger(float x);
    // Negative 0, at or above 2^32 0xFFFFFFFF, else truncated.
    static unsigned long ToUnsigned(float x);
    static bool IsOn(float x) { return x != 0.0f; }
    static bool IsExactlyOne(float x) { return x == 1.0f; }
    static unsigned long StereoComplement(unsigned long n) { return (n & 1) == 0 ? n + 1 : n - 1; }

    // ---- parameter setters (each does nothing while the device is gone)
    void SetInputValueByParamID(unsigned long id, float value, unsigned long flags);
    void SetBusInputValueByParamID(unsigned long id, float value, unsigned long flags);
    void SetBusValueByParamID(unsigned long id, float value, unsigned long flags);
    void SetOutputValueByGlobalID(unsigned long id, float value, unsigned long flags);
    void SetTalkbackValueByParamID(unsigned long id, float value);
    void SetDeviceValueByParamID(unsigned long id, float value);

    void SetVardexInputBoost(long input, bool on, bool partner);
    void SetVardexInputLevel(long input, bool on, bool partner);
    void SetVardexInputPad(long input, bool on, bool partner);
    void SetVardexInputPhaseInv(long input, bool on, bool partner);
    void SetVardexInputTrim(long input, long trim, bool partner);
    void SetVardexSolo(long input, long bus, bool on, bool partner);
    void SetVardexMute(long input, long bus, bool on, bool partner);
    void SetVardexVolume(long input, long bus, long volume, bool partner);
    void SetVardexPan(long input, long bus, long pan, bool partner);
    void SetVardexBalance(long input, long bus, long balance);
    void SetVardexWidth(long input, long bus, long width);
    void SetVardexBalanceWidthPref(long input, long bus, bool width);
    void SetVardexStereoPairingState(unsigned long input, bool paired);
    void SetVardexBusMute(long bus, bool on);
    void SetVardexBusVolume(long bus, long volume);
    void SetVardexBusAssignment(long bus, long output);
    void SetVardexInputPrePost(bool on);

    // ---- stereo pairs, balance and width
    static double CalcBalance(unsigned char b);
    static void CalcDigiVolsFromBalance(unsigned char balance, unsigned short volume, unsigned short& left,
                                        unsigned short& right);
    static unsigned short CalcStereoDigiVolFromHW(unsigned short vL, unsigned short vR);
    static unsigned char CalcCorrectedBalance(unsigned char balance, unsigned short vL, unsigned short vR);
    void CreateStereoPair(unsigned long input);
    void BreakStereoPair(unsigned long input) { SetVardexStereoPairingState(input, false); }
    void ApplyChannelSimpleStereoSettings(unsigned long a, unsigned long b, unsigned long bus, bool allBuses);
    void ApplyChannelStereoSettings(unsigned long a, unsigned long b, unsigned long bus, bool allBuses,
                                    unsigned long mode);
    void SetChannelStereoPan(unsigned long input, unsigned long bus, unsigned long value);
    void SetChannelStereoDigiVol(unsigned long input, unsigned long bus, unsigned short volume);
    void SetHWFollowsConsole(bool on);
    void CorrectStereoFrontPanelChanges(VardexState const& previous, VardexState const& current);

    // ---- talkback, listenback, meters, presets, phones and names
    bool GetTalkbackEnable() { return ReadTalkbackWord(1); }
    bool GetListenbackEnable() { return ReadTalkbackWord(2); }
    bool GetTbLinkEnable() { return ReadTalkbackWord(3); }
    void SetTalkbackEnable(bool on);
    void SetListenbackEnable(bool on);
    void SetTbLinkEnable(bool on);
    void SetTalkbackInput(unsigned long input);
    void SetListenbackInput(unsigned long input);
    void SetTalkbackDimLevel(unsigned long level);
    void SetListenbackDimLevel(unsigned long level);
    void SetIsTalkbackOutput(unsigned long output, bool on);
    void SetIsListenbackOutput(unsigned long output, bool on);
    void GetTalkbackState(TalkbackState* out);
    void ReadLevelMeters(FireWireLevelMeterRequest const* request, FireWireLevelMeterResults* results);
    void ClearClips();
    unsigned long GetPhonesAssign();
    bool GetNthOutputInfo(unsigned long n, AssignInfo& info);
    bool GetOutputInfoByID(unsigned long channel, AssignInfo& info);
    void SetActiveBus(unsigned long bus);
    void CheckActiveBus();
    void SetBusName(unsigned long bus, UString const& name) { fBusNames->SetBusName(bus, name); }
    void GetBusName(unsigned long bus, UString& name) { fBusNames->GetBusName(bus, name); }
    void GetBusNameDefault(unsigned long bus, UString& name) { fBusNames->GetBusNameDefault(bus, name); }
    void GetBusOutputName(unsigned long bus, UString& text);
    void SetVardexInputDescription(long input, UString const& text);
    // The sound system's name of the input's channel, from the name cache (kinds 0, 1, 4 and 5).
    bool GetVardexInputDescription(long input, UString& text, ChannelNameCache::eNameType kind);
    void ConvertVardexInputToCoreAudio(long& channel);
    // The sound-system input channel of a mixer input of the audio interfaces (not the Zel, whose
    // channels follow the enabled inputs).
    static long VardexInputToCoreAudio(DevType type, long channel);
    void ConvertVardexToCoreAudioZel3(long& channel);
    // The channel of the output-name table for the n-th enabled output pair (0 for none).
    static unsigned long OutputNameChannel(DevType type, unsigned long n);

private:
    Value* GetInputChannelValue(unsigned long input, unsigned long param);
    Value* GetBusInputChannelValue(unsigned long bus, unsigned long input, unsigned long param);
    Value* GetMixBusValue(unsigned long bus, unsigned long param);
    Value* GetOutputValue(unsigned long channel, unsigned long page, unsigned long param);
    Value* GetDeviceValue(unsigned long param);
    // The poll's rule: a value that exists and differs takes the report and tells its views.
    static void ReportFromState(Value* v, float number);
    // The talkback and meter rule: the same without the hold-off of polled reports.
    static void ReportNow(Value* v, float number);
    bool ReadTalkbackWord(int word)
    {
        return MixerStateLink::ReadTalkbackWord(fSound, fInfo.fDeviceID, word);
    }
    void SetTalkbackProperty(AudioDevicePropertyID property, bool on);
    void StorePreferences();
    void PollStereoPairs(VardexState const& state, bool followsConsole);
    void PollInputs(VardexState const& state);
    void PollBusInputs(VardexState const& state);
    void PollBuses(VardexState const& state);
    void ReportPairPanDisplay(unsigned long bus, unsigned long input, VardexChannel const& e);
    void RefreshBusOutputName(unsigned long bus);
    // The channel's kind and number in the current rate and optical modes.
    void ChannelInfoOf(unsigned long channel, bool isOutput, int& type, int& number);
    // Volumes of a pair on a bus as the last state holds them.
    unsigned short VolumeOf(unsigned long input, unsigned long bus) const;

    VardexAPI* fVardex = nullptr;
    TalkbackAPI* fTalkback = nullptr;
    SMPTEAPI* fSMPTE = nullptr;
    DeviceInfo fInfo;
    DeviceControllerClient* fController;
    Device* fModel;
    LinkSoundSystem& fSound;
    VardexState fLastState{};
    ChannelStripMap fInputMap;
    ChannelStripMap fOutputMap;
    std::unique_ptr<BusNames> fBusNames;
    std::unique_ptr<ChannelNameCache> fNameCache;
    uint32_t fConfigChanged = 0;
    unsigned long fActiveBus = 0;
    bool fFollowActiveMix = false;
    int fOpticalInputMode = 0;
    int fOpticalOutputMode = 0;
    long fNominalRate = 44100;
    MixerStateLink::PropertyListeners fListeners;
};
