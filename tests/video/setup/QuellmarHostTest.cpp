// The video setup application in this process against the driver host program with a simulated
// PCI card and a simulated Zel4 (its video configuration device and its audio through the audio
// driver's plug-in in this process's sound system): the devices menu, the windows that messages
// open by kind and page, the stored window positions, the rebuild when a device goes; the Zel4's
// audio options through the plug-in; and the program itself.
#include "FirmwareResources.h"
#include "SetupFixture.h"
#include "SoundSystemFixture.h"

#include "CoreFoundation/CFRunLoop.h"
#include "PCIConsole/PCIConsole.h"
#include "PCIConsole/PCIConsoleMaker.h"
#include "PCIConsole/PCISetupPage.h"
#include "AvidAudioConsole/AvidAudioConsole.h"
#include "FireWireConsole/FireWireConsole.h"
#include "FireWireConsole/FireWirePages.h"
#include "Prefs/Preference.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/pci/PCIVideoConfig.h"
#include "setup/ConsoleApplication.h"
#include "lib/firewire/FireWireVideoConfig.h"
#include "setup/FireWireAudioSettings.h"
#include "setup/FirmwareUpdateWindow.h"
#include "setup/Zel4AudioAPI.h"
#include "Carbon/DialogScript.h"
#include "support/ProgramRun.h"

#include <functional>

using namespace Zorbine;
using quellmartest::U;

namespace
{
// A console that records the pages it is asked to show.
struct RecordingConsole : Console
{
    explicit RecordingConsole(std::vector<unsigned long>& pages) : fPages(pages) {}
    bool IsDeviceRemoved() override { return false; }
    VideoConfigPtr GetConfig() override { return VideoConfigPtr(); }
    void SetPage(ConsolePage page) override { fPages.push_back(page); }
    std::vector<unsigned long>& fPages;
};

class QuellmarWithHost : public SoundSystemWithHost
{
protected:
    void SetUp() override
    {
        SoundSystemWithHost::SetUp();
        quellmartest::UseQuellmarResources();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        // As the program does at its start.
        PCIConsole::InstallPCIConsole();
    }
    void TearDown() override
    {
        fApp.reset();
        SetConsoleMaker(ConsoleMaker());
        SetPCIConsoleMaker(nullptr);
        SetFireWireConsoleMaker(nullptr);
        SetAvidAudioConsoleMaker(nullptr);
        CarbonDispatchPendingEvents();
        SoundSystemWithHost::TearDown();
    }
    // Runs this thread's run loop until done holds; false (the test fails saying what it waited
    // for) at the deadline.
    static bool PumpUntil(std::function<bool()> const& done, std::string const& what)
    {
        for (int waited = 0; waited < kGuardMs; waited += 20)
        {
            if (done())
                return true;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
        }
        if (done())
            return true;
        ADD_FAILURE() << "waited in vain for " << what;
        return false;
    }
    void StartDevices(std::vector<std::string> const& models, std::vector<std::string> options)
    {
        AudioHardwareUnload();
        options.push_back("--hotplug");
        ASSERT_TRUE(Start(models, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), options)) << Logs();
        CompleteVideoServiceFactory factory(nullptr);
        ASSERT_TRUE(PumpUntil(
            [&]
            {
                factory.UpdateServiceList();
                return factory.GetNumServices() == models.size();
            },
            "the video devices"))
            << Logs();
    }
    static std::vector<std::string> MenuTexts(OSMenuHandle& menu)
    {
        std::vector<std::string> texts;
        for (short i = 1; i <= static_cast<short>(menu.NumMenuItems()); ++i)
            texts.push_back(menu.GetMenuItemText(i).utf8_str());
        return texts;
    }
    std::unique_ptr<ConsoleApplication> fApp;
};
} // namespace

