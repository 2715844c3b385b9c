// The effects link bound to simulated effects interfaces served by the driver host program,
// through the driver plug-in loaded by this process's sound system: the device interface comes
// from the plug-in's 'Mapi' property, every driver call and sound-system property is the real one.
// The host's interfaces loop back what they are sent (straight back, or through the cable from
// their outputs to their inputs and their mixer): their meter frames report what the test plays.
#include "LinkRig.h"
#include "RequestCounter.h"

#include "SoundSystemFixture.h"
#include "Base/CnslErrors.h"
#include "ProgramRun.h"
#include "analysis/TunerKernel.h"
#include "hub/KQEQAnalysisController.h"
#include "model/MixerMath.h"
#include "osc/OSCNetworkManager.h"
#include "osc/OSCServer.h"
#include "osc/OSCSession.h"
#include "osc/OSCTransports.h"
#include "ToneCycle.h"
#include "support/TestPaths.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <sys/stat.h>

namespace
{
// The meter decoder's clock, moved by the test past the 2-second clear.
double gMeterNow = 1000.0;
double MeterNow()
{
    return gMeterNow;
}

// Plays a steady half-scale level on every output channel, counting its calls.
std::atomic<int> gPlayCalls{0};
OSStatus PlayHalfScale(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                       AudioBufferList* out, const AudioTimeStamp*, void*)
{
    ++gPlayCalls;
    for (UInt32 b = 0; out && b < out->mNumberBuffers; ++b)
    {
        auto* samples = static_cast<float*>(out->mBuffers[b].mData);
        for (UInt32 k = 0; samples && k < out->mBuffers[b].mDataByteSize / sizeof(float); ++k)
            samples[k] = 0.5f;
    }
    return 0;
}

// Plays a sine on chosen output channels and measures the mean square of chosen input channels,
// in the sound system's IO thread.
struct ToneRig
{
    std::mutex lock;
    double rate = 48000, frequency = 1000, phase = 0;
    float amplitude = 0.25f;
    std::vector<UInt32> playOn; // output channels (of all the device's, from 0)
    std::vector<UInt32> listen; // input channels
    std::vector<double> squares;
    uint64_t frames = 0;

    void Play(std::vector<UInt32> const& channels)
    {
        std::lock_guard<std::mutex> lk(lock);
        playOn = channels;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lk(lock);
        squares.assign(listen.size(), 0.0);
        frames = 0;
    }
    uint64_t Frames()
    {
        std::lock_guard<std::mutex> lk(lock);
        return frames;
    }
    // The level of listened channel k since the reset, in dB of full scale (RMS).
    double Dbfs(size_t k)
    {
        std::lock_guard<std::mutex> lk(lock);
        if (k >= squares.size() || frames == 0 || squares[k] <= 0)
            return -1000.0;
        return 10.0 * std::log10(squares[k] / double(frames));
    }
};
ToneRig gTone;

OSStatus PlayTone(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                  AudioBufferList* out, const AudioTimeStamp*, void*)
{
    std::lock_guard<std::mutex> lk(gTone.lock);
    ToneCycle(in, out, 2.0 * M_PI * gTone.frequency / gTone.rate, gTone.amplitude, gTone.phase, gTone.playOn,
              gTone.listen, gTone.squares, gTone.frames);
    return 0;
}

struct HostCase
{
    const char* host;
    const char* device;
    DevType type;
    // The sound system's channels (from 0) of Analog 1 out and in and of the mix return's left,
    // and the console's input of Analog 1 (Analog 2 the next); no cable checks without them.
    bool cable;
    UInt32 analogOut, analogIn, returnLeft;
    unsigned long consoleIn;
    // The mix that plays on the Analog 1-2 outputs from power on, -1 none: Analog 1-2 are muted
    // on it, or the cable would bring them round again.
    int analogMix = -1;
    // The console's output of Analog 1 out.
    unsigned long consoleOut = 2;
};

class FXLinkWithHost : public SoundSystemWithHost, public ::testing::WithParamInterface<HostCase>
{
protected:
    // Lets the plug-in's notifications and answers arrive on this thread's run loop.
    static void Spin()
    {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
        CFRunLoopRunInMode(CFSTR("com_orvo_driver_FWAudio_PlugIn_RunLoopMode"), 0.005, true);
    }
    // Streams the host's log says have stopped.
    static size_t Stops(std::string const& log)
    {
        size_t n = 0;
        for (size_t at = log.find(": stopped after"); at != std::string::npos;
             at = log.find(": stopped after", at + 1))
            ++n;
        return n;
    }
    FireWireDevice* Interface(AudioDeviceID device)
    {
        struct
        {
            uint32_t version;
            uint32_t rest;
        } request{10, 0};
        UInt32 size = sizeof request;
        FireWireDevice* out = nullptr;
        EXPECT_EQ(AudioDeviceGetProperty(device, 0, false, PropertyCode("Mapi"), &size, &request), 0);
        std::memcpy(&out, &request, sizeof out);
        return out;
    }
    // Ticks (with the run loop turning between ticks) until the condition holds; false when it
    // never did within the bound.
    // Once one wait has run out, the ones after it look once and do not wait: a test whose
    // interface stopped fails within one guard time instead of one per wait.
    template <class F> bool TickUntil(CoreDeviceMacFWFX& link, F done)
    {
        for (int tick = 0; !fWaitRanOut && tick < kGuardMs / 10; ++tick)
        {
            if (done())
                return true;
            link.UpdateVardexState(false);
            ++fTicks;
            link.UpdateLevelMeters();
            Spin();
        }
        const bool met = done();
        fWaitRanOut = fWaitRanOut || !met;
        return met;
    }
    bool fWaitRanOut = false;
    // Drains what the driver queued before the test's selection (its stream may have restarted
    // meanwhile) with a hub of its own, until a tick finds less than a tick's worth of scope
    // records; false when no records came.
    bool DrainScopeBacklog(CoreDeviceMacFWFX& link, StereoKernel& tuner)
    {
        KQEQAnalysisController backlog(fModel.get());
        backlog.SetTuner(&tuner);
        backlog.StartAnalysis(true);
        uint32_t before = 0;
        return TickUntil(link,
                         [&]
                         {
                             backlog.DoTimerCallback();
                             const uint32_t now = backlog.GetFFTProcessor()->GetWritePosition();
                             const bool caughtUp = now > 0 && now - before < 4096;
                             before = now;
                             return caughtUp;
                         });
    }
    // One exchange of packets, counted.
    bool Tick()
    {
        ++fTicks;
        return fLink->ExchangePackets();
    }
    // Starts the host serving the one interface of the case (its interfaces loop back, straight or
    // through the cable, or not at all for an empty loop option, and its standard input takes
    // control lines) and binds a link to it through the plug-in.
    void Bind(const char* loop = "--loopback-direct")
    {
        HostCase const& c = GetParam();
        std::vector<std::string> options{"--hotplug"};
        if (*loop)
            options.push_back(loop);
        ASSERT_TRUE(Start({c.host}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), options)) << Logs();
        // Every request to the host counted, from before anything is opened.
        fCounter = std::make_shared<RequestCounter>(IOKitGetTransport());
        IOKitSetTransport(fCounter);
        // The host serves this one interface.
        const std::vector<AudioDeviceID> devices = Devices();
        ASSERT_EQ(devices.size(), 1u) << Logs();
        fDevice = devices[0];
        EXPECT_EQ(Name(fDevice).rfind(c.device, 0), 0u) << Name(fDevice);
        CFRunLoopRef mine = CFRunLoopGetCurrent();
        ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
        fDriver = Interface(fDevice);
        ASSERT_NE(fDriver, nullptr) << Logs();

