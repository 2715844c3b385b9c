// The card's RS-422 port: the receive ring's 9-pin framing, the slave's answers, the time-data
// parser, the timing of time-sense requests, and the port on the simulated card with its deck:
// publication as a tty, acquire and state, events, packets both ways, the timecode tap, the slave
// and 9-pin traffic through the tty.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PCIVideoDeviceFixture.h"
#include "com_orvo_driver_PCIVideo_DataQueue.h"
#include "com_orvo_driver_PCIVideo_Serial.h"
#include "Sony9PinSlave.h"
#include "libkern/OSBoolean.h"
#include "serial/IORS232SerialStreamSync.h"
#include "workloop/MachTime.h"

using namespace pcivideotest;

namespace
{
using Bytes = std::vector<UInt8>;

// Takes the vector by value, so callers can pass a braced list and keep their own bytes. It
// appends the sum of the bytes modulo 256, which closes a 9-pin message: {0x61, 0x0C, 0x01} gains
// 0x6E.
Bytes WithSum(Bytes b)
{
    UInt8 s = 0;
    for (UInt8 x : b)
        s = UInt8(s + x);
    b.push_back(s);
    return b;
}
} // namespace

TEST(Sony9PinDataQueue, ARemovalHandsOutOneMessage)
{
    com_orvo_driver_PCIVideo_DataQueue q;
    // Two messages back to back. The low four bits of a message's first byte count its data bytes,
    // and the two command bytes and the sum add three: 0x10 gives 0 + 3 = 3 bytes, 0x74 gives 4 +
    // 3 = 7. Those are the two lengths the removals must return.
    const Bytes two = {0x10, 0x01, 0x11, 0x74, 0x04, 0x04, 0x03, 0x02, 0x01, 0x82};
    EXPECT_EQ(q.AddtoQueue(two.data(), UInt32(two.size())), two.size());
    UInt8 out[64];
    EXPECT_EQ(q.RemovefromQueue(out, sizeof out), 3u) << "the acknowledgement alone";
    EXPECT_EQ(q.RemovefromQueue(out, sizeof out), 7u);
    EXPECT_EQ(0, memcmp(out, two.data() + 3, 7));
    EXPECT_EQ(q.UsedSpaceinQueue(), 0u);

    // The first byte announces seven bytes but three are queued. A removal therefore ends at
    // whichever comes first: the end of the message, the caller's n or an empty ring. The tail of
    // an incomplete message is handed out, not held back.
    const Bytes partial = {0x74, 0x04, 0x05};
    q.AddtoQueue(partial.data(), 3);
    EXPECT_EQ(q.RemovefromQueue(out, 2), 2u) << "stops at n";
    EXPECT_EQ(q.RemovefromQueue(out, 64), 1u) << "stops when empty";
}

TEST(Sony9PinDataQueue, AFullRingTakesNoMore)
{
    com_orvo_driver_PCIVideo_DataQueue q;
    Bytes big(5000, 0x55);
    // Of the 5000 bytes offered 4096 are taken and 904 are not, so a caller must go by the
    // returned count. The count equals GetQueueSize, so the whole reported size is usable.
    EXPECT_EQ(q.AddtoQueue(big.data(), UInt32(big.size())), 4096u);
    EXPECT_EQ(q.FreeSpaceinQueue(), 0u);
    EXPECT_EQ(q.GetQueueSize(), 4096u);
    EXPECT_EQ(q.AddtoQueue(big.data(), 1), 0u);
}

