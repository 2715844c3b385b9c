#pragma once
// The plug-in's own identifiers and names as the host sees them.
#include "AvidIO/HWSDK.h"

namespace AvidPlugIn
{
constexpr acfUID kOrvoVendorID = acf::MakeUID("EE577FD0-233D-4CE1-9245-E237941A3E15");
constexpr acfUID kOrvoPlugInID = acf::MakeUID("A1E9EBC5-13B9-4926-8637-D8EE677CFAB2");
constexpr acfUID kOrvoComponentID = acf::MakeUID("4AB9D446-2200-42CD-9221-FBA7A726F11C");
constexpr acfUID kOrvoComponentCLSID = acf::MakeUID("68B839DF-6AB9-44EC-A5D9-2A7D394D9DDD");

extern const acfUniChar* const sPluginName;    // "Orvo Open I/O Plug-in"
extern const acfUniChar* const sPluginVendor;  // "Orvo"
extern const acfUniChar* const kComponentName; // "Orvo HWDSK Component"

// The bundle the plug-in's resources come from, and the path given to the host when the bundle
// cannot be found.
constexpr const char* kBundleID = "com.orvo.OrvoVideo.AvidPlugIn";
constexpr const char* kFallbackBundlePath = "OpenIO_Orvo.acf";
} // namespace AvidPlugIn
