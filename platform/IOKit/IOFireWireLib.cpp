/*
 * Serves FireWire device interfaces by turning their calls into kernel user-client calls and the
 * kernel's messages into handler calls. A device has one connection and up to two notification
 * ports. One brings bus resets and writes, and a write goes to the address space with its id; the
 * other brings isochronous packets and cycles, which go by stream id to a local port and through
 * its pool's DCL program. Spaces, pools, ports and channels each hold a reference to the device,
 * so it outlives them. A device must be opened before dispatchers are added, and a channel
 * allocated before it is started.
 */
#include "IOKit/IOFireWireLib.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "IOKitWire/IOFireWireLibWire.h"

namespace
{
// When set, this function makes the devices in place of ServedDevice. It is atomic, so a thread
// creating a device meanwhile sees either the old maker or the new one.
std::atomic<IOFireWireLibDeviceMaker> gDeviceMaker{nullptr};

// Both message callbacks skip this many bytes: the body is read at offset 24 and the data follows
// it, so a message too short for both header and body is ignored.
constexpr size_t kMessageHeaderBytes = 24;

// Declared ahead because the classes below point at each other. Methods that use the device's
// members are defined after ServedDevice.
class ServedDevice;
class ServedPool;
class ServedLocalPort;

// The handler calls of one notifying object (an address space, a device's bus-reset handlers).
// While notification is on a call enters the section and leaves it when the handler returns;
// turning notification off waits until no other thread is inside, so that once TurnOff returns no
// handler runs or will run and the handlers' refcon may go. A handler may turn notification off
// itself: its own call is not waited for. No other lock is held across a handler call.
class ServedDeliveries
{
public:
    void TurnOn()
    {
        std::lock_guard<std::mutex> lk(fLock);
        fOn = true;
    }
    bool IsOn() const
    {
        std::lock_guard<std::mutex> lk(fLock);
        return fOn;
    }
    // False when notification is off: the handler must not be called.
    bool Enter()
    {
        std::lock_guard<std::mutex> lk(fLock);
        // The test and the entry are made under one lock: a turn-off either finds this thread
        // inside and waits for it, or comes first and the call is refused.
        if (!fOn)
            return false;
        // One entry for each call, not each thread: a handler that sets off another handler on its
        // own thread has its id here twice.
        fInside.push_back(std::this_thread::get_id());
        return true;
    }
    // True when the section was closed for good from inside this call and this was the last one.
    bool Leave()
    {
        std::lock_guard<std::mutex> lk(fLock);
        // Takes out one entry only, so that a nested call's return does not hide the outer call
        // still running.
        const auto self = std::find(fInside.begin(), fInside.end(), std::this_thread::get_id());
        if (self != fInside.end())
            fInside.erase(self);
        // Notified with the lock held: a waiter that goes on to destroy the section cannot wake
        // fully until this call has finished with its fields.
        fLeft.notify_all();
        return fClosedInside && fInside.empty();
    }
    // Turns notification off and waits for the calls of other threads. True when no call is inside
    // any more (false: the calling thread's own call still is).
    bool TurnOffAndWait()
    {
        std::unique_lock<std::mutex> lk(fLock);
        return TurnOffAndWaitLocked(lk);
    }
    // For good: like TurnOffAndWait. When the calling thread's own call is still inside, the last of
    // its calls to leave is told so instead (Leave answers true).
    bool CloseAndWait()
    {
        std::unique_lock<std::mutex> lk(fLock);
        const bool empty = TurnOffAndWaitLocked(lk);
        // Example: thread A closes from a nested handler while B is inside, so fInside is A, A, B.
        // The wait ends when B leaves, two entries remain and this becomes true. A's first Leave
        // answers false, its second true, and the caller then frees the object.
        fClosedInside = !empty;
        return empty;
    }

private:
    bool TurnOffAndWaitLocked(std::unique_lock<std::mutex>& lk)
    {
        // Shut before the wait, or new calls could keep entering and the wait might not end.
        fOn = false;
        const std::thread::id me = std::this_thread::get_id();
        // The caller's own entries are left out of the condition, since waiting for them from
        // inside a handler would never end.
        fLeft.wait(lk,
                   [&] {
                       return std::all_of(fInside.begin(), fInside.end(),
                                          [&](std::thread::id id) { return id == me; });
                   });
        return fInside.empty();
    }

