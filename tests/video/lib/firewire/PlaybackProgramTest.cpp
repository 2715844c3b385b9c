// The FireWire playback program over a scripted NuDCL pool, with its shared buffer from the
// interface's real configuration driver on the simulated bus: the send chain it builds, the alignment
// of the first frame, frames cut to the interface's boundaries, the pulldown schedule, late frames,
// underruns, the client's frames and the ring, and the program's end while the client holds a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FireWireConfigFixture.h"
#include "ScriptedFireWireLib.h"
#include "StreamingUnits.h"
#include "UI/Mutex.h"
#include "../TestVideoFormat.h"
#include "firewire/FireWirePlaybackMode.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoFrame.h"
#include "firewire/FireWireVideoIsoc.h"
#include "firewire/PlaybackProgram.h"
#include "lib/OrvoVideoCoreAudioDevice.h"

namespace
{
class PbScriptedDevice : public fwlibtest::Device
{
public:
    IOFireWireLibNuDCLPoolRef CreateNuDCLPool(uint32_t) override
    {
        pbPool.refs = 1;
        return &pbPool;
    }
    fwlibtest::RecordingPool pbPool;
};

PbScriptedDevice* gPbLib = nullptr;

IOReturn MakePbScriptedDevice(io_service_t, IOFireWireLibDeviceRef* out)
{
    gPbLib->AddRef();
    *out = gPbLib;
    return kIOReturnSuccess;
}

struct PbTestIsocDevice : orvofw::IsocDevice
{
    void ReadAddress(uint16_t, uint32_t, uint32_t) override {}
    bool WriteAddress(uint16_t, uint32_t, const uint8_t*, uint32_t) override { return false; }
};

struct PbBoundaryClient : FireWireVideoIsoc::VSyncCallbackClient
{
    void UpdateFrameBoundryTime(unsigned long t) override { times.push_back(static_cast<uint32_t>(t)); }
    std::vector<uint32_t> times;
};

// Cycle times as offsets since the start of a second's count (the seconds field included).
int64_t PbLinear(uint32_t t)
{
    return (int64_t((t >> 25) & 7) * 8000 + ((t >> 12) & 0x1FFF)) * 3072 + (t & 0xFFF);
}

uint32_t PbPlus(uint32_t t, uint32_t cycles)
{
    return orvofw::AddTimestamp(t, cycles << 12);
}

constexpr uint32_t kPbPeriod2997 = orvofw::MakeCycleTime(0, 266, 2868);

uint32_t PbFourCC(const char* text)
{
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = code << 8 | static_cast<unsigned char>(text[i]);
    return code;
}

class PlaybackProgramTest : public fwtest::FireWireConfigTest
{
protected:
    void SetUp() override
    {
        gPbLib = &fLib;
        IOFireWireLibSetDeviceMaker(MakePbScriptedDevice);
        ASSERT_NO_FATAL_FAILURE(Open());
        fEngine = std::make_unique<FireWireVideoIsoc>(fConfig, 3);
        fIsocDevice.Init(0, 64);
    }
    void TearDown() override
    {
        fPrograms.clear();
        fPorts.clear();
        fIsocDevice.Teardown();
        fEngine.reset();
        IOFireWireLibSetDeviceMaker(nullptr);
        gPbLib = nullptr;
        fwtest::FireWireConfigTest::TearDown();
    }

    // A running program of 'dvc ' frames at the rate; boundary reports come every `period`.
    PlaybackProgram& Make(double rate = 29.97, bool pulldown = false, bool highRate = false,
                          uint32_t period = kPbPeriod2997)
    {
        VideoFormat format(new FireWireVideoFormat(PbFourCC("dvc "), 0));
        fPrograms.push_back(std::make_unique<PlaybackProgram>(fMakeEngine ? fMakeEngine : fEngine.get(),
                                                              format, rate, pulldown, highRate, &fClientMutex,
                                                              &fWaiting, fMakeFlags));
        PlaybackProgram& p = *fPrograms.back();
        p.Init(&fIsocDevice);
        fPorts.push_back(std::make_unique<orvofw::LocalIsocPort>());
        fPorts.back()->Init(&fIsocDevice, true, &p);
        p.SetLocalPort(fPorts.back().get());
        p.IsocStateChanged(orvofw::kIsocRunning);
        fPeriod = period;
        fNextReport = orvofw::MakeCycleTime(1, 1000, 0);
        return p;
    }

    fwlibtest::RecordingPool& Pool() { return fLib.pbPool; }

    void Report(PlaybackProgram& p, uint32_t t)
    {
        Zorbine::GlobalMutexLocker hold("Report");
        p.UpdateFrameBoundryTime(t);
    }
    // The next boundary of the interface.
    uint32_t NextReport(PlaybackProgram& p)
    {
        const uint32_t t = fNextReport;
        fReports.push_back(t);
        Report(p, t);
        fNextReport = orvofw::AddTimestamp(fNextReport, fPeriod);
        return t;
    }
    bool QueueOne(PlaybackProgram& p)
    {
        Zorbine::GlobalMutexLocker hold("QueueOne");
        VideoFrame* f = p.GetQueueFrame();
        return f && p.QueueFrame(f, true);
    }
    // The bus runs a DCL's callback.
    void Fire(NuDCLRef d) { Pool().Fire(d); }

