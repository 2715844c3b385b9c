// The Zozovoz2's USB provider against the simulated device: start-up, the register message
// protocol with its sequence numbers, answers that do not match, time-outs, flushes, status
// messages and the unplugging of a sibling device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "clock/MachineClock.h"
#include "device/bus/com_orvo_driver_FWA_USBProviderZozovoz2.h"
#include "engine/USBTimeConverter.h"
#include "SimUSB/SimUSBController.h"
#include "SimUSB/SimZozovoz2USB.h"
#include "support/KernelLogCapture.h"
#include "support/TestHelpers.h"
#include "usb/IOUSBDevice.h"

using testsupport::kMs;

namespace
{
using Provider = com_orvo_driver_FWA_USBProviderZozovoz2;

struct Completions
{
    std::mutex m;
    std::vector<IOReturn> status;
    std::vector<UInt32> data;
    static void Proc(IOReturn s, void* context, com_orvo_driver_FWA_Command* command)
    {
        auto* self = static_cast<Completions*>(context);
        std::lock_guard<std::mutex> lk(self->m);
        self->status.push_back(s);
        self->data.push_back(command->GetData());
    }
    std::vector<IOReturn> Status()
    {
        std::lock_guard<std::mutex> lk(m);
        return status;
    }
};

class USBProviderTest : public ::testing::Test
{
protected:
    static constexpr uint64_t kStart = 1'000'000'000;

    void SetUp() override
    {
        MachineClock::UseVirtualClock(kStart);
        fController = SimUSBController::Make();
        ASSERT_NE(fController, nullptr);
        fOwner = new IOService;
        fOwner->init(nullptr);
    }
    void TearDown() override
    {
        for (auto* c : fCommands)
            c->release();
        if (fProvider)
        {
            MachineClock::AutoAdvance advance;
            fProvider->Stop();
            fProvider->release();
        }
        MachineClock::Advance(10 * kMs);
        fController->Stop();
        fController->release();
        fOwner->release();
        MachineClock::Advance(10 * kMs);
        EXPECT_EQ(MachineClock::PendingEvents(), 0u);
        MachineClock::UseRealClock();
    }
    // Plugs a Zozovoz2 and starts its provider.
    bool Start(UInt8 speed = kUSBDeviceSpeedHigh)
    {
        fModel = std::make_shared<SimZozovoz2USB>(speed);
        fDevice = fController->Plug(fModel);
        if (!fDevice || !fOwner->attach(fDevice))
            return false;
        fProvider = Provider::usbProvider(fDevice, fOwner);
        if (!fProvider)
            return false;
        MachineClock::AutoAdvance advance;
        return fProvider->InitHardware();
    }
    com_orvo_driver_FWA_Command* Async(bool write, UInt32 address, UInt32 value = 0)
    {
        com_orvo_driver_FWA_Command* c =
            write ? fProvider->CreateWriteQuadCommand(address, &Completions::Proc, &fDone)
                  : fProvider->CreateReadQuadCommand(address, &Completions::Proc, &fDone);
        c->SetData(value);
        fCommands.push_back(c);
        return c;
    }