TEST(Sony9PinSlaveTest, AnswersTheSenseRequests)
{
    // The slave judges play or stop by how long its time code has stood still, so the test moves
    // time itself. Clock values are in nanoseconds.
    MachineClock::UseVirtualClock(1'000'000'000);
    Sony9PinSlave slave;
    // The time goes in as 01 02 03 04 and comes back in the sense reply as 04 03 02 01, last byte
    // first.
    slave.SetTimecode(0x01, 0x02, 0x03, 0x04);
    struct Case
    {
        const char* name;
        Bytes request;
        Bytes reply;
    } cases[] = {
        {.name = "current time sense",
         .request = {0x61, 0x0C, 0x01},
         .reply = {0x74, 0x04, 0x04, 0x03, 0x02, 0x01, 0x82}},
        {.name = "status sense 9 bytes (playing)",
         .request = {0x61, 0x20, 0x09},
         .reply = WithSum({0x79, 0x20, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0})},
        {.name = "other status sense",
         .request = {0x61, 0x20, 0x05},
         .reply = WithSum({0x75, 0x20, 0, 0, 0, 0, 0})},
        {.name = "other sense", .request = {0x61, 0x30, 0x00}, .reply = {0x11, 0x12, 0x23}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UInt8 reply[16];
        // The length is read and written: the buffer's capacity goes in, the reply's length comes
        // out. It has to be set again before each call, or the previous reply's length would count
        // as the capacity.
        UInt32 length = sizeof reply;
        // These requests carry no checksum byte, and the slave answers them all the same. No time
        // passes between the cases, so the status case still finds a fresh time code and reports
        // play.
        ASSERT_TRUE(slave.ParseMsg(c.request.data(), UInt32(c.request.size()), reply, &length));
        EXPECT_EQ(Bytes(reply, reply + length), c.reply);
    }
    // 600 ms without a new SetTimecode is past the half second limit, so the same status request
    // now gets 0x20 instead of 0x01 in its second data byte, reply[3].
    MachineClock::Advance(600'000'000);
    UInt8 reply[16];
    UInt32 length = sizeof reply;
    const UInt8 status[] = {0x61, 0x20, 0x09};
    ASSERT_TRUE(slave.ParseMsg(status, 3, reply, &length));
    EXPECT_EQ(reply[3], 0x20) << "a time code standing still for over half a second is a stopped deck";

    const UInt8 play[] = {0x20, 0x01};
    length = sizeof reply;
    EXPECT_FALSE(slave.ParseMsg(play, 2, reply, &length)) << "only sense requests";
    // One byte short of the 16 the slave asks for. It refuses by capacity, although the status
    // reply itself is 9 + 3 = 12 bytes long.
    length = 15;
    EXPECT_FALSE(slave.ParseMsg(status, 3, reply, &length)) << "a reply buffer under 16 bytes";
    // The clock mode is static and outlives this test, so it is put back for the tests that
    // follow.
    MachineClock::UseRealClock();
}

TEST(Sony9PinParser, TakesOnlyWholeRepliesWithTheirChecksum)
{
    Sony9PinTimecodeParser p;
    const Bytes good = {0x74, 0x04, 0x04, 0x03, 0x02, 0x01, 0x82};
    // The reply is cut after three bytes. The first call should return false, which makes || go on
    // to the second call with the other four. The parser has to keep the partial message between
    // the calls.
    EXPECT_TRUE(p.Parse9PinForTC(good.data(), 3) || p.Parse9PinForTC(good.data() + 3, 4));
    // The first data byte lands in the lowest byte of the word: 04 03 02 01 on the wire becomes
    // 0x01020304.
    EXPECT_EQ(p.Word(), 0x01020304u);
    p.ClearWord();
    // Two bytes of a new message must not bring back the result of the finished one. They also
    // start the message that the next call completes with its remaining five bytes.
    EXPECT_FALSE(p.Parse9PinForTC(good.data(), 2)) << "a reply is reported once";
    EXPECT_TRUE(p.Parse9PinForTC(good.data() + 2, 5)) << "completed across calls";
    Bytes bad = good;
    // The right sum is 0x82. With the word cleared first, the zero read afterwards shows that data
    // bytes do not reach the word unless the sum matches.
    bad.back() = 0x83;
    p.ClearWord();
    EXPECT_FALSE(p.Parse9PinForTC(bad.data(), UInt32(bad.size())));
    EXPECT_EQ(p.Word(), 0u);
    // A second command byte of 0x06 is taken as time data just like 0x04. Parsing it right after
    // the bad message also shows that a wrong sum leaves the parser ready for the next reply.
    const Bytes vitc = WithSum({0x74, 0x06, 0x10, 0x20, 0x30, 0x01});
    EXPECT_TRUE(p.Parse9PinForTC(vitc.data(), UInt32(vitc.size())));
    EXPECT_EQ(p.Word(), 0x01302010u);
}

TEST(PCIVideoSerialTiming, TimeSenseIsTimedAgainstTheFrame)
{
    // Large enough that taking a little over five periods from it, at most about 197 ms, cannot
    // wrap the unsigned value.
    const UInt64 now = 10'000'000'000ULL;
    struct Case
    {
        const char* name;
        // All in nanoseconds: the frame period, the time since the last sync, and the absolute
        // time at which the request should go. A due time of 0 means send at once.
        UInt64 period, d, due;
    } cases[] = {
        {.name = "29.97, early in the frame",
         .period = 33366700,
         .d = 1000000,
         .due = now + 33366700 / 2 - 1000000},
        {.name = "29.97, mid frame goes at once", .period = 33366700, .d = 20000000, .due = 0},
        {.name = "29.97, late in the frame",
         .period = 33366700,
         .d = 30000000,
         .due = now + 3 * 33366700 / 2 - 30000000},
        {.name = "59.94, just after the sync", .period = 16683350, .d = 3000000, .due = 0},
        {.name = "59.94, later", .period = 16683350, .d = 10000000, .due = now + 16683350 - 10000000},
    };
    // The long period aims at the middle of a frame: at 1 ms the wait is 16683350 - 1000000 =
    // 15683350 ns, and at 30 ms it runs to the middle of the next frame, 50050050 - 30000000 =
    // 20050050 ns. The short period aims at the next sync: at 10 ms the wait is 16683350 -
    // 10000000 = 6683350 ns.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The sync handed in is five whole periods older than d says. The function must reduce the
        // age to a position within the frame, so a sync time read a while ago still gives the
        // right answer.
        EXPECT_EQ(com_orvo_driver_PCIVideo_Serial::TimeSenseDueTime(now, now - c.d - 5 * c.period, c.period),
                  c.due);
    }
}

namespace
{
// fPort stays null until StartCard succeeds, so a test asserts StartCard first and then calls
// Open, Write or Read.
class PCIVideoSerialTest : public PCIVideoDeviceTest
{
protected:
    // Model 0x002 is the one with a port. A card that starts but has no port also counts as a
    // failure here.
    bool StartCard()
    {
        if (!Start({.modelId = 0x002}))
            return false;
        fPort = fDevice->GetSerialPort();
        return fPort != nullptr;
    }
    IORS232SerialStreamSync* Stream() { return OSDynamicCast(IORS232SerialStreamSync, fPort->getClient()); }
    // Acquiring alone is not enough: enqueueData answers kIOReturnNotOpen until PD_E_ACTIVE has
    // been executed. The function returns void because the ASSERT macros leave it with a plain
    // return.
    void Open()
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fPort->acquirePort(false, fPort), kIOReturnSuccess);
        ASSERT_EQ(fPort->executeEvent(PD_E_ACTIVE, 1, fPort), kIOReturnSuccess);
    }
    // The copy gives the port a writable buffer while the argument stays const. Sleep is false, so
    // a full queue ends the write early. A caller who cares how much went passes count.
    IOReturn Write(const Bytes& b, UInt32* count = nullptr)
    {
        UInt32 n = 0;
        MachineClock::AutoAdvance run;
        Bytes copy = b;
        return fPort->enqueueData(copy.data(), UInt32(copy.size()), count ? count : &n, false, fPort);
    }
    // What the port has for a reader now (one message), after the card's records were handled.
    Bytes Read()
    {
        // Records from the card are handled as time passes, so the clock moves before the read.
        // The minimum of 0 below lets dequeueData return at once, and an idle port yields an empty
        // vector.
        MachineClock::Advance(5 * kMs);
        UInt8 buffer[64];
        UInt32 count = 0;
        MachineClock::AutoAdvance run;
        EXPECT_EQ(fPort->dequeueData(buffer, sizeof buffer, &count, 0, fPort), kIOReturnSuccess);
        return Bytes(buffer, buffer + count);
    }
    com_orvo_driver_PCIVideo_Serial* fPort = nullptr;
};
} // namespace

