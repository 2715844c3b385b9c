// Streaming start and stop, the buffer-boundary timing and the hot-path hand-over.
#include "device/com_orvo_driver_FWA_Device.h"

#include <algorithm>
#include <cstring>

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_DeviceProxyES.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/com_orvo_driver_FWA_Timer.h"
#include "engine/CopyArgs.h"
#include "support/DriverLog.h"
#include "engine/EngineSlave.h"
#include "engine/InputBuffer.h"
#include "engine/InputBufferWatcher.h"
#include "engine/OutputProgram.h"
#include "support/ScopeGuards.h"
#include "engine/TimeConverter.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "iocore/IOMemoryDescriptor.h"
#include "workloop/IOCommandGate.h"
#include "workloop/IOLib.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

// ---- starting and stopping

using FWADriverLog::StepFailed;
using FWADriverLog::StepFailedWith;

namespace
{
// Byte offset of the time-code generator's position word in a transport status block.
constexpr size_t kTransportGeneratorPosition = 20;

FixedPoint64 CycleTimeToFixed(CycleTime t)
{
    // cycle field >> 12 cycles, offset field / (3072 x 65536) of a cycle.
    const UInt64 fraction = (UInt64(t.fOffset) << 32) / (UInt64(3072) * 65536);
    return FixedPoint64(SInt32(t.fCycle >> 12), UInt32(fraction));
}

constexpr UInt32 kClockLockWaitMs = 1000;
constexpr UInt32 kStartWaitMs = 5000;
constexpr SInt32 kStartWaitBoundaries = 8;
constexpr SInt32 kOneInterSampleCycle = 3072 * 65536; // 1/65536 ticks per cycle
constexpr UInt32 kLastFirstGenerationBoxType = 16;
// The look before the first buffer plays comes this long before its first packet (the lead-in
// lasts 80 cycles, 10 ms, and the input has been measured for half of it by then), and moves the
// buffers only while at least the margin is left.
constexpr UInt64 kStartLookLeadNs = 5'000'000;
constexpr UInt64 kStartLookMarginNs = 1'000'000;
} // namespace

UInt32 com_orvo_driver_FWA_Device::InterSampleTimeForRate(UInt64 wholeRate)
{
    if (wholeRate == 0 || wholeRate > 0x7FFFFFFF)
        return 0;
    // (8000 / rate) x (3072 x 65536) in 32.32, truncated to its integer part.
    const FixedPoint64 cyclesPerSample = FixedPoint64(8000, 0) / FixedPoint64(SInt32(wholeRate), 0);
    return UInt32((cyclesPerSample * FixedPoint64(kOneInterSampleCycle, 0)).GetIntegerPart());
}

FixedPoint64 com_orvo_driver_FWA_Device::FoldPhaseError(FixedPoint64 error)
{
    if (error.GetRaw() > kCycles4000Raw)
        return error - FixedPoint64::FromRaw(kCycles8000Raw);
    if (error.GetRaw() < -kCycles4000Raw)
        return error + FixedPoint64::FromRaw(kCycles8000Raw);
    return error;
}

