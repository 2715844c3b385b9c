// Configuration changes of the device: the quiet change around layout changes, rates and optical
// modes, the plain settings, the video mode, the preferences dictionary and the meter-glitch
// workaround, on first-generation interfaces started by the real device and engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../device/TestModelBox.h"
#include "ConfigFixture.h"
#include "KernelLogCapture.h"
#include "audio/IOAudioControl.h"
#include "device/models/com_orvo_driver_FWA_BoxBrisko.h"
#include "device/com_orvo_driver_FWA_PassThruControls.h"
#include "libkern/OSContainers.h"
#include "workloop/IOWorkLoop.h"

namespace
{

using Log = std::vector<std::string>;

int Count(const Log& log, const std::string& entry)
{
    return int(std::count(log.begin(), log.end(), entry));
}

// A test model under an unused model class name, recording what the device passes on.
class RecordingBox : public TestModelBox
{
public:
    void SetAddAudioDelay(UInt32 v) override { fCalls.push_back("delay " + std::to_string(v)); }
    void SetVardexDelayDuringConversion(UInt32 v) override
    {
        fCalls.push_back("conversion " + std::to_string(v));
    }
    void SetMainOutsAssign(UInt32 v) override { fCalls.push_back("main outs " + std::to_string(v)); }
    void SetReturnAssign(UInt32 v) override { fCalls.push_back("return " + std::to_string(v)); }
    void SetMainOutsVolumeAssign(UInt32 v) override { fCalls.push_back("volume " + std::to_string(v)); }
    void FactoryResetHappened() override { fCalls.push_back("factory reset"); }
    bool UpdateVideoMode() override { return fVideoModeChanged; }
    // The two video answers are independent: UpdateVideoMode reports that the mode changed, this
    // one that the channel layout changed with it. Tests set the fields to drive the device
    // through each combination.
    bool VideoModeChanged() override { return fVideoLayoutChanged; }
    bool SupportsPrefs() override { return fPrefs; }

    std::vector<std::string> fCalls;
    bool fVideoModeChanged = false;
    bool fVideoLayoutChanged = false;
    bool fPrefs = false;
};

class DeviceConfigTest : public ConfigTest
{
public:
    void TearDown() override
    {
        // The device and its box go first, because the box was created through the metaclass that
        // fAlias holds. Resetting the alias afterwards also frees the model name for the next
        // test.
        ConfigTest::TearDown();
        fAlias.reset();
    }
    // Starts a device whose box is a RecordingBox.
    RecordingBox* StartRecording()
    {
        for (UInt32 type = 3; type <= 15; type++)
        {
            const char* name =
                com_orvo_driver_FWA_Box::ModelClassName(type, kIOAudioDeviceTransportTypeFireWire);
            // Only a type that has a model name, but no registered class of that name, can be
            // borrowed. Registering a second class under a name already in use would leave the
            // lookup ambiguous.
            if (!name || OSMetaClass::getMetaClassWithName(name))
                continue;
            // Registers RecordingBox under the borrowed model name, so the device's lookup by
            // class name creates one without knowing about the test. The size must be that of
            // RecordingBox, not of its parent TestModelBox.
            fAlias =
                std::make_unique<OSMetaClass>(name, &TestModelBox::gMetaClass, unsigned(sizeof(RecordingBox)),
                                              []() -> OSObject* { return new RecordingBox; });
            if (!Start(type))
                return nullptr;
            return static_cast<RecordingBox*>(Box());
        }
        return nullptr;
    }
    // Runs a setting as the driver does: under the audio family's gate (so the deferred work
    // it asks for is still pending afterwards), with the bus running.
    // Checks given as whileHeld run before the gate opens again.
    void Bus(const std::function<void()>& body, const std::function<void()>& whileHeld = {})
    {
        MachineClock::AutoAdvance run;
        IOWorkLoop* family = fDevice->getWorkLoop();
        // Work the body defers to this work loop cannot run while the gate is closed. That is why
        // whileHeld can still read the save request and the change bits; once the gate opens they
        // may already have been consumed.
        family->closeGate();
        body();
        if (whileHeld)
            whileHeld();
        family->openGate();
    }
    UInt32 EngineRate() const { return Engine()->getSampleRate()->whole; }

