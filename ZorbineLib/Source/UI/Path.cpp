/*
 * Wraps a mutable CoreGraphics path that each object owns alone. Copying duplicates the geometry,
 * and a failed creation or copy throws std::bad_alloc, so construction never leaves fPath null.
 * The drawing calls append to that path with no transform, so coordinates are stored as given.
 */
#include "UI/Path.h"

#include <CoreGraphics/CGPath.h>

#include <new>

namespace Zorbine
{

namespace
{

CGMutablePathRef Copy(CGPath const* path)
{
    CGMutablePathRef copy = CGPathCreateMutableCopy(path);
    if (copy == nullptr)
    {
        throw std::bad_alloc();
    }
    return copy;
}

} // namespace

Path::Path() : fPath(CGPathCreateMutable())
{
    if (fPath == nullptr)
    {
        throw std::bad_alloc();
    }
}

Path::Path(Path const& other) : fPath(Copy(other.fPath)) {}

Path& Path::operator=(Path const& other)
{
    if (this != &other)
    {
        // Copies before releasing, so a throw leaves the old path intact.
        CGMutablePathRef copy = Copy(other.fPath);
        CGPathRelease(fPath);
        fPath = copy;
    }
    return *this;
}

Path::~Path()
{
    CGPathRelease(fPath);
}

void Path::CreateSubpath(float x, float y)
{
    CGPathMoveToPoint(fPath, nullptr, x, y);
}

void Path::AddLine(float x, float y)
{
    CGPathAddLineToPoint(fPath, nullptr, x, y);
}

void Path::CloseSubpath()
{
    CGPathCloseSubpath(fPath);
}

void Path::AddArc(float radius, Point const& centre, float startAngle, float endAngle)
{
    // The last argument is the clockwise flag: 0 to 3 passes false, 3 to 0 passes true.
    CGPathAddArc(fPath, nullptr, centre.x, centre.y, radius, startAngle, endAngle, startAngle > endAngle);
}

void Path::AddRect(Rect const& r)
{
    Rect s = StandardizeRect(r);
    CGPathAddRect(fPath, nullptr, CGRectMake(s.x, s.y, s.width, s.height));
}

bool Path::IsEmpty() const
{
    return CGPathIsEmpty(fPath);
}

} // namespace Zorbine
