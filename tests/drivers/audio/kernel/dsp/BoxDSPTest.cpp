// The DSP box base on a simulated interface: the status stream parser completing rounds and
// marking changes, meters through ReadLevelMeters with fader gains, the mixer registers, the
// sequencer pokes, presets and clock-source names as quadlets, and the persistent data word.
#include "DSPBoxFixture.h"

namespace
{

class DSPBoxTest : public DSPBoxFixture
{
};

TEST_F(DSPBoxTest, StartValues)
{
    EXPECT_EQ(fBox->GetDSPInputCount(), 20u);
    EXPECT_EQ(fBox->GetInputStatusCount(), 2u);
    EXPECT_EQ(fBox->GetOutputStatusCount(), 2u);
    EXPECT_FALSE(fBox->NeedsIsocTurnedOn());
    EXPECT_EQ(fBox->GetLevelMeters()->GetNumberOutputs(), 2u);
    EXPECT_EQ(fBox->GetLevelMeters()->GetNumberInputs(), 20u);
    Run([&] { fBox->FinishInitialization(); });
    EXPECT_EQ(Writes(kRegDSPCommand), std::vector<uint32_t>{0x0B00});
    EXPECT_EQ(fBox->GetOpticalInputMode(), 255u);
    // The hardware version word 0x4101 of the simulated model.
    Run([&] { fBox->ReadHardwareVersion(); });
    EXPECT_EQ(fBox->GetHardwareVersion(), (0x20u << 13) | 1u);
}

TEST_F(DSPBoxTest, StatusRoundMarksOnlyTheChangedInputAndDirtiesTheMeteredBus)
{
    // Status quadlets are ignored until the provider is locked, so this has to come before any
    // round.
    fProvider->SetLockedUp(true);
    // Selects bus 2 and leaves the meters clean, so the dirty mark checked below must come from
    // the status round.
    ReadMeters(2, 0); // meter bus 2
    ASSERT_EQ(fBox->GetMeterBus(), 2u);
    ASSERT_FALSE(fBox->AreMetersDirty());

    std::vector<UInt8> volumes(20, 0);
    // The other 19 volumes stay at their start value of 0, so bit 5 is the one mark to expect. The
    // status byte becomes the high byte of the volume: 0x40 is stored as 0x4000.
    volumes[5] = 0x40;
    StatusRound(2, volumes);
    const VardexState& s = fBox->AppliedState();
    EXPECT_EQ(s.buses[2].inputChangeMask, 1u << 5);
    EXPECT_EQ(s.buses[2].inputs[5].volume, 0x4000);
    EXPECT_EQ(s.buses[0].inputChangeMask, 0u);
    EXPECT_TRUE(fBox->AreMetersDirty());

    // The next meter read recomputes the fader gains of the metered bus: volume^2 >> 15.
    ReadMeters(2, 0);
    EXPECT_FALSE(fBox->AreMetersDirty());
    // 0x4000 squared is 0x10000000, and shifted right by 15 that is 0x2000.
    EXPECT_EQ(fBox->GetLevelMeters()->GetFaderGain(5), 0x2000);
    EXPECT_EQ(fBox->GetLevelMeters()->GetFaderGain(4), 0);
}

TEST_F(DSPBoxTest, IncompleteRoundsChangeNothingAndARepeatedValueDoesNotStallTheParser)
{
    fProvider->SetLockedUp(true);
    // A round with one volume missing changes nothing.
    Status(1, 0);
    // 19 of the 20 volumes, with a value unlike the start value of 0, so the mask would show it if
    // this round were applied. The two kinds that follow come in full, which leaves the missing
    // volume as the one reason to hold the round back.
    for (int i = 0; i < 19; i++)
        Status(2, 0x10);
    Status(1, 0);
    for (int i = 0; i < 20; i++)
        Status(3, 0);
    Status(1, 0);
    for (int i = 0; i < 20; i++)
        Status(4, 0);
    EXPECT_EQ(fBox->AppliedState().buses[0].inputChangeMask, 0u);

    // A round with a volume quadlet received twice still completes, and so do later rounds.
    Status(1, 1 << 5);
    // The position quadlet holds the bus in its top three bits and the input in the low five, and
    // each value moves on by one input. Inputs 0 to 9 are sent here, then the position goes back
    // to 9 and inputs 9 to 19 follow: 21 quadlets, with input 9 twice.
    for (int i = 0; i < 10; i++)
        Status(2, 0x20);
    Status(1, 1 << 5 | 9); // input 9 again
    for (int i = 9; i < 20; i++)
        Status(2, 0x20);
    Status(1, 1 << 5);
    for (int i = 0; i < 20; i++)
        Status(3, 0);
    Status(1, 1 << 5);
    for (int i = 0; i < 20; i++)
        Status(4, 0);
    EXPECT_NE(fBox->AppliedState().buses[1].inputChangeMask, 0u);
    // Clears the marks but keeps the applied volumes of 0x20, so the next round differs from the
    // state in input 7 alone.
    fBox->AppliedState().buses[1].inputChangeMask = 0;
    std::vector<UInt8> next(20, 0x20);
    next[7] = 0x33;
    StatusRound(1, next);
    EXPECT_EQ(fBox->AppliedState().buses[1].inputChangeMask, 1u << 7);
    EXPECT_EQ(fBox->AppliedState().buses[1].inputs[7].volume, 0x3300);
}

TEST_F(DSPBoxTest, StatusIsIgnoredUntilLockedAndBeyondTheInputCount)
{
    // The volume differs from the start value, so a round accepted before the lock would leave
    // marks.
    std::vector<UInt8> volumes(20, 0x30);
    StatusRound(1, volumes);
    EXPECT_EQ(fBox->AppliedState().buses[1].inputChangeMask, 0u) << "not locked";

    fProvider->SetLockedUp(true);
    // With a count of 2 the valid inputs are 0 and 1, which makes input 2 the first one to be
    // refused.
    fBox->SetDSPInputCount(2);
    Status(1, UInt8(1 << 5 | 2)); // input 2: beyond the count
    Status(2, 0x50);
    Status(21, 0x3F);
    EXPECT_EQ(fBox->AppliedState().inputSettings[2].changes, 0);
    Status(1, UInt8(1 << 5));
    // 0x25 is 0x20 plus 5: the 0x20 bit is stored as switch 0x08 and the rest is the trim. Both
    // values differ from the start, so two change bits are set, 0x18.
    Status(21, 0x25); // phase invert and trim 5 of input 0
    const VardexInputSettings& set = fBox->AppliedState().inputSettings[0];
    EXPECT_EQ(set.trim, 5);
    EXPECT_EQ(set.switches, 0x08);
    EXPECT_EQ(set.changes, 0x18);
}

TEST_F(DSPBoxTest, BusAndGlobalValuesWithTheirMarks)
{
    fProvider->SetLockedUp(true);
    // Selects bus 3 and input 0 for the values that follow; the bus volume and output go to that
    // bus, the switches to that input's settings.
    Status(1, UInt8(3 << 5));
    Status(5, 0x7F);
    Status(6, 0x13);
    Status(4, 0x08); // switches of input 0: stereo pairing on
    Status(12, 1);
    Status(13, 0xAA);
    Status(14, 0x55);
    Status(9, 0xFF); // ignored
    const VardexState& s = fBox->AppliedState();
    EXPECT_EQ(s.buses[3].busVolume, 0x7F00);
    EXPECT_EQ(s.buses[3].busOutput, 0x13);
    EXPECT_EQ(s.buses[3].busChangeFlags, 0x80000000u);
    EXPECT_EQ(s.inputSettings[0].switches & 1, 1);
    EXPECT_EQ(s.inputSettings[0].changes & 1, 1);
    // Kind 12 supplies bit 16, kind 14 bits 8 to 15 and kind 13 bits 0 to 7. The top three bits
    // are the change marks: 0xE0000000 | 0x10000 | 0x5500 | 0xAA.
    EXPECT_EQ(s.globalWord, 0xE00155AAu);
}

TEST_F(DSPBoxTest, MeterStatusByBoxType)
{
    fProvider->SetLockedUp(true);
    // With one mixer input and one DSP input, a single meter quadlet makes a whole round.
    fBox->SetMixerInputs(1);
    fBox->SetDSPInputCount(1);
    struct Case
    {
        UInt32 boxType;
        UInt8 c;
        UInt16 peakSquaredRoot;
    };
    // Level 0 for c = 1 below box type 13; 256 from 13 on (256 x 0x8000 -> peak 2896).
    const Case cases[] = {{5, 1, 0}, {13, 1, 2896}, {5, 2, 4096}};
    // In the last row 4096 squared is 512 x 0x8000, so c = 2 means level 512 on box type 5. The
    // type is changed on the same box between rows, so the conversion has to look at it for each
    // quadlet.
    for (const Case& c : cases)
    {
        fBox->SetBoxTypeForTest(c.boxType);
        fBox->GetLevelMeters()->SetBusAssign(0); // clears the meter
        Status(31, c.c, 0);                      // input 0, completes the round
        fBox->GetLevelMeters()->ReadMeters(true);
        EXPECT_EQ(fBox->GetLevelMeters()->GetInputMeterLevel(0), c.peakSquaredRoot) << c.boxType;
    }
}

TEST_F(DSPBoxTest, ReadLevelMetersWithASoloAndAnOutputPair)
{
    fProvider->SetLockedUp(true);
    VardexState& s = fBox->AppliedState();
    // 0x8000 squared and shifted right by 15 is 0x8000 again. With every input at full volume, a
    // gain of 0 can come only from the switches: one soloed input silences those without solo, and
    // mute wins over solo.
    for (UInt32 i = 0; i < 20; i++)
        s.buses[1].inputs[i].volume = 0x8000;
    s.buses[1].inputs[3].switches = 0x02; // solo
    s.buses[1].inputs[4].switches = 0x03; // solo, but muted
    FireWireLevelMeterResults r = ReadMeters(1, 2);
    EXPECT_EQ(Writes(kRegDSPCommand), std::vector<uint32_t>{0x0B02});
    EXPECT_EQ(fBox->GetLevelMeters()->GetFaderGain(3), 0x8000);
    EXPECT_EQ(fBox->GetLevelMeters()->GetFaderGain(4), 0);
    EXPECT_EQ(fBox->GetLevelMeters()->GetFaderGain(0), 0);

    // Raw values of a round: output pair 2 (bus meters 4 and 5), input 3 at full scale.
    Status(31, 0x80, 0x80 | 4); // left clipped
    Status(31, 0x40, 0x80 | 5);
    Status(31, 0x80, 3);
    Status(31, 0x80, 0);
    Status(31, 0, 19); // the last input completes the round
    r = ReadMeters(1, 2);
    // The raw 0x80 becomes 0x8000, and sqrt(0x8000 << 15) is 0x8000 again; the gain of the soloed
    // input is full and takes nothing away.
    EXPECT_EQ(r.inputLevels[3], 0x8000u);
    EXPECT_EQ(r.inputLevels[0], 0u) << "not soloed";
    // Result entries beyond the model's 20 inputs read as zero.
    EXPECT_EQ(r.inputLevels[25], 0u);
    EXPECT_EQ(r.leftOutputLevel, 0x8000u);
    EXPECT_EQ(r.rightOutputLevel, 0x5A82u); // sqrt(0x4000 << 15)
    EXPECT_EQ(r.leftOutputClip, 1u);
    EXPECT_EQ(r.rightOutputClip, 0u);
    EXPECT_EQ(Writes(kRegDSPCommand).size(), 1u) << "unchanged request: no new poke";

    // A bus meter for another pair is refused: the next read selects the pair again.
    Status(31, 0x10, 0x80 | 9);
    ReadMeters(1, 2);
    EXPECT_EQ(Writes(kRegDSPCommand).size(), 2u);
    // Any bus above 3 means bus 0.
    ReadMeters(7, 2);
    EXPECT_EQ(fBox->GetMeterBus(), 0u);
    // Bus 7 must be turned into 0 before it is compared with the current bus. The first read
    // changes bus 1 to 0 and sends the third poke; this one finds bus 0 already selected and sends
    // none. Comparing the raw 7 would cause a poke on each read.
    ReadMeters(7, 2);
    EXPECT_EQ(Writes(kRegDSPCommand).size(), 3u);
}

TEST_F(DSPBoxTest, MixerRegistersOfChangedInputsAndBuses)
{
    VardexState state{};
    state.buses[0].inputs[1] = {0x8000, 0x40, 0x07, 0, 0, 0, 0};
    state.buses[0].inputChangeMask = 1u << 1 | 1u << 25; // input 25 is beyond the model's 20
    state.buses[2].busVolume = 0x1234;
    state.buses[2].busOutput = 0x3F;
    state.buses[2].busChangeFlags = 0x80000000;
    state.buses[5].inputChangeMask = 1; // buses above 3 are not the DSP's
    // Bit 29 marks the value in bit 16 as changed. That value is the mix return, which goes to the
    // DSP as 0x0C01 and is kept as bit 0 of the persistent word.
    state.globalWord = 1u << 29 | 1u << 16;
    Run([&] { fBox->SetVardexState(&state); });
    std::vector<SimFireWireInterface::Access> writes;
    for (const auto& a : fIface->Accesses())
        if (a.write)
            writes.push_back(a);
    // Exactly four writes also proves that the marks for input 25 and bus 5 reached no register.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].address, 0xf0004004u);
    // The low byte 0x80 is the high byte of 0x8000, and the byte above it is the 0x40 of the
    // second field.
    EXPECT_EQ(writes[0].value, 0xC3034080u);
    EXPECT_EQ(writes[1].address, 0xf0000c28u);
    // The low byte 0x12 is the high byte of volume 0x1234. The output 0x3F arrives as 0x1F, so its
    // bit 5 does not get into the register.
    EXPECT_EQ(writes[1].value, 0x03001F12u);
    EXPECT_EQ(writes[2].address, kRegDSPCommand);
    EXPECT_EQ(writes[2].value, 0x0C01u);
    EXPECT_EQ(writes[3].address, kRegPersistentData);
    EXPECT_EQ(fBox->GetPersistentData(1, 0), 1u);
}

TEST_F(DSPBoxTest, SequencerPokes)
{
    struct Case
    {
        UInt32 input, output, volume, pan;
        std::vector<uint32_t> pokes;
    };
    // All ones means that this value is left as it is and gets no command of its own.
    const UInt32 keep = 0xFFFFFFFF;
    // A poke packs two 16-bit commands, each a code byte and a value byte: 0x11 input, 0x12 high
    // byte of the volume, 0x13 pan, 0x14 output. The first row is therefore 0x1103 and 0x1280. An
    // odd number of commands is filled up with zeros, as in 0x14040000.
    const Case cases[] = {
        {3, keep, 0x8000, keep, {0x11031280}},
        {1, 2, 0x0100, 0x40, {0x11011201, 0x13401402}},
        {7, 4, keep, 0x10, {0x11071310, 0x14040000}},
        {9, keep, keep, keep, {}}, // a lone input command is not sent
    };
    for (const Case& c : cases)
    {
        fIface->ClearAccesses();
        Run([&] { fBox->GoSetSequencerVardex(c.input, c.output, c.volume, c.pan); });
        EXPECT_EQ(Writes(kRegDSPCommand), c.pokes) << c.input;
    }
}

TEST_F(DSPBoxTest, SequencerOwnerAndEnable)
{
    // Only the addresses matter: they stand for two clients.
    int a = 0, b = 0;
    // The question has a side effect: with no owner yet, the first client to ask becomes the
    // owner, so b is refused afterwards.
    EXPECT_TRUE(fBox->IsClientSequencerVardex(&a));
    EXPECT_FALSE(fBox->IsClientSequencerVardex(&b));
    EXPECT_TRUE(fBox->IsClientSequencerVardex(&a));
    Run(
        [&]
        {
            fBox->EnableSequencerVardex(true);
            fBox->MaybeRemoveSequencerVardex(&b); // not the owner
            fBox->BusResetFinishedHook();         // enabled: enabled again
            fBox->MaybeRemoveSequencerVardex(&a);
            fBox->BusResetFinishedHook(); // disabled now: nothing
            fBox->ResetSequencerVardex();
        });
    // The call for b adds no poke and the first bus reset repeats 0x1001, since a reset must not
    // lose the enabled state. After the owner has been removed, the second bus reset adds nothing.
    EXPECT_EQ(Writes(kRegDSPCommand), (std::vector<uint32_t>{0x1001, 0x1001, 0x1006, 0x1004}));
    EXPECT_EQ(fBox->GetSequencerClient(), nullptr);
    // An entry set through the mixer state reaches the DSP; the reset frees it.
    fIface->ClearAccesses();
    Run([&] { fBox->SetSequencerVardex(2, 1, 0x0100, 0x40); });
    // The same command pairs as in SequencerPokes: input 2 with volume 0x01, then pan 0x40 with
    // output 1.
    EXPECT_EQ(Writes(kRegDSPCommand), (std::vector<uint32_t>{0x11021201, 0x13401401}));
    EXPECT_TRUE(fBox->MixerState().GetSequencerVardex(2).inUse);
    Run([&] { fBox->ResetSequencerVardex(); });
    EXPECT_FALSE(fBox->MixerState().GetSequencerVardex(2).inUse);
    fBox->SetVardexClient(&a);
    // Setting a new client moves the one before it into the previous slot.
    fBox->SetVardexClient(&b);
    EXPECT_EQ(fBox->GetVardexClient(), &b);
    EXPECT_EQ(fBox->GetPreviousVardexClient(), &a);
}

TEST_F(DSPBoxTest, TextAsQuadlets)
{
    struct Case
    {
        const char* text;
        unsigned q[4];
    };
    // Sixteen characters, four to a quadlet with the first in the highest byte: 'M', 'i', 'x' and
    // a space give 0x4D697820. Short text is filled with spaces, null counts as empty text, longer
    // text is cut after the sixteenth character, and no terminator is stored.
    const Case cases[] = {
        {"Mix A", {0x4D697820, 0x41202020, 0x20202020, 0x20202020}},
        {"", {0x20202020, 0x20202020, 0x20202020, 0x20202020}},
        {nullptr, {0x20202020, 0x20202020, 0x20202020, 0x20202020}},
        {"ABCDEFGHIJKLMNOP", {0x41424344, 0x45464748, 0x494A4B4C, 0x4D4E4F50}},
        {"ABCDEFGHIJKLMNOPQRS", {0x41424344, 0x45464748, 0x494A4B4C, 0x4D4E4F50}},
    };
    for (const Case& c : cases)
    {
        unsigned q[4] = {};
        com_orvo_driver_FWA_BoxDSP::CharStrToQuadlets(c.text, q);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(q[i], c.q[i]) << (c.text ? c.text : "(null)") << " " << i;
    }
}

TEST_F(DSPBoxTest, PresetsSaveLoadAndNames)
{
    // Starts as an error, so the success checked below must come from the call.
    IOReturn r = kIOReturnError;
    Run([&] { r = fBox->WriteSaveStateToPreset(2, "Mix A"); });
    EXPECT_EQ(r, kIOReturnSuccess);
    std::vector<uint32_t> values;
    for (const auto& a : fIface->Accesses())
        if (a.write)
            values.push_back(a.value);
    // The four name quadlets go out before the command. The command has 2 for save in its top byte
    // and the preset number in its low byte; a load has 1 there, as in 0x0100000F below.
    EXPECT_EQ(values, (std::vector<uint32_t>{0x4D697820, 0x41202020, 0x20202020, 0x20202020, 0x02000002}));

    // Preset numbers the interface lacks are refused, not folded onto another preset.
    fIface->ClearAccesses();
    Run(
        [&]
        {
            // Reduced to four bits, 18 would be preset 2 and 16 would be preset 0, so a folded
            // number would overwrite or load a real preset. 15 is the highest number accepted.
            EXPECT_EQ(fBox->WriteSaveStateToPreset(18, "Lost"), kIOReturnBadArgument);
            EXPECT_EQ(fBox->WriteLoadPreset(16), kIOReturnBadArgument);
            fBox->LoadPreset(15);
        });
    EXPECT_EQ(Writes(kRegPresetCommand), std::vector<uint32_t>{0x0100000F});
    EXPECT_EQ(Writes(kRegPresetName).size(), 0u);

    // Five letters and eleven spaces; a full 16-character name; a name with a space inside.
    fIface->SetRegister(0xf0005000 + 16 * 4, 0x4D697842);
    fIface->SetRegister(0xf0005000 + 16 * 4 + 4, 0x43202020);
    fIface->SetRegister(0xf0005000 + 16 * 4 + 8, 0x20202020);
    fIface->SetRegister(0xf0005000 + 16 * 4 + 12, 0x20202020);
    const unsigned full[4] = {0x41424344, 0x45464748, 0x494A4B4C, 0x4D4E4F50};
    for (int q = 0; q < 4; q++)
        fIface->SetRegister(0xf0005000 + 16 * 5 + 4 * q, full[q]);
    PresetNames names;
    // The filler makes bytes that GetPresetNames() leaves unwritten visible; without it the zero
    // checks below could pass by chance.
    std::memset(static_cast<void*>(&names), 0xEE, sizeof names);
    Run([&] { fBox->GetPresetNames(&names); });
    EXPECT_EQ(names.count, 16u);
    EXPECT_STREQ(names.names[4], "MixBC");
    EXPECT_EQ(names.names[4][5], 0);
    EXPECT_STREQ(names.names[5], "ABCDEFGHIJKLMNOP");
    // The name saved at the start of the test; "Lost" would be here if preset 18 had been folded
    // onto 2.
    EXPECT_STREQ(names.names[2], "Mix A");
    // The name ends at index 15 and STREQ covers the terminator at 16; the rest of the entry must
    // be cleared too.
    for (int i = 17; i < 32; i++)
        EXPECT_EQ(names.names[5][i], 0) << i;
}

TEST_F(DSPBoxTest, ClockSourceNameAsQuadletsStopsAtTheFirstFailure)
{
    IOReturn r = kIOReturnError;
    Run([&] { r = fBox->SendClockSourceNameToBox("Internal 48 kHz word clock"); });
    EXPECT_EQ(r, kIOReturnSuccess);
    std::vector<uint32_t> addresses, values;
    for (const auto& a : fIface->Accesses())
        if (a.write)
        {
            addresses.push_back(a.address);
            values.push_back(a.value);
        }
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0xf0000c60, 0xf0000c64, 0xf0000c68, 0xf0000c6c}));
    // The name has 26 characters and the box takes 16, so what arrives is "Internal 48 kHz " with
    // its trailing space.
    EXPECT_EQ(values, (std::vector<uint32_t>{0x496E7465, 0x726E616C, 0x20343820, 0x6B487A20}));

    fIface->SetUnresponsive(true);
    fIface->ClearAccesses();
    Run([&] { r = fBox->SendClockSourceNameToBox("ADAT"); });
    EXPECT_NE(r, kIOReturnSuccess);
    fIface->SetUnresponsive(false);
}

