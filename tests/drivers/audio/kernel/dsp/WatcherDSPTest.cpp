// The DSP and MIDI input buffer watchers over a ring of hand-made FireWire packets: status
// quadlets handed to the box once each, ADAT MIDI bytes, MIDI bytes with their times, oldest
// first, and the MIDI poll interval.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeInputBuffer.h"
#include "engine/InputBufferWatcherDSP.h"
#include "engine/InputBufferWatcherMIDI.h"
#include "engine/InputBuffer.h"
#include "engine/TimeConverter.h"
#include "workloop/MachTime.h"

namespace
{

class RecordingClient : public InputBufferWatcherDSPClient, public InputBufferWatcherBox
{
public:
    bool IsStreaming() override { return fStreaming; }
    bool HasVardexClient() override { return fMixerClient; }
    void UpdateDSPStatus(UInt8* s) override
    {
        fStatus.push_back(UInt32(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3]);
    }
    void ReceiveMIDI(UInt8 byte) override { fMidi.push_back(byte); }
    IOLock* GetDeviceLock() override { return nullptr; }
    UInt32 GetMIDIInputLatency() override { return fLatency; }
    UInt32 GetAddressSource() const override { return fAddressSource; }
    int GetInputPreQueueCycles() const override { return 3; }

    bool fStreaming = true, fMixerClient = true;
    UInt32 fLatency = 0, fAddressSource = 0;
    std::vector<UInt32> fStatus;
    std::vector<UInt8> fMidi;
};

// Uptime = the cycle time's raw 32.32 value.
class RawConverter : public TimeConverter
{
public:
    void Reset() override {}
    void Poll() override {}
    SInt64 ConvertCycleDurationToUptime(FixedPoint64 c) override { return c.GetRaw(); }
    FixedPoint64 ConvertUptimeDurationToCycles(SInt64 u) override { return FixedPoint64::FromRaw(u); }
    UInt64 ConvertCycleTimeToUptime(FixedPoint64 c) override { return UInt64(c.GetRaw()); }
    FixedPoint64 ConvertUptimeTimeToCycles(UInt64 u) override { return FixedPoint64::FromRaw(SInt64(u)); }
};

TEST(WatcherDSPTest, StatusQuadletsReachTheBoxOnceWhileStreamingWithAMixerClient)
{
    FakeInputBuffer buffer;
    RecordingClient client;
    InputBufferWatcherDSP watcher(&client);
    buffer.SetNewest(14);
    watcher.Init(&buffer, &client);
    EXPECT_EQ(buffer.GetWatcher(), &watcher);
    EXPECT_TRUE(watcher.NeedMidBufferWakeup());

    // Slot 14 frame 2 and slot 1 frame 7 carry status; status bytes up to 7 do not count.
    const UInt8 a[4] = {0x10, 0x05, 0x00, 0x00}, b[4] = {0xF8, 0x80, 0x00, 0x83}, c[4] = {0x07, 1, 2, 3};
    std::memcpy(buffer.Frame(14, 2), a, 4);
    std::memcpy(buffer.Frame(1, 7), b, 4);
    std::memcpy(buffer.Frame(15, 0), c, 4);
    buffer.SetNewest(2); // slots 14, 15, 0, 1 are new, wrapping
    watcher.UpdateDSPStatus();
    EXPECT_EQ(client.fStatus, (std::vector<UInt32>{0x10050000, 0xF8800083}));
    EXPECT_EQ(watcher.GetDSPStatusPosition(), 2);
    watcher.UpdateDSPStatus();
    EXPECT_EQ(client.fStatus.size(), 2u) << "nothing new";

    // Without a mixer client (or not streaming) nothing is decoded and nothing kept for later.
    std::memcpy(buffer.Frame(2, 0), a, 4);
    buffer.SetNewest(3);
    client.fMixerClient = false;
    watcher.UpdateDSPStatus();
    client.fMixerClient = true;
    client.fStreaming = false;
    watcher.UpdateDSPStatus();
    client.fStreaming = true;
    watcher.UpdateDSPStatus();
    EXPECT_EQ(client.fStatus.size(), 2u);

    // A hard resynchronisation starts the ring over without reading old slots again.
    buffer.HardResync();
    EXPECT_EQ(watcher.GetDSPStatusPosition(), 0);
    watcher.UpdateDSPStatus();
    EXPECT_EQ(client.fStatus.size(), 2u);
}

TEST(WatcherDSPTest, AdatMidiBytesFromBit5OfDataByte5)
{
    FakeInputBuffer buffer;
    RecordingClient client;
    client.fAddressSource = 1;
    InputBufferWatcherDSP watcher(&client);
    watcher.Init(&buffer, &client);
    // Idle zeros, a start bit, then 0xA5 most significant first, then 0x3C.
    std::vector<int> bits = {0, 0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0};
    SInt32 i = 0;
    for (int bit : bits)
    {
        buffer.Frame(i / kFrames, i % kFrames)[5] = bit ? 0x20 : 0xDF;
        ++i;
    }
    buffer.SetNewest(3);
    watcher.MidBufferWakeup();
    EXPECT_EQ(client.fMidi, (std::vector<UInt8>{0xA5, 0x3C}));
    EXPECT_EQ(watcher.GetAdatMIDIPosition(), 3);
}

class WatcherMIDITest : public ::testing::Test
{
public:
    void SetUp() override
    {
        fWatcher.Init(&fBuffer, &fClient);
        fWatcher.SampleRateWasChecked(0x2000000); // 48 kHz
    }
    void PutByte(SInt32 slot, SInt32 frame, UInt8 byte)
    {
        fBuffer.Frame(slot, frame)[0] = 1;
        fBuffer.Frame(slot, frame)[2] = byte;
    }

