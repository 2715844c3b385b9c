// The X-Y scope window in a harness with a fake window manager, on the real effects model and
// hub: its sizes and layout, the tiled border with its clip sequence, the grow box, resizing and
// the minimum, the pop-up menus (one opened through the platform's pop-up), the axis fields'
// coupling and refusals, the labels and ticks, the meters' places, the space bar, File Close,
// the pause button, and the settings written at closing and read back, clamped into the fields'
// bounds.
#include "HubTestKit.h"
#include "WindowTestKit.h"

#include "hub/PauseButton.h"
#include "hub/ScopeParts.h"
#include "hub/ScopeWindowXY.h"

#include "analysis/ScopeStatusNotification.h"
#include "controls/ControlsTestKit.h"
#include "controls/LevelMeterView.h"
#include "graph/GraphPane.h"

#include "Prefs/Preference.h"
#include "UI/Application.h"

#include <Carbon/Menus.h>

#include <cmath>
#include <memory>

using namespace HubTest;
using Frame = AnalysisWindowFrame;

namespace
{

// Gives each test a connected X-Y window over a real device model and hub, with a fake window
// manager recording what the window asks of it. SetUp selects the offscreen backend before any
// view is made, then Open builds the window on the 800 x 600 root. Tests act through clicks, menu
// selections and field changes, and read the result back from the view, fields and meters. The
// window is declared last and reset in TearDown, so it goes before the root, hub and device it was
// given pointers to.
class XYWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ControlsTest::UseSkinPictures();
        // An ASSERT here leaves SetUp at once, so no window is built when the offscreen backend
        // can't be selected.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        fRoot.SetDimensions(800, 600);
        fRoot.ShowHide(true);
        Open();
    }
    void TearDown() override { fWindow.reset(); }
    // Closes the current window and opens another on the same root, hub and device; a null device
    // means the fixture's own. Tests also use it to reopen a window and see what it remembers.
    void Open(Zorbine::Size size = ScopeWindowXY::GetDefaultSize(), Device* device = nullptr)
    {
        // The old window must be gone before make_unique runs. With the assignment alone, the new
        // window would be constructed while the old one still lived, before the old one had
        // written its settings at closing.
        fWindow.reset();
        fWindow = std::make_unique<ScopeWindowXY>(&fHandler, &fRoot, size,
                                                  device ? device : fDevice.fModel.get(), &fManager, &fHub);
        fWindow->Connect();
    }
    ScopeViewXY& View() { return *fWindow->GetScopeView(); }
    // Takes the axis first, then the quantity, which indexes that axis's fields. Zoom, Pos, Min
    // and Max exist for both axes even while only two of them are shown.
    AnalysisToolsNumericField& Field(Frame::Axis axis, Frame::Quantity q)
    {
        return *fWindow->GetAxisGroup(axis).fields[q];
    }
    std::vector<std::string> LabelTexts(Frame::Axis axis) const
    {
        std::vector<std::string> out;
        for (auto const& l : fWindow->GetLabels(axis))
            out.push_back(Text(l.text));
        return out;
    }

    // The settings tests open a Preference under this same identifier to read and plant values. It
    // must stay above fDevice, whose initialiser uses it, just as fDevice must stay above fHub.
    std::string fUID = FreshUID("XYWINDOW-TEST");
    ScopeDevice fDevice{fUID.c_str()};
    // The callable yields a constant 0.0, so whatever the hub derives from it is the same in every
    // run.
    KQEQAnalysisController fHub{fDevice.fModel.get(), [] { return 0.0; }};
    FakeWindowManager fManager;
    Zorbine::RequestHandler fHandler;
    Zorbine::View fRoot;
    std::unique_ptr<ScopeWindowXY> fWindow;
};
} // namespace

TEST_F(XYWindow, SizesLayoutAndRegistration)
{
    EXPECT_EQ(ScopeWindowXY::GetMinimumSize(), (Zorbine::Size{500, 307}));
    EXPECT_EQ(ScopeWindowXY::GetDefaultSize(), (Zorbine::Size{673, 480}));
    EXPECT_EQ(Text(ScopeWindowXY::Title(fDevice.fModel->GetDeviceName())), "XYPlot - Scope Box");
    EXPECT_EQ(fWindow->GetRect(), R(0, 0, 673, 480));
    EXPECT_EQ(View().GetRect(), R(80, 40, 400, 400)) << "(W - 273) x (H - 80) at (80, 40)";
    // The panel keeps its size and a fixed distance of 134 from the window's right side: 673 - 134
    // = 539 here, and 873 - 134 = 739 in the resize test.
    EXPECT_EQ(fWindow->GetPanel()->GetRect(), R(539, 10, 119, 360));
    EXPECT_EQ(fWindow->GetHorizontalMeter()->GetRect(), R(80, 31, 400, 6));
    // Both upright meters hang off the view's right edge, 80 + 400 = 480: this one 3 further, the
    // correlation meter 12 further. They share the view's top and height.
    EXPECT_EQ(fWindow->GetVerticalMeter()->GetRect(), R(483, 40, 6, 400));
    EXPECT_EQ(fWindow->GetCorrelationMeter()->GetRect(), R(492, 40, 6, 400));
    EXPECT_EQ(fWindow->GetHorizontalMeter()->GetColor(), kScopeTraceGreen);
    EXPECT_EQ(fWindow->GetVerticalMeter()->GetColor(), kScopeTraceRed);
    EXPECT_EQ(fWindow->GetCorrelationMeter()->GetColor(), kRGBABlueText);
    EXPECT_EQ(fWindow->GetPauseButton()->GetRect(), R(90, 2, 10, 10));
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kZoom).GetRect(), R(52, 112, 50, 12));
    // On the Y axis the maximum sits above the minimum, as on the graph. On X the minimum is the
    // upper one, which the menu test checks through the labels.
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kMin).GetRect(), R(52, 176, 50, 12));
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kMax).GetRect(), R(52, 162, 50, 12));
    EXPECT_TRUE(fWindow->SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
    EXPECT_FALSE(fWindow->SupportsFeature(Zorbine::View::kViewFeatureMousePosition));

    EXPECT_TRUE(fHub.IsRunning()) << "the analysis started";
    EXPECT_TRUE(fHub.GetAnyClientRunningCorrelationMeter()) << "the view is registered";
    EXPECT_EQ(View().GetViewMode(), ScopeViewXY::kScatter);
    EXPECT_EQ(View().GetColor(), ScopeViewXY::kColor);
    EXPECT_EQ(Text(fWindow->GetViewMenu().choice->GetTextLayout()->GetText()), "Scatter");
    // Menu items count from 1 while the stored mode counts from 0, so Scatter, mode 1, is item 2.
    EXPECT_EQ(fWindow->GetViewMenu().menu->GetCurrentItem(), 2);
    // The expected time is worked out from the device's present value rather than written as a
    // number, so the check holds whatever that value starts at.
    EXPECT_EQ(fWindow->GetHorizontalMeter()->GetHoldTime(),
              LevelMeterView::ConvertPeakHoldTimeEnumToSeconds(
                  long(fDevice.fModel->GetDeviceValueByName(3)->GetUIControlValue())))
        << "the meters follow the peak-hold Value";
    EXPECT_EQ(fWindow->GetPanel()->GetOutlines().size(), 4u) << "View, Horizontal, Vertical, Persistence";
    for (auto const& outline : fWindow->GetPanel()->GetOutlines())
        EXPECT_FALSE(outline.empty());

    // No Disconnect comes first: destroying the window has to be enough to take its view off the
    // hub, which lives on.
    fWindow.reset();
    EXPECT_FALSE(fHub.GetAnyClientRunningCorrelationMeter()) << "unregistered at closing";
}

