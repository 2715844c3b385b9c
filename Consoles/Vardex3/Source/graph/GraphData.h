#pragma once
// A graph's data set: n points of x, y and an optional z, with the spacing helpers that fill x
// linearly or logarithmically and a function object that fills y.
#include <cstdint>
#include <memory>

// y as a function of x.
class GraphDataFunc
{
public:
    virtual float operator()(float x) const = 0;

protected:
    ~GraphDataFunc() = default;
};

// The same y for every x.
class ConstantGraphDataFunc : public GraphDataFunc
{
public:
    explicit ConstantGraphDataFunc(float value) : fValue(value) {}
    float operator()(float) const override { return fValue; }

private:
    float fValue;
};

// Arrays the data set allocates hold n + 4 floats on a 16-byte boundary. The z array belongs to
// the points: whenever the count changes to a size z was not made for, z is released, so that
// no reader finds fewer z values than points.
class GraphData
{
public:
    using Array = std::unique_ptr<float[]>;

    // count 0, then LinSpace(from, to, n).
    GraphData(float from, float to, unsigned long n);
    // count 0, then LinSpace(from, to, n, f): n points with y = f(x).
    GraphData(float from, float to, unsigned long n, GraphDataFunc const& f);
    virtual ~GraphData();
    GraphData(GraphData const&) = delete;
    GraphData& operator=(GraphData const&) = delete;

    void LinSpace(float from, float to, unsigned long n, GraphDataFunc const& f);
    void LinSpace(float from, float to, unsigned long n);
    void LogSpace(float from, float to, unsigned long n, GraphDataFunc const& f);
    void LogSpace(float from, float to, unsigned long n);
    void RecalculateY(GraphDataFunc const& f);
    // Takes both arrays (each should hold n + 4 floats when drawn by an array-mapping style).
    void SetData(unsigned long n, Array x, Array y);
    // New uncleared x and y for n points; with dimensions 3 also z.
    void Resize(unsigned long n, unsigned long dimensions);

    float* GetX() const { return fX.get(); }
    float* GetY() { return fY.get(); }
    float* GetZ() { return fZ.get(); }
    unsigned long GetCount() const { return fCount; }

    // A new array of n + 4 floats, or null when it cannot be had.
    static Array NewArray(unsigned long n);

private:
    bool Replace(unsigned long n, bool withZ);

public:
    uint32_t fCount = 0;

private:
    Array fX;
    Array fY;
    Array fZ;
    uint32_t fZCount = 0;
};

// n values from `from` to exactly `to`, evenly spaced (n = 0 writes `to` into out[0]).
template <class Count, class Out> void LinSpace(float from, float to, Count n, Out out);
template <> void LinSpace<unsigned long, float*>(float from, float to, unsigned long n, float* out);
// n values from `from` to exactly `to`, evenly spaced in log10; a non-positive `to` counts as 1,
// a non-positive `from` or one above `to` as three decades below `to`.
template <class Count, class Out> void LogSpace(float from, float to, Count n, Out out);
template <> void LogSpace<unsigned long, float*>(float from, float to, unsigned long n, float* out);
