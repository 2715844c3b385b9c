// The FireWire console's Preview page on a simulated Zel4 (its real configuration driver and the
// served FireWire library in this process, the interface streaming its test picture): the format
// menu's rule and the console-preview setting it writes, the start attempts at every fourth tick
// (ticks driven here), the live picture taken through the real capture, the hand-over to a host
// client of higher priority, playback-only mode, the enlarged picture, the scope that stops every
// preview, and the page as it is drawn on a real display with its picture in the test artifacts
// (the reviewed one is kept beside this file: FireWirePreviewPage.png).
#include "FireWireConfigFixture.h"
#include "LayoutCheck.h"
#include "SetupFixture.h"
#include "StreamingUnits.h"

#include "FireWireConsole/FireWireConsole.h"
#include "FireWireConsole/FireWirePreview.h"
#include "XML/MissingStrings.h"
#include "XML/XMLSerializableUtils.h"
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFormat.h"

#include <cairo.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace Zorbine;
using quellmartest::U;

namespace fwpreviewtest
{
constexpr unsigned long FourCC(char const (&s)[5])
{
    return static_cast<unsigned long>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[2])) << 8 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[3]));
}
constexpr unsigned long k2vuy = FourCC("2vuy");
constexpr unsigned long kFRPr = FourCC("FRPr");
constexpr unsigned long kdvh5 = FourCC("dvh5");
constexpr unsigned long kdvhp = FourCC("dvhp");

std::mutex gMissingLock;
std::set<std::string> gMissing;
void RecordMissing(UString const& key)
{
    std::lock_guard<std::mutex> hold(gMissingLock);
    gMissing.insert(key.utf8_str());
}

bool HasDisplay()
{
    char const* display = getenv("DISPLAY");
    return display && *display;
}

// The user's choice of the item, as the menu's command does it.
void Choose(DynamicMenu& menu, unsigned short item)
{
    menu.SetCurrentItem(item);
    menu.BroadcastItemSelected(item, menu.GetItemValue(item));
}

class PreviewOnTheZel4 : public fwtest::FireWireConfigTest, public Window::WindowEventClient
{
protected:
    void SetUp() override
    {
        quellmartest::UseQuellmarResources();
        setenv("NO_AT_BRIDGE", "1", 0);
        ASSERT_TRUE(CarbonBackendSelect(HasDisplay() ? kCarbonBackendGtk : kCarbonBackendOffscreen));
        SetMissingStringObserver(RecordMissing);
        ASSERT_NO_FATAL_FAILURE(Open(UsesZel4()));
        ASSERT_EQ(fwisoctest::RegisterStreamingUnits(), 1) << "the interface's streaming unit";
        // The FPGA holds an image with every capability: no upload.
        fHarness->SetNodeRegister(FireWireVideoConfig::kVirtexInfoRegister, 0xFFFF0A);
        StreamAs(k2vuy, 0x24, 29.97);
        fFW->SetPlaybackOnly(false);
        fFW->SetInputSource(4, VideoConfig::kSendNow); // SD SDI, NTSC
        Dispatch();
        fWindow = Window::Create(*this, U("Zel4"), 701, 428, 4);
        fWindow->ShowHide(true);
    }
    void TearDown() override
    {
        fConsole.reset();
        fPage.reset();
        if (fWindow)
        {
            CarbonDispatchPendingEvents();
            Window::DestroyWindow(fWindow);
            fWindow = nullptr;
        }
        SetMissingStringObserver(nullptr);
        fwtest::FireWireConfigTest::TearDown();
    }
    void WindowClosedNotification(Window*) override {}
    virtual bool UsesZel4() const { return true; }
    // The interface streams frames of that format as its model carries them on the bus.
    void StreamAs(unsigned long fourCC, unsigned long flags, double rate)
    {
        FireWireVideoFormat f(fourCC, flags);
        const unsigned long id = UsesZel4() ? 36 : 20;
        fHarness->SetNodeStreamFormat(static_cast<uint32_t>(f.GetFWDataSize(id)),
                                      static_cast<uint32_t>(f.GetMaxFWPacketSize(id, rate)),
                                      static_cast<uint32_t>(std::lround(8000 / rate)));
    }

