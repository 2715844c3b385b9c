// The device's video modes, its claim of the video hardware by priority, the owner's frame ring
// and the video and audio DMA.
#include <algorithm>

#include "PCIVideoGate.h"
#include "com_orvo_driver_PCIVideo_Device.h"
#include "com_orvo_driver_PCIVideo_Serial.h"
#include "com_orvo_driver_PCIVideo_AudioEngine.h"
#include "engine/TBTScatterGather.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSData.h"
#include "libkern/OSNumber.h"
#include "workloop/IOLib.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

using namespace PCIVideoHost;
using namespace PCIVideoMode;
using Gate = PCIVideoGate;

namespace
{
// Added to the table and first-block quadlet numbers in SendDescriptorData, so the same code
// reaches the audio tables; StartVideo passes 0 instead.
constexpr UInt32 kAudioBase = 256;
// Bit 0 of the settings, so the masked value is already 0 or 1 and SwitchToDefaultMode can compare
// it with Direction() without a shift.
constexpr UInt32 kSettingsDefaultPlayback = 0x1;

bool IsHD(UInt32 mode)
{
    return Standard(mode) >= 2;
}
} // namespace

// ---- modes

IOReturn com_orvo_driver_PCIVideo_Device::SetMode(UInt32 mode, UInt32 option, bool fromOwner)
{
    // The gate is entered again by callees and callers that already hold it, such as
    // SwitchToDefaultMode, so it has to allow nesting on one thread.
    Gate g(workLoop);
    const bool forced = option == kModeForced;
    const UInt32 old = fMode;
    if (!forced)
    {
        if (mode == old)
            return kIOReturnSuccess;
        // A change within the same direction is open to callers other than the owner. If it
        // touches a restart bit the running DMA is stopped first, and the clients are told to
        // restart unless the owner itself made the change.
        if (fVideoDMARunning && Direction(mode) == Direction(old) && ((mode ^ old) & kRestartBits))
        {
            StopVideoDMA();
            if (!fromOwner)
                NotifyUserClients(nullptr, kNotifyRestartVideo);
        }
    }
    // Turning between capture and playback is reserved for the owner, and so is a forced set. The
    // refusal comes before fMode is touched, so a refused call leaves the mode as it was.
    if (forced || Direction(mode) != Direction(old))
    {
        if (!fromOwner)
            return kIOReturnExclusiveAccess;
        StopVideoDMA();
    }
    // Stored after the stops above, because StopVideoDMA picks the capture or playback stop
    // quadlet from fMode and must still see the old direction.
    fMode = mode;
    UpdateDownmixMode();
    // Has to follow the store, since ConfigureActiveLines works from fMode and not from an
    // argument.
    if (forced || ((mode ^ old) & kLayoutBits))
        ConfigureActiveLines();
    IOReturn r = kIOReturnSuccess;
    if (option != kModeStoreOnly)
        r = WriteQuadletSync(kQuadMode, mode);
    // True when exactly one of the two modes uses format 5: going from 5 to 3 counts, from 3 to 4
    // does not. Crossing the line between standards below 2 and the rest has the same effect on
    // the audio banks.
    const bool format5 = (Format(mode) == 5) != (Format(old) == 5);
    if (format5 || IsHD(mode) != IsHD(old))
        ValidateCSR(kQuadAudioBanks);
    return r;
}

IOReturn com_orvo_driver_PCIVideo_Device::SwitchToDefaultMode(bool force)
{
    Gate g(workLoop);
    if (fVideoDMARunning)
        return kIOReturnExclusiveAccess;
    if (!fCanSwitchDefault)
        return kIOReturnSuccess;
    const UInt32 direction = fSettings & kSettingsDefaultPlayback;
    // Without force, a mode that already has the default direction is left alone, and that counts
    // as success.
    if (!force && Direction(fMode) != direction)
        return kIOReturnSuccess;
    // The mask drops the top two bits and keeps the rest, so 0xC0000123 becomes 0x123 before the
    // default direction is put in. Passing true for fromOwner gets past the exclusive test, and
    // kModeForced makes SetMode write the mode even if the value is unchanged.
    const IOReturn r = SetMode((direction << kDirectionShift) | (fMode & 0x3FFFFFFF), kModeForced, true);
    // Sent whatever SetMode returned, with fMode as it now stands.
    NotifyUserClients(nullptr, kNotifyQuadlet, kQuadMode, fMode);
    return r;
}

