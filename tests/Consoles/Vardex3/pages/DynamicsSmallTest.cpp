// The threshold handle and the strip's dynamics panel on a real effects model: the handle's band
// and line, drags that stop at the range and reach the other handles but not the dragging one,
// the curve from the channel's Values (knee included), meters mono and stereo, rebinding.
#include "PagesRig.h"

#include "pages/DynamicsSmallUI.h"
#include "pages/ThresholdControlPoint.h"

#include "graph/GraphData.h"

#include "controls/Knobs.h"
#include "controls/LevelMeters.h"
#include "usb/NaprilDSP.h"

#include <gtest/gtest.h>

#include <vector>

using namespace PagesTest;

namespace
{

using CountingHandle = Counting<ThresholdControlPoint>;

// Stands in for the pane's owner and only counts callbacks, so a test can tell a click that hit a
// handle from one that reached the background.
class RecordingListener : public GraphPaneListener
{
public:
    void ControlsSelected(unsigned long count, GraphControlPoint*) override
    {
        // The extra one makes a notification with a count of zero visible too: an empty selection
        // adds 1, a single handle adds 2, and the total stays 0 only if no call came.
        fSelected += static_cast<int>(count) + 1;
    }
    void BackgroundClicked(unsigned long, bool) override { ++fBackground; }
    int fSelected = 0;
    int fBackground = 0;
};

// A 45 x 45 transfer graph as the strip builds it, with two handles on input strip 0's threshold.
class ThresholdHandles : public ::testing::Test
{
protected:
    // Both handles sit on one pane and are connected to one Value, so moving either shows what the
    // other is told.
    void SetUp() override
    {
        fCurve = SetUpTransferGraph(fPane, kDynamicsSmallGraphRect, kDynamicsSmallGraphSize, kRGBADynamicsBG,
                                    45, fFirst);
        fSecond = fPane.AddControlPoint(std::make_unique<CountingHandle>(fPane));
        fSecond->SetBounds(-48, 0, -48, 0);
        fThreshold = fRig.Handled(fRig.Comp(0, 2));
        // A fatal failure here ends SetUp before the null pointer is used; the test body is then
        // skipped, but TearDown still runs.
        ASSERT_NE(nullptr, fThreshold);
        fFirst->Connect(fThreshold, true);
        fSecond->Connect(fThreshold, false);
    }
    // Detaches both handles while the Value and the pane still exist; the fixture's members are
    // destroyed only after this returns.
    void TearDown() override
    {
        fFirst->Disconnect();
        fSecond->Disconnect();
    }
    // Declaration order matters: members are destroyed in reverse, so the pane goes before the
    // listener whose address it was given, and both go before the rig that supplies the threshold
    // Value.
    FXRig fRig;
    RecordingListener fListener;
    GraphPane fPane{&fListener};
    GraphData* fCurve = nullptr;
    ThresholdControlPoint* fFirst = nullptr;
    // Not owned here: the pane received the handle as a unique_ptr and returned this pointer for
    // the test to observe it.
    CountingHandle* fSecond = nullptr;
    ValuePreemptiveWithControlPoints* fThreshold = nullptr;
};

struct BandCase
{
    char const* what = "";
    float threshold = 0;
    float px = 0; // the threshold's pixel column
};

TEST_F(ThresholdHandles, BandSpansFromTwoAndAHalfLeftToTwoRightOfTheColumnOverTheWholeHeight)
{
    // The graph spreads 48 dB over 45 pixels, so the column is (threshold + 48) * 45 / 48; for -24
    // that is 24 * 45 / 48 = 22.5.
    const BandCase cases[] = {
        {.what = "left edge", .threshold = -48, .px = 0},
        {.what = "middle", .threshold = -24, .px = 22.5f},
        {.what = "right edge", .threshold = 0, .px = 45},
    };
    for (BandCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The threshold is changed on the Value and never on the handle, so the position checked
        // next must have arrived through the connection.
        FXRig::Set(fThreshold, c.threshold);
        EXPECT_FLOAT_EQ(c.threshold, fFirst->GetX());
        const Zorbine::Rect box = fFirst->GetBox();
        // The band is not clipped to the graph: at -48 it starts at -2.5, and at 0 it ends at 47,
        // two pixels past the right edge.
        EXPECT_FLOAT_EQ(c.px - 2.5f, box.x);
        EXPECT_FLOAT_EQ(4.5f, box.width);
        EXPECT_FLOAT_EQ(0, box.y);
        EXPECT_FLOAT_EQ(45, box.height);
        const Zorbine::Rect line = fFirst->GetLine();
        // The line runs from 1 left to 0.5 right of the column, which leaves 1.5 pixels of band on
        // either side of it.
        EXPECT_FLOAT_EQ(c.px - 1, line.x);
        EXPECT_FLOAT_EQ(1.5f, line.width);
        // Both edges count as hits and a tenth of a pixel beyond them misses: for column 22.5, 20
        // and 24.5 are inside, 19.9 and 24.6 outside.
        EXPECT_TRUE(fFirst->Contains({c.px - 2.5f, 10})) << "left edge of the band";
        EXPECT_TRUE(fFirst->Contains({c.px + 2.0f, 44})) << "right edge of the band";
        EXPECT_FALSE(fFirst->Contains({c.px - 2.6f, 10}));
        EXPECT_FALSE(fFirst->Contains({c.px + 2.1f, 10}));
    }
}

// A point handed to the handle in graph units, and the threshold expected afterwards; y has no
// influence on the expected value.
struct DragCase
{
    char const* what = "";
    float x = 0, y = 0;
    float stored = 0;
};

TEST_F(ThresholdHandles, DragStopsAtTheRangeAndMovesTheOtherHandleButNotItself)
{
    FXRig::Set(fThreshold, -20);
    // The cases run in order on the same Value without a reset. The last one therefore asks for 0
    // when 0 is already stored, and still has to produce one callback and one commit.
    const DragCase cases[] = {
        {.what = "inside", .x = -30, .y = -10, .stored = -30},
        {.what = "beyond the left edge", .x = -80, .y = -10, .stored = -48},
        {.what = "beyond the right edge", .x = 12, .y = -10, .stored = 0},
        {.what = "a purely vertical drag", .x = 0, .y = -40, .stored = 0},
    };
    for (DragCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both counters keep running across the cases, so each case compares with the count taken
        // just before its own step.
        const int before = fSecond->fCalls;
        const int commits = fRig.Commits();
        fFirst->Set(c.x, c.y);
        EXPECT_FLOAT_EQ(c.stored, fThreshold->GetControlPointValue());
        EXPECT_FLOAT_EQ(c.stored, fFirst->GetX());
        EXPECT_FLOAT_EQ(c.stored, fSecond->GetX()) << "the other handle follows";
        EXPECT_EQ(before + 1, fSecond->fCalls);
        EXPECT_EQ(commits + 1, fRig.Commits()) << "each drag step reaches the hardware";
    }
    const int calls = fSecond->fCalls;
    // The roles are swapped: now the counting handle is the one dragged. Its count must stand
    // still, while the first handle's new position proves that the value did go through.
    fSecond->Set(-10, -10);
    EXPECT_EQ(calls, fSecond->fCalls) << "the dragging handle is not called back";
    EXPECT_FLOAT_EQ(-10, fFirst->GetX());
}

TEST_F(ThresholdHandles, ThePaneGrabsButNeverSelectsItAndAMissFallsToTheBackground)
{
    FXRig::Set(fThreshold, -24); // column 22.5
    // At -24 the band covers columns 20 to 24.5, so x = 22 is a hit. Both handles lie on the same
    // column, which is why the checks below do not depend on which of them was grabbed.
    fPane.DoClick({22, 20}, 0, false);
    EXPECT_FALSE(fFirst->IsSelected());
    EXPECT_FALSE(fSecond->IsSelected());
    EXPECT_EQ(0, fListener.fBackground);
    fPane.DoTrack({31, 5}, 0); // 9 pixels right: 9.6 dB
    fPane.DoMouseUp(0);
    // Moving by the distance dragged gives -24 + 9.6 = -14.4, and taking pixel 31 itself gives
    // about -14.9; the limits of -16 and -13 accept both.
    EXPECT_GT(fThreshold->GetControlPointValue(), -16.0f) << "moved right by about 9 pixels";
    EXPECT_LT(fThreshold->GetControlPointValue(), -13.0f);
    EXPECT_FLOAT_EQ(fThreshold->GetControlPointValue(), fSecond->GetX());

    // The handles are now near column 31, so x = 5 is well outside their bands and the click
    // counts as one on the background.
    fPane.DoClick({5, 20}, 0, false);
    fPane.DoMouseUp(0);
    EXPECT_EQ(1, fListener.fBackground);
}

class StripPanel : public ::testing::Test
{
protected:
    // Disconnecting first lets a test bind the same panel repeatedly without keeping the previous
    // strip's registrations. It also runs before the first binding, when nothing is connected yet.
    void Connect(unsigned long strip, bool output = false)
    {
        fPanel.Disconnect();
        fPanel.Connect(strip, output);
    }
    // The curve the panel should show for a threshold, ratio, trim and knee.
    static std::vector<float> Expected(GraphData& data, float t, float r, float m, float k)
    {
        std::vector<float> out(data.GetCount());
        // The expected heights come from the library's own curve function at the graph's own x
        // positions. The comparison thus shows whether the panel passes the right parameters, not
        // whether the formula or the x grid is right.
        NaprilDSP::VardexAPI::CompressorStaticGainCurve(out.data(), data.GetX(), static_cast<int>(out.size()),
                                                        t, r, m, k);
        return out;
    }
    // The panel holds on to the address of this rig's model, so the rig has to be declared first
    // and outlive it.
    FXRig fRig;
    DynamicsSmallUI fPanel{&fRig.fModel};
};

TEST_F(StripPanel, BuildsItsGraphKnobsAndMeterWhereTheLayoutSaysAndStartsUnbound)
{
    EXPECT_FLOAT_EQ(82, fPanel.GetDimensions().width);
    EXPECT_FLOAT_EQ(89, fPanel.GetDimensions().height);
    // 45 points make 44 steps over 48 dB, about 1.09 dB each, so the second point lies near -46.91
    // and the last exactly on 0.
    EXPECT_EQ(45u, fPanel.GetCurve()->GetCount());
    EXPECT_FLOAT_EQ(-48, fPanel.GetCurve()->GetX()[0]);
    EXPECT_FLOAT_EQ(-48 + 48.0f / 44.0f, fPanel.GetCurve()->GetX()[1]);
    EXPECT_FLOAT_EQ(0, fPanel.GetCurve()->GetX()[44]);
    EXPECT_FLOAT_EQ(45, fPanel.GetGraph()->GetWidth());
    const Zorbine::Point meter = fPanel.GetMeter()->GetOrigin();
    EXPECT_FLOAT_EQ(57, meter.x);
    EXPECT_FLOAT_EQ(5, meter.y);
    EXPECT_FLOAT_EQ(13, fPanel.GetThresholdKnob()->GetOrigin().x);
    EXPECT_FLOAT_EQ(40, fPanel.GetRatioKnob()->GetOrigin().x);
    EXPECT_FLOAT_EQ(55, fPanel.GetRatioKnob()->GetOrigin().y);
    EXPECT_EQ(nullptr, fPanel.GetHandle()->GetBoundValue());
    EXPECT_EQ(0u, fPanel.GetMeter()->NumRegistrations());
}

TEST_F(StripPanel, CurveFollowsThresholdRatioTrimAndKneeWithoutMovingTheHandleForTrimOrKnee)
{
    // Parameters 2, 3, 6 and 7 are threshold, ratio, trim and knee. They are set before the panel
    // connects, so the first comparison covers the curve drawn on binding, without any later
    // change notification.
    FXRig::Set(fRig.Comp(0, 2), -24);
    FXRig::Set(fRig.Comp(0, 3), 4);
    FXRig::Set(fRig.Comp(0, 6), -3);
    FXRig::Set(fRig.Comp(0, 7), 2);
    Connect(0);
    GraphData& data = *fPanel.GetCurve();
    // Trim and knee are read back in hardware units instead of reusing the numbers set above, so
    // any rounding inside the Values does not show up as a curve error.
    const float knee = fRig.Comp(0, 7)->GetHardwareValue();
    const float trim = fRig.Comp(0, 6)->GetHardwareValue();
    auto expected = Expected(data, -24, fRig.Handled(fRig.Comp(0, 3))->GetControlPointValue(), trim, knee);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], data.GetY()[i], 1e-5) << i;
    EXPECT_FLOAT_EQ(-24, fPanel.GetHandle()->GetX());

    // From here on the panel is already bound, so the curve can match only if each change triggers
    // a new computation.
    FXRig::Set(fRig.Comp(0, 7), 0); // a hard corner
    FXRig::Set(fRig.Comp(0, 6), 0);
    EXPECT_FLOAT_EQ(-24, fPanel.GetHandle()->GetX()) << "trim and knee leave the handle";
    expected = Expected(data, -24, fRig.Handled(fRig.Comp(0, 3))->GetControlPointValue(),
                        fRig.Comp(0, 6)->GetHardwareValue(), fRig.Comp(0, 7)->GetHardwareValue());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], data.GetY()[i], 1e-5) << i;
    // Index 44 is the point at 0 dB input. Threshold -24 and ratio 4 alone would give -24 + 24 / 4
    // = -18 there, so the curve must include 18 dB of make-up gain for the output to equal the
    // trim.
    EXPECT_NEAR(fRig.Comp(0, 6)->GetHardwareValue(), data.GetY()[44], 1e-4) << "0 dB comes out at the trim";

    // With a ratio of 1 nothing is compressed, so the threshold, still at -24, must leave no trace
    // in the curve.
    FXRig::Set(fRig.Comp(0, 3), 1);
    const float ratio1Trim = fRig.Comp(0, 6)->GetHardwareValue();
    for (size_t i = 0; i < data.GetCount(); ++i)
        EXPECT_NEAR(data.GetX()[i] + ratio1Trim, data.GetY()[i], 1e-4)
            << "ratio 1: the diagonal plus the trim";
}

