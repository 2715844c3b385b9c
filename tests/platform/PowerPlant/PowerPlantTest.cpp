// The class library offscreen: building pane trees from layout texts (and refusing bad ones with
// the line and the reason), the broadcaster and commander chains, attachments, the desktop's
// window parts, periodicals, and events dispatched to panes, with popups through the platform's
// menus.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Carbon/CarbonBackend.h"
#include "PowerPlant/LAppearance.h"
#include "PowerPlant/LControl.h"
#include "PowerPlant/LEventDispatcher.h"
#include "PowerPlant/LPeriodical.h"
#include "PowerPlant/LTabs.h"
#include "PowerPlant/LWindow.h"
#include "PowerPlant/URegistrar.h"

namespace
{
// Keeps the numbers of the messages it hears in order of arrival and drops the parameter pointer,
// so a test can compare the whole history as well as the last entry.
class Recorder : public LListener
{
public:
    std::vector<MessageT> heard;
    void ListenToMessage(MessageT message, void*) override { heard.push_back(message); }
};

// Gives each test a freshly selected offscreen backend and one screen. The state behind these
// calls is static and outlives a test, which is why TearDown undoes what the next test could trip
// over.
class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        URegistrar::RegisterStandardClasses();
        // A Rect is written top, left, bottom, right, so this is a single screen 1024 wide and 768
        // high.
        UScreens::SetScreens({Rect{0, 0, 768, 1024}});
    }
    void TearDown() override
    {
        // The target is shared by all commanders. Clearing it here keeps a target set by one test
        // from being told about a switch made in the next.
        LCommander::SwitchTarget(nullptr);
        UScreens::SetScreens({});
        CarbonMenuClearPopUpScript();
    }
    // Takes the place as h then v, while Point is built v first; the swap happens here, so callers
    // can write coordinates in reading order. Fields not passed in stay zero.
    static EventRecord Event(EventKind what, short h, short v, unsigned long message = 0,
                             UInt16 modifiers = 0)
    {
        EventRecord e{};
        e.what = what;
        e.where = Point{v, h};
        e.message = message;
        e.modifiers = modifiers;
        return e;
    }
};

// Indentation makes the tree: the two-space lines are children of the window, the four-space ones
// children of the view with ID 10. Each frame is relative to its parent, so field 11 at (5, 5) in
// a view at (10, 10) sits at (15, 15) in the window.
const char* const kWindowLayout = R"(# a settings window
'wind' id=1 title="Settings" left=100 top=50 width=300 height=200 visible=1
  'view' id=10 left=10 top=10 width=200 height=100 visible=1 enabled=1
    'etxt' id=11 left=5 top=5 width=80 height=20 visible=1 enabled=1 message=1100 text="42" maxChars=4
    'cbox' id=12 left=5 top=40 width=80 height=20 visible=1 enabled=1 message=1200 value=0 title="Loud"
  'popb' id=20 left=10 top=150 width=100 height=20 visible=1 enabled=1 message=2000 value=0
  'capt' id=30 left=150 top=150 width=100 height=20 visible=1 enabled=1 text="Rate"
)";

TEST_F(LibraryTest, LayoutBuildsTheTreeWithFieldsAndOwnership)
{
    std::unique_ptr<LWindow> w = UReanimator::CreateWindow(kWindowLayout, nullptr);
    EXPECT_EQ(w->GetTitle(), "Settings");
    EXPECT_TRUE(w->IsWindowVisible());
    auto* field = dynamic_cast<LEditText*>(w->FindPaneByID(11));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->GetValue(), 42);
    // The field's parent pane is the view, yet its commander is the window: the chain of command
    // skips panes that are not commanders.
    EXPECT_EQ(field->GetSuperCommander(), w.get()) << "a field's commander is its window";
    Rect r;
    field->CalcPortFrameRect(r);
    // Left is 10 for the view plus 5 for the field; right is 15 plus the width of 80. The result
    // is in window coordinates and does not yet include the window's own place on the screen.
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 15);
    EXPECT_EQ(r.right, 95);
    Point p{r.top, r.left};
    field->PortToGlobalPoint(p);
    // The window's content begins at (100, 50), so port (15, 15) becomes global (115, 65).
    EXPECT_EQ(p.h, 115);
    EXPECT_EQ(p.v, 65);
    EXPECT_EQ(w->FindPaneByID(30)->GetDescriptor(), "Rate");
    EXPECT_EQ(w->FindPaneByID(99), nullptr);
    // Points are v first: this is h 16, v 20, inside the field, which spans 15 to 95 across and 15
    // to 35 down.
    Point inside{20, 16};
    EXPECT_EQ(w->FindDeepestSubPaneAt(inside), field);
    // At h 150, v 100 the point is inside the view (10 to 210, 10 to 110) but right of both its
    // children, so the search must stop at the view and not return null.
    Point inViewOnly{100, 150};
    EXPECT_EQ(w->FindDeepestSubPaneAt(inViewOnly), w->FindPaneByID(10));
}

