/*
 * Implements the display, stepping, dragging and typing strategies that a numeric field can plug
 * in. The display classes turn a value into text through Formatted, the additive warpers share one
 * Warp and differ only in Step, and the zoom warper multiplies instead. Typed text meets two
 * strategies: the filter judges its characters, then the converter reads a number from it. Apart
 * from values set at construction the strategies keep no state, so each result depends on the
 * arguments, the field's value or the scope view's current zoom.
 */
#include "analysis/NumericFieldStrategies.h"

#include "analysis/AnalysisConstants.h"

#include "model/StringDisplays.h"

#include "XML/XMLSerializableUtils.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace
{
// Formatted texts are cut to 127 bytes, as a 128-byte buffer holds.
constexpr size_t kTextBuffer = 128;

// The bytes of a printf-formatted number as Mac Roman text.
template <class... Args> UString Formatted(char const* format, Args... args)
{
    // snprintf ends the text with a zero even when it cuts it, so only a negative result, a
    // formatting failure, needs its own answer.
    char buffer[kTextBuffer];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n < 0)
        return UString();
    return UString(buffer, UString::kMacRomanEncoding);
}

// Code units above 127 become spaces.
std::string SevenBit(UString const& text)
{
    // One byte is written per code unit, so a replaced character still separates its neighbours:
    // sscanf stops at the space instead of joining the digits around it.
    std::string bytes;
    bytes.reserve(text.length());
    for (unsigned short unit : text)
        bytes.push_back(unit > 127 ? ' ' : static_cast<char>(unit));
    return bytes;
}

bool IsWhole(float v)
{
    return std::floor(v) == v;
}
} // namespace

// From 2.3 this gives 3, and from 3 it gives 4; Decrement gives 2 from 2.3 and 1 from 2. Negative
// values follow the same rule: -1.5 goes up to -1 and down to -2.
float WholeStepIncrementor::Increment(float current)
{
    return IsWhole(current) ? current + 1 : std::ceil(current);
}

float WholeStepIncrementor::Decrement(float current)
{
    return IsWhole(current) ? current - 1 : std::floor(current);
}

UString StringDisplayPercentage::ConvertToString(NumericField*, float value)
{
    return Formatted("%0.0f%%", double(value * 100));
}

UString StringDisplaySignal::ConvertToString(NumericField*, float value)
{
    // The plus sign is added by hand for values above zero only; printf writes the minus itself,
    // and zero stays unsigned.
    return Formatted("%s%1.3f", value > 0 ? "+" : "", double(value));
}

UString StringDisplayZoom::ConvertToString(NumericField*, float value)
{
    const double v = value;
    if (v >= 1)
        return Formatted("%0.2fx", v);
    // Below 1 the reciprocal is shown, with fewer decimals as it grows: 0.05 gives 20 and prints
    // as "1 / 20.0x". Zero and negative values pass every test and end in the empty text.
    const float inverse = 1.0f / value;
    if (v >= 0.1)
        return Formatted("1 / %0.2fx", double(inverse));
    if (v >= 0.01)
        return Formatted("1 / %0.1fx", double(inverse));
    if (v >= 0.001)
        return Formatted("1 / %0.0fx", double(inverse));
    return UString();
}

UString StringDisplaySample::ConvertToString(NumericField*, float value)
{
    return Formatted("%0.0f", double(value));
}

UString StringDisplayTimeNumericField::ConvertToString(NumericField*, float value)
{
    char const* unit = "s";
    // The magnitude picks the unit, so -0.0025 becomes -2.50 with "ms". Zero and anything under
    // 1e-9 match no branch and stay in seconds.
    const double a = std::fabs(double(value));
    if (a >= 1)
        unit = "s";
    else if (a >= 0.001)
    {
        unit = "ms";
        value *= 1000.0f;
    }
    else if (a >= 1e-6)
    {
        unit = "us";
        value *= 1000000.0f;
    }
    else if (a >= 1e-9)
    {
        unit = "ns";
        value *= 1000000000.0f;
    }
    // The localised unit follows the number; it is never part of the format.
    UString text = Formatted("%0.2f", double(value));
    text.append(Zorbine::LookupString(unit));
    return text;
}

