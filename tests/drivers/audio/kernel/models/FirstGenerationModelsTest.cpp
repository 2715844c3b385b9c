// The Karvo (box type 1) and Brisko (box type 2) models, made by the box factory on a simulated
// bus: configuration words, rates, clock sources, PLL checks, option words, pass-thru, clip and
// overflow reports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ModelFixture.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxBrisko.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "support/TestHelpers.h"

namespace
{

using testsupport::kMs;

// ---- Karvo

class KarvoTest : public ModelFixture
{
public:
    // The base fixture must be set up before Plug is used. Clearing the accesses at the end drops
    // those made while the box started, so that Writes lists only what the test itself causes.
    void SetUp() override
    {
        ModelFixture::SetUp();
        fKarvo = OSDynamicCast(com_orvo_driver_FWA_BoxKarvo, Plug(1));
        ASSERT_NE(fKarvo, nullptr);
        fIface->ClearAccesses();
    }
    com_orvo_driver_FWA_BoxKarvo* fKarvo = nullptr;
};

TEST_F(KarvoTest, FactoryMakesTheModelWithItsConstants)
{
    EXPECT_STREQ(fKarvo->GetBaseDeviceName(), "Orvo Karvo");
    EXPECT_EQ(fKarvo->GetOutputLatency(), 1u);
    EXPECT_EQ(fKarvo->GetInputLatency(), 2u);
    EXPECT_EQ(fKarvo->GetInputStatusCount(), 2u);
    EXPECT_EQ(fKarvo->GetNumInputs(), 10u);
    EXPECT_TRUE(fKarvo->SupportsPassThruControls());
    EXPECT_TRUE(fKarvo->SupportsPrefs());
    EXPECT_TRUE(fKarvo->HasInitialState());
    // The array is zeroed and one byte is held back from the size, so the name ends in a null even
    // if it fills the space given.
    char digital[16] = {};
    fKarvo->GetDigitalStreamName(digital, sizeof digital - 1);
    EXPECT_STREQ(digital, "S/PDIF");
    // Muted, 44.1 kHz, internal clock, pass-thru off.
    EXPECT_EQ(fKarvo->GetConfigWord(), 0x48u);
    // The version only arrives in the stream.
    EXPECT_TRUE(fKarvo->NeedsIsocTurnedOn());
    // Supplying the version by hand ends the need for the stream and makes the device see one
    // version report.
    fKarvo->SetHardwareVersion(2);
    EXPECT_FALSE(fKarvo->NeedsIsocTurnedOn());
    EXPECT_EQ(fDevice->fVersionReports, 1);
}

TEST_F(KarvoTest, SampleRatesSetTheirBitsAndRefuseOthers)
{
    struct Case
    {
        int rate;
        IOReturn result;
        UInt32 word;
    };
    // 48 kHz adds bit 0x4 to the starting 0x48, and 44.1 kHz takes it away again. A refused rate
    // expects the word left by the row before it, so the order of the rows matters.
    const Case cases[] = {{48000, kIOReturnSuccess, 0x4c},
                          {96000, kIOReturnUnsupported, 0x4c},
                          {44100, kIOReturnSuccess, 0x48},
                          {88200, kIOReturnUnsupported, 0x48}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Run([&] { EXPECT_EQ(fKarvo->SetSampleRate(c.rate), c.result); });
        EXPECT_EQ(fKarvo->GetConfigWord(), c.word);
    }
    // Only the two real changes reached the configuration register.
    EXPECT_EQ(Writes(kRegIsocControl), (std::vector<uint32_t>{0x4c, 0x48}));
}

TEST_F(KarvoTest, PassThruOpticalAndClockBits)
{
    // The left channel sits at bit 8 and the right at bit 11, so a stereo pair from 2 stores 2 and
    // 3: 0x08 + 0x200 + 0x1800 = 0x1A08. Bit 0x40 is set while pass-thru is off, and so is gone
    // here.
    Run([&] { fKarvo->SetPassThru(true, true, 2); });
    EXPECT_EQ(fKarvo->GetConfigWord(), 0x08u | 2 << 8 | 3 << 11);
    Run([&] { fKarvo->SetPassThru(false, false, 0); });
    // Switching off only brings 0x40 back; the channel fields keep 2 and 3, and the channel passed
    // is not stored.
    EXPECT_EQ(fKarvo->GetConfigWord(), 0x48u | 2 << 8 | 3 << 11);
    Run([&] { fKarvo->SetPassThru(true, false, 5); });
    // Mono puts the same channel in both fields: 0x08 + 0x500 + 0x2800 = 0x2D08.
    EXPECT_EQ(fKarvo->GetConfigWord(), 0x08u | 5 << 8 | 5 << 11);
    // Pass-thru is switched off before the refused calls, so that one taking effect even in part
    // would show as a missing 0x40.
    Run([&] { fKarvo->SetPassThru(false, false, 0); });
    Run([&] { fKarvo->SetPassThru(true, true, -3); });
    EXPECT_EQ(fKarvo->GetConfigWord(), 0x48u | 5 << 8 | 5 << 11) << "a negative channel is refused";
    // The 3-bit fields end at 7: a stereo pair from 7, or channel 8, would reach the optical bits.
    Run([&] { fKarvo->SetPassThru(true, true, 7); });
    Run([&] { fKarvo->SetPassThru(true, false, 8); });
    EXPECT_EQ(fKarvo->GetConfigWord(), 0x48u | 5 << 8 | 5 << 11) << "channels past the fields are refused";

    // TOSLink on both optical ports.
    Run(
        [&]
        {
            fKarvo->SetOpticalMode(true, 2);
            fKarvo->SetOpticalMode(false, 2);
        });
    EXPECT_EQ(fKarvo->GetConfigWord() & 0xC000, 0xC000u);

    // Time-code clock: sent as internal until the stream runs.
    Run([&] { EXPECT_EQ(fKarvo->ChangeClockSource(4), kIOReturnSuccess); });
    EXPECT_EQ(fKarvo->GetClockCode(), 3u);
    EXPECT_TRUE(fKarvo->IsSlavingToBus());
    // The mask keeps the low six bits, leaving out 0x40, the channel fields and the optical bits
    // set above. Code 3 is held by the box, while the word still shows 0x08 alone.
    EXPECT_EQ(fKarvo->GetConfigWord() & 0x3F, 0x08u);
    EXPECT_EQ(fKarvo->GetAddressSource(), 2u);

    Run([&] { fKarvo->ChangeClockSource(3); });
    // Source 3 does show in the word at once: 0x08 with 0x21 gives 0x29.
    EXPECT_EQ(fKarvo->GetConfigWord() & 0x3F, 0x08u | 0x21);
    EXPECT_FALSE(fKarvo->IsSlavingToBus());
}

TEST_F(KarvoTest, OpticalModeDecidesWhichDigitalClocksAreOffered)
{
    struct Case
    {
        int mode;
        bool tosLink, spdif, adatOptical;
    };
    // Mode 2 offers TOSLink alone, mode 1 S/PDIF and ADAT optical, mode 0 S/PDIF alone. Each row
    // must differ from the one before it, because the first rebuild in the loop is expected to
    // report a change.
    const Case cases[] = {{2, true, false, false}, {1, false, true, true}, {0, false, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Run([&] { fKarvo->SetOpticalMode(true, c.mode); });
        EXPECT_TRUE(fKarvo->RebuildClockSources());
        EXPECT_FALSE(fKarvo->RebuildClockSources()) << "nothing changed the second time";
        const FWClockSourceTable& table = fKarvo->GetClockSources();
        ASSERT_EQ(table.fCount, 7u);
        // The entries are found by position in the table, not by id: 1 is TOSLink, 2 is S/PDIF and
        // 4 is ADAT optical.
        EXPECT_EQ(table.fEntries[1].fAvailable != 0, c.tosLink);
        EXPECT_EQ(table.fEntries[2].fAvailable != 0, c.spdif);
        EXPECT_EQ(table.fEntries[4].fAvailable != 0, c.adatOptical);
    }
    // S/PDIF and TOSLink share id 1: the selection follows whichever is offered.
    Run([&] { fKarvo->ChangeClockSource(1); });
    EXPECT_EQ(fKarvo->GetCurrentClockSourceID(), 1u);
    Run(
        [&]
        {
            // The loop ended in mode 0, so id 1 was chosen as S/PDIF. Mode 2 withdraws that entry
            // and offers TOSLink, and the check that follows moves the selection over while the id
            // stays 1.
            fKarvo->SetOpticalMode(true, 2);
            fKarvo->MaybeChangeClockSource();
        });
    EXPECT_EQ(fKarvo->GetCurrentClockSourceID(), 1u);
    EXPECT_EQ(fKarvo->GetClockCode(), 2u);
}

TEST_F(KarvoTest, StatusRestartBitAndOverflowFlag)
{
    // Of the three bits tried, only 0x02 asks for a restart.
    EXPECT_TRUE(fKarvo->CheckStatus(0x02));
    EXPECT_FALSE(fKarvo->CheckStatus(0x04));
    EXPECT_FALSE(fKarvo->CheckStatus(0x01));

    EXPECT_FALSE(fKarvo->CheckAndClearOverflow(FixedPoint64()));
    // Set by hand in place of a report from the stream. The check returns the flag and resets it,
    // so one overflow is reported once.
    fKarvo->fInputOverflow = 1;
    EXPECT_TRUE(fKarvo->CheckAndClearOverflow(FixedPoint64()));
    EXPECT_EQ(fKarvo->fInputOverflow, 0u);
    EXPECT_FALSE(fKarvo->CheckAndClearOverflow(FixedPoint64()));
}

// ---- Brisko

class BriskoTest : public ModelFixture
{
public:
    // As for the Karvo, the accesses made during start-up are dropped, so the register lists in
    // these tests begin empty.
    void SetUp() override
    {
        ModelFixture::SetUp();
        fBrisko = OSDynamicCast(com_orvo_driver_FWA_BoxBrisko, Plug(2));
        ASSERT_NE(fBrisko, nullptr);
        fIface->ClearAccesses();
    }
    // Changes the simulated register directly; the box learns of the value when one of its own
    // checks reads the register.
    void SetPLL(UInt32 value) { fIface->SetRegister(com_orvo_driver_FWA_BoxBrisko::kRegPLLState, value); }
    com_orvo_driver_FWA_BoxBrisko* fBrisko = nullptr;
};

TEST_F(BriskoTest, InitialisesMutedWithTheAlternateMuteAndItsConstants)
{
    EXPECT_STREQ(fBrisko->GetBaseDeviceName(), "Orvo Brisko");
    EXPECT_EQ(fBrisko->GetOutputLatency(), 4u);
    EXPECT_EQ(fBrisko->GetInputLatency(), 4u);
    EXPECT_EQ(fBrisko->GetInputStatusCount(), 0u);
    EXPECT_TRUE(fBrisko->Supports2X());
    EXPECT_TRUE(fBrisko->NeedBuffersFlushedWhenStopping());
    EXPECT_EQ(fBrisko->GetConfigWord(), 0x21000000u);
    EXPECT_TRUE(fBrisko->NeedsIsocTurnedOn());

    // Leaving the alternate mute type takes both bits out of 0x21000000, so the word written is 0.
    Run([&] { fBrisko->SetMuteType(false); });
    EXPECT_EQ(Writes(kRegConfigWord), std::vector<uint32_t>{0});
    Run([&] { fBrisko->SetMuteType(false); });
    EXPECT_EQ(Writes(kRegConfigWord).size(), 1u) << "an unchanged mute type writes nothing";

    Run([&] { fBrisko->FinishInitHook(); });
    EXPECT_EQ(Writes(com_orvo_driver_FWA_BoxBrisko::kRegHardwareVersion), std::vector<uint32_t>{1});

    // The version comes from the top byte of the PLL state register: 0x0B00FFFF gives 0xB. The low
    // 16 bits are all ones to show that they do not leak into it.
    SetPLL(0x0B00FFFF);
    Run([&] { fBrisko->ReadHardwareVersion(); });
    EXPECT_EQ(fBrisko->GetHardwareVersion(), 0xBu);
}

TEST_F(BriskoTest, SampleRatesMultiplierAndTheMeterWorkaround)
{
    struct Case
    {
        int rate;
        IOReturn result;
        UInt32 rateBits, multiplier, glitchStarts;
    };
    // Muted with the alternate mute type, so every change of rate class starts the workaround,
    // even a refused one.
    const Case cases[] = {{48000, kIOReturnSuccess, 8, 1, 0},      {96000, kIOReturnSuccess, 24, 2, 1},
                          {88200, kIOReturnSuccess, 16, 2, 1},     {44100, kIOReturnSuccess, 0, 1, 2},
                          {192000, kIOReturnUnsupported, 0, 1, 3}, {32000, kIOReturnUnsupported, 0, 1, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Run([&] { EXPECT_EQ(fBrisko->SetSampleRate(c.rate), c.result); });
        EXPECT_EQ(fBrisko->GetConfigWord() & 0x1F, c.rateBits);
        EXPECT_EQ(fBrisko->GetSampleRateMultiplier(), c.multiplier);
        EXPECT_EQ(fBrisko->AllowOptical(), c.multiplier == 1);
        EXPECT_EQ(fBrisko->GetMeterGlitchStarts(), c.glitchStarts);
    }
}

TEST_F(BriskoTest, OptionWordZeroDigitalModeFollowsTheRate)
{
    // At 48 kHz the option goes into the word as it is, 0x21000068 in all. At 96 kHz 0x80 is sent
    // in place of 0x60, making 0x21000098.
    Run([&] { EXPECT_TRUE(fBrisko->SetOptionWord(0, 0x60)); });
    Run([&] { fBrisko->SetSampleRate(48000); });
    EXPECT_EQ(fBrisko->GetConfigWord(), 0x21000000u | 0x60 | 8);
    Run([&] { fBrisko->SetSampleRate(96000); });
    EXPECT_EQ(fBrisko->GetConfigWord(), 0x21000000u | 0x80 | 24);
    EXPECT_EQ(fBrisko->OptionWord(0), 0x60u) << "the stored word keeps its value";
    // The comparison is with the stored 0x60, not with the 0x80 that was sent, so the same value
    // counts as no change.
    Run([&] { EXPECT_FALSE(fBrisko->SetOptionWord(0, 0x60)); });
    // An index beyond the two words stores nothing but still counts as handled.
    Run([&] { EXPECT_TRUE(fBrisko->SetOptionWord(7, 0x1)); });
    // Reading past the end gives word 1. That word is still 0, which shows that the 0x1 was not
    // stored there.
    EXPECT_EQ(fBrisko->OptionWord(7), fBrisko->OptionWord(1));
    EXPECT_EQ(fBrisko->OptionWord(1), 0u);
}

TEST_F(BriskoTest, OptionWordOneGoesToItsRegisterThenTheTaskBits)
{
    Run([&] { EXPECT_TRUE(fBrisko->SetOptionWord(1, 0xa00)); });
    EXPECT_EQ(Writes(com_orvo_driver_FWA_BoxBrisko::kRegOptionWord1), std::vector<uint32_t>{0xa00});
    EXPECT_EQ(Writes(com_orvo_driver_FWA_BoxBrisko::kRegTaskBits), std::vector<uint32_t>{4});
    fIface->ClearAccesses();
    // Setting the same value again returns false and leaves both registers alone.
    Run([&] { EXPECT_FALSE(fBrisko->SetOptionWord(1, 0xa00)); });
    EXPECT_TRUE(fIface->Accesses().empty());
    EXPECT_EQ(fBrisko->OptionWord(1), 0xa00u);

    fIface->ClearAccesses();
    // Word 0 is merged into the configuration word, 0x21000000 with 0x08000000 giving the
    // 0x29000000 written below. Word 1 has a register of its own and does not appear there.
    Run([&] { fBrisko->InitOptionWords(); });
    EXPECT_EQ(fBrisko->OptionWord(0), 0x8000000u);
    EXPECT_EQ(fBrisko->OptionWord(1), 0xa00u);
    EXPECT_EQ(Writes(kRegConfigWord), std::vector<uint32_t>{0x29000000});
}

TEST_F(BriskoTest, ClockAvailabilityFollowsOptionWordRateAndOptical)
{
    struct Case
    {
        UInt32 option0;
        int rate;
        int optical;
        bool aes, adat9, adatOptical;
    };
    // In these rows AES/EBU is offered only with option word 0 at zero, the 9-pin ADAT entry only
    // at the single rates, and ADAT optical only with optical mode 1 at a single rate. The third
    // row has mode 1 but runs at 96 kHz, so the optical entry is off.
    const Case cases[] = {
        {0, 48000, 1, true, true, true},   {0x20, 48000, 0, false, true, false},
        {0, 96000, 1, true, false, false}, {0x80, 96000, 0, false, false, false},
        {0, 44100, 0, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.option0 << " " << c.rate << " " << c.optical);
        Run(
            [&]
            {
                // Every row sets all three inputs before the rebuild, so the table reflects this
                // row and not what the previous one left.
                fBrisko->SetSampleRate(c.rate);
                fBrisko->SetOpticalMode(true, c.optical);
                fBrisko->SetOptionWord(0, c.option0);
                fBrisko->RebuildClockSources();
            });
        const FWClockSourceTable& table = fBrisko->GetClockSources();
        ASSERT_EQ(table.fCount, 7u);
        EXPECT_EQ(table.fEntries[1].fAvailable != 0, c.aes);
        EXPECT_EQ(table.fEntries[3].fAvailable != 0, c.adat9);
        EXPECT_EQ(table.fEntries[4].fAvailable != 0, c.adatOptical);
    }
    // AES/EBU selected, then its input given to another use: the box falls back to internal.
    Run(
        [&]
        {
            // The option word is zeroed first because AES/EBU must be on offer before it can be
            // selected.
            fBrisko->SetOptionWord(0, 0);
            fBrisko->ChangeClockSource(1);
        });
    EXPECT_EQ(fBrisko->GetClockCode(), 2u);
    // No clock call is made here: taking the AES input away is enough to move both the clock code
    // and the selected id to 0.
    Run([&] { fBrisko->SetOptionWord(0, 0x40); });
    EXPECT_EQ(fBrisko->GetClockCode(), 0u);
    EXPECT_EQ(fBrisko->GetCurrentClockSourceID(), 0u);
}

TEST_F(BriskoTest, WordClockPLLSetsTheDividerWithAHysteresis)
{
    Run([&] { fBrisko->ChangeClockSource(2); });
    ASSERT_EQ(fBrisko->GetClockCode(), 4u);
    EXPECT_EQ(fBrisko->GetMeterGlitchStarts(), 1u) << "a clock change starts the workaround";
    EXPECT_TRUE(fDevice->IsMeterGlitchKludgeActive()) << "the device's workaround runs";
    // Ends the workaround started by the clock change, so it is not still active while the PLL
    // values are tried.
    Run([&] { fDevice->FinishMeterGlitchKludge(); });
    struct Case
    {
        UInt32 pll;
        bool divide;
    };
    // 75 and 146 keep whichever state came before: true in the second and third rows, false in the
    // fifth and sixth. 147 turns the divider off and 0 turns it on again. The rows only make sense
    // in this order.
    const Case cases[] = {{74, true},   {75, true},  {146, true}, {147, false},
                          {146, false}, {75, false}, {0, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pll);
        // The word-clock value starts at bit 8. The bits around it are ones, to show that they are
        // ignored: 147 is 0x93, so the register holds 0xFF0093FF.
        SetPLL(0xFF0000FF | c.pll << 8);
        Run([&] { fBrisko->CheckPLLSlavedToWord(); });
        EXPECT_EQ(fBrisko->IsDividingPLLBy2(), c.divide);
        EXPECT_EQ((fBrisko->GetConfigWord() & 0x4000000) != 0, c.divide);
    }
    // Off word clock the check does nothing.
    Run([&] { fBrisko->ChangeClockSource(0); });
    SetPLL(0);
    // Cleared after the clock change, whose own register accesses would otherwise be counted
    // against the check. The PLL value 0 is one that would turn the divider on under word clock.
    fIface->ClearAccesses();
    Run([&] { fBrisko->CheckPLLSlavedToWord(); });
    EXPECT_TRUE(fIface->Accesses().empty());
}

TEST_F(BriskoTest, LowAESPLLFallsBackToInternal48k)
{
    Run(
        [&]
        {
            fBrisko->SetSampleRate(44100);
            fBrisko->ChangeClockSource(1);
        });
    ASSERT_EQ(fBrisko->GetClockCode(), 2u);
    // The low five bits hold rate and clock together: 0 for 44.1 kHz plus clock code 2.
    EXPECT_EQ(fBrisko->GetConfigWord() & 0x1F, 2u);

    // For AES/EBU the value is in the lowest bits, not from bit 8 as for word clock. 109 is the
    // highest value that counts as low, and 110 is already good.
    SetPLL(109);
    Run([&] { fBrisko->CheckPLLSlavedToAES(); });
    EXPECT_TRUE(fBrisko->IsAESPLLLow());
    EXPECT_EQ(fBrisko->GetConfigWord() & 0x1F, 8u) << "rate bits 8 with the internal clock";

    SetPLL(110);
    Run([&] { fBrisko->CheckPLLSlavedToAES(); });
    EXPECT_FALSE(fBrisko->IsAESPLLLow());
    // The fallback is temporary: the rate and clock chosen before come back without being set
    // again.
    EXPECT_EQ(fBrisko->GetConfigWord() & 0x1F, 2u);

    // Leaving AES/EBU clears the state.
    SetPLL(0);
    // The low state is entered again first, so that the clock change has something to clear.
    Run([&] { fBrisko->CheckPLLSlavedToAES(); });
    Run([&] { fBrisko->ChangeClockSource(0); });
    EXPECT_FALSE(fBrisko->IsAESPLLLow());
}

TEST_F(BriskoTest, PassThruBits)
{
    struct Case
    {
        bool on, stereo;
        int channel;
        UInt32 bits;
    };
    // Channels from 8 up set 0x100000 and store the channel less 8: a pair from 9 gives 1 and 2,
    // and with 0x4000 for on the added bits are 0x105100. Switching off removes only 0x4000. The
    // two refused rows repeat the bits of the row for channel 8, so they must stay after it.
    const Case cases[] = {
        {true, true, 9, 0x100000 | 0x4000 | 1 << 8 | 2 << 11},
        {false, false, 0, 0x100000 | 1 << 8 | 2 << 11},
        {true, false, 3, 0x4000 | 3 << 8 | 3 << 11},
        {true, true, 8, 0x100000 | 0x4000 | 0 << 8 | 1 << 11},
        {true, true, -1, 0x100000 | 0x4000 | 0 << 8 | 1 << 11}, // refused: the word stays
        {true, true, 7, 0x100000 | 0x4000 | 0 << 8 | 1 << 11},  // right channel 8 would spill: refused
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channel);
        Run([&] { fBrisko->SetPassThru(c.on, c.stereo, c.channel); });
        EXPECT_EQ(fBrisko->GetConfigWord(), 0x21000000u | c.bits);
    }
}

TEST_F(BriskoTest, StatusClipAndWordCheckAndOverflowClear)
{
    struct Case
    {
        UInt8 status;
        bool restart, clip, wordCheck;
    };
    // 0x04 asks for a restart, 0x02 and 0x08 each report a clip, and 0x10 queues the word check.
    // 0x1e carries all four bits and gives all three results.
    const Case cases[] = {{0x00, false, false, false}, {0x04, true, false, false}, {0x02, false, true, false},
                          {0x08, false, true, false},  {0x10, false, false, true}, {0x1e, true, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.status));
        // Forgets the check queued by an earlier row, so the flag tested below belongs to this
        // status alone.
        fDevice->ForgetWordCheck();
        fIface->ClearAccesses();
        EXPECT_EQ(fBrisko->CheckStatus(c.status), c.restart);
        EXPECT_EQ(fBrisko->IsClipSeen(), c.clip);
        EXPECT_EQ(fDevice->WordCheckQueued(), c.wordCheck);
        // Returns the clip and clears it, which is why the 0x10 row can expect no clip right after
        // the 0x08 row.
        EXPECT_EQ(fBrisko->CheckAndClearOverflow(FixedPoint64()), c.clip);
        // The write to the task bits is not done when the call returns; the clock has to move
        // before it can be seen in the register list.
        MachineClock::Advance(20 * kMs);
        EXPECT_EQ(Writes(com_orvo_driver_FWA_BoxBrisko::kRegTaskBits),
                  c.clip ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
    }
    fIface->ClearAccesses();
    // An explicit clear writes 4, where the overflow check above writes 1.
    Run([&] { fBrisko->ClearClip(); });
    EXPECT_EQ(Writes(com_orvo_driver_FWA_BoxBrisko::kRegTaskBits), std::vector<uint32_t>{4});
}

TEST_F(BriskoTest, KillQLWrapWritesTheAlternateMuteAsync)
{
    // Starts with both the mute and its alternate type off, so that the two bits expected at the
    // end can only come from the call under test.
    Run(
        [&]
        {
            fBrisko->SetMuteType(false);
            fBrisko->Mute(false);
        });
    // Lets writes still under way finish before the list is cleared; one arriving later would be
    // counted with the single write expected.
    MachineClock::Advance(20 * kMs);
    fIface->ClearAccesses();
    // Called without the Run helper; its write goes out as the clock advances. Both bits come back
    // together in one write of 0x21000000.
    fBrisko->KillQLWrap();
    MachineClock::Advance(20 * kMs);
    EXPECT_EQ(fBrisko->GetConfigWord(), 0x21000000u);
    EXPECT_EQ(Writes(kRegConfigWord), std::vector<uint32_t>{0x21000000});
}

} // namespace
