/*
 * Declares the two views of the reverb page and the fixed coordinates they are laid out with.
 * ReverbPageUI holds the controls, the Values behind them and the graph with its three handles,
 * and points to a ReverbDisplay, which keeps the band rectangles and up to three labelled Values
 * for its text line. Rectangles reach the display through Update and Values through ListenTo; the
 * page hears of selected handles in ControlsSelected and of hovered knobs in
 * GeneralKnobOnMouseOver. Both views are UIControls as well, so changes of a Value arrive in their
 * SetValue.
 */
#pragma once
// The device-wide reverb page: primary controls (time, pre-delay, shelf filter), early
// reflections (size, level), the reverb design (decay of a low, mid and high band with their two
// crossovers, stereo width), the split point and the on/off button; and its readout over the
// console's display area, which draws the decay graph (a bar and a handle per band) and one line
// about the control under the mouse or the band last clicked.
#include "graph/GraphPane.h"

#include "controls/ButtonView.h"
#include "controls/Knobs.h"
#include "model/UIControl.h"

#include "UI/PngImage.h"
#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <array>
#include <memory>

class ButtonRadioSet;
class Device;
class DynamicsEnableButton;
class EarlyReflectionsMenu;
class ReverbControlPoint;
class TextButtonController;
class Value;
class ValuePreemptiveWithControlPoints;

// ---- Layout (page coordinates unless stated)
constexpr Zorbine::Point kReverbGraphOffset{0, 0};       // in the readout view
constexpr Zorbine::Rect kReverbGraphRect{0, 0, 232, 71}; // in the readout view
// Repeats the width and height of kReverbGraphRect; neither is derived from the other, so both
// have to change together.
constexpr Zorbine::Size kReverbGraphSize{232, 71};
constexpr Zorbine::Rect kPrimaryControlsTitleRect{17, 6, 84, 10};
constexpr Zorbine::Point kPrimaryTimeKnobOffset{20, 32};
constexpr Zorbine::Point kPrimaryPreDelayKnobOffset{80, 32};
constexpr Zorbine::Point kPrimaryFreqKnobOffset{140, 32};
constexpr Zorbine::Point kPrimaryCutKnobOffset{200, 32};
// Ends at y 70 + 10 = 80, where kPrimaryTimeRect begins, so the two rectangles stack as two lines
// of one label under the time knob.
constexpr Zorbine::Rect kPrimaryReverbRect{10, 70, 56, 10};
constexpr Zorbine::Rect kPrimaryTimeRect{10, 80, 56, 10};
constexpr Zorbine::Rect kPrimaryPreDelayRect{70, 70, 56, 10};
constexpr Zorbine::Rect kPrimaryFreqRect{130, 70, 56, 10};
constexpr Zorbine::Rect kPrimaryCutRect{190, 70, 56, 10};
// Centred below the frequency and cut labels, so that it serves both: they span x 130 to 190 + 56
// = 246, whose middle is 188, and 140 + 96 / 2 is 188 too.
constexpr Zorbine::Rect kPrimaryShelfFilterRect{140, 81, 96, 9};
constexpr Zorbine::Rect kEarlyReflectionsTitleRect{17, 106, 84, 9};
constexpr Zorbine::Rect kEarlyReflectionsSizeRect{28, 165, 21, 9};
constexpr Zorbine::Rect kEarlyReflectionsMenuRect{84, 165, 87, 9};
constexpr Zorbine::Rect kEarlyReflectionsLevelRect{204, 165, 30, 9};
constexpr Zorbine::Rect kDesignTitleRect{17, 192, 66, 9};
constexpr Zorbine::Rect kDesignReverbTimeRect{27, 212, 57, 9};
constexpr Zorbine::Rect kDesignCrossoverRect{116, 212, 52, 9};
constexpr Zorbine::Rect kDesignTimeLowRect{18, 249, 21, 9};
constexpr Zorbine::Rect kDesignTimeMidRect{45, 249, 20, 9};
constexpr Zorbine::Rect kDesignTimeHighRect{70, 249, 23, 9};
constexpr Zorbine::Rect kDesignCrossoverLowRect{118, 249, 22, 9};
constexpr Zorbine::Rect kDesignCrossoverHighRect{144, 249, 23, 9};
constexpr Zorbine::Rect kDesignWidthRect{197, 252, 42, 9};
constexpr Zorbine::Rect kSplitPointRect{17, 277, 52, 9};
constexpr Zorbine::Point kReverbBackgroundOffset{5, 11};
constexpr Zorbine::Point kReverbEnableOffset{218, 2};
constexpr Zorbine::Point kReflectionsSizeKnobOffset{20, 129};
constexpr Zorbine::Point kReflectionsMenuOffset{85, 133};
constexpr Zorbine::Point kReflectionsLevelKnobOffset{200, 130};
constexpr float kBandKnobsY = 220;
// Follows the order of eBand: three band times, then two crossovers. Each knob starts 5 or 6 units
// left of its label, as 12 against the 18 of kDesignTimeLowRect and 113 against the 118 of
// kDesignCrossoverLowRect.
constexpr std::array<float, 5> kBandKnobsX{12, 39, 65, 113, 139};
constexpr Zorbine::Point kWidthKnobOffset{200, 216};
constexpr Zorbine::Point kMixesButtonOffset{17, 297};
constexpr Zorbine::Point kOutputsButtonOffset{101, 297};
// The readout line below the graph (readout view coordinates).
constexpr float kReadoutTop = 71;
// The line starts at kReadoutTop, which equals the graph's height, and so ends at 71 + 12 = 83; a
// taller graph needs kReadoutTop moved with it.
constexpr float kReadoutHeight = 12;

