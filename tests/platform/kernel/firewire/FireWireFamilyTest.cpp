// The FireWire family stand-in: identity and configuration ROM, the cycle-time register,
// asynchronous commands with time-outs and bus resets, host address spaces and isochronous
// channels, all on a simulated bus and the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FireWireFixture.h"

#include "firewire/IOFWAsyncStreamCommand.h"
#include "firewire/IOFireWireController.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSNumber.h"
#include "libkern/OSString.h"
#include "iocore/IOMemoryDescriptor.h"
#include "workloop/IOWorkLoop.h"
#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireLink.h"
#include "firewire/IOFireWireUnit.h"
#include "firewire/IOFWAddressSpace.h"
#include "firewire/IOFWCommand.h"
#include "firewire/IOFWIsochChannel.h"
#include "firewire/IOFWIsochPort.h"

namespace
{

// Collects how a command ended. A test passes its address as the refcon, so it must outlive the
// command's last completion. A status of 0 is also kIOReturnSuccess, so status alone can't show
// that anything completed; check count with it. Counting rather than flagging also exposes a
// completion that is delivered twice.
struct Completion
{
    int count = 0;
    IOReturn status = 0;
    // Virtual time at which the callback ran. Tests subtract the time of submission from it, so
    // they get the exact latency even when they advance the clock well past the end.
    uint64_t when = 0;
    bool onLoop = false;
    // Set this before submitting if onLoop matters. With no loop given, Proc leaves onLoop false
    // whatever thread it runs on.
    IOWorkLoop* loop = nullptr;
    static void Proc(void* refcon, IOReturn status, IOFireWireNub*, IOFWCommand*)
    {
        auto* c = static_cast<Completion*>(refcon);
        ++c->count;
        c->status = status;
        c->when = MachineClock::NowNs();
        c->onLoop = c->loop && c->loop->onThread();
    }
};

TEST_F(FireWireTest, UnitShowsItsConfigurationDirectoryAndIdentity)
{
    SimFireWireInterface* iface = fBus->AddInterface(9, 0x0001F20000ABCDEFull, true);
    MachineClock::Advance(10 * kMs);
    IOFireWireUnit* unit = iface->Unit();
    EXPECT_TRUE(unit->isRegistered());
    EXPECT_EQ(unit->getProvider(), iface->Device());
    EXPECT_EQ(iface->Device()->getProvider(), fBus->Controller());
    // The same number, 9, must appear by two routes: as a property of the unit, which matching
    // reads, and as an entry in the configuration directory below.
    OSObject* sw = unit->getProperty("Unit_SW_Version");
    ASSERT_NE(OSDynamicCast(OSNumber, sw), nullptr) << "matching personalities look at it";
    EXPECT_EQ(OSDynamicCast(OSNumber, sw)->unsigned32BitValue(), 9u);
    IOConfigDirectory* dir = nullptr;
    ASSERT_EQ(unit->getConfigDirectory(dir), kIOReturnSuccess);
    UInt32 value = 0;
    ASSERT_EQ(dir->getKeyValue(kConfigUnitSwVersionKey, value), kIOReturnSuccess);
    EXPECT_EQ(value, 9u);
    OSString* name = nullptr;
    // Asking for the text as well gives both the numeric value of the entry and the string that
    // goes with it.
    ASSERT_EQ(dir->getKeyValue(kConfigModelIdKey, value, &name), kIOReturnSuccess);
    EXPECT_EQ(value, iface->Profile().firmwareVersion);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->getCStringNoCopy(), "Molvan");
    // The caller owns the string handed out by getKeyValue and, further down, the directory from
    // getConfigDirectory, so both are released here.
    name->release();
    // A key the directory lacks gives an error of its own rather than a value of zero.
    EXPECT_EQ(dir->getKeyValue(0x38, value), kIOConfigNoEntry);
    dir->release();

    EXPECT_EQ(unit->getUniqueID(), 0x0001F20000ABCDEFull);
    EXPECT_EQ(iface->GUID(), 0x0001F20000ABCDEFull);
    EXPECT_EQ(unit->getDevice(), iface->Device());
    EXPECT_EQ(unit->getController(), fBus->Controller());
    EXPECT_EQ(unit->getWorkLoop(), fBus->WorkLoop());
    EXPECT_EQ(unit->FWSpeed(), kFWSpeed400MBit);
    UInt32 generation = 0;
    UInt16 node = 0, local = 0;
    ASSERT_EQ(unit->getNodeIDGeneration(generation, node, local), kIOReturnSuccess);
    EXPECT_EQ(generation, fBus->Generation());
    EXPECT_EQ(node, iface->NodeID());
    EXPECT_EQ(local, fBus->LocalNodeID());
    EXPECT_NE(node, local);
    // The upper ten bits of a node id name the bus and are all ones for the local bus; the low six
    // are the node's number. Node 1 is 0xFFC1, and masking it with 0xFFC0 leaves 0xFFC0.
    EXPECT_EQ(node & 0xFFC0, 0xFFC0);
}

