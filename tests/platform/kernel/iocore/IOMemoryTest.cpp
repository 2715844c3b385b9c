#include <gtest/gtest.h>

#include <unistd.h>

#include "libkern/KernelTask.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "iocore/IODMACommand.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
std::vector<IODMACommand::Segment64> Segments(IODMACommand* cmd, IOReturn* result = nullptr)
{
    std::vector<IODMACommand::Segment64> out;
    UInt64 offset = 0;
    for (;;)
    {
        IODMACommand::Segment64 seg[2];
        UInt32 n = 2;
        IOReturn r = cmd->gen64IOVMSegments(&offset, seg, &n);
        if (result)
            *result = r;
        if (r != kIOReturnSuccess || n == 0)
            break;
        out.insert(out.end(), seg, seg + n);
    }
    return out;
}

class Memory : public ::testing::Test
{
protected:
    // Every test starts with no memory of freed buffers kept, whatever ran before it.
    void SetUp() override { IOBufferMemoryDropKept(); }
    void TearDown() override
    {
        IOPhysicalSetPlacementAbove4GB(false);
        IOBufferMemoryDropKept();
    }
};

bool AllZero(const void* bytes, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    return std::all_of(p, p + length, [](uint8_t b) { return b == 0; });
}
} // namespace

TEST_F(Memory, BufferSegmentsSplitAtEveryPageAndReachTheSameBytes)
{
    const vm_size_t size = 3 * PAGE_SIZE + 100;
    IOBufferMemoryDescriptor* md = IOBufferMemoryDescriptor::inTaskWithOptions(
        kernel_task, kIODirectionInOut | kIOMemoryKernelUserShared, size);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->getLength(), size);
    auto* bytes = static_cast<uint8_t*>(md->getBytesNoCopy());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) & PAGE_MASK, 0u);
    for (vm_size_t i = 0; i < size; ++i)
        EXPECT_EQ(bytes[i], 0) << i;

    // Each page is its own segment; the last is partial.
    std::vector<IOByteCount> lengths;
    for (IOByteCount off = 0; off < size;)
    {
        IOByteCount len = 0;
        addr64_t pa = md->getPhysicalSegment(off, &len);
        ASSERT_NE(pa, 0u);
        lengths.push_back(len);
        // The device writes through the physical address; the driver reads the buffer.
        uint32_t marker = 0xA5000000u | static_cast<uint32_t>(off / PAGE_SIZE);
        ASSERT_EQ(IOPhysicalWrite(pa, &marker, 4), 4u);
        uint32_t seen;
        std::memcpy(&seen, bytes + off, 4);
        EXPECT_EQ(seen, marker);
        off += len;
    }
    EXPECT_EQ(lengths, (std::vector<IOByteCount>{PAGE_SIZE, PAGE_SIZE, PAGE_SIZE, 100}));
    IOByteCount len = 0;
    EXPECT_EQ(md->getPhysicalSegment(size, &len), 0u);
    EXPECT_EQ(len, 0u);

    // A range across a page boundary read through physical memory.
    addr64_t pa = md->getPhysicalSegment(0, nullptr);
    std::memset(bytes + PAGE_SIZE - 2, 0x77, 4);
    uint8_t out[4] = {};
    EXPECT_EQ(IOPhysicalRead(pa + PAGE_SIZE - 2, out, 4), 0u); // the next page is not adjacent
    md->release();
    EXPECT_EQ(IOPhysicalToVirtual(pa), nullptr); // gone with the buffer
}

TEST_F(Memory, ContiguousBuffersAreOneSegment)
{
    IOBufferMemoryDescriptor* md =
        IOBufferMemoryDescriptor::withCapacity(5 * PAGE_SIZE, kIODirectionOut, true);
    ASSERT_NE(md, nullptr);
    IOByteCount len = 0;
    addr64_t pa = md->getPhysicalSegment(0, &len);
    EXPECT_EQ(len, 5 * PAGE_SIZE);
    EXPECT_EQ(pa & PAGE_MASK, 0u);
    IOByteCount contiguous = 0;
    EXPECT_EQ(IOPhysicalToVirtual(pa + PAGE_SIZE + 8, &contiguous),
              static_cast<uint8_t*>(md->getBytesNoCopy()) + PAGE_SIZE + 8);
    EXPECT_EQ(contiguous, 4 * PAGE_SIZE - 8);
    md->release();
}