    mutable std::mutex fLock;
    std::condition_variable fLeft;
    // Off at first: an object gets no handler calls until TurnOn is called.
    bool fOn = false;
    // Set when the section is closed from inside a handler. It passes the duty of freeing the
    // object to the last Leave.
    bool fClosedInside = false;
    std::vector<std::thread::id> fInside;
};

// One DCL of a served pool. The program runs on the committed branch and ranges; the others are
// read as they are.
struct ServedNuDCL
{
    // A listening run stops only at kReceive and passes over the rest. A talking run fills a
    // packet only from kSend and spends one empty cycle on any other kind.
    enum class Kind
    {
        kSend,
        kReceive,
        kSkip
    } kind = Kind::kSend;
    ServedPool* pool = nullptr;
    ServedNuDCL* next = nullptr; // in allocation order
    // The caller's latest setting; null means going on to next. A running program follows
    // committedBranch until Commit or a new start copies this over.
    ServedNuDCL* branch = nullptr;
    ServedNuDCL* committedBranch = nullptr;
    std::vector<IOVirtualRange> ranges;
    std::vector<IOVirtualRange> committedRanges;
    // How many bytes of header and cycle time are put before a received payload, 0 to 8.
    uint8_t headerBytes = 0;
    uint32_t flags = 0;
    void* refcon = nullptr;
    NuDCLCallback callback = nullptr;
    // Written each time the run finishes this DCL, so the caller's word must stay valid for as
    // long as the program can run.
    uint32_t* timeStamp = nullptr;
    // At 1, a receive DCL lets packets go by until one arrives whose sync field is 1.
    uint32_t waitControl = 0;
    uint8_t syncBits = 0;
};

ServedNuDCL* AsServedDCL(NuDCLRef dcl)
{
    // The reference is simply the address. A caller may pass a foreign pointer, so OwnLocked must
    // recognise it before it is read.
    return reinterpret_cast<ServedNuDCL*>(dcl);
}
NuDCLRef AsNuDCLRef(ServedNuDCL* dcl)
{
    return reinterpret_cast<NuDCLRef>(dcl);
}

// A callback a program's run owes, called once the pool's lock is given up.
struct ServedDCLCall
{
    // Callback and refcon are copied under the lock, so a later change to the DCL does not alter a
    // call already owed.
    NuDCLCallback callback;
    void* refcon;
    NuDCLRef dcl;
};

// A pool of DCLs: one transfer program. The lock covers the DCLs' fields and the run's place in
// them; callbacks run without it.
class ServedPool final : public IOFireWireLibNuDCLPoolInterface
{
public:
    explicit ServedPool(ServedDevice* device);
    uint32_t AddRef() override { return ++fRefs; }
    uint32_t Release() override;
    // The program handle is the pool's own address, which the device later compares with its list
    // of pools. No reference is added.
    DCLCommandPtr GetProgram() override { return reinterpret_cast<DCLCommandPtr>(this); }
    NuDCLSendPacketRef AllocateSendPacket(void*, uint32_t numBuffers, IOVirtualRange* buffers) override
    {
        return Allocate(ServedNuDCL::Kind::kSend, 0, numBuffers, buffers);
    }
    NuDCLReceivePacketRef AllocateReceivePacket(void*, uint8_t headerBytes, uint32_t numBuffers,
                                                IOVirtualRange* buffers) override
    {
        return Allocate(ServedNuDCL::Kind::kReceive, headerBytes, numBuffers, buffers);
    }
    NuDCLSkipCycleRef AllocateSkipCycle() override
    {
        return Allocate(ServedNuDCL::Kind::kSkip, 0, 0, nullptr);
    }
    void SetDCLFlags(NuDCLRef dcl, uint32_t flags) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        // A DCL of another pool is left alone without notice, as this call has no result to report
        // it with.
        if (ServedNuDCL* d = OwnLocked(dcl))
            d->flags = flags;
    }
    uint32_t GetDCLFlags(NuDCLRef dcl) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        ServedNuDCL* d = OwnLocked(dcl);
        return d ? d->flags : 0;
    }
    void SetDCLRefcon(NuDCLRef dcl, void* refcon) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (ServedNuDCL* d = OwnLocked(dcl))
            d->refcon = refcon;
    }
    void* GetDCLRefcon(NuDCLRef dcl) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        ServedNuDCL* d = OwnLocked(dcl);
        return d ? d->refcon : nullptr;
    }
    IOReturn SetDCLCallback(NuDCLRef dcl, NuDCLCallback callback) override
    {
        // Not staged like branches and ranges: callback, time stamp, wait control and sync bits
        // count from the next time the run reaches the DCL.
        return Edit(dcl, [&](ServedNuDCL& d) { d.callback = callback; });
    }
    IOReturn SetDCLBranch(NuDCLRef dcl, NuDCLRef branch) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        ServedNuDCL* d = OwnLocked(dcl);
        // A null branch is allowed and clears the jump. Only a non-null reference that is not in
        // this pool is refused.
        ServedNuDCL* to = OwnLocked(branch);
        if (!d || (branch && !to))
            return kIOReturnBadArgument;
        d->branch = to;
        return kIOReturnSuccess;
    }
    NuDCLRef GetDCLBranch(NuDCLRef dcl) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        ServedNuDCL* d = OwnLocked(dcl);
        return d ? AsNuDCLRef(d->branch) : nullptr;
    }
    IOReturn SetDCLRanges(NuDCLRef dcl, uint32_t count, IOVirtualRange* ranges) override
    {
        // Checked before the lambda runs, because it computes ranges + count and copies the
        // descriptors.
        if (!ValidRanges(count, ranges))
            return kIOReturnBadArgument;
        return Edit(dcl, [&](ServedNuDCL& d) { d.ranges.assign(ranges, ranges + count); });
    }
    IOReturn SetDCLTimeStampPtr(NuDCLRef dcl, uint32_t* word) override
    {
        return Edit(dcl, [&](ServedNuDCL& d) { d.timeStamp = word; });
    }
    IOReturn SetDCLWaitControl(NuDCLRef dcl, uint32_t wait) override
    {
        return Edit(dcl, [&](ServedNuDCL& d) { d.waitControl = wait; });
    }
    IOReturn SetDCLSyncBits(NuDCLRef dcl, uint8_t sync) override
    {
        // The sync field of an isochronous header has four bits, so 15 is the largest value.
        if (sync > 0xF)
            return kIOReturnBadArgument;
        return Edit(dcl, [&](ServedNuDCL& d) { d.syncBits = sync; });
    }

    // ---- The run, for the local port ----
    // A start: every change is committed, the run begins at the first DCL.
    void BeginRun()
    {
        std::lock_guard<std::mutex> lk(fLock);
        // Commits both branch and ranges of each DCL, so edits made before the start need no
        // Notify. Edits made during the run do.
        for (const auto& d : fDCLs)
        {
            d->committedBranch = d->branch;
            d->committedRanges = d->ranges;
        }
        // Allocation order decides where the run begins. An empty pool leaves the place null,
        // which the run treats as a program that has ended.
        fPC = fDCLs.empty() ? nullptr : fDCLs.front().get();
    }
    IOReturn Commit(uint32_t type, void** dcls, uint32_t count)
    {
        if (count && !dcls)
            return kIOReturnBadArgument;
        std::lock_guard<std::mutex> lk(fLock);
        // Two passes: the whole list is checked first and copied only then, so a bad entry cannot
        // leave half of the changes committed.
        std::vector<ServedNuDCL*> listed;
        for (uint32_t i = 0; i < count; ++i)
        {
            ServedNuDCL* d = OwnLocked(static_cast<NuDCLRef>(dcls[i]));
            if (!d)
                return kIOReturnBadArgument; // nothing of the list is committed
            listed.push_back(d);
        }
        for (ServedNuDCL* d : listed)
        {
            // Notify lets only two types through, so the other branch means an update of ranges. A
            // jump notification leaves edited ranges uncommitted, and an update leaves an edited
            // branch so.
            if (type == kFWNuDCLModifyJumpNotification)
                d->committedBranch = d->branch;
            else
                d->committedRanges = d->ranges;
        }
        return kIOReturnSuccess;
    }
    // One received packet (bytes after the isochronous header). The calls owed are appended.
    void ReceivePacket(uint32_t header, uint32_t cycleTime, const uint8_t* bytes, uint32_t length,
                       std::vector<ServedDCLCall>& calls)
    {
        std::lock_guard<std::mutex> lk(fLock);
        // Brings the place to the next receive DCL, which may be several steps on. It stays there
        // when the packet is refused below.
        ServedNuDCL* d = PassSkipsLocked();
        if (!d)
            return; // the program has ended
        // The low four bits of the header are the sync field. The packet is dropped, but the same
        // DCL waits for the next one.
        if (d->waitControl == 1 && (header & 0xF) != 1)
            return; // waits for the start of a frame
        // The header and then the cycle time, in the machine's byte order. With headerBytes 4 only
        // the header leads the payload, with 8 both do, with 0 neither.
        uint8_t head[8];
        std::memcpy(head, &header, 4);
        std::memcpy(head + 4, &cycleTime, 4);
        const uint32_t headBytes = std::min<uint32_t>(d->headerBytes, 8);
        // The place in the ranges is kept between the two puts, so the payload follows the header
        // bytes directly. Example: headerBytes 4, ranges of 4 and 8 bytes, payload of 10. The
        // header fills the first range, eight bytes fill the second and the last two are dropped.
        size_t range = 0, at = 0;
        const auto put = [&](const uint8_t* from, uint32_t n)
        {
            while (n && range < d->committedRanges.size())
            {
                const IOVirtualRange& r = d->committedRanges[range];
                const size_t take = std::min<size_t>(n, r.length - at);
                // A range of length 0 may have a null address; it takes nothing and is stepped
                // over below.
                if (take)
                    std::memcpy(static_cast<uint8_t*>(r.address) + at, from, take);
                from += take;
                n -= static_cast<uint32_t>(take);
                at += take;
                if (at == r.length)
                {
                    ++range;
                    at = 0;
                }
            }
        };
        put(head, headBytes);
        put(bytes, length);
        // A packet uses up one DCL even when its ranges were too small to hold it or not filled.
        FinishLocked(d, cycleTime, calls);
    }
    // One cycle of a talking program: the packet (empty for none) and its sync bits.
    void TransmitCycle(uint32_t cycleTime, std::vector<uint8_t>& packet, uint32_t& sync,
                       std::vector<ServedDCLCall>& calls)
    {
        // Cleared before the place is looked at, so a program that has ended gives an empty packet
        // and sync 0, not those of the cycle before.
        packet.clear();
        sync = 0;
        std::lock_guard<std::mutex> lk(fLock);
        ServedNuDCL* d = fPC;
        if (!d)
            return;
        if (d->kind == ServedNuDCL::Kind::kSend)
        {
            for (const IOVirtualRange& r : d->committedRanges)
            {
                const auto* from = static_cast<const uint8_t*>(r.address);
                // Whole ranges only: the first that would pass the limit ends the packet, and any
                // ranges after it are left out too.
                if (packet.size() + r.length > kIOFireWireLibMaxIsochPacketBytes)
                    break; // no link carries more
                packet.insert(packet.end(), from, from + r.length);
            }
            sync = d->syncBits;
        }
        // One DCL is spent for each cycle. A skip cycle sends nothing, yet its time stamp and
        // callback work as for a packet.
        FinishLocked(d, cycleTime, calls);
    }