// The class name of the link is the only thing that tells the two chips apart here, so each name
// must hold its own mark and not the other's, while both classes still descend from
// IOFireWireLink.
TEST_F(FireWireTest, LinkClassNamesTellTheLinkChip)
{
    struct Case
    {
        SimFireWireBus::LinkKind kind;
        const char* contains;
        const char* lacks;
    } cases[] = {{SimFireWireBus::LinkKind::kOHCI, "OHCI", "LYNX"},
                 {SimFireWireBus::LinkKind::kLYNX, "LYNX", "OHCI"}};
    for (const Case& c : cases)
    {
        // Each case builds a bus of its own, because the link kind is fixed by the constructor;
        // the fixture's bus is not used.
        SimFireWireBus bus(c.kind);
        const OSMetaClass* meta = bus.Controller()->getLink()->getMetaClass();
        std::string name = meta->getClassName();
        EXPECT_NE(name.find(c.contains), std::string::npos) << name;
        EXPECT_EQ(name.find(c.lacks), std::string::npos) << name;
        EXPECT_TRUE(meta->isSubclassOf("IOFireWireLink"));
    }
}

TEST_F(FireWireTest, CycleTimeRegisterFollowsTheClock)
{
    // kStart is 1 s of uptime; the register counts 24.576 MHz ticks in seconds, cycles, offsets.
    struct Case
    {
        uint64_t at; // ns after kStart
        uint32_t seconds, cycle, offset;
    } cases[] = {
        {0, 1, 0, 0},
        {125 * kUs, 1, 1, 0},                 // one cycle
        {125 * kUs * 7999 + 100, 1, 7999, 2}, // 100 ns = 2.4576 ticks
        {999'999'999, 1, 7999, 3071},
        {127 * 1'000'000'000ull, 0, 0, 0}, // 128 s wraps the seven-bit seconds field
    };
    uint64_t now = 0;
    for (const Case& c : cases)
    {
        // The clock moves by differences, so the cases must stay in ascending order of time. An
        // earlier time after a later one would make this unsigned subtraction wrap to a huge step.
        MachineClock::Advance(c.at - now);
        now = c.at;
        UInt32 reg = 0;
        ASSERT_EQ(fBus->Controller()->getCycleTime(reg), kIOReturnSuccess);
        // Seconds take the top 7 bits, cycles the next 13 and the offset the low 12. Second 1,
        // cycle 7999, offset 2 is 0x03F3F002: shifted right by 25 it gives 1, the middle field is
        // 0x1F3F = 7999, and the low bits give 2.
        EXPECT_EQ(reg >> 25, c.seconds) << c.at;
        EXPECT_EQ((reg >> 12) & 0x1FFF, c.cycle) << c.at;
        EXPECT_EQ(reg & 0xFFF, c.offset) << c.at;
        UInt32 busTime = 0, cycleTime = 0;
        fBus->Controller()->getBusCycleTime(busTime, cycleTime);
        // The bus time carries on where the cycle timer's seconds wrap, so its low seven bits must
        // equal the seconds field of the cycle time read with it.
        EXPECT_EQ(busTime & 0x7F, cycleTime >> 25);
    }
}

TEST_F(FireWireTest, AsynchronousReadCompletesOnTheWorkLoopAfterTheBusTime)
{
    SimFireWireInterface* iface = Plug(3);
    iface->SetRegister(0xf0000c04, 0x12345678);
    UInt32 quad = 0;
    Completion done;
    done.loop = fBus->WorkLoop();
    IOFWReadQuadCommand* cmd = iface->Unit()->createReadQuadCommand(FWAddress(0xFFFF, 0xf0000c04), &quad, 1,
                                                                    &Completion::Proc, &done);
    ASSERT_NE(cmd, nullptr);
    uint64_t sent = MachineClock::NowNs();
    ASSERT_EQ(cmd->submit(), kIOReturnSuccess);
    // A command is a single object with a single exchange in flight. Submitting it again before it
    // has completed is refused and must not disturb the first submission, which still completes
    // exactly once below.
    EXPECT_EQ(cmd->submit(), kIOReturnBusy);
    MachineClock::Advance(39 * kUs); // request and answer take 20 us each
    EXPECT_EQ(done.count, 0);
    // This goes far beyond the 40 us due time on purpose; the exact moment is checked from
    // done.when, which was taken inside the callback.
    MachineClock::Advance(1 * kMs);
    ASSERT_EQ(done.count, 1);
    EXPECT_EQ(done.status, kIOReturnSuccess);
    EXPECT_EQ(done.when - sent, 40 * kUs);
    EXPECT_TRUE(done.onLoop);
    // Register values are given to the simulated interface in host order, but the quadlet arrives
    // in bus order, which is big-endian, so it has to be swapped before comparing.
    EXPECT_EQ(OSSwapBigToHostInt32(quad), 0x12345678u);
    cmd->release();
}

TEST_F(FireWireTest, SynchronousCommandsWaitForTheirAnswer)
{
    SimFireWireInterface* iface = Plug(5);
    // Quadlet commands send the buffer as it stands, so the value is put into big-endian order
    // first. The interface then records it as plain 0xCAFE0001.
    UInt32 value = OSSwapHostToBigInt32(0xCAFE0001);
    IOFWWriteQuadCommand* write =
        iface->Unit()->createWriteQuadCommand(FWAddress(0xFFFF, 0xf0000b14), &value, 1);
    UInt32 readBack = 0;
    IOFWReadQuadCommand* read =
        iface->Unit()->createReadQuadCommand(FWAddress(0xFFFF, 0xf0000b14), &readBack, 1);
    UInt32 bad = 0;
    IOFWReadQuadCommand* outside =
        iface->Unit()->createReadQuadCommand(FWAddress(0xFFFF, 0x00001000), &bad, 1);
    {
        // These commands have no callback, so submit returns only with the answer. Nobody else
        // moves the virtual clock meanwhile; this object lets it run on by itself while in scope,
        // and without it the wait would not end.
        MachineClock::AutoAdvance run;
        EXPECT_EQ(write->submit(), kIOReturnSuccess);
        EXPECT_EQ(read->submit(), kIOReturnSuccess);
        // An answer that carries an error response becomes an IOReturn by adding the response code
        // to a base, so the caller can still tell which response came back.
        EXPECT_EQ(outside->submit(), kIOFireWireResponseBase + kFWResponseAddressError);
    }
    EXPECT_EQ(OSSwapBigToHostInt32(readBack), 0xCAFE0001u);
    EXPECT_EQ(iface->WritesTo(0xf0000b14), std::vector<uint32_t>{0xCAFE0001u});
    write->release();
    read->release();
    outside->release();
}

TEST_F(FireWireTest, BlockWriteCarriesTheDescriptorBytes)
{
    SimFireWireInterface* iface = Plug(3);
    // Two quadlets in bus order: f0 00 00 11 must land in the register at c80 as 0xf0000011, and
    // the next four bytes in the one at c84, four addresses further on.
    UInt8 bytes[8] = {0xf0, 0, 0, 0x11, 0xf0, 0, 0, 0x22};
    IOMemoryDescriptor* md = IOMemoryDescriptor::withAddress(bytes, sizeof bytes, kIODirectionOut);
    Completion done;
    IOFWWriteCommand* cmd =
        iface->Unit()->createWriteCommand(FWAddress(0xFFFF, 0xf0000c80), md, &Completion::Proc, &done, true);
    ASSERT_NE(cmd, nullptr);
    cmd->setFastRetryOnBusy(true);
    ASSERT_EQ(cmd->submit(true), kIOReturnSuccess);
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(done.status, kIOReturnSuccess);
    EXPECT_EQ(iface->Register(0xf0000c80), 0xf0000011u);
    EXPECT_EQ(iface->Register(0xf0000c84), 0xf0000022u);
    cmd->release();
    md->release();
}

TEST_F(FireWireTest, TimeoutsEndAfterTheRetriesInSimulatedTime)
{
    // The command's tries: 1 + retries, each waiting for the time-out.
    struct Case
    {
        // A timeout of 0 in this table means that setTimeout isn't called and the command keeps
        // its default, which the test expects to be 40 ms.
        int retries;
        uint64_t timeout;
    } cases[] = {{kFWCmdDefaultRetries, 0}, {0, 0}, {2, 10 * kMs}};
    SimFireWireInterface* iface = Plug(2);
    for (const Case& c : cases)
    {
        UInt32 quad = 0;
        Completion done;
        IOFWReadQuadCommand* cmd = iface->Unit()->createReadQuadCommand(FWAddress(0xFFFF, 0xf0000b28), &quad,
                                                                        1, &Completion::Proc, &done);
        cmd->setMaxRetries(c.retries);
        if (c.timeout)
            cmd->setTimeout(c.timeout);
        uint64_t each = c.timeout ? c.timeout : 40 * kMs;
        unsigned before = fBus->TransactionCount();
        // One forced time-out covers a whole submission with its retries, not a single try: each
        // try below goes unanswered, yet the next submission succeeds.
        fBus->ForceTimeouts(1);
        uint64_t sent = MachineClock::NowNs();
        cmd->submit();
        // Stops one nanosecond short of the end. With 2 retries and 10 ms there are 3 tries, so
        // the command ends at 30 ms and must still be pending at 29,999,999 ns.
        MachineClock::Advance(each * (c.retries + 1) - 1);
        EXPECT_EQ(done.count, 0) << c.retries;
        MachineClock::Advance(1 * kMs);
        EXPECT_EQ(done.count, 1);
        EXPECT_EQ(done.status, kIOReturnTimeout);
        EXPECT_EQ(done.when - sent, each * (c.retries + 1));
        // Each try is a bus transaction of its own, so 2 retries add 3 to the count.
        EXPECT_EQ(fBus->TransactionCount() - before, unsigned(c.retries + 1));
        // The next submission is answered again.
        cmd->submit();
        MachineClock::Advance(1 * kMs);
        EXPECT_EQ(done.count, 2);
        EXPECT_EQ(done.status, kIOReturnSuccess);
        EXPECT_EQ(OSSwapBigToHostInt32(quad), iface->Profile().hardwareVersion);
        cmd->release();
    }
}

TEST_F(FireWireTest, BusResetRenumbersNodesAndMessagesTheClients)
{
    SimFireWireInterface* a = Plug(1);
    SimFireWireInterface* b = Plug(2);
    SimFireWireNode* other = fBus->AddNode();
    MachineClock::Advance(10 * kMs);
    MessageRecorder* client = MessageRecorder::Make();
    // Attaching to the unit makes the recorder a client of it, which is how it comes to hear the
    // suspend and resume messages.
    ASSERT_TRUE(client->attach(a->Unit()));

    for (int reset = 0; reset < 3; ++reset)
    {
        // Slot 0 is the host, 1 is a, 2 is b and 3 is the extra node; the checks below use the
        // same order for the ids after the reset.
        uint16_t before[4] = {fBus->LocalNodeID(), a->NodeID(), b->NodeID(), other->NodeID()};
        uint32_t generation = fBus->Generation();
        fBus->BusReset();
        uint16_t after[4] = {fBus->LocalNodeID(), a->NodeID(), b->NodeID(), other->NodeID()};
        EXPECT_EQ(fBus->Generation(), generation + 1);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NE(after[i], before[i]) << "node " << i;
            // Comparing with the lower slots only still covers each pair once, so no two nodes may
            // share an id.
            for (int k = 0; k < i; ++k)
                EXPECT_NE(after[i], after[k]);
        }
        UInt32 nubGeneration;
        UInt16 node, local;
        // The nub gives the new generation and ids as soon as the reset has happened, while the
        // bus is still settling and before the clients have been told.
        a->Unit()->getNodeIDGeneration(nubGeneration, node, local);
        EXPECT_EQ(nubGeneration, generation + 1);
        EXPECT_EQ(node, after[1]);
        EXPECT_EQ(local, after[0]);
        EXPECT_TRUE(fBus->InReset());
        MachineClock::Advance(1 * kMs);
        // After 1 ms the suspend message has arrived but the resume has not, so the count is odd:
        // 1, 3, then 5. The resume comes within the next millisecond, when the reset ends.
        EXPECT_EQ(client->Messages().size(), size_t(2 * reset + 1));
        MachineClock::Advance(1 * kMs);
        EXPECT_FALSE(fBus->InReset());
    }
    std::vector<UInt32> expected;
    for (int i = 0; i < 3; ++i)
    {
        expected.push_back(kIOMessageServiceIsSuspended);
        expected.push_back(kIOMessageServiceIsResumed);
    }
    EXPECT_EQ(client->Messages(), expected);
    client->detach(a->Unit());
    client->release();
}

