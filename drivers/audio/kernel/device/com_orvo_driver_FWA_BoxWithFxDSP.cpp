/*
 * Connects the driver to a box with an effects DSP: it sends mixer packets, overlay settings and
 * control words, and queues what comes back until a client collects it. Input frames feed the
 * meter and scope queues, device packets feed the packet queue, and the Get methods drain them
 * under the device lock. Status words arrive in WriteCallback, which acts on factory resets,
 * restarts, lock changes and mixer changes. Register words are composed from fields kept here, so
 * a field has to be updated before its word is written.
 */
#include "device/com_orvo_driver_FWA_BoxWithFxDSP.h"

#include <cstring>
#include <new>

#include "device/DataQueue.h"
#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "support/ScopeGuards.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_BoxWithFxDSP, com_orvo_driver_FWA_BoxDSP)

using FWADriverLog::StepFailed;

namespace
{
const char kIsocControlLabel[] = "WriteAsyncIsocControlWord status: ";

// Status quadlet bits.
constexpr UInt32 kStatusNotStatus = 0x80000000;
constexpr UInt32 kStatusMixChanged = 0x40000000;
constexpr UInt32 kStatusFactoryReset = 0x10000000;
// Two bits, either of which asks for a restart.
constexpr UInt32 kStatusRestart = 0x000000C0;
constexpr UInt32 kStatusLock = 0x00000002;

constexpr UInt32 kIsocStartBits = 0x00C00000;
// Differs from the lock-found word only in bit 22, the bit SendIsocControlWord also holds back
// until there is a lock.
constexpr UInt32 kIsocLockLost = 0xC0800000;
constexpr UInt32 kIsocLockFound = 0xC0C00000;
// Marks an overlay parameter that is to stay as it is, so it cannot be sent as a value.
constexpr UInt32 kKeep = 0xFFFFFFFF;
// Left and right samples lie next to each other in a frame, so a pair takes 6 bytes.
constexpr SInt32 kScopeSampleBytes = 3;
} // namespace

// ---- life cycle

DataQueue* com_orvo_driver_FWA_BoxWithFxDSP::NewDataQueue(SInt32 capacity)
{
    return new (std::nothrow) DataQueue(capacity);
}

OrvoPacketQueue* com_orvo_driver_FWA_BoxWithFxDSP::NewPacketQueue(UInt32 packets)
{
    auto* q = new (std::nothrow) OrvoPacketQueue;
    // The outcome of Init is not looked at here; InitHook finds a short queue by its node count.
    if (q)
        q->Init(packets);
    return q;
}

bool com_orvo_driver_FWA_BoxWithFxDSP::InitHook()
{
    ReadQuadletSync(kRegTalkbackControl, fTalkbackControlWord);

    // When a later step fails, the queues already made stay in their fields, and free deletes
    // them.
    fMeterQueue = NewDataQueue(kByteQueueBytes);
    fScopeEnabled = false;
    fScopeLeftQueue = NewDataQueue(kByteQueueBytes);
    fScopeRightQueue = NewDataQueue(kByteQueueBytes);
    fPacketQueue = NewPacketQueue(kPacketQueuePackets);
    // Every path that fills or drains a queue relies on it: a box whose queues could not all be
    // made does not start.
    for (DataQueue* q : {fMeterQueue, fScopeLeftQueue, fScopeRightQueue})
        if (!q || !q->IsAllocated() || q->GetQueueSize() != kByteQueueBytes)
            return StepFailed(this, "init", "byte queue of %d bytes not allocated", int(kByteQueueBytes));
    if (!fPacketQueue || fPacketQueue->GetNodeCount() != kPacketQueuePackets)
        return StepFailed(this, "init", "packet queue of %u packets not allocated",
                          unsigned(kPacketQueuePackets));
    fScopeLeftQueue->ResetQueue();
    fScopeRightQueue->ResetQueue();

    // The meter byte is byte 2 of the frame's status channels, which come first: two of them on
    // FireWire and Thunderbolt, four on USB.
    fMeterByteOffset = GetInputStatusCount() == 2 ? 2 : 8;

    fIsocControlCommand = fProvider ? fProvider->CreateWriteQuadCommand(
                                          kRegIsocControl, com_orvo_driver_FWA_Command::NopCompletionProc,
                                          const_cast<char*>(kIsocControlLabel))
                                    : nullptr;
    if (!fIsocControlCommand)
        return StepFailed(this, "init", "isochronous control command not created");

    // Turned on only after the queues and the command exist, and turned off in free before they
    // go.
    SendBlockReadAddress(true);
    return com_orvo_driver_FWA_BoxDSP::InitHook();
}