TEST_F(QuellmarWithHost, TheWindowsFollowTheDevicesMenuAndTheMessages)
{
    StartDevices({"Lumac", "Zel4"}, {"--video-device", "zel4"});
    std::vector<unsigned long> pciPages, avidPages;
    // The PCI card's and the Avid window's contents stand in for the consoles; the Zel4's own
    // console needs its video configuration, which this program does not open.
    SetConsoleMaker(
        [&](ConsoleType type, View*, Window*, VideoService const&, VideoConfigPtr const&) -> Console*
        {
            if (type == kPCIConsole)
                return new RecordingConsole(pciPages);
            if (type == kAvidAudioConsole)
                return new RecordingConsole(avidPages);
            return nullptr;
        });
    fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
    fApp->FinishedLaunching();

    auto const texts = MenuTexts(fApp->GetDevicesMenu());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
              (std::vector<std::string>{"Orvo Lumac", "Orvo Zel4"}));
    OSMenuHandle& menu = fApp->GetDevicesMenu();
    const short lumacItem = static_cast<short>(texts.size() - 1);
    EXPECT_EQ(menu.GetMenuItemCommandID(lumacItem), 0x50000u);
    EXPECT_EQ(menu.GetMenuItemCommandID(lumacItem + 1), 0x50001u);
    ASSERT_EQ(fApp->GetAllWindows().size(), 3u) << "the card's, the Zel4's and its Avid window";
    ASSERT_EQ(fApp->GetDeviceWindows().size(), 2u);
    ConsoleWindow& lumac = *fApp->GetDeviceWindows()[0];
    ConsoleWindow& zel4 = *fApp->GetDeviceWindows()[1];
    EXPECT_EQ(lumac.GetTitle().utf8_str(), "Quellmar - Orvo Lumac");
    EXPECT_EQ(lumac.GetKindMask(), 2u);
    EXPECT_EQ(zel4.GetKindMask(), 1u);
    ConsoleWindow* avid = nullptr;
    for (ConsoleWindow* w : fApp->GetAllWindows())
        if (w->IsAvid())
            avid = w;
    ASSERT_NE(avid, nullptr);
    EXPECT_EQ(avid->GetTitle().utf8_str(), "Audio Setup for Avid - Orvo Zel4");
    for (ConsoleWindow* w : fApp->GetAllWindows())
        EXPECT_FALSE(w->IsShown()) << "nothing opens at start";

    // Kind bits choose the windows, page bits the page.
    fApp->HandleMsg(3, 0x41);
    EXPECT_FALSE(lumac.IsShown());
    EXPECT_FALSE(zel4.IsShown()) << "no console without the interface's configuration: closed again";
    fApp->HandleMsg(3, 0x12);
    EXPECT_TRUE(lumac.IsShown());
    EXPECT_FALSE(avid->IsShown());
    EXPECT_EQ(pciPages, std::vector<unsigned long>{0x10});
    fApp->HandleMsg(3, 4);
    EXPECT_TRUE(avid->IsShown());
    EXPECT_EQ(avidPages, std::vector<unsigned long>{0});
    EXPECT_EQ(pciPages.size(), 1u);

    // The close box stores the place; the menu item reopens the window there.
    lumac.GetWindow()->MoveTo(Zorbine::Point{123, 145}, false);
    lumac.WindowClosedNotification(lumac.GetWindow());
    EXPECT_EQ(lumac.GetWindow(), nullptr);
    {
        Preference prefs(U("WindowPos1"));
        long left = 0, top = 0;
        EXPECT_TRUE(prefs.GetNumericProperty(U("Left"), left));
        EXPECT_TRUE(prefs.GetNumericProperty(U("Top"), top));
        EXPECT_EQ(left, 123);
        EXPECT_EQ(top, 145);
    }
    EXPECT_TRUE(fApp->CanHandle(CommandSpecifier{5, 0}));
    EXPECT_TRUE(fApp->HandleCommand(CommandSpecifier{5, 0}));
    ASSERT_TRUE(lumac.IsShown());
    EXPECT_EQ(lumac.GetWindow()->GetRect().x, 123);
    EXPECT_EQ(lumac.GetWindow()->GetRect().y, 145);
    EXPECT_TRUE(fApp->HandleCommand(CommandSpecifier{5, 7})) << "an item past the windows is ignored";
    EXPECT_FALSE(fApp->HandleCommand(CommandSpecifier{6, 0}));

    // A device arrives: the next tick rebuilds the menu and the windows; the card's window opens
    // again, as it was showing, and so does the Avid window.
    ASSERT_EQ(fHost->ask("plug OQL-SDI"), "plugged OQL-SDI") << Logs();
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            fApp->DoTimerCallback();
            return fApp->GetDeviceWindows().size() == 3;
        },
        "the rebuild after a card arrived"));
    EXPECT_EQ(fApp->GetAllWindows().size(), 4u);
    auto const after = MenuTexts(fApp->GetDevicesMenu());
    EXPECT_EQ(std::vector<std::string>(after.end() - 3, after.end()),
              (std::vector<std::string>{"Orvo Lumac", "Orvo Zel4", "Orvo OQL-SDI"}))
        << "an arrival comes last";
    EXPECT_TRUE(fApp->GetDeviceWindows()[0]->IsShown());
    EXPECT_FALSE(fApp->GetDeviceWindows()[1]->IsShown());
    EXPECT_TRUE(fApp->GetDeviceWindows()[2]->IsShown()) << "a card's window was showing";
    int avidShown = 0;
    for (ConsoleWindow* w : fApp->GetAllWindows())
        avidShown += w->IsAvid() && w->IsShown();
    EXPECT_EQ(avidShown, 1);
}