IOReturn com_orvo_driver_PCIVideo_Device::ConfigureActiveLines()
{
    const UInt32 standard = Standard(fMode);
    ScanningParameters c{}, p{};
    // Standards 0 and 1 qualify in both directions, the others only for capture. If the mode does
    // not qualify, or either lookup fails, the feature is switched off by writing 0.
    const bool applies = standard == 0 || standard == 1 || IsCapture(fMode);
    if (!applies || !GetScanningParametersForSettings(fMode, fSettings, true, c) ||
        !GetScanningParametersForSettings(fMode, fSettings, false, p))
        return WriteQuadletSync(kQuadActiveLinesEnable, 0);
    // Last line in the upper half, first line in the lower: 263 and 21 give 0x01070015. The UInt16
    // cast keeps a negative low value from spreading its sign bits over the upper half.
    auto pack = [](int high, int low) { return UInt32(high) << 16 | UInt32(UInt16(low)); };
    // The p set is written with its last lines one higher than looked up, so 262 goes out as 263,
    // while the c set goes out unchanged. The ranges are written before the enable, so the card is
    // not told to use them until they are in place.
    const IOReturn r = WriteQuadletSync(kQuadActiveLines, pack(c.field1LastLine, c.field1FirstLine),
                                        pack(c.field2LastLine, c.field2FirstLine),
                                        pack(p.field1LastLine + 1, p.field1FirstLine),
                                        pack(p.field2LastLine + 1, p.field2FirstLine));
    if (r != kIOReturnSuccess)
        return r;
    return WriteQuadletSync(kQuadActiveLinesEnable, 1);
}

// ---- the claim of the video hardware

UInt32 com_orvo_driver_PCIVideo_Device::SetIsocUserClientPriority(OSObject* client, UInt32 priority,
                                                                  OSData* name, OSNumber* pid)
{
    Gate g(workLoop);
    // Priority 0 gives up a claim or a place in the queue. A client that holds neither also gets
    // kClaimGranted, so releasing twice does no harm.
    if (priority == 0)
    {
        if (client && client == fOwner)
        {
            // Stops video DMA and drops the ring, so the next owner starts without one and has to
            // call MapBuffer.
            ReleaseFrameRing();
            fOwner = nullptr;
            fOwnerPriority = 0;
            fOwnerPid = -1;
            fVideoTask = nullptr;
            if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine))
                engine->SetVideoTask(nullptr);
            removeProperty("VideoClientName");
            fDelayTimeCodeQueries = true;
            if (fSerial)
                fSerial->EnableTimeCodeQueryDelay(true);
            // Everyone hears that the hardware is free, the pending client too, so that it claims
            // again.
            NotifyUserClients(nullptr, kNotifyQuadlet, kQuadIsoc, 0);
        }
        else if (client && client == fPendingClient)
        {
            fPendingClient = nullptr;
            fPendingPriority = 0;
            // With the pending claim gone, the clients are told the owner's own priority again.
            NotifyUserClients(nullptr, kNotifyQuadlet, kQuadIsoc, fOwnerPriority);
        }
        return kClaimGranted;
    }
    UInt32 against = 0;
    // A waiting client that asks again stays pending while there is an owner. Once the owner has
    // gone its queue entry is cleared and it is compared with fOwnerPriority, which the release
    // set to 0, so a nonzero priority succeeds.
    if (client == fPendingClient)
    {
        if (fOwner)
            return kClaimPending;
        fPendingClient = nullptr;
        fPendingPriority = 0;
        against = fOwnerPriority;
    }
    else
        against = fPendingClient ? fPendingPriority : fOwnerPriority;
    // Ties are refused. With an owner at 2, a claim at 2 fails and one at 3 becomes pending; after
    // that another client at 3 fails, while one at 4 takes over the pending place.
    if (against >= priority)
        return kClaimRefused;
    // The owner is not put out by a higher claim. It hears the new priority through the
    // notification and keeps the hardware until it calls with priority 0. An owner raising its own
    // priority passes straight on to the grant.
    if (fOwner && fOwner != client)
    {
        fPendingClient = client;
        fPendingPriority = priority;
        NotifyUserClients(nullptr, kNotifyQuadlet, kQuadIsoc, priority);
        return kClaimPending;
    }
    fOwner = client;
    fOwnerPriority = priority;
    // -1 stands for no known process, the same value the release stores.
    fOwnerPid = pid ? SInt32(pid->unsigned32BitValue()) : -1;
    if (name)
        setProperty("VideoClientName", name);
    else
        removeProperty("VideoClientName");
    NotifyUserClients(nullptr, kNotifyQuadlet, kQuadIsoc, priority);
    return kClaimGranted;
}