void com_orvo_driver_FWA_BoxWithFxDSP::free()
{
    if (fProvider)
        SendBlockReadAddress(false);
    delete fMeterQueue;
    fMeterQueue = nullptr;
    delete fScopeLeftQueue;
    fScopeLeftQueue = nullptr;
    delete fScopeRightQueue;
    fScopeRightQueue = nullptr;
    delete fPacketQueue;
    fPacketQueue = nullptr;
    OSSafeReleaseNULL(fIsocControlCommand);
    com_orvo_driver_FWA_BoxDSP::free();
}

IOLock* com_orvo_driver_FWA_BoxWithFxDSP::QueueLock() const
{
    // The queues are guarded by the device's lock, which the packet writer and the client-side
    // readers share. There is none while the box has no device.
    return fDevice ? fDevice->GetDeviceLock() : nullptr;
}

void com_orvo_driver_FWA_BoxWithFxDSP::TakeScopeReset()
{
    // The relaxed load is a cheap test for the frame path. The exchange then lets just one caller
    // do the reset when the frame side and a client get here together.
    if (!fScopeResetPending.load(std::memory_order_relaxed) || !fScopeResetPending.exchange(false))
        return;
    if (fScopeLeftQueue)
        fScopeLeftQueue->ResetQueue();
    if (fScopeRightQueue)
        fScopeRightQueue->ResetQueue();
}

bool com_orvo_driver_FWA_BoxWithFxDSP::IsFireWire() const
{
    return fProvider && fProvider->GetTransportType() == kTransportFireWire;
}

// ---- registers and the configuration word

UInt32 com_orvo_driver_FWA_BoxWithFxDSP::GetInputStatusCount()
{
    // A box without a provider counts as having two. InitHook derives the place of the meter byte
    // from this number.
    return fProvider && fProvider->GetBusType() == kBusTypeUSB ? 4 : 2;
}

UInt32 com_orvo_driver_FWA_BoxWithFxDSP::GetOutputStatusCount()
{
    return GetInputStatusCount();
}

UInt32 com_orvo_driver_FWA_BoxWithFxDSP::BuildConfigWord()
{
    // The parts are ORed together: word out off, rate bits 0x300 (96000) and clock code 0x01 give
    // 0x301, to which the mute bits are added.
    UInt32 word = fWordOutMode | fRateBits;
    // Following the bus needs a running stream; until then the interface runs on its own clock.
    word |= (fClockCode == GetBusClockBits() && !fStreamingOn) ? 0 : fClockCode;
    if (fDeviceParameters)
        word |= fMuted ? fDeviceParameters->fMutedBits : fDeviceParameters->fUnmutedBits;
    // A new configuration starts the scope afresh.
    fScopeResetPending = true;
    return word;
}

UInt32 com_orvo_driver_FWA_BoxWithFxDSP::GetSampleRateMultiplier()
{
    // Codes 2 and 3 (88200 and 96000) give 2, codes 4 and 5 (176400 and 192000) give 4. The field
    // is compared whole, so nothing but rate bits may be stored in it.
    switch (fRateBits)
    {
    case 0x200:
    case 0x300:
        return 2;
    case 0x400:
    case 0x500:
        return 4;
    default:
        return 1;
    }
}

