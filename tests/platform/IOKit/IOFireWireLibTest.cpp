// The user-space FireWire library as the kernel serves it, on its own: a simulated bus with a
// FireWire video interface in this process, reached through the user-side calls.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "FireWireLibBus.h"
#include "IOKit/IOFireWireLib.h"
#include "IOKit/IOKitTransport.h"
#include "support/BoundedWait.h"

namespace
{
void AddNumber(CFMutableDictionaryRef dictionary, const char* key, int32_t value)
{
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(dictionary, name, number);
    CFRelease(number);
    CFRelease(name);
}

struct Heard
{
    std::vector<uint8_t> bytes;
    uint16_t node = 0;
    uint32_t addressLo = 0;
    void* refcon = nullptr;
    int count = 0;
};
Heard gHeard;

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

std::vector<std::string> gResets;
void ResetBegan(IOFireWireLibDeviceRef device, FWClientCommandID)
{
    gResets.push_back(device ? "began" : "began without device");
}
void ResetDone(IOFireWireLibDeviceRef device, FWClientCommandID)
{
    gResets.push_back(device ? "done" : "done without device");
}

class IOFireWireLibTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IOKitSetTransport(IOKitCreateInProcessTransport());
        fBus = std::make_unique<fwlibbus::Bus>();
        ASSERT_TRUE(fBus->Ok());
        CFMutableDictionaryRef matching = IOServiceMatching("IOFireWireUnit");
        CFMutableDictionaryRef properties = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        AddNumber(properties, "Unit_Spec_ID", 0x00A02D);
        AddNumber(properties, "Unit_SW_Version", 0x13);
        CFDictionarySetValue(matching, CFSTR("IOPropertyMatch"), properties);
        CFRelease(properties);
        fUnit = IOServiceGetMatchingService(kIOMasterPortDefault, matching);
        ASSERT_NE(fUnit, 0u) << "the interface's streaming unit";
        ASSERT_EQ(IOFireWireLibCreateDeviceInterface(fUnit, &fDevice), kIOReturnSuccess);
        gHeard = Heard();
        gResets.clear();
    }
    void TearDown() override
    {
        if (fDevice)
        {
            fDevice->Close();
            fDevice->Release();
        }
        if (fUnit)
            IOObjectRelease(fUnit);
        fBus.reset();
        IOKitSetTransport(nullptr);
    }
    // Runs this thread's run loop (the callback dispatcher's) until ready() holds.
    template <class Ready> bool Until(Ready ready, const char* what)
    {
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
        while (!ready())
        {
            if (CFAbsoluteTimeGetCurrent() >= deadline)
            {
                ADD_FAILURE() << "waited in vain for " << what;
                return false;
            }
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
            fBus->Settle();
        }
        return true;
    }
    // A write from the interface; answers the host's response code.
    uint32_t Write(uint16_t hi, uint32_t lo, const std::vector<uint8_t>& bytes)
    {
        auto rcode = std::make_shared<std::atomic<uint32_t>>(0xFFFFFFFF);
        EXPECT_TRUE(fBus->Write(hi, lo, bytes, [rcode](uint32_t r) { *rcode = r; }));
        Until([&] { return *rcode != 0xFFFFFFFF; }, "the host's answer");
        return *rcode;
    }

    std::unique_ptr<fwlibbus::Bus> fBus;
    io_service_t fUnit = 0;
    IOFireWireLibDeviceRef fDevice = nullptr;
};
} // namespace

TEST_F(IOFireWireLibTest, AnswersTheBusOnceOpen)
{
    uint32_t generation = 0;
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
    IOFWSpeedCode speed = 9;
    EXPECT_EQ(fDevice->GetSpeedToNode(generation, &speed), kIOReturnSuccess);
    EXPECT_LE(speed, 3u);
    uint32_t cycleTime = 0;
    EXPECT_EQ(fDevice->GetCycleTime(&cycleTime), kIOReturnSuccess);
    EXPECT_LT((cycleTime >> 12) & 0x1FFF, 8000u);
    EXPECT_LT(cycleTime & 0xFFF, 3072u);

    EXPECT_NE(fDevice->GetLocalNodeIDWithGeneration(generation + 1, &node), kIOReturnSuccess)
        << "a generation that is not the bus's";
    // Channels, ports and programs are not served yet.
    EXPECT_EQ(fDevice->CreateIsochChannel(true, 488, 2), nullptr);
    EXPECT_EQ(fDevice->CreateNuDCLPool(0), nullptr);
}

