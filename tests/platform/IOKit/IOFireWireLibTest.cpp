// The user-space FireWire library as the kernel serves it, on its own: a simulated bus with a
// FireWire video interface in this process, reached through the user-side calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FireWireLibBus.h"
#include "IOKit/IOFireWireLib.h"
#include "IOKit/IOKitTransport.h"
#include "support/BoundedWait.h"

namespace
{
// The dictionary retains the key and the value through its CFType callbacks, so the two references
// created here are given up again.
void AddNumber(CFMutableDictionaryRef dictionary, const char* key, int32_t value)
{
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(dictionary, name, number);
    CFRelease(number);
    CFRelease(name);
}

// The most recent write that RecordWrite saw, and how many there were. The tests that use it run
// the dispatcher on their own thread, so it needs no lock.
struct Heard
{
    std::vector<uint8_t> bytes;
    uint16_t node = 0;
    uint32_t addressLo = 0;
    void* refcon = nullptr;
    int count = 0;
};
Heard gHeard;

// Copies the data, so that the later comparison does not depend on the library's buffer. The
// command is not completed and keeps its place in the queue, which the test using this handler
// makes large (8192 bytes).
uint32_t RecordWrite(IOFireWireLibPseudoAddressSpaceRef, FWClientCommandID, uint32_t length, void* data,
                     uint16_t node, uint32_t, uint32_t addressLo, void* refcon)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    gHeard.bytes.assign(bytes, bytes + length);
    gHeard.node = node;
    gHeard.addressLo = addressLo;
    gHeard.refcon = refcon;
    ++gHeard.count;
    return 0;
}

// Writes whose commands are left open, and skipped writes told.
std::vector<FWClientCommandID> gOpenCommands;
// One entry for each call of the skipped handler, holding the count it was told.
std::vector<uint32_t> gSkipped;
// Keeps the command's id, so that the test can complete it later with ClientCommandIsComplete and
// free its room in the queue.
uint32_t KeepCommandOpen(IOFireWireLibPseudoAddressSpaceRef, FWClientCommandID command, uint32_t, void*,
                         uint16_t, uint32_t, uint32_t, void*)
{
    gOpenCommands.push_back(command);
    return 0;
}
void RecordSkipped(IOFireWireLibPseudoAddressSpaceRef, FWClientCommandID, uint32_t count)
{
    gSkipped.push_back(count);
}

// The reset handlers append here in the order they run; a null device shows up as a different
// string.
std::vector<std::string> gResets;
void ResetBegan(IOFireWireLibDeviceRef device, FWClientCommandID)
{
    gResets.push_back(device ? "began" : "began without device");
}
void ResetDone(IOFireWireLibDeviceRef device, FWClientCommandID)
{
    gResets.push_back(device ? "done" : "done without device");
}

// What the isochronous callbacks heard.
struct IsochHeard
{
    std::vector<void*> callbacks; // the DCLs' refcons, in order
    int finalized = 0;
    // The thread of the latest DCL callback, compared with the thread whose run loop carries the
    // dispatcher.
    std::thread::id thread;
};
IsochHeard gIsoch;

void RecordDCLCallback(void* refcon, NuDCLRef)
{
    gIsoch.callbacks.push_back(refcon);
    gIsoch.thread = std::this_thread::get_id();
}
// StopChannel waits for a count of exactly 1, so a test that stops the channel more than once must
// set the count back to 0 in between.
IOReturn RecordFinalize(void*)
{
    ++gIsoch.finalized;
    return kIOReturnSuccess;
}

// A remote port that supports the channels of gSupported (channel 0 in the most significant bit)
// and records what it was given.
uint64_t gSupported = ~0ull;
// 99 is no valid channel number (they run from 0 to 63), so it stands for a port that was given
// none.
uint32_t gAllocatedChannel = 99;
// Answers the same speed code, 2, that the tests pass to CreateIsochChannel, so the channel mask
// alone decides the outcome of the allocation.
IOReturn SupportsChannels(IOFireWireLibIsochPortRef, IOFWSpeedCode* speed, uint64_t* mask)
{
    *speed = 2;
    *mask = gSupported;
    return kIOReturnSuccess;
}
// AllocateChannel reports its choice through this handler; StartChannel reads the number from
// here.
IOReturn TakesChannel(IOFireWireLibIsochPortRef, IOFWSpeedCode, uint32_t channel)
{
    gAllocatedChannel = channel;
    return kIOReturnSuccess;
}