IOReturn com_orvo_driver_FWA_BoxWithFxDSP::SendExtendedConfig(int value)
{
    return WriteQuadletSync(kRegExtendedConfig, UInt32(value));
}

IOReturn com_orvo_driver_FWA_BoxWithFxDSP::WriteDSPControl(UInt32 value)
{
    return WriteQuadletSync(kRegDSPControl, value);
}

IOReturn com_orvo_driver_FWA_BoxWithFxDSP::WriteBankControl()
{
    return WriteQuadletSync(kRegBankControl, fAudioBankControl);
}

void com_orvo_driver_FWA_BoxWithFxDSP::SetWordOutMode(UInt32 mode)
{
    if (mode == fWordOutMode)
        return;
    // The mode is ORed into the configuration word as it stands, so it must be the register bit
    // itself and not a plain 1.
    fWordOutMode = mode;
    WriteConfigSync();
}

IOReturn com_orvo_driver_FWA_BoxWithFxDSP::WriteAsyncIsocControlWord(UInt32 word)
{
    if (!fIsocControlCommand)
        return kIOReturnNotReady;
    fIsocControlCommand->SetData(word);
    return fIsocControlCommand->Submit();
}

IOReturn com_orvo_driver_FWA_BoxWithFxDSP::SendIsocControlWord(UInt32 value)
{
    UInt32 word = fProvider ? fProvider->GetIsocControlWord(value) : value;
    // Only a request with both start bits is altered. While there is no lock 0x00C00000 goes out
    // as 0x00800000, and WriteCallback sends the lock-found word once the lock bit appears.
    if ((value & kIsocStartBits) == kIsocStartBits && fClockCode == GetBusClockBits() && IsFireWire())
    {
        // Following the bus: start the stream only once the interface has locked to it.
        if (fLastStatusLockBit)
            word |= kIsocStartBits;
        else
            word = (word & ~0x00400000u) | 0x00800000u;
    }
    return WriteQuadletSync(kRegIsocControl, word);
}

void com_orvo_driver_FWA_BoxWithFxDSP::SendVardexPacketReadAddress(bool on)
{
    // All ones in both halves is what the device gets when the address is withdrawn.
    UInt32 high = 0xFFFFFFFF, low = 0xFFFFFFFF;
    if (on)
        GetPseudoAddressSpaceForDeviceToDriverComm(high, low);
    // Laid out byte by byte, most significant first, so the result does not depend on the host's
    // byte order.
    const UInt8 bytes[8] = {UInt8(high >> 24), UInt8(high >> 16), UInt8(high >> 8), UInt8(high),
                            UInt8(low >> 24),  UInt8(low >> 16),  UInt8(low >> 8),  UInt8(low)};
    if (fProvider)
        fProvider->DoBlockWrite(kRegDeviceToHostAddress, bytes, sizeof bytes);
}

// ---- mixer packets

void com_orvo_driver_FWA_BoxWithFxDSP::SetVardexPacket(const VardexPacket* packet)
{
    if (!packet)
        return;
    // An empty write or one longer than the console ever builds would reach the DSP as a
    // malformed packet: refused with a log line, nothing is sent.
    if (packet->byteCount == 0 || packet->byteCount > kMaxPacketBytes)
    {
        StepFailed(this, "mixer packet", "%u data bytes (1 to %u are sent)", unsigned(packet->byteCount),
                   unsigned(kMaxPacketBytes));
        return;
    }
    if (fProvider)
        fProvider->DoBlockWrite(kFxDSPPacketAddress, packet->bytes, packet->byteCount);
}

void com_orvo_driver_FWA_BoxWithFxDSP::UpdateVardexFromDevice(const UInt8* data, UInt32 length)
{
    // The client is set on the work loop: read once.
    void* const client = fVardexClient.load();
    if (!fPacketQueue || !data || length == 0 || !client)
        return;
    // One hold covers the change of client and the new packet, so a reader cannot get in between
    // with the queues half reset.
    FWAScope::LockHeld hold(QueueLock());
    // A new client never sees what was queued for the one before.
    if (client != fQueuedClient)
    {
        fPacketQueue->ResetQueue();
        for (DataQueue* q : {fMeterQueue, fScopeLeftQueue, fScopeRightQueue})
            if (q)
                q->ResetQueue();
        fQueuedClient = client;
    }
    fPacketQueue->EnQueue(data, length, true);
}