    std::unique_ptr<OSMetaClass> fAlias;
};

// Builds a dictionary of 32-bit numbers. The caller owns the result and must release it; each
// number is released here right after setObject, which keeps a reference of its own.
OSDictionary* Prefs(std::initializer_list<std::pair<const char*, UInt32>> numbers)
{
    OSDictionary* d = OSDictionary::withCapacity(8);
    for (const auto& [key, value] : numbers)
    {
        OSNumber* n = OSNumber::withNumber(value, 32);
        d->setObject(key, n);
        n->release();
    }
    return d;
}

// ---- the quiet change

TEST_F(DeviceConfigTest, LayoutChangesPauseARunningEngineInsideOneConfigurationChange)
{
    ASSERT_NE(Start(2), nullptr);
    // One setting that changes the layout, with what it must leave pending while the gate is held:
    // whether a save is requested, and the exact configuration change bits.
    struct Op
    {
        const char* name;
        std::function<void(ConfigDevice*, UInt32)> apply;
        bool saves;
        UInt32 bits;
    };
    // Factory reset has to stay last. Every mode applies the value 1 again, and it counts as a
    // change only because the reset at the end of the previous round put the box back to 0.
    const Op ops[] = {
        {"bank control", [](ConfigDevice* d, UInt32 v) { d->SetAudioBankControl(v); }, true, 0x8},
        {"rate converters", [](ConfigDevice* d, UInt32 v) { d->SetSampleRateConverters(v); }, false, 0},
        {"factory reset", [](ConfigDevice* d, UInt32) { d->DeviceHandleFactoryReset(); }, true, 0},
    };
    struct Mode
    {
        const char* name;
        bool running;
        bool changeOpen;
        Log expected;
    };
    // The running mode comes last because Run leaves a client active for the rest of the test.
    // With a change already open the engine log must stay empty, yet the save request and the bits
    // are still expected.
    const Mode modes[] = {
        {"stopped", false, false, {"begin", "complete"}},
        {"change already open", false, true, {}},
        {"running", true, false, {"pause", "begin", "complete", "resume"}},
    };
    for (const Mode& m : modes)
    {
        if (m.running)
            Run();
        for (const Op& op : ops)
        {
            SCOPED_TRACE(std::string(m.name) + ", " + op.name);
            if (m.running && Engine()->getState() != kIOAudioEngineRunning)
            {
                // The family starts a resumed engine again with its next client.
                MachineClock::AutoAdvance run;
                // Takes away the client that Run added before Run adds a new one, so the engine
                // keeps exactly one active client, which is what TearDown removes.
                Engine()->stopAudioEngine();
                Engine()->decrementActiveUserClients();
                Run();
            }
            Forget();
            // Opened and completed by someone else (not logged).
            if (m.changeOpen)
                Engine()->com_orvo_driver_FWA_Engine::beginConfigurationChange();
            // The pending requests are checked inside the gate, while the engine log is compared
            // after it opens, so the log also covers whatever the deferred work did.
            Bus([&] { op.apply(fDevice, 1); },
                [&]
                {
                    EXPECT_EQ(fDevice->SavePrefsRequested(), op.saves);
                    EXPECT_EQ(fDevice->ConfigChangeBits(), op.bits);
                });
            if (m.changeOpen)
            {
                // An operation that finds a change in progress must neither open nor complete one.
                // Completing it here would end the change under the caller that opened it.
                EXPECT_TRUE(Engine()->getConfigurationChangeInProgress()) << "left for its opener";
                Engine()->com_orvo_driver_FWA_Engine::completeConfigurationChange();
            }
            EXPECT_EQ(Engine()->fLog, m.expected);
            EXPECT_NE(Engine()->getState(), kIOAudioEnginePaused);
        }
    }
    // The same settings again: nothing happens for the two that compare with the box.
    Forget();
    Bus(
        [&]
        {
            // Zero is the current value of both settings, since the last operation applied was a
            // factory reset.
            fDevice->SetAudioBankControl(0);
            fDevice->SetSampleRateConverters(0);
        },
        [&] { EXPECT_FALSE(fDevice->SavePrefsRequested()); });
    EXPECT_TRUE(Engine()->fLog.empty());
}

// ---- rates and optical modes

TEST_F(DeviceConfigTest, DoubleRateTurnsOpticalOffAndTheSingleRateRestoresIt)
{
    ASSERT_NE(Start(2), nullptr); // the Brisko offers optical at single rates only
    // Optical modes are accepted only at a single rate, so the rate is fixed before they are set.
    // Input and output get different modes, 1 and 2, so that a mix-up of the two would show when
    // they are restored.
    Bus([&] { ASSERT_EQ(fDevice->SetSampleRate(48000), kIOReturnSuccess); });
    Bus(
        [&]
        {
            fDevice->SetOpticalMode(true, 1);
            fDevice->SetOpticalMode(false, 2);
        });
    ASSERT_EQ(Box()->GetOpticalInputMode(), 1u);
    ASSERT_EQ(Box()->GetOpticalOutputMode(), 2u);
    Run();
    Forget();

    Bus([&] { EXPECT_EQ(fDevice->SetSampleRate(96000), kIOReturnSuccess); },
        [&] { EXPECT_EQ(fDevice->ConfigChangeBits(), 0x8u); });
    // The box itself reports 0 for both at 96 kHz. The modes to restore must therefore be
    // remembered apart from the box's current ones.
    EXPECT_EQ(Box()->GetOpticalInputMode(), 0u);
    EXPECT_EQ(Box()->GetOpticalOutputMode(), 0u);
    EXPECT_FALSE(Box()->AllowOptical());
    // One quiet change around everything, the optical changes inside it.
    EXPECT_EQ(Count(Engine()->fLog, "pause"), 1);
    EXPECT_EQ(Count(Engine()->fLog, "begin"), 1);
    EXPECT_EQ(Count(Engine()->fLog, "complete"), 1);
    EXPECT_EQ(Engine()->fLog.back(), "resume");
    EXPECT_EQ(Engine()->fNotified.front(), 0x88u) << "told at once";

    // Optical cannot be switched on at this rate.
    Bus([&] { fDevice->SetOpticalMode(true, 1); });
    EXPECT_EQ(Box()->GetOpticalInputMode(), 0u);

    // Returning to 48 kHz brings back input 1 and output 2, although the box held 0 for both and a
    // request for input 1 was refused in between.
    Bus([&] { EXPECT_EQ(fDevice->SetSampleRate(48000), kIOReturnSuccess); });
    EXPECT_EQ(Box()->GetOpticalInputMode(), 1u);
    EXPECT_EQ(Box()->GetOpticalOutputMode(), 2u);

    // A rate the model lacks: refused, nothing changed and nothing told.
    Forget();
    // The refusal has to come before any step of the change. Had optical been switched off first,
    // the input mode would now read 0 instead of 1.
    Bus([&] { EXPECT_EQ(fDevice->SetSampleRate(192000), kIOReturnUnsupported); });
    EXPECT_EQ(Box()->GetOpticalInputMode(), 1u);
    EXPECT_TRUE(Engine()->fNotified.empty());
}

// Covers two kinds of request that must do nothing: modes the Karvo does not have, and modes that
// are already set.
TEST_F(DeviceConfigTest, RefusedOpticalModesChangeAndSendNothing)
{
    ASSERT_NE(Start(1), nullptr);
    // Gives the output a mode other than 0, so that keeping the current mode can be told apart
    // from falling back to off.
    Bus([&] { fDevice->SetOpticalMode(false, 1); });
    ASSERT_EQ(Box()->GetOpticalOutputMode(), 1u);
    Run();
    struct Case
    {
        bool input;
        UInt32 mode;
    };
    // The first three ask for modes that do not exist; 0xFFFFFFFF is there to catch a check that
    // treats the mode as signed, where it would be -1 and pass a test for being at most 2. The
    // last two repeat the current state, output 1 and input 0.
    const Case cases[] = {{true, 3}, {false, 3}, {true, 0xFFFFFFFF}, {false, 1}, {true, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.input ? "in " : "out ") + std::to_string(c.mode));
        Forget();
        // Drops the bus accesses of the setup and of the previous case, so the write check below
        // sees this request alone.
        fIface->ClearAccesses();
        Bus([&] { fDevice->SetOpticalMode(c.input, c.mode); },
            [&]
            {
                EXPECT_FALSE(fDevice->SavePrefsRequested());
                EXPECT_EQ(fDevice->ConfigChangeBits(), 0u);
            });
        EXPECT_TRUE(Engine()->fLog.empty());
        // No write to this register means that streaming was not touched, which the engine log
        // alone could not show.
        EXPECT_TRUE(fIface->WritesTo(kRegIsocControl).empty());
        EXPECT_EQ(Box()->GetOpticalInputMode(), 0u);
        EXPECT_EQ(Box()->GetOpticalOutputMode(), 1u);
    }
}

