// Mixer state: push and get with talkback and listenback dimming, hold ticks across the tick
// counter's wrap, driver-kept settings and their preferences, sequencer entries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "com_orvo_driver_FWA_MixerState.h"
#include "engine/SampleConversion.h"
#include "libkern/OSArray.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"
#include "libkern/OSString.h"

namespace
{
// Records the mixer's calls back into its host and answers its questions from plain fields. The
// mixer works on this object by reference, so a test can move tick or flip a flag after the mixer
// has been built and the next call sees it.
struct FakeHost : VardexMixerHost
{
    UInt32 numInputs = 34; // 32 mixer inputs
    bool disabledBus = true;
    bool stereoInDriver = true;
    UInt32 tick = 1000;
    // Whole blocks by value: the pointer given to SetVardexState leads to one block, and a later
    // write must not alter what an earlier one recorded.
    std::vector<VardexState> written;
    std::vector<UInt32> notifications;
    int prefSaves = 0;
    int talkbackControls = 0;
    std::vector<std::pair<UInt32, UInt32>> talkbackOutputs;
    std::vector<std::vector<UInt32>> sequencerCalls;

    UInt32 GetNumInputs() override { return numInputs; }
    bool HasDisabledBus() override { return disabledBus; }
    bool DoVardexStereoInDriver() override { return stereoInDriver; }
    void SetVardexState(const VardexState* state) override { written.push_back(*state); }
    void SetTalkbackOutput(UInt32 output, UInt32 value) override
    {
        talkbackOutputs.emplace_back(output, value);
    }
    // Listenback flags are not recorded, so tests look at them through GetTalkbackState or
    // GetDimLevel.
    void SetListenbackOutput(UInt32, UInt32) override {}
    void SetTalkbackControl() override { ++talkbackControls; }
    void NotifyConfigChanged(UInt32 bits) override { notifications.push_back(bits); }
    void SaveEnginePreferences() override { ++prefSaves; }
    void GoSetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan) override
    {
        sequencerCalls.push_back({input, output, volume, pan});
    }
    // Time stands still unless a test sets tick, which lets the hold tests probe single ticks.
    UInt32 CurrentTick() override { return tick; }
};

class MixerStateTest : public ::testing::Test
{
protected:
    // Must stay declared before mixer, which is constructed with it and destroyed before it.
    FakeHost host;
    com_orvo_driver_FWA_MixerState mixer{host};
    VardexState shared{}; // the engine's shared block

    // Every input of every bus at volume 0x8000; bus 0 feeds output nibble 2 (output 1 with the
    // disabled-bus offset), bus 1 feeds nibble 5. Pushed and read back so both copies agree.
    void SetUpMix()
    {
        for (UInt32 b = 0; b < kVardexBusCount; ++b)
            for (VardexInputEntry& entry : shared.buses[b].inputs)
                entry.volume = 0x8000;
        shared.buses[0].busOutput = 2;
        shared.buses[1].busOutput = 5;
        // The state is put in directly and not as a client push. The get that follows then refills
        // shared from the mixer, so a test can change one field of shared and push a block that
        // differs nowhere else.
        mixer.AppliedState() = shared;
        UInt32 pending = 0;
        mixer.GetVardexState(&shared, pending);
    }

    // Flags exactly one output for talkback and one for listenback, and replaces any earlier
    // talkback state as a whole. Levels are in 128ths: 64 halves a volume, 128 leaves it alone.
    // The output numbers index the arrays unchecked and must be below 16.
    void SetTalkback(UInt32 input, UInt32 dim, UInt32 output, UInt32 lbInput, UInt32 lbDim, UInt32 lbOutput)
    {
        TalkbackState ts{};
        ts.talkbackInputChannel = input;
        ts.talkbackDimLevel = dim;
        ts.talkbackOutputs[output] = 1;
        ts.listenbackInputChannel = lbInput;
        ts.listenbackDimLevel = lbDim;
        ts.listenbackOutputs[lbOutput] = 1;
        mixer.SetTalkbackState(&ts);
    }
};

