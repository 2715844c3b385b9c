// MIDI output placement on a streaming device: each time-stamped byte goes into the frame its
// stamp plus the 400 us lead falls on, in the playing output buffer or the next one; bytes less
// than 450 us ahead, more than a buffer ahead or meeting a full frame end the write early; a
// byte for a frame already played while the boundary is late waits for the boundary. Also the
// transport commands that arrive as MIDI system-exclusive messages.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "MidiStreamFixture.h"
#include "clock/MachineClock.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "support/BoundedWait.h"

namespace miditest
{
namespace
{
using OrvoKarvoMidi::TimestampedByte;
using OrvoKarvoMidi::WriteResult;

class MidiPlacementTest : public MidiStreamTest
{
protected:
    // Moves on to the middle of the next buffer (the boundary handled), so that both buffers
    // have room on either side of the play position.
    void ToMiddleOfNextBuffer()
    {
        com_orvo_driver_FWA_Engine* engine = Engine();
        const UInt64 next = engine->GetNextBoundary();
        ASSERT_TRUE(AdvanceUntil([&] { return engine->GetNextBoundary() != next; }, 100 * kMs))
            << "no buffer boundary";
        MachineClock::Advance(engine->GetBufferDuration() / 2);
        ASSERT_LT(Now(), engine->GetNextBoundary());
    }
};

TEST_F(MidiPlacementTest, NothingIsPlacedWhileNotStreaming)
{
    StartDevice();
    const TimestampedByte b{Now() + 2 * kMs, 0x90};
    UInt32 taken = 7;
    EXPECT_EQ(fDevice->WriteMidiOutput(&b, 1, taken), 3);
    EXPECT_EQ(taken, 0u);
}

// Stamps are given as offsets from the playing buffer's start B (in buffers of duration D), the
// play position being at B + D/2; the lead is taken off, so the byte's frame is at the offset.
TEST_F(MidiPlacementTest, BytesGoToTheFrameOfTheirStampInThePlayingOrNextBuffer)
{
    StartDevice();
    ASSERT_NE(OpenClient(), 0u);
    com_orvo_driver_FWA_Engine* engine = Engine();
    struct Case
    {
        const char* name;
        std::vector<double> at = {};      // buffers from B (frame times), or
        std::vector<double> aheadUs = {}; // microseconds from now of the stamp itself
        WriteResult expected;
    };
    const Case cases[] = {
        {.name = "100 us ahead", .aheadUs = {100}, .expected = {1, 0}},
        {.name = "449 us ahead", .aheadUs = {449}, .expected = {1, 0}},
        {.name = "450 us ahead", .aheadUs = {450}, .expected = {0, 1}},
        {.name = "later in the playing buffer", .at = {0.75}, .expected = {0, 1}},
        {.name = "early in the next buffer", .at = {1.25}, .expected = {0, 1}},
        {.name = "in order across the boundary", .at = {0.6, 0.9, 1.1, 1.4}, .expected = {0, 4}},
        {.name = "a buffer ahead is not placed yet", .at = {0.7, 1.6}, .expected = {1, 1}},
        {.name = "two bytes for one frame", .at = {0.8, 0.8, 0.9}, .expected = {1, 1}},
        {.name = "a late byte stops the rest", .at = {0.7, 0.4, 0.8}, .expected = {1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ToMiddleOfNextBuffer();
        const UInt64 duration = engine->GetBufferDuration();
        const UInt64 start = engine->GetNextBoundary() - duration;
        std::vector<TimestampedByte> bytes;
        for (double at : c.at)
            bytes.push_back({start + UInt64(at * double(duration)) - fDevice->GetMidiOutputLead(),
                             UInt8(0x40 + bytes.size())});
        for (double us : c.aheadUs)
            bytes.push_back({Now() + UInt64(us * kUs), UInt8(0x40 + bytes.size())});
        std::vector<Target> targets;
        for (const TimestampedByte& b : bytes)
            targets.push_back(TargetOf(b.fTimeStamp));

        WriteResult result;
        ASSERT_EQ(fSession.Write(fConnection, bytes, result), kIOReturnSuccess);
        EXPECT_EQ(result.fStatus, c.expected.fStatus);
        EXPECT_EQ(result.fCount, c.expected.fCount);
        // The bytes taken are in their frames of the chosen buffer, and not in the other one.
        for (UInt32 i = 0; i < result.fCount && i < targets.size(); i++)
        {
            SCOPED_TRACE("byte " + std::to_string(i));
            EXPECT_TRUE(Carries(targets[i].frame, targets[i].buffer));
            EXPECT_FALSE(Carries(targets[i].frame, 1 - targets[i].buffer));
        }
    }
}

// The boundary is due but has not been handled: a byte whose frame the new buffer has played
// waits for the boundary, then goes into the buffer after it; a stop of streaming while it waits
// ends the write with status 2.
TEST_F(MidiPlacementTest, AByteForAPlayedFrameWaitsForTheLateBoundary)
{
    StartDevice();
    ASSERT_NE(OpenClient(), 0u);
    com_orvo_driver_FWA_Engine* engine = Engine();
    struct Case
    {
        const char* name;
        bool stopStreaming;
        WriteResult expected;
    };
    const Case cases[] = {
        {.name = "the boundary runs", .stopStreaming = false, .expected = {0, 1}},
        {.name = "streaming stops", .stopStreaming = true, .expected = {2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UInt64 next = engine->GetNextBoundary();
        ASSERT_TRUE(AdvanceUntil([&] { return engine->GetNextBoundary() != next; }, 100 * kMs));
        const UInt64 duration = engine->GetBufferDuration();
        const UInt64 start = engine->GetNextBoundary() - duration;
        fDevice->StallBoundaries();
        MachineClock::Advance(duration + duration / 4); // a quarter into the next buffer, not handled
        ASSERT_GE(Now(), engine->GetNextBoundary());
        // Frame D/8 of the buffer after that one: by the wrapped position it has played already.
        const TimestampedByte b{start + 2 * duration + duration / 8 - fDevice->GetMidiOutputLead(), 0x77};
        WriteResult result{};
        IOReturn r = kIOReturnError;
        std::thread writer = MachineClock::StartThread([&] { r = fSession.Write(fConnection, {b}, result); });
        MachineClock::WaitUntilQuiet(); // the writer waits for the boundary
        if (c.stopStreaming)
        {
            MachineClock::AutoAdvance run; // the interface is told over the bus
            fDevice->StopIsoc();
        }
        else
            fDevice->RunLateBoundary();
        testsupport::JoinWithin(writer, testsupport::kGuardMs, "the MIDI write waiting for the boundary");
        EXPECT_EQ(r, kIOReturnSuccess);
        EXPECT_EQ(result.fStatus, c.expected.fStatus);
        EXPECT_EQ(result.fCount, c.expected.fCount);
        if (!c.stopStreaming)
        {
            const Target target = TargetOf(b.fTimeStamp);
            EXPECT_EQ(target.buffer, 1 - Program()->GetCurrentBufferIndex())
                << "the buffer after the playing one";
            EXPECT_TRUE(Carries(target.frame, target.buffer));
        }
    }
}

// Transport from MIDI Machine Control and the ADAT messages; the ADAT play needs a deferred play
// from MMC first, and any state change ends a pending deferred play.
TEST_F(MidiPlacementTest, TransportFromMachineControlAndADATMessages)
{
    StartDevice();
    com_orvo_driver_FWA_Engine* engine = Engine();
    using Bytes = std::vector<UInt8>;
    auto mmc = [](UInt8 command) { return Bytes{0xF0, 0x7F, 0x7F, 0x06, command}; };
    auto adat = [](UInt8 command) { return Bytes{0xF0, 0x00, 0x00, 0x0E, 0x08, command}; };
    struct Case
    {
        const char* name;
        UInt32 before;
        std::vector<Bytes> messages;
        UInt32 after;
        bool deferredAfter;
    };
    const std::vector<Case> cases = {
        {"MMC stop", 2, {mmc(0x01)}, 1, false},
        {"MMC fast forward", 2, {mmc(0x04)}, 1, false},
        {"MMC rewind", 2, {mmc(0x05)}, 1, false},
        {"MMC pause", 2, {mmc(0x09)}, 1, false},
        {"MMC 0x44", 2, {mmc(0x44)}, 1, false},
        {"MMC 0x46", 2, {mmc(0x46)}, 1, false},
        {"MMC 0x48", 2, {mmc(0x48)}, 1, false},
        {"MMC play", 1, {mmc(0x02)}, 2, false},
        {"MMC record strobe", 1, {mmc(0x06)}, 2, false},
        {"MMC deferred play waits", 1, {mmc(0x03)}, 1, true},
        {"MMC 0x43 is not a stop", 2, {mmc(0x43)}, 2, false},
        {"MMC 0x49 is not a stop", 2, {mmc(0x49)}, 2, false},
        {"MMC other command", 2, {mmc(0x07)}, 2, false},
        {"ADAT play alone does nothing", 1, {adat(0x08)}, 1, false},
        {"deferred play then ADAT play", 1, {mmc(0x03), adat(0x08)}, 2, false},
        {"ADAT stop", 2, {adat(0x16)}, 1, false},
        {"deferred play ended by a stop", 1, {mmc(0x03), adat(0x16), adat(0x08)}, 1, false},
        {"ADAT other byte", 2, {adat(0x10)}, 2, false},
        {"MMC without its command", 2, {Bytes{0xF0, 0x7F, 0x7F, 0x06}}, 2, false},
        {"ADAT header alone", 2, {Bytes{0xF0, 0x00, 0x00, 0x0E, 0x08}}, 2, false},
        {"another maker's header", 2, {Bytes{0xF0, 0x00, 0x00, 0x0E, 0x09, 0x16}}, 2, false},
        {"MMC to another sub-id", 2, {Bytes{0xF0, 0x7F, 0x7F, 0x07, 0x01}}, 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fDevice->SetTransportState(c.before);
        ASSERT_EQ(engine->GetExternalTransportState(), c.before);
        for (const Bytes& m : c.messages)
            fDevice->MIDIReceived(m.data(), UInt32(m.size()));
        EXPECT_EQ(engine->GetExternalTransportState(), c.after);
        EXPECT_EQ(fDevice->IsDeferredPlayPending(), c.deferredAfter);
    }
    fDevice->MIDIReceived(nullptr, 5); // nothing to read
}
} // namespace
} // namespace miditest
