#pragma once
// An effects model whose answers are given to it rather than fixed by an interface: the stand-in
// for tools and tests while the interface models are being written, and a way to build any mix
// of features. By default it is as large as the tables allow, with every effect, the reverb and
// talkback, and three kinds of inputs: microphone inputs with pad, phantom power, instrument
// mode and the limiter (0 to 7), line inputs with a reference-level switch (8 to 15), and
// digital inputs without a trim (16 on).
#include "model/DeviceFX.h"

#include <array>
#include <functional>

class DeviceFXReference : public DeviceFX
{
public:
    struct Traits
    {
        unsigned long inputs = kMaxInputs;
        unsigned long busses = kMaxBusses;
        unsigned long outputs = kMaxOutputs;
        // The input features of each input, as a bit mask of the feature numbers.
        std::array<unsigned long, kMaxInputs> inputFeatures = DefaultInputFeatures();
        // Device features 0 to 31 that hold, one bit each (default: 0 to 8).
        uint32_t deviceFeatures = 0x1FF;
        // Output features (1 EQ, 2 compressor, 4 leveler) of every output.
        unsigned long outputFeatures = 7;
        float trimMin = -96.0f;
        float trimMax = 22.0f;
        float instrumentTrimMin = -96.0f;
        float instrumentTrimMax = 22.0f;

        static std::array<unsigned long, kMaxInputs> DefaultInputFeatures();
    };

    static constexpr unsigned long kMicFeatures = 1 | 4 | 8 | 32 | 64 | 512 | 1024 | 2048 | 8192;
    static constexpr unsigned long kLineFeatures = 4 | 16 | 512 | 1024 | 2048 | 8192;
    static constexpr unsigned long kDigitalFeatures = 512 | 1024 | 2048 | 8192;

    explicit DeviceFXReference(DeviceInfo const& info);
    DeviceFXReference(DeviceInfo const& info, Traits const& traits);

    Traits const& GetTraits() const { return fTraits; }

    bool GetInputFeatures(unsigned long input, eInputFeature feature) override;
    bool GetOutputFeatures(unsigned long output, eOutputFeature feature) override;
    bool GetDeviceFeatures(eDeviceFeature feature) override;
    bool OutputMonitorEnabled(eMonitorMenuOption option, unsigned long output) override;
    // Pre meters in range 0, post meters in range 1.
    unsigned long GetLevelMeterRange(unsigned long channel, bool isOutput, bool isPost) override;
    using DeviceFX::GetLevelMeterRange;
    // Inputs 0 to 15 and outputs 0 to 7 are analog.
    bool IsIOAnalog(unsigned long channel, bool isOutput) override;
    void GetTrimRange(unsigned long input, float& minimum, float& maximum, bool instrument) override;

private:
    Traits fTraits;
};
