// The strip's EQ panel on a real effects model: its graph, curves and knobs as laid out, the
// curves from the kernel for the shown band (or the pass pair, or all bands), every one of the
// 36 Values followed with exactly one registration however often it is rebound, the EQ scale,
// the bypass colour and the option-click that switches the shown band.
#include "PagesRig.h"

#include "pages/EQSmallUI.h"

#include "graph/GraphData.h"

#include "controls/Knobs.h"
#include "eq/DataForUI.h"
#include "dsp/KQEQKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace PagesTest;

namespace
{

using CountingPanel = Counting<EQSmallUI>;

// The tests change Values in the model and compare two independent results: Expected works the
// curve out anew from the model, Summed copies what the panel holds. They are compared for exact
// equality, so both must use the same kernel settings and the same frequencies.
class StripEQ : public ::testing::Test
{
protected:
    Value* Band(unsigned long section, unsigned long param, unsigned long strip = 1)
    {
        return fRig.fModel.GetInputChannelStripValueByName(strip, section + 2, param, 0);
    }
    Value* EQEnable(unsigned long strip = 1)
    {
        return fRig.fModel.GetInputChannelStripValueByName(strip, 1, 1, 0);
    }
    // Every band of strip 1 on, with settings that make each one visible in the curve.
    void SetUpBands()
    {
        // Rising frequencies spread the sections along the axis, and the gains alternate, +6 for
        // sections 1, 3 and 5 and -6 for 2 and 4. A peak with zero gain would be flat, and a
        // change to its frequency or Q would then leave the curve as it was.
        const float hz[7] = {40, 150, 500, 1500, 4000, 9000, 16000};
        for (unsigned long s = 0; s < 7; ++s)
        {
            FXRig::Set(Band(s, 4), 1);
            FXRig::Set(Band(s, 1), hz[s]);
            // Sections 0 and 6 are the pass filters and have no gain Value to set.
            if (s >= 1 && s <= 5)
                FXRig::Set(Band(s, 2), s % 2 == 0 ? -6.0f : 6.0f);
        }
    }
    // The kernel's response of a mask for strip 1, at the panel's frequencies.
    std::vector<float> Expected(unsigned long mask)
    {
        // Built anew on each call, so the result reflects the Values as they are at that moment
        // and owes nothing to what the panel has stored. Bit s of the mask selects section s.
        DataForUI data(&fRig.fModel, 44100);
        data.SetStrip(1, false);
        KQEQKernel kernel(44100, 0);
        std::vector<float> out(fPanel.GetPointCount());
        kernel.GetOverallResponse(data, protected_ptr<float>(fPanel.GetSummedData()->GetX()),
                                  protected_ptr<float>(out.data()), out.size(), mask);
        return out;
    }
    std::vector<float> Summed() const
    {
        // Returns a copy, because the panel rewrites its own data on each change and a test may
        // need the old curve to compare with.
        GraphData* d = fPanel.GetSummedData();
        return {d->GetY(), d->GetY() + d->GetCount()};
    }
    bool Visible(int section) const
    {
        // Finds the plot by its data pointer, since the plots are kept in drawing order and not by
        // section number. A section without a plot counts as not visible.
        for (auto const& plot : fPanel.GetGraph()->GetPlots())
            if (plot.data.get() == fPanel.GetSectionData(section))
                return plot.visible;
        return false;
    }

