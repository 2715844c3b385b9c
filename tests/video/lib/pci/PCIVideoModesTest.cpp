// The PCI card's streaming engine and its capture and playback modes against the scripted card: the
// engine, modes and formats the service makes, the claim, what a start hands the driver, the capture
// mode's choice of frame by the frame clock, the playback mode's slots, their reservation while the
// client holds a frame, and the worker's repeats and still fields.
//
// The frame clock is scripted: video starts at a time an hour ahead, so the time part of a frame
// number stays 0 and only the driver's frame-boundary messages move the counter.
#include "PCIConfigFixture.h"

#include <chrono>
#include <future>
#include <thread>

#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceImpls.h"
#include "pci/PCICaptureMode.h"
#include "pci/PCIPlaybackMode.h"
#include "pci/PCIVideoFormat.h"
#include "pci/PCIVideoIsoc.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace pcivideomodestest
{
using namespace PCIVideo;
using namespace pcitest;

namespace
{
constexpr uint64_t kFrameNs = 20'000'000;
constexpr uint64_t kHourNs = 3'600'000'000'000ull;
constexpr uint32_t k2vuy = PCIVideoFormat::kFourCC2vuy;
constexpr uint32_t kv210 = PCIVideoFormat::kFourCCv210;

// A playback mode whose worker steps run on the test's thread (never started itself).
class PlaybackProbe : public PCIPlaybackMode
{
public:
    using PCIPlaybackMode::PCIPlaybackMode;
    void Serve(int32_t i)
    {
        GetModeMutex().Lock("PlaybackProbe");
        ServeFrame(i);
        GetModeMutex().Unlock();
    }
    void Deinterlace(unsigned char* dst, const unsigned char* src, int32_t wanted, int32_t srcMode)
    {
        DeinterlaceStillFrame(dst, src, wanted, srcMode);
    }
    using PCIPlaybackMode::GetLastHanded;
    using PCIPlaybackMode::GetRepeatCount;
    using PCIPlaybackMode::SlotFieldMode;
    using PCIPlaybackMode::SlotFrame;
};

class PCIModesTest : public PCIConfigTest
{
protected:
    // The card opened and its engine made and holding the hardware.
    void OpenEngine(unsigned long priority = 3)
    {
        ASSERT_NO_FATAL_FAILURE(Open());
        fIsoc = fConfig->GetService().CreateVideoIsoc(fConfig, priority);
        ASSERT_TRUE(fIsoc);
        ASSERT_TRUE(fIsoc->AcquireHW());
        fT0 = GetCurrentHostTime() + kHourNs;
        fDevice->SetStartAnswer({fT0, kFrameNs, fT0, 0});
    }
    void TearDown() override
    {
        fIsoc = VideoIsocPtr();
        PCIConfigTest::TearDown();
    }
    VideoFormat Format(uint32_t fourCC, unsigned long flags) { return VideoFormat(fConfig, fourCC, flags); }
    PCIVideoMode* Capture() { return dynamic_cast<PCIVideoMode*>(fIsoc->GetCaptureMode()); }
    PCIVideoMode* Playback() { return dynamic_cast<PCIVideoMode*>(fIsoc->GetPlaybackMode()); }
    // The driver's frame counter becomes c (counters only grow).
    void SetCounter(uint32_t c) { Deliver(SimVideoConfig::kPCIFrameBoundary, fT0 + c * kFrameNs, kFrameNs); }
    // The capture frame number a frame stands for, by its time stamp (frame n is stamped n + 2).
    int32_t CaptureFrameOf(const VideoFrame* f) const
    {
        return static_cast<int32_t>((f->fHostTime - fT0) / kFrameNs) - 2;
    }
    int32_t PlaybackFrameOf(const VideoFrame* f) const
    {
        return static_cast<int32_t>((f->fHostTime - fT0) / kFrameNs) - 1;
    }
    // A time code and its stamp, waited for until the config holds them.
    void SendTimecode(uint32_t word, uint64_t stamp)
    {
        ASSERT_GE(fDevice->SendPCIMessage(SimVideoConfig::kPCITimecode, word, stamp), 1u);
        ASSERT_TRUE(RunUntil(
            [&]
            {
                unsigned long w = 0;
                unsigned long long s = 0;
                fConfig->GetCaptureTimecode(w, s);
                return w == word && s == stamp;
            },
            "the time code"));
    }

    VideoIsocPtr fIsoc;
    uint64_t fT0 = 0;
};

// Picture line p of a slot, below the format's extra lines.
unsigned char* Line(unsigned char* slot, const PCIVideoFormat& f, size_t p)
{
    return slot + (f.GetNumberOfExtraLinesAbove() + p) * f.BytesPerLine();
}

uint16_t Tag(const unsigned char* line)
{
    return static_cast<uint16_t>(line[0] | line[1] << 8);
}

// Every picture line starts with its own number.
void TagLines(unsigned char* slot, const PCIVideoFormat& f)
{
    for (size_t p = 0; p < f.Height(); ++p)
    {
        unsigned char* line = Line(slot, f, p);
        line[0] = static_cast<unsigned char>(p);
        line[1] = static_cast<unsigned char>(p >> 8);
    }
}
} // namespace

// A program that links the card's library gets the card's engine, modes and formats from the
// service, and the playback formats the card offers, bounded.
TEST_F(PCIModesTest, TheServiceMakesTheCardsEngineModesAndFormats)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const VideoService& service = fConfig->GetService();
    VideoIsocPtr isoc = service.CreateVideoIsoc(fConfig, 1);
    ASSERT_TRUE(isoc);
    EXPECT_NE(dynamic_cast<PCIVideoIsoc*>(isoc.get()), nullptr);
    EXPECT_NE(dynamic_cast<PCICaptureMode*>(isoc->GetCaptureMode()), nullptr);
    EXPECT_NE(dynamic_cast<PCIPlaybackMode*>(isoc->GetPlaybackMode()), nullptr);
    const VideoFormat format(fConfig);
    EXPECT_TRUE(format.IsValid());
    EXPECT_EQ(format.Height(), 486u);
    EXPECT_NE(dynamic_cast<const PCIVideoFormat*>(format.GetImpl()), nullptr);
    ASSERT_EQ(service.GetNumberOfPlaybackFormats(), 14u);
    EXPECT_TRUE(service.GetNthPlaybackFormat(13).IsValid());
    EXPECT_THROW(service.GetNthPlaybackFormat(14), long);
}

