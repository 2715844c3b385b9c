#include "pages/KQEQGraphView.h"

#include "pages/EQSectionUI.h"

#include "graph/EQControlPoints.h"
#include "graph/GraphBkgd.h"
#include "graph/GraphData.h"
#include "graph/GraphPlotStyle.h"
#include "graph/GraphTickStyle.h"

#include "analysis/Bmp.h"
#include "analysis/FFTProcessor.h"
#include "controls/ConsoleSkin.h"
#include "eq/DataForUI.h"
#include "dsp/KQEQKernel.h"
#include "hub/KQEQAnalysisController.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/ParamID.h"
#include "model/Value.h"
#include "model/ValueControlPoints.h"

#include <cmath>
#include <limits>
#include <span>

namespace
{

constexpr unsigned long kSampleRateValue = 5;
constexpr unsigned long kKQScopeEffect = 5;
constexpr unsigned long kKQEQEnableParam = 1;
constexpr unsigned long kKQFreqParam = 1;
constexpr unsigned long kKQGainParam = 2;
constexpr unsigned long kKQWidthParam = 3;
constexpr unsigned long kKQBandEnableParam = 4;
constexpr unsigned long kBandTypeParam = 5;
constexpr unsigned long kAllBands = 0x7F;
constexpr float kLogAxisFloor = std::numeric_limits<float>::min(); // 2^-126
constexpr float kEQTicks[] = {24, 18, 12, 6, 0, -6, -12, -18, -24};

bool HasGainAndWidth(unsigned long band)
{
    return band >= 1 && band <= 5;
}

void Release(Value* v, UIControl* control)
{
    if (v != nullptr)
        v->DisconnectUIControl(control);
}

template <class V> V* Bind(Value* v, UIControl* control)
{
    auto* typed = dynamic_cast<V*>(v);
    if (typed != nullptr)
        typed->SetUIControl(control);
    return typed;
}

} // namespace

void KQEQGraphView::InstallHubCalls()
{
    auto& calls = KQEQAnalysisController::Views();
    calls.analysisType = [](KQEQGraphView const* g) { return g->GetAnalysisTypes(); };
    calls.started = [](KQEQGraphView const* g) { return g->GetAnalysisRunning(); };
    calls.shown = [](KQEQGraphView const* g) { return g->IsVisible(); };
    calls.singleTransformReady = [](KQEQGraphView* g, FFTProcessor const& p) { g->SingleTransformReady(p); };
    calls.graphEndOfBatch = [](KQEQGraphView* g, FFTProcessor const& p, unsigned long samples,
                               unsigned long packets, unsigned long transforms)
    { g->EndOfCallBack(p, samples, packets, transforms); };
}

KQEQGraphView::KQEQGraphView(Device* device, Zorbine::View* /*parent*/, EQPageConsoleClient* console,
                             KQEQAnalysisControllerClient* analysisClient, unsigned long thinningFactor)
    : fDevice(device), fConsoleClient(console), fAnalysisClient(analysisClient),
      fFFTDisplayIndex(kTransformSize, 0), fThinningFactor(static_cast<uint32_t>(thinningFactor)),
      fColumnOfBin(kTransformSize, 0)
{
    InstallHubCalls();
    if (fAnalysisClient != nullptr)
        fFFTProcessor = fAnalysisClient->GetFFTProcessor();
    SetupGraph();
    SetupFFTAnalysis();
}

KQEQGraphView::~KQEQGraphView()
{
    Disconnect();
    fLineBuffer.reset();
    fBitmap.reset();
    delete fBandwidthController;
    fBandOfPoint.clear();
    delete fGraphPane;
    delete fDataForUI;
    delete fKernel;
}

// ---- construction

