// The time code fields: steps with carries and the drop-frame rule, typing, the focus ring, and
// what reaches the offset when a field loses the focus.
#include "SetupFixture.h"

#include "setup/TimecodeView.h"

using namespace Zorbine;
using quellmartest::InWindow;

namespace
{
// Stands for the device's offset.
struct Offset : TimecodeView::Client
{
    // Keeps the value and counts the call, so a test can tell a missing write from a write of the
    // same value.
    void SetTCOffset(TCOffset const& o) override
    {
        offset = o;
        ++writes;
    }
    void GetTCOffset(TCOffset& o) override { o = offset; }
    void TimecodeViewLostFocus() override { ++lostFocus; }
    TCOffset offset{3, 0, 0, 0, 0};
    int writes = 0;
    int lostFocus = 0;
};

// Sends one character to a pair as a key press without modifiers, with the character's own value
// as key code. The pair has to accept it, or the test fails here.
void Type(DigitPair& pair, char c)
{
    const char text[2] = {c, 0};
    EXPECT_TRUE(pair.DoTextInput(UString(text, UString::kUTF8Encoding), 0, static_cast<unsigned char>(c)));
}

// Control keys take the same path: a one-character text with the code repeated beside it.
void Key(DigitPair& pair, unsigned char code)
{
    const char text[2] = {static_cast<char>(code), 0};
    EXPECT_TRUE(pair.DoTextInput(UString(text, UString::kUTF8Encoding), 0, code));
}

class Timecode : public InWindow
{
protected:
    // Sets the device's offset first, because the view takes its digits from the client. A second
    // call in one test builds the new view before the old one is destroyed.
    void Show(TCOffset const& o)
    {
        fOffset.offset = o;
        fView = std::make_unique<PCITimecodeView>(&fOffset, VideoConfigPtr());
        fView->PlaceInView(Root(), 10, 10);
        fView->SetupDigits();
    }
    // The view sits in the window's root view, so it is destroyed before InWindow::TearDown
    // destroys the window.
    void TearDown() override
    {
        fView.reset();
        InWindow::TearDown();
    }
    Offset fOffset;
    std::unique_ptr<PCITimecodeView> fView;
};
} // namespace

TEST(TimecodeRules, FramesPerRateAndTheDropFrameRule)
{
    // The expected value is the highest frame number, so 24 means frames 0 to 24. Rate 0 has the
    // same limit as rate 1.
    struct Case
    {
        unsigned long rate;
        int maxFrames;
    } const rates[] = {{0, 23}, {1, 23}, {2, 24}, {3, 29}, {4, 29}, {5, 29}};
    for (auto const& c : rates)
        EXPECT_EQ(MaxFramesForRate(c.rate), c.maxFrames) << "rate " << c.rate;
    // Rates 3 and 4 both end at frame 29, but of these two only rate 4 drops, and only at second 0
    // of a minute that is no multiple of ten: 1:00 drops, 10:00 and 1:01 do not.
    struct Drop
    {
        unsigned long rate;
        int minutes, seconds;
        bool drops;
    } const drops[] = {
        {4, 1, 0, true}, {4, 10, 0, false}, {4, 0, 0, false}, {4, 1, 1, false}, {3, 1, 0, false}};
    for (auto const& d : drops)
        EXPECT_EQ(DropsFrames(d.rate, d.minutes, d.seconds), d.drops)
            << "rate " << d.rate << " " << d.minutes << ":" << d.seconds;
}

