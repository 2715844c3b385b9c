/*
 * Runs a small IOKit service on the kernel side of the tests and lets test code watch and steer it
 * from there. Opening a published service creates a user client, which becomes the last client;
 * its methods answer requests, and the free functions at the end reach its memory blocks and
 * notification port through that pointer. One mutex guards the last-client pointer and the
 * observed record, while a separate IOLock guards the state of held requests. A service must be
 * published before it can be opened, and a notification goes out only once a port is registered.
 */
#include "TestKernelService.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "iocore/IOUserClient.h"
#include "libkern/KernelTask.h"
#include "workloop/IOLocks.h"

namespace
{
std::mutex gLock;
TestKernel::Observed gObserved;

// Requests of method 6 wait here, in the kernel, until released.
IOLock* WaitLock()
{
    // Created on first use; the static initialisation runs once even if two threads arrive
    // together.
    static IOLock* lock = IOLockAlloc();
    return lock;
}
// Only the address is used, as the event that sleepers and the waker share. gWaiting and
// gWaitsReleased are read and written under WaitLock(), not gLock.
char gWaitEvent;
int gWaiting = 0;
bool gWaitsReleased = false;

class TestUCService : public IOService
{
    OSDeclareDefaultStructors(TestUCService)
};

class TestUCNub : public IOService
{
    OSDeclareDefaultStructors(TestUCNub)
};

class TestUserClient;
// Guarded by gLock and not retained, so code that uses the client after unlocking must first take
// its own reference.
TestUserClient* gLastClient = nullptr;

class TestUserClient : public IOUserClient
{
    OSDeclareDefaultStructors(TestUserClient)

public:
    IOBufferMemoryDescriptor* fShared;
    IOBufferMemoryDescriptor* fStatus;
    mach_port_t fPort;
    UInt32 fRefCon;
    IOExternalMethod fMethods[7];

    bool initWithTask(task_t owningTask, void* securityToken, UInt32 type) override
    {
        if (!IOUserClient::initWithTask(owningTask, securityToken, type))
            return false;
        fShared = IOBufferMemoryDescriptor::inTaskWithOptions(
            kernel_task, kIODirectionInOut | kIOMemoryKernelUserShared, TestKernel::kSharedBlockSize);
        fStatus = IOBufferMemoryDescriptor::withCapacity(TestKernel::kStatusBlockSize, kIODirectionNone);
        // The position is the selector, so Wait is 6. The two numbers size the two halves of the
        // flag's name in order: Sum takes 8 bytes and gives 4, Push takes no scalars and 4 bytes,
        // Notify takes 2 scalars and gives none.
        IOExternalMethod m[7] = {
            {nullptr, (IOMethod)&TestUserClient::Sum, kIOUCStructIStructO, 8, 4},
            {nullptr, (IOMethod)&TestUserClient::Push, kIOUCScalarIStructI, 0, 4},
            {nullptr, (IOMethod)&TestUserClient::Get, kIOUCScalarIStructO, 0, 12},
            {nullptr, (IOMethod)&TestUserClient::Nothing, kIOUCScalarIScalarO, 0, 0},
            {nullptr, (IOMethod)&TestUserClient::CountBytes, kIOUCStructIStructO, kIOUCVariableStructureSize,
             4},
            {nullptr, (IOMethod)&TestUserClient::Notify, kIOUCScalarIScalarO, 2, 0},
            {nullptr, (IOMethod)&TestUserClient::Wait, kIOUCScalarIScalarO, 0, 0},
        };
        // Copied into the object because getTargetAndMethodForIndex hands out pointers into
        // fMethods after m is gone.
        std::memcpy(fMethods, m, sizeof m);
        std::lock_guard<std::mutex> g(gLock);
        gObserved.ownerUserID = owningTask->fUserID;
        gObserved.ownerProcessID = owningTask->fProcessID;
        gLastClient = this;
        return fShared && fStatus;
    }

    IOExternalMethod* getTargetAndMethodForIndex(IOService** target, UInt32 index) override
    {
        if (index >= 7)
            return nullptr;
        *target = this;
        return &fMethods[index];
    }

    // Selectors from 10 on use dispatch records.
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* args,
                            IOExternalMethodDispatch* dispatch, OSObject* target, void* reference) override
    {
        // The counts demand exactly two scalars in and two out, with no structures, so the handler
        // can index both arrays unchecked. Selector 10 is entry 0: inputs 6 and 7 give 13 and 42.
        // Selector 11 is past the table and is refused.
        static IOExternalMethodDispatch table[1] = {
            {[](OSObject*, void*, IOExternalMethodArguments* a) -> IOReturn
             {
                 a->scalarOutput[0] = a->scalarInput[0] + a->scalarInput[1];
                 a->scalarOutput[1] = a->scalarInput[0] * a->scalarInput[1];
                 return kIOReturnSuccess;
             },
             2, 0, 2, 0},
        };
        if (selector >= 10)
        {
            if (selector - 10 >= 1)
                return kIOReturnUnsupported;
            return IOUserClient::externalMethod(selector, args, &table[selector - 10], this, nullptr);
        }
        return IOUserClient::externalMethod(selector, args, dispatch, target, reference);
    }