TEST_F(Memory, PhysicalMaskAndPlacementAbove4GB)
{
    IOPhysicalSetPlacementAbove4GB(true);
    struct Case
    {
        mach_vm_address_t mask;
        bool above4GB;
        uint64_t alignment;
    } cases[] = {
        {0, true, PAGE_SIZE},                         // no restriction: placed high
        {0xFFFFFFFFull, false, PAGE_SIZE},            // 32-bit devices stay low
        {0xFFFFFFFFull & ~0xFFFFull, false, 0x10000}, // low zero bits give the alignment
        {0xFFFFFFFFFFull & ~0xFFFull, true, PAGE_SIZE},
    };
    for (const Case& c : cases)
    {
        IOBufferMemoryDescriptor* md = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
            kernel_task, kIODirectionIn | kIOMemoryPhysicallyContiguous, 3 * PAGE_SIZE, c.mask);
        ASSERT_NE(md, nullptr);
        IOByteCount len = 0;
        addr64_t pa = md->getPhysicalSegment(0, &len);
        EXPECT_EQ(pa >= 0x100000000ull, c.above4GB) << std::hex << c.mask;
        EXPECT_EQ(pa % c.alignment, 0u) << std::hex << pa;
        if (c.mask)
        {
            EXPECT_EQ((pa + len - 1) & ~c.mask & ~(c.alignment - 1), 0u);
        }
        md->release();
    }
    IOPhysicalSetPlacementAbove4GB(false);
    IOBufferMemoryDescriptor* low = IOBufferMemoryDescriptor::withCapacity(PAGE_SIZE, kIODirectionIn);
    EXPECT_LT(low->getPhysicalSegment(0, nullptr), 0x100000000ull);
    low->release();
    EXPECT_EQ(IOBufferMemoryDescriptor::withCapacity(0, kIODirectionIn), nullptr);
}

TEST_F(Memory, DMACommandHonoursAddressWidthAndSegmentSize)
{
    IOPhysicalSetPlacementAbove4GB(true);
    IOBufferMemoryDescriptor* high =
        IOBufferMemoryDescriptor::withCapacity(2 * PAGE_SIZE, kIODirectionOut, true);
    IOPhysicalSetPlacementAbove4GB(false);
    IOBufferMemoryDescriptor* low =
        IOBufferMemoryDescriptor::withCapacity(2 * PAGE_SIZE, kIODirectionOut, true);

    IODMACommand* dma32 = IODMACommand::withSpecification(IODMACommand::OutputHost64, 32, 0);
    ASSERT_EQ(dma32->setMemoryDescriptor(high), kIOReturnSuccess);
    IOReturn r = kIOReturnSuccess;
    EXPECT_TRUE(Segments(dma32, &r).empty());
    EXPECT_EQ(r, kIOReturnNotPermitted); // the device cannot reach memory above 4 GB
    EXPECT_EQ(dma32->clearMemoryDescriptor(), kIOReturnSuccess);

    ASSERT_EQ(dma32->setMemoryDescriptor(low), kIOReturnSuccess);
    auto segs = Segments(dma32);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].fLength, 2 * PAGE_SIZE);
    dma32->release();

    IODMACommand* dma64 = IODMACommand::withSpecification(IODMACommand::OutputHost64, 64, 3000);
    ASSERT_EQ(dma64->setMemoryDescriptor(high), kIOReturnSuccess);
    EXPECT_EQ(dma64->setMemoryDescriptor(low), kIOReturnBusy); // still prepared on the other
    segs = Segments(dma64);
    // 8192 bytes in segments of at most 3000, in address order.
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].fIOVMAddr, high->getPhysicalSegment(0, nullptr));
    EXPECT_GE(segs[0].fIOVMAddr, 0x100000000ull);
    EXPECT_EQ(segs[1].fIOVMAddr, segs[0].fIOVMAddr + 3000);
    EXPECT_EQ(segs[2].fLength, 2 * PAGE_SIZE - 6000);
    EXPECT_EQ(dma64->complete(), kIOReturnSuccess);
    EXPECT_EQ(dma64->complete(), kIOReturnNotReady);
    IODMACommand::Segment32 s32[1];
    UInt32 n = 1;
    UInt64 off = 0;
    EXPECT_EQ(dma64->gen32IOVMSegments(&off, s32, &n), kIOReturnBadArgument); // wrong output kind
    dma64->clearMemoryDescriptor();
    dma64->release();

    // Big-endian 32-bit output, as a device's descriptor table wants it.
    IODMACommand* be = IODMACommand::withSpecification(IODMACommand::OutputBig32, 32, 0);
    be->setMemoryDescriptor(low);
    n = 1;
    off = 0;
    ASSERT_EQ(be->gen32IOVMSegments(&off, s32, &n), kIOReturnSuccess);
    EXPECT_EQ(__builtin_bswap32(s32[0].fIOVMAddr), low->getPhysicalSegment(0, nullptr));
    EXPECT_EQ(__builtin_bswap32(s32[0].fLength), 2 * PAGE_SIZE);
    be->release();
    high->release();
    low->release();
}