        fInfo.fDeviceUID = U1(StringProperty(fDevice, kAudioDevicePropertyDeviceUID));
        fInfo.fDevType = c.type;
        fInfo.fFireWireDevice = fDriver;
        fInfo.fDeviceID = fDevice;
        fModel = CreateDeviceFXModel(fInfo);
        try
        {
            fLink = std::make_unique<CoreDeviceMacFWFX>(&fController, fInfo, 1, fModel.get());
        }
        catch (CnslException const& e)
        {
            FAIL() << "driver error " << e.fException.fError << " kind " << e.fException.fKind << " at "
                   << e.fException.fFile << ":" << e.fException.fLine << ", called at line " << e.fLine
                   << "\n"
                   << Logs();
        }
        catch (OrvoOSErr const& e)
        {
            FAIL() << "sound-system status " << e.fStatus << " at line " << e.fLine << "\n" << Logs();
        }
    }
    // Mutes Analog 1-2 on the mix that plays on the Analog outputs, where a model has one.
    void OpenTheLoop()
    {
        const int mix = GetParam().analogMix;
        if (mix < 0)
            return;
        for (unsigned long input : {GetParam().consoleIn, GetParam().consoleIn + 1})
        {
            const unsigned long id = GlobalID(2, static_cast<unsigned long>(mix), input, 2);
            fLink->SetValueByParamID(id, 1.0f, 0);
            ASSERT_TRUE(TickUntil(*fLink, [&] { return Dsp(Address(id)).value == 1u; })) << Logs();
        }
    }
    // Binds, then ticks until both ends of the parameter protocol are in step.
    void BindAndSync(const char* loop = "--loopback-direct")
    {
        ASSERT_NO_FATAL_FAILURE(Bind(loop));
        ASSERT_TRUE(TickUntil(*fLink, [&] { return fLink->GetTransmitter()->GetOwnState() == 2; }))
            << "never synchronised with the interface\n"
            << Logs();
        ASSERT_TRUE(TickUntil(*fLink, [&] { return Dsp(0).synchronised; }))
            << "the interface's DSP never came in step\n"
            << Logs();
        // In step, the DSP reports its memory: the console shows it before the test goes on.
        ASSERT_TRUE(TickUntil(*fLink, [&] { return Dsp(0).reported; }))
            << "the interface's DSP never finished reporting its memory\n"
            << Logs();
    }
    void TearDown() override
    {
        fLink.reset();
        SoundSystemWithHost::TearDown();
    }

    // What the interface's DSP holds at an address, as the host's control line "dsp" answers.
    struct DspState
    {
        unsigned size = 0;
        uint32_t value = 0;
        unsigned long long packets = 0; // taken from the host
        unsigned fourByte = 0;          // "f" messages parsed
        bool synchronised = false;
        bool reported = false; // its memory's report since synchronising was taken
    };
    DspState Dsp(uint32_t address)
    {
        const std::string answer =
            fHost->ask("dsp " + std::string(GetParam().host) + " " + std::to_string(address));
        DspState d;
        unsigned sync = 0, reported = 0;
        const int got = std::sscanf(
            answer.c_str(), "dsp %*x size=%u value=%x packets=%llu c=%*u f=%u synchronised=%u reported=%u",
            &d.size, &d.value, &d.packets, &d.fourByte, &sync, &reported);
        EXPECT_EQ(got, 6) << "the answer to dsp: \"" << answer << "\"";
        d.synchronised = sync == 1;
        d.reported = reported == 1;
        return d;
    }
    // The DSP once it has taken the packet of every tick so far (they reach it on the bus after
    // the tick), or what it holds when the bound is reached.
    DspState DspAfterTicks(uint32_t address)
    {
        DspState d = Dsp(address);
        for (int waited = 0; d.packets < fTicks && waited < kGuardMs; waited += 10)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            d = Dsp(address);
        }
        return d;
    }
    // A front-panel change on the interface: one value, or a row from the address on.
    void Panel(unsigned width, uint32_t address, std::vector<uint32_t> const& values)
    {
        std::string line = "panel " + std::string(GetParam().host) + " " + std::to_string(width) + " " +
                           std::to_string(address);
        for (uint32_t v : values)
            line += " " + std::to_string(v);
        const std::string answer = fHost->ask(line);
        EXPECT_EQ(answer.rfind("panel ", 0), 0u) << line << ": " << answer;
    }
    // The device's channels of a direction, as the sound system lays them out.
    UInt32 DeviceChannels(bool input)
    {
        UInt32 size = 0;
        EXPECT_EQ(AudioDeviceGetPropertyInfo(fDevice, 0, input, kAudioDevicePropertyStreamConfiguration,
                                             &size, nullptr),
                  0);
        std::vector<unsigned char> bytes(size);
        if (size < sizeof(UInt32) ||
            AudioDeviceGetProperty(fDevice, 0, input, kAudioDevicePropertyStreamConfiguration, &size,
                                   bytes.data()) != 0)
            return 0;
        auto* list = reinterpret_cast<AudioBufferList*>(bytes.data());
        UInt32 channels = 0;
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            channels += list->mBuffers[b].mNumberChannels;
        return channels;
    }
    uint32_t Address(unsigned long id) const
    {
        return ParamIDKarvomk3Converter(fModel.get()).ConvertGlobalIDToParamIDKarvomk3(id);
    }
    Value* ValueAt(uint32_t address) const
    {
        return ParamIDKarvomk3Converter(fModel.get()).GetValueInfo(address).value;
    }
    static uint32_t Bits(float f)
    {
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    }

    // Sets the device's rate through the sound system and ticks until the link has it.
    void SetRate(Float64 rate)
    {
        CoreDeviceMacFWFX& link = *fLink;
        if (link.GetCachedSampleRate() == long(rate))
            return;
        link.ClearConfigChanged();
        ASSERT_EQ(AudioDeviceSetProperty(fDevice, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate,
                                         sizeof rate, &rate),
                  0);
        ASSERT_TRUE(TickUntil(
            link,
            [&] { return link.GetCachedSampleRate() == long(rate) && (link.GetConfigChanged() & 0x4) != 0; }))
            << "the change to " << rate << " Hz was not heard\n"
            << Logs();
    }
    // Sets optical bank A of both directions through the driver (state 0 off, 1 ADAT; the driver
    // numbers banks from 1) and ticks until the link shows the mode.
    void SetBankA(unsigned state, int mode)
    {
        CoreDeviceMacFWFX& link = *fLink;
        OrvoException error{};
        fDriver->SetBankEnable(&error, 1, false, state);
        fDriver->SetBankEnable(&error, 1, true, state);
        ASSERT_EQ(error.fError, 0) << Logs();
        ASSERT_TRUE(TickUntil(
            link, [&] { return link.GetOpticalBankMode(0) == mode && link.GetOpticalBankMode(2) == mode; }))
            << "the link never showed bank mode " << mode << ": input " << link.GetOpticalBankMode(0)
            << ", output " << link.GetOpticalBankMode(2) << "\n"
            << Logs();
    }

    unsigned long long fTicks = 0; // exchanges of packets since the link was made
    AudioDeviceID fDevice = 0;
    FireWireDevice* fDriver = nullptr;
    DeviceInfo fInfo;
    std::unique_ptr<DeviceFX> fModel;
    CountingController fController;
    std::unique_ptr<CoreDeviceMacFWFX> fLink;
    std::shared_ptr<RequestCounter> fCounter;
};

// The mixing checks, for the interfaces whose bus mixes the samples.
using FXMixingWithHost = FXLinkWithHost;

