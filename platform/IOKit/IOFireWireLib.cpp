#include "IOKit/IOFireWireLib.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "IOKitWire/IOFireWireLibWire.h"

namespace
{
std::atomic<IOFireWireLibDeviceMaker> gDeviceMaker{nullptr};

constexpr size_t kMessageHeaderBytes = 24;

class ServedDevice;

// A host address space of a served device: writes from the bus arrive as messages on the device's
// callback run loop and go to the write handler.
class ServedSpace final : public IOFireWireLibPseudoAddressSpaceInterface
{
public:
    ServedSpace(ServedDevice* device, uint32_t id, FWAddress address, void* refcon);
    uint32_t AddRef() override { return ++fRefs; }
    uint32_t Release() override;
    void SetWriteHandler(IOFireWirePseudoAddressSpaceWriteHandler handler) override { fWrite = handler; }
    void SetReadHandler(IOFireWirePseudoAddressSpaceReadHandler handler) override { fRead = handler; }
    void SetSkippedPacketHandler(IOFireWirePseudoAddressSpaceSkippedPacketHandler handler) override
    {
        fSkipped = handler;
    }
    bool TurnOnNotification() override { return fNotifying = true; }
    void TurnOffNotification() override { fNotifying = false; }
    // Writes are answered by the kernel when they arrive; nothing is waiting for this.
    void ClientCommandIsComplete(FWClientCommandID, IOReturn) override {}
    void GetFWAddress(FWAddress* address) override
    {
        if (address)
            *address = fAddress;
    }

    uint32_t Id() const { return fId; }
    void Deliver(const IOFireWireLibWriteMessageBody& body, const uint8_t* data);

private:
    ~ServedSpace() override = default;
    std::atomic<uint32_t> fRefs{1};
    ServedDevice* fDevice; // holds a reference
    uint32_t fId;
    FWAddress fAddress;
    void* fRefcon;
    std::atomic<IOFireWirePseudoAddressSpaceWriteHandler> fWrite{nullptr};
    std::atomic<IOFireWirePseudoAddressSpaceReadHandler> fRead{nullptr};
    std::atomic<IOFireWirePseudoAddressSpaceSkippedPacketHandler> fSkipped{nullptr};
    std::atomic<bool> fNotifying{false};
    std::atomic<FWClientCommandID> fNextCommand{1};
};

// A unit's device interface served by the kernel's FireWire user client over the transport.
class ServedDevice final : public IOFireWireLibDeviceInterface
{
public:
    explicit ServedDevice(io_service_t unit) : fUnit(unit) { IOObjectRetain(unit); }

    uint32_t AddRef() override { return ++fRefs; }
    uint32_t Release() override
    {
        const uint32_t left = --fRefs;
        if (left == 0)
            delete this;
        return left;
    }

    IOReturn Open() override
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (fConnect)
            return kIOReturnExclusiveAccess;
        io_connect_t connect = 0;
        const IOReturn r = IOServiceOpen(fUnit, mach_task_self(), kIOFireWireLibConnectType, &connect);
        if (r == kIOReturnSuccess)
            fConnect = connect;
        return r;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (fConnect)
            IOServiceClose(fConnect);
        fConnect = 0;
    }
    void SetRefCon(void* refcon) override { fRefcon = refcon; }
    void* GetRefCon() override { return fRefcon; }