    // Waits (at most 1 s) until the output has started aligned to the input, then until the half
    // written at the start plays (after the other start-up half). False when it did not start.
    bool WaitForOutputStart()
    {
        for (int waited = 0; fProvider->FirstWritePending() && waited < 1000; waited++)
            MachineClock::Advance(1 * kMs);
        if (fProvider->FirstWritePending())
            return false;
        auto* program = static_cast<USBOutputProgramZozovoz2*>(fProvider->GetOutputProgram());
        USBOutputBufferZozovoz2* started = program->GetUSBBuffer(1 - program->GetCurrentBufferIndex());
        fPacketsSent = started->GetPlacedCount();
        fPlaying = started->NumberOfActivePackets();
        MachineClock::Advance(31 * kMs); // 240 microframes, and one more millisecond
        return true;
    }
    // One buffer boundary of the device, just after a half began to play: the input's rate is
    // checked (true when measured, into fMeasured), the next half is prepared and sent; then the
    // clock moves on until the next half begins.
    bool Boundary()
    {
        FixedPoint64 t;
        long long n = 0;
        const bool measured = fProvider->GetInputBuffer()->CheckSampleRate(fMeasured, t, false, n, 0);
        auto* program = static_cast<USBOutputProgramZozovoz2*>(fProvider->GetOutputProgram());
        const int index = program->GetCurrentBufferIndex();
        program->OutputCallback();
        USBOutputBufferZozovoz2* sent = program->GetUSBBuffer(index);
        fPacketsSent += sent->GetPlacedCount();
        program->FlipBuffer();
        MachineClock::Advance(fPlaying * 125'000);
        fPlaying = sent->NumberOfActivePackets();
        return measured;
    }

    // A boundary as the device runs it while the output follows the input: the phase error is the
    // input's time of the buffer's first frame less the output's (folded into one second), and it
    // steers the output. Answers the error, or nothing when the rate check did not measure. A
    // boundary handled lateNs late (a busy machine) checks the rate that much later; the ones after
    // it come at once until they have caught up.
    std::optional<double> SlavedBoundary(UInt64 lateNs = 0)
    {
        MachineClock::Advance(lateNs);
        fBehindNs += lateNs;
        auto* program = static_cast<USBOutputProgramZozovoz2*>(fProvider->GetOutputProgram());
        const CycleTime b = program->GetBufferTime();
        const FixedPoint64 boundary = FixedPoint64::FromRaw((SInt64(b.fCycle / 4096) << 32) +
                                                            SInt64((UInt64(b.fOffset) << 32) / 201326592ull));
        FixedPoint64 t;
        long long n = 0;
        std::optional<double> error;
        if (fProvider->GetInputBuffer()->CheckSampleRate(fMeasured, t, false, n, 0))
        {
            SInt64 e = (t - boundary).GetRaw() % (SInt64(8000) << 32);
            if (e > (SInt64(4000) << 32))
                e -= SInt64(8000) << 32;
            else if (e < -(SInt64(4000) << 32))
                e += SInt64(8000) << 32;
            fProvider->SlaveOutputToInput(fMeasured, FixedPoint64::FromRaw(e));
            error = double(e) / 4294967296.0;
        }
        const int index = program->GetCurrentBufferIndex();
        program->OutputCallback();
        USBOutputBufferZozovoz2* sent = program->GetUSBBuffer(index);
        program->FlipBuffer();
        const UInt64 due = UInt64(fPlaying) * 125'000, caughtUp = std::min(due, fBehindNs);
        fBehindNs -= caughtUp;
        MachineClock::Advance(due - caughtUp);
        fPlaying = sent->NumberOfActivePackets();
        return error;
    }

    // Starts streaming at the rate (8 frames of 18 quadlets a packet, 64 packets a buffer) and
    // runs slaved boundaries until the output locks, at most a second's worth. False when it
    // does not lock.
    bool StartSlavedUntilLocked(UInt32 rate)
    {
        if (!Start())
            return false;
        fModel->SetStreamFormat(8, 18, 18, rate);
        com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
        const unsigned nominal = unsigned((8000ull * 201326592ull) / rate);
        if (fProvider->PrepareIsoc(nominal, info, 8, 64, nullptr) != kIOReturnSuccess)
            return false;
        {
            MachineClock::AutoAdvance advance;
            if (fProvider->StartIsoc() != kIOReturnSuccess)
                return false;
        }
        if (!WaitForOutputStart())
            return false;
        for (int boundary = 0; boundary < 94 && !fProvider->IsLockedUp(); boundary++)
            SlavedBoundary();
        return fProvider->IsLockedUp();
    }
    // Stops streaming, lets the provider go and unplugs the interface, so that a case can start over.
    void StopAndUnplug()
    {
        {
            MachineClock::AutoAdvance advance;
            fProvider->StopIsoc();
            fProvider->Stop();
        }
        fProvider->release();
        fProvider = nullptr;
        fOwner->detach(fDevice);
        fController->Unplug(fDevice);
        MachineClock::Advance(10 * kMs);
    }

    unsigned fMeasured = 0;  // inter-sample time of the last rate check that measured
    UInt32 fPacketsSent = 0; // by the halves with data
    UInt32 fPlaying = 0;     // microframes of the half playing
    UInt64 fBehindNs = 0;    // how late the boundaries run (SlavedBoundary)
    SimUSBController* fController = nullptr;
    IOService* fOwner = nullptr;
    std::shared_ptr<SimZozovoz2USB> fModel;
    IOUSBDevice* fDevice = nullptr;
    Provider* fProvider = nullptr;
    Completions fDone;
    std::vector<com_orvo_driver_FWA_Command*> fCommands;
};

TEST_F(USBProviderTest, StartReadsIdentityWithSequencesFromOne)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(fProvider->GetTransportType(), 0x75736220u);
    EXPECT_EQ(fProvider->GetBusType(), 0x20757362u);
    UInt32 type = 0, firmware = 0;
    EXPECT_TRUE(fProvider->GetBoxType(type));
    EXPECT_EQ(type, 3u);
    EXPECT_TRUE(fProvider->GetFirmwareVersion(firmware));
    EXPECT_EQ(firmware, 0x00010203u);
    EXPECT_EQ(fProvider->GetGUID(), 0x1F2A0003u);
    EXPECT_TRUE(fProvider->CheckBusSpeed());
    ASSERT_NE(fProvider->GetUSBTimeConverter(), nullptr);
    EXPECT_EQ(fModel->GetCounters().sequences, (std::vector<UInt8>{1, 2}));
    OSObject* bus = nullptr;
    UInt32 speed = 0;
    EXPECT_EQ(fProvider->ComputeBandwidth(4, 8, bus, speed), 1u);
    EXPECT_EQ(bus, fController);
    EXPECT_EQ(speed, 2u);

