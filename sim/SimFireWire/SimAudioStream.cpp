/*
 * Simulates the device end of a FireWire audio stream, one bus cycle at a time. Host packets are
 * checked for header, block count and time stamps, and their samples, frames or MIDI bytes go into
 * queues; the input packets built in return draw on those queues, a sample generator or a frame
 * processor. A running clock in ticks with a 32-bit fraction decides when a packet carries data
 * and stamps each frame. The settings, queues and counters are shared under fMutex, which the
 * functions ending in Locked expect to be held already.
 */
#include "SimFireWire/SimAudioStream.h"

#include <algorithm>
#include <cmath>

namespace
{
inline uint32_t LoadBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
constexpr uint32_t kCIPSecond = 0x8222FFFFu;
constexpr int64_t kTicksPerSecond = 8000LL * 3072;

// Ticks of a time stamp within the second (cycle x 3072 + offset); -1 when malformed.
inline int64_t StampTicks(uint32_t stamp)
{
    // Bits 12 to 24 hold the cycle and bits 0 to 11 the offset; anything above makes the stamp
    // malformed. 0x00001005 is cycle 1, offset 5, so 3077 ticks.
    uint32_t cycle = (stamp >> 12) & 0x1FFF, offset = stamp & 0xFFF;
    if ((stamp >> 25) || cycle >= 8000 || offset >= 3072)
        return -1;
    return int64_t(cycle) * 3072 + offset;
}

// a - b for two times within the second, taken the short way round.
inline int64_t TicksBetween(int64_t a, int64_t b)
{
    // Just after the second wraps, 10 minus 24575990 gives -24575980, which becomes 20 rather than
    // almost a whole second backwards.
    int64_t d = (a - b) % kTicksPerSecond;
    if (d >= kTicksPerSecond / 2)
        d -= kTicksPerSecond;
    else if (d < -kTicksPerSecond / 2)
        d += kTicksPerSecond;
    return d;
}
} // namespace

SimAudioStreamModel::SimAudioStreamModel(const SimAudioStreamFormat& format, uint32_t sampleRate)
    : fFormat(format), fSampleRate(sampleRate ? sampleRate : 48000)
{
    // No lock is needed here, since no other thread can have the object yet.
    UpdatePeriodLocked();
    // Both frames' sizes are fixed by the format: the loopback's moves are worked out once.
    if (!fFormat.channelMap.Empty() && OutputQuadletsPerFrame() && fFormat.quadletsPerFrame)
        fChannelLoop =
            SimChannelLoop(fFormat.channelMap, 4 * OutputQuadletsPerFrame() - 4, BytesPerFrame() - 4);
}

void SimAudioStreamModel::UpdatePeriodLocked()
{
    // ticks per frame = 24576000 / (rate x (1 + ppm / 1e6)), kept with a 32-bit fraction.
    long double rate = (long double)fSampleRate * (1.0L + (long double)fPpm / 1e6L);
    // Keeps the divisor positive under an extreme clock offset. Even at rate 1 the result, about
    // 1.06e17, fits in 64 bits.
    if (rate < 1)
        rate = 1;
    // At 48000 the period is exactly 512 ticks; at 44100 it is about 557.279, and the fraction
    // keeps the rounding from building up over many frames.
    fPeriodFine = uint64_t(std::llround(24576000.0L * 4294967296.0L / rate));
}

void SimAudioStreamModel::SetSampleRate(uint32_t rate)
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (rate == 0)
        return;
    // The next frame's due time stays put; only the steps after it change.
    fSampleRate = rate;
    UpdatePeriodLocked();
}

uint32_t SimAudioStreamModel::SampleRate() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fSampleRate;
}

void SimAudioStreamModel::SetClockOffsetPpm(double ppm)
{
    std::lock_guard<std::mutex> lock(fMutex);
    // A positive offset makes the clock fast: 100 ppm at 48000 shortens the period from 512 to
    // about 511.949 ticks.
    fPpm = ppm;
    UpdatePeriodLocked();
}

void SimAudioStreamModel::SetJitterTicks(uint32_t ticks)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fJitter = ticks;
}

