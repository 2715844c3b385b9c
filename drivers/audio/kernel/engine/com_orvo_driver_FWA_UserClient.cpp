/*
 * Connects one user-space program to an audio engine through four paths: numbered method calls,
 * shared memory blocks, Mach messages back to the program, and a property dictionary that changes
 * settings. After init the client works through fEngine until clientClose clears it under the
 * engine's gate. A dictionary with ProcessUID must arrive before SavePrefs and
 * SendLaunchSMPTEAppNotification can match a user, and a port must be registered before a message
 * can go out. fPortLock guards the message template and the pending-save flag, while the gate
 * covers closing and property changes. fCrossEndian marks a program of the other byte order, for
 * which message words and the frame rate call are byte-swapped.
 */
#include "engine/com_orvo_driver_FWA_UserClient.h"

#include <cstddef>
#include <cstring>

#include "support/DriverLog.h"
#include "engine/EngineInternal.h"
#include "engine/EngineSharedState.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "libkern/KernelTask.h"
#include "libkern/OSContainers.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_UserClient, com_orvo_driver_FWA_EngineUserClient)

namespace
{
// Stands for "no pedal key" in ParsePedalKeyDictionary, whose normal result packs a message and
// its modifiers into one word.
constexpr UInt32 kNoKey = 0xFFFFFFFF;
// The default in clientMemoryForType; only the mixer state block replaces it with kMapAnywhere.
constexpr IOOptionBits kMapReadOnly = 0x1000;
constexpr IOOptionBits kMapAnywhere = 0x1;
// Kernel form of the notification: the header and three words (44 bytes with 64-bit ports).
constexpr mach_msg_size_t kNotificationSize = sizeof(mach_msg_header_t) + 3 * sizeof(UInt32);

typedef com_orvo_driver_FWA_Engine Engine;
typedef com_orvo_driver_FWA_UserClient Client;

// The cast drops the method's real parameter list, so the compiler no longer checks it. The flags
// and sizes in each kMethods entry must therefore agree with the method's signature by hand.
template <class F> IOMethod Method(F f)
{
    return reinterpret_cast<IOMethod>(f);
}

// Whether an entry's target is the engine (true) or the client itself.
struct MethodEntry
{
    // The entry's own object pointer stays null, because the target is chosen per call from
    // onEngine. For the scalar kinds the first count is a number of scalars, 0 throughout this
    // table; for the structure kinds both counts are byte sizes.
    IOExternalMethod method;
    bool onEngine;
};

// Structure sizes are checked exactly by the dispatcher before a method runs.
const MethodEntry kMethods[Client::kMethodCount] = {
    {{nullptr, Method(&Engine::ReadLevelMeters), kIOUCStructIStructO, sizeof(FireWireLevelMeterRequest),
      sizeof(FireWireLevelMeterResults)},
     true},
    {{nullptr, Method(&Client::SetFrameRate), kIOUCStructIStructO, sizeof(SetFrameRateRequest),
      sizeof(SetFrameRateResults)},
     false},
    {{nullptr, Method(&Engine::PushVardexState), kIOUCScalarIStructI, 0, sizeof(VardexStateWord)}, true},
    {{nullptr, Method(&Engine::GetVardexState), kIOUCScalarIStructO, 0, sizeof(VardexStateWord)}, true},
    {{nullptr, Method(&Engine::GetPresetNames), kIOUCScalarIStructO, 0, sizeof(PresetNames)}, true},
    {{nullptr, Method(&Client::SetTalkbackControl), kIOUCStructIStructO, sizeof(SetTalkbackControlRequest),
      sizeof(SetTalkbackControlResults)},
     false},
    {{nullptr, Method(&Client::SetListenbackControl), kIOUCStructIStructO, sizeof(SetTalkbackControlRequest),
      sizeof(SetTalkbackControlResults)},
     false},
    {{nullptr, Method(&Client::SetTbLinkControl), kIOUCStructIStructO, sizeof(SetTalkbackControlRequest),
      sizeof(SetTalkbackControlResults)},
     false},
    {{nullptr, Method(&Client::GetTalkbackControl), kIOUCStructIStructO,
      sizeof(UserKernelGetTalkbackControlRequest), sizeof(UserKernelGetTalkbackControlResults)},
     false},
    {{nullptr, Method(&Engine::PushTalkbackState), kIOUCScalarIStructI, 0, sizeof(TalkbackState)}, true},
    {{nullptr, Method(&Engine::GetTalkbackState), kIOUCScalarIStructO, 0, sizeof(TalkbackState)}, true},
    {{nullptr, Method(&Engine::WriteQuadlet), kIOUCStructIStructO, sizeof(WriteQuadletRequest),
      sizeof(WriteQuadletResult)},
     true},
    {{nullptr, Method(&Engine::ReadQuadlet), kIOUCStructIStructO, sizeof(ReadQuadletRequest),
      sizeof(ReadQuadletResult)},
     true},
    {{nullptr, Method(&Engine::SetVardexPacket), kIOUCScalarIStructI, 0, sizeof(VardexPacket)}, true},
    {{nullptr, Method(&Engine::GetVardexPacket), kIOUCScalarIStructO, 0, sizeof(VardexPacket)}, true},
    {{nullptr, Method(&Engine::GetLevelMeterPacket), kIOUCStructIStructO, sizeof(LevelMeterPacketRequest),
      sizeof(LevelMeterPacketResults)},
     true},
    {{nullptr, Method(&Engine::GetBandwidthRequirements), kIOUCScalarIStructO, 0, sizeof(BandwidthResults)},
     true},
    {{nullptr, Method(&Engine::GetScopeData), kIOUCScalarIStructO, 0, sizeof(ScopePacket)}, true},
};

// Reverses the four bytes, so 0x00000001 becomes 0x01000000; a second swap restores the value,
// which is why one helper serves both directions.
UInt32 UserClientSwap32(UInt32 v)
{
    return __builtin_bswap32(v);
}

using FWAEngineInternal::Gate;

// Answers null both for a missing key and for a value that is not an OSNumber, so callers treat a
// wrongly typed value as absent. The dictionary itself must not be null.
OSNumber* UserClientNumberFor(OSDictionary* d, const char* key)
{
    return OSDynamicCast(OSNumber, d->getObject(key));
}
} // namespace

