/*
 * Binds the device's meter Values to bars, dots and texts, and draws what the two views paint
 * themselves. MeterDisplay::Connect first settles the strip's stereo state and range in members,
 * and the helpers read these to bind the long bar, the dot matrix and the names; later changes
 * arrive through the SetValue overloads, and Disconnect must release one strip before the next is
 * connected. OutputLevelMeter watches the monitor enables of the output strips and packs the
 * enabled strips into adjoining columns, so a change of one enable rebinds the whole block.
 */
#include "strips/MeterDisplay.h"

#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/FittedText.h"
#include "controls/LevelMeters.h"
#include "model/ChannelStripNames.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/Value.h"

#include "UI/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
constexpr unsigned long kDisplayParamStereoPair = 7;
constexpr unsigned long kParamBusAssign = 1;
constexpr unsigned long kBusUnassigned = 255;
constexpr unsigned long kParamBusInputLevel = 10;
constexpr unsigned long kDisplayParamOutputLevel = 12;
constexpr unsigned long kDisplayParamOutputRMS = 13;
constexpr unsigned long kDisplayParamInputPreLevel = 25;
constexpr unsigned long kDisplayParamInputPostLevel = 26;
constexpr unsigned long kDisplayParamInputPreRMS = 27;
constexpr unsigned long kDisplayParamInputPostRMS = 28;
constexpr unsigned long kDisplayParamInputClip = 29;
constexpr unsigned long kDisplayDeviceParamPeakHoldTime = 3;
constexpr unsigned long kOutputMonitorPage = 13;
constexpr unsigned long kParamMasterFaderEnable = 1;

void DrawFitted(ControlCanvas& canvas, UString const& text, Zorbine::Rect const& r, unsigned long points,
                Zorbine::RGBAColor const& colour)
{
    DrawStringFitted(canvas, text, r, Zorbine::kFontBoldCondensedLocalizable, points, colour);
}

// Clears the caller's pointer after releasing the control, so a second call on the same slot does
// nothing.
void Unbind(Value*& value, UIControl* control)
{
    if (value != nullptr)
        value->DisconnectUIControl(control);
    value = nullptr;
}
} // namespace

// The long bar exists with or without a device, but the dot matrix only with one; that is why
// fBusDots is tested for null elsewhere and fBigMeter is not.
MeterDisplay::MeterDisplay(Device* device)
    : fDevice(device), fBigMeter(new MeterBridgeBigLevel), fTicksImage(GetSkinImage(kMeterTicks))
{
    fBigMeter->PlaceInView(this, FX::kMeterDisplayBigMeterOffset);
    fBigMeter->ShowHide(true);
    if (fDevice == nullptr)
        return;
    switch (fDevice->GetNumMixBusses())
    {
    case 4:
        fBusDots = new MeterBridgeBusDots4;
        break;
    case 5:
        fBusDots = new MeterBridgeBusDots5;
        break;
    default:
        fBusDots = new MeterBridgeBusDots;
        break;
    }
    fBusDots->PlaceInView(this, FX::kMeterDisplayBusDotsOffset);
    fBusDots->ShowHide(true);
}

MeterDisplay::~MeterDisplay()
{
    Disconnect();
    delete fBusDots;
    delete fBigMeter;
}

bool MeterDisplay::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

