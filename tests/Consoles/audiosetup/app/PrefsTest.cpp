// The settings window's preferences file: what is read back, what is refused, the 54 bytes that
// are written, and a failed write that leaves the old file as it was.
#include <dirent.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>

#include "AppFixture.h"

namespace
{
using apptest::AppFixture;

// The file as the window writes it.
std::vector<uint8_t> PrefsBytes(const std::string& header, uint8_t flag, uint8_t version,
                                const std::vector<int32_t>& fields)
{
    // The header is followed by a zero byte, one byte each for flag and version, and then the
    // fields at four bytes each. With the 27 characters of kHeader and six fields that makes 27 +
    // 3 + 24 = 54 bytes.
    std::vector<uint8_t> b(header.begin(), header.end());
    b.push_back(0);
    b.push_back(flag);
    b.push_back(version);
    // Fields are stored low byte first. The conversion to unsigned comes before the shift, so
    // negative values have a defined pattern: -2 becomes FE FF FF FF.
    for (int32_t f : fields)
        for (int shift = 0; shift < 32; shift += 8)
            b.push_back(uint8_t(uint32_t(f) >> shift));
    return b;
}

const std::string kHeader = "Orvo FIREWIRE CONSOLE PREFS";

// The tests write a file with WritePrefs, make a window that reads it, and look at the tab, the
// bounds and PrefsLoaded. A window also saves its state to the same file, so the order in which
// windows go away and files are written matters throughout.
class TessalyPrefs : public AppFixture
{
protected:
    std::unique_ptr<FWCnslWindow> Open()
    {
        return std::unique_ptr<FWCnslWindow>(CreateSettingsWindow(nullptr));
    }
    static SInt32 Tab(FWCnslWindow* w) { return w->FindPaneByID(FWCnslWindow::kTabControlID)->GetValue(); }
    static Rect Bounds(FWCnslWindow* w)
    {
        Rect r;
        w->GetGlobalBounds(r);
        return r;
    }
};

TEST_F(TessalyPrefs, WithoutAFileTheWindowKeepsItsLayoutAndLeavesAnEmptyFileThenWrites54Bytes)
{
    AddInterface(1, "Karvomk3");
    Start();
    std::unique_ptr<FWCnslWindow> w = Open();
    EXPECT_FALSE(w->PrefsLoaded());
    EXPECT_EQ(Tab(w.get()), 1);
    const Rect r = Bounds(w.get());
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 60);
    // ReadPrefs returns the bytes of the file, so nothing has been saved up to this point.
    EXPECT_TRUE(ReadPrefs().empty()) << "an empty file exists once the window is made";
    w->FindPaneByID(FWCnslWindow::kTabControlID)->SetValue(2);
    w->MoveWindowTo(120, 80);
    w.reset();
    // The fields are tab, top, left, a zero, height and width. MoveWindowTo takes the horizontal
    // position first, so 120, 80 is stored as 80, 120. The size is still the 661 by 375 of the
    // layout.
    EXPECT_EQ(ReadPrefs(), PrefsBytes(kHeader, 0, 4, {2, 80, 120, 0, 661, 375}));
    EXPECT_EQ(ReadPrefs().size(), 54u);
}

