/*
 * Tests the audio controls: when a change runs the driver's handler, when it notifies listeners,
 * and which values are accepted. A recording handler notes its calls and gives the answer chosen
 * by the test, while an interest callback collects notifications in a global list. The tests then
 * compare both records with the control's value after each step. They build on the fixture's
 * running device and engine, to which the level and selector controls are added.
 */
#include "AudioFamilyFixture.h"

#include "audio/IOAudioControl.h"
#include "libkern/OSContainers.h"

using namespace audiotest;

namespace
{
// The handler's side: every call with its values, whether it ran under the family's gate, and
// what it answers.
struct HandlerLog : OSObject
{
    // Pairs of old and new value, in the order of the calls.
    std::vector<std::pair<SInt32, SInt32>> calls;
    // Once a call has run outside the gate this stays false, so one check at the end covers them
    // all. It is also true if no call was made.
    bool allInGate = true;
    IOReturn answer = kIOReturnSuccess;
};

IOReturn Handler(OSObject* target, IOAudioControl* control, SInt32 oldValue, SInt32 newValue)
{
    // The cast is unchecked: the target registered with setValueChangeHandler must be a
    // HandlerLog.
    auto* log = static_cast<HandlerLog*>(target);
    log->calls.push_back({oldValue, newValue});
    log->allInGate = log->allInGate && control->getWorkLoop()->inGate();
    return log->answer;
}

// Global because Interest is registered without a target. The tests clear it before they register,
// or they would count entries left by another test.
std::vector<UInt32> gNotifications;
IOReturn Interest(void*, void*, UInt32 type, IOService*, void* arg, size_t)
{
    // The kind of change travels in the pointer argument itself, as a number and not as an
    // address.
    if (type == kIOAudioMessageControlChanged)
        gNotifications.push_back(static_cast<UInt32>(reinterpret_cast<uintptr_t>(arg)));
    return kIOReturnSuccess;
}

using Calls = std::vector<std::pair<SInt32, SInt32>>;
} // namespace

using ControlTest = AudioFamilyTest;

TEST_F(ControlTest, LevelControlRunsItsHandlerForNewValuesOnly)
{
    // Starts at 48 in a range of 0 to 96, with the decibel limits in 16.16 fixed point.
    IOAudioLevelControl* c = IOAudioLevelControl::createVolumeControl(48, 0, 96, -96 << 16, 0, 1, nullptr, 0,
                                                                      kIOAudioControlUsageOutput);
    ASSERT_TRUE(c);
    ASSERT_EQ(fEngine->addDefaultAudioControl(c), kIOReturnSuccess);
    EXPECT_EQ(c->getAudioEngine(), fEngine);
    auto* log = new HandlerLog;
    c->setValueChangeHandler(Handler, log);
    gNotifications.clear();
    IONotifier* n = c->registerInterest(gIOGeneralInterest, Interest, nullptr);

    struct Case
    {
        SInt32 value;
        IOReturn handlerAnswer;
        IOReturn result;
        Calls calls;
        SInt32 after;
    };
    // The rows build on each other, since each starts from the value the one before left behind;
    // reordering them changes the expected calls. In the refused row the handler sees 60 -> 0, but
    // the control stays at 60.
    const Case cases[] = {
        {60, kIOReturnSuccess, kIOReturnSuccess, {{48, 60}}, 60},
        {60, kIOReturnSuccess, kIOReturnSuccess, {}, 60},     // same value: nothing
        {97, kIOReturnSuccess, kIOReturnBadArgument, {}, 60}, // out of range
        {-1, kIOReturnSuccess, kIOReturnBadArgument, {}, 60},
        {0, kIOReturnError, kIOReturnError, {{60, 0}}, 60}, // the hardware refused
        {96, kIOReturnSuccess, kIOReturnSuccess, {{60, 96}}, 96},
    };
    // A running total, as the list is not cleared between rows. Only the rows that change the
    // value to 60 and to 96 add to it, so it ends at 2.
    size_t expectedNotes = 0;
    for (const Case& k : cases)
    {
        log->calls.clear();
        log->answer = k.handlerAnswer;
        EXPECT_EQ(c->setValue(k.value), k.result) << k.value;
        EXPECT_EQ(log->calls, k.calls) << k.value;
        EXPECT_EQ(c->getIntValue(), k.after) << k.value;
        if (k.result == kIOReturnSuccess && !k.calls.empty())
            ++expectedNotes;
        EXPECT_EQ(gNotifications.size(), expectedNotes) << k.value;
    }
    EXPECT_TRUE(log->allInGate);
    // The accepted value must also appear in the control's published property, not just in
    // getIntValue.
    auto* v = OSDynamicCast(OSNumber, c->getProperty(kIOAudioControlValueKey));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->unsigned32BitValue(), 96u);

    // flushValue replays the current value; the hardware's own change runs no handler.
    log->calls.clear();
    log->answer = kIOReturnSuccess;
    EXPECT_EQ(c->flushValue(), kIOReturnSuccess);
    OSNumber* ten = OSNumber::withNumber(10, 32);
    EXPECT_EQ(c->hardwareValueChanged(ten), kIOReturnSuccess);
    ten->release();
    // The single call comes from flushValue, with 96 as both old and new value. The hardware's
    // change to 10 adds no call, yet it updates the value and notifies.
    EXPECT_EQ(log->calls, (Calls{{96, 96}}));
    EXPECT_EQ(c->getIntValue(), 10);
    EXPECT_EQ(gNotifications.back(), static_cast<UInt32>(kIOAudioControlValueChangeNotification));

    c->setLinearScale(true);
    EXPECT_TRUE(c->getLinearScale());
    n->remove();
    EXPECT_EQ(fEngine->removeDefaultAudioControl(c), kIOReturnSuccess);
    // The second removal finds nothing. The control can still be used here because the test holds
    // its own reference until the release below.
    EXPECT_EQ(fEngine->removeDefaultAudioControl(c), kIOReturnNotFound);
    EXPECT_FALSE(fEngine->isParentOf(c));
    c->release();
    log->release();
}

