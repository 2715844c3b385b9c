// The Zozovoz2's USB receive ring: record types, the frame sequence with its 5-bit wrap, slot
// positions, the error restart and the rate measured from the simulated interface's records.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/USBInputBufferZozovoz2.h"
#include "engine/USBTimeConverter.h"
#include "SimUSB/SimZozovoz2USB.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace usbinputbufferzozovoz2test
{
namespace
{
constexpr SInt32 kFrames = 8, kQuadlets = 4, kRing = 32, kSlots = 16;

struct Client : USBStreamClient
{
    bool streaming = true;
    int restarts = 0;
    bool IsStreaming() override { return streaming; }
    void RequestRestart() override { restarts++; }
};

class USBInputBufferZozovoz2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(fBuffer.Init(kFrames, kQuadlets, kRing, kSlots, &fConverter, 15, &fClient), 0);
        EXPECT_EQ(fBuffer.GetRecordBytes(), 64u * 4) << "2 + 8 x 4 = 34 quadlets round up to 64";
    }
    // Writes a record at ring index i.
    void Put(SInt32 i, UInt8 type, UInt32 sequence, UInt32 stamp, bool error = false)
    {
        UInt8* r = fBuffer.RecordAt(i);
        r[2] = UInt8(sequence << 3);
        r[4] = UInt8(stamp >> 8);
        r[5] = UInt8(stamp);
        r[6] = UInt8((type << 4) | (error ? 0x08 : 0) | ((stamp >> 24) & 7));
        r[7] = UInt8(stamp >> 16);
    }

    USBTimeConverter fConverter{USBTimeConverter::kZozovoz2ClockHz};
    Client fClient;
    USBInputBufferZozovoz2 fBuffer;
};

TEST_F(USBInputBufferZozovoz2Test, RecordTypesSequenceWrapAndPositions)
{
    struct Rec
    {
        UInt8 type;
        UInt32 sequence;
    };
    // The cursor starts at record 1.
    const Rec recs[] = {{0xE, 0}, {0xD, 8}, {0xC, 8}, {0xD, 16}, {0xE, 31}, {0xD, 2}};
    SInt32 i = 1;
    for (const Rec& r : recs)
    {
        Put(i, r.type, r.sequence, 0x7FFFFF0 + UInt32(i));
        i++;
    }
    fBuffer.ChaseInputPackets();
    EXPECT_EQ(fBuffer.GetFramesCounted(), 8 + 0 + 8 + 15 + 3) << "31 -> 2 counts 3";
    EXPECT_EQ(fBuffer.GetWriteHead(), 3);
    EXPECT_EQ(fBuffer.GetNewestCountedSlot(), 2);
    EXPECT_EQ(fBuffer.GetPosition(1), 8);
    EXPECT_EQ(fBuffer.GetPosition(2), 15 + 8) << "the reset record set the position to 15";
    EXPECT_EQ(fBuffer.GetPosition(3), 15 + 15 + 3);
    EXPECT_EQ(fBuffer.GetRunningPosition(), 15 + 15 + 3 - 8);
    EXPECT_EQ(fBuffer.GetPacket(3), fBuffer.RecordAt(6));
    for (SInt32 k = 1; k <= 6; k++)
        EXPECT_EQ(fBuffer.RecordAt(k)[6] >> 4, 0xA) << "record " << k << " taken";
    EXPECT_EQ(USBInputBufferZozovoz2::StampOf(fBuffer.RecordAt(6)), 0x7FFFFF6u);
    // Nothing new: nothing changes.
    fBuffer.ChaseInputPackets();
    EXPECT_EQ(fBuffer.GetWriteHead(), 3);
}

TEST_F(USBInputBufferZozovoz2Test, ErrorRecordsRestartTheStreamTheSecondTime)
{
    Put(1, 0xD, 8, 100, true);
    fBuffer.ChaseInputPackets();
    EXPECT_EQ(fClient.restarts, 0);
    Put(2, 0xD, 16, 200, true);
    fBuffer.ChaseInputPackets();
    EXPECT_EQ(fClient.restarts, 1);
    fClient.streaming = false;
    Put(3, 0xD, 24, 300, true);
    fBuffer.ChaseInputPackets();
    EXPECT_EQ(fBuffer.GetErrorCount(), 2u) << "not counted while not streaming";
}