// Leaves out the terminating NUL, so "skipped" makes a packet of 7 bytes.
std::vector<uint8_t> FWLibBytes(const char* text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

// Gives each test a fresh bus, the matched streaming unit and a device interface that is not yet
// open. Opening is left to the tests, since one of them checks what is refused before it.
class IOFireWireLibTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The transport comes first because the matching calls below go through it. The bus must
        // exist before the match, as its constructor registers the units that are looked for.
        IOKitSetTransport(IOKitCreateInProcessTransport());
        fBus = std::make_unique<fwlibbus::Bus>();
        ASSERT_TRUE(fBus->Ok());
        CFMutableDictionaryRef matching = IOServiceMatching("IOFireWireUnit");
        CFMutableDictionaryRef properties = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        AddNumber(properties, "Unit_Spec_ID", 0x00A02D);
        AddNumber(properties, "Unit_SW_Version", 0x13);
        // The dictionary now holds its own reference to the properties, so the one made here is
        // released.
        CFDictionarySetValue(matching, CFSTR("IOPropertyMatch"), properties);
        CFRelease(properties);
        // This call consumes the reference to matching, on failure too, so matching is not
        // released here.
        fUnit = IOServiceGetMatchingService(kIOMasterPortDefault, matching);
        ASSERT_NE(fUnit, 0u) << "the interface's streaming unit";
        ASSERT_EQ(IOFireWireLibCreateDeviceInterface(fUnit, &fDevice), kIOReturnSuccess);
        // The handlers are plain functions that write to globals, so what an earlier test left
        // behind is cleared here.
        gHeard = Heard();
        gResets.clear();
        gIsoch = IsochHeard();
        gOpenCommands.clear();
        gSkipped.clear();
        gSupported = ~0ull;
        gAllocatedChannel = 99;
    }
    void TearDown() override
    {
        // Null when SetUp failed early or when the test released the device itself.
        if (fDevice)
        {
            fDevice->Close();
            fDevice->Release();
        }
        if (fUnit)
            IOObjectRelease(fUnit);
        // The bus goes after the device and the unit that live on it, and the transport goes last
        // because releasing them still uses it.
        fBus.reset();
        IOKitSetTransport(nullptr);
    }
    // Runs this thread's run loop (the callback dispatcher's) until ready() holds.
    template <class Ready> bool Until(Ready ready, const char* what)
    {
        // A real-time limit, independent of the bus's virtual clock. It is looked at only while
        // ready() is false, so a condition that already holds succeeds without running the loop at
        // all.
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
        while (!ready())
        {
            if (CFAbsoluteTimeGetCurrent() >= deadline)
            {
                ADD_FAILURE() << "waited in vain for " << what;
                return false;
            }
            // Callbacks are delivered only while this run loop runs, and new ones come up only as
            // the bus moves on, so the two steps take turns. The run loop returns after one
            // handled source or 5 ms, and ready() is then asked again.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
            fBus->Settle();
        }
        return true;
    }
    // A write from the interface; answers the host's response code.
    uint32_t Write(uint16_t hi, uint32_t lo, const std::vector<uint8_t>& bytes)
    {
        // Shared with the callback, which may still come after the wait below gave up and this
        // function returned. 0xFFFFFFFF marks that no answer has come.
        auto rcode = std::make_shared<std::atomic<uint32_t>>(0xFFFFFFFF);
        EXPECT_TRUE(fBus->Write(hi, lo, bytes, [rcode](uint32_t r) { *rcode = r; }));
        // On a timeout the marker itself is returned. A caller that expects a non-zero code would
        // accept it, but Until has recorded a failure by then.
        Until([&] { return *rcode != 0xFFFFFFFF; }, "the host's answer");
        return *rcode;
    }

    // Opened, with both dispatchers on this thread's run loop.
    void OpenWithDispatchers()
    {
        // Has to come first: a device that is not open refuses a dispatcher with kIOReturnNotOpen.
        // An ASSERT that fails in here leaves only this helper, not the test.
        ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
        ASSERT_EQ(fDevice->AddCallbackDispatcherToRunLoop(CFRunLoopGetCurrent()), kIOReturnSuccess);
        ASSERT_EQ(fDevice->AddIsochCallbackDispatcherToRunLoop(CFRunLoopGetCurrent()), kIOReturnSuccess);
    }
    // A channel whose talker is local (listening or talking) and whose listener is the
    // interface's remote port, allocated and started; the channel number in *channel.
    IOFireWireLibIsochChannelRef StartChannel(IOFireWireLibNuDCLPoolRef pool, bool localTalks,
                                              IOFireWireLibLocalIsochPortRef* local,
                                              IOFireWireLibRemoteIsochPortRef* remote, uint32_t* channel)
    {
        *local = fDevice->CreateLocalIsochPortWithOptions(localTalks, pool->GetProgram(), kFWDCLSyncEvent, 1,
                                                          0xF, nullptr, 0, nullptr, 0, 4);
        *remote = fDevice->CreateRemoteIsochPort(!localTalks);
        // Packets of up to 64 bytes at speed code 2, which is the speed SupportsChannels answers.
        IOFireWireLibIsochChannelRef ch = fDevice->CreateIsochChannel(true, 64, 2);
        // A failure is only recorded here. The callers assert on all three pointers before using
        // them.
        if (!*local || !*remote || !ch)
        {
            ADD_FAILURE() << "ports and channel";
            return ch;
        }
        (*remote)->SetGetSupportedHandler(SupportsChannels);
        (*remote)->SetAllocatePortHandler(TakesChannel);
        (*local)->SetFinalizeCallback(RecordFinalize);
        // The local port is set as talker and the remote one added as listener whichever way the
        // data flows; localTalks reaches only the two create calls above.
        EXPECT_EQ(ch->SetTalker(*local), kIOReturnSuccess);
        EXPECT_EQ(ch->AddListener(*remote), kIOReturnSuccess);
        // Calls the remote port's two handlers, so they had to be set before this.
        EXPECT_EQ(ch->AllocateChannel(), kIOReturnSuccess);
        *channel = gAllocatedChannel;
        // Listening begins before the start, so that a sending program's first packet is heard.
        // The transmit test relies on the list beginning with that packet.
        fBus->HearIsoch(*channel);
        EXPECT_EQ(ch->Start(), kIOReturnSuccess);
        return ch;
    }
    // Waits for the finalize callback before releasing anything, so that the port is still there
    // when the stop is reported. The dispatcher must therefore still be on this run loop when this
    // is called.
    void StopChannel(IOFireWireLibIsochChannelRef ch, IOFireWireLibLocalIsochPortRef local,
                     IOFireWireLibRemoteIsochPortRef remote)
    {
        EXPECT_EQ(ch->Stop(), kIOReturnSuccess);
        Until([] { return gIsoch.finalized == 1; }, "the local port's finalize callback");
        EXPECT_EQ(ch->ReleaseChannel(), kIOReturnSuccess);
        // The channel refers to both ports, so it is released ahead of them.
        ch->Release();
        local->Release();
        remote->Release();
    }

    std::unique_ptr<fwlibbus::Bus> fBus;
    // An IOKit object reference held by the fixture; 0 means there is none to release.
    io_service_t fUnit = 0;
    IOFireWireLibDeviceRef fDevice = nullptr;
};
} // namespace