// A piece pairs a clip, the part of the window to paint, with image, the point where the top-left
// of the 600 x 600 picture is put. Subtracting image from the clip's origin tells which part of
// the picture shows. Pieces run clockwise from the top-left corner, so the bottom is listed from
// right to left and the left side comes last.
TEST_F(XYWindow, BorderTilesAndTheirClips)
{
    using Piece = Frame::BorderPiece;
    auto pieces = [](float w, float h) { return Frame::BorderPieces(R(0, 0, w, h)); };
    const std::vector<Piece> square = {
        {R(0, 0, 200, 200), {0, 0}},     {R(200, 0, 200, 200), {0, 0}},   {R(400, 0, 200, 200), {0, 0}},
        {R(400, 200, 200, 200), {0, 0}}, {R(400, 400, 200, 200), {0, 0}}, {R(200, 400, 200, 200), {0, 0}},
        {R(0, 400, 200, 200), {0, 0}},   {R(0, 200, 200, 200), {0, 0}},
    };
    const std::vector<Piece> got = pieces(600, 600);
    // The count has to be an ASSERT, because the loops below index the expected list by the size
    // of the actual one.
    ASSERT_EQ(got.size(), square.size()) << "the 600 x 600 picture: eight pieces";
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].clip, square[i].clip) << i;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].image, (Zorbine::Point{0, 0}))
            << "at its own size every tile falls into place: " << i;

    // The default window: edge pieces move by 200 and the last one stretches.
    const std::vector<Piece> w673 = pieces(673, 480);
    // The top has 673 - 400 = 273 between its corners, so a tile of 200 and one of 73. The second
    // is at x 400 with the image at 200, so it shows the picture from 400 - 200 = 200, the same
    // middle part as the first. The right corner's image is at 673 - 600 = 73, and the bottom
    // row's at 480 - 600 = -120.
    const std::vector<Piece> expected673 = {
        {R(0, 0, 200, 200), {0, 0}},         {R(200, 0, 200, 200), {0, 0}},
        {R(400, 0, 73, 200), {200, 0}},      {R(473, 0, 200, 200), {73, 0}},
        {R(473, 200, 200, 80), {73, 0}},     {R(473, 280, 200, 200), {73, -120}},
        {R(273, 280, 200, 200), {73, -120}}, {R(200, 280, 73, 200), {0, -120}},
        {R(0, 280, 200, 200), {0, -120}},    {R(0, 200, 200, 80), {0, 0}},
    };
    ASSERT_EQ(w673.size(), expected673.size());
    for (size_t i = 0; i < w673.size(); ++i)
    {
        EXPECT_EQ(w673[i].clip, expected673[i].clip) << "673 x 480 piece " << i;
        EXPECT_EQ(w673[i].image, expected673[i].image) << "673 x 480 piece " << i;
    }
    struct Case
    {
        float width;
        size_t topPieces;
        float lastTopWidth;
    };
    // The span between the corners is the width less 400, cut into tiles of 200 with the remainder
    // last. 401 leaves 1, so one tile of 1; 599 leaves 199; 600 leaves exactly one full tile and
    // no empty one after it; 1000 leaves 600, so three full tiles.
    for (Case c :
         {Case{400, 0, 0}, Case{401, 1, 1}, Case{599, 1, 199}, Case{600, 1, 200}, Case{1000, 3, 200}})
    {
        auto p = pieces(c.width, 480);
        size_t top = 0;
        float last = 0;
        // Starts after the top-left corner and counts pieces on the top row. The top-right corner
        // ends at the full width, beyond c.width - 200, and so stops the count. At width 400 that
        // happens at once and the count is 0.
        for (size_t i = 1; i < p.size() && p[i].clip.y == 0 && p[i].clip.x + p[i].clip.width <= c.width - 200;
             ++i, ++top)
            last = p[i].clip.width;
        EXPECT_EQ(top, c.topPieces) << c.width;
        EXPECT_EQ(last, c.lastTopWidth) << c.width;
    }
    // At 307 high the bottom corners start at 307 - 200 = 107 and overlap the top ones by 93,
    // which leaves no room for side pieces. The order stays clockwise: top-left, top, top-right,
    // bottom-right, bottom, bottom-left, hence the indices 3, 4 and 5 below.
    auto low = pieces(500, 307);
    EXPECT_EQ(low[low.size() - 1].clip, R(0, 107, 200, 200)) << "below 400 high: corners overlap, no sides";
    EXPECT_EQ(low.size(), 6u) << "four corners and a top and a bottom piece of 100";
    EXPECT_EQ(low[4].clip, R(200, 107, 100, 200));
    EXPECT_EQ(low[4].image, (Zorbine::Point{0, -293})) << "(clip.x - 200, clip.y - 400)";
    EXPECT_EQ(low[3].clip, R(300, 107, 200, 200)) << "the bottom-right corner after the top ones";
}

