// The hardware queue over a simulated PCI card with a scripted engine mode: playback held a start
// delay ahead of the ticks, capture's black frames without genlock, the copy's width and size
// checks, and the first frame count of a start.
#include "StreamingTestSupport.h"

#include "HardwareQueue.h"
#include "PlaybackCompressor.h"
#include "firewire/FireWireVideoFormat.h"
#include "lib/VideoIsoc.h"

using namespace AvidPlugIn;
using avidtest::HostVideoBuffer;
using avidtest::ScriptedMode;

namespace
{
// Runs the real HardwareQueue, with its worker thread, against a ScriptedMode that stands in for
// the engine. A test installs a mode, pushes host buffers, starts the queue and gives the ticks
// itself through TOFCallback, then waits for buffers to be done, since completion happens on the
// worker. The mode's frame supply and its submitted and dropped counts are shared with that thread
// under mode.lock. In the last two tests a Compressor sits in front, encoding host frames to DV
// and pushing the results into the same queue.
constexpr unsigned long kQ2vuy = FireWireVideo::FourCC("2vuy");
constexpr unsigned long kQv210 = FireWireVideo::FourCC("v210");

class HardwareQueueTest : public avidtest::LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        ASSERT_TRUE(fCard.Open());
        ASSERT_TRUE(fCard.device->AcquireHardware());
        fParams = new avidtest::RecordingTOFParams;
        fTOF = std::make_unique<avidtest::ClockedTOFThread>(fCard.device.get(), fParams, 0);
    }
    // The queue goes first, because its worker uses the mode, the device and the tick thread
    // through plain pointers. The buffers are released last, when nothing can complete them any
    // more.
    void TearDown() override
    {
        fQueue.reset();
        fMode.reset();
        fTOF.reset();
        if (fCard.device)
            fCard.device->ReleaseHardware();
        fParams->Release();
        for (HostVideoBuffer* b : fBuffers)
            b->Release();
        LogFixture::TearDown();
    }
    VideoFormat Format(unsigned long fourCC, unsigned long flags)
    {
        return VideoFormat(fCard.device->GetConfig(), fourCC, flags);
    }
    // Installs a scripted mode of `format` as the engine's current mode and makes the queue.
    ScriptedMode& Install(const VideoFormat& format, bool capture)
    {
        fQueue.reset();
        fMode.reset();
        fMode = std::make_unique<ScriptedMode>(*fCard.device->GetIsoc().get(), format, capture);
        EXPECT_TRUE(fCard.device->GetIsoc()->SetMode(fMode.get()));
        fQueue = std::make_unique<HardwareQueue>(fCard.device.get(), fTOF.get());
        return *fMode;
    }
    // The fixture keeps the creating reference until TearDown, so states and memory can be
    // examined after the queue has finished with the buffer.
    HostVideoBuffer* Push(uint32_t width, uint32_t height, uint32_t depth, uint32_t size)
    {
        auto* b = new HostVideoBuffer(width, height, depth, size);
        fBuffers.push_back(b);
        fQueue->Push(b);
        return b;
    }
    // Counts over all buffers the test has made, those of earlier table rows included. Tests that
    // loop over cases therefore wait for a number taken from fBuffers.size().
    size_t DoneCount()
    {
        size_t n = 0;
        for (HostVideoBuffer* b : fBuffers)
            n += b->Done();
        return n;
    }
    bool WaitDone(size_t n)
    {
        return avidtest::WaitFor([&] { return DoneCount() >= n; }, std::to_string(n) + " buffers done");
    }

    avidtest::SimulatedPCICard fCard;
    avidtest::RecordingTOFParams* fParams = nullptr;
    std::unique_ptr<avidtest::ClockedTOFThread> fTOF;
    std::unique_ptr<ScriptedMode> fMode;
    std::unique_ptr<HardwareQueue> fQueue;
    std::vector<HostVideoBuffer*> fBuffers;
};

