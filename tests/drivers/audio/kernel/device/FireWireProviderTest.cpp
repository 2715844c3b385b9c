// The FireWire provider, its register commands and host address spaces, and the box on top of
// them, against simulated interfaces on a simulated bus.
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestModelBox.h"
#include "support/KernelLogCapture.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/bus/com_orvo_driver_FWA_FWCommands.h"
#include "device/bus/com_orvo_driver_FWA_FireWireRWAddress.h"
#include "engine/FireWireOutputProgram.h"
#include "engine/InputBuffer.h"
#include "engine/OutputProgram.h"
#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimBusRig.h"
#include "support/TestHelpers.h"

namespace
{

using testsupport::kMs;

struct CompletionLog
{
    std::vector<IOReturn> fStatus;
    std::vector<UInt32> fData;
    static void Proc(IOReturn status, void* context, com_orvo_driver_FWA_Command* cmd)
    {
        auto* log = static_cast<CompletionLog*>(context);
        log->fStatus.push_back(status);
        log->fData.push_back(cmd->GetData());
    }
};

class FireWireProviderTest : public ::testing::Test
{
public:
    void SetUp() override { MachineClock::UseVirtualClock(1'000'000'000); }
    void TearDown() override { simrig::ReleaseBoxRig(fBox, fProvider, fDevice, fBus); }

    // A bus with one interface of the given type, settled after its bus reset, and the provider
    // for its unit with its host side set up.
    void Plug(UInt32 boxType, SimFireWireBus::LinkKind link = SimFireWireBus::LinkKind::kOHCI)
    {
        fBus = std::make_unique<SimFireWireBus>(link);
        fIface = fBus->AddInterface(boxType);
        ASSERT_NE(fIface, nullptr);
        fProvider = simrig::AttachProvider(fIface);
        ASSERT_NE(fProvider, nullptr);
        fDevice = new RecordingDevice;
    }
    // The box made by the factory; the bus answers while time moves.
    TestModelBox* MakeBox()
    {
        MachineClock::AutoAdvance run;
        fBox = static_cast<TestModelBox*>(com_orvo_driver_FWA_Box::box(fDevice, fProvider));
        return fBox;
    }
    // Writes a quadlet status report from node to the provider's status address.
    uint32_t WriteStatusFrom(SimFireWireNode* node, UInt32 quadlet)
    {
        UInt32 high, low;
        fProvider->GetPseudoAddressSpaceAddress(high, low);
        UInt32 be = OSSwapHostToBigInt32(quadlet);
        uint32_t rcode = 0xFFFF;
        node->Write(FWAddress(UInt16(high), low, UInt16(high >> 16)), &be, 4, [&](uint32_t r) { rcode = r; });
        MachineClock::Advance(5 * kMs);
        return rcode;
    }

    TestModelNames fNames;
    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    com_orvo_driver_FWA_FWProvider* fProvider = nullptr;
    RecordingDevice* fDevice = nullptr;
    TestModelBox* fBox = nullptr;
};

TEST_F(FireWireProviderTest, EachBoxTypeIsProbedMadeInitialisedAndDecodesItsStatus)
{
    const std::vector<UInt32> modelled = {1, 2, 3, 5, 9, 13, 15};
    for (UInt32 type = 1; type <= 15; type++)
    {
        SCOPED_TRACE("box type " + std::to_string(type));
        Plug(type);
        const SimBoxProfile& profile = fIface->Profile();
        UInt32 readType = 0, firmware = 0;
        ASSERT_TRUE(fProvider->GetBoxType(readType));
        EXPECT_EQ(readType, type);
        ASSERT_TRUE(fProvider->GetFirmwareVersion(firmware));
        EXPECT_EQ(firmware, profile.firmwareVersion & 0xFFFFFF);
        EXPECT_EQ(fProvider->GetGUID(), fIface->GUID());
        EXPECT_EQ(fProvider->GetTransportType(), UInt32(kTransportFireWire));

        const bool listed = std::find(modelled.begin(), modelled.end(), type) != modelled.end();
        MakeBox();
        if (!listed)
        {
            EXPECT_EQ(fBox, nullptr) << "no model class for this type";
            EXPECT_TRUE(fIface->Accesses().empty());
        }
        else
        {
            ASSERT_NE(fBox, nullptr);
            EXPECT_EQ(fBox->GetBoxType(), type);
            const UInt32 configRegister = type == 1 ? UInt32(kRegIsocControl) : UInt32(kRegConfigWord);
            EXPECT_EQ(fIface->WritesTo(configRegister), std::vector<uint32_t>{fBox->GetConfigWord()});

            EXPECT_FALSE(fIface->StatusAddressValid()) << "announced only once initialisation finished";
            {
                MachineClock::AutoAdvance run;
                EXPECT_EQ(fBox->FinishInitialization(), kIOReturnSuccess);
            }
            ASSERT_TRUE(fIface->StatusAddressValid());
            UInt32 high, low;
            fProvider->GetPseudoAddressSpaceAddress(high, low);
            EXPECT_EQ(fIface->StatusAddress().Offset(), (UInt64(high & 0xFFFF) << 32) | low);
            EXPECT_EQ(fIface->StatusAddress().nodeID, UInt16(high >> 16));
            EXPECT_EQ(UInt16(high >> 16), fBus->LocalNodeID());

            // Foot switch: the first report is the resting state, changes after it are events.
            ASSERT_TRUE(fIface->SetFootSwitch(false));
            ASSERT_TRUE(fIface->SetFootSwitch(true));
            ASSERT_TRUE(fIface->SetFootSwitch(false));
            ASSERT_TRUE(fIface->SendMIDI({0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7}));
            MachineClock::Advance(5 * kMs);
            EXPECT_EQ(fDevice->fLog,
                      (std::vector<std::string>{"pedal down", "pedal up", "midi F0 7F 7F 06 02"}));
            EXPECT_EQ(fIface->LastStatusResponse(), uint32_t(kFWResponseComplete));

            // A restart report counts only while streams are prepared.
            if (profile.restartBit)
            {
                fBox->fRestartMask = profile.restartBit;
                fDevice->fLog.clear();
                ASSERT_TRUE(fIface->RequestRestart());
                MachineClock::Advance(5 * kMs);
                EXPECT_EQ(fDevice->fLog, std::vector<std::string>{});
                {
                    MachineClock::AutoAdvance run;
                    fBox->PrepareIsoc(0x10000);
                }
                testsupport::KernelLogCapture log;
                ASSERT_TRUE(fIface->RequestRestart());
                MachineClock::Advance(5 * kMs);
                EXPECT_EQ(fDevice->fLog, std::vector<std::string>{"restart"});
                const std::vector<std::string> lines = log.Take();
                ASSERT_EQ(lines.size(), 1u) << "the restart is said";
                EXPECT_NE(lines[0].find("streaming failed (the interface's status 0x"), std::string::npos)
                    << lines[0];
            }
            fBox->release();
            fBox = nullptr;
        }
        fProvider->Stop();
        fProvider->release();
        fProvider = nullptr;
        fDevice->release();
        fDevice = nullptr;
        MachineClock::Advance(100 * kMs);
        fBus.reset();
    }
}

TEST_F(FireWireProviderTest, AsyncReadTimingOutFifteenTimesCompletesOnceWithTheValue)
{
    Plug(9);
    fIface->SetRegister(0xf0000b28, 0x00050007);
    struct Case
    {
        unsigned timeouts;
        IOReturn status;
        unsigned submissions;
    };
    const Case cases[] = {
        {0, kIOReturnSuccess, 1},
        {15, kIOReturnSuccess, 16},
        {16, kIOReturnTimeout, 16}, // the 16th time-out reaches the completion
    };
    for (const Case& c : cases)
    {
        CompletionLog log;
        com_orvo_driver_FWA_Command* cmd =
            fProvider->CreateReadQuadCommand(0xf0000b28, CompletionLog::Proc, &log);
        ASSERT_NE(cmd, nullptr);
        const unsigned before = fBus->SubmissionCount();
        fBus->ForceTimeouts(c.timeouts);
        EXPECT_EQ(cmd->Submit(), kIOReturnSuccess);
        MachineClock::Advance(10'000 * kMs);
        EXPECT_EQ(log.fStatus, std::vector<IOReturn>{c.status}) << c.timeouts;
        EXPECT_EQ(fBus->SubmissionCount() - before, c.submissions) << c.timeouts;
        if (c.status == kIOReturnSuccess)
        {
            EXPECT_EQ(log.fData, std::vector<UInt32>{0x00050007});
        }
        EXPECT_EQ(cmd->getRetainCount(), 1) << "the transfer gave its reference back";
        cmd->release();
    }
}

TEST_F(FireWireProviderTest, SynchronousCommandsRetryUpToTheLimitThenAnswerTheTimeout)
{
    Plug(9);
    MachineClock::AutoAdvance run;
    struct Case
    {
        unsigned timeouts;
        IOReturn result;
    };
    const Case cases[] = {{16, kIOReturnSuccess}, {17, kIOReturnTimeout}};
    for (const Case& c : cases)
    {
        com_orvo_driver_FWA_Command* cmd = fProvider->CreateWriteQuadCommand(0xf0000b24, nullptr, nullptr);
        ASSERT_NE(cmd, nullptr);
        fIface->ClearAccesses();
        const unsigned before = fBus->SubmissionCount();
        fBus->ForceTimeouts(c.timeouts);
        cmd->SetData(0x1234);
        EXPECT_EQ(cmd->Submit(), c.result) << c.timeouts;
        EXPECT_EQ(fBus->SubmissionCount() - before, 17u) << c.timeouts;
        EXPECT_EQ(fIface->WritesTo(0xf0000b24).size(), c.result == kIOReturnSuccess ? 1u : 0u);
        cmd->release();
    }
}

TEST_F(FireWireProviderTest, RepeatedAsyncWritesCollapseToTheFirstAndTheNewest)
{
    Plug(9);
    CompletionLog log;
    com_orvo_driver_FWA_Command* cmd =
        fProvider->CreateWriteQuadCommand(0xf0000b24, CompletionLog::Proc, &log);
    ASSERT_NE(cmd, nullptr);
    for (UInt32 v = 1; v <= 5; v++)
    {
        cmd->SetData(v);
        EXPECT_EQ(cmd->Submit(), kIOReturnSuccess);
    }
    MachineClock::Advance(100 * kMs);
    EXPECT_EQ(fIface->WritesTo(0xf0000b24), (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(log.fStatus.size(), 2u);
    EXPECT_EQ(cmd->GetState(), UInt32(com_orvo_driver_FWA_Command::kStateIdle));
    cmd->release();
}

TEST_F(FireWireProviderTest, RegisterCommandsSurviveABusResetThatHitsThem)
{
    Plug(9);
    const UInt16 nodeBefore = fIface->NodeID();
    fBus->ResetDuringNextTransaction();
    {
        MachineClock::AutoAdvance run;
        UInt32 v = 0;
        com_orvo_driver_FWA_Command* cmd = fProvider->CreateWriteQuadCommand(0xf0000b24, nullptr, nullptr);
        cmd->SetData(0xABCD);
        EXPECT_EQ(cmd->Submit(), kIOReturnSuccess);
        cmd->release();
        cmd = fProvider->CreateReadQuadCommand(0xf0000b24, nullptr, nullptr);
        EXPECT_EQ(cmd->Submit(), kIOReturnSuccess);
        v = cmd->GetData();
        cmd->release();
        EXPECT_EQ(v, 0xABCDu);
    }
    EXPECT_NE(fIface->NodeID(), nodeBefore) << "the reset renumbered the nodes";

    // An asynchronous read hit by a reset is sent again and completes once.
    CompletionLog log;
    com_orvo_driver_FWA_Command* cmd =
        fProvider->CreateReadQuadCommand(0xf0000b24, CompletionLog::Proc, &log);
    fBus->ResetDuringNextTransaction();
    cmd->Submit();
    MachineClock::Advance(500 * kMs);
    EXPECT_EQ(log.fStatus, std::vector<IOReturn>{kIOReturnSuccess});
    EXPECT_EQ(log.fData, std::vector<UInt32>{0xABCD});
    cmd->release();

    // The status address follows the host's new node number.
    UInt32 high, low;
    fProvider->GetPseudoAddressSpaceAddress(high, low);
    EXPECT_EQ(UInt16(high >> 16), fBus->LocalNodeID());
}

TEST_F(FireWireProviderTest, UnpluggedUnitCompletesOfflineWithoutResending)
{
    Plug(9);
    CompletionLog log;
    com_orvo_driver_FWA_Command* cmd =
        fProvider->CreateWriteQuadCommand(0xf0000b24, CompletionLog::Proc, &log);
    fIface->Unplug();
    MachineClock::Advance(10 * kMs);
    cmd->SetData(1);
    cmd->Submit();
    cmd->Submit();
    MachineClock::Advance(500 * kMs);
    EXPECT_EQ(log.fStatus, std::vector<IOReturn>{kIOReturnOffline});
    cmd->release();
}

TEST_F(FireWireProviderTest, BlockWritesGoOutOneAtATimeInOrder)
{
    Plug(17); // a model with an effects processor window
    ASSERT_NE(fProvider->GetBlockWriter(), nullptr);
    ASSERT_NE(fProvider->GetRWAddress(), nullptr);
    fBus->SetLatency(1 * kMs);
    auto* writer = new com_orvo_driver_FWA_FireWireBlockRW;
    ASSERT_TRUE(writer->Open(fIface->Unit()));
    const UInt8 a[] = {1, 2, 3, 4, 5}, b[] = {6, 7}, c[] = {8, 9, 10, 11};
    EXPECT_EQ(writer->WriteBufferASync(0x00010000, a, sizeof a), kIOReturnSuccess);
    EXPECT_EQ(writer->WriteBufferASync(0x00010000, b, sizeof b), kIOReturnSuccess);
    EXPECT_EQ(writer->WriteBufferASync(0x00010000, c, sizeof c), kIOReturnSuccess);
    EXPECT_EQ(writer->WriteBufferASync(0x00010000, nullptr, 4), kIOReturnError);
    EXPECT_EQ(writer->QueuedWrites(), 3u) << "one in flight, two waiting";
    MachineClock::Advance(1 * kMs + kMs / 2);
    EXPECT_EQ(fIface->BlockWrites().size(), 1u) << "the next write waits for the first to complete";
    MachineClock::Advance(100 * kMs);
    EXPECT_EQ(writer->QueuedWrites(), 0u);
    auto writes = fIface->BlockWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>(a, a + sizeof a));
    EXPECT_EQ(writes[1].bytes, std::vector<uint8_t>(b, b + sizeof b));
    EXPECT_EQ(writes[2].bytes, std::vector<uint8_t>(c, c + sizeof c));
    EXPECT_EQ(writes[0].offset, 0xFFFF00010000ull);

    // A reset fails the writes it hits (block writes fail on resets); the queue is not stuck.
    fBus->ResetDuringNextTransaction();
    writer->WriteBufferASync(0x00010000, a, sizeof a);
    writer->WriteBufferASync(0x00010000, b, sizeof b);
    MachineClock::Advance(500 * kMs);
    EXPECT_EQ(writer->QueuedWrites(), 0u);

    // Disposed with a write in flight: the completion frees it later.
    writer->WriteBufferASync(0x00010000, c, sizeof c);
    writer->Dispose();
    MachineClock::Advance(100 * kMs);
    EXPECT_EQ(fIface->BlockWrites().back().bytes, std::vector<uint8_t>(c, c + sizeof c));
}

// The bus torn down under the block writer (its unit gone, its controller stopped) with a write in
// flight and another waiting, as when a box is freed while the host stops: both still end, so that
// the writer and the memory of its writes go once it is disposed of.
TEST_F(FireWireProviderTest, BlockWritesStillEndWhenTheBusStopsUnderThem)
{
    Plug(17);
    fBus->SetLatency(1 * kMs);
    auto* writer = new com_orvo_driver_FWA_FireWireBlockRW;
    ASSERT_TRUE(writer->Open(fIface->Unit()));
    const UInt8 a[] = {1, 2, 3, 4}, b[] = {5, 6, 7, 8};
    EXPECT_EQ(writer->WriteBufferASync(0x00010000, a, sizeof a), kIOReturnSuccess);
    EXPECT_EQ(writer->WriteBufferASync(0x00010000, b, sizeof b), kIOReturnSuccess);
    fIface->Unit()->SetGone();
    fBus->Controller()->Shutdown();
    MachineClock::Advance(100 * kMs);
    EXPECT_EQ(writer->QueuedWrites(), 0u) << "writes left behind by the stopped bus";
    writer->Dispose();
}

TEST_F(FireWireProviderTest, HostAddressSpacesRefuseWritesFromForeignNodes)
{
    Plug(9);
    ASSERT_NE(MakeBox(), nullptr);
    {
        MachineClock::AutoAdvance run;
        fBox->FinishInitialization();
    }
    SimFireWireNode* stranger = fBus->AddNode();
    MachineClock::Advance(10 * kMs);
    {
        MachineClock::AutoAdvance run;
        fBox->SendPseudoAddressSpaceAddress(); // as the device does after every bus reset
    }

    // A forged foot-switch report and forged MIDI from another node are refused.
    EXPECT_EQ(WriteStatusFrom(stranger, 0x00FFFFFF), uint32_t(kFWResponseAddressError));
    EXPECT_EQ(WriteStatusFrom(stranger, 0x01FFFFFF), uint32_t(kFWResponseAddressError));
    EXPECT_EQ(WriteStatusFrom(stranger, 0xFFF7F7F0), uint32_t(kFWResponseAddressError));
    EXPECT_TRUE(fDevice->fLog.empty());

    // The data space the same way.
    UInt32 high, low;
    fProvider->GetPseudoAddressSpaceForDeviceToDriverComm(high, low);
    uint32_t rcode = 0xFFFF;
    const UInt8 block[8] = {};
    stranger->Write(FWAddress(UInt16(high), low, UInt16(high >> 16)), block, sizeof block,
                    [&](uint32_t r) { rcode = r; });
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(rcode, uint32_t(kFWResponseAddressError));

    // The unit itself is heard, also after a bus reset has renumbered it.
    ASSERT_TRUE(fIface->SetFootSwitch(false));
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(fIface->LastStatusResponse(), uint32_t(kFWResponseComplete));
    fBus->BusReset();
    MachineClock::Advance(10 * kMs);
    {
        MachineClock::AutoAdvance run;
        fBox->SendPseudoAddressSpaceAddress(); // as the device does after every bus reset
    }
    ASSERT_TRUE(fIface->SetFootSwitch(true));
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(fIface->LastStatusResponse(), uint32_t(kFWResponseComplete));
    EXPECT_EQ(fDevice->fLog, std::vector<std::string>{"pedal down"});
}

TEST_F(FireWireProviderTest, ReadWriteAddressOpensOnTheNubAndHearsOnlyItsUnit)
{
    Plug(9);
    struct Heard
    {
        int count = 0;
        static UInt32 Handler(void* refcon, UInt16, IOFWSpeed&, FWAddress, UInt32, const void*,
                              IOFWRequestRefCon)
        {
            static_cast<Heard*>(refcon)->count++;
            return kFWResponseComplete;
        }
    } heard;
    com_orvo_driver_FWA_FireWireRWAddress rw;
    EXPECT_EQ(rw.GetAddress().addressHi, 0xdead);
    EXPECT_EQ(rw.GetAddress().addressLo, 0xcafebabeu);
    EXPECT_EQ(rw.GetLocalNodeID(), 0u);
    ASSERT_TRUE(rw.Open(fIface->Unit(), 256, &heard, Heard::Handler));
    EXPECT_EQ(rw.GetLocalNodeID(), UInt32(fBus->LocalNodeID() & 0x3F));
    const FWAddress at(rw.GetAddress().addressHi, rw.GetAddress().addressLo, fBus->LocalNodeID());

    SimFireWireNode* stranger = fBus->AddNode();
    MachineClock::Advance(10 * kMs);
    const FWAddress now(at.addressHi, at.addressLo, fBus->LocalNodeID());
    uint32_t rcode = 0xFFFF;
    const UInt8 bytes[4] = {1, 2, 3, 4};
    stranger->Write(now, bytes, 4, [&](uint32_t r) { rcode = r; });
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(rcode, uint32_t(kFWResponseAddressError));
    EXPECT_EQ(heard.count, 0);

    rw.Close();
    EXPECT_FALSE(rw.IsOpen());
    EXPECT_FALSE(rw.Open(nullptr, 256, &heard, Heard::Handler));
}

TEST_F(FireWireProviderTest, ChannelsLinkAndControlWord)
{
    Plug(9, SimFireWireBus::LinkKind::kLYNX);
    EXPECT_TRUE(fProvider->IsLynx());
    ASSERT_NE(MakeBox(), nullptr);
    EXPECT_EQ(fProvider->AllocateRemotePort(true, kFWSpeed400MBit, 5), kIOReturnSuccess);
    fIface->ClearAccesses();
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(fProvider->AllocateRemotePort(false, kFWSpeed400MBit, 2), kIOReturnSuccess);
    }
    EXPECT_EQ(fIface->WritesTo(kRegExtendedConfig), std::vector<uint32_t>{2 + 0x80 + 0x40})
        << "the interface learns the speed of the stream it sends";
    EXPECT_EQ(fProvider->GetIsocControlWord(0xC0C00000), 0xC5C20000u);

    OSObject* controller = nullptr;
    UInt32 speed = 99;
    EXPECT_EQ(fProvider->ComputeBandwidth(8, 8, controller, speed), 272u);
    EXPECT_EQ(controller, fIface->Unit()->getController());
    EXPECT_EQ(speed, fProvider->GetFireWireBusSpeed());

    struct Case
    {
        const char* text;
        const char* pattern;
        bool found;
    };
    const Case cases[] = {
        {"AppleFWOHCI", "OHCI", true},
        {"com_lynx_link", "LYNX", true},
        {"IOFireWireLink", "LYNX", false},
        {"", "", true},
        {"abc", "", true},
        {"ohc", "OHCI", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(com_orvo_driver_FWA_FWProvider::FindString(c.text, c.pattern), c.found) << c.text;
}

TEST_F(FireWireProviderTest, ProviderFactoryMakesProvidersOnlyForFireWireNubs)
{
    Plug(9);
    EXPECT_EQ(com_orvo_driver_FWA_Provider::provider(nullptr, nullptr), nullptr);
    IOService* other = new IOService;
    EXPECT_EQ(com_orvo_driver_FWA_Provider::provider(other, nullptr), nullptr);
    other->release();

    // A unit without a box type in its directory has none.
    com_orvo_driver_FWA_Provider* p = com_orvo_driver_FWA_Provider::provider(fIface->Unit(), nullptr);
    ASSERT_NE(p, nullptr);
    IOConfigDirectory* dir = nullptr;
    ASSERT_EQ(fIface->Unit()->getConfigDirectory(dir), kIOReturnSuccess);
    dir->RemoveKey(0x13);
    dir->release();
    UInt32 type = 0;
    EXPECT_FALSE(p->GetBoxType(type));
    EXPECT_EQ(com_orvo_driver_FWA_Box::box(fDevice, p), nullptr);
    p->release();
}

class StubProgram : public OutputProgram
{
public:
    void OutputCallback() override {}
    OutputBuffer* GetBuffer(int) override { return nullptr; }
};

// A provider whose transmit program or input ring the test supplies.
class SteeredProvider : public com_orvo_driver_FWA_FWProvider
{
public:
    // Replaces the program that PrepareIsoc built.
    void Give(OutputProgram* program)
    {
        delete fOutputProgram;
        fOutputProgram = program;
    }
    // Steers against this ring (owned from now on) and hands back the one PrepareIsoc built, which
    // the caller deletes once the streams are stopped.
    InputBuffer* SwapInput(InputBuffer* input)
    {
        std::swap(input, fInputBuffer);
        return input;
    }
};

// An input ring that only counts how often it is resynchronised.
class CountingInput : public InputBuffer
{
public:
    explicit CountingInput(int& resyncs) : fResyncs(resyncs) {}
    void ChaseInputPackets() override {}
    bool CheckSampleRate(unsigned&, FixedPoint64&, bool, long long&, int) override { return false; }
    void* GetPacket(unsigned) override { return nullptr; }
    CycleTime GetSampleTimeStamp(unsigned, int, int) override { return {}; }
    void HardResync() override { ++fResyncs; }

private:
    int& fResyncs;
};

TEST_F(FireWireProviderTest, OutputPacingFollowsTheInputAndLocksOnceInPhase)
{
    Plug(9);
    auto* steered = new SteeredProvider;
    ASSERT_TRUE(steered->init(fIface->Unit()));
    ASSERT_TRUE(steered->InitHardware());
    fProvider->Stop();
    fProvider->release();
    fProvider = steered;
    ASSERT_NE(MakeBox(), nullptr);

    {
        MachineClock::AutoAdvance run;
        steered->PrepareIsoc(0, {9, 9}, 8, 64, fBox); // 512 frames per buffer
    }
    auto* program = new StubProgram;
    ASSERT_EQ(program->Init(8, 64, 9), 0);
    steered->Give(program);
    ASSERT_FALSE(steered->IsLockedUp());
    const UInt32 a = (program->GetMinInterSampleTime() + program->GetMaxInterSampleTime()) / 2;
    const SInt64 kHalf = SInt64(1) << 31, kSixtyFourth = SInt64(1) << 26;
    // One packet of 8 frames at the input's pace, in 32.32 cycles; the ring holds 64 of them.
    const SInt64 kPacket = 8 * SInt64(UInt64(a) * 65536 / 3072);
    InputBuffer* ring = steered->GetInputBuffer();
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->GetNewestCountedSlot(), 0);

    struct Step
    {
        SInt64 errorRaw; // 32.32 cycles
        UInt32 current;  // the program's inter-sample time before
        UInt32 expected;
        bool lockedAfter;
        SInt32 newestSlotAfter = 0; // where the ring's heads are afterwards
    };
    const Step steps[] = {
        // Not locked: 2a - current + d, with d = E / 512 frames x 3072 x 65536 = 6144; in phase, so
        // it locks and unmutes.
        {.errorRaw = kSixtyFourth, .current = a + 1000, .expected = a + 5144, .lockedAfter = true},
        // Locked: a + d / 4.
        {.errorRaw = kHalf, .current = a, .expected = a + 49152, .lockedAfter = true},
        {.errorRaw = -kHalf, .current = a, .expected = a - 49152, .lockedAfter = true},
        // Far out: the ring moves by the whole packets of the error, the rest is steered.
        {.errorRaw = 5 * kPacket + kSixtyFourth,
         .current = a + 777,
         .expected = a + 1536,
         .lockedAfter = true,
         .newestSlotAfter = 5},
        {.errorRaw = -7 * kPacket - kSixtyFourth,
         .current = a,
         .expected = a - 1536,
         .lockedAfter = true,
         .newestSlotAfter = 62},
        // Beyond the ring: a whole ring is a whole buffer, so it moves by the packets beyond.
        {.errorRaw = 70 * kPacket + kSixtyFourth,
         .current = a,
         .expected = a + 1536,
         .lockedAfter = true,
         .newestSlotAfter = 4},
    };
    for (const Step& st : steps)
    {
        program->SetInterSampleTime(st.current);
        steered->SlaveOutputToInput(a, FixedPoint64::FromRaw(st.errorRaw));
        EXPECT_EQ(program->GetInterSampleTime(), st.expected) << st.errorRaw;
        EXPECT_EQ(steered->IsLockedUp(), st.lockedAfter) << st.errorRaw;
        EXPECT_EQ(ring->GetNewestCountedSlot(), st.newestSlotAfter) << st.errorRaw;
        EXPECT_EQ(ring->GetWriteHead(), st.newestSlotAfter) << st.errorRaw;
    }
    // Another kind of ring cannot be aimed: it is resynchronised from its start and the output
    // takes the input's rate as it is.
    int resyncs = 0;
    std::unique_ptr<InputBuffer> built(steered->SwapInput(new CountingInput(resyncs)));
    program->SetInterSampleTime(a + 777);
    steered->SlaveOutputToInput(a, FixedPoint64::FromRaw(5 * kPacket));
    EXPECT_EQ(resyncs, 1);
    EXPECT_EQ(program->GetInterSampleTime(), a);
    MachineClock::Advance(50 * kMs);
    EXPECT_FALSE(fBox->IsMuted());
    EXPECT_EQ(fIface->Register(kRegConfigWord), TestModelBox::kBase) << "the unmuted word reached the unit";
    MachineClock::AutoAdvance run;
    steered->StopIsoc(); // deletes the counting ring; the built one goes with the test
}

// Steering to an external reference at 48 kHz, where a sample lasts a sixth of a cycle: an output
// whole samples behind the input skips them (one per buffer) and the steering then holds off every
// other boundary until the count has run out; an output ahead of the input has the input
// resynchronised; within half a sample nothing moves (and close to zero the provider locks up);
// beyond three cycles the input is resynchronised at once.
TEST_F(FireWireProviderTest, ExternalReferenceSkipsWholeSamplesOrResynchronisesTheInput)
{
    Plug(9);
    auto* steered = new SteeredProvider;
    ASSERT_TRUE(steered->init(fIface->Unit()));
    ASSERT_TRUE(steered->InitHardware());
    fProvider->Stop();
    fProvider->release();
    fProvider = steered;
    ASSERT_NE(MakeBox(), nullptr);

    constexpr UInt32 k48k = 33554431; // inter-sample time at 48000 Hz
    // The phase error of so many samples, in cycles.
    auto samples = [](double n)
    { return FixedPoint64::FromRaw(SInt64(std::llround(n * k48k / 3072 / 65536 * 4294967296.0))); };
    int resyncs = 0;
    std::unique_ptr<InputBuffer> built;
    // A new stream, steered against a counting input ring.
    auto restart = [&]
    {
        MachineClock::AutoAdvance run;
        steered->StopIsoc();
        built.reset();
        ASSERT_EQ(steered->PrepareIsoc(k48k, {9, 9}, 8, 64, fBox), kIOReturnSuccess);
        built.reset(steered->SwapInput(new CountingInput(resyncs)));
        resyncs = 0;
    };

    struct Case
    {
        const char* name;
        double samples; // phase error
        SInt32 answer;
        SInt32 skipped; // samples the program is to skip
        int resyncs;
        bool lockedUp;
    };
    const Case cases[] = {
        {.name = "two samples behind",
         .samples = -2.2,
         .answer = 1,
         .skipped = 2,
         .resyncs = 0,
         .lockedUp = false},
        {.name = "over half a sample behind",
         .samples = -0.6,
         .answer = 1,
         .skipped = 1,
         .resyncs = 0,
         .lockedUp = false},
        {.name = "under half a sample behind",
         .samples = -0.4,
         .answer = 0,
         .skipped = 0,
         .resyncs = 0,
         .lockedUp = false},
        {.name = "in phase", .samples = 0.05, .answer = 0, .skipped = 0, .resyncs = 0, .lockedUp = true},
        {.name = "under half a sample ahead",
         .samples = 0.4,
         .answer = 0,
         .skipped = 0,
         .resyncs = 0,
         .lockedUp = false},
        {.name = "two samples ahead",
         .samples = 2.2,
         .answer = 0,
         .skipped = 0,
         .resyncs = 1,
         .lockedUp = false},
        {.name = "over three cycles behind",
         .samples = -18.6,
         .answer = 0,
         .skipped = 0,
         .resyncs = 1,
         .lockedUp = false},
        {.name = "over three cycles ahead",
         .samples = 18.6,
         .answer = 0,
         .skipped = 0,
         .resyncs = 1,
         .lockedUp = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        auto* program = dynamic_cast<FireWireOutputProgram*>(steered->GetOutputProgram());
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(steered->SlaveOutputToExternalReference(k48k, samples(c.samples)), c.answer);
        EXPECT_EQ(program->GetSkipCount(), c.skipped);
        EXPECT_EQ(resyncs, c.resyncs);
        EXPECT_EQ(steered->IsLockedUp(), c.lockedUp);
        EXPECT_EQ(program->GetInterSampleTime(), k48k);
    }

    // While two samples are skipped, an error that would resynchronise the input waits: the
    // boundaries answer 1, 0, 1, 0, 0 and only the next one acts on it.
    restart();
    ASSERT_EQ(steered->SlaveOutputToExternalReference(k48k, samples(-2.2)), 1);
    std::vector<SInt32> answers;
    for (int i = 0; i < 5; ++i)
        answers.push_back(steered->SlaveOutputToExternalReference(k48k, samples(2.2)));
    EXPECT_EQ(answers, (std::vector<SInt32>{1, 0, 1, 0, 0}));
    EXPECT_EQ(resyncs, 0);
    EXPECT_EQ(steered->SlaveOutputToExternalReference(k48k, samples(2.2)), 0);
    EXPECT_EQ(resyncs, 1);

    // A stream started again while a skip is under way starts with none: its first boundary acts.
    restart();
    ASSERT_EQ(steered->SlaveOutputToExternalReference(k48k, samples(-3.2)), 1);
    restart();
    EXPECT_EQ(steered->SlaveOutputToExternalReference(k48k, samples(2.2)), 0);
    EXPECT_EQ(resyncs, 1) << "the new stream's error waited for the old stream's skip";

    MachineClock::AutoAdvance run;
    steered->StopIsoc();
}

} // namespace
