#pragma once
// The gain and pan laws of the earlier interfaces' register mixers, one set for the console and the
// simulated hardware:
// - the digital volume is 16 bits with 0x8000 at unity (0 dB); its gain is (v / 0x8000)^2, so its
//   decibels are 40 log10(v / 0x8000), not 20;
// - a pan or width position runs from 0 to 128; each side's gain is the cosine (left) or sine of
//   p / 128 x 90 degrees, with the ends exact (nothing reaches the far side);
// - the fixed-point forms that the mixer's own arithmetic uses (unity 16384 for a pan side,
//   v x v x 128 for a volume, both in wrapping 32-bit arithmetic).
#include <cstdint>

namespace GainLaws
{
// The full scale of the digital volume (0 dB).
constexpr long kDigiVolFullScale = 0x8000;

// (v / 0x8000)^2: 1 at 0x8000, 0.25 at half, 0 at 0.
float DigiVolGain(uint32_t v);
// 40 x log10(v / 0x8000): 0 dB at full scale, about -12.04 dB at half, minus infinity at 0 and
// not-a-number below 0.
double DigiVolToDecibels(long v);

// cos (left) or sin of p / 128 x 90 degrees; exactly 1 and 0 at the ends 0 and 128. Positions
// outside 0-128 follow the same formula.
double QuarterSinePan(long p, bool left);
// QuarterSinePan x 128 x 128, truncated: 0 gives (16384, 0), 64 (11585, 11585), 128 (0, 16384).
int32_t FixedPanGain(long p, bool left);
// v x v x 128, wrapping as the 32-bit arithmetic it stands for.
int32_t FixedVolumeGain(long v);
} // namespace GainLaws
