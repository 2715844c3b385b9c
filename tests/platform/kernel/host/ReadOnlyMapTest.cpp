// The kernel end itself hands a read-only descriptor of sealed memory for a block the driver maps
// read-only, so a program cannot make such a block writable whatever transport carries the
// descriptor, not even by opening the descriptor anew through /proc.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "IOKit/IOKitLib.h"
#include "IOKit/IOKitTransport.h"
#include "TestKernelService.h"
#include "IOKitWire/IOKitMessage.h"

namespace
{
// The in-process transport, noting how the descriptor of each mapped block can be used.
class Observing : public IOKitTransport
{
public:
    struct Seen
    {
        int accessMode = -1;           // O_RDONLY, O_RDWR, ...
        bool sharedWritable = false;   // a shared writable mapping of it could be made
        bool reopenedWritable = false; // ... or of it opened anew for writing through /proc
    };

    static bool SharedWritable(int fd)
    {
        void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return false;
        munmap(p, 4096);
        return true;
    }

    bool call(const IOKitMessage& request, IOKitMessage& reply) override
    {
        if (!fInner->call(request, reply))
            return false;
        if (reply.fds.size() == 1)
        {
            Seen s;
            s.accessMode = fcntl(reply.fds[0], F_GETFL) & O_ACCMODE;
            s.sharedWritable = SharedWritable(reply.fds[0]);
            const std::string proc = "/proc/self/fd/" + std::to_string(reply.fds[0]);
            const int again = open(proc.c_str(), O_RDWR | O_CLOEXEC);
            s.reopenedWritable = again >= 0 && SharedWritable(again);
            if (again >= 0)
                ::close(again);
            fSeen.push_back(s);
        }
        return true;
    }

    std::shared_ptr<IOKitTransport> fInner = IOKitCreateInProcessTransport();
    std::vector<Seen> fSeen;
};
} // namespace

TEST(KernelReadOnlyMapping, ReadOnlyBlocksComeAsReadOnlyDescriptors)
{
    TestKernel::PublishService("readonly-map");
    auto observing = std::make_shared<Observing>();
    IOKitSetTransport(observing);
    CFMutableDictionaryRef matching = IOServiceMatching("TestUCService");
    io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, matching);
    ASSERT_NE(s, IO_OBJECT_NULL);
    io_connect_t c = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceOpen(s, mach_task_self(), 0x54455354, &c), kIOReturnSuccess);

    struct Case
    {
        uint32_t type;
        int accessMode;
        bool sharedWritable;
    } cases[] = {{1, O_RDWR, true}, {2, O_RDONLY, false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE("memory type " + std::to_string(k.type));
        observing->fSeen.clear();
        mach_vm_address_t addr = 0;
        mach_vm_size_t size = 0;
        ASSERT_EQ(IOConnectMapMemory64(c, k.type, mach_task_self(), &addr, &size, kIOMapAnywhere),
                  kIOReturnSuccess);
        ASSERT_EQ(observing->fSeen.size(), 1u);
        EXPECT_EQ(observing->fSeen[0].accessMode, k.accessMode);
        EXPECT_EQ(observing->fSeen[0].sharedWritable, k.sharedWritable);
        EXPECT_EQ(observing->fSeen[0].reopenedWritable, k.sharedWritable);
        // The program's own mapping follows the descriptor.
        void* page = reinterpret_cast<void*>(static_cast<uintptr_t>(addr) & ~uintptr_t(4095));
        EXPECT_EQ(mprotect(page, 4096, PROT_READ | PROT_WRITE) == 0, k.sharedWritable);
        EXPECT_EQ(IOConnectUnmapMemory64(c, k.type, mach_task_self(), addr), kIOReturnSuccess);
    }
    // The kernel still writes a read-only block, and the program sees it.
    mach_vm_address_t status = 0;
    mach_vm_size_t statusSize = 0;
    ASSERT_EQ(IOConnectMapMemory64(c, 2, mach_task_self(), &status, &statusSize, kIOMapAnywhere),
              kIOReturnSuccess);
    TestKernel::WriteStatusBlock(3, {0x5A});
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(status))[3], 0x5A);
    EXPECT_EQ(IOConnectUnmapMemory64(c, 2, mach_task_self(), status), kIOReturnSuccess);

    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
    IOObjectRelease(s);
    IOKitSetTransport(nullptr);
}
