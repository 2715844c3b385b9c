// The reverb handles and page on a real effects model: a handle's two Values, drags that stop at
// the bounds, reach the knobs and the other handles but not the dragging one and make one undo
// step; the box, clicks and sprite cells; the page's mid handle, bars and readouts, the split
// point, a device without reverb Values, and rebinding.
#include "PagesRig.h"

#include "pages/DynamicsPageUI.h"
#include "pages/ReverbControlPoint.h"
#include "pages/ReverbPageUI.h"
#include "pages/RightPage.h"

#include "controls/ConsoleMenus.h"
#include "controls/RadioButtons.h"
#include "controls/ValueButtons.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace PagesTest;

namespace
{

// The undo manager's time in seconds. A test moves it forward by hand, so gestures and pauses take
// no real time.
double gNow = 1000.0;
double Clock()
{
    return gNow;
}

using CountingPoint = Counting<ReverbControlPoint>;

// A decay graph as the page builds it, with two handles on the low band's Values.
class ReverbHandles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Zorbine::Rect box{0, 0, 232, 71};
        fPane.PreSetBox(box);
        fPane.SetDimensions(232, 71);
        fPane.PostSetBox(box);
        // The range is set before the logarithmic scale is switched on, and its lower end is 10
        // because a logarithm needs a range above 0.
        fPane.SetXMin(10, false);
        fPane.SetXMax(22050, false);
        fPane.SetYMin(0, false);
        fPane.SetYMax(100, false);
        fPane.SetXAxisLog(true, 1.1754944e-38f);
        // The pane takes ownership and returns a plain pointer, so both handles live as long as
        // the pane.
        fFirst = fPane.AddControlPoint(std::make_unique<CountingPoint>(fPane));
        fFirst->SetBounds(100, 20000, 0, 100);
        fSecond = fPane.AddControlPoint(std::make_unique<CountingPoint>(fPane));
        fSecond->SetBounds(100, 20000, 0, 100);
        // Reverb Value 10 is the low band's time, drawn on Y, and 13 its crossover frequency,
        // drawn on X. Handled gives null for a Value that can't carry handles; the assertions
        // below then stop the test before its body.
        fTime = fRig.Handled(fRig.Reverb(10));
        fFreq = fRig.Handled(fRig.Reverb(13));
        ASSERT_NE(nullptr, fTime);
        ASSERT_NE(nullptr, fFreq);
        // The tests count on this start: 60 on Y and 400 Hz on X.
        FXRig::Set(fTime, 60);
        FXRig::Set(fFreq, 400);
    }
    void TearDown() override
    {
        // The handles leave their Values while both still exist; the pane is declared after the
        // rig and so is destroyed first.
        fFirst->Disconnect();
        fSecond->Disconnect();
        // The undo test lends the model a manager that lives in its own body, so the model's
        // pointer to it is taken back here.
        fRig.fModel.SetUndoManager(nullptr);
    }
    FXRig fRig;
    GraphPane fPane{nullptr};
    CountingPoint* fFirst = nullptr;
    CountingPoint* fSecond = nullptr;
    ValuePreemptiveWithControlPoints* fTime = nullptr;
    ValuePreemptiveWithControlPoints* fFreq = nullptr;
};

TEST_F(ReverbHandles, ConnectPlacesBothCoordinatesAndEachValueMovesOnlyItsOwn)
{
    fFirst->Connect(fTime, fFreq, false);
    EXPECT_FLOAT_EQ(400, fFirst->GetX());
    EXPECT_FLOAT_EQ(60, fFirst->GetY());
    FXRig::Set(fFreq, 800);
    EXPECT_FLOAT_EQ(800, fFirst->GetX());
    EXPECT_FLOAT_EQ(60, fFirst->GetY());
    FXRig::Set(fTime, 20);
    EXPECT_FLOAT_EQ(800, fFirst->GetX());
    EXPECT_FLOAT_EQ(20, fFirst->GetY());
    // This is the call a Value makes to its handles. The 90 comes from the mid band's time, which
    // is neither of the two bound Values, so it must not land on Y.
    fFirst->SetValue(fRig.Reverb(11), 90);
    EXPECT_FLOAT_EQ(20, fFirst->GetY()) << "a Value it is not bound to";
}

