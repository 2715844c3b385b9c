#pragma once
// Second-order filter sections: the abstract filter, the coefficient record of one direct-form
// section, its transposed direct form II step, the section's two-word state, and the all-pass
// lattice section (a direct path plus a second-order all-pass path). Templates on the
// sample type T (float or double); the transposed step computes in double whatever T is.
//
// A section's transfer function is H(z) = (b0 + b1·z⁻¹ + b2·z⁻²) / (1 + a1·z⁻¹ + a2·z⁻²).
#include "dsp/EqualityComparable.h"

#include <cmath>

class FilterBase
{
public:
    virtual ~FilterBase() = default;
    virtual int GetOrder() const = 0;
    virtual int GetM() const = 0; // numerator order
    virtual int GetN() const = 0; // denominator order
    virtual bool IsStable() const = 0;
};

template <class T>
class DirectFormSOSFilter : public FilterBase, public EqualityComparable<DirectFormSOSFilter<T>>
{
public:
    // A fresh section passes its input unchanged.
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    DirectFormSOSFilter() = default;
    DirectFormSOSFilter(T b0_, T b1_, T b2_, T a1_, T a2_) : b0(b0_), b1(b1_), b2(b2_), a1(a1_), a2(a2_) {}

    int GetOrder() const override { return 2; }
    int GetM() const override { return 2; }
    int GetN() const override { return 2; }

    // Both poles, the roots of z² + a1·z + a2, strictly inside the unit circle.
    bool IsStable() const override
    {
        const T d = a1 * a1 - 4 * a2;
        if (d >= 0)
        {
            const T root = std::sqrt(d);
            const T r1 = root - a1, r2 = -a1 - root; // twice the real roots
            return r1 > -2 && r1 < 2 && r2 > -2 && r2 < 2;
        }
        const T twiceRadius = std::sqrt(-d + a1 * a1); // 2·√a2
        return twiceRadius > -2 && twiceRadius < 2;
    }

    // Equal when all five coefficients are equal.
    friend bool operator==(DirectFormSOSFilter const& x, DirectFormSOSFilter const& y)
    {
        return x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2;
    }
};

// The filter memory of one section, owned by whoever runs it.
template <class T> struct CanonicalSOSState
{
    T s0 = 0;
    T s1 = 0;
};

template <class T> class DirectForm2TransposeSOS : public DirectFormSOSFilter<T>
{
public:
    using DirectFormSOSFilter<T>::DirectFormSOSFilter;

    // One sample through the section: y = b0·x + s1; s1 = b1·x + s0 − a1·y; s0 = b2·x − a2·y.
    virtual T Filter(T x, CanonicalSOSState<T>& state) const
    {
        const double in = x;
        const double y = double(this->b0) * in + double(state.s1);
        state.s1 = T(double(this->b1) * in + double(state.s0) - double(this->a1) * y);
        state.s0 = T(double(this->b2) * in - double(this->a2) * y);
        return T(y);
    }
};

// H(z) = c0 + c1·A(z), A a second-order all-pass in lattice form: k1 sets the centre frequency
// (k1 = −cos ω0), k2 the bandwidth. With c0 + c1 = 1 the response is 1 at 0 and π and c0 − c1 at ω0.
template <class T>
class AllPassLatticeSOS : public FilterBase, public EqualityComparable<AllPassLatticeSOS<T>>
{
public:
    // A fresh section passes its input unchanged.
    T k1 = 0, k2 = 0, c0 = 1, c1 = 0;

    int GetOrder() const override { return 2; }
    int GetM() const override { return 2; }
    int GetN() const override { return 2; }
    bool IsStable() const override { return std::abs(k1) <= 1 && std::abs(k2) <= 1; }

    // One sample: g = x − k2·s1; h = g − k1·s0; the all-pass output is s1 + k2·g (old s1), then
    // s1 = s0 + k1·h (old s0) and s0 = h.
    virtual T Filter(T x, CanonicalSOSState<T>& state) const
    {
        const T g = x - k2 * state.s1;
        const T h = g - k1 * state.s0;
        const T allPass = state.s1 + k2 * g;
        state.s1 = state.s0 + k1 * h;
        state.s0 = h;
        return c1 * allPass + c0 * x;
    }

    // Equal when all four coefficients are equal.
    friend bool operator==(AllPassLatticeSOS const& x, AllPassLatticeSOS const& y)
    {
        return x.k1 == y.k1 && x.k2 == y.k2 && x.c0 == y.c0 && x.c1 == y.c1;
    }
};