void com_orvo_driver_FWA_BoxWithFxDSP::GetVardexPacket(VardexPacket* packet)
{
    if (!packet || !fPacketQueue)
        return;
    FWAScope::LockHeld hold(QueueLock());
    // DeQueue is limited to the size of the caller's array, and the count it returns is passed on
    // as the packet's length.
    packet->byteCount = fPacketQueue->DeQueue(packet->bytes, sizeof packet->bytes);
}

// ---- meters and scope

void com_orvo_driver_FWA_BoxWithFxDSP::UpdateLevelMeter(const UInt8* frame)
{
    if (!frame)
        return;
    if (fMeterQueue)
        fMeterQueue->AddBytetoQueue(frame[fMeterByteOffset]);
    UpdateScopeData(frame);
}

void com_orvo_driver_FWA_BoxWithFxDSP::UpdateScopeData(const UInt8* frame)
{
    if (!fScopeEnabled || !frame || !fScopeLeftQueue || !fScopeRightQueue)
        return;
    // Has to come before the free space is tested, since a pending reset changes it.
    TakeScopeReset();
    // More than 2 means that a whole 3-byte sample fits. When it does not, both queues are emptied
    // and this frame is dropped, which keeps left and right in step.
    if (fScopeRightQueue->GetFreeSpaceinQueue() > kScopeSampleBytes - 1)
    {
        fScopeLeftQueue->AddToQueue(frame + fScopeSampleOffset, kScopeSampleBytes);
        fScopeRightQueue->AddToQueue(frame + fScopeSampleOffset + kScopeSampleBytes, kScopeSampleBytes);
    }
    else
    {
        fScopeLeftQueue->ResetQueue();
        fScopeRightQueue->ResetQueue();
    }
}

void com_orvo_driver_FWA_BoxWithFxDSP::UpdateLevelMeters(const UInt8* first, SInt32 count, SInt32 stride)
{
    if (!first || count <= 0)
        return;
    // Bytes that do not fit are dropped, as a frame at a time drops them.
    if (fMeterQueue)
        fMeterQueue->GatherToQueue(first + fMeterByteOffset, stride, count, 1);
    if (!fScopeEnabled || !fScopeLeftQueue || !fScopeRightQueue)
        return;
    TakeScopeReset();
    const UInt8* frame = first + fScopeSampleOffset;
    while (count > 0)
    {
        // The frames whose samples fit in the right queue; the frame after them empties both.
        SInt32 fit = fScopeRightQueue->GetFreeSpaceinQueue() / kScopeSampleBytes;
        // Follows the single-frame rule: the frame that finds no room is lost, and the ones after
        // it go into empty queues.
        if (fit == 0)
        {
            fScopeLeftQueue->ResetQueue();
            fScopeRightQueue->ResetQueue();
            frame += stride;
            --count;
            continue;
        }
        // With 20 bytes free and 10 frames to add, 20 / 3 = 6 frames go in. If nobody drains
        // meanwhile, the 2 bytes left make the next pass empty the queues and drop the seventh
        // frame, and the last three are then stored.
        fit = fit < count ? fit : count;
        if (fScopeLeftQueue->GetFreeSpaceinQueue() >= fit * kScopeSampleBytes)
        {
            fScopeLeftQueue->GatherToQueue(frame, stride, fit, kScopeSampleBytes);
            fScopeRightQueue->GatherToQueue(frame + kScopeSampleBytes, stride, fit, kScopeSampleBytes);
        }
        else
            // The left queue fills first (they are drained together, so only after a fault):
            // frame by frame, as the single-frame rule adds what fits.
            for (SInt32 f = 0; f < fit; ++f)
            {
                fScopeLeftQueue->AddToQueue(frame + ptrdiff_t(f) * stride, kScopeSampleBytes);
                fScopeRightQueue->AddToQueue(frame + ptrdiff_t(f) * stride + kScopeSampleBytes,
                                             kScopeSampleBytes);
            }
        // Widened before multiplying, so the product is not formed in 32 bits where pointers are
        // 64 bits wide.
        frame += ptrdiff_t(fit) * stride;
        count -= fit;
    }
}