TEST_F(Memory, SubRangesAndCallerMemory)
{
    IOBufferMemoryDescriptor* md = IOBufferMemoryDescriptor::withCapacity(2 * PAGE_SIZE, kIODirectionInOut);
    auto* bytes = static_cast<uint8_t*>(md->getBytesNoCopy());
    for (unsigned i = 0; i < 2 * PAGE_SIZE; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    IOMemoryDescriptor* sub = IOMemoryDescriptor::withSubRange(md, PAGE_SIZE - 16, 32, kIODirectionIn);
    ASSERT_NE(sub, nullptr);
    IOByteCount len = 0;
    EXPECT_EQ(sub->getPhysicalSegment(0, &len), md->getPhysicalSegment(PAGE_SIZE - 16, nullptr));
    EXPECT_EQ(len, 16u); // ends at the page boundary
    EXPECT_EQ(sub->getPhysicalSegment(16, &len), md->getPhysicalSegment(PAGE_SIZE, nullptr));
    EXPECT_EQ(len, 16u);
    uint8_t out[40];
    EXPECT_EQ(sub->readBytes(0, out, sizeof out), 32u);
    EXPECT_EQ(out[0], static_cast<uint8_t>(PAGE_SIZE - 16));
    IOByteCount fileOffset = 0;
    EXPECT_GE(sub->getSharedMemoryFD(&fileOffset), 0);
    EXPECT_EQ(fileOffset, PAGE_SIZE - 16);
    EXPECT_EQ(IOMemoryDescriptor::withSubRange(md, PAGE_SIZE, 2 * PAGE_SIZE, kIODirectionIn), nullptr);

    EXPECT_EQ(sub->complete(), kIOReturnNotReady);
    EXPECT_EQ(sub->prepare(), kIOReturnSuccess);
    EXPECT_TRUE(md->isPrepared());
    EXPECT_EQ(sub->complete(), kIOReturnSuccess);
    EXPECT_FALSE(md->isPrepared());
    sub->release();
    md->release();

    std::vector<uint8_t> mine(6000, 0);
    IOMemoryDescriptor* general = IOMemoryDescriptor::withAddress(mine.data(), mine.size(), kIODirectionOut);
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->getSharedMemoryFD(nullptr), -1); // cannot be mapped into a program
    addr64_t pa = general->getPhysicalSegment(10, &len);
    uint8_t v = 0x42;
    IOPhysicalWrite(pa, &v, 1);
    EXPECT_EQ(mine[10], 0x42);
    IOMemoryMap* map = general->map();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getVirtualAddress(), reinterpret_cast<IOVirtualAddress>(mine.data()));
    map->release();
    general->release();
}

