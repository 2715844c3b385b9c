// The USB family over the simulated controller: configuration, interfaces and alternate
// settings, interrupt and isochronous transfers with their frame lists, abort, bandwidth, reset
// and unplug.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "clock/MachineClock.h"
#include "iocore/IOMemoryDescriptor.h"
#include "SimUSB/SimUSBController.h"
#include "SimUSB/SimZozovoz2USB.h"
#include "support/TestHelpers.h"
#include "usb/IOUSBDevice.h"
#include "usb/IOUSBInterface.h"
#include "usb/IOUSBPipe.h"

using testsupport::kMs;

namespace
{
// A client that records the messages of its provider.
class USBClient : public IOService
{
    OSDeclareDefaultStructors(USBClient)

public:
    // The caller owns the one reference it gets and must release it.
    static USBClient* Make()
    {
        USBClient* c = new USBClient;
        c->init(nullptr);
        return c;
    }
    IOReturn message(UInt32 type, IOService*, void*) override
    {
        std::lock_guard<std::mutex> lk(fMutex);
        fMessages.push_back(type);
        return kIOReturnSuccess;
    }
    // Returns a copy taken under the lock, so a test can search it while further messages are
    // being recorded.
    std::vector<UInt32> Messages()
    {
        std::lock_guard<std::mutex> lk(fMutex);
        return fMessages;
    }

private:
    std::mutex fMutex;
    std::vector<UInt32> fMessages;
};
OSDefineMetaClassAndStructors(USBClient, IOService)

// Records completions.
struct Done
{
    std::mutex m;
    std::vector<IOReturn> status;
    std::vector<UInt32> remaining;
    // The completion's target is the Done object itself. Status and remaining grow together here,
    // so the same index describes one transfer in both.
    static void Transfer(void* target, void*, IOReturn s, UInt32 rest)
    {
        auto* d = static_cast<Done*>(target);
        std::lock_guard<std::mutex> lk(d->m);
        d->status.push_back(s);
        d->remaining.push_back(rest);
    }
    // Adds no entry to remaining; the frame list is ignored because the test keeps its own array
    // and reads the results there.
    static void Isoc(void* target, void*, IOReturn s, IOUSBIsocFrame*)
    {
        auto* d = static_cast<Done*>(target);
        std::lock_guard<std::mutex> lk(d->m);
        d->status.push_back(s);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lk(m);
        return status.size();
    }
};

class USBFamilyTest : public ::testing::Test
{
protected:
    // Divides evenly into microframes of 125'000 ns: 1'000'000'000 / 125'000 = 8000, which is
    // frame 1000. The frame arithmetic in the isochronous test therefore starts on a frame
    // boundary.
    static constexpr uint64_t kStart = 1'000'000'000;

    void SetUp() override
    {
        // Comes before the controller is made, so that its frame numbers and events follow the
        // virtual time from the start.
        MachineClock::UseVirtualClock(kStart);
        fController = SimUSBController::Make();
        ASSERT_NE(fController, nullptr);
        fModel = std::make_shared<SimZozovoz2USB>();
        fDevice = fController->Plug(fModel);
        ASSERT_NE(fDevice, nullptr);
        fClient = USBClient::Make();
        ASSERT_TRUE(fClient->attach(fDevice));
        ASSERT_TRUE(fDevice->open(fClient));
        // The order matters: only a client that has the device open may configure it, and the
        // interface looked up next belongs to the chosen configuration.
        ASSERT_EQ(fDevice->SetConfiguration(fClient, 1), kIOReturnSuccess);
        fInterface = fDevice->FindNextInterface();
        ASSERT_NE(fInterface, nullptr);
    }
    void TearDown() override
    {
        // Closes only what fClient itself opened. A test that opens the interface with another
        // client must close it there, and one that unplugs the device must clear fInterface first.
        if (fInterface && fInterface->isOpen(fClient))
            fInterface->close(fClient);
        // Lets completions that are already due run while the client and the controller still
        // exist.
        MachineClock::Advance(10 * kMs);
        fController->Stop();
        fController->release();
        if (fClient)
            fClient->release();
        // Asked before the real clock returns: an event left on the virtual clock means that a
        // transfer or timer outlived the stopped controller.
        EXPECT_EQ(MachineClock::PendingEvents(), 0u);
        MachineClock::UseRealClock();
    }
    // Finds the first match, because the search starts from null. Gives null when the interface is
    // closed or its current alternate setting has no such pipe.
    IOUSBPipe* Pipe(UInt8 type, UInt8 direction)
    {
        IOUSBFindEndpointRequest req{type, direction};
        return fInterface->FindNextPipe(nullptr, &req);
    }