TEST_F(LibraryTest, BadLayoutsAreRefusedNamingTheLineAndTheFault)
{
    // A layout that must fail, and a piece of the message it must fail with. Matching a piece
    // leaves the rest of the wording free to change.
    struct Case
    {
        const char* layout;
        const char* says;
    };
    const Case cases[] = {
        {.layout = "'zzzz' 1", .says = "line 1: 'zzzz': no class is registered"},
        {.layout = "'pane' id=1 left=0 top=0 width=5", .says = "field \"height\" is missing"},
        {.layout = "'pane' id=1 top=0 left=0 width=5 height=5 visible=1 enabled=1",
         .says = "expected field \"left\", found \"top\""},
        {.layout = "'pane' 1 0 0 5 5 1 1 7", .says = "1 field(s) more than the class reads"},
        {.layout = "'pane' 1 0 0 -5 5 1 1", .says = "\"width\" must lie between 0 and 32767"},
        {.layout = "'capt' 1 0 0 5 5 1 1 \"open", .says = "text without its closing quote"},
        {.layout = "'capt' 1 0 0 5 5 1 1 12", .says = "field \"text\" must be a quoted text"},
        {.layout = "\n\n'pane' 1 0 0 5 5 1 1\n  'pane' 2 0 0 5 5 1 1",
         .says = "line 4: 'pane': it lies inside a pane that is not a view"},
        {.layout = "pane 1", .says = "line 1: a line begins with the class ID"},
        {.layout = "'view' 1 0 0 5 5 1 1\n\t'pane' 2 0 0 5 5 1 1", .says = "line 2: indent with spaces"},
        {.layout = "'pane' 1 0 0 5 5 1 x1", .says = "\"x1\" is not a number"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layout);
        try
        {
            UReanimator::CreateObjects(c.layout);
            // Reached when no exception came. An exception of another type is not caught here and
            // fails the test through the framework.
            ADD_FAILURE() << "accepted";
        }
        catch (const LException& e)
        {
            EXPECT_EQ(e.GetErrorCode(), err_Layout);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // Only the one window a window layout may hold.
    EXPECT_THROW(UReanimator::CreateWindow("'pane' 1 0 0 5 5 1 1", nullptr), LException);
}

TEST_F(LibraryTest, BroadcastersTellEachListenerOnceAndForgetTheGone)
{
    LBroadcaster b;
    Recorder one, off;
    b.AddListener(&one);
    // Adding the same listener again must not list it twice; otherwise message 5 would be heard
    // two times below.
    b.AddListener(&one);
    b.AddListener(&off);
    // The listener stays on the list but is deaf, which is a different switch from
    // StopBroadcasting, where the sender itself falls silent for everyone.
    off.StopListening();
    b.BroadcastMessage(5);
    EXPECT_EQ(one.heard, std::vector<MessageT>{5});
    EXPECT_TRUE(off.heard.empty());
    // Message 6 is lost, not held back: after StartBroadcasting the history goes straight from 5
    // to 7.
    b.StopBroadcasting();
    b.BroadcastMessage(6);
    EXPECT_EQ(one.heard.size(), 1u);
    b.StartBroadcasting();
    {
        // Dies at the end of the block while still listed, so its destructor has to take it off
        // the broadcaster's list.
        Recorder gone;
        b.AddListener(&gone);
    }
    b.BroadcastMessage(7); // would reach a destroyed listener if it were still listed
    EXPECT_EQ(one.heard, (std::vector<MessageT>{5, 7}));
    auto outlived = std::make_unique<LBroadcaster>();
    outlived->AddListener(&one);
    outlived.reset(); // the listener must forget it too
    // After removal message 8 goes unheard, so the count stays at the two messages 5 and 7.
    b.RemoveListener(&one);
    b.BroadcastMessage(8);
    EXPECT_EQ(one.heard.size(), 2u);
}

// A commander that writes each call it gets into a log shared with the others, so one vector shows
// both who was told and in what order.
class Logged : public LCommander
{
public:
    Logged(const char* name, LCommander* super, std::vector<std::string>& log)
        : LCommander(super), fName(name), fLog(log)
    {
    }
    bool HandleKeyPress(const EventRecord& e) override
    {
        fLog.push_back(fName + " key");
        // The commander named "window" ends the search by reporting the key as handled. The others
        // fall through to the base class, which passes the key to the commander above.
        return fName == "window" || LCommander::HandleKeyPress(e);
    }

protected:
    void BeTarget() override { fLog.push_back(fName + " on"); }
    void DontBeTarget() override { fLog.push_back(fName + " off"); }

private:
    std::string fName;
    // A reference to the test's vector. The vector is declared before the commanders, so it is
    // destroyed after them.
    std::vector<std::string>& fLog;
};

TEST_F(LibraryTest, SwitchingTheTargetTellsOnlyTheCommandersThatChange)
{
    std::vector<std::string> log;
    Logged app("app", nullptr, log);
    Logged window("window", &app, log);
    Logged a("a", &window, log), b("b", &window, log);
    LCommander::SwitchTarget(&a);
    // With no target before, the whole chain comes on duty from the top down.
    EXPECT_EQ(log, (std::vector<std::string>{"app on", "window on", "a on"}));
    log.clear();
    LCommander::SwitchTarget(&b);
    // Both commanders hang under the same window, so the window and app stay on duty and hear
    // nothing; the old target goes off before the new one comes on.
    EXPECT_EQ(log, (std::vector<std::string>{"a off", "b on"}));
    log.clear();
    EXPECT_TRUE(LCommander::DispatchKeyPress(Event(keyDown, 0, 0, 'x')));
    // The app is missing from the log because the window handled the key before it could go
    // further up.
    EXPECT_EQ(log, (std::vector<std::string>{"b key", "window key"})) << "a key goes up until one handles it";
    {
        // Destroyed at the end of the block while it is the target. Its super commander takes
        // over, so the shared target never points at a dead object.
        Logged inner("inner", &b, log);
        LCommander::SwitchTarget(&inner);
    }
    EXPECT_EQ(LCommander::GetTarget(), &b) << "a target that goes hands the target up";
}

// Records the messages it is run for and counts its own destruction through a pointer, because the
// object is gone by the time the test wants to know.
class CountingAttachment : public LAttachment
{
public:
    // The message chooses when the attachment runs, with msg_AnyMessage matching all of them;
    // executeHost says whether the host may still do its own action afterwards.
    CountingAttachment(MessageT m, bool executeHost, int* deaths)
        : LAttachment(m, executeHost), fDeaths(deaths)
    {
    }
    ~CountingAttachment() override { ++*fDeaths; }
    std::vector<MessageT> seen;

protected:
    void ExecuteSelf(MessageT message, void*) override { seen.push_back(message); }

private:
    int* fDeaths;
};

TEST_F(LibraryTest, AttachmentsSeeTheirMessagesFirstAndMayStopTheHost)
{
    std::unique_ptr<LWindow> w = UReanimator::CreateWindow(kWindowLayout, nullptr);
    auto* box = dynamic_cast<LCheckBox*>(w->FindPaneByID(12));
    int deaths = 0;
    // These are made with new because the host takes ownership when they are added; the test must
    // not delete one that its host has already deleted.
    auto* clicks = new CountingAttachment(msg_Click, true, &deaths);
    auto* all = new CountingAttachment(msg_AnyMessage, true, &deaths);
    box->AddAttachment(clicks);
    box->AddAttachment(all);
    // Calls the pane directly, without the dispatcher, so neither the window's active state nor
    // the place of the click matters here.
    box->Click(Event(mouseDown, 0, 0), Point{0, 0});
    EXPECT_EQ(box->GetValue(), 1);
    // The double negation says that ExecuteAttachments returns true: no attachment forbade the
    // host's action. Only the one for any message records this message.
    EXPECT_FALSE(box->ExecuteAttachments(msg_MouseWithin, nullptr) == false);
    EXPECT_EQ(clicks->seen, std::vector<MessageT>{msg_Click});
    EXPECT_EQ(all->seen, (std::vector<MessageT>{msg_Click, msg_MouseWithin}));
    auto* stop = new CountingAttachment(msg_Click, false, &deaths);
    box->AddAttachment(stop);
    box->Click(Event(mouseDown, 0, 0), Point{0, 0});
    // A second click that got through would have switched the box back to 0, so a value still at 1
    // shows that the click was held off.
    EXPECT_EQ(box->GetValue(), 1)
        << "an attachment that forbids the default action keeps the click from the box";
    // Deleting an attachment from outside must unlink it from the box. Otherwise the next click
    // would run a dead object and the box would delete it again later.
    delete all; // leaves its host
    box->Click(Event(mouseDown, 0, 0), Point{0, 0});
    // The click attachment ran for all three clicks, including the two after the forbidding one
    // was added: a refusal stops the host, not the attachments ahead of it.
    EXPECT_EQ(clicks->seen.size(), 3u);
    w.reset();
    // One death came from the explicit delete and two from the window taking its box down. A
    // missed or doubled deletion would change the count.
    EXPECT_EQ(deaths, 3) << "the host deletes the attachments it owns";
}

// The document's content spans 100 to 400 across and 50 to 250 down. The floating window (120 to
// 200, 60 to 80) lies wholly over it, and the resizable one (500 to 600, 400 to 500) stands clear
// of both.
TEST_F(LibraryTest, TheDesktopFindsWindowPartsFrontToBack)
{
    std::unique_ptr<LWindow> doc = UReanimator::CreateWindow(kWindowLayout, nullptr);
    LWindow floating(kPP_FloatingWindowClass, 0, 20000, Rect{60, 120, 80, 200}, nullptr);
    LWindow resizable(kPP_DocumentWindowClass, kPP_ResizableAttribute, 8, Rect{400, 500, 500, 600}, nullptr);
    resizable.Show();
    floating.Show();
    resizable.Select();
    struct Case
    {
        short h, v;
        SInt16 part;
        LWindow* window;
    };
    // At v 40 the point is above the document's content top of 50, in its title bar, hence the
    // drag part. In the resizable window a point 5 in from the bottom right corner hits the grow
    // box, while one 20 up from the bottom is already content.
    const Case cases[] = {
        {.h = 150, .v = 70, .part = kPP_InContent, .window = &floating}, // the floating one lies above
        {.h = 110, .v = 100, .part = kPP_InContent, .window = doc.get()},
        {.h = 110, .v = 40, .part = kPP_InDrag, .window = doc.get()},
        {.h = 595, .v = 495, .part = kPP_InGrow, .window = &resizable},
        {.h = 595, .v = 480, .part = kPP_InContent, .window = &resizable},
        {.h = 5, .v = 5, .part = kPP_InDesk, .window = nullptr},
    };
    for (const Case& c : cases)
    {
        // Starts as a non-null junk value, so the desk case shows that FindWindowAt really writes
        // null and does not just leave the variable alone.
        LWindow* found = reinterpret_cast<LWindow*>(1);
        EXPECT_EQ(LWindow::FindWindowAt(Point{c.v, c.h}, &found), c.part) << c.h << "," << c.v;
        EXPECT_EQ(found, c.window) << c.h << "," << c.v;
    }
    // Selecting a document window deactivates the other document window but not the floating one,
    // which is active alongside it.
    EXPECT_TRUE(resizable.IsWindowActive());
    EXPECT_FALSE(doc->IsWindowActive());
    EXPECT_TRUE(floating.IsWindowActive());
    // A click in an inactive window only brings it forward.
    auto* box = doc->FindPaneByID(12);
    // Global (120, 110) is (20, 60) in the document's port, inside the check box at 15 to 95
    // across and 50 to 70 down. The same click is sent twice: the first is spent on activation,
    // the second switches the box.
    LEventDispatcher::DispatchEvent(Event(mouseDown, 120, 110));
    EXPECT_TRUE(doc->IsWindowActive());
    EXPECT_EQ(box->GetValue(), 0);
    LEventDispatcher::DispatchEvent(Event(mouseDown, 120, 110));
    EXPECT_EQ(box->GetValue(), 1);
}

// Records the kind of each event it is given time for. When stopOther is set, it also stops that
// periodical from inside its own turn, which changes the list of idlers while it is being walked.
class Idler : public LPeriodical
{
public:
    std::vector<EventKind> seen;
    LPeriodical* stopOther = nullptr;
    void SpendTime(const EventRecord& e) override
    {
        seen.push_back(e.what);
        if (stopOther)
            stopOther->StopIdling();
    }
};

TEST_F(LibraryTest, IdlersGetNullEventsAndRepeatersEveryTurn)
{
    Idler idler, repeater, second;
    idler.StartIdling();
    // Starting twice must not give two turns per round; the single null event checked at the end
    // covers this.
    idler.StartIdling();
    second.StartIdling();
    repeater.StartRepeating();
    idler.stopOther = &second; // stopped while the idlers run: must not run after that
    UInt32 asked = 0;
    // First turn: the event source returns false, so nothing arrived and both idlers and repeaters
    // are due a null event. The lambda also captures how long the loop was willing to sleep.
    LEventDispatcher::ProcessNextEvent(
        [&asked](UInt32 sleep, EventRecord&)
        {
            asked = sleep;
            return false;
        });
    EXPECT_EQ(asked, 6u) << "the loop waits six ticks for an event";
    // Second turn: a real event arrives, so the idlers are passed over and the repeater receives
    // the key event itself.
    LEventDispatcher::ProcessNextEvent(
        [](UInt32, EventRecord& e)
        {
            e = Event(keyDown, 0, 0, 'a');
            return true;
        });
    EXPECT_EQ(idler.seen, std::vector<EventKind>{nullEvent});
    EXPECT_TRUE(second.seen.empty());
    EXPECT_EQ(repeater.seen, (std::vector<EventKind>{nullEvent, keyDown}));
    EXPECT_FALSE(second.IsIdling());
}

TEST_F(LibraryTest, EventsReachTheFieldAndThePopupThroughThePlatformMenu)
{
    std::unique_ptr<LWindow> w = UReanimator::CreateWindow(kWindowLayout, nullptr);
    w->Select();
    auto* field = dynamic_cast<LEditText*>(w->FindPaneByID(11));
    Recorder heard;
    field->AddListener(&heard);
    // Global (120, 70) is (20, 20) in the port, inside the field. The click makes the field the
    // target, which the key events below rely on, since they carry no place.
    LEventDispatcher::DispatchEvent(Event(mouseDown, 120, 70));
    ASSERT_TRUE(field->IsTarget());
    // Character 8 is backspace. It turns "42" into "4", which leaves room for three more under the
    // limit of four set by maxChars.
    LEventDispatcher::DispatchEvent(Event(keyDown, 0, 0, 8));
    // The cast through unsigned char keeps a character above 127 from turning into a huge number
    // when it is widened to the message.
    for (char c : std::string("123"))
        LEventDispatcher::DispatchEvent(Event(keyDown, 0, 0, static_cast<unsigned char>(c)));
    EXPECT_EQ(field->GetDescriptor(), "4123") << "four characters at most";
    // One message for the backspace and one for each of the three digits.
    EXPECT_EQ(heard.heard.size(), 4u) << "each change of the text is told";
    LEventDispatcher::DispatchEvent(Event(keyDown, 0, 0, 'q', kPP_CommandKey));
    EXPECT_EQ(field->GetDescriptor(), "4123") << "a Command key press is no typing";

    auto* popup = dynamic_cast<LPopupButton*>(w->FindPaneByID(20));
    popup->AppendMenu("First");
    popup->AppendMenu("(Second");
    SetMenuItemCommandID(popup->GetMacMenu(), 2, CarbonFourCC("scnd"));
    popup->AddListener(&heard);
    // The choice has to be scripted before the click, because the popup runs its menu and takes
    // the answer within the dispatch of that click.
    CarbonMenuScriptPopUpChoice(GetMenuID(popup->GetMacMenu()), 2);
    LEventDispatcher::DispatchEvent(Event(mouseDown, 130, 210));
    EXPECT_EQ(popup->GetValue(), 2);
    EXPECT_EQ(heard.heard.back(), 2000);
    Point where{};
    short shown = 0;
    EXPECT_EQ(CarbonMenuLastPopUp(&where, &shown), popup->GetMacMenu());
    // The menu opens at the button's top left corner, 100 + 10 across and 50 + 150 down, and not
    // at the place clicked, (130, 210).
    EXPECT_EQ(where.h, 110);
    EXPECT_EQ(where.v, 200);
    w->Refresh();
    ASSERT_FALSE(w->GetDrawing().empty());
    bool drawn = false;
    for (const LDrawOp& op : w->GetDrawing())
        drawn = drawn || op.text == "(Second";
    EXPECT_TRUE(drawn) << "the popup shows its item's text as given";

    // A menu that belongs to someone else outlives the popup.
    MenuRef shared = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &shared), noErr);
    // Passing false leaves ownership with the caller. Once the popup is gone the count must be
    // back at the 1 that CreateNewMenu gave, so the popup may neither keep a reference nor release
    // one that is not its own.
    popup->SetMacMenu(shared, false);
    w.reset();
    EXPECT_EQ(GetMenuRetainCount(shared), 1u);
    ReleaseMenu(shared);
}
} // namespace

