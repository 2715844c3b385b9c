// The PCI video card's device started on the simulated card on the virtual clock: start-up on
// every model id, the command path with its time-outs, the status ring, the clock synchronizer,
// the watchdog, power changes, the sample rate and the configuration quadlets.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DevicePersonality.h"
#include "PCIVideoDeviceFixture.h"
#include "SimPCIVideo/SimPCIVideoCard.h"
#include "clock/MachineClock.h"
#include "com_orvo_driver_PCIVideo_Device.h"
#include "iocore/IOMemoryDescriptor.h"
#include "audio/IOAudioTypes.h"
#include "libkern/OSBoolean.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"
#include "libkern/OSString.h"
#include "support/BoundedWait.h"
#include "support/KernelLogCapture.h"
#include "support/TestHelpers.h"
#include "engine/TBTScatterGather.h"
#include "workloop/IOWorkLoop.h"

using namespace pcivideotest;

namespace
{
// ---- start-up

TEST_F(PCIVideoDeviceTest, StartsOnEveryModelId)
{
    // In these ids the low six bits give the model, 0x40 stands for Thunderbolt and 0x100 for
    // update mode: 0x141 is model 1 with both. The last row repeats 0x001 with a line interrupt
    // instead of MSI, so the choice is seen to follow the card and not the id.
    const struct
    {
        UInt32 id;
        bool msi;
        const char* name;
        bool update, thunderbolt;
    } cases[] = {
        {0x001, true, "Orvo Lumac", false, false}, {0x002, true, "Orvo OQL-SDI", false, false},
        {0x041, true, "Orvo Lumac", false, true},  {0x042, false, "Orvo OQL-SDI", false, true},
        {0x101, true, "Orvo Lumac", true, false},  {0x102, false, "Orvo OQL-SDI", true, false},
        {0x141, true, "Orvo Lumac", true, true},   {0x001, false, "Orvo Lumac", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("model " + std::to_string(c.id) + (c.msi ? " MSI" : " line"));
        ASSERT_TRUE(Start({.modelId = c.id, .msi = c.msi, .uniqueId = 0x1234}));
        EXPECT_EQ(fDevice->UsesMSI(), c.msi);
        EXPECT_EQ(StringProperty(fCard->Device(), "model"), c.name);
        auto* id = OSDynamicCast(OSNumber, fDevice->getProperty("model-id"));
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->unsigned32BitValue(), c.id & 0x3F);
        EXPECT_EQ(fDevice->getProperty("FirmwareUpdateMode") == kOSBooleanTrue, c.update);
        EXPECT_EQ(fDevice->getProperty("IsThunderboltDevice") == kOSBooleanTrue, c.thunderbolt);
        EXPECT_EQ(fDevice->IsFirmwareUpdateMode(), c.update);
        EXPECT_EQ(fCard->Device()->getProperty("IOPMPCIConfigSpaceVolatile"), kOSBooleanFalse);
        // Every card here is given the id 0x1234, but in update mode the device reports 0 and
        // publishes no audio plug-in.
        EXPECT_EQ(fDevice->GetUniqueID(), c.update ? 0u : 0x1234u);
        EXPECT_EQ(StringProperty(fDevice, "IOAudioEngineCoreAudioPlugIn"),
                  c.update ? "" : "Dunsel.kext/Contents/PlugIns/Quorlin.bundle");

        // The card was told where the block is, and set up as the driver starts it.
        const UInt64 block = fCard->HostBlockAddress();
        // The end of the 544-byte block is checked and not just its start, because the whole block
        // has to lie below 4 GB.
        EXPECT_NE(block, 0u);
        EXPECT_LT(block + 544, 0x100000000ULL);
        UInt64 contiguous = 0;
        EXPECT_EQ(fDevice->GetHostBlock()->getPhysicalSegment(0, &contiguous), block);
        UInt32 q0 = 0, q1 = 0;
        // Wrote returns the last value written to an address, so these are the values in force
        // once start has returned.
        ASSERT_TRUE(Wrote(0x100000B, &q0, &q1));
        EXPECT_EQ(q0, (30u << 16) | 0xF3);
        EXPECT_EQ(q1, 0x1C01077Bu);
        ASSERT_TRUE(Wrote(0x2000001, &q0));
        // The sample rate index sits in bits 8 and up: index 1 gives 0x100 here, as index 3 gives
        // 0x300 in the SampleRate test.
        EXPECT_EQ(q0, 1u << 8);
        ASSERT_TRUE(Wrote(0x2000008, &q0));
        EXPECT_EQ(q0, 2u);
        EXPECT_EQ(fDevice->GetMaxReadRequest(), 512u);
        EXPECT_EQ(fDevice->GetDescriptorsPerBlock(), 31u);

        // Each round takes its device down by hand, since the next Start overwrites the pointers.
        // Clearing fDevice and fStarted keeps TearDown from stopping or releasing it a second
        // time.
        MachineClock::AutoAdvance run;
        fDevice->stop(fCard->Device());
        EXPECT_TRUE(Wrote(0x1000009));
        EXPECT_FALSE(fDevice->IsHardwareRunning());
        fDevice->detach(fCard->Device());
        fDevice->release();
        fDevice = nullptr;
        fStarted = false;
        fCard.reset();
    }
}

TEST_F(PCIVideoDeviceTest, DescriptorsPerBlockFollowTheReadRequestSize)
{
    struct Case
    {
        uint32_t programmed, used, perBlock;
    };
    // A block is n descriptors of 16 bytes and 16 bytes more, and it fills one read request: 128 /
    // 16 - 1 = 7, 256 / 16 - 1 = 15, 512 / 16 - 1 = 31. A request size above 512 is used as 512,
    // so 4096 gives 31 as well.
    const Case cases[] = {{128, 128, 7}, {256, 256, 15}, {512, 512, 31}, {4096, 512, 31}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.programmed);
        ASSERT_TRUE(Start({.maxReadRequest = c.programmed}));
        EXPECT_EQ(fDevice->GetMaxReadRequest(), c.used);
        EXPECT_EQ(fDevice->GetDescriptorsPerBlock(), c.perBlock);
        const UInt32 n = c.perBlock;
        // 5400 descriptors are rounded up to whole blocks, sixteen times over. With n = 31 that is
        // 175 blocks of 512 bytes, times 16, or 1433600 bytes; with n = 7 it is 772 blocks of 128
        // bytes, times 16, or 1581056.
        EXPECT_EQ(fDevice->GetVideoDescriptorBuffer()->getLength(), (5400 + n - 1) / n * 16 * (16 * n + 16));
        // The audio buffers are counted in whole pages of whole blocks. For a 512-byte request,
        // 0x30000 / 512 + 1 = 385 descriptors take 13 blocks, and at 8 blocks to a page that makes
        // 2 pages. For 128 bytes it is 1537 descriptors, 220 blocks, 32 to a page, 7 pages.
        const UInt32 blocksPerPage = 4096 / (16 * n + 16);
        EXPECT_EQ(fDevice->GetAudioDescriptorBuffer(0)->getLength(),
                  (((0x30000 / c.used + 1) / n + 1) / blocksPerPage + 1) * 4096);
        // This buffer's descriptor count uses 512 whatever the request size is, so only the blocks
        // change: 449 descriptors take 15 blocks (2 pages) at n = 31 and 65 blocks (3 pages) at n
        // = 7.
        EXPECT_EQ(fDevice->GetAudioDescriptorBuffer(1)->getLength(),
                  (((0x38000 / 512 + 1) / n + 1) / blocksPerPage + 1) * 4096);
        MachineClock::AutoAdvance run;
        fDevice->stop(fCard->Device());
        fDevice->detach(fCard->Device());
        fDevice->release();
        fDevice = nullptr;
        fStarted = false;
        fCard.reset();
    }
}

