// Draws the pictures of the console skin into a folder: one PNG per picture name, at the size and
// cell grid the views rely on. The meters, buttons, lamps, panels and menus are drawn as their views
// describe them (zones and scale marks where the meters' converters put the decibels, segments,
// lit and unlit, on, off, pressed and disabled states); only the pictures no view draws stay flat
// squares. Sprites get one recognisable drawing per cell (the knob pointer turns with its frame,
// the fader cap's two cells differ in colour).
//
//     orvo-skin-pictures <folder>
#include "controls/ConsoleSkin.h"
#include "controls/PopupFrame.h"
#include "model/MixerMath.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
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

// A small knob's cell of 31 x 31 at (x, y) showing frame n: the disc ends 6 pixels above the
// cell's bottom edge, since the captions under the small knobs start 3 pixels above it, and about
// as far inside its sides as the square (6 to 25) the knob answers the mouse in, so that the
// captions beside the small EQ's knobs stay clear of it.
void SmallKnobCell(cairo_t* cr, double x, double y, int n, Shade body)
{
    const double cx = x + 15.5, cy = y + 14.5, radius = 9.5;
    cairo_set_source_rgb(cr, body.r * 0.6, body.g * 0.6, body.b * 0.6);
    cairo_arc(cr, cx, cy, radius + 1, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, body.r, body.g, body.b);
    cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
    cairo_fill(cr);
    const double v = std::fmax(0.0, (n - 4) / 56.0);
    const double angle = 0.75 * kPi + 1.5 * kPi * v;
    const double bright = body.r + body.g + body.b > 2.2 ? 0.1 : 1;
    cairo_set_source_rgb(cr, bright, bright, bright);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx + radius * std::cos(angle), cy + radius * std::sin(angle));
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

// ---- Meters, value-bound buttons and menus: sprite frames at the offsets their views show, drawn
// as their views describe them.
//
// Meters are LED bars split into 2-pixel segments by dark 1-pixel gaps: green up to a yellow band
// below the 0 dB mark, red above it, where the scale's converter puts 0 dB. A frame comes lit
// (the level), pale (the RMS, which the meters draw over the level) or unlit (the background, the
// same segments dark). Gain reduction is amber. The second path of the meter page's and the meter
// display's bars also carries the clip mark, so their RMS frames are red where it lies.

enum class MeterFrame
{
    Background,
    Lit,
    RMS
};

const Shade kMeterGreen{0.16, 0.86, 0.28};
const Shade kMeterYellow{1.0, 0.84, 0.12};
const Shade kMeterRed{1.0, 0.16, 0.1};
const Shade kGainReductionAmber{1.0, 0.62, 0.05};

// The colour of a bar at p pixels from where it starts growing, with 0 dB at zeroDb pixels.
Shade ZoneColour(int p, int zeroDb)
{
    const int band = std::max(2, int(std::lround(zeroDb * 0.12)));
    if (p >= zeroDb)
        return kMeterRed;
    if (p >= zeroDb - band)
        return kMeterYellow;
    return kMeterGreen;
}

Shade InFrame(Shade c, MeterFrame frame)
{
    switch (frame)
    {
    case MeterFrame::Lit:
        return c;
    case MeterFrame::RMS: // paler, so it shows over the lit level
        return Shade{0.45 + 0.55 * c.r, 0.45 + 0.55 * c.g, 0.45 + 0.55 * c.b};
    case MeterFrame::Background:
    default:
        return Shade{0.06 + 0.2 * c.r, 0.06 + 0.2 * c.g, 0.06 + 0.2 * c.b};
    }
}

// The 1-pixel gap after every two lit pixels, counted from where the bar starts.
bool SegmentGap(int p)
{
    return p % 3 == 2;
}

// A bar of w x h at (x, y) growing up (from its bottom edge) with 0 dB at zeroDb pixels.
void MeterColumn(cairo_t* cr, double x, double y, int w, int h, int zeroDb, MeterFrame frame)
{
    for (int p = 0; p < h; ++p)
    {
        const double row = y + h - 1 - p;
        Shade c = InFrame(ZoneColour(p, zeroDb), frame);
        if (SegmentGap(p))
            c = Shade{c.r * 0.35, c.g * 0.35, c.b * 0.35};
        Fill(cr, x, row, w, 1, c);
    }
    // A lighter left edge and a darker right edge give the bar its roundness.
    Fill(cr, x, y, 1, h, Shade{1, 1, 1}, 0.12);
    Fill(cr, x + w - 1, y, 1, h, Shade{0, 0, 0}, 0.2);
}

// A bar of w x h at (x, y) growing right (from its left edge) with 0 dB at zeroDb pixels.
void MeterRow(cairo_t* cr, double x, double y, int w, int h, int zeroDb, MeterFrame frame)
{
    for (int p = 0; p < w; ++p)
    {
        Shade c = InFrame(ZoneColour(p, zeroDb), frame);
        if (SegmentGap(p))
            c = Shade{c.r * 0.35, c.g * 0.35, c.b * 0.35};
        Fill(cr, x + p, y, 1, h, c);
    }
    Fill(cr, x, y, w, 1, Shade{1, 1, 1}, 0.12);
    Fill(cr, x, y + h - 1, w, 1, Shade{0, 0, 0}, 0.2);
}

// A gain-reduction bar of w x h at (x, y) that grows from its right edge (or, as a column, hangs
// from its top): amber segments, brightest where it starts.
void GainReduction(cairo_t* cr, double x, double y, int w, int h, bool column, MeterFrame frame)
{
    const int length = column ? h : w;
    for (int p = 0; p < length; ++p)
    {
        const double fade = 1.0 - 0.35 * p / std::max(1, length - 1);
        Shade c = InFrame(
            Shade{kGainReductionAmber.r * fade, kGainReductionAmber.g * fade, kGainReductionAmber.b}, frame);
        if (SegmentGap(p))
            c = Shade{c.r * 0.35, c.g * 0.35, c.b * 0.35};
        if (column)
            Fill(cr, x, y + p, w, 1, c);
        else
            Fill(cr, x + w - 1 - p, y, 1, h, c);
    }
}

// A round LED of diameter d at (x, y): a radial glow of the colour with a small highlight.
void LED(cairo_t* cr, double x, double y, double d, Shade c, bool lit)
{
    const double r = d / 2, cx = x + r, cy = y + r;
    const Shade core = lit ? c : Shade{0.1 + 0.25 * c.r, 0.1 + 0.25 * c.g, 0.1 + 0.25 * c.b};
    const double shine = lit ? 0.35 : 0.1;
    cairo_pattern_t* glow = cairo_pattern_create_radial(cx - r * 0.3, cy - r * 0.3, 0, cx, cy, r);
    cairo_pattern_add_color_stop_rgb(glow, 0, std::fmin(1, core.r + shine), std::fmin(1, core.g + shine),
                                     std::fmin(1, core.b + shine));
    cairo_pattern_add_color_stop_rgb(glow, 0.7, core.r, core.g, core.b);
    cairo_pattern_add_color_stop_rgb(glow, 1, core.r * 0.55, core.g * 0.55, core.b * 0.55);
    cairo_set_source(cr, glow);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
}

