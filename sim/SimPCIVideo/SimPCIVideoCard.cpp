/*
 * Simulates a PCI video card against a driver that talks to it through register windows and host
 * memory. Register writes enable a poll that runs on the machine clock, takes command and timed
 * packets from the host block, carries them out and answers with records in a ring, each normally
 * followed by an interrupt. Start commands walk the driver's DMA tables and begin chains of ticks
 * that write synthetic video and audio into them or keep what was played. The state is in Impl
 * under its mutex m: methods ending in Locked need it held, while Raise takes it and must be
 * called without it. Scheduled work holds the Life mutex first and then m, and compares a
 * generation number to find out whether it is outdated.
 */
#include "SimPCIVideo/SimPCIVideoCard.h"
#include "SimPCIVideo/SimPCIVideoBytes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "SimModels/SimUnchecked.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
constexpr uint32_t kWindow0Bytes = 4096;
constexpr uint32_t kWindow2Bytes = 256;
// The ring takes 16 * 32 = 512 bytes of host memory.
constexpr uint32_t kRecords = 16;
constexpr uint32_t kRecordBytes = 32;
// The host's command packet: address and four data quadlets, the timed packet (payload, type,
// sequence), the options and the command sequence.
constexpr uint32_t kPacketBytes = 32;
// Bytes 0-19 and 30 belong to the command and 20-28 to the timed packet. Each part has its own
// sequence byte, 31 and 29, so the two can be sent independently.
constexpr uint32_t kPacketTimedData = 20;
constexpr uint32_t kPacketTimedSequence = 29;
constexpr uint32_t kPacketOptions = 30;
constexpr uint32_t kPacketCommandSequence = 31;

// Event bits lie below bit 16 and the state bits further down from bit 16 up, because
// WriteRecordLocked puts both into a record's first word.
constexpr uint32_t kEventCommandDone = 0x1;
constexpr uint32_t kEventPeriodic = 0x2;
constexpr uint32_t kEventVideoStarted = 0x8;
constexpr uint32_t kEventPacketSent = 0x20;
constexpr uint32_t kEventPacketReceived = 0x40;
constexpr uint8_t kPacketSony9Pin = 1;
constexpr uint8_t kPacketTimecode = 2;
// A packet's payload is 8 bytes and the first holds the count, which leaves 7 for data.
constexpr uint8_t kSony9PinChunk = 7;
constexpr uint32_t kStateGenlocked = 0x10000;
constexpr uint32_t kStateMuted = 0x4000000;
constexpr uint32_t kStateAudioEnabled = 0x8000000;
constexpr uint32_t kStateUnmutePending = 0x10000000;

// These are keys of the quads map, not byte offsets: each address stands for four 32-bit words.
constexpr uint32_t kQuadModel = 0;
constexpr uint32_t kQuadMode = 48;
constexpr uint32_t kQuadUnique = 68;
constexpr uint32_t kQuadBootloader = 76;
constexpr uint32_t kModelUpdateMode = 0x100;
constexpr uint32_t kQuadStartCapture = 0x1000005;
constexpr uint32_t kQuadStartPlayback = 0x1000006;
constexpr uint32_t kQuadStopCapture = 0x1000007;
constexpr uint32_t kQuadStopPlayback = 0x1000008;
constexpr uint32_t kQuadStopCard = 0x1000009;
constexpr uint32_t kQuadInterruptConfig = 0x100000B;
constexpr uint32_t kQuadPacking = 92;
constexpr uint32_t kQuadActiveLines = 80; // capture field 1, field 2, playback field 1, field 2
constexpr uint32_t kQuadActiveLinesEnable = 84;
// The offsets add up: the audio playback table is at 0x1000001 + 1 + 256 = 0x1000102, and its
// first-block length at 0x1000104.
constexpr uint32_t kQuadTable = 0x1000001;      // + 1 for playback, + 256 for audio
constexpr uint32_t kQuadFirstBlock = 0x1000003; // the same
constexpr uint32_t kQuadStartAudio = 0x1000105;
constexpr uint32_t kQuadStopAudio = 0x1000107;
constexpr uint32_t kQuadSampleRate = 0x2000001; // rate index << 8
// One turn of the audio ring is 4096 frames: 229376 bytes of input at 56 bytes a frame, 196608
// bytes of output at 48.
constexpr uint32_t kAudioFrames = 4096;
constexpr uint32_t kAudioInputFrameBytes = 56;
constexpr uint32_t kAudioOutputFrameBytes = 48;
constexpr uint32_t kAudioFramesPerTick = 256;
// At 48000 frames a second this holds about 29 seconds of output; what plays after that is not
// kept.
constexpr uint64_t kMaxCapturedAudioBytes = 64ull << 20;
constexpr uint32_t kAudioBase = 256;
constexpr uint64_t k4GB = 0x100000000ULL;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kEntryBytes = 16;
constexpr uint32_t kMaxEntriesPerBlock = 31;
// The flag is the bit just above the 13-bit length, so the two share a word and must be masked
// apart.
constexpr uint32_t kHighAddressFlag = 0x2000;
constexpr uint32_t kLengthMask = 0x1FFF;
constexpr uint32_t kMaxBlocks = 1u << 16;

// DMA table entries are big-endian, unlike the command packets and records, which go through LE
// and PutLE.
uint32_t BE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

using simpcivideo::LE;
using simpcivideo::PutLE;

// Frame period of the frame-rate index in bits 12-14 of the mode quadlet 48, in ns: 23.976, 24, 25,
// 29.97, 30, 50, 59.94 and 60 frames per second.
uint64_t FramePeriodNs(uint32_t mode)
{
    constexpr uint64_t kPeriods[8] = {41708375, 41666666, 40000000, 33366700,
                                      33333333, 20000000, 16683350, 16666666};
    // Three bits select one of eight entries, so the index stays in range: the power-on mode
    // 0x3000 gives index 3, 33366700 ns.
    return kPeriods[(mode >> 12) & 7];
}

// The mode the card starts in: NTSC capture at 29.97.
constexpr uint32_t kPowerOnMode = 0x3000;

// Shared between the card and its scheduled actions, so it outlives the card. An action runs with
// m held and only while alive is true, which lets the destructor wait for a running action and
// turn later ones into nothing.
struct Life
{
    std::mutex m;
    bool alive = true;
};
} // namespace

struct SimPCIVideoCard::Impl
{
    std::shared_ptr<Life> life = std::make_shared<Life>();
    // Guards the fields below. Where Life's mutex is needed as well it is taken first; taking them
    // the other way round could deadlock.
    std::mutex m;
    Options options;
    // The zero point of the card's counter and of the vertical syncs it reports.
    uint64_t plugNs = 0;
    // The last words written to each address. An address not written reads as four zeros.
    std::map<uint32_t, std::array<uint32_t, 4>> quads;
    std::vector<Command> commands;
    std::vector<Packet> packets;
    SimSony9PinDeck deck;

