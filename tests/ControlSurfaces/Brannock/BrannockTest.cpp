// Brannock's window over simulated surfaces: the list, unique positions within a group, and the
// group properties written on OK or the close box and never on Cancel.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Brannock/CBasicApp.h"
#include "Brannock/CnslWindow.h"
#include "RecordedLayoutCheck.h"
#include "Carbon/CarbonBackend.h"
#include "DeviceAccess/OrvoErrors.h"
#include "PowerPlant/LControl.h"
#include "OwnXServer.h"
#include "ProgramRun.h"
#include "SimSurfaces/SimHUI.h"
#include "SimSurfaces/SimMackie.h"
#include "SimSurfaces/SimSak2k.h"
#include "ui/EditBoxes.h"
#include "ui/utilities.h"
#include "support/TestPaths.h"

using namespace simsurfaces;

namespace
{

SInt32 Property(SimSurface const& s, CFStringRef key)
{
    // A start value that no test expects, so a read that leaves v alone cannot pass for a real 0.
    SInt32 v = -12345;
    MIDIObjectGetIntegerProperty(s.Device(), key, &v);
    return v;
}

// Writes to the device, not to the window's records. The tests call it before Start(), so that the
// application finds these values when it lists the surfaces.
void SetGroup(SimSurface const& s, SInt32 group, SInt32 pos)
{
    MIDIObjectSetIntegerProperty(s.Device(), kGroupIDProperty, group);
    MIDIObjectSetIntegerProperty(s.Device(), kGroupPosProperty, pos);
}

// Runs the application inside the test's process, with alerts and help requests caught in vectors
// instead of shown. A test makes its simulated surfaces first, calls Start(), acts through Enter,
// Choose and Click, and calls Quit() before it checks what was finally written to the devices.
class BrannockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no window is made on
        // another backend.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        UseBrannockLayouts();
        // Answers at once, so an alert raised inside StartUp() cannot block the test. fAnswer is
        // read when the alert comes, so a test may change it between two starts.
        fOldPresenter = SetAlertPresenter(
            [this](const AlertRequest& r)
            {
                fAlerts.push_back(r.title + ": " + r.text);
                return fAnswer;
            });
        CnslWindow::SetHelpOpener([this](std::string const& path) { fHelp.push_back(path); });
    }
    void TearDown() override
    {
        // The application goes while the presenter and the help opener are still the fixture's, so
        // whatever its end raises is recorded too. After Quit() there is nothing left to reset.
        fApp.reset();
        SetAlertPresenter(fOldPresenter);
        CnslWindow::SetHelpOpener(nullptr);
    }

    // The new application is built before the old one in fApp would be released, so a test that
    // starts twice must call Quit() in between. The returned reference is valid until fApp is
    // reset.
    CnslWindow& Start()
    {
        fApp = std::make_unique<CBasicApp>();
        fApp->StartUp();
        return *fApp->GetWindow();
    }
    // What the user does: type into a field and leave it, choose a popup item, click a button.
    void Enter(PaneIDT field, SInt32 value)
    {
        // Setting the value and sending the value message are two steps; the message stands for
        // leaving the field and goes out even when the value did not change.
        auto* box = GetPane<NumEditBox>(field, fApp->GetWindow());
        box->SetValue(value);
        box->BroadcastValueMessage();
    }
    // Items count from 1 and surfaces from 0, so Choose(2) shows GetSurfaces()[1]. Unlike in
    // Enter, no message is sent by hand here.
    void Choose(SInt32 item)
    {
        GetPane<ValuePopupMenu>(CnslWindow::kSurfacePopup, fApp->GetWindow())->SetValue(item);
    }
    void Click(PaneIDT button) { GetPane<LPushButton>(button, fApp->GetWindow())->BroadcastValueMessage(); }
    long Shown(PaneIDT field) { return GetPaneValue(field, fApp->GetWindow()); }
    // The simulated surface listed at index i of the window (discovery decides the order).
    template <class A, class B> SimSurface& Listed(size_t i, A& a, B& b)
    {
        // Only a's id is compared: whatever else stands at index i is taken to be b. This holds
        // only while a and b are the sole surfaces. The casts give both branches one type, since A
        // and B may be different simulator classes.
        return fApp->GetWindow()->GetSurfaces()[i].uniqueID == a.UniqueID() ? static_cast<SimSurface&>(a)
                                                                            : static_cast<SimSurface&>(b);
    }
    // The application ends: its window goes with it.
    void Quit()
    {
        // Not an assertion, so the window is destroyed in either case and the properties that wait
        // for its end can be written.
        EXPECT_TRUE(fApp->IsQuitting());
        fApp.reset();
    }

    // Null before Start() and after Quit(). Enter, Choose, Click, Shown and Listed all go through
    // it, so they may be called only between the two.
    std::unique_ptr<CBasicApp> fApp;
    // Both grow across several starts until a test clears them; an alert is kept as its title, a
    // colon and its text.
    std::vector<std::string> fAlerts, fHelp;
    int fAnswer = 1;
    AlertPresenter fOldPresenter;
};

