#pragma once
// The compressor's static curve: the gain in dB that the compressor applies to a steady input
// level, with a soft knee 8 dB wide around the threshold. The dynamics pages draw it; the
// simulated interfaces' compressors apply it to their detectors' levels. Single precision.

// The gain in dB (0 or below) at input level x dB: 0 below threshold - 4; a quadratic knee up to
// threshold + 4; then (threshold - x)(ratio - 1)/ratio. A ratio that is not a number or not above
// 0 counts as 1 (no compression).
float CompressorStaticGain(float x, float threshold, float ratio);
// The same curve with a knee `knee` dB wide on either side of the threshold (the fixed curve's is
// 4); a knee of 0 or less is a hard corner at the threshold.
float CompressorStaticGain(float x, float threshold, float ratio, float knee);
// The makeup in dB that brings an input of 0 dB out at the user's makeup level.
float CompressorDecibelMakeupGain(float threshold, float ratio, float makeup);
// Output level in dB for each input level in dB: in + the static gain + the makeup gain. Nothing is
// written when count is below 1.
void CompressorStaticGainCurve(float* out, const float* in, int count, float threshold, float ratio,
                               float makeup);
