// Shared set-up of the FireWire family tests: the virtual clock and a simulated bus.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "clock/MachineClock.h"
#include "iocore/IOService.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "support/TestHelpers.h"

using testsupport::kMs;

// A client service that records the messages its provider sends.
class MessageRecorder : public IOService
{
    OSDeclareDefaultStructors(MessageRecorder)

public:
    static MessageRecorder* Make();
    IOReturn message(UInt32 type, IOService* provider, void* argument) override;
    std::vector<UInt32> Messages();

private:
    std::mutex* fMutex = nullptr;
    std::vector<UInt32>* fMessages = nullptr;

protected:
    void free() override;
};

class FireWireTest : public ::testing::Test
{
protected:
    static constexpr uint64_t kStart = 1'000'000'000;
    static constexpr uint64_t kUs = 1'000;

    void SetUp() override
    {
        MachineClock::UseVirtualClock(kStart);
        fBus = std::make_unique<SimFireWireBus>();
    }
    void TearDown() override
    {
        MachineClock::Advance(100 * kMs);
        fBus.reset();
        EXPECT_EQ(MachineClock::PendingEvents(), 0u);
        MachineClock::UseRealClock();
    }
    // An interface that has settled after the bus reset that brought it.
    SimFireWireInterface* Plug(uint32_t boxType)
    {
        SimFireWireInterface* iface = fBus->AddInterface(boxType);
        MachineClock::Advance(10 * kMs);
        return iface;
    }

    std::unique_ptr<SimFireWireBus> fBus;
};
