#include "iocore/IOMemoryDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "libkern/KernelTask.h"

namespace
{
const uint64_t kLowStart = 0x00100000ULL; // nothing below 1 MB
const uint64_t k4GB = 0x100000000ULL;
const uint64_t kHighEnd = 0x10000000000ULL; // 1 TB of invented address space

// A buffer's physical pages as one entry: `count` blocks of `length` bytes, `stride` apart in
// physical addresses and `length` apart in host memory (one block: stride unused).
struct Region
{
    uint64_t length;
    uint8_t* host;
    uint64_t stride = 0;
    uint64_t count = 1;
};

// Physical address space: free ranges and the regions owned by buffers.
class PhysicalSpace
{
public:
    static PhysicalSpace& Get()
    {
        static auto* s = new PhysicalSpace;
        return *s;
    }

    // A free range of size bytes aligned to align that ends at or below limit (exclusive end).
    // 0 when none is left.
    uint64_t allocate(uint64_t size, uint64_t align, uint64_t limit)
    {
        std::lock_guard<std::mutex> g(fLock);
        align = std::max<uint64_t>(align, PAGE_SIZE);
        uint64_t pa = 0;
        if (fAbove4GB && limit > k4GB)
            pa = firstFit(size, align, k4GB, limit);
        if (!pa)
            pa = firstFit(size, align, kLowStart, std::min(limit, k4GB));
        if (!pa && limit > k4GB)
            pa = firstFit(size, align, k4GB, limit);
        return pa;
    }

    void release(uint64_t start, uint64_t size)
    {
        std::lock_guard<std::mutex> g(fLock);
        releaseLocked(start, size);
    }

    // The pages of a buffer placed apart: page i at pa + i x stride, its bytes at host + i x page.
    // One entry for them all, kept under the first page's address.
    void addPages(uint64_t pa, uint64_t stride, uint64_t pages, uint8_t* host)
    {
        std::lock_guard<std::mutex> g(fLock);
        fRegions[pa] = Region{PAGE_SIZE, host, stride, pages};
    }

    // Drops the regions of a buffer's runs and gives back what they reserved, under one lock.
    template <class Runs> void drop(const Runs& runs)
    {
        std::lock_guard<std::mutex> g(fLock);
        for (const auto& r : runs)
        {
            fRegions.erase(r.phys);
            if (r.reserved)
                releaseLocked(r.reservedStart, r.reserved);
        }
    }

    void addRegion(uint64_t pa, uint64_t length, uint8_t* host)
    {
        std::lock_guard<std::mutex> g(fLock);
        fRegions[pa] = {length, host};
    }

    uint8_t* resolve(uint64_t pa, uint64_t* contiguous)
    {
        std::lock_guard<std::mutex> g(fLock);
        auto it = fRegions.upper_bound(pa);
        if (it == fRegions.begin())
            return nullptr;
        --it;
        const Region& r = it->second;
        uint64_t block = 0, within = pa - it->first;
        if (r.count > 1)
        {
            block = within / r.stride;
            within %= r.stride;
            if (block >= r.count)
                return nullptr;
        }
        if (within >= r.length)
            return nullptr;
        if (contiguous)
            *contiguous = r.length - within;
        return r.host + block * r.length + within;
    }

    void setAbove4GB(bool above)
    {
        std::lock_guard<std::mutex> g(fLock);
        fAbove4GB = above;
    }

private:
    void releaseLocked(uint64_t start, uint64_t size)
    {
        auto next = fFree.lower_bound(start);
        uint64_t s = start, e = start + size;
        if (next != fFree.begin())
        {
            auto prev = std::prev(next);
            if (prev->first + prev->second == s)
            {
                s = prev->first;
                fFree.erase(prev);
            }
        }
        if (next != fFree.end() && next->first == e)
        {
            e = next->first + next->second;
            fFree.erase(next);
        }
        fFree[s] = e - s;
    }

    PhysicalSpace() { fFree[kLowStart] = kHighEnd - kLowStart; }