// A card that started in its firmware-update personality gets the firmware update window, which
// updates it from the bundle's image with the real updater as the user does it: the button, OK,
// and the window's own timer on the run loop. A second update finds the card up to date; an image
// that cannot be written ends in the error text.
TEST_F(QuellmarWithHost, TheFirmwareWindowUpdatesACardInUpdateMode)
{
    StartDevices({"LumacUpdate"}, {});
    quellmartest::FirmwareResources resources;
    ASSERT_TRUE(resources.Made());
    resources.PutImage(quellmartest::FirmwareResources::SmallImage());
    fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
    fApp->FinishedLaunching();
    ASSERT_EQ(fApp->GetDeviceWindows().size(), 1u);
    ConsoleWindow& card = *fApp->GetDeviceWindows()[0];

    char const* const kUpdating = "Updating the firmware to version 1.23a5\u2026";
    std::string const updating = kUpdating;
    // Opens the window, starts the update through the button and OK, and follows it to its end;
    // the window's last text.
    auto run = [&](char const* opening)
    {
        fApp->HandleMsg(3, 2);
        EXPECT_TRUE(card.IsShown());
        auto* w = dynamic_cast<FirmwareUpdateWindow*>(card.GetConsole());
        if (!w)
        {
            ADD_FAILURE() << "no firmware update window";
            return std::string();
        }
        Zorbine::Rect const r = card.GetWindow()->GetRect();
        EXPECT_EQ(r.width, 400);
        EXPECT_EQ(r.height, 200);
        EXPECT_EQ(w->GetStatusString().utf8_str(), opening);
        EXPECT_EQ(w->GetBootloaderLine().utf8_str(), "Bootloader: 0.12") << "the simulated card's 0x00010002";
        EXPECT_TRUE(w->GetButton()->IsVisible());
        CarbonResetDialogScript();
        CarbonAlertAnswer ok;
        ok.kind = CarbonAlertAnswer::kPressItem;
        ok.item = 1;
        CarbonScriptAlert(ok);
        w->GetButton()->DoClick(Zorbine::Point{5, 5}, 0, false);
        w->GetButton()->DoMouseUp(0);
        EXPECT_EQ(CarbonShownAlerts().size(), 1u);
        EXPECT_TRUE(w->IsUpdating());
        EXPECT_FALSE(fApp->CanHandle(CommandSpecifier{2, 2})) << "no closing while the flash is written";
        std::vector<std::string> seen;
        PumpUntil(
            [&]
            {
                std::string const text = w->GetStatusString().utf8_str();
                if (seen.empty() || seen.back() != text)
                    seen.push_back(text);
                return !w->IsUpdating();
            },
            "the update's end");
        EXPECT_TRUE(fApp->CanHandle(CommandSpecifier{2, 2}));
        EXPECT_FALSE(w->GetProgressBar()->IsVisible());
        EXPECT_FALSE(w->GetTimeEstimate()->IsVisible());
        // What the window showed on the way, in the updater's order.
        std::vector<std::string> const order = {
            updating, updating + "\n\nComparing the card's flash with the image\u2026",
            updating + "\n\nWriting the flash\u2026", updating + "\n\nVerifying the flash\u2026"};
        size_t at = 0;
        for (size_t i = 0; i + 1 < seen.size(); ++i)
        {
            auto const it = std::find(order.begin() + long(at), order.end(), seen[i]);
            EXPECT_NE(it, order.end()) << "out of order: " << seen[i];
            if (it != order.end())
                at = size_t(it - order.begin());
        }
        std::string const last = seen.empty() ? std::string() : seen.back();
        card.WindowClosedNotification(card.GetWindow());
        return last;
    };
    char const* const kOpening = "The Lumac can be updated to firmware version 1.23a5 (7/03/09).";
    EXPECT_EQ(run(kOpening),
              "The Lumac now holds firmware version 1.23a5.\n\nRestart the computer to use the "
              "Lumac with the new firmware.");
    EXPECT_EQ(run(kOpening),
              "The Lumac already holds firmware version 1.23a5.\n\nRestart the computer to use "
              "the Lumac with the new firmware.");
    // Paged data that is not a whole number of pages: refused before the flash is touched.
    fwtest::ImageSpec spec;
    spec.version = 0x00123405;
    resources.PutImage(
        fwtest::MakeImage({{.kind = 1, .paged = true, .address = 4, .data = fwtest::Pattern(100, 1)}}, spec));
    EXPECT_EQ(run("The Lumac can be updated to firmware version 1.23a5 (12/31/24)."),
              "The firmware could not be updated.");
    quellmartest::UseQuellmarResources();
}

// The Zel4's audio options reach its audio driver through the plug-in's device object.
TEST_F(QuellmarWithHost, TheZel4sAudioOptionsGoThroughThePlugIn)
{
    StartDevices({"Zel4"}, {"--video-device", "zel4"});
    AudioDeviceID device = kAudioDeviceUnknown;
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            for (AudioDeviceID d : Devices())
                if (StringProperty(d, kAudioDevicePropertyModelUID) == "com_orvo_driver_FWA_Device:Orvo Zel4")
                    device = d;
            return device != kAudioDeviceUnknown;
        },
        "the Zel4's audio device"));
    // The plug-in hands its device object out on its notification run loop only, which the
    // application makes the main one.
    fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
    Zel4AudioAPIMac api(device);
    ASSERT_TRUE(api.IsValid());

    struct Case
    {
        unsigned long inputs, outputs;
    } const cases[] = {{0x3, 0x5}, {0x13, 0x15}, {0x8, 0x1}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.inputs);
        api.SetBankEnables(c.inputs, c.outputs);
        for (unsigned long bank = 0; bank < 4; ++bank)
        {
            EXPECT_EQ(api.GetBankEnable(bank, true), ((c.inputs >> bank) & 1) != 0) << "input bank " << bank;
            EXPECT_EQ(api.GetBankEnable(bank, false), ((c.outputs >> bank) & 1) != 0)
                << "output bank " << bank;
        }
        EXPECT_EQ(api.GetBankEnable(7, true), api.GetBankEnable(0, true)) << "bank 7 is asked as bank 0";
    }

    UString name;
    ASSERT_TRUE(api.GetOptionNthValue(Zel4AudioAPI::kAdditionalAudioDelay, 0, name));
    EXPECT_EQ(name.utf8_str(), "None");
    ASSERT_TRUE(api.GetOptionNthValue(Zel4AudioAPI::kAdditionalAudioDelay, 1, name));
    EXPECT_EQ(name.utf8_str(), "1/4 frame");
    EXPECT_FALSE(api.GetOptionNthValue(Zel4AudioAPI::kAdditionalAudioDelay, 11, name));
    api.SetOption(Zel4AudioAPI::kAdditionalAudioDelay, 3);
    EXPECT_EQ(api.GetOption(Zel4AudioAPI::kAdditionalAudioDelay), 3u);
    EXPECT_TRUE(api.GetOptionNthValue(Zel4AudioAPI::kModelOption1, 0, name)) << "a word-clock choice";
    EXPECT_FALSE(api.GetOptionNthValue(static_cast<Zel4AudioAPI::OptionIndex>(9), 0, name));

    api.SetBankEnables(0x1, 0x3);
    api.SetPhonesAssign(4 * 1 + 2); // AES/EBU, pair 2
    EXPECT_EQ(api.GetPhonesAssign(), 6u);

    // A listener hears the driver's configuration changes; the version text is not offered.
    struct Heard : Zel4AudioAPI::Listener
    {
        using Zel4AudioAPI::Listener::Listener;
        void AudioConfigChanged() override { ++count; }
        int count = 0;
    } heard(&api);
    api.SetOption(Zel4AudioAPI::kAdditionalAudioDelay, 1);
    PumpUntil([&] { return heard.count > 0; }, "a configuration change from the plug-in");
    EXPECT_FALSE(api.GetVersionString(Zel4AudioAPI::kDriverVersion, name));
}