// Streaming can be on while the audio engine is stopped. There is then no engine to pause, but the
// stream still has to stop before the layout changes and start again afterwards.
TEST_F(DeviceConfigTest, OpticalChangeStopsAndRestartsStreamingKeptByANonAudioClient)
{
    ASSERT_NE(Start(1), nullptr);
    fDevice->SetStreamingFlag(true); // streaming without the engine running
    Forget();
    Bus([&] { fDevice->SetOpticalMode(true, 2); },
        [&]
        {
            EXPECT_TRUE(fDevice->SavePrefsRequested());
            EXPECT_EQ(fDevice->ConfigChangeBits(), 0x8u);
        });
    // The device calls the engine's hardware stop and start directly here, so neither "pause" nor
    // "resume" appears. The stop comes before the change is opened and the start after it is
    // completed.
    EXPECT_EQ(Engine()->fLog, (Log{"stop", "begin", "complete", "start"}));
    EXPECT_EQ(Box()->GetOpticalInputMode(), 2u);
}

// ---- plain settings

TEST_F(DeviceConfigTest, PlainSettingsGoToTheBoxAndVolumeAssignOnlyZeroToThree)
{
    RecordingBox* box = StartRecording();
    ASSERT_NE(box, nullptr);
    fDevice->SetAddAudioDelay(7);
    fDevice->SetVardexDelayDuringConversion(1);
    fDevice->SetMainOutsAssign(2);
    fDevice->SetReturnAssign(3);
    // 4 and -1 lie just outside the accepted range and must not reach the box. The 2 at the end
    // shows that a refused value does not block later ones, so the box sees 0, 3 and 2.
    for (SInt32 v : {0, 3, 4, -1, 2})
        fDevice->SetMainOutsVolumeAssign(v);
    EXPECT_EQ(box->fCalls, (std::vector<std::string>{"delay 7", "conversion 1", "main outs 2", "return 3",
                                                     "volume 0", "volume 3", "volume 2"}));
    EXPECT_TRUE(Engine()->fLog.empty());
}

