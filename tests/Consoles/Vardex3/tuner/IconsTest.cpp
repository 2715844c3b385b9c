// The tuner's picture kit: icon-set grids and the frame drawn into a rectangle, the registry's
// keys and first-wins rule, the icon view's redraws, labels with and without a style, the two
// shared styles and the palette, and the path wrapper's moves, lines, arcs and clearing.
#include "TunerTestKit.h"

#include "tuner/TunerIcons.h"

#include "analysis/TextView.h"
#include "controls/ConsoleSkin.h"

#include "CoreGraphics/CGPath.h"

using namespace TunerTest;

namespace
{

// Switches the skin pictures in before each lookup, so a test may ask for an image without any
// set-up of its own.
Zorbine::PngImage const* Picture(ConsolePngImageID id)
{
    ControlsTest::UseSkinPictures();
    return GetSkinImage(id);
}

// Counts redraw requests and still passes them on, so the pane behaves as usual. Calls made while
// the base class is being constructed do not reach this override and are not counted.
struct CountingIcon : IconPane
{
    using IconPane::IconPane;
    void Inval() override
    {
        ++fInvals;
        IconPane::Inval();
    }
    int fInvals = 0;
};

TEST(IconSets, GridGeometryAndTheFrameDrawnIntoARectangle)
{
    // The note strip is 464 x 160: 8 columns of 58 px, 2 rows of 80 px for 9 frames.
    CGIconSet notes(Picture(kTunerNotes), 8, 9);
    // Rows are rounded up: 9 frames in 8 columns need a second row that holds a single frame.
    EXPECT_EQ(notes.GetRows(), 2);
    EXPECT_EQ(notes.GetColumns(), 8);
    // Frame sizes come from the whole picture divided by the grid, 464 / 8 = 58 and 160 / 2 = 80,
    // not from the number of frames.
    EXPECT_FLOAT_EQ(notes.GetFrameWidth(), notes.GetImageWidth() / 8);
    EXPECT_FLOAT_EQ(notes.GetFrameHeight(), notes.GetImageHeight() / 2);

    struct Case
    {
        char const* name;
        int frame;
        Zorbine::Rect rect;
        Log expected;
    };
    // Frame 9 is column 9 % 8 = 1 and row 9 / 8 = 1, so the picture moves by -58,-80. At twice the
    // size the cell is 116 x 160, which gives 10 - 116 = -106 and 20 - 160 = -140. Frame 16 is row
    // 2, so the picture ends at y = 0, just where the clip starts.
    const Case cases[] = {
        {.name = "frame 9 at natural size: second cell of the second row",
         .frame = 9,
         .rect = {0, 0, 58, 80},
         .expected = {"save", "clip 0,0,58,80", "image TunerNotes -58,-80,464,160", "restore"}},
        {.name = "twice the frame size: the picture scaled by 2 and shifted onto the frame",
         .frame = 9,
         .rect = {10, 20, 116, 160},
         .expected = {"save", "clip 10,20,116,160", "image TunerNotes -106,-140,928,320", "restore"}},
        {.name = "frame 16 lies below the picture: nothing of it inside the clip",
         .frame = 16,
         .rect = {0, 0, 58, 80},
         .expected = {"save", "clip 0,0,58,80", "image TunerNotes 0,-160,464,160", "restore"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new canvas for each case, because the whole list of operations is compared.
        RecordingTunerCanvas canvas;
        notes.DoDraw(canvas, c.frame, c.rect);
        EXPECT_EQ(canvas.fOps, c.expected);
    }

    // A single picture is one frame over all of it; a missing picture or no columns draws nothing.
    CGIconSet glare(Picture(kTunerGlare));
    // The picture alone is enough: the grid defaults to one column and one frame.
    EXPECT_EQ(glare.GetFrameCount(), 1);
    EXPECT_FLOAT_EQ(glare.GetFrameWidth(), glare.GetImageWidth());
    RecordingTunerCanvas canvas;
    // Shares the canvas with the next call, so the expected list also proves that a null picture
    // records nothing, not even a save and restore.
    CGIconSet(nullptr, 4, 4).DoDraw(canvas, 0);
    CGIconSet(Picture(kTunerNotes), 0, 9).DoDraw(canvas, 0, Zorbine::Point{1, 2});
    // With one column the nine frames are stacked, so a frame is the full 464 wide and 160 / 9 =
    // 17.7778 high.
    EXPECT_EQ(canvas.fOps, (Log{"save", "clip 1,2,464,17.7778", "image TunerNotes 1,2,464,160", "restore"}))
        << "a column count of 0 is taken as 1: nine rows";
}

TEST(IconSets, TheTunersRegistry)
{
    ControlsTest::UseSkinPictures();
    struct Entry
    {
        int key;
        char const* picture;
        int columns, frames;
    };
    const Entry entries[] = {{0, "TunerGlare", 1, 1},    {1, "TunerOrvoLogo", 1, 1},
                             {3, "TunerNotes", 8, 9},    {4, "TunerSharpFlat", 4, 4},
                             {5, "TunerOctaves", 8, 10}, {6, "TunerRefPitchMeter", 1, 2}};
    for (Entry const& e : entries)
    {
        SCOPED_TRACE(e.key);
        auto set = GetIconMgr().GetIconSet(e.key);
        // Stops the test here when a key is missing, since the set is dereferenced right below.
        ASSERT_TRUE(set);
        EXPECT_EQ(ControlsTest::ImageName(set->GetImage()), e.picture);
        EXPECT_EQ(set->GetColumns(), e.columns);
        EXPECT_EQ(set->GetFrameCount(), e.frames);
        // Compares the sets themselves and not their contents: a second lookup must not build a
        // new set.
        EXPECT_EQ(GetIconMgr().GetIconSet(e.key), set) << "one shared set per key";
    }
    // Keys 2 and 7 hold nothing, a gap inside the range and one past its end; both lookups give an
    // empty result.
    EXPECT_FALSE(GetIconMgr().GetIconSet(2));
    EXPECT_FALSE(GetIconMgr().GetIconSet(7));

    // A manager of its own, so these entries do not touch the shared registry. Keys are added as
    // 5, 1, 5 to show that neither descending order nor a repeated key disturbs the lookup; the
    // late single picture would have given key 5 one frame in place of ten.
    CGIconMgr mgr;
    mgr.AddIconSet(5, Picture(kTunerOctaves), 8, 10);
    mgr.AddIconSet(1, Picture(kTunerNotes), 8, 9);
    mgr.AddIcon(5, Picture(kTunerGlare));
    EXPECT_EQ(mgr.GetIconSet(5)->GetFrameCount(), 10) << "the first set under a key stays";
    EXPECT_EQ(mgr.GetIconSet(1)->GetFrameCount(), 9);
    EXPECT_FALSE(mgr.GetIconSet(3));
}

TEST(IconPanes, RedrawOnlyOnAChangeAndDrawAtNaturalSize)
{
    ControlsTest::UseSkinPictures();
    auto notes = GetIconMgr().GetIconSet(3);
    auto octaves = GetIconMgr().GetIconSet(5);
    CountingIcon icon(notes, 2);
    icon.SetRect(Zorbine::Rect{0, 0, 2, 2});
    // The baseline is taken after SetRect, so any redraw caused by construction or placement stays
    // out of the counts below.
    const int first = icon.fInvals;
    icon.SetIcon(notes, 2);
    EXPECT_EQ(icon.fInvals, first) << "the same set and frame redraw nothing";
    icon.SetIcon(notes, 3);
    icon.SetIcon(octaves, 3);
    // One redraw for the new frame and one for the new set; the second call keeps frame 3, so a
    // change of set alone is enough.
    EXPECT_EQ(icon.fInvals, first + 2);

    // The view's own (small) rectangle does not scale the frame.
    RecordingTunerCanvas canvas;
    // Octaves have 8 columns and 2 rows in a 200 x 66 picture, so a frame is 25 x 33 and frame 3
    // starts at x = 75. The clip is that size although the view is only 2 x 2.
    icon.Draw(canvas);
    EXPECT_EQ(canvas.fOps,
              (Log{"alpha 1", "save", "clip 0,0,25,33", "image TunerOctaves -75,0,200,66", "restore"}));
    IconPane empty(nullptr, 0);
    canvas.Clear();
    empty.Draw(canvas);
    // The alpha is set before the icon set is looked at, so this one operation remains.
    EXPECT_EQ(canvas.fOps, (Log{"alpha 1"})) << "an empty set draws nothing";
}

TEST(Labels, StylesAndAlignment)
{
    Zorbine::View parent;
    parent.SetDimensions(200, 100);
    // Two calls compare equal, so labels share one style and a change to it would reach each of
    // them.
    EXPECT_EQ(ReadoutStyle(), ReadoutStyle());
    EXPECT_EQ(ReadoutStyle()->fSize, 16);
    EXPECT_EQ(ReadoutStyle()->fColor, TheColors::kReadoutBlue);
    EXPECT_EQ(MeterLabelStyle()->fSize, 12);
    EXPECT_EQ(MeterLabelStyle()->fColor, TheColors::kMeterLabelGrey);
    EXPECT_EQ(Colour(TheColors::kReadoutBlue), Colour({144 / 255.0f, 215 / 255.0f, 1, 1}));
    EXPECT_EQ(Colour(TheColors::kUnlitTick), Colour({32 / 255.0f, 32 / 255.0f, 32 / 255.0f, 1}));
    EXPECT_EQ(Colour(TheColors::kMeterLabelGrey), Colour({90 / 255.0f, 90 / 255.0f, 90 / 255.0f, 1}));
    EXPECT_EQ(Colour(TheColors::kBlack), "0/0/0/1");

    // The test owns each label that AddLabel returns. The labels are declared after the parent, so
    // they are destroyed before it.
    std::unique_ptr<TextView> styled(AddLabel(&parent, Zorbine::Rect{10, 4, 80, 18},
                                              UString("440", UString::kUTF8Encoding), ReadoutStyle(),
                                              Zorbine::kTextAlignRight));
    EXPECT_EQ(Str(styled->GetRect()), "10,4,80,18");
    EXPECT_EQ(styled->GetAlignment(), Zorbine::kTextAlignRight);
    EXPECT_EQ(Text(styled->GetTextLayout()->GetText()), "440");
    std::unique_ptr<TextView> plain(AddLabel(&parent, Zorbine::Rect{0, 0, 50, 14},
                                             UString("x", UString::kUTF8Encoding), nullptr,
                                             Zorbine::kTextAlignRight));
    EXPECT_EQ(plain->GetAlignment(), Zorbine::kTextAlignLeft) << "without a style the alignment is not used";
    // A negative size still counts as a style: the alignment is applied, even with an empty text.
    auto negative = std::make_shared<ATSUTunerStyle>(ATSUTunerStyle{-3, TheColors::kBlack});
    std::unique_ptr<TextView> tiny(
        AddLabel(&parent, Zorbine::Rect{0, 0, 5, 5}, UString(), negative, Zorbine::kTextAlignCenter));
    EXPECT_EQ(tiny->GetAlignment(), Zorbine::kTextAlignCenter);
}

TEST(Paths, MovesLinesArcsAndClearing)
{
    CG::Path path;
    EXPECT_TRUE(path.IsEmpty());
    const Zorbine::Point one{3, 4};
    // A count of 0 must not read the point or start a subpath.
    path.AddLines(&one, 0);
    EXPECT_TRUE(path.IsEmpty());
    path.AddLines(&one, 1);
    EXPECT_FALSE(path.IsEmpty()) << "one point only moves to it";
    CGPoint at = CGPathGetCurrentPoint(path.AsZorbinePath().GetMutablePath());
    EXPECT_EQ(at.x, 3);
    EXPECT_EQ(at.y, 4);

    // Decreasing angles from 0 to -pi/2 end at the bottom (y-up: negative y) of the circle; the
    // rounded corner ends on the second tangent.
    path.MoveTo(10, 0);
    // The arc starts at angle 0 on radius 10, which is the current point 10,0, so no joining line
    // is added. Going down a quarter turn ends at 0,-10.
    path.AddArc(0, 0, 10, 0, -1.5707964f, CG::Path::kDecreasing);
    at = CGPathGetCurrentPoint(path.AsZorbinePath().GetMutablePath());
    EXPECT_NEAR(at.x, 0, 1e-5);
    EXPECT_NEAR(at.y, -10, 1e-5);
    path.MoveTo(0, 0);
    // The corner is at 10,0 between the x axis and the line up to 10,10. With radius 2 the curve
    // leaves the axis at 8,0 and ends at 10,2, not at the second point given.
    path.AddArcToPoint(10, 0, 10, 10, 2);
    at = CGPathGetCurrentPoint(path.AsZorbinePath().GetMutablePath());
    EXPECT_NEAR(at.x, 10, 1e-5);
    EXPECT_NEAR(at.y, 2, 1e-5);

    path.Clear();
    EXPECT_TRUE(path.IsEmpty());
    CG::Path empty;
    // The underlying path's address is kept to show that clearing an empty path does not swap in a
    // new one.
    CGPath* before = empty.AsZorbinePath().GetMutablePath();
    empty.Clear();
    EXPECT_EQ(empty.AsZorbinePath().GetMutablePath(), before) << "an empty path is left alone";
}

} // namespace