TEST_F(QuellmarWithHost, TheProgramTellsItsUsageAndRefusesUnknownArguments)
{
    const auto help =
        testsupport::RunProgram(testsupport::BuildPath(TEST_QUELLMAR), "Quellmar", {"--help"}, fDir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: Quellmar [--socket PATH] [--offscreen]"), std::string::npos) << help.out;
    const auto bad =
        testsupport::RunProgram(testsupport::BuildPath(TEST_QUELLMAR), "Quellmar", {"--bogus"}, fDir);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown argument \"--bogus\""), std::string::npos) << bad.err;
}

// Without a device the start says so; after OK the application keeps running, and a card that
// arrives gets its window only once the user has opened the application.
TEST_F(QuellmarWithHost, WithoutADeviceTheStartSaysSoAndALaterCardWaitsForTheUser)
{
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), {"--hotplug"})) << Logs();
    CarbonResetDialogScript();
    CarbonScriptAlert(CarbonAlertAnswer{});
    fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
    fApp->FinishedLaunching();
    ASSERT_EQ(CarbonShownAlerts().size(), 1u);
    EXPECT_EQ(CarbonShownAlerts()[0].message, "No video device was found.");
    EXPECT_EQ(CarbonShownAlerts()[0].type, kAlertCautionAlert);
    EXPECT_TRUE(fApp->GetAllWindows().empty());
    EXPECT_FALSE(fApp->CanHandle(CommandSpecifier{5, 0})) << "no window object at all";

    ASSERT_EQ(fHost->ask("plug OQL-SDI"), "plugged OQL-SDI") << Logs();
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            fApp->DoTimerCallback();
            return fApp->GetDeviceWindows().size() == 1;
        },
        "the rebuild after the card arrived"));
    EXPECT_FALSE(fApp->GetDeviceWindows()[0]->IsShown()) << "the user had not opened the application";
    fApp->OpenApplication();
    EXPECT_TRUE(fApp->GetDeviceWindows()[0]->IsShown());
    EXPECT_TRUE(fApp->WasOpenedByUser());
}

// An error report of a video client (key 2) asks the FireWire interfaces' windows to open and then
// explains the error; other values only open them.
TEST_F(QuellmarWithHost, AnErrorReportExplainsItself)
{
    StartDevices({"Lumac", "Zel4"}, {"--video-device", "zel4"});
    std::vector<unsigned long> pages;
    SetConsoleMaker(
        [&](ConsoleType type, View*, Window*, VideoService const&, VideoConfigPtr const&) -> Console*
        { return type == kPCIConsole ? new RecordingConsole(pages) : nullptr; });
    fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
    fApp->FinishedLaunching();
    CarbonResetDialogScript();
    CarbonAlertAnswer cancel;
    cancel.kind = CarbonAlertAnswer::kEscape;
    struct Case
    {
        long value;
        char const* message;
    } const cases[] = {
        {0, "The interface is in playback-only mode and cannot capture."},
        {1, "The interface cannot play back while its playback clock follows the selected input."},
        {5, nullptr},
    };
    size_t shown = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.value);
        CarbonScriptAlert(cancel);
        fApp->HandleMsg(2, c.value);
        if (!c.message)
        {
            EXPECT_EQ(CarbonShownAlerts().size(), shown);
            continue;
        }
        ASSERT_EQ(CarbonShownAlerts().size(), ++shown);
        CarbonShownAlert const& alert = CarbonShownAlerts().back();
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.buttons.size(), 2u) << "OK and Cancel";
    }
    EXPECT_FALSE(fApp->GetDeviceWindows()[0]->IsShown()) << "the card's window is not a FireWire one";
    EXPECT_TRUE(pages.empty());
    CarbonResetDialogScript();
}

// A console that refuses to close disables the Close command; one that wants to close is closed at
// the next tick.
TEST_F(QuellmarWithHost, ConsolesDecideAboutClosing)
{
    StartDevices({"Lumac"}, {});
    struct Closing : Console
    {
        bool IsDeviceRemoved() override { return false; }
        VideoConfigPtr GetConfig() override { return VideoConfigPtr(); }
        bool AllowClose() override { return allow; }
        bool ShouldCloseNow() override { return closeNow; }
        bool allow = false;
        bool closeNow = false;
    };
    Closing* console = nullptr;
    SetConsoleMaker([&](ConsoleType, View*, Window*, VideoService const&, VideoConfigPtr const&) -> Console*
                    { return console = new Closing; });
    fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
    fApp->FinishedLaunching();
    EXPECT_TRUE(fApp->CanHandle(CommandSpecifier{2, 2})) << "no console yet";
    fApp->HandleMsg(3, 2);
    ASSERT_NE(console, nullptr);
    EXPECT_FALSE(fApp->CanHandle(CommandSpecifier{2, 2}));
    console->allow = true;
    EXPECT_TRUE(fApp->CanHandle(CommandSpecifier{2, 2}));
    EXPECT_TRUE(fApp->HandleCommand(CommandSpecifier{2, 2}));
    EXPECT_TRUE(fApp->GetDeviceWindows()[0]->IsShown()) << "the application takes no action of its own";
    console->closeNow = true;
    fApp->DoTimerCallback();
    EXPECT_FALSE(fApp->GetDeviceWindows()[0]->IsShown());
    EXPECT_EQ(fApp->GetDeviceWindows()[0]->GetConsole(), nullptr);
}

namespace
{
// The Zel4's configuration as a fresh process would read it from the interface.
VideoConfigPtr Zel4Config()
{
    CompleteVideoServiceFactory factory(nullptr);
    factory.UpdateServiceList();
    for (unsigned long i = 0; i < factory.GetNumServices(); ++i)
        if (VideoConfigPtr c = factory.GetNthService(i).CreateVideoConfig();
            c && c->GetFireWireVideoConfig(true))
            return c;
    return VideoConfigPtr();
}
} // namespace

