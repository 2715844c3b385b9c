// Timed packet queues: the queue's growth and limit, the transmitter's slot, type order, due times
// and fallback timer, the receiver's order, and packets reaching the simulated card through the
// device.
#include <gtest/gtest.h>

#include <cstring>

#include "PCIVideoDeviceFixture.h"
#include "com_orvo_driver_PCIVideo_Isoch.h"
#include "workloop/IOWorkLoop.h"

using namespace pcivideotest;

// Tests timed packets at three levels: the bare queue, the transmitter and receiver on their own,
// and the whole device with the simulated card. A submitted packet goes straight into the one slot
// of the host command packet if it is due and the slot is free; otherwise it waits in the queue of
// its type. SendNextIsochPacket or the fallback timer then moves the next one into the slot. Time
// is virtual and the tests advance it, so they can check both sides of a deadline.
TEST(PCIVideoIsochQueue, GrowsToSixteenInOrder)
{
    IsochQueue q;
    EXPECT_EQ(q.GetNextPacketTime(), IsochQueue::kNoTime);
    // Capacity after each of the first five pushes: the fifth packet takes it from 4 straight to
    // 16.
    const int capacities[] = {4, 4, 4, 4, 16};
    for (int i = 0; i < 16; i++)
    {
        ASSERT_TRUE(q.PushBack(100 + i, 1000 + i));
        if (i < 5)
            EXPECT_EQ(q.GetCapacity(), capacities[i]) << i;
    }
    // The refused packet carries time 0, yet the next time stays 1000, so a failed push leaves the
    // head as it was.
    EXPECT_FALSE(q.PushBack(999, 0)) << "a 17th";
    EXPECT_EQ(q.GetNextPacketTime(), 1000u);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(q.PopFront(), UInt64(100 + i));
    EXPECT_EQ(q.GetCapacity(), 16) << "never shrinks";
}

namespace
{
class PCIVideoIsochTransmitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starting at 1 s rather than 0 puts a due time of 0 in the past, so such packets are due
        // at once.
        MachineClock::UseVirtualClock(1'000'000'000);
        fLoop = IOWorkLoop::workLoop();
        ASSERT_NE(fLoop, nullptr);
        // The member has no initialiser, so without this the payload and sequence would start as
        // leftover bytes.
        memset(&fPacket, 0, sizeof fPacket);
        fTransmit = com_orvo_driver_PCIVideo_IsochTransmit::Create(fLoop, nullptr, &fPacket);
        ASSERT_NE(fTransmit, nullptr);
    }
    // Runs even when an ASSERT in SetUp failed, hence the null checks. The transmitter goes before
    // the loop it was created on, and the real clock is put back for later tests in the process.
    void TearDown() override
    {
        if (fTransmit)
            fTransmit->release();
        if (fLoop)
            fLoop->release();
        MachineClock::UseRealClock();
    }
    UInt64 Payload() const
    {
        UInt64 p = 0;
        // The payload is at offset 20, which is not a multiple of 8, so it is copied and not read
        // through a UInt64 pointer.
        memcpy(&p, fPacket.packetData, sizeof p);
        return p;
    }
    IOWorkLoop* fLoop = nullptr;
    HOST_CMD_PACKET fPacket;
    com_orvo_driver_PCIVideo_IsochTransmit* fTransmit = nullptr;
};
} // namespace

TEST_F(PCIVideoIsochTransmitTest, SlotThenQueueOfSixteen)
{
    EXPECT_EQ(fTransmit->SubmitIsochPacket(1, 3, 0), kIOReturnBadArgument);
    ASSERT_EQ(fTransmit->SubmitIsochPacket(0xAB, 1, 0), kIOReturnSuccess);
    EXPECT_TRUE(fTransmit->IsBusy());
    EXPECT_EQ(Payload(), 0xABu);
    EXPECT_EQ(fPacket.packetType, 1);
    EXPECT_EQ(fPacket.packetSequence, 0x81);
    // The slot is already taken, so these 16 fill the queue; 17 packets in all are accepted before
    // kIOReturnNoSpace.
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(fTransmit->SubmitIsochPacket(i, 1, 0), kIOReturnSuccess) << i;
    EXPECT_EQ(fTransmit->SubmitIsochPacket(16, 1, 0), kIOReturnNoSpace);
    EXPECT_EQ(fTransmit->GetIsochPacketQueueLevel(1), 16);
    fTransmit->SendNextIsochPacket(0); // the card took the slot
    EXPECT_EQ(Payload(), 0u);
    EXPECT_EQ(fPacket.packetSequence, 0x82);
    EXPECT_EQ(fTransmit->GetIsochPacketQueueLevel(1), 15);
}