TEST_F(StripPanel, DraggingTheHandleTurnsTheKnobAndRedrawsTheCurve)
{
    FXRig::Set(fRig.Comp(0, 3), 4);
    Connect(0);
    const float knobBefore = fPanel.GetThresholdKnob()->GetValue();
    fPanel.GetHandle()->Set(-40, -20);
    Value* threshold = fRig.Comp(0, 2);
    EXPECT_FLOAT_EQ(-40, fRig.Handled(threshold)->GetControlPointValue());
    EXPECT_FLOAT_EQ(threshold->GetUIControlValue(), fPanel.GetThresholdKnob()->GetValue());
    // Guards against a knob that never moved; it relies on the strip's initial threshold not being
    // -40 already.
    EXPECT_NE(knobBefore, fPanel.GetThresholdKnob()->GetValue());
    GraphData& data = *fPanel.GetCurve();
    const auto expected = Expected(data, -40, fRig.Handled(fRig.Comp(0, 3))->GetControlPointValue(),
                                   fRig.Comp(0, 6)->GetHardwareValue(), fRig.Comp(0, 7)->GetHardwareValue());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], data.GetY()[i], 1e-5) << "recomputed at " << i;
}

// The first four fields set up the binding; stereo is the expected outcome and not an input.
struct MeterCase
{
    char const* what = "";
    unsigned long strip = 0;
    bool output = false;
    bool hidePair = false;
    bool stereo = false;
};

