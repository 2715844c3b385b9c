/*
 * Carries a program's calls to its FireWire video service and the service's notifications back to
 * the program's port. A call enters externalMethod, which picks a table row by selector; the
 * static handler there recovers the object and unpacks the scalars for a private method, which
 * turns to fProvider. The client buffer is allocated by such a call, then handed out for mapping
 * by clientMemoryForType. clientClose clears fProvider, after which calls that need the service
 * fail instead of reaching it. Notifications go out only once registerNotificationPort has filled
 * the header in fMessage.
 */
#include "FireWireVideoGate.h"
#include "com_orvo_driver_video_config_user_client.h"

#include "workloop/IOWorkLoop.h"
#include "com_orvo_driver_FireWireVideoConfig.h"

OSDefineMetaClassAndStructors(com_orvo_driver_video_config_user_client, IOUserClient)

namespace
{
// What the FireWire links reach by DMA: 32-bit physical addresses (page aligned).
constexpr mach_vm_address_t kLinkPhysicalMask = 0xFFFFF000ull;
constexpr uint32_t kMessageBits = 0x13; // a copied send right to the remote port

using Gate = FireWireVideoGate;

com_orvo_driver_video_config_user_client* Self(OSObject* target)
{
    return OSDynamicCast(com_orvo_driver_video_config_user_client, target);
}
} // namespace