SInt32 com_orvo_driver_FWA_BoxWithFxDSP::FxWatcherClient::FrameBytesUsed()
{
    // The number of leading frame bytes that are read. With the meter byte at offset 2 and the
    // scope at offset 8, the meter needs 3 and the scope 8 + 6 = 14, so the answer is 14.
    const SInt32 meter = fFxBox->fMeterByteOffset + 1;
    const SInt32 scope = fFxBox->fScopeEnabled ? fFxBox->fScopeSampleOffset + 2 * kScopeSampleBytes : 0;
    return meter > scope ? meter : scope;
}

void com_orvo_driver_FWA_BoxWithFxDSP::GetLevelMeterPacket(const LevelMeterPacketRequest* request,
                                                           LevelMeterPacketResults* results)
{
    if (!results)
        return;
    // Set before the checks, so each early return reads as an empty result.
    results->byteCount = 0;
    if (!request || !fMeterQueue)
        return;
    FWAScope::LockHeld hold(QueueLock());
    // All or nothing: when fewer bytes are queued than wanted, none are taken and they stay for a
    // later call.
    if (request->bytesWanted > UInt32(fMeterQueue->GetUsedSpaceinQueue()))
        return;
    const UInt32 n =
        request->bytesWanted < sizeof results->bytes ? request->bytesWanted : sizeof results->bytes;
    const SInt32 copied = fMeterQueue->RemovefromQueue(results->bytes, SInt32(n));
    // Skips further bytes behind those just copied, by the number the client asked for.
    fMeterQueue->ThrowOutNextNElements(request->discardAfterRead);
    results->byteCount = UInt32(copied);
}

void com_orvo_driver_FWA_BoxWithFxDSP::GetScopeData(ScopePacket* packet)
{
    if (!packet)
        return;
    packet->bytesPerChannel = 0;
    FWAScope::LockHeld hold(QueueLock());
    // Done before the fill level is tested, so samples from before a configuration change are not
    // handed out.
    TakeScopeReset();
    // Both channels must hold a whole record, or the two halves would come from different frames.
    if (!fScopeLeftQueue || !fScopeRightQueue ||
        fScopeLeftQueue->GetUsedSpaceinQueue() < SInt32(kScopeBytesPerChannel) ||
        fScopeRightQueue->GetUsedSpaceinQueue() < SInt32(kScopeBytesPerChannel))
        return;
    fScopeLeftQueue->RemovefromQueue(packet->left, kScopeBytesPerChannel);
    fScopeRightQueue->RemovefromQueue(packet->right, kScopeBytesPerChannel);
    packet->bytesPerChannel = kScopeBytesPerChannel;
}

// ---- the sequencer mixer overlay

bool com_orvo_driver_FWA_BoxWithFxDSP::IsClientSequencerVardex(void* client)
{
    // Asking also claims: with no owner recorded, the caller becomes the owner. It stays so until
    // MaybeRemoveSequencerVardex is called with the same client.
    if (!fSequencerClient)
    {
        fSequencerClient = client;
        return true;
    }
    return fSequencerClient == client;
}

void com_orvo_driver_FWA_BoxWithFxDSP::MaybeRemoveSequencerVardex(void* client)
{
    // Only the owner can take the overlay down. Null is refused by itself because it would equal
    // the field when nobody owns the overlay.
    if (!client || client != fSequencerClient)
        return;
    fSequencerClient = nullptr;
    EnableSequencerVardex(false);
    ResetSequencerVardex();
    fOverlayEnabled = false;
}

