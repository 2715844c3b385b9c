// The driver's first-generation boxes against the simulated interfaces' behaviour: what the box
// writes takes effect in the interface (rate, clock source, the stream's sample clock) and what
// the interface reports (status bytes with clip bits and the word-clock change, PLL values, the
// Karvo's overflow bit in its input stream) reaches the box.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ModelFixture.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxBrisko.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "engine/FireWireInputBuffer.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimModels/SimFirstGeneration.h"
#include "SimFireWire/SimIsochStream.h"
#include "support/TestHelpers.h"

namespace
{

using testsupport::kMs;

class SimModelTest : public ModelFixture
{
public:
    void TearDown() override
    {
        fPump.reset();
        ModelFixture::TearDown();
    }
    com_orvo_driver_FWA_Box* Plug(UInt32 boxType) { return ModelFixture::Plug(boxType, true); }
    // The interface's stream started by the isochronous start word as the box sends it.
    std::shared_ptr<SimAudioStreamModel> StartStream()
    {
        Run([&] { fBox->SendIsocControlWord(0xc0c00000); });
        return fIface->StreamModel();
    }

    std::unique_ptr<SimIsochStreamPump> fPump;
};

TEST_F(SimModelTest, KarvoRateClockAndOverflowThroughTheDriver)
{
    auto* karvo = OSDynamicCast(com_orvo_driver_FWA_BoxKarvo, Plug(1));
    ASSERT_NE(karvo, nullptr);
    auto* sim = dynamic_cast<SimKarvoBehaviour*>(fIface->Behaviour());
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->ConfigWord(), karvo->GetConfigWord());

    // Rate: the configuration reaches the interface and its running stream.
    Run([&] { EXPECT_EQ(karvo->SetSampleRate(48000), kIOReturnSuccess); });
    std::shared_ptr<SimAudioStreamModel> model = StartStream();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(fIface->Streaming());
    EXPECT_EQ(model->SampleRate(), 48000u);
    EXPECT_EQ(model->Format().quadletsPerFrame, 10u) << "10 channels and the 2 status channels";
    Run([&] { EXPECT_EQ(karvo->SetSampleRate(44100), kIOReturnSuccess); });
    EXPECT_TRUE(fIface->Streaming()) << "a configuration write leaves the stream running";
    EXPECT_EQ(sim->ConfiguredRate(), 44100u);
    EXPECT_EQ(model->SampleRate(), 44100u);

    // Clock source: S/PDIF with a signal slightly off 44.1 kHz; the stream follows it.
    sim->SetClockInput(SimClockInput::kDigital, 44056);
    Run([&] { EXPECT_EQ(karvo->ChangeClockSource(1), kIOReturnSuccess); });
    EXPECT_EQ(sim->ClockCode(), 2u);
    EXPECT_EQ(model->SampleRate(), 44056u);
    Run([&] { karvo->ChangeClockSource(0); });
    EXPECT_EQ(model->SampleRate(), 44100u);

    // Overflow and version: the input stream received into the box's own input buffer.
    sim->SetHardwareVersion(5);
    FireWireInputBuffer* input = karvo->NewFireWireInputBuffer();
    ASSERT_NE(input, nullptr);
    const int packetsPerBuffer = 64;
    ASSERT_EQ(input->Init(8, SInt32(model->Format().quadletsPerFrame), packetsPerBuffer * 128000 / 41895 + 1,
                          packetsPerBuffer),
              0);
    SimFireWireBus* bus = fBus.get();
    fPump = std::make_unique<SimIsochStreamPump>(model.get(), nullptr, input->GetProgramStart(),
                                                 [bus] { return bus->CycleTimeRegister(); });
    fPump->Start();
    auto runAndChase = [&](int ms)
    {
        for (int i = 0; i < ms; i += 5)
        {
            MachineClock::Advance(5 * kMs);
            input->ChaseInputPackets();
        }
    };
    runAndChase(20);
    EXPECT_FALSE(karvo->CheckAndClearOverflow(FixedPoint64()));
    UInt8 version = 0;
    ASSERT_TRUE(static_cast<InputBufferKarvo*>(input)->ReadHardwareVersion(version));
    EXPECT_EQ(version, 5);

    EXPECT_TRUE(sim->SignalInputOverflow());
    runAndChase(20);
    EXPECT_TRUE(karvo->CheckAndClearOverflow(FixedPoint64()));
    EXPECT_FALSE(karvo->CheckAndClearOverflow(FixedPoint64())) << "reported once";
    EXPECT_EQ(model->OverflowPackets(), 1u);

    fPump->Stop();
    fPump.reset();
    delete input;
    Run([&] { fBox->SendIsocControlWord(0x80800000); });
    EXPECT_FALSE(fIface->Streaming());
}

