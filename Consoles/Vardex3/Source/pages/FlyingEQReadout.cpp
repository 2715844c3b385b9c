#include "pages/FlyingEQReadout.h"

#include "graph/GraphControlPoint.h"
#include "graph/GraphPane.h"

#include "controls/ConsoleSkin.h"
#include "eq/DataForUI.h"
#include "model/ParamID.h"
#include "model/Value.h"
#include "model/ValueControlPoints.h"

#include <cmath>

namespace
{

constexpr unsigned long kFreqParam = 1;
constexpr unsigned long kGainParam = 2;
constexpr unsigned long kWidthParam = 3;
constexpr double kA0 = 27.5;
constexpr char const* kNoteNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
constexpr float kReadoutLineHeight = 9;

UString Text(char const* s)
{
    return UString(s, UString::kOneByteEncoding);
}

} // namespace

FlyingEQReadout::FlyingEQReadout(Device* device, Zorbine::View* graphView)
    : fDevice(device), fGraphView(graphView)
{
    SetDimensions(fSize);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, kPointSize, kRGBAWhite);
}

FlyingEQReadout::~FlyingEQReadout()
{
    Disconnect();
}

void FlyingEQReadout::Connect(unsigned long channel, bool isOutput)
{
    fChannel = static_cast<uint32_t>(channel);
    fIsOutput = isOutput;
}

void FlyingEQReadout::ReleaseValues()
{
    for (Value* v : {static_cast<Value*>(fFreqValue), static_cast<Value*>(fGainValue), fWidthValue})
        if (v != nullptr)
            v->DisconnectUIControl(this);
    fFreqValue = nullptr;
    fGainValue = nullptr;
    fWidthValue = nullptr;
}

void FlyingEQReadout::Disconnect()
{
    ReleaseValues();
    fChannel = kNoChannel;
    ShowHide(false);
}

Value* FlyingEQReadout::GetEQValue(unsigned long band, unsigned long parameter) const
{
    return GetStripValue(fDevice, fChannel, fIsOutput, kPageEQHPF + band, parameter);
}

void FlyingEQReadout::UpdateFrequencyTexts()
{
    fFreqText = fFreqValue->GetUIStringWithHardwareValue(fFreqValue->GetHardwareValue());
    fNoteText = ConvertNoteFloatToUString(ConvertFrequencyToNote12TET(fFreqValue->GetControlPointValue()));
}

void FlyingEQReadout::ListenToBand(GraphControlPoint* point, unsigned long band)
{
    fControlPoint = point;
    ReleaseValues();
    fFreqText = UString();
    fNoteText = UString();
    fGainText = UString();
    if (point == nullptr)
    {
        ShowHide(false);
        return;
    }
    fFreqValue = dynamic_cast<ValuePreemptiveWithControlPoints*>(GetEQValue(band, kFreqParam));
    fGainValue = dynamic_cast<ValuePreemptiveWithControlPoints*>(GetEQValue(band, kGainParam));
    fWidthValue = GetEQValue(band, kWidthParam);
    if (fFreqValue != nullptr)
    {
        fFreqValue->SetUIControl(this);
        UpdateFrequencyTexts();
    }
    if (fGainValue != nullptr)
    {
        fGainValue->SetUIControl(this);
        fGainText = fGainValue->GetUIStringWithHardwareValue(fGainValue->GetHardwareValue());
    }
    if (fWidthValue != nullptr)
        fWidthValue->SetUIControl(this);
    if (fFreqValue != nullptr)
    {
        MoveRelativeToControlPoint();
        ShowHide(true);
    }
    Inval();
}

void FlyingEQReadout::SetValue(Value* value, float)
{
    if (value == nullptr)
        return;
    if (value == fFreqValue)
    {
        UpdateFrequencyTexts();
        MoveRelativeToControlPoint();
    }
    else if (value == fGainValue)
    {
        fGainText = fGainValue->GetUIStringWithHardwareValue(fGainValue->GetHardwareValue());
        MoveRelativeToControlPoint();
    }
}

void FlyingEQReadout::MoveRelativeToControlPoint()
{
    if (fControlPoint == nullptr)
        return;
    GraphPane& pane = fControlPoint->GetPane();
    const Zorbine::Rect box = fControlPoint->GetBox();
    const float frequency = fFreqValue != nullptr ? fFreqValue->GetControlPointValue() : kMissingFrequency;
    const float gain = fGainValue != nullptr ? fGainValue->GetControlPointValue() : 0.0f;
    const float px = pane.GetXAxis().GetFractionFromCoord(frequency) * pane.GetWidth();
    const float py = (1 - pane.GetYAxis().GetFractionFromCoord(gain)) * pane.GetHeight();
    const Zorbine::Rect graph = fGraphView != nullptr ? fGraphView->GetRect() : Zorbine::Rect{};
    const float left = px - box.width / 2 + graph.x;
    const float top = py - box.height / 2 + graph.y;
    const float w = GetLocalRect().width;
    const float x = std::trunc(std::max(0.0f, left + 0.5f - w - 2));
    const float y = std::trunc(std::max(0.0f, top + 0.5f));
    MoveTo(x, y);
}

bool FlyingEQReadout::SupportsFeature(ViewFeature feature)
{
    return feature == 4;
}

FlyingEQReadout::Layout FlyingEQReadout::GetLayout() const
{
    const Zorbine::Rect local = GetLocalRect();
    const float right = local.width < 0 ? local.x : local.x + local.width;
    Layout layout;
    layout.lines[layout.count++] = &fFreqText;
    const bool note = fNoteText.length() > 0;
    const bool gain = fGainText.length() > 0;
    if (note)
        layout.lines[layout.count++] = &fNoteText;
    if (gain)
        layout.lines[layout.count++] = &fGainText;
    if (note && gain)
        layout.background = local;
    else
        layout.background = Zorbine::Rect{0, 0, right, note || gain ? 21.0f : 11.0f};
    return layout;
}

void FlyingEQReadout::DoDraw(Zorbine::DrawingContext& context)
{
    if (fControlPoint == nullptr)
        return;
    const Layout layout = GetLayout();
    const Zorbine::Rect local = GetLocalRect();
    const float right = local.width < 0 ? local.x : local.x + local.width;
    context.FillRect(layout.background, kFlyingReadoutBG);
    context.SetupFont(Zorbine::kFontBoldCondensedLocalizable, kPointSize, kRGBAWhite);
    for (int i = 0; i < layout.count; ++i)
        context.DrawString(*layout.lines[i],
                           Zorbine::Rect{1, 1 + 10.0f * float(i), right - 1, kReadoutLineHeight},
                           Zorbine::kTextAlignLeft);
}

double FlyingEQReadout::ConvertFrequencyToNote12TET(double frequency)
{
    return 12.0 * std::log(frequency / kA0) / std::log(2.0);
}

UString FlyingEQReadout::ConvertNoteFloatToUString(double note)
{
    // Also refuses a note that is no number (a frequency of 0 or below).
    if (!(note >= 0) || note > kHighestNote)
        return UString();
    const long k = std::lround(note);
    const long cents = std::lround((note - double(k)) * 100);
    UString text = Text(kNoteNames[k % 12]);
    text.append(NumToUString((k + 9) / 12, kDecimalFormat));
    text.append(Text(cents < 0 ? " " : " +"));
    text.append(NumToUString(cents, kDecimalFormat));
    return text;
}