void com_orvo_driver_FWA_BoxWithFxDSP::EnableSequencerVardex(bool on)
{
    WriteDSPControl(on ? kOverlayEnable : kOverlayDisable);
    fOverlayEnabled = on;
}

void com_orvo_driver_FWA_BoxWithFxDSP::ResetSequencerVardex()
{
    // Only the active flags are cleared; the stored assign, fader and pan values stay in the
    // entries.
    for (OverlayEntry& e : fOverlay)
        e.fActive = false;
    WriteDSPControl(kOverlayReset);
}

void com_orvo_driver_FWA_BoxWithFxDSP::SetSequencerVardex(UInt32 slot, UInt32 assign, UInt32 fader,
                                                          UInt32 pan)
{
    // The slot comes from a client's "Input": only the table's 32 entries exist.
    if (slot >= kOverlaySlots)
    {
        StepFailed(this, "sequencer overlay", "slot %u beyond %u", unsigned(slot), unsigned(kOverlaySlots));
        return;
    }
    OverlayEntry& e = fOverlay[slot];
    if (assign == kOverlayRemove)
    {
        if (!e.fActive)
            return;
        // Cleared before the call, because GoSetSequencerVardex looks at this flag to decide on
        // sending the removal word.
        e.fActive = false;
        GoSetSequencerVardex(slot, assign, fader, pan);
        return;
    }
    e.fActive = true;
    if (assign != kKeep)
        e.fAssign = assign;
    if (fader != kKeep)
        e.fFader = fader;
    if (pan != kKeep)
        e.fPan = pan;
    // Passes the arguments and not the stored values, so parameters marked kKeep cause no write to
    // the device.
    GoSetSequencerVardex(slot, assign, fader, pan);
}

void com_orvo_driver_FWA_BoxWithFxDSP::GoSetSequencerVardex(UInt32 slot, UInt32 assign, UInt32 fader,
                                                            UInt32 pan)
{
    if (slot >= kOverlaySlots)
        return;
    // The slot number sits above the low byte: slot 5 gives 0x500. That leaves the low byte free
    // for the assign value.
    const UInt32 at = slot << 8;
    if (!fOverlay[slot].fActive)
    {
        WriteDSPControl(kOverlayRemoved | at);
        return;
    }
    if (assign != kKeep)
        WriteDSPControl(kOverlayAssign | at | (assign & 0xFF));
    // A fader value takes a whole word, so it follows its command in a second write; the order of
    // the two must be kept. Pan works the same way.
    if (fader != kKeep)
    {
        WriteDSPControl(kOverlayFader | at);
        WriteDSPControl(fader);
    }
    if (pan != kKeep)
    {
        WriteDSPControl(kOverlayPan | at);
        WriteDSPControl(pan);
    }
}

// ---- indicators and status

void com_orvo_driver_FWA_BoxWithFxDSP::SetSMPTELockTachState(UInt32 state)
{
    UInt32 value = kIndicatorOther;
    // Bit 0x2 is the address source of the SMPTE entry in the two-bank table. With another source
    // the indicator shows kIndicatorOther whatever the state.
    if (GetAddressSource() & 0x2)
    {
        if (state == 1)
            value = kIndicatorSMPTELocked;
        else if (state == 2)
            value = kIndicatorSMPTEFreewheel;
    }
    // Only a change is sent, so repeated reports of the same state cause no bus traffic.
    if (value == fSMPTELockTachState)
        return;
    fSMPTELockTachState = value;
    if (fTaskBitsCommand)
    {
        fTaskBitsCommand->SetData(value);
        fTaskBitsCommand->Submit();
    }
}

void com_orvo_driver_FWA_BoxWithFxDSP::SetLockedUpHook(bool locked)
{
    if (!locked)
        return;
    WriteQuadletSync(kRegTaskBits, kIndicatorSyncLocked);
    WriteQuadletSync(kRegTaskBits, kIndicatorSyncLockedSecond);
}

