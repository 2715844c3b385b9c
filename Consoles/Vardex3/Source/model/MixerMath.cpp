/*
 * Holds the arithmetic behind mixing, metering and sample rate handling as free functions that
 * keep no state. Gains are built in layers: a pan, width or balance law gives raw factors, the
 * fader scales them, and an outer overload returns zeros for silenced channels. Meter functions
 * share one level-to-pixels curve and differ only in their pixel sizes. The rate functions reduce
 * a rate in Hz to a mode or multiple, and the last two translate optical settings into bank modes.
 */
#include "model/MixerMath.h"

#include "model/ModelConstants.h"
#include "model/Saturate.h"

#include <cmath>
#include <cstdio>

// An input of 0 gives minus infinity and a negative one gives not-a-number. DecibelToLinear turns
// minus infinity back into 0, so silence survives the round trip.
float LinearToDecibel(float x)
{
    return 20.0f * std::log10(x);
}

float DecibelToLinear(float dB)
{
    return static_cast<float>(std::pow(10.0, static_cast<double>(dB) * 0.05));
}

UString LinearToDecibelUString(float x)
{
    // Room enough for any float: finite results stay within three digits before the point, and
    // silence prints as a short infinity text.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0.1f", static_cast<double>(LinearToDecibel(x)));
    return UString(buffer, UString::kMacRomanEncoding);
}

// The gain equals the fader position. The mix gain functions below multiply by the fader
// themselves and do not pass through here, so a curve added here would not reach them.
float ComputeFader(float fader)
{
    return fader;
}

float ComputeFader(bool mute, float fader)
{
    return mute ? 0.0f : ComputeFader(fader);
}

void ComputePan(float pan, float& left, float& right)
{
    // Moves pan from -1...1 to 0...1. The two curves mirror each other: the centre gives 0.75 on
    // both sides, -1 gives left 1 and right 0, and +1 the opposite.
    const float q = pan * 0.5f + 0.5f;
    left = 1.0f - q * q;
    right = 2.0f * q - q * q;
}

void ComputeWidth(float width, float& direct, float& cross)
{
    // The pan curve applied to width: 1 keeps the channels apart (direct 1, cross 0), 0 mixes both
    // equally at 0.75, and -1 swaps them.
    const float q = width * 0.5f + 0.5f;
    direct = 2.0f * q - q * q;
    cross = 1.0f - q * q;
}

void ComputeBalance(float balance, float& left, float& right)
{
    // Only the side being turned away from is lowered, so the centre leaves both at 1, unlike pan.
    // A balance of 0.5 gives left 0.75 and right 1.
    if (balance >= 0.0f)
    {
        left = 1.0f - balance * balance;
        right = 1.0f;
    }
    else
    {
        left = 1.0f;
        right = 1.0f - balance * balance;
    }
}

namespace
{
bool Silenced(bool mute, bool solo, bool anySolo, float fader)
{
    // Mute wins over solo, so a channel that is both stays silent. Solo matters only while some
    // channel is soloed.
    return mute || (anySolo && !solo) || fader == 0.0f;
}
} // namespace

void ComputeMonoMixGains(float fader, float pan, float& left, float& right)
{
    // The outputs double as working storage, so left and right must be separate variables or the
    // fader would be applied twice. A fader of 0.5 with centred pan gives 0.375 on each side.
    ComputePan(pan, left, right);
    left *= fader;
    right *= fader;
}

void ComputeMonoMixGains(bool mute, bool solo, bool anySolo, float fader, float pan, float& left,
                         float& right)
{
    if (Silenced(mute, solo, anySolo, fader))
    {
        left = right = 0.0f;
        return;
    }
    ComputeMonoMixGains(fader, pan, left, right);
}

void ComputeStereoMixBalanceGains(float fader, float balance, float& g1, float& g2, float& g3, float& g4)
{
    float left;
    float right;
    ComputeBalance(balance, left, right);
    g1 = fader * left;
    g2 = fader * right;
    // Balance sends nothing across between the channels, and both cross gains are still written so
    // that the caller gets four defined numbers.
    g3 = g4 = 0.0f;
}

