// Panes drawn in an offscreen window: an EQ-like curve with its band handles and width bars
// compared with a reference picture (ORVO_UPDATE_GOLDEN=1 writes it), and the two drawing paths'
// handling of what lies under the plots.
#include "GraphTestKit.h"

#include "graph/EQControlPoints.h"
#include "graph/GraphBkgd.h"
#include "graph/GraphTickStyle.h"

#include "model/ValueControlPoints.h"

#include "UI/Window.h"

#include "ReferencePicture.h"
#include "support/TestPaths.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>

#include <cairo.h>
#include <cmath>

using namespace GraphTest;

namespace
{

// Draws graph panes into an offscreen Carbon window and checks either the captured pixels or a log
// of the drawing calls. PaneWindow makes the window and a white backdrop; a test fills in a pane,
// hands it to Place, then calls Capture, which returns a cairo surface that the test must destroy.
// Configuration comes before Place, and a change made later needs a new Capture to be seen.
// EQPicture adds the device parameters that the band handles and width bars are connected to. The
// logging elements share one Log, so the order of calls across background, ticks, plots and points
// can be compared as a single list.
constexpr int kWidth = 400;
constexpr int kHeight = 200;

// Opaque white under the pane, so that a pixel the pane did not paint reads 0xFFFFFF and can be
// told from the pane's own black.
class Backdrop : public Zorbine::View
{
public:
    void DoDraw(Zorbine::DrawingContext& dc) override
    {
        dc.FillRect(GetLocalRect(), Zorbine::RGBAColor{1, 1, 1, 1});
    }
};

class Client : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

// A peaking band: gain dB at the centre, falling off over about an octave either side.
struct Peak : GraphDataFunc
{
    // The centre must be above zero, as the curve divides by it and takes a logarithm.
    Peak(float f, float g) : centre(f), gain(g) {}
    float operator()(float x) const override
    {
        // The distance is counted in octaves, so the curve is symmetric on a log axis. With centre
        // 1000 and gain 9, both 500 and 2000 lie one octave away and give 9 * e^-1, about 3.3 dB;
        // 4000 lies two away and gives 9 * e^-4, about 0.16 dB.
        float octaves = std::log2(x / centre);
        return gain * std::exp(-octaves * octaves);
    }
    float centre, gain;
};

// A window of kWidth x kHeight with a white backdrop and a pane placed at `at`.
class PaneWindow : public ::testing::Test
{
protected:
    // The offscreen backend has to be selected before the window is created. If the selection
    // fails, the ASSERT leaves SetUp and GoogleTest skips the test body, so no test runs on a null
    // window.
    void SetUp() override
    {
        ControlsTest::UseSkinPictures();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        // Dispatches what is already queued while this test's window does not exist yet.
        CarbonDispatchPendingEvents();
        window.reset(
            Zorbine::Window::Create(client, UString("Graph", UString::kUTF8Encoding), kWidth, kHeight, 0));
        // At the root view's origin and as large as the window, so backdrop coordinates are also
        // the captured image's pixel coordinates.
        backdrop.PlaceInView(window->GetRootView(), 0, 0);
        backdrop.SetDimensions(kWidth, kHeight);
        backdrop.ShowHide(true);
    }
    // Follows the order an owner uses: PreSetBox, the view's size, PostSetBox. The box is in
    // backdrop coordinates, so with a box at 100, 50 the pane's own pixel 1, 1 is found at 101, 51
    // in the image.
    void Place(GraphPane& pane, Zorbine::Rect box)
    {
        pane.PlaceInView(&backdrop, box.x, box.y);
        pane.PreSetBox(box);
        pane.SetDimensions(box.width, box.height);
        pane.PostSetBox(box);
        pane.ShowHide(true);
        window->ShowHide(true);
        window->Activate();
    }
    // The window's content as an image of kWidth x kHeight.
    cairo_surface_t* Capture() { return ReferencePicture::CaptureView(backdrop, kWidth, kHeight); }
    // The value carries no alpha: opaque white compares equal to 0xFFFFFF and black to 0.
    static uint32_t Pixel(cairo_surface_t* s, int x, int y) { return ReferencePicture::Pixel(s, x, y); }

