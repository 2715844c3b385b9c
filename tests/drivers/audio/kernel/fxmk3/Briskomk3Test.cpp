// The Briskomk3 and its hybrid: layout rows per rate, bank and bus, the frame they share with the
// interface, and both models on the simulated interface (names, clock sources, the meter option
// word and the clip clear after it, the converter, and which device reads are dropped while the
// host's bank change is pending).
#include <gtest/gtest.h>

#include "Mk3TestKit.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskomk3.h"

// Checks two box models at two levels. The layout tests put a bare box in a BoxRig, without device
// or engine, and use the subclasses declared here so that fStatusChannels can switch between
// FireWire (2) and USB (4) frames on the simulated FireWire bus. The fixture tests start the real
// device and compare the box's getters, the engine's properties and streams, and the interface's
// registers. State changes go through Run, and Settle must follow a device-side change before its
// result is read.
MK3_TEST_BOX(TestBriskomk3, com_orvo_driver_FWA_BoxBriskomk3)
OSDefineMetaClassAndStructors(TestBriskomk3, com_orvo_driver_FWA_BoxBriskomk3)
MK3_TEST_BOX(TestBriskomk3Hybrid, com_orvo_driver_FWA_BoxBriskomk3Hybrid)
OSDefineMetaClassAndStructors(TestBriskomk3Hybrid, com_orvo_driver_FWA_BoxBriskomk3Hybrid)