TEST_F(BrannockTest, ListsTheSurfacesWithUniquePositions)
{
    SimMackie mcu("MCU", 6101, 6201);
    SimHUI hui("HUI", 6102, 6202);
    SimSak2k sac("SAC", 6103, 6203);
    SimMackie fresh("XT", 6104, 6204, true); // never grouped: its position is its unique id
    SetGroup(mcu, 0, 3);
    SetGroup(hui, 0, 3);
    SetGroup(sac, 1, 3);

    CnslWindow& window = Start();
    auto const& surfaces = window.GetSurfaces();
    ASSERT_EQ(surfaces.size(), 4u);
    // Of the two that claim position 3 in group 0 the one listed first keeps it.
    std::vector<SInt32> claimants;
    // Discovery may list either claimant first, so the expected ids come from the listing. If 6102
    // comes before 6101, the HUI keeps 3 and the Mackie moves to 4.
    std::map<SInt32, MidiDevice> byID;
    for (MidiDevice const& d : surfaces)
    {
        byID[d.uniqueID] = d;
        if (d.uniqueID == 6101 || d.uniqueID == 6102)
            claimants.push_back(d.uniqueID);
    }
    // Both elements are read below, so a wrong count has to end the test here.
    ASSERT_EQ(claimants.size(), 2u);
    struct Expect
    {
        SInt32 id, group, pos;
    } const expected[] = {
        {.id = claimants[0], .group = 0, .pos = 3},
        {.id = claimants[1], .group = 0, .pos = 4},
        {.id = 6103, .group = 1, .pos = 3}, // another group
        {.id = 6104, .group = 0, .pos = 0}, // outside 0..127: the lowest free position
    };
    for (Expect const& e : expected)
    {
        EXPECT_EQ(byID[e.id].groupID, e.group) << e.id;
        EXPECT_EQ(byID[e.id].groupPos, e.pos) << e.id;
    }
    auto* popup = GetPane<ValuePopupMenu>(CnslWindow::kSurfacePopup, &window);
    ASSERT_EQ(popup->CountItems(), 4);
    // Each item carries its surface's index as data: item 1 holds 0 and item 4 holds 3.
    EXPECT_EQ(popup->GetData(), (std::vector<unsigned long>{0, 1, 2, 3}));
    EXPECT_EQ(Shown(CnslWindow::kPositionField), surfaces[0].groupPos) << "the first listed surface";
    EXPECT_EQ(Shown(CnslWindow::kGroupField), surfaces[0].groupID);
    // Already true before any edit; having surfaces listed is enough.
    EXPECT_TRUE(window.WritesOnClose());
    EXPECT_TRUE(fAlerts.empty());
}

