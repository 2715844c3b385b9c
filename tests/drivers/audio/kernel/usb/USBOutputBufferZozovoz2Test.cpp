// The Zozovoz2's USB transmit half: start-up microframes, microframe headers and padding, the
// reset microframe, clock words, and the transfer as the simulated interface reads it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "clock/MachineClock.h"
#include "engine/USBOutputBufferZozovoz2.h"
#include "support/com_orvo_driver_FWA_IOCommandRemoveLock.h"
#include "SimUSB/SimUSBController.h"
#include "SimUSB/SimZozovoz2USB.h"
#include "support/TestHelpers.h"
#include "usb/IOUSBDevice.h"
#include "usb/IOUSBInterface.h"
#include "usb/IOUSBPipe.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace usboutputbufferzozovoz2test
{
using testsupport::kMs;

namespace
{
constexpr UInt32 kFrames = 8, kQuadlets = 18, kPackets = 60;
constexpr UInt32 kIst48k = 0x2000000; // 1/6 cycle per frame

struct Program : USBOutputBufferZozovoz2Client
{
    std::vector<IOReturn> status;
    void WriteComplete(USBOutputBufferZozovoz2*, IOReturn s, IOUSBIsocFrame*) override
    {
        status.push_back(s);
    }
};

class USBOutputBufferZozovoz2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(fBuffer.Init(kFrames, kPackets, kQuadlets, kQuadlets, 15, &fProgram, nullptr), 0);
    }
    // A half at 48 kHz from bus time 0.
    void Fill(bool reset, UInt32 ist = kIst48k)
    {
        fCycle = 0;
        fTime = CycleTime{};
        fCarried = 0;
        fBuffer.SetHeaders(fCycle, fTime, fCarried, ist, reset, false);
    }

    Program fProgram;
    USBOutputBufferZozovoz2 fBuffer;
    UInt32 fCycle = 0;
    CycleTime fTime;
    SInt32 fCarried = 0;
};

TEST_F(USBOutputBufferZozovoz2Test, StartUpMicroframesAndTheRateInTheFirstHeader)
{
    fBuffer.SendHeadersOnly();
    ASSERT_EQ(fBuffer.NumberOfActivePackets(), 240u);
    const UInt8* h = fBuffer.Microframe(0);
    for (UInt32 m = 0; m < 240; m++, h += 24)
    {
        SCOPED_TRACE(m);
        ASSERT_EQ(fBuffer.FrameList()[m].frReqCount, 24);
        ASSERT_EQ(h[16], 0xFF);
        ASSERT_EQ(h[17], 0x7F);
        ASSERT_EQ(h[18], 0x04);
        ASSERT_EQ(h[20], 0xC0);
    }
    fBuffer.SetPLLRateInHeader(1024); // 48 kHz of a 49.152 MHz clock
    EXPECT_EQ(fBuffer.Microframe(0)[22], 0x13);
    EXPECT_EQ(fBuffer.Microframe(0)[23], 0xFF);
}

