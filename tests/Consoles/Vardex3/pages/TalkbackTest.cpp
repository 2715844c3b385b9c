// The talkback and monitor panels on the real device models: which panel each console makes and
// where; TALK and LISTEN held, locked with option and released; LINK and the check boxes latching;
// commits after each press except on the classic panel; the effects panel without talkback; the
// Sorvik and USB meters bound and released whole; the drawn words and bracket; and the classic
// panel's flyover help on the LCD clock and its configure spot's command.
#include "PagesRig.h"
#include "TalkbackRig.h"

#include "pages/TalkbackUI.h"
#include "pages/TalkbackUILegacy.h"

#include "controls/ConsoleMenus.h"
#include "controls/Knobs.h"
#include "controls/LevelMeters.h"

#include "model/LegacyRig.h"
#include "usb/DeviceNapril.h"

#include "UI/ChainOfCommand.h"

#include <gtest/gtest.h>

using namespace PagesTest;
using namespace TalkbackTest;
using ControlsTest::Log;
using ControlsTest::ManualTimerPump;
using ControlsTest::Record;
using ControlsTest::RecordingCanvas;

namespace
{

// The mask is the one trait set here; the rest keep their defaults. Tests use it to switch
// features off bit by bit: 0x1FF has bits 0 to 8 set.
DeviceFXReference::Traits Features(uint32_t features)
{
    DeviceFXReference::Traits traits;
    traits.deviceFeatures = features;
    return traits;
}

// Fills in the type alone, which is enough for the models built here.
DeviceInfo Info(DevType type)
{
    DeviceInfo info;
    info.fDevType = type;
    return info;
}

// An effects model of a chosen type and features on the strip link, commits logged.
class EffectsDevice
{
public:
    explicit EffectsDevice(DevType type, uint32_t features = 0x1FF)
        : fCore(fLog, PagesShape()), fModel(Info(type), Features(features))
    {
        // The pictures are put in place here, so a test has to build its EffectsDevice before the
        // panel that draws with them.
        ControlsTest::UseSkinPictures();
        // The link can be attached once both members exist. Members are destroyed in reverse
        // order, so the model goes before the core it points to.
        fModel.SetCoreDevice(&fCore);
    }
    // Counts the log lines whose first six characters are "commit"; a shorter line simply compares
    // unequal. The log is never cleared, so the total keeps growing and tests compare it with a
    // count taken just before the gesture.
    int Commits() const
    {
        return static_cast<int>(std::count_if(fLog.begin(), fLog.end(),
                                              [](std::string const& line)
                                              { return line.compare(0, 6, "commit") == 0; }));
    }
    // May return null: without feature 8 the model has no Value 26, and a test has to check for
    // that before reading it.
    Value* DeviceValue(unsigned long p) { return fModel.GetDeviceValueByName(p); }
    Value* Output(unsigned long o, unsigned long page, unsigned long p)
    {
        return fModel.GetOutputChannelValueByName(o, page, p);
    }