// ---- the owner's frame ring

IOReturn com_orvo_driver_PCIVideo_Device::MapBuffer(OSObject* client, task_t task, UInt64 address,
                                                    UInt64 length, bool capture)
{
    // With 4096-byte pages, 0x1800 leaves 0x800 under the mask and is refused.
    if (address & (PAGE_SIZE - 1))
        return kIOReturnNotAligned;
    Gate g(workLoop);
    if (!client || client != fOwner)
        return kIOReturnExclusiveAccess;
    if (fWakeFailed)
        return kIOReturnNoPower;
    // The old ring goes before the length is checked, so a call with a zero or too large length
    // fails and still leaves the owner with no ring.
    ReleaseFrameRing();
    if (length == 0 || length > kMaxFrameRingBytes)
        return kIOReturnBadArgument;
    // A program's memory is not reached by its address here (only a program in the driver's own
    // process could be): the ring is always made by the driver and the program maps it through its
    // connection, so every program sees the same behaviour.
    (void)task;
    // Whole pages are allocated: 5000 bytes become 8192 with 4096-byte pages. The descriptor code
    // later works with this rounded length.
    IOMemoryDescriptor* ring =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, vm_size_t(round_page(length)), PAGE_SIZE);
    const bool shared = true;
    if (!ring)
        return kIOReturnError;
    // A successful prepare is paired with the complete in ReleaseFrameRing. The fields are set
    // only after it, so a ring that failed here is just released and is not completed later.
    if (const IOReturn r = ring->prepare(); r != kIOReturnSuccess)
    {
        ring->release();
        return r;
    }
    fFrameRing = ring;
    fFrameRingShared = shared;
    fFrameRingCapture = capture;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_Device::UnmapBuffer(OSObject* client)
{
    Gate g(workLoop);
    if (!client || client != fOwner)
        return kIOReturnExclusiveAccess;
    ReleaseFrameRing();
    return kIOReturnSuccess;
}

void com_orvo_driver_PCIVideo_Device::ReleaseFrameRing()
{
    Gate g(workLoop);
    if (!fFrameRing)
        return;
    // DMA must end before complete and release, or the card could still be reading or writing
    // pages that have been given back.
    StopVideoDMA();
    DestroyVideoLists();
    fFrameRing->complete();
    fFrameRing->release();
    fFrameRing = nullptr;
    fFrameRingShared = false;
}

// Gives null to a client that is not the owner or when no ring is mapped. No reference is added
// for the caller, so the pointer holds good only until the ring is released.
IOMemoryDescriptor* com_orvo_driver_PCIVideo_Device::GetSharedFrameRing(OSObject* client) const
{
    return client && client == fOwner && fFrameRingShared ? fFrameRing : nullptr;
}

// Clearing the pointers lets this run repeatedly, as it does when ReleaseFrameRing calls it after
// StopVideoDMA already has.
void com_orvo_driver_PCIVideo_Device::DestroyVideoLists()
{
    delete fFrameRingList;
    fFrameRingList = nullptr;
    delete fVideoTableList;
    fVideoTableList = nullptr;
}

// ---- video DMA