TEST_F(ControlTest, ToggleAndSelectorControls)
{
    // This control is never added to the engine, which matters for the count of default controls
    // at the end.
    IOAudioToggleControl* mute =
        IOAudioToggleControl::createMuteControl(true, 0, "Main", 3, kIOAudioControlUsagePassThru);
    ASSERT_TRUE(mute);
    EXPECT_EQ(mute->getIntValue(), 1);
    EXPECT_EQ(mute->getSubType(), static_cast<UInt32>(kIOAudioToggleControlSubTypeMute));
    EXPECT_EQ(mute->getControlID(), 3u);
    auto* log = new HandlerLog;
    mute->setValueChangeHandler(Handler, log);
    EXPECT_EQ(mute->setValue(0), kIOReturnSuccess);
    EXPECT_EQ(log->calls, (Calls{{1, 0}}));

    IOAudioSelectorControl* sel = IOAudioSelectorControl::create(
        0, 0, nullptr, 0, kIOAudioSelectorControlSubTypeClockSource, kIOAudioControlUsageInput);
    ASSERT_TRUE(sel);
    ASSERT_EQ(fEngine->addDefaultAudioControl(sel), kIOReturnSuccess);
    gNotifications.clear();
    IONotifier* n = sel->registerInterest(gIOGeneralInterest, Interest, nullptr);
    EXPECT_EQ(sel->addAvailableSelection(0, "Internal"), kIOReturnSuccess);
    EXPECT_EQ(sel->addAvailableSelection(0x01000005, "Other engine"), kIOReturnSuccess);
    EXPECT_EQ(sel->addAvailableSelection(0, "Crystal"), kIOReturnSuccess); // same value: renamed
    // Each of the three calls notifies, the renaming one included, although the list ends up with
    // two entries.
    EXPECT_EQ(gNotifications, (std::vector<UInt32>(3, kIOAudioControlRangeChangeNotification)));
    auto* list = OSDynamicCast(OSArray, sel->getProperty(kIOAudioSelectorControlAvailableSelectionsKey));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->getCount(), 2u);
    // The renamed selection keeps its place at index 0.
    auto* first = OSDynamicCast(OSDictionary, list->getObject(0));
    auto* desc = OSDynamicCast(OSString, first->getObject(kIOAudioSelectorControlSelectionDescriptionKey));
    ASSERT_TRUE(desc);
    EXPECT_STREQ(desc->getCStringNoCopy(), "Crystal");

    // User space may only pick a listed selection; the driver may set any value.
    auto userSet = [&](UInt32 value)
    {
        OSDictionary* p = OSDictionary::withCapacity(1);
        OSNumber* num = OSNumber::withNumber(value, 32);
        p->setObject(kIOAudioControlValueKey, num);
        // Takes the path of a property change from user space, which checks the value against the
        // list, unlike setValue.
        IOReturn r = sel->setProperties(p);
        num->release();
        p->release();
        return r;
    };
    EXPECT_EQ(userSet(7), kIOReturnBadArgument);
    EXPECT_EQ(userSet(0x01000005), kIOReturnSuccess);
    EXPECT_EQ(sel->getIntValue(), 0x01000005);
    // 7 was refused through the properties just above but is accepted here, although it is still
    // not listed.
    EXPECT_EQ(sel->setValue(7), kIOReturnSuccess);
    sel->removeAvailableSelection(0x01000005);
    EXPECT_FALSE(sel->valueExists(0x01000005));

    // Only the selector was added, so the count is 1. The copied array belongs to the test and has
    // to be released.
    OSArray* controls = fEngine->copyDefaultAudioControls();
    EXPECT_EQ(controls->getCount(), 1u);
    controls->release();
    n->remove();
    mute->release();
    sel->release();
    log->release();
}
