/*
 * Points the main bundle at the application's resources before selecting the offscreen backend,
 * whose answer tells the fixture whether to go on, and drains pending platform events.
 */
#include "Fixture.h"

#include "Carbon/CarbonBackend.h"
#include "support/TestPaths.h"

#include <CoreFoundation/CFBundle.h>

namespace tavisktest
{
bool UseOffscreenPlatform()
{
    CFStringRef path = CFStringCreateWithCString(
        nullptr, testsupport::BuildPath(TAVISK_RESOURCES_DIR).c_str(), kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(path);
    CFRelease(path);
    return CarbonBackendSelect(kCarbonBackendOffscreen);
}

void DispatchEvents()
{
    CarbonDispatchPendingEvents();
}
} // namespace tavisktest
