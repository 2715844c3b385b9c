// The drawing area of the phase window: for each of the 8192 bins of the newest transform, the
// phase of the left channel against the right, placed by the bin's frequency and coloured by its
// level, in rectangular (phase across, frequency up) or polar (phase as angle, frequency as
// radius) coordinates, as dots or joined lines; and the correlation coefficient passed on to the
// window's meter at every analysis batch. Setters only mark what changed; the work is done once
// per batch in EndOfCallBack. Main thread only.
#pragma once

#include "hub/PaneAxes.h"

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
                  public GraphControlPointListener,
                  public PaneAxes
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

    // ---- geometry and axes (the ranges, pixels and ticks are the pane's, PaneAxes)
    void Resize(Zorbine::Size size);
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
    // Stored for the frame's sake; the phase view itself reads neither the button nor the meters.
    void SetTriggerButtonDown(bool down)
    {
        fTriggerButtonDown = down;
        if (down)
            fTriggerButtonPressed = true;
    }
    bool GetTriggerButtonDown() const { return fTriggerButtonDown; }
    bool GetTriggerButtonPressed() const { return fTriggerButtonPressed; }
    void SetScopeLevelMeters(ScopeLevelMeter* left, ScopeLevelMeter* right)
    {
        fLevelMeterLeft = left;
        fLevelMeterRight = right;
    }
    ScopeLevelMeter* GetLevelMeterLeft() const { return fLevelMeterLeft; }
    ScopeLevelMeter* GetLevelMeterRight() const { return fLevelMeterRight; }
    void SetCorrelationLevelMeter(CorrelationLevelMeter* meter) { fCorrelationMeter = meter; }

    // ---- parts, for the window and tests
    GraphData* GetPhaseData() const { return fPhaseData; }
    GraphData* GetHorizontalAxis() const { return fHorizontalAxis; }
    GraphData* GetVerticalAxis() const { return fVerticalAxis; }

private:
    void InitializePhaseData();
    void SetupTransformToDispIxMap();
    void RebuildAxesData();
    void RebuildAxes();
    void ApplyAxesBrightness();
    void ApplyTickStyles();
    void ResetPlots();
    void ApplyScales();
    // Rectangular: pi across and half the band up; polar: the Nyquist frequency both ways.
    float HalfRangeX() const override;
    float HalfRangeY() const override;

    Device* fDevice;
    KQEQAnalysisControllerClient* fClient;
    CorrelationLevelMeter* fCorrelationMeter = nullptr;
    ScopeLevelMeter* fLevelMeterLeft = nullptr;
    ScopeLevelMeter* fLevelMeterRight = nullptr;
    bool fTriggerButtonDown = false;
    bool fTriggerButtonPressed = false;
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
    bool fPaused = false;
};
