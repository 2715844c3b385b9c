// The engine's side of the 'PIUC' methods and of the blocks it shares with user space: the
// operations behind the numbered methods, the transport status written at every buffer
// boundary, and the list of plug-in clients that notifications go to.
#include <cstddef>
#include <cstring>

#include "support/DriverLog.h"
#include "engine/EngineInternal.h"
#include "engine/EngineSharedState.h"
#include "engine/SmpteManager.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_UserClient.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSContainers.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

namespace
{
// The talkback switches return this code when an argument or the box is missing; the argument
// checks of the other methods here answer kIOReturnBadArgument.
constexpr IOReturn kIOReturnIOErrorCode = 0xE00002CA;

using FWAEngineInternal::Gate;
using FWAEngineInternal::Store;
using FWAEngineInternal::ToBig32;
using FWAEngineInternal::ToBig64;

using FWADriverLog::StepFailed;
using FWADriverLog::StepFailedIn;
using FWADriverLog::StepFailedWith;
using SharedStateLocked = FWAScope::LockHeld;
} // namespace

// ---- operations behind the methods

IOReturn com_orvo_driver_FWA_Engine::ReadLevelMeters(const FireWireLevelMeterRequest* request,
                                                     FireWireLevelMeterResults* results)
{
    if (!request || !results)
        return StepFailedWith(this, "ReadLevelMeters (missing argument)", kIOReturnBadArgument);
    *results = {};
    // Mix buses 0-3; any other value means bus 0.
    FireWireLevelMeterRequest r = *request;
    // The correction is made in the local copy, so the caller's request keeps its value: mixBus 3
    // goes through unchanged, 4 is sent to the box as 0.
    if (r.mixBus > 3)
        r.mixBus = 0;
    // The gate stays closed until the enclosing block ends. Methods that have more to do after the
    // box call give it a block of its own.
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->ReadLevelMeters(&r, results);
    // With no box attached this is still a success, and the caller gets the zeroed record from
    // above.
    return kIOReturnSuccess;
}

// Lets one client at a time own the frame rate and applies a new rate or format. While client A
// owns it, a call from B changes nothing and gets A's ownerInfo with accepted left at 0. While
// nobody owns it, a client may change the rate without claiming it.
IOReturn com_orvo_driver_FWA_Engine::SetFrameRate(com_orvo_driver_FWA_UserClient* client,
                                                  const SetFrameRateRequest* request,
                                                  SetFrameRateResults* results)
{
    // The whole record is written in every case, so no caller memory is handed back.
    if (results)
        *results = {};
    SmpteManager* manager = GetSmpteManager();
    // This test comes before the argument check, so an engine without a manager answers
    // kIOReturnUnsupported even when the request is missing.
    if (!manager)
        return kIOReturnUnsupported; // no time code: nobody becomes the owner
    if (!request || !results)
        return StepFailedWith(this, "SetFrameRate (missing argument)", kIOReturnBadArgument);
    // Held to the end of the method, so the owner test, the claim and the rate change form one
    // step against other holders of the engine gate. The device gate is taken inside it further
    // down.
    Gate engineGate(workLoop);
    if (fFrameRateOwner && fFrameRateOwner != client)
    {
        std::memcpy(results->ownerInfo, fFrameRateOwnerInfo, sizeof results->ownerInfo);
        // Being refused is not an error code: the caller has to look at accepted, which is still
        // 0, and can name the owner from ownerInfo.
        return kIOReturnSuccess;
    }
    if (request->claim)
    {
        // A claim by the present owner also comes here and simply replaces its text. The last byte
        // is forced to zero because the text comes from the client and may fill the whole array.
        fFrameRateOwner = client;
        std::memcpy(fFrameRateOwnerInfo, request->ownerInfo, sizeof fFrameRateOwnerInfo);
        fFrameRateOwnerInfo[sizeof fFrameRateOwnerInfo - 1] = 0;
    }
    else if (fFrameRateOwner == client)
    {
        // Giving up ownership does not end the call: a rate or format in the same request is still
        // applied below.
        fFrameRateOwner = nullptr;
        std::memset(fFrameRateOwnerInfo, 0, sizeof fFrameRateOwnerInfo);
    }
    // Takes back the format that BadSMPTEFormatDetected reports in this word while an owner is
    // set.
    WriteTransportWord(offsetof(HardwareTransportStatus, timeCodeFormatStatus), kTimeCodeFormatNone);
    // accepted says that no other client owns the rate. Whether the codes were valid and the
    // manager took them is told by the return value.
    results->accepted = 1;
    const UInt32 rate = request->frameRate;
    const UInt32 format = request->frameFormat;
    // Codes beyond the tables are refused before anything changes.
    if ((rate != kFrameRateKeep && rate > OrvoCoreAudio::kFrameRate23976) ||
        (format != kFrameRateKeep && format > OrvoCoreAudio::kFrameFormat30))
        return kIOReturnBadArgument;
    // kFrameRateKeep is the "leave as is" code for both fields. Asking for the values already in
    // use counts as no change, so neither the manager is set nor the plug-ins notified.
    const bool newRate = rate != kFrameRateKeep && rate != manager->GetFrameRate();
    const bool newFormat = format != kFrameRateKeep && format != manager->GetFrameFormat();
    if (!newRate && !newFormat)
        return kIOReturnSuccess;
    // The manager takes rate and format together, so a field marked keep is filled from its
    // current setting. A request with a new format and kFrameRateKeep as the rate sends the new
    // format with the present rate.
    const UInt32 useRate = rate != kFrameRateKeep ? rate : manager->GetFrameRate();
    const UInt32 useFormat = format != kFrameRateKeep ? format : manager->GetFrameFormat();
    IOReturn r = kIOReturnSuccess;
    {
        // The block opens the device gate again before the properties are updated and the plug-ins
        // notified.
        DEVICE_GATE;
        r = IOReturn(manager->SetFrameRate(useRate, useFormat, useFormat == OrvoCoreAudio::kFrameFormatDrop));
    }
    if (r == kIOReturnSuccess)
    {
        UpdateSMPTEProperties();
        NotifyPlugIn(2, 0x20);
    }
    return r;
}