private:
    // Private, so that a pool can end only through Release.
    ~ServedPool() override = default;
    static bool ValidRanges(uint32_t count, const IOVirtualRange* ranges)
    {
        if (count && !ranges)
            return false;
        // Only a range with a length needs an address; an empty one is accepted and moves no
        // bytes.
        for (uint32_t i = 0; i < count; ++i)
            if (ranges[i].length && !ranges[i].address)
                return false;
        return true;
    }
    NuDCLRef Allocate(ServedNuDCL::Kind kind, uint8_t headerBytes, uint32_t count, IOVirtualRange* ranges)
    {
        // ReceivePacket builds the leading bytes in an eight-byte buffer, hence the limit.
        if (!ValidRanges(count, ranges) || headerBytes > 8)
            return nullptr;
        auto d = std::make_unique<ServedNuDCL>();
        d->kind = kind;
        d->pool = this;
        d->headerBytes = headerBytes;
        // The descriptors are copied, the memory they point to is not: it stays the caller's and
        // must last as long as the program uses it. The committed copy stays empty until a start
        // or an update.
        d->ranges.assign(ranges, ranges + count);
        std::lock_guard<std::mutex> lk(fLock);
        // The link takes effect at once, so a DCL allocated during a run can still be reached from
        // the former last one.
        if (!fDCLs.empty())
            fDCLs.back()->next = d.get();
        // Each DCL is allocated by itself, so its address, which is its reference, stays the same
        // while the vector grows. DCLs are freed only with the pool.
        fDCLs.push_back(std::move(d));
        return AsNuDCLRef(fDCLs.back().get());
    }
    // dcl as a DCL of this pool; null when it is not one.
    ServedNuDCL* OwnLocked(NuDCLRef dcl) const
    {
        ServedNuDCL* d = AsServedDCL(dcl);
        if (!d)
            return nullptr;
        // Compares addresses without reading through the given one, so a stale or foreign pointer
        // is refused and not followed. The cost grows with the size of the pool.
        for (const auto& own : fDCLs)
            if (own.get() == d)
                return d;
        return nullptr;
    }
    template <class F> IOReturn Edit(NuDCLRef dcl, F edit)
    {
        std::lock_guard<std::mutex> lk(fLock);
        ServedNuDCL* d = OwnLocked(dcl);
        if (!d)
            return kIOReturnBadArgument;
        edit(*d);
        return kIOReturnSuccess;
    }
    ServedNuDCL* NextLocked(ServedNuDCL* d) const
    {
        // A committed branch wins over allocation order. The last DCL without one gives null and
        // ends the run.
        return d->committedBranch ? d->committedBranch : d->next;
    }
    // Receiving: skip cycles (and send DCLs, which a listening port has no use for) take no packet.
    // A loop of them only ends the run.
    ServedNuDCL* PassSkipsLocked()
    {
        for (size_t i = 0; fPC && fPC->kind != ServedNuDCL::Kind::kReceive; ++i)
        {
            // More steps than there are DCLs means that the walk is going round. Example: two skip
            // cycles branching to each other are left at i = 3, and later packets are ignored
            // until the next start.
            if (i > fDCLs.size())
            {
                fPC = nullptr;
                break;
            }
            fPC = NextLocked(fPC);
        }
        return fPC;
    }
    void FinishLocked(ServedNuDCL* d, uint32_t cycleTime, std::vector<ServedDCLCall>& calls)
    {
        // Written before the callback is even queued, so the callback reads the time of its own
        // packet.
        if (d->timeStamp)
            *d->timeStamp = cycleTime;
        if (d->callback)
            calls.push_back({d->callback, d->refcon, AsNuDCLRef(d)});
        // The place moves on before the callback runs. A branch the callback commits for this same
        // DCL therefore counts from its next pass, not from this one.
        fPC = NextLocked(d);
    }

    // Starts at one, the reference of whoever created the pool.
    std::atomic<uint32_t> fRefs{1};
    ServedDevice* fDevice; // holds a reference
    std::mutex fLock;
    std::vector<std::unique_ptr<ServedNuDCL>> fDCLs;
    // Null before the first start and after the last DCL of a program without a loop.
    ServedNuDCL* fPC = nullptr;
};

// The bus's bandwidth units (one a quadlet's time at 1600 Mbit/s) of one packet a cycle: the
// packet's quadlets with its header and CRC at the speed, and the arbitration and gaps around it.
uint32_t ServedBandwidthUnits(uint32_t packetBytes, IOFWSpeedCode speed)
{
    // Example: 1000 bytes are 250 quadlets, and 3 more make 253. At speed code 2 each costs 16 >>
    // 2 = 4 units, so the result is 512 + 1012 = 1524; at code 0 it would be 512 + 4048 = 4560.
    // The sum is made in 64 bits and capped, so a huge size cannot wrap to a small request.
    const uint64_t quadlets = (uint64_t{packetBytes} + 3) / 4 + 3;
    return static_cast<uint32_t>(
        std::min<uint64_t>(512 + quadlets * (16u >> std::min<IOFWSpeedCode>(speed, 3)), UINT32_MAX));
}

void RunServedDCLCalls(const std::vector<ServedDCLCall>& calls)
{
    // Must run with the pool's lock free, since a callback may well call the pool's own locking
    // methods.
    for (const ServedDCLCall& c : calls)
        c.callback(c.refcon, c.dcl);
}

// A host address space of a served device: writes from the bus arrive as messages on the device's
// callback run loop and go to the write handler. Once TurnOffNotification or the last Release has
// returned, no handler of the space runs any more; a last Release from inside one of its own
// handlers frees the space when that handler returns.
class ServedSpace final : public IOFireWireLibPseudoAddressSpaceInterface
{
public:
    ServedSpace(ServedDevice* device, uint32_t id, FWAddress address, void* refcon, uint32_t queueBytes);
    uint32_t AddRef() override { return ++fRefs; }
    uint32_t Release() override;
    void SetWriteHandler(IOFireWirePseudoAddressSpaceWriteHandler handler) override { fWrite = handler; }
    void SetReadHandler(IOFireWirePseudoAddressSpaceReadHandler handler) override { fRead = handler; }
    void SetSkippedPacketHandler(IOFireWirePseudoAddressSpaceSkippedPacketHandler handler) override
    {
        fSkipped = handler;
    }
    bool TurnOnNotification() override
    {
        fDeliveries.TurnOn();
        return true;
    }
    void TurnOffNotification() override { fDeliveries.TurnOffAndWait(); }
    // Writes are answered by the kernel when they arrive; a write's bytes stay in the queue until
    // its command is complete. Writes skipped meanwhile are told of then.
    void ClientCommandIsComplete(FWClientCommandID commandID, IOReturn) override;
    void GetFWAddress(FWAddress* address) override
    {
        if (address)
            *address = fAddress;
    }

    uint32_t Id() const { return fId; }
    // The device finds the space and enters its deliveries under the device's lock, so that a
    // space being released gets no new one; Deliver calls the handler and leaves.
    bool EnterDelivery() { return fDeliveries.Enter(); }
    void Deliver(const IOFireWireLibWriteMessageBody& body, const uint8_t* data);

private:
    ~ServedSpace() override = default;
    void LeaveDelivery();
    void Destroy();
    std::atomic<uint32_t> fRefs{1};
    ServedDevice* fDevice; // holds a reference
    uint32_t fId;
    FWAddress fAddress;
    void* fRefcon;
    // Atomic because a caller may change a handler while the run loop is delivering. Each delivery
    // reads it once and uses that value throughout.
    std::atomic<IOFireWirePseudoAddressSpaceWriteHandler> fWrite{nullptr};
    std::atomic<IOFireWirePseudoAddressSpaceReadHandler> fRead{nullptr};
    std::atomic<IOFireWirePseudoAddressSpaceSkippedPacketHandler> fSkipped{nullptr};
    ServedDeliveries fDeliveries;
    // Writes and skipped-packet notices draw from the same sequence, so within one space their
    // numbers do not collide.
    std::atomic<FWClientCommandID> fNextCommand{1};
    std::mutex fQueueLock;
    uint32_t fQueueBytes;
    // Equals the sum of the lengths in fOutstanding and never passes fQueueBytes.
    uint32_t fQueued = 0;
    std::vector<std::pair<FWClientCommandID, uint32_t>> fOutstanding;
    uint32_t fSkippedCount = 0;
};

// The interface's end of a channel: it answers what it supports and hears what was allocated.
class ServedRemotePort final : public IOFireWireLibRemoteIsochPortInterface
{
public:
    ServedRemotePort(IOFireWireLibDeviceRef device, bool talking) : fDevice(device), fTalking(talking)
    {
        fDevice->AddRef();
    }
    uint32_t AddRef() override { return ++fRefs; }
    uint32_t Release() override
    {
        const uint32_t left = --fRefs;
        if (left == 0)
        {
            // Copied out first, because the member is gone after the delete. The device is
            // released last, as this may be its final reference.
            IOFireWireLibDeviceRef device = fDevice;
            delete this;
            device->Release();
        }
        return left;
    }
    void SetRefCon(void* refcon) override { fRefcon = refcon; }
    void* GetRefCon() override { return fRefcon; }
    void SetGetSupportedHandler(IOFireWireLibIsochPortGetSupportedCallback handler) override
    {
        fGetSupported = handler;
    }
    void SetAllocatePortHandler(IOFireWireLibIsochPortAllocateCallback handler) override
    {
        fAllocate = handler;
    }

    IOReturn GetSupported(IOFWSpeedCode* speed, uint64_t* channels)
    {
        // Read once, so that the test and the call see the same handler. Without a handler both
        // values stay as the caller set them, which places no limit on the channel.
        const IOFireWireLibIsochPortGetSupportedCallback handler = fGetSupported;
        return handler ? handler(this, speed, channels) : kIOReturnSuccess;
    }
    IOReturn Allocated(IOFWSpeedCode speed, uint32_t channel)
    {
        const IOFireWireLibIsochPortAllocateCallback handler = fAllocate;
        return handler ? handler(this, speed, channel) : kIOReturnSuccess;
    }

private:
    ~ServedRemotePort() override = default;
    std::atomic<uint32_t> fRefs{1};
    IOFireWireLibDeviceRef fDevice;
    bool fTalking;
    std::atomic<void*> fRefcon{nullptr};
    std::atomic<IOFireWireLibIsochPortGetSupportedCallback> fGetSupported{nullptr};
    std::atomic<IOFireWireLibIsochPortAllocateCallback> fAllocate{nullptr};
};

