#pragma once
// The effects-generation interface models: each fixes its channel counts and answers the
// questions DeviceFX leaves open (input features, trim bounds, monitor options, meter ranges,
// analog channels, effects available at the current rate). The answers decide which Values are
// created. A hybrid model is built on its base model with the same counts; its Values are created
// once, with its own answers (the base's protected constructor leaves the creation to it).
#include "model/DeviceFX.h"

#include <memory>

class DeviceKarvomk3 : public DeviceFX
{
public:
    explicit DeviceKarvomk3(DeviceInfo const& info);

    unsigned long GetDeviceInputFeatures() override;
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override;
    bool OutputMonitorMenuItemEnabled(eMonitorMenuOption option) override;
    bool OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output) override;
    unsigned long GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost) override;
    using DeviceFX::GetLevelMeterRange;
    bool IsIOAnalog(unsigned long channel, bool isOutput) override;
    void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) override;

protected:
    DeviceKarvomk3(DeviceInfo const& info, bool createValues);
};

class DeviceKarvomk3Hybrid : public DeviceKarvomk3
{
public:
    explicit DeviceKarvomk3Hybrid(DeviceInfo const& info);

    unsigned long GetDeviceInputFeatures() override;
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
};

class DeviceBriskomk3 : public DeviceFX
{
public:
    explicit DeviceBriskomk3(DeviceInfo const& info);

    unsigned long GetDeviceInputFeatures() override;
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override;
    bool OutputMonitorMenuItemEnabled(eMonitorMenuOption option) override;
    bool OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output) override;
    unsigned long GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost) override;
    using DeviceFX::GetLevelMeterRange;
    bool IsIOAnalog(unsigned long channel, bool isOutput) override;
    void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) override;

protected:
    DeviceBriskomk3(DeviceInfo const& info, bool createValues);
};

class DeviceBriskomk3Hybrid : public DeviceBriskomk3
{
public:
    explicit DeviceBriskomk3Hybrid(DeviceInfo const& info);

    unsigned long GetDeviceInputFeatures() override;
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) override;
};

class DevicePexarMk3 : public DeviceFX
{
public:
    explicit DevicePexarMk3(DeviceInfo const& info);

    unsigned long GetDeviceInputFeatures() override;
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override;
    bool OutputMonitorMenuItemEnabled(eMonitorMenuOption option) override;
    bool OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output) override;
    unsigned long GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost) override;
    using DeviceFX::GetLevelMeterRange;
    bool IsIOAnalog(unsigned long channel, bool isOutput) override;
    void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) override;

protected:
    DevicePexarMk3(DeviceInfo const& info, bool createValues);
};

class DevicePexarMk3Hybrid : public DevicePexarMk3
{
public:
    explicit DevicePexarMk3Hybrid(DeviceInfo const& info);

    unsigned long GetDeviceInputFeatures() override;
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override;
    void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) override;
};

class DeviceMolvanMk3 : public DeviceFX
{
public:
    explicit DeviceMolvanMk3(DeviceInfo const& info);

    unsigned long GetDeviceInputFeatures() override;
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override;
    bool OutputMonitorMenuItemEnabled(eMonitorMenuOption option) override;
    bool OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output) override;
    unsigned long GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost) override;
    using DeviceFX::GetLevelMeterRange;
    bool IsIOAnalog(unsigned long channel, bool isOutput) override;
    void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) override;
};

// Its mix busses are fixed to their outputs: every bus assign is a constant (bus b for busses 0
// to 6, 254 for any higher bus) that no change from anywhere alters.
class DeviceSorvik : public DeviceFX
{
public:
    explicit DeviceSorvik(DeviceInfo const& info);

    unsigned long GetDeviceInputFeatures() override;
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    bool GetDeviceFeatures(eDeviceFeature feature) override;
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override;
    bool OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output) override;
    unsigned long GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost) override;
    using DeviceFX::GetLevelMeterRange;
    bool IsIOAnalog(unsigned long channel, bool isOutput) override;
    void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) override;
};

// The model of an effects-generation interface by its DevType (10, 11, 12, 13, 14, 16, 18, 20,
// 22); none for any other DevType.
std::unique_ptr<DeviceFX> CreateDeviceFXModel(DeviceInfo const& info);