TEST_P(FXLinkWithHost, EffectsInterfacesAreDrivenThroughThePlugIn)
{
    {
        ASSERT_NO_FATAL_FAILURE(Bind());
        const AudioDeviceID device = fDevice;
        DeviceFX* model = fModel.get();
        std::unique_ptr<CoreDeviceMacFWFX>& link = fLink;
        EXPECT_GE(link->GetCachedSampleRate(), 44100) << "the device's rate was read";
        EXPECT_GT(link->GetInputChannelStripMap().GetEnabledInputCount(), 0u);

        // The handshake through the driver and the interface's DSP, then a fader move.
        ASSERT_TRUE(TickUntil(*link, [&] { return link->GetTransmitter()->GetOwnState() == 2; }))
            << "never synchronised with the interface\n"
            << Logs();
        link->SetValueByParamID(GlobalID(2, 0, 1, 4), 0.5f, 0);
        EXPECT_TRUE(link->ExchangePackets());
        EXPECT_EQ(link->GetTransmitter()->GetPendingCount(), 0u) << "the change left on the tick";

        // Names from the sound system, presets and the phones menu from the driver.
        UString name;
        link->GetValueByParamID(GlobalID(1, 0, 0, 8), name);
        EXPECT_FALSE(name.empty()) << "input 1's sound-system name";
        std::vector<UString> presets;
        EXPECT_NO_THROW(link->GetPresetNames(presets));
        ASSERT_EQ(presets.size(), 16u);
        EXPECT_EQ(Str(presets[0]), "Preset 1") << "the interface's own names, blanks dropped";
        link->SaveStateToPreset(2, U1("Studio B"));
        Spin();
        link->GetPresetNames(presets);
        ASSERT_EQ(presets.size(), 16u);
        EXPECT_EQ(Str(presets[2]), "Studio B");
        AssignInfo first;
        EXPECT_TRUE(link->GetNthPhonesAssignInfo(0, first));
        UString version;
        link->GetFirmwareVersion(version);
        EXPECT_FALSE(version.empty());

        // The meter stream is fetched without an error on the tick.
        EXPECT_NO_THROW(link->UpdateLevelMeters());

        // Meters: what is played comes back in the interface's meter frames and fills the input
        // and output meters, which go back to 0 once it stops.
        link->GetLevelMeters()->SetClock(&MeterNow);
        Value* inputPeak = model->GetInputChannelValueByName(0, 0, 25);
        Value* outputPeak = model->GetOutputChannelValueByName(2, 0, 12);
        ASSERT_NE(inputPeak, nullptr);
        ASSERT_NE(outputPeak, nullptr);
        const size_t stopsBefore = Stops(Logs());
        AudioDeviceIOProcID play = nullptr;
        ASSERT_EQ(AudioDeviceCreateIOProcID(device, &PlayHalfScale, nullptr, &play), 0);
        ASSERT_EQ(AudioDeviceStart(device, play), 0) << Logs();
        // (In step with the meter frames then: a stream restarted on a busy machine may put the
        // decoder out of step for a moment afterwards.)
        const bool filled = TickUntil(*link,
                                      [&]
                                      {
                                          return inputPeak->GetHardwareValue() > 0.4f &&
                                                 outputPeak->GetHardwareValue() > 0.4f &&
                                                 link->GetLevelMeters()->GetSyncState() != 0;
                                      });
        EXPECT_TRUE(filled) << "the meters never showed what was played in step with the meter frames: input "
                            << inputPeak->GetHardwareValue() << ", output " << outputPeak->GetHardwareValue()
                            << ", in step " << link->GetLevelMeters()->GetSyncState() << "\n"
                            << Logs();
        EXPECT_LE(inputPeak->GetHardwareValue(), 0.51f) << "the level played, not more";
        ASSERT_EQ(AudioDeviceStop(device, play), 0);
        // The IOProc is called no more (the device itself may stream on: the driver counts the
        // link's mixer interface as a client of its own).
        const int calls = gPlayCalls;
        for (int tick = 0; tick < 10; ++tick)
            Spin();
        EXPECT_EQ(gPlayCalls.load(), calls) << "no call after the stop";
        EXPECT_EQ(AudioDeviceDestroyIOProcID(device, play), 0);
        // Once the playing stops the meters go back to 0: on the silence the interface then sends
        // back, or by the 2-second clear when no meter data comes (each tick moves the decoder's
        // clock on by a tenth of a second).
        const float held = inputPeak->GetHardwareValue();
        const bool cleared = TickUntil(*link,
                                       [&]
                                       {
                                           gMeterNow += 0.1;
                                           return inputPeak->GetHardwareValue() == 0.0f &&
                                                  outputPeak->GetHardwareValue() == 0.0f;
                                       });
        EXPECT_TRUE(cleared) << "the meters stayed up after the playing stopped (input " << held
                             << " when it stopped, " << Stops(Logs()) - stopsBefore
                             << " streams stopped since)";

        // A rate change through the sound system reaches the link as a configuration change.
        link->ClearConfigChanged();
        const Float64 rate = 96000;
        ASSERT_EQ(AudioDeviceSetProperty(device, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate,
                                         sizeof rate, &rate),
                  0);
        ASSERT_TRUE(TickUntil(*link, [&] { return (link->GetConfigChanged() & 0x4) != 0; }))
            << "the rate change was not heard\n"
            << Logs();
        EXPECT_EQ(link->GetCachedSampleRate(), 96000);
        EXPECT_EQ(link->GetLevelMeters()->GetMultiplier(), 2);
        EXPECT_EQ(link->GetConfigChanged() & 0x10, 0u);
        // No stream is restarting for the rate when the host is stopped: the last stream line
        // says it runs at the new rate, or that it stopped.
        EXPECT_TRUE(TickUntil(*link,
                              [&]
                              {
                                  const std::vector<std::string> lines = StreamLines(GetParam().host);
                                  return lines.empty() ||
                                         lines.back().find(": started at 96000 Hz") != std::string::npos ||
                                         lines.back().find(": stopped") != std::string::npos;
                              }))
            << Logs();

        // The console goes before the host, as when the application quits: its connection,
        // which kept the interface streaming, closes first.
        link.reset();
        AudioHardwareUnload();
        EXPECT_EQ(StopHost(), 0) << Logs();
    }
}