// x and y are where the mouse drags the handle; freq and time are what both Values must hold
// afterwards.
struct ReverbDragCase
{
    char const* what = "";
    float x = 0, y = 0;
    float freq = 0, time = 0;
};

// Both handles are bound to the same two Values, so the second one stands for every other control
// that has to follow a drag of the first.
TEST_F(ReverbHandles, DragWritesBothValuesWithinTheBoundsAndMovesTheOtherHandleNotItself)
{
    fFirst->Connect(fTime, fFreq, false);
    fSecond->Connect(fTime, fFreq, false);
    // Each coordinate is limited on its own: 50000 Hz stops at 20000 and 150 at 100, while 20 Hz
    // rises to 100 and -5 to 0. The limited number is what reaches the Values, so the other handle
    // never sees the raw one.
    const ReverbDragCase cases[] = {
        {.what = "inside", .x = 1000, .y = 30, .freq = 1000, .time = 30},
        {.what = "beyond the bounds", .x = 50000, .y = 150, .freq = 20000, .time = 100},
        {.what = "below the bounds", .x = 20, .y = -5, .freq = 100, .time = 0},
    };
    for (ReverbDragCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int commits = fRig.Commits();
        // Counted anew before each drag, because Connect and the earlier cases have already added
        // calls. A drag names its handle as the sender and the Value leaves it out when it tells
        // the others.
        const int own = fFirst->fCalls;
        fFirst->Set(c.x, c.y);
        EXPECT_FLOAT_EQ(c.freq, fFreq->GetControlPointValue());
        EXPECT_FLOAT_EQ(c.time, fTime->GetControlPointValue());
        EXPECT_FLOAT_EQ(c.freq, fSecond->GetX());
        EXPECT_FLOAT_EQ(c.time, fSecond->GetY());
        EXPECT_EQ(own, fFirst->fCalls) << "the dragging handle is not called back";
        EXPECT_EQ(commits + 1, fRig.Commits()) << "one commit sends both";
    }
}

TEST_F(ReverbHandles, AGestureIsOneUndoStepForBothValues)
{
    UndoListManager manager(nullptr, &Clock);
    fRig.fModel.SetUndoManager(&manager);
    fFirst->Connect(fTime, fFreq, false);
    // A gesture: drag steps a tenth of a second apart, then the mouse rests.
    fFirst->Set(2000, 10);
    gNow += 0.1;
    fFirst->Set(3000, 20);
    gNow += 0.1;
    fFirst->Set(2500, 15);
    gNow += 1;
    // Nothing runs the manager's timer in a test, so the callback that notices the pause is called
    // by hand.
    manager.DoTimerCallback();
    EXPECT_EQ(1u, manager.GetNumUndoActions()) << "one step for the gesture, not two per drag step";
    // One undo brings back both Values as they were before the first step, not the state between
    // two steps.
    manager.DoUndo();
    EXPECT_FLOAT_EQ(400, fFreq->GetControlPointValue());
    EXPECT_FLOAT_EQ(60, fTime->GetControlPointValue());
}

TEST_F(ReverbHandles, AHandleBoundOnYOnlyWritesYAndItsXFollowsTheDrag)
{
    Value* mid = fRig.Reverb(11);
    const float midBefore = mid->GetHardwareValue();
    fFirst->Connect(fRig.Handled(mid), nullptr, false);
    // The target is chosen to differ from the present value, 20 if it is 70 and 70 otherwise, so
    // the check for a change can't fail by coincidence.
    fFirst->Set(3000, midBefore == 70 ? 20 : 70);
    EXPECT_FLOAT_EQ(3000, fFirst->GetX());
    EXPECT_NE(midBefore, mid->GetHardwareValue());
    EXPECT_FLOAT_EQ(400, fFreq->GetControlPointValue()) << "no X Value is written";
    fFirst->Disconnect();
}

