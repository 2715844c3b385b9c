// The Zel mixer without a box: register encodings, the byte-stream parser (every split of a stream
// gives the same state, out-of-range buses and inputs change nothing, a command waits for its
// value byte across blocks), the output pair table with the phones position, the main volume
// levels and the meters' fader gains.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "device/DataQueue.h"
#include "device/models/ZelMixer.h"

namespace
{
using zel::MixerStream;

// Records what the parser reports.
struct Recorder : zel::MixerStreamClient
{
    // Meter values arrive here already scaled: the parser passes the stream's byte times 256, so a
    // meter byte of 2 is recorded as 512.
    void SetBusMeter(UInt32 bus, UInt32 value) override
    {
        events.push_back("bus" + std::to_string(bus) + "=" + std::to_string(value));
    }
    void SetInputMeter(UInt32 input, UInt32 value) override
    {
        events.push_back("in" + std::to_string(input) + "=" + std::to_string(value));
    }
    // The two change callbacks carry no argument, so they are counted; meters and phones modes go
    // into one list, which also fixes their order.
    void FaderGainsChanged() override { faderChanges++; }
    void MainVolumeChanged() override { mainChanges++; }
    void SetPhonesMode(UInt8 mode) override { events.push_back("phones=" + std::to_string(mode)); }
    std::vector<std::string> events;
    int faderChanges = 0, mainChanges = 0;
};

// Everything one parse touches. The parser keeps its bus, input and pending command between calls,
// so blocks of one stream must go to the same Parsed, and independent streams each need a new one.
// The state starts zeroed, which matters because a command that repeats the stored value leaves no
// change mark.
struct Parsed
{
    VardexState state{};
    Recorder rec;
    MixerStream stream;
};

// Compares the results and also where the parser stopped. A difference in bus, input or pending
// command would otherwise stay hidden until later bytes landed in the wrong place.
void ExpectSame(const Parsed& a, const Parsed& b)
{
    // Bytewise, so change masks and fields that no test reads by name are covered too.
    EXPECT_EQ(0, std::memcmp(&a.state, &b.state, sizeof a.state));
    EXPECT_EQ(a.rec.events, b.rec.events);
    EXPECT_EQ(a.rec.faderChanges, b.rec.faderChanges);
    EXPECT_EQ(a.rec.mainChanges, b.rec.mainChanges);
    EXPECT_EQ(a.stream.CurrentBus(), b.stream.CurrentBus());
    EXPECT_EQ(a.stream.CurrentInput(), b.stream.CurrentInput());
    EXPECT_EQ(a.stream.PendingCommand(), b.stream.PendingCommand());
}

TEST(ZelMixerStream, CommandsSetTheStateAndItsChangeMarks)
{
    Parsed p;
    // Command 1 selects bus 3 and starts at input 0. Each command 2 stores its byte as the high
    // byte of the volume (0x40 gives 0x4000) and moves to the next input, so the second volume
    // needs no address of its own.
    const std::vector<UInt8> bytes = {1, 3, 2, 0x40, 2, 0x20};
    p.stream.Parse(bytes.data(), UInt32(bytes.size()), p.state, p.rec);
    EXPECT_EQ(p.state.buses[3].inputs[0].volume, 0x4000);
    EXPECT_EQ(p.state.buses[3].inputs[1].volume, 0x2000);
    EXPECT_EQ(p.state.buses[3].inputChangeMask, 0x3u);
    EXPECT_EQ(p.rec.faderChanges, 2);
    EXPECT_EQ(p.stream.CurrentInput(), 2u);

    struct Case
    {
        const char* name;
        std::vector<UInt8> bytes;
        std::function<void(const Parsed&)> check;
    };
    // Two of these cases have no room for a trace of their own. Pairing: two volumes move to input
    // 2, then command 25 writes bit 1 at inputs 2 and 3 (set, then cleared) and bit 2 at input 4,
    // leaving 0x4. Command 0: if it took a value, the second 0 would be swallowed by the first and
    // the later 0 would swallow the volume command, so bus 4 would stay at zero.
    const Case cases[] = {
        {.name = "bus assignment 0xC0: mute and main volume",
         .bytes = {1, 5, 6, 0xC0},
         .check =
             [](const Parsed& q)
         {
             EXPECT_EQ(q.state.buses[5].busOutput, zel::kAssignMute | zel::kAssignMainVolume);
             EXPECT_EQ(q.state.buses[5].busChangeFlags, kVardexBusChanged);
             EXPECT_EQ(q.rec.mainChanges, 1);
         }},
        {.name = "switches keep bits 2-7, stereo flag from bit 4",
         .bytes = {1, 2, 4, 0x13},
         .check =
             [](const Parsed& q)
         {
             // From 0x13 the low two bits become the switches and bit 4 becomes the stereo flag,
             // which is kept in a separate field.
             EXPECT_EQ(q.state.buses[2].inputs[0].switches, 3);
             EXPECT_EQ(q.state.buses[2].inputs[0].driverFlags, 1);
             EXPECT_EQ(q.state.buses[2].inputChangeMask, 1u);
         }},
        {.name = "bus volume, main volume, phones mode",
         .bytes = {1, 1, 5, 0x7F, 7, 100, 8, 3},
         .check =
             [](const Parsed& q)
         {
             // Bus volume is shifted into the high byte, while the main volume is kept as sent.
             // The phones mode is reported through the client.
             EXPECT_EQ(q.state.buses[1].busVolume, 0x7F00);
             EXPECT_EQ(zel::MainVolume(q.state), 100u);
             EXPECT_EQ(q.rec.events, std::vector<std::string>{"phones=3"});
         }},
        {.name = "pan, width, balance advance the input",
         .bytes = {1, 0, 3, 10, 23, 20, 24, 30},
         .check =
             [](const Parsed& q)
         {
             // The three commands share one input counter, so 10, 20 and 30 land on inputs 0, 1
             // and 2 and mark bits 0 to 2. Unlike volumes, these bytes are stored unshifted.
             EXPECT_EQ(q.state.buses[0].inputs[0].pan, 10);
             EXPECT_EQ(q.state.buses[0].inputs[1].width, 20);
             EXPECT_EQ(q.state.buses[0].inputs[2].balance, 30);
             EXPECT_EQ(q.state.buses[0].inputChangeMask, 7u);
         }},
        {.name = "pairing bit of input / 2",
         .bytes = {1, 0, 2, 0, 2, 0, 25, 1, 25, 0, 25, 1},
         .check = [](const Parsed& q) { EXPECT_EQ(q.state.stereoPairing, 0x4u); }},
        {.name = "meters: bus meter advances the bus, input meter the input",
         .bytes = {1, 14, 30, 2, 30, 3, 30, 4, 31, 5},
         .check =
             [](const Parsed& q)
         {
             // Bus 16 is past the last bus: no meter.
             EXPECT_EQ(q.rec.events, (std::vector<std::string>{"bus14=512", "bus15=768", "in0=1280"}));
             // The counter rests one past the last bus; the input meter that follows still works
             // because it depends on the input counter alone.
             EXPECT_EQ(q.stream.CurrentBus(), 16u);
         }},
        {.name = "bus past 15 changes no bus",
         .bytes = {1, 15, 30, 0, 5, 0x40, 6, 0xC0, 2, 0x40},
         .check =
             [](const Parsed& q)
         {
             // Selecting a bus keeps only the low four bits of its value, so the stream gets past
             // bus 15 through the bus meter command, which steps from 15 to 16. Volume, assignment
             // and input commands must then be dropped, as there is no record 16 to write.
             for (const VardexBus& b : q.state.buses)
             {
                 EXPECT_EQ(b.busVolume, 0);
                 EXPECT_EQ(b.busOutput, 0);
                 EXPECT_EQ(b.inputs[0].volume, 0);
             }
         }},
        {.name = "unused commands skip their value",
         .bytes = {1, 0, 9, 2, 22, 2, 26, 2, 29, 2, 32, 2, 255, 2, 2, 0x10},
         .check =
             [](const Parsed& q)
         {
             // The skipped values are all 2, itself the volume command. Were the value after 9 not
             // consumed, it would be read as a command and take 22 as its volume, giving 0x1600
             // and shifting the rest of the stream.
             EXPECT_EQ(q.state.buses[0].inputs[0].volume, 0x1000);
             EXPECT_EQ(q.rec.faderChanges, 1);
         }},
        {.name = "command 0 has no value",
         .bytes = {0, 0, 1, 4, 0, 2, 0x30},
         .check = [](const Parsed& q) { EXPECT_EQ(q.state.buses[4].inputs[0].volume, 0x3000); }},
        {.name = "an unchanged value marks nothing",
         .bytes = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0},
         .check =
             [](const Parsed& q)
         {
             // The state starts at zero and every command here writes zero, so no register would
             // need pushing and no gain recomputing.
             EXPECT_EQ(q.state.buses[0].inputChangeMask, 0u);
             EXPECT_EQ(q.state.buses[0].busChangeFlags, 0u);
             EXPECT_EQ(q.rec.faderChanges + q.rec.mainChanges, 0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Parsed q;
        q.stream.Parse(c.bytes.data(), UInt32(c.bytes.size()), q.state, q.rec);
        c.check(q);
    }
}

// Forty volumes for 32 inputs: the first 32 fill the mask and the last eight are dropped. The
// counter parks at 32, so the pairing, meter, pan, width, balance and switch commands appended
// afterwards have no input to act on.
TEST(ZelMixerStream, InputsPastTheLastChangeNothingAndTheCounterStops)
{
    Parsed p;
    std::vector<UInt8> bytes = {1, 7};
    for (int i = 0; i < 40; i++)
        bytes.insert(bytes.end(), {2, 0x55});
    bytes.insert(bytes.end(), {25, 1, 31, 9, 3, 1, 23, 1, 24, 1, 4, 1});
    p.stream.Parse(bytes.data(), UInt32(bytes.size()), p.state, p.rec);
    EXPECT_EQ(p.state.buses[7].inputChangeMask, 0xFFFFFFFFu);
    EXPECT_EQ(p.stream.CurrentInput(), 32u);
    EXPECT_EQ(p.state.stereoPairing, 0u);
    EXPECT_TRUE(p.rec.events.empty());
    // Nothing spilled into the next bus record.
    const VardexState untouched{};
    EXPECT_EQ(0, std::memcmp(&p.state.buses[8], &untouched.buses[8], sizeof(VardexBus)));
    EXPECT_EQ(p.state.buses[7].busVolume, 0);
}

TEST(ZelMixerStream, ACommandWaitsForItsValueAcrossBlocks)
{
    Parsed p;
    // Bus 2 is selected, then the volume command is cut off from its value.
    const UInt8 first[] = {1, 2, 2};
    p.stream.Parse(first, sizeof first, p.state, p.rec);
    EXPECT_EQ(p.stream.PendingCommand(), 2u);
    EXPECT_EQ(p.state.buses[2].inputs[0].volume, 0);
    const UInt8 second[] = {0x66};
    p.stream.Parse(second, sizeof second, p.state, p.rec);
    EXPECT_EQ(p.state.buses[2].inputs[0].volume, 0x6600);
    EXPECT_EQ(p.stream.PendingCommand(), MixerStream::kNoCommand);

    // Through the queue as the box feeds it.
    DataQueue queue(8);
    // The earlier volume moved the counter on, so this pan belongs to input 1 and the balance to
    // input 2.
    const UInt8 bytes[] = {3, 0x20, 24};
    queue.AddToQueue(bytes, sizeof bytes);
    p.stream.Parse(queue, p.state, p.rec);
    EXPECT_EQ(p.state.buses[2].inputs[1].pan, 0x20);
    EXPECT_EQ(p.stream.PendingCommand(), 24u);
    const UInt8 value = 77;
    queue.AddToQueue(&value, 1);
    p.stream.Parse(queue, p.state, p.rec);
    EXPECT_EQ(p.state.buses[2].inputs[2].balance, 77);
    // The waiting command is held in the parser and not left in the queue, so each parse drains
    // the queue completely.
    EXPECT_EQ(queue.GetUsedSpaceinQueue(), 0);
}

// A stream of the commands the interface sends, with out-of-range values mixed in.
std::vector<UInt8> RandomStream(std::mt19937& rng, size_t commands)
{
    static const UInt8 kCommands[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 23, 24, 25, 30, 31, 40, 255};
    std::vector<UInt8> bytes;
    for (size_t k = 0; k < commands; k++)
    {
        const UInt8 c = kCommands[rng() % sizeof kCommands];
        bytes.push_back(c);
        // Command 0 stands alone. A byte after it would be taken as the next command and break the
        // pairing of commands with values.
        if (c != 0)
            bytes.push_back(UInt8(rng()));
    }
    return bytes;
}

// A fixed seed makes a failing split repeatable. The stream is at most 120 bytes, short enough to
// parse again from scratch for each split.
TEST(ZelMixerStream, EverySplitOfAStreamGivesTheSameResult)
{
    std::mt19937 rng(20261214);
    const std::vector<UInt8> bytes = RandomStream(rng, 60);
    Parsed whole;
    whole.stream.Parse(bytes.data(), UInt32(bytes.size()), whole.state, whole.rec);
    // Every single cut, then every pair of cuts.
    for (size_t a = 0; a <= bytes.size(); a++)
        for (size_t b = a; b <= bytes.size(); b += (a % 7 == 0 ? 1 : bytes.size()))
        {
            // First cuts divisible by 7 are combined with every later second cut; the others get b
            // equal to a, so the middle block is empty. Blocks of length zero must therefore leave
            // the parser as it was.
            SCOPED_TRACE("cuts at " + std::to_string(a) + " and " + std::to_string(b));
            Parsed split;
            split.stream.Parse(bytes.data(), UInt32(a), split.state, split.rec);
            split.stream.Parse(bytes.data() + a, UInt32(b - a), split.state, split.rec);
            split.stream.Parse(bytes.data() + b, UInt32(bytes.size() - b), split.state, split.rec);
            ExpectSame(whole, split);
            // Stops at the first bad split, since one parser error would likely fail many others.
            if (testing::Test::HasFailure())
                return;
        }
}

TEST(ZelMixerStream, RandomStreamsInRandomBlocksThroughTheQueue)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<UInt8> bytes = RandomStream(rng, 1 + rng() % 400);
        // Raw noise too: any byte sequence must parse without touching memory outside the state.
        if (round % 4 == 0)
            for (UInt8& b : bytes)
                b = UInt8(rng());
        Parsed whole;
        whole.stream.Parse(bytes.data(), UInt32(bytes.size()), whole.state, whole.rec);
        Parsed blocks;
        DataQueue queue(32768);
        for (size_t at = 0; at < bytes.size();)
        {
            // Blocks have 0 to 8 bytes. A draw of 0 adds nothing and parses an empty queue, and
            // the loop goes on with the next draw. Because each parse empties the queue, its
            // capacity does not limit the stream's length.
            const size_t n = std::min<size_t>(bytes.size() - at, rng() % 9);
            queue.AddToQueue(bytes.data() + at, SInt32(n));
            blocks.stream.Parse(queue, blocks.state, blocks.rec);
            at += n;
        }
        ExpectSame(whole, blocks);
        // 16 and 32 are the resting values one past the end, so they are allowed here although
        // they are not valid indexes.
        EXPECT_LE(whole.stream.CurrentBus(), 16u);
        EXPECT_LE(whole.stream.CurrentInput(), 32u);
        if (testing::Test::HasFailure())
            return;
    }
}

TEST(ZelMixerRegisters, Encodings)
{
    VardexInputEntry e{};
    e.volume = 0x8000;
    e.pan = 0x40;
    // Switches and flags carry extra bits on purpose: only the low two switch bits and flag bit 0
    // may reach the register.
    e.switches = 0x07;
    e.balance = 0x12;
    e.width = 0x34;
    e.driverFlags = 0x03;
    // A bus takes 0x100 bytes and an input 4, so bus 3, input 5 is 0x300 + 0x14 above 0xf0004000.
    // Balance and width use the same layout from 0xf0006000.
    EXPECT_EQ(zel::InputRegister(3, 5), 0xf0004314u);
    // From the low byte up: volume high byte 0x80, pan 0x40, then 0x13, made of switches 3 and the
    // stereo flag in bit 4, under a fixed 0xFF.
    EXPECT_EQ(zel::InputRegisterValue(e), 0xFF134080u);
    EXPECT_EQ(zel::BalanceWidthRegister(15, 31), 0xf0006f7cu);
    EXPECT_EQ(zel::BalanceWidthRegisterValue(e), 0xC0001234u);
    EXPECT_EQ(zel::PairingRegister(5), 0xf0007014u);
    // There is one register per input but one pairing bit per two inputs: input 5 reads bit 2,
    // which is set in 0x4, and input 3 reads bit 1, which is clear.
    EXPECT_EQ(zel::PairingRegisterValue(0x4, 5), 1u);
    EXPECT_EQ(zel::PairingRegisterValue(0x4, 3), 0u);
    // Bus volume 0x4000, not muted: bits 8-14 and 16-23 kept, 0x40 low, bit 15 cleared, 24-25 set.
    EXPECT_EQ(zel::BusRegisterValue(0x00FFFFFF, 0x4000, false), 0x03FF7F40u);
    // Mute sets bit 15, beside the volume's high byte in the low eight bits.
    EXPECT_EQ(zel::BusRegisterValue(0, 0x8000, true), 0x03008080u);
    // Source 0x23 is cut to 3, so an oversized source cannot spill into neighbouring bits. The
    // first flag sets 0x00800000 and the second 0x00400000.
    EXPECT_EQ(zel::OpticalPhonesValue(0x23, true, false), 0x05800003u);
    EXPECT_EQ(zel::OpticalPhonesValue(4, false, true), 0x05400004u);
}

TEST(ZelMixerTables, OutputPairsAndPhonesPosition)
{
    struct Case
    {
        const char* name;
        UInt32 banks;
        std::vector<UInt32> pairs;                     // the first entries; the rest are 15
        std::vector<std::pair<UInt32, UInt32>> phones; // source, channel
    };
    const Case cases[] = {
        {.name = "all banks",
         .banks = 0xF00,
         .pairs = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         .phones = {{0, 0}, {1, 4}, {4, 10}, {5, 12}, {9, 20}, {13, 28}, {16, 34}}},
        {.name = "analog and ADAT (AES/EBU off)",
         .banks = 0x500,
         .pairs = {0, 1, 2, 3, 8, 9, 10, 11},
         .phones = {{9, 12}, {12, 18}, {5, 12}}},
        {.name = "analog off",
         .banks = 0xE00,
         .pairs = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         .phones = {{5, 4}, {9, 12}, {13, 20}, {2, 6}}},
        {.name = "analog and SDI/HDMI",
         .banks = 0x900,
         .pairs = {0, 1, 2, 3, 12, 13, 14, 15},
         .phones = {{13, 12}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UInt32 table[zel::kPairs];
        zel::OutputPairTable(c.banks, table);
        // The filler 15 is also a real pair, as the last entry of a full table shows, so the end
        // of the list cannot be told from the value.
        for (UInt32 n = 0; n < zel::kPairs; n++)
            EXPECT_EQ(table[n], n < c.pairs.size() ? c.pairs[n] : 15u) << "entry " << n;
        // Source 0 gives channel 0. Otherwise source s means pair s - 1, and the channel is 4,
        // plus 8 for each enabled bank ahead of that pair's bank, plus 2 for each pair before it
        // in the bank. With 0x500, source 9 is pair 8: 4 + 8 = 12. A source in a disabled bank
        // still gets a position by the same sum, such as source 2 with analog off: 4 + 2 = 6.
        for (auto [source, channel] : c.phones)
            EXPECT_EQ(zel::PhonesPosition(source, c.banks), channel) << "source " << source;
    }
}

// Levels are indexed by table position, not by bus. With banks 0x500, position 4 holds pair 8, so
// bus 8's assignment shows up at index 4. Bus 1 has only the mute bit and keeps 128, the level of
// a pair that does not follow the main volume.
TEST(ZelMixerTables, MainVolumeLevelsFollowTheBusBitThroughThePairTable)
{
    VardexState s{};
    zel::SetMainVolume(s, 90);
    s.buses[8].busOutput = zel::kAssignMainVolume;
    s.buses[1].busOutput = zel::kAssignMute;
    UInt32 table[zel::kPairs], levels[zel::kPairs];
    zel::OutputPairTable(0x500, table);
    zel::MainVolumeLevels(s, table, levels);
    for (UInt32 n = 0; n < zel::kPairs; n++)
        EXPECT_EQ(levels[n], n == 4 ? 90u : 128u) << "pair index " << n;
}

TEST(ZelMixerTables, FaderGains)
{
    VardexState s{};
    VardexBus& b = s.buses[2];
    for (UInt32 i = 0; i < 8; i++)
        b.inputs[i].volume = 0x8000;
    b.inputs[1].volume = 0x4000;
    b.inputs[3].switches = kVardexMute;
    UInt32 gains[zel::kInputs];
    zel::FaderGains(s, 2, 8, gains);
    // 0x8000 is full scale: squared and shifted right by 15 it gives itself, while half of it,
    // 0x4000, gives a quarter.
    EXPECT_EQ(gains[0], 0x8000u);
    EXPECT_EQ(gains[1], 0x2000u); // volume^2 >> 15
    EXPECT_EQ(gains[3], 0u);
    EXPECT_EQ(gains[8], 0u); // beyond the inputs counted

    // Solo: only soloed inputs pass.
    b.inputs[5].switches = zel::kSolo;
    zel::FaderGains(s, 2, 8, gains);
    EXPECT_EQ(gains[0], 0u);
    EXPECT_EQ(gains[5], 0x8000u);
    // Must be cleared before the pair is tested, or the solo on input 5 would silence input 4.
    b.inputs[5].switches = 0;

    // A stereo pair (inputs 4, 5) with its flag clear: balance of the even input.
    s.stereoPairing = 1u << 2;
    struct Case
    {
        UInt8 balance;
        UInt32 even, odd;
    };
    // The side being lowered is scaled by (128 - balance) x balance / 4096. At 96 that is 32 x 96
    // = 3072, or three quarters, so 0x8000 becomes 0x6000. Clamping 200 to 128 makes the first
    // factor 0 instead of letting it go below zero.
    const Case cases[] = {
        {64, 0x8000, 0x8000},                    // centre: (64 x 64) >> 12 = 1
        {96, (0x8000u * 32 * 96) >> 12, 0x8000}, // right: the even side falls
        {32, 0x8000, (0x8000u * 96 * 32) >> 12}, // left: the odd side falls
        {200, 0, 0x8000},                        // above 128 counts as 128
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("balance " + std::to_string(c.balance));
        b.inputs[4].balance = c.balance;
        zel::FaderGains(s, 2, 8, gains);
        EXPECT_EQ(gains[4], c.even);
        EXPECT_EQ(gains[5], c.odd);
    }
    // The stereo flag set: balance is not applied to the gains.
    b.inputs[4].driverFlags = kVardexStereoFlag;
    zel::FaderGains(s, 2, 8, gains);
    EXPECT_EQ(gains[4], 0x8000u);
}
} // namespace
