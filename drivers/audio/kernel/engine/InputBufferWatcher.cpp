#include "engine/InputBufferWatcher.h"

#include <algorithm>

#include "engine/InputBuffer.h"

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

long long InputBufferWatcher::SlaveToSmpte(bool /*addressOnly*/)
{
    // Without a time-code manager there is no address: the scan catches up with the buffer.
    if (fBuffer)
        fScanPosition = fBuffer->GetNewestCountedSlot();
    return 0;
}

long long InputBufferWatcher::SlaveToDedicatedSmpteInput()
{
    return SlaveToSmpte(false);
}

long long InputBufferWatcher::ScanForAdatSampleNumber(int byteOffset, unsigned char mask, unsigned char value)
{
    if (!fBuffer)
        return 0;
    const SInt32 F = fBuffer->GetFramesPerPacket(), slots = fBuffer->GetDataPacketSlots();
    const SInt32 bpf = fBuffer->GetBytesPerFrame();
    const SInt32 packetBytes = 4 * fBuffer->GetQuadletsPerPacket();
    if (F <= 0 || slots <= 0 || byteOffset < 0 || byteOffset + (F - 1) * bpf >= packetBytes + 4)
        return 0;
    const SInt32 M = std::max<SInt32>(1, F / 8);
    // A ring shorter than the window is scanned once, not several times over.
    const SInt32 window = std::min<SInt32>(kAdatWindowSlots, slots);
    const SInt32 newest = fBuffer->GetNewestCountedSlot();
    SInt32 slot = ((newest - window) % slots + slots) % slots;
    long long remaining = (long long)window * F;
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
    InputBufferWatcher::Init(buffer, box);
    const SInt32 first = buffer ? buffer->GetFirstFrameQuadlet() : 0;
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
    if (!p || fSampleNumberOffset < 0 || fStatusByteOffset >= packetBytes)
        return 0;
    if (p[fStatusByteOffset] & 4)
        return 0;
    const UInt32 v = UInt32(p[fSampleNumberOffset]) | UInt32(p[fSampleNumberOffset + 1]) << 8 |
                     UInt32(p[fSampleNumberOffset + 2]) << 16 | UInt32(p[fSampleNumberOffset + 3]) << 24;
    return (long long)v - kAddressBase;
}

// ---- Brisko ----

long long InputBufferWatcherBrisko::GetAdatSampleNumber()
{
    if (!fBuffer)
        return 0;
    return ScanForAdatSampleNumber(4 * fQuadletsPerFrame + 4 * fBuffer->GetFirstFrameQuadlet() - 5, 1, 0);
}
