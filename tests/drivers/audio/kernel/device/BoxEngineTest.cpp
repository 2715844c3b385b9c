// A simulated interface started end to end: the device builds the real engine, the box lays out
// its streams through it, the engine runs and stops streaming on the bus, and the family's I/O
// thread runs a client against it, all on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SimBusRig.h"
#include "TestModelBox.h"
#include "audio/IOAudioControl.h"
#include "audio/IOAudioFamilyIOThread.h"
#include "audio/IOAudioTypes.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "libkern/OSContainers.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"
#include "support/TestHelpers.h"

namespace
{

using testsupport::kMs;

// The real device and engine. Streaming itself is stood in for: a successful start does not go to
// the bus (the FireWire transmit and receive programs are tested on their own), and the
// buffer-boundary time stamps come from a timer of the test.
class StreamingDevice : public com_orvo_driver_FWA_Device
{
public:
    IOReturn StartIsocAndWait() override
    {
        fStartAttempts++;
        if (!fStartScript.empty())
        {
            const IOReturn r = fStartScript.front();
            fStartScript.erase(fStartScript.begin());
            return r;
        }
        const IOReturn r = kIOReturnSuccess;
        fRunning = true;
        if (!fStamper)
        {
            fStamper = IOTimerEventSource::timerEventSource(this, Boundary);
            GetDeviceWorkLoop()->addEventSource(fStamper);
        }
        const UInt32 frames = GetEngine()->getNumSampleFramesPerBuffer();
        fDuration = AbsoluteTime(frames) * kSecondScale / GetEngine()->getSampleRate()->whole;
        AbsoluteTime now = mach_absolute_time();
        GetEngine()->takeTimeStamp(false, &now);
        GetEngine()->SetInterpolationParameters(now, fDuration);
        fNext = now + fDuration;
        fStamper->wakeAtTime(fNext);
        return r;
    }
    void StopIsoc() override
    {
        if (fStamper)
            fStamper->cancelTimeout();
        fRunning = false;
        com_orvo_driver_FWA_Device::StopIsoc();
    }
    void DropStamper()
    {
        if (!fStamper)
            return;
        fStamper->cancelTimeout();
        if (IOWorkLoop* loop = fStamper->getWorkLoop())
            loop->removeEventSource(fStamper);
        OSSafeReleaseNULL(fStamper);
    }
    static void Boundary(OSObject* owner, IOTimerEventSource* sender)
    {
        auto* self = static_cast<StreamingDevice*>(owner);
        com_orvo_driver_FWA_Engine* engine = self->GetEngine();
        if (!engine || !self->fRunning)
            return;
        AbsoluteTime t = self->fNext;
        engine->takeTimeStamp(true, &t);
        engine->SetInterpolationParameters(t, self->fDuration);
        self->fNext += self->fDuration;
        sender->wakeAtTime(self->fNext);
    }

    void SetOpticalMode(bool input, UInt32 mode) override
    {
        fOpticalCalls.push_back(std::string(input ? "in " : "out ") + std::to_string(mode));
    }
    void DeviceHandleFactoryReset() override { fFactoryResets++; }

