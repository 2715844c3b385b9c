// The CHANNEL page drawn in an offscreen window, saved as test-artifacts/channel-page-<type>.png for
// a look: a layout with its background picture, and the texture layout, whose texture stops above
// the preamp row and whose frames the page strokes itself.
#include "StripsRig.h"

#include "strips/ChannelPageUI.h"

#include "UI/Window.h"

#include "ReferencePicture.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>

#include <cairo.h>
#include <filesystem>

using namespace StripsTest;

namespace
{

constexpr int kWidth = 257;
constexpr int kHeight = 342;

class Client : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

// A plain white backdrop, so that whatever the page leaves unpainted shows white.
class Backdrop : public Zorbine::View
{
public:
    void DoDraw(Zorbine::DrawingContext& dc) override
    {
        dc.FillRect(GetLocalRect(), Zorbine::RGBAColor{1, 1, 1, 1});
    }
};

// The effects model with the given model-wide input features.
class FeaturesModel : public StripsModel
{
public:
    FeaturesModel(unsigned long features, DeviceFXReference::Traits const& traits)
        : StripsModel(FXRig::Info(), traits), fFeatures(features)
    {
    }
    unsigned long GetDeviceInputFeatures() override { return fFeatures; }
    unsigned long fFeatures;
};

struct Rgb
{
    int r, g, b;
};

Rgb At(cairo_surface_t* s, int x, int y)
{
    const uint32_t p = ReferencePicture::Pixel(s, x, y);
    return Rgb{int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}

// Draws the page of a model in a window and saves it; the caller destroys the picture.
cairo_surface_t* Picture(unsigned long features, uint32_t deviceFeatures, std::string const& name)
{
    ControlsTest::UseSkinPictures();
    EXPECT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    CarbonDispatchPendingEvents();
    devicerig::Log log;
    devicerig::StripCore core(log, StripsShape());
    // Every input a microphone input that may pair, with pad and phantom power per channel.
    DeviceFXReference::Traits traits = FeatureTraits(deviceFeatures);
    traits.inputFeatures.fill(DeviceFXReference::kMicFeatures | 128 | 256 | 4096);
    FeaturesModel model(features, traits);
    model.SetCoreDevice(&core);
    if (Value* pair = model.GetInputChannelValueByName(2, 0, 7))
        pair->SetHardwareValue(1, 0);
    Client client;
    std::unique_ptr<Zorbine::Window> window(
        Zorbine::Window::Create(client, UString("Channel", UString::kUTF8Encoding), 400, 500, 0));
    Backdrop backdrop;
    backdrop.PlaceInView(window->GetRootView(), 0, 0);
    backdrop.SetDimensions(400, 500);
    backdrop.ShowHide(true);
    ChannelPageUI page(&model, &backdrop);
    page.MoveTo(Zorbine::Point{0, 0});
    page.Connect(2, false);
    window->ShowHide(true);
    window->Activate();
    cairo_surface_t* shot = ReferencePicture::CaptureView(page, kWidth, kHeight);
    char const* binary = std::getenv("ORVO_BINARY_DIR");
    const std::string dir = std::string(binary != nullptr ? binary : ".") + "/test-artifacts";
    std::filesystem::create_directories(dir);
    EXPECT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_write_to_png(shot, (dir + "/" + name).c_str()));
    return shot;
}

TEST(ChannelPagePicture, TheBackgroundLayoutPaintsItsPicture)
{
    cairo_surface_t* shot = Picture(0x29, 0x1FF, "channel-page-1.png");
    // Inside the background picture (drawn at 5, 11), left of every control: not the white backdrop.
    const Rgb inside = At(shot, 8, 20);
    EXPECT_FALSE(inside.r == 255 && inside.g == 255 && inside.b == 255);
    cairo_surface_destroy(shot);
}

TEST(ChannelPagePicture, TheTextureLayoutStopsItsTextureAboveThePreampAndStrokesItsFrames)
{
    cairo_surface_t* shot = Picture(0x28, 0xFF, "channel-page-3.png");
    // The texture, drawn at (5, 11) like the background pictures, shows only from y = 150 down:
    // where the other layouts show their picture the backdrop shows through.
    const Rgb clipped = At(shot, 8, 20);
    EXPECT_EQ(255, clipped.r);
    EXPECT_EQ(255, clipped.g);
    EXPECT_EQ(255, clipped.b);
    // The stereo group's left edge, 12 pixels left of its label, one pixel wide in the frame grey.
    const Rgb edge = At(shot, 5, 110);
    EXPECT_NEAR(140, edge.r, 12);
    EXPECT_NEAR(139, edge.g, 12);
    EXPECT_NEAR(139, edge.b, 12);
    const Rgb beside = At(shot, 7, 110);
    EXPECT_EQ(255, beside.r);
    cairo_surface_destroy(shot);
}

} // namespace
