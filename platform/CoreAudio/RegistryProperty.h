// The properties of the kernel's audio registry entries as the sound system reads them. Private to
// the sound system.
#pragma once

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitLib.h"

namespace audioregistry
{

// The entry's property, retained (the caller releases it), or null when it has none.
CFTypeRef CopyProperty(io_registry_entry_t e, const char* key);

// A number of the entry (or of a dictionary property, when sub is given); a boolean reads as 0 or 1;
// fallback when missing or of another type.
long long NumberProperty(io_registry_entry_t e, const char* key, long long fallback,
                         const char* sub = nullptr);

} // namespace audioregistry