    bool enabled = false, unplugged = false, silent = false, hold = false;
    // Physical addresses from the driver's registers. Zero means not given yet: nothing is polled,
    // or no record is written.
    uint64_t blockPA = 0, ringPA = 0;
    // A packet counts as new when its sequence byte differs from the one kept here.
    uint8_t lastCommandSequence = 0, lastPacketSequence = 0;
    uint32_t ringIndex = 0;
    // Counted for each slot, not across the ring: on the first turn every slot gets sequence 1.
    uint8_t slotSequence[kRecords] = {};
    // State bits that go into every record, whatever event it reports.
    uint32_t levels = 0;
    uint32_t interval = 0, mask = 0;
    // Raising a generation cancels the action already scheduled: it carries the old number and
    // ends when it runs.
    uint64_t pollGeneration = 0, reportGeneration = 0;
    bool pollScheduled = false;
    int drop = 0;
    uint64_t delayNs = 0;
    bool videoRunning = false;
    bool videoCapture = false;
    bool withholdStart = false;
    uint64_t videoGeneration = 0;
    uint64_t nextVideoTickNs = 0; // when the next vertical sync's frame is due (the ticks keep to it)
    uint64_t streamOffset = 0;    // where the next frame starts in the stream of data entries
    uint32_t frameNumber = 0;
    uint32_t captured = 0;
    // Copies made when the DMA starts. Changes the driver makes to its tables later are not seen
    // before the next start.
    DMATable videoTable, audioInput, audioOutput;
    bool audioRunning = false;
    uint64_t audioGeneration = 0;
    uint64_t audioStartNs = 0;
    uint64_t audioFrames = 0; // frames moved since the start
    // The audio clock: frame audioBaseFrames is due at audioBaseNs, at audioRate (a rate change
    // moves the base).
    uint64_t audioBaseNs = 0;
    uint64_t audioBaseFrames = 0;
    uint32_t audioRate = 0;
    // When the next frame is due (no frame while the DMA stands still), read without the lock by
    // the clock's catch-up.
    std::atomic<uint64_t> audioNextDueNs{UINT64_MAX};
    MachineClock::CatchUpId audioCatchUp = 0;
    std::vector<uint8_t> audioCaptured;
    std::vector<std::string> violations;
    std::vector<PlayedFrame> played;
    // held counts the records written while interrupts were held back, each owed one interrupt.
    uint32_t raised = 0, acks = 0, records = 0, held = 0;
    std::unique_ptr<SimPCIVideoFlash> flash; // update mode only
};

SimPCIVideoCard::SimPCIVideoCard(const Options& options, const SimPCIVideoFlash::Options& flash)
    : fImpl(std::make_unique<Impl>())
{
    fImpl->options = options;
    fImpl->plugNs = MachineClock::NowNs();
    fImpl->quads[kQuadModel] = {options.modelId, 0, 0, 0};
    fImpl->quads[kQuadUnique] = {options.uniqueId, 0, 0, 0};
    fImpl->quads[kQuadMode] = {kPowerOnMode, 0, 0, 0};
    // Only a card in update mode has a flash, so its presence also serves as the test for that
    // mode.
    if (options.modelId & kModelUpdateMode)
    {
        fImpl->flash = std::make_unique<SimPCIVideoFlash>(flash);
        fImpl->quads[kQuadBootloader] = {options.bootloaderVersion, 0, 0, 0};
    }
    // The DMA moves its frames in batches; whatever falls due by an event's time (a driver timer
    // reading the wrap time, say) is moved before it, so a late wake-up never shows a late card.
    fImpl->audioCatchUp = MachineClock::AddCatchUp(
        [this, life = fImpl->life](uint64_t untilNs)
        {
            // Same protection as in After: the clock may call this while the card is being
            // destroyed.
            std::lock_guard<std::mutex> lk(life->m);
            if (life->alive)
                CatchUpAudio(untilNs);
        });
    fDevice = IOPCIDevice::withHardware(this, {.vendorID = kVendorID,
                                               .deviceID = kDeviceID,
                                               .revisionID = 1,
                                               .classCode = 0x040000,
                                               .msiCapable = options.msi});
    UInt8 express = 0;
    if (fDevice && fDevice->findPCICapability(kIOPCIPCIExpressCapability, &express))
    {
        // The device control register, 8 bytes into the PCI Express capability, holds the maximum
        // read request in bits 12-14 as 128 << code. A size between two steps is rounded up: 512
        // gives code 2 and sets 0x2000.
        uint16_t code = 0;
        while (code < 7 && (128u << code) < options.maxReadRequest)
            code++;
        const uint16_t control = fDevice->configRead16(express + 8);
        fDevice->configWrite16(express + 8, uint16_t((control & ~0x7000) | (code << 12)));
    }
}

// Unplugging first makes pending ticks end themselves. Taking Life's mutex then waits for an
// action in progress, so none can use the card once alive is false and the members go.
SimPCIVideoCard::~SimPCIVideoCard()
{
    Unplug();
    MachineClock::RemoveCatchUp(fImpl->audioCatchUp);
    {
        std::lock_guard<std::mutex> lk(fImpl->life->m);
        fImpl->life->alive = false;
    }
    if (fDevice)
        fDevice->release();
}

void SimPCIVideoCard::Publish()
{
    if (fDevice)
        fDevice->registerService();
}

// Only the first call acts. The device is told after m is released, so that window accesses
// arriving meanwhile can take it.
void SimPCIVideoCard::Unplug()
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        if (fImpl->unplugged)
            return;
        fImpl->unplugged = true; // scheduled ticks end themselves
        fImpl->pollGeneration++;
        fImpl->reportGeneration++;
    }
    if (fDevice)
        fDevice->Unplug();
}

// Schedules an action that is dropped if the card is gone by then. It runs with Life's mutex held
// but without Impl's m, which it takes itself.
void SimPCIVideoCard::After(uint64_t delayNs, std::function<void()> action)
{
    MachineClock::ScheduleAfter(delayNs,
                                [life = fImpl->life, action = std::move(action)]
                                {
                                    std::lock_guard<std::mutex> lk(life->m);
                                    if (life->alive)
                                        action();
                                });
}

uint32_t SimPCIVideoCard::CounterLocked(uint64_t ns) const
{
    const uint64_t d = ns - fImpl->plugNs;
    // One tick is 8 ns, stretched by the clock error: at 100 ppm a second counts 125012500 instead
    // of 125000000.
    const double ticks = double(d) / 8.0 * (1.0 + fImpl->options.counterPpm * 1e-6);
    // Going through 64 bits makes the value wrap as a 32-bit counter, about every 34 seconds;
    // converting a double too large for 32 bits directly would be undefined.
    return uint32_t(uint64_t(ticks));
}

