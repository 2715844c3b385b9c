// One frame of a window holding 200 views (filled rectangles, filled and
// stroked paths, strings and images), rendered offscreen, measured in the same
// run against a bare cairo pass drawing the same primitives onto an image
// surface of the same size. "x_cairo" is our time / cairo's (lower is faster;
// 1.0 would be no overhead at all).
//
// The bare pass: one cairo context for the frame; per cell a save, translate and
// clip to the cell, the primitive, a restore. Its strings are shaped as the
// views shape theirs: for each string cell a Pango layout of its label in the
// same face, size and font options as the views' text, shaped once before
// timing (each view keeps its own shaped line between frames too) and shown
// with pango_cairo_show_layout in every frame.
//
// BM_ViewRenderFontSwitches is the same frame with a label of its own in every string cell
// ("Ch 0", "Ch 1", ...), drawn twice in every frame, first bold at 10 units, then regular at 9, as
// knobs and faders draw their name and their readout: each view's one text layout switches font and
// size, and is laid out again, twice per frame. Its bare pass shows the two labels of each cell,
// shaped once before timing.
#include "UI/DrawingContext.h"
#include "UI/PngImage.h"
#include "UI/View.h"
#include "UI/Window.h"

#include <Carbon/CarbonBackend.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// Inside the framework's namespace: its Rect and Point, not the platform's.
namespace Zorbine
{
namespace
{

constexpr int kColumns = 20;
constexpr int kRows = 10;
constexpr int kCellWidth = 30;
constexpr int kCellHeight = 40;
constexpr int kWidth = kColumns * kCellWidth;
constexpr int kHeight = kRows * kCellHeight;
constexpr char kImageName[] = "bench-knob";
char const* const kLabel = "Ch 12";

std::string ResourcesFolder()
{
    char const* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/orvo-bench-view-render";
    mkdir(folder.c_str(), 0755);
    return folder;
}

// A 24 x 24 knob picture.
cairo_surface_t* MakeKnob()
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 0.2, 0.2, 0.25, 1);
    cairo_arc(cr, 12, 12, 11, 0, 6.2832);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 0.6, 0);
    cairo_rectangle(cr, 11, 2, 2, 8);
    cairo_fill(cr);
    cairo_destroy(cr);
    return s;
}

// The primitive of each cell, by index.
enum Kind
{
    kRectangle,
    kPath,
    kString,
    kImage
};

// The label of a string cell.
std::string LabelOf(int index, bool switches)
{
    return switches ? "Ch " + std::to_string(index) : kLabel;
}

// The faces a string cell draws its label in, one after the other.
struct Face
{
    FontID font;
    int points;
    PangoWeight weight; // of the bare pass
};
constexpr Face kPlainFaces[] = {{kFontRegular, 10, PANGO_WEIGHT_NORMAL}};
constexpr Face kSwitchedFaces[] = {{kFontBold, 10, PANGO_WEIGHT_BOLD},
                                   {kFontRegular, 9, PANGO_WEIGHT_NORMAL}};
std::vector<Face> FacesOf(bool switches)
{
    return switches ? std::vector<Face>(std::begin(kSwitchedFaces), std::end(kSwitchedFaces))
                    : std::vector<Face>(std::begin(kPlainFaces), std::end(kPlainFaces));
}

class Cell : public View
{
public:
    Cell(int index, bool switches)
        : fKind(Kind(index % 4)), fShade(float(index % 7) / 7.0f),
          fLabel(LabelOf(index, switches).c_str(), UString::kUTF8Encoding), fFaces(FacesOf(switches))
    {
    }
    void DoDraw(DrawingContext& dc) override
    {
        Rect r = GetLocalRect();
        switch (fKind)
        {
        case kRectangle:
            dc.FillRect(Rect{2, 2, r.width - 4, r.height - 4}, RGBAColor{fShade, 0.4f, 0.8f, 1});
            break;
        case kPath:
        {
            Path p;
            p.CreateSubpath(r.width / 2, 4);
            p.AddLine(r.width - 4, r.height - 4);
            p.AddLine(4, r.height - 4);
            p.CloseSubpath();
            dc.FillPath(p, RGBAColor{0.9f, fShade, 0.2f, 1});
            dc.StrokePath(p, 1.5f, RGBAColor{0, 0, 0, 1}, DrawingContext::kAntiAliasDefault);
            break;
        }
        case kString:
            for (const Face& face : fFaces)
            {
                if (fFaces.size() > 1)
                    dc.SetupFont(face.font, face.points, RGBAColor{0, 0, 0, 1});
                dc.DrawString(fLabel, r, kTextAlignCenter);
            }
            break;
        case kImage:
            dc.DrawImage(PngImage::GetPngImage(kImageName), Point{3, 8});
            break;
        }
    }

private:
    Kind fKind;
    float fShade;
    UString fLabel;
    std::vector<Face> fFaces;
};