TEST_F(IOFireWireLibTest, AnswersTheBusOnceOpen)
{
    uint32_t generation = 0;
    // Before Open both calls must be refused with this particular error.
    EXPECT_EQ(fDevice->GetBusGeneration(&generation), kIOReturnNotOpen);
    EXPECT_EQ(fDevice->AddCallbackDispatcherToRunLoop(CFRunLoopGetCurrent()), kIOReturnNotOpen);
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);

    ASSERT_EQ(fDevice->GetBusGeneration(&generation), kIOReturnSuccess);
    EXPECT_EQ(generation, fBus->Generation());
    uint16_t node = 0;
    ASSERT_EQ(fDevice->GetLocalNodeIDWithGeneration(generation, &node), kIOReturnSuccess);
    EXPECT_EQ(node, fBus->HostNodeID());
    ASSERT_EQ(fDevice->GetIRMNodeID(generation, &node), kIOReturnSuccess);
    EXPECT_EQ(node, fBus->HostNodeID()) << "the host is the resource manager";
    // 9 is above the highest code accepted below, so the check also shows that the call stored
    // something.
    IOFWSpeedCode speed = 9;
    EXPECT_EQ(fDevice->GetSpeedToNode(generation, &speed), kIOReturnSuccess);
    EXPECT_LE(speed, 3u);
    uint32_t cycleTime = 0;
    EXPECT_EQ(fDevice->GetCycleTime(&cycleTime), kIOReturnSuccess);
    // The register holds the cycle count of the second, 0 to 7999, in the 13 bits from bit 12, and
    // the offset within the cycle, 0 to 3071, in the low 12 bits.
    EXPECT_LT((cycleTime >> 12) & 0x1FFF, 8000u);
    EXPECT_LT(cycleTime & 0xFFF, 3072u);

    // Node ids hold for one generation only, so a question about another generation must fail
    // rather than give a node that may have changed.
    EXPECT_NE(fDevice->GetLocalNodeIDWithGeneration(generation + 1, &node), kIOReturnSuccess)
        << "a generation that is not the bus's";
    EXPECT_EQ(fDevice->CreateIsochChannel(true, 488, 4), nullptr) << "no such speed";
    IOFireWireLibNuDCLPoolRef pool = fDevice->CreateNuDCLPool(0);
    ASSERT_NE(pool, nullptr);
    // Any address will do that did not come from a pool's GetProgram, which is what StartChannel
    // passes here.
    int notAProgram = 0;
    EXPECT_EQ(fDevice->CreateLocalIsochPortWithOptions(false, reinterpret_cast<DCLCommandPtr>(&notAProgram),
                                                       2, 1, 0xF, nullptr, 0, nullptr, 0, 4),
              nullptr)
        << "a program that is no pool of the device";
    pool->Release();
}

