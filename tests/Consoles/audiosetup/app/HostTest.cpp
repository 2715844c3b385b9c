// The audio setup application in this process against the driver host program with simulated
// interfaces, through the driver plug-in loaded by this process's sound system: tabs per interface
// in name order with their pages, a choice in a page that reaches the interface and comes back,
// and interfaces plugged and unplugged while it runs.
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <sstream>

#include "Carbon/CarbonBackend.h"
#include "CoreFoundation/CFBundle.h"
#include "PowerPlant/LControl.h"
#include "PowerPlant/LTabs.h"
#include "SoundSystemFixture.h"
#include "app/AppResources.h"
#include "app/DevSetup.h"
#include "app/DeviceTab.h"
#include "app/FWCnslApp.h"
#include "app/FWCnslWindow.h"
#include "app/GeneralTab.h"
#include "app/Prefs.h"
#include "support/OwnXServer.h"
#include "support/PrivateSessionBus.h"
#include "support/TestPaths.h"

namespace
{
class TessalyOnHost : public SoundSystemWithHost
{
protected:
    void SetUp() override
    {
        SoundSystemWithHost::SetUp();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CFStringRef folder = CFStringCreateWithCString(
            nullptr, testsupport::SourcePath(TESSALY_RESOURCES).c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(folder);
        CFRelease(folder);
        UseResourceLayouts();
        fOldPresenter = SetAlertPresenter(
            [this](const AlertRequest& r)
            {
                fAlerts.push_back(r.text);
                return 1;
            });
    }
    void TearDown() override
    {
        fApp.reset();
        SetAlertPresenter(fOldPresenter);
        SoundSystemWithHost::TearDown();
    }
    bool Launch(const std::vector<std::string>& models, const std::vector<std::string>& options = {})
    {
        if (!Start(models, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), options))
            return false;
        fApp = std::make_unique<FWCnslApp>();
        fApp->StartUp();
        return fApp->GetWindow() != nullptr;
    }
    // Turns the application's event loop until the condition holds; fails naming what it waited
    // for when it does not within the guard time.
    template <class Condition> bool TurnUntil(Condition&& done, const char* what)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        while (!done())
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                ADD_FAILURE() << "the application did not come to this in time: " << what;
                return false;
            }
            fApp->ProcessNextEvent();
        }
        return true;
    }
    std::vector<std::string> TabTitles() const
    {
        std::vector<std::string> titles;
        auto* tabs =
            dynamic_cast<LTabsControl*>(fApp->GetWindow()->FindPaneByID(FWCnslWindow::kTabControlID));
        for (SInt32 t = 1; tabs && t <= tabs->GetMaxValue(); ++t)
            titles.push_back(tabs->GetTabTitle(SInt16(t)));
        return titles;
    }
    DeviceTab* Tab(int n) const
    {
        auto* multi =
            dynamic_cast<LMultiPanelView*>(fApp->GetWindow()->FindPaneByID(FWCnslWindow::kMultiViewID));
        return multi ? dynamic_cast<DeviceTab*>(multi->GetPanel(UInt16(n + 2))) : nullptr;
    }
    bool Write(const std::string& line)
    {
        const std::string text = line + "\n";
        return write(fHost->in, text.data(), text.size()) == ssize_t(text.size());
    }

    std::unique_ptr<FWCnslApp> fApp;
    std::vector<std::string> fAlerts;
    AlertPresenter fOldPresenter;
};