TEST_F(USBInputBufferZozovoz2Test, RateOfTheSimulatedInterfaceAt48kHz)
{
    SimZozovoz2USB device;
    device.SetStreamFormat(kFrames, kQuadlets, kQuadlets, 48000);
    const UInt64 mf0 = 8000 * 100 + 7990; // runs across a second and the 27-bit clock wrap
    device.SetClockOffset(0x7FFFFFF - UInt32(mf0 * SimZozovoz2USB::kTicksPerMicroframe) - 6144 * 3);
    fConverter.TakeTimeStamp(mf0, device.ClockAt(mf0));
    unsigned ist = 0;
    FixedPoint64 t;
    long long number = 0;
    SInt32 index = 1;
    UInt64 mf = mf0;
    for (int round = 0; round < 3; round++)
    {
        for (int k = 0; k < 24; k++, mf++)
        {
            device.IsocIn(SimZozovoz2USB::kIsocInEndpoint, mf, fBuffer.RecordAt(index),
                          fBuffer.GetRecordBytes());
            index = (index + 1) % kRing;
        }
        fConverter.TakeTimeStamp(mf, device.ClockAt(mf));
        bool ok = fBuffer.CheckSampleRate(ist, t, false, number, 0);
        EXPECT_EQ(ok, round > 0) << "the first check only measures";
    }
    EXPECT_NEAR(double(ist), double(0x2000000), 2.0) << "1/6 cycle per frame";
    // The newest slot's first frame is due where the records say: within one frame of the
    // microframe that carried it, less the frames in flight.
    EXPECT_LT(t, FixedPoint64(8000, 0));
}
} // namespace

namespace
{
// A resynchronisation to a measured phase error moves the ring's first frame by the error in
// whole packets (8 frames at 48 kHz: 4/3 cycle), so that what is left is at most half a packet:
// two rings take the same records, one of them resynchronised between two rate checks.
TEST(USBInputBufferZozovoz2Resync, ToAPhaseErrorTheFirstFrameMovesByWholePackets)
{
    struct Case
    {
        const char* name;
        double error;    // cycles
        double expected; // move of the measured first frame, cycles
    };
    const Case cases[] = {
        {.name = "early by 3.2 cycles: two packets later", .error = -3.2, .expected = 8.0 / 3},
        {.name = "late by 0.8 cycle: one packet earlier", .error = 0.8, .expected = -4.0 / 3},
        {.name = "within half a packet: nothing moves", .error = 0.6, .expected = 0},
        {.name = "early by 11 packets: they wrap round the 16 slots",
         .error = -11 * 4.0 / 3,
         .expected = -5 * 4.0 / 3},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        USBTimeConverter converter{USBTimeConverter::kZozovoz2ClockHz};
        Client client;
        USBInputBufferZozovoz2 plain, resynced;
        ASSERT_EQ(plain.Init(kFrames, kQuadlets, kRing, kSlots, &converter, 15, &client), 0);
        ASSERT_EQ(resynced.Init(kFrames, kQuadlets, kRing, kSlots, &converter, 15, &client), 0);
        SimZozovoz2USB device;
        device.SetStreamFormat(kFrames, kQuadlets, kQuadlets, 48000);
        UInt64 mf = 8000 * 20;
        converter.TakeTimeStamp(mf, device.ClockAt(mf));
        SInt32 index = 1;
        FixedPoint64 times[2];
        for (int round = 0; round < 3; round++)
        {
            for (int n = 0; n < 12; n++, mf++)
            {
                device.IsocIn(SimZozovoz2USB::kIsocInEndpoint, mf, plain.RecordAt(index),
                              plain.GetRecordBytes());
                std::memcpy(resynced.RecordAt(index), plain.RecordAt(index), plain.GetRecordBytes());
                index = (index + 1) % kRing;
            }
            unsigned ist = 0;
            long long number = 0;
            FixedPoint64 t[2];
            const bool measured = plain.CheckSampleRate(ist, t[0], false, number, 0);
            EXPECT_EQ(resynced.CheckSampleRate(ist, t[1], false, number, 0), measured);
            if (round == 1)
                resynced.HardResyncToPhase(FixedPoint64::FromRaw(SInt64(k.error * 4294967296.0)));
            times[0] = t[0];
            times[1] = t[1];
        }
        double moved = double((times[1] - times[0]).GetRaw()) / 4294967296.0;
        // The ring holds 16 packets (21 1/3 cycles): a move is the same one ring further.
        const double ring = 16 * 4.0 / 3;
        while (moved - k.expected > ring / 2)
            moved -= ring;
        while (moved - k.expected < -ring / 2)
            moved += ring;
        EXPECT_NEAR(moved, k.expected, 1e-3);
    }
}
} // namespace
} // namespace usbinputbufferzozovoz2test