void KQEQGraphView::SetupGraph()
{
    fGraphPane = new GraphPane(this);
    fGraphPane->PlaceInView(this, 0, 0);
    fGraphPane->ShowHide(true);
    fGraphPane->AllowMultiSelections(true);
    fGraphPane->SetBackground(std::make_unique<TransparentGraphBkgd>());

    const float fs = GetSampleRate();
    fKernel = new KQEQKernel(fs, 0);
    fDataForUI = new DataForUI(fDevice, fs);
    fDataForUI->SetStrip(0, false);

    fGraphPane->SetXMin(kXAxisMin, false);
    fGraphPane->SetXMax(fs / 2, false);
    fGraphPane->SetXAxisLog(true, kLogAxisFloor);
    fGraphPane->SetYMin(kYAxisMin, false);
    fGraphPane->SetYMax(kYAxisMax, false);
    fGraphPane->SetYAxisLog(false, 0);

    fCurvePoints = kCurvePointsPerPixel * static_cast<uint32_t>(std::max(0.0f, fGraphPane->GetRect().width));

    RebuildXAxisTickMarks();
    GraphTicks& yTicks = fGraphPane->GetYTicks();
    yTicks.clear();
    for (float y = kYAxisMax; y >= kYAxisMin; y -= kYTickStep)
        yTicks.push_back(y);
    fGraphPane->SetXTickStyle(std::make_unique<FullLineTickStyle>(kRGBAGrayTickColor, 1.0f));
    fGraphPane->SetYTickStyle(std::make_unique<FullLineTickStyle>(kRGBAGrayTickColor, 1.0f));

    auto zero = std::make_unique<GraphData>(kXAxisMin, fs / 2, 2ul);
    fZeroLine = zero.get();
    fGraphPane->AddDataSet(std::move(zero), std::make_unique<LinePlotStyle>(kResponseLineColor, 0.5f, true));
    for (int band : kCurveOrder)
    {
        auto curve = std::make_unique<GraphData>(kXAxisMin, fs / 2, 0ul);
        fSectionCurves[band] = curve.get();
        fGraphPane->AddDataSet(std::move(curve),
                               std::make_unique<FilledToYPlotStyle>(kSectionColor[band], 0.0f));
    }
    auto overall = std::make_unique<GraphData>(kXAxisMin, fs / 2, 0ul);
    fOverallCurve = overall.get();
    fGraphPane->AddDataSet(std::move(overall),
                           std::make_unique<LinePlotStyle>(kResponseLineColor, 1.0f, false));
    SpaceCurves(kXAxisMin, fs / 2);

    auto* lower = fGraphPane->AddControlPoint(std::make_unique<BandwidthControlPoint>(*fGraphPane, true));
    auto* upper = fGraphPane->AddControlPoint(std::make_unique<BandwidthControlPoint>(*fGraphPane, false));
    fBandwidthPoints[0] = lower;
    fBandwidthPoints[1] = upper;
    fBandwidthController = new BandwidthControlPointController(lower, upper);

    for (unsigned long band = 0; band < kNumBands; ++band)
    {
        auto* handle = fGraphPane->AddControlPoint(
            std::make_unique<FreqGainControlPoint>(*fGraphPane, static_cast<int>(band)));
        const float maxDB = HasGainAndWidth(band) ? kHandleMaxDB : 0.0f;
        handle->SetBounds(kHandleMinHz, kHandleMaxHz, -maxDB, maxDB);
        fBandPoints[band] = handle;
        fBandOfPoint[handle] = static_cast<int>(band);
    }
}

void KQEQGraphView::SetupFFTAnalysis()
{
    fFFTDisplaySize =
        static_cast<int>(FFTProcessor::GetDisplaySizeFromThinningFactor(kTransformSize, fThinningFactor));
    auto curve = std::make_unique<GraphData>(0.0f, 1.0f, 0ul);
    curve->Resize(static_cast<unsigned long>(fFFTDisplaySize), 2);
    for (int i = 0; i < fFFTDisplaySize; ++i)
    {
        curve->GetX()[i] = 0;
        curve->GetY()[i] = kEmptyLevel;
    }
    fFFTCurve = curve.get();
    fGraphPane->AddDataSet(std::move(curve),
                           std::make_unique<LinePlotStyleNoPrecompute>(kFFTColor, 1.0f, false));
    SetupAnalysisData();
}

// ---- EQ curves

void KQEQGraphView::SpaceCurves(float from, float to)
{
    for (GraphData* curve : fSectionCurves)
        curve->LogSpace(from, to, fCurvePoints);
    fOverallCurve->LogSpace(from, to, fCurvePoints);
}

