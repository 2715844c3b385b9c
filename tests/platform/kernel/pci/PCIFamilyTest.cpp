// The PCI family: configuration space with its writable bits, base address registers and the
// capability list; memory windows reached by 32-bit accesses; line-based and message-signalled
// interrupts delivered to filter interrupt sources; the unplugged function.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "clock/MachineClock.h"
#include "pci/IOPCIDevice.h"
#include "workloop/IOFilterInterruptEventSource.h"
#include "workloop/IOWorkLoop.h"

namespace
{
// Two windows (0x10: 4 KB, 0x18: 256 bytes) whose quadlets hold what was written, plus a log.
class FakeHardware : public IOPCIHardware
{
public:
    // A size of 0 means that no window exists behind the register; the tests use 0x14 for that.
    UInt32 WindowSize(UInt8 reg) const override { return reg == 0x10 ? 4096 : reg == 0x18 ? 256 : 0; }
    // A quadlet that was never written reads as 0. Register and offset together form the key, so
    // equal offsets in the two windows are separate cells.
    UInt32 WindowRead32(UInt8 reg, UInt32 offset) override
    {
        std::lock_guard<std::mutex> lk(fMutex);
        auto it = fCells.find({reg, offset});
        return it == fCells.end() ? 0 : it->second;
    }
    void WindowWrite32(UInt8 reg, UInt32 offset, UInt32 value) override
    {
        std::lock_guard<std::mutex> lk(fMutex);
        fCells[{reg, offset}] = value;
        // Counts each write that arrives, whatever its value, so a test can tell a blocked write
        // from one that merely cannot be read back.
        fWrites++;
    }
    int Writes()
    {
        std::lock_guard<std::mutex> lk(fMutex);
        return fWrites;
    }

private:
    std::mutex fMutex;
    std::map<std::pair<UInt8, UInt32>, UInt32> fCells;
    int fWrites = 0;
};

// Counts what the filter saw, per interrupt index.
class Receiver : public OSObject
{
public:
    std::atomic<int> fFiltered{0};
    static bool Filter(OSObject* owner, IOFilterInterruptEventSource*)
    {
        // The cast relies on the source having been created with a Receiver as its owner, as
        // Source does.
        static_cast<Receiver*>(owner)->fFiltered++;
        // False means that no action is to be scheduled on the work loop, which suits sources
        // created with a null action.
        return false;
    }
};

// Gives each test a new PCI function over fake hardware, with a work loop and a receiver that
// counts filter calls. Sources made through the helper are remembered and undone during teardown.
class PCIFamilyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        // The hardware is a member of the fixture, so it is still there when the device is
        // released in TearDown. The identity values given here reappear in the configuration space
        // test.
        fDevice = IOPCIDevice::withHardware(
            &fHardware, {.vendorID = 0x1234, .deviceID = 0x5678, .revisionID = 3, .classCode = 0x040100});
        ASSERT_NE(fDevice, nullptr);
        fLoop = IOWorkLoop::workLoop();
        ASSERT_NE(fLoop, nullptr);
        fReceiver = new Receiver;
        fReceiver->init();
    }
    void TearDown() override
    {
        // Undoes Source in reverse while the device and the loop still exist: first no more
        // interrupts, then off the loop, then the reference. The receiver goes last, because the
        // sources name it as their owner.
        for (IOFilterInterruptEventSource* s : fSources)
        {
            fDevice->unregisterInterruptSource(s);
            fLoop->removeEventSource(s);
            s->release();
        }
        fDevice->release();
        fLoop->release();
        fReceiver->release();
    }
    // Index 0 is the interrupt line and index 1 the message. The source joins the loop and the
    // device before it is enabled. The fixture keeps the reference, so a test must not release the
    // result.
    IOFilterInterruptEventSource* Source(int index)
    {
        auto* s = IOFilterInterruptEventSource::filterInterruptEventSource(fReceiver, nullptr,
                                                                           Receiver::Filter, fDevice, index);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(fLoop->addEventSource(s), kIOReturnSuccess);
        EXPECT_EQ(fDevice->registerInterruptSource(s), kIOReturnSuccess);
        s->enable();
        fSources.push_back(s);
        return s;
    }
    // Changes only bit 0, the enable bit, of the control word, which lies two bytes into the
    // capability: at 0x52 for a capability at 0x50.
    void EnableMSI(bool on)
    {
        UInt8 msi = 0;
        // A failed ASSERT leaves only this helper; the calling test would carry on.
        ASSERT_NE(fDevice->findPCICapability(kIOPCIMSICapability, &msi), 0u);
        const UInt16 ctl = fDevice->configRead16(msi + 2);
        fDevice->configWrite16(msi + 2, on ? UInt16(ctl | 1) : UInt16(ctl & ~1));
    }

    FakeHardware fHardware;
    IOPCIDevice* fDevice = nullptr;
    IOWorkLoop* fLoop = nullptr;
    Receiver* fReceiver = nullptr;
    std::vector<IOFilterInterruptEventSource*> fSources;
};