// A tick asks the host for no more than its polls need: one packet sent; packets fetched until one
// answer is empty; meter bytes fetched until one answer is empty, every fetch before it carrying a
// record. Nothing else: no request per value.
TEST_P(FXLinkWithHost, EachTickIsOnePacketSentAndTwoDrainedQueues)
{
    ASSERT_NO_FATAL_FAILURE(BindAndSync(""));
    using Call = RequestCounter::Call;
    constexpr uint32_t kSend = 13, kFetchPacket = 14, kFetchMeters = 15;
    int meterRecords = 0;
    for (int tick = 0; tick < 30; ++tick)
    {
        Spin();
        fCounter->Reset();
        ASSERT_TRUE(fLink->ExchangePackets()) << Logs();
        fLink->UpdateLevelMeters();
        const std::vector<Call> calls = fCounter->Log();
        EXPECT_EQ(fCounter->Requests(), int(calls.size()))
            << "tick " << tick << ": requests besides the calls";
        // In order: the packets drained, the one sent, the meter bytes drained.
        std::vector<Call> expected;
        size_t at = 0;
        for (; at < calls.size() && calls[at].selector == kFetchPacket && calls[at].carried; ++at)
            expected.push_back(calls[at]);
        expected.push_back({kFetchPacket, false});
        expected.push_back({kSend, false});
        for (at = expected.size();
             at < calls.size() && calls[at].selector == kFetchMeters && calls[at].carried; ++at)
        {
            expected.push_back(calls[at]);
            ++meterRecords;
        }
        expected.push_back({kFetchMeters, false});
        ASSERT_EQ(calls, expected) << "tick " << tick << " (" << calls.size() << " calls)";
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    EXPECT_GT(meterRecords, 0) << "the meter stream flowed";
}

TEST_P(FXLinkWithHost, ParametersPassBothWaysThroughTheInterfacesDSP)
{
    ASSERT_NO_FATAL_FAILURE(BindAndSync());
    CoreDeviceMacFWFX& link = *fLink;

    // Every tick sends one packet, idle ones too, and the DSP takes each.
    for (int tick = 0; tick < 10; ++tick)
        ASSERT_TRUE(Tick()) << Logs();
    EXPECT_EQ(DspAfterTicks(0).packets, fTicks) << "one packet per tick";

    // A fader move leaves as one "f" on the next tick and lands at its address in the DSP.
    const unsigned long fader = GlobalID(2, 0, 1, 4);
    const uint32_t faderAt = Address(fader);
    ASSERT_NE(faderAt, kNullParamID);
    const DspState quiet = DspAfterTicks(faderAt);
    link.SetValueByParamID(fader, 0.5f, 0);
    EXPECT_EQ(link.GetTransmitter()->GetPendingCount(), 1u) << "queued for the tick";
    ASSERT_TRUE(Tick()) << Logs();
    const DspState moved = DspAfterTicks(faderAt);
    EXPECT_EQ(moved.fourByte, quiet.fourByte + 1) << "one \"f\"";
    EXPECT_EQ(moved.size, 4u);
    EXPECT_EQ(moved.value, Bits(0.5f));
    EXPECT_EQ(moved.packets, fTicks) << "in the one packet of the tick";

    // Front-panel changes of the interface: one four-byte value, then a row of one-byte values
    // over the mix buses, reach their Values and every view bound to them.
    Log seen;
    const uint32_t otherFader = Address(GlobalID(2, 2, 1, 4));
    Value* otherFaderValue = ValueAt(otherFader);
    ASSERT_NE(otherFaderValue, nullptr);
    RecordingControl faderView("fader", seen);
    otherFaderValue->SetUIControl(&faderView);
    std::vector<Value*> row;
    std::vector<std::unique_ptr<RecordingControl>> rowViews;
    const uint32_t rowAt = Address(GlobalID(2, 0, 1, 1));
    for (unsigned long bus = 0; bus < 4; ++bus)
    {
        ASSERT_EQ(Address(GlobalID(2, bus, 1, 1)), rowAt + bus) << "the row's addresses follow one another";
        row.push_back(ValueAt(rowAt + uint32_t(bus)));
        ASSERT_NE(row.back(), nullptr);
        ASSERT_EQ(row.back()->GetHardwareValue(), 0.0f);
        rowViews.push_back(std::make_unique<RecordingControl>(("row" + std::to_string(bus)).c_str(), seen));
        row.back()->SetUIControl(rowViews.back().get());
    }
    Panel(4, otherFader, {Bits(0.25f)});
    Panel(1, rowAt, {1, 0, 1, 1});
    EXPECT_TRUE(TickUntil(
        link,
        [&] { return otherFaderValue->GetHardwareValue() == 0.25f && row[3]->GetHardwareValue() == 1.0f; }))
        << "the front-panel changes never arrived: fader " << otherFaderValue->GetHardwareValue() << "\n"
        << Logs();
    EXPECT_EQ(row[0]->GetHardwareValue(), 1.0f);
    EXPECT_EQ(row[1]->GetHardwareValue(), 0.0f);
    EXPECT_EQ(row[2]->GetHardwareValue(), 1.0f);
    auto told = [&](std::string const& view)
    {
        return std::count_if(seen.begin(), seen.end(),
                             [&](std::string const& l) { return l.rfind("control:" + view + ":", 0) == 0; });
    };
    EXPECT_EQ(told("fader"), 1) << "the fader's view was told once";
    EXPECT_EQ(told("row0"), 1);
    EXPECT_EQ(told("row1"), 0) << "an unchanged value is not broadcast";
    EXPECT_EQ(told("row3"), 1);
    EXPECT_EQ(Dsp(faderAt).value, Bits(0.5f)) << "the host's own change stays in the DSP";
    otherFaderValue->DisconnectUIControl(&faderView);
    for (size_t k = 0; k < row.size(); ++k)
        row[k]->DisconnectUIControl(rowViews[k].get());

    // Control lines the host cannot carry out are answered with the reason and change nothing.
    struct BadLine
    {
        std::string line;
        std::string reason;
    };
    const std::string host = GetParam().host;
    const BadLine bad[] = {
        {.line = "panel Karvo 1 0 1", .reason = "no effects interface Karvo is plugged in"},
        {.line = "dsp", .reason = "no model named"},
        {.line = "panel " + host + " 2 0 1", .reason = "a width of 1 or 4"},
        {.line = "panel " + host + " 1 " + std::to_string(rowAt), .reason = "at least one value"},
        {.line = "panel " + host + " 1 " + std::to_string(rowAt) + " 256",
         .reason = "does not fit in one byte"},
        {.line = "panel " + host + " 4 0x1x 1", .reason = "\"0x1x\" is not a whole number"},
        {.line = "panel " + host + " 4 4294967296 1", .reason = "not a whole number of up to 32 bits"},
        {.line = "dsp " + host + " -1", .reason = "not a whole number"},
        {.line = "dsp " + host + " 1 2", .reason = "one address expected"},
    };
    for (BadLine const& b : bad)
    {
        const std::string answer = fHost->ask(b.line);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << b.line << ": " << answer;
        EXPECT_NE(answer.find(b.reason), std::string::npos) << b.line << ": " << answer;
    }
    EXPECT_EQ(Dsp(rowAt).value, 1u) << "the row's first value stays";
}

// Through the loopback cable the console is heard: a 1 kHz tone played on the computer's first
// two channels (Analog 1-2 out) comes back on Analog 1-2 in, goes through the interface's mixer
// to mix 1, and the mix-return channels record it as the console's fader, pan, mute and solo set
// it; the meters show each channel's own level.
TEST_P(FXMixingWithHost, TheMixerShapesWhatComesBackThroughTheCable)
{
    if (!GetParam().cable)
        GTEST_SKIP() << "the sound system's channels of this model's Analog 1 and mix return are not charted";
    ASSERT_NO_FATAL_FAILURE(BindAndSync("--loopback"));
    ASSERT_NO_FATAL_FAILURE(OpenTheLoop());
    CoreDeviceMacFWFX& link = *fLink;
    ASSERT_NO_FATAL_FAILURE(SetRate(48000));
    ASSERT_NO_FATAL_FAILURE(SetBankA(0, 0));
    // The sound system's channels of Analog 1-2 out and in and of the mix return; the console's
    // inputs of Analog 1 and 2.
    const UInt32 kAnalog1Out = GetParam().analogOut, kAnalog1In = GetParam().analogIn;
    const UInt32 kReturnLeft = GetParam().returnLeft, kReturnRight = kReturnLeft + 1;
    const unsigned long kIn1 = GetParam().consoleIn, kIn2 = kIn1 + 1;
    {
        std::lock_guard<std::mutex> lk(gTone.lock);
        gTone.rate = 48000;
        gTone.listen = {kReturnLeft, kReturnRight, kAnalog1In};
        gTone.playOn.clear();
    }
    gTone.Reset();
    link.GetLevelMeters()->SetClock(&MeterNow);
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(fDevice, &PlayTone, nullptr, &proc), 0);
    ASSERT_EQ(AudioDeviceStart(fDevice, proc), 0) << Logs();

    // Sets a console value as the user would and waits until the interface's DSP holds it.
    auto set = [&](unsigned long id, float value)
    {
        link.SetValueByParamID(id, value, 0);
        const uint32_t at = Address(id);
        const uint32_t want = ParamIDKarvomk3Converter(fModel.get()).GetDataSize(at) == 4
                                  ? Bits(value)
                                  : uint32_t(value) & 0xFF;
        EXPECT_TRUE(TickUntil(link, [&] { return Dsp(at).value == want; }))
            << "the DSP never took " << value << " at " << at << "\n"
            << Logs();
    };
    // The return's levels (dBFS) once what was recorded before the change has passed: the loudest
    // of windows of 0.2 s, measured until the two loudest agree (at most eight), since a window a
    // loaded machine cut short (the sound system skipping ahead) records less, never more.
    auto measure = [&]
    {
        gTone.Reset();
        EXPECT_TRUE(TickUntil(link, [&] { return gTone.Frames() >= 9600; })) << "nothing recorded";
        std::vector<double> left, right;
        auto steady = [](std::vector<double> levels)
        {
            std::sort(levels.begin(), levels.end(), std::greater<>());
            return levels.size() >= 2 && levels[0] - levels[1] <= 0.02;
        };
        for (int w = 0; w < 8 && !(steady(left) && steady(right)); ++w)
        {
            gTone.Reset();
            EXPECT_TRUE(TickUntil(link, [&] { return gTone.Frames() >= 9600; })) << "nothing recorded";
            left.push_back(gTone.Dbfs(0));
            right.push_back(gTone.Dbfs(1));
        }
        return std::make_pair(*std::max_element(left.begin(), left.end()),
                              *std::max_element(right.begin(), right.end()));
    };
    const unsigned long pan1 = GlobalID(2, 0, kIn1, 3), pan2 = GlobalID(2, 0, kIn2, 3);
    const unsigned long fader1 = GlobalID(2, 0, kIn1, 4), mute1 = GlobalID(2, 0, kIn1, 2);
    const unsigned long mute2 = GlobalID(2, 0, kIn2, 2), solo2 = GlobalID(2, 0, kIn2, 1);

    // Meters first, with the tone on Analog 1 only: that input's meter shows the tone's peak, every
    // other input's nothing; the Analog 1 output's meter shows it too.
    gTone.Play({kAnalog1Out});
    const float peak = gTone.amplitude;
    Value* in1Meter = fModel->GetInputChannelValueByName(kIn1, 0, 25);
    Value* out1Meter = fModel->GetOutputChannelValueByName(GetParam().consoleOut, 0, 12);
    ASSERT_NE(in1Meter, nullptr);
    ASSERT_NE(out1Meter, nullptr);
    const bool metered = TickUntil(link,
                                   [&]
                                   {
                                       const float v = in1Meter->GetHardwareValue();
                                       return v > 0 && std::fabs(20 * std::log10(v / peak)) <= 1.0 &&
                                              out1Meter->GetHardwareValue() > 0;
                                   });
    EXPECT_TRUE(metered) << "Analog 1's meter: " << in1Meter->GetHardwareValue() << " for a peak of " << peak
                         << "\n"
                         << Logs();
    EXPECT_NEAR(20 * std::log10(out1Meter->GetHardwareValue() / peak), 0.0, 1.0) << "the output meter";
    for (unsigned long input = 0; input < link.GetInputCount(); ++input)
    {
        Value* meter = fModel->GetInputChannelValueByName(input, 0, 25);
        if (input != kIn1 && meter)
            EXPECT_EQ(meter->GetHardwareValue(), 0.0f) << "input " << input << " carries nothing";
    }

    // The tone on both channels; Analog 1 hard left, Analog 2 hard right on mix 1.
    gTone.Play({kAnalog1Out, kAnalog1Out + 1});
    set(pan1, -1.0f);
    set(pan2, 1.0f);
    const auto [left, right] = measure();
    const double tone = 20 * std::log10(peak / std::sqrt(2.0));
    EXPECT_NEAR(left, tone, 0.1) << "Analog 1 at unity on the left of mix 1";
    EXPECT_NEAR(right, tone, 0.1);
    EXPECT_NEAR(gTone.Dbfs(2), tone, 0.1) << "the Analog 1 input records what the cable brings";

    set(fader1, 0.0f);
    EXPECT_LT(measure().first, -90.0) << "fader at -inf";
    set(fader1, std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_NEAR(measure().first, left - 6.0, 0.1) << "fader at -6 dB";
    set(fader1, 1.0f);
    set(mute2, 1.0f);
    const auto panned = measure();
    EXPECT_LT(panned.second, -90.0) << "Analog 1 hard left leaves the right side silent";
    EXPECT_NEAR(panned.first, left, 0.1);
    set(mute2, 0.0f);
    set(mute1, 1.0f);
    EXPECT_LT(measure().first, -90.0) << "muted";
    set(mute1, 0.0f);
    set(solo2, 1.0f);
    const auto soloed = measure();
    EXPECT_LT(soloed.first, -90.0) << "another input soloed";
    EXPECT_NEAR(soloed.second, right, 0.1) << "the soloed one heard";
    set(solo2, 0.0f);

    ASSERT_EQ(AudioDeviceStop(fDevice, proc), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(fDevice, proc), 0);
}

// A fresh console shows what the interface holds: once in step, mix 1's input faders show the DSP's
// power-on level (unity), and a tone played through the cable comes back at the level the console
// shows, with the strip's meter moving.
TEST_P(FXLinkWithHost, AFreshConsoleShowsTheInterfacesPowerOnMix)
{
    if (!GetParam().cable)
        GTEST_SKIP() << "the sound system's channels of this model's Analog 1 and mix return are not charted";
    ASSERT_NO_FATAL_FAILURE(BindAndSync("--loopback"));
    ASSERT_NO_FATAL_FAILURE(OpenTheLoop());
    CoreDeviceMacFWFX& link = *fLink;
    for (unsigned long input = 0; input < link.GetInputCount(); ++input)
    {
        SCOPED_TRACE("input " + std::to_string(input));
        const uint32_t faderAt = Address(GlobalID(2, 0, input, 4));
        Value* fader = ValueAt(faderAt);
        ASSERT_NE(fader, nullptr);
        const DspState held = Dsp(faderAt);
        ASSERT_EQ(held.size, 4u) << "the DSP holds mix 1's fader from power on";
        EXPECT_EQ(held.value, Bits(1.0f)) << "at unity";
        EXPECT_EQ(Bits(fader->GetHardwareValue()), held.value) << "the console shows the DSP's fader";
        Value* mute = ValueAt(Address(GlobalID(2, 0, input, 2)));
        ASSERT_NE(mute, nullptr);
        EXPECT_EQ(mute->GetHardwareValue(), 0.0f);
    }
    ASSERT_NO_FATAL_FAILURE(SetRate(48000));
    ASSERT_NO_FATAL_FAILURE(SetBankA(0, 0));

    // Analog 1 alone, hard left on mix 1 (Analog 2 muted there): the return's left carries the
    // tone at the fader's level, and Analog 1's strip meter moves.
    const unsigned long kIn1 = GetParam().consoleIn;
    link.SetValueByParamID(GlobalID(2, 0, kIn1, 3), -1.0f, 0);
    link.SetValueByParamID(GlobalID(2, 0, kIn1 + 1, 2), 1.0f, 0);
    ASSERT_TRUE(TickUntil(link, [&] { return Dsp(Address(GlobalID(2, 0, kIn1, 3))).value == Bits(-1.0f); }))
        << Logs();
    {
        std::lock_guard<std::mutex> lk(gTone.lock);
        gTone.rate = 48000;
        gTone.frequency = 1000;
        gTone.amplitude = 0.25f;
        gTone.listen = {GetParam().returnLeft};
        gTone.playOn = {GetParam().analogOut};
    }
    link.GetLevelMeters()->SetClock(&MeterNow);
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(fDevice, &PlayTone, nullptr, &proc), 0);
    ASSERT_EQ(AudioDeviceStart(fDevice, proc), 0) << Logs();
    Value* meter = fModel->GetInputChannelValueByName(kIn1, 0, 25);
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(TickUntil(link, [&] { return meter->GetHardwareValue() > 0.0f; }))
        << "Analog 1's strip meter never moved\n"
        << Logs();
    // What was recorded before the pan passes; then the loudest of three windows of 0.2 s (a
    // window a loaded machine cut short records less, never more).
    gTone.Reset();
    EXPECT_TRUE(TickUntil(link, [&] { return gTone.Frames() >= 9600; })) << "nothing recorded";
    double loudest = -1000.0;
    for (int w = 0; w < 3; ++w)
    {
        gTone.Reset();
        EXPECT_TRUE(TickUntil(link, [&] { return gTone.Frames() >= 9600; })) << "nothing recorded";
        loudest = std::max(loudest, gTone.Dbfs(0));
    }
    const float shown = ValueAt(Address(GlobalID(2, 0, kIn1, 4)))->GetHardwareValue();
    EXPECT_NEAR(loudest, 20 * std::log10(0.25 / std::sqrt(2.0)) + 20 * std::log10(shown), 0.1)
        << "the tone at the level of the fader the console shows (" << shown << ")";
    ASSERT_EQ(AudioDeviceStop(fDevice, proc), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(fDevice, proc), 0);
}

