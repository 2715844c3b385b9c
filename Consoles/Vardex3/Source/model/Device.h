#pragma once
// The console's model of one connected interface: the base of every model class. It holds the
// interface's identity and its links (device link, plug-in host, OSC server, undo manager,
// controller), turns global parameter identifiers into values, translates between channel ids
// and the on-screen strips of the device link's strip maps, answers the feature questions with
// defaults that the models override, keeps the count of values that differ from the loaded
// configuration, and runs the modifier gangs and the mix copy and paste. The values themselves
// belong to the models.
#include "model/DeviceInfo.h"

#include "UString/UString.h"

#include <cstdint>
#include <vector>

class CoreDevice;
class DeviceControllerClient;
class OSCServerLink;
class PlugInHost;
class UndoListManager;
class Value;
struct ConfigID;
struct ScopePacket;
namespace Zorbine
{
class UUIDObj;
}

// Channel ids of a stereo pair: an even channel and the odd one after it.
constexpr uint32_t StereoComplement(uint32_t n)
{
    return (n & 1) != 0 ? n - 1 : n + 1;
}
constexpr bool IsLeft(uint32_t n)
{
    return (n & 1) == 0;
}
constexpr bool IsRight(uint32_t n)
{
    return (n & 1) != 0;
}
constexpr uint32_t GetLeft(uint32_t n)
{
    return n & ~1u;
}

class Device
{
public:
    // What ApplyAllValues does to every value slot of a model.
    enum eApplyAllValues
    {
        kApplySetToNone = 0,
        kApplyDelete = 1,
        kApplySetCoreDevice = 2,
        kApplySetPlugInHost = 3,
        kApplySetUndoManager = 4,
        kApplyClearConfigChanged = 5,
    };

    // Numbers asked of one input, one output, the whole device and the monitor menu. Only the
    // input features the parameter model asks itself are named; other subsystems ask others.
    typedef unsigned long eInputFeature;
    typedef unsigned long eOutputFeature;
    typedef unsigned long eDeviceFeature;
    typedef unsigned long eMonitorMenuOption;
    static constexpr eInputFeature kInputHasPad = 8;
    static constexpr eInputFeature kInputHasPhantom = 32;
    static constexpr eInputFeature kInputPairTrimSeparate = 64;
    static constexpr eInputFeature kInputPairPadSeparate = 128;
    static constexpr eInputFeature kInputPairPhantomSeparate = 256;

    static constexpr unsigned long kNone = 0xFFFF;
    // The copy-from bus when no mix is held for pasting.
    static constexpr unsigned long kNoCopyFromBus = 255;
    // Sizes of the mix snapshot.
    static constexpr unsigned long kSnapshotInputs = 96;
    static constexpr unsigned long kSnapshotCrossPoints = 7;
    static constexpr unsigned long kSnapshotBusValues = 4;

    // The name of an output-assignment entry that stands for a separator line.
    static const UString kSeparator;

    // A firmware version: major, minor (two decimal digits), sub and build.
    struct FirmwareVersion
    {
        int32_t fMajor = 0;
        int32_t fMinor = 0;
        int32_t fSub = 0;
        int32_t fBuild = 0;

        FirmwareVersion() = default;
        // From a packed word: major bits 20-23, minor 10 x bits 16-19 + bits 12-15, sub bits
        // 8-11, build bits 0-7.
        explicit FirmwareVersion(uint32_t packed);
        // "major.minor" when sub is 8, else "major.minor.sub.build" (minor with two digits).
        UString ConvertToUString() const;
    };

    // Told of the progress of a firmware update, on the thread that runs it.
    class FirmwareUpdateProgressListener
    {
    public:
        virtual ~FirmwareUpdateProgressListener() = default;
        // fraction: 0 to 1.
        virtual void FirmwareProgressCallback(float fraction) = 0;
    };

    // One entry of an output-assignment list.
    struct OutputAssign
    {
        UString fName;           // kSeparator for a separator line
        uint32_t fItemValue = 0; // the number written into output page 0 parameter 9
        bool fIsMixBus = false;
        uint32_t fMixBus = 0;
        std::vector<uint32_t> fOutputs; // identifiers of the outputs it currently feeds
        bool fLabelListsOutputs = false;
    };

    explicit Device(DeviceInfo const& info);
    virtual ~Device();
    Device(Device const&) = delete;
    Device& operator=(Device const&) = delete;