void KQEQGraphView::UpdateResponseCurves()
{
    for (unsigned long band = 0; band < kNumBands; ++band)
    {
        GraphData* curve = fSectionCurves[band];
        if (fDataForUI->GetEnabled(static_cast<int>(band)) && fShowSectionCurves && fShowKQEQControls &&
            curve->GetCount() > 0)
        {
            fKernel->GetOverallResponse(*fDataForUI, protected_ptr<float>(curve->GetX()),
                                        protected_ptr<float>(curve->GetY()), curve->GetCount(), 1ul << band);
            fGraphPane->SetPlotVisible(curve, true);
            fGraphPane->UpdatePlot(curve);
        }
        else
            fGraphPane->SetPlotVisible(curve, false);
    }
    if (fShowKQEQControls)
    {
        if (fOverallCurve->GetCount() > 0)
            fKernel->GetOverallResponse(*fDataForUI, protected_ptr<float>(fOverallCurve->GetX()),
                                        protected_ptr<float>(fOverallCurve->GetY()),
                                        fOverallCurve->GetCount(), kAllBands);
        fGraphPane->SetPlotVisible(fOverallCurve, true);
        fGraphPane->SetPlotStyle(
            fOverallCurve,
            std::make_unique<LinePlotStyle>(fEQEnabled ? kResponseLineColor : kBypassedResponseLineColor,
                                            1.0f, false),
            true);
    }
    else
        fGraphPane->SetPlotVisible(fOverallCurve, false);
    fGraphPane->UpdateGraph();
}

void KQEQGraphView::ShowSectionResponseCurves(bool show)
{
    fShowSectionCurves = show;
    UpdateResponseCurves();
}

void KQEQGraphView::SetShowKQEQControls(bool show)
{
    if (show == fShowKQEQControls)
        return;
    fShowKQEQControls = show;
    if (!show)
        fSelectedPoint = nullptr;
    if (show)
        Connect(fChannel, fIsOutput);
    else
        Disconnect();
    for (FreqGainControlPoint* handle : fBandPoints)
        handle->SetVisible(show);
    RebuildYTicks();
    fGraphPane->UpdateGraph();
}

// ---- binding

Value* KQEQGraphView::GetEQValue(unsigned long parameter) const
{
    return GetStripValue(fDevice, fChannel, fIsOutput, kPageEQ, parameter);
}

Value* KQEQGraphView::GetEQValue(unsigned long band, unsigned long parameter) const
{
    return band < kNumBands ? GetStripValue(fDevice, fChannel, fIsOutput, kPageEQHPF + band, parameter)
                            : nullptr;
}

void KQEQGraphView::HideBandwidthHandles()
{
    fBandwidthController->Disconnect();
    fBandwidthController->SetVisible(false);
    fBandwidthController->SetEnabled(false);
}

void KQEQGraphView::Connect(unsigned long channel, bool isOutput)
{
    // Anything still bound is released first, so that no Value keeps a second registration.
    Disconnect();
    fChannel = static_cast<uint32_t>(channel);
    fIsOutput = isOutput;
    if (fDevice == nullptr)
        return;
    fSampleRateValue = fDevice->GetDeviceValueByName(kSampleRateValue);
    if (fSampleRateValue != nullptr)
        fSampleRateValue->SetUIControl(this);
    fEQEnableValue = GetEQValue(kKQEQEnableParam);
    if (fEQEnableValue != nullptr)
    {
        fEQEnableValue->SetUIControl(this);
        fEQEnabled = fEQEnableValue->GetUIControlValue() == 1.0f;
    }
    for (unsigned long band = 0; band < kNumBands; ++band)
    {
        fBandEnableValues[band] = GetEQValue(band, kKQBandEnableParam);
        fBandTypeValues[band] = GetEQValue(band, kBandTypeParam);
        for (Value* v : {fBandEnableValues[band], fBandTypeValues[band]})
            if (v != nullptr)
                v->SetUIControl(this);
        fFreqValues[band] = Bind<ValueFreq>(GetEQValue(band, kKQFreqParam), this);
        if (HasGainAndWidth(band))
        {
            fGainValues[band] = Bind<ValueGain>(GetEQValue(band, kKQGainParam), this);
            fQValues[band] = Bind<ValueQ>(GetEQValue(band, kKQWidthParam), this);
        }
        fBandPoints[band]->Connect(fFreqValues[band], fGainValues[band], fBandEnableValues[band]);
    }
    HideBandwidthHandles();
    fDataForUI->SetStrip(channel, isOutput);
    UpdateResponseCurves();
}

