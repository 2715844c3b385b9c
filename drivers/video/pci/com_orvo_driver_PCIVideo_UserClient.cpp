/*
 * Connects a user process to the device. createUserClient builds and starts the connection, and
 * externalMethod then looks up each selector in a table whose static handlers check the target,
 * convert the scalars and call the device. Calls that act for a particular client pass fPort, the
 * object by which the device tells connections apart and through which notifications travel back
 * as Mach messages. The connection holds the device from init to free, while clientClose only
 * tells the device and leaves the service tree. Changes to the port and reads of the shared frame
 * ring run behind the device's work-loop gate.
 */
#include "com_orvo_driver_PCIVideo_UserClient.h"

#include <algorithm>
#include <cstring>

#include "PCIVideoGate.h"
#include "libkern/OSBoolean.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"

OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_UserClientPort,
                              com_orvo_driver_PCIVideo_NotificationTarget)
OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_UserClient, IOUserClient)

namespace
{
using UserClient = com_orvo_driver_PCIVideo_UserClient;

constexpr UInt32 kConnectionType = 0x636E6667; // 'cnfg'
constexpr UInt64 kQuadletLimit = 0xFFFFFFFFull;

// The connection behind a dispatch target; the error a connection without its device answers.
UserClient* Self(OSObject* target)
{
    return OSDynamicCast(UserClient, target);
}

UInt32 Clamp32(UInt64 v)
{
    // Too large a value is held at the limit instead of losing its high half: 0x100000000 gives
    // 0xFFFFFFFF, where a plain cast would give 0.
    return UInt32(std::min<UInt64>(v, kQuadletLimit));
}
} // namespace

// ---- the port

void com_orvo_driver_PCIVideo_UserClientPort::SetPort(mach_port_t port, UInt32 reference)
{
    std::memset(&fMessage, 0, sizeof fMessage);
    // The header is filled once and reused for each notification. COPY_SEND leaves the send right
    // in place, so the same port serves the next message too; no reply port is named.
    fMessage.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    fMessage.header.msgh_size = sizeof fMessage;
    fMessage.header.msgh_remote_port = port;
    fMessage.header.msgh_local_port = MACH_PORT_NULL;
    fMessage.header.msgh_id = 0;
    fMessage.reference = reference;
    fPort = port;
}

void com_orvo_driver_PCIVideo_UserClientPort::SendNotification(UInt32 type, UInt64 a, UInt64 b, UInt64 c,
                                                               UInt64 d)
{
    if (fPort == MACH_PORT_NULL)
        return; // a connection without a port hears nothing
    // The one message buffer is overwritten in place, so two sends must not overlap, nor a send
    // and SetPort. The last two values keep only their low 32 bits.
    fMessage.type = type;
    fMessage.a = a;
    fMessage.b = b;
    fMessage.c = UInt32(c);
    fMessage.d = UInt32(d);
    // Not waited for; a message that cannot be delivered is dropped.
    mach_msg_send_from_kernel(&fMessage.header, fMessage.header.msgh_size);
}

// ---- life

IOReturn com_orvo_driver_PCIVideo_UserClient::createUserClient(com_orvo_driver_PCIVideo_Device* device,
                                                               task_t task, void* securityID, UInt32 type,
                                                               OSDictionary*, IOUserClient** client)
{
    auto* uc = new com_orvo_driver_PCIVideo_UserClient;
    // Each failure undoes just the steps that succeeded: detach is needed only after attach. The
    // client pointer is written on success alone, and the reference from new passes to the caller.
    if (!uc->init(task, securityID, type, device))
    {
        uc->release();
        return kIOReturnError;
    }
    if (!uc->attach(device))
    {
        uc->release();
        return kIOReturnError;
    }
    if (!uc->start(device))
    {
        uc->detach(device);
        uc->release();
        return kIOReturnError;
    }
    *client = uc;
    return kIOReturnSuccess;
}

bool com_orvo_driver_PCIVideo_UserClient::init(task_t task, void* securityID, UInt32 type,
                                               com_orvo_driver_PCIVideo_Device* device)
{
    if (!device || type != kConnectionType || !initWithTask(task, securityID, type))
        return false;
    fDevice = device;
    // Held until free(), so handlers that arrive after clientClose still have a device to call.
    fDevice->retain();
    fTask = task;
    fPort = new com_orvo_driver_PCIVideo_UserClientPort;
    if (!fPort->init())
        return false;
    // The position is the selector, from MapBuffer at 0 to WriteConfigQuadlets at 9, so the order
    // must not change. The numbers are scalar inputs, input structure size, scalar outputs and
    // output structure size. The platform's dispatcher refuses a call that does not match them,
    // which is why the handlers index their scalars without counting them.
    const IOExternalMethodDispatch filled[] = {
        {MapBuffer, 3, 0, 0, 0},
        {UnmapBuffer, 0, 0, 0, 0},
        {StartVideo, 2, 0, 0, sizeof(VideoStartTimeInfo)},
        {StopVideoDMA, 0, 0, 0, 0},
        {MarkAsOwningTask, 1, 0, 0, 0},
        {SendTimecode, 4, 0, 0, 0},
        {SetVideoActive, 1, 0, 0, 0},
        {GetDeviceStatus, 0, 0, 1, 0},
        {ReadConfigQuadlets, 1, 0, 4, 0},
        {WriteConfigQuadlets, 5, 0, 0, 0},
    };
    // Selectors past the filled entries keep a null function.
    std::memset(fMethods, 0, sizeof fMethods);
    std::copy(std::begin(filled), std::end(filled), fMethods);
    return true;
}

