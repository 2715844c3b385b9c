// Every FireWire interface the driver host offers, and its PCI Express Vizodi, looping back in
// process on the virtual clock: the real device, provider, box and engine on the simulated
// interface, a different sine played on every output channel as the sound system numbers them (the
// engine's available streams in order), and every input channel read back. In loopback, input
// channel k carries output channel k; input channels beyond the outputs carry nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driverhost/DriverHost.h"
#include "driverhost/DriverHostSimulation.h"
#include "SimBusRig.h"
#include "StereoSineClient.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxBrisko.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskoHD.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskomk3.h"
#include "device/models/com_orvo_driver_FWA_BoxDravo.h"
#include "device/models/com_orvo_driver_FWA_BoxGlendoHybrid.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvomk3.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvan.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvanmk3.h"
#include "device/models/com_orvo_driver_FWA_BoxPexar.h"
#include "device/models/com_orvo_driver_FWA_BoxPexarmk3.h"
#include "device/models/com_orvo_driver_FWA_BoxSorvik.h"
#include "device/models/com_orvo_driver_FWA_BoxZel3.h"
#include "device/models/com_orvo_driver_FWA_BoxZozovoz2.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/CopyArgs.h"
#include "engine/EngineServices.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimThunderbolt/SimPCIeVizodi.h"
#include "workloop/MachTime.h"

using testsupport::kMs;