void KQEQGraphView::Disconnect()
{
    Release(fSampleRateValue, this);
    fSampleRateValue = nullptr;
    Release(fEQEnableValue, this);
    fEQEnableValue = nullptr;
    for (unsigned long band = 0; band < kNumBands; ++band)
    {
        for (Value** v : {&fBandEnableValues[band], &fBandTypeValues[band]})
        {
            Release(*v, this);
            *v = nullptr;
        }
        Release(fFreqValues[band], this);
        Release(fGainValues[band], this);
        Release(fQValues[band], this);
        fFreqValues[band] = nullptr;
        fGainValues[band] = nullptr;
        fQValues[band] = nullptr;
        fBandPoints[band]->Disconnect();
    }
    HideBandwidthHandles();
    UpdateResponseCurves();
}

bool KQEQGraphView::IsBandValue(Value* v) const
{
    for (unsigned long band = 0; band < kNumBands; ++band)
        if (v == fFreqValues[band] || v == fGainValues[band] || v == fQValues[band] ||
            v == fBandEnableValues[band] || v == fBandTypeValues[band])
            return true;
    return false;
}

void KQEQGraphView::SetValue(Value* value, float x)
{
    if (value == nullptr)
        return;
    if (value == fSampleRateValue)
        SampleRateChanged();
    else if (value == fEQEnableValue)
    {
        fEQEnabled = x == 1.0f;
        UpdateResponseCurves();
    }
    else if (IsBandValue(value))
        UpdateResponseCurves();
}

float KQEQGraphView::GetSampleRate() const
{
    Value* rate = fSampleRateValue;
    if (rate == nullptr && fDevice != nullptr)
        rate = fDevice->GetDeviceValueByName(kSampleRateValue);
    if (rate == nullptr)
        return kDefaultSampleRate;
    const float fs = rate->GetUIControlValue();
    // A rate that is no positive number would give the axis no extent.
    return std::isfinite(fs) && fs > 0 ? fs : kDefaultSampleRate;
}

void KQEQGraphView::SampleRateChanged()
{
    const float fs = GetSampleRate();
    delete fKernel;
    fKernel = new KQEQKernel(fs, 0);
    fDataForUI->SetSampleRate(fs);
    RebuildXAxisTickMarks();
    SpaceCurves(fGraphPane->GetXMin(), fGraphPane->GetXMax());
    UpdateResponseCurves();
    BuildDisplayMap();
    BlankFFTCurve(true);
    fGraphPane->UpdateGraph();
    RemapSpectrogram();
    if (fConsoleClient != nullptr)
        fConsoleClient->XAxisLabelsChanged();
}

// ---- selection and mouse

int KQEQGraphView::BandOfPoint(GraphControlPoint const* point) const
{
    auto it = fBandOfPoint.find(point);
    return it == fBandOfPoint.end() ? -1 : it->second;
}

void KQEQGraphView::ControlsSelected(unsigned long count, GraphControlPoint* point)
{
    fSelectedPoint = dynamic_cast<FreqGainControlPoint*>(point);
    const int band = BandOfPoint(fSelectedPoint);
    if (fSelectedPoint == nullptr || band < 0)
    {
        fSelectedPoint = nullptr;
        if (fConsoleClient != nullptr)
            fConsoleClient->ControlSelected(nullptr, 0, this);
        HideBandwidthHandles();
        return;
    }
    const auto b = static_cast<unsigned long>(band);
    if (fConsoleClient != nullptr)
        fConsoleClient->ControlSelected(point, b, this);
    if (fSectionClient != nullptr)
        fSectionClient->FocusOnBand(b);
    if (count == 1 && HasGainAndWidth(b))
    {
        fBandwidthController->Connect(fFreqValues[b], fQValues[b]);
        fBandwidthController->SetVisible(true);
        fBandwidthController->SetEnabled(false);
        fBandwidthController->SetBand(b);
        fBandwidthController->CenterChanged();
    }
    else
        HideBandwidthHandles();
}