// The computer's end of a channel: runs its pool's program on a stream of the kernel.
class ServedLocalPort final : public IOFireWireLibLocalIsochPortInterface
{
public:
    ServedLocalPort(ServedDevice* device, ServedPool* pool, bool talking);
    uint32_t AddRef() override { return ++fRefs; }
    uint32_t Release() override;
    void SetRefCon(void* refcon) override { fRefcon = refcon; }
    void* GetRefCon() override { return fRefcon; }
    IOReturn SetFinalizeCallback(IOFireWireLibIsochPortFinalizeCallback callback) override
    {
        fFinalize = callback;
        return kIOReturnSuccess;
    }
    IOReturn Notify(uint32_t type, void** dcls, uint32_t count) override
    {
        // Refused here, because Commit takes any type other than a jump as an update of ranges.
        if (type != kFWNuDCLModifyJumpNotification && type != kFWNuDCLUpdateNotification)
            return kIOReturnUnsupported;
        return fPool->Commit(type, dcls, count);
    }

    bool IsTalking() const { return fTalking; }
    IOReturn Start(uint32_t channel);
    IOReturn Stop();
    // On the isochronous dispatcher's run loop.
    void Packets(const uint8_t* bytes, size_t length, uint32_t count);
    void Cycles(const uint8_t* bytes, size_t length, uint32_t count);
    void Stopped();

private:
    ~ServedLocalPort() override;
    std::atomic<uint32_t> fRefs{1};
    ServedDevice* fDevice; // holds a reference
    ServedPool* fPool;     // holds a reference
    bool fTalking;
    std::atomic<void*> fRefcon{nullptr};
    std::atomic<IOFireWireLibIsochPortFinalizeCallback> fFinalize{nullptr};
    std::mutex fLock;
    // Zero while stopped. Start, Stop and Cycles agree through it on whether there is a stream to
    // send to.
    uint64_t fStream = 0; // the kernel's stream while running
    // Kept between calls to save allocating. Only Cycles uses it, on the isochronous run loop, so
    // it needs no lock.
    std::vector<uint8_t> fOut;
};

// A channel between one talker and its listeners.
class ServedChannel final : public IOFireWireLibIsochChannelInterface
{
public:
    ServedChannel(ServedDevice* device, bool doIRM, uint32_t packetSize, IOFWSpeedCode speed);
    uint32_t AddRef() override { return ++fRefs; }
    uint32_t Release() override;
    IOReturn SetTalker(IOFireWireLibIsochPortRef talker) override
    {
        if (!talker)
            return kIOReturnBadArgument;
        std::lock_guard<std::mutex> lk(fLock);
        // A channel has one talker, and its ports are fixed once it is allocated, since their
        // limits went into the choice of channel and speed.
        if (fTalker || fAllocated)
            return kIOReturnExclusiveAccess;
        talker->AddRef();
        fTalker = talker;
        return kIOReturnSuccess;
    }
    IOReturn AddListener(IOFireWireLibIsochPortRef listener) override
    {
        if (!listener)
            return kIOReturnBadArgument;
        std::lock_guard<std::mutex> lk(fLock);
        if (fAllocated)
            return kIOReturnExclusiveAccess;
        // The channel keeps this reference until its destructor; releasing the channel number does
        // not let the ports go.
        listener->AddRef();
        fListeners.push_back(listener);
        return kIOReturnSuccess;
    }
    IOReturn AllocateChannel() override;
    IOReturn ReleaseChannel() override;
    IOReturn Start() override;
    IOReturn Stop() override;

private:
    ~ServedChannel() override;
    std::vector<IOFireWireLibIsochPortRef> PortsLocked() const
    {
        // Listeners come first and the talker last. Start relies on this order.
        std::vector<IOFireWireLibIsochPortRef> ports(fListeners);
        if (fTalker)
            ports.push_back(fTalker);
        return ports;
    }
    IOReturn ReserveLocked(uint64_t supported, uint32_t* channel);
    void GiveBackLocked();
    IOReturn ReserveBandwidthLocked(uint32_t units);
    void GiveBackBandwidthLocked();

    std::atomic<uint32_t> fRefs{1};
    ServedDevice* fDevice; // holds a reference
    bool fDoIRM;
    uint32_t fPacketSize;
    IOFWSpeedCode fSpeed;
    std::mutex fLock;
    IOFireWireLibIsochPortRef fTalker = nullptr;
    std::vector<IOFireWireLibIsochPortRef> fListeners;
    bool fAllocated = false;
    bool fRunning = false;
    uint32_t fChannel = 0;
    // Bus generation and manager node of the channel reservation. Giving back with the same
    // generation fails after a bus reset, so it cannot free what another node has reserved since.
    uint32_t fGeneration = 0;
    uint16_t fIRM = 0;
    // Bandwidth still owed to the resource manager; zero when none is held. It has its own
    // generation, because the channel is reserved in a separate step.
    uint32_t fUnits = 0;
    uint32_t fBandwidthGeneration = 0;
    uint16_t fBandwidthIRM = 0;
};