// Writes the same option word twice. The first write must request a save and set bit 0x40; the
// second finds the value already in the box and must request nothing.
TEST_F(DeviceConfigTest, OptionWordChangesAreSavedAndAnnounced)
{
    ASSERT_NE(Start(2), nullptr);
    Forget();
    Bus([&] { fDevice->SetOptionWord(1, 0x1234); },
        [&]
        {
            EXPECT_TRUE(fDevice->SavePrefsRequested());
            EXPECT_EQ(fDevice->ConfigChangeBits(), 0x40u);
        });
    EXPECT_EQ(Box()->OptionWord(1), 0x1234u);
    // Clears the requests of the first write; otherwise the second check could be reading
    // leftovers.
    Forget();
    Bus([&] { fDevice->SetOptionWord(1, 0x1234); },
        [&]
        {
            EXPECT_FALSE(fDevice->SavePrefsRequested()) << "unchanged";
            EXPECT_EQ(fDevice->ConfigChangeBits(), 0u);
        });
}

// The Brisko's option words start at their defaults through the engine: published as the
// engine's properties, saved with the preferences and announced to the clients.
TEST_F(DeviceConfigTest, ABriskoStartsItsOptionWordsThroughTheEngine)
{
    // The start's own requests are kept, because the saves and notifications checked below are
    // made during the start and would otherwise be forgotten.
    ASSERT_NE(Start(2, true), nullptr);
    auto property = [&](const char* key) -> long long
    {
        auto* n = OSDynamicCast(OSNumber, Engine()->getProperty(key));
        // A 32-bit value widened to long long is never negative, so -1 can only mean that the
        // property is missing or is not a number.
        return n ? (long long)n->unsigned32BitValue() : -1;
    };
    EXPECT_EQ(property("OptionMainWord"), 0x08000000);
    EXPECT_EQ(property("OptionMeterWord"), 0x00000A00);
    EXPECT_EQ(Box()->OptionWord(0), 0x08000000u);
    EXPECT_EQ(Box()->OptionWord(1), 0x00000A00u);
    // Only a lower bound, since other parts of the start may save as well. For the same reason the
    // check below looks for bit 0x40 in any notification instead of comparing the whole list.
    EXPECT_GE(Engine()->fSaves, 1);
    EXPECT_TRUE(std::any_of(Engine()->fNotified.begin(), Engine()->fNotified.end(),
                            [](UInt32 bits) { return (bits & 0x40) != 0; }))
        << "option-word change announced";
}