    // ---- Set-up and identity. The first three links are handed to every value.
    void SetCoreDevice(CoreDevice* coreDevice);
    void SetPlugInHost(PlugInHost* host);
    void SetUndoManager(UndoListManager* manager);
    void SetOSCServer(OSCServerLink* server) { fOSCServer = server; }
    void SetDeviceControllerClient(DeviceControllerClient* client) { fControllerClient = client; }
    OSCServerLink* GetOSCServer() const { return fOSCServer; }
    CoreDevice* GetCoreDevice() const { return fCoreDevice; }
    PlugInHost* GetPlugInHost() const { return fPlugInHost; }
    UndoListManager* GetUndoManager() const { return fUndoManager; }
    DeviceControllerClient* GetDeviceControllerClient() const { return fControllerClient; }

    UString GetDeviceName() const { return fDeviceName; }
    UString GetDeviceUID() const { return fDeviceUID; }
    DevType GetDevType() const { return fDevType; }
    // The effects generation: DevTypes 10, 11, 12, 13, 14, 16, 18, 20 and 22.
    static bool DeviceTypeIsFX(DevType type);
    // min <= version <= max.
    static bool CompareFirmwareVersionsRange(FirmwareVersion const& min, FirmwareVersion const& max,
                                             FirmwareVersion const& version);

    // Forwarded to the device link; nothing without one.
    void BeginTransaction(bool muted);
    void EndTransaction();
    // Commits the link's changes and waits; nothing without a link.
    void BroadcastToHardware();

    // ---- Counts and strip translation (0, 0xFFFF or false without a device link).
    unsigned long GetNumInputChannels() const { return fNumInputChannels; }
    unsigned long GetNumMixBusses() const { return fNumMixBusses; }
    unsigned long GetNumOutputChannels() const { return fNumOutputChannels; }
    unsigned long GetNumInputChannelStrips() const;
    unsigned long GetEnabledInputChannelStripFromInputID(unsigned long input) const;
    unsigned long GetInputFromEnabledInput(unsigned long n) const;
    unsigned long GetFirstChannelInput(unsigned long strip) const;
    bool IsInputInStereoPair(unsigned long input) const;
    // The second channel of an enabled strip (a mono strip's stereo complement); none when that
    // would lie past the last channel.
    unsigned long GetInputIDOfStereoPair(unsigned long strip) const;
    unsigned long GetNumEnabledInputChannels() const;
    unsigned long GetNumOutputChannelStrips() const;
    unsigned long GetEnabledOutputChannelStripFromOutputID(unsigned long output) const;
    unsigned long GetFirstChannelOutput(unsigned long strip) const;
    unsigned long GetOutputIDOfStereoPair(unsigned long strip) const;

    // ---- Virtual operations, with the base's answers.
    virtual bool GetCurrentFirmwareVersion(FirmwareVersion& version);
    virtual bool GetAvailableFirmwareVersion(FirmwareVersion& version);
    virtual bool GetSupportedFirmwareVersionMin(FirmwareVersion& version);
    virtual bool GetSupportedFirmwareVersionMax(FirmwareVersion& version);
    virtual bool GetFirmwareIsSupported();
    virtual bool GetFirmwareUpdateIsAvailable();
    virtual bool DoFirmwareUpdate(FirmwareUpdateProgressListener* listener);
    // The console's timer polls the link only while this is true.
    virtual bool HardwareCanCommunicate();
    virtual void InitializeHardwareFlash();
    virtual bool SerializerShouldLoadParameter(unsigned long globalID);