    void Dispatch()
    {
        fHarness->Settle();
        fConfig->MaybeDispatchChangeNotifications();
    }
    // The page alone in the window, shown (so its preview starts), the window's root as the host.
    PreviewPage& MakePage()
    {
        auto* page = new PreviewPage(fConfig, fWindow->GetRootView());
        page->PlaceInView(fWindow->GetRootView(), 270, 240);
        page->SetDimensions(420, Screen::kPageHeight);
        fPage.reset(page);
        page->ShowHide(true);
        return *page;
    }
    PreviewView& Preview() { return static_cast<PreviewPage&>(*fPage).GetScreen().GetPreview(); }
    // The frames the preview copied so far.
    unsigned long Shown()
    {
        PreviewView::PreviewData* d = Preview().GetPreviewData();
        return d ? d->GetFramesTaken() : 0;
    }
    // Runs the main run loop and the bus until ready() holds.
    template <class Ready> bool RunUntil(Ready ready, std::string const& what)
    {
        return Until(
            [&]
            {
                CarbonDispatchPendingEvents();
                return ready();
            },
            what);
    }
    void SetCapture(unsigned long input, unsigned long hdFormat, unsigned long rateID)
    {
        fFW->SetInputSource(input, VideoConfig::kSendNow);
        VideoConfig::FireWireConfigMode* m = FireWireMode(fFW->GetFireWireCaptureConfigMode());
        m->SetHDFormat(hdFormat);
        m->SetFrameRateID(rateID);
        m->CommitChanges(true);
        Dispatch();
    }
    unsigned long ConsolePreviewAtTheInterface()
    {
        fHarness->Settle();
        return fHarness->NodeRegister(FireWireVideoConfig::kCoreMediaIORegister) & 1;
    }
    // Draws the window afresh, checks its texts and writes its picture to the test artifacts; the
    // picture's path.
    std::string CheckAndKeep(char const* name)
    {
        LayoutCheck layout;
        layout.CheckEveryWindow(name);
        EXPECT_TRUE(layout.Faults().empty()) << layout.Faults();
        const char* binary = getenv("ORVO_BINARY_DIR");
        std::string const dir = std::string(binary ? binary : ".") + "/test-artifacts";
        mkdir(dir.c_str(), 0755);
        std::string const path = dir + "/" + name;
        std::remove(path.c_str());
        EXPECT_EQ(CarbonWriteWindowPNG(FrontWindow(), path.c_str()), noErr);
        return path;
    }

    Window* fWindow = nullptr;
    std::unique_ptr<View> fPage;
    std::unique_ptr<FireWireConsole> fConsole;
};
} // namespace fwpreviewtest

using namespace fwpreviewtest;

// What the menu offers and which picture the preview asks for, by model, input and setting.
TEST(FireWirePreviewFormats, TheMenuRuleByModelInputAndSetting)
{
    struct Case
    {
        char const* what;
        unsigned long id;
        bool sdInput;
        unsigned long hd, rate, sd, c;
        bool sdItem;
        unsigned long hdCode, fourCC, flags, preview;
    } const cases[] = {
        {"Zel4, SD NTSC, SD picture", 36, true, 0x300, 0x3000, 0, 0, true, kFRPr, k2vuy, 0x24, 0},
        {"Zel4, SD PAL, HD picture", 36, true, 0x400, 0x2000, 0x100, 1, true, kFRPr, kFRPr, 0x10, 1},
        {"Zel4, SD PAL, SD picture", 36, true, 0x200, 0x5000, 0x100, 0, true, kFRPr, k2vuy, 0x02, 0},
        {"Zel4, 1080i 29.97, HD", 36, false, 0x400, 0x3000, 0, 1, true, kFRPr, kFRPr, 0x10, 1},
        {"Zel4, 1080p 23.976", 36, false, 0x300, 0, 0, 1, true, kdvh5, kdvh5, 0x10, 1},
        {"Zel4, 720p 60, no SD", 36, false, 0x200, 0x7000, 0, 0, false, kFRPr, kFRPr, 0x08, 1},
        {"Zel3, 720p 59.94, SD", 20, false, 0x200, 0x6000, 0, 0, true, kdvhp, k2vuy, 0x24, 0},
        {"Zel3, 1080i 25, SD", 20, false, 0x400, 0x2000, 0x100, 0, true, kdvh5, k2vuy, 0x02, 0},
        {"Zel3, 1080i 30, no SD", 20, false, 0x400, 0x4000, 0, 0, false, kdvh5, kdvh5, 0x10, 1},
        {"Zel3, 720p 24, no SD", 20, false, 0x200, 0x1000, 0, 1, false, kdvhp, kdvhp, 0x08, 1},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        const PreviewFormatChoice got = ChoosePreviewFormat(c.id, c.sdInput, c.hd, c.rate, c.sd, c.c);
        EXPECT_EQ(got.sdItem, c.sdItem);
        EXPECT_EQ(got.hdCode, c.hdCode);
        EXPECT_EQ(got.fourCC, c.fourCC);
        EXPECT_EQ(got.flags, c.flags);
        EXPECT_EQ(got.current, c.fourCC);
        EXPECT_EQ(got.preview, c.preview);
    }
}

