// The pages drawn in an offscreen window: the threshold line where the threshold is, the titles'
// masks, and every page and readout drawing without a fault in both looks.
#include "PagesRig.h"

#include "controls/DemoStrip.h"

#include "pages/DynamicsPageUI.h"
#include "pages/DynamicsSmallUI.h"
#include "pages/EQDisplay.h"
#include "pages/EQSectionUI.h"
#include "pages/EQSmallUI.h"
#include "pages/ReverbControlPoint.h"
#include "pages/ReverbPageUI.h"
#include "pages/TalkbackDialog.h"
#include "pages/TalkbackUI.h"
#include "pages/TalkbackUILegacy.h"

#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>

#include <cairo.h>
#include <string>
#include <vector>

using namespace PagesTest;

namespace
{

// Each test places its views in a real window on the offscreen backend, lets the pending events
// draw them and reads colours back from a copy of the window's image. The views are locals of the
// test bodies, so they are gone before TearDown closes the window.
class PagesRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ControlsTest::UseSkinPictures();
        // The backend has to be chosen before the window is created; if that fails, the assertion
        // ends SetUp and the test body does not run.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonDispatchPendingEvents();
        fWindow.reset(
            Zorbine::Window::Create(fClient, UString("Pages", UString::kUTF8Encoding), 600, 500, 0));
        fWindow->ShowHide(true);
        // The pixel helper photographs FrontWindow(), so this window has to be the active one.
        fWindow->Activate();
        CarbonDispatchPendingEvents();
    }
    void TearDown() override
    {
        fWindow.reset();
        CarbonDispatchPendingEvents();
    }
    Zorbine::View* Root() { return fWindow->GetRootView(); }
    // The point is in the view's own coordinates. The result comes back through references because
    // ASSERT_NE needs a function returning void; when it fails, only this helper is left and the
    // caller's r, g and b keep their earlier values.
    void Pixel(Zorbine::View& view, float x, float y, int& r, int& g, int& b)
    {
        // Changes only mark views for drawing, so the queue is run first; otherwise the copy would
        // show the state before the change.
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
    // Column 22 of the graph is the one that contains 22.5; the 8 and 6 are the graph's place in
    // the panel.
    Pixel(panel, 8 + 22, 6 + 20, r, g, b);
    EXPECT_EQ(255, r);
    EXPECT_NEAR(168, g, 3);
    EXPECT_EQ(0, b);
    Pixel(panel, 8 + 30, 6 + 2, r, g, b);
    // The background at this point is left open: the test refuses only the line's orange, with a
    // range around its green.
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
        // The pointer over a knob puts that knob's text in the readout, so the first drawing
        // includes it.
        dynamics.GeneralKnobOnMouseOver(dynamics.GetRatioKnob(), true);
        int r = 0, g = 0, b = 0;
        Pixel(dynamics, 5, 20, r, g, b); // the background picture's corner: drawn, whatever it shows
        // A click with command, shift and option together asks for the other look. The model with
        // both processors switches to it, the one with the compressor alone stays as it was, and
        // both are drawn again afterwards.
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

// The dynamics readout's "Input: <name>" line stays in its place left of the graph: a name as long
// as a name may be (32 characters) ends in an ellipsis there instead of running over the graph.
TEST_F(PagesRender, TheDynamicsReadoutsNameLineEndsInAnEllipsisBeforeTheGraph)
{
    // The text is copied into a string because the entries are read after the observer has
    // returned.
    struct Seen
    {
        std::string text;
        CGRect ink;
    };
    struct Case
    {
        // The two long names have 32 characters each, the second made of the widest letter. Every
        // line is held to its right edge; a name that fits must also arrive unchanged.
        char const* name;
        bool shortened;
    } const cases[] = {
        {.name = "Kick", .shortened = false},
        {.name = "Mic/ABCDEFGHIJKLMNOPQRSTUVWXYZ 1", .shortened = true},
        {.name = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", .shortened = true},
    };
    DynamicsDisplay readout;
    readout.PlaceInView(Root(), 0, 0);
    readout.SetDimensions(FX::kLCDSize);
    readout.ShowHide(true);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string line = std::string("Input: ") + c.name;
        readout.SetChannelName(UString(line.c_str(), UString::kUTF8Encoding));
        std::vector<Seen> seen;
        // The observer is a plain C callback, so the lambda captures nothing and gets the vector
        // through its refcon.
        CarbonSetTextDrawnObserver(
            [](const char* utf8, CGRect ink, CGRect, HIViewRef, void* refcon) {
                static_cast<std::vector<Seen>*>(refcon)->push_back({utf8, ink});
            },
            &seen);
        CarbonDispatchPendingEvents();
        // The copy is taken only to bring the drawing about. The caller owns the surface, so it is
        // released at once.
        cairo_surface_destroy(CarbonCopyWindowImage(FrontWindow()));
        // The observer is removed before the assertion that could leave the test and before the
        // vector goes out of scope, since it would otherwise keep a pointer to a vector that no
        // longer exists.
        CarbonSetTextDrawnObserver(nullptr, nullptr);
        // The name line is the text whose ink lies lowest.
        ASSERT_FALSE(seen.empty());
        Seen const* name = &seen[0];
        for (Seen const& s : seen)
            if (s.ink.origin.y > name->ink.origin.y)
                name = &s;
        const Zorbine::Point origin = readout.ViewToScreen(Zorbine::Point{0, 0});
        ::Rect structure{};
        GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
        // The ink is measured from the left edge of the window's structure, but ViewToScreen
        // answers in screen coordinates. Subtracting the structure's left edge brings both to the
        // same origin.
        const double left = origin.x - structure.left;
        // Half a pixel is allowed for ink that ends on a fraction of a pixel.
        EXPECT_LE(name->ink.origin.x + name->ink.size.width, left + kDisplayName.x + kDisplayName.width + 0.5)
            << "\"" << name->text << "\" ends within its place";
        if (!c.shortened)
        {
            EXPECT_EQ(name->text, line);
        }
    }
}

TEST_F(PagesRender, TheStripEQLineIsWhiteWhileTheEQIsOnAndGreyWhileOff)
{
    FXRig rig;
    EQSmallUI panel(&rig.fModel);
    panel.PlaceInView(Root(), 10, 10);
    panel.Connect(1, 3, false, true); // every band off: a flat line at 0 dB, row 26.5 of the graph
    Value* enable = rig.fModel.GetInputChannelStripValueByName(1, 1, 1, 0);
    int r = 0, g = 0, b = 0;
    for (float on : {1.0f, 0.0f})
    {
        SCOPED_TRACE(on);
        FXRig::Set(enable, on);
        // Column 36 and row 26 of the graph, whose place in the panel is 4, 2. The flat line at
        // 26.5 runs through this row.
        Pixel(panel, 4 + 36, 2 + 26, r, g, b);
        const int level = on == 1 ? 255 : 128;
        EXPECT_NEAR(level, r, 3);
        EXPECT_NEAR(level, g, 3);
        EXPECT_NEAR(level, b, 3);
    }
    // A boosted band fills above the line in its translucent colour.
    FXRig::Set(rig.fModel.GetInputChannelStripValueByName(1, 5, 4, 0), 1);
    FXRig::Set(rig.fModel.GetInputChannelStripValueByName(1, 5, 1, 0), 1000);
    FXRig::Set(rig.fModel.GetInputChannelStripValueByName(1, 5, 2, 0), 20);
    // Six rows above the line at 0 dB, between it and the boosted curve.
    Pixel(panel, 4 + 46, 2 + 20, r, g, b);
    EXPECT_GT(r, 100) << "MF's red fill over the black background";
    EXPECT_LT(g, 40);
}

// No colour is compared here: the test passes when a shelf section, a pass section and the readout
// get through a complete drawing.
TEST_F(PagesRender, EQSectionsAndTheReadoutDraw)
{
    FXRig rig;
    EQSectionUI lf(nullptr, EQSectionUI::kKindLowShelf, EQSectionUI::kLF);
    lf.PlaceInView(Root(), 0, 0);
    lf.ShowHide(true);
    lf.Connect(&rig.fModel, 0, 1, false);
    EQSectionUI pass(nullptr, EQSectionUI::kKindPass, EQSectionUI::kPass);
    pass.PlaceInView(Root(), 130, 0);
    pass.ShowHide(true);
    pass.Connect(&rig.fModel, 0, 0, false);
    EQDisplay display;
    display.PlaceInView(Root(), 0, 150);
    display.SetDimensions(230, 90);
    display.ShowHide(true);
    display.SetView(EQDisplay::kPeak);
    // Frequency, gain and width of the band on page 3, the same band the low shelf section is
    // connected to.
    display.ListenToPeak(rig.fModel.GetInputChannelStripValueByName(0, 3, 1, 0),
                         rig.fModel.GetInputChannelStripValueByName(0, 3, 2, 0),
                         rig.fModel.GetInputChannelStripValueByName(0, 3, 3, 0));
    display.SetColor(kSectionColorSolid[1]);
    int r = 0, g = 0, b = 0;
    Pixel(lf, 60, 60, r, g, b);
    Pixel(display, 50, 76, r, g, b);
    display.Disconnect();
}

// The panels stand side by side in one window, so one drawing covers them all. The two napril
// panels have no model and are never connected, which shows that a panel draws without Values as
// well.
TEST_F(PagesRender, TalkbackPanelsFillTheirBackgroundsAndStrokeTheirOutlines)
{
    FXRig rig;
    TalkbackUISorvik sorvik(&rig.fModel);
    sorvik.PlaceInView(Root(), 0, 0);
    sorvik.ShowHide(true);
    sorvik.Connect();
    TalkbackUInapril napril(nullptr);
    napril.PlaceInView(Root(), 80, 0);
    napril.ShowHide(true);
    TalkbackUInaprilII naprilII(nullptr);
    naprilII.PlaceInView(Root(), 160, 0);
    naprilII.ShowHide(true);
    TalkbackUImk3 mk3(&rig.fModel);
    mk3.PlaceInView(Root(), 240, 0);
    mk3.ShowHide(true);
    mk3.Connect();
    // The classic panel is given a pointer to this display, so the display is declared first and
    // destroyed after it.
    LCDLegacy lcd;
    lcd.PlaceInView(Root(), 320, 0);
    lcd.ShowHide(true);
    TalkbackUILegacy classic(&lcd);
    classic.PlaceInView(Root(), 320, 120);
    classic.ShowHide(true);
    classic.Connect(&rig.fModel);
    TalkbackDialog dialog(Root(), nullptr);
    dialog.Connect(&rig.fModel);
    dialog.Open();

    int r = 0, g = 0, b = 0;
    // Inside the Sorvik panel's upper background, away from every control: the panel grey.
    Pixel(sorvik, 60, 5, r, g, b);
    EXPECT_NEAR(204, r, 2);
    EXPECT_NEAR(204, g, 2);
    // Between the two backgrounds nothing is drawn.
    int gapR = 0, gapG = 0, gapB = 0;
    // The same grey must be missing here; red alone is enough to tell, since the panel's channels
    // are equal.
    Pixel(sorvik, 35, 295, gapR, gapG, gapB);
    EXPECT_NE(204, gapR);
    // On the napril panel's bracket spine: the outline colour.
    Pixel(napril, 58, 80, r, g, b);
    EXPECT_NEAR(140, r, 30);
    EXPECT_NEAR(139, g, 30);
    EXPECT_NE(255, r);
    mk3.Disconnect();
    sorvik.Disconnect();
    classic.Disconnect();
    dialog.Disconnect();
}

} // namespace
