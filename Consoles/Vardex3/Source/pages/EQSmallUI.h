#pragma once
// A channel strip's EQ panel: a 73 × 53 graph of the strip's EQ response (10 Hz to 22050 Hz,
// logarithmic; ±24 dB by default) with a translucent filled curve per band and a summed line,
// and small knobs for the band chosen in the strip (gain, frequency and Q of a peak or shelf, or
// the two frequencies of the high- and low-pass pair). The curves are always computed at
// 44100 Hz, whatever the device runs at.
#include "graph/GraphPane.h"

#include "eq/KQEQConstants.h"
#include "model/UIControl.h"

#include "UI/PngImage.h"
#include "UI/View.h"

#include <vector>

class DataForUI;
class Device;
class GraphData;
class KQEQKernel;
class SmallKnobController;
class Value;

constexpr Zorbine::Size kEQSmallPageSize{82, 89};
constexpr Zorbine::Point kEQSmallGraphOffset{4, 2};
constexpr Zorbine::Rect kEQSmallGraphRect{4, 2, 73, 53};
constexpr Zorbine::Size kEQSmallGraphSize{73, 53};
// The gain axis ± by EQ scale index (the EQ page uses the same table).
constexpr float kYAxisMaxVals[4] = {3, 6, 12, 24};
constexpr unsigned long kMaxEQScale = 3;
constexpr unsigned long kMaxEQBand = 6;

constexpr Zorbine::Rect kPeakDBStringRect{0, 58, 9, 9};
constexpr Zorbine::Rect kPeakFStringRect{28, 58, 7, 9};
constexpr Zorbine::Rect kPeakQStringRect{54, 58, 6, 9};
constexpr Zorbine::Rect kPeakNegativeStringRect{3, 76, 5, 5};
constexpr Zorbine::Rect kPeakPositiveStringRect{21, 76, 6, 5};
constexpr Zorbine::Rect kPassHPFStringRect{8, 58, 12, 9};
constexpr Zorbine::Rect kPassLPFStringRect{64, 58, 11, 9};

constexpr Zorbine::Point kEQSmallGainKnobOffset{-1, 55};
constexpr Zorbine::Point kEQSmallFreqKnobOffset{26, 55};
constexpr Zorbine::Point kEQSmallQKnobOffset{53, 55};
constexpr Zorbine::Point kEQSmallHighPassKnobOffset{13, 55};
constexpr Zorbine::Point kEQSmallLowPassKnobOffset{40, 55};

class EQSmallUI : public Zorbine::View, public GraphPaneListener, public UIControl
{
public:
    static constexpr float kSampleRate = 44100;
    static constexpr unsigned long kNumBandValues = 35; // 7 sections × 5 parameters

    explicit EQSmallUI(Device* device);
    ~EQSmallUI() override;
    EQSmallUI(EQSmallUI const&) = delete;
    EQSmallUI& operator=(EQSmallUI const&) = delete;

    // Binds the panel to a strip and the band shown in detail (0 and 6 both mean the pass pair;
    // bands above 6 are taken as 6), releasing what was bound before, and redraws.
    void Connect(unsigned long strip, unsigned long band, bool isOutput, bool showAll);
    void Disconnect();
    // The gain axis ±kYAxisMaxVals[scale]; scales above 3 are taken as 3.
    void SetEQScale(unsigned long scale);
    void Update();
    // The strip's Value of EQ section `band`, parameter `param`, or null (no device, strip out of
    // range, band above 6, or no such parameter).
    Value* GetEQValue(unsigned long band, unsigned long param) const;
    // The same on the strip's EQ page (1 EQEnable).
    Value* GetEQValue(unsigned long param) const;

    void SetValue(Value* v, float x) override;
    using UIControl::SetValue;
    // An option-click toggles the shown band's enable Value and commits it.
    void BackgroundClicked(unsigned long modifiers, bool doubleClick) override;
    void ControlsSelected(unsigned long, GraphControlPoint*) override {}
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

    // A label's text key and its rectangle.
    struct Label
    {
        char const* key;
        Zorbine::Rect rect;
    };
    // The labels under the graph for the shown band, drawn centred.
    std::vector<Label> Labels() const;
    // The section sets' mask for the current band and show-all flag.
    unsigned long DisplayMask() const;

    GraphPane* GetGraph() const { return fGraph; }
    GraphData* GetSummedData() const { return fSummed; }
    GraphData* GetSectionData(int section) const { return fSections[section]; }
    unsigned long GetPointCount() const { return fPointCount; }
    unsigned long GetEQScale() const { return fEQScale; }
    unsigned long GetBand() const { return fBand; }
    bool GetEQEnabled() const { return fEQEnabled; }
    DataForUI const* GetBandData() const { return fBandData; }
    SmallKnobController* GetGainKnob() const { return fGainKnob; }
    SmallKnobController* GetFreqKnob() const { return fFreqKnob; }
    SmallKnobController* GetQKnob() const { return fQKnob; }
    SmallKnobController* GetHighPassKnob() const { return fHighPassKnob; }
    SmallKnobController* GetLowPassKnob() const { return fLowPassKnob; }

private:
    bool IsPass() const { return fBand == 0 || fBand == kMaxEQBand; }
    // A Value of the strip's page, or null.
    Value* StripValue(unsigned long page, unsigned long param) const;

    Device* fDevice;
    unsigned long fStrip = 0;
    unsigned long fBand = 0;
    bool fIsOutput = false;
    bool fShowAll = false;
    unsigned long fEQScale = kMaxEQScale;
    bool fEQEnabled = true;
    // Per parameter 1 to 5, the Values of sections 0 to 6.
    Value* fBandValues[5][7] = {};
    Value* fEQEnable = nullptr;
    KQEQKernel* fKernel = nullptr;
    DataForUI* fBandData = nullptr;
    GraphPane* fGraph = nullptr;
    GraphData* fSummed = nullptr;
    GraphData* fSections[7] = {};
    unsigned long fPointCount = 0;
    SmallKnobController* fGainKnob = nullptr;
    SmallKnobController* fFreqKnob = nullptr;
    SmallKnobController* fQKnob = nullptr;
    SmallKnobController* fHighPassKnob = nullptr;
    SmallKnobController* fLowPassKnob = nullptr;
    Zorbine::PngImage const* fBackground;
};