void com_orvo_driver_PCIVideo_UserClient::free()
{
    OSSafeReleaseNULL(fPort);
    OSSafeReleaseNULL(fDevice);
    IOUserClient::free();
}

IOReturn com_orvo_driver_PCIVideo_UserClient::clientClose()
{
    // Terminating and detaching can drop the last outside reference; this one keeps the object
    // alive to the end of the call.
    retain();
    if (fDevice)
    {
        // The device hears of the closing first, while the port and the link to the device still
        // exist.
        fDevice->UserClientClosed(fPort);
        // A device already going away takes its clients down itself, so terminate is called only
        // while it is active. The parent check keeps a second close, for instance through
        // clientDied, from detaching twice.
        if (!fDevice->isInactive())
            terminate();
        if (fDevice->isParentOf(this))
            detach(fDevice);
    }
    release();
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_UserClient::clientDied()
{
    return clientClose();
}

IOReturn com_orvo_driver_PCIVideo_UserClient::registerNotificationPort(mach_port_t port, UInt32,
                                                                       UInt32 refCon)
{
    // SetPort rewrites the whole message, so it runs behind the gate. There is one port for each
    // connection: the type is ignored, and a second registration replaces the first.
    PCIVideoGate g(fDevice ? fDevice->getWorkLoop() : nullptr);
    fPort->SetPort(port, refCon);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_UserClient::clientMemoryForType(UInt32 type, IOOptionBits* options,
                                                                  IOMemoryDescriptor** memory)
{
    if (!options || !memory)
        return kIOReturnBadArgument;
    *memory = nullptr;
    if (type != kFrameRingMemoryType || !fDevice)
        return kIOReturnBadArgument;
    PCIVideoGate g(fDevice->getWorkLoop());
    // Looked up and retained under the same gate, so the ring cannot be dropped between the two
    // steps by work that runs behind that gate.
    IOMemoryDescriptor* ring = fDevice->GetSharedFrameRing(fPort);
    if (!ring)
        return kIOReturnNotReady;
    // This reference belongs to the caller, which releases the descriptor when done with it; the
    // device keeps its own.
    ring->retain();
    *memory = ring;
    *options = 0;
    return kIOReturnSuccess;
}

// ---- properties

IOReturn com_orvo_driver_PCIVideo_UserClient::setProperties(OSObject* properties)
{
    auto* dict = OSDynamicCast(OSDictionary, properties);
    if (!dict || !fDevice)
        return kIOReturnBadArgument;
    // One request is handled per call: when a priority is present, a DelayTimeCodeQueries entry in
    // the same dictionary is not looked at. The name and the process are optional, and a missing
    // one or one of another class is passed as null.
    if (auto* priority = OSDynamicCast(OSNumber, dict->getObject("RequestedIsocPriority")))
        return IOReturn(fDevice->SetIsocUserClientPriority(
            fPort, priority->unsigned32BitValue(), OSDynamicCast(OSData, dict->getObject("VideoClientName")),
            OSDynamicCast(OSNumber, dict->getObject("OwningProcess"))));
    if (auto* delay = OSDynamicCast(OSBoolean, dict->getObject("DelayTimeCodeQueries")))
    {
        fDevice->EnableTimeCodeQueryDelay(fPort, delay->getValue()); // the owner's only
        return kIOReturnSuccess;
    }
    return kIOReturnBadArgument;
}

// ---- methods

IOReturn com_orvo_driver_PCIVideo_UserClient::externalMethod(uint32_t selector,
                                                             IOExternalMethodArguments* arguments,
                                                             IOExternalMethodDispatch*, OSObject*, void*)
{
    // Checked before the table is indexed. The dispatch entry and target passed in are ignored in
    // favour of this object's own.
    if (selector >= kMethodCount)
        return kIOReturnUnsupported;
    // Empty entries run nothing: the platform's dispatcher answers them.
    return IOUserClient::externalMethod(selector, arguments, &fMethods[selector], this, nullptr);
}

IOReturn com_orvo_driver_PCIVideo_UserClient::MapBuffer(OSObject* target, void*,
                                                        IOExternalMethodArguments* args)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice)
        return kIOReturnInternalError;
    const UInt64* in = args->scalarInput;
    // The task goes along because the buffer address has a meaning only in the caller's address
    // space. Any nonzero third scalar counts as true.
    return self->fDevice->MapBuffer(self->fPort, self->fTask, in[0], in[1], in[2] != 0);
}

