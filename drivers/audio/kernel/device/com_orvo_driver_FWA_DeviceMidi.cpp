// MIDI output placement for the 'MIDI' client and the transport commands received as MIDI.
#include "device/com_orvo_driver_FWA_Device.h"

#include <cstring>

#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "engine/InputBufferWatcherMIDI.h"
#include "engine/OutputProgram.h"
#include "support/ScopeGuards.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "workloop/MachTime.h"

namespace
{
enum : int
{
    kPlacedAll = 0,
    kPlacedUntilBoundary = 1,
    kCannotPlace = 2,
    kNotStreaming = 3,
};

// MIDI Machine Control: F0 7F <device id> 06 <command>.
constexpr UInt8 kMMCStop = 0x01, kMMCPlay = 0x02, kMMCDeferredPlay = 0x03, kMMCFastForward = 0x04,
                kMMCRewind = 0x05, kMMCRecordStrobe = 0x06, kMMCPause = 0x09, kMMCFirstStopRange = 0x44,
                kMMCLastStopRange = 0x48;
// The ADAT transport message's byte after the header.
constexpr UInt8 kADATPlay = 0x08, kADATStop = 0x16;
constexpr UInt32 kStopped = 1, kPlaying = 2;
} // namespace

int com_orvo_driver_FWA_Device::WriteMidiOutput(const OrvoKarvoMidi::TimestampedByte* bytes, UInt32 count,
                                                UInt32& taken)
{
    taken = 0;
    if (!fDeviceLock)
        return kNotStreaming;
    FWAScope::LockHeld lock(fDeviceLock);
    OutputProgram* program = fProvider ? fProvider->GetOutputProgram() : nullptr;
    if (!program || !fEngine || !fStreaming || fStartWaitCounter != 0)
        return kNotStreaming;
    UInt64 now = mach_absolute_time();
    if (count == 0)
        return kPlacedAll;
    if (!bytes)
        return kCannotPlace;
    for (;;)
    {
        const OrvoKarvoMidi::TimestampedByte& b = bytes[taken];
        const int current = program->GetCurrentBufferIndex();
        const UInt64 nextBoundary = fEngine->GetNextBoundary();
        const UInt64 duration = fEngine->GetBufferDuration();
        const UInt64 t = b.fTimeStamp + fMidiOutputLead;
        if (t < now + fMidiOutputGuard)
            return kCannotPlace; // too late
        // The frame of a time is known within one buffer from now; a byte further ahead would
        // wrap into a frame that plays a buffer too early. The client sends it again later.
        if (t - now >= duration || t < nextBoundary - duration)
            return kCannotPlace;
        const UInt32 frame = fEngine->UptimeToSampleFrame(t);
        // The buffer is chosen by the byte's time against the boundaries rather than by its frame
        // against the play position: the same choice while the play position lies in the playing
        // buffer, and still right when the boundary was handled a little before its time (the
        // position then wraps to the end of the buffer).
        int target;
        if (now >= nextBoundary)
        {
            // The boundary is due but the buffers have not flipped yet: the other buffer plays,
            // and a frame it has played already waits for the flip.
            if (t >= nextBoundary + duration)
            {
                const int woke =
                    IOLockSleep(fDeviceLock, const_cast<UInt32*>(&fBoundaryWaitEvent), THREAD_INTERRUPTIBLE);
                return woke == THREAD_AWAKENED ? kPlacedUntilBoundary : kNotStreaming;
            }
            target = 1 - current;
        }
        else
            target = t < nextBoundary ? current : 1 - current;
        if (!program->WriteMidiByte(frame, b.fByte, target))
            return kCannotPlace; // the frame carries a byte already
        ++taken;
        now = mach_absolute_time();
        if (t < now + fMidiOutputGuard)
            return kCannotPlace;
        if (taken == count)
            return kPlacedAll;
    }
}

void com_orvo_driver_FWA_Device::MIDIReceived(const UInt8* bytes, UInt32 length)
{
    if (!bytes)
        return;
    if (length >= 5 && bytes[0] == 0xF0 && bytes[1] == 0x7F && bytes[3] == 0x06)
    {
        const UInt8 command = bytes[4];
        switch (command)
        {
        case kMMCStop:
        case kMMCFastForward:
        case kMMCRewind:
        case kMMCPause:
            SetTransportState(kStopped);
            break;
        case kMMCPlay:
        case kMMCRecordStrobe:
            SetTransportState(kPlaying);
            break;
        case kMMCDeferredPlay:
            fDeferredPlayPending = true;
            break;
        default:
            if (command >= kMMCFirstStopRange && command <= kMMCLastStopRange)
                SetTransportState(kStopped);
            break;
        }
        return;
    }
    // The ADAT header, then the transport byte (the sixth byte of the message).
    if (length > 5 && std::memcmp(bytes, kADATSysexHeader, sizeof kADATSysexHeader) == 0)
    {
        if (bytes[5] == kADATPlay)
        {
            if (fDeferredPlayPending)
                SetTransportState(kPlaying);
        }
        else if (bytes[5] == kADATStop)
            SetTransportState(kStopped);
    }
}

void com_orvo_driver_FWA_Device::SetTransportState(UInt32 state)
{
    if (fEngine)
        fEngine->SetTransportState(state, 0);
    fDeferredPlayPending = false;
}
