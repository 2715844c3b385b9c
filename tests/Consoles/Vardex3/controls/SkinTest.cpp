// The skin: picture names in order against the golden list, the pictures the build drew with the
// cell grids the views cut them by (the value-bound controls' meters, buttons and menus drawn as
// their views describe them), the palette and the shared layout constants.
#include "ControlsTestKit.h"

#include "controls/KnobGeometry.h"
#include "model/MixerMath.h"
#include "support/TestPaths.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

using namespace ControlsTest;
using ZPoint = Zorbine::Point;
using ZRect = Zorbine::Rect;
using Zorbine::RGBAColor;
using ZSize = Zorbine::Size;

namespace
{

// Line n of the file, counted from 0, is the name for enumeration value n. A file that cannot be
// opened yields an empty list, which the caller's size check reports.
std::vector<std::string> GoldenNames()
{
    std::ifstream in(testsupport::SourcePath(CONTROLS_TEST_DIR "/skin-names.golden"));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    return names;
}

class Skin : public ControlsFixture
{
};

TEST_F(Skin, NamesInOrderOneConstantPointerEachAndAHarmlessNinetyEight)
{
    const std::vector<std::string> golden = GoldenNames();
    // Must be an ASSERT: the loop below indexes the list by picture number and would read past the
    // end of a shorter one.
    ASSERT_EQ(golden.size(), 136u);
    for (unsigned i = 0; i < kNumConsolePngImages; ++i)
    {
        SCOPED_TRACE("picture " + std::to_string(i));
        auto id = static_cast<ConsolePngImageID>(i);
        char const* name = GetImageName(id);
        ASSERT_NE(name, nullptr);
        // Both sides are char pointers, so this compares addresses and not text. Two equal strings
        // at different addresses would fail, as they would be two keys in the cache.
        EXPECT_EQ(name, GetImageName(id)) << "the image cache is keyed by the pointer";
        // The golden list holds a marker here rather than a name. What GetImageName returns for 98
        // must match none of the listed names, so the slot gets its own branch.
        if (i == 98)
        {
            EXPECT_EQ(golden[i], "(not used)");
            for (auto const& other : golden)
                EXPECT_NE(other, name) << "98 must not load another view's picture";
            continue;
        }
        // One side is a std::string, so here the text is compared.
        EXPECT_EQ(golden[i], name);
    }
    // The loop goes by number alone. These two checks tie enumerators to their names, so a shift
    // in the enumeration shows up even when the name table still matches the golden list.
    EXPECT_STREQ(GetImageName(kBackgroundChannel), "BackgroundChannel");
    EXPECT_STREQ(GetImageName(kTunerSharpFlat), "TunerSharpFlat");
    // Outside the enumeration: the harmless placeholder, never an out-of-bounds read.
    EXPECT_EQ(GetImageName(static_cast<ConsolePngImageID>(136)), GetImageName(kImageNotUsed98));
    // The largest 32-bit value would become -1 if the bounds check treated it as signed, and would
    // then pass a plain "less than the count" test. 136 above is the first value past the end.
    EXPECT_EQ(GetImageName(static_cast<ConsolePngImageID>(0xFFFFFFFFu)), GetImageName(kImageNotUsed98));
}

TEST_F(Skin, EveryPictureLoadsOnceWithTheCellGridItsViewsUse)
{
    for (unsigned i = 0; i < kNumConsolePngImages; ++i)
    {
        SCOPED_TRACE(GetImageName(static_cast<ConsolePngImageID>(i)));
        Zorbine::PngImage* first = nullptr;
        // If loading throws, the pointer stays null and the test stops here, with the trace naming
        // the picture.
        ASSERT_NO_THROW(first = GetSkinImage(static_cast<ConsolePngImageID>(i)));
        EXPECT_EQ(first, GetSkinImage(static_cast<ConsolePngImageID>(i))) << "cached, not loaded again";
    }
    struct Case
    {
        ConsolePngImageID id;
        float width, height; // exact
    };
    // Sizes are written as cells times cell size, so a changed grid can be read off the failing
    // row. A knob sheet of 8 * 26 by 8 * 26 holds 64 frames, eight to a row.
    Case const cases[] = {
        {.id = kScrollButtons, .width = 21 + 16, .height = 3 * 14},
        {.id = kFaderCap, .width = 2 * 22, .height = 47},
        {.id = kKnobRotation, .width = 8 * 26, .height = 8 * 26},
        {.id = kKnobLitBalance, .width = 2 * 36, .height = 36},
        {.id = kSoloLightLegacy, .width = 2 * 63, .height = 37},
        {.id = kScrollThumb, .width = 34, .height = 14},
        {.id = kTBScrollThumb, .width = 14, .height = 33},
        {.id = kChannelGlare, .width = 74, .height = 35},
        {.id = kLCDGlare, .width = 250, .height = 97},
        {.id = kMeterGlare, .width = 239, .height = 53},
        {.id = kSoloWell, .width = 50, .height = 20},
        {.id = kSmallKnobYellow, .width = 8 * 31, .height = 8 * 31},
        // The sprite buttons: every cell their placements show lies inside the picture (a cell
        // beyond its edge drew a sliver or nothing).
        {.id = kEQEnableLeft, .width = 6 * 22, .height = 21},
        {.id = kEQEnableRight, .width = 6 * 22, .height = 21},
        {.id = kDynamicsEnable, .width = 112 + 22, .height = 19},
        {.id = kTalkbackButton, .width = 6 * 37, .height = 37},
        {.id = kLinkButton, .width = 6 * 37, .height = 24},
        {.id = kEQScaleButtons, .width = 6 * 10, .height = 2 * 10},
        {.id = kEQTypeButtons, .width = 66 + 22, .height = 168 + 14},
        {.id = kPrePostButton, .width = 40, .height = 2 * 22},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(GetImageName(c.id));
        Zorbine::PngImage* image = GetSkinImage(c.id);
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_EQ(image->GetHeight(), c.height);
    }
    Zorbine::PngImage* lit = GetSkinImage(kKnobLit);
    EXPECT_EQ(lit->GetHeight(), 36);
    // The width is held to a multiple of 36 rather than a fixed number, so adding a ring colour
    // does not break the test while a partial cell does.
    EXPECT_EQ(int(lit->GetWidth()) % 36, 0) << "one 36 x 36 cell per ring colour";
}

// A picture the build drew, read back pixel by pixel (colour components 0 to 255, not
// premultiplied).
class DrawnPicture
{
public:
    struct RGBA
    {
        int r, g, b, a;
    };

