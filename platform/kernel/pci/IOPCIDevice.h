// A PCI Express function as its driver sees it: the configuration space (header, base address
// registers, the PCI Express and MSI capabilities), its memory windows reached by 32-bit reads and
// writes, and its interrupt sources (index 0 the line-based interrupt, index 1 the message-signalled
// one when the function has the MSI capability).
//
// The function's behaviour is the hardware's (IOPCIHardware): the window accesses and the
// interrupts come from it. An interrupt is delivered to the interrupt event sources registered for
// that index, enabled ones only, on the thread that raises it: message-signalled only while the MSI
// capability is enabled, line-based only while MSI is off and the command register does not disable
// it. Once the function is unplugged the configuration space and the windows read all ones, writes
// are dropped and no interrupt arrives.
#pragma once

#include <mutex>
#include <vector>

#include "iocore/IOMemoryDescriptor.h"
#include "iocore/IOService.h"

class IOInterruptEventSource;

// Interrupt types of a source (getInterruptType).
enum : int
{
    kIOInterruptTypeEdge = 0x00000000,
    kIOInterruptTypeLevel = 0x00000001,
    kIOInterruptTypePCIMessaged = 0x00010000,
};

// Configuration space offsets and bits.
enum : UInt8
{
    kIOPCIConfigVendorID = 0x00,
    kIOPCIConfigDeviceID = 0x02,
    kIOPCIConfigCommand = 0x04,
    kIOPCIConfigStatus = 0x06,
    kIOPCIConfigRevisionID = 0x08,
    kIOPCIConfigClassCode = 0x09,
    kIOPCIConfigHeaderType = 0x0E,
    kIOPCIConfigBaseAddress0 = 0x10,
    kIOPCIConfigBaseAddress1 = 0x14,
    kIOPCIConfigBaseAddress2 = 0x18,
    kIOPCIConfigBaseAddress5 = 0x24,
    kIOPCIConfigCapabilitiesPtr = 0x34,
    kIOPCIConfigInterruptLine = 0x3C,
    kIOPCIConfigInterruptPin = 0x3D,
};
enum : UInt16
{
    kIOPCICommandIOSpace = 0x0001,
    kIOPCICommandMemorySpace = 0x0002,
    kIOPCICommandBusMaster = 0x0004,
    kIOPCICommandInterruptDisable = 0x0400,
    kIOPCIStatusCapabilities = 0x0010,
};
enum : UInt8
{
    kIOPCIMSICapability = 0x05,
    kIOPCIPCIExpressCapability = 0x10,
};

// What a (simulated) PCI function does. Calls come from any thread; an implementation raises
// interrupts through IOPCIDevice::RaiseInterrupt without holding its own locks.
class IOPCIHardware
{
public:
    virtual ~IOPCIHardware() = default;
    // Size in bytes of the memory window behind base address register reg (0x10 to 0x24), a power
    // of two of at least 16; 0 when the register is not implemented.
    virtual UInt32 WindowSize(UInt8 reg) const = 0;
    // A 32-bit read or write at a quadlet-aligned offset inside the window.
    virtual UInt32 WindowRead32(UInt8 reg, UInt32 offset) = 0;
    virtual void WindowWrite32(UInt8 reg, UInt32 offset, UInt32 value) = 0;
};

class IOPCIDevice : public IOService
{
    OSDeclareDefaultStructors(IOPCIDevice)

public:
    struct Identity
    {
        UInt16 vendorID = 0;
        UInt16 deviceID = 0;
        UInt8 revisionID = 0;
        UInt32 classCode = 0; // 24 bits: class, subclass, programming interface
        bool msiCapable = true;
    };

    // A function with the given identity (also in its properties "vendor-id" and "device-id")
    // whose behaviour is hardware (not owned: it outlives
    // the device, or calls Unplug first). Null when hardware is null or a window size is not a
    // power of two of at least 16.
    static IOPCIDevice* withHardware(IOPCIHardware* hardware, const Identity& identity);

    // ---- Configuration space (256 bytes). Out-of-range or misaligned accesses read all ones and
    // write nothing; read-only fields keep their values. ----
    UInt32 configRead32(IOByteCount offset);
    UInt16 configRead16(IOByteCount offset);
    UInt8 configRead8(IOByteCount offset);
    void configWrite32(IOByteCount offset, UInt32 data);
    void configWrite16(IOByteCount offset, UInt16 data);
    void configWrite8(IOByteCount offset, UInt8 data);

    // Sets or clears a command bit; answers whether it was set before.
    bool setMemoryEnable(bool enable);
    bool setIOEnable(bool enable);
    bool setBusMasterEnable(bool enable);
    // Offset of the capability with that id (0 when absent); the offset also goes to *offset.
    UInt32 findPCICapability(UInt32 capabilityID, UInt8* offset = nullptr);

    // ---- Memory windows. ----
    // A kernel mapping of the window behind base address register reg, or null when the register
    // names no window. Its bytes are a placeholder: the registers are reached only through
    // ioRead32 and ioWrite32 with the map.
    IOMemoryMap* mapDeviceMemoryWithRegister(UInt8 reg, IOOptionBits options = 0);
    // 32-bit access at offset of a mapped window. All ones (and no write) while memory space is
    // disabled, after an unplug, for a map of another device or an offset outside the window.
    UInt32 ioRead32(UInt16 offset, IOMemoryMap* map);
    void ioWrite32(UInt16 offset, UInt32 value, IOMemoryMap* map);

    // ---- Interrupts. ----
    // Type of interrupt source index; kIOReturnNoInterrupt past the last source.
    IOReturn getInterruptType(int source, int* interruptType);
    // Attaches an interrupt event source made for this device to its source index (the source's
    // getIntIndex()); kIOReturnNoInterrupt for an index the device does not have. Detach before the
    // event source is released.
    IOReturn registerInterruptSource(IOInterruptEventSource* source);
    void unregisterInterruptSource(IOInterruptEventSource* source);

    // ---- The hardware's side. ----
    // The function signals an interrupt: delivered as described above; answers whether a source
    // took it.
    bool RaiseInterrupt();
    // The function is gone: configuration space and windows read all ones from now on and the
    // device is terminated.
    void Unplug();
    bool IsUnplugged();
    // Physical base of a window as programmed in its base address register (0 when absent).
    UInt64 WindowBase(UInt8 reg);

protected:
    void free() override;

private:
    bool initWithHardware(IOPCIHardware* hardware, const Identity& identity);
    int WindowIndexOfMap(IOMemoryMap* map);
    bool MSIEnabledLocked();

    static constexpr int kWindows = 6;

    std::mutex fConfigMutex;    // configuration space, unplugged flag
    std::mutex fInterruptMutex; // the registered sources; held while delivering
    IOPCIHardware* fHardware = nullptr;
    UInt8 fConfig[256] = {};
    UInt8 fWritableMask[256] = {}; // bits a driver may change
    UInt32 fWindowSize[kWindows] = {};
    IOBufferMemoryDescriptor* fWindowBacking[kWindows] = {};
    UInt8 fMSIOffset = 0;
    bool fUnplugged = false;
    std::vector<IOInterruptEventSource*> fSources; // not retained
};
