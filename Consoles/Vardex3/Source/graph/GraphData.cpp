/*
 * Owns the x, y and z arrays of a data set and replaces them together with their count. The
 * spacing methods first have Replace allocate uncleared arrays, then fill x, then compute y from
 * x, so y depends on x being complete. If allocation fails they return early and leave a set of
 * zero points, which callers can detect only through the count.
 */
#include "graph/GraphData.h"

#include <cmath>
#include <new>

template <> void LinSpace<unsigned long, float*>(float from, float to, unsigned long n, float* out)
{
    if (n <= 1)
    {
        out[0] = to;
        return;
    }
    float step = (to - from) / float(n - 1);
    out[0] = from;
    float v = from;
    for (unsigned long i = 1; i + 1 < n; ++i)
    {
        v += step;
        out[i] = v;
    }
    // Written directly, since repeated addition of the step can drift away from the end value.
    out[n - 1] = to;
}

template <> void LogSpace<unsigned long, float*>(float from, float to, unsigned long n, float* out)
{
    // The negated tests also catch NaN.
    if (!(to > 0.0f))
        to = 1.0f;
    if (!(from > 0.0f) || from > to)
        from = float(double(to) * 0.001);
    if (n <= 1)
    {
        out[0] = to;
        return;
    }
    float a = std::log10(from);
    float b = std::log10(to);
    float step = (b - a) / float(n - 1);
    float exponent = a;
    for (unsigned long i = 0; i + 1 < n; ++i)
    {
        // From 20 to 20000 with n = 4 the exponent grows by 1 each time, giving about 20, 200 and
        // 2000 before the exact end value.
        out[i] = std::pow(10.0f, exponent);
        exponent += step;
    }
    out[n - 1] = to;
}

GraphData::GraphData(float from, float to, unsigned long n)
{
    LinSpace(from, to, n);
}

GraphData::GraphData(float from, float to, unsigned long n, GraphDataFunc const& f)
{
    LinSpace(from, to, n, f);
}

GraphData::~GraphData() = default;

GraphData::Array GraphData::NewArray(unsigned long n)
{
    if (n > 0x3FFFFFFFul)
        return nullptr;
    // operator new[] aligns to at least 16 bytes on the platforms built for.
    return Array(new (std::nothrow) float[n + 4]);
}

bool GraphData::Replace(unsigned long n, bool withZ)
{
    // All arrays are allocated before any old one is released. A z array already held survives
    // when its count still matches.
    Array x = NewArray(n);
    Array y = NewArray(n);
    Array z = withZ ? NewArray(n) : nullptr;
    if (x == nullptr || y == nullptr || (withZ && z == nullptr))
    {
        fX.reset();
        fY.reset();
        if (withZ)
        {
            fZ.reset();
            fZCount = 0;
        }
        fCount = 0;
        return false;
    }
    fX = std::move(x);
    fY = std::move(y);
    if (withZ)
    {
        fZ = std::move(z);
        fZCount = uint32_t(n);
    }
    fCount = uint32_t(n);
    // z made for another number of points would be read past its end.
    if (fZ != nullptr && fZCount != fCount)
    {
        fZ.reset();
        fZCount = 0;
    }
    return true;
}

void GraphData::LinSpace(float from, float to, unsigned long n, GraphDataFunc const& f)
{
    if (!Replace(n, false))
        return;
    ::LinSpace<unsigned long, float*>(from, to, n, fX.get());
    RecalculateY(f);
}

void GraphData::LinSpace(float from, float to, unsigned long n)
{
    LinSpace(from, to, n, ConstantGraphDataFunc(0));
}

void GraphData::LogSpace(float from, float to, unsigned long n, GraphDataFunc const& f)
{
    if (!Replace(n, false))
        return;
    ::LogSpace<unsigned long, float*>(from, to, n, fX.get());
    RecalculateY(f);
}

void GraphData::LogSpace(float from, float to, unsigned long n)
{
    LogSpace(from, to, n, ConstantGraphDataFunc(0));
}

void GraphData::RecalculateY(GraphDataFunc const& f)
{
    for (uint32_t i = 0; i < fCount; ++i)
        fY[i] = f(fX[i]);
}

void GraphData::SetData(unsigned long n, Array x, Array y)
{
    // If the caller hands in the array already held here, two owners would delete it; releasing
    // the argument leaves this object as the only one.
    if (x.get() != fX.get())
        fX = std::move(x);
    else
        (void)x.release();
    if (y.get() != fY.get())
        fY = std::move(y);
    else
        (void)y.release();
    fCount = uint32_t(n);
    if (fZ != nullptr && fZCount != fCount)
    {
        fZ.reset();
        fZCount = 0;
    }
}

void GraphData::Resize(unsigned long n, unsigned long dimensions)
{
    // Any dimension count other than 3 allocates just x and y.
    Replace(n, dimensions == 3);
}