TEST_F(FireWireTest, BusResetDuringACommand)
{
    // failOnReset commands end with the bus-reset error; the others are sent again afterwards.
    struct Case
    {
        bool failOnReset;
        bool resetWhenItArrives; // else during the answer's way back
        IOReturn expected;
    } cases[] = {{true, true, kIOFireWireBusReset},
                 {true, false, kIOFireWireBusReset},
                 {false, true, kIOReturnSuccess},
                 {false, false, kIOReturnSuccess}};
    SimFireWireInterface* iface = Plug(13);
    for (const Case& c : cases)
    {
        // The interface is shared by the four cases, so earlier writes must be dropped or they
        // would be counted again below.
        iface->ClearAccesses();
        UInt32 value = OSSwapHostToBigInt32(0x5A);
        Completion done;
        IOFWWriteQuadCommand* cmd = iface->Unit()->createWriteQuadCommand(
            FWAddress(0xFFFF, 0xf0000c18), &value, 1, &Completion::Proc, &done, c.failOnReset);
        // This has to be armed before submit, because it acts on the next transaction. The write
        // is then lost on arrival and never reaches the register.
        if (c.resetWhenItArrives)
            fBus->ResetDuringNextTransaction();
        cmd->submit();
        if (!c.resetWhenItArrives)
        {
            // A request takes 20 us and its answer another 20 us. At 30 us the register has been
            // written but the sender doesn't know it yet.
            MachineClock::Advance(30 * kUs); // applied, answer under way
            fBus->BusReset();
        }
        MachineClock::Advance(1 * kMs);
        if (!c.failOnReset)
        {
            EXPECT_EQ(done.count, 0) << "held until the reset is over";
        }
        MachineClock::Advance(10 * kMs);
        EXPECT_EQ(done.count, 1);
        EXPECT_EQ(done.status, c.expected);
        size_t writes = iface->WritesTo(0xf0000c18).size();
        // A write counts once if it was applied before the reset and once more if it is sent
        // again. Held commands hit in mid-answer are therefore applied twice (1 + 1), while a
        // failing command hit on arrival is applied 0 times. A resent write must tolerate being
        // repeated.
        size_t expectedWrites = (c.resetWhenItArrives ? 0 : 1) + (c.failOnReset ? 0 : 1);
        EXPECT_EQ(writes, expectedWrites);
        cmd->release();
    }
}

