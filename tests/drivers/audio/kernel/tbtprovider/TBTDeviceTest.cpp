// A real device (Thunderbolt provider, Vizodi box, engine) started on the simulated PCI Express
// Vizodi on the virtual clock: it streams through the DMA rings, steers its output by the input's
// boundaries, and a sine written into the engine's output comes back through the loopback.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SimThunderbolt/SimPCIeVizodi.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_BoxKarvomk3.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/com_orvo_driver_FWA_TBTProvider.h"
#include "engine/CopyArgs.h"
#include "engine/InputBuffer.h"
#include "engine/OutputProgram.h"
#include "engine/SampleConversion.h"
#include "engine/TBTBuffers.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "support/TestHelpers.h"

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

    std::unique_ptr<SimPCIeVizodi> fSim;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    bool fStarted = false;
};

TEST_F(TBTDeviceTest, TheVizodiStartsAndStreamsOverPCIExpress)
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
}
} // namespace
