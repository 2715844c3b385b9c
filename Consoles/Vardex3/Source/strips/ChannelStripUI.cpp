/*
 * Holds what both strip kinds need: turning a small-graph selection into a stored choice, reading
 * two device parameters when the device or the Value may be absent, and remembering the alpha
 * given to each view.
 */
#include "strips/ChannelStripUI.h"

#include "controls/ConsoleSkin.h"
#include "controls/UIModifierFlags.h"
#include "model/Device.h"
#include "model/Saturate.h"
#include "model/Value.h"

void ChannelStripUI::DoClick(Zorbine::Point const&, unsigned long, bool) {}

void SmallGraphChoice::Apply(unsigned long selection, unsigned long modifiers)
{
    if (selection <= 5)
    {
        eqSection = FX::kRadio2EQBand[selection];
        dynamicsShown = false;
        allSections = (modifiers & kModifierOption) == 0;
    }
    else if (selection == 6)
    {
        // The EQ section stays as it was, since an input strip still connects its hidden EQ graph
        // with it.
        dynamicsShown = true;
    }
}

bool ReadDSPLimit(Device* device, unsigned long& channel, bool& isOutput)
{
    // When this gives false, channel and isOutput are left untouched, so a caller has to test the
    // result before using them.
    Value* limit = device != nullptr ? device->GetDeviceValueByName(9) : nullptr;
    if (limit == nullptr)
        return false;
    const float ui = limit->GetUIControlValue();
    // Negative numbers and not-a-number give 0, 2^32 and above the all-ones id.
    Device::ConvertIOID(SaturateToUInt32(ui > 0 ? ui : 0), channel, isOutput);
    return true;
}

float DeviceSampleRate(Device* device)
{
    Value* rate = device != nullptr ? device->GetDeviceValueByName(5) : nullptr;
    return rate != nullptr ? rate->GetUIControlValue() : 0;
}

void AlphaRecord::Set(Zorbine::View* view, float alpha)
{
    if (view == nullptr)
        return;
    view->SetAlpha(alpha);
    fAlpha[view] = alpha;
}

float AlphaRecord::Of(Zorbine::View const* view) const
{
    auto found = fAlpha.find(view);
    return found != fAlpha.end() ? found->second : 1.0f;
}