// Log of the writes that reach a host address space. The three lists grow together, so the same
// index in each belongs to the same write.
struct SpaceLog
{
    std::vector<UInt16> nodes;
    std::vector<std::vector<UInt8>> data;
    std::vector<UInt32> offsets;
    static UInt32 Write(void* refcon, UInt16 nodeID, IOFWSpeed&, FWAddress addr, UInt32 len, const void* buf,
                        IOFWRequestRefCon)
    {
        auto* log = static_cast<SpaceLog*>(refcon);
        log->nodes.push_back(nodeID);
        log->offsets.push_back(addr.addressLo);
        // Copies the bytes, so that the log doesn't depend on the request's buffer once the
        // handler has returned.
        log->data.emplace_back(static_cast<const UInt8*>(buf), static_cast<const UInt8*>(buf) + len);
        // The handler's return value is the response that goes back to the sender, which sees it
        // as its rcode.
        return kFWResponseComplete;
    }
};

TEST_F(FireWireTest, HostAddressSpaceHearsTheTrueSenderOfEveryWrite)
{
    SimFireWireInterface* iface = Plug(3);
    SimFireWireNode* foreign = fBus->AddNode();
    MachineClock::Advance(10 * kMs);
    SpaceLog log;
    FWAddress addr;
    // The space picks its own address and writes it to addr; only then can the test build the
    // target for the writes.
    IOFWPseudoAddressSpace* space =
        iface->Unit()->createPseudoAddressSpace(&addr, 4, nullptr, &SpaceLog::Write, &log);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(addr.addressHi, IOFireWireController::kPseudoAddressHi);
    // The host's node id is copied here and not refreshed. After the bus reset below, the same
    // target is therefore stale, which the last send relies on.
    FWAddress to(addr.addressHi, addr.addressLo, fBus->LocalNodeID());
    UInt8 quad[4] = {0x00, 0xFF, 0xFF, 0xFF};

    auto send = [&](SimFireWireNode* from)
    {
        // 0xFFFF isn't one of the expected responses, so a write that is never answered fails the
        // checks. The answer has to arrive within the 1 ms given, since the callback writes to
        // this local variable.
        uint32_t rcode = 0xFFFF;
        from->Write(to, quad, 4, [&](uint32_t r) { rcode = r; });
        MachineClock::Advance(1 * kMs);
        return rcode;
    };
    EXPECT_EQ(send(foreign), uint32_t(kFWResponseAddressError)) << "not yet active";
    ASSERT_EQ(space->activate(), kIOReturnSuccess);

    // A write from a node that is not the unit's reaches the handler with that node's id, so the
    // handler can refuse it.
    EXPECT_EQ(send(foreign), uint32_t(kFWResponseComplete));
    ASSERT_EQ(log.nodes.size(), 1u);
    EXPECT_EQ(log.nodes[0], foreign->NodeID());
    EXPECT_NE(log.nodes[0], iface->NodeID());
    EXPECT_EQ(log.data[0], std::vector<UInt8>(quad, quad + 4));

    // A write that runs past the end, one to a stale host node id, and one while the bus resets.
    uint32_t rcode = 0;
    UInt8 eight[8] = {};
    // The space covers 4 bytes, so 8 bytes starting at its base run 4 past the end. The whole
    // write is refused; no part of it is passed to the handler.
    foreign->Write(to, eight, 8, [&](uint32_t r) { rcode = r; });
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(rcode, uint32_t(kFWResponseAddressError));
    fBus->BusReset();
    EXPECT_EQ(send(foreign), uint32_t(kFWResponseBusResetError));
    // The send above has already used 1 ms; 5 ms more takes the bus past its reset, so the next
    // refusal is due to the old node id and no longer to the reset.
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(send(foreign), uint32_t(kFWResponseAddressError)) << "the host has a new node id";
    // Still the one write from before: none of the refused ones reached the handler.
    EXPECT_EQ(log.nodes.size(), 1u);

    space->deactivate();
    space->release();
}

