/*
 * Simulates the PCI Express side of an audio interface. A doorbell write makes it copy a request
 * out of host memory, carry it out on a register model and answer in a ring of slots, while status
 * entries and audio frames run on timers of their own. Clock events made by After() drive all
 * three paths (Handle, StatusTick, Pump). Their shared state sits in Impl under one mutex: methods
 * ending in Locked expect it held, and work that must run without it is collected in a list and
 * run after release. Writers only mark entries as pending; Announce(), called without the mutex,
 * turns the marks into an interrupt. The host must write both descriptor lists and their lengths
 * before the two DMA start steps.
 */
#include "SimThunderbolt/SimPCIeVizodi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "SimModels/SimChannelMap.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
constexpr uint64_t kAnswerDelayNs = 10'000;   // doorbell to answer
constexpr uint64_t kPumpPeriodNs = 1'000'000; // audio moved every millisecond
constexpr uint64_t kCycleNs = 125'000;        // unit of the status interval
constexpr uint32_t kFillerType = 0x7F;        // a message type the driver ignores
constexpr uint32_t kMaxBlocks = 4096;         // bound of a descriptor ring walk

uint32_t Get32LE(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32LE(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}
// Descriptor rings and plain register blocks are big-endian; message headers and the 8-byte list
// and interrupt registers use Get32LE.
uint32_t Get32BE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// One data entry of a descriptor ring. Pieces are kept in ring order without gaps: lengths 4096,
// 4096 and 1000 give starts 0, 4096 and 8192, which is what lets RingIO search by start.
struct Piece
{
    uint64_t pa;
    uint32_t length;
    uint32_t start; // byte of the ring at which the piece begins
};

// Walks a descriptor ring from its first block; empty when it is malformed.
std::vector<Piece> WalkRing(uint64_t first, uint32_t firstLength)
{
    std::vector<Piece> pieces;
    uint64_t at = first;
    // Only the low 13 bits are the length; the 0x2000 flag of the length register is dropped here.
    uint32_t length = firstLength & 0x1FFF;
    // A ring whose links never come back to the first block is given up after kMaxBlocks blocks,
    // and the empty result keeps the DMA from starting.
    for (uint32_t n = 0; n < kMaxBlocks; n++)
    {
        // Keeps the read inside block[] and on whole 16-byte entries. A length register that holds
        // 0 ends here too. A block of exactly 16 bytes has a link entry and no data.
        if (length < 16 || length > 512 || length % 16)
            return {};
        uint8_t block[512];
        if (IOPhysicalRead(at, block, length) != length)
            return {};
        // Entry 0 is the link to the next block, so data entries begin at byte 16.
        for (uint32_t d = 16; d < length; d += 16)
        {
            const uint32_t q1 = Get32BE(block + d + 4);
            const uint64_t pa = uint64_t(Get32BE(block + d + 8)) << 32 | Get32BE(block + d + 12);
            const uint32_t bytes = q1 & 0x1FFF;
            // The 0x2000 flag must agree with the address: a piece at 0x100000000 with q1 = 0x3000
            // passes as 0x1000 bytes, while the same address without the flag makes the whole ring
            // malformed.
            if (bytes == 0 || ((pa >> 32) != 0) != ((q1 & 0x2000) != 0))
                return {};
            pieces.push_back({pa, bytes, pieces.empty() ? 0 : pieces.back().start + pieces.back().length});
        }
        const uint64_t next = uint64_t(Get32BE(block + 8)) << 32 | Get32BE(block + 12);
        const uint32_t nextLength = Get32BE(block + 4) & 0x1FFF;
        // The ring counts as closed only when a link returns to the first block; a link into the
        // middle runs on until the bound.
        if (next == first)
            return pieces;
        at = next;
        length = nextLength;
    }
    return {};
}

uint32_t RingBytes(const std::vector<Piece>& pieces)
{
    uint32_t total = 0;
    for (const Piece& p : pieces)
        total += p.length;
    return total;
}

// Copies between a ring (its pieces as one run of bytes) and a buffer.
bool RingIO(const std::vector<Piece>& pieces, uint32_t offset, uint8_t* bytes, uint32_t length, bool write)
{
    // The piece holding offset, found by its start: the pump moves every frame of a long ring.
    auto it = std::upper_bound(pieces.begin(), pieces.end(), offset,
                               [](uint32_t at, const Piece& p) { return at < p.start; });
    // upper_bound finds the first piece that starts after offset, so the one before it holds
    // offset. With starts 0, 4096 and 8192, offset 5000 finds 8192 and steps back to 4096, 904
    // bytes in.
    if (it != pieces.begin())
        --it;
    for (; it != pieces.end(); ++it)
    {
        const Piece& p = *it;
        const uint32_t base = p.start;
        if (length == 0)
            break;
        // Once a piece is used up, offset equals the start of the next one, so a frame may
        // straddle pieces. Nothing wraps at the end of the ring: a run past the last piece leaves
        // length above 0 and returns false, so callers reduce the offset first.
        if (offset >= base && offset < base + p.length)
        {
            const uint32_t in = offset - base;
            const uint32_t n = std::min(length, p.length - in);
            const IOByteCount done =
                write ? IOPhysicalWrite(p.pa + in, bytes, n) : IOPhysicalRead(p.pa + in, bytes, n);
            // A short transfer ends the copy; bytes already moved for earlier pieces stay moved.
            if (done != n)
                return false;
            bytes += n;
            offset += n;
            length -= n;
        }
    }
    return length == 0;
}
} // namespace

