// The Sorvik: layout rows per rate, bank and bus, the frame it shares with the interface, and the
// model on the simulated interface (names, clock sources, the bank word it writes, the device's
// changes and the reads dropped while the host's bank change is pending).
#include <gtest/gtest.h>

#include "Mk3TestKit.h"
#include "device/models/com_orvo_driver_FWA_BoxSorvik.h"

// Follows the optical bank word through the box. Layout rows first fix where the streams sit for
// each bank, rate and bus; the fixture tests then start the model and check that the engine's
// streams and clock names agree with the box. Bank changes are sent from both ends: from the host,
// where the written word gains fixed bits, and from the device, where the word is taken as it
// stands. The last test makes the two collide and shows that the host's change wins until the next
// report.
MK3_TEST_BOX(TestSorvik, com_orvo_driver_FWA_BoxSorvik)
OSDefineMetaClassAndStructors(TestSorvik, com_orvo_driver_FWA_BoxSorvik)

namespace
{
using mk3test::LayoutRow;
constexpr UInt32 kSorvik = 57;

TEST(SorvikLayout, RowsByRateBankAndBus)
{
    mk3test::BoxRig rig;
    auto* box = new TestSorvik;
    ASSERT_TRUE(rig.Init(kSorvik, box));
    // Slots are counted from the first stream to the end of the last. With ADAT at 44.1 kHz the
    // inputs run from 2 to 24, eight of them optical, which gives 22. At 88.2 kHz ADAT shrinks to
    // four slots but still starts at 16, so the count is 18 although Reverb is absent.
    mk3test::CheckRows(
        rig, box->fStatusChannels,
        {
            {"FireWire 44.1 kHz, optical off", 2, 44100, 0, "Main Out:2 Phones:4 Analog:6", 6,
             "Mic:2 Guitar:4 Analog:6 Return:10 Reverb:14", 14, true, 36},
            {"USB 44.1 kHz, optical off: two padding slots out", 4, 44100, 0, "Main Out:4 Phones:6 Analog:8",
             8, "Mic:4 Guitar:6 Analog:8 Return:12 Reverb:16", 16, true, 42},
            {"FireWire 44.1 kHz, ADAT both ways", 2, 44100, 0x101,
             "Main Out:2 Phones:4 Analog:6 ADAT Optical:8", 14,
             "Mic:2 Guitar:4 Analog:6 Return:10 Reverb:14 ADAT Optical:16", 22, true, 36},
            {"FireWire 88.2 kHz, ADAT both ways: four slots, Reverb's slots kept", 2, 88200, 0x101,
             "Main Out:2 Phones:4 Analog:6 ADAT Optical:8", 10,
             "Mic:2 Guitar:4 Analog:6 Return:10 ADAT Optical:16", 18, true, 36},
            {"USB 96 kHz, TOSLink both ways", 4, 96000, 0x50101, "Main Out:4 Phones:6 Analog:8 TOSLINK:10", 8,
             "Mic:4 Guitar:6 Analog:8 Return:12 TOSLINK:18", 16, true, 42},
            {"FireWire 176.4 kHz: no optical, no Reverb, the scope stays on", 2, 176400, 0x101,
             "Main Out:2 Phones:4 Analog:6", 6, "Mic:2 Guitar:4 Analog:6 Return:10", 14, true, 36},
        });
    // The bank words cover optical off, input only (0x1), output only (0x100) and both, with ADAT
    // and TOSLINK kinds. The last one is the form in which the device itself holds the word.
    mk3test::CheckEveryLayoutFitsTheFrame(rig, kSorvik, box->fStatusChannels,
                                          {0, 0x1, 0x100, 0x101, 0x10001, 0x40100, 0x50101, 0x010A0101});
}

class SorvikTest : public mk3test::Mk3Fixture
{
};

TEST_F(SorvikTest, StartsWithItsNameStreamsAndClockSources)
{
    ASSERT_TRUE(Start(kSorvik));
    EXPECT_STREQ(fBox->GetBaseDeviceName(), "Orvo Sorvik");
    EXPECT_TRUE(fBox->IsHybrid());
    EXPECT_TRUE(fBox->ShouldAlignBufferQuadlets());
    EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionOutput), 5u);
    EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionInput), 7u);
    EXPECT_EQ(fBox->GetRateBits(), 0x100u) << "the interface's 48 kHz";
    EXPECT_EQ(fBox->GetOutputLatency(), 15u);
    EXPECT_EQ(fBox->GetOutputPreQueueCycles(), 4);
    // Only selectors 0 to 3 answer true, as the loop's comparison expects.
    for (UInt32 selector = 0; selector < 9; selector++)
        EXPECT_EQ(fBox->Gestalt(selector), selector <= 3) << selector;
    EXPECT_EQ(fBox->GetAnalogStream(kIOAudioStreamDirectionInput),
              static_cast<IOAudioStream*>(Stream(true, 5)));
    EXPECT_EQ(fBox->GetAnalogStream(kIOAudioStreamDirectionOutput),
              static_cast<IOAudioStream*>(Stream(false, 5)));

    // The engine's streams follow the box's layout.
    EXPECT_EQ(EngineLayout(false), "Main Out:2 Phones:4 Analog:6");
    EXPECT_EQ(EngineLayout(true), "Mic:2 Guitar:4 Analog:6 Return:10 Reverb:14");

    // The optical source needs the input bank and takes its kind's name; never at quad rate.
    struct Case
    {
        UInt32 rate, banks;
        const char* names;
    };
    // Bit 0x1 turns the optical input on and 0x10000 makes it TOSLINK instead of ADAT. The last
    // case keeps both bits set at 176.4 kHz, so it is the rate alone that removes the source.
    for (const Case c :
         {Case{48000, 0, "Internal,SMPTE,"}, Case{48000, 0x1, "Internal,ADAT Optical,SMPTE,"},
          Case{44100, 0x10001, "Internal,TOSLINK,SMPTE,"}, Case{176400, 0x10001, "Internal,SMPTE,"}})
    {
        SCOPED_TRACE(c.names);
        Set(c.rate, c.banks);
        Run([&] { fBox->MaybeChangeClockSource(); });
        EXPECT_EQ(ClockNames(), c.names);
        // Comparing with the box's own layout, not with fixed text, shows that the engine's
        // streams were brought up to date after each rate and bank change.
        EXPECT_EQ(EngineLayout(false), mk3test::BoxLayout(fBox, false));
        EXPECT_EQ(EngineLayout(true), mk3test::BoxLayout(fBox, true));
        EXPECT_TRUE(fBox->IsScopeEnabled());
        EXPECT_EQ(fBox->GetScopeSampleOffset(), 36);
    }
}