TEST_F(TessalyOnHost, ShowsATabPerInterfaceInNameOrderAndAChoiceReachesTheInterface)
{
    ASSERT_TRUE(Launch({"Pexar", "Karvomk3", "Molvanmk3"})) << Logs();
    EXPECT_EQ(TabTitles(), (std::vector<std::string>{"General", "Karvomk3", "Molvan mk3", "Pexar"}));
    GeneralTab* general = fApp->GetWindow()->GetGeneralTab();
    ASSERT_NE(general, nullptr);
    EXPECT_TRUE(general->FindPaneByID(GeneralTab::kPedalEnable)->IsVisible()) << "the Karvomk3 has a pedal";
    EXPECT_EQ(general->FindPaneByID(GeneralTab::kDriverVersion)->GetDescriptor().rfind("driver: 1.6", 0), 0u);

    DeviceTab* karvo = Tab(0);
    ASSERT_NE(karvo, nullptr);
    EXPECT_EQ(karvo->FindPaneByID(kRowLabelBase)->GetDescriptor(), "Phones Assign");
    EXPECT_EQ(karvo->FindPaneByID(kRowLabelBase + 2)->GetDescriptor(), "Optical Input Bank A");
    EXPECT_FALSE(karvo->FindPaneByID(kVersionText)->GetDescriptor().empty());
    EXPECT_FALSE(karvo->FindPaneByID(kBandwidthWarning)->IsVisible()) << "one interface has bandwidth enough";

    // The phones choice of the Karvomk3: its second item, as the popup's menu sends it.
    DynamicMenu* phones = karvo->GetSetupPage()->GetRowMenu(0);
    ASSERT_NE(phones, nullptr);
    MenuCommand command = 0;
    ASSERT_EQ(GetMenuItemCommandID(phones->GetMenuRef(), 2, &command), noErr);
    HICommand hi{};
    hi.commandID = command;
    EXPECT_TRUE(DynamicMenu::DoMenuCommand(hi));
    // The driver reports the change; the tab (or a new window's, when the list was rebuilt) then
    // shows a new page with the choice checked.
    const DevSetup* before = karvo->GetSetupPage();
    EXPECT_TRUE(TurnUntil(
        [&]
        {
            DeviceTab* now = Tab(0);
            return now && now->GetSetupPage() != before && now->FindPaneByID(kRowPopupBase)->GetValue() == 2;
        },
        "the Karvomk3 page rebuilt with the second phones choice"))
        << Logs();
    EXPECT_TRUE(fAlerts.empty()) << fAlerts.front();
}

