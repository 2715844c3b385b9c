// The link's isochronous engine: a host port's transfer program runs while the port runs and the
// interface streams on the port's channel, whichever starts first; it stops with the port, the
// interface's stop word, or the engine switched off.
#include "SimBusFixture.h"

#include <mutex>
#include <optional>
#include <vector>

#include "firewire/IOFWDCL.h"
#include "firewire/IOFWIsochPort.h"
#include "firewire/IOFireWireController.h"

namespace
{
constexpr UInt32 kHostOut = 3;
constexpr UInt32 kHostIn = 5;
constexpr UInt32 kStartWord = SimReg::kIsocStart | kHostOut << 24 | kHostIn << 16;
constexpr UInt32 kStopWord = SimReg::kIsocStop | kHostOut << 24 | kHostIn << 16;

DCLCommand* Cmd(void* c)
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
        label = {Cmd(&stamp), 0, kDCLLabelOp};
        stamp = {Cmd(&transfer), 0, kDCLPtrTimeStampOp, &lastStamp};
        transfer = {Cmd(&count), 0, UInt32(talking ? kDCLSendPacketOp : kDCLReceivePacketOp), buffer,
                    talking ? 8u : UInt32(sizeof buffer)};
        count = {Cmd(&jump), 0, kDCLCallProcOp, &Count, reinterpret_cast<DCLCallProcDataType>(this)};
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
        IOFWLocalIsochPort* port = fBus->Controller()->createLocalIsochPort(talking, Cmd(&program.label));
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
