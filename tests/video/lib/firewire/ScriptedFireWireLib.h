// A scripted user-space FireWire library for the isochronous layer's tests: one unit, a resource
// manager with two availability registers and lock transactions that can be made to lose, an
// address space whose handlers the test drives, and channels, ports and pools that record what
// they are told (RecordingPool keeps each DCL's settings and walks its chain). Everything runs on
// the caller's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "IOKit/IOFireWireLib.h"

namespace fwlibtest
{
// What a recording pool keeps of one DCL (RecordingPool below).
struct DCLRecord
{
    enum Kind
    {
        kSend,
        kReceive,
        kSkip
    };
    Kind kind = kSend;
    // Copied out of the caller's array when the DCL is allocated, so it stays readable after that
    // array is gone. A skip DCL has none.
    std::vector<IOVirtualRange> ranges;
    uint8_t headerBytes = 0;
    // Null means no branch was set, and the walk then goes on to the next DCL in allocation order.
    NuDCLRef branch = nullptr;
    bool wait = false;
    int syncBits = -1; // -1: never set
    uint32_t* timeStamp = nullptr;
    // Position in RecordingPool's order, which Successor raises by one to find the DCL that
    // follows.
    size_t index = 0; // in allocation order
};
} // namespace fwlibtest

// The opaque transfer command of the library, as this stand-in keeps it.
struct NuDCL
{
    uint32_t flags = 0;
    void* refcon = nullptr;
    NuDCLCallback callback = nullptr;
    // Only RecordingPool fills this in; a DCL made by the plain Pool keeps the defaults.
    fwlibtest::DCLRecord record;
};

namespace fwlibtest
{
// Counts references; the test checks that every interface was given back.
template <class Interface> class Counted : public Interface
{
public:
    uint32_t AddRef() override { return ++refs; }
    // Reaching zero deletes nothing: the object belongs to whoever declared it, such as Device for
    // its members, so the count can still be read after the last release.
    uint32_t Release() override
    {
        --refs;
        return refs;
    }
    // Starts at the creator's own reference. Device's Create methods set it back to 1 each time
    // they hand the object out.
    int refs = 1;
};

// An ordered list of call names. Device shares its log with its channel, so a test can check the
// order of calls across the two objects.
struct Log
{
    std::vector<std::string> calls;
    void Add(const std::string& s) { calls.push_back(s); }
    // Matches the whole string, so "Start" does not find "Stop" or a longer name that begins with
    // it.
    bool Has(const std::string& s) const
    {
        for (const auto& c : calls)
            if (c == s)
                return true;
        return false;
    }
    size_t Count(const std::string& s) const
    {
        size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& c : calls)
            n += c == s;
        return n;
    }
};

// Handlers are only stored here. Write and Read call them directly and return after the handler
// does, so the matching handler must be set before either is used.
class Space : public Counted<IOFireWireLibPseudoAddressSpaceInterface>
{
public:
    void SetWriteHandler(IOFireWirePseudoAddressSpaceWriteHandler h) override { write = h; }
    void SetReadHandler(IOFireWirePseudoAddressSpaceReadHandler h) override { read = h; }
    void SetSkippedPacketHandler(IOFireWirePseudoAddressSpaceSkippedPacketHandler h) override { skipped = h; }
    bool TurnOnNotification() override { return notifying = true; }
    void TurnOffNotification() override { notifying = false; }
    // Keeps the id for the test to compare with the one it passed to Write or Read; the status is
    // dropped.
    void ClientCommandIsComplete(FWClientCommandID id, IOReturn) override { completed.push_back(id); }
    void GetFWAddress(FWAddress* a) override { *a = address; }

