// The host interface words as the card reads them: the block's byte layout, the register-window
// offsets, the event flags and the quadlet addresses.
#include <gtest/gtest.h>

#include <cstddef>

#include "PCIVideoHostBlock.h"

namespace
{
// Compares the offsets, constants and small helpers of the host interface with literal numbers, so
// a header change that moves a word or a bit fails here. Two tests walk tables of compiled value
// against expected value and report a wrong row by its name. The other two call the sequence and
// sample-rate helpers at the edges of their ranges. No device is started and the tests share no
// state, so their order does not matter.
TEST(PCIVideoHostBlock, CommandPacketAndStatusRecordLayout)
{
    struct Case
    {
        const char* field;
        size_t offset, expected;
    };
    // A command and a status record each take 32 bytes of the block, with the payload at 20 and
    // the sequence in byte 31, but the packet type is at 28 in a command and at 30 in a record.
    // The last record starts at 32 + 15 * 32 = 512, and 512 + 32 gives the block size of 544.
    const Case cases[] = {
        {"command address", offsetof(HOST_CMD_PACKET, address), 0},
        {"command data", offsetof(HOST_CMD_PACKET, data), 4},
        {"packet payload", offsetof(HOST_CMD_PACKET, packetData), 20},
        {"packet type", offsetof(HOST_CMD_PACKET, packetType), 28},
        {"packet sequence", offsetof(HOST_CMD_PACKET, packetSequence), 29},
        {"command options", offsetof(HOST_CMD_PACKET, options), 30},
        {"command sequence", offsetof(HOST_CMD_PACKET, sequence), 31},
        {"record flags", offsetof(STATUS_RECORD, flags), 0},
        {"record data", offsetof(STATUS_RECORD, data), 4},
        {"record payload", offsetof(STATUS_RECORD, packetData), 20},
        {"record packet type", offsetof(STATUS_RECORD, packetType), 30},
        {"record sequence", offsetof(STATUS_RECORD, sequence), 31},
        {"status ring", offsetof(HOST_BLOCK, status), 32},
        {"status record 15", offsetof(HOST_BLOCK, status) + 15 * sizeof(STATUS_RECORD), 512},
        {"block size", sizeof(HOST_BLOCK), 544},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.field);
        // A failed EXPECT does not end the loop, so one run shows each field that has moved.
        EXPECT_EQ(c.offset, c.expected);
    }
}