IOReturn com_orvo_driver_PCIVideo_Device::FillVideoDescriptors(UInt32 frames, UInt64& tableAddress,
                                                               UInt32& firstBlockLength)
{
    Gate g(workLoop);
    if (!fFrameRing)
        return kIOReturnUnsupported;
    if (frames > kMaxRingFrames)
        return kIOReturnBadArgument;
    UInt32 packing = 0, q1 = 0, q2 = 0, q3 = 0;
    // Only the first value, the packing, is used; the other three are there to satisfy the call.
    if (const IOReturn r = ReadConfigQuadlets(kQuadPacking, packing, q1, q2, q3, true); r != kIOReturnSuccess)
        return r;
    VideoFrameLayout layout;
    if (!GetVideoFrameLayout(fMode, fSettings, packing, layout))
        return kIOReturnBadArgument;
    DestroyVideoLists();
    fFrameRingList = new ScatterGatherList(fFrameRing, 0, fFrameRing->getLength());
    fVideoTableList = new ScatterGatherList(fVideoDescriptors, 0, fVideoDescriptors->getLength());
    // A list without segments means the buffer could not be described, and is reported as lack of
    // memory.
    if (!fFrameRingList->GetCount() || !fVideoTableList->GetCount())
    {
        DestroyVideoLists();
        return kIOReturnNoMemory;
    }
    const IOReturn r = BuildVideoDescriptorTable(
        layout, frames, fFrameRingList, fFrameRing->getLength(), fVideoTableList,
        static_cast<UInt8*>(fVideoDescriptors->getBytesNoCopy()), UInt32(fVideoDescriptors->getLength()),
        fDescriptorsPerBlock, tableAddress, firstBlockLength);
    // Once the table is built the segments are no longer needed, whether or not the build
    // succeeded. The list objects stay until DestroyVideoLists.
    fFrameRingList->FreeSegments();
    fVideoTableList->FreeSegments();
    return r;
}

IOReturn com_orvo_driver_PCIVideo_Device::SendDescriptorData(UInt64 address, UInt32 length, bool capture,
                                                             UInt32 base)
{
    const UInt32 which = capture ? 0 : 1;
    // The upper half goes first: 0x123456000 is sent as 1 and then 0x23456000.
    IOReturn r = WriteQuadletSync(base + kQuadCaptureTable + which, UInt32(address >> 32), UInt32(address));
    if (r != kIOReturnSuccess)
        return r;
    // A table above 4 GB is marked in the length quadlet, so for 0x123456000 the flag is set and
    // for 0x23456000 it is not.
    if (address >> 32)
        length |= kFirstBlockHighAddress;
    return WriteQuadletSync(base + kQuadCaptureFirstBlock + which, length);
}

IOReturn com_orvo_driver_PCIVideo_Device::StartVideoDMA(VideoStartTimeInfo& info)
{
    {
        Gate ig(fInterruptWorkLoop);
        info.lastVSyncHostTime = fLastVSyncHost;
        info.nsPerFrame = fNsPerFrame;
        // Zero means no start reported yet. It is cleared before the start command so that a time
        // left from an earlier run is not taken for this one.
        fVideoStartTime = 0;
    }
    // Written without holding the interrupt gate, so the report of the start can come in during
    // the write; the test below then skips the wait.
    const IOReturn r = WriteQuadletSync(IsCapture(fMode) ? kQuadStartCapture : kQuadStartPlayback, 0);
    {
        Gate ig(fInterruptWorkLoop);
        if (r == kIOReturnSuccess && !fVideoStartTime)
        {
            AbsoluteTime deadline = 0;
            // The deadline is fixed once, outside the loop, so early wakeups do not lengthen the
            // wait. sleepGate gives up the gate while it sleeps, which lets the start time be set.
            clock_interval_to_deadline(kStartReportWaitMS, kMillisecondScale, &deadline);
            while (!fVideoStartTime)
                if (fInterruptWorkLoop->sleepGate(&fVideoStartTime, deadline, THREAD_UNINT) ==
                    THREAD_TIMED_OUT)
                    break;
        }
    }
    // Set before the outcome is known, because StopVideoDMA sends the stop command only when this
    // flag is true, and a start that timed out must be stopped too.
    fVideoDMARunning = true;
    UInt64 start = 0;
    {
        Gate ig(fInterruptWorkLoop);
        start = fVideoStartTime;
    }
    if (!start)
    {
        StopVideoDMA();
        return r != kIOReturnSuccess ? r : kIOReturnTimeout;
    }
    info.startHostTime = start;
    return kIOReturnSuccess;
}

void com_orvo_driver_PCIVideo_Device::StopVideoDMA()
{
    Gate g(workLoop);
    if (fVideoDMARunning)
    {
        // The stop quadlet needs a powered card. If waking failed, the write and the delay are
        // skipped and just the driver's own state is cleared.
        WaitForPower("StopVideoDMA");
        if (!fWakeFailed)
        {
            WriteQuadletSync(IsCapture(fMode) ? kQuadStopCapture : kQuadStopPlayback, 0);
            // Two frame times in milliseconds, plus one for the rounding: 40,000,000 ns per frame
            // gives 81 ms. This lets the card finish its current work before the lists, and in
            // ReleaseFrameRing the ring itself, are freed.
            IOSleep(GetNominalNsecPerFrame() / 500000 + 1);
        }
        fVideoDMARunning = false;
    }
    DestroyVideoLists();
}