void KQEQGraphView::BackgroundClicked(unsigned long modifiers, bool /*doubleClick*/)
{
    if (!ModifierKeys::OptionKey(modifiers) || fEQEnableValue == nullptr)
        return;
    fEQEnabled = !fEQEnabled;
    fEQEnableValue->SetUIControlValue(fEQEnabled ? 1.0f : 0.0f, 0, nullptr);
    fEQEnableValue->BroadcastToHardware();
    UpdateResponseCurves();
}

void KQEQGraphView::TellConsoleSelection()
{
    if (fConsoleClient == nullptr)
        return;
    const int band = BandOfPoint(fSelectedPoint);
    if (fSelectedPoint != nullptr && band >= 0)
        fConsoleClient->ControlSelected(fSelectedPoint, static_cast<unsigned long>(band), this);
    else
        fConsoleClient->ControlSelected(nullptr, 0, this);
}

bool KQEQGraphView::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 2;
}

void KQEQGraphView::DoMousePosition(MousePosInfo info, Zorbine::Point const&, unsigned long)
{
    const bool inside = info == 0 && IsVisible();
    if (inside == fMouseInside)
        return;
    fMouseInside = inside;
    const bool bold = (fAnalysisTypes & kAnalysisTypeSpectrogram) != 0 && inside;
    for (FreqGainControlPoint* handle : fBandPoints)
        handle->SetBold(bold);
    fGraphPane->UpdateGraph();
    TellConsoleSelection();
}

// ---- ticks and axes

void KQEQGraphView::RebuildXAxisTickMarks()
{
    const float fs = GetSampleRate();
    GraphTicks& ticks = fGraphPane->GetXTicks();
    ticks.clear();
    if (fXAxisLinear)
    {
        float step = 0;
        switch (GetSRMultFromSR(fs))
        {
        case 1:
            step = 1000;
            break;
        case 2:
            step = 2000;
            break;
        case 4:
            step = 5000;
            break;
        default:
            return;
        }
        for (float f = step; f < fs; f += step)
            ticks.push_back(f);
        return;
    }
    if (!(fs > 10))
        return;
    for (double decade = 10;; decade *= 10)
    {
        for (int k = 1; k <= 9; ++k)
            ticks.push_back(static_cast<float>(decade * k));
        if (!(fs > decade * 10))
            break;
    }
}

void KQEQGraphView::RebuildYTicks()
{
    GraphTicks& ticks = fGraphPane->GetYTicks();
    ticks.clear();
    if (fShowKQEQControls)
        ticks.insert(ticks.end(), std::begin(kEQTicks), std::end(kEQTicks));
    ticks.insert(ticks.end(), fFFTYTicks.begin(), fFFTYTicks.end());
}

void KQEQGraphView::SetFFTYAxisTicks(std::vector<float> const& ticks)
{
    fFFTYTicks.clear();
    for (float t : ticks)
        fFFTYTicks.push_back(t + kFFTYOffset);
    RebuildYTicks();
    fGraphPane->UpdateGraph();
}

void KQEQGraphView::SetXAxisTicks(std::vector<float> const& ticks)
{
    fGraphPane->GetXTicks() = ticks;
    fGraphPane->UpdateGraph();
}

void KQEQGraphView::SetXAxisLinearScale(bool linear)
{
    fXAxisLinear = linear;
    fGraphPane->SetXAxisLog(!linear, kLogAxisFloor);
    RebuildXAxisTickMarks();
    if (fConsoleClient != nullptr)
        fConsoleClient->XAxisLabelsChanged();
    RemapSpectrogram();
    fGraphPane->UpdateGraph();
}

void KQEQGraphView::SetXMin(float x)
{
    fGraphPane->SetXMin(x, false);
    fGraphPane->UpdatePlot(fZeroLine);
    UpdateResponseCurves();
    RemapSpectrogram();
}

void KQEQGraphView::SetXMax(float x)
{
    fGraphPane->SetXMax(x, false);
    fGraphPane->UpdatePlot(fZeroLine);
    UpdateResponseCurves();
    RemapSpectrogram();
}

float KQEQGraphView::GetXMin() const
{
    return fGraphPane->GetXMin();
}

float KQEQGraphView::GetXMax() const
{
    return fGraphPane->GetXMax();
}

float KQEQGraphView::GetXPos() const
{
    return (GetXMin() + GetXMax()) / 2;
}

float KQEQGraphView::GetXZoom() const
{
    return (GetSampleRate() / 2 - kXAxisMin) / (GetXMax() - GetXMin());
}