    uint64_t firstFit(uint64_t size, uint64_t align, uint64_t from, uint64_t limit)
    {
        for (auto it = fFree.begin(); it != fFree.end(); ++it)
        {
            uint64_t s = std::max(it->first, from);
            s = (s + align - 1) & ~(align - 1);
            uint64_t e = it->first + it->second;
            if (s + size > e || s + size > limit || s < it->first)
                continue;
            // Carve [s, s + size) out of this free range.
            uint64_t fs = it->first, fe = e;
            fFree.erase(it);
            if (fs < s)
                fFree[fs] = s - fs;
            if (s + size < fe)
                fFree[s + size] = fe - (s + size);
            return s;
        }
        return 0;
    }

    std::mutex fLock;
    std::map<uint64_t, uint64_t> fFree;
    std::map<uint64_t, Region> fRegions;
    bool fAbove4GB = false;
};

void RaiseFileLimitOnce()
{
    static bool done = []
    {
        rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max)
        {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        return true;
    }();
    (void)done;
}

// The memory of buffers freed lately, kept to be handed to a later buffer of about the same size.
// Fresh shared memory costs a page fault on every page's first touch (tens of microseconds a page
// on some machines); memory touched before costs none. Only memory that never left the kernel side
// is kept (see IOBufferMemoryDescriptor::free): a program that once got a buffer's file may map it
// for as long as it likes.
class KeptBlocks
{
public:
    struct Block
    {
        void* memory = nullptr;
        uint64_t size = 0; // mapped bytes, the whole file
        int fd = -1;
    };

    static constexpr size_t kMaxBlocks = 8;
    static constexpr uint64_t kMinBlockBytes = 16 * PAGE_SIZE; // smaller ones are cheap to make
    static constexpr uint64_t kMaxBlockBytes = 16ULL << 20;
    static constexpr uint64_t kMaxKeptBytes = 32ULL << 20;

    static KeptBlocks& Get()
    {
        static auto* s = new KeptBlocks;
        return *s;
    }

    static bool Fits(uint64_t size) { return size >= kMinBlockBytes && size <= kMaxBlockBytes; }

    // The smallest kept block of at least need bytes and at most twice as many, zero-filled.
    bool take(uint64_t need, Block* out)
    {
        {
            std::lock_guard<std::mutex> g(fLock);
            auto best = fBlocks.end();
            for (auto it = fBlocks.begin(); it != fBlocks.end(); ++it)
                if (it->size >= need && it->size / 2 <= need &&
                    (best == fBlocks.end() || it->size < best->size))
                    best = it;
            if (best == fBlocks.end())
                return false;
            *out = *best;
            fBytes -= best->size;
            fBlocks.erase(best);
        }
        // The whole file, beyond the new buffer's length too: a program given the file could map
        // all of it.
        std::memset(out->memory, 0, out->size);
        return true;
    }

    // Keeps a block, the oldest ones giving way; false (nothing kept) when it cannot be.
    bool keep(const Block& block)
    {
        if (!Fits(block.size))
            return false;
        std::vector<Block> dropped;
        {
            std::lock_guard<std::mutex> g(fLock);
            fBlocks.push_back(block);
            fBytes += block.size;
            while (fBlocks.size() > kMaxBlocks || fBytes > kMaxKeptBytes)
            {
                dropped.push_back(fBlocks.front());
                fBytes -= fBlocks.front().size;
                fBlocks.erase(fBlocks.begin());
            }
        }
        for (const Block& b : dropped)
            Unmap(b);
        return true;
    }

    size_t count()
    {
        std::lock_guard<std::mutex> g(fLock);
        return fBlocks.size();
    }

    void dropAll()
    {
        std::vector<Block> dropped;
        {
            std::lock_guard<std::mutex> g(fLock);
            dropped.swap(fBlocks);
            fBytes = 0;
        }
        for (const Block& b : dropped)
            Unmap(b);
    }

    static void Unmap(const Block& b)
    {
        munmap(b.memory, b.size);
        ::close(b.fd);
    }

private:
    std::mutex fLock;
    std::vector<Block> fBlocks; // oldest first
    uint64_t fBytes = 0;
};
} // namespace