// The console's EQ and compressor, as the user sets them, shape the tone the cable brings back: a
// band of +12 dB at 1 kHz lifts a 1 kHz tone by 12 dB and leaves a 100 Hz tone as it was; a
// compressor brings a steady tone to the level the dynamics page's curve gives.
TEST_P(FXMixingWithHost, TheEQAndTheCompressorShapeWhatComesBack)
{
    if (!GetParam().cable)
        GTEST_SKIP() << "the sound system's channels of this model's Analog 1 and mix return are not charted";
    ASSERT_NO_FATAL_FAILURE(BindAndSync("--loopback"));
    ASSERT_NO_FATAL_FAILURE(OpenTheLoop());
    CoreDeviceMacFWFX& link = *fLink;
    ASSERT_NO_FATAL_FAILURE(SetRate(48000));
    ASSERT_NO_FATAL_FAILURE(SetBankA(0, 0));
    // Analog 1 played and heard hard left on mix 1's return.
    const UInt32 kReturnLeft = GetParam().returnLeft;
    const unsigned long kIn1 = GetParam().consoleIn, kIn2 = kIn1 + 1;
    {
        std::lock_guard<std::mutex> lk(gTone.lock);
        gTone.rate = 48000;
        gTone.frequency = 1000;
        gTone.amplitude = 0.1f;
        gTone.listen = {kReturnLeft};
        gTone.playOn = {GetParam().analogOut};
    }
    gTone.Reset();
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(fDevice, &PlayTone, nullptr, &proc), 0);
    ASSERT_EQ(AudioDeviceStart(fDevice, proc), 0) << Logs();

    auto set = [&](unsigned long id, float value)
    {
        link.SetValueByParamID(id, value, 0);
        const uint32_t at = Address(id);
        ASSERT_NE(at, kNullParamID) << "the interface has parameter " << id;
        const uint32_t want = ParamIDKarvomk3Converter(fModel.get()).GetDataSize(at) == 4
                                  ? Bits(value)
                                  : uint32_t(value) & 0xFF;
        EXPECT_TRUE(TickUntil(link, [&] { return Dsp(at).value == want; }))
            << "the DSP never took " << value << " at " << at << "\n"
            << Logs();
    };
    auto measure = [&](double frequency)
    {
        {
            std::lock_guard<std::mutex> lk(gTone.lock);
            gTone.frequency = frequency;
        }
        // What was recorded before the change passes; then the loudest of five windows of 0.2 s,
        // since a window a loaded machine cut short (the sound system skipping ahead) records
        // less, never more.
        gTone.Reset();
        EXPECT_TRUE(TickUntil(link, [&] { return gTone.Frames() >= 9600; })) << "nothing recorded";
        std::vector<double> windows;
        for (int w = 0; w < 5; ++w)
        {
            gTone.Reset();
            EXPECT_TRUE(TickUntil(link, [&] { return gTone.Frames() >= 9600; })) << "nothing recorded";
            windows.push_back(gTone.Dbfs(0));
        }
        return *std::max_element(windows.begin(), windows.end());
    };
    set(GlobalID(2, 0, kIn1, 3), -1.0f);
    set(GlobalID(2, 0, kIn2, 2), 1.0f);
    const double flat1k = measure(1000), flat100 = measure(100);
    const double tone = 20 * std::log10(0.1 / std::sqrt(2.0));
    ASSERT_NEAR(flat1k, tone, 0.1) << "the tone through the mixer as it was played";
    ASSERT_NEAR(flat100, tone, 0.1);

    // The MF band (page 5): a peak of +12 dB at 1 kHz, an octave wide.
    set(GlobalID(1, kIn1, 5, 5), 0.0f); // the first peak shape
    set(GlobalID(1, kIn1, 5, 1), 1000.0f);
    set(GlobalID(1, kIn1, 5, 3), 2.0f);
    set(GlobalID(1, kIn1, 5, 2), 12.0f);
    set(GlobalID(1, kIn1, 5, 4), 1.0f);
    EXPECT_NEAR(measure(100), flat100, 0.1) << "the band is on, the EQ is not";
    EXPECT_NEAR(measure(1000), flat1k, 0.1);
    set(GlobalID(1, kIn1, 1, 1), 1.0f);
    EXPECT_NEAR(measure(1000), flat1k + 12.0, 0.5) << "the band's centre";
    EXPECT_NEAR(measure(100), flat100, 0.5) << "three octaves below it";
    set(GlobalID(1, kIn1, 1, 1), 0.0f);

    // The compressor: 4:1 from -20 dB, peak detection, a tone peaking at -6 dB.
    {
        std::lock_guard<std::mutex> lk(gTone.lock);
        gTone.amplitude = 0.5f;
    }
    const float peakDb = 20 * std::log10(0.5f), threshold = -20.0f, ratio = 4.0f;
    set(GlobalID(1, kIn1, 10, 2), threshold);
    set(GlobalID(1, kIn1, 10, 3), ratio);
    set(GlobalID(1, kIn1, 10, 4), 10.0f);
    set(GlobalID(1, kIn1, 10, 5), 500.0f);
    set(GlobalID(1, kIn1, 10, 6), 0.0f);
    set(GlobalID(1, kIn1, 10, 8), 0.0f);
    set(GlobalID(1, kIn1, 10, 1), 1.0f);
    const double uncompressed = measure(1000);
    EXPECT_NEAR(uncompressed, peakDb - 3.0103, 0.1) << "dynamics still off";
    set(GlobalID(1, kIn1, 9, 1), 1.0f);
    float curve = 0;
    CompressorStaticGainCurve(&curve, &peakDb, 1, threshold, ratio, 0.0f);
    EXPECT_NEAR(measure(1000), curve - 3.0103, 0.5) << "the dynamics page's curve gives " << curve << " dB";
    set(GlobalID(1, kIn1, 9, 1), 0.0f);

    ASSERT_EQ(AudioDeviceStop(fDevice, proc), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(fDevice, proc), 0);
    std::lock_guard<std::mutex> lk(gTone.lock);
    gTone.amplitude = 0.25f;
    gTone.frequency = 1000;
}