    // Declared first because the core's constructor is given this log. The order log, core, model
    // has to stay.
    devicerig::Log fLog;
    devicerig::StripCore fCore;
    PagesModel fModel;
};

// The momentary and latching gestures of one panel's buttons, checked on its talkback Values.
template <class Panel>
void CheckTalkbackButtons(Panel& panel, Device& device, std::function<int()> commits, bool commitsEachChange)
{
    // Values 26, 27 and 28 belong to TALK, LISTEN and LINK. The panel must already be connected to
    // this device, or the presses below would not reach them. A failed ASSERT leaves this helper
    // alone; the calling test goes on.
    Value* talk = device.GetDeviceValueByName(26);
    Value* listen = device.GetDeviceValueByName(27);
    Value* link = device.GetDeviceValueByName(28);
    ASSERT_TRUE(talk && listen && link);
    // Baseline for the count below. TALK changes its Value twice, on press and on release. LISTEN
    // also changes twice: on at the first press and off at the last release, while the option
    // release and the second press leave it at 1. LINK changes once per press, twice in all. That
    // makes 2 + 2 + 2 = 6.
    const int before = commits();

    // Held: on while the button is down.
    Press(panel.Talk());
    EXPECT_EQ(UI(talk), 1);
    Release(panel.Talk());
    EXPECT_EQ(UI(talk), 0);

    // Released with option: locked on; the next click turns it off on release.
    Press(panel.Listen());
    // Option is passed on the release and not on the press, so it is the state of the key at
    // mouse-up that decides between locking and letting go.
    Release(panel.Listen(), kOption);
    EXPECT_EQ(UI(listen), 1);
    Press(panel.Listen());
    // Pressing a locked button must not toggle it at once; only the plain release that follows
    // turns it off.
    EXPECT_EQ(UI(listen), 1) << "still on while pressed again";
    Release(panel.Listen());
    EXPECT_EQ(UI(listen), 0);

    // LINK toggles at mouse-down.
    Press(panel.Link());
    EXPECT_EQ(UI(link), 1);
    Release(panel.Link());
    // The release must leave LINK alone, unlike TALK and LISTEN, which act on mouse-up as well.
    EXPECT_EQ(UI(link), 1);
    Click(panel.Link());
    EXPECT_EQ(UI(link), 0);

    // Six changes of the Values in all.
    EXPECT_EQ(commits() - before, commitsEachChange ? 6 : 0);

    // A change made elsewhere lights the button.
    talk->SetUIControlValue(1, 0, nullptr);
    // The Value is set directly, without touching the button, so the lit state has to come through
    // the binding. TALK is left on at 1 when the helper returns, and callers that count commits
    // afterwards take a fresh baseline.
    EXPECT_EQ(panel.Talk().GetState(), kBtnStateOn);
}

} // namespace

TEST(TalkbackPanels, EachConsoleMakesItsFamilysPanelAtItsOffset)
{
    ControlsTest::UseSkinPictures();
    struct Case
    {
        bool usb;
        unsigned long type;
        Zorbine::Point offset;
        Zorbine::Size size;
        char const* kind;
    };
    const Case cases[] = {
        {.usb = false, .type = 20, .offset = {285, 7}, .size = {71, 472}, .kind = "sorvik"},
        {.usb = false, .type = 10, .offset = {288, 7}, .size = {66, 283}, .kind = "mk3"},
        {.usb = false, .type = 16, .offset = {288, 7}, .size = {66, 283}, .kind = "mk3"},
        {.usb = true, .type = 21, .offset = {285, 7}, .size = {71, 472}, .kind = "naprilII"},
        {.usb = true, .type = 15, .offset = {288, 7}, .size = {66, 283}, .kind = "napril"},
    };
    for (Case const& c : cases)
    {
        Zorbine::Point offset{};
        // The type picks the panel, and the maker writes the panel's position into offset. The
        // device is null throughout, so the choice cannot depend on a model.
        std::unique_ptr<TalkbackUI> panel = c.usb ? MakeUSBMonitorPanel(nullptr, c.type, offset)
                                                  : MakeEffectsTalkbackPanel(nullptr, c.type, offset);
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(offset.x, c.offset.x);
        EXPECT_EQ(offset.y, c.offset.y);
        EXPECT_EQ(panel->GetDimensions().width, c.size.width);
        EXPECT_EQ(panel->GetDimensions().height, c.size.height);
        // The name comes from the first cast that succeeds. The last branch is a fallback without
        // a cast, so a new panel class would be reported as "napril" until it gets its own line
        // here.
        const std::string kind = dynamic_cast<TalkbackUISorvik*>(panel.get())     ? "sorvik"
                                 : dynamic_cast<TalkbackUImk3*>(panel.get())      ? "mk3"
                                 : dynamic_cast<TalkbackUInaprilII*>(panel.get()) ? "naprilII"
                                                                                  : "napril";
        EXPECT_EQ(kind, c.kind);
        // No device: connecting binds nothing, disconnecting harms nothing.
        panel->Disconnect();
        // The calls come in the order disconnect, connect, disconnect, so a panel that was never
        // connected is also asked to release its controls.
        panel->Connect();
        panel->Disconnect();
        EXPECT_TRUE(panel->SupportsFeature(Zorbine::View::ViewFeature(0)));
        // Feature 2 is what sets these panels apart from the classic one, which answers true for
        // it in the flyover help test.
        EXPECT_FALSE(panel->SupportsFeature(Zorbine::View::ViewFeature(2)));
    }
}