    // The provider factory makes this provider for a USB device of product 3.
    IOService* owner = new IOService;
    owner->init(nullptr);
    com_orvo_driver_FWA_Provider* made = com_orvo_driver_FWA_Provider::provider(fDevice, owner);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(OSDynamicCast(Provider, made), nullptr);
    made->release();
    owner->release();
}

TEST_F(USBProviderTest, FullSpeedDeviceStartsWithoutStreaming)
{
    ASSERT_TRUE(Start(kUSBDeviceSpeedFull));
    EXPECT_FALSE(fProvider->CheckBusSpeed());
    com_orvo_driver_FWA_Provider::BufferInfo info{4, 4};
    EXPECT_EQ(fProvider->PrepareIsoc(512 * 65536, info, 8, 64, nullptr), kIOReturnInternalError);
    EXPECT_EQ(fProvider->SetIsochBandwidth(600, 1024), kIOReturnNotOpen);
}

TEST_F(USBProviderTest, CommandsGoOneAtATimeInOrderAndSequencesWrap)
{
    ASSERT_TRUE(Start());
    fModel->SetRegister(0x100, 0xAABBCCDD);
    Async(true, 0x200, 7)->Submit();
    Async(false, 0x100)->Submit();
    Async(true, 0x204, 9)->Submit();
    EXPECT_EQ(fProvider->QueuedCommands(), 3u);
    MachineClock::Advance(5 * kMs);
    ASSERT_EQ(fDone.Status(), (std::vector<IOReturn>{0, 0, 0}));
    EXPECT_EQ(fDone.data[1], 0xAABBCCDDu);
    EXPECT_EQ(fModel->Register(0x200), 7u);
    EXPECT_EQ(fModel->Register(0x204), 9u);
    EXPECT_EQ(fModel->GetCounters().sequences, (std::vector<UInt8>{1, 2, 3, 4, 5}));

    // 256 more: the sequence wraps from 255 to 0.
    for (int i = 0; i < 256; i++)
        Async(true, 0x300, UInt32(i))->Submit();
    MachineClock::Advance(500 * kMs);
    auto seq = fModel->GetCounters().sequences;
    ASSERT_EQ(seq.size(), 5u + 256u);
    EXPECT_EQ(seq[254], 255);
    EXPECT_EQ(seq[255], 0);
    EXPECT_EQ(seq.back(), 5);
    EXPECT_EQ(fProvider->GetSequence(), 5);
    EXPECT_EQ(fDone.Status().size(), 3u + 256u);
    EXPECT_EQ(fModel->Register(0x300), 255u);
}

TEST_F(USBProviderTest, AnswersThatDoNotMatchTimeOutAfterTwoSecondsAndTheQueueMovesOn)
{
    struct Case
    {
        const char* name;
        void (*fault)(SimZozovoz2USB&);
    };
    const Case cases[] = {
        {"wrong sequence", [](SimZozovoz2USB& m) { m.AnswerWrongSequence(1); }},
        {"wrong address", [](SimZozovoz2USB& m) { m.AnswerWrongAddress(1); }},
        {"silence", [](SimZozovoz2USB& m) { m.SilentUntil(MachineClock::NowNs() + 1 * kMs); }},
        {"read answer cut at byte 8", [](SimZozovoz2USB& m) { m.SetShortAnswers(true); }},
    };
    ASSERT_TRUE(Start());
    fModel->SetRegister(0x100, 0x11223344);
    size_t done = 0;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        k.fault(*fModel);
        Async(false, 0x100)->Submit();
        MachineClock::Advance(1990 * kMs);
        EXPECT_EQ(fDone.Status().size(), done) << "still waiting for its answer";
        fModel->SetShortAnswers(false);
        Async(false, 0x100)->Submit(); // queued behind it
        MachineClock::Advance(20 * kMs);
        auto status = fDone.Status();
        ASSERT_EQ(status.size(), done + 2);
        EXPECT_EQ(status[done], kIOReturnTimeout);
        EXPECT_EQ(status[done + 1], kIOReturnSuccess);
        EXPECT_EQ(fDone.data[done + 1], 0x11223344u);
        done += 2;
    }
}

