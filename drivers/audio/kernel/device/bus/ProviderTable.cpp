// The bus providers, made from one table the way the box models are made by box type: the kind of
// bus object (its class), the product on that bus (a USB product ID; any product for the other
// buses) and the provider class that drives it. The first row that matches makes the provider.
// The table names each class by its meta-class, which also keeps every provider class in a
// program that links the driver as a static library.
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "device/bus/com_orvo_driver_FWA_TBTProvider.h"
#include "device/bus/com_orvo_driver_FWA_USBProvider.h"
#include "device/bus/com_orvo_driver_FWA_USBProviderZozovoz2.h"
#include "iocore/IOService.h"
#include "usb/IOUSBDevice.h"

namespace
{
constexpr UInt32 kAnyProduct = 0xFFFFFFFF;

struct ProviderKind
{
    const char* fNubClass;
    UInt32 fProduct;
    const OSMetaClass* fMake;
};

// The Zozovoz2 (USB product 3) has its own USB provider; the later interfaces share the generic one.
const ProviderKind kProviderKinds[] = {
    {"IOFireWireNub", kAnyProduct, &com_orvo_driver_FWA_FWProvider::gMetaClass},
    {"IOUSBDevice", 3, &com_orvo_driver_FWA_USBProviderZozovoz2::gMetaClass},
    {"IOUSBDevice", kAnyProduct, &com_orvo_driver_FWA_USBProvider::gMetaClass},
    {"IOPCIDevice", kAnyProduct, &com_orvo_driver_FWA_TBTProvider::gMetaClass},
};

// The product a row is matched against: a USB device's product ID; other buses have none.
UInt32 ProductOf(IOService* nub)
{
    if (auto* usb = OSDynamicCast(IOUSBDevice, nub))
        return usb->GetProductID();
    return kAnyProduct;
}
} // namespace

com_orvo_driver_FWA_Provider* com_orvo_driver_FWA_Provider::provider(IOService* nub, IOService* device)
{
    if (!nub)
        return nullptr;
    const UInt32 product = ProductOf(nub);
    for (const ProviderKind& kind : kProviderKinds)
    {
        if (!nub->metaCast(kind.fNubClass) || (kind.fProduct != kAnyProduct && kind.fProduct != product))
            continue;
        OSObject* made = kind.fMake->alloc();
        auto* p = OSDynamicCast(com_orvo_driver_FWA_Provider, made);
        if (!p)
        {
            if (made)
                made->release();
            return nullptr;
        }
        if (!p->initWithNub(nub, device))
        {
            p->release();
            return nullptr;
        }
        return p;
    }
    return nullptr;
}