TEST_F(XYWindow, GrowBoxResizeAndMinimum)
{
    // The grow box takes clicks from its top-left pixel to the corner.
    fWindow->DoClick(Zorbine::Point{657, 465}, 0, false);
    EXPECT_FALSE(fWindow->GetTracking()) << "one pixel left of the box";
    fWindow->DoClick(Zorbine::Point{658, 464}, 0, false);
    EXPECT_FALSE(fWindow->GetTracking()) << "one pixel above";
    fWindow->DoClick(Zorbine::Point{658, 465}, 0, false);
    EXPECT_TRUE(fWindow->GetTracking());
    fWindow->DoMouseUp(0);

    struct Case
    {
        Zorbine::Point to;
        unsigned long modifiers;
        Zorbine::Size size;
        char const* why;
    };
    // Without shift the view is kept square: e is the larger edge asked for and the size becomes
    // (e + 273, e + 80). For (700, 520) that is 440, so 713 x 520; for (900, 500) it is 627, so
    // 900 x 707. With shift, width and height are taken separately, and the minimum still applies
    // to both.
    const Case cases[] = {
        {{700, 520}, 0, {713, 520}, "square: e = max(520 - 80, 700 - 273) = 440"},
        {{700, 520}, 0x200, {700, 520}, "shift: exactly the point"},
        {{100, 100}, 0x200, {500, 307}, "raised to the minimum"},
        {{900, 500}, 0, {900, 707}, "e = max(420, 627)"},
    };
    for (Case const& c : cases)
    {
        // Each case starts from the default size, so the grow box is back under the click at (673,
        // 480).
        fWindow->Resize(ScopeWindowXY::GetDefaultSize());
        // The distance between the press and the window's corner is carried through the drag.
        // Pressing on the corner itself makes it zero, so the point given to DoTrack is the
        // requested size as it stands.
        fWindow->DoClick(Zorbine::Point{673, 480}, 0, false); // the very corner: offset 0, 0
        // Forgets what was recorded up to here, so that the count of one below is about DoTrack
        // alone.
        fManager.fSizes.clear();
        fWindow->DoTrack(c.to, c.modifiers);
        EXPECT_EQ(fWindow->GetDimensions(), c.size) << c.why;
        ASSERT_EQ(fManager.fSizes.size(), 1u);
        EXPECT_EQ(fManager.fSizes.back(), c.size) << "reported to the window manager";
        EXPECT_EQ(fManager.fResizedView, fWindow.get());
        fWindow->DoMouseUp(0);
        EXPECT_FALSE(fWindow->GetTracking());
    }
    // The window must keep the 900 x 707 of the last case. This would grow it if the mouse up had
    // left tracking on.
    fWindow->DoTrack(Zorbine::Point{800, 800}, 0);
    EXPECT_EQ(fWindow->GetDimensions(), (Zorbine::Size{900, 707})) << "no tracking after the mouse up";

    // A resize lays out the panel, the view, the fields, labels and meters.
    fWindow->Resize(Zorbine::Size{873, 680});
    EXPECT_EQ(fWindow->GetPanel()->GetRect(), R(739, 10, 119, 360));
    EXPECT_EQ(View().GetRect(), R(80, 40, 600, 600));
    EXPECT_EQ(fWindow->GetHorizontalMeter()->GetRect(), R(80, 31, 600, 6));
    EXPECT_EQ(fWindow->GetCorrelationMeter()->GetRect(), R(692, 40, 6, 600));
    EXPECT_EQ(fWindow->GetLabels(Frame::kXAxis).size(), 9u) << "budget 15: still 0.25";
    EXPECT_FLOAT_EQ(Field(Frame::kXAxis, Frame::kZoom).GetValue(), View().GetXZoom());
    auto const& status = *fWindow->GetStatus();
    // The view now spans 80 to 680, so its middle is 380. The tolerance of 1 allows for placing
    // the overlay on whole pixels.
    EXPECT_NEAR(status.GetRect().x + status.GetRect().width / 2, 80 + 300.0f, 1)
        << "the overlay centred again";
}