TEST_F(StripPanel, MetersMonoAndStereoAndThePairValueMissingCountsAsStereo)
{
    const MeterCase cases[] = {
        {.what = "mono input", .strip = 0},
        {.what = "input pair", .strip = 2, .stereo = true},
        {.what = "output pair", .strip = 0, .output = true, .stereo = true},
        // Without the pair Value a mono strip is bound as a pair: its second bar shows whatever
        // the model gives for a second channel the strip does not have.
        {.what = "pair Value missing", .strip = 0, .hidePair = true, .stereo = true},
    };
    for (MeterCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Set before connecting, because the choice between mono and pair is made while binding.
        // Every case assigns it, so a case never inherits the setting of the one before.
        fRig.fModel.fHidePairValue = c.hidePair;
        Connect(c.strip, c.output);
        DynamicsLevelsSmall* meter = fPanel.GetMeter();
        // One place for each level bar plus one for gain reduction: two for mono, three for
        // stereo.
        EXPECT_EQ(c.stereo ? 3u : 2u, meter->GetNumPlaces());
        EXPECT_EQ(fRig.Comp(c.strip, 9, 0, c.output), meter->GetLevelValue(0));
        if (c.stereo)
        {
            EXPECT_EQ(fRig.Comp(c.strip, 9, 1, c.output), meter->GetLevelValue(1));
        }
        EXPECT_EQ(fRig.Comp(c.strip, 13, 0, c.output), meter->GetLevelValue(c.stereo ? 2 : 1))
            << "gain reduction last";
    }
}