namespace
{
// The models are made by class name: these references keep them in the test program.
const OSMetaClass* const kModelClasses[] = {
    &com_orvo_driver_FWA_BoxKarvo::gMetaClass,
    &com_orvo_driver_FWA_BoxBrisko::gMetaClass,
    &com_orvo_driver_FWA_BoxZozovoz2FW::gMetaClass,
    &com_orvo_driver_FWA_BoxBriskoHD::gMetaClass,
    &com_orvo_driver_FWA_BoxMolvan::gMetaClass,
    &com_orvo_driver_FWA_BoxPexar::gMetaClass,
    &com_orvo_driver_FWA_BoxDravo::gMetaClass,
    &com_orvo_driver_FWA_BoxGlendoHybrid::gMetaClass,
    &com_orvo_driver_FWA_BoxFennoHybrid::gMetaClass,
    &com_orvo_driver_FWA_BoxKarvomk3::gMetaClass,
    &com_orvo_driver_FWA_BoxKarvomk3Hybrid::gMetaClass,
    &com_orvo_driver_FWA_BoxBriskomk3::gMetaClass,
    &com_orvo_driver_FWA_BoxBriskomk3Hybrid::gMetaClass,
    &com_orvo_driver_FWA_BoxPexarmk3FW::gMetaClass,
    &com_orvo_driver_FWA_BoxPexarmk3Hybrid::gMetaClass,
    &com_orvo_driver_FWA_BoxMolvanmk3::gMetaClass,
    &com_orvo_driver_FWA_BoxSorvik::gMetaClass,
    &com_orvo_driver_FWA_BoxZel3::gMetaClass,
    &com_orvo_driver_FWA_BoxZel4::gMetaClass,
    &com_orvo_driver_FWA_BoxVizodi::gMetaClass,
};

// A model of the driver host, with registers set before its driver starts (rate, banks, optical
// modes: the words the driver reads at its start).
struct LoopCase
{
    std::string name; // of the case
    std::string model;
    std::vector<std::pair<uint32_t, uint32_t>> registers;
    uint32_t rate = 0; // the engine's rate they give (0: the power-on rate)
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr uint32_t kConfig = 0xf0000b14, kOpticalPhones = 0xf0000c04, kBanks = 0xf0000c94;

// Every FireWire model of the driver host as it powers on, then models whose channels move with
// the rate, the banks or the optical modes, in other settings.
std::vector<LoopCase> Cases()
{
    std::vector<LoopCase> cases;
    for (uint32_t type = 1; type <= 255; ++type)
    {
        const SimBoxProfile& p = SimBoxProfileFor(type);
        uint32_t found = 0;
        if (p.boxType == type && p.known && DriverHostModelBoxType(p.name, found) && found == type)
            cases.push_back({p.name, p.name, {}});
    }
    const std::vector<LoopCase> more = {
        {"Karvomk3At96kWithAdatBanks", "Karvomk3", {{kConfig, 0x300}, {kBanks, 0x303}}, 96000},
        {"Karvomk3At176kWithBanksOn", "Karvomk3", {{kConfig, 0x400}, {kBanks, 0x303}}, 176400},
        {"Karvomk3HybridWithTosLinkBanks", "Karvomk3Hybrid", {{kBanks, 0x00550303}}, 48000},
        {"Karvomk3HybridAt192k", "Karvomk3Hybrid", {{kConfig, 0x500}}, 192000},
        {"Briskomk3WithAdatBanks", "Briskomk3", {{kBanks, 0x303}}, 48000},
        {"Briskomk3At96kWithBanks", "Briskomk3", {{kConfig, 0x300}, {kBanks, 0x00410201}}, 96000},
        {"Briskomk3HybridAt192k", "Briskomk3Hybrid", {{kConfig, 0x500}}, 192000},
        {"Pexarmk3At96k", "Pexarmk3", {{kConfig, 0x300}}, 96000},
        {"Pexarmk3HybridAt192k", "Pexarmk3Hybrid", {{kConfig, 0x500}}, 192000},
        {"Molvanmk3WithAdatBanks", "Molvanmk3", {{kBanks, 0x303}}, 48000},
        {"Molvanmk3At96kWithBanks", "Molvanmk3", {{kConfig, 0x300}, {kBanks, 0x303}}, 96000},
        {"SorvikWithAdatBank", "Sorvik", {{kBanks, 0x010A0101}}, 48000},
        {"SorvikAt96kWithTosLinkBank", "Sorvik", {{kConfig, 0x300}, {kBanks, 0x010F0101}}, 96000},
        {"BriskoHDWithAdat", "BriskoHD", {{kOpticalPhones, 0x501}}, 44100},
        {"BriskoHDAt96kWithAdat", "BriskoHD", {{kConfig, 0x18}, {kOpticalPhones, 0x501}}, 96000},
        {"BriskoHDAt192k", "BriskoHD", {{kConfig, 0x28}}, 192000},
        {"DravoWithAdat", "Dravo", {{kOpticalPhones, 0x1501}}, 44100},
        {"PexarAt96k", "Pexar", {{kConfig, 0x18}}, 96000},
        {"GlendoAt96k", "Glendo", {{kConfig, 0x300}}, 96000},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

constexpr float kHalfScale = 1073741824.0f; // the packed value is half the sample

// What output channel k (counted from 0) carries: the sine with a phase of its own.
int32_t Played(uint64_t frame, UInt32 channel)
{
    return sineclient::Sine(frame, channel) / 2;
}

// An available stream of the engine: its first channel as the sound system numbers them (from 0),
// its slot in the frame and its channel count.
struct StreamPlace
{
    UInt32 firstChannel, slot, channels;
};

class LoopbackRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const OSMetaClass* c : kModelClasses)
            ASSERT_NE(c, nullptr);
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>();
    }
    void TearDown() override
    {
        if (fDevice)
        {
            if (auto* engine = fDevice->GetEngine(); engine && engine->GetNonAudioUserClients())
            {
                MachineClock::AutoAdvance run;
                engine->DecrementNonAudioUserClients();
            }
            if (fIface)
                simrig::StopDevice(fDevice, fIface);
            else
            {
                {
                    MachineClock::AutoAdvance run;
                    fDevice->stop(fVizodi->Device());
                    fDevice->detach(fVizodi->Device());
                }
                fDevice->release();
            }
        }
        fVizodi.reset();
        simrig::EndBus(fBus);
    }