    IOReturn Sum(void* in, void* out, void*, void* outSize)
    {
        uint32_t a, b;
        std::memcpy(&a, in, 4);
        std::memcpy(&b, static_cast<uint8_t*>(in) + 4, 4);
        // Unsigned addition wraps: 0xFFFFFFFF and 2 give 1.
        uint32_t s = a + b;
        std::memcpy(out, &s, 4);
        *static_cast<IOByteCount*>(outSize) = 4;
        return kIOReturnSuccess;
    }
    IOReturn Push(void* in, void*)
    {
        std::memcpy(static_cast<uint8_t*>(fShared->getBytesNoCopy()), in, 4);
        return kIOReturnSuccess;
    }
    IOReturn Get(void* out, void* outSize)
    {
        std::memcpy(out, "twelve bytes", 12);
        *static_cast<IOByteCount*>(outSize) = 12;
        return kIOReturnSuccess;
    }
    IOReturn Nothing() { return kIOReturnNoPower; }
    IOReturn Wait()
    {
        // IOLockSleep gives up the lock while asleep and holds it again on return, so the flag is
        // tested under the lock each time round. If requests are already released, the loop is
        // skipped and the call returns at once.
        IOLockLock(WaitLock());
        ++gWaiting;
        while (!gWaitsReleased)
            IOLockSleep(WaitLock(), &gWaitEvent, THREAD_UNINT);
        --gWaiting;
        IOLockUnlock(WaitLock());
        return kIOReturnSuccess;
    }
    IOReturn CountBytes(void*, void* out, void* inSize, void* outSize)
    {
        // The input size arrives as a value packed into the pointer argument, whereas outSize is a
        // real pointer to write through.
        uint32_t n = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(inSize));
        std::memcpy(out, &n, 4);
        *static_cast<IOByteCount*>(outSize) = 4;
        return kIOReturnSuccess;
    }
    IOReturn Notify(void* type, void* flags)
    {
        send(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(type)),
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(flags)));
        return kIOReturnSuccess;
    }

    void send(uint32_t type, uint32_t flags)
    {
        if (!fPort)
            return;
        struct
        {
            mach_msg_header_t header;
            uint32_t refCon;
            uint32_t type;
            uint32_t flags;
        } msg{};
        // COPY_SEND leaves the client's own send right in place, so the same port serves later
        // notifications.
        msg.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
        // Summed by hand because sizeof msg may include tail padding: a 32-byte header plus three
        // 4-byte fields is 44, which 8-byte alignment would round up to 48.
        const mach_msg_size_t size = sizeof(mach_msg_header_t) + 12; // 44 in kernel form
        msg.header.msgh_size = size;
        msg.header.msgh_remote_port = fPort;
        msg.refCon = fRefCon;
        msg.type = type;
        msg.flags = flags;
        mach_msg_send_from_kernel(&msg.header, size);
    }

    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override
    {
        static std::vector<uint8_t> unshareable(64);
        switch (type)
        {
        case 1:
            // The caller receives a reference of its own to release; without this retain, that
            // release would use up the client's.
            fShared->retain();
            *memory = fShared;
            *options = kIOMapAnywhere;
            return kIOReturnSuccess;
        case 2:
            fStatus->retain();
            *memory = fStatus;
            *options = kIOMapReadOnly;
            return kIOReturnSuccess;
        // Describes ordinary heap memory instead of a buffer descriptor. The vector is static so
        // that its bytes outlive the call, and the new descriptor needs no extra retain.
        case 3:
            *memory =
                IOMemoryDescriptor::withAddress(unshareable.data(), unshareable.size(), kIODirectionNone);
            return kIOReturnSuccess;
        default:
            return kIOReturnUnsupported;
        }
    }

    IOReturn registerNotificationPort(mach_port_t port, UInt32, UInt32 refCon) override
    {
        fPort = port;
        fRefCon = refCon;
        return kIOReturnSuccess;
    }

    IOReturn setProperties(OSObject* properties) override
    {
        auto* d = OSDynamicCast(OSDictionary, properties);
        if (!d)
            return kIOReturnBadArgument;
        OSSerialize* s = OSSerialize::withCapacity(128);
        d->serialize(s);
        std::string kinds;
        // Ends at the first result that is not an OSSymbol, which includes null. A key "Flag"
        // holding a boolean adds "Flag:OSBoolean;".
        for (unsigned i = 0;; ++i)
        {
            auto* k = OSDynamicCast(OSSymbol, d->iteratorObjectAt(i));
            if (!k)
                break;
            kinds += std::string(k->getCStringNoCopy()) + ":" +
                     d->getObject(k)->getMetaClass()->getClassName() + ";";
        }
        std::lock_guard<std::mutex> g(gLock);
        gObserved.propertiesText = s->text();
        gObserved.propertyKinds = kinds;
        s->release();
        return kIOReturnSuccess;
    }

    IOReturn clientClose() override
    {
        {
            std::lock_guard<std::mutex> g(gLock);
            gObserved.closes++;
            // A newer client may have taken the place since; closing an older one must leave that
            // pointer alone.
            if (gLastClient == this)
                gLastClient = nullptr;
        }
        terminate();
        return kIOReturnSuccess;
    }

    IOReturn clientDied() override
    {
        {
            std::lock_guard<std::mutex> g(gLock);
            gObserved.deaths++;
        }
        // Called with gLock released, since any path from here into clientClose locks the same
        // non-recursive mutex.
        return IOUserClient::clientDied();
    }