// Scheduled clock events run only while the simulation lives: each holds the token, and the
// destructor clears it under its mutex (waiting for an event that is running).
struct SimPCIeVizodiLife
{
    // Held for the whole run of a scheduled action, so actions of one simulation never overlap. An
    // action must not destroy the simulation, since the destructor takes this mutex too.
    std::mutex m;
    bool alive = true;
};

struct SimPCIeVizodi::Impl
{
    std::shared_ptr<SimPCIeVizodiLife> life = std::make_shared<SimPCIeVizodiLife>();
    // Guards the fields below. It is taken after the life mutex in scheduled actions and before
    // the lock of regs; it is not recursive, so callbacks that come back into public methods must
    // run after it is released.
    std::mutex m;
    SimPCIeVizodi::Options options;
    SimRegisterFile regs; // the model's; its hooks are called by the interface itself
    std::set<uint32_t> silent;
    std::vector<Received> received;
    bool unplugged = false;
    uint64_t plugNs = 0;

    // Shared page as announced.
    uint64_t requestPA = 0, responsePA = 0, statusPA = 0;
    // Next entry to write in each ring, from 0 to kRingEntries - 1.
    uint32_t responseIndex = 0, statusIndex = 0;
    // Last first-byte values used for the interface's own messages and for status entries; both
    // count in seven bits, 0x7F being followed by 0.
    uint8_t ownSequence = 0, statusMark = 0;

    // Interrupts.
    bool hold = false;
    // Set by whatever writes an entry, cleared by Announce().
    bool pendingResponse = false, pendingStatus = false;
    // lineAsserted lasts until the host acknowledges; announceAfterAck remembers that something
    // was written in between.
    bool lineAsserted = false, announceAfterAck = false;
    uint32_t raised = 0;
    uint32_t control = 0, mask = 0;
    uint64_t statusEvent = 0; // generation of the running status tick

    // DMA.
    bool step1 = false, running = false, loopback = true;
    SimLoopMode loopMode = SimLoopMode::kDirect; // loopback as SetLoopback or SetLoopMode set it
    std::vector<Piece> inPieces, outPieces;
    // moved counts frames since the last start and keeps its value after a stop.
    uint64_t dmaStartNs = 0, moved = 0;
    uint32_t rate = 48000, framesPerPacket = 8;
    SimChannelMap channels; // how the interface numbers its channels at this start
    uint64_t pumpEvent = 0; // generation of the running pump
    std::vector<uint8_t> lastOutput;
    std::function<void(const DMAEvent&)> observer;

    // One tick is 8 ns, so 1 ms gives 125000 ticks, or 125012 with counterPpm at 100. The value
    // wraps after about 34 s; going through uint64_t first makes the wrap well defined, as a
    // double too large for uint32_t may not be converted directly. ns must not lie before plugNs.
    uint32_t CounterAt(uint64_t ns) const
    {
        const uint64_t d = ns - plugNs;
        const double ticks = double(d) / 8.0 * (1.0 + options.counterPpm * 1e-6);
        return uint32_t(uint64_t(ticks));
    }
};

SimPCIeVizodi::SimPCIeVizodi(const Options& options) : fImpl(std::make_unique<Impl>())
{
    fModel = std::make_unique<SimFxDSPModel>(true);
    fModel->SetPeer(nullptr); // the interface answers the DSP's packets itself (below)
    // A DSP peer's answers are the interface's own mixer blocks.
    fModel->SetPacketSender([this](const std::vector<uint8_t>& packet) { return SendBlock(packet); });
    // The options and the plug time are in place before the nub exists, since from then on the
    // host can reach the windows.
    fImpl->options = options;
    fImpl->plugNs = MachineClock::NowNs();
    {
        auto lk = fImpl->regs.Lock();
        SimRegisterFile::Transaction regs(fImpl->regs);
        fModel->PowerOn(regs);
        // Written after PowerOn so that the values from options are the ones that remain.
        regs.Put(kRegFirmware, options.firmware);
        regs.Put(kRegBoxType, options.boxType);
        regs.Put(kRegUniqueNumber, options.uniqueNumber);
        regs.Put(SimFxDSPModel::kBanks, 0);
    }
    fDevice = IOPCIDevice::withHardware(this, {.vendorID = kVendorID,
                                               .deviceID = kDeviceID,
                                               .revisionID = 1,
                                               .classCode = 0x040100,
                                               .msiCapable = options.msi});
}

