// The FireWire capture mode and its receive program on the engine, against the interface's real
// configuration driver on the simulated bus, with the isochronous side over a scripted user-space
// FireWire library whose pool keeps each DCL's ranges and branch. The test plays the bus: it fires a
// frame's end-of-frame callback by hand, as the library does when the frame's last packet is in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "FireWireConfigFixture.h"
#include "ScriptedFireWireLib.h"
#include "StreamingUnits.h"
#include "../TestVideoFormat.h"
#include "UI/Mutex.h"
#include "firewire/CaptureProgram.h"
#include "firewire/FireWireCaptureMode.h"
#include "firewire/FireWireConfigModes.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoFrame.h"
#include "firewire/FireWireVideoIsoc.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceFactory.h"

using namespace FireWireVideo;

namespace
{
class CaptureScriptedDevice : public fwlibtest::Device
{
public:
    IOFireWireLibNuDCLPoolRef CreateNuDCLPool(uint32_t) override
    {
        capturePool = std::make_unique<fwlibtest::RecordingPool>();
        return capturePool.get();
    }
    std::unique_ptr<fwlibtest::RecordingPool> capturePool;
};

CaptureScriptedDevice* gCaptureLib = nullptr;

IOReturn MakeCaptureLibDevice(io_service_t, IOFireWireLibDeviceRef* out)
{
    if (!gCaptureLib)
        return kIOReturnNotFound;
    gCaptureLib->AddRef();
    *out = gCaptureLib;
    return kIOReturnSuccess;
}

// An audio partner whose running state and clock kind the test sets; it keeps the first-frame times.
struct CaptureAudioPartner : OrvoVideoCoreAudioDevice
{
    CaptureAudioPartner() : OrvoVideoCoreAudioDevice(VideoConfigPtr()) {}
    void SetFrame1Timestamp(unsigned long long t) override { stamps.push_back(t); }
    bool TimeStampIsAbsoluteTime() override { return absolute; }
    bool IsAudioRunning() override { return running; }
    bool running = true;
    bool absolute = false;
    std::vector<unsigned long long> stamps;
};

// The engine with an audio partner of the test's.
struct CaptureTestIsoc : FireWireVideoIsoc
{
    using FireWireVideoIsoc::FireWireVideoIsoc;
    CaptureAudioPartner& UseTestAudioPartner()
    {
        auto* partner = new CaptureAudioPartner;
        SetAudioDevice(partner);
        return *partner;
    }
};

constexpr uint32_t kCaptureVirtexInfo = 60;
// Status: valid and genlocked; and the interface's audio running.
constexpr uint32_t kCaptureReady = 0x3;
constexpr uint32_t kCaptureAudio = 0x10;

VideoFormat CaptureFormat(uint32_t fourCC, VideoFormat::Flags flags)
{
    return VideoFormat(new FireWireVideoFormat(fourCC, flags));
}

class FireWireCaptureModeTest : public fwtest::FireWireConfigTest
{
protected:
    void SetUp() override
    {
        gCaptureLib = &fLib;
        IOFireWireLibSetDeviceMaker(MakeCaptureLibDevice);
        ASSERT_NO_FATAL_FAILURE(Open(fZel4));
        ASSERT_EQ(fwisoctest::RegisterStreamingUnits(), 1) << "the interface's streaming unit";
        fHarness->SetNodeRegister(kCaptureVirtexInfo, 0xFFFF0A); // every capability: no FPGA upload
        // The port's program ends on the library's thread once the channel stops.
        fLib.channel.onStop = [this]
        {
            if (fFinalizer.joinable())
                fFinalizer.join();
            fFinalizer = std::thread([this] { fLib.local.finalize(nullptr); });
        };
        fIsoc = std::make_unique<CaptureTestIsoc>(fConfig, 3);
        ASSERT_TRUE(fIsoc->AcquireHW());
        fHarness->Settle();
        fMode = std::make_unique<FireWireCaptureMode>(*fIsoc);
        // What the interface announced so far is handled before a test sets it up.
        ASSERT_NO_FATAL_FAILURE(WaitHandled());
    }
    void TearDown() override
    {
        fMode.reset();
        fIsoc.reset();
        if (fFinalizer.joinable())
            fFinalizer.join();
        IOFireWireLibSetDeviceMaker(nullptr);
        gCaptureLib = nullptr;
        fwtest::FireWireConfigTest::TearDown();
    }
    // Starts a capture of the format; the program is then running over the scripted pool.
    void StartCapture(const VideoFormat& format, unsigned long flags = 0)
    {
        fMode->SetFormat(format, 29.97);
        fMode->SetFlags(flags);
        ASSERT_TRUE(fMode->Start(0));
        ASSERT_NE(Program(), nullptr);
        ASSERT_TRUE(Program()->IsRunning());
        ASSERT_EQ(Program()->GetFrames().size(), 16u);
    }
    CaptureProgram* Program() { return fMode->GetCaptureProgram(); }
    fwlibtest::RecordingPool& Pool() { return *fLib.capturePool; }
    FireWireVideoFrame* Frame(size_t i) { return Program()->GetFrames().at(i); }
    // The bus ends frame i: its time-stamp word holds stamp, and its last DCL's callback runs.
    void Complete(size_t i, uint32_t stamp = 0)
    {
        *Frame(i)->fTimeStampWord = stamp;
        Pool().Fire(Frame(i)->fLastDCL);
    }
    size_t PositionOf(const FireWireVideoFrame* f)
    {
        const auto& frames = Program()->GetFrames();
        return static_cast<size_t>(std::find(frames.begin(), frames.end(), f) - frames.begin());
    }
    // A frame that the bus may fill next: linked and not waiting in the queue.
    size_t NextInRing(size_t from)
    {
        const auto& waiting = Program()->GetCompletedFrames();
        for (size_t n = 0; n < 16; ++n)
        {
            const size_t i = (from + n) % 16;
            if (std::find(waiting.begin(), waiting.end(), Frame(i)) == waiting.end())
                return i;
        }
        ADD_FAILURE() << "no frame left in the ring";
        return 0;
    }