TEST_F(ReverbHandles, BoxIsAnEightPixelSquareWithInclusiveEdges)
{
    fFirst->Connect(fTime, fFreq, false);
    // X goes through the logarithmic axis and is scaled to the width of 232. Y runs from 0 to 100
    // upwards while pixels count downwards, so 60 lies at 0.4 * 71 = 28.4 and the box starts at
    // 24.4.
    const float px = fPane.GetXAxis().GetFractionFromCoord(400) * 232;
    const float py = (1 - 0.6f) * 71;
    const Zorbine::Rect box = fFirst->GetBox();
    EXPECT_FLOAT_EQ(px - 4, box.x);
    EXPECT_FLOAT_EQ(py - 4, box.y);
    EXPECT_FLOAT_EQ(8, box.width);
    EXPECT_TRUE(fFirst->Contains({px - 4, py - 4}));
    // The right and bottom edges belong to the box too: a distance of 4 is inside and 4.1 is
    // outside.
    EXPECT_TRUE(fFirst->Contains({px + 4, py + 4}));
    EXPECT_FALSE(fFirst->Contains({px + 4.1f, py}));
}

TEST_F(ReverbHandles, ClicksSelectAloneOrToggleWithCommandAndSelectionPicksTheSpriteRow)
{
    // The first handle is selected beforehand so that the plain click on the second has something
    // to deselect.
    fFirst->Select(true);
    fSecond->Clicked(0, false);
    EXPECT_TRUE(fSecond->IsSelected());
    EXPECT_FALSE(fFirst->IsSelected()) << "a plain click leaves it the only selected handle";
    fSecond->Clicked(kShift, false);
    EXPECT_TRUE(fSecond->IsSelected()) << "a click on a selected handle changes nothing";
    fFirst->Clicked(kCommand, false);
    EXPECT_TRUE(fFirst->IsSelected());
    EXPECT_TRUE(fSecond->IsSelected()) << "command adds";
    fFirst->Clicked(kCommand, false);
    EXPECT_FALSE(fFirst->IsSelected()) << "command on a selected one removes it";

    // The sheet of 8-pixel cells is drawn shifted so that the wanted cell falls on the box: one
    // column to the left for column 1, one row up for row 1. Neither handle is connected or has
    // been dragged, so both rest at the same point and one rounded origin serves for both.
    const Zorbine::Point r = fSecond->RoundedOrigin();
    EXPECT_FLOAT_EQ(r.x - 8, fSecond->SpriteOrigin().x) << "column 1";
    EXPECT_FLOAT_EQ(r.y, fSecond->SpriteOrigin().y) << "selected: row 0";
    EXPECT_FLOAT_EQ(r.y - 8, fFirst->SpriteOrigin().y) << "not selected: row 1";
}

// The page on a model with reverb, band Values set as a test needs them.
class ReverbPage : public ::testing::Test
{
protected:
    // Values 13 and 14 are the crossover frequencies and 10 to 12 the times of the low, mid and
    // high band. They are written one after another, so a connected page passes through mixed
    // states and only the last one counts.
    void SetBands(float lowFreq, float highFreq, float low, float mid, float high)
    {
        FXRig::Set(fRig.Reverb(13), lowFreq);
        FXRig::Set(fRig.Reverb(14), highFreq);
        FXRig::Set(fRig.Reverb(10), low);
        FXRig::Set(fRig.Reverb(11), mid);
        FXRig::Set(fRig.Reverb(12), high);
    }
    float PixelX(float hz) { return fPage.GetGraph()->GetXAxis().GetFractionFromCoord(hz) * 232; }
    // An index past the last piece gives an empty string, so an expected "" means that the piece
    // is missing or has no text.
    std::string Piece(size_t i)
    {
        const auto pieces = fPage.GetReadout()->ReadoutPieces();
        return i < pieces.size() ? Utf8(pieces[i].text) : "";
    }
    FXRig fRig;
    ReverbPageUI fPage{&fRig.fModel, &fRig.fParent};
};