// The window as a user sees it, with each kind of surface chosen in turn: no text leaves its box or
// runs into another, no pane lies outside the window.
TEST_F(BrannockTest, TheWindowKeepsItsTextsClearAndItsPanesInside)
{
    SimMackie mcu("MCU", 6101, 6201);
    SimHUI hui("HUI", 6102, 6202);
    SimSak2k sac("SAC", 6103, 6203);
    CnslWindow& window = Start();
    ASSERT_EQ(window.GetSurfaces().size(), 3u);
    RecordedLayoutCheck layout;
    // The three items cover the three kinds in whatever order they were listed. The faults of all
    // rounds gather in one object, told apart by the name given here.
    for (SInt32 item = 1; item <= 3; ++item)
    {
        Choose(item);
        layout.CheckEveryWindow("surface " + std::to_string(item));
    }
    // Without this the next check could pass for nothing: if no text was recorded, no text could
    // be at fault.
    EXPECT_GT(layout.TextsSeen(), 5u) << "the check saw the window's words drawn";
    EXPECT_TRUE(layout.Faults().empty()) << "layout faults:\n" << layout.Faults();
}

TEST_F(BrannockTest, AnotherSurfaceChosenTakesThePanesOfTheOneShownBefore)
{
    SimMackie a("A", 6111, 6211), b("B", 6112, 6212);
    // Both claim position 0 of group 0, so the one listed second is moved to 1 when the window
    // starts. That is the 1 expected after Choose(2).
    SetGroup(a, 0, 0);
    SetGroup(b, 0, 0);
    CnslWindow& window = Start();
    SimSurface& first = Listed(0, a, b);
    SimSurface& second = Listed(1, a, b);

    Enter(CnslWindow::kGroupField, 2);
    Enter(CnslWindow::kPositionField, 7);
    // The choice first takes 2 and 7 from the panes into record 0, and only then do the panes show
    // record 1. In the other order the first surface's entries would be lost.
    Choose(2);
    EXPECT_EQ(window.GetCurrent(), 1u);
    EXPECT_EQ(window.GetSurfaces()[0].groupID, 2);
    EXPECT_EQ(window.GetSurfaces()[0].groupPos, 7);
    EXPECT_EQ(Shown(CnslWindow::kPositionField), 1) << "the second surface's own values (0 was taken)";

    // A position another surface of the group holds shows the next free one, which the record
    // takes with the next message.
    Enter(CnslWindow::kGroupField, 2);
    Enter(CnslWindow::kPositionField, 7);
    EXPECT_EQ(Shown(CnslWindow::kPositionField), 8);
    // The record lags behind the field: it holds the 7 as typed while the field already shows 8.
    // The click on OK is the next message and carries the 8 over.
    EXPECT_EQ(window.GetSurfaces()[1].groupPos, 7);
    Click(CnslWindow::kOKButton);
    EXPECT_EQ(window.GetSurfaces()[1].groupPos, 8);
    Quit();
    // Read after Quit(), because the devices are written when the window goes, not at the click.
    EXPECT_EQ(Property(first, kGroupPosProperty), 7);
    EXPECT_EQ(Property(second, kGroupPosProperty), 8);
    EXPECT_EQ(Property(second, kGroupIDProperty), 2);
}

TEST_F(BrannockTest, PropertiesAreWrittenOnOKOrCloseAndNeverOnCancel)
{
    enum Action
    {
        kOK,
        kClose,
        kCancel
    };
    struct Case
    {
        Action action;
        bool written;
    } const cases[] = {{.action = kOK, .written = true},
                       {.action = kClose, .written = true},
                       {.action = kCancel, .written = false}};
    // Each round makes its surfaces anew and sets their groups again, so what one case wrote does
    // not decide the next.
    for (Case const& c : cases)
    {
        SimMackie a("A", 6121, 6221);
        SimSak2k b("B", 6122, 6222);
        SetGroup(a, 0, 0);
        SetGroup(b, 0, 1);
        Start();
        SimSurface& second = Listed(1, a, b);
        // Either 0 or 1, depending on which surface is listed second. It is kept before any entry,
        // as the value that Cancel has to leave in place.
        const SInt32 secondPos = Property(second, kGroupPosProperty);
        Enter(CnslWindow::kGroupField, 5);
        Choose(2);
        Enter(CnslWindow::kGroupField, 5);
        // The first surface has joined group 5 too, but at position 0 or 1, so 9 is free and is
        // not moved on.
        Enter(CnslWindow::kPositionField, 9);
        if (c.action == kOK)
            Click(CnslWindow::kOKButton);
        else if (c.action == kCancel)
            Click(CnslWindow::kCancelButton);
        else
            fApp->GetWindow()->ClickInGoAway(EventRecord{});
        // Nothing is written before the window goes.
        EXPECT_EQ(Property(a, kGroupIDProperty), 0) << c.action;
        Quit();
        EXPECT_EQ(Property(a, kGroupIDProperty), c.written ? 5 : 0) << c.action;
        EXPECT_EQ(Property(b, kGroupIDProperty), c.written ? 5 : 0) << c.action;
        EXPECT_EQ(Property(second, kGroupPosProperty), c.written ? 9 : secondPos) << c.action;
    }
}

