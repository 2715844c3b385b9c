// The linear scale with its detents and the slider kit: the reference slider's drag, click,
// double-click, steps and wheel; pointer positions far off the track; a slider without a step;
// the thermometer's lit and unlit parts and its recorded drawing; the plain block.
#include "TunerTestKit.h"

#include "tuner/LinearControlScale.h"
#include "tuner/SliderKit.h"

#include <cmath>
#include <limits>

using namespace TunerTest;
using Range = LinearControlScale::Range;

namespace
{

TEST(LinearScale, MapsAndBounds)
{
    LinearControlScale scale(400, 480);
    EXPECT_DOUBLE_EQ(scale.FractionToValue(0.5), 440);
    EXPECT_DOUBLE_EQ(scale.ValueToFraction(440), 0.5);
    EXPECT_DOUBLE_EQ(scale.ValueToFraction(480), 1);
    EXPECT_DOUBLE_EQ(scale.FractionToValue(1.0), 480);
    EXPECT_DOUBLE_EQ(scale.FractionToValue(-0.1), 400) << "outside the travel: the minimum";
    EXPECT_DOUBLE_EQ(scale.FractionToValue(1.1), 400);
    EXPECT_DOUBLE_EQ(scale.GetDefaultIncrement(0), 0.1);
    EXPECT_DOUBLE_EQ(scale.GetFineIncrement(0), 0.01);
    struct Case
    {
        double in, out;
    };
    for (Case c : {Case{399, 400}, Case{481, 480}, Case{std::nan(""), 480}, Case{450, 450}})
    {
        double v = c.in;
        scale.Bound(v);
        EXPECT_EQ(v, c.out) << c.in;
    }
}

TEST(LinearScale, Detents)
{
    LinearControlScale scale(400, 480);
    scale.AddDetent(440);
    EXPECT_EQ(scale.GetRanges(),
              (std::vector<Range>{{0, 0.45, 400, 440}, {0.45, 0.55, 440, 440}, {0.55, 1, 440, 480}}));
    for (double f : {0.45, 0.5, 0.55})
        EXPECT_DOUBLE_EQ(scale.FractionToValue(f), 440) << f;
    EXPECT_DOUBLE_EQ(scale.ValueToFraction(440), 0.5);
    EXPECT_DOUBLE_EQ(scale.ValueToFraction(420), 0.225);
    EXPECT_NEAR(scale.FractionToValue(0.6), 444.4444, 1e-4);
    scale.AddDetent(440);
    scale.AddDetent(500);
    EXPECT_EQ(scale.GetRanges().size(), 3u) << "a second detent on a value, or one outside, changes nothing";

    scale.SetMinMax(420, 460);
    EXPECT_EQ(scale.GetRanges(),
              (std::vector<Range>{{0, 0.45, 420, 440}, {0.45, 0.55, 440, 440}, {0.55, 1, 440, 460}}));

    // At the maximum: the stretch 0.95 to 1. At the minimum: no piece without travel in front of it,
    // so no fraction divides by zero.
    LinearControlScale top(400, 480);
    top.AddDetent(480);
    EXPECT_EQ(top.GetRanges(), (std::vector<Range>{{0, 0.95, 400, 480}, {0.95, 1, 480, 480}}));
    EXPECT_DOUBLE_EQ(top.FractionToValue(1), 480);
    LinearControlScale bottom(400, 480);
    bottom.AddDetent(400);
    EXPECT_EQ(bottom.GetRanges(), (std::vector<Range>{{0, 0.05, 400, 400}, {0.05, 1, 400, 480}}));
    for (double f : {0.0, 0.03, 0.05})
        EXPECT_DOUBLE_EQ(bottom.FractionToValue(f), 400) << f;
    EXPECT_DOUBLE_EQ(bottom.ValueToFraction(400), 0.025);
    // A detent closer than one width to another would run the travel backwards: refused.
    bottom.AddDetent(403);
    EXPECT_EQ(bottom.GetRanges().size(), 2u);
    LinearControlScale nearBottom(400, 480);
    nearBottom.AddDetent(402);
    EXPECT_DOUBLE_EQ(nearBottom.GetMin(), 400);
    EXPECT_DOUBLE_EQ(nearBottom.FractionToValue(0), 400);
    EXPECT_TRUE(std::isfinite(nearBottom.ValueToFraction(401)));
}

// The reference slider as the tuner builds it, with a client that logs what it hears.
class ReferenceSlider : public ::testing::Test, public SliderPane::Client
{
protected:
    ReferenceSlider()
    {
        ControlsTest::UseSkinPictures();
        fSlider = std::make_unique<SliderPane>(
            std::make_unique<InvisibleSliderThumb>(MainPane::Boxes::Fader1::kThumb),
            std::make_unique<ThermometerTrack>(GetIconMgr().GetIconSet(6), 1, 0, 5, 0, 0, 0, true),
            std::make_unique<LinearControlScale>(400, 480));
        fSlider->PreSetBox(MainPane::Boxes::Fader1::kBox);
        fSlider->SetRect(MainPane::Boxes::Fader1::kBox);
        fSlider->SetDefaultIncrement(0.1);
        fSlider->SetFineIncrement(0.01);
        fSlider->SetJumpClick(true);
        fSlider->SetDefault(440);
        fSlider->UseDefault(true);
        fSlider->SetValue(440, 0);
        fSlider->SetClient(this);
        fParent.SetDimensions(490, 150);
        fSlider->PlaceInView(&fParent, 359, 139);
        fSlider->ShowHide(true);
    }
    ~ReferenceSlider() override { SliderPane::s_dragging = false; }
    void SliderPaneChanged(SliderPane*, float value) override { fHeard.push_back(value); }

