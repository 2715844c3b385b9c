/*
 * Maps a hardware value linearly onto the display range and prints the result as a double through
 * the stored format.
 */
#include "model/StringDisplayScalerPrintf.h"

#include "model/ValueMath.h"

#include <cstdio>

StringDisplayScalerPrintf::StringDisplayScalerPrintf(float inMin, float inMax, float outMin, float outMax,
                                                     UString const& format)
    : fInMin(inMin), fInMax(inMax), fOutMin(outMin), fOutMax(outMax), fFormat(format.utf8_str())
{
}

UString StringDisplayScalerPrintf::ConvertToString(Value* /*value*/, float hardwareValue)
{
    const double shown = ScaleLinear(hardwareValue, fInMin, fInMax, fOutMin, fOutMax);
    char buffer[16];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format must consume exactly one double. With 64..255 mapped onto 0..12, 159.5 is printed
    // as 6.
    std::snprintf(buffer, sizeof buffer, fFormat.c_str(), shown);
#pragma GCC diagnostic pop
    return UString(buffer, UString::kUTF8Encoding);
}
