// The Napril units heard through their own mixers: the driver host program with one simulated unit
// whose line outputs are cabled to its line inputs (--loopback), the unit's sound-system device in
// this program's sound system, and the console's own USB link and model on the unit's driver
// connection. A tone played on the computer's first two channels enters the mixer as its fifth and
// sixth inputs, is mixed on the second mix as the console sets it, plays on the line outputs (sent
// the second mix) and comes back through the cable on the line inputs the computer records; the
// meters the link reads show each input's own level.
#include <gtest/gtest.h>

#include "ConsoleErrors.h"
#include "SoundSystemFixture.h"
#include "links/CoreDeviceNapril.h"
#include "model/DeviceControllerClient.h"
#include "model/Value.h"
#include "usb/DeviceNapril.h"
#include "usb/NaprilDSPMaths.h"

#include "ModelRig.h"
#include "ToneCycle.h"
#include "support/TestPaths.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace NaprilParam;

namespace
{
// One row of the suite: the same unit as three parties know it. The host string does double duty,
// since it also names the unit in the generator control lines and becomes the suffix of the test
// name, where gtest takes only letters, digits and underscores.
struct NaprilCase
{
    const char* host;   // the driver host's model
    const char* device; // the sound system's device
    DevType type;       // the console's
};

// Fixture that runs each test once per model. WithLink brings up the host, finds the device and
// builds the console's model and link; SetUpMix then puts the mixer in a known state, and a test
// changes values through Set and ends each group with CommitChanges. The tests talk to the host
// itself through fHost.
class NaprilMixerOnHost : public SoundSystemWithHost, public ::testing::WithParamInterface<NaprilCase>
{
protected:
    // Runs run(link, model, device) with the console's link and model on the unit the host serves
    // with the options.
    template <class F> void WithLink(const std::vector<std::string>& options, F run)
    {
        const NaprilCase& c = GetParam();
        // A fatal assertion in this function leaves it before run is called, so a host that didn't
        // start or a device that wasn't found fails the test without running its body.
        ASSERT_TRUE(Start({c.host}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), options)) << Logs();
        // The sound system delivers its property notifications on the run loop it is given here.
        // Handing it this thread's loop keeps them on the test's own thread, where they arrive
        // while that loop is being run.
        CFRunLoopRef mine = CFRunLoopGetCurrent();
        ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
        const AudioDeviceID d = Named(c.device);
        ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
        DeviceInfo info;
        info.fDeviceUID =
            UString(StringProperty(d, kAudioDevicePropertyDeviceUID).c_str(), UString::kOneByteEncoding);
        info.fDevType = c.type;
        info.fDeviceID = d;
        FakeController controller;
        // The lambda's own assertions return from the lambda only, so the checks after it still
        // run. The controller is declared outside, and the model before the link, so that on the
        // way out the link is destroyed first: it was given raw pointers to both.
        const std::string error = ConsoleErrorOf(
            [&]
            {
                std::unique_ptr<Device> model;
                // The model's class has to agree with the type already put in info, because the
                // link gets both.
                if (c.type == CoreDeviceNapril::kNaprilII)
                    model = std::make_unique<DeviceNaprilII>(info);
                else
                    model = std::make_unique<DeviceNapril>(info);
                CoreDeviceNapril link(&controller, info, model.get());
                // Without a service client there is no unit to talk to, so run is skipped rather
                // than left to fail on every value.
                ASSERT_NE(link.GetServiceClient(), nullptr) << "the link found no unit";
                run(link, *model, d);
            });
        EXPECT_EQ(error, "");
        // Covers failures recorded inside run as well, so the logs are added once, after the link
        // is gone.
        if (HasFailure())
            ADD_FAILURE() << Logs();
    }

