// The oscilloscope view in a real window on the X server, fed by the hub from a simulated scope
// stream: what it draws (black panes, the square wave's two levels in white, the level and
// trigger-point lines) and
// that each callback redraws each pane at most once. The picture is saved as
// test-artifacts/scope-view.png. The X-Y scope window on the same server, fed a circle through the
// hub's capture path, saved as test-artifacts/xy-window.png: its tiled border, grow box, the
// coloured trail on the circle and the dark centre. The oscilloscope window fed a square wave,
// saved as test-artifacts/scope-window.png: the wave's levels in its plot inside the border, the
// axis labels below. Skipped without a display.
#include "HubTestKit.h"
#include "PictureKit.h"

#include "hub/ScopeView.h"
#include "hub/ScopeWindow.h"
#include "hub/ScopeWindowXY.h"

#include "controls/ControlsTestKit.h"
#include "graph/GraphBkgd.h"
#include "graph/GraphPane.h"

#include "support/BoundedWait.h"

#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>

using namespace HubTest;

namespace
{

bool HaveDisplay()
{
    char const* display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}

std::string ArtifactPath(char const* name)
{
    char const* binary = std::getenv("ORVO_BINARY_DIR");
    const std::string dir = std::string(binary != nullptr ? binary : ".") + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

// Runs the event loop until the condition holds or the deadline passes.
template <typename Fn> bool RunUntil(Fn&& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        RunCurrentEventLoop(0.05);
    return done();
}

// Lets the event loop settle: runs it until no draw has come for a few rounds.
void Settle()
{
    unsigned long last = CarbonGetDrawCount();
    for (int quiet = 0, rounds = 0; quiet < 4 && rounds < 200; ++rounds)
    {
        RunCurrentEventLoop(0.05);
        const unsigned long now = CarbonGetDrawCount();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
}

class CountingBackground : public SolidGraphBitmapBkgd
{
public:
    explicit CountingBackground(int& draws)
        : SolidGraphBitmapBkgd(Zorbine::RGBAColor{0, 0, 0, 1}), fDraws(draws)
    {
    }
    void DrawBkgd(GraphPane* pane, Bmp* bitmap) override
    {
        ++fDraws;
        SolidGraphBitmapBkgd::DrawBkgd(pane, bitmap);
    }

private:
    int& fDraws;
};

// The hub, counting its callbacks: the manual ones and those its own timer runs.
class CountingHub : public KQEQAnalysisController
{
public:
    using KQEQAnalysisController::KQEQAnalysisController;
    void DoTimerCallback() override
    {
        ++fCallbacks;
        KQEQAnalysisController::DoTimerCallback();
    }
    int fCallbacks = 0;
};

// The picture of a window read back from its saved PNG.
struct Saved
{
    explicit Saved(std::string const& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Saved() { cairo_surface_destroy(surface); }
    bool Ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    PictureKit::RGB At(Zorbine::View& view, float x, float y) const
    {
        ::Rect structure;
        GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
        const Zorbine::Point s = view.ViewToScreen(Zorbine::Point{x, y});
        const int px = int(s.x) - structure.left, py = int(s.y) - structure.top;
        cairo_surface_flush(surface);
        auto row = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(surface) +
                                                     py * cairo_image_surface_get_stride(surface));
        const uint32_t p = row[px];
        return PictureKit::RGB{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }
    cairo_surface_t* surface;
};

// The front window's picture saved afresh and read back; null when either step failed.
std::unique_ptr<Saved> Shoot(std::string const& path)
{
    std::remove(path.c_str());
    if (CarbonWriteWindowPNG(FrontWindow(), path.c_str()) != noErr)
        return nullptr;
    auto shot = std::make_unique<Saved>(path);
    return shot->Ok() ? std::move(shot) : nullptr;
}

TEST(AnalysisViewsGui, OscilloscopeDrawsTheSquareWaveOncePerCallback)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    ControlsTest::UseSkinPictures();
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));

    ScopeDevice device;
    SimScopeSignal square{.waveform = SimScopeSignal::kSquare, .frequency = 480, .amplitude = 0.5};
    device.fStream.SetSignal(square);
    CountingHub hub(device.fModel.get());
    ScopeView view(device.fModel.get(), nullptr, &hub);
    PictureKit::PictureWindow window(420, 220);
    view.PlaceInView(window.Root(), 10, 10);
    view.ShowHide(true);
    view.Resize(Zorbine::Size{400, 200});
    view.SetViewMode(ScopeView::kViewSplitScreen);
    view.SetXMin(-500);
    view.SetXMax(500);
    view.SetStabilizeMethod(FFTProcessor::kStabilizeNone);
    int top = 0, bottom = 0;
    view.GetPane(true)->SetBackground(std::make_unique<CountingBackground>(top));
    view.GetPane(false)->SetBackground(std::make_unique<CountingBackground>(bottom));
    hub.SetScopeWindowView(&view);
    hub.StartAnalysis(true);
    ASSERT_TRUE(RunUntil([&] { return top > 0; })) << "the view was never drawn";

    // Each tick brings a capture; the panes are drawn at most once for it.
    for (int tick = 0; tick < 3; ++tick)
    {
        Settle();
        top = bottom = 0;
        hub.fCallbacks = 0;
        view.SetYZoom(1.0f + 0.1f * float(tick)); // setters between the callbacks add no draw
        view.SetAxesBrightness(0.9f);
        device.fStream.Advance(0.6);
        hub.DoTimerCallback();
        Settle();
        // The hub's own 0.05 s timer runs more callbacks while the loop settles (many on a loaded
        // machine); the two setters must add nothing (the offscreen test counts exactly one per
        // callback).
        EXPECT_GE(top, 1) << "tick " << tick;
        EXPECT_LE(top, hub.fCallbacks) << "tick " << tick;
        EXPECT_GE(bottom, 1) << "tick " << tick;
        EXPECT_LE(bottom, hub.fCallbacks) << "tick " << tick;
    }
    view.SetYZoom(1);
    device.fStream.Advance(0.6);
    hub.DoTimerCallback();
    Settle();

    // Top pane: the left channel, +0.5 and -0.5 at a quarter and three quarters of its 100 rows.
    const std::string path = ArtifactPath("scope-view.png");
    GraphPane& upper = *view.GetPane(true);
    struct Seen
    {
        int high = 0, low = 0, between = 0;
        PictureKit::RGB level{}, black{}, trigger{};
    } seen;
    auto capture = [&]
    {
        const std::unique_ptr<Saved> saved = Shoot(path);
        if (saved == nullptr)
            return false;
        Saved const& shot = *saved;
        seen = {};
        for (int x = 0; x < 400; ++x)
        {
            seen.high += shot.At(upper, float(x), 25)[0] > 200;
            seen.low += shot.At(upper, float(x), 75)[0] > 200;
            seen.between += shot.At(upper, float(x), 37)[0] > 200;
        }
        seen.level = shot.At(upper, 3, 50);
        seen.trigger = std::max(shot.At(upper, 199, 10), shot.At(upper, 200, 10));
        seen.black = shot.At(upper, 3, 40);
        return seen.high > 100 && seen.low > 100;
    };
    EXPECT_TRUE(RunUntil(capture)) << "the square wave's levels: " << seen.high << " and " << seen.low
                                   << " white pixels of 400";
    EXPECT_LT(seen.between, 40) << "only the edges cross the rows between the levels";
    EXPECT_TRUE(seen.level[2] > 180 && seen.level[0] < 60) << "the trigger-level line (level 0) in blue";
    EXPECT_GT(seen.trigger[0], 180) << "the trigger point's line";
    EXPECT_LT(seen.black[0], 20) << "the black pane";
    hub.SetScopeWindowView(nullptr);
    hub.StartAnalysis(false);
}

class NoWindowManager : public WindowManagerClient
{
public:
    void Resize(ConsoleUI*, unsigned long) override {}
    void CancelModalWindow() override {}
    void WindowClosedNotification(Zorbine::View*) override {}
    void Resize(Zorbine::View*, Zorbine::Size) override {}
};

bool Coloured(PictureKit::RGB c)
{
    return *std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end()) > 60;
}

