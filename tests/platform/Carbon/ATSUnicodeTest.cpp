// Text layout measured and drawn with DejaVu Sans, so that the numbers are stable.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ATSUTestSupport.h"
#include "Carbon/ATSUnicode.h"
#include "Carbon/HIView.h"
#include "CoreGraphics/CGCairo.h"

namespace
{

// Looks a font up by its full name. The identifier starts as invalid, so a caller that passes no
// status can still tell a failed search from the result alone.
ATSUFontID FindFont(const char* name, OSStatus* status = nullptr)
{
    ATSUFontID id = kATSUInvalidFontID;
    OSStatus s = ATSUFindFontFromName(name, strlen(name), kFontFullName, kFontMacintoshPlatform,
                                      kFontNoScriptCode, kFontNoLanguageCode, &id);
    if (status)
        *status = s;
    return id;
}

// Gives each test one layout and one style, set to DejaVu Sans at 20 points. The layout reads its
// characters from fText, so that vector has to outlive every measurement and must not move its
// storage unless the layout is told.
class Text : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(ATSUCreateStyle(&fStyle), 0);
        ASSERT_EQ(ATSUCreateTextLayout(&fLayout), 0);
        ATSUFontID font = FindFont("DejaVu Sans");
        ASSERT_NE(font, kATSUInvalidFontID);
        ASSERT_EQ(SetAttribute(fStyle, kATSUFontTag, font), 0);
        ASSERT_EQ(SetAttribute<Fixed>(fStyle, kATSUSizeTag, X2Fix(20)), 0);
    }
    void TearDown() override
    {
        // The layout goes first because its runs still refer to the style.
        ATSUDisposeTextLayout(fLayout);
        ATSUDisposeStyle(fStyle);
    }

    // Replaces the characters, points the layout at the vector's current storage and then puts the
    // fixture's style on the whole text. The order matters: the style run reaches to the end of
    // the text the layout has at that moment.
    void SetText(const std::u16string& text)
    {
        fText.assign(text.begin(), text.end());
        ASSERT_EQ(ATSUSetTextPointerLocation(fLayout, fText.data(), 0, fText.size(), fText.size()), 0);
        ASSERT_EQ(ATSUSetRunStyle(fLayout, fStyle, 0, kATSUToTextEnd), 0);
    }

    struct Bounds
    {
        // Positions along the line, relative to its origin. Alignment moves `before` away from
        // zero, which is why the width is the difference and not `after` alone.
        double before, after, ascent, descent;
        double Width() const { return after - before; }
    };
    // Measures the whole text by default, or a range of it, and turns the 16.16 fixed-point
    // results into doubles.
    Bounds Measure(UniCharArrayOffset start = kATSUFromTextBeginning, UniCharCount length = kATSUToTextEnd)
    {
        ATSUTextMeasurement b = 0, a = 0, asc = 0, desc = 0;
        EXPECT_EQ(ATSUGetUnjustifiedBounds(fLayout, start, length, &b, &a, &asc, &desc), 0);
        return {Fix2X(b), Fix2X(a), Fix2X(asc), Fix2X(desc)};
    }
    double WidthOf(const std::u16string& text)
    {
        SetText(text);
        return Measure().Width();
    }
    // Gives the horizontal position of the leading caret at an offset. The second caret and the
    // split flag are not asked for, as the texts here run in one direction.
    double CaretX(UniCharArrayOffset offset)
    {
        ATSUCaret caret{};
        EXPECT_EQ(ATSUOffsetToPosition(fLayout, offset, true, &caret, nullptr, nullptr), 0);
        return Fix2X(caret.fX);
    }

    ATSUStyle fStyle = nullptr;
    ATSUTextLayout fLayout = nullptr;
    std::vector<UniChar> fText;
};