    SimUSBController* fController = nullptr;
    std::shared_ptr<SimZozovoz2USB> fModel;
    // The device and the interface are borrowed from the controller, so TearDown() does not
    // release them; the controller and the client are owned.
    IOUSBDevice* fDevice = nullptr;
    IOUSBInterface* fInterface = nullptr;
    USBClient* fClient = nullptr;
};

TEST_F(USBFamilyTest, ConfigurationInterfacesAndAlternateSettings)
{
    EXPECT_EQ(fDevice->GetProductID(), 3);
    EXPECT_EQ(fDevice->GetSpeed(), kUSBDeviceSpeedHigh);
    EXPECT_EQ(fDevice->GetNumConfigurations(), 1);
    EXPECT_EQ(fDevice->GetConfiguration(), 1);
    // Searching on from the first interface finds nothing, so this configuration has exactly one.
    EXPECT_EQ(fDevice->FindNextInterface(fInterface), nullptr);
    EXPECT_EQ(fDevice->SetConfiguration(fClient, 9), kIOReturnBadArgument);
    USBClient* stranger = USBClient::Make();
    // The configuration number is valid, so the refusal comes from the stranger not having the
    // device open.
    EXPECT_EQ(fDevice->SetConfiguration(stranger, 1), kIOReturnNotOpen);
    stranger->release();

    // Closed: no pipes. Alternate 0: interrupt only; alternate 1: isochronous too.
    EXPECT_EQ(Pipe(kUSBAnyType, kUSBAnyDirn), nullptr);
    EXPECT_FALSE(fInterface->open(fClient, 7)) << "an alternate setting that does not exist";
    ASSERT_TRUE(fInterface->open(fClient, 0));
    EXPECT_NE(Pipe(kUSBInterrupt, kUSBIn), nullptr);
    EXPECT_EQ(Pipe(kUSBIsoc, kUSBIn), nullptr);
    // The setting changes while the interface stays open, and the isochronous pipes appear without
    // another open.
    ASSERT_EQ(fInterface->SetAlternateInterface(fClient, 1), kIOReturnSuccess);
    // The request works both ways: type and direction select the pipe, and the search writes the
    // endpoint's packet size back into it.
    IOUSBFindEndpointRequest req{kUSBIsoc, kUSBOut};
    IOUSBPipe* out = fInterface->FindNextPipe(nullptr, &req);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(req.maxPacketSize, 1024);
    EXPECT_EQ(fInterface->FindNextPipe(out, &req), nullptr);
}

TEST_F(USBFamilyTest, InterruptTransfersReachTheDeviceAndComeBack)
{
    ASSERT_TRUE(fInterface->open(fClient, 1));
    IOUSBPipe* in = Pipe(kUSBInterrupt, kUSBIn);
    IOUSBPipe* out = Pipe(kUSBInterrupt, kUSBOut);
    ASSERT_TRUE(in && out);
    // Four distinct bytes, so their order in the answer can be checked: 0xCA arrives at index 7
    // and 0x0D at index 10, most significant byte first.
    fModel->SetRegister(0x1000, 0xCAFEF00D);
    auto* rx = IOBufferMemoryDescriptor::withCapacity(64, kIODirectionIn);
    // The last four bytes, 00 00 10 00, hold the register address 0x1000, most significant byte
    // first.
    const uint8_t msg[6] = {1, 0x04, 0, 0, 0x10, 0};
    auto* tx = IOBufferMemoryDescriptor::withBytes(msg, sizeof msg, kIODirectionOut);
    Done rd, wr;
    IOUSBCompletion rc{&rd, &Done::Transfer, nullptr};
    IOUSBCompletion wc{&wr, &Done::Transfer, nullptr};
    // Direction and argument checks come first.
    EXPECT_EQ(in->Write(tx, &wc), kIOReturnBadArgument);
    EXPECT_EQ(out->Write(tx, &wc, 7), kIOReturnBadArgument) << "length beyond the buffer";
    EXPECT_EQ(out->Write(nullptr, &wc), kIOReturnBadArgument);

    // The read is queued before the write, so a transfer is already waiting when the device
    // answers.
    ASSERT_EQ(in->Read(rx, &rc), kIOReturnSuccess);
    ASSERT_EQ(out->Write(tx, &wc), kIOReturnSuccess);
    MachineClock::Advance(1 * kMs);
    ASSERT_EQ(wr.Count(), 1u);
    EXPECT_EQ(wr.status[0], kIOReturnSuccess);
    ASSERT_EQ(rd.Count(), 1u);
    EXPECT_EQ(rd.status[0], kIOReturnSuccess);
    // The completion reports the bytes not filled, not those received: 64 asked for, 11 delivered,
    // 53 left.
    EXPECT_EQ(rd.remaining[0], 64u - 11u);
    uint8_t answer[11] = {};
    rx->readBytes(0, answer, sizeof answer);
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[1], 0x06);
    EXPECT_EQ(answer[7], 0xCA);
    EXPECT_EQ(answer[10], 0x0D);