// A rounded rectangle path; corners listed as top-left, top-right, bottom-right, bottom-left.
void RoundedPath(cairo_t* cr, double x, double y, double w, double h, double tl, double tr, double br,
                 double bl)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - tr, y + tr, tr, -kPi / 2, 0);
    cairo_arc(cr, x + w - br, y + h - br, br, 0, kPi / 2);
    cairo_arc(cr, x + bl, y + h - bl, bl, kPi / 2, kPi);
    cairo_arc(cr, x + tl, y + tl, tl, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// A button face in the path just made: a vertical gradient of the colour (lighter at the top, or
// darker when pressed) and a dark rim.
void Face(cairo_t* cr, double y, double h, Shade c, bool pressed, double alpha)
{
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + h);
    const double top = pressed ? 0.78 : 1.12, bottom = pressed ? 0.95 : 0.82;
    cairo_pattern_add_color_stop_rgba(g, 0, std::fmin(1, c.r * top), std::fmin(1, c.g * top),
                                      std::fmin(1, c.b * top), alpha);
    cairo_pattern_add_color_stop_rgba(g, 1, c.r * bottom, c.g * bottom, c.b * bottom, alpha);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_rgba(cr, 0.12, 0.12, 0.14, 0.85 * alpha);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// What a button state shows: 0 off, 1 on, 2 pressed while on, 3 pressed while off, 4 disabled off,
// 5 disabled on. The pressed states show the value the press leads to (2 off, 3 on).
struct ButtonLook
{
    bool on, pressed;
    double alpha;
};

ButtonLook LookOf(int state)
{
    return ButtonLook{state == 1 || state == 3 || state == 5, state == 2 || state == 3,
                      state >= 4 ? 0.45 : 1.0};
}

// One button state in a cell w x h at (x, y): the colour's face when on, a grey one when off,
// pressed and disabled as LookOf says.
void ButtonCell(cairo_t* cr, double x, double y, double w, double h, int state, Shade lit)
{
    const ButtonLook look = LookOf(state);
    RoundedPath(cr, x + 0.5, y + 0.5, w - 1, h - 1, 3, 3, 3, 3);
    Face(cr, y, h, look.on ? lit : Shade{0.55, 0.55, 0.58}, look.pressed, look.alpha);
}

bool MeterButtonMenuSize(ConsolePngImageID id, Picture& size)
{
    switch (id)
    {
    case kLevel: // RMS, lit and background frames of 11 x 183 side by side
        size = {33, 183};
        return true;
    case kOutputLevelStereo: // the overlay, whose columns 15 to 25 lie over the bars
        size = {26, 80};
        return true;
    case kMeterSmall: // lit, RMS and background frames of both ranges, 20 pixels apart
        size = {120, 67};
        return true;
    case kMeterBig: // lit, RMS and background of both types, 13 rows each
        size = {203, 78};
        return true;
    case kMeterBus: // lit dots over unlit dots
        size = {62, 60};
        return true;
    case kDynamicsLevel: // lit, RMS and background frames of 115 x 49, one above the other
        size = {115, 147};
        return true;
    case kDynamicsSmallLevel: // lit, RMS and background frames of 18 x 47 side by side
        size = {54, 47};
        return true;
    case kLevelerLevel:
        size = {129, 6};
        return true;
    case kTrimClipIndicator: // off, signal, clip
        size = {18, 6};
        return true;
    case kTextButtons: // six states of 82 x 20: the whole button over the label part
        size = {6 * 82, 40};
        return true;
    case kPhaseFourState: // none, left, both, right at rest over the pressed forms
        size = {4 * 23, 40};
        return true;
    case kColorButtons: // green, red and yellow rows of six states
        size = {6 * 24, 3 * 17};
        return true;
    case kMenuLong:
        size = {82, 21};
        return true;
    case kMenuShort:
        size = {59, 21};
        return true;
    // The sprite buttons: their six states in one row of cells, each cell at the button's size.
    case kEQEnableLeft:
    case kEQEnableRight:
        size = {6 * 22, 21};
        return true;
    case kDynamicsEnable: // the sixth cell two pixels further right (at 112)
        size = {134, 19};
        return true;
    case kTalkbackButton:
        size = {6 * 37, 37};
        return true;
    case kLinkButton:
        size = {6 * 37, 24};
        return true;
    case kEQScaleButtons: // the zoom-in row over the zoom-out row
        size = {6 * 10, 2 * 10};
        return true;
    case kEQTypeButtons: // 13 rows of 14: unselected at 0, selected at 22, pressed at 66
        size = {88, 13 * 14};
        return true;
    case kPrePostButton: // the selected look over the unselected one, 40 x 22 each
        size = {40, 44};
        return true;
    default:
        return false;
    }
}

// Six button states in one row of cells w x h at (w * state, y); the last at lastX when given.
void ButtonRow(cairo_t* cr, double y, double w, double h, Shade lit, double lastX = -1)
{
    for (int state = 0; state < 6; ++state)
    {
        ButtonCell(cr, state == 5 && lastX >= 0 ? lastX : w * state, y, w, h, state, lit);
    }
}

bool DrawMeterButtonMenu(cairo_t* cr, ConsolePngImageID id, Picture size)
{
    switch (id)
    {
    case kLevel:
        // RMS, lit and background of 11 x 183 side by side; 0 dB 171 pixels up, 12 above it.
        MeterColumn(cr, 0, 0, 11, 183, 171, MeterFrame::RMS);
        MeterColumn(cr, 11, 0, 11, 183, 171, MeterFrame::Lit);
        MeterColumn(cr, 22, 0, 11, 183, 171, MeterFrame::Background);
        return true;
    case kOutputLevelStereo:
        // Laid over the two filled bars at (-15, 0): columns 15 to 19 and 21 to 25 lie over them,
        // column 20 over the pixel between them. The bars show through, cut into segments, under
        // a glass sheen; the left part lies outside the 11-pixel view.
        for (int p = 0; p < size.height; ++p)
            if (SegmentGap(p))
                Fill(cr, 15, size.height - 1 - p, 11, 1, Shade{0, 0, 0}, 0.55);
        Fill(cr, 20, 0, 1, size.height, Shade{0, 0, 0});
        {
            cairo_pattern_t* sheen = cairo_pattern_create_linear(15, 0, 26, 0);
            cairo_pattern_add_color_stop_rgba(sheen, 0, 1, 1, 1, 0.22);
            cairo_pattern_add_color_stop_rgba(sheen, 0.45, 1, 1, 1, 0.05);
            cairo_pattern_add_color_stop_rgba(sheen, 1, 1, 1, 1, 0.15);
            cairo_set_source(cr, sheen);
            cairo_rectangle(cr, 15, 0, 11, size.height);
            cairo_fill(cr);
            cairo_pattern_destroy(sheen);
        }
        return true;
    case kMeterSmall:
        // Lit, RMS and background, each for both ranges 20 pixels apart, 18 x 67 (the 5- and
        // 9-pixel bars use their left columns). Range 0 has 0 dB at 58 with 9 pixels above,
        // range 1 tops out at 0 dB. The clip mark is the RMS frame's top two rows.
        for (int range = 0; range < 2; ++range)
        {
            const int zeroDb = range == 0 ? 58 : 67;
            MeterColumn(cr, 20 * range, 0, 18, 67, zeroDb, MeterFrame::Lit);
            MeterColumn(cr, 40 + 20 * range, 0, 18, 67, zeroDb, MeterFrame::RMS);
            Fill(cr, 40 + 20 * range, 0, 18, 2, kMeterRed);
            MeterColumn(cr, 80 + 20 * range, 0, 18, 67, zeroDb, MeterFrame::Background);
        }
        return true;
    case kMeterBig:
        // Type 1 (top at 0 dB) lit, RMS and background rows of 203 x 13 from y 0; type 0 (0 dB at
        // 192, 11 above) from y 39. The clip mark is the RMS frame's right two columns; the type 0
        // RMS row is also the DSP monitor's bar.
        for (int type = 0; type < 2; ++type)
        {
            const double top = type == 0 ? 39 : 0;
            const int zeroDb = type == 0 ? 192 : 203;
            MeterRow(cr, 0, top, 203, 13, zeroDb, MeterFrame::Lit);
            MeterRow(cr, 0, top + 13, 203, 13, zeroDb, MeterFrame::RMS);
            Fill(cr, 201, top + 13, 2, 13, kMeterRed);
            MeterRow(cr, 0, top + 26, 203, 13, zeroDb, MeterFrame::Background);
        }
        return true;
    case kMeterBus:
        // Eight 14 x 14 dots, four across and two down at a 16-pixel pitch: lit above, unlit 30
        // pixels below; the rest is transparent over the matrix's black.
        for (int k = 0; k < 8; ++k)
        {
            const double x = 16 * (k % 4), y = 16 * (k / 4);
            LED(cr, x, y, 14, kMeterGreen, true);
            LED(cr, x, y + 30, 14, kMeterGreen, false);
        }
        return true;
    case kDynamicsLevel:
        // Lit, RMS and background frames of 115 x 49, one above the other: level rows 0 to 34
        // (0 dB at 106, 9 above) and the gain-reduction row 42 to 49, which grows from the right.
        for (int f = 0; f < 3; ++f)
        {
            const MeterFrame frame = f == 0   ? MeterFrame::Lit
                                     : f == 1 ? MeterFrame::RMS
                                              : MeterFrame::Background;
            const double y = 49 * f;
            MeterRow(cr, 0, y, 115, 34, 106, frame);
            if (frame == MeterFrame::Background)
                Fill(cr, 0, y + 34, 115, 8, Shade{0.1, 0.1, 0.11});
            GainReduction(cr, 0, y + 42, 115, 7, false, frame);
        }
        return true;
    case kDynamicsSmallLevel:
        // Lit, RMS and background frames of 18 x 47 side by side: the level column 0 to 11 grows
        // up (0 dB at 41, 6 above), the gain-reduction column 13 to 18 hangs from the top.
        for (int f = 0; f < 3; ++f)
        {
            const MeterFrame frame = f == 0   ? MeterFrame::Lit
                                     : f == 1 ? MeterFrame::RMS
                                              : MeterFrame::Background;
            const double x = 18 * f;
            MeterColumn(cr, x, 0, 11, 47, 41, frame);
            if (frame == MeterFrame::Background)
                Fill(cr, x + 11, 0, 2, 47, Shade{0.1, 0.1, 0.11});
            GainReduction(cr, x + 13, 0, 5, 47, true, frame);
        }
        return true;
    case kLevelerLevel:
        // The leveler's gain reduction over black, growing from the right.
        GainReduction(cr, 0, 0, 129, 6, false, MeterFrame::Lit);
        return true;
    case kTrimClipIndicator:
        // Off, signal and clip lights of 6 x 6.
        LED(cr, 0, 0, 6, kMeterRed, false);
        LED(cr, 6, 0, 6, kMeterGreen, true);
        LED(cr, 12, 0, 6, kMeterRed, true);
        return true;
    case kTextButtons:
        // Six states of 82 x 20: row 0 the whole button, whose right end (with its light) is used
        // as the body; row 1 the label part, whose left end is used under the caption. The faces
        // are light, for the caption's dark text.
        for (int state = 0; state < 6; ++state)
        {
            const ButtonLook look = LookOf(state);
            const double x = 82 * state;
            const Shade face = look.on ? Shade{0.72, 0.86, 0.98} : Shade{0.8, 0.8, 0.82};
            RoundedPath(cr, x + 0.5, 0.5, 81, 19, 0, 4, 4, 0);
            Face(cr, 0, 20, face, look.pressed, look.alpha);
            cairo_save(cr);
            cairo_push_group(cr);
            LED(cr, x + 82 - 14, 6, 8, Shade{0.25, 0.7, 1}, look.on);
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, look.alpha);
            cairo_restore(cr);
            RoundedPath(cr, x + 0.5, 20.5, 81, 19, 4, 0, 0, 4);
            Face(cr, 20, 20, Shade{face.r * 0.96, face.g * 0.96, face.b * 0.98}, look.pressed, look.alpha);
        }
        return true;
    case kPhaseFourState:
        // Columns none, left, right, both at rest (row 0) and pressed (row 1, darker): a face with
        // the phase sign and a light under each inverted side.
        for (int row = 0; row < 2; ++row)
        {
            for (int column = 0; column < 4; ++column)
            {
                const double x = 23 * column, y = 20 * row;
                RoundedPath(cr, x + 0.5, y + 0.5, 22, 19, 3, 3, 3, 3);
                Face(cr, y, 20, Shade{0.78, 0.78, 0.8}, row == 1, 1);
                cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
                cairo_set_line_width(cr, 1.2);
                cairo_arc(cr, x + 11.5, y + 8, 4.5, 0, 2 * kPi);
                cairo_stroke(cr);
                cairo_move_to(cr, x + 7, y + 13);
                cairo_line_to(cr, x + 16, y + 3);
                cairo_stroke(cr);
                const bool left = column == 1 || column == 3, right = column == 2 || column == 3;
                Fill(cr, x + 3, y + 15, 7, 2, left ? kGainReductionAmber : Shade{0.35, 0.3, 0.22});
                Fill(cr, x + 13, y + 15, 7, 2, right ? kGainReductionAmber : Shade{0.35, 0.3, 0.22});
            }
        }
        return true;
    case kColorButtons:
    {
        // Rows green (y 0), red (17) and yellow (34) of six 24 x 17 states: lit when on, a dark
        // tint of the colour when off, darker while pressed, faded when disabled.
        const Shade colours[3] = {kMeterGreen, kMeterRed, kMeterYellow};
        for (int row = 0; row < 3; ++row)
        {
            for (int state = 0; state < 6; ++state)
            {
                const ButtonLook look = LookOf(state);
                const Shade c = colours[row];
                const Shade face = look.on ? c : Shade{0.2 + 0.3 * c.r, 0.2 + 0.3 * c.g, 0.2 + 0.3 * c.b};
                RoundedPath(cr, 24 * state + 1.5, 17 * row + 1.5, 21, 14, 3, 3, 3, 3);
                Face(cr, 17 * row, 17, face, look.pressed, look.alpha);
                if (look.on && !look.pressed)
                    Fill(cr, 24 * state + 4, 17 * row + 3, 16, 3, Shade{1, 1, 1}, 0.35 * look.alpha);
            }
        }
        return true;
    }
    case kEQEnableLeft:
    case kEQEnableRight:
        ButtonRow(cr, 0, 22, 21, ShadeOf(id));
        return true;
    case kDynamicsEnable:
        ButtonRow(cr, 0, 22, 19, ShadeOf(id), 112);
        return true;
    case kTalkbackButton:
        ButtonRow(cr, 0, 37, 37, ShadeOf(id));
        return true;
    case kLinkButton:
        ButtonRow(cr, 0, 37, 24, ShadeOf(id));
        return true;
    case kEQScaleButtons:
        for (int row = 0; row < 2; ++row)
        {
            ButtonRow(cr, 10 * row, 10, 10, ShadeOf(id));
            // A plus on the zoom-in row, a minus on the zoom-out row.
            for (int state = 0; state < 6; ++state)
            {
                Fill(cr, 10 * state + 2, 10 * row + 4.5, 6, 1, Shade{0.1, 0.1, 0.1});
                if (row == 0)
                    Fill(cr, 10 * state + 4.5, 2, 1, 6, Shade{0.1, 0.1, 0.1});
            }
        }
        return true;
    case kEQTypeButtons:
        for (int row = 0; row < 13; ++row)
        {
            const double y = 14 * row;
            ButtonCell(cr, 0, y, 22, 14, 0, ShadeOf(id));
            ButtonCell(cr, 22, y, 22, 14, 1, ShadeOf(id));
            ButtonCell(cr, 66, y, 22, 14, 3, ShadeOf(id));
            // A mark per row, so that the filter types tell apart.
            for (double x : {0.0, 22.0, 66.0})
                Fill(cr, x + 4, y + 3 + (row % 4) * 2, 14, 1, Shade{0.1, 0.1, 0.1});
        }
        return true;
    case kPrePostButton:
        ButtonCell(cr, 0, 0, 40, 22, 1, ShadeOf(id));
        ButtonCell(cr, 0, 22, 40, 22, 0, ShadeOf(id));
        return true;
    case kMenuLong:
    case kMenuShort:
    {
        // A light menu button face: a 5-pixel left cap, a 15-pixel right cap with the drop-down
        // arrow, and between them a middle that looks the same in every column, so that the
        // wider menus can repeat columns 5 to 65 of "MenuLong".
        const double w = size.width, h = size.height;
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
        cairo_pattern_add_color_stop_rgb(g, 0, 0.95, 0.95, 0.96);
        cairo_pattern_add_color_stop_rgb(g, 0.5, 0.86, 0.86, 0.88);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.76, 0.76, 0.79);
        RoundedPath(cr, 0.5, 0.5, w - 1, h - 1, 4, 4, 4, 4);
        cairo_set_source(cr, g);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(g);
        cairo_set_source_rgb(cr, 0.35, 0.35, 0.38);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        Fill(cr, w - 15, 3, 1, h - 6, Shade{0.5, 0.5, 0.53});
        Fill(cr, w - 14, 3, 1, h - 6, Shade{1, 1, 1}, 0.7);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.22);
        cairo_move_to(cr, w - 11, 8.5);
        cairo_line_to(cr, w - 4, 8.5);
        cairo_line_to(cr, w - 7.5, 13);
        cairo_close_path(cr);
        cairo_fill(cr);
        return true;
    }
    default:
        return false;
    }
}

