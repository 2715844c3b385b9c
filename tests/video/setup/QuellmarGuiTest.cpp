// The video setup application's window on a real display (the GTK back end; under Xvfb in the
// test run) against the driver host program with a simulated PCI card and a simulated Zel4: every
// text is found in the bundle's table (no key shows), no text crosses another or leaves its view,
// and the window's picture goes to the build tree's test artifacts (reviewed pictures are kept
// beside this file: QuellmarPCIWindow.png, the OQL-SDI's Setup page, QuellmarPCIPlayback.png, its
// Playback page, and QuellmarLumacSetup.png, the Lumac's Setup page); the same for the firmware
// update window of a card
// in firmware-update mode as it opens and while it updates (QuellmarFirmwareWindow.png,
// QuellmarFirmwareWindowUpdating.png); and the FireWire interface's window on each page of its dial
// (QuellmarFireWireSetup.png, ...Output, ...Preview, ...Playback, ...Convert, ...Input); and the
// Zel4's Avid audio setup window (QuellmarAvidAudio.png).
#include "FirmwareResources.h"
#include "LayoutCheck.h"
#include "SetupFixture.h"
#include "SoundSystemFixture.h"

#include "CoreFoundation/CFRunLoop.h"
#include "PCIConsole/PCIConsole.h"
#include "Prefs/Preference.h"
#include "PCIConsole/PCIConsoleMaker.h"
#include "AvidAudioConsole/AvidAudioConsole.h"
#include "FireWireConsole/FireWireConsole.h"
#include "FireWireConsole/FireWirePreview.h"
#include "firewire/FireWireVideoConfig.h"
#include "XML/MissingStrings.h"
#include "setup/ConsoleApplication.h"
#include "setup/FirmwareUpdateWindow.h"

#include <cairo.h>
#include <mutex>
#include <set>
#include <sys/stat.h>

using namespace Zorbine;

namespace
{
std::mutex gMissingLock;
std::set<std::string> gMissing;

void RecordMissing(UString const& key)
{
    std::lock_guard<std::mutex> hold(gMissingLock);
    gMissing.insert(key.utf8_str());
}

class QuellmarGui : public SoundSystemWithHost
{
protected:
    void TearDown() override
    {
        SetPCIConsoleMaker(nullptr);
        SetMissingStringObserver(nullptr);
        SoundSystemWithHost::TearDown();
    }
    // Writes the front window's picture to the build tree's test artifacts and checks its size.
    static void KeepPicture(char const* name, int width, int height)
    {
        const char* binary = getenv("ORVO_BINARY_DIR");
        std::string const dir = std::string(binary ? binary : ".") + "/test-artifacts";
        mkdir(dir.c_str(), 0755);
        std::string const path = dir + "/" + name;
        std::remove(path.c_str());
        ASSERT_EQ(CarbonWriteWindowPNG(FrontWindow(), path.c_str()), noErr);
        cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
        EXPECT_GE(cairo_image_surface_get_width(shot), width);
        EXPECT_GE(cairo_image_surface_get_height(shot), height);
        cairo_surface_destroy(shot);
    }
    struct Shot
    {
        PCIConsole::TabButtonView::PageID page;
        char const* picture;
    };
    // Starts the driver host with these devices and the application as a user does, and checks and
    // keeps a picture of each page of the first card's window.
    void CheckCardWindow(std::vector<std::string> const& models, std::vector<std::string> const& options,
                         std::vector<Shot> const& shots)
    {
        char const* display = getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no display";
        setenv("NO_AT_BRIDGE", "1", 0);
        quellmartest::UseQuellmarResources();
        SetMissingStringObserver(RecordMissing);
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
        // As the program does at its start.
        PCIConsole::InstallPCIConsole();
        ASSERT_TRUE(Start(models, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), options)) << Logs();
        {
            CompleteVideoServiceFactory factory(nullptr);
            for (int waited = 0; waited < kGuardMs && factory.GetNumServices() < models.size(); waited += 20)
            {
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
                factory.UpdateServiceList();
            }
            ASSERT_EQ(factory.GetNumServices(), models.size()) << "the devices within the guard\n" << Logs();
        }
        ConsoleApplication app{Application::PlatformParameters()};
        app.FinishedLaunching();
        app.OpenApplication(); // as the operating system asks at a start from the command line
        ASSERT_FALSE(app.GetDeviceWindows().empty());
        ConsoleWindow& card = *app.GetDeviceWindows()[0];
        ASSERT_TRUE(card.IsShown()) << "the card's window";

