#pragma once

#include "CoreMediaIO/CMIOHardware.h"

// The factory function the bundle exports: a hardware plug-in for the framework's plug-in type,
// null for any other type.
extern "C" void* NewPlugIn(CFAllocatorRef allocator, CFUUIDRef requestedTypeUUID);
