// End to end: a process opens 'MIDI' on a simulated interface whose MIDI ports are in loopback,
// writes time-stamped bytes, and receives them back from the input thread as messages. The bytes
// leave in the frames of their stamps (the interface sees them with the spacing they were given)
// and come back with stamps the same distance apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "MidiStreamFixture.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "engine/InputBufferWatcherMIDI.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "engine/TimeConverter.h"

namespace miditest
{
namespace
{
using OrvoKarvoMidi::TimestampedByte;
using OrvoKarvoMidi::WriteResult;

constexpr uint32_t kNegativeType = 0xFFFFFFFF;

class MidiLoopbackTest : public MidiStreamTest
{
protected:
    // Opens, registers for messages of the type and starts input.
    void OpenAndStart(uint32_t type)
    {
        StartDevice();
        ASSERT_NE(OpenClient(), 0u);
        ASSERT_EQ(fSession.SetPort(fConnection, type), kIOReturnSuccess);
        ASSERT_EQ(fSession.Start(fConnection), kIOReturnSuccess);
        fSession.Take(); // the latency message of a positive type
    }
    // Bytes stamped from now + first on, spacing apart.
    static std::vector<TimestampedByte> Stamped(const std::vector<UInt8>& values, UInt64 first,
                                                UInt64 spacing)
    {
        std::vector<TimestampedByte> out;
        const UInt64 now = Now();
        for (size_t i = 0; i < values.size(); i++)
            out.push_back({now + first + i * spacing, values[i]});
        return out;
    }
    // The bytes of the messages received so far, oldest first (as each message lists them).
    std::vector<TimestampedByte> Receive(uint32_t type)
    {
        for (const Received& m : fSession.Take())
        {
            ++fMessages;
            EXPECT_LE(m.Entries(type == 0 ? 0 : 4).size(), 20u);
            const size_t header = type == 0 ? 0 : 4;
            if (header)
            {
                EXPECT_EQ(m.Word(0), 0u) << "kind of an input message";
            }
            EXPECT_EQ(m.size, 24 + header + m.Entries(header).size() * 12);
            const std::vector<TimestampedByte> entries = m.Entries(header);
            fReceived.insert(fReceived.end(), entries.begin(), entries.end());
        }
        return fReceived;
    }
    void RoundTrip(uint32_t type);
    bool ReceiveCount(uint32_t type, size_t n, uint64_t limitNs)
    {
        return AdvanceUntil([&] { return Receive(type).size() >= n; }, limitNs);
    }

