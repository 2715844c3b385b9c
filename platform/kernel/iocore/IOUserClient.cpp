/*
 * Gives connections between a user task and a service their default behaviour: set-up with an
 * owning task, calls selected by number, and refusals for what a subclass doesn't provide. A call
 * enters through externalMethod, which either checks the counts in a dispatch record and runs its
 * function, or looks up a method table entry and lays out the arguments in six pointer-sized
 * slots. Subclasses supply entries by overriding the lookup methods. Results go back through the
 * caller's argument structure, beside the returned status.
 */
#include "iocore/IOUserClient.h"

#include <cstring>

#include "libkern/KernelTask.h"

OSDefineMetaClassAndAbstractStructors(IOUserClient, IOService)

bool IOUserClient::initWithTask(task_t owningTask, void* securityToken, UInt32 type, OSDictionary* properties)
{
    if (!IOService::init(properties))
        return false;
    // This call is virtual, so a subclass that overrides just the three-argument form is reached
    // from here too.
    return initWithTask(owningTask, securityToken, type);
}

bool IOUserClient::initWithTask(task_t owningTask, void*, UInt32)
{
    if (!IOService::init(nullptr)) // keeps properties set by an earlier init
        return false;
    fOwningTask = owningTask;
    return true;
}

IOReturn IOUserClient::clientClose()
{
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientDied()
{
    // Being virtual, this runs a subclass's own clientClose, so one override can serve both a
    // close and the death of the task.
    return clientClose();
}

IOExternalMethod* IOUserClient::getTargetAndMethodForIndex(IOService** targetP, UInt32 index)
{
    IOExternalMethod* m = getExternalMethodForIndex(index);
    // An entry with no object of its own is aimed at this client. When no entry is found, *targetP
    // isn't written, so the caller must set it beforehand.
    if (m && targetP)
        *targetP = m->object ? m->object : this;
    return m;
}

IOExternalMethod* IOUserClient::getExternalMethodForIndex(UInt32)
{
    return nullptr;
}

namespace
{
bool SizeOK(IOByteCount declared, uint32_t given)
{
    return declared == kIOUCVariableStructureSize || declared == given;
}

bool CountOK(uint32_t declared, uint32_t given)
{
    return declared == kIOUCVariableStructureSize || declared == given;
}
} // namespace

IOReturn IOUserClient::externalMethod(uint32_t selector, IOExternalMethodArguments* args,
                                      IOExternalMethodDispatch* dispatch, OSObject* target, void* reference)
{
    if (!args)
        return kIOReturnBadArgument;
    if (dispatch)
    {
        if (!dispatch->function)
            return kIOReturnUnsupported;
        // A mismatch is refused before the function runs: a record that declares 2 scalars in,
        // called with 3, gives kIOReturnBadArgument.
        if (!CountOK(dispatch->checkScalarInputCount, args->scalarInputCount) ||
            !CountOK(dispatch->checkStructureInputSize, args->structureInputSize) ||
            !CountOK(dispatch->checkScalarOutputCount, args->scalarOutputCount) ||
            !CountOK(dispatch->checkStructureOutputSize, args->structureOutputSize))
            return kIOReturnBadArgument;
        return dispatch->function(target ? target : this, reference, args);
    }

    IOService* object = nullptr;
    IOExternalMethod* m = getTargetAndMethodForIndex(&object, selector);
    if (!m || !object || !m->func)
        return kIOReturnUnsupported;

    void* p[6] = {};
    uint64_t scalarOut[6] = {};
    // Starts as the capacity of the caller's buffer, so a method that never writes its size
    // reports the whole buffer as filled.
    IOByteCount outSize = args->structureOutputSize;
    const uint32_t kind = m->flags & kIOUCTypeMask;
    unsigned int n = 0;

    // Scalars in come first for every kind but StructIStructO.
    auto takeScalars = [&](IOByteCount count) -> bool
    {
        // The limit of 6 keeps the loop inside p, whatever count the table entry declares.
        if (count > 6 || args->scalarInputCount != count)
            return false;
        for (unsigned int i = 0; i < count; ++i)
            p[n++] = reinterpret_cast<void*>(static_cast<uintptr_t>(args->scalarInput[i]));
        return true;
    };

    switch (kind)
    {
    case kIOUCScalarIScalarO:
        // takeScalars must come first, as it bounds count0 before the sum is tested. With count0 =
        // 2 and count1 = 3, p[0] and p[1] hold values and p[2] to p[4] point to scalarOut[0] to
        // scalarOut[2].
        if (!takeScalars(m->count0) || m->count0 + m->count1 > 6 || args->scalarOutputCount != m->count1 ||
            args->structureInputSize || args->structureOutputSize)
            return kIOReturnBadArgument;
        for (unsigned int i = 0; i < m->count1; ++i)
            p[n++] = &scalarOut[i];
        break;
    case kIOUCScalarIStructO:
        // At most 4 scalars leave room for the buffer and the pointer to its size.
        if (!takeScalars(m->count0) || m->count0 > 4 || !SizeOK(m->count1, args->structureOutputSize) ||
            args->scalarOutputCount || args->structureInputSize)
            return kIOReturnBadArgument;
        p[n++] = args->structureOutput;
        p[n++] = &outSize;
        break;
    case kIOUCScalarIStructI:
        if (!takeScalars(m->count0) || m->count0 > 4 || !SizeOK(m->count1, args->structureInputSize) ||
            args->scalarOutputCount || args->structureOutputSize)
            return kIOReturnBadArgument;
        p[n++] = const_cast<void*>(args->structureInput);
        p[n++] = reinterpret_cast<void*>(static_cast<uintptr_t>(args->structureInputSize));
        break;
    case kIOUCStructIStructO:
        if (args->scalarInputCount || args->scalarOutputCount ||
            !SizeOK(m->count0, args->structureInputSize) || !SizeOK(m->count1, args->structureOutputSize))
            return kIOReturnBadArgument;
        p[n++] = const_cast<void*>(args->structureInput);
        p[n++] = args->structureOutput;
        p[n++] = reinterpret_cast<void*>(static_cast<uintptr_t>(args->structureInputSize));
        p[n++] = &outSize;
        break;
    default:
        return kIOReturnBadArgument;
    }

    // Six arguments are passed whatever the kind; slots not filled above are null.
    IOReturn r = (object->*(m->func))(p[0], p[1], p[2], p[3], p[4], p[5]);

    // Copied whatever r is; an output the method didn't set reads as zero.
    if (kind == kIOUCScalarIScalarO)
        for (unsigned int i = 0; i < m->count1; ++i)
            args->scalarOutput[i] = scalarOut[i];
    if (kind == kIOUCScalarIStructO || kind == kIOUCStructIStructO)
    {
        // A method cannot report more than the caller's buffer holds.
        if (outSize < args->structureOutputSize)
            args->structureOutputSize = static_cast<uint32_t>(outSize);
    }
    return r;
}

IOReturn IOUserClient::clientMemoryForType(UInt32, IOOptionBits*, IOMemoryDescriptor** memory)
{
    if (memory)
        *memory = nullptr;
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::registerNotificationPort(mach_port_t, UInt32, UInt32)
{
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::registerNotificationPort(mach_port_t port, UInt32 type, io_user_reference_t refCon)
{
    // Keeps the low 32 bits: 0x100000005 arrives as 5. A subclass that needs the full value must
    // override this form.
    return registerNotificationPort(port, type, static_cast<UInt32>(refCon));
}

IOReturn IOUserClient::clientHasPrivilege(void* securityToken, const char* privilegeName)
{
    if (!privilegeName)
        return kIOReturnBadArgument;
    if (std::strcmp(privilegeName, "root") == 0)
    {
        // The token is taken to be the task itself; a null one is refused.
        auto* t = static_cast<task_t>(securityToken);
        return t && (t->fIsKernel || t->fUserID == 0) ? kIOReturnSuccess : kIOReturnNotPrivileged;
    }
    return kIOReturnSuccess;
}
