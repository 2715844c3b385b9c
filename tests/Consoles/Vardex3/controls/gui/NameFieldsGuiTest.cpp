// Every name field, overlay, solo light, group outline, numeric field and label in one window on
// the X server, saved as test-artifacts/name-fields-demo.png, with a few of its pixels checked: the
// lit solo lamp, the LCD's dimmed message panel and the numeric field's glare. Skipped without a
// display.
#include "controls/NameRig.h"

#include "analysis/AnalysisFieldStyles.h"
#include "analysis/NumericFieldStrategies.h"
#include "analysis/NumericTextEditField.h"
#include "analysis/ScopeStatusNotification.h"
#include "controls/ChannelNameViews.h"
#include "controls/ConsoleOverlays.h"
#include "controls/GroupOutline.h"

#include <cairo.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>

#include "support/BoundedWait.h"

using namespace ControlsTest;

namespace
{

// A grey panel with a group outline around the name fields.
class Panel : public Zorbine::View
{
public:
    // The fill comes first because it would paint over the outline. The two small rectangles span
    // y 2 to 14 and so straddle the outline's top edge at y 8.
    void DoDraw(Zorbine::DrawingContext& dc) override
    {
        dc.FillRect(GetLocalRect(), kRGBARightBGColor);
        DrawGroupOutline(dc, Zorbine::Rect{4, 8, 300, 120}, Zorbine::Rect{14, 2, 40, 12},
                         Zorbine::Rect{200, 2, 60, 12});
    }
};

struct AcceptAll : NumericFieldClient
{
    // Returning true accepts whatever number a field reports; both numeric fields below share this
    // one client.
    bool NumericFieldChanged(NumericField*, float, unsigned long) override { return true; }
};

TEST(NameFieldsGui, EveryWidgetInOneWindow)
{
    char const* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no display";
    // Keeps GTK from starting its accessibility bridge, so it has to be set before the GTK backend
    // is selected. The last argument 0 leaves a value from the environment as it is.
    setenv("NO_AT_BRIDGE", "1", 0);
    UseSkinPictures();
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));

    devicerig::Log log;
    // The order of these locals matters: they are destroyed in reverse, so the views go first,
    // then the window, then the model and the core it points to.
    TextCore core(log, NameRig::DefaultShape());
    DeviceFXReference model(NameRig::Info());
    model.SetCoreDevice(&core);
    core.fTexts[model.GetMixBusValueByName(0, 0, 8)->GetGlobalID()] = U("Mix 1");
    model.GetInputChannelStripValueByName(2, 0, 7, 0)->SetHardwareValue(1, 0);
    // Both sides of strip 2 get the same text, stored under each Value's own global ID, before any
    // view connects and asks for it.
    core.fTexts[model.GetInputChannelStripValueByName(2, 0, 8, 0)->GetGlobalID()] = U("Guitar");
    core.fTexts[model.GetInputChannelStripValueByName(2, 0, 8, 1)->GetGlobalID()] = U("Guitar");
    model.GetBusInputChannelStripValueByName(0, 1, 1, 0)->SetHardwareValue(1, 0);

    RigWindowClient client;
    std::unique_ptr<Zorbine::Window> window(Zorbine::Window::Create(client, U("Name fields"), 560, 330, 0));
    Panel panel;
    panel.PlaceInView(window->GetRootView(), 0, 0);
    panel.SetDimensions(560, 330);
    panel.ShowHide(true);

    ChannelNameView name;
    BusNameLegacyView bus;
    ChannelNameStaticView label;
    ChannelNameStaticView wide;
    ChannelNameStereoView stereo;
    ChannelNameStereoViewWithDeviceName withDevice;
    name.Connect(model.GetMixBusValueByName(0, 0, 8));
    bus.Connect(model.GetMixBusValueByName(0, 0, 8));
    label.Connect(model.GetMixBusValueByName(0, 0, 8));
    wide.Connect(model.GetMixBusValueByName(0, 0, 8));
    wide.SetSize(ChannelNameStaticView::kWide);
    stereo.Connect(&model, 2, false);
    stereo.AllowTextEdit(false);
    withDevice.Connect(&model, 2, false);
    const std::pair<Zorbine::View*, Zorbine::Point> places[] = {
        {&name, {14, 20}}, {&bus, {100, 18}},    {&label, {190, 20}},
        {&wide, {14, 44}}, {&stereo, {110, 44}}, {&withDevice, {200, 40}},
    };
    for (auto const& [view, at] : places)
    {
        view->PlaceInView(&panel, at);
        view->ShowHide(true);
    }

    ChannelGlareOverlay channelGlare;
    MeterGlareOverlay meterGlare;
    LCDGlareOverlay lcd;
    lcd.SetShowResourcesMessage(LCDGlareOverlay::kNotEnoughResourcesOptical);
    SoloLightFX solo;
    SoloLightLegacy soloLegacy;
    solo.Connect(&model);
    soloLegacy.Connect(&model);
    const std::pair<Zorbine::View*, Zorbine::Point> overlays[] = {
        {&channelGlare, {14, 80}}, {&meterGlare, {14, 140}}, {&lcd, {300, 10}},
        {&solo, {100, 80}},        {&soloLegacy, {160, 80}},
    };
    for (auto const& [view, at] : overlays)
    {
        view->PlaceInView(&panel, at);
        view->ShowHide(true);
    }

    // Declared before the fields because they keep a pointer to it.
    AcceptAll accept;
    AnalysisToolsNumericField percent;
    percent.SetClient(&accept);
    percent.SetDimensions(50, 12);
    percent.SetBounds(0, 1);
    // The test keeps no pointer to the new display object, so the field has to take it over and
    // delete it.
    percent.TransferStringDisplay(new StringDisplayPercentage);
    percent.SetValue(0.5f);
    NumericTextEditField frequency;
    frequency.SetClient(&accept);
    frequency.SetBounds(400, 480);
    frequency.TransferStringDisplay(new GeneralStringDisplay(U("%0.2f"), UString(), 1));
    frequency.SetValue(440);
    ScopeTextView caption;
    caption.SetTextAndResize(U("Hold-off"));
    TextViewButton button;
    button.SetText(U("A4 = 440 Hz"));
    button.SetDimensions(80, 14);
    Zorbine::View analysisView;
    analysisView.SetDimensions(240, 100);
    ScopeStatusNotification notice(&panel, &analysisView);
    const std::pair<Zorbine::View*, Zorbine::Point> analysis[] = {
        {&caption, {14, 210}}, {&percent, {80, 210}},       {&frequency, {140, 208}},
        {&button, {200, 210}}, {&analysisView, {300, 200}},
    };
    for (auto const& [view, at] : analysis)
    {
        view->PlaceInView(&panel, at);
        view->ShowHide(true);
    }
    notice.PlaceInView(&panel, 0, 0);
    // Runs once analysisView has its size and its place at 300,200, because the notice is
    // positioned against views that are already laid out.
    notice.ReCenter();
    notice.SetMessageIsDisplayed(true);

    window->ShowHide(true);
    char const* binary = std::getenv("ORVO_BINARY_DIR");
    const std::string dir = std::string(binary != nullptr ? binary : ".") + "/test-artifacts";
    // The result is ignored since the directory may exist from an earlier run. If it can't be
    // made, writing the picture fails and the test reports that nothing was shown.
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/name-fields-demo.png";

    // What the window shows, saved and read back: the lit legacy lamp's yellow cell, the LCD's
    // panel dimmed well below the grey, the numeric field black with its glare over the upper
    // half, and the status notice's box at half black over the grey. A loaded machine may draw late, so the
    // window is saved again until all three show or the deadline passes.
    struct Seen
    {
        // Red, green and blue from 0 to 255. They start at zero, which fails All(), so a run
        // without any readable picture can't pass and prints zeros in the failure message.
        std::array<int, 3> lamp, dimmed, upper, lower, notice;
        bool All() const
        {
            // The limits leave room for small colour differences. A box at half black halves the
            // grey below it, so a grey of 220 would come out near 110, inside the 90 to 130 band.
            return lamp[0] > 200 && lamp[1] > 170 && lamp[2] < 120 && dimmed[0] < 110 && lower[0] < 40 &&
                   upper[0] > lower[0] && notice[0] > 90 && notice[0] < 130;
        }
    } seen{};
    auto capture = [&]
    {
        // Removes the old picture first, so a failed write can't be hidden by reading back an
        // earlier one.
        std::remove(path.c_str());
        if (CarbonWriteWindowPNG(FrontWindow(), path.c_str()) != noErr)
            return false;
        cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(shot) != CAIRO_STATUS_SUCCESS)
        {
            // On failure cairo still returns a surface object, one in an error state, so it is
            // released on this path too.
            cairo_surface_destroy(shot);
            return false;
        }
        ::Rect structure;
        GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
        // Turns a point in a view into screen coordinates and subtracts the corner of the window's
        // structure region, where the saved picture begins.
        auto pixel = [&](Zorbine::View& v, float x, float y)
        {
            CGPoint s = EventInjector::Screen(v, x, y);
            const int px = int(s.x) - structure.left, py = int(s.y) - structure.top;
            cairo_surface_flush(shot);
            unsigned char const* row =
                cairo_image_surface_get_data(shot) + py * cairo_image_surface_get_stride(shot);
            // The stride counts bytes, so the row is found with a char pointer; only then is it
            // read as 32-bit pixels, with red in bits 16 to 23, green in 8 to 15 and blue in the
            // lowest eight.
            const uint32_t p = reinterpret_cast<uint32_t const*>(row)[px];
            return std::array<int, 3>{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
        };
        // Filled by position, so the order must match the members of Seen. The percent field is 12
        // high: y 2 lies in its upper half, under the glare, and y 10 in the lower.
        seen = Seen{pixel(soloLegacy, 2, 30), pixel(lcd, 20, 88), pixel(percent, 2, 2), pixel(percent, 2, 10),
                    pixel(notice, 3, 3)};
        cairo_surface_destroy(shot);
        return seen.All();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    bool shown = false;
    // Captures before looking at the clock, so at least one attempt is made. Running the event
    // loop between attempts is what lets the window draw; sleeping alone wouldn't.
    while (!(shown = capture()) && std::chrono::steady_clock::now() < deadline)
        RunCurrentEventLoop(0.05);
    EXPECT_TRUE(shown) << "the saved window never showed the lit lamp (" << seen.lamp[0] << ","
                       << seen.lamp[1] << "," << seen.lamp[2] << "), the dimmed LCD (" << seen.dimmed[0]
                       << "), the field's glare (" << seen.upper[0] << " over " << seen.lower[0]
                       << ") and the notice's half-black box (" << seen.notice[0] << ")";

    // The check above is an EXPECT, so a failure still gets here and both lights let go of the
    // model while it exists.
    solo.Disconnect();
    soloLegacy.Disconnect();
}

} // namespace