// Channel, stereo flag and range must be settled before the helpers run, since they read these
// members instead of taking arguments. Earlier bindings are not released here: the bus assignment
// slots are simply overwritten, so a caller that switches strips calls Disconnect first.
void MeterDisplay::Connect(unsigned long strip, bool isOutput, bool isPost)
{
    if (fDevice == nullptr)
        return;
    fChannel = static_cast<uint32_t>(strip);
    fIsOutput = isOutput;
    fIsPost = isPost;
    fPlusRange = false;
    unsigned long first = 0;
    if (isOutput)
    {
        if (strip < fDevice->GetNumOutputChannelStrips())
        {
            first = fDevice->GetFirstChannelOutput(strip);
            fIsStereo = true;
        }
    }
    else if (strip < fDevice->GetNumInputChannelStrips())
    {
        first = fDevice->GetFirstChannelInput(strip);
        // The pair Value is read once and not watched, so a change of pairing shows only after
        // another Connect.
        if (Value* pair = fDevice->GetInputChannelStripValueByName(strip, 0, kDisplayParamStereoPair, 0))
            fIsStereo = pair->GetUIControlValue() != 0.0f;
    }
    fPlusRange = fDevice->GetLevelMeterRange(first, isOutput, isPost) == 1;
    ConnectDescription();
    ConnectBusDots();
    ConnectBigMeter();
    ConnectBusAssigns();
    ConnectCustomChannelNames(fDevice, strip, isOutput, fNameValue[0], fNameValue[1], this);
    Inval();
}

// Releases the Values but keeps the channel, flags and texts, so the old name is still drawn until
// the next Connect.
void MeterDisplay::Disconnect()
{
    fBigMeter->Disconnect();
    if (fBusDots != nullptr)
        fBusDots->Disconnect();
    DisconnectBusAssigns();
    Unbind(fNameValue[0], this);
    Unbind(fNameValue[1], this);
}

void MeterDisplay::ConnectBusAssigns()
{
    if (fDevice == nullptr)
        return;
    const unsigned long busses = std::min(fDevice->GetNumMixBusses(), FX::kMeterDisplayMaxBusses);
    for (unsigned long b = 0; b < busses; ++b)
    {
        fBusAssignValue[b] = fDevice->GetMixBusValueByName(b, 0, kParamBusAssign);
        if (fBusAssignValue[b] != nullptr)
            fBusAssignValue[b]->SetUIControl(this);
    }
}

void MeterDisplay::DisconnectBusAssigns()
{
    for (Value*& value : fBusAssignValue)
        Unbind(value, this);
}

// An input with fIsPost set and rms true gives parameter 28; for an output fIsPost plays no part.
// Returns null without a device.
Value* MeterDisplay::GetValue(unsigned long side, bool rms) const
{
    if (fDevice == nullptr)
        return nullptr;
    if (fIsOutput)
        return fDevice->GetOutputChannelStripValueByName(
            fChannel, 0, rms ? kDisplayParamOutputRMS : kDisplayParamOutputLevel, side);
    const unsigned long parameter = fIsPost ? (rms ? kDisplayParamInputPostRMS : kDisplayParamInputPostLevel)
                                            : (rms ? kDisplayParamInputPreRMS : kDisplayParamInputPreLevel);
    return fDevice->GetInputChannelStripValueByName(fChannel, 0, parameter, side);
}

Value* MeterDisplay::GetClipValue(unsigned long member) const
{
    return fDevice->GetInputChannelStripValueByName(fChannel, 0, kDisplayParamInputClip, member);
}

// A stereo strip is bound in pairs: if either side's Value is null, that reading is not bound at
// all, while the other readings are still tried.
void MeterDisplay::ConnectBigMeter()
{
    if (fDevice == nullptr)
        return;
    if (fIsStereo)
    {
        Value* left = GetValue(0, false);
        Value* right = GetValue(1, false);
        if (left != nullptr && right != nullptr)
            fBigMeter->Connect(left, right);
        Value* rmsLeft = GetValue(0, true);
        Value* rmsRight = GetValue(1, true);
        if (rmsLeft != nullptr && rmsRight != nullptr)
            fBigMeter->ConnectRMS(rmsLeft, rmsRight);
        // Only the first inputs carry clip readings.
        if (!fIsOutput && fChannel == 0)
        {
            Value* clipLeft = GetClipValue(0);
            Value* clipRight = GetClipValue(1);
            if (clipLeft != nullptr && clipRight != nullptr)
                fBigMeter->ConnectClip(clipLeft, clipRight);
        }
    }
    else
    {
        if (Value* peak = GetValue(0, false))
            fBigMeter->Connect(peak);
        if (Value* rms = GetValue(0, true))
            fBigMeter->ConnectRMS(rms);
        // In mono the first two inputs are strips 0 and 1, each reading member 0; in stereo they
        // are the two members of strip 0, hence the different channel tests.
        if (!fIsOutput && fChannel <= 1)
            if (Value* clip = GetClipValue(0))
                fBigMeter->ConnectClip(clip);
    }
    fBigMeter->SetType(fPlusRange ? MeterBridgeBigLevel::kTypePlus : MeterBridgeBigLevel::kTypeZero);
    if (Value* hold = fDevice->GetDeviceValueByName(kDisplayDeviceParamPeakHoldTime))
        fBigMeter->ConnectPeakHoldTime(hold);
}

