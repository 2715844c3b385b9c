#include "device/bus/com_orvo_driver_FWA_Provider.h"

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "device/bus/com_orvo_driver_FWA_TBTProvider.h"
#include "device/bus/com_orvo_driver_FWA_USBProvider.h"
#include "device/bus/com_orvo_driver_FWA_USBProviderZozovoz2.h"
#include "engine/InputBuffer.h"
#include "engine/TimeConverter.h"
#include "firewire/IOFireWireNub.h"
#include "iocore/IOService.h"
#include "pci/IOPCIDevice.h"
#include "usb/IOUSBDevice.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_Provider, OSObject)

namespace
{
typedef com_orvo_driver_FWA_Provider* (*ProviderMaker)(IOService* nub, IOService* device);

com_orvo_driver_FWA_Provider* MakeFireWireProvider(IOService* nub, IOService*)
{
    return com_orvo_driver_FWA_FWProvider::fireWireProvider(OSDynamicCast(IOFireWireNub, nub));
}

// The Zozovoz2 (product 3) has its own USB provider; the later interfaces share the generic one.
com_orvo_driver_FWA_Provider* MakeUSBProvider(IOService* nub, IOService* device)
{
    auto* usb = OSDynamicCast(IOUSBDevice, nub);
    if (!usb)
        return nullptr;
    if (usb->GetProductID() == 3)
        return com_orvo_driver_FWA_USBProviderZozovoz2::usbProvider(usb, device);
    return com_orvo_driver_FWA_USBProvider::usbProvider(usb, device);
}

com_orvo_driver_FWA_Provider* MakeThunderboltProvider(IOService* nub, IOService*)
{
    return com_orvo_driver_FWA_TBTProvider::thunderboltProvider(OSDynamicCast(IOPCIDevice, nub));
}

// Bus objects by class, in the order they are tried. A bus whose provider class is not part of
// this driver yet has no maker and gets no provider.
struct ProviderEntry
{
    const char* fBusClass;
    ProviderMaker fMaker;
};

const ProviderEntry kProviders[] = {
    {"IOFireWireNub", MakeFireWireProvider},
    {"IOUSBDevice", MakeUSBProvider},
    {"IOPCIDevice", MakeThunderboltProvider},
};
} // namespace

com_orvo_driver_FWA_Provider* com_orvo_driver_FWA_Provider::provider(IOService* nub, IOService* device)
{
    if (!nub)
        return nullptr;
    for (const ProviderEntry& e : kProviders)
        if (nub->metaCast(e.fBusClass))
            return e.fMaker ? e.fMaker(nub, device) : nullptr;
    return nullptr;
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