TEST(TalkbackPanels, Mk3BindsItsControlsAndCommitsEveryPress)
{
    EffectsDevice d(10);
    // The panel receives its model when built but binds nothing until Connect, so both steps are
    // needed before the checks below.
    TalkbackUImk3 panel(&d.fModel);
    panel.Connect();
    EXPECT_TRUE(panel.HasTalkback());
    EXPECT_EQ(panel.MonitorLevelKnob().GetBoundValue(), d.DeviceValue(8));
    EXPECT_EQ(panel.TalkDimKnob().GetBoundValue(), d.DeviceValue(24));
    EXPECT_EQ(panel.ListenDimKnob().GetBoundValue(), d.DeviceValue(25));
    EXPECT_EQ(panel.Talk().BoundValue(), d.DeviceValue(26));
    EXPECT_EQ(panel.Listen().BoundValue(), d.DeviceValue(27));
    EXPECT_EQ(panel.Link().BoundValue(), d.DeviceValue(28));
    // The count is passed as a function because the helper needs it twice, before and after its
    // gestures. The final true says that each change is expected to commit.
    CheckTalkbackButtons(
        panel, d.fModel, [&] { return d.Commits(); }, true);

    // The labels it draws and the button words.
    EXPECT_EQ(Record(panel).With("text"),
              (Log{"text [MONITOR] 13,51,40,9 align2", "text [LEVEL] 13,61,40,9 align2"}));
    EXPECT_EQ(Utf8(panel.Talk().GetText()), "TALK");
    EXPECT_EQ(Utf8(panel.Link().GetText()), "LINK");
    EXPECT_EQ(Utf8(panel.Listen().GetText()), "LISTEN");
    EXPECT_EQ(panel.TalkDimKnob().GetColor(), SmallKnob::kWhite);

    panel.Disconnect();
    EXPECT_EQ(panel.Talk().BoundValue(), nullptr);
    EXPECT_EQ(panel.MonitorLevelKnob().GetBoundValue(), nullptr);
    // Taken after the helper's own commits, so that a single further one would show.
    const int commits = d.Commits();
    Click(panel.Link());
    // The helper toggled LINK twice and left it at 0, so a click that still got through would read
    // 1 here.
    EXPECT_EQ(UI(d.DeviceValue(28)), 0) << "an unbound button changes no Value";
    EXPECT_EQ(d.Commits(), commits);
}

TEST(TalkbackPanels, Mk3WithoutTalkbackShowsOnlyTheMonitorControls)
{
    // Clears bit 8 alone: 0x1FF becomes 0xFF, and the other eight features stay on.
    EffectsDevice d(10, 0x1FF & ~(1u << 8));
    ASSERT_EQ(d.DeviceValue(26), nullptr) << "no talkback Values without feature 8";
    TalkbackUImk3 panel(&d.fModel);
    // Reads the visibility afresh at each call, in a fixed order: the two monitor controls first,
    // then the five talkback controls. The expected lists below follow that order.
    auto shown = [&]
    {
        return std::vector<bool>{panel.MonitorLevelKnob().IsVisible(),
                                 panel.Monitor().IsVisible(),
                                 panel.TalkDimKnob().IsVisible(),
                                 panel.Talk().IsVisible(),
                                 panel.Link().IsVisible(),
                                 panel.Listen().IsVisible(),
                                 panel.ListenDimKnob().IsVisible()};
    };
    Zorbine::View parent;
    parent.SetDimensions(400, 400);
    parent.ShowHide(true);
    panel.PlaceInView(&parent, 0, 0);
    panel.ShowHide(true);
    // Shows that the whole panel starts visible, so the five false entries after Connect can only
    // be the work of Connect.
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true, true, true, true}));
    panel.Connect();
    EXPECT_FALSE(panel.HasTalkback());
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, false, false, false, false, false}));
    // Hiding the talkback controls must not stop the monitor level from being bound.
    EXPECT_EQ(panel.MonitorLevelKnob().GetBoundValue(), d.DeviceValue(8));
}

