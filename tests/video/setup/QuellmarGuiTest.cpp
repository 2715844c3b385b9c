// The video setup application's window on a real display (the GTK back end; under Xvfb in the
// test run) against the driver host program with a simulated PCI card and a simulated Zel4: every
// text is found in the bundle's table (no key shows), no text crosses another or leaves its view,
// and the window's picture goes to the build tree's test artifacts (a reviewed picture of it is
// kept beside this file as QuellmarPCIWindow.png).
#include "LayoutCheck.h"
#include "SetupFixture.h"
#include "SoundSystemFixture.h"

#include "CoreFoundation/CFRunLoop.h"
#include "XML/MissingStrings.h"
#include "setup/ConsoleApplication.h"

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
        SetMissingStringObserver(nullptr);
        SoundSystemWithHost::TearDown();
    }
};

TEST_F(QuellmarGui, ThePCICardsWindowShowsEveryTextClearly)
{
    char const* display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    quellmartest::UseQuellmarResources();
    SetMissingStringObserver(RecordMissing);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(
        Start({"Lumac", "Zel4"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), {"--video-device", "zel4"}))
        << Logs();
    {
        CompleteVideoServiceFactory factory(nullptr);
        for (int waited = 0; waited < kGuardMs && factory.GetNumServices() < 2; waited += 20)
        {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
            factory.UpdateServiceList();
        }
        ASSERT_EQ(factory.GetNumServices(), 2u) << "the card and the Zel4 within the guard\n" << Logs();
    }
    ConsoleApplication app{Application::PlatformParameters()};
    app.FinishedLaunching();
    app.OpenApplication(); // as the operating system asks at a start from the command line
    ASSERT_FALSE(app.GetDeviceWindows().empty());
    ConsoleWindow& card = *app.GetDeviceWindows()[0];
    ASSERT_TRUE(card.IsShown()) << "the card's window";
    for (int i = 0; i < 25; ++i)
        RunCurrentEventLoop(0.02);

    LayoutCheck layout;
    layout.CheckEveryWindow("the PCI card's window");
    EXPECT_TRUE(layout.Faults().empty()) << layout.Faults();
    {
        std::lock_guard<std::mutex> hold(gMissingLock);
        EXPECT_TRUE(gMissing.empty()) << "keys without a text, first: " << *gMissing.begin();
    }

    const char* binary = getenv("ORVO_BINARY_DIR");
    std::string const dir = std::string(binary ? binary : ".") + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    std::string const path = dir + "/quellmar-pci-window.png";
    std::remove(path.c_str());
    ASSERT_EQ(CarbonWriteWindowPNG(FrontWindow(), path.c_str()), noErr);
    cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
    EXPECT_GE(cairo_image_surface_get_width(shot), 700);
    EXPECT_GE(cairo_image_surface_get_height(shot), 497);
    cairo_surface_destroy(shot);
}
} // namespace