TEST_F(IOFireWireLibTest, ResourceManagerRegistersTakeLockTransactions)
{
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    uint32_t generation = 0;
    uint16_t irm = 0;
    ASSERT_EQ(fDevice->GetBusGeneration(&generation), kIOReturnSuccess);
    ASSERT_EQ(fDevice->GetIRMNodeID(generation, &irm), kIOReturnSuccess);
    // Node ids are valid for the generation read above, so that same generation goes with each
    // transaction below.
    const FWAddress hi(kCSRRegisterSpaceBaseAddressHi, kCSRChannelsAvailable31_0, irm);
    uint32_t value = 0;
    ASSERT_EQ(fDevice->ReadQuadlet(0, &hi, &value, true, generation), kIOReturnSuccess);
    // All ones: channels 0 to 31 are free.
    EXPECT_EQ(value, 0xFFFFFFFFu);

    struct Case
    {
        const char* name;
        uint32_t expected, wanted;
        IOReturn result;
        // Counted the other way round from the register. Channel 0 is the register's top bit but
        // bit 0 here, so the register value 0x7FFFFFFF shows up as ~1.
        uint64_t freeAfter;
    };
    // The cases run in order on one register. The first expects 0x7FFFFFFF but finds 0xFFFFFFFF,
    // so nothing is swapped. The second expects the right value and clears channel 0's bit, and
    // the third starts from what the second left and sets it again.
    const Case cases[] = {
        {"another node changed it", 0x7FFFFFFF, 0x3FFFFFFF, kIOReturnCannotLock, ~0ull},
        {"channel 0 taken", 0xFFFFFFFF, 0x7FFFFFFF, kIOReturnSuccess, ~1ull},
        {"channel 0 given back", 0x7FFFFFFF, 0xFFFFFFFF, kIOReturnSuccess, ~0ull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The call takes plain pointers, so the constant case is copied. The size of 4 makes it a
        // lock on one quadlet, in spite of the 64 in the call's name.
        uint32_t expected = c.expected, wanted = c.wanted, old = 0;
        EXPECT_EQ(fDevice->CompareSwap64(0, &hi, &expected, &wanted, &old, 4, true, generation), c.result);
        EXPECT_EQ(fBus->ChannelsFree(), c.freeAfter);
    }

    // Same node and register space as before, but a register that the read does not serve; that
    // must be an error and not a made-up value.
    const FWAddress elsewhere(kCSRRegisterSpaceBaseAddressHi, 0xF0000400, irm);
    EXPECT_EQ(fDevice->ReadQuadlet(0, &elsewhere, &value, true, generation), kIOReturnUnsupported);
    EXPECT_NE(fDevice->ReadQuadlet(0, &hi, &value, true, generation + 1), kIOReturnSuccess);
}

TEST_F(IOFireWireLibTest, AddressSpaceWritesReachTheDispatcherRunLoop)
{
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    ASSERT_EQ(fDevice->AddCallbackDispatcherToRunLoop(CFRunLoopGetCurrent()), kIOReturnSuccess);
    // Only its address matters: it has to come back unchanged as the handler's last argument.
    int refcon = 0;
    uint8_t backing[64] = {};
    // 64 bytes of address space with a queue of 8192 bytes, far more than this test's writes take
    // up.
    IOFireWireLibPseudoAddressSpaceRef space =
        fDevice->CreatePseudoAddressSpace(64, &refcon, 8192, backing, 0);
    ASSERT_NE(space, nullptr);
    FWAddress address;
    space->GetFWAddress(&address);
    EXPECT_EQ(address.nodeID, fBus->HostNodeID());
    // Set before notification is turned on, so that the first write finds its handler.
    space->SetWriteHandler(RecordWrite);

    space->TurnOnNotification();
    // The response code 0 says that the write was accepted on the bus. The handler may run inside
    // this call, whose wait runs the run loop, or only later, hence the separate wait on the
    // count.
    EXPECT_EQ(Write(address.addressHi, address.addressLo + 8, {5, 6, 7, 8}), 0u);
    ASSERT_TRUE(Until([] { return gHeard.count == 1; }, "the write handler"));
    EXPECT_EQ(gHeard.bytes, (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(gHeard.node, fBus->InterfaceNodeID());
    EXPECT_EQ(gHeard.addressLo, address.addressLo + 8);
    EXPECT_EQ(gHeard.refcon, &refcon);

    // Offset 62 plus 4 bytes ends at 66, two bytes beyond the 64 of the space, although the start
    // lies inside.
    EXPECT_NE(Write(address.addressHi, address.addressLo + 62, {1, 2, 3, 4}), 0u) << "ends past the space";
    space->Release();
    EXPECT_NE(Write(address.addressHi, address.addressLo, {1, 2, 3, 4}), 0u) << "the space is gone";
    // Gives a callback for one of the two refused writes a chance to arrive, so that the unchanged
    // count below means something.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    fBus->Settle();
    EXPECT_EQ(gHeard.count, 1);
    fDevice->RemoveCallbackDispatcherFromRunLoop();
}

// The queue holds the writes whose commands are open; one that does not fit is skipped and told
// of when a command completes.
TEST_F(IOFireWireLibTest, WritesPastTheQueueAreSkippedAndTold)
{
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    ASSERT_EQ(fDevice->AddCallbackDispatcherToRunLoop(CFRunLoopGetCurrent()), kIOReturnSuccess);
    uint8_t backing[64] = {};
    // The queue of 8 bytes takes two writes of 4 bytes as long as their commands are open.
    IOFireWireLibPseudoAddressSpaceRef space = fDevice->CreatePseudoAddressSpace(64, nullptr, 8, backing, 0);
    ASSERT_NE(space, nullptr);
    FWAddress address;
    space->GetFWAddress(&address);
    space->SetWriteHandler(KeepCommandOpen);
    space->SetSkippedPacketHandler(RecordSkipped);
    space->TurnOnNotification();
    // All three are accepted on the bus, because the response does not depend on room in the
    // client's queue. The third is skipped only on its way to the handler.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Write(address.addressHi, address.addressLo, {1, 2, 3, 4}), 0u) << "the kernel takes it";
    // Runs a single turn instead of waiting with Until, since what is checked next is that nothing
    // further arrives.
    const auto settle = [&]
    {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        fBus->Settle();
    };
    settle();
    // An ASSERT, because the first entry is used below.
    ASSERT_EQ(gOpenCommands.size(), 2u) << "two writes fill the queue of 8 bytes";
    EXPECT_TRUE(gSkipped.empty());
    // Completing one command frees 4 bytes. The skipped handler is called within this call, which
    // is why the next line can check it without running the run loop.
    space->ClientCommandIsComplete(gOpenCommands[0], kIOReturnSuccess);
    EXPECT_EQ(gSkipped, (std::vector<uint32_t>{1}));
    // Fits into the freed room, so it reaches the handler as the third open command.
    EXPECT_EQ(Write(address.addressHi, address.addressLo, {5, 6, 7, 8}), 0u);
    ASSERT_TRUE(Until([] { return gOpenCommands.size() == 3; }, "the write after the completion"));
    space->Release();
    fDevice->RemoveCallbackDispatcherFromRunLoop();
}

TEST_F(IOFireWireLibTest, BusResetsReachTheHandlers)
{
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    ASSERT_EQ(fDevice->AddCallbackDispatcherToRunLoop(CFRunLoopGetCurrent()), kIOReturnSuccess);
    fDevice->SetBusResetHandler(ResetBegan);
    fDevice->SetBusResetDoneHandler(ResetDone);
    // Turned on after both handlers are set, so that neither half of the reset can be missed.
    fDevice->TurnOnNotification();
    uint32_t before = 0, after = 0;
    ASSERT_EQ(fDevice->GetBusGeneration(&before), kIOReturnSuccess);
    fBus->BusReset();
    // The handlers run from this thread's run loop, so they have to be waited for after BusReset
    // returns.
    ASSERT_TRUE(Until([] { return gResets.size() == 2; }, "both bus-reset handlers"));
    EXPECT_EQ(gResets, (std::vector<std::string>{"began", "done"}));
    ASSERT_EQ(fDevice->GetBusGeneration(&after), kIOReturnSuccess);
    // The reset makes the earlier generation stale, so the node id is asked for again with the new
    // one.
    EXPECT_GT(after, before);
    uint16_t node = 0;
    EXPECT_EQ(fDevice->GetLocalNodeIDWithGeneration(after, &node), kIOReturnSuccess);
    EXPECT_EQ(node, fBus->HostNodeID());
    fDevice->RemoveCallbackDispatcherFromRunLoop();
}

TEST_F(IOFireWireLibTest, ChannelAllocationTakesWhatEveryRemotePortSupports)
{
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    struct Case
    {
        const char* name;
        // The reverse of the order ChannelsFree uses: channel 9 is bit 54 in this mask and bit 9
        // there.
        uint64_t supported; // channel 0 in the most significant bit
        IOReturn result;
        uint32_t channel;
    };
    // With 9 and 40 both supported and free, the lower number is taken. With an empty mask the
    // allocate handler is not called, so the recorded channel stays at 99.
    const Case cases[] = {
        {"any channel: the lowest free", ~0ull, kIOReturnSuccess, 0},
        {"channels 9 and 40", (1ull << (63 - 9)) | (1ull << (63 - 40)), kIOReturnSuccess, 9},
        {"channel 40 only", 1ull << (63 - 40), kIOReturnSuccess, 40},
        {"none", 0, kIOReturnNoResources, 99},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gSupported = c.supported;
        gAllocatedChannel = 99;
        IOFireWireLibRemoteIsochPortRef remote = fDevice->CreateRemoteIsochPort(true);
        IOFireWireLibIsochChannelRef channel = fDevice->CreateIsochChannel(true, 1024, 2);
        ASSERT_TRUE(remote && channel);
        // AllocateChannel asks for the supported channels and then hands out its choice through
        // these two handlers.
        remote->SetGetSupportedHandler(SupportsChannels);
        remote->SetAllocatePortHandler(TakesChannel);
        ASSERT_EQ(channel->AddListener(remote), kIOReturnSuccess);
        EXPECT_EQ(channel->AllocateChannel(), c.result);
        EXPECT_EQ(gAllocatedChannel, c.channel);
        // Only a successful case has a channel to shift by; 99 would go past the width of the
        // 64-bit mask.
        if (c.result == kIOReturnSuccess)
        {
            EXPECT_EQ(fBus->ChannelsFree(), ~(1ull << c.channel)) << "reserved at the resource manager";
        }
        // Releasing must also succeed after a refused allocation, where there is nothing to give
        // back.
        EXPECT_EQ(channel->ReleaseChannel(), kIOReturnSuccess);
        EXPECT_EQ(fBus->ChannelsFree(), ~0ull) << "given back";
        channel->Release();
        remote->Release();
    }
}

// A channel takes the bandwidth of one packet a cycle at its ports' speed (400 Mbit/s here) before
// its channel; a bus that has not enough refuses it and nothing is taken.
TEST_F(IOFireWireLibTest, ChannelAllocationTakesTheBandwidthOfItsPacketSize)
{
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    // Taken as the reference, so that the test depends only on differences and not on how much
    // bandwidth the bus starts with.
    const uint32_t before = fBus->BandwidthFree();
    struct Case
    {
        const char* name;
        uint32_t packetBytes;
        IOReturn result;
        // Bandwidth units expected to be missing afterwards. 1024 bytes are 256 quadlets, and 3
        // more make 259; at 4 units each that is 1036, and with the fixed 512 it comes to 1548.
        uint32_t units;
    };
    // The last size guards the rounding up to quadlets: 0xFFFFFFFF + 3 wraps to 2 in 32 bits,
    // which would pass for an empty packet and be granted.
    const Case cases[] = {
        {"1024 bytes: 259 quadlets of 4 units and 512 around them", 1024, kIOReturnSuccess, 512 + 259 * 4},
        {"16384 bytes: more than a cycle holds", 16384, kIOReturnNoBandwidth, 0},
        {"a size that would wrap", 0xFFFFFFFF, kIOReturnNoBandwidth, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IOFireWireLibRemoteIsochPortRef remote = fDevice->CreateRemoteIsochPort(true);
        IOFireWireLibIsochChannelRef channel = fDevice->CreateIsochChannel(true, c.packetBytes, 2);
        ASSERT_TRUE(remote && channel);
        remote->SetGetSupportedHandler(SupportsChannels);
        ASSERT_EQ(channel->AddListener(remote), kIOReturnSuccess);
        EXPECT_EQ(channel->AllocateChannel(), c.result);
        // A refused case has 0 units, so this also shows that nothing was kept back after the
        // refusal.
        EXPECT_EQ(fBus->BandwidthFree(), before - c.units);
        // Channel 0, the lowest free one, goes with the granted bandwidth. A refused request must
        // leave all 64 channels free.
        EXPECT_EQ(fBus->ChannelsFree(), c.result == kIOReturnSuccess ? ~1ull : ~0ull);
        EXPECT_EQ(channel->ReleaseChannel(), kIOReturnSuccess);
        EXPECT_EQ(fBus->BandwidthFree(), before) << "given back";
        channel->Release();
        remote->Release();
    }
}

TEST_F(IOFireWireLibTest, ReceiveProgramFillsRangesStampsAndCallsBackOnTheDispatcher)
{
    // Follows one receive program of three DCLs through changes of its branches and ranges, to
    // show which changes take effect at once and which wait for a Notify or for the next start.
    OpenWithDispatchers();
    IOFireWireLibNuDCLPoolRef pool = fDevice->CreateNuDCLPool(0);
    ASSERT_NE(pool, nullptr);
    // second takes the 4-byte header and then 6 bytes of payload, in two ranges; the other two
    // buffers hold 8 payload bytes each.
    uint8_t first[8] = {}, second[4 + 6] = {}, other[8] = {};
    uint32_t stamp = 0;
    IOVirtualRange r0 = {first, sizeof first};
    IOVirtualRange r1[2] = {{second, 4}, {second + 4, 6}};
    IOVirtualRange r2 = {other, sizeof other};
    // The second argument is the number of header bytes wanted in front of the payload: 0 for the
    // first and third DCL, 4 for the second.
    NuDCLRef waits = pool->AllocateReceivePacket(nullptr, 0, 1, &r0);
    NuDCLRef withHeader = pool->AllocateReceivePacket(nullptr, 4, 2, r1);
    NuDCLRef elsewhere = pool->AllocateReceivePacket(nullptr, 0, 1, &r2);
    ASSERT_TRUE(waits && withHeader && elsewhere);
    // Makes the first DCL wait for a packet with the sync value 1, the one StartChannel gives to
    // the port.
    ASSERT_EQ(pool->SetDCLWaitControl(waits, 1), kIOReturnSuccess);
    ASSERT_EQ(pool->SetDCLTimeStampPtr(withHeader, &stamp), kIOReturnSuccess);
    ASSERT_EQ(pool->SetDCLCallback(withHeader, RecordDCLCallback), kIOReturnSuccess);
    // The refcon is what the callback receives; the address of stamp serves as a recognisable
    // value.
    pool->SetDCLRefcon(withHeader, &stamp);
    // Closes a loop of the first two DCLs, so the third is not reached until this branch is
    // changed.
    ASSERT_EQ(pool->SetDCLBranch(withHeader, waits), kIOReturnSuccess);
    // A pointer that is no DCL of this pool must be refused as a branch target, and the loop set
    // above stays as it was.
    int foreign = 0;
    EXPECT_EQ(pool->SetDCLBranch(withHeader, reinterpret_cast<NuDCLRef>(&foreign)), kIOReturnBadArgument);

    IOFireWireLibLocalIsochPortRef local = nullptr;
    IOFireWireLibRemoteIsochPortRef remote = nullptr;
    uint32_t channel = 0;
    IOFireWireLibIsochChannelRef ch = StartChannel(pool, false, &local, &remote, &channel);
    ASSERT_TRUE(ch && local && remote);

    // Before the first sync packet nothing is taken; then one packet a DCL, the header quadlet first
    // where the DCL asks for it, the rest dropped past the ranges.
    ASSERT_TRUE(fBus->SendIsoch(channel, {{FWLibBytes("skipped"), 0, 0},
                                          {FWLibBytes("framehdr"), 1, 0},
                                          {FWLibBytes("payload-cut"), 0, 0x1234567}}));
    // Only the second DCL has a callback, and it comes after the first DCL's packet, so both
    // buffers are filled once it is heard.
    ASSERT_TRUE(Until([] { return gIsoch.callbacks.size() == 1; }, "the second DCL's callback"));
    EXPECT_EQ(gIsoch.callbacks[0], &stamp);
    EXPECT_EQ(gIsoch.thread, std::this_thread::get_id()) << "on the isochronous dispatcher's run loop";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 8), "framehdr");
    uint32_t header = 0;
    std::memcpy(&header, second, 4);
    // The length is that of the whole packet, 11 bytes for "payload-cut", though only 6 of them
    // are stored. On channel 0 the value is 0x000B40A0.
    EXPECT_EQ(header, (11u << 16) | (1u << 14) | (channel << 8) | 0xA0u) << "length, tag, channel, sync 0";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(second + 4), 6), "payloa");
    // The cycle time given with that packet. The others were sent with 0, which SendIsoch replaces
    // by the current time.
    EXPECT_EQ(stamp, 0x1234567u);

    // A branch takes effect only once committed.
    ASSERT_EQ(pool->SetDCLBranch(withHeader, elsewhere), kIOReturnSuccess);
    // Two packets take the program round once: the one with sync 1 fills the first DCL, and "x"
    // goes to the second, which then follows its old branch.
    ASSERT_TRUE(fBus->SendIsoch(channel, {{FWLibBytes("again-01"), 1, 0}, {FWLibBytes("x"), 0, 0}}));
    ASSERT_TRUE(Until([] { return gIsoch.callbacks.size() == 2; }, "the callback of the old loop"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 8), "again-01");
    // The list names the DCL whose branch was changed, not the target of the branch.
    void* committed[1] = {withHeader};
    EXPECT_EQ(local->Notify(kFWNuDCLModifyJumpNotification, committed, 1), kIOReturnSuccess);
    void* foreignList[1] = {&foreign};
    EXPECT_EQ(local->Notify(kFWNuDCLModifyJumpNotification, foreignList, 1), kIOReturnBadArgument);
    // The third packet shows the new path: after "y" the second DCL jumps to the third, which
    // stores "branched" instead of waiting for a sync packet.
    ASSERT_TRUE(fBus->SendIsoch(
        channel, {{FWLibBytes("frame-03"), 1, 0}, {FWLibBytes("y"), 0, 0}, {FWLibBytes("branched"), 0, 0}}));
    // The third DCL has no callback, so its buffer is watched instead.
    ASSERT_TRUE(
        Until([&] { return std::memcmp(other, "branched", 8) == 0; }, "the packet after the new branch"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 8), "frame-03");

    // The program ended after the third DCL. The next run begins with every change committed
    // (the third DCL now loops back and fills other ranges); then new ranges wait for their update.
    uint8_t moved[8] = {};
    IOVirtualRange r3 = {moved, sizeof moved};
    ASSERT_EQ(pool->SetDCLRanges(elsewhere, 1, &r3), kIOReturnSuccess);
    // One range is announced but none is given. The call must fail and leave the range set just
    // before in place, as "intomove" shows later.
    EXPECT_EQ(pool->SetDCLRanges(elsewhere, 1, nullptr), kIOReturnBadArgument);
    ASSERT_EQ(pool->SetDCLBranch(elsewhere, waits), kIOReturnSuccess);
    ASSERT_EQ(ch->Stop(), kIOReturnSuccess);
    ASSERT_TRUE(Until([] { return gIsoch.finalized == 1; }, "the first run's end"));
    // Cleared, so that StopChannel can wait for the second run's callback with the same count of
    // 1.
    gIsoch.finalized = 0;
    ASSERT_EQ(ch->Start(), kIOReturnSuccess);
    // Set after the start, so it is pending only: the next packets still go to moved.
    ASSERT_EQ(pool->SetDCLRanges(elsewhere, 1, &r2), kIOReturnSuccess);
    ASSERT_TRUE(fBus->SendIsoch(
        channel, {{FWLibBytes("frame-04"), 1, 0}, {FWLibBytes("z"), 0, 0}, {FWLibBytes("intomove"), 0, 0}}));
    ASSERT_TRUE(
        Until([&] { return std::memcmp(moved, "intomove", 8) == 0; }, "the ranges of the run's start"));
    void* updated[1] = {elsewhere};
    // Changed ranges are committed with the update notification, where a changed branch took the
    // modify-jump one.
    EXPECT_EQ(local->Notify(kFWNuDCLUpdateNotification, updated, 1), kIOReturnSuccess);
    ASSERT_TRUE(fBus->SendIsoch(
        channel, {{FWLibBytes("frame-05"), 1, 0}, {FWLibBytes("w"), 0, 0}, {FWLibBytes("backhome"), 0, 0}}));
    ASSERT_TRUE(Until([&] { return std::memcmp(other, "backhome", 8) == 0; }, "the updated ranges"));
    // The old buffer keeps its content, so the new range has replaced the old one and not been
    // added to it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(moved), 8), "intomove");

    StopChannel(ch, local, remote);
    // The pool goes after the local port that ran its program.
    pool->Release();
    fDevice->RemoveIsochCallbackDispatcherFromRunLoop();
    fDevice->RemoveCallbackDispatcherFromRunLoop();
}