// Fills a flat table of level Values, grouped by bus, and hands it to the matrix. Bus 3 takes
// slots 6 and 7 for a stereo strip but slot 3 for a mono one. The slots of unassigned buses stay
// null, so the other buses keep their places. For an output strip the matrix is hidden and left
// unbound.
void MeterDisplay::ConnectBusDots()
{
    if (fBusDots == nullptr || fDevice == nullptr)
        return;
    if (fIsOutput)
    {
        fBusDots->ShowHide(false);
        return;
    }
    fBusDots->ShowHide(true);
    // The matrix has room for 8 buses; a model with more shows its first 8.
    std::array<Value*, 2 * FX::kMeterDisplayMaxBusses> levels{};
    const unsigned long busses = std::min(fDevice->GetNumMixBusses(), FX::kMeterDisplayMaxBusses);
    const unsigned long sides = fIsStereo ? 2 : 1;
    for (unsigned long b = 0; b < busses; ++b)
    {
        Value* assign = fDevice->GetMixBusValueByName(b, 0, kParamBusAssign);
        if (assign == nullptr)
            continue;
        const float code = assign->GetUIControlValue();
        // Converting NaN, infinity or a value such as -1 to an unsigned integer is undefined, so
        // these are ruled out before the cast; such a code counts as assigned.
        if (std::isfinite(code) && code >= 0 && static_cast<unsigned long>(code) == kBusUnassigned)
            continue;
        for (unsigned long side = 0; side < sides; ++side)
            levels[b * sides + side] =
                fDevice->GetBusInputChannelStripValueByName(b, fChannel, kParamBusInputLevel, side);
    }
    if (fIsStereo)
        fBusDots->ConnectStereo(levels.data());
    else
        fBusDots->ConnectMono(levels.data());
}

void MeterDisplay::ConnectDescription()
{
    if (fDevice == nullptr)
        return;
    GetStereoName(fDevice, fChannel, fIsOutput, kAppendStereoIndexWhenDefault, kIncludeNone, fName);
    fDescription = UString();
    GetChannelNameDetailedDescription(fDevice, fChannel, fIsOutput, fDescription);
}

// Null must be turned away first, because unused slots of fBusAssignValue are null and would match
// it. The dots are then unbound and rebuilt from the assignments as they stand now, which leaves
// out a bus that has just become unassigned.
void MeterDisplay::SetValue(Value* value, float)
{
    if (value == nullptr)
        return;
    if (std::find(fBusAssignValue.begin(), fBusAssignValue.end(), value) == fBusAssignValue.end())
        return;
    if (fBusDots != nullptr)
        fBusDots->Disconnect();
    ConnectBusDots();
}

void MeterDisplay::SetValue(Value* value, UString const&)
{
    if (value == nullptr || (value != fNameValue[0] && value != fNameValue[1]))
        return;
    ConnectDescription();
    Inval();
}

// Only forgets the pointer, as the Value is going away; a slot left set would make a later Unbind
// call into a dead object.
void MeterDisplay::ValueDestroyed(Value* value)
{
    for (Value*& v : fBusAssignValue)
        if (v == value)
            v = nullptr;
    for (Value*& v : fNameValue)
        if (v == value)
            v = nullptr;
}

