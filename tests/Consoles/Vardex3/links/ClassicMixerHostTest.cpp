// The classic console heard through the interfaces' register mixers: the driver host program with
// one simulated interface whose outputs are cabled to its inputs (--loopback), the driver plug-in
// in this program's sound system, and the console's own link and model. A 1 kHz tone played on a
// cabled output pair comes back on the inputs of that name, goes through the first mix as the
// console sets it, and the mix-return channels record the result; the meters the driver reads
// show each channel's own level.
#include <gtest/gtest.h>

#include "ConsoleErrors.h"
#include "HostLinkRig.h"
#include "SoundSystemFixture.h"
#include "links/CoreDeviceGlendo.h"
#include "links/CoreDeviceMacFWLegacy.h"
#include "model/DeviceControllerClient.h"
#include "model/DeviceLegacy.h"
#include "model/ParamID.h"
#include "model/Value.h"
#include "model/ValueTimer.h"

#include "ModelRig.h"
#include "ToneCycle.h"
#include "support/TestPaths.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
constexpr float kUnity = 32768.0f;

struct ClassicCase
{
    const char* host;         // the driver host's model
    const char* device;       // the sound system's device
    DevType type;             // the console's
    UInt32 play;              // sound-system output channel of the cabled pair the tone is played on
    unsigned long in;         // the console's input the pair comes back on (its right one next)
    UInt32 ret;               // sound-system input channel of the mix return's left side
    UInt32 analog3;           // output channel cabled to the console's third input
    int busCode;              // an output code for bus 1 that no cable reaches, -1: the bus's own
    uint32_t meterAssignment; // the meters' output assignment for bus 1
    bool meters = true;       // the driver shows the interface's meters
    unsigned long mix = 0;    // the bus the pair is mixed on (the next one meters the third input)
};

class ClassicMixerOnHost : public LinksOnHost, public ::testing::WithParamInterface<ClassicCase>
{
protected:
    // The case's mix: its pair apart at unity, the third input in the middle of the next mix,
    // everything else off; both buses at unity.
    template <class Link> void SetUpMix(Link& link, DeviceLegacy& model);
    template <class Link> void Run(Link& link, DeviceLegacy& model, AudioDeviceID device);
    // Starts the host with the case's interface and the options, and runs run(link, model,
    // device) with the console's link and model on it.
    template <class F> void WithLink(const std::vector<std::string>& options, F run);
};

// Ticks the link until done() holds; false at the deadline. done() is asked once per round and its
// last answer is the result: asked again after it held, a check that reads the meters took a new
// reading, and one disturbed reading after a good one failed the wait.
template <class Link> bool PollUntil(Link& link, std::function<bool()> const& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    for (;;)
    {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
        link.UpdateVardexState(false);
    }
}

// A meter reading in dB of full scale (-1000 for nothing).
double MeterDb(uint32_t peak)
{
    return peak ? 40.0 * std::log10(double(peak) / kUnity) : -1000.0;
}

// Reads the meters until the third input shows peakDb (within 1 dB) and every other input nothing,
// and, when more holds, until more() also holds; false at the deadline. The last reading stays in
// results.
template <class Link>
bool ThirdInputAloneAt(Link& link, FireWireLevelMeterRequest& request, FireWireLevelMeterResults& results,
                       unsigned long inputs, double peakDb, std::function<bool()> const& more = {})
{
    return PollUntil(link,
                     [&]
                     {
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         link.ReadLevelMeters(&request, &results);
                         bool others = true;
                         for (unsigned long i = 0; i < inputs && i < 32; ++i)
                             others = others && (i == 2 || results.fInputLevels[i] == 0);
                         return others && std::fabs(MeterDb(results.fInputLevels[2]) - peakDb) <= 1.0 &&
                                (!more || more());
                     });
}