    // Reads the PNG file directly with cairo instead of going through GetSkinImage. If the file
    // cannot be read, width and height stay 0 and At answers every point as outside, so tests
    // check the width before relying on pixels.
    explicit DrawnPicture(ConsolePngImageID id)
    {
        const std::string path = testsupport::BuildPath(VARDEX_SKIN_DIR) + "/" + GetImageName(id) + ".png";
        fSurface = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(fSurface) != CAIRO_STATUS_SUCCESS)
            return;
        // Cairo requires a flush before its pixel memory is read directly.
        cairo_surface_flush(fSurface);
        fWidth = cairo_image_surface_get_width(fSurface);
        fHeight = cairo_image_surface_get_height(fSurface);
    }
    // Also right after a failed load: cairo then returns an error surface rather than null, and
    // destroying that is allowed.
    ~DrawnPicture() { cairo_surface_destroy(fSurface); }
    // The object owns one reference to the surface. A copied pointer would be destroyed twice.
    DrawnPicture(DrawnPicture const&) = delete;
    DrawnPicture& operator=(DrawnPicture const&) = delete;

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    RGBA At(int x, int y) const
    {
        // Outside the picture all four components are -1, a value no real pixel has. The colour
        // tests below reject it because they ask for an alpha above 200.
        if (x < 0 || y < 0 || x >= fWidth || y >= fHeight)
            return RGBA{-1, -1, -1, -1};
        // The row address uses cairo's stride, not width times four, since rows may be padded.
        auto const* row =
            cairo_image_surface_get_data(fSurface) + y * cairo_image_surface_get_stride(fSurface);
        // Cairo stores a pixel as one native-endian 32-bit word with alpha on top, so shifting the
        // whole word works on either byte order, where indexing bytes would not.
        const uint32_t p = reinterpret_cast<uint32_t const*>(row)[x];
        const int a = int(p >> 24);
        // Undoes cairo's premultiplied alpha; adding a / 2 rounds to nearest. A stored 100 at
        // alpha 200 becomes (25500 + 100) / 200 = 128. Alpha 0 is answered separately to avoid
        // dividing by zero.
        auto un = [a](uint32_t c) { return a == 0 ? 0 : int((c * 255 + a / 2) / a); };
        return RGBA{un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF), a};
    }
    // Distinct colours (with alpha) in the picture.
    size_t Colours() const
    {
        // Fully transparent pixels count as one colour, since At returns zeros for all of them.
        std::set<std::tuple<int, int, int, int>> seen;
        for (int y = 0; y < fHeight; ++y)
            for (int x = 0; x < fWidth; ++x)
            {
                RGBA c = At(x, y);
                seen.insert({c.r, c.g, c.b, c.a});
            }
        return seen.size();
    }

private:
    cairo_surface_t* fSurface = nullptr;
    int fWidth = 0;
    int fHeight = 0;
};

// Asks for a nearly opaque pixel whose red stands well clear of both other components, so white
// and grey fail however bright they are. The test overlaps with Amber: 230/100/30 passes both, so
// Red alone does not rule amber out.
bool Red(DrawnPicture::RGBA c)
{
    return c.a > 200 && c.r > 180 && c.r > c.g + 80 && c.r > c.b + 80;
}
// The same idea with a lower floor and a margin of 60, so softer greens still pass.
bool Green(DrawnPicture::RGBA c)
{
    return c.a > 200 && c.g > 150 && c.g > c.r + 60 && c.g > c.b + 60;
}
// Red and green both high with little blue. Capping blue is what excludes white.
bool Yellow(DrawnPicture::RGBA c)
{
    return c.a > 200 && c.r > 180 && c.g > 150 && c.b < 110;
}
// Green is held to a middle band: too little would be a pure red, too much a yellow.
bool Amber(DrawnPicture::RGBA c)
{
    return c.a > 200 && c.r > 180 && c.g > 60 && c.g < 180 && c.b < 80;
}
// Runs from 0 for black to 765 for white and ignores alpha, so transparent areas need a check of
// their own.
int Brightness(DrawnPicture::RGBA c)
{
    return c.r + c.g + c.b;
}
std::string Rgba(DrawnPicture::RGBA c)
{
    return std::to_string(c.r) + "/" + std::to_string(c.g) + "/" + std::to_string(c.b) + "/" +
           std::to_string(c.a);
}

// Their sizes are the meters' test's (LevelMeterTest); here, that they are drawn at all.
TEST_F(Skin, TheValueBoundControlsPicturesAreNotFlatPlaceholders)
{
    for (ConsolePngImageID id : {kLevel, kOutputLevelStereo, kMeterSmall, kMeterBig, kMeterBus,
                                 kDynamicsLevel, kDynamicsSmallLevel, kLevelerLevel, kTrimClipIndicator,
                                 kTextButtons, kPhaseFourState, kColorButtons, kMenuLong, kMenuShort})
    {
        SCOPED_TRACE(GetImageName(id));
        DrawnPicture picture(id);
        // Stops on an unreadable picture, which would otherwise be reported as one with too few
        // colours.
        ASSERT_GT(picture.Width(), 0);
        // Shading, segments or several states: never one flat colour in a frame.
        EXPECT_GE(picture.Colours(), 12u);
    }
}

// The right-hand pages draw their background pictures at a point inside the page and draw their
// labels on the page's grey over them: each picture reaches from there to the page's edges (less
// a margin) and shows that grey where the labels sit left of the controls (a small placeholder
// drew a dark square under the channel page's STEREO and MODE and over the EQ page's type buttons).
TEST_F(Skin, ThePagesBackgroundsCoverTheirPagesInThePagesGrey)
{
    struct Case
    {
        ConsolePngImageID id;
        // The differences are the drawing offsets: 257 - 247 = 10 and 342 - 326 = 16 for most
        // pages. The EQ background fills its whole 245 x 335.
        int width, height; // the page (257 x 342, the EQ page 245 x 335) less where it is drawn
        int x, y;          // a point of the picture on the page's plain grey
    };
    Case const cases[] = {
        {.id = kBackgroundChannel, .width = 247, .height = 326, .x = 4, .y = 25},
        {.id = kBackgroundChannelNoPre, .width = 247, .height = 326, .x = 4, .y = 25},
        {.id = kBackgroundChannelPadRL, .width = 247, .height = 326, .x = 4, .y = 25},
        {.id = kBackgroundChanPad48V, .width = 247, .height = 326, .x = 4, .y = 25},
        {.id = kBackgroundDynamics, .width = 247, .height = 326, .x = 4, .y = 25},
        {.id = kBackgroundReverb, .width = 247, .height = 326, .x = 4, .y = 25},
        {.id = kBackgroundMeter, .width = 243, .height = 327, .x = 4, .y = 25},
        {.id = kBackgroundEQ, .width = 245, .height = 335, .x = 10, .y = 25},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(GetImageName(c.id));
        DrawnPicture picture(c.id);
        EXPECT_EQ(picture.Width(), c.width);
        EXPECT_EQ(picture.Height(), c.height);
        const DrawnPicture::RGBA grey = picture.At(c.x, c.y);
        // 217 is 0.85 x 255 rounded, the components of kRGBARightBGColor that the Palette test
        // pins. The tolerance of 3 allows for rounding while drawing.
        EXPECT_NEAR(grey.r, 217, 3) << Rgba(grey);
        EXPECT_NEAR(grey.g, 217, 3) << Rgba(grey);
        EXPECT_NEAR(grey.b, 217, 3) << Rgba(grey);
        // Needs its own check: At removes the premultiplication, so a half-transparent pixel could
        // read as the same grey.
        EXPECT_EQ(grey.a, 255);
    }
}