TEST(ATSUFonts, FamiliesAndFullNamesWithSubstitution)
{
    struct Case
    {
        const char* name;
        bool found;
    };
    // A full name can succeed in three ways here: as a plain family, as a family with style words,
    // or by substitution for a known name that is not installed. An unknown or an empty name must
    // fail.
    const Case cases[] = {
        {"DejaVu Sans", true},
        {"DejaVu Sans Bold", true},
        {"DejaVu Sans Condensed Bold", true},
        {"DejaVu Sans Bold Italic", true},
        {"Helvetica Neue Bold", true}, // not installed; drawn with the sans-serif family
        {"Helvetica Neue", true},
        {"Zorquil Nonexistent Face", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        OSStatus status;
        ATSUFontID id = FindFont(c.name, &status);
        EXPECT_EQ(status == 0, c.found) << c.name;
        EXPECT_EQ(id != kATSUInvalidFontID, c.found) << c.name;
        if (!c.found)
        {
            EXPECT_EQ(status, kATSUInvalidFontErr) << c.name;
        }
    }
    // The same name must give the same identifier, and another face of the family a different one;
    // otherwise comparing identifiers would say nothing about the font.
    EXPECT_EQ(FindFont("DejaVu Sans"), FindFont("DejaVu Sans"));
    EXPECT_NE(FindFont("DejaVu Sans"), FindFont("DejaVu Sans Bold"));
}

TEST(ATSUStyles, AttributesAreCheckedSetReadAndCleared)
{
    ATSUStyle style;
    ASSERT_EQ(ATSUCreateStyle(&style), 0);

    // Starts at a value that is not the default: a tag that was never set returns an error code
    // but still writes its default, here 0 for the leading and 12 points for the size below.
    Fixed leading = -1;
    EXPECT_EQ(ATSUGetAttribute(style, kATSULeadingTag, sizeof(leading), &leading, nullptr), kATSUNotSetErr);
    EXPECT_EQ(leading, 0);
    Fixed size = 0;
    EXPECT_EQ(ATSUGetAttribute(style, kATSUSizeTag, sizeof(size), &size, nullptr), kATSUNotSetErr);
    EXPECT_EQ(size, X2Fix(12));

    // A wrong size, an unknown tag or an unknown font changes nothing, even beside a good entry.
    ATSUAttributeTag tags[] = {kATSUSizeTag, kATSUQDBoldfaceTag};
    Fixed newSize = X2Fix(30);
    // Four bytes where the bold tag takes a one-byte Boolean, so the second entry has the wrong
    // size while the first is valid.
    UInt32 wideBool = 1;
    ByteCount sizes[] = {sizeof(newSize), sizeof(wideBool)};
    ATSUAttributeValuePtr values[] = {&newSize, &wideBool};
    EXPECT_EQ(ATSUSetAttributes(style, 2, tags, sizes, values), kATSUInvalidAttributeSizeErr);
    // The size still reads as not set, which shows that all entries are checked before the first
    // one is applied.
    EXPECT_EQ(ATSUGetAttribute(style, kATSUSizeTag, sizeof(size), &size, nullptr), kATSUNotSetErr);
    EXPECT_EQ(SetAttribute<UInt32>(style, 9999, 1), kATSUInvalidAttributeTagErr);
    EXPECT_EQ(SetAttribute<ATSUFontID>(style, kATSUFontTag, 123456), kATSUInvalidFontErr);

    ATSURGBAlphaColor red = {1, 0, 0, 0.5f};
    EXPECT_EQ(SetAttribute(style, kATSURGBAlphaColorTag, red), 0);
    ATSURGBAlphaColor read{};
    ByteCount actual = 0;
    EXPECT_EQ(ATSUGetAttribute(style, kATSURGBAlphaColorTag, sizeof(read), &read, &actual), 0);
    EXPECT_EQ(actual, sizeof(read));
    EXPECT_EQ(read.alpha, 0.5f);

    EXPECT_EQ(ATSUClearStyle(style), 0);
    EXPECT_EQ(ATSUGetAttribute(style, kATSURGBAlphaColorTag, sizeof(read), &read, nullptr), kATSUNotSetErr);
    // Red was read as 1 before the style was cleared, so the 0 here is the default written by the
    // failed read.
    EXPECT_EQ(read.red, 0.0f);
    EXPECT_EQ(ATSUDisposeStyle(style), 0);
    EXPECT_EQ(ATSUDisposeStyle(nullptr), kATSUInvalidStyleErr);
}

TEST_F(Text, WidthsAreConsistent)
{
    double two = WidthOf(u"xx");
    double four = WidthOf(u"xxxx");
    EXPECT_GT(two, 0);
    // Advances simply add up for a repeated letter: nothing is added at the ends of a line, and
    // the small tolerance covers rounding to fixed point.
    EXPECT_NEAR(four, 2 * two, 0.01);
    EXPECT_GT(WidthOf(u"Hello, world"), WidthOf(u"Hello"));
    EXPECT_EQ(WidthOf(u""), 0);

    // Bigger and bold are wider; the metrics scale with the size.
    SetText(u"Mixer");
    Bounds normal = Measure();
    EXPECT_GT(normal.ascent, 10);
    EXPECT_GT(normal.descent, 2);
    SetAttribute<Boolean>(fStyle, kATSUQDBoldfaceTag, true);
    EXPECT_GT(Measure().Width(), normal.Width());
    // Bold is switched off again so that the next measurement differs from `normal` in size only:
    // 40 points against 20, hence the factor 2.
    SetAttribute<Boolean>(fStyle, kATSUQDBoldfaceTag, false);
    SetAttribute<Fixed>(fStyle, kATSUSizeTag, X2Fix(40));
    Bounds big = Measure();
    EXPECT_NEAR(big.Width(), 2 * normal.Width(), 0.05);
    EXPECT_NEAR(big.ascent, 2 * normal.ascent, 0.05);

    // The line controls give the same line metrics.
    ATSUTextMeasurement ascent = 0;
    EXPECT_EQ(ATSUGetLineControl(fLayout, 0, kATSULineAscentTag, sizeof(ascent), &ascent, nullptr), 0);
    EXPECT_NEAR(Fix2X(ascent), big.ascent, 0.001);

    // An empty text still has the font's line height.
    SetText(u"");
    // The style is still at 40 points, so the empty text is compared with `big`, not with
    // `normal`.
    EXPECT_NEAR(Measure().ascent, big.ascent, 0.001);
}

// A style's font is kept between layouts and drawings: every change of its font, size or face is
// still measured, by each layout that has it, and undoing the change gives the first width again.
TEST_F(Text, AStyleKeptBetweenLayoutsFollowsItsChanges)
{
    // A second layout that shares both the style and the character buffer of the fixture. SetText
    // must not be called while it is in use, because only fLayout would learn of new storage.
    ATSUTextLayout other = nullptr;
    ASSERT_EQ(ATSUCreateTextLayout(&other), 0);
    SetText(u"Mixer 12");
    ASSERT_EQ(ATSUSetTextPointerLocation(other, fText.data(), 0, fText.size(), fText.size()), 0);
    ASSERT_EQ(ATSUSetRunStyle(other, fStyle, 0, kATSUToTextEnd), 0);
    // Does what Measure does, but for whichever layout it is given.
    auto widthOf = [](ATSUTextLayout l)
    {
        ATSUTextMeasurement b = 0, a = 0, asc = 0, desc = 0;
        EXPECT_EQ(ATSUGetUnjustifiedBounds(l, kATSUFromTextBeginning, kATSUToTextEnd, &b, &a, &asc, &desc),
                  0);
        return Fix2X(a - b);
    };
    const double plain = widthOf(fLayout);
    // Compared exactly, not within a tolerance: the same text in the same style has to go through
    // the same arithmetic in both layouts.
    ASSERT_EQ(widthOf(other), plain);

    struct Case
    {
        const char* what;
        std::function<void()> change, undo;
    };
    ATSUFontID dejaVu = FindFont("DejaVu Sans"), serif = FindFont("DejaVu Serif"),
               mono = FindFont("DejaVu Sans Mono");
    ASSERT_NE(serif, kATSUInvalidFontID);
    ASSERT_NE(mono, kATSUInvalidFontID);
    // Each change starts from the fixture's style, DejaVu Sans at 20 points, and its undo must
    // lead back to exactly that, or the following cases would be compared with the wrong width.
    const Case cases[] = {
        {.what = "font",
         .change = [&] { SetAttribute(fStyle, kATSUFontTag, serif); },
         .undo = [&] { SetAttribute(fStyle, kATSUFontTag, dejaVu); }},
        {.what = "another font",
         .change = [&] { SetAttribute(fStyle, kATSUFontTag, mono); },
         .undo = [&] { SetAttribute(fStyle, kATSUFontTag, dejaVu); }},
        {.what = "size",
         .change = [&] { SetAttribute<Fixed>(fStyle, kATSUSizeTag, X2Fix(21)); },
         .undo = [&] { SetAttribute<Fixed>(fStyle, kATSUSizeTag, X2Fix(20)); }},
        {.what = "bold face",
         .change = [&] { SetAttribute<Boolean>(fStyle, kATSUQDBoldfaceTag, true); },
         .undo = [&] { SetAttribute<Boolean>(fStyle, kATSUQDBoldfaceTag, false); }},
        {.what = "condensed face",
         .change = [&] { SetAttribute<Boolean>(fStyle, kATSUQDCondensedTag, true); },
         .undo = [&] { SetAttribute<Boolean>(fStyle, kATSUQDCondensedTag, false); }},
        {.what = "cleared style",
         .change = [&] { ATSUClearStyle(fStyle); },
         .undo =
             [&]
         {
             // Clearing removes the font and the size together, so both have to be set again.
             SetAttribute(fStyle, kATSUFontTag, dejaVu);
             SetAttribute<Fixed>(fStyle, kATSUSizeTag, X2Fix(20));
         }},
    };
    for (const Case& c : cases)
    {
        c.change();
        // After the change fLayout is measured first, after the undo the other layout is. Each
        // layout is therefore once the first to meet a changed style, and once the one that
        // follows when the style's font may already have been renewed.
        const double changed = widthOf(fLayout);
        EXPECT_NE(changed, plain) << c.what;
        EXPECT_EQ(widthOf(other), changed) << c.what;
        c.undo();
        EXPECT_EQ(widthOf(other), plain) << c.what;
        EXPECT_EQ(widthOf(fLayout), plain) << c.what;
    }
    ATSUDisposeTextLayout(other);
}

// A layout going back and forth between texts, edited in place and not reported, measures each
// text as a fresh layout does, also after more states than it keeps.
TEST_F(Text, TextsTakenUpAgainAreMeasuredAsNew)
{
    // The first two texts have the same length, so only their characters tell them apart. \"Mixer
    // WW\" comes back once after one other text and once more after six different ones, which
    // tests both a recent and a long-past state.
    const std::u16string texts[] = {u"Mixer WW", u"Mixer ii", u"Mixer WW", u"-12.5", u"Mixer ii",
                                    u"Pan L",    u"Pan R",    u"Solo",     u"Mute",  u"Mixer WW"};
    std::vector<double> fresh;
    for (const std::u16string& t : texts)
        fresh.push_back(WidthOf(t)); // a new text pointer each time
    // If these widths were equal, a stale measurement of one text could pass for the other.
    ASSERT_NE(fresh[0], fresh[1]);
    // One buffer, rewritten in place; the layout is told of nothing.
    std::vector<UniChar> buffer(16, u' ');
    // The layout is given the first 8 of the buffer's 16 units, and 8 is the length of the longest
    // text. Neither the pointer nor the length changes from here on.
    ASSERT_EQ(ATSUSetTextPointerLocation(fLayout, buffer.data(), 0, 8, buffer.size()), 0);
    ASSERT_EQ(ATSUSetRunStyle(fLayout, fStyle, 0, kATSUToTextEnd), 0);
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < std::size(texts); ++i)
        {
            // Fills up to 8 units with blanks, so that nothing of the previous text remains: \"Pan
            // L\" has 5 units and gets 3 blanks. A text longer than 8 units would make this
            // subtraction wrap around.
            std::u16string padded = texts[i] + std::u16string(8 - texts[i].size(), u' ');
            std::copy(padded.begin(), padded.end(), buffer.begin());
            // Only the text's own units are measured; the padding blanks would otherwise add to
            // the width.
            EXPECT_EQ(Measure(0, texts[i].size()).Width(), fresh[i]) << "text " << i << ", round " << round;
        }
}