TEST_F(PCIVideoIsochTransmitTest, TypesLeaveInTheOrderOneTwoZero)
{
    ASSERT_EQ(fTransmit->SubmitIsochPacket(0x99, 2, 0), kIOReturnSuccess); // takes the slot
    ASSERT_EQ(fTransmit->SubmitIsochPacket(0x00, 0, 0), kIOReturnSuccess);
    ASSERT_EQ(fTransmit->SubmitIsochPacket(0x22, 2, 0), kIOReturnSuccess);
    ASSERT_EQ(fTransmit->SubmitIsochPacket(0x11, 1, 0), kIOReturnSuccess);
    const UInt8 types[] = {1, 2, 0};
    for (UInt8 t : types)
    {
        fTransmit->SendNextIsochPacket(0);
        EXPECT_EQ(fPacket.packetType, t);
    }
    // With the queues empty, this fourth call has nothing to load and only frees the slot.
    fTransmit->SendNextIsochPacket(0);
    EXPECT_FALSE(fTransmit->IsBusy());
    EXPECT_EQ(fTransmit->GetTimerTime(), IsochQueue::kNoTime);
}

TEST_F(PCIVideoIsochTransmitTest, FuturePacketsWaitAtMostTwoHundredMilliseconds)
{
    const UInt64 now = MachineClock::NowNs();
    // The due time is 1 s away but the timer is capped at 200 ms, and the packet leaves when the
    // timer fires, about 800 ms early.
    ASSERT_EQ(fTransmit->SubmitIsochPacket(0x55, 1, now + 1'000'000'000), kIOReturnSuccess);
    EXPECT_FALSE(fTransmit->IsBusy());
    EXPECT_EQ(fTransmit->GetTimerTime(), now + 200'000'000);
    MachineClock::Advance(199 * kMs);
    EXPECT_FALSE(fTransmit->IsBusy());
    MachineClock::Advance(2 * kMs);
    EXPECT_TRUE(fTransmit->IsBusy());
    EXPECT_EQ(Payload(), 0x55u);
}

TEST_F(PCIVideoIsochTransmitTest, WithoutTheCardsReportOnePacketEveryFifteenMilliseconds)
{
    // The first packet takes the slot and two wait. Nothing here reports the slot free, so the
    // timer alone replaces it: the checks at 14, 16 and 31 ms lie around its 15 ms steps.
    for (UInt64 i = 1; i <= 3; i++)
        ASSERT_EQ(fTransmit->SubmitIsochPacket(i, 0, 0), kIOReturnSuccess);
    EXPECT_EQ(Payload(), 1u);
    MachineClock::Advance(14 * kMs);
    EXPECT_EQ(Payload(), 1u);
    MachineClock::Advance(2 * kMs);
    EXPECT_EQ(Payload(), 2u);
    MachineClock::Advance(15 * kMs);
    EXPECT_EQ(Payload(), 3u);
}

TEST(PCIVideoIsochReceive, TypeTwoFirstThenOneAndTypeZeroNever)
{
    IsochReceive r(nullptr);
    r.ReceiveIsochData(0xA0, 0, 10);
    r.ReceiveIsochData(0xB1, 1, 20);
    r.ReceiveIsochData(0xC2, 2, 30);
    r.ReceiveIsochData(0xD3, 3, 40); // dropped
    UInt64 payload = 0, time = 0;
    // No packet has type 9, so the later check proves that the call wrote the type.
    UInt8 type = 9;
    ASSERT_TRUE(r.GetReceivedIsochPacket(payload, type, time));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload, 0xC2u);
    EXPECT_EQ(time, 30u);
    ASSERT_TRUE(r.GetReceivedIsochPacket(payload, type, time));
    EXPECT_EQ(type, 1);
    // The type 0 packet is still queued, as the count below shows, but this call does not hand it
    // out.
    EXPECT_FALSE(r.GetReceivedIsochPacket(payload, type, time));
    EXPECT_EQ(r.GetCount(0), 1);
}

TEST_F(PCIVideoDeviceTest, TimedPacketsReachTheCard)
{
    ASSERT_TRUE(Start({.modelId = 0x002}));
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(fDevice->SubmitIsochPacket(0x0807060504030201ULL, 0, 0), kIOReturnSuccess);
        EXPECT_EQ(fDevice->SubmitIsochPacket(0x1111, 1, 0), kIOReturnSuccess);
    }
    MachineClock::Advance(50 * kMs);
    const std::vector<SimPCIVideoCard::Packet> packets = fCard->Packets();
    ASSERT_EQ(packets.size(), 2u);
    // The payload's lowest byte comes first in memory, so 0x0807060504030201 must reach the card
    // as 1 to 8.
    const UInt8 first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, memcmp(packets[0].payload, first, 8));
    EXPECT_EQ(packets[0].type, 0);
    EXPECT_EQ(packets[1].type, 1);
    EXPECT_FALSE(fDevice->GetIsochTransmit()->IsBusy()) << "the card's report freed the slot";
}

TEST_F(PCIVideoDeviceTest, TheLumacHasNoTimedPackets)
{
    ASSERT_TRUE(Start({.modelId = 0x001}));
    MachineClock::AutoAdvance run;
    EXPECT_EQ(fDevice->SubmitIsochPacket(1, 0, 0), kIOReturnUnsupported);
}
