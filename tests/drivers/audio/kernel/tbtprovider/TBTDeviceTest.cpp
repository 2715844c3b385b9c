// A real device (Thunderbolt provider, Vizodi box, engine) started on the simulated PCI Express
// Vizodi on the virtual clock: it streams through the DMA rings, steers its output by the input's
// boundaries, and a sine written into the engine's first output pair comes back on its first input
// pair through the loopback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SimThunderbolt/SimPCIeVizodi.h"
#include "StereoSineClient.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvomk3.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_TBTProvider.h"
#include "engine/CopyArgs.h"
#include "engine/InputBuffer.h"
#include "engine/OutputProgram.h"
#include "engine/SampleConversion.h"
#include "engine/TBTBuffers.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "engine/EngineServices.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "support/TestHelpers.h"
#include "workloop/MachTime.h"

using testsupport::kMs;

namespace
{
class TBTDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        ASSERT_NE(OSTypeID(com_orvo_driver_FWA_BoxVizodi), nullptr);
        fSim = std::make_unique<SimPCIeVizodi>(SimPCIeVizodi::Options{});
        fSim->SetLoopback(true);
        fDevice = new com_orvo_driver_FWA_Device;
        ASSERT_TRUE(fDevice->init(nullptr));
        SInt32 score = 0;
        ASSERT_EQ(fDevice->probe(fSim->Device(), &score), fDevice);
        MachineClock::AutoAdvance run;
        fDevice->attach(fSim->Device());
        fStarted = fDevice->start(fSim->Device());
    }
    void TearDown() override
    {
        if (fDevice)
        {
            {
                MachineClock::AutoAdvance run;
                if (fStarted)
                {
                    if (auto* engine = fDevice->GetEngine(); engine && engine->GetNonAudioUserClients())
                        engine->DecrementNonAudioUserClients();
                    fDevice->stop(fSim->Device());
                }
                fDevice->detach(fSim->Device());
            }
            fDevice->release();
        }
        fSim.reset();
        MachineClock::Advance(10 * kMs);
        MachineClock::UseRealClock();
    }
    com_orvo_driver_FWA_TBTProvider* Provider() const
    {
        return OSDynamicCast(com_orvo_driver_FWA_TBTProvider, fDevice->GetProvider());
    }
    UInt32 FramesPerBuffer() const { return fDevice->GetEngine()->getNumSampleFramesPerBuffer(); }

    // The client: a sine on the first two audio channels written ahead of the play position, read back behind
    // it (engine frames counted across buffer wraps).
    static int32_t Sine(uint64_t frame, UInt32 channel) { return sineclient::Sine(frame, channel); }
    uint64_t PlayPosition()
    {
        return fPlayPosition.Update(fDevice->GetEngine()->UptimeToSampleFrame(mach_absolute_time()),
                                    FramesPerBuffer());
    }
    // The frame slot of a direction's first stream (channel 1): where a program's first pair goes.
    UInt32 FirstSlot(IOAudioStreamDirection direction) const
    {
        auto* s =
            OSDynamicCast(com_orvo_driver_FWA_Stream, fDevice->GetEngine()->getAudioStream(direction, 1));
        return s ? UInt32(s->GetStartingChannelNumber()) : 0;
    }
    void RunClient(int steps, uint64_t lead, uint64_t lag)
    {
        const UInt32 frames = FramesPerBuffer();
        fMix.resize(size_t(frames) * 2);
        fRead.resize(size_t(frames) * 2);
        for (int step = 0; step < steps; ++step)
        {
            MachineClock::Advance(kMs);
            const uint64_t play = PlayPosition();
            // The first output and input streams' slots; half of full scale.
            sineclient::WriteSine(fDevice, fMix, frames, fWritten, play + lead, fOutSlot, 1073741824.0f);
            sineclient::ReadBack(fDevice, fRead, frames, fReadPos, play - lag, fInSlot, 1073741824.0f, fInput,
                                 fInput1);
        }
    }

    std::vector<float> fMix, fRead;
    std::vector<int32_t> fInput, fInput1;
    uint64_t fWritten = 0, fReadPos = 0;
    sineclient::PlayPosition fPlayPosition;
    UInt32 fOutSlot = 0, fInSlot = 0;

    std::unique_ptr<SimPCIeVizodi> fSim;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    bool fStarted = false;
};

TEST_F(TBTDeviceTest, TheVizodiStreamsOverPCIExpressAndASineComesBackInOrder)
{
    ASSERT_TRUE(fStarted);
    ASSERT_NE(Provider(), nullptr);
    ASSERT_NE(fDevice->GetEngine(), nullptr);
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fDevice->GetEngine()->IncrementNonAudioUserClients(), kIOReturnSuccess);
    }
    MachineClock::Advance(500 * kMs);
    EXPECT_TRUE(fSim->DMARunning());
    EXPECT_GT(fSim->FramesMoved(), 20000u);
    EXPECT_TRUE(Provider()->IsLockedUp()) << "the output follows the input's boundaries";

    // A second of client I/O on the first output pair (the analog outputs, after the phones in the
    // frame) and the first input pair (Mic/Instrument, right after the status channels): the sine
    // (halved by the client's scale) comes back in order.
    fOutSlot = FirstSlot(kIOAudioStreamDirectionOutput);
    fInSlot = FirstSlot(kIOAudioStreamDirectionInput);
    ASSERT_EQ(fOutSlot, 4u);
    ASSERT_EQ(fInSlot, 2u);
    RunClient(1000, 480, 2 * 480 + FramesPerBuffer());
    size_t k0 = 0;
    while (k0 < fInput.size() && fInput[k0] == 0)
        ++k0;
    ASSERT_LT(k0 + 20000, fInput.size()) << "the sine came back";
    long first = -1;
    for (uint64_t a = 0; a < fWritten && first < 0; ++a)
        if (Sine(a, 0) / 2 == fInput[k0] && Sine(a, 1) / 2 == fInput1[k0])
            first = long(a);
    ASSERT_GE(first, 0) << "the first frame back is one that was written";
    size_t mismatches = 0;
    for (size_t i = k0; i < fInput.size(); ++i)
        if (fInput[i] != Sine(uint64_t(first) + (i - k0), 0) / 2 ||
            fInput1[i] != Sine(uint64_t(first) + (i - k0), 1) / 2)
            ++mismatches;
    EXPECT_EQ(mismatches, 0u) << "of " << fInput.size() - k0 << " frames";
}
} // namespace