void MeterDisplay::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void MeterDisplay::Draw(ControlCanvas& canvas)
{
    DrawFitted(canvas, fName, FX::kMeterDisplayNameRect, 18, kRGBABlueMeterText);
    DrawFitted(canvas, fDescription, FX::kMeterDisplayDescriptionRect, 11, kRGBABlueMeterText);
    CanvasSavedState saved(canvas);
    canvas.Clip(FX::kMeterDisplayTicksRect);
    // The picture's second row holds the scale with the region above 0 dB.
    const float y = fPlusRange ? FX::kMeterDisplayTicksRect.y - FX::kMeterDisplayTicksRect.height
                               : FX::kMeterDisplayTicksRect.y;
    // With the plus range y is 68 - 10 = 58, so the first row falls above the clip rectangle and
    // the second lands exactly in it.
    canvas.DrawImage(fTicksImage, Zorbine::Point{FX::kMeterDisplayTicksRect.x, y});
}

OutputLevelMeter::OutputLevelMeter(Device* device) : fDevice(device), fSprite(GetSkinImage(kOutputLevel))
{
    SetDimensions(FX::kOutputLevelMeterSize);
}

OutputLevelMeter::~OutputLevelMeter()
{
    DisconnectLevels();
    DisconnectMonitorEnables();
}

bool OutputLevelMeter::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks;
}

// Listens to disabled strips as well as enabled ones, since a strip that is off now must be able
// to rebuild the columns when it is switched on.
void OutputLevelMeter::ConnectMonitorEnables()
{
    if (fDevice == nullptr)
        return;
    const unsigned long strips = std::min<unsigned long>(fDevice->GetNumOutputChannelStrips(), kMaxPlaces);
    for (unsigned long i = 0; i < strips; ++i)
    {
        fMonitorEnableValue[i] =
            fDevice->GetOutputChannelStripValueByName(i, kOutputMonitorPage, kParamMasterFaderEnable, 0);
        if (fMonitorEnableValue[i] != nullptr)
            fMonitorEnableValue[i]->SetUIControl(this);
    }
}

void OutputLevelMeter::DisconnectMonitorEnables()
{
    for (Value*& value : fMonitorEnableValue)
        Unbind(value, this);
    Inval();
}

// Packs the enabled strips side by side, two places each, and skips the others. With strips 0 and
// 2 enabled, strip 0 takes places 0 and 1, strip 2 takes 2 and 3, and fNumPlaces ends at 4. With
// no strips, or more than kMaxPlaces, the count stays 0 and Draw shows just the base picture.
void OutputLevelMeter::ConnectLevels()
{
    if (fDevice == nullptr)
        return;
    fNumPlaces = 0;
    const unsigned long n = fDevice->GetNumOutputChannelStrips();
    if (n == 0 || n > kMaxPlaces)
        return;
    for (unsigned long i = 0; i < n; ++i)
    {
        Value* enable =
            fDevice->GetOutputChannelStripValueByName(i, kOutputMonitorPage, kParamMasterFaderEnable, 0);
        if (enable == nullptr || enable->GetUIControlValue() != 1.0f)
            continue;
        // The block holds 16 strips; further members of the monitor group are not shown.
        if (fNumPlaces + 2 > kMaxPlaces)
            break;
        for (unsigned long side = 0; side < 2; ++side)
        {
            const unsigned long place = fNumPlaces++;
            ConnectToPlace(fDevice->GetOutputChannelStripValueByName(i, 0, kDisplayParamOutputLevel, side),
                           place);
            ConnectToPlaceRms(fDevice->GetOutputChannelStripValueByName(i, 0, kDisplayParamOutputRMS, side),
                              place);
        }
    }
}

void OutputLevelMeter::DisconnectLevels()
{
    for (unsigned long place = 0; place < kMaxPlaces; ++place)
    {
        ConnectToPlace(nullptr, place);
        ConnectToPlaceRms(nullptr, place);
    }
    Inval();
}

