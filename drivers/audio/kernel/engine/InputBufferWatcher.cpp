/*
 * Reads sample addresses and time code out of the packets an input buffer has received. The box's
 * address source picks the path: an ADAT address is looked up afresh in the ring on each call,
 * while time code is fed to the manager slot by slot from the scan position up to the newest
 * counted slot. That slot is left for the next scan, which begins with it. A mid-buffer wake-up
 * runs the same time-code scan and drops its result, so the next scan has less to cover. Derived
 * watchers supply the ADAT lookup for their packet layout.
 */
#include "engine/InputBufferWatcher.h"

#include <algorithm>

#include "engine/InputBuffer.h"
#include "engine/SmpteManager.h"
#include "engine/SmpteTimeCode.h"

// The geometry is copied, not read live, so the buffer must be initialised first and this repeated
// if its layout changes.
int InputBufferWatcher::Init(InputBuffer* buffer, InputBufferWatcherBox* box)
{
    fBuffer = buffer;
    fBox = box;
    fTimeCodeByteOffset = 4;
    fTimeCodeEdgeMask = 0x8000;
    fInterSampleTime = 0x2000000;
    fScanPosition = buffer ? buffer->GetNewestCountedSlot() : 0;
    fQuadletsPerFrame = buffer ? buffer->GetQuadletsPerFrame() : 0;
    fBytesPerFrame = buffer ? buffer->GetBytesPerFrame() : 0;
    fFirstFrameQuadlet = buffer ? buffer->GetFirstFrameQuadlet() : 0;
    fHalvePosition = false;
    if (buffer)
        buffer->SetWatcher(this);
    return 0;
}

void InputBufferWatcher::HardResyncHook()
{
    if (fBuffer)
        fScanPosition = fBuffer->GetNewestCountedSlot();
}

bool InputBufferWatcher::NeedMidBufferWakeup()
{
    // Sources 2 and 6, the two time-code ones, share this bit; ADAT sync (1) keeps no scan
    // position and needs no wake-up.
    return fBox && (fBox->GetAddressSource() & 2);
}

void InputBufferWatcher::MidBufferWakeup()
{
    if (!fBox)
        return;
    switch (fBox->GetAddressSource())
    {
    case 2:
        SlaveToSmpte(false);
        break;
    case 6:
        SlaveToSmpte(true);
        break;
    default:
        break;
    }
}

long long InputBufferWatcher::GetSampleNumber()
{
    if (!fBox)
        return 0;
    switch (fBox->GetAddressSource())
    {
    case 1:
        return GetAdatSampleNumber();
    case 2:
        return SlaveToSmpte(false);
    case 6:
        return SlaveToSmpte(true);
    default:
        return 0;
    }
}

SInt32 InputBufferWatcher::NextSlot(SInt32 slot) const
{
    // Wraps to 0 after the last slot. The scan loops stop only on meeting the newest slot, so that
    // slot must lie within the ring.
    return slot + 1 >= fBuffer->GetDataPacketSlots() ? 0 : slot + 1;
}

const UInt8* InputBufferWatcher::FramePacket(SInt32 slot, SInt32 frameByte, SInt32 bytes) const
{
    const SInt32 frames = fBuffer->GetFramesPerPacket();
    // The buffer holds the isochronous header quadlet and then the packet.
    const SInt32 stored = 4 * fBuffer->GetQuadletsPerPacket() + 4;
    // Checking the last frame covers the earlier ones. With 8 frames of 72 bytes, 146 quadlets a
    // packet and frames from quadlet 3, the last frame starts at 516 of 588 bytes, so frameByte +
    // bytes may reach 72.
    if (frames <= 0 || frameByte < 0 || FrameStart(frames - 1) + frameByte + bytes > stored)
        return nullptr;
    return static_cast<const UInt8*>(fBuffer->GetPacket(unsigned(slot)));
}

long long InputBufferWatcher::SlaveToSmpte(bool addressOnly)
{
    SmpteManager* manager = Manager();
    if (!fBuffer || fBuffer->GetDataPacketSlots() <= 0 || !manager)
    {
        // Without a time-code manager there is no address: the scan catches up with the buffer.
        if (fBuffer)
            fScanPosition = fBuffer->GetNewestCountedSlot();
        return 0;
    }
    manager->SetAddressOnlyMode(addressOnly);
    manager->UpdateSlaveParameters();
    const long source = manager->GetSMPTESource();
    // Analog is tested first and wins if both source bits are set.
    if (source & kSmpteAnalog)
        return SlaveToAnalogSmpte(int(source & kSmpteChannelMask));
    if (source & kSmpteDedicated)
        return SlaveToDedicatedSmpteInput();
    // No time-code input: the reader's time still runs, one base-rate sample per M frames.
    const SInt32 frames = fBuffer->GetFramesPerPacket();
    const SInt32 m = std::max<SInt32>(1, frames / 8);
    const SInt32 newest = fBuffer->GetNewestCountedSlot();
    for (SInt32 slot = fScanPosition; slot != newest; slot = NextSlot(slot))
        for (SInt32 f = 0; f < frames; f += m)
            manager->AdvanceTime(true);
    fScanPosition = newest;
    return 0;
}