TEST_F(TessalyOnHost, InterfacesPluggedAndUnpluggedReplaceTheWindow)
{
    ASSERT_TRUE(Launch({"Karvomk3"}, {"--hotplug"})) << Logs();
    EXPECT_EQ(TabTitles(), (std::vector<std::string>{"General", "Karvomk3"}));
    ASSERT_TRUE(Write("plug Pexar"));
    EXPECT_TRUE(TurnUntil([&] { return TabTitles().size() == 3; }, "a tab for the Pexar")) << Logs();
    EXPECT_EQ(TabTitles(), (std::vector<std::string>{"General", "Karvomk3", "Pexar"}));
    EXPECT_TRUE(fApp->GetWindow()->IsWindowVisible());
    ASSERT_TRUE(Write("unplug Karvomk3"));
    EXPECT_TRUE(TurnUntil([&] { return TabTitles().size() == 2; }, "the Karvomk3's tab gone")) << Logs();
    EXPECT_EQ(TabTitles(), (std::vector<std::string>{"General", "Pexar"}));
    EXPECT_FALSE(fApp->IsQuitting());
}
TEST_F(TessalyOnHost, TheProgramRunsHeadlessShowsTheBandwidthAlertAnotherProgramAsksForAndSavesWhenStopped)
{
    testsupport::PrivateSessionBus bus(fDir);
    ASSERT_TRUE(StartHost({"Karvomk3", "Pexar"})) << Logs();
    {
        Child help({testsupport::BuildPath(TEST_TESSALY), "--help"}, fRuntime, fClientLog);
        EXPECT_EQ(help.finish(), 0);
        EXPECT_EQ(help.seen.rfind("usage: Tessaly", 0), 0u) << help.seen;
    }
    const std::string prefs = tessaly::Prefs(tessaly::kPrefsFileName).GetPath();
    Child app({testsupport::BuildPath(TEST_TESSALY), "--offscreen", "--socket", fSocket}, fRuntime,
              fClientLog);
    // The window is made (its preferences file with it) once the program has started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (access(prefs.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(access(prefs.c_str(), F_OK), 0) << "Tessaly did not open its window in time\n" << Logs();
    // Another program of the user: key 1 with the format DVCPRO 50, without launching Tessaly.
    Child sender({testsupport::BuildPath(TEST_MSG_SENDER), "send=0,1,3,1", "send=0,1,9,1"}, fRuntime,
                 fClientLog);
    EXPECT_EQ(sender.finish(), 0) << Logs();
    EXPECT_TRUE(app.waitForLine(
        "alert: FireWire Bandwidth Error: There isn't enough FireWire bandwidth to do DVCPRO 50 video. Try "
        "disabling unused audio banks, disconnecting other peripherals or connect using the 1394b/800 "
        "connectors"))
        << app.seen << Logs();
    Signal(app.pid, SIGTERM);
    EXPECT_EQ(app.finish(), 0) << app.seen << Logs();
    EXPECT_EQ(std::count(app.seen.begin(), app.seen.end(), '\n'), 1) << "value 9 shows nothing: " << app.seen;
    std::ifstream in(prefs, std::ios::binary);
    const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(bytes.size(), tessaly::kPrefsFileSize);
}
TEST_F(TessalyOnHost, WithoutTheDriverPlugInTheProgramSaysThatNoInterfaceWasFound)
{
    const std::string empty = fDir + "/no-extensions";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    setenv("ORVO_EXTENSIONS_DIR", empty.c_str(), 1);
    Child app({testsupport::BuildPath(TEST_TESSALY), "--offscreen"}, fRuntime, fClientLog);
    EXPECT_EQ(app.finish(), 1) << Logs();
    EXPECT_EQ(app.seen, "alert: Orvo Audio: No Orvo Audio devices detected.\n");
}
} // namespace