// The tuner's strips at the sizes their frame grids need: note letters 58 x 80 (8 columns, 2
// rows), sharp signs 21 x 42 (4), octave digits 25 x 33 (8 columns, 2 rows), the reference meter
// 67 x 5 (lit row above the unlit one), the panel's glare and logo 490 x 150; the blue check box
// has six 15 x 15 cells in a row.
bool TunerSize(ConsolePngImageID id, Picture& size)
{
    switch (id)
    {
    case kTunerGlare:
    case kTunerOrvoLogo:
        size = {490, 150};
        return true;
    case kTunerNotes:
        size = {464, 160};
        return true;
    case kTunerSharpFlat:
        size = {84, 42};
        return true;
    case kTunerOctaves:
        size = {200, 66};
        return true;
    case kTunerRefPitchMeter:
        size = {67, 10};
        return true;
    case kBlueCheckBox:
        size = {90, 15};
        return true;
    default:
        return false;
    }
}

// A segment-display character in a cell: segments a (top), b, c (right, top to bottom), d
// (bottom), e, f (left, bottom to top), g (middle) as bits 0 to 6; lit blue or unlit dark grey.
void Segments(cairo_t* cr, double x, double y, double w, double h, unsigned bits, bool lit)
{
    const double l = x + w * 0.2, r = x + w * 0.8, t = y + h * 0.12, m = y + h * 0.5, b = y + h * 0.88;
    const double seg[7][4] = {{l, t, r, t}, {r, t, r, m}, {r, m, r, b}, {l, b, r, b},
                              {l, m, l, b}, {l, t, l, m}, {l, m, r, m}};
    if (lit)
        cairo_set_source_rgb(cr, 144 / 255.0, 215 / 255.0, 1);
    else
        cairo_set_source_rgb(cr, 0.13, 0.13, 0.13);
    cairo_set_line_width(cr, w * 0.12);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int s = 0; s < 7; ++s)
        if (bits & (1u << s))
        {
            cairo_move_to(cr, seg[s][0], seg[s][1]);
            cairo_line_to(cr, seg[s][2], seg[s][3]);
        }
    cairo_stroke(cr);
}

bool DrawTuner(cairo_t* cr, ConsolePngImageID id)
{
    switch (id)
    {
    case kTunerGlare:
        Fill(cr, 0, 0, 490, 40, Shade{1, 1, 1}, 0.06);
        return true;
    case kTunerOrvoLogo:
        cairo_set_source_rgba(cr, 0.3, 0.3, 0.3, 1);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 440.5, 130.5, 40, 12);
        cairo_stroke(cr);
        return true;
    case kTunerNotes:
    {
        // C, d, E, F, G, A, b; the unlit 8; the confused symbol.
        static const unsigned kCells[9] = {0x39, 0x5E, 0x79, 0x71, 0x3D, 0x77, 0x7C, 0x7F, 0x53};
        for (int i = 0; i < 9; ++i)
            Segments(cr, 58 * (i % 8), 80 * (i / 8), 58, 80, kCells[i], i != 7);
        return true;
    }
    case kTunerSharpFlat:
        // Flat lit and unlit, sharp lit and unlit (a sharp as a box of four strokes).
        for (int i = 0; i < 4; ++i)
            Segments(cr, 21 * i, 0, 21, 42, i < 2 ? 0x7C : 0x36 | 0x40, i == 0 || i == 2);
        return true;
    case kTunerOctaves:
    {
        static const unsigned kDigits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x7F};
        for (int i = 0; i < 10; ++i)
            Segments(cr, 25 * (i % 8), 33 * (i / 8), 25, 33, kDigits[i], i != 9);
        return true;
    }
    case kTunerRefPitchMeter:
        Fill(cr, 0, 0, 67, 5, Shade{144 / 255.0, 215 / 255.0, 1});
        Fill(cr, 0, 5, 67, 5, Shade{0.15, 0.15, 0.15});
        return true;
    case kBlueCheckBox:
        for (int i = 0; i < 6; ++i)
        {
            const bool on = i == 1 || i == 3 || i == 5;
            Fill(cr, 15 * i + 1, 1, 13, 13, Shade{0.2, 0.3, 0.5});
            if (on)
                Fill(cr, 15 * i + 4, 4, 7, 7, Shade{144 / 255.0, 215 / 255.0, 1});
        }
        return true;
    default:
        return false;
    }
}

// ---- The console windows: the effects console's backgrounds (the left part 263 wide, 80 px tiles up to the
// right offset, the right part 365 wide, all 499 high; the EQ band strip 98 high), the tab strips
// (one picture per selected tab, stacked) and the EQ band selector's 16 x 14 cells.

bool ConsoleWindowSize(ConsolePngImageID id, Picture& size)
{
    switch (id)
    {
    case kBackgroundLeft:
        size = {263, 499};
        return true;
    case kBackgroundTile:
        size = {80, 499};
        return true;
    case kBackgroundRight:
    case kBackgroundRightNoTB:
    case kBackgroundRightBlank:
        size = {365, 499};
        return true;
    case kBackgroundEQBand:
        size = {243, 98};
        return true;
    // The classic console: the left part and 100 px tiles up to the right offset, and the right
    // part (267 wide), all 473 high.
    case kBackgroundLeftLegacy:
    case kBackgroundTileLegacy:
        size = {100, 473};
        return true;
    case kBackgroundRightLegacy:
    case kBackgroundRightPCI:
    case kBackgroundRightGL:
        size = {267, 473};
        return true;
    case kBackgroundEQTile:
        size = {80, 98};
        return true;
    case kChannelTabs:
        size = {234, 3 * 23};
        return true;
    case kEffectsTabs:
        size = {252, 5 * 17};
        return true;
    case kEQBandButtons:
        size = {64, 98};
        return true;
    default:
        return false;
    }
}

