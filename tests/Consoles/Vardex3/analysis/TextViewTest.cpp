// Text labels on a layout of known size: where the text is placed by alignment and fixed
// baseline, sizing to the text, click reports, the text button, and the analysis styles.
#include "controls/ControlsTestKit.h"

#include "FakeTextLayout.h"

#include "analysis/AnalysisFieldStyles.h"
#include "analysis/TextView.h"

#include "support/TextHelpers.h"

using namespace ControlsTest;
using testsupport::U;

namespace
{

// Counts redraw requests.
template <class V> struct Counted : V
{
    using V::V;
    // Forwards to the real Inval after counting, so the view behaves as usual. Requests made
    // inside the base constructor aren't counted, because virtual calls there don't reach this
    // override.
    void Inval() override
    {
        ++fInvals;
        V::Inval();
    }
    int fInvals = 0;
};

// Writes down the reports it receives as text, in order, so that a test can compare a whole
// exchange with one list.
struct Client : TextView::Client
{
    void DoClick(TextView*, Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override
    {
        // Modifiers are printed in decimal, so 0x0200 appears in the log as m512.
        fLog.push_back("click " + Str(p) + " m" + std::to_string(modifiers) + (doubleClick ? " double" : ""));
    }
    void DoMouseUp(TextView*, unsigned long modifiers) override
    {
        fLog.push_back("up m" + std::to_string(modifiers));
    }
    Log fLog;
};

TEST(TextViews, TextOffsetByAlignmentAndBaseline)
{
    struct Case
    {
        char const* name;
        float textWidth;
        // Held as a plain integer so that the table can also contain 9, a value with no named
        // alignment.
        int32_t alignment;
        bool fixedAscent;
        float x, y;
    };
    // The view is 100 wide, so a text of 40 gets x = (100 - 40) / 2 = 30 when centred and 100 - 40
    // = 60 when right-aligned. A text of 120 gets (100 - 120) / 2 = -10 and sticks out equally on
    // both sides. The fixed ascent moves the text down by the difference of the two ascents, 12 -
    // 9 = 3.
    const Case cases[] = {
        {"left", 40, 1, false, 0, 0},
        {"centred", 40, 2, false, 30, 0},
        {"right", 40, 3, false, 60, 0},
        {"centred, wider than the view", 120, 2, false, -10, 0},
        {"an unknown alignment is left", 40, 9, false, 0, 0},
        {"fixed ascent 12 over a font ascent of 9", 40, 3, true, 60, 3},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fake layout reports a fixed text width, height and ascent whatever the text is,
        // which makes the offsets independent of real fonts.
        TextView label(std::make_unique<FakeLayout>(c.textWidth, 14, 9));
        // The size has to be set before the other setters, because resizing doesn't recompute the
        // offset by itself.
        label.SetDimensions(100, 20);
        label.SetText(U("text"));
        label.ManualSetAscent(c.fixedAscent, 12);
        label.SetAlignment(static_cast<Zorbine::TextAlignment>(c.alignment));
        EXPECT_EQ(Str(label.GetTextOffset()), Num(c.x) + "," + Num(c.y));
        // Turning the fixed ascent off puts the text's top at the view's top.
        label.ManualSetAscent(false, 12);
        EXPECT_EQ(label.GetTextOffset().y, 0);
    }

    // Resizing alone keeps the old offset; the next setter recomputes it.
    TextView label(std::make_unique<FakeLayout>(40, 14, 9));
    label.SetDimensions(100, 20);
    label.SetAlignment(Zorbine::kTextAlignCenter);
    label.SetDimensions(200, 20);
    // Still (100 - 40) / 2 from the old width. After SetText it becomes (200 - 40) / 2 = 80.
    EXPECT_EQ(label.GetTextOffset().x, 30);
    label.SetText(U("again"));
    EXPECT_EQ(label.GetTextOffset().x, 80);

    // Without a layout nothing is measured.
    TextView empty(nullptr);
    empty.SetDimensions(100, 20);
    empty.SetAlignment(Zorbine::kTextAlignRight);
    empty.SetText(U("x"));
    empty.SetTextAndResize(U("x"));
    EXPECT_EQ(Str(empty.GetTextOffset()), "0,0");
    // With no measurement to go by, SetTextAndResize leaves the width as it was instead of
    // shrinking the view to nothing.
    EXPECT_EQ(empty.GetDimensions().width, 100);
}

TEST(TextViews, SizingToTheTextIsForLeftAlignedLabels)
{
    Counted<TextView> left(std::make_unique<FakeLayout>(42, 13, 9));
    left.SetTextAndResize(U("Level"));
    // The view was never given a size, so these numbers can come only from the layout.
    EXPECT_EQ(left.GetDimensions().width, 42);
    EXPECT_EQ(left.GetDimensions().height, 13);

    TextView centred(std::make_unique<FakeLayout>(42, 13, 9));
    centred.SetDimensions(80, 20);
    centred.SetAlignment(Zorbine::kTextAlignCenter);
    centred.SetTextAndResize(U("Level"));
    // A centred label keeps its width, as shrinking it would move the text. It is placed inside
    // the old width instead: (80 - 42) / 2 = 19.
    EXPECT_EQ(centred.GetDimensions().width, 80);
    EXPECT_EQ(centred.GetTextOffset().x, 19);

    // Enabling or disabling does not redraw.
    const int before = left.fInvals;
    left.SetEnable(false);
    left.SetEnable(true);
    EXPECT_EQ(left.fInvals, before);
    left.SetColor(kRGBABlack70);
    EXPECT_EQ(left.fInvals, before + 1);
}

TEST(TextViews, ClicksReachTheClientOnlyWhenEnabled)
{
    Client client;
    TextView label(std::make_unique<FakeLayout>(40, 14, 9));
    // With no client set, a click and a release must simply do nothing.
    label.DoClick({3, 4}, 0, false);
    label.DoMouseUp(0);
    EXPECT_TRUE(client.fLog.empty());
    label.SetClient(&client);
    label.DoClick({3, 4}, 0x0200, true);
    label.DoMouseUp(0x0200);
    // The client stays connected, so the two missing log entries below are due to the disabled
    // state alone.
    label.SetEnable(false);
    label.DoClick({3, 4}, 0, false);
    label.DoMouseUp(0);
    EXPECT_EQ(client.fLog, (Log{"click 3,4 m512 double", "up m512"}));
    EXPECT_TRUE(label.SupportsFeature(Zorbine::View::kViewFeatureClicks));
    EXPECT_FALSE(label.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
}

TEST(TextViews, TextButtonTextStaysAtTheCornerInEveryState)
{
    struct Owner : ButtonClient
    {
        void ButtonStateChanged(ButtonView*, eBtnState state, unsigned long) override
        {
            fStates.push_back(state);
        }
        std::vector<eBtnState> fStates;
    } owner;
    auto layout = std::make_unique<FakeLayout>(30, 12, 9);
    // Taken before the move, since the unique_ptr is empty afterwards. It stays usable because the
    // button keeps the layout.
    FakeLayout* fake = layout.get();
    TextViewButton button(std::move(layout));
    button.SetDimensions(30, 12);
    button.SetClient(&owner);
    button.SetText(U("A4"));
    button.SetFont(Zorbine::kFontRegular, 12);
    button.SetColor(kRGBABlueText);
    // The whole log is compared, so each setter must reach the layout exactly once, and
    // constructing the button must not style it.
    EXPECT_EQ(fake->fLog, (Log{"text A4", "font 7 12", "colour blue"}));
    // Covers off, on, pressed and disabled, so a state that shifted the text, as a pressed look
    // might, would fail here.
    for (eBtnState state : {kBtnStateOff, kBtnStateOn, kBtnStatePressedWhileOff, kBtnStateDisabledOn})
    {
        button.SetState(state);
        EXPECT_EQ(Str(button.GetTextOffset()), "0,0");
    }
    // The press-and-release of the button reaches its client.
    button.SetState(kBtnStateOff);
    button.DoClick({5, 5}, 0, false);
    button.DoMouseUp(0);
    EXPECT_FALSE(owner.fStates.empty());
    EXPECT_EQ(button.GetState(), kBtnStateOn);
}

TEST(AnalysisStyles, LabelAndFieldPresets)
{
    auto layout = std::make_unique<FakeLayout>(30, 12, 9);
    FakeLayout* fake = layout.get();
    ScopeTextView label(std::move(layout));
    // No setter has been called yet, so both entries come from the constructor. Code that wants
    // another look must set it after construction.
    EXPECT_EQ(fake->fLog, (Log{"font 1 10", "colour black70"}));
    EXPECT_EQ(label.GetAlignment(), Zorbine::kTextAlignLeft);

    AnalysisToolsNumericField field;
    EXPECT_EQ(Str(field.GetTextRect()), "0,0,50,12");
    field.SetDimensions(80, 30);
    // The text rectangle is a preset and doesn't follow the view, so enlarging the field leaves it
    // at 50 by 12.
    EXPECT_EQ(Str(field.GetTextRect()), "0,0,50,12");
}

} // namespace
