// The dynamics page in its three feature sets on a real effects model: which parts exist and
// where, the bare look, the two curves of one channel (the page's without the knee when the
// leveler is there, the strip's with it), the enable button's Value, the readout's hover and
// handle texts, renaming, meters, handles moving together, and unbinding.
#include "PagesRig.h"

#include "pages/DynamicsPageUI.h"
#include "pages/DynamicsSmallUI.h"
#include "pages/RightPage.h"
#include "pages/ThresholdControlPoint.h"

#include "graph/GraphData.h"

#include "controls/ConsoleSkin.h"
#include "controls/LevelMeters.h"
#include "model/MixerMath.h"
#include "usb/NaprilDSP.h"

#include <gtest/gtest.h>

#include <vector>

using namespace PagesTest;

namespace
{

// Whether a view exists and sits exactly at the given place. A missing view gives false, so one
// comparison with the expected flag covers both sets that have the part and sets that lack it.
bool At(Zorbine::View const* view, float x, float y)
{
    if (view == nullptr)
        return false;
    const Zorbine::Point o = view->GetOrigin();
    return o.x == x && o.y == y;
}

// The defaults describe the full set with compressor and leveler, so each case names only what
// differs from it.
struct FeatureCase
{
    char const* what = "";
    uint32_t features = kBothFeatures;
    bool compressor = true;
    bool leveler = true;
    bool bare = false;
    bool knee = false;
    bool detector = true;
    bool outline = false;
};

TEST(DynamicsPage, FeatureSetsDecideThePartsAndTheirPlaces)
{
    // The knee knob and the detector buttons never appear together: the knee belongs to the
    // compressor without the leveler, the detector buttons to the full set. That set without the
    // leveler is also the only one with the bare look and the outline.
    const FeatureCase cases[] = {
        {.what = "compressor and leveler", .features = kBothFeatures},
        {.what = "compressor only",
         .features = kCompressorOnly,
         .leveler = false,
         .bare = true,
         .knee = true,
         .detector = false,
         .outline = true},
        {.what = "neither", .features = kNeither, .compressor = false, .leveler = false, .detector = false},
    };
    for (FeatureCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new rig for each case, since the feature set is given when the rig is made. The page
        // is declared after it and so is destroyed before the model it uses.
        FXRig rig(c.features);
        DynamicsPageUI page(&rig.fModel, &rig.fParent);
        EXPECT_EQ(c.compressor, page.HasCompressor());
        EXPECT_EQ(c.leveler, page.HasLeveler());
        EXPECT_EQ(c.bare, page.GetBareLook());
        EXPECT_EQ(c.outline, page.HasGroupOutline());
        EXPECT_EQ(c.compressor, At(page.GetCompressorEnable(), 218, 2));
        EXPECT_EQ(c.compressor, At(page.GetThresholdKnob(), 20, 32));
        EXPECT_EQ(c.compressor, At(page.GetReleaseKnob(), 200, 32));
        EXPECT_EQ(c.compressor, At(page.GetTrimKnob(), 20, 97));
        EXPECT_EQ(c.knee, At(page.GetKneeKnob(), 80, 97));
        EXPECT_EQ(c.detector, At(page.GetPeakButton(), 149, 95));
        EXPECT_EQ(c.detector, At(page.GetRMSButton(), 193, 95));
        EXPECT_EQ(c.leveler, At(page.GetLevelerEnable(), 218, 158));
        EXPECT_EQ(c.leveler, At(page.GetCompButton(), 20, 193));
        EXPECT_EQ(c.leveler, At(page.GetLimitButton(), 63, 193));
        EXPECT_EQ(c.leveler, At(page.GetLevelerReductionKnob(), 140, 195));
        EXPECT_EQ(c.leveler, At(page.GetLevelerMakeupKnob(), 200, 195));
        EXPECT_EQ(c.leveler, At(page.GetLevelerMeter(), 106, 267));
        // The readout, its meter and its graph exist in every set.
        EXPECT_TRUE(At(page.GetMeter(), 24, 5));
        EXPECT_TRUE(At(page.GetGraph(), 154, 5));
        EXPECT_FLOAT_EQ(73, page.GetGraph()->GetWidth());
        // One curve point for each of the 73 pixels of the graph's width. The 73 points leave 72
        // steps from -48 up to 0, so the second point lies at -48 + 0.667, about -47.33.
        EXPECT_EQ(73u, page.GetCurve()->GetCount());
        EXPECT_FLOAT_EQ(-48 + 48.0f / 72.0f, page.GetCurve()->GetX()[1]);
        for (unsigned long i = 0; i < 73; ++i)
            EXPECT_FLOAT_EQ(page.GetCurve()->GetX()[i], page.GetCurve()->GetY()[i])
                << "unbound: the diagonal";
    }
}

TEST(DynamicsPage, LayoutConstantsAndColoursAreExact)
{
    EXPECT_FLOAT_EQ(112, kDynamicsEnableButtonPlacement.disabledOnCell.x) << "sixth cell at 112, not 110";
    EXPECT_FLOAT_EQ(88, kDynamicsEnableButtonPlacement.disabledOffCell.x);
    EXPECT_FLOAT_EQ(185, kTalkbackButtonPlacement.disabledOnCell.x);
    EXPECT_FLOAT_EQ(13, kTalkbackButtonPlacement.textRect.y);
    EXPECT_FLOAT_EQ(14, kTalkbackButtonPlacement.pressedTextRect.y);
    const Zorbine::Point compressor = PageTitleOrigin(kTextCompressorRect);
    const Zorbine::Point leveler = PageTitleOrigin(kLevelerRect);
    EXPECT_FLOAT_EQ(17, compressor.x);
    EXPECT_FLOAT_EQ(5, compressor.y) << "one pixel above its rectangle";
    EXPECT_FLOAT_EQ(161, leveler.y);
    const Zorbine::RGBAColor dynamicsBG{0, 0.48f, 0.63f, 1}, orange{1, 0.66f, 0, 1};
    // Each pair holds the constant from the page's code and the colour wanted, compared component
    // by component.
    for (auto [colour, want] : {std::pair{kRGBADynamicsBG, dynamicsBG}, std::pair{kThreshCPOrange, orange}})
    {
        EXPECT_FLOAT_EQ(want.red, colour.red);
        EXPECT_FLOAT_EQ(want.green, colour.green);
        EXPECT_FLOAT_EQ(want.blue, colour.blue);
        EXPECT_FLOAT_EQ(want.alpha, colour.alpha);
    }

    FXRig rig;
    DynamicsPageUI page(&rig.fModel, &rig.fParent);
    page.MoveTo(Zorbine::Point{100, 0});
    // Moving the page to x 100 puts the readout 29 to the right and 20 down from there, and the
    // page itself 16 to the right and 136 down. The two have separate places, so MoveTo has to
    // shift both.
    EXPECT_TRUE(At(page.GetReadout(), 129, 20));
    EXPECT_TRUE(At(&page, 116, 136));
    EXPECT_FLOAT_EQ(257, page.GetDimensions().width);
    EXPECT_FLOAT_EQ(83, page.GetReadout()->GetDimensions().height);
    page.ShowHide(false);
    // Hiding the page must hide the readout along with it.
    EXPECT_FALSE(page.GetReadout()->IsVisible());
}

// One channel with both the page and its strip panel bound, on a model of either feature set.
class OneChannel : public ::testing::Test
{
protected:
    // May be called more than once in a test, to go from one feature set to another. It replaces
    // the rig, so Value pointers fetched before a second call are no longer valid.
    void Build(uint32_t features, unsigned long strip = 0)
    {
        TearDown(); // the views go before the model they are bound to
        fRig = std::make_unique<FXRig>(features);
        // The -20 and 4 are repeated as constants in the two curve helpers below. A test that
        // changes items 2 or 3 can no longer use those helpers, while trim and knee are read from
        // the model each time.
        FXRig::Set(fRig->Comp(strip, 2), -20);
        FXRig::Set(fRig->Comp(strip, 3), 4);
        FXRig::Set(fRig->Comp(strip, 6), 0);
        FXRig::Set(fRig->Comp(strip, 7), 1);
        fPage = std::make_unique<DynamicsPageUI>(&fRig->fModel, &fRig->fParent);
        fStrip = std::make_unique<DynamicsSmallUI>(&fRig->fModel);
        fPage->Connect(strip, false);
        fStrip->Connect(strip, false);
        fStripNumber = strip;
    }
    void TearDown() override
    {
        // Resetting an empty pointer does nothing, so this can run before the first Build and
        // again after the test.
        fStrip.reset();
        fPage.reset();
    }
    // Whether a curve is the knee curve for the channel's Values, or the fixed-knee one.
    bool IsKneeCurve(GraphData& data)
    {
        // The wanted curve is computed over the x positions of the curve under test, with the trim
        // and knee the model holds at this moment. It therefore stays right after a test has
        // changed the knee.
        std::vector<float> knee(data.GetCount());
        NaprilDSP::VardexAPI::CompressorStaticGainCurve(
            knee.data(), data.GetX(), static_cast<int>(knee.size()), -20, 4, Trim(), Knee());
        return Same(knee, data);
    }
    // Uses the curve function that takes no knee argument; everything else goes in as for the knee
    // curve.
    bool IsFixedKneeCurve(GraphData& data)
    {
        std::vector<float> fixed(data.GetCount());
        CompressorStaticGainCurve(fixed.data(), data.GetX(), static_cast<int>(fixed.size()), -20, 4, Trim());
        return Same(fixed, data);
    }
    // Compares only the y values, since both curves share their x values. The tolerance of 0.0001
    // allows for rounding.
    static bool Same(std::vector<float> const& want, GraphData& data)
    {
        for (size_t i = 0; i < want.size(); ++i)
            if (std::fabs(want[i] - data.GetY()[i]) > 1e-4f)
                return false;
        return true;
    }
    float Trim() { return fRig->Comp(fStripNumber, 6)->GetHardwareValue(); }
    float Knee() { return fRig->Comp(fStripNumber, 7)->GetHardwareValue(); }

