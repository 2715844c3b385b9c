// The audio stream listener's capture path: I/O cycles built here (interleaved input buffers whose
// every sample names its channel and frame), the hand-off through the run-loop source, selections
// by record, name and analysis parameter, and a capture thread running while the main thread
// changes the selections and drains.
#include <gtest/gtest.h>

#include "ModelRig.h"
#include "links/StreamListener.h"
#include "model/DeviceLegacy.h"
#include "model/Value.h"
#include "support/BoundedWait.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
// The sample a device's input carries at an absolute frame on a device channel: exact in float.
float Sample(uint32_t deviceChannel, uint64_t frame)
{
    return float(deviceChannel * 100000 + frame % 100000);
}

// A listener whose device has two input streams: 16 channels (1-16) and 2 (17-18).
class Listener : public StreamListener
{
public:
    explicit Listener(Device* model = nullptr) : StreamListener(model)
    {
        fInputList.clear();
        for (uint32_t s = 0; s < 2; ++s)
            for (uint32_t j = 0; j < (s == 0 ? 16u : 2u); ++j)
            {
                InputInfo in;
                in.fStreamID = 100 + s;
                in.fStreamIndex = s;
                in.fChannelInStream = j;
                in.fDeviceChannel = (s == 0 ? 1 : 17) + j;
                in.fName =
                    UString(("in " + std::to_string(in.fDeviceChannel)).c_str(), UString::kOneByteEncoding);
                fInputList.push_back(in);
            }
    }
};

// The interleaved input of one cycle: streams of 16 and 2 channels (fewer buffers with streams).
struct Cycle
{
    std::vector<float> a, b;
    std::vector<uint8_t> listBytes;
    uint64_t firstFrame = 0;

    Cycle(uint64_t first, uint32_t frames, uint32_t streams = 2) : firstFrame(first)
    {
        a.resize(16 * frames);
        b.resize(2 * frames);
        for (uint32_t k = 0; k < frames; ++k)
        {
            for (uint32_t c = 0; c < 16; ++c)
                a[16 * k + c] = Sample(1 + c, first + k);
            for (uint32_t c = 0; c < 2; ++c)
                b[2 * k + c] = Sample(17 + c, first + k);
        }
        listBytes.resize(offsetof(AudioBufferList, mBuffers) + 2 * sizeof(AudioBuffer));
        auto* list = List();
        list->mNumberBuffers = streams;
        list->mBuffers[0] = {16, UInt32(a.size() * sizeof(float)), a.data()};
        list->mBuffers[1] = {2, UInt32(b.size() * sizeof(float)), b.data()};
    }
    AudioBufferList* List() { return reinterpret_cast<AudioBufferList*>(listBytes.data()); }
};

// What the processor was handed.
struct Recorder : StreamListener::AudioProcessor
{
    std::vector<float> left, right;
    std::vector<std::pair<bool, bool>> enabled;
    std::vector<long> counts;
    void Process(float** buffers, StreamListener::Array<bool, 2>& on, int channels, long start,
                 long count) override
    {
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(start, 0);
        enabled.emplace_back(on[0], on[1]);
        counts.push_back(count);
        left.insert(left.end(), buffers[0], buffers[0] + count);
        right.insert(right.end(), buffers[1], buffers[1] + count);
    }
};

// Runs the main run loop until it has nothing more to do.
void Drain()
{
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource)
    {
    }
}

// Runs the main run loop until the processor has been called count times; fails at the deadline.
void WaitForHandOffs(Recorder const& r, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    while (r.counts.size() < count && std::chrono::steady_clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    ASSERT_GE(r.counts.size(), count) << "the hand-off never reached the main thread";
}

StreamListener::InputInfo Entry(StreamListener const& l, size_t n)
{
    return l.GetInputList().at(n);
}

TEST(StreamListener, SelectedChannelsAreHandedOnFromTheFourthCycle)
{
    Listener l;
    Recorder r;
    l.SetAudioProcessor(&r);
    ASSERT_TRUE(l.SelectDeviceInputL(Entry(l, 3), false));
    ASSERT_TRUE(l.SelectDeviceInputR(Entry(l, 17), false)); // channel 18, second stream
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        Cycle c(512 * cycle, 512);
        l.HandleIO(1, nullptr, c.List(), nullptr);
        EXPECT_EQ(l.GetSignalCount(), cycle < 3 ? 0u : 1u) << "cycle " << cycle;
    }
    WaitForHandOffs(r, 1);
    ASSERT_EQ(r.counts, std::vector<long>{2048});
    EXPECT_EQ(r.enabled.back(), std::make_pair(true, true));
    for (uint64_t k = 0; k < 2048; ++k)
    {
        ASSERT_EQ(r.left[k], Sample(4, k)) << k;
        ASSERT_EQ(r.right[k], Sample(18, k)) << k;
    }
    EXPECT_EQ(l.GetPendingCount(), 0u);
    Cycle c(2048, 512);
    l.HandleIO(1, nullptr, c.List(), nullptr);
    EXPECT_EQ(l.GetSignalCount(), 1u) << "below 2048 pending again";
}