TEST_F(ReverbPage, BeforeConnectTheHandlesSitAtTheirLowerBoundsAndTheReadoutShowsOnlyTheSeparator)
{
    EXPECT_FLOAT_EQ(232, fPage.GetGraph()->GetWidth());
    EXPECT_FLOAT_EQ(71, fPage.GetGraph()->GetHeight());
    EXPECT_FLOAT_EQ(100, fPage.GetLowHandle()->GetX());
    EXPECT_FLOAT_EQ(1000, fPage.GetHighHandle()->GetX());
    // The mid handle has no frequency of its own and stands halfway between the other two in
    // pixels. On a logarithmic axis that is their geometric mean, about 316 Hz between 100 and
    // 1000.
    EXPECT_NEAR((PixelX(100) + PixelX(1000)) / 2, PixelX(fPage.GetMidHandle()->GetX()), 1e-3);
    EXPECT_EQ(0, fPage.GetReadout()->GetItemCount());
    EXPECT_EQ(": ", Piece(0));
    EXPECT_EQ("", Piece(1));
    EXPECT_EQ(nullptr, fPage.GetLowHandle()->GetYValue());
}

TEST_F(ReverbPage, MidHandleSitsHalfwayInPixelsAndTheBarsRiseToTheHandles)
{
    // Written before Connect, so the handles and bars must take up what the Values already hold.
    // Times of 100, 40 and 0 cover both ends of the scale and a point between them.
    SetBands(250, 5000, 100, 40, 0);
    fPage.Connect();
    EXPECT_NEAR(std::sqrt(250.0f * 5000.0f), fPage.GetMidHandle()->GetX(), 1.0f) << "the geometric mean";
    EXPECT_FLOAT_EQ(40, fPage.GetMidHandle()->GetY());

    const float lowX = PixelX(250), highX = PixelX(5000);
    const Zorbine::Rect low = fPage.GetReadout()->GetBand(0);
    const Zorbine::Rect mid = fPage.GetReadout()->GetBand(1);
    const Zorbine::Rect high = fPage.GetReadout()->GetBand(2);
    EXPECT_FLOAT_EQ(0, low.x);
    // The low bar reaches one pixel past its handle and the high bar starts one pixel before its
    // own. The mid bar keeps 1.25 pixels from each handle, which leaves a quarter of a pixel on
    // both sides and makes it 2.5 narrower than the distance.
    EXPECT_NEAR(lowX + 1, low.width, 1e-4);
    EXPECT_FLOAT_EQ(-1, low.y) << "100 %: one pixel above the top";
    EXPECT_FLOAT_EQ(72, low.height);
    EXPECT_NEAR(lowX + 1.25f, mid.x, 1e-4);
    EXPECT_NEAR(highX - lowX - 2.5f, mid.width, 1e-4);
    // A bar's top is its handle's height less one pixel: 40 % gives 0.6 * 71 - 1 = 41.6. All bars
    // stand on row 71, so the full one is 72 high and the empty one still 1.
    EXPECT_NEAR(0.6f * 71 - 1, mid.y, 1e-4);
    EXPECT_NEAR(highX - 1, high.x, 1e-4);
    EXPECT_NEAR(232 - (highX - 1), high.width, 1e-4);
    EXPECT_FLOAT_EQ(70, high.y) << "0 %: a bar one pixel high";
    EXPECT_FLOAT_EQ(1, high.height);

    // Dragging the mid handle sideways does not last: it goes back halfway.
    fPage.GetMidHandle()->Set(15000, 70);
    EXPECT_NEAR(std::sqrt(250.0f * 5000.0f), fPage.GetMidHandle()->GetX(), 1.0f);
    EXPECT_FLOAT_EQ(70, fRig.Handled(fRig.Reverb(11))->GetControlPointValue());
}

