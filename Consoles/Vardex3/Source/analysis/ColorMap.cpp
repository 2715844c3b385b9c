/*
 * Turns a level between 0 and 1 into a colour, as bytes or as float channels. Both paths clamp the
 * level first; the jet scales then pick a band by its upper edge and ramp one or two channels
 * linearly inside it, while the others stay at 0 or full. The byte paths truncate their result,
 * and the float path of the jet map divides in double and narrows at the end. SimpleColorMap has
 * no bands and ramps only its alpha.
 */
#include "analysis/ColorMap.h"

#include <cmath>

namespace
{

float ClampUnit(float value)
{
    if (!(value > 0.0f)) // NaN too
    {
        return 0.0f;
    }
    return value < 1.0f ? value : 1.0f;
}

// A byte channel: computed in single precision, truncated toward zero, kept within 0 .. 255.
unsigned char ToByte(float v)
{
    // The range is settled before the cast, because converting a float that does not fit an int is
    // undefined; a NaN ends at 0.
    if (!(v > 0.0f))
    {
        return 0;
    }
    if (v >= 255.0f)
    {
        return 255;
    }
    return static_cast<unsigned char>(static_cast<int>(v));
}

float ToUnit(double v)
{
    return static_cast<float>(v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v));
}

// The band edges as single-precision numbers; the odd slopes below are 255 over their differences.
constexpr float kEdge2 = 0.2f;
constexpr float kEdge4 = 0.4f;
constexpr float kEdge6 = 0.6f;
constexpr float kEdge8 = 0.8f;

} // namespace

void JetColorMap::Map(float value, unsigned char& red, unsigned char& green, unsigned char& blue,
                      unsigned char& alpha)
{
    float x = ClampUnit(value);
    if (x < kEdge2)
    {
        red = 0;
        green = 0;
        // Blue and alpha rise together: x = 0.1 gives 127.5, cut to 127 in both.
        blue = ToByte(1275.0f * x);
        alpha = blue;
    }
    else if (x < kEdge4)
    {
        red = 0;
        green = ToByte(1275.0f * x - 255.0f);
        blue = 255;
        alpha = 255;
    }
    else if (x < kEdge6)
    {
        red = 0;
        green = 255;
        blue = ToByte(765.0f - 1274.9998779296875f * x);
        alpha = 255;
    }
    else if (x < kEdge8)
    {
        red = ToByte(1275.0001220703125f * x - 765.0001220703125f);
        green = 255;
        blue = 0;
        alpha = 255;
    }
    else
    {
        red = 255;
        green = ToByte(1275.0001220703125f - 1275.0001220703125f * x);
        blue = 0;
        alpha = 255;
    }
}

void JetColorMap::Map(float value, Zorbine::RGBAColor& colour)
{
    // Widening a float is exact, so the comparisons choose the same bands as the byte overload.
    double x = ClampUnit(value);
    if (x < kEdge2)
    {
        colour = {0.0f, 0.0f, ToUnit(x / double(kEdge2)), ToUnit(x / double(kEdge2))};
    }
    else if (x < kEdge4)
    {
        colour = {0.0f, ToUnit((x - double(kEdge2)) / double(kEdge2)), 1.0f, 1.0f};
    }
    else if (x < kEdge6)
    {
        colour = {0.0f, 1.0f, ToUnit(1.0 - (x - double(kEdge4)) / (double(kEdge6) - double(kEdge4))), 1.0f};
    }
    else if (x < kEdge8)
    {
        colour = {ToUnit((x - double(kEdge6)) / (double(kEdge8) - double(kEdge6))), 1.0f, 0.0f, 1.0f};
    }
    else
    {
        colour = {1.0f, ToUnit(1.0 - (x - double(kEdge8)) / (1.0 - double(kEdge8))), 0.0f, 1.0f};
    }
}

void SimpleColorMap::Map(float value, unsigned char& red, unsigned char& green, unsigned char& blue,
                         unsigned char& alpha)
{
    // Stored channels are clamped here, while the float overload passes them on as they were
    // given.
    red = ToByte(ClampUnit(fColour.red) * 255.0f);
    green = ToByte(ClampUnit(fColour.green) * 255.0f);
    blue = ToByte(ClampUnit(fColour.blue) * 255.0f);
    alpha = ToByte(255.0f * ClampUnit(value));
}

void SimpleColorMap::Map(float value, Zorbine::RGBAColor& colour)
{
    colour = {fColour.red, fColour.green, fColour.blue, ClampUnit(value)};
}

void Jet(float value, unsigned char& red, unsigned char& green, unsigned char& blue)
{
    float x = ClampUnit(value);
    if (x < 0.25f)
    {
        red = 0;
        green = 0;
        blue = ToByte(1020.0f * x);
    }
    else if (x < 0.5f)
    {
        red = 0;
        green = ToByte(1020.0f * x - 255.0f);
        blue = 255;
    }
    else if (x < 0.75f)
    {
        // Red rises as blue falls: x = 0.6 gives about red 102 and blue 153.
        red = ToByte(1020.0f * x - 510.0f);
        green = 255;
        blue = ToByte(765.0f - 1020.0f * x);
    }
    else
    {
        red = 255;
        green = ToByte(1020.0f - 1020.0f * x);
        blue = 0;
    }
}