class Background : public View
{
public:
    void DoDraw(DrawingContext& dc) override { dc.FillRect(GetLocalRect(), RGBAColor{1, 1, 1, 1}); }
};

class Client : public Window::WindowEventClient
{
public:
    void WindowClosedNotification(Window*) override {}
};

struct Fixture
{
    explicit Fixture(bool switches) : switches(switches)
    {
        CarbonBackendSelect(kCarbonBackendOffscreen);
        std::string folder = ResourcesFolder();
        cairo_surface_t* knob = MakeKnob();
        cairo_surface_write_to_png(knob, (folder + "/" + kImageName + ".png").c_str());
        cairo_surface_destroy(knob);
        CFStringRef path = CFStringCreateWithCString(nullptr, folder.c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);

        window.reset(Window::Create(client, UString("Render", UString::kUTF8Encoding), kWidth, kHeight, 0));
        background.PlaceInView(window->GetRootView(), 0, 0);
        background.SetDimensions(kWidth, kHeight);
        background.ShowHide(true);
        for (int i = 0; i < kColumns * kRows; ++i)
        {
            auto cell = std::make_unique<Cell>(i, switches);
            cell->PlaceInView(&background, float((i % kColumns) * kCellWidth),
                              float((i / kColumns) * kCellHeight));
            cell->SetDimensions(kCellWidth, kCellHeight);
            cell->SetupFont(kFontRegular, 10, RGBAColor{0, 0, 0, 1});
            cell->ShowHide(true);
            cells.push_back(std::move(cell));
        }
        window->ShowHide(true);
        CarbonDispatchPendingEvents();

        baselineSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        baselineKnob = MakeKnob();
        MakeBaselineLabels();
    }
    ~Fixture()
    {
        for (const std::vector<Label>& labels : baselineLabels)
            for (const Label& label : labels)
                g_object_unref(label.layout);
        g_object_unref(baselinePango);
        cairo_surface_destroy(baselineKnob);
        cairo_surface_destroy(baselineSurface);
    }

    // The labels shaped as the views shape their text: 72 dpi, unrounded glyph positions, no
    // hinting, grey antialiasing, in each of the cell's faces.
    void MakeBaselineLabels()
    {
        PangoFontMap* map = pango_cairo_font_map_new();
        baselinePango = pango_font_map_create_context(map);
        g_object_unref(map);
        pango_cairo_context_set_resolution(baselinePango, 72.0);
        pango_context_set_round_glyph_positions(baselinePango, FALSE);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(baselinePango, options);
        cairo_font_options_destroy(options);

        PangoFontDescription* desc = pango_font_description_from_string("Sans");
        baselineLabels.assign(kColumns * kRows, {});
        for (int i = 0; i < kColumns * kRows; ++i)
        {
            if (Kind(i % 4) != kString)
                continue;
            for (const Face& face : FacesOf(switches))
            {
                PangoLayout* label = pango_layout_new(baselinePango);
                pango_layout_set_text(label, LabelOf(i, switches).c_str(), -1);
                pango_font_description_set_absolute_size(desc, face.points * PANGO_SCALE);
                pango_font_description_set_weight(desc, face.weight);
                pango_layout_set_font_description(label, desc);
                PangoRectangle logical, line;
                pango_layout_get_extents(label, nullptr, &logical);
                pango_layout_line_get_extents(pango_layout_get_line_readonly(label, 0), nullptr, &line);
                double ascent = -double(line.y) / PANGO_SCALE;
                double baseline = std::floor(kCellHeight - (kCellHeight - ascent) * 0.5) - 1;
                baselineLabels[i].push_back(
                    {label, (kCellWidth - double(logical.width) / PANGO_SCALE) / 2,
                     baseline - double(pango_layout_get_baseline(label)) / PANGO_SCALE});
            }
        }
        pango_font_description_free(desc);
    }