namespace
{
const char* const kTabbedLayout = R"('wind' id=1 title="Tabs" left=0 top=0 width=300 height=200 visible=1
  'tabs' id=100 left=0 top=0 width=300 height=20 visible=1 enabled=1 message=3000 value=0
  'mpvw' id=101 left=0 top=20 width=300 height=180 visible=1 enabled=1
  'larr' id=102 left=280 top=150 width=16 height=24 visible=1 enabled=1 message=3100 value=5 min=0 max=6
  'pbar' id=103 left=0 top=190 width=100 height=8 visible=1 enabled=1 message=0 value=25 min=0 max=100
)";

TEST_F(LibraryTest, TabsSwitchPanelsMadeFromLayoutsByID)
{
    // Panels are asked for by layout ID. Only 129 and 130 have a text; an empty string stands for
    // a layout that does not exist, which the switch to panel 3 runs into below.
    UReanimator::SetLayoutSource(
        [](SInt16 id) -> std::string
        {
            if (id == 129 || id == 130)
                return "'view' " + std::to_string(id) +
                       " 0 0 300 180 1 1\n  'capt' 7 0 0 50 20 1 1 \"Panel\"";
            return {};
        });
    std::unique_ptr<LWindow> w = UReanimator::CreateWindow(kTabbedLayout, nullptr);
    w->Select();
    auto* tabs = dynamic_cast<LTabsControl*>(w->FindPaneByID(100));
    auto* panels = dynamic_cast<LMultiPanelView*>(w->FindPaneByID(101));
    ASSERT_TRUE(tabs && panels);
    // This link is what makes a tab switch its panel: the tabs control broadcasts its new value
    // and the panel view listens. Without it the tab would change and the panel would not.
    tabs->AddListener(panels);
    for (SInt16 layout : {129, 130})
    {
        panels->AddPanel(layout);
        // AddPanel just notes the layout ID; the panel is built here, ahead of its first showing.
        // Panel numbers start at 1, so the count is the number of the panel just added.
        LView* panel = panels->CreatePanel(panels->GetPanelCount());
        EXPECT_FALSE(panel->IsVisible());
        // The maximum is the number of tabs. It must be raised before the title is set, because
        // SetDataTag refuses a tab number above it.
        tabs->SetMaxValue(tabs->GetMaxValue() + 1);
        ControlTabInfoRec info{0, 0, {0}};
        const std::string title = layout == 129 ? "General" : "Karvo";
        // The name is a Pascal string: a length byte, then the characters with no terminator.
        info.name[0] = static_cast<unsigned char>(title.size());
        std::memcpy(info.name + 1, title.data(), title.size());
        tabs->SetDataTag(SInt16(tabs->GetMaxValue()), kPP_TabInfoTag, sizeof info, &info);
    }
    EXPECT_EQ(tabs->GetTabTitle(2), "Karvo");
    ControlTabInfoRec bad{};
    EXPECT_THROW(tabs->SetDataTag(3, kPP_TabInfoTag, sizeof bad, &bad), LException) << "no third tab";
    EXPECT_THROW(tabs->SetDataTag(1, kPP_TabInfoTag, 4, &bad), LException) << "not a whole record";
    // Two tabs share the width of 300, so the second begins at 150 and a click at 200 falls in it.
    LEventDispatcher::DispatchEvent(Event(mouseDown, 200, 5)); // the second half: tab 2
    EXPECT_EQ(tabs->GetValue(), 2);
    EXPECT_EQ(panels->GetCurrentIndex(), 2);
    EXPECT_TRUE(panels->GetPanel(2)->IsVisible());
    EXPECT_FALSE(panels->GetPanel(1)->IsVisible());
    panels->AddPanel(131);
    EXPECT_THROW(panels->SwitchToPanel(3), LException) << "a panel whose layout does not exist";
    // The layout is missing, so the switch throws, and it does so without having left panel 2: a
    // failed switch keeps the current panel.
    EXPECT_EQ(panels->GetCurrentIndex(), 2);

    auto* arrows = dynamic_cast<LControl*>(w->FindPaneByID(102));
    // The arrows span 150 to 174 down, so 152 is in the upper half and 170 in the lower. From 5,
    // two clicks up give 6 and then 6 again, since the maximum is 6; one click down returns to 5.
    LEventDispatcher::DispatchEvent(Event(mouseDown, 285, 152));
    LEventDispatcher::DispatchEvent(Event(mouseDown, 285, 152));
    EXPECT_EQ(arrows->GetValue(), 6) << "up, and kept at the maximum";
    LEventDispatcher::DispatchEvent(Event(mouseDown, 285, 170));
    EXPECT_EQ(arrows->GetValue(), 5);
    w->Refresh();
    bool quarter = false;
    // A value of 25 in the range 0 to 100 over a bar 100 wide fills from 0 to 25. Checking the top
    // of 190 as well keeps other filled rectangles from matching.
    for (const LDrawOp& op : w->GetDrawing())
        quarter = quarter || (op.kind == LDrawOp::kFillRect && op.rect.top == 190 && op.rect.right == 25);
    EXPECT_TRUE(quarter) << "the progress bar fills a quarter";
    UReanimator::SetLayoutSource(nullptr);
}
} // namespace

