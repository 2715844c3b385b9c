// A simulated bus with one host status space, for the tests of the simulated interfaces: quadlet
// transactions made as the driver makes them, and the status quadlets the interface sends.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "clock/MachineClock.h"
#include "firewire/IOFireWireUnit.h"
#include "firewire/IOFWAddressSpace.h"
#include "firewire/IOFWCommand.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "support/TestHelpers.h"

using testsupport::kMs;

// Puts a simulated FireWire bus on a virtual clock and lets a test talk to a plugged interface
// with blocking quadlet reads and writes. Traffic the other way lands in the log: the fixture maps
// a four-byte host space whose write handler gets the log as its refcon, then tells the interface
// that address. A test therefore plugs an interface first, announces the space if it wants status
// quadlets, and advances the clock before it looks at them.
struct StatusLog
{
    std::vector<UInt16> nodes;
    std::vector<UInt32> quadlets;
    static UInt32 Write(void* refcon, UInt16 nodeID, IOFWSpeed&, FWAddress, UInt32 len, const void* buf,
                        IOFWRequestRefCon)
    {
        auto* log = static_cast<StatusLog*>(refcon);
        if (len != 4)
            return kFWResponseDataError;
        UInt32 q;
        std::memcpy(&q, buf, 4);
        log->nodes.push_back(nodeID);
        log->quadlets.push_back(OSSwapBigToHostInt32(q));
        return kFWResponseComplete;
    }
};

class SimBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>();
    }
    void TearDown() override
    {
        // The space goes while the bus still exists; the 100 ms then let scheduled work run out
        // before the check for pending events.
        if (fSpace)
        {
            fSpace->deactivate();
            fSpace->release();
        }
        MachineClock::Advance(100 * kMs);
        fBus.reset();
        EXPECT_EQ(MachineClock::PendingEvents(), 0u);
        MachineClock::UseRealClock();
    }

    SimFireWireInterface* Plug(uint32_t type)
    {
        SimFireWireInterface* iface = fBus->AddInterface(type);
        MachineClock::Advance(10 * kMs);
        return iface;
    }
    // One register transaction as the driver makes it: a synchronous quadlet command.
    IOReturn Write(SimFireWireInterface* iface, UInt32 reg, UInt32 value)
    {
        UInt32 be = OSSwapHostToBigInt32(value);
        IOFWWriteQuadCommand* cmd = iface->Unit()->createWriteQuadCommand(FWAddress(0xFFFF, reg), &be, 1);
        // The submit blocks, and virtual time has to move for it to complete; the guard does that
        // until the function returns.
        MachineClock::AutoAdvance run;
        IOReturn r = cmd->submit();
        cmd->release();
        return r;
    }
    IOReturn Read(SimFireWireInterface* iface, UInt32 reg, UInt32& value)
    {
        UInt32 be = 0;
        IOFWReadQuadCommand* cmd = iface->Unit()->createReadQuadCommand(FWAddress(0xFFFF, reg), &be, 1);
        MachineClock::AutoAdvance run;
        IOReturn r = cmd->submit();
        cmd->release();
        // Assigned whatever the result, so check the returned code before using the value.
        value = OSSwapBigToHostInt32(be);
        return r;
    }
    // A status space on the host, announced to the interface as the driver does.
    void Announce(SimFireWireInterface* iface)
    {
        if (!fSpace)
        {
            FWAddress addr;
            fSpace = iface->Unit()->createPseudoAddressSpace(&addr, 4, nullptr, &StatusLog::Write, &fLog);
            ASSERT_NE(fSpace, nullptr);
            ASSERT_EQ(fSpace->activate(), kIOReturnSuccess);
        }
        FWAddress a = fSpace->getBase();
        // The low half is blanked first and written last, so the register pair does not combine a
        // new high half with an old low half.
        ASSERT_EQ(Write(iface, SimReg::kStatusAddressLo, 0xffffffff), kIOReturnSuccess);
        ASSERT_EQ(Write(iface, SimReg::kStatusAddressHi, (UInt32(fBus->LocalNodeID()) << 16) | a.addressHi),
                  kIOReturnSuccess);
        ASSERT_EQ(Write(iface, SimReg::kStatusAddressLo, a.addressLo), kIOReturnSuccess);
    }

    std::unique_ptr<SimFireWireBus> fBus;
    IOFWPseudoAddressSpace* fSpace = nullptr;
    StatusLog fLog;
};