    // Starts the engine's streams, plays a sine of its own on every output channel for a quarter
    // of a second and records every input channel; then checks that each input channel carries
    // the output channel of its number.
    void ExpectLoopbackByChannelNumber(const std::string& model)
    {
        com_orvo_driver_FWA_Engine* engine = fDevice->GetEngine();
        ASSERT_NE(engine, nullptr);
        {
            MachineClock::AutoAdvance run;
            ASSERT_EQ(engine->IncrementNonAudioUserClients(), kIOReturnSuccess);
        }
        MachineClock::Advance(300 * kMs);

        fOut = Streams(kIOAudioStreamDirectionOutput);
        fIn = Streams(kIOAudioStreamDirectionInput);
        fOutChannels = Channels(fOut);
        fInChannels = Channels(fIn);
        ASSERT_GT(fOutChannels, 0u);
        ASSERT_GT(fInChannels, 0u);
        fFrames = engine->getNumSampleFramesPerBuffer();
        fMix.resize(fOutChannels);
        fRecorded.resize(fInChannels);

        // A quarter of a second of client I/O, a millisecond at a time: written ten milliseconds
        // ahead of the play position, read back a buffer and twenty milliseconds behind it.
        const uint64_t lead = engine->getSampleRate()->whole / 100;
        for (int step = 0; step < 250; ++step)
        {
            MachineClock::Advance(kMs);
            const uint64_t play = PlayPosition();
            WriteAhead(play + lead);
            if (play > 2 * lead + fFrames)
                ReadBehind(play - 2 * lead - fFrames);
        }

        std::string wrong;
        for (UInt32 k = 0; k < fInChannels; ++k)
        {
            const long source = SourceOf(fRecorded[k]);
            const long wanted = k < fOutChannels ? long(k) : -1;
            if (source != wanted)
                wrong += " input " + std::to_string(k + 1) + " carries " +
                         (source < 0 ? std::string("nothing") : "output " + std::to_string(source + 1)) + ";";
        }
        EXPECT_EQ(wrong, "") << model << " with " << fOutChannels << " outputs and " << fInChannels
                             << " inputs at " << engine->getSampleRate()->whole << " Hz";
    }