    // Three reports make the interval known; the fourth, with a frame queued, starts the alignment.
    void StartAligning(PlaybackProgram& p, int frames = 1)
    {
        for (int i = 0; i < 3; ++i)
            NextReport(p);
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE(QueueOne(p));
        NextReport(p);
        ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncAligning);
    }
    // The time-stamp packet leaves `after` cycles past the last report; the empty frame's first skip
    // reports.
    void Align(PlaybackProgram& p, uint32_t after = 20)
    {
        fStampTime = PbPlus(fReports.back(), after);
        *p.GetTimeStampWord() = fStampTime;
        Fire(p.GetEmptyFrame().Skip(0));
    }
    // When the frame's first packet leaves, by the chain from the time-stamp packet.
    uint32_t FirstPacketTime(PlaybackProgram& p, const FireWireVideoFrame& frame)
    {
        return PbPlus(fStampTime, Pool().CyclesUntil(p.GetTimeStampDCL(), frame.fFirstDCL));
    }
    // The frame has been sent: its first packet left `late` cycles after (or before) its stamp.
    void Sent(FireWireVideoFrame& frame, int late = 0)
    {
        const auto due = static_cast<uint32_t>(frame.fHostTime);
        *frame.fTimeStampWord = late >= 0 ? PbPlus(due, static_cast<uint32_t>(late))
                                          : orvofw::SubTimestamp(due, static_cast<uint32_t>(-late) << 12);
        Fire(frame.fLastDCL);
    }
    FireWireVideoFrame* FrameAt(PlaybackProgram& p, size_t i)
    {
        auto it = p.Frames().begin();
        std::advance(it, i % p.Frames().size());
        return *it;
    }

    PbScriptedDevice fLib;
    PbTestIsocDevice fIsocDevice;
    std::unique_ptr<FireWireVideoIsoc> fEngine;
    // Another engine and flags for the programs Make builds.
    FireWireVideoIsoc* fMakeEngine = nullptr;
    unsigned long fMakeFlags = 0;
    Zorbine::Mutex fClientMutex;
    VideoFrame* fWaiting = nullptr;
    std::vector<std::unique_ptr<PlaybackProgram>> fPrograms;
    std::vector<std::unique_ptr<orvofw::LocalIsocPort>> fPorts;
    uint32_t fPeriod = kPbPeriod2997;
    uint32_t fNextReport = 0;
    std::vector<uint32_t> fReports;
    uint32_t fStampTime = 0;
};
} // namespace

TEST(PlaybackProgramTiming, NominalPeriodAndCyclesPerFrameFromTheRate)
{
    struct Case
    {
        const char* name;
        double rate;
        bool pulldown, highRate;
        uint32_t cycles, offset, cyclesPerFrame;
    };
    const Case cases[] = {
        {"29.97", 29.97, false, false, 266, 2868, 267},
        {"25", 25.0, false, false, 320, 0, 320},
        {"23.976 pulldown", 23.976, true, false, 266, 2868, 334},
        {"23.976 pulldown high rate", 23.976, true, true, 133, 1434, 334},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlaybackProgram p(nullptr, VideoFormat(static_cast<VideoFormatImpl*>(nullptr)), c.rate, c.pulldown,
                          c.highRate, nullptr, nullptr, 0);
        EXPECT_EQ(p.GetNominalPeriod(), orvofw::MakeCycleTime(0, c.cycles, c.offset));
        EXPECT_EQ(p.GetCyclesPerFrame(), c.cyclesPerFrame);
    }
}

TEST(PlaybackProgramTiming, TwentyFourFrameDurationIsFiveQuartersOrFiveHalves)
{
    PlaybackProgram low(nullptr, VideoFormat(static_cast<VideoFormatImpl*>(nullptr)), 23.976, true, false,
                        nullptr, nullptr, 0);
    PlaybackProgram high(nullptr, VideoFormat(static_cast<VideoFormatImpl*>(nullptr)), 23.976, true, true,
                         nullptr, nullptr, 0);
    EXPECT_EQ(low.ConvertTo24HzFrameDuration(orvofw::MakeCycleTime(0, 266, 2867)),
              orvofw::MakeCycleTime(0, 333, 2047));
    EXPECT_EQ(high.ConvertTo24HzFrameDuration(orvofw::MakeCycleTime(0, 133, 1434)),
              orvofw::MakeCycleTime(0, 333, 2049));
}

// A rate that is not a rate leaves no zero to divide by: the boundary reports pass and the start fails.
TEST(PlaybackProgramTiming, RatesThatAreNotRatesNeitherDivideByZeroNorStart)
{
    const double cases[] = {0.0, -29.97, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 1e9};
    for (double rate : cases)
    {
        SCOPED_TRACE(rate);
        PlaybackProgram p(nullptr, VideoFormat(static_cast<VideoFormatImpl*>(nullptr)), rate, false, false,
                          nullptr, nullptr, 0);
        for (uint32_t t : {0x1000u, 0x80000u, 0x100000u, 0x180000u})
            p.UpdateFrameBoundryTime(t);
        EXPECT_EQ(p.GetSyncState(), PlaybackProgram::kSyncReset);
        PbTestIsocDevice device;
        try
        {
            p.Init(&device);
            ADD_FAILURE() << "the start went on";
        }
        catch (int e)
        {
            EXPECT_EQ(e, -50);
        }
    }
}