// Pins the binary layout of the records, so that a changed field type or order fails here. The
// offsets also describe VardexState: 16 buses of 268 bytes from offset 0 end at 4288, and the
// 3-byte input settings start 8 bytes later at 4296.
TEST(EngineSharedStateTest, RecordSizesAndOffsets)
{
    struct Case
    {
        const char* name;
        size_t size;
        size_t expected;
    };
    // Within a bus, 32 input entries of 8 bytes fill the first 256 bytes, and busVolume follows.
    // The width of input 31 on bus 2 is therefore at 536 + 248 + 5 = 789.
    const Case cases[] = {
        {"HardwareTransportStatus", sizeof(HardwareTransportStatus), 36},
        {"ActiveChannelCounts", sizeof(ActiveChannelCounts), 8},
        {"TimeCodePositionBlock", sizeof(TimeCodePositionBlock), 56},
        {"FireWireLevelMeterRequest", sizeof(FireWireLevelMeterRequest), 8},
        {"FireWireLevelMeterResults", sizeof(FireWireLevelMeterResults), 144},
        {"SetFrameRateRequest", sizeof(SetFrameRateRequest), 140},
        {"SetFrameRateResults", sizeof(SetFrameRateResults), 132},
        {"VardexPacket", sizeof(VardexPacket), 260},
        {"PresetNames", sizeof(PresetNames), 516},
        {"UserKernelGetTalkbackControlResults", sizeof(UserKernelGetTalkbackControlResults), 24},
        {"TalkbackState", sizeof(TalkbackState), 144},
        {"LevelMeterPacketResults", sizeof(LevelMeterPacketResults), 260},
        {"BandwidthResults", sizeof(BandwidthResults), 24},
        {"ScopePacket", sizeof(ScopePacket), 388},
        {"VardexState", sizeof(VardexState), 4468},
        {"VardexState bus 1", offsetof(VardexState, buses[1]), 268},
        {"VardexState bus 15 volume", offsetof(VardexState, buses[15].busVolume), 268 * 15 + 256},
        {"VardexState input 31 on bus 2 width", offsetof(VardexState, buses[2].inputs[31].width),
         268 * 2 + 8 * 31 + 5},
        {"VardexState input settings 31", offsetof(VardexState, inputSettings[31]), 4296 + 3 * 31},
        {"TimeCodePositionBlock half 1", offsetof(TimeCodePositionBlock, half[1]), 28},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.size, c.expected) << c.name;

    // Start values of the records the driver hands out.
    TalkbackState ts;
    // 0xFFF lies beyond the 32 mixer inputs and 128 is full level, so a fresh record selects no
    // input and dims nothing.
    EXPECT_EQ(ts.talkbackInputChannel, 0xFFFu);
    EXPECT_EQ(ts.listenbackDimLevel, 128u);
    HardwareTransportStatus status;
    EXPECT_EQ(status.version, 3u);
    EXPECT_EQ(status.timeCodeFormatStatus, 4u);
}

