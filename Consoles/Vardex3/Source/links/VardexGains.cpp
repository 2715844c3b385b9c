/*
 * Turns a stereo pair's volume and its pan or width into four fixed-point gains: the volume gain
 * is scaled by quarter-sine factors, two per mode.
 */
#include "links/VardexGains.h"

#include "gains/GainLaws.h"

namespace VardexGains
{
int32_t PanGain(long p, bool left)
{
    return GainLaws::FixedPanGain(p, left);
}

int32_t VolumeToGain(long v)
{
    return GainLaws::FixedVolumeGain(v);
}

void ComputeVardexGains(bool on, bool, bool, bool, long volume, bool panMode, long pan, long width, long,
                        long& gLL, long& gRR, long& gLR, long& gRL)
{
    const int32_t g = VolumeToGain(volume);
    if (g == 0 || !on)
    {
        return;
    }
    // The shifts total 14, PanGain's unity. Volume 128 gives g 2097152 and s 65536; at unity the
    // product is 2^30, within 32 bits, and >> 9 restores 2097152.
    const int32_t s = g >> 5;
    // 32-bit products, wrapping as the law's arithmetic does.
    auto scaled = [s](int32_t gain)
    { return static_cast<long>(static_cast<int32_t>(static_cast<int64_t>(s) * gain) >> 9); };
    if (panMode)
    {
        gLR = gRL = 0;
        // At 64 both sides are at unity.
        if (pan > 63)
        {
            gLL = scaled(PanGain(2 * pan - 128, true));
            gRR = scaled(PanGain(128, false));
        }
        else
        {
            gLL = scaled(PanGain(0, true));
            gRR = scaled(PanGain(2 * pan, false));
        }
        return;
    }
    const long h = (128 - width) / 2;
    gLL = gRR = scaled(PanGain(h, true));
    gLR = gRL = scaled(PanGain(h, false));
}
} // namespace VardexGains
