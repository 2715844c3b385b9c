/*
 * Shows one mix as a row of input strips followed by its master strip. A change of bus, scroll
 * position or width first updates the row's own numbers and then runs Reconnect, which corrects
 * the first input, unbinds all strips and binds those that fit. The active-bus Value reports back
 * through SetValue, so a bus change made by another control takes the same path as a direct call.
 * Each strip looks up its cross-point Values itself and leaves out the controls whose Value is
 * missing.
 */
#include "strips/MixesUIKarvomk3.h"

#include "strips/MixMasterUIKarvomk3.h"
#include "strips/MixStripParts.h"
#include "strips/StripLayout.h"
#include "strips/StripParts.h"

#include "controls/ChannelNameViews.h"
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/FaderView.h"
#include "controls/LevelMeters.h"
#include "controls/PanView.h"
#include "controls/ValueButtons.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "Prefs/Preference.h"

#include <algorithm>

namespace
{
constexpr Device::eInputFeature kMixesHasEQ = 512;
constexpr Device::eInputFeature kMixesHasDynamics = 1024;
constexpr Device::eInputFeature kMixesNameEditable = 8192;

constexpr Zorbine::Point Shifted(Zorbine::Point p)
{
    return Zorbine::Point{FX::kMixWidgetOffset.x + p.x, FX::kMixWidgetOffset.y + p.y};
}
constexpr Zorbine::Rect Shifted(Zorbine::Rect r)
{
    return Zorbine::Rect{FX::kMixWidgetOffset.x + r.x, FX::kMixWidgetOffset.y + r.y, r.width, r.height};
}

// A UI value as a mix or strip number: negative and not-a-number give 0, fractions are dropped.
uint32_t UnsignedFrom(float x)
{
    // The comparison is false for not-a-number, so that case takes the 0 branch together with the
    // negatives; testing x < 0 instead would let it through.
    return SaturateToUInt32(x > 0 ? x : 0);
}
} // namespace

// ---- MixUIKarvomk3

MixUIKarvomk3::MixUIKarvomk3(Zorbine::RequestHandler* parent, Device* device, Zorbine::View* /*parentView*/)
    : Zorbine::RequestHandler(parent), fDevice(device), fNameWell(GetSkinImage(kChannelNameWell)),
      fPanWell(GetSkinImage(kPanWell))
{
    SetDimensions(FX::kStripSize);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 8, kRGBABlack70);
    fName = PlaceNew<ChannelNameStereoView>(this, FX::kChannelNameOffset, true);
    fFocus = MakeFocusButton(this, FX::kFocusGrabbyOffset);
    fPan = PlaceNew<PanView>(this, Shifted(kPannerOffset), true, false);
    fFader = std::make_unique<FaderView>(this);
    PlaceMixFader(*fFader);
    fSolo = PlaceNew<RedButton>(this, Shifted(kSoloButtonOffset), true);
    fMute = PlaceNew<YellowButton>(this, Shifted(kMuteButtonOffset), true);
    fMeter = PlaceNew<BusInputLevel>(this, FX::kLevelMeterOffset, true);
}

MixUIKarvomk3::~MixUIKarvomk3()
{
    Disconnect();
}

// Expects an unbound strip: a control whose Value is missing here is not touched, so it would keep
// the binding of the previous input. Reconnect therefore calls Disconnect first.
void MixUIKarvomk3::Connect(unsigned long mix, unsigned long input)
{
    if (fDevice == nullptr)
        return;
    fInput = static_cast<uint32_t>(input);
    // FOCUS is offered when the input has at least one of the two features; with neither, the
    // button is dimmed and disabled below.
    fFocusAllowed = fDevice->GetInputChannelStripFeatures(input, kMixesHasEQ, 0) ||
                    fDevice->GetInputChannelStripFeatures(input, kMixesHasDynamics, 0);
    fNameEditable = fDevice->GetInputChannelStripFeatures(input, kMixesNameEditable, 0);
    // The range is asked for parameter 10, the same one that feeds the meter's level below. The id
    // takes only the low byte of mix and input, so mix 258 would be looked up as 2.
    fMeterRange = static_cast<uint32_t>(fDevice->GetLevelMeterRange(MakeGlobalID(
        kSectionBusInput, static_cast<uint32_t>(mix & 0xFF), static_cast<uint32_t>(input & 0xFF), 10)));
    ApplyMeterRange(*fMeter, fMeterRange);
    // A missing pair Value counts as mono.
    Value* pair = fDevice->GetInputChannelStripValueByName(input, 0, 7, 0);
    const bool stereo = pair != nullptr && pair->GetUIControlValue() != 0;

    fName->Connect(fDevice, input, false);
    fName->AllowTextEdit(fNameEditable);

    Value* focus = fDevice->GetDeviceValueByName(2);
    const unsigned long first = fDevice->GetFirstChannelInput(input);
    if (!fFocusAllowed)
    {
        fFocusAlpha = FX::kDimmedAlpha;
        fFocus->SetAlpha(fFocusAlpha);
        fFocus->SetEnable(false);
    }
    else if (focus != nullptr && first != Device::kNone)
    {
        // The button stands for this strip's first channel, encoded as an input id; output strips
        // pass true in the same call.
        fFocus->Connect(focus, static_cast<long>(Device::CreateIOID(first, false)));
        fFocusAlpha = 1;
        fFocus->SetAlpha(fFocusAlpha);
        fFocus->SetEnable(true);
    }

    // Looks up one parameter of this input in this mix. The result may be null, hence the test
    // before each binding.
    auto cross = [&](unsigned long parameter, unsigned long member = 0)
    { return fDevice->GetBusInputChannelStripValueByName(mix, input, parameter, member); };
    // The pan Value alone decides whether the control binds; the other two are passed on as found,
    // null included.
    if (Value* pan = cross(8))
        fPan->Connect(pan, cross(7), pair);
    if (Value* fader = cross(4))
        fFader->Connect(fader);
    if (Value* solo = cross(1))
        fSolo->Connect(solo);
    if (Value* mute = cross(2))
        fMute->Connect(mute);
    ConnectBusMeter(*fMeter, fDevice, stereo, cross(10, 0), stereo ? cross(10, 1) : nullptr, cross(11, 0),
                    stereo ? cross(11, 1) : nullptr);
}