namespace
{
// An effects model whose output 5 has no meters.
class NoRightMeter : public PagesModel
{
public:
    using PagesModel::PagesModel;
    Value* GetOutputChannelValueByName(unsigned long o, unsigned long page, unsigned long p) override
    {
        // Output 5 is the right half of the third pair, outputs 4 and 5. Its meter Values 12 and
        // 13 on page 0 are withheld, while its other Values and the whole of output 4 still come
        // from the base class.
        if (o == 5 && page == 0 && (p == 12 || p == 13))
            return nullptr;
        return PagesModel::GetOutputChannelValueByName(o, page, p);
    }
};
} // namespace

TEST(TalkbackPanels, SorvikBindsItsOutputsAndReleasesItsMetersWhole)
{
    // This device supplies the skin pictures and the log. The panel works on the second model
    // below, whose core writes to the same log, which is why d.Commits() counts that model's
    // commits.
    EffectsDevice d(20);
    devicerig::Shape shape = PagesShape();
    shape.outputs = 6;
    // Each entry is the first output of a pair, so six outputs give the pairs 0-1, 2-3 and 4-5.
    shape.outputPairs = {0, 2, 4};
    devicerig::StripCore core(d.fLog, shape);
    NoRightMeter model(Info(20), Features(0x1FF));
    model.SetCoreDevice(&core);

    TalkbackUISorvik panel(&model);
    panel.Connect();
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        // Maps a panel row to the first output of its pair: row 2 gives output 4. The knob and
        // MUTE are bound to that output's Values.
        const unsigned long first = 2 * static_cast<unsigned long>(k);
        EXPECT_EQ(panel.OutputKnob(k).GetBoundValue(), model.GetOutputChannelValueByName(first, 0, 11));
        EXPECT_EQ(panel.Mute(k).BoundValue(), model.GetOutputChannelValueByName(first, 0, 10));
        // This holds for the third pair too, although its levels stay unbound: the peak hold time
        // is a device Value and does not depend on the outputs' meters.
        EXPECT_EQ(panel.Meter(k).GetPeakHoldTimeValue(), model.GetDeviceValueByName(3));
    }
    // Without this check the next comparison would also pass if both sides were null.
    ASSERT_NE(panel.Meter(0).GetLevelValue(0), nullptr);
    EXPECT_EQ(panel.Meter(0).GetLevelValue(0), model.GetOutputChannelValueByName(0, 0, 12));
    EXPECT_EQ(panel.Meter(0).GetLevelValue(1), model.GetOutputChannelValueByName(1, 0, 12));
    // Channel 0 would be output 4, which the override leaves alone. It is still unbound because
    // the pair is bound whole or not at all.
    EXPECT_EQ(panel.Meter(2).GetLevelValue(0), nullptr) << "a pair without its right meter binds no level";
    CheckTalkbackButtons(
        panel, model, [&] { return d.Commits(); }, true);

    // MUTE latches and commits.
    const int commits = d.Commits();
    // Row 1 is the pair starting at output 2, so the Value to look at is number 10 of output 2.
    Click(panel.Mute(1));
    EXPECT_EQ(UI(model.GetOutputChannelValueByName(2, 0, 10)), 1);
    EXPECT_EQ(d.Commits(), commits + 1);

    panel.Disconnect();
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(panel.Meter(k).GetLevelValue(0), nullptr) << k;
        // Peak hold is checked separately from the level because the third meter had the one bound
        // without the other, and both have to be let go.
        EXPECT_EQ(panel.Meter(k).GetPeakHoldTimeValue(), nullptr) << k;
        EXPECT_EQ(panel.OutputKnob(k).GetBoundValue(), nullptr) << k;
    }

    const Log words = Record(panel).With("text");
    EXPECT_EQ(words, (Log{"text [MUTE] 33,28,24,8 align2", "text [MUTE] 33,121,24,8 align2",
                          "text [MUTE] 33,214,24,8 align2", "text [MAIN OUT] 17,81,56,10 align2",
                          "text [PHONES] 17,174,56,10 align2", "text [LINE OUT] 17,267,56,10 align2"}));
    // Looks at the last image drawn, so pictures added before it would not disturb this check.
    EXPECT_EQ(Record(panel).With("image").back(), "image TBBackgroundCondensed 9,315");
}