TEST_F(XYWindow, MenusChooseModesColoursAndFieldPairs)
{
    // The view menu through the platform's pop-up: the button's press opens it at its corner (the
    // application turns the chosen item's command into a dispatch along the chain).
    Zorbine::Application app(Zorbine::Application::PlatformParameters(), U("xy"));
    Frame::Menu& view = fWindow->GetViewMenu();
    // The choice is scripted under the menu's ID before the press, since the press itself opens
    // the pop-up and no one is there to pick an item.
    CarbonMenuScriptPopUpChoice(view.menu->GetMenu().GetMenuID(), 1);
    view.button->DoClick(Zorbine::Point{1, 1}, 0, false);
    Point where{};
    ASSERT_NE(CarbonMenuLastPopUp(&where, nullptr), nullptr);
    // The point is in the panel's coordinates, while the pop-up reports where it opened in screen
    // coordinates, so it is converted before comparing.
    const Zorbine::Point corner = fWindow->GetPanel()->ViewToScreen(Zorbine::Point{20, 48});
    EXPECT_EQ(where.h, short(corner.x));
    EXPECT_EQ(where.v, short(corner.y));
    view.button->DoMouseUp(0);
    EXPECT_EQ(View().GetViewMode(), ScopeViewXY::kLine) << "item 1 is \"Line\"";
    EXPECT_EQ(Text(view.choice->GetTextLayout()->GetText()), "Line");
    EXPECT_EQ(fWindow->GetHorizontalMeter()->GetColor(), kScopeTraceGreen) << "placed and coloured";

    // Clicking the choice text opens the menu too.
    Frame::Menu& colour = fWindow->GetColorMenu();
    CarbonMenuScriptPopUpChoice(colour.menu->GetMenu().GetMenuID(), 1);
    fWindow->DoClick(colour.choice.get(), Zorbine::Point{1, 1}, 0, false);
    EXPECT_EQ(View().GetColor(), ScopeViewXY::kGrayscale);
    EXPECT_EQ(Text(colour.choice->GetTextLayout()->GetText()), "Grayscale");
    // The second argument is the item's number from 1 and the third its index from 0, so 2 and 1
    // both mean Scatter. The loop below builds its pair from c.item the same way.
    fWindow->ItemSelected(view.menu.get(), 2, 1);
    EXPECT_EQ(View().GetViewMode(), ScopeViewXY::kScatter);
    Zorbine::DynamicMenu stranger;
    fWindow->ItemSelected(&stranger, 1, 0);
    EXPECT_EQ(View().GetViewMode(), ScopeViewXY::kScatter) << "a menu not the window's is ignored";

    struct Case
    {
        Frame::Axis axis;
        int32_t item;
        bool zoomShown;
        char const *upper, *lower;
    };
    // Each axis goes to Min and Max and back again, so both directions of the switch are tested.
    // The two pairs exclude each other: the fields not shown must be hidden, and the two labels
    // renamed to suit.
    const Case cases[] = {
        {Frame::kXAxis, Frame::kMinMax, false, "Min", "Max"},
        {Frame::kYAxis, Frame::kMinMax, false, "Max", "Min"},
        {Frame::kXAxis, Frame::kZoomOffset, true, "Zoom", "Pos"},
        {Frame::kYAxis, Frame::kZoomOffset, true, "Zoom", "Pos"},
    };
    for (Case const& c : cases)
    {
        Frame::AxisGroup& g = fWindow->GetAxisGroup(c.axis);
        fWindow->ItemSelected(g.mode.menu.get(), uint16_t(c.item + 1), uint32_t(c.item));
        EXPECT_EQ(g.fields[Frame::kZoom]->IsVisible(), c.zoomShown);
        EXPECT_EQ(g.fields[Frame::kPos]->IsVisible(), c.zoomShown);
        EXPECT_EQ(g.fields[Frame::kMin]->IsVisible(), !c.zoomShown);
        EXPECT_EQ(g.fields[Frame::kMax]->IsVisible(), !c.zoomShown);
        EXPECT_EQ(Text(g.upperLabel->GetTextLayout()->GetText()), c.upper);
        EXPECT_EQ(Text(g.lowerLabel->GetTextLayout()->GetText()), c.lower);
    }
}

// Minimum, maximum, zoom and position describe one range, so an accepted change to one field has
// to show up in the others. A refused change returns false and leaves the view as it was.
TEST_F(XYWindow, AxisFieldsCoupleAndRefuseEmptySpans)
{
    AnalysisToolsNumericField& xMin = Field(Frame::kXAxis, Frame::kMin);
    AnalysisToolsNumericField& xMax = Field(Frame::kXAxis, Frame::kMax);
    EXPECT_TRUE(xMax.ValueChanged(1.0f, 0));
    // The gap would be 1.0 - 0.9995 = 0.0005, less than the 0.001 that must remain between the
    // ends. 0.998 leaves 0.002 and is accepted, giving a position of (0.998 + 1.0) / 2 = 0.999.
    EXPECT_FALSE(xMin.ValueChanged(0.9995f, 0)) << "within 0.001 of the maximum";
    EXPECT_EQ(View().GetXMin(), -1.1f) << "the view is unchanged";
    EXPECT_TRUE(xMin.ValueChanged(0.998f, 0));
    EXPECT_EQ(View().GetXMin(), 0.998f);
    EXPECT_FLOAT_EQ(Field(Frame::kXAxis, Frame::kPos).GetValue(), 0.999f) << "position follows";
    // The same limit from the other side: 0.9985 is only 0.0005 above the minimum just set.
    EXPECT_FALSE(xMax.ValueChanged(0.9985f, 0));
    EXPECT_FALSE(xMin.ValueChanged(1.5f, 0)) << "above the maximum";

    AnalysisToolsNumericField& xZoom = Field(Frame::kXAxis, Frame::kZoom);
    // A zoom of z spans 2 / z, here 0.5. The Y range is centred on 0, so it becomes -0.25 to 0.25,
    // and the minimum and maximum fields of Y must follow although only the X zoom was edited.
    EXPECT_TRUE(xZoom.ValueChanged(4, 0x200)) << "shift couples the zooms";
    EXPECT_EQ(View().GetYZoom(true), 4.0f);
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kZoom).GetValue(), 4.0f);
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kMin).GetValue(), View().GetYMin(true));
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kMax).GetValue(), 0.25f);
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMax).GetValue(), View().GetXMax());
    // Moving the position keeps the span: 0.5 less and plus half of 0.5 gives 0.25 to 0.75. The
    // first multiple of the 0.1 step inside that range is 0.3.
    EXPECT_TRUE(Field(Frame::kYAxis, Frame::kPos).ValueChanged(0.5f, 0));
    EXPECT_EQ(Field(Frame::kYAxis, Frame::kMin).GetValue(), 0.25f);
    EXPECT_FLOAT_EQ(fWindow->GetLabels(Frame::kYAxis).front().value, 0.3f)
        << "the labels follow: 0.25 .. 0.75";

    // This field isn't one of the window's, and neither is null. Both must be refused instead of
    // being taken for some axis.
    AnalysisToolsNumericField stranger;
    EXPECT_FALSE(fWindow->NumericFieldChanged(&stranger, 1, 0)) << "a field the window does not know";
    EXPECT_FALSE(fWindow->NumericFieldChanged(nullptr, 1, 0));

    EXPECT_TRUE(fWindow->GetBrightnessField()->ValueChanged(0.4f, 0));
    EXPECT_EQ(View().GetAxesBrightness(), 0.4f);
    EXPECT_TRUE(fWindow->GetPersistenceField(0)->ValueChanged(1000.7f, 0));
    EXPECT_EQ(View().fTailLength, 1000u) << "truncated";
    EXPECT_TRUE(fWindow->GetPersistenceField(1)->ValueChanged(0.25f, 0));
    EXPECT_TRUE(fWindow->GetPersistenceField(2)->ValueChanged(-0.5f, 0));
    EXPECT_EQ(View().fTailDecay, 0.25f);
    EXPECT_EQ(View().fTailWarp, -0.5f);
}

