/*
 * Reserves a range of the local node's addresses through a controller and passes incoming writes
 * to a handler. simpleRW builds a space through initAll, which retains the controller and obtains
 * the base address. Until activate succeeds, doWrite refuses requests. The controller reference is
 * kept until free.
 */
#include "firewire/IOFWAddressSpace.h"

#include "firewire/IOFireWireController.h"

OSDefineMetaClassAndAbstractStructors(IOFWAddressSpace, OSObject)

IOReturn IOFWAddressSpace::activate()
{
    if (!fControl)
        return kIOReturnNotReady;
    IOReturn r = fControl->AllocAddress(this);
    if (r == kIOReturnSuccess)
        fActive = true;
    return r;
}

void IOFWAddressSpace::deactivate()
{
    if (fControl)
        fControl->FreeAddress(this);
    fActive = false;
}

void IOFWAddressSpace::free()
{
    if (fControl)
    {
        // Runs even for a space that was never activated, and must come before the release because
        // it still uses the controller.
        fControl->FreeAddress(this);
        fControl->release();
        fControl = nullptr;
    }
    OSObject::free();
}

OSDefineMetaClassAndStructors(IOFWPseudoAddressSpace, IOFWAddressSpace)

IOFWPseudoAddressSpace* IOFWPseudoAddressSpace::simpleRW(IOFireWireController* control, FWAddress* addr,
                                                         UInt32 len, FWReadCallback reader,
                                                         FWWriteCallback writer, void* refcon)
{
    IOFWPseudoAddressSpace* space = new IOFWPseudoAddressSpace;
    // When initAll refuses its arguments, fControl is still null, so free skips the controller.
    if (!space->initAll(control, addr, len, reader, writer, refcon))
    {
        space->release();
        return nullptr;
    }
    return space;
}

bool IOFWPseudoAddressSpace::initAll(IOFireWireController* control, FWAddress* addr, UInt32 len,
                                     FWReadCallback reader, FWWriteCallback writer, void* refcon)
{
    if (!control || len == 0 || !OSObject::init())
        return false;
    fControl = control;
    fControl->retain();
    fBase = control->AllocPseudoAddress(len);
    fLen = len;
    fReader = reader;
    fWriter = writer;
    fRefCon = refcon;
    if (addr)
        *addr = fBase;
    return true;
}

bool IOFWPseudoAddressSpace::Contains(FWAddress addr, UInt32 len) const
{
    if (addr.addressHi != fBase.addressHi || len == 0)
        return false;
    // Widened to 64 bits so that start + len cannot wrap. With addressLo 0x1000 and fLen 0x100, 16
    // bytes at 0x10F0 end at 0x1100 and fit; 17 bytes do not.
    UInt64 start = addr.addressLo;
    UInt64 base = fBase.addressLo;
    return start >= base && start + len <= base + fLen;
}

UInt32 IOFWPseudoAddressSpace::doWrite(UInt16 nodeID, IOFWSpeed& speed, FWAddress addr, UInt32 len,
                                       const void* buf, IOFWRequestRefCon refcon)
{
    if (!fActive || !Contains(addr, len))
        return kFWResponseAddressError;
    if (!fWriter)
        return kFWResponseTypeError;
    return fWriter(fRefCon, nodeID, speed, addr, len, buf, refcon);
}