TEST_F(PCIVideoSerialTest, IsPublishedAsAHiddenTTYNamedAfterTheCard)
{
    ASSERT_TRUE(StartCard());
    IORS232SerialStreamSync* stream = Stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(StringProperty(stream, "IOTTYBaseName"), "OQL-SDI RS-422 Sony 9-Pin");
    EXPECT_EQ(stream->getProperty("HiddenPort"), kOSBooleanTrue);
    EXPECT_TRUE(stream->isRegistered());
    // The path published in the registry has to be the one the stream really opened, since a
    // program finds the tty through this property.
    EXPECT_EQ(StringProperty(stream, "IOCalloutDevice"), stream->TTYPath());
    EXPECT_NE(std::string(stream->TTYPath()), "");
}

TEST_F(PCIVideoSerialTest, TheLumacHasNoPort)
{
    // Calls Start directly, because StartCard would choose the other model and treats a missing
    // port as a failure.
    ASSERT_TRUE(Start({.modelId = 0x001}));
    EXPECT_EQ(fDevice->GetSerialPort(), nullptr);
}

TEST_F(PCIVideoSerialTest, AcquireSetsTheStateAndIsExclusive)
{
    ASSERT_TRUE(StartCard());
    MachineClock::AutoAdvance run;
    UInt32 count = 0;
    UInt8 byte = 0;
    EXPECT_EQ(fPort->enqueueData(&byte, 1, &count, false, fPort), kIOReturnNotOpen);
    EXPECT_EQ(fPort->releasePort(fPort), kIOReturnNotOpen);
    ASSERT_EQ(fPort->acquirePort(false, fPort), kIOReturnSuccess);
    // Compares the whole state word, so a change to any state bit on acquire shows up here. After
    // the release it must be back to 0.
    EXPECT_EQ(fPort->getState(fPort), 0xA6400018u);
    // The second acquire passes the same reference as the first and is still refused: the port
    // does not count acquisitions by one holder.
    EXPECT_EQ(fPort->acquirePort(false, fPort), kIOReturnExclusiveAccess);
    EXPECT_EQ(fPort->enqueueData(&byte, 1, &count, false, fPort), kIOReturnNotOpen) << "not active yet";
    // The second argument is the mask of bits to change. An empty mask is rejected, not treated as
    // a change of nothing.
    EXPECT_EQ(fPort->setState(0, 0, fPort), kIOReturnBadArgument);
    EXPECT_EQ(fPort->releasePort(fPort), kIOReturnSuccess);
    EXPECT_EQ(fPort->getState(fPort), 0u);
}

