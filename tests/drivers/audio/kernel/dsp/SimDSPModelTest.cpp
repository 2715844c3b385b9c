// The DSP box base against the simulated DSP register model: mixer writes, presets that come back
// through the status stream, front-panel changes, the sequencer overlay, the clock-source name,
// meters and the persistent word.
#include <functional>

#include "DSPBoxFixture.h"
#include "FakeInputBuffer.h"
#include "engine/FireWireInputBuffer.h"
#include "engine/InputBufferWatcherDSP.h"
#include "engine/InputBufferWatcherMIDI.h"
#include "SimModels/SimDSPModel.h"
#include "support/KernelLogCapture.h"

namespace
{

class SimDSPModelTest : public DSPBoxFixture
{
public:
    std::unique_ptr<SimBoxBehaviour> MakeBehaviour() override
    {
        auto model = std::make_unique<SimDSPModel>(20);
        fModel = model.get();
        return model;
    }
    // Hands the model's status quadlets to the box, as the input watcher does frame by frame;
    // idle frames (status byte 0) are not passed on.
    size_t DeliverStatus()
    {
        size_t n = 0;
        UInt8 q[4];
        while (fModel->TakeStatus(q))
        {
            if (q[0] > 7)
                fBox->UpdateDSPStatus(q);
            n++;
        }
        return n;
    }

    SimDSPModel* fModel = nullptr;
};

TEST_F(SimDSPModelTest, MixerWritesReachTheDSP)
{
    VardexState state{};
    state.buses[1].inputs[6] = {0x6400, 0x20, 0x01, 0, 0, 0, 0};
    state.buses[1].inputChangeMask = 1u << 6;
    state.buses[3].busVolume = 0x7000;
    state.buses[3].busOutput = 0x12;
    state.buses[3].busChangeFlags = 0x80000000;
    state.globalWord = 1u << 29 | 1u << 16;
    Run([&] { fBox->SetVardexState(&state); });
    const SimDSPModel::Mix mix = fModel->CurrentMix();
    EXPECT_EQ(mix.buses[1].inputs[6].volume, 0x64);
    EXPECT_EQ(mix.buses[1].inputs[6].pan, 0x20);
    EXPECT_EQ(mix.buses[1].inputs[6].switches, 1);
    EXPECT_EQ(mix.buses[3].volume, 0x70);
    EXPECT_EQ(mix.buses[3].output, 0x12);
    EXPECT_TRUE(fModel->MixReturn());
    EXPECT_EQ(fIface->Register(kRegPersistentData) & 1, 1u);
}

// The driver takes volumes, pans and switches only from the DSP's report: after a write the DSP
// reports each written bus once, in a round the driver completes.
TEST_F(SimDSPModelTest, WrittenBusesAreReportedBackInOneRoundEach)
{
    fProvider->SetLockedUp(true);
    fModel->SetFrontPanelPairing(6, true);
    DeliverStatus();
    VardexState state{};
    state.buses[1].inputs[6] = {0x6400, 0x20, 0x01, 0, 0, 0, 0};
    state.buses[1].inputs[9] = {0x1200, 0x40, 0x02, 0, 0, 0, 0};
    state.buses[1].inputChangeMask = 1u << 6 | 1u << 9;
    state.buses[3].busVolume = 0x7000;
    state.buses[3].busOutput = 0x12;
    state.buses[3].busChangeFlags = 0x80000000;
    Run([&] { fBox->SetVardexState(&state); });
    EXPECT_EQ(fModel->BusesToReport(), 1u << 1 | 1u << 3);
    for (VardexBus& bus : fBox->AppliedState().buses)
        bus.inputChangeMask = bus.busChangeFlags = 0;
    // Select, volumes, select, pans, select, switches, bus volume and output, for buses 1 and 3.
    EXPECT_EQ(DeliverStatus(), 2 * (3 + 3 * 20 + 2u));
    const VardexState& s = fBox->AppliedState();
    EXPECT_EQ(s.buses[1].inputs[6].volume, 0x6400);
    EXPECT_EQ(s.buses[1].inputs[6].pan, 0x20);
    EXPECT_EQ(s.buses[1].inputs[6].switches, 0x01 | 0x08) << "the panel's pair switch stays";
    EXPECT_EQ(s.buses[1].inputs[9].switches, 0x02);
    EXPECT_EQ(s.buses[1].inputChangeMask, 1u << 6 | 1u << 9) << "only what changed";
    EXPECT_EQ(s.buses[3].busVolume, 0x7000);
    EXPECT_EQ(s.buses[3].busOutput, 0x12);
    EXPECT_EQ(fModel->BusesToReport(), 0u);
    EXPECT_EQ(DeliverStatus(), 0u) << "reported once";
}

// The DSP reports a write once. A report lost before the parser (the input not locked while it
// went by) would leave the driver's mix behind the interface's for good: the next mixer-state
// read while locked writes the unreported registers again, and their report comes back.
class LostReportTest : public SimDSPModelTest
{
public:
    static constexpr UInt32 kFader = kRegMixerInput | 0 << 8 | 6 * 4;
    static constexpr UInt32 kBus2 = kRegBusMix + 4 * 2;