// The monitors keep inside the console's page: a picture too tall for 19 points below the screen's
// top goes higher.
TEST(FireWirePreviewFormats, MonitorsKeepInsideThePage)
{
    EXPECT_EQ(Screen::MonitorTop(150), 19);
    EXPECT_EQ(Screen::MonitorTop(169), 19);
    EXPECT_EQ(Screen::MonitorTop(180), 8);
    EXPECT_EQ(Screen::MonitorTop(300), 0);
}

// The menu writes the console-preview setting and the preview follows with its format and monitor.
TEST_F(PreviewOnTheZel4, TheFormatMenuWritesTheConsolePreviewAndSwitchesTheMonitor)
{
    SetCapture(4, 0x400, 0x3000); // SD SDI, up-converted to 1080i 29.97
    PreviewPage& page = MakePage();
    FWFormatMenu& menu = page.GetFormatMenu();
    Screen& screen = page.GetScreen();
    ASSERT_EQ(menu.GetNumItems(), 2u);
    EXPECT_EQ(menu.GetItemStr(1).utf8_str(), "480i (NTSC)");
    EXPECT_EQ(menu.GetItemStr(2).utf8_str(), "1080");

    Choose(menu, 2);
    EXPECT_EQ(ConsolePreviewAtTheInterface(), 1u) << "the HD picture asked for";
    EXPECT_EQ(menu.GetCurrentValue(), menu.GetHDCode());
    EXPECT_EQ(Preview().GetFormat().Height(), 1080u);
    EXPECT_TRUE(screen.GetHDMonitor().IsVisible());
    EXPECT_FALSE(screen.GetSDMonitor().IsVisible());

    Choose(menu, 1);
    EXPECT_EQ(ConsolePreviewAtTheInterface(), 0u) << "the SD picture asked for";
    EXPECT_EQ(menu.GetCurrentValue(), k2vuy);
    EXPECT_EQ(Preview().GetFormat().QTFormat(), k2vuy);
    EXPECT_EQ(Preview().GetFormat().Height(), 480u);
    EXPECT_TRUE(screen.GetSDMonitor().IsVisible());
    EXPECT_FALSE(screen.GetHDMonitor().IsVisible());
    EXPECT_EQ(Preview().GetDimensions().width, screen.GetSDMonitor().GetDimensions().width - 22);
}

