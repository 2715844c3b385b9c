// One captured frame's way to the client as the capture plug-in's input stream makes it, without a
// pixel conversion: a block buffer of the frame's size, the frame's bytes written into it from a PCI
// frame of the card's layout (1080-line '2vuy'), a sample buffer with the frame's timing, sequence
// number and its host-time and SMPTE-time attachments, queued; then taken from the queue and
// released as the client does. Counter "x_memcpy": our time per frame / one memcpy of the frame's
// bytes, measured in the same run (lower is faster). The second case leaves the frame's copy out:
// what making and queueing the sample costs beside it.
#include "MemcpyBaseline.h"

#include "CoreMediaIO/CMSampleBuffer.h"
#include "CoreMediaIO/CMSimpleQueue.h"
#include "pci/PCIVideoFormat.h"
#include "pci/PCIVideoFrame.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

namespace
{
constexpr int kCMIOBenchRow2vuy1080 = 12;
constexpr UInt32 kCMIOBenchSMPTECounter = 108000;

double CMIOBenchMemcpySeconds(size_t bytes)
{
    static std::map<size_t, double> measured;
    auto it = measured.find(bytes);
    if (it == measured.end())
        it = measured.emplace(bytes, benchsupport::MemcpySeconds(bytes)).first;
    return it->second;
}

struct CMIOBenchRig
{
    CMIOBenchRig()
        : format(new PCIVideoFormat(kCMIOBenchRow2vuy1080)), slot(format.GetMaxBytesPerFrame(0), 0x40),
          frame(format, slot.data(), 0, nullptr), bytes(format.BytesPerFrame())
    {
        for (size_t i = 0; i < slot.size(); ++i)
            slot[i] = static_cast<unsigned char>(i * 7);
        CMVideoFormatDescriptionCreate(nullptr, static_cast<CMVideoCodecType>(format.QTFormat()),
                                       static_cast<int32_t>(format.Width()),
                                       static_cast<int32_t>(format.Height()), nullptr, &description);
        CMSimpleQueueCreate(nullptr, 30, &queue);
    }
    ~CMIOBenchRig()
    {
        if (description)
            CFRelease(description);
        if (queue)
            CFRelease(queue);
    }

    // The input stream's work for one frame, then the client's; false when a call failed.
    bool OneFrame(bool copyFrame)
    {
        CMBlockBufferRef block = nullptr;
        if (CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, bytes, nullptr, nullptr, 0, bytes,
                                               kCMBlockBufferAssureMemoryNowFlag, &block) != 0)
            return false;
        char* data = nullptr;
        CMBlockBufferGetDataPointer(block, 0, nullptr, nullptr, &data);
        if (copyFrame)
            frame.WriteToBuffer(data, bytes, static_cast<int>(frame.Width()), false, 0);
        timing.presentationTimeStamp = CMTimeAdd(timing.presentationTimeStamp, timing.duration);
        CMSampleBufferRef sample = nullptr;
        const OSStatus made = CMIOSampleBufferCreate(nullptr, block, description, 1, 1, &timing, 1, &bytes,
                                                     ++sequence, kCMIOSampleBufferNoDiscontinuities, &sample);
        CFRelease(block);
        if (made != 0)
            return false;
        const SInt64 host = static_cast<SInt64>(sequence) * 33366667;
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &host);
        CMSetAttachment(sample, kCMIOSampleBufferAttachmentKey_HostTime, number,
                        kCMAttachmentMode_ShouldPropagate);
        CFRelease(number);
        CVSMPTETime smpte{};
        smpte.counter = kCMIOBenchSMPTECounter;
        smpte.type = kCVSMPTETimeType30;
        smpte.flags = kCVSMPTETimeValid;
        smpte.hours = 1;
        CFDataRef smpteData = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&smpte), sizeof smpte);
        CMSetAttachment(sample, kCMIOSampleBufferAttachmentKey_SMPTETime, smpteData,
                        kCMAttachmentMode_ShouldPropagate);
        CFRelease(smpteData);
        if (CMSimpleQueueEnqueue(queue, sample) != 0)
        {
            CFRelease(sample);
            return false;
        }
        // The client.
        const void* taken = CMSimpleQueueDequeue(queue);
        benchmark::DoNotOptimize(taken);
        if (!taken)
            return false;
        CFRelease(taken);
        return true;
    }

    VideoFormat format;
    std::vector<unsigned char> slot;
    PCIVideoFrame frame;
    size_t bytes;
    CMVideoFormatDescriptionRef description = nullptr;
    CMSimpleQueueRef queue = nullptr;
    CMSampleTimingInfo timing{CMTimeMake(1001, 30000), CMTimeMake(0, 30000), kCMTimeInvalid};
    UInt64 sequence = 0;
};

void CMIOBenchRun(benchmark::State& state, bool copyFrame)
{
    CMIOBenchRig rig;
    if (!rig.description || !rig.queue)
    {
        state.SkipWithError("the format description or the queue could not be made");
        return;
    }
    double seconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = rig.OneFrame(copyFrame);
        benchmark::ClobberMemory();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        seconds += d.count();
        if (!ok)
        {
            state.SkipWithError("a media call failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rig.bytes));
    state.counters["x_memcpy"] = seconds / double(state.iterations()) / CMIOBenchMemcpySeconds(rig.bytes);
}

void BM_CaptureSample_2vuy_1080(benchmark::State& state)
{
    CMIOBenchRun(state, true);
}
BENCHMARK(BM_CaptureSample_2vuy_1080)->Unit(benchmark::kMicrosecond);

void BM_CaptureSampleWithoutCopy_2vuy_1080(benchmark::State& state)
{
    CMIOBenchRun(state, false);
}
BENCHMARK(BM_CaptureSampleWithoutCopy_2vuy_1080)->Unit(benchmark::kMicrosecond);
} // namespace