    // Writes one value as a change made on the console. A null value, meaning the model has no
    // such parameter, records a fatal failure and returns before the dereference; the caller
    // carries on unless it checks with ASSERT_NO_FATAL_FAILURE.
    static void Set(Value* v, float value)
    {
        ASSERT_NE(v, nullptr);
        v->CreateUndoEventNotifyListenersAndSetHW(value, 0, nullptr);
    }
    // The computer's pair (mixer inputs 4 and 5) apart on the second mix at unity, every other
    // input out of it; the line inputs mono at unity; the line outputs on the second mix at unity.
    static void SetUpMix(CoreDeviceNapril& link, Device& model)
    {
        // Bus index 1 is the second mix. Every input's fader, pan, mute and solo is written, so
        // nothing the unit or the model started with leaks into the measurements.
        for (unsigned long i = 0; i < model.GetNumInputChannels(); ++i)
        {
            // Faders are linear gains: 1.0 is unity and 0.0 is silence. Inputs 0 to 3 get 0.0,
            // which keeps the returning line inputs out of the mix that feeds them and so prevents
            // a feedback loop through the cable.
            Set(model.GetBusInputChannelValueByName(1, i, kInputFader), i >= 4 ? 1.0f : 0.0f);
            // Pan runs from -1 (left) to 1 (right). Input 4 goes hard left and input 5 hard right,
            // so each side of the return carries one input. The others get 1 too, which has no
            // effect with their faders at 0.
            Set(model.GetBusInputChannelValueByName(1, i, kInputPan), i == 4 ? -1.0f : 1.0f);
            Set(model.GetBusInputChannelValueByName(1, i, kInputMute), 0);
            Set(model.GetBusInputChannelValueByName(1, i, kInputSolo), 0);
        }
        // The flag is written at the first input of each pair, 2 for inputs 2 and 3, and 4 for
        // inputs 4 and 5. With the pairs split, the tests can move one side's controls and expect
        // the other to stay put.
        for (unsigned long i : {2, 4})
            Set(model.GetInputChannelValueByName(i, 0, kInputIsStereoPair), 0);
        // Unity for a trim is 0, where for a fader it is 1.0.
        for (unsigned long i : {2, 3})
            Set(model.GetInputChannelValueByName(i, 0, kInputTrim), 0);
        Set(model.GetMixBusValueByName(1, 0, kBusFader), 1.0f);
        Set(model.GetMixBusValueByName(1, 0, kBusMute), 0);
        for (unsigned long o : {2, 3})
        {
            // The assignment counts mixes from 1, whereas the bus lookups count from 0: the mix
            // assigned as 2 here is bus index 1 above.
            Set(model.GetOutputChannelValueByName(o, 0, kOutputBusAssign), 2); // the second mix
            Set(model.GetOutputChannelValueByName(o, 0, kOutputFader), 1.0f);
        }
        // Looked up on its own because a model may lack this value, and passing null to Set would
        // fail the test.
        if (Value* monitor = model.GetOutputChannelValueByName(2, 13, kMasterFaderEnable))
            Set(monitor, 0);
        // Sends the whole setup in one go, after the last value is set.
        link.CommitChanges(true);
    }
};