// ---- windows

UInt32 SimPCIVideoCard::WindowSize(UInt8 reg) const
{
    if (reg == kIOPCIConfigBaseAddress0)
        return kWindow0Bytes;
    if (reg == kIOPCIConfigBaseAddress2)
        return kWindow2Bytes;
    return 0;
}

UInt32 SimPCIVideoCard::WindowRead32(UInt8 reg, UInt32 offset)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    if (reg != kIOPCIConfigBaseAddress0)
        return 0;
    switch (offset)
    {
    case 0x400:
        return fImpl->enabled ? 1 : 0;
    case 0x404:
        return uint32_t(fImpl->blockPA);
    case 0x408:
        return uint32_t(fImpl->ringPA);
    default:
        return 0;
    }
}

void SimPCIVideoCard::WindowWrite32(UInt8 reg, UInt32 offset, UInt32 value)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    if (fImpl->unplugged)
        return;
    if (reg == kIOPCIConfigBaseAddress2)
    {
        // The value written does not matter; any write to this register counts as an
        // acknowledgement.
        if (offset == 0)
            fImpl->acks++;
        return;
    }
    if (reg != kIOPCIConfigBaseAddress0)
        return;
    switch (offset)
    {
    case 0x400:
        // Only the value 1 enables the card; any other value disables it.
        fImpl->enabled = value == 1;
        fImpl->pollGeneration++;
        // The poll still pending ends on its old generation before it could clear this flag. Left
        // set, it would keep SchedulePollLocked from starting a new chain.
        fImpl->pollScheduled = false;
        if (fImpl->enabled)
            SchedulePollLocked();
        else
        {
            // Disabling also forgets the report settings, so the driver must configure its
            // interrupts again after enabling.
            fImpl->reportGeneration++;
            fImpl->interval = fImpl->mask = 0;
        }
        break;
    case 0x404:
        // A new host block: its ring starts over, zeroed by the driver.
        fImpl->blockPA = value;
        // The sequence bytes of a zeroed block equal these zeros, so nothing is taken as a packet
        // until the driver changes one.
        fImpl->lastCommandSequence = fImpl->lastPacketSequence = 0;
        fImpl->ringIndex = 0;
        std::memset(fImpl->slotSequence, 0, sizeof fImpl->slotSequence);
        break;
    case 0x408:
        // The ring position is kept here: it starts over when the block address is written.
        fImpl->ringPA = value;
        break;
    default:
        break;
    }
}

// ---- polling and records

void SimPCIVideoCard::SchedulePollLocked()
{
    // Keeps a single chain of polls, however often this is called.
    if (fImpl->pollScheduled)
        return;
    fImpl->pollScheduled = true;
    const uint64_t generation = fImpl->pollGeneration;
    After(kPollNs, [this, generation] { Poll(generation); });
}

void SimPCIVideoCard::ScheduleReportLocked()
{
    // Raised even when no report follows, which cancels the one pending under the old settings.
    const uint64_t generation = ++fImpl->reportGeneration;
    if (!fImpl->enabled || fImpl->unplugged || !(fImpl->mask & kEventPeriodic) || fImpl->interval == 0)
        return;
    After(uint64_t(fImpl->interval) * kIntervalUnitNs, [this, generation] { Report(generation); });
}

// Builds a record and writes it to the next slot: flags and levels in bytes 0-3, data in 4-19,
// packet in 20-27, type in 30, sequence in 31. Returns true when the caller owes an interrupt, to
// be raised after m is released; false means that nothing was written or that the interrupt is
// held.
bool SimPCIVideoCard::WriteRecordLocked(uint32_t flags, const uint32_t* data, const uint8_t* packet,
                                        uint8_t type)
{
    Impl& s = *fImpl;
    if (s.unplugged || s.silent || !s.ringPA)
        return false;
    uint8_t record[kRecordBytes] = {};
    PutLE(record, flags | s.levels);
    for (int i = 0; i < 4 && data; i++)
        PutLE(record + 4 + 4 * i, data[i]);
    if (packet)
        std::memcpy(record + 20, packet, 8);
    record[30] = type;
    uint8_t& sequence = s.slotSequence[s.ringIndex];
    // Skips 0, going from 255 to 1, so a record differs from a slot still zeroed.
    sequence = uint8_t(sequence + 1) == 0 ? 1 : uint8_t(sequence + 1);
    record[31] = sequence;
    if (IOPhysicalWrite(s.ringPA + uint64_t(s.ringIndex) * kRecordBytes, record, kRecordBytes) !=
        kRecordBytes)
        return false;
    // Advances only after a complete write; a failed one leaves the slot to the next record.
    s.ringIndex = (s.ringIndex + 1) % kRecords;
    s.records++;
    // The record is already in the ring, so the driver may find it without an interrupt.
    // HoldInterrupts raises the owed ones later.
    if (s.hold)
    {
        s.held++;
        return false;
    }
    return true;
}

void SimPCIVideoCard::Raise()
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        if (fImpl->unplugged)
            return;
        fImpl->raised++;
    }
    // Raised without m, so that an interrupt handler can read and write the windows, which take
    // it.
    if (fDevice)
        fDevice->RaiseInterrupt();
}

// Carries out a write command; a read changes nothing and is answered by Poll. Events are only
// collected here, so that Poll can write the command's completion before them.
void SimPCIVideoCard::CarryOutLocked(const Command& c, std::vector<uint32_t>& events)
{
    Impl& s = *fImpl;
    if (c.read)
        return;
    // Flash addresses go to the flash alone and leave no copy in quads.
    if (s.flash && SimPCIVideoFlash::Serves(c.address))
        return s.flash->Write(c.address, c.data);
    s.quads[c.address] = {c.data[0], c.data[1], c.data[2], c.data[3]};
    switch (c.address)
    {
    case kQuadInterruptConfig:
        // The interval is the upper half of the first word: 0x000A0000 gives 10 units.
        s.interval = c.data[0] >> 16;
        s.mask = c.data[1];
        ScheduleReportLocked();
        break;
    case kQuadStartCapture:
    case kQuadStartPlayback:
        StartVideoLocked(c.address == kQuadStartCapture);
        // The video runs either way; only its report is withheld.
        if (!s.withholdStart)
            events.push_back(kEventVideoStarted);
        break;
    case kQuadStopCapture:
    case kQuadStopPlayback:
        s.videoRunning = false;
        s.videoGeneration++;
        break;
    case kQuadStartAudio:
        // One command starts both directions, so both tables are walked before the start decides
        // whether they are large enough.
        s.audioInput = WalkTableLocked(kAudioBase, true, "audio input");
        s.audioOutput = WalkTableLocked(kAudioBase, false, "audio output");
        StartAudioLocked();
        break;
    case kQuadStopAudio:
        s.audioRunning = false;
        s.audioGeneration++;
        // With no frame due, the clock's catch-up returns without taking the lock.
        s.audioNextDueNs.store(UINT64_MAX, std::memory_order_release);
        break;
    default:
        break;
    }
}

