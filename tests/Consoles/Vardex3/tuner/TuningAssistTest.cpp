// The tuning assist: where a reading puts the lit window, its colour and arrows, the brightness
// bell, when a reading is computed again, the three states, and every fill and stroke of a draw
// (the shield standing for the three middle ticks, the faintest glow never drawn).
#include "TunerTestKit.h"

#include "tuner/TuningAssist.h"

#include <cmath>

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace tuningassisttest
{
using namespace TunerTest;
using TuningAssist::Pane;

namespace
{

// A pane whose paths the recorder knows by name.
struct Assist : Pane
{
    void Names(RecordingTunerCanvas& canvas)
    {
        canvas.Name(GetTickShape().AsZorbinePath(), "tick");
        canvas.Name(GetShieldShape().AsZorbinePath(), "shield");
        canvas.Name(GetArrowShape().AsZorbinePath(), "arrow");
        for (int k = 0; k < kGlows; ++k)
        {
            canvas.Name(GetTickGlow(k).AsZorbinePath(), "tickglow" + std::to_string(k));
            canvas.Name(GetShieldGlow(k).AsZorbinePath(), "shieldglow" + std::to_string(k));
            canvas.Name(GetArrowGlow(k).AsZorbinePath(), "arrowglow" + std::to_string(k));
        }
    }
    RecordingTunerCanvas Record()
    {
        RecordingTunerCanvas canvas;
        Names(canvas);
        Draw(canvas);
        return canvas;
    }
    void Show(double cents, double gamma) { SetDisplay(cents, gamma, kShowReading); }
};

TEST(TuningAssist, WhereAReadingLightsTheFan)
{
    struct Case
    {
        double cents;
        int centre, windowStart;
        float red, green;
        int arrow;
    };
    const Case cases[] = {
        {.cents = 0, .centre = 50, .windowStart = 30, .red = 0, .green = 1, .arrow = Pane::kInTune},
        {.cents = -50, .centre = 0, .windowStart = 0, .red = 1, .green = 0, .arrow = Pane::kFlat},
        {.cents = 50, .centre = 100, .windowStart = 60, .red = 1, .green = 0, .arrow = Pane::kSharp},
        {.cents = 2.99, .centre = 53, .windowStart = 33, .red = 0, .green = 1, .arrow = Pane::kInTune},
        {.cents = 3, .centre = 53, .windowStart = 33, .red = 0, .green = 1, .arrow = Pane::kSharp},
        {.cents = -3, .centre = 47, .windowStart = 27, .red = 0, .green = 1, .arrow = Pane::kFlat},
        {.cents = 4, .centre = 54, .windowStart = 34, .red = 0, .green = 1, .arrow = Pane::kSharp},
        {.cents = 35.0 / 3, .centre = 62, .windowStart = 42, .red = 1, .green = 1, .arrow = Pane::kSharp},
        {.cents = -58.0 / 3, .centre = 31, .windowStart = 11, .red = 1, .green = 0, .arrow = Pane::kFlat},
        {.cents = 30, .centre = 80, .windowStart = 60, .red = 1, .green = 0, .arrow = Pane::kSharp},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.cents);
        Assist pane;
        pane.Show(c.cents, 1.0);
        EXPECT_EQ(pane.GetState(), Pane::kShowing);
        EXPECT_EQ(pane.GetCentreTick(), c.centre);
        EXPECT_EQ(pane.GetWindowStart(), c.windowStart);
        EXPECT_NEAR(pane.GetLitColor().red, c.red, 1e-5);
        EXPECT_NEAR(pane.GetLitColor().green, c.green, 1e-5);
        EXPECT_EQ(pane.GetLitColor().blue, 0);
        EXPECT_EQ(pane.GetLitColor().alpha, 1);
        EXPECT_EQ(pane.GetArrowState(), c.arrow);
        for (int e = 0; e < Pane::kTicks; ++e)
            if (e < c.windowStart || e > c.windowStart + 40)
            {
                EXPECT_EQ(pane.GetTick(e).alpha, 0) << e;
            }
    }
}

TEST(TuningAssist, TheBrightnessIsTheBellsAreaOverEachCent)
{
    Assist pane;
    pane.Show(0, 2.0);
    // t [atan((g - E + 0.5) / t) - atan((g - E - 0.5) / t)] with g = 50, t = 2.
    for (int e : {30, 45, 49, 50, 51, 70})
        EXPECT_NEAR(pane.GetTick(e).alpha,
                    2 * (std::atan((50.0 - e + 0.5) / 2) - std::atan((50.0 - e - 0.5) / 2)), 1e-12)
            << e;
    EXPECT_NEAR(pane.GetTick(49).alpha, pane.GetTick(51).alpha, 1e-12);
    // The bell's peak is 1 wide or narrow: a narrower bell lights less of every cell, most of all
    // away from the middle.
    Assist sharp;
    sharp.Show(0, 0.5);
    EXPECT_LT(sharp.GetTick(50).alpha, pane.GetTick(50).alpha);
    EXPECT_LT(sharp.GetTick(40).alpha / pane.GetTick(40).alpha,
              sharp.GetTick(50).alpha / pane.GetTick(50).alpha);
    // Tick angles: 140 degrees at -50 cents down to 40 at +50; the middle three hidden.
    EXPECT_NEAR(pane.GetTick(0).angle, 140 * M_PI / 180, 1e-12);
    EXPECT_NEAR(pane.GetTick(100).angle, 40 * M_PI / 180, 1e-12);
    for (int e = 0; e < Pane::kTicks; ++e)
        EXPECT_EQ(pane.GetTick(e).visible, e < 49 || e > 51 ? 1 : 0) << e;
}

TEST(TuningAssist, ReadingsAreComputedOnlyWhenTheyChange)
{
    Assist pane;
    EXPECT_EQ(pane.GetState(), Pane::kOff) << "a new pane is cleared";
    pane.Show(5, 1);
    pane.Show(5, 1);
    EXPECT_EQ(pane.GetComputations(), 1u);
    pane.Show(5, 1.5);
    EXPECT_EQ(pane.GetComputations(), 2u);
    const double nan = std::nan("");
    pane.Show(nan, 1);
    pane.Show(nan, 1);
    EXPECT_EQ(pane.GetWindowStart(), -1) << "a reading without a number lights nothing";
    EXPECT_EQ(pane.GetComputations(), 2u);

    pane.ClearDisplay();
    EXPECT_EQ(pane.GetState(), Pane::kOff);
    pane.Show(0.0, 0.0);
    EXPECT_EQ(pane.GetState(), Pane::kShowing);
    EXPECT_EQ(pane.GetComputations(), 2u) << "(0, 0) after a clear counts as unchanged";
    EXPECT_EQ(pane.GetWindowStart(), -1);
    EXPECT_EQ(pane.Record().Count("rotate"), 98 + 1) << "only the unlit ticks, and the second arrow";

    pane.SetDisplay(7, 1, Pane::kBlank);
    EXPECT_EQ(pane.GetState(), Pane::kBlanked);
    EXPECT_EQ(pane.GetWindowStart(), -1);
    EXPECT_EQ(pane.GetLitColor(), (Zorbine::RGBAColor{0, 0, 0, 0}));
    pane.ClearDisplay();
    EXPECT_EQ(pane.GetState(), Pane::kOff);
    pane.Show(7, 1);
    pane.SetDisplay(7, 1, static_cast<Pane::Selectors>(9));
    EXPECT_EQ(pane.GetState(), Pane::kOff);
    EXPECT_EQ(pane.GetArrowState(), Pane::kInTune);
}

TEST(TuningAssist, GlowFactors)
{
    Assist pane;
    const float expected[] = {0.1669f,   0.236068f, 0.145898f, 0.09017f,  0.055728f, 0.034442f,
                              0.021286f, 0.013156f, 0.008131f, 0.005025f, 0.003106f};
    for (int k = 0; k < Pane::kGlows; ++k)
        EXPECT_NEAR(pane.GetGlowFactor(k), expected[k], 5e-6) << k;
    EXPECT_LT(pane.GetGlowFactor(10), Pane::kInvisible) << "the outermost outline is never drawn";
}

TEST(TuningAssist, WhatADrawFillsAndStrokes)
{
    Assist pane;
    RecordingTunerCanvas off = pane.Record();
    ASSERT_GE(off.fOps.size(), 4u);
    EXPECT_EQ((Log{off.fOps.begin(), off.fOps.begin() + 4}),
              (Log{"save", "invert 0,150", "translate 245,143", "fill shield 0.12549/0.12549/0.12549/1"}));
    EXPECT_EQ(off.Count("fill tick "), 98);
    EXPECT_EQ(off.Count("fill arrow "), 2);
    EXPECT_EQ(off.Count("stroke"), 0);
    EXPECT_EQ(off.With("translate"),
              (Log{"translate 245,143", "translate -83,-81", "translate 173,0", "translate -90,-205"}));
    EXPECT_EQ(off.With("rotate 3.14159").size(), 1u) << "the second arrow points left";

    // In tune: both arrows and the shield at full strength, green; the fan lit around the middle.
    pane.Show(0, 1);
    RecordingTunerCanvas lit = pane.Record();
    EXPECT_EQ(lit.Count("fill arrow 0/1/0/1"), 2);
    EXPECT_EQ(lit.Count("fill shield 0/1/0/1"), 1);
    for (std::string hidden : {"rotate 1.58825", "rotate 1.5708", "rotate 1.55334"})
        EXPECT_EQ(lit.Count(hidden), 0) << hidden << ": the middle three ticks are never drawn";
    for (std::string prefix : {"stroke tickglow10", "stroke shieldglow10", "stroke arrowglow10"})
        EXPECT_EQ(lit.Count(prefix), 0) << prefix;
    for (float a : lit.fAlphas)
        EXPECT_GE(a, Pane::kInvisible) << "nothing fainter than 1/255 is drawn";
    int bright = 0;
    for (int e = 30; e <= 70; ++e)
        bright += pane.GetTick(e).visible && static_cast<float>(pane.GetTick(e).alpha) >= Pane::kInvisible;
    EXPECT_EQ(lit.Count("fill tick 0/1/0/"), bright) << "the visible ticks of the window bright enough";
    EXPECT_GT(bright, 20);

    // Flat by 20 cents: only the left arrow lit, red; the shield from the middle ticks' faint glow.
    pane.Show(-20, 1);
    RecordingTunerCanvas flat = pane.Record();
    EXPECT_EQ(flat.Count("fill arrow 1/0/0/1"), 1);
    EXPECT_EQ(flat.Count("fill arrow 0.12549"), 1);
    const float shield =
        static_cast<float>(pane.GetTick(49).alpha + pane.GetTick(50).alpha + pane.GetTick(51).alpha);
    EXPECT_EQ(flat.Count("fill shield 1/0/0/" + Num(shield)), 1);
}

} // namespace
} // namespace tuningassisttest