    // Members are destroyed in reverse order, so the client outlives the window it was passed to.
    Client client;
    std::unique_ptr<Zorbine::Window> window;
    Backdrop backdrop;
};

class EQPicture : public PaneWindow
{
protected:
    // Runs while the members still exist. The pane is declared last and so is destroyed first,
    // taking its control points with it, while the bars' controller was built on pointers to two
    // of them. Disconnecting here happens while points, controller and values are all alive. The
    // cast passes over the width bars, which are no FreqGainControlPoint.
    void TearDown() override
    {
        for (auto const& p : pane.GetControlPoints())
            if (auto* handle = dynamic_cast<FreqGainControlPoint*>(p.get()))
                handle->Disconnect();
        if (bars != nullptr)
            bars->Disconnect();
    }
    Log log;
    ControlsTest::Names names;
    ControlsTest::TestDevice device{{}, log, names};
    // Parameters 1 to 3 are the frequencies, 4 to 6 the gains and 7 the width. The values take the
    // device's address, so the device has to be declared above them.
    ValueFreq frequency[3]{{&device, 1, kPlugInKeyNotExported},
                           {&device, 2, kPlugInKeyNotExported},
                           {&device, 3, kPlugInKeyNotExported}};
    ValueGain gain[3]{{&device, 4, kPlugInKeyNotExported},
                      {&device, 5, kPlugInKeyNotExported},
                      {&device, 6, kPlugInKeyNotExported}};
    ValueQ width{&device, 7, kPlugInKeyNotExported};
    std::unique_ptr<BandwidthControlPointController> bars;
    GraphPane pane{nullptr};
};

TEST_F(EQPicture, CurveWithHandlesMatchesTheReference)
{
    pane.SetXMin(20, false);
    pane.SetXMax(20000, false);
    // 48 dB over 200 pixels: the ticks at 12, 0 and -12 fall on rows 50, 100 and 150.
    pane.SetYMin(-24, false);
    pane.SetYMax(24, false);
    pane.SetXAxisLog(true, 1);
    pane.GetXTicks() = {100, 1000, 10000};
    pane.GetYTicks() = {-12, 0, 12};
    pane.SetXTickStyle(std::make_unique<FullLineTickStyle>(Zorbine::RGBAColor{1, 1, 1, 0.25f}, 1.0f));
    pane.SetYTickStyle(std::make_unique<FullLineTickStyle>(Zorbine::RGBAColor{1, 1, 1, 0.25f}, 1.0f));
    pane.SetBackground(std::make_unique<SolidGraphBkgd>(Zorbine::RGBAColor{0.05f, 0.08f, 0.15f, 1}));
    // Made with no points; LogSpace supplies them, 256 over 400 pixels or roughly one every 1.6
    // pixels. The fill gets a data set of its own because AddDataSet takes ownership.
    auto curve = std::make_unique<GraphData>(0.0f, 1.0f, 0ul);
    curve->LogSpace(20, 20000, 256, Peak(1000, 9));
    auto fill = std::make_unique<GraphData>(0.0f, 1.0f, 0ul);
    fill->LogSpace(20, 20000, 256, Peak(1000, 9));
    // Plots are drawn in the order they are added, so the fill goes in first and the line lies on
    // top of it.
    pane.AddDataSet(std::move(fill),
                    std::make_unique<FilledToYPlotStyle>(Zorbine::RGBAColor{1, 0.6f, 0, 0.3f}, 0.0f));
    pane.AddDataSet(std::move(curve),
                    std::make_unique<LinePlotStyle>(Zorbine::RGBAColor{1, 0.6f, 0, 1}, 1.5f, true));

    // Frequency and gain for each band. The first handle sits on the curve's peak; the other two
    // stand clear of the curve, which is nearly 0 dB at 100 and at 8000.
    const float where[3][2] = {{1000, 9}, {100, -6}, {8000, 3}};
    FreqGainControlPoint* handles[3];
    for (int band = 0; band < 3; ++band)
    {
        frequency[band].SetControlPointValue(where[band][0], nullptr);
        gain[band].SetControlPointValue(where[band][1], nullptr);
        // Bands count from 1 while the arrays count from 0. The pane owns the handle, and the
        // returned pointer is valid as long as the pane keeps it.
        handles[band] = pane.AddControlPoint(std::make_unique<FreqGainControlPoint>(pane, band + 1));
        handles[band]->Connect(&frequency[band], &gain[band], nullptr);
    }
    // One handle selected, one bold and one plain, so a single picture covers three looks.
    handles[0]->Select(true);
    handles[1]->SetBold(true);
    width.SetControlPointValue(1, nullptr);
    auto* lower = pane.AddControlPoint(std::make_unique<BandwidthControlPoint>(pane, true));
    auto* upper = pane.AddControlPoint(std::make_unique<BandwidthControlPoint>(pane, false));
    bars = std::make_unique<BandwidthControlPointController>(lower, upper);
    // The bars follow the first band's frequency and the shared width. That frequency was set
    // before the controller existed, so CenterChanged is called by hand below.
    bars->Connect(&frequency[0], &width);
    bars->SetBand(1);
    bars->CenterChanged();
    bars->SetVisible(true);
    Place(pane, Zorbine::Rect{0, 0, kWidth, kHeight});

    cairo_surface_t* image = Capture();
    ReferencePicture::ExpectMatches(image, testsupport::SourcePath(GRAPH_GOLDEN_DIR), "eq-curve.png", kWidth,
                                    kHeight);
    // The selected handle's centre shows its sprite's filled centre in the band's column colour.
    Zorbine::Rect box = handles[0]->GetBox();
    // One pixel inside the handle's box against one 6 pixels above its top edge. Only a difference
    // is asserted; exact colours are left to the reference picture.
    EXPECT_NE(Pixel(image, int(box.x + 4), int(box.y + 4)), Pixel(image, int(box.x + 4), int(box.y - 6)));
    cairo_surface_destroy(image);
}

// Elements that log each drawing call, to check the pane's drawing order and paths.
struct LoggingBkgd : GraphBkgd
{
    LoggingBkgd(Log& l, bool bitmap) : log(l), toBitmap(bitmap) {}
    // This answer selects the pane's drawing path, which lets one class serve both cases.
    bool SupportsDirectBitmapDrawing() const override { return toBitmap; }
    void DrawBkgd(GraphPane*, Zorbine::DrawingContext&) override { log.push_back("background"); }
    void DrawBkgd(GraphPane*, Bmp*) override { log.push_back("background into bitmap"); }
    // A reference to the test's log, which must outlive the pane that owns this element.
    Log& log;
    bool toBitmap;
};

struct LoggingTicks : GraphTickStyle
{
    explicit LoggingTicks(Log& l) : GraphTickStyle(Zorbine::RGBAColor{}, 1), log(l) {}
    void XDrawTicks(GraphPane*, GraphTicks*, Zorbine::DrawingContext&) override { log.push_back("x ticks"); }
    void YDrawTicks(GraphPane*, GraphTicks*, Zorbine::DrawingContext&) override { log.push_back("y ticks"); }
    // Logged under a different text from the context call, so the list shows which of the two was
    // made.
    void XDrawTicksIntoBitmap(GraphPane*, GraphTicks*, Bmp*) override
    {
        log.push_back("x ticks into bitmap");
    }
    Log& log;
};

struct LoggingPlot : GraphPlotStyle
{
    LoggingPlot(Log& l, std::string n) : log(l), name(std::move(n)) {}
    // Nothing is precomputed; the drawing calls below ignore their data arguments, so null is
    // enough.
    std::unique_ptr<GraphPlotStyleData> CreatePlotData(GraphPane const*, GraphData*) override
    {
        return nullptr;
    }
    void DrawGraphData(Zorbine::DrawingContext&, GraphPane const*, GraphData*, GraphPlotStyleData*) override
    {
        log.push_back(name);
    }
    void DrawGraphData(Bmp*, GraphPane const*, GraphData*, GraphPlotStyleData*) override
    {
        log.push_back(name + " into bitmap");
    }
    Log& log;
    std::string name;
};

struct LoggingPoint : SquarePoint
{
    LoggingPoint(GraphPane& pane, Log& l, char const* name) : SquarePoint(pane, 0.5f, 0.5f, name), log(l) {}
    void DrawControl(Zorbine::DrawingContext&) override { log.push_back(std::string("point ") + fName); }
    Log& log;
};

// With a background that can draw into a bitmap, the ticks and plots are called twice: first for
// the bitmap, then again for the context. Control points are drawn through the context on both
// paths. The hidden elements, "y ticks", "plot 2" and "point c", are missing from both expected
// lists, and the exact comparison fails if one appears.
TEST_F(PaneWindow, DrawingOrderAndTheTwoPaths)
{
    struct Case
    {
        char const* what;
        bool bitmapBackground;
        Log expected;
    } const cases[] = {
        {"context path", false, {"background", "x ticks", "plot 1", "plot 3", "point b", "point a"}},
        {"bitmap path",
         true,
         {"background into bitmap", "x ticks into bitmap", "plot 1 into bitmap", "plot 3 into bitmap",
          "x ticks", "plot 1", "plot 3", "point b", "point a"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Declared before the pane, so the pane and its logging elements are gone before the log
        // is.
        Log log;
        GraphPane pane(nullptr);
        pane.SetBackground(std::make_unique<LoggingBkgd>(log, c.bitmapBackground));
        pane.SetXTickStyle(std::make_unique<LoggingTicks>(log));
        auto hidden = std::make_unique<LoggingTicks>(log);
        hidden->SetShown(false);
        pane.SetYTickStyle(std::move(hidden));
        GraphData* second = nullptr;
        for (char const* name : {"plot 1", "plot 2", "plot 3"})
        {
            auto d = std::make_unique<GraphData>(0.0f, 1.0f, 2ul);
            // Keeps the raw pointer before ownership moves to the pane; SetPlotVisible finds the
            // plot by it.
            if (second == nullptr && std::string(name) == "plot 2")
                second = d.get();
            pane.AddDataSet(std::move(d), std::make_unique<LoggingPlot>(log, name));
        }
        pane.SetPlotVisible(second, false);
        auto* a = pane.AddControlPoint(std::make_unique<LoggingPoint>(pane, log, "a"));
        pane.AddControlPoint(std::make_unique<LoggingPoint>(pane, log, "b"));
        pane.AddControlPoint(std::make_unique<LoggingPoint>(pane, log, "c"))->SetVisible(false);
        a->Select(true); // drawn after the unselected, though added first
        Place(pane, Zorbine::Rect{0, 0, 100, 100});
        // Drops whatever was logged while the pane was set up and shown. The capture is then made
        // for its drawing calls, and its image is thrown away.
        log.clear();
        cairo_surface_destroy(Capture());
        EXPECT_EQ(c.expected, log);
        // The backdrop is shared by both cases, so this pane is taken out before the next one is
        // placed.
        pane.RemoveFromSuperview();
    }
}

// The pane covers columns 100 to 299 and rows 50 to 149. Were its frame used as a local rectangle,
// the fill would be shifted by another 100, 50: pixel 101, 51 would stay white and 302, 152 would
// turn black.
TEST_F(PaneWindow, WithoutABackgroundThePaneFillsItsOwnRectangleBlack)
{
    GraphPane pane(nullptr);
    Place(pane, Zorbine::Rect{100, 50, 200, 100});
    cairo_surface_t* image = Capture();
    EXPECT_EQ(0x000000u, Pixel(image, 101, 51)) << "the pane's top-left corner";
    EXPECT_EQ(0x000000u, Pixel(image, 298, 148));
    EXPECT_EQ(0xFFFFFFu, Pixel(image, 99, 49)) << "outside the pane";
    EXPECT_EQ(0xFFFFFFu, Pixel(image, 302, 152)) << "the frame in the parent's coordinates is not filled";
    cairo_surface_destroy(image);
}

TEST_F(PaneWindow, MarqueeIsAFaintFillWithABrighterOutline)
{
    GraphPane pane(nullptr);
    // A pane without points draws no marquee: one point out of the way, hidden.
    pane.AddControlPoint(std::make_unique<SquarePoint>(pane, 0.9f, 0.1f, "p"))->SetVisible(false);
    Place(pane, Zorbine::Rect{0, 0, 100, 100});
    // The drag from 10, 10 to 60, 60 spans the marquee: 30, 30 lies inside it, column 10 on its
    // left edge, and 80, 80 outside.
    pane.DoClick(Zorbine::Point{10, 10}, 0, false);
    pane.DoTrack(Zorbine::Point{60, 60}, 0);
    cairo_surface_t* image = Capture();
    uint32_t inside = Pixel(image, 30, 30);
    // 0.1 * 255 is 25.5, hence 26 with a tolerance of one for rounding.
    EXPECT_NEAR(26, int(inside & 0xFF), 1) << "white at 0.1 over black";
    EXPECT_GT(int(Pixel(image, 10, 30) & 0xFF), int(inside & 0xFF)) << "the outline at 0.5";
    EXPECT_EQ(0u, Pixel(image, 80, 80));
    pane.DoMouseUp(0);
    // The first image is a snapshot, so the released state needs a second capture.
    cairo_surface_t* after = Capture();
    EXPECT_EQ(0u, Pixel(after, 30, 30)) << "released: no marquee";
    cairo_surface_destroy(image);
    cairo_surface_destroy(after);
}

// The trace moves between two captures, and the row it left must not stay white. The pane has one
// pixel per unit with y upwards, so y 75 is row 25 and y 25 is row 75.
TEST_F(PaneWindow, BitmapPathLeavesNoStalePixelsUnderAContextBackground)
{
    GraphPane pane(nullptr);
    pane.SetXMax(100, false);
    pane.SetYMax(100, false);
    pane.SetBackground(std::make_unique<SolidGraphBkgd>(Zorbine::RGBAColor{0, 0, 1, 1}));
    // x -10, 50, 110: the segment entering from the left is drawn up to x 50.
    auto data = std::make_unique<GraphData>(-10.0f, 110.0f, 3ul);
    GraphData* trace = data.get();
    std::fill(trace->GetY(), trace->GetY() + 3, 75.0f);
    pane.AddDataSet(std::move(data),
                    std::make_unique<LinePlotBitmapStyleAntialiased>(Zorbine::RGBAColor{1, 1, 1, 1}));
    Place(pane, Zorbine::Rect{0, 0, 100, 100});
    cairo_surface_t* before = Capture();
    EXPECT_EQ(0xFFFFFFu, Pixel(before, 25, 25)) << "the trace at y 75";
    // Writes straight into the data the pane now owns; UpdatePlot then tells the pane that this
    // data set has changed.
    std::fill(trace->GetY(), trace->GetY() + 3, 25.0f);
    pane.UpdatePlot(trace);
    cairo_surface_t* after = Capture();
    EXPECT_EQ(0xFFFFFFu, Pixel(after, 25, 75));
    EXPECT_NE(0xFFFFFFu, Pixel(after, 25, 25)) << "last frame's trace is gone";
    cairo_surface_destroy(before);
    cairo_surface_destroy(after);
}

} // namespace
