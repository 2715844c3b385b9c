/*
 * Connects user clients to the registers of a FireWire video unit. Client calls go through the
 * access object to the bus, with a few addresses diverted to the serial port link, while status
 * writes from the interface and unit messages travel the other way, through NotifyUserClients to
 * the listed clients. The client list and the isochronous claim are shared state under the unit's
 * work loop gate, which is reachable only while fUnit is set, so start sets the unit first. The
 * first client to connect turns status delivery on, and the last to close turns it off.
 */
#include "FireWireVideoGate.h"
#include "com_orvo_driver_FireWireVideoConfig.h"

#include <cstdio>

#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireNub.h"
#include "libkern/OSArray.h"
#include "libkern/OSBoolean.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSString.h"
#include "workloop/IOWorkLoop.h"
#include "FireWireVideoScopes.h"
#include "Orvo422SerialLink.h"
#include "com_orvo_driver_video_config_user_client.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FireWireVideoConfig, IOService)

namespace
{
constexpr uint32_t kStatusSpaceBytes = 4;
// Written to both status address registers while no client is connected.
constexpr uint32_t kNoStatusAddress = 0xFFFFFFFF;
// The top ten bits, all set, are the FireWire bus number for the local bus; the node number goes
// into the six bits below them.
constexpr uint32_t kStatusAddressHiBase = 0xFFC00000;
constexpr int kFixedUniqueIDType = 17;

using Gate = FireWireVideoGate;
} // namespace

bool com_orvo_driver_FireWireVideoConfig::init(OSDictionary* dictionary)
{
    fUnit = nullptr;
    fClients = nullptr;
    fSerialPort = nullptr;
    fIsocOwner = nullptr;
    fIsocOwnerPriority = 0;
    fIsocOwnerPid = -1;
    fClients = OSArray::withCapacity(4);
    if (!fClients)
        return false;
    return IOService::init(dictionary);
}

void com_orvo_driver_FireWireVideoConfig::free()
{
    OSSafeReleaseNULL(fClients);
    IOService::free();
}

IOService* com_orvo_driver_FireWireVideoConfig::probe(IOService* provider, SInt32* score)
{
    auto* nub = OSDynamicCast(IOFireWireNub, provider);
    if (!nub)
        return nullptr;
    IOConfigDirectory* directory = nullptr;
    if (nub->getConfigDirectory(directory) != kIOReturnSuccess || !directory)
        return nullptr;
    UInt32 version = 0;
    const IOReturn r = directory->getKeyValue(kConfigUnitSwVersionKey, version);
    // Only the version is needed, so the directory is released before the result is tested, which
    // covers the refusing path too.
    directory->release();
    if (r != kIOReturnSuccess || (version != kZel3ConfigVersion && version != kZel4ConfigVersion))
        return nullptr;
    return IOService::probe(provider, score);
}

bool com_orvo_driver_FireWireVideoConfig::start(IOService* provider)
{
    fSerialPort = nullptr;
    auto* unit = OSDynamicCast(IOFireWireNub, provider);
    if (!unit)
        return false;
    // The bus messages the unit's clients on the unit's loop from the moment this driver is
    // attached, before it has started: the unit and the status space are set up, and taken down
    // in stop, with that loop's gate closed.
    {
        Gate gate(unit->getWorkLoop());
        // getWorkLoop() answers from fUnit, so this must come before anything that takes the gate
        // through it.
        fUnit = unit;
    }
    registerService(kIOServiceRequired);
    {
        Gate gate(unit->getWorkLoop());
        // The callback turns its refcon back into an OSObject pointer before the dynamic cast, so
        // this must be passed as exactly that type.
        if (!fAccess.Open(fUnit, kStatusSpaceBytes, static_cast<OSObject*>(this), ReceiveWriteCallbackProc,
                          nullptr, nullptr))
        {
            fAccess.Close();
            fUnit = nullptr;
            return false;
        }
    }
    CreateLocalUniqueIDProperty();
    {
        Gate gate(getWorkLoop());
        fIsocOwner = nullptr;
        fIsocOwnerPriority = 0;
        fIsocOwnerPid = -1;
        fIsocRequester = nullptr;
        fIsocRequesterPriority = 0;
    }
    return IOService::start(provider);
}

void com_orvo_driver_FireWireVideoConfig::stop(IOService* provider)
{
    {
        // The guard keeps its own loop pointer, so it still opens the same gate after fUnit is
        // cleared below and getWorkLoop() answers null.
        Gate gate(getWorkLoop());
        fAccess.Close();
        fUnit = nullptr;
    }
    IOService::stop(provider);
}

