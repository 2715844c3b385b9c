// The transcoder's ordered delivery of 16 buffered full-raster frames (worker decoding while the
// host thread feeds and takes), and the baseline: the same 16 frames decoded serially by one
// decoder on the calling thread. The transcoder's counter "vs_serial" is its time over the
// baseline's, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "OrvoVOut/Transcoder.h"
#include "TranscoderSupport.h"

using namespace transcodertest;

namespace
{
constexpr int kFrames = 16;

// Source material common to both benchmarks. The fill value passed to EncodedFrame runs from 40 to
// 160 in steps of 8, so it stays within uint8_t and the frames differ.
struct Frames
{
    Frames()
    {
        for (int i = 0; i < kFrames; i++)
            captured.push_back(std::make_unique<CapturedFrame>(EncodedFrame(uint8_t(40 + 8 * i)), i));
    }
    std::vector<std::unique_ptr<CapturedFrame>> captured;
};

Frames& TheFrames()
{
    static Frames frames;
    return frames;
}

void DecodeSerially(ChannelDecompressor& decoder, std::vector<uint8_t>& picture)
{
    for (auto& f : TheFrames().captured)
        decoder.Decompress(f->fPictureData, kFrameBytes, picture.data(), int(kRowBytes),
                           ChannelDecompressor::kFullFrame);
}

// Gives the mean time of one pass over the 16 frames, not of one frame. The decoder and picture
// are made before the clock starts, so their setup is left out.
double SerialSeconds()
{
    ChannelDecompressor decoder(kDVCPro720FullRaster, k2vuy);
    std::vector<uint8_t> picture(size_t(kRowBytes) * kHeight);
    const auto start = std::chrono::steady_clock::now();
    constexpr int kRounds = 3;
    for (int i = 0; i < kRounds; i++)
        DecodeSerially(decoder, picture);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}
} // namespace

static void BM_SerialDecode16(benchmark::State& state)
{
    ChannelDecompressor decoder(kDVCPro720FullRaster, k2vuy);
    std::vector<uint8_t> picture(size_t(kRowBytes) * kHeight);
    for (auto _ : state)
    {
        DecodeSerially(decoder, picture);
        benchmark::DoNotOptimize(picture.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
// Real time is used so this row compares directly with the transcoder's, whose decoding happens
// off the calling thread.
BENCHMARK(BM_SerialDecode16)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_TranscoderOrdered16(benchmark::State& state)
{
    Frames& frames = TheFrames();
    // Measured before the transcoder exists, so its worker can't compete with the baseline for the
    // processor.
    const double serial = SerialSeconds();
    FullRasterTranscoder transcoder(kWidth, kHeight, vdig::Code("2vuy"));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        size_t lent = 0;
        int delivered = 0;
        TranscoderFrame* handed = nullptr;
        // Lends the captured frames in order, then returns null once 16 are out. The pointers are
        // borrowed: `captured` keeps ownership, so the next iteration can lend the same frames
        // again.
        const FullRasterTranscoder::FrameSource source = [&]() -> std::unique_ptr<VideoMode::AutoFrame>
        {
            if (lent >= frames.captured.size())
                return nullptr;
            return std::make_unique<VideoMode::AutoFrame>(nullptr, frames.captured[lent++].get());
        };
        while (delivered < kFrames)
        {
            // The previous picture goes back before asking for another. This is null on the first
            // pass and after an empty poll.
            transcoder.ReleaseFrame(handed);
            handed = transcoder.Exchange(source);
            if (handed)
            {
                benchmark::DoNotOptimize(handed->Picture());
                ++delivered;
            }
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100)); // as a host polling
        }
        // The loop ends with the sixteenth frame still held, so it is returned before the next
        // iteration.
        transcoder.ReleaseFrame(handed);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations() * kFrames);
    // Time per iteration over the serial pass: 20 ms against 40 ms gives 0.5.
    state.counters["vs_serial"] = elapsed / double(state.iterations()) / serial;
}
BENCHMARK(BM_TranscoderOrdered16)->Unit(benchmark::kMillisecond)->UseRealTime();