// The expected answers are those of a signed 32-bit difference: 3 - 0xFFFFFFF0 is 19 modulo 2^32,
// so 3 comes after, where a plain a > b would say no. Equal ticks are not after each other, which
// is why a hold still covers its last tick.
TEST(TickTest, ComparisonsSurviveTheWrap)
{
    struct Case
    {
        UInt32 a, b;
        bool after;
    };
    const Case cases[] = {
        {10, 5, true},          {5, 10, false},        {7, 7, false},         {3, 0xFFFFFFF0, true},
        {0xFFFFFFF0, 3, false}, {0x7FFFFFFF, 0, true}, {0, 0xFFFFFFFF, true}, {0xFFFFFFFF, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TickIsAfter(c.a, c.b), c.after) << c.a << " vs " << c.b;
}

TEST_F(MixerStateTest, TalkbackDimsMixesFeedingFlaggedOutputsAndClientReadsUndimmedState)
{
    // The mutes have to be in shared before SetUpMix, which copies shared into the mixer.
    shared.buses[0].inputs[7].switches = kVardexMute; // muted: keeps its volume
    shared.buses[0].inputs[3].switches = kVardexMute; // talkback input: unmuted
    SetUpMix();
    UInt32 pending = 0;

    // Talkback from input 3 at half level to output 1, which bus 0 feeds. Bus 1's nibble 5 is
    // output 4, which is not flagged, so that bus must stay untouched. Listenback gets no input
    // and full level, to keep it out of the result.
    SetTalkback(3, 64, 1, kTalkbackNoInput, 128, 15);
    // Drops whatever the setup wrote, so the size check below counts the writes of the switch
    // alone.
    host.written.clear();
    mixer.SetTalkbackActive(1);
    ASSERT_EQ(host.written.size(), 1u);
    // Valid only until the next write, because push_back may move the vector's elements. All
    // checks through applied therefore come before the push further down.
    const VardexState& applied = host.written.back();
    // The list was not cleared, so this also shows that setting the talkback state sent no
    // notification of its own.
    EXPECT_EQ(host.notifications, std::vector<UInt32>{0x200});

    for (UInt32 i = 0; i < kVardexInputCount; ++i)
    {
        const VardexInputEntry& entry = applied.buses[0].inputs[i];
        // Bit i of the mask marks input i as changed for the hardware. Input 3 is marked for its
        // unmute although its volume stays the same, while the muted input 7 differs in nothing
        // and stays unmarked.
        const bool changed = (applied.buses[0].inputChangeMask >> i) & 1;
        if (i == 3)
        {
            EXPECT_EQ(entry.switches & kVardexMute, 0);
            EXPECT_EQ(entry.volume, 0x8000);
            EXPECT_TRUE(changed);
        }
        else if (i == 7)
        {
            EXPECT_EQ(entry.volume, 0x8000);
            EXPECT_FALSE(changed);
        }
        else
        {
            // 0x8000 * 64 / 128 = 0x4000.
            EXPECT_EQ(entry.volume, 0x4000) << i;
            EXPECT_TRUE(changed) << i;
        }
    }
    for (const VardexInputEntry& entry : applied.buses[1].inputs)
        EXPECT_EQ(entry.volume, 0x8000);
    EXPECT_EQ(applied.buses[1].inputChangeMask, 0u);

    // While on, a client push is dimmed for the hardware but reads back as pushed.
    shared.buses[0].inputs[10].volume = 0x2000;
    host.tick += 100; // past the switch's hold
    mixer.GetVardexState(&shared, pending);
    // The get has just refilled shared with the mixer's values, so the client's change has to be
    // made again before the push.
    shared.buses[0].inputs[10].volume = 0x2000;
    mixer.PushVardexState(&shared);
    // 0x2000 * 64 / 128 = 0x1000: a volume pushed while talkback is on is dimmed on its way out,
    // without another switch.
    EXPECT_EQ(host.written.back().buses[0].inputs[10].volume, 0x1000);
    // A separate block, so the values checked come from the mixer and not from what the test left
    // in shared.
    VardexState readBack{};
    mixer.GetVardexState(&readBack, pending);
    EXPECT_EQ(readBack.buses[0].inputs[10].volume, 0x2000);
    EXPECT_EQ(readBack.buses[0].inputs[11].volume, 0x8000);
}

TEST_F(MixerStateTest, TalkbackAndListenbackOnTheSameOutputDimTwice)
{
    SetUpMix();
    // The link is set while talkback is still off, so it is the later switch that takes listenback
    // along. The box test further down covers the opposite order.
    mixer.SetTbLink(1);
    SetTalkback(30, 64, 1, 31, 64, 1);
    host.written.clear();
    mixer.SetTalkbackActive(1); // linked: listenback follows
    EXPECT_TRUE(mixer.GetListenbackActive());
    // Looks at the last write and leaves open how many writes the linked switch makes.
    const VardexState& applied = host.written.back();
    // Both functions flag output 1, which bus 0 feeds, so the two passes multiply: 0x8000 becomes
    // 0x4000, then 0x2000.
    EXPECT_EQ(applied.buses[0].inputs[0].volume, 0x2000);
    EXPECT_EQ(applied.buses[0].inputs[29].volume, 0x2000);
    // Each function's own input is left open in its pass and not dimmed by the other's.
    EXPECT_EQ(applied.buses[0].inputs[30].volume, 0x8000);
    EXPECT_EQ(applied.buses[0].inputs[31].volume, 0x8000);
}

// GetDimLevel gives one level for an output, not the product of both functions: output 2 is
// flagged for talkback at 40 and listenback at 90 and reports 40. An output that is not flagged or
// does not exist reports full level, 128.
TEST_F(MixerStateTest, DimLevelPerOutput)
{
    SetTalkback(0, 40, 2, 1, 90, 2);
    TalkbackState ts;
    mixer.GetTalkbackState(&ts);
    // SetTalkback flags a single output for each function, so a second listenback output is added
    // by reading the state, changing it and setting it again.
    ts.listenbackOutputs[4] = 1;
    mixer.SetTalkbackState(&ts);
    mixer.SetTalkbackActive(1);
    mixer.SetListenbackActive(1);
    struct Case
    {
        UInt32 output, dim;
    };
    const Case cases[] = {{2, 40}, {4, 90}, {3, 128}, {15, 128}, {16, 128}, {0xFFFFFFFF, 128}};
    for (const Case& c : cases)
        EXPECT_EQ(mixer.GetDimLevel(c.output), c.dim) << c.output;
    mixer.SetTalkbackActive(0);
    // Switching talkback off uncovers the listenback level on the same output; flags and levels
    // outlive the switch.
    EXPECT_EQ(mixer.GetDimLevel(2), 90u);
}

TEST_F(MixerStateTest, TalkbackStateRoundTripsAndClampsDimLevels)
{
    TalkbackState in{};
    in.talkbackInputChannel = 4;
    in.listenbackInputChannel = 5;
    in.talkbackDimLevel = 1000; // beyond full scale: no dimming, never a gain
    in.listenbackDimLevel = 20;
    in.talkbackOutputs[3] = 1;
    in.listenbackOutputs[9] = 7;
    mixer.SetTalkbackState(&in);
    TalkbackState out;
    // Fills the record with a pattern so that a field the get fails to write shows up. The
    // unflagged output 4 must come back as a written 0. The cast to void* keeps compilers from
    // warning about memset on a class with initialisers.
    std::memset(static_cast<void*>(&out), 0xAB, sizeof out);
    mixer.GetTalkbackState(&out);
    EXPECT_EQ(out.talkbackInputChannel, 4u);
    EXPECT_EQ(out.listenbackInputChannel, 5u);
    EXPECT_EQ(out.talkbackDimLevel, 128u);
    EXPECT_EQ(out.listenbackDimLevel, 20u);
    EXPECT_EQ(out.talkbackOutputs[3], 1u);
    EXPECT_EQ(out.talkbackOutputs[4], 0u);
    // A block keeps a non-zero flag value as given, unlike SetTalkbackOutput on the box, which
    // turns 5 into 1.
    EXPECT_EQ(out.listenbackOutputs[9], 7u);
    // The host hears of output 3 alone and not of the fifteen outputs left clear. The whole block
    // also costs just one control update and one save, however many fields it changes.
    EXPECT_EQ(host.talkbackOutputs, (std::vector<std::pair<UInt32, UInt32>>{{3, 1}}));
    EXPECT_EQ(host.talkbackControls, 1);
    EXPECT_EQ(host.prefSaves, 1);
}

// Switching off holds the client copy for 25 ticks and writes every input again; the hold ends
// correctly also where the 32-bit tick counter wraps.
TEST_F(MixerStateTest, SwitchingOffRewritesEverythingAndHoldsAcrossTheTickWrap)
{
    // The later starts put the wrap at different places in the hold: 16 ticks in for 0xFFFFFFF0,
    // exactly on the last held tick for 0xFFFFFFFF - 24 (plus 25 is 0), and on the first tick
    // after the switch for 0xFFFFFFFF.
    const UInt32 starts[] = {1000, 0xFFFFFFF0, 0xFFFFFFFF - 24, 0xFFFFFFFF};
    for (UInt32 start : starts)
    {
        FakeHost h;
        com_orvo_driver_FWA_MixerState m{h};
        // Talkback goes on 100 ticks before it goes off, so the hold from switching on has run out
        // and the one measured comes from switching off.
        h.tick = start - 100;
        TalkbackState ts{};
        ts.talkbackInputChannel = 0;
        ts.talkbackDimLevel = 0;
        ts.talkbackOutputs[0] = 1;
        m.SetTalkbackState(&ts);
        m.SetTalkbackActive(1);
        h.tick = start;
        m.SetTalkbackActive(0);
        ASSERT_FALSE(h.written.empty());
        // The volumes in this mixer are all zero, so undimming changes no value. The full masks
        // can only come from marking every input on purpose.
        for (const VardexBus& bus : h.written.back().buses)
            EXPECT_EQ(bus.inputChangeMask, 0xFFFFFFFFu);

        // Meanwhile the applied state moves on; clients keep reading the client copy.
        m.AppliedState().buses[2].inputs[2].volume = 0x1234;
        VardexState out{};
        UInt32 pending = 0;
        const UInt32 probes[] = {0, 1, 24, 25};
        for (UInt32 probe : probes)
        {
            // Unsigned addition wraps just as the tick counter does, so the probes stay right
            // across zero.
            h.tick = start + probe;
            m.GetVardexState(&out, pending);
            EXPECT_TRUE(m.InHold()) << start << " + " << probe;
            EXPECT_EQ(out.buses[2].inputs[2].volume, 0) << start << " + " << probe;
        }
        // Tick 25 still belongs to the hold, since the end must be passed and not just reached; 26
        // is the first tick beyond it.
        h.tick = start + 26;
        m.GetVardexState(&out, pending); // hold ends; still the client copy this time
        EXPECT_FALSE(m.InHold()) << start;
        m.GetVardexState(&out, pending);
        // The applied value, changed during the hold, becomes visible only from the second get
        // after the end.
        EXPECT_EQ(out.buses[2].inputs[2].volume, 0x1234) << start;
    }
}

TEST_F(MixerStateTest, GetReportsPendingChangesAndLeavesReservedBytesAlone)
{
    // A countdown: each get uses up one report and answers 1 until none is left, so 5 gives five
    // ones and then zeros.
    mixer.SetPendingChangeReports(5);
    std::memset(shared.reserved, 0x5A, sizeof shared.reserved);
    mixer.AppliedState().buses[0].inputChangeMask = 0x10;
    std::vector<UInt32> answers;
    for (int n = 0; n < 7; ++n)
    {
        // Set to a value that is never an answer, so a get that left pending alone would be
        // noticed.
        UInt32 pending = 99;
        mixer.GetVardexState(&shared, pending);
        answers.push_back(pending);
        if (n == 0)
        {
            EXPECT_EQ(shared.buses[0].inputChangeMask, 0x10u); // marks reach the client once
        }
    }
    EXPECT_EQ(answers, (std::vector<UInt32>{1, 1, 1, 1, 1, 0, 0}));
    // The first get handed the mark over and cleared it; the later ones overwrote the mask in
    // shared with 0.
    EXPECT_EQ(shared.buses[0].inputChangeMask, 0u);
    for (UInt8 byte : shared.reserved)
        ASSERT_EQ(byte, 0x5A);
}

TEST_F(MixerStateTest, DriverKeptFieldsAreMergedAndSaved)
{
    struct Case
    {
        bool stereoInDriver;
        int saves;
    };
    // The host's answer decides only whether preferences are saved. In both cases the fields reach
    // the applied state and no input is marked for the hardware.
    for (const Case c : {Case{true, 1}, Case{false, 0}})
    {
        FakeHost h;
        h.stereoInDriver = c.stereoInDriver;
        com_orvo_driver_FWA_MixerState m{h};
        VardexState s{};
        s.buses[4].inputs[9].balance = 20;
        s.buses[4].inputs[9].driverFlags = 0x81;
        // The applied flags already hold 0x80, so the pushed 0x81 differs from them in bit 0
        // alone.
        m.AppliedState().buses[4].inputs[9].driverFlags = 0x80;
        m.PushVardexState(&s);
        EXPECT_EQ(h.prefSaves, c.saves);
        EXPECT_EQ(m.AppliedState().buses[4].inputs[9].balance, 20);
        EXPECT_EQ(m.AppliedState().buses[4].inputs[9].driverFlags, 0x81);
        // The push still writes the state once, even though no input in it is marked.
        ASSERT_EQ(h.written.size(), 1u);
        EXPECT_EQ(h.written.back().buses[4].inputChangeMask, 0u); // nothing for the hardware
        m.PushVardexState(&s);
        EXPECT_EQ(h.prefSaves, c.saves); // no change the second time
    }
    // A null block is ignored. The fixture's own mixer is used because its host has no writes yet.
    mixer.PushVardexState(nullptr);
    EXPECT_TRUE(host.written.empty());
}

TEST_F(MixerStateTest, ResetStereoStatesMarksEverything)
{
    mixer.AppliedState().buses[3].inputs[1].balance = 3;
    // Reset clears bit 0 and keeps bit 1, so 0x03 becomes 0x02.
    mixer.AppliedState().buses[3].inputs[1].driverFlags = 0x03;
    mixer.AppliedState().stereoPairing = 0xF;
    mixer.ResetVardexStereoStates();
    const VardexState& s = mixer.AppliedState();
    EXPECT_EQ(s.buses[3].inputs[1].balance, 64);
    EXPECT_EQ(s.buses[3].inputs[1].width, 64);
    EXPECT_EQ(s.buses[3].inputs[1].driverFlags, 0x02);
    // The last bus and, below, the last input setting are checked to show that the marking runs to
    // the end of each array.
    EXPECT_EQ(s.buses[15].inputChangeMask, 0xFFFFFFFFu);
    EXPECT_EQ(s.buses[15].busChangeFlags, 0x80000000u);
    EXPECT_EQ(s.globalWord & 0xE0000000u, 0xE0000000u);
    EXPECT_EQ(s.inputSettings[31].changes, 0xFF);
    EXPECT_EQ(s.stereoPairing, 0u);
    // s refers to the live applied state, so the clearing is tried on a copy. It has to remove the
    // same marks that the reset set.
    VardexState copy = s;
    ClearAllDirtyBits(copy);
    EXPECT_EQ(copy.buses[15].inputChangeMask, 0u);
    EXPECT_EQ(copy.globalWord & 0xE0000000u, 0u);
    EXPECT_EQ(copy.inputSettings[31].changes, 0);
}

// Adds a preferences dictionary that the fixture owns and releases in its destructor.
class PrefsTest : public MixerStateTest
{
protected:
    OSDictionary* dict = OSDictionary::withCapacity(8);
    ~PrefsTest() override { dict->release(); }

    void SetNumber(const char* key, UInt32 value)
    {
        OSNumber* n = OSNumber::withNumber(value, 32);
        dict->setObject(key, n);
        // The dictionary retains what is put into it, so the local reference is given up and the
        // dictionary alone keeps the number alive.
        n->release();
    }
    // An array of count numbers whose element k is base + k (as a byte).
    void SetArray(const char* key, UInt32 count, UInt32 base)
    {
        OSArray* a = OSArray::withCapacity(count);
        for (UInt32 k = 0; k < count; ++k)
        {
            OSNumber* n = OSNumber::withNumber((base + k) & 0xFF, 32);
            a->setObject(n);
            n->release();
        }
        dict->setObject(key, a);
        a->release();
    }
};

TEST_F(PrefsTest, SavedPreferencesRestoreTheDriverKeptFields)
{
    for (UInt32 b = 0; b < kVardexBusCount; ++b)
        for (UInt32 i = 0; i < kVardexInputCount; ++i)
        {
            // Balance and width follow different formulas in bus and input, so swapped fields or
            // swapped indices would not compare equal. The largest values, 105 + 31 = 136 and 15 +
            // 93 = 108, fit a byte without being cut.
            mixer.AppliedState().buses[b].inputs[i].balance = static_cast<UInt8>(b * 7 + i);
            mixer.AppliedState().buses[b].inputs[i].width = static_cast<UInt8>(b + i * 3);
            mixer.AppliedState().buses[b].inputs[i].driverFlags = static_cast<UInt8>((b + i) & 1);
        }
    mixer.AppliedState().stereoPairing = 0x00FF00FF;
    const VardexState before = mixer.AppliedState();
    mixer.SaveVardexStatePrefs(dict);
    OSArray* balance = OSDynamicCast(OSArray, dict->getObject("BalanceVardexInputState"));
    ASSERT_NE(balance, nullptr);
    // One element for each input of each bus: 16 * 32.
    EXPECT_EQ(balance->getCount(), 512u);

    // A new mixer with its own host, so the values it shows can only have come through the
    // dictionary.
    FakeHost h;
    com_orvo_driver_FWA_MixerState restored{h};
    restored.RestoreVardexStatePrefs(dict);
    for (UInt32 b = 0; b < kVardexBusCount; ++b)
        for (UInt32 i = 0; i < kVardexInputCount; ++i)
        {
            EXPECT_EQ(restored.AppliedState().buses[b].inputs[i].balance, before.buses[b].inputs[i].balance);
            EXPECT_EQ(restored.AppliedState().buses[b].inputs[i].width, before.buses[b].inputs[i].width);
            EXPECT_EQ(restored.AppliedState().buses[b].inputs[i].driverFlags,
                      before.buses[b].inputs[i].driverFlags);
        }
    EXPECT_EQ(restored.AppliedState().stereoPairing, 0x00FF00FFu);

    // Not kept by the driver: nothing saved, nothing restored.
    FakeHost off;
    off.stereoInDriver = false;
    com_orvo_driver_FWA_MixerState other{off};
    other.RestoreVardexStatePrefs(dict);
    // Input 1 was saved with balance 1, so 0 proves that nothing was restored. Input 0 would prove
    // nothing, as its saved balance was 0 as well.
    EXPECT_EQ(other.AppliedState().buses[0].inputs[1].balance, 0);
}

// Stored counts lay out the array; the state's 16 buses of 32 inputs bound what is taken.
TEST_F(PrefsTest, RestoreClampsStoredCountsToTheState)
{
    struct Case
    {
        UInt32 inputs, buses, elements;
    };
    // The stored input count is the stride. With 40 inputs, bus 1 starts at element 40 and not 32,
    // and elements 32 to 39 are passed over. With 8, bus 1 starts at element 8, whose value is 9.
    const Case cases[] = {
        {8, 2, 16},
        {40, 20, 800},
        {32, 16, 10},                 // short array: missing elements leave fields as they are
        {0xFFFFFFFF, 0xFFFFFFFF, 64}, // absurd counts
        {0, 16, 0},
    };
    for (const Case& c : cases)
    {
        // Removes the previous case's counts and array, so each case sees only its own.
        dict->flushCollection();
        SetNumber("BalanceInputCount", c.inputs);
        SetNumber("BalanceBusCount", c.buses);
        SetArray("BalanceVardexInputState", c.elements, 1);
        FakeHost h;
        com_orvo_driver_FWA_MixerState m{h};
        m.RestoreVardexStatePrefs(dict);
        for (UInt32 b = 0; b < kVardexBusCount; ++b)
            for (UInt32 i = 0; i < kVardexInputCount; ++i)
            {
                // Computed in 64 bits: with a stride of 0xFFFFFFFF, bus 1 input 1 would wrap to
                // element 0 in 32 bits and wrongly count as present.
                const uint64_t index = uint64_t(c.inputs) * b + i;
                const bool taken = b < c.buses && i < c.inputs && index < c.elements;
                // The array starts at 1, so a restored first element can be told from a field that
                // was left at 0.
                const UInt8 expected = taken ? static_cast<UInt8>((1 + index) & 0xFF) : 0;
                ASSERT_EQ(m.AppliedState().buses[b].inputs[i].balance, expected)
                    << c.inputs << "x" << c.buses << " bus " << b << " input " << i;
            }
        // Nothing but balance fields is written: clear them and the rest must still be zero.
        VardexState rest = m.AppliedState();
        for (VardexBus& bus : rest.buses)
            for (VardexInputEntry& entry : bus.inputs)
                entry.balance = 0;
        const VardexState zero{};
        EXPECT_EQ(std::memcmp(&rest, &zero, sizeof rest), 0) << c.inputs << "x" << c.buses;
    }
}

TEST_F(PrefsTest, WrongTypesLeaveTheStateAlone)
{
    SetNumber("WidthInputCount", 32);
    SetNumber("WidthBusCount", 1);
    OSArray* a = OSArray::withCapacity(2);
    // A wrong type inside an array costs only that element: input 0 keeps its 50, while the number
    // behind it still reaches input 1. The array is also far shorter than the stored count of 32.
    OSString* text = OSString::withCString("wide");
    OSNumber* n = OSNumber::withNumber(77, 32);
    a->setObject(text);
    a->setObject(n);
    dict->setObject("WidthVardexInputState", a);
    a->release();
    text->release();
    n->release();
    OSString* notANumber = OSString::withCString("8");
    dict->setObject("BalanceInputCount", notANumber); // wrong type: group skipped
    notANumber->release();
    SetNumber("BalanceBusCount", 1);
    // The array and the bus count are valid, so a balance of 0 instead of 9 shows that the bad
    // input count alone stops the group.
    SetArray("BalanceVardexInputState", 32, 9);

    mixer.AppliedState().buses[0].inputs[0].width = 50;
    mixer.RestoreVardexStatePrefs(dict);
    EXPECT_EQ(mixer.AppliedState().buses[0].inputs[0].width, 50);
    EXPECT_EQ(mixer.AppliedState().buses[0].inputs[1].width, 77);
    EXPECT_EQ(mixer.AppliedState().buses[0].inputs[0].balance, 0);
}

TEST_F(MixerStateTest, SequencerEntries)
{
    // An output of 0xFFFF removes an entry. Entry 5 was never in use, so the host is not called.
    mixer.SetSequencerVardex(5, 0xFFFF, 0, 0); // never set: nothing
    mixer.SetSequencerVardex(32, 1, 2, 3);     // no such entry
    mixer.SetSequencerVardex(0xFFFFFFFF, 1, 2, 3);
    EXPECT_TRUE(host.sequencerCalls.empty());

    mixer.SetSequencerVardex(31, 4, 100, 64);
    // 0xFFFFFFFF leaves a field as it is: output 4 and pan 64 stay, and only the volume goes from
    // 100 to 90.
    mixer.SetSequencerVardex(31, 0xFFFFFFFF, 90, 0xFFFFFFFF);
    const SequencerVardexEntry& e = mixer.GetSequencerVardex(31);
    EXPECT_TRUE(e.inUse);
    EXPECT_EQ(e.output, 4u);
    EXPECT_EQ(e.volume, 90u);
    EXPECT_EQ(e.pan, 64u);
    mixer.SetSequencerVardex(31, 0xFFFF, 0, 0);
    EXPECT_FALSE(mixer.GetSequencerVardex(31).inUse);
    // The host gets the arguments as passed, with the keep markers and the removal value still in
    // them, and not the merged entry.
    EXPECT_EQ(host.sequencerCalls,
              (std::vector<std::vector<UInt32>>{
                  {31, 4, 100, 64}, {31, 0xFFFFFFFF, 90, 0xFFFFFFFF}, {31, 0xFFFF, 0, 0}}));
}
} // namespace