// ---- creation and life

IOReturn com_orvo_driver_FWA_UserClient::createUserClient(com_orvo_driver_FWA_Engine* engine, task_t task,
                                                          void* securityID, UInt32 type,
                                                          com_orvo_driver_FWA_UserClient*& client,
                                                          bool crossEndian)
{
    return Create(engine, task, securityID, type, client, crossEndian,
                  "user client creation (not allocated)");
}

bool com_orvo_driver_FWA_UserClient::init(com_orvo_driver_FWA_Engine* engine, task_t task, void* securityID,
                                          UInt32 type)
{
    if (!com_orvo_driver_FWA_EngineUserClient::init(engine, task, securityID, type))
        return false;
    // Kept as a plain pointer, with no reference taken here. ApplyOwnership reads the connection's
    // user from it, and clientClose passes it to the engine.
    fTask = task;
    return true;
}

// Undoes what this client registered with the engine, then gives up the engine. A second call
// finds fEngine null and succeeds without doing anything, so the count and the reference are
// dropped once. The result is the one from UserClientClosed.
IOReturn com_orvo_driver_FWA_UserClient::clientClose()
{
    com_orvo_driver_FWA_Engine* engine = fEngine;
    if (!engine || isInactive())
        return kIOReturnSuccess;
    IOReturn r;
    {
        Gate engineGate(engine->getWorkLoop());
        if (fCountedAsNonAudio)
        {
            // Clearing the flag pairs this decrement with the single increment made in
            // setProperties; a client that never asked for streaming skips both.
            fCountedAsNonAudio = false;
            engine->DecrementNonAudioUserClients();
        }
        engine->MaybeSetVideoTask(0, fTask);
        r = engine->UserClientClosed(this);
        // Cleared while the gate is still held and after the last engine call that needs this
        // client. From here on, the methods that test fEngine refuse to run.
        fEngine = nullptr;
    }
    // Released only after the inner scope has ended, because the gate was taken on this engine's
    // work loop and the engine must outlive it.
    engine->release();
    return r;
}