TEST_F(ReverbPage, CrossedOrCloseCrossoversDrawNoMidBar)
{
    fPage.Connect();
    // The page is already connected, so the bars are computed again from the changes. With the
    // handles crossed, the distance less 2.5 is negative and the bar becomes empty instead of
    // getting a negative width.
    SetBands(4000, 2000, 50, 50, 50); // the low crossover right of the high one
    const Zorbine::Rect mid = fPage.GetReadout()->GetBand(1);
    EXPECT_FLOAT_EQ(0, mid.width);
    EXPECT_FLOAT_EQ(0, mid.height);
    SetBands(1000, 1005, 50, 50, 50); // less than 2.5 pixels apart
    EXPECT_FLOAT_EQ(0, fPage.GetReadout()->GetBand(1).width);
}

TEST_F(ReverbPage, DraggingTheLowHandleTurnsItsKnobsAndMovesTheMidHandle)
{
    SetBands(250, 5000, 50, 50, 50);
    fPage.Connect();
    fPage.GetLowHandle()->Set(500, 80);
    Value* lowTime = fRig.Reverb(10);
    Value* lowFreq = fRig.Reverb(13);
    // The knobs hold the Value's control units, not Hz or percent, so they are compared with
    // GetUIControlValue.
    EXPECT_FLOAT_EQ(lowTime->GetUIControlValue(), fPage.GetBandKnob(ReverbPageUI::kTimeLo)->GetValue());
    EXPECT_FLOAT_EQ(lowFreq->GetUIControlValue(), fPage.GetBandKnob(ReverbPageUI::kFreqLo)->GetValue());
    // sqrt(500 * 5000) is about 1581 Hz. Only the low crossover moved, but the mid handle depends
    // on it and has to move along.
    EXPECT_NEAR(std::sqrt(500.0f * 5000.0f), fPage.GetMidHandle()->GetX(), 1.5f);
    EXPECT_NEAR((1 - 0.8f) * 71 - 1, fPage.GetReadout()->GetBand(0).y, 1e-3);
    EXPECT_EQ(0u, Piece(0).find("LOW TIME: ")) << "the low band's readout after Connect";
    EXPECT_EQ(Utf8(lowTime->GetUIStringWithHardwareValue(lowTime->GetHardwareValue())), Piece(2))
        << "its text follows the drag";
}