    std::vector<StreamPlace> Streams(IOAudioStreamDirection direction) const
    {
        std::vector<StreamPlace> places;
        com_orvo_driver_FWA_Engine* engine = fDevice->GetEngine();
        for (UInt32 i = 0; i < engine->getNumStreams(direction); ++i)
        {
            auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, engine->getStream(direction, i));
            if (s && s->getStreamAvailable())
                places.push_back({s->getStartingChannelNumber() - 1, UInt32(s->GetStartingChannelNumber()),
                                  s->getFormat()->fNumChannels});
        }
        return places;
    }
    static UInt32 Channels(const std::vector<StreamPlace>& places)
    {
        UInt32 n = 0;
        for (const StreamPlace& p : places)
            n = std::max(n, p.firstChannel + p.channels);
        return n;
    }
    static CopyArgs Args(float* buffer, UInt32 first, UInt32 count, const StreamPlace& p)
    {
        CopyArgs args = sineclient::StereoArgs(buffer, first, count, p.slot, kHalfScale);
        args.fChannelCount = p.channels;
        return args;
    }
    uint64_t PlayPosition()
    {
        return fPlay.Update(fDevice->GetEngine()->UptimeToSampleFrame(mach_absolute_time()), fFrames);
    }
    // Every output channel's sine up to target, stream by stream.
    void WriteAhead(uint64_t target)
    {
        if (fWritten == 0)
            fWritten = target;
        while (fWritten < target)
        {
            const UInt32 first = UInt32(fWritten % fFrames);
            const UInt32 count = UInt32(std::min<uint64_t>(target - fWritten, fFrames - first));
            for (const StreamPlace& p : fOut)
            {
                std::vector<float>& mix = fMix[p.firstChannel];
                mix.resize(size_t(fFrames) * p.channels);
                for (UInt32 i = 0; i < count; ++i)
                    for (UInt32 c = 0; c < p.channels; ++c)
                        mix[size_t(first + i) * p.channels + c] =
                            float(2 * Played(fWritten + i, p.firstChannel + c)) / 8388608.0f;
                while (fDevice->ClipOutputSamples(Args(mix.data(), first, count, p)) == 1)
                {
                }
            }
            fWritten += count;
        }
    }
    // Every input channel read back up to target.
    void ReadBehind(uint64_t target)
    {
        if (fReadPos == 0)
            fReadPos = target;
        fDevice->ChaseInputPackets();
        while (fReadPos < target)
        {
            const UInt32 first = UInt32(fReadPos % fFrames);
            const UInt32 count = UInt32(std::min<uint64_t>(target - fReadPos, fFrames - first));
            for (const StreamPlace& p : fIn)
            {
                std::vector<float> read(size_t(count) * p.channels);
                CopyArgs args = Args(read.data(), first, count, p);
                fDevice->ConvertInputSamples(args);
                for (UInt32 i = 0; i < count; ++i)
                    for (UInt32 c = 0; c < p.channels; ++c)
                        fRecorded[p.firstChannel + c].push_back(
                            int32_t(std::lround(double(read[size_t(i) * p.channels + c]) * 8388608.0)));
            }
            fReadPos += count;
        }
    }
    // The output channel whose sine the end of the recording of an input channel is, or -1.
    long SourceOf(const std::vector<int32_t>& recorded) const
    {
        constexpr size_t kWindow = 64;
        if (recorded.size() < kWindow)
            return -1;
        const int32_t* tail = recorded.data() + recorded.size() - kWindow;
        for (UInt32 j = 0; j < fOutChannels; ++j)
            for (uint64_t f = 0; f + kWindow <= fWritten; ++f)
            {
                size_t i = 0;
                while (i < kWindow && tail[i] == Played(f + i, j))
                    ++i;
                if (i == kWindow)
                    return long(j);
            }
        return -1;
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    std::unique_ptr<SimPCIeVizodi> fVizodi;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    std::vector<StreamPlace> fOut, fIn;
    UInt32 fOutChannels = 0, fInChannels = 0, fFrames = 0;
    std::vector<std::vector<float>> fMix;
    std::vector<std::vector<int32_t>> fRecorded;
    sineclient::PlayPosition fPlay;
    uint64_t fWritten = 0, fReadPos = 0;
};

class LoopbackChannels : public LoopbackRig, public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P(LoopbackChannels, EveryInputChannelCarriesTheOutputChannelOfItsNumber)
{
    const LoopCase& c = GetParam();
    uint32_t type = 0;
    ASSERT_TRUE(DriverHostModelBoxType(c.model, type));
    fIface = fBus->AddInterface(type);
    ASSERT_NE(fIface, nullptr);
    for (const auto& [address, value] : c.registers)
        fIface->SetRegister(address, value);
    fBus->SetIsochObserver(
        [](const SimFireWireBus::IsochStreamEvent& e)
        {
            if (e.started && e.model)
                e.model->SetLoopback(true);
        });
    MachineClock::Advance(10 * kMs);
    auto* device = new com_orvo_driver_FWA_Device;
    ASSERT_TRUE(simrig::StartDevice(device, fIface)) << "the device does not start";
    fDevice = device;
    if (c.rate)
    {
        ASSERT_EQ(fDevice->GetEngine()->getSampleRate()->whole, c.rate) << "the registers set the rate";
    }
    ExpectLoopbackByChannelNumber(c.name);
}

INSTANTIATE_TEST_SUITE_P(DriverHostModels, LoopbackChannels, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

// The Vizodi numbers its channels as the Karvo mk3 does: its phones, first in the output frame,
// are output channels 11 and 12 and come back on input channels 11 and 12.
using VizodiLoopbackChannels = LoopbackRig;
TEST_F(VizodiLoopbackChannels, EveryInputChannelCarriesTheOutputChannelOfItsNumber)
{
    ASSERT_TRUE(DriverHostPCIeModel("Vizodi"));
    fVizodi = std::make_unique<SimPCIeVizodi>(SimPCIeVizodi::Options{});
    fVizodi->SetLoopback(true);
    auto* device = new com_orvo_driver_FWA_Device;
    ASSERT_TRUE(device->init(nullptr));
    SInt32 score = 0;
    ASSERT_EQ(device->probe(fVizodi->Device(), &score), device);
    bool started = false;
    {
        MachineClock::AutoAdvance run;
        device->attach(fVizodi->Device());
        started = device->start(fVizodi->Device());
        if (!started)
            device->detach(fVizodi->Device());
    }
    if (!started)
        device->release();
    ASSERT_TRUE(started) << "the device does not start";
    fDevice = device;
    ExpectLoopbackByChannelNumber("Vizodi");
}
} // namespace
