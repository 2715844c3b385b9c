/*
 * Turns drags on an EQ graph into parameter values, and parameter changes back into handle
 * positions. Each handle registers with its values in Connect, and their reports come back through
 * SetValue, which alters the handle but writes nothing back. A drag enters through Set, which
 * moves the handle, stores the value and then broadcasts it to the hardware. The two width bars
 * instead pass a drag to their shared controller, which derives the width from the distance to the
 * band's frequency and places both bars again.
 */
#include "graph/EQControlPoints.h"

#include "graph/GraphPane.h"

#include "controls/ConsoleSkin.h"
#include "model/Value.h"
#include "model/ValueControlPoints.h"

#include "UI/Path.h"

#include <algorithm>
#include <cmath>

int const kBandColorColumn[7] = {1, 2, 4, 3, 0, 5, 1};

namespace
{

// The bold picture's cells are one pixel smaller than the bold box on each side.
constexpr float kBoldCell = 9;

// A band outside 0 to 6 falls back to column 0, HMF's own, instead of reading past the table.
int ColumnOf(int band)
{
    return band >= 0 && band < 7 ? kBandColorColumn[band] : 0;
}

} // namespace

// Band handle ------------------------------------------------------------------------------------

FreqGainControlPoint::FreqGainControlPoint(GraphPane& pane, int band)
    : GraphControlPoint(pane), fBand(band), fTargets(GetSkinImage(kKQEQTargets)),
      fTargetsBold(GetSkinImage(kKQEQTargetsBold))
{
    // Without the pane's ranges, only limits given to SetBounds hold the handle, and these start
    // out infinite.
    SetBoundToGraph(false);
}

FreqGainControlPoint::~FreqGainControlPoint()
{
    Disconnect();
}

// Takes over each value's current state without broadcasting. A null value leaves its coordinate
// or the on/off state as it was.
void FreqGainControlPoint::Connect(ValuePreemptiveWithControlPoints* frequency,
                                   ValuePreemptiveWithControlPoints* gain, Value* enable)
{
    fFrequency = frequency;
    fGain = gain;
    fEnable = enable;
    if (fFrequency != nullptr)
    {
        fFrequency->SetControlPoint(this);
        MoveToX(fFrequency->GetControlPointValue());
    }
    if (fGain != nullptr)
    {
        fGain->SetControlPoint(this);
        MoveToY(fGain->GetControlPointValue());
    }
    if (fEnable != nullptr)
    {
        fEnable->SetUIControl(this);
        fBandOff = fEnable->GetUIControlValue() == 0.0f;
    }
}

void FreqGainControlPoint::Disconnect()
{
    if (fFrequency != nullptr)
        fFrequency->DisconnectControlPoint(this);
    if (fGain != nullptr)
        fGain->DisconnectControlPoint(this);
    if (fEnable != nullptr)
        fEnable->DisconnectUIControl(this);
    fFrequency = nullptr;
    fGain = nullptr;
    fEnable = nullptr;
}

void FreqGainControlPoint::SetValue(Value* v, float x)
{
    // A null v would otherwise match an unconnected fFrequency and move the handle.
    if (v == nullptr)
        return;
    if (v == fFrequency)
        MoveToX(x);
    else if (v == fGain)
        MoveToY(x);
    else if (v == fEnable)
        fBandOff = x == 0.0f;
}

void FreqGainControlPoint::MoveToX(float x)
{
    MoveTo(x, GetY());
}

void FreqGainControlPoint::MoveToY(float y)
{
    MoveTo(GetX(), y);
}

void FreqGainControlPoint::Set(float x, float y)
{
    // A coordinate that is not a finite number keeps the handle's own, so it never reaches the
    // hardware.
    if (!std::isfinite(x))
        x = GetX();
    if (!std::isfinite(y))
        y = GetY();
    // MoveTo limits again, but the values below must receive the same limited coordinates as the
    // handle.
    Constrain(&x, &y, 0, 0);
    MoveTo(x, y);
    if (fFrequency != nullptr)
        fFrequency->SetControlPointValue(x, nullptr);
    if (fGain != nullptr)
        fGain->SetControlPointValue(y, nullptr);
    if (fFrequency != nullptr)
        fFrequency->BroadcastToHardware();
    else if (fGain != nullptr)
        fGain->BroadcastToHardware();
}

void FreqGainControlPoint::Clicked(long modifiers, bool)
{
    if (!ModifierKeys::JustOptionKey((unsigned long)modifiers))
        return;
    // A band that was off writes 1, one that was on writes 0. The flag flips even with no enable
    // value connected.
    bool wasOff = fBandOff;
    fBandOff = !fBandOff;
    if (fEnable != nullptr)
    {
        fEnable->SetUIControlValue(wasOff ? 1.0f : 0.0f, 0, nullptr);
        fEnable->BroadcastToHardware();
    }
}