// OK on a video client's error report changes the interface's configuration as the alert offers:
// capture leaves playback-only mode, playback takes the internal clock; Cancel changes nothing. The
// interface's configuration is the console's, or the device's while the window has no console.
TEST_F(QuellmarWithHost, OKOnAnErrorReportChangesTheInterfacesConfiguration)
{
    StartDevices({"Lumac", "Zel4"}, {"--video-device", "zel4"});
    ASSERT_TRUE(Zel4Config()) << "the Zel4's FireWire video configuration";
    struct HoldingConsole : Console
    {
        explicit HoldingConsole(VideoConfigPtr c) : fConfig(std::move(c)) {}
        bool IsDeviceRemoved() override { return false; }
        VideoConfigPtr GetConfig() override { return fConfig; }
        VideoConfigPtr fConfig;
    };
    constexpr unsigned long kExternalClock = 0x10000;
    CarbonAlertAnswer ok;
    ok.kind = CarbonAlertAnswer::kPressItem;
    ok.item = 1;
    CarbonAlertAnswer cancel;
    cancel.kind = CarbonAlertAnswer::kEscape;
    const struct Case
    {
        char const* name;
        bool console;
        long value;
        bool ok;
        bool playbackOnly;
        unsigned long clock;
    } cases[] = {
        {"capture, Cancel", true, 0, false, true, kExternalClock},
        {"capture, OK", true, 0, true, false, kExternalClock},
        {"playback, Cancel", true, 1, false, true, kExternalClock},
        {"playback, OK", true, 1, true, true, 0},
        {"capture, OK, no console", false, 0, true, false, kExternalClock},
        {"playback, OK, no console", false, 1, true, true, 0},
        {"another value, no alert", true, 5, true, true, kExternalClock},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            VideoConfigPtr config = Zel4Config();
            FireWireVideoConfig* fw = config->GetFireWireVideoConfig(true);
            fw->SetPlaybackOnly(true);
            fw->SetPlaybackClockSource(kExternalClock, VideoConfig::kSendNow);
        }
        int made = 0;
        SetConsoleMaker(
            [&](ConsoleType type, View*, Window*, VideoService const&,
                VideoConfigPtr const& config) -> Console*
            {
                if (type != kFireWireConsole || !c.console)
                    return nullptr;
                ++made;
                return new HoldingConsole(config);
            });
        fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
        fApp->FinishedLaunching();
        CarbonResetDialogScript();
        CarbonScriptAlert(c.ok ? ok : cancel);
        fApp->HandleMsg(2, c.value);
        EXPECT_EQ(made, c.console ? 1 : 0) << "the interface's window opened first";
        VideoConfigPtr after = Zel4Config();
        FireWireVideoConfig* fw = after->GetFireWireVideoConfig(true);
        EXPECT_EQ(fw->IsPlaybackOnly(), c.playbackOnly);
        EXPECT_EQ(fw->GetPlaybackClockSource(), c.clock);
        fApp.reset();
        SetConsoleMaker(ConsoleMaker());
        CarbonResetDialogScript();
    }
}

// The Avid bank settings live in the interface's register through its FireWire video
// configuration: a fresh interface shows the defaults and keeps nothing; with the audio driver's
// interface the driver's enabled banks seed the register; a committed choice is what the next
// process reads, the driver's banks notwithstanding.
TEST_F(QuellmarWithHost, TheAvidBankSettingsReachTheInterface)
{
    using AvidPlugIn::FireWireAudioSettings;
    StartDevices({"Zel4"}, {"--video-device", "zel4"});
    {
        VideoConfigPtr config = Zel4Config();
        ASSERT_TRUE(config);
        FireWireVideoConfig* fw = config->GetFireWireVideoConfig(true);
        ASSERT_EQ(fw->GetAvidAudioBankState(), 0u) << "a fresh interface";
        FireWireAudioSettings settings(fw, nullptr);
        EXPECT_EQ(settings.GetBankSetting(1, true), FireWireAudioSettings::kAnalog);
        EXPECT_EQ(settings.GetBankSetting(2, true), FireWireAudioSettings::kNone);
        settings.SetBankSetting(1, true, FireWireAudioSettings::kSDI);
    }
    VideoConfigPtr config = Zel4Config();
    FireWireVideoConfig* fw = config->GetFireWireVideoConfig(true);
    EXPECT_EQ(fw->GetAvidAudioBankState(), 0u) << "nothing written";

    // The audio driver's banks: inputs AES/EBU and SDI, outputs ADAT.
    AudioDeviceID device = kAudioDeviceUnknown;
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            for (AudioDeviceID d : Devices())
                if (StringProperty(d, kAudioDevicePropertyModelUID) == "com_orvo_driver_FWA_Device:Orvo Zel4")
                    device = d;
            return device != kAudioDeviceUnknown;
        },
        "the Zel4's audio device"));
    fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
    Zel4AudioAPIMac api(device);
    ASSERT_TRUE(api.IsValid());
    api.SetBankEnables(0xA, 0x4);
    {
        FireWireAudioSettings seeded(fw, &api);
        EXPECT_EQ(seeded.GetBankSetting(1, true), FireWireAudioSettings::kAESEBU);
        EXPECT_EQ(seeded.GetBankSetting(2, true), FireWireAudioSettings::kSDI);
        EXPECT_EQ(seeded.GetBankSetting(1, false), FireWireAudioSettings::kADAT);
        EXPECT_EQ(seeded.GetBankSetting(2, false), FireWireAudioSettings::kNone);
    }
    {
        VideoConfigPtr fresh = Zel4Config();
        FireWireVideoConfig* read = fresh->GetFireWireVideoConfig(true);
        EXPECT_EQ(read->GetAvidAudioBankState(), FireWireAudioSettings::kStateFromAudioDriver);
        EXPECT_EQ(read->GetAvidAudioBank(1, true), FireWireAudioSettings::kAESEBU);
        EXPECT_EQ(read->GetAvidAudioBank(2, true), FireWireAudioSettings::kSDI);
        EXPECT_EQ(read->GetAvidAudioBank(1, false), FireWireAudioSettings::kADAT);
        EXPECT_EQ(read->GetAvidAudioBank(2, false), FireWireAudioSettings::kNone);
    }

    // The user's choice, committed, survives a later object built with the driver's interface.
    {
        FireWireAudioSettings settings(fw, nullptr);
        settings.SetBankSetting(1, true, FireWireAudioSettings::kSDI);
        settings.SetBankSetting(2, true, FireWireAudioSettings::kADAT);
        settings.SetBankSetting(1, false, FireWireAudioSettings::kAESEBU);
        settings.CommitBankSettings();
    }
    VideoConfigPtr fresh = Zel4Config();
    FireWireVideoConfig* read = fresh->GetFireWireVideoConfig(true);
    EXPECT_EQ(read->GetAvidAudioBankState(), FireWireAudioSettings::kStateCommitted);
    EXPECT_EQ(read->GetAvidAudioBank(1, true), FireWireAudioSettings::kSDI);
    EXPECT_EQ(read->GetAvidAudioBank(2, true), FireWireAudioSettings::kADAT);
    EXPECT_EQ(read->GetAvidAudioBank(1, false), FireWireAudioSettings::kAESEBU);
    EXPECT_EQ(read->GetAvidAudioBank(2, false), FireWireAudioSettings::kNone);
    FireWireAudioSettings later(read, &api);
    EXPECT_EQ(later.GetBankSetting(1, true), FireWireAudioSettings::kSDI);
    EXPECT_EQ(later.GetBankSetting(2, true), FireWireAudioSettings::kADAT);
    EXPECT_EQ(later.GetBankSetting(1, false), FireWireAudioSettings::kAESEBU);
    EXPECT_EQ(later.GetBankSetting(2, false), FireWireAudioSettings::kNone);
}