protected:
    void free() override
    {
        // Also runs after a failed initWithTask, when either block may still be null.
        OSSafeReleaseNULL(fShared);
        OSSafeReleaseNULL(fStatus);
        IOUserClient::free();
    }
};

// Both conditions go into one matching dictionary, so class and name must agree. The result is
// null or a reference the caller must release.
IOService* Find(const char* cls, const std::string& name)
{
    OSDictionary* m = IOService::serviceMatching(cls);
    IOService::nameMatching(name.c_str(), m);
    IOService* s = IOService::copyMatchingService(m);
    m->release();
    return s;
}
} // namespace

OSDefineMetaClassAndStructors(TestUCService, IOService)
OSDefineMetaClassAndStructors(TestUCNub, IOService)
OSDefineMetaClassAndStructors(TestUserClient, IOUserClient)

namespace TestKernel
{
void PublishService(const std::string& name)
{
    if (IOService* existing = Find("TestUCService", name))
    {
        existing->release();
        return;
    }
    auto* s = new TestUCService;
    s->init(nullptr);
    s->setName(name.c_str());
    s->setProperty(kIOUserClientClassKey, "TestUserClient");
    s->setProperty("Number", 0xFFFFFFFEull, 32);
    // Needs 33 bits, so a reader that keeps only 32 would see 0x23456789.
    s->setProperty("Wide", 0x123456789ull, 64);
    s->setProperty("Text", "hello");
    s->setProperty("Flag", true);
    uint8_t bytes[3] = {1, 2, 3};
    s->setProperty("Bytes", bytes, 3);
    OSDictionary* d = OSDictionary::withCapacity(1);
    OSString* inner = OSString::withCString("inner");
    d->setObject("Key", inner);
    s->setProperty("Dict", d);
    inner->release();
    d->release();
    s->setLocation("7");
    // Properties and location are set before registerService, because registration opens the
    // service to matching. The attachment keeps it alive once the creator's reference is dropped.
    s->attach(IOService::getResourceService());
    s->registerService();
    s->release();
}

// Unlike PublishService, does not look for an existing name: two calls give two nubs, and each
// TerminateNub call ends at most one.
void PublishNub(const std::string& name)
{
    auto* s = new TestUCNub;
    s->init(nullptr);
    s->setName(name.c_str());
    s->attach(IOService::getResourceService());
    s->registerService();
    s->release();
}

void TerminateNub(const std::string& name)
{
    if (IOService* s = Find("TestUCNub", name))
    {
        s->terminate();
        s->release();
    }
}

Observed Snapshot()
{
    // The copy is made under the lock. The close and death counts are never reset here, so compare
    // two snapshots to see a change.
    std::lock_guard<std::mutex> g(gLock);
    return gObserved;
}

std::vector<uint8_t> ReadSharedBlock()
{
    std::lock_guard<std::mutex> g(gLock);
    if (!gLastClient)
        return {};
    auto* p = static_cast<uint8_t*>(gLastClient->fShared->getBytesNoCopy());
    return std::vector<uint8_t>(p, p + kSharedBlockSize);
}

void WriteSharedBlock(size_t offset, const std::vector<uint8_t>& bytes)
{
    // With no client open the write is silently dropped, just as ReadSharedBlock then returns an
    // empty vector.
    std::lock_guard<std::mutex> g(gLock);
    if (gLastClient)
        gLastClient->fShared->writeBytes(offset, bytes.data(), bytes.size());
}

void WriteStatusBlock(size_t offset, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> g(gLock);
    if (gLastClient)
        gLastClient->fStatus->writeBytes(offset, bytes.data(), bytes.size());
}

void SendNotificationFromKernelThread(uint32_t type, uint32_t flags)
{
    // The reference is taken under gLock, so a close on another thread cannot free the client
    // before the send. The join means the send has finished when this function returns.
    TestUserClient* c;
    {
        std::lock_guard<std::mutex> g(gLock);
        c = gLastClient;
        if (c)
            c->retain();
    }
    if (!c)
        return;
    std::thread(
        [c, type, flags]
        {
            c->send(type, flags);
            c->release();
        })
        .join();
}
int WaitingRequests()
{
    IOLockLock(WaitLock());
    const int n = gWaiting;
    IOLockUnlock(WaitLock());
    return n;
}

void ReleaseWaitingRequests(bool released)
{
    IOLockLock(WaitLock());
    gWaitsReleased = released;
    // Wakes all sleepers, and each tests the flag again. Setting it back to false before
    // WaitingRequests() reaches 0 can put a woken request back to sleep.
    IOLockWakeup(WaitLock(), &gWaitEvent, false);
    IOLockUnlock(WaitLock());
}

} // namespace TestKernel