// Every kind of descriptor answers segment questions up to its own length and nothing past it,
// also where the memory behind goes on (a shortened buffer, a range of a larger one).
TEST_F(Memory, SegmentsEndAtTheDescriptorsEnd)
{
    std::vector<uint8_t> mine(6000, 0);
    IOMemoryDescriptor* general = IOMemoryDescriptor::withAddress(mine.data(), mine.size(), kIODirectionOut);
    IOBufferMemoryDescriptor* buffer =
        IOBufferMemoryDescriptor::withCapacity(2 * PAGE_SIZE, kIODirectionInOut);
    ASSERT_TRUE(general && buffer);
    auto* bytes = static_cast<uint8_t*>(buffer->getBytesNoCopy());
    IOMemoryDescriptor* sub = IOMemoryDescriptor::withSubRange(buffer, 8, 100, kIODirectionIn);
    ASSERT_NE(sub, nullptr);
    buffer->setLength(PAGE_SIZE + 10);
    struct Case
    {
        const char* name;
        IOMemoryDescriptor* md;
        uint8_t* base;
        IOByteCount length;
    } cases[] = {
        {"caller memory", general, mine.data(), mine.size()},
        {"shortened buffer", buffer, bytes, PAGE_SIZE + 10},
        {"range", sub, bytes + 8, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.md->getVirtualSegment(0, nullptr), c.base);
        EXPECT_NE(c.md->getPhysicalSegment(0, nullptr), 0u);
        IOByteCount len = 0;
        EXPECT_EQ(c.md->getVirtualSegment(c.length - 1, &len), c.base + c.length - 1);
        EXPECT_EQ(len, 1u);
        addr64_t last = c.md->getPhysicalSegment(c.length - 1, &len);
        EXPECT_EQ(len, 1u);
        uint8_t v = 0x5A;
        ASSERT_EQ(IOPhysicalWrite(last, &v, 1), 1u);
        EXPECT_EQ(c.base[c.length - 1], 0x5A);
        for (IOByteCount past : {c.length, c.length + 1})
        {
            len = 7;
            EXPECT_EQ(c.md->getVirtualSegment(past, &len), nullptr);
            EXPECT_EQ(len, 0u);
            len = 7;
            EXPECT_EQ(c.md->getPhysicalSegment(past, &len), 0u);
            EXPECT_EQ(len, 0u);
        }
        EXPECT_EQ(c.md->getPhysicalSegment(c.length, nullptr), 0u);

        // Reads and writes go through every segment and stop at the end.
        std::vector<uint8_t> in(c.length + 5), out(c.length + 5, 0);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(c.md->writeBytes(0, in.data(), in.size()), c.length);
        EXPECT_EQ(std::memcmp(c.base, in.data(), c.length), 0);
        EXPECT_EQ(c.md->readBytes(1, out.data(), out.size()), c.length - 1);
        EXPECT_EQ(std::memcmp(out.data(), in.data() + 1, c.length - 1), 0);
        EXPECT_EQ(out[c.length - 1], 0);
        EXPECT_EQ(c.md->writeBytes(c.length, in.data(), 1), 0u);
        EXPECT_EQ(c.md->readBytes(c.length, out.data(), 1), 0u);
        EXPECT_EQ(c.md->readBytes(0, nullptr, 1), 0u);
        EXPECT_EQ(c.md->writeBytes(0, nullptr, 1), 0u);
    }
    sub->release();
    buffer->release();
    general->release();
}