    bool fZel4 = false;
    CaptureScriptedDevice fLib;
    std::unique_ptr<CaptureTestIsoc> fIsoc;
    std::unique_ptr<FireWireCaptureMode> fMode;
    std::thread fFinalizer;
};
} // namespace

TEST(CaptureProgramTables, CyclesPerFrame)
{
    const std::pair<double, uint32_t> rows[] = {
        {29.97, 267}, {25.0, 320}, {23.976, 334},     {59.94, 133},
        {0.0, 0},     {-25.0, 0},  {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0},
    };
    for (auto [rate, cycles] : rows)
    {
        SCOPED_TRACE(rate);
        EXPECT_EQ(CaptureProgram::CyclesPerFrame(rate), cycles);
    }
}

TEST_F(FireWireCaptureModeTest, ConvertVideoFormat)
{
    struct Case
    {
        const char* name;
        uint32_t fourCC;
        VideoFormat::Flags flags;
        unsigned long sdIn, hdIn, fw, sd, hd;
    };
    const Case cases[] = {
        {"8-bit NTSC", k2vuy, 0x04, 0x100, 0x400, 0x2000, 0x000, 0x400},
        {"10-bit PAL", kv210, 0x02, 0x000, 0x200, 0x3000, 0x100, 0x200},
        {"DVCPro50", kdv5n, 0x24, 0x100, 0x300, 0x1000, 0x000, 0x300},
        {"DV PAL", kdvpp, 0x02, 0x000, 0x400, 0x0000, 0x100, 0x400},
        {"1080i60 from 720p", kdvh6, 0x10, 0x000, 0x200, 0x6000, 0x000, 0x300},
        {"1080p25", kdvh2, 0x10, 0x100, 0x400, 0x5000, 0x100, 0x400},
        {"720p", kdvhq, 0x08, 0x000, 0x500, 0x4000, 0x000, 0x200},
        {"full raster 720", kFRL0, 0x08, 0x000, 0x400, 0x7000, 0x000, 0x200},
        {"full raster 1080 from 720p", kFR10, 0x10, 0x000, 0x200, 0x7000, 0x000, 0x300},
        {"10-bit 1080 interlaced", kv210, 0x510, 0x000, 0x200, 0x3000, 0x100, 0x400},
        {"full raster 1080 segmented", kFRM0, 0x310, 0x000, 0x400, 0x7000, 0x000, 0x500},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned long fw = 0xDEAD, sd = c.sdIn, hd = c.hdIn;
        fMode->ConvertVideoFormat(CaptureFormat(c.fourCC, c.flags), fw, sd, hd);
        EXPECT_EQ(fw, c.fw);
        EXPECT_EQ(sd, c.sd);
        EXPECT_EQ(hd, c.hd);
    }
}