// A unit's device interface served by the kernel's FireWire user client over the transport.
class ServedDevice final : public IOFireWireLibDeviceInterface
{
public:
    // The service object is held for the device's whole life, so Open can be called again after
    // Close. The destructor gives it back.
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
        // One connection at a time: a second Open is refused and leaves the first in place.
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
        {
            std::lock_guard<std::mutex> lk(fLock);
            if (fConnect)
                IOServiceClose(fConnect);
            // From here on Call answers kIOReturnNotOpen, until the device is opened again.
            fConnect = 0;
        }
        // The kernel's streams ended with the connection: their ports are let go.
        ReleaseStreams();
    }
    // No stream message can reach a port any more: the streams' hold on their ports ends.
    void ReleaseStreams()
    {
        std::vector<std::pair<uint64_t, ServedLocalPort*>> streams;
        {
            std::lock_guard<std::mutex> hold(fStreamLock);
            // The list is emptied under the lock and the ports are released outside it, because a
            // port's last release goes on to its pool and to this device.
            streams.swap(fStreams);
        }
        for (const auto& s : streams)
            ReleaseLocalPort(s.second);
    }
    static void ReleaseLocalPort(ServedLocalPort* port);
    void SetRefCon(void* refcon) override { fRefcon = refcon; }
    void* GetRefCon() override { return fRefcon; }

    IOReturn AddCallbackDispatcherToRunLoop(CFRunLoopRef runLoop) override
    {
        // Carries a port that could not be set up out of the locked part. It stays a null pair on
        // success, which DestroyPort ignores.
        std::pair<IONotificationPortRef, CFRunLoopRef> failed{};
        IOReturn r;
        {
            std::lock_guard<std::mutex> lk(fLock);
            r = AddDispatcherLocked(runLoop, fPort, fLoop, MessageArrived, 0, failed);
        }
        DestroyPort(failed);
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
    IOReturn AddIsochCallbackDispatcherToRunLoop(CFRunLoopRef runLoop) override
    {
        std::pair<IONotificationPortRef, CFRunLoopRef> failed{};
        IOReturn r;
        {
            std::lock_guard<std::mutex> lk(fLock);
            r = AddDispatcherLocked(runLoop, fIsochPort, fIsochLoop, IsochMessageArrived,
                                    kIOFireWireLibIsochPortType, failed);
        }
        DestroyPort(failed);
        return r;
    }
    void RemoveIsochCallbackDispatcherFromRunLoop() override
    {
        std::pair<IONotificationPortRef, CFRunLoopRef> port;
        {
            std::lock_guard<std::mutex> lk(fLock);
            port = TakeIsochPortLocked();
        }
        DestroyPort(port);
        // With the port gone no stop message can arrive, so the streams' references have to be
        // dropped here or their ports would never be freed.
        ReleaseStreams();
    }
    bool TurnOnNotification() override
    {
        fResetDeliveries.TurnOn();
        return true;
    }
    // Once it returns no bus-reset handler runs any more (but one on this thread's own stack).
    void TurnOffNotification() override { fResetDeliveries.TurnOffAndWait(); }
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
        // Only a four-byte swap is served: size must be 4, and a single word of each value is
        // used.
        if (!addr || !cmpVal || !newVal || size != 4)
            return kIOReturnBadArgument;
        return Scalar1(kIOFWLibCompareSwap,
                       {addr->nodeID, addr->addressHi, addr->addressLo, *cmpVal, *newVal, generation},
                       oldVal);
    }

    IOFireWireLibPseudoAddressSpaceRef
    CreatePseudoAddressSpace(uint32_t size, void* refcon, uint32_t queueBufferSize, void*, uint32_t) override
    {
        uint64_t out[3] = {};
        // The kernel answers with the space's id and the high and low parts of its address.
        if (Call(kIOFWLibCreatePseudoAddressSpace, {size}, out, 3) != kIOReturnSuccess)
            return nullptr;
        uint32_t generation = 0;
        uint16_t node = 0;
        // The node number completes the address. When it cannot be had it stays 0 and the space is
        // still created. It is read once, so it does not follow a later bus reset.
        if (GetBusGeneration(&generation) == kIOReturnSuccess)
            GetLocalNodeIDWithGeneration(generation, &node);
        auto* space =
            new ServedSpace(this, static_cast<uint32_t>(out[0]),
                            FWAddress(static_cast<uint16_t>(out[1]), static_cast<uint32_t>(out[2]), node),
                            refcon, queueBufferSize);
        std::lock_guard<std::mutex> lk(fLock);
        // The list holds no reference: the space takes itself out through SpaceGone when its last
        // reference goes.
        fSpaces.push_back(space);
        return space;
    }
    IOFireWireLibIsochChannelRef CreateIsochChannel(bool doIRM, uint32_t packetSize,
                                                    IOFWSpeedCode preferredSpeed) override
    {
        // Speed codes run from 0 to 3 here, the range the bandwidth calculation works with.
        if (preferredSpeed > 3)
            return nullptr;
        return new ServedChannel(this, doIRM, packetSize, preferredSpeed);
    }
    IOFireWireLibRemoteIsochPortRef CreateRemoteIsochPort(bool talking) override
    {
        return new ServedRemotePort(this, talking);
    }
    // The program is a pool of this device (its GetProgram).
    IOFireWireLibLocalIsochPortRef CreateLocalIsochPortWithOptions(bool talking, DCLCommandPtr program,
                                                                   uint32_t, uint32_t, uint32_t,
                                                                   IOVirtualRange*, uint32_t, IOVirtualRange*,
                                                                   uint32_t, uint32_t) override
    {
        ServedPool* pool = nullptr;
        {
            std::lock_guard<std::mutex> lk(fLock);
            // The handle is only compared, never followed, so a program that is no pool of this
            // device gives null. The caller must keep its reference to the pool through the call,
            // as the port takes its own only when it is built.
            for (ServedPool* p : fPools)
                if (reinterpret_cast<DCLCommandPtr>(p) == program)
                    pool = p;
        }
        return pool ? new ServedLocalPort(this, pool, talking) : nullptr;
    }
    IOFireWireLibNuDCLPoolRef CreateNuDCLPool(uint32_t) override
    {
        auto* pool = new ServedPool(this);
        std::lock_guard<std::mutex> lk(fLock);
        fPools.push_back(pool);
        return pool;
    }
    // From a pool that goes.
    void PoolGone(ServedPool* pool)
    {
        std::lock_guard<std::mutex> lk(fLock);
        fPools.erase(std::remove(fPools.begin(), fPools.end(), pool), fPools.end());
    }

    // ---- Streams of the local ports ----
    IOReturn StartStream(ServedLocalPort* port, uint32_t channel, uint64_t* id)
    {
        // Held until the stream is known here, so that its first messages find it.
        std::lock_guard<std::mutex> hold(fStreamLock);
        uint64_t out = 0;
        // Call takes fLock while fStreamLock is held. That is the order of the two locks, so
        // fStreamLock must not be taken by code that already holds fLock.
        const IOReturn r = Call(kIOFWLibStartIsochStream, {channel, port->IsTalking() ? 1u : 0u}, &out, 1);
        if (r != kIOReturnSuccess)
            return r;
        // This reference belongs to the list entry. Whoever takes the entry out has to release it.
        port->AddRef();
        fStreams.emplace_back(out, port);
        *id = out;
        return kIOReturnSuccess;
    }
    // The stop message of the stream ends it here; without a kernel to send one, it ends now.
    IOReturn StopStream(uint64_t id)
    {
        uint64_t none = 0;
        // On success the entry stays, so that messages still on their way find the port; the stop
        // message then takes it out. On failure no such message is counted on.
        const IOReturn r = Call(kIOFWLibStopIsochStream, {id}, &none, 0);
        if (r != kIOReturnSuccess)
            if (ServedLocalPort* port = TakeStream(id))
                port->Release();
        return r;
    }
    IOReturn SendPackets(uint64_t id, const std::vector<uint8_t>& packets)
    {
        io_connect_t connect;
        {
            std::lock_guard<std::mutex> lk(fLock);
            // Copied under the lock and used without it, so a slow kernel call does not hold up
            // the message callbacks, which need the same lock.
            connect = fConnect;
        }
        if (!connect)
            return kIOReturnNotOpen;
        uint32_t none = 0;
        return IOConnectCallMethod(connect, kIOFWLibSendIsochPackets, &id, 1, packets.data(), packets.size(),
                                   nullptr, &none, nullptr, nullptr);
    }

    // From a space that goes: the kernel's space goes with it.
    void SpaceGone(ServedSpace* space)
    {
        {
            std::lock_guard<std::mutex> lk(fLock);
            // Deliveries are entered under this same lock, so once the space is out of the list
            // the device can start no new one for it.
            for (auto it = fSpaces.begin(); it != fSpaces.end(); ++it)
                if (*it == space)
                {
                    fSpaces.erase(it);
                    break;
                }
        }
        uint64_t none = 0;
        // The result is not looked at: on a closed device the call answers kIOReturnNotOpen and
        // the space goes all the same.
        Call(kIOFWLibReleasePseudoAddressSpace, {space->Id()}, &none, 0);
    }