TEST_F(USBOutputBufferZozovoz2Test, HeadersPaddingAndTheBusTimeOfAHalf)
{
    Fill(false);
    EXPECT_EQ(fBuffer.GetPacketBytes(), 600u);
    EXPECT_EQ(fBuffer.GetPaddedSize(), 1024u);
    // Packets are due every 4/3 microframe: three data microframes in four. The frame duration
    // is a 32.32 value a little short of 1/6 cycle, so the last six packets would start a group
    // a little early and go with the next half instead.
    ASSERT_EQ(fBuffer.NumberOfActivePackets(), 72u);
    EXPECT_EQ(fBuffer.GetPlacedCount(), 54u);
    EXPECT_EQ(fCarried, 6);
    EXPECT_EQ(fCycle, 72u << 12);
    EXPECT_EQ(fTime.fCycle, 71u * 4096) << "54 x 8 frames of a little less than 1/6 cycle";
    EXPECT_GT(fTime.fOffset, 3071u * 65536);
    // A microframe carries a packet when the next packet is due by its start: d, the due time
    // less the microframe's, starts at 0 and moves by 4/3 per packet and -1 per microframe.
    SInt32 dThirds = 0, dataCount = 0;
    for (UInt32 m = 0; m < 8; m++)
    {
        SCOPED_TRACE(m);
        const UInt8* h = fBuffer.Microframe(m);
        bool data = dThirds <= 0;
        dThirds += (data ? 4 : 0) - 3;
        dataCount += data;
        EXPECT_EQ(fBuffer.FrameList()[m].frReqCount, 1024) << "every microframe goes out padded";
        EXPECT_EQ(h[16], data ? 0x66 : 0xFF);
        EXPECT_EQ(h[17], 0x02);
        EXPECT_EQ(h[18], 0x04);
        EXPECT_EQ(h[20], data ? 0xD4 : 0xE4);
        EXPECT_EQ(h[22], 0x20);
    }
    EXPECT_EQ(dataCount, 6);
    EXPECT_EQ(fBuffer.FirstSampleInPacket(0), fBuffer.Microframe(0) + 24);
    EXPECT_EQ(fBuffer.FirstSampleInPacket(3), fBuffer.Microframe(4) + 24);
    EXPECT_EQ(fBuffer.FirstSampleInPacket(54), nullptr);
    // The next half places the carried packets as well.
    fBuffer.SetHeaders(fCycle, fTime, fCarried, kIst48k, false, false);
    EXPECT_EQ(fBuffer.GetPlacedCount() + UInt32(fCarried), kPackets + 6);
}