// Must also work on strips that were never connected, because Reconnect unbinds the whole set and
// not just the visible ones.
void MixUIKarvomk3::Disconnect()
{
    fName->Disconnect();
    fFocus->Disconnect();
    fPan->Disconnect();
    fFader->Disconnect();
    fSolo->Disconnect();
    fMute->Disconnect();
    fMeter->Disconnect();
}

void MixUIKarvomk3::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void MixUIKarvomk3::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fNameWell, Zorbine::Point{0, 0});
    canvas.DrawImage(fPanWell, FX::kMixWidgetOffset);
    fBodies.Draw(canvas, fMeterRange);
    DrawCaption(canvas, "SOLO", Shifted(kSoloStringRect), 8);
    DrawCaption(canvas, "MUTE", Shifted(kMuteStringRect), 8);
}

// ---- MixesUIKarvomk3

MixesUIKarvomk3::MixesUIKarvomk3(Zorbine::RequestHandler* parent, Device* device, unsigned long columns)
    : Zorbine::RequestHandler(parent), fDevice(device), fScrollBar(*this)
{
    // The cap comes before the cast to long: a huge unsigned count would otherwise turn negative
    // and shrink the row to one column.
    SetColumns(static_cast<long>(std::min<unsigned long>(columns, FX::kMaxStripColumns)));
    if (fDevice != nullptr)
    {
        fPrefDomain = fDevice->GetDeviceUID();
        Zorbine::Preference prefs(fPrefDomain);
        long stored = 0;
        if (prefs.GetNumericProperty(UString(kPrefConsoleWindowFirstInput, UString::kUTF8Encoding), stored))
            fFirstInput = static_cast<uint32_t>(std::clamp<long>(stored, 0, UINT32_MAX));
        const unsigned long strips = fDevice->GetNumInputChannelStrips();
        // The stored position may come from a time with more strips. With 8 strips a stored 20
        // becomes 7, and with three input columns Reconnect then pulls it back to 5 to fill the
        // page.
        if (strips > 0)
            fFirstInput = static_cast<uint32_t>(std::min<unsigned long>(fFirstInput, strips - 1));
        fActiveBusValue = fDevice->GetDeviceValueByName(1);
        if (fActiveBusValue != nullptr)
        {
            fActiveBus = UnsignedFrom(fActiveBusValue->GetUIControlValue());
            fActiveBusValue->SetUIControl(this);
        }
    }
    // The full set of strips is built once, whatever the width, so resizing only shows, hides and
    // binds and never creates a strip.
    for (unsigned long i = 0; i < FX::kMaxStripColumns; ++i)
    {
        fStrips.push_back(std::make_unique<MixUIKarvomk3>(this, fDevice, this));
        fStrips.back()->PlaceInView(this, FX::kStripPitch * static_cast<float>(i), 0);
    }
    // This is a starting place past the last possible strip; Reconnect moves the master next to
    // the last strip shown.
    fMaster = std::make_unique<MixMasterUIKarvomk3>(this, fDevice, this);
    fMaster->PlaceInView(this, FX::kStripPitch * FX::kMaxStripColumns, 0);
    fScrollBar.PlaceInView(this, FX::kRowScrollBarOffset);
    fScrollBar.ShowHide(true);
}