    std::vector<std::string> fOpticalCalls;
    int fFactoryResets = 0;
    std::vector<IOReturn> fStartScript; // answers before the real start, in order
    int fStartAttempts = 0;
    bool fRunning = false;
    IOTimerEventSource* fStamper = nullptr;
    AbsoluteTime fDuration = 0, fNext = 0;
};

class BoxEngineTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fNames.reset(); // the names of an earlier round go before they are taken again
        fNames = std::make_unique<TestModelNames>();
        fBus.reset();
        fBus = std::make_unique<SimFireWireBus>();
    }
    void TearDown() override
    {
        if (fDevice)
            simrig::StopDevice(fDevice, fIface, [&] { fDevice->DropStamper(); });
        simrig::EndBus(fBus);
    }
    StreamingDevice* Start(UInt32 boxType)
    {
        fIface = fBus->AddInterface(boxType);
        MachineClock::Advance(10 * kMs);
        auto* device = new StreamingDevice;
        if (!simrig::StartDevice(device, fIface))
            return nullptr;
        fDevice = device;
        return device;
    }
    com_orvo_driver_FWA_Engine* Engine() const { return fDevice->GetEngine(); }
    TestModelBox* Box() const { return static_cast<TestModelBox*>(fDevice->GetBox()); }
    com_orvo_driver_FWA_Stream* Stream(IOAudioStreamDirection dir, UInt32 id) const
    {
        for (UInt32 i = 0; i < Engine()->getNumStreams(dir); ++i)
            if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, Engine()->getStream(dir, i)))
                if (s->getStartingChannelID() == id)
                    return s;
        return nullptr;
    }
    // The whole rates of a stream's formats, in order.
    static std::vector<UInt32> Rates(com_orvo_driver_FWA_Stream* s)
    {
        std::vector<UInt32> rates;
        OSArray* formats = s->getAvailableFormats();
        for (unsigned int k = 0; formats && k < formats->getCount(); ++k)
        {
            auto* d = OSDynamicCast(OSDictionary, formats->getObject(k));
            IOAudioSampleRate r{};
            if (d && IOAudioEngine::createSampleRateFromDictionary(
                         OSDynamicCast(OSDictionary, d->getObject(kIOAudioStreamMinimumSampleRateKey)), &r))
                rates.push_back(r.whole);
        }
        return rates;
    }
    static std::string Name(com_orvo_driver_FWA_Stream* s)
    {
        auto* n = OSDynamicCast(OSString, s->getProperty(kIOAudioStreamDescriptionKey));
        return n ? n->getCStringNoCopy() : "";
    }
    void SetRate(UInt32 whole)
    {
        MachineClock::AutoAdvance run;
        const IOAudioSampleRate rate{whole, 0};
        Engine()->setSampleRate(&rate);
    }

    // Lets the work loops finish what is queued, the clock running for the given time.
    static void Settle(uint64_t ns = 5 * kMs) { simrig::Settle(ns); }
    static UInt32 Number(OSObject* o)
    {
        auto* n = OSDynamicCast(OSNumber, o);
        return n ? n->unsigned32BitValue() : 0xDEADBEEF;
    }

    std::unique_ptr<TestModelNames> fNames;
    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    StreamingDevice* fDevice = nullptr;
};

// Both first-generation types start with the default layout: three pairs in each direction,
// optical off (channel 999), the digital pair behind the analog channels, formats per rate.
TEST_F(BoxEngineTest, BoxLaysOutItsStreamsThroughTheEngine)
{
    struct Case
    {
        UInt32 boxType;
        bool twoX; // the test model of type 2 offers the double rates, type 1 does not
    };
    for (const Case& c : {Case{1, false}, Case{2, true}})
    {
        SCOPED_TRACE("box type " + std::to_string(c.boxType));
        ASSERT_NE(Start(c.boxType), nullptr);
        ASSERT_EQ(Box()->GetEngine(), Engine());
        EXPECT_TRUE(Engine()->isRegistered());
        EXPECT_EQ(Engine()->getSampleRate()->whole, 44100u) << "the base leaves the initial rate";
        EXPECT_EQ(Engine()->getNumSampleFramesPerBuffer(), 3072u);
        EXPECT_EQ(Engine()->getOutputSampleLatency(), 41u);
        EXPECT_EQ(Engine()->getInputSampleLatency(), 29u);

        for (IOAudioStreamDirection dir : {kIOAudioStreamDirectionInput, kIOAudioStreamDirectionOutput})
        {
            SCOPED_TRACE(dir == kIOAudioStreamDirectionInput ? "input" : "output");
            EXPECT_EQ(Engine()->getNumStreams(dir), 3u);
            com_orvo_driver_FWA_Stream* analog = Stream(dir, kAnalogStreamID);
            com_orvo_driver_FWA_Stream* optical = Stream(dir, kOpticalStreamID);
            com_orvo_driver_FWA_Stream* digital = Stream(dir, kDigitalStreamID);
            ASSERT_TRUE(analog && optical && digital);
            EXPECT_EQ(Box()->GetAnalogStream(dir), analog);
            EXPECT_EQ(Name(analog), "Analog");
            EXPECT_EQ(Name(optical), "ADAT Optical");
            EXPECT_EQ(Name(digital), "S/PDIF");
            EXPECT_EQ(analog->GetStartingChannelNumber(), 0);
            EXPECT_EQ(digital->GetStartingChannelNumber(), 8) << "optical off: digital follows analog";

            const std::vector<UInt32> base = {44100, 48000};
            const std::vector<UInt32> doubled = {44100, 48000, 88200, 96000};
            EXPECT_EQ(Rates(analog), c.twoX ? doubled : base) << "no 4x formats";
            EXPECT_EQ(Rates(digital), c.twoX ? doubled : base);
            EXPECT_EQ(Rates(optical), base);

            EXPECT_TRUE(analog->getStreamAvailable());
            EXPECT_TRUE(digital->getStreamAvailable());
            EXPECT_FALSE(optical->getStreamAvailable());
            EXPECT_EQ(optical->getStartingChannelNumber(),
                      com_orvo_driver_FWA_Stream::kUnavailableChannelNumber);
        }
        EXPECT_EQ(Box()->GetNumInputs(), 10u);
        EXPECT_EQ(Box()->GetNumOutputs(), 10u);

        // At 96 kHz the optical pair has no format; the analog pair only on the 2x model.
        SetRate(96000);
        com_orvo_driver_FWA_Stream* analogOut = Stream(kIOAudioStreamDirectionOutput, kAnalogStreamID);
        EXPECT_EQ(analogOut->getStreamAvailable(), c.twoX);
        if (!c.twoX)
        {
            EXPECT_EQ(analogOut->getStartingChannelNumber(),
                      com_orvo_driver_FWA_Stream::kUnavailableChannelNumber);
        }
        EXPECT_FALSE(Stream(kIOAudioStreamDirectionInput, kOpticalStreamID)->getStreamAvailable());
        SetRate(48000);
        EXPECT_TRUE(analogOut->getStreamAvailable());
        EXPECT_NE(analogOut->getStartingChannelNumber(),
                  com_orvo_driver_FWA_Stream::kUnavailableChannelNumber);

        TearDown();
        fDevice = nullptr;
        SetUp();
    }
}

