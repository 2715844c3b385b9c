/*
 * Registers the driver's personalities for FireWire, PCI and USB devices, and later reports the
 * sample rate of a started driver's engine. Registration first checks the classes it needs, then
 * adds the FireWire and PCI personalities together and the USB one by itself. DriverHostEngineRate
 * works on a driver that has already started: it finds the engine among the driver's children,
 * installs the user's stored preferences when asked, and only then reads the rate.
 */
#include "driverhost/DriverHostFendral.h"

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "driverhost/DriverHostCatalogue.h"
#include "iocore/IOService.h"
#include "libkern/OSContainers.h"
#include "libkern/OSSerialize.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
// The unit directory's specifier id of the maker's interfaces.
const unsigned long long kUnitSpecID = 0x001F2A;

// Each of these has to be in the program, or the driver is not registered at all; the model
// classes, in contrast, are only listed in the log.
const char* const kRequiredClasses[] = {"com_orvo_driver_FWA_Device", "com_orvo_driver_FWA_Engine",
                                        "com_orvo_driver_FWA_FWProvider", "com_orvo_driver_FWA_TBTProvider"};
// The PCI vendor id of the maker's PCI Express interfaces.
const unsigned long long kPCIVendorID = 0x1f1e;

} // namespace

bool DriverHostStartFendral(void (*log)(const std::string&))
{
    for (const char* name : kRequiredClasses)
        if (!OSMetaClass::getMetaClassWithName(name))
        {
            log(std::string("Fendral: the class ") + name + " is not in this program");
            return false;
        }
    std::string models;
    // Asks for the class name of each type from 1 to 255 for the FireWire transport and keeps
    // those whose class is present: types 3 and 7 would be logged as "3, 7". An empty list does
    // not stop the registration.
    for (UInt32 type = 1; type < 256; ++type)
    {
        const char* cls = com_orvo_driver_FWA_Box::ModelClassName(type, kTransportFireWire);
        if (cls && OSMetaClass::getMetaClassWithName(cls))
            models += (models.empty() ? "" : ", ") + std::to_string(type);
    }
    log("Fendral: box types with a model class: " + (models.empty() ? std::string("none") : models));

    OSDictionary* personality = OSDictionary::withCapacity(5);
    OSDictionary* unitMatch = OSDictionary::withCapacity(1);
    // The PCI Express interfaces: a function with the maker's vendor id.
    OSDictionary* pciPersonality = OSDictionary::withCapacity(5);
    OSDictionary* pciMatch = OSDictionary::withCapacity(1);
    OSArray* personalities = OSArray::withCapacity(2);
    // Stops at the first step that fails, so the two personalities reach the catalogue together or
    // not at all.
    bool ok =
        personality && unitMatch && pciPersonality && pciMatch && personalities &&
        DriverHostPut(unitMatch, "Unit_Spec_ID", OSNumber::withNumber(kUnitSpecID, 32)) &&
        DriverHostPut(personality, kIOClassKey, OSString::withCString("com_orvo_driver_FWA_Device")) &&
        DriverHostPut(personality, kIOProviderClassKey, OSString::withCString("IOFireWireUnit")) &&
        personality->setObject(kIOPropertyMatchKey, unitMatch) &&
        DriverHostPut(personality, "CFBundleIdentifier", OSString::withCString("com.orvo.driver.Fendral")) &&
        DriverHostPut(pciMatch, "vendor-id", OSNumber::withNumber(kPCIVendorID, 32)) &&
        DriverHostPut(pciPersonality, kIOClassKey, OSString::withCString("com_orvo_driver_FWA_Device")) &&
        DriverHostPut(pciPersonality, kIOProviderClassKey, OSString::withCString("IOPCIDevice")) &&
        pciPersonality->setObject(kIOPropertyMatchKey, pciMatch) &&
        DriverHostPut(pciPersonality, "CFBundleIdentifier",
                      OSString::withCString("com.orvo.driver.Fendral")) &&
        personalities->setObject(personality) && personalities->setObject(pciPersonality) &&
        IOCatalogueAddDrivers(personalities, true);
    // The dictionaries and the array hold their own references to what was put in them; these
    // releases drop the ones from withCapacity, whether or not the chain succeeded.
    for (OSDictionary* d : {unitMatch, personality, pciMatch, pciPersonality})
        if (d)
            d->release();
    if (personalities)
        personalities->release();
    if (!ok)
    {
        log("Fendral: its personality could not be registered");
        return false;
    }
    // USB devices: the driver's probe takes those whose product is a box type it has a provider
    // for.
    OSDictionary* usb = OSDictionary::withCapacity(3);
    OSArray* usbPersonalities = OSArray::withCapacity(1);
    // There is no match dictionary here, so the provider class alone selects the devices and the
    // choice is left to probe. This runs only once the first two personalities are registered, and
    // a failure here does not withdraw them.
    ok = usb && usbPersonalities &&
         DriverHostPut(usb, kIOClassKey, OSString::withCString("com_orvo_driver_FWA_Device")) &&
         DriverHostPut(usb, kIOProviderClassKey, OSString::withCString("IOUSBDevice")) &&
         DriverHostPut(usb, "CFBundleIdentifier", OSString::withCString("com.orvo.driver.Fendral")) &&
         usbPersonalities->setObject(usb) && IOCatalogueAddDrivers(usbPersonalities, true);
    if (usb)
        usb->release();
    if (usbPersonalities)
        usbPersonalities->release();
    if (!ok)
        log("Fendral: its USB personality could not be registered");
    return ok;
}

