#pragma once
// Filter designers on the section classes, templates on the sample type T.
//
// ButterSOS designs one section of a Butterworth high- or low-pass (bilinear transform, no
// prewarping of the damping): an order-1 design is a first-order section; an order of 2 to 6 is
// the given section of that order's cascade, whose damping ζ = 1/(2Q) comes from a fixed table of
// single-precision values. Orders above 6 have no table entry and are refused.
#include "dsp/SOSFilter.h"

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
};