// One picture of a tab strip per selected tab: every tab a raised cell, the selected one lit.
void TabStrip(cairo_t* cr, std::initializer_list<double> edges, double height)
{
    const double* e = edges.begin();
    const int tabs = int(edges.size()) - 1;
    for (int selected = 0; selected < tabs; ++selected)
    {
        for (int tab = 0; tab < tabs; ++tab)
        {
            const double g = tab == selected ? 0.9 : 0.55;
            Fill(cr, e[tab], selected * height, e[tab + 1] - e[tab] - 1, height, Shade{g, g, g + 0.02});
        }
    }
}

bool DrawConsoleWindow(cairo_t* cr, ConsolePngImageID id, Picture size)
{
    const Shade panel{0.42, 0.43, 0.46};
    switch (id)
    {
    case kBackgroundLeft:
        Fill(cr, 0, 0, size.width, size.height, panel);
        Fill(cr, 12, 102, size.width - 12, 390, Shade{0.3, 0.31, 0.34}); // the strips' well
        return true;
    case kBackgroundTile:
        Fill(cr, 0, 0, size.width, size.height, panel);
        Fill(cr, 0, 102, size.width, 390, Shade{0.3, 0.31, 0.34});
        return true;
    case kBackgroundRight:
    case kBackgroundRightNoTB: // the first USB model's: the output meters, no talkback of its own
    case kBackgroundRightBlank:
        Fill(cr, 0, 0, size.width, size.height, panel);
        Fill(cr, 16, 136, 257, 342, Shade{0.85, 0.85, 0.85}); // the right-hand page
        Fill(cr, 21, 10, 250, 97, Shade{0.06, 0.16, 0.3});    // the LCD
        if (id != kBackgroundRightBlank)
            Fill(cr, 295, 295, 51, 171, Shade{0.2, 0.2, 0.22}); // the output meters' well
        return true;
    case kBackgroundEQBand:
    case kBackgroundEQTile:
    {
        // The EQ band row's ground, a shade lighter at the top; it changes only from top to bottom,
        // so the tiles join.
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, size.height);
        cairo_pattern_add_color_stop_rgb(g, 0, 0.4, 0.41, 0.45);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.33, 0.34, 0.38);
        cairo_set_source(cr, g);
        cairo_paint(cr);
        cairo_pattern_destroy(g);
        return true;
    }
    case kBackgroundLeftLegacy:
    case kBackgroundTileLegacy:
    {
        // The classic console's panel, lit from above; it changes only from top to bottom, so the
        // tiles join.
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, size.height);
        cairo_pattern_add_color_stop_rgb(g, 0, panel.r + 0.06, panel.g + 0.06, panel.b + 0.06);
        cairo_pattern_add_color_stop_rgb(g, 1, panel.r - 0.04, panel.g - 0.04, panel.b - 0.04);
        cairo_set_source(cr, g);
        cairo_paint(cr);
        cairo_pattern_destroy(g);
        return true;
    }
    case kBackgroundRightLegacy:
    case kBackgroundRightPCI:
    case kBackgroundRightGL:
        // The LCD's glass under its text (at (11, 33), 243 x 112; the card system's at (11, 9),
        // 243 x 136), since the LCD draws its idle picture only while it shows no text.
        Fill(cr, 0, 0, size.width, size.height, panel);
        if (id == kBackgroundRightPCI)
            Fill(cr, 11, 9, 243, 136, Shade{0.06, 0.16, 0.3});
        else
            Fill(cr, 11, 33, 243, 112, Shade{0.06, 0.16, 0.3});
        return true;
    case kChannelTabs:
        TabStrip(cr, {0, 78, 156, 234}, 23);
        return true;
    case kEffectsTabs:
        TabStrip(cr, {0, 58, 93, 152, 201, 252}, 17);
        return true;
    case kEQBandButtons:
        // Rows: the buttons' cells; columns 0 unselected, 32 pressed, 48 selected.
        for (int row = 0; row < 7; ++row)
        {
            const Shade band = ShadeOf(300 + row);
            Fill(cr, 0, 14 * row, 16, 13, Shade{0.3, 0.3, 0.32});
            Fill(cr, 4, 14 * row + 4, 8, 5, band);
            Fill(cr, 32, 14 * row, 16, 13, Shade{band.r * 0.6, band.g * 0.6, band.b * 0.6});
            Fill(cr, 48, 14 * row, 16, 13, band);
        }
        return true;
    default:
        return false;
    }
}

// ---- The right-hand pages' backgrounds: the page's light grey up to its edges, drawn where the
// pages draw them (the channel, dynamics and reverb pages at (5, 11), the meter page at (7, 10), the
// EQ page at (0, 0) of its own 245 x 335). The channel page's pictures carry the group frames and
// the knob wells of their page type, as the page strokes them itself in its texture layout: a frame
// from 12 pixels left of its label and 5 below the label's top to 7 pixels inside the page's right
// edge, with radius 8 (the label's own fill cuts the frame behind it); a well 3 pixels around each
// 26-pixel knob.

const Shade kPageGrey{0.85, 0.85, 0.85};
const Shade kGroupOutline{0.55, 0.545, 0.545};
constexpr double kPageWidth = 257, kPageHeight = 342;

// Where a page draws its background picture, in page coordinates.
struct PageBackground
{
    double x, y, width, height;
};

bool PageBackgroundOf(ConsolePngImageID id, PageBackground& where)
{
    switch (id)
    {
    case kBackgroundChannel:
    case kBackgroundChannelNoPre:
    case kBackgroundChannelPadRL:
    case kBackgroundChanPad48V:
    case kBackgroundDynamics:
    case kBackgroundReverb:
    case kBackgroundTexture:
        where = {5, 11, kPageWidth - 10, kPageHeight - 16};
        return true;
    case kBackgroundMeter:
        where = {7, 10, kPageWidth - 14, kPageHeight - 15};
        return true;
    case kBackgroundEQ:
        where = {0, 0, 245, 335};
        return true;
    default:
        return false;
    }
}

// A group frame in page coordinates (left, top, right, bottom), drawn into a picture placed at `at`.
void GroupFrame(cairo_t* cr, PageBackground const& at, double left, double top, double right, double bottom)
{
    cairo_set_source_rgb(cr, kGroupOutline.r, kGroupOutline.g, kGroupOutline.b);
    cairo_set_line_width(cr, 1);
    cairo_new_path(cr);
    RoundedPath(cr, left - at.x + 0.5, top - at.y + 0.5, right - left, bottom - top, 8, 8, 8, 8);
    cairo_stroke(cr);
}

// The well of a 26-pixel knob whose frame origin is (x, y) in page coordinates.
void KnobWellAt(cairo_t* cr, PageBackground const& at, double x, double y)
{
    const double cx = x + 13 - at.x, cy = y + 13 - at.y;
    cairo_set_source_rgb(cr, 0.62, 0.62, 0.63);
    cairo_arc(cr, cx, cy, 16, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.72, 0.72, 0.73);
    cairo_arc(cr, cx, cy, 14.5, 0, 2 * kPi);
    cairo_fill(cr);
}

// The frames and wells of a channel page type: the preamp row (where the type has one), the stereo
// group, the overload group (where it has one) and the talkback and reverb groups side by side, each
// moved by the type's offsets.
void ChannelGroups(cairo_t* cr, PageBackground const& at, bool preamp, double stereo, bool overload,
                   double overloadShift, double talkbackReverb)
{
    const double right = kPageWidth - 7;
    if (preamp)
        GroupFrame(cr, at, 5, 11, right, 59); // to 13 below the PAD button (26 + 20)
    GroupFrame(cr, at, 5, 11 + stereo, right, 78 + stereo);
    KnobWellAt(cr, at, 200, 21 + stereo);
    if (overload)
        GroupFrame(cr, at, 5, 93 + overloadShift, right, 157 + overloadShift);
    const double t = talkbackReverb;
    GroupFrame(cr, at, 5, 173 + t, 125, 243 + t);
    GroupFrame(cr, at, 132, 173 + t, right, 247 + t);
    KnobWellAt(cr, at, 144, 189 + t);
    KnobWellAt(cr, at, 200, 189 + t);
}

bool DrawPageBackground(cairo_t* cr, ConsolePngImageID id)
{
    PageBackground at{};
    if (!PageBackgroundOf(id, at))
        return false;
    Fill(cr, 0, 0, at.width, at.height, kPageGrey);
    switch (id)
    {
    case kBackgroundChannelPadRL: // page types 0 and 1
        ChannelGroups(cr, at, true, 63, true, 63, 63);
        break;
    case kBackgroundChanPad48V: // page type 2
        ChannelGroups(cr, at, true, 63, false, 0, -17);
        break;
    case kBackgroundChannel: // page type 4
        ChannelGroups(cr, at, false, 0, true, 0, 0);
        break;
    case kBackgroundChannelNoPre: // page type 5
        ChannelGroups(cr, at, false, 0, false, 0, -80);
        break;
    case kBackgroundTexture:
        // A fine horizontal grain: every third row a shade darker.
        for (int y = 0; y < at.height; y += 3)
            Fill(cr, 0, y, at.width, 1, Shade{0.81, 0.81, 0.815});
        break;
    default:
        break;
    }
    return true;
}

// ---- The classic console's pictures, at the sizes and places its views draw them: the input
// strip's grille (at (5, 12) down to the name well at y = 109) and name wells (81 x 18 around a
// 77 x 14 name at (2, 2); wide 90 x 18; double 81 x 31 for the card system's two lines), the mix
// strip's background (82 x 307: the pan well at the top, a fader groove under the fader at
// (38, 65), a meter well under the meter at (65, 84)), the master section's background (drawn at
// (9, 57) in its 90 x 307 section, or at (0, 57) for the card system), and the LCD's idle picture
// (drawn centred in the 243 x 112 LCD) and glare (at (0, 0), over its text).

const Shade kClassicStrip{0.47, 0.48, 0.51};
const Shade kClassicWell{0.2, 0.21, 0.23};
const Shade kLCDBlue{0.06, 0.16, 0.3};