IOWorkLoop* com_orvo_driver_FireWireVideoConfig::getWorkLoop() const
{
    // Null without a unit; a Gate built from that takes no lock.
    return fUnit ? fUnit->getWorkLoop() : nullptr;
}

IOFireWireController* com_orvo_driver_FireWireVideoConfig::GetBus() const
{
    return fUnit ? fUnit->getController() : nullptr;
}

void com_orvo_driver_FireWireVideoConfig::SetSerialPort(Orvo422SerialLink* port)
{
    fSerialPort = port;
}

// ---- identity

// The interface's GUID in the form the audio driver gives the same box's audio engine
// ("%02lx%08lx": bits 32-39, then the low 32 bits), so that the engine named after this text is
// the interface's own audio partner. With "OrvoForceFixedGUID" true: "Type-17".
void com_orvo_driver_FireWireVideoConfig::CreateLocalUniqueIDProperty()
{
    char text[32];
    const uint64_t guid = fUnit ? fUnit->getUniqueID() : 0;
    // A GUID of 0x0011223344556677 gives "3344556677": 0x33 is bits 32-39 and 44556677 the low
    // half. Without a unit the text is ten zeros.
    std::snprintf(text, sizeof text, "%02lx%08lx", (unsigned long)((guid >> 32) & 0xFF),
                  (unsigned long)(guid & 0xFFFFFFFF));
    auto* force = OSDynamicCast(OSBoolean, getProperty("OrvoForceFixedGUID"));
    if (force && force->isTrue())
        std::snprintf(text, sizeof text, "Type-%ld", (long)kFixedUniqueIDType);
    setProperty("com_orvo_video_config_uuid", text);
}

// ---- register access

IOReturn com_orvo_driver_FireWireVideoConfig::ReadQuadletSync(uint32_t address, uint32_t* value)
{
    const IOReturn r = fAccess.ReadQuadletSync(address, value);
    // Only a successful read updates the port, since value is not known to hold register contents
    // otherwise. A value of 5 has bit 0 set and enables the slave; 4 disables it.
    if (r == kIOReturnSuccess && address == kSerialSlaveRegister)
        if (Orvo422SerialLink* port = fSerialPort)
            port->SetSlaveEnabled((*value & 1) != 0);
    return r;
}

