// The effects meter stream decoder over ten seconds of a 192 kHz meter stream of the Karvo mk3
// (300 frames, each meter byte four stream bytes): every frame fetched in 256-byte requests,
// reassembled, decoded into words and stored in the model's meter values. The "memcpy_ratio"
// counter is the decode time over the time of one memcpy of the same stream bytes; the
// "allocations" counter is what the decoder allocated while it decoded the ten seconds (0: the
// fetch and decode path allocates nothing).
#include "AllocationCount.h"
#include "MemcpyBaseline.h"

#include "links/ChannelEnabledMap.h"
#include "links/LevelMeterSubsystemFX.h"
#include "model/DeviceFXModels.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace
{
constexpr int kSeconds = 10;
constexpr int kFramesPerSecond = 30;

// Serves the stream from one buffer as the driver serves its queue.
struct StreamClient : LevelMeterSubsystemFX::CoreDeviceClient
{
    std::vector<uint8_t> stream;
    size_t position = 0;
    unsigned long GetInputCount() override { return 28; }
    bool IsInputInStereoPair(unsigned long) override { return false; }
    void GetNextLevelMeterPacket(LevelMeterPacketRequest const* request,
                                 LevelMeterPacketResults* results) override
    {
        results->fCount = 0;
        if (request->fBytesWanted == 0 || stream.size() - position < request->fBytesWanted)
            return;
        std::memcpy(results->fData, stream.data() + position, request->fBytesWanted);
        results->fCount = request->fBytesWanted;
        position = std::min(stream.size(), position + request->fBytesWanted + request->fDiscardAfterRead);
    }
};

std::vector<uint8_t> MeterStream(VardexFX::LevelMeterIndicesBase const& layout, int c)
{
    std::vector<uint8_t> out;
    const int words = layout.GetNumMeterBytes() / 4;
    for (int frame = 0; frame < kSeconds * kFramesPerSecond; ++frame)
    {
        for (int k = 0; k < 8 * c; ++k)
            out.push_back(0xFF);
        for (int w = 0; w < words; ++w)
        {
            const float v = float((frame + w) % 97) / 97.0f;
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b)
                for (int k = 0; k < c; ++k)
                    out.push_back(uint8_t(bits >> (8 * b)));
        }
        out.insert(out.end(), size_t(layout.GetNumPadBytes() * c), 0);
    }
    return out;
}

void BM_MeterDecoder192kHzTenSeconds(benchmark::State& state)
{
    DeviceInfo info;
    info.fDevType = 10;
    auto model = CreateDeviceFXModel(info);
    auto map = ChannelEnabledMap::Create(10);
    const auto mode = VardexFX::SampleRateMode(5);
    map->BuildChannelMaps(mode, 0, 0, 0, 0);
    StreamClient client;
    client.stream = MeterStream(map->GetLevelMeterIndices(), 4);
    LevelMeterSubsystemFX decoder(&client, model.get(), map.get());
    decoder.SetSampleRateMultiplier(VardexFX::GetSampleRateMult(mode));
    long allocations = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        client.position = 0;
        benchsupport::StartCounting();
        const auto t0 = std::chrono::steady_clock::now();
        decoder.UpdateLevelMeters();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        allocations += benchsupport::StopCounting();
        seconds += d.count();
    }
    if (client.position != client.stream.size() || decoder.GetSyncState() != 1)
        state.SkipWithError("the stream was not decoded to its end");
    const double perPass = seconds / double(state.iterations());
    state.counters["stream_bytes"] = double(client.stream.size());
    state.counters["memcpy_ratio"] = perPass / benchsupport::MemcpySeconds(client.stream.size());
    state.counters["allocations"] = double(allocations) / double(state.iterations());
    state.SetBytesProcessed(int64_t(client.stream.size()) * int64_t(state.iterations()));
}
BENCHMARK(BM_MeterDecoder192kHzTenSeconds)->Unit(benchmark::kMillisecond);
} // namespace