IOReturn com_orvo_driver_FWA_Device::StartIsocAndWait()
{
    if (!fDeviceWorkLoop || !fBox || !fEngine || !fCommandGate)
        return StepFailedWith(this, "start of streaming (device not started)", kIOReturnNotReady);
    FWAScope::GateClosed gate(fDeviceWorkLoop);
    SetMaxBusStall(1);
    {
        // Read under the lock by the MIDI output and the input paths.
        FWAScope::LockHeld lock(fDeviceLock);
        fStreaming = true;
    }

    if (fBox->StartShouldWaitForClockLock() && fBox->GetSyncStatus() == 0)
    {
        fWaitingForClockLock = true;
        if (fStartWatchdog)
            fStartWatchdog->setTimeoutMS(kClockLockWaitMs);
        fStartWaitCounter = kStartWaitBoundaries;
        fCommandGate->commandSleep(&fStartWaitCounter, THREAD_UNINT);
        if (fWaitingForClockLock)
            return StepFailedWith(this, "start of streaming: wait for clock lock", kIOReturnTimeout);
    }

    const IOAudioSampleRate* rate = fEngine->getSampleRate();
    const UInt32 interSampleTime = InterSampleTimeForRate(rate ? rate->whole : 0);
    if (interSampleTime == 0)
    {
        // No rate, no stream: refused rather than streaming at a meaningless pace.
        StepFailed(this, "start of streaming", "no sample rate: %u Hz", unsigned(rate ? rate->whole : 0));
        return kIOReturnUnsupported;
    }
    fStartWaitCounter = kStartWaitBoundaries;
    fFirstGenerationFailures = 0;
    fLaterGenerationFailures = 0;
    fWaitingForClockLock = false;

    IOReturn result = fBox->PrepareIsoc(interSampleTime);
    if (result != kIOReturnSuccess)
        return StepFailedWith(this, "PrepareIsoc", result);
    result = fBox->StartIsoc();
    if (result != kIOReturnSuccess)
        return StepFailedWith(this, "StartIsoc", result);
    // The engine has no video mode change of its own yet; the box's answer only clears its flag.
    fBox->UpdateVideoMode();

    if (fStartWaitCounter != 0)
    {
        fStartTimedOut = false;
        fStartOverran = false;
        if (fStartWatchdog)
            fStartWatchdog->setTimeoutMS(kStartWaitMs);
        fStartWaitInProgress = true;
        fCommandGate->commandSleep(&fStartWaitCounter, THREAD_UNINT);
        fStartWaitInProgress = false;
        if (fStartTimedOut)
            return StepFailedWith(this, "start of streaming: wait for the first buffer boundaries",
                                  kIOReturnTimeout);
        // A stream stopped or run dry before (or as) it was confirmed does not stream: the start
        // fails, so the engine stops it and tries again rather than running with nothing moving.
        if (fStartOverran)
            return StepFailedWith(this, "start of streaming: confirmation (the output ran dry)",
                                  kIOReturnAborted);
        if (fStartWaitCounter != 0)
            return StepFailedWith(this, "start of streaming: confirmation (streaming was stopped)",
                                  kIOReturnAborted);
    }
    fBox->IsocWasStarted();
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_Device::IsocStartTimeout()
{
    fStartTimedOut = true;
    if (fCommandGate)
        fCommandGate->commandWakeup(&fStartWaitCounter);
}

void com_orvo_driver_FWA_Device::ClockLockChanged(bool locked)
{
    if (!fWaitingForClockLock || !locked)
        return;
    fWaitingForClockLock = false;
    if (fCommandGate)
        fCommandGate->commandWakeup(&fStartWaitCounter);
}

void com_orvo_driver_FWA_Device::StopIsoc()
{
    if (!fDeviceWorkLoop)
        return;
    // The start and the stop set these flags with the device loop's gate closed (the stop frees
    // the device lock after setting fStopping), and the bus's threads stop the streams too: they
    // are read under the gate.
    FWAScope::GateClosed gate(fDeviceWorkLoop);
    if (fStopping || !fEngineCreated || !fDeviceLock)
        return;
    SetMaxBusStall(0);
    if (fBoundaryTimer)
        fBoundaryTimer->cancelTimeout();
    if (fStartWatchdog)
        fStartWatchdog->cancelTimeout();
    FWAScope::LockHeld lock(fDeviceLock);
    if (fStreaming)
    {
        fStreaming = false;
        fMidBufferPending = false;
        fFirstLookPending = false;
        fStartLookPending = false;
        thread_wakeup_prim(const_cast<UInt32*>(&fBoundaryWaitEvent), false, THREAD_INTERRUPTED);
        if (fBox)
            fBox->StopIsoc();
        // The generator position of both transport status blocks.
        if (fEngine)
        {
            for (bool bigEndian : {false, true})
            {
                IOBufferMemoryDescriptor* block = fEngine->GetTransportStatusBlock(bigEndian);
                if (block && block->getBytesNoCopy())
                    std::memset(static_cast<UInt8*>(block->getBytesNoCopy()) + kTransportGeneratorPosition, 0,
                                4);
            }
        }
        fWaitingForClockLock = false;
        fStartTimedOut = false;
        if (fCommandGate)
            fCommandGate->commandWakeup(&fStartWaitCounter);
        SetRequest(fOutputOverranRequest, 0);
        SetRequest(fOutputStartedRequest, 0);
        if (fLateOutput.Pending())
            LogLateOutput();
        fLateOutput.Restart();
        if (EngineSlave* slave = fEngine ? fEngine->GetEngineSlave() : nullptr)
            slave->ResetSlave();
    }
}

void com_orvo_driver_FWA_Device::StopAudioEngine()
{
    if (fStopping)
        return;
    if (fBox && fEngine && fBox->NeedBuffersFlushedWhenStopping())
    {
        fFlushingOnStop = true;
        const IOAudioSampleRate* rate = fEngine->getSampleRate();
        const UInt64 whole = rate ? rate->whole : 0;
        const UInt64 frames = fEngine->getNumSampleFramesPerBuffer();
        // One buffer's play-out plus 10 % and 5 ms.
        const UInt64 ms = whole ? ((frames * 1000 / whole) * 11) / 10 + 5 : 5505;
        IOSleep(UInt32(ms));
    }
    StopIsoc();
    fFlushingOnStop = false;
}

void com_orvo_driver_FWA_Device::StopIsocAndWaitQuiet()
{
    StopIsoc();
    SignalAudioLoop(&fWaitQuietRequest);
}

bool com_orvo_driver_FWA_Device::GetCurrentBusCycleTime(FixedPoint64& cycles)
{
    TimeConverter* converter = fProvider ? fProvider->GetTimeConverter() : nullptr;
    if (!converter)
        return false;
    cycles = converter->ConvertUptimeTimeToCycles(mach_absolute_time());
    return true;
}

// ---- buffer-boundary timing

void com_orvo_driver_FWA_Device::ScheduleWakeup(CycleTime boundary, UInt64 halfBuffer)
{
    fNextBoundaryCycleTime = boundary;
    TimeConverter* converter = fProvider ? fProvider->GetTimeConverter() : nullptr;
    if (!converter)
        return;
    fNextWakeupUptime = converter->ConvertCycleTimeToUptime(CycleTimeToFixed(boundary));
    InputBuffer* input = fProvider->GetInputBuffer();
    InputBufferWatcher* watcher = input ? input->GetWatcher() : nullptr;
    fMidBufferPending = watcher && halfBuffer && watcher->NeedMidBufferWakeup();
    if (fBoundaryTimer)
        fBoundaryTimer->wakeAtTime(fMidBufferPending ? fNextWakeupUptime - halfBuffer : fNextWakeupUptime);
}

void com_orvo_driver_FWA_Device::HandleOutputStarted()
{
    OutputProgram* program = fProvider ? fProvider->GetOutputProgram() : nullptr;
    TimeConverter* converter = fProvider ? fProvider->GetTimeConverter() : nullptr;
    if (!program || !converter || !fDeviceLock)
        return;
    converter->Poll();
    FWAScope::LockHeld hold(fDeviceLock);
    if (!fStreaming)
        return;
    ScheduleWakeup(program->GetBufferTime(), 0);
    // Only an output that the boundaries steer to the input is brought into phase with it early.
    const UInt32 framesPerBuffer = fEngine ? fEngine->getNumSampleFramesPerBuffer() : 0;
    const EngineSlave* slave = fEngine ? fEngine->GetEngineSlave() : nullptr;
    fFirstLookPending = fProvider->AlignsBeforeFirstBoundary() && framesPerBuffer && fBoundaryTimer &&
                        !FollowsTimeCode() && !(slave && slave->HasMaster());
    if (!fFirstLookPending)
        return;
    fProvider->PrepareFirstLook();
    CycleTime start{};
    fStartLookPending = fProvider->FirstBufferStart(start);
    if (fStartLookPending)
    {
        fFirstBufferUptime = converter->ConvertCycleTimeToUptime(CycleTimeToFixed(start));
        fBoundaryTimer->wakeAtTime(fFirstBufferUptime - kStartLookLeadNs);
        return;
    }
    fBoundaryTimer->wakeAtTime(fNextWakeupUptime - BufferDuration(*program, *converter, framesPerBuffer) / 2);
}

void com_orvo_driver_FWA_Device::HandleStartLook()
{
    fStartLookPending = false;
    InputBuffer* input = fProvider ? fProvider->GetInputBuffer() : nullptr;
    OutputProgram* program = fProvider ? fProvider->GetOutputProgram() : nullptr;
    TimeConverter* converter = fProvider ? fProvider->GetTimeConverter() : nullptr;
    const UInt32 framesPerBuffer = fEngine ? fEngine->getNumSampleFramesPerBuffer() : 0;
    if (!input || !program || !converter || !fBox || !fDeviceLock || !fBoundaryTimer)
        return;
    {
        FWAScope::LockHeld hold(fDeviceLock);
        UInt32 interSampleTime = 0;
        FixedPoint64 phaseError;
        // Both buffers are built again only while the first one's first packet is still well
        // ahead; a look held up past that, or with nothing measured yet, leaves it to the look
        // halfway through the first buffer.
        if (fStreaming && mach_absolute_time() + kStartLookMarginNs < fFirstBufferUptime &&
            MeasureInputPhase(*input, interSampleTime, phaseError) &&
            fProvider->AlignBeforeFirstBuffer(interSampleTime, phaseError))
        {
            // The first boundary moved with the first buffer's pace.
            fNextBoundaryCycleTime = program->GetBufferTime();
            fNextWakeupUptime = converter->ConvertCycleTimeToUptime(CycleTimeToFixed(fNextBoundaryCycleTime));
        }
    }
    fBoundaryTimer->wakeAtTime(fNextWakeupUptime - BufferDuration(*program, *converter, framesPerBuffer) / 2);
}

bool com_orvo_driver_FWA_Device::MeasureInputPhase(InputBuffer& input, UInt32& interSampleTime,
                                                   FixedPoint64& phaseError)
{
    unsigned measuredPace = 0;
    FixedPoint64 firstFrame;
    long long sampleNumber = 0;
    if (!input.CheckSampleRate(measuredPace, firstFrame, false, sampleNumber, fBox->GetInputPreQueueCycles()))
        return false;
    interSampleTime = measuredPace;
    phaseError = FoldPhaseError(firstFrame - CycleTimeToFixed(fNextBoundaryCycleTime));
    return true;
}

UInt64 com_orvo_driver_FWA_Device::BufferDuration(OutputProgram& program, TimeConverter& converter,
                                                  UInt32 framesPerBuffer)
{
    const FixedPoint64 cyclesPerFrame =
        FixedPoint64(SInt32(program.GetInterSampleTime()), 0) / FixedPoint64(kOneInterSampleCycle, 0);
    return UInt64(
        converter.ConvertCycleDurationToUptime(cyclesPerFrame * FixedPoint64(SInt32(framesPerBuffer), 0)));
}

void com_orvo_driver_FWA_Device::HandleFirstLook()
{
    fFirstLookPending = false;
    InputBuffer* input = fProvider ? fProvider->GetInputBuffer() : nullptr;
    OutputProgram* program = fProvider ? fProvider->GetOutputProgram() : nullptr;
    TimeConverter* converter = fProvider ? fProvider->GetTimeConverter() : nullptr;
    // The second buffer is built again only well before it plays: a look held up past three
    // quarters of the first buffer leaves it to the first boundary.
    const UInt32 framesPerBuffer = fEngine ? fEngine->getNumSampleFramesPerBuffer() : 0;
    if (input && program && converter && fBox && fDeviceLock &&
        mach_absolute_time() + BufferDuration(*program, *converter, framesPerBuffer) / 4 < fNextWakeupUptime)
    {
        FWAScope::LockHeld hold(fDeviceLock);
        UInt32 interSampleTime = 0;
        FixedPoint64 phaseError;
        // Nothing measured yet: the first boundary measures and steers as it would have.
        if (fStreaming && MeasureInputPhase(*input, interSampleTime, phaseError))
            fProvider->AlignBeforeFirstBoundary(interSampleTime, phaseError);
    }
    if (fBoundaryTimer)
        fBoundaryTimer->wakeAtTime(fNextWakeupUptime);
}

void com_orvo_driver_FWA_Device::TimerFired(OSObject*, IOTimerEventSource*)
{
    if (fStartLookPending)
        HandleStartLook();
    else if (fFirstLookPending)
        HandleFirstLook();
    else if (fMidBufferPending)
        HandleMidBufferWakeup();
    else
        HandleBufferBoundary();
}

void com_orvo_driver_FWA_Device::BoundaryTimerFired(OSObject* owner, IOTimerEventSource* sender)
{
    auto* device = OSDynamicCast(com_orvo_driver_FWA_Device, owner);
    if (device)
        device->TimerFired(owner, sender);
}

void com_orvo_driver_FWA_Device::HandleMidBufferWakeup()
{
    ChaseInputPackets();
    InputBuffer* input = fProvider ? fProvider->GetInputBuffer() : nullptr;
    InputBufferWatcher* watcher = input ? input->GetWatcher() : nullptr;
    if (watcher)
        watcher->MidBufferWakeup();
    fMidBufferPending = false;
    if (fBoundaryTimer)
        fBoundaryTimer->wakeAtTime(fNextWakeupUptime);
}

void com_orvo_driver_FWA_Device::HandleBufferBoundary()
{
    InputBuffer* input = fProvider ? fProvider->GetInputBuffer() : nullptr;
    OutputProgram* program = fProvider ? fProvider->GetOutputProgram() : nullptr;
    TimeConverter* converter = fProvider ? fProvider->GetTimeConverter() : nullptr;
    if (!fBox || !input || !program || !fEngine || !converter || !fDeviceLock)
        return;

    const UInt64 scheduledWakeup = fNextWakeupUptime;
    converter->Poll();
    const FixedPoint64 boundary = CycleTimeToFixed(fNextBoundaryCycleTime);
    UInt64 boundaryUptime = converter->ConvertCycleTimeToUptime(boundary);
    const UInt32 framesPerBuffer = fEngine->getNumSampleFramesPerBuffer();

    if (fStartWaitCounter == 0)
        fEngine->takeTimeStamp(true, &boundaryUptime);
    EngineSlave* slave = fEngine->GetEngineSlave();
    if (slave)
        slave->PollSlave();
    long long sampleNumber = 0; // the interface's hardware sample number, when it has one

    {
        FWAScope::LockHeld hold(fDeviceLock);
        // A first-generation box learns its hardware version from the newest packet counted since
        // the last measurement, so it looks (after taking in what arrived) before the measurement
        // starts a new count.
        if (!fBox->IsHardwareVersionKnown())
        {
            input->ChaseInputPackets();
            fBox->ReadHardwareVersion();
        }
        // A failed measurement that leaves these alone steers to the present pace and phase, so the
        // output keeps its inter-sample time.
        unsigned measuredInterSampleTime = program->GetInterSampleTime();
        FixedPoint64 measured = boundary;
        const UInt32 addressSource = fBox->GetAddressSource();
        const bool measuredOK = input->CheckSampleRate(measuredInterSampleTime, measured, addressSource != 0,
                                                       sampleNumber, fBox->GetInputPreQueueCycles());
        bool steer = true;
        if (!measuredOK)
        {
            if (fBox->GetBoxType() <= kLastFirstGenerationBoxType)
            {
                if (++fFirstGenerationFailures > 2)
                {
                    // Logged when the restart is first asked for, not at every boundary until it runs.
                    if (fFirstGenerationFailures == 3)
                        StepFailed(this, "input rate measurement",
                                   "failed at 3 boundaries in a row; restarting streams");
                    RequestRestart();
                }
                steer = false;
            }
            else
                fLaterGenerationFailures++;
        }
        else
            fLaterGenerationFailures = 0;

        if (steer)
        {
            const FixedPoint64 phaseError = FoldPhaseError(measured - boundary);
            // The output follows incoming time code, a master engine, or else the input.
            const bool followsTimeCode = SlaveOutputToTimeCode(phaseError);
            if (!followsTimeCode && slave && slave->HasMaster())
                SlaveOutputToMasterEngine(*slave, *converter, boundary, boundaryUptime, framesPerBuffer,
                                          phaseError);
            else if (!followsTimeCode && measuredOK)
                fProvider->SlaveOutputToInput(measuredInterSampleTime, phaseError);
            // A later-generation boundary without a measurement does not steer to the input: a
            // phase error it never measured would let the provider report a lock. The output
            // keeps its pace and the lock stays as the last measurement left it, so a lock is only
            // reported from a measured phase and a measured one (and the inputs it lets through)
            // is not taken away by one failure. Time code and a master engine bring their own
            // reference and are followed as before.
            TimeCodeTransportAtBoundary();
            if (fProvider->IsLockedUp())
            {
                if (sampleNumber != 0)
                {
                    fEngine->SetHardwareSampleNumber(SInt64(sampleNumber));
                    fBox->SetLastSampleNumber(sampleNumber);
                }
                if (InputBufferWatcher* watcher = input->GetWatcher())
                    watcher->UpdateDSPStatus();
            }
            fFirstGenerationFailures = 0;
        }
    }

    if (fStartWaitCounter != 0)
    {
        const bool locked = fProvider->IsLockedUp();
        if (locked || fStartWaitCounter == 1)
        {
            fEngine->takeTimeStamp(false, &boundaryUptime);
            if (fStartWatchdog)
                fStartWatchdog->cancelTimeout();
            fWaitingForClockLock = false;
            fStartTimedOut = false;
            fStartWaitCounter = 0;
            if (fCommandGate)
                fCommandGate->commandWakeup(&fStartWaitCounter);
        }
        else
            fStartWaitCounter.fetch_sub(1);
    }

    const UInt64 duration = BufferDuration(*program, *converter, framesPerBuffer);

    program->OutputCallback();

    {
        FWAScope::LockHeld hold(fDeviceLock);
        fEngine->SetInterpolationParameters(boundaryUptime, duration);
        program->FlipBuffer();
        ScheduleWakeup(program->GetBufferTime(), duration / 2);
        thread_wakeup_prim(const_cast<UInt32*>(&fBoundaryWaitEvent), false, THREAD_AWAKENED);
    }

    // Time code: the position block, generation into the buffer that plays next, the front
    // panel's frame number, lock and tach, a format to follow.
    {
        FWAScope::LockHeld hold(fDeviceLock);
        TimeCodeAtBoundary(*program, framesPerBuffer, scheduledWakeup, SInt64(sampleNumber));
    }
}

// The output paces itself so that the next buffer boundary falls where the engine slave puts
// it: the inter-sample time that spreads this buffer's frames over the time until then.
void com_orvo_driver_FWA_Device::SlaveOutputToMasterEngine(EngineSlave& slave, TimeConverter& converter,
                                                           FixedPoint64 boundary, UInt64 boundaryUptime,
                                                           UInt32 framesPerBuffer, FixedPoint64 phaseError)
{
    const IOAudioSampleRate* rate = fEngine->getSampleRate();
    const UInt64 next = slave.AdvanceTime(boundaryUptime, framesPerBuffer, rate ? rate->whole : 0,
                                          fBox->GetBoxType() > kLastFirstGenerationBoxType);
    const FixedPoint64 ahead = FoldPhaseError(converter.ConvertUptimeTimeToCycles(next) - boundary);
    UInt32 target = 0;
    if (framesPerBuffer)
    {
        constexpr UInt64 kCycle = UInt64(kOneInterSampleCycle); // 3072 x 65536
        const UInt64 whole = (UInt64(UInt32(ahead.GetIntegerPart())) & 0xFFFFF) * kCycle;
        const UInt64 fraction = (UInt64(ahead.GetFraction()) * kCycle) >> 32;
        target = UInt32((whole + fraction) / framesPerBuffer);
    }
    if (fLaterGenerationFailures > 50)
        RequestRestart();
    const SInt32 held = fProvider->SlaveOutputToExternalReference(target, phaseError);
    if (held != 0)
        slave.ReverseTime(UInt32(held), rate ? rate->whole : 0);
}

// The engine's sample copies meet the buffer boundary under the device lock. Output goes into
// the program buffer that is not playing the request's frames; a request for frames that have
// just played, made after the boundary was due, waits for the boundary to flip the buffers. A
// request over the play position is late for its frames up to it: those are dropped (and said in
// the log), the rest still go out with the buffer that plays now.
int com_orvo_driver_FWA_Device::ClipOutputSamples(const CopyArgs& args)
{
    if (!fDeviceLock)
        return 0;
    FWAScope::LockHeld lock(fDeviceLock);
    OutputProgram* program = fProvider ? fProvider->GetOutputProgram() : nullptr;
    if (!program || !fEngine || !fStreaming || fFlushingOnStop)
        return 0;
    const UInt64 now = mach_absolute_time();
    const UInt32 playing = fEngine->UptimeToSampleFrame(now);
    const UInt64 first = args.fFirstFrame;
    const UInt64 end = first + args.fFrameCount;
    if (playing >= first && playing <= end)
    {
        const UInt32 late = UInt32(std::min<UInt64>(end, UInt64(playing) + 1) - first);
        if (fLateOutput.Add(late))
            LogLateOutput();
        if (late >= args.fFrameCount)
            return 0;
        CopyArgs rest = args;
        rest.fFirstFrame += late;
        rest.fFrameCount -= late;
        const int current = program->GetCurrentBufferIndex();
        program->ClipOutputSamples(rest, now < fEngine->GetNextBoundary() ? current : 1 - current);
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
        const int woke =
            IOLockSleep(fDeviceLock, const_cast<UInt32*>(&fBoundaryWaitEvent), THREAD_INTERRUPTIBLE);
        return woke == THREAD_AWAKENED ? 1 : 0;
    }
    else
        index = 1 - index;
    program->ClipOutputSamples(args, index);
    return 0;
}

void com_orvo_driver_FWA_Device::LogLateOutput()
{
    StepFailed(this, "output in time", "%llu frames came after their play position; dropped",
               static_cast<unsigned long long>(fLateOutput.Take()));
}

void com_orvo_driver_FWA_Device::ConvertInputSamples(CopyArgs& args)
{
    if (!fDeviceLock)
        return;
    FWAScope::LockHeld lock(fDeviceLock);
    InputBuffer* input = fProvider ? fProvider->GetInputBuffer() : nullptr;
    if (input && fStreaming && fProvider && fProvider->IsLockedUp())
        input->ConvertInputSamples(args);
    else if (args.fBuffer)
        std::memset(args.fBuffer, 0, size_t(args.fFrameCount) * args.fChannelCount * sizeof(float));
}

void com_orvo_driver_FWA_Device::ChaseInputPackets()
{
    if (!fDeviceLock)
        return;
    FWAScope::LockHeld lock(fDeviceLock);
    InputBuffer* input = fProvider ? fProvider->GetInputBuffer() : nullptr;
    if (input)
        input->ChaseInputPackets();
}