// The golden layout: sixteen time-stamp words, then per frame an unused word, its header and its data,
// then four bytes of scratch that the reset, idle and final DCLs receive into.
TEST_F(FireWireCaptureModeTest, TheSharedBufferAndTheReceiveChain)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    const auto a = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(Program()->GetBufferAddress()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fFW->GetClientBuffer(), Program()->GetBufferAddress());
    const unsigned long s = 699840; // 486 lines of 1440 bytes
    EXPECT_EQ(Frame(0)->GetMaxBytesPerFrame(fConfig->GetSoftwareID()), s);
    for (size_t i = 0; i < 16; ++i)
    {
        SCOPED_TRACE(i);
        FireWireVideoFrame* f = Frame(i);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(f->fTimeStampWord), a + 4 * i);
        EXPECT_EQ(Pool().Rec(f->fFirstDCL).timeStamp, f->fTimeStampWord);
        EXPECT_EQ(f->fBufferStart, a + 64 + i * (s + 8) + 4);
        EXPECT_EQ(f->fPictureData, f->fBufferStart + 4);
    }
    unsigned char* const scratch = a + 64 + 16 * (s + 8);
    const NuDCLRef reset = Program()->GetResetDCL();
    const NuDCLRef idleA = Program()->GetIdleDCL(0), idleB = Program()->GetIdleDCL(1);
    for (NuDCLRef d : {reset, idleA, idleB, Pool().order.back()})
    {
        const auto& r = Pool().Rec(d);
        ASSERT_EQ(r.ranges.size(), 1u);
        EXPECT_EQ(r.ranges[0].address, scratch);
        EXPECT_EQ(r.ranges[0].length, 4u);
    }
    EXPECT_EQ(Pool().Rec(Pool().order.back()).headerBytes, 8);
    EXPECT_EQ(idleA->flags, 2u);
    EXPECT_EQ(idleB->flags, 2u);
    EXPECT_EQ(reset->refcon != nullptr, true) << "the reset DCL calls back";
    EXPECT_EQ(Program()->GetCurrentIdleDCL(), idleA);

    // Without branches the bus runs the frames in creation order, the reset DCL, and parks in idle A.
    NuDCLRef d = Pool().order.front();
    for (size_t i = 0; i < 16; ++i)
    {
        ASSERT_EQ(d, Frame(i)->fFirstDCL) << "frame " << i;
        d = Pool().Successor(Frame(i)->fLastDCL);
    }
    EXPECT_EQ(d, reset);
    EXPECT_EQ(Pool().Successor(reset), idleA);
    EXPECT_EQ(Pool().Successor(idleA), idleA);
    EXPECT_EQ(fMode->GetQueueDepth(), 14u);
    EXPECT_EQ(Program()->GetMaxPacketSize(), 2624u);
}

TEST_F(FireWireCaptureModeTest, FramesGoToTheClientAndBackIntoTheRing)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    EXPECT_EQ(fMode->GetFrame(), nullptr) << "nothing completed yet";
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady));
    unsigned long timecode = 0;
    unsigned long long timecodeStamp = 0;
    fConfig->GetCaptureTimecode(timecode, timecodeStamp);
    const uint32_t stamp = orvofw::MakeCycleTime(1, 7900, 100);
    Complete(0, stamp);
    Complete(1, stamp);
    EXPECT_EQ(*Frame(0)->fTimeStampWord, 0u) << "the word is cleared for the frame's next pass";
    EXPECT_EQ(fMode->FramesQueued(), 2u);

    const size_t notified = fLib.local.notified.size();
    std::unique_ptr<VideoMode::AutoFrame> got = fMode->GetFrame();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->frame, Frame(0)) << "the oldest first";
    EXPECT_EQ(got->mode, fMode.get());
    EXPECT_TRUE(got->release);
    EXPECT_FALSE(got->submitted);
    EXPECT_EQ(got->framesWaiting, 2u) << "one more waits, and this one";
    EXPECT_EQ(got->frame->fHostTime, stamp);
    EXPECT_EQ(got->frame->fTimecode, timecode);
    EXPECT_EQ(got->frame->fTimecodeTimestamp, timecodeStamp);
    EXPECT_EQ(fMode->FramesQueued(), 1u);

    // Handed back: linked behind the chain's tail, and ending at the reset DCL.
    const NuDCLRef tail = Program()->GetTailDCL();
    EXPECT_TRUE(got->Submit(nullptr));
    EXPECT_EQ(Pool().Rec(tail).branch, Frame(0)->fFirstDCL);
    EXPECT_EQ(Pool().Rec(Frame(0)->fLastDCL).branch, Program()->GetResetDCL());
    EXPECT_EQ(Program()->GetTailDCL(), Frame(0)->fLastDCL);
    ASSERT_EQ(fLib.local.notified.size(), notified + 1);
    EXPECT_EQ(fLib.local.notified.back().type, uint32_t(kFWNuDCLModifyJumpNotification));
    EXPECT_EQ(fLib.local.notified.back().dcls, (std::vector<void*>{tail, Frame(0)->fLastDCL}));

    // A frame of another kind, or none queued: nothing happens.
    videotest::TestFormat other(k2vuy, 720, 486, 699840);
    struct OtherFrame : VideoFrame
    {
        explicit OtherFrame(const VideoFormat& f) : VideoFrame(f) {}
        void ReadFromBuffer(void*, unsigned long, int) override {}
    } foreign(VideoFormat(other.Copy()));
    EXPECT_TRUE(fMode->ReleaseFrame(&foreign, true));
    EXPECT_EQ(fLib.local.notified.size(), notified + 1);
}