TEST_P(NaprilMixerOnHost, TheMixerShapesWhatComesBackThroughTheCable)
{
    WithLink({"--loopback"},
             [&](CoreDeviceNapril& link, Device& model, AudioDeviceID device)
             {
                 // A fatal failure in Set ends only Set, and SetUpMix would go on to the next
                 // value. Checking here stops the test before it measures a mixer that is only
                 // half set.
                 ASSERT_NO_FATAL_FAILURE(SetUpMix(link, model));
                 auto cross = [&](unsigned long input, unsigned long p)
                 { return model.GetBusInputChannelValueByName(1, input, p); };
                 // Applies one step's values in their listed order, then commits them together, so
                 // an empty list still commits.
                 auto commit = [&](std::vector<std::pair<Value*, float>> const& changes)
                 {
                     for (auto const& [v, x] : changes)
                         Set(v, x);
                     link.CommitChanges(true);
                 };

                 ToneProbe tone(44100);
                 tone.Set({0, 1}, {2, 3}); // played on Main 1-2, recorded on Line 1-2
                 AudioDeviceIOProcID proc = nullptr;
                 // The probe is registered by address and the sound system calls Cycle with it
                 // from its own thread. The probe therefore has to stay in place until the
                 // procedure is stopped and destroyed at the end of the lambda.
                 ASSERT_EQ(AudioDeviceCreateIOProcID(device, &ToneProbe::Cycle, &tone, &proc), 0);
                 ASSERT_EQ(AudioDeviceStart(device, proc), 0) << Logs();

                 // Level of a sine in dBFS: its RMS is the amplitude divided by the square root of
                 // 2. At unity throughout, the cable should bring back exactly this.
                 const double level = 20.0 * std::log10(tone.amplitude / std::sqrt(2.0));
                 auto near = [](double a, double b) { return std::fabs(a - b) <= 0.1; };
                 // The fader wants a linear gain: 10 to the power -0.3 is about 0.501, slightly
                 // more than the 0.5 that would give -6.02 dB.
                 const float six = float(std::pow(10.0, -6.0 / 20.0));
                 // The steps build on each other: each lists only what differs from the state the
                 // one before left, so reordering or removing one changes what the later ones
                 // measure. For example, the third leaves the left fader at about 0.501 and the
                 // fourth puts it back to 1.0; the fifth relies on the right input still being
                 // muted, so that the right side shows the left input alone.
                 const struct Step
                 {
                     const char* what;
                     std::vector<std::pair<Value*, float>> changes;
                     // Gets the measured left and right levels in dBFS. Silence is tested as below
                     // -90 rather than as an exact value, while levels that should be heard must
                     // be within 0.1 dB.
                     std::function<bool(double, double)> ok;
                 } steps[] = {
                     {"the pair at unity, panned apart",
                      {},
                      [&](double l, double r) { return near(l, level) && near(r, level); }},
                     {"the left input's fader at -inf",
                      {{cross(4, kInputFader), 0.0f}},
                      [&](double l, double r) { return l < -90.0 && near(r, level); }},
                     {"the left input's fader at -6.0 dB",
                      {{cross(4, kInputFader), six}},
                      [&](double l, double r) { return near(l, level - 6.0) && near(r, level); }},
                     {"the right input muted, the left one hard left",
                      {{cross(4, kInputFader), 1.0f}, {cross(5, kInputMute), 1}},
                      [&](double l, double r) { return near(l, level) && r < -90.0; }},
                     {"the left input hard right",
                      {{cross(4, kInputPan), 1.0f}},
                      [&](double l, double r) { return l < -90.0 && near(r, level); }},
                     {"the left input muted",
                      {{cross(4, kInputPan), -1.0f}, {cross(5, kInputMute), 0}, {cross(4, kInputMute), 1}},
                      [&](double l, double r) { return l < -90.0 && near(r, level); }},
                     {"the right input soloed",
                      {{cross(4, kInputMute), 0}, {cross(5, kInputSolo), 1}},
                      [&](double l, double r) { return l < -90.0 && near(r, level); }},
                     {"the mix's fader at -6.0 dB",
                      {{cross(5, kInputSolo), 0}, {model.GetMixBusValueByName(1, 0, kBusFader), six}},
                      [&](double l, double r) { return near(l, level - 6.0) && near(r, level - 6.0); }},
                     {"the line outputs on the first mix, which has nothing in it",
                      {{model.GetOutputChannelValueByName(2, 0, kOutputBusAssign), 1},
                       {model.GetOutputChannelValueByName(3, 0, kOutputBusAssign), 1}},
                      [&](double l, double r) { return l < -90.0 && r < -90.0; }},
                 };
                 for (Step const& s : steps)
                 {
                     // Names the step in every failure reported inside the loop body, since all
                     // steps share the same expectation.
                     SCOPED_TRACE(s.what);
                     commit(s.changes);
                     // Two measurements running pass, or the deadline.
                     std::vector<double> db;
                     int passed = 0;
                     const auto deadline =
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
                     // The new settings take a moment to reach the unit and come back, and a
                     // measurement may straddle the change. Repeating until it settles avoids a
                     // fixed delay; the deadline bounds a step that never settles.
                     while (passed < 2 && std::chrono::steady_clock::now() < deadline)
                     {
                         db = tone.Measure();
                         // The size is tested first, which protects the two index reads when a
                         // measurement yields nothing. A miss resets the count: pass, miss, pass,
                         // pass goes 1, 0, 1, 2 and ends the loop, so one lucky reading during the
                         // change isn't enough.
                         passed = db.size() == 2 && s.ok(db[0], db[1]) ? passed + 1 : 0;
                     }
                     // Not fatal, so the remaining steps still run and the device is still
                     // stopped. The message checks the size again because the last measurement may
                     // be empty.
                     EXPECT_EQ(passed, 2)
                         << "the return measured "
                         << (db.size() == 2
                                 ? std::to_string(db[0]) + " and " + std::to_string(db[1]) + " dBFS"
                                 : std::string("nothing"))
                         << " for a tone of " << level << " dBFS";
                 }
                 // Stopped before it is destroyed, and both before the probe goes out of scope.
                 ASSERT_EQ(AudioDeviceStop(device, proc), 0);
                 EXPECT_EQ(AudioDeviceDestroyIOProcID(device, proc), 0);
             });
}