    IOReturn AddCallbackDispatcherToRunLoop(CFRunLoopRef runLoop) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (!runLoop)
            return kIOReturnBadArgument;
        if (!fConnect)
            return kIOReturnNotOpen;
        if (fPort)
            return kIOReturnExclusiveAccess;
        fPort = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopSourceRef source = fPort ? IONotificationPortGetRunLoopSource(fPort) : nullptr;
        if (!source)
        {
            DestroyPort(TakePortLocked());
            return kIOReturnNoMemory;
        }
        IONotificationPortSetMessageCallback(fPort, MessageArrived, this);
        fLoop = runLoop;
        CFRunLoopAddSource(fLoop, source, kCFRunLoopCommonModes);
        const IOReturn r = IOConnectSetNotificationPort(fConnect, 0, IONotificationPortGetMachPort(fPort), 0);
        if (r != kIOReturnSuccess)
            DestroyPort(TakePortLocked()); // no message can have come yet
        return r;
    }
    void RemoveCallbackDispatcherFromRunLoop() override
    {
        std::pair<IONotificationPortRef, CFRunLoopRef> port;
        {
            std::lock_guard<std::mutex> lk(fLock);
            port = TakePortLocked();
        }
        DestroyPort(port);
    }
    // The isochronous callbacks have nothing to carry yet.
    IOReturn AddIsochCallbackDispatcherToRunLoop(CFRunLoopRef runLoop) override
    {
        return runLoop ? kIOReturnSuccess : kIOReturnBadArgument;
    }
    void RemoveIsochCallbackDispatcherFromRunLoop() override {}
    bool TurnOnNotification() override { return fNotifying = true; }
    void TurnOffNotification() override { fNotifying = false; }
    void SetBusResetHandler(IOFireWireBusResetHandler handler) override { fResetBegan = handler; }
    void SetBusResetDoneHandler(IOFireWireBusResetDoneHandler handler) override { fResetDone = handler; }
    void ClientCommandIsComplete(FWClientCommandID, IOReturn) override {}

    IOReturn GetBusGeneration(uint32_t* generation) override
    {
        return Scalar1(kIOFWLibGetBusGeneration, {}, generation);
    }
    IOReturn GetLocalNodeIDWithGeneration(uint32_t generation, uint16_t* node) override
    {
        return Scalar1(kIOFWLibGetLocalNodeID, {generation}, node);
    }
    IOReturn GetIRMNodeID(uint32_t generation, uint16_t* node) override
    {
        return Scalar1(kIOFWLibGetIRMNodeID, {generation}, node);
    }
    IOReturn GetSpeedToNode(uint32_t generation, IOFWSpeedCode* speed) override
    {
        return Scalar1(kIOFWLibGetSpeedToNode, {generation}, speed);
    }
    IOReturn GetCycleTime(uint32_t* cycleTime) override
    {
        return Scalar1(kIOFWLibGetCycleTime, {}, cycleTime);
    }
    IOReturn ReadQuadlet(io_object_t, const FWAddress* addr, uint32_t* value, bool,
                         uint32_t generation) override
    {
        if (!addr)
            return kIOReturnBadArgument;
        return Scalar1(kIOFWLibReadQuadlet, {addr->nodeID, addr->addressHi, addr->addressLo, generation},
                       value);
    }
    IOReturn CompareSwap64(io_object_t, const FWAddress* addr, uint32_t* cmpVal, uint32_t* newVal,
                           uint32_t* oldVal, size_t size, bool, uint32_t generation) override
    {
        if (!addr || !cmpVal || !newVal || size != 4)
            return kIOReturnBadArgument;
        return Scalar1(kIOFWLibCompareSwap,
                       {addr->nodeID, addr->addressHi, addr->addressLo, *cmpVal, *newVal, generation},
                       oldVal);
    }

    IOFireWireLibPseudoAddressSpaceRef CreatePseudoAddressSpace(uint32_t size, void* refcon, uint32_t, void*,
                                                                uint32_t) override
    {
        uint64_t out[3] = {};
        if (Call(kIOFWLibCreatePseudoAddressSpace, {size}, out, 3) != kIOReturnSuccess)
            return nullptr;
        uint32_t generation = 0;
        uint16_t node = 0;
        if (GetBusGeneration(&generation) == kIOReturnSuccess)
            GetLocalNodeIDWithGeneration(generation, &node);
        auto* space = new ServedSpace(
            this, static_cast<uint32_t>(out[0]),
            FWAddress(static_cast<uint16_t>(out[1]), static_cast<uint32_t>(out[2]), node), refcon);
        std::lock_guard<std::mutex> lk(fLock);
        fSpaces.push_back(space);
        return space;
    }
    // Channels, ports and transfer programs are not served yet.
    IOFireWireLibIsochChannelRef CreateIsochChannel(bool, uint32_t, IOFWSpeedCode) override
    {
        return nullptr;
    }
    IOFireWireLibRemoteIsochPortRef CreateRemoteIsochPort(bool) override { return nullptr; }
    IOFireWireLibLocalIsochPortRef CreateLocalIsochPortWithOptions(bool, DCLCommandPtr, uint32_t, uint32_t,
                                                                   uint32_t, IOVirtualRange*, uint32_t,
                                                                   IOVirtualRange*, uint32_t,
                                                                   uint32_t) override
    {
        return nullptr;
    }
    IOFireWireLibNuDCLPoolRef CreateNuDCLPool(uint32_t) override { return nullptr; }

    // From a space that goes: the kernel's space goes with it.
    void SpaceGone(ServedSpace* space)
    {
        {
            std::lock_guard<std::mutex> lk(fLock);
            for (auto it = fSpaces.begin(); it != fSpaces.end(); ++it)
                if (*it == space)
                {
                    fSpaces.erase(it);
                    break;
                }
        }
        uint64_t none = 0;
        Call(kIOFWLibReleasePseudoAddressSpace, {space->Id()}, &none, 0);
    }