// A name is looked up in the installed fonts once; asking again gives the same answer.
TEST(ATSUFonts, RepeatedLookUpsGiveTheFirstAnswer)
{
    // The second round repeats a failed and a successful search, so a remembered failure has to
    // return its error code again, not just an invalid identifier.
    for (int round = 0; round < 2; ++round)
    {
        OSStatus status = 0;
        EXPECT_EQ(FindFont("Zorquil Nonexistent Face", &status), kATSUInvalidFontID);
        EXPECT_EQ(status, kATSUInvalidFontErr);
        EXPECT_NE(FindFont("DejaVu Serif", &status), kATSUInvalidFontID);
        EXPECT_EQ(status, 0);
    }
    // A family and a full name of the same words are separate questions.
    ATSUFontID family = kATSUInvalidFontID;
    // These words are a full name but no family name. The name's kind therefore has to be part of
    // anything remembered about a search: an answer for one kind must not be given for the other.
    const char* name = "DejaVu Sans Bold";
    EXPECT_EQ(ATSUFindFontFromName(name, strlen(name), kFontFamilyName, kFontMacintoshPlatform,
                                   kFontNoScriptCode, kFontNoLanguageCode, &family),
              kATSUInvalidFontErr);
    EXPECT_NE(FindFont(name), kATSUInvalidFontID);
}

