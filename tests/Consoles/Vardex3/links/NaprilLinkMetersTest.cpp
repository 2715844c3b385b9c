// The Napril link's level meters: the first model's schedule of meter groups read on the tick, the
// second model's meter thread and its hand-over, failed reads, and the driver calls of one tick.
#include "NaprilLinkRig.h"

#include "model/ParamID.h"
#include "model/UIControl.h"
#include "support/BoundedWait.h"
#include "usb/NaprilModel1.h"
#include "usb/NaprilModel2.h"
#include "usb/NaprilServiceClient.h"

#include <algorithm>
#include <cmath>

using namespace NaprilParam;

namespace
{
// A control that shows a Value.
class Shown : public UIControl
{
public:
    void SetValue(Value*, float) override {}
};

// The register of bank meter n of a kind, as the packed read takes it.
uint32_t MeterRegister(uint32_t base, int meter, int kind)
{
    return (base | SimNapril::kMeterBit) + uint32_t(Napril::GetMeterOffset(meter, kind));
}

uint32_t Base(DevType kind)
{
    return kind == CoreDeviceNapril::kNaprilII
               ? Napril2::s_extra_addresses[Napril2::ExtraAddresses::kMeterBase]
               : Napril1::s_extra_addresses[Napril1::ExtraAddresses::kMeterBase];
}

// Calls one connection made since the log was cleared.
size_t CallsOf(SimNapril::Unit& unit, uint32_t connection)
{
    size_t n = 0;
    for (SimNapril::Transfer const& t : unit.Log())
        n += t.connection == connection;
    return n;
}
} // namespace

using NaprilLinkMeters = NaprilLinkRig;

TEST(NaprilMeterIDs, OffsetsWordsAndAddresses)
{
    EXPECT_EQ(Napril::CompMeter(3), (Napril::MeterID{3, -1}));
    EXPECT_EQ(Napril::GetMeterOffset(0, 0), 0);
    EXPECT_EQ(Napril::GetMeterOffset(5, 1), 21);
    EXPECT_EQ(Napril::GetMeterOffset(45, 3), 183);
    EXPECT_EQ(Napril::GetMeterOffset(0x2000, 0), -32768) << "a signed 16-bit offset";
    EXPECT_EQ(Napril::ConvertMeterValue(0x40000000), 0.5);
    EXPECT_EQ(Napril::ConvertMeterValue(0x80000000), -1.0);
    EXPECT_EQ(Napril::ConvertMeterValue(0), 0.0);
}

TEST_F(NaprilLinkMeters, MeterReadsGoToTheirAddresses)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    const uint32_t base = Base(15);
    Napril::NP* np = fLink->GetRegisterModel();
    NaprilServiceClient* client = fLink->GetServiceClient();
    unit.ClearLog();
    std::vector<float> levels;
    // A bank: (base | meter space) + offset, packed; a single meter: (base + offset) | meter
    // space; a compressor meter: its table entry | meter space.
    EXPECT_TRUE(np->ReadAndAppendUpToSixteenMeters(16, 0, levels, client));
    EXPECT_EQ(levels.size(), 16u);
    EXPECT_TRUE(np->ReadAndAppendUpToSixteenMeters(30, 1, levels, client));
    EXPECT_EQ(levels.size(), 22u) << "the first model has 36 bank meters";
    EXPECT_TRUE(Napril::ReadMeters({Napril::MeterID{5, 1}, Napril::CompMeter(7)}, levels, np, client));
    EXPECT_EQ(levels.size(), 2u);
    const std::vector<SimNapril::Transfer> log = unit.Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].address, (base | SimNapril::kMeterBit) + 64);
    EXPECT_EQ(log[0].flags, SimNapril::kPackedMeterRead);
    EXPECT_EQ(log[1].address, (base | SimNapril::kMeterBit) + 121);
    // The listed meters, in the fewest transfers.
    std::vector<uint32_t> singles;
    for (size_t i = 2; i < log.size(); ++i)
        for (uint32_t k = 0; k < std::max(log[i].count, 1u); ++k)
            singles.push_back(log[i].address + k * log[i].step);
    std::sort(singles.begin(), singles.end());
    const uint32_t comp7 = Napril1::s_extra_addresses[Napril1::ExtraAddresses::kCompMeters + 7];
    std::vector<uint32_t> want{(base + 21) | SimNapril::kMeterBit, comp7 | SimNapril::kMeterBit};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(singles, want);
}

TEST_F(NaprilLinkMeters, TheFirstModelReadsItsScheduleSkippingGroupsNothingShows)
{
    BuildOn("napril1");
    // Nothing shown: every round of the schedule finds nothing, so each tick reads the group it
    // started from and moves on by one.
    std::vector<uint32_t> groups;
    for (size_t k = 0; k < CoreDeviceNapril::kMeterSchedule.size(); ++k)
    {
        fLink->UpdateLevelMeters();
        groups.push_back(fLink->GetCurrentMeterGroup());
    }
    EXPECT_EQ(groups, std::vector<uint32_t>(CoreDeviceNapril::kMeterSchedule.begin(),
                                            CoreDeviceNapril::kMeterSchedule.end()));
    EXPECT_EQ(fLink->GetMeterScheduleIndex(), 0u);

    // Only an output's RMS meter shown: every tick reads group 5.
    Shown control;
    V(4, 1, 0, kOutputLevelRms)->SetUIControl(&control);
    for (int k = 0; k < 6; ++k)
    {
        fLink->UpdateLevelMeters();
        EXPECT_EQ(fLink->GetCurrentMeterGroup(), 5u);
    }
    V(4, 1, 0, kOutputLevelRms)->DisconnectUIControl(&control);
}