// ---- the box's side: the mixer state behind the engine-facing box operations

#include "InertModelBox.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

namespace
{
// The device's deferred requests, without work loops to run them.
class MixerDevice : public com_orvo_driver_FWA_Device
{
public:
    bool SaveRequested() const { return fSavePrefsRequest != 0; }
    UInt32 ConfigBits() const { return fConfigChangeBits; }
    // Called before a step under test, so that the requests seen afterwards come from that step.
    void Forget()
    {
        fSavePrefsRequest = 0;
        fConfigChangeBits = 0;
    }
};

// A box made without a bus: only its mixer state is used.
class MixerBox : public InertModelBox
{
public:
    MixerBox(com_orvo_driver_FWA_Device* device, com_orvo_driver_FWA_Engine* engine)
    {
        fDevice = device;
        fEngine = engine; // released with the box
    }
    UInt32 GetOutputLatency() override { return 0; }
    UInt32 GetInputLatency() override { return 0; }
    const char* GetBaseDeviceName() override { return "Orvo Mixer"; }
    UInt32 GetNumInputs() override { return 34; }
    void SetVardexState(const VardexState* state) override { fWritten.push_back(*state); }
    void GoSetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan) override
    {
        fSequencer.push_back({input, output, volume, pan});
    }
    void SetTalkbackControl() override { fTalkbackControls++; }

