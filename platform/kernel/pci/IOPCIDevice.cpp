/*
 * Models a PCI function in memory on top of an IOPCIHardware object. Configuration accesses work
 * on a byte image, where a parallel mask decides which bits a write may change; window accesses
 * are checked against that image and then passed to the hardware object. Interrupts travel the
 * other way, from RaiseInterrupt to the registered event sources. fConfigMutex guards the
 * configuration image and the unplugged flag, fInterruptMutex the source list, and the two are not
 * held together. Once unplugged, configuration and window reads return all ones and writes are
 * dropped.
 */
#include "pci/IOPCIDevice.h"

#include <cstring>

#include "workloop/IOInterruptEventSource.h"

OSDefineMetaClassAndStructors(IOPCIDevice, IOService)

namespace
{
// Capabilities must start on a multiple of 4 at 0x40 or above, since findPCICapability masks
// offsets with 0xFC and stops below 0x40.
constexpr UInt8 kPCIExpressOffset = 0x40;
constexpr UInt8 kMSIOffset = 0x50;
constexpr UInt16 kMSIControlEnable = 0x0001;
constexpr UInt16 kMSIControl64Bit = 0x0080;
// Invented bus addresses of the windows: 1 MB apart from 0xC0000000.
constexpr UInt32 kWindowBaseStart = 0xC0000000;
// Also the largest window accepted, so neighbouring windows cannot overlap at their initial
// addresses. Window 1 starts at 0xC0100000.
constexpr UInt32 kWindowSpacing = 0x00100000;

// Configuration space is little-endian whatever the host: 0x1234 is stored as 0x34, 0x12.
void Put16(UInt8* p, UInt16 v)
{
    p[0] = UInt8(v);
    p[1] = UInt8(v >> 8);
}
void Put32(UInt8* p, UInt32 v)
{
    Put16(p, UInt16(v));
    Put16(p + 2, UInt16(v >> 16));
}
} // namespace

IOPCIDevice* IOPCIDevice::withHardware(IOPCIHardware* hardware, const Identity& identity)
{
    IOPCIDevice* dev = new IOPCIDevice;
    if (!dev->initWithHardware(hardware, identity))
    {
        dev->release();
        return nullptr;
    }
    return dev;
}