SimPCIeVizodi::~SimPCIeVizodi()
{
    // The order matters: Unplug stops the DMA and tells the observer while everything still
    // exists, clearing the token then waits out a running event and disarms the later ones, and
    // only after that is the nub released.
    Unplug();
    {
        std::lock_guard<std::mutex> lk(fImpl->life->m);
        fImpl->life->alive = false;
    }
    if (fDevice)
        fDevice->release();
}

void SimPCIeVizodi::Publish()
{
    if (fDevice)
        fDevice->registerService();
}

void SimPCIeVizodi::After(uint64_t delayNs, std::function<void()> action)
{
    // The event owns a share of the token, so it can still lock and test it after the simulation
    // is gone. It tests alive before it touches anything that belongs to the simulation.
    MachineClock::ScheduleAfter(delayNs,
                                [life = fImpl->life, action = std::move(action)]
                                {
                                    std::lock_guard<std::mutex> lk(life->m);
                                    if (life->alive)
                                        action();
                                });
}

void SimPCIeVizodi::Unplug()
{
    // The observer's stop event runs after the lock is released, so that the observer may call
    // methods such as FramesMoved() that take it. A second Unplug returns early and reports
    // nothing twice.
    std::vector<std::function<void()>> later;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        if (fImpl->unplugged)
            return;
        fImpl->unplugged = true; // scheduled ticks end themselves
        StopDMALocked(later);
    }
    for (auto& action : later)
        action();
    if (fDevice)
        fDevice->Unplug();
}

UInt32 SimPCIeVizodi::WindowSize(UInt8 reg) const
{
    return reg == 0x10 ? 4096 : reg == 0x18 ? 256 : 0;
}

UInt32 SimPCIeVizodi::WindowRead32(UInt8 reg, UInt32 offset)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    if (reg != 0x10)
        return 0;
    switch (offset)
    {
    case 0x404:
        // The addresses arrive as 32-bit writes, so the shared page lies below 4 GB and nothing is
        // lost in this cast.
        return uint32_t(fImpl->requestPA);
    case 0x408:
        return uint32_t(fImpl->responsePA);
    case 0x40c:
        return uint32_t(fImpl->statusPA);
    default:
        return 0;
    }
}

// ---- register messages

void SimPCIeVizodi::WindowWrite32(UInt8 reg, UInt32 offset, UInt32 value)
{
    if (reg == 0x18 && offset == 0)
    {
        // Line interrupt acknowledged: what was written meanwhile is announced now.
        bool again;
        {
            std::lock_guard<std::mutex> lk(fImpl->m);
            fImpl->lineAsserted = false;
            again = fImpl->announceAfterAck;
            fImpl->announceAfterAck = false;
            // Which kind of entry came in meanwhile is not recorded, so both are marked and
            // Announce() lets the enable mask decide.
            if (again)
                fImpl->pendingResponse = fImpl->pendingStatus = true;
        }
        // Raised from a clock event of its own, not from inside the host's register write.
        if (again)
            After(0, [this] { Announce(); });
        return;
    }
    if (reg != 0x10)
        return;
    std::lock_guard<std::mutex> lk(fImpl->m);
    if (offset == 0x404)
        fImpl->requestPA = value;
    else if (offset == 0x408)
        fImpl->responsePA = value;
    else if (offset == 0x40c)
        fImpl->statusPA = value;
    else if (offset == 0 && fImpl->requestPA && value >= 6 && value <= kRequestBytes && !fImpl->unplugged)
    {
        // The request is copied at the doorbell, so the host may reuse the area during the answer
        // delay. Lengths of 6 to kRequestBytes get here; other doorbell values are ignored.
        std::vector<uint8_t> request(value);
        // A request that cannot be read in full is dropped without an answer.
        if (IOPhysicalRead(fImpl->requestPA, request.data(), value) != value)
            return;
        After(kAnswerDelayNs, [this, request = std::move(request)] { Handle(request); });
    }
}

uint32_t SimPCIeVizodi::ReadRegisterLocked(uint32_t address)
{
    // Taking the value and calling the model's read hook share one transaction, so a read may have
    // effects in the model, also when it comes from Register().
    auto lk = fImpl->regs.Lock();
    SimRegisterFile::Transaction regs(fImpl->regs);
    uint32_t value = regs.Get(address);
    fModel->OnRegisterRead(regs, address, value);
    return value;
}

