#include "Fixture.h"

#include "Carbon/CarbonBackend.h"

#include <CoreFoundation/CFBundle.h>

namespace tavisktest
{
bool UseOffscreenPlatform()
{
    CFStringRef path = CFStringCreateWithCString(nullptr, TAVISK_RESOURCES_DIR, kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(path);
    CFRelease(path);
    return CarbonBackendSelect(kCarbonBackendOffscreen);
}

void DispatchEvents()
{
    CarbonDispatchPendingEvents();
}
} // namespace tavisktest
