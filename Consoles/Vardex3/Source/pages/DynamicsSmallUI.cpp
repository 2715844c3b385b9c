/*
 * Shows one strip's compressor as a transfer curve and keeps that curve in step with the
 * threshold, ratio, trim and knee Values. Connect looks the Values up on the Device, hands them to
 * the knobs, handle and meter, and registers the panel with the four that shape the curve. A
 * change then arrives in SetValue, which calls Update to recompute the samples. Disconnect calls
 * into the Values, so it must run while they still exist. The graph setup, curve and stereo
 * functions work only on their arguments, which lets another page use them with its own graph.
 */
#include "pages/DynamicsSmallUI.h"

#include "pages/ThresholdControlPoint.h"

#include "graph/GraphBkgd.h"
#include "graph/GraphData.h"
#include "graph/GraphPlotStyle.h"
#include "graph/GraphTickStyle.h"

#include "controls/ConsoleSkin.h"
#include "controls/Knobs.h"
#include "controls/LevelMeters.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/ParamID.h"
#include "model/ValueControlPoints.h"
#include "usb/NaprilDSP.h"

#include "XML/XMLSerializableUtils.h"

#include <memory>
#include <vector>

namespace
{

// Belongs to input page 0. The parameter 7 read in Connect is on kPageComp and is the knee, so the
// two must not be merged.
constexpr unsigned long kStereoPairParam = 7;

} // namespace

GraphData* SetUpTransferGraph(GraphPane& pane, Zorbine::Rect const& box, Zorbine::Size size,
                              Zorbine::RGBAColor const& grid, unsigned long points,
                              ThresholdControlPoint*& handle)
{
    pane.PreSetBox(box);
    pane.SetDimensions(size);
    pane.PostSetBox(box);
    pane.ShowHide(true);
    pane.SetBackground(std::make_unique<SolidGraphBkgd>(kRGBATransparent));
    pane.SetXMin(kDynamicsGraphMin, false);
    pane.SetXMax(kDynamicsGraphMax, false);
    pane.SetYMin(kDynamicsGraphMin, false);
    pane.SetYMax(kDynamicsGraphMax, false);
    pane.SetXAxisLog(false, 0);
    pane.SetYAxisLog(false, 0);
    // Five ticks cut the 48 dB range into four equal cells; -36, for example, lies at (-36 + 48) /
    // 48 = 1/4 of the axis.
    pane.GetXTicks() = {-48, -36, -24, -12, 0};
    pane.GetYTicks() = {-48, -36, -24, -12, 0};
    pane.SetXTickStyle(std::make_unique<FullLineTickStyle>(grid, 1.0f));
    pane.SetYTickStyle(std::make_unique<FullLineTickStyle>(grid, 1.0f));
    // Takes its input range from the pane, so the axis limits must already be set.
    auto data = std::make_unique<GraphData>(pane.GetXMin(), pane.GetXMax(), points);
    // Fetched before the move below, which leaves the unique_ptr empty. The pane owns the data
    // from then on, and the caller's pointer lasts only as long as the pane keeps it.
    GraphData* curve = data.get();
    pane.AddDataSet(std::move(data), std::make_unique<LinePlotStyle>(kResponseLineColor, 2.0f));
    handle = pane.AddControlPoint(std::make_unique<ThresholdControlPoint>(pane));
    handle->SetBounds(kDynamicsGraphMin, kDynamicsGraphMax, kDynamicsGraphMin, kDynamicsGraphMax);
    return curve;
}