namespace
{
// The colour of a pixel of the window's picture at a point of its port.
UInt32 PixelAt(LWindow& w, int h, int v)
{
    // The image is a copy owned by this function and destroyed before it returns. With no image
    // the answer is 0, which reads as black, so a check for another colour fails cleanly.
    cairo_surface_t* image = CarbonCopyWindowImage(w.GetMacWindow());
    if (!image)
        return 0;
    Rect content{}, structure{};
    GetWindowBounds(w.GetMacWindow(), kWindowContentRgn, &content);
    GetWindowBounds(w.GetMacWindow(), kWindowStructureRgn, &structure);
    cairo_surface_flush(image);
    // The image covers the whole structure, title bar included, while h and v count from the
    // content. If the content began 22 below the structure's top, port v 65 would be image row 87.
    const int x = h + content.left - structure.left;
    const int y = v + content.top - structure.top;
    // The stride is in bytes and may exceed the width times four, so the row is found on the byte
    // pointer before the cast to whole pixels.
    const auto* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    // The mask drops the top byte, which holds no colour, leaving 0xRRGGBB.
    const UInt32 pixel = reinterpret_cast<const UInt32*>(row)[x] & 0xFFFFFF;
    cairo_surface_destroy(image);
    return pixel;
}

// Turns of the event loop on the platform's queue until nothing is left to dispatch.
void RunLoop()
{
    // A fixed number of turns, run whether or not events remain, so the test cannot hang. Empty
    // turns still have a use: a window built visible gets its platform window in one.
    for (int turn = 0; turn < 20; ++turn)
        LEventDispatcher::ProcessNextEvent([](UInt32, EventRecord& e)
                                           { return LEventDispatcher::TakePlatformEvent(0, e); });
}

const char* const kShownLayout = R"('wind' id=1 title="Shown" left=120 top=80 width=200 height=100 visible=1
  'cbox' id=12 left=10 top=10 width=120 height=20 visible=1 enabled=1 message=1200 value=0 title="Loud"
  'pbar' id=13 left=10 top=60 width=100 height=10 visible=1 enabled=1 message=0 value=50 min=0 max=100
)";