TEST_F(PCIModesTest, TheClaimIsTakenByPriority)
{
    struct Case
    {
        const char* name;
        unsigned long other; // another program's claim first (0: none)
        bool acquired;
    };
    const Case cases[] = {
        {"nobody holds the hardware", 0, true},
        {"a higher priority holds it", 5, false},
        {"the same priority holds it", 3, false},
        // The driver answers "retry" while the owner has not given way: eight tries, then no.
        {"a lower priority holds it and does not give way", 1, false},
    };
    ASSERT_NO_FATAL_FAILURE(Open());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoConfigPtr other = OpenAnother();
        ASSERT_TRUE(other);
        if (c.other)
            ASSERT_EQ(other->SetCurIsocPriority(c.other), 0u);
        VideoIsocPtr isoc = fConfig->GetService().CreateVideoIsoc(fConfig, 3);
        ASSERT_TRUE(isoc);
        EXPECT_EQ(isoc->AcquireHW(), c.acquired);
        EXPECT_EQ(isoc->IsOnline(), c.acquired);
        if (c.acquired)
        {
            EXPECT_EQ(fDevice->IsocPriority(), 3u);
        }
        if (c.acquired)
        {
            EXPECT_TRUE(isoc->GetAudioDevice()->IsValid()) << "the card's audio partner";
        }
        isoc = VideoIsocPtr();
        other->SetCurIsocPriority(0);
        other = VideoConfigPtr();
        ASSERT_TRUE(RunUntil([&] { return fDevice->IsocPriority() == 0; }, "the claims to be given up"));
    }
}