// A remote port that accepts what it is told.
class TestRemotePort : public IOFWIsochPort
{
    OSDeclareDefaultStructors(TestRemotePort)

public:
    // Bit n stands for channel n, so the default accepts all 64.
    UInt64 fMask = ~0ULL;
    IOFWSpeed fMax = kFWSpeed400MBit;
    IOReturn fAllocateResult = kIOReturnSuccess;
    // Goes up with each successful allocation and down with each release. Zero at the end shows
    // that they balanced; a single port may serve several channels at a time.
    int fAllocated = 0;
    // Lies outside the valid channels 0 to 63, so a port that was never allocated can't be
    // mistaken for one that was.
    UInt32 fChannel = 99;
    IOFWSpeed fSpeed = kFWSpeedInvalid;
    int fStarts = 0;
    IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chans) override
    {
        maxSpeed = fMax;
        chans = fMask;
        return kIOReturnSuccess;
    }
    IOReturn allocatePort(IOFWSpeed speed, UInt32 chan) override
    {
        // A refusal leaves the count, speed and channel as they were, as nothing was taken that
        // would need a release.
        if (fAllocateResult != kIOReturnSuccess)
            return fAllocateResult;
        ++fAllocated;
        fSpeed = speed;
        fChannel = chan;
        return kIOReturnSuccess;
    }
    IOReturn releasePort() override
    {
        --fAllocated;
        return kIOReturnSuccess;
    }
    IOReturn start() override
    {
        ++fStarts;
        return kIOReturnSuccess;
    }
    IOReturn stop() override { return kIOReturnSuccess; }
};
OSDefineMetaClassAndStructors(TestRemotePort, IOFWIsochPort)