TEST_F(HardwareQueueTest, PlaybackAfterTicksHaveRunKeepsFiveTicksAheadAndGoesOnWithEachTick)
{
    const VideoFormat format = Format(kQ2vuy, 0x4);
    ScriptedMode& mode = Install(format, false);
    fCard.device->genlock = true;
    // Ticks ran before playback started: the last played count (0) is far behind the tick.
    fQueue->TOFCallback(100, 0);
    {
        std::lock_guard<std::mutex> g(mode.lock);
        // Far more frames than the eight buffers need, so that the ticks and not the supply hold
        // playback back. The time stamps begin with count 103, the first frame Start is expected
        // to give: tick 100 plus 3.
        mode.available = 100;
        for (uint64_t count = 103; count < 120; ++count)
            mode.stamps.push_back(fTOF->TOFCountToHostTime(count));
    }
    const uint32_t bytes = static_cast<uint32_t>(format.BytesPerFrame());
    for (int i = 0; i < 8; ++i)
        Push(720, 486, 8, bytes);
    uint64_t first = 0;
    ASSERT_EQ(fQueue->Start(0, first), ACF_OK);
    EXPECT_EQ(first, 103u);
    // Frames 103, 104 and 105: the last is 5 ticks ahead of tick 100 (start delay 6).
    ASSERT_TRUE(WaitDone(3));
    for (uint64_t tick = 101; tick <= 105; ++tick)
    {
        SCOPED_TRACE(tick);
        // Checked before the tick is given, to show that nothing ran ahead of it. Tick 101 finds 3
        // buffers done and lets frame 106 go, which makes 4; tick 105 finds 7 and completes the
        // eighth.
        EXPECT_EQ(DoneCount(), static_cast<size_t>(3 + tick - 101));
        fQueue->TOFCallback(tick, 0);
        ASSERT_TRUE(WaitDone(4 + tick - 101));
    }
    EXPECT_EQ(DoneCount(), 8u);
    for (HostVideoBuffer* b : fBuffers)
        EXPECT_EQ(b->States(), (std::vector<uint32_t>{HWSDK::kBufferQueued, HWSDK::kBufferDone}));
    std::lock_guard<std::mutex> g(mode.lock);
    EXPECT_EQ(mode.submitted, 8);
}