void SimAudioStreamModel::SetLoopback(bool on)
{
    SetLoopMode(on ? SimLoopMode::kDirect : SimLoopMode::kOff);
}

void SimAudioStreamModel::SetLoopMode(SimLoopMode mode)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fLoopMode = mode;
    // A cable with no processor in it behaves as a direct loop. With a processor, the processor
    // has to carry the sound, so the plain copy is off.
    const bool direct = mode == SimLoopMode::kDirect || (mode == SimLoopMode::kCable && !fProcessor);
    if (!direct)
        fLoopQueue.Clear();
    // Frames are kept while a processor is set, because it takes them even when the direct loop is
    // off.
    if (!direct && !fProcessor)
        fLoopFrames.Clear();
    fLoopback = direct;
}

void SimAudioStreamModel::SetFrameProcessor(FrameProcessor processor)
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // A processor works on whole frames, which are queued only for formats with a channel map,
        // so without a map it is discarded.
        fProcessor = fFormat.channelMap.Empty() ? nullptr : std::move(processor);
    }
    // Whether the loop is direct depends on the processor, so the mode is applied again.
    // SetLoopMode locks fMutex itself, hence the inner scope that has released it by now.
    SetLoopMode(fLoopMode);
}

void SimAudioStreamModel::SetSampleGenerator(std::function<int32_t(uint64_t, uint32_t)> g)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fGenerator = std::move(g);
}

void SimAudioStreamModel::SetHardwareVersion(uint8_t v)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fHardwareVersion = v;
}

void SimAudioStreamModel::SetOverflow(bool on)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fOverflow = on;
}

void SimAudioStreamModel::SignalOverflow()
{
    std::lock_guard<std::mutex> lock(fMutex);
    // Stays pending through packets without data and is used up by the next data packet, unlike
    // SetOverflow, which holds until switched off.
    fOverflowOnce = true;
}

void SimAudioStreamModel::SetSampleAddressKnown(bool on)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fAddressKnown = on;
}

void SimAudioStreamModel::SetMidiLoopback(bool on, uint32_t byteOffset, uint32_t flagOffset)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fMidiLoopback = on;
    // Both offsets count from the frame's data, after the 4-byte time stamp. Bytes still waiting
    // under the old setting are discarded, while the list of transmitted bytes is kept.
    fMidiByteOffset = byteOffset;
    fMidiFlagOffset = flagOffset;
    fMidiLoopQueue.clear();
}

std::vector<SimAudioStreamModel::MidiByte> SimAudioStreamModel::TransmittedMidi() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fTransmittedMidi;
}

void SimAudioStreamModel::SetStatusWriter(StatusWriter writer)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fStatusWriter = std::move(writer);
}

void SimAudioStreamModel::StartAt(uint64_t cycle)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fNextTicks = cycle * kTicksPerCycle;
    fNextFraction = 0;
}

uint64_t SimAudioStreamModel::FramesProduced() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fFramesProduced;
}

uint64_t SimAudioStreamModel::FramePeriodFine() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fPeriodFine;
}

uint64_t SimAudioStreamModel::OverflowPackets() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fOverflowPackets;
}

void SimAudioStreamModel::ClearReceivedSamples()
{
    std::lock_guard<std::mutex> lock(fMutex);
    fReceived.clear();
}

void SimAudioStreamModel::SetKeepReceived(bool keep)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fKeepReceived = keep;
    // Swapping with an empty vector gives the memory back, which clear would not do.
    if (!keep)
        std::vector<int32_t>().swap(fReceived);
}

void SimAudioStreamModel::ConsumeTransmitPacket(const uint8_t* packet, uint32_t length)
{
    std::lock_guard<std::mutex> lock(fMutex);
    ConsumeTransmitPacketLocked(packet, length);
}

void SimAudioStreamModel::ProduceInputPacket(uint64_t cycle, std::vector<uint8_t>& out)
{
    std::lock_guard<std::mutex> lock(fMutex);
    ProduceInputPacketLocked(cycle, out);
}