        LayoutCheck layout;
        const unsigned long id = card.GetService().GetSoftwareID();
        for (Shot const& shot : shots)
        {
            SCOPED_TRACE(shot.picture);
            // The window opens again on the page (the stored page of the model), as a user finds it.
            card.Close();
            {
                Preference prefs(PCIConsole::TabPagePrefName(id));
                prefs.SetNumericProperty(UString("TabPage", UString::kUTF8Encoding), shot.page);
            }
            card.Open(kKindPCI);
            ASSERT_TRUE(card.IsShown()) << "the card's window";
            auto* console = dynamic_cast<PCIConsole::PCIConsole*>(card.GetConsole());
            ASSERT_NE(console, nullptr) << "a PCI card's window holds the PCI console";
            ASSERT_EQ(console->GetTabs().GetCurrentPage(), shot.page);
            for (int i = 0; i < 25; ++i)
                RunCurrentEventLoop(0.02);
            layout.CheckEveryWindow(shot.picture);
            KeepPicture(shot.picture, 700, 497);
        }
        EXPECT_TRUE(layout.Faults().empty()) << layout.Faults();
        std::lock_guard<std::mutex> hold(gMissingLock);
        EXPECT_TRUE(gMissing.empty()) << "keys without a text, first: " << *gMissing.begin();
    }
};

// Each card's window on its own (the pictures are read back from the display, where windows would
// lie on top of one another): its pages as a user opens them.
TEST_F(QuellmarGui, TheOQLSDIsWindowShowsEveryTextClearly)
{
    CheckCardWindow({"OQL-SDI"}, {},
                    {{PCIConsole::TabButtonView::kSetupPage, "quellmar-pci-window.png"},
                     {PCIConsole::TabButtonView::kPlaybackPage, "quellmar-pci-playback.png"}});
}

TEST_F(QuellmarGui, TheLumacsWindowShowsEveryTextClearly)
{
    CheckCardWindow({"Lumac", "Zel4"}, {"--video-device", "zel4"},
                    {{PCIConsole::TabButtonView::kSetupPage, "quellmar-lumac-setup.png"}});
}