TEST_F(ReverbPage, ReadoutsOfKnobsAndHandles)
{
    fPage.Connect();
    ReverbDisplay* readout = fPage.GetReadout();
    Value* preDelay = fRig.Reverb(4);
    // This goes through the knob's own mouse handling; further down the page's handler is called
    // directly.
    fPage.GetPreDelayKnob()->DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {5, 5}, 0);
    auto pieces = readout->ReadoutPieces();
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ("PRE-DELAY: ", Utf8(pieces[0].text));
    EXPECT_FLOAT_EQ(111, pieces[0].rect.x + pieces[0].rect.width) << "the label ends at 111";
    EXPECT_EQ(Zorbine::kTextAlignRight, pieces[0].alignment);
    EXPECT_EQ(Utf8(preDelay->GetUIStringWithHardwareValue(preDelay->GetHardwareValue())),
              Utf8(pieces[1].text));
    EXPECT_FLOAT_EQ(112, pieces[1].rect.x);

    fPage.ControlsSelected(1, fPage.GetMidHandle());
    pieces = readout->ReadoutPieces();
    ASSERT_EQ(3u, pieces.size());
    EXPECT_EQ(0u, Utf8(pieces[0].text).find("LOW: "));
    EXPECT_EQ(0u, Utf8(pieces[1].text).find("MID TIME: "));
    EXPECT_EQ(Zorbine::kTextAlignCenter, pieces[1].alignment);
    EXPECT_EQ(0u, Utf8(pieces[2].text).find("HIGH: "));
    EXPECT_EQ(Zorbine::kTextAlignRight, pieces[2].alignment);

    fPage.ControlsSelected(1, fPage.GetLowHandle());
    const std::string before = Utf8(readout->ReadoutPieces()[2].text);
    // A readout follows only what it shows: while the low band is shown, a change of the width
    // must not replace or alter its text. The width appears once the pointer is over its knob.
    FXRig::Set(fRig.Reverb(15), -0.5f); // the width, changed elsewhere
    EXPECT_EQ(before, Utf8(readout->ReadoutPieces()[2].text)) << "the low band's readout stays";
    fPage.GeneralKnobOnMouseOver(fPage.GetWidthKnob(), false);
    EXPECT_EQ("WIDTH: ", Utf8(readout->ReadoutPieces()[0].text));

    // A knob that belongs to a band shows the whole band, so the high frequency knob brings up the
    // readout that starts with the high time.
    fPage.GeneralKnobOnMouseOver(fPage.GetBandKnob(ReverbPageUI::kFreqHi), true);
    EXPECT_EQ(0u, Utf8(readout->ReadoutPieces()[0].text).find("HIGH TIME: "));
}

TEST_F(ReverbPage, SplitPointButtonsShowAndSetTheirValue)
{
    Value* split = fRig.Reverb(2);
    // 1 stands for the outputs and 0 for the mixes.
    FXRig::Set(split, 1);
    fPage.Connect();
    EXPECT_EQ(kBtnStateOn, fPage.GetOutputsButton()->GetState());
    EXPECT_EQ(kBtnStateOff, fPage.GetMixesButton()->GetState());
    // Pressing one button writes the Value, and the Value's change switches the other one off, so
    // the two can't both stay on.
    fPage.GetMixesButton()->SetMyState(kBtnStateOn, 0);
    EXPECT_FLOAT_EQ(0, split->GetHardwareValue());
    EXPECT_EQ(kBtnStateOff, fPage.GetOutputsButton()->GetState());
}

TEST_F(ReverbPage, ReconnectingLeavesOneRegistrationAndDisconnectLeavesNone)
{
    // The number of controls on each Value before the page is bound. Value n is kept at index n -
    // 1, so the pattern Value 7 is entry 6.
    std::vector<unsigned long> controls;
    std::vector<size_t> handles;
    for (unsigned long n = 1; n <= 15; ++n)
        controls.push_back(fRig.Reverb(n)->GetNumUIControls());
    fPage.Connect();
    std::vector<unsigned long> bound;
    for (unsigned long n = 1; n <= 15; ++n)
        bound.push_back(fRig.Reverb(n)->GetNumUIControls());
    fPage.Disconnect();
    fPage.Connect();
    // A Connect that registered again without a matching release would leave larger counts here,
    // and each change would then reach the page twice.
    for (unsigned long n = 1; n <= 15; ++n)
        EXPECT_EQ(bound[n - 1], fRig.Reverb(n)->GetNumUIControls()) << n;
    // Each of these five belongs to one handle: times and frequencies of the low and high band,
    // and the mid band's time. The mid handle's X has no Value.
    for (unsigned long n = 10; n <= 14; ++n)
        EXPECT_EQ(1u, fRig.Handled(fRig.Reverb(n))->GetControlPoints().size()) << n;
    fPage.Disconnect();
    for (unsigned long n = 1; n <= 15; ++n)
        EXPECT_EQ(controls[n - 1], fRig.Reverb(n)->GetNumUIControls()) << n;
    // Without this, the equal counts above would also hold for a page that never bound its menu.
    EXPECT_GT(bound[6], controls[6]) << "the pattern menu was bound";
    for (unsigned long n = 10; n <= 14; ++n)
        EXPECT_TRUE(fRig.Handled(fRig.Reverb(n))->GetControlPoints().empty()) << n;
}

