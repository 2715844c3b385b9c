// Draws the video setup application's pictures into a folder, one PNG per name, at the sizes the
// windows' layouts rely on: the console backgrounds (PCI 700 x 497, FireWire 701 x 428, Avid audio
// 401 x 331), the page dial (185 x 185) with its arrow sheet (72 frames of 63 x 63, 8 per row),
// the knob indicator sheet (36 x 36 cells, 8 per row), the menu ends and middles, the time code
// wells, the buttons and the audio bank buttons.
//
//     orvo-quellmar-pictures <folder>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace
{
struct Shade
{
    // Parts from 0 to 1, as cairo takes them. Code that lightens a shade must watch the upper end:
    // 0.95 + 0.08 would pass 1.
    double r, g, b;
};

constexpr Shade kDark{0.13, 0.14, 0.16}, kDarkEdge{0.36, 0.38, 0.40}, kLight{0.80, 0.82, 0.84},
    kLightEdge{0.55, 0.57, 0.60}, kBlue{0.25, 0.62, 0.95}, kBlueLight{0.62, 0.82, 0.98},
    kAmber{1.0, 0.65, 0.0}, kGrey{0.45, 0.48, 0.52}, kWhite{0.95, 0.96, 0.97};

// Selects the case in Draw. kConversion and kLines also need the picture's name, which reaches
// them through gDrawing.
enum Style
{
    kPanel,      // a rounded panel with a gradient from top to bottom
    kLed,        // a round lamp
    kKnob,       // a knob body with a ridge
    kArrowSheet, // 72 frames of an arrow turning clockwise
    kIndicatorSheet,
    kDial,       // a disc of six sectors
    kPull,       // a small downward triangle
    kGlare,      // a faint sheen over the signal-path display, clear below
    kGlass,      // a translucent button face, drawn over the button's label
    kConversion, // a picture in a frame as the conversion shapes it, by the picture's name
    kSlice,      // the middle of a three-part menu: one slice of its face, edged above and below
    kLines       // blue signal lines on a clear ground, by the picture's name
};

// The signal lines of the FireWire console's path pictures, as segments x0, y0, x1, y1.
struct Segment
{
    // In pixels of the picture itself, from its top left corner, with y growing downward.
    double x0, y0, x1, y1;
};
// The name must equal a kLines entry of kPictures, since that is how Draw finds the segments.
struct LinePicture
{
    char const* name;
    Segment segments[4];
    // How many of the four segments are in use. Lines1HD fills three; the fourth is zeroed and
    // must not be counted.
    int count;
};
// "Lines" lies at (133, 98): the input (its menu's right end at x 77, y 50) branches to the HD row
// (y 0) and the SD row (y 100). The others lie at (481, 100) and (481, 129) and lead from the
// format menus' rows to the HDMI output menu and the capture indicator.
LinePicture const kLinePictures[] = {
    {"Lines", {{77, 50, 95, 50}, {95, 1, 95, 100}, {95, 1, 348, 1}, {95, 100, 348, 100}}, 4},
    {"Lines1HD", {{0, 1, 10, 1}, {10, 1, 10, 29}, {10, 29, 51, 29}}, 3},
    {"Lines2HD", {{0, 1, 10, 1}, {10, 1, 10, 61}, {10, 29, 51, 29}, {10, 61, 51, 61}}, 4},
    {"Lines1SD", {{0, 69, 20, 69}, {20, 69, 20, 32}, {20, 32, 51, 32}}, 3},
    {"Lines2SD", {{0, 69, 20, 69}, {20, 69, 20, 0}, {20, 32, 51, 32}, {20, 1, 51, 1}}, 4},
};
// Name of the picture being drawn. Write sets it before calling Draw, which does not get the name
// as a parameter. It keeps the caller's pointer, so it is good only while that Write call runs.
char const* gDrawing = "";

// Leaves a closed path for the caller to fill or stroke. The four corner arcs run clockwise from
// the top right, and cairo joins the end of one arc to the start of the next with a straight line,
// which makes the sides.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // A radius above half the shorter side would make the corner arcs overlap. The sheen of a 22 x
    // 14 button is 18 x 5, so its radius of 3 becomes 2.5.
    r = std::min(r, std::min(w, h) / 2);
    // Without a new sub-path, the first arc would be joined by a line to any point already
    // current.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Fills a rounded rectangle with a gradient, from the given shade plus 0.08 at the top to 85
// percent of it at the bottom, then outlines it in the edge colour.
void Panel(cairo_t* cr, int w, int h, Shade top, Shade edge, double radius)
{
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, std::min(1.0, top.r + 0.08), std::min(1.0, top.g + 0.08),
                                     std::min(1.0, top.b + 0.08));
    cairo_pattern_add_color_stop_rgb(p, 1, top.r * 0.85, top.g * 0.85, top.b * 0.85);
    // The half-pixel inset puts the one-pixel outline on whole pixels. At w = 80 the path runs
    // from 0.5 to 79.5, so the stroke covers 0 to 1 and 79 to 80 and stays sharp.
    RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
    cairo_set_source(cr, p);
    // Keeps the path, so that the stroke below follows the same outline.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgb(cr, edge.r, edge.g, edge.b);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Draws the arrow pointing up from the origin and lets the transform place it: (cx, cy) is the
// tail, length the distance to the tip. As y grows downward, a positive angle turns it clockwise.
void Arrow(cairo_t* cr, double cx, double cy, double length, double angle, Shade s)
{
    // Paired with the restore at the end. Otherwise the shift and turn would add up from one frame
    // of the sheet to the next.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, 0, -length);
    cairo_line_to(cr, 6, -length + 12);
    cairo_line_to(cr, -6, -length + 12);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, s.r, s.g, s.b);
    cairo_fill(cr);
    cairo_set_line_width(cr, 3);
    // The shaft begins 2 units inside the 12-unit head, so that no gap shows between them.
    cairo_move_to(cr, 0, -length + 10);
    cairo_line_to(cr, 0, 0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Paints one picture on the surface Write has just made, which starts out fully transparent; what
// a style leaves unpainted stays clear. Not all parameters matter to all styles: lit changes only
// kPanel and kGlass, and kArrowSheet, kIndicatorSheet, kGlare and kConversion use fixed colours
// instead of shade and edge.
void Draw(cairo_t* cr, int w, int h, Style style, Shade shade, Shade edge, bool lit)
{
    switch (style)
    {
    case kPanel:
        // The corner radius is a third of the shorter side, at most 6: an 80 x 24 button gets 6, a
        // 10 x 20 menu end 3.3.
        Panel(cr, w, h, shade, edge, std::min(6.0, std::min(w, h) / 3.0));
        if (lit)
        {
            // A lit panel gets a white sheen over its upper half. At 80 x 24 it covers 76 x 10
            // from (2, 2), ending at mid-height.
            cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
            RoundedRect(cr, 2, 2, w - 4, h / 2.0 - 2, 3);
            cairo_fill(cr);
        }
        break;
    case kLed:
    {
        // Two discs, the smaller over the larger, leave a ring 2 pixels wide in the edge colour. A
        // 12 x 12 lamp has radii 5 and 3.
        const double r = std::min(w, h) / 2.0 - 1;
        cairo_arc(cr, w / 2.0, h / 2.0, r, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, edge.r, edge.g, edge.b);
        cairo_fill(cr);
        cairo_arc(cr, w / 2.0, h / 2.0, r - 2, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, shade.r, shade.g, shade.b);
        cairo_fill(cr);
        break;
    }
    case kKnob:
    {
        // The margin of 2 leaves room for the outline, which reaches 0.75 beyond the radius.
        const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) / 2.0 - 2;
        // The bright centre is moved up and left by a third of the radius, so the knob looks lit
        // from that corner. For the 55 x 55 body, r is 25.5 and the shift 8.5.
        cairo_pattern_t* p = cairo_pattern_create_radial(cx - r / 3, cy - r / 3, 1, cx, cy, r);
        cairo_pattern_add_color_stop_rgb(p, 0, shade.r + 0.2, shade.g + 0.2, shade.b + 0.2);
        cairo_pattern_add_color_stop_rgb(p, 1, shade.r * 0.6, shade.g * 0.6, shade.b * 0.6);
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
        cairo_set_source(cr, p);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(p);
        cairo_set_source_rgb(cr, edge.r, edge.g, edge.b);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
        break;
    }
    case kArrowSheet:
        // The frame count and cell size are fixed here, so the table entry must match: 8 columns
        // of 63 make 504 and 9 rows make 567.
        for (int f = 0; f < 72; ++f)
        {
            // The remainder gives the column and the integer quotient the row. Frame 18 is in
            // column 2, row 2, centred at (157.5, 157.5).
            const double cx = (f % 8) * 63 + 31.5, cy = (f / 8) * 63 + 31.5;
            cairo_arc(cr, cx, cy, 29, 0, 2 * M_PI);
            cairo_set_source_rgb(cr, kLight.r, kLight.g, kLight.b);
            cairo_fill(cr);
            // Frame 0 points straight up and each step adds 5 degrees, so frame 18 points right.
            Arrow(cr, cx, cy, 26, f * 2 * M_PI / 72, kBlue);
        }
        break;
    case kIndicatorSheet:
        // 64 cells of 36 x 36 in 8 rows fill the 288 x 288 picture. The clamp below makes frames 0
        // to 3 look like frame 4, and frames 62 and 63 like frame 61.
        for (int f = 0; f < 64; ++f)
        {
            const double cx = (f % 8) * 36 + 18, cy = (f / 8) * 36 + 18;
            cairo_arc(cr, cx, cy, 15, 0, 2 * M_PI);
            cairo_set_source_rgb(cr, kDarkEdge.r, kDarkEdge.g, kDarkEdge.b);
            cairo_fill(cr);
            // Frames 4 ... 61 sweep from 225° left of straight up to 135° right of it.
            const double t = std::clamp((f - 4) / 57.0, 0.0, 1.0), a = -3 * M_PI / 4 + t * 1.5 * M_PI;
            cairo_set_source_rgb(cr, kAmber.r, kAmber.g, kAmber.b);
            cairo_set_line_width(cr, 3);
            cairo_move_to(cr, cx, cy);
            // The angle counts clockwise from straight up, hence sine for x and minus cosine for
            // y. Frame 4 has -3π/4, which puts the tip about 9.2 left of and 9.2 below the centre.
            cairo_line_to(cr, cx + 13 * std::sin(a), cy - 13 * std::cos(a));
            cairo_stroke(cr);
        }
        break;
    case kDial:
    {
        // With a radius of 90 in a 185 x 185 picture, the centre (92.5, 91.5) keeps the disc and
        // its outline inside.
        const double cx = w / 2.0, cy = h / 2.0 - 1;
        for (int s = 0; s < 6; ++s)
        {
            cairo_move_to(cr, cx, cy);
            // Sector 0 spans -120 to -60 degrees, so it is centred on straight up, and the others
            // follow clockwise. The arc call itself draws the line from the centre to the rim;
            // closing the path draws the one back.
            cairo_arc(cr, cx, cy, 90, s * M_PI / 3 - 2 * M_PI / 3, s * M_PI / 3 - M_PI / 3);
            cairo_close_path(cr);
            // Odd sectors are 8 percent darker. Because six is even, neighbours differ all the way
            // round.
            const double k = (s % 2) ? 0.92 : 1.0;
            cairo_set_source_rgb(cr, shade.r * k, shade.g * k, shade.b * k);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, edge.r, edge.g, edge.b);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        break;
    }
    case kGlare:
    {
        cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
        cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.18);
        // A gradient continues its last stop, so all below 45 percent of the height stays clear:
        // from about y 67 in a picture 148 high.
        cairo_pattern_add_color_stop_rgba(p, 0.45, 1, 1, 1, 0.0);
        RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 8);
        cairo_set_source(cr, p);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
        break;
    }
    case kGlass:
        RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, std::min(6.0, h / 3.0));
        // The low alpha lets the label underneath show through; a lit button is twice as opaque.
        cairo_set_source_rgba(cr, shade.r, shade.g, shade.b, lit ? 0.3 : 0.15);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, edge.r, edge.g, edge.b);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // Unlike the sheen of kPanel, this one is drawn whether the button is lit or not.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.3);
        RoundedRect(cr, 2, 2, w - 4, h / 2.0 - 2, 3);
        cairo_fill(cr);
        break;
    case kSlice:
    {
        cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
        // The same gradient as in Panel, so that a slice meets an end piece of the same shade and
        // height without a step in colour.
        cairo_pattern_add_color_stop_rgb(p, 0, std::min(1.0, shade.r + 0.08), std::min(1.0, shade.g + 0.08),
                                         std::min(1.0, shade.b + 0.08));
        cairo_pattern_add_color_stop_rgb(p, 1, shade.r * 0.85, shade.g * 0.85, shade.b * 0.85);
        // Runs the full width with no side edges, so slices can stand next to one another without
        // a visible seam.
        cairo_rectangle(cr, 0, 0.5, w, h - 1);
        cairo_set_source(cr, p);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
        cairo_set_source_rgb(cr, edge.r, edge.g, edge.b);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, 0, 0.5);
        cairo_line_to(cr, w, 0.5);
        cairo_move_to(cr, 0, h - 0.5);
        cairo_line_to(cr, w, h - 0.5);
        cairo_stroke(cr);
        break;
    }
    case kConversion:
    {
        const std::string n = gDrawing;
        Panel(cr, w, h, {0.10, 0.11, 0.12}, kDarkEdge, 3);
        // The picture's share of the frame: bars at the sides (pillar box) or above and below
        // (letterbox); anamorphic fills the frame with the picture squeezed.
        double pw = w - 6, ph = h - 6;
        // The 14x9 names contain the plain names, so they must be tested first. A name that
        // matches none, such as DCFull, keeps the whole inner area.
        if (n.find("Pillarbox14x9") != std::string::npos)
            pw *= 0.875;
        else if (n.find("Pillarbox") != std::string::npos)
            pw *= 0.75;
        else if (n.find("Letterbox14x9") != std::string::npos)
            ph *= 0.875;
        else if (n.find("Letterbox") != std::string::npos)
            ph *= 0.75;
        // Centres the picture, leaving equal bars. UCPillarbox at 64 x 40 has an inner width of
        // 58, so pw becomes 43.5 and x 10.25.
        const double x = (w - pw) / 2, y = (h - ph) / 2;
        cairo_rectangle(cr, x, y, pw, ph);
        cairo_set_source_rgb(cr, kBlueLight.r, kBlueLight.g, kBlueLight.b);
        cairo_fill(cr);
        const bool anamorphic = n.find("Anamorphic") != std::string::npos;
        cairo_save(cr);
        cairo_translate(cr, w / 2.0, h / 2.0);
        // Only the circle is distorted: UCAnamorphic stretches it to 1.35 of its width and
        // DCAnamorphic narrows it to 0.75, told apart by the first letter.
        cairo_scale(cr, anamorphic ? (n[0] == 'U' ? 1.35 : 0.75) : 1.0, 1.0);
        cairo_arc(cr, 0, 0, std::min(pw, ph) / 3, 0, 2 * M_PI);
        // The path keeps its stretched shape, but the stroke below is made without the scale, so
        // its line is equally thick all round.
        cairo_restore(cr);
        cairo_set_source_rgb(cr, kBlue.r, kBlue.g, kBlue.b);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
        break;
    }
    case kLines:
        // The entry is found by comparing the text of the names, not the pointers. A name with no
        // entry leaves the picture clear.
        for (LinePicture const& l : kLinePictures)
            if (std::string(l.name) == gDrawing)
                for (int i = 0; i < l.count; ++i)
                {
                    cairo_move_to(cr, l.segments[i].x0, l.segments[i].y0);
                    cairo_line_to(cr, l.segments[i].x1, l.segments[i].y1);
                    cairo_set_source_rgb(cr, shade.r, shade.g, shade.b);
                    cairo_set_line_width(cr, 2);
                    cairo_stroke(cr);
                }
        break;
    case kPull:
        // Nothing is stroked, so the triangle can use the full size without an inset; in the 7 x 6
        // picture its tip is at (3.5, 6).
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, w, 0);
        cairo_line_to(cr, w / 2.0, h);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, shade.r, shade.g, shade.b);
        cairo_fill(cr);
        break;
    }
}