// Memory sealed for read-only sharing cannot be written by anyone who gets its file, however the
// file is reached: not through the descriptor, not through the descriptor opened anew through
// /proc, not by a shared writable mapping, not by a size change. The kernel side's own mapping
// stays writable, and readers see what it writes.
TEST_F(Memory, SealedSharedMemoryIsWritableOnlyByTheKernelSide)
{
    IOBufferMemoryDescriptor* md =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut | kIOMemoryKernelUserShared, PAGE_SIZE);
    ASSERT_NE(md, nullptr);
    IOMemoryDescriptor* sub = IOMemoryDescriptor::withSubRange(md, 64, 64, kIODirectionIn);
    ASSERT_NE(sub, nullptr);
    IOByteCount offset = 0;
    std::string why;
    const int fd = sub->sealSharedMemoryReadOnly(&offset, &why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(offset, 64u);
    EXPECT_EQ(md->sealSharedMemoryReadOnly(nullptr, &why), fd) << "sealing twice answers the same file";

    const uint8_t garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const int reopened = open(proc.c_str(), O_RDWR | O_CLOEXEC);
    for (int d : {fd, reopened})
    {
        SCOPED_TRACE(d == fd ? "the descriptor" : "the descriptor opened anew");
        if (d < 0)
            continue; // not even opened for writing
        EXPECT_LT(pwrite(d, garbage, sizeof garbage, 0), 0);
        void* p = mmap(nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, d, 0);
        EXPECT_EQ(p, MAP_FAILED);
        if (p != MAP_FAILED)
            munmap(p, PAGE_SIZE);
        EXPECT_NE(ftruncate(d, 2 * PAGE_SIZE), 0);
    }
    void* reader = mmap(nullptr, PAGE_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(reader, MAP_FAILED);
    EXPECT_NE(mprotect(reader, PAGE_SIZE, PROT_READ | PROT_WRITE), 0);
    static_cast<uint8_t*>(md->getBytesNoCopy())[100] = 0x5A;
    EXPECT_EQ(static_cast<const uint8_t*>(reader)[100], 0x5A);
    munmap(reader, PAGE_SIZE);
    if (reopened >= 0)
        ::close(reopened);
    sub->release();
    md->release();

    std::vector<uint8_t> mine(64, 0);
    IOMemoryDescriptor* general = IOMemoryDescriptor::withAddress(mine.data(), mine.size(), kIODirectionOut);
    EXPECT_EQ(general->sealSharedMemoryReadOnly(nullptr, &why), -1);
    EXPECT_FALSE(why.empty());
    general->release();
}

// Out of descriptors, memory meant for user programs is not made at all (a buffer no program
// could map would be handed out as if it could); kernel-only memory still is.
TEST_F(Memory, SharedMemoryIsNotMadeWithoutItsFile)
{
    // One made and freed first: the process's descriptor limit is raised once by now, and the
    // sanitizers have checked the class's type once (a check they cannot make without a
    // descriptor to spare; in a host that ran out of descriptors it failed as "invalid vptr").
    IOBufferMemoryDescriptor* first =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut | kIOMemoryKernelUserShared, PAGE_SIZE);
    ASSERT_NE(first, nullptr);
    first->release();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowest); // no descriptor to spare
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    IOBufferMemoryDescriptor* shared =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut | kIOMemoryKernelUserShared, PAGE_SIZE);
    IOBufferMemoryDescriptor* kernelOnly =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, PAGE_SIZE);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(shared, nullptr);
    ASSERT_NE(kernelOnly, nullptr);
    EXPECT_EQ(kernelOnly->getSharedMemoryFD(nullptr), -1);
    OSSafeRelease(shared);
    kernelOnly->release();
}