bool ClassicSize(ConsolePngImageID id, Picture& size)
{
    switch (id)
    {
    case kGrill:
        size = {76, 97};
        return true;
    case kChannelNameWell:
        size = {81, 18};
        return true;
    case kChannelNameWideWell:
        size = {90, 18};
        return true;
    case kChannelNameDoubleWell:
        size = {81, 31};
        return true;
    case kChannelStripMixLegacy:
        size = {82, 307};
        return true;
    case kChannelStripMMLegacy:
        size = {81, 250};
        return true;
    case kChannelStripMMPCI:
        size = {90, 250};
        return true;
    case kLCDBackgroundLegacy:
        size = {227, 96};
        return true;
    case kLCDGlareLegacy:
        size = {243, 112};
        return true;
    default:
        return false;
    }
}

// A recessed well: a dark fill with a darker top and left edge and a light bottom and right edge.
void Well(cairo_t* cr, double x, double y, double w, double h, Shade fill)
{
    Fill(cr, x, y, w, h, fill);
    Fill(cr, x, y, w, 1, Shade{fill.r * 0.5, fill.g * 0.5, fill.b * 0.5});
    Fill(cr, x, y, 1, h, Shade{fill.r * 0.5, fill.g * 0.5, fill.b * 0.5});
    Fill(cr, x, y + h - 1, w, 1, Shade{0.65, 0.66, 0.69});
    Fill(cr, x + w - 1, y, 1, h, Shade{0.65, 0.66, 0.69});
}

// A strip's face: the strip colour with a light left edge and a dark right one.
void StripFace(cairo_t* cr, double w, double h)
{
    Fill(cr, 0, 0, w, h, kClassicStrip);
    Fill(cr, 0, 0, 1, h, Shade{0.6, 0.61, 0.64});
    Fill(cr, w - 1, 0, 1, h, Shade{0.3, 0.31, 0.33});
}

// The groove a fader runs in (the fader's 22-pixel body at x) and the well of a meter at (mx, my).
void FaderAndMeter(cairo_t* cr, double x, double top, double bottom, double mx, double my, double mh)
{
    Well(cr, x + 9, top, 4, bottom - top, Shade{0.08, 0.08, 0.09});
    Well(cr, mx - 1, my - 1, 9, mh + 2, kClassicWell);
}

bool DrawClassic(cairo_t* cr, ConsolePngImageID id)
{
    Picture size{};
    if (!ClassicSize(id, size))
        return false;
    const double w = size.width, h = size.height;
    switch (id)
    {
    case kGrill:
        // A perforated grille: light holes in a dark plate, every 4 pixels, rows offset by half.
        Fill(cr, 0, 0, w, h, Shade{0.24, 0.25, 0.27});
        cairo_set_source_rgb(cr, 0.5, 0.51, 0.54);
        for (int row = 0; 4 * row + 2 < h; ++row)
            for (double x = 2 + (row % 2) * 2; x < w - 1; x += 4)
            {
                cairo_arc(cr, x, 4 * row + 2, 1, 0, 2 * kPi);
                cairo_fill(cr);
            }
        return true;
    case kChannelNameWell:
    case kChannelNameWideWell:
    case kChannelNameDoubleWell:
    {
        // A dark well, a shade deeper at the top, for the light-blue name.
        Well(cr, 0, 0, w, h, Shade{0.1, 0.12, 0.16});
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 1, 0, h - 1);
        cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0.45);
        cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0);
        cairo_set_source(cr, g);
        cairo_rectangle(cr, 1, 1, w - 2, h - 2);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        return true;
    }
    case kChannelStripMixLegacy:
        StripFace(cr, w, h);
        Well(cr, 0, 0, w, 55, Shade{0.38, 0.39, 0.42}); // under the pan knob and its readout
        FaderAndMeter(cr, 38, 70, 280, 65, 84, 190);
        return true;
    case kChannelStripMMLegacy:
    case kChannelStripMMPCI:
    {
        // In the section's coordinates less where the picture is drawn.
        const double dx = id == kChannelStripMMPCI ? 0 : 9, dy = 57;
        const double fader = (id == kChannelStripMMPCI ? 17 : 47) - dx;
        const double meter = (id == kChannelStripMMPCI ? 48 : 74) - dx;
        StripFace(cr, w, h);
        FaderAndMeter(cr, fader, 70 - dy, 280 - dy, meter, 84 - dy, 190);
        if (id == kChannelStripMMPCI)
            Well(cr, 72 - 1, 84 - dy - 1, 9, 192, kClassicWell);
        return true;
    }
    case kLCDBackgroundLegacy:
    {
        // The idle display: the LCD's blue with faint scan lines and a thin lit frame.
        Fill(cr, 0, 0, w, h, kLCDBlue);
        for (int y = 1; y < h; y += 2)
            Fill(cr, 0, y, w, 1, Shade{0.08, 0.19, 0.34});
        cairo_set_source_rgba(cr, 144 / 255.0, 215 / 255.0, 1, 0.5);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 6.5, 6.5, w - 13, h - 13);
        cairo_stroke(cr);
        return true;
    }
    case kLCDGlareLegacy:
        // A faint sheen over the upper part of the glass.
        Fill(cr, 8, 8, w - 16, 40, Shade{1, 1, 1}, 0.06);
        return true;
    default:
        return false;
    }
}

// The pop-ups' backgrounds at the pop-ups' sizes: a framed dark panel, with a darker well under
// each name field, so that the field shows where to type (its text is light blue).
bool PopupSize(ConsolePngImageID id, Picture& size)
{
    switch (id)
    {
    case kPopupCreateNew:
    case kPopupDelete:
    case kPopupSaveTo:
    case kPopupCommError:
        size = {int(SingleItemWindow::kPopupSize.width), int(SingleItemWindow::kPopupSize.height)};
        return true;
    case kPopupSaveHWPreset:
    case kPopupSaveHWSinglePreset:
        size = {int(TwoItemWindow::kPopupSize.width), int(TwoItemWindow::kPopupSize.height)};
        return true;
    case kPopupButtons:
        // Two columns (the blue and the grey button) of three cells: normal, pressed, spare.
        size = {2 * int(kPopupButtonSize.width), 3 * int(kPopupButtonSize.height)};
        return true;
    default:
        return false;
    }
}

// A field's well: 3 pixels wider and 2 taller than the field on every side, with a light rim.
void FieldWell(cairo_t* cr, Zorbine::Point at, Zorbine::Size field)
{
    const double x = at.x - 3, y = at.y - 2, w = field.width + 6, h = field.height + 4;
    Fill(cr, x, y, w, h, Shade{0.05, 0.07, 0.1});
    cairo_set_source_rgb(cr, 0.55, 0.58, 0.64);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
}

bool DrawPopup(cairo_t* cr, ConsolePngImageID id)
{
    Picture size{};
    if (!PopupSize(id, size))
        return false;
    if (id == kPopupButtons)
    {
        const double w = kPopupButtonSize.width, h = kPopupButtonSize.height;
        for (int column = 0; column < 2; ++column)
        {
            const Shade face = column == 0 ? Shade{0.3, 0.42, 0.66} : Shade{0.42, 0.43, 0.46};
            for (int row = 0; row < 3; ++row)
            {
                const double dim = row == 1 ? 0.7 : 1.0;
                Fill(cr, column * w + 1, row * h + 1, w - 2, h - 2,
                     Shade{face.r * dim, face.g * dim, face.b * dim});
                cairo_set_source_rgb(cr, 0.75, 0.77, 0.8);
                cairo_set_line_width(cr, 1);
                cairo_rectangle(cr, column * w + 1.5, row * h + 1.5, w - 3, h - 3);
                cairo_stroke(cr);
            }
        }
        return true;
    }
    Fill(cr, 0, 0, size.width, size.height, Shade{0.2, 0.21, 0.24});
    cairo_set_source_rgb(cr, 0.5, 0.52, 0.56);
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, 1, 1, size.width - 2, size.height - 2);
    cairo_stroke(cr);
    if (id == kPopupCreateNew)
        FieldWell(cr, SingleItemWindow::kPopupTextEditOffset, SingleItemWindow::kPopupTextEditSize);
    else if (id == kPopupSaveHWPreset || id == kPopupSaveHWSinglePreset)
        FieldWell(cr, TwoItemWindow::kPopupTextEditOffset, TwoItemWindow::kPopupTextEditSize);
    return true;
}

// ---- The panels, wells, lamps, scroll bars and dialogs of the remaining views, at the sizes and
// cell grids their views draw them: light plates where the views write dark captions, dark fields
// under the light-blue readouts, lamps whose lit and unlit cells differ, and meter scales whose
// tick marks sit where the meters' converters put the decibel values.

const Shade kLampBlue{0.3, 0.7, 1.0};
const Shade kLightFace{0.72, 0.86, 0.98};
const Shade kKnobPanelTop{0.44, 0.56, 0.84};
const Shade kKnobPanelBottom{0.3, 0.4, 0.68};

