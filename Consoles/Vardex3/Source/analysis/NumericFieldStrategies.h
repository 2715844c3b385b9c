#pragma once
// The strategies the analysis windows and the tuner plug into their numeric fields, in families by
// the quantity shown: percentages of a 0-to-1 value, linear signal levels, zoom factors,
// oscilloscope positions in samples and the same positions in seconds, and general members
// configured by their constructors (format, step, allowed characters).
#include "analysis/NumericField.h"

// What the sample and time warpers ask of the oscilloscope view: its horizontal zoom in pixels per
// sample. The scope view implements it.
class ScopeZoomSource
{
public:
    virtual ~ScopeZoomSource() = default;
    virtual float GetXZoom() const = 0;
};

// ---- Stepping: one whole unit of the value per wheel event (to the next whole number when the
// value lies between two).
class WholeStepIncrementor : public Incrementor
{
public:
    float Increment(float current) override;
    float Decrement(float current) override;
};
class IncrementorPercentage : public WholeStepIncrementor
{
};
class IncrementorSignal : public WholeStepIncrementor
{
};
class IncrementorZoom : public WholeStepIncrementor
{
};
class IncrementorSample : public WholeStepIncrementor
{
};
class IncrementorTime : public WholeStepIncrementor
{
};
// A fixed step either way.
class GeneralIncrementor : public Incrementor
{
public:
    explicit GeneralIncrementor(float step) : fStep(step) {}
    float Increment(float current) override { return current + fStep; }
    float Decrement(float current) override { return current - fStep; }

private:
    float fStep;
};

// ---- Display
// "50%" for 0.5.
class StringDisplayPercentage : public StringDisplay
{
public:
    UString ConvertToString(NumericField* field, float value) override;
};
// "+0.500", "-0.250", "0.000".
class StringDisplaySignal : public StringDisplay
{
public:
    UString ConvertToString(NumericField* field, float value) override;
};
// "2.00x" from 1 up; "1 / 2.00x", "1 / 20.0x", "1 / 1000x" down to 0.001; empty below.
class StringDisplayZoom : public StringDisplay
{
public:
    UString ConvertToString(NumericField* field, float value) override;
};
// The whole number of samples.
class StringDisplaySample : public StringDisplay
{
public:
    UString ConvertToString(NumericField* field, float value) override;
};
// Seconds in the largest unit below the magnitude ("s", "ms", "us", "ns", looked up), two decimals.
class StringDisplayTimeNumericField : public StringDisplay
{
public:
    UString ConvertToString(NumericField* field, float value) override;
};
// A printf format of exactly one floating-point conversion, applied to the value times the scale,
// then the suffix. A format that is not one such conversion (a string or integer conversion, none,
// or more than one) is replaced by "%0.2f", so a bad format can never read a missing argument.
class GeneralStringDisplay : public StringDisplay
{
public:
    GeneralStringDisplay(UString const& format, UString const& suffix, double scale);
    UString ConvertToString(NumericField* field, float value) override;

private:
    UString fFormat;
    UString fSuffix;
    double fScale;
};

// ---- Dragging: additive warpers move v + s dx - s dy (right or up raises), clamped.
class AdditiveMouseTrackWarper : public MouseTrackWarper
{
public:
    float Warp(NumericField* field, float current, Zorbine::Point const& delta, float minimum,
               float maximum) override;

protected:
    // The step per pixel at a value.
    virtual float Step(float current) const = 0;
};
class GeneralMouseTrackWarper : public AdditiveMouseTrackWarper
{
public:
    explicit GeneralMouseTrackWarper(float step) : fStep(step) {}
    using AdditiveMouseTrackWarper::Warp;
    // The same movement without a field: value + step dx - step dy, clamped.
    float Warp(float current, Zorbine::Point const& delta, float minimum, float maximum);

protected:
    float Step(float) const override { return fStep; }

private:
    float fStep;
};
class MouseTrackWarperSignal : public GeneralMouseTrackWarper
{
public:
    explicit MouseTrackWarperSignal(float step) : GeneralMouseTrackWarper(step) {}
};
class MouseTrackWarperPercentage : public AdditiveMouseTrackWarper
{
protected:
    float Step(float) const override { return 0.01f; }
};
// Samples per pixel of the scope view; the given step without one.
class MouseTrackWarperSample : public AdditiveMouseTrackWarper
{
public:
    MouseTrackWarperSample(ScopeZoomSource const* view, float step) : fStep(step), fView(view) {}

protected:
    float Step(float) const override;

private:
    float fStep;
    ScopeZoomSource const* fView;
};
// The scope's whole span in seconds per pixel; 2 without a view.
class MouseTrackWarperTime : public AdditiveMouseTrackWarper
{
public:
    explicit MouseTrackWarperTime(ScopeZoomSource const* view) : fView(view) {}

protected:
    float Step(float) const override;

private:
    ScopeZoomSource const* fView;
};
// 0.01 per pixel at 0 growing to 1 at 60 (the trigger hold-off in seconds).
class MouseTrackWarperLogTime : public AdditiveMouseTrackWarper
{
protected:
    float Step(float current) const override;
};
// Multiplies by 1 + (2 / pi) atan(0.01 dx - 0.01 dy): between 0 and 2, never across 0.
class MouseTrackWarperZoom : public MouseTrackWarper
{
public:
    float Warp(NumericField* field, float current, Zorbine::Point const& delta, float minimum,
               float maximum) override;
};

// ---- Typing
// Keeps only the allowed characters; refuses typed input that held any other (editing keys pass).
class GeneralStringFilter : public StringFilter
{
public:
    explicit GeneralStringFilter(UString const& allowed) : fAllowed(allowed) {}
    bool FilterString(NumericField* field, UString& text, unsigned long keyCode,
                      unsigned char charCode) override;

private:
    UString fAllowed;
};
// The longest leading number after white space, as "%f" reads it; the field's current value when
// the text does not begin with a number.
class GeneralStringToFloat : public StringToFloat
{
public:
    float ConvertToFloat(NumericField* field, UString const& text, float minimum, float maximum) override;
};