void SimAudioStreamModel::LoseCycles(uint64_t cycle)
{
    std::lock_guard<std::mutex> lock(fMutex);
    // The next host packet starts afresh, so the gap raises no block count or time stamp errors.
    fSynced = false;
    fHaveStamp = false;
    fLastStampDiff = -1;
    const uint32_t F = fFormat.framesPerPacket;
    // Such a format sends no data packets, and with F at 0 the loop below would never end.
    if (!F || !BytesPerFrame())
        return;
    // Packet by packet, as they would have been sent: their frames go by unsent.
    const uint64_t until = cycle * kTicksPerCycle;
    while (fNextTicks < until)
    {
        // The block count and frame number advance with the clock, so the host can see from the
        // first packet afterwards how much went by. Only whole packets are skipped, so the clock
        // may end up past the given cycle.
        fDbc = uint8_t(fDbc + F);
        for (uint32_t f = 0; f < F; ++f)
        {
            ++fFramesProduced;
            const uint64_t fraction = uint64_t(fNextFraction) + (fPeriodFine & 0xFFFFFFFFu);
            fNextTicks += (fPeriodFine >> 32) + (fraction >> 32);
            fNextFraction = uint32_t(fraction);
        }
    }
}

void SimAudioStreamModel::ExchangeCycle(const uint8_t* packet, uint32_t length, uint64_t cycle,
                                        std::vector<uint8_t>& out)
{
    std::lock_guard<std::mutex> lock(fMutex);
    // The host's packet goes first so that its frames are already queued when the answer is built,
    // and the single lock keeps settings from changing between the two halves.
    ConsumeTransmitPacketLocked(packet, length);
    ProduceInputPacketLocked(cycle, out);
}

void SimAudioStreamModel::ConsumeTransmitPacketLocked(const uint8_t* packet, uint32_t length)
{
    if (!packet || length == 0)
    {
        // A stream that stops delivering has run out: the host did not refill in time.
        if (fSynced && fDataPackets)
            ++fUnderruns;
        fSynced = false;
        fHaveStamp = false;
        fLastStampDiff = -1;
        return;
    }
    const uint32_t bpf = 4 * OutputQuadletsPerFrame();
    // bpf is tested before it is used as a divisor. A malformed packet leaves the last block count
    // in place, so the next good packet is compared with the last good one.
    if (length < 8 || LoadBE32(packet + 4) != kCIPSecond || packet[1] != OutputQuadletsPerFrame() ||
        packet[2] != 0x04 || bpf == 0 || (length - 8) % bpf != 0)
    {
        ++fMalformed;
        return;
    }
    const uint8_t dbc = packet[3];
    const uint32_t blocks = (length - 8) / bpf;
    if (blocks == 0)
    {
        ++fHeaderOnlyPackets;
        // A packet without frames repeats the last block count.
        if (fSynced && dbc != fLastDbc)
            ++fDbcErrors;
        fLastDbc = dbc;
        fSynced = true;
        return;
    }
    ++fDataPackets;
    // The count includes the packet's own frames and wraps at 256: after 0xFC, a packet of 8 must
    // carry 0x04.
    if (fSynced && dbc != uint8_t(fLastDbc + blocks))
        ++fDbcErrors;
    fLastDbc = dbc;
    fSynced = true;
    const uint32_t outChannels = OutputChannels();
    const uint32_t outOffset = OutputSampleOffset();
    const uint32_t needed = outOffset + 3 * outChannels;
    // With a channel map whole frames are queued for the loop; without one, only the decoded
    // samples in channel order. ProduceInputPacketLocked makes the same choice when it takes them
    // out.
    const bool loopFrames = (fLoopback || fProcessor) && !fFormat.channelMap.Empty();
    const bool loopSamples = fLoopback && fFormat.channelMap.Empty();
    // The samples are read only for someone: the received list or the loopback by order.
    const bool readSamples = needed <= bpf - 4 && (fKeepReceived || loopSamples);
    for (uint32_t b = 0; b < blocks; ++b)
    {
        const uint8_t* frame = packet + 8 + b * bpf;
        const uint32_t stamp = LoadBE32(frame);
        const int64_t ticks = StampTicks(stamp);
        if (ticks < 0)
            ++fTimeStampErrors;
        else if (fHaveStamp)
        {
            // Across the end of the second, 24575800 followed by 312 gives -24575488, corrected to
            // 512.
            int64_t diff = ticks - StampTicks(fLastStamp);
            if (diff < 0)
                diff += kTicksPerSecond;
            // Successive frames advance by the frame period, truncated: never by 0, and by at
            // most one tick more or less than the step before.
            if (diff == 0 || diff > 2 * 3072 ||
                (fLastStampDiff >= 0 && (diff > fLastStampDiff + 1 || diff + 1 < fLastStampDiff)))
            {
                ++fTimeStampErrors;
                fLastStampDiff = -1; // judge the next step on its own
            }
            else
                fLastStampDiff = diff;
        }
        // A malformed stamp does not replace the last good one, so the next step is measured
        // across both frames.
        if (ticks >= 0)
        {
            fLastStamp = stamp;
            fHaveStamp = true;
        }
        // The flag and the byte must both lie within the frame's data, or the frame is not read
        // for MIDI.
        if (fMidiLoopback && std::max(fMidiByteOffset, fMidiFlagOffset) < bpf - 4)
        {
            const uint8_t* data = frame + 4;
            // A byte whose frame has no time stamp is due at once rather than lost.
            if (data[fMidiFlagOffset] & 1)
            {
                fMidiLoopQueue.push_back({ticks, data[fMidiByteOffset]});
                fTransmittedMidi.push_back({data[fMidiByteOffset], stamp});
            }
        }
        if (loopFrames)
            fLoopFrames.Push(frame + 4, frame + bpf);
        if (!readSamples)
            continue;
        // Sign-extended from 24 bits, into the loopback queue or the received list (or both).
        int32_t* to = loopSamples ? fLoopQueue.PushSpace(outChannels) : nullptr;
        const uint8_t* s = frame + 4 + outOffset;
        if (!to)
        {
            const size_t at = fReceived.size();
            fReceived.resize(at + outChannels);
            to = fReceived.data() + at;
        }
        // The bytes FF FF FE become 0xFFFFFE00, and the arithmetic shift turns that into -2.
        for (uint32_t c = 0; c < outChannels; ++c, s += 3)
            to[c] = int32_t(uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8) >> 8;
        // The samples were decoded into the loop queue, so the received list needs its own copy.
        if (loopSamples && fKeepReceived)
            fReceived.insert(fReceived.end(), to, to + outChannels);
    }
}