void SimPCIeVizodi::WriteRegisterLocked(uint32_t address, uint32_t value,
                                        std::vector<std::function<void()>>& later)
{
    // DMA step registers act here and are not stored. Other addresses go to the model first.
    // Actions are only added to the list, as the caller still holds the mutex.
    Impl& d = *fImpl;
    switch (address)
    {
    case kRegDMAStart1:
        d.step1 = true;
        return;
    case kRegDMAStart2:
        // The second step counts only after the first, and while the DMA runs a repeated start
        // changes nothing.
        if (d.step1 && !d.running)
            StartDMALocked(later);
        return;
    case kRegDMAStop2:
        // This step leaves step1 set, so kRegDMAStart2 alone can start the DMA again; kRegDMAStop1
        // clears it and both start steps are needed.
        StopDMALocked(later);
        return;
    case kRegDMAStop1:
        d.step1 = false;
        StopDMALocked(later);
        return;
    default:
        break;
    }
    auto lk = d.regs.Lock();
    SimRegisterFile::Transaction regs(d.regs);
    // A false result means the model did not take the write over, so the value is simply stored.
    if (!fModel->OnRegisterWrite(regs, address, value))
        regs.Put(address, value);
    for (auto& action : regs.TakeActions())
        later.push_back(std::move(action));
}

void SimPCIeVizodi::WriteBlockLocked(uint32_t address, const uint8_t* bytes, uint32_t length,
                                     std::vector<std::function<void()>>& later)
{
    Impl& d = *fImpl;
    if ((address == kRegInputList || address == kRegOutputList || address == kRegInterruptConfig) &&
        length == 8)
    {
        // The two words of these registers are little-endian, unlike the quadlets of other block
        // writes.
        const uint32_t first = Get32LE(bytes), second = Get32LE(bytes + 4);
        if (address == kRegInterruptConfig)
        {
            // The interval is the high half of the control word: bytes 00 00 08 00 read as
            // 0x00080000, interval 8, one status entry per millisecond.
            d.control = first;
            d.mask = second;
            ScheduleStatusLocked();
        }
        else
        {
            d.regs.SetRegister(address, first);
            // The low word is kept under the address with its top bit set, 0x81000101 for
            // 0x01000101. StartDMALocked joins the halves by the same rule, so both places must
            // change together.
            d.regs.SetRegister(address | 0x80000000u, second); // low word beside the high one
        }
        return;
    }
    if (address == SimFxDSPModel::kPacketWindow)
    {
        {
            auto lk = d.regs.Lock();
            SimRegisterFile::Transaction regs(d.regs);
            uint32_t rcode = 0;
            fModel->OnBlockWrite(regs, uint64_t(0xFFFF) << 32 | address, bytes, length, rcode);
            // The DSP peer's answers go out after the message, outside the locks.
            for (std::function<void()>& action : regs.TakeActions())
                later.push_back(std::move(action));
        }
        // Without a DSP peer to answer, the DSP echoes every packet it takes; a peer answers each
        // itself (a second answer would bring a value the host has since changed back to it).
        if (length > 0 && length <= SimFxDSPModel::kMaxPacket && !fModel->HasPeer())
        {
            std::vector<uint8_t> packet(bytes, bytes + length);
            // SendBlock takes the mutex held here, so the echo has to wait in the list. The packet
            // is copied because the request's bytes do not outlive Handle.
            later.push_back([this, packet] { SendBlock(packet); });
        }
        return;
    }
    // Quadlet registers written as a block: big-endian quadlets, as on the other buses.
    for (uint32_t i = 0; i + 4 <= length; i += 4)
        WriteRegisterLocked(address + i, Get32BE(bytes + i), later);
}

