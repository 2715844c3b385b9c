// The tuner window on the X server: a kernel given 0.7 s of a tone 12 cents above A4, the window
// refreshed and saved as test-artifacts/tuner-window-x11.png, with the lit parts checked where
// they must be: the note letter's blue, the left arrow dark (the tone is sharp), the right arrow
// lit. Skipped without a display.
#include "tuner/TunerMainPane.h"
#include "tuner/TunerPlugin.h"
#include "tuner/TuningAssist.h"

#include "analysis/TextView.h"
#include "analysis/TunerKernel.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "support/BoundedWait.h"
#include "support/TestPaths.h"

namespace
{

// The least a tuner needs of its owner: a title and a preference domain. The close notification
// does nothing, so the test must close the tuner itself at its end.
class Owner : public TunerWindowOwner
{
public:
    UString GetWindowTitle() const override { return UString("Karvo", UString::kUTF8Encoding); }
    UString GetPrefDomain() const override { return UString("tuner-gui", UString::kUTF8Encoding); }
    void WindowClosedNotification(Zorbine::Window*) override {}
};

TEST(TunerGui, ADetunedToneInARealWindow)
{
    char const* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as no display, the same as an unset one.
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no display";
    // The last argument, 0, keeps a value the environment already has.
    setenv("NO_AT_BRIDGE", "1", 0);
    CFStringRef resources = CFStringCreateWithCString(
        nullptr, testsupport::BuildPath(VARDEX_SKIN_DIR).c_str(), kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(resources);
    CFRelease(resources);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));

    Owner owner;
    // With no controller there is no hub to feed the kernel, so the loop below hands it the
    // samples directly.
    TunerPlugin tuner(nullptr, nullptr, owner);
    tuner.Open();
    tuner.Start();
    TunerKernel& kernel = *tuner.GetKernel();
    // Twelve cents are 12/1200 of an octave, a factor of about 1.00696, which makes the tone about
    // 443.06 Hz.
    const double hz = 440 * std::pow(2.0, 12.0 / 1200);
    std::vector<float> left(64), right(64);
    float* channels[2] = {left.data(), right.data()};
    // Whole blocks of 64 frames: at 44100 Hz the 0.7 s come to about 30870 frames, so 483 blocks
    // run and the last one goes slightly past the end.
    for (long n = 0; n < long(0.7 * kernel.fSampleRate); n += 64)
    {
        // The phase is taken from n + i, not i alone, so the sine runs on unbroken from one block
        // to the next.
        for (long i = 0; i < 64; ++i)
            left[i] = right[i] = 0.5f * float(std::sin(2 * M_PI * hz * double(n + i) / kernel.fSampleRate));
        std::array<bool, 2> flags{false, false};
        kernel.Process(channels, 64, 0, flags);
    }
    MainPane::MainPane& pane = *tuner.GetMainPane();
    pane.UpdateDisplay();
    ASSERT_EQ(pane.GetTuningAssist()->GetArrowState(), TuningAssist::Pane::kSharp);
    // Only "+12." is compared, which leaves the digits after the point free.
    EXPECT_EQ(pane.GetCentsReadout()->GetTextLayout()->GetText().utf8_str().substr(0, 4), "+12.");

    char const* binary = std::getenv("ORVO_BINARY_DIR");
    const std::string dir = std::string(binary != nullptr ? binary : ".") + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/tuner-window-x11.png";
    // The content's pixel at a pane point, from the saved picture.
    struct Seen
    {
        std::array<int, 3> letter, leftArrow, rightArrow;
        bool All() const
        {
            // Indexes are 0 red, 1 green, 2 blue. An unlit arrow is a grey of 0.12549, about 32 of
            // 255, so it falls under 60, while the arrow lit at 12 cents has its red near full.
            return letter[2] > 200 && letter[0] > 100 && leftArrow[0] < 60 && rightArrow[0] > 150;
        }
    } seen{};
    // Takes one picture and fills seen. A picture that cannot be written or read gives false, so
    // the wait below just tries again. The old file goes first, so that a stale picture is never
    // read.
    auto capture = [&]
    {
        std::remove(path.c_str());
        if (CarbonWriteWindowPNG(FrontWindow(), path.c_str()) != noErr)
            return false;
        cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(shot) != CAIRO_STATUS_SUCCESS)
        {
            cairo_surface_destroy(shot);
            return false;
        }
        ::Rect structure, content;
        GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
        GetWindowBounds(FrontWindow(), kWindowContentRgn, &content);
        auto pixel = [&](int x, int y)
        {
            // The picture starts at the window's frame, the points at its content, so the offset
            // between the two rectangles is added.
            const int px = x + content.left - structure.left, py = y + content.top - structure.top;
            cairo_surface_flush(shot);
            // The stride counts bytes, so the row is found through a byte pointer and only then
            // read as 32-bit pixels.
            unsigned char const* row =
                cairo_image_surface_get_data(shot) + py * cairo_image_surface_get_stride(shot);
            const uint32_t p = reinterpret_cast<uint32_t const*>(row)[px];
            return std::array<int, 3>{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
        };
        // The letter A's left stroke; the arrows' middles (the first at x 162..192, y 150 - 62).
        seen = Seen{pixel(225, 100), pixel(175, 88), pixel(315, 88)};
        // The surface owns the pixels, so it goes only after the last one is read.
        cairo_surface_destroy(shot);
        return seen.All();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    bool shown = false;
    // The capture comes before the clock is looked at, so at least one is tried; between tries the
    // event loop runs, which lets the window paint.
    while (!(shown = capture()) && std::chrono::steady_clock::now() < deadline)
        RunCurrentEventLoop(0.05);
    EXPECT_TRUE(shown) << "the window did not show the letter and the lit right arrow: letter "
                       << seen.letter[0] << "," << seen.letter[1] << "," << seen.letter[2] << " left arrow "
                       << seen.leftArrow[0] << " right arrow " << seen.rightArrow[0];
    tuner.Close();
}

} // namespace