TEST_F(PlaybackProgramTest, InitBuildsTheChainInTheSharedBuffer)
{
    PlaybackProgram& p = Make();
    ASSERT_EQ(p.Frames().size(), 4u);
    const auto a = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(fFW->GetClientBuffer()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(p.GetTimeStampWord()), a);

    // The marker ends every chain and reports; the idle skip loops; the time-stamp packet leads into
    // the 801 empty skips.
    const auto& marker = Pool().Rec(p.GetMarkerDCL());
    EXPECT_EQ(marker.syncBits, 2);
    EXPECT_EQ(Pool().Successor(p.GetMarkerDCL()), p.GetIdleDCL());
    EXPECT_EQ(Pool().Successor(p.GetIdleDCL()), p.GetIdleDCL());
    EXPECT_EQ(Pool().Rec(p.GetTimeStampDCL()).timeStamp, p.GetTimeStampWord());
    EXPECT_EQ(Pool().Successor(p.GetTimeStampDCL()), p.GetEmptyFrame().Skip(0));
    for (uint32_t i = 0; i < 801; ++i)
        ASSERT_EQ(Pool().Rec(p.GetEmptyFrame().Skip(i)).kind, fwlibtest::DCLRecord::kSkip) << i;
    EXPECT_EQ(p.GetEmptyFrame().Skip(801), nullptr);
    EXPECT_EQ(p.GetLinkDCL(), p.GetEmptyFrame().Skip(0));

    // Frame i: region from A + 20, time-stamp word A + 4 + 4i, first packet stamped there.
    unsigned char* region = a + 20;
    size_t i = 0;
    for (FireWireVideoFrame* f : p.Frames())
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(f->fBufferStart, region);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(f->fTimeStampWord), a + 4 + 4 * i);
        EXPECT_EQ(Pool().Rec(f->fFirstDCL).timeStamp, f->fTimeStampWord);
        EXPECT_EQ(Pool().Rec(f->fFirstDCL).syncBits, 1);
        region += f->GetMaxBytesPerFrame(f->fSoftwareID) + 4;
        ++i;
    }
    EXPECT_EQ(p.GetMaxPacketSize(), p.Frames().front()->GetMaxPacketSize());
    EXPECT_EQ(fEngine->VSyncClientCount(), 1u);
}

// Without the driver's buffer the start fails and no word is written.
TEST_F(PlaybackProgramTest, NoSharedBufferFailsTheStart)
{
    FireWireVideoIsoc engine(VideoConfigPtr(), 3);
    VideoFormat format(new FireWireVideoFormat(PbFourCC("dvc "), 0));
    PlaybackProgram p(&engine, format, 29.97, false, false, &fClientMutex, &fWaiting, 0);
    try
    {
        p.Init(&fIsocDevice);
        ADD_FAILURE() << "the start went on";
    }
    catch (long e)
    {
        EXPECT_EQ(e, static_cast<long>(kIOReturnNoMemory));
    }
    EXPECT_EQ(p.GetTimeStampWord(), nullptr);
}

// The first frame is hung on the empty frame's cut so that it leaves its first packet two cycles
// after the boundary one period past the next; the frames after it follow back to back, each ending
// on the whole cycle nearest a boundary, and none drifts away from the interface's boundaries.
TEST_F(PlaybackProgramTest, FramesLandOnTheirBoundariesAt2997)
{
    PlaybackProgram& p = Make();
    StartAligning(p, 3);
    // The chain now runs from the idle loop through the time-stamp packet and every empty skip.
    EXPECT_EQ(Pool().Successor(p.GetIdleDCL()), p.GetTimeStampDCL());
    EXPECT_EQ(Pool().Successor(p.GetEmptyFrame().Skip(800)), p.GetMarkerDCL());
    const uint32_t lastReport = fReports.back();
    Align(p);
    ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
    EXPECT_EQ(Pool().Successor(p.GetIdleDCL()), p.GetIdleDCL()) << "the idle loop closes again";

    const uint32_t cut = p.GetEmptyFrame().CurrentCut();
    EXPECT_EQ(Pool().Successor(p.GetEmptyFrame().Skip(cut)), FrameAt(p, 0)->fFirstDCL);
    EXPECT_EQ(Pool().CyclesUntil(p.GetTimeStampDCL(), FrameAt(p, 0)->fFirstDCL), cut + 2);

    // The bus's time at each frame's first packet: the chain from the time-stamp packet for the first,
    // then each frame's length (measured before its DCLs are linked again).
    int64_t first = PbLinear(FirstPacketTime(p, *FrameAt(p, 0)));
    std::map<uint32_t, int> lengths;
    for (int n = 0; n < 40; ++n)
    {
        SCOPED_TRACE(n);
        FireWireVideoFrame& f = *FrameAt(p, n);
        FireWireVideoFrame& next = *FrameAt(p, n + 1);
        const int64_t boundary = PbLinear(lastReport) + int64_t(n + 2) * PbLinear(kPbPeriod2997);
        EXPECT_LE(std::llabs(first - (boundary + 2 * 3072)), 3072)
            << "the first packet leaves at its boundary";
        const int64_t early = first - PbLinear(static_cast<uint32_t>(f.fHostTime));
        EXPECT_GE(early, 0);
        EXPECT_LT(early, 5 * 3072) << "the frame's stamp is when it leaves";
        const uint32_t length = Pool().CyclesUntil(f.fFirstDCL, next.fFirstDCL);
        EXPECT_GE(length, 266u);
        EXPECT_LE(length, 268u);
        ++lengths[length];
        first += int64_t(length) * 3072;
        // Reports keep coming while the frames play; the client refills what was sent.
        NextReport(p);
        Sent(f);
        ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
        ASSERT_TRUE(QueueOne(p));
    }
    EXPECT_GT(lengths[266] + lengths[267], 30);
}

TEST_F(PlaybackProgramTest, EveryFrameLasts320CyclesAt25)
{
    PlaybackProgram& p = Make(25.0, false, false, orvofw::MakeCycleTime(0, 320, 0));
    StartAligning(p, 3);
    Align(p);
    ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
    for (int n = 0; n < 8; ++n)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(Pool().CyclesUntil(FrameAt(p, n)->fFirstDCL, FrameAt(p, n + 1)->fFirstDCL), 320u);
        NextReport(p);
        Sent(*FrameAt(p, n));
        ASSERT_TRUE(QueueOne(p));
    }
}