    // Another node writes length bytes at address low (the space's own high word).
    void Write(uint32_t addressLo, std::vector<uint8_t> bytes, uint32_t length, FWClientCommandID id)
    {
        // The source node 0xFFC2 differs from Device's default local node (0xFFC0) and resource
        // manager (0xFFC1). The buffer is this call's own copy and dies on return, so a handler
        // that needs the bytes later must copy them. The length is passed as given, not taken from
        // the vector, which must hold as many bytes as the handler will read.
        write(this, id, length, bytes.data(), 0xFFC2, address.addressHi, addressLo, refcon);
    }
    void Read(uint32_t addressLo, uint32_t length, FWClientCommandID id)
    {
        // A read handler gets the offset into the space as well as the full address: reading 16
        // bytes past the base gives offset 16. An address below the base would wrap round, as the
        // subtraction is unsigned.
        read(this, id, length, addressLo - address.addressLo, 0xFFC2, address.addressHi, addressLo, refcon);
    }

    IOFireWirePseudoAddressSpaceWriteHandler write = nullptr;
    IOFireWirePseudoAddressSpaceReadHandler read = nullptr;
    IOFireWirePseudoAddressSpaceSkippedPacketHandler skipped = nullptr;
    bool notifying = false;
    std::vector<FWClientCommandID> completed;
    FWAddress address{0x0001, 0x00001000, 0};
    // This and the next two are filled by Device::CreatePseudoAddressSpace from the caller's
    // arguments; the refcon goes back to the handlers in Write and Read.
    void* refcon = nullptr;
    uint32_t size = 0;
    void* backing = nullptr;
};

// Keeps the two callbacks without calling them; a test plays the library by calling them through
// the public fields.
class RemotePort : public Counted<IOFireWireLibRemoteIsochPortInterface>
{
public:
    void SetRefCon(void* r) override { refcon = r; }
    void* GetRefCon() override { return refcon; }
    void SetGetSupportedHandler(IOFireWireLibIsochPortGetSupportedCallback h) override { supported = h; }
    void SetAllocatePortHandler(IOFireWireLibIsochPortAllocateCallback h) override { allocate = h; }
    void* refcon = nullptr;
    IOFireWireLibIsochPortGetSupportedCallback supported = nullptr;
    IOFireWireLibIsochPortAllocateCallback allocate = nullptr;
    bool talking = false;
};

class LocalPort : public Counted<IOFireWireLibLocalIsochPortInterface>
{
public:
    explicit LocalPort(Log& log) : log(log) {}
    void SetRefCon(void* r) override { refcon = r; }
    void* GetRefCon() override { return refcon; }
    IOReturn SetFinalizeCallback(IOFireWireLibIsochPortFinalizeCallback c) override
    {
        finalize = c;
        return kIOReturnSuccess;
    }
    IOReturn Notify(uint32_t type, void** dcls, uint32_t count) override
    {
        // Copies the pointer list, since the caller may reuse its array after the call. The DCLs
        // pointed to are not copied, so their contents are seen as they are when the test looks.
        notified.push_back({type, std::vector<void*>(dcls, dcls + count)});
        return kIOReturnSuccess;
    }
    Log& log;
    void* refcon = nullptr;
    // Kept for the test to call, for instance from Channel::onStop, since nothing in this class
    // runs it.
    IOFireWireLibIsochPortFinalizeCallback finalize = nullptr;
    struct Notification
    {
        uint32_t type;
        std::vector<void*> dcls;
    };
    std::vector<Notification> notified;
    bool talking = true;
    DCLCommandPtr program = nullptr;
    // The start condition and options exactly as passed to CreateLocalIsochPortWithOptions, for
    // the test to compare.
    uint32_t startEvent = 0, startState = 0, startMask = 0, options = 0;
};

