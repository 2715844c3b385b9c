/*
 * Turns parameter numbers into short readout texts, choosing unit, precision and sign by the size
 * of the number. Formatters with a fixed format go through Print, directly or by way of TimeText.
 * Formats supplied by a caller pass through PrintWithFormat, which lets them reach Print only
 * after IsSingleFloatFormat accepts them. The width display instead mixes percentages with
 * localised words. Only the two printf classes hold state, set once at construction.
 */
#include "model/StringDisplays.h"

#include "model/MixerMath.h"
#include "model/ValueMath.h"

#include "XML/XMLSerializableUtils.h"

#include <cstdio>
#include <cstring>

namespace
{
// snprintf of one double into 16 bytes, read as Mac Roman. The formats here are fixed texts of
// this file or checked ones.
UString Print(const char* format, double x)
{
    char buffer[16];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // snprintf cuts at 15 characters and still terminates, so a very large number loses the end of
    // its unit: 1e10 Hz comes out as "10000000.000 kH".
    std::snprintf(buffer, sizeof buffer, format, x);
#pragma GCC diagnostic pop
    return UString(buffer, UString::kMacRomanEncoding);
}

UString TimeText(float x)
{
    // Not-a-number fails every ordering test, so x != x sends it to the seconds branch explicitly.
    // 1500 gives "1.50 sec".
    if (x >= 1000.0f || x != x)
    {
        return Print("%0.2f sec", static_cast<double>(x) / 1000.0);
    }
    return Print("%0.0f ms", x);
}

UString PrintWithFormat(UString const& format, double x)
{
    const std::string bytes = format.string(UString::kOneByteEncoding, ' ', false);
    // The check runs on the very bytes that are printed. A format asking for a second argument or
    // another type would make snprintf read something that was never passed, which is undefined
    // behaviour.
    if (!IsSingleFloatFormat(bytes))
    {
        return UString();
    }
    return Print(bytes.c_str(), x);
}
} // namespace

// Walks each conversion in printf order: flags, width, precision, type letter. "%0.1f %%" passes
// with one conversion, while "%d", "%*f" and "%lf" stop at a character outside the accepted
// letters.
bool IsSingleFloatFormat(std::string const& format)
{
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] != '%')
        {
            continue;
        }
        ++i;
        if (i < format.size() && format[i] == '%')
        {
            // The loop's own increment steps past the second percent sign, so it cannot start a
            // conversion.
            continue;
        }
        while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr)
        {
            ++i;
        }
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
        {
            ++i;
        }
        if (i < format.size() && format[i] == '.')
        {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            {
                ++i;
            }
        }
        // A lone percent sign at the end also lands here and is refused.
        if (i >= format.size() || std::strchr("fFeEgGaA", format[i]) == nullptr)
        {
            return false;
        }
        ++conversions;
    }
    // Plain text without a conversion is refused too, as the count stays 0.
    return conversions == 1;
}

UString StringDisplayTime::ConvertToString(Value*, float x)
{
    return TimeText(x);
}

UString StringDisplayFreq::ConvertToString(Value*, float x)
{
    if (x >= 1000.0f || x != x)
    {
        return Print("%.3f kHz", static_cast<double>(x) / 1000.0);
    }
    return Print("%.1f Hz", x);
}

UString StringDisplayGain::ConvertToString(Value*, float x)
{
    return Print("%0.2f dB", x);
}

UString StringDisplayKQEQFreq::ConvertToString(Value*, float x)
{
    if (x >= 1000.0f || x != x)
    {
        return Print("%.2f kHz", static_cast<double>(x) / 1000.0);
    }
    return Print("%.1f Hz", x);
}

// Zero gets no plus sign and negative gains take their minus from printf. Not-a-number fails both
// tests and reaches the last line.
UString StringDisplayKQEQGain::ConvertToString(Value*, float x)
{
    if (x >= 10.0f)
    {
        return Print("+%.1f dB", x);
    }
    if (x > 0.0f)
    {
        return Print("+%.2f dB", x);
    }
    return Print("%.2f dB", x);
}

UString StringDisplayKQEQQ::ConvertToString(Value*, float x)
{
    return Print("%.2f", x);
}

UString StringDisplayCompRatio::ConvertToString(Value*, float x)
{
    return Print("%0.1f:1", x);
}

UString StringDisplayCompThreshold::ConvertToString(Value*, float x)
{
    return Print("%0.1f dB", x);
}

UString StringDisplayCompAttack::ConvertToString(Value*, float x)
{
    return Print("%0.0f ms", x);
}

UString StringDisplayCompRelease::ConvertToString(Value*, float x)
{
    return TimeText(x);
}

UString StringDisplayCompTrim::ConvertToString(Value*, float x)
{
    return Print("%0.1f dB", x);
}

UString StringDisplayLinearGain::ConvertToString(Value*, float x)
{
    UString text = LinearToDecibelUString(x);
    text.append(" dB", UString::kOneByteEncoding);
    return text;
}

UString StringDisplayWidthInverting::ConvertToString(Value*, float x)
{
    char buffer[16];
    // Full swap is matched exactly and before the range test below, which would otherwise print it
    // as a percentage.
    if (x == -1.0f)
    {
        return Zorbine::LookupString("SWAPPED");
    }
    if (x < -0.005f)
    {
        // The conversion truncates, so adding 0.5 rounds to the nearest percent: -0.5 becomes
        // 50.5, then "50%".
        std::snprintf(buffer, sizeof buffer, "%d%%", SaturateToInt32(x * -100.0f + 0.5f));
        UString text(buffer, UString::kMacRomanEncoding);
        text.append(" ", UString::kOneByteEncoding);
        text.append(Zorbine::LookupString("SWAPPED"));
        return text;
    }
    // Takes in the small values on both sides of zero that would otherwise round to 0%.
    if (x < 0.005f)
    {
        return Zorbine::LookupString("MONO");
    }
    if (x < 1.0f)
    {
        std::snprintf(buffer, sizeof buffer, "%d%%", SaturateToInt32(x * 100.0f + 0.5f));
        return UString(buffer, UString::kMacRomanEncoding);
    }
    if (x == 1.0f)
    {
        return Zorbine::LookupString("STEREO");
    }
    // Reached by widths above 1 and by not-a-number, which fails every test above.
    return UString();
}

StringDisplayPrintf::StringDisplayPrintf(UString const& format) : fFormat(format) {}

UString StringDisplayPrintf::ConvertToString(Value*, float x)
{
    return PrintWithFormat(fFormat, x);
}

StringDisplayScalerPrintf::StringDisplayScalerPrintf(float inMin, float inMax, float outMin, float outMax,
                                                     UString const& format)
    : fInMin(inMin), fInMax(inMax), fOutMin(outMin), fOutMax(outMax), fFormat(format)
{
}

UString StringDisplayScalerPrintf::ConvertToString(Value*, float x)
{
    // Mapping -1..1 onto 0..100 turns 0.5 into 75, which the format "%.0f%%" shows as "75%".
    const float y = static_cast<float>(ScaleLinear(x, fInMin, fInMax, fOutMin, fOutMax));
    return PrintWithFormat(fFormat, y);
}
