/*
 * Declares the view for a channel strip's dynamics page, along with the button types, the readout
 * view and the pixel layout it is built from. The page is a View and also the client of its
 * buttons, knobs and graph, and it listens to the strip's parameter Values as a UIControl. Connect
 * takes the strip to show, GetDynamicsValue finds that strip's Values, and changes to them come
 * back through SetValue. The readout is a second UIControl with a Value of its own, so the text
 * line can follow one parameter while the page follows several.
 */
#pragma once
// The dynamics page of one channel strip: the compressor (threshold, ratio, attack, release, trim
// and, on the models without a leveler, knee) and the leveler, with the page's readout laid over
// the console's display area: the dynamics meters, the transfer graph with its threshold handle,
// and one line naming the Value last hovered or clicked.
#include "graph/GraphPane.h"

#include "controls/ButtonView.h"
#include "controls/Knobs.h"
#include "controls/ValueButtons.h"
#include "model/UIControl.h"

#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <memory>

class ButtonRadioSet;
class Device;
class DynamicsLevels;
class GraphData;
class LevelerLevel;
class ThresholdControlPoint;
class Value;
class ValuePreemptiveWithControlPoints;

// ---- Page layout (page view coordinates)
constexpr Zorbine::Size kDynamicsEnableButtonSize{22, 19};
// The sixth cell sits at 112, not 110: the picture's last column is two pixels further right.
constexpr GeneralButtonPlacement kDynamicsEnableButtonPlacement{
    {0, 0, 22, 19},  {0, 0, 22, 19},  {0, 0, 22, 19},   {22, 0, 22, 19}, {44, 0, 22, 19},
    {66, 0, 22, 19}, {88, 0, 22, 19}, {112, 0, 22, 19}, {0, 0, 22, 19},  {0, 0, 22, 19}};
constexpr Zorbine::Size kTalkbackButtonSize{37, 37};
// The two rectangles have the same 25 x 8 size, and the second lies one pixel further right and
// down.
constexpr GeneralButtonPlacement kTalkbackButtonPlacement =
    MakeRowPlacement(kTalkbackButtonSize, 0, {4, 13, 25, 8}, {5, 14, 25, 8});

// Both enable buttons sit at x = 218, so they form one column; move them together.
constexpr Zorbine::Point kCompressorEnableOffset{218, 2};
constexpr Zorbine::Point kLevelerEnableOffset{218, 158};
// These offsets are for 37-pixel-wide sprites: the first ends at 149 + 37 = 186, leaving 7 pixels
// before its neighbour at 193. The pair below is spaced the same way, ending at 20 + 37 = 57 with
// 6 pixels to spare before 63.
constexpr Zorbine::Point kPeakButtonOffset{149, 95};
constexpr Zorbine::Point kRMSButtonOffset{193, 95};
constexpr Zorbine::Point kCompButtonOffset{20, 193};
constexpr Zorbine::Point kLimitButtonOffset{63, 193};
// Knobs stand on four columns 60 pixels apart, at x = 20, 80, 140 and 200. Trim and knee reuse the
// first two columns and the leveler's knobs the last two, so a column should be shifted as a
// whole.
constexpr Zorbine::Point kThresholdKnobOffset{20, 32};
constexpr Zorbine::Point kRatioKnobOffset{80, 32};
constexpr Zorbine::Point kAttackKnobOffset{140, 32};
constexpr Zorbine::Point kReleaseKnobOffset{200, 32};
constexpr Zorbine::Point kTrimKnobOffset{20, 97};
constexpr Zorbine::Point kKneeKnobOffset{80, 97};
constexpr Zorbine::Point kLevelerGainReductionKnobOffset{140, 195};
constexpr Zorbine::Point kLevelerMakeupGainKnobOffset{200, 195};
constexpr Zorbine::Point kLevelerLevelOffset{106, 267};
constexpr Zorbine::Point kDynamicsBackgroundOffset{5, 11};
constexpr Zorbine::Rect kTextCompressorRect{17, 6, 58, 10};
constexpr Zorbine::Rect kLevelerRect{17, 162, 36, 10};
// Captions are centred about 20 pixels right of their knob's offset: this one at 14 + 52 / 2 = 40
// for the knob at 20, the ratio's at 85 + 28 / 2 = 99 for the knob at 80. Moving a knob therefore
// means moving its caption by hand, as nothing here derives one from the other.
constexpr Zorbine::Rect kTextThresholdRect{14, 69, 52, 10};
constexpr Zorbine::Rect kTextRatioRect{85, 69, 28, 10};
constexpr Zorbine::Rect kTextAttackRect{141, 69, 36, 10};
constexpr Zorbine::Rect kTextReleaseRect{198, 69, 40, 10};
constexpr Zorbine::Rect kTextCompressorGainRect{13, 134, 52, 10};
constexpr Zorbine::Rect kTextKneeRect{85, 134, 28, 10};
constexpr Zorbine::Rect kTextModeRect{174, 134, 28, 10};
constexpr Zorbine::Rect kLevelerModeRect{45, 232, 28, 10};
// The leveler's knob captions take two rows of 10 pixels each, the second starting at 233 + 10 =
// 243, exactly where the first ends.
constexpr Zorbine::Rect kLevelerGRGainRect{130, 233, 56, 10};
constexpr Zorbine::Rect kLevelerGRReductionRect{130, 243, 56, 10};
constexpr Zorbine::Rect kLevelerMGMakeupRect{190, 233, 56, 10};
constexpr Zorbine::Rect kLevelerMGGainRect{190, 243, 56, 10};
constexpr Zorbine::Rect kLevelerGRLevelRect{17, 264, 84, 10};
// The bare look shows the texture only from this row down.
constexpr float kBareTextureTop = 161;

