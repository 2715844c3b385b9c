// The radio button set: one member on at a time, the client told once per choice, the off state
// when allowed, shown choices without a report, members added once.
#include "TunerTestKit.h"

#include "tuner/RadioSet.h"

#include <array>

using namespace TunerTest;

namespace
{

// Drives four buttons through one RadioSet, either by the set's SetState or by a button's own
// SetMyState. After each step the tests compare the pattern from On() with the reports the
// Listener has stored. Reports pile up within a test, so the expected counts are running totals.
struct Listener : RadioSet::Client
{
    void RadioSetChanged(RadioSet*, ButtonView* chosen, eBtnState state, unsigned long modifiers) override
    {
        fHeard.push_back({chosen, state, modifiers});
    }
    struct Report
    {
        ButtonView* chosen;
        eBtnState state;
        unsigned long modifiers;
    };
    std::vector<Report> fHeard;
};

class Radio : public ::testing::Test
{
protected:
    Radio()
    {
        // AddButton returns true for a button already in the set, so a first add is expected to
        // give false.
        for (ButtonView& b : fButtons)
            EXPECT_FALSE(fSet.AddButton(&b));
        fSet.SetClient(&fListener);
    }
    // One digit per button in index order: "0010" means only fButtons[2] is on.
    std::string On() const
    {
        std::string s;
        for (ButtonView const& b : fButtons)
            s += ButtonView::GetBooleanState(b.GetState()) ? "1" : "0";
        return s;
    }
    // Members are destroyed in reverse order, so the set goes before the buttons whose addresses
    // it was given.
    std::array<ButtonView, 4> fButtons;
    RadioSet fSet;
    Listener fListener;
};

TEST_F(Radio, OneOnAtATime)
{
    fSet.SetState(&fButtons[0]);
    EXPECT_EQ(On(), "1000");
    EXPECT_TRUE(fListener.fHeard.empty()) << "a shown choice is not reported";
    fButtons[2].SetMyState(kBtnStateOn, 0x800);
    EXPECT_EQ(On(), "0010");
    ASSERT_EQ(fListener.fHeard.size(), 1u);
    EXPECT_EQ(fListener.fHeard[0].chosen, &fButtons[2]);
    EXPECT_EQ(fListener.fHeard[0].modifiers, 0x800u);

    // Turning the chosen one off: not reported unless off states are allowed.
    fButtons[2].SetMyState(kBtnStateOff, 0);
    EXPECT_EQ(fListener.fHeard.size(), 1u);
    fSet.SetState(nullptr);
    EXPECT_EQ(On(), "0000") << "the button left itself off; a null choice changes nothing more";
    // With off states still disallowed, the null choice that follows leaves this button on.
    fSet.SetState(&fButtons[1]);
    fSet.SetState(nullptr);
    EXPECT_EQ(On(), "0100");

    fSet.SetAllowOffState(true);
    fButtons[1].SetMyState(kBtnStateOff, 0);
    ASSERT_EQ(fListener.fHeard.size(), 2u);
    EXPECT_EQ(fListener.fHeard[1].chosen, nullptr);
    fSet.SetState(&fButtons[3]);
    fSet.SetState(nullptr);
    EXPECT_EQ(On(), "0000") << "with off states allowed a null choice turns every member off";
}

TEST_F(Radio, MembersAreAddedOnceAndReleasedAtTheEnd)
{
    EXPECT_TRUE(fSet.AddButton(&fButtons[1]));
    EXPECT_FALSE(fSet.AddButton(nullptr));
    EXPECT_EQ(fSet.GetButtons().size(), 4u);
    fSet.ButtonStateChanged(nullptr, kBtnStateOn, 0);
    EXPECT_TRUE(fListener.fHeard.empty());

    ButtonView kept;
    {
        // The set dies before kept; were it still kept's client, the later SetMyState would call a
        // destroyed object.
        RadioSet brief;
        brief.AddButton(&kept);
    }
    kept.SetMyState(kBtnStateOn, 0); // no client left to call
    EXPECT_EQ(kept.GetState(), kBtnStateOn);
}

} // namespace