TEST_F(PCIVideoSerialTest, EventsStoreSettingsAndAnswerTheQueues)
{
    ASSERT_TRUE(StartCard());
    Open();
    MachineClock::AutoAdvance run;
    struct Case
    {
        const char* name;
        // The data sent with the event, the result of sending it, then the value and result of
        // asking for the same event afterwards.
        UInt32 event, data;
        IOReturn execute;
        UInt32 requested;
        IOReturn request;
    } cases[] = {
        {.name = "active",
         .event = PD_E_ACTIVE,
         .data = 1,
         .execute = kIOReturnSuccess,
         .requested = 1,
         .request = kIOReturnSuccess},
        {.name = "tx size",
         .event = PD_E_TXQ_SIZE,
         .data = 5,
         .execute = kIOReturnSuccess,
         .requested = 16,
         .request = kIOReturnSuccess},
        {.name = "rx size",
         .event = PD_E_RXQ_SIZE,
         .data = 5,
         .execute = kIOReturnSuccess,
         .requested = 4096,
         .request = kIOReturnSuccess},
        {.name = "tx high water",
         .event = PD_E_TXQ_HIGH_WATER,
         .data = 5,
         .execute = kIOReturnSuccess,
         .requested = 0,
         .request = kIOReturnBadArgument},
        {.name = "tx available",
         .event = PD_E_TXQ_AVAILABLE,
         .data = 0,
         .execute = kIOReturnBadArgument,
         .requested = 16,
         .request = kIOReturnSuccess},
        {.name = "rate",
         .event = PD_E_DATA_RATE,
         .data = 76800,
         .execute = kIOReturnSuccess,
         .requested = 76800,
         .request = kIOReturnSuccess},
        {.name = "rate too high",
         .event = PD_E_DATA_RATE,
         .data = 460802,
         .execute = kIOReturnBadArgument,
         .requested = 76800,
         .request = kIOReturnSuccess},
        {.name = "data size 8 bits",
         .event = PD_E_DATA_SIZE,
         .data = 16,
         .execute = kIOReturnSuccess,
         .requested = 16,
         .request = kIOReturnSuccess},
        {.name = "odd parity",
         .event = PD_E_DATA_INTEGRITY,
         .data = 2,
         .execute = kIOReturnSuccess,
         .requested = 2,
         .request = kIOReturnSuccess},
        {.name = "rx parity 3",
         .event = PD_E_RX_DATA_INTEGRITY,
         .data = 3,
         .execute = kIOReturnBadArgument,
         .requested = 0,
         .request = kIOReturnSuccess},
        {.name = "latency",
         .event = PD_E_DATA_LATENCY,
         .data = 1500000,
         .execute = kIOReturnSuccess,
         .requested = 1500000,
         .request = kIOReturnSuccess},
        {.name = "flow control",
         .event = PD_E_FLOW_CONTROL,
         .data = 0xFFFF,
         .execute = kIOReturnSuccess,
         .requested = 0x017E,
         .request = kIOReturnSuccess},
        {.name = "stop bits",
         .event = PD_RS232_E_STOP_BITS,
         .data = 4,
         .execute = kIOReturnSuccess,
         .requested = 8,
         .request = kIOReturnSuccess},
        {.name = "setting 233",
         .event = PD_E_SETTING_1,
         .data = 7,
         .execute = kIOReturnSuccess,
         .requested = 7,
         .request = kIOReturnSuccess},
        {.name = "line break",
         .event = PD_RS232_E_LINE_BREAK,
         .data = 1,
         .execute = kIOReturnSuccess,
         .requested = 0,
         .request = kIOReturnSuccess},
        {.name = "unknown",
         .event = 3,
         .data = 0,
         .execute = kIOReturnBadArgument,
         .requested = 0,
         .request = kIOReturnBadArgument},
    };
    // The rows share one port, so their order matters: the rate of 460802 is refused and the port
    // must still report the 76800 stored by the row before. Success does not mean the value was
    // kept as given: a queue size of 5 is accepted yet reads back as 16 or 4096, and flow control
    // 0xFFFF comes back as 0x017E.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fPort->executeEvent(c.event, c.data, fPort), c.execute);
        // A value no row expects, so a request that reports success without writing its answer
        // fails the comparison.
        UInt32 data = 0xDEAD;
        EXPECT_EQ(fPort->requestEvent(c.event, &data, fPort), c.request);
        if (c.request == kIOReturnSuccess)
        {
            EXPECT_EQ(data, c.requested);
        }
    }
    UInt32 e = 0, d = 0;
    EXPECT_EQ(fPort->dequeueEvent(&e, &d, false, fPort), kIOReturnSuccess);
    EXPECT_EQ(fPort->dequeueEvent(nullptr, &d, false, fPort), kIOReturnBadArgument);
    // After the whole table and a single dequeue nothing is pending, so executed events do not
    // pile up for a reader.
    EXPECT_EQ(fPort->nextEvent(fPort), 0u);
}