// The oscilloscope stream carries the samples of the pair the console selects: a 440 Hz tone
// played on Analog 1 comes back through the cable, and the analysis hub's rings hold it at its
// frequency, within 2 cents, on the left of the Analog 1-2 input pair.
TEST_P(FXMixingWithHost, TheScopeCarriesTheSelectedInputPair)
{
    if (GetParam().type != 10 && GetParam().type != 22)
        GTEST_SKIP() << "the scope's pair as the Karvo mk3 numbers it";
    ASSERT_NO_FATAL_FAILURE(BindAndSync("--loopback"));
    CoreDeviceMacFWFX& link = *fLink;
    ASSERT_NO_FATAL_FAILURE(SetRate(48000));
    {
        std::lock_guard<std::mutex> lk(gTone.lock);
        gTone.rate = 48000;
        gTone.frequency = 440;
        gTone.listen.clear();
        gTone.playOn = {0};
    }
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(fDevice, &PlayTone, nullptr, &proc), 0);
    ASSERT_EQ(AudioDeviceStart(fDevice, proc), 0) << Logs();
    // The console's input 2 (Analog 1) as the active channel: its pair goes to the interface.
    link.SetActiveIOID(2);
    ASSERT_TRUE(TickUntil(link, [&] { return Dsp(0x00000700).value == 0x01000001u; }))
        << "the interface never took the scope's pair: " << Dsp(0x00000700).value << "\n"
        << Logs();

    StereoKernel tuner(48000, 1024); // a registered client keeps a hub running
    ASSERT_TRUE(DrainScopeBacklog(link, tuner)) << "no scope records came\n" << Logs();
    KQEQAnalysisController hub(fModel.get());
    hub.SetTuner(&tuner);
    hub.StartAnalysis(true);
    FFTProcessor const& fft = *hub.GetFFTProcessor();
    // Records of the selection from before the tone reached the input may still be queued (more
    // of them the longer the link ran before): until the last 8192 samples carry the tone.
    const bool toned = TickUntil(link,
                                 [&]
                                 {
                                     hub.DoTimerCallback();
                                     const uint32_t at = fft.GetWritePosition();
                                     if (at < 16384)
                                         return false;
                                     // Each of its eight blocks of 1024.
                                     for (uint32_t block = at - 8192; block < at; block += 1024)
                                     {
                                         float peak = 0;
                                         for (uint32_t i = block; i < block + 1024; ++i)
                                             peak = std::max(peak, std::fabs(fft.GetRing(0)[i]));
                                         if (peak <= gTone.amplitude / 2)
                                             return false;
                                     }
                                     return true;
                                 });
    EXPECT_TRUE(toned) << "the scope records never carried the tone\n" << Logs();
    float const* left = fft.GetRing(0);
    float const* right = fft.GetRing(1);
    const uint32_t n = fft.GetWritePosition();
    // The periods between rising zero crossings (placed between samples by straight lines) of the
    // last 8192 samples, once the stream has settled; a stream that falls behind on a loaded
    // machine may lose frames between two records, which cuts the odd period: the median stands.
    std::vector<double> periods;
    double last = -1;
    float loudest = 0, loudestRight = 0;
    for (uint32_t i = n - 8191; i < n; ++i)
    {
        loudest = std::max(loudest, std::fabs(left[i]));
        loudestRight = std::max(loudestRight, std::fabs(right[i]));
        if (left[i - 1] < 0 && left[i] >= 0)
        {
            const double at = (i - 1) + left[i - 1] / double(left[i - 1] - left[i]);
            if (last >= 0)
                periods.push_back(at - last);
            last = at;
        }
    }
    ASSERT_GE(periods.size(), 40u) << "a tone on the scope's left: " << n << " samples, peak " << loudest
                                   << ", right " << loudestRight << ", first " << left[0] << " " << left[1]
                                   << " " << left[2] << " " << left[3] << ", at 1000 " << left[1000] << " "
                                   << left[1001];
    std::sort(periods.begin(), periods.end());
    const double frequency = 48000.0 / periods[periods.size() / 2];
    EXPECT_NEAR(1200.0 * std::log2(frequency / 440.0), 0.0, 2.0) << frequency << " Hz";
    EXPECT_NEAR(loudest, gTone.amplitude, 0.01f) << "the tone's level";
    EXPECT_EQ(loudestRight, 0.0f) << "Analog 2 carries nothing";
    hub.SetTuner(nullptr);

    ASSERT_EQ(AudioDeviceStop(fDevice, proc), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(fDevice, proc), 0);
    std::lock_guard<std::mutex> lk(gTone.lock);
    gTone.frequency = 1000;
}

// Without a loop, a physical input carries the generator the host's control line sets: its meter
// shows the tone's peak while the others show nothing.
TEST_P(FXMixingWithHost, AGeneratorFeedsAnInputWithNothingPlaying)
{
    ASSERT_NO_FATAL_FAILURE(BindAndSync(""));
    CoreDeviceMacFWFX& link = *fLink;
    ASSERT_NO_FATAL_FAILURE(SetRate(48000));
    const std::string host = GetParam().host;
    EXPECT_EQ(fHost->ask("generator " + host + " 3 tone 1000 -6.0206"), "generator " + host + " 3 tone");
    EXPECT_NE(fHost->ask("generator " + host + " 3 tone 1000 6").find("at most 0"), std::string::npos);
    EXPECT_NE(fHost->ask("generator " + host + " 29 silence").find("has no input 29"), std::string::npos);
    EXPECT_NE(fHost->ask("generator " + host + " 0 silence").find("an input from 1"), std::string::npos);
    {
        std::lock_guard<std::mutex> lk(gTone.lock);
        gTone.listen.clear();
        gTone.playOn.clear();
    }
    link.GetLevelMeters()->SetClock(&MeterNow);
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(fDevice, &PlayTone, nullptr, &proc), 0);
    ASSERT_EQ(AudioDeviceStart(fDevice, proc), 0) << Logs();
    Value* meter = fModel->GetInputChannelValueByName(2, 0, 25);
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(TickUntil(link,
                          [&]
                          {
                              const float v = meter->GetHardwareValue();
                              return v > 0 && std::fabs(20 * std::log10(v / 0.5f)) <= 1.0;
                          }))
        << "Analog 1's meter: " << meter->GetHardwareValue() << "\n"
        << Logs();
    for (unsigned long input = 0; input < link.GetInputCount(); ++input)
        if (Value* other = fModel->GetInputChannelValueByName(input, 0, 25); input != 2 && other)
            EXPECT_EQ(other->GetHardwareValue(), 0.0f) << "input " << input;
    ASSERT_EQ(AudioDeviceStop(fDevice, proc), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(fDevice, proc), 0);
}

