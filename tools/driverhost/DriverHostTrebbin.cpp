/*
 * Builds one matching dictionary per driver class and hands it to the I/O catalogue, so that both
 * classes compete for FireWire units with the video specifier id. The match names only that id,
 * which leaves each class's probe to pick its unit. The entry point first checks that both classes
 * are linked in, then registers them in turn.
 */
#include "driverhost/DriverHostTrebbin.h"

#include "SimFireWireVideo/SimFireWireVideo.h"
#include "com_orvo_driver_FireWireVideoConfig.h"
#include "com_orvo_driver_Orvo422Serial.h"
#include "driverhost/DriverHostCatalogue.h"
#include "iocore/IOService.h"
#include "libkern/OSContainers.h"

namespace
{
const char* const kBundleIdentifier = "com.orvo.driver.FireWireVideoConfig";
const char* const kBundleVersion = "2.32";
} // namespace

namespace
{
// One personality of the module: its class on the interface's units (each class's probe picks
// its unit by software version).
bool AddPersonality(const char* className)
{
    OSDictionary* personality = OSDictionary::withCapacity(5);
    OSDictionary* match = OSDictionary::withCapacity(1);
    OSArray* personalities = OSArray::withCapacity(1);
    // The && chain stops at the first step that fails, and the catalogue call comes last, so a
    // partly filled personality is never registered.
    const bool ok =
        personality && match && personalities &&
        DriverHostPut(match, "Unit_Spec_ID", OSNumber::withNumber(SimFireWireVideo::kUnitSpecId, 32)) &&
        DriverHostPut(personality, kIOClassKey, OSString::withCString(className)) &&
        DriverHostPut(personality, kIOProviderClassKey, OSString::withCString("IOFireWireUnit")) &&
        personality->setObject(kIOPropertyMatchKey, match) &&
        DriverHostPut(personality, "CFBundleIdentifier", OSString::withCString(kBundleIdentifier)) &&
        DriverHostPut(personality, "CFBundleVersion", OSString::withCString(kBundleVersion)) &&
        personalities->setObject(personality) && IOCatalogueAddDrivers(personalities, true);
    // The containers retain what is put into them, so this drops only the references made here,
    // after success and failure alike; the null test covers a failed allocation.
    for (OSObject* o : {static_cast<OSObject*>(personality), static_cast<OSObject*>(match),
                        static_cast<OSObject*>(personalities)})
        if (o)
            o->release();
    return ok;
}
} // namespace

bool DriverHostStartTrebbin(void (*log)(const std::string&))
{
    // Named here, so that the classes are linked into every program that starts the driver.
    if (!com_orvo_driver_FireWireVideoConfig::metaClass || !com_orvo_driver_Orvo422Serial::metaClass)
    {
        log("Trebbin: the classes com_orvo_driver_FireWireVideoConfig and com_orvo_driver_Orvo422Serial are "
            "not "
            "both in this program");
        return false;
    }
    // If the first registration fails, the second is not tried.
    const bool ok = AddPersonality("com_orvo_driver_FireWireVideoConfig") &&
                    AddPersonality("com_orvo_driver_Orvo422Serial");
    if (!ok)
        log("Trebbin: its personalities could not be registered");
    return ok;
}
