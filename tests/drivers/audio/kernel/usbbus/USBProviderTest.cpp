// The generic USB provider against the simulated hybrid interfaces: start-up and identity, the
// register messages one at a time with their sequence numbers, answers that do not match, the
// 100 ms time-out with the device reset after two in a row, refused sends, synchronous commands,
// the interface's own status quadlets and mixer blocks, receive errors, the bandwidth rule for the
// alternate settings, and unplugging the device or a sibling.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/KernelLogCapture.h"
#include "InertModelBox.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimUSB/SimUSBController.h"
#include "SimUSB/SimUSBHybrid.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_USBBusCommand.h"
#include "device/bus/com_orvo_driver_FWA_USBProvider.h"
#include "device/bus/com_orvo_driver_FWA_USBProviderZozovoz2.h"
#include "support/FixedPoint64.h"
#include "engine/USBOutputProgram.h"
#include "engine/USBTimeConverter.h"
#include "support/TestHelpers.h"
#include "usb/IOUSBDevice.h"
#include "workloop/IOWorkLoop.h"

using testsupport::kMs;

namespace
{
using Provider = com_orvo_driver_FWA_USBProvider;
using Command = com_orvo_driver_FWA_USBBusCommand;
using Bytes = std::vector<uint8_t>;

// A box that records what the provider hands it.
class RecordingBox : public InertModelBox
{
    OSDeclareDefaultStructors(RecordingBox)

public:
    const char* GetBaseDeviceName() override { return "Orvo Recording"; }
    UInt32 GetOutputLatency() override { return 0; }
    UInt32 GetInputLatency() override { return 0; }
    void WriteCallback(UInt32 quadlet) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        fStatus.push_back(quadlet);
    }
    void UpdateVardexFromDevice(const UInt8* bytes, UInt32 length) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        fBlocks.emplace_back(bytes, bytes + length);
    }
    std::vector<UInt32> Status()
    {
        std::lock_guard<std::mutex> lk(fLock);
        return fStatus;
    }
    std::vector<Bytes> Blocks()
    {
        std::lock_guard<std::mutex> lk(fLock);
        return fBlocks;
    }
    void SetDevice(com_orvo_driver_FWA_Device* device) { fDevice = device; }

private:
    std::mutex fLock;
    std::vector<UInt32> fStatus;
    std::vector<Bytes> fBlocks;
};
OSDefineMetaClassAndStructors(RecordingBox, InertModelBox)

// The device as far as the output's start: the boundary time of the provider's output program when
// it hears that the output started (the first buffer boundary it schedules).
class StartWatchDevice : public com_orvo_driver_FWA_Device
{
public:
    explicit StartWatchDevice(com_orvo_driver_FWA_USBProvider* provider) : fWatched(provider) {}
    void OutputProgramStarted(com_orvo_driver_FWA_Box*) override
    {
        if (const USBOutputProgram* program = fWatched->GetUSBOutputProgram())
            fHeard.push_back(program->GetBufferTime());
    }
    std::vector<CycleTime> fHeard;

private:
    com_orvo_driver_FWA_USBProvider* fWatched;
};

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

Bytes LE(std::initializer_list<UInt32> words)
{
    Bytes b;
    for (UInt32 w : words)
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(w >> (8 * i)));
    return b;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The isochronous control words that switch the interface's stream on and off.
constexpr UInt32 kStreamOn = 0xc0c00000;
constexpr UInt32 kStreamOff = 0x80800000;

class USBBusProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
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
            fProvider->SetBox(nullptr);
            fProvider->Stop();
            fProvider->release();
        }
        if (fBox)
            fBox->release();
        MachineClock::Advance(10 * kMs);
        fController->Stop();
        fController->release();
        fOwner->release();
        MachineClock::Advance(10 * kMs);
        EXPECT_EQ(MachineClock::PendingEvents(), 0u);
        MachineClock::UseRealClock();
    }
    // Plugs a hybrid of the box type and starts its provider.
    bool Start(UInt32 boxType = 55, SimUSBHybrid::Options options = {})
    {
        fModel = std::make_shared<SimUSBHybrid>(boxType, options);
        fDevice = fController->Plug(fModel);
        if (!fDevice || !fOwner->attach(fDevice))
            return false;
        fProvider = Provider::usbProvider(fDevice, fOwner);
        if (!fProvider)
            return false;
        MachineClock::AutoAdvance advance;
        return fProvider->InitHardware();
    }
    // The box, and the host addresses announced as the box base does at its start.
    void AttachBox()
    {
        fBox = new RecordingBox;
        fProvider->SetBox(fBox);
        UInt32 hi = 0, lo = 0;
        fProvider->GetPseudoAddressSpaceAddress(hi, lo);
        MachineClock::AutoAdvance advance;
        ASSERT_EQ(fProvider->WriteQuadletSync(SimReg::kStatusAddressHi, hi), kIOReturnSuccess);
        ASSERT_EQ(fProvider->WriteQuadletSync(SimReg::kStatusAddressLo, lo), kIOReturnSuccess);
        fProvider->GetPseudoAddressSpaceForDeviceToDriverComm(hi, lo);
        const UInt8 address[8] = {UInt8(hi >> 24), UInt8(hi >> 16), UInt8(hi >> 8), UInt8(hi),
                                  UInt8(lo >> 24), UInt8(lo >> 16), UInt8(lo >> 8), UInt8(lo)};
        fProvider->DoBlockWrite(SimReg::kDataAddress, address, sizeof address);
    }
    com_orvo_driver_FWA_Command* Async(UInt32 type, UInt32 address, UInt32 value = 0)
    {
        com_orvo_driver_FWA_Command* c =
            type == Command::kTypeRead ? fProvider->CreateReadQuadCommand(address, &Completions::Proc, &fDone)
            : type == Command::kTypeWrite
                ? fProvider->CreateWriteQuadCommand(address, &Completions::Proc, &fDone)
                : fProvider->CreateWriteBlockCommand(address, 4, &Completions::Proc, &fDone);
        c->SetData(value);
        const UInt8 block[4] = {UInt8(value >> 24), UInt8(value >> 16), UInt8(value >> 8), UInt8(value)};
        c->SetBlockData(block, 4);
        fCommands.push_back(c);
        return c;
    }

    // Streams at the rate as the device does (8 frames of 18 quadlets a packet, 64 packets a
    // buffer), from the output's start, once the converter relates the bus to the uptime (the
    // boundaries are timed by it). False when either takes more than a second.
    bool StartStreaming(UInt32 rate)
    {
        USBTimeConverter* converter = fProvider->GetUSBTimeConverter();
        for (int waited = 0; converter->GetUptimePerNanoframe().GetRaw() == 0 && waited < 1000; waited++)
            MachineClock::Advance(1 * kMs);
        if (converter->GetUptimePerNanoframe().GetRaw() == 0)
            return false;
        fModel->SetRegister(SimReg::kIsocControl, kStreamOn);
        fModel->SetIsocFormat(72, 8, rate);
        com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
        const UInt32 starts = fProvider->OutputStarts();
        {
            MachineClock::AutoAdvance advance;
            if (fProvider->PrepareIsoc(UInt32(3072ull * 65536 * 8000 / rate), info, 8, 64, nullptr) !=
                    kIOReturnSuccess ||
                fProvider->StartIsoc() != kIOReturnSuccess)
                return false;
        }
        for (int waited = 0; fProvider->OutputStarts() == starts && waited < 1000; waited++)
            MachineClock::Advance(1 * kMs);
        return fProvider->OutputStarts() == starts + 1;
    }
    // One buffer boundary as the device runs it: at the boundary's time the input's rate is
    // checked and the phase error (the input's time of the buffer's first frame less the output's,
    // folded into one second) steers the output, to the input or, external, to a reference at the
    // input's pace; then the next buffer is prepared and sent. A boundary handled lateNs late (a
    // busy machine) runs that much after its time, and the ones after it at once until they have
    // caught up. Answers the error, or nothing when the rate check did not measure.
    std::optional<double> SlavedBoundary(bool external, UInt64 lateNs = 0)
    {
        USBOutputProgram* program = fProvider->GetUSBOutputProgram();
        const CycleTime b = program->GetBufferTime();
        const FixedPoint64 boundary = FixedPoint64::FromRaw((SInt64(b.fCycle / 4096) << 32) +
                                                            SInt64((UInt64(b.fOffset) << 32) / 201326592ull));
        const UInt64 due = fProvider->GetUSBTimeConverter()->ConvertCycleTimeToUptime(boundary) + lateNs;
        if (due > MachineClock::NowNs())
            MachineClock::RunUntil(due);
        FixedPoint64 t;
        long long n = 0;
        unsigned measured = 0;
        std::optional<double> error;
        if (fProvider->GetInputBuffer()->CheckSampleRate(measured, t, false, n, 0))
        {
            SInt64 e = (t - boundary).GetRaw() % (SInt64(8000) << 32);
            if (e > (SInt64(4000) << 32))
                e -= SInt64(8000) << 32;
            else if (e < -(SInt64(4000) << 32))
                e += SInt64(8000) << 32;
            InputBuffer* input = fProvider->GetInputBuffer();
            fSlotsBeforeSteering = {input->GetNewestCountedSlot(), input->GetWriteHead()};
            if (external)
                fProvider->SlaveOutputToExternalReference(measured, FixedPoint64::FromRaw(e));
            else
                fProvider->SlaveOutputToInput(measured, FixedPoint64::FromRaw(e));
            fSlotsAfterSteering = {input->GetNewestCountedSlot(), input->GetWriteHead()};
            error = double(e) / 4294967296.0;
        }
        program->OutputCallback();
        program->FlipBuffer();
        return error;
    }

    // The input's newest counted slot and write head around the last steering (SlavedBoundary).
    std::pair<SInt32, SInt32> fSlotsBeforeSteering, fSlotsAfterSteering;
    SimUSBController* fController = nullptr;
    IOService* fOwner = nullptr;
    std::shared_ptr<SimUSBHybrid> fModel;
    IOUSBDevice* fDevice = nullptr;
    Provider* fProvider = nullptr;
    RecordingBox* fBox = nullptr;
    Completions fDone;
    std::vector<com_orvo_driver_FWA_Command*> fCommands;
};

