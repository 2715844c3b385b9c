#pragma once
// The first USB model's earlier, self-contained DSP library: of it the console keeps the static
// compressor curve with a knee of any width, which the dynamics views draw. The coefficient maths
// and the register appends live in the register model (NaprilDSPMaths, NaprilRegisterModel).

namespace NaprilDSP
{
namespace VardexAPI
{

// Static gain in dB at input level x (dB), with the knee band from kneeLow to kneeHigh.
float CompressorGain(float x, float threshold, float slope, float knee, float kneeLow, float kneeHigh);
// The trim plus the gain reduction at an input of 0 dB, for a knee half-width in dB.
float CompressorDecibelMakeupGain(float threshold, float ratio, float trim, float knee);
// Output level in dB for each of count input levels in dB: the input below threshold - knee, the
// ratio above threshold + knee, a quadratic knee between; 0 dB in comes out at the trim. A knee of
// 0 is a hard corner. A ratio that is not a number or not above 0 counts as 1, and a knee that is
// not a number or below 0 counts as 0, so the curve stays finite. Nothing for count below 1.
void CompressorStaticGainCurve(float* out, const float* in, int count, float threshold, float ratio,
                               float trim, float knee);

} // namespace VardexAPI
} // namespace NaprilDSP