// On a bus too slow for audio the engine still gets one placeholder pair.
TEST_F(BoxEngineTest, SlowBusGivesOnePlaceholderPair)
{
    TestModelBox::sSlowBus = true;
    StreamingDevice* device = Start(2);
    TestModelBox::sSlowBus = false;
    ASSERT_NE(device, nullptr);
    for (IOAudioStreamDirection dir : {kIOAudioStreamDirectionInput, kIOAudioStreamDirectionOutput})
    {
        ASSERT_EQ(Engine()->getNumStreams(dir), 1u);
        com_orvo_driver_FWA_Stream* s = Stream(dir, kAnalogStreamID);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Name(s), "Not available");
        EXPECT_EQ(s->getFormat()->fNumChannels, 2u);
        EXPECT_EQ(Rates(s), (std::vector<UInt32>{44100, 48000, 88200, 96000}));
    }
}

// The optical modes switch the optical pair on (ADAT) and rename or move the digital pair, per
// direction, and rewrite the configuration word.
TEST_F(BoxEngineTest, OpticalModesChangeTheLayoutOfOneDirection)
{
    ASSERT_NE(Start(2), nullptr);
    struct Case
    {
        bool input;
        int mode;
        bool opticalOn;
        const char* digitalName;
        SInt32 digitalIndex;
        UInt32 inputs, outputs;
    };
    const Case cases[] = {
        {true, 1, true, "S/PDIF", 16, 18, 10},  {false, 2, false, "TOSLink", 8, 18, 10},
        {false, 1, true, "S/PDIF", 16, 18, 18}, {true, 0, false, "S/PDIF", 8, 10, 18},
        {true, 2, false, "TOSLink", 8, 10, 18},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.input ? "input" : "output") + " mode " + std::to_string(c.mode));
        {
            MachineClock::AutoAdvance run;
            Box()->SetOpticalMode(c.input, c.mode);
        }
        const IOAudioStreamDirection dir =
            c.input ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput;
        EXPECT_EQ(Stream(dir, kOpticalStreamID)->getStreamAvailable(), c.opticalOn);
        EXPECT_EQ(Name(Stream(dir, kDigitalStreamID)), c.digitalName);
        EXPECT_EQ(Stream(dir, kDigitalStreamID)->GetStartingChannelNumber(), c.digitalIndex);
        EXPECT_EQ(c.input ? Box()->GetOpticalInputMode() : Box()->GetOpticalOutputMode(), UInt32(c.mode));
        EXPECT_EQ(Box()->GetNumInputs(), c.inputs);
        EXPECT_EQ(Box()->GetNumOutputs(), c.outputs);
    }
}