size_t IOBufferMemoryKeptBlocks()
{
    return KeptBlocks::Get().count();
}

void IOBufferMemoryDropKept()
{
    KeptBlocks::Get().dropAll();
}

// Physical pages of one descriptor: runs of (physical start, host address, length), in offset order.
struct PhysicalPages
{
    struct Run
    {
        uint64_t offset;   // byte offset in the descriptor
        uint64_t phys;     // physical address of that byte
        uint64_t length;   // bytes in this run
        uint64_t reserved; // physical bytes reserved from the allocator for the run (0: none)
        uint64_t reservedStart;
    };
    std::vector<Run> runs;

    ~PhysicalPages() { PhysicalSpace::Get().drop(runs); }

    // Physical address at offset and contiguous bytes to the end of the first `total` bytes (runs
    // that happen to be adjacent are joined); 0 and no bytes at or past that end.
    uint64_t lookup(uint64_t offset, uint64_t total, uint64_t* length) const
    {
        // The runs are in offset order: the one holding offset is the last that starts at or before it.
        auto after = std::upper_bound(runs.begin(), runs.end(), offset,
                                      [](uint64_t o, const Run& r) { return o < r.offset; });
        for (size_t i = size_t(after - runs.begin()) - (after != runs.begin());
             offset < total && i < runs.size(); ++i)
        {
            const Run& r = runs[i];
            if (offset < r.offset || offset >= r.offset + r.length)
                break;
            uint64_t pa = r.phys + (offset - r.offset);
            uint64_t len = r.offset + r.length - offset;
            for (size_t j = i + 1; j < runs.size() && runs[j].phys == runs[j - 1].phys + runs[j - 1].length;
                 ++j)
                len += runs[j].length;
            if (length)
                *length = std::min(len, total - offset);
            return pa;
        }
        if (length)
            *length = 0;
        return 0;
    }
};

namespace
{
// A segment answer: the address, with the byte count in *length when the caller asks for it.
template <class Address> Address Segment(Address address, IOByteCount bytes, IOByteCount* length)
{
    if (length)
        *length = bytes;
    return address;
}

// The bytes from offset to the end of a block; none past the end.
void* VirtualSegment(void* base, IOByteCount size, IOByteCount offset, IOByteCount* length)
{
    if (offset >= size)
        return Segment<void*>(nullptr, 0, length);
    return Segment<void*>(static_cast<uint8_t*>(base) + offset, size - offset, length);
}
} // namespace

void IOPhysicalSetPlacementAbove4GB(bool above)
{
    PhysicalSpace::Get().setAbove4GB(above);
}

void* IOPhysicalToVirtual(addr64_t physicalAddress, IOByteCount* contiguousLength)
{
    uint64_t len = 0;
    void* p = PhysicalSpace::Get().resolve(physicalAddress, &len);
    if (contiguousLength)
        *contiguousLength = p ? len : 0;
    return p;
}

IOByteCount IOPhysicalRead(addr64_t pa, void* bytes, IOByteCount length)
{
    uint8_t* out = static_cast<uint8_t*>(bytes);
    IOByteCount done = 0;
    while (done < length)
    {
        IOByteCount n = 0;
        void* src = IOPhysicalToVirtual(pa + done, &n);
        if (!src)
            return 0;
        n = std::min(n, length - done);
        std::memcpy(out + done, src, n);
        done += n;
    }
    return done;
}

IOByteCount IOPhysicalWrite(addr64_t pa, const void* bytes, IOByteCount length)
{
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // Check the whole range first so that a bad range writes nothing.
    for (IOByteCount off = 0; off < length;)
    {
        IOByteCount n = 0;
        if (!IOPhysicalToVirtual(pa + off, &n))
            return 0;
        off += n;
    }
    IOByteCount done = 0;
    while (done < length)
    {
        IOByteCount n = 0;
        void* dst = IOPhysicalToVirtual(pa + done, &n);
        n = std::min(n, length - done);
        std::memcpy(dst, in + done, n);
        done += n;
    }
    return done;
}