IOReturn com_orvo_driver_PCIVideo_UserClient::UnmapBuffer(OSObject* target, void*, IOExternalMethodArguments*)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice)
        return kIOReturnInternalError;
    return self->fDevice->UnmapBuffer(self->fPort);
}

IOReturn com_orvo_driver_PCIVideo_UserClient::StartVideo(OSObject* target, void*,
                                                         IOExternalMethodArguments* args)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice || !args->structureOutput)
        return kIOReturnInternalError;
    VideoStartTimeInfo info{};
    const IOReturn r = self->fDevice->StartVideo(self->fPort, Clamp32(args->scalarInput[0]),
                                                 Clamp32(args->scalarInput[1]), info);
    // Copied on failure too. Since info starts zeroed, the caller then gets zeros or what the
    // device filled in, not leftover stack contents. The table entry fixes the output at exactly
    // this size.
    std::memcpy(args->structureOutput, &info, sizeof info);
    return r;
}

IOReturn com_orvo_driver_PCIVideo_UserClient::StopVideoDMA(OSObject* target, void*,
                                                           IOExternalMethodArguments*)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice)
        return kIOReturnInternalError;
    return self->fDevice->StopVideoDMA(self->fPort);
}

IOReturn com_orvo_driver_PCIVideo_UserClient::MarkAsOwningTask(OSObject* target, void*,
                                                               IOExternalMethodArguments* args)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice)
        return kIOReturnInternalError;
    return self->fDevice->MarkAsOwningTask(self->fPort, self->fTask, args->scalarInput[0] != 0);
}

// The second scalar is the time code's high 32 bits here; the video library passes a flag in
// that place. Both sides keep their reading: the library's time codes fit in the low word, and
// its flag is 0, so the code the driver sends is the one the library meant.
IOReturn com_orvo_driver_PCIVideo_UserClient::SendTimecode(OSObject* target, void*,
                                                           IOExternalMethodArguments* args)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice)
        return kIOReturnInternalError;
    const UInt64* in = args->scalarInput;
    // Each 64-bit value arrives as two scalars, low word first. Scalars 0x10 and 2 for the time
    // give 0x200000010. The masks keep stray high bits of the low word out of the upper half.
    const UInt64 timecode = (in[1] & kQuadletLimit) << 32 | (in[0] & kQuadletLimit);
    const UInt64 time = (in[3] & kQuadletLimit) << 32 | (in[2] & kQuadletLimit);
    return self->fDevice->SendTimecode(self->fPort, timecode, time);
}

IOReturn com_orvo_driver_PCIVideo_UserClient::SetVideoActive(OSObject* target, void*,
                                                             IOExternalMethodArguments* args)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice)
        return kIOReturnInternalError;
    return self->fDevice->SetVideoActive(self->fPort, args->scalarInput[0] != 0);
}

IOReturn com_orvo_driver_PCIVideo_UserClient::GetDeviceStatus(OSObject* target, void*,
                                                              IOExternalMethodArguments* args)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice)
        return kIOReturnError;
    UInt64 locked = 0;
    const IOReturn r = self->fDevice->GetDeviceStatus(locked);
    // Written whatever the result, so the output is 0 unless the device set it; the return code
    // tells whether it counts.
    args->scalarOutput[0] = locked;
    return r;
}

IOReturn com_orvo_driver_PCIVideo_UserClient::ReadConfigQuadlets(OSObject* target, void*,
                                                                 IOExternalMethodArguments* args)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice || !args->scalarOutput)
        return kIOReturnError;
    // Refused rather than cut: 0x100000000 would otherwise read quadlet 0.
    if (args->scalarInput[0] > kQuadletLimit)
        return kIOReturnBadArgument;
    UInt32 q[4] = {};
    const IOReturn r =
        self->fDevice->ReadConfigQuadlets(UInt32(args->scalarInput[0]), q[0], q[1], q[2], q[3], true);
    // The four values are widened to the 64-bit scalars of the reply, and stay 0 where the device
    // wrote nothing.
    for (int i = 0; i < 4; i++)
        args->scalarOutput[i] = q[i];
    return r;
}

IOReturn com_orvo_driver_PCIVideo_UserClient::WriteConfigQuadlets(OSObject* target, void*,
                                                                  IOExternalMethodArguments* args)
{
    UserClient* self = Self(target);
    if (!self || !self->fDevice)
        return kIOReturnError;
    const UInt64* in = args->scalarInput;
    // The quadlet number and its four values are all checked before the device is called, so one
    // bad scalar means nothing is written. Unlike the read, the write passes fPort, which tells
    // the device who is asking.
    for (int i = 0; i < 5; i++)
        if (in[i] > kQuadletLimit)
            return kIOReturnBadArgument;
    return self->fDevice->WriteConfigQuadlets(self->fPort, UInt32(in[0]), UInt32(in[1]), UInt32(in[2]),
                                              UInt32(in[3]), UInt32(in[4]), true);
}
