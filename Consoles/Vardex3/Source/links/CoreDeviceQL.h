#pragma once
// The device link of the PCI card system (DevType 17): several interfaces attached to one PCI
// card over its links ("wires"), 96 inputs, 48 stereo mix busses and 96 outputs, shown by the
// Tarnel model. The link talks to the card system's own in-process interface (the card object
// from the card's sound-system device, with its mixer and talkback interfaces), listens to five
// properties of that sound-system device and keeps the model in step: the mixer state is read
// once at construction and afterwards only written; names, resources and meters are read again
// as the console's timer polls.
//
// Every card call that reports an error throws CnslException; a failing sound-system call that
// must succeed throws OrvoOSErr. Main thread only.
#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"
#include "model/DeviceInfo.h"

#include "CoreAudio/AudioHardware.h"
#include "SimQuenlink/QuenlinkCard.h"
#include "UString/UString.h"

#include <cstdint>
#include <map>
#include <memory>

class BusNames;
class Device;
class DeviceControllerClient;
class Value;

class CoreDeviceQL : public CoreDevice,
                     public Quenlink::QuenlinkCard::Client,
                     public ChannelStripMap::CoreDeviceClient
{
public:
    static constexpr uint32_t kNumChannels = 96;
    static constexpr uint32_t kNumBusses = 48;
    static constexpr uint32_t kConfigChangedStopped = 0x80; // the controller stops ticking

    // One channel's name texts, as the card's description and bank number give them.
    struct CachedName
    {
        UString fCustomName;  // inputs: the user's name from the card; outputs: category and number
        UString fDefaultName; // category, a blank and the number
        UString fDescription; // inputs: the card's description; outputs: empty
        UString fCategory;    // inputs: the connector word of the description; outputs: the description
        UString fNumber;      // the bank-relative id + 1, in decimal
        bool fHasCustomName = false;
    };

    // Binds the card of info (required) to the model; loads the mixer and talkback state and
    // the names. Throws what a failing card or sound-system call throws, having undone its
    // registrations.
    CoreDeviceQL(DeviceControllerClient* controller, DeviceInfo const& info, Device* model);
    ~CoreDeviceQL() override;

    // ---- CoreDevice
    DeviceInfo& GetDeviceInfo() override { return fDeviceInfo; }
    void BeginTransaction(bool muted) override;
    void EndTransaction() override;
    void CommitChanges(bool wait) override;
    void SetValueByParamID(unsigned long globalID, float value, unsigned long flags) override;
    void GetValueByParamID(unsigned long globalID, float& value) override;
    void SetValueByParamID(unsigned long globalID, UString const& text) override;
    void GetValueByParamID(unsigned long globalID, UString& text) override;
    void UpdateLevelMeters() override;
    void UpdateVardexState(bool force) override;
    void UpdateTalkbackState(bool force) override;
    void SetPhonesAssign(unsigned long id) override;
    bool GetNthPhonesAssignInfo(unsigned long n, AssignInfo& info) override;
    bool LoadPreset(unsigned long n) override;
    void SaveStateToPreset(unsigned long n, UString const& name) override;
    void GetPresetNames(std::vector<UString>& names) override;
    uint32_t GetConfigChanged() override;
    void SetConfigChanged(unsigned long bits) override;
    void ClearConfigChanged() override;
    ChannelStripMap& GetInputChannelStripMap() override { return fInputMap; }
    ChannelStripMap& GetOutputChannelStripMap() override { return fOutputMap; }
    ChannelStripMap& GetHostInputChannelStripMap() override { return fHostInputMap; }
    ChannelStripMap& GetHostOutputChannelStripMap() override { return fHostOutputMap; }

    // ---- The card's client
    void ConfigChanged() override;
    void NotifyUser(Quenlink::UserNotification what) override;

    // ---- The strip maps' client: which channels the card has.
    bool GetInputEnabledState(ChannelStripMap* map, unsigned long channel) override;

    // ---- Sample rate, names and the pieces the console and the tests use directly.
    // The device's nominal rate in Hz; 0 once the device is gone.
    float GetNominalSampleRate();
    void UpdateCachedValues();
    uint32_t GetActiveBus() const { return fActiveBus; }
    bool IsGone() const { return (fConfigChanged & kConfigChangedGone) != 0; }
    bool StereoLayoutChanged() const { return fStereoLayoutChanged; }
    // "Analog 3-4 (3 inputs enabled)": the output pair's description and numbers, and how many
    // inputs are enabled on the bus. Leaves out unchanged for a bus beyond the output strips.
    void GetBusOutputName(unsigned long bus, UString& out);

    // The first connector word (substring search, lettered words before plain ones) of the
    // description becomes the category; false (category unchanged) when it has none.
    static bool RemoveDeviceNameFromCategoryName(UString const& description, UString& category);
    // The balance law: (128 - b) x b / 4096 on the low 8 bits of b.
    static double CalcBalance(unsigned long balance);
    // The left and right volumes of a pair at a balance (above 128 counts as the centre, 64).
    static void CalcDigiVolsFromBalance(unsigned long balance, unsigned long volume, unsigned long& left,
                                        unsigned long& right);
    static unsigned long CalcStereoDigiVolFromHW(unsigned long a, unsigned long b);

private:
    // Property listener of the card's sound-system device.
    static OSStatus DeviceListenerProc(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                       uint32_t property, void* link);
    void HandlePropertyNotification(uint32_t property);
    void AddListeners();
    void RemoveListeners();

    // ---- Mixer parameters
    void SetInputValueByGlobalID(unsigned long id, float x);
    void SetBusInputValueByGlobalID(unsigned long id, float x);
    void SetBusValueByGlobalID(unsigned long id, float x);
    void SetOutputValueByGlobalID(unsigned long id, float x);
    void SetTalkbackValueByGlobalID(unsigned long id, float x);
    void SetDeviceValueByGlobalID(unsigned long id, float x);
    void LoadVardexParameters();
    void SetActiveBus(unsigned long bus);
    void CheckActiveBus();
    void ApplyStereoness(uint32_t n, float x);
    void ApplyToStereoComplement(uint32_t section, uint32_t a, uint32_t b, uint32_t parameter, float x);
    void ApplyBalanceWidthPref(uint32_t n, uint32_t bus, float x);
    void ApplyDisplayedPan(uint32_t n, uint32_t bus, float x);
    void ApplyDisplayedFader(uint32_t n, uint32_t bus, float x);
    // Pans and faders of a pair on a bus after its balance, width or preference changed.
    void ApplyPairLaw(uint32_t left, uint32_t bus, bool widthMode, unsigned long volume);
    void UpdateDisplayedPan(uint32_t n, uint32_t bus);
    void UpdateDisplayedFader(uint32_t n, uint32_t bus);
    void UpdateAllDisplayedPans();
    void UpdateAllDisplayedFaders();
    bool IsPaired(uint32_t n);
    unsigned long PairVolume(uint32_t n, uint32_t bus);

    // ---- Names, meters and talkback
    void UpdateCachedNames();
    void UpdateStaticNames();
    void LoadTalkbackParameters();
    bool ReadTalkbackWord(unsigned word);
    void WriteSwitch(uint32_t property, bool on);
    void SetTalkbackEnable(bool on);
    void SetListenbackEnable(bool on);
    void SetTbLinkEnable(bool on);
    void SetVardexInputDescription(uint32_t input, UString const& name);

    // ---- Card wrappers: range guards, defaults and the error rule.
    uint32_t QLGetNumWires();
    bool QLIsWireConnected(uint32_t wire);
    uint32_t QLGetNumWiresConnected();
    void QLGetInputDeviceName(uint32_t input, UString& out);
    void QLGetInputDescription(uint32_t input, UString& out);
    void QLGetOutputDescription(uint32_t output, UString& out);
    bool QLGetCustomInputDescription(uint32_t input, UString& out);
    uint32_t QLGetBankRelativeID(uint32_t channel);
    uint32_t QLGetVardexBusResourceUsage(uint32_t output);
    uint32_t QLGetMaxNumLevelMeters();
    void QLReadLevelMeters(Quenlink::QuenlinkLevelMeterRequest const& request,
                           Quenlink::QuenlinkLevelMeterResults& results);
    void QLClearClips();
    bool QLGetInputState(uint32_t channel, bool both);
    bool QLGetOutputState(uint32_t channel, bool toComputer);

    void QLSetVardexInputMute(uint32_t in, bool mute);
    void QLSetVardexInputTrim(uint32_t in, int32_t trim);
    void QLSetVardexSolo(uint32_t in, uint32_t bus, bool solo);
    void QLSetVardexMute(uint32_t in, uint32_t bus, bool mute);
    void QLSetVardexVolume(uint32_t in, uint32_t bus, int32_t volume);
    void QLSetVardexPan(uint32_t in, uint32_t bus, int32_t pan);
    void QLSetVardexBalance(uint32_t in, uint32_t bus, int32_t balance);
    void QLSetVardexWidth(uint32_t in, uint32_t bus, int32_t width);
    void QLSetVardexBalanceWidthPref(uint32_t in, uint32_t bus, bool width);
    void QLSetVardexBusMute(uint32_t bus, bool mute);
    void QLSetVardexBusVolume(uint32_t bus, int32_t volume);
    void QLSetVardexInputMapping(uint32_t in, uint32_t strip);
    bool QLGetInputMute(uint32_t in);
    int32_t QLGetInputTrim(uint32_t in);
    bool QLGetVardexSolo(uint32_t in, uint32_t bus);
    bool QLGetVardexMute(uint32_t in, uint32_t bus);
    int32_t QLGetVardexVolume(uint32_t in, uint32_t bus);
    int32_t QLGetVardexPan(uint32_t in, uint32_t bus);
    int32_t QLGetVardexBalance(uint32_t in, uint32_t bus);
    int32_t QLGetVardexWidth(uint32_t in, uint32_t bus);
    bool QLGetVardexBalanceWidthPref(uint32_t in, uint32_t bus);
    uint32_t QLGetVardexInputMapping(uint32_t in);
    bool QLGetVardexBusMute(uint32_t bus);
    int32_t QLGetVardexBusVolume(uint32_t bus);
    bool QLDoesVardexFaderHaveResources(uint32_t in, uint32_t bus);
    void QLGetVardexResourceUsage(uint32_t& a, uint32_t& b, uint32_t& capacity);
    void QLGetPCIUsage(uint32_t& x, uint32_t& y);

    // ---- Model access (none where the model lacks the value).
    Value* InputValue(uint32_t input, uint32_t parameter);
    Value* CrossPointValue(uint32_t bus, uint32_t input, uint32_t parameter);
    Value* BusValue(uint32_t bus, uint32_t parameter);
    Value* OutputValue(uint32_t output, uint32_t page, uint32_t parameter);
    Value* DeviceValue(uint32_t parameter);

    DeviceInfo fDeviceInfo;
    ChannelStripMap fInputMap;
    ChannelStripMap fOutputMap;
    ChannelStripMap fHostInputMap;
    ChannelStripMap fHostOutputMap;
    DeviceControllerClient* fController;
    Device* fModel;
    std::unique_ptr<BusNames> fBusNames;
    uint32_t fConfigChanged = 0;
    uint32_t fActiveBus = 0;
    bool fStereoLayoutChanged = false;
    bool fTransactionOpen = false;
    Quenlink::QuenlinkCard* fCard;
    Quenlink::QuenlinkVardexAPI* fMixer = nullptr;
    Quenlink::QuenlinkTalkbackAPI* fTalkback = nullptr;
};
