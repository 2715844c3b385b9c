/*
 * Runs the signal generator page: four knobs in two outlined groups, and a graph that previews the
 * sine. Connect binds the knobs to device values found by name and registers the page on the
 * sine's frequency and amplitude, so a change to either comes back through SetValue and recomputes
 * the curve. The graph sits in a separate display view under the root, so moving, showing and
 * destroying the page must deal with that view too. Disconnect has to run before the page goes
 * away.
 */
#include "tuner/SigGenPageUI.h"

#include "analysis/TextView.h"
#include "controls/ConsoleSkin.h"
#include "controls/GroupOutline.h"
#include "controls/Knobs.h"
#include "eq/KQEQConstants.h"
#include "graph/GraphBkgd.h"
#include "graph/GraphData.h"
#include "graph/GraphPlotStyle.h"
#include "graph/GraphTickStyle.h"
#include "model/Device.h"
#include "model/Value.h"
#include "pages/RightPage.h"

#include "XML/XMLSerializableUtils.h"

#include <cmath>

namespace
{
constexpr float kSmallestNormal = 1.1754944e-38f;
constexpr double kSineTurn = 6.283185307179586;
constexpr Zorbine::RGBAColor kHalfWhite{1, 1, 1, 0.5f};
} // namespace

SigGenPageUI::SigGenPageUI(Device* device, Zorbine::View* root)
    : fDevice(device), fBackground(GetSkinImage(kBackgroundTexture))
{
    PlaceInView(root, 0, 0);
    SetDimensions(FX::kRightPageSize);

    fSineLabel = MakeLabel("SINE", Zorbine::Point{22, 12});
    fNoiseLabel = MakeLabel("NOISE", Zorbine::Point{22, 96});

    fFrequencyKnob = MakeKnob("Frequency", Zorbine::Point{18, 32});
    fAmplitudeKnob = MakeKnob("Amplitude", Zorbine::Point{129, 32});
    fWhiteKnob = MakeKnob("White Amp", Zorbine::Point{18, 116});
    fPinkKnob = MakeKnob("Pink Amp", Zorbine::Point{129, 116});
    fFrequencyKnob->SetMouseRatio(GeneralKnob::kMouseRatioFinest, 0x800);

    // Needs the knobs and labels already placed, because the frames are computed from their
    // rectangles.
    fSineGroup = GroupRect(*fFrequencyKnob, *fAmplitudeKnob, *fSineLabel);
    fNoiseGroup = GroupRect(*fWhiteKnob, *fPinkKnob, *fNoiseLabel);
    fSineOutline = GetGroupOutline(fSineGroup, fSineLabel->GetRect(), kOutlineRadius);
    fNoiseOutline = GetGroupOutline(fNoiseGroup, fNoiseLabel->GetRect(), kOutlineRadius);

    fDisplay = std::make_unique<SigGenDisplay>();
    // Placed in the root rather than in this page, so it does not follow the page by itself;
    // MoveTo and ShowHide pass it along.
    fDisplay->PlaceInView(root, 0, 0);
    fDisplay->SetDimensions(FX::kLCDSize);
    fDisplay->ShowHide(true);

    fGraph = std::make_unique<GraphPane>(this);
    fGraph->PlaceInView(fDisplay.get(), kSigGenGraphOffset);
    fGraph->ShowHide(true);
    // The resize stands between two box calls given the same rectangle; keep the three together.
    fGraph->PreSetBox(kSigGenGraphRect);
    fGraph->SetDimensions(kSigGenGraphSize);
    fGraph->PostSetBox(kSigGenGraphRect);
    fGraph->SetBackground(std::make_unique<SolidGraphBkgd>(kRGBATransparent));
    fGraph->SetXMin(0, true);
    fGraph->SetXMax(kWindowSeconds, true);
    fGraph->SetYMin(-1, true);
    fGraph->SetYMax(1, true);
    fGraph->SetXAxisLog(false, kSmallestNormal);
    fGraph->SetYAxisLog(false, kSmallestNormal);

    // Accumulated in single precision, as the grid has always been drawn.
    GraphTicks& xTicks = fGraph->GetXTicks();
    xTicks.clear();
    // The rounding of the running sum decides whether a last line near the limit is drawn, so
    // computing each tick as index times step could change the grid.
    for (float t = 0; t < 0.05f; t += 0.001f)
        xTicks.push_back(t);
    GraphTicks& yTicks = fGraph->GetYTicks();
    yTicks.clear();
    for (float t = -0.8f; t < 1.0f; t += 0.2f)
        yTicks.push_back(t);
    fGraph->SetXTickStyle(std::make_unique<FullLineTickStyle>(kRGBAGrayTickColor, 1.0f));
    fGraph->SetYTickStyle(std::make_unique<FullLineTickStyle>(kRGBAGrayTickColor, 1.0f));

    auto zero = std::make_unique<GraphData>(0.0f, kWindowSeconds, 2);
    zero->GetY()[0] = zero->GetY()[1] = 0;
    // Taken before the move: the graph becomes the owner, and this pointer is good only while the
    // graph keeps the data set.
    fZeroLine = zero.get();
    fGraph->AddDataSet(std::move(zero), std::make_unique<StraightLinePlotStyle>(kHalfWhite, 1.0f));
    auto centre = std::make_unique<GraphData>(0.0f, 0.0f, 2);
    centre->GetX()[0] = centre->GetX()[1] = 0;
    // Reaches past the visible -1 to 1, so the line at time 0 crosses the full height.
    centre->GetY()[0] = -4;
    centre->GetY()[1] = 4;
    fCentreLine = centre.get();
    fGraph->AddDataSet(std::move(centre), std::make_unique<StraightLinePlotStyle>(kHalfWhite, 1.0f));
    // Eight points for each pixel of width, so a width of 100 would give 800. The test for a
    // positive count matters because converting a negative float to an unsigned integer is
    // undefined.
    const float points = 8 * kSigGenGraphSize.width;
    fSinePointCount = points > 0 ? static_cast<uint32_t>(points) : 0;
    auto sine = std::make_unique<GraphData>(0.0f, kWindowSeconds, fSinePointCount);
    fSineData = sine.get();
    fGraph->AddDataSet(std::move(sine), std::make_unique<LinePlotStyle>(kResponseLineColor, 1.0f));
}