    std::unique_ptr<FXRig> fRig;
    std::unique_ptr<DynamicsPageUI> fPage;
    std::unique_ptr<DynamicsSmallUI> fStrip;
    unsigned long fStripNumber = 0;
};

TEST_F(OneChannel, WithTheLevelerThePageIgnoresTheKneeThatTheStripUses)
{
    Build(kBothFeatures);
    // Makes sure that the knee was really set, since the checks below need the two kinds of curve
    // to differ.
    ASSERT_NE(0.0f, Knee());
    EXPECT_TRUE(IsFixedKneeCurve(*fPage->GetCurve())) << "the page's curve keeps its fixed knee";
    EXPECT_FALSE(IsKneeCurve(*fPage->GetCurve()));
    EXPECT_TRUE(IsKneeCurve(*fStrip->GetCurve())) << "the strip's curve uses the knee Value";

    // The knee Value is registered with the page and updates it, to the same curve.
    FXRig::Set(fRig->Comp(0, 7), 3);
    EXPECT_TRUE(IsFixedKneeCurve(*fPage->GetCurve()));
    EXPECT_TRUE(IsKneeCurve(*fStrip->GetCurve()));
}

// Here the page's curve follows the knee Value, which its knob is bound to. The second check sets
// the Value to 0, the edge of its use, where the curve has a corner.
TEST_F(OneChannel, WithoutTheLevelerThePageDrawsTheKneeCurveAndItsKnobDrivesIt)
{
    Build(kCompressorOnly);
    EXPECT_TRUE(IsKneeCurve(*fPage->GetCurve()));
    EXPECT_EQ(fRig->Comp(0, 7), fPage->GetKneeKnob()->GetBoundValue());
    FXRig::Set(fRig->Comp(0, 7), 0);
    EXPECT_TRUE(IsKneeCurve(*fPage->GetCurve())) << "a knee of 0: the hard corner";
}

TEST_F(OneChannel, TheEnableButtonDrivesCompEnableWithTheLevelerAndDynamicsEnableWithout)
{
    Build(kBothFeatures);
    EXPECT_EQ(fRig->Comp(0, 1), fPage->GetCompressorEnable()->BoundValue());
    // Building again replaces the model, so the Value wanted is looked up in the new rig and not
    // kept from before.
    Build(kCompressorOnly);
    EXPECT_EQ(fRig->fModel.GetInputChannelStripValueByName(0, kPageDynamics, 1, 0),
              fPage->GetCompressorEnable()->BoundValue());
    // Without this, the comparison above would also pass if the lookup and the button both gave
    // null.
    EXPECT_NE(nullptr, fPage->GetCompressorEnable()->BoundValue());
}

TEST_F(OneChannel, DraggingEitherHandleMovesTheOtherAndTheKnobsButNotItself)
{
    Build(kBothFeatures);
    Value* threshold = fRig->Comp(0, 2);
    // The first coordinate of a handle is the threshold. Page and strip are bound to the same
    // Value, so moving one handle reaches the other through the model and not directly.
    fPage->GetHandle()->Set(-36, -10);
    EXPECT_FLOAT_EQ(-36, fStrip->GetHandle()->GetX());
    // The knobs work with the control value, while the handles show the threshold itself, so the
    // knobs are compared with the control value and not with -36.
    EXPECT_FLOAT_EQ(threshold->GetUIControlValue(), fPage->GetThresholdKnob()->GetValue());
    EXPECT_FLOAT_EQ(threshold->GetUIControlValue(), fStrip->GetThresholdKnob()->GetValue());
    fStrip->GetHandle()->Set(-12, -10);
    EXPECT_FLOAT_EQ(-12, fPage->GetHandle()->GetX());
    // The Value behind the handles reports the threshold in the handles' own scale, so the -12 can
    // be compared directly.
    EXPECT_FLOAT_EQ(-12, fRig->Handled(threshold)->GetControlPointValue());
}

TEST_F(OneChannel, ReadoutShowsTheHoveredKnobAndKeepsItThenTheClickedHandle)
{
    Build(kBothFeatures);
    DynamicsDisplay* readout = fPage->GetReadout();
    EXPECT_EQ("", Utf8(readout->GetText()));

    Value* release = fRig->Comp(0, 5);
    // 500 is shown in ms. The later 1500 lies above the change to seconds at 1000, so the readout
    // has to pick the unit again when the Value changes under the mouse.
    FXRig::Set(release, 500);
    // Through the knob itself, as the mouse reaches it.
    fPage->GetReleaseKnob()->DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {5, 5}, 0);
    EXPECT_EQ("RELEASE: " + Utf8(release->GetUIStringWithHardwareValue(release->GetHardwareValue())),
              Utf8(readout->GetText()));
    EXPECT_NE(std::string::npos, Utf8(readout->GetText()).find("ms"));
    FXRig::Set(release, 1500);
    EXPECT_NE(std::string::npos, Utf8(readout->GetText()).find("sec")) << "follows, in seconds from 1000 ms";
    fPage->GetReleaseKnob()->DoMousePosition(Zorbine::View::kMouseLeft, {50, 50}, 0);
    EXPECT_EQ(0u, Utf8(readout->GetText()).find("RELEASE: ")) << "leaving the knob keeps it";