    virtual unsigned long GetNumVisibleInputChannelStrips() const;
    virtual unsigned long GetInputChannelStripIDFromNthVisibleChannelStrip(unsigned long n) const;
    virtual Value* GetInputChannelValueByName(unsigned long input, unsigned long page,
                                              unsigned long parameter) = 0;
    // member: 0 the strip's first channel, 1 its second.
    virtual Value* GetInputChannelStripValueByName(unsigned long strip, unsigned long page,
                                                   unsigned long parameter, unsigned long member) = 0;
    virtual bool GetValueIsLeftChannelOnly(unsigned long globalID);
    virtual unsigned long GetNumEnabledMixBusses();
    virtual unsigned long GetMixFromEnabledMix(unsigned long n) const;
    virtual unsigned long GetEnabledMixFromMix(unsigned long mix) const;
    virtual unsigned long GetNumVisibleBusInputChannelStrips() const;
    virtual unsigned long GetBusInputChannelStripIDFromNthVisibleChannelStrip(unsigned long n) const;
    virtual Value* GetMixBusValueByName(unsigned long bus, unsigned long page, unsigned long parameter) = 0;
    virtual Value* GetBusInputChannelValueByName(unsigned long bus, unsigned long input,
                                                 unsigned long parameter) = 0;
    virtual Value* GetBusInputChannelStripValueByName(unsigned long bus, unsigned long strip,
                                                      unsigned long parameter, unsigned long member) = 0;
    virtual Value* GetEnabledMixBusValueByName(unsigned long enabledBus, unsigned long page,
                                               unsigned long parameter) = 0;
    virtual Value* GetEnabledBusInputChannelValueByName(unsigned long enabledBus, unsigned long input,
                                                        unsigned long parameter) = 0;
    virtual Value* GetEnabledBusInputChannelStripValueByName(unsigned long enabledBus, unsigned long strip,
                                                             unsigned long parameter,
                                                             unsigned long member) = 0;
    virtual unsigned long GetNumVisibleOutputChannelStrips() const;
    virtual unsigned long GetOutputChannelStripIDFromNthVisibleChannelStrip(unsigned long n) const;
    virtual Value* GetOutputChannelValueByName(unsigned long output, unsigned long page,
                                               unsigned long parameter) = 0;
    virtual Value* GetOutputChannelStripValueByName(unsigned long strip, unsigned long page,
                                                    unsigned long parameter, unsigned long member) = 0;
    virtual unsigned long GetNumHostInputs() const;
    virtual unsigned long GetNumEnabledHostInputs() const;
    virtual unsigned long GetNumHostOutputs() const;
    virtual unsigned long GetNumEnabledHostOutputs() const;
    virtual Value* GetReverbValueByName(unsigned long page, unsigned long parameter);
    virtual Value* GetDeviceValueByName(unsigned long parameter) = 0;
    // Lookup by identifier: section 1 inputs, 2 cross-points (a bus, b input), 3 mix busses,
    // 4 outputs, 5 and 6 the device, 7 the reverb; none for anything else.
    virtual Value* GetValueByName(unsigned long globalID);
    virtual Value* GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                                  unsigned long parameter);
    // The same, but indices outside the model's counts answer none without asking the model.
    virtual Value* GetValueByNameSafe(unsigned long globalID);
    virtual Value* GetValueByNameSafe(unsigned long section, unsigned long a, unsigned long b,
                                      unsigned long parameter);
    // The channel of an input, cross-point or output identifier is even (left) or odd (right).
    virtual bool GlobalIDIsLeft(unsigned long globalID) const;
    virtual bool GlobalIDIsRight(unsigned long globalID) const;
    virtual bool GetIOIDOfCurrentScopeStreams(unsigned long& id, bool& isOutput);
    // Leaves both untouched unless the model has host-input names; callers clear them first.
    virtual void GetChannelNameValuesBasedOnScopeHostInputID(Value*& left, Value*& right);
    virtual UString ConditionChannelNameForAnalysisWindows(Value* name, bool unused);
    virtual unsigned long GetDeviceInputFeatures();
    virtual bool GetInputFeatures(unsigned long input, eInputFeature feature);
    virtual bool GetOutputFeatures(unsigned long output, eOutputFeature feature);
    virtual bool GetDeviceFeatures(eDeviceFeature feature);
    virtual bool GetDeviceEffectAvailable(eDeviceFeature feature);
    virtual void GetOutputAssignList(std::vector<OutputAssign>& list);
    virtual void GetOutputAssignList(std::vector<OutputAssign>& list, unsigned long output);
    virtual bool OutputMonitorMenuItemEnabled(eMonitorMenuOption option);
    virtual bool OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output);
    virtual unsigned long GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost);
    virtual unsigned long GetLevelMeterRange(unsigned long globalID);
    virtual bool IsIOAnalog(unsigned long channel, bool isOutput);
    virtual void GetScopeData(ScopePacket& packet);
    // Mix copy and paste: holds a bus (255 clears) and snapshots it; pastes the snapshot.
    virtual void SetCopyFromBus(unsigned long bus);
    virtual unsigned long GetCopyFromBus();
    virtual void CopyToBus(unsigned long bus);
    virtual bool AmIAStereoPair(unsigned long globalID);
    // Whether a change of this parameter is reported to the control-surface plug-ins.
    virtual bool ShouldIBroadcastToPlugInHost(unsigned long globalID);
    virtual void GetStaticConfigurationNames(std::vector<ConfigID>& list);
    virtual bool LoadConfigManagerStaticConfiguration(Zorbine::UUIDObj const& id);
    virtual bool GetDeviceHasHardwarePresets() const;

    // The gangs that modifier keys select: each sets the edited parameter's value on related
    // parameters (never on `source`, never starting further gangs).
    virtual void ApplyAllInputs(unsigned long globalID, float value, unsigned long flags, Value* source);
    virtual void ApplyAllInputsWithoutSkipping(unsigned long globalID, float value, unsigned long flags,
                                               Value* source);
    virtual void ApplyStereoInputs(unsigned long globalID, float value, unsigned long flags, Value* source);
    virtual void ApplyAllBusInputs(unsigned long globalID, float value, unsigned long flags, Value* source);
    virtual void ApplyStereoBusInputs(unsigned long globalID, float value, unsigned long flags,
                                      Value* source);
    virtual void ApplyAllMixBusses(unsigned long globalID, float value, unsigned long flags, Value* source);
    virtual void ApplyAllInputEQBands(unsigned long globalID, float value, unsigned long flags,
                                      Value* source);
    virtual void ApplyAllOutputEQBands(unsigned long globalID, float value, unsigned long flags,
                                       Value* source);
    virtual void ApplyAllMixBusValues(unsigned long globalID, float value, unsigned long flags,
                                      Value* source);
    virtual void ApplyAllOutputs(unsigned long globalID, float value, unsigned long flags, Value* source);
    virtual void ApplyAllValues(eApplyAllValues action) = 0;

    // ---- Non-virtual operations.
    // Chooses the gang for an edit by its section and modifier bits (1 shift, 2 command,
    // 4 option) and runs it.
    void ApplyValueMods(unsigned long globalID, float value, unsigned long flags, Value* source);
    // The mirrored pan: -pan on the effects models, 128 - pan on the others.
    float PanComplement(float pan) const;

    // One value more (true) or fewer (false) differs from the loaded configuration. The count
    // never goes below 0; the controller hears whether any value differs.
    void ValueChangedFromConfig(bool changed);
    // Every value takes its current number as its configuration base; the count becomes 0.
    void SetCurrentStateAsConfigBase();
    unsigned long GetNumberOfChangedValues() const { return fNumberOfChangedValues; }

    // IO id: 0xFF00 for an output, 0 for an input, OR'ed with the low 8 bits of the channel.
    static unsigned long CreateIOID(unsigned long channel, bool isOutput);
    static void ConvertIOID(unsigned long id, unsigned long& channel, bool& isOutput);
    // The active channel of the analysis windows (device parameter 2); false without one.
    bool GetActiveIOID(unsigned long& channel, bool& isOutput);
    // The enabled strip of a channel; false (strip untouched) when the channel is outside the model.
    bool ConvertIOIDToChannelStripIOID(unsigned long channel, bool isOutput, unsigned long& strip) const;
    bool IOIDOfScopeStreamsIsActiveIOID();
    // The name value of the active channel (its left or right channel); none without one.
    Value* GetChannelNameValueBasedOnActiveIOID(bool left);

    // Features of one channel of an enabled strip (member 0 or 1); false where there is none.
    bool GetInputChannelStripFeatures(unsigned long strip, eInputFeature feature, unsigned long member);
    bool GetOutputChannelStripFeatures(unsigned long strip, eOutputFeature feature);

