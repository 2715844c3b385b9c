// Draws the channel-names application's pictures into a folder, one PNG per name, at the sizes
// the window's layout relies on: the skin's borders (20 left, 45 top, 19 right, 39 bottom) and
// corners, the background, the logo, the dotted column line, the grow handle, the text well and
// the scroll bars' sprites (240 x 12: back arrow, thumb caps and body, track, forward arrow).
//
//     orvo-tavisk-pictures <folder>
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace
{
struct Shade
{
    double r, g, b;
};

// The skin's frame is a light panel (the column headings are dark grey on it); the lists are dark.
constexpr Shade kFrame{0.66, 0.68, 0.70}, kFrameLight{0.80, 0.82, 0.84}, kFrameDark{0.50, 0.52, 0.55},
    kBlue{0.25, 0.7, 1.0}, kTrack{0.12, 0.13, 0.14}, kThumb{0.45, 0.48, 0.52}, kArrow{0.8, 0.82, 0.85},
    kButton{0.27, 0.30, 0.33};

void Fill(cairo_t* cr, double x, double y, double w, double h, Shade s, double a = 1)
{
    cairo_set_source_rgba(cr, s.r, s.g, s.b, a);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// A vertical gradient band from one shade to another.
void Band(cairo_t* cr, double x, double y, double w, double h, Shade from, Shade to, bool vertical = true)
{
    cairo_pattern_t* p =
        vertical ? cairo_pattern_create_linear(0, y, 0, y + h) : cairo_pattern_create_linear(x, 0, x + w, 0);
    cairo_pattern_add_color_stop_rgb(p, 0, from.r, from.g, from.b);
    cairo_pattern_add_color_stop_rgb(p, 1, to.r, to.g, to.b);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// A triangle pointing in a direction (0 left, 1 right, 2 up, 3 down) centred in the box.
void Arrow(cairo_t* cr, double x, double y, double w, double h, int direction)
{
    const double cx = x + w / 2, cy = y + h / 2, s = 3;
    cairo_set_source_rgb(cr, kArrow.r, kArrow.g, kArrow.b);
    switch (direction)
    {
    case 0:
        cairo_move_to(cr, cx - s, cy), cairo_line_to(cr, cx + s, cy - s), cairo_line_to(cr, cx + s, cy + s);
        break;
    case 1:
        cairo_move_to(cr, cx + s, cy), cairo_line_to(cr, cx - s, cy - s), cairo_line_to(cr, cx - s, cy + s);
        break;
    case 2:
        cairo_move_to(cr, cx, cy - s), cairo_line_to(cr, cx - s, cy + s), cairo_line_to(cr, cx + s, cy + s);
        break;
    default:
        cairo_move_to(cr, cx, cy + s), cairo_line_to(cr, cx - s, cy - s), cairo_line_to(cr, cx + s, cy - s);
        break;
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The scroll bar sprite along x (horizontal) or y (vertical).
void ScrollSprite(cairo_t* cr, bool vertical)
{
    auto box = [&](double from, double length, Shade s)
    {
        if (vertical)
            Fill(cr, 0, from, 12, length, s);
        else
            Fill(cr, from, 0, length, 12, s);
    };
    box(0, 10, kFrameLight);
    box(10, 120, kTrack);
    box(11, 118, kThumb);      // caps and body: one rounded-looking bar
    box(13, 114, kFrameLight); // the thumb's light middle
    box(130, 100, kTrack);     // the track
    box(230, 10, kFrameLight);
    if (vertical)
    {
        Arrow(cr, 0, 0, 12, 10, 2);
        Arrow(cr, 0, 230, 12, 10, 3);
    }
    else
    {
        Arrow(cr, 0, 0, 10, 12, 0);
        Arrow(cr, 230, 0, 10, 12, 1);
    }
}

bool Write(const std::string& folder, const char* name, int w, int h,
           const std::function<void(cairo_t*)>& draw)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    const std::string path = folder + "/" + name + ".png";
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok)
        std::fprintf(stderr, "orvo-tavisk-pictures: cannot write %s\n", path.c_str());
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0)
    {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: orvo-tavisk-pictures FOLDER\n"
                     "  draws the channel-names application's pictures into FOLDER\n");
        return argc == 2 ? 0 : 2;
    }
    const std::string folder = argv[1];
    mkdir(folder.c_str(), 0755);
    bool ok = true;
    ok &= Write(folder, "back", 64, 64, [](cairo_t* cr) { Band(cr, 0, 0, 64, 64, kFrame, kFrameDark); });
    ok &= Write(folder, "top", 32, 45,
                [](cairo_t* cr)
                {
                    Band(cr, 0, 0, 32, 45, kFrameLight, kFrame);
                    Fill(cr, 0, 44, 32, 1, kFrameDark);
                });
    ok &= Write(folder, "bottom", 32, 39,
                [](cairo_t* cr)
                {
                    Band(cr, 0, 0, 32, 39, kFrame, kFrameDark);
                    Fill(cr, 0, 0, 32, 1, kFrameLight);
                });
    ok &= Write(folder, "left", 20, 32,
                [](cairo_t* cr) { Band(cr, 0, 0, 20, 32, kFrameLight, kFrame, false); });
    ok &= Write(folder, "right", 19, 32,
                [](cairo_t* cr) { Band(cr, 0, 0, 19, 32, kFrame, kFrameDark, false); });
    ok &= Write(folder, "topleft", 20, 45,
                [](cairo_t* cr)
                {
                    Band(cr, 0, 0, 20, 45, kFrameLight, kFrame);
                    Fill(cr, 0, 0, 1, 45, kFrameLight);
                });
    ok &= Write(folder, "topright", 19, 45,
                [](cairo_t* cr)
                {
                    Band(cr, 0, 0, 19, 45, kFrameLight, kFrame);
                    Fill(cr, 18, 0, 1, 45, kFrameDark);
                });
    ok &=
        Write(folder, "bottomleft", 20, 39, [](cairo_t* cr) { Band(cr, 0, 0, 20, 39, kFrame, kFrameDark); });
    ok &=
        Write(folder, "bottomright", 19, 39, [](cairo_t* cr) { Band(cr, 0, 0, 19, 39, kFrame, kFrameDark); });
    ok &= Write(folder, "orvologo", 64, 16,
                [](cairo_t* cr)
                {
                    // A wordmark: a ring and three bars in the highlight colour.
                    cairo_set_source_rgb(cr, kBlue.r, kBlue.g, kBlue.b);
                    cairo_set_line_width(cr, 2.5);
                    cairo_arc(cr, 8, 8, 6, 0, 6.2832);
                    cairo_stroke(cr);
                    for (int i = 0; i < 3; ++i)
                        Fill(cr, 20 + 14 * i, 4 + 2 * i, 10, 8 - 2 * i, kBlue);
                });
    ok &= Write(folder, "dottedline", 1, 4, [](cairo_t* cr) { Fill(cr, 0, 0, 1, 2, kFrameLight); });
    ok &= Write(folder, "resizehandle", 15, 15,
                [](cairo_t* cr)
                {
                    cairo_set_source_rgb(cr, 0.25, 0.27, 0.3); // dark lines on the light frame
                    cairo_set_line_width(cr, 1);
                    for (int i = 0; i < 3; ++i)
                    {
                        cairo_move_to(cr, 14.5, 3.5 + 4 * i);
                        cairo_line_to(cr, 3.5 + 4 * i, 14.5);
                    }
                    cairo_stroke(cr);
                });
    ok &= Write(folder, "textwelll", 6, 20,
                [](cairo_t* cr)
                {
                    Fill(cr, 0, 0, 6, 20, kFrameDark);
                    Fill(cr, 1, 1, 5, 18, kTrack);
                });
    ok &= Write(folder, "textwellc", 8, 20,
                [](cairo_t* cr)
                {
                    Fill(cr, 0, 0, 8, 20, kFrameDark);
                    Fill(cr, 0, 1, 8, 18, kTrack);
                });
    ok &= Write(folder, "textwellr", 6, 20,
                [](cairo_t* cr)
                {
                    Fill(cr, 0, 0, 6, 20, kFrameDark);
                    Fill(cr, 0, 1, 5, 18, kTrack);
                });
    ok &= Write(folder, "ScrollTileH", 240, 12, [](cairo_t* cr) { ScrollSprite(cr, false); });
    ok &= Write(folder, "ScrollTileV", 12, 240, [](cairo_t* cr) { ScrollSprite(cr, true); });
    return ok ? 0 : 1;
}