private:
    ~ServedDevice() override
    {
        std::pair<IONotificationPortRef, CFRunLoopRef> port, isochPort;
        io_connect_t connect;
        {
            // By now no space, pool, port or channel is left, since each holds a reference to the
            // device. Only the connection and the notification ports remain to be ended.
            std::lock_guard<std::mutex> lk(fLock);
            port = TakePortLocked();
            isochPort = TakeIsochPortLocked();
            connect = fConnect;
            fConnect = 0;
        }
        // The notification ports go before the connection, so no message is handled for a device
        // that is partly gone.
        DestroyPort(port);
        DestroyPort(isochPort);
        if (connect)
            IOServiceClose(connect);
        IOObjectRelease(fUnit);
    }

    IOReturn Call(uint32_t selector, std::initializer_list<uint64_t> in, uint64_t* out, uint32_t outCount)
    {
        io_connect_t connect;
        {
            std::lock_guard<std::mutex> lk(fLock);
            // The connection is copied so that the kernel call runs without fLock. A Close in
            // between makes the call fail and does not block it.
            connect = fConnect;
        }
        if (!connect)
            return kIOReturnNotOpen;
        std::vector<uint64_t> input(in);
        uint32_t count = outCount;
        const IOReturn r = IOConnectCallScalarMethod(connect, selector, input.data(),
                                                     static_cast<uint32_t>(input.size()), out, &count);
        // A success with another number of results than asked for would leave part of out unset,
        // so it counts as a failure.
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
        // On failure the caller's value is left untouched. The cast narrows the 64-bit answer to
        // the type asked for, such as 16 bits for a node number.
        if (r == kIOReturnSuccess)
            *result = static_cast<T>(out);
        return r;
    }
    std::pair<IONotificationPortRef, CFRunLoopRef> TakeIsochPortLocked()
    {
        const auto taken = std::make_pair(fIsochPort, fIsochLoop);
        fIsochPort = nullptr;
        fIsochLoop = nullptr;
        return taken;
    }
    ServedLocalPort* FindStream(uint64_t id)
    {
        std::lock_guard<std::mutex> hold(fStreamLock);
        for (const auto& s : fStreams)
            if (s.first == id)
            {
                // The reference is added before the lock is left, so the port lasts through the
                // message even if Close drops the stream's own reference meanwhile.
                s.second->AddRef();
                return s.second;
            }
        return nullptr;
    }
    // Takes the stream's port with its reference.
    ServedLocalPort* TakeStream(uint64_t id)
    {
        std::lock_guard<std::mutex> hold(fStreamLock);
        for (auto it = fStreams.begin(); it != fStreams.end(); ++it)
            if (it->first == id)
            {
                // No reference is added: the entry's own one passes to the caller.
                ServedLocalPort* port = it->second;
                fStreams.erase(it);
                return port;
            }
        return nullptr;
    }
    // On the isochronous dispatcher's run loop.
    static void IsochMessageArrived(void* refcon, const void* message, size_t size)
    {
        auto* self = static_cast<ServedDevice*>(refcon);
        IOFireWireLibWriteMessageBody body;
        if (!self || !message || size < kMessageHeaderBytes + sizeof(body))
            return;
        const auto* bytes = static_cast<const uint8_t*>(message);
        // Copied out, since nothing promises that the message is aligned for the structure.
        std::memcpy(&body, bytes + kMessageHeaderBytes, sizeof(body));
        const uint8_t* data = bytes + kMessageHeaderBytes + sizeof(body);
        // The fixed parts are subtracted from size, which the test above allows, and not added to
        // length, where a large value could overflow.
        if (body.length > size - kMessageHeaderBytes - sizeof(body))
            return;
        if (body.type == kIOFireWireLibIsochStoppedMessage)
        {
            // For isochronous messages the body's space field carries the stream id. The entry is
            // removed before the finalize callback runs, so the callback can start the port again
            // as a new stream.
            if (ServedLocalPort* port = self->TakeStream(body.space))
            {
                port->Stopped();
                port->Release();
            }
            return;
        }
        ServedLocalPort* port = self->FindStream(body.space);
        if (!port)
            return;
        // The sourceNodeID field carries the number of packets or cycles in these messages.
        if (body.type == kIOFireWireLibIsochPacketsMessage)
            port->Packets(data, body.length, body.sourceNodeID);
        else if (body.type == kIOFireWireLibIsochCyclesMessage)
            port->Cycles(data, body.length, body.sourceNodeID);
        port->Release();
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
    // A notification port on runLoop whose messages of the given type reach callback. One that
    // cannot be set up is taken out into failed, for the caller to destroy once the lock is left
    // (the kernel may have taken the port although the call failed: a message then being handled
    // may be waiting for the lock, and the port's destruction waits for it).
    IOReturn AddDispatcherLocked(CFRunLoopRef runLoop, IONotificationPortRef& port, CFRunLoopRef& loop,
                                 IONotificationPortMessageCallback callback, uint32_t type,
                                 std::pair<IONotificationPortRef, CFRunLoopRef>& failed)
    {
        if (!runLoop)
            return kIOReturnBadArgument;
        if (!fConnect)
            return kIOReturnNotOpen;
        // Only one dispatcher of each kind at a time. It has to be removed before it can be added
        // to another run loop.
        if (port)
            return kIOReturnExclusiveAccess;
        port = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopSourceRef source = port ? IONotificationPortGetRunLoopSource(port) : nullptr;
        const auto take = [&]
        {
            const auto taken = std::make_pair(port, loop);
            port = nullptr;
            loop = nullptr;
            return taken;
        };
        // This also covers a port that could not be created: failed then holds null and
        // DestroyPort does nothing.
        if (!source)
        {
            failed = take();
            return kIOReturnNoMemory;
        }
        // The callback and the run loop source are in place before the kernel learns of the port,
        // so that the first message is not missed.
        IONotificationPortSetMessageCallback(port, callback, this);
        loop = runLoop;
        CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
        const IOReturn r =
            IOConnectSetNotificationPort(fConnect, type, IONotificationPortGetMachPort(port), 0);
        if (r != kIOReturnSuccess)
            failed = take();
        return r;
    }
    static void DestroyPort(std::pair<IONotificationPortRef, CFRunLoopRef> port)
    {
        if (!port.first)
            return;
        // The loop is null when setting up failed before the source was added, and then there is
        // nothing to remove.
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
            // The handler is loaded before the section is entered, so a device without one does
            // not enter at all.
            if (handler && self->fResetDeliveries.Enter())
            {
                // The notice gets a command number of its own, though the device's
                // ClientCommandIsComplete does nothing with it.
                handler(self, self->fNextCommand++);
                // The answer can be ignored: this section is only turned off, never closed for
                // good, so Leave cannot ask for the device to be freed.
                self->fResetDeliveries.Leave();
            }
            return;
        }
        // The length is limited before it is added to the sizes, so the sum cannot wrap. A write
        // that is too long or cut short is dropped whole.
        if (body.type != kIOFireWireLibWriteMessage || body.length > kIOFireWireLibMaxWriteBytes ||
            size < kMessageHeaderBytes + sizeof(body) + body.length)
            return;
        ServedSpace* space = nullptr;
        {
            std::lock_guard<std::mutex> lk(self->fLock);
            for (ServedSpace* s : self->fSpaces)
                if (s->Id() == body.space)
                {
                    if (s->EnterDelivery()) // the space stays until its handler has returned
                        space = s;
                    break;
                }
        }
        // Called with the device's lock free, because the handler may call the device or release
        // the space.
        if (space)
            space->Deliver(body, bytes + kMessageHeaderBytes + sizeof(body));
    }

    std::atomic<uint32_t> fRefs{1};
    io_service_t fUnit;
    std::mutex fLock;
    io_connect_t fConnect = 0;
    IONotificationPortRef fPort = nullptr;
    CFRunLoopRef fLoop = nullptr;
    std::vector<ServedSpace*> fSpaces;
    IONotificationPortRef fIsochPort = nullptr;
    CFRunLoopRef fIsochLoop = nullptr;
    std::vector<ServedPool*> fPools;
    std::mutex fStreamLock;
    // Stream id and port. Each entry holds a reference to its port, which in turn holds the
    // device.
    std::vector<std::pair<uint64_t, ServedLocalPort*>> fStreams;
    std::atomic<void*> fRefcon{nullptr};
    ServedDeliveries fResetDeliveries;
    std::atomic<IOFireWireBusResetHandler> fResetBegan{nullptr};
    std::atomic<IOFireWireBusResetDoneHandler> fResetDone{nullptr};
    std::atomic<FWClientCommandID> fNextCommand{1};
};

// ---- Pools, ports and channels of a served device ----

ServedPool::ServedPool(ServedDevice* device) : fDevice(device)
{
    fDevice->AddRef();
}

uint32_t ServedPool::Release()
{
    const uint32_t left = --fRefs;
    if (left == 0)
    {
        ServedDevice* device = fDevice;
        // Taken off the device's list before it is deleted, so that a search for a program does
        // not meet a freed pool.
        device->PoolGone(this);
        delete this;
        device->Release();
    }
    return left;
}

void ServedDevice::ReleaseLocalPort(ServedLocalPort* port)
{
    port->Release();
}

ServedLocalPort::ServedLocalPort(ServedDevice* device, ServedPool* pool, bool talking)
    : fDevice(device), fPool(pool), fTalking(talking)
{
    fDevice->AddRef();
    fPool->AddRef();
}

ServedLocalPort::~ServedLocalPort()
{
    // The pool goes before the device, since a pool's last Release still calls PoolGone on the
    // device.
    fPool->Release();
    fDevice->Release();
}

uint32_t ServedLocalPort::Release()
{
    const uint32_t left = --fRefs;
    if (left == 0)
        delete this; // a running stream holds a reference: it has stopped
    return left;
}

IOReturn ServedLocalPort::Start(uint32_t channel)
{
    std::lock_guard<std::mutex> lk(fLock);
    // Starting a running port changes nothing and does not set its program back to the beginning.
    if (fStream)
        return kIOReturnSuccess;
    // The program is set to its first DCL before the stream exists, because packets may arrive as
    // soon as the kernel has started it.
    fPool->BeginRun();
    uint64_t id = 0;
    const IOReturn r = fDevice->StartStream(this, channel, &id);
    // Still under the port's lock: an early cycles message waits in Cycles until the id is stored
    // and does not find 0 and send nothing.
    if (r == kIOReturnSuccess)
        fStream = id;
    return r;
}

IOReturn ServedLocalPort::Stop()
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lk(fLock);
        id = fStream;
        // Cleared under the lock, so a second Stop finds 0 and succeeds, and Cycles sends no more.
        // The kernel is told outside the lock, since StopStream may release the port.
        fStream = 0;
    }
    return id ? fDevice->StopStream(id) : kIOReturnSuccess;
}

void ServedLocalPort::Packets(const uint8_t* bytes, size_t length, uint32_t count)
{
    std::vector<ServedDCLCall> calls;
    size_t at = 0;
    // Each entry is eight bytes of header and cycle time, then the payload filled up to a multiple
    // of four. The condition checks that the eight bytes are there before they are read.
    for (uint32_t i = 0; i < count && length - at >= 8; ++i)
    {
        uint32_t header = 0, cycleTime = 0;
        std::memcpy(&header, bytes + at, 4);
        std::memcpy(&cycleTime, bytes + at + 4, 4);
        at += 8;
        // The upper 16 bits of the header are the payload's length. Example: 10 bytes are padded
        // to 12, so the next entry begins 20 bytes after this one.
        const uint32_t size = header >> 16;
        const size_t padded = (size + 3) & ~size_t{3};
        if (padded > length - at)
            return; // a malformed message: the rest is dropped
        calls.clear();
        fPool->ReceivePacket(header, cycleTime, bytes + at, size, calls);
        // Run after each packet and not at the end, so that a change committed by a callback
        // already holds for the next packet of the same message.
        RunServedDCLCalls(calls);
        at += padded;
    }
}