TEST_F(USBBusProviderTest, StartSelectsTheInterfaceAndReadsTheIdentityThroughMessages)
{
    ASSERT_TRUE(Start(55));
    EXPECT_EQ(fProvider->GetTransportType(), 0x75736220u);
    EXPECT_EQ(fProvider->GetBusType(), 0x20757362u);
    UInt32 type = 0, firmware = 0;
    EXPECT_TRUE(fProvider->GetBoxType(type));
    EXPECT_EQ(type, 55u);
    EXPECT_TRUE(fProvider->GetFirmwareVersion(firmware));
    EXPECT_EQ(firmware, fModel->Register(SimUSBHybrid::kFirmwareRegister));
    EXPECT_EQ(fProvider->GetGUID(), fModel->Register(SimUSBHybrid::kGUIDRegister));
    const auto counters = fModel->GetCounters();
    EXPECT_EQ(counters.sequences, (std::vector<UInt8>{1, 2}));
    EXPECT_EQ(counters.types, (std::vector<UInt8>{0x04, 0x04}));
    EXPECT_EQ(fProvider->CurrentAlternate(), 0);
    ASSERT_NE(fProvider->GetUSBTimeConverter(), nullptr);
    EXPECT_TRUE(fProvider->CheckBusSpeed());

    UInt32 hi = 0, lo = 0;
    fProvider->GetPseudoAddressSpaceAddress(hi, lo);
    EXPECT_EQ(hi, 0x222200u);
    EXPECT_EQ(lo, 0x222200u);
    fProvider->GetPseudoAddressSpaceForDeviceToDriverComm(hi, lo);
    EXPECT_EQ(hi, 0x444400u);
    EXPECT_EQ(lo, 0x444400u);
    OSObject* bus = nullptr;
    UInt32 speed = 0;
    EXPECT_EQ(fProvider->ComputeBandwidth(4, 8, bus, speed), 1u);
    EXPECT_EQ(bus, fController);
    EXPECT_EQ(speed, 2u);

    // The factory: this provider for a later interface, the Zozovoz2's own for product 3.
    struct Case
    {
        const char* name;
        std::shared_ptr<SimUSBDeviceModel> model;
        bool generic;
    };
    const Case cases[] = {
        {.name = "Glendo", .model = std::make_shared<SimUSBHybrid>(51), .generic = true},
        {.name = "Zozovoz2", .model = std::make_shared<SimUSBHybrid>(3), .generic = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IOUSBDevice* device = fController->Plug(c.model);
        ASSERT_NE(device, nullptr);
        com_orvo_driver_FWA_Provider* made = com_orvo_driver_FWA_Provider::provider(device, fOwner);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(OSDynamicCast(Provider, made) != nullptr, c.generic);
        EXPECT_EQ(OSDynamicCast(com_orvo_driver_FWA_USBProviderZozovoz2, made) == nullptr, c.generic);
        made->release();
        fController->Unplug(device);
    }
}

TEST_F(USBBusProviderTest, ADeviceStartsOnlyWithOneConfigurationAndTwo256BytePipes)
{
    struct Case
    {
        const char* name;
        UInt32 boxType;
        SimUSBHybrid::Options options;
        bool starts;
        bool highSpeed;
    };
    const Case cases[] = {
        {.name = "high speed", .boxType = 53, .options = {}, .starts = true, .highSpeed = true},
        {.name = "full speed",
         .boxType = 53,
         .options = {.speed = kUSBDeviceSpeedFull},
         .starts = true,
         .highSpeed = false},
        {.name = "two configurations",
         .boxType = 53,
         .options = {.configurations = 2},
         .starts = false,
         .highSpeed = true},
        {.name = "64-byte interrupt pipes",
         .boxType = 53,
         .options = {.interruptPacket = 64},
         .starts = false,
         .highSpeed = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Start(c.boxType, c.options), c.starts);
        if (c.starts)
        {
            EXPECT_EQ(fProvider->CheckBusSpeed(), c.highSpeed);
            OSObject* bus = nullptr;
            UInt32 speed = 0;
            fProvider->ComputeBandwidth(4, 8, bus, speed);
            EXPECT_EQ(speed, c.highSpeed ? 2u : 1u);
            if (!c.highSpeed)
            {
                com_orvo_driver_FWA_Provider::BufferInfo info{4, 4};
                EXPECT_EQ(fProvider->PrepareIsoc(0x2000000, info, 8, 64, nullptr), kIOReturnInternalError);
            }
        }
        {
            MachineClock::AutoAdvance advance;
            fProvider->Stop();
        }
        fProvider->release();
        fProvider = nullptr;
        fController->Unplug(fDevice);
        fOwner->detach(fDevice);
    }
}

TEST_F(USBBusProviderTest, CommandsGoOneAtATimeInOrderWithSequencesFromOneThatWrap)
{
    ASSERT_TRUE(Start());
    fModel->SetRegister(0xf0000c10, 0xAABBCCDD);
    Async(Command::kTypeWrite, 0xf0000c00, 7)->Submit();
    Async(Command::kTypeRead, 0xf0000c10)->Submit();
    Async(Command::kTypeWriteBlock, 0xf0000c20, 0x01020304)->Submit();
    EXPECT_EQ(fProvider->QueuedCommands(), 3u);
    MachineClock::Advance(5 * kMs);
    ASSERT_EQ(fDone.Status(), (std::vector<IOReturn>{0, 0, 0}));
    EXPECT_EQ(fDone.data[1], 0xAABBCCDDu);
    EXPECT_EQ(fModel->Register(0xf0000c00), 7u);
    EXPECT_EQ(fModel->Register(0xf0000c20), 0x01020304u) << "block bytes in order";
    EXPECT_EQ(fModel->GetCounters().types, (std::vector<UInt8>{0x04, 0x04, 0x00, 0x04, 0x01}));

    // 256 more: the sequence runs from 255 to 0 and on.
    for (UInt32 i = 0; i < 256; i++)
        Async(Command::kTypeWrite, 0xf0000c04, i)->Submit();
    MachineClock::Advance(500 * kMs);
    const auto seq = fModel->GetCounters().sequences;
    ASSERT_EQ(seq.size(), 5u + 256u);
    EXPECT_EQ(seq[254], 255);
    EXPECT_EQ(seq[255], 0);
    EXPECT_EQ(seq.back(), 5);
    EXPECT_EQ(fProvider->GetSequence(), 5);
    EXPECT_EQ(fModel->Register(0xf0000c04), 255u);
}

TEST_F(USBBusProviderTest, BlocksAbove248BytesAreRefused)
{
    ASSERT_TRUE(Start());
    com_orvo_driver_FWA_Command* fits = fProvider->CreateWriteBlockCommand(0xf0000c00, 248, nullptr, nullptr);
    ASSERT_NE(fits, nullptr);
    fCommands.push_back(fits);
    EXPECT_EQ(fProvider->CreateWriteBlockCommand(0xf0000c00, 249, nullptr, nullptr), nullptr);
    const UInt32 before = fModel->GetCounters().messages;
    std::vector<UInt8> big(300, 0x5A);
    {
        MachineClock::AutoAdvance advance;
        fProvider->DoBlockWrite(0x00010000, big.data(), 249);
        fProvider->DoBlockWrite(0x00010000, big.data(), 248);
    }
    EXPECT_EQ(fModel->GetCounters().messages, before + 1) << "only the 248-byte block went out";
    ASSERT_FALSE(fModel->BlockWrites().empty());
    EXPECT_EQ(fModel->BlockWrites().back().bytes.size(), 248u);
}

TEST_F(USBBusProviderTest, AnswersThatDoNotMatchTimeOutAfter100MsAndTheQueueMovesOn)
{
    struct Case
    {
        const char* name;
        void (*fault)(SimUSBHybrid&);
    };
    const Case cases[] = {
        {"wrong sequence (the previous command's)", [](SimUSBHybrid& m) { m.AnswerWrongSequence(1); }},
        {"wrong address", [](SimUSBHybrid& m) { m.AnswerWrongAddress(1); }},
        {"silence", [](SimUSBHybrid& m) { m.SilentUntil(MachineClock::NowNs() + 1 * kMs); }},
        {"answer one byte short", [](SimUSBHybrid& m) { m.SetShortAnswers(true); }},
    };
    ASSERT_TRUE(Start());
    fModel->SetRegister(0xf0000c10, 0x11223344);
    size_t done = 0;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        k.fault(*fModel);
        Async(Command::kTypeRead, 0xf0000c10)->Submit();
        MachineClock::Advance(95 * kMs);
        EXPECT_EQ(fDone.Status().size(), done) << "still waiting for its answer";
        fModel->SetShortAnswers(false);
        Async(Command::kTypeRead, 0xf0000c10)->Submit(); // queued behind it
        MachineClock::Advance(10 * kMs);
        const auto status = fDone.Status();
        ASSERT_EQ(status.size(), done + 2);
        EXPECT_EQ(status[done], kIOReturnTimeout);
        EXPECT_EQ(status[done + 1], kIOReturnSuccess);
        EXPECT_EQ(fDone.data[done + 1], 0x11223344u);
        done += 2;
    }
    // Every time-out was followed by an answer: no reset.
    EXPECT_EQ(fProvider->DeviceResets(), 0u);
    EXPECT_EQ(fModel->GetCounters().resets, 0u);
}

TEST_F(USBBusProviderTest, TwoTimeOutsInARowResetTheDeviceOnceAndTheQueueGoesOn)
{
    ASSERT_TRUE(Start());
    fModel->SetRegister(0xf0000c10, 9);
    fModel->SilentUntil(MachineClock::NowNs() + 150 * kMs);
    Async(Command::kTypeRead, 0xf0000c10)->Submit();
    Async(Command::kTypeRead, 0xf0000c10)->Submit();
    Async(Command::kTypeRead, 0xf0000c10)->Submit();
    {
        MachineClock::AutoAdvance advance;
        MachineClock::Advance(300 * kMs);
    }
    EXPECT_EQ(fDone.Status(), (std::vector<IOReturn>{kIOReturnTimeout, kIOReturnTimeout, kIOReturnSuccess}));
    EXPECT_EQ(fDone.data[2], 9u);
    EXPECT_EQ(fProvider->DeviceResets(), 1u);
    EXPECT_EQ(fModel->GetCounters().resets, 1u);
    EXPECT_EQ(fProvider->ConsecutiveTimeouts(), 0u);
    EXPECT_EQ(fProvider->CurrentAlternate(), 0) << "the alternate setting is selected again";
}