TEST_F(PCIVideoSerialTest, BytesGoInPacketsOfSevenAndTheDeckAnswers)
{
    ASSERT_TRUE(StartCard());
    Open();
    // Passing true also empties the record, so packets from opening the port do not count below.
    fCard->Packets(true);
    UInt32 count = 0;
    fCard->Deck().SetTimecode(0, 0, 1, 2);
    // Stop, time sense, play: ten bytes.
    const Bytes ten = {0x20, 0x00, 0x20, 0x61, 0x0C, 0x01, 0x6E, 0x20, 0x01, 0x21};
    ASSERT_EQ(Write(ten, &count), kIOReturnSuccess);
    EXPECT_EQ(count, 10u);
    MachineClock::Advance(50 * kMs);
    std::vector<SimPCIVideoCard::Packet> packets;
    // Only type 1 packets carry serial bytes; the card may have received other kinds in the
    // meantime.
    for (const SimPCIVideoCard::Packet& p : fCard->Packets(true))
        if (p.type == 1)
            packets.push_back(p);
    ASSERT_EQ(packets.size(), 2u);
    // The first payload byte is the count, followed by up to seven data bytes. Ten bytes make 7 +
    // 3, and the unused places of the second packet must be zero.
    const UInt8 first[8] = {7, 0x20, 0x00, 0x20, 0x61, 0x0C, 0x01, 0x6E};
    const UInt8 second[8] = {3, 0x20, 0x01, 0x21, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(packets[0].payload, first, 8));
    EXPECT_EQ(0, memcmp(packets[1].payload, second, 8));

    EXPECT_EQ(Read(), Bytes({0x10, 0x01, 0x11})) << "the deck acknowledges the stop";
    // The deck's time 0, 0, 1, 2 arrives in reverse order as 02 01 00 00. Each Read returns a
    // single message even though several replies may be waiting.
    EXPECT_EQ(Read(), WithSum({0x74, 0x04, 0x02, 0x01, 0x00, 0x00})) << "one reply a read";
    EXPECT_EQ(Read(), Bytes({0x10, 0x01, 0x11})) << "and the play";
    EXPECT_TRUE(fCard->Deck().Playing());
}