namespace
{
// A Napril model of either kind on the strip link (six inputs, eight outputs as four pairs).
class NaprilDevice
{
public:
    // Shape is static, so it can be called here while the members are still being built.
    explicit NaprilDevice(DevType type) : fCore(fLog, Shape())
    {
        ControlsTest::UseSkinPictures();
        // Type 21 gets the second model; any other type gets the first.
        if (type == 21)
            fModel = std::make_unique<DeviceNaprilII>(Info(type));
        else
            fModel = std::make_unique<DeviceNapril>(Info(type));
        // Works through the base pointer, so both kinds are attached in the same way. The pointer
        // is declared after the core, and the model is therefore destroyed first.
        fModel->SetCoreDevice(&fCore);
    }
    static devicerig::Shape Shape()
    {
        devicerig::Shape shape;
        shape.inputs = 6;
        shape.outputs = 8;
        // Four pairs starting at 0, 2, 4 and 6, to match the four rows that both Napril panels
        // have.
        shape.outputPairs = {0, 2, 4, 6};
        return shape;
    }
    int Commits() const
    {
        return static_cast<int>(std::count_if(fLog.begin(), fLog.end(),
                                              [](std::string const& line)
                                              { return line.compare(0, 6, "commit") == 0; }));
    }
    Value* Output(unsigned long o, unsigned long page, unsigned long p)
    {
        return fModel->GetOutputChannelValueByName(o, page, p);
    }

    devicerig::Log fLog;
    devicerig::StripCore fCore;
    std::unique_ptr<DeviceNaprilBase> fModel;
};
} // namespace

TEST(TalkbackPanels, NaprilPairsFollowTheMonitorLevelThroughTheirCheckBoxes)
{
    NaprilDevice d(15);
    TalkbackUInapril panel(d.fModel.get());
    panel.Connect();
    EXPECT_EQ(panel.MonitorLevelKnob().GetBoundValue(), d.fModel->GetDeviceValueByName(8));
    for (int k = 0; k < 4; ++k)
    {
        const unsigned long first = 2 * static_cast<unsigned long>(k);
        EXPECT_EQ(panel.OutputKnob(k).GetBoundValue(), d.Output(first, 0, 11)) << k;
        // The check box is bound to Value 1 on page 13 of the pair's first output; row 3 therefore
        // uses output 6.
        EXPECT_EQ(panel.MonitorEnable(k).BoundValue(), d.Output(first, 13, 1)) << k;
        EXPECT_EQ(panel.OutputKnob(k).GetColor(), SmallKnob::kBlack);
    }

    // A click toggles the pair's first output's enable, and the monitor menu follows.
    MonitorMenu menu;
    menu.Connect(d.fModel.get());
    Value* enable = d.Output(6, 13, 1);
    // UI reads through the pointer without checking it, so a missing Value has to stop the test
    // here.
    ASSERT_NE(enable, nullptr);
    // The starting state is read and not assumed. The first click must give the opposite, and the
    // second must bring this value back.
    const float before = UI(enable);
    const int commits = d.Commits();
    Click(panel.MonitorEnable(3));
    EXPECT_EQ(UI(enable), before == 1 ? 0 : 1);
    EXPECT_EQ(d.Commits(), commits + 1);
    EXPECT_EQ(panel.MonitorEnable(3).GetState(), UI(enable) == 1 ? kBtnStateOn : kBtnStateOff);
    Click(panel.MonitorEnable(3));
    EXPECT_EQ(UI(enable), before);

    // The bracket, segment by segment: tick, four branches, spine.
    std::vector<std::string> segments;
    // Turns each segment into "from-to" text, so that one comparison covers the points, their
    // number and their order.
    for (PanelSegment const& s : panel.Bracket())
        segments.push_back(ControlsTest::Str(s.from) + "-" + ControlsTest::Str(s.to));
    // The branches lie 40 apart, from y 115.5 to 235.5, and end at x 58.5, where the spine runs.
    // The spine reaches from the tick at 31.5 to the last branch at 235.5. Moving a row means
    // changing its branch, and for the last row the end of the spine too.
    EXPECT_EQ(segments, (std::vector<std::string>{"53.5,31.5-58.5,31.5", "51,115.5-58.5,115.5",
                                                  "51,155.5-58.5,155.5", "51,195.5-58.5,195.5",
                                                  "51,235.5-58.5,235.5", "58.5,31.5-58.5,235.5"}));
    // Drawn once and read twice, for the images and for the words.
    RecordingCanvas canvas = Record(panel);
    EXPECT_EQ(canvas.With("image"), (Log{"image KnobWell 11,10"}));
    EXPECT_EQ(canvas.With("text"),
              (Log{"text [MONITOR] 13,51,40,9 align2", "text [LEVEL] 13,61,40,9 align2",
                   "text [MAIN] 13,130,40,10 align2", "text [LINE] 13,170,40,10 align2",
                   "text [PHONES] 13,210,40,10 align2", "text [SPDIF] 13,250,40,10 align2"}));

    panel.Disconnect();
    EXPECT_EQ(panel.MonitorEnable(0).BoundValue(), nullptr);
    menu.Disconnect();
}