void UpdateTransferCurve(GraphPane& pane, GraphData& data, ValuePreemptiveWithControlPoints* threshold,
                         ValuePreemptiveWithControlPoints* ratio, Value* trim, Value* knee, bool withKnee)
{
    const float r = ratio != nullptr ? ratio->GetControlPointValue() : 1.0f;
    const float t = threshold != nullptr ? threshold->GetControlPointValue() : 0.0f;
    const float m = trim != nullptr ? trim->GetHardwareValue() : 0.0f;
    const float k = knee != nullptr ? knee->GetHardwareValue() : 0.0f;
    const int count = static_cast<int>(data.GetCount());
    // A copy of the input levels gives the curve functions a source buffer separate from the one
    // they write.
    const std::vector<float> in(data.GetX(), data.GetX() + count);
    // The fixed-knee function has no knee argument, so k has no effect on that branch.
    if (withKnee)
        NaprilDSP::VardexAPI::CompressorStaticGainCurve(data.GetY(), in.data(), count, t, r, m, k);
    else
        CompressorStaticGainCurve(data.GetY(), in.data(), count, t, r, m);
    // Uses the same colour and width as SetUpTransferGraph; if only one place changes, the line
    // changes its look at the first update.
    pane.SetPlotStyle(&data, std::make_unique<LinePlotStyle>(kResponseLineColor, 2.0f), true);
    pane.UpdateGraph();
}

bool DynamicsStripIsStereo(Device* device, unsigned long strip, bool isOutput)
{
    if (isOutput || device == nullptr)
        return true;
    Value* pair = device->GetInputChannelStripValueByName(strip, 0, kStereoPairParam, 0);
    // Only an existing pair Value that reads exactly 0 makes the strip mono.
    return pair == nullptr || pair->GetUIControlValue() != 0.0f;
}

DynamicsSmallUI::DynamicsSmallUI(Device* device)
    : fDevice(device), fBackground(GetSkinImage(kBackgroundEQSmallUI)),
      fDisplay(GetSkinImage(kDynamicsSmallDisplay))
{
    SetDimensions(kDynamicsSmallPageSize);
    ShowHide(true);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 8, kRGBABlack70);

    fMeter = new DynamicsLevelsSmall();
    fMeter->PlaceInView(this, kDynamicsSmallMeterOffset);
    fMeter->ShowHide(true);

    fGraph = new GraphPane(this);
    fGraph->PlaceInView(this, kDynamicsSmallGraphOffset);
    fGraph->AllowMultiSelections(false);
    // Also fills fHandle. The curve and handle belong to the pane, which is why the destructor
    // does not delete them.
    fCurve = SetUpTransferGraph(*fGraph, kDynamicsSmallGraphRect, kDynamicsSmallGraphSize, kRGBADynamicsBG,
                                kCurvePoints, fHandle);

    fThresholdKnob = new SmallKnobController(SmallKnob::kBlack);
    fThresholdKnob->PlaceInView(this, kDynamicsSmallThresholdKnobOffset);
    fThresholdKnob->ShowHide(true);
    fRatioKnob = new SmallKnobController(SmallKnob::kBlack);
    fRatioKnob->PlaceInView(this, kDynamicsSmallRatioKnobOffset);
    fRatioKnob->ShowHide(true);
}

DynamicsSmallUI::~DynamicsSmallUI()
{
    // Has to come first, because it still calls the handle, knobs and meter that are deleted
    // below.
    Disconnect();
    delete fRatioKnob;
    delete fThresholdKnob;
    delete fMeter;
    delete fGraph;
}

Value* DynamicsSmallUI::GetDynamicsValue(unsigned long param, unsigned long side)
{
    // The lookup uses the stored strip and direction, so Connect sets both before asking for a
    // Value.
    if (fDevice == nullptr)
        return nullptr;
    return fIsOutput ? fDevice->GetOutputChannelStripValueByName(fStrip, kPageComp, param, side)
                     : fDevice->GetInputChannelStripValueByName(fStrip, kPageComp, param, side);
}