TEST_F(IOFireWireLibTest, ResourceManagerRegistersTakeLockTransactions)
{
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    uint32_t generation = 0;
    uint16_t irm = 0;
    ASSERT_EQ(fDevice->GetBusGeneration(&generation), kIOReturnSuccess);
    ASSERT_EQ(fDevice->GetIRMNodeID(generation, &irm), kIOReturnSuccess);
    const FWAddress hi(kCSRRegisterSpaceBaseAddressHi, kCSRChannelsAvailable31_0, irm);
    uint32_t value = 0;
    ASSERT_EQ(fDevice->ReadQuadlet(0, &hi, &value, true, generation), kIOReturnSuccess);
    EXPECT_EQ(value, 0xFFFFFFFFu);

    struct Case
    {
        const char* name;
        uint32_t expected, wanted;
        IOReturn result;
        uint64_t freeAfter;
    };
    const Case cases[] = {
        {"another node changed it", 0x7FFFFFFF, 0x3FFFFFFF, kIOReturnCannotLock, ~0ull},
        {"channel 0 taken", 0xFFFFFFFF, 0x7FFFFFFF, kIOReturnSuccess, ~1ull},
        {"channel 0 given back", 0x7FFFFFFF, 0xFFFFFFFF, kIOReturnSuccess, ~0ull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t expected = c.expected, wanted = c.wanted, old = 0;
        EXPECT_EQ(fDevice->CompareSwap64(0, &hi, &expected, &wanted, &old, 4, true, generation), c.result);
        EXPECT_EQ(fBus->ChannelsFree(), c.freeAfter);
    }

    const FWAddress elsewhere(kCSRRegisterSpaceBaseAddressHi, 0xF0000400, irm);
    EXPECT_EQ(fDevice->ReadQuadlet(0, &elsewhere, &value, true, generation), kIOReturnUnsupported);
    EXPECT_NE(fDevice->ReadQuadlet(0, &hi, &value, true, generation + 1), kIOReturnSuccess);
}

TEST_F(IOFireWireLibTest, AddressSpaceWritesReachTheDispatcherRunLoop)
{
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    ASSERT_EQ(fDevice->AddCallbackDispatcherToRunLoop(CFRunLoopGetCurrent()), kIOReturnSuccess);
    int refcon = 0;
    uint8_t backing[64] = {};
    IOFireWireLibPseudoAddressSpaceRef space =
        fDevice->CreatePseudoAddressSpace(64, &refcon, 8192, backing, 0);
    ASSERT_NE(space, nullptr);
    FWAddress address;
    space->GetFWAddress(&address);
    EXPECT_EQ(address.nodeID, fBus->HostNodeID());
    space->SetWriteHandler(RecordWrite);

    space->TurnOnNotification();
    EXPECT_EQ(Write(address.addressHi, address.addressLo + 8, {5, 6, 7, 8}), 0u);
    ASSERT_TRUE(Until([] { return gHeard.count == 1; }, "the write handler"));
    EXPECT_EQ(gHeard.bytes, (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(gHeard.node, fBus->InterfaceNodeID());
    EXPECT_EQ(gHeard.addressLo, address.addressLo + 8);
    EXPECT_EQ(gHeard.refcon, &refcon);

    EXPECT_NE(Write(address.addressHi, address.addressLo + 62, {1, 2, 3, 4}), 0u) << "ends past the space";
    space->Release();
    EXPECT_NE(Write(address.addressHi, address.addressLo, {1, 2, 3, 4}), 0u) << "the space is gone";
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    fBus->Settle();
    EXPECT_EQ(gHeard.count, 1);
    fDevice->RemoveCallbackDispatcherFromRunLoop();
}

TEST_F(IOFireWireLibTest, BusResetsReachTheHandlers)
{
    ASSERT_EQ(fDevice->Open(), kIOReturnSuccess);
    ASSERT_EQ(fDevice->AddCallbackDispatcherToRunLoop(CFRunLoopGetCurrent()), kIOReturnSuccess);
    fDevice->SetBusResetHandler(ResetBegan);
    fDevice->SetBusResetDoneHandler(ResetDone);
    fDevice->TurnOnNotification();
    uint32_t before = 0, after = 0;
    ASSERT_EQ(fDevice->GetBusGeneration(&before), kIOReturnSuccess);
    fBus->BusReset();
    ASSERT_TRUE(Until([] { return gResets.size() == 2; }, "both bus-reset handlers"));
    EXPECT_EQ(gResets, (std::vector<std::string>{"began", "done"}));
    ASSERT_EQ(fDevice->GetBusGeneration(&after), kIOReturnSuccess);
    EXPECT_GT(after, before);
    uint16_t node = 0;
    EXPECT_EQ(fDevice->GetLocalNodeIDWithGeneration(after, &node), kIOReturnSuccess);
    EXPECT_EQ(node, fBus->HostNodeID());
    fDevice->RemoveCallbackDispatcherFromRunLoop();
}

TEST(IOFireWireLibNoUnit, RefusesNoUnitAndNoOutPointer)
{
    IOFireWireLibDeviceRef device = nullptr;
    EXPECT_EQ(IOFireWireLibCreateDeviceInterface(0, &device), kIOReturnBadArgument);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(IOFireWireLibCreateDeviceInterface(1, nullptr), kIOReturnBadArgument);
}