TEST_F(PCIVideoDeviceTest, TransportTypeFollowsATunnelledParent)
{
    struct Case
    {
        bool tunnelled;
        UInt32 transport;
    };
    const Case cases[] = {{false, kIOAudioDeviceTransportTypePCI},
                          {true, kIOAudioDeviceTransportTypeThunderbolt}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tunnelled);
        // Start is not used here, because the property has to be on the card's device between
        // creating the card and starting the driver.
        fCard = std::make_unique<SimPCIVideoCard>(SimPCIVideoCard::Options{});
        if (c.tunnelled)
            fCard->Device()->setProperty("IOPCITunnelled", true);
        fDevice = new com_orvo_driver_PCIVideo_Device;
        ASSERT_TRUE(fDevice->init(nullptr));
        MachineClock::AutoAdvance run;
        fDevice->attach(fCard->Device());
        ASSERT_TRUE(fDevice->start(fCard->Device()));
        auto* transport = OSDynamicCast(OSNumber, fDevice->getProperty(kIOAudioDeviceTransportTypeKey));
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(transport->unsigned32BitValue(), c.transport);
        fDevice->stop(fCard->Device());
        fDevice->detach(fCard->Device());
        fDevice->release();
        fDevice = nullptr;
        fCard.reset();
    }
}

TEST_F(PCIVideoDeviceTest, UserClientRequests)
{
    ASSERT_TRUE(Start({}));
    OSDictionary* crossEndian = OSDictionary::withCapacity(1);
    OSData* flag = OSData::withCapacity(1);
    crossEndian->setObject("IOUserClientCrossEndian", flag);
    // A handler that is not null to begin with shows that the refused call really clears it.
    IOUserClient* handler = reinterpret_cast<IOUserClient*>(1);
    EXPECT_EQ(fDevice->newUserClient(nullptr, nullptr, 0x636E6667, crossEndian, &handler),
              kIOReturnUnsupported);
    EXPECT_EQ(handler, nullptr);
    // A request of an unknown type fails with a different error from the cross-endian one above,
    // so the two refusals can be told apart.
    EXPECT_EQ(fDevice->newUserClient(nullptr, nullptr, 0x12345678, nullptr, &handler), kIOReturnError);
    flag->release();
    crossEndian->release();
}

TEST_F(PCIVideoDeviceTest, UnknownModelDoesNotLoadAndSaysWhere)
{
    testsupport::KernelLogCapture log;
    // Start leaves fStarted false, so TearDown detaches and releases this device without calling
    // stop.
    EXPECT_FALSE(Start({.modelId = 3}));
    bool found = false;
    for (const std::string& line : log.Take())
    {
        // The text up to the line number is compared exactly. The number itself moves with every
        // edit of the driver's source, so it only has to parse as a positive one.
        const std::string head = "Orvo PCI Video Driver: Couldn't load.  File "
                                 "drivers/video/pci/com_orvo_driver_PCIVideo_Device, line ";
        if (line.rfind(head, 0) == 0)
        {
            found = true;
            EXPECT_GT(std::stoi(line.substr(head.size())), 0) << line;
        }
    }
    EXPECT_TRUE(found);
    // The model name is already published when the start fails, in a general form that differs
    // from the names of the known models.
    EXPECT_EQ(StringProperty(fCard->Device(), "model"), "Orvo Lumac Card");
    EXPECT_EQ(fDevice->GetPersonality(), nullptr);
    EXPECT_FALSE(fDevice->IsHardwareRunning());
}