// The order matters: ConnectLevels touches just the places it fills, so going from 4 columns to 2
// would otherwise leave places 2 and 3 bound.
void OutputLevelMeter::ReconnectLevels()
{
    DisconnectLevels();
    ConnectLevels();
}

void OutputLevelMeter::ConnectPeakHoldTime()
{
    if (fDevice != nullptr)
        if (Value* hold = fDevice->GetDeviceValueByName(kDisplayDeviceParamPeakHoldTime))
            LevelMeterView::ConnectPeakHoldTime(hold);
}

void OutputLevelMeter::DisconnectPeakHoldTime()
{
    LevelMeterView::ConnectPeakHoldTime(nullptr);
}

void OutputLevelMeter::SetValue(Value* value, float uiValue)
{
    if (value == nullptr)
        return;
    if (std::find(fMonitorEnableValue.begin(), fMonitorEnableValue.end(), value) != fMonitorEnableValue.end())
    {
        // A strip joining or leaving the monitor group re-lays the whole block.
        ReconnectLevels();
        return;
    }
    LevelMeterView::SetValue(value, uiValue);
}

void OutputLevelMeter::ValueDestroyed(Value* value)
{
    for (Value*& v : fMonitorEnableValue)
        if (v == value)
            v = nullptr;
    LevelMeterView::ValueDestroyed(value);
}

float OutputLevelMeter::ColumnWidth() const
{
    return fNumPlaces > 0 ? fWidth / static_cast<float>(fNumPlaces) : 0.0f;
}

// Shares the width evenly: with 4 places in the 47 wide view, place 3 begins at 35.25. One past
// the last place gives the right edge, which Draw relies on.
float OutputLevelMeter::ColumnLeft(unsigned long place) const
{
    return fNumPlaces > 0 ? static_cast<float>(place) * fWidth / static_cast<float>(fNumPlaces) : 0.0f;
}

// The sprite holds three pictures side by side, one view width apart: RMS at 0, level at 47 and
// the base at 94. The base is drawn first, then the level rectangles, and the RMS rectangles last
// and so on top.
void OutputLevelMeter::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fSprite, Zorbine::Point{-2 * fWidth, 0});
    if (fNumPlaces == 0)
        return;
    const bool showPeak = GetPeakHoldTime() != 0;
    std::vector<Zorbine::Rect> levels;
    std::vector<Zorbine::Rect> rms;
    for (uint32_t place = 0; place < fNumPlaces && place < kMaxPlaces; ++place)
    {
        const float x0 = ColumnLeft(place);
        const float w = ColumnLeft(place + 1) - x0;
        const float level = SafeFraction(ConvertOutputLevelToFraction(fLevel[place], false));
        // Flooring the top rounds the bar up to a whole height: a level of 0.5 gives floor(83.5) =
        // 83 and a bar 84 high.
        const float top = std::floor((1.0f - level) * fHeight);
        levels.push_back(Zorbine::Rect{x0, top, w, fHeight - top});
        const float peak = SafeFraction(ConvertOutputLevelToFraction(fPeak[place], false));
        // The hold mark is 2 high and joins the level list, so it is lit from the same picture;
        // the clamp keeps its top inside the view.
        if (showPeak && PeakShown(peak))
            levels.push_back(Zorbine::Rect{x0, std::max(0.0f, std::floor((1.0f - peak) * fHeight)), w, 2});
        const float r = SafeFraction(ConvertOutputLevelToFraction(fRMS[place], false));
        const float rmsTop = std::floor((1.0f - r) * fHeight);
        rms.push_back(Zorbine::Rect{x0, rmsTop, w, fHeight - rmsTop});
    }
    DrawLit(canvas, levels, fSprite, Zorbine::Point{-fWidth, 0});
    DrawLit(canvas, rms, fSprite, Zorbine::Point{0, 0});
}
