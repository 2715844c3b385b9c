#pragma once
// The device link of the Napril USB interfaces (device kinds 15 and 21). The link computes the
// interface's DSP registers itself: each parameter change is routed by section to a setter that
// re-derives its whole DSP module from the model's current Values and appends the module's
// register writes to the live list (written at the next commit) and to the list kept for the
// interface's power-on preset; the changed parameter-blob words go to flash one second after the
// last commit. Meters are read one group per tick (first model) or by a meter thread with a
// connection of its own (second model). Everything runs on the main thread but that meter thread.
#include "links/LinkSoundSystem.h"
#include "links/MixerStateLinkParts.h"
#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"
#include "model/DeviceInfo.h"
#include "usb/NaprilRegisterModel.h"
#include "usb/NaprilSerializer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BusNames;
class Device;
class DeviceControllerClient;
class NaprilServiceClient;
class Value;

// The parameter numbers the link reads and sets, by where they live.
namespace NaprilParam
{
// Input and output page 0.
constexpr unsigned long kInputTrim = 2, kInputPad = 3, kInputPhaseInv = 6, kInputIsStereoPair = 7,
                        kOddIsMidOrLeft = 15, kStereoMode = 16, kStereoWidth = 17, kPhantom = 21;
constexpr unsigned long kInputLevelPre = 25, kInputLevelPost = 26, kInputLevelPreRms = 27,
                        kInputLevelPostRms = 28, kInputClipIndicator = 29;
constexpr unsigned long kOutputBusAssign = 9, kOutputFader = 11, kOutputLevel = 12, kOutputLevelRms = 13;
// EQ page 1, band pages 2 to 8, dynamics page 9, compressor page 10, master page 13.
constexpr unsigned long kEQEnable = 1, kEQFreq = 1, kEQGain = 2, kEQQ = 3, kEQBandEnabled = 4, kEQType = 5;
constexpr unsigned long kDynamicsEnable = 1;
constexpr unsigned long kCompThresh = 2, kCompRatio = 3, kCompAttack = 4, kCompRelease = 5, kCompTrim = 6,
                        kCompKnee = 7;
constexpr unsigned long kCompInputLevel = 9, kCompOutputLevel = 10, kCompInputLevelRms = 11,
                        kCompOutputLevelRms = 12, kCompGainReduction = 13;
constexpr unsigned long kMasterFaderEnable = 1;
// Cross-points (bus, input).
constexpr unsigned long kInputSolo = 1, kInputMute = 2, kInputPan = 3, kInputFader = 4, kInputBalance = 5,
                        kInputWidth = 6, kInputBalanceWidthPref = 7, kChannelDisplayedPan = 8,
                        kPostFaderLevelMeter = 10, kPostFaderLevelMeterRms = 11;
// Mix bus page 0.
constexpr unsigned long kBusMute = 2, kBusFader = 3, kBusLevelMeterL = 4, kBusLevelMeterR = 5,
                        kBusLevelMeterLRms = 6, kBusLevelMeterRRms = 7, kBusName = 8;
// Device.
constexpr unsigned long kActiveIOID = 2, kSampleRate = 5, kMonitorLevel = 8, kFirstIDWInactiveEffects = 9,
                        kScopeLHostInID = 16, kScopeRHostInID = 17, kSineFreq = 18, kSineAmp = 19,
                        kWhiteAmp = 20, kPinkAmp = 21, kFirmwareVersion = 29, kHardwareSerialNumber = 30,
                        kDriverVersion = 31, kPerforceChangelist = 32;
// Host input page 0.
constexpr unsigned long kHostInputAssign = 1;
} // namespace NaprilParam