void SimPCIVideoCard::Poll(uint64_t generation)
{
    int interrupts = 0;
    std::vector<std::pair<uint64_t, std::array<uint32_t, 4>>> late;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        Impl& s = *fImpl;
        if (generation != s.pollGeneration || !s.enabled || s.unplugged)
            return;
        // Cleared before the work, so that the end of this poll can schedule the next.
        s.pollScheduled = false;
        IOByteCount contiguous = 0;
        // A silent card keeps polling but looks at nothing, so a packet still in the block is
        // taken once it speaks again.
        uint8_t* const block = s.silent || !s.blockPA
                                   ? nullptr
                                   : static_cast<uint8_t*>(IOPhysicalToVirtual(s.blockPA, &contiguous));
        if (block && contiguous >= kPacketBytes)
        {
            // The driver writes each sequence byte last, with release order. The card reads the
            // sequence bytes first, with acquire order, and the rest of the packet only after one
            // changed: then that part is whole. The copy itself is the card's DMA read.
            const uint8_t commandSequence =
                std::atomic_ref<uint8_t>(block[kPacketCommandSequence]).load(std::memory_order_acquire);
            const uint8_t packetSequence =
                std::atomic_ref<uint8_t>(block[kPacketTimedSequence]).load(std::memory_order_acquire);
            uint8_t packet[kPacketBytes] = {};
            // The block has room for one command. If the sequence moves on twice between two
            // polls, only the later command is seen.
            if (commandSequence != s.lastCommandSequence)
            {
                {
                    const SimUnchecked dma;
                    std::memcpy(packet, block, kPacketTimedData);
                    packet[kPacketOptions] = block[kPacketOptions];
                }
                s.lastCommandSequence = commandSequence;
                Command c{LE(packet),
                          {LE(packet + 4), LE(packet + 8), LE(packet + 12), LE(packet + 16)},
                          packet[kPacketOptions] == 1};
                s.commands.push_back(c);
                std::vector<uint32_t> events;
                // Carried out before its completion is written, so a driver that sees the
                // completion can rely on the effect. A write is answered with its own data, a read
                // with the stored words.
                CarryOutLocked(c, events);
                std::array<uint32_t, 4> answer = {c.data[0], c.data[1], c.data[2], c.data[3]};
                if (c.read && s.flash && SimPCIVideoFlash::Serves(c.address))
                    answer = s.flash->Read(c.address);
                else if (c.read)
                {
                    auto it = s.quads.find(c.address);
                    answer = it == s.quads.end() ? std::array<uint32_t, 4>{} : it->second;
                }
                const bool stopCard = !c.read && c.address == kQuadStopCard;
                // Dropping comes before delaying. In both cases the command has been carried out
                // and its events are still written now, so with a delay they precede the
                // completion.
                if (s.drop > 0)
                    s.drop--;
                else if (s.delayNs > 0)
                    late.emplace_back(s.delayNs, answer);
                else if (WriteRecordLocked(kEventCommandDone, answer.data(), nullptr, 0))
                    interrupts++;
                for (uint32_t e : events)
                    if (WriteRecordLocked(e, nullptr, nullptr, 0))
                        interrupts++;
                if (stopCard)
                {
                    // The card stops: no more reports, no more polling until it is enabled again.
                    s.enabled = false;
                    s.interval = s.mask = 0;
                    s.reportGeneration++;
                    s.pollGeneration++;
                }
            }
            // Handled after the command, so when both arrive in one poll the command's records
            // come first.
            if (packetSequence != s.lastPacketSequence)
            {
                {
                    const SimUnchecked dma;
                    // Nine bytes: the 8 of the payload and the type.
                    std::memcpy(packet + kPacketTimedData, block + kPacketTimedData, 9);
                }
                s.lastPacketSequence = packetSequence;
                Packet p{};
                std::memcpy(p.payload, packet + 20, 8);
                p.type = packet[28];
                s.packets.push_back(p);
                if (WriteRecordLocked(kEventPacketSent, nullptr, nullptr, 0))
                    interrupts++;
                // The deck answers after the record saying that the packet was sent.
                if (p.type == kPacketSony9Pin)
                    interrupts += CarrySony9PinLocked(p);
            }
        }
        if (s.enabled)
            SchedulePollLocked();
        // A delayed completion takes its ring slot and its level bits when it is written, not when
        // the command was read.
        for (auto& entry : late)
            After(entry.first,
                  [this, answer = entry.second]
                  {
                      bool raise = false;
                      {
                          std::lock_guard<std::mutex> lk2(fImpl->m);
                          raise = WriteRecordLocked(kEventCommandDone, answer.data(), nullptr, 0);
                      }
                      if (raise)
                          Raise();
                  });
    }
    // One interrupt for each record written, after the scope above has released m.
    for (int i = 0; i < interrupts; i++)
        Raise();
}

void SimPCIVideoCard::Report(uint64_t generation)
{
    bool raise = false;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        Impl& s = *fImpl;
        if (generation != s.reportGeneration || !s.enabled || s.unplugged)
            return;
        const uint64_t now = MachineClock::NowNs();
        auto mode = s.quads.find(kQuadMode);
        const uint64_t period = FramePeriodNs(mode == s.quads.end() ? 0 : mode->second[0]);
        // Rounds down to the last vertical sync on a grid that starts at plug-in. With a period of
        // 33366700 ns and 100000000 ns elapsed, it is 2 periods in, at 66733400 ns. The driver
        // gets both times as counter values, here 12500000 and 8341675 without clock error.
        const uint64_t vsync = s.plugNs + (now - s.plugNs) / period * period;
        const uint32_t data[4] = {CounterLocked(now), CounterLocked(vsync), 0, 0};
        raise = WriteRecordLocked(kEventPeriodic, data, nullptr, 0);
        // Each report takes a new number, so a change of settings can cancel whichever one is
        // pending.
        const uint64_t next = ++s.reportGeneration;
        After(uint64_t(s.interval) * kIntervalUnitNs, [this, next] { Report(next); });
    }
    if (raise)
        Raise();
}

// ---- state and events

std::array<uint32_t, 4> SimPCIVideoCard::Quadlet(uint32_t address)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    auto it = fImpl->quads.find(address);
    return it == fImpl->quads.end() ? std::array<uint32_t, 4>{} : it->second;
}

// Changes only what a read returns: unlike a command from the driver, it starts and stops nothing.
void SimPCIVideoCard::SetQuadlet(uint32_t address, uint32_t q0, uint32_t q1, uint32_t q2, uint32_t q3)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    fImpl->quads[address] = {q0, q1, q2, q3};
}