    void SetUp() override
    {
        SimDSPModelTest::SetUp();
        fProvider->SetLockedUp(true);
        VardexState state{};
        state.buses[0].inputs[6] = {0x3400, 0x40, 0x01, 0, 0, 0, 0};
        state.buses[0].inputChangeMask = 1u << 6;
        state.buses[2].busVolume = 0x5000;
        state.buses[2].busOutput = 0x03;
        state.buses[2].busChangeFlags = 0x80000000;
        Run([&] { fBox->SetVardexState(&state); });
    }
    // The model's queued status goes by while the input is not locked.
    void LoseTheReport()
    {
        fProvider->SetLockedUp(false);
        DeliverStatus();
        fProvider->SetLockedUp(true);
    }
    VardexState Read()
    {
        VardexState s{};
        UInt32 pending = 0;
        Run([&] { fBox->GetVardexState(&s, pending); });
        return s;
    }
};

TEST_F(LostReportTest, TheUnreportedWritesGoOutAgainAndComeBack)
{
    fProvider->SetLockedUp(false);
    DeliverStatus();
    EXPECT_EQ(fBox->UnreportedMixerBuses(), 1u << 0 | 1u << 2);
    Read();
    EXPECT_EQ(Writes(kFader).size(), 1u) << "not again while the input is not locked";

    fProvider->SetLockedUp(true);
    Read();
    EXPECT_EQ(Writes(kFader), (std::vector<uint32_t>{0xC3014034, 0xC3014034}));
    EXPECT_EQ(Writes(kBus2), (std::vector<uint32_t>{0x03000350, 0x03000350}));
    EXPECT_EQ(Writes(kRegMixerInput | 5 * 4).size(), 0u) << "only what was written";
    DeliverStatus();
    const VardexState s = Read();
    EXPECT_EQ(s.buses[0].inputs[6].volume, 0x3400);
    EXPECT_EQ(s.buses[0].inputs[6].pan, 0x40);
    EXPECT_EQ(s.buses[0].inputChangeMask, 1u << 6);
    EXPECT_EQ(s.buses[2].busVolume, 0x5000);
    EXPECT_EQ(s.buses[2].busOutput, 0x03);
    EXPECT_EQ(fBox->UnreportedMixerBuses(), 0u);

    // Reported writes are not sent again, whatever is lost later.
    fModel->SetFrontPanelBus(1, 0x10, 0x01);
    LoseTheReport();
    Read();
    EXPECT_EQ(Writes(kFader).size(), 2u);
    EXPECT_EQ(fBox->GetMixerResends(), 2u);
}

// The device held up a whole ring's time while the interface went on sending: the receive ring
// was overrun and the status in it is lost. The box hears so through its input watcher, so the
// writes whose report went with it are written again.
TEST_F(LostReportTest, AnOverrunReceiveRingLosesTheReportAndTheWritesGoOutAgain)
{
    FireWireInputBuffer ring;
    constexpr SInt32 kRing = 20;
    ASSERT_EQ(ring.Init(8, 3, kRing, 6), 0);
    InputBufferWatcherDSP watcher(fBox->GetWatcherClient());
    watcher.Init(&ring, fBox->GetStreamClient());
    const UInt32 headerOnly = 8u << 16 | 0xA0;
    for (SInt32 i = 0; i < kRing; ++i)
        std::memcpy(ring.GetReceiveBuffer(i), &headerOnly, 4);
    testsupport::KernelLogCapture log;
    ring.ChaseInputPackets();
    EXPECT_EQ(ring.GetOverruns(), 1u);
    EXPECT_EQ(log.Take().size(), 1u);
    Read();
    EXPECT_EQ(Writes(kFader).size(), 2u) << "written again";
    EXPECT_EQ(Writes(kBus2).size(), 2u) << "written again";
}

// A round the DSP queued before the write shows the old value: the write is still unreported
// and goes out again when its own round is lost.
TEST_F(SimDSPModelTest, ARoundQueuedBeforeTheWriteDoesNotSettleIt)
{
    fProvider->SetLockedUp(true);
    fModel->SetFrontPanelInput(0, 6, {0x10, 0x40, 0x01});
    VardexState state{};
    state.buses[0].inputs[6] = {0x3400, 0x40, 0x01, 0, 0, 0, 0};
    state.buses[0].inputChangeMask = 1u << 6;
    Run([&] { fBox->SetVardexState(&state); });
    UInt8 q[4];
    for (size_t n = fModel->PendingStatus(); n > 0 && fModel->TakeStatus(q); n--)
        fBox->UpdateDSPStatus(q); // the front panel's round
    EXPECT_EQ(fBox->AppliedState().buses[0].inputs[6].volume, 0x1000);
    EXPECT_EQ(fBox->UnreportedMixerBuses(), 1u);

    fProvider->SetLockedUp(false);
    DeliverStatus(); // the write's own round, lost
    fProvider->SetLockedUp(true);
    VardexState s{};
    UInt32 pending = 0;
    Run([&] { fBox->GetVardexState(&s, pending); });
    DeliverStatus();
    EXPECT_EQ(fBox->AppliedState().buses[0].inputs[6].volume, 0x3400);
    EXPECT_EQ(fBox->UnreportedMixerBuses(), 0u);
}

// A front-panel change after the write is what the interface holds: the rounds after the write
// show it, and a later loss does not write the console's older value over it.
TEST_F(LostReportTest, AFrontPanelChangeAfterTheWriteStands)
{
    fModel->SetFrontPanelInput(0, 6, {0x10, 0x40, 0x01});
    DeliverStatus();
    EXPECT_EQ(fBox->AppliedState().buses[0].inputs[6].volume, 0x1000);
    EXPECT_EQ(fBox->UnreportedMixerBuses(), 0u);
    fModel->SetFrontPanelBus(1, 0x10, 0x01);
    LoseTheReport();
    Read();
    EXPECT_EQ(Writes(kFader).size(), 1u);
    EXPECT_EQ(fModel->CurrentMix().buses[0].inputs[6].volume, 0x10);
}

// One loss after another: the driver writes again kMaxMixerResends times, then says it gave up.
TEST_F(LostReportTest, AfterRepeatedLossesTheDriverGivesUpAndSaysSo)
{
    testsupport::KernelLogCapture log;
    for (UInt32 n = 0; n <= com_orvo_driver_FWA_BoxDSP::kMaxMixerResends; n++)
    {
        LoseTheReport();
        Read();
    }
    EXPECT_EQ(Writes(kFader).size(), 1 + com_orvo_driver_FWA_BoxDSP::kMaxMixerResends);
    EXPECT_EQ(fBox->UnreportedMixerBuses(), 0u);
    bool said = false;
    for (const std::string& line : log.Take())
        said |= line.find("never reported the mixer writes of buses 0x5 after 4 writes") != std::string::npos;
    EXPECT_TRUE(said);
}

// Status lost in the middle of a round: the parser does not finish that round with the head of the
// next (which would put the older round's pans into the mix); the next whole round counts.
TEST_F(SimDSPModelTest, ARoundWithAGapIsNotCompletedFromTheNext)
{
    fProvider->SetLockedUp(true);
    fModel->SetFrontPanelInput(1, 2, {0x20, 0x11, 0});
    UInt8 q[4];
    for (int i = 0; i < 5 && fModel->TakeStatus(q); i++)
        fBox->UpdateDSPStatus(q); // the select and four volumes
    fProvider->SetLockedUp(false);
    fModel->TakeStatus(q);
    fBox->UpdateDSPStatus(q); // one volume lost
    fProvider->SetLockedUp(true);
    DeliverStatus(); // the rest of the round: pans 0x11
    fModel->SetFrontPanelInput(1, 2, {0x20, 0x22, 0});
    for (int i = 0; i < 21 && fModel->TakeStatus(q); i++)
        fBox->UpdateDSPStatus(q); // the select and every volume of the next round
    EXPECT_EQ(fBox->AppliedState().buses[1].inputChangeMask, 0u) << "completed from two rounds";
    DeliverStatus();
    EXPECT_EQ(fBox->AppliedState().buses[1].inputs[2].pan, 0x22);
    EXPECT_EQ(fBox->AppliedState().buses[1].inputChangeMask, 1u << 2);
}

TEST_F(SimDSPModelTest, ARecalledPresetComesBackThroughTheStatusStream)
{
    fProvider->SetLockedUp(true);
    VardexState state{};
    state.buses[0].inputs[2] = {0x4000, 0x40, 0, 0, 0, 0, 0};
    state.buses[0].inputChangeMask = 1u << 2;
    Run(
        [&]
        {
            fBox->SetVardexState(&state);
            EXPECT_EQ(fBox->WriteSaveStateToPreset(3, "Drums"), kIOReturnSuccess);
        });
    state.buses[0].inputs[2].volume = 0x1000;
    Run([&] { fBox->SetVardexState(&state); });
    EXPECT_EQ(fModel->CurrentMix().buses[0].inputs[2].volume, 0x10);
    EXPECT_EQ(fModel->PresetMix(3).buses[0].inputs[2].volume, 0x40);

    // The driver's copy of the mix says 0x1000; the recall sets the hardware back to 0x4000.
    fBox->AppliedState().buses[0].inputs[2].volume = 0x1000;
    fBox->AppliedState().buses[0].inputs[2].pan = 0x40;
    Run([&] { fBox->LoadPreset(3); });
    EXPECT_EQ(fModel->PresetRecalls(), 1u);
    EXPECT_GT(DeliverStatus(), 4u * 60);
    const VardexState& s = fBox->AppliedState();
    EXPECT_EQ(s.buses[0].inputs[2].volume, 0x4000);
    EXPECT_EQ(s.buses[0].inputChangeMask, 1u << 2);
    EXPECT_EQ(s.buses[1].inputChangeMask, 0u);

    PresetNames names;
    Run([&] { fBox->GetPresetNames(&names); });
    EXPECT_STREQ(names.names[3], "Drums");
}

TEST_F(SimDSPModelTest, FrontPanelChangesMarkTheirInputs)
{
    fProvider->SetLockedUp(true);
    fModel->SetFrontPanelInput(2, 9, {0x7F, 0x10, 0x02});
    fModel->SetFrontPanelBus(2, 0x55, 0x03);
    fModel->SetFrontPanelMixReturn(true);
    DeliverStatus();
    const VardexState& s = fBox->AppliedState();
    EXPECT_EQ(s.buses[2].inputChangeMask, 1u << 9);
    EXPECT_EQ(s.buses[2].inputs[9].volume, 0x7F00);
    EXPECT_EQ(s.buses[2].inputs[9].switches, 0x02);
    EXPECT_EQ(s.buses[2].busVolume, 0x5500);
    EXPECT_EQ(s.buses[2].busOutput, 0x03);
    EXPECT_EQ(s.buses[2].busChangeFlags, 0x80000000u);
    EXPECT_EQ(s.globalWord & 0x20010000u, 0x20010000u);
}

// Front-panel switches between two reads of the mixer state: each lands in its field with its
// change mark, and the other inputs keep theirs.
TEST_F(SimDSPModelTest, FrontPanelSwitchesMarkTheirFields)
{
    fProvider->SetLockedUp(true);
    const struct Case
    {
        const char* what;
        std::function<void(SimDSPModel&)> press;
        std::function<void(const VardexState&)> check;
    } cases[] = {
        {.what = "boost of inputs 0 and 2",
         .press = [](SimDSPModel& m) { m.SetFrontPanelBoost(0x05); },
         .check = [](const VardexState& s) { EXPECT_EQ(s.globalWord & 0x400000FFu, 0x40000005u); }},
        {.what = "reference level of input 1",
         .press = [](SimDSPModel& m) { m.SetFrontPanelReferenceLevel(0x02); },
         .check = [](const VardexState& s) { EXPECT_EQ(s.globalWord & 0x8000FF00u, 0x80000200u); }},
        {.what = "the pair switch of inputs 4 and 5",
         .press = [](SimDSPModel& m) { m.SetFrontPanelPairing(4, true); },
         .check =
             [](const VardexState& s)
         {
             for (unsigned i : {4u, 5u})
             {
                 EXPECT_EQ(s.inputSettings[i].switches & 0x01, 0x01) << i;
                 EXPECT_EQ(s.inputSettings[i].changes & 0x01, 0x01) << i;
             }
             EXPECT_EQ(s.inputSettings[6].changes, 0);
             EXPECT_EQ(s.buses[3].inputs[5].switches & 0x08, 0x08);
         }},
        {.what = "trim and phase of input 3",
         .press = [](SimDSPModel& m) { m.SetFrontPanelInputSettings(3, {.trim = 9, .phaseInvert = true}); },
         .check =
             [](const VardexState& s)
         {
             EXPECT_EQ(s.inputSettings[3].trim, 9);
             EXPECT_EQ(s.inputSettings[3].switches & 0x08, 0x08);
             EXPECT_EQ(s.inputSettings[3].changes & 0x18, 0x18);
             EXPECT_EQ(s.inputSettings[2].changes, 0);
         }},
        {.what = "bus 1 muted and assigned to output pair 5",
         .press = [](SimDSPModel& m) { m.SetFrontPanelBus(1, 0x40, 0x15); },
         .check =
             [](const VardexState& s)
         {
             EXPECT_EQ(s.buses[1].busOutput, 0x15);
             EXPECT_EQ(s.buses[1].busChangeFlags, 0x80000000u);
             EXPECT_EQ(s.buses[0].busChangeFlags, 0u);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        VardexState clean{};
        UInt32 pending = 0;
        Run([&] { fBox->GetVardexState(&clean, pending); }); // takes the marks of what came before
        c.press(*fModel);
        DeliverStatus();
        VardexState s{};
        Run([&] { fBox->GetVardexState(&s, pending); });
        c.check(s);
    }
}

TEST_F(SimDSPModelTest, MetersFromTheStatusStream)
{
    fProvider->SetLockedUp(true);
    FireWireLevelMeterRequest request;
    request.mixBus = 0;
    request.outputAssignment = 1;
    FireWireLevelMeterResults results;
    Run([&] { fBox->ReadLevelMeters(&request, &results); }); // selects output pair 1
    EXPECT_EQ(fModel->MeteredOutput(), 1u);
    std::vector<uint8_t> inputs(20, 0);
    inputs[0] = 0x80;
    fModel->QueueMeters(inputs, 1, 0x80, 0x20);
    DeliverStatus();
    results = FireWireLevelMeterResults();
    Run([&] { fBox->ReadLevelMeters(&request, &results); });
    // Input 0 at full scale, weighted by its fader (volume 0 on bus 0: gain 0).
    EXPECT_EQ(results.inputLevels[0], 0u);
    EXPECT_EQ(results.leftOutputLevel, 0x8000u);
    EXPECT_EQ(results.leftOutputClip, 1u);
    EXPECT_EQ(results.rightOutputLevel, 0x4000u); // sqrt(0x2000 << 15)
}

TEST_F(SimDSPModelTest, SequencerClockNameAndPersistentWord)
{
    Run(
        [&]
        {
            fBox->EnableSequencerVardex(true);
            fBox->GoSetSequencerVardex(3, 2, 0x8000, 0x40);
            EXPECT_EQ(fBox->SendClockSourceNameToBox("Word Clock In"), kIOReturnSuccess);
        });
    EXPECT_TRUE(fModel->SequencerEnabled());
    const SimDSPModel::SequencerEntry e = fModel->Sequencer(3);
    EXPECT_TRUE(e.set);
    EXPECT_EQ(e.volume, 0x80);
    EXPECT_EQ(e.pan, 0x40);
    EXPECT_EQ(e.output, 2);
    EXPECT_EQ(fModel->ClockSourceName(), "Word Clock In");
    Run([&] { fBox->ResetSequencerVardex(); });
    EXPECT_EQ(fModel->SequencerClears(), 1u);
    EXPECT_FALSE(fModel->Sequencer(3).set);

    UInt32 mix = 1;
    Run([&] { mix = fBox->ReadPersistentData(); });
    EXPECT_EQ(fBox->GetPersistentWord(), 558u);
    EXPECT_EQ(mix, 0u);
}

TEST_F(SimDSPModelTest, TheWatcherHandsTheStreamsStatusToTheBox)
{
    fProvider->SetLockedUp(true);
    FakeInputBuffer buffer;
    InputBufferWatcherMIDI watcher(fBox->GetWatcherClient());
    watcher.Init(&buffer, fBox->GetStreamClient());
    fModel->SetFrontPanelInput(1, 4, {0x44, 0x22, 0x01});
    // The model writes one status quadlet into every frame of the stream.
    const SInt32 frameData = 4 * kQuadlets - 4;
    SInt32 slot = 0;
    for (; fModel->PendingStatus() > 0; slot++)
        for (SInt32 f = 0; f < kFrames; f++)
            fModel->WriteInputStatus(buffer.Frame(slot, f), frameData, UInt64(slot * kFrames + f), f);
    ASSERT_LT(slot, kSlots);
    buffer.SetNewest(slot);

    // Nothing without streaming or a mixer client; the slots seen then are not read again.
    watcher.UpdateDSPStatus();
    EXPECT_EQ(fBox->AppliedState().buses[1].inputChangeMask, 0u);
    EXPECT_EQ(watcher.GetDSPStatusPosition(), slot);

    int client = 0;
    fBox->SetVardexClient(&client);
    fBox->SetStreamingForTest(true);
    buffer.SetNewest(0);
    buffer.HardResync();
    fModel->SetFrontPanelInput(1, 4, {0x44, 0x22, 0x01});
    for (slot = 0; fModel->PendingStatus() > 0; slot++)
        for (SInt32 f = 0; f < kFrames; f++)
            fModel->WriteInputStatus(buffer.Frame(slot, f), frameData, UInt64(slot * kFrames + f), f);
    buffer.SetNewest(slot);
    watcher.UpdateDSPStatus();
    const VardexState& s = fBox->AppliedState();
    EXPECT_EQ(s.buses[1].inputChangeMask, 1u << 4);
    EXPECT_EQ(s.buses[1].inputs[4].volume, 0x4400);
    EXPECT_EQ(s.buses[1].inputs[4].pan, 0x22);
    EXPECT_EQ(s.buses[1].inputs[4].switches, 0x01);
}

// A resynchronisation starts the watcher's ring over with a written bus's report still unread:
// the watcher tells the box, which writes the bus's registers again at the next mixer-state read.
TEST_F(SimDSPModelTest, StatusTheWatcherNeverReadIsALostReport)
{
    fProvider->SetLockedUp(true);
    FakeInputBuffer buffer;
    InputBufferWatcherMIDI watcher(fBox->GetWatcherClient());
    watcher.Init(&buffer, fBox->GetStreamClient());
    int client = 0;
    fBox->SetVardexClient(&client);
    fBox->SetStreamingForTest(true);
    VardexState state{};
    state.buses[1].inputs[4] = {0x4400, 0x22, 0x01, 0, 0, 0, 0};
    state.buses[1].inputChangeMask = 1u << 4;
    Run([&] { fBox->SetVardexState(&state); });
    const UInt32 reg = kRegMixerInput | 1 << 8 | 4 * 4;
    const SInt32 frameData = 4 * kQuadlets - 4;
    SInt32 slot = 0;
    for (; slot < kSlots && fModel->PendingStatus() + fModel->BusesToReport() > 0; slot++)
        for (SInt32 f = 0; f < kFrames; f++)
            fModel->WriteInputStatus(buffer.Frame(slot, f), frameData, UInt64(slot * kFrames + f), f);
    buffer.SetNewest(slot);
    buffer.HardResync();
    watcher.UpdateDSPStatus();
    EXPECT_EQ(fBox->AppliedState().buses[1].inputs[4].volume, 0) << "the report was not read";
    VardexState s{};
    UInt32 pending = 0;
    Run([&] { fBox->GetVardexState(&s, pending); });
    EXPECT_EQ(Writes(reg).size(), 2u) << "the lost report's write goes out again";
    DeliverStatus();
    EXPECT_EQ(fBox->AppliedState().buses[1].inputs[4].volume, 0x4400);
    EXPECT_EQ(fBox->UnreportedMixerBuses(), 0u);
}

} // namespace