void SimPCIeVizodi::Handle(const std::vector<uint8_t>& r)
{
    std::vector<std::function<void()>> later;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        Impl& d = *fImpl;
        // The interface may have been unplugged between the doorbell and this event.
        if (d.unplugged || r.size() < 6)
            return;
        const uint8_t seq = r[0], type = r[1];
        std::vector<uint8_t> answer;
        uint32_t address = 0;
        if (type == 0x04)
        {
            // A read request carries its address at byte 2, the writes carry theirs at byte 4.
            address = Get32LE(&r[2]);
            const uint32_t value = ReadRegisterLocked(address);
            d.received.push_back({seq, type, address, {}});
            answer.assign(12, 0);
            answer[0] = seq;
            answer[1] = 0x06;
            Put32LE(&answer[4], address);
            Put32LE(&answer[8], value);
        }
        else if ((type == 0x00 && r.size() >= 12) || (type == 0x01 && r.size() >= 8 && r.size() >= 8u + r[2]))
        {
            // The lengths are checked by now: a block write states its size in r[2], and as a
            // request has at most 256 bytes with 8 of header, a block has at most 248.
            address = Get32LE(&r[4]);
            if (type == 0x00)
            {
                d.received.push_back({seq, type, address, {r.begin() + 8, r.begin() + 12}});
                WriteRegisterLocked(address, Get32LE(&r[8]), later);
            }
            else
            {
                d.received.push_back({seq, type, address, {r.begin() + 8, r.begin() + 8 + r[2]}});
                WriteBlockLocked(address, &r[8], r[2], later);
            }
            // A write is answered with its sequence byte and address alone, the address at byte 3;
            // a read answer has it at byte 4, followed by the value.
            answer.assign(7, 0);
            answer[0] = seq;
            answer[1] = 0x02;
            Put32LE(&answer[3], address);
        }
        else
            return;
        // The operation has been carried out and recorded by now; silence withholds only the
        // answer, for reads as well as writes. The sequence byte must stay as the host sent it,
        // hence the true.
        if (!d.silent.count(address))
            WriteSlotLocked(std::move(answer), true);
    }
    // An action that sends a block announces the answer along with it; unless interrupts are held,
    // the last Announce() then finds nothing pending.
    for (auto& action : later)
        action();
    Announce();
}

bool SimPCIeVizodi::WriteSlotLocked(std::vector<uint8_t> bytes, bool fixedFirst)
{
    // Puts a message into the next slot, where a changed byte 0 is what makes it new. With
    // fixedFirst the first byte is kept and fillers may go ahead of it; otherwise that byte may be
    // raised by one. No account is kept of what the host has read, so after twelve messages the
    // oldest slot is written over. The caller must call Announce() once the mutex is released.
    Impl& d = *fImpl;
    if (!d.responsePA || bytes.empty() || bytes.size() > kSlotBytes)
        return false;
    // Computed anew at each use, because fillers move responseIndex on.
    auto slotPA = [&] { return d.responsePA + uint64_t(d.responseIndex) * kSlotBytes; };
    uint8_t current = 0;
    if (IOPhysicalRead(slotPA(), &current, 1) != 1)
        return false;
    if (current == bytes[0])
    {
        if (fixedFirst)
        {
            // The slot would not look new: messages the driver ignores go first, until a slot
            // holds another byte (some slot of the ring does: they hold twelve values).
            for (uint32_t n = 0; n < kRingEntries && current == bytes[0]; n++)
            {
                // The filler must look new as well: if the slot holds 5 and the answer starts with
                // 5, the filler starts with 6 and the answer tries the next slot.
                const uint8_t filler[2] = {uint8_t((current + 1) & 0x7F), uint8_t(kFillerType)};
                IOPhysicalWrite(slotPA(), filler, sizeof filler);
                d.responseIndex = (d.responseIndex + 1) % kRingEntries;
                if (IOPhysicalRead(slotPA(), &current, 1) != 1)
                    return false;
            }
        }
        else
            bytes[0] = uint8_t((bytes[0] + 1) & 0x7F);
    }
    // The first byte goes last, so that the slot never looks new before it is whole.
    if (bytes.size() > 1 &&
        IOPhysicalWrite(slotPA() + 1, bytes.data() + 1, bytes.size() - 1) != bytes.size() - 1)
        return false;
    // This single byte makes the slot valid, so it must stay after the write of the rest.
    IOPhysicalWrite(slotPA(), bytes.data(), 1);
    d.responseIndex = (d.responseIndex + 1) % kRingEntries;
    d.pendingResponse = true;
    return true;
}

bool SimPCIeVizodi::WriteStatusLocked()
{
    Impl& d = *fImpl;
    if (!d.statusPA || d.unplugged)
        return false;
    const uint64_t pa = d.statusPA + uint64_t(d.statusIndex) * kStatusEntryBytes;
    uint8_t current = 0;
    IOPhysicalRead(pa, &current, 1);
    // The mark must differ from the one the entry holds: after mark 4 comes 5, but 6 if the entry
    // already holds 5.
    d.statusMark = uint8_t((d.statusMark + 1) & 0x7F);
    if (d.statusMark == current)
        d.statusMark = uint8_t((d.statusMark + 1) & 0x7F);
    uint8_t entry[kStatusEntryBytes] = {};
    Put32LE(entry + 4, 0x2);
    Put32LE(entry + 8, d.CounterAt(MachineClock::NowNs()));
    // As with the slots, byte 0 follows last, so the host never sees a new mark on old contents.
    IOPhysicalWrite(pa + 1, entry + 1, kStatusEntryBytes - 1);
    entry[0] = d.statusMark;
    IOPhysicalWrite(pa, entry, 1);
    d.statusIndex = (d.statusIndex + 1) % kRingEntries;
    d.pendingStatus = true;
    return true;
}