bool SimAudioStreamModel::MidiDueLocked(int64_t stampTicks, uint64_t due) const
{
    if (stampTicks < 0)
        return true;
    // The target is this frame's time less the loop latency, and may be negative early in the
    // second; TicksBetween takes care of the wrap.
    const int64_t target =
        int64_t(due % uint64_t(kTicksPerSecond)) - int64_t(kLoopLatencyCycles) * kTicksPerCycle;
    // Shifting by 33 gives half a frame period in ticks, 256 at 48000, so a byte goes out with the
    // frame nearest its time. Overdue bytes give a negative difference and pass too.
    return TicksBetween(stampTicks, target) <= int64_t(fPeriodFine >> 33);
}

void SimAudioStreamModel::Generate(uint8_t* s) const
{
    // The caller has checked that a generator is set and that the channels fit. Only the low 24
    // bits are written, so -2 becomes FF FF FE.
    for (uint32_t c = 0; c < fFormat.channels; ++c, s += 3)
    {
        const int32_t v = fGenerator(fFramesProduced, c);
        s[0] = uint8_t(v >> 16);
        s[1] = uint8_t(v >> 8);
        s[2] = uint8_t(v);
    }
}

void SimAudioStreamModel::WriteStatus(uint8_t* frameData, uint64_t frameIndex, uint32_t frameInPacket,
                                      bool overflow)
{
    // With 4 quadlets the data after the time stamp is 12 bytes, enough for the offsets used
    // below, which reach back to 4Q-10.
    if (fFormat.quadletsPerFrame < 4)
        return;
    const uint32_t q4 = 4 * fFormat.quadletsPerFrame;
    if (fFormat.boxType == 2)
    {
        // Box type 2: one address bit per base-rate frame in bit 0 of the frame's last data byte:
        // 33 zeros, a start bit 1, then 32 bits (most significant first) of the address of the
        // frame that follows the last bit, each held for M frames.
        const uint64_t M = fFormat.framesPerPacket >= 8 ? fFormat.framesPerPacket / 8 : 1;
        // With M at 1, frame 100 has p = 34 and index 34, so it carries the top bit of the address
        // for frame 100 - 34 + 66 = 132, plus the base.
        const uint64_t period = 66 * M, p = frameIndex % period, index = p / M;
        unsigned bit = 0;
        if (fAddressKnown && index == 33)
            bit = 1;
        else if (fAddressKnown && index > 33)
        {
            const uint32_t address = uint32_t((frameIndex - p + period) / M + kSampleAddressBase);
            bit = (address >> (31 - (index - 34))) & 1;
        }
        uint8_t& last = frameData[q4 - 5];
        // Only bit 0 changes; the other seven bits keep what the frame already holds.
        last = uint8_t((last & ~1u) | bit);
        return;
    }
    // The address is sent once a packet, so it names the packet's first frame.
    if (fFormat.boxType != 1 || frameInPacket != 0)
        return;
    uint8_t* frame0Data = frameData;
    // Box type 1: the sample address (least significant byte first) in data bytes 4Q-10..4Q-7 and
    // the status byte in 4Q-6 of frame 0.
    uint8_t* word = frame0Data + q4 - 10;
    uint32_t address = fAddressKnown ? uint32_t(frameIndex + kSampleAddressBase) : 0;
    for (int i = 0; i < 4; ++i)
        word[i] = uint8_t(address >> (8 * i));
    // Bit 1 reports overflow, bit 2 an unknown address, and the version sits above them: version 5
    // with overflow and a known address gives 0x2A.
    frame0Data[q4 - 6] = uint8_t(fHardwareVersion << 3 | (overflow ? 2 : 0) | (fAddressKnown ? 0 : 4));
}