SigGenPageUI::~SigGenPageUI()
{
    // Comes first, while the knobs still exist and before the values could call a page that is
    // being destroyed. The graph then goes before the display that is its parent.
    Disconnect();
    fGraph.reset();
    fDisplay.reset();
    fNoiseLabel.reset();
    fSineLabel.reset();
    fPinkKnob.reset();
    fWhiteKnob.reset();
    fAmplitudeKnob.reset();
    fFrequencyKnob.reset();
}

std::unique_ptr<TextView> SigGenPageUI::MakeLabel(char const* key, Zorbine::Point const& at)
{
    auto label = std::make_unique<TextView>();
    label->PlaceInView(this, at);
    label->SetFont(Zorbine::kFontBoldCondensedLocalizable, 10);
    label->SetColor(kRGBABlack70);
    // The font is set first because this call sizes the label to its text, and the group outline
    // later uses that rectangle.
    label->SetTextAndResize(Zorbine::LookupString(key));
    label->ShowHide(true);
    return label;
}

std::unique_ptr<GeneralKnobWithStringController> SigGenPageUI::MakeKnob(char const* key,
                                                                        Zorbine::Point const& at)
{
    auto knob =
        std::make_unique<GeneralKnobWithStringController>(GeneralKnobWithStringController::kSizeLarge);
    knob->PlaceInView(this, at);
    knob->ShowHide(true);
    knob->SetName(Zorbine::LookupString(key));
    knob->SetDrawWell(true);
    return knob;
}

Zorbine::Rect SigGenPageUI::GroupRect(Zorbine::View const& left, Zorbine::View const& right,
                                      Zorbine::View const& title) const
{
    const Zorbine::Rect l = left.GetRect(), r = right.GetRect(), t = title.GetRect();
    // The top edge comes from the title and the other three from the knobs. For the sine group,
    // the left is 18 - 7 = 11 and the top 12 + 6 = 18, so the frame's top line runs at the height
    // of the title. The right knob sets only the right edge, so both knobs should share a row.
    const float x0 = l.x - 7, y0 = t.y + 6;
    const float x1 = r.x + r.width + 8, y1 = l.y + l.height + 14;
    return Zorbine::Rect{x0, y0, x1 - x0, y1 - y0};
}

void SigGenPageUI::MoveTo(Zorbine::Point const& p)
{
    MoveRightPage(*this, fDisplay.get(), p);
}

void SigGenPageUI::ShowHide(bool show)
{
    ShowRightPage(*this, fDisplay.get(), show);
}

