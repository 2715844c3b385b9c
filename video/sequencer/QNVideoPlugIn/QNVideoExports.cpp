// The bundle's one export: the factory the sequencer calls through its plug-in services.
#include <mutex>

#include "QNVideoObjects.h"
#include "Resources/ResourceAccess.h"
#include "lib/VideoPlugInBundles.h"

extern "C" __attribute__((visibility("default"))) void* QNVideoPlugInFactory(CFAllocatorRef, CFUUIDRef typeID)
{
    static std::once_flag bundleNamed;
    // Runs once per load and ahead of the type check, so even a refused request sets the bundle
    // identifier.
    std::call_once(bundleNamed,
                   []
                   {
                       Zorbine::ResourceAccess::Instance()->SetBundleID(
                           UString(kQNVideoPlugInBundleID, UString::kOneByteEncoding));
                   });
    if (!typeID || !QNVideoPlugIn::SameUUIDBytes(CFUUIDGetUUIDBytes(typeID), QNVideoPlugIn::kPlugInTypeID))
        return nullptr;
    // The caller owns the object's first reference. The nothrow form gives null when memory runs
    // out, so no allocation exception leaves this C function.
    IUnknown* plugIn = new (std::nothrow) QNVideoPlugIn::PlugIn;
    return plugIn;
}