TEST_F(IOFireWireLibTest, TransmitProgramSendsOnePacketPerCycleUntilStopped)
{
    OpenWithDispatchers();
    IOFireWireLibNuDCLPoolRef pool = fDevice->CreateNuDCLPool(0);
    ASSERT_NE(pool, nullptr);
    char start[] = "start", rest[] = "rest!";
    uint32_t stamp = 0;
    // Two ranges of one DCL are joined into a single packet, "startrest!". The length 5 leaves out
    // the strings' terminating NULs.
    IOVirtualRange r0[2] = {{start, 5}, {rest, 5}};
    IOVirtualRange r1 = {rest, 5};
    NuDCLRef first = pool->AllocateSendPacket(nullptr, 2, r0);
    NuDCLRef skip = pool->AllocateSkipCycle();
    NuDCLRef last = pool->AllocateSendPacket(nullptr, 1, &r1);
    ASSERT_TRUE(first && skip && last);
    // Marks the first packet of each round; the last DCL is left without sync bits, and its
    // packets are expected to carry 0.
    ASSERT_EQ(pool->SetDCLSyncBits(first, 1), kIOReturnSuccess);
    ASSERT_EQ(pool->SetDCLTimeStampPtr(last, &stamp), kIOReturnSuccess);
    ASSERT_EQ(pool->SetDCLCallback(last, RecordDCLCallback), kIOReturnSuccess);
    // Without this branch the program would end after one round, and the wait for six packets
    // would fail.
    ASSERT_EQ(pool->SetDCLBranch(last, first), kIOReturnSuccess);

    IOFireWireLibLocalIsochPortRef local = nullptr;
    IOFireWireLibRemoteIsochPortRef remote = nullptr;
    uint32_t channel = 0;
    IOFireWireLibIsochChannelRef ch = StartChannel(pool, true, &local, &remote, &channel);
    ASSERT_TRUE(ch && local && remote);
    // Three rounds of two packets each, so the loop is followed more than once.
    ASSERT_TRUE(Until([&] { return fBus->HeardIsoch().size() >= 6; }, "six packets on the channel"));
    ASSERT_TRUE(Until([] { return gIsoch.callbacks.size() >= 3; }, "the last DCL's callbacks"));
    StopChannel(ch, local, remote);
    // Read after the channel was stopped, so the list should be final; the count is checked again
    // below.
    const std::vector<fwlibbus::Bus::IsochPacket> heard = fBus->HeardIsoch();
    // Goes by pairs, one for each round. The condition passes over a last packet left without a
    // partner when the stop fell in the middle of a round.
    for (size_t i = 0; i + 1 < heard.size(); i += 2)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(heard[i].bytes.begin(), heard[i].bytes.end()), "startrest!");
        EXPECT_EQ(heard[i].sync, 1u);
        EXPECT_EQ(std::string(heard[i + 1].bytes.begin(), heard[i + 1].bytes.end()), "rest!");
        EXPECT_EQ(heard[i + 1].sync, 0u);
        // Three cycles a round: the skip cycle sends nothing between them.
        const uint32_t a = heard[i].cycleTime, b = heard[i + 1].cycleTime;
        // The cycle count wraps after 7999, so 8000 is added before the difference is taken: from
        // 7999 to 1 gives 1 + 8000 - 7999 = 2.
        EXPECT_EQ((((b >> 12) & 0x1FFF) + 8000 - ((a >> 12) & 0x1FFF)) % 8000, 2u);
    }
    EXPECT_NE(stamp, 0u) << "the last DCL's time stamp";
    const size_t count = heard.size();
    // Gives the bus time to send more, so that an unchanged count shows the program has really
    // ended.
    fBus->Settle();
    EXPECT_EQ(fBus->HeardIsoch().size(), count) << "nothing after the stop";
    pool->Release();
    fDevice->RemoveIsochCallbackDispatcherFromRunLoop();
    fDevice->RemoveCallbackDispatcherFromRunLoop();
}