    // Calls the mouse-over handler directly with a leveler knob. The readout must go on showing
    // the release.
    fPage->GeneralKnobOnMouseOver(fPage->GetLevelerMakeupKnob(), true);
    EXPECT_EQ(0u, Utf8(readout->GetText()).find("RELEASE: ")) << "the leveler knobs never change it";

    // Selecting the handle replaces the release text by the threshold, without the mouse passing
    // over a knob.
    fPage->ControlsSelected(0, fPage->GetHandle());
    Value* threshold = fRig->Comp(0, 2);
    EXPECT_EQ("THRESHOLD: " + Utf8(threshold->GetUIStringWithHardwareValue(threshold->GetHardwareValue())),
              Utf8(readout->GetText()));
    // The strip's handle is dragged, not the page's own: the page's readout has to follow the
    // shared threshold Value whoever changes it. The expected text is therefore computed after the
    // move.
    fStrip->GetHandle()->Set(-30, 0);
    EXPECT_EQ("THRESHOLD: " + Utf8(threshold->GetUIStringWithHardwareValue(threshold->GetHardwareValue())),
              Utf8(readout->GetText()))
        << "follows a drag";
    EXPECT_NE(std::string::npos, Utf8(readout->GetText()).find("-30"));

    // Unbinding must clear the text, leave the meter registered with no Value and take the Value
    // from the handle. A registration left behind would keep the meter tied to a channel it no
    // longer shows.
    fPage->Disconnect();
    EXPECT_EQ("", Utf8(readout->GetText()));
    EXPECT_EQ(0u, fPage->GetMeter()->NumRegistrations());
    EXPECT_EQ(nullptr, fPage->GetHandle()->GetBoundValue());
}

