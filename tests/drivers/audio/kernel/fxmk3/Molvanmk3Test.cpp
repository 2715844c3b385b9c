// The Molvan mk3: layout rows per rate and bank, the frame it shares with the interface, and the
// model on the simulated interface (names, clock sources, the hold-time option word, the device's
// changes, and its reads applied even just after the host's bank change).
#include <gtest/gtest.h>

#include "Mk3TestKit.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvanmk3.h"

// Checks one box model first as a bare box in a BoxRig, where fStatusChannels selects the frame
// type, and then on the started device. The device tests push changes from both sides, through the
// box's setters and through the simulated front panel, and compare registers, box getters and
// engine properties. Front-panel changes arrive asynchronously, so Settle comes before the checks
// that depend on them.
MK3_TEST_BOX(TestMolvanmk3, com_orvo_driver_FWA_BoxMolvanmk3)
OSDefineMetaClassAndStructors(TestMolvanmk3, com_orvo_driver_FWA_BoxMolvanmk3)

namespace
{
constexpr UInt32 kMolvanmk3 = 27;

TEST(Molvanmk3Layout, RowsByRateAndBank)
{
    mk3test::BoxRig rig;
    auto* box = new TestMolvanmk3;
    ASSERT_TRUE(rig.Init(kMolvanmk3, box));
    // Phones sits at slot 2, directly after the status channels, so the optical outputs can start
    // at 16. In the second row TOSLINK A takes 16 to 19 and ADAT B the eight slots from 20, which
    // ends the frame at 28: 2 status + 26 channels.
    mk3test::CheckRows(
        rig, box->fStatusChannels,
        {
            {"44.1 kHz, all banks off", 2, 44100, 0, "Analog:4 AES/EBU:12 S/PDIF:14 Phones:2", 14,
             "Analog:4 AES/EBU:12 S/PDIF:14 Return:2 Reverb:18", 18, true, 48},
            {"44.1 kHz, output A TOSLink (four slots), output B ADAT", 2, 44100, 0x40300,
             "Analog:4 AES/EBU:12 S/PDIF:14 Phones:2 TOSLINK A:16 ADAT Optical B:20", 26,
             "Analog:4 AES/EBU:12 S/PDIF:14 Return:2 Reverb:18", 18, true, 48},
            {"88.2 kHz, input A ADAT: four slots, no Reverb, no scope", 2, 88200, 0x1,
             "Analog:4 AES/EBU:12 S/PDIF:14 Phones:2", 14,
             "Analog:4 AES/EBU:12 S/PDIF:14 Return:2 ADAT Optical A:16", 18, false, 0},
            {"48 kHz, both inputs TOSLink", 2, 48000, 0x110003, "Analog:4 AES/EBU:12 S/PDIF:14 Phones:2", 14,
             "Analog:4 AES/EBU:12 S/PDIF:14 Return:2 Reverb:18 TOSLINK A:20 TOSLINK B:24", 26, true, 48},
            {"176.4 kHz, banks on: Phones and Analog, Return and Analog", 2, 176400, 0x303,
             "Analog:4 Phones:2", 10, "Analog:4 Return:2", 10, false, 0},
        });
    // The rows above use FireWire frames only; this pass also covers the layouts with four status
    // channels, over all six rate codes.
    mk3test::CheckEveryLayoutFitsTheFrame(rig, kMolvanmk3, box->fStatusChannels,
                                          {0, 0x1, 0x2, 0x100, 0x200, 0x303, 0x550303, 0x140201, 0x410102});
}

class Molvanmk3Test : public mk3test::Mk3Fixture
{
public:
    com_orvo_driver_FWA_BoxMolvanmk3* Molvan() const
    {
        // Gives null if the started box is of another class, so call it only after Start with this
        // model's type.
        return OSDynamicCast(com_orvo_driver_FWA_BoxMolvanmk3, fBox);
    }
};

TEST_F(Molvanmk3Test, StartsWithItsNameStreamsAndClockSources)
{
    ASSERT_TRUE(Start(kMolvanmk3));
    EXPECT_STREQ(fBox->GetBaseDeviceName(), "Orvo Molvan mk3");
    EXPECT_FALSE(fBox->IsHybrid());
    // One output fewer than inputs: the layouts have Phones on the output side where the inputs
    // have both Return and Reverb.
    EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionOutput), 8u);
    EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionInput), 9u);
    EXPECT_EQ(fBox->GetOutputLatency(), 18u);
    EXPECT_EQ(fBox->GetInputLatency(), 19u);
    for (UInt32 selector = 0; selector < 9; selector++)
        EXPECT_EQ(fBox->Gestalt(selector), selector <= 3) << selector;
    EXPECT_EQ(fBox->GetAnalogStream(kIOAudioStreamDirectionInput),
              static_cast<IOAudioStream*>(Stream(true, 1)));
    // Both directions begin their analog stream at channel ID 1, as no Main Out pair comes before
    // it.
    EXPECT_EQ(fBox->GetAnalogStream(kIOAudioStreamDirectionOutput),
              static_cast<IOAudioStream*>(Stream(false, 1)));

    struct Case
    {
        UInt32 rate, banks;
        const char* names;
    };
    // In 0x110003 the low bits turn on both optical inputs, and bits 16 and 20 make them TOSLink.
    // The final comma in each list stands for a last source with an id but an empty name.
    for (const Case c : {
             Case{48000, 0, "Internal,Word Clock,S/PDIF,AES/EBU,SMPTE,"},
             Case{48000, 0x1, "Internal,Word Clock,S/PDIF,AES/EBU,ADAT Optical A,SMPTE,"},
             Case{96000, 0x110003, "Internal,Word Clock,S/PDIF,AES/EBU,TOSLINK A,TOSLINK B,SMPTE,"},
             Case{192000, 0x110003, "Internal,Word Clock,SMPTE,"},
         })
    {
        SCOPED_TRACE(c.names);
        Set(c.rate, c.banks);
        Run([&] { fBox->MaybeChangeClockSource(); });
        EXPECT_EQ(ClockNames(), c.names);
        EXPECT_EQ(EngineLayout(false), mk3test::BoxLayout(fBox, false));
        EXPECT_EQ(EngineLayout(true), mk3test::BoxLayout(fBox, true));
        // The bank word reaches the register unchanged even at 192 kHz, where the optical clock
        // sources are not offered.
        EXPECT_EQ(fIface->Register(0xf0000c94), c.banks) << "written as set";
    }
}

