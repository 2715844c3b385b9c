#pragma once
// The console's parameter models of the two Napril USB interfaces (device kinds 15 and 21): their
// channel counts, the Values the effects base does not create (every output's bus assignment and
// the host-input routing numbers), names and displays, the family's defaults, the model queries
// (features, trim ranges, monitor options, output-assignment list, host-input routing, scope
// input selection, analysis-window names), the firmware version queries and the factory-defaults
// configuration. Main thread only.
#include <array>

#include "model/DeviceFX.h"

#include "UUID/UUIDObj.h"

class DeviceNaprilBase : public DeviceFX
{
public:
    // Identifier of the factory-defaults configuration, the same for both models.
    static const Zorbine::UUIDObj kConfigDefaultsID;
    static constexpr unsigned long kHostInputs = 4;

    ~DeviceNaprilBase() override;

    // ^Device
    bool GetCurrentFirmwareVersion(FirmwareVersion& version) override;
    bool GetAvailableFirmwareVersion(FirmwareVersion& version) override;
    bool GetSupportedFirmwareVersionMin(FirmwareVersion& version) override;
    bool GetSupportedFirmwareVersionMax(FirmwareVersion& version) override;
    bool GetFirmwareIsSupported() override;
    bool GetFirmwareUpdateIsAvailable() override;
    // Uploads the firmware image over the link's connection; true only when every write went out.
    bool DoFirmwareUpdate(FirmwareUpdateProgressListener* listener) override;
    bool HardwareCanCommunicate() override;
    void InitializeHardwareFlash() override;
    bool SerializerShouldLoadParameter(unsigned long globalID) override;
    unsigned long GetNumVisibleInputChannelStrips() const override;
    bool GetValueIsLeftChannelOnly(unsigned long globalID) override;
    unsigned long GetNumEnabledMixBusses() override;
    unsigned long GetNumVisibleOutputChannelStrips() const override;
    using DeviceFX::GetValueByName;
    using DeviceFX::GetValueByNameSafe;
    Value* GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                          unsigned long parameter) override;
    Value* GetValueByNameSafe(unsigned long section, unsigned long a, unsigned long b,
                              unsigned long parameter) override;
    bool GetIOIDOfCurrentScopeStreams(unsigned long& ioid, bool& isOutput) override;
    void GetChannelNameValuesBasedOnScopeHostInputID(Value*& left, Value*& right) override;
    UString ConditionChannelNameForAnalysisWindows(Value* name, bool left) override;
    unsigned long GetDeviceInputFeatures() override;
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    bool GetOutputFeatures(unsigned long output, eOutputFeature feature) override;
    bool GetDeviceFeatures(eDeviceFeature feature) override;
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override;
    void GetOutputAssignList(std::vector<OutputAssign>& list) override;
    void GetOutputAssignList(std::vector<OutputAssign>& list, unsigned long output) override;
    bool OutputMonitorMenuItemEnabled(eMonitorMenuOption option) override;
    bool OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output) override;
    unsigned long GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost) override;
    unsigned long GetLevelMeterRange(unsigned long globalID) override;
    bool IsIOAnalog(unsigned long ioid, bool isOutput) override;
    // One factory configuration: "FactoryDefaults" under kConfigDefaultsID, of this model's kind.
    void GetStaticConfigurationNames(std::vector<ConfigID>& list) override;
    bool LoadConfigManagerStaticConfiguration(Zorbine::UUIDObj const& id) override;
    bool GetDeviceHasHardwarePresets() const override;
    void ApplyAllInputs(unsigned long globalID, float value, unsigned long flags, Value* source) override;
    void ApplyAllInputsWithoutSkipping(unsigned long globalID, float value, unsigned long flags,
                                       Value* source) override;
    void ApplyAllValues(eApplyAllValues action) override;
    void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) override;

    // ---- The family's own queries.
    // The channel a host-input routing number carries; false for one without a channel.
    virtual bool GetIOIDFromHostInputAssignment(int routing, unsigned long& ioid, bool& isOutput);
    // The routing Value of the host input that the scope's left or right side shows.
    virtual Value* GetHostInputAssignValueFromScopeHostInID(bool left);
    // The name Value of the channel a routing number carries; none for an unknown number.
    virtual Value* GetBusNameValueFromHostInAssignNapril(unsigned long routing);
    virtual bool GetHostInAssignIsLeftChannelNapril(unsigned long routing) const;

    void SetValueDefaults();
    // One Value to its default through the full change path; none is skipped.
    void LoadDefault(unsigned long section, unsigned long a, unsigned long b, unsigned long parameter);
    static bool AreIOIDsAdjacent(unsigned long a, unsigned long b, bool aIsOutput, bool bIsOutput);
    // The first output channel of every output strip whose bus assignment is `source`.
    void GetAllOutputAssigns(unsigned long source, std::vector<uint32_t>& outputs);
    UString GetBusName(unsigned long bus);

    // The firmware update in progress (one at a time): its listener and the last percentage told.
    static FirmwareUpdateProgressListener* fFirmwareUpdateProgressListener;
    static uint32_t fFirmwareUpdateProgress;
    static void UploadFirmwareProgressCallback(unsigned long percent);
    // True while an upload runs (one at a time in the program).
    static bool fFirmwareUpdateInProgress;
    // The last upload's result (NaprilFirmware::UploadResult, -1 before any) and failed writes.
    static int fLastUploadResult;
    static uint32_t fLastUploadFailedWrites;