private:
    ~ServedDevice() override
    {
        std::pair<IONotificationPortRef, CFRunLoopRef> port;
        io_connect_t connect;
        {
            std::lock_guard<std::mutex> lk(fLock);
            port = TakePortLocked();
            connect = fConnect;
            fConnect = 0;
        }
        DestroyPort(port);
        if (connect)
            IOServiceClose(connect);
        IOObjectRelease(fUnit);
    }

    IOReturn Call(uint32_t selector, std::initializer_list<uint64_t> in, uint64_t* out, uint32_t outCount)
    {
        io_connect_t connect;
        {
            std::lock_guard<std::mutex> lk(fLock);
            connect = fConnect;
        }
        if (!connect)
            return kIOReturnNotOpen;
        std::vector<uint64_t> input(in);
        uint32_t count = outCount;
        const IOReturn r = IOConnectCallScalarMethod(connect, selector, input.data(),
                                                     static_cast<uint32_t>(input.size()), out, &count);
        if (r == kIOReturnSuccess && count != outCount)
            return kIOReturnIPCError;
        return r;
    }
    template <class T> IOReturn Scalar1(uint32_t selector, std::initializer_list<uint64_t> in, T* result)
    {
        if (!result)
            return kIOReturnBadArgument;
        uint64_t out = 0;
        const IOReturn r = Call(selector, in, &out, 1);
        if (r == kIOReturnSuccess)
            *result = static_cast<T>(out);
        return r;
    }
    // Takes the port out under the lock; DestroyPort then ends it without the lock, since a
    // message being handled on the run loop may be waiting for the lock.
    std::pair<IONotificationPortRef, CFRunLoopRef> TakePortLocked()
    {
        const auto taken = std::make_pair(fPort, fLoop);
        fPort = nullptr;
        fLoop = nullptr;
        return taken;
    }
    static void DestroyPort(std::pair<IONotificationPortRef, CFRunLoopRef> port)
    {
        if (!port.first)
            return;
        if (port.second)
            CFRunLoopRemoveSource(port.second, IONotificationPortGetRunLoopSource(port.first),
                                  kCFRunLoopCommonModes);
        IONotificationPortDestroy(port.first);
    }
    // On the callback run loop.
    static void MessageArrived(void* refcon, const void* message, size_t size)
    {
        auto* self = static_cast<ServedDevice*>(refcon);
        IOFireWireLibWriteMessageBody body;
        if (!self || !message || size < kMessageHeaderBytes + sizeof(body))
            return;
        const auto* bytes = static_cast<const uint8_t*>(message);
        std::memcpy(&body, bytes + kMessageHeaderBytes, sizeof(body));
        if (body.type == kIOFireWireLibBusResetMessage || body.type == kIOFireWireLibBusResetDoneMessage)
        {
            const auto handler = body.type == kIOFireWireLibBusResetMessage ? self->fResetBegan.load()
                                                                            : self->fResetDone.load();
            if (self->fNotifying && handler)
                handler(self, self->fNextCommand++);
            return;
        }
        if (body.type != kIOFireWireLibWriteMessage || body.length > kIOFireWireLibMaxWriteBytes ||
            size < kMessageHeaderBytes + sizeof(body) + body.length)
            return;
        ServedSpace* space = nullptr;
        {
            std::lock_guard<std::mutex> lk(self->fLock);
            for (ServedSpace* s : self->fSpaces)
                if (s->Id() == body.space)
                {
                    space = s;
                    space->AddRef(); // kept while its handler runs
                    break;
                }
        }
        if (!space)
            return;
        space->Deliver(body, bytes + kMessageHeaderBytes + sizeof(body));
        space->Release();
    }

    std::atomic<uint32_t> fRefs{1};
    io_service_t fUnit;
    std::mutex fLock;
    io_connect_t fConnect = 0;
    IONotificationPortRef fPort = nullptr;
    CFRunLoopRef fLoop = nullptr;
    std::vector<ServedSpace*> fSpaces;
    std::atomic<void*> fRefcon{nullptr};
    std::atomic<bool> fNotifying{false};
    std::atomic<IOFireWireBusResetHandler> fResetBegan{nullptr};
    std::atomic<IOFireWireBusResetDoneHandler> fResetDone{nullptr};
    std::atomic<FWClientCommandID> fNextCommand{1};
};

ServedSpace::ServedSpace(ServedDevice* device, uint32_t id, FWAddress address, void* refcon)
    : fDevice(device), fId(id), fAddress(address), fRefcon(refcon)
{
    fDevice->AddRef();
}

uint32_t ServedSpace::Release()
{
    const uint32_t left = --fRefs;
    if (left == 0)
    {
        ServedDevice* device = fDevice;
        device->SpaceGone(this);
        delete this;
        device->Release();
    }
    return left;
}

void ServedSpace::Deliver(const IOFireWireLibWriteMessageBody& body, const uint8_t* data)
{
    const IOFireWirePseudoAddressSpaceWriteHandler write = fWrite;
    if (!fNotifying || !write)
        return;
    std::vector<uint8_t> copy(data, data + body.length);
    write(this, fNextCommand++, body.length, copy.data(), static_cast<uint16_t>(body.sourceNodeID),
          body.addressHi, body.addressLo, fRefcon);
}
} // namespace

void IOFireWireLibSetDeviceMaker(IOFireWireLibDeviceMaker maker)
{
    gDeviceMaker.store(maker);
}

IOReturn IOFireWireLibCreateDeviceInterface(io_service_t unit, IOFireWireLibDeviceRef* device)
{
    if (!device)
        return kIOReturnBadArgument;
    *device = nullptr;
    const IOFireWireLibDeviceMaker maker = gDeviceMaker.load();
    if (!maker)
    {
        if (!unit)
            return kIOReturnBadArgument;
        *device = new ServedDevice(unit);
        return kIOReturnSuccess;
    }
    const IOReturn result = maker(unit, device);
    if (result != kIOReturnSuccess)
        *device = nullptr;
    else if (!*device)
        return kIOReturnNoMemory;
    return result;
}
