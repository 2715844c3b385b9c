// Directory bundles: <Name>.<ext>/Contents/Info.plist, Contents/Resources/[<language>.lproj/],
// the shared object in Contents/Linux/.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"

CF_EXTERN_C_BEGIN

typedef struct __CFBundle* CFBundleRef;

extern const CFStringRef kCFBundleInfoDictionaryVersionKey;
extern const CFStringRef kCFBundleExecutableKey;
extern const CFStringRef kCFBundleIdentifierKey;
extern const CFStringRef kCFBundleVersionKey;
extern const CFStringRef kCFBundleDevelopmentRegionKey;
extern const CFStringRef kCFBundleNameKey;
extern const CFStringRef kCFBundleLocalizationsKey;

CFTypeID CFBundleGetTypeID(void);
// The bundle of the running program: the <X>.app around Contents/Linux/<program>, else a
// bundle-less main bundle (no identifier; resources from CFBundleSetMainBundleResourcesPath).
CFBundleRef CFBundleGetMainBundle(void);
// Among the bundles made so far (the main bundle and those from CFBundleCreate).
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
// One object per bundle folder: creating it again returns the same bundle, retained.
// Null when the folder does not exist.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
UInt32 CFBundleGetVersionNumber(CFBundleRef bundle);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle);
// Looks in the user's preferred languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), then
// en / English / Base, then the resources folder itself. type may be null or carry the name's
// extension; subDirName may be null.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);
CFArrayRef CFBundleCopyBundleLocalizations(CFBundleRef bundle);

Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
void CFBundleUnloadExecutable(CFBundleRef bundle);
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
// The address of an exported data symbol (loads the executable first); null when missing.
void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName);

// Our addition: the resources folder of a bundle-less main bundle (tests, tools run from the
// build tree). Null restores the default (none).
void CFBundleSetMainBundleResourcesPath(CFStringRef path);

CF_EXTERN_C_END