// A program that stops its channel and takes its dispatcher away before the stop is heard, and
// never closes the device: everything it made still goes when released (the process's leak check).
TEST_F(IOFireWireLibTest, ReleasingWithoutCloseAfterTheDispatcherWentFreesEverything)
{
    OpenWithDispatchers();
    IOFireWireLibNuDCLPoolRef pool = fDevice->CreateNuDCLPool(0);
    ASSERT_NE(pool, nullptr);
    uint8_t buffer[16] = {};
    IOVirtualRange range = {buffer, sizeof buffer};
    // The program needs something to run. No packet is sent in this test, so the DCL is still
    // waiting when the channel stops.
    ASSERT_NE(pool->AllocateReceivePacket(nullptr, 0, 1, &range), nullptr);
    IOFireWireLibLocalIsochPortRef local = nullptr;
    IOFireWireLibRemoteIsochPortRef remote = nullptr;
    uint32_t channel = 0;
    IOFireWireLibIsochChannelRef ch = StartChannel(pool, false, &local, &remote, &channel);
    ASSERT_TRUE(ch && local && remote);
    // The run loop is not run between here and the removal of the dispatcher, so the finalize
    // callback finds no chance to be delivered.
    EXPECT_EQ(ch->Stop(), kIOReturnSuccess);
    fDevice->RemoveIsochCallbackDispatcherFromRunLoop(); // the stop is never heard here
    fDevice->RemoveCallbackDispatcherFromRunLoop();
    EXPECT_EQ(ch->ReleaseChannel(), kIOReturnSuccess);
    ch->Release();
    local->Release();
    remote->Release();
    pool->Release();
    fDevice->Release();
    // Also keeps TearDown from closing and releasing the device a second time.
    fDevice = nullptr; // no Close
    EXPECT_EQ(gIsoch.finalized, 0);
}