TEST_F(FireWireCaptureModeTest, TimeStampWordsThatArriveByteReversed)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady));
    struct Case
    {
        const char* name;
        uint32_t word, used;
    };
    const Case cases[] = {
        {"clean as read", 0x0A64E000, 0x0A64E000},
        {"reversed", 0x00E0640A, 0x0A64E000},
        {"neither order clean", 0x123456F7, 0x123456F7},
        {"never written", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Complete(NextInRing(0), c.word);
        std::unique_ptr<VideoMode::AutoFrame> got = fMode->GetFrame();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->frame->fHostTime, c.used);
    }
}

// A client that never takes frames: the queue fills to 14 and then swings between 13 and 14, the
// frames given back being the oldest, the next oldest, ... the 14th, then alternately the oldest and
// the newest.
TEST_F(FireWireCaptureModeTest, AFullQueueGivesFramesBackInTheDropOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady));
    std::vector<size_t> dropped;
    size_t cursor = 0;
    for (int n = 0; n < 13 + 18; ++n)
    {
        const size_t i = NextInRing(cursor);
        cursor = i + 1;
        const std::deque<FireWireVideoFrame*> before = Program()->GetCompletedFrames();
        Complete(i);
        const auto& after = Program()->GetCompletedFrames();
        if (after.size() == before.size() + 1)
            continue;
        ASSERT_EQ(after.size(), 13u);
        // The frame that went back is the chain's new tail.
        std::deque<FireWireVideoFrame*> all = before;
        all.push_back(Frame(i));
        const NuDCLRef tail = Program()->GetTailDCL();
        const auto it = std::find_if(all.begin(), all.end(), [&](auto* f) { return f->fLastDCL == tail; });
        ASSERT_NE(it, all.end());
        dropped.push_back(static_cast<size_t>(it - all.begin()));
        EXPECT_LE(fMode->FramesQueued(), 14u);
    }
    EXPECT_EQ(dropped, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 13, 0, 13}));
    EXPECT_EQ(fMode->FramesQueued(), 13u);
}

TEST_F(FireWireCaptureModeTest, FlagsThatKeepFramesFromTheClient)
{
    struct Case
    {
        const char* name;
        unsigned long flags;
        uint32_t status;
        unsigned long mostQueued;
    };
    const Case cases[] = {
        {"newest only", CaptureProgram::kNewestFrameOnly, kCaptureReady, 1},
        {"held", CaptureProgram::kHold, kCaptureReady, 0},
        {"no genlock", 0, 0x2, 0},
        {"input changing", 0, kCaptureReady | 0x200, 0},
        {"A/V sync without the interface's audio", CaptureProgram::kAVSyncStart, kCaptureReady, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04), c.flags));
        ASSERT_NO_FATAL_FAILURE(DeliverStatus(c.status));
        unsigned long most = 0;
        for (size_t n = 0; n < 20; ++n)
        {
            Complete(NextInRing(n));
            most = std::max(most, fMode->FramesQueued());
        }
        EXPECT_EQ(most, c.mostQueued);
        fMode->Stop();
        EXPECT_EQ(Program(), nullptr);
    }
}