// The phones menu: "Follow Active Mix", then one entry per enabled output pair; a choice reaches
// the interface through the driver and the menu shows it.
TEST_P(FXLinkWithHost, PhonesMenuChoosesThroughTheDriver)
{
    ASSERT_NO_FATAL_FAILURE(Bind());
    CoreDeviceMacFWFX& link = *fLink;
    std::vector<AssignInfo> menu;
    AssignInfo entry;
    for (unsigned long n = 0; n < 64 && link.GetNthPhonesAssignInfo(n, entry); ++n)
        menu.push_back(entry);
    ASSERT_EQ(menu.size(), link.GetOutputChannelStripMap().GetEnabledChannelStripCount() + 1);
    EXPECT_EQ(Str(menu[0].fName), "Follow Active Mix");
    EXPECT_EQ(menu[0].fID, 255u);
    ASSERT_TRUE(link.Gestalt(2)) << "the interface assigns its phones";

    auto selected = [&]
    {
        std::vector<uint32_t> ids;
        for (unsigned long n = 0; link.GetNthPhonesAssignInfo(n, entry) && n < 64; ++n)
            if (entry.fChecked)
                ids.push_back(entry.fID);
        return ids;
    };
    const uint32_t pair = menu[2].fID;
    link.SetPhonesAssign(pair);
    EXPECT_FALSE(link.GetFollowActiveMix());
    EXPECT_EQ(link.GetPhonesAssign(), pair) << "read back from the interface";
    EXPECT_EQ(selected(), std::vector<uint32_t>{pair});

    link.SetPhonesAssign(255);
    EXPECT_TRUE(link.GetFollowActiveMix());
    EXPECT_EQ(link.GetPhonesAssign(), 255u);
    EXPECT_EQ(selected(), std::vector<uint32_t>{255u}) << "only the first entry while following";
}

// 48, 96 and 192 kHz with the optical banks in ADAT: the strips the link enables follow the
// rate, every enabled channel has its own channel of the device the sound system shows, and the
// active bus falls back to 0 at quad rate.
TEST_P(FXLinkWithHost, RatesAndOpticalBanksChangeTheChannels)
{
    ASSERT_NO_FATAL_FAILURE(Bind());
    CoreDeviceMacFWFX& link = *fLink;
    // The interface keeps its rate and banks from an earlier use: 48 kHz without banks first.
    ASSERT_NO_FATAL_FAILURE(SetRate(48000));
    ASSERT_NO_FATAL_FAILURE(SetBankA(0, 0));
    const unsigned long plainInputs = link.GetInputChannelStripMap().GetEnabledInputCount();
    const unsigned long plainOutputs = link.GetOutputChannelStripMap().GetEnabledChannelStripCount();
    ASSERT_NO_FATAL_FAILURE(SetBankA(1, 2));
    EXPECT_EQ(link.GetInputChannelStripMap().GetEnabledInputCount(), plainInputs + 8) << "eight ADAT inputs";
    EXPECT_EQ(link.GetOutputChannelStripMap().GetEnabledChannelStripCount(), plainOutputs + 4)
        << "four ADAT output pairs";

    struct Step
    {
        Float64 rate;
        int multiplier;
    };
    unsigned long lastInputs = 0, lastOutputs = 0;
    for (Step const step : {Step{.rate = 48000, .multiplier = 1}, Step{.rate = 96000, .multiplier = 2},
                            Step{.rate = 192000, .multiplier = 4}})
    {
        SCOPED_TRACE(std::to_string(long(step.rate)) + " Hz");
        link.SetActiveBus(5);
        ASSERT_EQ(link.GetActiveBus(), 5u);
        ASSERT_NO_FATAL_FAILURE(SetRate(step.rate));
        EXPECT_EQ(link.GetLevelMeters()->GetMultiplier(), step.multiplier);
        EXPECT_EQ(link.GetActiveBus(), step.multiplier == 4 ? 0u : 5u) << "only quad rate has four buses";
        EXPECT_EQ(link.GetOpticalBankMode(0), 2) << "the banks stay set";

        // Fewer strips at each higher rate; every enabled input and output strip on a channel of
        // its own within the device's channels.
        const unsigned long inputs = link.GetInputChannelStripMap().GetEnabledInputCount();
        const unsigned long outputs = link.GetOutputChannelStripMap().GetEnabledChannelStripCount();
        EXPECT_GT(inputs, 0u);
        EXPECT_GT(outputs, 0u);
        if (lastInputs)
        {
            EXPECT_LT(inputs, lastInputs);
            EXPECT_LE(outputs, lastOutputs);
        }
        lastInputs = inputs;
        lastOutputs = outputs;
        ASSERT_TRUE(TickUntil(link, [&] { return DeviceChannels(true) > 0; }));
        const UInt32 deviceInputs = DeviceChannels(true), deviceOutputs = DeviceChannels(false);
        std::set<unsigned long> used;
        for (unsigned long input = 0; input < link.GetInputCount(); ++input)
        {
            if (!link.GetInputEnabledState(&link.GetInputChannelStripMap(), input))
            {
                EXPECT_EQ(link.ConvertVardexInputToCoreAudio(input), CoreDeviceMacFWFX::kNone)
                    << "input " << input;
                continue;
            }
            const unsigned long channel = link.ConvertVardexInputToCoreAudio(input);
            EXPECT_LT(channel, deviceInputs) << "input " << input;
            EXPECT_TRUE(used.insert(channel).second) << "input " << input << " shares channel " << channel;
        }
        EXPECT_EQ(used.size(), inputs);
        used.clear();
        for (unsigned long strip = 0; strip < outputs; ++strip)
        {
            const unsigned long channel = link.ConvertVardexEnabledOutputStripToCoreAudio(strip);
            EXPECT_LT(channel + 1, deviceOutputs) << "output strip " << strip;
            EXPECT_TRUE(used.insert(channel).second)
                << "output strip " << strip << " shares channel " << channel;
        }
    }
}

// The host's control lines reach the DSP of every effects interface it simulates, on FireWire and
// on PCI Express, and only those.
class FXDriverHostControl : public DriverHostWithInterfaces
{
};