// With stream controls on, every available output channel has a volume control.
TEST_F(BoxEngineTest, StreamControlsCoverTheAvailableOutputChannels)
{
    ASSERT_NE(Start(1), nullptr);
    {
        MachineClock::AutoAdvance run;
        Engine()->SetStreamControlsEnable(1);
    }
    std::vector<UInt32> levelChannels;
    OSArray* all = Engine()->copyDefaultAudioControls();
    for (unsigned int i = 0; all && i < all->getCount(); ++i)
        if (auto* c = OSDynamicCast(IOAudioLevelControl, all->getObject(i)))
            levelChannels.push_back(c->getChannelID());
    OSSafeRelease(all);
    for (UInt32 ch = 1; ch <= 8; ++ch)
        EXPECT_NE(std::find(levelChannels.begin(), levelChannels.end(), ch), levelChannels.end()) << ch;
    EXPECT_EQ(Stream(kIOAudioStreamDirectionOutput, kAnalogStreamID)->GetChannel(0).fVolumeControl != nullptr,
              true);
}

// Starting retries after failures and gives up at once when the interface is offline; the box
// hears the outcome through its mute type.
TEST_F(BoxEngineTest, StartRetriesAndGivesUpWhenOffline)
{
    ASSERT_NE(Start(2), nullptr);
    const IOReturn kFail = kIOReturnError;
    struct Case
    {
        std::vector<IOReturn> script;
        int attempts;
        bool running;
    };
    const Case cases[] = {
        {{}, 1, true},
        {{kFail, kFail}, 3, true},
        {{kIOReturnOffline}, 1, false},
        {{kFail, kFail, kFail, kFail, kFail}, 5, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.script.size()) + " scripted answers");
        fDevice->fStartScript = c.script;
        fDevice->fStartAttempts = 0;
        Box()->fMuteTypes.clear();
        IOReturn r;
        {
            MachineClock::AutoAdvance run;
            r = Engine()->incrementActiveUserClients();
        }
        EXPECT_EQ(fDevice->fStartAttempts, c.attempts);
        EXPECT_EQ(r == kIOReturnSuccess, c.running);
        EXPECT_EQ(Engine()->getState() == kIOAudioEngineRunning, c.running);
        EXPECT_EQ(fDevice->fRunning, c.running);
        EXPECT_EQ(Box()->fMuteTypes, c.running ? std::vector<bool>{false} : (std::vector<bool>{false, true}));
        if (c.running)
        {
            MachineClock::AutoAdvance run;
            Engine()->stopAudioEngine();
            Engine()->decrementActiveUserClients();
        }
        else
        {
            MachineClock::AutoAdvance run;
            Engine()->decrementActiveUserClients();
        }
        EXPECT_FALSE(fDevice->fRunning);
        EXPECT_EQ(Engine()->getState(), kIOAudioEngineStopped);
        EXPECT_EQ(Engine()->getNumActiveUserClients(), 0u);
    }
}