TEST_F(XYWindow, LabelsOnTheUnitScale)
{
    struct Case
    {
        float lo, hi;
        std::vector<std::string> texts;
    };
    // Labels exist only between -1 and 1, so -2 to 2 gives the same nine as -1 to 1, and 1.5 to 2
    // gives none. In the narrow case 0.2f lies slightly above 0.2 and 0.2005f slightly below
    // 0.2005, so the marks at both ends fall outside and nine remain. A range with no width gives
    // none.
    const Case cases[] = {
        {-1, 1, {"-1.00", "-0.75", "-0.50", "-0.25", "0.00", "0.25", "0.50", "0.75", "1.00"}},
        {-0.25f, 0.25f, {"-0.2", "-0.1", "0.0", "0.1", "0.2"}},
        {-2, 2, {"-1.00", "-0.75", "-0.50", "-0.25", "0.00", "0.25", "0.50", "0.75", "1.00"}},
        {1.5f, 2, {}},
        {0.2f,
         0.2005f,
         {"0.20005", "0.20010", "0.20015", "0.20020", "0.20025", "0.20030", "0.20035", "0.20040", "0.20045"}},
        {0.2f, 0.2f, {}},
    };
    for (Case const& c : cases)
    {
        View().SetXMin(c.lo);
        View().SetXMax(c.hi);
        fWindow->GetXAxisLabels();
        EXPECT_EQ(LabelTexts(Frame::kXAxis), c.texts) << c.lo << " .. " << c.hi;
        EXPECT_EQ(View().GetPane()->GetXTicks().size(), c.texts.size()) << "a tick per label";
    }
    // The budget decides the step: 20 labels is not more than 10 r (r = 2), so 0.25 stays.
    View().SetXMin(-1);
    View().SetXMax(1);
    fWindow->GetXAxisLabels();
    std::vector<Frame::AxisLabel> labels;
    fWindow->GetAxisLabels(labels, 20, false);
    EXPECT_EQ(labels.size(), 9u);
    // With 21 the budget exceeds 10 * 2 = 20 and the step drops to 0.1, which makes 21 labels over
    // a span of 2. The eleventh is 0, in the middle of the 400 pixel view.
    fWindow->GetAxisLabels(labels, 21, false);
    ASSERT_EQ(labels.size(), 21u);
    EXPECT_EQ(Text(labels[1].text), "-0.9");
    EXPECT_EQ(labels[10].pixel, 200.0f);
    fWindow->GetAxisLabels(labels, 5, false);
    EXPECT_EQ(labels.size(), 5u) << "step 0.5";

    // Y: the labels at the graph's edges would stick out: hidden, their ticks kept.
    View().SetYMin(-1);
    View().SetYMax(1);
    fWindow->GetYAxisLabels();
    // Labels run upwards in value, so index 0 is the bottom edge, 8 the top edge and 4 the zero
    // line. That one is at pixel 200, hence y = 40 + 200 - 7 = 233.
    auto const& views = fWindow->GetLabelViews(Frame::kYAxis);
    ASSERT_EQ(fWindow->GetLabels(Frame::kYAxis).size(), 9u);
    EXPECT_FALSE(views[0]->IsVisible()) << "-1 at the bottom edge";
    EXPECT_FALSE(views[8]->IsVisible()) << "+1 at the top edge";
    EXPECT_TRUE(views[4]->IsVisible());
    EXPECT_EQ(views[4]->GetRect(), R(38, 233, 40, 14)) << "x = V.x - 42, y = round(V.y + pixel - 7)";
    EXPECT_EQ(View().GetPane()->GetYTicks().size(), 9u);
    // The first X label is at pixel 0 and is 50 wide: 80 - 25 = 55. Its top is the view's bottom,
    // 40 + 400 = 440.
    EXPECT_EQ(fWindow->GetLabelViews(Frame::kXAxis)[0]->GetRect(), R(55, 440, 50, 14))
        << "centred on the tick, just below the view";

    // From here to the end of the test this local type hides the helper function of the same name,
    // which is why the loop below has to write ::Text.
    struct Text
    {
        double value, step;
        unsigned long digits;
        char const* text;
    };
    // With a step of 1 or more the fraction is cut off, not rounded: -1.7 gives -1, and the digits
    // asked for are ignored. A fine step can add decimals: 0.05 by 0.01 shows two although digits
    // is 1. The step double(0.1f) is slightly more than 0.1 and must still give one decimal.
    const Text texts[] = {
        {0.3, 0.1, 1, "0.3"},          {0.3, 0.25, 2, "0.30"},  {0.3, 2, 1, "0"}, {-1.7, 5, 1, "-1"},
        {0.3, double(0.1f), 1, "0.3"}, {0.05, 0.01, 1, "0.05"}, {1, 1, 3, "1"},
    };
    for (Text const& t : texts)
        EXPECT_EQ(::Text(Frame::ConvertLabelToString(t.value, t.step, t.digits)), t.text)
            << t.value << " step " << t.step;
}