// What a start hands the driver: the mode's ring (16 capture slots, 8 playback slots of the
// format's whole frame), the direction, the card's DMA layout and the genlock wait.
TEST_F(PCIModesTest, AStartHandsTheRingAndTheLayoutToTheDriver)
{
    struct Case
    {
        const char* name;
        bool capture;
        uint32_t fourCC;
        unsigned long flags;
        VideoIsoc::StartFlags start;
        uint64_t slots, slotBytes;
        uint32_t dmaMode;
        uint64_t genlockWait;
    };
    const Case cases[] = {
        {"capture, 8-bit NTSC", true, k2vuy, 0x04, 0, 16, 1440 * 487, 0x18, 0},
        {"capture, 10-bit 1080i", true, kv210, 0x110, VideoIsoc::kWaitForGenlock, 16, 5120 * 1080, 0, 2000},
        {"playback, 8-bit NTSC", false, k2vuy, 0x04, VideoIsoc::kWaitForGenlock, 8, 1440 * 487, 0x19, 2000},
        {"playback, 8-bit 720p", false, k2vuy, 0x08, 0, 8, 2560 * 720, 0x1A, 0},
        {"playback, packed 10-bit 1080i", false, kv210, 0x190, 0, 8, 4800 * 1080, 0x6, 0},
        // 'v210' rows as the client has them: the card reads them unpacked, as the slots hold them.
        {"playback, 10-bit 1080i rows", false, kv210, 0x110, 0, 8, 5120 * 1080, 0x2, 0},
    };
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoMode* mode = c.capture ? fIsoc->GetCaptureMode() : fIsoc->GetPlaybackMode();
        mode->SetFormat(Format(c.fourCC, c.flags), 0);
        fDevice->ClearLog();
        ASSERT_TRUE(mode->Start(c.start));
        EXPECT_TRUE(mode->IsActive());
        const auto maps = Calls(kSelMapBuffer);
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_EQ(maps[0].input[0] % 4096, 0u) << "page-aligned";
        EXPECT_EQ(maps[0].input[1], c.slots * c.slotBytes);
        EXPECT_EQ(maps[0].input[2], c.capture ? 1u : 0u);
        const auto starts = Calls(kSelStartVideo);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].input, (std::vector<uint64_t>{c.slots, c.genlockWait}));
        EXPECT_EQ(fDevice->Peek(kAddrVideoDMAMode), c.dmaMode);
        EXPECT_EQ(fDevice->Peek(kAddrMode) & 0xC0000000, c.capture ? 0u : 0x40000000u);
        EXPECT_TRUE(fPCI->IsVideoStarted());
        mode->Stop();
        EXPECT_FALSE(mode->IsActive());
        EXPECT_FALSE(fPCI->IsVideoStarted());
        EXPECT_FALSE(Calls(kSelUnmapBuffer).empty()) << "the ring taken back";
        EXPECT_EQ(fIsoc->GetActiveMode(), nullptr) << "the engine is free again";
    }
}

// Which frame capture hands out for the frame counter c (frames complete up to c - 3), from a
// fresh start (next frame 0).
TEST_F(PCIModesTest, CaptureTakesTheNextFrameAndCatchesUpAfterAStall)
{
    struct Case
    {
        const char* name;
        unsigned long flags;
        uint32_t counter;
        int32_t frame; // -1: none
        uint32_t waiting;
    };
    const Case cases[] = {
        {"nothing complete yet", 0, 2, -1, 0},
        {"the next frame in order", 0, 16, 0, 14},
        {"14 behind: one frame skipped", 0, 17, 1, 14},
        {"15 behind: one frame skipped", 0, 18, 1, 15},
        {"16 behind: on at 8 behind", 0, 19, 8, 9},
        {"20 behind: on at 8 behind", 0, 23, 12, 9},
        {"newest frame only", PCICaptureMode::kNewestFrameOnly, 13, 10, 1},
    };
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    VideoMode* capture = fIsoc->GetCaptureMode();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture->SetFormat(Format(k2vuy, 0x04), 0);
        ASSERT_TRUE(capture->Start(0));
        capture->SetFlags(c.flags);
        SetCounter(c.counter);
        auto frame = capture->GetFrame();
        if (c.frame < 0)
        {
            EXPECT_EQ(frame, nullptr);
        }
        else
        {
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(CaptureFrameOf(frame->frame), c.frame);
            EXPECT_EQ(frame->framesWaiting, c.waiting);
            EXPECT_EQ(frame->frame->fBufferStart, Capture()->SlotOf(c.frame)) << "slot n mod 16";
        }
        frame.reset();
        capture->Stop();
        fT0 += kHourNs; // the next start's clock, ahead of the counter of this one
        fDevice->SetStartAnswer({fT0, kFrameNs, fT0, 0});
    }
}

