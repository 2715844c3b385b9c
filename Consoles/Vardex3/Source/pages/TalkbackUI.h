#pragma once
// The monitor and talkback panels beside the console's channel strips, one class per console
// family: TalkbackUImk3 (monitor level, monitor menu, TALK, LINK, LISTEN and the two dim knobs) and
// TalkbackUISorvik (three output sections with level knob, MUTE and meter, and a condensed talkback
// section) on the effects console; TalkbackUInapril (monitor level and four output pairs that may
// follow it) and TalkbackUInaprilII (four output pairs with meters) on the USB console. A panel
// only binds controls to its device's Values; talkback, listenback and their link are the model's.
#include "controls/ControlCanvas.h"
#include "controls/ValueButtons.h"

#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <array>
#include <memory>
#include <vector>

class Device;
class GeneralKnobController;
class MonitorMenu;
class OutputLevelStereo;
class SmallKnobController;

constexpr Zorbine::Size kCircleCheckBoxSize{10, 10};
// Off and on looks alternate in one row of 10 x 10 cells.
constexpr GeneralButtonPlacement kCircleCheckBoxPlacement{
    {0, 0, 10, 10},  {0, 0, 10, 10}, {0, 0, 10, 10},  {10, 0, 10, 10}, {0, 0, 10, 10},
    {10, 0, 10, 10}, {0, 0, 10, 10}, {10, 0, 10, 10}, {0, 0, 10, 10},  {0, 0, 10, 10}};
constexpr Zorbine::RGBAColor kRGBAPanelBackground{0.8f, 0.8f, 0.8f, 1};

// ---- The panels' buttons: each a sprite button of its own type with its look.

class TalkbackButton : public GeneralButtonController
{
public:
    TalkbackButton();
};

class ListenbackButton : public GeneralButtonController
{
public:
    ListenbackButton();
};

class LinkButton : public GeneralButtonController
{
public:
    LinkButton();
};

class LinkButtonLegacy : public GeneralButtonController
{
public:
    LinkButtonLegacy();
};

class TalkbackButtonSmall : public GeneralButtonController
{
public:
    TalkbackButtonSmall();
};

class ListenbackButtonSmall : public GeneralButtonController
{
public:
    ListenbackButtonSmall();
};

class CircleCheckBox : public GeneralButtonController
{
public:
    CircleCheckBox();
};

// Label font of the panels' buttons, set before and after placing as the panels do; `text` is a
// string key, shown through the string table.
void SetUpPanelButton(GeneralButtonController& button, Zorbine::View* panel, Zorbine::Point where,
                      char const* text, bool momentary);

// A panel of one console family. Connect binds the controls to the device's current Values (none
// without a device); Disconnect releases them; the console calls both on every rebinding.
class TalkbackUI : public Zorbine::View
{
public:
    ~TalkbackUI() override = default;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    // The panel's own labels and pictures; the controls draw themselves.
    virtual void Draw(ControlCanvas& canvas) = 0;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;

protected:
    explicit TalkbackUI(Device* device) : fDevice(device) {}
    // The panel's paths, filled before and stroked after the canvas drawing; nothing by default.
    virtual void FillPaths(Zorbine::DrawingContext& context);
    virtual void StrokePaths(Zorbine::DrawingContext& context);

    Device* fDevice;
};

class TalkbackUImk3 : public TalkbackUI
{
public:
    static constexpr Zorbine::Size kSize{66, 283};

    explicit TalkbackUImk3(Device* device);
    ~TalkbackUImk3() override;

    void Draw(ControlCanvas& canvas) override;
    void Connect() override;
    void Disconnect() override;

    bool HasTalkback() const { return fHasTalkback; }
    GeneralKnobController& MonitorLevelKnob() { return *fMonitorKnob; }
    MonitorMenu& Monitor() { return *fMonitorMenu; }
    TalkbackButton& Talk() { return *fTalk; }
    ListenbackButton& Listen() { return *fListen; }
    LinkButton& Link() { return *fLink; }
    SmallKnobController& TalkDimKnob() { return *fTalkDim; }
    SmallKnobController& ListenDimKnob() { return *fListenDim; }

private:
    bool fHasTalkback = false;
    std::unique_ptr<GeneralKnobController> fMonitorKnob;
    std::unique_ptr<MonitorMenu> fMonitorMenu;
    std::unique_ptr<SmallKnobController> fTalkDim;
    std::unique_ptr<TalkbackButton> fTalk;
    std::unique_ptr<LinkButton> fLink;
    std::unique_ptr<ListenbackButton> fListen;
    std::unique_ptr<SmallKnobController> fListenDim;
};

class TalkbackUISorvik : public TalkbackUI
{
public:
    static constexpr Zorbine::Size kSize{71, 472};
    static constexpr int kSections = 3;
    static constexpr float kMeterTops[kSections] = {10, 103, 196};