std::vector<SimPCIVideoCard::Command> SimPCIVideoCard::Commands(bool clear)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Copied and cleared under one lock, so no command arriving in between is lost.
    std::vector<Command> out = fImpl->commands;
    if (clear)
        fImpl->commands.clear();
    return out;
}

std::vector<SimPCIVideoCard::Packet> SimPCIVideoCard::Packets(bool clear)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    std::vector<Packet> out = fImpl->packets;
    if (clear)
        fImpl->packets.clear();
    return out;
}

uint64_t SimPCIVideoCard::HostBlockAddress()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->blockPA;
}

SimSony9PinDeck& SimPCIVideoCard::Deck()
{
    return fImpl->deck;
}

// The deck's answer goes back in packets of up to 7 bytes; answers the interrupts due.
int SimPCIVideoCard::CarrySony9PinLocked(const Packet& p)
{
    // The count comes from the driver and is limited to the 7 bytes that follow it in the payload.
    const uint8_t count = p.payload[0] > kSony9PinChunk ? kSony9PinChunk : p.payload[0];
    const std::vector<uint8_t> answer = fImpl->deck.Receive(p.payload + 1, count);
    int interrupts = 0;
    // An answer of 10 bytes goes as packets of 7 and 3; an empty one sends nothing.
    for (size_t at = 0; at < answer.size(); at += kSony9PinChunk)
    {
        uint8_t payload[8] = {};
        const size_t n = std::min<size_t>(kSony9PinChunk, answer.size() - at);
        payload[0] = uint8_t(n);
        std::memcpy(payload + 1, answer.data() + at, n);
        if (WriteRecordLocked(kEventPacketReceived, nullptr, payload, kPacketSony9Pin))
            interrupts++;
    }
    return interrupts;
}

// Returns whether an interrupt was raised. While interrupts are held it is false although the
// record was written.
bool SimPCIVideoCard::SendPacketToHost(uint8_t type, const uint8_t payload[8])
{
    bool raise = false;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        raise = WriteRecordLocked(kEventPacketReceived, nullptr, payload, type);
    }
    if (raise)
        Raise();
    return raise;
}

bool SimPCIVideoCard::SendTimecode(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames,
                                   uint8_t flags)
{
    const uint8_t payload[8] = {hours, minutes, seconds, frames, flags, 0, 0, 0};
    return SendPacketToHost(kPacketTimecode, payload);
}

void SimPCIVideoCard::RaiseEvent(uint32_t flags)
{
    bool raise = false;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        raise = WriteRecordLocked(flags, nullptr, nullptr, 0);
    }
    if (raise)
        Raise();
}

namespace
{
void SetLevel(uint32_t& levels, uint32_t bit, bool on)
{
    levels = on ? (levels | bit) : (levels & ~bit);
}
} // namespace

// The level is set in a scope of its own because RaiseEvent takes m again. Event 0 writes a record
// with only the level bits, also when the state did not change; the three setters below work the
// same way.
void SimPCIVideoCard::SetGenlocked(bool on)
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        SetLevel(fImpl->levels, kStateGenlocked, on);
    }
    RaiseEvent(0);
}

void SimPCIVideoCard::SetMuted(bool on)
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        SetLevel(fImpl->levels, kStateMuted, on);
    }
    RaiseEvent(0);
}

void SimPCIVideoCard::SetAudioEnabled(bool on)
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        SetLevel(fImpl->levels, kStateAudioEnabled, on);
    }
    RaiseEvent(0);
}

void SimPCIVideoCard::SetUnmutePending(bool on)
{
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        SetLevel(fImpl->levels, kStateUnmutePending, on);
    }
    RaiseEvent(0);
}

uint32_t SimPCIVideoCard::InterruptInterval()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->interval;
}

uint32_t SimPCIVideoCard::InterruptMask()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->mask;
}

uint32_t SimPCIVideoCard::Counter()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return CounterLocked(MachineClock::NowNs());
}

// Null unless the card started in update mode.
SimPCIVideoFlash* SimPCIVideoCard::Flash()
{
    return fImpl->flash.get();
}

bool SimPCIVideoCard::VideoDMARunning()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->videoRunning;
}

// ---- misbehaviour

void SimPCIVideoCard::DropCompletions(int n)
{
    // Sets the number of completions still to be dropped; it does not add to an earlier one.
    std::lock_guard<std::mutex> lk(fImpl->m);
    fImpl->drop = n;
}

void SimPCIVideoCard::DelayCompletions(uint64_t ns)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    fImpl->delayNs = ns;
}

void SimPCIVideoCard::WithholdVideoStartReport(bool withhold)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    fImpl->withholdStart = withhold;
}

void SimPCIVideoCard::SetSilent(bool silent)
{
    // A video or audio tick that falls in the silent time ends its chain, and clearing the flag
    // does not restart it. Polling goes on, so a new start command can.
    std::lock_guard<std::mutex> lk(fImpl->m);
    fImpl->silent = silent;
}

void SimPCIVideoCard::HoldInterrupts(bool hold)
{
    uint32_t release = 0;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        fImpl->hold = hold;
        if (!hold)
        {
            release = fImpl->held;
            fImpl->held = 0;
        }
    }
    // Raise takes m, so the owed interrupts are counted under the lock and raised after it.
    for (uint32_t i = 0; i < release; i++)
        Raise();
}

void SimPCIVideoCard::RaiseSpuriousInterrupt()
{
    // An interrupt with no new record behind it.
    Raise();
}

uint32_t SimPCIVideoCard::InterruptsRaised()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->raised;
}

uint32_t SimPCIVideoCard::Acknowledgements()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->acks;
}

uint32_t SimPCIVideoCard::RecordsWritten()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->records;
}

// ---- DMA

uint64_t SimPCIVideoCard::Fnv1a(const uint8_t* bytes, size_t length, uint64_t hash)
{
    // The hash so far is passed in, so hashing a frame piece by piece gives the same result as
    // hashing it whole.
    for (size_t i = 0; i < length; i++)
        hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
    return hash;
}

namespace
{
// Width and active lines of the standards 0-5.
constexpr uint32_t kWidth[6] = {720, 720, 1280, 1920, 1920, 1920};
constexpr uint32_t kLines[6] = {487, 576, 720, 1080, 1080, 1080};

uint32_t FrameLines(uint32_t mode)
{
    const uint32_t standard = (mode >> 8) & 0xF;
    // An unknown standard gives 1 because the result is used as a divisor.
    return standard < 6 ? kLines[standard] : 1;
}
} // namespace