// The classic console's pictures at the sizes and places its views draw them, each more than one
// flat colour (a placeholder square stood where the strips' backgrounds, name wells, the grille and
// the LCD belong).
TEST_F(Skin, TheClassicConsolesPicturesFitTheirViewsAndAreDrawn)
{
    struct Case
    {
        ConsolePngImageID id;
        int width, height;
    };
    // Each size follows from the place beside it. A well is its name plus 2 pixels all round, 77 +
    // 4 by 14 + 4. The strips at y 57 have 307 - 57 = 250 rows left. The LCD background leaves
    // (243 - 227) / 2 = 8 pixels on each side.
    Case const cases[] = {
        {.id = kGrill, .width = 76, .height = 97},                  // (5, 12) down to the name well
        {.id = kChannelNameWell, .width = 81, .height = 18},        // around a 77 x 14 name at (2, 2)
        {.id = kChannelNameWideWell, .width = 90, .height = 18},    // around an 86 x 14 name
        {.id = kChannelNameDoubleWell, .width = 81, .height = 31},  // two lines of names
        {.id = kChannelStripMixLegacy, .width = 82, .height = 307}, // the mix strip
        {.id = kChannelStripMMLegacy, .width = 81, .height = 250},  // at (9, 57) in the 90 x 307 section
        {.id = kChannelStripMMPCI, .width = 90, .height = 250},     // at (0, 57)
        {.id = kLCDBackgroundLegacy, .width = 227, .height = 96},   // centred in the 243 x 112 LCD
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(GetImageName(c.id));
        DrawnPicture picture(c.id);
        EXPECT_EQ(picture.Width(), c.width);
        EXPECT_EQ(picture.Height(), c.height);
        EXPECT_GE(picture.Colours(), 3u);
    }
    // The glare lies over the LCD's text at (0, 0): a faint sheen over the upper part of the glass,
    // clear below it.
    DrawnPicture glare(kLCDGlareLegacy);
    EXPECT_EQ(glare.Width(), 243);
    EXPECT_EQ(glare.Height(), 112);
    EXPECT_GT(glare.At(20, 20).a, 0);
    // Below a quarter of full opacity, so the text underneath stays readable.
    EXPECT_LT(glare.At(20, 20).a, 64);
    EXPECT_EQ(glare.At(20, 100).a, 0);
    // The right backgrounds hold the LCD's glass, on which it writes its lines in light blue when
    // it draws no idle picture.
    for (ConsolePngImageID id : {kBackgroundRightLegacy, kBackgroundRightGL})
    {
        SCOPED_TRACE(GetImageName(id));
        DrawnPicture picture(id);
        // The LCD's centre: its offset (11, 33) plus half of its 243 x 112 size, as
        // LayoutConstants lists them. The point (5, 200) in the next check is left of the LCD and
        // below its last row at 144, so it must show the lighter panel.
        EXPECT_LT(Brightness(picture.At(11 + 121, 33 + 56)), 200);
        EXPECT_GT(Brightness(picture.At(5, 200)), 300) << "the panel around it";
    }
}

// The captions under the small knobs start 3 pixels above the knobs' bottom edge (the mix bus
// strip's SEND and RTN): every cell of the small knobs leaves its lowest 4 rows clear.
TEST_F(Skin, SmallKnobsLeaveTheRowsOfTheirCaptionsClear)
{
    // Walks the enumeration by number, which relies on the small knob colours being consecutive
    // from black to yellow.
    for (unsigned id = kSmallKnobBlack; id <= unsigned(kSmallKnobYellow); ++id)
    {
        SCOPED_TRACE(GetImageName(static_cast<ConsolePngImageID>(id)));
        DrawnPicture picture(static_cast<ConsolePngImageID>(id));
        // The cell arithmetic below is meaningful only for eight 31-pixel cells across.
        ASSERT_EQ(picture.Width(), 8 * 31);
        // Inked pixels are counted and checked once at the end, so a bad picture gives one failure
        // with a total rather than thousands.
        int inked = 0;
        for (int cell = 0; cell < 64; ++cell)
            for (int y = 27; y < 31; ++y)
                for (int x = 0; x < 31; ++x)
                    inked += picture.At(31 * (cell % 8) + x, 31 * (cell / 8) + y).a > 0 ? 1 : 0;
        EXPECT_EQ(inked, 0);
        // Without this, an entirely empty picture would satisfy the count of 0.
        EXPECT_GT(picture.At(15, 14).a, 200) << "the disc itself";
    }
}