TEST_F(ReverbPage, TheReflectionsMenuShowsAndChoosesEachRoomPattern)
{
    EarlyReflectionsMenu* menu = fPage.GetReflectionsMenu();
    ASSERT_NE(nullptr, menu);
    const Zorbine::Point at = menu->GetOrigin();
    EXPECT_FLOAT_EQ(85, at.x - fPage.GetOrigin().x);
    EXPECT_FLOAT_EQ(133, at.y - fPage.GetOrigin().y);
    Value* pattern = fRig.Reverb(7);
    // The pattern is changed while the page is unbound, and the menu must not notice.
    FXRig::Set(pattern, 3);
    EXPECT_EQ(0, menu->Index()) << "not bound before Connect";
    fPage.Connect();
    FXRig::Set(pattern, 3); // a change made elsewhere
    EXPECT_EQ(3, menu->Index()) << "bound, it shows the Value's pattern";

    menu->RebuildMenu();
    ASSERT_EQ(5, menu->GetNumItems());
    const char* const rooms[] = {"ROOM A", "ROOM B", "ROOM C", "ROOM D", "ROOM E"};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(rooms[i]);
        // Menu items count from 1, but the last argument counts from 0 and is the number written:
        // ROOM C is item 3 and pattern 2.
        menu->ItemSelected(menu, static_cast<unsigned short>(i + 1), static_cast<unsigned long>(i));
        EXPECT_FLOAT_EQ(float(i), pattern->GetHardwareValue());
        EXPECT_EQ(i, menu->Index());
    }
    fPage.Disconnect();
    // The loop left pattern 4, so choosing the first room would show up as 0 if the menu were
    // still bound.
    menu->ItemSelected(menu, 1, 0);
    EXPECT_FLOAT_EQ(4, pattern->GetHardwareValue()) << "disconnected, a choice writes nothing";
}

TEST(ReverbPageWithoutValues, NothingIsBoundAndTheHandlesStillDrag)
{
    FXRig rig;
    // Set before the page is built, so the model answers null for every reverb Value and the page
    // has to leave its knobs and handles unbound.
    rig.fModel.fHideReverb = true;
    ReverbPageUI page(&rig.fModel, &rig.fParent);
    page.Connect();
    EXPECT_EQ(nullptr, page.GetTimeKnob()->GetBoundValue());
    EXPECT_EQ(nullptr, page.GetLowHandle()->GetYValue());
    EXPECT_EQ(": ", Utf8(page.GetReadout()->ReadoutPieces()[0].text));
    page.GetLowHandle()->Set(700, 30);
    EXPECT_FLOAT_EQ(700, page.GetLowHandle()->GetX());
    // Without Values no change is reported back to the page, so the bars are brought up to date by
    // hand. A time of 30 puts the low bar's top at 0.7 * 71 - 1 = 48.7.
    page.Update();
    EXPECT_NEAR((1 - 0.3f) * 71 - 1, page.GetReadout()->GetBand(0).y, 1e-3)
        << "the bars follow unbound handles";

    // The page adds its own offset to the point it is given: moved to 0, 0, its origin comes out
    // at a height of 136.
    page.MoveTo(Zorbine::Point{0, 0});
    EXPECT_FLOAT_EQ(29, page.GetReadout()->GetOrigin().x);
    EXPECT_FLOAT_EQ(136, page.GetOrigin().y);
    const Zorbine::Point title = PageTitleOrigin(kSplitPointRect);
    EXPECT_FLOAT_EQ(276, title.y) << "titles sit one pixel above their rectangles";
}

} // namespace