// Runs with an active engine, so that a quiet change would show in the log as a pause and a
// resume.
TEST_F(DeviceConfigTest, VideoModeChangesQuietlyOnlyWhenTheLayoutChanges)
{
    RecordingBox* box = StartRecording();
    ASSERT_NE(box, nullptr);
    Run();
    struct Case
    {
        bool modeChanged, layoutChanged;
        Log log;
        UInt32 bits;
    };
    // A layout change counts only together with a mode change, so the first case does nothing. A
    // mode change alone announces 0x2; with a new layout 0x8 joins it, giving 0xA. The only case
    // that pauses the engine is the last one, so the engine need not be started again between
    // cases.
    const Case cases[] = {
        {false, true, {}, 0},
        {true, false, {}, 0x2},
        {true, true, {"pause", "begin", "complete", "resume"}, 0xA},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bits));
        Forget();
        box->fVideoModeChanged = c.modeChanged;
        box->fVideoLayoutChanged = c.layoutChanged;
        fDevice->InterestingVideoModeChanged();
        // The call is made outside Bus, so the notification is left to the work loops; it is
        // compared only after they have finished.
        Settle();
        EXPECT_EQ(Engine()->fLog, c.log);
        // Compares the whole list: the bits must arrive merged in one notification, not as 0x2
        // followed by 0x8.
        if (c.bits)
            EXPECT_EQ(Engine()->fNotified, std::vector<UInt32>{c.bits});
        else
            EXPECT_TRUE(Engine()->fNotified.empty());
    }
}

// ---- preferences