TEST_F(HardwareQueueTest, CaptureWithoutGenlockFillsOneBufferWithBlackAndKeepsTheRest)
{
    struct Case
    {
        const char* what;
        unsigned long fourCC;
        uint32_t depth;
        // 720 pixels take 720 * 2 = 1440 bytes in '2vuy', and 720 / 6 * 16 = 1920 bytes in 'v210',
        // which packs six pixels into 16 bytes.
        uint32_t lineBytes;
        std::vector<unsigned char> black; // the first eight bytes of a line
    } cases[] = {
        {"8-bit", kQ2vuy, 8, 1440, {0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10}},
        {"10-bit", kQv210, 10, 1920, {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const VideoFormat format = Format(c.fourCC, 0x4);
        ScriptedMode& mode = Install(format, true);
        fCard.device->genlock = false;
        const uint32_t size = c.lineBytes * 486;
        HostVideoBuffer* a = Push(720, 486, c.depth, size);
        HostVideoBuffer* b = Push(720, 486, c.depth, size);
        uint64_t first = 0;
        ASSERT_EQ(fQueue->Start(0, first), ACF_OK);
        // All but the newest buffer: 1 of 2 in the first case and 3 of 4 in the second, as the
        // first case's buffers stay in the list.
        ASSERT_TRUE(WaitDone(fBuffers.size() - 1));
        EXPECT_EQ(a->States(), (std::vector<uint32_t>{HWSDK::kBufferQueued, HWSDK::kBufferDone}));
        // The first and the last line are looked at, so a fill that stops short of the end of the
        // frame is noticed.
        for (uint32_t line : {0u, 485u})
            EXPECT_EQ(std::vector<unsigned char>(a->memory.begin() + line * c.lineBytes,
                                                 a->memory.begin() + line * c.lineBytes + 8),
                      c.black);
        // The next ticks keep the second buffer: no more black frames. Both come before the
        // worker looks (it sleeps a frame between looks while it has no tick): it counts each.
        fQueue->TOFCallback(2, 0);
        fQueue->TOFCallback(3, 0);
        ASSERT_TRUE(
            avidtest::WaitFor([&] { return fQueue->HandledTick() == 3; }, "the worker to deal with tick 3"));
        // Still just queued: black goes into the first buffer, and the second is held back for a
        // real frame.
        EXPECT_EQ(b->States(), (std::vector<uint32_t>{HWSDK::kBufferQueued}));
        // Hardware frames return (after tick 3 was dealt with: a frame copied then would be
        // tick 3's): the buffer gets the card's frame and its time stamp.
        {
            std::lock_guard<std::mutex> g(mode.lock);
            mode.available = 1;
        }
        fCard.device->genlock = true;
        fQueue->TOFCallback(4, 0);
        ASSERT_TRUE(WaitDone(fBuffers.size()));
        EXPECT_EQ(b->States().back(), HWSDK::kBufferDone);
        const unsigned long bytes = format.BytesPerFrame();
        // 0x5A matches neither black pattern's first byte (0x80 or 0x00), so it can't be left over
        // from a black fill. The index is where a frame lies that ends flush with the buffer.
        EXPECT_EQ(b->memory[size - bytes], 0x5A);
        // The stamp is that of count 5, one past the tick 4 that brought the frame.
        EXPECT_EQ(b->Timestamp(), static_cast<int64_t>(fTOF->TOFCountToHostTime(5)));
    }
}

TEST_F(HardwareQueueTest, CopyChecksTheHostBufferAgainstTheFrame)
{
    struct Case
    {
        const char* what;
        unsigned long fourCC, flags;
        bool capture;
        uint32_t width;
        // Added to the size worked out below: -1 leaves the buffer a byte short, 1440 gives it one
        // more '2vuy' line. At 576 lines lower field first, an exact fit of 1440 * 576 = 829440
        // bytes is refused and 830880 is accepted, because the captured frame is moved up by a
        // line.
        long sizeFromNeeded; // the buffer's data size against the bytes needed
        bool copied;
    } cases[] = {
        {"half-width '2vuy' playback", kQ2vuy, 0x4, false, 360, 0, true},
        {"quarter-width '2vuy' playback", kQ2vuy, 0x4, false, 180, 0, true},
        {"half-width 'v210' playback", kQv210, 0x4, false, 360, 0, false},
        {"half-width '2vuy' capture", kQ2vuy, 0x4, true, 360, 0, false},
        {"a buffer one byte short", kQ2vuy, 0x4, true, 720, -1, false},
        {"576 lines lower field first, exactly the frame", kQ2vuy, 0x42, true, 720, 0, false},
        {"576 lines lower field first, one line more", kQ2vuy, 0x42, true, 720, 1440, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The log is emptied for each case so that a refused copy can be held to exactly one
        // message.
        fLog->entries.clear();
        const VideoFormat format = Format(c.fourCC, c.flags);
        ScriptedMode& mode = Install(format, c.capture);
        fCard.device->genlock = true;
        mode.available = 1;
        fQueue->SetSingleFrameMode(true);
        // Smaller pictures need less data. For 486 lines of '2vuy' the full 699840 bytes become
        // 174960 at half width and 43740 at quarter width. The 'v210' half-width row gets half of
        // each 1920-byte line, 466560 bytes, so that it is refused for its format and not for
        // being short.
        unsigned long needed = format.BytesPerFrame();
        if (c.width * 2 == format.Width())
            needed = c.fourCC == kQv210 ? format.Height() * 15 * 128 / 2 : needed / 4;
        else if (c.width * 4 == format.Width())
            needed /= 16;
        HostVideoBuffer* b = Push(c.width, static_cast<uint32_t>(format.Height()), 8,
                                  static_cast<uint32_t>(static_cast<long>(needed) + c.sizeFromNeeded));
        uint64_t first = 0;
        ASSERT_EQ(fQueue->Start(0, first), ACF_OK);
        ASSERT_TRUE(WaitDone(fBuffers.size()));
        // A failed copy still completes the buffer; the frame goes back unshown.
        EXPECT_EQ(b->States().back(), HWSDK::kBufferDone);
        std::lock_guard<std::mutex> g(mode.lock);
        // The one frame taken from the mode must be accounted for either way: submitted after a
        // good copy, dropped after a refused one.
        EXPECT_EQ(mode.submitted, c.copied ? 1 : 0);
        EXPECT_EQ(mode.dropped, c.copied ? 0 : 1);
        if (!c.copied)
        {
            ASSERT_EQ(fLog->entries.size(), 1u);
            EXPECT_EQ(fLog->entries[0].message, "Error Code: ACF_E_BUFFERTOOSMALL");
        }
        else if (!c.capture)
        {
            // Playback must read the host's smaller picture as it is, with its own width and byte
            // count, rather than a full frame's worth.
            EXPECT_EQ(mode.lastReadSize, needed);
            EXPECT_EQ(mode.lastReadWidth, static_cast<int>(c.width));
        }
        else
            EXPECT_EQ(b->memory[0], 0x5A); // moved one line up to the start of the data
    }
}

TEST_F(HardwareQueueTest, StartCountIsGivenOrTheNextTickInSingleFrameModeOrThreeTicksOn)
{
    struct Case
    {
        const char* what;
        bool singleFrame;
        uint64_t start, first;
    } cases[] = {
        {"single frame", true, 0, 11},
        {"streaming", false, 0, 13},
        {"a given start", false, 50, 50},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new queue for each case, so tick 10 is the latest it knows. The next tick is then 11
        // and three ticks on is 13, while a start count other than 0 is taken as given.
        Install(Format(kQ2vuy, 0x4), false);
        fQueue->SetSingleFrameMode(c.singleFrame);
        fQueue->TOFCallback(10, 0);
        uint64_t first = 0;
        EXPECT_EQ(fQueue->Start(c.start, first), ACF_OK);
        EXPECT_EQ(first, c.first);
    }
}
} // namespace

namespace
{
TEST_F(HardwareQueueTest, PlaybackCompressorEncodesHostFramesForTheCardAndFailsWrongSizes)
{
    const VideoFormat dv = Format(FireWireVideo::FourCC("dvc "), 0x424);
    const VideoFormat host = Format(kQ2vuy, 0x24);
    ScriptedMode& mode = Install(dv, false);
    fCard.device->genlock = true;
    {
        std::lock_guard<std::mutex> g(mode.lock);
        mode.available = 10;
    }
    fQueue->SetSingleFrameMode(true);
    uint64_t first = 0;
    // The queue is running before the compressor exists, so encoded frames can go to the card as
    // soon as they arrive.
    ASSERT_EQ(fQueue->Start(0, first), ACF_OK);
    Compressor compressor(fQueue.get());
    compressor.SetFormats(host, dv);
    const uint32_t full = static_cast<uint32_t>(host.BytesPerFrame());
    struct Case
    {
        const char* what;
        // A full '2vuy' frame is 720 * 2 * 480 = 691200 bytes and a quarter-size one 172800. The
        // third row's 691198 fits neither and must fail without stopping the frame behind it.
        uint32_t width, height, size, state;
    } cases[] = {
        {"a full frame", 720, 480, full, HWSDK::kBufferDone},
        {"a quarter-size frame", 360, 240, full / 4, HWSDK::kBufferDone},
        {"a buffer of no known size", 720, 480, full - 2, HWSDK::kBufferFailed},
        {"another full frame", 720, 480, full, HWSDK::kBufferDone},
    };
    std::vector<HostVideoBuffer*> sources;
    for (const Case& c : cases)
    {
        auto* b = new HostVideoBuffer(c.width, c.height, 8, c.size);
        for (size_t i = 0; i + 1 < b->memory.size(); i += 2)
        {
            b->memory[i] = 0x80; // mid-grey '2vuy'
            b->memory[i + 1] = 0x7E;
        }
        // Registered by hand instead of through the fixture's Push, which would send the raw frame
        // straight to the hardware queue and past the compressor.
        fBuffers.push_back(b);
        sources.push_back(b);
        compressor.Push(b);
    }
    // Four is reached although one frame fails, so Done() has to count a failed buffer as finished
    // too.
    ASSERT_TRUE(avidtest::WaitFor([&] { return DoneCount() == sources.size(); }, "every host frame encoded"));
    for (size_t i = 0; i < sources.size(); ++i)
    {
        SCOPED_TRACE(cases[i].what);
        // Queued is reported twice, also for the frame that fails. The second report comes after
        // the push: a frame still waiting for the compressor, as in the next test, shows just one.
        EXPECT_EQ(sources[i]->States(),
                  (std::vector<uint32_t>{HWSDK::kBufferQueued, HWSDK::kBufferQueued, cases[i].state}));
    }
    // The encoded frames reach the card through the hardware queue.
    ASSERT_TRUE(avidtest::WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> g(mode.lock);
            // Three of the four host frames, since the failed one gives the card nothing.
            return mode.submitted == 3;
        },
        "three encoded frames on the card"));
    std::lock_guard<std::mutex> g(mode.lock);
    EXPECT_EQ(mode.lastReadSize, dv.BytesPerFrame());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error Code: ACF_E_UNEXPECTED"});
}
} // namespace