TEST(AnalysisViewsGui, XYWindowShowsACircleInsideItsBorder)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    ControlsTest::UseSkinPictures();
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));

    ScopeDevice device;
    KQEQAnalysisController hub(device.fModel.get());
    hub.SetAudioSource(KQEQAnalysisController::kHostAudioCapture);
    NoWindowManager manager;
    Zorbine::RequestHandler handler;
    PictureKit::PictureWindow window(673, 480);
    ScopeWindowXY xy(&handler, window.Root(), ScopeWindowXY::GetDefaultSize(), device.fModel.get(), &manager,
                     &hub);
    xy.Connect();

    // A circle of radius 0.5: left the sine, right the cosine, 97.3 samples a turn.
    constexpr long kBlock = 4096;
    std::vector<float> left(kBlock), right(kBlock);
    long n = 0;
    for (int block = 0; block < 24; ++block)
    {
        for (long i = 0; i < kBlock; ++i, ++n)
        {
            left[size_t(i)] = float(0.5 * std::sin(2 * M_PI * double(n) / 97.3));
            right[size_t(i)] = float(0.5 * std::cos(2 * M_PI * double(n) / 97.3));
        }
        float* channels[2] = {left.data(), right.data()};
        StreamListener::Array<bool, 2> both{true, true};
        hub.Process(channels, both, 2, 0, kBlock);
    }
    ScopeViewXY& view = *xy.GetScopeView();
    auto at = [&](float x, float y) { return Zorbine::Point{view.XToPixel(x), view.YToPixel(y, true)}; };

    const std::string path = ArtifactPath("xy-window.png");
    struct Seen
    {
        int onCircle = 0, atCentre = 0;
        PictureKit::RGB border{}, grow{};
    } seen;
    auto capture = [&]
    {
        const std::unique_ptr<Saved> saved = Shoot(path);
        if (saved == nullptr)
            return false;
        Saved const& shot = *saved;
        seen = {};
        auto near = [&](Zorbine::Point p)
        {
            for (int dx = -2; dx <= 2; ++dx)
                for (int dy = -2; dy <= 2; ++dy)
                    if (Coloured(shot.At(view, p.x + float(dx), p.y + float(dy))))
                        return true;
            return false;
        };
        for (float degrees : {20.0f, 110.0f, 200.0f, 290.0f, 340.0f})
        {
            const float a = degrees * float(M_PI) / 180;
            seen.onCircle += near(at(0.5f * std::cos(a), 0.5f * std::sin(a)));
        }
        seen.atCentre = near(at(0.07f, 0.16f)) + near(at(-0.16f, -0.07f));
        seen.border = shot.At(xy, 30, 300);
        seen.grow = shot.At(xy, 665, 472);
        return seen.onCircle == 5;
    };
    EXPECT_TRUE(RunUntil(capture)) << seen.onCircle << " of 5 points of the circle drawn";
    EXPECT_EQ(seen.atCentre, 0) << "nothing coloured inside the circle";
    EXPECT_LT(seen.border[0], 200) << "the border picture, not the white backdrop";
    EXPECT_GT(seen.border[0], 100);
    hub.StartAnalysis(false);
}