void ComputeStereoMixWidthGains(float fader, float width, float& g1, float& g2, float& g3, float& g4)
{
    float direct;
    float cross;
    ComputeWidth(width, direct, cross);
    g1 = g2 = fader * direct;
    g3 = g4 = fader * cross;
}

// The setting that is not selected is ignored, so balance has no effect in width mode, nor width
// in balance mode.
void ComputeStereoMixGains(float fader, bool useBalance, float balance, float width, float& g1, float& g2,
                           float& g3, float& g4)
{
    if (useBalance)
    {
        ComputeStereoMixBalanceGains(fader, balance, g1, g2, g3, g4);
    }
    else
    {
        ComputeStereoMixWidthGains(fader, width, g1, g2, g3, g4);
    }
}

void ComputeStereoMixGains(bool mute, bool solo, bool anySolo, float fader, bool useBalance, float balance,
                           float width, float& g1, float& g2, float& g3, float& g4)
{
    if (Silenced(mute, solo, anySolo, fader))
    {
        g1 = g2 = g3 = g4 = 0.0f;
        return;
    }
    ComputeStereoMixGains(fader, useBalance, balance, width, g1, g2, g3, g4);
}

float ConvertMeterLevelToFraction(float level, bool showFloor, float totalPixels, float pixelsToZero,
                                  float pixelsAboveZero)
{
    // Comes before the floor test so that true silence and not-a-number light nothing, even when
    // showFloor asks for one pixel.
    if (level == 0.0f || std::isnan(level))
    {
        return 0.0f;
    }
    // The limit is 10 to the power -7.2, so levels are power ratios, which is why the square root
    // below is taken to get an amplitude.
    if (level <= 6.309573e-8f) // -72 dB, and negative levels
    {
        return showFloor ? 1.0f / totalPixels : 0.0f;
    }
    float f;
    if (level > 1.0f)
    {
        // Starts at pixelsToZero, where the square root branch ends at level 1, so the bar does
        // not jump. Level 4 lies pixelsAboveZero higher, before the limit to the full height.
        f = pixelsAboveZero / 3.0f * (level - 1.0f) + pixelsToZero;
        if (f > totalPixels)
        {
            f = totalPixels;
        }
    }
    else
    {
        f = static_cast<float>(std::sqrt(static_cast<double>(level))) * pixelsToZero;
    }
    // Rounding up to whole pixels lights at least one for a level above the floor. With 183 pixels
    // and zero at 171, a level of 0.25 gives 85.5, so 86 / 183, about 0.47.
    return std::ceil(f) / totalPixels;
}

float ConvertBusInputLevelToFraction(float level, bool showFloor)
{
    return ConvertMeterLevelToFraction(level, showFloor, 183, 171, kNumBusInputLevelPixelsAboveZero);
}

float ConvertMeterBridgeLevelPlusToFraction(float level, bool showFloor)
{
    return ConvertMeterLevelToFraction(level, showFloor, 67, 58, kNumMeterBridgeLevelPlusPixelsAboveZero);
}

// The zero mark is the top of the scale, so a level of 1 already fills the meter. The Plus variant
// puts it at 58 of 67 pixels and leaves room above.
float ConvertMeterBridgeLevelZeroToFraction(float level, bool showFloor)
{
    return ConvertMeterLevelToFraction(level, showFloor, 67, 67, kNumMeterBridgeLevelZeroPixelsAboveZero);
}

float ConvertMeterBridgeBigLevelPlusToFraction(float level, bool showFloor)
{
    return ConvertMeterLevelToFraction(level, showFloor, 203, 192,
                                       kNumMeterBridgeBigLevelPlusPixelsAboveZero);
}

float ConvertMeterBridgeBigLevelZeroToFraction(float level, bool showFloor)
{
    return ConvertMeterLevelToFraction(level, showFloor, 203, 203,
                                       kNumMeterBridgeBigLevelZeroPixelsAboveZero);
}

float ConvertOutputLevelToFraction(float level, bool showFloor)
{
    return ConvertMeterLevelToFraction(level, showFloor, 203, 203,
                                       kNumMeterBridgeBigLevelZeroPixelsAboveZero);
}