IOReturn com_orvo_driver_PCIVideo_Device::StopVideoDMA(OSObject* client)
{
    Gate g(workLoop);
    if (!client || client != fOwner)
        return kIOReturnExclusiveAccess;
    // Read before the stop, which clears the flag. Lost power is reported only if there was a
    // running DMA that could not be told to stop.
    const bool wasRunning = fVideoDMARunning;
    StopVideoDMA();
    return wasRunning && fWakeFailed ? kIOReturnNoPower : kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_Device::StartVideo(OSObject* client, UInt32 frames, UInt32 waitMs,
                                                     VideoStartTimeInfo& info)
{
    Gate g(workLoop);
    if (!client || client != fOwner)
        return kIOReturnExclusiveAccess;
    if (!fFrameRing)
        return kIOReturnUnsupported;
    WaitForPower("StartVideo");
    if (fWakeFailed)
        return kIOReturnNoPower;
    if (fOffline)
        return kIOReturnOffline;
    // A running DMA must end before FillVideoDescriptors rewrites the descriptor buffer, which is
    // reused for each start.
    StopVideoDMA();
    UInt64 table = 0;
    UInt32 firstLength = 0;
    if (const IOReturn r = FillVideoDescriptors(frames, table, firstLength); r != kIOReturnSuccess)
        return r;
    // Missing genlock within waitMs still returns success, with nothing started and the earlier
    // run already stopped, so the caller has to look at genlockNotReached.
    if (!WaitForGenlock(waitMs))
    {
        info.genlockNotReached = 1;
        return kIOReturnSuccess;
    }
    if (const IOReturn r = SendDescriptorData(table, firstLength, IsCapture(fMode), 0); r != kIOReturnSuccess)
        return r;
    info.genlockNotReached = 0;
    return StartVideoDMA(info);
}

IOReturn com_orvo_driver_PCIVideo_Device::MarkAsOwningTask(OSObject* client, task_t task, bool flag)
{
    Gate g(workLoop);
    if (!client || client != fOwner)
        return kIOReturnExclusiveAccess;
    // A false flag clears the task here and in the audio engine, as giving up the claim does.
    fVideoTask = flag ? task : nullptr;
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine))
        engine->SetVideoTask(fVideoTask);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_Device::SendTimecode(OSObject* client, UInt64, UInt64)
{
    Gate g(workLoop);
    if (!client || client != fOwner)
        return kIOReturnExclusiveAccess;
    // Time code goes out through the timed-packet transmitter, which this card's driver does not
    // have yet.
    return kIOReturnUnsupported;
}