// The graph and readout view.
class ReverbDisplay : public UIControl, public Zorbine::View
{
public:
    ReverbDisplay();
    ~ReverbDisplay() override = default;

    void Update(Zorbine::Rect const& low, Zorbine::Rect const& mid, Zorbine::Rect const& high);
    // Items 1 to 3 from the non-null leading Values (a null ends the list; a null first Value
    // changes nothing); always redraws.
    void ListenTo(Value* a, UString const& labelA, Value* b, UString const& labelB, Value* c,
                  UString const& labelC);
    // Declaring this overload hides those of the same name in UIControl, so the using-declaration
    // after it makes them callable again.
    void SetValue(Value* v, float) override;
    using UIControl::SetValue;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

    // A drawn piece of the readout line.
    struct Piece
    {
        UString text;
        Zorbine::Rect rect;
        Zorbine::TextAlignment alignment;
    };
    // The pieces of the readout line for the current items.
    std::vector<Piece> ReadoutPieces() const;
    Zorbine::Rect const& GetBand(int band) const { return fBands[band]; }
    int GetItemCount() const { return fItemCount; }
    // Neither this nor the two getters after it checks the index. The arrays have three entries,
    // and those at or past GetItemCount() are not part of the current line.
    Value* GetItemValue(int item) const { return fValues[item]; }
    UString const& GetLabel(int item) const { return fLabels[item]; }
    UString const& GetText(int item) const { return fTexts[item]; }

private:
    std::array<Zorbine::Rect, 3> fBands{};
    // Read in parallel with fLabels and fTexts: one index across the three arrays is one item, and
    // fItemCount says how many items are in use.
    std::array<Value*, 3> fValues{};
    std::array<UString, 3> fLabels;
    std::array<UString, 3> fTexts;
    int32_t fItemCount = 0;
    Zorbine::RGBAColor fTextColour;
    Zorbine::PngImage const* fGradients;
};