TEST_F(PCIVideoDeviceTest, PowerFlagOfTheConfigurationSpace)
{
    ASSERT_TRUE(Start({}));
    EXPECT_EQ(fCard->Device()->getProperty("IOPMPCIConfigSpaceVolatile"), kOSBooleanFalse);
    // The call is made directly, without a real power change. Afterwards the property must be gone
    // altogether, not merely set to true.
    fDevice->powerStateDidChangeTo(0, 1, nullptr);
    EXPECT_EQ(fCard->Device()->getProperty("IOPMPCIConfigSpaceVolatile"), nullptr);
}

// ---- command path

TEST_F(PCIVideoDeviceTest, QuadletsTravelThroughTheHostBlock)
{
    ASSERT_TRUE(Start({}));
    // A synchronous call blocks this thread until the card answers in virtual time, so the clock
    // has to run by itself while the test waits.
    MachineClock::AutoAdvance run;
    fCard->SetQuadlet(0x200, 11, 22, 33, 44);
    UInt32 q[4] = {};
    ASSERT_EQ(fDevice->ReadQuadletsSync(0x200, q[0], q[1], q[2], q[3]), kIOReturnSuccess);
    EXPECT_EQ(q[0], 11u);
    EXPECT_EQ(q[3], 44u);
    const UInt8 before = fDevice->GetCommandSequence();
    ASSERT_EQ(fDevice->WriteQuadletSync(0x204, 5, 6, 7, 8), kIOReturnSuccess);
    EXPECT_EQ(fCard->Quadlet(0x204)[3], 8u);
    const auto* block = static_cast<const HOST_BLOCK*>(fDevice->GetHostBlock()->getBytesNoCopy());
    // The sequence is a seven-bit count with the top bit set: 0x85 is followed by 0x86, and 0xFF
    // wraps to 0x80. The check holds only if exactly one command was sent since before was read.
    EXPECT_EQ(block->command.sequence, UInt8(((before + 1) & 0x7F) | 0x80));
    EXPECT_EQ(block->command.options, 0);
    EXPECT_EQ(block->command.address, 0x204u);
}