TEST_F(Skin, TheMetersLightTheirZonesWhereTheirScalesPutZeroDecibels)
{
    {
        SCOPED_TRACE("Level: 0 dB 171 pixels up, 12 above");
        DrawnPicture level(kLevel);
        // Rows are counted from the bottom; every third row is the gap between segments.
        EXPECT_TRUE(Red(level.At(16, 4))) << Rgba(level.At(16, 4));
        EXPECT_TRUE(Green(level.At(16, 151))) << Rgba(level.At(16, 151));
        // The columns 5, 16 and 27 are the same spot in three frames 11 pixels apart: RMS, lit and
        // unlit.
        EXPECT_LT(Brightness(level.At(27, 151)), Brightness(level.At(16, 151)) / 2) << "the unlit frame";
        EXPECT_GT(Brightness(level.At(5, 151)), Brightness(level.At(16, 151))) << "the RMS frame is paler";
        // One picture row higher is row 32 from the bottom, which leaves remainder 2 when divided
        // by three: a gap.
        EXPECT_LT(Brightness(level.At(16, 150)), Brightness(level.At(16, 151)) / 2)
            << "a gap between segments";
    }
    {
        SCOPED_TRACE("MeterSmall: range 0 with 9 pixels above 0 dB, range 1 topping out at 0 dB");
        DrawnPicture small(kMeterSmall);
        // y 3 lies within the 9 rows over 0 dB of range 0. The same row at x 22 belongs to range
        // 1, whose top is 0 dB, so it must not be red.
        EXPECT_TRUE(Red(small.At(2, 3))) << Rgba(small.At(2, 3));
        EXPECT_FALSE(Red(small.At(22, 3))) << Rgba(small.At(22, 3));
        EXPECT_TRUE(Green(small.At(2, 60))) << Rgba(small.At(2, 60));
        for (int x : {40, 57, 60, 77})
            EXPECT_TRUE(Red(small.At(x, 1))) << "the clip mark in the RMS frame at " << x;
    }
    {
        SCOPED_TRACE("MeterBig: type 0 with 11 pixels above 0 dB, type 1 topping out at 0 dB");
        DrawnPicture big(kMeterBig);
        // A 203-pixel scale with 11 above puts 0 dB at 192, so x 196 is red for type 0, sampled 39
        // rows down. For type 1 the same x is still below 0 dB.
        EXPECT_TRUE(Red(big.At(196, 39 + 6))) << Rgba(big.At(196, 45));
        EXPECT_FALSE(Red(big.At(196, 6))) << Rgba(big.At(196, 6));
        EXPECT_TRUE(Green(big.At(40, 6))) << Rgba(big.At(40, 6));
        // The same two bars in both types: 52 and 64 are 13 and 25 moved down by 39.
        for (int y : {13, 25, 52, 64})
            EXPECT_TRUE(Red(big.At(202, y))) << "the clip mark in the RMS frame at " << y;
    }
    {
        SCOPED_TRACE("MeterBus: 14-pixel dots at a 16-pixel pitch, lit above unlit");
        DrawnPicture dots(kMeterBus);
        for (int k = 0; k < 8; ++k)
        {
            // The centre of dot k, four to a row: k = 5 is column 1 of row 1, so x and y are both
            // 16 + 7 = 23. Its unlit twin is sampled 30 rows further down.
            const int x = 16 * (k % 4) + 7, y = 16 * (k / 4) + 7;
            EXPECT_TRUE(Green(dots.At(x, y))) << k << " " << Rgba(dots.At(x, y));
            EXPECT_LT(Brightness(dots.At(x, y + 30)), Brightness(dots.At(x, y)) * 2 / 3) << k;
        }
        // A 14-pixel dot ends at x 13, so x 15 falls in the 2-pixel gap before the next one. It
        // has to be transparent, not painted black.
        EXPECT_EQ(dots.At(15, 7).a, 0) << "between the dots the matrix's black shows";
    }
    {
        SCOPED_TRACE("DynamicsLevel: levels 0 dB at 106, the gain reduction row 42 to 49");
        DrawnPicture dyn(kDynamicsLevel);
        // This meter runs sideways: x 109 is just past 0 dB at 106, and x 49 in the next check is
        // well below it.
        EXPECT_TRUE(Red(dyn.At(109, 8))) << Rgba(dyn.At(109, 8));
        EXPECT_TRUE(Green(dyn.At(49, 26))) << Rgba(dyn.At(49, 26));
        EXPECT_TRUE(Amber(dyn.At(113, 45))) << Rgba(dyn.At(113, 45));
    }
    {
        SCOPED_TRACE("DynamicsSmallLevel: 0 dB at 41 up, the gain reduction hanging from the top");
        DrawnPicture dyn(kDynamicsSmallLevel);
        EXPECT_TRUE(Red(dyn.At(5, 3))) << Rgba(dyn.At(5, 3));
        EXPECT_TRUE(Green(dyn.At(5, 40))) << Rgba(dyn.At(5, 40));
        // Row 0 is the first to light when a bar hangs from the top, so colour is expected right
        // at the edge.
        EXPECT_TRUE(Amber(dyn.At(15, 0))) << Rgba(dyn.At(15, 0));
    }
    {
        SCOPED_TRACE("LevelerLevel: gain reduction from the right");
        DrawnPicture leveler(kLevelerLevel);
        // Sampled close to the right end, where this bar begins.
        EXPECT_TRUE(Amber(leveler.At(128, 3))) << Rgba(leveler.At(128, 3));
    }
    {
        SCOPED_TRACE("TrimClipIndicator: off, signal, clip");
        DrawnPicture light(kTrimClipIndicator);
        // The three states lie 6 pixels apart and are sampled at x 3, 9 and 15. Off must be
        // neither colour, and also darker than clip.
        EXPECT_FALSE(Red(light.At(3, 3)) || Green(light.At(3, 3))) << Rgba(light.At(3, 3));
        EXPECT_LT(Brightness(light.At(3, 3)), Brightness(light.At(15, 3))) << "off is dark";
        EXPECT_TRUE(Green(light.At(9, 3))) << Rgba(light.At(9, 3));
        EXPECT_TRUE(Red(light.At(15, 3))) << Rgba(light.At(15, 3));
    }
    {
        SCOPED_TRACE("OutputLevelStereo: an overlay through which the bars show");
        DrawnPicture overlay(kOutputLevelStereo);
        // The separator must hide what is beneath it, while the area over a bar has to stay less
        // than half opaque for the level to show.
        EXPECT_EQ(overlay.At(20, 40).a, 255) << "the pixel between the two bars";
        EXPECT_LT(overlay.At(17, 40).a, 128) << "over a bar";
    }
}

TEST_F(Skin, TheButtonsShowTheirStatesAndTheMenusFacesTile)
{
    {
        SCOPED_TRACE("ColorButtons: green, red and yellow rows; on lit, off dark");
        DrawnPicture colour(kColorButtons);
        const int rowY[3] = {0, 17, 34};
        for (int row = 0; row < 3; ++row)
        {
            // Cells are 24 pixels wide: column 0 is off, 1 is on and 5 is one of the disabled
            // states. Adding 12 and 11 samples near the middle of the button.
            const auto on = colour.At(24 * 1 + 12, rowY[row] + 11),
                       off = colour.At(24 * 0 + 12, rowY[row] + 11);
            EXPECT_GT(Brightness(on), Brightness(off) + 50) << row;
            // The expected hue depends on the row, so swapped rows fail even though each is lit
            // correctly.
            EXPECT_TRUE(row == 0 ? Green(on) : row == 1 ? Red(on) : Yellow(on)) << row << " " << Rgba(on);
            EXPECT_LT(colour.At(24 * 5 + 12, rowY[row] + 11).a, 200) << "disabled is faded";
        }
    }
    {
        SCOPED_TRACE("TextButtons: the on states light the body's right end");
        DrawnPicture text(kTextButtons);
        for (int state = 0; state < 4; ++state)
        {
            // States 1 and 3 are the lit ones. For state 3 the sample lies at 82 x 3 + 72 = 318.
            const bool on = state == 1 || state == 3;
            const auto led = text.At(82 * state + 72, 10);
            // Compares two truth values, so a light showing in an off state fails just as a dark
            // one in an on state does.
            EXPECT_EQ(led.b > 200 && led.r < 150, on) << state << " " << Rgba(led);
        }
        for (int state = 4; state < 6; ++state)
            EXPECT_LT(text.At(82 * state + 40, 10).a, 200) << "disabled is faded";
        EXPECT_GT(Brightness(text.At(30, 25)), 500) << "a light label part for the dark caption";
    }
    {
        SCOPED_TRACE("PhaseFourState: none, left, right, both");
        DrawnPicture phase(kPhaseFourState);
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 4; ++column)
            {
                // Column 3 shows both sides, so it counts as left and as right. Its two samples
                // are at 23 x 3 + 6 = 75 and 23 x 3 + 16 = 85.
                const bool left = column == 1 || column == 3, right = column == 2 || column == 3;
                EXPECT_EQ(Amber(phase.At(23 * column + 6, 20 * row + 16)), left) << column;
                EXPECT_EQ(Amber(phase.At(23 * column + 16, 20 * row + 16)), right) << column;
            }
    }
    for (ConsolePngImageID id : {kMenuLong, kMenuShort})
    {
        SCOPED_TRACE(GetImageName(id));
        DrawnPicture menu(id);
        // The middle after the 5-pixel left cap looks the same in every column, so the wide menus
        // can repeat it; the drop-down arrow sits in the 15-pixel right cap.
        for (int x = 6; x < menu.Width() - 16; ++x)
            for (int y = 0; y < menu.Height(); ++y)
            {
                // Column 5 is the first one after the left cap, and every later middle column is
                // compared with it over the full height.
                const auto a = menu.At(5, y), b = menu.At(x, y);
                // An ASSERT, so that a face with shading across its width gives one failure and
                // not one for each pixel.
                ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << x << "," << y;
            }
        EXPECT_GT(Brightness(menu.At(20, 10)), 600) << "a light face for the dark text";
        // 8 pixels from the right edge is about the middle of the 15-pixel cap.
        EXPECT_LT(Brightness(menu.At(menu.Width() - 8, 10)), 200) << "the arrow";
    }
}

