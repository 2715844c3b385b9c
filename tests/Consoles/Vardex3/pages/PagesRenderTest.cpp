// The pages drawn in an offscreen window: the threshold line where the threshold is, the titles'
// masks, and every page and readout drawing without a fault in both looks.
#include "PagesRig.h"

#include "controls/DemoStrip.h"

#include "pages/DynamicsPageUI.h"
#include "pages/DynamicsSmallUI.h"
#include "pages/ReverbControlPoint.h"
#include "pages/ReverbPageUI.h"

#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>

using namespace PagesTest;

namespace
{

class PagesRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ControlsTest::UseSkinPictures();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonDispatchPendingEvents();
        fWindow.reset(
            Zorbine::Window::Create(fClient, UString("Pages", UString::kUTF8Encoding), 600, 500, 0));
        fWindow->ShowHide(true);
        fWindow->Activate();
        CarbonDispatchPendingEvents();
    }
    void TearDown() override
    {
        fWindow.reset();
        CarbonDispatchPendingEvents();
    }
    Zorbine::View* Root() { return fWindow->GetRootView(); }
    void Pixel(Zorbine::View& view, float x, float y, int& r, int& g, int& b)
    {
        CarbonDispatchPendingEvents();
        ControlsTest::Shot shot(CarbonCopyWindowImage(FrontWindow()));
        ASSERT_NE(nullptr, shot.surface);
        shot.At(view, x, y, r, g, b);
    }
    ControlsTest::DemoWindowClient fClient;
    std::unique_ptr<Zorbine::Window> fWindow;
};

TEST_F(PagesRender, TheThresholdLineIsOrangeAtTheThresholdColumnOnly)
{
    FXRig rig;
    FXRig::Set(rig.Comp(0, 2), -24); // column 22.5 of the 45-pixel graph at (8, 6)
    DynamicsSmallUI panel(&rig.fModel);
    panel.PlaceInView(Root(), 10, 10);
    panel.Connect(0, false);
    int r = 0, g = 0, b = 0;
    Pixel(panel, 8 + 22, 6 + 20, r, g, b);
    EXPECT_EQ(255, r);
    EXPECT_NEAR(168, g, 3);
    EXPECT_EQ(0, b);
    Pixel(panel, 8 + 30, 6 + 2, r, g, b);
    EXPECT_FALSE(r == 255 && g > 150 && g < 180 && b == 0) << "no line away from the threshold";
}

TEST_F(PagesRender, PagesAndReadoutsDrawInBothLooks)
{
    for (uint32_t features : {kBothFeatures, kCompressorOnly})
    {
        FXRig rig(features);
        DynamicsPageUI dynamics(&rig.fModel, Root());
        dynamics.MoveTo(Zorbine::Point{0, 0});
        dynamics.Connect(2, false);
        dynamics.GeneralKnobOnMouseOver(dynamics.GetRatioKnob(), true);
        int r = 0, g = 0, b = 0;
        Pixel(dynamics, 5, 20, r, g, b); // the background picture's corner: drawn, whatever it shows
        dynamics.DoClick({0, 0}, 0x100 | 0x200 | 0x800, false);
        Pixel(dynamics, 5, 20, r, g, b);
        EXPECT_EQ(features == kBothFeatures, dynamics.GetBareLook());
    }
    FXRig rig;
    ReverbPageUI reverb(&rig.fModel, Root());
    reverb.MoveTo(Zorbine::Point{0, 0});
    reverb.Connect();
    for (auto* handle : {reverb.GetMidHandle(), reverb.GetHighHandle()})
        reverb.ControlsSelected(1, handle);
    int r = 0, g = 0, b = 0;
    Pixel(*reverb.GetReadout(), 1, 80, r, g, b);
    reverb.GeneralKnobOnMouseOver(reverb.GetTimeKnob(), true);
    Pixel(*reverb.GetReadout(), 1, 80, r, g, b);
    // The title mask: the right-hand grey behind "SPLIT POINT", left of its text's first stroke.
    Pixel(reverb, 17, 276, r, g, b);
    EXPECT_NEAR(217, r, 12);
    EXPECT_NEAR(217, b, 12);
}

} // namespace