// The firmware update window as it opens, while it updates and once the update has ended.
TEST_F(QuellmarGui, TheFirmwareWindowShowsEveryTextClearly)
{
    char const* display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    quellmartest::FirmwareResources resources;
    ASSERT_TRUE(resources.Made());
    resources.PutImage(quellmartest::FirmwareResources::SmallImage());
    SetMissingStringObserver(RecordMissing);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(Start({"LumacUpdate"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), {})) << Logs();
    {
        CompleteVideoServiceFactory factory(nullptr);
        for (int waited = 0; waited < kGuardMs && factory.GetNumServices() < 1; waited += 20)
        {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
            factory.UpdateServiceList();
        }
        ASSERT_EQ(factory.GetNumServices(), 1u) << "the card within the guard\n" << Logs();
    }
    ConsoleApplication app{Application::PlatformParameters()};
    app.FinishedLaunching();
    app.OpenApplication();
    ASSERT_EQ(app.GetDeviceWindows().size(), 1u);
    ConsoleWindow& card = *app.GetDeviceWindows()[0];
    ASSERT_TRUE(card.IsShown()) << "the card's window";
    auto* w = dynamic_cast<FirmwareUpdateWindow*>(card.GetConsole());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->GetButton()->IsVisible()) << w->GetStatusString().utf8_str();
    for (int i = 0; i < 25; ++i)
        RunCurrentEventLoop(0.02);

    LayoutCheck layout;
    layout.CheckEveryWindow("the firmware update window");
    KeepPicture("quellmar-firmware-window.png", 400, 200);
    // The confirmation is the user's; here the update starts as OK starts it.
    w->StartUpdate();
    layout.CheckEveryWindow("the firmware update window while it updates");
    KeepPicture("quellmar-firmware-window-updating.png", 400, 200);
    for (int waited = 0; waited < kGuardMs && w->IsUpdating(); waited += 20)
        RunCurrentEventLoop(0.02);
    ASSERT_FALSE(w->IsUpdating()) << "the update within the guard";
    layout.CheckEveryWindow("the firmware update window after the update");
    KeepPicture("quellmar-firmware-window-updated.png", 400, 200);
    EXPECT_TRUE(layout.Faults().empty()) << layout.Faults();
    {
        std::lock_guard<std::mutex> hold(gMissingLock);
        EXPECT_TRUE(gMissing.empty()) << "keys without a text, first: " << *gMissing.begin();
    }
    quellmartest::UseQuellmarResources();
}