namespace
{
TEST_F(HardwareQueueTest, PlaybackCompressorWaitsWithSixEncodedFramesOutUntilOneComesBack)
{
    const VideoFormat dv = Format(FireWireVideo::FourCC("dvc "), 0x424);
    const VideoFormat host = Format(kQ2vuy, 0x24);
    Install(dv, false); // the queue is not started: it keeps what it gets
    Compressor compressor(fQueue.get());
    compressor.SetFormats(host, dv);
    const uint32_t full = static_cast<uint32_t>(host.BytesPerFrame());
    for (int i = 0; i < 7; ++i)
    {
        auto* b = new HostVideoBuffer(720, 480, 8, full);
        fBuffers.push_back(b);
        compressor.Push(b);
    }
    ASSERT_TRUE(avidtest::WaitFor([&] { return DoneCount() == 6; }, "six host frames encoded"));
    // The seventh frame shows the single Queued of its push: with six encoded frames held by the
    // queue, the compressor has not taken it up.
    EXPECT_EQ(fBuffers[6]->States(), (std::vector<uint32_t>{HWSDK::kBufferQueued}));
    // The queue cancels the six encoded frames; they come back and the seventh is encoded.
    fQueue->Stop();
    ASSERT_TRUE(avidtest::WaitFor([&] { return DoneCount() == 7; }, "the seventh host frame encoded"));
    EXPECT_EQ(fBuffers[6]->States().back(), HWSDK::kBufferDone);
    // The compressor is torn down first, then the queue is destroyed, and the compressor object
    // itself goes at the end of the scope. Were it destroyed before the queue, the seventh encoded
    // frame would have nowhere to go back to.
    compressor.TearDown();
    fQueue.reset(); // its encoded frame goes back to the compressor, which is still there
}
} // namespace
