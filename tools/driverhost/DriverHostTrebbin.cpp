#include "driverhost/DriverHostTrebbin.h"

#include "SimFireWireVideo/SimFireWireVideo.h"
#include "com_orvo_driver_FireWireVideoConfig.h"
#include "driverhost/DriverHostCatalogue.h"
#include "iocore/IOService.h"
#include "libkern/OSContainers.h"

namespace
{
const char* const kBundleIdentifier = "com.orvo.driver.FireWireVideoConfig";
const char* const kBundleVersion = "2.32";
} // namespace

bool DriverHostStartTrebbin(void (*log)(const std::string&))
{
    // Named here, so that the class is linked into every program that starts the driver.
    if (!com_orvo_driver_FireWireVideoConfig::metaClass)
    {
        log("Trebbin: the class com_orvo_driver_FireWireVideoConfig is not in this program");
        return false;
    }
    OSDictionary* personality = OSDictionary::withCapacity(5);
    OSDictionary* match = OSDictionary::withCapacity(1);
    OSArray* personalities = OSArray::withCapacity(1);
    const bool ok =
        personality && match && personalities &&
        DriverHostPut(match, "Unit_Spec_ID", OSNumber::withNumber(SimFireWireVideo::kUnitSpecId, 32)) &&
        DriverHostPut(personality, kIOClassKey,
                      OSString::withCString("com_orvo_driver_FireWireVideoConfig")) &&
        DriverHostPut(personality, kIOProviderClassKey, OSString::withCString("IOFireWireUnit")) &&
        personality->setObject(kIOPropertyMatchKey, match) &&
        DriverHostPut(personality, "CFBundleIdentifier", OSString::withCString(kBundleIdentifier)) &&
        DriverHostPut(personality, "CFBundleVersion", OSString::withCString(kBundleVersion)) &&
        personalities->setObject(personality) && IOCatalogueAddDrivers(personalities, true);
    for (OSObject* o : {static_cast<OSObject*>(personality), static_cast<OSObject*>(match),
                        static_cast<OSObject*>(personalities)})
        if (o)
            o->release();
    if (!ok)
        log("Trebbin: its personality could not be registered");
    return ok;
}
