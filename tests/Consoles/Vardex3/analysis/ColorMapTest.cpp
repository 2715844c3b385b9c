// Colour maps: the byte and float scales at their band edges and inside the bands, and values
// outside 0 .. 1.
#include "analysis/AnalysisConstants.h"
#include "analysis/ColorMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// The channels are ints so that failures print as numbers and the tables can use plain literals.
struct Bytes
{
    int r, g, b, a;
    friend bool operator==(Bytes const&, Bytes const&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Bytes; without it a failure would show raw memory.
std::ostream& operator<<(std::ostream& os, Bytes const& b)
{
    return os << "(" << b.r << ", " << b.g << ", " << b.b << ", " << b.a << ")";
}

// Copies the byte outputs into ints for comparison. The channels start at 1, a value no table
// expects, so one that the map leaves unwritten fails the test.
Bytes MapBytes(ColorMap& map, float value)
{
    unsigned char r = 1, g = 1, b = 1, a = 1;
    map.Map(value, r, g, b, a);
    return {r, g, b, a};
}

// Jet has no alpha output, so the fourth value is a fixed 0 and the expected rows carry 0 there
// too.
Bytes JetBytes(float value)
{
    unsigned char r = 1, g = 1, b = 1;
    Jet(value, r, g, b);
    return {r, g, b, 0};
}

// NaN compares false with everything, so a clamp made of plain comparisons can let it through. The
// tables expect it to map like 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The bands are 0.2 wide, and the inner samples sit at their middles. At 0.1 blue and alpha are
// half way, 0.5 * 255 = 127.5, truncated to 127; from 0.2 on alpha stays full. At 0.3 green is
// half way up, at 0.5 blue is half way down.
TEST(ColorMapTest, JetColorMapBytesThroughEveryBand)
{
    struct Case
    {
        float value;
        Bytes expected;
    } cases[] = {
        {.value = 0.0f, .expected = {0, 0, 0, 0}},
        {.value = 0.1f, .expected = {0, 0, 127, 127}},
        {.value = 0.3f, .expected = {0, 127, 255, 255}},
        {.value = 0.5f, .expected = {0, 255, 127, 255}},
        {.value = 0.7f, .expected = {127, 255, 0, 255}},
        {.value = 0.9f, .expected = {255, 127, 0, 255}},
        {.value = 1.0f, .expected = {255, 0, 0, 255}},
        // Outside 0 .. 1 the value is clamped first, never wrapped through a byte.
        {.value = -0.5f, .expected = {0, 0, 0, 0}},
        {.value = 1.5f, .expected = {255, 0, 0, 255}},
        {.value = 7.0f, .expected = {255, 0, 0, 255}},
        {.value = kInf, .expected = {255, 0, 0, 255}},
        {.value = -kInf, .expected = {0, 0, 0, 0}},
        {.value = kNaN, .expected = {0, 0, 0, 0}},
    };
    JetColorMap map;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MapBytes(map, c.value), c.expected);
    }
}

// The edges give the corner colours in order: transparent black, blue, cyan, green, yellow and
// red. Neighbouring bands must agree there, or the scale would show a jump.
TEST(ColorMapTest, JetColorMapFloatsAtBandEdgesAndClamped)
{
    struct Case
    {
        float value;
        Zorbine::RGBAColor expected;
    } cases[] = {
        {.value = 0.0f, .expected = {0, 0, 0, 0}},       {.value = 0.2f, .expected = {0, 0, 1, 1}},
        {.value = 0.4f, .expected = {0, 1, 1, 1}},       {.value = 0.6f, .expected = {0, 1, 0, 1}},
        {.value = 0.8f, .expected = {1, 1, 0, 1}},       {.value = 1.0f, .expected = {1, 0, 0, 1}},
        {.value = 0.1f, .expected = {0, 0, 0.5f, 0.5f}}, {.value = -3.0f, .expected = {0, 0, 0, 0}},
        {.value = 3.0f, .expected = {1, 0, 0, 1}},       {.value = kNaN, .expected = {0, 0, 0, 0}},
    };
    JetColorMap map;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.value);
        // 9 lies outside the colour range, so a channel left unwritten is caught.
        Zorbine::RGBAColor out{9, 9, 9, 9};
        map.Map(c.value, out);
        // The tolerance is needed because 0.2f and the other edges are not exact in binary, so a
        // ramp may end slightly off 0 or 1.
        EXPECT_NEAR(out.red, c.expected.red, 1e-6);
        EXPECT_NEAR(out.green, c.expected.green, 1e-6);
        EXPECT_NEAR(out.blue, c.expected.blue, 1e-6);
        EXPECT_NEAR(out.alpha, c.expected.alpha, 1e-6);
    }
}

