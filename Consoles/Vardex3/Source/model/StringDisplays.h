#pragma once
// The formatters that turn a parameter's number (in its own unit) into the text of readouts,
// tool tips, OSC replies and control-surface displays. Each prints with snprintf into 16 bytes
// (at most 15 characters) and reads the bytes as Mac Roman; none reads the Value it is given.
#include "model/Value.h"

#include <string>

// Milliseconds: "999 ms", "1.00 sec".
class StringDisplayTime : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// Hertz: "20.0 Hz", "1.000 kHz".
class StringDisplayFreq : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// "%0.2f dB".
class StringDisplayGain : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// EQ band frequency: "20.0 Hz", "1.00 kHz".
class StringDisplayKQEQFreq : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// EQ band gain: "+12.0 dB", "+3.50 dB", "0.00 dB", "-12.00 dB".
class StringDisplayKQEQGain : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// EQ band width: "%.2f".
class StringDisplayKQEQQ : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// "4.0:1".
class StringDisplayCompRatio : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// "%0.1f dB".
class StringDisplayCompThreshold : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// "%0.0f ms".
class StringDisplayCompAttack : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// As StringDisplayTime.
class StringDisplayCompRelease : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// "%0.1f dB".
class StringDisplayCompTrim : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// A linear gain factor shown in dB: "-6.0 dB".
class StringDisplayLinearGain : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// Stereo width from -1 to 1, negative meaning swapped channels: the localised "SWAPPED", "MONO"
// and "STEREO" words, or a percentage ("50%", "50% SWAPPED"); the empty text beyond 1.
class StringDisplayWidthInverting : public Value::StringDisplay
{
public:
    UString ConvertToString(Value* value, float x) override;
};

// A caller's printf format with one floating-point conversion ("%0.1f %%" and the like). The
// format is checked when the text is made: one that does not consume exactly one
// floating-point argument gives the empty text.
class StringDisplayPrintf : public Value::StringDisplay
{
public:
    explicit StringDisplayPrintf(UString const& format);
    UString ConvertToString(Value* value, float x) override;
    UString const& GetFormat() const { return fFormat; }

private:
    UString fFormat;
};

// x mapped linearly from [inMin, inMax] onto [outMin, outMax], then printed with the format (as
// StringDisplayPrintf). A zero-width or non-finite input range shows outMin.
class StringDisplayScalerPrintf : public Value::StringDisplay
{
public:
    StringDisplayScalerPrintf(float inMin, float inMax, float outMin, float outMax, UString const& format);
    UString ConvertToString(Value* value, float x) override;

private:
    float fInMin;
    float fInMax;
    float fOutMin;
    float fOutMax;
    UString fFormat;
};

// True when format consumes exactly one double argument (flags, width and precision allowed, no
// "*" and no length modifier); "%%" consumes nothing.
bool IsSingleFloatFormat(std::string const& format);