void SigGenPageUI::Connect()
{
    if (fDevice != nullptr)
    {
        fSineFrequency = fDevice->GetDeviceValueByName(kSineFrequency);
        if (fSineFrequency != nullptr)
        {
            // The page registers itself besides connecting the knob, since the curve must follow
            // the value too. The white and pink values below get only a knob, as the graph does
            // not show noise.
            fSineFrequency->SetUIControl(this);
            fFrequencyKnob->Connect(fSineFrequency);
        }
        fSineAmplitude = fDevice->GetDeviceValueByName(kSineAmplitude);
        if (fSineAmplitude != nullptr)
        {
            fSineAmplitude->SetUIControl(this);
            fAmplitudeKnob->Connect(fSineAmplitude);
        }
        if (Value* white = fDevice->GetDeviceValueByName(kWhiteAmplitude))
            fWhiteKnob->Connect(white);
        if (Value* pink = fDevice->GetDeviceValueByName(kPinkAmplitude))
            fPinkKnob->Connect(pink);
    }
    // Runs even without a device, so that the graph shows a curve from the fallback values.
    RecalculateSineData();
}

void SigGenPageUI::Disconnect()
{
    if (fSineFrequency != nullptr)
        fSineFrequency->DisconnectUIControl(this);
    if (fSineAmplitude != nullptr)
        fSineAmplitude->DisconnectUIControl(this);
    // Cleared so that a second Disconnect skips the values and a late SetValue no longer matches
    // them.
    fSineFrequency = fSineAmplitude = nullptr;
    for (auto* knob : {fFrequencyKnob.get(), fAmplitudeKnob.get(), fWhiteKnob.get(), fPinkKnob.get()})
        if (knob != nullptr)
            knob->Disconnect();
}

void SigGenPageUI::SetValue(Value* value, float)
{
    // The null test is needed because both members are null while disconnected, and a null value
    // would then match. The number passed in is ignored; the recalculation reads both values
    // afresh.
    if (value != nullptr && (value == fSineFrequency || value == fSineAmplitude))
        RecalculateSineData();
}

void SigGenPageUI::RecalculateSineData()
{
    // Looked up by name again instead of using the members, so the result does not depend on being
    // connected.
    Value* frequencyValue = fDevice != nullptr ? fDevice->GetDeviceValueByName(kSineFrequency) : nullptr;
    Value* amplitudeValue = fDevice != nullptr ? fDevice->GetDeviceValueByName(kSineAmplitude) : nullptr;
    // Frequency is taken in hardware units, as cycles per second, but amplitude as the UI control
    // value, which scales the curve directly.
    const double f = frequencyValue != nullptr ? frequencyValue->GetHardwareValue() : kFallbackFrequency;
    const double a = amplitudeValue != nullptr ? amplitudeValue->GetUIControlValue() : kFallbackAmplitude;
    float const* x = fSineData->GetX();
    float* y = fSineData->GetY();
    // At 100 cycles per second and time 0.0025 the angle is a quarter turn, so the point equals
    // the amplitude.
    for (uint32_t i = 0; i < fSineData->GetCount(); ++i)
        y[i] = static_cast<float>(std::sin(x[i] * kSineTurn * f) * a);
    fGraph->UpdatePlot(fSineData);
    fGraph->UpdateGraph();
}

void SigGenPageUI::DoDraw(Zorbine::DrawingContext& context)
{
    // Wraps the context so that Draw works against the TunerCanvas interface alone.
    ContextTunerCanvas canvas(context);
    Draw(canvas);
}

void SigGenPageUI::Draw(TunerCanvas& canvas)
{
    {
        // The inner block ends the saved state, and with it the clip, before the outlines are
        // stroked; without it they would be cut at kBackgroundTop.
        TunerSavedState saved(canvas);
        const Zorbine::Rect local = GetLocalRect();
        // The height is shortened by as much as the top is lowered, so the clip still ends at the
        // view's bottom edge.
        canvas.Clip(
            Zorbine::Rect{local.x, kBackgroundTop, local.width, local.y + local.height - kBackgroundTop});
        canvas.DrawImage(fBackground, Zorbine::Point{5, 11});
    }
    canvas.StrokePath(fSineOutline, 1.0f, kRGBAGroupOutline);
    canvas.StrokePath(fNoiseOutline, 1.0f, kRGBAGroupOutline);
}

bool SigGenPageUI::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}