class ReverbPageUI : public ButtonClient,
                     public GeneralKnobClient,
                     public GraphPaneListener,
                     public UIControl,
                     public Zorbine::View
{
public:
    // The band Values in their order: low time, mid time, high time, low crossover, high crossover.
    enum eBand : uint32_t
    {
        // These are used directly as indexes into fBandValues and fBandKnobs, so the numbering has
        // to start at 0 and have no gaps. A sixth entry would need both arrays and kBandKnobsX
        // made longer.
        kTimeLo = 0,
        kTimeMid,
        kTimeHi,
        kFreqLo,
        kFreqHi
    };

    ReverbPageUI(Device* device, Zorbine::View* parent);
    ~ReverbPageUI() override;
    // A copy would hold the same raw pointers to controls and Values as the original, so copying
    // is ruled out.
    ReverbPageUI(ReverbPageUI const&) = delete;
    ReverbPageUI& operator=(ReverbPageUI const&) = delete;

    void Connect();
    void Disconnect();
    void Update();
    void ListenToLow();
    void ListenToMid();
    void ListenToHigh();

    // The page itself does nothing when a button changes state, nor, in GeneralKnobValueChanged,
    // when a knob's value changes.
    void ButtonStateChanged(ButtonView*, eBtnState, unsigned long) override {}
    void ControlsSelected(unsigned long count, GraphControlPoint* point) override;
    // The base class also has a MoveTo that takes two numbers, which this override would hide; the
    // using-declaration keeps it callable on a page.
    void MoveTo(Zorbine::Point const& p) override;
    using Zorbine::View::MoveTo;
    void ShowHide(bool show) override;
    void GeneralKnobValueChanged(GeneralKnob*, float, unsigned long) override {}
    void GeneralKnobOnMouseOver(GeneralKnob* knob, bool over) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void SetValue(Value* v, float) override;
    using UIControl::SetValue;

    ReverbDisplay* GetReadout() const { return fReadout; }
    GraphPane* GetGraph() const { return fGraph; }
    ReverbControlPoint* GetLowHandle() const { return fLow; }
    ReverbControlPoint* GetMidHandle() const { return fMid; }
    ReverbControlPoint* GetHighHandle() const { return fHigh; }
    DynamicsEnableButton* GetEnableButton() const { return fEnable; }
    GeneralKnobController* GetTimeKnob() const { return fTimeKnob; }
    GeneralKnobController* GetPreDelayKnob() const { return fPreDelayKnob; }
    GeneralKnobController* GetFreqKnob() const { return fFreqKnob; }
    GeneralKnobController* GetCutKnob() const { return fCutKnob; }
    GeneralKnobController* GetSizeKnob() const { return fSizeKnob; }
    GeneralKnobController* GetLevelKnob() const { return fLevelKnob; }
    EarlyReflectionsMenu* GetReflectionsMenu() const { return fRefsMenu; }
    GeneralKnobController* GetWidthKnob() const { return fWidthKnob; }
    SmallKnobController* GetBandKnob(eBand band) const { return fBandKnobs[band]; }
    TextButtonController* GetMixesButton() const { return fMixes; }
    TextButtonController* GetOutputsButton() const { return fOutputs; }
    ValuePreemptiveWithControlPoints* GetBandValue(eBand band) const { return fBandValues[band]; }

private:
    GeneralKnobController* MakeKnob(Zorbine::Point at);

    Device* fDevice;
    ReverbDisplay* fReadout = nullptr;
    GraphPane* fGraph = nullptr;
    ReverbControlPoint* fLow = nullptr;
    ReverbControlPoint* fMid = nullptr;
    ReverbControlPoint* fHigh = nullptr;
    // Owned by the page and freed with it, unlike the raw pointers around it; an entry is null
    // until its layout is made.
    std::array<std::unique_ptr<Zorbine::TextLayout>, 4> fTitles;
    DynamicsEnableButton* fEnable = nullptr;
    Value* fTime = nullptr;
    Value* fPreDelay = nullptr;
    Value* fCutFreq = nullptr;
    Value* fCutLevel = nullptr;
    GeneralKnobController* fTimeKnob = nullptr;
    GeneralKnobController* fPreDelayKnob = nullptr;
    GeneralKnobController* fFreqKnob = nullptr;
    GeneralKnobController* fCutKnob = nullptr;
    Value* fRefsSize = nullptr;
    Value* fRefsLevel = nullptr;
    GeneralKnobController* fSizeKnob = nullptr;
    EarlyReflectionsMenu* fRefsMenu = nullptr;
    GeneralKnobController* fLevelKnob = nullptr;
    std::array<ValuePreemptiveWithControlPoints*, 5> fBandValues{};
    Value* fWidth = nullptr;
    std::array<SmallKnobController*, 5> fBandKnobs{};
    GeneralKnobController* fWidthKnob = nullptr;
    TextButtonController* fMixes = nullptr;
    TextButtonController* fOutputs = nullptr;
    ButtonRadioSet* fSplitSet = nullptr;
    Zorbine::PngImage const* fBackground;
};