uint32_t SimPCIVideoCard::FrameBytes(uint32_t mode, uint32_t packing)
{
    const uint32_t standard = (mode >> 8) & 0xF;
    if (standard >= 6)
        return 0;
    // The top two bits of the mode are 0 for capture; each direction has its own packing bits.
    const bool capture = (mode >> 30) == 0;
    const uint32_t width = kWidth[standard];
    // By default each started group of 48 pixels takes 128 bytes: 720 pixels make 15 groups and
    // 1920 bytes, 1280 make 27 and 3456. The other packings give 1440 or, for playback only, 1800
    // bytes for 720 pixels.
    uint32_t line = (width + 47) / 48 * 128;
    if (packing & (capture ? 0x10 : 0x8))
        line = 2 * width;
    else if (!capture && (packing & 0x4))
        line = (width + 47) / 48 * 120;
    return line * kLines[standard];
}

// Follows the driver's ring of blocks and collects its data entries. A broken rule is noted in
// violations and the walk goes on where it can; it ends early, with what it has, at a bad block
// length, an unreadable block or a ring that does not close.
SimPCIVideoCard::DMATable SimPCIVideoCard::WalkTableLocked(uint32_t base, bool capture, const char* what)
{
    Impl& s = *fImpl;
    DMATable t;
    const uint32_t which = capture ? 0 : 1;
    const auto address = s.quads[base + kQuadTable + which];
    const uint32_t firstWord = s.quads[base + kQuadFirstBlock + which][0];
    t.start = uint64_t(address[0]) << 32 | address[1];
    t.firstBlockLength = firstWord & kLengthMask;
    auto fail = [&](const std::string& why) { s.violations.push_back(std::string(what) + ": " + why); };
    if (((firstWord & kHighAddressFlag) != 0) != (t.start >= k4GB))
        fail("the first-block length's 0x2000 flag does not match the table address");
    if (firstWord & ~(kLengthMask | kHighAddressFlag))
        fail("stray bits in the first-block length");
    uint64_t block = t.start;
    uint32_t length = t.firstBlockLength;
    for (;;)
    {
        // A valid length is a multiple of 16 from 16 to 512: the link entry plus up to 31 data
        // entries.
        if (length < kEntryBytes || length % kEntryBytes || length > kEntryBytes * (kMaxEntriesPerBlock + 1))
        {
            fail("block length " + std::to_string(length) + " is not a link entry and 0 to 31 data entries");
            break;
        }
        // A block of 512 bytes at page offset 3840 would end at 4352, past the page's 4096.
        if ((block & (kPage - 1)) + length > kPage)
            fail("block at " + std::to_string(block) + " crosses a page");
        std::vector<uint8_t> bytes(length);
        if (IOPhysicalRead(block, bytes.data(), length) != length)
        {
            fail("block at " + std::to_string(block) + " cannot be read");
            break;
        }
        t.blocks++;
        t.blockAddresses.push_back(block);
        uint64_t next = 0;
        uint32_t nextLength = 0;
        for (uint32_t e = 0; e < length / kEntryBytes; e++)
        {
            const uint8_t* p = bytes.data() + e * kEntryBytes;
            // An entry is four words: zero, the length with its flag, then the upper and lower
            // half of the address.
            const uint32_t word1 = BE(p + 4);
            const uint64_t at = uint64_t(BE(p + 8)) << 32 | BE(p + 12);
            const uint32_t n = word1 & kLengthMask;
            const std::string where =
                "entry " + std::to_string(e) + " of block " + std::to_string(t.blocks - 1);
            if (BE(p) != 0)
                fail(where + ": word 0 is not 0");
            if (((word1 & kHighAddressFlag) != 0) != (at >= k4GB))
                fail(where + ": the 0x2000 flag does not match the address");
            if (word1 & ~(kLengthMask | kHighAddressFlag))
                fail(where + ": stray bits in the length word");
            // The first entry is the link: it gives the address and length of the next block and
            // adds no data.
            if (e == 0)
            {
                next = at;
                nextLength = n;
                continue;
            }
            if (n == 0)
                fail(where + ": empty");
            if ((at & (kPage - 1)) + n > kPage)
                fail(where + ": the piece crosses a page");
            // Kept even when it breaks a rule, so a faulty table is reported and its data still
            // moves.
            t.entries.push_back({at, n});
            t.bytes += n;
        }
        // The ring closes only at its first block. A link back to another block would go round for
        // ever, which the limit on blocks below prevents.
        if (next == t.start)
        {
            if (nextLength != t.firstBlockLength)
                fail("the last link's length does not match the first block");
            break;
        }
        if (t.blocks >= kMaxBlocks)
        {
            fail("the ring does not close");
            break;
        }
        block = next;
        length = nextLength;
    }
    return t;
}

void SimPCIVideoCard::StartVideoLocked(bool capture)
{
    Impl& s = *fImpl;
    s.videoTable = WalkTableLocked(0, capture, capture ? "video capture" : "video playback");
    s.videoRunning = true;
    s.videoCapture = capture;
    s.streamOffset = 0;
    s.frameNumber = 0;
    // Ends the ticks of an earlier start, so two chains cannot move frames at once.
    const uint64_t generation = ++s.videoGeneration;
    const uint64_t period = FramePeriodNs(s.quads[kQuadMode][0]);
    // The first frame moves one full period after the start, not at once.
    s.nextVideoTickNs = MachineClock::NowNs() + period;
    After(period, [this, generation] { VideoTick(generation); });
}

void SimPCIVideoCard::VideoTick(uint64_t generation)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    Impl& s = *fImpl;
    if (generation != s.videoGeneration || !s.videoRunning || s.unplugged || s.silent)
        return;
    const uint64_t now = MachineClock::NowNs();
    // Moves nextVideoTickNs past now, so the next delay is measured from the sync grid and late
    // ticks do not add up.
    RunDueVideoFramesLocked(now);
    After(s.nextVideoTickNs > now ? s.nextVideoTickNs - now : 0,
          [this, generation] { VideoTick(generation); });
}

// Moves the frames due now without waiting for the tick. The tick still pending then finds less or
// nothing to do and schedules itself for the next sync.
void SimPCIVideoCard::CatchUpVideo()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    if (fImpl->videoRunning && !fImpl->unplugged && !fImpl->silent)
        RunDueVideoFramesLocked(MachineClock::NowNs());
}

// Every frame whose vertical sync has passed, each at its own sync: a tick that ran late (a busy
// machine) moves the frames it missed, so the frames keep pace with the syncs the card reports. On
// the real clock only the last kMaxLateVideoFrames of them are carried; the older ones are lost
// but still counted, so that a machine that cannot keep pace falls no further behind.
void SimPCIVideoCard::RunDueVideoFramesLocked(uint64_t now)
{
    Impl& s = *fImpl;
    const uint64_t period = std::max<uint64_t>(FramePeriodNs(s.quads[kQuadMode][0]), 1);
    uint64_t lost = 0;
    if (!MachineClock::IsVirtual() && s.nextVideoTickNs <= now)
    {
        // With the next frame due at 100, a period of 100 and now at 350, frames at 100, 200 and
        // 300 are due: 250 / 100 + 1 = 3.
        const uint64_t due = (now - s.nextVideoTickNs) / period + 1;
        lost = due > kMaxLateVideoFrames ? due - kMaxLateVideoFrames : 0;
    }
    while (s.nextVideoTickNs <= now)
    {
        // The oldest frames are the ones lost: carrying begins once the count has gone down to 0.
        MoveVideoFrameLocked(lost == 0);
        lost -= lost ? 1 : 0;
        s.nextVideoTickNs += period;
    }
}

