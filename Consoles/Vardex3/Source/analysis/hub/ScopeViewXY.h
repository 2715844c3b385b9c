// The drawing area of the X-Y scope (vectorscope): the right channel against the left for the
// newest 88201 sample pairs, the newest part of that trail drawn as lines or dots that fade with
// age (decay) and can be pulled towards or pushed away from the centre (warp), four axis lines
// over a grid, and the level and correlation meters fed after every analysis batch. Setters only
// mark what changed; the work is done once per batch in EndOfCallBack. Main thread only.
#pragma once

#include "hub/PaneAxes.h"

#include "analysis/AnalysisConstants.h"
#include "analysis/FFTProcessor.h"
#include "controls/ButtonView.h"
#include "graph/GraphControlPoint.h"

#include "UI/DynamicMenu.h"
#include "UI/View.h"

#include <array>
#include <memory>
#include <vector>

class CorrelationLevelMeter;
class Device;
class GraphData;
class GraphPane;
class KQEQAnalysisControllerClient;
class RulerControlPoint;
class ScopeLevelMeter;

class ScopeViewXY : public ButtonClient,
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

    class RulerReadout
    {
    public:
        virtual ~RulerReadout() {}
        // The X positions of the first two rulers, the smaller first.
        virtual void RulersChanged(float lower, float upper) = 0;
    };

    static constexpr float kInitialRange = 1.1f; // both axes show -1.1 .. 1.1 at first
    static constexpr float kHalfRange = 1.0f;    // the full half-range that zoom 1 shows
    static constexpr float kRulerStart = 1000.0f;

    // The parent is not used (the window places the view).
    ScopeViewXY(Device* device, Zorbine::View* parent, KQEQAnalysisControllerClient* client);
    ~ScopeViewXY() override;
    ScopeViewXY(ScopeViewXY const&) = delete;
    ScopeViewXY& operator=(ScopeViewXY const&) = delete;

    // ---- Zorbine::View and the listeners
    void ButtonStateChanged(ButtonView*, eBtnState, unsigned long) override {}
    bool SupportsFeature(ViewFeature feature) override { return feature == kViewFeatureClicks; }
    void DoDraw(Zorbine::DrawingContext& context) override;
    void ItemSelected(Zorbine::DynamicMenu*, unsigned short, unsigned long) override {}
    void GraphControlPointChanged(GraphControlPoint* point, float x, float y) override;

    // ---- the per-batch step
    void EndOfCallBack(FFTProcessor const& processor, unsigned long samples, unsigned long packets,
                       unsigned long transforms);

    // ---- geometry and axes (the ranges, pixels and ticks are the pane's, PaneAxes; an X range
    // change also sets the request geometry, AdjustClientOffsetsToGraph)
    void Resize(Zorbine::Size size);
    void SetAxesBrightness(float brightness);
    float GetAxesBrightness() const { return fAxesBrightness; }

    // ---- drawing
    void SetViewMode(eViewMode mode);
    eViewMode GetViewMode() const { return fViewMode; }
    void SetColor(eColor color);
    eColor GetColor() const { return fColor; }
    void SetTailLength(unsigned long length);
    void SetTailDecay(float decay);
    void SetTailWarp(float warp);

    // ---- the window's controls
    void SetPauseState(bool paused) { fPaused = paused; }
    bool GetPauseState() const { return fPaused; }
    void SetTriggerButtonDown(bool down);
    void SetTriggerValue(float level) { fTriggerInfo.fLevel = level; }
    void SetRulerReadout(RulerReadout* readout) { fRulerReadout = readout; }
    void SetScopeLevelMeters(ScopeLevelMeter* left, ScopeLevelMeter* right);
    void SetCorrelationLevelMeter(CorrelationLevelMeter* meter) { fCorrelationMeter = meter; }
    void AdjustClientOffsetsToGraph();

    // ---- parts, for the window and tests
    GraphData* GetTrace() const { return fTrace; }
    // 0 horizontal, 1 vertical, 2 rising diagonal, 3 falling diagonal.
    GraphData* GetAxis(int n) const { return fAxes[size_t(n)]; }
    RulerControlPoint* GetRuler(int n) const { return fRulers[size_t(n - 1)]; } // 1 to 4
    FFTProcessor::ClientData const& GetCurrentRequest() const { return *fCurrentRequest; }
    FFTProcessor::ClientData const& GetOlderRequest() const { return *fOlderRequest; }
    FFTProcessor::ViewInfo const& GetViewInfo() const { return fViewInfo; }
    FFTProcessor::TriggerInfo const& GetTriggerInfo() const { return fTriggerInfo; }

    // The persistence settings, read directly by the window.
    uint32_t fTailLength = 30000;
    float fTailDecay = 0.0f;
    float fTailWarp = 0.0f;

private:
    void ResetPlots();
    void RebuildAxes();
    void ApplyAxesBrightness();
    void SetDestinations();
    float HalfRangeX() const override { return kHalfRange; }
    float HalfRangeY() const override { return kHalfRange; }
    void XRangeChanged() override { AdjustClientOffsetsToGraph(); }

    Device* fDevice;
    KQEQAnalysisControllerClient* fClient;
    RulerReadout* fRulerReadout = nullptr;
    std::array<RulerControlPoint*, 4> fRulers{};
    ScopeLevelMeter* fLevelMeterLeft = nullptr;
    ScopeLevelMeter* fLevelMeterRight = nullptr;
    CorrelationLevelMeter* fCorrelationMeter = nullptr;
    std::array<GraphData*, 4> fAxes{};
    GraphData* fTrace = nullptr;
    FFTProcessor* fFFTProcessor;
    FFTProcessor::ViewInfo fViewInfo{.fSource = 0, .fShowLeft = true, .fShowRight = true};
    FFTProcessor::TriggerInfo fTriggerInfo;
    // Both requests hold their match lists inline: on the heap.
    std::unique_ptr<FFTProcessor::ClientData> fCurrentRequest;
    std::unique_ptr<FFTProcessor::ClientData> fOlderRequest;
    std::array<float, 2048> fTemplateLeft{};
    std::array<float, 2048> fTemplateRight{};
    eViewMode fViewMode = kScatter;
    eColor fColor = kGrayscale;
    float fAxesBrightness = 1.0f;
    bool fPaused = false;
    bool fTriggerButtonDown = false;
    bool fTriggerButtonPressed = false;
};