namespace fwlibends
{
// Handlers that run on a dispatcher thread of their own while the test thread ends their space's
// notification: the order in which the handler and the ending finished, and how often handlers ran.
std::mutex gOrderLock;
// Filled by the dispatcher thread and the test thread, hence gOrderLock.
std::vector<std::string> gOrder;
// Set by SlowWrite once it runs, so that the test starts the ending in the middle of the call.
std::atomic<bool> gEntered{false};
// Set by the test after its ending call returned; SlowWrite watches it.
std::atomic<bool> gEndReturned{false};
std::atomic<int> gCalls{0};
std::atomic<int> gLaterCalls{0};

void Note(const char* what)
{
    std::lock_guard<std::mutex> lk(gOrderLock);
    gOrder.push_back(what);
}

// Holds its call open until the test's ending has returned, or for a while when the ending waits
// for this call (as it must).
uint32_t SlowWrite(IOFireWireLibPseudoAddressSpaceRef, FWClientCommandID, uint32_t, void*, uint16_t, uint32_t,
                   uint32_t, void*)
{
    ++gCalls;
    gEntered = true;
    // The time limit resolves a circular wait: the ending waits for this handler while the handler
    // waits for the ending. When the ending does wait, the 400 ms run out and "handler ended" is
    // noted first. When it does not, the flag is set early and the order comes out reversed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (!gEndReturned && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Note("handler ended");
    return 0;
}

// Ends its own space's notification from inside its call: that must not wait for itself.
uint32_t TurnsItselfOff(IOFireWireLibPseudoAddressSpaceRef space, FWClientCommandID, uint32_t, void*,
                        uint16_t, uint32_t, uint32_t, void*)
{
    ++gCalls;
    space->TurnOffNotification();
    Note("handler ended");
    return 0;
}
// Gives up the test's only reference from inside the call, so the space must not be used after
// this, neither here nor by the test.
uint32_t ReleasesItself(IOFireWireLibPseudoAddressSpaceRef space, FWClientCommandID, uint32_t, void*,
                        uint16_t, uint32_t, uint32_t, void*)
{
    ++gCalls;
    space->Release();
    Note("handler ended");
    return 0;
}

// Serves as a marker: when it has run, the dispatcher has dealt with the messages sent before its
// own.
uint32_t CountLater(IOFireWireLibPseudoAddressSpaceRef, FWClientCommandID, uint32_t, void*, uint16_t,
                    uint32_t, uint32_t, void*)
{
    ++gLaterCalls;
    return 0;
}

// A thread that runs its run loop until told to stop.
class DispatcherThread
{
public:
    // Returns only when the new thread has published its run loop, so Loop() does not give null to
    // a caller.
    DispatcherThread()
        : fThread(
              [this]
              {
                  // Each thread has its own run loop, so it has to be fetched on the new thread.
                  fLoop = CFRunLoopGetCurrent();
                  while (!fStop)
                      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
              })
    {
        testsupport::SpinUntil([this] { return fLoop.load() != nullptr; }, testsupport::kGuardMs,
                               "the dispatcher thread's run loop");
    }
    ~DispatcherThread()
    {
        // Noticed between two short turns of the run loop, each of at most 5 ms unless a handler
        // takes longer.
        fStop = true;
        testsupport::JoinWithin(fThread, testsupport::kGuardMs, "the dispatcher thread to end");
    }
    CFRunLoopRef Loop() const { return fLoop; }

private:
    std::atomic<bool> fStop{false};
    std::atomic<CFRunLoopRef> fLoop{nullptr};
    // Declared last, because the thread uses the two members above as soon as it is constructed.
    std::thread fThread;
};
} // namespace fwlibends