void SimPCIVideoCard::MoveVideoFrameLocked(bool carry)
{
    Impl& s = *fImpl;
    const uint32_t mode = s.quads[kQuadMode][0];
    uint64_t frameBytes = FrameBytes(mode, s.quads[kQuadPacking][0]);
    if (s.quads[kQuadActiveLinesEnable][0] == 1 && frameBytes)
    {
        // The lines the active-line quadlet gives this direction, field 1 and field 2.
        const auto& lines = s.quads[kQuadActiveLines];
        const bool capture = (mode >> 30) == 0;
        const uint32_t f1 = capture ? lines[0] : lines[2];
        const uint32_t f2 = capture ? lines[1] : lines[3];
        const int last1 = int(f1 >> 16) - (capture ? 0 : 1), first1 = int(f1 & 0xFFFF);
        const int last2 = int(f2 >> 16) - (capture ? 0 : 1), first2 = int(f2 & 0xFFFF);
        int count = last1 - first1 + 1;
        // A second field of zeros adds no line.
        if (last2 > first2)
            count += last2 - first2 + 1;
        const uint64_t line = frameBytes / FrameLines(mode);
        frameBytes = count > 0 ? line * uint64_t(count) : 0;
    }
    const DMATable& t = s.videoTable;
    // When the table cannot hold one frame, nothing moves and the frame number stands still.
    if (frameBytes && t.bytes >= frameBytes)
    {
        // A frame is not split across the end of the ring. With a ring of 2000000 bytes and frames
        // of 935040, the third would start at 1870080 and not fit, so it starts at 0.
        if (s.streamOffset + frameBytes > t.bytes)
            s.streamOffset = 0; // the ring starts over
        if (!carry)
        {
            // The offset and number advance as for a carried frame, so later frames keep their
            // place and the loss shows as a gap in the numbers.
            s.streamOffset += frameBytes;
            s.frameNumber++;
            return;
        }
        // Find the entry holding the frame's first byte, then move the frame entry by entry.
        uint64_t entryStart = 0;
        size_t e = 0;
        while (e < t.entries.size() && entryStart + t.entries[e].length <= s.streamOffset)
            entryStart += t.entries[e++].length;
        uint64_t done = 0;
        uint64_t hash = 0xcbf29ce484222325ULL;
        std::vector<uint8_t> piece;
        while (done < frameBytes && e < t.entries.size())
        {
            // Not zero only for the first entry, when the frame starts inside it; later entries
            // are used from their start.
            const uint64_t into = s.streamOffset + done - entryStart;
            const uint64_t n = std::min<uint64_t>(t.entries[e].length - into, frameBytes - done);
            piece.resize(n);
            if (s.videoCapture)
            {
                // Captured video is a test pattern of little-endian words: the frame number's low
                // 8 bits on top, the word's index in the frame below. In frame 3 the word at byte
                // 4096 is 0x03000400.
                uint64_t i = 0;
                // Whole words where the piece starts on one (every piece of the driver's rings).
                for (; done % 4 == 0 && i + 4 <= n; i += 4)
                    PutLE(piece.data() + i, s.frameNumber << 24 | uint32_t((done + i) / 4 & 0xFFFFFF));
                // Takes the bytes left over at the end of a piece, and whole pieces that start
                // inside a word, with the same pattern.
                for (; i < n; i++)
                {
                    const uint64_t at = done + i;
                    const uint32_t word = s.frameNumber << 24 | uint32_t(at / 4 & 0xFFFFFF);
                    piece[i] = uint8_t(word >> (8 * (at % 4)));
                }
                IOPhysicalWrite(t.entries[e].address + into, piece.data(), n);
            }
            else
            {
                IOPhysicalRead(t.entries[e].address + into, piece.data(), n);
                hash = Fnv1a(piece.data(), n, hash);
            }
            done += n;
            entryStart += t.entries[e++].length;
        }
        if (s.videoCapture)
            s.captured++;
        else
            s.played.push_back({s.frameNumber, done, hash});
        s.streamOffset += frameBytes;
        s.frameNumber++;
    }
}

SimPCIVideoCard::DMATable SimPCIVideoCard::VideoTable()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->videoTable;
}

SimPCIVideoCard::DMATable SimPCIVideoCard::AudioTable(bool input)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return input ? fImpl->audioInput : fImpl->audioOutput;
}

std::vector<std::string> SimPCIVideoCard::DMAViolations(bool clear)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    std::vector<std::string> out = fImpl->violations;
    if (clear)
        fImpl->violations.clear();
    return out;
}

std::vector<SimPCIVideoCard::PlayedFrame> SimPCIVideoCard::PlayedFrames(bool clear)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    std::vector<PlayedFrame> out = fImpl->played;
    if (clear)
        fImpl->played.clear();
    return out;
}

uint32_t SimPCIVideoCard::AudioRate() const
{
    static constexpr uint32_t kRates[4] = {44100, 48000, 88200, 96000};
    // Reads quads without locking, so the callers here hold m. A word of 0x100 gives 48000; one
    // never written gives 44100.
    return kRates[(fImpl->quads[kQuadSampleRate][0] >> 8) & 3];
}

void SimPCIVideoCard::StartAudioLocked()
{
    Impl& s = *fImpl;
    // Audio runs only if both tables hold the full ring of 4096 frames.
    s.audioRunning = s.audioInput.bytes >= uint64_t(kAudioFrames) * kAudioInputFrameBytes &&
                     s.audioOutput.bytes >= uint64_t(kAudioFrames) * kAudioOutputFrameBytes;
    const uint64_t generation = ++s.audioGeneration;
    s.audioNextDueNs.store(UINT64_MAX, std::memory_order_release);
    if (!s.audioRunning)
        return;
    s.audioStartNs = s.audioBaseNs = MachineClock::NowNs();
    s.audioFrames = s.audioBaseFrames = 0;
    s.audioRate = AudioRate();
    s.audioNextDueNs.store(s.audioStartNs + 1000000000ULL / s.audioRate, std::memory_order_release);
    // 256 frames at 48000 take 5333333 ns. The option adds a delay to each wake-up.
    After(uint64_t(kAudioFramesPerTick) * 1000000000ULL / s.audioRate + s.options.audioWakeLateNs,
          [this, generation] { AudioTick(generation); });
}

