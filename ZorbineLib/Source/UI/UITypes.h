#pragma once
// Value types of the user-interface classes: points, sizes and rectangles in view coordinates
// (origin top left, y downward) and colours.

namespace Zorbine
{

struct Point
{
    float x = 0;
    float y = 0;

    friend bool operator==(Point const&, Point const&) = default;
};

struct Size
{
    float width = 0;
    float height = 0;

    friend bool operator==(Size const&, Size const&) = default;
};

struct Rect
{
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    friend bool operator==(Rect const&, Rect const&) = default;
};

// Components from 0 to 1.
struct RGBAColor
{
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 1;

    friend bool operator==(RGBAColor const&, RGBAColor const&) = default;
};

// The same rectangle with non-negative extents: a negative width or height moves the origin by
// that amount and is made positive.
inline Rect StandardizeRect(Rect r)
{
    if (r.width < 0)
    {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0)
    {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

} // namespace Zorbine
