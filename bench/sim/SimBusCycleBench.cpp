// What the simulated bus costs per millisecond of streaming: interfaces that play and record at
// 48 kHz with loopback, their pumps running eight bus cycles per wake-up as on the real clock, and
// each pass one millisecond of the virtual clock (one wake-up: 8 cycles per interface, each a
// transmit packet taken in and an input packet made and received).
//
// BM_SimBusMillisecond/N: N interfaces. Each has a transmit ring of 128 packets (of 8 frames, or
// header only in every fourth cycle, as a host sends at 48 kHz) and a receive ring of 128 packets,
// a call-procedure every 8 packets and a jump back at the end, as a driver's programs have.
// "sim_us" is the median pass, "best_us" the best; "copy_us" the baseline, timed in the same run:
// a plain copy of the same packet bytes (each cycle's transmit packet and input packet once each);
// "x_copy" = sim / copy (lower is cheaper).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <memory>
#include <vector>

#include "clock/MachineClock.h"
#include "firewire/IOFWDCL.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimIsochStream.h"

namespace
{
constexpr uint32_t kFrames = 8;   // frames per packet at 48 kHz
constexpr uint32_t kQuadlets = 9; // a frame: the stamp quadlet and 10 channels of 24 bits
constexpr uint32_t kChannels = 10;
constexpr uint32_t kRing = 128;    // packets per program (the dbc comes round with it)
constexpr uint32_t kCallEvery = 8; // a call-procedure after every 8 packets
constexpr uint32_t kPacketBytes = 8 + kFrames * kQuadlets * 4;

uint32_t RegisterAt(uint64_t ns)
{
    const uint64_t ticks = ns * 24576 / 1'000'000;
    return uint32_t((ticks / 24576000) & 127) << 25 | uint32_t(ticks % 24576000 / 3072) << 12 |
           uint32_t(ticks % 3072);
}

// Seconds on the steady clock (a pass preempted on a busy machine is an outlier the median leaves
// out; the thread's CPU clock costs more to read here than a pass's copy baseline takes).
double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Nothing(DCLCommand*) {}

DCLCommand* Cmd(void* c)
{
    return static_cast<DCLCommand*>(c);
}

// A ring of transfer commands: label, the transfers (a call-procedure after every kCallEvery),
// and a jump back to the label.
struct Ring
{
    DCLLabel label = {};
    DCLTransferPacket transfers[kRing] = {};
    DCLCallProc calls[kRing / kCallEvery] = {};
    DCLJump jump = {};
    std::vector<uint8_t> buffers;

