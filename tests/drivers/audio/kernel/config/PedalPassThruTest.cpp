// The foot pedal's key events and the pass-thru (hardware input monitoring) controls, on
// first-generation interfaces started by the real device and engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigFixture.h"
#include "audio/IOAudioControl.h"
#include "device/KeyPress.h"
#include "device/com_orvo_driver_FWA_PassThruControls.h"
#include "hid/IOHIDSystem.h"
#include "libkern/OSContainers.h"

namespace
{

// Starts first-generation interfaces by box type and checks two features from the outside. The
// pass-thru tests flip a control or restore a state dictionary, then compare the values of all the
// controls with the configuration word the box holds, so both sides must agree after each switch.
// The pedal tests publish a HID system, feed raw switch states to the box and read back the events
// posted. Start has to come before any use of the controls, the engine or the box, because they
// are reached through the started device.
class PassThruTest : public ConfigTest
{
public:
    com_orvo_driver_FWA_PassThruControls* Controls() const { return fDevice->GetPassThruControls(); }
    // Control values, "1" not monitored, "0" monitored.
    std::string Values() const
    {
        // One digit per control, lowest index first: "11101111" means that only control 3 is
        // monitored.
        std::string v;
        for (UInt32 i = 0; i < Controls()->GetCount(); i++)
            v += std::to_string(Controls()->GetControl(i)->getIntValue());
        return v;
    }
    IOReturn Switch(UInt32 index, bool on)
    {
        // Lives until the function returns, so the machine clock keeps advancing during the
        // setValue call.
        MachineClock::AutoAdvance run;
        // The controls are of the mute subtype, so switching monitoring on writes 0 and switching
        // it off writes 1.
        return Controls()->GetControl(index)->setValue(on ? 0 : 1);
    }
    void Restore(OSDictionary* state)
    {
        MachineClock::AutoAdvance run;
        Controls()->SetState(state);
    }
    // The channel counts from 0, and a stereo state also covers the channel after it. The caller
    // owns the returned dictionary and must release it.
    static OSDictionary* State(UInt32 channel, bool stereo)
    {
        OSDictionary* d = OSDictionary::withCapacity(2);
        OSNumber* n = OSNumber::withNumber(channel, 32);
        d->setObject("Channel", n);
        // The dictionary holds its own reference to the number; the shared booleans need no
        // release.
        n->release();
        d->setObject("Stereo", stereo ? kOSBooleanTrue : kOSBooleanFalse);
        return d;
    }
    // The Karvo's pass-thru field: off bit, then first and second channel.
    std::string KarvoWord() const
    {
        // Bit 6 is the off bit, bits 8-10 hold the first channel and bits 11-13 the second, both
        // counted from 0. Channels 2 and 3 give 0x0200 + 0x1800 = 0x1A00, read as "2+3"; a single
        // channel stands in both fields, as in "3+3".
        const UInt32 w = Box()->GetConfigWord();
        if (w & 0x40)
            return "off";
        return std::to_string((w >> 8) & 7) + "+" + std::to_string((w >> 11) & 7);
    }
};

TEST_F(PassThruTest, ControlsAreMadePerModel)
{
    ASSERT_NE(Start(1), nullptr);
    ASSERT_NE(Controls(), nullptr);
    ASSERT_EQ(Controls()->GetCount(), 8u) << "the Karvo cannot monitor its digital inputs";
    for (UInt32 i = 0; i < 8; i++)
    {
        IOAudioToggleControl* c = Controls()->GetControl(i);
        EXPECT_EQ(c->getControlID(), i);
        // Control IDs count from 0, channel IDs from 1.
        EXPECT_EQ(c->getChannelID(), i + 1);
        EXPECT_EQ(c->getSubType(), UInt32(kIOAudioToggleControlSubTypeMute));
        EXPECT_EQ(c->getUsage(), UInt32(kIOAudioControlUsagePassThru));
        EXPECT_EQ(c->getIntValue(), 1);
        EXPECT_EQ(c->getAudioEngine(), Engine());
    }
    auto* name = OSDynamicCast(OSString, Controls()->GetControl(7)->getProperty("IOAudioControlChannelName"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->getCStringNoCopy(), "Analog 8");
}

TEST_F(PassThruTest, OneChannelOrOnePairIsMonitored)
{
    ASSERT_NE(Start(1), nullptr);
    struct Step
    {
        UInt32 index;
        bool on;
        const char* values;
        const char* word;
    };
    // On 3, on 2 (same pair: stereo from 2), off 2 (3 stays alone), on 5 (3 off), off 5,
    // on 1, on 2 (other pair: 1 off), on 6 (2 off).
    const Step steps[] = {
        {3, true, "11101111", "3+3"}, {2, true, "11001111", "2+3"},  {2, false, "11101111", "3+3"},
        {5, true, "11111011", "5+5"}, {5, false, "11111111", "off"}, {1, true, "10111111", "1+1"},
        {2, true, "11011111", "2+2"}, {6, true, "11111101", "6+6"},
    };
    // Each step starts from what the one before left on, so the order of the table matters.
    for (const Step& s : steps)
    {
        SCOPED_TRACE(std::to_string(s.index) + (s.on ? " on" : " off"));
        // Saves are counted per step, so those of earlier steps must be gone first.
        Forget();
        EXPECT_EQ(Switch(s.index, s.on), kIOReturnSuccess);
        EXPECT_EQ(Values(), s.values);
        EXPECT_EQ(KarvoWord(), s.word);
        Settle();
        // One switch makes one save even when it changes two controls, as when 5 goes on and 3
        // goes off.
        EXPECT_EQ(Engine()->fSaves, 1);
    }
}

TEST_F(PassThruTest, HandlerRefusesForeignTargetsAndUnknownControls)
{
    ASSERT_NE(Start(1), nullptr);
    IOAudioToggleControl* c = Controls()->GetControl(0);
    EXPECT_EQ(com_orvo_driver_FWA_PassThruControls::ChangeHandler(Engine(), c, 1, 0), kIOReturnBadArgument);
    EXPECT_EQ(com_orvo_driver_FWA_PassThruControls::ChangeHandler(Controls(), nullptr, 1, 0),
              kIOReturnBadArgument);
    // Valid indexes are 0 to 7 here, so 8 is the first one past the end.
    EXPECT_EQ(Controls()->PassThruChanged(8, 1, 0), kIOReturnBadArgument);
    Forget();
    // Old and new value are both 1, which succeeds without a save.
    EXPECT_EQ(Controls()->PassThruChanged(0, 1, 1), kIOReturnSuccess);
    Settle();
    EXPECT_EQ(Engine()->fSaves, 0) << "no change, nothing done";
    EXPECT_FALSE(Controls()->IsEnabled());
}

TEST_F(PassThruTest, StoredStatesRestoreOnlyWhatExists)
{
    ASSERT_NE(Start(1), nullptr);
    OSDictionary* channelOnly = OSDictionary::withCapacity(1);
    OSNumber* three = OSNumber::withNumber(3, 32);
    channelOnly->setObject("Channel", three);
    three->release();
    struct Case
    {
        const char* name;
        OSDictionary* state;
        const char* values;
    };
    // The cases share one device, so a state that cannot be restored must also clear the previous
    // one: after pair 6-7 leaves "11111100", pair 7-8 has to give "11111111" and not keep the old
    // pair.
    const Case cases[] = {
        {"pair 6-7", State(6, true), "11111100"},
        {"pair 7-8: channel 8 does not exist", State(7, true), "11111111"},
        {"mono 2", State(2, false), "11011111"},
        {"Stereo missing", channelOnly, "11111111"},
        {"mono 7", State(7, false), "11111110"},
        {"none", nullptr, "11111111"},
        {"channel 8", State(8, false), "11111111"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restore(c.state);
        EXPECT_EQ(Values(), c.values);
        OSDictionary* saved = Controls()->GetState();
        ASSERT_NE(saved, nullptr);
        // With nothing monitored the saved state is an empty dictionary, not null; otherwise it
        // has two entries, matching Channel and Stereo.
        EXPECT_EQ(saved->getCount(), std::string(c.values) == "11111111" ? 0u : 2u);
        saved->release();
        // The table owns one reference to each state, channelOnly included.
        if (c.state)
            c.state->release();
    }
}

TEST_F(PassThruTest, TheBriskoMonitorsItsDigitalPairToo)
{
    ASSERT_NE(Start(2), nullptr);
    ASSERT_EQ(Controls()->GetCount(), 10u);
    // The channel ID is not index + 1 for the digital pair: control 8 has ID 17, while control IDs
    // still follow the index.
    EXPECT_EQ(Controls()->GetControl(8)->getChannelID(), 17u);
    EXPECT_EQ(Controls()->GetControl(9)->getControlID(), 9u);
    OSDictionary* pair = State(8, true);
    Restore(pair);
    pair->release();
    EXPECT_EQ(Values(), "1111111100");
    // A pair from 9 would need control 10, one past the last, so nothing is restored and the pair
    // set above goes off.
    OSDictionary* beyond = State(9, true);
    Restore(beyond);
    beyond->release();
    EXPECT_EQ(Values(), "1111111111");
}

// ---- the foot pedal

class PedalTest : public ConfigTest
{
public:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // Published before a test starts its device, so presses have somewhere to go.
        fHID = IOHIDSystem::publish();
        ASSERT_NE(fHID, nullptr);
    }
    void TearDown() override
    {
        // The base fixture is torn down first, so the HID system outlasts it.
        ConfigTest::TearDown();
        fHID->terminate();
        fHID->release();
    }
    IOHIDSystem* fHID = nullptr;
};

TEST_F(PedalTest, PressesPostTheChosenKeyAndNoKeyPostsNothing)
{
    ASSERT_NE(Start(1), nullptr);
    // The first word is the key for pressing, the second for releasing, and all ones means no key.
    // 0x7B1C0100 splits into key code 0x7B, character 0x1C and modifiers 0x0100, which is Command.
    fDevice->SetPedalKeys(0x7B1C0100, 0xFFFFFFFF);
    // The first report only records the switch's resting state; the next ones are presses.
    Box()->HandlePedalState(0x00);
    EXPECT_TRUE(fHID->copyRecordedEvents().empty());
    Box()->HandlePedalState(0x01);
    auto events = fHID->copyRecordedEvents();
    // Pressing the pedal posts a complete keystroke, down and up, without waiting for the release.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventType, unsigned(NX_KEYDOWN));
    EXPECT_EQ(events[0].flags, unsigned(NX_COMMANDMASK));
    EXPECT_EQ(events[0].key, 0x7Bu);
    EXPECT_EQ(events[0].charCode, 0x1Cu);
    EXPECT_EQ(events[1].eventType, unsigned(NX_KEYUP));
    // Only the key-down event carries the modifier flags.
    EXPECT_EQ(events[1].flags, 0u);
    EXPECT_EQ(events[1].key, 0x7Bu);
    EXPECT_EQ(events[1].charCode, 0x1Cu);
    for (const auto& e : events)
    {
        EXPECT_EQ(e.charSet, 0u);
        EXPECT_EQ(e.origCharCode, 0u);
        EXPECT_EQ(e.keyboardType, 0u);
        EXPECT_FALSE(e.repeat);
    }
    // Equal time stamps are allowed; only a reversed order fails.
    EXPECT_LE(events[0].timeStamp, events[1].timeStamp);

    fHID->clearRecordedEvents();
    Box()->HandlePedalState(0x00); // released: the up key is none
    EXPECT_TRUE(fHID->copyRecordedEvents().empty());

    // Now only the release has a key: code 0x31, character 0x20, no modifiers. The switch is at
    // rest here, so the next 0x01 is a real change.
    fDevice->SetPedalKeys(0xFFFFFFFF, 0x31200000);
    Box()->HandlePedalState(0x01);
    EXPECT_TRUE(fHID->copyRecordedEvents().empty());
    Box()->HandlePedalState(0x00);
    events = fHID->copyRecordedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].key, 0x31u);
    EXPECT_EQ(events[0].charCode, 0x20u);
    EXPECT_EQ(events[0].flags, 0u);
}