    // The rig must stay ahead of the panel: members are built in this order and destroyed in
    // reverse, so the model exists before the panel takes its address and is still there when the
    // panel goes.
    FXRig fRig;
    CountingPanel fPanel{&fRig.fModel};
};

TEST_F(StripEQ, BuildsTheGraphCurvesAndKnobsAsLaidOut)
{
    EXPECT_FLOAT_EQ(82, fPanel.GetDimensions().width);
    EXPECT_FLOAT_EQ(89, fPanel.GetDimensions().height);
    GraphPane* graph = fPanel.GetGraph();
    EXPECT_FLOAT_EQ(4, graph->GetOrigin().x);
    EXPECT_FLOAT_EQ(2, graph->GetOrigin().y);
    EXPECT_FLOAT_EQ(73, graph->GetWidth());
    EXPECT_FLOAT_EQ(53, graph->GetHeight());
    EXPECT_EQ(584u, fPanel.GetPointCount()) << "8 points per pixel of the 73-pixel graph";
    EXPECT_FLOAT_EQ(10, graph->GetXMin());
    EXPECT_FLOAT_EQ(22050, graph->GetXMax());
    EXPECT_FLOAT_EQ(-24, graph->GetYMin());
    EXPECT_FLOAT_EQ(24, graph->GetYMax());
    EXPECT_TRUE(graph->GetXAxis().log);
    EXPECT_FALSE(graph->GetYAxis().log);
    // Nine ticks in each of four decades, 10 to 90 up to 10000 to 90000, make 36. The list runs on
    // past the end of the axis at 22050.
    ASSERT_EQ(36u, graph->GetXTicks().size());
    EXPECT_FLOAT_EQ(10, graph->GetXTicks().front());
    EXPECT_FLOAT_EQ(20, graph->GetXTicks()[1]);
    EXPECT_FLOAT_EQ(90000, graph->GetXTicks().back());
    EXPECT_EQ((GraphTicks{-24, -18, -12, -6, 0, 6, 12, 18, 24}), graph->GetYTicks());

    // Sections 0, 6, 5, 1, 4, 3, 2, then the summed line on top; all log-spaced from 10 Hz.
    const int order[7] = {0, 6, 5, 1, 4, 3, 2};
    auto const& plots = graph->GetPlots();
    ASSERT_EQ(8u, plots.size());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(fPanel.GetSectionData(order[i]), plots[i].data.get()) << "draw position " << i;
    EXPECT_EQ(fPanel.GetSummedData(), plots[7].data.get());
    GraphData* summed = fPanel.GetSummedData();
    EXPECT_FLOAT_EQ(10, summed->GetX()[0]);
    EXPECT_FLOAT_EQ(22050, summed->GetX()[583]);
    EXPECT_NEAR(std::sqrt(10.0 * 22050), summed->GetX()[0] * std::pow(2205.0, 291.5 / 583), 1e-3 * 470);

    struct KnobPlace
    {
        SmallKnobController* knob;
        float x;
    };
    // The two sets share one row and overlap: gain, frequency and Q stand at steps of 27, and the
    // pass pair sits between them at 13 and 40. That works because a connected panel shows one set
    // and hides the other.
    for (KnobPlace k : {KnobPlace{fPanel.GetGainKnob(), -1}, KnobPlace{fPanel.GetFreqKnob(), 26},
                        KnobPlace{fPanel.GetQKnob(), 53}, KnobPlace{fPanel.GetHighPassKnob(), 13},
                        KnobPlace{fPanel.GetLowPassKnob(), 40}})
    {
        EXPECT_FLOAT_EQ(k.x, k.knob->GetOrigin().x);
        EXPECT_FLOAT_EQ(55, k.knob->GetOrigin().y);
        EXPECT_FALSE(k.knob->IsVisible()) << "hidden until connected";
    }
    EXPECT_EQ(3u, fPanel.GetEQScale());
    EXPECT_TRUE(fPanel.GetEQEnabled());
    EXPECT_FLOAT_EQ(float(kTwoPi / 44100), fPanel.GetBandData()->GetRadiansPerHz());
}

// The mask has bit s set for section s: band 3 alone is 8, the pass pair is 1 + 64 = 65, and all
// seven sections are 127.
struct SmallBandCase
{
    char const* what = "";
    unsigned long band = 0;
    bool showAll = false;
    unsigned long mask = 0;
    bool pass = false;
    SmallKnob::eKnobColor colour = SmallKnob::kBlack;
};

TEST_F(StripEQ, CurvesAndKnobsFollowTheShownBand)
{
    SetUpBands();
    FXRig::Set(Band(4, 4), 0); // HMF off: never filled
    const SmallBandCase cases[] = {
        {.what = "MF", .band = 3, .mask = 1 << 3, .colour = SmallKnob::kRed},
        {.what = "LF", .band = 1, .mask = 1 << 1, .colour = SmallKnob::kOrange},
        {.what = "LMF", .band = 2, .mask = 1 << 2, .colour = SmallKnob::kBlue},
        {.what = "HMF, switched off", .band = 4, .mask = 1 << 4, .colour = SmallKnob::kYellow},
        {.what = "HF", .band = 5, .mask = 1 << 5, .colour = SmallKnob::kGreen},
        {.what = "HPF: the pass pair", .band = 0, .mask = 65, .pass = true, .colour = SmallKnob::kWhite},
        {.what = "LPF: the same pair", .band = 6, .mask = 65, .pass = true, .colour = SmallKnob::kWhite},
        {.what = "band 9 taken as 6", .band = 9, .mask = 65, .pass = true, .colour = SmallKnob::kWhite},
        {.what = "show all", .band = 3, .showAll = true, .mask = 127, .colour = SmallKnob::kRed},
    };
    for (SmallBandCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The same panel runs through the cases without a Disconnect, so each Connect must also
        // undo what the one before it showed and bound. The order goes from peak to pass and back
        // to peak, which covers both directions.
        fPanel.Connect(1, c.band, false, c.showAll);
        EXPECT_EQ(c.mask, fPanel.DisplayMask());
        EXPECT_EQ(Expected(c.mask), Summed());
        for (int s = 0; s < 7; ++s)
        {
            // A section is filled when it is in the mask and switched on. Section 4 is off, so it
            // stays hidden even when it is the shown band or all bands are asked for.
            const bool filled = s != 4 && (c.mask & (1u << s)) != 0;
            EXPECT_EQ(filled, Visible(s)) << "section " << s;
            if (filled)
            {
                // A section's own curve is the kernel's response for its bit alone, while the
                // summed line uses the whole mask.
                const auto one = Expected(1ul << s);
                EXPECT_TRUE(std::equal(one.begin(), one.end(), fPanel.GetSectionData(s)->GetY()))
                    << "section " << s;
            }
        }
        for (SmallKnobController* k : {fPanel.GetGainKnob(), fPanel.GetFreqKnob(), fPanel.GetQKnob()})
            EXPECT_EQ(!c.pass, k->IsVisible());
        for (SmallKnobController* k : {fPanel.GetHighPassKnob(), fPanel.GetLowPassKnob()})
            EXPECT_EQ(c.pass, k->IsVisible());
        if (c.pass)
        {
            EXPECT_EQ(Band(0, 1), fPanel.GetHighPassKnob()->GetBoundValue());
            EXPECT_EQ(Band(6, 1), fPanel.GetLowPassKnob()->GetBoundValue());
            EXPECT_EQ(c.colour, fPanel.GetHighPassKnob()->GetColor());
            EXPECT_EQ(c.colour, fPanel.GetLowPassKnob()->GetColor());
            // Hiding a knob is not enough; it must also let go of its Value, or it would stay
            // registered with a band that is no longer shown.
            EXPECT_EQ(nullptr, fPanel.GetGainKnob()->GetBoundValue());
        }
        else
        {
            EXPECT_EQ(Band(c.band, 1), fPanel.GetFreqKnob()->GetBoundValue());
            EXPECT_EQ(Band(c.band, 2), fPanel.GetGainKnob()->GetBoundValue());
            EXPECT_EQ(Band(c.band, 3), fPanel.GetQKnob()->GetBoundValue());
            for (SmallKnobController* k : {fPanel.GetGainKnob(), fPanel.GetFreqKnob(), fPanel.GetQKnob()})
                EXPECT_EQ(c.colour, k->GetColor());
            EXPECT_EQ(nullptr, fPanel.GetHighPassKnob()->GetBoundValue());
        }
    }
}

// Each of the 35 band Values and the EQ enable Value reaches the panel exactly once per change,
// and the curve then shows the change, however often the panel was connected.
TEST_F(StripEQ, FollowsEveryBandValueWithOneRegistrationAfterRepeatedConnects)
{
    // The connections that follow change strip, repeat themselves and pass through a Disconnect. A
    // registration left over from one of them would show up below as a second call for a single
    // change.
    SetUpBands();
    fPanel.Connect(0, 3, false, true);
    fPanel.Connect(1, 3, false, true);
    fPanel.Disconnect();
    fPanel.Connect(1, 3, false, true);
    fPanel.Connect(1, 3, false, true);
    int values = 0;
    for (unsigned long s = 0; s < 7; ++s)
        for (unsigned long p = 1; p <= 5; ++p)
        {
            Value* v = Band(s, p);
            // Seven sections of five parameters make 35 lookups, and gain and Q are missing in
            // both pass sections, which leaves 35 - 4 = 31.
            if (v == nullptr)
                continue;
            ++values;
            SCOPED_TRACE(testing::Message() << "section " << s << " parameter " << p);
            const int before = fPanel.fCalls;
            const auto old = Summed();
            // Picks a value that differs from the one set up, so that the curve must move: section
            // 0 goes from 40 to 50 Hz, for example, and section 2 from -6 to -3. The highest
            // frequency, 16000, becomes 20000 and so stays below the axis end of 22050.
            const float next = p == 1   ? v->GetHardwareValue() * 1.25f
                               : p == 2 ? v->GetHardwareValue() + 3
                               : p == 3 ? 2.5f
                               : p == 4 ? 0.0f
                                        : 1.0f; // type: shape 1, order 2
            FXRig::Set(v, next);
            EXPECT_EQ(before + 1, fPanel.fCalls);
            // The mask is 127 because the last Connect asked for all bands.
            EXPECT_EQ(Expected(127), Summed());
            EXPECT_NE(old, Summed()) << "the change shows";
            // Switches the band on again after its enable was tested, or the type change that
            // comes next would not show in the curve. The other changes stay in place and add up,
            // which does no harm as Expected reads the model anew each time.
            FXRig::Set(Band(s, 4), 1);
        }
    EXPECT_EQ(31, values) << "the pass sections have no gain and Q";
    const int before = fPanel.fCalls;
    FXRig::Set(EQEnable(), 0);
    EXPECT_EQ(before + 1, fPanel.fCalls);
    EXPECT_FALSE(fPanel.GetEQEnabled());

    // A Value of another strip and one of the panel's after disconnection reach nothing.
    FXRig::Set(Band(3, 2, 0), 5);
    // Strip 0 was the first one connected, so this also shows that moving to strip 1 released its
    // Values.
    EXPECT_EQ(before + 1, fPanel.fCalls);
    const unsigned long bound = Band(3, 2)->GetNumUIControls();
    fPanel.Disconnect();
    // The gain of the shown band has two followers, the panel for its curve and the knob for its
    // position, and Disconnect must drop both.
    EXPECT_EQ(bound - 2, Band(3, 2)->GetNumUIControls()) << "the panel and its gain knob";
    // The type of section 0 has no knob in this panel, so once the panel lets go nothing is
    // registered with it.
    EXPECT_EQ(0u, Band(0, 5)->GetNumUIControls());
    FXRig::Set(Band(3, 2), -4);
    FXRig::Set(EQEnable(), 1);
    // Changes to a band Value and to the EQ enable after Disconnect leave the count where the
    // enable change above put it.
    EXPECT_EQ(before + 1, fPanel.fCalls);
}

TEST_F(StripEQ, EQEnableGreysTheSummedLineAndKeepsTheFills)
{
    SetUpBands();
    // Set before Connect, when no change can be reported to the panel, so the right state can come
    // only from reading the Value on connection.
    FXRig::Set(EQEnable(), 0);
    fPanel.Connect(1, 3, false, true);
    EXPECT_FALSE(fPanel.GetEQEnabled()) << "read at connection";
    // A copy, since the pointer from GetY leads to the panel's live data and comparing that with
    // itself would prove nothing.
    const auto fills =
        std::vector<float>(fPanel.GetSectionData(3)->GetY(), fPanel.GetSectionData(3)->GetY() + 584);
    FXRig::Set(EQEnable(), 1);
    EXPECT_TRUE(fPanel.GetEQEnabled());
    EXPECT_TRUE(std::equal(fills.begin(), fills.end(), fPanel.GetSectionData(3)->GetY()));
    EXPECT_TRUE(Visible(3));
}

// Keys and rectangles run in parallel: entry i of one belongs to entry i of the other.
struct LabelCase
{
    unsigned long band = 0;
    std::vector<std::string> keys;
    std::vector<Zorbine::Rect> rects;
};

TEST_F(StripEQ, LabelsUnderTheGraphByBand)
{
    const std::vector<std::string> peak = {"DB", "F", "Q", "-", "+"};
    const std::vector<Zorbine::Rect> peakRects = {
        {0, 58, 9, 9}, {28, 58, 7, 9}, {54, 58, 6, 9}, {3, 76, 5, 5}, {21, 76, 6, 5}};
    const std::vector<std::string> pass = {"HPF", "LPF"};
    const std::vector<Zorbine::Rect> passRects = {{8, 58, 12, 9}, {64, 58, 11, 9}};
    const LabelCase cases[] = {
        {.band = 3, .keys = peak, .rects = peakRects},
        {.band = 1, .keys = peak, .rects = peakRects},
        {.band = 0, .keys = pass, .rects = passRects},
        {.band = 6, .keys = pass, .rects = passRects},
    };
    // Bands 0 and 6 both show the pass pair and so share one set of labels, and the peak and shelf
    // bands tried here share the other.
    for (LabelCase const& c : cases)
    {
        SCOPED_TRACE(c.band);
        fPanel.Connect(1, c.band, false, false);
        const auto labels = fPanel.Labels();
        ASSERT_EQ(c.keys.size(), labels.size());
        for (size_t i = 0; i < labels.size(); ++i)
        {
            EXPECT_EQ(c.keys[i], labels[i].key);
            EXPECT_EQ(c.rects[i].x, labels[i].rect.x);
            EXPECT_EQ(c.rects[i].y, labels[i].rect.y);
            EXPECT_EQ(c.rects[i].width, labels[i].rect.width);
            EXPECT_EQ(c.rects[i].height, labels[i].rect.height);
        }
    }
}

struct ScaleCase
{
    unsigned long scale = 0;
    float range = 0;
};

TEST_F(StripEQ, EQScaleSetsTheGainAxisAndKeepsTheTicks)
{
    const ScaleCase cases[] = {
        {.scale = 0, .range = 3},  {.scale = 1, .range = 6},  {.scale = 2, .range = 12},
        {.scale = 3, .range = 24}, {.scale = 4, .range = 24}, {.scale = 1000, .range = 24},
    };
    fPanel.Connect(1, 3, false, false);
    for (ScaleCase const& c : cases)
    {
        SCOPED_TRACE(c.scale);
        fPanel.SetEQScale(c.scale);
        EXPECT_FLOAT_EQ(-c.range, fPanel.GetGraph()->GetYMin());
        EXPECT_FLOAT_EQ(c.range, fPanel.GetGraph()->GetYMax());
        // The limit applies to the stored scale as well, not just to the axis made from it.
        EXPECT_LE(fPanel.GetEQScale(), 3u);
        EXPECT_EQ(9u, fPanel.GetGraph()->GetYTicks().size());
    }
}

// The band is the one the panel shows, and the section is the one whose enable Value is watched.
// Toggles left at false means the click must change and commit nothing.
struct SmallClickCase
{
    char const* what = "";
    unsigned long band = 0;
    unsigned long modifiers = 0;
    unsigned long section = 0; // whose enable toggles
    bool toggles = false;
};

TEST_F(StripEQ, OptionClickOnTheBackgroundTogglesTheShownBand)
{
    const SmallClickCase cases[] = {
        {.what = "MF", .band = 3, .modifiers = 0x800, .section = 3, .toggles = true},
        {.what = "HPF", .band = 0, .modifiers = 0x800 | 0x200, .section = 0, .toggles = true},
        {.what = "LPF", .band = 6, .modifiers = 0x800, .section = 6, .toggles = true},
        {.what = "plain click", .band = 3, .modifiers = 0, .section = 3},
        {.what = "command click", .band = 3, .modifiers = 0x100, .section = 3},
    };
    for (SmallClickCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        fPanel.Connect(1, c.band, false, false);
        Value* enable = Band(c.section, 4);
        // Starting from off and from on shows a real toggle, 0 to 1 and 1 to 0, and not a click
        // that just sets one state.
        for (float start : {0.0f, 1.0f})
        {
            FXRig::Set(enable, start);
            // Read after the starting value is set, so that the difference below belongs to the
            // click alone.
            const int commits = fRig.Commits();
            // The click is given to the graph and not to the panel, so the way from one to the
            // other is tested too. The point (30, 20) lies inside the graph's 73 by 53.
            fPanel.GetGraph()->DoClick({30, 20}, c.modifiers, false);
            fPanel.GetGraph()->DoMouseUp(c.modifiers);
            EXPECT_EQ(c.toggles ? 1 - start : start, enable->GetUIControlValue());
            EXPECT_EQ(commits + (c.toggles ? 1 : 0), fRig.Commits());
            // Holds whether or not the click toggled anything, because the clicked section is
            // among those shown and its fill depends on its enable.
            EXPECT_EQ(enable->GetUIControlValue() == 1, Visible(c.section)) << "the curve follows";
        }
    }
    // A panel without a model must get through Connect and an option-click; it has no Value to
    // toggle, and its lookups give null.
    EQSmallUI none(nullptr);
    none.Connect(0, 3, false, false);
    none.BackgroundClicked(0x800, false);
    EXPECT_EQ(nullptr, none.GetEQValue(3, 4));
    EXPECT_EQ(nullptr, fPanel.GetEQValue(7, 1)) << "no eighth section";
    fPanel.Connect(9, 3, false, false);
    EXPECT_EQ(nullptr, fPanel.GetEQValue(3, 1)) << "no tenth strip";
}

} // namespace