// ---- methods

IOExternalMethod* com_orvo_driver_FWA_UserClient::getTargetAndMethodForIndex(IOService** target, UInt32 index)
{
    // The index comes from the user program, so it is checked before it reaches the table. It is
    // unsigned, so a negative number arrives as a huge one and fails the same test.
    if (index >= kMethodCount || !fEngine)
        return nullptr;
    // The position in kMethods is the number the program passes, so moving or inserting an entry
    // renumbers the ones after it for existing programs.
    const MethodEntry& e = kMethods[index];
    if (target)
        *target = e.onEngine ? static_cast<IOService*>(fEngine) : static_cast<IOService*>(this);
    // The caller's interface wants a non-const pointer, but the table is shared by all clients and
    // must not be written through it.
    return const_cast<IOExternalMethod*>(&e.method);
}

IOReturn com_orvo_driver_FWA_UserClient::SetFrameRate(SetFrameRateRequest* request,
                                                      SetFrameRateResults* results)
{
    if (!request || !results || !fEngine)
        return FWADriverLog::StepFailedWith(this, "SetFrameRate (missing argument or no engine)",
                                            kIOReturnBadArgument);
    // A client of the other byte order: the three words of the request and the answer word are
    // converted; the owner text is bytes.
    SetFrameRateRequest r = *request;
    // The swap is done on the local copy, so the caller's request keeps its own byte order while
    // the engine sees host order. A claim of 1 from such a client is read as 0x01000000 and
    // becomes 1 again here.
    if (fCrossEndian)
    {
        r.claim = UserClientSwap32(r.claim);
        r.frameRate = UserClientSwap32(r.frameRate);
        r.frameFormat = UserClientSwap32(r.frameFormat);
    }
    const IOReturn result = fEngine->SetFrameRate(this, &r, results);
    if (fCrossEndian)
        results->accepted = UserClientSwap32(results->accepted);
    return result;
}

IOReturn com_orvo_driver_FWA_UserClient::SetTalkbackControl(const SetTalkbackControlRequest* request,
                                                            SetTalkbackControlResults* results)
{
    if (!fEngine)
        return FWADriverLog::StepFailedWith(this, "SetTalkbackControl (no engine)", kIOReturnNotAttached);
    // Preset before the engine call, so that a value the engine writes to done replaces it. A null
    // results pointer is tolerated here and passed on as it is.
    if (results)
        results->done = 1;
    return fEngine->SetTalkbackControl(this, request, results);
}

IOReturn com_orvo_driver_FWA_UserClient::SetListenbackControl(const SetTalkbackControlRequest* request,
                                                              SetTalkbackControlResults* results)
{
    if (!fEngine)
        return FWADriverLog::StepFailedWith(this, "SetListenbackControl (no engine)", kIOReturnNotAttached);
    if (results)
        results->done = 1;
    return fEngine->SetListenbackControl(this, request, results);
}

IOReturn com_orvo_driver_FWA_UserClient::SetTbLinkControl(const SetTalkbackControlRequest* request,
                                                          SetTalkbackControlResults* results)
{
    if (!fEngine)
        return FWADriverLog::StepFailedWith(this, "SetTbLinkControl (no engine)", kIOReturnNotAttached);
    if (results)
        results->done = 1;
    return fEngine->SetTbLinkControl(this, request, results);
}