// Dropping the backlog skips the frames that were complete when the flag was set, and after a
// burst hands out the newest frame, not the oldest; it still hands out every new frame.
TEST_F(PCIModesTest, CaptureDroppingTheBacklogStillDeliversNewFrames)
{
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    VideoMode* capture = fIsoc->GetCaptureMode();
    ASSERT_TRUE(capture->Start(0));
    SetCounter(13); // frames 0 to 10 complete
    capture->SetFlags(PCICaptureMode::kDropBacklog);
    EXPECT_EQ(capture->GetFrame(), nullptr) << "nothing begun after the call is complete";
    SetCounter(14);
    auto frame = capture->GetFrame();
    ASSERT_NE(frame, nullptr) << "the first frame begun after the call";
    EXPECT_EQ(CaptureFrameOf(frame->frame), 11);
    frame.reset();
    SetCounter(19); // a burst: frames 12 to 16
    frame = capture->GetFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(CaptureFrameOf(frame->frame), 16);
    EXPECT_EQ(frame->framesWaiting, 1u);
    frame.reset();
    EXPECT_EQ(capture->GetFrame(), nullptr);
    EXPECT_EQ(capture->GetFlags(), PCICaptureMode::kDropBacklog);
}

// With A/V sync at a rate above 30, the first call chooses the first frame with the audio partner:
// the frame-1 time goes to the card's audio engine and the first frame lies an even number of
// frames from the time code's stamp.
TEST_F(PCIModesTest, CaptureWithAVSyncStartsOnAFramePairOfTheTimecode)
{
    struct Case
    {
        const char* name;
        int64_t stampFromFrame9; // the time code's stamp, from the time of frame 9
        int32_t first;
    };
    const Case cases[] = {
        {"the stamp at frame 9: an even distance", 0, 9},
        {"the stamp just before frame 9: odd, one frame later", -1'000'000, 10},
    };
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    VideoMode* capture = fIsoc->GetCaptureMode();
    capture->SetFormat(Format(k2vuy, 0x08), 59.94);
    ASSERT_DOUBLE_EQ(capture->GetFrameRate(), 59.94);
    uint32_t word = 0x100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(capture->Start(0));
        capture->SetFlags(PCICaptureMode::kAVSyncStart);
        SetCounter(10); // frames to 7 complete: the first is 7 + 2
        ASSERT_NO_FATAL_FAILURE(SendTimecode(++word, fT0 + 9 * kFrameNs + c.stampFromFrame9));
        EXPECT_EQ(capture->GetFrame(), nullptr) << "the first call only chooses";
        const auto settings = fDevice->EngineSettings();
        ASSERT_FALSE(settings.empty());
        EXPECT_EQ(settings.back().key, "SetFrame1Timestamp");
        EXPECT_EQ(settings.back().number, static_cast<int64_t>(fT0 + (c.first + 1) * kFrameNs));
        SetCounter(14);
        auto frame = capture->GetFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(CaptureFrameOf(frame->frame), c.first);
        frame.reset();
        capture->Stop();
        fT0 += kHourNs;
        fDevice->SetStartAnswer({fT0, kFrameNs, fT0, 0});
    }
}

