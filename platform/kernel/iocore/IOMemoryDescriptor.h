// Memory descriptors: memory that hardware reaches by (invented) physical addresses and that
// user programs can map. Buffer memory is page aligned and backed by a shared-memory file, so a
// mapping in another process sees the same bytes.
#pragma once

#include "libkern/IOTypes.h"
#include "libkern/OSObject.h"

#include <string>

class IOMemoryMap;

typedef uint64_t addr64_t;
typedef uintptr_t vm_offset_t;
typedef size_t vm_size_t;

#define PAGE_SIZE 4096u
#define PAGE_MASK (PAGE_SIZE - 1)
#define page_size PAGE_SIZE
#define trunc_page(x) ((x) & ~(static_cast<decltype(x)>(PAGE_MASK)))
#define round_page(x) trunc_page((x) + PAGE_MASK)

// Creation options (the direction occupies the low bits). Plain constants, so that they combine
// with a direction without enum arithmetic.
constexpr IOOptionBits kIOMemoryDirectionMask = 0x00000007;
constexpr IOOptionBits kIOMemoryPhysicallyContiguous = 0x00000010;
constexpr IOOptionBits kIOMemoryPageable = 0x00000020;
constexpr IOOptionBits kIOMemoryPurgeable = 0x00000040;
constexpr IOOptionBits kIOMemoryKernelUserShared = 0x00000200;
constexpr IOOptionBits kIOMemoryMapperNone = 0x00000400;
constexpr IOOptionBits kIOMemoryThreadSafe = 0x00100000;
constexpr IOOptionBits kIOMemoryClearEncrypt = 0x00200000;

class IOMemoryDescriptor : public OSObject
{
    OSDeclareAbstractStructors(IOMemoryDescriptor)

public:
    // Kernel memory owned by the caller; physical pages are invented for it.
    static IOMemoryDescriptor* withAddress(void* address, IOByteCount length, IODirection direction);
    static IOMemoryDescriptor* withAddressRange(mach_vm_address_t address, mach_vm_size_t length,
                                                IOOptionBits options, task_t task);
    // A range of another descriptor (which it retains).
    static IOMemoryDescriptor* withSubRange(IOMemoryDescriptor* of, IOByteCount offset, IOByteCount length,
                                            IODirection direction);

    virtual IOByteCount getLength() const { return fLength; }
    virtual IODirection getDirection() const { return fDirection; }
    virtual void setDirection(IODirection direction) { fDirection = direction; }
    virtual IOOptionBits getTag() const { return fTag; }
    virtual void setTag(IOOptionBits tag) { fTag = tag; }

    // Wires the memory for I/O; prepare and complete calls nest.
    virtual IOReturn prepare(IODirection forDirection = kIODirectionNone);
    virtual IOReturn complete(IODirection forDirection = kIODirectionNone);
    bool isPrepared() const;

    // Physical address at offset and, in *length, how many bytes from there are physically
    // contiguous (to the end of the descriptor at most). 0 past the end.
    virtual addr64_t getPhysicalSegment(IOByteCount offset, IOByteCount* length,
                                        IOOptionBits options = 0) = 0;
    // Kernel virtual address at offset, with the contiguous length in *length; null past the end.
    virtual void* getVirtualSegment(IOByteCount offset, IOByteCount* length) = 0;
    IOPhysicalAddress getPhysicalAddress() { return getPhysicalSegment(0, nullptr); }

    virtual IOByteCount readBytes(IOByteCount offset, void* bytes, IOByteCount withLength);
    virtual IOByteCount writeBytes(IOByteCount offset, const void* bytes, IOByteCount withLength);

    // Mapping into the kernel (the memory's own address) or, for a user task, through the
    // connection that hands the memory out.
    virtual IOMemoryMap* map(IOOptionBits options = 0);
    virtual IOMemoryMap* createMappingInTask(task_t intoTask, mach_vm_address_t atAddress,
                                             IOOptionBits options, mach_vm_size_t offset = 0,
                                             mach_vm_size_t length = 0);

    // The shared-memory file behind the bytes and their offset in it, or -1 when the memory
    // cannot be shared with another process.
    virtual int getSharedMemoryFD(IOByteCount* offsetInFile) const;
    // The same file, sealed first so that nobody can write it any more through a new mapping or
    // descriptor (the kernel side's own mapping stays writable): for memory handed to programs
    // read-only. -1, with the reason in *why, when the memory cannot be sealed.
    virtual int sealSharedMemoryReadOnly(IOByteCount* offsetInFile, std::string* why);

protected:
    bool initDescriptor(IOByteCount length, IODirection direction);

    IOByteCount fLength;
    IODirection fDirection;
    IOOptionBits fTag;
    int fPrepareCount;
};

// A kernel mapping of a descriptor.
class IOMemoryMap : public OSObject
{
    OSDeclareDefaultStructors(IOMemoryMap)

public:
    static IOMemoryMap* withDescriptor(IOMemoryDescriptor* md, IOByteCount offset, IOByteCount length,
                                       IOOptionBits options);
    IOVirtualAddress getVirtualAddress() const { return fAddress; }
    mach_vm_address_t getAddress() const { return fAddress; }
    IOByteCount getLength() const { return fLength; }
    mach_vm_size_t getSize() const { return fLength; }
    IOOptionBits getMapOptions() const { return fOptions; }
    IOMemoryDescriptor* getMemoryDescriptor() const { return fMemory; }
    virtual IOReturn unmap();

protected:
    void free() override;

private:
    IOMemoryDescriptor* fMemory;
    IOVirtualAddress fAddress;
    IOByteCount fLength;
    IOOptionBits fOptions;
};

