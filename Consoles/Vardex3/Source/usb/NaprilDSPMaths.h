#pragma once
// The DSP's register words: saturating fixed-point conversions and the coefficient computation of
// each DSP module kind of the Napril interfaces (parametric and shelf bands, pass filters,
// compressors, compressor routers, line-input matrix, smoothing ramp). Free functions of their
// arguments; the operations only write the words they name.
#include <cmath>
#include <cstdint>

// x in a signed fixed-point format of I integer and F fraction bits (I + F = 31): x × 2^F
// truncated toward zero; at or beyond the format's ends the nearest end, and a value that is not
// a number the lowest word (0x80000000), as the DSP expects for an undefined setting.
template <int I, int F, class Word> Word FloatingToFixed(double x)
{
    static_assert(I + F == 31 && sizeof(Word) == 4);
    const double v = x * std::ldexp(1.0, F);
    if (!(v > -2147483648.0)) // also not a number
        return static_cast<Word>(INT32_MIN);
    if (v >= 2147483647.0)
        return static_cast<Word>(INT32_MAX);
    return static_cast<Word>(static_cast<int32_t>(v));
}

template <int I, int F, class Word> double FixedToFloating(Word w)
{
    static_assert(I + F == 31 && sizeof(Word) == 4);
    return static_cast<double>(w) * std::ldexp(1.0, -F);
}

// Decibels to a linear gain: 2 raised to (dB × this).
constexpr double kDecibelsToLog2 = 0.166096404744368;
// Exponent limits: ±20 dB and ±12 dB.
constexpr double kLog2Of20dB = 3.32192809488736;
constexpr double kLog2Of12dB = 1.9931568569324158;
// Largest pass-filter order: three second-order sections.
constexpr int kMaxPassOrder = 6;

float octaves2Q(float width);
float octaves2overshoot(float width);
float FreqGainAndQkToQ(double w, double G, double Qk, int type);
void ApproximatePeakParameters(double w, double G, double overshoot, bool lowShelf, double& peakW,
                               double& peakGain, double& peakQ);
void SetParametricRegsImp(double frequency, double gainDB, double Q, int* out);
void SetParametricRegs(double frequency, double gainDB, double Q, int* out);
void ComputeParametricRegsImp(double fs, double frequency, double gainDB, double width, int type, bool enable,
                              int* out);
void ComputeParametricRegs(double fs, double frequency, double gainDB, double width, int type, bool enable,
                           int* out);
void ComputeShelfRegs(double fs, double frequency, double gainDB, bool enable, bool lowShelf, int* out);
void ComputeShelfOrParametricRegs(double fs, double frequency, double gainDB, double width, int type,
                                  bool enable, bool lowShelf, int* out);
// A filter of order 0 to 6 (others are clamped into that range) in three sections.
void ComputePassRegs(double fs, double frequency, int order, bool enable, int* out);
void ComputeLineInGains(double leftTrimDB, double rightTrimDB, double width, bool stereo, bool midSide,
                        bool swap, bool invertLeft, bool invertRight, double& g1, double& g2, double& g3,
                        double& g4);
float CompressorGain(float x, float threshold, float slope, float knee, float kneeLow, float kneeHigh);
int ConvertCompMakeupGain(double dB);
void ComputeMonoOrStereoCompRouterRegs(bool stereo, int* out);

namespace Napril
{
float CompressorDecibelMakeupGain(float threshold, float ratio, float trim, float knee);
namespace details
{
// The smoothing ramp's constant time, seconds.
constexpr double s_time_const = 0.01;
void ComputeCompRegs(double fs, double threshold, double knee, double ratio, double trim, double attackMs,
                     double releaseMs, bool enable, int* out);
int RampCoeff(double fs);
} // namespace details
} // namespace Napril

namespace Napril2
{
void ComputeMonoOrStereoCompRouterRegs(bool stereo, int* out);
}