// With pulldown the first frame runs to the 24-frame boundary; the next two reports count down, the
// third starts the filter, and from then on four of every five reports (of every ten at the high
// rate) become boundaries, one 24-frame interval apart, which the engine's 24 Hz client hears too.
TEST_F(PlaybackProgramTest, PulldownTurnsReportsIntoTwentyFourFrameBoundaries)
{
    struct Case
    {
        const char* name;
        bool highRate;
        uint32_t period;
        int reportsPerCycle;
    };
    const Case cases[] = {
        {"29.97 output", false, kPbPeriod2997, 5},
        {"59.94 output", true, orvofw::MakeCycleTime(0, 133, 1434), 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PbBoundaryClient client;
        fEngine->Set24HzCallback(&client);
        PlaybackProgram& p = Make(23.976, true, c.highRate, c.period);
        ASSERT_TRUE(p.IsPulldown());
        ASSERT_NO_FATAL_FAILURE(StartAligning(p));
        Align(p);
        ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
        const uint32_t first = Pool().CyclesUntil(FrameAt(p, 0)->fFirstDCL, p.GetMarkerDCL());
        EXPECT_GE(first, 332u);
        EXPECT_LE(first, 335u);
        EXPECT_EQ(p.GetPulldownCountdown(), 3u);
        // The frames after it last one 24-frame interval.
        ASSERT_TRUE(QueueOne(p));
        const uint32_t second = Pool().CyclesUntil(FrameAt(p, 1)->fFirstDCL, p.GetMarkerDCL());
        EXPECT_GE(second, 333u);
        EXPECT_LE(second, 334u);

        NextReport(p);
        NextReport(p);
        EXPECT_FALSE(p.Is24HzMode());
        NextReport(p);
        EXPECT_TRUE(p.Is24HzMode());
        client.times.clear();
        for (int i = 0; i < 4 * c.reportsPerCycle; ++i)
            NextReport(p);
        ASSERT_EQ(client.times.size(), 16u);
        // From the first full cycle on the boundaries follow the reports' phase.
        const int64_t interval = PbLinear(orvofw::MakeCycleTime(0, 333, 2049));
        for (size_t i = 5; i < client.times.size(); ++i)
        {
            SCOPED_TRACE(i);
            const int64_t d =
                PbLinear(orvofw::SubTimestamp(client.times[i], client.times[i - 1]) & 0x1FFFFFF);
            EXPECT_LE(std::llabs(d - interval), 2);
        }
        EXPECT_LE(std::llabs(PbLinear(p.GetPeriod()) - interval), 2) << "the schedule's period";
        fEngine->Set24HzCallback(nullptr);
        fPrograms.clear();
        fReports.clear();
    }
}

// Boundaries the interface did not report are supplied a nominal period apart, at most fifteen: the
// interval after the last supplied one becomes the period when it is short enough.
TEST_F(PlaybackProgramTest, MissedReportsAreSuppliedUpToFifteen)
{
    struct Case
    {
        const char* name;
        uint32_t periods, extraCycles;
        uint32_t period; // afterwards
    };
    const Case cases[] = {
        {"two missed", 3, 50, orvofw::AddTimestamp(kPbPeriod2997, 50 << 12)},
        {"sixteen missed, fifteen supplied", 17, 100, kPbPeriod2997},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlaybackProgram& p = Make();
        for (int i = 0; i < 3; ++i)
            NextReport(p);
        ASSERT_EQ(p.GetPeriod(), kPbPeriod2997);
        uint32_t t = PbPlus(fReports.back(), c.extraCycles);
        for (uint32_t i = 0; i < c.periods; ++i)
            t = orvofw::AddTimestamp(t, kPbPeriod2997);
        Report(p, t);
        EXPECT_EQ(p.GetLastBoundary(), t);
        EXPECT_EQ(p.GetPeriod(), c.period);
        fPrograms.clear();
        fReports.clear();
    }
}

// One late frame is tolerated; a second right after it loses sync; late frames in the lost state do
// not count; and the tolerance belongs to each program, not to every program of the process.
TEST_F(PlaybackProgramTest, LateFramesLoseSyncOnlyTwiceInARow)
{
    struct Case
    {
        const char* name;
        std::vector<int> lateness; // cycles, frame by frame
        uint32_t state;
    };
    const Case cases[] = {
        {"one late frame", {6}, PlaybackProgram::kSyncPlaying},
        {"late, late", {6, 6}, PlaybackProgram::kSyncLost},
        {"late, on time, late", {6, 0, 6}, PlaybackProgram::kSyncPlaying},
        {"early, early", {-6, -6}, PlaybackProgram::kSyncLost},
        {"within four cycles", {4, -4, 4}, PlaybackProgram::kSyncPlaying},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlaybackProgram& p = Make();
        ASSERT_NO_FATAL_FAILURE(StartAligning(p, 3));
        Align(p);
        ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
        for (size_t n = 0; n < c.lateness.size(); ++n)
        {
            Sent(*FrameAt(p, n), c.lateness[n]);
            if (p.GetSyncState() == PlaybackProgram::kSyncPlaying)
                ASSERT_TRUE(QueueOne(p));
        }
        EXPECT_EQ(p.GetSyncState(), c.state);
        fPrograms.clear();
        fReports.clear();
    }
}

TEST_F(PlaybackProgramTest, OneProgramsLateFrameIsNotAnothers)
{
    PlaybackProgram& first = Make();
    ASSERT_NO_FATAL_FAILURE(StartAligning(first, 3));
    Align(first);
    Sent(*FrameAt(first, 0), 6);
    ASSERT_EQ(first.GetSyncState(), PlaybackProgram::kSyncPlaying);
    fPrograms.clear();
    fReports.clear();

    PlaybackProgram& second = Make();
    ASSERT_NO_FATAL_FAILURE(StartAligning(second, 3));
    Align(second);
    Sent(*FrameAt(second, 0), 6);
    EXPECT_EQ(second.GetSyncState(), PlaybackProgram::kSyncPlaying);
}

// Lost sync: nothing new is linked; once the chain has run out the program waits for a new interval
// and aligns again.
TEST_F(PlaybackProgramTest, AfterLostSyncTheChainRunsOutAndAlignsAgain)
{
    PlaybackProgram& p = Make();
    ASSERT_NO_FATAL_FAILURE(StartAligning(p, 2));
    Align(p);
    {
        Zorbine::GlobalMutexLocker hold("test");
        p.DoSyncLost();
    }
    ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncLost);
    EXPECT_EQ(p.GetPeriod(), 0u);
    ASSERT_TRUE(QueueOne(p));
    EXPECT_EQ(Pool().Successor(FrameAt(p, 1)->fSkips[FrameAt(p, 1)->fCurrentCut]), p.GetMarkerDCL())
        << "the queued frame is not linked while sync is lost";
    Fire(p.GetMarkerDCL());
    EXPECT_EQ(p.GetSyncState(), PlaybackProgram::kSyncWaiting);
    ASSERT_NO_FATAL_FAILURE(StartAligning(p, 0));
    Align(p);
    EXPECT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
}

