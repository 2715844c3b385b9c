// The link's isochronous engine: a host port's transfer program runs while the port runs and the
// interface streams on the port's channel, whichever starts first; it stops with the port, the
// interface's stop word, or the engine switched off.
#include "SimBusFixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "firewire/IOFWDCL.h"
#include "firewire/IOFWIsochPort.h"
#include "firewire/IOFireWireController.h"
#include "SimFireWire/SimIsochStream.h"
#include "support/BoundedWait.h"

namespace
{
constexpr UInt32 kHostOut = 3;
constexpr UInt32 kHostIn = 5;
constexpr UInt32 kStartWord = SimReg::kIsocStart | kHostOut << 24 | kHostIn << 16;
constexpr UInt32 kStopWord = SimReg::kIsocStop | kHostOut << 24 | kHostIn << 16;

DCLCommand* EngineCmd(void* c)
{
    return static_cast<DCLCommand*>(c);
}

// A program that moves one packet per cycle forever, counting the packets and keeping the
// cycle-time register stamped before each.
struct LoopProgram
{
    DCLLabel label{};
    DCLPtrTimeStamp stamp{};
    DCLTransferPacket transfer{};
    DCLCallProc count{};
    DCLJump jump{};
    uint8_t buffer[1024] = {};
    int packets = 0;
    UInt32 lastStamp = 0;
    std::vector<UInt32> stamps;

    explicit LoopProgram(bool talking)
    {
        label = {EngineCmd(&stamp), 0, kDCLLabelOp};
        stamp = {EngineCmd(&transfer), 0, kDCLPtrTimeStampOp, &lastStamp};
        transfer = {EngineCmd(&count), 0, UInt32(talking ? kDCLSendPacketOp : kDCLReceivePacketOp), buffer,
                    talking ? 8u : UInt32(sizeof buffer)};
        count = {EngineCmd(&jump), 0, kDCLCallProcOp, &Count, reinterpret_cast<DCLCallProcDataType>(this)};
        jump = {nullptr, 0, kDCLJumpOp, &label};
    }
    static void Count(DCLCommand* c)
    {
        auto* self = reinterpret_cast<LoopProgram*>(reinterpret_cast<DCLCallProc*>(c)->procData);
        ++self->packets;
        self->stamps.push_back(self->lastStamp);
    }
};

class SimIsochEngineTest : public SimBusTest
{
protected:
    void SetUp() override
    {
        SimBusTest::SetUp();
        fIface = Plug(1);
        fBus->SetIsochObserver(
            [this](const SimFireWireBus::IsochStreamEvent& e)
            {
                std::lock_guard<std::mutex> lock(fMutex);
                fEvents.push_back(e);
            });
    }
    void TearDown() override
    {
        for (IOFWLocalIsochPort* p : {fTalker, fListener})
            if (p)
            {
                p->stop();
                p->release();
            }
        SimBusTest::TearDown();
    }
    // A host port on channel with the program, allocated and started.
    IOFWLocalIsochPort* StartPort(LoopProgram& program, bool talking, UInt32 channel)
    {
        IOFWLocalIsochPort* port =
            fBus->Controller()->createLocalIsochPort(talking, EngineCmd(&program.label));
        EXPECT_NE(port, nullptr);
        if (!port)
            return nullptr;
        EXPECT_EQ(port->allocatePort(kFWSpeed400MBit, channel), kIOReturnSuccess);
        EXPECT_EQ(port->start(), kIOReturnSuccess);
        EXPECT_TRUE(port->IsRunning());
        return port;
    }
    void StartPorts(UInt32 out = kHostOut, UInt32 in = kHostIn)
    {
        fTalker = StartPort(fTx, true, out);
        fListener = StartPort(fRx, false, in);
    }
    std::vector<SimFireWireBus::IsochStreamEvent> Events()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fEvents;
    }

