/*
 * Sets by bus where the inherited watcher looks for MIDI and time code, and walks newly received
 * packet slots into the meters, with fDSPStatusPosition keeping the progress between calls.
 */
#include "device/InputBufferWatcherFxDSP.h"

#include "engine/InputBuffer.h"

int InputBufferWatcherFxDSP::Init(InputBuffer* buffer, InputBufferWatcherBox* box)
{
    const int r = InputBufferWatcherMIDI::Init(buffer, box);
    // Time code as on the video interfaces, then the bus's byte positions.
    fTimeCodeByteOffset = fUSB ? 6 : 0;
    fTimeCodeEdgeMask = 0x1000;
    fHalvePosition = true;
    fMidiByteOffset = fUSB ? 9 : 3;
    fMidiFlagByteOffset = fUSB ? 10 : 4;
    return r;
}

void InputBufferWatcherFxDSP::UpdateDSPStatus()
{
    if (!fBuffer || fBuffer->GetDataPacketSlots() <= 0)
        return;
    const SInt32 newest = fBuffer->GetNewestCountedSlot();
    if (!fClient || !fMeters || !fClient->IsStreaming() || !fClient->HasVardexClient())
    {
        // Moving up to the newest slot drops the backlog, so that metering starts with fresh
        // packets once a client streams again.
        fDSPStatusPosition = newest;
        return;
    }
    const SInt32 frames = fBuffer->GetFramesPerPacket();
    // The newest slot itself is left for the next call, which starts there.
    for (SInt32 slot = fDSPStatusPosition; slot != newest; slot = NextSlot(slot))
    {
        // Every frame must hold the bytes the box reads.
        const UInt8* packet = FramePacket(slot, 0, fMeters->FrameBytesUsed());
        if (!packet)
            continue;
        fMeters->UpdateLevelMeters(packet + FrameStart(0), frames, fBytesPerFrame);
    }
    fDSPStatusPosition = newest;
}