// Distinct colours inside the picture's outermost rows and columns (the whole of a picture of two
// pixels or less across), counted up to two: a placeholder is one flat colour inside its border.
size_t InteriorColours(DrawnPicture const& picture)
{
    // Skips one pixel all round, because a placeholder's border would otherwise count as a second
    // colour. Pictures too small to have an interior are taken whole.
    const int inset = picture.Width() > 2 && picture.Height() > 2 ? 1 : 0;
    std::set<std::tuple<int, int, int, int>> seen;
    for (int y = inset; y < picture.Height() - inset; ++y)
        for (int x = inset; x < picture.Width() - inset; ++x)
        {
            const DrawnPicture::RGBA c = picture.At(x, y);
            seen.insert({c.r, c.g, c.b, c.a});
            // The caller needs only "more than one", so the scan ends at the second colour. A flat
            // picture is read to the end and returns 1; an unreadable one returns 0.
            if (seen.size() > 1)
                return seen.size();
        }
    return seen.size();
}

// Every picture a view draws is drawn: shading, cells or marks inside its border, never the flat
// square that stands in for a picture nobody drew (coloured squares where MONO and STEREO, the
// lamps, the scroll bar and the talkback dialog belong).
TEST_F(Skin, EveryPictureAViewDrawsIsMoreThanAFlatPlaceholder)
{
    struct Exception
    {
        ConsolePngImageID id;
        char const* why;
    };
    // A picture belongs here only with a reason. An entry switches the check off for it entirely,
    // so a view that starts drawing one of these pictures should take it off the list.
    Exception const exceptions[] = {
        {kImageNotUsed98, "not used: transparent"},
        {kEQModeButton, "no view draws it"},
        {kFullWindowBevel, "no view draws it"},
        {kBackgroundDynamics, "the page's plain grey: the page draws its groups itself"},
        {kBackgroundReverb, "the page's plain grey: the page draws its groups itself"},
        {kBackgroundMeter, "the page's plain grey: the page draws its groups itself"},
        {kBackgroundEQ, "the page's plain grey: the page draws its groups itself"},
    };
    for (unsigned i = 0; i < kNumConsolePngImages; ++i)
    {
        const auto id = static_cast<ConsolePngImageID>(i);
        SCOPED_TRACE(GetImageName(id));
        auto exception = std::find_if(std::begin(exceptions), std::end(exceptions),
                                      [id](Exception const& e) { return e.id == id; });
        if (exception != std::end(exceptions))
        {
            SCOPED_TRACE(exception->why);
            continue;
        }
        DrawnPicture picture(id);
        ASSERT_GT(picture.Width(), 0);
        EXPECT_GE(InteriorColours(picture), 2u);
    }
}

// Whether two cells of w x h at a and b differ somewhere by more than a rounding step.
bool CellsDiffer(DrawnPicture const& picture, ZPoint a, ZPoint b, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto p = picture.At(int(a.x) + x, int(a.y) + y), q = picture.At(int(b.x) + x, int(b.y) + y);
            // Adds the differences of all four components in one pixel. Six in each gives 24 and
            // still counts as equal; seven in each gives 28 and ends the scan, since one such
            // pixel is enough.
            if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) + std::abs(p.a - q.a) > 24)
                return true;
        }
    return false;
}