// The memory of a freed kernel-only buffer serves the next buffer of about its size: zero-filled
// again, the whole file and not only the new length, and with physical pages of its own laid out as
// the new buffer asks (one page a segment, or one segment aligned and placed within the mask).
TEST_F(Memory, KeptMemoryIsHandedOutZeroFilledWithItsOwnPhysicalPages)
{
    const vm_size_t first = 40 * PAGE_SIZE;
    struct Case
    {
        const char* what;
        IOOptionBits options;
        mach_vm_address_t mask;
        vm_size_t size; // of the second buffer
    } cases[] = {
        {"pages apart, same size", kIODirectionOut, 0xFFFFF000ull, first},
        {"pages apart, smaller and not page sized", kIODirectionIn, 0xFFFFF000ull, 25 * PAGE_SIZE + 100},
        {"contiguous, same size", kIODirectionOut | kIOMemoryPhysicallyContiguous, 0xFFFF0000ull, first},
        {"contiguous, smaller", kIODirectionIn | kIOMemoryPhysicallyContiguous, 0x0FFFF000ull,
         21 * PAGE_SIZE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        IOBufferMemoryDropKept();
        IOBufferMemoryDescriptor* old = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
            kernel_task, kIODirectionOut, first, 0xFFFFF000ull);
        ASSERT_NE(old, nullptr);
        void* oldBytes = old->getBytesNoCopy();
        std::memset(oldBytes, 0xAB, first);
        old->release();
        ASSERT_EQ(IOBufferMemoryKeptBlocks(), 1u);

        IOBufferMemoryDescriptor* md =
            IOBufferMemoryDescriptor::inTaskWithPhysicalMask(kernel_task, c.options, c.size, c.mask);
        ASSERT_NE(md, nullptr);
        EXPECT_EQ(IOBufferMemoryKeptBlocks(), 0u) << "the kept memory was not taken";
        EXPECT_EQ(md->getBytesNoCopy(), oldBytes);
        EXPECT_EQ(md->getLength(), c.size);
        EXPECT_TRUE(AllZero(md->getBytesNoCopy(), c.size));

        const uint64_t alignment = c.mask & (~c.mask + 1);
        const bool contiguous = c.options & kIOMemoryPhysicallyContiguous;
        std::vector<std::pair<addr64_t, IOByteCount>> segments;
        for (IOByteCount off = 0; off < c.size;)
        {
            IOByteCount len = 0;
            const addr64_t pa = md->getPhysicalSegment(off, &len);
            ASSERT_NE(pa, 0u) << off;
            EXPECT_EQ((pa + len - 1) & ~c.mask & ~(alignment - 1), 0u) << std::hex << pa;
            const uint32_t marker = 0xC0DE0000u | static_cast<uint32_t>(off / PAGE_SIZE);
            ASSERT_EQ(IOPhysicalWrite(pa, &marker, 4), 4u);
            uint32_t seen = 0;
            std::memcpy(&seen, static_cast<uint8_t*>(md->getBytesNoCopy()) + off, 4);
            EXPECT_EQ(seen, marker) << off;
            segments.emplace_back(pa, len);
            off += len;
        }
        EXPECT_EQ(segments.front().first % alignment, 0u);
        if (contiguous)
        {
            ASSERT_EQ(segments.size(), 1u);
            EXPECT_EQ(segments[0].second, c.size);
        }
        else
        {
            ASSERT_EQ(segments.size(), round_page(c.size) / PAGE_SIZE);
            for (size_t i = 1; i < segments.size(); ++i)
                EXPECT_NE(segments[i].first, segments[i - 1].first + PAGE_SIZE)
                    << "page " << i << " adjacent";
            EXPECT_EQ(segments.back().second, c.size - (segments.size() - 1) * PAGE_SIZE);
        }
        // Nothing of the old buffer's bytes is left in the file, past the new length either.
        const int fd = md->getSharedMemoryFD(nullptr);
        ASSERT_GE(fd, 0);
        struct stat st
        {
        };
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_GE(static_cast<vm_size_t>(st.st_size), round_page(c.size));
        std::vector<uint8_t> file(static_cast<size_t>(st.st_size));
        ASSERT_EQ(pread(fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
        EXPECT_EQ(std::count(file.begin(), file.end(), 0xAB), 0);
        md->release();
        EXPECT_EQ(IOBufferMemoryKeptBlocks(), 0u) << "memory whose file was handed out was kept";
    }
}

// Memory a program could reach is never kept for another buffer, however it got there: its file
// handed out (for the buffer or a range of it), sealed for reading, or the buffer made to be shared
// with programs. A program holding a mapping of it is not disturbed by the next buffer.
TEST_F(Memory, MemoryAProgramCouldReachIsNeverKept)
{
    const vm_size_t size = 32 * PAGE_SIZE;
    enum How
    {
        kFileHandedOut,
        kRangeHandedOut,
        kSealed,
        kMadeShared
    };
    for (How how : {kFileHandedOut, kRangeHandedOut, kSealed, kMadeShared})
    {
        SCOPED_TRACE(how);
        IOBufferMemoryDropKept();
        IOBufferMemoryDescriptor* md = IOBufferMemoryDescriptor::withOptions(
            kIODirectionInOut | (how == kMadeShared ? kIOMemoryKernelUserShared : 0), size);
        ASSERT_NE(md, nullptr);
        IOMemoryDescriptor* sub = IOMemoryDescriptor::withSubRange(md, 0, size, kIODirectionIn);
        ASSERT_NE(sub, nullptr);
        std::string why;
        int fd = -1;
        switch (how)
        {
        case kFileHandedOut:
        case kMadeShared:
            fd = md->getSharedMemoryFD(nullptr);
            break;
        case kRangeHandedOut:
            fd = sub->getSharedMemoryFD(nullptr);
            break;
        case kSealed:
            fd = md->sealSharedMemoryReadOnly(nullptr, &why);
            break;
        }
        ASSERT_GE(fd, 0) << why;
        // The program's copy of the file and its mapping outlive the buffer.
        const int programFD = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(programFD, 0);
        void* program = mmap(nullptr, size, PROT_READ, MAP_SHARED, programFD, 0);
        ASSERT_NE(program, MAP_FAILED);
        std::memset(md->getBytesNoCopy(), 0x11, size);
        sub->release();
        md->release();
        EXPECT_EQ(IOBufferMemoryKeptBlocks(), 0u);

        IOBufferMemoryDescriptor* next = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, size);
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(AllZero(next->getBytesNoCopy(), size));
        std::memset(next->getBytesNoCopy(), 0x22, size);
        EXPECT_EQ(static_cast<const uint8_t*>(program)[0], 0x11);
        EXPECT_EQ(static_cast<const uint8_t*>(program)[size - 1], 0x11);
        next->release();
        munmap(program, size);
        ::close(programFD);
    }
}

// What is kept is bounded: a few blocks, none small or huge, a cap on their bytes, the oldest
// giving way; and kept memory serves only a buffer needing at least half of it.
TEST_F(Memory, KeptMemoryIsBounded)
{
    auto makeAndFree = [](vm_size_t size, int count)
    {
        std::vector<IOBufferMemoryDescriptor*> made;
        for (int i = 0; i < count; ++i)
            made.push_back(IOBufferMemoryDescriptor::withCapacity(size, kIODirectionOut));
        for (auto* md : made)
        {
            EXPECT_NE(md, nullptr);
            OSSafeRelease(md);
        }
    };
    makeAndFree(4 * PAGE_SIZE, 3);
    EXPECT_EQ(IOBufferMemoryKeptBlocks(), 0u) << "small buffers are cheap to make anew";
    makeAndFree(17ull << 20, 1);
    EXPECT_EQ(IOBufferMemoryKeptBlocks(), 0u) << "a huge buffer is not kept";
    // A kept block of 40 pages: a buffer of 16 pages does not take it, one of 20 pages does.
    makeAndFree(40 * PAGE_SIZE, 1);
    ASSERT_EQ(IOBufferMemoryKeptBlocks(), 1u);
    IOBufferMemoryDescriptor* small = IOBufferMemoryDescriptor::withCapacity(16 * PAGE_SIZE, kIODirectionOut);
    EXPECT_EQ(IOBufferMemoryKeptBlocks(), 1u);
    IOBufferMemoryDescriptor* half = IOBufferMemoryDescriptor::withCapacity(20 * PAGE_SIZE, kIODirectionOut);
    EXPECT_EQ(IOBufferMemoryKeptBlocks(), 0u);
    OSSafeRelease(small);
    OSSafeRelease(half);
    EXPECT_EQ(IOBufferMemoryKeptBlocks(), 2u);

    makeAndFree(16 * PAGE_SIZE, 20);
    EXPECT_EQ(IOBufferMemoryKeptBlocks(), 8u);
    makeAndFree(12ull << 20, 4);
    EXPECT_EQ(IOBufferMemoryKeptBlocks(), 2u) << "no more than 32 MB kept";
    IOBufferMemoryDropKept();
    EXPECT_EQ(IOBufferMemoryKeptBlocks(), 0u);
}

// A range of a task's memory by address: the kernel's, and a program's only when the program is
// this very process (the in-process transport); another process's memory is not reachable so.
TEST_F(Memory, AddressRangesOfTasks)
{
    std::vector<uint8_t> mine(100, 7);
    task here{getuid(), static_cast<int32_t>(getpid()), false};
    task elsewhere{getuid(), static_cast<int32_t>(getpid()) + 1, false};
    const auto address = static_cast<mach_vm_address_t>(reinterpret_cast<uintptr_t>(mine.data()));
    for (task_t t : {kernel_task, &here})
    {
        IOMemoryDescriptor* md =
            IOMemoryDescriptor::withAddressRange(address, mine.size(), kIODirectionOut, t);
        ASSERT_NE(md, nullptr);
        uint8_t b = 0;
        EXPECT_EQ(md->readBytes(99, &b, 1), 1u);
        EXPECT_EQ(b, 7);
        md->release();
    }
    EXPECT_EQ(IOMemoryDescriptor::withAddressRange(address, mine.size(), kIODirectionOut, &elsewhere),
              nullptr);
}
