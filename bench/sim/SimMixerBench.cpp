// What the simulated interfaces' mixing engine costs per millisecond of streaming: the largest
// effects model's mixer (the Karvo mk3's 28 inputs, 30 outputs and 8 mixes) at 48 kHz with every
// input carrying signal, every cross-point open and every mix assigned to an output pair, the
// loopback cable feeding the outputs back; one pass is 48 frames. With the argument 1 every
// input's and output pair's strip is on as well (all seven EQ bands, the high- and low-pass at
// order six, compressor and leveler) and the reverb with every input sending to it and every mix
// returning it. With the argument 2 the strips are on (the reverb off) and the inputs fall silent:
// a second of the signal rings the filters, then the computer plays silence, so every mix's inputs
// are silent (the mixes do no work) and the filters' memories ring down (to zero, not into
// subnormal numbers).
// "mix_us" is the median pass, "copy_us" the baseline timed in the same run: a plain copy of the
// same frames' bytes (the host's frame into the interface's); "x_copy" = mix / copy;
// "allocations" what the passes allocated (none: the engine runs inside the bus's batch).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "AllocationCount.h"
#include "SimModels/SimMixer.h"

namespace
{
constexpr uint32_t kFramesPerMs = 48;
constexpr uint32_t kFrameBytes = 3 * 40; // 2 status channels and 38 audio channels of 24 bits

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_SimMixerMillisecond(benchmark::State& state)
{
    SimMixer mixer;
    SimMixerLayout l;
    l.inputs = 28;
    l.outputs = 30;
    l.buses = 8;
    for (uint32_t i = 0; i < l.inputs; ++i)
    {
        l.inputAt[i] = int32_t(3 * (2 + i));
        l.meterInput[i] = int32_t(i);
    }
    for (uint32_t o = 0; o < l.outputs; ++o)
    {
        l.outputAt[o] = int32_t(3 * (2 + o));
        l.cableTo[o] = o < l.inputs ? int32_t(o) : -1;
        l.meterOutput[o] = int32_t(o);
    }
    l.returnAt[0] = 3 * 38;
    l.returnAt[1] = 3 * 39;
    mixer.SetLayout(l);
    // Every mix on an output pair, at a level that keeps the cable's loop from running away.
    mixer.Change(
        [&](SimMixerControls& c)
        {
            for (uint32_t b = 0; b < l.buses; ++b)
            {
                c.bus[b].assign = b;
                for (uint32_t i = 0; i < l.inputs; ++i)
                {
                    c.cross[b][i].fader = 0.01f;
                    c.cross[b][i].pan = -0.5f + float(i % 3) * 0.5f;
                }
            }
            if (state.range(0) == 0)
                return;
            const bool reverb = state.range(0) == 1;
            auto strip = [](SimMixerControls::Strip& s, uint32_t k)
            {
                s.eqOn = true;
                for (uint32_t band = 0; band < SimMixerControls::kBands; ++band)
                {
                    s.band[band].enabled = true;
                    s.band[band].gainDb = band % 2 ? 6.0f : -6.0f;
                    s.band[band].type = band == 0 || band == 6 ? 5 : uint8_t(k % 4);
                }
                s.dynamicsOn = true;
                s.compressor.on = true;
                s.compressor.thresholdDb = -30.0f;
                s.compressor.ratio = 4.0f;
                s.compressor.rms = k % 2;
                s.leveler.on = true;
            };
            for (uint32_t i = 0; i < l.inputs; ++i)
            {
                strip(c.input[i].strip, i);
                c.input[i].reverbSend = reverb ? 0.1f : 0.0f;
            }
            for (uint32_t p = 0; p < l.outputs / 2; ++p)
                strip(c.output[p].strip, p);
            for (uint32_t b = 0; b < l.buses; ++b)
                c.bus[b].reverbReturn = reverb ? 0.1f : 0.0f;
            c.reverb.on = reverb;
        });
    std::vector<uint8_t> host(kFramesPerMs * kFrameBytes), in(kFramesPerMs * kFrameBytes);
    for (size_t k = 0; k < host.size(); ++k)
        host[k] = uint8_t(k * 37 + 11);
    if (state.range(0) == 2)
    {
        for (uint32_t pass = 0; pass < 1000; ++pass)
            for (uint32_t f = 0; f < kFramesPerMs; ++f)
                mixer.Process(host.data() + f * kFrameBytes, in.data() + f * kFrameBytes,
                              SimLoopMode::kCable);
        std::fill(host.begin(), host.end(), 0);
    }
    std::vector<double> mixed, copied;
    mixed.reserve(1 << 20);
    copied.reserve(1 << 20);
    SimMixerLevels levels;
    long allocations = 0;
    for (auto _ : state)
    {
        const double t0 = Seconds();
        benchsupport::StartCounting();
        for (uint32_t f = 0; f < kFramesPerMs; ++f)
            mixer.Process(host.data() + f * kFrameBytes, in.data() + f * kFrameBytes, SimLoopMode::kCable);
        allocations += benchsupport::StopCounting();
        const double t1 = Seconds();
        for (uint32_t f = 0; f < kFramesPerMs; ++f)
            std::memcpy(in.data() + f * kFrameBytes, host.data() + f * kFrameBytes, kFrameBytes);
        benchmark::DoNotOptimize(in.data());
        const double t2 = Seconds();
        mixer.TakeLevels(levels); // the meter frame's, once in 33 ms in the interface
        mixed.push_back(t1 - t0);
        copied.push_back(t2 - t1);
    }
    auto median = [](std::vector<double>& v)
    {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double mix = median(mixed), copy = median(copied);
    state.counters["mix_us"] = mix * 1e6;
    state.counters["copy_us"] = copy * 1e6;
    state.counters["x_copy"] = copy > 0 ? mix / copy : 0;
    state.counters["allocations"] = double(allocations);
}
BENCHMARK(BM_SimMixerMillisecond)->ArgName("effects")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
} // namespace