struct Picture
{
    // Becomes the file name without its extension. For kConversion and kLines it also decides what
    // is drawn, so renaming such an entry changes its picture.
    char const* name;
    // Size in pixels. The two sheet styles draw a fixed grid whatever is given here, and a smaller
    // size would cut frames off.
    int w, h;
    Style style;
    Shade shade, edge;
    bool lit;
};

// The entries are aggregates, so their values must stay in the field order of Picture. main draws
// them from first to last.
Picture const kPictures[] = {
    {"ConsoleBackground", 701, 428, kPanel, kLight, kLightEdge, false},
    {"PCIConsoleBackground", 700, 497, kPanel, kDark, kDarkEdge, false},
    {"FireWireAudioBackground", 401, 331, kPanel, kLight, kLightEdge, false},
    {"DisplayGlare", 641, 148, kGlare, kWhite, kLightEdge, true},
    {"DCAnamorphic", 64, 40, kConversion, kGrey, kDarkEdge, false},
    {"DCFull", 64, 40, kConversion, kGrey, kDarkEdge, false},
    {"DCLetterbox", 64, 40, kConversion, kGrey, kDarkEdge, false},
    {"DCLetterbox14x9", 64, 40, kConversion, kGrey, kDarkEdge, false},
    {"UCAnamorphic", 64, 40, kConversion, kGrey, kDarkEdge, false},
    {"UCFull", 64, 40, kConversion, kGrey, kDarkEdge, false},
    {"UCPillarbox", 64, 40, kConversion, kGrey, kDarkEdge, false},
    {"UCPillarbox14x9", 64, 40, kConversion, kGrey, kDarkEdge, false},
    {"Lines", 350, 102, kLines, kBlue, kBlue, false},
    {"Lines1HD", 52, 63, kLines, kBlue, kBlue, false},
    {"Lines2HD", 52, 63, kLines, kBlue, kBlue, false},
    {"Lines1SD", 52, 71, kLines, kBlue, kBlue, false},
    {"Lines2SD", 52, 71, kLines, kBlue, kBlue, false},
    {"ButtonOn", 80, 24, kGlass, {0.80, 0.90, 1.0}, kBlue, true},
    {"ButtonOff", 80, 24, kGlass, kWhite, kLightEdge, false},
    {"ButtonOnSmall", 60, 20, kPanel, kBlueLight, kBlue, true},
    {"ButtonOffSmall", 60, 20, kPanel, kLight, kLightEdge, false},
    {"ButtonOnBig", 120, 30, kPanel, kBlueLight, kBlue, true},
    {"ButtonOffBig", 120, 30, kPanel, kLight, kLightEdge, false},
    {"KnobBody", 55, 55, kKnob, kGrey, kDarkEdge, false},
    {"KnobGlare", 45, 14, kGlass, kWhite, kLightEdge, false},
    {"KnobLit", 50, 50, kLed, kBlue, kBlueLight, true},
    {"ArrowRotation", 504, 567, kArrowSheet, kLight, kBlue, false},
    {"PopMenuC", 8, 20, kSlice, {0.20, 0.22, 0.25}, kDarkEdge, false},
    {"PopMenuL", 10, 20, kPanel, {0.20, 0.22, 0.25}, kDarkEdge, false},
    {"PopMenuR", 24, 20, kPanel, kBlueLight, kLightEdge, false},
    {"PopMenuBlueC", 84, 18, kSlice, kBlueLight, kBlue, false},
    {"PopMenuBlueL", 10, 18, kPanel, kBlueLight, kBlue, false},
    {"PopMenuBlueR", 10, 18, kPanel, kBlueLight, kBlue, false},
    {"MenuPull", 7, 6, kPull, {0.1, 0.1, 0.1}, kDark, false},
    {"CheckOn", 20, 20, kPanel, kBlue, kDarkEdge, true},
    {"CheckOff", 20, 20, kPanel, kWhite, kLightEdge, false},
    {"TimecodeHole", 92, 20, kPanel, {0.08, 0.09, 0.1}, kLightEdge, false},
    {"HDScreen", 320, 180, kPanel, {0.05, 0.05, 0.06}, kDarkEdge, false},
    {"SDScreen", 240, 180, kPanel, {0.05, 0.05, 0.06}, kDarkEdge, false},
    {"TabLitDown", 185, 185, kDial, {0.2, 0.5, 0.85}, kBlue, true},
    {"TabLit", 185, 185, kDial, kBlueLight, kBlue, true},
    {"TabKeying", 185, 185, kDial, kAmber, kDarkEdge, true},
    {"TabNotLit", 185, 185, kDial, kLight, kLightEdge, false},
    {"StatusOn", 12, 12, kLed, {0.2, 0.85, 0.3}, kDarkEdge, true},
    {"StatusOff", 12, 12, kLed, kGrey, kDarkEdge, false},
    {"FWIcon", 32, 32, kPanel, kBlue, kDarkEdge, false},
    {"PairButtonOff", 22, 14, kPanel, kGrey, kDarkEdge, false},
    {"PairButtonOn", 22, 14, kPanel, kAmber, kDarkEdge, true},
    {"PCIMenu", 120, 20, kPanel, {0.22, 0.24, 0.27}, kDarkEdge, false},
    {"LeftTabUp", 111, 24, kPanel, {0.22, 0.24, 0.27}, kDarkEdge, false},
    {"InsideTabUp", 111, 24, kPanel, {0.22, 0.24, 0.27}, kDarkEdge, false},
    {"RightTabUp", 111, 24, kPanel, {0.22, 0.24, 0.27}, kDarkEdge, false},
    {"LeftTabDown", 111, 24, kPanel, {0.33, 0.36, 0.40}, kDarkEdge, true},
    {"InsideTabDown", 111, 24, kPanel, {0.33, 0.36, 0.40}, kDarkEdge, true},
    {"RightTabDown", 111, 24, kPanel, {0.33, 0.36, 0.40}, kDarkEdge, true},
    {"RadioButtonOn", 18, 18, kLed, kAmber, kDarkEdge, true},
    {"RadioButtonOff", 18, 18, kLed, kGrey, kDarkEdge, false},
    {"TrimKnobArray", 130, 270, kPanel, kDark, kDarkEdge, false},
    {"KnobIndicators", 288, 288, kIndicatorSheet, kDark, kDarkEdge, false},
    {"PictureControlKnob", 44, 44, kKnob, kGrey, kDarkEdge, false},
    {"ColorCorrection", 472, 72, kPanel, {0.22, 0.24, 0.27}, kDarkEdge, false},
    {"ColorCorrectionEnable", 26, 26, kLed, kAmber, kDarkEdge, true},
    {"ColorCorrectionBypass", 26, 26, kLed, kGrey, kDarkEdge, false},
    {"PCITimecodeWell", 92, 20, kPanel, {0.05, 0.05, 0.06}, kDarkEdge, false},
    {"PCITimecodeWellSelected", 92, 20, kPanel, {0.2, 0.3, 0.45}, kBlue, true},
    {"VertAlignWell", 60, 20, kPanel, {0.05, 0.05, 0.06}, kDarkEdge, false},
    {"PCIButtonUp", 80, 24, kPanel, {0.27, 0.30, 0.33}, kDarkEdge, false},
    {"PCIButtonDown", 80, 24, kPanel, {0.40, 0.44, 0.48}, kDarkEdge, true},
};