// With A/V-sync start and the audio partner already running, the first frames of the interface's
// delay are given back; the last of them gives the audio partner the first frame's time, in the
// interface's clock or in host time as the partner asks.
TEST_F(FireWireCaptureModeTest, AVSyncStartHoldsBackTheDelaysFrames)
{
    for (bool absolute : {false, true})
    {
        SCOPED_TRACE(absolute ? "host time" : "the interface's clock");
        CaptureAudioPartner& audio = fIsoc->UseTestAudioPartner();
        audio.absolute = absolute;
        ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04), CaptureProgram::kAVSyncStart));
        const uint32_t delay = Program()->GetSyncDelay();
        ASSERT_GE(delay, 1u);
        EXPECT_EQ(fMode->GetLatency(), delay);
        ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady | kCaptureAudio));

        // The bus is at second 2, cycle 1000; the last held frame starts at cycle 1100, so the next
        // one starts a frame's cycles later.
        const uint32_t cycles = Program()->GetCyclesPerFrame();
        ASSERT_EQ(cycles, CaptureProgram::CyclesPerFrame(fMode->GetFrameRate()));
        fLib.cycleTime = orvofw::MakeCycleTime(2, 1000, 0);
        const uint32_t last = orvofw::MakeCycleTime(2, 1100, 0);
        const unsigned long long before = GetCurrentHostTime();
        for (uint32_t n = 0; n < delay; ++n)
        {
            Complete(n, last);
            EXPECT_EQ(fMode->FramesQueued(), 0u) << "held back: frame " << n;
        }
        const unsigned long long after = GetCurrentHostTime();
        EXPECT_EQ(Program()->GetSyncCountdown(), 0u);
        ASSERT_EQ(audio.stamps.size(), 1u) << "once, at the last held frame";
        if (!absolute)
            EXPECT_EQ(audio.stamps[0], orvofw::MakeCycleTime(2, 1100 + cycles, 0));
        else
        {
            const auto ahead = static_cast<unsigned long long>(
                ConvertNanosToHostTime(static_cast<long long>((100 + cycles) / 8000.0 * 1e9)));
            EXPECT_GE(audio.stamps[0] + 1000, before + ahead);
            EXPECT_LE(audio.stamps[0], after + ahead + 1000);
        }
        Complete(delay);
        EXPECT_EQ(fMode->FramesQueued(), 1u) << "the first frame after the delay is queued";

        // A one-shot restart holds back again and empties the queue.
        fMode->SetFlags(CaptureProgram::kAVSyncStart | CaptureProgram::kResynchronise);
        EXPECT_EQ(Program()->GetFlags(), CaptureProgram::kAVSyncStart) << "the one-shot bit is not kept";
        EXPECT_EQ(fMode->FramesQueued(), 0u);
        EXPECT_EQ(Program()->GetSyncCountdown(), delay);

        // While the partner's audio does not run (and the wait has not run out) nothing counts down.
        audio.running = false;
        Complete(NextInRing(0));
        EXPECT_EQ(Program()->GetSyncCountdown(), delay);
        EXPECT_EQ(fMode->FramesQueued(), 0u);
        fMode->Stop();
    }
}

// A 486-line picture from an HD input: the lines the interface leaves out are made black.
TEST_F(FireWireCaptureModeTest, BlackBordersAroundAnHDInputsPicture)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    fFW->SetInputSource(5, VideoConfig::kSendNow); // the first HD input
    ASSERT_TRUE(fFW->IsHDInput());
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady));
    std::memset(Frame(0)->fPictureData, 0xEE, 699840);
    Complete(0);
    std::unique_ptr<VideoMode::AutoFrame> got = fMode->GetFrame();
    ASSERT_NE(got, nullptr);
    const unsigned char* black = FireWireVideoFrame::BlackU8Line();
    for (unsigned line : {0u, 1u, 2u, 3u, 484u, 485u})
    {
        SCOPED_TRACE(line);
        EXPECT_EQ(std::memcmp(got->frame->fPictureData + line * 1440, black, 1440), 0);
    }
    for (unsigned line : {4u, 483u})
        EXPECT_EQ(got->frame->fPictureData[line * 1440], 0xEE) << "line " << line << " is picture";
}