namespace
{
constexpr UInt32 kBriskomk3 = 23;
constexpr UInt32 kBriskomk3Hybrid = 55;
// Bits 0 and 1 turn on optical inputs A and B, bits 8 and 9 outputs A and B, and bits from 16 up
// choose each bank's kind: 0x100 is output A as ADAT, 0x40100 the same bank as TOSLink. The last
// word carries kinds with no bank on.
const std::vector<UInt32> kBanks = {0,     0x1,      0x2,      0x100,    0x200,
                                    0x303, 0x550303, 0x140201, 0x410102, 0x00AA0000};

TEST(Briskomk3Layout, RowsByRateBankAndBus)
{
    mk3test::BoxRig rig;
    auto* box = new TestBriskomk3;
    // The rig owns the box from here, even when Init fails: it stores the pointer before it can
    // fail and releases the box in its destructor, so the test must not release it.
    ASSERT_TRUE(rig.Init(kBriskomk3, box));
    // Positions count from the start of the frame, status channels included, while the channel
    // counts leave them out. First row: 2 status + 18 output channels make 20 slots; Phones at 16
    // takes two, so 18 and 19 stay spare. The scope offset is compared only in rows with a scope,
    // so the 0 elsewhere checks nothing.
    mk3test::CheckRows(
        rig, box->fStatusChannels,
        {
            {"FireWire 44.1 kHz, all banks off: Phones, then two spare slots", 2, 44100, 0,
             "Main Out:2 Analog:4 AES/EBU:12 S/PDIF:14 Phones:16", 18,
             "Analog:4 AES/EBU:12 S/PDIF:14 Return:2 Reverb:18", 18, true, 48},
            {"FireWire 96 kHz, both output banks ADAT: four slots each, no Phones, Reverb or scope", 2, 96000,
             0x300, "Main Out:2 Analog:4 AES/EBU:12 S/PDIF:14 ADAT Optical A:16 ADAT Optical B:20", 22,
             "Analog:4 AES/EBU:12 S/PDIF:14 Return:2", 14, false, 0},
            {"FireWire 44.1 kHz, output A TOSLink: four slots", 2, 44100, 0x40100,
             "Main Out:2 Analog:4 AES/EBU:12 S/PDIF:14 Phones:16 TOSLINK A:20", 22,
             "Analog:4 AES/EBU:12 S/PDIF:14 Return:2 Reverb:18", 18, true, 48},
            {"USB 44.1 kHz, both inputs ADAT", 4, 44100, 0x3,
             "Main Out:4 Analog:6 AES/EBU:14 S/PDIF:16 Phones:18", 16,
             "Analog:6 AES/EBU:14 S/PDIF:16 Return:4 Reverb:20 ADAT Optical A:22 ADAT Optical B:30", 34, true,
             54},
            {"FireWire 192 kHz, banks on: Main Out and Analog, Return and Analog", 2, 192000, 0x303,
             "Main Out:2 Analog:4", 10, "Analog:4 Return:2", 10, false, 0},
        });
    // Runs 2 buses x 6 rate codes x 10 bank words, 120 layouts, and leaves the box in the last of
    // them, so it comes after the rows.
    mk3test::CheckEveryLayoutFitsTheFrame(rig, kBriskomk3, box->fStatusChannels, kBanks);
}

TEST(Briskomk3Layout, HybridRowsByRateBankAndBus)
{
    mk3test::BoxRig rig;
    auto* box = new TestBriskomk3Hybrid;
    ASSERT_TRUE(rig.Init(kBriskomk3Hybrid, box));
    // The second row shows the spare slots by arithmetic: 4 status + 26 channels end the frame at
    // 30, ADAT takes the eight slots from 22, and Phones ends at 20, which leaves 20 and 21
    // unused. In the third, TOSLink starts at 20 in a frame of 22, so it has two slots where the
    // other model has four.
    mk3test::CheckRows(rig, box->fStatusChannels,
                       {
                           {"USB 44.1 kHz, all banks off: no spare slots", 4, 44100, 0,
                            "Main Out:4 Analog:6 AES/EBU:14 S/PDIF:16 Phones:18", 16,
                            "Analog:6 AES/EBU:14 S/PDIF:16 Return:4 Reverb:20", 18, true, 54},
                           {"USB 44.1 kHz, output A ADAT: the spare slots appear", 4, 44100, 0x100,
                            "Main Out:4 Analog:6 AES/EBU:14 S/PDIF:16 Phones:18 ADAT Optical A:22", 26,
                            "Analog:6 AES/EBU:14 S/PDIF:16 Return:4 Reverb:20", 18, true, 54},
                           {"FireWire 44.1 kHz, output A TOSLink: two slots", 2, 44100, 0x40100,
                            "Main Out:2 Analog:4 AES/EBU:12 S/PDIF:14 Phones:16 TOSLINK A:20", 20,
                            "Analog:4 AES/EBU:12 S/PDIF:14 Return:2 Reverb:18", 18, true, 48},
                       });
    mk3test::CheckEveryLayoutFitsTheFrame(rig, kBriskomk3Hybrid, box->fStatusChannels, kBanks);
}

class Briskomk3Test : public mk3test::Mk3Fixture
{
public:
    com_orvo_driver_FWA_BoxBriskomk3* Brisko() const
    {
        return OSDynamicCast(com_orvo_driver_FWA_BoxBriskomk3, fBox);
    }
    std::string EntryName(unsigned index)
    {
        // Zeroed first, so an index for which no name is written comes back as an empty string.
        char name[32] = {};
        fBox->DetermineClockSourceName(name, sizeof name, int(index), index);
        return name;
    }
};

TEST_F(Briskomk3Test, BothModelsStartWithTheirNamesAndClockSources)
{
    struct Model
    {
        UInt32 type;
        const char* name;
        bool hybrid;
        UInt32 outLatency, inLatency;
    };
    for (const Model model : {Model{kBriskomk3, "Orvo Briskomk3", false, 18, 19},
                              Model{kBriskomk3Hybrid, "Orvo Briskomk3 Hybrid", true, 15, 15}})
    {
        SCOPED_TRACE(model.name);
        ASSERT_TRUE(Start(model.type));
        EXPECT_STREQ(fBox->GetBaseDeviceName(), model.name);
        EXPECT_EQ(fBox->IsHybrid(), model.hybrid);
        EXPECT_EQ(fBox->ShouldAlignBufferQuadlets(), model.hybrid);
        EXPECT_EQ(fBox->GetOutputLatency(), model.outLatency);
        EXPECT_EQ(fBox->GetInputLatency(), model.inLatency);
        // The engine keeps a stream for each table entry whatever the layout; EngineLayout picks
        // out the available ones. ADAT and TOSLINK on the same optical bank are separate streams.
        EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionOutput), 9u);
        EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionInput), 9u);
        for (UInt32 selector = 0; selector < 9; selector++)
            EXPECT_EQ(fBox->Gestalt(selector), selector <= 2 || selector == 7) << selector;
        // Streams are looked up by starting channel ID. The analog output begins at 3, not 1, as
        // this model also has a Main Out pair.
        EXPECT_EQ(fBox->GetAnalogStream(kIOAudioStreamDirectionInput),
                  static_cast<IOAudioStream*>(Stream(true, 1)));
        EXPECT_EQ(fBox->GetAnalogStream(kIOAudioStreamDirectionOutput),
                  static_cast<IOAudioStream*>(Stream(false, 3)));

        struct Case
        {
            UInt32 rate, banks;
            const char* names;
            const char* entry4;
        };
        // The comma that ends each list is no typo: ClockNames puts commas before names, so the
        // last source has a valid id but an empty name. At 192 kHz the optical sources leave the
        // list even with both banks on, yet entry 4 is still named by its bank's kind.
        for (const Case c : {
                 Case{48000, 0, "Internal,Word Clock,S/PDIF,AES/EBU,SMPTE,", "TOSLINK A"},
                 Case{48000, 0x1, "Internal,Word Clock,S/PDIF,AES/EBU,ADAT Optical A,SMPTE,",
                      "ADAT Optical A"},
                 Case{44100, 0x10001, "Internal,Word Clock,S/PDIF,AES/EBU,TOSLINK A,SMPTE,", "TOSLINK A"},
                 Case{96000, 0x2, "Internal,Word Clock,S/PDIF,AES/EBU,ADAT Optical B,SMPTE,", "TOSLINK A"},
                 Case{192000, 0x3, "Internal,Word Clock,SMPTE,", "ADAT Optical A"},
             })
        {
            SCOPED_TRACE(c.names);
            Set(c.rate, c.banks);
            Run([&] { fBox->MaybeChangeClockSource(); });
            EXPECT_EQ(ClockNames(), c.names);
            EXPECT_EQ(EntryName(4), c.entry4) << "the optical A entry by its bank's kind; TOSLINK A when off";
            EXPECT_EQ(EntryName(99), "") << "outside the table: nothing";
            EXPECT_EQ(EngineLayout(false), mk3test::BoxLayout(fBox, false));
            EXPECT_EQ(EngineLayout(true), mk3test::BoxLayout(fBox, true));
        }
        // Start overwrites the fixture's bus and device pointers, so the running device has to be
        // stopped before the next model starts.
        Restart();
    }
}