// Each operation adds its name to the shared log and succeeds, except that AllocateChannel answers
// allocateResult. No ports are started or asked for their supported channels.
class Channel : public Counted<IOFireWireLibIsochChannelInterface>
{
public:
    explicit Channel(Log& log) : log(log) {}
    IOReturn SetTalker(IOFireWireLibIsochPortRef t) override
    {
        talker = t;
        log.Add("SetTalker");
        return kIOReturnSuccess;
    }
    IOReturn AddListener(IOFireWireLibIsochPortRef l) override
    {
        listener = l;
        log.Add("AddListener");
        return kIOReturnSuccess;
    }
    IOReturn AllocateChannel() override
    {
        log.Add("AllocateChannel");
        // The call is logged before the result is given, so a refused allocation still shows in
        // the log.
        return allocateResult;
    }
    IOReturn ReleaseChannel() override
    {
        log.Add("ReleaseChannel");
        return kIOReturnSuccess;
    }
    IOReturn Start() override
    {
        log.Add("Start");
        return kIOReturnSuccess;
    }
    IOReturn Stop() override
    {
        log.Add("Stop");
        // Runs after "Stop" is logged and before Stop returns, so a test can act in the middle of
        // the caller's stop. The hook stays set and runs again on a later Stop, unlike
        // Device::beforeLock.
        if (onStop)
            onStop();
        return kIOReturnSuccess;
    }
    Log& log;
    IOFireWireLibIsochPortRef talker = nullptr, listener = nullptr;
    IOReturn allocateResult = kIOReturnSuccess;
    std::function<void()> onStop;
    bool doIRM = false;
    uint32_t packetSize = 0;
    IOFWSpeedCode speed = 0;
};

class Pool : public Counted<IOFireWireLibNuDCLPoolInterface>
{
public:
    // The deque's address serves as a recognisable non-null value to compare with
    // LocalPort::program. It is no real DCL program and must not be read as one.
    DCLCommandPtr GetProgram() override { return reinterpret_cast<DCLCommandPtr>(&dcls); }
    NuDCLSendPacketRef AllocateSendPacket(void*, uint32_t, IOVirtualRange*) override { return Make(); }
    NuDCLReceivePacketRef AllocateReceivePacket(void*, uint8_t, uint32_t, IOVirtualRange*) override
    {
        return Make();
    }
    NuDCLSkipCycleRef AllocateSkipCycle() override { return Make(); }
    void SetDCLFlags(NuDCLRef d, uint32_t f) override { d->flags = f; }
    void SetDCLRefcon(NuDCLRef d, void* r) override { d->refcon = r; }
    void* GetDCLRefcon(NuDCLRef d) override { return d->refcon; }
    IOReturn SetDCLCallback(NuDCLRef d, NuDCLCallback c) override
    {
        d->callback = c;
        return kIOReturnSuccess;
    }
    // The library runs a DCL's callback.
    void Fire(NuDCLRef d)
    {
        // A DCL without a callback is passed over silently, so a test may fire every DCL in a
        // chain.
        if (d->callback)
            d->callback(d->refcon, d);
    }
    NuDCLRef Make()
    {
        dcls.emplace_back();
        return &dcls.back();
    }
    // A deque because emplace_back leaves earlier elements where they are. The program holds
    // NuDCLRefs into it, which a growing vector would leave dangling.
    std::deque<NuDCL> dcls;
};

// A pool that keeps what each DCL is told (its kind, ranges and header bytes, branch, wait control,
// sync bits and time-stamp word) and walks the chain the way the bus runs it: one cycle for every
// DCL, on to its branch or else the next one allocated. A branch answers branchResult. Made with
// an arena size, its DCLs come from a fixed arena that is used again from its start once used up
// (and after Restart), so that a benchmark times the program's work rather than the pool's.
class RecordingPool : public Pool
{
public:
    // With size 0 every DCL is newly made in the base class's deque. The arena is sized once here
    // and never grows, so pointers into it stay valid.
    explicit RecordingPool(size_t arenaSize = 0) : fArena(arenaSize) {}