    // The same primitives with cairo and Pango alone.
    void BarePass()
    {
        cairo_t* cr = cairo_create(baselineSurface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int i = 0; i < kColumns * kRows; ++i)
        {
            double x = (i % kColumns) * kCellWidth, y = (i / kColumns) * kCellHeight;
            double shade = double(i % 7) / 7.0;
            cairo_save(cr);
            cairo_translate(cr, x, y);
            cairo_rectangle(cr, 0, 0, kCellWidth, kCellHeight);
            cairo_clip(cr);
            switch (Kind(i % 4))
            {
            case kRectangle:
                cairo_set_source_rgb(cr, shade, 0.4, 0.8);
                cairo_rectangle(cr, 2, 2, kCellWidth - 4, kCellHeight - 4);
                cairo_fill(cr);
                break;
            case kPath:
                cairo_move_to(cr, kCellWidth / 2.0, 4);
                cairo_line_to(cr, kCellWidth - 4, kCellHeight - 4);
                cairo_line_to(cr, 4, kCellHeight - 4);
                cairo_close_path(cr);
                cairo_set_source_rgb(cr, 0.9, shade, 0.2);
                cairo_fill_preserve(cr);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_set_line_width(cr, 1.5);
                cairo_stroke(cr);
                break;
            case kString:
                cairo_set_source_rgb(cr, 0, 0, 0);
                for (const Label& label : baselineLabels[i])
                {
                    cairo_move_to(cr, label.x, label.y);
                    pango_cairo_show_layout(cr, label.layout);
                }
                break;
            case kImage:
                cairo_set_source_surface(cr, baselineKnob, 3, 8);
                cairo_paint(cr);
                break;
            }
            cairo_restore(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(baselineSurface);
    }

    void FramePass()
    {
        background.Inval();
        background.DrawNow();
    }

    bool switches; // a label of its own in each string cell, drawn in two faces
    Client client;
    std::unique_ptr<Window> window;
    Background background;
    std::vector<std::unique_ptr<Cell>> cells;
    cairo_surface_t* baselineSurface = nullptr;
    cairo_surface_t* baselineKnob = nullptr;
    PangoContext* baselinePango = nullptr;
    struct Label
    {
        PangoLayout* layout;
        double x, y;
    };
    std::vector<std::vector<Label>> baselineLabels; // by cell, empty but for string cells
};

Fixture& Shared(bool switches)
{
    static Fixture plain(false), switched(true);
    return switches ? switched : plain;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void Render(benchmark::State& state, bool switches)
{
    Fixture& f = Shared(switches);
    double ours = 0, baseline = 0;
    unsigned long drawsBefore = CarbonGetDrawCount();
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        f.BarePass();
        auto t1 = std::chrono::steady_clock::now();
        f.FramePass();
        auto t2 = std::chrono::steady_clock::now();
        baseline += Seconds(t1 - t0);
        ours += Seconds(t2 - t1);
    }
    // Every view draws in every frame: 200 cells, the background and the window's content view.
    state.counters["views_drawn"] =
        benchmark::Counter(double(CarbonGetDrawCount() - drawsBefore), benchmark::Counter::kAvgIterations);
    state.counters["x_cairo"] = baseline > 0 ? ours / baseline : 0;
    state.counters["cairo_ms"] = benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    state.counters["frame_ms"] = benchmark::Counter(ours * 1000, benchmark::Counter::kAvgIterations);
}

void BM_ViewRender(benchmark::State& state)
{
    Render(state, false);
}

void BM_ViewRenderFontSwitches(benchmark::State& state)
{
    Render(state, true);
}

} // namespace

BENCHMARK(BM_ViewRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewRenderFontSwitches)->Unit(benchmark::kMillisecond);

} // namespace Zorbine