// An HD input at 30 frames per second has no SD picture: its one item is the HD picture, which the
// interface is asked for, and the preview format is the HD one, not an SD raster.
TEST_F(PreviewOnTheZel4, WithOnlyTheHDItemTheHDPictureIsAskedForAndPreviewed)
{
    fFW->SetConsolePreview(0, VideoConfig::kSendNow);
    SetCapture(7, 0x400, 0x4000); // HD SDI, 1080i 30
    PreviewPage& page = MakePage();
    FWFormatMenu& menu = page.GetFormatMenu();
    ASSERT_EQ(menu.GetNumItems(), 1u);
    EXPECT_EQ(menu.GetItemStr(1).utf8_str(), "1080");
    EXPECT_EQ(menu.GetCurrentValue(), kFRPr);
    EXPECT_EQ(Preview().GetFormat().QTFormat(), kFRPr);
    EXPECT_EQ(Preview().GetFormat().GetFlags() & 0x18, 0x10u) << "the 1080 raster";
    EXPECT_EQ(ConsolePreviewAtTheInterface(), 1u) << "the interface sends the HD picture";

    fFW->SetConsolePreview(0, VideoConfig::kSendNow);
    Choose(menu, 1);
    EXPECT_EQ(ConsolePreviewAtTheInterface(), 1u) << "choosing the one item asks for the HD picture";
}

// A start is attempted on the first tick and then every fourth while the interface is held by a
// host client; once it is free the next attempt starts the capture.
TEST_F(PreviewOnTheZel4, StartsAreAttemptedEveryFourthTickUntilTheInterfaceIsFree)
{
    fFW->SetCurIsocPriority(3); // a host application streams
    fHarness->Settle();
    MakePage();
    PreviewView::PreviewData* data = Preview().GetPreviewData();
    ASSERT_NE(data, nullptr) << "the shown page makes the capture";
    data->Stop(); // the test drives the ticks
    ASSERT_TRUE(data->IsStartPending());
    data->DoTimerCallback();
    EXPECT_EQ(data->GetAttempts(), 0u) << "the first tick attempts";
    EXPECT_EQ(data->GetStatusText().utf8_str(), LookupString(U("Unavailable")).utf8_str());
    EXPECT_TRUE(data->IsStartPending());
    for (unsigned long tick = 1; tick <= 3; ++tick)
    {
        data->DoTimerCallback();
        EXPECT_EQ(data->GetAttempts(), tick) << "no attempt on tick " << tick + 1;
    }
    fFW->SetCurIsocPriority(0);
    fHarness->Settle();
    EXPECT_TRUE(data->IsStartPending());
    data->DoTimerCallback();
    EXPECT_EQ(data->GetAttempts(), 0u) << "the fourth tick after the last attempts again";
    EXPECT_FALSE(data->IsStartPending()) << "and the free interface is taken";
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 1u);
    EXPECT_NE(data->GetFrameBuffer(), nullptr);
}

// The page shows the interface's picture: the frames the capture takes are the interface's test
// picture; a host client of priority 3 takes the interface, stopping the preview at once, and the
// preview starts again by itself when it is free.
TEST_F(PreviewOnTheZel4, ThePreviewShowsTheInterfacesFramesAndYieldsToAHostClient)
{
    MakePage();
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3)); // valid and genlocked
    ASSERT_TRUE(RunUntil([&] { return Shown() >= 2; }, "two frames in the preview"));
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 1u);
    {
        AutoVMBuffer const* buffer = Preview().GetPreviewData()->GetFrameBuffer();
        ASSERT_NE(buffer, nullptr);
        auto const* data = static_cast<unsigned char const*>(buffer->GetAddress());
        const uint32_t number =
            uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
        const std::vector<uint8_t> picture = fHarness->NodeTestPicture(number);
        EXPECT_EQ(std::vector<uint8_t>(data + 4, data + 1440),
                  std::vector<uint8_t>(picture.begin() + 4, picture.begin() + 1440))
            << "the first line of frame " << number;
    }

    VideoConfigPtr other = OpenAnother();
    ASSERT_TRUE(other);
    VideoIsocPtr host = other->GetService().CreateVideoIsoc(other, 3);
    ASSERT_TRUE(host);
    std::atomic<int> claimed{-1};
    std::thread claim([&] { claimed = host->AcquireHW() ? 1 : 0; });
    const bool answered = RunUntil([&] { return claimed.load() >= 0; }, "the host client's claim");
    claim.join();
    ASSERT_TRUE(answered);
    ASSERT_EQ(claimed.load(), 1) << "a client of priority 3 takes the interface";
    EXPECT_EQ(Preview().GetPreviewData(), nullptr) << "the preview stopped";

    host->ReleaseHW();
    host = VideoIsocPtr();
    ASSERT_TRUE(RunUntil([&] { return Shown() > 0; }, "the preview to show frames again"));
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 1u);

    // The input's lock goes: so does the picture, until frames of the locked input come again.
    ASSERT_TRUE(Preview().GetPreviewData()->HasPicture());
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x2));
    ASSERT_TRUE(RunUntil([&] { return !Preview().GetPreviewData()->HasPicture(); }, "the picture to go"));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3));
    ASSERT_TRUE(
        RunUntil([&] { return Preview().GetPreviewData()->HasPicture(); }, "the picture to come back"));
}