    // A refused interrupt-out stalls; a read still pending is aborted by Abort.
    fModel->RefuseInterruptOut(true);
    ASSERT_EQ(out->Write(tx, &wc), kIOReturnSuccess);
    // The refused write produces no answer, so this read has nothing to complete it. That is why
    // the count of reads is still 1 after the clock moves.
    ASSERT_EQ(in->Read(rx, &rc), kIOReturnSuccess);
    MachineClock::Advance(1 * kMs);
    ASSERT_EQ(wr.Count(), 2u);
    EXPECT_EQ(wr.status[1], kIOUSBPipeStalled);
    EXPECT_EQ(rd.Count(), 1u);
    in->Abort();
    // The test lets the clock run after Abort() before it looks for the completion. The buffers
    // are released only once no transfer refers to them.
    MachineClock::Advance(1 * kMs);
    ASSERT_EQ(rd.Count(), 2u);
    EXPECT_EQ(rd.status[1], kIOReturnAborted);
    rx->release();
    tx->release();
}

TEST_F(USBFamilyTest, IsochronousFrameListsCarryStatusCountsAndTimeStamps)
{
    ASSERT_TRUE(fInterface->open(fClient, 1));
    IOUSBPipe* in = Pipe(kUSBIsoc, kUSBIn);
    ASSERT_NE(in, nullptr);
    // Each list entry is one microframe, so 16 entries span two frames, or 2 ms, and need 16 * 256
    // = 4096 bytes.
    constexpr UInt32 kFrames = 16, kPacket = 256;
    auto* ring = IOBufferMemoryDescriptor::withCapacity(kFrames * kPacket, kIODirectionIn);
    std::vector<IOUSBIsocFrame> frames(kFrames);
    for (auto& f : frames)
        f.frReqCount = kPacket;
    Done done;
    IOUSBIsocCompletion c{&done, &Done::Isoc, nullptr};
    UInt64 now = fController->GetMicroFrameNumber();
    EXPECT_EQ(now, kStart / 125'000);
    EXPECT_EQ(fController->GetFrameNumber(), now / 8);
    // Frame 999 has already passed when the clock stands at frame 1000.
    EXPECT_EQ(in->Read(ring, now / 8 - 1, kFrames, frames.data(), &c), kIOReturnIsoTooOld);
    // 17 entries of 256 bytes need 4352 bytes, 256 more than the ring holds.
    std::vector<IOUSBIsocFrame> tooMany(kFrames + 1, IOUSBIsocFrame{0, kPacket});
    EXPECT_EQ(in->Read(ring, now / 8 + 2, kFrames + 1, tooMany.data(), &c), kIOReturnBadArgument)
        << "a frame list larger than the buffer";

    // Frame 1002 covers microframes 8016 to 8031 together with the frame after it. The first 2 ms
    // only reach microframe 8016, where the transfer begins, and the next 2 ms reach its end at
    // 8032.
    UInt64 start = now / 8 + 2;
    ASSERT_EQ(in->Read(ring, start, kFrames, frames.data(), &c), kIOReturnSuccess);
    MachineClock::Advance(2 * kMs);
    EXPECT_EQ(done.Count(), 0u) << "completes only after its last microframe";
    MachineClock::Advance(2 * kMs);
    ASSERT_EQ(done.Count(), 1u);
    EXPECT_EQ(done.status[0], kIOReturnSuccess);
    for (UInt32 i = 0; i < kFrames; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].frStatus, kIOReturnSuccess);
        EXPECT_GE(frames[i].frActCount, 8);
        // The stamp marks the end of the microframe, hence the + 1. Entry 0 is 8017 * 125'000 =
        // 1'002'125'000, and entry 15 is 1'004'000'000, exactly 4 ms after kStart.
        EXPECT_EQ(frames[i].frTimeStamp, (start * 8 + i + 1) * 125'000);
    }

    // Aborted before it ran: every microframe reports the abort.
    ASSERT_EQ(in->Read(ring, fController->GetFrameNumber() + 3, kFrames, frames.data(), &c),
              kIOReturnSuccess);
    in->Abort();
    MachineClock::Advance(1 * kMs);
    ASSERT_EQ(done.Count(), 2u);
    EXPECT_EQ(done.status[1], kIOReturnAborted);
    // The array still held the success of the first read, so this value can only come from the
    // abort.
    EXPECT_EQ(frames[0].frStatus, kIOReturnAborted);
    ring->release();
}