template <class Link> void ClassicMixerOnHost::SetUpMix(Link& link, DeviceLegacy& model)
{
    const ClassicCase& c = GetParam();
    for (int tick = 0; tick < 10 && link.GetLastState().fSynced == 0; ++tick)
        link.UpdateVardexState(false);
    ASSERT_EQ(link.GetLastState().fSynced, 1u) << "the plug-in never got in step with the interface";

    auto cross = [&](unsigned long bus, unsigned long input, unsigned long parameter)
    {
        Value* v = model.GetBusInputChannelValueByName(bus, input, parameter);
        EXPECT_NE(v, nullptr) << "bus " << bus << " input " << input << " parameter " << parameter;
        return v;
    };
    auto set = [&](Value* v, float value)
    {
        if (v)
            v->CreateUndoEventNotifyListenersAndSetHW(value, 0, nullptr);
    };
    // The case's mix: the pair's left hard left, its right hard right, every other input off (no
    // loop through the cable), the mix at unity sent where no cable reaches.
    const unsigned long inputs = model.GetNumInputChannels();
    for (unsigned long b : {c.mix, c.mix + 1})
        for (unsigned long i = 0; i < inputs; ++i)
        {
            const bool ours = b == c.mix ? (i == c.in || i == c.in + 1) : i == 2;
            set(cross(b, i, 4), ours ? kUnity : 0.0f);
            set(cross(b, i, 3), b == c.mix && i == c.in       ? 0.0f
                                : b == c.mix && i == c.in + 1 ? 128.0f
                                                              : 64.0f);
            set(cross(b, i, 2), 0);
            set(cross(b, i, 1), 0);
        }
    for (unsigned long b : {c.mix, c.mix + 1})
    {
        set(model.GetMixBusValueByName(b, kMixPageBus, 3), kUnity);
        set(model.GetMixBusValueByName(b, kMixPageBus, 2), 0);
    }
    if (c.busCode >= 0)
    {
        set(model.GetMixBusValueByName(0, kMixPageBus, 1), 1); // the phones
        set(model.GetMixBusValueByName(1, kMixPageBus, 1), float(c.busCode));
    }
    link.CommitChanges(true);
}

template <class Link> void ClassicMixerOnHost::Run(Link& link, DeviceLegacy& model, AudioDeviceID device)
{
    const ClassicCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(SetUpMix(link, model));
    const unsigned long inputs = model.GetNumInputChannels();
    auto cross = [&](unsigned long bus, unsigned long input, unsigned long parameter)
    { return model.GetBusInputChannelValueByName(bus, input, parameter); };
    auto set = [&](Value* v, float value)
    {
        if (v)
            v->CreateUndoEventNotifyListenersAndSetHW(value, 0, nullptr);
    };

    ToneProbe tone;
    tone.Set({c.play, c.play + 1}, {c.ret, c.ret + 1});
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, &ToneProbe::Cycle, &tone, &proc), 0);
    ASSERT_EQ(AudioDeviceStart(device, proc), 0) << Logs();

    // Waits (with a deadline) until two measurements running pass the check; the last levels.
    auto until = [&](const char* what, std::function<bool(double, double)> const& ok)
    {
        std::vector<double> db;
        int passed = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
        while (passed < 2 && std::chrono::steady_clock::now() < deadline)
        {
            link.UpdateVardexState(false);
            db = tone.Measure();
            passed = db.size() == 2 && ok(db[0], db[1]) ? passed + 1 : 0;
        }
        EXPECT_EQ(passed, 2) << what << ": the return measured "
                             << (db.size() == 2
                                     ? std::to_string(db[0]) + " and " + std::to_string(db[1]) + " dBFS"
                                     : std::string("nothing"));
        return db;
    };
    const double level = 20.0 * std::log10(tone.amplitude / std::sqrt(2.0));
    auto near = [](double a, double b) { return std::fabs(a - b) <= 0.1; };

    until("the pair at unity, panned apart",
          [&](double l, double r) { return near(l, level) && near(r, level); });
    // A second play: the stream starts again and the tone comes back through the mixer as before.
    ASSERT_EQ(AudioDeviceStop(device, proc), 0);
    ASSERT_EQ(AudioDeviceStart(device, proc), 0) << Logs();
    until("the pair at unity in a second play",
          [&](double l, double r) { return near(l, level) && near(r, level); });
    set(cross(c.mix, c.in, 4), 0.0f);
    link.CommitChanges(true);
    until("the left fader at -inf", [&](double l, double r) { return l < -90.0 && near(r, level); });
    // The fader step nearest -6.0 dB: the registers hold the top byte of the volume.
    const float six = float(0x5B00);
    const double drop = 40.0 * std::log10(six / kUnity);
    ASSERT_NEAR(drop, -6.0, 0.1);
    set(cross(c.mix, c.in, 4), six);
    link.CommitChanges(true);
    until("the left fader at -5.9 dB", [&](double l, double) { return near(l, level + drop); });
    set(cross(c.mix, c.in, 4), kUnity);
    set(cross(c.mix, c.in + 1, 2), 1);
    link.CommitChanges(true);
    until("the right input muted: the left one hard left leaves the right side silent",
          [&](double l, double r) { return near(l, level) && r < -90.0; });
    set(cross(c.mix, c.in + 1, 2), 0);
    set(cross(c.mix, c.in, 2), 1);
    link.CommitChanges(true);
    until("the left input muted", [&](double l, double r) { return l < -90.0 && near(r, level); });
    set(cross(c.mix, c.in, 2), 0);
    set(cross(c.mix, c.in + 1, 1), 1);
    link.CommitChanges(true);
    until("the right input soloed", [&](double l, double r) { return l < -90.0 && near(r, level); });
    set(cross(c.mix, c.in + 1, 1), 0);
    link.CommitChanges(true);

    // Meters: the tone on the third input only, at unity in the middle of bus 1.
    tone.Set({c.analog3}, {});
    if (!c.meters)
    {
        ASSERT_EQ(AudioDeviceStop(device, proc), 0);
        EXPECT_EQ(AudioDeviceDestroyIOProcID(device, proc), 0);
        return;
    }
    FireWireLevelMeterRequest request{uint32_t(c.mix + 1), c.meterAssignment};
    FireWireLevelMeterResults results{};
    auto db = MeterDb;
    const double peak = 20.0 * std::log10(tone.amplitude);
    const bool metered =
        ThirdInputAloneAt(link, request, results, inputs, peak,
                          [&]
                          {
                              return std::fabs(db(results.fLeftOutputLevel) - (peak - 3.01)) <= 1.0 &&
                                     std::fabs(db(results.fRightOutputLevel) - (peak - 3.01)) <= 1.0;
                          });
    std::string others;
    for (unsigned long i = 0; i < inputs && i < 32; ++i)
        if (i != 2 && results.fInputLevels[i] != 0)
            others +=
                " " + std::to_string(i + 1) + ": " + std::to_string(db(results.fInputLevels[i])) + " dB";
    EXPECT_TRUE(metered) << "the third input's meter " << db(results.fInputLevels[2]) << " dB for a peak of "
                         << peak << ", other inputs' meters:" << (others.empty() ? " none" : others)
                         << ", the mix's output " << db(results.fLeftOutputLevel) << " and "
                         << db(results.fRightOutputLevel) << " dB";
    EXPECT_EQ(Logs().find("input meter failed"), std::string::npos)
        << "a meter round holds the inputs the driver has, no more";

    ASSERT_EQ(AudioDeviceStop(device, proc), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device, proc), 0);
}