// ---- Readout layout (readout view coordinates)
constexpr Zorbine::Point kDynamicsMetersOffset{24, 5};
constexpr Zorbine::Point kDynamicsGraphOffset{154, 5};
// Repeats the origin above and the size below, so the three constants have to change together.
constexpr Zorbine::Rect kDynamicsGraphRect{154, 5, 73, 73};
constexpr Zorbine::Size kDynamicsGraphSize{73, 73};
constexpr Zorbine::Rect kDisplayIn{5, 6, 18, 12};
constexpr Zorbine::Rect kDisplayOut{5, 24, 18, 12};
constexpr Zorbine::Rect kDisplayGR{5, 46, 18, 8};
// Both text lines run from x = 5 to 5 + 139 = 144, which stops them 10 pixels short of the graph
// at 154.
constexpr Zorbine::Rect kDisplayValue{5, 58, 139, 8};
constexpr Zorbine::Rect kDisplayName{5, 70, 139, 8};

// The page's sprite buttons, each its own type.
class DynamicsEnableButton : public GeneralButtonController
{
public:
    DynamicsEnableButton();
};

// A 37 x 37 text button on the talkback sprite, labelled with a looked-up key.
class DynamicsTextButton : public GeneralButtonController
{
public:
    explicit DynamicsTextButton(char const* key);
};

// This type and the three after it add only a label key. Anything changed in DynamicsTextButton
// reaches all four.
class PeakButton : public DynamicsTextButton
{
public:
    PeakButton() : DynamicsTextButton("PEAK") {}
};

class RMSButton : public DynamicsTextButton
{
public:
    RMSButton() : DynamicsTextButton("RMS") {}
};

class CompButton : public DynamicsTextButton
{
public:
    CompButton() : DynamicsTextButton("COMP") {}
};

class LimitButton : public DynamicsTextButton
{
public:
    LimitButton() : DynamicsTextButton("LIMIT") {}
};

// The page's readout over the console's display area: the meters' picture, "IN", "OUT", "GR", one
// line "LABEL: text" of the Value it listens to, and the channel name.
class DynamicsDisplay : public UIControl, public Zorbine::View
{
public:
    DynamicsDisplay();
    // Being defaulted, it does not delete the Value or the image, which are held by raw pointer.
    ~DynamicsDisplay() override = default;

