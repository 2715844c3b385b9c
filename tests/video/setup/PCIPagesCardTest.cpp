// The PCI console's pages on the simulated card with its real driver in this process: the live
// preview at priority 1 takes the card's pictures and yields to a capture client of priority 3,
// and each page as it is drawn (every text resolved, none crossing another), with its picture in
// the build tree's test artifacts (the reviewed ones are kept beside this file).
#include "LayoutCheck.h"
#include "PCIVideoCardPlug.h"
#include "SetupFixture.h"

#include "CoreFoundation/CoreFoundation.h"
#include "PCIConsole/PCIAudioPage.h"
#include "PCIConsole/PCIPreviewPage.h"
#include "XML/MissingStrings.h"
#include "lib/VideoServiceFactory.h"
#include "pci/PCIVideoConfig.h"
#include "support/BoundedWait.h"

#include <cairo.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace Zorbine;
using quellmartest::U;

namespace
{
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

class PCIPagesOnTheCard : public ::testing::Test, public Window::WindowEventClient
{
protected:
    void Plug(uint32_t model)
    {
        quellmartest::UseQuellmarResources();
        setenv("NO_AT_BRIDGE", "1", 0);
        ASSERT_TRUE(CarbonBackendSelect(HasDisplay() ? kCarbonBackendGtk : kCarbonBackendOffscreen));
        SetMissingStringObserver(RecordMissing);
        fCard = std::make_unique<pcivideotest::PluggedCard>(model);
        ASSERT_TRUE(fCard->Started());
        fCard->SetGenlocked(true);
        PCIVideoServiceFactory factory(nullptr);
        ASSERT_TRUE(RunUntil(
            [&]
            {
                factory.UpdateServiceList();
                return factory.GetNumServices() == 1;
            },
            "the card's service"));
        fConfig = factory.GetNthService(0).CreateVideoConfig();
        ASSERT_TRUE(fConfig);
        fWindow = Window::Create(*this, U(model == 1 ? "Lumac" : "OQL-SDI"), 700, 394, 4);
        fWindow->ShowHide(true);
    }
    void TearDown() override
    {
        fPage.reset();
        if (fWindow)
        {
            CarbonDispatchPendingEvents();
            Window::DestroyWindow(fWindow);
        }
        SetMissingStringObserver(nullptr);
        fConfig = VideoConfigPtr();
        fCard.reset();
    }
    void WindowClosedNotification(Window*) override {}

    // Runs the main run loop (moving the card's due frames) until ready() holds.
    template <class Ready> bool RunUntil(Ready ready, std::string const& what)
    {
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
        while (!ready())
        {
            if (CFAbsoluteTimeGetCurrent() >= deadline)
            {
                ADD_FAILURE() << "waited in vain for " << what;
                return false;
            }
            if (fCard)
                fCard->CatchUpVideo();
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
            CarbonDispatchPendingEvents();
        }
        return true;
    }
    void Settle()
    {
        for (int i = 0; i < 10; ++i)
        {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
            CarbonDispatchPendingEvents();
        }
    }
    // Draws the window afresh, checks its texts and writes its picture to the test artifacts.
    void CheckAndKeep(char const* name)
    {
        Settle();
        LayoutCheck layout;
        layout.CheckEveryWindow(name);
        EXPECT_TRUE(layout.Faults().empty()) << layout.Faults();
        {
            std::lock_guard<std::mutex> hold(gMissingLock);
            EXPECT_TRUE(gMissing.empty()) << "keys without a text, first: " << *gMissing.begin();
        }
        const char* binary = getenv("ORVO_BINARY_DIR");
        std::string const dir = std::string(binary ? binary : ".") + "/test-artifacts";
        mkdir(dir.c_str(), 0755);
        std::string const path = dir + "/" + name;
        std::remove(path.c_str());
        ASSERT_EQ(CarbonWriteWindowPNG(FrontWindow(), path.c_str()), noErr);
        cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
        EXPECT_GE(cairo_image_surface_get_width(shot), 700);
        cairo_surface_destroy(shot);
    }
    PCIConsole::PreviewPage& MakePreviewPage()
    {
        auto* page = new PCIConsole::PreviewPage(fConfig, fWindow->GetRootView());
        page->PlaceInView(fWindow->GetRootView(), 0, 0);
        page->SetDimensions(700, 394);
        page->ShowHide(true);
        fPage.reset(page);
        return *page;
    }

    std::unique_ptr<pcivideotest::PluggedCard> fCard;
    VideoConfigPtr fConfig;
    Window* fWindow = nullptr;
    std::unique_ptr<View> fPage;
};
} // namespace