template <class F> void ClassicMixerOnHost::WithLink(const std::vector<std::string>& options, F run)
{
    const ClassicCase& c = GetParam();
    ASSERT_TRUE(Start({c.host}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), options)) << Logs();
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    const AudioDeviceID d = Named(c.device);
    ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
    alignas(8) uint8_t data[sizeof(void*)] = {kInProcessVersion};
    UInt32 size = sizeof data;
    ASSERT_EQ(AudioDeviceGetProperty(d, 0, false, kInterfaceProperty, &size, data), 0);
    DeviceInfo info;
    info.fDeviceUID =
        UString(StringProperty(d, kAudioDevicePropertyDeviceUID).c_str(), UString::kOneByteEncoding);
    info.fDevType = c.type;
    info.fDeviceID = d;
    std::memcpy(&info.fFireWireDevice, data, sizeof info.fFireWireDevice);
    ASSERT_NE(info.fFireWireDevice, nullptr) << "the plug-in handed out no interface object";
    FakeController controller;
    const std::string error = ConsoleErrorOf(
        [&]
        {
            if (c.type == CoreDeviceGlendo::kGlendo)
            {
                DeviceGlendo model(info);
                CoreDeviceGlendo link(&controller, info, &model);
                run(link, model, d);
            }
            else
            {
                std::unique_ptr<DeviceLegacy> model;
                if (c.type == 6)
                    model = std::make_unique<DevicePexar>(info);
                else if (c.type == 8)
                    model = std::make_unique<DeviceZel3>(info);
                else
                    model = std::make_unique<DeviceZozovoz2>(info);
                CoreDeviceMacFWLegacy link(&controller, info, 5, model.get());
                run(link, *model, d);
            }
        });
    EXPECT_EQ(error, "");
    if (HasFailure())
        ADD_FAILURE() << Logs();
}

TEST_P(ClassicMixerOnHost, TheMixerShapesWhatComesBackThroughTheCable)
{
    WithLink({"--loopback"},
             [this](auto& link, DeviceLegacy& model, AudioDeviceID d) { Run(link, model, d); });
}