TEST_F(SorvikTest, BankWordAndOptionWords)
{
    ASSERT_TRUE(Start(kSorvik));
    // Start may have written registers already; clearing here lets the list below demand exactly
    // one bank write.
    fIface->ClearAccesses();
    Run(
        [&]
        {
            fBox->SetAudioBankControl(0x101);
            EXPECT_FALSE(fBox->SetOptionWord(1, 0x290D));
            EXPECT_FALSE(fBox->SetOptionWord(0, 0x1));
            fBox->ClearClip();
            fBox->SetReturnAssign(0x1F00); // five return bits
            // A refused rate must leave the rate bits alone, which is why 0x100 is checked again
            // at the end.
            EXPECT_EQ(fBox->SetSampleRate(32000), kIOReturnUnsupported);
        });
    // The host's 0x101 goes out with 0x010A0000 added, while the box and the engine go on
    // reporting the plain 0x101 until the device's word is read back.
    EXPECT_EQ(fIface->WritesTo(0xf0000c94), (std::vector<uint32_t>{0x010A0101}));
    EXPECT_EQ(fBox->GetAudioBankControl(), 0x101u);
    EXPECT_EQ(EngineNumber("AudioBankControlKey"), 0x101u);
    EXPECT_EQ(EngineNumber("SMUXCurrentSetting"), 0x000A0000u);
    EXPECT_TRUE(fIface->WritesTo(0xf0000b24).empty()) << "no option words";
    EXPECT_TRUE(fIface->WritesTo(0xf0000b1c).empty()) << "no clip indicators";
    // This register also carries the phones and main output assignments, so the exact match shows
    // that setting the return left those bits at zero.
    EXPECT_EQ(fIface->Register(0xf0000c04), 0x1F00u);
    EXPECT_EQ(fBox->OptionWord(1), 0u);
    EXPECT_EQ(fBox->GetRateBits(), 0x100u);
}