IOReturn com_orvo_driver_FWA_UserClient::GetTalkbackControl(const UserKernelGetTalkbackControlRequest*,
                                                            UserKernelGetTalkbackControlResults* results)
{
    if (!results || !fEngine)
        return FWADriverLog::StepFailedWith(this, "GetTalkbackControl (missing argument or no engine)",
                                            kIOReturnBadArgument);
    *results = {};
    // The structure was zeroed just above, so a field not filled in below reads as zero. The
    // request carries nothing this method uses, which is why its parameter has no name.
    results->valid = 1;
    results->talkbackActive = fEngine->GetTalkbackActive(this) ? 1 : 0;
    results->listenbackActive = fEngine->GetListenbackActive(this) ? 1 : 0;
    results->linked = fEngine->GetTbLinkActive(this) ? 1 : 0;
    results->talkbackInputChannel = fEngine->GetTalkbackInputChnl(this);
    results->listenbackInputChannel = fEngine->GetListenbackInputChnl(this);
    return kIOReturnSuccess;
}

// ---- memory

IOReturn com_orvo_driver_FWA_UserClient::clientMemoryForType(UInt32 type, IOOptionBits* options,
                                                             IOMemoryDescriptor** memory)
{
    // Cleared before the arguments are judged, so a caller that gets an error from the checks or
    // from an unknown type finds null and not an old pointer.
    if (memory)
        *memory = nullptr;
    if (!memory || !options)
        return FWADriverLog::StepFailedWith(this, "clientMemoryForType (missing argument)",
                                            kIOReturnBadArgument);
    IOBufferMemoryDescriptor* block = nullptr;
    IOByteCount size = 0;
    IODirection direction = kIODirectionNone;
    IOOptionBits mapOptions = kMapReadOnly;
    switch (type)
    {
    case kTransportStatusMemory:
        // fCrossEndian selects which form of the block the client sees, so a program reads it in
        // its own byte order. A missing engine and an unallocated block both reach HandOutBlock as
        // null.
        block = fEngine ? fEngine->GetTransportStatusBlock(fCrossEndian) : nullptr;
        size = com_orvo_driver_FWA_Engine::kTransportStatusSize;
        break;
    case kActiveChannelsMemory:
        block = fEngine ? fEngine->GetActiveChannelsBlock(fCrossEndian) : nullptr;
        size = com_orvo_driver_FWA_Engine::kActiveChannelsSize;
        break;
    case kVardexStateMemory:
        // One block for every client, as it is: the mixer state is in host order.
        block = fEngine ? fEngine->GetVardexStateBlock() : nullptr;
        size = com_orvo_driver_FWA_Engine::kVardexStateSize;
        // Only this block is both read and written by programs, so it alone replaces the default
        // direction and mapping option set above the switch.
        direction = kIODirectionInOut;
        mapOptions = kMapAnywhere;
        break;
    default:
        FWADriverLog::StepFailed(this, "clientMemoryForType", "unknown memory type 0x%08x", unsigned(type));
        return kIOReturnUnsupported;
    }
    return HandOutBlock(block, "clientMemoryForType (block not allocated)", size, direction, mapOptions,
                        options, memory);
}

// ---- notifications

