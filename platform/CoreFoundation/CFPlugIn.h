// Plug-ins: a bundle whose Info.plist declares factories (CFPlugInFactories: factory UUID text to
// the name of an exported C function) and the types they make (CFPlugInTypes: type UUID text to
// an array of factory UUID texts). A plug-in is its bundle: CFPlugInRef and CFBundleRef are the
// same object.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "CoreFoundation/CFUUID.h"

CF_EXTERN_C_BEGIN

typedef struct __CFBundle* CFPlugInRef;

// What a factory function is: called with the type asked for; returns the new instance (its
// first interface) or null when it does not make that type.
typedef void* (*CFPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

extern const CFStringRef kCFPlugInFactoriesKey;
extern const CFStringRef kCFPlugInTypesKey;

CFTypeID CFPlugInGetTypeID(void);
// The plug-in of a bundle folder (the same object as CFBundleCreate gives), with its factories
// registered for as long as the plug-in lives. Null when the folder is missing. Factories whose
// UUID another living plug-in registered first stay that plug-in's.
CFPlugInRef CFPlugInCreate(CFAllocatorRef allocator, CFURLRef plugInURL);
CFBundleRef CFPlugInGetBundle(CFPlugInRef plugIn);

// The registered factories that make typeUUID, in the order the plug-ins were created and, within
// one plug-in, in its Info.plist's order. Create rule; an empty array when there are none.
CFArrayRef CFPlugInFindFactoriesForPlugInType(CFUUIDRef typeUUID);
// The same for one plug-in's own declarations (also the factories another plug-in registered
// first); null for a plug-in without any.
CFArrayRef CFPlugInFindFactoriesForPlugInTypeInPlugIn(CFUUIDRef typeUUID, CFPlugInRef plugIn);

// Loads the factory's plug-in code when needed and calls its factory function. Null when the
// factory is unknown, does not make typeUUID, its function cannot be found, or it makes nothing.
void* CFPlugInInstanceCreate(CFAllocatorRef allocator, CFUUIDRef factoryUUID, CFUUIDRef typeUUID);

// A factory of the program itself (no bundle): known until unregistered.
Boolean CFPlugInRegisterFactoryFunction(CFUUIDRef factoryUUID, CFPlugInFactoryFunction func);
Boolean CFPlugInUnregisterFactory(CFUUIDRef factoryUUID);
Boolean CFPlugInRegisterPlugInType(CFUUIDRef factoryUUID, CFUUIDRef typeUUID);

// Instances say when they come and go; a plug-in's code stays loaded while any of its factories'
// instances live, even when the plug-in itself is released.
void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID);
void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID);

// Our addition: the number of living instances a factory has counted (0 for an unknown one).
CFIndex CFPlugInGetInstanceCountForFactory(CFUUIDRef factoryID);

CF_EXTERN_C_END