TEST_F(Briskomk3Test, MeterOptionWordThenClipClear)
{
    ASSERT_TRUE(Start(kBriskomk3));
    fIface->ClearAccesses();
    Run(
        [&]
        {
            EXPECT_TRUE(fBox->SetOptionWord(1, 0x0000290D));
            EXPECT_TRUE(fBox->SetOptionWord(1, 0x0000290D)); // unchanged: nothing written again
            EXPECT_FALSE(fBox->SetOptionWord(0, 0x290D));
        });
    // Kept as one list in access order, so the comparison proves that the clip clear follows the
    // meter word and that the repeated call wrote neither register.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const SimFireWireInterface::Access& a : fIface->Accesses())
        if (a.write && (a.address == 0xf0000b24 || a.address == 0xf0000b1c))
            writes.emplace_back(a.address, a.value);
    EXPECT_EQ(writes,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0xf0000b24, 0x2905}, {0xf0000b1c, 0x00200000}}));
    // Bit 3 of the option word goes to this register instead of the meter word: 0x290D splits into
    // 0x2905 for the meter mode and 0x8 for the word-clock output.
    EXPECT_EQ(fIface->Register(0xf0000b14) & 0x08000000u, 0x08000000u) << "word-clock output";
    EXPECT_EQ(Brisko()->GetMeterModeWord(), 0x2905u);
    EXPECT_EQ(fBox->OptionWord(1), 0u);

    // The converter: written once, told to the engine.
    Run(
        [&]
        {
            fBox->SetSampleRateConverters(3);
            fBox->SetSampleRateConverters(3);
        });
    EXPECT_EQ(fIface->WritesTo(0xf0000c90), (std::vector<uint32_t>{3}));
    EXPECT_EQ(EngineNumber("SampleRateConvKey"), 3u);

    // The front panel's meter mode comes back as option word 1 (with the word-clock output bit).
    ASSERT_TRUE(fSim->FrontPanelWord(0xf0000b24, 0x0000C1A03));
    simrig::Settle();
    EXPECT_EQ(Brisko()->GetMeterModeWord(), 0x1A03u) << "bits 0-2, 8-13";
    // 0xC1A03 loses its high bits and becomes 0x1A03; the 0x8 comes from the word-clock output
    // that SetOptionWord turned on above, so this value depends on the earlier step.
    EXPECT_EQ(EngineNumber("OptionMeterWord"), 0x1A0Bu);
}