// Playback hands out the frame two ahead of the card, then the following ones until it is five
// ahead; each on its slot, stamped with the time the card shows it.
TEST_F(PCIModesTest, PlaybackHandsOutFramesAheadOfTheCard)
{
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    VideoMode* playback = fIsoc->GetPlaybackMode();
    ASSERT_TRUE(playback->Start(0));
    SetCounter(10);
    EXPECT_EQ(playback->FramesQueued(), 0u);
    for (int32_t w : {12, 13, 14})
    {
        SCOPED_TRACE(w);
        auto frame = playback->GetFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(PlaybackFrameOf(frame->frame), w);
        EXPECT_EQ(frame->frame->fBufferStart, Playback()->SlotOf(w));
        EXPECT_EQ(frame->framesWaiting, 1u);
    }
    EXPECT_EQ(playback->GetFrame(), nullptr) << "five ahead is far enough";
    EXPECT_EQ(playback->FramesQueued(), 1u);
    SetCounter(11);
    auto frame = playback->GetFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(PlaybackFrameOf(frame->frame), 15);
}

// A frame the client still holds keeps its slot: eight frames later that slot is not handed out
// again until the frame comes back.
TEST_F(PCIModesTest, PlaybackDoesNotHandOutASlotThatIsStillOut)
{
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    VideoMode* playback = fIsoc->GetPlaybackMode();
    ASSERT_TRUE(playback->Start(0));
    SetCounter(10);
    auto held = playback->GetFrame();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(PlaybackFrameOf(held->frame), 12);
    SetCounter(18);
    EXPECT_EQ(playback->GetFrame(), nullptr) << "frame 20 would go into frame 12's slot";
    held.reset();
    auto frame = playback->GetFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(PlaybackFrameOf(frame->frame), 20);
}

// While one thread holds a playback frame, another thread takes and gives back frames, asks how
// many are queued and hears status changes without waiting for it; the held frame then comes back.
TEST_F(PCIModesTest, AFrameHeldOnOneThreadHoldsUpNoOtherThread)
{
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    VideoMode* playback = fIsoc->GetPlaybackMode();
    ASSERT_TRUE(playback->Start(0));
    SetCounter(10);

    std::promise<int32_t> got;
    std::promise<void> giveBack;
    std::thread holder(
        [&]
        {
            auto frame = playback->GetFrame();
            got.set_value(frame ? PlaybackFrameOf(frame->frame) : -1);
            giveBack.get_future().wait();
        });
    ASSERT_EQ(got.get_future().get(), 12);

    auto other = std::async(std::launch::async,
                            [&]
                            {
                                auto frame = playback->GetFrame();
                                const int32_t n = frame ? PlaybackFrameOf(frame->frame) : -1;
                                frame.reset();
                                playback->FramesQueued();
                                dynamic_cast<VideoConfig::Listener*>(playback)->StatusChanged(0);
                                return n;
                            });
    const bool done =
        other.wait_for(std::chrono::milliseconds(testsupport::kGuardMs)) == std::future_status::ready;
    EXPECT_TRUE(done) << "the other thread waited for the held frame";
    giveBack.set_value();
    holder.join();
    EXPECT_EQ(other.get(), 13);
}