// Writes the image directly; the writable mask limits only the later configWrite calls. On
// failure, windows already set up are left for free() to release.
bool IOPCIDevice::initWithHardware(IOPCIHardware* hardware, const Identity& identity)
{
    if (!hardware || !IOService::init(nullptr))
        return false;
    // The pointer is only borrowed, and free() does not dispose of it, so the hardware object must
    // outlive window accesses.
    fHardware = hardware;
    // The identity as registry properties too, for matching.
    setProperty("vendor-id", identity.vendorID, 32);
    setProperty("device-id", identity.deviceID, 32);
    UInt8* c = fConfig;
    Put16(c + kIOPCIConfigVendorID, identity.vendorID);
    Put16(c + kIOPCIConfigDeviceID, identity.deviceID);
    // Without this status bit findPCICapability does not look at the list at all.
    Put16(c + kIOPCIConfigStatus, kIOPCIStatusCapabilities);
    c[kIOPCIConfigRevisionID] = identity.revisionID;
    // The 24-bit class code is stored lowest byte first, so 0x020000 becomes 0x00, 0x00, 0x02.
    c[kIOPCIConfigClassCode] = UInt8(identity.classCode);
    c[kIOPCIConfigClassCode + 1] = UInt8(identity.classCode >> 8);
    c[kIOPCIConfigClassCode + 2] = UInt8(identity.classCode >> 16);
    // Only these command bits can be changed by writes. Memory decoding starts off, so window
    // reads return all ones until it is enabled.
    Put16(fWritableMask + kIOPCIConfigCommand, kIOPCICommandIOSpace | kIOPCICommandMemorySpace |
                                                   kIOPCICommandBusMaster | kIOPCICommandInterruptDisable);

    for (int i = 0; i < kWindows; i++)
    {
        const UInt8 reg = UInt8(kIOPCIConfigBaseAddress0 + 4 * i);
        // Size 0 means the window is absent: its register stays zero and read-only.
        const UInt32 size = hardware->WindowSize(reg);
        if (size == 0)
            continue;
        // A power of two shares no bits with itself minus one: 0x1000 passes, 0x1800 does not. The
        // minimum of 16 leaves the low four bits free for the register's type flags.
        if (size < 16 || (size & (size - 1)) || size > kWindowSpacing)
            return false;
        fWindowSize[i] = size;
        // A 32-bit, non-prefetchable memory window; the address bits above its size are writable.
        Put32(c + reg, kWindowBaseStart + kWindowSpacing * UInt32(i));
        // This makes the usual size probe work: for a 0x1000 window the mask is 0xFFFFF000, so
        // writing all ones reads back 0xFFFFF000.
        Put32(fWritableMask + reg, ~(size - 1) & ~0xFu);
        // The backing gives maps something to refer to and identifies the window in
        // WindowIndexOfMap; ioRead32 and ioWrite32 go to the hardware object instead.
        fWindowBacking[i] = IOBufferMemoryDescriptor::withCapacity(size, kIODirectionInOut);
        if (!fWindowBacking[i])
            return false;
    }

    c[kIOPCIConfigCapabilitiesPtr] = kPCIExpressOffset;
    fWritableMask[kIOPCIConfigInterruptLine] = 0xFF;
    c[kIOPCIConfigInterruptPin] = 1;

    // PCI Express capability (version 2, endpoint), with the device control word writable.
    c[kPCIExpressOffset] = kIOPCIPCIExpressCapability;
    // Links to the MSI capability when there is one; 0 ends the list.
    c[kPCIExpressOffset + 1] = identity.msiCapable ? kMSIOffset : 0;
    Put16(c + kPCIExpressOffset + 2, 0x0002);
    Put16(fWritableMask + kPCIExpressOffset + 8, 0xFFFF);

    if (identity.msiCapable)
    {
        fMSIOffset = kMSIOffset;
        c[kMSIOffset] = kIOPCIMSICapability;
        c[kMSIOffset + 1] = 0;
        Put16(c + kMSIOffset + 2, kMSIControl64Bit);
        // The 64-bit flag stays read-only, while the enable bit can be set by a driver. The fields
        // below use the 64-bit layout: low address at +4, high address at +8, data at +12.
        Put16(fWritableMask + kMSIOffset + 2, kMSIControlEnable | 0x0070);
        Put32(fWritableMask + kMSIOffset + 4, 0xFFFFFFFC);
        Put32(fWritableMask + kMSIOffset + 8, 0xFFFFFFFF);
        Put16(fWritableMask + kMSIOffset + 12, 0xFFFF);
    }
    return true;
}

// Entries may be null, for absent windows or after a failed initialisation.
void IOPCIDevice::free()
{
    for (auto*& backing : fWindowBacking)
    {
        if (backing)
            backing->release();
        backing = nullptr;
    }
    IOService::free();
}

// ---- Configuration space ----

UInt32 IOPCIDevice::configRead32(IOByteCount offset)
{
    std::lock_guard<std::mutex> lk(fConfigMutex);
    if (fUnplugged || offset > 252 || (offset & 3))
        return 0xFFFFFFFF;
    UInt32 v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | fConfig[offset + i];
    return v;
}

UInt16 IOPCIDevice::configRead16(IOByteCount offset)
{
    std::lock_guard<std::mutex> lk(fConfigMutex);
    if (fUnplugged || offset > 254 || (offset & 1))
        return 0xFFFF;
    return UInt16(fConfig[offset] | (fConfig[offset + 1] << 8));
}

UInt8 IOPCIDevice::configRead8(IOByteCount offset)
{
    std::lock_guard<std::mutex> lk(fConfigMutex);
    if (fUnplugged || offset > 255)
        return 0xFF;
    return fConfig[offset];
}

void IOPCIDevice::configWrite32(IOByteCount offset, UInt32 data)
{
    if (offset > 252 || (offset & 3))
        return;
    std::lock_guard<std::mutex> lk(fConfigMutex);
    if (fUnplugged)
        return;
    for (int i = 0; i < 4; i++)
    {
        // Bits outside the mask keep their value: with 0x12 stored, mask 0xF0 and data 0xFF, the
        // byte becomes 0xF2.
        const UInt8 m = fWritableMask[offset + i];
        fConfig[offset + i] = UInt8((fConfig[offset + i] & ~m) | (UInt8(data >> (8 * i)) & m));
    }
}

void IOPCIDevice::configWrite16(IOByteCount offset, UInt16 data)
{
    if (offset > 254 || (offset & 1))
        return;
    std::lock_guard<std::mutex> lk(fConfigMutex);
    if (fUnplugged)
        return;
    for (int i = 0; i < 2; i++)
    {
        const UInt8 m = fWritableMask[offset + i];
        fConfig[offset + i] = UInt8((fConfig[offset + i] & ~m) | (UInt8(data >> (8 * i)) & m));
    }
}