protected:
    uint32_t fNumInputChannels = 0;
    uint32_t fNumMixBusses = 0;
    uint32_t fNumOutputChannels = 0;
    uint32_t fNumHostInputs = 0;
    uint32_t fNumHostOutputs = 0;

private:
    // Sets one gang target unless it is missing or the source itself.
    static void SetTarget(Value* target, float value, unsigned long flags, Value* source);
    // Whether input i and its partner take this parameter separately.
    bool PairIsSeparate(unsigned long input, unsigned long page, unsigned long parameter);

    UString fDeviceName;
    UString fDeviceUID;
    DevType fDevType;
    FireWireDevice* fFireWireDevice;
    uint32_t fDeviceID;
    uintptr_t fReserved; // the device record's spare word, pointer-sized like it
    Quenlink::QuenlinkCard* fQuenlinkCard;
    CoreDevice* fCoreDevice = nullptr;
    PlugInHost* fPlugInHost = nullptr;
    OSCServerLink* fOSCServer = nullptr;
    UndoListManager* fUndoManager = nullptr;
    DeviceControllerClient* fControllerClient = nullptr;
    uint32_t fCopyFromBus = kNoCopyFromBus;
    float fCopySnapshot[kSnapshotInputs][kSnapshotCrossPoints] = {};
    float fCopyBusSnapshot[kSnapshotBusValues] = {};
    uint32_t fNumberOfChangedValues = 0;
};

bool operator<=(Device::FirmwareVersion const& a, Device::FirmwareVersion const& b);
bool operator>=(Device::FirmwareVersion const& a, Device::FirmwareVersion const& b);
bool operator>(Device::FirmwareVersion const& a, Device::FirmwareVersion const& b);
