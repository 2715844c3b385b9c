#pragma once
// A control scale that maps travel (a fraction 0..1) to a value piecewise-linearly, with optional
// detents: short stretches of travel held at exactly one value, so that a slider snaps onto it.
#include "model/ControlScale.h"

#include <vector>

class LinearControlScale : public ControlScale
{
public:
    struct Range
    {
        Range(double fractionLow, double fractionHigh, double valueLow, double valueHigh)
            : fFractionLow(fractionLow), fFractionHigh(fractionHigh), fValueLow(valueLow),
              fValueHigh(valueHigh)
        {
        }
        bool IsDetent() const { return fValueLow == fValueHigh; }
        friend bool operator==(Range const&, Range const&) = default;

        double fFractionLow;
        double fFractionHigh;
        double fValueLow;
        double fValueHigh;
    };

    static constexpr double kDetentWidth = 0.1;

    LinearControlScale(double min, double max);

    void SetMinMax(double min, double max) override;
    // Below the minimum: the minimum; otherwise anything not at most the maximum (a NaN too)
    // becomes the maximum.
    void Bound(double& value) override;
    double GetMin() override { return fRanges.front().fValueLow; }
    double GetMax() override { return fRanges.back().fValueHigh; }
    // Outside every range: the minimum.
    double FractionToValue(double fraction) override;
    // Not in any range: 0.
    double ValueToFraction(double value) override;
    double GetDefaultIncrement(double) override { return fDefaultIncrement; }
    double GetFineIncrement(double) override { return fFineIncrement; }

    // A detent one detent width wide, centred where v lies on the plain scale from minimum to
    // maximum. Nothing happens for a value outside the scale, on an existing detent, or when the
    // detent's stretch would reach beyond the stretch of the range it falls in (a detent closer
    // than one width to another). A detent at the minimum or the maximum has no piece below or
    // above it.
    void AddDetent(double v);

    std::vector<Range> const& GetRanges() const { return fRanges; }

private:
    std::vector<Range> fRanges;
    double fDefaultIncrement = 0.1;
    double fFineIncrement = 0.01;
    double fDetentWidth = kDetentWidth;
};