IOReturn
com_orvo_driver_video_config_user_client::createUserClient(com_orvo_driver_FireWireVideoConfig* provider,
                                                           task_t task, void* securityID, UInt32 type,
                                                           OSDictionary* properties, IOUserClient** handler)
{
    auto* client = new com_orvo_driver_video_config_user_client;
    if (!client)
        return kIOReturnError;
    bool ok = client->initWithTask(task, securityID, type, properties) && client->attach(provider);
    if (ok && !client->start(provider))
    {
        client->detach(provider);
        ok = false;
    }
    if (!ok)
    {
        client->release();
        return kIOReturnError;
    }
    // These fields are set after start has returned, so code that runs within start must not rely
    // on the provider, the task or the method table.
    client->fBuffer = nullptr;
    client->fMessage = Message{};
    client->fProvider = provider;
    client->fTask = task;
    // Each row holds the handler, then the counts of input scalars, input structure bytes, output
    // scalars and output structure bytes. The base class checks a call against them, so they must
    // cover the indices a handler uses: row 0 asks for 3 because its handler reads scalarInput[0]
    // to [2].
    client->fMethods[0] = {sSendBufferASyncStreaming, 3, 0, 0, 0};
    client->fMethods[1] = {sReadQuadletSync, 1, 0, 1, 0};
    client->fMethods[2] = {sWriteQuadletSync, 2, 0, 0, 0};
    client->fMethods[3] = {nullptr, 0, 0, 0, 0};
    client->fMethods[4] = {sAllocateFWSafeBuffer32, 1, 0, 0, 0};
    client->fMethods[5] = {sDeallocateFWSafeBuffer32, 0, 0, 0, 0};
    client->fMethods[6] = {sSetIsocPriority, 2, 0, 0, 0};
    *handler = client;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_video_config_user_client::externalMethod(uint32_t selector,
                                                                  IOExternalMethodArguments* args,
                                                                  IOExternalMethodDispatch*, OSObject*, void*)
{
    // The empty row 3 is turned away here, like selectors of 7 and above. The caller's dispatch,
    // target and reference are ignored in favour of this object's own table.
    if (selector >= kSelectorCount || !fMethods[selector].function)
        return kIOReturnUnsupported;
    return IOUserClient::externalMethod(selector, args, &fMethods[selector], this, nullptr);
}

// ---- notifications

IOReturn com_orvo_driver_video_config_user_client::registerNotificationPort(mach_port_t port, UInt32,
                                                                            io_user_reference_t refCon)
{
    // Under the gate, a notification cannot see a half-written header. A second registration
    // replaces the first port, and the type is not looked at, so one port gets all messages.
    Gate gate(fProvider ? fProvider->getWorkLoop() : nullptr);
    fMessage.header.msgh_bits = kMessageBits;
    fMessage.header.msgh_size = sizeof(Message);
    fMessage.header.msgh_remote_port = port;
    fMessage.header.msgh_local_port = nullptr;
    fMessage.header.msgh_voucher_port = 0;
    fMessage.header.msgh_id = 0;
    // Only the low 32 bits of refCon travel with the messages: 0x100000005 arrives as 5.
    fMessage.reference = static_cast<uint32_t>(refCon);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_video_config_user_client::registerNotificationPort(mach_port_t port, UInt32 type,
                                                                            UInt32 refCon)
{
    // The cast selects the overload above; passing refCon as the UInt32 it is would call this one
    // again without end.
    return registerNotificationPort(port, type, static_cast<io_user_reference_t>(refCon));
}

void com_orvo_driver_video_config_user_client::NotifyQuadletChanged(uint32_t address, uint32_t value)
{
    // A zero size means that no registration has happened yet, a null port that the program gave
    // none. Either way the change is dropped, not kept for later.
    if (fMessage.header.msgh_size == 0 || !fMessage.header.msgh_remote_port)
        return;
    fMessage.type = kMessageType;
    fMessage.address = address;
    fMessage.value = value;
    // The send gets a copy so that, whatever it does to the header, the stored one still suits the
    // next message.
    Message copy = fMessage;
    mach_msg_send_from_kernel(&copy.header, copy.header.msgh_size); // a failed send is dropped
}

// ---- methods

IOReturn com_orvo_driver_video_config_user_client::sSendBufferASyncStreaming(OSObject* target, void*,
                                                                             IOExternalMethodArguments* a)
{
    auto* self = Self(target);
    return self ? self->SendBufferASyncStreaming(a->scalarInput[0], static_cast<uint32_t>(a->scalarInput[1]),
                                                 static_cast<uint32_t>(a->scalarInput[2]))
                : kIOReturnBadArgument;
}

IOReturn com_orvo_driver_video_config_user_client::sReadQuadletSync(OSObject* target, void*,
                                                                    IOExternalMethodArguments* a)
{
    auto* self = Self(target);
    return self ? self->ReadQuadletSync(static_cast<uint32_t>(a->scalarInput[0]), &a->scalarOutput[0])
                : kIOReturnBadArgument;
}

IOReturn com_orvo_driver_video_config_user_client::sWriteQuadletSync(OSObject* target, void*,
                                                                     IOExternalMethodArguments* a)
{
    auto* self = Self(target);
    return self ? self->WriteQuadletSync(static_cast<uint32_t>(a->scalarInput[0]),
                                         static_cast<uint32_t>(a->scalarInput[1]))
                : kIOReturnBadArgument;
}

IOReturn com_orvo_driver_video_config_user_client::sAllocateFWSafeBuffer32(OSObject* target, void*,
                                                                           IOExternalMethodArguments* a)
{
    auto* self = Self(target);
    return self ? self->AllocateFWSafeBuffer32(static_cast<uint32_t>(a->scalarInput[0]))
                : kIOReturnBadArgument;
}

IOReturn com_orvo_driver_video_config_user_client::sDeallocateFWSafeBuffer32(OSObject* target, void*,
                                                                             IOExternalMethodArguments*)
{
    auto* self = Self(target);
    if (!self)
        return kIOReturnBadArgument;
    self->FreeClientBuffer();
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_video_config_user_client::sSetIsocPriority(OSObject* target, void*,
                                                                    IOExternalMethodArguments* a)
{
    auto* self = Self(target);
    // The process number arrives in an unsigned scalar; cutting it to 32 bits before the signed
    // cast turns 0xFFFFFFFF back into -1.
    return self ? self->SetIsocPriority(static_cast<uint32_t>(a->scalarInput[0]),
                                        static_cast<int32_t>(static_cast<uint32_t>(a->scalarInput[1])))
                : kIOReturnBadArgument;
}

IOReturn com_orvo_driver_video_config_user_client::SendBufferASyncStreaming(uint64_t address, uint32_t length,
                                                                            uint32_t channel)
{
    if (!fProvider)
        return kIOReturnNotAttached;
    return fProvider->SendBufferASyncStreaming(fTask, address, length, channel);
}

IOReturn com_orvo_driver_video_config_user_client::ReadQuadletSync(uint32_t address, uint64_t* value)
{
    if (!fProvider)
        return kIOReturnNotAttached;
    using Config = com_orvo_driver_FireWireVideoConfig;
    // These four addresses are answered by getters of the service instead of a register read, so a
    // real register at one of them could not be read through this client.
    switch (address)
    {
    case Config::kIsocRegister:
        *value = fProvider->GetIsocUserClientPriority();
        return kIOReturnSuccess;
    case Config::kPidRegister:
        *value = static_cast<uint64_t>(static_cast<int64_t>(fProvider->GetOwningProcess()));
        return kIOReturnSuccess;
    case Config::kSpeedRegister:
        *value = fProvider->GetBusSpeedToNode();
        return kIOReturnSuccess;
    case Config::kAvidRegister:
        *value = fProvider->IsAvidRunning() ? 1 : 0;
        return kIOReturnSuccess;
    default:
        break;
    }
    uint32_t quadlet = 0;
    const IOReturn r = fProvider->ReadQuadletSync(address, &quadlet);
    // After a failed read *value keeps what it had, so the status has to be looked at first.
    if (r == kIOReturnSuccess)
        *value = quadlet;
    return r;
}

IOReturn com_orvo_driver_video_config_user_client::WriteQuadletSync(uint32_t address, uint32_t value)
{
    if (!fProvider)
        return kIOReturnNotAttached;
    if (address == com_orvo_driver_FireWireVideoConfig::kAvidRegister)
    {
        // The writer hears its own mark too.
        Gate gate(fProvider->getWorkLoop());
        // The mark is set before IsAvidRunning is asked, so that the answer can take it into
        // account. That answer is sent, not the value written: clearing this mark still sends 1 if
        // IsAvidRunning stays true.
        fAvid = value != 0;
        fProvider->NotifyUserClients(address, fProvider->IsAvidRunning() ? 1 : 0);
        return kIOReturnSuccess;
    }
    // Every other client hears the write; this one knows it already.
    return fProvider->WriteQuadletSync(address, value, true, this);
}

IOReturn com_orvo_driver_video_config_user_client::SetIsocPriority(uint32_t priority, int32_t pid)
{
    if (!fProvider)
        return kIOReturnNotAttached;
    return static_cast<IOReturn>(fProvider->SetIsocUserClientPriority(this, priority, pid));
}

// ---- the client buffer

IOReturn com_orvo_driver_video_config_user_client::AllocateFWSafeBuffer32(uint32_t size)
{
    // The old buffer goes first, so a client holds at most one, and a failed allocation leaves it
    // with none. kIOReturnNoMemory also covers a closed client and a service without a bus.
    FreeClientBuffer();
    if (fProvider && fProvider->GetBus())
        fBuffer = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
            kernel_task, kIOMemoryKernelUserShared | kIODirectionInOut, size, kLinkPhysicalMask);
    return fBuffer ? kIOReturnSuccess : kIOReturnNoMemory;
}

void com_orvo_driver_video_config_user_client::FreeClientBuffer()
{
    // The macro also nulls fBuffer, so this may run without a buffer or twice, as when a program
    // frees its buffer and then closes.
    OSSafeReleaseNULL(fBuffer);
}

IOReturn com_orvo_driver_video_config_user_client::clientMemoryForType(UInt32 type, IOOptionBits* options,
                                                                       IOMemoryDescriptor** memory)
{
    if (type == kClientBufferType && fBuffer)
    {
        if (!fBuffer->getBytesNoCopy())
            return kIOReturnError;
        // This reference goes to the caller with *memory, while fBuffer keeps its own.
        // FreeClientBuffer can then drop the client's reference without destroying a descriptor
        // that the caller still holds.
        fBuffer->retain();
        *memory = fBuffer;
        if (options)
            *options = kIOMapAnywhere;
        return kIOReturnSuccess;
    }
    return IOUserClient::clientMemoryForType(type, options, memory);
}

IOReturn com_orvo_driver_video_config_user_client::clientClose()
{
    com_orvo_driver_FireWireVideoConfig* provider = fProvider;
    if (!provider)
        return kIOReturnSuccess;
    // Keeps notifications out while the client is taken down. fProvider stays set until
    // UserClientClosed has returned; clearing it then makes a second close return success above
    // without telling the service again.
    Gate gate(provider->getWorkLoop());
    FreeClientBuffer();
    const IOReturn r = provider->UserClientClosed(this);
    fProvider = nullptr;
    return r;
}
