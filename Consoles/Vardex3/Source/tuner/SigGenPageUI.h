#pragma once
// The signal generator page of the USB interfaces: four knobs on the generator's Values (sine
// frequency and amplitude, white and pink noise amplitude) in the groups "SINE" and "NOISE", and
// a graph of the generated sine over 12.5 ms in the console's display area, redrawn whenever the
// sine's frequency or amplitude Value changes.
#include "tuner/TunerCanvas.h"

#include "graph/GraphPane.h"
#include "model/UIControl.h"

#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <memory>

class Device;
class GeneralKnobWithStringController;
class GraphData;
class TextView;
class Value;

constexpr Zorbine::Point kSigGenGraphOffset{0, 0};
constexpr Zorbine::Size kSigGenGraphSize{232, 71};
constexpr Zorbine::Rect kSigGenGraphRect{0, 0, 232, 71};

// The view in the display area that holds the graph.
class SigGenDisplay : public Zorbine::View
{
};

class SigGenPageUI : public GraphPaneListener, public UIControl, public Zorbine::View
{
public:
    // Device Values of the generator.
    static constexpr unsigned long kSineFrequency = 18;
    static constexpr unsigned long kSineAmplitude = 19;
    static constexpr unsigned long kWhiteAmplitude = 20;
    static constexpr unsigned long kPinkAmplitude = 21;
    // Shown without the Values.
    static constexpr float kFallbackFrequency = 20;
    static constexpr float kFallbackAmplitude = 1;
    static constexpr float kWindowSeconds = 0.0125f;
    // Only the page below this line shows the background picture.
    static constexpr float kBackgroundTop = 180;
    static constexpr float kOutlineRadius = 8;

    // Builds the page in `root` and its display; not connected yet.
    SigGenPageUI(Device* device, Zorbine::View* root);
    ~SigGenPageUI() override;
    SigGenPageUI(SigGenPageUI const&) = delete;
    SigGenPageUI& operator=(SigGenPageUI const&) = delete;

    // The display to p + the display offset, the page to p + the right-hand page offset.
    void MoveTo(Zorbine::Point const& p) override;
    using Zorbine::View::MoveTo;
    void ShowHide(bool show) override;
    void Connect();
    void Disconnect();
    using UIControl::SetValue;
    void SetValue(Value* value, float controlValue) override;
    void RecalculateSineData();
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(TunerCanvas& canvas);
    bool SupportsFeature(ViewFeature feature) override;
    void ControlsSelected(unsigned long, GraphControlPoint*) override {}

    GeneralKnobWithStringController* GetFrequencyKnob() const { return fFrequencyKnob.get(); }
    GeneralKnobWithStringController* GetAmplitudeKnob() const { return fAmplitudeKnob.get(); }
    GeneralKnobWithStringController* GetWhiteKnob() const { return fWhiteKnob.get(); }
    GeneralKnobWithStringController* GetPinkKnob() const { return fPinkKnob.get(); }
    TextView* GetSineLabel() const { return fSineLabel.get(); }
    TextView* GetNoiseLabel() const { return fNoiseLabel.get(); }
    GraphPane* GetGraph() const { return fGraph.get(); }
    SigGenDisplay* GetDisplay() const { return fDisplay.get(); }
    GraphData* GetZeroLine() const { return fZeroLine; }
    GraphData* GetCentreLine() const { return fCentreLine; }
    GraphData* GetSineData() const { return fSineData; }
    uint32_t GetSinePointCount() const { return fSinePointCount; }
    Zorbine::Path& GetSineOutline() { return fSineOutline; }
    Zorbine::Path& GetNoiseOutline() { return fNoiseOutline; }
    // The group rectangles the outlines go round.
    Zorbine::Rect GetSineGroup() const { return fSineGroup; }
    Zorbine::Rect GetNoiseGroup() const { return fNoiseGroup; }

private:
    std::unique_ptr<GeneralKnobWithStringController> MakeKnob(char const* key, Zorbine::Point const& at);
    std::unique_ptr<TextView> MakeLabel(char const* key, Zorbine::Point const& at);
    Zorbine::Rect GroupRect(Zorbine::View const& left, Zorbine::View const& right,
                            Zorbine::View const& title) const;

    Device* fDevice;
    Value* fSineFrequency = nullptr;
    Value* fSineAmplitude = nullptr;
    Zorbine::PngImage const* fBackground;
    std::unique_ptr<GeneralKnobWithStringController> fFrequencyKnob;
    std::unique_ptr<GeneralKnobWithStringController> fAmplitudeKnob;
    std::unique_ptr<GeneralKnobWithStringController> fWhiteKnob;
    std::unique_ptr<GeneralKnobWithStringController> fPinkKnob;
    std::unique_ptr<TextView> fSineLabel;
    std::unique_ptr<TextView> fNoiseLabel;
    std::unique_ptr<SigGenDisplay> fDisplay;
    std::unique_ptr<GraphPane> fGraph;
    GraphData* fZeroLine = nullptr;
    GraphData* fCentreLine = nullptr;
    GraphData* fSineData = nullptr;
    uint32_t fSinePointCount = 0;
    Zorbine::Rect fSineGroup{0, 0, 0, 0};
    Zorbine::Rect fNoiseGroup{0, 0, 0, 0};
    Zorbine::Path fSineOutline;
    Zorbine::Path fNoiseOutline;
};