void IOPCIDevice::configWrite8(IOByteCount offset, UInt8 data)
{
    if (offset > 255)
        return;
    std::lock_guard<std::mutex> lk(fConfigMutex);
    if (fUnplugged)
        return;
    const UInt8 m = fWritableMask[offset];
    fConfig[offset] = UInt8((fConfig[offset] & ~m) | (data & m));
}

namespace
{
// Returns whether the bit was set before, so that a caller can restore it later.
bool SetCommandBit(IOPCIDevice* dev, UInt16 bit, bool enable)
{
    const UInt16 cmd = dev->configRead16(kIOPCIConfigCommand);
    dev->configWrite16(kIOPCIConfigCommand, enable ? UInt16(cmd | bit) : UInt16(cmd & ~bit));
    return (cmd & bit) != 0;
}
} // namespace

bool IOPCIDevice::setMemoryEnable(bool enable)
{
    return SetCommandBit(this, kIOPCICommandMemorySpace, enable);
}

bool IOPCIDevice::setIOEnable(bool enable)
{
    return SetCommandBit(this, kIOPCICommandIOSpace, enable);
}

bool IOPCIDevice::setBusMasterEnable(bool enable)
{
    return SetCommandBit(this, kIOPCICommandBusMaster, enable);
}

// Follows the list from its head: a search for MSI passes 0x40, reads the next pointer 0x50 and
// returns that; 0 means not found. On an unplugged device each read gives 0xFF, so the walk stays
// at 0xFC until the bound ends it.
UInt32 IOPCIDevice::findPCICapability(UInt32 capabilityID, UInt8* offset)
{
    UInt8 found = 0;
    if (configRead16(kIOPCIConfigStatus) & kIOPCIStatusCapabilities)
    {
        UInt8 at = configRead8(kIOPCIConfigCapabilitiesPtr) & 0xFC;
        // At most 48 capabilities fit; the bound stops a looping list.
        for (int n = 0; at >= 0x40 && n < 48; n++)
        {
            if (configRead8(at) == capabilityID)
            {
                found = at;
                break;
            }
            at = configRead8(at + 1) & 0xFC;
        }
    }
    if (offset)
        *offset = found;
    return found;
}

// ---- Windows ----

IOMemoryMap* IOPCIDevice::mapDeviceMemoryWithRegister(UInt8 reg, IOOptionBits options)
{
    if (reg < kIOPCIConfigBaseAddress0 || reg > kIOPCIConfigBaseAddress5 || (reg & 3))
        return nullptr;
    // Registers are 4 bytes apart, so 0x18 is window 2.
    const int i = (reg - kIOPCIConfigBaseAddress0) / 4;
    if (!fWindowBacking[i])
        return nullptr;
    return IOMemoryMap::withDescriptor(fWindowBacking[i], 0, fWindowSize[i], options);
}

// Recognises a map by its backing descriptor, so a map of other memory gives -1.
int IOPCIDevice::WindowIndexOfMap(IOMemoryMap* map)
{
    if (!map)
        return -1;
    for (int i = 0; i < kWindows; i++)
        if (fWindowBacking[i] && map->getMemoryDescriptor() == fWindowBacking[i])
            return i;
    return -1;
}

UInt32 IOPCIDevice::ioRead32(UInt16 offset, IOMemoryMap* map)
{
    const int i = WindowIndexOfMap(map);
    // Sizes are multiples of 4, so an aligned offset below the size leaves room for the whole
    // word.
    if (i < 0 || (offset & 3) || offset >= fWindowSize[i])
        return 0xFFFFFFFF;
    {
        std::lock_guard<std::mutex> lk(fConfigMutex);
        if (fUnplugged || !(fConfig[kIOPCIConfigCommand] & kIOPCICommandMemorySpace))
            return 0xFFFFFFFF;
    }
    // Called with fConfigMutex released: the mutex is not recursive, and a hardware object that
    // raised an interrupt or read configuration from here would otherwise deadlock.
    return fHardware->WindowRead32(UInt8(kIOPCIConfigBaseAddress0 + 4 * i), offset);
}