    FakeInputBuffer fBuffer;
    RecordingClient fClient;
    InputBufferWatcherMIDI fWatcher{&fClient};
    RawConverter fConverter;
};

TEST_F(WatcherMIDITest, TimingValuesFollowTheRate)
{
    EXPECT_EQ(fWatcher.GetFramesIn256us(), 12);
    EXPECT_EQ(fWatcher.GetMicrosecondsPerFrame(), 20);
    EXPECT_EQ(fWatcher.GetMicrosecondsPerPacket(), 160);
    fWatcher.SampleRateWasChecked(0);
    EXPECT_EQ(fWatcher.GetInterSampleTime(), 0x2000000u) << "0 is ignored";
}

TEST_F(WatcherMIDITest, BytesOldestFirstWithTheirTimes)
{
    PutByte(1, 2, 0x90);
    PutByte(1, 5, 0x40);
    PutByte(3, 0, 0x7F);
    PutByte(4, 0, 0x11); // beyond the newest counted slot
    fBuffer.SetNewest(3);
    fClient.fLatency = 2;
    OrvoKarvoMidi::TimestampedByte out[8];
    ASSERT_EQ(fWatcher.DoMidi(out, 8, fConverter), 3);
    EXPECT_EQ(out[0].fByte, 0x90);
    EXPECT_EQ(out[1].fByte, 0x40);
    EXPECT_EQ(out[2].fByte, 0x7F);
    // Slot 1 frame 2: cycle 1 + 200 ticks, less 2 frames of 512 ticks, less the byte time.
    const UInt64 expected = UInt64(3072 + 200 - 1024) * (UInt64(1) << 32) / 3072;
    uint64_t byteTime = 0;
    nanoseconds_to_absolutetime(320000, &byteTime);
    EXPECT_EQ(UInt64(out[0].fTimeStamp), expected - byteTime);
    EXPECT_EQ(fWatcher.GetReadPosition(), 3);
    EXPECT_EQ(fWatcher.DoMidi(out, 8, fConverter), 0) << "read already";
}

TEST_F(WatcherMIDITest, ALatencyBeforeCycleZeroWrapsToTheEndOfTheBusSecond)
{
    fBuffer.SetNewest(15);
    fWatcher.ResetMidiReadPosition();
    PutByte(0, 0, 0x55);
    fBuffer.SetNewest(0);
    fClient.fLatency = 1;
    OrvoKarvoMidi::TimestampedByte out[2];
    ASSERT_EQ(fWatcher.DoMidi(out, 2, fConverter), 1);
    uint64_t byteTime = 0;
    nanoseconds_to_absolutetime(320000, &byteTime);
    // Cycle 0 less one frame (512 ticks): 7999 cycles and 2560 ticks.
    const UInt64 expected = (UInt64(8000) * 3072 - 512) * (UInt64(1) << 32) / 3072;
    EXPECT_EQ(UInt64(out[0].fTimeStamp), expected - byteTime);
}

// More bytes than fit come over several calls: each once, oldest first, a call stopping inside
// a slot and the next one going on from there, also across the end of the ring.
TEST_F(WatcherMIDITest, MoreBytesThanFitComeOverSeveralCallsEachOnce)
{
    struct Case
    {
        const char* what;
        SInt32 start; // the read position before the bytes arrive
        SInt32 slots; // slots filled after it, every frame carrying a byte
        int max;      // bytes per call
    };
    const Case cases[] = {
        {.what = "three calls, stopping inside slots", .start = 0, .slots = 3, .max = 10},
        {.what = "across the end of the ring", .start = 13, .slots = 5, .max = 7},
        {.what = "stopping at a slot's end", .start = 4, .slots = 2, .max = 8},
        {.what = "one byte a call", .start = 7, .slots = 1, .max = 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fBuffer.SetNewest(c.start);
        fWatcher.ResetMidiReadPosition();
        std::vector<UInt8> sent;
        for (SInt32 n = 1; n <= c.slots; ++n)
            for (SInt32 f = 0; f < kFrames; ++f)
            {
                sent.push_back(UInt8(sent.size() + 1));
                PutByte((c.start + n) % kSlots, f, sent.back());
            }
        fBuffer.SetNewest((c.start + c.slots) % kSlots);
        std::vector<UInt8> got;
        std::vector<OrvoKarvoMidi::TimestampedByte> out(size_t(c.max));
        for (int call = 0; call < 100; ++call)
        {
            const int n = fWatcher.DoMidi(out.data(), c.max, fConverter);
            ASSERT_LE(n, c.max);
            if (n == 0)
                break;
            for (int i = 0; i < n; ++i)
                got.push_back(out[size_t(i)].fByte);
        }
        EXPECT_EQ(got, sent);
        EXPECT_EQ(fWatcher.GetReadPosition(), (c.start + c.slots) % kSlots);
        for (SInt32 n = 1; n <= c.slots; ++n)
            for (SInt32 f = 0; f < kFrames; ++f)
                fBuffer.Frame((c.start + n) % kSlots, f)[0] = 0;
    }
}

// A hard resynchronisation drops what was left over from a full call.
TEST_F(WatcherMIDITest, AResyncDropsWhatAFullCallLeft)
{
    for (SInt32 f = 0; f < 4; f++)
        PutByte(1, f, UInt8(0x40 + f));
    fBuffer.SetNewest(1);
    OrvoKarvoMidi::TimestampedByte out[2];
    ASSERT_EQ(fWatcher.DoMidi(out, 2, fConverter), 2);
    EXPECT_EQ(out[0].fByte, 0x40);
    EXPECT_EQ(out[1].fByte, 0x41);
    PutByte(2, 3, 0x50);
    fBuffer.SetNewest(2);
    fWatcher.HardResyncHook();
    OrvoKarvoMidi::TimestampedByte all[8];
    EXPECT_EQ(fWatcher.DoMidi(all, 8, fConverter), 0);
    EXPECT_EQ(fWatcher.GetReadPosition(), 2);
}

TEST_F(WatcherMIDITest, PollIntervals)
{
    // The newest frame carries no byte under way.
    fBuffer.Frame(0, kFrames - 1)[0] = 1;
    // A note-on with one data byte (state 1): 320 us, whole packets of 160 us, no margin.
    OrvoKarvoMidi::TimestampedByte noteOn[2] = {{0, 0x90}, {0, 0x40}}; // oldest first
    EXPECT_EQ(fWatcher.GetDoMidiTimeout(noteOn, noteOn + 2), 500u);
    EXPECT_EQ(fWatcher.GetParserState(), 1);
    // The second data byte completes it (running status, state 2): 640 -> 800 us, and the margin.
    OrvoKarvoMidi::TimestampedByte data[1] = {{0, 0x7F}};
    EXPECT_EQ(fWatcher.GetDoMidiTimeout(data, data + 1), 875u + 333u);
    EXPECT_EQ(fWatcher.GetParserState(), 2);
    // Real-time bytes change nothing.
    OrvoKarvoMidi::TimestampedByte clock[1] = {{0, 0xF8}};
    fWatcher.GetDoMidiTimeout(clock, clock + 1);
    EXPECT_EQ(fWatcher.GetParserState(), 2);

    // 15000 empty polls in running status reset the parser.
    for (int i = 0; i < 14999; i++)
        fWatcher.GetDoMidiTimeout(nullptr, nullptr);
    EXPECT_EQ(fWatcher.GetParserState(), 2);
    fWatcher.GetDoMidiTimeout(nullptr, nullptr);
    EXPECT_EQ(fWatcher.GetParserState(), 3);
    EXPECT_EQ(fWatcher.GetParserClass(), 3);

    // A byte under way in the newest frame (flag byte not 1, count below 12 frames) shortens it.
    fBuffer.Frame(0, kFrames - 1)[0] = 0;
    fBuffer.Frame(0, kFrames - 1)[2] = 5;
    EXPECT_EQ(fWatcher.GetDoMidiTimeout(nullptr, nullptr), 1000u); // 960 - 100 -> 960 -> 1000
}

} // namespace