// The first line input's EQ and compressor, set on the console, shape what it brings back through
// the cable (the computer records the inputs after their compressors): a band of +12 dB at 1 kHz
// lifts a 1 kHz tone by 12 dB and leaves a 100 Hz tone as it was; the compressor brings the tone
// out where the knee curve the console draws puts it; the second line input, untouched, stays at
// the tone's level throughout.
TEST_P(NaprilMixerOnHost, TheEQAndTheCompressorShapeWhatComesBack)
{
    WithLink({"--loopback"},
             [&](CoreDeviceNapril& link, Device& model, AudioDeviceID device)
             {
                 ASSERT_NO_FATAL_FAILURE(SetUpMix(link, model));
                 // Input index 2 is the first line input; the page picks the section of its
                 // settings (the band, the EQ as a whole, the compressor, the dynamics).
                 auto input = [&](unsigned long page, unsigned long p)
                 { return model.GetInputChannelValueByName(2, page, p); };
                 constexpr double kRate = 44100;
                 ToneProbe tone(kRate);
                 // A boost of 12 dB multiplies by about 3.98, taking the peak from 0.05 to about
                 // 0.2, well under full scale. It is set before the device starts and before the
                 // level is worked out from it.
                 tone.amplitude = 0.05f; // room for the band's 12 dB
                 tone.Set({0, 1}, {2, 3});
                 AudioDeviceIOProcID proc = nullptr;
                 ASSERT_EQ(AudioDeviceCreateIOProcID(device, &ToneProbe::Cycle, &tone, &proc), 0);
                 ASSERT_EQ(AudioDeviceStart(device, proc), 0) << Logs();

                 // For an amplitude of 0.05 this is about -29.03 dBFS.
                 const double level = 20.0 * std::log10(tone.amplitude / std::sqrt(2.0)); // RMS
                 // The compressor's settings and the level the console's curve gives the tone.
                 const float threshold = -40, ratio = 4, knee = 3, trim = -30;
                 // The share of each decibel above the threshold that is taken away: for a ratio
                 // of 4 it is 3/4 = 0.75.
                 const float slope = (ratio - 1) / ratio;
                 // A sum in decibels of the tone, the curve's gain at that level and the makeup
                 // gain. The knee spans threshold - knee to threshold + knee, -43 to -37, so the
                 // tone at about -29 lies above it, on the straight part of the curve.
                 const double compressed = level +
                                           CompressorGain(float(level), threshold, slope, knee,
                                                          threshold - knee, threshold + knee) +
                                           Napril::CompressorDecibelMakeupGain(threshold, ratio, trim, knee);
                 // Guards the test itself: if the expected level were close to the input, the
                 // compressor step could pass with the compressor doing nothing.
                 ASSERT_LT(compressed, level - 6.0) << "the compressor has work to do";
                 auto near = [](double a, double b, double within) { return std::fabs(a - b) <= within; };
                 // Cumulative again. The 100 Hz step has no changes because it needs the band left
                 // on by the step before, and the compressor steps need the EQ switched off by the
                 // third, or the 12 dB would be added to their result.
                 const struct Step
                 {
                     const char* what;
                     double hertz;
                     std::vector<std::pair<Value*, float>> changes;
                     double left; // the first line input's expected level
                     // Allowed difference in dB for the left side: 0.5 while the EQ or the
                     // compressor is working, 0.1 when both are off.
                     double within;
                 } steps[] = {
                     {"the EQ on, its band of +12 dB at 1 kHz",
                      1000,
                      {{input(kPageEQMF, kEQFreq), 1000},
                       {input(kPageEQMF, kEQGain), 12},
                       {input(kPageEQMF, kEQQ), 1},
                       {input(kPageEQMF, kEQType), 0},
                       {input(kPageEQMF, kEQBandEnabled), 1},
                       {input(kPageEQ, kEQEnable), 1}},
                      level + 12,
                      0.5},
                     {"a 100 Hz tone through the same band", 100, {}, level, 0.5},
                     {"the EQ off: the tone as played", 100, {{input(kPageEQ, kEQEnable), 0}}, level, 0.1},
                     {"the compressor on",
                      1000,
                      {{input(kPageComp, kCompThresh), threshold},
                       {input(kPageComp, kCompRatio), ratio},
                       {input(kPageComp, kCompKnee), knee},
                       {input(kPageComp, kCompTrim), trim},
                       {input(kPageComp, kCompAttack), 10},
                       {input(kPageComp, kCompRelease), 100},
                       {input(kPageDynamics, kDynamicsEnable), 1}},
                      compressed,
                      0.5},
                     {"the compressor off", 1000, {{input(kPageDynamics, kDynamicsEnable), 0}}, level, 0.1},
                 };
                 for (Step const& s : steps)
                 {
                     SCOPED_TRACE(s.what);
                     {
                         // The audio thread is already running and uses the probe, so the phase
                         // step is changed under its lock. The inner block releases the lock
                         // before the slower commit and measurements. The step is in radians per
                         // sample: 1000 Hz at 44100 gives about 0.1425.
                         std::lock_guard<std::mutex> lk(tone.lock);
                         tone.step = 2.0 * M_PI * s.hertz / kRate;
                     }
                     for (auto const& [v, x] : s.changes)
                         Set(v, x);
                     link.CommitChanges(true);
                     std::vector<double> db;
                     int passed = 0;
                     const auto deadline =
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
                     while (passed < 2 && std::chrono::steady_clock::now() < deadline)
                     {
                         db = tone.Measure();
                         // The right side is held to the unchanged level in every step, so a
                         // setting that reached the second line input as well would fail here.
                         passed = db.size() == 2 && near(db[0], s.left, s.within) && near(db[1], level, 0.1)
                                      ? passed + 1
                                      : 0;
                     }
                     EXPECT_EQ(passed, 2)
                         << "the return measured "
                         << (db.size() == 2
                                 ? std::to_string(db[0]) + " and " + std::to_string(db[1]) + " dBFS"
                                 : std::string("nothing"))
                         << " for a tone of " << level << " dBFS; expected " << s.left << " on the left";
                 }
                 ASSERT_EQ(AudioDeviceStop(device, proc), 0);
                 EXPECT_EQ(AudioDeviceDestroyIOProcID(device, proc), 0);
             });
}

