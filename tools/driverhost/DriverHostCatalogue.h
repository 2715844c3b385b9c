// What the built-in drivers' registration shares: building their personalities.
#pragma once

#include "libkern/OSContainers.h"

// Adds object under key and drops the caller's reference; false when object is null.
inline bool DriverHostPut(OSDictionary* d, const char* key, OSObject* object)
{
    if (!object)
        return false;
    const bool ok = d->setObject(key, object);
    object->release();
    return ok;
}