    SimFireWireInterface* fIface = nullptr;
    LoopProgram fTx{true}, fRx{false};
    IOFWLocalIsochPort* fTalker = nullptr;
    IOFWLocalIsochPort* fListener = nullptr;
    std::mutex fMutex;
    std::vector<SimFireWireBus::IsochStreamEvent> fEvents;
};
} // namespace

TEST_F(SimIsochEngineTest, BothProgramsRunWithTheStreamOnTheirChannelsWhicheverStartsFirst)
{
    for (bool portsFirst : {false, true})
    {
        SCOPED_TRACE(portsFirst ? "ports before the start word" : "start word before the ports");
        fTx.packets = fRx.packets = 0;
        fEvents.clear();
        if (portsFirst)
        {
            StartPorts();
            MachineClock::Advance(5 * kMs);
            EXPECT_EQ(fTx.packets, 0) << "no stream on the channel yet";
            EXPECT_EQ(fBus->IsochPumps(), 0u);
        }
        ASSERT_EQ(Write(fIface, SimReg::kIsocControl, kStartWord), kIOReturnSuccess);
        if (!portsFirst)
            StartPorts();
        ASSERT_EQ(fBus->IsochPumps(), 1u);
        std::shared_ptr<SimAudioStreamModel> model = fIface->StreamModel();
        ASSERT_EQ(Events().size(), 1u);
        EXPECT_TRUE(Events()[0].started);
        EXPECT_EQ(Events()[0].iface, fIface);
        EXPECT_EQ(Events()[0].model, model);

        // 10 ms: 80 cycles, each with one packet each way.
        MachineClock::Advance(10 * kMs);
        EXPECT_GE(fTx.packets, 79);
        EXPECT_LE(fTx.packets, 81);
        EXPECT_GE(fRx.packets, 79);
        EXPECT_LE(fRx.packets, 81);
        EXPECT_EQ(model->MalformedPackets(), uint64_t(fTx.packets))
            << "the host's packets reached the interface";
        UInt32 header = 0;
        std::memcpy(&header, fRx.buffer, 4);
        EXPECT_EQ(header >> 4 & 0xF, 0xAu) << "an isochronous packet was received";

        // The stop word ends the pump: the programs stand still, the transmitter's state is told.
        ASSERT_EQ(Write(fIface, SimReg::kIsocControl, kStopWord), kIOReturnSuccess);
        EXPECT_EQ(fBus->IsochPumps(), 0u);
        ASSERT_EQ(Events().size(), 2u);
        EXPECT_FALSE(Events()[1].started);
        ASSERT_TRUE(Events()[1].transmitState.has_value());
        EXPECT_EQ(*Events()[1].transmitState, SimDCLRunner::State::kRunning);
        const int sent = fTx.packets, received = fRx.packets;
        MachineClock::Advance(10 * kMs);
        EXPECT_EQ(fTx.packets, sent);
        EXPECT_EQ(fRx.packets, received);

        for (IOFWLocalIsochPort** p : {&fTalker, &fListener})
        {
            (*p)->stop();
            (*p)->release();
            *p = nullptr;
        }
        EXPECT_EQ(Events().size(), 2u) << "nothing more to stop";
    }
}

TEST_F(SimIsochEngineTest, AStoppedPortsProgramStopsAndTheLastPortEndsThePump)
{
    ASSERT_EQ(Write(fIface, SimReg::kIsocControl, kStartWord), kIOReturnSuccess);
    StartPorts();
    MachineClock::Advance(5 * kMs);

    // Once stop returns the program is the caller's again: it never runs after that.
    fTalker->stop();
    EXPECT_FALSE(fTalker->IsRunning());
    const int sent = fTx.packets, received = fRx.packets;
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(fTx.packets, sent);
    EXPECT_GT(fRx.packets, received) << "the receive program goes on";
    EXPECT_EQ(fBus->IsochPumps(), 1u);

    fListener->stop();
    EXPECT_EQ(fBus->IsochPumps(), 0u);
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_FALSE(Events()[1].started);
    EXPECT_EQ(Events()[1].transmitState, SimDCLRunner::State::kRunning) << "as it was when its port stopped";

    // The ports start again on the same stream: a new pump.
    ASSERT_EQ(fTalker->start(), kIOReturnSuccess);
    EXPECT_EQ(fBus->IsochPumps(), 1u);
    MachineClock::Advance(5 * kMs);
    EXPECT_GT(fTx.packets, sent);
    ASSERT_EQ(Write(fIface, SimReg::kIsocControl, kStopWord), kIOReturnSuccess);
}