TEST_F(Molvanmk3Test, HoldTimeOptionWord)
{
    ASSERT_TRUE(Start(kMolvanmk3));
    fIface->ClearAccesses();
    Run(
        [&]
        {
            EXPECT_TRUE(fBox->SetOptionWord(1, 0x2108));
            EXPECT_TRUE(fBox->SetOptionWord(1, 0x2108)); // unchanged: not written again
            EXPECT_FALSE(fBox->SetOptionWord(0, 0x2108));
            EXPECT_FALSE(fBox->SetOptionWord(2, 0x2108));
        });
    // 0x2108 is split: 0x2100 goes to the hold-time register and bit 3 becomes the word-clock
    // output bit checked below. A single entry proves that the repeated call wrote nothing.
    EXPECT_EQ(fIface->WritesTo(0xf0000b24), (std::vector<uint32_t>{0x2100}));
    EXPECT_TRUE(fIface->WritesTo(0xf0000b1c).empty()) << "the clip indicators are not cleared";
    EXPECT_EQ(fIface->Register(0xf0000b14) & 0x08000000u, 0x08000000u) << "word-clock output";
    EXPECT_EQ(Molvan()->GetHoldTimeWord(), 0x2100u);
    EXPECT_EQ(fBox->OptionWord(1), 0u);
    // Has to follow the check for no clip clear, because the access record keeps growing and this
    // call writes that same register.
    Run([&] { fBox->ClearClip(); });
    EXPECT_EQ(fIface->WritesTo(0xf0000b1c), (std::vector<uint32_t>{0x00200000}));

    // The front panel's hold times reach the engine as option word 1.
    ASSERT_TRUE(fSim->FrontPanelWord(0xf0000b24, 0x00001A00));
    simrig::Settle();
    EXPECT_EQ(Molvan()->GetHoldTimeWord(), 0x1A00u);
    // The word-clock output is still on from the first step, but on this model its 0x8 is not
    // merged into the published word.
    EXPECT_EQ(EngineNumber("OptionMeterWord"), 0x1A00u);
}

TEST_F(Molvanmk3Test, MixerChangeOnTheInterfaceBecomesWorkEvents)
{
    ASSERT_TRUE(Start(kMolvanmk3));
    // 0x1F23 packs three assignments: 3 for Phones, 0x20 for the main outs and 0x1F00 for the
    // return. In the bank word, 0x100 turns on output A and 0x00AA0000 holds the kinds, which make
    // that bank ADAT.
    ASSERT_TRUE(fSim->FrontPanelChange(0x00001F23, 0x00AA0100, false));
    simrig::Settle();
    EXPECT_EQ(EngineNumber("PhonesAssign"), 3u);
    EXPECT_EQ(EngineNumber("MainOutsAssignKey"), 0x20u);
    EXPECT_EQ(EngineNumber("ReturnAssignKey"), 0x1F00u) << "five return bits";
    EXPECT_EQ(EngineNumber("AudioBankControlKey"), 0x00AA0100u);
    EXPECT_EQ(EngineNumber("SMUXCurrentSetting"), 0x00AA0000u);
    EXPECT_EQ(EngineLayout(false), "Analog:4 AES/EBU:12 S/PDIF:14 Phones:2 ADAT Optical A:16");
}

TEST_F(Molvanmk3Test, ReadsAppliedJustAfterTheHostsBankChange)
{
    ASSERT_TRUE(Start(kMolvanmk3));
    // Set without a status report, so the new phones value can reach the box only through the
    // reads requested next.
    fIface->WithRegisters([](SimRegisterAccess& regs) { regs.Put(0xf0000c04, 0x3); });
    Run(
        [&]
        {
            // The reads are requested before the bank word changes; a model that suspends reads
            // would drop their replies and leave Phones at 0.
            fBox->UpdateInterestingMixParams();
            fBox->SetAudioBankControl(0x100);
        });
    simrig::Settle();
    EXPECT_FALSE(fBox->AreReadsSuspended());
    EXPECT_EQ(fBox->GetPhonesAssign(), 3u) << "no suspension on this model";
    EXPECT_EQ(EngineNumber("PhonesAssign"), 3u);
}
} // namespace