namespace
{
// The program on an X server of the test's own, driven as a person would with xdotool; pictures of its
// window compared with the reviewed ones kept with the tests (written anew, instead of compared,
// when ORVO_WRITE_REFERENCE_PICTURES is set).
class TessalyOnDisplay : public TessalyOnHost
{
protected:
    void SetUp() override
    {
        if (!testsupport::OwnXServer::Available())
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import (scripts/deps.sh installs them)";
        fDisplay = std::make_unique<testsupport::OwnXServer>();
        ASSERT_EQ(fDisplay->Failure(), "");
        TessalyOnHost::SetUp();
    }
    void TearDown() override
    {
        TessalyOnHost::TearDown();
        fDisplay.reset();
    }
    std::unique_ptr<testsupport::OwnXServer> fDisplay;
    static std::string Run(const std::string& command) { return testsupport::OwnXServer::Output(command); }
    // The X window of the program's window with that title, once the same one is found twice half a
    // second apart (the program replaces its window when the interfaces change); "" when none came
    // within the guard time.
    static std::string WaitForWindow(const std::string& title)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        std::string last;
        while (std::chrono::steady_clock::now() < deadline)
        {
            const std::string id =
                Run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | tail -1");
            if (!id.empty() && id == last)
                return id;
            last = id;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return {};
    }
    // Compares a picture of the program's window with that title with the reference: the same size,
    // and at most one pixel in two hundred differing by more than a little in any channel. The window
    // is looked for again when the program replaced it before its picture was taken.
    void ExpectLooksLike(const std::string& title, const std::string& reference)
    {
        SCOPED_TRACE("picture " + reference);
        const std::string shot = fDir + "/" + reference;
        const std::string kept = testsupport::SourcePath(TESSALY_REFERENCES) + "/" + reference;
        bool taken = false;
        for (int attempt = 0; attempt < 5 && !taken; ++attempt)
        {
            const std::string window = WaitForWindow(title);
            // Drawing settles within a few turns of the loop; the picture is taken once it is steady.
            taken = !window.empty() && testsupport::OwnXServer::Succeeds("sleep 1; import -window " + window +
                                                                         " '" + shot + "'");
        }
        ASSERT_TRUE(taken) << "no picture of the window \"" << title << "\" could be taken\n" << Logs();
        if (std::getenv("ORVO_WRITE_REFERENCE_PICTURES"))
        {
            ASSERT_TRUE(testsupport::OwnXServer::Succeeds("cp '" + shot + "' '" + kept + "'"));
            return;
        }
        cairo_surface_t* a = cairo_image_surface_create_from_png(shot.c_str());
        cairo_surface_t* b = cairo_image_surface_create_from_png(kept.c_str());
        const bool read = cairo_surface_status(a) == CAIRO_STATUS_SUCCESS &&
                          cairo_surface_status(b) == CAIRO_STATUS_SUCCESS;
        EXPECT_TRUE(read) << "cannot read " << shot << " or " << kept;
        if (read)
        {
            const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
            EXPECT_EQ(w, cairo_image_surface_get_width(b));
            EXPECT_EQ(h, cairo_image_surface_get_height(b));
            long differing = 0;
            if (w == cairo_image_surface_get_width(b) && h == cairo_image_surface_get_height(b))
            {
                cairo_surface_flush(a);
                cairo_surface_flush(b);
                for (int y = 0; y < h; ++y)
                {
                    const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) +
                                                                       y * cairo_image_surface_get_stride(a));
                    const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) +
                                                                       y * cairo_image_surface_get_stride(b));
                    for (int x = 0; x < w; ++x)
                        for (int shift : {0, 8, 16})
                            if (std::abs(int((ra[x] >> shift) & 0xFF) - int((rb[x] >> shift) & 0xFF)) > 48)
                            {
                                ++differing;
                                break;
                            }
                }
                EXPECT_LE(differing * 200, long(w) * h) << differing << " pixels differ from " << kept;
            }
        }
        cairo_surface_destroy(a);
        cairo_surface_destroy(b);
    }
    // The pop-up menu the program shows (its X window and size), once one is on the display; a
    // zero id when none came within the guard time.
    struct MenuOnScreen
    {
        std::string window;
        int width = 0, height = 0;
    };
    static MenuOnScreen WaitForPopUpMenu()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            // The program's small hidden helper window has the same name: the menu is the tall one.
            const std::string ids = Run("xdotool search --onlyvisible --name '^Tessaly$' 2>/dev/null");
            std::istringstream list(ids);
            for (std::string id; list >> id;)
            {
                MenuOnScreen m{id};
                std::istringstream shape(Run("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
                for (std::string line; std::getline(shape, line);)
                    if (line.rfind("WIDTH=", 0) == 0)
                        m.width = std::atoi(line.c_str() + 6);
                    else if (line.rfind("HEIGHT=", 0) == 0)
                        m.height = std::atoi(line.c_str() + 7);
                if (m.height > 50)
                    return m;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }
    // Clicks the sample-rate pop-up (the first row of the interface's page) and then, once its menu
    // is up, the menu's item (items of one height under a few pixels of margin), as a person does.
    void ChooseRate(const std::string& window, int item, int items)
    {
        SCOPED_TRACE("rate item " + std::to_string(item));
        Run("xdotool mousemove --window " + window + " 270 110 click 1");
        const MenuOnScreen menu = WaitForPopUpMenu();
        ASSERT_FALSE(menu.window.empty()) << "no menu came up for the click on the sample-rate pop-up";
        constexpr int kMargin = 4;
        const int itemHeight = (menu.height - 2 * kMargin) / items;
        // The release of the click that opened the menu chose nothing: it is still up.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ASSERT_NE(Run("xdotool search --onlyvisible --name '^Tessaly$' | grep -x " + menu.window), "")
            << "the click that opened the menu closed it again";
        Run("xdotool mousemove --window " + menu.window + " " + std::to_string(menu.width / 2) + " " +
            std::to_string(kMargin + itemHeight * (item - 1) + itemHeight / 2) + " click 1");
    }
    // Waits, turning this process's run loop (its sound system hears the change there), for the
    // host to report the rate.
    static bool HostReports(AudioDeviceID d, double rate)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        while (NominalRate(d) != rate && std::chrono::steady_clock::now() < deadline)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
        return NominalRate(d) == rate;
    }
    static double NominalRate(AudioDeviceID d)
    {
        Float64 rate = 0;
        UInt32 size = sizeof rate;
        return AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate) == 0
                   ? rate
                   : 0;
    }
};