TEST(TalkbackPanels, NaprilIIBindsKnobsAndMetersOfItsFourPairs)
{
    NaprilDevice d(21);
    ASSERT_EQ(d.fModel->GetDeviceValueByName(8), nullptr) << "the second model has no monitor level";
    TalkbackUInaprilII panel(d.fModel.get());
    panel.Connect();
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        const unsigned long first = 2 * static_cast<unsigned long>(k);
        EXPECT_EQ(panel.OutputKnob(k).GetBoundValue(), d.Output(first, 0, 11));
        EXPECT_EQ(panel.Meter(k).GetLevelValue(0), d.Output(first, 0, 12));
        // The second channel is the next output, so row 3 shows outputs 6 and 7.
        EXPECT_EQ(panel.Meter(k).GetLevelValue(1), d.Output(first + 1, 0, 12));
        EXPECT_EQ(panel.Meter(k).GetPeakHoldTimeValue(), d.fModel->GetDeviceValueByName(3));
    }
    // Turning a knob changes the pair's fader and commits.
    const int commits = d.Commits();
    // Calls the knob's change handler directly in place of a drag. Row 1 is the pair starting at
    // output 2, so 0.25 must arrive in that output's Value 11.
    panel.OutputKnob(1).ValueChanged(0.25f, 0);
    EXPECT_FLOAT_EQ(UI(d.Output(2, 0, 11)), 0.25f);
    EXPECT_EQ(d.Commits(), commits + 1);

    EXPECT_EQ(Record(panel).With("text"),
              (Log{"text [MAIN OUT] 17,68,56,10 align2", "text [LINE OUT] 17,161,56,10 align2",
                   "text [PHONES] 17,254,56,10 align2", "text [SPDIF] 17,347,56,10 align2"}));
    panel.Disconnect();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(panel.Meter(k).GetLevelValue(0), nullptr) << k;
}