// The reset DCL catches the bus when every linked frame is full: all sixteen frames are linked again
// behind the loop it waits in, and the next catch parks it in the other loop.
TEST_F(FireWireCaptureModeTest, TheResetRelinksEveryFrameBehindTheIdleLoop)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady));
    Complete(0);
    Complete(1);
    ASSERT_EQ(fMode->FramesQueued(), 2u);
    const NuDCLRef idleA = Program()->GetIdleDCL(0), idleB = Program()->GetIdleDCL(1);
    const NuDCLRef reset = Program()->GetResetDCL();
    for (NuDCLRef parked : {idleA, idleB})
    {
        SCOPED_TRACE(parked == idleA ? "parked in A" : "parked in B");
        const NuDCLRef other = parked == idleA ? idleB : idleA;
        const size_t notified = fLib.local.notified.size();
        Pool().Fire(reset);
        EXPECT_EQ(fMode->FramesQueued(), 0u) << "the waiting frames are in the ring again";
        EXPECT_EQ(Program()->GetCurrentIdleDCL(), other);
        // The bus leaves the loop it waits in, runs the sixteen frames, is caught and parks.
        NuDCLRef d = Pool().Successor(parked);
        for (size_t i = 0; i < 16; ++i)
        {
            ASSERT_EQ(d, Frame(i)->fFirstDCL) << "frame " << i;
            d = Pool().Successor(Frame(i)->fLastDCL);
        }
        EXPECT_EQ(d, reset);
        EXPECT_EQ(Pool().Successor(reset), other);
        EXPECT_EQ(Pool().Successor(other), other);
        ASSERT_EQ(fLib.local.notified.size(), notified + 2);
        EXPECT_EQ(fLib.local.notified[notified].dcls.size(), 15u + 3u);
        EXPECT_EQ(fLib.local.notified[notified + 1].dcls, (std::vector<void*>{parked}));
    }
}

TEST_F(FireWireCaptureModeTest, StartOnAPlaybackOnlyInterfaceFails)
{
    fFW->SetPlaybackOnly(true);
    EXPECT_FALSE(fMode->Start(VideoIsoc::kNoSetupMessages));
    EXPECT_EQ(fIsoc->GetStartError(), 3u);
    EXPECT_EQ(fIsoc->GetActiveMode(), nullptr) << "the engine is given back";
    EXPECT_EQ(Program(), nullptr);
    EXPECT_FALSE(fMode->IsActive());
}

TEST_F(FireWireCaptureModeTest, FullRasterFormatsPokeTheGateArray)
{
    struct Case
    {
        const char* name;
        uint32_t fourCC;
        VideoFormat::Flags flags;
        std::vector<std::pair<unsigned long, unsigned long>> pokes;
    };
    const Case cases[] = {
        {"FR10 1080", kFR10, 0x10, {{42, 253}, {43, 229}, {44, 196}, {45, 83}, {46, 163}, {47, 0x10}}},
        {"FRL0 720", kFRL0, 0x08, {{42, 141}, {43, 117}, {44, 101}, {45, 54}, {46, 27}, {47, 0x10}}},
        {"FRPr 1080", kFRPr, 0x10, {}},
        {"8-bit: none", k2vuy, 0x04, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fMode->SetFormat(CaptureFormat(c.fourCC, c.flags), 29.97);
        const auto pokes = fFW->GetGateArraySettings();
        if (c.fourCC == kFRPr)
        {
            ASSERT_EQ(pokes.size(), 6u);
            EXPECT_EQ(pokes[5], (std::pair<unsigned long, unsigned long>{47, 0x90}));
        }
        else
            EXPECT_EQ(pokes, c.pokes);
        EXPECT_EQ(fMode->GetFormat().QTFormat(), c.fourCC);
        auto* capture = dynamic_cast<VideoConfig::FireWireConfigMode*>(fFW->GetFireWireCaptureConfigMode());
        ASSERT_NE(capture, nullptr);
        EXPECT_EQ(capture->GetFWFormat(), c.fourCC == k2vuy ? 0x2000u : 0x7000u);
    }
}

TEST_F(FireWireCaptureModeTest, FormatsThatAreNotTaken)
{
    fMode->SetFormat(CaptureFormat(kv210, 0x02), 25.0);
    auto* capture = dynamic_cast<VideoConfig::FireWireConfigMode*>(fFW->GetFireWireCaptureConfigMode());
    ASSERT_NE(capture, nullptr);
    const unsigned long quadlet = capture->Get();

    // A format of another device: refused before anything changes.
    videotest::TestFormat foreign(kFR10, 1920, 1080, 1000);
    EXPECT_THROW(fMode->SetFormat(VideoFormat(foreign.Copy()), 29.97), int);
    EXPECT_EQ(fMode->GetFormat().QTFormat(), kv210);
    EXPECT_EQ(capture->Get(), quadlet);

    // While the mode is active nothing changes.
    ASSERT_TRUE(fMode->Start(0));
    fMode->SetFormat(CaptureFormat(kFR10, 0x10), 29.97);
    EXPECT_EQ(fMode->GetFormat().QTFormat(), kv210);
    EXPECT_EQ(capture->Get(), quadlet);
    EXPECT_TRUE(fFW->GetGateArraySettings().empty());
}

TEST_F(FireWireCaptureModeTest, AProgramForARateThatIsNoRateIsRefused)
{
    for (double rate : {0.0, -29.97, std::nan("")})
    {
        SCOPED_TRACE(rate);
        EXPECT_THROW(CaptureProgram(fIsoc.get(), CaptureFormat(k2vuy, 0x04), rate, 0), int);
    }
}

TEST_F(FireWireCaptureModeTest, StopGivesTheSharedBufferBack)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    ASSERT_NE(fFW->GetClientBuffer(), 0u);
    fMode->Stop();
    EXPECT_EQ(Program(), nullptr);
    EXPECT_EQ(fFW->GetClientBuffer(), 0u);
    EXPECT_EQ(fIsoc->GetActiveMode(), nullptr);
    EXPECT_FALSE(fMode->IsActive());
    EXPECT_EQ(fMode->FramesQueued(), 0u);
    EXPECT_EQ(fMode->GetFrame(), nullptr);
}