TEST_F(BrannockTest, ASurfaceGoneBeforeWritingDoesNotStopTheOthers)
{
    // Held by pointer so that it can be destroyed while the window still lists it.
    auto gone = std::make_unique<SimMackie>("A", 6131, 6231);
    SimHUI kept("B", 6132, 6232);
    SetGroup(*gone, 0, 0);
    SetGroup(kept, 0, 1);
    Start();
    // Both surfaces are given group 3, so the survivor's property must change from 0 to 3
    // whichever place it has in the list.
    Enter(CnslWindow::kGroupField, 3);
    Choose(2);
    Enter(CnslWindow::kGroupField, 3);
    // The window keeps a record whose device no longer exists. Writing that record must not end
    // the loop before the other surface's turn.
    gone.reset(); // whichever is listed first
    Click(CnslWindow::kOKButton);
    Quit();
    EXPECT_EQ(Property(kept, kGroupIDProperty), 3);
}

TEST_F(BrannockTest, WithoutSurfacesTheHelpIsOfferedAndNothingIsWritten)
{
    struct Case
    {
        int answer; // 1 Yes, 2 No
        size_t helps;
    } const cases[] = {{.answer = 1, .helps = 1}, {.answer = 2, .helps = 0}};
    for (Case const& c : cases)
    {
        // Has to be set before Start(), since the alert is raised and answered while the
        // application starts.
        fAnswer = c.answer;
        fAlerts.clear();
        fHelp.clear();
        CnslWindow& window = Start();
        ASSERT_EQ(fAlerts.size(), 1u);
        EXPECT_EQ(fAlerts[0],
                  "Can't configure control surfaces: No compatible surfaces are installed.\n\nDo you "
                  "want to view the help file?");
        EXPECT_EQ(fHelp.size(), c.helps) << "the main bundle's help page, when there is one";
        EXPECT_FALSE(window.WritesOnClose());
        // There is no record to take the 4. The entry and the click must get by without one, and
        // OK must still make the application quit.
        Enter(CnslWindow::kGroupField, 4); // an inert window
        Click(CnslWindow::kOKButton);
        Quit();
    }
}

TEST(BrannockProgram, SaysWhatItIsAndWhatWentWrong)
{
    const std::string folder = ::testing::TempDir();
    testsupport::ProgramOutcome help =
        testsupport::RunProgram(testsupport::BuildPath(TEST_BRANNOCK), "Brannock", {"--help"}, folder);
    EXPECT_EQ(help.status, 0);
    // A search backwards from index 0 can match only at index 0, so this asks whether the output
    // begins with the line and leaves the rest free.
    EXPECT_EQ(help.out.rfind("usage: Brannock [--help]\n", 0), 0u) << help.out;
    testsupport::ProgramOutcome wrong =
        testsupport::RunProgram(testsupport::BuildPath(TEST_BRANNOCK), "Brannock", {"--list"}, folder);
    // A wrong argument gives status 2 and a message on the error stream, while help gives 0 and
    // goes to the normal output.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err.rfind("Brannock: unknown argument \"--list\"\n", 0), 0u) << wrong.err;
}