TEST_F(FireWireTest, IsochronousChannelsComeFromTheResourceManager)
{
    IOFireWireController* control = fBus->Controller();
    DCLLabel label = {nullptr, 0, kDCLLabelOp};
    DCLTaskInfoAux aux = {};
    aux.version = 2;
    // These options reach the port through the version 2 part of the auxiliary block, and the test
    // reads them back from the port.
    aux.u.v2.options = kFWIsochRequireLastContext;
    DCLTaskInfo info = {0, 0, 0, 0, 0, &aux};

    IOFWLocalIsochPort* local =
        control->createLocalIsochPort(true, reinterpret_cast<DCLCommand*>(&label), &info, 1, 0, 0xF000);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->PortOptions(), UInt32(kFWIsochRequireLastContext));
    EXPECT_EQ(local->StartMask(), 0xF000u);
    TestRemotePort* remote = new TestRemotePort;
    remote->init();
    // 0x7FFFFFFF sets bits 0 to 30, and clearing the lowest two leaves 2 to 30. The lowest channel
    // free on both sides is then 2.
    remote->fMask = 0x7FFFFFFF & ~0x3ULL; // channels 2-30

    IOFWIsochChannel* out = control->createIsochChannel(true, 592, kFWSpeed800MBit);
    ASSERT_NE(out, nullptr);
    // Ports must be added before allocateChannel, which works out the speed and channel from what
    // they support and then allocates each of them.
    out->setTalker(local);
    out->addListener(remote);
    ASSERT_EQ(out->allocateChannel(), kIOReturnSuccess);
    EXPECT_EQ(out->getChannel(), 2u);
    // The channel asks for 800 Mbit, but the remote port supports at most 400, so the slower speed
    // is used.
    EXPECT_EQ(out->getSpeed(), kFWSpeed400MBit) << "slowest port";
    EXPECT_EQ(remote->fChannel, 2u);
    EXPECT_EQ(local->Channel(), 2u);
    EXPECT_FALSE(fBus->ChannelsAvailable() & (1ULL << 2));
    // Bandwidth is charged at the speed agreed on, not the one requested, so the expected units
    // are computed for 400 Mbit.
    const UInt32 units = IOFWIsochChannel::BandwidthUnits(592, kFWSpeed400MBit);
    EXPECT_EQ(fBus->BandwidthAvailable(), SimFireWireBus::kInitialBandwidth - units);
    ASSERT_EQ(out->start(), kIOReturnSuccess);
    EXPECT_TRUE(local->IsRunning());
    EXPECT_EQ(remote->fStarts, 1);

    // A second channel on the same ports takes the next channel; one with no common channel fails.
    IOFWIsochChannel* second = control->createIsochChannel(true, 64, kFWSpeed400MBit);
    second->addListener(remote);
    ASSERT_EQ(second->allocateChannel(), kIOReturnSuccess);
    EXPECT_EQ(second->getChannel(), 3u);
    TestRemotePort* picky = new TestRemotePort;
    picky->init();
    // This port accepts only channel 2, which the first channel still holds, so nothing is left to
    // choose even though many other channels are free.
    picky->fMask = 1ULL << 2;
    IOFWIsochChannel* none = control->createIsochChannel(true, 64, kFWSpeed400MBit);
    none->addListener(picky);
    EXPECT_EQ(none->allocateChannel(), kIOReturnNoResources);

    // Too much bandwidth: refused, and the channel it had picked is free again.
    IOFWIsochChannel* huge = control->createIsochChannel(true, 20000, kFWSpeed100MBit);
    huge->addListener(remote);
    // Taken while channels 2 and 3 are held. The failed allocations that follow must bring the set
    // back to exactly this, not to all channels free.
    uint64_t freeBefore = fBus->ChannelsAvailable();
    EXPECT_EQ(huge->allocateChannel(), kIOReturnNoBandwidth);
    EXPECT_EQ(fBus->ChannelsAvailable(), freeBefore);

    // A port that refuses: everything reserved is given back.
    TestRemotePort* refusing = new TestRemotePort;
    refusing->init();
    refusing->fAllocateResult = kIOReturnNoMemory;
    IOFWIsochChannel* refused = control->createIsochChannel(true, 64, kFWSpeed400MBit);
    refused->addListener(refusing);
    uint32_t bandwidthBefore = fBus->BandwidthAvailable();
    // The port's own error is passed on to the caller, after the channel and bandwidth have been
    // returned.
    EXPECT_EQ(refused->allocateChannel(), kIOReturnNoMemory);
    EXPECT_EQ(fBus->ChannelsAvailable(), freeBefore);
    EXPECT_EQ(fBus->BandwidthAvailable(), bandwidthBefore);

    // A bus reset clears the manager; the base channel reserves its channel again.
    fBus->BusReset();
    MachineClock::Advance(10 * kMs);
    // Both channels must be taken again under their old numbers, since the ports were already told
    // to use them.
    EXPECT_FALSE(fBus->ChannelsAvailable() & (1ULL << 2));
    EXPECT_FALSE(fBus->ChannelsAvailable() & (1ULL << 3));

    ASSERT_EQ(out->releaseChannel(), kIOReturnSuccess);
    ASSERT_EQ(second->releaseChannel(), kIOReturnSuccess);
    // Nobody called stop: releasing the channel also stops the local port that start had set
    // running.
    EXPECT_FALSE(local->IsRunning());
    // The remote port was allocated for both the first and the second channel, so it takes both
    // releases to get back to zero.
    EXPECT_EQ(remote->fAllocated, 0);
    EXPECT_EQ(fBus->ChannelsAvailable(), ~0ULL);
    EXPECT_EQ(fBus->BandwidthAvailable(), SimFireWireBus::kInitialBandwidth);

    for (OSObject* o :
         {(OSObject*)out, (OSObject*)second, (OSObject*)none, (OSObject*)huge, (OSObject*)refused,
          (OSObject*)local, (OSObject*)remote, (OSObject*)picky, (OSObject*)refusing})
        o->release();
}

