// A Value's broadcast while its controls re-bind: it calls the controls bound when the change
// began, skipping any that left (or were removed) before their turn, and not those bound during it.
#include "ControlsTestKit.h"

#include "controls/Knobs.h"

using namespace ControlsTest;

namespace
{

TEST_F(ControlsFixture, BroadcastSurvivesControlsRebindingInsideNotifications)
{
    Value a(nullptr, 1, kPlugInKeyNotExported), b(nullptr, 2, kPlugInKeyNotExported);
    SpyControl first("first", fLog), second("second", fLog), third("third", fLog), late("late", fLog);
    // first moves itself to b and removes third; second binds late.
    first.fOnHeard = [&](Value* v)
    {
        if (v != &a)
            return;
        a.DisconnectUIControl(&first);
        b.SetUIControl(&first);
        a.DisconnectUIControl(&third);
    };
    second.fOnHeard = [&](Value* v)
    {
        if (v == &a)
            a.SetUIControl(&late);
    };
    a.SetUIControl(&first);
    a.SetUIControl(&second);
    a.SetUIControl(&third);
    a.SetUIControlValue(0.5f, 0, nullptr);
    EXPECT_EQ(fLog, (Log{"first heard ? 0.5 type 0", "second heard ? 0.5 type 0"}));
    EXPECT_EQ(a.GetNumUIControls(), 2u); // second and late
    fLog.clear();
    a.SetUIControlValue(0.25f, 0, nullptr);
    EXPECT_EQ(fLog, (Log{"second heard ? 0.25 type 0", "late heard ? 0.25 type 0"}));
    EXPECT_EQ(b.GetNumUIControls(), 1u);
}

// A real control that re-binds inside the notice: the multiplexed knob's selector is changed
// by the Value it listens to, and a knob destroyed by an earlier control is never called.
TEST_F(ControlsFixture, KnobsDestroyedOrRebindingDuringABroadcast)
{
    Value v(nullptr, 1, kPlugInKeyNotExported), other(nullptr, 2, kPlugInKeyNotExported);
    auto doomed = std::make_unique<GeneralKnobController>();
    SpyControl killer("killer", fLog);
    killer.fOnHeard = [&](Value*) { doomed.reset(); };
    GeneralKnobController mover;
    SpyControl moverTrigger("trigger", fLog);
    moverTrigger.fOnHeard = [&](Value*) { mover.Connect(&other); };
    v.SetUIControl(&killer);
    doomed->Connect(&v);
    v.SetUIControl(&moverTrigger);
    mover.Connect(&v);
    v.SetUIControlValue(0.75f, 0, nullptr); // under the sanitizers a call to the freed knob would fail
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(v.GetNumUIControls(), 2u);
    EXPECT_EQ(other.GetNumUIControls(), 1u);
    EXPECT_FLOAT_EQ(mover.GetValue(), 0);
}

} // namespace