TEST_F(Timecode, StepsCarryAndKeepTheDropFrameRule)
{
    // TCOffset lists rate, hours, minutes, seconds, frames. At rate 2 the frames end at 24, so one
    // step up from 00:00:05:24 gives frame 00 of second 6. At rate 4, 00:01:00;02 is the first
    // frame of its minute, so one step down reaches 00:00:59;29.
    struct Case
    {
        char const* what;
        TCOffset start;
        TimecodeNumberField field;
        bool up;
        char const* shown;
    } const cases[] = {
        {"frames down from 02 in a dropping minute", {4, 0, 1, 0, 2}, kFramesField, false, "00:00:59;29"},
        {"frames up from 29 at 25 fps wraps at 24", {2, 0, 0, 5, 24}, kFramesField, true, "00:00:06:00"},
        {"hours up from 23 wrap without carrying", {3, 23, 59, 59, 29}, kHoursField, true, "00:59:59:29"},
        {"seconds down from 00 borrow a minute", {3, 1, 0, 0, 5}, kSecondsField, false, "00:59:59:05"},
        {"frames up at the end of the hour carries through",
         {3, 0, 59, 59, 29},
         kFramesField,
         true,
         "01:00:00:00"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Show(c.start);
        DigitPair& pair = fView->Pair(c.field);
        if (c.up)
            pair.StepUp();
        else
            pair.StepDown();
        EXPECT_EQ(fView->Shown(), c.shown);
    }
    Show(TCOffset{4, 0, 10, 0, 0});
    EXPECT_EQ(fView->Shown(), "00:10:00;00") << "a tenth minute keeps frames 00";
    Show(TCOffset{4, 0, 1, 0, 0});
    EXPECT_EQ(fView->Shown(), "00:01:00;02") << "a dropping minute shows at least 02";
}

TEST_F(Timecode, TypedDigitsAreCorrectedAndWrittenWhenTheFieldLosesTheFocus)
{
    Show(TCOffset{3, 1, 2, 3, 4});
    DigitPair& minutes = fView->Pair(kMinutesField);
    minutes.EnableKeyFocus(true);
    // Two digits fill the pair: 9, then 99. The correction to 59 waits until the focus is lost.
    Type(minutes, '9');
    Type(minutes, '9');
    EXPECT_EQ(fView->Shown(), "01:99:03:04") << "shown as typed while the field has the focus";
    EXPECT_EQ(fOffset.writes, 0);
    Key(minutes, 13); // return gives up the focus
    EXPECT_EQ(fView->Shown(), "01:59:03:04");
    EXPECT_EQ(fOffset.writes, 1);
    EXPECT_EQ(fOffset.offset.minutes, 59);
    EXPECT_EQ(fOffset.lostFocus, 1);

    // 1 then 2 gives 12; a third digit starts again.
    DigitPair& seconds = fView->Pair(kSecondsField);
    seconds.EnableKeyFocus(true);
    for (char c : {'1', '2', '3'})
        Type(seconds, c);
    // The pair has held 1, then 12, then 3; the 4 that follows makes it 34.
    EXPECT_EQ(seconds.GetValue(), 3);
    Type(seconds, '4');
    EXPECT_EQ(seconds.GetValue(), 34);
    // Escape discards the typing and shows the device's offset again.
    Key(seconds, 27);
    EXPECT_EQ(fView->Shown(), "01:59:03:04");
    EXPECT_EQ(fOffset.writes, 1);
    EXPECT_FALSE(seconds.DoTextInput(UString("a", UString::kUTF8Encoding), 0x100, 'a')) << "with modifiers";
}

TEST_F(Timecode, TheFocusGoesRoundTheFourFields)
{
    Show(TCOffset{3, 0, 0, 0, 0});
    DigitPair& frames = fView->Pair(kFramesField);
    frames.EnableKeyFocus(true);
    EXPECT_EQ(fView->GetHighlightField(), kFramesField);
    // The ring joins its ends: tab from the last field leads to the first, and the left arrow from
    // the first leads to the last.
    Key(frames, 9); // tab
    EXPECT_EQ(fView->GetHighlightField(), kHoursField);
    Key(fView->Pair(kHoursField), 28); // left arrow
    EXPECT_EQ(fView->GetHighlightField(), kFramesField);
    Key(frames, 30); // up arrow
    EXPECT_EQ(frames.GetValue(), 1);
    Key(frames, 13);
    EXPECT_EQ(fView->GetHighlightField(), kNoField);
    EXPECT_EQ(fOffset.offset.frames, 1);
}