long long InputBufferWatcher::SlaveToAnalogSmpte(int channel)
{
    SmpteManager* manager = Manager();
    if (!fBuffer || fBuffer->GetDataPacketSlots() <= 0 || !manager || !fBox)
        return 0;
    const SInt32 frames = fBuffer->GetFramesPerPacket();
    const SInt32 slots = fBuffer->GetDataPacketSlots();
    const SInt32 newest = fBuffer->GetNewestCountedSlot();
    const SInt32 m = std::max<SInt32>(1, frames / 8);
    const SInt32 sampleByte = 3 * fBox->GetSMPTESourceChannelIndex(UInt32(channel));
    // Times are in 65536ths of an offset tick: 0x2000000 is 512 ticks, a sixth of a cycle, which
    // is 48 kHz. Taking every M-th frame makes the step M times as long.
    const UInt32 step = UInt32(m) * fInterSampleTime;
    constexpr UInt32 kCycleOffsets = 3072u * 65536u;
    constexpr UInt32 kSecondCycles = 8000u * 4096u;
    const int preQueue = fBox->GetInputPreQueueCycles();
    SmpteSlave& reader = manager->Reader();
    // Room for the whole ring, more than one scan can add, since it stops short of a full round.
    reader.SetMinimumBufferSize(frames * slots);
    reader.SetupBufferforEdgeDetection();
    for (SInt32 slot = fScanPosition; slot != newest; slot = NextSlot(slot))
    {
        // The channel's sample must lie inside every frame of the packet.
        const UInt8* packet = FramePacket(slot, sampleByte, 2);
        if (!packet || frames <= 0)
            continue;
        // The bus time is asked for once per packet; the later frames are reached by adding the
        // step.
        CycleTime t = fBuffer->GetSampleTimeStamp(unsigned(slot), 0, preQueue);
        for (SInt32 f = 0; f < frames; f += m)
        {
            const UInt8* s = packet + FrameStart(f) + sampleByte;
            // Samples are three bytes, high byte first; the top 16 bits are enough to find edges.
            const short top = short(UInt16(UInt16(s[0]) << 8 | s[1]));
            // Joined as in the cycle register: cycles from bit 12 up, offset ticks below. The
            // carry that follows keeps the offset under 3072, so the two never overlap.
            reader.AddDataToPacket(t.fCycle | (t.fOffset >> 16), top);
            t.fOffset += step;
            while (t.fOffset >= kCycleOffsets)
            {
                t.fOffset -= kCycleOffsets;
                t.fCycle += 4096;
            }
            if (t.fCycle >= kSecondCycles)
                t.fCycle -= kSecondCycles;
        }
    }
    fScanPosition = newest;
    // Runs after the loop so that it sees the samples of all scanned slots together.
    reader.AnalyzeForEdgeDetection(manager, step);
    return static_cast<long long>(manager->GetReaderSampleNumber());
}

long long InputBufferWatcher::SlaveToDedicatedSmpteInput()
{
    SmpteManager* manager = Manager();
    if (!fBuffer || fBuffer->GetDataPacketSlots() <= 0 || !manager || !fBox)
        return 0;
    const SInt32 frames = fBuffer->GetFramesPerPacket();
    const SInt32 newest = fBuffer->GetNewestCountedSlot();
    const int preQueue = fBox->GetInputPreQueueCycles();
    for (SInt32 slot = fScanPosition; slot != newest; slot = NextSlot(slot))
    {
        const UInt8* packet = FramePacket(slot, fTimeCodeByteOffset, 2);
        // A missing packet skips the whole loop, so the reader's time does not advance for its
        // frames.
        for (SInt32 f = 0; packet && f < frames; ++f)
        {
            const UInt8* p = packet + FrameStart(f) + fTimeCodeByteOffset;
            // Low byte first: 0x8123 under the default mask is an edge at position 0x123 (291), or
            // 145 when halved.
            const UInt16 v = UInt16(p[0] | (UInt16(p[1]) << 8));
            if (v & fTimeCodeEdgeMask)
            {
                unsigned position = v & 0xFFF;
                if (fHalvePosition)
                    position >>= 1;
                manager->HandleEdge(position, fBuffer->GetSampleTimeStamp(unsigned(slot), f, preQueue),
                                    fInterSampleTime);
            }
            // Once per frame, edge or not, and after the edge, so the edge is handled before its
            // own frame is counted.
            manager->AdvanceTime(false);
        }
    }
    fScanPosition = newest;
    return static_cast<long long>(manager->GetReaderSampleNumber());
}

