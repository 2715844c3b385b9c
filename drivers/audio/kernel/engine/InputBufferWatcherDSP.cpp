#include "engine/InputBufferWatcherDSP.h"

#include "engine/InputBuffer.h"
#include "support/ScopeGuards.h"
#include "workloop/IOLocks.h"

int InputBufferWatcherDSP::Init(InputBuffer* buffer, InputBufferWatcherBox* box)
{
    InputBufferWatcher::Init(buffer, box);
    fDSPStatusOffset = 0;
    fAdatMIDIShift = 0;
    fAdatMIDIPosition = fScanPosition;
    fDSPStatusPosition = fScanPosition;
    return 0;
}

long long InputBufferWatcherDSP::GetAdatSampleNumber()
{
    ScanForAdatMIDI();
    // A frame whose first data byte has bit 1 clear carries a 1 bit.
    return ScanForAdatSampleNumber(FrameStart(0), 2, 2);
}

void InputBufferWatcherDSP::HardResyncHook()
{
    InputBufferWatcher::HardResyncHook();
    fAdatMIDIPosition = fScanPosition;
    fAdatMIDIShift = 0;
    // The ring starts over: status bytes from before the resynchronisation are not read again,
    // and whatever of them was not read yet is lost.
    if (fClient)
        fClient->StatusLost();
    fDSPStatusPosition = fScanPosition;
}

void InputBufferWatcherDSP::ScanForAdatMIDI()
{
    if (!fBuffer || fBuffer->GetDataPacketSlots() <= 0)
        return;
    const SInt32 newest = fBuffer->GetNewestCountedSlot();
    const SInt32 frames = fBuffer->GetFramesPerPacket();
    for (SInt32 slot = fAdatMIDIPosition; slot != newest; slot = NextSlot(slot))
    {
        const UInt8* packet = FramePacket(slot, kAdatMIDIByte, 1);
        if (!packet)
        {
            fAdatMIDIShift = 0; // a missing packet breaks the bit stream
            continue;
        }
        for (SInt32 f = 0; f < frames; ++f)
        {
            const SInt32 bit = (packet[FrameStart(f) + kAdatMIDIByte] & kAdatMIDIBit) ? 1 : 0;
            const SInt32 next = fAdatMIDIShift * 2 | bit;
            if (fAdatMIDIShift & 0x80)
            {
                if (fClient)
                    fClient->ReceiveMIDI(UInt8(next));
                fAdatMIDIShift = 0;
            }
            else
                fAdatMIDIShift = next;
        }
    }
    fAdatMIDIPosition = newest;
}

void InputBufferWatcherDSP::UpdateDSPStatus()
{
    if (!fBuffer || fBuffer->GetDataPacketSlots() <= 0)
        return;
    const SInt32 newest = fBuffer->GetNewestCountedSlot();
    // Without a streaming provider or a mixer client nothing is decoded, and nothing is kept
    // back for later either.
    if (!fClient || !fClient->IsStreaming() || !fClient->HasVardexClient())
    {
        if (fClient && fDSPStatusPosition != newest)
            fClient->StatusLost();
        fDSPStatusPosition = newest;
        return;
    }
    const SInt32 frames = fBuffer->GetFramesPerPacket();
    for (SInt32 slot = fDSPStatusPosition; slot != newest; slot = NextSlot(slot))
    {
        // A status quadlet is four bytes from the status byte on.
        auto* packet = const_cast<UInt8*>(FramePacket(slot, fDSPStatusOffset, 4));
        if (!packet)
        {
            fClient->StatusLost();
            continue;
        }
        for (SInt32 f = 0; f < frames; ++f)
        {
            UInt8* status = packet + FrameStart(f) + fDSPStatusOffset;
            if (status[0] > 7)
                fClient->UpdateDSPStatus(status);
        }
    }
    fDSPStatusPosition = newest;
}

void InputBufferWatcherDSP::MidBufferWakeup()
{
    InputBufferWatcher::MidBufferWakeup();
    if (fBox && fBox->GetAddressSource() == 1)
        ScanForAdatMIDI();
    IOLock* lock = fClient ? fClient->GetDeviceLock() : nullptr;
    if (lock && fBuffer)
    {
        FWAScope::LockHeld hold(lock);
        UpdateDSPStatus();
    }
}