TEST_F(PCIVideoDeviceTest, PseudoRegistersAndCachedQuadletsNeverTouchTheCard)
{
    ASSERT_TRUE(Start({}));
    MachineClock::AutoAdvance run;
    fCard->SetQuadlet(0x300, 1, 2, 3, 4);
    UInt32 q[4];
    // This first read goes to the card and fills the cache that the last row of the table relies
    // on.
    ASSERT_EQ(fDevice->ReadConfigQuadlets(0x300, q[0], q[1], q[2], q[3], false), kIOReturnSuccess);
    EXPECT_EQ(q[3], 4u) << "read from the card: all four";
    // Empties the log, so that the check at the end covers the reads in the loop and not the one
    // above.
    fCard->Commands(true);
    struct Case
    {
        const char* name;
        UInt32 address, q0;
    };
    const Case cases[] = {
        {"isoc", 0x69736F63, 0},          {"pid", 0x70696420, 0xFFFFFFFF}, {"vact", 0x76616374, 0},
        {"mode", 48, fDevice->GetMode()}, {"cached quadlet", 0x300, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Values that no row expects show that the call fills in q0 and q3 itself. For the cached
        // quadlet q3 comes back as 0, although the card holds 4 there.
        q[0] = q[1] = q[2] = q[3] = 0xDEAD;
        ASSERT_EQ(fDevice->ReadConfigQuadlets(c.address, q[0], q[1], q[2], q[3], false), kIOReturnSuccess);
        EXPECT_EQ(q[0], c.q0);
        EXPECT_EQ(q[3], 0u);
    }
    EXPECT_TRUE(fCard->Commands().empty());
}

TEST_F(PCIVideoDeviceTest, TimedOutCommandAndTheNextIsSentAtOnce)
{
    ASSERT_TRUE(Start({}));
    // Just the first completion is lost, so the write times out while the read behind it gets its
    // answer.
    fCard->DropCompletions(1);
    IOReturn first = kIOReturnSuccess, second = kIOReturnSuccess;
    fCard->SetQuadlet(0x400, 77);
    UInt32 value = 0;
    std::thread a = MachineClock::StartThread([&] { first = fDevice->WriteQuadletSync(0x404, 1); });
    // Moving the clock between the two threads puts the write in flight before the read is queued.
    MachineClock::Advance(1 * kMs);
    std::thread b = MachineClock::StartThread([&] { second = fDevice->ReadQuadletSync(0x400, value); });
    MachineClock::Advance(1 * kMs);
    const UInt32 sentBefore = UInt32(fCard->Commands().size());
    // The write went out at 0 ms, so this stops at 1999.5 ms, half a millisecond before its
    // time-out of 2000 ms. The next step goes to 2001.5 ms, which leaves the read 1.5 ms to be
    // sent and answered: it must not wait for a time-out of its own.
    MachineClock::Advance(1998 * kMs - kMs / 2);
    EXPECT_EQ(UInt32(fCard->Commands().size()), sentBefore) << "nothing more before the time-out";
    MachineClock::Advance(2 * kMs);
    testsupport::JoinWithin(a, testsupport::kGuardMs, "the timed-out write");
    EXPECT_EQ(first, kIOReturnTimeout);
    testsupport::JoinWithin(b, testsupport::kGuardMs, "the read queued behind it");
    EXPECT_EQ(second, kIOReturnSuccess);
    EXPECT_EQ(value, 77u);
}

TEST_F(PCIVideoDeviceTest, LateCompletionAfterATimeOutIsIgnored)
{
    ASSERT_TRUE(Start({}));
    // The answer takes 2500 ms, longer than the 2000 ms the driver waits, so at 2100 ms the write
    // has already failed and its completion is still to come.
    fCard->DelayCompletions(2500 * kMs);
    IOReturn r = kIOReturnSuccess;
    std::thread a = MachineClock::StartThread([&] { r = fDevice->WriteQuadletSync(0x404, 1); });
    MachineClock::Advance(2100 * kMs);
    testsupport::JoinWithin(a, testsupport::kGuardMs, "the write");
    EXPECT_EQ(r, kIOReturnTimeout);
    fCard->DelayCompletions(0);
    MachineClock::Advance(1000 * kMs); // the late answer arrives with nothing queued
    MachineClock::AutoAdvance run;
    UInt32 model = 0;
    // A read that returns the right model shows that the stale completion was not taken for the
    // answer to this command and did not block the queue.
    EXPECT_EQ(fDevice->ReadQuadletSync(0, model), kIOReturnSuccess);
    EXPECT_EQ(model, 1u);
}

TEST_F(PCIVideoDeviceTest, AsynchronousCommandResubmittedWhileInFlight)
{
    ASSERT_TRUE(Start({}));
    struct Count
    {
        // Atomic because the completion runs on a driver thread while the test reads the count.
        // Only successes are counted, so a failed command shows up as a missing call.
        std::atomic<int> calls{0};
        static void Done(IOReturn status, void* refcon, com_orvo_driver_PCIVideo_BusCmd*)
        {
            if (status == kIOReturnSuccess)
                static_cast<Count*>(refcon)->calls++;
        }
    } count;
    com_orvo_driver_PCIVideo_PCIBusCmd* c = fDevice->CreateCommand(0x500, Count::Done, &count);
    ASSERT_NE(c, nullptr);
    c->SetData(9, 0);
    fCard->Commands(true);
    // The clock does not move between the two calls, so the first command cannot have completed
    // when the second is made. The second does not queue a copy but marks the command, and the
    // completion sends it again: two writes and two callbacks from one object.
    EXPECT_EQ(c->Submit(), kIOReturnSuccess);
    EXPECT_EQ(c->Submit(), kIOReturnSuccess); // still in flight: sent again after it completes
    EXPECT_EQ(c->GetState(), com_orvo_driver_PCIVideo_BusCmd::kResubmit);
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(count.calls.load(), 2);
    EXPECT_EQ(c->GetState(), com_orvo_driver_PCIVideo_BusCmd::kIdle);
    int writes = 0;
    for (const auto& cmd : fCard->Commands())
        writes += cmd.address == 0x500;
    EXPECT_EQ(writes, 2);
    c->release();
}

TEST_F(PCIVideoDeviceTest, SynchronousCommandOnTheInterruptLoopIsRefused)
{
    ASSERT_TRUE(Start({}));
    IOWorkLoop* loop = fDevice->GetInterruptWorkLoop();
    // With the gate closed this thread counts as being on the loop. A synchronous command would
    // then wait for a completion that needs the same loop to run, so it has to be refused instead
    // of blocking for good.
    loop->closeGate();
    UInt32 q0 = 0;
    const size_t before = fCard->Commands().size();
    EXPECT_EQ(fDevice->ReadQuadletSync(0, q0), kIOReturnUnsupported);
    loop->openGate();
    // Time passes after the refusal to show that the command was not left in the queue and sent
    // later.
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(fCard->Commands().size(), before);
}

// ---- status ring

TEST_F(PCIVideoDeviceTest, InterruptWithoutANewRecordIsNotOurs)
{
    // A line interrupt is used because the driver has to acknowledge its own interrupts there,
    // which makes the acknowledgements a measure of what it accepted.
    ASSERT_TRUE(Start({.msi = false}));
    // Lets the records from start-up be handled, so that the counts taken next are steady.
    MachineClock::Advance(1 * kMs);
    const UInt32 handled = fDevice->GetRecordsHandled();
    const UInt32 acks = fCard->Acknowledgements();
    const UInt32 count = gInterruptCount.load();
    fCard->RaiseSpuriousInterrupt();
    // Advancing by 0 runs what is due without moving the time, so no timed event of the card can
    // add to the counts.
    MachineClock::Advance(0);
    EXPECT_EQ(gInterruptCount.load(), count + 1) << "the filter ran";
    EXPECT_EQ(fDevice->GetRecordsHandled(), handled);
    EXPECT_EQ(fCard->Acknowledgements(), acks) << "no acknowledge for an interrupt that is not ours";
    // A record of its own is acknowledged on the line.
    fCard->RaiseEvent(0);
    MachineClock::Advance(0);
    EXPECT_EQ(fCard->Acknowledgements(), acks + 1);
    EXPECT_EQ(fDevice->GetRecordsHandled(), handled + 1);
}

TEST_F(PCIVideoDeviceTest, TwentyRecordsBeforeTheActionKeepTheNewestSixteenInOrder)
{
    ASSERT_TRUE(Start({}));
    MachineClock::Advance(1 * kMs);
    const UInt32 handled = fDevice->GetRecordsHandled();
    IOWorkLoop* loop = fDevice->GetInterruptWorkLoop();
    loop->closeGate(); // the action cannot run while the card writes
    // Each record carries its number in bits 20 to 24, which have room for 20, so the order can be
    // read back from the flags.
    for (UInt32 k = 1; k <= 20; k++)
        fCard->RaiseEvent(k << 20);
    loop->openGate();
    MachineClock::Advance(0);
    // The ring holds sixteen records, so numbers 17 to 20 overwrite 1 to 4. The sixteen that are
    // left run from 5 to 20, hence i + 5 below.
    ASSERT_EQ(fDevice->GetRecordsHandled(), handled + 16);
    for (UInt32 i = 0; i < 16; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ((fDevice->GetHandledFlags(int(handled + i)) >> 20) & 0x1F, i + 5);
    }
}

// ---- time

TEST_F(PCIVideoDeviceTest, CardTimeFollowsHostTimeAndThePollingSlowsOnceLocked)
{
    ASSERT_TRUE(Start({.counterPpm = 100}));
    EXPECT_EQ(fCard->InterruptInterval(), 30u);
    MachineClock::Advance(1000 * kMs);
    Synchronizer* s = fDevice->GetSynchronizer();
    ASSERT_EQ(s->GetWeight(), 8);
    EXPECT_EQ(fCard->InterruptInterval(), 3750u) << "locked and no client";
    EXPECT_EQ(fDevice->GetWatchdogTimeoutMS(), 10000u);
    // 125 MHz + 100 ppm: 7.9992 ns per tick.
    const double ratio = double(s->GetRatio()) / double(1 << 24);
    // The tolerance of 0.0005 is smaller than the 0.0008 between 7.9992 and the nominal 8, so a
    // synchronizer that ignored the card's drift would fail here.
    EXPECT_NEAR(ratio, 8.0 / 1.0001, 0.0005);
    const UInt64 now = MachineClock::NowNs();
    const UInt64 host = s->HardwareTimeToHostTime(fCard->Counter());
    // The card's present count, turned into host time, has to land within 20 microseconds of the
    // clock.
    EXPECT_NEAR(double(host), double(now), 20000.0);

    AddClient();
    MachineClock::Advance(1 * kMs);
    // A client makes the card report ten times as often, 375 against 3750, and the watchdog's time
    // drops from 10 seconds to 2 along with it.
    EXPECT_EQ(fCard->InterruptInterval(), 375u) << "locked with a client";
    EXPECT_EQ(fDevice->GetWatchdogTimeoutMS(), 2000u);
    UInt64 vsyncHost = 0;
    UInt32 perFrame = 0;
    bool locked = true;
    fDevice->GetVSyncInfo(vsyncHost, perFrame, locked);
    // One frame at 29.97 frames a second lasts 1001 / 30000 s, or 33366667 ns; one percent either
    // way is allowed.
    EXPECT_NEAR(double(perFrame), 33366667.0, 33366667.0 / 100);
    EXPECT_LE(vsyncHost, now);
}

TEST_F(PCIVideoDeviceTest, UpdateModePollsSlowlyWithAClient)
{
    ASSERT_TRUE(Start({.modelId = 0x102}));
    MachineClock::Advance(500 * kMs);
    EXPECT_FALSE(fDevice->GetSynchronizer()->HaveReference()) << "no time measurement in update mode";
    AddClient();
    MachineClock::Advance(1 * kMs);
    // Without a time reference the device cannot lock, and a client brings the interval to 750
    // instead of the 375 of a locked card.
    EXPECT_EQ(fCard->InterruptInterval(), 750u);
}

// ---- watchdog

TEST_F(PCIVideoDeviceTest, SilentCardGoesOfflineOnce)
{
    ASSERT_TRUE(Start({}));
    RecordingClient* client = AddClient();
    MachineClock::Advance(100 * kMs);
    EXPECT_FALSE(fDevice->IsOffline());
    fCard->SetSilent(true);
    // With a client the watchdog allows 2000 ms. At 1900 ms of silence the device is still online,
    // and the next step, to 2500 ms, takes it past the limit.
    MachineClock::Advance(1900 * kMs);
    EXPECT_FALSE(fDevice->IsOffline()) << "still within the watchdog's time";
    MachineClock::Advance(600 * kMs);
    ASSERT_TRUE(fDevice->IsOffline());
    EXPECT_EQ(client->Of(7).size(), 1u);
    MachineClock::AutoAdvance run;
    UInt32 q0 = 0;
    EXPECT_EQ(fDevice->ReadQuadletSync(0, q0), kIOReturnOffline);
    // Five more seconds of silence must not make the watchdog report the same loss again.
    MachineClock::Advance(5000 * kMs);
    EXPECT_EQ(client->Of(7).size(), 1u) << "told once";
}

TEST_F(PCIVideoDeviceTest, CommandsWaitingWhenTheCardFallsSilentEndOffline)
{
    ASSERT_TRUE(Start({}));
    AddClient();
    MachineClock::Advance(100 * kMs);
    fCard->SetSilent(true);
    // Zero is kIOReturnSuccess, so a result that no thread ever set fails the checks below.
    IOReturn r[3] = {};
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes i while the threads are already
    // running; each thread fills its own slot of r.
    for (int i = 0; i < 3; i++)
        threads.push_back(
            MachineClock::StartThread([&, i] { r[i] = fDevice->WriteQuadletSync(0x600 + 4 * i, 1); }));
    // Ten seconds is more than the time-out of the first command and the watchdog's time together.
    // Commands go out one after another, so the third is still waiting when the watchdog ends them
    // all.
    MachineClock::Advance(10000 * kMs);
    for (std::thread& t : threads)
        testsupport::JoinWithin(t, testsupport::kGuardMs, "a command sent to the silent card");
    EXPECT_TRUE(fDevice->IsOffline());
    for (IOReturn x : r)
        EXPECT_TRUE(x == kIOReturnTimeout || x == kIOReturnOffline) << std::hex << x;
    EXPECT_EQ(r[2], kIOReturnOffline) << "the last one was still queued when the card went offline";
}

TEST_F(PCIVideoDeviceTest, UnpluggedCardStopsOffline)
{
    ASSERT_TRUE(Start({}));
    RecordingClient* client = AddClient();
    MachineClock::Advance(10 * kMs);
    fCard->Commands(true);
    {
        MachineClock::AutoAdvance run;
        fCard->Unplug();
        // The bus stops a driver it matched itself; this one was started by hand.
        fDevice->stop(fCard->Device());
        // TearDown must not stop the device a second time; it still detaches and releases it.
        fStarted = false;
    }
    EXPECT_TRUE(fDevice->IsOffline());
    EXPECT_FALSE(fDevice->IsHardwareRunning());
    EXPECT_TRUE(fCard->Commands().empty()) << "nothing is sent to a card that is gone";
    // A read from a PCI device that is no longer there returns all ones.
    EXPECT_EQ(fCard->Device()->configRead16(0), 0xFFFF);
    (void)client;
}

// ---- power

TEST_F(PCIVideoDeviceTest, SleepAndWake)
{
    ASSERT_TRUE(Start({}));
    RecordingClient* client = AddClient();
    MachineClock::Advance(10 * kMs);
    {
        MachineClock::AutoAdvance run;
        // Both values are written through the configuration path, so the driver holds them and can
        // restore them on waking.
        ASSERT_EQ(fDevice->WriteConfigQuadlets(nullptr, 92, 0x55, 0, 0, 0, false), kIOReturnSuccess);
        ASSERT_EQ(fDevice->WriteConfigQuadlets(nullptr, 48, 0x80000105, 0, 0, 0, false), kIOReturnSuccess);
    }
    fCard->Commands(true);
    {
        MachineClock::AutoAdvance run;
        // The card is locked to genlock before it sleeps, so that there is a state for the device
        // to report as lost.
        fCard->SetGenlocked(true);
        fDevice->setPowerState(0, fDevice);
    }
    EXPECT_EQ(fDevice->getPowerState(), kIOAudioDeviceSleep);
    EXPECT_FALSE(fDevice->IsHardwareRunning());
    UInt32 mode = 0;
    ASSERT_TRUE(Wrote(48, &mode));
    // Sleep clears the top five bits of the mode and sets bit 30: 0x80000105 goes to the card as
    // 0x40000105.
    EXPECT_EQ(mode, (0x80000105u & 0x7FFFFFF) | 0x40000000u);
    EXPECT_TRUE(Wrote(0x1000009));
    EXPECT_FALSE(fDevice->GetSynchronizer()->HaveReference());
    // (The card's genlock report, type 2 with 1, may come before it on a busy machine.)
    const std::vector<Notification> told = client->Of(2);
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const Notification& n) { return n.a == 0; }))
        << told.size() << " messages of type 2, none with 0";

    // Clears the log again, so that the writes found below come from waking and not from going to
    // sleep.
    fCard->Commands(true);
    {
        MachineClock::AutoAdvance run;
        fDevice->setPowerState(1, fDevice);
    }
    EXPECT_TRUE(fDevice->IsHardwareRunning());
    EXPECT_FALSE(fDevice->WakeFailed());
    UInt32 packing = 0;
    ASSERT_TRUE(Wrote(92, &packing)) << "the cached packing quadlet is written again";
    EXPECT_EQ(packing, 0x55u);
    ASSERT_TRUE(Wrote(48, &mode));
    // What comes back is the full mode from before sleep, top bit included, and not the 0x40000105
    // the card was last given.
    EXPECT_EQ(mode, 0x80000105u) << "the mode saved at sleep";
    MachineClock::AutoAdvance run;
    UInt32 q0 = 0;
    EXPECT_EQ(fDevice->ReadQuadletSync(0, q0), kIOReturnSuccess);
}