TEST_F(SimIsochEngineTest, PortsStartButNoProgramRunsOffTheStreamsChannelsOrWithTheEngineOff)
{
    struct Case
    {
        const char* name;
        bool engine;
        UInt32 out, in;
    };
    const Case cases[] = {
        {.name = "other channels", .engine = true, .out = kHostOut + 1, .in = kHostIn + 1},
        {.name = "channels swapped", .engine = true, .out = kHostIn, .in = kHostOut},
        {.name = "engine off", .engine = false, .out = kHostOut, .in = kHostIn},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fBus->SetRunsIsochPrograms(c.engine);
        EXPECT_EQ(fBus->RunsIsochPrograms(), c.engine);
        fTx.packets = fRx.packets = 0;
        ASSERT_EQ(Write(fIface, SimReg::kIsocControl, kStartWord), kIOReturnSuccess);
        StartPorts(c.out, c.in);
        MachineClock::Advance(10 * kMs);
        EXPECT_EQ(fTx.packets, 0);
        EXPECT_EQ(fRx.packets, 0);
        EXPECT_EQ(fBus->IsochPumps(), 0u);
        EXPECT_TRUE(Events().empty());
        ASSERT_EQ(Write(fIface, SimReg::kIsocControl, kStopWord), kIOReturnSuccess);
        for (IOFWLocalIsochPort** p : {&fTalker, &fListener})
        {
            (*p)->stop();
            (*p)->release();
            *p = nullptr;
        }
    }
}