IOReturn com_orvo_driver_PCIVideo_Device::SetVideoActive(OSObject* client, bool flag)
{
    Gate g(workLoop);
    if (!client || client != fOwner)
        return kIOReturnExclusiveAccess;
    // Repeating the current state does nothing, so it neither restarts the timer nor sends another
    // notification.
    if (flag != fVideoActive)
    {
        fVideoActive = flag;
        UpdateDownmixMode();
        // Going inactive starts the countdown and becoming active again within that time cancels
        // it.
        if (fDefaultModeTimer)
        {
            if (flag)
                fDefaultModeTimer->cancelTimeout();
            else
                fDefaultModeTimer->setTimeoutMS(kDefaultModeDelayMS);
        }
        NotifyUserClients(nullptr, kNotifyVideoActive, flag ? 1 : 0);
    }
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_Device::GetDeviceStatus(UInt64& locked)
{
    // Open to callers other than the owner. It takes the interrupt gate, not the main one, and
    // leaves locked untouched when the device is offline.
    Gate ig(fInterruptWorkLoop);
    if (fOffline)
        return kIOReturnOffline;
    locked = fGenlocked ? 1 : 0;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_Device::EnableTimeCodeQueryDelay(OSObject* client, bool on)
{
    Gate g(workLoop);
    if (!client || client != fOwner)
        return kIOReturnExclusiveAccess;
    // Kept even when there is no serial object. The setting lasts until the owner gives up its
    // claim, which turns the delay back on.
    fDelayTimeCodeQueries = on;
    if (fSerial)
        fSerial->EnableTimeCodeQueryDelay(on);
    return kIOReturnSuccess;
}

// ---- audio DMA

IOReturn com_orvo_driver_PCIVideo_Device::FillAudioDescriptors(IOBufferMemoryDescriptor* descriptorBuffer,
                                                               IOMemoryDescriptor* buffer, UInt32 size,
                                                               UInt32 chunk, UInt64& tableAddress,
                                                               UInt32& firstBlockLength)
{
    // No gate is taken here; StartAudioDMA holds it around both calls.
    if (!descriptorBuffer || !buffer || size > buffer->getLength())
        return kIOReturnBadArgument;
    if (fAudioListCount >= kMaxAudioLists)
        return kIOReturnNoMemory;
    auto* data = new ScatterGatherList(buffer, 0, size);
    auto* table = new ScatterGatherList(descriptorBuffer, 0, descriptorBuffer->getLength());
    // Recorded before the table is built, so DestroyAudioLists frees it even if the build fails.
    fAudioLists[fAudioListCount++] = data;
    IOReturn r = kIOReturnNoMemory;
    if (data->GetCount() && table->GetCount())
        r = BuildLinearDescriptorTable(
            data, size, chunk, table, static_cast<UInt8*>(descriptorBuffer->getBytesNoCopy()),
            UInt32(descriptorBuffer->getLength()), fDescriptorsPerBlock, tableAddress, firstBlockLength);
    data->FreeSegments();
    delete table; // the table buffer is the device's own, prepared for its life
    return r;
}

IOReturn com_orvo_driver_PCIVideo_Device::StartAudioDMA(IOMemoryDescriptor* input, IOMemoryDescriptor* output)
{
    if (!input || !output)
        return kIOReturnUnsupported;
    Gate g(workLoop);
    WaitForPower("StartAudioDMA");
    if (fWakeFailed)
        return kIOReturnNoPower;
    DestroyAudioLists();
    UInt64 table = 0;
    UInt32 first = 0;
    // Output first, then input, each with its own descriptor buffer. table and first are reused,
    // so the output values must be sent before the input call overwrites them. After a failure the
    // r tests skip the remaining steps.
    IOReturn r =
        FillAudioDescriptors(fAudioDescriptors[0], output, kAudioOutputBytes, fMaxReadRequest, table, first);
    if (r == kIOReturnSuccess)
        r = SendDescriptorData(table, first, false, kAudioBase);
    if (r == kIOReturnSuccess)
        r = FillAudioDescriptors(fAudioDescriptors[1], input, kAudioInputBytes, kAudioInputChunk, table,
                                 first);
    if (r == kIOReturnSuccess)
        r = SendDescriptorData(table, first, true, kAudioBase);
    if (r != kIOReturnSuccess)
    {
        DestroyAudioLists();
        return r;
    }
    const UInt32 zero = 0;
    // Cleared before the start so that a wrap time from an earlier run is not mistaken for a new
    // one.
    input->writeBytes(0, &zero, sizeof zero); // the card writes the time of each wrap here
    if ((r = WriteQuadletSync(kQuadStartAudio1, 0)) != kIOReturnSuccess)
        return r;
    // If the second start fails the first is stopped right here, because fAudioDMARunning is still
    // false and StopAudioDMA would not send the stop.
    if ((r = WriteQuadletSync(kQuadStartAudio2, 0)) != kIOReturnSuccess)
    {
        WriteQuadletSync(kQuadStopAudio1, 0);
        return r;
    }
    fAudioDMARunning = true;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_Device::StopAudioDMA()
{
    Gate g(workLoop);
    IOReturn r = kIOReturnSuccess;
    if (fAudioDMARunning)
    {
        WriteQuadletSync(kQuadStopAudio2, 0);
        r = WriteQuadletSync(kQuadStopAudio1, 0);
        fAudioDMARunning = false;
    }
    // Done even when nothing was running, which clears lists left by a start that failed at the
    // start commands.
    DestroyAudioLists();
    return r;
}

void com_orvo_driver_PCIVideo_Device::DestroyAudioLists()
{
    for (UInt32 i = 0; i < fAudioListCount; i++)
    {
        delete fAudioLists[i];
        fAudioLists[i] = nullptr;
    }
    fAudioListCount = 0;
}

void com_orvo_driver_PCIVideo_Device::EnableAudioOutputs(UInt32 mask)
{
    // Stored first, so the mask is kept when there is no audio engine to pass it to.
    fAudioOutputMask = mask;
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine))
        engine->MuteOutputs(mask);
}