// ---- sample rate and configuration quadlets

TEST_F(PCIVideoDeviceTest, SampleRate)
{
    ASSERT_TRUE(Start({.modelId = 2}));
    RecordingClient* client = AddClient();
    MachineClock::AutoAdvance run;
    // Index 3 stands for 96 kHz. It reaches the card in bits 8 and up, and clients are told the
    // index in a message of type 8.
    ASSERT_EQ(fDevice->SetSampleRate(3), kIOReturnSuccess);
    EXPECT_EQ(fCard->Quadlet(0x2000001)[0], 0x300u);
    EXPECT_EQ(fDevice->GetSampleRate(), 96000u);
    ASSERT_EQ(client->Of(8).size(), 1u);
    EXPECT_EQ(client->Of(8).front().a, 3u);
    // An index past the last one is refused before anything changes: the device and the card both
    // keep index 3.
    EXPECT_EQ(fDevice->SetSampleRate(4), kIOReturnBadArgument);
    EXPECT_EQ(fDevice->GetSampleRateIndex(), 3u);
    EXPECT_EQ(fCard->Quadlet(0x2000001)[0], 0x300u);

    // At 96 kHz the top output route carries nothing, the one below only channels 1-2 at standard 0.
    struct Case
    {
        UInt32 banks, mask;
    };
    // The low byte is the same in each row and only the upper one picks the route. Each mask bit
    // is a channel: 0x0100 gives the first eight, 0x0200 the next eight. The rows depend on the 96
    // kHz set above.
    const Case cases[] = {
        {0x4000 | 0x42, 0x00}, {0x1000 | 0x42, 0x03}, {0x0100 | 0x42, 0xFF}, {0x0200 | 0x42, 0xFF00}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.banks);
        ASSERT_EQ(fDevice->WriteConfigQuadlets(nullptr, 0x2000004, c.banks, 0, 0, 0, false),
                  kIOReturnSuccess);
        EXPECT_EQ(fDevice->GetAudioOutputMask(), c.mask);
    }
}

