/*
 * Registers one personality so that a PCI function with the card's vendor and device ids is
 * matched to the driver's device class. The class is looked up first, then the match dictionary
 * goes into the personality, the personality into an array, and the array to the catalogue.
 */
#include "driverhost/DriverHostDunsel.h"

#include "SimPCIVideo/SimPCIVideoCard.h"
#include "driverhost/DriverHostCatalogue.h"
#include "iocore/IOService.h"
#include "libkern/OSContainers.h"

bool DriverHostStartDunsel(void (*log)(const std::string&))
{
    if (!OSMetaClass::getMetaClassWithName("com_orvo_driver_PCIVideo_Device"))
    {
        log("Dunsel: the class com_orvo_driver_PCIVideo_Device is not in this program");
        return false;
    }
    OSDictionary* personality = OSDictionary::withCapacity(4);
    OSDictionary* match = OSDictionary::withCapacity(2);
    OSArray* personalities = OSArray::withCapacity(1);
    // The chain stops at the first failure, a container that could not be created included, so the
    // catalogue is reached only with a complete personality.
    const bool ok =
        personality && match && personalities &&
        DriverHostPut(match, "vendor-id", OSNumber::withNumber(SimPCIVideoCard::kVendorID, 32)) &&
        DriverHostPut(match, "device-id", OSNumber::withNumber(SimPCIVideoCard::kDeviceID, 32)) &&
        DriverHostPut(personality, kIOClassKey, OSString::withCString("com_orvo_driver_PCIVideo_Device")) &&
        DriverHostPut(personality, kIOProviderClassKey, OSString::withCString("IOPCIDevice")) &&
        personality->setObject(kIOPropertyMatchKey, match) &&
        DriverHostPut(personality, "CFBundleIdentifier", OSString::withCString("com.orvo.driver.Dunsel")) &&
        personalities->setObject(personality) && IOCatalogueAddDrivers(personalities, true);
    // Runs on success and failure alike: the containers keep their own references. The casts give
    // the braced list one element type.
    for (OSObject* o : {static_cast<OSObject*>(personality), static_cast<OSObject*>(match),
                        static_cast<OSObject*>(personalities)})
        if (o)
            o->release();
    if (!ok)
        log("Dunsel: its personality could not be registered");
    return ok;
}