TEST_F(PCIFamilyTest, ConfigurationSpaceHasIdentityWritableBitsAndCapabilities)
{
    // The vendor ID is the low half and the device ID the high half, so 0x1234 and 0x5678 read as
    // 0x56781234.
    EXPECT_EQ(fDevice->configRead32(0), 0x56781234u);
    EXPECT_EQ(fDevice->configRead8(kIOPCIConfigRevisionID), 3);
    // The class code fills the three bytes above the revision; the shift drops the revision.
    EXPECT_EQ(fDevice->configRead32(8) >> 8, 0x040100u);

    // Identity is read-only; only the command bits the family defines are writable.
    fDevice->configWrite16(kIOPCIConfigVendorID, 0xAAAA);
    EXPECT_EQ(fDevice->configRead16(kIOPCIConfigVendorID), 0x1234);
    fDevice->configWrite16(kIOPCIConfigCommand, 0xFFFF);
    // What remains are bits 0 to 2, for I/O space, memory space and bus mastering, and bit 10,
    // which disables the interrupt line.
    EXPECT_EQ(fDevice->configRead16(kIOPCIConfigCommand), 0x0407);
    // The setters return the earlier state. The write above had turned both bits on, hence true
    // here, then false once memory space is off.
    EXPECT_TRUE(fDevice->setMemoryEnable(false));
    EXPECT_FALSE(fDevice->setMemoryEnable(true));
    EXPECT_TRUE(fDevice->setBusMasterEnable(true));

    // Sizing a window: all ones written, the size's low bits stay clear.
    const UInt32 bar0 = fDevice->configRead32(0x10);
    // A 4096-byte window is aligned to its size, so the low 12 bits read as 0, and ~0xFFFFF000 + 1
    // gives the size back.
    fDevice->configWrite32(0x10, 0xFFFFFFFF);
    EXPECT_EQ(fDevice->configRead32(0x10), 0xFFFFF000u);
    // Sizing overwrote the base address, so the saved one has to be put back.
    fDevice->configWrite32(0x10, bar0);
    EXPECT_EQ(fDevice->WindowBase(0x10), bar0);
    EXPECT_EQ(fDevice->configRead32(0x14), 0u) << "no window behind 0x14";

    // Misaligned and out-of-range accesses.
    EXPECT_EQ(fDevice->configRead32(2), 0xFFFFFFFFu);
    // A 16-bit read at 255 would need byte 256, past the end. Refused reads give all ones in the
    // width asked for.
    EXPECT_EQ(fDevice->configRead16(255), 0xFFFF);
    EXPECT_EQ(fDevice->configRead8(256), 0xFF);

    // The capability list: PCI Express then MSI; an absent id gives 0.
    UInt8 at = 0xEE;
    EXPECT_EQ(fDevice->findPCICapability(kIOPCIPCIExpressCapability, &at), 0x40u);
    EXPECT_EQ(at, 0x40);
    EXPECT_EQ(fDevice->findPCICapability(kIOPCIMSICapability), 0x50u);
    // An absent capability also sets the position to 0, so the 0x40 of the earlier search does not
    // linger.
    EXPECT_EQ(fDevice->findPCICapability(0x11, &at), 0u);
    EXPECT_EQ(at, 0);
    // Only the enable and message-count bits of the MSI control word change.
    fDevice->configWrite16(0x52, 0xFFFF);
    // Bit 0 and bits 4 to 6 took the write. Bit 7 marks 64-bit addressing and is read-only, so it
    // shows as set either way.
    EXPECT_EQ(fDevice->configRead16(0x52), 0x00F1);
}

TEST_F(PCIFamilyTest, WindowsAreReachedByQuadletAccessesWhileMemorySpaceIsOn)
{
    // Neither a register without a window nor an offset in the middle of a base register can be
    // mapped.
    EXPECT_EQ(fDevice->mapDeviceMemoryWithRegister(0x14), nullptr);
    EXPECT_EQ(fDevice->mapDeviceMemoryWithRegister(0x11), nullptr);
    IOMemoryMap* w0 = fDevice->mapDeviceMemoryWithRegister(0x10);
    IOMemoryMap* w2 = fDevice->mapDeviceMemoryWithRegister(0x18);
    ASSERT_NE(w0, nullptr);
    ASSERT_NE(w2, nullptr);
    EXPECT_EQ(w0->getLength(), 4096u);

    // Memory space off: nothing reaches the hardware.
    fDevice->ioWrite32(0x404, 0x11, w0);
    // The write count shows that the device stopped the write; a read alone could not, since reads
    // are blocked as well.
    EXPECT_EQ(fHardware.Writes(), 0);
    EXPECT_EQ(fDevice->ioRead32(0x404, w0), 0xFFFFFFFFu);

    fDevice->setMemoryEnable(true);
    fDevice->ioWrite32(0x404, 0x11223344, w0);
    fDevice->ioWrite32(0, 7, w2);
    EXPECT_EQ(fDevice->ioRead32(0x404, w0), 0x11223344u);
    EXPECT_EQ(fDevice->ioRead32(0, w2), 7u);
    EXPECT_EQ(fDevice->ioRead32(0, w0), 0u) << "windows are separate";

    struct Case
    {
        const char* name;
        UInt16 offset;
        IOMemoryMap* map;
    };
    // Each row breaks one rule: 0x402 lies inside the 4 KB window but is no multiple of 4, and
    // 0x100 is the first offset past the 256-byte window.
    const Case bad[] = {
        {.name = "misaligned", .offset = 0x402, .map = w0},
        {.name = "past the window", .offset = 0x100, .map = w2},
        {.name = "no map", .offset = 0, .map = nullptr},
    };
    for (const Case& c : bad)
    {
        SCOPED_TRACE(c.name);
        const int before = fHardware.Writes();
        fDevice->ioWrite32(c.offset, 1, c.map);
        EXPECT_EQ(fHardware.Writes(), before);
        EXPECT_EQ(fDevice->ioRead32(c.offset, c.map), 0xFFFFFFFFu);
    }
    w0->release();
    w2->release();
}