TEST(PCIVideoHostBlock, WindowWordsEventFlagsAndQuadletMap)
{
    struct Case
    {
        const char* name;
        uint32_t value, expected;
    };
    using namespace PCIVideoHost;
    // The enable mask is the OR of the event and state bits listed above it, except command
    // completed: the events 0x2 to 0x400 give 0x77A and the four states give 0x1C010000. A new
    // event bit therefore changes two rows of this table, its own and the mask's, if it is to be
    // enabled.
    const Case cases[] = {
        {"window 0 enable", kWindow0Enable, 0x400},
        {"window 0 host block", kWindow0HostBlock, 0x404},
        {"window 0 status ring", kWindow0StatusRing, 0x408},
        {"window 2 acknowledge", kWindow2Acknowledge, 0},
        {"command completed", kEventCommandDone, 0x1},
        {"periodic report", kEventPeriodic, 0x2},
        {"video DMA started", kEventVideoDMAStarted, 0x8},
        {"input format changed", kEventInputFormatChanged, 0x10},
        {"packet transmitted", kEventPacketSent, 0x20},
        {"packet received", kEventPacketReceived, 0x40},
        {"input status changed", kEventInputStatusChanged, 0x100},
        {"input status 2 changed", kEventInputStatus2Changed, 0x200},
        {"video restart", kEventVideoRestart, 0x400},
        {"genlocked", kStateGenlocked, 0x10000},
        {"muted", kStateMuted, 0x4000000},
        {"audio enabled", kStateAudioEnabled, 0x8000000},
        {"unmute pending", kStateUnmutePending, 0x10000000},
        {"enable mask", kEnabledEvents, 0x1C01077A},
        {"interrupt configuration low half", kInterruptConfigLow, 0xF3},
        {"model id", kQuadModelID, 0},
        {"serial mode", kQuadSerialMode, 12},
        {"mode", kQuadMode, 48},
        {"unique id", kQuadUniqueID, 68},
        {"active lines", kQuadActiveLines, 80},
        {"active lines enable", kQuadActiveLinesEnable, 84},
        {"packing", kQuadPacking, 92},
        {"input status", kQuadInputStatus, 96},
        {"stop video", kQuadStopVideo, 104},
        {"input status B", kQuadInputStatusB, 164},
        {"settings", kQuadSettings, 772},
        {"capture table", kQuadCaptureTable, 0x1000001},
        {"playback table", kQuadPlaybackTable, 0x1000002},
        {"capture first block", kQuadCaptureFirstBlock, 0x1000003},
        {"playback first block", kQuadPlaybackFirstBlock, 0x1000004},
        {"start capture", kQuadStartCapture, 0x1000005},
        {"start playback", kQuadStartPlayback, 0x1000006},
        {"stop capture", kQuadStopCapture, 0x1000007},
        {"stop playback", kQuadStopPlayback, 0x1000008},
        {"stop card", kQuadStopCard, 0x1000009},
        {"interrupt configuration", kQuadInterruptConfig, 0x100000B},
        {"audio input table", kQuadAudioInputTable, 0x1000101},
        {"audio output table", kQuadAudioOutputTable, 0x1000102},
        {"audio input first block", kQuadAudioInputFirstBlock, 0x1000103},
        {"audio output first block", kQuadAudioOutputFirstBlock, 0x1000104},
        {"start audio 1", kQuadStartAudio1, 0x1000105},
        {"start audio 2", kQuadStartAudio2, 0x1000106},
        {"stop audio 1", kQuadStopAudio1, 0x1000107},
        {"stop audio 2", kQuadStopAudio2, 0x1000108},
        {"sample rate", kQuadSampleRate, 0x2000001},
        {"factory reset", kQuadFactoryReset, 0x2000002},
        {"factory reset bit", kFactoryResetBit, 0x4000},
        {"audio trims", kQuadAudioTrims, 0x2000003},
        {"audio banks", kQuadAudioBanks, 0x2000004},
        {"hardware start", kQuadHardwareStart, 0x2000008},
        {"input status C", kQuadInputStatusC, 0x200000E},
        {"input status D", kQuadInputStatusD, 0x200000F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.expected);
    }
}

TEST(PCIVideoHostBlock, SequenceCountsSevenBitsWithTheTopBitSet)
{
    using namespace PCIVideoHost;
    struct Case
    {
        uint8_t counter, stored;
    };
    // The result is the low seven bits of counter + 1 with 0x80 set, so a stored sequence is never
    // 0. The counter's own top bit has no effect: 0 and 0x80 both give 0x81, and 0x7F and 0xFF
    // both wrap to 0x80. A stored value can thus be passed back in as the next counter.
    const Case cases[] = {{0, 0x81}, {1, 0x82}, {0x7E, 0xFF}, {0x7F, 0x80}, {0x80, 0x81}, {0xFF, 0x80}};
    for (const Case& c : cases)
    {
        // The cast makes the trace print a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(c.counter));
        EXPECT_EQ(NextSequence(c.counter), c.stored);
    }
}

TEST(PCIVideoHostBlock, SampleRateIndexes)
{
    using namespace PCIVideoHost;
    struct Case
    {
        uint32_t rate;
        int index;
    };
    // The last two rates are outside the table, one below and one above it, and must give -1 and
    // not the nearest index.
    const Case cases[] = {{44100, 0}, {48000, 1}, {88200, 2}, {96000, 3}, {32000, -1}, {192000, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SampleRateIndex(c.rate), c.index);
        // The way back is tried only for a found rate, since -1 cast to uint32_t would be a huge
        // index.
        if (c.index >= 0)
            EXPECT_EQ(SampleRateOfIndex(uint32_t(c.index)), c.rate);
    }
    // Index 4 is the first one past the four rates, and the answer there is 0 rather than a read
    // beyond the table.
    EXPECT_EQ(SampleRateOfIndex(4), 0u);
}
} // namespace
