// One strip's EQ curves as the strip panel recomputes them on a band change: the seven band
// curves and the summed curve (eight GetOverallResponse calls of 584 log-spaced points, every band
// on, a high- and a low-pass of order 4), against a naive evaluation in double precision of the
// same coefficients (per point and band, the complex response of each piece by std::polar and
// std::complex division, then 20·log10 of the magnitude), in the same run.
// "x_naive": kernel time / naive time.
#include "dsp/KQEQKernel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <vector>

namespace
{

constexpr unsigned long kPoints = 584;
constexpr float kRate = 44100;

struct Band
{
    int type;
    float hz, gain, width;
    int order;
};

const Band kStrip[7] = {
    {4, 40, 0, 1, 4},       {1, 120, 4, 0.7f, 2},   {6, 600, -8, 2.2f, 2}, {5, 2000, 11, 0.4f, 2},
    {8, 5000, -3, 1.5f, 2}, {2, 12000, 5, 2.9f, 2}, {3, 18000, 0, 1, 4},
};

class Strip : public KQEQKernel::DataForUIBase
{
public:
    int GetNumSections() const override { return 7; }
    float GetFreq(int s) const override { return kStrip[s].hz * float(kTwoPi / kRate); }
    float GetGain(int s) const override { return kStrip[s].gain; }
    float GetWidth(int s) const override { return kStrip[s].width; }
    int GetOrder(int s) const override { return kStrip[s].order; }
    int GetType(int s) const override { return kStrip[s].type; }
    bool GetEnabled(int) const override { return true; }
};

struct Piece
{
    double b0, b1, b2, a1, a2;
};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_StripCurvesAgainstNaiveDouble(benchmark::State& state)
{
    const Strip strip;
    const KQEQKernel kernel(kRate, 0);
    std::vector<float> freqs(kPoints);
    for (unsigned long i = 0; i < kPoints; ++i)
        freqs[i] = float(10 * std::pow(2205.0, double(i) / (kPoints - 1)));
    std::vector<std::vector<float>> curves(8, std::vector<float>(kPoints));

    // The same coefficients, computed once: the naive side pays only for the evaluation.
    std::vector<std::vector<Piece>> pieces(7);
    for (int s = 0; s < 7; ++s)
    {
        const bool pass = kStrip[s].type == 3 || kStrip[s].type == 4;
        const int n = pass ? (kStrip[s].order + 1) / 2 : 1;
        for (int i = 0; i < n; ++i)
        {
            Piece p{};
            const int order = (pass && i == n - 1 && kStrip[s].order % 2 == 1) ? 1 : 2;
            KQEQDefaults::GetTransferFunctionCoeffs(strip, s, i, order, p.b0, p.b1, p.b2, p.a1, p.a2);
            pieces[s].push_back(p);
        }
    }
    std::vector<std::vector<double>> naive(8, std::vector<double>(kPoints));
    const double rho = kTwoPi / kRate;

    double kernelTime = 0, naiveTime = 0;
    for (auto _ : state)
    {
        auto a = std::chrono::steady_clock::now();
        for (int s = 0; s < 7; ++s)
            kernel.GetOverallResponse(strip, protected_ptr<float>(freqs.data()),
                                      protected_ptr<float>(curves[s].data()), kPoints, 1ul << s);
        kernel.GetOverallResponse(strip, protected_ptr<float>(freqs.data()),
                                  protected_ptr<float>(curves[7].data()), kPoints, 127);
        auto b = std::chrono::steady_clock::now();
        for (int curve = 0; curve < 8; ++curve)
            for (unsigned long k = 0; k < kPoints; ++k)
            {
                const std::complex<double> z1 = std::polar(1.0, -double(freqs[k]) * rho), z2 = z1 * z1;
                std::complex<double> h = 1.0;
                for (int s = 0; s < 7; ++s)
                    if (curve == 7 || curve == s)
                        for (Piece const& p : pieces[s])
                            h *= (p.b0 + p.b1 * z1 + p.b2 * z2) / (1.0 + p.a1 * z1 + p.a2 * z2);
                naive[curve][k] = 20 * std::log10(std::abs(h));
            }
        auto c = std::chrono::steady_clock::now();
        kernelTime += Seconds(b - a);
        naiveTime += Seconds(c - b);
        benchmark::DoNotOptimize(curves.data());
        benchmark::DoNotOptimize(naive.data());
    }
    state.counters["kernel_us"] = kernelTime * 1e6 / double(state.iterations());
    state.counters["naive_us"] = naiveTime * 1e6 / double(state.iterations());
    state.counters["x_naive"] = naiveTime > 0 ? kernelTime / naiveTime : 0;
    // How far the kernel's float curves lie from the naive double ones, where either is above
    // -120 dB (deeper, both only measure rounding near a zero of the response).
    double worst = 0;
    for (int curve = 0; curve < 8; ++curve)
        for (unsigned long k = 0; k < kPoints; ++k)
            if (curves[curve][k] > -120 || naive[curve][k] > -120)
                worst = std::max(worst, std::abs(double(curves[curve][k]) - naive[curve][k]));
    state.counters["max_diff_dB"] = worst;
}
BENCHMARK(BM_StripCurvesAgainstNaiveDouble)->Unit(benchmark::kMicrosecond);

} // namespace