// Unlike JetColorMap this scale has bands of 0.25 and goes from cyan straight to yellow. At 0.625,
// the middle of the third band, red has risen to 127 while blue has fallen to 127, with green full
// throughout.
TEST(ColorMapTest, JetFourBands)
{
    struct Case
    {
        float value;
        Bytes expected;
    } cases[] = {
        {.value = 0.0f, .expected = {0, 0, 0, 0}},         {.value = 0.25f, .expected = {0, 0, 255, 0}},
        {.value = 0.5f, .expected = {0, 255, 255, 0}},     {.value = 0.75f, .expected = {255, 255, 0, 0}},
        {.value = 1.0f, .expected = {255, 0, 0, 0}},       {.value = 0.125f, .expected = {0, 0, 127, 0}},
        {.value = 0.625f, .expected = {127, 255, 127, 0}}, {.value = 2.0f, .expected = {255, 0, 0, 0}},
        {.value = -1.0f, .expected = {0, 0, 0, 0}},        {.value = kNaN, .expected = {0, 0, 0, 0}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(JetBytes(c.value), c.expected);
    }
}

// The colour stays constant and the clamped value becomes the alpha. The 0.25 given to the
// constructor must not appear in any result: 0.5 yields alpha 127, not a quarter of it.
TEST(ColorMapTest, SimpleColorMapFollowsValueWithItsColourAndIgnoresItsAlpha)
{
    SimpleColorMap white(Zorbine::RGBAColor{1, 1, 1, 0.25f});
    EXPECT_EQ(MapBytes(white, 0.5f), (Bytes{255, 255, 255, 127}));
    EXPECT_EQ(MapBytes(white, 4.0f), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(MapBytes(white, -1.0f), (Bytes{255, 255, 255, 0}));
    Zorbine::RGBAColor out;
    white.Map(0.5f, out);
    // Exact comparison works here because 0.5 and 1 are represented exactly in a float.
    EXPECT_EQ(out, (Zorbine::RGBAColor{1, 1, 1, 0.5f}));

    SimpleColorMap green(kScopeTraceGreen);
    // The trace's red of 0.4 becomes 0.4 * 255 = 102.
    EXPECT_EQ(MapBytes(green, 1.0f), (Bytes{102, 255, 0, 255}));
    // Owners replace their map through the base class.
    std::unique_ptr<ColorMap> owned = std::make_unique<JetColorMap>();
    // The assignment deletes the JetColorMap through a ColorMap pointer, which is only defined if
    // the base class has a virtual destructor.
    owned = std::make_unique<SimpleColorMap>(Zorbine::RGBAColor{1, 1, 1, 1});
    EXPECT_EQ(MapBytes(*owned, 1.0f), (Bytes{255, 255, 255, 255}));
}

TEST(AnalysisConstantsTest, Values)
{
    EXPECT_EQ(kScopeNumSamplesPast, 44100u);
    EXPECT_EQ(kScopeNumSamplesFuture, 44100u);
    // One more than past and future together: 44100 + 44100 + 1.
    EXPECT_EQ(kScopeTotalNumSamples, 88201u);
    // 2^-126 is the smallest normal float, so this line and the next state the same value in two
    // ways; zero or a denormal would fail both.
    EXPECT_EQ(kMinFFTMagSquared, std::ldexp(1.0f, -126));
    EXPECT_EQ(kMinFFTMagSquared, std::numeric_limits<float>::min());
    EXPECT_EQ(kPauseButtonSize, (Zorbine::Size{10, 10}));
    EXPECT_EQ(kNumericFieldGlare, (Zorbine::RGBAColor{1, 1, 1, 0.11f}));
    EXPECT_EQ(kNumericFieldOutline, (Zorbine::RGBAColor{1, 1, 1, 0.5f}));
    EXPECT_EQ(kScopeLevelMeterBG, (Zorbine::RGBAColor{0.1f, 0.1f, 0.1f, 1}));
    EXPECT_EQ(kScopeTraceGreen, (Zorbine::RGBAColor{0.4f, 1, 0, 1}));
    EXPECT_EQ(kScopeTraceRed, (Zorbine::RGBAColor{1, 0.1f, 0.1f, 1}));
    // The quotients are float divisions compared exactly, so a decimal rounded by hand in the
    // constant would fail.
    EXPECT_EQ(kBlueMeasureTool, (Zorbine::RGBAColor{96 / 255.0f, 132 / 255.0f, 221 / 255.0f, 1}));
    EXPECT_EQ(kDarkBlueText, (Zorbine::RGBAColor{26 / 255.0f, 60 / 255.0f, 134 / 255.0f, 1}));
    EXPECT_EQ(kFlyingReadoutBG, (Zorbine::RGBAColor{0, 0, 0, 0.5f}));
}

} // namespace