// Without a loop, the third input (the first line input) carries the generator the host's control
// line sets: the link's meters show its peak there and nothing on any other input.
TEST_P(NaprilMixerOnHost, AnInputsMeterAloneShowsItsLevel)
{
    const NaprilCase& c = GetParam();
    WithLink({"--hotplug"},
             [&](CoreDeviceNapril& link, Device& model, AudioDeviceID device)
             {
                 ASSERT_NO_FATAL_FAILURE(SetUpMix(link, model));
                 const std::string host = c.host;
                 // The host numbers inputs from 1, so its input 3 is index 2 in the model. The
                 // level -6.0206 dB is an amplitude of one half, and the reply repeats the request
                 // without the frequency and level.
                 EXPECT_EQ(fHost->ask("generator " + host + " 3 tone 1000 -6.0206"),
                           "generator " + host + " 3 tone");
                 // Host input 5 is model index 4, the first of the computer's pair, and the host
                 // must refuse to put a generator on it.
                 EXPECT_NE(fHost->ask("generator " + host + " 5 silence").find("has no input 5"),
                           std::string::npos)
                     << "the computer's pair carries what the computer plays";
                 ToneProbe tone(44100); // plays silence: the engine runs
                 tone.Set({}, {});
                 AudioDeviceIOProcID proc = nullptr;
                 ASSERT_EQ(AudioDeviceCreateIOProcID(device, &ToneProbe::Cycle, &tone, &proc), 0);
                 ASSERT_EQ(AudioDeviceStart(device, proc), 0) << Logs();
                 // A missing meter reads as -1, which is neither the 0 required of the silent
                 // inputs nor a level that db can turn into a match, so it can't pass for silence.
                 auto meter = [&](unsigned long input)
                 {
                     Value* v = model.GetInputChannelValueByName(input, 0, kInputLevelPre);
                     return v ? v->GetHardwareValue() : -1.0f;
                 };
                 // Zero and negative readings have no logarithm; -1000 stands for them and lies
                 // far outside the tolerance.
                 auto db = [](float x) { return x > 0 ? 20.0 * std::log10(x) : -1000.0; };
                 // True when the meter at index 2 is within 1 dB of the generator's level and the
                 // other meters read exactly 0.
                 auto alone = [&]
                 {
                     bool others = true;
                     for (unsigned long i = 0; i < model.GetNumInputChannels(); ++i)
                         others = others && (i == 2 || meter(i) == 0.0f);
                     return others && std::fabs(db(meter(2)) + 6.0206) <= 1.0;
                 };
                 const auto deadline =
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
                 while (!alone() && std::chrono::steady_clock::now() < deadline)
                 {
                     // Gives the run loop up to 20 ms, returning early once a source has been
                     // handled, and then refreshes the meters. Sleeping instead would leave the
                     // run loop's work undone.
                     CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
                     link.UpdateLevelMeters();
                 }
                 std::string levels;
                 for (unsigned long i = 0; i < model.GetNumInputChannels(); ++i)
                     levels += " " + std::to_string(i + 1) + ": " + std::to_string(db(meter(i))) + " dB";
                 // Asks once more after the loop, so leaving it by the deadline is a failure. The
                 // listed levels are numbered from 1, as the host counts.
                 EXPECT_TRUE(alone()) << "the input meters:" << levels;
                 ASSERT_EQ(AudioDeviceStop(device, proc), 0);
                 EXPECT_EQ(AudioDeviceDestroyIOProcID(device, proc), 0);
             });
}