// Draws one picture in memory and writes it as a PNG, replacing a file of that name. A failure is
// reported on stderr and answered with false, which lets main go on with the rest.
bool Write(std::string const& folder, char const* name, int w, int h, Style style, Shade shade, Shade edge,
           bool lit)
{
    // On failure cairo returns a surface in an error state, not null. Drawing on it does nothing,
    // and the error comes out as the status of the write below.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    // Must come before Draw, which reads it for the styles that go by name.
    gDrawing = name;
    Draw(cr, w, h, style, shade, edge, lit);
    // The context holds its own reference to the surface, so ending it here leaves the surface
    // alive for the write.
    cairo_destroy(cr);
    const std::string path = folder + "/" + name + ".png";
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok)
        std::fprintf(stderr, "orvo-quellmar-pictures: cannot write %s\n", path.c_str());
    return ok;
}
} // namespace

// Exits with 0 when all pictures were written, 1 when at least one failed, and 2 for a wrong
// number of arguments.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: orvo-quellmar-pictures <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The result is not checked: a folder that already exists is fine, and one that cannot be made
    // shows up as failed writes. Only the last part of the path is created.
    mkdir(folder.c_str(), 0755);
    bool ok = true;
    // Write stands before ok in the condition, so one failure is remembered without skipping the
    // pictures after it.
    for (Picture const& p : kPictures)
        ok = Write(folder, p.name, p.w, p.h, p.style, p.shade, p.edge, p.lit) && ok;
    // The audio bank buttons: rows lower, middle, upper; columns left, middle, right; lit or not.
    char const rows[] = "LMU", columns[] = "LMR";
    // Makes 3 x 3 x 2 = 18 buttons, which are not in kPictures because their names and colours
    // follow from the indices.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int lit = 0; lit < 2; ++lit)
            {
                // r = 0, c = 2, lit = 1 gives AudioLR1. The cast is needed because '0' + lit is an
                // int, which cannot be appended to a string with +.
                const std::string name = std::string("Audio") + rows[r] + columns[c] + char('0' + lit);
                ok = Write(folder, name.c_str(), 48, 26, kPanel,
                           lit ? Shade{0.35, 0.30, 0.15} : Shade{0.22, 0.24, 0.27}, kDarkEdge, lit != 0) &&
                     ok;
            }
    return ok ? 0 : 1;
}