class CoreDeviceNapril : public CoreDevice,
                         public ChannelStripMap::CoreDeviceClient,
                         public NaprilSerializer::CoreDeviceClient
{
public:
    static constexpr DevType kNapril = 15;
    static constexpr DevType kNaprilII = 21;
    static constexpr unsigned long kStripChannels = 32;
    static constexpr int kPresetTypes = 11;
    // The first model's meter groups, one per tick.
    static constexpr std::array<uint32_t, 15> kMeterSchedule = {0, 1, 2, 6, 3, 0, 1, 2, 6, 4, 0, 1, 2, 6, 5};
    // A finished meter pass older than this is not shown (seconds).
    static constexpr double kMeterMaxAge = 0.1;
    // Time from the last commit to the flash save (seconds).
    static constexpr double kSaveDelay = 1.0;
    // The most preset writes kept while no preset state exists (more than one of every register
    // the preset holds); beyond it the oldest duplicates are dropped.
    static constexpr size_t kMaxPendingPresetWrites = 4096;

    // sound: the sound-system calls on the device (not owned).
    CoreDeviceNapril(DeviceControllerClient* client, DeviceInfo const& info, Device* device,
                     LinkSoundSystem& sound = LinkSoundSystem::Platform());
    ~CoreDeviceNapril() override;

    // ---- CoreDevice
    DeviceInfo& GetDeviceInfo() override { return fDeviceInfo; }
    void BeginTransaction(bool) override {}
    void EndTransaction() override {}
    void CommitChanges(bool wait) override;
    void SetValueByParamID(unsigned long id, float value, unsigned long flags) override;
    void GetValueByParamID(unsigned long, float&) override {}
    void SetValueByParamID(unsigned long id, UString const& text) override;
    void GetValueByParamID(unsigned long, UString&) override {}
    void UpdateLevelMeters() override;
    void UpdateVardexState(bool force) override;
    void UpdateTalkbackState(bool) override {}
    void SetPhonesAssign(unsigned long) override {}
    bool GetNthPhonesAssignInfo(unsigned long, AssignInfo&) override { return false; }
    bool LoadPreset(unsigned long type) override;
    void SaveStateToPreset(unsigned long type, UString const& name) override;
    // The labels of all the preset types, in type order: an item's place in the list is its type
    // (each label begins with its type number).
    void GetPresetNames(std::vector<UString>& names) override;
    uint32_t GetConfigChanged() override { return fConfigChanged; }
    void SetConfigChanged(unsigned long bits) override { fConfigChanged |= static_cast<uint32_t>(bits); }
    void ClearConfigChanged() override { fConfigChanged &= kConfigChangedGone; }
    ChannelStripMap& GetInputChannelStripMap() override { return fInputStripMap; }
    ChannelStripMap& GetOutputChannelStripMap() override { return fOutputStripMap; }
    ChannelStripMap& GetHostInputChannelStripMap() override { return fInputStripMap; }
    ChannelStripMap& GetHostOutputChannelStripMap() override { return fOutputStripMap; }

    // ---- clients
    bool GetInputEnabledState(ChannelStripMap* map, unsigned long channel) override;
    void SetValueByParamIDFromSerializer(uint32_t id, float value, Napril::RegList& presetList) override;

    // ---- presets
    // The label of every type 0 to 10, exactly as shown; empty for other types.
    static UString PresetLabel(unsigned long type);

    // ---- construction and dispatch
    void SetValueByParamIDDispatch(Napril::RegList& list, uint32_t id, float value, unsigned long flags,
                                   bool live);
    void UpdateDisplayedPan(unsigned long input, unsigned long bus);
    void UpdateAllDisplayedPans();
    void SetChannelStereoPan(unsigned long input, unsigned long bus, float value, unsigned long flags);
    bool AnySoloEnabled(unsigned long bus);
    // The nominal rate (0 while the device is gone); a failed query throws OrvoOSErr.
    float GetNominalSampleRate();
    void CheckDSPResources(float rate);
    void AppendAllSRDependencies(Napril::RegList& list);
    void ReadTopPanelNP2(bool force);
    OSStatus HandlePropertyNotification(AudioDevicePropertyID property);
    void SetScopeHostInIDParameter(Napril::RegList& list, unsigned long p, unsigned long index);
    // Whether the UID names this serial number: a run of letters and digits of the UID equals the
    // serial's hexadecimal text, ignoring case.
    static bool UIDNamesSerial(UString const& uid, unsigned long serial);

    // ---- section setters
    void SetInputParameter(Napril::RegList& list, unsigned long input, unsigned long page, long param,
                           float value, unsigned long flags, bool live);
    void SetMicInputParameter(Napril::RegList& list, long param, bool live);
    void SetGuitarInputParameter(Napril::RegList& list);
    void SetLineInputParameter(Napril::RegList& list, unsigned long input);
    void SetMicInputPadPhantomParameterImmediately();
    void SetInputEQParameter(Napril::RegList& list, unsigned long input, unsigned long page);
    void SetInputCompParameter(Napril::RegList& list, unsigned long input, unsigned long page);
    void SetBusInputParameter(Napril::RegList& list, unsigned long bus);
    void SetBusParameter(Napril::RegList& list, unsigned long bus);
    void SetOutputParameter(Napril::RegList& list, unsigned long output, unsigned long page, long param,
                            float value);
    void SetOutputEQParameter(Napril::RegList& list, unsigned long output, unsigned long page);
    void SetOutputCompParameter(Napril::RegList& list, unsigned long output, unsigned long page);
    void SetMasterParameter(Napril::RegList& list);
    void SetSigGenParameter(Napril::RegList& list, unsigned long param, float value);
    void SetHostInputParameter(Napril::RegList& list, unsigned long hostInput, unsigned long assignment);
    void SetActiveIOID(Napril::RegList& list, unsigned long ioid);
    static int ConvertIOIDToHostInputAssignmentNP1(unsigned long assignment, unsigned long channel,
                                                   bool isOutput);
    static int ConvertIOIDToHostInputAssignmentNPII(unsigned long assignment, unsigned long channel,
                                                    bool isOutput);

    // ---- commit and flash
    void GenerateAndWriteChecksum();

    // ---- meters
    void SetLevelMeterTiming();
    uint32_t GetNextLevelMeterSwitcher();
    unsigned long LevelMeterGroupHasAnyVisibleUIControls(uint32_t group);
    void BroadcastAll();

    // ---- for tests and tools
    NaprilServiceClient* GetServiceClient() const { return fServiceClient.get(); }
    Napril::NP* GetRegisterModel() const { return fNP.get(); }
    Napril::RegList const& GetPendingRegList() const { return fRegList; }
    Napril::RegList const& GetPendingPresetRegList() const { return fPresetRegList; }
    bool HasPresetState() const { return fPresetState != nullptr; }
    double GetSaveDeadline() const { return fSaveDeadline; }
    uint32_t GetCurrentMeterGroup() const { return fCurrentMeterGroup; }
    uint32_t GetMeterScheduleIndex() const { return fMeterScheduleIndex; }
    bool HasMeterThread() const { return fMeterHandler != nullptr; }
    // Meter passes the thread finished, and passes the ticks took.
    uint64_t GetMeterPassesRead() const { return fMeterStuff.fPassesRead.load(); }
    uint64_t GetMeterPassesTaken() const { return fMeterStuff.fPassesTaken; }
    // The clock of deadlines and meter ages: the machine's monotonic clock, in seconds.
    static double Now();

    // The second model's meter thread's shared state.
    struct MeterStuff
    {
        struct Buffer
        {
            std::vector<float> fPeaks, fRms, fCompressor;
        };
        std::unique_ptr<NaprilServiceClient> fMeterConnection; // the thread's own connection
        Napril::NP* fModel = nullptr;                          // not owned
        std::mutex fMutex;
        std::condition_variable fCondition;
        std::atomic<bool> fNewDataReady{false}; // a complete pass waits in the back buffer
        std::atomic<double> fLastReadTime{0.0};
        std::vector<Napril::MeterID> fCompMeterIDs;
        std::array<Buffer, 2> fBuffers;
        int fFrontBuffer = 0; // under fMutex
        bool fStop = false;   // under fMutex
        std::atomic<uint64_t> fPassesRead{0};
        uint64_t fPassesTaken = 0; // main thread
    };

    // Runs the meter thread's body; its destructor stops the thread and waits for it to end.
    class MeterHandler
    {
    public:
        explicit MeterHandler(MeterStuff& stuff);
        ~MeterHandler();
        MeterHandler(MeterHandler const&) = delete;
        MeterHandler& operator=(MeterHandler const&) = delete;
        // The body: read a pass into the back buffer, hand it over, wait until a tick took it.
        void DoStuff();

    private:
        MeterStuff& fStuff;
        std::thread fThread;
    };

private:
    Value* InputValue(unsigned long input, unsigned long page, unsigned long param);
    Value* OutputValue(unsigned long output, unsigned long page, unsigned long param);
    Value* BusValue(unsigned long bus, unsigned long param);
    Value* CrossPointValue(unsigned long bus, unsigned long input, unsigned long param);
    Value* DeviceValue(unsigned long param);
    // A Value's hardware value; fallback when the Value is missing.
    static float Hw(Value* v, float fallback = 0.0f);
    static bool Flag(Value* v);
    bool IsStereoInput(unsigned long input);
    void SetAndShow(Value* v, float x);
    void FindServiceClient();
    void ReadDeviceFacts();
    void StartMeterThread();
    void ApplyStereoPairChanges();
    void DeferredSave();
    void SavePreset(unsigned long type);
    void AppendPresetWrites(Napril::RegList const& writes);
    bool LoadBlob();

    // meters
    void UpdateLevelMetersNP1();
    void UpdateLevelMetersNP2();
    bool SetMeter(Value* v, float level);
    bool SetInputLevelMeterValue(unsigned long ch, unsigned long page, unsigned long param, float x);
    bool SetOutputLevelMeterValue(unsigned long ch, unsigned long page, unsigned long param, float x);
    bool SetMixBusLevelMeterValue(unsigned long bus, unsigned long param, float x);
    bool SetBusInputLevelMeterValue(unsigned long bus, unsigned long ch, unsigned long param, float x);
    void SetOutputLevelMeterValue(unsigned long left, unsigned long right, float levelL, float levelR,
                                  bool rms);
    void SetStereoBusInputLevelMeterValue(unsigned long bus, unsigned long left, unsigned long right,
                                          float levelL, float levelR, bool anySolo, bool rms);
    bool SetLineInGainReductionLevelMeter(float a, float b, float c);
    void SetBusInputMetersOfAllBusses(std::vector<float> const& p, bool rms);
    unsigned long CountVisible(Value* v);

    DeviceInfo fDeviceInfo;
    ChannelStripMap fInputStripMap;
    ChannelStripMap fOutputStripMap;
    DeviceControllerClient* fClient;
    Device* fDevice;
    LinkSoundSystem& fSound;
    std::unique_ptr<NaprilServiceClient> fServiceClient;
    std::unique_ptr<BusNames> fBusNames;
    std::unique_ptr<Napril::NP> fNP;
    Napril::RegList fRegList;
    std::unique_ptr<Napril::PresetState> fPresetState;
    Napril::RegList fPresetRegList;
    NaprilSerializer::Blob fBlob;
    NaprilSerializer::BlobOffsetMap fBlobOffsetMap;
    NaprilSerializer::RegAddrMap fRegAddrMap;
    double fSaveDeadline = 0.0;
    uint32_t fConfigChanged = 0;
    uint32_t fMeterScheduleIndex = 0;
    uint32_t fCurrentMeterGroup = 0;
    bool fStereoPairsChanged = false;
    // Declared before the handler, so that the thread has ended before its state goes.
    MeterStuff fMeterStuff;
    std::unique_ptr<MeterHandler> fMeterHandler;
    // Last: removed first, before anything they could call into goes.
    MixerStateLink::PropertyListeners fListeners;
};