// The Zel4's window as the program opens it at a start, on each page of its dial.
TEST_F(QuellmarGui, TheFireWireWindowShowsEveryTextClearlyOnEveryPage)
{
    char const* display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    quellmartest::UseQuellmarResources();
    SetMissingStringObserver(RecordMissing);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(Start({"Zel4"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), {"--video-device", "zel4"}))
        << Logs();
    {
        CompleteVideoServiceFactory factory(nullptr);
        for (int waited = 0; waited < kGuardMs && factory.GetNumServices() < 1; waited += 20)
        {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
            factory.UpdateServiceList();
        }
        ASSERT_EQ(factory.GetNumServices(), 1u) << "the Zel4 within the guard\n" << Logs();
    }
    SetFireWireConsoleMaker(MakeFireWireConsole); // as the program does at its start
    {
        ConsoleApplication app{Application::PlatformParameters()};
        app.FinishedLaunching();
        app.OpenApplication();
        ASSERT_FALSE(app.GetDeviceWindows().empty());
        ConsoleWindow& zel4 = *app.GetDeviceWindows()[0];
        ASSERT_TRUE(zel4.IsShown()) << "the Zel4's window";
        auto* console = dynamic_cast<FireWireConsole*>(zel4.GetConsole());
        ASSERT_NE(console, nullptr);
        zel4.GetWindow()->Activate();
        // The simulated interface starts in playback-only mode: the capture path is shown after
        // the user leaves it, as the pictures show it (the Playback page shows the playback path).
        console->GetConfig()->GetFireWireVideoConfig(false)->SetPlaybackOnly(false);
        // The interface's FPGA holds an image with every capability (none ships in the bundle), so
        // that the preview's capture can start.
        ASSERT_TRUE(console->GetConfig()->GetFireWireVideoConfig(false)->WriteQuadletSync(
            FireWireVideoConfig::kVirtexInfoRegister, 0xFFFF0Aul));
        struct Page
        {
            int id;
            char const* picture;
        } const pages[] = {{0, "quellmar-firewire-setup.png"},   {1, "quellmar-firewire-output.png"},
                           {2, "quellmar-firewire-preview.png"}, {3, "quellmar-firewire-playback.png"},
                           {4, "quellmar-firewire-convert.png"}, {5, "quellmar-firewire-input.png"}};
        LayoutCheck layout;
        for (Page const& p : pages)
        {
            SCOPED_TRACE(p.picture);
            console->GetDial().SetCurrentPage(p.id);
            for (int i = 0; i < 10; ++i)
                RunCurrentEventLoop(0.02);
            if (p.id == 2)
            {
                // The preview takes the interface through the host at the lowest priority.
                auto* page = dynamic_cast<PreviewPage*>(console->GetDial().GetPages().Nth(2));
                ASSERT_NE(page, nullptr);
                PreviewView& preview = page->GetScreen().GetPreview();
                for (int waited = 0; waited < kGuardMs && preview.GetPreviewData() &&
                                     preview.GetPreviewData()->IsStartPending();
                     waited += 20)
                    RunCurrentEventLoop(0.02);
                ASSERT_NE(preview.GetPreviewData(), nullptr);
                EXPECT_FALSE(preview.GetPreviewData()->IsStartPending())
                    << "the preview's start: " << preview.GetPreviewData()->GetStatusText().utf8_str()
                    << ", priority " << console->GetConfig()->GetCurIsocPriority() << "\n"
                    << Logs();
            }
            layout.CheckEveryWindow(std::string("the Zel4's window, page ") + std::to_string(p.id));
            KeepPicture(p.picture, 701, 428);
        }
        EXPECT_TRUE(layout.Faults().empty()) << layout.Faults();
        console->GetDial().SetCurrentPage(0);
    }
    SetFireWireConsoleMaker(nullptr);
    {
        std::lock_guard<std::mutex> hold(gMissingLock);
        EXPECT_TRUE(gMissing.empty()) << "keys without a text, first: " << *gMissing.begin();
    }
}
// The Zel4's Avid audio setup window as an Avid window message opens it, with both banks of each
// direction in use so that every menu shows a text.
TEST_F(QuellmarGui, TheAvidAudioWindowShowsEveryTextClearly)
{
    char const* display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    quellmartest::UseQuellmarResources();
    SetMissingStringObserver(RecordMissing);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(Start({"Zel4"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), {"--video-device", "zel4"}))
        << Logs();
    {
        CompleteVideoServiceFactory factory(nullptr);
        for (int waited = 0; waited < kGuardMs && factory.GetNumServices() < 1; waited += 20)
        {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
            factory.UpdateServiceList();
        }
        ASSERT_EQ(factory.GetNumServices(), 1u) << "the Zel4 within the guard\n" << Logs();
        VideoConfigPtr config = factory.GetNthService(0).CreateVideoConfig();
        ASSERT_TRUE(config);
        FireWireVideoConfig* fw = config->GetFireWireVideoConfig(true);
        fw->SetAvidAudioBanksCount(2, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBank(1, true, 0, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBank(2, true, 3, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBank(1, false, 1, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBank(2, false, 3, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBankState(0x3000, VideoConfig::kSendNow);
        fw->SetInUseByAvid(true);
    }
    SetAvidAudioConsoleMaker(MakeAvidAudioConsole); // as the program does at its start
    {
        ConsoleApplication app{Application::PlatformParameters()};
        app.FinishedLaunching();
        app.HandleMsg(3, kKindAvid); // the Avid host asks for its window
        ConsoleWindow* avid = nullptr;
        for (ConsoleWindow* w : app.GetAllWindows())
            if (w->IsAvid())
                avid = w;
        ASSERT_NE(avid, nullptr);
        ASSERT_TRUE(avid->IsShown()) << "the Avid window";
        ASSERT_NE(dynamic_cast<AvidFireWireAudioConsole*>(avid->GetConsole()), nullptr);
        avid->GetWindow()->Activate();
        for (int i = 0; i < 10; ++i)
            RunCurrentEventLoop(0.02);
        LayoutCheck layout;
        layout.CheckEveryWindow("the Avid audio window");
        KeepPicture("quellmar-avid-audio.png", 401, 331);
        EXPECT_TRUE(layout.Faults().empty()) << layout.Faults();
    }
    SetAvidAudioConsoleMaker(nullptr);
    {
        std::lock_guard<std::mutex> hold(gMissingLock);
        EXPECT_TRUE(gMissing.empty()) << "keys without a text, first: " << *gMissing.begin();
    }
}
} // namespace