    ThermometerTrack& Track() { return *static_cast<ThermometerTrack*>(fSlider->GetTrack()); }

    Zorbine::View fParent;
    std::unique_ptr<SliderPane> fSlider;
    std::vector<float> fHeard;
};

TEST_F(ReferenceSlider, DragSnapsToTheStepAndReportsTheValue)
{
    // 37.26 / 80 of the 67-pixel track is x = 31.2: whole pixels only, so drive the fraction.
    fSlider->SetFraction((437.26 - 400) / 80, 0);
    EXPECT_NEAR(fSlider->GetValue(), 437.3, 1e-9);
    ASSERT_EQ(fHeard.size(), 1u);
    EXPECT_EQ(fHeard[0], 437.3f);

    // A click off the track does not move the value but starts a drag; the drag follows the
    // pointer's position; coordinates far outside the track are clamped first, never wrapped.
    fSlider->DoClick(Zorbine::Point{30, -40}, 0, false);
    EXPECT_NEAR(fSlider->GetValue(), 437.3, 1e-9);
    fSlider->DoTrack(Zorbine::Point{67, 2}, 0);
    EXPECT_DOUBLE_EQ(fSlider->GetValue(), 480);
    struct Far
    {
        float x;
        double value;
    };
    for (Far f : {Far{70000, 480}, Far{-70000, 400}, Far{1e30f, 480}, Far{-1e30f, 400},
                  Far{std::numeric_limits<float>::quiet_NaN(), 400}})
    {
        fSlider->DoTrack(Zorbine::Point{f.x, 2}, 0);
        EXPECT_DOUBLE_EQ(fSlider->GetValue(), f.value) << f.x;
    }
    fSlider->DoMouseUp(0);
    EXPECT_FALSE(SliderPane::IsDragging());
    fSlider->DoTrack(Zorbine::Point{33.5f, 2}, 0);
    EXPECT_DOUBLE_EQ(fSlider->GetValue(), 400) << "no drag after the mouse-up";

    // A jump click on the track moves there.
    fSlider->DoClick(Zorbine::Point{33.5f, 2}, 0, false);
    EXPECT_NEAR(fSlider->GetValue(), 400 + 80 * 33.0 / 67, 0.051);
    fSlider->DoMouseUp(0);
}

TEST_F(ReferenceSlider, DoubleClickStepsAndWheel)
{
    fSlider->SetValue(470, 0);
    fSlider->DoClick(Zorbine::Point{10, 2}, 0, true);
    EXPECT_DOUBLE_EQ(fSlider->GetValue(), 440);
    EXPECT_EQ(fHeard, (std::vector<float>{440}));
    EXPECT_FALSE(SliderPane::IsDragging()) << "a double-click reset starts no drag";

    fSlider->FineIncrement(1, 0);
    EXPECT_NEAR(fSlider->GetValue(), 440.01, 1e-9);
    fSlider->SetValue(440, 0);
    fSlider->DefaultIncrement(-3, 0);
    EXPECT_NEAR(fSlider->GetValue(), 439.7, 1e-9);
    EXPECT_EQ(fHeard.size(), 1u) << "steps do not tell the client";

    fSlider->SetValue(440.004, 0);
    EXPECT_TRUE(fSlider->MouseWheelMoved(Zorbine::Point{}, 0, false, 0));
    EXPECT_NEAR(fSlider->GetValue(), 440.0, 1e-9) << "delta 0 only snaps";
    EXPECT_TRUE(fSlider->MouseWheelMoved(Zorbine::Point{}, 5, true, 0));
    EXPECT_NEAR(fSlider->GetValue(), 440.1, 1e-9) << "delta 5 steps once";
    fSlider->Enable(false);
    EXPECT_FALSE(fSlider->MouseWheelMoved(Zorbine::Point{}, 1, true, 0));
    fSlider->DoClick(Zorbine::Point{10, 2}, 0, true);
    EXPECT_NEAR(fSlider->GetValue(), 440.1, 1e-9) << "a disabled slider takes no click";
}

TEST_F(ReferenceSlider, TheThermometerAndItsDrawing)
{
    fSlider->SetValue(420, 0); // a quarter of the way
    EXPECT_EQ(Str(Track().GetLitRect()), "0,0,16.75,5");
    EXPECT_EQ(Str(Track().GetUnlitRect()), "16.75,0,50.25,5");
    RecordingTunerCanvas canvas;
    fSlider->Draw(canvas);
    // The unlit bar whole, the lit bar clipped to the value's part; the invisible thumb draws nothing.
    EXPECT_EQ(canvas.fOps,
              (Log{"save", "save", "save", "clip 0,0,67,5", "image TunerRefPitchMeter 0,-5,67,10", "restore",
                   "restore", "save", "clip 0,0,16.75,5", "save", "clip 0,0,67,5",
                   "image TunerRefPitchMeter 0,0,67,10", "restore", "restore", "restore"}));

    // The same value again redraws nothing unless forced.
    struct Counting : SliderPane
    {
        using SliderPane::SliderPane;
        void Inval() override { ++fInvals; }
        int fInvals = 0;
    } plain(nullptr, nullptr, nullptr);
    plain.SetValue(0, 0);
    EXPECT_EQ(plain.fInvals, 0);
    plain.SetValue(0, 1);
    EXPECT_EQ(plain.fInvals, 1);
}

TEST(Sliders, WithoutAStepNothingBecomesNaN)
{
    SliderPane slider(nullptr, nullptr, std::make_unique<LinearControlScale>(400, 480));
    slider.PreSetBox(Zorbine::Rect{0, 0, 80, 5});
    slider.SetFraction(0.5, 0);
    EXPECT_DOUBLE_EQ(slider.GetValue(), 440) << "0 means no snap";
    slider.DefaultIncrement(2, 0);
    slider.FineIncrement(-1, 0);
    EXPECT_DOUBLE_EQ(slider.GetValue(), 440) << "and no stepping";
    EXPECT_DOUBLE_EQ(slider.GetDefault(), 400) << "value and default start at the minimum";
}

TEST(Sliders, OrientationAndTrackLayout)
{
    ControlsTest::UseSkinPictures();
    struct Case
    {
        char const* name;
        Zorbine::Rect box;
        bool horizontal;
        Zorbine::Point point;
        double fraction;
    };
    const Case cases[] = {
        {.name = "horizontal",
         .box = {0, 0, 100, 10},
         .horizontal = true,
         .point = {25, 5},
         .fraction = 0.25},
        {.name = "vertical: 0 at the bottom",
         .box = {0, 0, 10, 100},
         .horizontal = false,
         .point = {5, 75},
         .fraction = 0.25},
        // The track lies along the bottom 4 px (40 wide), the fraction runs up those 4 px.
        {.name = "square: laid out horizontally, measured vertically",
         .box = {0, 0, 40, 40},
         .horizontal = false,
         .point = {30, 39},
         .fraction = 0.25},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        SliderPane slider(
            nullptr, std::make_unique<ThermometerTrack>(GetIconMgr().GetIconSet(6), 1, 0, 4, 0, 0, 0, false),
            nullptr);
        slider.PreSetBox(c.box);
        EXPECT_EQ(slider.GetHorizontal(), c.horizontal);
        EXPECT_NEAR(slider.PointToFraction(c.point), c.fraction, 1e-9);
    }
    // The track's rectangles with all four insets.
    ThermometerTrack track(nullptr, 1, 0, 5, 2, 3, 4, false);
    track.SliderBoxChanged(Zorbine::Rect{0, 0, 67, 20});
    EXPECT_EQ(Str(track.GetLocalRect()), "3,2,60,5");
    EXPECT_EQ(Str(track.GetBoundingBox()), "3,13,60,5");
    track.SliderBoxChanged(Zorbine::Rect{0, 0, 20, 67});
    EXPECT_EQ(Str(track.GetLocalRect()), "2,3,5,60");
    EXPECT_EQ(Str(track.GetBoundingBox()), "2,4,5,60");
}

TEST(Sliders, TheBlockFillsItself)
{
    BlockPane block(TheColors::kBlack);
    block.SetRect(Zorbine::Rect{5, 6, 490, 150});
    RecordingTunerCanvas canvas;
    block.Draw(canvas);
    EXPECT_EQ(canvas.fOps, (Log{"fillrect 0,0,490,150 0/0/0/1"}));
    EXPECT_TRUE(block.SupportsFeature(Zorbine::View::kViewFeatureClicks));
    EXPECT_FALSE(block.SupportsFeature(Zorbine::View::kViewFeatureTransparent));
}

} // namespace
