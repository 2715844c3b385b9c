// Text layouts measured and drawn with DejaVu Sans, the family every machine of the project has.
#include "Canvas.h"

#include "UI/TextLayoutMac.h"

#include <gtest/gtest.h>

#include "support/TextHelpers.h"

using namespace Zorbine;

namespace
{

using testsupport::U;

UString const kDejaVu("DejaVu Sans", UString::kOneByteEncoding);

class Layout : public ::testing::Test
{
protected:
    // A new fixture is built for each test, so every one starts from 20 points and this text
    // whatever the previous one changed.
    Layout()
    {
        fLayout.SetFontByName(kDejaVu);
        fLayout.SetPointSize(20);
        fLayout.SetText(U("Output"));
    }
    TextLayoutMac fLayout;
};

TEST(FontNames, FixedAndLocalisedFamilies)
{
    EXPECT_EQ(FontNameFromFontID(kFontRegular), U("Helvetica Neue"));
    EXPECT_EQ(FontNameFromFontID(kFontBold), U("Helvetica Neue Bold"));
    EXPECT_EQ(FontNameFromFontID(kFontBoldCondensed), U("Helvetica Neue Condensed Bold"));
    EXPECT_EQ(FontNameFromFontID(kFontBoldItalic), U("Helvetica Neue Bold Italic"));
    // No string table in the test's bundle: the localised names are their keys.
    EXPECT_EQ(FontNameFromFontID(kFontBoldLocalizable), U("Font1"));
    EXPECT_EQ(FontNameFromFontID(kFontRegularLocalizable), U("Font4"));
    for (int id : {1, 8, 100, -1})
    {
        EXPECT_EQ(FontNameFromFontID(FontID(id)), U("Font2")) << id;
    }
}

TEST(TextLayoutNew, MeasuresZeroUntilASetterChangesSomething)
{
    std::unique_ptr<TextLayout> layout = TextLayout::Create();
    EXPECT_EQ(layout->Width(), 0);
    EXPECT_EQ(layout->GetAscent(), 0);
    EXPECT_EQ(layout->Height(), 0);
    layout->SetText(U("x"));
    EXPECT_GT(layout->GetAscent(), 0);
    EXPECT_GT(layout->Width(), 0);
}

TEST_F(Layout, MeasurementsFollowSizeAndText)
{
    float width = fLayout.Width();
    float ascent = fLayout.GetAscent();
    EXPECT_GT(width, 0);
    EXPECT_FLOAT_EQ(fLayout.LineHeight(), fLayout.GetAscent() + fLayout.GetDescent());
    EXPECT_FLOAT_EQ(fLayout.Height(), fLayout.LineHeight());

    fLayout.SetPointSize(40);
    EXPECT_NEAR(fLayout.Width(), 2 * width, 0.5);
    EXPECT_NEAR(fLayout.GetAscent(), 2 * ascent, 0.5);
    fLayout.SetPointSize(20);
    fLayout.SetText(U("OutputOutput"));
    EXPECT_NEAR(fLayout.Width(), 2 * width, 1.0);
    EXPECT_EQ(fLayout.GetText(), U("OutputOutput"));
}

TEST_F(Layout, SizeZeroDrawsTwelvePoints)
{
    TextLayoutMac twelve;
    twelve.SetFontByName(kDejaVu);
    twelve.SetPointSize(12);
    twelve.SetText(U("Output"));
    fLayout.SetPointSize(0);
    // The getter still reports the 0 that was set; the twelve points show only in the
    // measurements.
    EXPECT_EQ(fLayout.GetPointSize(), 0);
    EXPECT_FLOAT_EQ(fLayout.Width(), twelve.Width());
    EXPECT_FLOAT_EQ(fLayout.GetAscent(), twelve.GetAscent());
}

TEST_F(Layout, WrappedLinesAndSpacingMakeTheHeight)
{
    fLayout.SetText(U("one two three four five six seven eight"));
    float oneLine = fLayout.Width();
    // The text is 2.5 times as long as a line, so wrapping needs at least three lines.
    fLayout.SetLineLength(oneLine / 2.5f);
    // Without wrapping a long text stays one line.
    EXPECT_FLOAT_EQ(fLayout.Height(), fLayout.LineHeight());

    fLayout.SetWrap(kTextWrapLines);
    fLayout.SetLineSpacing(2.7f);
    float lineHeight = fLayout.LineHeight();
    float height = fLayout.Height();
    // n lines have n - 1 gaps between them: height = n * lineHeight + (n - 1) * (2 + leading).
    // Adding one more gap and dividing by the pitch gives n. With a line height of 24 and no
    // leading, three lines make 76, and (76 + 2) / 26 = 3. The spacing of 2.7 counts as 2.
    float lines = (height + 2 + fLayout.GetLeading()) / (lineHeight + 2 + fLayout.GetLeading());
    EXPECT_GE(lines, 3.0f - 1e-3f);
    EXPECT_NEAR(lines, std::round(lines), 1e-3);
    // The width stays that of the whole text.
    EXPECT_FLOAT_EQ(fLayout.Width(), oneLine);

    // Drawn: each line lands one pitch lower.
    UITest::Canvas canvas(400, 200);
    CGContextRef c = canvas.Context();
    CGContextSaveGState(c);
    // Text is drawn with y upwards while the canvas counts rows downwards. Moving the origin down
    // by the ascent and then flipping y puts the first baseline at that row, so the first line's
    // top is at row 0.
    CGContextTranslateCTM(c, 0, fLayout.GetAscent());
    CGContextScaleCTM(c, 1, -1);
    fLayout.DrawLayout(c);
    CGContextRestoreGState(c);
    int rows = int(std::round(lines));
    float pitch = lineHeight + 2 + fLayout.GetLeading();
    for (int i = 0; i < rows; ++i)
    {
        EXPECT_GT(canvas.DarkPixels(0, int(i * pitch), 400, int(i * pitch + lineHeight)), 0) << i;
    }
    // Nothing may be drawn under the last line or, in the next check, to the right of the line
    // length; the extra pixels allow for rounding and soft edges.
    EXPECT_EQ(canvas.DarkPixels(0, int(rows * pitch + 1), 400, 200), 0);
    EXPECT_EQ(canvas.DarkPixels(int(oneLine / 2.5f) + 2, 0, 400, 200), 0);
}

TEST_F(Layout, ClearedStyleIsOnlyReachedByDifferentValues)
{
    float ascent20 = fLayout.GetAscent();
    // Resets the style used for drawing but not the values the setters compare with. Setting 20
    // again therefore looks like no change and is skipped, while 21 differs and is applied.
    fLayout.ClearStyle();
    float ascentDefault = fLayout.GetAscent(); // the engine's 12 points
    EXPECT_LT(ascentDefault, ascent20);
    fLayout.SetPointSize(20); // remembered: no effect
    fLayout.SetFontByName(kDejaVu);
    EXPECT_FLOAT_EQ(fLayout.GetAscent(), ascentDefault);
    fLayout.SetPointSize(21);
    EXPECT_GT(fLayout.GetAscent(), ascent20);
}

TEST_F(Layout, UnknownFamilyLeavesTheFontInPlace)
{
    float width = fLayout.Width();
    fLayout.SetFontByName(U("No Such Family Anywhere"));
    EXPECT_FLOAT_EQ(fLayout.Width(), width);
}

TEST_F(Layout, RestoreStateBringsBackTheStyleButNotTheText)
{
    fLayout.RestoreState(); // empty stack: nothing
    EXPECT_EQ(fLayout.GetPointSize(), 20);

    fLayout.SaveState();
    fLayout.SetPointSize(30);
    fLayout.SetStyleFace(0x01);
    fLayout.SaveState();
    fLayout.SetPointSize(40);
    fLayout.SetLineLength(55);
    fLayout.SetText(U("Other"));
    float otherAt20 = 0;
    {
        // A separate layout that never saved anything supplies the width expected of the new text
        // at 20 points.
        TextLayoutMac probe;
        probe.SetFontByName(kDejaVu);
        probe.SetPointSize(20);
        probe.SetText(U("Other"));
        otherAt20 = probe.Width();
    }
    fLayout.RestoreState();
    EXPECT_EQ(fLayout.GetPointSize(), 30);
    EXPECT_EQ(fLayout.GetStyleFace(), 0x01);
    EXPECT_EQ(fLayout.GetLineLength(), 10000);
    fLayout.RestoreState();
    EXPECT_EQ(fLayout.GetPointSize(), 20);
    EXPECT_EQ(fLayout.GetStyleFace(), -1);
    EXPECT_EQ(fLayout.GetText(), U("Other"));
    // The getters alone could be right with stale glyphs; the width shows that the restored style
    // is applied to the current text.
    EXPECT_FLOAT_EQ(fLayout.Width(), otherAt20);
}

TEST_F(Layout, FaceBitsChangeTheGlyphs)
{
    float plain = fLayout.Width();
    fLayout.SetStyleFace(0x18); // bits 3 and 4 have no effect
    EXPECT_FLOAT_EQ(fLayout.Width(), plain);
    fLayout.SetStyleFace(0x01);
    EXPECT_GT(fLayout.Width(), plain);
}

TEST_F(Layout, TruncationKeepsTheTextWithinTheLine)
{
    fLayout.SetText(U("Compressor threshold and ratio"));
    float full = fLayout.Width();
    // The text must be clearly longer than the line length of 80 set below, or the untruncated
    // modes would leave no ink beyond column 82.
    ASSERT_GT(full, 120);
    struct Case
    {
        TextTruncate mode;
        bool truncated;
    };
    // The value 9 is none of the modes listed before it and has to behave like kTextTruncateNone.
    for (Case c :
         {Case{kTextTruncateNone, false}, Case{kTextTruncateStart, true}, Case{kTextTruncateMiddle, true},
          Case{kTextTruncateEnd, true}, Case{TextTruncate(9), false}})
    {
        fLayout.SetLineLength(80);
        fLayout.SetTruncate(c.mode);
        UITest::Canvas canvas(300, 40);
        CGContextRef context = canvas.Context();
        CGContextTranslateCTM(context, 0, 30);
        CGContextScaleCTM(context, 1, -1);
        fLayout.DrawLayout(context);
        // Ink beyond the line is expected exactly when the mode does not truncate; the 2 columns
        // past 80 leave room for soft glyph edges.
        EXPECT_EQ(canvas.DarkPixels(82, 0, 300, 40) == 0, c.truncated) << c.mode;
        EXPECT_GT(canvas.DarkPixels(0, 0, 80, 40), 0) << c.mode;
        EXPECT_EQ(fLayout.Height(), fLayout.LineHeight()) << c.mode;
    }
}

TEST_F(Layout, ColourReachesThePixels)
{
    fLayout.SetText(U("MMM"));
    fLayout.SetColor(RGBAColor{0, 0, 1, 1});
    UITest::Canvas canvas(100, 40);
    CGContextRef c = canvas.Context();
    CGContextTranslateCTM(c, 2, 30);
    CGContextScaleCTM(c, 1, -1);
    fLayout.DrawLayout(c);
    int blue = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
        {
            UITest::Pixel p = canvas.At(x, y);
            // Adds 1 for each pixel that is almost pure blue. Edge pixels blended with much of the
            // white background fail the limits on red and green, so it is the inside of the
            // strokes that counts.
            blue += p.b > 200 && p.r < 60 && p.g < 60;
        }
    EXPECT_GT(blue, 10);
}

} // namespace