// The family's I/O thread runs a client against the started engine: one buffer per available
// stream, cycles on the virtual clock, and the engine stops when the client leaves.
TEST_F(BoxEngineTest, FamilyIOThreadRunsAClientOnTheVirtualClock)
{
    ASSERT_NE(Start(2), nullptr);
    SetRate(48000);
    std::vector<size_t> outputs, inputs;
    std::vector<UInt32> outputChannels;
    IOAudioFamilyIOThread io(Engine(), 512);
    IOReturn result = kIOReturnError;
    int index;
    {
        MachineClock::AutoAdvance run;
        index = io.AddClient(
            kernel_task,
            [&](const IOAudioFamilyIOThread::Cycle& c)
            {
                outputs.push_back(c.output.size());
                inputs.push_back(c.input.size());
                outputChannels = c.outputChannels;
                for (UInt32 f = 0; f < c.frames && !c.output.empty(); ++f)
                    c.output[0][f * 8] = 0.5f;
            },
            &result);
    }
    ASSERT_GE(index, 0) << result;
    EXPECT_EQ(Engine()->getState(), kIOAudioEngineRunning);
    io.Start();
    MachineClock::Advance(200 * kMs);
    io.Stop();

    // 512 frames at 48 kHz every 10.7 ms.
    EXPECT_GE(io.CyclesRun(), 15u);
    ASSERT_EQ(outputs.size(), io.CyclesRun());
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        EXPECT_EQ(outputs[i], 2u) << "analog and digital; optical is off";
        EXPECT_EQ(inputs[i], 2u);
    }
    EXPECT_EQ(outputChannels, (std::vector<UInt32>{8, 2}));
    {
        MachineClock::AutoAdvance run;
        io.RemoveClient(index);
    }
    EXPECT_EQ(Engine()->getNumActiveUserClients(), 0u);
}

} // namespace

// The device's deferred work reaches the box: the request for the interface's settings every 5 s
// until the box has them, versions, PLL checks, the block-read address after a bus reset, and
// optical modes only when they differ.
TEST_F(BoxEngineTest, DeviceHandsItsDeferredWorkToTheBox)
{
    TestModelBox::sWithoutInitialState = true;
    auto* started = Start(2);
    TestModelBox::sWithoutInitialState = false;
    ASSERT_NE(started, nullptr);
    TestModelBox* box = Box();

    // Timers alone, on the plain clock: no register traffic is involved.
    auto run = [](uint64_t ns)
    {
        MachineClock::Advance(ns);
        MachineClock::WaitUntilQuiet();
    };
    // Starting lets virtual time run while threads wait, so the repeating initial-values timer may
    // already have fired, and a firing that fell due may still be on its way: let it land, then
    // count from here, on a 5 s boundary of its period.
    MachineClock::WaitUntilQuiet();
    const int base = fDevice->fFactoryResets;
    run(5000 * kMs);
    const int first = fDevice->fFactoryResets;
    EXPECT_GE(first, base);
    EXPECT_LE(first, base + 1);
    run(5000 * kMs);
    EXPECT_EQ(fDevice->fFactoryResets, first + 1);
    run(5000 * kMs);
    EXPECT_EQ(fDevice->fFactoryResets, first + 2);
    box->InitFromBoxState();
    EXPECT_TRUE(box->HasInitialState());
    run(15000 * kMs);
    EXPECT_EQ(fDevice->fFactoryResets, first + 2) << "no more once the box has its settings";

    fDevice->QueueCheckPLLSlavedToAESTimer();
    run(1900 * kMs);
    EXPECT_EQ(box->fAESPLLChecks, 0);
    run(200 * kMs);
    EXPECT_EQ(box->fAESPLLChecks, 1);
    fDevice->QueueCheckPLLSlavedToWordTask();
    run(0);
    EXPECT_EQ(box->fWordPLLChecks, 1);

    box->SetSMUXCapable(true);
    {
        MachineClock::AutoAdvance autoRun;
        box->SetHardwareVersion(0x00020013);
    }
    EXPECT_EQ(Number(Engine()->getProperty("HardwareVersion")), 0x00020013u);
    EXPECT_EQ(Number(Engine()->getProperty("SMUXCapableKey")), 1u);

    // The end of a bus reset sends both host addresses again.
    fDevice->message(kIOMessageServiceIsResumed, nullptr);
    Settle();
    EXPECT_EQ(box->fBlockReadSends, std::vector<bool>{true});
    fDevice->RequestRestart();
    Settle();
    EXPECT_EQ(box->fBlockReadSends.size(), 1u) << "a plain restart sends no block-read address";

    fDevice->OpticalModesMayHaveChanged(0, 0);
    Settle();
    EXPECT_TRUE(fDevice->fOpticalCalls.empty()) << "unchanged";
    fDevice->OpticalModesMayHaveChanged(1, 0);
    Settle();
    EXPECT_EQ(fDevice->fOpticalCalls, (std::vector<std::string>{"in 1", "out 0"}));
}