MixesUIKarvomk3::~MixesUIKarvomk3()
{
    for (auto& strip : fStrips)
        strip->Disconnect();
    fStrips.clear();
    fMaster->Disconnect();
    fMaster.reset();
    // The row registered itself with this Value, so it has to sign off before it is destroyed.
    if (fActiveBusValue != nullptr)
        fActiveBusValue->DisconnectUIControl(this);
    if (fDevice != nullptr)
    {
        Zorbine::Preference prefs(fPrefDomain);
        prefs.SetNumericProperty(UString(kPrefConsoleWindowFirstInput, UString::kUTF8Encoding),
                                 static_cast<long>(fFirstInput));
    }
}

void MixesUIKarvomk3::SetColumns(long columns)
{
    // At least one column, the master strip's, so that the input columns never wrap below 0.
    fColumns = static_cast<uint32_t>(std::clamp<long>(columns, 1, static_cast<long>(FX::kMaxStripColumns)));
    // One column goes to the master: 8 columns leave 7 for inputs, and 1 column leaves none.
    fMixColumns = fColumns - 1;
    // The bar spans the input columns; 79 pixels or less hide it.
    const long width = static_cast<long>(FX::kStripPitch) * fColumns - 83;
    // The maximum is taken on the signed width, since a negative one would wrap to a huge number
    // in the cast.
    fScrollBar.SetWidth(static_cast<unsigned long>(std::max<long>(width, 0)));
    SetDimensions(FX::kStripPitch * static_cast<float>(fColumns), FX::kRowHeight);
}

// With 12 strips and 4 input columns, n is 4; a first input of 10 meets 12 <= 14 and becomes 8, so
// inputs 8 to 11 show. With only 3 strips n is 3 and the first input becomes 0. Since n never
// exceeds the strip count, the subtraction cannot wrap.
void MixesUIKarvomk3::Reconnect()
{
    if (fDevice == nullptr)
        return;
    const unsigned long strips = fDevice->GetNumInputChannelStrips();
    const unsigned long n = std::min<unsigned long>(fMixColumns, strips);
    // The last page is always full and an empty page is never shown.
    if (strips <= static_cast<unsigned long>(fFirstInput) + n)
        fFirstInput = static_cast<uint32_t>(strips - n);
    for (unsigned long i = 0; i < fStrips.size(); ++i)
        fStrips[i]->ShowHide(i < n);
    // Everything is unbound before anything is bound, because Connect leaves controls without a
    // Value as they were. Hidden strips lose their bindings here too.
    for (auto& strip : fStrips)
        strip->Disconnect();
    fMaster->Disconnect();
    for (unsigned long i = 0; i < n; ++i)
        fStrips[i]->Connect(fActiveBus, fFirstInput + i);
    fMaster->Connect(fActiveBus);
    fMaster->MoveTo(FX::kStripPitch * static_cast<float>(n), 0);
    // The range is set before the position. The correction above keeps the first input at or below
    // strips - n, so the step fits the new range.
    fScrollBar.SetNumSteps(strips - n, n);
    fScrollBar.SetStep(fFirstInput);
}

void MixesUIKarvomk3::SetActiveBus(unsigned long mix)
{
    fActiveBus = static_cast<uint32_t>(std::min<unsigned long>(mix, UINT32_MAX));
    Reconnect();
}

// Scrolls by the least amount needed. With first input 4 and 3 input columns, 4 to 6 are visible:
// input 5 changes nothing, input 2 becomes the first, and input 9 gives 9 - 3 + 1 = 7, which puts
// it in the last column.
void MixesUIKarvomk3::MakeChannelVisible(unsigned long input)
{
    // Signed, so that a row whose only column is the master's compares without wrapping.
    const long long last = static_cast<long long>(fFirstInput) + static_cast<long long>(fMixColumns) - 1;
    if (input < fFirstInput)
        fFirstInput = static_cast<uint32_t>(input);
    else if (static_cast<long long>(input) <= last)
        return;
    else
        fFirstInput =
            static_cast<uint32_t>(std::max<long long>(0, static_cast<long long>(input) - fMixColumns + 1));
    Reconnect();
}

void MixesUIKarvomk3::Resize(long columns)
{
    SetColumns(columns);
    Reconnect();
}

void MixesUIKarvomk3::ScrollPosChanged(ScrollBarBase*, unsigned long position)
{
    fFirstInput = static_cast<uint32_t>(std::min<unsigned long>(position, UINT32_MAX));
    Reconnect();
}

void MixesUIKarvomk3::SetValue(Value* value, float uiValue)
{
    // The null test matters when the device has no active-bus Value: a null argument would
    // otherwise match the null member.
    if (value != nullptr && value == fActiveBusValue)
        SetActiveBus(UnsignedFrom(uiValue));
}