void ServedLocalPort::Cycles(const uint8_t* bytes, size_t length, uint32_t count)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lk(fLock);
        id = fStream;
    }
    // A message still on its way after Stop finds no id here and must not move the program on.
    if (!id || !fTalking)
        return;
    fOut.clear();
    std::vector<uint8_t> packet;
    std::vector<ServedDCLCall> calls;
    // The message holds one four-byte cycle time for each cycle. The length also bounds the loop,
    // in case count claims more than arrived.
    for (uint32_t i = 0; i < count && (i + 1) * 4 <= length; ++i)
    {
        uint32_t cycleTime = 0;
        std::memcpy(&cycleTime, bytes + i * 4, 4);
        uint32_t sync = 0;
        calls.clear();
        fPool->TransmitCycle(cycleTime, packet, sync, calls);
        const uint32_t header = IOFireWireLibIsochHeader(static_cast<uint32_t>(packet.size()), 1, 0, sync);
        const size_t at = fOut.size();
        // Every cycle gets an entry, even an empty one of just eight bytes, so the entries match
        // the cycles asked for. A 10-byte packet takes 8 + 12 = 20 bytes, and resize fills the
        // padding with zeros.
        fOut.resize(at + 8 + ((packet.size() + 3) & ~size_t{3}), 0);
        std::memcpy(fOut.data() + at, &header, 4);
        std::memcpy(fOut.data() + at + 4, &cycleTime, 4);
        if (!packet.empty())
            std::memcpy(fOut.data() + at + 8, packet.data(), packet.size());
        RunServedDCLCalls(calls);
    }
    fDevice->SendPackets(id, fOut); // a stream stopped meanwhile refuses them
}

void ServedLocalPort::Stopped()
{
    // Reached only through the kernel's stop message. When the streams are dropped by Close or by
    // removing the dispatcher, the finalize callback is not called.
    if (const IOFireWireLibIsochPortFinalizeCallback finalize = fFinalize)
        finalize(fRefcon);
}

ServedChannel::ServedChannel(ServedDevice* device, bool doIRM, uint32_t packetSize, IOFWSpeedCode speed)
    : fDevice(device), fDoIRM(doIRM), fPacketSize(packetSize), fSpeed(speed)
{
    fDevice->AddRef();
}

ServedChannel::~ServedChannel()
{
    // Stopped and given back while the ports are still held, because Stop works on the local
    // ports.
    Stop();
    ReleaseChannel();
    if (fTalker)
        fTalker->Release();
    for (IOFireWireLibIsochPortRef p : fListeners)
        p->Release();
    fDevice->Release();
}

uint32_t ServedChannel::Release()
{
    const uint32_t left = --fRefs;
    if (left == 0)
        delete this;
    return left;
}

IOReturn ServedChannel::AllocateChannel()
{
    std::lock_guard<std::mutex> lk(fLock);
    if (fAllocated)
        return kIOReturnSuccess;
    // What every remote port supports (channel 0 in the most significant bit), at the slowest speed.
    uint64_t supported = ~uint64_t{0};
    // Begins at the preferred speed and can only go down: a port that answers with a higher speed
    // does not raise it.
    IOFWSpeedCode speed = fSpeed;
    for (IOFireWireLibIsochPortRef port : PortsLocked())
        if (auto* remote = dynamic_cast<ServedRemotePort*>(port))
        {
            IOFWSpeedCode portSpeed = speed;
            uint64_t mask = ~uint64_t{0};
            // Runs with the channel's lock held, so a port's handler must not call methods of this
            // channel that take it.
            const IOReturn r = remote->GetSupported(&portSpeed, &mask);
            if (r != kIOReturnSuccess)
                return r;
            supported &= mask;
            speed = std::min(speed, portSpeed);
        }
    uint32_t channel = 0;
    if (fDoIRM)
    {
        // Bandwidth first, then the channel number. If no channel is free the bandwidth is given
        // back, so a failed allocation keeps neither.
        IOReturn r = ReserveBandwidthLocked(ServedBandwidthUnits(fPacketSize, speed));
        if (r == kIOReturnSuccess)
        {
            r = ReserveLocked(supported, &channel);
            if (r != kIOReturnSuccess)
                GiveBackBandwidthLocked();
        }
        if (r != kIOReturnSuccess)
            return r;
    }
    else
    {
        // Without the resource manager the lowest channel that all remote ports support is taken
        // and nothing is reserved. Example: a mask with only bits 62 and 61 set gives channel 1.
        if (!supported)
            return kIOReturnNoResources;
        channel = static_cast<uint32_t>(std::countl_zero(supported));
    }
    fChannel = channel;
    fAllocated = true;
    // The ports are told only once everything has been reserved. Their answers do not change the
    // result.
    for (IOFireWireLibIsochPortRef port : PortsLocked())
        if (auto* remote = dynamic_cast<ServedRemotePort*>(port))
            remote->Allocated(speed, channel);
    return kIOReturnSuccess;
}

IOReturn ServedChannel::ReserveBandwidthLocked(uint32_t units)
{
    uint32_t generation = 0;
    uint16_t irm = 0;
    IOReturn r = fDevice->GetBusGeneration(&generation);
    if (r == kIOReturnSuccess)
        r = fDevice->GetIRMNodeID(generation, &irm);
    if (r != kIOReturnSuccess)
        return r;
    FWAddress reg(kCSRRegisterSpaceBaseAddressHi, kCSRBandwidthAvailable, irm);
    // The value may change between the read and the swap. The swap then fails with
    // kIOReturnCannotLock and a fresh value is read, 16 times at most; any other error ends the
    // attempt at once.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        uint32_t free = 0;
        if ((r = fDevice->ReadQuadlet(0, &reg, &free, true, generation)) != kIOReturnSuccess)
            return r;
        if (units > free)
            return kIOReturnNoBandwidth;
        // Example: with 4000 units free and 1524 needed, the register is changed to 2476, but only
        // if it still holds 4000.
        uint32_t expected = free, wanted = free - units, old = 0;
        r = fDevice->CompareSwap64(0, &reg, &expected, &wanted, &old, 4, true, generation);
        if (r == kIOReturnSuccess)
        {
            // Remembered so that exactly this amount goes back, to the same node and under the
            // same generation.
            fUnits = units;
            fBandwidthGeneration = generation;
            fBandwidthIRM = irm;
            return kIOReturnSuccess;
        }
        if (r != kIOReturnCannotLock)
            return r;
    }
    return kIOReturnCannotLock;
}

void ServedChannel::GiveBackBandwidthLocked()
{
    FWAddress reg(kCSRRegisterSpaceBaseAddressHi, kCSRBandwidthAvailable, fBandwidthIRM);
    // With no units held the loop is not entered, so a second call adds nothing to the register.
    for (int attempt = 0; fUnits && attempt < 16; ++attempt)
    {
        uint32_t free = 0;
        // A bus reset since the reservation: the resource manager has forgotten it.
        if (fDevice->ReadQuadlet(0, &reg, &free, true, fBandwidthGeneration) != kIOReturnSuccess)
            break;
        uint32_t expected = free, wanted = free + fUnits, old = 0;
        if (fDevice->CompareSwap64(0, &reg, &expected, &wanted, &old, 4, true, fBandwidthGeneration) !=
            kIOReturnCannotLock)
            break;
    }
    // Cleared even when giving back failed, so that a later release does not try again with an old
    // reservation.
    fUnits = 0;
}