// Looks for a run of at least 33 zero bits, a one as start bit, then 32 address bits, highest
// first. A bit is one when the masked byte differs from value. The first complete word in the
// window is used, and 0 is returned if there is none.
long long InputBufferWatcher::ScanForAdatSampleNumber(int byteOffset, unsigned char mask, unsigned char value)
{
    if (!fBuffer)
        return 0;
    const SInt32 F = fBuffer->GetFramesPerPacket(), slots = fBuffer->GetDataPacketSlots();
    const SInt32 bpf = fBuffer->GetBytesPerFrame();
    const SInt32 packetBytes = 4 * fBuffer->GetQuadletsPerPacket();
    if (F <= 0 || slots <= 0 || byteOffset < 0 || byteOffset + (F - 1) * bpf >= packetBytes + 4)
        return 0;
    // Each bit lasts M frames, for instance 2 with 16 frames a packet. The masks below need M to
    // be a power of two.
    const SInt32 M = std::max<SInt32>(1, F / 8);
    // A ring shorter than the window is scanned once, not several times over.
    const SInt32 window = std::min<SInt32>(kAdatWindowSlots, slots);
    const SInt32 newest = fBuffer->GetNewestCountedSlot();
    // Adding slots keeps the index positive: newest 10, window 128 and 200 slots start at 82 and
    // end with slot 9.
    SInt32 slot = ((newest - window) % slots + slots) % slots;
    long long remaining = (long long)window * F;
    // Negative h counts the zeros still needed, 0 waits for the start bit, and 1 to 32 number the
    // address bit due next. A run of 33 is longer than any the 32 address bits can hold.
    SInt32 h = -33 * M;
    SInt32 phase = 0;
    UInt32 word = 0;
    for (SInt32 n = 0; n < window; ++n, slot = slot + 1 >= slots ? 0 : slot + 1)
    {
        const auto* packet = static_cast<const UInt8*>(fBuffer->GetPacket(unsigned(slot)));
        for (SInt32 f = 0; f < F; ++f)
        {
            --remaining;
            if (!packet)
            {
                h = -33 * M; // a missing packet breaks the bit stream
                continue;
            }
            const unsigned bit = (packet[byteOffset + f * bpf] & mask) != value ? 1 : 0;
            if (h < 0)
                h = bit ? -33 * M : h + 1;
            else if (h == 0)
            {
                if (bit)
                {
                    // Remembers where in its group of M frames the start bit was seen, so that
                    // later bits are read once each at the same place.
                    phase = f & (M - 1);
                    h = 1;
                    word = 0;
                }
            }
            else if (M == 1 || (f & (M - 1)) == phase)
            {
                word = word << 1 | bit;
                if (++h == 33)
                    return (long long)((long long)word - kAddressBase) * M + remaining;
            }
        }
    }
    return 0;
}

// ---- Karvo ----

int InputBufferWatcherKarvo::Init(InputBuffer* buffer, InputBufferWatcherBox* box)
{
    // Has to come first, as it sets the frame size used below.
    InputBufferWatcher::Init(buffer, box);
    const SInt32 first = buffer ? buffer->GetFirstFrameQuadlet() : 0;
    // With 18 quadlets a frame and the first at quadlet 3, frame 0 covers bytes 12 to 83, the
    // address 74 to 77 and the status byte 78.
    fSampleNumberOffset = 4 * (fQuadletsPerFrame + first) - 10;
    fStatusByteOffset = fSampleNumberOffset + 4;
    return 0;
}

long long InputBufferWatcherKarvo::GetAdatSampleNumber()
{
    if (!fBuffer)
        return 0;
    const auto* p = static_cast<const UInt8*>(fBuffer->GetPacket(unsigned(fBuffer->GetNewestCountedSlot())));
    const SInt32 packetBytes = 4 * (fBuffer->GetQuadletsPerPacket() + 1);
    // The status byte follows the four address bytes, so checking it covers them too.
    if (!p || fSampleNumberOffset < 0 || fStatusByteOffset >= packetBytes)
        return 0;
    if (p[fStatusByteOffset] & 4)
        return 0;
    const UInt32 v = UInt32(p[fSampleNumberOffset]) | UInt32(p[fSampleNumberOffset + 1]) << 8 |
                     UInt32(p[fSampleNumberOffset + 2]) << 16 | UInt32(p[fSampleNumberOffset + 3]) << 24;
    // Signed arithmetic: an address below the base comes out negative.
    return (long long)v - kAddressBase;
}

// ---- Brisko ----

long long InputBufferWatcherBrisko::GetAdatSampleNumber()
{
    if (!fBuffer)
        return 0;
    // The byte just before frame 0's last quadlet: 79 with 18 quadlets a frame starting at quadlet
    // 3. Mask 1 and value 0 pass bit 0 on unchanged.
    return ScanForAdatSampleNumber(4 * fQuadletsPerFrame + 4 * fBuffer->GetFirstFrameQuadlet() - 5, 1, 0);
}