TEST_F(TessalyPrefs, OnlyTheExactHeaderALowFlagAndAVersionOfFourOrMoreAreRead)
{
    AddInterface(1, "Karvomk3");
    Start();
    struct Case
    {
        const char* name;
        std::string header;
        uint8_t flag;
        uint8_t version;
        bool read;
    };
    // Both bytes are tested at the point where a signed byte turns negative: 0x7F and 127 are
    // accepted, while 0x80 and 128 read as -128 and are refused. The two header cases are one
    // character short and one too long, so neither a prefix nor a longer string passes.
    const Case cases[] = {
        {.name = "as written", .header = kHeader, .flag = 0, .version = 4, .read = true},
        {.name = "header without its last character",
         .header = kHeader.substr(0, 26),
         .flag = 0,
         .version = 4,
         .read = false},
        {.name = "header with one character more",
         .header = kHeader + "S",
         .flag = 0,
         .version = 4,
         .read = false},
        {.name = "flag 0x7F", .header = kHeader, .flag = 0x7F, .version = 4, .read = true},
        {.name = "flag 0x80", .header = kHeader, .flag = 0x80, .version = 4, .read = false},
        {.name = "version 3", .header = kHeader, .flag = 0, .version = 3, .read = false},
        {.name = "version 127", .header = kHeader, .flag = 0, .version = 127, .read = true},
        {.name = "version 128 is negative", .header = kHeader, .flag = 0, .version = 128, .read = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fields are valid in every case and each differs from the layout's value, so only the
        // header, flag or version can decide the result, and each check below can tell a file that
        // was read from one that was refused.
        WritePrefs(PrefsBytes(c.header, c.flag, c.version, {2, 200, 300, 0, 700, 400}));
        std::unique_ptr<FWCnslWindow> w = Open();
        EXPECT_EQ(w->PrefsLoaded(), c.read);
        EXPECT_EQ(Tab(w.get()), c.read ? 2 : 1);
        const Rect r = Bounds(w.get());
        EXPECT_EQ(r.left, c.read ? 300 : 100);
        EXPECT_EQ(r.top, c.read ? 200 : 60);
        EXPECT_EQ(r.bottom - r.top, c.read ? 700 : 661);
        EXPECT_EQ(r.right - r.left, c.read ? 400 : 375);
    }
}

TEST_F(TessalyPrefs, SmallSizesAndTabsThatDoNotExistFallBack)
{
    AddInterface(1, "Karvomk3");
    // With two devices the tabs are General, Karvomk3 and Pexar, so 3 is the last valid value and
    // 4 the first that falls back.
    AddInterface(2, "Pexar");
    struct Case
    {
        const char* name;
        int32_t tab, height, width;
        SInt32 tabShown;
        SInt16 heightShown, widthShown;
    };
    // The layout's 661 by 375 is also the minimum, and 660 by 374 is just below it. A bad tab
    // value falls back to 1 without affecting the rest: the stored 700 by 400 still applies.
    const Case cases[] = {
        {.name = "too small",
         .tab = 1,
         .height = 400,
         .width = 200,
         .tabShown = 1,
         .heightShown = 661,
         .widthShown = 375},
        {.name = "one below the minimum",
         .tab = 1,
         .height = 660,
         .width = 374,
         .tabShown = 1,
         .heightShown = 661,
         .widthShown = 375},
        {.name = "larger",
         .tab = 3,
         .height = 800,
         .width = 500,
         .tabShown = 3,
         .heightShown = 800,
         .widthShown = 500},
        {.name = "tab past the devices",
         .tab = 4,
         .height = 700,
         .width = 400,
         .tabShown = 1,
         .heightShown = 700,
         .widthShown = 400},
        {.name = "tab 0 reads as 1",
         .tab = 0,
         .height = 700,
         .width = 400,
         .tabShown = 1,
         .heightShown = 700,
         .widthShown = 400},
        {.name = "negative tab",
         .tab = -2,
         .height = 700,
         .width = 400,
         .tabShown = 1,
         .heightShown = 700,
         .widthShown = 400},
    };
    Start();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case writes its own file, and the previous window is already gone by then, so it
        // can't save over it.
        WritePrefs(PrefsBytes(kHeader, 0, 4, {c.tab, 100, 100, 0, c.height, c.width}));
        std::unique_ptr<FWCnslWindow> w = Open();
        EXPECT_EQ(Tab(w.get()), c.tabShown);
        const Rect r = Bounds(w.get());
        EXPECT_EQ(r.bottom - r.top, c.heightShown);
        EXPECT_EQ(r.right - r.left, c.widthShown);
        w.reset();
    }
    // A third interface makes tab 4 exist: the third device's.
    AddInterface(3, "Molvan mk3");
    Reenumerate();
    WritePrefs(PrefsBytes(kHeader, 0, 4, {4, 100, 100, 0, 700, 400}));
    std::unique_ptr<FWCnslWindow> w = Open();
    EXPECT_EQ(Tab(w.get()), 4);
    // The titles aren't in the order of the interface numbers. Interface 3 takes the third tab and
    // moves Pexar, interface 2, to the fourth, so the stored value 4 now selects Pexar.
    EXPECT_EQ(TabTitles(w.get()), (std::vector<std::string>{"General", "Karvomk3", "Molvan mk3", "Pexar"}));
}