TEST_F(PCIVideoSerialTest, TheTimecodeTapHandsTheDecksTimeToTheClients)
{
    ASSERT_TRUE(StartCard());
    RecordingClient* client = AddClient();
    Open();
    // The deck takes decimal numbers and sends each as two decimal digits in a byte: 12 goes out
    // as 0x12. The clients' word has the first number on top, 0x10203012.
    fCard->Deck().SetTimecode(10, 20, 30, 12);
    ASSERT_EQ(Write(WithSum({0x61, 0x0C, 0x01})), kIOReturnSuccess);
    EXPECT_EQ(Read(), WithSum({0x74, 0x04, 0x12, 0x30, 0x20, 0x10}));
    MachineClock::Advance(5 * kMs);
    const std::vector<Notification> codes = client->Of(com_orvo_driver_PCIVideo_Device::kNotifyTimeCode);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back().a, 0x10203012u);

    // Drops the time code from the good reply; otherwise it would still be there when the test
    // checks that the bad one produced none.
    client->Clear();
    // The sum of the six bytes is 0xEA, but 0x00 is sent. The tap only listens: a message it
    // rejects still reaches the reader unchanged.
    const UInt8 wrongSum[8] = {7, 0x74, 0x04, 0x12, 0x30, 0x20, 0x10, 0x00};
    fCard->SendPacketToHost(1, wrongSum);
    EXPECT_EQ(Read(), Bytes({0x74, 0x04, 0x12, 0x30, 0x20, 0x10, 0x00})) << "queued for the reader";
    MachineClock::Advance(5 * kMs);
    EXPECT_TRUE(client->Of(com_orvo_driver_PCIVideo_Device::kNotifyTimeCode).empty()) << "but no time code";
}

TEST_F(PCIVideoSerialTest, AReceivedCountPastThePayloadIsCutToIt)
{
    ASSERT_TRUE(StartCard());
    Open();
    // The count byte claims 200 where seven bytes follow. Trusting it would read 193 bytes beyond
    // the payload.
    const UInt8 tooMany[8] = {200, 0x10, 0x01, 0x11, 0x10, 0x01, 0x11, 0x10};
    fCard->SendPacketToHost(1, tooMany);
    MachineClock::Advance(5 * kMs);
    UInt32 queued = 0;
    {
        MachineClock::AutoAdvance run;
        // Reports the bytes waiting in the receive ring without taking them out.
        ASSERT_EQ(fPort->requestEvent(PD_E_RXQ_AVAILABLE, &queued, fPort), kIOReturnSuccess);
    }
    EXPECT_EQ(queued, 7u) << "only the seven bytes the payload holds";
}