TEST_F(NaprilLinkMeters, FirstModelMeterWordsBecomeLevels)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    const uint32_t base = Base(15);
    unit.Poke(MeterRegister(base, 2, 1), 0x40000000);  // input 0 before the effects, peak
    unit.Poke(MeterRegister(base, 3, 1), 0x80000000);  // input 1, peak
    unit.Poke(MeterRegister(base, 2, 0), 0x40000000);  // input 0, RMS
    unit.Poke(MeterRegister(base, 14, 1), 0x20000000); // mix bus 0 left, peak (group 1)
    // The compressor of input 0 changes nothing; output 0's reduces.
    const uint32_t comp0 = Napril1::s_extra_addresses[Napril1::ExtraAddresses::kCompMeters];
    const uint32_t comp5 = Napril1::s_extra_addresses[Napril1::ExtraAddresses::kCompMeters + 5];
    unit.Poke(comp0 | SimNapril::kMeterBit, 0x7FFFFFFF);
    unit.Poke(comp5 | SimNapril::kMeterBit, 0x10000000);
    // One full round reads every group.
    for (size_t k = 0; k < CoreDeviceNapril::kMeterSchedule.size(); ++k)
        fLink->UpdateLevelMeters();
    EXPECT_EQ(Hw(1, 0, 0, kInputLevelPre), 0.5f);
    EXPECT_EQ(Hw(1, 1, 0, kInputLevelPre), -1.0f);
    EXPECT_FLOAT_EQ(Hw(1, 0, 0, kInputLevelPreRms), std::sqrt(0.5f));
    EXPECT_EQ(Hw(3, 0, 0, kBusLevelMeterL), 0.25f);
    EXPECT_NEAR(Hw(1, 0, kPageComp, kCompGainReduction), 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(Hw(4, 0, kPageComp, kCompGainReduction), 1.0f - std::sqrt(0.125f));

    // A failed read shows nothing new: the meters keep what they showed.
    unit.Poke(MeterRegister(base, 2, 1), 0x20000000);
    unit.InjectFault(SimNapril::kReadQuadletBlock, SimNapril::Fault::kBadStatus, 100);
    for (size_t k = 0; k < CoreDeviceNapril::kMeterSchedule.size(); ++k)
        fLink->UpdateLevelMeters();
    EXPECT_EQ(Hw(1, 0, 0, kInputLevelPre), 0.5f);
}

TEST_F(NaprilLinkMeters, OutputPairsFollowTheFirstOutputsFaderAndMonitorLevel)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    const uint32_t base = Base(15);
    unit.Poke(MeterRegister(base, 30, 0), 0x40000000); // output 0 RMS: sqrt(0.5)
    unit.Poke(MeterRegister(base, 31, 0), 0x40000000);
    V(4, 0, 0, kOutputFader)->SetHardwareValue(0.5f, 0);
    V(4, 0, kPageMaster, kMasterFaderEnable)->SetHardwareValue(1.0f, 0);
    V(6, 0, 0, kMonitorLevel)->SetHardwareValue(0.5f, 0);
    for (size_t k = 0; k < CoreDeviceNapril::kMeterSchedule.size(); ++k)
        fLink->UpdateLevelMeters();
    EXPECT_FLOAT_EQ(Hw(4, 0, 0, kOutputLevelRms), std::sqrt(0.5f) * 0.25f);
    EXPECT_FLOAT_EQ(Hw(4, 1, 0, kOutputLevelRms), std::sqrt(0.5f) * 0.25f);
}