int32_t SimPCIVideoCard::SyntheticInputSample(uint32_t channel, uint64_t frame)
{
    // The channel, counted from 1, and the frame's low 16 bits make a value that fits in 24 bits:
    // channel 0 at frame 5 gives 0x010005.
    return int32_t((channel + 1) << 16 | uint32_t(frame & 0xFFFF));
}

// Copies between bytes and the stream of data entries, into host memory when write is true. A
// piece may span entries: with entries of 4096 bytes, input frame 73 starts at 4088 and puts 8
// bytes in one and 48 in the next.
void SimPCIVideoCard::MoveAudioLocked(const DMATable& t, uint64_t offset, uint8_t* bytes, uint64_t length,
                                      bool write)
{
    uint64_t entryStart = 0;
    size_t e = 0;
    while (e < t.entries.size() && entryStart + t.entries[e].length <= offset)
        entryStart += t.entries[e++].length;
    uint64_t done = 0;
    while (done < length && e < t.entries.size())
    {
        const uint64_t into = offset + done - entryStart;
        const uint64_t n = std::min<uint64_t>(t.entries[e].length - into, length - done);
        if (write)
            IOPhysicalWrite(t.entries[e].address + into, bytes + done, n);
        else
            IOPhysicalRead(t.entries[e].address + into, bytes + done, n);
        done += n;
        entryStart += t.entries[e++].length;
    }
}

void SimPCIVideoCard::CatchUpAudio(uint64_t untilNs)
{
    // Every event of the clock runs the catch-ups first; most find nothing due.
    if (untilNs < fImpl->audioNextDueNs.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lk(fImpl->m);
    Impl& s = *fImpl;
    if (s.audioRunning && !s.unplugged && !s.silent)
        MoveAudioUntilLocked(untilNs);
}

// Moves every frame due by untilNs: frame n is moved once its time, n frames after the base at the
// rate, has come. The card's frames thus keep to its clock however late the simulation wakes.
void SimPCIVideoCard::MoveAudioUntilLocked(uint64_t untilNs)
{
    Impl& s = *fImpl;
    const uint32_t rate = AudioRate();
    if (rate != s.audioRate)
    {
        // The frames already moved keep their count, and the new rate applies from here on.
        // Without a new base, the whole past would be recomputed at the new rate and frames would
        // jump.
        s.audioBaseNs = untilNs;
        s.audioBaseFrames = s.audioFrames;
        s.audioRate = rate;
    }
    // Rounds up so that a frame is not moved early: at 48000 the first is due after 20834 ns.
    // Computing from the base each time keeps the rounding from adding up.
    auto timeOf = [&](uint64_t frame)
    { return s.audioBaseNs + ((frame - s.audioBaseFrames) * 1000000000ULL + rate - 1) / rate; };
    uint8_t in[kAudioInputFrameBytes];
    uint8_t out[kAudioOutputFrameBytes];
    // A frame moves when its period is over, hence the + 1.
    while (timeOf(s.audioFrames + 1) <= untilNs)
    {
        const uint64_t n = s.audioFrames++;
        const uint32_t frame = uint32_t(n % kAudioFrames);
        // Input: the header, then 16 channels of 24-bit big-endian samples.
        memset(in, 0, sizeof in);
        for (uint32_t c = 0; c < 16; c++)
        {
            // The samples follow the 8 header bytes, 3 bytes each with the highest first; channel
            // 15 fills bytes 53 to 55.
            const uint32_t v = uint32_t(SyntheticInputSample(c, n));
            in[8 + 3 * c] = uint8_t(v >> 16);
            in[8 + 3 * c + 1] = uint8_t(v >> 8);
            in[8 + 3 * c + 2] = uint8_t(v);
        }
        // The first frame's first quadlet holds the time of the last wrap; leave it alone.
        if (frame == 0)
            MoveAudioLocked(s.audioInput, 4, in + 4, sizeof in - 4, true);
        else
            MoveAudioLocked(s.audioInput, uint64_t(frame) * kAudioInputFrameBytes, in, sizeof in, true);
        MoveAudioLocked(s.audioOutput, uint64_t(frame) * kAudioOutputFrameBytes, out, sizeof out, false);
        // Once the limit is reached the earliest audio is kept and later frames are left out, but
        // they are still read and counted.
        if (s.audioCaptured.size() + sizeof out <= kMaxCapturedAudioBytes)
            s.audioCaptured.insert(s.audioCaptured.end(), out, out + sizeof out);
        if (frame == kAudioFrames - 1)
        {
            // The buffer wraps: the card's time of the wrap, in host byte order.
            const uint32_t hw = CounterLocked(timeOf(n + 1));
            uint8_t word[4];
            memcpy(word, &hw, 4);
            MoveAudioLocked(s.audioInput, 0, word, 4, true);
        }
    }
    // Published last, once the frames are in host memory; the catch-up reads it without the lock.
    s.audioNextDueNs.store(timeOf(s.audioFrames + 1), std::memory_order_release);
}

void SimPCIVideoCard::AudioTick(uint64_t generation)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    Impl& s = *fImpl;
    if (generation != s.audioGeneration || !s.audioRunning || s.unplugged || s.silent)
    {
        // With an outdated generation the due time may belong to a newer start and must be left
        // alone.
        if (generation == s.audioGeneration)
            s.audioNextDueNs.store(UINT64_MAX, std::memory_order_release);
        return;
    }
    const uint64_t now = MachineClock::NowNs();
    MoveAudioUntilLocked(now);
    // The next batch: the wake-up when its last frame is due (on the card's clock, not after this
    // wake-up, so that late wake-ups do not add up).
    const uint64_t batchEnd = (s.audioFrames / kAudioFramesPerTick + 1) * kAudioFramesPerTick;
    const uint64_t due =
        s.audioBaseNs + ((batchEnd - s.audioBaseFrames) * 1000000000ULL + s.audioRate - 1) / s.audioRate;
    After((due > now ? due - now : 0) + s.options.audioWakeLateNs,
          [this, generation] { AudioTick(generation); });
}

bool SimPCIVideoCard::AudioDMARunning()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->audioRunning;
}

uint64_t SimPCIVideoCard::AudioFramesMoved()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->audioFrames;
}

std::vector<uint8_t> SimPCIVideoCard::CapturedAudio(bool clear)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Frames of 48 bytes, one after another. A new start does not clear them, so clear both
    // separates two runs and makes room under the limit.
    std::vector<uint8_t> out = fImpl->audioCaptured;
    if (clear)
        fImpl->audioCaptured.clear();
    return out;
}

uint32_t SimPCIVideoCard::CapturedFrames()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Counts the frames written to host memory since the card was made; frames lost to a late tick
    // are not in it.
    return fImpl->captured;
}
