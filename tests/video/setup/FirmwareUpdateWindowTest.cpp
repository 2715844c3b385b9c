// The firmware update window's texts and rules on the offscreen platform, with the bundle's texts:
// the version and time texts, what the window shows for what the card and the image hold, and
// what every status of a scripted updater makes of the window, the Quit command and the close box.
#include "SetupFixture.h"

#include "Carbon/DialogScript.h"
#include "Carbon/MacWindows.h"
#include "UI/InterfaceFile.h"
#include "UI/OSMenuHandle.h"
#include "lib/VideoIsoc.h"
#include "setup/FirmwareUpdateWindow.h"
#include "support/BoundedWait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Zorbine;
using quellmartest::U;

namespace
{
// Gives the UTF-8 bytes of a text, so that the checks can compare it with plain literals and print
// both sides when they differ.
std::string S(UString const& s)
{
    return s.utf8_str();
}

// A PCI card in firmware-update mode of the given short name; it makes no updater of its own.
struct UpdateModeCard : VideoServiceImpl
{
    explicit UpdateModeCard(bool hotSwappable) : VideoServiceImpl(0, 1), fHotSwappable(hotSwappable) {}
    // A copy carries the hot-swap flag along, so a copied service still leads to the same wording
    // (eject or shut down).
    VideoServiceImpl* Copy() const override { return new UpdateModeCard(fHotSwappable); }
    UString GetName() const override { return U("Orvo Lumac"); }
    UString GetShortName() const override { return U("Lumac"); }
    bool InFirmwareUpdateMode() const override { return true; }
    bool IsHotSwappable() const override { return fHotSwappable; }
    bool IsThunderboltDevice() const override { return false; }
    VideoConfigPtr CreateVideoConfig(const VideoService&) const override { return VideoConfigPtr(); }
    VideoIsocPtr CreateVideoIsoc(VideoConfigPtr, unsigned long) const override { return VideoIsocPtr(); }
    VideoMode* CreateCaptureMode(VideoIsoc&) const override { return nullptr; }
    VideoMode* CreatePlaybackMode(VideoIsoc&) const override { return nullptr; }
    VideoFormatImpl* CreateVideoFormatImpl(unsigned long, VideoFormat::Flags) const override
    {
        return nullptr;
    }
    VideoFormatImpl* GetNthPlaybackFormat(unsigned long) const override { return nullptr; }
    unsigned long GetNumberOfPlaybackFormats() const override { return 0; }
    OrvoVideoCoreAudioDevice* CreateAudioObject(VideoConfigPtr) const override { return nullptr; }
    // The tests hand a ScriptedUpdater, or null, straight to the window's constructor, so the card
    // itself has none to offer.
    FirmwareUpdater* CreateFirmwareUpdater(const VideoService&) const override { return nullptr; }
    bool fHotSwappable;
};

VideoService Card(bool hotSwappable = false)
{
    return VideoService(std::make_unique<UpdateModeCard>(hotSwappable));
}

// An updater whose answers the test sets. Its update waits until the test lets it return (at most
// the guard's time, so no test hangs).
struct ScriptedUpdater : FirmwareUpdater
{
    // The answers live apart from the updater, in the fixture, so a test can go on changing them
    // once the updater has been handed to the window. The numbers are atomic because the test
    // thread sets or reads them while the update runs on a worker thread. The three plain flags
    // have no such protection: set them before the window is opened.
    struct Shared
    {
        bool online = true;
        bool hasFile = true;
        bool bootloaderThrows = false;
        std::atomic<int> status{0};
        std::atomic<double> fraction{0};
        std::atomic<double> remaining{0};
        std::atomic<int> runs{0};
        std::mutex lock;
        std::condition_variable cv;
        // Guarded by the lock. As it starts out true, an update returns at once unless the test
        // calls Let(false) before starting it.
        bool mayReturn = true;
        void Let(bool may)
        {
            {
                // The flag changes under the lock, so a waiter cannot check it, miss the change
                // and then sleep through the notification. The lock is given up before notify_all,
                // so the woken thread need not wait for it again.
                std::lock_guard<std::mutex> hold(lock);
                mayReturn = may;
            }
            cv.notify_all();
        }
    };
    explicit ScriptedUpdater(Shared& shared) : fShared(shared) {}
    unsigned long GetBootloaderVersion() override
    {
        // Stands for a bootloader that cannot be read. The window is expected to leave its
        // bootloader line empty and still offer the update.
        if (fShared.bootloaderThrows)
            throw long(-1);
        return 0x00210003;
    }
    bool GetFirmwareFileVersionAndDate(unsigned long& version, int& d1, int& d2, int& d3) override
    {
        // The four outputs stay unwritten here, so a caller may read them only after a true
        // result.
        if (!fShared.hasFile)
            return false;
        version = 0x00123405; // 1.23a5
        d1 = 7;
        d2 = 3;
        d3 = 9;
        return true;
    }
    bool IsDeviceOnline() override { return fShared.online; }
    void UpdateFirmware() override
    {
        // Counted before the wait, so a run shows up in the count even while it is being held.
        ++fShared.runs;
        std::unique_lock<std::mutex> hold(fShared.lock);
        // Waiting releases the lock, which is what lets Let() in. The predicate covers a flag that
        // was already true and wake-ups without cause. The return changes no status: a test sets
        // the status by itself, so the worker's return and the reported end can come in either
        // order.
        fShared.cv.wait_for(hold, std::chrono::milliseconds(testsupport::kGuardMs),
                            [this] { return fShared.mayReturn; });
    }
    // Whatever number the test stored is passed on without a check, which lets the status table
    // below try 10 as well.
    Status GetStatus() override { return static_cast<Status>(fShared.status.load()); }
    double GetFractionComplete() override { return fShared.fraction; }
    double GetRemainingTimeEstimate() override { return fShared.remaining; }
    Shared& fShared;
};

// Puts a FirmwareUpdateWindow driven by a ScriptedUpdater into the window that InWindow supplies.
// A test sets fShared, calls Open(), starts the update, and then moves the window along by calling
// its timer callback itself. An update that was started should be brought to its end before the
// test finishes, since the worker uses fShared.
class FirmwareWindowTest : public quellmartest::InWindow
{
protected:
    void SetUp() override
    {
        InWindow::SetUp();
        // The application's menu bar, once for the program.
        static std::string const error = []
        {
            // Runs the first time a test gets here, as the initialiser of a function-local static.
            // The error text is kept, so if the menu bar fails to load, each later test of this
            // fixture fails at the assertion too, not just the first.
            std::string e;
            SetMenuBarFromInterfaceFile(U("console"), e);
            return e;
        }();
        ASSERT_EQ(error, "");
        // The opening test reads this size back from the content, so it has to be set before
        // Open().
        fWindow->Resize(400, 200);
        CarbonResetDialogScript();
    }
    void TearDown() override
    {
        // The content goes before the base class takes down fWindow, the window it was built for.
        fContent.reset();
        CarbonResetDialogScript();
        InWindow::TearDown();
    }
    FirmwareUpdateWindow& Open(bool hotSwappable = false)
    {
        // The new content is built before the assignment deletes the old one, so for a moment both
        // exist. A reference from an earlier Open() dangles afterwards; the loops below therefore
        // fetch a new one in each round.
        fContent =
            std::make_unique<FirmwareUpdateWindow>(fWindow, Card(hotSwappable), new ScriptedUpdater(fShared));
        return *fContent;
    }
    // Polls as the window's timer does until the update has ended; false at the deadline.
    bool PollUntilEnded()
    {
        // Setting a final status is not enough for the window to end the update, because the
        // worker thread also has to return, in its own time; hence the polling. The callback comes
        // before the sleep, so an update that is already over costs no wait. Only the sleeps are
        // counted, so the real limit is somewhat longer than kGuardMs.
        for (int waited = 0; waited < testsupport::kGuardMs; waited += 5)
        {
            fContent->DoTimerCallback();
            if (!fContent->IsUpdating())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // This records the failure without leaving the test. Callers that cannot go on wrap the
        // call in ASSERT_TRUE.
        ADD_FAILURE() << "waited in vain for the update to end";
        return false;
    }
    static bool QuitEnabled()
    {
        OSMenuHandle menu;
        // Zero means "not found", as the expectation below reads it, so a missing Quit item is
        // reported instead of passing for a disabled one.
        unsigned short index = 0;
        OSMenuHandle::GetMenuItemWithCommandID(0x71756974, menu, index); // 'quit'
        EXPECT_NE(index, 0) << "the menu bar has its Quit item";
        return menu.IsItemEnabled(static_cast<short>(index));
    }
    bool HasCloseBox()
    {
        // Looks through the windows from front to back for the test's own, by its title, and reads
        // the attribute from the window itself rather than asking the content whether it may
        // close.
        for (WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindow(w))
        {
            CFStringRef title = nullptr;
            if (CopyWindowTitleAsCFString(w, &title) != noErr || title == nullptr)
                continue;
            char buffer[64] = {};
            CFStringGetCString(title, buffer, sizeof buffer, kCFStringEncodingUTF8);
            // The title was copied, so it is ours to release. Doing so before the comparison
            // covers both ways out of it.
            CFRelease(title);
            if (std::string(buffer) != "controls")
                continue;
            WindowAttributes attributes = 0;
            GetWindowAttributes(w, &attributes);
            return (attributes & kWindowCloseBoxAttribute) != 0;
        }
        // Without this failure a window that was not found would look like one whose close box had
        // been removed, which is what some tests expect.
        ADD_FAILURE() << "the test's window";
        return false;
    }
    void Click(View& button, Zorbine::Point const& up)
    {
        // Presses inside the button, drags to the given point and releases there. The release
        // takes no position, so the tracking step is what tells the button whether the pointer is
        // still over it.
        button.DoClick(Zorbine::Point{5, 5}, 0, false);
        button.DoTrack(up, 0);
        button.DoMouseUp(0);
    }

    // Declared before fContent, so it is destroyed after it: the updater holds a reference to this
    // state.
    ScriptedUpdater::Shared fShared;
    std::unique_ptr<FirmwareUpdateWindow> fContent;
};
} // namespace

TEST(FirmwareTexts, VersionNumbers)
{
    struct Case
    {
        // The cases show the layout. In 0x00123405 the hex digits 1, 2 and 3 give "1.23", the next
        // digit 4 gives the stage letter "a", and the low byte gives the build, 5. Stage digits 2
        // and 6 give "d" and "b". The build is written in decimal straight after the rest, so
        // 0x003100FF reads "3.1255": 3.1 with build 255.
        unsigned long version;
        // The first number is shown as it is and the other two are padded to two digits, so 7, 3,
        // 9 becomes 7/03/09.
        int d1, d2, d3;
        char const* text;
    } const cases[] = {
        {0x00123405, 7, 3, 9, "1.23a5 (7/03/09)"},
        {0x00123405, 0, 0, 0, "1.23a5"},
        {0x00123405, 7, 0, 9, "1.23a5"}, // a date needs all three numbers
        {0x00120000, 0, 0, 0, "1.2"},    // no minor digit, stage or build
        {0x00A50200, 0, 0, 0, "10.5d"},
        {0x00000600, 0, 0, 0, "0.0b"},
        {0x003100FF, 0, 0, 0, "3.1255"},
        {0xFF1F01FF, 0, 0, 0, "1.15255"}, // bits above 23 and bit 8 are not shown
        {0x00010002, 12, 31, 24, "0.12 (12/31/24)"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(S(FormatVersionNumber(c.version, c.d1, c.d2, c.d3)), c.text);
    }
}

TEST(FirmwareTexts, SubstituteReplacesEveryOccurrence)
{
    struct Case
    {
        // An empty replacement deletes the pattern: both halves of "abab" go and nothing is left.
        char const *text, *pattern, *replacement, *result;
    } const cases[] = {
        {"The * holds # (#).", "#", "1.2", "The * holds 1.2 (1.2)."},
        {"**", "*", "Lumac", "LumacLumac"},
        {"a*b", "*", "**", "a**b"}, // the replacement is not searched again
        {"none here", "#", "x", "none here"},
        {"", "#", "x", ""},
        {"abab", "ab", "", ""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(S(Substitute(U(c.text), U(c.pattern), U(c.replacement))), c.result);
    }
}

TEST(FirmwareTexts, TimeRemaining)
{
    struct Case
    {
        // The cases move in steps of five around the changes of wording, between 75 and 70 and
        // between 50 and 45, because the window rounds its estimate to multiples of five before
        // showing it.
        double seconds;
        char const* text;
    } const cases[] = {
        {120, "Time remaining: less than two minutes"},
        {75, "Time remaining: less than two minutes"},
        {70, "Time remaining: about one minute"},
        {50, "Time remaining: about one minute"},
        {45, "Time remaining: 45 seconds"},
        {40, "Time remaining: 40 seconds"},
        {5, "Time remaining: 5 seconds"},
        {0, "Time remaining: 0 seconds"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(S(TimeRemainingText(c.seconds)), c.text);
    }
}

TEST(FirmwareTexts, StatusPointSize)
{
    struct Case
    {
        // A whole number from 10 to 20 is taken as it is. Anything else falls back to 16, be it
        // out of range (9, 21), negative or not a number.
        char const* text;
        unsigned long size;
    } const cases[] = {{"9", 16},   {"abc", 16}, {"", 16},   {"21", 16},
                       {"-12", 16}, {"10", 10},  {"20", 20}, {"14", 14}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FirmwareStatusPointSize(U(c.text)), c.size);
    }
}

// What the window shows at opening, for what the card and the image hold.
TEST_F(FirmwareWindowTest, TheOpeningTextsFollowTheCardAndTheImage)
{
    struct Case
    {
        char const* name;
        bool online, hasFile, hotSwappable, bootloaderThrows;
        char const* message;
        char const* bootloader;
        bool button;
    } const cases[] = {
        {"an image to write", true, true, false, false,
         "The Lumac can be updated to firmware version 1.23a5 (7/03/09).", "Bootloader: 2.13", true},
        {"no image", true, false, false, false,
         "The Lumac waits for new firmware, but this application holds no firmware image for it.",
         "Bootloader: 2.13", false},
        {"offline", false, true, false, false,
         "The Lumac does not answer. Shut down the computer, check the card and start again.", "", false},
        {"offline, ejectable", false, true, true, false,
         "The Lumac does not answer. Eject it, connect it again and open this window again.", "", false},
        {"a bootloader that does not answer", true, true, false, true,
         "The Lumac can be updated to firmware version 1.23a5 (7/03/09).", "", true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The answers are set before Open(), because the texts checked here are those the window
        // has right after it is built.
        fShared.online = c.online;
        fShared.hasFile = c.hasFile;
        fShared.bootloaderThrows = c.bootloaderThrows;
        FirmwareUpdateWindow& w = Open(c.hotSwappable);
        EXPECT_EQ(S(w.GetStatusString()), c.message);
        // The updater's 0x00210003 reads "2.13": 2.1 with build 3. The line stays empty when the
        // card is offline or the read throws.
        EXPECT_EQ(S(w.GetBootloaderLine()), c.bootloader);
        EXPECT_EQ(w.GetButton()->IsVisible(), c.button);
        EXPECT_FALSE(w.GetProgressBar()->IsVisible());
        EXPECT_FALSE(w.GetTimeEstimate()->IsVisible());
        // This differs from the fallback of 16, so it shows that the size really was read from the
        // bundle.
        EXPECT_EQ(w.GetStatusPointSize(), 14u) << "the bundle's point size";
        EXPECT_TRUE(w.AllowClose());
        EXPECT_FALSE(w.IsDeviceRemoved());
        EXPECT_FALSE(w.GetConfig());
        EXPECT_EQ(w.GetDimensions().width, 400);
        EXPECT_EQ(w.GetDimensions().height, 200);
    }
    // Without any updater (none could be made) the card counts as offline.
    fContent = std::make_unique<FirmwareUpdateWindow>(fWindow, Card(), nullptr);
    EXPECT_EQ(S(fContent->GetStatusString()),
              "The Lumac does not answer. Shut down the computer, check the card and start again.");
    EXPECT_FALSE(fContent->GetButton()->IsVisible());
    // Called directly, past the hidden button: with no updater it has to do nothing.
    fContent->StartUpdate();
    EXPECT_FALSE(fContent->IsUpdating());
}

// The button asks first; Cancel (the default) leaves everything as it was, a release outside the
// button asks nothing, OK starts the update.
TEST_F(FirmwareWindowTest, TheButtonAsksBeforeTheUpdateStarts)
{
    // Holds the worker inside UpdateFirmware, so the checks on a running update further down do
    // not race with its return.
    fShared.Let(false);
    FirmwareUpdateWindow& w = Open();
    auto* button = w.GetButton();
    EXPECT_EQ(button->GetDimensions().width, 80) << "the size of \"ButtonOff\"";

    Click(*button, Zorbine::Point{-20, 5});
    EXPECT_TRUE(CarbonShownAlerts().empty()) << "released outside the button";
    EXPECT_FALSE(button->IsPressed());

    CarbonScriptAlert(CarbonAlertAnswer{}); // Return: the default button
    Click(*button, Zorbine::Point{5, 5});
    // An assertion, because the next line indexes the list. The count of one also confirms that
    // the release outside the button added no alert.
    ASSERT_EQ(CarbonShownAlerts().size(), 1u);
    CarbonShownAlert const& alert = CarbonShownAlerts()[0];
    EXPECT_EQ(alert.message, "Update the firmware now?");
    EXPECT_EQ(
        alert.explanation,
        "Keep the Lumac connected and the computer on until the update has finished; it takes about two "
        "minutes.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"OK", "Cancel"}));
    // Buttons are counted from 1, so 2 is Cancel here and item 1 in the scripted answer below is
    // OK.
    EXPECT_EQ(alert.defaultButton, 2) << "Cancel is the default";
    EXPECT_EQ(alert.type, kAlertCautionAlert);
    EXPECT_FALSE(w.IsUpdating());
    EXPECT_TRUE(button->IsVisible());
    EXPECT_EQ(S(w.GetStatusString()), "The Lumac can be updated to firmware version 1.23a5 (7/03/09).");
    EXPECT_TRUE(w.AllowClose());
    EXPECT_EQ(fShared.runs, 0);

    CarbonAlertAnswer ok;
    ok.kind = CarbonAlertAnswer::kPressItem;
    ok.item = 1;
    CarbonScriptAlert(ok);
    Click(*button, Zorbine::Point{5, 5});
    EXPECT_TRUE(w.IsUpdating());
    EXPECT_FALSE(button->IsVisible());
    EXPECT_TRUE(w.GetProgressBar()->IsVisible());
    EXPECT_EQ(w.GetProgressBar()->GetFraction(), 0);
    EXPECT_TRUE(w.GetTimeEstimate()->IsVisible());
    // The updater's own estimate is still 0, which would read "0 seconds", so this text is the
    // value the window starts with.
    EXPECT_EQ(S(w.GetTimeEstimate()->GetText()), "Time remaining: less than two minutes");
    EXPECT_EQ(S(w.GetStatusString()), "Updating the firmware to version 1.23a5…");
    EXPECT_FALSE(w.AllowClose());
    EXPECT_FALSE(QuitEnabled());
    EXPECT_FALSE(HasCloseBox());
    fShared.Let(true);
    fShared.status = 5;
    ASSERT_TRUE(PollUntilEnded());
    EXPECT_TRUE(w.AllowClose());
    EXPECT_TRUE(QuitEnabled());
    EXPECT_TRUE(HasCloseBox());
}

// Every status the updater can report, as the window shows it once the update has ended (or, below
// 5, while it runs).
TEST_F(FirmwareWindowTest, EveryStatusShowsItsText)
{
    // The advice after a good end depends on the card: restart for a fixed one, eject for a
    // hot-swappable one.
    char const* const kRestart = "\n\nRestart the computer to use the Lumac with the new firmware.";
    char const* const kEject = "\n\nEject the Lumac and connect it again to use the new firmware.";
    char const* const kUpdating = "Updating the firmware to version 1.23a5…";
    struct Case
    {
        int status;
        bool hotSwappable;
        std::string text;
        // Of the statuses that end the update, 8 is the one that brings the button back for
        // another try.
        bool ended, button;
    } const cases[] = {
        {0, false, kUpdating, false, false},
        {1, false, std::string(kUpdating) + "\n\nComparing the card's flash with the image…", false, false},
        {2, false, std::string(kUpdating) + "\n\nWriting the flash…", false, false},
        {3, false, std::string(kUpdating) + "\n\nVerifying the flash…", false, false},
        {4, false, std::string(kUpdating) + "\n\nVerifying the flash…", false, false},
        {5, false, std::string("The Lumac now holds firmware version 1.23a5.") + kRestart, true, false},
        {5, true, std::string("The Lumac now holds firmware version 1.23a5.") + kEject, true, false},
        {6, false, std::string("The Lumac already holds firmware version 1.23a5.") + kRestart, true, false},
        {6, true, std::string("The Lumac already holds firmware version 1.23a5.") + kEject, true, false},
        {7, false, "The card stopped answering during the update. Connect it again and update once more.",
         true, false},
        {8, false, "The firmware written did not read back correctly. Choose Update to try again.", true,
         true},
        {9, false, "The firmware could not be updated.", true, false},
        {10, false, kUpdating, true, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "status " << c.status << (c.hotSwappable ? ", ejectable" : ""));
        // The previous round left the status at 5, so it is put back before the next window opens
        // and starts its update.
        fShared.status = 0;
        FirmwareUpdateWindow& w = Open(c.hotSwappable);
        w.StartUpdate();
        ASSERT_TRUE(w.IsUpdating());
        fShared.status = c.status;
        // An ended row needs polling until the worker is back. For a running row one callback is
        // enough to bring the text up to date, and the worker's return alone must not end the
        // update.
        if (c.ended)
            ASSERT_TRUE(PollUntilEnded());
        else
            w.DoTimerCallback();
        EXPECT_EQ(S(w.GetStatusString()), c.text);
        EXPECT_EQ(w.IsUpdating(), !c.ended);
        EXPECT_EQ(w.AllowClose(), c.ended);
        EXPECT_EQ(QuitEnabled(), c.ended);
        EXPECT_EQ(HasCloseBox(), c.ended);
        EXPECT_EQ(w.GetProgressBar()->IsVisible(), !c.ended);
        EXPECT_EQ(w.GetTimeEstimate()->IsVisible(), !c.ended);
        EXPECT_EQ(w.GetButton()->IsVisible(), c.button);
        // Ends the rows that were left running, so that the next Open() does not replace a window
        // in mid-update and Quit is enabled again. For rows already ended, one callback is all
        // this costs.
        fShared.status = 5;
        PollUntilEnded();
    }
}

// The bar and the estimate follow the updater; the estimate is rounded up to 5 s.
TEST_F(FirmwareWindowTest, TheBarAndTheEstimateFollowTheUpdater)
{
    fShared.Let(false);
    FirmwareUpdateWindow& w = Open();
    w.StartUpdate();
    // A status below 5, so the callbacks in the loop refresh the bar and the estimate without
    // ending the update.
    fShared.status = 2;
    struct Case
    {
        double fraction, remaining;
        // The remaining time rounded up to a multiple of five: 66 gives 70 and 45.5 gives 50,
        // while 45 stays 45. A negative estimate becomes 0.
        double shown;
        char const* text;
    } const cases[] = {
        {0.1, 118, 120, "Time remaining: less than two minutes"},
        {0.3, 66, 70, "Time remaining: about one minute"},
        {0.5, 45.5, 50, "Time remaining: about one minute"},
        {0.6, 45, 45, "Time remaining: 45 seconds"},
        {0.8, 12, 15, "Time remaining: 15 seconds"},
        {0.9, -3, 0, "Time remaining: 0 seconds"}, // not "-0 seconds"
        {1, 0, 0, "Time remaining: 0 seconds"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.remaining);
        fShared.fraction = c.fraction;
        fShared.remaining = c.remaining;
        w.DoTimerCallback();
        EXPECT_EQ(w.GetProgressBar()->GetFraction(), c.fraction);
        EXPECT_EQ(w.GetTimeEstimate()->GetSeconds(), c.shown);
        // The text has to be checked as well as the number. Rounding -3 up in steps of five can
        // give a negative zero, which compares equal to 0 but could print as "-0".
        EXPECT_EQ(S(w.GetTimeEstimate()->GetText()), c.text);
    }
    fShared.Let(true);
    fShared.status = 5;
    ASSERT_TRUE(PollUntilEnded());
}

// A retry after a failed verification: the updater still reports its earlier end until the new run
// has begun, and the window keeps updating until its worker is back.
TEST_F(FirmwareWindowTest, ARetryIsNotEndedByTheEarlierRunsStatus)
{
    FirmwareUpdateWindow& w = Open();
    w.StartUpdate();
    fShared.status = 8;
    ASSERT_TRUE(PollUntilEnded());
    ASSERT_TRUE(w.GetButton()->IsVisible());

    // Has to come before StartUpdate(). The status is still 8 from the first run, so if the worker
    // could return at once, a callback might take that old 8 for the end of the retry.
    fShared.Let(false);
    w.StartUpdate();
    for (int i = 0; i < 3; ++i)
        w.DoTimerCallback();
    EXPECT_TRUE(w.IsUpdating()) << "the earlier run's status does not end the retry";
    EXPECT_FALSE(w.AllowClose());
    EXPECT_FALSE(w.GetButton()->IsVisible());
    EXPECT_EQ(S(w.GetStatusString()), "Updating the firmware to version 1.23a5…");
    // Set while the worker is still held, so that once it is back the window reads the new run's 5
    // and not the old 8.
    fShared.status = 5;
    fShared.Let(true);
    ASSERT_TRUE(PollUntilEnded());
    // Both starts reached the updater. The count is settled by now, since the window ends an
    // update only after its worker has returned.
    EXPECT_EQ(fShared.runs, 2);
    EXPECT_EQ(
        S(w.GetStatusString()),
        "The Lumac now holds firmware version 1.23a5.\n\nRestart the computer to use the Lumac with the new "
        "firmware.");
}