    NuDCLSendPacketRef AllocateSendPacket(void*, uint32_t n, IOVirtualRange* r) override
    {
        return Add(DCLRecord::kSend, 0, n, r);
    }
    NuDCLReceivePacketRef AllocateReceivePacket(void*, uint8_t header, uint32_t n, IOVirtualRange* r) override
    {
        return Add(DCLRecord::kReceive, header, n, r);
    }
    NuDCLSkipCycleRef AllocateSkipCycle() override { return Add(DCLRecord::kSkip, 0, 0, nullptr); }
    IOReturn SetDCLBranch(NuDCLRef dcl, NuDCLRef branch) override
    {
        // The branch is recorded and counted whatever branchResult says, so a test can see what
        // was asked for even when the answer is a failure.
        dcl->record.branch = branch;
        ++branchCalls;
        return branchResult;
    }
    IOReturn SetDCLWaitControl(NuDCLRef dcl, uint32_t wait) override
    {
        dcl->record.wait = wait != 0;
        return kIOReturnSuccess;
    }
    IOReturn SetDCLSyncBits(NuDCLRef dcl, uint8_t bits) override
    {
        // Widened to int, so that -1 stays distinct from each value a caller can set, 0 included.
        dcl->record.syncBits = bits;
        return kIOReturnSuccess;
    }
    IOReturn SetDCLTimeStampPtr(NuDCLRef dcl, uint32_t* word) override
    {
        // Only the pointer is kept; a test that wants a time stamp writes the word itself.
        dcl->record.timeStamp = word;
        return kIOReturnSuccess;
    }

    const DCLRecord& Rec(NuDCLRef d) const { return d->record; }
    // The DCL the bus runs after d: its branch, else the next one allocated.
    NuDCLRef Successor(NuDCLRef d) const
    {
        // A branch takes precedence over allocation order, even when it leads backwards and so
        // makes a loop.
        if (d->record.branch)
            return d->record.branch;
        // With five DCLs in order, index 3 leads to order[4], and index 4 has no successor. An
        // arena's last DCL likewise does not run on to its first.
        const size_t i = d->record.index + 1;
        return i < order.size() ? order[i] : nullptr;
    }
    // Cycles from first until target is reached; limit + 1 when it is not within limit.
    uint32_t CyclesUntil(NuDCLRef first, NuDCLRef target, uint32_t limit = 4000) const
    {
        uint32_t n = 0;
        // The target itself is not counted: from A through B to C gives 2, and A to A gives 0. The
        // bound on n ends the walk in a looped chain; with limit 2 it stops at 3.
        for (NuDCLRef d = first; d && d != target && n <= limit; d = Successor(d))
            ++n;
        return n;
    }
    // An arena's DCLs are used again from its start, or from the one at index from.
    void Restart(size_t from = 0) { fUsed = from; }

    // The DCLs in allocation order (with an arena: the arena's, as far as used).
    std::vector<NuDCLRef> order;
    IOReturn branchResult = kIOReturnSuccess;
    int branchCalls = 0;

private:
    // Every allocation comes through here, so a DCL starts with clean settings whether it is new
    // or used again.
    NuDCLRef Add(DCLRecord::Kind kind, uint8_t header, uint32_t n, IOVirtualRange* r)
    {
        NuDCLRef d = nullptr;
        if (fArena.empty())
        {
            d = Make();
            d->record.index = order.size();
            order.push_back(d);
        }
        else
        {
            // fUsed keeps counting and the remainder picks the slot: with an arena of 8, the ninth
            // allocation after a restart from 0 gets slot 0 again.
            const size_t i = fUsed++ % fArena.size();
            d = &fArena[i];
            // A reused DCL still holds what its last user set, so these are cleared here; a newly
            // made one already has these defaults.
            d->flags = 0;
            d->refcon = nullptr;
            d->callback = nullptr;
            d->record.index = i;
            // A slot is added on its first use. Later passes find it already listed, so order does
            // not grow beyond the arena.
            if (order.size() <= i)
                order.push_back(d);
        }
        DCLRecord& rec = d->record;
        rec.kind = kind;
        // A skip DCL passes a null r with n of 0, which gives an empty list; otherwise r must
        // point to n entries.
        rec.ranges.assign(r, r + n); // an arena's DCL keeps its capacity
        rec.headerBytes = header;
        rec.branch = nullptr;
        rec.wait = false;
        rec.syncBits = -1;
        rec.timeStamp = nullptr;
        return d;
    }
    std::vector<NuDCL> fArena;
    size_t fUsed = 0;
};