TEST_F(PCIVideoSerialTest, TheSlaveAnswersWithTheCardsTimeCode)
{
    ASSERT_TRUE(StartCard());
    RecordingClient* client = AddClient();
    {
        MachineClock::AutoAdvance run;
        // The low four bits of this quadlet switch the slave: 1 turns it on, and 0x10 further down
        // has them all zero and turns it off.
        ASSERT_EQ(fDevice->WriteConfigQuadlets(nullptr, PCIVideoHost::kQuadSerialMode, 1, 0, 0, 0, false),
                  kIOReturnSuccess);
    }
    EXPECT_TRUE(fPort->SlaveEnabled());
    Open();
    fCard->SendTimecode(0x01, 0x02, 0x03, 0x04);
    MachineClock::Advance(5 * kMs);
    const std::vector<Notification> codes = client->Of(com_orvo_driver_PCIVideo_Device::kNotifyTimeCode);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back().a, 0x01020304u) << "the card's own time code reaches the clients";
    // With the deck silent, a reply in the receive queue can only come from the slave.
    fCard->Deck().SetSilent(true);
    fCard->Packets(true);
    ASSERT_EQ(Write({0x61, 0x0C, 0x01}), kIOReturnSuccess);
    EXPECT_EQ(Read(), Bytes({0x74, 0x04, 0x04, 0x03, 0x02, 0x01, 0x82}));
    // Leaves time for a request that is held back to its point in the frame, so the count below
    // sees it.
    MachineClock::Advance(100 * kMs);
    size_t sent = 0;
    for (const SimPCIVideoCard::Packet& p : fCard->Packets())
        sent += p.type == 1;
    EXPECT_EQ(sent, 1u) << "the request still goes to the deck";

    // The test's own steps since the time code add up to about 115 ms, well under the half second,
    // so the slave reports play. The 600 ms step below takes it past the limit.
    ASSERT_EQ(Write(WithSum({0x61, 0x20, 0x09})), kIOReturnSuccess);
    EXPECT_EQ(Read(), WithSum({0x79, 0x20, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0})) << "a running time code: play";
    MachineClock::Advance(600 * kMs);
    ASSERT_EQ(Write(WithSum({0x61, 0x20, 0x09})), kIOReturnSuccess);
    EXPECT_EQ(Read(), WithSum({0x79, 0x20, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0})) << "a still time code: stop";

    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fDevice->WriteConfigQuadlets(nullptr, PCIVideoHost::kQuadSerialMode, 0x10, 0, 0, 0, false),
                  kIOReturnSuccess);
    }
    EXPECT_FALSE(fPort->SlaveEnabled()) << "only the low 4 bits";
}

TEST_F(PCIVideoSerialTest, ATimeSenseWaitsForItsPointInTheFrame)
{
    ASSERT_TRUE(StartCard());
    fCard->SetGenlocked(true);
    // Gives the card time to lock and deliver syncs before GetVSyncInfo is asked for them.
    MachineClock::Advance(200 * kMs);
    Open();
    UInt64 vsync = 0;
    UInt32 period = 0;
    bool locked = false;
    fDevice->GetVSyncInfo(vsync, period, locked);
    ASSERT_TRUE(locked);
    ASSERT_NE(period, 0u);
    fCard->Deck().Commands(true);
    // Taken before the write, because the due time is worked out from the moment the request is
    // made.
    const UInt64 sent = MachineClock::NowNs();
    ASSERT_EQ(Write(WithSum({0x61, 0x0C, 0x01})), kIOReturnSuccess);
    MachineClock::Advance(100 * kMs);
    const std::vector<SimSony9PinDeck::Command> commands = fCard->Deck().Commands();
    ASSERT_EQ(commands.size(), 1u);
    // The sync was read before the write and may be some frames old by now; TimeSenseDueTime
    // reduces it to a position in the frame. Where the write falls in the frame is not fixed, so
    // due may be 0, and then only the upper limit applies.
    const UInt64 due = com_orvo_driver_PCIVideo_Serial::TimeSenseDueTime(sent, vsync, period);
    if (due)
    {
        EXPECT_GE(commands[0].timeNs, due) << "held back to its point in the frame";
    }
    // The 20 ms allow for the request's way from the port through the card to the deck.
    EXPECT_LE(commands[0].timeNs, (due ? due : sent) + 20 * kMs);
}