// In playback-only mode the menu and the screen are disabled and a capture attempt says why.
TEST_F(PreviewOnTheZel4, PlaybackOnlyModeRefusesTheStartWithItsOwnText)
{
    fFW->SetPlaybackOnly(true);
    Dispatch();
    PreviewPage& page = MakePage();
    EXPECT_FALSE(page.GetFormatMenu().IsEnabled());
    EXPECT_FALSE(page.GetScreen().IsEnabled());
    // A capture made while the screen was enabled meets the mode at its start.
    page.GetScreen().Enable(true);
    Preview().EnableCapture(false);
    Preview().EnableCapture(true);
    PreviewView::PreviewData* data = Preview().GetPreviewData();
    ASSERT_NE(data, nullptr);
    data->Stop();
    data->DoTimerCallback();
    EXPECT_FALSE(data->IsStartPending());
    EXPECT_EQ(data->GetStatusText().utf8_str(), "Unavailable in playback only mode");
    EXPECT_EQ(data->GetFrameBuffer(), nullptr) << "nothing started";

    // Leaving the mode while the page is shown lets the preview start again.
    Preview().EnableCapture(false);
    fFW->SetPlaybackOnly(false);
    Dispatch();
    EXPECT_TRUE(page.GetScreen().IsEnabled());
    ASSERT_NE(Preview().GetPreviewData(), nullptr) << "a capture made afresh";
    EXPECT_TRUE(Preview().GetPreviewData()->IsStartPending());
}

// A click on the monitor enlarges the picture over the host; a click on it or Escape returns it.
TEST_F(PreviewOnTheZel4, AClickEnlargesAndEscapeOrAClickReturns)
{
    Screen& screen = MakePage().GetScreen();
    View* host = fWindow->GetRootView();
    const Zorbine::Size h = host->GetDimensions();
    struct Case
    {
        int item;
        float width, height;
    } const cases[] = {{1, h.height * 4 / 3, h.height}, {2, h.width, h.width * 0.5625f}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.item);
        Choose(static_cast<PreviewPage&>(*fPage).GetFormatMenu(), static_cast<unsigned short>(c.item));
        TVView& monitor = c.item == 1 ? screen.GetSDMonitor() : screen.GetHDMonitor();
        ASSERT_EQ(monitor.GetClickHandler(), &screen);
        monitor.DoClick(Zorbine::Point{5, 5}, 0, false);
        ASSERT_TRUE(screen.IsEnlarged());
        EXPECT_TRUE(screen.GetBigView().IsVisible());
        EXPECT_FALSE(monitor.IsVisible());
        EXPECT_EQ(screen.GetBigView().GetDimensions().width, h.width);
        // Views take whole points.
        EXPECT_NEAR(Preview().GetDimensions().width, c.width, 1);
        EXPECT_NEAR(Preview().GetDimensions().height, c.height, 1);
        EXPECT_NEAR(Preview().GetOrigin().x, std::floor((h.width - c.width) / 2), 1);
        EXPECT_FALSE(screen.GetBigView().DoTextInput(U("a"), 0, 'a')) << "other keys are not taken";
        EXPECT_TRUE(screen.IsEnlarged());
        EXPECT_TRUE(screen.GetBigView().DoTextInput(U("\x1b"), 0, 27));
        EXPECT_FALSE(screen.IsEnlarged()) << "Escape returns";
        EXPECT_TRUE(monitor.IsVisible());
        EXPECT_FALSE(screen.GetBigView().IsVisible());

        monitor.DoClick(Zorbine::Point{5, 5}, 0, false);
        ASSERT_TRUE(screen.IsEnlarged());
        screen.GetBigView().DoClick(Zorbine::Point{5, 5}, 0, false);
        EXPECT_FALSE(screen.IsEnlarged()) << "a click returns";
        EXPECT_EQ(screen.GetBigView().GetClickHandler(), nullptr);
    }
}