// An underrun: the chain ends at the marker, the ring restarts at its first frame, and the program
// plays again once a frame is queued; the last picture can be sent again.
TEST_F(PlaybackProgramTest, UnderrunRestartsTheRingAndTheLastPictureIsResent)
{
    PlaybackProgram& p = Make();
    ASSERT_NO_FATAL_FAILURE(StartAligning(p, 1));
    Align(p);
    ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
    FireWireVideoFrame& first = *FrameAt(p, 0);
    std::memset(first.fPictureData, 0x5A, first.BytesPerFrame());
    Sent(first);
    EXPECT_EQ(p.FramesQueued(), 0u);

    // The interface asks for the picture again: the next frame carries the same bytes and is linked.
    {
        Zorbine::GlobalMutexLocker hold("test");
        p.MaybeResendLastFrame();
    }
    FireWireVideoFrame& again = *FrameAt(p, 1);
    EXPECT_EQ(std::memcmp(again.fPictureData, first.fPictureData, first.BytesPerFrame()), 0);
    EXPECT_EQ(Pool().Successor(first.fSkips[first.fCurrentCut]), again.fFirstDCL);
    EXPECT_EQ(p.FramesQueued(), 1u);

    Sent(again);
    Fire(p.GetMarkerDCL());
    EXPECT_EQ(p.GetSyncState(), PlaybackProgram::kSyncWaiting);
    EXPECT_EQ(p.FramesQueued(), 0u);
    {
        Zorbine::GlobalMutexLocker hold("test");
        EXPECT_EQ(p.GetQueueFrame(), FrameAt(p, 0)) << "the ring restarts at its first frame";
        p.QueueFrame(FrameAt(p, 0), true);
    }
    EXPECT_EQ(p.GetSyncState(), PlaybackProgram::kSyncAligning) << "the known interval aligns at once";
}

// With the channel running but no sync, three frames fill the ring; once all are sent none is
// counted, also when the positions have wrapped.
TEST_F(PlaybackProgramTest, TheRingHoldsThreeFilledFrames)
{
    PlaybackProgram& p = Make();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(QueueOne(p)) << i;
    {
        Zorbine::GlobalMutexLocker hold("test");
        EXPECT_EQ(p.GetQueueFrame(), nullptr);
    }
    EXPECT_EQ(p.FramesQueued(), 3u);

    for (int i = 0; i < 3; ++i)
        NextReport(p);
    NextReport(p);
    Align(p);
    ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
    for (int n = 0; n < 6; ++n)
    {
        SCOPED_TRACE(n);
        Sent(*FrameAt(p, n));
        if (n < 3)
            ASSERT_TRUE(QueueOne(p));
    }
    EXPECT_EQ(p.FramesQueued(), 0u);
    p.IsocStateChanged(orvofw::kIsocPrepared);
    EXPECT_EQ(p.FramesQueued(), 0u) << "nothing is counted while the channel does not run";
}

// A report at the same time as the last boundary gives no interval: the frames that follow are not
// cut to it, sync is lost instead.
TEST_F(PlaybackProgramTest, AZeroIntervalLosesSyncInsteadOfHanging)
{
    PlaybackProgram& p = Make();
    ASSERT_NO_FATAL_FAILURE(StartAligning(p, 1));
    Align(p);
    ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
    Report(p, p.GetLastBoundary());
    ASSERT_EQ(p.GetPeriod(), 0u);
    auto queued = std::async(std::launch::async, [&] { return QueueOne(p); });
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the frame was never cut to a boundary";
    EXPECT_TRUE(queued.get());
    EXPECT_EQ(p.GetSyncState(), PlaybackProgram::kSyncLost);
}