IOReturn com_orvo_driver_FWA_UserClient::registerNotificationPort(mach_port_t port, UInt32, UInt32 reference)
{
    // The template is rebuilt under the lock, so a concurrent SendNotification copies either the
    // old registration or the new one, never a mixture.
    FWAScope::LockHeld hold(fPortLock);
    fMessage = {};
    // COPY_SEND makes each send use a copy of the send right, so the registered right is still
    // there for the next message. The local part is 0 because no reply is expected.
    fMessage.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    fMessage.header.msgh_size = kNotificationSize;
    fMessage.header.msgh_remote_port = port;
    fMessage.header.msgh_local_port = nullptr;
    fMessage.header.msgh_id = 0;
    fMessage.reference = reference;
    // Registering a null port turns notifications off: SendNotification then returns without
    // sending.
    fHasPort = port != nullptr;
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_UserClient::SendNotification(UInt32 type, UInt32 flags)
{
    FWAScope::LockHeld hold(fPortLock);
    const bool hasPort = fHasPort;
    // The message is copied under the lock and sent after it is released, so a slow send does not
    // hold up other users of fPortLock. Two senders at once each fill in their own type and flags.
    NotificationMessage m = fMessage;
    hold.Unlock();
    if (!hasPort)
        return;
    // The other byte order gets type and flags converted; the header and the reference word are
    // the client's own.
    m.type = fCrossEndian ? UserClientSwap32(type) : type;
    m.flags = fCrossEndian ? UserClientSwap32(flags) : flags;
    mach_msg_send_from_kernel(&m.header, kNotificationSize);
}

// Asks the program to save its preferences, but only if it belongs to the given user. True means
// the user matched, even when no message was sent because an earlier request is still pending.
bool com_orvo_driver_FWA_UserClient::SavePrefs(UInt32 userID)
{
    if (!fHasUserID || fUserID != userID)
        return false;
    FWAScope::LockHeld hold(fPortLock);
    // Test and set happen under one hold of the lock, so of two simultaneous callers only one
    // sends. The flag stays set until the program answers with SavingPrefs in setProperties.
    const bool ask = !fSavePending;
    fSavePending = true;
    // SendNotification takes fPortLock itself, so the lock has to be released before that call.
    hold.Unlock();
    if (ask)
        SendNotification(kSavePreferences, 0);
    return true;
}

bool com_orvo_driver_FWA_UserClient::SendLaunchSMPTEAppNotification(UInt32 userID)
{
    if (!fHasUserID || fUserID != userID)
        return false;
    SendNotification(kLaunchSMPTEApp, 0);
    return true;
}

UInt32 com_orvo_driver_FWA_UserClient::ParsePedalKeyDictionary(OSObject* object)
{
    auto* d = OSDynamicCast(OSDictionary, object);
    OSNumber* message = d ? UserClientNumberFor(d, "Message") : nullptr;
    if (!message)
        return kNoKey;
    OSNumber* modifiers = UserClientNumberFor(d, "Modifiers");
    const UInt32 mods = modifiers ? modifiers->unsigned32BitValue() : 0;
    // The message goes in the upper half and the modifiers in the lower: message 0x90 with
    // modifiers 0x3C gives 0x0090003C. Missing modifiers count as 0, and bits of either number
    // above its low 16 are lost.
    return (message->unsigned32BitValue() << 16) | (mods & 0xFFFF);
}

// ---- properties

IOReturn com_orvo_driver_FWA_UserClient::ApplyOwnership(OSDictionary* dict)
{
    OSNumber* process = UserClientNumberFor(dict, "ProcessUID");
    if (!process)
        return kIOReturnSuccess;
    // The user is the one the connection was opened with; a dictionary naming another one is
    // refused and changes no ownership.
    if (!fTask || process->unsigned32BitValue() != fTask->fUserID)
        return FWADriverLog::StepFailedWith(
            this, "ApplyOwnership (process user is not the connection's user)", kIOReturnNotPrivileged);
    // Recorded before the console is looked at, so SavePrefs can match this client even when no
    // preferences are installed below.
    fUserID = fTask->fUserID;
    fHasUserID = true;

    OSNumber* console = UserClientNumberFor(dict, "ConsoleUID");
    if (!console)
    {
        // With no console user named, the engine is left without an owner, so the next console
        // user's preferences count as new and are installed.
        fEngine->SetOwner(nullptr);
        return kIOReturnSuccess;
    }
    auto* prefs = OSDynamicCast(OSDictionary, dict->getObject("Preferences"));
    if (!prefs)
        return kIOReturnSuccess;
    OSNumber* owner = fEngine->GetOwner();
    if (owner && owner->unsigned32BitValue() == console->unsigned32BitValue())
        return kIOReturnSuccess; // that user's preferences are installed already
    // Only the console user's own process brings that user's preferences.
    if (console->unsigned32BitValue() != fUserID)
        return FWADriverLog::StepFailedWith(this, "preference install (not the console user's process)",
                                            kIOReturnNotPrivileged);
    // Keys of the wrong type are dropped (the check names each); the rest is installed, and the
    // owner is taken either way so that later changes are saved.
    OSDictionary* usable = com_orvo_driver_FWA_Engine::CopyUsablePrefs(prefs);
    fEngine->SetOwner(console);
    if (!usable)
        return kIOReturnBadArgument;
    fEngine->RestoreStateFromPrefs(usable);
    // The copy belongs to this method, so it is released once the engine has restored from it.
    usable->release();
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_UserClient::setProperties(OSObject* properties)
{
    auto* dict = OSDynamicCast(OSDictionary, properties);
    if (!dict)
        return FWADriverLog::StepFailedWith(this, "setProperties (not a dictionary)", kIOReturnBadArgument);
    com_orvo_driver_FWA_Engine* engine = fEngine;
    if (!engine)
        return FWADriverLog::StepFailedWith(this, "setProperties (no engine)", kIOReturnNotAttached);
    // clientClose may drop this client's reference at another time, so the method holds its own on
    // a local pointer until the gate's scope has ended.
    engine->retain();
    IOReturn result = kIOReturnSuccess;
    {
        Gate engineGate(engine->getWorkLoop());
        FWAEngineDeviceServices* device = engine->GetDeviceServices();
        // Applies one numeric setting if the key is present with an OSNumber; otherwise the
        // setting is left alone. The callback is a plain function pointer, so the lambdas passed
        // in cannot capture and get the engine and device as arguments. The device may be null,
        // hence their own checks.
        auto number =
            [&](const char* key, void (*apply)(com_orvo_driver_FWA_Engine*, FWAEngineDeviceServices*, UInt32))
        {
            if (OSNumber* n = UserClientNumberFor(dict, key))
                apply(engine, device, n->unsigned32BitValue());
        };

        // The program's answer to a save request: the next SavePrefs may send a message again.
        // Only the presence of an OSBoolean counts, not its value.
        if (OSDynamicCast(OSBoolean, dict->getObject("SavingPrefs")))
        {
            FWAScope::LockHeld hold(fPortLock);
            fSavePending = false;
        }
        // A failure is kept for the return value, but the remaining keys are still processed.
        const IOReturn owned = ApplyOwnership(dict);
        if (owned != kIOReturnSuccess)
            result = owned;
        // Both keys are set together, so a dictionary holding only one of PedalDown and PedalUp
        // sets the other to kNoKey.
        if (auto* pedal = OSDynamicCast(OSDictionary, dict->getObject("PedalPrefs")))
            engine->SetPedalKeys(ParsePedalKeyDictionary(pedal->getObject("PedalDown")),
                                 ParsePedalKeyDictionary(pedal->getObject("PedalUp")));
        number("OpticalInput",
               [](Engine*, FWAEngineDeviceServices* d, UInt32 v)
               {
                   if (d)
                       d->SetOpticalMode(true, v);
               });
        number("OpticalOutput",
               [](Engine*, FWAEngineDeviceServices* d, UInt32 v)
               {
                   if (d)
                       d->SetOpticalMode(false, v);
               });
        // The value travels as an unsigned word and is turned back to signed here, so 0xFFFFFFFF
        // reaches the engine as -1.
        number("MainOutsVolumeAssignKey",
               [](Engine* e, FWAEngineDeviceServices*, UInt32 v) { e->SetMainOutsVolumeAssign(SInt32(v)); });
        number("OptionMainWord",
               [](Engine* e, FWAEngineDeviceServices*, UInt32 v) { e->SetOptionWord(0, v); });
        number("OptionMeterWord",
               [](Engine* e, FWAEngineDeviceServices*, UInt32 v) { e->SetOptionWord(1, v); });
        // The presence of the key is the command; its value and type are not looked at.
        if (dict->getObject("ClearClip"))
            engine->ClearClip();
        number("PhonesAssign", [](Engine* e, FWAEngineDeviceServices*, UInt32 v) { e->SetPhonesAssign(v); });
        number("AudioBankControlKey",
               [](Engine*, FWAEngineDeviceServices* d, UInt32 v)
               {
                   if (d)
                       d->SetAudioBankControl(v);
               });
        number("SampleRateConvKey",
               [](Engine*, FWAEngineDeviceServices* d, UInt32 v)
               {
                   if (d)
                       d->SetSampleRateConverters(v);
               });
        number("SMUXCurrentSetting",
               [](Engine* e, FWAEngineDeviceServices*, UInt32 v) { e->SetSMUXSetting(v); });
        number("AddAudioDelay",
               [](Engine*, FWAEngineDeviceServices* d, UInt32 v)
               {
                   if (d)
                       d->SetAddAudioDelay(v);
               });
        number("VardexDelayDuringConversion",
               [](Engine*, FWAEngineDeviceServices* d, UInt32 v)
               {
                   if (d)
                       d->SetVardexDelayDuringConversion(v);
               });
        number("MainOutsAssignKey",
               [](Engine*, FWAEngineDeviceServices* d, UInt32 v)
               {
                   if (d)
                       d->SetMainOutsAssign(v);
               });
        number("ReturnAssignKey",
               [](Engine*, FWAEngineDeviceServices* d, UInt32 v)
               {
                   if (d)
                       d->SetReturnAssign(v);
               });
        number("StreamControlsEnableKey",
               [](Engine* e, FWAEngineDeviceServices* d, UInt32 v)
               {
                   // The engine takes the new setting before the device is asked to save.
                   e->SetStreamControlsEnable(v);
                   if (d)
                       d->SavePrefs();
               });
        const bool enableVardex = dict->getObject("EnableVardex") != nullptr;
        // The flag is tested first, so repeated requests from one client count once and match the
        // single decrement in clientClose. It is set only when the increment succeeds, so a
        // refused client is not counted down later.
        if ((enableVardex || dict->getObject("StartIsoc")) && !fCountedAsNonAudio &&
            engine->IncrementNonAudioUserClients() == kIOReturnSuccess)
            fCountedAsNonAudio = true; // keeps the engine streaming while this client is open
        if (enableVardex)
            engine->SetVardexUserClient(this);
        if (auto* changes = OSDynamicCast(OSArray, dict->getObject("Set")))
        {
            engine->SetPropertiesFromPlugIn(this, changes);
            // Sent after the changes have been handed to the engine, so the program can use it as
            // a marker for that batch. Sync has no effect without a Set array.
            if (dict->getObject("Sync"))
                SendNotification(kSyncDone, 0);
        }
        number("LoadPreset", [](Engine* e, FWAEngineDeviceServices*, UInt32 v) { e->LoadPreset(v); });
        for (const char* key : {"InputNames", "OutputNames"})
            if (auto* names = OSDynamicCast(OSArray, dict->getObject(key)))
            {
                // Names from the client are checked first; a bad array is refused whole.
                if (!com_orvo_driver_FWA_Engine::ValidateNames(names))
                {
                    result = kIOReturnBadArgument;
                    // Only this array is skipped; a valid OutputNames is still applied after a bad
                    // InputNames, though the call as a whole reports the error.
                    continue;
                }
                // The first letter is enough to tell the two keys of this loop apart; adding a
                // third key would need a fuller test.
                if (key[0] == 'I')
                    engine->SetInputNames(names);
                else
                    engine->SetOutputNames(names);
                if (device)
                    device->SavePrefs();
            }
        if (device)
            device->FinishMeterGlitchKludge();
    }
    engine->release();
    return result;
}