TEST_F(DSPBoxTest, PersistentDataWord)
{
    struct Case
    {
        UInt32 stored;
        UInt32 word;
        UInt32 mixReturn;
    };
    // The default word 558 is 0x22E: mix return in bit 0, frame-rate state in bits 1 to 3,
    // freewheel codes in bits 4 to 7 and 8 to 11, generator mode in bits 12 and 13. One invalid
    // code discards the whole stored word, not just its field: 0xE2E becomes 0x22E.
    const Case cases[] = {
        {0, 558, 0},         // freewheel code 0 is invalid: the default word
        {0x22F, 0x22F, 1},   // valid, mix return on
        {0xE2E, 558, 0},     // clock freewheel code 14 is invalid
        {0x3123, 0x3123, 1}, // generator mode 3, codes 2 and 1
    };
    for (const Case& c : cases)
    {
        fIface->SetRegister(kRegPersistentData, c.stored);
        // Otherwise the mix return bit and its mark from an earlier row would still be set in a
        // row that expects 0.
        fBox->AppliedState().globalWord = 0;
        fIface->ClearAccesses();
        // Neither 0 nor 1, so a result that was not assigned would fail the check.
        UInt32 mix = 9;
        Run([&] { mix = fBox->ReadPersistentData(); });
        EXPECT_EQ(fBox->GetPersistentWord(), c.word) << c.stored;
        EXPECT_EQ(mix, c.mixReturn);
        // The DSP is told the mix return for the default word as well, so it agrees with the
        // driver even when the stored word was rejected.
        EXPECT_EQ(Writes(kRegDSPCommand), std::vector<uint32_t>{0x0C00 | c.mixReturn});
        EXPECT_EQ(fBox->AppliedState().globalWord, c.mixReturn ? 0x20010000u : 0u);
    }
    // 558 >> 4 is 0x22, whose low four bits give code 2, with time 0. 558 >> 1 is 0x117, whose low
    // three bits give frame-rate state 7.
    EXPECT_EQ(com_orvo_driver_FWA_BoxDSP::kFreewheelTimes[(558 >> 4) & 0xF], 0);
    EXPECT_EQ(com_orvo_driver_FWA_BoxDSP::kFrameRateStates[(558 >> 1) & 7].fRate, 3);

    // Writes only when a field changes.
    fIface->SetRegister(kRegPersistentData, 0);
    // A stored 0 is invalid, so the read brings the word back to 558 and the writes below start
    // from a known value.
    Run([&] { fBox->ReadPersistentData(); });
    fIface->ClearAccesses();
    Run(
        [&]
        {
            fBox->SetPersistentData(0xF0, 4, 2); // already 2
            // The arguments are mask, shift and value: 1 << 12 is added to 558, and the one write
            // carries the whole word, 0x122E.
            fBox->SetPersistentData(0x3000, 12, 1);
        });
    EXPECT_EQ(Writes(kRegPersistentData), std::vector<uint32_t>{558 | 0x1000});
}