// The preview shows the card's pictures at priority 1, stops at once when a priority-3 client takes
// the card, starts again by itself when that client lets it go, and drops its picture after the
// card loses its lock, until the lock returns.
TEST_F(PCIPagesOnTheCard, LivePreviewYieldsToAPriorityThreeClient)
{
    Plug(2);
    PCIConsole::PreviewView& preview = MakePreviewPage().GetScreen().GetPreview();
    auto showing = [&] { return preview.GetPreviewData() && preview.GetPreviewData()->HasPicture(); };
    ASSERT_TRUE(RunUntil(showing, "the preview's first picture"));
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 1u);

    // The other client claims the card from a thread of its own, as another program would: the
    // driver asks it to retry until the preview has let the card go on this main thread.
    VideoConfigPtr other = fConfig->GetService().CreateVideoConfig();
    VideoIsocPtr capture = other->GetService().CreateVideoIsoc(other, 3);
    ASSERT_TRUE(capture);
    std::atomic<int> claimed{-1};
    std::thread claim([&] { claimed = capture->AcquireHW() ? 1 : 0; });
    const bool yielded = RunUntil([&] { return claimed.load() >= 0; }, "the priority-3 claim to be answered");
    claim.join();
    ASSERT_TRUE(yielded);
    ASSERT_EQ(claimed.load(), 1) << "a capture client of priority 3 takes the card";
    EXPECT_EQ(preview.GetPreviewData(), nullptr) << "the preview stopped";
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 3u);

    capture->ReleaseHW();
    capture = VideoIsocPtr();
    ASSERT_TRUE(RunUntil(showing, "the preview to start again"));

    fCard->SetGenlocked(false);
    ASSERT_TRUE(RunUntil([&] { return !preview.GetPreviewData()->HasPicture(); }, "the picture to go"));
    fCard->SetGenlocked(true);
    ASSERT_TRUE(RunUntil(showing, "the picture to come back with the lock"));
}

// Without lock no frame is shown: the last picture stays through the ticks that remain of four
// without a new one, and the next tick takes it away (ticks driven here, the run loop held).
TEST_F(PCIPagesOnTheCard, ThePictureOutlastsFourTicksWithoutANewFrame)
{
    Plug(1);
    PCIConsole::PreviewView& preview = MakePreviewPage().GetScreen().GetPreview();
    ASSERT_TRUE(RunUntil([&] { return preview.GetPreviewData() && preview.GetPreviewData()->HasPicture(); },
                         "the preview's first picture"));
    PCIConsole::PreviewView::PreviewData& data = *preview.GetPreviewData();
    fCard->SetGenlocked(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    while (fConfig->GetLastStatus() & VideoConfig::kStatusGenlock)
    {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "waited in vain for the card's status to lose the lock";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(data.HasPicture());
    const int missed = data.GetMissCount();
    for (int tick = missed; tick < PCIConsole::PreviewView::kMissesShown; ++tick)
    {
        data.DoTimerCallback();
        EXPECT_TRUE(data.HasPicture()) << "tick " << tick + 1 << " without a new frame keeps the picture";
    }
    data.DoTimerCallback();
    EXPECT_FALSE(data.HasPicture()) << "the fifth tick without a new frame takes it away";
    EXPECT_TRUE(data.GetMessage().utf8_str().empty()) << "the backdrop shows no message";
}

// The Preview page with its live picture and the colour-correction panel shown over it.
TEST_F(PCIPagesOnTheCard, ThePreviewPageShowsEveryTextClearly)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    Plug(2);
    fConfig->GetPCIVideoConfig(false)->SetColorDecisionList(false, IdentityColorDecisionList(false),
                                                            VideoConfig::kSendNow);
    PCIConsole::Screen& screen = MakePreviewPage().GetScreen();
    auto showing = [&]
    { return screen.GetPreview().GetPreviewData() && screen.GetPreview().GetPreviewData()->HasPicture(); };
    ASSERT_TRUE(RunUntil(showing, "the preview's first picture"));
    screen.GetColorCorrection().ShowHideWithFade(true);
    ASSERT_TRUE(RunUntil([&] { return screen.GetColorCorrection().GetFadeState() == ASCCDLControl::kShown; },
                         "the panel to fade in"));
    CheckAndKeep("pci-preview-page.png");
}

// The Audio page of each model.
TEST_F(PCIPagesOnTheCard, TheAudioPagesShowEveryTextClearly)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    for (uint32_t model : {1u, 2u})
    {
        SCOPED_TRACE(model);
        TearDown();
        fWindow = nullptr;
        Plug(model);
        auto* page = new AudioPage(fConfig);
        page->PlaceInView(fWindow->GetRootView(), 0, 0);
        page->SetDimensions(700, 394);
        page->ShowHide(true);
        fPage.reset(page);
        ASSERT_GT(page->Count(), 0u) << "the model's layout";
        CheckAndKeep(model == 1 ? "pci-audio-page-lumac.png" : "pci-audio-page-oql-sdi.png");
    }
}