void SimPCIeVizodi::Announce()
{
    bool msi = false;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        Impl& d = *fImpl;
        // Leaves before the pending marks are cleared, so that what was written during a hold is
        // still announced when HoldInterrupts(false) calls again.
        if (d.hold || d.unplugged || !fDevice)
            return;
        const bool want = (d.pendingResponse && (d.mask & 1)) || (d.pendingStatus && (d.mask & 2));
        // Cleared even when the mask lets nothing through: enabling a kind later does not announce
        // its earlier entries.
        d.pendingResponse = d.pendingStatus = false;
        if (!want)
            return;
        UInt8 at = 0;
        fDevice->findPCICapability(kIOPCIMSICapability, &at);
        // Bit 0 of the message control word, 2 bytes into the capability, is the MSI enable bit.
        // It is read each time because the driver may switch it; without the capability, at stays
        // 0 and the line is used.
        msi = at && (fDevice->configRead16(at + 2) & 1);
        if (!msi)
        {
            // One assertion covers everything until the acknowledgement; WindowWrite32 picks the
            // flag up then.
            if (d.lineAsserted)
            {
                d.announceAfterAck = true;
                return;
            }
            d.lineAsserted = true;
        }
        d.raised++;
    }
    // Called without the mutex, since a handler that acknowledges through WindowWrite32 needs it.
    // The raise comes first in the condition, so it happens for MSI too.
    if (!fDevice->RaiseInterrupt() && !msi)
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        fImpl->lineAsserted = false; // nobody listens: nothing to acknowledge
    }
}

// ---- status entries

void SimPCIeVizodi::ScheduleStatusLocked()
{
    Impl& d = *fImpl;
    // Shared by all simulations; only the uniqueness of the numbers matters.
    static std::atomic<uint64_t> generations{0};
    const uint64_t generation = ++generations;
    // Set before the checks below, so that a configuration with bit 1 of the mask clear or an
    // interval of 0 still ends the running ticks.
    d.statusEvent = generation; // the running generation; older ticks end themselves
    const uint32_t interval = d.control >> 16;
    if (!(d.mask & 2) || interval == 0 || d.unplugged)
        return;
    After(uint64_t(interval) * kCycleNs, [this, generation] { StatusTick(generation); });
}

void SimPCIeVizodi::StatusTick(uint64_t generation)
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        Impl& d = *fImpl;
        if (d.statusEvent != generation || d.unplugged)
            return;
        WriteStatusLocked();
        // Never 0 here: each change of the control word goes through ScheduleStatusLocked, which
        // gives a new generation, and this tick would have ended above.
        const uint32_t interval = d.control >> 16;
        After(uint64_t(interval) * kCycleNs, [this, generation] { StatusTick(generation); });
    }
    Announce();
}

// ---- audio

void SimPCIeVizodi::StopDMALocked(std::vector<std::function<void()>>& later)
{
    Impl& d = *fImpl;
    if (!d.running)
        return;
    // The pump is not cancelled; its next event sees the flag and ends. The event's figures are
    // copied now, as they may change before the observer runs: 4800 frames in packets of 8 are
    // reported as 600 packets.
    d.running = false;
    if (d.observer)
        later.push_back([observer = d.observer,
                         e = DMAEvent{false, d.rate, d.moved,
                                      d.moved / std::max<uint32_t>(d.framesPerPacket, 1), d.loopback}]
                        { observer(e); });
}

void SimPCIeVizodi::StartDMALocked(std::vector<std::function<void()>>& later)
{
    Impl& d = *fImpl;
    auto listPA = [&](uint32_t reg)
    { return uint64_t(d.regs.Register(reg)) << 32 | d.regs.Register(reg | 0x80000000u); };
    d.inPieces = WalkRing(listPA(kRegInputList), d.regs.Register(kRegInputListLength));
    d.outPieces = WalkRing(listPA(kRegOutputList), d.regs.Register(kRegOutputListLength));
    // Each ring must hold at least one frame, because the pump and MoveFrameLocked divide by the
    // number of frames. If not, the start is dropped, the DMA stays stopped and the observer hears
    // nothing.
    if (RingBytes(d.inPieces) < kFrameBytes || RingBytes(d.outPieces) < kFrameBytes)
        return;
    SimStreamSetup setup;
    {
        auto lk = d.regs.Lock();
        SimRegisterFile::Transaction regs(d.regs);
        fModel->DescribeStreams(regs, setup);
    }
    // Rate, packet size and channel numbering are taken once per start, so frame numbers and time
    // stamps keep one scale for the whole run.
    d.rate = setup.sampleRate;
    d.framesPerPacket = setup.framesPerPacket;
    d.channels = setup.channels;
    d.running = true;
    d.dmaStartNs = MachineClock::NowNs();
    d.moved = 0;
    static std::atomic<uint64_t> generations{0};
    const uint64_t generation = ++generations;
    // Without a new generation, a stop and start within one period would leave the old pump
    // running beside the new one.
    d.pumpEvent = generation;
    After(kPumpPeriodNs, [this, generation] { Pump(generation); });
    if (d.observer)
        later.push_back([observer = d.observer, e = DMAEvent{true, d.rate, 0, 0, d.loopback}]
                        { observer(e); });
}