TEST_F(SorvikTest, MixerChangeOnTheInterfaceBecomesWorkEvents)
{
    ASSERT_TRUE(Start(kSorvik));
    // Phones 3, main outputs 0x20, return 0x1F00; optical ADAT both ways as the device reports it.
    ASSERT_TRUE(fSim->FrontPanelChange(0x00001F23, 0x010A0101, false));
    simrig::Settle();
    EXPECT_EQ(fBox->GetPhonesAssign(), 3u);
    EXPECT_EQ(EngineNumber("PhonesAssign"), 3u);
    EXPECT_EQ(EngineNumber("MainOutsAssignKey"), 0x20u);
    EXPECT_EQ(EngineNumber("ReturnAssignKey"), 0x1F00u);
    // Unlike a change made by the host, a word read from the device is kept whole, with its upper
    // bits. Those bits include neither 0x10000 nor 0x40000, so the optical streams still count as
    // ADAT.
    EXPECT_EQ(EngineNumber("AudioBankControlKey"), 0x010A0101u);
    EXPECT_EQ(EngineNumber("SMUXCurrentSetting"), 0x000A0000u) << "fixed, whatever the device reports";
    EXPECT_EQ(EngineLayout(true), "Mic:2 Guitar:4 Analog:6 Return:10 Reverb:14 ADAT Optical:16");
    EXPECT_EQ(fBox->GetNumInputs(), 22u);
}

TEST_F(SorvikTest, ReadsDroppedWhileTheHostsBankChangeIsPending)
{
    ASSERT_TRUE(Start(kSorvik));
    // The device holds new words; the reads go out, then the host changes the banks before they
    // return: their results are dropped until the next mixer-change report.
    fIface->WithRegisters(
        [](SimRegisterAccess& regs)
        {
            regs.Put(0xf0000c04, 0x3);
            regs.Put(0xf0000c94, 0x1);
        });
    // Both calls go in one Run, so that the bank change is made while the reads are still on their
    // way.
    Run(
        [&]
        {
            fBox->UpdateInterestingMixParams();
            fBox->SetAudioBankControl(0x100);
        });
    simrig::Settle();
    EXPECT_TRUE(fBox->AreReadsSuspended());
    // The drop covers the assignments too, not only the bank word: the device holds phones 3, but
    // the box still shows 0.
    EXPECT_EQ(fBox->GetPhonesAssign(), 0u);
    EXPECT_EQ(fBox->GetAudioBankControl(), 0x100u);
    // The next report reads again and applies.
    ASSERT_TRUE(fSim->SendStatus(SimFxDSPModel::kStatusMixChanged));
    simrig::Settle();
    EXPECT_FALSE(fBox->AreReadsSuspended());
    EXPECT_EQ(fBox->GetPhonesAssign(), 3u);
    // The host's write has replaced the 0x1 put there earlier, so the read returns 0x100 with the
    // fixed bits 0x010A0000.
    EXPECT_EQ(fBox->GetAudioBankControl(), 0x010A0100u) << "the word as the device holds it";
}
} // namespace
