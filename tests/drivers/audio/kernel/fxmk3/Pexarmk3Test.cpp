// The Pexar mk3 and its hybrid: layout rows per rate and bus, the frame it shares with the
// interface, and both models on the simulated interface (names, clock sources, no option words or
// banks, front-panel assignments through work event 1).
#include <gtest/gtest.h>

#include "Mk3TestKit.h"
#include "device/models/com_orvo_driver_FWA_BoxPexarmk3.h"

// Exercises the box in two ways. A bare box in a rig is first put through a table of bus, rate and
// bank combinations, with its stream positions, slot counts and scope compared with fixed rows.
// Then each model in turn is started on the simulated interface, where the engine's streams, the
// register writes and the clock source names are read back. The second part needs its steps in
// order, since the quad-rate checks at the end change the rate that the earlier ones rely on.
MK3_TEST_BOX(TestPexarmk3, com_orvo_driver_FWA_BoxPexarmk3Hybrid)
OSDefineMetaClassAndStructors(TestPexarmk3, com_orvo_driver_FWA_BoxPexarmk3Hybrid)

namespace
{
constexpr UInt32 kPexarmk3 = 25;
constexpr UInt32 kPexarmk3Hybrid = 48;

TEST(Pexarmk3Layout, RowsByRateAndBus)
{
    mk3test::BoxRig rig;
    auto* box = new TestPexarmk3;
    ASSERT_TRUE(rig.Init(kPexarmk3Hybrid, box));
    // Each row gives bus (2 FireWire, 4 USB), rate, bank word, output layout and slots, input
    // layout and slots, then scope state and offset. USB moves each stream up by two: Main Out
    // goes from 2 to 4, and the scope offset from 42 to 48.
    mk3test::CheckRows(
        rig, box->fStatusChannels,
        {
            {"FireWire 44.1 kHz: frame of 20 slots in", 2, 44100, 0,
             "Main Out:2 Analog:4 S/PDIF:14 Phones:12", 14, "Analog:4 S/PDIF:12 Return:2 Reverb:16", 18, true,
             42},
            {"USB 44.1 kHz: two padding slots out", 4, 44100, 0, "Main Out:4 Analog:6 S/PDIF:16 Phones:14",
             16, "Analog:6 S/PDIF:14 Return:4 Reverb:18", 16, true, 48},
            {"FireWire 96 kHz: the scope stays on, no Reverb", 2, 96000, 0,
             "Main Out:2 Analog:4 S/PDIF:14 Phones:12", 14, "Analog:4 S/PDIF:12 Return:2", 14, true, 42},
            {"FireWire 192 kHz: Phones stays, two padding slots, no S/PDIF or scope", 2, 192000, 0x303,
             "Main Out:2 Analog:4 Phones:12", 14, "Analog:4 Return:2", 10, false, 0},
            {"USB 176.4 kHz", 4, 176400, 0, "Main Out:4 Analog:6 Phones:14", 12, "Analog:6 Return:4", 12,
             false, 0},
        });
    EXPECT_EQ(box->GetAudioBankControl(), 0u) << "no banks on this model";
    mk3test::CheckEveryLayoutFitsTheFrame(rig, kPexarmk3Hybrid, box->fStatusChannels, {0});
}

class Pexarmk3Test : public mk3test::Mk3Fixture
{
};

TEST_F(Pexarmk3Test, BothModelsStartWithTheirNamesAndClockSources)
{
    struct Model
    {
        UInt32 type;
        const char* name;
        bool hybrid;
        // The plain model has four return bits and the hybrid five, so the same device word gives
        // them different values.
        UInt32 returnBits;
    };
    for (const Model model : {Model{kPexarmk3, "Orvo Pexar mk3", false, 0xF00},
                              Model{kPexarmk3Hybrid, "Orvo Pexar mk3 Hybrid", true, 0x1F00}})
    {
        SCOPED_TRACE(model.name);
        ASSERT_TRUE(Start(model.type));
        EXPECT_STREQ(fBox->GetBaseDeviceName(), model.name);
        EXPECT_EQ(fBox->IsHybrid(), model.hybrid);
        EXPECT_FALSE(fBox->ShouldAlignBufferQuadlets());
        EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionOutput), 4u);
        EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionInput), 4u);
        EXPECT_EQ(fBox->GetOutputLatency(), 20u);
        EXPECT_EQ(fBox->GetInputLatency(), 19u);
        // Only selectors 0 to 3 are answered with true; 4 to 8 must stay false.
        for (UInt32 selector = 0; selector < 9; selector++)
            EXPECT_EQ(fBox->Gestalt(selector), selector <= 3) << selector;
        EXPECT_EQ(fBox->GetAnalogStream(kIOAudioStreamDirectionInput),
                  static_cast<IOAudioStream*>(Stream(true, 1)));
        EXPECT_EQ(fBox->GetAnalogStream(kIOAudioStreamDirectionOutput),
                  static_cast<IOAudioStream*>(Stream(false, 3)));
        EXPECT_EQ(ClockNames(), "Internal,S/PDIF,SMPTE,");
        EXPECT_EQ(EngineLayout(false), "Main Out:2 Analog:4 S/PDIF:14 Phones:12");
        EXPECT_EQ(EngineLayout(true), "Analog:4 S/PDIF:12 Return:2 Reverb:16");

        // No option words, no banks.
        fIface->ClearAccesses();
        Run(
            [&]
            {
                EXPECT_FALSE(fBox->SetOptionWord(1, 0x290D));
                fBox->SetAudioBankControl(0x101);
                fBox->ClearClip();
            });
        EXPECT_TRUE(fIface->WritesTo(0xf0000b24).empty());
        EXPECT_TRUE(fIface->WritesTo(0xf0000c94).empty());
        EXPECT_TRUE(fIface->WritesTo(0xf0000b1c).empty());

        // A front-panel change of the assignments reaches the engine.
        ASSERT_TRUE(fSim->FrontPanelChange(0x00001F25, 0, false));
        simrig::Settle();
        EXPECT_EQ(EngineNumber("PhonesAssign"), 5u);
        EXPECT_EQ(EngineNumber("MainOutsAssignKey"), 0x20u);
        EXPECT_EQ(EngineNumber("ReturnAssignKey"), model.returnBits);

        // Quad rate: no S/PDIF stream or clock source.
        Set(192000, 0);
        Run([&] { fBox->MaybeChangeClockSource(); });
        EXPECT_EQ(ClockNames(), "Internal,SMPTE,");
        EXPECT_EQ(EngineLayout(false), "Main Out:2 Analog:4 Phones:12");
        EXPECT_EQ(EngineLayout(true), "Analog:4 Return:2");
        Restart();
    }
}
} // namespace