void com_orvo_driver_FWA_BoxWithFxDSP::WriteCallback(UInt32 word)
{
    // A set top bit means that the word carries no status, so even its lock bit is ignored.
    if (word & kStatusNotStatus)
        return;
    // A factory reset takes precedence: restart bits in the same word are not acted on.
    if (word & kStatusFactoryReset)
    {
        if (fDevice)
            fDevice->FactoryResetHappened();
    }
    else if ((word & kStatusRestart) && fStreamingOn && fEngine && fEngine->GetAudioSyncRunning())
        RequestRestart();

    // The old value is saved before the field is overwritten, because the steps below act only
    // when the lock changes. SendIsocControlWord reads the field too.
    const UInt32 lock = word & kStatusLock;
    const UInt32 previous = fLastStatusLockBit;
    fLastStatusLockBit = lock;
    if (previous && !lock)
    {
        // IsFireWire is true only with a provider, so fProvider needs no check of its own.
        if (IsFireWire() && fStreamingOn)
            WriteAsyncIsocControlWord(fProvider->GetIsocControlWord(kIsocLockLost));
    }
    else if (!previous && lock)
    {
        // When the box follows the bus, this lock is what SendIsocControlWord was waiting for.
        // With another clock source a running stream is restarted instead.
        if (fClockCode == GetBusClockBits())
        {
            if (IsFireWire())
                WriteAsyncIsocControlWord(fProvider->GetIsocControlWord(kIsocLockFound));
        }
        else if (fStreamingOn)
            RequestRestart();
    }

    // Tested apart from the branches above, since one word can report several events. In the
    // scheme class this submits the asynchronous register reads.
    if (word & kStatusMixChanged)
        UpdateInterestingMixParams();
    // The whole top byte is passed on, so the mix-changed and factory-reset bits show up in it as
    // 0x40 and 0x10.
    if (Gestalt(7))
        HandlePedalState(UInt8(word >> 24));
}

InputBufferWatcher* com_orvo_driver_FWA_BoxWithFxDSP::NewInputBufferWatcher()
{
    const bool usb = fProvider && fProvider->GetBusType() == kBusTypeUSB;
    return new (std::nothrow) InputBufferWatcherFxDSP(&fFxWatcherClient, &fFxWatcherClient, usb);
}

// ---- assignments

namespace
{
// Bits of the optical/phones word.
constexpr UInt32 kListenback = 0x00400000;
constexpr UInt32 kTalkback = 0x00800000;
} // namespace

void com_orvo_driver_FWA_BoxWithFxDSP::SetOpticalMode(bool, int)
{
    // The word is rebuilt from the stored assignments, not from the arguments.
    WriteOpticalPhones();
    NumVardexInputsChanged();
}

void com_orvo_driver_FWA_BoxWithFxDSP::SetPhonesAssign(UInt32 source)
{
    if (source == fPhonesAssign)
        return;
    fPhonesAssign = source & 0xF;
    WriteOpticalPhones();
}

void com_orvo_driver_FWA_BoxWithFxDSP::SetMainOutsAssign(UInt32 value)
{
    if (value == fMainOutsAssign)
        return;
    // Stored before the write, as WriteOpticalPhones takes its value from the field. The engine
    // hears of it last.
    fMainOutsAssign = value;
    WriteOpticalPhones();
    if (fEngine)
        fEngine->SetMainOutsAssign(value);
}

void com_orvo_driver_FWA_BoxWithFxDSP::SetReturnAssign(UInt32 value)
{
    if (value == fReturnAssign)
        return;
    fReturnAssign = value;
    WriteOpticalPhones();
    if (fEngine)
        fEngine->SetReturnAssign(value);
}