namespace
{
// The first view of type T in a view list and the lists below it.
template <class T> T* FindIn(ViewList& list)
{
    for (unsigned long i = 0; i < list.Count(); ++i)
    {
        View* v = list.Nth(i);
        if (auto* found = dynamic_cast<T*>(v))
            return found;
        if (auto* inner = dynamic_cast<ViewList*>(v))
            if (T* found = FindIn<T>(*inner))
                return found;
    }
    return nullptr;
}
} // namespace

// A PCI card's window holds the PCI console on the card of the driver host: a choice on its Setup
// page reaches the card (another client of it sees the new setting), and a setting another client
// writes shows in the window.
TEST_F(QuellmarWithHost, ThePCIConsoleWritesTheCardOfTheDriverHost)
{
    StartDevices({"OQL-SDI"}, {});
    fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
    fApp->FinishedLaunching();
    fApp->OpenApplication();
    ASSERT_EQ(fApp->GetDeviceWindows().size(), 1u);
    ConsoleWindow& card = *fApp->GetDeviceWindows()[0];
    ASSERT_TRUE(card.IsShown());
    auto* console = dynamic_cast<PCIConsole::PCIConsole*>(card.GetConsole());
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->GetTabs().GetButtons().size(), 4u) << "the OQL-SDI's four tabs";
    auto* setup = dynamic_cast<PCIConsole::SetupPage*>(console->GetTabs().GetPages().Nth(0));
    ASSERT_NE(setup, nullptr);
    auto* hdmi = FindIn<PCIConsole::HDMIOutputMenu>(*setup);
    auto* ntsc = FindIn<PCIConsole::NTSCSetupMenu>(*setup);
    ASSERT_TRUE(hdmi && ntsc);

    CompleteVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 1u);
    VideoConfigPtr other = factory.GetNthService(0).CreateVideoConfig();
    ASSERT_TRUE(other);
    PCIVideoConfig* otherPCI = other->GetPCIVideoConfig(false);
    ASSERT_NE(otherPCI, nullptr);

    const unsigned short dvi = hdmi->GetItemByValue(4);
    ASSERT_NE(dvi, 0);
    hdmi->SetCurrentItem(dvi);
    hdmi->BroadcastItemSelected(dvi, 4);
    ASSERT_TRUE(PumpUntil([&] { return otherPCI->GetHDMIOutMode() == 4; }, "the other client to see DVI"));
    EXPECT_EQ(otherPCI->GetHDMIColorSpace(), 0u);

    const unsigned long japan = ntsc->GetCurrentValue() == 1 ? 0 : 1;
    otherPCI->SetNTSCSetup(japan, VideoConfig::kSendNow);
    ASSERT_TRUE(
        PumpUntil([&] { return ntsc->GetCurrentValue() == japan; }, "the window to show the other write"));
}