void SimPCIeVizodi::Pump(uint64_t generation)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    Impl& d = *fImpl;
    if (d.pumpEvent != generation || !d.running || d.unplugged)
        return;
    // Due frames come from the time since the start, not from a count of events, so a late event
    // catches up and rounding does not add up. At 44100 Hz, 44 frames are due after 1 ms and 40
    // are moved in packets of 8; after 2 ms 88 are due and 48 more follow.
    const uint64_t due = (MachineClock::NowNs() - d.dmaStartNs) * d.rate / 1'000'000'000;
    const uint32_t inFrames = RingBytes(d.inPieces) / kFrameBytes;
    bool movedAny = false;
    // Part of a packet waits for a later event. The loop relies on framesPerPacket being above 0.
    while (d.moved + d.framesPerPacket <= due)
    {
        for (uint32_t i = 0; i < d.framesPerPacket; i++)
            MoveFrameLocked(d.moved++);
        movedAny = true;
    }
    if (movedAny)
    {
        // Where the interface is: the next packet's first frame, stamped, status 0.
        uint32_t mark[2] = {d.CounterAt(d.dmaStartNs + d.moved * 1'000'000'000 / d.rate), 0};
        // The frame number is reduced to its place in the ring: with 1024 frames, moved = 1030
        // marks frame 6 at byte 768. The zero status stays until MoveFrameLocked fills that frame.
        RingIO(d.inPieces, uint32_t(d.moved % inFrames) * kFrameBytes, reinterpret_cast<uint8_t*>(mark),
               sizeof mark, true);
    }
    After(kPumpPeriodNs, [this, generation] { Pump(generation); });
}

void SimPCIeVizodi::MoveFrameLocked(uint64_t frame)
{
    Impl& d = *fImpl;
    // The two rings may differ in length, so each reduces the running frame number by its own
    // count.
    const uint32_t inFrames = RingBytes(d.inPieces) / kFrameBytes;
    const uint32_t outFrames = RingBytes(d.outPieces) / kFrameBytes;
    uint8_t out[kFrameBytes] = {};
    RingIO(d.outPieces, uint32_t(frame % outFrames) * kFrameBytes, out, kFrameBytes, false);
    // Only the data is kept, 96 of the 128 bytes; the first 32 are left out.
    d.lastOutput.assign(out + kOutputDataOffset, out + kFrameBytes);

    uint8_t in[kFrameBytes] = {};
    // The stamp is the frame's nominal time, not the moment of the copy, so frames moved in one
    // event are still evenly spaced: at 48000 Hz frame 48 is stamped 1 ms after the start.
    const uint32_t stamp = d.CounterAt(d.dmaStartNs + frame * 1'000'000'000 / d.rate);
    const uint32_t status = kStatusFilled;
    std::memcpy(in, &stamp, 4);
    std::memcpy(in + 4, &status, 4);
    uint8_t* data = in + kInputDataOffset;
    const uint32_t dataBytes = kFrameBytes - kInputDataOffset;
    // The DSP's mixer between the host's frame and the interface's: a direct loop brings the host's
    // channels back first (the mixer then measures what they carry), a cable or no loop lets the
    // mixer fill the inputs. Its meters and scope go into the status channels after it.
    if (d.loopMode == SimLoopMode::kDirect)
        SimLoopChannels(d.channels, out + kOutputDataOffset, kFrameBytes - kOutputDataOffset, data,
                        dataBytes);
    fModel->ProcessFrame(out + kOutputDataOffset, data, d.loopMode);
    fModel->WriteInputStatus(data, dataBytes, frame, uint32_t(frame % d.framesPerPacket));
    // Written once the audio and the status channels are complete, replacing the mark that Pump
    // may have left on this frame.
    RingIO(d.inPieces, uint32_t(frame % inFrames) * kFrameBytes, in, kFrameBytes, true);
}

// ---- the interface's own messages and test access

bool SimPCIeVizodi::SendStatusQuadlet(uint32_t value)
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        Impl& d = *fImpl;
        // The host sets the target by writing this register. Never stored or all ones means there
        // is nobody to send to, and the call returns false.
        const std::optional<uint32_t> to = d.regs.Stored(kRegStatusAddressLo);
        if (d.unplugged || !to || *to == 0xffffffff)
            return false;
        std::vector<uint8_t> msg(12, 0);
        // No request waits for this number, so WriteSlotLocked may raise it by one instead of
        // sending fillers.
        d.ownSequence = uint8_t((d.ownSequence + 1) & 0x7F);
        msg[0] = d.ownSequence;
        msg[1] = 0x00;
        Put32LE(&msg[4], *to);
        Put32LE(&msg[8], value);
        if (!WriteSlotLocked(std::move(msg), false))
            return false;
    }
    Announce();
    return true;
}