// ---- IOMemoryDescriptor

OSDefineMetaClassAndAbstractStructors(IOMemoryDescriptor, OSObject)

bool IOMemoryDescriptor::initDescriptor(IOByteCount length, IODirection direction)
{
    if (!OSObject::init())
        return false;
    fLength = length;
    fDirection = direction;
    return true;
}

IOReturn IOMemoryDescriptor::prepare(IODirection)
{
    __atomic_fetch_add(&fPrepareCount, 1, __ATOMIC_SEQ_CST);
    return kIOReturnSuccess;
}

IOReturn IOMemoryDescriptor::complete(IODirection)
{
    int v = __atomic_load_n(&fPrepareCount, __ATOMIC_SEQ_CST);
    while (v > 0 &&
           !__atomic_compare_exchange_n(&fPrepareCount, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    {
    }
    return v > 0 ? kIOReturnSuccess : kIOReturnNotReady; // complete without prepare
}

bool IOMemoryDescriptor::isPrepared() const
{
    return __atomic_load_n(&fPrepareCount, __ATOMIC_SEQ_CST) > 0;
}

namespace
{
// Walks the memory from offset for withLength bytes (clipped to the descriptor's length `total`),
// handing each piece to copy(segment address, bytes done before it, piece length). Bytes walked.
template <class Copy>
IOByteCount EachPiece(IOMemoryDescriptor* md, IOByteCount total, IOByteCount offset, IOByteCount withLength,
                      Copy copy)
{
    if (offset >= total)
        return 0;
    withLength = std::min(withLength, total - offset);
    IOByteCount done = 0;
    while (done < withLength)
    {
        IOByteCount n = 0;
        void* segment = md->getVirtualSegment(offset + done, &n);
        if (!segment || !n)
            break;
        n = std::min(n, withLength - done);
        copy(segment, done, n);
        done += n;
    }
    return done;
}
} // namespace

IOByteCount IOMemoryDescriptor::readBytes(IOByteCount offset, void* bytes, IOByteCount withLength)
{
    if (!bytes)
        return 0;
    return EachPiece(this, fLength, offset, withLength,
                     [bytes](void* segment, IOByteCount done, IOByteCount n)
                     { std::memcpy(static_cast<uint8_t*>(bytes) + done, segment, n); });
}

IOByteCount IOMemoryDescriptor::writeBytes(IOByteCount offset, const void* bytes, IOByteCount withLength)
{
    if (!bytes)
        return 0;
    return EachPiece(this, fLength, offset, withLength,
                     [bytes](void* segment, IOByteCount done, IOByteCount n)
                     { std::memcpy(segment, static_cast<const uint8_t*>(bytes) + done, n); });
}

IOMemoryMap* IOMemoryDescriptor::map(IOOptionBits options)
{
    return IOMemoryMap::withDescriptor(this, 0, fLength, options);
}

IOMemoryMap* IOMemoryDescriptor::createMappingInTask(task_t intoTask, mach_vm_address_t, IOOptionBits options,
                                                     mach_vm_size_t offset, mach_vm_size_t length)
{
    // Only kernel mappings are made here; user tasks map through their connection.
    if (intoTask && intoTask != kernel_task)
        return nullptr;
    if (length == 0)
        length = offset < fLength ? fLength - offset : 0;
    return IOMemoryMap::withDescriptor(this, offset, length, options);
}

int IOMemoryDescriptor::getSharedMemoryFD(IOByteCount*) const
{
    return -1;
}

int IOMemoryDescriptor::sealSharedMemoryReadOnly(IOByteCount*, std::string* why)
{
    if (why)
        *why = "the memory cannot be shared with another process";
    return -1;
}

// Caller-owned kernel memory.
class IOGeneralMemoryDescriptor : public IOMemoryDescriptor
{
    OSDeclareDefaultStructors(IOGeneralMemoryDescriptor)

public:
    bool initWithAddress(void* address, IOByteCount length, IODirection direction)
    {
        if (!address || !length || !initDescriptor(length, direction))
            return false;
        fAddress = static_cast<uint8_t*>(address);
        fPages = new PhysicalPages;
        // One physical page per touched page, never adjacent to the next one.
        uint64_t va = reinterpret_cast<uint64_t>(address);
        uint64_t offset = 0;
        while (offset < length)
        {
            uint64_t inPage = (va + offset) & PAGE_MASK;
            uint64_t n = std::min<uint64_t>(PAGE_SIZE - inPage, length - offset);
            uint64_t frame = PhysicalSpace::Get().allocate(2 * PAGE_SIZE, PAGE_SIZE, kHighEnd);
            if (!frame)
                return false;
            fPages->runs.push_back({offset, frame + inPage, n, 2 * PAGE_SIZE, frame});
            PhysicalSpace::Get().addRegion(frame + inPage, n, fAddress + offset);
            offset += n;
        }
        return true;
    }

    addr64_t getPhysicalSegment(IOByteCount offset, IOByteCount* length, IOOptionBits) override
    {
        return fPages ? fPages->lookup(offset, fLength, length) : Segment<addr64_t>(0, 0, length);
    }

    void* getVirtualSegment(IOByteCount offset, IOByteCount* length) override
    {
        return VirtualSegment(fAddress, fLength, offset, length);
    }

protected:
    void free() override
    {
        delete fPages;
        fPages = nullptr;
        IOMemoryDescriptor::free();
    }

private:
    uint8_t* fAddress;
    PhysicalPages* fPages;
};

OSDefineMetaClassAndStructors(IOGeneralMemoryDescriptor, IOMemoryDescriptor)

IOMemoryDescriptor* IOMemoryDescriptor::withAddress(void* address, IOByteCount length, IODirection direction)
{
    auto* md = new IOGeneralMemoryDescriptor;
    if (!md->initWithAddress(address, length, direction))
    {
        md->release();
        return nullptr;
    }
    return md;
}

IOMemoryDescriptor* IOMemoryDescriptor::withAddressRange(mach_vm_address_t address, mach_vm_size_t length,
                                                         IOOptionBits options, task_t task)
{
    // User memory is reached through mapped blocks, not by address; only a program in this very
    // process (the in-process transport of tests) reaches its own memory by address.
    if (task && task != kernel_task && task->fProcessID != static_cast<int32_t>(getpid()))
        return nullptr;
    return withAddress(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length,
                       static_cast<IODirection>(options & kIOMemoryDirectionMask));
}

IOMemoryDescriptor* IOMemoryDescriptor::withSubRange(IOMemoryDescriptor* of, IOByteCount offset,
                                                     IOByteCount length, IODirection direction)
{
    return IOSubMemoryDescriptor::withSubRange(of, offset, length, direction);
}

// ---- IOMemoryMap

OSDefineMetaClassAndStructors(IOMemoryMap, OSObject)

IOMemoryMap* IOMemoryMap::withDescriptor(IOMemoryDescriptor* md, IOByteCount offset, IOByteCount length,
                                         IOOptionBits options)
{
    if (!md || offset > md->getLength() || length > md->getLength() - offset || length == 0)
        return nullptr;
    IOByteCount contiguous = 0;
    void* va = md->getVirtualSegment(offset, &contiguous);
    if (!va || contiguous < length)
        return nullptr; // the kernel view of a descriptor is one range here
    auto* m = new IOMemoryMap;
    m->init();
    md->retain();
    m->fMemory = md;
    m->fAddress = reinterpret_cast<IOVirtualAddress>(va);
    m->fLength = length;
    m->fOptions = options;
    return m;
}

IOReturn IOMemoryMap::unmap()
{
    fAddress = 0;
    fLength = 0;
    return kIOReturnSuccess;
}

void IOMemoryMap::free()
{
    OSSafeReleaseNULL(fMemory);
    OSObject::free();
}

// ---- IOSubMemoryDescriptor

OSDefineMetaClassAndStructors(IOSubMemoryDescriptor, IOMemoryDescriptor)

IOSubMemoryDescriptor* IOSubMemoryDescriptor::withSubRange(IOMemoryDescriptor* of, IOByteCount offset,
                                                           IOByteCount length, IOOptionBits options)
{
    auto* md = new IOSubMemoryDescriptor;
    if (!md->initSubRange(of, offset, length, static_cast<IODirection>(options & kIOMemoryDirectionMask)))
    {
        md->release();
        return nullptr;
    }
    return md;
}

bool IOSubMemoryDescriptor::initSubRange(IOMemoryDescriptor* parent, IOByteCount offset, IOByteCount length,
                                         IODirection direction)
{
    if (!parent || length == 0 || offset > parent->getLength() || length > parent->getLength() - offset)
        return false;
    if (!initDescriptor(length, direction))
        return false;
    parent->retain();
    fParent = parent;
    fStart = offset;
    return true;
}

addr64_t IOSubMemoryDescriptor::getPhysicalSegment(IOByteCount offset, IOByteCount* length,
                                                   IOOptionBits options)
{
    if (offset >= fLength)
        return Segment<addr64_t>(0, 0, length);
    IOByteCount len = 0;
    addr64_t pa = fParent->getPhysicalSegment(fStart + offset, &len, options);
    return Segment(pa, std::min(len, fLength - offset), length);
}

void* IOSubMemoryDescriptor::getVirtualSegment(IOByteCount offset, IOByteCount* length)
{
    if (offset >= fLength)
        return Segment<void*>(nullptr, 0, length);
    IOByteCount len = 0;
    void* va = fParent->getVirtualSegment(fStart + offset, &len);
    return Segment(va, std::min(len, fLength - offset), length);
}

IOReturn IOSubMemoryDescriptor::prepare(IODirection d)
{
    IOReturn r = fParent->prepare(d);
    if (r == kIOReturnSuccess)
        IOMemoryDescriptor::prepare(d);
    return r;
}

IOReturn IOSubMemoryDescriptor::complete(IODirection d)
{
    IOReturn r = IOMemoryDescriptor::complete(d);
    if (r == kIOReturnSuccess)
        fParent->complete(d);
    return r;
}

int IOSubMemoryDescriptor::getSharedMemoryFD(IOByteCount* offsetInFile) const
{
    IOByteCount base = 0;
    int fd = fParent->getSharedMemoryFD(&base);
    if (fd >= 0 && offsetInFile)
        *offsetInFile = base + fStart;
    return fd;
}

int IOSubMemoryDescriptor::sealSharedMemoryReadOnly(IOByteCount* offsetInFile, std::string* why)
{
    IOByteCount base = 0;
    int fd = fParent->sealSharedMemoryReadOnly(&base, why);
    if (fd >= 0 && offsetInFile)
        *offsetInFile = base + fStart;
    return fd;
}

void IOSubMemoryDescriptor::free()
{
    OSSafeReleaseNULL(fParent);
    IOMemoryDescriptor::free();
}

// ---- IOBufferMemoryDescriptor

OSDefineMetaClassAndStructors(IOBufferMemoryDescriptor, IOMemoryDescriptor)

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::inTaskWithOptions(task_t inTask, IOOptionBits options,
                                                                      vm_size_t capacity,
                                                                      vm_offset_t alignment)
{
    auto* md = new IOBufferMemoryDescriptor;
    if (!md->initWithPhysicalMask(inTask, options, capacity, alignment, 0))
    {
        md->release();
        return nullptr;
    }
    return md;
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::inTaskWithPhysicalMask(task_t inTask,
                                                                           IOOptionBits options,
                                                                           mach_vm_size_t capacity,
                                                                           mach_vm_address_t physicalMask)
{
    auto* md = new IOBufferMemoryDescriptor;
    if (!md->initWithPhysicalMask(inTask, options, capacity, 0, physicalMask))
    {
        md->release();
        return nullptr;
    }
    return md;
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withOptions(IOOptionBits options, vm_size_t capacity,
                                                                vm_offset_t alignment)
{
    return inTaskWithOptions(kernel_task, options, capacity, alignment);
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withCapacity(vm_size_t capacity, IODirection direction,
                                                                 bool contiguous)
{
    IOOptionBits options = static_cast<IOOptionBits>(direction);
    if (contiguous)
        options |= kIOMemoryPhysicallyContiguous;
    return inTaskWithOptions(kernel_task, options, capacity, 1);
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withBytes(const void* bytes, vm_size_t withLength,
                                                              IODirection direction, bool contiguous)
{
    if (!bytes && withLength)
        return nullptr;
    IOBufferMemoryDescriptor* md = withCapacity(withLength, direction, contiguous);
    if (md && withLength)
        std::memcpy(md->fBuffer, bytes, withLength);
    return md;
}

bool IOBufferMemoryDescriptor::initWithPhysicalMask(task_t, IOOptionBits options, mach_vm_size_t capacity,
                                                    mach_vm_address_t alignment,
                                                    mach_vm_address_t physicalMask)
{
    fFD = -1;
    if (capacity == 0 || capacity > (1ULL << 36))
        return false;
    if (!initDescriptor(capacity, static_cast<IODirection>(options & kIOMemoryDirectionMask)))
        return false;
    fOptions = options;
    fCapacity = capacity;
    const uint64_t pageBytes = round_page(capacity);
    fMappedSize = pageBytes;

    // The limit and alignment of physical addresses.
    uint64_t limit = kHighEnd;
    uint64_t align = alignment ? alignment : 1;
    if (physicalMask)
    {
        uint64_t lowZeros = physicalMask & (~physicalMask + 1); // lowest set bit
        align = std::max<uint64_t>(align, lowZeros);
        uint64_t top = physicalMask | (lowZeros - 1);
        limit = top >= kHighEnd - 1 ? kHighEnd : top + 1;
    }
    if (align & (align - 1))
        return false; // alignment must be a power of two

    // Memory of a buffer freed lately when there is some of about this size, already touched.
    KeptBlocks::Block kept;
    if (KeptBlocks::Fits(pageBytes) && KeptBlocks::Get().take(pageBytes, &kept))
    {
        fFD = kept.fd;
        fOwnsFD = true;
        fMappedSize = kept.size;
        fBuffer = kept.memory;
    }
    else
    {
        // Shared-memory backing so that user mappings in any process see the same bytes.
        // Sealing lets the memory be handed out read-only for good (sealSharedMemoryReadOnly).
        RaiseFileLimitOnce();
        fFD = memfd_create("IOBufferMemoryDescriptor", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fFD >= 0 && ftruncate(fFD, static_cast<off_t>(fMappedSize)) != 0)
        {
            ::close(fFD);
            fFD = -1;
        }
        fOwnsFD = fFD >= 0;
        // Memory made to be shared with user programs is of no use without its file: out of
        // descriptors, the buffer is not made (rather than made unshareable).
        if (fFD < 0 && (options & kIOMemoryKernelUserShared))
            return false;
        void* mem;
        if (fFD >= 0)
            mem = mmap(nullptr, fMappedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fFD, 0);
        else
            mem = mmap(nullptr, fMappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED)
            return false;
        fBuffer = mem;
    }

    fPages = new PhysicalPages;
    uint8_t* host = static_cast<uint8_t*>(fBuffer);
    // Physical pages for the pages the capacity needs (kept memory may map more).
    if (options & kIOMemoryPhysicallyContiguous)
    {
        uint64_t pa = PhysicalSpace::Get().allocate(pageBytes, align, limit);
        if (!pa)
            return false;
        fPages->runs.push_back({0, pa, pageBytes, pageBytes, pa});
        PhysicalSpace::Get().addRegion(pa, pageBytes, host);
    }
    else
    {
        // Each page on its own, never adjacent to the next: segments split at every page. One range
        // of twice the size is reserved, and the pages lie in every other page of it.
        const uint64_t pages = pageBytes / PAGE_SIZE;
        uint64_t pa = PhysicalSpace::Get().allocate(2 * pageBytes, align, limit);
        if (!pa)
            return false;
        fPages->runs.reserve(pages);
        for (uint64_t i = 0; i < pages; ++i)
            fPages->runs.push_back(
                {i * PAGE_SIZE, pa + 2 * i * PAGE_SIZE, PAGE_SIZE, i ? 0 : 2 * pageBytes, pa});
        PhysicalSpace::Get().addPages(pa, 2 * PAGE_SIZE, pages, host);
    }
    return true;
}

void* IOBufferMemoryDescriptor::getBytesNoCopy(vm_size_t start, vm_size_t withLength)
{
    if (start >= fLength || withLength > fLength - start)
        return nullptr;
    return static_cast<uint8_t*>(fBuffer) + start;
}

void IOBufferMemoryDescriptor::setLength(vm_size_t length)
{
    fLength = std::min(length, fCapacity);
}

bool IOBufferMemoryDescriptor::appendBytes(const void* bytes, vm_size_t withLength)
{
    if (!bytes || withLength > fCapacity - fLength)
        return false;
    std::memcpy(static_cast<uint8_t*>(fBuffer) + fLength, bytes, withLength);
    fLength += withLength;
    return true;
}

addr64_t IOBufferMemoryDescriptor::getPhysicalSegment(IOByteCount offset, IOByteCount* length, IOOptionBits)
{
    return fPages ? fPages->lookup(offset, fLength, length) : Segment<addr64_t>(0, 0, length);
}

void* IOBufferMemoryDescriptor::getVirtualSegment(IOByteCount offset, IOByteCount* length)
{
    return VirtualSegment(fBuffer, fLength, offset, length);
}

int IOBufferMemoryDescriptor::getSharedMemoryFD(IOByteCount* offsetInFile) const
{
    if (!fOwnsFD)
        return -1;
    // Programs map the memory from their connections' threads at once: the mark is atomic.
    __atomic_store_n(&fFileHandedOut, true, __ATOMIC_RELAXED);
    if (offsetInFile)
        *offsetInFile = 0;
    return fFD;
}

int IOBufferMemoryDescriptor::sealSharedMemoryReadOnly(IOByteCount* offsetInFile, std::string* why)
{
    if (!fOwnsFD)
    {
        if (why)
            *why = "the memory has no shared-memory file";
        return -1;
    }
    // Sealed or not, it is meant for a program (marked atomically, as in getSharedMemoryFD).
    __atomic_store_n(&fFileHandedOut, true, __ATOMIC_RELAXED);
    // No new writable mapping, write or size change, by anyone, through any descriptor or path
    // of the file; the host's own mapping, made before, stays writable.
    const int seals = F_SEAL_FUTURE_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
    if ((fcntl(fFD, F_GET_SEALS) & seals) != seals && fcntl(fFD, F_ADD_SEALS, seals) != 0)
    {
        if (why)
            *why =
                std::string("the kernel refused to seal the memory against writes: ") + std::strerror(errno);
        return -1;
    }
    if (offsetInFile)
        *offsetInFile = 0;
    return fFD;
}

void IOBufferMemoryDescriptor::free()
{
    delete fPages; // drops the physical pages before the memory goes
    fPages = nullptr;
    // The memory serves another buffer only when no program can ever have reached it: kernel-only
    // memory whose file was never handed out and carries no seal.
    const bool keep = fBuffer && fOwnsFD && !__atomic_load_n(&fFileHandedOut, __ATOMIC_RELAXED) &&
                      !(fOptions & kIOMemoryKernelUserShared) && fcntl(fFD, F_GET_SEALS) == 0 &&
                      KeptBlocks::Get().keep({fBuffer, static_cast<uint64_t>(fMappedSize), fFD});
    if (!keep)
    {
        if (fBuffer)
            munmap(fBuffer, fMappedSize);
        if (fOwnsFD)
            ::close(fFD);
    }
    fBuffer = nullptr;
    fOwnsFD = false;
    IOMemoryDescriptor::free();
}