Zorbine::Rect FreqGainControlPoint::GetBox() const
{
    Zorbine::Size s = fBold ? kFreqGainControlPointSizeBold : kFreqGainControlPointSize;
    float cx = GetPane().XToPixel(GetX());
    float cy = GetPane().YToPixel(GetY());
    return Zorbine::Rect{cx - s.width / 2, cy - s.height / 2, s.width, s.height};
}

bool FreqGainControlPoint::Contains(Zorbine::Point const& p) const
{
    return BoxContains(GetBox(), p);
}

void FreqGainControlPoint::DrawControl(Zorbine::DrawingContext& context)
{
    Zorbine::DrawingContext::WithSavedState saved(context);
    Zorbine::Rect b = GetBox();
    float x0 = std::trunc(b.x + 0.5f), y0 = std::trunc(b.y + 0.5f);
    float c = float(ColumnOf(fBand));
    if (!fBold)
    {
        context.Clip(Zorbine::Rect{x0, y0, b.width, b.height});
        // The whole sprite is shifted until the wanted cell lies in the clip: column 4 moves it 32
        // pixels left, and an unselected handle moves it 8 up, to the second row.
        float row = IsSelected() ? 0.0f : std::trunc(b.height);
        context.DrawImage(fTargets, Zorbine::Point{x0 - std::trunc(c * b.width), y0 - row});
        return;
    }
    context.FillRect(
        Zorbine::Rect{x0, y0, kFreqGainControlPointSizeBold.width, kFreqGainControlPointSizeBold.height},
        Zorbine::RGBAColor{0, 0, 0, 0.5f});
    // Clipping one pixel inside the 11 pixel box leaves a translucent black rim. Column 4 is a
    // shift of 36 here, and selection changes nothing.
    context.Clip(Zorbine::Rect{x0 + 1, y0 + 1, kBoldCell, kBoldCell});
    context.DrawImage(fTargetsBold, Zorbine::Point{x0 + 1 - kBoldCell * c, y0 + 1});
}

// Width bars -------------------------------------------------------------------------------------

BandwidthControlPoint::BandwidthControlPoint(GraphPane& pane, bool left)
    : GraphControlPoint(pane), fLeft(left), fColour(kRGBAWhite)
{
    SetVisible(false);
    // A wide band can reach past the axis: 3.2 octaves around 20 Hz put the lower bar near 6.6 Hz,
    // and clamping it to the pane would break the symmetry.
    SetBoundToGraph(false);
}

void BandwidthControlPoint::Set(float x, float y)
{
    Constrain(&x, &y, 0, 0);
    // The move comes first because the controller ignores the zeros it is passed and reads the
    // bar's stored x.
    MoveTo(x, y);
    if (fController != nullptr)
        fController->GraphControlPointChanged(this, 0, 0);
}

// At pixel 100 the left box spans 97 to 101.5 and its bar 98.75 to 100.25, so the pointer gets a
// margin around the bar.
Zorbine::Rect BandwidthControlPoint::GetBox() const
{
    GraphPane& pane = GetPane();
    float px = pane.XToPixel(GetX());
    float gap = std::trunc(-fGap);
    float x = fLeft ? px - 1 + std::trunc(gap - fBarWidth) : px - 1 + gap;
    float top = pane.YToPixel(pane.GetYMax());
    return Zorbine::Rect{x, top, 2 * fGap + fBarWidth, pane.YToPixel(pane.GetYMin())};
}

bool BandwidthControlPoint::Contains(Zorbine::Point const& p) const
{
    return BoxContains(GetBox(), p);
}

Zorbine::Rect BandwidthControlPoint::GetBar() const
{
    Zorbine::Rect b = Zorbine::StandardizeRect(GetBox());
    return Zorbine::Rect{b.x + fGap + 0.25f, b.y, fBarWidth, b.height};
}

void BandwidthControlPoint::DrawControl(Zorbine::DrawingContext& context)
{
    Zorbine::DrawingContext::WithSavedState saved(context);
    Zorbine::Path bar;
    bar.AddRect(GetBar());
    context.FillPath(bar, fColour);
}

// Width controller -------------------------------------------------------------------------------

BandwidthControlPointController::BandwidthControlPointController(BandwidthControlPoint* lower,
                                                                 BandwidthControlPoint* upper)
    : fLower(lower), fUpper(upper)
{
    fLower->SetController(this);
    fUpper->SetController(this);
}

BandwidthControlPointController::~BandwidthControlPointController()
{
    Disconnect();
}

void BandwidthControlPointController::Connect(ValueFreq* frequency, ValueQ* width)
{
    // Earlier values are unregistered first, so that they stop reporting here.
    Disconnect();
    fFrequency = frequency;
    fWidth = width;
    if (fFrequency != nullptr)
        fFrequency->SetControlPoint(this);
    if (fWidth != nullptr)
        fWidth->SetControlPoint(this);
}