IOReturn com_orvo_driver_FireWireVideoConfig::WriteQuadletSync(uint32_t address, uint32_t value, bool notify,
                                                               IOUserClient* writer)
{
    Orvo422SerialLink* port = fSerialPort;
    if (address == kSerialSlaveRegister && port)
        port->SetSlaveEnabled((value & 1) != 0);
    // Ends here with success whether or not a port is linked, and the clients are not notified
    // even when notify is set.
    if (address == kTimeCodeQueryTimingRegister)
    {
        if (port)
            port->SetTimeCodeQueryTiming(value);
        return kIOReturnSuccess;
    }
    const IOReturn r = fAccess.WriteQuadletSync(address, value);
    if (r != kIOReturnSuccess)
        return r;
    // Reached only after the bus write succeeded, so clients do not hear of a value that failed to
    // go out.
    if (notify)
        NotifyUserClients(address, value, writer);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FireWireVideoConfig::SendBufferASyncStreaming(task_t task, uint64_t address,
                                                                       uint32_t length, uint32_t channel)
{
    return fAccess.SendBufferASyncStreaming(task, address, length, channel);
}

// ---- the isochronous claim

uint32_t com_orvo_driver_FireWireVideoConfig::SetIsocUserClientPriority(IOUserClient* client,
                                                                        uint32_t priority, int32_t pid)
{
    // One owner and at most one requester are kept. Say A owns with 5: B asking with 5 is refused,
    // B asking with 7 becomes the requester and gets pending, and C asking with 6 is then refused
    // against 7. Once A releases, B must ask again to become the owner.
    Gate gate(getWorkLoop());
    if (priority == 0)
    {
        if (client && client == fIsocOwner)
        {
            fIsocOwner = nullptr;
            fIsocOwnerPriority = 0;
            fIsocOwnerPid = -1;
            requireMaxBusStall(0);
            // With a requester waiting nothing is sent, because GetIsocUserClientPriority still
            // reports the requester's priority, which was announced when it asked.
            if (!fIsocRequester)
                NotifyUserClients(kIsocRegister, 0, client);
        }
        else if (client && client == fIsocRequester)
        {
            fIsocRequester = nullptr;
            fIsocRequesterPriority = 0;
            // The requester withdrew, so the owner's priority counts again, or 0 if the owner has
            // already released.
            NotifyUserClients(kIsocRegister, fIsocOwnerPriority, client);
        }
        // A client that holds neither role also gets this answer and changes nothing, which lets
        // UserClientClosed release without checking.
        return kClaimGranted;
    }
    uint32_t compared;
    if (client == fIsocRequester)
    {
        // Asking again while the owner stays changes nothing, not even the requested priority.
        if (fIsocOwner)
            return kClaimPending;
        fIsocRequester = nullptr;
        fIsocRequesterPriority = 0;
        // The owner is gone, so its priority is 0 and the former requester passes the test below
        // with any non-zero priority.
        compared = fIsocOwnerPriority;
    }
    else
        compared = fIsocRequester ? fIsocRequesterPriority : fIsocOwnerPriority;
    // Equal priority is not enough: a claim must be strictly higher than the waiting request or,
    // without one, than the owner.
    if (compared >= priority)
        return kClaimRefused;
    // An owner raising its own priority skips this branch and is granted at once. A higher claim
    // from a third client replaces the waiting requester.
    if (fIsocOwner && fIsocOwner != client)
    {
        fIsocRequester = client;
        fIsocRequesterPriority = priority;
        NotifyUserClients(kIsocRegister, priority, client);
        return kClaimPending;
    }
    fIsocOwner = client;
    fIsocOwnerPriority = priority;
    fIsocOwnerPid = pid;
    requireMaxBusStall(1);
    NotifyUserClients(kIsocRegister, priority, client);
    return kClaimGranted;
}

uint32_t com_orvo_driver_FireWireVideoConfig::GetIsocUserClientPriority()
{
    Gate gate(getWorkLoop());
    // The priority a new claim has to exceed: the requester's if one waits, otherwise the owner's,
    // and 0 when the claim is free.
    return fIsocRequester ? fIsocRequesterPriority : fIsocOwnerPriority;
}

int32_t com_orvo_driver_FireWireVideoConfig::GetOwningProcess()
{
    Gate gate(getWorkLoop());
    // -1 while nobody owns the claim.
    return fIsocOwnerPid;
}

uint32_t com_orvo_driver_FireWireVideoConfig::GetBusSpeedToNode()
{
    if (!fUnit)
        return kNoBusSpeed;
    Gate gate(getWorkLoop());
    if (fUnit->IsGone())
        return kNoBusSpeed;
    return static_cast<uint32_t>(fUnit->FWSpeed());
}

// ---- clients

unsigned com_orvo_driver_FireWireVideoConfig::ClientCount()
{
    Gate gate(getWorkLoop());
    return fClients ? fClients->getCount() : 0;
}

bool com_orvo_driver_FireWireVideoConfig::IsAvidRunning()
{
    Gate gate(getWorkLoop());
    for (unsigned i = 0; fClients && i < fClients->getCount(); ++i)
        if (auto* c = OSDynamicCast(com_orvo_driver_video_config_user_client, fClients->getObject(i)))
            if (c->AvidMark())
                return true;
    return false;
}

void com_orvo_driver_FireWireVideoConfig::NotifyUserClients(uint32_t address, uint32_t value,
                                                            IOUserClient* except)
{
    // Callers such as SetIsocUserClientPriority already hold this gate; it is recursive, so taking
    // it again does not block.
    Gate gate(getWorkLoop());
    for (unsigned i = 0; fClients && i < fClients->getCount(); ++i)
        if (auto* c = OSDynamicCast(com_orvo_driver_video_config_user_client, fClients->getObject(i)))
            if (c != except)
                c->NotifyQuadletChanged(address, value);
}

IOReturn com_orvo_driver_FireWireVideoConfig::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                                            OSDictionary* properties, IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    // A client whose byte order differs from the kernel's is turned away, as no values are swapped
    // for it here.
    if (properties && OSDynamicCast(OSData, properties->getObject("IOUserClientCrossEndian")))
        return kIOReturnUnsupported;
    IOUserClient* client = nullptr;
    const IOReturn r = type == kConnectionType ? com_orvo_driver_video_config_user_client::createUserClient(
                                                     this, owningTask, securityID, type, properties, &client)
                                               : kIOReturnError;
    *handler = client;
    if (client)
    {
        Gate gate(getWorkLoop());
        // The array retains the client, and UserClientClosed drops that reference.
        fClients->setObject(client);
        // Only the step from no client to one needs the registers written; later clients share the
        // same status address.
        if (fClients->getCount() == 1)
            WriteStatusCallbackAddress();
    }
    return r;
}