TEST_F(PCIVideoDeviceTest, ConfigurationWritesAreValidatedAndAnnounced)
{
    ASSERT_TRUE(Start({.modelId = 1}));
    RecordingClient* writer = AddClient();
    RecordingClient* other = AddClient();
    MachineClock::AutoAdvance run;
    // The lists are emptied before each part, so that a count below concerns that write alone.
    writer->Clear();
    other->Clear();

    // A plain write: everyone but the writer hears of it.
    ASSERT_EQ(fDevice->WriteConfigQuadlets(writer, 0x700, 5, 6, 7, 8, false), kIOReturnSuccess);
    // The call passes 8 as the fourth value, but the card's fourth quadlet keeps its 0.
    EXPECT_EQ(fCard->Quadlet(0x700)[3], 0u) << "q3 is not written";
    EXPECT_TRUE(writer->Of(3).empty());
    ASSERT_EQ(other->Of(3).size(), 1u);
    EXPECT_EQ(other->Of(3).front().a, 0x700u);
    EXPECT_EQ(other->Of(3).front().b, 5u);

    // Changed by validation: the writer hears of it too, with the stored value.
    writer->Clear();
    // Validation stores 0xC042 in place of the 0xFF00 asked for. The writer would otherwise go on
    // believing in its own value, so it is told as well.
    ASSERT_EQ(fDevice->WriteConfigQuadlets(writer, 0x2000004, 0x0000FF00, 0, 0, 0, false), kIOReturnSuccess);
    EXPECT_EQ(fCard->Quadlet(0x2000004)[0], 0x0000C042u);
    ASSERT_EQ(writer->Of(3).size(), 1u);
    EXPECT_EQ(writer->Of(3).front().b, 0x0000C042u);

    // Refused: nothing written, nobody told.
    writer->Clear();
    other->Clear();
    fCard->Commands(true);
    EXPECT_EQ(fDevice->WriteConfigQuadlets(writer, 0x2000003, 1, 2, 0, 0, false), kIOReturnBadArgument);
    EXPECT_FALSE(Wrote(0x2000003));
    EXPECT_TRUE(other->Of(3).empty());

    // A factory reset: the writer hears of it as well, and the card is set up again.
    fCard->Commands(true);
    ASSERT_EQ(fDevice->WriteConfigQuadlets(writer, 0x2000002, 0x4000, 0, 0, 0, false), kIOReturnSuccess);
    bool told = false;
    // The reset sets up the card again and may announce other quadlets too, so its message is
    // searched for and not expected at a fixed place.
    for (const Notification& n : writer->Of(3))
        told = told || (n.a == 0x2000002 && n.b == 0x4000);
    EXPECT_TRUE(told);
    UInt32 settings = 0;
    ASSERT_TRUE(Wrote(772, &settings));
    // The settings go back to 2, both in the card and in the device's own copy.
    EXPECT_EQ(settings, 2u);
    EXPECT_TRUE(Wrote(0x2000008));
    EXPECT_EQ(fDevice->GetSettings(), 2u);
}

