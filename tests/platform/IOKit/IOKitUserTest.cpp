/*
 * Drives the IOKit calls as a program makes them, against services that TestKernel publishes, and
 * compares what the program sees with what the kernel side holds. FindService publishes a service
 * and looks it up, and the Connection fixture opens it for the tests that need a connection.
 * Notifications pass through a port whose source sits on a run loop, so a test has to add the
 * source and then run that loop, mostly through RunUntil, before a callback can fire. The last
 * test replaces the transport under these calls and then removes it, which ends the handles
 * obtained through it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "IOKit/IOKitLib.h"
#include "IOKit/IOKitTransport.h"
#include "BoundedWait.h"
#include "TestKernelService.h"

namespace
{
const uint32_t kType = 0x54455354; // 'TEST'

// The caller owns the string and has to release it; putting it into a CF dictionary adds a
// reference of the dictionary's own.
CFStringRef Str(const char* s)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8);
}

// Publishes a new service on each call, then matches on class and name together, since the class
// alone would also fit services left by other tests. The caller releases the service it gets.
io_service_t FindService(const char* name)
{
    TestKernel::PublishService(name);
    CFMutableDictionaryRef m = IOServiceMatching("TestUCService");
    CFStringRef n = Str(name);
    CFStringRef k = Str("IONameMatch");
    CFDictionarySetValue(m, k, n);
    CFRelease(n);
    CFRelease(k);
    // The lookup consumes the reference to the matching dictionary, so releasing it here would be
    // one release too many.
    return IOServiceGetMatchingService(kIOMasterPortDefault, m);
}

// Gives each test a freshly published service with an open connection. A failed assertion in SetUp
// skips the test body, but TearDown still runs.
class Connection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fService = FindService("svc");
        ASSERT_NE(fService, IO_OBJECT_NULL);
        ASSERT_EQ(IOServiceOpen(fService, mach_task_self(), kType, &fConnect), kIOReturnSuccess);
    }
    void TearDown() override
    {
        // Still zero when the open in SetUp failed, and then there is nothing to close.
        if (fConnect)
            IOServiceClose(fConnect);
        IOObjectRelease(fService);
    }
    io_service_t fService = 0;
    io_connect_t fConnect = 0;
};

// Runs the current run loop until done() or about five seconds have passed.
template <class F> bool RunUntil(F done)
{
    // The last argument makes a pass return once it has handled a source, so done() is asked again
    // right after a delivery. Idle passes last 0.1 s, and 50 of them make the five seconds. A mode
    // without sources returns at once, so the port's source has to be added before waiting here.
    for (int i = 0; i < 50 && !done(); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    // Asked once more because the fiftieth pass may be the one that made it true.
    return done();
}
} // namespace

TEST(IOKitUser, MatchingAndRegistryReads)
{
    io_service_t s = FindService("reader");
    ASSERT_NE(s, IO_OBJECT_NULL);
    io_name_t name;
    ASSERT_EQ(IOObjectGetClass(s, name), kIOReturnSuccess);
    EXPECT_STREQ(name, "TestUCService");
    EXPECT_TRUE(IOObjectConformsTo(s, "IOService"));
    EXPECT_TRUE(IOObjectConformsTo(s, "IORegistryEntry"));
    // Conformance follows the chain of superclasses, and a user client is not among those of this
    // service.
    EXPECT_FALSE(IOObjectConformsTo(s, "IOUserClient"));
    ASSERT_EQ(IORegistryEntryGetName(s, name), kIOReturnSuccess);
    EXPECT_STREQ(name, "reader");
    ASSERT_EQ(IORegistryEntryGetLocationInPlane(s, kIOServicePlane, name), kIOReturnSuccess);
    EXPECT_STREQ(name, "7");

    // Properties arrive as CF values of the matching kinds.
    CFStringRef key = Str("Number");
    CFTypeRef v = IORegistryEntryCreateCFProperty(s, key, kCFAllocatorDefault, 0);
    CFRelease(key);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(CFGetTypeID(v), CFNumberGetTypeID());
    SInt32 n32 = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n32);
    // The property is an unsigned 32-bit number. Read as signed it is -2, and the cast turns it
    // back into 0xFFFFFFFE for the comparison.
    EXPECT_EQ(static_cast<uint32_t>(n32), 0xFFFFFFFEu);
    CFRelease(v);
    key = Str("Wide");
    v = IORegistryEntryCreateCFProperty(s, key, kCFAllocatorDefault, 0);
    CFRelease(key);
    SInt64 n64 = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n64);
    // This value needs 33 bits: cut to 32 on its way it would arrive as 0x23456789.
    EXPECT_EQ(n64, 0x123456789LL);
    CFRelease(v);

    CFMutableDictionaryRef all = nullptr;
    ASSERT_EQ(IORegistryEntryCreateCFProperties(s, &all, kCFAllocatorDefault, 0), kIOReturnSuccess);
    CFStringRef kText = Str("Text"), kFlag = Str("Flag"), kBytes = Str("Bytes"), kDict = Str("Dict"),
                kNone = Str("None");
    // Values got from the dictionary are borrowed from it: they are not released here, and they
    // must not be used after the dictionary is released below.
    auto text = static_cast<CFStringRef>(CFDictionaryGetValue(all, kText));
    char buf[32];
    ASSERT_TRUE(CFStringGetCString(text, buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "hello");
    // There is a single true object in CF, so comparing pointers is enough.
    EXPECT_EQ(CFDictionaryGetValue(all, kFlag), kCFBooleanTrue);
    auto bytes = static_cast<CFDataRef>(CFDictionaryGetValue(all, kBytes));
    ASSERT_EQ(CFDataGetLength(bytes), 3);
    EXPECT_EQ(CFDataGetBytePtr(bytes)[2], 3);
    EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(all, kDict)), CFDictionaryGetTypeID());
    EXPECT_EQ(IORegistryEntryCreateCFProperty(s, kNone, kCFAllocatorDefault, 0), nullptr);
    for (CFStringRef k : {kText, kFlag, kBytes, kDict, kNone})
        CFRelease(k);
    CFRelease(all);

    // The service is among its provider's children.
    io_registry_entry_t parent = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryEntryGetParentEntry(s, kIOServicePlane, &parent), kIOReturnSuccess);
    ASSERT_EQ(IORegistryEntryGetName(parent, name), kIOReturnSuccess);
    EXPECT_STREQ(name, "IOResources");
    io_iterator_t kids = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryEntryGetChildIterator(parent, kIOServicePlane, &kids), kIOReturnSuccess);
    bool found = false;
    // Runs to the end even after a hit, because every child handed out is a reference that has to
    // be given back.
    while (io_object_t k = IOIteratorNext(kids))
    {
        found = found || IOObjectIsEqualTo(k, s);
        IOObjectRelease(k);
    }
    EXPECT_TRUE(found);
    IOObjectRelease(kids);
    IOObjectRelease(parent);

    io_iterator_t none = IO_OBJECT_NULL;
    // Finding nothing counts as success: the caller gets an empty iterator, which still has to be
    // released.
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("NoSuchClass"), &none),
              kIOReturnSuccess);
    EXPECT_EQ(IOIteratorNext(none), IO_OBJECT_NULL);
    IOObjectRelease(none);
    EXPECT_EQ(IOObjectRelease(s), kIOReturnSuccess);
    EXPECT_NE(IOObjectRelease(s), kIOReturnSuccess); // the last reference is gone
}

TEST_F(Connection, EachMethodKindWithSizeChecks)
{
    // Structure in, structure out.
    uint32_t in[2] = {40, 2};
    uint32_t out = 0;
    // Goes in as the room available and comes back as the bytes written.
    size_t outSize = sizeof out;
    EXPECT_EQ(IOConnectCallStructMethod(fConnect, 0, in, sizeof in, &out, &outSize), kIOReturnSuccess);
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(outSize, 4u);
    // One row is one structure call: the selector, the sizes offered and the result expected. The
    // contents do not matter, as the input is filled with sevens; the sizes decide, except for
    // selector 3, which reports its own result, and 99, which does not exist.
    struct Case
    {
        uint32_t selector;
        size_t inSize, outSize;
        IOReturn expect;
    } cases[] = {
        {0, 4, 4, kIOReturnBadArgument},                               // input short
        {0, 8, 8, kIOReturnBadArgument},                               // output of the wrong size
        {1, 4, 0, kIOReturnSuccess},                                   // scalar in (none) + structure in
        {1, 8, 0, kIOReturnBadArgument}, {2, 0, 12, kIOReturnSuccess}, // scalar in (none) + structure out
        {2, 0, 4, kIOReturnBadArgument}, {3, 0, 0, kIOReturnNoPower}, // no arguments: the method's own result
        {4, 0, 4, kIOReturnSuccess},                                  // variable input size
        {4, 1000, 4, kIOReturnSuccess},  {99, 0, 0, kIOReturnUnsupported},
    };
    std::vector<uint8_t> inBuf(1000, 7), outBuf(16);
    for (const Case& c : cases)
    {
        // The call writes the size back through the pointer, so it gets a copy and the row stays
        // as it was.
        size_t o = c.outSize;
        EXPECT_EQ(IOConnectCallStructMethod(fConnect, c.selector, inBuf.data(), c.inSize, outBuf.data(), &o),
                  c.expect)
            << "selector " << c.selector << " in " << c.inSize;
    }
    // The table checks the result code alone. Selector 4 answers with the number of input bytes it
    // saw, which shows that all 1000 reached the method.
    size_t o = 4;
    IOConnectCallStructMethod(fConnect, 4, inBuf.data(), 1000, outBuf.data(), &o);
    uint32_t counted;
    std::memcpy(&counted, outBuf.data(), 4);
    EXPECT_EQ(counted, 1000u);
    o = 12;
    ASSERT_EQ(IOConnectCallStructMethod(fConnect, 2, nullptr, 0, outBuf.data(), &o), kIOReturnSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(outBuf.data()), o), "twelve bytes");

    // Old entry point, as older callers use it.
    IOByteCount oldOut = 4;
    EXPECT_EQ(IOConnectMethodStructureIStructureO(fConnect, 0, 8, &oldOut, in, &out), kIOReturnSuccess);
    EXPECT_EQ(out, 42u);

    // Scalars through a dispatch record: exact counts.
    uint64_t sIn[3] = {6, 7, 0};
    uint64_t sOut[2] = {};
    uint32_t nOut = 2;
    EXPECT_EQ(IOConnectCallScalarMethod(fConnect, 10, sIn, 2, sOut, &nOut), kIOReturnSuccess);
    EXPECT_EQ(sOut[0], 13u);
    EXPECT_EQ(sOut[1], 42u);
    // The count is written back by the call, so it is set again before the next one.
    nOut = 2;
    EXPECT_EQ(IOConnectCallScalarMethod(fConnect, 10, sIn, 3, sOut, &nOut), kIOReturnBadArgument);
    // Room for one result where the method returns two: a short output is refused, not cut off.
    nOut = 1;
    EXPECT_EQ(IOConnectCallScalarMethod(fConnect, 10, sIn, 2, sOut, &nOut), kIOReturnBadArgument);
    EXPECT_EQ(IOConnectCallScalarMethod(fConnect, 11, sIn, 2, sOut, &nOut), kIOReturnUnsupported);
    // Bad calls are refused before they leave.
    EXPECT_EQ(IOConnectCallStructMethod(fConnect, 0, nullptr, 8, &out, &outSize), kIOReturnBadArgument);
    EXPECT_EQ(IOConnectCallStructMethod(0, 0, in, 8, &out, &outSize), kIOReturnBadArgument);
}

// Looks at the same memory from both ends: through the address mapped into the program, and
// through TestKernel, which reads and writes the kernel's side of it.
TEST_F(Connection, MappedMemoryIsSharedBothWays)
{
    // An output: with kIOMapAnywhere the place is chosen for the caller.
    mach_vm_address_t addr = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory64(fConnect, 1, mach_task_self(), &addr, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    EXPECT_EQ(size, TestKernel::kSharedBlockSize);
    auto* block = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr));
    // User to kernel.
    std::memcpy(block + 100, "user", 4);
    // Read through the kernel's side and not through the mapping, so a mapping that was merely a
    // copy would fail here.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(TestKernel::ReadSharedBlock().data()) + 100, 4), "user");
    // Kernel to user, written by a method and by the kernel directly.
    uint32_t word = 0x11223344;
    // Selector 1 stores its four input bytes at the start of the shared block, where the existing
    // mapping must show them without being made again.
    EXPECT_EQ(IOConnectCallStructMethod(fConnect, 1, &word, 4, nullptr, nullptr), kIOReturnSuccess);
    uint32_t seen;
    std::memcpy(&seen, block, 4);
    EXPECT_EQ(seen, 0x11223344u);
    // Two bytes from offset size - 2 put 0xCD into the very last byte, so the mapping has to reach
    // the end of the block.
    TestKernel::WriteSharedBlock(TestKernel::kSharedBlockSize - 2, {0xAB, 0xCD});
    EXPECT_EQ(block[TestKernel::kSharedBlockSize - 1], 0xCD);

    // The status block is mapped read-only: the kernel's writes show, the program cannot write.
    mach_vm_address_t status = 0;
    mach_vm_size_t statusSize = 0;
    ASSERT_EQ(IOConnectMapMemory64(fConnect, 2, mach_task_self(), &status, &statusSize, kIOMapAnywhere),
              kIOReturnSuccess);
    EXPECT_EQ(statusSize, TestKernel::kStatusBlockSize);
    TestKernel::WriteStatusBlock(0, {9});
    EXPECT_EQ(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(status))[0], 9);
    // Tries a write to the read-only page without crashing the test: a plain store would raise a
    // signal, while read() has the system do the copying and reports EFAULT. The byte has to be in
    // the pipe first, or read() would block.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(read(fds[0], reinterpret_cast<void*>(static_cast<uintptr_t>(status)), 1), -1);
    // Checked before the two close calls, which may change errno.
    EXPECT_EQ(errno, EFAULT);
    close(fds[0]);
    close(fds[1]);

    mach_vm_address_t other = 0;
    mach_vm_size_t otherSize = 0;
    EXPECT_EQ(IOConnectMapMemory64(fConnect, 3, mach_task_self(), &other, &otherSize, kIOMapAnywhere),
              kIOReturnVMError); // memory that cannot be shared is refused
    EXPECT_EQ(IOConnectMapMemory64(fConnect, 9, mach_task_self(), &other, &otherSize, kIOMapAnywhere),
              kIOReturnUnsupported);

    EXPECT_EQ(IOConnectUnmapMemory64(fConnect, 1, mach_task_self(), addr), kIOReturnSuccess);
    // The first unmap ended the mapping, so the same address is now unknown, and the block pointer
    // must not be used from here on.
    EXPECT_EQ(IOConnectUnmapMemory64(fConnect, 1, mach_task_self(), addr), kIOReturnBadArgument);
    // Mappings end one by one: giving up type 1 left the status block in place.
    EXPECT_EQ(IOConnectUnmapMemory64(fConnect, 2, mach_task_self(), status), kIOReturnSuccess);
}

// Sets up the whole path of a driver message: a port, its source on this thread's run loop, a
// callback on the port, and the port named to the connection. Messages are sent after that, so
// none can arrive before there is someone to take it.
TEST_F(Connection, DriverMessagesArriveOnTheRunLoop)
{
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    // Keeps a copy of each message and the thread that delivered it, so the checks can be made
    // after the callback has returned.
    struct Received
    {
        std::vector<std::vector<uint8_t>> messages;
        std::thread::id thread;
        static void Callback(void* refcon, const void* msg, size_t size)
        {
            auto* r = static_cast<Received*>(refcon);
            auto* b = static_cast<const uint8_t*>(msg);
            r->messages.emplace_back(b, b + size);
            r->thread = std::this_thread::get_id();
        }
    } received;
    IONotificationPortSetMessageCallback(port, Received::Callback, &received);
    mach_port_t name = IONotificationPortGetMachPort(port);
    // The last argument is a reference of the caller's choosing, and it comes back in each
    // message: it is word 6 below.
    ASSERT_EQ(IOConnectSetNotificationPort(fConnect, 0, name, 0x1234), kIOReturnSuccess);

    TestKernel::SendNotificationFromKernelThread(2, 0x88);
    ASSERT_TRUE(RunUntil([&] { return !received.messages.empty(); }));
    // Sent on a kernel thread but delivered on the one that runs the loop.
    EXPECT_EQ(received.thread, std::this_thread::get_id());
    // Refers into the vector, so it must not be used once another message arrives: growing the
    // vector can move its elements.
    const std::vector<uint8_t>& m = received.messages[0];
    ASSERT_EQ(m.size(), 36u);
    // Nine words of four bytes make the 36: six of message header, then the reference and the two
    // arguments given to the sender.
    uint32_t words[9];
    std::memcpy(words, m.data(), 36);
    EXPECT_EQ(words[0], 19u);  // copy-send bits
    EXPECT_EQ(words[1], 36u);  // size as received
    EXPECT_EQ(words[2], name); // remote port
    EXPECT_EQ(words[5], 0u);   // id
    EXPECT_EQ(words[6], 0x1234u);
    EXPECT_EQ(words[7], 2u);
    EXPECT_EQ(words[8], 0x88u);

    // A method that sends while it runs: the message waits for the run loop.
    uint64_t args[2] = {3, 7};
    uint32_t none = 0;
    EXPECT_EQ(IOConnectCallScalarMethod(fConnect, 5, args, 2, nullptr, &none), kIOReturnSuccess);
    // Still one: the call has returned with its message queued, and the callback runs in the next
    // turn of the loop.
    EXPECT_EQ(received.messages.size(), 1u);
    ASSERT_TRUE(RunUntil([&] { return received.messages.size() == 2; }));

    // The callback writes to a local of this test, so the port has to go before the test returns.
    // The connection is still open and still names the port when the next message is sent.
    IONotificationPortDestroy(port);
    TestKernel::SendNotificationFromKernelThread(1, 0); // to a port that is gone: dropped
}

// A port destroyed on another thread while its message is being delivered: the destruction waits
// for the callback, whose owner is freed by the destroying thread as soon as it returns.
TEST(IOKitUser, DestroyingAPortWaitsForTheDeliveryUnderWay)
{
    struct Owner
    {
        int handled = 0;
    };
    // State shared by the callback and the thread it starts. That thread frees the owner, and the
    // callback uses the owner after its wait, so an early return from the destruction shows up as
    // destroyedDuringCallback.
    struct Delivery
    {
        IONotificationPortRef port = nullptr;
        Owner* owner = new Owner;
        std::thread destroyer;
        // Atomic because the callback polls it while the destroying thread sets it.
        std::atomic<bool> destroyed{false};
        bool destroyedDuringCallback = false;
        int calls = 0;
        static void Callback(void* refcon, const void*, size_t)
        {
            auto* d = static_cast<Delivery*>(refcon);
            // A second delivery is counted and does no more: assigning to a std::thread that is
            // still joinable would end the program.
            if (++d->calls > 1)
                return;
            d->destroyer = std::thread(
                [d]
                {
                    IONotificationPortDestroy(d->port);
                    delete d->owner; // what the callback reaches goes with the port
                    d->destroyed = true;
                });
            // Long enough for a destruction that does not wait to have returned.
            for (int i = 0; i < 40 && !d->destroyed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Noted now, because the flag rightly becomes true once the callback has returned.
            d->destroyedDuringCallback = d->destroyed;
            ++d->owner->handled; // freed memory, were the port gone already
        }
    } d;
    d.port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(d.port, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(d.port),
                       kCFRunLoopDefaultMode);
    IONotificationPortSetMessageCallback(d.port, Delivery::Callback, &d);
    std::vector<uint8_t> message(36, 0);
    IOKitDeliverPortMessage(IONotificationPortGetMachPort(d.port), std::vector<uint8_t>(message));
    // A second message stays queued while the first is delivered; the final count of 1 shows that
    // it was dropped with the port.
    IOKitDeliverPortMessage(IONotificationPortGetMachPort(d.port), std::move(message));
    // Kept for later instead of asserted here: a failed assertion returns from the test, and the
    // thread in d has to be joined before d is destroyed.
    const bool delivered = RunUntil([&] { return d.calls > 0; });
    testsupport::JoinWithin(d.destroyer, testsupport::kGuardMs, "the port's destruction");
    ASSERT_TRUE(delivered) << "the message was never delivered";
    EXPECT_FALSE(d.destroyedDuringCallback) << "the port went while its callback still ran";
    EXPECT_TRUE(d.destroyed);
    EXPECT_EQ(d.calls, 1) << "nothing is delivered once the port is being destroyed";
}

// A port's source moved from one run loop to another while the first delivers its queue (a program
// choosing another run loop for its notifications): what is still queued arrives on the new loop's
// thread, none of it on the old one's.
TEST(IOKitUser, MessagesQueuedWhenTheSourceMovesArriveOnTheNewRunLoop)
{
    // The first delivery, on the old loop's thread, moves the source to the loop in "to"; the
    // later ones just record where they ran. With three messages the expected order is old, new,
    // new.
    struct Moving
    {
        IONotificationPortRef port = nullptr;
        CFRunLoopRef to = nullptr;
        // Both threads add to the list while the test thread also counts it.
        std::mutex lock;
        std::vector<std::thread::id> threads; // of each delivery
        static void Callback(void* refcon, const void*, size_t)
        {
            auto* m = static_cast<Moving*>(refcon);
            std::lock_guard<std::mutex> g(m->lock);
            m->threads.push_back(std::this_thread::get_id());
            if (m->threads.size() > 1)
                return;
            // Runs inside a delivery, so the current loop is the old one. The source leaves it
            // before it joins the other, and the two messages still queued have to follow.
            CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(m->port),
                                  kCFRunLoopDefaultMode);
            CFRunLoopAddSource(m->to, IONotificationPortGetRunLoopSource(m->port), kCFRunLoopDefaultMode);
        }
        size_t Count()
        {
            std::lock_guard<std::mutex> g(lock);
            return threads.size();
        }
    } m;
    m.to = CFRunLoopGetCurrent();
    m.port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(m.port, nullptr);
    IONotificationPortSetMessageCallback(m.port, Moving::Callback, &m);
    // Queued before the old loop gets the source: it finds all three at once.
    for (int i = 0; i < 3; ++i)
        IOKitDeliverPortMessage(IONotificationPortGetMachPort(m.port), std::vector<uint8_t>(36, 0));
    std::atomic<bool> stop{false};
    // Written by the other thread and read after that thread is joined, so it needs no lock.
    std::thread::id old;
    std::thread loop(
        [&]
        {
            old = std::this_thread::get_id();
            CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(m.port),
                               kCFRunLoopDefaultMode);
            // Short runs let the thread notice the stop flag. Once the source has moved away, the
            // runs return at once.
            while (!stop)
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        });
    // This loop has the source only once the first delivery moved it: until then its runs return
    // at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    // Bounded by time, so a lost message fails the test instead of hanging it.
    while (m.Count() < 3 && std::chrono::steady_clock::now() < deadline)
    {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Taken before the cleanup and asserted after it, since leaving the test with the thread
    // unjoined would end the program.
    const bool all = m.Count() == 3;
    stop = true;
    testsupport::JoinWithin(loop, testsupport::kGuardMs, "the old run loop's thread");
    CFRunLoopRemoveSource(m.to, IONotificationPortGetRunLoopSource(m.port), kCFRunLoopDefaultMode);
    IONotificationPortDestroy(m.port);
    ASSERT_TRUE(all) << "delivered " << m.Count() << " of 3 messages";
    EXPECT_EQ(m.threads[0], old);
    EXPECT_EQ(m.threads[1], std::this_thread::get_id()) << "delivered on the old run loop after the move";
    EXPECT_EQ(m.threads[2], std::this_thread::get_id()) << "delivered on the old run loop after the move";
}

// A callback that destroys its own port returns at once, also when another port's callback
// destroys it from inside one of its callbacks on the same thread (a nested run of the run loop);
// what was still queued is dropped. Run on a thread of its own: a destruction that waited for
// itself would never end.
TEST(IOKitUser, ACallbackDestroyingItsOwnPortDoesNotWaitForItself)
{
    struct Case
    {
        const char* what;
        bool nested; // the port's callback runs the loop, where the other port's destroys it
    };
    for (const Case& c : {Case{"from its callback", false}, Case{"from a callback nested in its own", true}})
    {
        SCOPED_TRACE(c.what);
        // Runs both variants. Directly, the port's callback destroys its port. Nested, the
        // callback queues a message for the other port and runs the loop, and that port's callback
        // does it: depth is 1 at that moment, which is how destroyedInside becomes true.
        struct Own
        {
            IONotificationPortRef port = nullptr, other = nullptr;
            bool nested = false;
            int calls = 0;
            bool destroyed = false;
            bool destroyedInside = false; // while the port's callback ran on this thread
            int depth = 0;
            void Destroy()
            {
                // Makes a further call harmless, as a port may be destroyed just once.
                if (destroyed)
                    return;
                // Read before the destruction: a depth above zero means that the port's own
                // callback is still on this thread's stack.
                destroyedInside = depth > 0;
                IONotificationPortDestroy(port);
                destroyed = true;
            }
            static void Callback(void* refcon, const void*, size_t)
            {
                auto* o = static_cast<Own*>(refcon);
                ++o->calls;
                ++o->depth;
                if (o->nested)
                {
                    IOKitDeliverPortMessage(IONotificationPortGetMachPort(o->other),
                                            std::vector<uint8_t>(36, 0));
                    // The inner run of the loop. It ends when the other port's callback has
                    // destroyed this one, and control then returns into a callback whose port is
                    // gone.
                    RunUntil([&] { return o->destroyed; });
                }
                else
                    o->Destroy();
                // Touches the test's own object and not the port, so it is valid after the
                // destruction.
                --o->depth;
            }
            static void OtherCallback(void* refcon, const void*, size_t)
            {
                static_cast<Own*>(refcon)->Destroy();
            }
        } o;
        o.nested = c.nested;
        std::thread loop(
            [&o]
            {
                o.port = IONotificationPortCreate(kIOMasterPortDefault);
                o.other = IONotificationPortCreate(kIOMasterPortDefault);
                // Leaving early keeps destroyed false, and the checks after the join report it.
                if (!o.port || !o.other)
                    return;
                // Both sources go on this one loop, which is what lets the nested run serve the
                // other port.
                for (auto [port, callback] :
                     {std::pair{o.port, &Own::Callback}, std::pair{o.other, &Own::OtherCallback}})
                {
                    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                                       kCFRunLoopDefaultMode);
                    IONotificationPortSetMessageCallback(port, callback, &o);
                }
                // Three are queued and one is delivered: the two left over have to vanish with the
                // port.
                for (int i = 0; i < 3; ++i)
                    IOKitDeliverPortMessage(IONotificationPortGetMachPort(o.port),
                                            std::vector<uint8_t>(36, 0));
                RunUntil([&] { return o.destroyed; });
                // The other port outlives the first and is destroyed here, outside its callback.
                IONotificationPortDestroy(o.other);
            });
        testsupport::JoinWithin(loop, testsupport::kGuardMs, "the thread whose callback destroys its port");
        EXPECT_TRUE(o.destroyed);
        EXPECT_TRUE(o.destroyedInside) << "not destroyed from inside its own callback";
        EXPECT_EQ(o.calls, 1) << "a message delivered after its port was destroyed";
    }
}

TEST(IOKitUser, PublishAndTerminateNotificationsOnTheRunLoop)
{
    TestKernel::PublishNub("early");
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    // Serves as the callback and, called by hand, for the first drain. It has to empty the
    // iterator, because a notification left undrained is not armed again.
    struct Names
    {
        std::vector<std::string> seen;
        static void Callback(void* refcon, io_iterator_t it)
        {
            while (io_object_t s = IOIteratorNext(it))
            {
                io_name_t n;
                IORegistryEntryGetName(s, n);
                static_cast<Names*>(refcon)->seen.push_back(n);
                IOObjectRelease(s);
            }
        }
    } published, terminated;
    io_iterator_t pubIt = 0, termIt = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOPublishNotification, IOServiceMatching("TestUCNub"),
                                               Names::Callback, &published, &pubIt),
              kIOReturnSuccess);
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification,
                                               IOServiceMatching("TestUCNub"), Names::Callback, &terminated,
                                               &termIt),
              kIOReturnSuccess);
    // Services that exist already are in the iterator; draining it arms the notification.
    Names::Callback(&published, pubIt);
    Names::Callback(&terminated, termIt);
    // The nub published before the registration comes out of the first drain, without a turn of
    // the run loop.
    EXPECT_EQ(published.seen, (std::vector<std::string>{"early"}));
    EXPECT_TRUE(terminated.seen.empty());

    // Published and finished on another thread; the name is added when this thread runs its loop.
    std::thread([] { TestKernel::PublishNub("late"); }).join();
    ASSERT_TRUE(RunUntil([&] { return published.seen.size() == 2; }));
    EXPECT_EQ(published.seen[1], "late");
    TestKernel::TerminateNub("early");
    ASSERT_TRUE(RunUntil([&] { return terminated.seen.size() == 1; }));
    EXPECT_EQ(terminated.seen[0], "early");

    IOObjectRelease(pubIt); // stops the notification
    TestKernel::PublishNub("after");
    // Gives a delivery that should not come the chance to show itself; it would make the count 3.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    EXPECT_EQ(published.seen.size(), 2u);
    IOObjectRelease(termIt);
    // The callbacks write to locals of this test, so the iterators and the port have to be gone
    // before it returns.
    IONotificationPortDestroy(port);
    // Takes away the nubs that are still published, so later tests do not find them; "early" went
    // above.
    TestKernel::TerminateNub("late");
    TestKernel::TerminateNub("after");
}

// Sends a nested dictionary to the driver and checks how it was received, both the kind of each
// top-level value and the text it was carried in.
TEST_F(Connection, PropertiesFromUserSpaceArriveAsKernelContainers)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // 501 is 0x1f5, the form in which the text below carries it.
    SInt32 uid = 501;
    CFNumberRef num = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &uid);
    // The angle brackets have to be escaped in the text, or they would read as markup.
    CFStringRef text = Str("name <1>");
    CFMutableArrayRef arr = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(arr, kCFBooleanTrue);
    const UInt8 raw[2] = {0, 255};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, raw, 2);
    CFArrayAppendValue(arr, data);
    CFMutableDictionaryRef inner = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef kUID = Str("ProcessUID"), kName = Str("Name"), kSet = Str("Set"), kPrefs = Str("Preferences");
    CFDictionarySetValue(inner, kName, text);
    CFDictionarySetValue(d, kUID, num);
    CFDictionarySetValue(d, kName, text);
    CFDictionarySetValue(d, kSet, arr);
    CFDictionarySetValue(d, kPrefs, inner);
    ASSERT_EQ(IOConnectSetCFProperties(fConnect, d), kIOReturnSuccess);
    TestKernel::Observed o = TestKernel::Snapshot();
    // Looked up one by one, so the order of the dictionary's entries does not matter.
    for (const char* expect :
         {"ProcessUID:OSNumber;", "Name:OSString;", "Set:OSArray;", "Preferences:OSDictionary;"})
        EXPECT_NE(o.propertyKinds.find(expect), std::string::npos) << expect << " in " << o.propertyKinds;
    EXPECT_NE(o.propertiesText.find("<integer size=\"32\" ID=\"1\">0x1f5</integer>"), std::string::npos)
        << o.propertiesText;
    EXPECT_NE(o.propertiesText.find("name &lt;1&gt;"), std::string::npos);
    // An array, unlike a dictionary, keeps its order: true comes first and the data directly after
    // it.
    EXPECT_NE(o.propertiesText.find("<true/><data ID="), std::string::npos);

    // What the kernel has no type for is refused here; what the driver refuses comes back.
    double f = 1.5;
    CFNumberRef real = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &f);
    EXPECT_EQ(IOConnectSetCFProperty(fConnect, kUID, real), kIOReturnBadArgument);
    // A list and a null are both refused, because the whole set has to be a dictionary.
    EXPECT_EQ(IOConnectSetCFProperties(fConnect, arr), kIOReturnBadArgument);
    EXPECT_EQ(IOConnectSetCFProperties(fConnect, nullptr), kIOReturnBadArgument);
    for (CFTypeRef r :
         std::initializer_list<CFTypeRef>{d, num, text, arr, data, inner, kUID, kName, kSet, kPrefs, real})
        CFRelease(r);
}

TEST(IOKitUser, TheConnectionCarriesTheProgramsIdentityAndEndsWithIt)
{
    io_service_t s = FindService("identity");
    auto transport = IOKitCreateInProcessTransport();
    IOKitSetTransport(transport);
    // Handles belong to a transport: look the service up again through the new one.
    IOObjectRelease(s); // through the new transport: not a handle there
    // This publishes a second service of the same name; the handle comes from the new transport.
    s = FindService("identity");
    io_connect_t c = 0;
    ASSERT_EQ(IOServiceOpen(s, mach_task_self(), kType, &c), kIOReturnSuccess);
    TestKernel::Observed o = TestKernel::Snapshot();
    EXPECT_EQ(o.ownerUserID, static_cast<uint32_t>(getuid()));
    EXPECT_EQ(o.ownerProcessID, static_cast<int32_t>(getpid()));
    // Copied because o is overwritten below. The counts are compared as differences, so deaths and
    // closes from earlier tests do not matter.
    int deaths = o.deaths;
    int closes = o.closes;
    // The program goes away with the connection open: the driver hears that its client died.
    IOKitSetTransport(nullptr);
    transport.reset();
    o = TestKernel::Snapshot();
    EXPECT_EQ(o.deaths, deaths + 1);
    // The death of the client also leads to a close, and to exactly one.
    EXPECT_EQ(o.closes, closes + 1);
}
