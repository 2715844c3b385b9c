#pragma once
// The model of the effects-generation interfaces: the base of their interface models. Every
// parameter Value sits in fixed tables, one per identifier section, always sized for the largest
// model (32 inputs, 8 mix busses, 32 outputs); a slot whose parameter a model lacks stays empty.
// The lookups turn (channel, page, parameter) into a slot, and the two channels of a stereo pair
// share the pair's stereo parameters, which exist on the even channel only.
//
// The Values are created by CreateValues, which the derived model's constructor calls once its
// own answers to the feature questions are in force. The model owns every Value in its tables.
#include "model/Device.h"

#include <array>
#include <span>

// The output pair a mix bus is assigned to (bus parameter 1 holds the pair number); false when
// the bus is not assigned: -1 (the state the model creates), 255 (what the link writes when
// another bus takes the pair), any other negative or non-finite number, or no value at all.
bool GetBusAssignedOutputPair(Value const* assign, uint32_t& pair);

class DeviceFX : public Device
{
public:
    static constexpr unsigned long kMaxInputs = 32;
    static constexpr unsigned long kMaxBusses = 8;
    static constexpr unsigned long kMaxOutputs = 32;
    static constexpr unsigned long kInputSlots = 84;
    static constexpr unsigned long kBusSlots = 333;
    static constexpr unsigned long kOutputSlots = 74;
    static constexpr unsigned long kDeviceSlots = 25;
    static constexpr unsigned long kReverbSlots = 15;
    static constexpr unsigned long kNoSlot = 0xFFFF;
    static constexpr unsigned long kValueTableSize = kMaxInputs * kInputSlots + kMaxBusses * kBusSlots +
                                                     kMaxOutputs * kOutputSlots + kDeviceSlots + kReverbSlots;

    // Where the blocks of an input, bus and output begin.
    static constexpr unsigned long kInputEQEnableSlot = 26;
    static constexpr unsigned long kInputEQBandSlot = 27;
    static constexpr unsigned long kInputDynamicsEnableSlot = 62;
    static constexpr unsigned long kInputCompressorSlot = 63;
    static constexpr unsigned long kInputLevelerSlot = 76;
    static constexpr unsigned long kInputRevSendSlot = 81;
    static constexpr unsigned long kBusRevSendSlot = 10;
    static constexpr unsigned long kBusCrossPointSlot = 13;
    static constexpr unsigned long kCrossPointSlots = 10;
    static constexpr unsigned long kOutputEQEnableSlot = 13;
    static constexpr unsigned long kOutputEQBandSlot = 14;
    static constexpr unsigned long kOutputDynamicsEnableSlot = 49;
    static constexpr unsigned long kOutputCompressorSlot = 50;
    static constexpr unsigned long kOutputLevelerSlot = 63;
    static constexpr unsigned long kOutputRevSendSlot = 68;
    static constexpr unsigned long kOutputMasterSlot = 71;

    // The records inside an input or output block: an EQ band's parameters 1 to 5, the
    // compressor's 1 to 13, the leveler's 1 to 5.
    static constexpr unsigned long kEQBands = 7;
    using EQBand = std::span<Value*, 5>;
    using Compressor = std::span<Value*, 13>;
    using Leveler = std::span<Value*, 5>;

    DeviceFX(DeviceInfo const& info, unsigned long inputs, unsigned long busses, unsigned long outputs);
    ~DeviceFX() override;

    // ---- Parameter number to slot; kNoSlot for a parameter without one.
    static unsigned long ConvertInputParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertBusInputParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertBusParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertOutputParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertMasterParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertRevSendParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertEQParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertDynamicsParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertEQBandParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertCompParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertLevelerParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertReverbAlgoParamIDToValueIndex(unsigned long parameter);
    static unsigned long ConvertDeviceParamIDToValueIndex(unsigned long parameter);
    // The slot of an input (page and parameter), output, bus (page 0 or 1) or cross-point
    // parameter within its block, without any stereo sharing; kNoSlot when it has none.
    static unsigned long InputSlotIndex(unsigned long page, unsigned long parameter);
    static unsigned long OutputSlotIndex(unsigned long page, unsigned long parameter);
    static unsigned long BusSlotIndex(unsigned long page, unsigned long parameter);
    static unsigned long CrossPointSlotIndex(unsigned long input, unsigned long parameter);

