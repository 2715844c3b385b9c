/*
 * Turns the stored Values of one channel strip into the numbers the EQ filters are computed from.
 * Each parameter getter goes through Find, which maps a section to its page, and GetStripValue,
 * which picks the input or output side of the device. GetFreq also depends on the sample rate, so
 * SetSampleRate must have run before its results mean anything.
 */
#include "eq/DataForUI.h"

#include "model/Device.h"
#include "model/ValueControlPoints.h"

#include <cmath>

namespace
{

constexpr unsigned long kParamFreq = 1;
constexpr unsigned long kParamGain = 2;
constexpr unsigned long kParamWidth = 3;
constexpr unsigned long kParamEnabled = 4;
constexpr unsigned long kParamType = 5;
constexpr unsigned long kFirstSectionPage = 2;

// The control-point value of a Value that has one, else the fallback.
float ControlPointValue(Value* v, float fallback)
{
    // The cast yields null both for a null Value and for one of another class, so both take the
    // fallback.
    auto* cp = dynamic_cast<ValuePreemptiveWithControlPoints*>(v);
    return cp != nullptr ? cp->GetControlPointValue() : fallback;
}

} // namespace

Value* GetStripValue(Device* device, unsigned long strip, bool isOutput, unsigned long page,
                     unsigned long param)
{
    if (device == nullptr)
        return nullptr;
    if (isOutput)
        return strip < device->GetNumOutputChannelStrips()
                   ? device->GetOutputChannelStripValueByName(strip, page, param, 0)
                   : nullptr;
    return strip < device->GetNumInputChannelStrips()
               ? device->GetInputChannelStripValueByName(strip, page, param, 0)
               : nullptr;
}

DataForUI::DataForUI(Device* device, float sampleRate) : fDevice(device)
{
    SetSampleRate(sampleRate);
}

void DataForUI::SetSampleRate(float sampleRate)
{
    fSampleRate = sampleRate;
    // At 48000 Hz this is about 0.000131, so a 1000 Hz band becomes about 0.131 radians per
    // sample.
    fRadiansPerHz = float(kTwoPi / double(sampleRate));
}

Value* DataForUI::Find(int section, unsigned long parameter) const
{
    // Checked before the cast below, where a negative section would wrap to a huge page number.
    if (section < 0 || section >= KQEQKernel::kNumSections)
        return nullptr;
    return GetStripValue(fDevice, fStrip, fIsOutput, kFirstSectionPage + static_cast<unsigned long>(section),
                         parameter);
}

int DataForUI::GetNumSections() const
{
    return KQEQKernel::kNumSections;
}

bool DataForUI::GetEnabled(int section) const
{
    Value* v = Find(section, kParamEnabled);
    return v != nullptr && v->GetUIControlValue() == 1.0f;
}

float DataForUI::GetFreq(int section) const
{
    auto* cp = dynamic_cast<ValuePreemptiveWithControlPoints*>(Find(section, kParamFreq));
    return cp != nullptr ? cp->GetControlPointValue() * fRadiansPerHz : kMissingFreq;
}

float DataForUI::GetGain(int section) const
{
    return ControlPointValue(Find(section, kParamGain), 0.0f);
}

float DataForUI::GetWidth(int section) const
{
    return ControlPointValue(Find(section, kParamWidth), 1.0f);
}

int DataForUI::GetOrder(int section) const
{
    // The same parameter serves as the order here and as the shape in GetType.
    Value* v = Find(section, kParamType);
    if (v == nullptr)
        return 2;
    // The order is the stored value plus 1, held to the 1 to 6 poles the filters are built for.
    const float order = v->GetUIControlValue() + 1.0f;
    // Written as a negation so that not-a-number also ends here and never reaches the integer
    // cast.
    if (!(order >= 1.0f))
        return 1;
    // Compared as a float before the cast, which keeps huge values from overflowing int; a stored
    // 2 gives order 3.
    return order >= float(KQEQKernel::kMaxOrder) ? KQEQKernel::kMaxOrder : static_cast<int>(order);
}

int DataForUI::GetType(int section) const
{
    if (section == 0)
        return 4; // high-pass
    if (section == KQEQKernel::kNumSections - 1)
        return 3; // low-pass
    // Only sections 1 to 5 take their type from the stored shape.
    if (section < 1 || section > 5)
        return 5;
    Value* v = Find(section, kParamType);
    if (v == nullptr)
        return 5;
    const float value = v->GetUIControlValue();
    if (!(value >= 0.0f && value < 5.0f))
        return 5;
    const int shape = static_cast<int>(value);
    // Shapes 0 to 3 become types 5 to 8; shape 4 goes on to the shelf cases, which exist only on
    // sections 1 and 5, so on section 3 it gives type 5.
    if (shape <= 3)
        return shape + 5;
    if (section == 1)
        return 1; // low shelf
    if (section == 5)
        return 2; // high shelf
    return 5;
}