// The sprites the views cut into state cells: the picture holds every cell the views place, and
// each cell differs from every other one, so that each state the view shows is told apart.
TEST_F(Skin, EveryStateCellOfTheSpritesDiffersFromTheOthers)
{
    struct Case
    {
        ConsolePngImageID id;
        int width, height; // the whole picture
        int cellW, cellH;  // one cell
        // Top left corners of the cells. They need not cover the picture, only the places a view
        // cuts out.
        std::vector<ZPoint> cells;
        char const* states;
    };
    // Corners of n cells side by side: row(3, 9, 0) gives x 0, 9 and 18 at y 0.
    auto row = [](int n, float w, float y)
    {
        std::vector<ZPoint> cells;
        for (int k = 0; k < n; ++k)
            cells.push_back(ZPoint{w * float(k), y});
        return cells;
    };
    // Twelve cells: six left halves at y 0, then six right halves at y 20. Put in one list, each
    // left half is also compared with every right half.
    std::vector<ZPoint> halves = row(6, 40, 0);
    for (ZPoint p : row(6, 40, 20))
        halves.push_back(p);
    // The scroll buttons appear twice because back and forward are compared as separate sets of
    // states, with the forward column starting at x 21.
    Case const cases[] = {
        {kHalfButtons, 240, 40, 40, 20, halves,
         "left half over right half: off, on, pressed on, pressed off, disabled off, disabled on"},
        {kBlueLight, 20, 10, 10, 10, row(2, 10, 0), "lit, dark"},
        {kCircleCheckBox, 20, 10, 10, 10, row(2, 10, 0), "off, on"},
        {kTBCheckBox, 20, 10, 10, 10, row(2, 10, 0), "off, on"},
        {kTriggerIndicator, 27, 9, 9, 9, row(3, 9, 0), "off, waiting, triggered"},
        {kTBButton, 122, 24, 61, 24, row(2, 61, 0), "normal, pressed"},
        {kOutputLevel, 141, 167, 47, 167, row(3, 47, 0), "RMS, lit, background"},
        {kReverbGradients, 232, 213, 232, 71, {{0, 0}, {0, 71}, {0, 142}}, "low, mid, high band"},
        {kMeterTicks, 204, 20, 204, 10, {{0, 0}, {0, 10}}, "scale to 0 dB, scale above 0 dB"},
        {kScrollButtons, 37, 42, 16, 14, {{0, 0}, {0, 14}, {0, 28}}, "back: normal, pressed, disabled"},
        {kScrollButtons, 37, 42, 16, 14, {{21, 0}, {21, 14}, {21, 28}}, "forward: normal, pressed, disabled"},
        {kFaderCap, 44, 47, 22, 47, row(2, 22, 0), "normal, without DSP resources"},
        {kSoloLightLegacy, 126, 37, 63, 37, row(2, 63, 0), "unlit, lit"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(GetImageName(c.id)) + ": " + c.states);
        DrawnPicture picture(c.id);
        // The size must be exact before cells are compared, because a cell beyond the edge reads
        // as -1 and would differ from any real cell without showing a state.
        ASSERT_EQ(picture.Width(), c.width);
        ASSERT_EQ(picture.Height(), c.height);
        // Visits each pair once; the twelve half buttons give 12 x 11 / 2 = 66 comparisons.
        for (size_t a = 0; a < c.cells.size(); ++a)
            for (size_t b = a + 1; b < c.cells.size(); ++b)
                EXPECT_TRUE(CellsDiffer(picture, c.cells[a], c.cells[b], c.cellW, c.cellH))
                    << "cells " << a << " and " << b;
    }
    {
        SCOPED_TRACE("the lamps: lit brighter than unlit");
        DrawnPicture blue(kBlueLight);
        // One sample from the middle of each 10-pixel cell: lit at x 5, dark at x 15.
        EXPECT_GT(Brightness(blue.At(5, 5)), Brightness(blue.At(15, 5)) + 150);
        DrawnPicture trigger(kTriggerIndicator);
        // The third 9-pixel cell starts at x 18, so x 22 is its middle.
        EXPECT_TRUE(Green(trigger.At(22, 4))) << "triggered " << Rgba(trigger.At(22, 4));
        EXPECT_FALSE(Green(trigger.At(4, 4))) << "off " << Rgba(trigger.At(4, 4));
        DrawnPicture lamp(kSoloLight), well(kSoloWell);
        EXPECT_EQ(lamp.Width(), 14) << "fills the well's recess at (33, 5)";
        // The same point seen in both pictures: (7, 5) in the lamp is (40, 10) in the well once
        // the recess offset is added.
        EXPECT_GT(Brightness(lamp.At(7, 5)), Brightness(well.At(33 + 7, 5 + 5)) + 300);
        DrawnPicture level(kOutputLevel);
        // Cells are 47 pixels wide, so 47 + 23 is the middle of the lit cell and 94 + 23 that of
        // the background.
        EXPECT_GT(Brightness(level.At(47 + 23, 100)), 2 * Brightness(level.At(94 + 23, 100)));
    }
}

// The meters' scales put their marks where the meters light the decibel values: the meter
// display's two scale rows (its big meter starts one pixel right of the picture), the mix strip's
// meter marks (the meter's bottom at y 198 of the body, the "+12" body with marks over 0 dB), and
// the dynamics readout's gain-reduction marks under the bar that grows from the right.
TEST_F(Skin, TheScalesMarksSitWhereTheMetersLightTheirDecibels)
{
    // Finds a mark's place through ConvertMeterLevelToFraction rather than fixed pixel numbers, so
    // a change to that conversion makes marks left behind in the pictures fail. Decibels are first
    // turned into power: -20 dB becomes 10^-2 = 0.01.
    auto pixels = [](double dB, float total, float toZero, float above)
    {
        const float power = float(std::pow(10.0, dB / 10.0));
        return int(std::lround(ConvertMeterLevelToFraction(power, false, total, toZero, above) * total));
    };
    auto blue = [](DrawnPicture::RGBA c) { return c.a > 200 && c.b > 200 && c.r < 100; };
    {
        SCOPED_TRACE("MeterTicks");
        DrawnPicture ticks(kMeterTicks);
        // This scale ends at 0 dB, so its mark falls on the last of the picture's 204 columns, x
        // 203. The second scale has its own at 192, 11 columns earlier.
        EXPECT_TRUE(Red(ticks.At(pixels(0, 203, 203, 0), 3))) << "0 dB at the top of the first scale";
        EXPECT_TRUE(Red(ticks.At(pixels(0, 203, 192, 11), 13))) << "0 dB of the scale with 11 above";
        EXPECT_TRUE(Red(ticks.At(pixels(6, 203, 192, 11), 12))) << "+6 dB";
        // The first scale must not carry the second one's 0 dB mark.
        EXPECT_FALSE(Red(ticks.At(pixels(0, 203, 192, 11), 3)));
        for (double dB : {-6.0, -20.0})
        {
            EXPECT_TRUE(blue(ticks.At(pixels(dB, 203, 203, 0), 2))) << dB;
            EXPECT_TRUE(blue(ticks.At(pixels(dB, 203, 192, 11), 12))) << dB;
            // Two pixels to the right must already be clear, which catches a wide smear or a row
            // filled with blue.
            EXPECT_FALSE(blue(ticks.At(pixels(dB, 203, 203, 0) + 2, 2))) << "between the marks " << dB;
        }
    }
    {
        SCOPED_TRACE("FaderBody and FaderBodyPlus");
        DrawnPicture body(kFaderBody), plus(kFaderBodyPlus);
        ASSERT_EQ(body.Width(), 82);
        ASSERT_EQ(plus.Height(), body.Height());
        // Picture rows count downwards while the meter grows upwards, so heights are subtracted
        // from the meter's bottom at y 198. The second value uses the 183-pixel meter with 12
        // above 0 dB.
        const int zero = 198 - pixels(0, 171, 171, 0), six = 198 - pixels(6, 183, 171, 12);
        EXPECT_TRUE(Red(body.At(78, zero))) << Rgba(body.At(78, zero));
        EXPECT_TRUE(Red(plus.At(78, zero))) << Rgba(plus.At(78, zero));
        EXPECT_TRUE(Red(plus.At(78, six))) << "the region over 0 dB " << Rgba(plus.At(78, six));
        // The plain body has nothing over 0 dB, so a mark here would mean the two bodies had been
        // swapped.
        EXPECT_FALSE(Red(body.At(78, six))) << Rgba(body.At(78, six));
        const int minus6 = 198 - pixels(-6, 171, 171, 0);
        EXPECT_GT(Brightness(body.At(78, minus6)), 600) << "-6 dB";
        EXPECT_LT(Brightness(body.At(49, 120)), 100) << "the fader's groove";
    }
    {
        SCOPED_TRACE("DynamicsDisplay");
        DrawnPicture display(kDynamicsDisplay);
        for (double dB : {-6.0, -12.0})
        {
            // This bar follows amplitude, hence the division by 20 and not 10: -6 dB gives 0.501 x
            // 115 = 57.6, so x 57, and -12 dB gives 0.251 x 115 = 28.9, so x 28.
            const int x = int(std::floor(std::pow(10.0, dB / 20.0) * 115));
            EXPECT_GT(display.At(x, 51).a, 150) << dB;
            EXPECT_EQ(display.At(x + 2, 51).a, 0) << dB;
        }
    }
}