TEST_F(PCIVideoDeviceTest, InputStatusChangesAreReadAndAnnouncedOnce)
{
    ASSERT_TRUE(Start({}));
    RecordingClient* client = AddClient();
    // The event says only that something changed. The driver then reads the quadlet and compares
    // it with the value it knows, so the new value must be in place before the event is raised.
    fCard->SetQuadlet(96, 0x21);
    fCard->RaiseEvent(0x100);
    MachineClock::Advance(5 * kMs);
    auto seen = client->Of(3);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front().a, 96u);
    EXPECT_EQ(seen.front().b, 0x21u);
    fCard->RaiseEvent(0x100); // the same value again: nothing new
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(client->Of(3).size(), 1u);
    fCard->SetQuadlet(0x200000E, 0x101);
    fCard->SetQuadlet(0x200000F, 0x100);
    fCard->RaiseEvent(0x10);
    MachineClock::Advance(5 * kMs);
    // One event covers both quadlets and each of them changed, so two messages join the first.
    EXPECT_EQ(client->Of(3).size(), 3u);
}

TEST_F(PCIVideoDeviceTest, GenlockStateReachesClientsAndWaiters)
{
    ASSERT_TRUE(Start({}));
    RecordingClient* client = AddClient();
    fCard->SetGenlocked(true);
    MachineClock::Advance(1 * kMs);
    EXPECT_TRUE(fDevice->IsGenlocked());
    auto g = client->Of(2);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g.front().a, 1u);
    EXPECT_EQ(g.front().b, 0u);
    // The clock stands still here, so the call has to return at once on a state that is already
    // locked; it cannot sit out its time.
    EXPECT_TRUE(fDevice->WaitForGenlock(10));
    fCard->SetMuted(true);
    MachineClock::Advance(1 * kMs);
    ASSERT_EQ(client->Of(2).size(), 2u);
    // A change of mute sends another message of type 2: a carries the genlock state and b the mute
    // state.
    EXPECT_EQ(client->Of(2).back().b, 1u);
    fCard->SetAudioEnabled(true);
    MachineClock::Advance(1 * kMs);
    EXPECT_TRUE(fDevice->IsAudioEnabled());
    fCard->RaiseEvent(0x400);
    fCard->RaiseEvent(0x400); // held: acted on the rising edge only
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(client->Of(5).size(), 1u);
}
} // namespace