TEST_F(DeviceConfigTest, PreferencesCarryTheBoxSettingsAndRestoreThem)
{
    ASSERT_NE(Start(2), nullptr);
    OSDictionary* start = Prefs({{"SampleRate", 48000}});
    // Starts from a known single rate, at which the optical input set below is accepted.
    Bus([&] { fDevice->InstallPrefs(start); });
    start->release();
    Bus(
        [&]
        {
            fDevice->SetOpticalMode(true, 1);
            fDevice->SetOptionWord(0, 0x08000020);
            Box()->ChangeClockSource(2);
        });
    {
        MachineClock::AutoAdvance run;
        // Control 4 works inverted: it rests at 1, and 0 turns pass-through on for channel 4. The
        // dictionary must then hold Channel 4, and installing it must enable pass-through again.
        ASSERT_EQ(fDevice->GetPassThruControls()->GetControl(4)->setValue(0), kIOReturnSuccess);
    }

    OSDictionary* built = fDevice->BuildPrefsProperty();
    ASSERT_NE(built, nullptr);
    auto number = [&](const char* key) -> long long
    {
        auto* n = OSDynamicCast(OSNumber, built->getObject(key));
        return n ? (long long)n->unsigned32BitValue() : -1;
    };
    EXPECT_EQ(number("SampleRate"), 48000);
    EXPECT_EQ(number("OpticalInput"), 1);
    EXPECT_EQ(number("OpticalOutput"), 0);
    EXPECT_EQ(number("OptionMainWord"), 0x08000020);
    EXPECT_EQ(number("ClockSource"), 2);
    EXPECT_EQ(number("MainOutsVolumeAssignKey"), 0);
    auto* passThru = OSDynamicCast(OSDictionary, built->getObject("PassThru"));
    ASSERT_NE(passThru, nullptr);
    EXPECT_EQ(OSDynamicCast(OSNumber, passThru->getObject("Channel"))->unsigned32BitValue(), 4u);
    // OSBoolean values are shared single objects, so comparing the pointers is enough.
    EXPECT_EQ(passThru->getObject("Stereo"), kOSBooleanFalse);
    // Seven of the eight entries are looked up above. The count catches a key that is added or
    // dropped without this test being adapted.
    EXPECT_EQ(built->getCount(), 8u);

    // Back to the defaults, then the built dictionary restores everything. With no rate stored the
    // device keeps the one it runs at (what everybody has seen of it so far).
    OSDictionary* empty = OSDictionary::withCapacity(1);
    Bus([&] { fDevice->InstallPrefs(empty); },
        [&] { EXPECT_FALSE(fDevice->SavePrefsRequested()) << "what was installed is not saved again"; });
    empty->release();
    EXPECT_EQ(EngineRate(), 48000u);
    // The empty dictionary left the rate at 48000, the same rate the built one holds. Moving to
    // 44100 first makes the later check for 48000 prove that the rate was really restored.
    OSDictionary* at44 = Prefs({{"SampleRate", 44100}});
    Bus([&] { fDevice->InstallPrefs(at44); });
    at44->release();
    EXPECT_EQ(EngineRate(), 44100u);
    EXPECT_EQ(Box()->GetOpticalInputMode(), 0u);
    // These are the same defaults that a Brisko gets at its start; keys missing from the
    // dictionary reset a setting instead of leaving it as it was.
    EXPECT_EQ(Box()->OptionWord(0), 0x08000000u);
    EXPECT_EQ(Box()->OptionWord(1), 0x00000A00u);
    EXPECT_EQ(Box()->GetCurrentClockSourceID(), 0u);
    EXPECT_FALSE(fDevice->GetPassThruControls()->IsEnabled());
    EXPECT_EQ(fDevice->GetPassThruControls()->GetControl(4)->getIntValue(), 1);

    // One install has to bring back the rate, the optical input, the option word, the clock source
    // and pass-through together. Optical input 1 depends on the 48 kHz rate stored beside it.
    Bus([&] { fDevice->InstallPrefs(built); });
    EXPECT_EQ(EngineRate(), 48000u);
    EXPECT_EQ(Box()->GetOpticalInputMode(), 1u);
    EXPECT_EQ(Box()->OptionWord(0), 0x08000020u);
    EXPECT_EQ(Box()->GetCurrentClockSourceID(), 2u);
    EXPECT_TRUE(fDevice->GetPassThruControls()->IsEnabled());
    EXPECT_EQ(fDevice->GetPassThruControls()->GetChannel(), 4u);
    built->release();
}