TEST_F(OneChannel, RenamingTheChannelUpdatesTheNameLine)
{
    Build(kBothFeatures);
    const std::string before = Utf8(fPage->GetReadout()->GetChannelName());
    Value* name = fRig->fModel.GetInputChannelStripValueByName(0, 0, 8, 0);
    ASSERT_NE(nullptr, name);
    name->SetStringFromView(UString("Kick", UString::kOneByteEncoding), nullptr);
    // The text is compared with the one from before as well, so a name line that had contained
    // "Kick" from the start could not pass.
    EXPECT_NE(before, Utf8(fPage->GetReadout()->GetChannelName()));
    EXPECT_NE(std::string::npos, Utf8(fPage->GetReadout()->GetChannelName()).find("Kick"));
}

// One binding of the meter and the number of places it must show: 3 for a mono channel, 5 for a
// pair.
struct PageMeterCase
{
    char const* what = "";
    unsigned long strip = 0;
    bool hidePair = false;
    uint32_t places = 0;
};

TEST(DynamicsPage, MetersMonoAndStereoAndThePairValueMissingCountsAsStereo)
{
    const PageMeterCase cases[] = {
        {.what = "mono", .strip = 0, .places = 3},
        {.what = "pair", .strip = 2, .places = 5},
        {.what = "pair Value missing: a mono strip bound as a pair",
         .strip = 0,
         .hidePair = true,
         .places = 5},
    };
    for (PageMeterCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        FXRig rig;
        // Set before Connect, because that is when the page asks for the pair Value. When it finds
        // none, it must take the channel for a pair and show 5 places even on strip 0.
        rig.fModel.fHidePairValue = c.hidePair;
        DynamicsPageUI page(&rig.fModel, &rig.fParent);
        page.Connect(c.strip, false);
        DynamicsLevels* meter = page.GetMeter();
        EXPECT_EQ(c.places, meter->GetNumPlaces());
        EXPECT_EQ(rig.Comp(c.strip, 9, 0), meter->GetLevelValue(0));
        // The last place holds item 13 in both layouts, at index 2 for mono and index 4 for a
        // pair. Item 9 is always first, and in a pair its second side follows at index 1.
        EXPECT_EQ(rig.Comp(c.strip, 13, 0), meter->GetLevelValue(c.places - 1));
        if (c.places == 5)
        {
            EXPECT_EQ(rig.Comp(c.strip, 9, 1), meter->GetLevelValue(1));
        }
        page.Disconnect();
    }
}

