#pragma once
// Filter designers on the section classes, templates on the sample type T.
//
// ButterSOS designs one section of a Butterworth high- or low-pass (bilinear transform, no
// prewarping of the damping): an order-1 design is a first-order section; an order of 2 to 6 is
// the given section of that order's cascade, whose damping ζ = 1/(2Q) comes from a fixed table of
// single-precision values. Orders above 6 have no table entry and are refused.
//
// SetPeakFilter designs a peak (boost or cut around a centre frequency) as an all-pass lattice
// section; SetShelfFilter a low or high shelf as a direct-form section (bilinear shelves with a
// slope that reshapes the transition). The two gain-factor rules say at which gain a peak's
// bandwidth is measured. These designers compute in the precisions the EQ display has always used
// (single precision except where a step names double), so they are written for float and double
// alike but give the display's exact numbers only for float.
#include "dsp/SOSFilter.h"

#include <algorithm>
#include <cmath>

template <class T> class EQCalculator
{
public:
    static constexpr int kMaxButterOrder = 6;

    // The damping of section `sectionIndex` of a Butterworth cascade of total order `order` (2 to
    // 6); indices other than 0 and 1 take the column of index 2.
    static T ButterDamping(int order, int sectionIndex)
    {
        static constexpr float kDamping[5][3] = {
            {0.70710677f, 0.70710677f, 0.70710677f}, // order 2: cos 45°
            {0.5f, 0.5f, 0.5f},                      // order 3
            {0.9238795f, 0.38268343f, 0.38268343f},  // order 4: cos 22.5°, cos 67.5°
            {0.809017f, 0.309017f, 0.309017f},       // order 5: cos 36°, cos 72°
            {0.9659258f, 0.70710677f, 0.25881904f},  // order 6: cos 15°, cos 45°, cos 75°
        };
        const int column = sectionIndex == 0 ? 0 : sectionIndex == 1 ? 1 : 2;
        return T(kDamping[order - 2][column]);
    }

    // Fills `section` with one section of a Butterworth filter at `omega` radians per sample.
    // Orders below 1 give the identity section. Returns false, leaving the section unchanged, for
    // an order above 6.
    static bool ButterSOS(DirectFormSOSFilter<T>& section, T omega, bool lowpass, int order, int sectionIndex)
    {
        if (order > kMaxButterOrder)
        {
            return false;
        }
        if (order < 1)
        {
            section = DirectFormSOSFilter<T>();
            return true;
        }
        if (order == 1)
        {
            const T t = std::tan(omega / 2);
            const T k = 1 / (t + 1);
            section.b0 = lowpass ? t * k : k;
            section.b1 = lowpass ? t * k : -k;
            section.b2 = 0;
            section.a1 = k * (t - 1);
            section.a2 = 0;
            return true;
        }
        const T d = ButterDamping(order, sectionIndex);
        const T c = std::cos(omega);
        const T s = std::sin(omega);
        const T k = 1 / (s * d + 1);
        const T half = T(0.5);
        section.b0 = lowpass ? (half - half * c) * k : (half + half * c) * k;
        section.b1 = lowpass ? 2 * section.b0 : -2 * section.b0;
        section.b2 = section.b0;
        section.a1 = -2 * c * k;
        section.a2 = (1 - s * d) * k;
        return true;
    }

    // A gain-factor rule: linear gain → the factor that scales tan(bandwidth/2).
    using GainFactor = T (*)(T);

    // The bandwidth measured at the geometric midpoint gain √G, so that boosts and cuts of equal
    // size are mirror images: √(1/G).
    static T MidpointGainFactor(T gain) { return std::sqrt(T(1) / gain); }

    // The bandwidth measured 3 dB from the peak (from the unity side for small gains): with
    // g2 = G², B = g2/2 above 2, 2·g2 below 0.5, else G; √((B − 1)/(g2 − B)).
    static T EQGainFactor(T gain)
    {
        const double g2 = double(T(gain * gain));
        double b = double(gain);
        if (g2 > 2)
            b = g2 / 2;
        else if (g2 < 0.5)
            b = 2 * g2;
        return T(std::sqrt((b - 1) / (g2 - b)));
    }

    // A peak at omega (radians per sample) of linear gain `gain` and bandwidth `bandwidth`
    // (radians), as c0 + c1·A(z). A gain of exactly 1 gives the unity section.
    static void SetPeakFilter(AllPassLatticeSOS<T>& section, T omega, T gain, T bandwidth,
                              GainFactor gainFactor)
    {
        if (gain == T(1))
        {
            section = AllPassLatticeSOS<T>();
            return;
        }
        const double t = std::tan(double(bandwidth) / 2);
        const T g = gainFactor(gain);
        const double x = double(g) * t;
        section.k2 = T((1 - x) / (1 + x));
        section.k1 = -std::cos(omega);
        section.c0 = (1 + gain) / 2;
        section.c1 = (1 - gain) / 2;
    }

    // A low or high shelf at omega of linear gain `gain` at the shelved end and 1 at the other.
    // `slope` divides the damping term on the gain side by max(G, 1/G)^slope (both sides when it
    // is negative). The gain-factor rule is accepted for symmetry with the peak and not used. A
    // gain of exactly 1 gives the unity section.
    static void SetShelfFilter(DirectFormSOSFilter<T>& section, T omega, T gain, T slope, bool lowShelf,
                               GainFactor /*gainFactor*/)
    {
        if (gain == T(1))
        {
            section = DirectFormSOSFilter<T>();
            return;
        }
        const double t = double(T(std::tan(omega / 2)));
        const double t2 = t * t;
        const bool boost = gain >= T(1);
        const double g = double(gain);
        const double k = boost ? 1 : 1 / g;
        const double v = boost ? g : 1;
        const double s1 = boost ? 2 * g : 2;
        const double s2 = boost ? 2 : 2 / g;
        double na = boost ? double(T(std::pow(gain, slope))) : 1;
        double da = boost ? 1 : 1 / double(T(std::pow(gain, slope)));
        if (slope < 0)
            na = da = std::min(na, da);
        const double r1 = std::sqrt(s1) * t / na;
        if (lowShelf)
        {
            const double r2 = std::sqrt(s2) * t / da;
            const double d = 1 + r2 + k * t2;
            section.b0 = T((1 + r1 + v * t2) / d);
            section.b1 = T(2 * (v * t2 - 1) / d);
            section.b2 = T((1 - r1 + v * t2) / d);
            section.a1 = T(2 * (k * t2 - 1) / d);
            section.a2 = T((1 - r2 + k * t2) / d);
            return;
        }
        const double dn = k + std::sqrt(s2) * t / da + t2;
        section.b0 = T((v + r1 + t2) / dn);
        section.b1 = T(2 * (t2 - v) / dn);
        section.b2 = T((v - r1 + t2) / dn);
        const double l = 1 / k;
        const double rl = std::sqrt(2 * l) * t / da;
        const double dd = 1 + rl + l * t2;
        section.a1 = T(2 * (l * t2 - 1) / dd);
        section.a2 = T((1 - rl + l * t2) / dd);
    }
};
