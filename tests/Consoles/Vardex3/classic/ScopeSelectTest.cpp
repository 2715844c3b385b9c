// The scope select in the classic console: built, placed and moved with the right-hand panel for
// the models with scope streams of their host inputs (the Glendo, the Fenno and the card system),
// bound by the console's reconnection, a menu choice reaching the stream listener's inputs and
// the device Values, and its help on the console's LCD.
#include "ClassicRig.h"
#include "HostInputListenerStub.h"

#include "links/StreamListener.h"
#include "usbui/LegacyScopeSelect.h"

#include <gtest/gtest.h>

using namespace ClassicTest;

namespace
{

// Runs the scope select inside a whole classic console that is joined to a stream listener.
// ScopeRig names the host inputs, then builds the listener, its client and the console in that
// order, since each is handed the one before, and reconnects the console so that the menus are
// bound. The tests choose menu items or move the mouse, then look at the listener's selection, the
// device Values and the LCD.
struct ScopeRig
{
    explicit ScopeRig(DevType type) : models(type)
    {
        for (unsigned long i = 0; i < 8; ++i)
            if (Value* name = models.model->GetValueByName(8, i, 0, 2))
                name->SetStringFromHardware(
                    UString(("Host " + std::to_string(i)).c_str(), UString::kOneByteEncoding));
        listener = std::make_unique<HostInputListener>(models.model.get(), 8);
        client = std::make_unique<ListenerClient>(listener.get());
        console = std::make_unique<ConsoleUILegacy>(&models.handler, models.model.get(), &models.parent,
                                                    &windows, client.get(), 6);
        console->ReconnectAll();
    }
    // The console goes first because its teardown still has to release the selector held by the
    // listener. The listener follows, and the client is destroyed last of the three, with the
    // remaining members.
    ~ScopeRig()
    {
        console.reset();
        listener.reset();
    }
    ModelRig models;
    RecordingWindows windows;
    std::unique_ptr<HostInputListener> listener;
    std::unique_ptr<ListenerClient> client;
    std::unique_ptr<ConsoleUILegacy> console;
};

TEST(ClassicScopeSelect, OnlyModelsWithHostInputScopeStreamsHaveIt)
{
    ControlsTest::ManualTimerPump pump;
    for (DevType type : {2, 3, 4, 6, 7, 8})
    {
        ModelRig rig(type);
        ConsoleUILegacy console(&rig.handler, rig.model.get(), &rig.parent, nullptr, nullptr, 6);
        EXPECT_EQ(console.ScopeSelect(), nullptr) << type;
    }
    for (DevType type : {5, 17, 19})
    {
        ScopeRig rig(type);
        ASSERT_NE(rig.console->ScopeSelect(), nullptr) << type;
        // The x follows from the strip count: 11 for the left edge, 6 strips of 82 and 104 more
        // make 607.
        EXPECT_EQ(Place(*rig.console->ScopeSelect()), "607,372 147x70 shown") << type;
        EXPECT_EQ(rig.listener->GetSelector(), rig.console->ScopeSelect()) << type;
    }
}

TEST(ClassicScopeSelect, AChoiceReachesTheListenersInputsAndTheDeviceValues)
{
    ControlsTest::ManualTimerPump pump;
    ScopeRig rig(5);
    LegacyScopeSelect& scope = *rig.console->ScopeSelect();
    ASSERT_NE(scope.RightMenu(), nullptr);
    EXPECT_EQ(scope.LeftMenu()->GetScopeHostInValue(), rig.models.DeviceValue(16))
        << "the console's reconnection bound the menus";
    // The second argument is the choice: 1 comes back as the listener's right stream, as device
    // Value 17 and as the menu's selection. The left menu below uses 3 and Value 16, so crossed
    // sides would be noticed.
    scope.RightMenu()->BroadcastItemSelected(2, 1);
    EXPECT_EQ(rig.listener->GetSelectionR().fChannelInStream, 1u);
    EXPECT_EQ(rig.models.DeviceValue(17)->GetUIControlValue(), 1);
    EXPECT_EQ(scope.RightMenu()->GetSelection(), 1u);
    EXPECT_EQ(scope.RightMenu()->GetNameValue(), rig.models.model->GetValueByName(8, 1, 0, 2));
    scope.LeftMenu()->BroadcastItemSelected(4, 3);
    EXPECT_EQ(rig.listener->GetSelectionL().fChannelInStream, 3u);
    EXPECT_EQ(rig.models.DeviceValue(16)->GetUIControlValue(), 3);

    // The panel moves with the strips; the console's teardown releases the listener's selector.
    rig.console->Resize(2);
    // With 2 strips the sum is 11 + 164 + 104 = 279; the height of 372 does not depend on the
    // strips.
    EXPECT_EQ(Place(scope).substr(0, 7), "279,372");
    rig.console.reset();
    EXPECT_EQ(rig.listener->GetSelector(), nullptr);
}

TEST(ClassicScopeSelect, ExplainsItsMenusOnTheConsolesLCD)
{
    ControlsTest::ManualTimerPump pump;
    ScopeRig rig(19);
    LegacyScopeSelect& scope = *rig.console->ScopeSelect();
    const Zorbine::Rect left = scope.LeftMenu()->GetRect();
    scope.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {left.x + 3, left.y + 3}, 0);
    // Help appears only after a delay. Advancing the manual pump by that delay fires the timer
    // without any real waiting.
    pump.Advance(LCDClient::kDelaySeconds);
    LCDLegacy& lcd = rig.console->LCD();
    EXPECT_EQ(lcd.GetHelpLine(0).utf8_str(), lcd.HelpText(LCDLegacyStrings::kLCDScopeStreamL).utf8_str());
    EXPECT_EQ(lcd.GetDescription(0).utf8_str(), "ScopeChannelSelection");
    const Zorbine::Rect right = scope.RightMenu()->GetRect();
    // Moving straight on to the other menu has to replace the help line already shown, again after
    // the delay.
    scope.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {right.x + 3, right.y + 3}, 0);
    pump.Advance(LCDClient::kDelaySeconds);
    EXPECT_EQ(lcd.GetHelpLine(0).utf8_str(), lcd.HelpText(LCDLegacyStrings::kLCDScopeStreamR).utf8_str());
}

} // namespace