TEST(DynamicsPage, CommandShiftOptionClickTogglesTheBareLookAndNothingElseDoes)
{
    FXRig rig;
    DynamicsPageUI page(&rig.fModel, &rig.fParent);
    EXPECT_FALSE(page.GetBareLook());
    // Two of the three modifier keys are not enough; the look changes only with all three held.
    page.DoClick({30, 200}, kCommand | kShift, false);
    EXPECT_FALSE(page.GetBareLook());
    page.DoClick({30, 200}, kCommand | kShift | kOption, false);
    EXPECT_TRUE(page.GetBareLook());
    // The toggle changes the look but creates no parts: the outline was left out when the page was
    // built with the leveler.
    EXPECT_FALSE(page.HasGroupOutline()) << "never built with the leveler";
    page.DoClick({30, 200}, kCommand | kShift | kOption, false);
    EXPECT_FALSE(page.GetBareLook());
}

TEST(DynamicsPage, WithoutADeviceNothingIsBuiltOrBound)
{
    // There is no FXRig in this test, so the skin pictures are requested here, before the page is
    // made.
    ControlsTest::UseSkinPictures();
    Zorbine::View parent;
    DynamicsPageUI page(nullptr, &parent);
    // Connecting without a model must be harmless and leave everything unbound.
    page.Connect(0, false);
    EXPECT_FALSE(page.HasCompressor());
    EXPECT_EQ(nullptr, page.GetThresholdKnob());
    EXPECT_EQ(nullptr, page.GetDynamicsValue(DynamicsPageUI::kCompressor, 2, 0));
    // The handle itself exists even without a device; only its Value is missing. The knobs, in
    // contrast, are not created at all.
    EXPECT_EQ(nullptr, page.GetHandle()->GetBoundValue());
}

} // namespace