GeneralStringDisplay::GeneralStringDisplay(UString const& format, UString const& suffix, double scale)
    : fFormat(format), fSuffix(suffix), fScale(scale)
{
}

UString GeneralStringDisplay::ConvertToString(NumericField*, float value)
{
    std::string format = SevenBit(fFormat);
    if (!IsSingleFloatFormat(format))
        format = "%0.2f";
    // The argument is a double, as a floating-point conversion requires. With "%0.1f" and a scale
    // of 1000, 0.25 becomes "250.0". The suffix is appended afterwards, so a percent sign in it is
    // plain text.
    UString text = Formatted(format.c_str(), double(value) * fScale);
    text.append(fSuffix);
    return text;
}

float AdditiveMouseTrackWarper::Warp(NumericField*, float current, Zorbine::Point const& delta, float minimum,
                                     float maximum)
{
    // The step is taken once, at the value before the move, and applies to the whole delta: from
    // 0.5 with step 0.01, a delta of (3, -2) gives 0.55.
    const float s = Step(current);
    return ClampToBounds(current + s * delta.x - s * delta.y, minimum, maximum);
}

float GeneralMouseTrackWarper::Warp(float current, Zorbine::Point const& delta, float minimum, float maximum)
{
    // The null field is harmless because the additive Warp never reads it.
    return AdditiveMouseTrackWarper::Warp(nullptr, current, delta, minimum, maximum);
}

float MouseTrackWarperSample::Step(float) const
{
    // The zoom is in pixels per sample, so its reciprocal is samples per pixel: at zoom 4 a pixel
    // moves a quarter of a sample.
    return fView != nullptr ? 1.0f / fView->GetXZoom() : fStep;
}

float MouseTrackWarperTime::Step(float) const
{
    return fView != nullptr ? 1.0f / (fView->GetXZoom() * float(kScopeTotalNumSamples)) : 2.0f;
}

float MouseTrackWarperLogTime::Step(float current) const
{
    const double least = 0.01f;
    // Linear in the current value: 0.01 at 0, 0.505 at 30 and 1 at 60.
    return static_cast<float>(least + (1 - least) * double(current) / 60);
}

float MouseTrackWarperZoom::Warp(NumericField*, float current, Zorbine::Point const& delta, float minimum,
                                 float maximum)
{
    const float d = 0.01f * delta.x - 0.01f * delta.y;
    // The arctangent lies within pi/2 of zero, so the factor stays between 0 and 2 and keeps the
    // sign. No movement gives 1; 100 pixels right give d = 1 and 1.5, 100 left give 0.5.
    const double factor = (double(std::atan(d)) + std::numbers::pi / 2) * 2 / std::numbers::pi;
    return ClampToBounds(static_cast<float>(factor * double(current)), minimum, maximum);
}

bool GeneralStringFilter::FilterString(NumericField*, UString& text, unsigned long, unsigned char charCode)
{
    UString kept;
    for (unsigned short unit : text)
        if (fAllowed.find(unit, 0) != UString::npos)
            kept.append(unit);
    // Filtering only removes units, so a shorter length means something was refused. Control codes
    // and 127 are accepted even then, though the text is still reduced.
    const bool dropped = kept.length() != text.length();
    text = kept;
    return charCode < 32 || charCode == 127 || !dropped;
}

float GeneralStringToFloat::ConvertToFloat(NumericField* field, UString const& text, float, float)
{
    const std::string bytes = SevenBit(text);
    float value = 0;
    // Trailing characters are ignored, so "12abc" gives 12. The bounds are not applied here;
    // SendFloat in the text edit field clamps the result.
    if (std::sscanf(bytes.c_str(), "%f", &value) == 1)
        return value;
    // Nothing parses: the value stays as it is.
    return field != nullptr ? field->GetValue() : 0.0f;
}
