// The drawing area of the phase window: for each of the 8192 bins of the newest transform, the
// phase of the left channel against the right, placed by the bin's frequency and coloured by its
// level, in rectangular (phase across, frequency up) or polar (phase as angle, frequency as
// radius) coordinates, as dots or joined lines; and the correlation coefficient passed on to the
// window's meter at every analysis batch. Setters only mark what changed; the work is done once
// per batch in EndOfCallBack. Main thread only.
#pragma once

#include "analysis/FFTProcessor.h"
#include "controls/ButtonView.h"
#include "graph/GraphControlPoint.h"

#include "UI/DynamicMenu.h"
#include "UI/View.h"

#include <memory>
#include <vector>

class CorrelationLevelMeter;
class Device;
class GraphData;
class GraphPane;
class KQEQAnalysisControllerClient;
class ScopeLevelMeter;

class PhaseView : public ButtonClient,
                  public Zorbine::View,
                  public Zorbine::MenuItemSelectedListener,
                  public GraphControlPointListener
{
public:
    enum eViewMode : uint32_t
    {
        kLine = 0,
        kScatter = 1
    };
    enum eColor : uint32_t
    {
        kGrayscale = 0,
        kColor = 1
    };

    static constexpr unsigned long kBins = 8192;
    // The level every bin holds before the first transform: below any floor the window allows.
    static constexpr float kSilentLevel = -200.0f;
    static constexpr float kLowestFrequency = 10.0f;
    static constexpr float kDefaultSampleRate = 44100.0f;

    // The parent is not used (the window places the view).
    PhaseView(Device* device, Zorbine::View* parent, KQEQAnalysisControllerClient* client);
    ~PhaseView() override;
    PhaseView(PhaseView const&) = delete;
    PhaseView& operator=(PhaseView const&) = delete;

    // ---- Zorbine::View and the listeners
    void ButtonStateChanged(ButtonView*, eBtnState, unsigned long) override {}
    bool SupportsFeature(ViewFeature feature) override { return feature == kViewFeatureClicks; }
    void DoDraw(Zorbine::DrawingContext& context) override;
    void ItemSelected(Zorbine::DynamicMenu*, unsigned short, unsigned long) override {}
    void GraphControlPointChanged(GraphControlPoint*, float, float) override {}

    // ---- the per-batch step
    void EndOfCallBack(FFTProcessor& processor, unsigned long samples, unsigned long packets,
                       unsigned long transforms);

    // ---- geometry and axes (nothing here clamps: the window's fields bound what they pass)
    void Resize(Zorbine::Size size);
    void SetXMin(float x);
    void SetXMax(float x);
    void SetYMin(float y);
    void SetYMax(float y);
    float GetXMin() const;
    float GetXMax() const;
    float GetYMin() const;
    float GetYMax() const;
    float GetXPos() const;
    float GetYPos() const;
    float GetXZoom() const;
    float GetYZoom() const;
    void SetXZoom(float zoom);
    void SetXPos(float position);
    void SetYZoom(float zoom);
    void SetYPos(float position);
    float XToPixel(float x) const;
    float YToPixel(float y) const;
    Zorbine::Rect GetGraphRect() const;
    void SetXAxisTicks(std::vector<float> const& ticks);
    void SetYAxisTicks(std::vector<float> const& ticks);
    void SetAxesBrightness(float brightness);
    float GetAxesBrightness() const { return fAxesBrightness; }

    // ---- coordinates, drawing and filters
    void SetPolarCoordinates(bool polar);
    bool GetPolarCoordinates() const { return fPolarCoordinates; }
    void SetLinearScale(bool linear);
    bool GetLinearScale() const { return fLinearScale; }
    void SetViewMode(eViewMode mode);
    eViewMode GetViewMode() const { return fViewMode; }
    void SetColor(eColor color);
    eColor GetColor() const { return fColor; }
    void SetFloor(float floor);
    float GetFloor() const { return fFloor; }
    void SetMaxDeltaTheta(float delta);
    float GetMaxDeltaTheta() const { return fMaxDeltaTheta; }
    // The device's sample rate, or 44100 without a device, its rate value or a usable rate.
    float GetSampleRate() const;

    // ---- the window's controls
    void SetPauseState(bool paused) { fPaused = paused; }
    bool GetPauseState() const { return fPaused; }
    void SetTriggerButtonDown(bool) {}
    void SetScopeLevelMeters(ScopeLevelMeter*, ScopeLevelMeter*) {}
    void SetCorrelationLevelMeter(CorrelationLevelMeter* meter) { fCorrelationMeter = meter; }

    // ---- parts, for the window and tests
    GraphPane* GetPane() const { return fGraphPane.get(); }
    GraphData* GetPhaseData() const { return fPhaseData; }
    GraphData* GetHorizontalAxis() const { return fHorizontalAxis; }
    GraphData* GetVerticalAxis() const { return fVerticalAxis; }
    bool GetDataChanged() const { return fDataChanged; }
    bool GetAxesChanged() const { return fAxesChanged; }

private:
    void InitializePhaseData();
    void SetupTransformToDispIxMap();
    void RebuildAxesData();
    void RebuildAxes();
    void ApplyAxesBrightness();
    void ApplyTickStyles();
    void ResetPlots();
    void ApplyScales();
    void SetXRange(float low, float high);
    void SetYRange(float low, float high);
    float HalfRangeX() const;
    float HalfRangeY() const;

    Device* fDevice;
    KQEQAnalysisControllerClient* fClient;
    CorrelationLevelMeter* fCorrelationMeter = nullptr;
    std::unique_ptr<GraphPane> fGraphPane;
    GraphData* fHorizontalAxis = nullptr;
    GraphData* fVerticalAxis = nullptr;
    GraphData* fPhaseData = nullptr;
    eViewMode fViewMode = kScatter;
    eColor fColor = kGrayscale;
    float fAxesBrightness = 1.0f;
    float fFloor = -80.0f;
    float fMaxDeltaTheta = 0.2f;
    bool fPolarCoordinates = false;
    bool fLinearScale = false;
    bool fDataChanged = false;
    bool fAxesChanged = false;
    bool fPaused = false;
};
