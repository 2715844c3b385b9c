// The channel-names window on a real display (the GTK back end; under Xvfb in the test run),
// against the driver host program with two simulated interfaces and the driver's plug-in in this
// process's sound system: the first interface selected, two channels renamed, a name being edited;
// the window's picture is taken from the screen into the build tree's test artifacts.
#include "SoundSystemFixture.h"

#include "channelnames/CNApp.h"
#include "channelnames/CNConsole.h"

#include "Carbon/CarbonBackend.h"
#include "Carbon/CarbonEvents.h"
#include "support/TestPaths.h"

#include <CoreFoundation/CFBundle.h>

#include <cairo.h>
#include <sys/stat.h>

namespace
{
class TaviskGui : public SoundSystemWithHost
{
};

TEST_F(TaviskGui, TheWindowOnTheScreen)
{
    char const* display = getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    CFStringRef resources = CFStringCreateWithCString(
        nullptr, testsupport::BuildPath(TAVISK_RESOURCES_DIR).c_str(), kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(resources);
    CFRelease(resources);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(Start({"Karvo", "Brisko"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    AudioDeviceID const karvo = Named("Orvo Karvo");
    for (auto [channel, text] : {std::pair{1u, CFSTR("Kick")}, std::pair{2u, CFSTR("Snare")}})
        ASSERT_EQ(AudioDeviceSetProperty(karvo, nullptr, channel, true,
                                         kAudioDevicePropertyChannelNameCFString, sizeof text, &text),
                  0);
    {
        CNApp app{Zorbine::Application::PlatformParameters()};
        app.FinishedLaunching();
        CNConsole& c = *app.GetConsole();
        ASSERT_EQ(c.GetDeviceStrips().size(), 2u) << Logs();
        ASSERT_EQ(c.GetCurrentInputList()->Get(0)->GetBox().GetEdit()->GetText().utf8_str(), "Kick");
        c.GetCurrentInputList()->Get(2)->Select();
        for (int i = 0; i < 50; ++i)
            RunCurrentEventLoop(0.02);

        const char* binary = getenv("ORVO_BINARY_DIR");
        std::string const dir = std::string(binary ? binary : ".") + "/test-artifacts";
        mkdir(dir.c_str(), 0755);
        std::string const path = dir + "/tavisk-window.png";
        std::remove(path.c_str());
        ASSERT_EQ(CarbonWriteWindowPNG(FrontWindow(), path.c_str()), noErr);
        cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
        EXPECT_GE(cairo_image_surface_get_width(shot), 600);
        EXPECT_GE(cairo_image_surface_get_height(shot), 400);
        // The selected interface's row is drawn in the highlight colour (64, 179, 255).
        cairo_surface_flush(shot);
        int highlighted = 0;
        int const w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);
        for (int y = 0; y < h; ++y)
        {
            auto const* row = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(shot) +
                                                                y * cairo_image_surface_get_stride(shot));
            for (int x = 0; x < w; ++x)
            {
                uint32_t const px = row[x];
                if (std::abs(int((px >> 16) & 0xFF) - 64) < 4 && std::abs(int((px >> 8) & 0xFF) - 179) < 4 &&
                    std::abs(int(px & 0xFF) - 255) < 4)
                    ++highlighted;
            }
        }
        EXPECT_GT(highlighted, 60 * 20) << "the selected row";
        cairo_surface_destroy(shot);
    }
}
} // namespace