TEST_F(USBFamilyTest, BandwidthIsGrantedUpToTheLimitAndReleasedWithThePipe)
{
    ASSERT_TRUE(fInterface->open(fClient, 1));
    IOUSBPipe* in = Pipe(kUSBIsoc, kUSBIn);
    IOUSBPipe* out = Pipe(kUSBIsoc, kUSBOut);
    fController->SetBandwidthLimit(1500);
    // 1025 is below the limit of 1500 but one byte more than the endpoint's packet size of 1024,
    // so it is refused even with the bus idle.
    EXPECT_EQ(in->SetPipePolicy(1025, 1), kIOReturnNoBandwidth) << "beyond the endpoint";
    EXPECT_EQ(in->SetPipePolicy(1024, 1), kIOReturnSuccess);
    // 1024 + 600 = 1624 exceeds the limit. The next request fits exactly, 1024 + 476 = 1500, so
    // the limit itself may be reached.
    EXPECT_EQ(out->SetPipePolicy(600, 1), kIOReturnNoBandwidth);
    EXPECT_EQ(out->SetPipePolicy(476, 1), kIOReturnSuccess);
    EXPECT_EQ(fController->ReservedBandwidth(), 1500u);
    // The size is small, but a policy is refused on a pipe that is not isochronous.
    EXPECT_EQ(Pipe(kUSBInterrupt, kUSBIn)->SetPipePolicy(8, 1), kIOReturnBadArgument);
    // Closing takes the pipes away and returns their share, so in and out must not be used after
    // this.
    fInterface->close(fClient);
    EXPECT_EQ(fController->ReservedBandwidth(), 0u);
}

TEST_F(USBFamilyTest, ResetFallsBackToAlternateZeroAndTellsTheClients)
{
    // A second client opens the interface while fClient holds only the device, so the message can
    // be checked at both levels.
    USBClient* ifaceClient = USBClient::Make();
    ASSERT_TRUE(ifaceClient->attach(fInterface));
    ASSERT_TRUE(fInterface->open(ifaceClient, 1));
    ASSERT_NE(Pipe(kUSBIsoc, kUSBIn), nullptr);
    EXPECT_EQ(fDevice->ResetDevice(), kIOReturnSuccess);
    EXPECT_EQ(fController->ResetCount(), 1u);
    EXPECT_EQ(fInterface->GetAlternateSetting(), 0);
    EXPECT_EQ(Pipe(kUSBIsoc, kUSBIn), nullptr);
    // Finding a pipe without opening again shows that the reset left the interface open for its
    // client.
    EXPECT_NE(Pipe(kUSBInterrupt, kUSBIn), nullptr);
    auto has = [](const std::vector<UInt32>& v, UInt32 m)
    { return std::find(v.begin(), v.end(), m) != v.end(); };
    EXPECT_TRUE(has(ifaceClient->Messages(), kIOUSBMessagePortHasBeenReset));
    EXPECT_TRUE(has(fClient->Messages(), kIOUSBMessagePortHasBeenReset));
    // TearDown() closes the interface only for fClient, so this client has to close and detach
    // itself before its reference goes.
    fInterface->close(ifaceClient);
    ifaceClient->detach(fInterface);
    ifaceClient->release();
}

TEST_F(USBFamilyTest, UnplugAbortsTransfersAndTerminatesTheClients)
{
    ASSERT_TRUE(fInterface->open(fClient, 1));
    IOUSBPipe* in = Pipe(kUSBInterrupt, kUSBIn);
    // This reference keeps the pipe object alive past the unplug, so the later Read() can show
    // that it answers kIOReturnNotOpen.
    in->retain();
    auto* rx = IOBufferMemoryDescriptor::withCapacity(64, kIODirectionIn);
    Done rd;
    IOUSBCompletion rc{&rd, &Done::Transfer, nullptr};
    ASSERT_EQ(in->Read(rx, &rc), kIOReturnSuccess);
    // The interface goes away with the device, and TearDown() would otherwise call isOpen() on it.
    fInterface = nullptr;
    fController->Unplug(fDevice);
    MachineClock::Advance(1 * kMs);
    ASSERT_EQ(rd.Count(), 1u);
    EXPECT_EQ(rd.status[0], kIOReturnAborted);
    EXPECT_EQ(in->Read(rx, &rc), kIOReturnNotOpen);
    auto msgs = fClient->Messages();
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), kIOMessageServiceIsTerminated), msgs.end());
    in->release();
    rx->release();
}
} // namespace