// The root of the scripted library: its Create methods hand out pointers to its own members, so
// the Device must outlive every interface obtained from it. Tests script it by setting the public
// fields before or between calls.
class Device : public Counted<IOFireWireLibDeviceInterface>
{
public:
    IOReturn Open() override
    {
        log.Add("Open");
        // Logged whatever the result, so a failed open can be told from one that was never tried.
        return openResult;
    }
    void Close() override { log.Add("Close"); }
    void SetRefCon(void* r) override { refcon = r; }
    void* GetRefCon() override { return refcon; }
    IOReturn AddCallbackDispatcherToRunLoop(CFRunLoopRef rl) override
    {
        log.Add("AddCallbackDispatcher");
        // A null run loop is refused, though the attempt is already in the log. No source is added
        // to the loop, as handlers are called by the test.
        return rl ? kIOReturnSuccess : kIOReturnBadArgument;
    }
    void RemoveCallbackDispatcherFromRunLoop() override { log.Add("RemoveCallbackDispatcher"); }
    IOReturn AddIsochCallbackDispatcherToRunLoop(CFRunLoopRef rl) override
    {
        log.Add("AddIsochCallbackDispatcher");
        return rl ? kIOReturnSuccess : kIOReturnBadArgument;
    }
    void RemoveIsochCallbackDispatcherFromRunLoop() override { log.Add("RemoveIsochCallbackDispatcher"); }
    bool TurnOnNotification() override { return notifying = true; }
    void TurnOffNotification() override { notifying = false; }
    // Only stored: to play a bus reset, a test changes generation and calls resetBegan and
    // resetDone itself.
    void SetBusResetHandler(IOFireWireBusResetHandler h) override { resetBegan = h; }
    void SetBusResetDoneHandler(IOFireWireBusResetDoneHandler h) override { resetDone = h; }
    void ClientCommandIsComplete(FWClientCommandID id, IOReturn) override { completed.push_back(id); }
    IOReturn GetBusGeneration(uint32_t* g) override
    {
        *g = generation;
        return kIOReturnSuccess;
    }
    // The generation passed in is not checked here, nor in the next two queries; only ReadQuadlet
    // and CompareSwap64 refuse a stale one.
    IOReturn GetLocalNodeIDWithGeneration(uint32_t, uint16_t* n) override
    {
        *n = localNode;
        return kIOReturnSuccess;
    }
    IOReturn GetIRMNodeID(uint32_t, uint16_t* n) override
    {
        *n = irmNode;
        return kIOReturnSuccess;
    }
    IOReturn GetSpeedToNode(uint32_t, IOFWSpeedCode* s) override
    {
        *s = speed;
        return kIOReturnSuccess;
    }
    IOReturn GetCycleTime(uint32_t* c) override
    {
        *c = cycleTime;
        return kIOReturnSuccess;
    }
    // Returns a reference so that CompareSwap64 can write through it. Any address other than the
    // 31_0 register selects lo.
    uint32_t& Register(uint32_t addressLo) { return addressLo == kCSRChannelsAvailable31_0 ? hi : lo; }
    IOReturn ReadQuadlet(io_object_t, const FWAddress* a, uint32_t* v, bool, uint32_t g) override
    {
        // Counted before the checks, so refused reads are included.
        ++reads;
        // A read succeeds only when sent to the current resource manager, with the CSR high
        // address and the current generation. On failure the caller's value is left untouched.
        if (a->nodeID != irmNode || a->addressHi != 0xFFFF || g != generation || failReads)
            return kIOReturnOffline;
        *v = Register(a->addressLo);
        return kIOReturnSuccess;
    }
    IOReturn CompareSwap64(io_object_t, const FWAddress* a, uint32_t* cmp, uint32_t* val, uint32_t* old,
                           size_t size, bool, uint32_t g) override
    {
        ++locks;
        if (beforeLock)
        {
            // The hook is taken out and cleared before it runs, so it affects one lock only and a
            // retry can succeed. It may also set a new hook for the next lock.
            auto f = std::move(beforeLock);
            beforeLock = nullptr;
            f(); // another node gets there first, or the bus resets
        }
        // Checked after the hook, so a hook that changes generation or irmNode makes this very
        // lock fail. Only a 4-byte swap is accepted.
        if (size != 4 || a->nodeID != irmNode || g != generation)
            return kIOReturnOffline;
        uint32_t& r = Register(a->addressLo);
        *old = r;
        // The old value has been handed back by now, win or lose. With hi at 0xFFFFFFFE, comparing
        // with 0xFFFFFFFE and offering 0xFFFFFFFC succeeds; had the hook changed hi first, the
        // lock is lost, hi keeps the hook's value and the caller sees it.
        if (r != *cmp)
            return kIOReturnCannotLock;
        r = *val;
        return kIOReturnSuccess;
    }
    IOFireWireLibPseudoAddressSpaceRef CreatePseudoAddressSpace(uint32_t size, void* rc, uint32_t queue,
                                                                void* backing, uint32_t) override
    {
        // Lets a test play a failed creation; the space is then left as it was.
        if (!makeSpace)
            return nullptr;
        space.size = size;
        space.refcon = rc;
        space.backing = backing;
        queueBytes = queue;
        // The same object is handed out every time, so a second creation overwrites the first
        // one's settings and count. This holds for the other Create methods too.
        space.refs = 1;
        return &space;
    }
    IOFireWireLibIsochChannelRef CreateIsochChannel(bool doIRM, uint32_t packetSize, IOFWSpeedCode s) override
    {
        channel.doIRM = doIRM;
        channel.packetSize = packetSize;
        channel.speed = s;
        channel.refs = 1;
        return &channel;
    }
    IOFireWireLibRemoteIsochPortRef CreateRemoteIsochPort(bool talking) override
    {
        remote.talking = talking;
        remote.refs = 1;
        return &remote;
    }
    IOFireWireLibLocalIsochPortRef CreateLocalIsochPortWithOptions(bool talking, DCLCommandPtr program,
                                                                   uint32_t event, uint32_t state,
                                                                   uint32_t mask, IOVirtualRange*, uint32_t,
                                                                   IOVirtualRange*, uint32_t,
                                                                   uint32_t options) override
    {
        local.talking = talking;
        local.program = program;
        local.startEvent = event;
        local.startState = state;
        local.startMask = mask;
        local.options = options;
        local.refs = 1;
        return &local;
    }
    IOFireWireLibNuDCLPoolRef CreateNuDCLPool(uint32_t) override
    {
        pool.refs = 1;
        return &pool;
    }

    Log log;
    void* refcon = nullptr;
    bool notifying = false;
    IOReturn openResult = kIOReturnSuccess;
    bool makeSpace = true;
    IOFireWireBusResetHandler resetBegan = nullptr;
    IOFireWireBusResetDoneHandler resetDone = nullptr;
    std::vector<FWClientCommandID> completed;
    // The current bus generation; a request carrying any other number is answered with
    // kIOReturnOffline.
    uint32_t generation = 3;
    uint16_t localNode = 0xFFC0;
    uint16_t irmNode = 0xFFC1;
    IOFWSpeedCode speed = 2;
    uint32_t cycleTime = 0;
    uint32_t hi = 0xFFFFFFFE, lo = 0xFFFFFFFF; // channel 31 taken (broadcast)
    bool failReads = false;
    // Runs once, at the start of the next CompareSwap64, to let a test change a register or the
    // generation between the caller's read and its lock.
    std::function<void()> beforeLock;
    unsigned reads = 0, locks = 0;
    uint32_t queueBytes = 0;
    Space space;
    Channel channel{log};
    RemotePort remote;
    LocalPort local{log};
    Pool pool;
};
} // namespace fwlibtest