// The word argument is ignored; the state travels in the shared block, whose own memory is handed
// to the box without a copy.
IOReturn com_orvo_driver_FWA_Engine::PushVardexState(VardexStateWord*)
{
    // The box may adjust the block (talkback dimming) and writes the changed parts; its mixer
    // copies and the hardware are only touched with the device gate closed.
    if (!fVardexState)
        return StepFailedWith(this, "PushVardexState (no shared state block)", kIOReturnError);
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->PushVardexState(static_cast<VardexState*>(fVardexState->getBytesNoCopy()));
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::GetVardexState(VardexStateWord* word)
{
    if (!word)
        return StepFailedWith(this, "GetVardexState (missing argument)", kIOReturnBadArgument);
    *word = {};
    if (!fVardexState)
        return StepFailedWith(this, "GetVardexState (no shared state block)", kIOReturnError);
    // The caller's word was cleared before the block was checked, so a missing block also leaves
    // changed at 0.
    DEVICE_GATE;
    if (fBoxServices)
    {
        UInt32 pending = 0;
        // The box works directly on the shared block, while pending comes back through the
        // caller's word. Without a box, changed stays 0 and the block is left as it was.
        fBoxServices->GetVardexState(static_cast<VardexState*>(fVardexState->getBytesNoCopy()), pending);
        word->changed = pending;
    }
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::GetPresetNames(PresetNames* names)
{
    if (!names)
        return StepFailedWith(this, "GetPresetNames (missing argument)", kIOReturnBadArgument);
    *names = {};
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->GetPresetNames(names);
    // Every name stays terminated within its slot, whatever the box wrote.
    for (auto& slot : names->names)
        slot[kPresetNameSlotSize - 1] = 0;
    return kIOReturnSuccess;
}

namespace
{
// Selects which box setter SwitchTalkback calls, so the three public methods share one set of
// checks and locks.
enum class TalkbackSwitch
{
    kTalkback,
    kListenback,
    kLink,
};
} // namespace

// Common body of the three switch methods, which differ only in the selector they pass. On failure
// results is not written, so done is set only after the setter has been called.
static IOReturn SwitchTalkback(FWAEngineBoxServices* box, FWAEngineDeviceServices* device, IOLock* lock,
                               TalkbackSwitch which, const SetTalkbackControlRequest* request,
                               SetTalkbackControlResults* results)
{
    if (!results || !box || !request)
    {
        // When both the box and an argument are missing, the log names the box.
        StepFailedIn("com_orvo_driver_FWA_Engine", "talkback switch", box ? "missing argument" : "no box");
        return kIOReturnIOErrorCode;
    }
    // Switching rewrites the mixer, so the device gate is closed as for every register write;
    // the talkback lock inside it keeps the three switches apart.
    Gate deviceGate(device ? device->GetDeviceWorkLoop() : nullptr);
    // Taken after the device gate and, being declared later, released before it. Code that needs
    // both must keep this order, or two threads could each wait for the other.
    SharedStateLocked talkback(lock);
    const UInt32 on = request->on;
    switch (which)
    {
    case TalkbackSwitch::kTalkback:
        box->SetTalkbackActive(on);
        break;
    case TalkbackSwitch::kListenback:
        box->SetListenbackActive(on);
        break;
    case TalkbackSwitch::kLink:
        box->SetTbLink(on);
        break;
    }
    results->done = 1;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::SetTalkbackControl(com_orvo_driver_FWA_UserClient*,
                                                        const SetTalkbackControlRequest* request,
                                                        SetTalkbackControlResults* results)
{
    return SwitchTalkback(fBoxServices, fDeviceServices, fTalkbackLock, TalkbackSwitch::kTalkback, request,
                          results);
}

IOReturn com_orvo_driver_FWA_Engine::SetListenbackControl(com_orvo_driver_FWA_UserClient*,
                                                          const SetTalkbackControlRequest* request,
                                                          SetTalkbackControlResults* results)
{
    return SwitchTalkback(fBoxServices, fDeviceServices, fTalkbackLock, TalkbackSwitch::kListenback, request,
                          results);
}

IOReturn com_orvo_driver_FWA_Engine::SetTbLinkControl(com_orvo_driver_FWA_UserClient*,
                                                      const SetTalkbackControlRequest* request,
                                                      SetTalkbackControlResults* results)
{
    return SwitchTalkback(fBoxServices, fDeviceServices, fTalkbackLock, TalkbackSwitch::kLink, request,
                          results);
}

// The state queries from here to GetListenbackInputChnl take the engine gate, not the device gate
// that the switches use, and ignore which client asks.
bool com_orvo_driver_FWA_Engine::GetTalkbackActive(com_orvo_driver_FWA_UserClient*)
{
    Gate engineGate(workLoop);
    return fBoxServices && fBoxServices->GetTalkbackActive();
}

bool com_orvo_driver_FWA_Engine::GetListenbackActive(com_orvo_driver_FWA_UserClient*)
{
    Gate engineGate(workLoop);
    return fBoxServices && fBoxServices->GetListenbackActive();
}

bool com_orvo_driver_FWA_Engine::GetTbLinkActive(com_orvo_driver_FWA_UserClient*)
{
    Gate engineGate(workLoop);
    return fBoxServices && fBoxServices->GetTbLink();
}

UInt32 com_orvo_driver_FWA_Engine::GetTalkbackInputChnl(com_orvo_driver_FWA_UserClient*)
{
    Gate engineGate(workLoop);
    // No box gives 0, which the caller cannot tell from a box that reports 0.
    return fBoxServices ? fBoxServices->GetTalkbackInputChnl() : 0;
}

UInt32 com_orvo_driver_FWA_Engine::GetListenbackInputChnl(com_orvo_driver_FWA_UserClient*)
{
    Gate engineGate(workLoop);
    return fBoxServices ? fBoxServices->GetListenbackInputChnl() : 0;
}

IOReturn com_orvo_driver_FWA_Engine::PushTalkbackState(const TalkbackState* state)
{
    if (!state)
        return StepFailedWith(this, "PushTalkbackState (missing argument)", kIOReturnBadArgument);
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->SetTalkbackState(state);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::GetTalkbackState(TalkbackState* state)
{
    if (!state)
        return StepFailedWith(this, "GetTalkbackState (missing argument)", kIOReturnBadArgument);
    // Clears padding as well as fields, so with no box nothing left over in the buffer goes back
    // to the caller.
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->GetTalkbackState(state);
    return kIOReturnSuccess;
}

// The result record is only zeroed; the outcome of the write is the return code. Without a box
// nothing is written and the answer is success.
IOReturn com_orvo_driver_FWA_Engine::WriteQuadlet(const WriteQuadletRequest* request,
                                                  WriteQuadletResult* result)
{
    if (!request || !result)
        return StepFailedWith(this, "WriteQuadlet (missing argument)", kIOReturnBadArgument);
    *result = {};
    DEVICE_GATE;
    // A register write the interface did not take is the caller's to know.
    return fBoxServices ? fBoxServices->WriteQuadletSync(request->address, request->value) : kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::ReadQuadlet(const ReadQuadletRequest* request, ReadQuadletResult* result)
{
    if (!request || !result)
        return StepFailedWith(this, "ReadQuadlet (missing argument)", kIOReturnBadArgument);
    *result = {};
    DEVICE_GATE;
    if (!fBoxServices)
        return kIOReturnSuccess;
    // A failed read answers its error (the value stays 0), not a 0 that looks read.
    UInt32 value = 0;
    // Reads into a local, so whatever a failed read leaves there does not reach the result.
    const IOReturn r = fBoxServices->ReadQuadletSync(request->address, value);
    if (r == kIOReturnSuccess)
        result->value = value;
    return r;
}

IOReturn com_orvo_driver_FWA_Engine::SetVardexPacket(const VardexPacket* packet)
{
    // The count comes from the client: more than the record holds is refused.
    if (!packet)
        return StepFailedWith(this, "SetVardexPacket (missing argument)", kIOReturnBadArgument);
    // Checked before the gate is closed and before the box sees the packet. A count of exactly
    // kVardexPacketMaxBytes is accepted; one more is refused, not shortened.
    if (packet->byteCount > kVardexPacketMaxBytes)
    {
        StepFailed(this, "SetVardexPacket", "byte count %u beyond %u", unsigned(packet->byteCount),
                   unsigned(kVardexPacketMaxBytes));
        return kIOReturnBadArgument;
    }
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->SetVardexPacket(packet);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::GetVardexPacket(VardexPacket* packet)
{
    if (!packet)
        return StepFailedWith(this, "GetVardexPacket (missing argument)", kIOReturnBadArgument);
    *packet = {};
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->GetVardexPacket(packet);
    // Here the count comes from the box, so it is cut to the limit instead of refused; a reader
    // can use it as the length of the data.
    if (packet->byteCount > kVardexPacketMaxBytes)
        packet->byteCount = kVardexPacketMaxBytes;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::GetLevelMeterPacket(const LevelMeterPacketRequest* request,
                                                         LevelMeterPacketResults* results)
{
    if (!request || !results)
        return StepFailedWith(this, "GetLevelMeterPacket (missing argument)", kIOReturnBadArgument);
    *results = {};
    // The box never hands out more than the record holds.
    LevelMeterPacketRequest r = *request;
    // Only the copy is cut: asking for one byte more than the array holds becomes a request for
    // the full array.
    if (r.bytesWanted > sizeof results->bytes)
        r.bytesWanted = sizeof results->bytes;
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->GetLevelMeterPacket(&r, results);
    // The answer is limited separately, because the count the box writes need not follow the size
    // it was asked for.
    if (results->byteCount > sizeof results->bytes)
        results->byteCount = sizeof results->bytes;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::GetBandwidthRequirements(BandwidthResults* results)
{
    if (!results)
        return StepFailedWith(this, "GetBandwidthRequirements (missing argument)", kIOReturnBadArgument);
    *results = {};
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->GetBandwidthRequirements(results);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::GetScopeData(ScopePacket* packet)
{
    if (!packet)
        return StepFailedWith(this, "GetScopeData (missing argument)", kIOReturnBadArgument);
    *packet = {};
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->GetScopeData(packet);
    // This limit applies to each channel's share of the record, not to the packet as a whole.
    if (packet->bytesPerChannel > kScopeBytesPerChannel)
        packet->bytesPerChannel = kScopeBytesPerChannel;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Engine::LoadPreset(UInt32 index)
{
    DEVICE_GATE;
    if (fBoxServices)
        fBoxServices->LoadPreset(index);
    return kIOReturnSuccess;
}

// ---- transport status

void com_orvo_driver_FWA_Engine::SetHardwareSampleNumber(SInt64 sampleNumber)
{
    // State 2 waits for fTransportDeadline, given in mach_absolute_time units. The move to 3
    // happens only when this method runs, and since the state 3 test follows, the same call
    // already publishes the offset.
    if (fTransportState == 2 && mach_absolute_time() >= fTransportDeadline)
        fTransportState = 3;
    if (fTransportState == 3)
    {
        const UInt32 loops = status ? status->fCurrentLoopCount : 0;
        // Both factors are widened first, so the product does not wrap at 32 bits; with 4096
        // frames per buffer that would happen after 1048576 loops. Ten loops of 4096 frames give
        // 40960 played, so sample number 41000 has offset 40 and 40900 has offset -60. Without a
        // status block the offset equals the sample number.
        const UInt64 played = UInt64(loops) * UInt64(UInt32(numSampleFramesPerBuffer));
        const SInt64 offset = sampleNumber - static_cast<SInt64>(played);
        // Each field is stored twice, in native order in fTransportStatus and big-endian in
        // fTransportStatusBE; a new field needs both. Outside state 3 this method leaves the last
        // offset standing.
        Store<SInt64>(fTransportStatus, offsetof(HardwareTransportStatus, sampleOffset), offset);
        Store<UInt64>(fTransportStatusBE, offsetof(HardwareTransportStatus, sampleOffset),
                      ToBig64(static_cast<UInt64>(offset)));
    }
    Store<SInt64>(fTransportStatus, offsetof(HardwareTransportStatus, hardwareSampleNumber), sampleNumber);
    Store<UInt64>(fTransportStatusBE, offsetof(HardwareTransportStatus, hardwareSampleNumber),
                  ToBig64(static_cast<UInt64>(sampleNumber)));
    // Each member is read once, so both blocks get the same value even if it changes meanwhile.
    const UInt32 state = fTransportState, parameter = fTransportParameter;
    Store<UInt32>(fTransportStatus, offsetof(HardwareTransportStatus, transportState), state);
    Store<UInt32>(fTransportStatusBE, offsetof(HardwareTransportStatus, transportState), ToBig32(state));
    Store<UInt32>(fTransportStatus, offsetof(HardwareTransportStatus, transportParameter), parameter);
    Store<UInt32>(fTransportStatusBE, offsetof(HardwareTransportStatus, transportParameter),
                  ToBig32(parameter));
}

void com_orvo_driver_FWA_Engine::SetExternalTransportAvailable(bool available)
{
    // Repeating the current value must not reset a transport that is running. On a real change the
    // flag is stored first, so the reset already works with the new value.
    if (available == fTransportAvailable)
        return;
    fTransportAvailable = available;
    ResetExternalTransportState();
}

// The result says whether the report is settled, not whether the rate changed: true also covers no
// manager, an owner in charge and an unknown format. Only false makes the device ask again.
bool com_orvo_driver_FWA_Engine::BadSMPTEFormatDetected(UInt32 format, bool dropFrame)
{
    SmpteManager* manager = GetSmpteManager();
    if (!manager)
        return true;
    if (fFrameRateOwner)
    {
        // The owner decides: only the status word tells what arrives.
        WriteTransportWord(offsetof(HardwareTransportStatus, timeCodeFormatStatus),
                           dropFrame ? UInt32(OrvoCoreAudio::kFrameFormatDrop) : format);
        return true;
    }
    // The switch runs where the engine's settings are serialised: on its work loop or under its
    // gate. Elsewhere (the device's boundary) the device asks again from the engine's loop.
    if (!workLoop || !(workLoop->onThread() || workLoop->inGate()))
        return false;
    UInt32 rate = 0;
    // A format alone does not fix the rate: 25 has a single choice, while for the other three the
    // manager supplies one. An unknown format leaves the settings alone and counts as settled, so
    // it is not asked again.
    switch (format)
    {
    case OrvoCoreAudio::kFrameFormat24:
        rate = manager->GetLastRateFor24FrameFormat();
        break;
    case OrvoCoreAudio::kFrameFormat25:
        rate = OrvoCoreAudio::kFrameRate25;
        break;
    case OrvoCoreAudio::kFrameFormatDrop:
        rate = manager->GetLastRateForDropFrameFormat();
        break;
    case OrvoCoreAudio::kFrameFormat30:
        rate = manager->GetLastRateFor30FrameFormat();
        break;
    default:
        return true;
    }
    manager->SetFrameRate(rate, format, dropFrame ? 1 : 0);
    fTimeCodeNotifications = 2;
    UpdateSMPTEProperties();
    // The same notification that a successful SetFrameRate sends, so plug-ins learn of both kinds
    // of change in one way.
    NotifyPlugIn(2, 0x20);
    if (OSNumber* owner = GetOwner())
    {
        OSArray* clients = CopyPlugInClients();
        for (unsigned i = 0; clients && i < clients->getCount(); ++i)
        {
            auto* c = OSDynamicCast(com_orvo_driver_FWA_UserClient, clients->getObject(i));
            // The loop stops at the first client that reports success, so at most one client takes
            // on the launch.
            if (c && c->SendLaunchSMPTEAppNotification(owner->unsigned32BitValue()))
                break;
        }
        OSSafeRelease(clients);
    }
    return true;
}

// ---- clients

OSArray* com_orvo_driver_FWA_Engine::CopyPlugInClients() const
{
    // The lock covers only the copying. The new array retains its members, so a client taken off
    // the list meanwhile stays valid until the caller releases the copy. Null means no list or no
    // memory, and callers must allow for it.
    SharedStateLocked list(fClientListLock);
    return fPlugInClients ? OSArray::withArray(fPlugInClients) : nullptr;
}

void com_orvo_driver_FWA_Engine::NotifyPlugIn(UInt32 type, UInt32 flags)
{
    // A copy of the list: the lock is never held while a client sends.
    OSArray* clients = CopyPlugInClients();
    for (unsigned int i = 0; clients && i < clients->getCount(); ++i)
        if (auto* c = OSDynamicCast(com_orvo_driver_FWA_UserClient, clients->getObject(i)))
            c->SendNotification(type, flags);
    OSSafeRelease(clients);
}

// Undoes what the engine holds for a closing client: its Vardex role, frame rate ownership,
// sequencer entry and place in the notification list. Clients that hold none of these pass through
// unchanged.
IOReturn com_orvo_driver_FWA_Engine::UserClientClosed(com_orvo_driver_FWA_UserClient* client)
{
    if (!client)
        return StepFailedWith(this, "UserClientClosed (missing argument)", kIOReturnBadArgument);
    // Leaving the list and terminating can each drop a reference, so this one keeps the client
    // valid until the end. It is given back after the engine gate has opened, so a final release
    // does not run under the gate.
    client->retain();
    {
        Gate engineGate(workLoop);
        if (fBoxServices && fBoxServices->GetVardexClient() == static_cast<void*>(client))
            SetVardexUserClient(nullptr);
        // Without this the departed client would remain owner, and SetFrameRate would turn the
        // others away.
        if (fFrameRateOwner == client)
        {
            fFrameRateOwner = nullptr;
            std::memset(fFrameRateOwnerInfo, 0, sizeof fFrameRateOwnerInfo);
        }
        if (fBoxServices)
        {
            // Limited to this call, so the device gate is open again before the list lock is
            // taken.
            DEVICE_GATE;
            fBoxServices->MaybeRemoveSequencerVardex(client);
        }
        {
            SharedStateLocked list(fClientListLock);
            if (fPlugInClients)
            {
                // getNextIndexOfObject answers -1 when the client is not listed, so closing a
                // client that never joined or has already been removed does no harm.
                const unsigned int i = fPlugInClients->getNextIndexOfObject(client, 0);
                if (i != static_cast<unsigned int>(-1))
                    fPlugInClients->removeObject(i);
            }
        }
        // isInactive is asked of the engine, not the client: once the engine itself is
        // terminating, it does not start the client's termination from here.
        if (!isInactive())
            client->terminate();
    }
    client->release();
    return kIOReturnSuccess;
}