TEST_F(Skin, KnobFramesSitEightToARow)
{
    struct Case
    {
        float position;
        uint32_t frame;
        ZPoint shift;
    };
    // The frame is 4 + 56 x position, so 0.5 gives 32. Eight frames fill a row, and the shift
    // moves the sheet the opposite way: frame 60 is column 4 of row 7, hence -4 x 26 = -104 and -7
    // x 26 = -182.
    Case const cases[] = {
        {.position = 0, .frame = 4, .shift = {-104, 0}},
        {.position = 0.5f, .frame = 32, .shift = {0, -104}},
        {.position = 1, .frame = 60, .shift = {-104, -182}},
        {.position = -1, .frame = 0, .shift = {0, 0}},       // floored at frame 0
        {.position = 3, .frame = 60, .shift = {-104, -182}}, // never past the last frame
        {.position = std::nanf(""), .frame = 0, .shift = {0, 0}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE("position " + Num(c.position));
        KnobFrame f = KnobFrameFor(c.position, 26);
        EXPECT_EQ(f.n, c.frame);
        EXPECT_EQ(f.shift, c.shift);
    }
    // Takes the frame number itself instead of a position, so 0 is the sheet's first cell and not
    // frame 4.
    EXPECT_EQ(KnobFrameNumber(0, 26).shift, (ZPoint{0, 0}));
}

TEST_F(Skin, Palette)
{
    struct Case
    {
        char const* name;
        RGBAColor actual, expected;
    };
    // Components run from 0 to 1. Colours that come from 8-bit values are written as quotients
    // such as 15 / 255.0f, which avoids rounding them by hand to a decimal.
    Case const cases[] = {
        {"kRGBABlack70", kRGBABlack70, {0, 0, 0, 0.7f}},
        {"kRGBABlueText", kRGBABlueText, {0.54f, 0.86f, 0.96f, 1}},
        {"kRGBABlueMeterText", kRGBABlueMeterText, {0, 0.8f, 1, 1}},
        {"kRGBARedText", kRGBARedText, {1, 0.42f, 0.42f, 1}},
        {"kRGBAWhite", kRGBAWhite, {1, 1, 1, 1}},
        {"kRGBABlack", kRGBABlack, {0, 0, 0, 1}},
        {"kRGBABlue", kRGBABlue, {0, 0, 1, 1}},
        {"kRGBAGrayTickColor", kRGBAGrayTickColor, {1, 1, 1, 0.2f}},
        {"kRGBADarkTickColor", kRGBADarkTickColor, {0.3f, 0.3f, 0.3f, 0.45f}},
        {"kRGBATransparent", kRGBATransparent, {0, 0, 0, 0}},
        {"kRGBADynamicsBG", kRGBADynamicsBG, {0, 0.48f, 0.63f, 1}},
        {"kThreshCPOrange", kThreshCPOrange, {1, 0.66f, 0, 1}},
        {"kRGBAPopupTitle", kRGBAPopupTitle, {1, 1, 1, 0.85f}},
        {"kRGBARightBGColor", kRGBARightBGColor, {0.85f, 0.85f, 0.85f, 1}},
        {"kRGBAGroupOutline", kRGBAGroupOutline, {0.55f, 0.545f, 0.545f, 1}},
        {"kRGBADSPWell", kRGBADSPWell, {15 / 255.0f, 20 / 255.0f, 75 / 255.0f, 1}},
        {"kFlyingReadoutBG", kFlyingReadoutBG, {0, 0, 0, 0.5f}},
        {"kDarkBlueText", kDarkBlueText, {26 / 255.0f, 60 / 255.0f, 134 / 255.0f, 1}},
        {"kBlueMeasureTool", kBlueMeasureTool, {96 / 255.0f, 132 / 255.0f, 221 / 255.0f, 1}},
        {"kScopeTraceRed", kScopeTraceRed, {1, 0.1f, 0.1f, 1}},
        {"kScopeTraceGreen", kScopeTraceGreen, {0.4f, 1, 0, 1}},
        {"kScopeLevelMeterBG", kScopeLevelMeterBG, {0.1f, 0.1f, 0.1f, 1}},
        {"kNumericFieldOutline", kNumericFieldOutline, {1, 1, 1, 0.5f}},
        {"kNumericFieldGlare", kNumericFieldGlare, {1, 1, 1, 0.11f}},
    };
    // Fails when a row is added or removed without updating the count, so an entry cannot drop out
    // of the table unnoticed.
    EXPECT_EQ(std::size(cases), 24u);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// Packs a point and a size into one rectangle, so that offsets, sizes and rectangles share one
// table. An empty size or point leaves zeros in its half, which the expected values repeat.
ZRect Join(ZPoint p, ZSize s)
{
    return ZRect{p.x, p.y, s.width, s.height};
}

TEST_F(Skin, LayoutConstants)
{
    struct Case
    {
        char const* name;
        ZRect actual, expected;
    };
    // The two tab bars are listed twice: once against their own offset, so rectangle and offset
    // cannot drift apart, and once against plain numbers. The tabs fill their bar with one pixel
    // between them: 17 + 77 = 94, so the next starts at 95, and the last ends at 173 + 78 = 251 =
    // 17 + 234.
    Case const cases[] = {
        {"FX::kLCD", Join(FX::kLCDOffset, FX::kLCDSize), {29, 20, 232, 83}},
        {"FX::kLCDGlareOverlayOffset", Join(FX::kLCDGlareOverlayOffset, {}), {21, 10, 0, 0}},
        {"FX::kLCDGlareDSPDimmerOffset", Join(FX::kLCDGlareDSPDimmerOffset, {}), {8, 10, 0, 0}},
        {"FX::kDSPMonitorOffset", Join(FX::kDSPMonitorOffset, {}), {17, 44, 0, 0}},
        {"FX::kSoloLightOffset", Join(FX::kSoloLightOffset, {}), {175, 44, 0, 0}},
        {"FX::kChannelTabsRect", FX::kChannelTabsRect, Join(FX::kChannelTabsOffset, {234, 23})},
        {"FX::kChannelTabsRect value", FX::kChannelTabsRect, {17, 76, 234, 23}},
        {"FX::kInputTab", FX::kInputTab, {17, 76, 77, 23}},
        {"FX::kMixTab", FX::kMixTab, {95, 76, 77, 23}},
        {"FX::kOutputTab", FX::kOutputTab, {173, 76, 78, 23}},
        {"FX::kInputTabString", FX::kInputTabString, {18, 80, 73, 14}},
        {"FX::kMixTabString", FX::kMixTabString, {98, 80, 71, 14}},
        {"FX::kOutputTabString", FX::kOutputTabString, {177, 80, 71, 14}},
        {"FX::kMixMenuTriangleOffset", Join(FX::kMixMenuTriangleOffset, {}), {155, 77, 0, 0}},
        {"FX::kFirstChannelOffset", Join(FX::kFirstChannelOffset, {}), {24, 107, 0, 0}},
        {"FX::kEffectsTabsRect", FX::kEffectsTabsRect, Join(FX::kEffectsTabsOffset, {252, 17})},
        {"FX::kEffectsTabsRect value", FX::kEffectsTabsRect, {15, 119, 252, 17}},
        {"FX::kChannelTab", FX::kChannelTab, {15, 119, 57, 17}},
        {"FX::kEQTab", FX::kEQTab, {73, 119, 34, 17}},
        {"FX::kDynamicsTab", FX::kDynamicsTab, {108, 119, 58, 17}},
        {"FX::kMeterTab", FX::kMeterTab, {167, 119, 48, 17}},
        {"FX::kReverbTab", FX::kReverbTab, {216, 119, 51, 17}},
        {"FX::kChannelTabString", FX::kChannelTabString, {18, 123, 51, 8}},
        {"FX::kEQTabString", FX::kEQTabString, {77, 123, 27, 8}},
        {"FX::kDynamicsTabString", FX::kDynamicsTabString, {113, 123, 51, 8}},
        {"FX::kMeterTabString", FX::kMeterTabString, {171, 123, 41, 8}},
        {"FX::kReverbTabString", FX::kReverbTabString, {220, 123, 44, 8}},
        {"FX::kRightPage", Join(FX::kRightPageOffset, FX::kRightPageSize), {16, 136, 257, 342}},
        {"FX::kBackgroundEQOffsetInputs", Join(FX::kBackgroundEQOffsetInputs, {}), {20, 259, 0, 0}},
        {"FX::kBackgroundEQOffsetOutputs", Join(FX::kBackgroundEQOffsetOutputs, {}), {20, 148, 0, 0}},
        {"FX::kEQBandButtonsInputsOffset", Join(FX::kEQBandButtonsInputsOffset, {}), {0, 259, 0, 0}},
        {"FX::kEQBandButtonsOutputsOffset", Join(FX::kEQBandButtonsOutputsOffset, {}), {0, 148, 0, 0}},
        {"FX::kEQEnableButtonFullWindowOffset", Join(FX::kEQEnableButtonFullWindowOffset, {}), {0, 42, 0, 0}},
        {"FX::kTalkbackUIOffset", Join(FX::kTalkbackUIOffset, {}), {288, 7, 0, 0}},
        {"FX::kTalkbackUIOffsetSorvik", Join(FX::kTalkbackUIOffsetSorvik, {}), {285, 7, 0, 0}},
        {"FX::kOutputLevelMeterOffset", Join(FX::kOutputLevelMeterOffset, {}), {297, 297, 0, 0}},
        {"FX::kOutputLevelMeterStringOffset", FX::kOutputLevelMeterStringOffset, {297, 469, 47, 9}},
        {"FX::kScopeWindowMinSize", Join({}, FX::kScopeWindowMinSize), {0, 0, 500, 400}},
        {"FX::kScopeWindowDefaultSize", Join({}, FX::kScopeWindowDefaultSize), {0, 0, 800, 400}},
        {"DSP::kInputs", Join(DSP::kInputsOffset, DSP::kInputSize), {11, 1, 82, 128}},
        {"DSP::kScrollBarOffset", Join(DSP::kScrollBarOffset, {}), {0, 129, 0, 0}},
        {"DSP::kMixMasterOffset", Join(DSP::kMixMasterOffset, DSP::kMixUILegacySize), {0, 151, 82, 307}},
        {"DSP::kLCDLegacy", Join(DSP::kLCDLegacyOffset, DSP::kLCDLegacySize), {11, 33, 243, 112}},
        {"DSP::kLCDLegacyPCI", Join(DSP::kLCDLegacyPCIOffset, DSP::kLCDLegacyPCISize), {11, 9, 243, 136}},
        {"DSP::kDSPMonitor", Join(DSP::kDSPMonitorOffset, DSP::kDSPMonitorSize), {132, 172, 65, 7}},
        {"DSP::kSoloLightOffset", Join(DSP::kSoloLightOffset, {}), {195, 157, 0, 0}},
        {"DSP::kTalkbackSectionOffset", Join(DSP::kTalkbackSectionOffset, {}), {104, 199, 0, 0}},
        {"DSP::kMixSelectOutlineRect", DSP::kMixSelectOutlineRect, {104, 333, 146, 35}},
        {"DSP::kMixNameOffset", Join(DSP::kMixNameOffset, {}), {139, 342, 0, 0}},
        {"DSP::kMixSelectMenu", Join(DSP::kMixSelectMenu, {}), {219, 341, 0, 0}},
        {"DSP::kTextMixRect", DSP::kTextMixRect, {108, 346, 30, 9}},
        {"DSP::kScopeSelectOffset", Join(DSP::kScopeSelectOffset, {}), {104, 372, 0, 0}},
        {"kPannerOffset", Join(kPannerOffset, {}), {0, 0, 0, 0}},
        {"kFaderOffset", Join(kFaderOffset, {}), {38, 65, 0, 0}},
        {"kFaderReadoutOffset", Join(kFaderReadoutOffset, {}), {32, 284, 0, 0}},
        {"kSoloButtonOffset", Join(kSoloButtonOffset, {}), {1, 149, 0, 0}},
        {"kMuteButtonOffset", Join(kMuteButtonOffset, {}), {1, 176, 0, 0}},
        {"kSoloStringRect", kSoloStringRect, {3, 167, 21, 8}},
        {"kMuteStringRect", kMuteStringRect, {3, 194, 21, 8}},
        {"kGrowBoxSize", Join({}, kGrowBoxSize), {0, 0, 15, 15}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
    // These are plain numbers, not points or rectangles, so they stay out of the table.
    EXPECT_EQ(DSP::kMinWidthPx, 360u);
    EXPECT_EQ(DSP::kNonChannelsConsoleWidth, 278u);
    // Copied into vectors so that length and contents are compared together and a failure prints
    // both lists. The order matters, and each value from 0 to 5 occurs once.
    EXPECT_EQ((std::vector<uint32_t>(std::begin(FX::kRadio2EQBand), std::end(FX::kRadio2EQBand))),
              (std::vector<uint32_t>{1, 5, 2, 3, 4, 0}));
}

} // namespace
