#include "SimPCIVideo/SimPCIVideoCard.h"

#include <cstring>

#include "iocore/IOMemoryDescriptor.h"

namespace
{
constexpr uint32_t kWindow0Bytes = 4096;
constexpr uint32_t kWindow2Bytes = 256;
constexpr uint32_t kRecords = 16;
constexpr uint32_t kRecordBytes = 32;

constexpr uint32_t kEventCommandDone = 0x1;
constexpr uint32_t kEventPeriodic = 0x2;
constexpr uint32_t kEventVideoStarted = 0x8;
constexpr uint32_t kEventPacketSent = 0x20;
constexpr uint32_t kStateGenlocked = 0x10000;
constexpr uint32_t kStateMuted = 0x4000000;
constexpr uint32_t kStateAudioEnabled = 0x8000000;
constexpr uint32_t kStateUnmutePending = 0x10000000;

constexpr uint32_t kQuadModel = 0;
constexpr uint32_t kQuadMode = 48;
constexpr uint32_t kQuadUnique = 68;
constexpr uint32_t kQuadStartCapture = 0x1000005;
constexpr uint32_t kQuadStartPlayback = 0x1000006;
constexpr uint32_t kQuadStopCapture = 0x1000007;
constexpr uint32_t kQuadStopPlayback = 0x1000008;
constexpr uint32_t kQuadStopCard = 0x1000009;
constexpr uint32_t kQuadInterruptConfig = 0x100000B;

uint32_t LE(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLE(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Frame period of a video standard (mode bits 8-11) in ns: PAL 25 fps, the 720p rasters 59.94,
// the others 29.97.
uint64_t FramePeriodNs(uint32_t mode)
{
    switch ((mode >> 8) & 0xF)
    {
    case 1:
        return 40000000;
    case 2:
        return 16683333;
    default:
        return 33366667;
    }
}

struct Life
{
    std::mutex m;
    bool alive = true;
};
} // namespace

struct SimPCIVideoCard::Impl
{
    std::shared_ptr<Life> life = std::make_shared<Life>();
    std::mutex m;
    Options options;
    uint64_t plugNs = 0;
    std::map<uint32_t, std::array<uint32_t, 4>> quads;
    std::vector<Command> commands;
    std::vector<Packet> packets;

    bool enabled = false, unplugged = false, silent = false, hold = false;
    uint64_t blockPA = 0, ringPA = 0;
    uint8_t lastCommandSequence = 0, lastPacketSequence = 0;
    uint32_t ringIndex = 0;
    uint8_t slotSequence[kRecords] = {};
    uint32_t levels = 0;
    uint32_t interval = 0, mask = 0;
    uint64_t pollGeneration = 0, reportGeneration = 0;
    bool pollScheduled = false;
    int drop = 0;
    uint64_t delayNs = 0;
    bool videoRunning = false;
    uint32_t raised = 0, acks = 0, records = 0, held = 0;
};

SimPCIVideoCard::SimPCIVideoCard(const Options& options) : fImpl(std::make_unique<Impl>())
{
    fImpl->options = options;
    fImpl->plugNs = MachineClock::NowNs();
    fImpl->quads[kQuadModel] = {options.modelId, 0, 0, 0};
    fImpl->quads[kQuadUnique] = {options.uniqueId, 0, 0, 0};
    fDevice = IOPCIDevice::withHardware(this, {.vendorID = kVendorID,
                                               .deviceID = kDeviceID,
                                               .revisionID = 1,
                                               .classCode = 0x040000,
                                               .msiCapable = options.msi});
    UInt8 express = 0;
    if (fDevice && fDevice->findPCICapability(kIOPCIPCIExpressCapability, &express))
    {
        uint16_t code = 0;
        while (code < 7 && (128u << code) < options.maxReadRequest)
            code++;
        const uint16_t control = fDevice->configRead16(express + 8);
        fDevice->configWrite16(express + 8, uint16_t((control & ~0x7000) | (code << 12)));
    }
}

SimPCIVideoCard::~SimPCIVideoCard()
{
    Unplug();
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
    const double ticks = double(d) / 8.0 * (1.0 + fImpl->options.counterPpm * 1e-6);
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
        if (offset == 0)
            fImpl->acks++;
        return;
    }
    if (reg != kIOPCIConfigBaseAddress0)
        return;
    switch (offset)
    {
    case 0x400:
        fImpl->enabled = value == 1;
        fImpl->pollGeneration++;
        fImpl->pollScheduled = false;
        if (fImpl->enabled)
            SchedulePollLocked();
        else
        {
            fImpl->reportGeneration++;
            fImpl->interval = fImpl->mask = 0;
        }
        break;
    case 0x404:
        // A new host block: its ring starts over, zeroed by the driver.
        fImpl->blockPA = value;
        fImpl->lastCommandSequence = fImpl->lastPacketSequence = 0;
        fImpl->ringIndex = 0;
        std::memset(fImpl->slotSequence, 0, sizeof fImpl->slotSequence);
        break;
    case 0x408:
        fImpl->ringPA = value;
        break;
    default:
        break;
    }
}

// ---- polling and records

void SimPCIVideoCard::SchedulePollLocked()
{
    if (fImpl->pollScheduled)
        return;
    fImpl->pollScheduled = true;
    const uint64_t generation = fImpl->pollGeneration;
    After(kPollNs, [this, generation] { Poll(generation); });
}

void SimPCIVideoCard::ScheduleReportLocked()
{
    const uint64_t generation = ++fImpl->reportGeneration;
    if (!fImpl->enabled || fImpl->unplugged || !(fImpl->mask & kEventPeriodic) || fImpl->interval == 0)
        return;
    After(uint64_t(fImpl->interval) * kIntervalUnitNs, [this, generation] { Report(generation); });
}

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
    sequence = uint8_t(sequence + 1) == 0 ? 1 : uint8_t(sequence + 1);
    record[31] = sequence;
    if (IOPhysicalWrite(s.ringPA + uint64_t(s.ringIndex) * kRecordBytes, record, kRecordBytes) !=
        kRecordBytes)
        return false;
    s.ringIndex = (s.ringIndex + 1) % kRecords;
    s.records++;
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
    if (fDevice)
        fDevice->RaiseInterrupt();
}

