#pragma once
// A display text made by mapping the hardware value linearly from one range onto another and
// printing the result with a printf format (for example 64..255 shown as "0 dB".."12 dB").
#include "model/Value.h"

#include <string>

class StringDisplayScalerPrintf : public Value::StringDisplay
{
public:
    StringDisplayScalerPrintf(float inMin, float inMax, float outMin, float outMax, UString const& format);

    // At most 15 characters. A zero-width input range shows outMin.
    UString ConvertToString(Value* value, float hardwareValue) override;

private:
    float fInMin;
    float fInMax;
    float fOutMin;
    float fOutMax;
    std::string fFormat;
};