// The FireWire interfaces' window opens with its console as the program makes it, on the
// interface served by the driver host; its controls reach the interface through the configuration
// driver (another program reads what they wrote), it follows a change another program makes, and
// the Zel3's setup page has no capture plug-in menus and no bandwidth choice.
class QuellmarFireWire : public QuellmarWithHost
{
protected:
    void CheckWindow(char const* model, char const* device, bool zel4)
    {
        StartDevices({model}, {"--video-device", device});
        SetFireWireConsoleMaker(MakeFireWireConsole);
        fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
        fApp->FinishedLaunching();
        ASSERT_FALSE(fApp->GetDeviceWindows().empty());
        ConsoleWindow& window = *fApp->GetDeviceWindows()[0];
        window.Open(kKindFireWire | kConsolePageSetup);
        ASSERT_TRUE(window.IsShown()) << "the interface's window stays open";
        auto* console = dynamic_cast<FireWireConsole*>(window.GetConsole());
        ASSERT_NE(console, nullptr) << "the FireWire console";
        auto* setup = dynamic_cast<SetupPage*>(console->GetDial().GetPages().Nth(0));
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup->ControlLabelled("CoreMediaIOFormat") != nullptr, zel4);
        EXPECT_EQ(setup->ControlLabelled("CoreMediaIOCodec") != nullptr, zel4);
        auto* bandwidth = setup->Find<FullRasterBandwidthMenu>("Full Raster Bandwidth");
        ASSERT_NE(bandwidth, nullptr);
        EXPECT_EQ(bandwidth->IsEnabled(), zel4);

        // A choice on a page and one on the face, read back by another program.
        auto* dest = setup->Find<PagePopupMenuView>("Timecode Destination");
        ASSERT_NE(dest, nullptr);
        dest->SetCurrentItemByValue(0x300);
        dest->BroadcastItemSelected(static_cast<unsigned short>(dest->GetCurrentItem()), 0x300);
        PlaybackFormatMenu& playback = console->GetPlaybackFormatMenu();
        const unsigned short item = playback.HD720().GetItemByValue(50000);
        playback.HD720().SetCurrentItem(item);
        playback.HD720().BroadcastItemSelected(item, 50000);
        {
            VideoConfigPtr fresh = Zel4Config();
            ASSERT_TRUE(fresh);
            EXPECT_EQ(fresh->GetTimecodeDest(), 0x300u);
            EXPECT_EQ(fresh->GetFireWireVideoConfig(false)->Get720pPlaybackConfig()->GetFrameRateID(),
                      0x5000u);
        }
        // The console follows a change made by that other program.
        {
            VideoConfigPtr other = Zel4Config();
            other->SetTimecodeDest(0x100, VideoConfig::kSendNow);
        }
        EXPECT_TRUE(PumpUntil([&] { return dest->GetCurrentValue() == 0x100; }, "the console to follow"));
    }
};

TEST_F(QuellmarFireWire, TheZel4sWindowOpensWithItsConsole)
{
    CheckWindow("Zel4", "zel4", true);
}

TEST_F(QuellmarFireWire, TheZel3sWindowOpensWithItsConsole)
{
    CheckWindow("Zel3", "zel3", false);
}