TEST_F(FireWireTest, UnpluggedInterfaceGoesOfflineAndItsUnitTerminates)
{
    SimFireWireInterface* iface = Plug(15);
    MessageRecorder* client = MessageRecorder::Make();
    ASSERT_TRUE(client->attach(iface->Unit()));
    IOFireWireUnit* unit = iface->Unit();
    // Unplugging terminates the unit, and the test still submits to it and queries it afterwards,
    // so it holds a reference of its own.
    unit->retain();
    UInt32 quad = 0;
    Completion inFlight, after;
    IOFWReadQuadCommand* a =
        unit->createReadQuadCommand(FWAddress(0xFFFF, 0xf0000b28), &quad, 1, &Completion::Proc, &inFlight);
    IOFWReadQuadCommand* b =
        unit->createReadQuadCommand(FWAddress(0xFFFF, 0xf0000b28), &quad, 1, &Completion::Proc, &after);
    a->submit();
    // The first command is under way at this moment and the second is submitted only once the unit
    // has gone. Both must end as offline, so neither waits for an answer that can't come.
    iface->Unplug();
    EXPECT_FALSE(iface->Plugged());
    MachineClock::Advance(10 * kMs);
    EXPECT_EQ(inFlight.status, kIOReturnOffline);
    b->submit();
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(after.status, kIOReturnOffline);
    EXPECT_TRUE(unit->isInactive());
    std::vector<UInt32> m = client->Messages();
    ASSERT_FALSE(m.empty());
    // Clients hear of the loss first as an ordinary suspend; the termination follows later among
    // the messages.
    EXPECT_EQ(m.front(), kIOMessageServiceIsSuspended);
    EXPECT_NE(std::find(m.begin(), m.end(), kIOMessageServiceIsTerminated), m.end());
    a->release();
    b->release();
    unit->release();
    client->release();
}

} // namespace

namespace
{
// A link that records the ports it is asked to run, and can refuse them.
class RecordingLink : public IOFireWireLink
{
    OSDeclareDefaultStructors(RecordingLink)

public:
    // What the link answers to a start. Set it before the port is started.
    IOReturn fStartResult = kIOReturnSuccess;
    std::vector<std::pair<bool, IOFWLocalIsochPort*>> fCalls; // (start, port)
    IOReturn StartIsochPort(IOFWLocalIsochPort* port) override
    {
        // Recorded before answering, so a start that is refused shows up in the log too.
        fCalls.push_back({true, port});
        return fStartResult;
    }
    void StopIsochPort(IOFWLocalIsochPort* port) override { fCalls.push_back({false, port}); }
};
OSDefineMetaClassAndStructors(RecordingLink, IOFireWireLink)
} // namespace

