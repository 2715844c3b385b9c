/*
 * Looks up a strip's name and stereo Values on page 0 of a device; without a device the answers
 * are null and false, for outputs too.
 */
#include "controls/StereoName.h"

#include "model/Device.h"
#include "model/Value.h"

namespace
{
// The name parameter of page 0: 8 on inputs, 5 on outputs.
constexpr unsigned long kInputNameParameter = 8;
constexpr unsigned long kOutputNameParameter = 5;
constexpr unsigned long kStereoPairParameter = 7;
} // namespace

Value* GetStripNameValue(Device* device, unsigned long strip, bool isOutput, unsigned long member)
{
    if (device == nullptr)
        return nullptr;
    return isOutput ? device->GetOutputChannelStripValueByName(strip, 0, kOutputNameParameter, member)
                    : device->GetInputChannelStripValueByName(strip, 0, kInputNameParameter, member);
}

bool GetStripIsStereo(Device* device, unsigned long strip, bool isOutput)
{
    if (device == nullptr)
        return false;
    if (isOutput)
        return true;
    Value* pair = device->GetInputChannelStripValueByName(strip, 0, kStereoPairParameter, 0);
    // An input without the pair parameter counts as mono, and any non-zero number, not just 1, as
    // stereo.
    return pair != nullptr && pair->GetUIControlValue() != 0.0f;
}
