/*
 * Answers DeviceFX's questions from a Traits record copied at construction, except monitor
 * outputs, meter ranges and analog channels, which follow fixed rules.
 */
#include "model/DeviceFXReference.h"

std::array<unsigned long, DeviceFX::kMaxInputs> DeviceFXReference::Traits::DefaultInputFeatures()
{
    std::array<unsigned long, kMaxInputs> features{};
    for (unsigned long i = 0; i < kMaxInputs; ++i)
    {
        features[i] = i < 8 ? kMicFeatures : (i < 16 ? kLineFeatures : kDigitalFeatures);
    }
    return features;
}

DeviceFXReference::DeviceFXReference(DeviceInfo const& info) : DeviceFXReference(info, Traits()) {}

// CreateValues runs in the body because fTraits is set after the base is built, and the feature
// answers read it.
DeviceFXReference::DeviceFXReference(DeviceInfo const& info, Traits const& traits)
    : DeviceFX(info, traits.inputs, traits.busses, traits.outputs), fTraits(traits)
{
    CreateValues();
}

bool DeviceFXReference::GetInputFeatures(unsigned long input, eInputFeature feature)
{
    if (input >= kMaxInputs)
    {
        return false;
    }
    // One shared bit is enough here, so a feature of several bits holds when the input has part of
    // it.
    return (fTraits.inputFeatures[input] & feature) != 0;
}

bool DeviceFXReference::GetOutputFeatures(unsigned long, eOutputFeature feature)
{
    return (feature == 1 || feature == 2 || feature == 4) && (fTraits.outputFeatures & feature) != 0;
}

bool DeviceFXReference::GetDeviceFeatures(eDeviceFeature feature)
{
    // The limit of 32 keeps the shift within the mask's width. With the default 0x1FF, feature 8
    // gives 1 and feature 9 gives 0.
    return feature < 32 && (fTraits.deviceFeatures >> feature & 1) != 0;
}

bool DeviceFXReference::OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output)
{
    return option == 1 && output < 2;
}

unsigned long DeviceFXReference::GetLevelMeterRange(unsigned long, bool, bool isPost)
{
    return isPost ? 1 : 0;
}

bool DeviceFXReference::IsIOAnalog(unsigned long channel, bool isOutput)
{
    return channel < (isOutput ? 8u : 16u);
}

void DeviceFXReference::GetTrimRange(unsigned long, float& minimum, float& maximum, bool instrument)
{
    minimum = instrument ? fTraits.instrumentTrimMin : fTraits.trimMin;
    maximum = instrument ? fTraits.instrumentTrimMax : fTraits.trimMax;
}
