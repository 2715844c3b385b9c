// Software-compressed SD playback frames through the Open I/O plug-in: the host's 720 x 480 '2vuy'
// frames pushed to the playback compressor, encoded to DV on its thread and moved one per step by the
// hardware queue onto the card's frames (single-frame playback: a step as soon as a frame is there).
// A batch of frames is timed from the first push to the last frame on the card, so that the two
// threads overlap as they do in playback. The baseline is the compressor's encoder alone on the same
// frame. The counter "x_compressor" is the time per frame over the encoder's, measured in the same
// run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "HardwareQueue.h"
#include "PlaybackCompressor.h"
#include "StreamingTestSupport.h"
#include "firewire/FireWireVideoFormat.h"

using namespace AvidPlugIn;

namespace
{
constexpr uint32_t kQueueBenchWidth = 720, kQueueBenchHeight = 480;
constexpr int kQueueBenchBatch = 12;

// The scripted playback mode at a high frame rate: an idle queue looks for the next buffer every
// frame period, and this keeps that look from dominating a batch's end.
class QueueBenchMode : public avidtest::ScriptedMode
{
public:
    using ScriptedMode::ScriptedMode;
    double GetFrameRate() override { return 1000.0; }
};

// A picture with detail in it: a diagonal ramp of luma over mid-grey chroma.
void FillQueueBenchPicture(unsigned char* bytes, size_t size)
{
    const size_t rowBytes = kQueueBenchWidth * 2;
    for (size_t i = 0; i + 1 < size; i += 2)
    {
        const size_t x = (i % rowBytes) / 2, y = i / rowBytes;
        bytes[i] = 0x80;
        bytes[i + 1] = static_cast<unsigned char>(16 + (x + 3 * y) % 220);
    }
}

// The simulated card with a scripted playback mode of the DV format, its queue started in
// single-frame mode and a compressor in front of it.
struct QueueBenchRig
{
    QueueBenchRig()
    {
        ok = card.Open() && card.device->AcquireHardware();
        if (!ok)
            return;
        params = new avidtest::RecordingTOFParams;
        tof = std::make_unique<avidtest::ClockedTOFThread>(card.device.get(), params, 0);
        dv.emplace(card.device->GetConfig(), FireWireVideo::FourCC("dvc "), 0x424);
        host.emplace(card.device->GetConfig(), FireWireVideo::FourCC("2vuy"), 0x24);
        mode = std::make_unique<QueueBenchMode>(*card.device->GetIsoc().get(), *dv, false);
        mode->available = 1 << 30;
        card.device->GetIsoc()->SetMode(mode.get());
        card.device->genlock = true;
        queue = std::make_unique<HardwareQueue>(card.device.get(), tof.get());
        queue->SetSingleFrameMode(true);
        uint64_t first = 0;
        ok = queue->Start(0, first) == ACF_OK;
        compressor = std::make_unique<Compressor>(queue.get());
        compressor->SetFormats(*host, *dv);
        const uint32_t size = static_cast<uint32_t>(host->BytesPerFrame());
        for (auto*& b : sources)
        {
            b = new avidtest::HostVideoBuffer(kQueueBenchWidth, kQueueBenchHeight, 8, size);
            FillQueueBenchPicture(b->memory.data(), b->memory.size());
        }
    }
    ~QueueBenchRig()
    {
        if (compressor)
            compressor->TearDown();
        queue.reset();
        compressor.reset();
        mode.reset();
        tof.reset();
        if (card.device)
            card.device->ReleaseHardware();
        if (params)
            params->Release();
        for (auto* b : sources)
            if (b)
                b->Release();
    }
    int Submitted()
    {
        std::lock_guard<std::mutex> g(mode->lock);
        return mode->submitted;
    }
    // A batch of frames: pushed, encoded, and on the card's frames; false when they did not arrive
    // in time.
    bool Batch()
    {
        const int before = Submitted();
        for (auto* b : sources)
            compressor->Push(b);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Submitted() < before + kQueueBenchBatch)
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    avidtest::SimulatedPCICard card;
    avidtest::RecordingTOFParams* params = nullptr;
    std::unique_ptr<avidtest::ClockedTOFThread> tof;
    std::optional<VideoFormat> dv, host;
    std::unique_ptr<QueueBenchMode> mode;
    std::unique_ptr<HardwareQueue> queue;
    std::unique_ptr<Compressor> compressor;
    avidtest::HostVideoBuffer* sources[kQueueBenchBatch] = {};
    bool ok = false;
};

// The encoder alone: the same frame, the same format and flags as the compressor uses.
struct QueueBenchEncoder
{
    explicit QueueBenchEncoder(const QueueBenchRig& rig)
        : picture(rig.sources[0]->memory), encoded(rig.dv->BytesPerFrame())
    {
        encoder.SetFormat(*rig.dv, Zorbine::Compressor::kSource2vuy);
    }
    bool Encode() { return encoder.CompressFrame(encoded.data(), picture.data(), int(kQueueBenchWidth * 2)); }
    std::vector<unsigned char> picture, encoded;
    Zorbine::Compressor encoder;
};

double EncoderSecondsPerFrame(const QueueBenchRig& rig)
{
    QueueBenchEncoder encoder(rig);
    constexpr int kRounds = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; i++)
        encoder.Encode();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}
} // namespace

static void BM_CompressorAloneSD(benchmark::State& state)
{
    QueueBenchRig rig;
    if (!rig.ok)
    {
        state.SkipWithError("the simulated card did not start");
        return;
    }
    QueueBenchEncoder encoder(rig);
    for (auto _ : state)
        if (!encoder.Encode())
        {
            state.SkipWithError("the encoder refused the frame");
            break;
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompressorAloneSD)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_HardwareQueueStepWithCompressionSD(benchmark::State& state)
{
    QueueBenchRig rig;
    if (!rig.ok || !rig.Batch())
    {
        state.SkipWithError("the simulated card's playback did not start");
        return;
    }
    const double encoder = EncoderSecondsPerFrame(rig);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!rig.Batch())
        {
            state.SkipWithError("the frames did not reach the card");
            break;
        }
    const double perFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                            double(state.iterations() * kQueueBenchBatch);
    state.SetItemsProcessed(state.iterations() * kQueueBenchBatch);
    state.counters["x_compressor"] = perFrame / encoder;
}
BENCHMARK(BM_HardwareQueueStepWithCompressionSD)->Unit(benchmark::kMillisecond)->UseRealTime();