    std::vector<TimestampedByte> fReceived;
    size_t fMessages = 0;
};

// A note on and off with running status and more, half a millisecond apart (more than a byte
// takes on the wire), from 2 ms ahead; they come back in order, once each, their stamps as far
// apart as they were sent, and the interface got them in frames spaced the same.
void MidiLoopbackTest::RoundTrip(uint32_t type)
{
    OpenAndStart(type);
    ASSERT_TRUE(fDevice->GetBox()->HasMidiInputThread());
    const std::vector<UInt8> values = {0x90, 0x3C, 0x64, 0x3C, 0x00, 0xB0, 0x07, 0x70, 0xF8, 0x40};
    const UInt64 spacing = 500 * kUs;
    const std::vector<TimestampedByte> sent = Stamped(values, 2 * kMs, spacing);
    WriteResult result;
    ASSERT_EQ(fSession.Write(fConnection, sent, result), kIOReturnSuccess);
    EXPECT_EQ(result.fStatus, 0u);
    EXPECT_EQ(result.fCount, values.size());

    ASSERT_TRUE(ReceiveCount(type, values.size(), 200 * kMs))
        << "received " << fReceived.size() << " of " << values.size() << " bytes";
    MachineClock::Advance(20 * kMs);
    const std::vector<TimestampedByte> got = Receive(type);
    ASSERT_EQ(got.size(), values.size()) << "nothing twice";
    const UInt32 rate = Engine()->getSampleRate()->whole;
    const int64_t frame = int64_t(1000000000ull / rate + 1); // ns, rounded up
    // Out: the frame each byte left in is presented at its stamp plus the lead, to the frame the
    // stamp falls in and the time base's rounding (two frames).
    const std::vector<SimAudioStreamModel::MidiByte> wire = Model()->TransmittedMidi();
    ASSERT_EQ(wire.size(), values.size());
    TimeConverter* converter = fDevice->GetProvider()->GetTimeConverter();
    auto presented = [&](uint32_t stamp)
    {
        const int64_t ticks = int64_t(stamp >> 12) * 3072 + (stamp & 0xFFF);
        return int64_t(converter->ConvertCycleTimeToUptime(FixedPoint64::FromRaw((ticks << 32) / 3072)));
    };
    for (size_t i = 0; i < wire.size(); i++)
    {
        SCOPED_TRACE("byte " + std::to_string(i) + " on the wire");
        EXPECT_EQ(wire[i].byte, values[i]);
        const int64_t off =
            presented(wire[i].stamp) - int64_t(sent[i].fTimeStamp + fDevice->GetMidiOutputLead());
        EXPECT_LE(std::llabs(off), 2 * frame) << "left " << off << " ns off its stamp plus the lead";
    }
    // In: each byte comes back stamped with its frame's time less the interface's MIDI input
    // latency and one byte on the wire; the loop adds a frame.
    const int64_t expected =
        int64_t(fDevice->GetMidiOutputLead()) -
        int64_t(fDevice->GetBox()->GetMIDIInputLatency()) * int64_t(1000000000ull) / rate -
        int64_t(InputBufferWatcherMIDI::kByteMicroseconds) * 1000;
    for (size_t i = 0; i < values.size(); i++)
    {
        SCOPED_TRACE("byte " + std::to_string(i) + " received");
        EXPECT_EQ(got[i].fByte, values[i]);
        const int64_t d = int64_t(got[i].fTimeStamp) - int64_t(sent[i].fTimeStamp);
        EXPECT_LE(std::llabs(d - expected), 3 * frame) << "came back " << d << " ns from its stamp";
    }
}

TEST_F(MidiLoopbackTest, RoundTripWithoutKindWord)
{
    RoundTrip(0);
}

TEST_F(MidiLoopbackTest, RoundTripWithKindWord)
{
    RoundTrip(1);
}

// A burst of bytes one after another in consecutive frames brings more bytes between two looks
// than one message holds: they come over several messages of at most 20, each byte once, in order.
TEST_F(MidiLoopbackTest, ABurstComesOverSeveralMessagesEachByteOnce)
{
    OpenAndStart(0);
    std::vector<UInt8> values = {0xF0};
    for (UInt8 v = 0; v < 64; v++)
        values.push_back(v);
    values.push_back(0xF7);
    const UInt32 rate = Engine()->getSampleRate()->whole;
    const UInt64 frame = 1000000000ull / rate + 1; // ns, rounded up
    WriteResult result;
    ASSERT_EQ(fSession.Write(fConnection, Stamped(values, 2 * kMs, frame + frame / 4), result),
              kIOReturnSuccess);
    ASSERT_EQ(result.fCount, values.size());
    ASSERT_TRUE(ReceiveCount(0, values.size(), 200 * kMs))
        << "received " << fReceived.size() << " of " << values.size() << " bytes";
    MachineClock::Advance(20 * kMs);
    const std::vector<TimestampedByte> got = Receive(0);
    ASSERT_EQ(got.size(), values.size()) << "nothing twice";
    for (size_t i = 0; i < values.size(); i++)
    {
        SCOPED_TRACE("byte " + std::to_string(i));
        EXPECT_EQ(got[i].fByte, values[i]);
        const UInt64 stamp = got[i].fTimeStamp, before = i > 0 ? UInt64(got[i - 1].fTimeStamp) : 0;
        EXPECT_GT(stamp, before);
    }
    EXPECT_GT(fMessages, 3u) << "a message holds 20 bytes";
}

// Bytes stamped only 100 us ahead are refused whole (status 1, none taken) and never sent.
TEST_F(MidiLoopbackTest, TooLateBytesAreNotTaken)
{
    OpenAndStart(0);
    WriteResult result;
    ASSERT_EQ(fSession.Write(fConnection, Stamped({0x90, 0x40, 0x40}, 100 * kUs, 0), result),
              kIOReturnSuccess);
    EXPECT_EQ(result.fStatus, 1u);
    EXPECT_EQ(result.fCount, 0u);
    MachineClock::Advance(30 * kMs);
    EXPECT_TRUE(Receive(0).empty());
    EXPECT_TRUE(Model()->TransmittedMidi().empty());
}

// A negative registration type gets no messages; the input is read and dropped meanwhile, so a
// later registration for messages gets only what arrives after it.
TEST_F(MidiLoopbackTest, NegativeTypeGetsNothingAndKeepsNothing)
{
    OpenAndStart(kNegativeType);
    WriteResult result;
    ASSERT_EQ(fSession.Write(fConnection, Stamped({0xC0, 0x05}, 2 * kMs, 500 * kUs), result),
              kIOReturnSuccess);
    EXPECT_EQ(result.fCount, 2u);
    ASSERT_TRUE(AdvanceUntil([&] { return Model()->TransmittedMidi().size() == 2; }, 100 * kMs));
    MachineClock::Advance(30 * kMs);
    EXPECT_EQ(fSession.Pending(), 0u);

    ASSERT_EQ(fSession.SetPort(fConnection, 0), kIOReturnSuccess);
    ASSERT_EQ(fSession.Write(fConnection, Stamped({0xC1, 0x06}, 2 * kMs, 500 * kUs), result),
              kIOReturnSuccess);
    ASSERT_TRUE(ReceiveCount(0, 2, 100 * kMs));
    MachineClock::Advance(30 * kMs);
    const std::vector<TimestampedByte> got = Receive(0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].fByte, 0xC1);
    EXPECT_EQ(got[1].fByte, 0x06);
}

// Two starts and one stop leave the input running; the last stop ends the thread and input.
TEST_F(MidiLoopbackTest, InputRunsUntilTheLastStop)
{
    OpenAndStart(0);
    ASSERT_EQ(fSession.Start(fConnection), kIOReturnSuccess);
    ASSERT_EQ(fSession.Stop(fConnection), kIOReturnSuccess);
    EXPECT_TRUE(fDevice->GetBox()->HasMidiInputThread());
    WriteResult result;
    ASSERT_EQ(fSession.Write(fConnection, Stamped({0xD0, 0x11}, 2 * kMs, 500 * kUs), result),
              kIOReturnSuccess);
    ASSERT_TRUE(ReceiveCount(0, 2, 100 * kMs));

    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fSession.Stop(fConnection), kIOReturnSuccess);
    }
    EXPECT_FALSE(fDevice->GetBox()->HasMidiInputThread());
    ASSERT_EQ(fSession.Write(fConnection, Stamped({0xD1, 0x12}, 2 * kMs, 500 * kUs), result),
              kIOReturnSuccess);
    EXPECT_EQ(result.fCount, 2u) << "output does not need input";
    MachineClock::Advance(30 * kMs);
    EXPECT_EQ(Receive(0).size(), 2u) << "nothing more once input stopped";
}
} // namespace
} // namespace miditest