TEST_F(TessalyOnDisplay, AWindowWithALayoutPerInterfaceWhosePopUpsSetTheHostAndQuitFromItsMenuEndsIt)
{
    ASSERT_TRUE(Start({"Karvomk3"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    const AudioDeviceID karvo = Named("Orvo Karvomk3");
    ASSERT_NE(karvo, kAudioDeviceUnknown) << Logs();
    ASSERT_EQ(NominalRate(karvo), 48000.0);
    Child app({testsupport::BuildPath(TEST_TESSALY), "--socket", fSocket}, fRuntime, fClientLog);
    const std::string title = "Orvo FireWire Console";
    // The program makes its window at the start and again on its first idle turn, since the first
    // enumeration of the interfaces marks the list as changed; the first window writes the
    // preferences file (none in this home yet) as it goes, so the window found after that is the
    // one that stays.
    const std::string prefs = tessaly::Prefs(tessaly::kPrefsFileName).GetPath();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (access(prefs.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(access(prefs.c_str(), F_OK), 0) << "Tessaly did not replace its first window in time\n"
                                              << Logs();
    std::string window = WaitForWindow(title);
    ASSERT_FALSE(window.empty()) << "no window of Tessaly on the display\n" << Logs();
    ExpectLooksLike(title, "tessaly-general.png");
    // The interface's tab: the right half of the row of tabs, under the window's menu bar (25
    // pixels high).
    Run("xdotool mousemove --window " + window + " 280 37 click 1");
    ExpectLooksLike(title, "tessaly-karvomk3.png");

    // The sample-rate pop-up's menu lists the Karvomk3's six rates from 44100; a click on an item
    // sets the rate the host reports (the page is rebuilt with it, in a new window when the list
    // was rebuilt).
    ChooseRate(window, 1, 6);
    EXPECT_TRUE(HostReports(karvo, 44100.0)) << "the rate the host reports after choosing 44100\n" << Logs();
    window = WaitForWindow(title);
    ChooseRate(window, 2, 6);
    EXPECT_TRUE(HostReports(karvo, 48000.0)) << "the rate the host reports after choosing 48000\n" << Logs();

    // Quit from the application's menu: its second item.
    window = WaitForWindow(title);
    Run("xdotool mousemove --window " + window + " 30 12 click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Run("xdotool key Down key Down key Return");
    EXPECT_EQ(app.finish(), 0) << app.seen << Logs();
}

TEST_F(TessalyOnDisplay, WithoutTheDriverHostAWindowSaysSoAndSIGTERMEndsIt)
{
    ASSERT_TRUE(Start({"Karvomk3"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    Child app({testsupport::BuildPath(TEST_TESSALY), "--socket", fDir + "/no-host.sock"}, fRuntime,
              fClientLog);
    const std::string window = WaitForWindow("Tessaly");
    ASSERT_FALSE(window.empty()) << "no window of Tessaly on the display\n" << Logs();
    ExpectLooksLike("Tessaly", "tessaly-no-host.png");
    Signal(app.pid, SIGTERM);
    EXPECT_EQ(app.finish(), 0) << app.seen << Logs();
}
} // namespace
