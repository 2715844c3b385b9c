#include "model/ControlScale.h"

#include <cmath>

namespace
{
double Steps(ControlScale& scale, double value, int n, double inc)
{
    double result = inc * std::round((n * inc + value) / inc);
    scale.Bound(result);
    return result;
}
} // namespace

double ControlScale::DefaultIncrementNSteps(double value, int n)
{
    return Steps(*this, value, n, GetDefaultIncrement(value));
}

double ControlScale::FineIncrementNSteps(double value, int n)
{
    return Steps(*this, value, n, GetFineIncrement(value));
}

LogControlScale::LogControlScale(double min, double max, double middle)
    : fMin(min), fMax(max), fMiddle(middle), fOffset(0), fIntercept(0), fLogRange(0), fInverseLogRange(0),
      fDefaultIncrement(0.1), fFineIncrement(0.01)
{
    Update();
}

void LogControlScale::SetMinMax(double min, double max)
{
    fMin = min;
    fMax = max;
    Update();
}

double LogControlScale::Shift(double v) const
{
    // A NaN min takes the unshifted branch.
    return fMin <= 0 ? (v + 2.0 - fMin) * 8.0 : v;
}

void LogControlScale::Update()
{
    const double L = Shift(fMin);
    const double U = Shift(fMax);
    const double M = Shift(fMiddle);
    // The offset that puts log10(M + d) halfway between the ends' logarithms. Only a middle
    // below the mean of the ends gives ends that stay positive (and a denominator that is not 0);
    // any other middle leaves a plain logarithmic scale.
    fOffset = 0;
    if (L < M && M < U && 2.0 * M < U + L)
    {
        fOffset = (L * U - M * M) / (2.0 * M - U - L);
    }
    fLogRange = std::log10(U + fOffset) - std::log10(L + fOffset);
    fInverseLogRange = 1.0 / fLogRange;
    fIntercept = -std::log10(L + fOffset) * fInverseLogRange;
}

void LogControlScale::Bound(double& value)
{
    if (std::isnan(value) || value < fMin)
    {
        value = fMin;
    }
    else if (value > fMax)
    {
        value = fMax;
    }
}

double LogControlScale::ValueToFraction(double value)
{
    const double f = std::log10(Shift(value) + fOffset) * fInverseLogRange + fIntercept;
    if (std::isnan(f) || f < 0)
    {
        return 0;
    }
    return f > 1 ? 1 : f;
}

double LogControlScale::FractionToValue(double fraction)
{
    double v = std::pow(10.0, (fraction - fIntercept) * fLogRange) - fOffset;
    if (fMin <= 0)
    {
        v = v * 0.125 - (2.0 - fMin);
    }
    if (std::isnan(v) || v < fMin)
    {
        return fMin;
    }
    return v > fMax ? fMax : v;
}