// The program on an X server of the test's own, driven as a person would with xdotool.
class BrannockOnDisplay : public ::testing::Test
{
protected:
    // The longest wait for a window, not the usual one: WaitForWindow looks every 100 ms and
    // returns at the first hit.
    static constexpr auto kGuard = std::chrono::seconds(30);
    void SetUp() override
    {
        // Skipping leaves fDisplay null and fPid at -1, which TearDown copes with.
        if (!testsupport::OwnXServer::Available())
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import (scripts/deps.sh installs them)";
        fDisplay = std::make_unique<testsupport::OwnXServer>();
        ASSERT_EQ(fDisplay->Failure(), "");
    }
    void TearDown() override
    {
        // True only when the program was started and not yet reaped, as after a failed assertion.
        // The wait after the kill leaves no zombie, and the display is released once its client is
        // gone.
        if (fPid > 0)
        {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
        fDisplay.reset();
    }
    std::unique_ptr<testsupport::OwnXServer> fDisplay;
    static std::string Run(const std::string& command) { return testsupport::OwnXServer::Output(command); }
    // The last shown X window that the search finds, waited for; "" when none came in time.
    static std::string WaitForWindow(const std::string& search)
    {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (std::chrono::steady_clock::now() < deadline)
        {
            // Errors are dropped because a search without a hit is normal while the program is
            // still starting; an empty result means another try.
            const std::string id = Run("xdotool search --onlyvisible " + search + " 2>/dev/null | tail -1");
            if (!id.empty())
                return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }
    void Start()
    {
        const std::string out = ::testing::TempDir() + "brannock-display.out";
        const std::string program = testsupport::BuildPath(TEST_BRANNOCK);
        // The parent goes on at once and finds the window by this pid. A failed fork leaves -1,
        // which the test asserts against.
        fPid = fork();
        if (fPid == 0)
        {
            if (FILE* f = std::freopen(out.c_str(), "w", stdout))
                (void)f;
            // Returns only on failure. The child must then leave by _exit, which runs none of the
            // exit handlers and flushes none of the buffers it copied from the test process; 127
            // is the shell's status for a command not found.
            execl(program.c_str(), "Brannock", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // The exit code once the program ended, or -1 when it had not within the time.
    int EndedWithin(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline)
        {
            // With WNOHANG the call gives 0 while the child still runs, so the loop can keep to
            // its deadline.
            if (waitpid(fPid, &status, WNOHANG) == fPid)
            {
                // The child is reaped and its pid may be used again, so TearDown must not signal
                // it. On a timeout fPid stays, and TearDown ends the program. A death by signal
                // also returns -1.
                fPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    pid_t fPid = -1;
};

TEST_F(BrannockOnDisplay, WithNoSurfacesItsAlertThenItsWindowWhoseCancelEndsIt)
{
    Start();
    ASSERT_GT(fPid, 0);
    // The alert: a window of the program's with No on the left and Yes on the right.
    const std::string alert = WaitForWindow("--pid " + std::to_string(fPid));
    ASSERT_FALSE(alert.empty()) << "no alert window of Brannock on the display";
    // The click below uses fixed coordinates inside the alert, so its size is pinned first: x 90
    // lies in the left half of 359, and y 128 near the bottom of 146.
    EXPECT_EQ(Run("xdotool getwindowgeometry " + alert + " | grep Geometry"), "  Geometry: 359x146");
    Run("xdotool mousemove --window " + alert + " 90 128 click 1");
    const std::string window = WaitForWindow("--name '^Control Surfaces$'");
    ASSERT_FALSE(window.empty()) << "no window of Brannock after the alert's No";
    // It stays open until a button of its own ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The same id must be found again, so a window that closed and was replaced by another would
    // fail.
    EXPECT_EQ(Run("xdotool search --onlyvisible --name '^Control Surfaces$' | tail -1"), window);
    // Taken before the click is sent, so the time includes xdotool's own run and up to one 20 ms
    // polling step.
    const auto clicked = std::chrono::steady_clock::now();
    Run("xdotool mousemove --window " + window + " 240 125 click 1");
    // A generous deadline; the time it took is reported against the two seconds a user expects.
    const int status = EndedWithin(std::chrono::milliseconds(20000));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
    EXPECT_EQ(status, 0) << "Cancel did not end Brannock";
    // Goes into the test's report as a figure only; no expectation depends on it.
    RecordProperty("cancel_to_exit_ms", std::to_string(took.count()));
    std::printf("Brannock ended %lld ms after Cancel\n", static_cast<long long>(took.count()));
}

} // namespace