// Without a loop, the third input carries the generator the host's control line sets (from 1, in
// the mixer's order): its meter shows the tone's peak while every other input shows nothing.
TEST_P(ClassicMixerOnHost, AGeneratorFeedsAnInputWithNothingPlaying)
{
    const ClassicCase& c = GetParam();
    if (!c.meters)
        GTEST_SKIP() << "the driver shows no meters of this interface";
    WithLink({"--hotplug"},
             [&](auto& link, DeviceLegacy& model, AudioDeviceID device)
             {
                 ASSERT_NO_FATAL_FAILURE(SetUpMix(link, model));
                 const std::string host = c.host;
                 EXPECT_EQ(fHost->ask("generator " + host + " 3 tone 1000 -6.0206"),
                           "generator " + host + " 3 tone");
                 EXPECT_NE(fHost->ask("generator " + host + " 33 silence").find("has no input 33"),
                           std::string::npos);
                 ToneProbe tone;
                 tone.Set({}, {});
                 AudioDeviceIOProcID proc = nullptr;
                 ASSERT_EQ(AudioDeviceCreateIOProcID(device, &ToneProbe::Cycle, &tone, &proc), 0);
                 ASSERT_EQ(AudioDeviceStart(device, proc), 0) << Logs();
                 const unsigned long inputs = model.GetNumInputChannels();
                 FireWireLevelMeterRequest request{uint32_t(c.mix + 1), c.meterAssignment};
                 FireWireLevelMeterResults results{};
                 auto db = MeterDb;
                 const bool metered = ThirdInputAloneAt(link, request, results, inputs, -6.0206);
                 EXPECT_TRUE(metered)
                     << "the third input's meter " << db(results.fInputLevels[2])
                     << " dB for a peak of -6.02 dB, the first input's " << results.fInputLevels[0];
                 EXPECT_EQ(Logs().find("input meter failed"), std::string::npos)
                     << "a meter round holds the inputs the driver has, no more";
                 ASSERT_EQ(AudioDeviceStop(device, proc), 0);
                 EXPECT_EQ(AudioDeviceDestroyIOProcID(device, proc), 0);
             });
}

// Sound-system channels in the order of the driver's streams. Zozovoz2 (on FireWire and on USB,
// where its DSP sends its status stream, meters with it, in its input records as on FireWire):
// outputs Main Out 0-1,
// Analog 2-9; inputs Mic/Instrument 0-1, Analog 2-9, S/PDIF 10-11, Mix 1 Return 12-13. Pexar:
// outputs Main Out 0-1, Analog 2-9; inputs Analog 0-7, S/PDIF 8-9, Mix 1 Return 10-11. Glendo:
// outputs Main Out 0-1, Analog 2-3, S/PDIF 4-5; inputs Mic 0-1, Analog 2-3, S/PDIF 4-5, Mix 1
// Return 6-7 (its first mix plays on the Analog outputs: the tone goes in on S/PDIF), on FireWire
// and on USB (where its DSP status, meters with it, comes in the input records' status bytes). Zel3: outputs
// and inputs Analog 0-7, AES/EBU 8-15, ADAT 16-23, SDI 24-31; bus b plays on output pair b, so the pair comes
// back on Analog 1-2, is mixed on bus 2 (Analog 5-6 out) and recorded through the cable on Analog 5-6 in, and
// bus 3 (Analog 7-8) meters the third input (the meters reach buses 0-3).
INSTANTIATE_TEST_SUITE_P(
    Models, ClassicMixerOnHost,
    ::testing::Values(ClassicCase{"Zozovoz2", "Orvo Zozovoz2", 2, 2, 0, 12, 4, 6, 6},
                      ClassicCase{"Zozovoz2USB", "Orvo Zozovoz2", 2, 2, 0, 12, 4, 6, 6},
                      ClassicCase{"Pexar", "Orvo Pexar", 6, 2, 0, 10, 4, 6, 6},
                      ClassicCase{"Glendo", "Orvo Glendo", CoreDeviceGlendo::kGlendo, 4, 4, 6, 2, -1, 2},
                      ClassicCase{"GlendoUSB", "Orvo Glendo", CoreDeviceGlendo::kGlendo, 4, 4, 6, 2, -1, 2},
                      ClassicCase{"Zel3", "Orvo Zel3", 8, 0, 0, 4, 2, -1, 0, true, 2}),
    [](::testing::TestParamInfo<ClassicCase> const& info) { return std::string(info.param.host); });
} // namespace