TEST_F(StripPanel, ReconnectingLeavesOneRegistrationAndDisconnectLeavesNone)
{
    Connect(0);
    Connect(0);
    auto* threshold = fRig.Handled(fRig.Comp(0, 2));
    // The Value keeps handles in a list of their own, apart from its ordinary controls. The cast
    // to the base pointer gives std::count the type that this list holds.
    EXPECT_EQ(1, std::count(threshold->GetControlPoints().begin(), threshold->GetControlPoints().end(),
                            static_cast<UIControl*>(fPanel.GetHandle())));
    const unsigned long withPanel = threshold->GetNumUIControls();
    fPanel.Disconnect();
    // The handle is not part of this difference; its removal shows in the control point list,
    // checked next.
    EXPECT_EQ(withPanel - 2, threshold->GetNumUIControls()) << "the panel and its knob";
    EXPECT_TRUE(threshold->GetControlPoints().empty());
    EXPECT_EQ(0u, fPanel.GetMeter()->NumRegistrations());
    FXRig::Set(threshold, -30);
    EXPECT_NE(-30, fPanel.GetHandle()->GetX()) << "an unbound handle stays";

    // A panel without a model must survive Connect: lookups return null and the handle stays
    // unbound.
    DynamicsSmallUI none(nullptr);
    none.Connect(1, false);
    EXPECT_EQ(nullptr, none.GetDynamicsValue(2, 0));
    EXPECT_EQ(nullptr, none.GetHandle()->GetBoundValue());
}

} // namespace
