// The Thunderbolt provider against the simulated PCI Express Vizodi: start-up with message-signalled
// and line-based interrupts, register commands through the shared page one at a time (time-outs,
// sequences 0 to 127, refused blocks), rings drained per interrupt, the status interval following
// the time converter, descriptor lists and DMA start and stop, and the stop with the device gone.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <vector>

#include "InertModelBox.h"
#include "SimThunderbolt/SimPCIeVizodi.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvomk3.h"
#include "device/bus/com_orvo_driver_FWA_TBTBusCommand.h"
#include "device/bus/com_orvo_driver_FWA_TBTProvider.h"
#include "engine/InputBufferWatcher.h"
#include "engine/TBTBuffers.h"
#include "engine/TBTTimeConverter.h"
#include "support/KernelLogCapture.h"
#include "support/TestHelpers.h"
#include "workloop/IOWorkLoop.h"

using testsupport::kMs;

namespace
{
using Provider = com_orvo_driver_FWA_TBTProvider;
using Bytes = std::vector<uint8_t>;

// A box that records what the provider hands it.
class RecordingBox : public InertModelBox
{
    OSDeclareDefaultStructors(RecordingBox)

public:
    const char* GetBaseDeviceName() override { return "Orvo Recording"; }
    UInt32 GetOutputLatency() override { return 0; }
    UInt32 GetInputLatency() override { return 0; }
    InputBufferWatcher* NewInputBufferWatcher() override { return new InputBufferWatcher; }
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

private:
    std::mutex fLock;
    std::vector<UInt32> fStatus;
    std::vector<Bytes> fBlocks;
};
OSDefineMetaClassAndStructors(RecordingBox, InertModelBox)

struct Completions
{
    std::mutex m;
    std::vector<IOReturn> status;
    std::vector<UInt32> data;
    static void Proc(IOReturn s, void* context, com_orvo_driver_FWA_Command* c)
    {
        auto* d = static_cast<Completions*>(context);
        std::lock_guard<std::mutex> lk(d->m);
        d->status.push_back(s);
        d->data.push_back(c->GetData());
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lk(m);
        return status.size();
    }
};

class TBTProviderTest : public ::testing::Test
{
protected:
    void SetUp() override { MachineClock::UseVirtualClock(1'000'000'000); }
    void TearDown() override
    {
        for (auto* c : fCommands)
            c->release();
        if (fProvider)
        {
            {
                MachineClock::AutoAdvance advance;
                fProvider->StopIsoc();
                fProvider->SetBox(nullptr);
                fProvider->Stop();
            }
            fProvider->release();
        }
        if (fBox)
            fBox->release();
        fSim.reset();
        MachineClock::Advance(10 * kMs);
        MachineClock::UseRealClock();
    }
    bool Start(SimPCIeVizodi::Options options = {})
    {
        fSim = std::make_unique<SimPCIeVizodi>(options);
        fProvider = Provider::thunderboltProvider(fSim->Device());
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
        MachineClock::AutoAdvance advance;
        fProvider->GetPseudoAddressSpaceAddress(hi, lo);
        ASSERT_EQ(fProvider->WriteQuadletSync(0xf0000b04, hi), kIOReturnSuccess);
        ASSERT_EQ(fProvider->WriteQuadletSync(0xf0000b08, lo), kIOReturnSuccess);
        fProvider->GetPseudoAddressSpaceForDeviceToDriverComm(hi, lo);
        const UInt8 address[8] = {UInt8(hi >> 24), UInt8(hi >> 16), UInt8(hi >> 8), UInt8(hi),
                                  UInt8(lo >> 24), UInt8(lo >> 16), UInt8(lo >> 8), UInt8(lo)};
        fProvider->DoBlockWrite(0xf0000b38, address, sizeof address);
    }
    com_orvo_driver_FWA_Command* AsyncRead(UInt32 address)
    {
        com_orvo_driver_FWA_Command* c =
            fProvider->CreateReadQuadCommand(address, &Completions::Proc, &fDone);
        fCommands.push_back(c);
        return c;
    }
    // The interrupt configurations the interface received: (interval, mask).
    std::vector<std::pair<UInt32, UInt32>> Configurations()
    {
        std::vector<std::pair<UInt32, UInt32>> r;
        for (const auto& m : fSim->ReceivedMessages())
            if (m.address == 0x0100010b && m.data.size() == 8)
            {
                const UInt32 control = UInt32(m.data[0]) | UInt32(m.data[1]) << 8 | UInt32(m.data[2]) << 16 |
                                       UInt32(m.data[3]) << 24;
                EXPECT_EQ(control & 0xFFFF, 0x00b3u);
                r.emplace_back(control >> 16, m.data[4]);
            }
        return r;
    }
    // Moves the clock on until done() or the limit of virtual time; false when it never held.
    static bool AdvanceUntil(const std::function<bool()>& done, uint64_t limitNs)
    {
        for (uint64_t t = 0; t < limitNs; t += kMs)
        {
            if (done())
                return true;
            MachineClock::Advance(kMs);
        }
        return done();
    }

    std::unique_ptr<SimPCIeVizodi> fSim;
    Provider* fProvider = nullptr;
    RecordingBox* fBox = nullptr;
    Completions fDone;
    std::vector<com_orvo_driver_FWA_Command*> fCommands;
};

TEST_F(TBTProviderTest, StartsWithEitherInterruptKind)
{
    struct Case
    {
        const char* name;
        bool msi;
    };
    const Case cases[] = {{.name = "message-signalled", .msi = true}, {.name = "line-based", .msi = false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start({.msi = c.msi}));
        EXPECT_EQ(fProvider->UsesMessageSignalledInterrupts(), c.msi);
        UInt32 type = 0, firmware = 0;
        EXPECT_TRUE(fProvider->GetBoxType(type));
        EXPECT_EQ(type, 71u);
        EXPECT_TRUE(fProvider->GetFirmwareVersion(firmware));
        EXPECT_EQ(firmware, 0x01020000u);
        EXPECT_EQ(fProvider->GetGUID(), 0x00a1b2c3u);
        EXPECT_EQ(fProvider->GetBusType(), 0x7468756eu);
        EXPECT_EQ(fProvider->GetTransportType(), 0x7468756eu);
        // Responses first, then status entries at interval 30 (and later intervals may follow
        // while the clock runs).
        const auto configurations = Configurations();
        ASSERT_GE(configurations.size(), 2u);
        EXPECT_EQ(configurations[0], std::make_pair(0u, 1u));
        EXPECT_EQ(configurations[1], std::make_pair(30u, 3u));
        const auto received = fSim->ReceivedMessages();
        ASSERT_GE(received.size(), 5u);
        EXPECT_EQ(received[0].sequence, 1) << "the first message after start carries 1";
        EXPECT_EQ(received[0].address, 0x0100010bu);
        EXPECT_EQ(received[0].data, (Bytes{0xb3, 0, 0, 0, 1, 0, 0, 0}));
        EXPECT_EQ(received[3].type, 0x04);
        EXPECT_EQ(received[3].address, 0xf0000002u) << "the box type is read where the interface answers it";
        // Requests keep working after many interrupts of either kind.
        AttachBox();
        MachineClock::AutoAdvance advance;
        for (UInt32 i = 0; i < 20; i++)
        {
            UInt32 v = 0;
            ASSERT_EQ(fProvider->ReadQuadletSync(0xf0000004, v), kIOReturnSuccess) << i;
            EXPECT_EQ(v, 0x00a1b2c3u);
        }
        TearDown();
        fProvider = nullptr;
        fBox = nullptr;
        MachineClock::UseVirtualClock(1'000'000'000);
    }
}

TEST_F(TBTProviderTest, TheProviderTableMakesThisProviderForAPCIFunction)
{
    fSim = std::make_unique<SimPCIeVizodi>(SimPCIeVizodi::Options{});
    com_orvo_driver_FWA_Provider* made = com_orvo_driver_FWA_Provider::provider(fSim->Device(), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(OSDynamicCast(Provider, made), nullptr);
    EXPECT_EQ(made->GetTransportType(), UInt32(kTransportThunderbolt));
    made->release();
}

TEST_F(TBTProviderTest, OnlyBoxType71StartsAndAFailedStartNamesItsLine)
{
    testsupport::KernelLogCapture log;
    EXPECT_FALSE(Start({.boxType = 48}));
    const std::vector<std::string> lines = log.Take();
    ASSERT_FALSE(lines.empty());
    const std::regex line("Orvo Thunderbolt Audio Driver: Couldn't load\\.  File "
                          ".*com_orvo_driver_FWA_TBTProvider\\.cpp, line [0-9]+\n?");
    EXPECT_TRUE(std::regex_match(lines.back(), line)) << lines.back();
}

TEST_F(TBTProviderTest, CommandsGoOneAtATimeAndTimeOutAfterTwoSeconds)
{
    ASSERT_TRUE(Start());
    // Several asynchronous reads at once: queued, each answered in turn.
    const UInt32 addresses[] = {0xf0000000, 0xf0000002, 0xf0000004};
    for (int round = 0; round < 4; round++)
        for (UInt32 a : addresses)
            ASSERT_EQ(AsyncRead(a)->Submit(), kIOReturnSuccess);
    ASSERT_TRUE(AdvanceUntil([&] { return fDone.Count() == 12; }, 100 * kMs)) << "12 completions";
    const UInt32 values[] = {0x01020000u, 71u, 0x00a1b2c3u};
    for (size_t i = 0; i < 12; i++)
    {
        EXPECT_EQ(fDone.status[i], kIOReturnSuccess);
        EXPECT_EQ(fDone.data[i], values[i % 3]) << i;
    }

    // An unanswered write times out after 2000 ms; the next command then goes out.
    fSim->SetSilent(0xf0000b14, true);
    com_orvo_driver_FWA_Command* w =
        fProvider->CreateWriteQuadCommand(0xf0000b14, &Completions::Proc, &fDone);
    fCommands.push_back(w);
    w->SetData(0x200);
    ASSERT_EQ(w->Submit(), kIOReturnSuccess);
    ASSERT_EQ(AsyncRead(0xf0000000)->Submit(), kIOReturnSuccess);
    MachineClock::Advance(1999 * kMs);
    EXPECT_EQ(fDone.Count(), 12u);
    ASSERT_TRUE(AdvanceUntil([&] { return fDone.Count() == 14; }, 10 * kMs));
    EXPECT_EQ(fDone.status[12], kIOReturnTimeout);
    EXPECT_EQ(fDone.status[13], kIOReturnSuccess);

    // Sequences run 1 to 127, then 0.
    MachineClock::AutoAdvance advance;
    while (fProvider->GetSequence() != 127)
    {
        UInt32 v = 0;
        ASSERT_EQ(fProvider->ReadQuadletSync(0xf0000000, v), kIOReturnSuccess);
    }
    UInt32 v = 0;
    fSim->ReceivedMessages(true);
    ASSERT_EQ(fProvider->ReadQuadletSync(0xf0000000, v), kIOReturnSuccess);
    EXPECT_EQ(fSim->ReceivedMessages().back().sequence, 0);
    EXPECT_EQ(v, 0x01020000u);
}

TEST_F(TBTProviderTest, BlockWritesAboveTheirRoomOrEmptyAreRefusedAndReported)
{
    ASSERT_TRUE(Start());
    MachineClock::AutoAdvance advance;
    testsupport::KernelLogCapture log;
    fSim->ReceivedMessages(true);
    struct Case
    {
        const char* name;
        UInt32 length;
        bool sent;
    };
    const Case cases[] = {
        {.name = "248 bytes fit", .length = 248, .sent = true},
        {.name = "249 bytes are refused", .length = 249, .sent = false},
        {.name = "no bytes are refused", .length = 0, .sent = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes data(c.length, 0x5a);
        com_orvo_driver_FWA_TBTBlockCommand* b =
            fProvider->CreateWriteBlockCommand(0x00010000, nullptr, nullptr);
        ASSERT_NE(b, nullptr);
        b->SetBlockData(data.data(), c.length);
        const IOReturn r = b->Submit();
        b->release();
        EXPECT_EQ(r == kIOReturnSuccess, c.sent);
        // Only the writes to the block's address: while time runs the provider may also reprogram
        // the status interval.
        std::vector<SimPCIeVizodi::Received> received;
        for (const auto& m : fSim->ReceivedMessages(true))
            if (m.address == 0x00010000)
                received.push_back(m);
        EXPECT_EQ(received.size(), c.sent ? 1u : 0u);
        if (c.sent)
            EXPECT_EQ(received[0].data.size(), c.length);
        else
        {
            EXPECT_EQ(r, kIOReturnBadArgument);
            EXPECT_FALSE(log.Take().empty()) << "a refused block is reported";
        }
    }
}

TEST_F(TBTProviderTest, EveryNewEntryOfAnInterruptIsTakenInOrder)
{
    ASSERT_TRUE(Start());
    AttachBox();
    MachineClock::Advance(kMs);
    // Coalesced: five status quadlets, three blocks and two messages with the same first byte in
    // neighbouring slots, announced by one interrupt.
    fSim->HoldInterrupts(true);
    for (UInt32 i = 0; i < 5; i++)
        ASSERT_TRUE(fSim->SendStatusQuadlet(0x100 + i));
    for (UInt8 i = 0; i < 3; i++)
        ASSERT_TRUE(fSim->SendBlock({i, UInt8(i + 1)}));
    Bytes quadlet{0x55, 0x00, 0, 0, 1, 0, 0, 0, 0x09, 0, 0, 0};
    ASSERT_TRUE(fSim->SendRaw(quadlet));
    ASSERT_TRUE(fSim->SendRaw(quadlet));
    const UInt32 raised = fSim->InterruptsRaised();
    fSim->HoldInterrupts(false);
    EXPECT_EQ(fSim->InterruptsRaised(), raised + 1);
    MachineClock::Advance(kMs);
    EXPECT_EQ(fBox->Status(), (std::vector<UInt32>{0x100, 0x101, 0x102, 0x103, 0x104, 9, 9}));
    EXPECT_EQ(fBox->Blocks(), (std::vector<Bytes>{{0, 1}, {1, 2}, {2, 3}}));

    // Fifteen entries while the work loop is held up: the newest twelve are handled, in order.
    fProvider->GetWorkLoop()->closeGate();
    for (UInt32 i = 0; i < 15; i++)
    {
        ASSERT_TRUE(fSim->SendStatusQuadlet(0x200 + i));
        MachineClock::Advance(10'000);
    }
    fProvider->GetWorkLoop()->openGate();
    MachineClock::Advance(kMs);
    std::vector<UInt32> newest;
    for (UInt32 i = 3; i < 15; i++)
        newest.push_back(0x200 + i);
    const std::vector<UInt32> status = fBox->Status();
    ASSERT_GE(status.size(), 19u);
    EXPECT_EQ(std::vector<UInt32>(status.begin() + 7, status.end()), newest);
}

TEST_F(TBTProviderTest, AnUnsolicitedBlockIsReadWithinItsSlot)
{
    ASSERT_TRUE(Start());
    AttachBox();
    MachineClock::Advance(kMs);
    // A block whose length byte claims more than its slot holds: refused, nothing read past it.
    Bytes raw(260, 0xEE);
    raw[0] = 0x44;
    raw[1] = 0x01;
    raw[2] = 255;
    raw[3] = 0;
    raw[4] = 2;
    raw[5] = raw[6] = raw[7] = 0;
    // Put it in the last slot, whose end is the end of the shared page.
    for (int i = 0; i < 11; i++)
        ASSERT_TRUE(fSim->SendStatusQuadlet(i));
    const UInt32 refused = fProvider->GetMessagesRefused();
    ASSERT_TRUE(fSim->SendRaw(raw));
    MachineClock::Advance(kMs);
    EXPECT_EQ(fProvider->GetMessagesRefused(), refused + 1);
    EXPECT_TRUE(fBox->Blocks().empty());
    // The largest block that fits (248 bytes) arrives whole.
    ASSERT_TRUE(fSim->SendBlock(Bytes(248, 0x11)));
    MachineClock::Advance(kMs);
    ASSERT_EQ(fBox->Blocks().size(), 1u);
    EXPECT_EQ(fBox->Blocks()[0], Bytes(248, 0x11));
}

TEST_F(TBTProviderTest, TheStatusIntervalFollowsTheConverterFrom30To750To7500)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(AdvanceUntil([&] { return fSim->InterruptControl() >> 16 == 7500; }, 10'000 * kMs))
        << "interval 7500 once the converter is in state 2";
    EXPECT_EQ(fProvider->GetStatusInterval(), 7500u);
    EXPECT_EQ(fProvider->GetThunderboltTimeConverter()->GetState(), 2);
    // Each step announced once, in order, with status entries kept on.
    const std::vector<std::pair<UInt32, UInt32>> expected{{0, 1}, {30, 3}, {750, 3}, {7500, 3}};
    EXPECT_EQ(Configurations(), expected);
    EXPECT_EQ(fSim->InterruptMask(), 3u);
    // 125 MHz: 8 uptime units per tick.
    EXPECT_NEAR(double(fProvider->GetThunderboltTimeConverter()->GetPeriod()) / (1 << 24), 8.0, 1e-3);
}

TEST_F(TBTProviderTest, DescriptorListsAreAnnouncedAndDMAStartsStopsAndRollsBack)
{
    ASSERT_TRUE(Start());
    AttachBox();
    com_orvo_driver_FWA_Provider::BufferInfo info{32, 32};
    {
        MachineClock::AutoAdvance advance;
        ASSERT_EQ(fProvider->PrepareIsoc(0, info, 8, 64, fBox), kIOReturnSuccess);
        // Output 2 x 512 frames x 128 bytes, input 512 frames: full first blocks of 31 pieces.
        EXPECT_EQ(fSim->Register(0x01000103), 512u);
        EXPECT_EQ(fSim->Register(0x01000104), 512u);
        ASSERT_EQ(fProvider->StartIsoc(), kIOReturnSuccess);
    }
    EXPECT_TRUE(fProvider->IsDMARunning());
    EXPECT_TRUE(fSim->DMARunning());
    EXPECT_EQ(fSim->Pieces(true).size(), 128u);
    EXPECT_EQ(fSim->Pieces(false).size(), 256u);
    auto* input = static_cast<ThunderboltInputBuffer*>(fProvider->GetInputBuffer());
    ASSERT_NE(input, nullptr);
    EXPECT_NE(input->FrameQuadlet(0, 1), ThunderboltInputBuffer::kStatusEmpty)
        << "the interface wrote frames";
    {
        MachineClock::AutoAdvance advance;
        fProvider->StopIsoc();
    }
    EXPECT_FALSE(fSim->DMARunning());
    std::vector<SimPCIeVizodi::Received> stops;
    for (const auto& m : fSim->ReceivedMessages(true))
        if (m.address >= 0x01000105 && m.address <= 0x01000108)
            stops.push_back(m);
    ASSERT_GE(stops.size(), 2u);
    EXPECT_EQ(stops[stops.size() - 2].address, 0x01000108u);
    EXPECT_EQ(stops.back().address, 0x01000107u);

    // The second start step unanswered: the first is undone again.
    fSim->SetSilent(0x01000106, true);
    MachineClock::AutoAdvance advance;
    ASSERT_EQ(fProvider->PrepareIsoc(0, info, 8, 64, fBox), kIOReturnSuccess);
    fSim->ReceivedMessages(true);
    EXPECT_EQ(fProvider->StartIsoc(), kIOReturnTimeout);
    // (Status interval changes may come in between: only the DMA steps count here.)
    std::vector<SimPCIeVizodi::Received> start;
    for (const auto& m : fSim->ReceivedMessages())
        if (m.address >= 0x01000105 && m.address <= 0x01000108)
            start.push_back(m);
    ASSERT_EQ(start.size(), 3u);
    EXPECT_EQ(start[0].address, 0x01000105u);
    EXPECT_EQ(start[1].address, 0x01000106u);
    EXPECT_EQ(start[2].address, 0x01000107u);
    EXPECT_FALSE(fProvider->IsDMARunning());
}

TEST_F(TBTProviderTest, StopWithTheDeviceGoneFlushesAndWritesNothing)
{
    ASSERT_TRUE(Start());
    fSim->SetSilent(0xf0000000, true);
    ASSERT_EQ(AsyncRead(0xf0000000)->Submit(), kIOReturnSuccess);
    ASSERT_EQ(AsyncRead(0xf0000004)->Submit(), kIOReturnSuccess);
    MachineClock::Advance(kMs);
    fSim->Unplug();
    fSim->ReceivedMessages(true);
    {
        MachineClock::AutoAdvance advance;
        fProvider->Stop();
    }
    EXPECT_TRUE(fProvider->IsDeviceGone());
    ASSERT_EQ(fDone.Count(), 2u);
    EXPECT_EQ(fDone.status[0], kIOReturnOffline);
    EXPECT_EQ(fDone.status[1], kIOReturnOffline);
    EXPECT_TRUE(fSim->ReceivedMessages().empty());
    EXPECT_EQ(AsyncRead(0xf0000004)->Submit(), kIOReturnOffline);
    fProvider->release();
    fProvider = nullptr;
}

TEST_F(TBTProviderTest, AStopTurnsStatusEntriesOffAndSaysGoodbye)
{
    ASSERT_TRUE(Start());
    fSim->ReceivedMessages(true);
    {
        MachineClock::AutoAdvance advance;
        fProvider->Stop();
    }
    // Status entries off (responses only), then the last word; interval changes of the running
    // converter may come before.
    const auto received = fSim->ReceivedMessages();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[received.size() - 2].address, 0x0100010bu);
    EXPECT_EQ(fSim->InterruptMask(), 1u) << "responses only";
    EXPECT_EQ(fSim->InterruptControl() >> 16, 0u);
    EXPECT_EQ(received.back().address, 0x01000009u);
    EXPECT_EQ(AsyncRead(0xf0000004)->Submit(), kIOReturnBusy);
    fProvider->release();
    fProvider = nullptr;
}
} // namespace

namespace
{
// The Vizodi's input frames on Thunderbolt carry two status channels before the audio (as on
// FireWire): the meter byte is byte 2 of the frame data, the scope samples start at byte 54, where
// the interface puts them.
TEST_F(TBTProviderTest, TheVizodiFindsMeterAndScopeBytesWhereTheInterfaceWritesThem)
{
    // Found by name through its meta-class: this program links the model in.
    ASSERT_NE(OSTypeID(com_orvo_driver_FWA_BoxVizodi), nullptr);
    ASSERT_TRUE(Start());
    MachineClock::AutoAdvance advance;
    com_orvo_driver_FWA_Box* box = com_orvo_driver_FWA_Box::box(nullptr, fProvider);
    ASSERT_NE(box, nullptr);
    auto* vizodi = OSDynamicCast(com_orvo_driver_FWA_BoxWithFxDSP, box);
    ASSERT_NE(vizodi, nullptr);
    EXPECT_STREQ(box->getMetaClass()->getClassName(), "com_orvo_driver_FWA_BoxVizodi");
    EXPECT_EQ(vizodi->GetInputStatusCount(), 2u);
    // (The factory's init ran the model's InitHook.)
    EXPECT_EQ(vizodi->GetMeterByteOffset(), SInt32(SimFxDSPModel::kMeterByte));
    vizodi->UpdateScopeSettings(1);
    EXPECT_EQ(vizodi->GetScopeSampleOffset(), SInt32(SimFxDSPModel::kScopeByte));
    box->release();
}
} // namespace