// A vertical gradient over the rectangle, from `top` to `bottom`.
void Gradient(cairo_t* cr, double x, double y, double w, double h, Shade top, Shade bottom,
              double topAlpha = 1, double bottomAlpha = 1)
{
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgba(g, 0, top.r, top.g, top.b, topAlpha);
    cairo_pattern_add_color_stop_rgba(g, 1, bottom.r, bottom.g, bottom.b, bottomAlpha);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// A rounded plate of w x h at (x, y): a vertical gradient with an outline and a light top edge.
void Plate(cairo_t* cr, double x, double y, double w, double h, double radius, Shade top, Shade bottom,
           Shade outline = kGroupOutline)
{
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(g, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(g, 1, bottom.r, bottom.g, bottom.b);
    RoundedPath(cr, x + 0.5, y + 0.5, w - 1, h - 1, radius, radius, radius, radius);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_rgb(cr, outline.r, outline.g, outline.b);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Fill(cr, x + radius, y + 1, w - 2 * radius, 1, Shade{1, 1, 1}, 0.35);
}

// A dark readout field of w x h at (x, y) for light-blue text: a rounded navy well with a light
// lower rim.
void ReadoutField(cairo_t* cr, double x, double y, double w, double h)
{
    RoundedPath(cr, x + 0.5, y + 0.5, w - 1, h - 1, 3, 3, 3, 3);
    cairo_set_source_rgb(cr, 0.04, 0.07, 0.14);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.3);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// The round recess a knob sits in, centred at (cx, cy).
void KnobRecess(cairo_t* cr, double cx, double cy, double radius, Shade panel)
{
    cairo_pattern_t* g = cairo_pattern_create_linear(0, cy - radius, 0, cy + radius);
    cairo_pattern_add_color_stop_rgb(g, 0, panel.r * 0.55, panel.g * 0.55, panel.b * 0.55);
    cairo_pattern_add_color_stop_rgb(g, 1, std::fmin(1, panel.r * 1.15), std::fmin(1, panel.g * 1.15),
                                     std::fmin(1, panel.b * 1.15));
    cairo_set_source(cr, g);
    cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_rgb(cr, panel.r * 0.75, panel.g * 0.75, panel.b * 0.75);
    cairo_arc(cr, cx, cy, radius - 1.5, 0, 2 * kPi);
    cairo_fill(cr);
}

// Where a meter lights the last pixel of a level of `dB` (0 dB full scale): the pixel count its
// converter gives, with toZero pixels up to 0 dB and `above` pixels over it.
int MeterPixels(double dB, int total, int toZero, int above)
{
    const float power = float(std::pow(10.0, dB / 10.0));
    return int(std::lround(
        ConvertMeterLevelToFraction(power, false, float(total), float(toZero), float(above)) * total));
}

// The decibel marks of the meter scales, and those of the region above 0 dB.
constexpr double kScaleMarks[] = {-30, -20, -12, -6, -3, 0};
constexpr double kPlusMarks[] = {3, 6};

// A button half of w x h at (x, y) in one of the six states: rounded on the left (the left half)
// or on the right, a light blue face with a lit bar when on, grey with a dark bar when off.
void HalfButtonCell(cairo_t* cr, double x, double y, double w, double h, int state, bool left)
{
    const ButtonLook look = LookOf(state);
    const double l = left ? 4 : 0, r = left ? 0 : 4;
    RoundedPath(cr, x + 0.5, y + 0.5, w - 1, h - 1, l, r, r, l);
    Face(cr, y, h, look.on ? kLightFace : Shade{0.78, 0.78, 0.8}, look.pressed, look.alpha);
    Fill(cr, x + 10, y + h - 4, w - 20, 2, look.on ? kLampBlue : Shade{0.4, 0.42, 0.46}, look.alpha);
}

// The value knob's panel of w x 43: the knob's recess around (23, 24), the readout field under the
// value (from x 48 to 2 pixels inside the right edge) and a face for the dark caption.
void KnobPanel(cairo_t* cr, double w, double h)
{
    Plate(cr, 0, 0, w, h, 4, kKnobPanelTop, kKnobPanelBottom, Shade{0.2, 0.26, 0.45});
    KnobRecess(cr, 23, 24, 19, kKnobPanelBottom);
    ReadoutField(cr, 48, 22, w - 50, 16);
}

bool PanelSize(ConsolePngImageID id, Picture& size)
{
    switch (id)
    {
    case kBackgroundEQSmallUI: // drawn at (2, 0) of the 82 x 89 panel
        size = {78, 89};
        return true;
    case kDynamicsSmallDisplay: // scaled into (4, 2, 74, 53), so drawn 1:1
        size = {74, 53};
        return true;
    case kDynamicsDisplay: // under the 115 x 49 meter, with the gain-reduction scale below it
        size = {115, 53};
        return true;
    case kMeterTicks: // two 10-pixel rows of 204: the scale topping out at 0 dB over the one above it
        size = {204, 20};
        return true;
    case kOutputLevel: // RMS, lit and background frames of 47 x 167 side by side
        size = {3 * 47, 167};
        return true;
    case kReverbGradients: // the low, mid and high bands' looks, 71-pixel rows of the 232 graph
        size = {232, 3 * 71};
        return true;
    case kBlueLight:      // lit at x 0, dark at x 10
    case kCircleCheckBox: // off at x 0, on at x 10
    case kTBCheckBox:
        size = {20, 10};
        return true;
    case kTriggerIndicator: // off, waiting, triggered
        size = {27, 9};
        return true;
    case kDSPWell:
        size = {155, 20};
        return true;
    case kDSPWellGlare: // at (31, 2), over the bar area (34, 3, 115, 13)
        size = {121, 16};
        return true;
    case kOrvoStrip: // at (16, 273) of the 400 x 300 setup pane
        size = {368, 20};
        return true;
    case kTBWindow:
        size = {303, 241};
        return true;
    case kTBListBox: // at (18, 19): the headings, the rows' clip view and the scroll bar
        size = {269, 177};
        return true;
    case kTBButton: // normal at x 0, pressed at x 61
        size = {2 * 61, 24};
        return true;
    case kTBBackgroundCondensed: // at (9, 315) behind the talkback section
        size = {53, 150};
        return true;
    case kFaderBody: // at (0, 98) of the mix strip: the fader's groove and the meter's well and scale
    case kFaderBodyPlus:
        size = {82, 226};
        return true;
    case kHalfButtons: // the left half's six states over the right half's, 40 x 20 each
        size = {6 * 40, 2 * 20};
        return true;
    case kKnobWithStringWell:
    case kKnobWellDouble:
        size = {82, 43};
        return true;
    case kKnobWithLargeString:
        size = {105, 43};
        return true;
    case kPanWell:
        size = {82, 55};
        return true;
    case kScrollBarLeft:
    case kScrollBarTile:
        size = {100, 14};
        return true;
    case kScrollThumb:
        size = {34, 14};
        return true;
    case kTBScrollThumb:
        size = {14, 33};
        return true;
    case kSoloWell:
        size = {50, 20};
        return true;
    case kSoloLight: // at (33, 5) in the well
        size = {14, 10};
        return true;
    case kMenuTriangle:
    case kMenuTriangleUp:
    case kMenuTriangleWhite:
        size = {9, 5};
        return true;
    case kRadioDot:
        size = {6, 6};
        return true;
    case kGrowBox:
        size = {15, 15};
        return true;
    default:
        return false;
    }
}

void Triangle(cairo_t* cr, bool up, Shade c)
{
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    if (up)
    {
        cairo_move_to(cr, 0, 5);
        cairo_line_to(cr, 9, 5);
        cairo_line_to(cr, 4.5, 0);
    }
    else
    {
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, 9, 0);
        cairo_line_to(cr, 4.5, 5);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The mix strip's lower face at (0, 98): the fader's groove under the fader at (38, 106) with
// evenly spaced marks along its 171-pixel travel, and the meter's well under the meter at (65, 113)
// (11 x 183 with the region above 0 dB, 11 x 171 from y 125 without) with the scale's marks right
// of it. The meter's bottom is at y 296 in both forms, and 0 dB 171 pixels above it.
void FaderBody(cairo_t* cr, bool plus)
{
    constexpr double dy = 98, meterBottom = 296 - dy;
    Well(cr, 46, 106 + 18 - dy, 7, 218 - 36, Shade{0.05, 0.05, 0.06});
    for (int i = 0; i <= 10; ++i)
    {
        const double y = std::round(106 + 23 - dy + 171.0 * i / 10);
        Fill(cr, 30, y, i % 5 == 0 ? 7 : 5, 1, Shade{0.82, 0.83, 0.86}, 0.85);
    }
    const double meterTop = plus ? 113 - dy : 125 - dy;
    Well(cr, 64, meterTop - 1, 13, meterBottom - meterTop + 2, kClassicWell);
    for (double dB : kScaleMarks)
    {
        const int p = MeterPixels(dB, 171, 171, 0);
        Fill(cr, 77, meterBottom - p, dB == 0 ? 5 : 3, 1, dB == 0 ? kMeterRed : Shade{0.85, 0.86, 0.9});
    }
    if (plus)
        for (double dB : kPlusMarks)
            Fill(cr, 77, meterBottom - MeterPixels(dB, 183, 171, 12), 3, 1, kMeterRed);
}

bool DrawPanel(cairo_t* cr, ConsolePngImageID id, Picture size)
{
    const double w = size.width, h = size.height;
    switch (id)
    {
    case kBackgroundEQSmallUI:
        // A light plate for the captions, and a black well under the graph or the display.
        Plate(cr, 0, 0, w, h, 4, Shade{0.82, 0.82, 0.84}, Shade{0.7, 0.7, 0.72});
        Well(cr, 1, 1, 76, 55, Shade{0.03, 0.03, 0.04});
        return true;
    case kDynamicsSmallDisplay:
        // A deep teal glass, darker under the 45 x 45 graph (whose grid is the display's teal) and
        // black under the meter at (53, 3).
        Gradient(cr, 0, 0, w, h, Shade{0.02, 0.22, 0.3}, Shade{0, 0.1, 0.14});
        Fill(cr, 4, 4, 45, 45, Shade{0, 0.07, 0.1});
        Fill(cr, 53, 3, 18, 47, Shade{0, 0, 0});
        cairo_set_source_rgba(cr, 0, 0.48, 0.63, 0.9);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
        cairo_stroke(cr);
        return true;
    case kDynamicsDisplay:
    {
        // Under the meter (which covers rows 0 to 48) a dark ground; below the gain-reduction row a
        // scale: a mark where the bar, growing from the right, ends for 0, 3, 6, 12 and 20 dB.
        Fill(cr, 0, 0, w, 49, Shade{0.03, 0.05, 0.08});
        Fill(cr, 0, 49, w, 1, Shade{1, 1, 1}, 0.25);
        for (double dB : {0.0, -3.0, -6.0, -12.0, -20.0})
        {
            const double x = std::min(w - 1, std::floor(std::pow(10.0, dB / 20.0) * w));
            Fill(cr, x, 50, 1, 3, Shade{1, 1, 1}, 0.8);
        }
        return true;
    }
    case kMeterTicks:
        // Row 0 for the scale whose top is 0 dB (203 pixels), row 1 for the scale with 11 pixels
        // above 0 dB at 192; the meter starts one pixel right of the picture.
        for (int row = 0; row < 2; ++row)
        {
            const int toZero = row == 0 ? 203 : 192, above = row == 0 ? 0 : 11;
            const double y = 10 * row;
            Fill(cr, 1, y, 203, 1, Shade{0, 0.8, 1}, 0.35);
            for (double dB : kScaleMarks)
                Fill(cr, MeterPixels(dB, 203, toZero, above), y, 1, dB == 0 || dB == -12 ? 7 : 4,
                     dB == 0 ? kMeterRed : Shade{0, 0.8, 1});
            if (row == 1)
                for (double dB : kPlusMarks)
                    Fill(cr, MeterPixels(dB, 203, toZero, above), y, 1, 4, kMeterRed);
        }
        return true;
    case kOutputLevel:
        // Columns of any width cut from the frames: 0 dB is the top.
        MeterColumn(cr, 0, 0, 47, 167, 167, MeterFrame::RMS);
        MeterColumn(cr, 47, 0, 47, 167, 167, MeterFrame::Lit);
        MeterColumn(cr, 94, 0, 47, 167, 167, MeterFrame::Background);
        return true;
    case kReverbGradients:
    {
        // Low amber, mid green, high blue: bright at the top of the bar, fading to the bottom.
        const Shade bands[3] = {{1, 0.58, 0.12}, {0.3, 0.86, 0.38}, {0.3, 0.62, 1}};
        for (int band = 0; band < 3; ++band)
        {
            const Shade c = bands[band];
            Gradient(cr, 0, 71 * band, w, 71, c, Shade{c.r * 0.35, c.g * 0.35, c.b * 0.35}, 0.9, 0.55);
        }
        return true;
    }
    case kBlueLight:
        LED(cr, 0, 0, 10, kLampBlue, true);
        LED(cr, 10, 0, 10, kLampBlue, false);
        return true;
    case kCircleCheckBox:
        // A ring, with a lit dot when on.
        for (int cell = 0; cell < 2; ++cell)
        {
            cairo_set_source_rgb(cr, 0.95, 0.95, 0.96);
            cairo_arc(cr, 10 * cell + 5, 5, 4.5, 0, 2 * kPi);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0.3, 0.31, 0.34);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            if (cell == 1)
                LED(cr, 12, 2, 6, kLampBlue, true);
        }
        return true;
    case kTBCheckBox:
        // A white box, with a dark blue tick when on.
        for (int cell = 0; cell < 2; ++cell)
        {
            cairo_rectangle(cr, 10 * cell + 0.5, 0.5, 9, 9);
            cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0.3, 0.31, 0.34);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        cairo_set_source_rgb(cr, 0.1, 0.25, 0.6);
        cairo_set_line_width(cr, 1.8);
        cairo_move_to(cr, 12, 4.5);
        cairo_line_to(cr, 14.5, 7.5);
        cairo_line_to(cr, 18.5, 1.5);
        cairo_stroke(cr);
        return true;
    case kTriggerIndicator:
        LED(cr, 0, 0, 9, kMeterGreen, false);
        LED(cr, 9, 0, 9, kMeterYellow, true);
        LED(cr, 18, 0, 9, kMeterGreen, true);
        return true;
    case kDSPWell:
        // A light plate under the "DSP" caption and a dark well under the bar area.
        Plate(cr, 0, 0, 31, h, 4, Shade{0.86, 0.86, 0.88}, Shade{0.72, 0.72, 0.75});
        Well(cr, 33, 2, 117, 15, Shade{0.04, 0.05, 0.08});
        return true;
    case kDSPWellGlare:
        Gradient(cr, 3, 1, 115, 7, Shade{1, 1, 1}, Shade{1, 1, 1}, 0.22, 0.04);
        return true;
    case kOrvoStrip:
    {
        // A brushed band with a light upper edge and a row of blue lamps at its right end.
        Gradient(cr, 0, 0, w, h, Shade{0.66, 0.67, 0.7}, Shade{0.44, 0.45, 0.49});
        for (int y = 3; y < h - 3; y += 2)
            Fill(cr, 0, y, w, 1, Shade{1, 1, 1}, 0.05);
        Fill(cr, 0, 0, w, 1, Shade{1, 1, 1}, 0.5);
        Fill(cr, 0, h - 1, w, 1, Shade{0, 0, 0}, 0.45);
        for (int k = 0; k < 4; ++k)
            LED(cr, w - 60 + 12 * k, 6, 8, kLampBlue, k < 2);
        return true;
    }
    case kTBWindow:
        Plate(cr, 0, 0, w, h, 6, Shade{0.9, 0.9, 0.91}, Shade{0.8, 0.8, 0.82});
        return true;
    case kTBListBox:
    {
        // The headings' band (y 0 to 16), the rows every 18 pixels from y 28 (12 high) striped
        // across the clip view (x 9 to 253), column rules left of the bus, talk and listen
        // headings, and the scroll bar's groove (x 253 to 267).
        Fill(cr, 0, 0, w, h, Shade{0.97, 0.97, 0.98});
        Gradient(cr, 0, 0, w, 17, Shade{0.9, 0.9, 0.92}, Shade{0.76, 0.77, 0.8});
        Fill(cr, 0, 16, w, 1, Shade{0.5, 0.5, 0.53});
        for (int row = 0; row < 8; row += 2)
            Fill(cr, 9, 28 + 18 * row - 3, 244, 18, Shade{0.9, 0.93, 0.98});
        for (double x : {105.0, 182.0, 212.0})
            Fill(cr, x, 2, 1, 13, Shade{0.5, 0.5, 0.53});
        Well(cr, 253, 21, 14, 153, Shade{0.84, 0.85, 0.87});
        cairo_set_source_rgb(cr, 0.45, 0.46, 0.5);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
        cairo_stroke(cr);
        return true;
    }
    case kTBButton:
        for (int cell = 0; cell < 2; ++cell)
        {
            RoundedPath(cr, 61 * cell + 0.5, 0.5, 60, 23, 5, 5, 5, 5);
            Face(cr, 0, 24, Shade{0.9, 0.9, 0.92}, cell == 1, 1);
        }
        return true;
    case kTBBackgroundCondensed:
        Plate(cr, 0, 0, w, h, 6, Shade{0.75, 0.75, 0.77}, Shade{0.69, 0.69, 0.71});
        return true;
    case kFaderBody:
    case kFaderBodyPlus:
        FaderBody(cr, id == kFaderBodyPlus);
        return true;
    case kHalfButtons:
        for (int row = 0; row < 2; ++row)
            for (int state = 0; state < 6; ++state)
                HalfButtonCell(cr, 40 * state, 20 * row, 40, 20, state, row == 0);
        return true;
    case kKnobWithStringWell:
    case kKnobWithLargeString:
        KnobPanel(cr, w, h);
        return true;
    case kKnobWellDouble:
        // Two small knobs at (-1, -4) and (50, -4), whose discs centre at (14.5, 10.5) and
        // (65.5, 10.5); a readout field under each side's value.
        Plate(cr, 0, 0, w, h, 4, kKnobPanelTop, kKnobPanelBottom, Shade{0.2, 0.26, 0.45});
        KnobRecess(cr, 14.5, 10.5, 13.5, kKnobPanelBottom);
        KnobRecess(cr, 65.5, 10.5, 13.5, kKnobPanelBottom);
        ReadoutField(cr, 8, 22, 28, 16);
        ReadoutField(cr, 43, 22, 28, 16);
        return true;
    case kPanWell:
        // The pan knob's panel with the balance and width choices' dot holes at (7, 46) and
        // (43, 46).
        Plate(cr, 0, 0, w, h, 4, Shade{0.56, 0.65, 0.86}, Shade{0.42, 0.5, 0.72}, Shade{0.2, 0.26, 0.45});
        KnobRecess(cr, 23, 24, 19, Shade{0.42, 0.5, 0.72});
        ReadoutField(cr, 48, 22, 28, 16);
        for (double x : {7.0, 43.0})
        {
            cairo_set_source_rgb(cr, 0.1, 0.12, 0.2);
            cairo_arc(cr, x + 3, 49, 3.5, 0, 2 * kPi);
            cairo_fill(cr);
        }
        return true;
    case kScrollBarLeft:
    case kScrollBarTile:
        // A groove that changes only from top to bottom, so the tiles join; the left part closes
        // the groove's left end.
        Gradient(cr, 0, 0, w, h, Shade{0.14, 0.15, 0.17}, Shade{0.3, 0.31, 0.34});
        Fill(cr, 0, 0, w, 1, Shade{0.06, 0.06, 0.07});
        Fill(cr, 0, h - 1, w, 1, Shade{0.55, 0.56, 0.6});
        Fill(cr, 0, 4, w, h - 8, Shade{0, 0, 0}, 0.25);
        if (id == kScrollBarLeft)
            Fill(cr, 0, 0, 1, h, Shade{0.06, 0.06, 0.07});
        return true;
    case kScrollThumb:
        RoundedPath(cr, 0.5, 1.5, 33, 11, 5, 5, 5, 5);
        Face(cr, 1, 12, Shade{0.78, 0.79, 0.83}, false, 1);
        for (double x : {13.0, 16.0, 19.0})
            Fill(cr, x, 4, 1, 6, Shade{0.3, 0.31, 0.35});
        return true;
    case kTBScrollThumb:
        RoundedPath(cr, 1.5, 0.5, 11, 32, 5, 5, 5, 5);
        Face(cr, 0, 33, Shade{0.78, 0.79, 0.83}, false, 1);
        for (double y : {13.0, 16.0, 19.0})
            Fill(cr, 4, y, 6, 1, Shade{0.3, 0.31, 0.35});
        return true;
    case kSoloWell:
        // A light plate under the "SOLO" caption and the unlit lamp's recess at (33, 5).
        Plate(cr, 0, 0, w, h, 4, Shade{0.86, 0.86, 0.88}, Shade{0.72, 0.72, 0.75});
        RoundedPath(cr, 32.5, 4.5, 15, 11, 3, 3, 3, 3);
        cairo_set_source_rgb(cr, 0.3, 0.25, 0.1);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.15, 0.13, 0.08);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        return true;
    case kSoloLight:
    {
        RoundedPath(cr, 0, 0, w, h, 3, 3, 3, 3);
        cairo_pattern_t* glow = cairo_pattern_create_radial(w * 0.4, h * 0.35, 0, w / 2, h / 2, w * 0.6);
        cairo_pattern_add_color_stop_rgb(glow, 0, 1, 1, 0.75);
        cairo_pattern_add_color_stop_rgb(glow, 0.6, 1, 0.85, 0.2);
        cairo_pattern_add_color_stop_rgb(glow, 1, 0.8, 0.55, 0.05);
        cairo_set_source(cr, glow);
        cairo_fill(cr);
        cairo_pattern_destroy(glow);
        return true;
    }
    case kMenuTriangle:
        Triangle(cr, false, Shade{0.15, 0.15, 0.17});
        return true;
    case kMenuTriangleUp:
        Triangle(cr, true, Shade{0.15, 0.15, 0.17});
        return true;
    case kMenuTriangleWhite:
        Triangle(cr, false, Shade{1, 1, 1});
        return true;
    case kRadioDot:
        LED(cr, 0, 0, 6, kLampBlue, true);
        return true;
    case kGrowBox:
        // Three ridges across the corner, each a light line over a dark one.
        for (int k = 4; k <= 12; k += 4)
        {
            cairo_set_line_width(cr, 1);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
            cairo_move_to(cr, 15 - k, 15);
            cairo_line_to(cr, 15, 15 - k);
            cairo_stroke(cr);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
            cairo_move_to(cr, 16 - k, 15);
            cairo_line_to(cr, 15, 16 - k);
            cairo_stroke(cr);
        }
        return true;
    default:
        return false;
    }
}

Picture SizeOf(ConsolePngImageID id)
{
    if (Picture console{}; ConsoleWindowSize(id, console))
        return console;
    if (Picture tuner{}; TunerSize(id, tuner))
        return tuner;
    if (Picture named{}; NameGlareSize(id, named))
        return named;
    if (Picture popup{}; PopupSize(id, popup))
        return popup;
    if (Picture size{}; MeterButtonMenuSize(id, size))
    {
        return size;
    }
    if (PageBackground page{}; PageBackgroundOf(id, page))
        return {int(page.width), int(page.height)};
    if (Picture classic{}; ClassicSize(id, classic))
        return classic;
    if (Picture panel{}; PanelSize(id, panel))
        return panel;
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
    case kFaderGlare:
        return {46, 21};
    case kKnobGlare:
        return {28, 16};
    case kKnobLargeStringGlare:
        return {54, 16};
    case kKnobWellDoubleGlare:
        return {68, 16};
    case kChannelGlare:
        return {74, 35};
    case kLCDGlare:
        return {250, 97};
    case kMeterGlare:
        return {239, 53};
    case kBackgroundScope:
        return {600, 600}; // 3 x 3 border tiles of 200
    case kPauseButton:
        return {40, 10}; // four 10 x 10 frames
    case kImageNotUsed98:
        return {1, 1};
    case kKQEQTargets:
        return {48, 16};
    case kKQEQTargetsBold:
        return {54, 9};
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
    if (DrawMeterButtonMenu(cr, id, size))
    {
        return;
    }
    if (DrawTuner(cr, id))
        return;
    if (DrawPopup(cr, id))
        return;
    if (DrawConsoleWindow(cr, id, size))
        return;
    if (DrawPageBackground(cr, id))
        return;
    if (DrawClassic(cr, id))
        return;
    if (DrawPanel(cr, id, size))
        return;
    switch (id)
    {
    case kImageNotUsed98:
        return; // fully transparent
    case kScrollButtons:
        // Rows: normal, pressed (darker, the arrow moved a pixel), disabled (faded); columns: back
        // (21 px, an arrow to the left) and forward (16 px, to the right), the ends of the scroll
        // bar's groove.
        for (int row = 0; row < 3; ++row)
        {
            const double y = 14 * row, alpha = row == 2 ? 0.45 : 1, shift = row == 1 ? 1 : 0;
            for (int column = 0; column < 2; ++column)
            {
                const bool back = column == 0;
                const double x = back ? 0 : 21, w = back ? 21 : 16, l = back ? 3 : 0, r = back ? 0 : 3;
                RoundedPath(cr, x + 0.5, y + 0.5, w - 1, 13, l, r, r, l);
                Face(cr, y, 14, Shade{0.7, 0.71, 0.75}, row == 1, alpha);
                const double cx = x + w / 2 + shift, cy = y + 7 + shift, tip = back ? -3 : 3;
                cairo_set_source_rgba(cr, 0.12, 0.12, 0.14, alpha);
                cairo_move_to(cr, cx + tip, cy);
                cairo_line_to(cr, cx - tip * 2 / 3, cy - 4);
                cairo_line_to(cr, cx - tip * 2 / 3, cy + 4);
                cairo_close_path(cr);
                cairo_fill(cr);
            }
        }
        return;
    case kFaderCap:
        // The normal cap (grey) and the cap without DSP resources (red): a rounded block with
        // ridges above and below the black centre line.
        for (int cell = 0; cell < 2; ++cell)
        {
            const double x = 22 * cell;
            RoundedPath(cr, x + 0.5, 0.5, 21, 46, 3, 3, 3, 3);
            Face(cr, 0, 47, cell == 0 ? Shade{0.86, 0.86, 0.88} : Shade{0.88, 0.32, 0.3}, false, 1);
            for (double y : {8.0, 13.0, 18.0, 28.0, 33.0, 38.0})
            {
                Fill(cr, x + 3, y, 16, 1, Shade{0, 0, 0}, 0.3);
                Fill(cr, x + 3, y + 1, 16, 1, Shade{1, 1, 1}, 0.4);
            }
            Fill(cr, x + 1, 23, 20, 1, Shade{0, 0, 0});
        }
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
    case kBackgroundScope:
        // A grey frame whose nine tiles differ a little, so that the tiling shows.
        for (int tile = 0; tile < 9; ++tile)
        {
            const double g = 0.55 + 0.03 * tile;
            Fill(cr, 200 * (tile % 3), 200 * (tile / 3), 200, 200, Shade{g, g, g + 0.05});
        }
        return;
    case kPauseButton:
        // Off, on, pressed while on, pressed while off: two bars on a dark or a lit ground.
        for (int frame = 0; frame < 4; ++frame)
        {
            const bool lit = frame == 1 || frame == 3;
            Fill(cr, 10 * frame, 0, 10, 10, lit ? Shade{0.9, 0.6, 0.1} : Shade{0.25, 0.25, 0.3});
            Fill(cr, 10 * frame + 2, 2, 2, 6, Shade{1, 1, 1});
            Fill(cr, 10 * frame + 6, 2, 2, 6, Shade{1, 1, 1});
        }
        return;
    case kSoloLightLegacy:
        // The unlit and the lit lamp behind the "SOLO" caption: an amber glass filling the cell,
        // glowing from its middle, in a thin dark bezel.
        for (int cell = 0; cell < 2; ++cell)
        {
            const double x = 63 * cell;
            RoundedPath(cr, x + 0.5, 0.5, 62, 36, 5, 5, 5, 5);
            cairo_pattern_t* glow = cairo_pattern_create_radial(x + 31.5, 14, 2, x + 31.5, 18.5, 30);
            const Shade core = cell == 1 ? Shade{1, 0.95, 0.55} : Shade{0.62, 0.53, 0.27};
            const Shade rim = cell == 1 ? Shade{1, 0.72, 0.1} : Shade{0.42, 0.35, 0.15};
            cairo_pattern_add_color_stop_rgb(glow, 0, core.r, core.g, core.b);
            cairo_pattern_add_color_stop_rgb(glow, 1, rim.r, rim.g, rim.b);
            cairo_set_source(cr, glow);
            cairo_fill_preserve(cr);
            cairo_pattern_destroy(glow);
            cairo_set_source_rgb(cr, 0.15, 0.15, 0.17);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        return;
    case kKnobWell:
        // The well around a 26-pixel knob drawn 3 pixels up and left of it.
        cairo_set_source_rgb(cr, 0.62, 0.62, 0.63);
        cairo_arc(cr, 16, 16, 16, 0, 2 * kPi);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.72, 0.72, 0.73);
        cairo_arc(cr, 16, 16, 14.5, 0, 2 * kPi);
        cairo_fill(cr);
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
    case kKQEQTargets:
    case kKQEQTargetsBold:
    {
        // Graph target handles: one colour column per EQ band colour. The normal picture has
        // 8 px cells, row 0 (selected) a filled square with a dark centre, row 1 only the ring;
        // the bold picture one row of 9 px cells.
        static const Shade kColumns[6] = {{1, 1, 0},   {0.8, 0.8, 0.8}, {1, 0.6, 0},
                                          {0.8, 0, 0}, {0.1, 0.2, 1},   {0.4, 1, 0}};
        const bool bold = id == kKQEQTargetsBold;
        const double cell = bold ? 9 : 8;
        for (int column = 0; column < 6; ++column)
        {
            for (int row = 0; row < (bold ? 1 : 2); ++row)
            {
                const double x = column * cell, y = row * cell;
                cairo_set_source_rgb(cr, kColumns[column].r, kColumns[column].g, kColumns[column].b);
                cairo_set_line_width(cr, 2);
                cairo_rectangle(cr, x + 1, y + 1, cell - 2, cell - 2);
                cairo_stroke(cr);
                if (row == 0)
                    Fill(cr, x + 3, y + 3, cell - 6, cell - 6, kColumns[column]);
            }
        }
        return;
    }
    default:
        break;
    }
    if (id >= kSmallKnobBlack && id <= kSmallKnobYellow)
    {
        // Black, blue, green, grey, orange, red, white, yellow.
        static const Shade kSmallKnobColours[8] = {{0.12, 0.12, 0.14}, {0.2, 0.35, 0.75}, {0.2, 0.6, 0.3},
                                                   {0.5, 0.5, 0.52},   {0.9, 0.5, 0.1},   {0.75, 0.15, 0.12},
                                                   {0.9, 0.9, 0.9},    {0.85, 0.75, 0.2}};
        for (int n = 0; n < 64; ++n)
            SmallKnobCell(cr, 31 * (n % 8), 31 * (n / 8), n, kSmallKnobColours[id - kSmallKnobBlack]);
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