TEST_F(Text, LinesBreakAtWordsWithinTheWidth)
{
    SetText(u"alpha beta gamma delta epsilon zeta");
    double full = Measure().Width();
    // Two lines of this width hold at most 0.8 of the text plus the blank between them, so at
    // least three lines, and thus two breaks, are needed.
    double width = full / 2.5;
    ASSERT_EQ(SetControl<ATSUTextMeasurement>(fLayout, kATSULineWidthTag, X2Fix(width)), 0);
    ItemCount count = 0;
    ASSERT_EQ(ATSUBatchBreakLines(fLayout, 0, kATSUToTextEnd, kATSUUseLineControlWidth, &count), 0);
    ASSERT_GE(count, 2u);

    std::vector<UniCharArrayOffset> breaks(count);
    ItemCount got = 0;
    ASSERT_EQ(
        ATSUGetSoftLineBreaks(fLayout, kATSUFromTextBeginning, kATSUToTextEnd, count, breaks.data(), &got),
        0);
    ASSERT_EQ(got, count);
    // With no room and no array the call only reports how many breaks there are, which lets a
    // caller size its array first.
    ItemCount onlyCount = 0;
    ATSUGetSoftLineBreaks(fLayout, kATSUFromTextBeginning, kATSUToTextEnd, 0, nullptr, &onlyCount);
    EXPECT_EQ(onlyCount, count);

    UniCharArrayOffset start = 0;
    // The end of the text is added as the last line's end, so that the loop also checks the line
    // after the last break. The first element is still the first break.
    breaks.push_back(fText.size());
    for (UniCharArrayOffset end : breaks)
    {
        SCOPED_TRACE(end);
        ASSERT_GT(end, start);
        if (end < fText.size())
        {
            EXPECT_EQ(fText[end - 1], u' '); // each line after the first starts a word
        }
        // Without the trailing blank, each line fits.
        UniCharCount length = end - start - (end < fText.size() ? 1 : 0);
        // The line width is taken away while the range is measured, so that the result is the
        // range's natural width, and is put back afterwards for the caret checks. The temporary
        // vector lives until the end of this statement, long enough for the call.
        ATSUClearLayoutControls(fLayout, 1, std::vector<ATSUAttributeTag>{kATSULineWidthTag}.data());
        EXPECT_LE(Measure(start, length).Width(), width);
        SetControl<ATSUTextMeasurement>(fLayout, kATSULineWidthTag, X2Fix(width));
        start = end;
    }

    // Carets and hits follow the lines: at a break the leading caret sits at the start of the next
    // line, the trailing one at the end of the previous line.
    UniCharArrayOffset firstBreak = breaks[0];
    ATSUCaret leading{}, trailing{}, first{};
    ASSERT_EQ(ATSUOffsetToPosition(fLayout, firstBreak, true, &leading, nullptr, nullptr), 0);
    ASSERT_EQ(ATSUOffsetToPosition(fLayout, firstBreak, false, &trailing, nullptr, nullptr), 0);
    ASSERT_EQ(ATSUOffsetToPosition(fLayout, 0, true, &first, nullptr, nullptr), 0);
    EXPECT_EQ(leading.fX, first.fX);
    EXPECT_GT(trailing.fX, leading.fX);
    EXPECT_EQ(trailing.fY, first.fY);
    // fY is the caret's upper end and fDeltaY its lower end, with y growing downwards. The second
    // line's caret must begin no higher than the first line's caret ends.
    EXPECT_GE(leading.fY, first.fDeltaY); // the second line lies below the first
    UniCharArrayOffset hit = 0;
    // The point lies just inside the second line: 1 from the left, within the left half of its
    // first letter, and 2 above the lower end of that line's caret.
    ASSERT_EQ(ATSUPositionToOffset(fLayout, X2Fix(1), leading.fDeltaY - X2Fix(2), &hit, nullptr, nullptr), 0);
    EXPECT_EQ(hit, firstBreak);

    // A width wider than the text: no breaks; a width of 0 is refused.
    ASSERT_EQ(ATSUBatchBreakLines(fLayout, 0, kATSUToTextEnd, X2Fix(full + 10), &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(ATSUBatchBreakLines(fLayout, 0, kATSUToTextEnd, 0, &count), 0);
    // The text has 35 units, so a range of 1000 runs past its end and is refused, not shortened.
    EXPECT_EQ(ATSUBatchBreakLines(fLayout, 0, 1000, X2Fix(50), &count), kATSUInvalidTextRangeErr);
}

TEST_F(Text, TruncationAndAlignmentWithinTheLineWidth)
{
    SetText(u"The quick brown fox jumps over the lazy dog");
    double full = Measure().Width();
    // Makes sure that the line width of 150 set below really forces the text to be cut.
    ASSERT_GT(full, 200);
    SetControl<ATSUTextMeasurement>(fLayout, kATSULineWidthTag, X2Fix(150));
    EXPECT_NEAR(Measure().Width(), full, 0.001); // no truncation: the whole line

    for (ATSULineTruncation mode : {kATSUTruncateStart, kATSUTruncateMiddle, kATSUTruncateEnd})
    {
        SetControl(fLayout, kATSULineTruncationTag, mode);
        double w = Measure().Width();
        EXPECT_LE(w, 150) << mode;
        // The lower limit rules out a result that fits only because nearly everything was cut
        // away.
        EXPECT_GT(w, 100) << mode;
    }
    SetControl(fLayout, kATSULineTruncationTag, kATSUTruncateNone);

    SetText(u"short");
    double w = Measure().Width();
    SetControl<Fract>(fLayout, kATSULineFlushFactorTag, kATSUCenterAlignment);
    // The spare room goes before the text, half of it when centred and all of it at the end
    // alignment. For a text 50 wide, `before` would be 50 and then 100.
    EXPECT_NEAR(Measure().before, (150 - w) / 2, 0.01);
    SetControl<Fract>(fLayout, kATSULineFlushFactorTag, kATSUEndAlignment);
    EXPECT_NEAR(Measure().before, 150 - w, 0.01);
    // Offset 5 is the end of \"short\", so with end alignment its caret stands at the line's right
    // edge.
    EXPECT_NEAR(CaretX(5), 150, 0.01);
}

TEST_F(Text, CaretMovesOverSurrogatePairsAndWords)
{
    SetText(u"a\U0001F600b"); // a, high, low, b
    struct Case
    {
        UniCharArrayOffset from;
        UniCharArrayOffset next, previous;
    };
    // The pair takes offsets 1 and 2, so one step from 1 leads to 3 and one step back from 3 leads
    // to 1. Starting inside the pair at 2 leads out to its nearer end on either side. At the ends
    // of the text, 0 and 4, the caret stays where it is.
    const Case cases[] = {{0, 1, 0}, {1, 3, 0}, {2, 3, 1}, {3, 4, 1}, {4, 4, 3}};
    for (const Case& c : cases)
    {
        UniCharArrayOffset o = 99;
        EXPECT_EQ(ATSUNextCursorPosition(fLayout, c.from, kATSUByCharacter, &o), 0);
        EXPECT_EQ(o, c.next) << "next from " << c.from;
        // In left-to-right text, rightward is the same as next and leftward the same as previous,
        // so one table serves all four calls.
        EXPECT_EQ(ATSURightwardCursorPosition(fLayout, c.from, kATSUByCharacter, &o), 0);
        EXPECT_EQ(o, c.next) << "rightward from " << c.from;
        EXPECT_EQ(ATSUPreviousCursorPosition(fLayout, c.from, kATSUByCharacter, &o), 0);
        EXPECT_EQ(o, c.previous) << "previous from " << c.from;
        EXPECT_EQ(ATSULeftwardCursorPosition(fLayout, c.from, kATSUByCharacter, &o), 0);
        EXPECT_EQ(o, c.previous) << "leftward from " << c.from;
    }
    UniCharArrayOffset o;
    // Offset 4, the end of the text, is still a valid start; 5 is the first that is not.
    EXPECT_EQ(ATSUNextCursorPosition(fLayout, 5, kATSUByCharacter, &o), kATSUInvalidTextRangeErr);

    // The caret never sits inside the pair: a hit on the emoji's right half gives the offset
    // after it, on its left half the one before.
    double before = CaretX(1), after = CaretX(3);
    EXPECT_GT(after, before);
    for (double fraction : {0.25, 0.75})
    {
        UniCharArrayOffset hit = 0;
        Boolean leading = false;
        // If the emoji reached from 10 to 30, the two points would be 15 and 25. The first gives
        // offset 1 with a leading hit, the second offset 3 with a trailing one.
        ASSERT_EQ(ATSUPositionToOffset(fLayout, X2Fix(before + fraction * (after - before)), 0, &hit,
                                       &leading, nullptr),
                  0);
        EXPECT_EQ(hit, fraction < 0.5 ? 1u : 3u);
        EXPECT_EQ(leading, fraction < 0.5);
    }

    SetText(u"hello big world");
    // Forward stops at the end of a word and backward at the start of one. From 5, just after
    // \"hello\", the next stop skips the blank and is 9, the end of \"big\"; from 10, the start of
    // \"world\", the previous stop is 6.
    const Case words[] = {{0, 5, 0}, {3, 5, 0}, {5, 9, 0}, {6, 9, 0}, {10, 15, 6}, {15, 15, 10}};
    for (const Case& c : words)
    {
        EXPECT_EQ(ATSUNextCursorPosition(fLayout, c.from, kATSUByWord, &o), 0);
        EXPECT_EQ(o, c.next) << "word after " << c.from;
        EXPECT_EQ(ATSUPreviousCursorPosition(fLayout, c.from, kATSUByWord, &o), 0);
        EXPECT_EQ(o, c.previous) << "word before " << c.from;
    }
}

TEST_F(Text, HitTestingAndCaretsAgree)
{
    SetText(u"Channel 12\r"); // a trailing line end, as an editor keeps one
    // Leaves out the carriage return, so the last offset in the loop is the end of the visible
    // text.
    UniCharCount length = fText.size() - 1;
    // Below any caret position here, so that the first caret, at the line's start, also counts as
    // an advance.
    double previous = -1;
    for (UniCharArrayOffset offset = 0; offset <= length; ++offset)
    {
        ATSUCaret caret{};
        ASSERT_EQ(ATSUOffsetToPosition(fLayout, offset, true, &caret, nullptr, nullptr), 0);
        double x = Fix2X(caret.fX);
        EXPECT_GT(x, previous);
        EXPECT_LT(Fix2X(caret.fY), 0);      // from above the baseline...
        EXPECT_GT(Fix2X(caret.fDeltaY), 0); // ...to below it
        previous = x;
        UniCharArrayOffset hit = 99;
        // 0.3 to the right of a caret is still in the left half of the letter that follows, so the
        // hit must give the caret's own offset. The y of -3 is just above the baseline.
        ASSERT_EQ(ATSUPositionToOffset(fLayout, X2Fix(x + 0.3), X2Fix(-3), &hit, nullptr, nullptr), 0);
        EXPECT_EQ(hit, offset);
    }
    // Far right: the end of the text, before the line end.
    UniCharArrayOffset hit = 0;
    ATSUPositionToOffset(fLayout, X2Fix(5000), 0, &hit, nullptr, nullptr);
    EXPECT_EQ(hit, length);
    ATSUPositionToOffset(fLayout, X2Fix(-50), 0, &hit, nullptr, nullptr);
    EXPECT_EQ(hit, 0u);
}

TEST_F(Text, EditsReportedToTheLayoutAreMeasured)
{
    SetText(u"abc");
    double abc = Measure().Width();
    // The caller's buffer grows in place and the change is reported.
    fText.reserve(16);
    fText.insert(fText.begin() + 1, {u'x', u'x'});
    // Reserving may have moved the buffer, so the layout is given the new address before it hears
    // of the insertion; it would otherwise still point at freed storage.
    ATSUTextMoved(fLayout, fText.data());
    ASSERT_EQ(ATSUTextInserted(fLayout, 1, 2), 0);
    EXPECT_GT(Measure().Width(), abc);
    ATSUStyle style = nullptr;
    UniCharArrayOffset runStart = 9;
    UniCharCount runLength = 0;
    // The inserted units join the run they were put into: \"axxbc\" is one run of 5 units starting
    // at 0, although the question was asked at offset 4.
    ASSERT_EQ(ATSUGetRunStyle(fLayout, 4, &style, &runStart, &runLength), 0);
    EXPECT_EQ(style, fStyle);
    EXPECT_EQ(runStart, 0u);
    EXPECT_EQ(runLength, 5u);

    fText.erase(fText.begin() + 1, fText.begin() + 3);
    // Erasing leaves the vector's storage in place, so no new address has to be reported, only the
    // deletion at offset 1 of 2 units.
    ASSERT_EQ(ATSUTextDeleted(fLayout, 1, 2), 0);
    EXPECT_NEAR(Measure().Width(), abc, 0.001);

    // A change in place that was not reported is still seen.
    fText[1] = u'W';
    EXPECT_GT(Measure().Width(), abc);
    // The text is back to 3 units; 5 units from offset 2 would reach past its end.
    EXPECT_EQ(ATSUTextDeleted(fLayout, 2, 5), kATSUInvalidTextRangeErr);
}

// Adds a white page of 200 by 80 pixels with black as the fill colour, and attaches its context to
// the layout so that text can be drawn. The page's own coordinates have y growing downwards, so
// tests that want upright text flip the context first.
class Drawing : public Text
{
protected:
    void SetUp() override
    {
        Text::SetUp();
        fSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 80);
        fContext = CGCairoContextCreateForSurface(fSurface);
        CGContextSetRGBFillColor(fContext, 1, 1, 1, 1);
        CGContextFillRect(fContext, CGRectMake(0, 0, 200, 80));
        CGContextSetRGBFillColor(fContext, 0, 0, 0, 1);
        ASSERT_EQ(SetControl(fLayout, kATSUCGContextTag, fContext), 0);
    }
    void TearDown() override
    {
        ATSUTag tag = kATSUCGContextTag;
        // The layout has to let go of the context before the context is released, since it is
        // disposed of only later, in the base class.
        ATSUClearLayoutControls(fLayout, 1, &tag);
        CGContextRelease(fContext);
        cairo_surface_destroy(fSurface);
        Text::TearDown();
    }
    using ATSUTag = ATSUAttributeTag;

    // Gives a pixel as 0xRRGGBB with the alpha byte masked off. The surface is flushed first so
    // that pending drawing is in memory, and the row is found through the stride, which counts
    // bytes, not pixels.
    uint32_t At(int x, int y)
    {
        cairo_surface_flush(fSurface);
        const unsigned char* row =
            cairo_image_surface_get_data(fSurface) + y * cairo_image_surface_get_stride(fSurface);
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }
    bool Ink(int x, int y) { return At(x, y) != 0xFFFFFF; }
    // Columns with ink in a row.
    int InkIn(int y, int x0 = 0, int x1 = 200)
    {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            n += Ink(x, y);
        return n;
    }
    // Scans from the top, and LastInkRow from the bottom; both give -1 for a blank page, which
    // callers have to rule out before they use the row.
    int FirstInkRow()
    {
        for (int y = 0; y < 80; ++y)
            if (InkIn(y))
                return y;
        return -1;
    }
    int LastInkRow()
    {
        for (int y = 79; y >= 0; --y)
            if (InkIn(y))
                return y;
        return -1;
    }

    cairo_surface_t* fSurface = nullptr;
    CGContextRef fContext = nullptr;
};

TEST_F(Drawing, TextIsUprightOnAYUpPage)
{
    SetText(u"T");
    // Flipped: the caller turns its y-down view into a y-up page, as views do.
    for (bool flipped : {true, false})
    {
        SCOPED_TRACE(flipped ? "flipped" : "unflipped");
        CGContextSetRGBFillColor(fContext, 1, 1, 1, 1);
        CGContextFillRect(fContext, CGRectMake(0, 0, 200, 80));
        CGContextSetRGBFillColor(fContext, 0, 0, 0, 1);
        CGContextSaveGState(fContext);
        CGContextTranslateCTM(fContext, 10, 40); // the baseline
        // With the flip, the letter rises from row 40 towards the top of the page and its bar is
        // in the first inked row. Without it, the same drawing extends downwards from row 40 and
        // the bar is in the last inked row.
        if (flipped)
            CGContextScaleCTM(fContext, 1, -1);
        ASSERT_EQ(ATSUDrawText(fLayout, 0, kATSUToTextEnd, 0, 0), 0);
        CGContextRestoreGState(fContext);

        int top = FirstInkRow(), bottom = LastInkRow();
        ASSERT_GE(top, 0);
        // The T's bar is much wider than its stem.
        if (flipped)
        {
            EXPECT_LE(bottom, 40);
            // The bar is taken at the outermost row and the stem one row in from its free end. A
            // factor of 2 is enough to tell them apart.
            EXPECT_GT(InkIn(top), 2 * InkIn(bottom - 1));
        }
        else
        {
            EXPECT_GE(top, 40);
            EXPECT_GT(InkIn(bottom), 2 * InkIn(top + 1));
        }
    }
}

TEST_F(Drawing, ColourComesFromTheStyleOrTheFillColourTimesAlpha)
{
    SetText(u"\u2588\u2588"); // full blocks: solid ink
    CGContextTranslateCTM(fContext, 0, 60);
    CGContextScaleCTM(fContext, 1, -1);
    CGContextSetRGBFillColor(fContext, 0, 0, 1, 1);
    ASSERT_EQ(ATSUDrawText(fLayout, 0, kATSUToTextEnd, X2Fix(10), 0), 0);
    // The blocks start at x 10 and stand on row 60, so this pixel lies 5 in from their left edge
    // and 10 above the baseline, well inside solid ink.
    EXPECT_EQ(At(15, 50), 0x0000FFu);

    ATSURGBAlphaColor red = {1, 0, 0, 1};
    SetAttribute(fStyle, kATSURGBAlphaColorTag, red);
    CGContextSetAlpha(fContext, 0.5);
    ASSERT_EQ(ATSUDrawText(fLayout, 0, kATSUToTextEnd, X2Fix(100), 0), 0);
    uint32_t p = At(105, 50);
    // The style's red wins over the blue fill colour, but the context's alpha still applies. Half
    // red over white leaves red at 255 and brings green to about 128; blue ink would have lowered
    // red instead.
    EXPECT_NEAR(int(p >> 16), 255, 1);
    EXPECT_NEAR(int((p >> 8) & 0xFF), 128, 2);

    // The attached context reads back; without a context the layout cannot draw.
    CGContextRef attached = nullptr;
    EXPECT_EQ(ATSUGetLineControl(fLayout, kATSUFromTextBeginning, kATSUCGContextTag, sizeof attached,
                                 &attached, nullptr),
              0);
    // The failed read further down must overwrite this pointer with null, so a value left from
    // this successful read cannot hide a mistake.
    EXPECT_EQ(fContext, attached);
    ATSUTag tag = kATSUCGContextTag;
    ATSUClearLayoutControls(fLayout, 1, &tag);
    EXPECT_EQ(ATSUGetLineControl(fLayout, kATSUFromTextBeginning, kATSUCGContextTag, sizeof attached,
                                 &attached, nullptr),
              kATSUNotSetErr);
    EXPECT_EQ(nullptr, attached);
    EXPECT_NE(ATSUDrawText(fLayout, 0, kATSUToTextEnd, 0, 0), 0);
}

// The points of the context's path, in its user space.
std::vector<double> PathPoints(CGContextRef c)
{
    cairo_path_t* path = cairo_copy_path(CGCairoContextGetCairo(c));
    std::vector<double> points;
    // An element's length counts its header and its points, so a line-to has length 2: one header
    // and one point. Adding the length leads to the next header.
    for (int i = 0; i < path->num_data; i += path->data[i].header.length)
    {
        // The element type is stored too, so that a move and a line to the same point do not
        // compare as equal.
        points.push_back(path->data[i].header.type);
        for (int j = 1; j < path->data[i].header.length; ++j)
        {
            points.push_back(path->data[i + j].point.x);
            points.push_back(path->data[i + j].point.y);
        }
    }
    cairo_path_destroy(path);
    return points;
}

TEST_F(Drawing, TextLeavesThePathAsItWas)
{
    SetText(u"Path");
    struct Case
    {
        const char* name;
        bool pathInProgress;
        CGFloat alpha;
        bool highlight;
    };
    for (Case k :
         {Case{.name = "empty", .pathInProgress = false, .alpha = 1, .highlight = false},
          Case{.name = "empty, faded", .pathInProgress = false, .alpha = 0.5, .highlight = false},
          Case{.name = "empty, highlighted", .pathInProgress = false, .alpha = 1, .highlight = true},
          Case{.name = "in progress", .pathInProgress = true, .alpha = 1, .highlight = false},
          Case{.name = "in progress, faded", .pathInProgress = true, .alpha = 0.5, .highlight = false},
          Case{.name = "in progress, highlighted", .pathInProgress = true, .alpha = 1, .highlight = true}})
    {
        SCOPED_TRACE(k.name);
        CGContextBeginPath(fContext);
        if (k.pathInProgress)
        {
            CGContextMoveToPoint(fContext, 5, 70);
            CGContextAddLineToPoint(fContext, 150, 70);
        }
        // Cairo returns path points in the current user space. The path is therefore read before
        // the state is saved and again after it is restored, under the same transform; otherwise
        // an untouched path would look changed.
        std::vector<double> before = PathPoints(fContext);
        CGContextSaveGState(fContext);
        CGContextSetAlpha(fContext, k.alpha);
        CGContextTranslateCTM(fContext, 10, 40);
        CGContextScaleCTM(fContext, 1, -1);
        ASSERT_EQ(ATSUDrawText(fLayout, 0, kATSUToTextEnd, 0, 0), 0);
        if (k.highlight)
        {
            // Highlighting draws the background and the glyphs of its range, so it could disturb
            // the path just as drawing does.
            ASSERT_EQ(ATSUHighlightText(fLayout, 0, 0, 1, 2), 0);
        }
        CGContextRestoreGState(fContext);
        EXPECT_EQ(before, PathPoints(fContext));
        EXPECT_EQ(!k.pathInProgress, CGContextIsPathEmpty(fContext));
    }
}

TEST_F(Drawing, HighlightCoversTheRangeAndKeepsTheGlyphs)
{
    SetText(u"MMMM");
    ATSUUnhighlightData background{};
    // Tells the highlighter what lies behind the text: a plain white background, the same as the
    // page.
    background.dataType = kATSUBackgroundColor;
    background.unhighlightData.backgroundColor = {1, 1, 1, 1};
    ASSERT_EQ(ATSUSetHighlightingMethod(fLayout, kRedrawHighlighting, &background), 0);
    CGContextTranslateCTM(fContext, 10, 40);
    CGContextScaleCTM(fContext, 1, -1);
    ASSERT_EQ(ATSUDrawText(fLayout, 0, kATSUToTextEnd, 0, 0), 0);
    // Offset 1 and length 2 select the second and third M. The origin has to be the one the text
    // was drawn at, or the highlight would miss the glyphs.
    ASSERT_EQ(ATSUHighlightText(fLayout, 0, 0, 1, 2), 0);

    // Turns caret positions into page columns: 10 is the translation, and the extra 1 steps over
    // the column that the range's edge may cover only in part. A caret at 17.3 would give column
    // 28.
    int x1 = 10 + int(CaretX(1)) + 1, x3 = 10 + int(CaretX(3));
    int highlighted = 0, dark = 0;
    for (int x = x1; x < x3; ++x)
    {
        uint32_t p = At(x, 40 - 2);
        // Blue nearly full and red clearly reduced means the highlight colour: white fails on red
        // and dark ink fails on blue. Row 38 is two rows above the baseline, where it crosses the
        // stems of the letters.
        highlighted += p != 0xFFFFFF && (p & 0xFF) > 0xF0 && (p >> 16) < 0xE0; // light blue
        dark += (p & 0xFF) < 0x80;                                             // glyph ink drawn again
    }
    EXPECT_GT(highlighted, 3);
    EXPECT_GT(dark, 3);
    // Nothing blue outside the range.
    for (int x = 0; x < x1 - 2; ++x)
        EXPECT_FALSE((At(x, 40 - 2) & 0xFF) > 0xF0 && (At(x, 40 - 2) >> 16) < 0xE0) << x;
}

// Draws a 2 by 2 image, red above blue, at its own size with its corner at (2, 2) of a y-down
// context. The red row must land on row 2 and the blue one on row 3, and a missing rectangle must
// be refused.
TEST(HIView, DrawCGImageIsUprightInViewCoordinates)
{
    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
    cairo_t* cr = cairo_create(pixels);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 2, 1);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 0, 1, 2, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    CGImageRef image = CGCairoImageCreate(pixels);
    cairo_surface_destroy(pixels);

    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    CGContextRef context = CGCairoContextCreateForSurface(target);
    HIRect bounds = CGRectMake(2, 2, 2, 2);
    EXPECT_EQ(HIViewDrawCGImage(context, &bounds, image), 0);
    EXPECT_EQ(HIViewDrawCGImage(context, nullptr, image), -50);
    cairo_surface_flush(target);
    const uint32_t* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(target));
    // Converted from bytes to pixels, so that row and column can index the 32-bit words directly.
    int stride = cairo_image_surface_get_stride(target) / 4;
    EXPECT_EQ(data[2 * stride + 2], 0xFFFF0000u);
    EXPECT_EQ(data[3 * stride + 2], 0xFF0000FFu);
    CGContextRelease(context);
    cairo_surface_destroy(target);
    CGImageRelease(image);
}

} // namespace