IOReturn ServedChannel::ReserveLocked(uint64_t supported, uint32_t* channel)
{
    uint32_t generation = 0;
    uint16_t irm = 0;
    IOReturn r = fDevice->GetBusGeneration(&generation);
    if (r == kIOReturnSuccess)
        r = fDevice->GetIRMNodeID(generation, &irm);
    if (r != kIOReturnSuccess)
        return r;
    FWAddress hi(kCSRRegisterSpaceBaseAddressHi, kCSRChannelsAvailable31_0, irm);
    FWAddress lo(kCSRRegisterSpaceBaseAddressHi, kCSRChannelsAvailable63_32, irm);
    // Another node may change the registers between the read and the lock: a few tries.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        uint32_t high = 0, low = 0;
        if ((r = fDevice->ReadQuadlet(0, &hi, &high, true, generation)) != kIOReturnSuccess ||
            (r = fDevice->ReadQuadlet(0, &lo, &low, true, generation)) != kIOReturnSuccess)
            return r;
        // The first register is the upper half, so channel 0 is the top bit of the 64. The mask
        // leaves only channels that are both free and supported.
        const uint64_t free = (uint64_t{high} << 32 | low) & supported;
        if (!free)
            return kIOReturnNoResources;
        // Example: if 33 is the lowest free channel, the second register is used and its bit 31 -
        // 1 = 30 is cleared.
        const uint32_t c = static_cast<uint32_t>(std::countl_zero(free)); // the lowest-numbered
        const bool inHigh = c < 32;
        // The whole register as it was read, not the masked value: the swap compares all of it,
        // and the bits of other channels must stay as they are.
        uint32_t expected = inHigh ? high : low;
        uint32_t wanted = expected & ~(1u << (31 - c % 32));
        uint32_t old = 0;
        r = fDevice->CompareSwap64(0, inHigh ? &hi : &lo, &expected, &wanted, &old, 4, true, generation);
        if (r == kIOReturnSuccess)
        {
            *channel = c;
            fGeneration = generation;
            fIRM = irm;
            return kIOReturnSuccess;
        }
        if (r != kIOReturnCannotLock)
            return r;
    }
    return kIOReturnCannotLock;
}

void ServedChannel::GiveBackLocked()
{
    const bool inHigh = fChannel < 32;
    FWAddress reg(kCSRRegisterSpaceBaseAddressHi,
                  inHigh ? kCSRChannelsAvailable31_0 : kCSRChannelsAvailable63_32, fIRM);
    // The same numbering as in ReserveLocked: channel 0 is bit 31 of the first register, channel
    // 33 bit 30 of the second.
    const uint32_t bit = 1u << (31 - fChannel % 32);
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        uint32_t value = 0;
        // A bus reset since the reservation: the resource manager has forgotten it.
        if (fDevice->ReadQuadlet(0, &reg, &value, true, fGeneration) != kIOReturnSuccess || (value & bit))
            return;
        uint32_t expected = value, wanted = value | bit, old = 0;
        if (fDevice->CompareSwap64(0, &reg, &expected, &wanted, &old, 4, true, fGeneration) !=
            kIOReturnCannotLock)
            return;
    }
}

IOReturn ServedChannel::ReleaseChannel()
{
    // Called before the lock is taken, because Stop takes the same lock, which is not recursive.
    // It also makes sure that nothing is sent on a channel that has been given up.
    Stop();
    std::lock_guard<std::mutex> lk(fLock);
    if (!fAllocated)
        return kIOReturnSuccess;
    if (fDoIRM)
    {
        GiveBackLocked();
        GiveBackBandwidthLocked();
    }
    fAllocated = false;
    return kIOReturnSuccess;
}

IOReturn ServedChannel::Start()
{
    std::lock_guard<std::mutex> lk(fLock);
    if (!fAllocated)
        return kIOReturnNotReady;
    if (fRunning)
        return kIOReturnSuccess;
    // Listeners first, so that the talker's first packets find them.
    std::vector<ServedLocalPort*> started;
    for (IOFireWireLibIsochPortRef port : PortsLocked())
        if (auto* local = dynamic_cast<ServedLocalPort*>(port))
        {
            const IOReturn r = local->Start(fChannel);
            if (r != kIOReturnSuccess)
            {
                // One port failing undoes the whole start: those already running are stopped and
                // fRunning stays false, so Start can be tried again.
                for (ServedLocalPort* p : started)
                    p->Stop();
                return r;
            }
            started.push_back(local);
        }
    fRunning = true;
    return kIOReturnSuccess;
}

IOReturn ServedChannel::Stop()
{
    std::lock_guard<std::mutex> lk(fLock);
    if (!fRunning)
        return kIOReturnSuccess;
    // Cleared before the ports are stopped and not set again on an error, so a further Stop
    // succeeds without trying the ports once more.
    fRunning = false;
    IOReturn result = kIOReturnSuccess;
    for (IOFireWireLibIsochPortRef port : PortsLocked())
        if (auto* local = dynamic_cast<ServedLocalPort*>(port))
        {
            const IOReturn r = local->Stop();
            // The remaining ports are stopped even after a failure, and the last error is the one
            // returned.
            if (r != kIOReturnSuccess)
                result = r;
        }
    return result;
}

ServedSpace::ServedSpace(ServedDevice* device, uint32_t id, FWAddress address, void* refcon,
                         uint32_t queueBytes)
    : fDevice(device), fId(id), fAddress(address), fRefcon(refcon), fQueueBytes(queueBytes)
{
    fDevice->AddRef();
}

uint32_t ServedSpace::Release()
{
    const uint32_t left = --fRefs;
    if (left == 0)
    {
        fDevice->SpaceGone(this); // no delivery starts any more
        // Waits for handlers on other threads. Only with nobody left inside may the space be
        // deleted here.
        if (fDeliveries.CloseAndWait())
            Destroy();
        // else this thread is inside one of the space's handlers: the space goes when it returns.
    }
    return left;
}

void ServedSpace::Destroy()
{
    // Copied before the delete, since the device must be released after the space and may itself
    // end with that release.
    ServedDevice* device = fDevice;
    delete this;
    device->Release();
}

void ServedSpace::LeaveDelivery()
{
    if (fDeliveries.Leave())
        Destroy();
}

void ServedSpace::Deliver(const IOFireWireLibWriteMessageBody& body, const uint8_t* data)
{
    const IOFireWirePseudoAddressSpaceWriteHandler write = fWrite;
    bool queued = false;
    const FWClientCommandID command = fNextCommand++;
    if (write)
    {
        // The queue holds the writes whose commands are not complete; one that does not fit is skipped.
        std::lock_guard<std::mutex> lk(fQueueLock);
        // Example: with a queue of 4096 bytes and 4000 outstanding, a write of 100 does not fit in
        // the remaining 96 and is counted as skipped. The subtraction cannot wrap, as fQueued
        // never passes fQueueBytes.
        if (body.length > fQueueBytes - fQueued)
            ++fSkippedCount;
        else
        {
            fQueued += body.length;
            // Entered before the handler is called, so that the handler can complete the command
            // itself and free the room at once.
            fOutstanding.emplace_back(command, body.length);
            queued = true;
        }
    }
    if (queued)
    {
        // The handler gets a copy of its own, valid only until it returns. It is called without
        // fQueueLock, which completing a command takes.
        std::vector<uint8_t> copy(data, data + body.length);
        write(this, command, body.length, copy.data(), static_cast<uint16_t>(body.sourceNodeID),
              body.addressHi, body.addressLo, fRefcon);
    }
    LeaveDelivery(); // the last thing: the space may go here
}

void ServedSpace::ClientCommandIsComplete(FWClientCommandID commandID, IOReturn)
{
    uint32_t skipped = 0;
    {
        std::lock_guard<std::mutex> lk(fQueueLock);
        for (auto it = fOutstanding.begin(); it != fOutstanding.end(); ++it)
            if (it->first == commandID)
            {
                fQueued -= it->second;
                fOutstanding.erase(it);
                // Takes the count and sets it to zero in one step under the lock, so that two
                // completions do not report the same skipped writes.
                std::swap(skipped, fSkippedCount);
                break;
            }
    }
    const IOFireWirePseudoAddressSpaceSkippedPacketHandler handler = fSkipped;
    if (!skipped || !handler || !fDeliveries.Enter())
        return;
    // Runs on the thread that completed the command, often inside the write handler. The section
    // then holds this thread twice, which Enter and Leave allow for.
    handler(this, fNextCommand++, skipped); // its command needs no completion
    LeaveDelivery();
}
} // namespace

void IOFireWireLibSetDeviceMaker(IOFireWireLibDeviceMaker maker)
{
    // Affects only devices created from now on. Passing null brings back the devices served by the
    // kernel.
    gDeviceMaker.store(maker);
}

IOReturn IOFireWireLibCreateDeviceInterface(io_service_t unit, IOFireWireLibDeviceRef* device)
{
    if (!device)
        return kIOReturnBadArgument;
    *device = nullptr;
    // Loaded once, so the test and the call use the same function even if it is replaced
    // meanwhile.
    const IOFireWireLibDeviceMaker maker = gDeviceMaker.load();
    if (!maker)
    {
        // The unit is checked only when no maker is set; a maker decides for itself what it
        // accepts.
        if (!unit)
            return kIOReturnBadArgument;
        *device = new ServedDevice(unit);
        return kIOReturnSuccess;
    }
    const IOReturn result = maker(unit, device);
    // A failed maker's leftover pointer is cleared, and a success without a device becomes
    // kIOReturnNoMemory, so a caller that sees success has a device.
    if (result != kIOReturnSuccess)
        *device = nullptr;
    else if (!*device)
        return kIOReturnNoMemory;
    return result;
}
