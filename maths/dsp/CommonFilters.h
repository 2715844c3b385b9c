#pragma once
// Small analogue-prototype designs by the bilinear transform s = C·(1 − z⁻¹)/(1 + z⁻¹), in double.
// C = 2·fs is the plain transform; BilinearPrewarpedC maps one chosen frequency exactly.
#include <cmath>
#include <numbers>

namespace CommonFilters
{

// The bilinear constant that maps the analogue frequency f0 onto the same digital frequency at
// sample rate fs.
inline double BilinearPrewarpedC(double f0, double fs)
{
    const double half = std::numbers::pi * f0 / fs;
    return 2 * std::numbers::pi * f0 * std::cos(half) / std::sin(half);
}

// A first-order low-pass gL·(1 + z⁻¹)/(1 + p·z⁻¹) and high-pass gH·(1 − z⁻¹)/(1 + p·z⁻¹) with a
// common pole at the corner f0 (Hz).
struct FirstOrderPass
{
    double gL = 0, gH = 0, p = 0;

    FirstOrderPass() = default;
    FirstOrderPass(double f0, double c)
    {
        const double a = 2 * std::numbers::pi * f0;
        const double k = 1 / (a + c);
        gL = a * k;
        gH = c * k;
        p = 1 - 2 * c * k;
    }
};

// A second-order low-pass b0·(1 + 2z⁻¹ + z⁻²)/(1 + a1·z⁻¹ + a2·z⁻²) from the prototype
// W/(s² + (f0/q)·s + W), W = (2π·f0)²; q = 1/(4π) gives a critically damped pair of real poles.
struct ResonantLP2
{
    double b0 = 0, a1 = 0, a2 = 0;

    ResonantLP2() = default;
    ResonantLP2(double f0, double q, double c)
    {
        const double w = (2 * std::numbers::pi * f0) * (2 * std::numbers::pi * f0);
        const double n = 1 / ((w + c * c) * q + f0 * c);
        b0 = w * q * n;
        a1 = 2 * q * (w - c * c) * n;
        a2 = 1 - 2 * c * f0 * n;
    }
};

} // namespace CommonFilters