TEST_F(NaprilLinkMeters, TheSecondModelsThreadHandsOverCompletePasses)
{
    SimNapril::Unit& unit = BuildOn("napril2");
    ASSERT_TRUE(fLink->HasMeterThread());
    const uint32_t base = Base(21);
    unit.Poke(MeterRegister(base, 2, 1), 0x40000000);  // input 0 before the effects, peak
    unit.Poke(MeterRegister(base, 14, 0), 0x40000000); // mix bus 0 left, RMS
    unit.Poke(MeterRegister(base, 28, 1), 0x20000000); // output 0, peak
    const uint32_t comp0 = Napril2::s_extra_addresses[Napril2::ExtraAddresses::kCompMeters];
    unit.Poke(comp0 | SimNapril::kMeterBit, 0x10000000);
    V(4, 0, 0, kOutputFader)->SetHardwareValue(1.0f, 0);
    if (Value* master = V(4, 0, kPageMaster, kMasterFaderEnable))
        master->SetHardwareValue(0.0f, 0);
    // A tick that takes a pass releases the thread into a pass that starts after it, and so after
    // the words above; the next tick shows that pass.
    const uint64_t taken = fLink->GetMeterPassesTaken();
    testsupport::SpinUntil(
        [&]
        {
            fLink->UpdateLevelMeters();
            return fLink->GetMeterPassesTaken() > taken;
        },
        testsupport::kGuardMs, "a tick that takes a meter pass");
    const uint64_t fresh = fLink->GetMeterPassesTaken() + 1;
    testsupport::SpinUntil([&] { return fLink->GetMeterPassesRead() >= fresh; }, testsupport::kGuardMs,
                           "a meter pass begun after the tick");
    fLink->UpdateLevelMeters();
    ASSERT_EQ(fLink->GetMeterPassesTaken(), fresh);
    EXPECT_EQ(Hw(1, 0, 0, kInputLevelPre), 0.5f);
    EXPECT_FLOAT_EQ(Hw(3, 0, 0, kBusLevelMeterLRms), std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(Hw(4, 0, 0, kOutputLevel), 0.25f);
    EXPECT_FLOAT_EQ(Hw(1, 0, kPageComp, kCompGainReduction), 1.0f - std::sqrt(0.125f));

    // Two ticks between two passes: the second takes nothing and changes nothing.
    V(1, 0, 0, kInputLevelPre)->SetHardwareValue(0.0f, 0);
    const uint64_t before = fLink->GetMeterPassesTaken();
    for (int k = 0; k < 2 && fLink->GetMeterPassesTaken() == before; ++k)
        fLink->UpdateLevelMeters();
    // Either no pass was ready twice, or the first took one and the second found none.
    EXPECT_LE(fLink->GetMeterPassesTaken(), before + 1);
}

TEST_F(NaprilLinkMeters, FailedMeterPassesAreNeverHandedOver)
{
    SimNapril::Unit& unit = Plug("napril2");
    // Every bank read fails from the start (the link itself makes none while it is built).
    unit.InjectFault(SimNapril::kReadQuadletBlock, SimNapril::Fault::kBadStatus, 1000000);
    Build(CoreDeviceNapril::kNaprilII, UIDOf(unit));
    V(1, 0, 0, kInputLevelPre)->SetHardwareValue(0.75f, 0);
    // Several passes' reads have failed.
    testsupport::SpinUntil(
        [&]
        {
            size_t failed = 0;
            for (SimNapril::Transfer const& t : unit.Log())
                failed += t.status == SimNapril::kStatusInjected;
            return failed >= 12;
        },
        testsupport::kGuardMs, "two failed meter passes");
    for (int k = 0; k < 5; ++k)
        fLink->UpdateLevelMeters();
    EXPECT_EQ(fLink->GetMeterPassesRead(), 0u) << "a pass completed while every read failed";
    EXPECT_EQ(fLink->GetMeterPassesTaken(), 0u);
    EXPECT_EQ(Hw(1, 0, 0, kInputLevelPre), 0.75f);
}

TEST_F(NaprilLinkMeters, TheMeterThreadSurvivesBuildAndTeardownOnASlowInterface)
{
    SimNapril::Unit& unit = Plug("napril2");
    unit.SetCallDelay(500);
    const std::string uid = UIDOf(unit);
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE(round);
        Build(CoreDeviceNapril::kNaprilII, uid);
        ASSERT_TRUE(fLink->HasMeterThread());
        // Torn down at once, mid-pass, after a pass was handed over, or while one waits.
        for (int tick = 0; tick < round % 4; ++tick)
        {
            const uint64_t taken = fLink->GetMeterPassesTaken();
            testsupport::SpinUntil(
                [&]
                {
                    fLink->UpdateVardexState(false);
                    fLink->UpdateLevelMeters();
                    return fLink->GetMeterPassesTaken() > taken;
                },
                testsupport::kGuardMs, "a meter pass on the slow interface");
        }
        fLink.reset();
        EXPECT_EQ(unit.OpenConnections(), 0u);
    }
}

TEST_F(NaprilLinkMeters, ATickMakesOneDriverCallOnTheMainConnection)
{
    {
        SimNapril::Unit& unit = BuildOn("napril1");
        for (size_t k = 0; k < CoreDeviceNapril::kMeterSchedule.size(); ++k)
        {
            unit.ClearLog();
            fLink->UpdateVardexState(false);
            fLink->UpdateLevelMeters();
            const uint32_t group = fLink->GetCurrentMeterGroup();
            // The bank groups are one packed read; the compressor group the few transfers its
            // eight registers group into.
            EXPECT_EQ(unit.Log().size(), group == 6 ? 4u : 1u) << "group " << group;
        }
    }
    SimNapril::Unit& unit = BuildOn("napril2");
    // The main connection was opened first, the meter thread's second.
    for (int k = 0; k < 5; ++k)
    {
        unit.ClearLog();
        fLink->UpdateVardexState(false);
        fLink->UpdateLevelMeters();
        EXPECT_EQ(CallsOf(unit, 1), 1u) << "the top panel's flag word only";
    }
}