TEST_F(USBBusProviderTest, SynchronousCommandsEndWithTheirCompletionStatusWithinABound)
{
    ASSERT_TRUE(Start());
    fModel->SetRegister(0xf0000c10, 5);
    UInt32 value = 0;
    {
        MachineClock::AutoAdvance advance;
        EXPECT_EQ(fProvider->ReadQuadletSync(0xf0000c10, value), kIOReturnSuccess);
    }
    EXPECT_EQ(value, 5u);

    // A silent device: every one of the 17 tries times out, and the caller hears the time-out.
    fModel->SilentUntil(MachineClock::NowNs() + 100'000 * kMs);
    const UInt32 before = fModel->GetCounters().messages;
    value = 0;
    {
        MachineClock::AutoAdvance advance;
        EXPECT_EQ(fProvider->ReadQuadletSync(0xf0000c10, value), kIOReturnTimeout);
    }
    EXPECT_EQ(value, 0u) << "nothing stored without an answer";
    EXPECT_EQ(fModel->GetCounters().messages - before, 17u);
}

TEST_F(USBBusProviderTest, ACommandDroppedByARefusedSendIsCompletedWithTheError)
{
    ASSERT_TRUE(Start());
    fModel->SilentUntil(MachineClock::NowNs() + 1'000 * kMs);
    Async(Command::kTypeRead, 0xf0000c10)->Submit(); // in flight, unanswered
    Async(Command::kTypeWrite, 0xf0000c14, 1)->Submit();

    // A synchronous write from another thread waits behind them.
    std::atomic<IOReturn> syncResult{kIOReturnError};
    std::atomic<bool> syncDone{false};
    std::thread writer(
        [&]
        {
            syncResult = fProvider->WriteQuadletSync(0xf0000c18, 2);
            syncDone = true;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(60000);
    while (fProvider->QueuedCommands() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(fProvider->QueuedCommands(), 3u) << "the synchronous write never queued";

    // From now on the bus refuses to queue interrupt-out transfers.
    fModel->RefuseInterruptOutAtOnce(true);
    MachineClock::Advance(110 * kMs);
    while (!syncDone && std::chrono::steady_clock::now() < deadline)
    {
        MachineClock::Advance(10 * kMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(syncDone) << "the synchronous writer was left waiting";
    writer.join();
    EXPECT_EQ(syncResult.load(), kIOUSBNotSent2Err);
    EXPECT_EQ(fDone.Status(), (std::vector<IOReturn>{kIOUSBNotSent2Err, kIOReturnTimeout}))
        << "the queued write is completed with the refusal before the timed-out read";
    EXPECT_EQ(fProvider->QueuedCommands(), 0u);
    fModel->RefuseInterruptOutAtOnce(false);
    fModel->SilentUntil(0);
    EXPECT_EQ(Async(Command::kTypeWrite, 0xf0000c14, 3)->Submit(), kIOReturnSuccess);
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(fModel->Register(0xf0000c14), 3u);
}

TEST_F(USBBusProviderTest, OnlyWellFormedStatusQuadletsAndMixerBlocksReachTheBox)
{
    ASSERT_TRUE(Start());
    AttachBox();
    // What the interface sends by itself goes to the addresses the box announced.
    ASSERT_TRUE(fModel->SendStatusQuadlet(0x40000002));
    ASSERT_TRUE(fModel->SendDataBlock({1, 2, 3}));
    MachineClock::Advance(2 * kMs);
    EXPECT_EQ(fBox->Status(), (std::vector<UInt32>{0x40000002}));
    ASSERT_EQ(fBox->Blocks(), (std::vector<Bytes>{{1, 2, 3}}));

    struct Case
    {
        const char* name;
        Bytes message;
        bool status;
        bool block;
    };
    const Bytes quadlet = Concat({7, 0x00, 0, 0}, LE({0x222200, 0x12345678}));
    const Bytes block = Concat(Concat({7, 0x01, 3, 0}, LE({0x444400})), {9, 8, 7});
    const Case cases[] = {
        {.name = "status quadlet", .message = quadlet, .status = true, .block = false},
        {.name = "status of 11 bytes",
         .message = Bytes(quadlet.begin(), quadlet.end() - 1),
         .status = false,
         .block = false},
        {.name = "status of 13 bytes", .message = Concat(quadlet, {0}), .status = false, .block = false},
        {.name = "status to another address",
         .message = Concat({7, 0x00, 0, 0}, LE({0x444400, 1})),
         .status = false,
         .block = false},
        {.name = "mixer block", .message = block, .status = false, .block = true},
        {.name = "block longer than the bytes received",
         .message = Concat(Concat({7, 0x01, 4, 0}, LE({0x444400})), {9, 8, 7}),
         .status = false,
         .block = false},
        {.name = "block length above 248",
         .message = Concat(Concat({7, 0x01, 249, 0}, LE({0x444400})), Bytes(248, 0)),
         .status = false,
         .block = false},
        {.name = "block to the status address",
         .message = Concat(Concat({7, 0x01, 3, 0}, LE({0x222200})), {9, 8, 7}),
         .status = false,
         .block = false},
        {.name = "unknown type",
         .message = Concat({7, 0x09, 0, 0}, LE({0x222200, 1})),
         .status = false,
         .block = false},
        {.name = "one byte", .message = {7}, .status = false, .block = false},
        {.name = "empty packet", .message = {}, .status = false, .block = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t statusBefore = fBox->Status().size(), blocksBefore = fBox->Blocks().size();
        fModel->SendRaw(c.message);
        MachineClock::Advance(2 * kMs);
        EXPECT_EQ(fBox->Status().size(), statusBefore + (c.status ? 1 : 0));
        EXPECT_EQ(fBox->Blocks().size(), blocksBefore + (c.block ? 1 : 0));
    }
    EXPECT_EQ(fBox->Status().back(), 0x12345678u);
    EXPECT_EQ(fBox->Blocks().back(), (Bytes{9, 8, 7}));

    // None of them ends the command in flight.
    fModel->SilentUntil(MachineClock::NowNs() + 1 * kMs);
    Async(Command::kTypeRead, 0xf0000c10)->Submit();
    fModel->SendRaw(quadlet);
    MachineClock::Advance(5 * kMs);
    EXPECT_TRUE(fDone.Status().empty());
    MachineClock::Advance(100 * kMs);
    EXPECT_EQ(fDone.Status(), (std::vector<IOReturn>{kIOReturnTimeout}));
}

TEST_F(USBBusProviderTest, AReceiveErrorFlushesTheQueueAndTheReceiveIsArmedAgain)
{
    ASSERT_TRUE(Start());
    AttachBox();
    fModel->SilentUntil(MachineClock::NowNs() + 1'000 * kMs);
    Async(Command::kTypeRead, 0xf0000c10)->Submit();
    Async(Command::kTypeWrite, 0xf0000c14, 1)->Submit();
    fController->FailInterruptIn(fDevice, SimUSBHybrid::kInterruptInEndpoint, kIOUSBTransactionTimeout);
    MachineClock::Advance(2 * kMs);
    EXPECT_EQ(fDone.Status(), (std::vector<IOReturn>{kIOUSBTransactionTimeout, kIOUSBTransactionTimeout}));
    EXPECT_EQ(fProvider->ReceiveErrors(), 1u);
    EXPECT_TRUE(fProvider->CommandsAccepted());

    // Still listening: the next status quadlet and answer arrive.
    fModel->SilentUntil(0);
    ASSERT_TRUE(fModel->SendStatusQuadlet(0x2));
    fModel->SetRegister(0xf0000c10, 77);
    Async(Command::kTypeRead, 0xf0000c10)->Submit();
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(fBox->Status(), (std::vector<UInt32>{0x2}));
    ASSERT_EQ(fDone.Status().size(), 3u);
    EXPECT_EQ(fDone.Status()[2], kIOReturnSuccess);
    EXPECT_EQ(fDone.data[2], 77u);
}

TEST_F(USBBusProviderTest, TheAlternateSettingIsTheFirstThatCarriesTheBandwidth)
{
    EXPECT_EQ(Provider::EndpointBytes(0x1400), 3072u);
    EXPECT_EQ(Provider::EndpointBytes(1024), 1024u);
    EXPECT_EQ(Provider::EndpointBytes(0x1000 | 512), 3u * 512u);
    EXPECT_EQ(Provider::EndpointBytes(0x0800 | 1024), 2u * 1024u);
    ASSERT_TRUE(Start());
    struct Case
    {
        const char* name;
        UInt32 in, out;
        IOReturn result;
        UInt8 alternate;
    };
    // Alternates 1-3 carry 512, 1024 and 3 x 1024 bytes each way; alternate 0 only the 256-byte
    // interrupt pipes.
    const Case cases[] = {
        {.name = "nothing, alternate 0 current",
         .in = 0,
         .out = 0,
         .result = kIOReturnSuccess,
         .alternate = 0},
        {.name = "fits the interrupt pipes",
         .in = 100,
         .out = 256,
         .result = kIOReturnSuccess,
         .alternate = 0},
        {.name = "512 each way", .in = 512, .out = 300, .result = kIOReturnSuccess, .alternate = 1},
        {.name = "one byte more in", .in = 513, .out = 300, .result = kIOReturnSuccess, .alternate = 2},
        {.name = "already current", .in = 1000, .out = 1000, .result = kIOReturnSuccess, .alternate = 2},
        {.name = "high bandwidth", .in = 1025, .out = 3072, .result = kIOReturnSuccess, .alternate = 3},
        {.name = "too much", .in = 3073, .out = 8, .result = kIOReturnNotFound, .alternate = 3},
        {.name = "back to none", .in = 0, .out = 0, .result = kIOReturnSuccess, .alternate = 0},
    };
    fModel->SetRegister(0xf0000c10, 3);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IOReturn r = kIOReturnError;
        {
            MachineClock::AutoAdvance advance;
            r = fDevice->getWorkLoop()->runAction(
                [](OSObject*, void* a0, void* a1, void* a2, void*) -> IOReturn
                {
                    auto* p = static_cast<Provider*>(a0);
                    return p->EnableAlternateForBandwidth(*static_cast<UInt32*>(a1),
                                                          *static_cast<UInt32*>(a2));
                },
                nullptr, fProvider, const_cast<UInt32*>(&c.in), const_cast<UInt32*>(&c.out));
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(fProvider->CurrentAlternate(), c.alternate);
        // Commands still go through on the new setting.
        UInt32 value = 0;
        MachineClock::AutoAdvance advance;
        EXPECT_EQ(fProvider->ReadQuadletSync(0xf0000c10, value), kIOReturnSuccess);
        EXPECT_EQ(value, 3u);
    }
}

TEST_F(USBBusProviderTest, ACommandQueuedDuringAnAlternateChangeGoesOutOnTheNewSetting)
{
    ASSERT_TRUE(Start());
    fModel->SetRegister(0xf0000c10, 21);
    const uint64_t t0 = MachineClock::NowNs();
    fModel->SilentUntil(t0 + 105 * kMs);
    Async(Command::kTypeRead, 0xf0000c10)->Submit(); // in flight, unanswered
    Async(Command::kTypeRead, 0xf0000c10)->Submit(); // queued
    MachineClock::Advance(10 * kMs);
    // The change waits for the answer in flight, which times out meanwhile: the queued command
    // must wait for the new setting rather than go out on pipes about to be taken away.
    IOReturn r = kIOReturnError;
    {
        MachineClock::AutoAdvance advance;
        r = fDevice->getWorkLoop()->runAction(
            [](OSObject*, void* a0, void*, void*, void*) -> IOReturn
            { return static_cast<Provider*>(a0)->EnableAlternateForBandwidth(512, 512); },
            nullptr, fProvider);
    }
    EXPECT_EQ(r, kIOReturnSuccess);
    EXPECT_EQ(fProvider->CurrentAlternate(), 1);
    MachineClock::Advance(50 * kMs);
    EXPECT_EQ(fDone.Status(), (std::vector<IOReturn>{kIOReturnTimeout, kIOReturnSuccess}));
    EXPECT_EQ(fDone.data[1], 21u);
}

TEST_F(USBBusProviderTest, TheIsochronousInputCarriesStampsOfThe60MHzClock)
{
    // Packets of six frames of 36 bytes at 48 kHz: each microframe carries one; the stamp is taken
    // at the previous microframe.
    ASSERT_TRUE(Start());
    fModel->SetIsocFormat(36, 6, 48000);
    fModel->SetClockOffset(0x12345);
    fModel->SetRegister(SimReg::kIsocControl, kStreamOn);
    std::vector<uint8_t> packet(1024, 0);
    const UInt64 microframe = 0x1234567;
    const UInt32 length = fModel->IsocIn(SimUSBHybrid::kIsocInEndpoint, microframe, packet.data(), 1024);
    ASSERT_EQ(length, 6u * 36u);
    for (UInt32 f = 0; f < 6; ++f)
    {
        EXPECT_EQ(packet[f * 36 + 11], 0xAA) << "frame " << f;
        EXPECT_EQ(UInt32(packet[f * 36] << 24 | packet[f * 36 + 1] << 16 | packet[f * 36 + 2] << 8 |
                         packet[f * 36 + 3]),
                  fModel->ClockAt(microframe) + f * 1250)
            << "frame " << f << " carries the clock it was due at";
    }
    UInt32 stamp = 0;
    UInt64 taken = 0;
    ASSERT_TRUE(Provider::FindTimeStamp(packet.data(), length, 36, microframe, stamp, taken));
    EXPECT_EQ(taken, microframe - 1);
    EXPECT_EQ(stamp, fModel->ClockAt(microframe - 1));

    struct Case
    {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
        bool found;
    };
    const Case cases[] = {
        {"no stamp flag in frame 2", [](std::vector<uint8_t>& p) { p[2 * 36 + 5] &= ~0x04; }, false},
        {"bytes out of order", [](std::vector<uint8_t>& p) { std::swap(p[1 * 36 + 5], p[2 * 36 + 5]); },
         false},
        {"packet cut after three frames", [](std::vector<uint8_t>& p) { p.resize(3 * 36); }, false},
        {"a frame before the stamp", [](std::vector<uint8_t>& p) { p.insert(p.begin(), 36, 0); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> p(packet.begin(), packet.begin() + length);
        c.spoil(p);
        stamp = 0;
        EXPECT_EQ(Provider::FindTimeStamp(p.data(), UInt32(p.size()), 36, microframe, stamp, taken), c.found);
        if (c.found)
        {
            EXPECT_EQ(stamp, fModel->ClockAt(microframe - 1));
        }
    }
    // The microframe is the latest below the packet's own with the low 5 bits given.
    packet[3 * 36 + 5] = UInt8((packet[3 * 36 + 5] & 0x07) | (31 << 3));
    ASSERT_TRUE(Provider::FindTimeStamp(packet.data(), length, 36, 0x1000, stamp, taken));
    EXPECT_EQ(taken, 0x1000u - 1);
    packet[3 * 36 + 5] = UInt8((packet[3 * 36 + 5] & 0x07) | (0 << 3));
    ASSERT_TRUE(Provider::FindTimeStamp(packet.data(), length, 36, 0x1000, stamp, taken));
    EXPECT_EQ(taken, 0x1000u - 32);
}

TEST_F(USBBusProviderTest, TheOutputStartsOnlyOnceTheInputsStampsGiveTheRate)
{
    // 48 kHz: packets of eight frames of 18 quadlets (576 bytes each way: alternate 2), three
    // microframes in four carrying one.
    constexpr UInt32 kExpected = 0x2000000; // 1/6 cycle per frame
    struct Case
    {
        const char* name;
        UInt32 ticksPerMicroframe;
        bool stamps;
        bool startedEarly; // within 300 ms
        bool startedLate;  // within 1 s
    };
    const Case cases[] = {
        {.name = "clock on its rate",
         .ticksPerMicroframe = 7500,
         .stamps = true,
         .startedEarly = true,
         .startedLate = true},
        {.name = "clock 1% fast: waits for the deadline",
         .ticksPerMicroframe = 7575,
         .stamps = true,
         .startedEarly = false,
         .startedLate = true},
        {.name = "no stamps: never",
         .ticksPerMicroframe = 7500,
         .stamps = false,
         .startedEarly = false,
         .startedLate = false},
    };
    ASSERT_TRUE(Start(55));
    fModel->SetRegister(SimReg::kIsocControl, kStreamOn); // as the box switches it on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fModel->SetIsocFormat(72, 8, 48000);
        fModel->SetClockTicksPerMicroframe(c.ticksPerMicroframe);
        fModel->LeaveOutStamps(!c.stamps);
        const UInt32 outBefore = fModel->GetCounters().isocOutMicroframes;
        const UInt32 startsBefore = fProvider->OutputStarts(), restartsBefore = fProvider->RestartRequests(),
                     stampsBefore = fProvider->StampsTaken();
        com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
        {
            MachineClock::AutoAdvance advance;
            ASSERT_EQ(fProvider->PrepareIsoc(kExpected, info, 8, 512, nullptr), kIOReturnSuccess);
            EXPECT_EQ(fProvider->CurrentAlternate(), 2);
            ASSERT_EQ(fProvider->StartIsoc(), kIOReturnSuccess);
        }
        MachineClock::Advance(300 * kMs);
        EXPECT_EQ(fProvider->OutputStarts() - startsBefore == 1, c.startedEarly);
        MachineClock::Advance(700 * kMs);
        EXPECT_EQ(fProvider->OutputStarts() - startsBefore == 1, c.startedLate);
        EXPECT_EQ(fProvider->WaitingToStartOutput(), !c.startedLate);
        EXPECT_EQ(fProvider->StampsTaken() > stampsBefore, c.stamps);
        EXPECT_EQ(fProvider->RestartRequests() > restartsBefore, !c.stamps)
            << "a request without a stamp asks for a restart";
        EXPECT_EQ(fModel->GetCounters().isocOutMicroframes > outBefore, c.startedLate);
        if (c.startedLate)
        {
            EXPECT_TRUE(fProvider->TimeStampTaken());
            const unsigned ist = fProvider->GetUSBOutputProgram()->GetInterSampleTime();
            EXPECT_NEAR(double(ist) / kExpected, 7500.0 / c.ticksPerMicroframe, 0.002);
        }
        {
            MachineClock::AutoAdvance advance;
            fProvider->StopIsoc();
        }
        EXPECT_FALSE(fProvider->IsRunning());
        EXPECT_EQ(fProvider->GetUSBInputBuffer(), nullptr);
        EXPECT_EQ(fProvider->CurrentAlternate(), 0) << "back to no bandwidth";
        EXPECT_EQ(fController->ReservedBandwidth(), 0u);
    }
}

// The interface switches its stream on a few milliseconds into the provider's reads, as the box
// does, and takes up its input format anew there, as the driver host's interfaces do: the reader
// takes the stream from its first packet and the output starts with the second request's rate
// check, as on a first start, wherever the stream is switched on. (An interface that went on at its
// last stream's pace until then began the new stream mid-read, at times right after an empty
// microframe; the reader stopped at the two empty ones for a pass of its ring, a quarter of a
// second, and the output waited longer still.)
TEST_F(USBBusProviderTest, TheInputIsTakenFromTheFirstPacketWhereverTheStreamIsSwitchedOn)
{
    constexpr UInt32 kRate = 44100; // packets in an uneven pace: its empty microframes fall anywhere
    constexpr UInt32 kExpected = UInt32(3072ull * 65536 * 8000 / kRate);
    ASSERT_TRUE(Start(55));
    fModel->SetIsocFormat(72, 8, kRate);
    com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
    for (UInt32 k = 0; k < 8; ++k)
    {
        SCOPED_TRACE("switched on " + std::to_string(2 + k) + " ms into the reads");
        const UInt32 starts = fProvider->OutputStarts();
        {
            MachineClock::AutoAdvance advance;
            ASSERT_EQ(fProvider->PrepareIsoc(kExpected, info, 8, 512, nullptr), kIOReturnSuccess);
            ASSERT_EQ(fProvider->StartIsoc(), kIOReturnSuccess);
        }
        MachineClock::Advance((2 + k) * kMs + k * kMs / 8);
        fModel->SetRegister(SimReg::kIsocControl, kStreamOn);
        fModel->SetIsocFormat(72, 8, kRate);
        MachineClock::Advance(150 * kMs);
        EXPECT_EQ(fProvider->OutputStarts(), starts + 1);
        {
            MachineClock::AutoAdvance advance;
            fProvider->StopIsoc();
        }
        fModel->SetRegister(SimReg::kIsocControl, kStreamOff);
    }
}

// A busy host's box switches the stream on well after the reads were queued: the reads that come
// back empty meanwhile have lost no clock, and the stream starts from the first packet once it is
// on, without a restart (which only began the same wait again: twice the silence). An interface that
// stays silent past the start deadline, or whose packets carry no stamps, still asks for one.
TEST_F(USBBusProviderTest, ReadsBeforeTheStreamIsSwitchedOnAskForNoRestart)
{
    constexpr UInt32 kExpected = 0x2000000; // 48 kHz
    struct Case
    {
        const char* name;
        uint64_t offFor; // ns of reads before the stream is switched on
        bool stamps;
        bool waited;  // empty reads were waited through
        bool restart; // asked for
        bool started; // the output, 150 ms after the stream was switched on
    };
    const Case cases[] = {
        {"switched on two reads late", 60 * kMs, true, true, false, true},
        {"switched on within the first read", 10 * kMs, true, false, false, true},
        {"silent past the start deadline", 600 * kMs, true, true, true, true},
        {"packets without stamps", 0, false, false, true, false},
    };
    ASSERT_TRUE(Start(55));
    com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fModel->SetRegister(SimReg::kIsocControl, kStreamOff);
        fModel->SetIsocFormat(72, 8, 48000);
        fModel->LeaveOutStamps(!c.stamps);
        const UInt32 starts = fProvider->OutputStarts(), restarts = fProvider->RestartRequests(),
                     waited = fProvider->QuietReadsBeforeStart();
        {
            MachineClock::AutoAdvance advance;
            ASSERT_EQ(fProvider->PrepareIsoc(kExpected, info, 8, 512, nullptr), kIOReturnSuccess);
            ASSERT_EQ(fProvider->StartIsoc(), kIOReturnSuccess);
        }
        MachineClock::Advance(c.offFor);
        fModel->SetRegister(SimReg::kIsocControl, kStreamOn);
        MachineClock::Advance(150 * kMs);
        EXPECT_EQ(fProvider->QuietReadsBeforeStart() > waited, c.waited);
        EXPECT_EQ(fProvider->RestartRequests() > restarts, c.restart);
        EXPECT_EQ(fProvider->OutputStarts() == starts + 1, c.started);
        {
            MachineClock::AutoAdvance advance;
            fProvider->StopIsoc();
        }
    }
}

// The box hears that the output started once both buffers are written: the device schedules its
// first buffer boundary from the program's boundary time then, which is the end of the first buffer.
// (Told between the two, a device quick to hear it took the start of the first buffer, where nothing
// is measured yet, and confirmed the stream's start a buffer later.)
TEST_F(USBBusProviderTest, TheOutputIsReportedStartedWithBothBuffersWritten)
{
    ASSERT_TRUE(Start(55));
    AttachBox();
    auto* device = new StartWatchDevice(fProvider);
    fBox->SetDevice(device);
    fModel->SetRegister(SimReg::kIsocControl, kStreamOn);
    fModel->SetIsocFormat(72, 8, 48000);
    com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
    {
        MachineClock::AutoAdvance advance;
        ASSERT_EQ(fProvider->PrepareIsoc(0x2000000, info, 8, 512, nullptr), kIOReturnSuccess);
        ASSERT_EQ(fProvider->StartIsoc(), kIOReturnSuccess);
    }
    MachineClock::Advance(100 * kMs);
    ASSERT_EQ(fProvider->OutputStarts(), 1u);
    ASSERT_EQ(device->fHeard.size(), 1u);
    // No boundary has run (the watching device schedules none): the program's boundary time is
    // still the one its second buffer set.
    const CycleTime second = fProvider->GetUSBOutputProgram()->GetBufferTime();
    EXPECT_EQ(device->fHeard[0].fCycle, second.fCycle);
    EXPECT_EQ(device->fHeard[0].fOffset, second.fOffset);
    {
        MachineClock::AutoAdvance advance;
        fProvider->StopIsoc();
    }
    fBox->SetDevice(nullptr);
    device->release();
}

TEST_F(USBBusProviderTest, TheOutputRateFollowsTheInputAndLocksUp)
{
    // 8 frames x 512 packets: the correction is error / 4096 x 0x0C000000 = error x 49152.
    constexpr UInt32 t = 0x2000000;
    ASSERT_TRUE(Start(55));
    com_orvo_driver_FWA_Provider::BufferInfo info{18, 18};
    {
        MachineClock::AutoAdvance advance;
        ASSERT_EQ(fProvider->PrepareIsoc(t, info, 8, 512, nullptr), kIOReturnSuccess);
    }
    USBOutputProgram* out = fProvider->GetUSBOutputProgram();
    ASSERT_NE(out, nullptr);
    auto frames = [](double f) { return FixedPoint64::FromRaw(SInt64(f * 4294967296.0)); };
    struct Case
    {
        const char* name;
        bool external;
        UInt32 current; // the program's inter-sample time before
        double error;
        UInt32 expected;
        bool lockedAfter;
    };
    const Case cases[] = {
        {.name = "large error: resynchronised, nominal time",
         .external = false,
         .current = t + 500,
         .error = 2.6,
         .expected = t,
         .lockedAfter = false},
        {.name = "unlocked: 2t - s + c, and locks below half a frame",
         .external = false,
         .current = t + 1000,
         .error = 0.25,
         .expected = t - 1000 + 12288,
         .lockedAfter = true},
        {.name = "locked: t + c / 4",
         .external = false,
         .current = t,
         .error = -0.25,
         .expected = t - 3072,
         .lockedAfter = true},
        {.name = "external, locked: s - (s - t) / 64",
         .external = true,
         .current = t + 6400,
         .error = 0.1,
         .expected = t + 6300,
         .lockedAfter = true},
        {.name = "locked, large error: resynchronised in place, the lock given up",
         .external = false,
         .current = t + 500,
         .error = -1.5,
         .expected = t,
         .lockedAfter = false},
        {.name = "after the resynchronisation: steered as unlocked, and locked again below half a frame",
         .external = false,
         .current = t,
         .error = 0.25,
         .expected = t + 12288,
         .lockedAfter = true},
    };
    testsupport::KernelLogCapture log;
    const UInt32 restarts = fProvider->RestartRequests();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        out->SetInterSampleTime(c.current);
        if (c.external)
            fProvider->SlaveOutputToExternalReference(t, frames(c.error));
        else
            fProvider->SlaveOutputToInput(t, frames(c.error));
        EXPECT_EQ(out->GetInterSampleTime(), c.expected);
        EXPECT_EQ(fProvider->IsLockedUp(), c.lockedAfter);
    }
    // Only losing the lock is said (the input goes silent); the stream is never restarted for it.
    EXPECT_EQ(fProvider->RestartRequests(), restarts);
    EXPECT_EQ(log.Take(),
              (std::vector<std::string>{"Fendral: com_orvo_driver_FWA_USBProvider: streaming in "
                                        "phase failed (phase error of 1.50 cycles; resynchronised, "
                                        "input silent until locked again)\n"}));
    // Unlocked, the external reference pulls by an eighth; a large error resynchronises the input.
    fProvider->SetLockedUp(false);
    out->SetInterSampleTime(t + 800);
    fProvider->SlaveOutputToExternalReference(t, frames(3.5));
    EXPECT_EQ(out->GetInterSampleTime(), t + 700);
    EXPECT_FALSE(fProvider->IsLockedUp());
}

// A boundary handled late, by most of a ring or by more than one (64 packets of 8 frames: 512
// frames, 92.9 cycles at 44.1 kHz), finds the input's newest packets in a later ring: its rate
// check measures that ring's first frame, whole rings after the output's boundary, and the
// boundaries after it catch up at once. The input is in phase all the same: the lock (and with it
// the input) holds, the input's slots stay where they are, and the log says nothing of the phase.
TEST_F(USBBusProviderTest, ABoundaryHandledARingOrMoreLateLeavesTheLockAlone)
{
    constexpr double kRingNs = 512 * 1e9 / 44100;
    struct Case
    {
        const char* name;
        bool external; // steered to a reference at the input's pace rather than to the input
        double rings;  // how late the boundary is handled
    };
    const Case cases[] = {{"three quarters of a ring late", false, 0.75},
                          {"a ring late", false, 1.0},
                          {"two and a quarter rings late", false, 2.25},
                          {"three rings late", false, 3.0},
                          {"external reference, a ring late", true, 1.0},
                          {"external reference, two and a quarter rings late", true, 2.25}};
    ASSERT_TRUE(Start(55));
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        testsupport::KernelLogCapture log;
        ASSERT_TRUE(StartStreaming(44100)) << "the output did not start within a second";
        for (int n = 0; n < 94 && !fProvider->IsLockedUp(); n++)
            SlavedBoundary(k.external);
        ASSERT_TRUE(fProvider->IsLockedUp()) << "no lock within a second";
        const UInt32 restarts = fProvider->RestartRequests();
        double worst = 0;
        int locked = 0;
        for (int n = 0; n < 20; n++)
        {
            const bool late = n == 5;
            std::optional<double> e = SlavedBoundary(k.external, late ? UInt64(k.rings * kRingNs) : 0);
            if (late)
            {
                ASSERT_TRUE(e.has_value()) << "the late boundary measured nothing";
                EXPECT_GT(std::abs(*e), 92.0) << "the late boundary's error: a ring or more";
                EXPECT_EQ(fSlotsAfterSteering, fSlotsBeforeSteering) << "the input's slots moved";
            }
            else if (e && n >= 15)
                worst = std::max(worst, std::abs(*e));
            locked += fProvider->IsLockedUp() ? 1 : 0;
        }
        EXPECT_EQ(locked, 20);
        EXPECT_EQ(fProvider->RestartRequests(), restarts);
        EXPECT_LT(worst, 0.5) << "cycles of phase error over the last five boundaries (the lock's bound)";
        for (const std::string& line : log.Take())
            EXPECT_EQ(line.find("streaming in phase"), std::string::npos) << line;
        {
            MachineClock::AutoAdvance advance;
            fProvider->StopIsoc();
        }
        fModel->SetRegister(SimReg::kIsocControl, kStreamOff);
    }
}

TEST_F(USBBusProviderTest, UnplugOfTheDeviceEndsItsCommandsAsOffline)
{
    ASSERT_TRUE(Start());
    fModel->SilentUntil(MachineClock::NowNs() + 10'000 * kMs);
    Async(Command::kTypeRead, 0xf0000c10)->Submit();
    Async(Command::kTypeWrite, 0xf0000c14, 1)->Submit();
    MachineClock::Advance(20 * kMs);
    {
        MachineClock::AutoAdvance advance;
        fController->Unplug(fDevice);
        MachineClock::Advance(10 * kMs);
    }
    EXPECT_EQ(fDone.Status(), (std::vector<IOReturn>{kIOReturnOffline, kIOReturnOffline}));
    EXPECT_TRUE(fProvider->IsTerminated());
    EXPECT_EQ(Async(Command::kTypeRead, 0xf0000c10)->Submit(), kIOReturnOffline);
    {
        MachineClock::AutoAdvance advance;
        fProvider->terminateHook(); // what the audio device does as well: a second time changes nothing
        IOReturn r = fDevice->getWorkLoop()->runAction(
            [](OSObject*, void* a0, void*, void*, void*) -> IOReturn
            { return static_cast<Provider*>(a0)->EnableAlternateForBandwidth(512, 512); },
            nullptr, fProvider);
        EXPECT_EQ(r, kIOReturnOffline);
    }
}

TEST_F(USBBusProviderTest, UnplugOfASiblingOnTheSameControllerIsNoticed)
{
    ASSERT_TRUE(Start());
    IOUSBDevice* sibling = fController->Plug(std::make_shared<SimUSBHybrid>(51));
    SimUSBController* other = SimUSBController::Make();
    IOUSBDevice* stranger = other->Plug(std::make_shared<SimUSBHybrid>(51));
    other->Unplug(stranger);
    EXPECT_EQ(fProvider->SiblingTerminations(), 0u) << "a device on another controller";
    fController->Unplug(sibling);
    EXPECT_EQ(fProvider->SiblingTerminations(), 1u);
    EXPECT_FALSE(fProvider->IsTerminated());
    UInt32 value = 0;
    MachineClock::AutoAdvance advance;
    EXPECT_EQ(fProvider->ReadQuadletSync(SimUSBHybrid::kFirmwareRegister, value), kIOReturnSuccess);
    other->Stop();
    other->release();
}
} // namespace