TEST_F(PCIFamilyTest, InterruptsGoToTheSourceOfTheActiveKind)
{
    int type = -1;
    EXPECT_EQ(fDevice->getInterruptType(0, &type), kIOReturnSuccess);
    EXPECT_EQ(type, kIOInterruptTypeLevel);
    EXPECT_EQ(fDevice->getInterruptType(1, &type), kIOReturnSuccess);
    EXPECT_EQ(type, kIOInterruptTypePCIMessaged);
    EXPECT_EQ(fDevice->getInterruptType(2, &type), kIOReturnNoInterrupt);

    // The message source is registered before the line, so the first delivery going to the line
    // shows that the device chooses by kind and not by order of registration.
    IOFilterInterruptEventSource* msi = Source(1);
    IOFilterInterruptEventSource* line = Source(0);
    ASSERT_NE(msi, nullptr);
    ASSERT_NE(line, nullptr);

    // MSI off: the line. MSI on without bus mastering: nothing (the message is a DMA write).
    EXPECT_TRUE(fDevice->RaiseInterrupt());
    // Read without waiting, because the filter has run by the time RaiseInterrupt returns.
    EXPECT_EQ(fReceiver->fFiltered.load(), 1);
    EnableMSI(true);
    EXPECT_FALSE(fDevice->RaiseInterrupt());
    fDevice->setBusMasterEnable(true);
    EXPECT_TRUE(fDevice->RaiseInterrupt());
    EXPECT_EQ(fReceiver->fFiltered.load(), 2);

    // A disabled source takes nothing; the line can be disabled in the command word.
    msi->disable();
    // With MSI on, the interrupt does not fall back to the line, although the line's source is
    // still enabled.
    EXPECT_FALSE(fDevice->RaiseInterrupt());
    EnableMSI(false);
    // The OR keeps the command bits already set and adds only the one that turns the line off.
    fDevice->configWrite16(kIOPCIConfigCommand, UInt16(fDevice->configRead16(kIOPCIConfigCommand) |
                                                       kIOPCICommandInterruptDisable));
    EXPECT_FALSE(fDevice->RaiseInterrupt());
    EXPECT_EQ(fReceiver->fFiltered.load(), 2);
}

TEST(PCIFamilyNoMSITest, AFunctionWithoutMSIHasOnlyTheLine)
{
    MachineClock::UseVirtualClock(0);
    FakeHardware hardware;
    IOPCIDevice* dev = IOPCIDevice::withHardware(&hardware, {.vendorID = 1, .msiCapable = false});
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->findPCICapability(kIOPCIMSICapability), 0u);
    // The type pointer may be null when only the result code is wanted.
    EXPECT_EQ(dev->getInterruptType(1, nullptr), kIOReturnNoInterrupt);
    dev->release();
}

TEST_F(PCIFamilyTest, AnUnpluggedFunctionReadsAllOnesAndRaisesNothing)
{
    // Memory space is on and a source is enabled before the unplugging, so the refusals below can
    // come from nothing else.
    fDevice->setMemoryEnable(true);
    IOMemoryMap* w0 = fDevice->mapDeviceMemoryWithRegister(0x10);
    ASSERT_NE(w0, nullptr);
    Source(0);
    fDevice->Unplug();
    EXPECT_TRUE(fDevice->IsUnplugged());
    EXPECT_EQ(fDevice->configRead16(kIOPCIConfigVendorID), 0xFFFF);
    EXPECT_EQ(fDevice->ioRead32(0, w0), 0xFFFFFFFFu);
    fDevice->ioWrite32(0, 1, w0);
    EXPECT_EQ(fHardware.Writes(), 0);
    EXPECT_FALSE(fDevice->RaiseInterrupt());
    EXPECT_EQ(fReceiver->fFiltered.load(), 0);
    // A map made before the unplugging is still the test's to release.
    w0->release();
}
} // namespace
