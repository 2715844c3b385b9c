// Draws placeholder pictures of the console skin into a folder: one PNG per picture name, at the
// size and cell grid the views rely on, so that the console runs and its views can be checked
// pixel by pixel before the real artwork exists. Sprites get one recognisable drawing per cell
// (the knob pointer turns with its frame, the fader cap's two cells differ in colour).
//
//     orvo-skin-pictures <folder>
#include "controls/ConsoleSkin.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace
{

constexpr double kPi = 3.14159265358979323846;

struct Shade
{
    double r, g, b;
};

// A stable colour per picture, so that each one can be told apart in a rendered strip.
Shade ShadeOf(unsigned id)
{
    return Shade{0.25 + 0.5 * ((id * 37) % 11) / 10.0, 0.25 + 0.5 * ((id * 53) % 13) / 12.0,
                 0.25 + 0.5 * ((id * 71) % 7) / 6.0};
}

void Fill(cairo_t* cr, double x, double y, double w, double h, Shade s, double a = 1)
{
    cairo_set_source_rgba(cr, s.r, s.g, s.b, a);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// A knob cell of `size` at (x, y) whose pointer shows frame n (frame 4 the minimum, 60 the
// maximum): a disc and a light pointer line at the frame's angle.
void KnobCell(cairo_t* cr, double x, double y, double size, int n, Shade body)
{
    const double c = size / 2, radius = size / 2 - 2;
    cairo_set_source_rgb(cr, body.r, body.g, body.b);
    cairo_arc(cr, x + c, y + c, radius, 0, 2 * kPi);
    cairo_fill(cr);
    const double v = std::fmax(0.0, (n - 4) / 56.0);
    const double angle = 0.75 * kPi + 1.5 * kPi * v;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, x + c, y + c);
    cairo_line_to(cr, x + c + radius * std::cos(angle), y + c + radius * std::sin(angle));
    cairo_stroke(cr);
}

// A lit ring of 36 x 36 at (x, y).
void RingCell(cairo_t* cr, double x, double y, Shade s)
{
    cairo_set_source_rgb(cr, s.r, s.g, s.b);
    cairo_set_line_width(cr, 4);
    cairo_arc(cr, x + 18, y + 18, 16, 0, 2 * kPi);
    cairo_stroke(cr);
}

struct Picture
{
    int width, height;
};

// The glares of the channel-name fields: a half-height sheen over the field.
bool NameGlareSize(ConsolePngImageID id, Picture& size)
{
    switch (id)
    {
    case kChannelNameGlare:
        size = {77, 14};
        return true;
    case kChannelNameWideGlare:
        size = {86, 14};
        return true;
    case kChannelNameDoubleGlare:
        size = {81, 29};
        return true;
    default:
        return false;
    }
}

Picture SizeOf(ConsolePngImageID id)
{
    if (Picture named{}; NameGlareSize(id, named))
        return named;
    switch (id)
    {
    case kScrollButtons:
        return {37, 42};
    case kFaderCap:
        return {44, 47};
    case kKnobRotation:
        return {208, 208};
    case kKnobLit:
        return {288, 36};
    case kKnobLitBalance:
        return {72, 36};
    case kSoloLightLegacy:
        return {126, 37};
    case kScrollBarLeft:
    case kScrollBarTile:
        return {100, 14};
    case kScrollThumb:
        return {34, 14};
    case kTBScrollThumb:
        return {14, 33};
    case kMenuTriangle:
    case kMenuTriangleUp:
    case kMenuTriangleWhite:
        return {9, 5};
    case kFaderGlare:
        return {46, 21};
    case kKnobGlare:
        return {28, 16};
    case kKnobLargeStringGlare:
        return {54, 16};
    case kKnobWellDoubleGlare:
        return {68, 16};
    case kRadioDot:
        return {6, 6};
    case kChannelGlare:
        return {74, 35};
    case kLCDGlare:
        return {250, 97};
    case kMeterGlare:
        return {239, 53};
    case kSoloWell:
    case kSoloLight:
        return {50, 20};
    case kKnobWithStringWell:
    case kKnobWellDouble:
        return {82, 43};
    case kKnobWithLargeString:
        return {105, 43};
    case kPanWell:
        return {82, 55};
    case kHalfButtons:
        return {240, 40};
    case kFaderBody:
    case kFaderBodyPlus:
        return {22, 218};
    case kGrowBox:
        return {15, 15};
    case kImageNotUsed98:
        return {1, 1};
    default:
        if (id >= kSmallKnobBlack && id <= kSmallKnobYellow)
        {
            return {248, 248};
        }
        return {32, 32};
    }
}

void Draw(cairo_t* cr, ConsolePngImageID id, Picture size)
{
    const Shade s = ShadeOf(id);
    if (Picture named{}; NameGlareSize(id, named))
    {
        Fill(cr, 0, 0, size.width, size.height / 2.0, Shade{1, 1, 1}, 0.15);
        return;
    }
    switch (id)
    {
    case kImageNotUsed98:
        return; // fully transparent
    case kScrollButtons:
        // Rows: normal, pressed, disabled; columns: back (21 px), forward (16 px).
        for (int row = 0; row < 3; ++row)
        {
            const Shade cell{0.3 + 0.2 * row, 0.3 + 0.2 * row, 0.35 + 0.2 * row};
            Fill(cr, 0, row * 14, 21, 14, cell);
            Fill(cr, 21, row * 14, 16, 14, Shade{cell.b, cell.g, cell.r});
        }
        return;
    case kFaderCap:
        Fill(cr, 0, 0, 22, 47, Shade{0.85, 0.85, 0.85});
        Fill(cr, 22, 0, 22, 47, Shade{0.85, 0.3, 0.3});
        Fill(cr, 0, 23, 44, 1, Shade{0, 0, 0});
        return;
    case kKnobRotation:
        for (int n = 0; n < 64; ++n)
        {
            KnobCell(cr, 26 * (n % 8), 26 * (n / 8), 26, n, Shade{0.2, 0.2, 0.25});
        }
        return;
    case kKnobLit:
        for (int colour = 0; colour < 8; ++colour)
        {
            RingCell(cr, 36 * colour, 0, ShadeOf(200 + colour));
        }
        return;
    case kKnobLitBalance:
        RingCell(cr, 0, 0, Shade{1, 0.6, 0});
        RingCell(cr, 36, 0, Shade{0, 0.6, 1});
        return;
    case kSoloLightLegacy:
        Fill(cr, 0, 0, 63, 37, Shade{0.3, 0.25, 0.1});
        Fill(cr, 63, 0, 63, 37, Shade{1, 0.85, 0.2});
        return;
    case kFaderGlare:
    case kKnobGlare:
    case kKnobLargeStringGlare:
    case kKnobWellDoubleGlare:
    case kChannelGlare:
    case kLCDGlare:
    case kMeterGlare:
        Fill(cr, 0, 0, size.width, size.height / 2.0, Shade{1, 1, 1}, 0.15);
        return;
    default:
        break;
    }
    if (id >= kSmallKnobBlack && id <= kSmallKnobYellow)
    {
        for (int n = 0; n < 64; ++n)
        {
            KnobCell(cr, 31 * (n % 8), 31 * (n / 8), 31, n, s);
        }
        return;
    }
    Fill(cr, 0, 0, size.width, size.height, s);
    if (size.width > 2 && size.height > 2)
    {
        cairo_set_source_rgb(cr, s.r * 0.5, s.g * 0.5, s.b * 0.5);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, size.width - 1, size.height - 1);
        cairo_stroke(cr);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0')
    {
        std::fprintf(stderr, "usage: orvo-skin-pictures <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Make the folder and its parents.
    for (size_t at = 1; at <= folder.size(); ++at)
    {
        if (at == folder.size() || folder[at] == '/')
        {
            mkdir(folder.substr(0, at).c_str(), 0755);
        }
    }
    for (unsigned i = 0; i < kNumConsolePngImages; ++i)
    {
        const auto id = static_cast<ConsolePngImageID>(i);
        const Picture size = SizeOf(id);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
        cairo_t* cr = cairo_create(surface);
        Draw(cr, id, size);
        cairo_destroy(cr);
        const std::string path = folder + "/" + GetImageName(id) + ".png";
        const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS)
        {
            std::fprintf(stderr, "orvo-skin-pictures: cannot write %s: %s\n", path.c_str(),
                         cairo_status_to_string(status));
            return 1;
        }
    }
    return 0;
}