TEST(StreamListener, SelectionsThatCaptureNothingOrOnlyTheRight)
{
    Listener l;
    Recorder r;
    l.SetAudioProcessor(&r);
    for (int cycle = 0; cycle < 8; ++cycle)
    {
        Cycle c(512 * cycle, 512);
        l.HandleIO(1, nullptr, c.List(), nullptr);
    }
    EXPECT_EQ(l.GetPendingCount(), 0u) << "no selection appends nothing";
    EXPECT_EQ(l.GetSignalCount(), 0u);

    ASSERT_TRUE(l.SelectDeviceInputR(UString("in 7", UString::kOneByteEncoding), false));
    EXPECT_FALSE(l.SelectDeviceInputL(UString("in 99", UString::kOneByteEncoding), false));
    StreamListener::InputInfo stranger = Entry(l, 2);
    stranger.fName = UString("other", UString::kOneByteEncoding);
    EXPECT_FALSE(l.SelectDeviceInputL(stranger, false));
    EXPECT_TRUE(l.GetSelectionL().fNoInput) << "a refused selection changes nothing";
    Cycle c(0, 300);
    l.HandleIO(1, nullptr, c.List(), nullptr);
    l.MyTimerCallback();
    ASSERT_EQ(r.counts, std::vector<long>{300});
    EXPECT_EQ(r.enabled.back(), std::make_pair(false, true));
    EXPECT_EQ(r.right[299], Sample(7, 299));
}

// Selections that do not fit the cycle are not read: a stream the cycle lacks, a cycle longer than
// the capture, a channel beyond the stream's count. A cycle that finds no room is dropped whole.
TEST(StreamListener, CyclesAreCheckedAgainstTheSelections)
{
    Listener l;
    Recorder r;
    l.SetAudioProcessor(&r);
    ASSERT_TRUE(l.SelectDeviceInputL(Entry(l, 0), false));
    ASSERT_TRUE(l.SelectDeviceInputR(Entry(l, 16), false)); // second stream
    Cycle oneStream(0, 256, 1);
    l.HandleIO(1, nullptr, oneStream.List(), nullptr);
    l.MyTimerCallback();
    ASSERT_EQ(r.counts, std::vector<long>{256})
        << "the left's frames drive a cycle without the right's stream";
    EXPECT_EQ(r.left[10], Sample(1, 10));
    EXPECT_EQ(r.right[10], 0.0f) << "the missing stream records silence";

    Cycle narrow(0, 64);
    narrow.List()->mBuffers[1].mNumberChannels = 0; // the stream's layout changed under the selection
    narrow.List()->mBuffers[0].mData = nullptr;
    l.HandleIO(1, nullptr, narrow.List(), nullptr);
    EXPECT_EQ(l.GetPendingCount(), 0u);
    l.HandleIO(1, nullptr, nullptr, nullptr);
    EXPECT_EQ(l.GetPendingCount(), 0u);

    Cycle huge(0, StreamListener::kCaptureFrames);
    l.HandleIO(1, nullptr, huge.List(), nullptr);
    EXPECT_EQ(l.GetPendingCount(), 0u);
    EXPECT_EQ(l.GetDroppedCycles(), 1u);

    // Not drained: the cycle that would pass 32767 waiting frames is dropped, the waiting stay.
    for (int cycle = 0; cycle < 64; ++cycle)
    {
        Cycle c(512 * cycle, 512);
        l.HandleIO(1, nullptr, c.List(), nullptr);
    }
    EXPECT_EQ(l.GetPendingCount(), 63u * 512);
    EXPECT_EQ(l.GetDroppedCycles(), 2u);
    r.counts.clear();
    r.left.clear();
    l.MyTimerCallback();
    ASSERT_EQ(r.counts, std::vector<long>{63 * 512});
    EXPECT_EQ(r.left.back(), Sample(1, 63 * 512 - 1));
}