TEST_F(DSPBoxTest, FreewheelAndFrameRateTables)
{
    EXPECT_EQ(com_orvo_driver_FWA_BoxDSP::FreewheelCodeForTime(-1), 1);
    // Times and codes both use -1: as an argument it is a time in the table with code 1, as a
    // result it means that no entry matches, as for 150.
    EXPECT_EQ(com_orvo_driver_FWA_BoxDSP::FreewheelCodeForTime(300000), 13);
    EXPECT_EQ(com_orvo_driver_FWA_BoxDSP::FreewheelCodeForTime(-2), 0);
    EXPECT_EQ(com_orvo_driver_FWA_BoxDSP::FreewheelCodeForTime(150), -1);
    EXPECT_EQ(com_orvo_driver_FWA_BoxDSP::FrameRateStateIndex(2, 3, 2), 6);
    EXPECT_EQ(com_orvo_driver_FWA_BoxDSP::FrameRateStateIndex(3, 0, 2), -1);
}

TEST_F(DSPBoxTest, OverflowIsAPhaseErrorAboveOneTwelfth)
{
    const FixedPoint64 twelfth = FixedPoint64(1, 0) / FixedPoint64(12, 0);
    // The limit itself still passes. One raw step, the smallest difference the type can hold, is
    // enough to exceed it, and the sign of the error does not matter.
    EXPECT_FALSE(fBox->CheckAndClearOverflow(twelfth));
    EXPECT_TRUE(fBox->CheckAndClearOverflow(twelfth + FixedPoint64::FromRaw(1)));
    EXPECT_TRUE(fBox->CheckAndClearOverflow(-(twelfth + FixedPoint64::FromRaw(1))));
}

} // namespace

namespace
{

TEST_F(DSPBoxTest, BandwidthOfBothDirectionsWithTheStatusChannels)
{
    BandwidthResults r;
    fBox->GetBandwidthRequirements(&r);
    // 10 channels and 2 status channels: 9 quadlets, plus the time-stamp quadlet, 8 frames a
    // packet and the packet's 4 header quadlets.
    EXPECT_EQ(r.inputBandwidth, (10u * 8 + 4) * 4);
    EXPECT_EQ(r.outputBandwidth, (10u * 8 + 4) * 4);
    EXPECT_EQ(r.isUSB, 0u);
    EXPECT_NE(r.busControllerIdentity, 0u);
    fBox->GetBandwidthRequirements(nullptr); // no record: nothing
}

} // namespace
