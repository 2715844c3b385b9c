// Streaming start and stop, the buffer-boundary timing and the hot-path hand-over.
#include "device/com_orvo_driver_FWA_Device.h"

#include <cstring>

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_DeviceProxyES.h"
#include "device/com_orvo_driver_FWA_Provider.h"
#include "device/com_orvo_driver_FWA_Timer.h"
#include "engine/CopyArgs.h"
#include "engine/InputBuffer.h"
#include "engine/OutputProgram.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "workloop/IOCommandGate.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

// ---- streaming, as far as the engine needs it

IOReturn com_orvo_driver_FWA_Device::StartIsocAndWait()
{
    if (!fDeviceWorkLoop || !fBox || !fEngine)
        return kIOReturnNotReady;
    fDeviceWorkLoop->closeGate();
    fStreaming = true;
    const IOAudioSampleRate* rate = fEngine->getSampleRate();
    const UInt64 whole = rate ? rate->whole : 0;
    if (whole == 0)
    {
        fStreaming = false;
        fDeviceWorkLoop->openGate();
        return kIOReturnUnsupported;
    }
    // (8000 / rate) in 32.32, times 3072 x 65536, truncated.
    const UInt64 cyclesPerSample = (UInt64(8000) << 32) / whole;
    const UInt32 interSampleTime = UInt32((cyclesPerSample * (UInt64(3072) * 65536)) >> 32);
    fStartWaitCounter = 0;
    fWaitingForClockLock = false;
    IOReturn result = fBox->PrepareIsoc(interSampleTime);
    if (result == kIOReturnSuccess)
        result = fBox->StartIsoc();
    if (result == kIOReturnSuccess)
        fBox->IsocWasStarted();
    fDeviceWorkLoop->openGate();
    return result;
}

void com_orvo_driver_FWA_Device::StopIsoc()
{
    if (fStopping || !fEngineCreated || !fDeviceWorkLoop || !fDeviceLock)
        return;
    fDeviceWorkLoop->closeGate();
    if (fBoundaryTimer)
        fBoundaryTimer->cancelTimeout();
    if (fStartWatchdog)
        fStartWatchdog->cancelTimeout();
    IOLockLock(fDeviceLock);
    if (fStreaming)
    {
        fStreaming = false;
        thread_wakeup_prim(const_cast<UInt32*>(&fBoundaryWaitEvent), false, THREAD_INTERRUPTED);
        if (fBox)
            fBox->StopIsoc();
        fWaitingForClockLock = false;
        fStartTimedOut = false;
        if (fCommandGate)
            fCommandGate->commandWakeup(const_cast<SInt32*>(&fStartWaitCounter));
        fOutputOverranRequest = 0;
        fOutputStartedRequest = 0;
    }
    IOLockUnlock(fDeviceLock);
    fDeviceWorkLoop->openGate();
}

void com_orvo_driver_FWA_Device::StopAudioEngine()
{
    if (fStopping)
        return;
    StopIsoc();
}

void com_orvo_driver_FWA_Device::StopIsocAndWaitQuiet()
{
    StopIsoc();
    com_orvo_driver_FWA_DeviceProxyES* proxy = fAudioProxy;
    if (!proxy)
        return;
    fWaitQuietRequest = 1;
    proxy->signalWorkAvailable();
}

// The engine's sample copies meet the buffer boundary under the device lock. Output goes into
// the program buffer that is not playing the request's frames; a request for frames that have
// just played, made after the boundary was due, waits for the boundary to flip the buffers.
int com_orvo_driver_FWA_Device::ClipOutputSamples(const CopyArgs& args)
{
    if (!fDeviceLock)
        return 0;
    IOLockLock(fDeviceLock);
    OutputProgram* program = fProvider ? fProvider->GetOutputProgram() : nullptr;
    if (!program || !fEngine || !fStreaming)
    {
        IOLockUnlock(fDeviceLock);
        return 0;
    }
    const UInt64 now = mach_absolute_time();
    const UInt32 playing = fEngine->UptimeToSampleFrame(now);
    const UInt64 first = args.fFirstFrame;
    const UInt64 end = first + args.fFrameCount;
    // Frames being played right now are left alone.
    if (playing >= first && playing <= end)
    {
        IOLockUnlock(fDeviceLock);
        return 0;
    }
    const bool past = playing > first;
    int index = program->GetCurrentBufferIndex();
    if (now < fEngine->GetNextBoundary())
    {
        if (past)
            index = 1 - index;
    }
    else if (past)
    {
        const int woke = IOLockSleep(fDeviceLock, const_cast<UInt32*>(&fBoundaryWaitEvent), THREAD_INTERRUPTIBLE);
        IOLockUnlock(fDeviceLock);
        return woke == THREAD_AWAKENED ? 1 : 0;
    }
    else
        index = 1 - index;
    program->ClipOutputSamples(args, index);
    IOLockUnlock(fDeviceLock);
    return 0;
}

void com_orvo_driver_FWA_Device::ConvertInputSamples(CopyArgs& args)
{
    if (!fDeviceLock)
        return;
    IOLockLock(fDeviceLock);
    InputBuffer* input = fProvider ? fProvider->GetInputBuffer() : nullptr;
    if (input && fStreaming && fProvider && fProvider->IsLockedUp())
        input->ConvertInputSamples(args);
    else if (args.fBuffer)
        std::memset(args.fBuffer, 0, size_t(args.fFrameCount) * args.fChannelCount * sizeof(float));
    IOLockUnlock(fDeviceLock);
}

void com_orvo_driver_FWA_Device::ChaseInputPackets()
{
    if (!fDeviceLock)
        return;
    IOLockLock(fDeviceLock);
    InputBuffer* input = fProvider ? fProvider->GetInputBuffer() : nullptr;
    if (input)
        input->ChaseInputPackets();
    IOLockUnlock(fDeviceLock);
}

void com_orvo_driver_FWA_Device::BoundaryTimerFired(OSObject*, IOTimerEventSource*) {}
