// The note segments: which letter, sharp and digit each note shows, the confused symbol, the
// octave place outside 0 to 8, and a fresh display's unlit layer.
#include "TunerTestKit.h"

#include "tuner/SegmentDisplay.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace segmentdisplaytest
{
using namespace TunerTest;
using SegmentDisplay::Pane;

namespace
{

class Segments : public ::testing::Test
{
protected:
    Segments()
    {
        fPane.PlaceInView(fWindow.Root(), 0, 0);
        fPane.ShowHide(true);
    }
    // The frame each lit place shows, "-" when hidden.
    std::string Lit()
    {
        auto place = [](IconPane* icon)
        { return icon->IsVisible() ? std::to_string(icon->GetFrame()) : std::string("-"); };
        return place(fPane.GetLitNote()) + " " + place(fPane.GetLitSharp()) + " " +
               place(fPane.GetLitOctave());
    }

    PanelWindow fWindow;
    Pane fPane;
};

TEST_F(Segments, NotesSharpsAndOctaves)
{
    EXPECT_EQ(Lit(), "- - -") << "a fresh display shows only the unlit layer";
    EXPECT_TRUE(fPane.GetUnlitNote()->IsVisible());
    EXPECT_EQ(fPane.GetUnlitNote()->GetFrame(), 7);
    EXPECT_EQ(fPane.GetUnlitSharp()->GetFrame(), 3);
    EXPECT_EQ(fPane.GetUnlitOctave()->GetFrame(), 9);
    EXPECT_EQ(Str(fPane.GetUnlitNote()->GetRect()), "213,44,58,80");
    EXPECT_EQ(Str(fPane.GetLitSharp()->GetRect()), "267,43,21,42");
    EXPECT_EQ(Str(fPane.GetLitOctave()->GetRect()), "265,89,25,33");
    EXPECT_EQ(Str(fPane.GetRect()), "0,0,490,150");

    struct Case
    {
        long note, octave;
        std::string shown;
    };
    const Case cases[] = {
        {1, 4, "0 2 4"},  // C sharp: C, the sharp, 4
        {6, 4, "3 2 4"},  // F sharp
        {11, 2, "6 - 2"}, // B
        {9, 8, "5 - 8"},  // A8
        {0, 9, "0 - 8"},  // an octave beyond 8 keeps the last digit
        {4, -1, "2 - 8"},
    };
    for (Case const& c : cases)
    {
        fPane.SetDisplay(c.note, c.octave);
        EXPECT_EQ(Lit(), c.shown) << c.note << " " << c.octave;
    }
}

TEST_F(Segments, ConfusedAndCleared)
{
    fPane.SetDisplay(3, 5);
    fPane.SetConfused();
    EXPECT_EQ(Lit(), "8 - -");
    EXPECT_TRUE(fPane.IsLit());
    fPane.SetDisplay(10, 6);
    EXPECT_EQ(Lit(), "5 2 6") << "a note after the confused symbol restores all three places";
    fPane.SetConfused();
    fPane.SetDisplay(2, 12);
    EXPECT_EQ(Lit(), "1 - -") << "without a valid octave the hidden digit stays hidden";
    fPane.ClearDisplay();
    EXPECT_EQ(Lit(), "- - -");
    EXPECT_FALSE(fPane.IsLit());
    fPane.ClearDisplay();
    EXPECT_EQ(Lit(), "- - -");
}

} // namespace
} // namespace segmentdisplaytest