bool SimPCIeVizodi::SendBlock(const std::vector<uint8_t>& bytes)
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        Impl& d = *fImpl;
        const std::optional<uint32_t> to = d.regs.Stored(kRegHostAddressLo);
        // Eight bytes of header leave room for 252 in a slot, so the size also fits the single
        // length byte.
        if (d.unplugged || !to || *to == 0xffffffff || bytes.size() > kSlotBytes - 8)
            return false;
        std::vector<uint8_t> msg(8 + bytes.size(), 0);
        d.ownSequence = uint8_t((d.ownSequence + 1) & 0x7F);
        msg[0] = d.ownSequence;
        msg[1] = 0x01;
        msg[2] = uint8_t(bytes.size());
        Put32LE(&msg[4], *to);
        std::copy(bytes.begin(), bytes.end(), msg.begin() + 8);
        if (!WriteSlotLocked(std::move(msg), false))
            return false;
    }
    Announce();
    return true;
}

bool SimPCIeVizodi::SendRaw(const std::vector<uint8_t>& bytes)
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        // The first byte is kept as given, so fillers may be written ahead of the message.
        if (fImpl->unplugged || !WriteSlotLocked(bytes, true))
            return false;
    }
    Announce();
    return true;
}

bool SimPCIeVizodi::SendStatusEntry()
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        // Needs only a status ring and a plugged interface; interval and mask are not looked at,
        // though the mask still decides whether Announce() raises an interrupt.
        if (!WriteStatusLocked())
            return false;
    }
    Announce();
    return true;
}

void SimPCIeVizodi::HoldInterrupts(bool hold)
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        fImpl->hold = hold;
    }
    // Everything written during the hold shares one interrupt.
    if (!hold)
        Announce();
}

uint32_t SimPCIeVizodi::InterruptsRaised()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->raised;
}

uint32_t SimPCIeVizodi::InterruptControl()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->control;
}

uint32_t SimPCIeVizodi::InterruptMask()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->mask;
}

uint32_t SimPCIeVizodi::Register(uint32_t address)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return ReadRegisterLocked(address);
}

void SimPCIeVizodi::SetRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Goes straight to the register file, past WriteRegisterLocked: writing a DMA step register
    // this way starts or stops nothing.
    fImpl->regs.SetRegister(address, value);
}

std::vector<SimPCIeVizodi::Received> SimPCIeVizodi::ReceivedMessages(bool clear)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Copied and cleared under one lock, so no message is lost between the two.
    std::vector<Received> r = fImpl->received;
    if (clear)
        fImpl->received.clear();
    return r;
}

void SimPCIeVizodi::SetSilent(uint32_t address, bool silent)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    if (silent)
        fImpl->silent.insert(address);
    else
        fImpl->silent.erase(address);
}

void SimPCIeVizodi::SetDMAObserver(std::function<void(const DMAEvent&)> observer)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Events already collected carry a copy of the former observer and still go to it.
    fImpl->observer = std::move(observer);
}

void SimPCIeVizodi::SetLoopback(bool on)
{
    SetLoopMode(on ? SimLoopMode::kDirect : SimLoopMode::kOff);
}

void SimPCIeVizodi::SetLoopMode(SimLoopMode mode)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // MoveFrameLocked reads the mode for each frame, so a change also takes effect while the DMA
    // runs. The cable loop counts as loopback in DMAEvent as well.
    fImpl->loopMode = mode;
    fImpl->loopback = mode != SimLoopMode::kOff;
}

bool SimPCIeVizodi::DMARunning()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->running;
}

uint64_t SimPCIeVizodi::FramesMoved()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->moved;
}

uint32_t SimPCIeVizodi::Counter()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->CounterAt(MachineClock::NowNs());
}

std::vector<std::pair<uint64_t, uint32_t>> SimPCIeVizodi::Pieces(bool input)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    std::vector<std::pair<uint64_t, uint32_t>> r;
    // Still holds the rings after a stop; a start that found a malformed ring leaves that
    // direction empty.
    for (const Piece& p : input ? fImpl->inPieces : fImpl->outPieces)
        r.emplace_back(p.pa, p.length);
    return r;
}

std::vector<uint8_t> SimPCIeVizodi::LastOutputFrame()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->lastOutput;
}
