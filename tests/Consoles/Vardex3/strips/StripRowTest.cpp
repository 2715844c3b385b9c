// The INPUTS and OUTPUTS rows: columns bound to the visible strips from the scroll position, the
// clamps at construction and at every reconnect, scrolling just far enough, resizing (at most the
// 32 strips that exist), the position stored per device and row kind, and the calls forwarded to
// every strip.
#include "StripsRig.h"

#include "strips/ChannelStripScrollUIFX.h"
#include "strips/InputUIKarvomk3.h"
#include "strips/OutputUIKarvomk3.h"

#include "controls/ValueButtons.h"
#include "pages/EQSmallUI.h"

#include "Prefs/Preference.h"

using namespace StripsTest;

namespace
{

UString U(char const* text)
{
    return UString(text, UString::kUTF8Encoding);
}

// Writes the position under the device's own identifier. It must run before the row is made,
// because the row reads its position while it is being constructed.
void Store(FXRig& rig, char const* key, long first)
{
    Zorbine::Preference prefs(rig.fModel.GetDeviceUID());
    prefs.SetNumericProperty(U(key), first);
}

long Stored(FXRig& rig, char const* key)
{
    Zorbine::Preference prefs(rig.fModel.GetDeviceUID());
    // Starting from -1 keeps a default from passing for a stored position, as the positions
    // expected by the tests are 0 or more.
    long value = -1;
    prefs.GetNumericProperty(U(key), value);
    return value;
}

// The row comes back placed and shown but with no strip bound: the caller has to call Reconnect
// before the columns show anything. Like the strips, it points into the rig and must be destroyed
// before it.
std::unique_ptr<ChannelStripScrollUIFX> MakeRow(FXRig& rig, unsigned long columns, bool outputs = false)
{
    auto row = std::make_unique<ChannelStripScrollUIFX>(&rig.fHandler, &rig.fModel, columns, outputs);
    row->PlaceInView(&rig.fParent, 0, 0);
    row->ShowHide(true); // as the console shows the row of its tab
    return row;
}

// The cast to a reference throws on an output row, so a wrong use ends the test instead of reading
// the wrong class.
InputUIKarvomk3& Input(ChannelStripScrollUIFX& row, unsigned long i)
{
    return dynamic_cast<InputUIKarvomk3&>(*row.GetStrip(i));
}

// The strips the columns show, "-" for a hidden column; only the first `columns` columns.
std::string Shown(ChannelStripScrollUIFX& row, unsigned long columns)
{
    std::string out;
    for (unsigned long i = 0; i < columns; ++i)
    {
        InputUIKarvomk3& strip = Input(row, i);
        // Visibility alone is not enough: a column that is visible but was disconnected by hand
        // also counts as "-", which the scrolling test relies on to notice an unwanted reconnect.
        const bool bound = strip.FocusButton().BoundValue() != nullptr;
        out += (i > 0 ? " " : "") + (strip.IsVisible() && bound ? std::to_string(strip.GetStrip()) : "-");
    }
    return out;
}

TEST(StripRow, ColumnsShowTheVisibleStripsFromAClampedScrollPosition)
{
    // The field built is the first strip right after construction, and first is the one after
    // Reconnect. They differ because construction only keeps the position within the list, while
    // Reconnect also fills the last page.
    struct Case
    {
        char const* what;
        unsigned long strips;
        long stored = -1; // none
        unsigned long built;
        unsigned long first;
        std::string shown;
        unsigned long steps, page;
    };
    // With 10 strips and 6 columns the highest useful position is 10 - 6 = 4, which is also the
    // number of scroll steps. A stored 50 becomes 9 at construction, the last strip, and then 4; a
    // stored 7 is a valid strip, so it stays until Reconnect lowers it to 4. With 4 strips the
    // difference would be negative and counts as 0. The page is the smaller of strips and columns.
    const Case cases[] = {
        {.what = "fewer strips than columns",
         .strips = 4,
         .built = 0,
         .first = 0,
         .shown = "0 1 2 3 - -",
         .steps = 0,
         .page = 4},
        {.what = "no strips: the stored position stays until the first reconnect",
         .strips = 0,
         .stored = 3,
         .built = 3,
         .first = 0,
         .shown = "- - - - - -",
         .steps = 0,
         .page = 0},
        {.what = "a stored position inside the list is lowered so that the last page is full",
         .strips = 10,
         .stored = 7,
         .built = 7,
         .first = 4,
         .shown = "4 5 6 7 8 9",
         .steps = 4,
         .page = 6},
        {.what = "a stored position past the end is clamped at once",
         .strips = 10,
         .stored = 50,
         .built = 9,
         .first = 4,
         .shown = "4 5 6 7 8 9",
         .steps = 4,
         .page = 6},
        {.what = "a negative stored position counts as 0",
         .strips = 10,
         .stored = -5,
         .built = 0,
         .first = 0,
         .shown = "0 1 2 3 4 5",
         .steps = 4,
         .page = 6},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        FXRig rig(FeatureTraits(), MonoInputs(c.strips));
        if (c.stored != -1)
            Store(rig, "ConsoleWindowFirstInput", c.stored);
        auto row = MakeRow(rig, 6);
        // The width is 6 columns of 82 pixels. The height is the scroll bar's top at 349 plus its
        // 14 pixels.
        EXPECT_EQ(Place(*row), "0,0 492x363 shown");
        EXPECT_EQ(Place(row->GetScrollBar()), "0,349 492x14 shown");
        EXPECT_EQ(row->GetFirst(), c.built);
        EXPECT_EQ(Shown(*row, 6), "- - - - - -") << "nothing is bound before the first reconnect";
        row->Reconnect();
        EXPECT_EQ(row->GetFirst(), c.first);
        EXPECT_EQ(Shown(*row, 6), c.shown);
        EXPECT_EQ(row->GetScrollBar().GetNumSteps(), c.steps);
        EXPECT_EQ(row->GetScrollBar().GetStep(), c.first);
        // All 32 strips exist whatever the number of columns, so the last one can be checked even
        // though it lies far beyond the sixth.
        EXPECT_FALSE(Input(*row, 31).IsVisible());
        // Each strip keeps a fixed place at 82 times its index, and scrolling changes what it is
        // bound to, not where it is. The text before the first space is the origin, for example
        // "410,0" for strip 5.
        for (unsigned long i = 0; i < 32; ++i)
            EXPECT_EQ(Place(*row->GetStrip(i)).substr(0, Place(*row->GetStrip(i)).find(' ')),
                      std::to_string(82 * i) + ",0");
    }
}

TEST(StripRow, MakeChannelVisibleScrollsTheLeastAndOnlyWhenNeeded)
{
    FXRig rig(FeatureTraits(), MonoInputs(16));
    auto row = MakeRow(rig, 6);
    row->Reconnect();
    // Moving right puts the wanted strip in the last column: 12 - 6 + 1 = 7. Moving left, as for
    // strip 2 below, puts it in the first.
    row->MakeChannelVisible(12);
    EXPECT_EQ(row->GetFirst(), 7u);
    EXPECT_EQ(Shown(*row, 6), "7 8 9 10 11 12");

    // Already shown: no reconnect (a column disconnected by hand stays so).
    Input(*row, 0).Disconnect();
    row->MakeChannelVisible(9);
    EXPECT_EQ(Shown(*row, 6), "- 8 9 10 11 12");
    row->MakeChannelVisible(2);
    EXPECT_EQ(Shown(*row, 6), "2 3 4 5 6 7");
    row->MakeChannelVisible(15);
    EXPECT_EQ(Shown(*row, 6), "10 11 12 13 14 15");

    // A row without columns compares without wrapping: first + 0 - 1 is below every strip.
    row->ScrollPosChanged(&row->GetScrollBar(), 0);
    row->Resize(0);
    row->MakeChannelVisible(5);
    EXPECT_EQ(row->GetFirst(), 6u) << "5 - 0 + 1";
}

TEST(StripRow, ResizeSetsColumnsUpToTheThirtyTwoStripsAndPullsTheEndBack)
{
    FXRig rig(FeatureTraits(), MonoInputs(10));
    auto row = MakeRow(rig, 6);
    row->Reconnect();
    row->ScrollPosChanged(&row->GetScrollBar(), 4);
    EXPECT_EQ(Shown(*row, 6), "4 5 6 7 8 9");
    // With 8 columns the highest position is 10 - 8 = 2, so the row has to move back from 4.
    row->Resize(8);
    EXPECT_EQ(row->GetFirst(), 2u) << "widening at the end leaves no column empty";
    EXPECT_EQ(Shown(*row, 8), "2 3 4 5 6 7 8 9");
    EXPECT_EQ(Place(*row), "0,0 656x363 shown");

    struct Case
    {
        long n;
        unsigned long columns;
    };
    // The sizes go through one row in turn, so each starts from the result of the one before,
    // including growing again from 0 columns to 3.
    for (Case const c : {Case{40, 32}, Case{33, 32}, Case{32, 32}, Case{-3, 0}, Case{3, 3}})
    {
        SCOPED_TRACE(c.n);
        row->Resize(c.n);
        EXPECT_EQ(row->GetColumns(), c.columns);
        EXPECT_EQ(row->GetDimensions().width, 82.0f * c.columns);
        // Of these sizes only -3, which becomes 0 columns, takes the other branch: a single column
        // is already 82 pixels wide.
        if (c.columns * 82 > 79)
        {
            EXPECT_EQ(row->GetScrollBar().GetLength(), c.columns * 82);
        }
        else
        {
            EXPECT_FALSE(row->GetScrollBar().IsVisible()) << "79 pixels or less hide the bar";
        }
        // A column needs both room and an input to show, so 32 columns with 10 inputs leave
        // columns 10 to 31 hidden. The literal is unsigned long because std::min needs both
        // arguments to have the same type.
        for (unsigned long i = 0; i < 32; ++i)
            EXPECT_EQ(Input(*row, i).IsVisible(), i < std::min(c.columns, 10ul)) << "column " << i;
    }
}

TEST(StripRow, ThePositionIsStoredPerDeviceAndRowKindAndReadBack)
{
    FXRig rig(FeatureTraits(), MonoInputs(12));
    {
        auto inputs = MakeRow(rig, 4);
        auto outputs = MakeRow(rig, 2, true);
        inputs->Reconnect();
        outputs->Reconnect();
        // Strip 9 in 4 columns gives 9 - 4 + 1 = 6, and output strip 3 in 2 columns gives 3 - 2 +
        // 1 = 2. Two different results show that the rows do not share a key.
        inputs->MakeChannelVisible(9);
        outputs->MakeChannelVisible(3);
        EXPECT_EQ(inputs->GetFirst(), 6u);
        EXPECT_EQ(outputs->GetFirst(), 2u);
    }
    // Both rows are gone by now, so the values read here have outlived them.
    EXPECT_EQ(Stored(rig, "ConsoleWindowFirstInput"), 6);
    EXPECT_EQ(Stored(rig, "ConsoleWindowFirstOutput"), 2);
    auto again = MakeRow(rig, 4);
    // The position is back before Reconnect, and Reconnect leaves it alone because 6 is below the
    // highest position, 12 - 4 = 8.
    EXPECT_EQ(again->GetFirst(), 6u);
    again->Reconnect();
    EXPECT_EQ(Shown(*again, 4), "6 7 8 9");

    FXRig other(FeatureTraits(), MonoInputs(12));
    EXPECT_EQ(MakeRow(other, 4)->GetFirst(), 0u) << "another device has its own position";
}

TEST(StripRow, AnOutputRowShowsTheOutputStrips)
{
    FXRig rig;
    auto row = MakeRow(rig, 6, true);
    row->Reconnect();
    EXPECT_EQ(row->GetNumChannelStrips(), 4u);
    // The default rig has four output strips for its six outputs, so the last two columns have
    // nothing to show.
    for (unsigned long i = 0; i < 6; ++i)
    {
        auto& strip = dynamic_cast<OutputUIKarvomk3&>(*row->GetStrip(i));
        EXPECT_EQ(strip.IsVisible(), i < 4);
        if (i < 4)
        {
            EXPECT_EQ(strip.GetStrip(), i);
        }
    }
    // The row numbers its columns by strip, and the strip finds its own output: column 1 is the
    // pair 2-3, hence output 2 in the focus number.
    EXPECT_EQ(dynamic_cast<OutputUIKarvomk3&>(*row->GetStrip(1)).FocusButton().GetNumber(), 0xFF02);
}

TEST(StripRow, TheChoicesReachEveryStripAlsoTheHiddenOnes)
{
    FXRig rig;
    auto row = MakeRow(rig, 3);
    row->Reconnect();
    // Strip 31 is hidden, yet a later Resize may bring it into view, so it has to carry the
    // current choice already. Page 6 is the dynamics graph.
    row->SetSmallUI(6, 0);
    row->SetEQScale(2);
    EXPECT_TRUE(Input(*row, 31).GetSmallGraphChoice().dynamicsShown);
    EXPECT_EQ(Input(*row, 31).SmallEQ().GetEQScale(), 2u);
    EXPECT_EQ(Shown(*row, 3), "0 1 2") << "and the row reconnected";

    // Changing the form must leave the shown strips connected. The strip's height goes from 348 to
    // 64 and back.
    row->SwitchToFullWindowMode(true);
    EXPECT_TRUE(Input(*row, 31).IsFullWindow());
    EXPECT_EQ(Place(Input(*row, 0)), "0,0 82x64 shown");
    EXPECT_EQ(Shown(*row, 3), "0 1 2");
    row->SwitchToFullWindowMode(false);
    EXPECT_EQ(Place(Input(*row, 0)), "0,0 82x348 shown");
}

TEST(StripRow, WithoutADeviceTheRowShowsNothingAndAsksNothing)
{
    ControlsTest::UseSkinPictures();
    Zorbine::RequestHandler handler;
    ChannelStripScrollUIFX row(&handler, nullptr, 5, false);
    row.Reconnect();
    // The number of columns belongs to the row and not to the device, so it changes from 5 to 7
    // even without a model, and asking for a strip afterwards must do no harm.
    row.Resize(7);
    row.MakeChannelVisible(3);
    EXPECT_EQ(row.GetColumns(), 7u);
}

} // namespace