TEST(FireWireLocalPort, ItsProgramRunsOnTheLinkFromStartToStop)
{
    struct Case
    {
        const char* name;
        bool allocate;
        IOReturn linkAnswer;
        // What the port's start must return. It differs from the link's answer when no channel is
        // allocated, because the port then refuses without asking the link.
        IOReturn startResult;
        bool running;
    };
    const Case cases[] = {
        {.name = "the link takes it",
         .allocate = true,
         .linkAnswer = kIOReturnSuccess,
         .startResult = kIOReturnSuccess,
         .running = true},
        {.name = "a link without an isochronous engine",
         .allocate = true,
         .linkAnswer = kIOReturnUnsupported,
         .startResult = kIOReturnUnsupported,
         .running = false},
        {.name = "no channel allocated",
         .allocate = false,
         .linkAnswer = kIOReturnSuccess,
         .startResult = kIOReturnNotReady,
         .running = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingLink* link = new RecordingLink;
        ASSERT_TRUE(link->init(nullptr));
        link->fStartResult = c.linkAnswer;
        IOFireWireController* control = IOFireWireController::withLink(link);
        ASSERT_NE(control, nullptr);
        DCLLabel label = {nullptr, 0, kDCLLabelOp};
        IOFWLocalIsochPort* port = control->createLocalIsochPort(true, reinterpret_cast<DCLCommand*>(&label));
        ASSERT_NE(port, nullptr);
        if (c.allocate)
        {
            ASSERT_EQ(port->allocatePort(kFWSpeed400MBit, 7), kIOReturnSuccess);
        }

        EXPECT_EQ(port->start(), c.startResult);
        EXPECT_EQ(port->IsRunning(), c.running);
        EXPECT_EQ(port->start(), c.startResult) << "a second start asks the link only when the first failed";
        port->stop();
        // Stopping twice must reach the link at most once, and not at all if the port never ran.
        port->stop();
        EXPECT_FALSE(port->IsRunning());

        // A port that runs gives one start and one stop, as the second start and second stop are
        // absorbed. A refused one gives two starts and no stop, since each attempt asks again.
        // Without a channel the link hears nothing.
        std::vector<std::pair<bool, IOFWLocalIsochPort*>> expected;
        if (c.allocate && c.running)
            expected = {{true, port}, {false, port}};
        else if (c.allocate)
            expected = {{true, port}, {true, port}};
        EXPECT_EQ(link->fCalls, expected);

        port->release();
        // The port goes first, then the controller is shut down and released, and the link last,
        // because the controller was built on it.
        control->Shutdown();
        control->release();
        link->release();
    }
}

// A stream packet goes to every receiver on the bus with its channel and bytes; a command of an
// older generation fails with a bus reset; a reinitialised command sends its new bytes.
TEST_F(FireWireTest, AsyncStreamPacketsReachTheListenersOfTheBus)
{
    Plug(9);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> heard;
    // The receiver refers to heard, which lives only as long as this test, so it is removed by its
    // id before the end.
    const uint64_t id = fBus->AddStreamReceiver([&](uint32_t channel, const std::vector<uint8_t>& bytes)
                                                { heard.emplace_back(channel, bytes); });
    std::vector<uint8_t> first{1, 2, 3, 4, 5}, second{9, 8};
    IOMemoryDescriptor* a = IOMemoryDescriptor::withAddress(first.data(), first.size(), kIODirectionOut);
    IOMemoryDescriptor* b = IOMemoryDescriptor::withAddress(second.data(), second.size(), kIODirectionOut);
    IOFireWireController* control = fBus->Controller();
    auto* cmd = new IOFWAsyncStreamCommand;
    ASSERT_TRUE(
        cmd->initAll(control, control->getGeneration(), 7, 0, 0, a, 5, kFWSpeed400MBit, nullptr, nullptr));
    EXPECT_EQ(cmd->submit(), kIOReturnSuccess);
    // Once a submission has ended, the same command can be loaded with a new channel, descriptor
    // and length. Reusing it must not send anything left from the first packet.
    ASSERT_EQ(cmd->reinit(control->getGeneration(), 9, 0, 0, b, 2, kFWSpeed400MBit, nullptr, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(cmd->submit(), kIOReturnSuccess);
    // Channels run from 0 to 63, so 64 is refused by reinit itself and nothing is submitted.
    EXPECT_EQ(cmd->reinit(control->getGeneration(), 64, 0, 0, b, 2, kFWSpeed400MBit, nullptr, nullptr),
              kIOReturnBadArgument);
    // An old generation is accepted here and fails only at submit, where it is compared with that
    // of the bus.
    ASSERT_EQ(cmd->reinit(control->getGeneration() - 1, 9, 0, 0, b, 2, kFWSpeed400MBit, nullptr, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(cmd->submit(), kIOFireWireBusReset);
    // No clock time passes between the submissions and this check, so the packets must have been
    // delivered by the time submit returns.
    EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, std::vector<uint8_t>>>{{7, first}, {9, second}}));
    // Only the packets sent on channels 7 and 9 count; the stale command put nothing on the bus.
    EXPECT_EQ(fBus->StreamPacketCount(), 2u);
    fBus->RemoveStreamReceiver(id);
    cmd->release();
    a->release();
    b->release();
}

// Commands that end once the controller has stopped (the bus being torn down) still end: an
// asynchronous write is completed offline, whether its answer comes after the stop or it is sent
// then to a unit that has gone (as a driver's teardown does), and what it held - itself, the memory
// it sends - goes; an asynchronous stream packet whose completion can no longer be queued says so.
TEST_F(FireWireTest, CommandsEndingAfterTheControllerStoppedLetGoOfWhatTheyHold)
{
    SimFireWireInterface* iface = Plug(3);
    IOFireWireController* control = fBus->Controller();
    UInt8 bytes[8] = {0xf0, 0, 0, 0x11, 0xf0, 0, 0, 0x22};
    IOMemoryDescriptor* md = IOMemoryDescriptor::withAddress(bytes, sizeof bytes, kIODirectionOut);
    struct Case
    {
        const char* name;
        bool sentBeforeTheStop;
    };
    // The order of the cases matters: the first one stops the controller, and the second depends
    // on its being stopped already, as does the stream command after the loop.
    for (const Case& c : {Case{.name = "answered after the stop", .sentBeforeTheStop = true},
                          Case{.name = "sent to a gone unit after the stop", .sentBeforeTheStop = false}})
    {
        SCOPED_TRACE(c.name);
        Completion done;
        IOFWWriteCommand* write = iface->Unit()->createWriteCommand(FWAddress(0xFFFF, 0xf0000c80), md,
                                                                    &Completion::Proc, &done, true);
        ASSERT_NE(write, nullptr);
        if (c.sentBeforeTheStop)
        {
            ASSERT_EQ(write->submit(true), kIOReturnSuccess);
            // The clock hasn't moved since submit, so the answer is still under way when the
            // controller stops.
            control->Shutdown();
        }
        else
        {
            iface->Unit()->SetGone();
            // Submitting still succeeds; the failure is reported through the completion, with the
            // same offline status as in the other case.
            EXPECT_EQ(write->submit(true), kIOReturnSuccess);
        }
        MachineClock::Advance(1 * kMs);
        EXPECT_EQ(done.count, 1) << "the write's completion";
        EXPECT_EQ(done.status, kIOReturnOffline);
        EXPECT_FALSE(write->Busy());
        write->release();
        // One reference is the test's own. A higher count would mean that the command, or
        // something it left behind, still holds the descriptor.
        EXPECT_EQ(md->getRetainCount(), 1) << "the write still holds the memory it sent";
    }

    // Stream commands call back with the controller instead of a nub, so Completion::Proc doesn't
    // fit and a counter with this signature is needed.
    struct StreamDone
    {
        int count = 0;
        static void Proc(void* refcon, IOReturn, IOFireWireController*, IOFWAsyncStreamCommand*)
        {
            ++static_cast<StreamDone*>(refcon)->count;
        }
    } streamDone;
    auto* stream = new IOFWAsyncStreamCommand;
    ASSERT_TRUE(stream->initAll(control, control->getGeneration(), 7, 0, 0, md, 8, kFWSpeed400MBit,
                                &StreamDone::Proc, &streamDone));
    // Unlike the write, this reports the stop from submit itself, and the callback must then not
    // run. A caller that waited for it after this error would wait for ever.
    EXPECT_EQ(stream->submit(), kIOReturnOffline);
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(streamDone.count, 0);
    // Any reference the command took on itself for the completion must be dropped when submit
    // fails, leaving just the one from new.
    EXPECT_EQ(stream->getRetainCount(), 1) << "the stream command still holds itself for a completion";
    stream->release();
    EXPECT_EQ(md->getRetainCount(), 1);
    md->release();
}