    // Listens to v (none: only the label shows) and redraws.
    void ListenToValue(Value* v, UString const& label);
    // Declaring this override would hide the other SetValue overloads of UIControl from callers of
    // this class; the using line below brings them back.
    void SetValue(Value* v, float) override;
    using UIControl::SetValue;
    void SetChannelName(UString const& name);
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

    UString const& GetText() const { return fText; }
    UString const& GetChannelName() const { return fName; }
    Value* GetListenedValue() const { return fValue; }

private:
    void Rebuild();

    Value* fValue = nullptr;
    UString fLabel;
    UString fText;
    UString fName;
    Zorbine::PngImage const* fImage;
};

// Several bases give the page several ways in: the Values call SetValue, the graph reports through
// ControlsSelected, and knobs report hovering through GeneralKnobOnMouseOver. The callbacks for
// changed buttons and knobs are deliberately empty overrides, so work that depends on a new
// parameter value belongs in SetValue.
class DynamicsPageUI : public ButtonClient,
                       public GeneralKnobClient,
                       public GraphPaneListener,
                       public UIControl,
                       public Zorbine::View
{
public:
    // Equal to the graph's width of 73 pixels, giving one curve sample per pixel column; keep it
    // in step with kDynamicsGraphSize.
    static constexpr unsigned long kCurvePoints = 73;
    // These are selectors, not the device's page numbers. The pages named at GetDynamicsValue are
    // each nine higher: kDynamics 0 is page 9, kCompressor 1 is page 10 and kLeveler 2 is page 11.
    enum ePage : uint32_t
    {
        kDynamics = 0,
        kCompressor = 1,
        kLeveler = 2
    };

    DynamicsPageUI(Device* device, Zorbine::View* parent);
    ~DynamicsPageUI() override;
    // Copying is ruled out because a copy would share the raw pointers to the child views and
    // Values with the first page.
    DynamicsPageUI(DynamicsPageUI const&) = delete;
    DynamicsPageUI& operator=(DynamicsPageUI const&) = delete;

    void Connect(unsigned long strip, bool isOutput);
    void Disconnect();
    // The strip's Value of page 10 (compressor), 11 (leveler) or 9 (dynamics); null without one.
    Value* GetDynamicsValue(ePage page, unsigned long param, unsigned long side);
    void Update();
    void SetChannelName();

    void ButtonStateChanged(ButtonView*, eBtnState, unsigned long) override {}
    void ControlsSelected(unsigned long count, GraphControlPoint* point) override;
    // The using line after it keeps the View's other MoveTo forms callable, for the same
    // name-hiding reason as with SetValue.
    void MoveTo(Zorbine::Point const& p) override;
    using Zorbine::View::MoveTo;
    void ShowHide(bool show) override;
    void GeneralKnobValueChanged(GeneralKnob*, float, unsigned long) override {}
    void GeneralKnobOnMouseOver(GeneralKnob* knob, bool over) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void SetValue(Value* v, float) override;
    void SetValue(Value* v, UString const&) override;
    using UIControl::SetValue;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;

    bool GetBareLook() const { return fBareLook; }
    bool HasCompressor() const { return fHasCompressor; }
    bool HasLeveler() const { return fHasLeveler; }
    // The accessors from here on lend the page's own pointers without giving up ownership. The
    // members behind them start as null.
    DynamicsDisplay* GetReadout() const { return fReadout; }
    DynamicsLevels* GetMeter() const { return fMeter; }
    GraphPane* GetGraph() const { return fGraph; }
    GraphData* GetCurve() const { return fCurve; }
    ThresholdControlPoint* GetHandle() const { return fHandle; }
    DynamicsEnableButton* GetCompressorEnable() const { return fCompEnable; }
    DynamicsEnableButton* GetLevelerEnable() const { return fLevelerEnable; }
    GeneralKnobController* GetThresholdKnob() const { return fThresholdKnob; }
    GeneralKnobController* GetRatioKnob() const { return fRatioKnob; }
    GeneralKnobController* GetAttackKnob() const { return fAttackKnob; }
    GeneralKnobController* GetReleaseKnob() const { return fReleaseKnob; }
    GeneralKnobController* GetTrimKnob() const { return fTrimKnob; }
    GeneralKnobController* GetKneeKnob() const { return fKneeKnob; }
    GeneralKnobController* GetLevelerReductionKnob() const { return fLevelerReductionKnob; }
    GeneralKnobController* GetLevelerMakeupKnob() const { return fLevelerMakeupKnob; }
    PeakButton* GetPeakButton() const { return fPeak; }
    RMSButton* GetRMSButton() const { return fRMS; }
    CompButton* GetCompButton() const { return fComp; }
    LimitButton* GetLimitButton() const { return fLimit; }
    LevelerLevel* GetLevelerMeter() const { return fLevelerMeter; }
    Zorbine::Path const& GetGroupOutline() const { return fGroupOutline; }
    bool HasGroupOutline() const { return fHasGroupOutline; }

private:
    // Places a knob on the page, shows it and, with a client, hands it the page.
    GeneralKnobController* MakeKnob(Zorbine::Point at, bool withClient);

    bool fBareLook = false;
    Device* fDevice;
    // The index alone does not name a strip, because the Device looks up input and output strips
    // separately; it has to be read together with fIsOutput.
    unsigned long fStrip = 0;
    bool fIsOutput = false;
    bool fHasCompressor = false;
    bool fHasLeveler = false;
    // Threshold and ratio have the more specific type because the transfer curve reads them
    // through GetControlPointValue. Trim and knee are read as plain hardware values, so Value is
    // enough for them.
    ValuePreemptiveWithControlPoints* fThreshold = nullptr;
    ValuePreemptiveWithControlPoints* fRatio = nullptr;
    Value* fAttack = nullptr;
    Value* fRelease = nullptr;
    Value* fTrim = nullptr;
    Value* fKnee = nullptr;
    Value* fName1 = nullptr;
    Value* fName2 = nullptr;
    DynamicsDisplay* fReadout = nullptr;
    DynamicsLevels* fMeter = nullptr;
    GraphPane* fGraph = nullptr;
    GraphData* fCurve = nullptr;
    ThresholdControlPoint* fHandle = nullptr;
    DynamicsEnableButton* fCompEnable = nullptr;
    GeneralKnobController* fThresholdKnob = nullptr;
    GeneralKnobController* fRatioKnob = nullptr;
    GeneralKnobController* fAttackKnob = nullptr;
    GeneralKnobController* fReleaseKnob = nullptr;
    GeneralKnobController* fTrimKnob = nullptr;
    GeneralKnobController* fKneeKnob = nullptr;
    PeakButton* fPeak = nullptr;
    RMSButton* fRMS = nullptr;
    ButtonRadioSet* fDetectorSet = nullptr;
    Zorbine::Path fGroupOutline;
    // Tells whether fGroupOutline is to be used, since a default-built path is present either way.
    bool fHasGroupOutline = false;
    DynamicsEnableButton* fLevelerEnable = nullptr;
    CompButton* fComp = nullptr;
    LimitButton* fLimit = nullptr;
    ButtonRadioSet* fLevelerModeSet = nullptr;
    GeneralKnobController* fLevelerReductionKnob = nullptr;
    GeneralKnobController* fLevelerMakeupKnob = nullptr;
    LevelerLevel* fLevelerMeter = nullptr;
    std::unique_ptr<Zorbine::TextLayout> fCompressorTitle;
    std::unique_ptr<Zorbine::TextLayout> fLevelerTitle;
    // Unlike the pointers above, these three have no default initializer, so a constructor has to
    // set each of them before anything draws.
    Zorbine::PngImage const* fBackground;
    Zorbine::PngImage const* fTexture;
    Zorbine::PngImage const* fKnobWell;
};