void SimAudioStreamModel::ProduceInputPacketLocked(uint64_t cycle, std::vector<uint8_t>& out)
{
    const uint32_t F = fFormat.framesPerPacket, bpf = BytesPerFrame();
    // Data goes out when the next frame falls due before the cycle ends. At 48000 with 8 frames a
    // packet spans 4096 ticks, so starting from tick 0, cycles 0 to 2 carry data and cycle 3 only
    // the header.
    const bool data = fNextTicks < (cycle + 1) * kTicksPerCycle && F && bpf;
    out.assign(data ? 8 + F * bpf : 8, 0);
    // The count advances before the header is written, so it covers this packet's frames, the same
    // rule the host's packets are checked by.
    if (data)
        fDbc = uint8_t(fDbc + F);
    StoreBE32(out.data(),
              uint32_t(fFormat.sid & 0x3F) << 24 | (fFormat.quadletsPerFrame & 0xFF) << 16 | 0x400u | fDbc);
    StoreBE32(out.data() + 4, kCIPSecond);
    if (!data)
        return;
    const bool overflow = fOverflow || fOverflowOnce;
    // Counted only for box type 1, the one whose status byte shows the overflow.
    if (overflow && fFormat.boxType == 1)
        ++fOverflowPackets;
    fOverflowOnce = false;
    const uint32_t outChannels = OutputChannels();
    const uint32_t needed = fFormat.sampleOffset + 3 * fFormat.channels;
    const uint32_t hostDataBytes = 4 * OutputQuadletsPerFrame() - 4;
    const bool loopFrames = (fLoopback || fProcessor) && !fFormat.channelMap.Empty();
    // A host that runs ahead of the interface's clock loses its oldest frames beyond this many.
    constexpr uint32_t kMostFramesHeld = 64;
    // The queue is measured in bytes, so the limit is scaled by the frame size and whole frames
    // are dropped.
    if (loopFrames && hostDataBytes && fLoopFrames.Size() > kMostFramesHeld * hostDataBytes)
        fLoopFrames.Pop(fLoopFrames.Size() - kMostFramesHeld * hostDataBytes);
    for (uint32_t f = 0; f < F; ++f)
    {
        uint8_t* frame = out.data() + 8 + f * bpf;
        const uint64_t due = fNextTicks;
        uint64_t ticks = fNextTicks;
        if (fJitter)
        {
            // Only the stamp is jittered, not the running clock, so errors do not add up. With
            // fJitter at 2 the remainder 0 to 4 becomes -2 to 2. The lowest bits of such a
            // generator repeat quickly, so they are shifted out.
            fRandom = fRandom * 1664525u + 1013904223u;
            int64_t j = int64_t((fRandom >> 8) % (2 * fJitter + 1)) - int64_t(fJitter);
            if (int64_t(ticks) + j >= 0)
                ticks = uint64_t(int64_t(ticks) + j);
        }
        uint64_t inSecond = ticks % uint64_t(kTicksPerSecond);
        StoreBE32(frame, uint32_t(inSecond / 3072) << 12 | uint32_t(inSecond % 3072));
        if (loopFrames)
        {
            // By the interface's channel numbers, one whole host frame at a time; the DSP between
            // the host's frame and the interface's.
            const uint8_t* host =
                hostDataBytes && fLoopFrames.Size() >= hostDataBytes ? fLoopFrames.Front() : nullptr;
            if (host && fLoopback)
                fChannelLoop.Apply(host, frame + 4);
            // The processor runs after the direct copy and can change its result. It is called for
            // each frame, with a null host pointer when no whole host frame is waiting.
            if (fProcessor)
                fProcessor(host, frame + 4, fLoopback ? SimLoopMode::kDirect : fLoopMode);
            // The frame is removed only now, because host points into the queue.
            if (host)
                fLoopFrames.Pop(hostDataBytes);
            if (!fLoopback && fGenerator && needed <= bpf - 4)
                Generate(frame + 4 + fFormat.sampleOffset);
        }
        else if (needed <= bpf - 4)
        {
            // Loopback takes one whole frame of the host's stream, so the channels stay aligned.
            // The packet is all zeros so far: only channels that carry something are written.
            const bool looped = fLoopback && fLoopQueue.Size() >= outChannels && outChannels;
            uint8_t* s = frame + 4 + fFormat.sampleOffset;
            if (looped)
            {
                const int32_t* from = fLoopQueue.Front();
                // Host channels beyond the interface's own are left out, and interface channels
                // beyond the host's stay silent.
                const uint32_t n = std::min(fFormat.channels, outChannels);
                for (uint32_t c = 0; c < n; ++c, s += 3)
                {
                    s[0] = uint8_t(from[c] >> 16);
                    s[1] = uint8_t(from[c] >> 8);
                    s[2] = uint8_t(from[c]);
                }
                // All of the host frame's samples are removed, including those not copied, so the
                // next frame starts at channel 0 again.
                fLoopQueue.Pop(outChannels);
            }
            else if (!fLoopback && fGenerator)
                Generate(s);
        }
        // The status follows the samples because box type 2 puts its bit in the last data byte,
        // which a sample may also occupy. The custom writer comes after it and can overwrite both.
        WriteStatus(frame + 4, fFramesProduced, f, overflow);
        if (fStatusWriter)
            fStatusWriter(frame + 4, bpf - 4, fFramesProduced, f);
        // One byte a frame: one due while the frame before carried one comes a frame later.
        if (fMidiLoopback && !fMidiLoopQueue.empty() && MidiDueLocked(fMidiLoopQueue.front().ticks, due))
        {
            const uint8_t v = fMidiLoopQueue.front().byte;
            fMidiLoopQueue.pop_front();
            if (std::max(fMidiByteOffset, fMidiFlagOffset) < bpf - 4)
            {
                // Setting bit 0 marks a valid byte and leaves the flag byte's other bits alone.
                frame[4 + fMidiFlagOffset] |= 1;
                frame[4 + fMidiByteOffset] = v;
            }
        }
        ++fFramesProduced;
        // Adds the fractional part in 64 bits so that its carry reaches the whole ticks. At 44100
        // most steps are 557 ticks and the carry makes some of them 558.
        uint64_t fraction = uint64_t(fNextFraction) + (fPeriodFine & 0xFFFFFFFFu);
        fNextTicks += (fPeriodFine >> 32) + (fraction >> 32);
        fNextFraction = uint32_t(fraction);
    }
}