// The microphone carries the generator the host's control line sets; the pad switched on the
// console takes 20 dB off what the link's meter shows, and switched off gives it back.
TEST_P(NaprilMixerOnHost, TheMicrophonesPadTakesItsLevelDown)
{
    const NaprilCase& c = GetParam();
    WithLink({"--hotplug"},
             [&](CoreDeviceNapril& link, Device& model, AudioDeviceID device)
             {
                 ASSERT_NO_FATAL_FAILURE(SetUpMix(link, model));
                 // SetUpMix sets the trims of the line inputs only, so the microphone's is brought
                 // to 0 here; any other trim would shift both expected levels.
                 Set(model.GetInputChannelValueByName(0, 0, kInputTrim), 0);
                 const std::string host = c.host;
                 EXPECT_EQ(fHost->ask("generator " + host + " 1 tone 1000 -6.0206"),
                           "generator " + host + " 1 tone");
                 ToneProbe tone(44100); // plays silence: the engine runs
                 tone.Set({}, {});
                 AudioDeviceIOProcID proc = nullptr;
                 ASSERT_EQ(AudioDeviceCreateIOProcID(device, &ToneProbe::Cycle, &tone, &proc), 0);
                 ASSERT_EQ(AudioDeviceStart(device, proc), 0) << Logs();
                 // A missing or silent meter gives -1000, which keeps the wait going and then
                 // fails the comparison.
                 auto db = [&]
                 {
                     Value* v = model.GetInputChannelValueByName(0, 0, kInputLevelPre);
                     const float x = v ? v->GetHardwareValue() : 0.0f;
                     return x > 0 ? 20.0 * std::log10(x) : -1000.0;
                 };
                 // With the pad, -6.0206 - 20 = -26.0206. The pad goes on first, so the second
                 // round has to see the level rise again; a meter still showing the previous
                 // round's value is 20 dB off and can't satisfy the wait.
                 for (const auto& [pad, level] : {std::pair{1.0f, -26.0206}, std::pair{0.0f, -6.0206}})
                 {
                     SCOPED_TRACE(pad ? "the pad on" : "the pad off");
                     Set(model.GetInputChannelValueByName(0, 0, kInputPad), pad);
                     link.CommitChanges(true);
                     const auto deadline =
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
                     while (std::fabs(db() - level) > 1.0 && std::chrono::steady_clock::now() < deadline)
                     {
                         CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
                         link.UpdateLevelMeters();
                     }
                     EXPECT_NEAR(db(), level, 1.0) << "the microphone's meter";
                 }
                 ASSERT_EQ(AudioDeviceStop(device, proc), 0);
                 EXPECT_EQ(AudioDeviceDestroyIOProcID(device, proc), 0);
             });
}

// Runs every test of the fixture for both models, with the host's name for the model at the end of
// the test's name, such as /napril1.
INSTANTIATE_TEST_SUITE_P(Models, NaprilMixerOnHost,
                         ::testing::Values(NaprilCase{"napril1", "Orvo Napril", CoreDeviceNapril::kNapril},
                                           NaprilCase{"napril2", "Orvo Napril II",
                                                      CoreDeviceNapril::kNaprilII}),
                         [](::testing::TestParamInfo<NaprilCase> const& info)
                         { return std::string(info.param.host); });
} // namespace