TEST_F(USBOutputBufferZozovoz2Test, ResetMicroframeCarriesTheFifoLevels)
{
    struct Case
    {
        const char* name;
        UInt32 ist;
        UInt32 microframe;
    };
    const Case cases[] = {
        {.name = "a packet per 1.5 cycles: the first of equal remainders",
         .ist = 3072u * 65536u / 16u * 3u,
         .microframe = 0},
        {.name = "a packet per cycle: no remainder in (0, 1]", .ist = 3072u * 65536u / 8u, .microframe = 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Fill(true, k.ist);
        ASSERT_EQ(fBuffer.GetResetMicroframe(), k.microframe);
        const UInt8* h = fBuffer.Microframe(k.microframe);
        EXPECT_EQ(h[18], 0x02); // 15 x 18 = 270: bits 7-8
        EXPECT_EQ(h[19], 0x1D); // 540 + 1
        EXPECT_EQ(h[20], 0xC6); // 30 x 18 = 540: bits 8-9, streaming
        EXPECT_EQ(h[21], 0x1C);
    }
}

TEST_F(USBOutputBufferZozovoz2Test, ClockWordsCarryTheTicksOfEachGroup)
{
    Fill(false);
    FixedPoint64 acc;
    EXPECT_EQ(fBuffer.SetPLLRate(FixedPoint64(1024, 0), acc, true), 54u * 8 * 1024);
    UInt8* f = fBuffer.FirstSampleInPacket(0);
    EXPECT_EQ(f[1], 0x38);
    EXPECT_EQ(f[3], 0xFF);
    EXPECT_EQ(fBuffer.Microframe(0)[22], 0x33) << "header rate written, bit 5 kept";
    EXPECT_EQ(fBuffer.Microframe(0)[23], 0xFF);
    // Half a tick more per frame: 1024 and 1025 alternate, the fraction carried on.
    acc = FixedPoint64();
    UInt32 total = fBuffer.SetPLLRate(FixedPoint64(1024, 0x80000000u), acc, false);
    EXPECT_EQ(total, 54u * 8 * 1024 + 54u * 4);
    UInt8* p = fBuffer.FirstSampleInPacket(1);
    EXPECT_EQ(p[3], 0xFF);
    EXPECT_EQ(p[kQuadlets * 4 + 3], 0x00) << "1025 ticks: n - 1 = 0x400";
    EXPECT_EQ(p[kQuadlets * 4 + 1], 0x48);
}

TEST(USBOutputBufferZozovoz2WriteTest, TheInterfaceReadsStartUpAndDataMicroframes)
{
    MachineClock::UseVirtualClock(1'000'000'000);
    SimUSBController* controller = SimUSBController::Make();
    auto model = std::make_shared<SimZozovoz2USB>();
    model->SetStreamFormat(kFrames, kQuadlets, kQuadlets, 48000);
    IOUSBDevice* device = controller->Plug(model);
    IOService* owner = new IOService;
    owner->init(nullptr);
    owner->attach(device);
    ASSERT_TRUE(device->open(owner));
    ASSERT_EQ(device->SetConfiguration(owner, 1), kIOReturnSuccess);
    IOUSBInterface* iface = device->FindNextInterface();
    ASSERT_TRUE(iface->open(owner, 1));
    IOUSBFindEndpointRequest req{kUSBIsoc, kUSBOut};
    IOUSBPipe* pipe = iface->FindNextPipe(nullptr, &req);
    ASSERT_NE(pipe, nullptr);
    auto* lock = com_orvo_driver_FWA_IOCommandRemoveLock::withWorkLoop(controller->getWorkLoop());
    ASSERT_NE(lock, nullptr);
    {
        Program program;
        USBOutputBufferZozovoz2 noLock;
        ASSERT_EQ(noLock.Init(kFrames, kPackets, kQuadlets, kQuadlets, 15, &program, nullptr), 0);
        UInt64 frame = controller->GetFrameNumber() + 2;
        EXPECT_EQ(noLock.Write(pipe, frame), kIOReturnError);

        // Two halves, as the program runs them: the interface reads a half while it is sent.
        USBOutputBufferZozovoz2 startup, buffer;
        ASSERT_EQ(startup.Init(kFrames, kPackets, kQuadlets, kQuadlets, 15, &program, lock), 0);
        ASSERT_EQ(buffer.Init(kFrames, kPackets, kQuadlets, kQuadlets, 15, &program, lock), 0);
        startup.SendHeadersOnly();
        ASSERT_EQ(startup.Write(pipe, frame), kIOReturnSuccess);
        EXPECT_EQ(frame, controller->GetFrameNumber() + 2 + 30);
        UInt32 cycle = 0;
        CycleTime time;
        SInt32 carried = 0;
        buffer.SetHeaders(cycle, time, carried, kIst48k, false, false);
        FixedPoint64 acc;
        buffer.SetPLLRate(FixedPoint64(1024, 0), acc, false);
        ASSERT_EQ(buffer.Write(pipe, frame), kIOReturnSuccess);
        EXPECT_EQ(lock->GetCount(), 3);
        MachineClock::Advance(100 * kMs);
        EXPECT_EQ(lock->GetCount(), 1) << "both transfers completed";
        EXPECT_EQ(program.status, (std::vector<IOReturn>{kIOReturnSuccess, kIOReturnSuccess}));
        auto seen = model->GetCounters();
        EXPECT_EQ(seen.startupMicroframes, 240u);
        EXPECT_EQ(seen.dataMicroframes, 54u);
        EXPECT_EQ(seen.emptyMicroframes, 18u);
        EXPECT_EQ(seen.headerErrors, 0u);
        EXPECT_EQ(seen.lastTransferLength, 1024u);
        EXPECT_EQ(seen.clockWords, 54u * 8);
        EXPECT_EQ(seen.lastClockTicks, 1024u);

        // A half written after its first frame has passed is refused and lost, but the frame
        // moves on past it, so that the next half goes out at its own place.
        UInt64 late = controller->GetFrameNumber() - 1;
        const UInt64 lateStart = late;
        EXPECT_EQ(buffer.Write(pipe, late), kIOReturnIsoTooOld);
        EXPECT_EQ(late, lateStart + buffer.NumberOfActivePackets() / 8);
        EXPECT_EQ(lock->GetCount(), 1) << "nothing left in flight";
    }
    iface->close(owner);
    lock->release();
    controller->Stop();
    controller->release();
    owner->release();
    MachineClock::Advance(10 * kMs);
    EXPECT_EQ(MachineClock::PendingEvents(), 0u);
    MachineClock::UseRealClock();
}
} // namespace
} // namespace usboutputbufferzozovoz2test