IOReturn com_orvo_driver_FWA_BoxWithFxDSP::WriteOpticalPhones()
{
    // Each assignment is held already in its place in the word: phones 0x3 and main outputs 0x20
    // give 0x23, plus the return bits the mask lets through.
    UInt32 word = (fPhonesAssign & 0xF) | (fMainOutsAssign & 0xF0) | (fReturnAssign & ReturnMask());
    // The two flags are added only for models that carry talkback in this register.
    if (TalkbackInOpticalPhones() && MixerState().GetListenbackActive())
        word |= kListenback;
    if (TalkbackInOpticalPhones() && MixerState().GetTalkbackActive())
        word |= kTalkback;
    return WriteQuadletSync(kRegOpticalPhonesWord, word);
}

void com_orvo_driver_FWA_BoxWithFxDSP::TellEngineAssignments()
{
    // The engine is used without a test here, so callers must make sure there is one.
    fEngine->SetPhonesAssign(fPhonesAssign);
    fEngine->SetMainOutsAssign(fMainOutsAssign);
    fEngine->SetReturnAssign(fReturnAssign);
}

bool com_orvo_driver_FWA_BoxWithFxDSP::TakeAssignments(UInt32 value)
{
    // Takes values that come from the device, so nothing is written back. The result tells the
    // caller whether there is a change to pass on to the engine.
    const UInt32 phones = value & 0xF, main = value & 0xF0, ret = value & ReturnMask();
    if (phones == fPhonesAssign && main == fMainOutsAssign && ret == fReturnAssign)
        return false;
    fPhonesAssign = phones;
    fMainOutsAssign = main;
    fReturnAssign = ret;
    return true;
}

void com_orvo_driver_FWA_BoxWithFxDSP::TakeBanks(UInt32 word, UInt32 workEvent)
{
    // Stores the word, its S/MUX setting and the new positions, but leaves the streams and the
    // engine to the work event, where TellEngineBanks can finish the job.
    if (word == fAudioBankControl)
        return;
    fAudioBankControl = word;
    fSMUXSetting = SMUXFor(word);
    SetupStrmFwIds();
    RequestWorkEvent(workEvent);
}

void com_orvo_driver_FWA_BoxWithFxDSP::TellEngineBanks()
{
    // Streams are laid out before the engine is told of the banks. An engine is required here.
    SetupStreams();
    fEngine->SetAudioBankControl(fAudioBankControl);
    fEngine->SetSMUXSetting(fSMUXSetting);
}

// ---- clock source names

void com_orvo_driver_FWA_BoxWithFxDSP::CopyName(char* out, unsigned length, const char* name)
{
    if (!out || !length)
        return;
    // At most 16 characters are used and the rest of the buffer is zeroed: a 10-character name in
    // 16 bytes gets 6 zeros. A name that fills the buffer has no terminator, so readers must go by
    // the length.
    const size_t n = strnlen(name, 16);
    const size_t copied = n < length ? n : length;
    std::memcpy(out, name, copied);
    if (copied < length)
        std::memset(out + copied, 0, length - copied);
}

void com_orvo_driver_FWA_BoxWithFxDSP::DetermineClockSourceName(char* name, unsigned length, int id,
                                                                unsigned index)
{
    if (!name || !length || !fEngine || !fClockControl)
        return;
    // IDs with 1 in the top byte, such as 0x01000000 in the two-bank table, are named by the base
    // class; the others by their table index.
    if ((UInt32(id) & 0xFF000000) == 0x01000000)
    {
        com_orvo_driver_FWA_BoxDSP::DetermineClockSourceName(name, length, id, index);
        return;
    }
    EntryName(index, name, length);
}

void com_orvo_driver_FWA_BoxWithFxDSP::GetNthClockSource(unsigned n, int& id, char* name, unsigned length)
{
    // n counts available entries only: with entries 0, 1 and 6 available, n = 2 gives entry 6. If
    // n is too large, id and name keep the caller's values.
    unsigned seen = 0;
    for (UInt32 i = 0; i < fClockSources.fCount; i++)
    {
        if (!fClockSources.fEntries[i].fAvailable)
            continue;
        if (seen++ == n)
        {
            EntryName(i, name, length);
            id = int(fClockSources.fEntries[i].fID);
            return;
        }
    }
}
