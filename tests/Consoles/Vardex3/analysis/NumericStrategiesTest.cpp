// The numeric-field strategies: whole-unit stepping, the additive and multiplicative drag laws,
// the display formats of every family, the typing filter and the parser, and a field driven by a
// percentage family end to end.
#include "analysis/NumericFieldStrategies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "support/TextHelpers.h"

namespace
{
using testsupport::U;

// Returns a std::string so that comparisons with the expected C strings go by content, and a
// failed test prints readable text.
std::string T(UString const& s)
{
    return s.utf8_str();
}

// A whole value moves by exactly 1, while a fractional one goes to the neighbouring whole number:
// 3.2 steps up to 4 and down to 3, and -0.5 steps up to 0 and down to -1. The results agree with
// floor(v) + 1 and ceil(v) - 1.
TEST(NumericStrategies, StepsAreWholeUnitsOfTheValue)
{
    struct Case
    {
        float value, up, down;
    };
    const Case cases[] = {
        {3.0f, 4.0f, 2.0f},  {3.2f, 4.0f, 3.0f},    {-0.5f, 0.0f, -1.0f},
        {0.0f, 1.0f, -1.0f}, {-2.0f, -1.0f, -3.0f},
    };
    IncrementorPercentage percentage;
    IncrementorSignal signal;
    IncrementorZoom zoom;
    IncrementorSample sample;
    IncrementorTime time;
    // The element type is spelled out because a plain braced list of five different pointer types
    // has no common type to deduce.
    for (Incrementor* inc : std::initializer_list<Incrementor*>{&percentage, &signal, &zoom, &sample, &time})
        for (Case const& c : cases)
        {
            EXPECT_EQ(inc->Increment(c.value), c.up) << c.value;
            EXPECT_EQ(inc->Decrement(c.value), c.down) << c.value;
        }
}

struct Zoom : ScopeZoomSource
{
    // At zoom 4 a drag of 8 px comes to 8 / 4 = 2 samples, which takes the sample case from 100 to
    // 102.
    float fZoom = 4;
    float GetXZoom() const override { return fZoom; }
};

TEST(NumericStrategies, DragLaws)
{
    Zoom view;
    GeneralMouseTrackWarper general(0.5f);
    MouseTrackWarperSignal signal(0.001f);
    MouseTrackWarperPercentage percentage;
    MouseTrackWarperSample sample(&view, 2);
    // With no view to ask for a zoom, the warper falls back on its own factor: 8 px * 2 = 16, so
    // 100 becomes 116.
    MouseTrackWarperSample sampleWithoutView(nullptr, 2);
    MouseTrackWarperTime time(&view);
    MouseTrackWarperTime timeWithoutView(nullptr);
    MouseTrackWarperLogTime logTime;
    MouseTrackWarperZoom zoom;
    // Bounds of plus and minus this size keep the clamp out of the cases that check the bare
    // arithmetic.
    const float big = 1e9f;
    struct Case
    {
        char const* name;
        MouseTrackWarper* warper;
        float value;
        Zorbine::Point delta;
        float minimum, maximum;
        float expected;
    };
    // Movement counts as x minus y, so {3, 3} cancels and {0, -10} is worth +10. The signal case
    // then gives 10 * 0.001 = 0.01 and the percentage case 0.5 + 10 * 0.01 = 0.6. The hold-off
    // step grows with the value, 0.01 at 0 s and 0.505 at 30 s. The zoom law multiplies instead of
    // adding: its results fit a factor of 1 + (2 / pi) * atan(px / 100), so 10 px gives 1.06345
    // and 2 becomes 2.1269. That is also why it keeps the sign and can't leave 0.
    const Case cases[] = {
        {"right and up cancel down and right", &general, 1, {3, 3}, -big, big, 1},
        {"general step", &general, 1, {2, 0}, -big, big, 2},
        {"up raises", &signal, 0, {0, -10}, -big, big, 0.01f},
        {"percentage up by 10 px", &percentage, 0.5f, {0, -10}, 0, 1, 0.6f},
        {"percentage clamped", &percentage, 0.95f, {10, 0}, 0, 1, 1},
        {"samples per pixel from the zoom", &sample, 100, {8, 0}, -big, big, 102},
        {"sample step without a view", &sampleWithoutView, 100, {8, 0}, -big, big, 116},
        {"seconds per pixel of the whole span", &time, 0, {88201 * 4, 0}, -big, big, 1},
        {"time step without a view", &timeWithoutView, 0, {1, 0}, -big, big, 2},
        {"hold-off at 30 s", &logTime, 30, {1, 0}, 0, 60, 30.505f},
        {"hold-off at 0 s", &logTime, 0, {1, 0}, 0, 60, 0.01f},
        {"hold-off at 60 s clamped", &logTime, 60, {1, 0}, 0, 60, 60},
        {"zoom unchanged without movement", &zoom, 2, {0, 0}, 0, 100, 2},
        {"zoom 10 px right", &zoom, 2, {10, 0}, 0, 100, 2.1269f},
        {"zoom keeps the sign", &zoom, -2, {500, 0}, -100, 100, -3.7487f},
        {"zoom cannot leave 0", &zoom, 0, {500, 0}, -100, 100, 0},
        {"not a number becomes the maximum",
         &general,
         std::numeric_limits<float>::quiet_NaN(),
         {1, 0},
         0,
         5,
         5},
    };
    // The tolerance is needed because several expected values are rounded to four decimals. The
    // null first argument shows that these warpers work without a field.
    for (Case const& c : cases)
        EXPECT_NEAR(c.warper->Warp(nullptr, c.value, c.delta, c.minimum, c.maximum), c.expected, 1e-4)
            << c.name;
    // The zoom factor stays between 0 and 2 however far the pointer goes.
    EXPECT_GT(zoom.Warp(nullptr, 1, {0, 1e6f}, 0, 10), 0);
    // Starting from 1 makes the result equal to the factor itself, and the upper bound of 10 is
    // wide enough that the clamp can't be what keeps it under 2.
    EXPECT_LT(zoom.Warp(nullptr, 1, {1e6f, 0}, 0, 10), 2);
}

TEST(NumericStrategies, TheVideoFieldsStepByAFixedAmountAndDragWithoutAField)
{
    // 0.25 and 1 are exact in binary, so the sums can be compared with EXPECT_EQ without a
    // tolerance.
    GeneralIncrementor step(0.25f);
    EXPECT_EQ(step.Increment(1), 1.25f);
    EXPECT_EQ(step.Decrement(1), 0.75f);
    EXPECT_EQ(step.Increment(0.3f), 0.3f + 0.25f) << "not snapped to whole steps";
    // The sign of the step is kept, so with a negative step Increment lowers the value.
    GeneralIncrementor negative(-2);
    EXPECT_EQ(negative.Increment(0), -2.0f);

    GeneralMouseTrackWarper warper(0.5f);
    struct Case
    {
        char const* name;
        float value;
        Zorbine::Point delta;
        float low, high, expected;
    };
    // At 0.5 per pixel, 4 px right or up add 2 and turn 1 into 3. The clamp cases overshoot on
    // purpose: 9 + 5 = 14 is cut to 10, and -9 - 5 = -14 to -10. NaN compares false with
    // everything, so the order of the clamp's comparisons decides which bound it ends on; this
    // pins it to the high one.
    const Case cases[] = {
        {.name = "right raises", .value = 1, .delta = {4, 0}, .low = -10, .high = 10, .expected = 3},
        {.name = "up raises", .value = 1, .delta = {0, -4}, .low = -10, .high = 10, .expected = 3},
        {.name = "right and down cancel", .value = 1, .delta = {3, 3}, .low = -10, .high = 10, .expected = 1},
        {.name = "clamped high", .value = 9, .delta = {10, 0}, .low = -10, .high = 10, .expected = 10},
        {.name = "clamped low", .value = -9, .delta = {0, 10}, .low = -10, .high = 10, .expected = -10},
        {.name = "not a number becomes the high bound",
         .value = std::numeric_limits<float>::quiet_NaN(),
         .delta = {1, 0},
         .low = 0,
         .high = 5,
         .expected = 5},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Exact comparison holds because half steps on small whole numbers don't round.
        EXPECT_EQ(warper.Warp(c.value, c.delta, c.low, c.high), c.expected);
        // The same arithmetic as the form the console's fields call.
        EXPECT_EQ(warper.Warp(c.value, c.delta, c.low, c.high),
                  warper.Warp(nullptr, c.value, c.delta, c.low, c.high));
    }
}

TEST(NumericStrategies, DisplayFormats)
{
    StringDisplayPercentage percentage;
    StringDisplaySignal signal;
    StringDisplaySample sample;
    StringDisplayZoom zoom;
    StringDisplayTimeNumericField time;
    // The arguments are a printf-style format, a suffix and a factor applied to the value before
    // printing. With factor 20 and suffix " dB", 0.5 is shown as "10.0 dB".
    GeneralStringDisplay general(U("%+0.0f"), UString(), 1);
    GeneralStringDisplay tuner(U("%0.2f"), U(" Hz"), 1);
    GeneralStringDisplay scaled(U("%0.1f"), U(" dB"), 20);
    // The two UTF-8 bytes of this one letter come out as a single space, as the expected " 1.0"
    // shows.
    GeneralStringDisplay nonAscii(U("\xC3\xA9%0.1f"), UString(), 1);
    // Formats that would read an argument that is not there fall back to two decimals.
    GeneralStringDisplay stringFormat(U("%s"), UString(), 1);
    GeneralStringDisplay twoConversions(U("%f %f"), UString(), 1);
    // A star takes its width from an extra int argument, and only the value is there to be passed.
    GeneralStringDisplay starWidth(U("%*f"), UString(), 1);
    // This one reads no argument at all, yet it falls back too, since otherwise the value would
    // never be visible.
    GeneralStringDisplay none(U("text"), UString(), 1);
    struct Case
    {
        StringDisplay* display;
        float value;
        char const* expected;
    };
    // A zero signal has no plus sign, but -0.0004 keeps its minus although the digits round to
    // zero. Zooms under 1 are shown as reciprocals with fewer decimals as they grow: 0.05 gives 1
    // / 20.0 and 0.001 gives 1 / 1000. Smaller, zero, negative and NaN zooms give an empty text.
    // Times pick the unit that fits, so 0.999 s turns into 999.00ms, while 1e-12 s is too small
    // for nanoseconds and reads 0.00s.
    const Case cases[] = {
        {&percentage, 0.5f, "50%"},
        {&percentage, 1.0f, "100%"},
        {&signal, 0.5f, "+0.500"},
        {&signal, -0.25f, "-0.250"},
        {&signal, 0.0f, "0.000"},
        {&signal, -0.0004f, "-0.000"},
        {&sample, 1234.4f, "1234"},
        {&zoom, 1.0f, "1.00x"},
        {&zoom, 2.0f, "2.00x"},
        {&zoom, 0.5f, "1 / 2.00x"},
        {&zoom, 0.05f, "1 / 20.0x"},
        {&zoom, 0.001f, "1 / 1000x"},
        {&zoom, 0.0005f, ""},
        {&zoom, 0.0f, ""},
        {&zoom, -1.0f, ""},
        {&zoom, std::numeric_limits<float>::quiet_NaN(), ""},
        {&time, 1.0f, "1.00s"},
        {&time, 0.999f, "999.00ms"},
        {&time, 0.0025f, "2.50ms"},
        {&time, -1.5f, "-1.50s"},
        {&time, 2.5e-5f, "25.00us"},
        {&time, 3e-9f, "3.00ns"},
        {&time, 0.0f, "0.00s"},
        {&time, 1e-12f, "0.00s"},
        {&general, 3.4f, "+3"},
        {&tuner, 440.0f, "440.00 Hz"},
        {&scaled, 0.5f, "10.0 dB"},
        {&nonAscii, 1.0f, " 1.0"},
        {&stringFormat, 1.5f, "1.50"},
        {&twoConversions, 1.5f, "1.50"},
        {&starWidth, 1.5f, "1.50"},
        {&none, 1.5f, "1.50"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(T(c.display->ConvertToString(nullptr, c.value)), c.expected) << c.expected;
    // Texts are cut to 127 bytes.
    GeneralStringDisplay wide(U("%0.1f"), UString(), 1);
    // These are the exact digits of the float nearest to 1e38. With ".0" they make 40 characters,
    // so a large value by itself isn't cut.
    EXPECT_EQ(T(wide.ConvertToString(nullptr, 1e38f)), "99999996802856924650656260769173209088.0");
    // A field width of 200 asks for more than the limit, which makes the cut visible in the
    // length.
    GeneralStringDisplay padded(U("%200.1f"), UString(), 1);
    EXPECT_EQ(padded.ConvertToString(nullptr, 1).length(), 127u);
}

TEST(NumericStrategies, TypingFilterAndParser)
{
    GeneralStringFilter filter(U("0123456789+-.eE"));
    struct FilterCase
    {
        char const* typed;
        unsigned char key;
        bool taken;
        char const* kept;
    };
    // The typed text already contains the new key as its last character. A refused key is taken
    // off again, so "7x" becomes "7". Control keys 8, 13 and 127 are accepted and leave the text
    // alone, even where it holds a character outside the allowed set.
    const FilterCase filterCases[] = {
        {"7", '7', true, "7"},
        {"123", '3', true, "123"},
        {"7x", 'x', false, "7"},
        {"1e9", '9', true, "1e9"},
        {"-2.5E3", '3', true, "-2.5E3"},
        {"a", 'a', false, ""},
        {"", 8, true, ""},
        {"x", 8, true, ""},
        {"", 13, true, ""},
        {"", 127, true, ""},
    };
    for (FilterCase const& c : filterCases)
    {
        // The filter edits the text in place, so each case needs its own named copy.
        UString text = U(c.typed);
        EXPECT_EQ(filter.FilterString(nullptr, text, 0, c.key), c.taken) << c.typed;
        EXPECT_EQ(T(text), c.kept) << c.typed;
    }

    struct Field : NumericField
    {
    } field;
    // The parser returns the field's present value when it finds no number. 42 differs from every
    // parsed result in the table, so a fallback can't be mistaken for a parse.
    field.SetValue(42);
    GeneralStringToFloat parse;
    struct ParseCase
    {
        char const* text;
        float expected;
    };
    // Leading blanks and trailing text are ignored, and a lone "." has no digits and counts as no
    // number. The last literal is split in two because a hex escape takes in every hex digit that
    // follows, and the 5 would otherwise become part of it.
    const ParseCase parseCases[] = {
        {"  7", 7},
        {"7x", 7},
        {"1e9", 1e9f},
        {"12.5 Hz", 12.5f},
        {"-0.25", -0.25f},
        {".", 42},
        {"x", 42},
        {"", 42},
        {"\xC3\xA9"
         "5",
         5},
    };
    for (ParseCase const& c : parseCases)
        EXPECT_EQ(parse.ConvertToFloat(&field, U(c.text), 0, 1), c.expected) << c.text;
}

// A percentage field with bounds 0 and 1 stepped by the wheel and dragged, through a client that
// accepts everything.
TEST(NumericStrategies, APercentageFieldEndToEnd)
{
    // Returning true accepts each new value, so the field's own stepping and clamping decide the
    // results. It is declared before the field and therefore outlives it.
    struct Client : NumericFieldClient
    {
        bool NumericFieldChanged(NumericField*, float, unsigned long) override { return true; }
    } client;
    NumericField field;
    field.SetClient(&client);
    field.SetBounds(0, 1);
    // The test keeps no pointer to the three strategies and never deletes them; the field has to
    // be their owner from here on.
    field.TransferIncrementor(new IncrementorPercentage);
    field.TransferMouseTrackWarper(new MouseTrackWarperPercentage);
    field.TransferStringDisplay(new StringDisplayPercentage);
    field.SetDimensions(50, 12);
    field.SetValue(0.5f);
    // Steps go to whole units, so 0.5 reaches 1 with the first one and the bound holds it there
    // for the rest.
    field.DoMouseWheel({0, 0}, 0, 0, 5);
    EXPECT_EQ(field.GetValue(), 1.0f);
    field.SetValue(0.5f);
    field.DoMouseWheel({0, 0}, 0, 0, -1);
    EXPECT_EQ(field.GetValue(), 0.0f);
    EXPECT_EQ(T(field.GetDisplayText()), "0%");
    field.DoClick({5, 5}, 0, false);
    // The drag starts from the 0 left by the wheel. A net movement of 25 px at 0.01 per pixel
    // gives 0.25, shown as 25%.
    field.DoTrack({0, -25}, 0);
    field.DoMouseUp(0);
    EXPECT_EQ(T(field.GetDisplayText()), "25%");
}

} // namespace