IOReturn com_orvo_driver_FireWireVideoConfig::UserClientClosed(IOUserClient* client)
{
    if (!client)
        return kIOReturnSuccess;
    // The list may hold the last reference, and the client is still used after its removal below.
    WithReference hold(client);
    Gate gate(getWorkLoop());
    const unsigned index = fClients->getNextIndexOfObject(client, 0);
    // The index is -1 when the client is not listed, for example on a second close.
    if (index != (unsigned)-1)
        fClients->removeObject(index);
    // The claim fields do not retain their clients, so a closing client must be cleared from them
    // or they would dangle.
    SetIsocUserClientPriority(client, 0, -1);
    auto* ours = OSDynamicCast(com_orvo_driver_video_config_user_client, client);
    // The client has already left the list, so IsAvidRunning looks only at the remaining ones and
    // the value drops to 0 with the last marked client.
    if (ours && ours->AvidMark())
        NotifyUserClients(kAvidRegister, IsAvidRunning() ? 1 : 0);
    if (!isInactive())
        client->terminate();
    if (fClients->getCount() == 0)
        WriteStatusCallbackAddress();
    return kIOReturnSuccess;
}

// ---- status from the interface

void com_orvo_driver_FireWireVideoConfig::WriteStatusCallbackAddress()
{
    Gate gate(getWorkLoop());
    if (fClients && fClients->getCount() > 0)
    {
        // The high register combines bus, node and the upper 16 address bits: node 2 with a high
        // part of 0x0001 gives 0xFFC20001. The low register takes the remaining 32 bits.
        fAccess.WriteQuadletASync(kStatusAddressHiRegister, kStatusAddressHiBase |
                                                                (fAccess.GetLocalNodeID() << 16) |
                                                                fAccess.SpaceAddressHi());
        fAccess.WriteQuadletASync(kStatusAddressLoRegister, fAccess.SpaceAddressLo());
    }
    else
    {
        fAccess.WriteQuadletASync(kStatusAddressHiRegister, kNoStatusAddress);
        fAccess.WriteQuadletASync(kStatusAddressLoRegister, kNoStatusAddress);
    }
}

// Only the interface's own node may write its status: a write from any other node (or of another
// length, or at another offset) is answered and dropped.
UInt32 com_orvo_driver_FireWireVideoConfig::ReceiveWriteCallbackProc(void* refcon, UInt16 nodeID, IOFWSpeed&,
                                                                     FWAddress addr, UInt32 len,
                                                                     const void* buf, IOFWRequestRefCon)
{
    auto* self = OSDynamicCast(com_orvo_driver_FireWireVideoConfig, static_cast<OSObject*>(refcon));
    if (!self || !self->fUnit || len != 4 || !buf || addr.addressHi != self->fAccess.SpaceAddressHi() ||
        addr.addressLo != self->fAccess.SpaceAddressLo())
        return kFWResponseComplete;
    UInt32 generation = 0;
    UInt16 interfaceNode = kFWBadNodeID;
    // Node IDs can change at a bus reset, so the unit's current one is fetched for each write
    // instead of being remembered.
    if (self->fUnit->getNodeIDGeneration(generation, interfaceNode) != kIOReturnSuccess ||
        nodeID != interfaceNode)
        return kFWResponseComplete;
    const auto* bytes = static_cast<const uint8_t*>(buf);
    // The quadlet arrives most significant byte first; assembling it by bytes works in either host
    // byte order. Bytes 00 00 01 02 give 258.
    const uint32_t value =
        (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    self->NotifyUserClients(kStatusNotifyAddress, value);
    return kFWResponseComplete;
}

// ---- unit messages

IOReturn com_orvo_driver_FireWireVideoConfig::message(UInt32 type, IOService*, void*)
{
    switch (type)
    {
    case kIOMessageServiceIsTerminated:
        NotifyUserClients(kPlugStateRegister, kPlugTerminated);
        break;
    case kIOMessageServiceIsSuspended:
        NotifyUserClients(kPlugStateRegister, kPlugSuspended);
        break;
    case kIOMessageServiceIsResumed:
        // A bus reset may have given this machine another node ID, which is part of the registered
        // address, so it is written again before clients learn of the resume.
        WriteStatusCallbackAddress();
        NotifyUserClients(kPlugStateRegister, kPlugResumed);
        break;
    // Both codes are announced to clients as the same plug state.
    case kMessageRequestingClose:
    case kIOFWMessageServiceIsRequestingClose:
        NotifyUserClients(kPlugStateRegister, kPlugCloseRequested);
        break;
    case kMessageTopologyChanged:
        NotifyUserClients(kPlugStateRegister, kPlugTopologyChanged);
        break;
    // Other messages are ignored and still answered with success.
    default:
        break;
    }
    return kIOReturnSuccess;
}
