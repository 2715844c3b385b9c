// The classic strip row: which input strips the slots show, scrolling and its stored first strip,
// the active mix bus followed from its Value (also while that Value is telling its listeners), the
// master section and bus name placed right of the shown slots, and the slot count held to 0..32.
#include "ClassicRig.h"

#include "controls/ChannelNameViews.h"
#include "controls/FaderView.h"
#include "controls/LevelMeters.h"

#include <gtest/gtest.h>

using namespace ClassicTest;

namespace
{

struct RowRig
{
    RowRig(unsigned long inputs, unsigned long visible, UString uid = FreshUID("row"), DevType type = 2)
        : models(type, {}, inputs, uid)
    {
        window.PlaceInView(&models.parent, 0, 0);
        window.SetDimensions(3000, 473);
        window.ShowHide(true);
        row = std::make_unique<InputsUILegacy>(&models.handler, models.model.get(), &window, &lcd, visible);
        row->ShowHide(true);
    }
    // The input strip each shown slot is bound to, and how many slots are shown.
    std::string Shown()
    {
        std::string out;
        for (unsigned long i = 0; i < Classic::kSlots; ++i)
            if (row->Input(i).IsVisible())
                out += (out.empty() ? "" : " ") + std::to_string(row->Input(i).GetStrip());
        return out;
    }
    ModelRig models;
    LCDLegacy lcd;
    Zorbine::View window;
    std::unique_ptr<InputsUILegacy> row;
};

TEST(ClassicRow, ShowsARunOfStripsFromTheFirstVisibleOne)
{
    ControlsTest::ManualTimerPump pump;
    // Fewer strips than slots: the rest are hidden and the bar cannot scroll.
    {
        RowRig rig(4, 6);
        rig.row->Connect();
        EXPECT_EQ(rig.Shown(), "0 1 2 3");
        EXPECT_FALSE(rig.row->Mix(4).IsVisible());
        EXPECT_EQ(rig.row->GetFirstVisible(), 0u);
        EXPECT_EQ(rig.row->Scroll().GetNumSteps(), 0u);
        EXPECT_FALSE(rig.row->Scroll().GetScrollEnabled());
    }
    // The master section and the bus name stand right of the shown slots.
    {
        RowRig rig(10, 6);
        rig.row->Connect();
        EXPECT_EQ(Place(rig.row->Master()), "503,151 90x307 shown");
        EXPECT_EQ(Place(rig.row->BusName()).substr(0, 7), "642,342");
        EXPECT_EQ(Place(*rig.row), "11,1 492x473 shown");
        EXPECT_EQ(Place(rig.row->Scroll()).substr(0, 5), "0,129");
        EXPECT_EQ(Place(rig.row->Mix(1)).substr(0, 6), "82,150");
    }
}

TEST(ClassicRow, ScrollsAndKeepsItsFirstStripPerDevice)
{
    ControlsTest::ManualTimerPump pump;
    const UString uid = FreshUID("row-pref");
    StorePref(uid, "ConsoleWindowFirstInput", 7);
    {
        RowRig rig(10, 6, uid);
        EXPECT_EQ(rig.row->GetFirstVisible(), 7u) << "construction keeps a first strip within the strips";
        rig.row->Connect();
        EXPECT_EQ(rig.row->GetFirstVisible(), 4u) << "the last page is always full";
        EXPECT_EQ(rig.Shown(), "4 5 6 7 8 9");
        EXPECT_EQ(rig.row->Scroll().GetNumSteps(), 4u);
        EXPECT_EQ(rig.row->Scroll().GetStep(), 4u);

        rig.row->MakeChannelVisible(2);
        EXPECT_EQ(rig.row->GetFirstVisible(), 2u);
        rig.row->MakeChannelVisible(9);
        EXPECT_EQ(rig.row->GetFirstVisible(), 4u) << "strip 9 becomes the last shown";
        rig.row->MakeChannelVisible(2);
        rig.row->MakeChannelVisible(5);
        EXPECT_EQ(rig.row->GetFirstVisible(), 2u) << "a shown strip scrolls nothing";

        // The scroll bar's forward button moves one strip through the client.
        rig.row->Scroll().SingleStep(false);
        EXPECT_EQ(rig.row->GetFirstVisible(), 3u);
        EXPECT_EQ(rig.Shown(), "3 4 5 6 7 8");
    }
    long stored = -1;
    ASSERT_TRUE(ReadPref(uid, "ConsoleWindowFirstInput", stored));
    EXPECT_EQ(stored, 3);
    // A stored strip beyond the device's is pulled back at construction.
    StorePref(uid, "ConsoleWindowFirstInput", 40);
    RowRig again(10, 6, uid);
    EXPECT_EQ(again.row->GetFirstVisible(), 9u);
}

TEST(ClassicRow, FollowsTheActiveBusWhileItsValueIsTellingItsListeners)
{
    ControlsTest::ManualTimerPump pump;
    RowRig rig(10, 6);
    rig.row->Connect();
    Value* active = rig.models.DeviceValue(1);
    ASSERT_NE(active, nullptr);
    // The master's LCD client listens to the same Value and is unbound and bound again by the row
    // while the Value's notice goes round.
    ModelRig::Set(active, 2.7f);
    EXPECT_EQ(rig.row->GetActiveBus(), 2u);
    Value* fader = rig.models.model->GetBusInputChannelStripValueByName(2, 0, 9, 0);
    EXPECT_EQ(rig.row->Mix(0).Fader().GetValue(), fader);
    EXPECT_EQ(rig.row->Master().Fader().GetValue(), rig.models.model->GetMixBusValueByName(2, 0, 3));
    EXPECT_EQ(rig.row->BusName().GetValue(), rig.models.model->GetMixBusValueByName(2, 0, 8));
    EXPECT_EQ(rig.row->Master().Client().SelectedBus(), 2u);
    // Again, to the same bus and back: every notice rebinds without leaving anything behind.
    ModelRig::Set(active, 2);
    ModelRig::Set(active, -5);
    EXPECT_EQ(rig.row->GetActiveBus(), 0u) << "below 0 counts as 0";
    EXPECT_EQ(rig.row->Master().Client().SelectedBus(), 0u);
    rig.row.reset();
    ModelRig::Set(active, 1); // nobody left registered
}

TEST(ClassicRow, HoldsItsSlotCountWithinTheSlots)
{
    ControlsTest::ManualTimerPump pump;
    RowRig rig(40, 99);
    EXPECT_EQ(rig.row->GetVisibleCount(), 32u) << "a caller asking for more than 32 slots gets 32";
    rig.row->Connect();
    EXPECT_EQ(rig.Shown().substr(rig.Shown().size() - 6), " 30 31");
    rig.row->Resize(40);
    EXPECT_EQ(rig.row->GetVisibleCount(), 32u);
    rig.row->Resize(-3);
    EXPECT_EQ(rig.row->GetVisibleCount(), 0u);
    EXPECT_EQ(rig.Shown(), "");
    EXPECT_EQ(rig.row->GetRightOffset(), 11u);
    rig.row->MakeChannelVisible(30); // nothing to scroll with no slot
    rig.row->Resize(3);
    EXPECT_EQ(rig.Shown(), "0 1 2");
    EXPECT_EQ(rig.row->GetRightOffset(), 257u);
}

TEST(ClassicRow, ADeviceWithoutInputsStillConnectsItsMaster)
{
    ControlsTest::ManualTimerPump pump;
    RowRig rig(0, 6);
    rig.row->Connect();
    EXPECT_EQ(rig.Shown(), "");
    EXPECT_EQ(rig.row->GetFirstVisible(), 0u);
    EXPECT_NE(rig.row->Master().Fader().GetValue(), nullptr);
    EXPECT_NE(rig.row->BusName().GetValue(), nullptr);
}

} // namespace
