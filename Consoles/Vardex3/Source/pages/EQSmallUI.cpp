#include "pages/EQSmallUI.h"

#include "pages/DynamicsSmallUI.h"

#include "graph/GraphBkgd.h"
#include "graph/GraphData.h"
#include "graph/GraphPlotStyle.h"
#include "graph/GraphTickStyle.h"

#include "controls/ConsoleSkin.h"
#include "controls/Knobs.h"
#include "eq/DataForUI.h"
#include "dsp/KQEQKernel.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace
{

constexpr float kMinHz = 10;
constexpr float kMaxHz = 22050;
constexpr float kMaxDB = 24;
constexpr unsigned long kPointsPerPixel = 8;
constexpr unsigned long kAllSections = 127;
constexpr unsigned long kPassSections = 1ul << 0 | 1ul << 6; // 65
// Later sets are drawn over earlier ones.
constexpr int kSectionDrawOrder[7] = {0, 6, 5, 1, 4, 3, 2};
constexpr unsigned long kEQEnableParam = 1;
constexpr unsigned long kBandEnableParam = 4;

// The small-knob colour of each band.
SmallKnob::eKnobColor BandKnobColor(unsigned long band)
{
    static constexpr SmallKnob::eKnobColor kColors[7] = {
        SmallKnob::kWhite,  SmallKnob::kOrange, SmallKnob::kBlue, SmallKnob::kRed,
        SmallKnob::kYellow, SmallKnob::kGreen,  SmallKnob::kWhite};
    return band <= kMaxEQBand ? kColors[band] : SmallKnob::kWhite;
}

} // namespace

EQSmallUI::EQSmallUI(Device* device) : fDevice(device), fBackground(GetSkinImage(kBackgroundEQSmallUI))
{
    SetDimensions(kEQSmallPageSize);
    ShowHide(true);

    fGraph = new GraphPane(this);
    fGraph->PlaceInView(this, kEQSmallGraphOffset);
    fGraph->PreSetBox(kEQSmallGraphRect);
    fGraph->SetDimensions(kEQSmallGraphSize);
    fGraph->PostSetBox(kEQSmallGraphRect);
    fGraph->ShowHide(true);
    fGraph->AllowMultiSelections(true);
    fGraph->SetBackground(std::make_unique<SolidGraphBkgd>(kRGBABlack));

    fKernel = new KQEQKernel(kSampleRate, 0);
    fBandData = new DataForUI(device, kSampleRate);

    fGraph->SetXMin(kMinHz, true);
    fGraph->SetXMax(kMaxHz, true);
    fGraph->SetYMin(-kMaxDB, true);
    fGraph->SetYMax(kMaxDB, true);
    fGraph->SetXAxisLog(true, std::numeric_limits<float>::min());
    fGraph->SetYAxisLog(false, 0);

    fPointCount = kPointsPerPixel * static_cast<unsigned long>(fGraph->GetRect().width);

    GraphTicks& xTicks = fGraph->GetXTicks();
    xTicks.clear();
    for (float decade = 10; decade <= 10000; decade *= 10)
        for (int k = 1; k <= 9; ++k)
            xTicks.push_back(decade * static_cast<float>(k));
    fGraph->GetYTicks() = {-24, -18, -12, -6, 0, 6, 12, 18, 24};
    fGraph->SetXTickStyle(std::make_unique<FullLineTickStyle>(kRGBADarkTickColor, 1.0f));
    fGraph->SetYTickStyle(std::make_unique<FullLineTickStyle>(kRGBADarkTickColor, 1.0f));

    // Each set: fPointCount points at the graph's frequencies, all at 0 dB. The frequencies are
    // spaced once, for the first set, and copied into the others.
    float const* spaced = nullptr;
    auto atFrequencies = [&]
    {
        auto data = std::make_unique<GraphData>(kMinHz, kMaxHz, fPointCount);
        if (spaced == nullptr)
        {
            data->LogSpace(kMinHz, kMaxHz, fPointCount);
            spaced = data->GetX();
        }
        else
        {
            std::copy_n(spaced, fPointCount, data->GetX());
        }
        return data;
    };
    for (int section : kSectionDrawOrder)
    {
        auto data = atFrequencies();
        fSections[section] = data.get();
        fGraph->AddDataSet(std::move(data),
                           std::make_unique<FilledToYPlotStyle>(kSectionColor[section], 0.0f));
    }
    auto summed = atFrequencies();
    fSummed = summed.get();
    fGraph->AddDataSet(std::move(summed), std::make_unique<LinePlotStyle>(kResponseLineColor, 2.0f));

    auto knob = [this](Zorbine::Point const& at)
    {
        auto* k = new SmallKnobController(SmallKnob::kBlue);
        k->PlaceInView(this, at);
        k->ShowHide(false);
        return k;
    };
    fGainKnob = knob(kEQSmallGainKnobOffset);
    fFreqKnob = knob(kEQSmallFreqKnobOffset);
    fQKnob = knob(kEQSmallQKnobOffset);
    fHighPassKnob = knob(kEQSmallHighPassKnobOffset);
    fLowPassKnob = knob(kEQSmallLowPassKnobOffset);
}

EQSmallUI::~EQSmallUI()
{
    Disconnect();
    delete fLowPassKnob;
    delete fHighPassKnob;
    delete fQKnob;
    delete fFreqKnob;
    delete fGainKnob;
    delete fGraph;
    delete fBandData;
    delete fKernel;
}

Value* EQSmallUI::StripValue(unsigned long page, unsigned long param) const
{
    return GetStripValue(fDevice, fStrip, fIsOutput, page, param);
}

Value* EQSmallUI::GetEQValue(unsigned long band, unsigned long param) const
{
    return band <= kMaxEQBand ? StripValue(kPageEQHPF + band, param) : nullptr;
}