    // ---- Lookups (Device); none for anything outside the model's counts or without a slot.
    Value* GetInputChannelValueByName(unsigned long input, unsigned long page,
                                      unsigned long parameter) override;
    Value* GetInputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                           unsigned long member) override;
    // 4 above 96 kHz (device parameter 5), else 8.
    unsigned long GetNumEnabledMixBusses() override;
    unsigned long GetMixFromEnabledMix(unsigned long n) const override;
    unsigned long GetEnabledMixFromMix(unsigned long mix) const override;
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
    Value* GetReverbValueByName(unsigned long page, unsigned long parameter) override;
    Value* GetDeviceValueByName(unsigned long parameter) override;

    // ---- Questions. Inputs, the monitor options, the meter ranges per channel, the analog
    // channels and the trim ranges are the interface model's.
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override = 0;
    // EQ, compressor and leveler (1, 2, 4) on every output.
    bool GetOutputFeatures(unsigned long output, eOutputFeature feature) override;
    // Features 0 to 8.
    bool GetDeviceFeatures(eDeviceFeature feature) override;
    bool OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output) override = 0;
    unsigned long GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost) override = 0;
    unsigned long GetLevelMeterRange(unsigned long globalID) override;
    bool IsIOAnalog(unsigned long channel, bool isOutput) override = 0;
    void GetScopeData(ScopePacket& packet) override;
    bool AmIAStereoPair(unsigned long globalID) override;
    bool ShouldIBroadcastToPlugInHost(unsigned long globalID) override;
    // Visits every slot of every table at its largest size: inputs, busses, outputs, device,
    // reverb.
    void ApplyAllValues(eApplyAllValues action) override;
    // The range of an input's trim (instrument: of its instrument trim), in decibels.
    virtual void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) = 0;

    // ---- The slots themselves (for tools and tests); none beyond the tables.
    Value* GetInputSlot(unsigned long input, unsigned long slot) const;
    Value* GetBusSlot(unsigned long bus, unsigned long slot) const;
    Value* GetOutputSlot(unsigned long output, unsigned long slot) const;
    Value* GetDeviceSlot(unsigned long slot) const;
    Value* GetReverbSlot(unsigned long slot) const;

protected:
    // Creates every Value of the model, asking the feature questions as it goes.
    void CreateValues();
    void CreateEQBand(unsigned long section, unsigned long channel, unsigned long band, EQBand slots);
    void CreateCompressor(unsigned long section, unsigned long channel, unsigned long page, Compressor slots);
    void CreateLeveler(unsigned long section, unsigned long channel, unsigned long page, Leveler slots);
    // 0 empties the slot; 1 deletes its Value (the slot keeps the pointer); 2 to 5 hand the
    // model's link, plug-in host or undo manager to the Value or clear its configuration change.
    // 1 to 5 skip empty slots.
    void DoAction(Value*& slot, eApplyAllValues action);

    Value*& InputSlot(unsigned long input, unsigned long slot) { return fInputs[input][slot]; }
    Value*& BusSlot(unsigned long bus, unsigned long slot) { return fBusses[bus][slot]; }
    Value*& OutputSlot(unsigned long output, unsigned long slot) { return fOutputs[output][slot]; }
    Value*& DeviceSlot(unsigned long slot) { return fDevice[slot]; }
    Value*& ReverbSlot(unsigned long slot) { return fReverb[slot]; }

private:
    struct Titles;
    void CreateInputValues(unsigned long input, Titles const& titles);
    void CreateCrossPointValues(unsigned long bus, unsigned long input, Titles const& titles);
    void CreateBusValues(unsigned long bus, Titles const& titles);
    void CreateOutputValues(unsigned long output, Titles const& titles);
    void CreateDeviceValues(Titles const& titles);

    std::array<std::array<Value*, kInputSlots>, kMaxInputs> fInputs;
    std::array<std::array<Value*, kBusSlots>, kMaxBusses> fBusses;
    std::array<std::array<Value*, kOutputSlots>, kMaxOutputs> fOutputs;
    std::array<Value*, kDeviceSlots> fDevice;
    std::array<Value*, kReverbSlots> fReverb;
    Titles* fTitles = nullptr; // while CreateValues runs
};
