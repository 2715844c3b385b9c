#pragma once
// The fixed-point gain law of the earlier mixers' stereo pairs: the gains from each input of a
// pair to each side of its mix, in 32-bit signed fixed point where PanGain's unity is 16384. The
// Glendo link uses them to show a pair's meters as the mix hears them.
#include <cstdint>

namespace VardexGains
{
// The quarter-sine law of a position p from 0 to 128: cos (left) or sin of p/128 x 90 degrees,
// x 128 x 128, truncated. 0 gives (16384, 0), 64 (11585, 11585), 128 (0, 16384).
int32_t PanGain(long p, bool left);
// v x v x 128 (32-bit).
int32_t VolumeToGain(long v);
// gLL left input to left side, gRR right to right, gLR left input to right side, gRL right input
// to left side. panMode: a balance driven by pan (the side away from the pan keeps unity); else a
// width from 0 (both sides mixed at 0.7071) to 128 (kept apart). Nothing is written when on is
// false or the volume's gain is 0. The unnamed arguments do not change the result.
void ComputeVardexGains(bool on, bool, bool, bool, long volume, bool panMode, long pan, long width, long,
                        long& gLL, long& gRR, long& gLR, long& gRL);
} // namespace VardexGains