void BandwidthControlPointController::Disconnect()
{
    if (fFrequency != nullptr)
        fFrequency->DisconnectControlPoint(this);
    if (fWidth != nullptr)
        fWidth->DisconnectControlPoint(this);
    fFrequency = nullptr;
    fWidth = nullptr;
}

void BandwidthControlPointController::SetBand(unsigned long band)
{
    fBand = band;
    if (band < 7)
    {
        fLower->SetColor(kSectionColorSolid[band]);
        fUpper->SetColor(kSectionColorSolid[band]);
    }
}

void BandwidthControlPointController::SetVisible(bool visible)
{
    fLower->SetVisible(visible);
    fUpper->SetVisible(visible);
}

void BandwidthControlPointController::SetEnabled(bool enabled)
{
    fLower->SetEnabled(enabled);
    fUpper->SetEnabled(enabled);
}

float BandwidthControlPointController::BandwidthToDisplaywidth(float q) const
{
    // A larger q brings the bars closer: q = 3 puts them 0.21 octaves apart, q = 0.01 puts them
    // 3.2 apart.
    return kWidthSum - q + fDisplayOffset;
}

float BandwidthControlPointController::DisplaywidthToBandwidth(float w) const
{
    return std::clamp(kWidthSum - w + fDisplayOffset, kMinimumWidth, kMaximumWidth);
}

void BandwidthControlPointController::SetValue(Value* v, float x)
{
    if (v == nullptr)
        return;
    if (v == fFrequency)
        CenterChanged();
    else if (v == fWidth)
        SetValue(x);
}

void BandwidthControlPointController::SetValue(float q)
{
    if (fFrequency == nullptr)
        return;
    // Each bar takes half the width: at 1000 Hz, q = 1.21 is 2 octaves, giving 500 and 2000 Hz.
    double f = fFrequency->GetControlPointValue();
    double w = BandwidthToDisplaywidth(q);
    fLower->MoveTo(float(f * std::pow(2.0, -w / 2)), 0);
    fUpper->MoveTo(float(f * std::pow(2.0, w / 2)), 0);
}

void BandwidthControlPointController::SetMinMax(float lo, float hi)
{
    if (fFrequency == nullptr)
        return;
    double f = fFrequency->GetControlPointValue();
    GraphPane& pane = fLower->GetPane();
    float yMin = pane.GetYMin(), yMax = pane.GetYMax();
    // The widest setting gives the lower bar its minimum, so hi comes first here. At 1000 Hz,
    // widths of 0.21 to 3.2 allow it about 330 to 930 Hz.
    fLower->SetBounds(float(f * std::pow(2.0, -double(hi) / 2)), float(f * std::pow(2.0, -double(lo) / 2)),
                      yMin, yMax);
    fUpper->SetBounds(float(f * std::pow(2.0, double(lo) / 2)), float(f * std::pow(2.0, double(hi) / 2)),
                      yMin, yMax);
}

void BandwidthControlPointController::CenterChanged()
{
    // The largest q gives the smallest display width, hence min and max. The limits must be
    // renewed before Update, or MoveTo would clamp the bars to the range around the old centre.
    float a = BandwidthToDisplaywidth(kMaximumWidth), b = BandwidthToDisplaywidth(kMinimumWidth);
    SetMinMax(std::min(a, b), std::max(a, b));
    Update();
}

void BandwidthControlPointController::Update()
{
    if (fWidth != nullptr)
        SetValue(fWidth->GetControlPointValue());
}

// Measured from the lower bar alone, relying on the symmetry. The result 0 lies below the smallest
// width and means that none could be computed.
float BandwidthControlPointController::GetValue() const
{
    if (fFrequency == nullptr)
        return 0;
    float w = 2.0f * std::log2(fFrequency->GetControlPointValue() / fLower->GetX());
    return std::isfinite(w) ? DisplaywidthToBandwidth(w) : 0.0f;
}

void BandwidthControlPointController::GraphControlPointChanged(GraphControlPoint* point, float, float)
{
    if (fFrequency == nullptr || fWidth == nullptr || point == nullptr)
        return;
    float f = fFrequency->GetControlPointValue();
    // A bar is half the width from the centre, hence the doubling: the upper bar at 2000 Hz around
    // 1000 Hz gives 2 octaves, so q = 1.21.
    float w = point == fLower ? 2.0f * std::log2(f / point->GetX()) : 2.0f * std::log2(point->GetX() / f);
    // A centre or bar at 0 Hz gives no width: nothing reaches the hardware.
    if (!std::isfinite(w))
        return;
    float q = DisplaywidthToBandwidth(w);
    if (q == fWidth->GetControlPointValue())
        return;
    fWidth->SetControlPointValue(q, nullptr);
    fWidth->BroadcastToHardware();
    // Both bars are placed from the stored width, so the one not dragged follows.
    Update();
}