    explicit TalkbackUISorvik(Device* device);
    ~TalkbackUISorvik() override;

    void Draw(ControlCanvas& canvas) override;
    void Connect() override;
    void Disconnect() override;

    GeneralKnobController& OutputKnob(int k) { return *fKnobs[k]; }
    YellowButton& Mute(int k) { return *fMutes[k]; }
    OutputLevelStereo& Meter(int k) { return *fMeters[k]; }
    TalkbackButtonSmall& Talk() { return *fTalk; }
    ListenbackButtonSmall& Listen() { return *fListen; }
    LinkButton& Link() { return *fLink; }
    SmallKnobController& TalkDimKnob() { return *fTalkDim; }
    SmallKnobController& ListenDimKnob() { return *fListenDim; }

private:
    void FillPaths(Zorbine::DrawingContext& context) override;
    void StrokePaths(Zorbine::DrawingContext& context) override;

    std::array<std::unique_ptr<GeneralKnobController>, kSections> fKnobs;
    std::array<std::unique_ptr<YellowButton>, kSections> fMutes;
    std::array<std::unique_ptr<OutputLevelStereo>, kSections> fMeters;
    std::unique_ptr<SmallKnobController> fTalkDim;
    std::unique_ptr<TalkbackButtonSmall> fTalk;
    std::unique_ptr<LinkButton> fLink;
    std::unique_ptr<ListenbackButtonSmall> fListen;
    std::unique_ptr<SmallKnobController> fListenDim;
    Zorbine::Path fUpperBackground;
    Zorbine::Path fLowerBackground;
    Zorbine::PngImage const* fKnobWell;     // "KnobWell"
    Zorbine::PngImage const* fMeterWell;    // "OutputLevelStereo"
    Zorbine::PngImage const* fTBBackground; // "TBBackgroundCondensed"
};

// One straight line of a drawn connector.
struct PanelSegment
{
    Zorbine::Point from;
    Zorbine::Point to;
};

class TalkbackUInapril : public TalkbackUI
{
public:
    static constexpr Zorbine::Size kSize{66, 283};
    static constexpr int kPairs = 4;

    explicit TalkbackUInapril(Device* device);
    ~TalkbackUInapril() override;

    void Draw(ControlCanvas& canvas) override;
    void Connect() override;
    void Disconnect() override;

    GeneralKnobController& MonitorLevelKnob() { return *fMonitorKnob; }
    SmallKnobController& OutputKnob(int k) { return *fKnobs[k]; }
    CircleCheckBox& MonitorEnable(int k) { return *fEnables[k]; }
    // The bracket between the monitor knob and the check boxes, segment by segment.
    std::vector<PanelSegment> const& Bracket() const { return fBracket; }

private:
    void StrokePaths(Zorbine::DrawingContext& context) override;

    std::unique_ptr<GeneralKnobController> fMonitorKnob;
    std::array<std::unique_ptr<SmallKnobController>, kPairs> fKnobs;
    std::array<std::unique_ptr<CircleCheckBox>, kPairs> fEnables;
    std::vector<PanelSegment> fBracket;
    Zorbine::Path fBracketPath;
    Zorbine::PngImage const* fKnobWell; // "KnobWell"
};

class TalkbackUInaprilII : public TalkbackUI
{
public:
    static constexpr Zorbine::Size kSize{71, 472};
    static constexpr int kPairs = 4;
    static constexpr float kMeterTops[kPairs] = {10, 103, 196, 289};

    explicit TalkbackUInaprilII(Device* device);
    ~TalkbackUInaprilII() override;

    void Draw(ControlCanvas& canvas) override;
    void Connect() override;
    void Disconnect() override;

    GeneralKnobController& OutputKnob(int k) { return *fKnobs[k]; }
    OutputLevelStereo& Meter(int k) { return *fMeters[k]; }

private:
    void FillPaths(Zorbine::DrawingContext& context) override;
    void StrokePaths(Zorbine::DrawingContext& context) override;

    std::array<std::unique_ptr<GeneralKnobController>, kPairs> fKnobs;
    std::array<std::unique_ptr<OutputLevelStereo>, kPairs> fMeters;
    Zorbine::Path fBackground;
    Zorbine::PngImage const* fKnobWell;  // "KnobWell"
    Zorbine::PngImage const* fMeterWell; // "OutputLevelStereo"
};

// The panel a console of that model type shows, placed at its offset from the right-hand page area:
// the effects console's (Sorvik for type 20, else mk3) or the USB console's (napril II for type 21,
// else napril).
std::unique_ptr<TalkbackUI> MakeEffectsTalkbackPanel(Device* device, unsigned long devType,
                                                     Zorbine::Point& offset);
std::unique_ptr<TalkbackUI> MakeUSBMonitorPanel(Device* device, unsigned long devType,
                                                Zorbine::Point& offset);