TEST_F(XYWindow, KeysCommandsAndThePauseButton)
{
    EXPECT_TRUE(fWindow->DoTextInput(U(" "), 0, ' ')) << "the space bar is taken";
    EXPECT_FALSE(fWindow->DoTextInput(U("a"), 0, 'a'));
    // The text has to be exactly one space. Two are refused even though the key passed along is
    // still a space.
    EXPECT_FALSE(fWindow->DoTextInput(U("  "), 0, ' '));

    EXPECT_TRUE(fWindow->CanHandle(Frame::kFileClose));
    EXPECT_FALSE(fWindow->CanHandle(Zorbine::CommandSpecifier{2, 3}));
    EXPECT_FALSE(fWindow->HandleCommand(Zorbine::CommandSpecifier{1, 2}));
    EXPECT_TRUE(fWindow->HandleCommand(Frame::kFileClose));
    // The fake manager only records the request, so fWindow still exists and the rest of the test
    // can go on using it.
    ASSERT_EQ(fManager.fClosed.size(), 1u);
    EXPECT_EQ(fManager.fClosed[0], fWindow.get());
    EXPECT_TRUE(Zorbine::RequestHandler::CanHandle(&fHandler, Frame::kFileClose) ||
                Zorbine::RequestHandler::CanHandle(fWindow.get(), Frame::kFileClose));

    // No window manager: the command is still claimed.
    ScopeWindowXY alone(nullptr, &fRoot, ScopeWindowXY::GetDefaultSize(), nullptr, nullptr, nullptr);
    EXPECT_TRUE(alone.CanHandle(Frame::kFileClose));
    EXPECT_TRUE(alone.HandleCommand(Frame::kFileClose));
    EXPECT_EQ(Text(alone.GetChannelName(true)->GetTextLayout()->GetText()), "Channel Name")
        << "without a device the placeholders stay";
    alone.Connect();
    alone.Disconnect();

    PauseButton& pause = *fWindow->GetPauseButton();
    // The state changes on the press, not on the release, and a second press changes it back. Each
    // press gets its mouse up, so that the next one starts as a new click.
    pause.DoClick(Zorbine::Point{5, 5}, 0, false);
    EXPECT_TRUE(View().GetPauseState()) << "pressed: paused";
    pause.DoMouseUp(0);
    pause.DoClick(Zorbine::Point{5, 5}, 0, false);
    EXPECT_FALSE(View().GetPauseState());
    pause.DoMouseUp(0);
}

// A channel's name beside "X: " and "Y: " ends inside its group's frame: a name as long as a name
// may be (32 characters) ends in an ellipsis there instead of being cut at the panel's edge; a
// short one shows whole, and a long one after it leaves it whole again.
TEST_F(XYWindow, AChannelNameEndsInAnEllipsisInsideItsGroup)
{
    struct Case
    {
        char const* name;
        bool shortened;
    } const cases[] = {
        {.name = "Kick", .shortened = false},
        {.name = "Mic/ABCDEFGHIJKLMNOPQRSTUVWXYZ 1", .shortened = true},
        {.name = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", .shortened = true},
        {.name = "Snare", .shortened = false},
    };
    for (bool left : {true, false})
    {
        ScopeTextView& label = *fWindow->GetChannelName(left);
        // The same label takes the four names in turn, so the order of the cases matters: the last
        // short name shows that nothing of the shortening is left over.
        for (Case const& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (left ? " left" : " right"));
            Frame::ShowChannelName(label, U(c.name));
            Zorbine::Rect const r = label.GetRect();
            const float room = Frame::kChannelNameRight - r.x;
            // Shortening affects only what the layout shows. Its text stays complete, so the whole
            // name can still be read back from it.
            EXPECT_EQ(Text(label.GetTextLayout()->GetText()), c.name) << "the name itself is whole";
            EXPECT_LE(r.x + label.GetTextLayout()->Width(), Frame::kChannelNameRight + 0.5f);
            EXPECT_LE(r.x + r.width, Frame::kChannelNameRight + 0.5f);
            if (c.shortened)
            {
                // Guards against shortening too far: a lone ellipsis would also end inside the
                // frame and pass the checks above.
                EXPECT_GT(label.GetTextLayout()->Width(), room / 2) << "as much of it as fits";
            }
        }
    }
}

