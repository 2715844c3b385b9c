#pragma once
// The models of the interfaces that predate the effects generation: the FireWire models
// Zozovoz2 (Karvo mk2, and the fallback of unknown types), Brisko HD, Molvan, Pexar and Dravo,
// the Zel3 and Zel4 video interfaces, the Glendo and Fenno models and the PCI card system Tarnel.
//
// DeviceLegacy keeps every parameter of the interface in one fixed table of Value pointers,
// indexed by section, channel and a small slot number, and creates the parameters all these
// models share; one small class per model sets the channel counts and adds its own parameters.
// The table is sized for the largest model (96 inputs, 48 busses, 96 outputs); no value exists
// beyond a model's own counts and the lookups refuse indices beyond them.
#include "model/Device.h"

#include <vector>

class DeviceLegacy : public Device
{
public:
    static constexpr unsigned long kMaxInputs = 96;
    static constexpr unsigned long kMaxBusses = 48;
    static constexpr unsigned long kMaxOutputs = 96;
    static constexpr unsigned long kInputSlots = 17;      // per input, input page 0
    static constexpr unsigned long kBusSlots = 9;         // per bus, bus page 0 (slot 8 unused)
    static constexpr unsigned long kCrossPointSlots = 11; // per input in each bus
    static constexpr unsigned long kOutputSlots = 7;      // per output, pages 0 and 13
    static constexpr unsigned long kDeviceSlots = 20;     // sections 5 and 6
    static constexpr unsigned long kNoSlot = 0xFFFF;
    // Slots of the whole table: inputs, busses (bus slots and cross-points), outputs, device.
    static constexpr unsigned long kValueTableSize =
        kMaxInputs * kInputSlots + kMaxBusses * (kBusSlots + kMaxInputs * kCrossPointSlots) +
        kMaxOutputs * kOutputSlots + kDeviceSlots;

    DeviceLegacy(DeviceInfo const& info, unsigned long inputs, unsigned long busses, unsigned long outputs);
    ~DeviceLegacy() override;

    // Slot numbers of parameters within their block; kNoSlot for a parameter without one.
    static unsigned long ConvertInputParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertBusParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertBusInputParamIDToValueIndex(unsigned long parameter);
    // Output page 0.
    static unsigned long ConvertOutputParamIDToValueIndex(unsigned long parameter);
    // Output page 13 (master).
    static unsigned long ConvertMasterParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertDeviceParamIDToValueIndex(unsigned long parameter);

    // ---- Lookups. Input parameter 7 and cross-point parameters 5, 6 and 7 exist for even
    // inputs only; an odd input answers its even partner's value.
    Value* GetInputChannelValueByName(unsigned long input, unsigned long page,
                                      unsigned long parameter) override;
    Value* GetInputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                           unsigned long member) override;
    Value* GetMixBusValueByName(unsigned long bus, unsigned long page, unsigned long parameter) override;
    Value* GetBusInputChannelValueByName(unsigned long bus, unsigned long input,
                                         unsigned long parameter) override;
    Value* GetBusInputChannelStripValueByName(unsigned long bus, unsigned long strip, unsigned long parameter,
                                              unsigned long member) override;
    Value* GetEnabledMixBusValueByName(unsigned long enabledBus, unsigned long page,
                                       unsigned long parameter) override;
    Value* GetEnabledBusInputChannelValueByName(unsigned long enabledBus, unsigned long input,
                                                unsigned long parameter) override;
    Value* GetEnabledBusInputChannelStripValueByName(unsigned long enabledBus, unsigned long strip,
                                                     unsigned long parameter, unsigned long member) override;
    Value* GetOutputChannelValueByName(unsigned long output, unsigned long page,
                                       unsigned long parameter) override;
    Value* GetOutputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                            unsigned long member) override;
    Value* GetDeviceValueByName(unsigned long parameter) override;

    // The video interfaces and the card system show one mix per enabled output strip (the mix of
    // that output pair); the others show their four mixes as they are.
    unsigned long GetNumEnabledMixBusses() override;
    unsigned long GetMixFromEnabledMix(unsigned long n) const override;
    unsigned long GetEnabledMixFromMix(unsigned long mix) const override;
    bool GetDeviceFeatures(eDeviceFeature feature) override;
    // Runs the action on every slot of the table, used or not.
    void ApplyAllValues(eApplyAllValues action) override;