// Pixels of the whole surface, for comparing two drawings.
std::vector<uint32_t> Pixels(cairo_surface_t* s)
{
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    std::vector<uint32_t> out;
    for (int y = 0; y < h; ++y)
    {
        // Rows are copied one at a time by the stride, and only their visible pixels, so that
        // padding at a row's end never enters the comparison.
        auto row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                     y * cairo_image_surface_get_stride(s));
        out.insert(out.end(), row, row + w);
    }
    return out;
}

// At alpha 1, text gives the pixels of its drawing into a transparent group painted over the page,
// whichever way it is drawn: one run or several colours, underlined, a glyph the font lacks, clipped.
TEST_F(Drawing, TextAtFullAlphaHasTheGroupsPixels)
{
    const ATSURGBAlphaColor green{0.1f, 0.6f, 0.2f, 0.7f};
    const ATSURGBAlphaColor red{0.9f, 0.1f, 0.1f, 1};
    struct Case
    {
        const char* name;
        std::u16string text;
        const ATSURGBAlphaColor* colour = nullptr;  // of the whole text (none: the fill colour)
        const ATSURGBAlphaColor* restyle = nullptr; // of the second to fourth unit
        bool underline = false;                     // all of the text
        double clipX = 0;                           // the left edge of the clip (whole pixels)
    };
    for (const Case& k :
         {Case{.name = "one run", .text = u"Level 12 dB"},
          Case{.name = "one run in a clip", .text = u"Level 12 dB", .clipX = 12},
          Case{.name = "underlined", .text = u"Underline", .colour = &green, .underline = true},
          Case{.name = "two colours", .text = u"Mix red in", .colour = &green, .restyle = &red},
          Case{.name = "a glyph the font lacks", .text = u"A\U000F0000B", .colour = &green}})
    {
        SCOPED_TRACE(k.name);
        // Each case gets styles of its own at 11 points and leaves the fixture's style alone. The
        // caller disposes of them.
        auto makeStyle = [&](const ATSURGBAlphaColor* colour)
        {
            ATSUStyle s = nullptr;
            EXPECT_EQ(ATSUCreateStyle(&s), 0);
            EXPECT_EQ(SetAttribute(s, kATSUFontTag, FindFont("DejaVu Sans")), 0);
            EXPECT_EQ(SetAttribute<Fixed>(s, kATSUSizeTag, X2Fix(11)), 0);
            if (colour)
            {
                EXPECT_EQ(SetAttribute(s, kATSURGBAlphaColorTag, *colour), 0);
            }
            EXPECT_EQ(SetAttribute<Boolean>(s, kATSUQDUnderlineTag, k.underline), 0);
            return s;
        };
        ATSUStyle style = makeStyle(k.colour), second = k.restyle ? makeStyle(k.restyle) : nullptr;
        fText.assign(k.text.begin(), k.text.end());
        ASSERT_EQ(ATSUSetTextPointerLocation(fLayout, fText.data(), 0, fText.size(), fText.size()), 0);
        ASSERT_EQ(ATSUSetRunStyle(fLayout, style, 0, kATSUToTextEnd), 0);
        if (second)
        {
            // Set after the run for the whole text, which would otherwise cover it. In \"Mix red
            // in\" it recolours units 1 to 3, the letters i and x and the blank.
            ASSERT_EQ(ATSUSetRunStyle(fLayout, second, 1, 3), 0);
        }

        auto draw = [&](bool throughGroup)
        {
            cairo_t* cr = CGCairoContextGetCairo(fContext);
            // The whole page is painted anew, so the second drawing does not lie over the first.
            // The page is neither white nor the text's colour, which makes differences in blending
            // show.
            CGContextSetRGBFillColor(fContext, 0.85, 0.9, 0.7, 1);
            CGContextFillRect(fContext, CGRectMake(0, 0, 200, 80));
            CGContextSetRGBFillColor(fContext, 0.1, 0.2, 0.9, 1);
            CGContextSaveGState(fContext);
            // Set before the context is moved, so clipX is a page column: 12 cuts into the text,
            // which starts at 10.
            CGContextClipToRect(fContext, CGRectMake(k.clipX, 0, 200, 80));
            if (throughGroup)
                cairo_push_group(cr);
            // Moved inside the group on purpose: pushing a group saves the cairo state and popping
            // it restores that state, so the finished group is painted back under the page's own
            // transform.
            CGContextTranslateCTM(fContext, 10, 40);
            CGContextScaleCTM(fContext, 1, -1);
            EXPECT_EQ(ATSUDrawText(fLayout, 0, kATSUToTextEnd, 0, 0), 0);
            if (throughGroup)
            {
                cairo_pop_group_to_source(cr);
                cairo_paint(cr);
            }
            CGContextRestoreGState(fContext);
            return Pixels(fSurface);
        };
        std::vector<uint32_t> plain = draw(false), grouped = draw(true);
        int differing = 0;
        for (size_t i = 0; i < plain.size(); ++i)
            differing += plain[i] != grouped[i];
        EXPECT_EQ(0, differing);
        // Two blank pages would agree as well, so the drawing must differ from a page filled with
        // its first pixel.
        EXPECT_NE(plain, std::vector<uint32_t>(plain.size(), plain[0])) << "nothing drawn";

        // The layout is given the fixture's style again before the case's styles go, so that none
        // of its runs refers to a disposed style.
        ASSERT_EQ(ATSUSetRunStyle(fLayout, fStyle, 0, kATSUToTextEnd), 0);
        ATSUDisposeStyle(style);
        if (second)
            ATSUDisposeStyle(second);
    }
}