namespace
{
// Takes the command chain's head for a test and records the commands that reach it.
class CommandRecorder : public Zorbine::RequestHandler
{
public:
    // Remembers the present head of the chain before taking its place, so the destructor can put
    // it back. Two recorders alive at once would have to be destroyed in reverse order for this to
    // work.
    CommandRecorder()
    {
        fBefore = Zorbine::ChainOfCommand::Instance()->GetGopher();
        Zorbine::ChainOfCommand::Instance()->SetGopher(this);
    }
    ~CommandRecorder() override { Zorbine::ChainOfCommand::Instance()->SetGopher(fBefore); }
    // Accepts whatever it is asked about, so a command a panel should not have sent is recorded as
    // well.
    bool CanHandle(Zorbine::CommandSpecifier const&) override { return true; }
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override
    {
        // Kept as "group,command" text: group 8 with command 1 becomes "8,1".
        fSeen.push_back(std::to_string(spec.group) + "," + std::to_string(spec.command));
        return true;
    }
    std::vector<std::string> fSeen;
    // Borrowed and not owned; it is handed back to the chain and never deleted here.
    Zorbine::RequestHandler* fBefore;
};
} // namespace

TEST(ClassicTalkbackPanel, ButtonsChangeTheirValuesWithoutCommitting)
{
    ControlsTest::UseSkinPictures();
    // Declared before the model, which holds a pointer to it, so that it outlives the model.
    ClassicCore core;
    std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(3);
    model->SetCoreDevice(&core);
    ASSERT_TRUE(model->GetDeviceFeatures(8));
    LCDLegacy lcd;
    // This panel is built with the LCD and gets its model through Connect, the reverse of the
    // other panels, which take the model when built and connect without an argument.
    TalkbackUILegacy panel(&lcd);
    EXPECT_EQ(panel.GetDimensions().width, 147);
    EXPECT_EQ(panel.GetDimensions().height, 131);
    panel.Connect(model.get());
    EXPECT_EQ(panel.GetDevice(), model.get());
    EXPECT_EQ(panel.TalkDimKnob().GetBoundValue(), model->GetDeviceValueByName(24));
    EXPECT_EQ(panel.ListenDimKnob().GetBoundValue(), model->GetDeviceValueByName(25));
    CheckTalkbackButtons(
        panel, *model, [&] { return core.fCommits; }, false);
    // The helper compared a difference; this is the absolute count, so it also covers connecting
    // the panel and the direct change of TALK at the helper's end.
    EXPECT_EQ(core.fCommits, 0);
    EXPECT_EQ(Record(panel).With("text"),
              (Log{"text [MONITOR] 57,100,33,8 align2", "text [DIM] 57,108,33,8 align2"}));

    panel.Disconnect();
    EXPECT_EQ(panel.Talk().BoundValue(), nullptr);
    // Connecting to no device is allowed and leaves the panel empty, with neither a model nor
    // bound buttons.
    panel.Connect(nullptr);
    EXPECT_EQ(panel.GetDevice(), nullptr);
    EXPECT_EQ(panel.Talk().BoundValue(), nullptr);
}

TEST(ClassicTalkbackPanel, TheConfigureSpotAsksForTheDialogInsideItsEdgesOnly)
{
    ControlsTest::UseSkinPictures();
    // Must be in place before the first click, because the panel sends its command through the
    // shared chain.
    CommandRecorder chain;
    // The panel accepts a null LCD; the configure spot does not need one.
    TalkbackUILegacy panel(nullptr);
    struct Case
    {
        Zorbine::Point p;
        bool dispatched;
    };
    // The spot starts at 67,81 and measures 14 by 14, with its far edge counted as inside: 67 + 14
    // = 81 and 81 + 14 = 95 still dispatch. One pixel further, at x 66, x 82 or y 96, nothing is
    // sent.
    const Case cases[] = {
        {.p = {67, 81}, .dispatched = true},  {.p = {81, 95}, .dispatched = true},
        {.p = {74, 88}, .dispatched = true},  {.p = {66, 81}, .dispatched = false},
        {.p = {82, 95}, .dispatched = false}, {.p = {67, 96}, .dispatched = false},
    };
    for (Case const& c : cases)
    {
        chain.fSeen.clear();
        panel.DoClick(c.p, 0, false);
        EXPECT_EQ(chain.fSeen, c.dispatched ? std::vector<std::string>{"8,1"} : std::vector<std::string>{})
            << c.p.x << "," << c.p.y;
    }
}

