/*
 * Holds the half of a provider that does not depend on the bus: defaults that a bus class
 * overrides where it has something to do, the locked-up state passed on to the box, and blocking
 * register access. ReadQuadletSync and WriteQuadletSync use the command factories of the derived
 * class, so they wait for as long as that class's commands do.
 */
#include "device/bus/com_orvo_driver_FWA_Provider.h"

#include "device/com_orvo_driver_FWA_Box.h"
#include "engine/InputBuffer.h"
#include "engine/TimeConverter.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_Provider, OSObject)

bool com_orvo_driver_FWA_Provider::initWithNub(IOService*, IOService*)
{
    return false;
}

void com_orvo_driver_FWA_Provider::terminateHook() {}

void com_orvo_driver_FWA_Provider::WaitQuietController() {}

bool com_orvo_driver_FWA_Provider::CheckBusSpeed()
{
    return true;
}

UInt32 com_orvo_driver_FWA_Provider::GetFireWireBusSpeed()
{
    return 0;
}

void com_orvo_driver_FWA_Provider::StartIsoc2() {}

IOReturn com_orvo_driver_FWA_Provider::SubmitCommand(com_orvo_driver_FWA_USBBusCommand*)
{
    return kIOReturnUnsupported;
}

void com_orvo_driver_FWA_Provider::SetLockedUp(bool locked)
{
    fLockedUp = locked;
    // The box is told on each call, even when the state stays the same; a caller interested only
    // in changes tests IsLockedUp first.
    if (fBox)
        fBox->SetLockedUp(locked);
    fLockWord = 0;
}

void com_orvo_driver_FWA_Provider::HardResyncInputBuffer()
{
    InputBuffer* in = GetInputBuffer();
    if (in)
        in->HardResync();
}

void com_orvo_driver_FWA_Provider::free()
{
    // Whatever uses the converter must be gone by now, so a derived free deletes its buffers
    // before calling this one.
    delete fTimeConverter;
    fTimeConverter = nullptr;
    OSObject::free();
}

IOReturn com_orvo_driver_FWA_Provider::ReadQuadletSync(UInt32 address, UInt32& value)
{
    com_orvo_driver_FWA_Command* c = CreateReadQuadCommand(address, nullptr, nullptr);
    if (!c)
        return kIOReturnNoMemory;
    const IOReturn r = c->Submit();
    if (r == kIOReturnSuccess)
        value = c->GetData();
    // The value lives in the command, so it is read out before this release.
    c->release();
    return r;
}

IOReturn com_orvo_driver_FWA_Provider::WriteQuadletSync(UInt32 address, UInt32 value)
{
    com_orvo_driver_FWA_Command* c = CreateWriteQuadCommand(address, nullptr, nullptr);
    if (!c)
        return kIOReturnNoMemory;
    c->SetData(value);
    const IOReturn r = c->Submit();
    c->release();
    return r;
}