TEST_F(USBProviderTest, SynchronousCommandsEndWithTheTimeOutInsteadOfWaiting)
{
    ASSERT_TRUE(Start());
    fModel->SilentUntil(MachineClock::NowNs() + 10'000 * kMs);
    UInt32 value = 0;
    uint64_t t0 = MachineClock::NowNs();
    {
        MachineClock::AutoAdvance advance;
        EXPECT_EQ(fProvider->ReadQuadletSync(0x100, value), kIOReturnTimeout);
    }
    EXPECT_LT(MachineClock::NowNs() - t0, 3000 * kMs);
    fModel->SilentUntil(0);
    fModel->SetRegister(0x104, 5);
    {
        MachineClock::AutoAdvance advance;
        EXPECT_EQ(fProvider->ReadQuadletSync(0x104, value), kIOReturnSuccess);
    }
    EXPECT_EQ(value, 5u);
}

TEST_F(USBProviderTest, StatusMessagesReachTheBoxWithoutEndingTheCommandInFlight)
{
    ASSERT_TRUE(Start());
    fModel->SetRegister(0x100, 42);
    fModel->SilentUntil(MachineClock::NowNs() + 1 * kMs);
    Async(false, 0x100)->Submit();
    MachineClock::Advance(2 * kMs);
    fModel->SendStatus(0x01020304);
    MachineClock::Advance(2 * kMs);
    EXPECT_EQ(fProvider->StatusMessages(), 1u);
    EXPECT_EQ(fProvider->LastStatus(), 0x01020304u);
    EXPECT_TRUE(fDone.Status().empty());
    MachineClock::Advance(2000 * kMs);
    EXPECT_EQ(fDone.Status(), (std::vector<IOReturn>{kIOReturnTimeout}));
}

TEST_F(USBProviderTest, AFailedTransferFlushesEveryQueuedCommand)
{
    ASSERT_TRUE(Start());
    fModel->RefuseInterruptOut(true);
    Async(true, 0x200, 1)->Submit();
    Async(true, 0x204, 2)->Submit();
    Async(false, 0x208)->Submit();
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(fDone.Status(),
              (std::vector<IOReturn>{kIOUSBPipeStalled, kIOUSBPipeStalled, kIOUSBPipeStalled}));
    EXPECT_FALSE(fProvider->CommandsReady());
    EXPECT_EQ(Async(true, 0x200, 1)->Submit(), kIOReturnBusy);
}

TEST_F(USBProviderTest, StopEndsQueuedCommandsAndReleasesTheDevice)
{
    ASSERT_TRUE(Start());
    fModel->SilentUntil(MachineClock::NowNs() + 10'000 * kMs);
    Async(false, 0x100)->Submit();
    Async(false, 0x104)->Submit();
    MachineClock::Advance(2 * kMs);
    {
        MachineClock::AutoAdvance advance;
        fProvider->Stop();
    }
    auto status = fDone.Status();
    ASSERT_EQ(status.size(), 2u);
    for (IOReturn s : status)
        EXPECT_NE(s, kIOReturnSuccess);
    EXPECT_FALSE(fDevice->isOpen());
    EXPECT_EQ(Async(false, 0x100)->Submit(), kIOReturnBusy);
}

TEST_F(USBProviderTest, IsochronousLoopbackStartsAlignedToTheInputAndStops)
{
    ASSERT_TRUE(Start());
    fModel->SetStreamFormat(8, 18, 18, 48000);
    com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
    ASSERT_EQ(fProvider->PrepareIsoc(0x2000000, info, 8, 64, nullptr), kIOReturnSuccess);
    EXPECT_EQ(fController->ReservedBandwidth(), 1024u + 1024u) << "input records and padded microframes";
    {
        MachineClock::AutoAdvance advance;
        ASSERT_EQ(fProvider->StartIsoc(), kIOReturnSuccess);
    }
    ASSERT_TRUE(WaitForOutputStart()) << "the output started aligned to the input";
    for (int boundary = 0; boundary < 16; boundary++)
        Boundary();
    EXPECT_TRUE(fProvider->TimeStampValid());
    auto seen = fModel->GetCounters();
    EXPECT_GE(seen.startupMicroframes, 480u);
    EXPECT_EQ(seen.resetMicroframes, 1u);
    EXPECT_GT(seen.dataMicroframes, 100u);
    EXPECT_EQ(seen.headerErrors, 0u);
    EXPECT_EQ(seen.lastTransferLength, 1024u) << "600 bytes padded to 1024";
    EXPECT_GT(seen.loopedFrames, 0u);
    // The device checks the rate once per engine buffer (64 packets, about 10.7 ms).
    int measured = 0;
    for (int i = 0; i < 12; i++)
        measured += Boundary();
    EXPECT_GE(measured, 2) << "records arrive 200 microframes (25 ms) at a time";
    // A batch's frame count is known to a packet (8 of about 1200 frames).
    EXPECT_NEAR(double(fMeasured), double(0x2000000), 0x2000000 / 50.0);
    {
        MachineClock::AutoAdvance advance;
        fProvider->StopIsoc();
    }
    EXPECT_EQ(fProvider->GetInputBuffer(), nullptr);
    EXPECT_EQ(fController->ReservedBandwidth(), 0u);
    EXPECT_EQ(fModel->Register(Provider::kStreamControlRegister), 2u);
}

// The records' frame counts and stamps agree, so every rate check measures the rate to a fraction
// of a frame per batch, at 44.1 kHz too, where frame edges and microframes do not line up.
TEST_F(USBProviderTest, EveryRateCheckMeasuresTheInterfaceRate)
{
    struct Case
    {
        const char* name;
        UInt32 rate;
        UInt32 ist;
    };
    const Case cases[] = {
        {.name = "44.1 kHz", .rate = 44100, .ist = UInt32(201326592ull * 8000 / 44100)},
        {.name = "48 kHz", .rate = 48000, .ist = 0x2000000},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(Start());
        fModel->SetStreamFormat(8, 18, 18, k.rate);
        com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
        ASSERT_EQ(fProvider->PrepareIsoc(k.ist, info, 8, 64, nullptr), kIOReturnSuccess);
        {
            MachineClock::AutoAdvance advance;
            ASSERT_EQ(fProvider->StartIsoc(), kIOReturnSuccess);
        }
        ASSERT_TRUE(WaitForOutputStart());
        int measured = 0;
        for (int boundary = 0; boundary < 30; boundary++)
            if (Boundary())
            {
                measured++;
                EXPECT_NEAR(double(fMeasured), double(k.ist), k.ist / 500.0) << "boundary " << boundary;
            }
        EXPECT_GE(measured, 5);
        StopAndUnplug();
    }
}

TEST_F(USBProviderTest, OnceStartedTheOutputHalvesGoOutOncePerBufferBoundary)
{
    ASSERT_TRUE(Start());
    fModel->SetStreamFormat(8, 18, 18, 48000);
    com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
    ASSERT_EQ(fProvider->PrepareIsoc(0x2000000, info, 8, 64, nullptr), kIOReturnSuccess);
    {
        MachineClock::AutoAdvance advance;
        ASSERT_EQ(fProvider->StartIsoc(), kIOReturnSuccess);
    }
    // The start-up halves go out until the input's rate is known; then one half with data. From
    // then on each of the device's boundaries sends one half.
    ASSERT_TRUE(WaitForOutputStart()) << "the output did not start within 1 s";
    for (int boundary = 0; boundary < 6; boundary++)
        Boundary();
    MachineClock::Advance(100 * kMs);
    auto seen = fModel->GetCounters();
    EXPECT_EQ(seen.dataMicroframes, fPacketsSent)
        << "the halves of the start and of six boundaries, once each";
    EXPECT_EQ(seen.headerErrors, 0u);
    EXPECT_EQ(seen.resetMicroframes, 1u);
    {
        MachineClock::AutoAdvance advance;
        fProvider->StopIsoc();
    }
}

// The output follows the input in loopback on the virtual clock: it locks within the first
// second; then the interface's clock is disturbed. A jump of three cycles makes the output
// resynchronise and lock again, a small jump or a slow drift is corrected without resynchronising,
// and a clock that jumps back and forth at every boundary loses the lock for good: the device is
// asked to restart.
TEST_F(USBProviderTest, InLoopbackTheOutputLocksAndRecoversAsTheInterfaceClockMoves)
{
    constexpr UInt32 kTicksPerCycle = 6144;
    struct Case
    {
        const char* name;
        std::function<UInt32(int)> offset; // device clock offset at the nth boundary after the lock
        bool resyncs;
        bool restarts;
        bool lockedAtEnd;
    };
    const Case cases[] = {
        {.name = "steady",
         .offset = [](int) { return 0u; },
         .resyncs = false,
         .restarts = false,
         .lockedAtEnd = true},
        {.name = "jump of three cycles",
         .offset = [](int n) { return n >= 10 ? 3 * kTicksPerCycle : 0u; },
         .resyncs = true,
         .restarts = false,
         .lockedAtEnd = true},
        {.name = "jump of a tenth of a cycle",
         .offset = [](int n) { return n >= 10 ? kTicksPerCycle / 10 : 0u; },
         .resyncs = false,
         .restarts = false,
         .lockedAtEnd = true},
        {.name = "drift of 4 ticks a boundary",
         .offset = [](int n) { return UInt32(4 * n); },
         .resyncs = false,
         .restarts = false,
         .lockedAtEnd = true},
        {.name = "jumps back and forth by twenty cycles",
         .offset = [](int n) { return UInt32(n % 2) * 20 * kTicksPerCycle; },
         .resyncs = true,
         .restarts = true,
         .lockedAtEnd = false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(StartSlavedUntilLocked(48000)) << "no lock within a second";
        const UInt32 restarts = fProvider->RestartRequests();
        int resyncs = 0;
        double worstLocked = 0, worstAtEnd = 0;
        for (int n = 0; n < 60; n++)
        {
            fModel->SetClockOffset(k.offset(n) & SimZozovoz2USB::kStampMask);
            std::optional<double> e = SlavedBoundary();
            resyncs += fProvider->WaitCount() == 0 ? 1 : 0;
            if (e && fProvider->IsLockedUp())
                worstLocked = std::max(worstLocked, std::abs(*e));
            if (e && n >= 50)
                worstAtEnd = std::max(worstAtEnd, std::abs(*e));
        }
        EXPECT_EQ(resyncs > 0, k.resyncs) << resyncs << " resynchronisations";
        EXPECT_EQ(fProvider->RestartRequests() > restarts, k.restarts);
        EXPECT_EQ(fProvider->IsLockedUp(), k.lockedAtEnd);
        // Locked, the output never drifts as far as a resynchronisation; settled, it is in phase.
        EXPECT_LT(worstLocked, 0.75) << "cycles of phase error while locked";
        if (k.lockedAtEnd)
        {
            EXPECT_LE(worstAtEnd, 1.0 / 50) << "cycles of phase error over the last ten boundaries";
        }
        StopAndUnplug();
    }
}

// At 44.1 kHz the frame edges do not fall on the microframes where the interface latches its clock
// and frame count, so each measurement is off by up to a frame (0.18 cycles), more than the lock's
// limit; but once the output has found the input it stays with it: no resynchronisation, no
// restart, and the lock holds.
TEST_F(USBProviderTest, At44100TheOutputStaysWithTheInputThoughFramesStraddleMicroframes)
{
    ASSERT_TRUE(StartSlavedUntilLocked(44100)) << "no lock within a second";
    const UInt32 restarts = fProvider->RestartRequests();
    double worst = 0;
    int resyncs = 0, locked = 0;
    for (int n = 0; n < 200; n++)
    {
        std::optional<double> e = SlavedBoundary();
        ASSERT_TRUE(e.has_value()) << "boundary " << n << " measured nothing";
        worst = std::max(worst, std::abs(*e));
        resyncs += fProvider->WaitCount() == 0 ? 1 : 0;
        locked += fProvider->IsLockedUp() ? 1 : 0;
    }
    EXPECT_EQ(resyncs, 0);
    EXPECT_EQ(fProvider->RestartRequests(), restarts);
    EXPECT_LT(worst, 0.75) << "cycles: the limit beyond which the output would resynchronise";
    EXPECT_EQ(locked, 200) << "the lock (and with it the input) holds through the measurements' noise";
    StopAndUnplug();
}

// A boundary handled late, by most of a ring or by more than one (64 packets of 8 frames: 512 frames,
// 92.9 cycles at 44.1 kHz), finds the input's newest packets in a later ring: its rate check
// measures that ring's first frame, whole rings after the output's boundary, and the boundaries
// after it catch up at once. The input is in phase all the same: the lock (and with it the input)
// holds, nothing resynchronises and the log says nothing of the phase.
TEST_F(USBProviderTest, ABoundaryHandledARingOrMoreLateLeavesTheLockAlone)
{
    constexpr double kRingNs = 512 * 1e9 / 44100;
    struct Case
    {
        const char* name;
        double rings; // how late the boundary is handled
    };
    const Case cases[] = {{"three quarters of a ring late", 0.75},
                          {"a ring late", 1.0},
                          {"two and a quarter rings late", 2.25},
                          {"three rings late", 3.0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        testsupport::KernelLogCapture log;
        ASSERT_TRUE(StartSlavedUntilLocked(44100)) << "no lock within a second";
        const UInt32 restarts = fProvider->RestartRequests();
        double worst = 0;
        int resyncs = 0, locked = 0;
        for (int n = 0; n < 20; n++)
        {
            // (A boundary that catches up at once may find nothing new to measure.)
            std::optional<double> e = SlavedBoundary(n == 5 ? UInt64(k.rings * kRingNs) : 0);
            if (n == 5)
            {
                ASSERT_TRUE(e.has_value()) << "the late boundary measured nothing";
                EXPECT_GT(std::abs(*e), 92.0) << "the late boundary's error: a ring or more";
            }
            else if (e && n >= 15)
                worst = std::max(worst, std::abs(*e));
            resyncs += fProvider->WaitCount() == 0 ? 1 : 0;
            locked += fProvider->IsLockedUp() ? 1 : 0;
        }
        EXPECT_EQ(resyncs, 0);
        EXPECT_EQ(locked, 20);
        EXPECT_EQ(fProvider->RestartRequests(), restarts);
        // The first rate check after catching up spans less than a ring, so its rate is rougher and
        // the phase wanders for a few boundaries; it settles without resynchronising.
        EXPECT_LT(worst, 0.75) << "cycles of phase error over the last five boundaries";
        for (const std::string& line : log.Take())
            EXPECT_EQ(line.find("streaming in phase"), std::string::npos) << line;
        StopAndUnplug();
    }
}

// Every time a large error takes the lock away (the input silent until it comes back) the log
// says so; resynchronising while not locked takes nothing away and says nothing.
TEST_F(USBProviderTest, SlavingResyncsOnLargeErrorsAndAsksForARestartAfterTooMany)
{
    testsupport::KernelLogCapture log;
    ASSERT_TRUE(Start());
    com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
    ASSERT_EQ(fProvider->PrepareIsoc(0x2000000, info, 8, 64, nullptr), kIOReturnSuccess);
    struct Case
    {
        const char* name;
        bool external;
        UInt32 restartAfter;
    };
    const Case cases[] = {{"slaved to the input", false, 20}, {"external reference", true, 8}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        UInt32 restarts = fProvider->RestartRequests();
        auto slave = [&](FixedPoint64 e)
        {
            if (k.external)
                fProvider->SlaveOutputToExternalReference(0x2000000, e);
            else
                fProvider->SlaveOutputToInput(0x2000000, e);
        };
        // A smaller error between large ones starts the count over: only consecutive ones count.
        slave(FixedPoint64(3, 0));
        slave(FixedPoint64(-3, 0));
        EXPECT_EQ(fProvider->LargeErrorCount(), 2u);
        slave(FixedPoint64(0, 0x80000000u));
        EXPECT_EQ(fProvider->LargeErrorCount(), 0u);
        EXPECT_EQ(fProvider->RestartRequests(), restarts);
        for (UInt32 i = 1; i <= k.restartAfter; i++)
        {
            slave(FixedPoint64(3, 0));
            EXPECT_EQ(fProvider->LargeErrorCount(), i);
            EXPECT_EQ(fProvider->RestartRequests(), restarts + (i >= k.restartAfter ? 1 : 0));
            EXPECT_EQ(fProvider->WaitCount(), 0u);
        }
        EXPECT_FALSE(fProvider->IsLockedUp());
        // A small error: a period of waiting, then corrections, and the lock.
        slave(FixedPoint64(0, 0x01000000u));
        slave(FixedPoint64(0, 0x01000000u));
        slave(FixedPoint64(0, 0x01000000u));
        EXPECT_EQ(fProvider->LargeErrorCount(), 0u);
        EXPECT_TRUE(fProvider->IsLockedUp());
        EXPECT_NEAR(double(fProvider->GetOutputProgram()->GetInterSampleTime()), double(0x2000000),
                    0x2000000 / 100.0);
    }
    fProvider->SlaveOutputToInput(0x2000000, FixedPoint64(-3, 0)); // leaves the lock and starts over
    EXPECT_FALSE(fProvider->IsLockedUp());
    EXPECT_EQ(fProvider->WaitCount(), 0u);
    // The lock was left twice: by the external reference's first error and by the last one.
    std::vector<std::string> resyncs;
    for (const std::string& line : log.Take())
        if (line.find("streaming in phase") != std::string::npos)
            resyncs.push_back(line);
    const std::string said =
        "Fendral: com_orvo_driver_FWA_USBProviderZozovoz2: streaming in phase failed (phase "
        "error of 3.00 cycles; resynchronised, input silent until locked again)\n";
    EXPECT_EQ(resyncs, (std::vector<std::string>{said, said}));
}

TEST_F(USBProviderTest, UnplugOfTheDeviceEndsCommandsAndStreaming)
{
    ASSERT_TRUE(Start());
    fModel->SetStreamFormat(8, 18, 18, 48000);
    com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
    ASSERT_EQ(fProvider->PrepareIsoc(0x2000000, info, 8, 64, nullptr), kIOReturnSuccess);
    {
        MachineClock::AutoAdvance advance;
        ASSERT_EQ(fProvider->StartIsoc(), kIOReturnSuccess);
    }
    fModel->SilentUntil(MachineClock::NowNs() + 10'000 * kMs);
    Async(false, 0x100)->Submit();
    MachineClock::Advance(50 * kMs);
    fController->Unplug(fDevice);
    MachineClock::Advance(10 * kMs);
    EXPECT_EQ(fDone.Status(), (std::vector<IOReturn>{kIOReturnAborted}));
    EXPECT_FALSE(fProvider->CommandsReady());
    {
        MachineClock::AutoAdvance advance;
        fProvider->terminateHook(); // what the audio device does when its USB device goes away
    }
    EXPECT_EQ(fProvider->GetInputBuffer(), nullptr);
    EXPECT_EQ(fController->ReservedBandwidth(), 0u);
}

TEST_F(USBProviderTest, UnplugOfASiblingOnTheSameControllerIsNoticed)
{
    ASSERT_TRUE(Start());
    IOUSBDevice* sibling = fController->Plug(std::make_shared<SimZozovoz2USB>());
    SimUSBController* other = SimUSBController::Make();
    IOUSBDevice* stranger = other->Plug(std::make_shared<SimZozovoz2USB>());
    other->Unplug(stranger);
    EXPECT_EQ(fProvider->SiblingTerminations(), 0u) << "a device on another controller";
    fController->Unplug(sibling);
    EXPECT_EQ(fProvider->SiblingTerminations(), 1u);
    other->Stop();
    other->release();
}
} // namespace