// Device parameters 16 and 17 choose list positions: truncated, negative as 0, beyond the list
// ignored; a selection made with updateValue writes its position back.
TEST(StreamListener, SelectionFollowsTheAnalysisParameters)
{
    DeviceInfo info;
    info.fDevType = 5;
    DeviceGlendo model(info);
    Listener l(&model);
    l.Connect();
    Value* left = model.GetDeviceValueByName(16);
    Value* right = model.GetDeviceValueByName(17);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    const struct Case
    {
        float x;
        uint32_t expected; // device channel selected, 0 for unchanged
    } cases[] = {{.x = 3.7f, .expected = 4},
                 {.x = -1.0f, .expected = 1},
                 {.x = 100.0f, .expected = 0},
                 {.x = 17.0f, .expected = 18}};
    uint32_t current = 0;
    for (Case const& c : cases)
    {
        l.SetValue(left, c.x);
        if (c.expected != 0)
            current = c.expected;
        EXPECT_EQ(l.GetSelectionL().fDeviceChannel, current) << c.x;
    }
    l.SetValue(nullptr, 2.0f);
    ASSERT_TRUE(l.SelectDeviceInputR(Entry(l, 5), true));
    EXPECT_EQ(right->GetHardwareValue(), 5.0f);
    EXPECT_EQ(l.GetSelectionR().fDeviceChannel, 6u);

    right->SetHardwareValue(9, 0);
    left->SetHardwareValue(2, 0);
    l.SelectDeviceInputsAccordingToScopeHostInIDs();
    EXPECT_EQ(l.GetSelectionL().fDeviceChannel, 3u);
    EXPECT_EQ(l.GetSelectionR().fDeviceChannel, 10u);
    l.Disconnect();
    l.SetValue(left, 0.0f);
    EXPECT_EQ(l.GetSelectionL().fDeviceChannel, 3u) << "a disconnected listener ignores the values";
}

TEST(StreamListener, AnUnknownDeviceLeavesCaptureStopped)
{
    Listener l;
    ASSERT_TRUE(l.SelectDeviceInputL(Entry(l, 0), false));
    DeviceInfo stranger;
    stranger.fDeviceUID = UString("not-there", UString::kOneByteEncoding);
    EXPECT_FALSE(l.SelectDevice(stranger));
    EXPECT_TRUE(l.GetSelectionL().fNoInput);
    EXPECT_TRUE(l.GetSelectionR().fNoInput);
    Cycle c(0, 512);
    l.HandleIO(1, nullptr, c.List(), nullptr);
    EXPECT_EQ(l.GetPendingCount(), 0u);
}

// A capture thread delivers cycles while the main thread switches the selections and drains:
// every sample handed on is one channel's sample of the frame it belongs to, in order, and no
// frame is lost while there is room.
TEST(StreamListener, CaptureRunsWhileTheSelectionsChange)
{
    Listener l;
    Recorder r;
    l.SetAudioProcessor(&r);
    ASSERT_TRUE(l.SelectDeviceInputL(Entry(l, 0), false));
    ASSERT_TRUE(l.SelectDeviceInputR(Entry(l, 1), false));
    constexpr int kCycles = 400;
    std::atomic<int> done{0};
    std::thread io(
        [&]
        {
            for (int cycle = 0; cycle < kCycles; ++cycle)
            {
                Cycle c(512 * uint64_t(cycle), 512);
                l.HandleIO(1, nullptr, c.List(), nullptr);
                done.store(cycle + 1, std::memory_order_release);
                std::this_thread::yield();
            }
        });
    int step = 0;
    while (done.load(std::memory_order_acquire) < kCycles)
    {
        l.SelectDeviceInputL(Entry(l, step % 18), false);
        l.SelectDeviceInputR(Entry(l, (step * 7) % 18), false);
        ++step;
        Drain();
        std::this_thread::yield();
    }
    testsupport::JoinWithin(io, testsupport::kGuardMs, "the capture thread");
    l.MyTimerCallback();
    uint64_t frames = 0;
    for (long n : r.counts)
        frames += uint64_t(n);
    EXPECT_EQ(frames + 512ull * l.GetDroppedCycles(), 512ull * kCycles);
    // Each sample is the sample of a selected channel at its frame: both sides at the same frame,
    // frames in order (a dropped cycle skips whole cycles).
    const bool dropped = l.GetDroppedCycles() != 0;
    for (size_t k = 0; k < r.left.size(); ++k)
    {
        const uint64_t frame = uint64_t(r.left[k]) % 100000;
        ASSERT_EQ(uint64_t(r.right[k]) % 100000, frame) << k;
        if (!dropped)
        {
            ASSERT_EQ(frame, k % 100000) << k;
        }
        for (float v : {r.left[k], r.right[k]})
        {
            ASSERT_GE(uint64_t(v) / 100000, 1u) << k;
            ASSERT_LE(uint64_t(v) / 100000, 18u) << k;
        }
    }
}
} // namespace