TEST_F(TessalyPrefs, APositionOffTheScreenIsMovedOntoItAndAShortFileIsNotRead)
{
    Start();
    // Top is -500 and left 5000. The window is moved and not resized: its right edge lands at
    // 1400, which puts the left at 1000 with the width of 400, and the top stays low enough for
    // the title bar to fit above it.
    WritePrefs(PrefsBytes(kHeader, 0, 4, {1, -500, 5000, 0, 700, 400}));
    std::unique_ptr<FWCnslWindow> w = Open();
    const Rect r = Bounds(w.get());
    EXPECT_EQ(r.right, 1400);
    EXPECT_EQ(r.top, LWindow::kTitleBarHeight);
    EXPECT_EQ(r.bottom - r.top, 700);
    // The first window must be gone before the short file is written. Assigning the new window
    // directly would destroy the old one only after Open had returned.
    w.reset();

    // Three fields make 42 bytes instead of 54. The header, flag and version are valid, yet
    // nothing is used: the left edge is the layout's 100 and not the 10 in the file.
    std::vector<uint8_t> shortFile = PrefsBytes(kHeader, 0, 4, {1, 10, 10});
    WritePrefs(shortFile);
    w = Open();
    EXPECT_FALSE(w->PrefsLoaded());
    EXPECT_EQ(Bounds(w.get()).left, 100);
}

TEST_F(TessalyPrefs, AWriteThatFailsLeavesTheOldFileAndNoTemporaryFile)
{
    Start();
    const std::vector<uint8_t> old = PrefsBytes(kHeader, 0, 4, {1, 90, 90, 0, 700, 400});
    WritePrefs(old);
    std::unique_ptr<FWCnslWindow> w = Open();
    // Files may grow to 10 bytes only: the new content cannot be written.
    struct rlimit saved
    {
    };
    getrlimit(RLIMIT_FSIZE, &saved);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Once it is ignored, the
    // write returns an error that SavePrefs can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    // Stays false if SavePrefs returns normally or raises an error with another code, so both fail
    // the check below.
    bool failed = false;
    try
    {
        w->SavePrefs();
    }
    catch (const FWCnslError& e)
    {
        failed = e.code == FWCnslError::kFileOperationFailed;
    }
    // The limit applies to the whole process, so it is lifted before any check runs and could
    // write output. Catching the error above makes sure that this line is reached.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(failed) << "the failure raises the file error";
    EXPECT_EQ(ReadPrefs(), old);
    const std::string path = PrefsPath();
    const std::string folder = path.substr(0, path.rfind('/'));
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    int files = 0;
    // Counts the names that begin with the name of the preferences file. The file itself accounts
    // for the one expected, and a temporary file named after it with a suffix would make it two.
    while (dirent* e = readdir(dir))
        files += std::string(e->d_name).rfind(tessaly::kPrefsFileName, 0) == 0;
    closedir(dir);
    EXPECT_EQ(files, 1) << "no temporary file is left beside the preferences";
}

TEST_F(TessalyPrefs, TheCloseBoxOnlyHidesTheWindow)
{
    Start();
    std::unique_ptr<FWCnslWindow> w = Open();
    w->Show();
    // Both ways of closing are tried on the same window, with Show in between. The object must
    // survive each of them, because the unique_ptr still owns it and the test goes on using it.
    w->ClickInGoAway(EventRecord{});
    EXPECT_FALSE(w->IsWindowVisible());
    w->Show();
    w->AttemptClose();
    EXPECT_FALSE(w->IsWindowVisible());
}
} // namespace