void IOPCIDevice::ioWrite32(UInt16 offset, UInt32 value, IOMemoryMap* map)
{
    const int i = WindowIndexOfMap(map);
    if (i < 0 || (offset & 3) || offset >= fWindowSize[i])
        return;
    {
        std::lock_guard<std::mutex> lk(fConfigMutex);
        if (fUnplugged || !(fConfig[kIOPCIConfigCommand] & kIOPCICommandMemorySpace))
            return;
    }
    fHardware->WindowWrite32(UInt8(kIOPCIConfigBaseAddress0 + 4 * i), offset, value);
}

UInt64 IOPCIDevice::WindowBase(UInt8 reg)
{
    if (reg < kIOPCIConfigBaseAddress0 || reg > kIOPCIConfigBaseAddress5 || (reg & 3))
        return 0;
    if (!fWindowSize[(reg - kIOPCIConfigBaseAddress0) / 4])
        return 0;
    // Reads the register itself, so an address assigned later by a driver is reported. The low
    // four bits are flags and not part of the address.
    return configRead32(reg) & ~0xFu;
}

// ---- Interrupts ----

IOReturn IOPCIDevice::getInterruptType(int source, int* interruptType)
{
    int type;
    if (source == 0)
        type = kIOInterruptTypeLevel;
    else if (source == 1 && fMSIOffset)
        type = kIOInterruptTypePCIMessaged;
    else
        return kIOReturnNoInterrupt;
    if (interruptType)
        *interruptType = type;
    return kIOReturnSuccess;
}

// Registering twice has no further effect, so one interrupt is not delivered twice to a source. No
// reference is taken here, so a source must be unregistered before it is destroyed.
IOReturn IOPCIDevice::registerInterruptSource(IOInterruptEventSource* source)
{
    if (!source || getInterruptType(source->getIntIndex(), nullptr) != kIOReturnSuccess)
        return kIOReturnNoInterrupt;
    std::lock_guard<std::mutex> lk(fInterruptMutex);
    for (IOInterruptEventSource* s : fSources)
        if (s == source)
            return kIOReturnSuccess;
    fSources.push_back(source);
    return kIOReturnSuccess;
}

// Waits for a delivery in progress, which holds the same mutex; once this returns, the source is
// not called again. For the same reason it must not be called from within interruptOccurred on the
// delivering thread.
void IOPCIDevice::unregisterInterruptSource(IOInterruptEventSource* source)
{
    std::lock_guard<std::mutex> lk(fInterruptMutex);
    std::erase(fSources, source);
}

// The caller must hold fConfigMutex. The enable bit lies in the low byte of the control word, so
// one byte is enough.
bool IOPCIDevice::MSIEnabledLocked()
{
    if (!fMSIOffset)
        return false;
    return (fConfig[fMSIOffset + 2] & kMSIControlEnable) != 0;
}

// Picks the source index from the configuration: 1 when MSI is enabled, which also needs bus
// mastering, otherwise 0 unless the line is disabled. Returns true when at least one enabled
// source took the interrupt; an interrupt not taken is not kept for later.
bool IOPCIDevice::RaiseInterrupt()
{
    int index;
    {
        std::lock_guard<std::mutex> lk(fConfigMutex);
        if (fUnplugged)
            return false;
        const UInt16 cmd = UInt16(fConfig[kIOPCIConfigCommand] | (fConfig[kIOPCIConfigCommand + 1] << 8));
        if (MSIEnabledLocked())
        {
            // A message-signalled interrupt is a memory write of the function.
            if (!(cmd & kIOPCICommandBusMaster))
                return false;
            index = 1;
        }
        else
        {
            if (cmd & kIOPCICommandInterruptDisable)
                return false;
            index = 0;
        }
    }
    bool taken = false;
    // The configuration lock is already released, so a source may read configuration space while
    // it is being notified.
    std::lock_guard<std::mutex> lk(fInterruptMutex);
    for (IOInterruptEventSource* s : fSources)
    {
        if (s->getIntIndex() != index || !s->isEnabled())
            continue;
        s->interruptOccurred(nullptr, this, index);
        taken = true;
    }
    return taken;
}

// The flag is set under the lock, so only the first call goes on to terminate(). That runs
// unlocked, because drivers being stopped may still access configuration space, where they now
// read all ones.
void IOPCIDevice::Unplug()
{
    {
        std::lock_guard<std::mutex> lk(fConfigMutex);
        if (fUnplugged)
            return;
        fUnplugged = true;
    }
    terminate();
}

bool IOPCIDevice::IsUnplugged()
{
    std::lock_guard<std::mutex> lk(fConfigMutex);
    return fUnplugged;
}