TEST_F(LibraryTest, AShownWindowIsAPlatformWindowThatDrawsItsPanesAndTakesTheirClicks)
{
    std::unique_ptr<LWindow> w = UReanimator::CreateWindow(kShownLayout, nullptr);
    EXPECT_EQ(w->GetMacWindow(), nullptr) << "no platform window before the loop or Show";
    RunLoop();
    WindowRef mac = w->GetMacWindow();
    ASSERT_NE(mac, nullptr) << "a window built visible is shown at the next turn of the loop";
    EXPECT_TRUE(IsWindowVisible(mac));
    Rect content{};
    GetWindowBounds(mac, kWindowContentRgn, &content);
    EXPECT_EQ(content.left, 120);
    EXPECT_EQ(content.top, 80);
    EXPECT_EQ(content.right, 320);
    // The layout gives the content's place and size, so the bounds are 120 + 200 across and 80 +
    // 100 down; the title bar lies outside them.
    EXPECT_EQ(content.bottom, 180);
    CFStringRef title = nullptr;
    ASSERT_EQ(CopyWindowTitleAsCFString(mac, &title), noErr);
    char text[64] = {};
    CFStringGetCString(title, text, sizeof text, kCFStringEncodingUTF8);
    // A Copy function hands its caller a reference, so the title is released as soon as its text
    // has been taken.
    CFRelease(title);
    EXPECT_STREQ(text, "Shown");

    // The progress bar's two fills: blue to half its width, white after.
    EXPECT_EQ(PixelAt(*w, 30, 65), 0x00009Cu);
    EXPECT_EQ(PixelAt(*w, 100, 65), 0xFFFFFFu);

    auto* box = dynamic_cast<LControl*>(w->FindPaneByID(12));
    ASSERT_NE(box, nullptr);
    // Injected events use global coordinates: port (20, 15), inside the check box, plus the
    // window's origin. They wait on the platform's queue until RunLoop takes them.
    CarbonInjectMouseDown(CGPointMake(120 + 20, 80 + 15), 0, 1);
    CarbonInjectMouseUp(CGPointMake(120 + 20, 80 + 15), 0);
    RunLoop();
    EXPECT_EQ(box->GetValue(), 1) << "a click in the platform window reaches the pane under it";

    // The user moves the window: the class library's window follows, and clicks still land.
    MoveWindow(mac, 400, 300, false);
    // The class library learns of the move from an event, so a stale origin would remain until the
    // loop has turned.
    RunLoop();
    EXPECT_EQ(w->GetGlobalLeft(), 400);
    EXPECT_EQ(w->GetGlobalTop(), 300);
    // The same port point under the new origin. Had the window kept its old place, this click
    // would miss the box and the value would stay at 1.
    CarbonInjectMouseDown(CGPointMake(400 + 20, 300 + 15), 0, 1);
    CarbonInjectMouseUp(CGPointMake(400 + 20, 300 + 15), 0);
    RunLoop();
    EXPECT_EQ(box->GetValue(), 0);

    // The close box hides the window (its AttemptClose), and Show brings the same window back.
    CarbonInjectCloseBox(mac);
    RunLoop();
    EXPECT_FALSE(w->IsWindowVisible());
    EXPECT_FALSE(IsWindowVisible(mac));
    w->Show();
    // Closing only hid the platform window, so Show must reuse it; the earlier reference in mac
    // stays good until the window object is destroyed.
    EXPECT_EQ(w->GetMacWindow(), mac);
    EXPECT_TRUE(IsWindowVisible(mac));
    w.reset();
    EXPECT_FALSE(IsValidWindowPtr(mac)) << "the platform window goes with the window";
}
} // namespace