TEST_F(XYWindow, SettingsRoundTripAndAreClampedOnRead)
{
    fWindow->Resize(Zorbine::Size{700, 520});
    View().SetXMin(-0.5f);
    View().SetXMax(0.75f);
    View().SetYMin(-0.25f);
    View().SetYMax(1.5f);
    fWindow->GetBrightnessField()->ValueChanged(0.3f, 0);
    fWindow->ItemSelected(fWindow->GetViewMenu().menu.get(), 1, 0);
    fWindow->ItemSelected(fWindow->GetColorMenu().menu.get(), 1, 0);
    fWindow->ItemSelected(fWindow->GetAxisGroup(Frame::kXAxis).mode.menu.get(), 2, 1);
    fWindow->GetPersistenceField(0)->ValueChanged(12345, 0);
    fWindow->GetPersistenceField(1)->ValueChanged(0.5f, 0);
    fWindow->GetPersistenceField(2)->ValueChanged(0.75f, 0);
    // Reopening destroys the first window, which writes its settings, and the second one must come
    // up with them.
    Open();
    {
        // Open hands over the default size again, so the stored width and height are checked in
        // the preference itself and not on the new window.
        Zorbine::Preference prefs(U(fUID.c_str()));
        long width = 0, height = 0;
        EXPECT_TRUE(prefs.GetNumericProperty(U("XYWindowWidth"), width));
        EXPECT_TRUE(prefs.GetNumericProperty(U("XYWindowHeight"), height));
        EXPECT_EQ(width, 700);
        EXPECT_EQ(height, 520);
    }
    EXPECT_EQ(View().GetXMin(), -0.5f);
    EXPECT_EQ(View().GetXMax(), 0.75f);
    EXPECT_EQ(View().GetYMin(true), -0.25f);
    EXPECT_EQ(View().GetYMax(true), 1.5f);
    EXPECT_EQ(View().GetAxesBrightness(), 0.3f);
    EXPECT_EQ(View().GetViewMode(), ScopeViewXY::kLine);
    EXPECT_EQ(View().GetColor(), ScopeViewXY::kGrayscale);
    EXPECT_TRUE(Field(Frame::kXAxis, Frame::kMin).IsVisible()) << "the X group in MinMax";
    EXPECT_EQ(Field(Frame::kXAxis, Frame::kMin).GetValue(), -0.5f);
    EXPECT_EQ(View().fTailLength, 12345u);
    EXPECT_EQ(fWindow->GetPersistenceField(0)->GetValue(), 12345.0f);
    EXPECT_EQ(View().fTailDecay, 0.5f);
    EXPECT_EQ(View().fTailWarp, 0.75f);

    // Values no field allows are taken into the fields' bounds.
    fWindow.reset();
    struct Stored
    {
        char const* key;
        float value;
    };
    {
        Zorbine::Preference prefs(U(fUID.c_str()));
        prefs.SetNumericProperty(U("XYPersistenceLength"), -5);
        prefs.SetFloatProperty(U("XYXMin"), -7);
        prefs.SetFloatProperty(U("XYXMax"), 9);
        // Clamping can't mend this pair, since both values are within -2 to 2. The two are judged
        // together and dropped together, so the view stays at -1.1 to 1.1.
        prefs.SetFloatProperty(U("XYYMin"), 0.5f); // not below the maximum: the range is not taken
        prefs.SetFloatProperty(U("XYYMax"), 0.5f);
        // NAN compares false with both bounds, so a clamp made of comparisons would let it
        // through. It needs a check of its own.
        prefs.SetFloatProperty(U("XYAxesBrightness"), NAN);
        prefs.SetFloatProperty(U("XYPersistenceDecay"), 3);
        prefs.SetFloatProperty(U("XYPersistenceWarp"), -4);
    }
    Open();
    EXPECT_EQ(View().fTailLength, 0u) << "a negative length reads as 0";
    EXPECT_EQ(View().GetXMin(), -2.0f);
    EXPECT_EQ(View().GetXMax(), 2.0f);
    EXPECT_EQ(View().GetYMin(true), -1.1f) << "an empty range keeps the view's own";
    EXPECT_EQ(View().GetYMax(true), 1.1f);
    EXPECT_EQ(View().GetAxesBrightness(), 1.0f) << "not a number: not taken";
    EXPECT_EQ(View().fTailDecay, 1.0f);
    EXPECT_EQ(View().fTailWarp, -1.0f);
    // Closing again writes the clamped values. The next block then plants only the two that
    // matter: a length above the maximum, to be cut to 88201, and a mode that isn't in the menu.
    fWindow.reset();
    {
        Zorbine::Preference prefs(U(fUID.c_str()));
        prefs.SetNumericProperty(U("XYPersistenceLength"), 1000000000);
        prefs.SetNumericProperty(U("XYViewMode"), 5);
    }
    Open();
    EXPECT_EQ(View().fTailLength, 88201u);
    EXPECT_EQ(Text(fWindow->GetViewMenu().choice->GetTextLayout()->GetText()), "")
        << "a stored mode outside 0 and 1 shows no choice";
    EXPECT_EQ(View().GetViewMode(), ScopeViewXY::kLine) << "the view receives 0";
}

TEST_F(XYWindow, ValuesOfTheDeviceReachTheWindow)
{
    Value* rate = fDevice.fModel->GetDeviceValueByName(5);
    ASSERT_NE(rate, nullptr);
    // Hands the value straight to the window, without changing the device, to test how the window
    // takes a new sample rate.
    fWindow->SetValue(rate, 96000.0f);
    EXPECT_EQ(fWindow->GetSampleRate(), 96000.0);
    Value* hold = fDevice.fModel->GetDeviceValueByName(3);
    // This change is made on the device and has to reach the meter through its binding; setting 7
    // converts to a hold time of -1.0.
    hold->SetUIControlValue(7, 0, nullptr);
    EXPECT_EQ(fWindow->GetVerticalMeter()->GetHoldTime(), -1.0) << "through the meters' binding";
    fWindow->Disconnect();
    // After Disconnect the device's change must no longer arrive. The meter keeps the -1.0 from
    // before, which setting 2 would otherwise have replaced.
    hold->SetUIControlValue(2, 0, nullptr);
    EXPECT_EQ(fWindow->GetVerticalMeter()->GetHoldTime(), -1.0) << "unbound";
    fWindow->Disconnect(); // harmless twice
}