namespace
{
// Reads from a tty until want bytes came or five seconds passed, moving the virtual clock.
Bytes ReadTTY(int fd, size_t want)
{
    Bytes got;
    // The limit runs on real time, since the virtual clock moves here only as fast as the loop
    // pushes it. On a timeout the short result is returned and the caller's comparison fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline)
    {
        UInt8 buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
        else
        {
            // Both steps are needed: the virtual clock drives the port's timed work, and the real
            // sleep lets other threads carry bytes between the port and the tty.
            MachineClock::Advance(1 * kMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return got;
}
} // namespace

TEST_F(PCIVideoSerialTest, NinePinTrafficThroughTheTTY)
{
    ASSERT_TRUE(StartCard());
    IORS232SerialStreamSync* stream = Stream();
    ASSERT_NE(stream, nullptr);
    fCard->Deck().SetTimecode(1, 0, 0, 0);
    // O_NONBLOCK lets ReadTTY's read return at once when nothing is there, so it can go on moving
    // the clock. O_NOCTTY keeps the tty from becoming the test process's controlling terminal.
    const int fd = open(stream->TTYPath(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << stream->TTYPath();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The session starts some time after open returns, so the test waits for it before looking at
    // the port's state.
    while (!stream->SessionActive() && std::chrono::steady_clock::now() < deadline)
    {
        MachineClock::Advance(1 * kMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(stream->SessionActive()) << "the open tty acquires the port";
    EXPECT_EQ(fPort->getState(fPort) & (PD_S_ACQUIRED | PD_S_ACTIVE), PD_S_ACQUIRED | PD_S_ACTIVE);
    const Bytes sense = WithSum({0x61, 0x0C, 0x01});
    ASSERT_EQ(write(fd, sense.data(), sense.size()), ssize_t(sense.size()));
    // The reply is read in full before the stop is sent, because the tty is a plain byte stream
    // and two replies could arrive in one read.
    EXPECT_EQ(ReadTTY(fd, 7), WithSum({0x74, 0x04, 0x00, 0x00, 0x00, 0x01}));
    const Bytes stop = WithSum({0x20, 0x00});
    ASSERT_EQ(write(fd, stop.data(), stop.size()), ssize_t(stop.size()));
    EXPECT_EQ(ReadTTY(fd, 3), Bytes({0x10, 0x01, 0x11}));
    close(fd);
    const auto closeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Closing takes effect with a delay as well; the port's state is 0 only once the session has
    // ended.
    while (stream->SessionActive() && std::chrono::steady_clock::now() < closeDeadline)
    {
        MachineClock::Advance(1 * kMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(stream->SessionActive()) << "closing the tty releases the port";
    EXPECT_EQ(fPort->getState(fPort), 0u);
}

// The card's packet queue holds 16 packets beside the one in the slot: without sleep a write stops
// there with what went; with sleep it waits for room and sends everything.
TEST_F(PCIVideoSerialTest, AFullPacketQueueStopsOrWaits)
{
    ASSERT_TRUE(StartCard());
    Open();
    fCard->SetSilent(true); // the card takes no packet: the queue fills
    // 200 bytes need 28 full packets and one of four bytes, well over the 17 that fit.
    Bytes many(200, 0x20);
    UInt32 count = 0;
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(fPort->enqueueData(many.data(), UInt32(many.size()), &count, false, fPort),
                  kIOReturnNoResources);
        EXPECT_EQ(fPort->getState(fPort) & PD_S_TXQ_FULL, PD_S_TXQ_FULL);
    }
    // The count is valid even though the call failed: 17 * 7 = 119 bytes went and 81 did not. A
    // caller resumes from there.
    EXPECT_EQ(count, 17u * 7) << "the slot's packet and sixteen queued";

    // The card must take packets again before the sleeping write, which otherwise would have no
    // room to wait for.
    fCard->SetSilent(false);
    IOReturn result = kIOReturnError;
    UInt32 more = 0;
    {
        MachineClock::AutoAdvance run;
        // Sends all 200 bytes from the start and counts them afresh, so the 119 from the first
        // write are not part of the result.
        result = fPort->enqueueData(many.data(), UInt32(many.size()), &more, true, fPort);
    }
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(more, 200u);
}