namespace
{
// ---- the fake physical address space the card reaches

TEST(PCIVideoScatterGather, ListHasRoomForEveryPageARangeTouches)
{
    // This test does not use the fixture, so it sets the virtual clock itself and gives back the
    // real one at the end.
    MachineClock::UseVirtualClock(0);
    // Every page of this buffer lies apart from the next: one segment per page touched.
    IOBufferMemoryDescriptor* buffer =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, 8 * 4096, 4096);
    ASSERT_NE(buffer, nullptr);
    struct Case
    {
        UInt64 offset, length, segments;
    };
    // The rows sit on both sides of page boundaries. From offset 4095, 4097 bytes are 1 + 4096 and
    // touch 2 pages, while 4098 are 1 + 4096 + 1 and touch 3.
    const Case cases[] = {
        {0, 1, 1},    {4095, 1, 1},    {4095, 2, 2},     {0, 4096, 1},
        {1, 4096, 2}, {4095, 4097, 2}, {4095, 4098, 3},  {1, 8190, 2},
        {1, 8192, 3}, {4095, 8194, 4}, {0, 8 * 4096, 8}, {4095, 7 * 4096 + 1, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        // The worst case of a length is one page more than its whole pages: (length + 8190) / 4096.
        EXPECT_LE(c.segments, (c.length + 8190) / 4096);
        ScatterGatherList list(buffer, c.offset, c.length);
        ASSERT_EQ(list.GetCount(), c.segments);
        UInt64 total = 0;
        for (UInt32 i = 0; i < list.GetCount(); i++)
            total += list.GetSegments()[i].fLength;
        // The segments must add up to the length, so the first and last are cut to the range and
        // do not cover their whole pages.
        EXPECT_EQ(total, c.length);
        ScatterGatherCursor cursor(&list);
        UInt64 left = 0;
        EXPECT_EQ(cursor.GetPhysicalSegment(0, left), buffer->getPhysicalSegment(c.offset, nullptr));
        // The first segment ends at the page's end or the range's, whichever comes first: offset 1
        // with 8192 bytes leaves 4095, offset 0 with 1 byte leaves 1.
        EXPECT_EQ(left, std::min<UInt64>(c.length, 4096 - c.offset % 4096));
    }
    buffer->release();
    MachineClock::UseRealClock();
}

TEST_F(PCIVideoDeviceTest, HostBlockStaysBelowFourGigabytesWhenBuffersGoAbove)
{
    IOPhysicalSetPlacementAbove4GB(true);
    const bool started = Start({});
    // The placement holds for the whole process, so it is switched back before the assertion,
    // which leaves the function when it fails and would pass the setting on to later tests.
    IOPhysicalSetPlacementAbove4GB(false);
    ASSERT_TRUE(started);
    EXPECT_LT(fCard->HostBlockAddress() + 544, 0x100000000ULL);
    // Shows that the placement took effect; without this the check on the host block would prove
    // nothing.
    EXPECT_GE(fDevice->GetVideoDescriptorBuffer()->getPhysicalSegment(0, nullptr), 0x100000000ULL);
    MachineClock::AutoAdvance run;
    UInt32 model = 0;
    EXPECT_EQ(fDevice->ReadQuadletSync(0, model), kIOReturnSuccess);
}

TEST_F(PCIVideoDeviceTest, InterruptsDuringStopNeverReachAFreedLock)
{
    // A card that keeps interrupting while the driver stops: the filter may run up to the moment
    // the source is detached, and the lock it takes must still be there.
    for (int round = 0; round < 5; round++)
    {
        SCOPED_TRACE(round);
        // This can leave the test on failure, so it comes before the thread is created; a running
        // thread must be joined before its object is destroyed.
        ASSERT_TRUE(Start({}));
        std::atomic<bool> done{false};
        std::thread storm(
            [&]
            {
                while (!done.load())
                    fCard->RaiseSpuriousInterrupt();
            });
        {
            MachineClock::AutoAdvance run;
            fDevice->stop(fCard->Device());
        }
        // The interrupts go on until stop has returned, so they cover all of it. The thread uses
        // fCard, so it is joined before the card is destroyed.
        done = true;
        testsupport::JoinWithin(storm, testsupport::kGuardMs, "the interrupting thread");
        fDevice->detach(fCard->Device());
        fDevice->release();
        fDevice = nullptr;
        fStarted = false;
        fCard.reset();
    }
}

TEST_F(PCIVideoDeviceTest, TimeCodeAndUnmuteWaits)
{
    ASSERT_TRUE(Start({}));
    RecordingClient* client = AddClient();
    fDevice->SendTimeCodeToClients(0x01020304, 123456789);
    MachineClock::Advance(1 * kMs);
    auto codes = client->Of(6);
    ASSERT_EQ(codes.size(), 1u);
    // The word arrives in a and the host time in b, both unchanged.
    EXPECT_EQ(codes.front().a, 0x01020304u);
    EXPECT_EQ(codes.front().b, 123456789u);

    fCard->SetUnmutePending(true);
    MachineClock::Advance(1 * kMs);
    ASSERT_TRUE(fDevice->IsUnmutePending());
    // Starts as true, so that only a wait that really returned false passes the check.
    bool unmuted = true;
    std::thread waiter = MachineClock::StartThread([&] { unmuted = fDevice->WaitForUnmute(100); });
    // 150 ms is past the 100 ms the waiter allows, and the pending state does not change
    // meanwhile, so the wait ends by its time-out.
    MachineClock::Advance(150 * kMs);
    testsupport::JoinWithin(waiter, testsupport::kGuardMs, "the unmute wait that times out");
    EXPECT_FALSE(unmuted);
    waiter = MachineClock::StartThread([&] { unmuted = fDevice->WaitForUnmute(1000); });
    // Gives the waiter time to begin waiting before the state changes. Only about 11 of its 1000
    // ms pass in all, so a true result comes from the wake-up and not from the time-out.
    MachineClock::Advance(10 * kMs);
    fCard->SetUnmutePending(false); // the falling edge wakes the waiter
    MachineClock::Advance(1 * kMs);
    testsupport::JoinWithin(waiter, testsupport::kGuardMs, "the unmute wait");
    EXPECT_TRUE(unmuted);
}
} // namespace