// Each case gives a stored dictionary, the rate and optical input it must lead to, and what the
// log must and must not say. The cases share one device, so each starts from the state the
// previous one left.
TEST_F(DeviceConfigTest, InstalledRatesFallBackTo44100AndMistypedKeysTakeTheDefaults)
{
    ASSERT_NE(Start(2), nullptr);
    struct Case
    {
        const char* name;
        OSDictionary* prefs;
        UInt32 rate;
        UInt32 optical;
        const char* logged;    // a part of the log lines ("": any)
        const char* notLogged; // what they must not hold
    };
    OSDictionary* mistyped = OSDictionary::withCapacity(2);
    OSString* text = OSString::withCString("96000");
    // Both entries hold the same string object. The dictionary keeps its own references, so the
    // local one is released after both are set.
    mistyped->setObject("SampleRate", text);
    mistyped->setObject("OpticalInput", text);
    text->release();
    // 64-bit rates whose low 32 bits would read as -1 Hz or as a plausible rate.
    auto wide = [](unsigned long long v)
    {
        // Works like Prefs but stores all 64 bits, so the reader gets the chance to cut the value
        // down wrongly. The caller owns the dictionary.
        OSDictionary* d = OSDictionary::withCapacity(1);
        OSNumber* n = OSNumber::withNumber(v, 64);
        d->setObject("SampleRate", n);
        n->release();
        return d;
    };
    // Two messages are kept apart: a rate that fits but is not offered is "not supported", one
    // beyond the range is "out of range". For example 2^32 + 48000 = 4295015296 has 48000 as its
    // low 32 bits, so a reader that truncates would accept it as 48 kHz. The mistyped case follows
    // 48 kHz and must end at 44100: a key of the wrong type falls back, whereas a missing one
    // keeps the current rate.
    const Case cases[] = {
        {"96 kHz with optical: optical refused at the double rate",
         Prefs({{"SampleRate", 96000}, {"OpticalInput", 1}}), 96000, 0, "", "not supported"},
        {"a rate the model lacks", Prefs({{"SampleRate", 192000}, {"OpticalInput", 2}}), 44100, 2,
         "192000 Hz not supported", "out of range"},
        {"48 kHz", Prefs({{"SampleRate", 48000}}), 48000, 0, "", "not supported"},
        {"mistyped", mistyped, 44100, 0, "", "not supported"},
        {"odd rate", Prefs({{"SampleRate", 12345}}), 44100, 0, "12345 Hz not supported", "out of range"},
        {"the largest 64-bit number", wide(0x7FFFFFFFFFFFFFFFULL), 44100, 0,
         "stored sample rate 9223372036854775807 is out of range; 44100 Hz instead", "-1 Hz"},
        {"48 kHz above 32 bits", wide((1ULL << 32) + 48000), 44100, 0,
         "stored sample rate 4295015296 is out of range", "Hz not supported"},
        {"negative", wide(static_cast<unsigned long long>(-48000LL)), 44100, 0,
         "stored sample rate -48000 is out of range", "Hz not supported"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::KernelLogCapture log;
        Bus([&] { fDevice->InstallPrefs(c.prefs); });
        EXPECT_EQ(EngineRate(), c.rate);
        // Optical follows the rate that was actually installed, not the stored one. That is why
        // optical 2 stored with 192000 is accepted: the rate has fallen back to 44100.
        EXPECT_EQ(Box()->AllowOptical(), c.rate <= 48000);
        EXPECT_EQ(Box()->GetOpticalInputMode(), c.optical);
        std::string lines;
        // Joins the captured lines so that one search covers everything logged during this
        // install.
        for (const std::string& l : log.Take())
            lines += l;
        EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
        EXPECT_EQ(lines.find(c.notLogged), std::string::npos) << lines;
        c.prefs->release();
    }
}

// A model without preferences of its own keeps its rate only: the dictionary holds the rate, and
// of a stored one only the rate is installed.
TEST_F(DeviceConfigTest, ModelsWithoutPreferencesKeepTheirRateOnly)
{
    RecordingBox* box = StartRecording();
    ASSERT_NE(box, nullptr);
    OSDictionary* built = fDevice->BuildPrefsProperty();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->getCount(), 1u);
    auto* rate = OSDynamicCast(OSNumber, built->getObject("SampleRate"));
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->unsigned32BitValue(), EngineRate());
    built->release();
    OSDictionary* prefs = Prefs({{"SampleRate", 44100}, {"MainOutsVolumeAssignKey", 2}});
    Bus([&] { fDevice->InstallPrefs(prefs); });
    // The volume assignment stored beside the rate must not reach a box that reports no
    // preferences support.
    EXPECT_TRUE(box->fCalls.empty());
    EXPECT_EQ(EngineRate(), 44100u);
    // Installing the same dictionary again with support switched on delivers the volume, which
    // shows that the box's answer alone had held it back.
    box->fPrefs = true;
    Bus([&] { fDevice->InstallPrefs(prefs); });
    EXPECT_EQ(box->fCalls, std::vector<std::string>{"volume 2"});
    prefs->release();
}