float ConvertDynamicsLevelToFraction(float level, bool showFloor)
{
    return ConvertMeterLevelToFraction(level, showFloor, 115, 106, kNumDynamicsLevelPixelsAboveZero);
}

float ConvertDynamicsLevelSmallToFraction(float level, bool showFloor)
{
    return ConvertMeterLevelToFraction(level, showFloor, 47, 41, kNumDynamicsLevelSmallPixelsAboveZero);
}

// Only exact rates match; 44101 is unknown, not rounded to its neighbour.
VardexFX::SampleRateMode ConvertSampleRateToSampleRateMode(unsigned long rate)
{
    switch (rate)
    {
    case 44100:
        return VardexFX::kSampleRate44100;
    case 48000:
        return VardexFX::kSampleRate48000;
    case 88200:
        return VardexFX::kSampleRate88200;
    case 96000:
        return VardexFX::kSampleRate96000;
    case 176400:
        return VardexFX::kSampleRate176400;
    case 192000:
        return VardexFX::kSampleRate192000;
    default:
        return VardexFX::kSampleRateModeUnknown;
    }
}

unsigned long GetSRMultFromSR(float rate)
{
    // The 48000 family gives about 1.09, 2.18 and 4.35, which reduce to the same 1, 2 and 4 as the
    // 44100 family.
    return SaturateToUInt32(rate / 44100.0f);
}

// Unlike the division above, this takes the exact rate table, so an unlisted rate counts as
// unknown here even where the division finds a multiple.
VardexFX::SampleRateMult GetSRMultEnumFromSR(float rate)
{
    return VardexFX::GetSampleRateMult(ConvertSampleRateToSampleRateMode(SaturateToUInt32(rate)));
}

bool SRIsEqualTo(float rate, VardexFX::SampleRateMult mult)
{
    return mult == GetSRMultEnumFromSR(rate);
}

// Compares with the highest rate of the multiple, while SRIsLessThan uses the lowest. A rate from
// 44100 to 48000 is therefore neither above nor below 1x, and 60000 is above 1x and below 2x.
// Other multiples answer false in both.
bool SRIsGreaterThan(float rate, VardexFX::SampleRateMult mult)
{
    switch (mult)
    {
    case VardexFX::kSampleRateMult1x:
        return rate > 48000.0f;
    case VardexFX::kSampleRateMult2x:
        return rate > 96000.0f;
    case VardexFX::kSampleRateMult4x:
        return rate > 192000.0f;
    default:
        return false;
    }
}

bool SRIsLessThan(float rate, VardexFX::SampleRateMult mult)
{
    switch (mult)
    {
    case VardexFX::kSampleRateMult1x:
        return rate < 44100.0f;
    case VardexFX::kSampleRateMult2x:
        return rate < 88200.0f;
    case VardexFX::kSampleRateMult4x:
        return rate < 176400.0f;
    default:
        return false;
    }
}

// The incoming codes put ADAT at 1 and TOSLink at 2, the reverse of the bank modes the layout tool
// takes, so they have to be translated and not passed on. An unknown code gives -1, which callers
// must check for before using the result as a bank mode.
int FireWireAudioAPIOpticalSettingToBankMode(unsigned long opticalType)
{
    switch (opticalType)
    {
    case 0:
        return VardexFX::kOpticalOff;
    case 1:
        return VardexFX::kOpticalADAT;
    case 2:
        return VardexFX::kOpticalTOSLink;
    default:
        return -1;
    }
}

int FireWireAudioAPIOpticalSettingToBankMode(long setting, unsigned long enableMask,
                                             unsigned long toslinkMask)
{
    const unsigned long bits = static_cast<unsigned long>(setting);
    // The enable bits decide first, and the TOSLink bits count only when one of them is set. With
    // enable mask 1 and TOSLink mask 2, a setting of 3 is TOSLink, 1 is ADAT and 2 is off.
    if ((bits & enableMask) == 0)
    {
        return VardexFX::kOpticalOff;
    }
    return (bits & toslinkMask) != 0 ? VardexFX::kOpticalTOSLink : VardexFX::kOpticalADAT;
}