// Expects a panel that is not connected: it overwrites the stored Value pointers, and Disconnect
// can release only those still stored.
void DynamicsSmallUI::Connect(unsigned long strip, bool isOutput)
{
    fStrip = strip;
    fIsOutput = isOutput;
    if (fDevice == nullptr)
        return;
    const bool stereo = DynamicsStripIsStereo(fDevice, strip, isOutput);

    // The cast gives null both for a missing Value and for one of another type; the curve then
    // falls back to ratio 1.
    fRatio = dynamic_cast<ValuePreemptiveWithControlPoints*>(GetDynamicsValue(3, 0));
    fRatioKnob->Connect(fRatio);
    if (fRatio != nullptr)
        fRatio->SetUIControl(this);

    // One Value serves the knob, the graph handle and this panel, so all three follow the same
    // threshold.
    fThreshold = dynamic_cast<ValuePreemptiveWithControlPoints*>(GetDynamicsValue(2, 0));
    fThresholdKnob->Connect(fThreshold);
    fHandle->Connect(fThreshold, true);
    if (fThreshold != nullptr)
        fThreshold->SetUIControl(this);

    fTrim = GetDynamicsValue(6, 0);
    fKnee = GetDynamicsValue(7, 0);
    if (fTrim != nullptr)
        fTrim->SetUIControl(this);
    if (fKnee != nullptr)
        fKnee->SetUIControl(this);

    if (stereo)
    {
        fMeter->Connect(GetDynamicsValue(9, 0), GetDynamicsValue(9, 1), GetDynamicsValue(13, 0));
        // A pair gets its RMS readings only when both sides exist; with one side missing, neither
        // is connected.
        Value* left = GetDynamicsValue(11, 0);
        Value* right = GetDynamicsValue(11, 1);
        if (left != nullptr && right != nullptr)
            fMeter->ConnectRMS(left, right);
    }
    else
    {
        // The qualified name selects the base class's Connect, which takes one side's Value
        // instead of two.
        fMeter->LevelMeterView::Connect(GetDynamicsValue(9, 0), GetDynamicsValue(13, 0));
        if (Value* rms = GetDynamicsValue(11, 0))
            fMeter->ConnectRMS(rms);
    }
    if (Value* hold = fDevice->GetDeviceValueByName(3))
        fMeter->ConnectPeakHoldTime(hold);
    // Draws the curve for the new strip at once instead of waiting for a Value to change.
    Update();
}

void DynamicsSmallUI::Disconnect()
{
    // The casts give the braced list a single element type, without which the loop would not
    // compile. Null entries are skipped, so a second call leaves the Values alone.
    for (Value* v : {static_cast<Value*>(fThreshold), static_cast<Value*>(fRatio), fTrim, fKnee})
        if (v != nullptr)
            v->DisconnectUIControl(this);
    fThreshold = nullptr;
    fRatio = nullptr;
    fTrim = nullptr;
    fKnee = nullptr;
    if (fHandle != nullptr)
        fHandle->Disconnect();
    if (fThresholdKnob != nullptr)
        fThresholdKnob->Disconnect();
    if (fRatioKnob != nullptr)
        fRatioKnob->Disconnect();
    if (fMeter != nullptr)
        fMeter->Disconnect();
}

void DynamicsSmallUI::Update()
{
    if (fGraph == nullptr || fCurve == nullptr)
        return;
    // The presence of a knee Value picks the curve: with one the adjustable knee is drawn, without
    // one the fixed knee.
    UpdateTransferCurve(*fGraph, *fCurve, fThreshold, fRatio, fTrim, fKnee, fKnee != nullptr);
}

void DynamicsSmallUI::SetValue(Value* v, float)
{
    // Needed before the comparisons, since a null v would match any member that is itself null and
    // cause a pointless redraw.
    if (v == nullptr)
        return;
    if (v == fThreshold || v == fRatio || v == fTrim || v == fKnee)
        Update();
}

bool DynamicsSmallUI::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

void DynamicsSmallUI::DoDraw(Zorbine::DrawingContext& context)
{
    // Later draws land on top, so the background comes first, then the display picture, then the
    // two letters.
    context.DrawImage(fBackground, kBackgroundEQSmallUIOffset);
    context.DrawImage(fDisplay, kDynamicsSmallBGRect);
    context.DrawString(Zorbine::LookupString("T"), kDynamicsTRect, Zorbine::kTextAlignCenter);
    context.DrawString(Zorbine::LookupString("R"), kDynamicsRRect, Zorbine::kTextAlignCenter);
}