namespace
{
// Where the sound system keeps the preferences of the device with that engine id: the user's
// preferences folder ($XDG_CONFIG_HOME, else ~/.config), the driver's folder, the id's last part.
// Empty when the id names no file of that folder.
std::string StoredPrefsPath(const std::string& engineID)
{
    // Only the text after the last colon is used, or the whole id when it has none: "A:B:12" gives
    // "12". Refusing a slash and ".." keeps the path inside the driver's folder.
    const size_t colon = engineID.rfind(':');
    const std::string name = colon == std::string::npos ? engineID : engineID.substr(colon + 1);
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string folder;
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME. With "/data/cfg" and the name
    // "12" the path is "/data/cfg/com.orvo.FireWireAudio/12.plist".
    if (config && config[0] == '/')
        folder = config;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.config";
    else
        return "";
    return folder + "/com.orvo.FireWireAudio/" + name + ".plist";
}

// Returns the first engine among the driver's direct children, or null. The pointer is borrowed,
// not retained, so the caller may use it only while the driver keeps the engine.
com_orvo_driver_FWA_Engine* EngineOf(IOService* driver)
{
    com_orvo_driver_FWA_Engine* engine = nullptr;
    OSIterator* it = driver->getChildIterator();
    // Ends at the first engine found, at the end of the children, or at once when there is no
    // iterator.
    while (OSObject* o = it && !engine ? it->getNextObject() : nullptr)
        engine = OSDynamicCast(com_orvo_driver_FWA_Engine, o);
    if (it)
        it->release();
    return engine;
}

// Installs the stored preferences of the engine's device once, as the owner's: a program of the
// same user then finds them in place.
void InstallStoredPrefs(com_orvo_driver_FWA_Engine* engine, void (*log)(const std::string&))
{
    auto* id = OSDynamicCast(OSString, engine->getProperty("IOAudioEngineGlobalUniqueID"));
    // Without an id the path is empty, the stream does not open and nothing is installed; a file
    // that is absent or empty ends the same way.
    const std::string path = id ? StoredPrefsPath(id->getCStringNoCopy()) : "";
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    OSObject* stored = in && !text.str().empty() ? OSUnserializeXML(text.str().c_str()) : nullptr;
    auto* prefs = OSDynamicCast(OSDictionary, stored);
    // An engine that already has an owner is left as it is, so stored settings do not replace
    // those of a program that is using it. prefs is the same object as stored, seen as a
    // dictionary, and so is not released separately.
    if (prefs && prefs->getCount() > 0 && !engine->GetOwner())
    {
        OSDictionary* usable = com_orvo_driver_FWA_Engine::CopyUsablePrefs(prefs);
        // A smaller count shows that keys were dropped: 8 usable out of 10 is logged, and the 8
        // are still installed.
        if (usable && usable->getCount() < prefs->getCount())
            log(path + ": keys the driver cannot use were left out");
        if (usable)
        {
            // The owner is the effective user of the host process. It is set only when there are
            // usable preferences, so otherwise the engine stays without an owner.
            OSNumber* owner = OSNumber::withNumber(static_cast<unsigned long long>(geteuid()), 32);
            engine->SetOwner(owner);
            owner->release();
            engine->RestoreStateFromPrefs(usable);
            usable->release();
        }
    }
    if (stored)
        stored->release();
}
} // namespace

unsigned DriverHostEngineRate(IOService* driver, bool stored, void (*log)(const std::string&))
{
    com_orvo_driver_FWA_Engine* engine = driver ? EngineOf(driver) : nullptr;
    if (!engine)
        return 0;
    if (stored)
        InstallStoredPrefs(engine, log);
    // Read after the preferences are installed, so that a stored rate is the one reported. Only
    // the whole part is returned, such as 48000; 0 stands for no driver, no engine or no rate.
    const IOAudioSampleRate* rate = engine->getSampleRate();
    return rate ? rate->whole : 0;
}