TEST(KeyPressTest, ModifierBitsBecomeEventFlags)
{
    struct Case
    {
        UInt32 modifiers, flags;
    };
    // The bits combine freely: 0x1B00 is 0x0100 + 0x0200 + 0x0800 + 0x1000 and gives all four
    // flags.
    const Case cases[] = {
        {0x0000, 0},
        {0x0100, NX_COMMANDMASK},
        {0x0200, NX_SHIFTMASK},
        {0x0800, NX_ALTERNATEMASK},
        {0x1000, NX_CONTROLMASK},
        {0x1B00, NX_COMMANDMASK | NX_SHIFTMASK | NX_ALTERNATEMASK | NX_CONTROLMASK},
        {0x00FF, 0}, // other bits are not modifiers
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyPress::EventFlagsForModifiers(c.modifiers), c.flags) << std::hex << c.modifiers;
}

TEST(KeyPressTest, WithoutAHIDSystemPressesAreDropped)
{
    KeyPress press;
    EXPECT_EQ(press.GetHIDSystem(), nullptr);
    press.PressKey(0x7B, 0x1C, 0x0100); // nothing to post to, nothing happens

    IOHIDSystem* hid = IOHIDSystem::publish();
    ASSERT_NE(hid, nullptr);
    // The same object found nothing before, so a failed lookup must not be remembered.
    EXPECT_EQ(press.GetHIDSystem(), hid) << "found once it exists";
    press.PressKey(0x7B, 0x1C, 0x0100);
    // Two events belong to this press alone; the dropped one is not posted late.
    EXPECT_EQ(hid->copyRecordedEvents().size(), 2u);
    // The null check at the top needs a state with no HID system published, so this one must not
    // stay behind.
    hid->terminate();
    hid->release();
}

} // namespace