Value* EQSmallUI::GetEQValue(unsigned long param) const
{
    return StripValue(kPageEQ, param);
}

void EQSmallUI::Connect(unsigned long strip, unsigned long band, bool isOutput, bool showAll)
{
    Disconnect();
    fStrip = strip;
    fBand = band <= kMaxEQBand ? band : kMaxEQBand;
    fIsOutput = isOutput;
    fShowAll = showAll;

    if (IsPass())
    {
        fHighPassKnob->Connect(GetEQValue(0, 1));
        fLowPassKnob->Connect(GetEQValue(kMaxEQBand, 1));
    }
    else
    {
        fFreqKnob->Connect(GetEQValue(fBand, 1));
        fGainKnob->Connect(GetEQValue(fBand, 2));
        fQKnob->Connect(GetEQValue(fBand, 3));
    }

    fEQEnable = GetEQValue(kEQEnableParam);
    if (fEQEnable != nullptr)
    {
        fEQEnable->SetUIControl(this);
        fEQEnabled = fEQEnable->GetUIControlValue() == 1.0f;
    }
    for (unsigned long section = 0; section <= kMaxEQBand; ++section)
        for (unsigned long param = 1; param <= 5; ++param)
        {
            Value* v = GetEQValue(section, param);
            fBandValues[param - 1][section] = v;
            if (v != nullptr)
                v->SetUIControl(this);
        }

    const SmallKnob::eKnobColor colour = BandKnobColor(fBand);
    for (SmallKnobController* k : {fGainKnob, fFreqKnob, fQKnob})
    {
        k->ShowHide(!IsPass());
        if (!IsPass())
            k->SetColor(colour);
    }
    for (SmallKnobController* k : {fHighPassKnob, fLowPassKnob})
    {
        k->ShowHide(IsPass());
        if (IsPass())
            k->SetColor(colour);
    }

    fBandData->SetStrip(strip, isOutput);
    Update();
    Inval();
}

void EQSmallUI::Disconnect()
{
    for (SmallKnobController* k : {fGainKnob, fFreqKnob, fQKnob, fHighPassKnob, fLowPassKnob})
        if (k != nullptr)
            k->Disconnect();
    if (fEQEnable != nullptr)
        fEQEnable->DisconnectUIControl(this);
    fEQEnable = nullptr;
    for (auto& row : fBandValues)
        for (Value*& v : row)
        {
            if (v != nullptr)
                v->DisconnectUIControl(this);
            v = nullptr;
        }
}

unsigned long EQSmallUI::DisplayMask() const
{
    if (fShowAll)
        return kAllSections;
    return IsPass() ? kPassSections : 1ul << fBand;
}

void EQSmallUI::Update()
{
    const unsigned long mask = DisplayMask();
    for (int s = 0; s <= static_cast<int>(kMaxEQBand); ++s)
    {
        GraphData* data = fSections[s];
        if (fBandData->GetEnabled(s) && (mask & (1ul << s)) != 0)
        {
            fKernel->GetOverallResponse(*fBandData, protected_ptr<float>(data->GetX()),
                                        protected_ptr<float>(data->GetY()), fPointCount, 1ul << s);
            fGraph->SetPlotVisible(data, true);
            fGraph->UpdatePlot(data);
        }
        else
            fGraph->SetPlotVisible(data, false);
    }
    fKernel->GetOverallResponse(*fBandData, protected_ptr<float>(fSummed->GetX()),
                                protected_ptr<float>(fSummed->GetY()), fPointCount, mask);
    fGraph->SetPlotStyle(
        fSummed,
        std::make_unique<LinePlotStyle>(fEQEnabled ? kResponseLineColor : kBypassedResponseLineColor, 1.0f),
        true);
    fGraph->UpdateGraph();
}

void EQSmallUI::SetValue(Value* v, float x)
{
    if (v == nullptr)
        return;
    if (v == fEQEnable)
    {
        fEQEnabled = x == 1.0f;
        Update();
        return;
    }
    for (auto const& row : fBandValues)
        for (Value* band : row)
            if (band == v)
            {
                Update();
                return;
            }
}

void EQSmallUI::SetEQScale(unsigned long scale)
{
    fEQScale = scale <= kMaxEQScale ? scale : kMaxEQScale;
    fGraph->SetYMin(-kYAxisMaxVals[fEQScale], true);
    fGraph->SetYMax(kYAxisMaxVals[fEQScale], true);
    Update();
}

void EQSmallUI::BackgroundClicked(unsigned long modifiers, bool /*doubleClick*/)
{
    if (!ModifierKeys::OptionKey(modifiers))
        return;
    Value* enable = GetEQValue(fBand, kBandEnableParam);
    if (enable == nullptr)
        return;
    enable->SetUIControlValue(enable->GetUIControlValue() == 1.0f ? 0.0f : 1.0f, 0, nullptr);
    enable->BroadcastToHardware();
}

bool EQSmallUI::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

std::vector<EQSmallUI::Label> EQSmallUI::Labels() const
{
    if (IsPass())
        return {{"HPF", kPassHPFStringRect}, {"LPF", kPassLPFStringRect}};
    return {{"DB", kPeakDBStringRect},
            {"F", kPeakFStringRect},
            {"Q", kPeakQStringRect},
            {"-", kPeakNegativeStringRect},
            {"+", kPeakPositiveStringRect}};
}

void EQSmallUI::DoDraw(Zorbine::DrawingContext& context)
{
    context.DrawImage(fBackground, kBackgroundEQSmallUIOffset);
    context.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 8, kRGBABlack70);
    for (Label const& label : Labels())
        context.DrawString(Zorbine::LookupString(label.key), label.rect, Zorbine::kTextAlignCenter);
}