void SimPCIVideoCard::CarryOutLocked(const Command& c, std::vector<uint32_t>& events)
{
    Impl& s = *fImpl;
    if (c.read)
        return;
    s.quads[c.address] = {c.data[0], c.data[1], c.data[2], c.data[3]};
    switch (c.address)
    {
    case kQuadInterruptConfig:
        s.interval = c.data[0] >> 16;
        s.mask = c.data[1];
        ScheduleReportLocked();
        break;
    case kQuadStartCapture:
    case kQuadStartPlayback:
        s.videoRunning = true;
        events.push_back(kEventVideoStarted);
        break;
    case kQuadStopCapture:
    case kQuadStopPlayback:
        s.videoRunning = false;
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
        s.pollScheduled = false;
        uint8_t packet[32];
        if (!s.silent && s.blockPA && IOPhysicalRead(s.blockPA, packet, sizeof packet) == sizeof packet)
        {
            if (packet[31] != s.lastCommandSequence)
            {
                s.lastCommandSequence = packet[31];
                Command c{LE(packet),
                          {LE(packet + 4), LE(packet + 8), LE(packet + 12), LE(packet + 16)},
                          packet[30] == 1};
                s.commands.push_back(c);
                std::vector<uint32_t> events;
                CarryOutLocked(c, events);
                std::array<uint32_t, 4> answer = {c.data[0], c.data[1], c.data[2], c.data[3]};
                if (c.read)
                {
                    auto it = s.quads.find(c.address);
                    answer = it == s.quads.end() ? std::array<uint32_t, 4>{} : it->second;
                }
                const bool stopCard = !c.read && c.address == kQuadStopCard;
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
            if (packet[29] != s.lastPacketSequence)
            {
                s.lastPacketSequence = packet[29];
                Packet p{};
                std::memcpy(p.payload, packet + 20, 8);
                p.type = packet[28];
                s.packets.push_back(p);
                if (WriteRecordLocked(kEventPacketSent, nullptr, nullptr, 0))
                    interrupts++;
            }
        }
        if (s.enabled)
            SchedulePollLocked();
        for (auto& [delay, answer] : late)
            After(delay,
                  [this, answer]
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
        const uint64_t vsync = s.plugNs + (now - s.plugNs) / period * period;
        const uint32_t data[4] = {CounterLocked(now), CounterLocked(vsync), 0, 0};
        raise = WriteRecordLocked(kEventPeriodic, data, nullptr, 0);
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

void SimPCIVideoCard::SetQuadlet(uint32_t address, uint32_t q0, uint32_t q1, uint32_t q2, uint32_t q3)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    fImpl->quads[address] = {q0, q1, q2, q3};
}

std::vector<SimPCIVideoCard::Command> SimPCIVideoCard::Commands(bool clear)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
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

bool SimPCIVideoCard::VideoDMARunning()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->videoRunning;
}

// ---- misbehaviour

void SimPCIVideoCard::DropCompletions(int n)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    fImpl->drop = n;
}

void SimPCIVideoCard::DelayCompletions(uint64_t ns)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    fImpl->delayNs = ns;
}

void SimPCIVideoCard::SetSilent(bool silent)
{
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
    for (uint32_t i = 0; i < release; i++)
        Raise();
}

void SimPCIVideoCard::RaiseSpuriousInterrupt()
{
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
