// One half of the USB hybrids' output: packets placed where they are due (six microframes in
// eight at 48 kHz), the frames' time stamps, carried packets, and the transfer as the device
// receives it, including the halves that cannot be sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "USBTestDevice.h"
#include "engine/USBOutputBuffer.h"
#include "engine/USBTimeConverter.h"
#include "support/KernelLogCapture.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace usboutputbuffertest
{
using testsupport::kMs;

namespace
{
// 60 packets of 8 frames are 480 frames, 10 ms at 48 kHz, which spans 80 microframes. A half
// therefore has fewer packets than microframes, and the gaps between them are what these tests are
// about.
constexpr UInt32 kFrames = 8, kQuadlets = 4, kPackets = 60;
// A frame is 16 bytes and a packet 128; the byte counts expected in the frame lists below are
// built from these two.
constexpr UInt32 kFrameBytes = kQuadlets * 4, kPacketBytes = kFrames * kFrameBytes;
constexpr UInt32 kRate = 60'000'000;
constexpr UInt32 kIst48k = 0x2000000;    // 1/6 cycle per frame
// Three times the 48 kHz value, so 3/6 cycle per frame; 8 frames then last 4 cycles, which leaves
// three empty microframes after a packet.
constexpr UInt32 kIstSparse = 0x6000000; // half a cycle per frame: a packet every 4 microframes
constexpr UInt32 kQueueTime = 4 * 7500;  // four cycles of the 60 MHz clock

// Reads a frame's stamp, stored most significant byte first. Going byte by byte makes the result
// independent of the host's byte order and of alignment.
UInt32 LoadBE32(const UInt8* p)
{
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

// The position in the stream that one half hands to the next. SetHeaders reads and updates all
// three values, so calling Fill again on the same Half continues the stream, while a new Half
// starts it from zero.
struct Half
{
    UInt32 packetCycle = 0;
    CycleTime time;
    // Packets left over from the half before, to be placed first. A negative count means that many
    // of this half's packets have already gone.
    SInt32 carried = 0;
    void Fill(USBOutputBuffer& buffer, UInt32 ist) { buffer.SetHeaders(packetCycle, time, carried, ist); }
};

// Checks the layout that SetHeaders makes, before any transfer. No remove lock is passed to Init,
// as Write is not called here.
TEST(USBOutputBufferTest, At48kHzSixMicroframesInEightCarryAPacketStampedWhenDue)
{
    USBTimeConverter converter(kRate);
    USBOutputBuffer buffer;
    ASSERT_EQ(buffer.Init(&converter, kFrames, kPackets, kQuadlets, 0, nullptr, kQueueTime, nullptr, 9, 10),
              0);
    Half h;
    h.Fill(buffer, kIst48k);
    // The 32.32 frame duration is a little short of 1/6 cycle, so the last six packets would
    // start a group a little early: they are carried to the next half.
    ASSERT_EQ(buffer.NumberOfActivePackets(), 72u);
    // Nine groups of eight microframes with six packets in each: 9 x 6 = 54 placed, and 60 - 54 =
    // 6 carried.
    EXPECT_EQ(buffer.GetPlacedCount(), 54u);
    EXPECT_EQ(h.carried, 6);
    // Cycle numbers sit above 12 lower bits, so 72 << 12 is the start of cycle 72, where the next
    // half begins. The frame time just misses it: 432 frames of slightly under 1/6 cycle end late
    // in cycle 71.
    EXPECT_EQ(h.packetCycle, 72u << 12);
    EXPECT_EQ(h.time.fCycle, 71u * 4096) << "54 x 8 frames of a little less than 1/6 cycle";
    const IOUSBIsocFrame* frames = buffer.FrameList();
    for (UInt32 group = 0; group < 9; group++)
    {
        SCOPED_TRACE(group);
        UInt32 data = 0;
        for (UInt32 m = group * 8; m < group * 8 + 8; m++)
        {
            // Before Write a microframe holds a whole packet or nothing; frames are moved between
            // microframes only when the half is sent.
            ASSERT_TRUE(frames[m].frReqCount == 0 || frames[m].frReqCount == kPacketBytes);
            data += frames[m].frReqCount != 0;
        }
        EXPECT_EQ(data, 6u);
    }
    // Packets lie back to back; frame f of packet p is due (8p + f) / 6 cycles from the start,
    // 1250 ticks of the 60 MHz clock per frame, plus the queue time.
    for (UInt32 p = 0; p < buffer.GetPlacedCount(); p++)
    {
        SCOPED_TRACE(p);
        UInt8* packet = buffer.FirstSampleInPacket(int(p));
        // Empty microframes take no room in the data: packet 1 lies at byte 128 whichever
        // microframe carries it. The gaps exist only in the frame list.
        ASSERT_EQ(packet, buffer.HalfBytes() + p * kPacketBytes);
        for (UInt32 f = 0; f < kFrames; f++)
            ASSERT_NEAR(double(LoadBE32(packet + f * kFrameBytes)), double((8 * p + f) * 1250 + kQueueTime),
                        1.0)
                << "frame " << f;
    }
    // The limit is the number of packets placed, 54, and not the 60 the buffer was set up for.
    EXPECT_EQ(buffer.FirstSampleInPacket(54), nullptr);
    EXPECT_EQ(buffer.FirstSampleInPacket(-1), nullptr);
    // The next half places the carried packets first.
    h.Fill(buffer, kIst48k);
    // No packet is lost or doubled between halves: the 60 new ones and the 6 carried in are either
    // placed now or carried on.
    EXPECT_EQ(buffer.GetPlacedCount() + UInt32(h.carried), kPackets + 6);
    // Packet 54 of the stream now comes first, and its stamp runs on from the first half: 54 x 8 x
    // 1250 + 30000 = 570000 ticks.
    EXPECT_NEAR(double(LoadBE32(buffer.FirstSampleInPacket(0))), double(54 * 8 * 1250 + kQueueTime), 1.0);
}

TEST(USBOutputBufferTest, WriteMovesAFrameIntoEachEmptyMicroframeAndTheDeviceGetsEveryByte)
{
    usbtest::IsocOutBench bench;
    USBTimeConverter converter(kRate);
    {
        USBOutputBuffer buffer;
        ASSERT_EQ(buffer.Init(&converter, kFrames, kPackets, kQuadlets, 0, nullptr, 0, bench.fLock, 9, 10),
                  0);
        Half h;
        h.Fill(buffer, kIst48k);
        // Copied before Write, so that a change Write made to the data itself would show in the
        // comparison at the end.
        const std::vector<UInt8> sent(buffer.HalfBytes(), buffer.HalfBytes() + 54 * kPacketBytes);
        // Frames are 1 ms and hold eight microframes. Write takes the start frame by reference and
        // moves it on by the half's length, 72 / 8 = 9, ready for the next half.
        UInt64 frame = bench.FrameNumber() + 2;
        const UInt64 start = frame;
        ASSERT_EQ(buffer.Write(bench.fPipe, frame), kIOReturnSuccess);
        EXPECT_EQ(frame, start + 9) << "72 microframes";
        EXPECT_EQ(bench.fLock->GetCount(), 2) << "one transfer in flight";
        // Every empty microframe took one frame from the data microframe after it.
        const IOUSBIsocFrame* frames = buffer.FrameList();
        for (UInt32 m = 0; m < 72; m++)
        {
            SCOPED_TRACE(m);
            const bool before = m > 0 && frames[m - 1].frReqCount == kFrameBytes;
            // A microframe that was empty now has 16 bytes, the one after it 112, and the others
            // 128. With 18 empty ones the sum is unchanged: 18 x 16 + 18 x 112 + 36 x 128 = 6912 =
            // 54 x 128.
            const UInt32 expected = frames[m].frReqCount == kFrameBytes ? kFrameBytes
                                    : before                            ? kPacketBytes - kFrameBytes
                                                                        : kPacketBytes;
            EXPECT_EQ(frames[m].frReqCount, expected);
        }
        // The transfer starts 2 ms ahead and lasts 9 ms, so 20 ms take it past its completion.
        MachineClock::Advance(20 * kMs);
        EXPECT_EQ(bench.fLock->GetCount(), 1) << "the completion dropped the transfer";
        const auto received = bench.fModel->Take();
        ASSERT_EQ(received.size(), 72u);
        std::vector<UInt8> joined;
        for (size_t m = 0; m < received.size(); m++)
        {
            SCOPED_TRACE(m);
            EXPECT_EQ(received[m].number, start * 8 + m);
            EXPECT_FALSE(received[m].bytes.empty()) << "no zero-length microframe";
            joined.insert(joined.end(), received[m].bytes.begin(), received[m].bytes.end());
        }
        // Joined in order, the microframes give back the packets as they were laid out: the new
        // split only moves boundaries.
        EXPECT_EQ(joined, sent);
    }
}

// The start frame moves on even when a half is refused by the pipe or is too sparse, so that the
// next half keeps its place in time. It stays put when there is no lock, no pipe or nothing to
// send.
TEST(USBOutputBufferTest, WriteFailuresAreReportedAndTheNextHalfKeepsItsFrame)
{
    usbtest::IsocOutBench bench;
    USBTimeConverter converter(kRate);
    struct Case
    {
        const char* name;
        bool lock;
        bool pipe;
        UInt32 ist;
        SInt32 carried;
        SInt64 startFrame; // from the current frame
        IOReturn result;
        bool logged;
        bool frameMoves;
    };
    // In the sparse case a packet can lend a frame to the empty microframe just before it, but
    // three in a row are empty, so some stay without data and Write reports an underrun.
    const Case cases[] = {
        {.name = "no remove lock",
         .lock = false,
         .pipe = true,
         .ist = kIst48k,
         .carried = 0,
         .startFrame = 2,
         .result = kIOReturnError,
         .logged = false,
         .frameMoves = false},
        {.name = "no pipe",
         .lock = true,
         .pipe = false,
         .ist = kIst48k,
         .carried = 0,
         .startFrame = 2,
         .result = kIOReturnBadArgument,
         .logged = false,
         .frameMoves = false},
        {.name = "the pipe refuses a start frame already past",
         .lock = true,
         .pipe = true,
         .ist = kIst48k,
         .carried = 0,
         .startFrame = -2,
         .result = kIOReturnIsoTooOld,
         .logged = true,
         .frameMoves = true},
        {.name = "data too sparse to reach every microframe",
         .lock = true,
         .pipe = true,
         .ist = kIstSparse,
         .carried = 0,
         .startFrame = 2,
         .result = kIOReturnUnderrun,
         .logged = true,
         .frameMoves = true},
        {.name = "every packet went with the previous half",
         .lock = true,
         .pipe = true,
         .ist = kIst48k,
         .carried = -SInt32(kPackets),
         .startFrame = 2,
         .result = kIOReturnUnderrun,
         .logged = true,
         .frameMoves = false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        testsupport::KernelLogCapture log;
        USBOutputBuffer buffer;
        ASSERT_EQ(buffer.Init(&converter, kFrames, kPackets, kQuadlets, 0, nullptr, 0,
                              k.lock ? bench.fLock : nullptr, 9, 10),
                  0);
        Half h;
        // With -60 carried, 60 - 60 = 0 packets are left to place.
        h.carried = k.carried;
        h.Fill(buffer, k.ist);
        const UInt32 active = buffer.NumberOfActivePackets();
        // Added as signed numbers because one case starts two frames in the past.
        UInt64 frame = UInt64(SInt64(bench.FrameNumber()) + k.startFrame);
        const UInt64 start = frame;
        EXPECT_EQ(buffer.Write(k.pipe ? bench.fPipe : nullptr, frame), k.result);
        EXPECT_EQ(frame, k.frameMoves ? start + active / 8 : start);
        // A count of 1 is the lock at rest; a failed Write must give back whatever it took, or the
        // count would stay raised.
        EXPECT_EQ(bench.fLock->GetCount(), 1) << "nothing left in flight";
        const auto lines = log.Take();
        if (k.logged)
        {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("USBOutputBuffer: Write failed"), std::string::npos) << lines[0];
        }
        else
            EXPECT_TRUE(lines.empty());
        // Only the sparse case gets past this line: it is the one underrun whose start frame
        // moved.
        if (k.result != kIOReturnUnderrun || !k.frameMoves)
            continue;
        // The chain goes on: the next half is sent at the frame after the one that was not.
        h.Fill(buffer, kIst48k);
        ASSERT_EQ(buffer.Write(bench.fPipe, frame), kIOReturnSuccess);
        // The sparse half's place lasts about 240 microframes, 30 ms, and the next half follows
        // it, hence the long wait. The transfer also ends before the buffer goes out of scope.
        MachineClock::Advance(200 * kMs);
        const auto received = bench.fModel->Take();
        ASSERT_FALSE(received.empty());
        // The first data to reach the device belongs to the second half, at the frame it would
        // have had if the first had been sent.
        EXPECT_EQ(received.front().number, (start + active / 8) * 8);
    }
    MachineClock::Advance(20 * kMs);
    EXPECT_TRUE(bench.fModel->Take().empty());
}

// Here zero-length microframes are intended, so Write accepts them, unlike the gaps of the sparse
// half above. SetHeaders is not called; SendEmptyPackets alone prepares the half.
TEST(USBOutputBufferTest, TheStartUpHalfGoesOutAsEmptyMicroframes)
{
    usbtest::IsocOutBench bench;
    USBTimeConverter converter(kRate);
    USBOutputBuffer buffer;
    ASSERT_EQ(buffer.Init(&converter, kFrames, kPackets, kQuadlets, 0, nullptr, 0, bench.fLock, 9, 10), 0);
    buffer.SendEmptyPackets();
    // The full length of the half, 60 x 8 frames at 1/6 cycle = 80 microframes, with no packets
    // carried over.
    ASSERT_EQ(buffer.NumberOfActivePackets(), 80u);
    UInt64 frame = bench.FrameNumber() + 2;
    ASSERT_EQ(buffer.Write(bench.fPipe, frame), kIOReturnSuccess);
    MachineClock::Advance(20 * kMs);
    const auto received = bench.fModel->Take();
    ASSERT_EQ(received.size(), 80u);
    for (const auto& m : received)
        EXPECT_TRUE(m.bytes.empty());
}

TEST(USBOutputBufferTest, InitRefusesLayoutsItCannotSend)
{
    USBTimeConverter converter(kRate);
    struct Case
    {
        const char* name;
        bool converter;
        UInt32 frames;
        SInt32 packets, quadlets, midiByte, midiFlag;
    };
    // The sizes behind two of the cases: 32 frames of 25 quadlets are 3200 bytes, above the 3072 a
    // high-speed microframe can carry, and a frame of 2 quadlets has bytes 0 to 7, so byte 9 is
    // outside it.
    const Case cases[] = {
        {.name = "no converter",
         .converter = false,
         .frames = 8,
         .packets = 60,
         .quadlets = 4,
         .midiByte = 9,
         .midiFlag = 10},
        {.name = "no frames",
         .converter = true,
         .frames = 0,
         .packets = 60,
         .quadlets = 4,
         .midiByte = 9,
         .midiFlag = 10},
        {.name = "no packets",
         .converter = true,
         .frames = 8,
         .packets = 0,
         .quadlets = 4,
         .midiByte = 9,
         .midiFlag = 10},
        {.name = "a packet larger than a microframe carries",
         .converter = true,
         .frames = 32,
         .packets = 60,
         .quadlets = 25,
         .midiByte = 9,
         .midiFlag = 10},
        {.name = "MIDI outside the frame",
         .converter = true,
         .frames = 8,
         .packets = 60,
         .quadlets = 2,
         .midiByte = 9,
         .midiFlag = 10},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        USBOutputBuffer buffer;
        // The missing lock is not what is refused: the test of Write's failures shows Init
        // accepting one, with the error coming from Write.
        EXPECT_EQ(buffer.Init(k.converter ? &converter : nullptr, k.frames, k.packets, k.quadlets, 0, nullptr,
                              0, nullptr, k.midiByte, k.midiFlag),
                  kIOReturnBadArgument);
        // After a refused Init, asking for a packet must still give null and not an address in a
        // half that was not set up.
        EXPECT_EQ(buffer.FirstSampleInPacket(0), nullptr);
    }
}
} // namespace
} // namespace usboutputbuffertest