// A frame the client holds is not linked again by a reset (the bus would write into it while it is
// read); when it comes back it goes behind the tail, once.
TEST_F(FireWireCaptureModeTest, HeldFramesStayOutOfTheRingUntilTheyComeBack)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady));
    Complete(0);
    Complete(1);
    std::unique_ptr<VideoMode::AutoFrame> held = fMode->GetFrame();
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->frame, Frame(0));
    const NuDCLRef reset = Program()->GetResetDCL();
    const NuDCLRef parked = Program()->GetCurrentIdleDCL();
    Pool().Fire(reset);
    const auto ringFrom = [&](NuDCLRef d)
    {
        std::vector<size_t> ring;
        while (d != reset && ring.size() <= 16)
        {
            const auto it = std::find_if(Program()->GetFrames().begin(), Program()->GetFrames().end(),
                                         [&](auto* f) { return f->fFirstDCL == d; });
            if (it == Program()->GetFrames().end())
                break;
            ring.push_back(PositionOf(*it));
            d = Pool().Successor((*it)->fLastDCL);
        }
        return ring;
    };
    std::vector<size_t> want;
    for (size_t i = 1; i < 16; ++i)
        want.push_back(i);
    EXPECT_EQ(ringFrom(Pool().Successor(parked)), want) << "frame 0 is held";

    held.reset(); // handed back
    want.push_back(0);
    EXPECT_EQ(ringFrom(Pool().Successor(parked)), want);
    const size_t notified = fLib.local.notified.size();
    EXPECT_TRUE(fMode->ReleaseFrame(Frame(0), true)) << "back already";
    EXPECT_EQ(fLib.local.notified.size(), notified) << "not linked twice";
}

// With every frame held the bus waits in its idle loop; the first frame back sends it on.
TEST_F(FireWireCaptureModeTest, EveryFrameHeld)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady));
    std::vector<std::unique_ptr<VideoMode::AutoFrame>> held;
    for (size_t i = 0; i < 16; ++i)
    {
        Complete(i);
        held.push_back(fMode->GetFrame());
        ASSERT_NE(held.back(), nullptr);
    }
    const NuDCLRef parked = Program()->GetCurrentIdleDCL();
    Pool().Fire(Program()->GetResetDCL());
    EXPECT_EQ(Program()->GetCurrentIdleDCL(), parked);
    EXPECT_EQ(Pool().Successor(parked), parked) << "waiting";

    held[5].reset();
    EXPECT_EQ(Pool().Successor(parked), Frame(5)->fFirstDCL);
    EXPECT_EQ(Pool().Successor(Frame(5)->fLastDCL), Program()->GetResetDCL());
    EXPECT_NE(Program()->GetCurrentIdleDCL(), parked);
}

// A frame kept across a stop and a new start belongs to no program: its return changes nothing.
TEST_F(FireWireCaptureModeTest, AFrameKeptAcrossARestart)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady));
    Complete(0);
    std::unique_ptr<VideoMode::AutoFrame> kept = fMode->GetFrame();
    ASSERT_NE(kept, nullptr);
    fMode->Stop();
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04)));
    const size_t notified = fLib.local.notified.size();
    EXPECT_TRUE(kept->Submit(nullptr));
    EXPECT_EQ(fLib.local.notified.size(), notified);
}