// A format change in the console stops every FireWire preview and starts it again afterwards.
TEST_F(PreviewOnTheZel4, AFormatChangeInTheConsoleStopsAndRestartsThePreviews)
{
    fConsole = std::make_unique<FireWireConsole>(fWindow->GetRootView(), fConfig);
    fConsole->GetDial().SetCurrentPage(2);
    auto* page = dynamic_cast<PreviewPage*>(fConsole->GetDial().GetPages().Nth(2));
    ASSERT_NE(page, nullptr) << "the dial's Preview page";
    PreviewView& preview = page->GetScreen().GetPreview();
    ASSERT_NE(preview.GetPreviewData(), nullptr) << "the shown page previews";
    PreviewView::PreviewData* before = preview.GetPreviewData();
    {
        PreviewView::WithPreviewDisabled scope;
        EXPECT_EQ(preview.GetPreviewData(), nullptr);
        {
            PreviewView::WithPreviewDisabled inner;
        }
        EXPECT_EQ(preview.GetPreviewData(), nullptr) << "the outer scope still holds it";
        preview.EnableCapture(true);
        EXPECT_EQ(preview.GetPreviewData(), nullptr) << "no start inside a scope";
    }
    ASSERT_NE(preview.GetPreviewData(), nullptr);
    EXPECT_NE(preview.GetPreviewData(), before) << "a fresh capture";
    EXPECT_TRUE(preview.GetPreviewData()->IsStartPending());

    // The user's choice of an up-conversion target in the console goes through such a scope: the
    // preview is made afresh.
    before = preview.GetPreviewData();
    HDCaptureFormatMenu& target = fConsole->GetHDCaptureFormatMenu();
    const unsigned long other = target.GetCurrentValue() == 0x3400 ? 0x3300 : 0x3400;
    const unsigned short item = target.GetItemByValue(other);
    ASSERT_NE(item, 0);
    Choose(target, item);
    ASSERT_NE(preview.GetPreviewData(), nullptr) << "started again after the change";
    EXPECT_NE(preview.GetPreviewData(), before) << "a fresh capture";

    fConsole->GetDial().SetCurrentPage(0);
    EXPECT_EQ(preview.GetPreviewData(), nullptr) << "leaving the page stops the preview";
    fConsole.reset();
    EXPECT_TRUE(PreviewView::AllViews().empty()) << "the console's preview left the list";
}