// The still treatment of one slot from another, by layout: interleaved lines show one field's line
// on its own and the next line; 1080-line interlaced pictures, stored as two fields, show one
// field in both halves. Which field is the first depends on the format's field order.
TEST_F(PCIModesTest, StillFramesShowOneField)
{
    struct Case
    {
        const char* name;
        uint32_t fourCC;
        unsigned long flags;
        int32_t wanted;
        std::vector<std::pair<size_t, uint16_t>> lines; // picture line -> source line
    };
    const Case cases[] = {
        {"NTSC (bottom field first), field 1",
         k2vuy,
         0x04,
         1,
         {{0, 1}, {1, 1}, {2, 3}, {484, 485}, {485, 485}}},
        {"NTSC, field 2", k2vuy, 0x04, 2, {{0, 0}, {1, 0}, {2, 2}, {485, 484}}},
        {"PAL (top field first), field 1", k2vuy, 0x02, 1, {{0, 0}, {1, 0}, {575, 574}}},
        {"PAL, field 2", k2vuy, 0x02, 2, {{0, 1}, {1, 1}, {575, 575}}},
        {"8-bit 1080i, field 1", k2vuy, 0x110, 1, {{0, 0}, {539, 539}, {540, 0}, {1079, 539}}},
        {"8-bit 1080i, field 2", k2vuy, 0x110, 2, {{0, 540}, {539, 1079}, {540, 540}, {1079, 1079}}},
        {"packed 10-bit 1080i, field 2", kv210, 0x190, 2, {{0, 540}, {1079, 1079}}},
    };
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlaybackProbe probe(*fIsoc.get());
        probe.SetFormat(Format(c.fourCC, c.flags), 0);
        ASSERT_NO_THROW(probe.Activate());
        const VideoFormat format = probe.GetFormat();
        const auto* f = dynamic_cast<const PCIVideoFormat*>(format.GetImpl());
        ASSERT_NE(f, nullptr);
        std::vector<unsigned char> src(probe.GetSlotSize()), dst(probe.GetSlotSize());
        TagLines(src.data(), *f);
        probe.Deinterlace(dst.data(), src.data(), c.wanted, PCIPlaybackMode::kStillBothFields);
        for (auto [line, from] : c.lines)
            EXPECT_EQ(Tag(Line(dst.data(), *f, line)), from) << "line " << line;
        probe.Deinterlace(dst.data(), src.data(), c.wanted, c.wanted);
        EXPECT_EQ(dst, src) << "made the same way: a copy";
    }
}

// The client stops delivering after frame 12: the worker repeats it, line-doubled as the card's
// pause setting asks; after seven repeats frame 12's own slot gets the same treatment; another
// pause field rebuilds all eight slots.
TEST_F(PCIModesTest, PausedPlaybackRepeatsTheLastFrameWithTheStillField)
{
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    VideoMode* playback = fIsoc->GetPlaybackMode();
    ASSERT_TRUE(playback->Start(0)); // video runs; its worker waits an hour for its first frame
    SetCounter(10);
    fConfig->SetPauseInterlacedMode(0x1000, VideoConfig::kSendIfChanged);
    fConfig->SetPauseInterlacedField(0, VideoConfig::kSendIfChanged);

    PlaybackProbe probe(*fIsoc.get());
    probe.SetFormat(Format(k2vuy, 0x04), 0);
    ASSERT_NO_THROW(probe.Activate());
    const VideoFormat format = probe.GetFormat();
    const auto* f = dynamic_cast<const PCIVideoFormat*>(format.GetImpl());
    ASSERT_NE(f, nullptr);
    {
        auto frame = probe.GetFrame();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(PlaybackFrameOf(frame->frame), 12);
        TagLines(frame->frame->fBufferStart, *f);
    }
    probe.Serve(12); // on time; the pause setting is taken in
    for (int32_t i = 13; i <= 19; ++i)
    {
        SCOPED_TRACE(i);
        probe.Serve(i);
        EXPECT_EQ(probe.SlotFrame(i), 12) << "a repeat of frame 12";
        EXPECT_EQ(probe.GetRepeatCount(), i - 12);
        EXPECT_EQ(Tag(Line(probe.SlotOf(i), *f, 0)), 1u) << "field 1 of NTSC: line 1 on line 0";
        EXPECT_EQ(Tag(Line(probe.SlotOf(i), *f, 2)), 3u);
    }
    EXPECT_EQ(Tag(Line(probe.SlotOf(12), *f, 0)), 0u) << "frame 12's own slot as delivered";
    probe.Serve(20);
    EXPECT_EQ(Tag(Line(probe.SlotOf(12), *f, 0)), 1u) << "after seven repeats: the still field";
    EXPECT_EQ(probe.SlotFieldMode(12), PCIPlaybackMode::kStillField1);
    EXPECT_EQ(probe.GetRepeatCount(), 0);

    fConfig->SetPauseInterlacedField(0x2000, VideoConfig::kSendIfChanged);
    probe.Serve(21);
    for (uint32_t slot = 0; slot < PCIPlaybackMode::kSlots; ++slot)
    {
        SCOPED_TRACE(slot);
        EXPECT_EQ(probe.SlotFrame(slot), 12);
        EXPECT_EQ(probe.SlotFieldMode(slot), PCIPlaybackMode::kStillField2);
        EXPECT_EQ(Tag(Line(probe.SlotOf(slot), *f, 1)), 0u) << "field 2 of NTSC: line 0 on line 1";
        EXPECT_EQ(Tag(Line(probe.SlotOf(slot), *f, 3)), 2u);
    }
}