// Ending a space's notification, or releasing it, while its write handler runs on the dispatcher
// thread waits for the handler to return, and no handler of the space runs after; a handler may
// end its own space's notification or release it without waiting for itself.
TEST_F(IOFireWireLibTest, EndingASpaceWaitsForItsRunningHandlerAndNoneRunsAfter)
{
    using namespace fwlibends;
    enum class End
    {
        kTurnOffFromTest,
        kReleaseFromTest,
        kTurnOffInHandler,
        kReleaseInHandler
    };
    const struct
    {
        End end;
        const char* name;
    } cases[] = {
        {End::kTurnOffFromTest, "turned off while the handler runs"},
        {End::kReleaseFromTest, "released while the handler runs"},
        {End::kTurnOffInHandler, "turned off by its own handler"},
        {End::kReleaseInHandler, "released by its own handler"},
    };
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    // The handlers run here and not on the test thread, so an ending can overlap with a running
    // handler.
    DispatcherThread dispatcher;
    ASSERT_EQ(fDevice->AddCallbackDispatcherToRunLoop(dispatcher.Loop()), kIOReturnSuccess);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The globals are shared by the four cases. No handler is active at this point, since the
        // previous case waited for its last one.
        gOrder.clear();
        gEntered = false;
        gEndReturned = false;
        gCalls = 0;
        gLaterCalls = 0;
        uint8_t backing[64] = {};
        uint8_t laterBacking[64] = {};
        IOFireWireLibPseudoAddressSpaceRef space =
            fDevice->CreatePseudoAddressSpace(64, nullptr, 8192, backing, 0);
        // A second space on the same dispatcher, whose handler shows when earlier messages are
        // through.
        IOFireWireLibPseudoAddressSpaceRef later =
            fDevice->CreatePseudoAddressSpace(64, nullptr, 8192, laterBacking, 0);
        ASSERT_TRUE(space && later);
        FWAddress address, laterAddress;
        space->GetFWAddress(&address);
        later->GetFWAddress(&laterAddress);
        const bool fromTest = c.end == End::kTurnOffFromTest || c.end == End::kReleaseFromTest;
        space->SetWriteHandler(fromTest                          ? SlowWrite
                               : c.end == End::kTurnOffInHandler ? TurnsItselfOff
                                                                 : ReleasesItself);
        later->SetWriteHandler(CountLater);
        space->TurnOnNotification();
        later->TurnOnNotification();

        // The answer does not wait for the handler, so SlowWrite can still be running when this
        // returns.
        EXPECT_EQ(Write(address.addressHi, address.addressLo, {1, 2, 3, 4}), 0u);
        if (fromTest)
        {
            // Without this wait the ending could come before the handler started, and there would
            // be nothing to wait for.
            testsupport::SpinUntil([] { return gEntered.load(); }, testsupport::kGuardMs,
                                   "the write handler to start");
            if (c.end == End::kTurnOffFromTest)
                space->TurnOffNotification();
            else
                space->Release();
            Note("ending returned");
            // Set after the note, so that a handler released by the flag cannot get its own note
            // in first.
            gEndReturned = true;
            EXPECT_EQ(gOrder, (std::vector<std::string>{"handler ended", "ending returned"}));
        }
        else
            testsupport::SpinUntil([] { return gCalls.load() == 1; }, testsupport::kGuardMs,
                                   "the handler that ends its own space");

        // A later write to the space, then one to another space: once the other's handler ran, the
        // first's write has been dealt with (messages arrive in order).
        if (c.end != End::kReleaseFromTest && c.end != End::kReleaseInHandler)
            Write(address.addressHi, address.addressLo, {5, 6, 7, 8});
        // This write is sent last, so its handler runs after anything the earlier writes to the
        // ended space could have caused.
        EXPECT_EQ(Write(laterAddress.addressHi, laterAddress.addressLo, {9, 9, 9, 9}), 0u);
        testsupport::SpinUntil([] { return gLaterCalls.load() == 1; }, testsupport::kGuardMs,
                               "the other space's handler");
        // A second call would come from the later write or from a message still queued when the
        // space was ended.
        EXPECT_EQ(gCalls, 1) << "no handler of the ended space ran after";
        {
            // In the two cases where the handler ends its own space, gCalls was already 1 before
            // the handler wrote its note. The marker's handler ran after it on the same thread, so
            // the note is there by now.
            std::lock_guard<std::mutex> lk(gOrderLock);
            EXPECT_EQ(gOrder.front(), "handler ended");
        }
        // In the two release cases the reference is already gone, so only the spaces that were
        // turned off are released here.
        if (c.end == End::kTurnOffFromTest || c.end == End::kTurnOffInHandler)
            space->Release();
        later->Release();
    }
    // Done while the dispatcher thread still runs; its destructor stops it at the end of the test.
    fDevice->RemoveCallbackDispatcherFromRunLoop();
}

// Needs no bus and no transport of its own, so it stands outside the fixture: the arguments are
// refused as they are.
TEST(IOFireWireLibNoUnit, RefusesNoUnitAndNoOutPointer)
{
    IOFireWireLibDeviceRef device = nullptr;
    EXPECT_EQ(IOFireWireLibCreateDeviceInterface(0, &device), kIOReturnBadArgument);
    EXPECT_EQ(device, nullptr);
    // Any unit other than 0 will do, so that the missing out pointer is the only thing wrong.
    EXPECT_EQ(IOFireWireLibCreateDeviceInterface(1, nullptr), kIOReturnBadArgument);
}