namespace
{
// The 'brda' line is indented under the caption as a pane would be, but it is an attachment and so
// has no frame. The tab group's fields land at port (160, 40) and (160, 70): 10 for the group box,
// 150 for the tab group, then their own offsets.
const char* const kAppearanceLayout =
    R"('wind' id=1 title="Parts" left=100 top=100 width=300 height=260 visible=1
  'gbox' id=10 left=10 top=10 width=280 height=90 visible=1 enabled=1 title="Levels"
    'slid' id=11 left=20 top=30 width=110 height=16 visible=1 enabled=1 message=1100 value=0 min=0 max=10
    'tabg' id=12 left=150 top=30 width=130 height=60 visible=1 enabled=1
      'etxt' id=13 left=0 top=0 width=60 height=20 visible=1 enabled=1 message=1300 text="1" maxChars=4
      'etxt' id=14 left=0 top=30 width=60 height=20 visible=1 enabled=1 message=1400 text="2" maxChars=4
  'colv' id=20 left=10 top=110 width=120 height=60 visible=1 enabled=1 message=2000 rowHeight=16
  'pict' id=30 left=150 top=110 width=40 height=40 visible=1 enabled=1 pict=500
  'icnp' id=31 left=200 top=110 width=32 height=32 visible=1 enabled=1 icon=501
  'capt' id=40 left=10 top=200 width=100 height=20 visible=1 enabled=1 text="Framed"
    'brda' message=810 executeHost=1 color=65535,0,0
)";