// The worker leaves the slot of a frame the client holds alone, even when it rebuilds every slot.
TEST_F(PCIModesTest, TheWorkerLeavesAHeldFramesSlotAlone)
{
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    VideoMode* playback = fIsoc->GetPlaybackMode();
    ASSERT_TRUE(playback->Start(0));
    SetCounter(10);
    PlaybackProbe probe(*fIsoc.get());
    probe.SetFormat(Format(k2vuy, 0x04), 0);
    ASSERT_NO_THROW(probe.Activate());
    const VideoFormat format = probe.GetFormat();
    const auto* f = dynamic_cast<const PCIVideoFormat*>(format.GetImpl());
    ASSERT_NE(f, nullptr);
    auto held = probe.GetFrame();
    ASSERT_NE(held, nullptr);
    TagLines(held->frame->fBufferStart, *f);

    probe.Serve(12);
    fConfig->SetPauseInterlacedMode(0x1000, VideoConfig::kSendIfChanged);
    probe.Serve(13); // the pause setting changed: every slot is rebuilt but the held one
    EXPECT_EQ(Tag(Line(probe.SlotOf(12), *f, 0)), 0u);
    EXPECT_EQ(Tag(Line(probe.SlotOf(12), *f, 2)), 2u);
    EXPECT_EQ(Tag(Line(probe.SlotOf(13), *f, 2)), 0x1080u) << "black ('2vuy' 0x80 0x10), not the held frame";
    held.reset();
}

// On a running clock the worker goes on frame by frame: when the client delivers one frame and no
// more, every slot the card reads comes to show that frame; stopping ends the worker.
TEST_F(PCIModesTest, TheWorkerRepeatsTheLastFrameIntoEverySlot)
{
    ASSERT_NO_FATAL_FAILURE(OpenEngine());
    const uint64_t now = GetCurrentHostTime();
    fDevice->SetStartAnswer({now, kFrameNs, now, 0});
    PlaybackProbe probe(*fIsoc.get()); // the engine's playback mode, with its worker
    probe.SetFormat(Format(k2vuy, 0x04), 0);
    ASSERT_TRUE(probe.Start(0));
    int32_t handed = -1;
    {
        auto frame = probe.GetFrame();
        ASSERT_NE(frame, nullptr);
        handed = static_cast<int32_t>((frame->frame->fHostTime - now) / kFrameNs) - 1;
        std::fill_n(frame->frame->fPictureData, 1440 * 486, 0x5A);
    }
    EXPECT_TRUE(RunUntil(
        [&]
        {
            probe.GetModeMutex().Lock("the test");
            bool all = probe.GetLastHanded() == handed;
            for (uint32_t slot = 0; slot < PCIPlaybackMode::kSlots; ++slot)
                all = all && probe.SlotFrame(slot) == handed && probe.SlotOf(slot)[1440 + 700] == 0x5A;
            probe.GetModeMutex().Unlock();
            return all;
        },
        "the last frame in every slot"));
    probe.Stop();
    EXPECT_FALSE(probe.IsActive());
    EXPECT_EQ(fIsoc->GetActiveMode(), nullptr);
}
} // namespace pcivideomodestest