void KQEQGraphView::SetXPos(float p)
{
    const float h = (GetSampleRate() / 2 - kXAxisMin) / 2 / GetXZoom();
    fGraphPane->SetXMin(p - h, false);
    SetXMax(p + h);
}

void KQEQGraphView::SetXZoom(float z)
{
    if (!(z > 0) || !std::isfinite(z))
        return;
    const float h = (GetSampleRate() / 2 - kXAxisMin) / 2 / z;
    const float centre = GetXPos();
    fGraphPane->SetXMin(centre - h, false);
    SetXMax(centre + h);
}

void KQEQGraphView::SetYMin(float y)
{
    fGraphPane->SetYMin(y, true);
    fGraphPane->UpdateGraph();
}

void KQEQGraphView::SetYMax(float y)
{
    fGraphPane->SetYMax(y, true);
    fGraphPane->UpdateGraph();
}

float KQEQGraphView::GetYMin() const
{
    return fGraphPane->GetYMin();
}

float KQEQGraphView::GetYMax() const
{
    return fGraphPane->GetYMax();
}

float KQEQGraphView::GetYPos() const
{
    return (GetYMin() + GetYMax()) / 2;
}

float KQEQGraphView::GetYZoom() const
{
    return kYZoomSpan / (GetYMax() - GetYMin());
}

void KQEQGraphView::SetYZoom(float z)
{
    if (!(z > 0) || !std::isfinite(z))
        return;
    const float h = kYZoomHalfSpan / z;
    const float centre = GetYPos();
    fGraphPane->SetYMin(centre - h, false);
    SetYMax(centre + h);
}

void KQEQGraphView::SetYPos(float p)
{
    const float h = kYZoomHalfSpan / GetYZoom();
    fGraphPane->SetYMin(p - h, false);
    SetYMax(p + h);
}

float KQEQGraphView::XToPixel(float x) const
{
    return fGraphPane->XToPixel(x);
}

float KQEQGraphView::YToPixel(float y) const
{
    return fGraphPane->YToPixel(y);
}

void KQEQGraphView::SetAxesBrightness(float brightness)
{
    fAxesBrightness = brightness;
    ApplyAxesBrightness();
}

void KQEQGraphView::ApplyAxesBrightness()
{
    const Zorbine::RGBAColor colour{1, 1, 1, 0.5f * fAxesBrightness};
    fGraphPane->SetXTickStyle(std::make_unique<FullLineTickStyle>(colour, 1.0f));
    fGraphPane->SetYTickStyle(std::make_unique<FullLineTickStyle>(colour, 1.0f));
    fGraphDirty = true;
}

// ---- size

unsigned long KQEQGraphView::ViewWidth() const
{
    const float w = GetDimensions().width;
    return w > 0 ? static_cast<unsigned long>(w) : 0;
}

unsigned long KQEQGraphView::ViewHeight() const
{
    const float h = GetDimensions().height;
    return h > 0 ? static_cast<unsigned long>(h) : 0;
}

void KQEQGraphView::Resize(Zorbine::Size const& size)
{
    SetDimensions(size);
    const Zorbine::Size whole = GetDimensions();
    const Zorbine::Rect box{0, 0, whole.width, whole.height};
    fGraphPane->PreSetBox(box);
    fGraphPane->SetDimensions(whole);
    fGraphPane->PostSetBox(box);
    fCurvePoints = kCurvePointsPerPixel * static_cast<uint32_t>(std::max(0.0f, fGraphPane->GetRect().width));
    const float fs = GetSampleRate();
    SpaceCurves(kXAxisMin, fs / 2);
    UpdateResponseCurves();

    const unsigned long width = ViewWidth();
    fBitmap = std::make_unique<Bmp>(width, ViewHeight(), Bmp::kBmpOpaque);
    fLineBuffer = std::make_unique<float[]>(width > 0 ? width : 1);
    fLineBufferSize = width;
    SetupWFTransformToDispIxMap(width);
    DrawAllTxDataToBMP();
}

// ---- the FFT curve

void KQEQGraphView::BlankFFTCurve(bool replot)
{
    float* y = fFFTCurve->GetY();
    for (int i = 0; i < fFFTDisplaySize; ++i)
        y[i] = kEmptyLevel;
    if (replot)
        fGraphPane->UpdatePlot(fFFTCurve);
}