// ---- meter glitch workaround

TEST_F(DeviceConfigTest, ABriskoRateClassChangeHidesTheMetersUntilTheSettingsAreInstalled)
{
    ASSERT_NE(Start(2), nullptr);
    auto* brisko = OSDynamicCast(com_orvo_driver_FWA_BoxBrisko, Box());
    ASSERT_NE(brisko, nullptr);
    // Changing to 48 kHz stays among the single rates, so the workaround must not start. The step
    // to 96 kHz below crosses into the double rates and starts it.
    Bus([&] { EXPECT_EQ(fDevice->SetSampleRate(48000), kIOReturnSuccess); });
    EXPECT_FALSE(fDevice->IsMeterGlitchKludgeActive()) << "same rate class";
    Bus([&] { EXPECT_EQ(fDevice->SetSampleRate(96000), kIOReturnSuccess); });
    EXPECT_TRUE(fDevice->IsMeterGlitchKludgeActive());
    EXPECT_FALSE(brisko->GetMuteType());
    // Stores the rate the device already runs at, so it is the install itself, not another rate
    // change, that ends the workaround and sets the mute type back to true.
    OSDictionary* prefs = Prefs({{"SampleRate", 96000}});
    Bus([&] { fDevice->InstallPrefs(prefs); });
    prefs->release();
    EXPECT_FALSE(fDevice->IsMeterGlitchKludgeActive());
    EXPECT_TRUE(brisko->GetMuteType());
}

TEST_F(DeviceConfigTest, MeterGlitchWorkaroundPausesAndUnmutesUntilFinished)
{
    RecordingBox* box = StartRecording();
    ASSERT_NE(box, nullptr);
    // The stopped round runs first, because Run leaves a client active until TearDown.
    for (bool running : {false, true})
    {
        SCOPED_TRACE(running ? "running" : "stopped");
        if (running)
            Run();
        Forget();
        // Forget does not touch the box's own record of mute types, so it is cleared separately
        // for each round.
        box->fMuteTypes.clear();
        Bus(
            [&]
            {
                fDevice->StartMeterGlitchKludge();
                fDevice->StartMeterGlitchKludge(); // already active: nothing
            });
        EXPECT_TRUE(fDevice->IsMeterGlitchKludgeActive());
        // A paused engine mutes through the family's stop first.
        const std::vector<bool> started = running ? std::vector<bool>{true, false} : std::vector<bool>{false};
        EXPECT_EQ(box->fMuteTypes, started);
        Bus(
            [&]
            {
                fDevice->FinishMeterGlitchKludge();
                fDevice->FinishMeterGlitchKludge(); // not active: nothing
            });
        EXPECT_FALSE(fDevice->IsMeterGlitchKludgeActive());
        // Finishing adds a single true, even though it is called twice. The full sequence is
        // false, true when stopped and true, false, true when running.
        std::vector<bool> finished = started;
        finished.push_back(true);
        EXPECT_EQ(box->fMuteTypes, finished);
        // Start and finish are each called twice but only two waits may appear, one for each call
        // that took effect. The fixture logs the 300 ms waits instead of spending them. No "begin"
        // or "complete" is expected: the workaround pauses the engine without opening a
        // configuration change.
        const Log expected =
            running ? Log{"pause", "wait 300", "wait 300", "resume"} : Log{"wait 300", "wait 300"};
        EXPECT_EQ(Engine()->fLog, expected);
    }
}

} // namespace