    std::vector<VardexState> fWritten;
    std::vector<std::vector<UInt32>> fSequencer;
    int fTalkbackControls = 0;
};

class BoxMixerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        fDevice = new MixerDevice;
        ASSERT_TRUE(fDevice->init(nullptr));
        fBox = new MixerBox(fDevice, new com_orvo_driver_FWA_Engine);
    }
    void TearDown() override
    {
        // The box goes first, since it holds a pointer to the device.
        fBox->release();
        fDevice->release();
    }
    MixerDevice* fDevice = nullptr;
    MixerBox* fBox = nullptr;
};

TEST_F(BoxMixerTest, ANewBoxStartsWithCentredStereoStatesAllMarkedChanged)
{
    const VardexState& s = fBox->AppliedVardexState();
    // A bare mixer state starts with all fields zero, as the preference tests rely on; the centred
    // 64 and the change marks come with the box.
    EXPECT_EQ(s.buses[15].inputs[31].balance, 64u);
    EXPECT_EQ(s.buses[0].inputs[0].width, 64u);
    EXPECT_EQ(s.buses[7].inputChangeMask, 0xFFFFFFFFu);
    EXPECT_EQ(s.inputSettings[3].changes, 0xFFu);
    TalkbackState ts;
    fBox->GetTalkbackState(&ts);
    EXPECT_EQ(ts.talkbackInputChannel, 0xFFFu);
    EXPECT_EQ(ts.listenbackDimLevel, 128u);
    EXPECT_TRUE(fBox->DoTalkbackInDriver());
    EXPECT_TRUE(fBox->HasDisabledBus());
}