bool KQEQGraphView::BuildDisplayMap()
{
    if (fFFTDisplaySize <= 0)
        return fDisplayMapBuilt = false;
    const auto n = static_cast<unsigned long>(fFFTDisplaySize);
    fDisplayMapBuilt = FFTProcessor::SetupTransformToDisplayMapping(
        kTransformSize, fThinningFactor, GetSampleRate(), std::span<float>(fFFTCurve->GetX(), n), n,
        std::span<unsigned long>(fFFTDisplayIndex), kTransformSize);
    return fDisplayMapBuilt;
}

void KQEQGraphView::SetupAnalysisData()
{
    if (fDevice != nullptr && fDevice->GetDeviceEffectAvailable(kKQScopeEffect))
    {
        BuildDisplayMap();
        BlankFFTCurve(true);
        fGraphPane->UpdateGraph();
        SetupWFTransformToDispIxMap(ViewWidth());
        return;
    }
    BlankFFTCurve(true);
    fGraphPane->UpdateGraph();
    ClearSpectrogram();
    Inval();
}

void KQEQGraphView::UpdateFFTAnalysis(FFTProcessor const& processor)
{
    const bool fft = (fAnalysisTypes & kAnalysisTypeFFT) != 0;
    // Without a built bin map the spectrum has nowhere to go.
    if (fAnalysisRunning && fft && fDisplayMapBuilt && fFFTDisplaySize > 0)
    {
        const auto n = static_cast<unsigned long>(fFFTDisplaySize);
        float peak = 0;
        if (processor.GetSpectralAnalysis(std::span<float>(fFFTCurve->GetY(), n), n, peak, fThinningFactor,
                                          std::span<unsigned long const>(fFFTDisplayIndex), kTransformSize,
                                          kFFTYOffset))
        {
            fGraphPane->UpdatePlot(fFFTCurve);
            fGraphPane->UpdateGraph();
        }
    }
    if (fAnalysisRunning && (fAnalysisTypes & kAnalysisTypeSpectrogram) != 0)
        Inval();
}

void KQEQGraphView::EndOfCallBack(FFTProcessor const& processor, unsigned long, unsigned long,
                                  unsigned long transforms)
{
    if ((fAnalysisTypes & kAnalysisTypeFFT) != 0 && transforms != 0 && !fPaused)
        UpdateFFTAnalysis(processor);
    if (fGraphDirty)
        fGraphPane->UpdateGraph();
    fGraphDirty = false;
}

void KQEQGraphView::StartAnalysis(bool start)
{
    if (start == fAnalysisRunning)
        return;
    fAnalysisRunning = start;
    const bool fft = (fAnalysisTypes & kAnalysisTypeFFT) != 0;
    if (start)
    {
        if (fft)
            BlankFFTCurve(false);
        if ((fAnalysisTypes & kAnalysisTypeSpectrogram) != 0)
            ClearSpectrogram();
        if (fAnalysisClient != nullptr)
            fAnalysisClient->StartAnalysis(true);
        return;
    }
    if (fft)
    {
        BlankFFTCurve(true);
        fGraphPane->UpdateGraph();
    }
}

void KQEQGraphView::DoVisibleStateChanged()
{
    if (fAnalysisRunning && fAnalysisTypes != 0 && fAnalysisClient != nullptr && IsVisible())
        fAnalysisClient->StartAnalysis(true);
}

void KQEQGraphView::StartAnalysisType(eAnalysisType type, bool on)
{
    if (on)
        fAnalysisTypes |= type;
    else
        fAnalysisTypes &= ~static_cast<uint32_t>(type);
    if (type == kAnalysisTypeFFT)
    {
        if (!fPaused)
            BlankFFTCurve(false);
        fGraphPane->SetPlotVisible(fFFTCurve, on);
        fGraphPane->UpdatePlot(fFFTCurve);
        fGraphPane->UpdateGraph();
    }
    else if (type == kAnalysisTypeSpectrogram)
    {
        if (!fPaused)
            ClearSpectrogram();
        Inval();
    }
    TellConsoleSelection();
    if (on && fAnalysisClient != nullptr)
        fAnalysisClient->StartAnalysis(true);
}
