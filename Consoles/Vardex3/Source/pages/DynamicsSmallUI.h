#pragma once
// A channel strip's dynamics panel: the compressor's transfer curve (input dB against output dB,
// -48 to 0 on both axes) with a draggable threshold line, a small level and gain-reduction meter,
// and small threshold ("T") and ratio ("R") knobs.
#include "graph/GraphPane.h"

#include "eq/KQEQConstants.h"
#include "model/UIControl.h"

#include "UI/PngImage.h"
#include "UI/View.h"

class Device;
class DynamicsLevelsSmall;
class GraphData;
class SmallKnobController;
class ThresholdControlPoint;
class Value;
class ValuePreemptiveWithControlPoints;

constexpr Zorbine::Size kDynamicsSmallPageSize{82, 89};
constexpr Zorbine::Point kBackgroundEQSmallUIOffset{2, 0};
constexpr Zorbine::Rect kDynamicsSmallBGRect{4, 2, 74, 53};
constexpr Zorbine::Point kDynamicsSmallGraphOffset{8, 6};
constexpr Zorbine::Rect kDynamicsSmallGraphRect{8, 6, 45, 45};
constexpr Zorbine::Size kDynamicsSmallGraphSize{45, 45};
constexpr Zorbine::Point kDynamicsSmallMeterOffset{57, 5};
constexpr Zorbine::Point kDynamicsSmallThresholdKnobOffset{13, 55};
constexpr Zorbine::Point kDynamicsSmallRatioKnobOffset{40, 55};
constexpr Zorbine::Rect kDynamicsTRect{10, 58, 9, 9};
constexpr Zorbine::Rect kDynamicsRRect{64, 58, 10, 9};

// The transfer graphs' dB range and grid.
constexpr float kDynamicsGraphMin = -48.0f;
constexpr float kDynamicsGraphMax = 0.0f;

// Sets up a transfer graph: both axes -48 to 0 dB, linear, grid every 12 dB in `grid`, a
// transparent background, one curve of `points` input levels, and a threshold handle bounded to the
// range. Returns the curve's data and stores the handle.
GraphData* SetUpTransferGraph(GraphPane& pane, Zorbine::Rect const& box, Zorbine::Size size,
                              Zorbine::RGBAColor const& grid, unsigned long points,
                              ThresholdControlPoint*& handle);

// Recomputes a transfer curve from its Values (any may be null: ratio 1, threshold 0, trim 0 and
// knee 0 stand in) with the knee curve when `withKnee`, else with the fixed-knee curve, and
// redraws it.
void UpdateTransferCurve(GraphPane& pane, GraphData& data, ValuePreemptiveWithControlPoints* threshold,
                         ValuePreemptiveWithControlPoints* ratio, Value* trim, Value* knee, bool withKnee);

// Whether a strip shows as a pair: an output strip always; an input strip when its pair Value
// (page 0, parameter 7) says so or is missing.
bool DynamicsStripIsStereo(Device* device, unsigned long strip, bool isOutput);

class DynamicsSmallUI : public GraphPaneListener, public UIControl, public Zorbine::View
{
public:
    static constexpr unsigned long kCurvePoints = 45;

    explicit DynamicsSmallUI(Device* device);
    ~DynamicsSmallUI() override;
    DynamicsSmallUI(DynamicsSmallUI const&) = delete;
    DynamicsSmallUI& operator=(DynamicsSmallUI const&) = delete;

    void Connect(unsigned long strip, bool isOutput);
    void Disconnect();
    void Update();
    // The strip's compressor Value (page 10) of one side; null without a device or Value.
    Value* GetDynamicsValue(unsigned long param, unsigned long side);

    void ControlsSelected(unsigned long, GraphControlPoint*) override {}
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void SetValue(Value* v, float) override;
    using UIControl::SetValue;

    GraphPane* GetGraph() const { return fGraph; }
    GraphData* GetCurve() const { return fCurve; }
    ThresholdControlPoint* GetHandle() const { return fHandle; }
    DynamicsLevelsSmall* GetMeter() const { return fMeter; }
    SmallKnobController* GetThresholdKnob() const { return fThresholdKnob; }
    SmallKnobController* GetRatioKnob() const { return fRatioKnob; }

private:
    Device* fDevice;
    unsigned long fStrip = 0;
    bool fIsOutput = false;
    ValuePreemptiveWithControlPoints* fThreshold = nullptr;
    ValuePreemptiveWithControlPoints* fRatio = nullptr;
    Value* fTrim = nullptr;
    Value* fKnee = nullptr;
    GraphPane* fGraph = nullptr;
    DynamicsLevelsSmall* fMeter = nullptr;
    GraphData* fCurve = nullptr;
    ThresholdControlPoint* fHandle = nullptr;
    SmallKnobController* fThresholdKnob = nullptr;
    SmallKnobController* fRatioKnob = nullptr;
    Zorbine::PngImage const* fBackground;
    Zorbine::PngImage const* fDisplay;
};