// The client that waits for its frame's due time is woken when the frame is linked, and finds the
// time the frame leaves.
TEST_F(PlaybackProgramTest, AWaitingClientIsWokenWithTheFramesDueTime)
{
    PlaybackProgram& p = Make();
    for (int i = 0; i < 3; ++i)
        NextReport(p);
    ASSERT_TRUE(QueueOne(p));
    FireWireVideoFrame* frame = FrameAt(p, 0);
    frame->fHostTime = 0xFFFFFFFF;
    auto waiter = std::async(std::launch::async,
                             [&]
                             {
                                 fClientMutex.Lock("waiter");
                                 fWaiting = frame;
                                 const bool woken = fClientMutex.WaitForConditionEx(10.0);
                                 fWaiting = nullptr;
                                 fClientMutex.Unlock();
                                 return woken;
                             });
    ASSERT_TRUE(Until(
        [&]
        {
            fClientMutex.Lock("test");
            const bool waiting = fWaiting == frame;
            fClientMutex.Unlock();
            return waiting;
        },
        "the client waiting for its frame"));
    NextReport(p);
    Align(p);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    const int64_t early = PbLinear(FirstPacketTime(p, *frame)) - PbLinear(uint32_t(frame->fHostTime));
    EXPECT_GE(early, 0);
    EXPECT_LT(early, 5 * 3072) << "the stamp is when the frame leaves";
}