TEST_F(Briskomk3Test, OnlyTheBriskomk3ReadsItsMeterModeAtStart)
{
    struct Model
    {
        UInt32 type;
        UInt32 meterMode;
    };
    for (const Model model : {Model{kBriskomk3, 0x0203}, Model{kBriskomk3Hybrid, 0}})
    {
        SCOPED_TRACE(model.type);
        // The register is filled before the device starts, so a non-zero meter mode can only come
        // from a read made during the start.
        ASSERT_TRUE(Start(model.type, [](SimRegisterAccess& regs) { regs.Put(0xf0000b24, 0x0203); }));
        EXPECT_EQ(Brisko()->GetMeterModeWord(), model.meterMode);
        // EngineNumber gives 0xDEADBEEF for an absent property, so the hybrid's 0 means that the
        // engine does publish the word.
        EXPECT_EQ(EngineNumber("OptionMeterWord"), model.meterMode);
        Restart();
    }
}

TEST_F(Briskomk3Test, ReadsDroppedWhileTheHostsBankChangeIsPending)
{
    ASSERT_TRUE(Start(kBriskomk3Hybrid));
    // Changes the registers behind the driver's back, with no status report; the box learns of
    // them only through the reads started below.
    fIface->WithRegisters(
        [](SimRegisterAccess& regs)
        {
            regs.Put(0xf0000c04, 0x3);
            regs.Put(0xf0000c94, 0x1);
            regs.Put(0xf0000b14, regs.Get(0xf0000b14) | 0x08000000);
            regs.Put(0xf0000c90, 5);
            regs.Put(0xf0000b24, 0x0102);
        });
    Run(
        [&]
        {
            // The order matters: the reads are requested first and the bank change follows in the
            // same Run, so the replies meet a pending change.
            fBox->UpdateInterestingMixParams();
            fBox->SetAudioBankControl(0x100);
        });
    simrig::Settle();
    EXPECT_TRUE(fBox->AreReadsSuspended());
    EXPECT_EQ(fBox->GetPhonesAssign(), 0u) << "optical/phones dropped";
    EXPECT_EQ(fBox->GetAudioBankControl(), 0x100u) << "bank dropped";
    EXPECT_EQ(fBox->GetWordOutMode(), 0u) << "configuration dropped";
    // Converter and meter mode are never held back.
    EXPECT_EQ(EngineNumber("SampleRateConvKey"), 5u);
    EXPECT_EQ(Brisko()->GetMeterModeWord(), 0x0102u);
    // No 0x8 here, although the word-clock bit is set in the interface: the configuration read
    // that carries it was dropped.
    EXPECT_EQ(EngineNumber("OptionMeterWord"), 0x0102u);

    // The mixer-change report ends the suspension and brings new reads, which now deliver the
    // phones value dropped before. The bank stays 0x100 because the host's write has replaced the
    // 0x1 put in the register.
    ASSERT_TRUE(fSim->SendStatus(SimFxDSPModel::kStatusMixChanged));
    simrig::Settle();
    EXPECT_FALSE(fBox->AreReadsSuspended());
    EXPECT_EQ(EngineNumber("PhonesAssign"), 3u);
    EXPECT_EQ(fBox->GetAudioBankControl(), 0x100u) << "the device holds the host's word now";
}
} // namespace
