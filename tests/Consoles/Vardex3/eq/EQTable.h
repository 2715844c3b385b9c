#pragma once
// Band settings as a plain table, for the kernel without a model: frequencies in Hz, converted to
// radians per sample at the table's rate.
#include "dsp/KQEQKernel.h"

#include <array>
#include <cmath>
#include <vector>

namespace EQTest
{

struct Band
{
    bool enabled = false;
    int type = 5;
    float hz = 1000;
    float gain = 0;
    float width = 1;
    int order = 2;
};

class EQTable : public KQEQKernel::DataForUIBase
{
public:
    explicit EQTable(float rate = 44100) : fRadiansPerHz(float(kTwoPi / double(rate))) {}

    int GetNumSections() const override { return 7; }
    float GetFreq(int s) const override { return bands[s].hz * fRadiansPerHz; }
    float GetGain(int s) const override { return bands[s].gain; }
    float GetWidth(int s) const override { return bands[s].width; }
    int GetOrder(int s) const override { return bands[s].order; }
    int GetType(int s) const override { return bands[s].type; }
    bool GetEnabled(int s) const override { return bands[s].enabled; }

    std::array<Band, 7> bands{};

private:
    float fRadiansPerHz;
};

// n frequencies log-spaced from 10 Hz to 22050 Hz, as the strip curve uses them.
inline std::vector<float> LogFrequencies(unsigned long n, float from = 10, float to = 22050)
{
    std::vector<float> f(n);
    for (unsigned long i = 0; i < n; ++i)
        f[i] = float(from * std::pow(double(to) / from, double(i) / double(n - 1)));
    return f;
}

// The response (dB) of `mask` at the given frequencies.
inline std::vector<float> Response(KQEQKernel const& kernel, KQEQKernel::DataForUIBase const& data,
                                   std::vector<float> freqs, unsigned long mask)
{
    std::vector<float> out(freqs.size(), 12345.0f);
    kernel.GetOverallResponse(data, protected_ptr<float>(freqs.data()), protected_ptr<float>(out.data()),
                              freqs.size(), mask);
    return out;
}

inline float ResponseAt(KQEQKernel const& kernel, KQEQKernel::DataForUIBase const& data, float hz,
                        unsigned long mask = 127)
{
    return Response(kernel, data, {hz}, mask)[0];
}

} // namespace EQTest