// The program's end waits for a frame the client still holds, beyond any time limit, until it is
// given back; the frame stays usable meanwhile.
TEST_F(PlaybackProgramTest, TheEndWaitsForTheClientsFrame)
{
    PlaybackProgram& p = Make();
    VideoFrame* held = nullptr;
    {
        Zorbine::GlobalMutexLocker hold("test");
        held = p.GetQueueFrame();
    }
    ASSERT_NE(held, nullptr);
    std::unique_ptr<PlaybackProgram> program = std::move(fPrograms.back());
    fPrograms.pop_back();
    auto ended = std::async(std::launch::async,
                            [&]
                            {
                                Zorbine::GlobalMutexLocker hold("Deactivate");
                                program.reset();
                            });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_NE(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the program went while the client held a frame";
    {
        Zorbine::GlobalMutexLocker hold("test");
        std::memset(held->fPictureData, 0x11, held->BytesPerFrame());
        p.QueueFrame(held, false);
    }
    // The program's end talks to the interface, which needs the bus's time to pass. The main run
    // loop is not run: the configuration's periodic dispatch there would wait for the global lock
    // the ending thread holds, and with this thread stopped the bus's time would stop too.
    EXPECT_TRUE(UntilHandled([&]
                             { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             "the program's end after the frame came back"));
    ended.wait();
}

namespace
{
// The audio partner hears the first frame's time.
class PbAudioPartner : public OrvoVideoCoreAudioDevice
{
public:
    PbAudioPartner(bool absolute, bool wants)
        : OrvoVideoCoreAudioDevice(VideoConfigPtr()), fAbsolute(absolute), fWants(wants)
    {
    }
    void SetFrame1Timestamp(unsigned long long t) override { stamps.push_back(t); }
    bool TimeStampIsAbsoluteTime() override { return fAbsolute; }
    bool WantsAVSync() override { return fWants; }
    std::vector<unsigned long long> stamps;

private:
    bool fAbsolute, fWants;
};

class PbAudioEngine : public FireWireVideoIsoc
{
public:
    PbAudioEngine(VideoConfigPtr config, PbAudioPartner* partner) : FireWireVideoIsoc(config, 3)
    {
        SetAudioDevice(partner);
    }
};
} // namespace

// With the A/V flag, a partner that counts in cycle times hears the first frame of each run (marked
// when it does not sync), or every frame when it syncs; one that counts host time hears only when it
// syncs.
TEST_F(PlaybackProgramTest, TheAudioPartnerHearsTheFirstFramesTime)
{
    struct Case
    {
        const char* name;
        bool absolute, wants;
        size_t stamps; // of three frames
    };
    const Case cases[] = {
        {"cycle times, no sync", false, false, 1},
        {"cycle times, sync", false, true, 3},
        {"host time, no sync", true, false, 0},
        {"host time, sync", true, true, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* partner = new PbAudioPartner(c.absolute, c.wants);
        PbAudioEngine engine(fConfig, partner);
        fMakeEngine = &engine;
        fMakeFlags = 0x08;
        PlaybackProgram& p = Make();
        ASSERT_NO_FATAL_FAILURE(StartAligning(p, 3));
        const uint32_t lastBoundary = p.GetLastBoundary();
        Align(p);
        ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
        EXPECT_EQ(partner->stamps.size(), c.stamps);
        if (!c.absolute && !partner->stamps.empty())
        {
            // The first frame's slot starts at the whole cycle of the next boundary.
            const uint32_t start = orvofw::AddTimestamp(lastBoundary, kPbPeriod2997) & 0xFFFFF000;
            EXPECT_EQ(partner->stamps[0], start | (c.wants ? 0u : 1u));
        }
        fPrograms.clear();
        fPorts.clear();
        fReports.clear();
        fMakeEngine = nullptr;
        fMakeFlags = 0;
    }
}

// ---- the playback mode

namespace
{
class FireWirePlaybackModeTest : public PlaybackProgramTest
{
protected:
    // The mode's program built and running over the scripted library, as the engine's start leaves it.
    PlaybackProgram& RunProgram(FireWirePlaybackMode& mode)
    {
        mode.SetFormat(VideoFormat(new FireWireVideoFormat(PbFourCC("dvc "), 0)), 29.97);
        mode.Activate();
        PlaybackProgram* p = mode.GetPlaybackProgram();
        EXPECT_NE(p, nullptr);
        p->Init(&fIsocDevice);
        fPorts.push_back(std::make_unique<orvofw::LocalIsocPort>());
        fPorts.back()->Init(&fIsocDevice, true, p);
        p->SetLocalPort(fPorts.back().get());
        p->IsocStateChanged(orvofw::kIsocRunning);
        fNextReport = orvofw::MakeCycleTime(1, 1000, 0);
        return *p;
    }
};
} // namespace

TEST_F(FireWirePlaybackModeTest, SetFormatChoosesThePlaybackConfiguration)
{
    struct Case
    {
        const char* fourCC;
        VideoFormat::Flags flags;
        const char* configuration;
        unsigned long fwFormat;
        bool segmentRegister;
    };
    const Case cases[] = {
        {"dvc ", 0x24, "NTSC", 0x0000, false}, {"v210", 0x02, "PAL", 0x3000, false},
        {"dvhp", 0x08, "720p", 0x4000, false}, {"dvh5", 0x10, "1080i", 0x5000, false},
        {"FR10", 0x10, "1080i", 0x7000, true},
    };
    const std::map<std::string, VideoConfig::FireWireConfigMode*> configurations = {
        {"NTSC", fFW->GetNTSCPlaybackConfig()},
        {"PAL", fFW->GetPALPlaybackConfig()},
        {"720p", fFW->Get720pPlaybackConfig()},
        {"1080i", fFW->Get1080iPlaybackConfig()},
    };
    FireWirePlaybackMode mode(*fEngine);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fourCC);
        const VideoFormat format(new FireWireVideoFormat(PbFourCC(c.fourCC), c.flags));
        mode.SetFormat(format, 0);
        EXPECT_TRUE(mode.GetFormat().Equals(format));
        VideoConfig::FireWireConfigMode* chosen = configurations.at(c.configuration);
        EXPECT_EQ(&fFW->GetPlaybackConfigRef(), chosen);
        EXPECT_EQ(chosen->GetFWFormat(), c.fwFormat);
        const auto settings = fFW->GetGateArraySettings();
        const bool poked =
            std::any_of(settings.begin(), settings.end(), [](auto& s) { return s.first == 42; });
        EXPECT_EQ(poked, c.segmentRegister);
        if (c.segmentRegister)
        {
            const auto& fw = dynamic_cast<const FireWireVideoFormat&>(*format.GetImpl());
            EXPECT_EQ(settings.back().second, (fw.GetFullRasterSegmentSize() - 1) >> 2);
        }
    }
}

// A format of another device has no configuration here: it changes nothing.
TEST_F(FireWirePlaybackModeTest, SetFormatRefusesAnotherDevicesFormat)
{
    FireWirePlaybackMode mode(*fEngine);
    const VideoFormat dv(new FireWireVideoFormat(PbFourCC("dvc "), 0x24));
    mode.SetFormat(dv, 0);
    const VideoFormat foreign(new videotest::TestFormat(videotest::FourCharCode("2vuy"), 720, 480, 691200));
    mode.SetFormat(foreign, 0);
    EXPECT_TRUE(mode.GetFormat().Equals(dv));
    EXPECT_EQ(&fFW->GetPlaybackConfigRef(), fFW->GetNTSCPlaybackConfig());
}

TEST_F(FireWirePlaybackModeTest, SetFormatWhileActiveOnlyClearsTheRememberedSettings)
{
    FireWirePlaybackMode mode(*fEngine);
    const VideoFormat dv(new FireWireVideoFormat(PbFourCC("dvc "), 0x24));
    mode.SetFormat(dv, 0);
    mode.Activate();
    ASSERT_NE(mode.GetProgram(), nullptr);
    fFW->GateArrayPoke(0x300000, 42, 7, true);
    mode.SetFormat(VideoFormat(new FireWireVideoFormat(PbFourCC("FR10"), 0x10)), 0);
    EXPECT_TRUE(fFW->GetGateArraySettings().empty());
    EXPECT_TRUE(mode.GetFormat().Equals(dv));
    EXPECT_EQ(&fFW->GetPlaybackConfigRef(), fFW->GetNTSCPlaybackConfig());
}

// Before the channel runs nothing is waited for and the stamp is not written; while the program
// aligns, the client waits until its frame is linked and gets the time the frame leaves; while it
// plays, the stamp comes at once.
TEST_F(FireWirePlaybackModeTest, ReleaseFrameWaitsForTheFramesDueTime)
{
    FireWirePlaybackMode mode(*fEngine);
    PlaybackProgram& p = RunProgram(mode);
    p.IsocStateChanged(orvofw::kIsocPrepared);
    {
        auto frame = mode.GetFrame();
        ASSERT_TRUE(frame);
        unsigned long long stamp = 12345;
        EXPECT_TRUE(mode.ReleaseFrame(frame->frame, true, &stamp));
        frame->submitted = true;
        EXPECT_EQ(stamp, 12345u) << "not queued while the channel does not run";
    }
    p.IsocStateChanged(orvofw::kIsocRunning);
    for (int i = 0; i < 3; ++i)
        NextReport(p);
    auto first = mode.GetFrame();
    ASSERT_TRUE(first);
    VideoFrame* frame = first->frame;
    unsigned long long stamp = 0;
    auto waiter = std::async(std::launch::async, [&] { return first->Submit(&stamp); });
    // The frame is queued behind the one queued before the channel ran, and not yet linked: the
    // client waits.
    ASSERT_TRUE(Until(
        [&]
        {
            Zorbine::GlobalMutexLocker hold("test");
            return p.GetSyncState() == PlaybackProgram::kSyncReset && p.FramesQueued() == 2;
        },
        "the frame queued"));
    NextReport(p);
    Align(p);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_NE(stamp, FireWirePlaybackMode::kNotScheduled);
    EXPECT_EQ(stamp, frame->fHostTime);
    const int64_t early = PbLinear(FirstPacketTime(p, dynamic_cast<FireWireVideoFrame&>(*frame))) -
                          PbLinear(static_cast<uint32_t>(stamp));
    EXPECT_GE(early, 0);
    EXPECT_LT(early, 5 * 3072) << "the stamp is when the frame leaves";

    auto next = mode.GetFrame();
    ASSERT_TRUE(next);
    unsigned long long nextStamp = 0;
    EXPECT_TRUE(next->Submit(&nextStamp));
    EXPECT_EQ(nextStamp, next->frame->fHostTime);
    EXPECT_EQ(PbLinear(static_cast<uint32_t>(nextStamp)) - PbLinear(static_cast<uint32_t>(stamp)),
              int64_t(Pool().CyclesUntil(dynamic_cast<FireWireVideoFrame&>(*frame).fFirstDCL,
                                         dynamic_cast<FireWireVideoFrame*>(next->frame)->fFirstDCL)) *
                  3072)
        << "the next frame's stamp is one frame later";
}

// Genlock coming back, or the interface's request, queues the last picture again once all was sent.
TEST_F(FireWirePlaybackModeTest, GenlockBackOrARequestResendsTheLastPicture)
{
    struct Case
    {
        const char* name;
        unsigned long status;
    };
    const Case cases[] = {{"genlock back", 0x1}, {"resend request", 0x1000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FireWirePlaybackMode mode(*fEngine);
        PlaybackProgram& p = RunProgram(mode);
        ASSERT_EQ(fFW->GetLastStatus() & 1, 0u) << "no genlock so far";
        ASSERT_NO_FATAL_FAILURE(StartAligning(p, 1));
        Align(p);
        ASSERT_EQ(p.GetSyncState(), PlaybackProgram::kSyncPlaying);
        Sent(*FrameAt(p, 0));
        ASSERT_EQ(p.FramesQueued(), 0u);
        mode.StatusChanged(c.status);
        EXPECT_EQ(p.FramesQueued(), 1u) << "the last picture queued again";
        fReports.clear();
    }
}

// With playback clocked from the capture input, a playback raster the input does not have refuses
// the start: start error 2, the engine given back.
TEST_F(FireWirePlaybackModeTest, StartRefusesARasterTheCaptureInputDoesNotHave)
{
    ASSERT_EQ(fwisoctest::RegisterStreamingUnits(), 1) << "the interface's streaming unit";
    fHarness->SetNodeRegister(60, 0xFFFF0A); // an FPGA image with every capability
    ASSERT_TRUE(fEngine->AcquireHW());
    fHarness->Settle();
    FireWirePlaybackMode mode(*fEngine);
    mode.SetFormat(VideoFormat(new FireWireVideoFormat(PbFourCC("dvh5"), 0x10)), 0);
    ASSERT_EQ(
        dynamic_cast<VideoConfig::FireWireConfigMode*>(fFW->GetFireWirePlaybackConfigMode())->GetFWFormat(),
        0x5000u);
    auto* capture = dynamic_cast<VideoConfig::FireWireConfigMode*>(fFW->GetFireWireCaptureConfigMode());
    capture->SetHDFormat(0x200);
    capture->CommitChanges(false);
    ASSERT_EQ(capture->GetHDFormat(), 0x200u);
    fFW->SetInputSource(5, VideoConfig::kSendNow);
    fFW->SetPlaybackClockSource(0x30000, VideoConfig::kSendNow);
    fHarness->Settle();
    ASSERT_EQ(fFW->GetPlaybackClockSource(), 0x30000u);

    EXPECT_FALSE(mode.Start(VideoIsoc::kNoSetupMessages));
    EXPECT_EQ(fEngine->GetStartError(), 2u);
    EXPECT_EQ(fEngine->GetActiveMode(), nullptr);
    EXPECT_EQ(mode.GetProgram(), nullptr);
}

// Through the engine's start: the mode's program is built in the driver's shared buffer and runs; the
// stop deletes it and gives the buffer back.
TEST_F(FireWirePlaybackModeTest, StartBuildsTheProgramAndStopGivesItBack)
{
    ASSERT_EQ(fwisoctest::RegisterStreamingUnits(), 1) << "the interface's streaming unit";
    fHarness->SetNodeRegister(60, 0xFFFF0A);
    ASSERT_TRUE(fEngine->AcquireHW());
    fHarness->Settle();
    std::thread finalizer;
    fLib.channel.onStop = [&] { finalizer = std::thread([&] { fLib.local.finalize(nullptr); }); };
    {
        FireWirePlaybackMode mode(*fEngine);
        mode.SetFormat(VideoFormat(new FireWireVideoFormat(PbFourCC("dvc "), 0x24)), 29.97);
        ASSERT_TRUE(mode.Start(VideoIsoc::kNoSetupMessages));
        EXPECT_EQ(fEngine->GetStartError(), 0u);
        PlaybackProgram* p = mode.GetPlaybackProgram();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Frames().size(), 4u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->GetTimeStampWord()), uintptr_t(fFW->GetClientBuffer()));
        EXPECT_TRUE(p->IsRunning());
        EXPECT_EQ(mode.FramesQueued(), 0u);
        mode.Stop();
        EXPECT_EQ(mode.GetProgram(), nullptr);
        EXPECT_EQ(fFW->GetClientBuffer(), 0u) << "the driver's buffer given back";
        EXPECT_EQ(fEngine->VSyncClientCount(), 0u);
    }
    if (finalizer.joinable())
        finalizer.join();
}
