/*
 * Places, binds and paints the fader and bus meter that mix strips have in common. Nothing here is
 * kept between calls except the two body pictures in FaderBodies. A strip holds the meter range
 * and hands the same number to the meter and to the body drawing, so scale and picture agree.
 */
#include "strips/MixStripParts.h"

#include "strips/StripLayout.h"

#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/FaderView.h"
#include "controls/LevelMeters.h"
#include "model/Device.h"

#include "XML/XMLSerializableUtils.h"

void PlaceMixFader(FaderView& fader)
{
    // Both offsets are relative to the mix widget block, so the block's own origin is added to
    // each.
    fader.MoveToFader(
        Zorbine::Point{FX::kMixWidgetOffset.x + kFaderOffset.x, FX::kMixWidgetOffset.y + kFaderOffset.y});
    fader.MoveToReadout(Zorbine::Point{FX::kMixWidgetOffset.x + kFaderReadoutOffset.x,
                                       FX::kMixWidgetOffset.y + kFaderReadoutOffset.y});
    fader.ShowHide(true);
}

void ApplyMeterRange(BusInputLevel& meter, uint32_t range)
{
    meter.SetPlus12(range == 1);
}

void ConnectBusMeter(BusInputLevel& meter, Device* device, bool stereo, Value* left, Value* right,
                     Value* rmsLeft, Value* rmsRight)
{
    // Level and RMS are tested apart, so either can bind without the other; a stereo pair with one
    // side missing stays unbound.
    if (stereo)
    {
        if (left != nullptr && right != nullptr)
            meter.Connect(left, right);
        if (rmsLeft != nullptr && rmsRight != nullptr)
            meter.ConnectRMS(rmsLeft, rmsRight);
    }
    else
    {
        if (left != nullptr)
            meter.Connect(left);
        if (rmsLeft != nullptr)
            meter.ConnectRMS(rmsLeft);
    }
    if (Value* hold = device->GetDeviceValueByName(3))
        meter.ConnectPeakHoldTime(hold);
}

FaderBodies::FaderBodies() : normal(GetSkinImage(kFaderBody)), plus12(GetSkinImage(kFaderBodyPlus)) {}

void FaderBodies::Draw(ControlCanvas& canvas, uint32_t range) const
{
    if (range == 0)
        canvas.DrawImage(normal, FX::kFaderBodyOffset);
    else if (range == 1)
        canvas.DrawImage(plus12, FX::kFaderBodyOffset);
}

void DrawCaption(ControlCanvas& canvas, char const* key, Zorbine::Rect const& rect, unsigned long points)
{
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, points, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString(key), rect, Zorbine::kTextAlignCenter);
}