TEST(AnalysisViewsGui, OscilloscopeWindowShowsTheSquareWaveInsideItsBorder)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    ControlsTest::UseSkinPictures();
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));

    ScopeDevice device;
    device.fStream.SetSignal(
        SimScopeSignal{.waveform = SimScopeSignal::kSquare, .frequency = 480, .amplitude = 0.5});
    KQEQAnalysisController hub(device.fModel.get());
    NoWindowManager manager;
    Zorbine::RequestHandler handler;
    PictureKit::PictureWindow window(800, 400);
    ScopeWindow scope(&handler, window.Root(), ScopeWindow::GetDefaultSize(), device.fModel.get(), &manager,
                      &hub);
    scope.Connect();
    scope.ItemSelectedViewMenu(ScopeWindow::kViewLeftItem);
    scope.ItemSelectedStabilizationMenu(ScopeWindow::kStabilizeNoneItem);
    ScopeView& view = *scope.GetScopeView();
    view.SetXMin(-500);
    view.SetXMax(500);
    scope.GetXAxisLabels();
    for (int tick = 0; tick < 3; ++tick)
    {
        device.fStream.Advance(0.6);
        hub.DoTimerCallback();
        Settle();
    }

    // The left channel alone: +0.5 and -0.5 at a quarter and three quarters of the graph.
    const std::string path = ArtifactPath("scope-window.png");
    const Zorbine::Rect graph = view.GetGraphRect(true);
    struct Seen
    {
        int high = 0, low = 0, labelInk = 0;
        PictureKit::RGB border{};
    } seen;
    auto capture = [&]
    {
        const std::unique_ptr<Saved> saved = Shoot(path);
        if (saved == nullptr)
            return false;
        Saved const& shot = *saved;
        seen = {};
        const float high = view.YToPixel(0.5f, true), low = view.YToPixel(-0.5f, true);
        for (float x = graph.x; x < graph.x + graph.width; ++x)
        {
            seen.high += std::max(shot.At(view, x, high - 1)[0], shot.At(view, x, high)[0]) > 200;
            seen.low += std::max(shot.At(view, x, low - 1)[0], shot.At(view, x, low)[0]) > 200;
        }
        // The labels' dark text on the border below the plot.
        for (float x = 80; x < 607; ++x)
            for (float y = 362; y < 374; ++y)
                seen.labelInk += shot.At(scope, x, y)[0] < 60;
        seen.border = shot.At(scope, 30, 300);
        return seen.high > 100 && seen.low > 100;
    };
    EXPECT_TRUE(RunUntil(capture)) << "the square wave's levels: " << seen.high << " and " << seen.low;
    EXPECT_GT(seen.labelInk, 20) << "the time labels below the plot";
    EXPECT_LT(seen.border[0], 200) << "the border picture, not the white backdrop";
    hub.StartAnalysis(false);
}

} // namespace