// Drawing text leaves the transform and the cairo source as they were, drawn straight or through a
// group.
TEST_F(Drawing, TextLeavesTransformAndSourceAsTheyWere)
{
    SetText(u"Keep");
    cairo_t* cr = CGCairoContextGetCairo(fContext);
    for (CGFloat alpha : {1.0, 0.5})
    {
        SCOPED_TRACE("alpha " + std::to_string(alpha));
        CGContextSetAlpha(fContext, alpha);
        CGContextTranslateCTM(fContext, 10, 40);
        CGContextScaleCTM(fContext, 1, -1);
        cairo_pattern_t* source = cairo_pattern_create_rgb(0.2, 0.4, 0.6);
        cairo_set_source(cr, source);
        CGAffineTransform before = CGContextGetCTM(fContext);
        ASSERT_EQ(ATSUDrawText(fLayout, 0, kATSUToTextEnd, 0, 0), 0);
        CGAffineTransform after = CGContextGetCTM(fContext);
        // All six numbers are compared exactly, since the transform has to be restored and not
        // merely undone by arithmetic that may round.
        EXPECT_EQ(std::vector<CGFloat>({before.a, before.b, before.c, before.d, before.tx, before.ty}),
                  std::vector<CGFloat>({after.a, after.b, after.c, after.d, after.tx, after.ty}));
        // Compares the pattern object itself: setting an equal colour again would make a new
        // pattern and fail. The test's own reference keeps the pattern alive until after this
        // check.
        EXPECT_EQ(source, cairo_get_source(cr));
        EXPECT_GT(InkIn(38), 0);
        cairo_pattern_destroy(source);
        // Undoes the two steps in reverse order, as no state was saved: the flip is its own
        // inverse, then the translation goes back. The next round therefore starts from the same
        // transform.
        CGContextScaleCTM(fContext, 1, -1);
        CGContextTranslateCTM(fContext, -10, -40);
    }
}