TEST_F(XYWindow, FieldTablePreferenceKeysAndOutlines)
{
    struct Row
    {
        char const* name;
        AnalysisToolsNumericField* field;
        float value, byDefault, minimum, maximum;
        std::string shown;
    };
    // Value and default are separate: a new window shows the view's own range of -1.1 to 1.1,
    // while the defaults are -1 and 1. The zoom is therefore 2 / 2.2, about 0.909, and a zoom
    // below 1 is shown as a fraction, 1 / 1.10x. The fresh identifier means no stored settings
    // interfere.
    const Row rows[] = {
        {"axes brightness", fWindow->GetBrightnessField(), 1, 1, 0, 1, "100%"},
        {"X zoom", &Field(Frame::kXAxis, Frame::kZoom), 2 / 2.2f, 1, 0.5f, 100, "1 / 1.10x"},
        {"X position", &Field(Frame::kXAxis, Frame::kPos), 0, 0, -1, 1, "0.000"},
        {"X minimum", &Field(Frame::kXAxis, Frame::kMin), -1.1f, -1, -2, 2, "-1.100"},
        {"X maximum", &Field(Frame::kXAxis, Frame::kMax), 1.1f, 1, -2, 2, "+1.100"},
        {"Y zoom", &Field(Frame::kYAxis, Frame::kZoom), 2 / 2.2f, 1, 0.5f, 100, "1 / 1.10x"},
        {"Y position", &Field(Frame::kYAxis, Frame::kPos), 0, 0, -1, 1, "0.000"},
        {"Y maximum", &Field(Frame::kYAxis, Frame::kMax), 1.1f, 1, -2, 2, "+1.100"},
        {"Y minimum", &Field(Frame::kYAxis, Frame::kMin), -1.1f, -1, -2, 2, "-1.100"},
        {"persistence length", fWindow->GetPersistenceField(0), 30000, 30000, 0, 88201, "30000"},
        {"persistence decay", fWindow->GetPersistenceField(1), 0, 0, 0, 1, "0.000"},
        {"persistence warp", fWindow->GetPersistenceField(2), 0, 0, -1, 1, "0.000"},
    };
    for (Row const& r : rows)
    {
        EXPECT_FLOAT_EQ(r.field->GetValue(), r.value) << r.name;
        EXPECT_EQ(r.field->GetDefault(), r.byDefault) << r.name;
        EXPECT_EQ(r.field->GetMinimum(), r.minimum) << r.name;
        EXPECT_EQ(r.field->GetMaximum(), r.maximum) << r.name;
        EXPECT_EQ(Text(r.field->GetDisplayText()), r.shown) << r.name;
    }

    // The keys are spelled out because they name settings already stored under them: with a
    // renamed key, the window would no longer find what an earlier one had written.
    const std::pair<char const*, char const*> keys[] = {
        {ScopeWindowXY::kPrefXYWindowWidth, "XYWindowWidth"},
        {ScopeWindowXY::kPrefXYWindowHeight, "XYWindowHeight"},
        {ScopeWindowXY::kPrefXYXMin, "XYXMin"},
        {ScopeWindowXY::kPrefXYXMax, "XYXMax"},
        {ScopeWindowXY::kPrefXYYMin, "XYYMin"},
        {ScopeWindowXY::kPrefXYYMax, "XYYMax"},
        {ScopeWindowXY::kPrefXYAxesBrightness, "XYAxesBrightness"},
        {ScopeWindowXY::kPrefXYHorizontalMode, "XYHorizontalMode"},
        {ScopeWindowXY::kPrefXYVerticalMode, "XYVerticalMode"},
        {ScopeWindowXY::kPrefXYViewMode, "XYViewMode"},
        {ScopeWindowXY::kPrefXYColorMode, "XYColorMode"},
        {ScopeWindowXY::kPrefXYPersistenceLength, "XYPersistenceLength"},
        {ScopeWindowXY::kPrefXYPersistenceDecay, "XYPersistenceDecay"},
        {ScopeWindowXY::kPrefXYPersistenceWarp, "XYPersistenceWarp"},
    };
    for (auto const& [constant, key] : keys)
        EXPECT_STREQ(constant, key);

    // Each group's outline: from 6 below its title's top to 5 below its last control, x 10 to
    // 109, open where the title and the header control sit, corners of radius 6.
    EXPECT_EQ(fWindow->GetAxisGroup(Frame::kXAxis).title->GetRect().y, 100.0f);
    auto const& outlines = fWindow->GetPanel()->GetOutlines();
    ASSERT_EQ(outlines.size(), 4u);
    // Listed in the order of the outlines: View, Horizontal, Vertical, Persistence. Horizontal's
    // title is at y 100, so its frame starts at 106.
    const std::array<float, 4> tops{6, 106, 156, 206}, bottoms{94, 143, 193, 262};
    for (size_t i = 0; i < 4; ++i)
    {
        // The bounds start inverted, far beyond any coordinate in the panel, so the first step
        // sets all four.
        float top = 1e9f, bottom = -1e9f, left = 1e9f, right = -1e9f;
        for (OutlineStep const& step : outlines[i])
        {
            // An arc's point is taken as its centre, so it reaches its radius to every side: a
            // centre at x 16 with radius 6 touches 10. For a corner the unused part of that circle
            // lies inside the frame and doesn't widen the result. Other steps count as bare
            // points.
            const float r = step.kind == OutlineStep::kArc ? step.radius : 0;
            if (step.kind == OutlineStep::kArc)
            {
                EXPECT_EQ(step.radius, 6.0f) << "group " << i;
            }
            top = std::min(top, step.p.y - r);
            bottom = std::max(bottom, step.p.y + r);
            left = std::min(left, step.p.x - r);
            right = std::max(right, step.p.x + r);
        }
        EXPECT_NEAR(top, tops[i], 0.51) << "group " << i;
        EXPECT_NEAR(bottom, bottoms[i], 0.51) << "group " << i;
        EXPECT_NEAR(left, 10, 0.51) << "group " << i;
        EXPECT_NEAR(right, 109, 0.51) << "group " << i;
    }
}