protected:
    // The action on one slot: 0 empties it, 1 deletes its value, 2 to 5 hand the model's links to
    // the value or clear its configuration change. An empty slot is left alone by 1 to 5.
    void DoAction(Value*& slot, eApplyAllValues action);

    // The parameters every earlier model has.
    void CreateValues();
    // Device parameter 7, the input pre/post switch.
    void AddInputPrePostValue();
    // Device parameter 4, hardware follows console.
    void AddHardwareFollowsConsoleValue();

    // The slots of the table (none for a parameter without a slot or an index beyond the table).
    Value** InputSlot(unsigned long input, unsigned long parameter);
    Value** BusSlot(unsigned long bus, unsigned long parameter);
    Value** CrossPointSlot(unsigned long bus, unsigned long input, unsigned long parameter);
    Value** OutputSlot(unsigned long output, unsigned long page, unsigned long parameter);
    Value** DeviceSlot(unsigned long parameter);
    // Stores a new value in its slot (deleting any former one) and returns it.
    static Value* Put(Value** slot, Value* value);

    bool ShowsMixPerOutputStrip() const;

private:
    std::vector<Value*> fValues; // inputs, busses (bus slots then cross-points), outputs, device
};

// Karvo mk2, and every type without a model of its own: 20 inputs, 4 busses, 22 outputs.
class DeviceZozovoz2 : public DeviceLegacy
{
public:
    explicit DeviceZozovoz2(DeviceInfo const& info);
};

// Brisko HD: 18 inputs, 4 busses, 22 outputs.
class DeviceBriskoHD : public DeviceLegacy
{
public:
    explicit DeviceBriskoHD(DeviceInfo const& info);
};

// Molvan: 20 inputs, 4 busses, 22 outputs.
class DeviceMolvan : public DeviceLegacy
{
public:
    explicit DeviceMolvan(DeviceInfo const& info);
};

// Pexar: 10 inputs, 4 busses, 14 outputs.
class DevicePexar : public DeviceLegacy
{
public:
    explicit DevicePexar(DeviceInfo const& info);
};

// Dravo: 16 inputs, 4 busses, 12 outputs.
class DeviceDravo : public DeviceLegacy
{
public:
    explicit DeviceDravo(DeviceInfo const& info);
};

// Zel3 and Zel4: 32 inputs, 16 busses, 32 outputs.
class DeviceZel3 : public DeviceLegacy
{
public:
    explicit DeviceZel3(DeviceInfo const& info);
};

// The PCI card system: 96 inputs, 48 busses, 96 outputs and 96 host inputs.
class DeviceTarnel : public DeviceLegacy
{
public:
    static constexpr unsigned long kNumHostInputValues = 96;

    explicit DeviceTarnel(DeviceInfo const& info);
    ~DeviceTarnel() override;

    // Section 8: the name of host input a (0 to 95) on page 0, parameter 2.
    using Device::GetValueByName;
    Value* GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                          unsigned long parameter) override;
    void GetChannelNameValuesBasedOnScopeHostInputID(Value*& left, Value*& right) override;
    unsigned long GetDeviceInputFeatures() override;
    bool GetDeviceFeatures(eDeviceFeature feature) override;
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override;
    bool GetDeviceHasHardwarePresets() const override;
    void ApplyAllValues(eApplyAllValues action) override;

private:
    Value* fHostInputValues[kNumHostInputValues];
};

// The Glendo and Fenno models: 6 inputs, 4 busses, 8 outputs and 8 host-input names.
class DeviceGlendoType : public DeviceLegacy
{
public:
    static constexpr unsigned long kNumHostInputValues = 8;

    explicit DeviceGlendoType(DeviceInfo const& info);
    ~DeviceGlendoType() override;

    // Section 8: the name of host input a (0 to 7) on page 0, parameter 2.
    using Device::GetValueByName;
    Value* GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                          unsigned long parameter) override;
    void GetChannelNameValuesBasedOnScopeHostInputID(Value*& left, Value*& right) override;
    unsigned long GetDeviceInputFeatures() override;
    bool GetDeviceFeatures(eDeviceFeature feature) override;
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override;
    void ApplyAllValues(eApplyAllValues action) override;
    // The highest trim of an input in decibels.
    virtual float GetMaxTrimFromInputID(unsigned long input) = 0;

protected:
    // Pad, phantom power, the separate pair trim, trim and phase per input, the names the model
    // keeps itself, and the host-input names.
    void CreateGlendoTypeValues();

private:
    Value* fHostInputValues[kNumHostInputValues];
};

class DeviceGlendo : public DeviceGlendoType
{
public:
    explicit DeviceGlendo(DeviceInfo const& info);
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    float GetMaxTrimFromInputID(unsigned long input) override;
};

class DeviceFenno : public DeviceGlendoType
{
public:
    explicit DeviceFenno(DeviceInfo const& info);
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    float GetMaxTrimFromInputID(unsigned long input) override;
};