// The page with a live frame of the interface's colour bars, as a user sees it on a display.
TEST_F(PreviewOnTheZel4, ThePreviewPageShowsALiveFrame)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    fConsole = std::make_unique<FireWireConsole>(fWindow->GetRootView(), fConfig);
    fConsole->GetDial().SetCurrentPage(2);
    auto* page = dynamic_cast<PreviewPage*>(fConsole->GetDial().GetPages().Nth(2));
    ASSERT_NE(page, nullptr);
    PreviewView& preview = page->GetScreen().GetPreview();
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3));
    auto taken = [&] { return preview.GetPreviewData() ? preview.GetPreviewData()->GetFramesTaken() : 0; };
    ASSERT_TRUE(RunUntil([&] { return taken() >= 3; }, "frames in the preview"));
    // Held between two frames: the picture on the display is the last frame drawn.
    preview.GetPreviewData()->Stop();
    for (int i = 0; i < 10; ++i)
        RunCurrentEventLoop(0.02);
    std::string const path = CheckAndKeep("firewire-preview-page.png");
    {
        std::lock_guard<std::mutex> hold(gMissingLock);
        EXPECT_TRUE(gMissing.empty()) << "keys without a text, first: " << *gMissing.begin();
    }
    // The first bar of the test picture is white, the last black: read back inside the picture.
    cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
    // The picture's place in the window: its own in the SD monitor, the monitor's in the screen,
    // the screen's in the page, the page's in the dial's pages and theirs in the console.
    Zorbine::Point origin{0, 0};
    for (View const* v :
         std::initializer_list<View const*>{&preview, &page->GetScreen().GetSDMonitor(), &page->GetScreen(),
                                            page, &fConsole->GetDial().GetPages()})
    {
        origin.x += v->GetOrigin().x;
        origin.y += v->GetOrigin().y;
    }
    const Zorbine::Size size = preview.GetDimensions();
    auto luma = [&](float fx)
    {
        const int x = static_cast<int>(origin.x + size.width * fx);
        const int y = static_cast<int>(origin.y + size.height / 2);
        cairo_surface_flush(shot);
        const unsigned char* row =
            cairo_image_surface_get_data(shot) + y * cairo_image_surface_get_stride(shot) + x * 4;
        return (row[0] + row[1] + row[2]) / 3;
    };
    EXPECT_GT(luma(1.0f / 16), 180) << "the white bar at the left";
    EXPECT_LT(luma(15.0f / 16), 60) << "the black bar at the right";
    cairo_surface_destroy(shot);

    // The HD picture in its monitor, and enlarged over the console (pictures for review).
    Choose(page->GetFormatMenu(), 2);
    for (int i = 0; i < 10; ++i)
        RunCurrentEventLoop(0.02);
    CheckAndKeep("firewire-preview-page-hd.png");
    page->GetScreen().HandleClicked();
    for (int i = 0; i < 10; ++i)
        RunCurrentEventLoop(0.02);
    CheckAndKeep("firewire-preview-enlarged.png");
}

// The Zel3 previews its pictures the same way.
class PreviewOnTheZel3 : public PreviewOnTheZel4
{
protected:
    bool UsesZel4() const override { return false; }
};

TEST_F(PreviewOnTheZel3, ThePreviewShowsTheInterfacesFrames)
{
    SetCapture(4, 0x400, 0x3000); // SD SDI, up-converted to 1080i 29.97
    PreviewPage& page = MakePage();
    EXPECT_EQ(page.GetFormatMenu().GetHDCode(), kdvh5);
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3));
    ASSERT_TRUE(RunUntil([&] { return Shown() >= 2; }, "two frames in the preview"));
    auto const* data =
        static_cast<unsigned char const*>(Preview().GetPreviewData()->GetFrameBuffer()->GetAddress());
    const uint32_t number =
        uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    const std::vector<uint8_t> picture = fHarness->NodeTestPicture(number);
    EXPECT_EQ(std::vector<uint8_t>(data + 4, data + 1440),
              std::vector<uint8_t>(picture.begin() + 4, picture.begin() + 1440));
}

// The HD picture: the interface sends its full-raster preview stream, which the preview takes and
// draws through the renderer's decoder.
TEST_F(PreviewOnTheZel4, TheHDPictureIsTakenFromTheFullRasterPreviewStream)
{
    SetCapture(7, 0x200, 0x6000); // HD SDI, 720p 59.94
    StreamAs(kFRPr, 0x08, 59.94);
    PreviewPage& page = MakePage();
    ASSERT_EQ(page.GetFormatMenu().GetNumItems(), 2u);
    Choose(page.GetFormatMenu(), 2);
    EXPECT_EQ(Preview().GetFormat().QTFormat(), kFRPr);
    EXPECT_EQ(Preview().GetFormat().Height(), 720u);
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3));
    ASSERT_TRUE(RunUntil([&] { return Shown() >= 2; }, "two HD frames in the preview"));
    EXPECT_GE(Preview().GetPreviewData()->GetDecoderFormat(), 0) << "drawn through the decoder";
    for (int i = 0; i < 5; ++i)
    {
        Preview().Inval();
        RunCurrentEventLoop(0.02); // drawn: the stream's bytes are no DV, the decoder copes
    }
}