TEST_F(SimModelTest, BriskoRateClockPLLAndClipThroughTheDriver)
{
    auto* brisko = OSDynamicCast(com_orvo_driver_FWA_BoxBrisko, Plug(2));
    ASSERT_NE(brisko, nullptr);
    auto* sim = dynamic_cast<SimBriskoBehaviour*>(fIface->Behaviour());
    ASSERT_NE(sim, nullptr);
    EXPECT_TRUE(sim->InitFinished());
    sim->SetHardwareVersion(3);
    Run([&] { brisko->ReadHardwareVersion(); });
    EXPECT_EQ(brisko->GetHardwareVersion(), 3u);

    // Rate: single and double rate reach the interface; the stream follows within its class.
    Run([&] { EXPECT_EQ(brisko->SetSampleRate(96000), kIOReturnSuccess); });
    EXPECT_EQ(sim->ConfiguredRate(), 96000u);
    EXPECT_EQ(sim->RateMultiplier(), 2u);
    std::shared_ptr<SimAudioStreamModel> model = StartStream();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Format().framesPerPacket, 16u);
    Run([&] { brisko->SetSampleRate(88200); });
    EXPECT_EQ(model->SampleRate(), 88200u);
    Run([&] { brisko->SetSampleRate(48000); });
    EXPECT_EQ(sim->ConfiguredRate(), 48000u);

    // Word clock: a double-rate word clock on a single-rate box. The interface reports the input
    // change, the driver's PLL check reads the count and sets the divider; the sample clock then
    // runs at the right rate.
    Run([&] { EXPECT_EQ(brisko->ChangeClockSource(2), kIOReturnSuccess); });
    ASSERT_EQ(sim->ClockCode(), 4u);
    fDevice->TakeWordCheck();
    sim->SetClockInput(SimClockInput::kWordClock, 96000);
    MachineClock::Advance(5 * kMs);
    EXPECT_TRUE(fDevice->TakeWordCheck()) << "the status byte's bit 4 asks for the check";
    EXPECT_EQ(sim->EffectiveRate(), 96000u) << "not divided yet";
    Run([&] { brisko->CheckPLLSlavedToWord(); });
    EXPECT_TRUE(brisko->IsDividingPLLBy2());
    EXPECT_TRUE(sim->DividePLLBy2());
    EXPECT_EQ(sim->EffectiveRate(), 48000u);
    EXPECT_EQ(model->SampleRate(), 48000u);
    // Back to a single-rate word clock: the divider goes off again.
    sim->SetClockInput(SimClockInput::kWordClock, 44100);
    MachineClock::Advance(5 * kMs);
    EXPECT_TRUE(fDevice->TakeWordCheck());
    Run([&] { brisko->CheckPLLSlavedToWord(); });
    EXPECT_FALSE(sim->DividePLLBy2());
    EXPECT_EQ(model->SampleRate(), 44100u);

    // AES/EBU without a signal: the driver's check finds the PLL low and falls back to the
    // internal clock at 48 kHz; with a signal it follows the input.
    Run(
        [&]
        {
            brisko->SetSampleRate(44100);
            brisko->ChangeClockSource(1);
        });
    ASSERT_EQ(brisko->GetClockCode(), 2u);
    Run([&] { brisko->CheckPLLSlavedToAES(); });
    EXPECT_TRUE(brisko->IsAESPLLLow());
    EXPECT_EQ(sim->ClockCode(), 0u);
    EXPECT_EQ(sim->EffectiveRate(), 48000u);
    sim->SetClockInput(SimClockInput::kDigital, 44100);
    Run([&] { brisko->CheckPLLSlavedToAES(); });
    EXPECT_FALSE(brisko->IsAESPLLLow());
    EXPECT_EQ(sim->ClockCode(), 2u);
    EXPECT_EQ(model->SampleRate(), 44100u);

    // Clip: the report reaches the box, the box acknowledges it, the interface withdraws it.
    EXPECT_TRUE(sim->Clip(0x02));
    MachineClock::Advance(5 * kMs);
    EXPECT_TRUE(brisko->IsClipSeen());
    EXPECT_TRUE(brisko->CheckAndClearOverflow(FixedPoint64()));
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(sim->ClipClears(), 1u);
    EXPECT_EQ(sim->LatchedClip(), 0);
    EXPECT_FALSE(brisko->IsClipSeen());
    EXPECT_FALSE(brisko->CheckAndClearOverflow(FixedPoint64()));

    // Option word 1 is loaded by the task bit that follows it.
    Run([&] { brisko->InitOptionWords(); });
    EXPECT_EQ(sim->OptionWord1(), 0xa00u);
    EXPECT_EQ(sim->ConfigWord() & 0x8000000, 0x8000000u) << "option word 0 in the configuration";

    Run([&] { fBox->SendIsocControlWord(0x80800000); });
    EXPECT_FALSE(fIface->Streaming());
}

} // namespace