TEST_F(FXDriverHostControl, EveryEffectsInterfaceHasTheDSPBehindItsPacketWindow)
{
    ASSERT_TRUE(StartHost({"Karvomk3", "Vizodi", "Karvo", "Briskomk3USB"}, {"--hotplug"})) << Logs();
    struct Case
    {
        const char* model;
        bool dsp;
    };
    for (Case const c : {Case{.model = "Karvomk3", .dsp = true}, Case{.model = "vizodi", .dsp = true},
                         Case{.model = "Karvo", .dsp = false}, Case{.model = "Briskomk3USB", .dsp = false}})
    {
        // (An address of no parameter: the DSP holds nothing there.)
        const std::string answer = fHost->ask("dsp " + std::string(c.model) + " 0x05000000");
        if (c.dsp)
            EXPECT_EQ(answer.rfind("dsp 0x05000000 size=0 value=0x00000000 packets=", 0), 0u)
                << c.model << ": " << answer;
        else
            EXPECT_EQ(answer, "error: no effects interface " + std::string(c.model) + " is plugged in");
    }
    // The interfaces whose bus runs their mixer take generators; one without a mixer does not.
    EXPECT_EQ(fHost->ask("generator vizodi 1 tone 440 -20"), "generator Vizodi 1 tone");
    EXPECT_EQ(fHost->ask("generator Karvomk3 1 tone 440 -20"), "generator Karvomk3 1 tone");
    EXPECT_EQ(fHost->ask("generator Karvo 1 tone 440 -20"),
              "error: no interface Karvo with a mixer is plugged in");
    // Addresses are decimal, or hexadecimal after 0x.
    EXPECT_EQ(fHost->ask("dsp Karvomk3 010").rfind("dsp 0x0000000a ", 0), 0u);
    EXPECT_EQ(fHost->ask("dsp Karvomk3 0X1f").rfind("dsp 0x0000001f ", 0), 0u);
    // Front-panel changes wait for a host in step with the DSP, as the interface's do.
    EXPECT_EQ(fHost->ask("panel Karvomk3 1 0x01020304 1"),
              "error: the DSP of Karvomk3 is not synchronised with the host");
    EXPECT_EQ(fHost->ask("unplug Karvomk3"), "unplugged Karvomk3");
    EXPECT_EQ(fHost->ask("dsp Karvomk3 0"), "error: no effects interface Karvomk3 is plugged in")
        << "an unplugged interface's DSP is out of reach";
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// Two interfaces of one model: MODEL#N reaches each by the order they were plugged in, MODEL alone
// the newest; a number that names none is refused with the reason.
TEST_F(FXDriverHostControl, TheNthInterfaceOfAModelIsReachedByItsNumber)
{
    ASSERT_TRUE(StartHost({"Karvomk3", "Karvomk3"}, {"--hotplug"})) << Logs();
    for (const char* model : {"Karvomk3#1", "karvomk3#2", "Karvomk3"})
        EXPECT_EQ(fHost->ask("dsp " + std::string(model) + " 0x05000000").rfind("dsp 0x05000000 size=0 ", 0),
                  0u)
            << model;
    EXPECT_EQ(fHost->ask("generator Karvomk3#2 1 tone 440 -20"), "generator Karvomk3 1 tone");
    EXPECT_EQ(fHost->ask("generator Karvomk3#1 1 silence"), "generator Karvomk3 1 silence");
    struct Case
    {
        const char* line;
        const char* answer;
    };
    for (Case const c : {
             Case{"dsp Karvomk3#3 0", "error: no effects interface Karvomk3#3 is plugged in"},
             Case{"generator Karvomk3#3 1 silence",
                  "error: no interface Karvomk3#3 with a mixer is plugged in"},
             Case{"dsp Karvomk3#0 0", "error: \"Karvomk3#0\" names no interface (MODEL#N counts from 1)"},
             Case{"dsp Karvomk3# 0", "error: \"Karvomk3#\" names no interface (MODEL#N counts from 1)"},
             Case{"dsp Karvomk3#1x 0", "error: \"Karvomk3#1x\" names no interface (MODEL#N counts from 1)"},
             Case{"dsp #1 0", "error: \"#1\" names no interface (MODEL#N counts from 1)"},
         })
        EXPECT_EQ(fHost->ask(c.line), c.answer) << c.line;
    EXPECT_EQ(fHost->ask("unplug Karvomk3"), "unplugged Karvomk3");
    EXPECT_EQ(fHost->ask("dsp Karvomk3#2 0"), "error: no effects interface Karvomk3#2 is plugged in")
        << "the newest went";
    EXPECT_EQ(fHost->ask("dsp Karvomk3#1 0").rfind("dsp 0x00000000 ", 0), 0u);
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// An OSC message from a network client that shares no code with the console moves a fader: the
// console's UDP server on loopback, its receive path to this thread, the client device, the model,
// the link and the interface's DSP in the driver host.
TEST_P(FXLinkWithHost, OSCMessageFromANetworkClientMovesAFader)
{
    ASSERT_NO_FATAL_FAILURE(BindAndSync());
    OSCServer server;
    server.GetNetworkManager()->SetBindAddress(INADDR_LOOPBACK);
    server.Connect(fModel.get());
    fModel->SetOSCServer(&server);
    ASSERT_NE(server.GetNetworkManager()->GetUDP()->GetPort(), 0);
    const std::string port = std::to_string(server.GetNetworkManager()->GetUDP()->GetPort());
    // The client's port is its own choice: client devices are found by address alone.
    server.AddOSCDevice(IpEndpointName(INADDR_LOOPBACK, 1), OSC::kEndpointUDP, U1("pad"));
    OSCDevice* pad = server.GetOSCDevicePtrList().back();
    pad->AddPage(U1("/p"), new OSCScriptedPage(pad));

    const unsigned long fader = GlobalID(2, 0, 1, 4);
    const uint32_t faderAt = Address(fader);
    const std::string address = pad->CreateURL(fader, 0).string(UString::kOneByteEncoding, '?', false);
    const uint32_t quiet = Dsp(faderAt).value;
#ifdef TEST_OSC_SEND
    const testsupport::ProgramOutcome sent = testsupport::RunProgram(
        testsupport::BuildPath(TEST_OSC_SEND), "osc_liblo_send", {"127.0.0.1", port, address, "0.5"}, fDir);
    ASSERT_EQ(sent.status, 0) << sent.err;
#else
    // Without liblo: the same message laid out by hand on a plain socket.
    std::string bytes = address;
    do
        bytes.push_back('\0');
    while (bytes.size() % 4 != 0);
    bytes += std::string(",f\0\0", 4) + std::string("\x3f\0\0\0", 4); // 0.5f big-endian
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
#endif
    // OSC carries the fader in its UI units; the DSP takes the hardware value made from it.
    Value* value = ValueAt(faderAt);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(TickUntil(*fLink,
                          [&]
                          {
                              return value->GetUIControlValue() == 0.5f &&
                                     quiet != Bits(value->GetHardwareValue()) &&
                                     Dsp(faderAt).value == Bits(value->GetHardwareValue());
                          }))
        << "the OSC message to " << address << " never reached the interface's DSP: UI value "
        << value->GetUIControlValue() << "\n"
        << Logs();
    fModel->SetOSCServer(nullptr);
}

// The interface's scope samples reach the analysis hub through the driver's scope records: a
// square wave of 150 Hz at half scale decodes to exactly +0.5 and -0.5 in half periods of 147
// frames at 44.1 kHz (160 at 48 kHz), the right channel inverted.
TEST_P(FXLinkWithHost, ScopeStreamReachesTheAnalysisHub)
{
    setenv("ORVO_SIM_SCOPE", "square 150 0.5", 1);
    ASSERT_NO_FATAL_FAILURE(Bind());
    unsetenv("ORVO_SIM_SCOPE");
    StereoKernel tuner(44100, 1024); // a registered client keeps a hub running
    ASSERT_TRUE(DrainScopeBacklog(*fLink, tuner)) << "no scope records came\n" << Logs();
    KQEQAnalysisController hub(fModel.get());
    hub.SetTuner(&tuner);
    hub.StartAnalysis(true);
    FFTProcessor const& fft = *hub.GetFFTProcessor();
    ASSERT_TRUE(TickUntil(*fLink,
                          [&]
                          {
                              hub.DoTimerCallback();
                              return fft.GetWritePosition() >= 8192;
                          }))
        << "the scope records stopped\n"
        << Logs();
    float const* left = fft.GetRing(0);
    float const* right = fft.GetRing(1);
    const uint32_t n = fft.GetWritePosition();
    // The half periods between the first and the last change of sign.
    std::vector<uint32_t> halves;
    uint32_t run = 0;
    bool started = false;
    for (uint32_t i = 0; i < n; ++i)
    {
        ASSERT_TRUE(left[i] == 0.5f || left[i] == -0.5f) << "sample " << i << ": " << left[i];
        ASSERT_EQ(right[i], -left[i]) << i;
        if (i > 0 && left[i] != left[i - 1])
        {
            if (started)
                halves.push_back(run);
            started = true;
            run = 0;
        }
        ++run;
    }
    ASSERT_GE(halves.size(), 50u);
    // The half period the interface's rate gives; a stream that falls behind on a loaded machine
    // may lose frames between two records, which cuts the odd one.
    std::map<uint32_t, size_t> lengths;
    for (uint32_t h : halves)
        ++lengths[h];
    const auto most = std::max_element(lengths.begin(), lengths.end(),
                                       [](auto const& a, auto const& b) { return a.second < b.second; });
    EXPECT_TRUE(most->first == 147 || most->first == 160) << most->first;
    EXPECT_GE(most->second * 10, halves.size() * 9) << "half periods of " << most->first << " frames";
    hub.SetTuner(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, FXLinkWithHost,
                         ::testing::Values(HostCase{"Karvomk3", "Orvo Karvomk3", 10, true, 0, 2, 12, 2},
                                           HostCase{"Sorvik", "Orvo Sorvik", 20, true, 4, 4, 8, 4, 2, 4},
                                           HostCase{"Briskomk3Hybrid", "Orvo", 18, true, 2, 0, 12, 0}),
                         [](::testing::TestParamInfo<HostCase> const& info)
                         { return std::string(info.param.host); });
// The effects interfaces through their mixers: on FireWire, and the Vizodi on PCI Express (its
// channels as the Karvo mk3's).
INSTANTIATE_TEST_SUITE_P(Mixing, FXMixingWithHost,
                         ::testing::Values(HostCase{"Karvomk3", "Orvo Karvomk3", 10, true, 0, 2, 12, 2},
                                           HostCase{"Sorvik", "Orvo Sorvik", 20, true, 4, 4, 8, 4, 2, 4},
                                           HostCase{"Briskomk3Hybrid", "Orvo", 18, true, 2, 0, 12, 0},
                                           HostCase{"Vizodi", "Orvo Vizodi", 22, true, 0, 2, 12, 2}),
                         [](::testing::TestParamInfo<HostCase> const& info)
                         { return std::string(info.param.host); });
} // namespace