// However many cycles the bus runs per wake-up, the programs see the same cycles: after every
// drive of the clock (whole, part or odd milliseconds) each program has moved the same packets,
// and every packet is stamped with the register at its own cycle's start, one cycle after the other.
TEST_F(SimIsochEngineTest, BatchedCyclesLookAsIfEachRanOnItsOwn)
{
    const uint64_t steps[] = {3 * kMs, 300'000, 7'050'000, 125'000, 1, 20 * kMs};
    std::vector<int> packetsPerRun[2]; // after each step: transmitted, received
    for (const uint32_t cycles : {1u, 8u, SimFireWireBus::kMaxCyclesPerWakeup})
    {
        SCOPED_TRACE("cycles per wake-up " + std::to_string(cycles));
        fBus->SetCyclesPerWakeup(cycles);
        EXPECT_EQ(fBus->CyclesPerWakeup(), cycles);
        for (LoopProgram* program : {&fTx, &fRx})
        {
            program->packets = 0;
            program->stamps.clear();
        }
        // The same phase to the cycles each time: 37 microseconds past a whole millisecond.
        MachineClock::RunUntil((MachineClock::NowNs() / kMs + 2) * kMs + 37'000);
        ASSERT_EQ(Write(fIface, SimReg::kIsocControl, kStartWord), kIOReturnSuccess);
        StartPorts();
        std::vector<int> tx, rx;
        for (uint64_t step : steps)
        {
            MachineClock::Advance(step);
            tx.push_back(fTx.packets);
            rx.push_back(fRx.packets);
        }
        if (packetsPerRun[0].empty())
        {
            packetsPerRun[0] = tx;
            packetsPerRun[1] = rx;
        }
        EXPECT_EQ(tx, packetsPerRun[0]);
        EXPECT_EQ(rx, packetsPerRun[1]);
        for (const std::vector<UInt32>* stamps : {&fTx.stamps, &fRx.stamps})
        {
            ASSERT_GT(stamps->size(), 200u);
            // The stamp before a packet is taken when the packet before it completes (the link
            // runs on to the next transfer at once): the first two carry the first cycle.
            EXPECT_EQ((*stamps)[1], (*stamps)[0]);
            for (size_t i = 2; i < stamps->size(); ++i)
            {
                const UInt32 a = (*stamps)[i - 1], b = (*stamps)[i];
                const UInt32 cycleA = (a >> 25) * 8000 + (a >> 12 & 0x1FFF);
                const UInt32 cycleB = (b >> 25) * 8000 + (b >> 12 & 0x1FFF);
                ASSERT_EQ(cycleB, cycleA + 1) << "packet " << i;
                ASSERT_EQ(b & 0xFFF, a & 0xFFF) << "packet " << i;
            }
        }
        ASSERT_EQ(Write(fIface, SimReg::kIsocControl, kStopWord), kIOReturnSuccess);
        for (IOFWLocalIsochPort** p : {&fTalker, &fListener})
        {
            (*p)->stop();
            (*p)->release();
            *p = nullptr;
        }
    }
}

namespace
{
// A receive program of one packet per cycle whose completion can hold the bus's clock runner, as a
// model that costs more than a cycle does on the real clock, until a further command has been
// submitted; after the hold it counts the cycles whose packets the interface sent (the cycles run)
// before the bus's next transaction reaches a node.
struct HoldingProgram
{
    DCLLabel label{};
    DCLTransferPacket transfer{};
    DCLCallProc proc{};
    DCLJump jump{};
    uint8_t buffer[1024] = {};
    SimFireWireBus* bus = nullptr;
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<uint64_t> heldAt{0};
    unsigned submissionsBefore = 0;
    unsigned transactionsBefore = 0;
    std::atomic<bool> counting{false};
    std::atomic<int> cyclesBeforeTransaction{0};
    std::atomic<bool> holdTimedOut{false};

    HoldingProgram()
    {
        label = {EngineCmd(&transfer), 0, kDCLLabelOp};
        transfer = {EngineCmd(&proc), 0, UInt32(kDCLReceivePacketOp), buffer, UInt32(sizeof buffer)};
        proc = {EngineCmd(&jump), 0, kDCLCallProcOp, &Completed, reinterpret_cast<DCLCallProcDataType>(this)};
        jump = {nullptr, 0, kDCLJumpOp, &label};
    }
    static void Completed(DCLCommand* c)
    {
        auto* self = reinterpret_cast<HoldingProgram*>(reinterpret_cast<DCLCallProc*>(c)->procData);
        if (self->counting)
        {
            if (self->bus->TransactionCount() == self->transactionsBefore)
                ++self->cyclesBeforeTransaction;
            else
                self->counting = false;
        }
        if (!self->hold.exchange(false))
            return;
        self->transactionsBefore = self->bus->TransactionCount();
        self->heldAt = MachineClock::NowNs();
        self->held = true;
        const uint64_t guard = self->heldAt + uint64_t(testsupport::kGuardMs) * kMs;
        while (self->bus->SubmissionCount() == self->submissionsBefore)
        {
            if (MachineClock::NowNs() > guard)
            {
                self->holdTimedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        self->counting = true;
    }
};

IOReturn WriteOnRealClock(SimFireWireInterface* iface, UInt32 reg, UInt32 value)
{
    UInt32 be = OSSwapHostToBigInt32(value);
    IOFWWriteQuadCommand* cmd = iface->Unit()->createWriteQuadCommand(FWAddress(0xFFFF, reg), &be, 1);
    IOReturn r = cmd->submit();
    cmd->release();
    return r;
}
} // namespace

// On the real clock a pump whose clock runner is held far past the cycles due (a model slower than
// the bus) does not work through the backlog: it loses the cycles and counts them, the host's
// transmit program keeping pace, and a register write made while it was held reaches the interface
// after a bounded number of cycles, not after the whole backlog.
TEST(SimIsochEngineOnTheRealClock, APumpHeldBehindLosesTheCyclesAndRegisterTrafficGoesOn)
{
    constexpr uint64_t kHoldNs = 600 * kMs; // 4800 cycles, the write's transaction due after them
    for (const uint32_t batch : {1u, 8u, SimFireWireBus::kMaxCyclesPerWakeup})
    {
        SCOPED_TRACE("cycles per wake-up " + std::to_string(batch));
        MachineClock::UseRealClock();
        auto bus = std::make_unique<SimFireWireBus>();
        bus->SetCyclesPerWakeup(batch);
        SimFireWireInterface* iface = bus->AddInterface(1);
        ASSERT_NE(iface, nullptr);
        ASSERT_EQ(WriteOnRealClock(iface, SimReg::kIsocControl, kStartWord), kIOReturnSuccess);
        LoopProgram tx(true);
        HoldingProgram rx;
        rx.bus = bus.get();
        IOFWLocalIsochPort* ports[2] = {
            bus->Controller()->createLocalIsochPort(true, EngineCmd(&tx.label)),
            bus->Controller()->createLocalIsochPort(false, EngineCmd(&rx.label)),
        };
        ASSERT_NE(ports[0], nullptr);
        ASSERT_NE(ports[1], nullptr);
        ASSERT_EQ(ports[0]->allocatePort(kFWSpeed400MBit, kHostOut), kIOReturnSuccess);
        ASSERT_EQ(ports[1]->allocatePort(kFWSpeed400MBit, kHostIn), kIOReturnSuccess);
        ASSERT_EQ(ports[0]->start(), kIOReturnSuccess);
        ASSERT_EQ(ports[1]->start(), kIOReturnSuccess);
        ASSERT_EQ(bus->IsochPumps(), 1u);

        // Hold the runner in a cycle's completion, and write a register meanwhile.
        rx.submissionsBefore = bus->SubmissionCount();
        rx.hold = true;
        testsupport::SpinUntil([&] { return rx.held.load(); }, testsupport::kGuardMs,
                               "the transmit program's completion");
        // The write goes out once the real clock has left the held cycles far behind: every cycle
        // of the hold is due before the write's transaction.
        testsupport::SpinUntil([&] { return MachineClock::NowNs() >= rx.heldAt + kHoldNs; },
                               testsupport::kGuardMs, "the end of the hold");
        std::promise<IOReturn> written;
        std::future<IOReturn> done = written.get_future();
        std::thread writer(
            [&] { written.set_value(WriteOnRealClock(iface, SimReg::kStatusAddressLo, 0xFFFFFFFF)); });
        const bool answered =
            done.wait_for(std::chrono::milliseconds(testsupport::kGuardMs)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the register write was never answered";
        EXPECT_FALSE(rx.holdTimedOut.load()) << "the write was never submitted";
        if (answered)
        {
            EXPECT_EQ(done.get(), kIOReturnSuccess);
            // At most the cycles of the allowed lateness and a batch either side of it.
            const int bound =
                int(SimIsochStreamPump::kMostLateNs / SimIsochStreamPump::kCycleNs + 2 * batch + 2);
            EXPECT_LE(rx.cyclesBeforeTransaction.load(), bound) << "the write waited for the backlog";
            EXPECT_GE(bus->LostIsochCycles(), kHoldNs / SimIsochStreamPump::kCycleNs / 2)
                << "the cycles of the hold are lost";
        }
        const uint64_t lost = bus->LostIsochCycles();
        for (IOFWLocalIsochPort* p : ports)
        {
            p->stop();
            p->release();
        }
        // The host's transmit program kept pace with the bus through the lost cycles.
        EXPECT_GE(uint64_t(tx.packets), lost);
        bus.reset(); // completes a command still under way
        testsupport::JoinWithin(writer, testsupport::kGuardMs, "the register write's thread");
    }
    MachineClock::UseRealClock();
}
