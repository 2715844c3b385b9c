#pragma once
// A control scale maps a parameter's range onto a control's travel (a fraction from 0 to 1) and
// back, and gives the step sizes for keyboard and wheel steps.

class ControlScale
{
public:
    virtual ~ControlScale() = default;
    virtual void SetMinMax(double min, double max) = 0;
    // Clamps the value into the range in place.
    virtual void Bound(double& value) = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual double FractionToValue(double fraction) = 0;
    virtual double ValueToFraction(double value) = 0;
    virtual double GetDefaultIncrement(double value) = 0;
    virtual double GetFineIncrement(double value) = 0;
    // value moved by n steps and snapped to a whole multiple of the step (halves away from zero),
    // then bounded.
    virtual double DefaultIncrementNSteps(double value, int n);
    virtual double FineIncrementNSteps(double value, int n);
};

// A logarithmic scale bent so that the middle value sits exactly at half the travel. Ranges
// starting at 0 or below are shifted into positive numbers first ((v + 2 - min) x 8).
class LogControlScale : public ControlScale
{
public:
    LogControlScale(double min, double max, double middle);

    void SetMinMax(double min, double max) override;
    // Not-a-number becomes min.
    void Bound(double& value) override;
    double GetMin() override { return fMin; }
    double GetMax() override { return fMax; }
    // Clamped to min..max; not-a-number gives min.
    double FractionToValue(double fraction) override;
    // Clamped to 0..1; not-a-number gives 0.
    double ValueToFraction(double value) override;
    double GetDefaultIncrement(double) override { return fDefaultIncrement; }
    double GetFineIncrement(double) override { return fFineIncrement; }

    // The derived members, for inspection.
    double GetOffset() const { return fOffset; }
    double GetLogRange() const { return fLogRange; }

private:
    void Update();
    double Shift(double v) const;

    double fMin;
    double fMax;
    double fMiddle;
    double fOffset;
    double fIntercept;
    double fLogRange;
    double fInverseLogRange;
    double fDefaultIncrement;
    double fFineIncrement;
};