TEST(ClassicTalkbackPanel, FlyoverHelpExplainsEachControlOnTheLCD)
{
    ControlsTest::UseSkinPictures();
    // Time moves only when the test calls Advance, so the delays of the LCD are exact and nothing
    // has to wait.
    ManualTimerPump pump;
    LCDLegacy lcd;
    TalkbackUILegacy panel(&lcd);
    LCDClient& client = panel.Client();
    ASSERT_EQ(client.NumEntries(), 9u);
    EXPECT_EQ(Utf8(client.GetDescription(0)), "TalkbackConsole");

    struct Row
    {
        Zorbine::Rect rect;
        int first, second;
    };
    // The order matters, since rows are compared by index. The last rectangle covers the whole
    // panel and overlaps the others, yet the pointer at 20,50 must give TALK's help, so the
    // specific rows have to win over it.
    const Row rows[] = {
        {.rect = panel.TalkInputMenu().GetRect(), .first = 26, .second = 0},
        {.rect = panel.ListenInputMenu().GetRect(), .first = 27, .second = 0},
        {.rect = panel.Talk().GetRect(), .first = 28, .second = 44},
        {.rect = panel.Link().GetRect(), .first = 29, .second = 0},
        {.rect = panel.Listen().GetRect(), .first = 30, .second = 44},
        {.rect = panel.TalkDimKnob().GetRect(), .first = 31, .second = 32},
        {.rect = panel.ListenDimKnob().GetRect(), .first = 33, .second = 34},
        {.rect = {67, 81, 14, 14}, .first = 35, .second = 36},
        {.rect = {0, 0, 147, 131}, .first = 0, .second = 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(i);
        auto const& e = client.Entry(i);
        EXPECT_EQ(ControlsTest::Str(e.rect), ControlsTest::Str(rows[i].rect));
        // Each entry has room for four string numbers, of which two at most are filled here; 0
        // stands for an empty line. TALK and LISTEN share number 44, the option-lock line.
        EXPECT_EQ(e.strings[0], rows[i].first);
        EXPECT_EQ(e.strings[1], rows[i].second);
        EXPECT_EQ(e.strings[2], 0);
        EXPECT_EQ(e.strings[3], 0);
    }
    EXPECT_EQ(ControlsTest::Str(panel.Talk().GetRect()), "14,42,37,37");

    // Resting on TALK shows its help with the option-lock line.
    panel.DoMousePosition(Zorbine::View::MousePosInfo(0), {20, 50}, 0);
    // The help appears after a delay, so half a second has to pass before the LCD is read.
    pump.Advance(0.5);
    EXPECT_EQ(Utf8(lcd.GetDescription(0)), "TalkbackConsole");
    EXPECT_EQ(Utf8(lcd.GetHelpLine(0)), "LCDTalkEnable");
    EXPECT_EQ(Utf8(lcd.GetHelpLine(1)), "LCDOptionLockOn");

    // Moving to an empty area picks the whole-panel row; leaving clears the LCD later.
    panel.DoMousePosition(Zorbine::View::MousePosInfo(0), {140, 5}, 0);
    // Checked before the clock moves: the hovered entry changes at once, while the LCD follows
    // later.
    EXPECT_EQ(client.GetHovered(), &client.Entry(8));
    pump.Advance(0.5);
    // The whole-panel row has 0 for its strings, so the help line goes blank while the pointer is
    // still on the panel.
    EXPECT_TRUE(lcd.GetHelpLine(0).empty());
    // The point x 200 lies beyond the panel's width of 147, so the pointer has left. The hovered
    // entry is dropped immediately, and the LCD empties after the next half second.
    panel.DoMousePosition(Zorbine::View::MousePosInfo(1), {200, 5}, 0);
    EXPECT_EQ(client.GetHovered(), nullptr);
    pump.Advance(0.5);
    EXPECT_TRUE(lcd.AllLinesEmpty());
    EXPECT_TRUE(panel.SupportsFeature(Zorbine::View::ViewFeature(2)));
}