protected:
    DeviceNaprilBase(DeviceInfo const& info, unsigned long inputs, unsigned long busses,
                     unsigned long outputs);

    // What a routing number carries.
    struct Routing
    {
        enum Kind
        {
            kNone,
            kInput,
            kMix,
            kOutput,
            kActive
        } kind = kNone;
        unsigned long index = 0; // channel or mix bus
        bool left = false;
    };
    virtual Routing Route(unsigned long routing) const;
    // One entry of the output-assignment list, with the outputs that take its source now.
    OutputAssign MakeOutputAssign(UString const& name, uint32_t source, bool isMix, uint32_t mix,
                                  bool showOutputs);
    // Factory defaults; the second model also restores its front-panel Values.
    bool LoadFactoryDefaults(bool frontPanel);
    bool ParseSupportedVersion(char const* key, FirmwareVersion& version);
    virtual char const* SupportedMinKey() const { return "SupportedNaprilFVMin"; }
    virtual char const* SupportedMaxKey() const { return "SupportedNaprilFVMax"; }
    virtual uint32_t DeviceFeatureMask() const { return 0xca7; }

    std::array<Value*, kHostInputs> fHostInputAssignValues{};
    // True while this interface takes an upload: it is in update mode and its connection is the
    // upload's, so the model answers that it cannot communicate (the controller's tick leaves the
    // link alone).
    bool fUpdating = false;

private:
    void NameChannels();
    void CreateAssignValues();
};

class DeviceNapril : public DeviceNaprilBase
{
public:
    explicit DeviceNapril(DeviceInfo const& info);
};

class DeviceNaprilII : public DeviceNaprilBase
{
public:
    explicit DeviceNaprilII(DeviceInfo const& info);

    bool GetAvailableFirmwareVersion(FirmwareVersion& version) override;
    bool SerializerShouldLoadParameter(unsigned long globalID) override;
    void GetOutputAssignList(std::vector<OutputAssign>& list) override;
    bool LoadConfigManagerStaticConfiguration(Zorbine::UUIDObj const& id) override;
    Value* GetHostInputAssignValueFromScopeHostInID(bool left) override;

protected:
    Routing Route(unsigned long routing) const override;
    char const* SupportedMinKey() const override { return "SupportedNaprilIIFVMin"; }
    char const* SupportedMaxKey() const override { return "SupportedNaprilIIFVMax"; }
    uint32_t DeviceFeatureMask() const override { return 0xc27; }
};

// Deletes a Value (none allowed) and clears the pointer.
void DeleteValue(Value*& value);
// A Value to its default through the full change path (undo, views, hardware); none is ignored.
void LoadDefault(Value* value);