    Ring(bool talking, uint32_t bufferBytes) : buffers(size_t(kRing) * bufferBytes)
    {
        label.opcode = kDCLLabelOp;
        DCLCommand** next = &label.pNextDCLCommand;
        for (uint32_t i = 0; i < kRing; ++i)
        {
            DCLTransferPacket& t = transfers[i];
            t.opcode = talking ? kDCLSendPacketStartOp : kDCLReceivePacketStartOp;
            t.buffer = buffers.data() + size_t(i) * bufferBytes;
            t.size = bufferBytes;
            *next = Cmd(&t);
            next = &t.pNextDCLCommand;
            if ((i + 1) % kCallEvery == 0)
            {
                DCLCallProc& c = calls[i / kCallEvery];
                c.opcode = kDCLCallProcOp;
                c.proc = &Nothing;
                *next = Cmd(&c);
                next = &c.pNextDCLCommand;
            }
        }
        jump.opcode = kDCLJumpOp | kFWDCLOpDynamicFlag;
        jump.pJumpDCLLabel = &label;
        *next = Cmd(&jump);
    }
};

// Fills the transmit ring as a host sends at 48 kHz: three data packets in four cycles (CIP header,
// continuous dbc, frames stamped 512 ticks apart, samples counting up), then one header only.
void FillTransmit(Ring& ring)
{
    uint8_t dbc = 0;
    uint32_t ticks = 0;
    for (uint32_t i = 0; i < kRing; ++i)
    {
        uint8_t* p = ring.buffers.data() + size_t(i) * kPacketBytes;
        // A data packet's dbc counts its own blocks in; a header-only packet repeats the last.
        const bool data = i % 4 != 3;
        if (data)
            dbc = uint8_t(dbc + kFrames);
        const uint8_t header[8] = {0x02, kQuadlets, 0x04, dbc, 0x82, 0x22, 0xFF, 0xFF};
        std::memcpy(p, header, 8);
        if (!data)
        {
            ring.transfers[i].size = 8;
            continue;
        }
        for (uint32_t f = 0; f < kFrames; ++f, ticks += 512)
        {
            uint8_t* frame = p + 8 + f * kQuadlets * 4;
            const uint32_t stamp = (ticks / 3072 % 8000) << 12 | ticks % 3072;
            frame[0] = uint8_t(stamp >> 24);
            frame[1] = uint8_t(stamp >> 16);
            frame[2] = uint8_t(stamp >> 8);
            frame[3] = uint8_t(stamp);
            for (uint32_t b = 4; b < kQuadlets * 4; ++b)
                frame[b] = uint8_t(i * 31 + f * 7 + b);
        }
    }
}

struct Interface
{
    Ring transmit{true, kPacketBytes};
    Ring receive{false, 4 + kPacketBytes};
    SimAudioStreamModel model{SimAudioStreamFormat{kFrames, kQuadlets, kChannels, 0, 2, 0}, 48000};
    std::unique_ptr<SimIsochStreamPump> pump;

    Interface()
    {
        FillTransmit(transmit);
        model.SetLoopback(true);
        model.SetKeepReceived(false);
        pump = std::make_unique<SimIsochStreamPump>(&model, Cmd(&transmit.label), Cmd(&receive.label),
                                                    &RegisterAt, 8);
    }
};

// One millisecond's packet bytes copied as plainly as can be: best of 50 passes.
double CopySeconds(size_t interfaces)
{
    const size_t cycles = 8 * interfaces;
    std::vector<uint8_t> from(cycles * 2 * kPacketBytes, 1), to(from.size());
    double best = 1e9;
    for (int pass = 0; pass < 50; ++pass)
    {
        const double t0 = Seconds();
        for (size_t c = 0; c < 2 * cycles; ++c)
        {
            std::memcpy(to.data() + c * kPacketBytes, from.data() + c * kPacketBytes, kPacketBytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        best = std::min(best, Seconds() - t0);
    }
    return best;
}

void BM_SimBusMillisecond(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    MachineClock::UseVirtualClock(1'000'000'000);
    std::vector<double> times;
    {
        std::vector<std::unique_ptr<Interface>> interfaces;
        for (size_t i = 0; i < n; ++i)
            interfaces.push_back(std::make_unique<Interface>());
        for (auto& i : interfaces)
            i->pump->Start();
        MachineClock::Advance(10'000'000); // streams under way
        for (auto _ : state)
        {
            const double t0 = Seconds();
            MachineClock::Advance(1'000'000);
            times.push_back(Seconds() - t0);
        }
        for (auto& i : interfaces)
            i->pump->Stop();
        uint64_t errors = 0;
        for (auto& i : interfaces)
            errors += i->model.MalformedPackets() + i->model.Underruns() + i->model.DbcErrors();
        if (errors)
            state.SkipWithError("the streams did not run cleanly");
    }
    MachineClock::UseRealClock();
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double copy = CopySeconds(n);
    state.counters["sim_us"] = median * 1e6;
    state.counters["best_us"] = times.front() * 1e6;
    state.counters["copy_us"] = copy * 1e6;
    state.counters["x_copy"] = median / copy;
}
BENCHMARK(BM_SimBusMillisecond)->Arg(1)->Arg(4)->Iterations(5000)->Unit(benchmark::kMicrosecond);
} // namespace
