// The video descriptor ring for one 1080-line 'v210' frame (5120 bytes a line): the table the
// driver builds over a frame ring whose every page lies apart from the next, in the progressive
// fill of a 1080p capture (entries of at most 1024 bytes) and the interlaced fill of a 1080i
// playback (each field's lines, at most 4096 bytes an entry).
//
// The baseline ("x_walk", our time / the baseline's; lower is faster): walking the same pieces of
// the same pages with the same limits through the scatter-gather cursor, without writing entries,
// timed the same way in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "PCIVideoModes.h"
#include "engine/TBTScatterGather.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
constexpr int kRounds = 20;
constexpr UInt32 kPerBlock = 31;
constexpr UInt32 kTableBytes = 512 * 1024;

struct Rig
{
    IOBufferMemoryDescriptor* ring = nullptr;
    IOBufferMemoryDescriptor* table = nullptr;
    ScatterGatherList* ringList = nullptr;
    ScatterGatherList* tableList = nullptr;
    VideoFrameLayout layout;

    bool Start(UInt32 mode)
    {
        if (!GetVideoFrameLayout(mode, 0, 0, layout))
            return false;
        ring = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, layout.frameBytes, 4096);
        table = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, kTableBytes, 4096);
        if (!ring || !table)
            return false;
        ringList = new ScatterGatherList(ring, 0, layout.frameBytes);
        tableList = new ScatterGatherList(table, 0, kTableBytes);
        return ringList->GetCount() && tableList->GetCount();
    }
    ~Rig()
    {
        delete ringList;
        delete tableList;
        if (ring)
            ring->release();
        if (table)
            table->release();
    }

    IOReturn Build(UInt32& firstLength)
    {
        UInt64 address = 0;
        return BuildVideoDescriptorTable(layout, 1, ringList, layout.frameBytes, tableList,
                                         static_cast<UInt8*>(table->getBytesNoCopy()), kTableBytes, kPerBlock,
                                         address, firstLength);
    }

    // The same pieces, found and summed, no entries written.
    UInt64 WalkPieces(ScatterGatherCursor& cursor, UInt64 offset, UInt64 length)
    {
        UInt64 sum = 0;
        while (length > 0)
        {
            UInt64 contiguous = 0;
            const UInt64 at = cursor.GetPhysicalSegment(offset, contiguous);
            const UInt64 piece =
                std::min<UInt64>({layout.chunkLimit, length, 4096 - (at & 4095), contiguous});
            if (!at || !piece)
                break;
            sum += at + piece;
            offset += piece;
            length -= piece;
        }
        return sum;
    }
    UInt64 Walk()
    {
        if (!layout.interlaced)
        {
            ScatterGatherCursor cursor(ringList);
            return WalkPieces(cursor, 0, layout.frameBytes);
        }
        UInt64 sum = 0;
        const ScanningParameters& s = layout.scan;
        const int first[2] = {s.field1FirstLine, s.field2FirstLine};
        const int last[2] = {s.field1LastLine, s.field2LastLine};
        const int row[2] = {s.field1FirstRow, s.field2FirstRow};
        for (int k = 0; k < 2; k++)
        {
            ScatterGatherCursor cursor(ringList);
            UInt64 at = UInt64(row[k]) * layout.bytesPerLine;
            for (int line = first[k]; line <= last[k] && at + layout.bytesPerLine <= layout.frameBytes;
                 line++)
            {
                sum += WalkPieces(cursor, at, layout.bytesPerLine);
                at += 2 * UInt64(layout.bytesPerLine);
            }
        }
        return sum;
    }
};

void BM_DescriptorTable1080(benchmark::State& state)
{
    Rig rig;
    const UInt32 mode = state.range(0) == 0 ? 0x3300 : 0x40003400; // 1080p capture, 1080i playback
    if (!rig.Start(mode))
    {
        state.SkipWithError("the frame ring or the table could not be made");
        return;
    }
    double ours = 0, walk = 0;
    for (auto _ : state)
    {
        ours = walk = 0;
        for (int round = 0; round < kRounds; round++)
        {
            UInt32 firstLength = 0;
            auto t0 = std::chrono::steady_clock::now();
            const IOReturn r = rig.Build(firstLength);
            auto t1 = std::chrono::steady_clock::now();
            if (r != kIOReturnSuccess)
            {
                state.SkipWithError("the table was not built");
                return;
            }
            benchmark::DoNotOptimize(firstLength);
            ours += std::chrono::duration<double>(t1 - t0).count();
            t0 = std::chrono::steady_clock::now();
            UInt64 sum = rig.Walk();
            benchmark::DoNotOptimize(sum);
            t1 = std::chrono::steady_clock::now();
            walk += std::chrono::duration<double>(t1 - t0).count();
        }
        state.SetIterationTime(ours);
    }
    state.counters["x_walk"] = walk > 0 ? ours / walk : 0;
    state.counters["us_per_table"] = ours / kRounds * 1e6;
    state.SetLabel(state.range(0) == 0 ? "1080p capture, progressive" : "1080i playback, interlaced");
}
BENCHMARK(BM_DescriptorTable1080)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);
} // namespace