TEST_F(BoxMixerTest, PushedBalanceIsSavedThroughTheDeviceAndGetReportsPendingChanges)
{
    VardexState pushed{};
    UInt32 pending = 0;
    // Starts from the current state, so the balance set below is the only difference. A zeroed
    // block would move every balance away from its centre of 64.
    fBox->GetVardexState(&pushed, pending);
    fDevice->Forget();
    pushed.buses[2].inputs[5].balance = 10; // driver-kept only
    fBox->PushVardexState(&pushed);
    EXPECT_TRUE(fDevice->SaveRequested());
    ASSERT_EQ(fBox->fWritten.size(), 1u);
    EXPECT_EQ(fBox->AppliedVardexState().buses[2].inputs[5].balance, 10u);

    fBox->PushVardexState(nullptr); // nothing
    EXPECT_EQ(fBox->fWritten.size(), 1u);

    fBox->SetPendingChangeReports(2);
    for (UInt32 expected : {1u, 1u, 0u})
    {
        fBox->GetVardexState(&pushed, pending);
        EXPECT_EQ(pending, expected);
    }
}

TEST_F(BoxMixerTest, TalkbackThroughTheBoxNotifiesAndDimsItsOutputs)
{
    fDevice->Forget();
    fBox->SetTalkbackOutput(3, 5); // any non-zero value sets the flag
    fBox->SetListenbackOutput(3, 1);
    // Ignored without touching another flag; reading output 16 back gives 0.
    fBox->SetTalkbackOutput(16, 1); // no such output
    EXPECT_EQ(fBox->GetTalkbackOutput(3), 1u);
    EXPECT_EQ(fBox->GetTalkbackOutput(16), 0u);
    EXPECT_EQ(fBox->GetListenbackOutput(16), 0u);
    fBox->SetTalkbackDimLevel(40);
    fBox->SetListenbackDimLevel(90);
    EXPECT_EQ(fBox->GetDimLevel(3), 128u) << "both off";
    fBox->SetTalkbackActive(1);
    // Exactly 0x200, so neither the flags nor the dim levels set since Forget raised a
    // configuration change.
    EXPECT_EQ(fDevice->ConfigBits(), 0x200u);
    EXPECT_TRUE(fBox->GetTalkbackActive());
    // Here the link is set while talkback is already on, and setting it is enough to bring
    // listenback up.
    fBox->SetTbLink(1); // talkback on: listenback follows
    EXPECT_TRUE(fBox->GetListenbackActive());
    EXPECT_EQ(fBox->GetDimLevel(3), 40u);
    EXPECT_EQ(fBox->GetDimLevel(2), 128u);
    // The output mix finds the box's levels through the engine's box services: pair 3 of a
    // stream at packet channel 6 (pair base 2 with the disabled bus) is dimmed to (40/128)^2.
    auto* levels = dynamic_cast<FWAHotPathBoxServices*>(static_cast<FWAEngineBoxServices*>(fBox));
    ASSERT_EQ(levels, static_cast<FWAHotPathBoxServices*>(fBox));
    float gains[4];
    // Four channels make two stereo pairs with one gain each. Pair 2 is not flagged and stays at
    // 1.0; pair 3 gets 0.3125 squared, about 0.098.
    ASSERT_EQ(DimGains(levels, DimBusBase(6, levels->HasDisabledBus()), 4, gains), 2u);
    EXPECT_FLOAT_EQ(gains[0], 1.0f);
    EXPECT_FLOAT_EQ(gains[1], LevelGain(40));

    TalkbackState ts;
    fBox->GetTalkbackState(&ts);
    // Changes a block that was read from the box, so the flags already set for output 3 go back in
    // with it.
    ts.talkbackInputChannel = 4;
    ts.talkbackOutputs[0] = 1;
    fDevice->Forget();
    fBox->SetTalkbackState(&ts);
    EXPECT_EQ(fBox->GetTalkbackInputChnl(), 4u);
    EXPECT_EQ(fBox->GetTalkbackOutput(0), 1u);
    EXPECT_EQ(fBox->fTalkbackControls, 1);
    EXPECT_TRUE(fDevice->SaveRequested());
}

TEST_F(BoxMixerTest, SequencerEntriesReachTheModel)
{
    fBox->SetSequencerVardex(5, 0xFFFF, 0, 0); // never set: nothing
    fBox->SetSequencerVardex(2, 3, 0x8000, 64);
    EXPECT_EQ(fBox->fSequencer, (std::vector<std::vector<UInt32>>{{2, 3, 0x8000, 64}}));
    // Forgets the entries without telling the model: the call list still has one element at the
    // end of the test.
    fBox->MixerState().ClearSequencerVardex();
    EXPECT_FALSE(fBox->MixerState().GetSequencerVardex(2).inUse);
    fBox->SetSequencerVardex(2, 0xFFFF, 0, 0); // cleared: nothing to remove
    EXPECT_EQ(fBox->fSequencer.size(), 1u);
}
} // namespace