class IOSubMemoryDescriptor : public IOMemoryDescriptor
{
    OSDeclareDefaultStructors(IOSubMemoryDescriptor)

public:
    static IOSubMemoryDescriptor* withSubRange(IOMemoryDescriptor* of, IOByteCount offset, IOByteCount length,
                                               IOOptionBits options);
    virtual bool initSubRange(IOMemoryDescriptor* parent, IOByteCount offset, IOByteCount length,
                              IODirection direction);

    addr64_t getPhysicalSegment(IOByteCount offset, IOByteCount* length, IOOptionBits options = 0) override;
    void* getVirtualSegment(IOByteCount offset, IOByteCount* length) override;
    IOReturn prepare(IODirection forDirection = kIODirectionNone) override;
    IOReturn complete(IODirection forDirection = kIODirectionNone) override;
    int getSharedMemoryFD(IOByteCount* offsetInFile) const override;
    int sealSharedMemoryReadOnly(IOByteCount* offsetInFile, std::string* why) override;

protected:
    void free() override;

private:
    IOMemoryDescriptor* fParent;
    IOByteCount fStart;
};

class IOBufferMemoryDescriptor : public IOMemoryDescriptor
{
    OSDeclareDefaultStructors(IOBufferMemoryDescriptor)

public:
    // A page-aligned, zero-filled buffer. options: direction, kIOMemoryPhysicallyContiguous,
    // kIOMemoryKernelUserShared and others accepted. alignment applies to the physical address.
    static IOBufferMemoryDescriptor* inTaskWithOptions(task_t inTask, IOOptionBits options,
                                                       vm_size_t capacity, vm_offset_t alignment = 1);
    // physicalMask: every physical address of the buffer lies within the mask; its low zero bits
    // give the alignment.
    static IOBufferMemoryDescriptor* inTaskWithPhysicalMask(task_t inTask, IOOptionBits options,
                                                            mach_vm_size_t capacity,
                                                            mach_vm_address_t physicalMask);
    static IOBufferMemoryDescriptor* withOptions(IOOptionBits options, vm_size_t capacity,
                                                 vm_offset_t alignment = 1);
    static IOBufferMemoryDescriptor* withCapacity(vm_size_t capacity, IODirection direction,
                                                  bool contiguous = false);
    static IOBufferMemoryDescriptor* withBytes(const void* bytes, vm_size_t withLength, IODirection direction,
                                               bool contiguous = false);

    virtual bool initWithPhysicalMask(task_t inTask, IOOptionBits options, mach_vm_size_t capacity,
                                      mach_vm_address_t alignment, mach_vm_address_t physicalMask);

    void* getBytesNoCopy() { return fBuffer; }
    // Null unless the range lies within the current length.
    void* getBytesNoCopy(vm_size_t start, vm_size_t withLength);
    vm_size_t getCapacity() const { return fCapacity; }
    // The length is at most the capacity.
    void setLength(vm_size_t length);
    bool appendBytes(const void* bytes, vm_size_t withLength);

    addr64_t getPhysicalSegment(IOByteCount offset, IOByteCount* length, IOOptionBits options = 0) override;
    void* getVirtualSegment(IOByteCount offset, IOByteCount* length) override;
    int getSharedMemoryFD(IOByteCount* offsetInFile) const override;
    int sealSharedMemoryReadOnly(IOByteCount* offsetInFile, std::string* why) override;

protected:
    void free() override;

private:
    void* fBuffer;
    vm_size_t fCapacity;
    vm_size_t fMappedSize; // of the whole mapping, which may be larger than the capacity needs
    int fFD;
    bool fOwnsFD;
    // The file was handed out or sealed: some program may map it for good, so its memory never
    // serves another buffer.
    mutable bool fFileHandedOut;
    IOOptionBits fOptions;
    struct PhysicalPages* fPages;
};

// The memory of kernel-only buffers freed lately is kept, a few blocks of bounded size, and handed
// zero-filled to a later buffer of about the same size (memory touched before costs no page faults).
// How many blocks are kept now, and giving them all back.
size_t IOBufferMemoryKeptBlocks();
void IOBufferMemoryDropKept();

// Invented physical memory, as the simulated hardware sees it.
// Places new buffers whose mask allows it at or above 4 GB (true) or below (false, the default).
void IOPhysicalSetPlacementAbove4GB(bool above);
// The kernel address of a physical address and the contiguous bytes from there, or null when no
// buffer owns that address.
void* IOPhysicalToVirtual(addr64_t physicalAddress, IOByteCount* contiguousLength = nullptr);
// Copies between physical memory and a buffer; returns the bytes copied (0 when any part of
// the range is not owned by a buffer).
IOByteCount IOPhysicalRead(addr64_t physicalAddress, void* bytes, IOByteCount length);
IOByteCount IOPhysicalWrite(addr64_t physicalAddress, const void* bytes, IOByteCount length);
