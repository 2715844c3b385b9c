// The oscilloscope display: one or two stacked graph panes showing the left and right channels
// (or their sum or difference) over time in samples relative to the trigger point, with a zero
// line, a line at the trigger point, trigger-level lines, two pairs of measuring rulers and tick
// grids. It holds no samples of its own: at every analysis batch the device's shared FFT
// processor copies the captured window straight into the Y arrays of the view's traces
// (ScopeViewCapture.cpp: trigger gating, holdoff, single sweep, pause, the trigger light, redraws
// and the level meters). Main thread only.
#pragma once

#include "analysis/FFTProcessor.h"
#include "controls/ButtonView.h"
#include "graph/GraphControlPoint.h"

#include "UI/DynamicMenu.h"
#include "UI/View.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class Device;
class GraphData;
class GraphPane;
class KQEQAnalysisControllerClient;
class RulerControlPoint;
class ScopeLevelMeter;

// The view's axis colour (red, green, blue, alpha).
inline constexpr Zorbine::RGBAColor kAxisColor{1.0f, 1.0f, 1.0f, 0.9f};

class ScopeView : public ButtonClient,
                  public Zorbine::View,
                  public Zorbine::MenuItemSelectedListener,
                  public GraphControlPointListener
{
public:
    enum eTriggerIndicator : uint32_t
    {
        kTriggerIndicatorOff = 0,     // captures are blocked (holdoff, or single sweep not armed)
        kTriggerIndicatorWaiting = 1, // running, nothing captured in this batch
        kTriggerIndicatorTriggered = 2
    };
    enum eViewMode : uint32_t
    {
        kViewLeft = 0,
        kViewRight = 1,
        kViewSplitScreen = 2,
        kViewShared = 3,
        kViewAdd = 4,
        kViewSubtract = 5
    };
    enum eTriggerMethod : int
    {
        kTriggerNone = 0,
        kTriggerAuto = 1,
        kTriggerNormal = 2,
        kTriggerSingle = 3
    };

    class TriggerIndicator
    {
    public:
        virtual ~TriggerIndicator() {}
        virtual void SetIndicator(eTriggerIndicator state) = 0;
    };
    class RulerReadout
    {
    public:
        virtual ~RulerReadout() {}
        // The rulers' X positions, the smaller first.
        virtual void RulersChanged(float low, float high) = 0;
    };

    // Samples kept before and after the trigger point, and all points of a trace.
    static constexpr uint32_t kPast = 44100;
    static constexpr uint32_t kFuture = 44100;
    static constexpr uint32_t kPoints = kPast + kFuture + 1;
    static constexpr uint32_t kWorkBufferSize = 2048;
    static constexpr uint32_t kBaseSearchLength = 1024;
    static constexpr uint32_t kMaxSearchLength = 8192;
    static constexpr uint32_t kSearchTrim = 100;
    static constexpr uint32_t kPreTriggerMargin = kPast - 512;

    using Clock = std::function<double()>;

    // The second argument is not used (the window places the view).
    ScopeView(Device* device, Zorbine::View* parent, KQEQAnalysisControllerClient* controller);
    ~ScopeView() override;
    ScopeView(ScopeView const&) = delete;
    ScopeView& operator=(ScopeView const&) = delete;

    // The time the holdoff is measured on (the system's absolute time by default).
    void SetClock(Clock clock) { fClock = std::move(clock); }

    // ---- Zorbine::View and the listeners
    void ButtonStateChanged(ButtonView*, eBtnState, unsigned long) override {}
    bool SupportsFeature(ViewFeature feature) override { return feature == kViewFeatureClicks; }
    void DoDraw(Zorbine::DrawingContext& context) override;
    void ItemSelected(Zorbine::DynamicMenu*, unsigned short, unsigned long) override {}
    void GraphControlPointChanged(GraphControlPoint* point, float x, float y) override;

    // ---- layout and axes (none clamps; the limits belong to the window's fields)
    void SetViewMode(eViewMode mode);
    eViewMode GetViewMode() const { return fViewMode; }
    void Resize(Zorbine::Size size);
    void SetXMin(float x);
    void SetXMax(float x);
    float GetXMin() const;
    float GetXMax() const;
    float GetXPos() const;
    float GetXZoom() const; // pixels per sample
    void SetXZoom(float zoom);
    void SetXPos(float position);
    void SetYMin(float y);
    void SetYMax(float y);
    float GetYMin(bool top) const;
    float GetYMax(bool top) const;
    float GetYPos(bool top) const;
    float GetYZoom(bool top) const; // 1 shows exactly full scale
    void SetYZoom(float zoom);
    void SetYPos(float position);
    Zorbine::Rect GetGraphRect(bool top) const;
    float XToPixel(float x) const;
    float YToPixel(float y, bool top) const;
    void SetXAxisTicks(std::vector<float> const& ticks);
    void RebuildAxes();
    void SetAxesBrightness(float brightness);
    float GetAxesBrightness() const { return fAxesBrightness; }
    void SetTimeUnitToSamples(bool samples) { fTimeUnitIsSamples = samples; }
    bool GetTimeUnitIsSamples() const { return fTimeUnitIsSamples; }

    // ---- trigger and capture (ScopeViewCapture.cpp)
    void SetStabilizeMethod(FFTProcessor::eWaveStabilizeMethod method) { fStabilizeMethod = method; }
    FFTProcessor::eWaveStabilizeMethod GetStabilizeMethod() const { return fStabilizeMethod; }
    void SetTriggerValue(float level);
    void SetTriggerOnMagnitude(bool on);
    void SetTriggerHoldoffSeconds(double seconds) { fHoldoff = seconds; }
    double GetTriggerHoldoffSeconds() const { return fHoldoff; }
    void SetTriggerButtonDown(bool down);
    void SetPauseState(bool paused) { fPaused = paused; }
    void SetTriggerIndicator(TriggerIndicator* indicator) { fTriggerIndicator = indicator; }
    void SetScopeLevelMeters(ScopeLevelMeter* left, ScopeLevelMeter* right);
    void EndOfCallBack(FFTProcessor const& fft, unsigned long samples, unsigned long packets,
                       unsigned long windows);

    // ---- rulers
    void SetRulerReadout(RulerReadout* readout) { fRulerReadout = readout; }
    void SetShowRuler(bool show);
    bool GetShowRuler() const { return fShowRuler; }
    // The ruler now on the left goes to a, the other to b; the readout is not told.
    void SetRulerPositions(float a, float b);

    // ---- parts, for the window and tests
    GraphPane* GetPane(bool top) const { return top ? fTopPane.get() : fBottomPane.get(); }
    GraphData* GetTrace(int n) const { return fTraces[n - 1]; } // 1 to 3
    RulerControlPoint* GetRuler(bool top, bool second) const
    {
        return fRulers[(top ? 0 : 2) + (second ? 1 : 0)];
    }
    GraphData* GetZeroLine(bool top) const { return fZeroLines[top ? 0 : 1]; }
    GraphData* GetTriggerLine(bool top) const { return fTriggerLines[top ? 0 : 1]; }
    // 0 top positive, 1 top negative, 2 bottom positive, 3 bottom negative.
    GraphData* GetLevelLine(int n) const { return fLevelLines[n]; }
    FFTProcessor::ViewInfo const& GetViewInfo() const { return fViewInfo; }
    FFTProcessor::ClientData const& GetCurrentRecord() const { return *fCurrent; }
    FFTProcessor::ClientData const& GetContinuationRecord() const { return *fContinuation; }
    bool GetPlotsDirty() const { return fPlotsDirty; }
    bool GetLinesDirty() const { return fLinesDirty; }
    bool GetSingleSweepArmed() const { return fSingleSweepArmed; }
    double GetLastCaptureTime() const { return fLastCaptureTime; }

    // The trigger record: the window writes the method, sources and slopes directly.
    FFTProcessor::TriggerInfo fTrigger;

private:
    void AdjustClientOffsetsToGraph();
    void ApplyAxesBrightness();
    void LayOutPanes(float width, float height);
    void SetOutputs(float* left, float* right);
    void MarkDirty()
    {
        fPlotsDirty = true;
        fLinesDirty = true;
    }
    void SetXRange(float low, float high);
    void SetYRange(float low, float high);
    void UpdateVisibleTraces();
    void UpdateLines();

    Device* fDevice;
    KQEQAnalysisControllerClient* fController;
    TriggerIndicator* fTriggerIndicator = nullptr;
    RulerReadout* fRulerReadout = nullptr;
    std::array<RulerControlPoint*, 4> fRulers{};
    ScopeLevelMeter* fLeftMeter = nullptr;
    ScopeLevelMeter* fRightMeter = nullptr;
    std::unique_ptr<GraphPane> fTopPane;
    std::unique_ptr<GraphPane> fBottomPane;
    std::array<GraphData*, 2> fZeroLines{};
    std::array<GraphData*, 2> fTriggerLines{};
    std::array<GraphData*, 4> fLevelLines{};
    std::array<GraphData*, 3> fTraces{};
    FFTProcessor* fFFT;
    FFTProcessor::ViewInfo fViewInfo;
    FFTProcessor::eWaveStabilizeMethod fStabilizeMethod = FFTProcessor::kStabilizeType2;
    std::unique_ptr<FFTProcessor::ClientData> fCurrent;
    std::unique_ptr<FFTProcessor::ClientData> fContinuation;
    std::array<float, kWorkBufferSize> fWork1{};
    std::array<float, kWorkBufferSize> fWork2{};
    eViewMode fViewMode = kViewSplitScreen;
    double fLastCaptureTime = 0;
    double fHoldoff = 0;
    float fAxesBrightness = 1.0f;
    bool fTimeUnitIsSamples = false;
    bool fPlotsDirty = false;
    bool fLinesDirty = false;
    bool fPaused = false;
    bool fTriggerButtonDown = false;
    bool fSingleSweepArmed = false;
    bool fShowRuler = false;
    Clock fClock;
};