class FireWireCaptureZel4Test : public FireWireCaptureModeTest
{
protected:
    FireWireCaptureZel4Test() { fZel4 = true; }
};

// A program that opens a Zel4 through its video service gets the interface's engine, and from it this
// capture mode and the interface's formats; a capture then runs end to end.
TEST_F(FireWireCaptureZel4Test, TheServiceMakesTheEngineAndItsCaptureMode)
{
    fMode.reset();
    fIsoc.reset(); // the service's engine takes the interface instead
    const VideoService& service = fConfig->GetService();
    EXPECT_EQ(fConfig->GetSoftwareID(), kSoftwareIDZel4);
    VideoIsocPtr isoc = service.CreateVideoIsoc(fConfig, 3);
    ASSERT_TRUE(isoc);
    ASSERT_NE(dynamic_cast<FireWireVideoIsoc*>(isoc.get()), nullptr);
    auto* mode = dynamic_cast<FireWireCaptureMode*>(isoc->GetCaptureMode());
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->ModeIsCapture());
    const VideoFormat defaultFormat = mode->GetFormat();
    ASSERT_NE(dynamic_cast<const FireWireVideoFormat*>(defaultFormat.GetImpl()), nullptr);
    EXPECT_EQ(defaultFormat.QTFormat(), k2vuy);
    EXPECT_EQ(defaultFormat.Height(), 486u);
    EXPECT_EQ(service.GetNumberOfPlaybackFormats(), 22u);

    ASSERT_TRUE(isoc->AcquireHW());
    fHarness->Settle();
    mode->SetFormat(CaptureFormat(kv210, 0x04), 29.97);
    ASSERT_TRUE(mode->Start(0));
    CaptureProgram* program = mode->GetCaptureProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetFrames().front()->GetMaxPacketSize(), 3552u) << "a Zel4's NTSC 10-bit packets";
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady));
    FireWireVideoFrame* first = program->GetFrames().front();
    *first->fTimeStampWord = orvofw::MakeCycleTime(0, 10, 0);
    Pool().Fire(first->fLastDCL);
    std::unique_ptr<VideoMode::AutoFrame> got = mode->GetFrame();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->frame, first);
    EXPECT_EQ(got->frame->fHostTime, orvofw::MakeCycleTime(0, 10, 0));
    got.reset();
    mode->Stop();
    isoc->ReleaseHW();
}

// The channel's states as the program hears them: 3 arms the A/V-sync hold-back with the interface's
// delay, only 4 lets frame callbacks through, 0 relinks the ring.
TEST_F(FireWireCaptureModeTest, TheChannelsStatesReachTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(StartCapture(CaptureFormat(k2vuy, 0x04), CaptureProgram::kAVSyncStart));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kCaptureReady | kCaptureAudio));
    fIsoc->UseTestAudioPartner();
    Zorbine::GlobalMutexLocker hold("test"); // as the channel tells the program
    const uint32_t delay = static_cast<uint32_t>(fFW->ReadVideoDelay());
    ASSERT_EQ(Program()->GetSyncDelay(), delay) << "armed when the channel started";
    Complete(0);
    ASSERT_EQ(Program()->GetSyncCountdown(), delay - 1);

    struct Case
    {
        orvofw::IsocState state;
        bool running;
    };
    const Case cases[] = {
        {orvofw::kIsocPortsSet, false}, {orvofw::kIsocPrepared, false}, {orvofw::kIsocStarting, false},
        {orvofw::kIsocRunning, true},   {orvofw::kIsocCreated, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.state));
        const NuDCLRef idle = Program()->GetCurrentIdleDCL();
        Program()->IsocStateChanged(c.state);
        EXPECT_EQ(Program()->IsRunning(), c.running);
        if (c.state == orvofw::kIsocStarting)
            EXPECT_EQ(Program()->GetSyncCountdown(), delay) << "the hold-back starts again";
        EXPECT_EQ(Program()->GetCurrentIdleDCL() != idle, c.state == orvofw::kIsocCreated) << "relinked";
        const uint32_t countdown = Program()->GetSyncCountdown();
        Complete(NextInRing(1));
        EXPECT_EQ(Program()->GetSyncCountdown(), c.running && countdown > 0 ? countdown - 1 : countdown)
            << "a frame's callback counts only while the channel runs";
    }
}