// Looks for a line with exactly these ends in this direction; the same line drawn the other way
// does not match. Of the colour, just the red part is compared.
bool HasLine(const std::vector<LDrawOp>& drawing, short h1, short v1, short h2, short v2, UInt16 red)
{
    for (const LDrawOp& op : drawing)
        if (op.kind == LDrawOp::kLine && op.rect.left == h1 && op.rect.top == v1 && op.rect.right == h2 &&
            op.rect.bottom == v2 && op.color.red == red)
            return true;
    return false;
}

TEST_F(LibraryTest, TheAppearanceClassesDrawAndAnswerAsTheirKindDoes)
{
    // A 40 x 40 picture of one colour for resource 500; resource 501 has none.
    const std::string png = ::testing::TempDir() + "pp-picture-500.png";
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 40);
    cairo_t* cr = cairo_create(picture);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(picture, png.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(picture);
    // The source gives a file path for a resource ID, and an empty string when there is no
    // picture. It captures png by reference, so it must be taken away again before png goes out of
    // scope.
    UPictures::SetPictureSource([&](SInt16 id) { return id == 500 ? png : std::string(); });

    std::unique_ptr<LWindow> w = UReanimator::CreateWindow(kAppearanceLayout, nullptr);
    w->Select();
    Recorder heard;

    // The slider: a click puts the value nearest the place clicked (10 values over 100 pixels
    // of travel, the thumb 10 wide).
    auto* slider = dynamic_cast<LSlider*>(w->FindPaneByID(11));
    ASSERT_NE(slider, nullptr);
    slider->AddListener(&heard);
    // The thumb is centred on the click, so half its width comes off first: at 9, (9 - 5) / 10 is
    // 0.4 and rounds to 0; at 10 it is 0.5 and rounds to 1; at 60 it is 5.5 and gives 6. The ends,
    // 0 and 109, are kept within 0 and 10.
    struct SliderCase
    {
        short h;
        SInt32 value;
    } sliderCases[] = {{0, 0}, {9, 0}, {10, 1}, {60, 6}, {105, 10}, {109, 10}};
    for (const SliderCase& c : sliderCases)
    {
        SCOPED_TRACE("slider click at " + std::to_string(c.h));
        LEventDispatcher::DispatchEvent(Event(mouseDown, short(100 + 30 + c.h), 100 + 40 + 8));
        EXPECT_EQ(slider->GetValue(), c.value);
    }
    EXPECT_EQ(heard.heard.back(), 1100u);

    // The column view: a click selects the row under it; below the last row nothing changes.
    auto* list = dynamic_cast<LColumnView*>(w->FindPaneByID(20));
    ASSERT_NE(list, nullptr);
    list->SetRows({"One", "Two", "Three"});
    list->AddListener(&heard);
    // Rows are 16 high and counted from 1: 20 down into the view is past the first 16, so in row
    // 2. The three rows end at 48, which puts the later click at 55 below them but still inside
    // the view's height of 60.
    LEventDispatcher::DispatchEvent(Event(mouseDown, 100 + 20, 100 + 110 + 20));
    EXPECT_EQ(list->GetValue(), 2);
    EXPECT_EQ(heard.heard.back(), 2000u);
    LEventDispatcher::DispatchEvent(Event(mouseDown, 100 + 20, 100 + 110 + 55));
    EXPECT_EQ(list->GetValue(), 2) << "a click below the rows";
    list->SetRows({"Only"});
    // A value of 0 means no row is selected. Row 2 no longer exists once the list has one row.
    EXPECT_EQ(list->GetValue(), 0) << "the selected row went";

    // The tab group: Tab goes round its fields, Shift-Tab back.
    auto* first = dynamic_cast<LEditText*>(w->FindPaneByID(13));
    auto* second = dynamic_cast<LEditText*>(w->FindPaneByID(14));
    LEventDispatcher::DispatchEvent(Event(mouseDown, 100 + 160 + 5, 100 + 40 + 5));
    ASSERT_TRUE(first->IsTarget());
    // Each step starts where the one before ended, so the order matters. With two fields, the
    // second Tab wraps from the last to the first, and the first Shift-Tab wraps the other way.
    const struct
    {
        UInt16 modifiers;
        LEditText* then;
    } tabs[] = {{0, second}, {0, first}, {shiftKey, second}, {shiftKey, first}};
    for (const auto& t : tabs)
    {
        LEventDispatcher::DispatchEvent(Event(keyDown, 0, 0, '\t', t.modifiers));
        EXPECT_TRUE(t.then->IsTarget()) << (t.modifiers ? "Shift-Tab" : "Tab");
    }
    EXPECT_EQ(first->GetDescriptor(), "1") << "a Tab is no typing";

    w->Refresh();
    const std::vector<LDrawOp>& drawn = w->GetDrawing();
    bool title = false, pictureDrawn = false;
    for (const LDrawOp& op : drawn)
    {
        title = title || (op.kind == LDrawOp::kText && op.text == "Levels");
        // The drawing operation carries the file's path in its text, and its left edge of 150 is
        // the pane's place in the port.
        pictureDrawn =
            pictureDrawn || (op.kind == LDrawOp::kPicture && op.text == png && op.rect.left == 150);
    }
    EXPECT_TRUE(title) << "the group box shows its title";
    EXPECT_TRUE(pictureDrawn) << "the picture draws its resource's file";
    EXPECT_TRUE(HasLine(drawn, 200, 110, 231, 141, 36000)) << "an icon without a picture is a crossed frame";
    EXPECT_TRUE(HasLine(drawn, 10, 200, 109, 200, 65535)) << "the border's top edge in its colour";
    // The left edge runs upwards, from (10, 219) to (10, 200), and HasLine depends on that
    // direction. The caption is 100 by 20, so its last column is 109 and its last row 219.
    EXPECT_TRUE(HasLine(drawn, 10, 219, 10, 200, 65535)) << "and its left edge";

    // On the platform window the picture's pixels are the file's.
    RunLoop();
    ASSERT_NE(w->GetMacWindow(), nullptr);
    // Port (170, 130) is 20 in and 20 down from the picture's corner, the middle of the 40 by 40
    // green square.
    EXPECT_EQ(PixelAt(*w, 170, 130), 0x00FF00u);
    w.reset();
    // The window goes first so that no pane is left to ask for a picture, then the source that
    // refers to png, and the file last.
    UPictures::SetPictureSource(nullptr);
    std::remove(png.c_str());
}
} // namespace