// The Zel4's Avid window as the program makes it, on the interface and its audio driver of the
// driver host: it takes the sound-system device of this interface (by the UID that carries the
// unit's GUID), its bank menus keep the two banks of a direction apart and commit the choice to the
// interface, the phones menu lists the pairs of the output banks in use, the option menus offer
// and write the driver's choices, and the window closes when the Avid host clears its in-use mark.
TEST_F(QuellmarWithHost, TheAvidWindowSetsUpTheZel4sOwnAudio)
{
    using AvidPlugIn::FireWireAudioSettings;
    StartDevices({"Zel4"}, {"--video-device", "zel4"});
    AudioDeviceID device = kAudioDeviceUnknown;
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            for (AudioDeviceID d : Devices())
                if (StringProperty(d, kAudioDevicePropertyModelUID) == "com_orvo_driver_FWA_Device:Orvo Zel4")
                    device = d;
            return device != kAudioDeviceUnknown;
        },
        "the Zel4's audio device"));
    // The banks as the Avid host left them: output bank 1 ADAT, output bank 2 none, applied; the
    // interface streams two banks and the host uses it.
    {
        VideoConfigPtr config = Zel4Config();
        ASSERT_TRUE(config);
        FireWireVideoConfig* fw = config->GetFireWireVideoConfig(true);
        fw->SetAvidAudioBanksCount(2, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBank(1, true, FireWireAudioSettings::kAnalog, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBank(2, true, FireWireAudioSettings::kAESEBU, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBank(1, false, FireWireAudioSettings::kADAT, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBank(2, false, FireWireAudioSettings::kNone, VideoConfig::kCacheOnly);
        fw->SetAvidAudioBankState(FireWireAudioSettings::kStateApplied, VideoConfig::kSendNow);
        fw->SetInUseByAvid(true);
    }
    SetAvidAudioConsoleMaker(MakeAvidAudioConsole);
    fApp = std::make_unique<ConsoleApplication>(Application::PlatformParameters());
    fApp->FinishedLaunching();
    ConsoleWindow* window = nullptr;
    for (ConsoleWindow* w : fApp->GetAllWindows())
        if (w->IsAvid())
            window = w;
    ASSERT_NE(window, nullptr) << "a Zel4 has an Avid window";
    window->Open(kKindAvid);
    ASSERT_TRUE(window->IsShown());
    auto* console = dynamic_cast<AvidFireWireAudioConsole*>(window->GetConsole());
    ASSERT_NE(console, nullptr) << "the Avid audio setup console";
    ASSERT_NE(console->GetAudioAPI(), nullptr) << "the Zel4's sound-system device";
    EXPECT_EQ(console->GetAudioAPI()->IsValid(), true);
    {
        CFStringRef partner =
            UStringToCF(LionAVSyncAudioDevice::PartnerUID(console->GetConfig()->GetService()));
        unsigned long found = 0;
        EXPECT_TRUE(FindAudioDevice(CFSTR("Orvo Zel4"), partner, found));
        EXPECT_EQ(found, device) << "the interface's own audio device";
        CFRelease(partner);
        // Another unit's GUID names no device here, though the name matches.
        EXPECT_FALSE(
            FindAudioDevice(CFSTR("Orvo Zel4"), CFSTR("com_orvo_driver_FWA_Engine:00ffffffff"), found));
    }

    ASSERT_EQ(console->Count(), 11u);
    auto menu = [&](unsigned long i) { return dynamic_cast<PagePopupMenuView*>(console->Nth(i)); };
    auto* inBank1 = dynamic_cast<AvidFireWireAudioConsole::BankMenu*>(console->Nth(1));
    auto* inBank2 = dynamic_cast<AvidFireWireAudioConsole::BankMenu*>(console->Nth(2));
    auto* phones = dynamic_cast<AvidFireWireAudioConsole::PhonesMenu*>(console->Nth(6));
    auto* delay = dynamic_cast<AvidFireWireAudioConsole::OptionMenu*>(console->Nth(9));
    ASSERT_TRUE(inBank1 && inBank2 && phones && delay);

    // The phones pairs of ADAT on bank 1 (values 9 to 12), none of bank 2.
    std::vector<std::string> pairs;
    std::vector<unsigned long> values;
    for (unsigned short i = 1; i <= phones->GetNumItems(); ++i)
    {
        pairs.push_back(phones->GetItemStr(i).utf8_str());
        values.push_back(phones->GetItemValue(i));
    }
    EXPECT_EQ(pairs,
              (std::vector<std::string>{"1 - 2 (ADAT)", "3 - 4 (ADAT)", "5 - 6 (ADAT)", "7 - 8 (ADAT)"}));
    EXPECT_EQ(values, (std::vector<unsigned long>{9, 10, 11, 12}));
    // A phones choice reaches the driver.
    const unsigned short pair3 = phones->GetItemByValue(11);
    phones->SetCurrentItem(pair3);
    phones->BroadcastItemSelected(pair3, 11);
    EXPECT_EQ(console->GetAudioAPI()->GetPhonesAssign(), 11u);

    // The second input bank offers everything but the first bank's analog; the items in order.
    ASSERT_EQ(inBank2->GetNumItems(), 5u);
    EXPECT_EQ(inBank2->GetCurrentValue(), FireWireAudioSettings::kAESEBU);
    EXPECT_TRUE(inBank2->IsEnabled());
    std::vector<unsigned long> order;
    for (unsigned short i = 1; i <= inBank2->GetNumItems(); ++i)
        order.push_back(inBank2->GetItemValue(i));
    EXPECT_EQ(order, (std::vector<unsigned long>{0, 3, 1, 2, 4}));
    EXPECT_EQ(inBank2->GetItemStr(5).utf8_str(), "None");
    EXPECT_EQ(menu(4)->GetItemStr(2).utf8_str(), "SDI/HDMI") << "the outputs' SDI bank";
    EXPECT_EQ(inBank1->GetItemStr(2).utf8_str(), "SDI");

    // Input bank 1 takes bank 2's AES/EBU: bank 2 becomes none, both committed to the interface.
    const unsigned short aes = inBank1->GetItemByValue(FireWireAudioSettings::kAESEBU);
    inBank1->SetCurrentItem(aes);
    inBank1->BroadcastItemSelected(aes, FireWireAudioSettings::kAESEBU);
    {
        VideoConfigPtr other = Zel4Config();
        FireWireVideoConfig* read = other->GetFireWireVideoConfig(true);
        EXPECT_EQ(read->GetAvidAudioBankState(), FireWireAudioSettings::kStateCommitted);
        EXPECT_EQ(read->GetAvidAudioBank(1, true), FireWireAudioSettings::kAESEBU);
        EXPECT_EQ(read->GetAvidAudioBank(2, true), FireWireAudioSettings::kNone);
    }
    EXPECT_TRUE(PumpUntil([&] { return inBank2->GetCurrentValue() == FireWireAudioSettings::kNone; },
                          "the second input bank to show none"));

    // The driver's choices of the additional delay, and a choice written back.
    {
        Zel4AudioAPI& api = *console->GetAudioAPI();
        UString name;
        unsigned long n = 0;
        while (api.GetOptionNthValue(Zel4AudioAPI::kAdditionalAudioDelay, n, name))
        {
            ASSERT_LT(n, delay->GetNumItems());
            EXPECT_EQ(delay->GetItemStr(static_cast<unsigned short>(n + 1)), name);
            ++n;
        }
        EXPECT_EQ(delay->GetNumItems(), n);
        EXPECT_EQ(delay->GetCurrentValue(), api.GetOption(Zel4AudioAPI::kAdditionalAudioDelay) + 1);
        const unsigned short third = delay->GetItemByValue(3);
        delay->SetCurrentItem(third);
        delay->BroadcastItemSelected(third, 3);
        EXPECT_EQ(api.GetOption(Zel4AudioAPI::kAdditionalAudioDelay), 2u);
        for (unsigned long i = 7; i <= 10; ++i)
        {
            SCOPED_TRACE(i);
            auto* option = dynamic_cast<AvidFireWireAudioConsole::OptionMenu*>(console->Nth(i));
            ASSERT_NE(option, nullptr);
            unsigned long names = 0;
            while (api.GetOptionNthValue(option->GetOption(), names, name))
                ++names;
            EXPECT_EQ(option->GetNumItems(), names) << "every option menu has the driver's choices";
        }
        EXPECT_GT(menu(10)->GetNumItems(), 0u) << "a word-clock choice";
    }

    // The Avid host clears its in-use mark: the window closes at the next tick.
    EXPECT_FALSE(console->ShouldCloseNow());
    {
        VideoConfigPtr other = Zel4Config();
        other->GetFireWireVideoConfig(true)->SetInUseByAvid(false);
    }
    // The program's own tick may close the window (and delete its console) while the loop runs.
    ASSERT_TRUE(PumpUntil([&] { return window->GetConsole() != console || console->ShouldCloseNow(); },
                          "the console to see the mark cleared"));
    fApp->DoTimerCallback();
    EXPECT_FALSE(window->IsShown());
}
