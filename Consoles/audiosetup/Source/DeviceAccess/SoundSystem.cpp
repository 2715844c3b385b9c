// The platform's sound system and bundle calls behind the table the layer uses.
#include "DeviceAccess/SoundSystem.h"

#include <atomic>
#include <string>

#include "CoreFoundation/CoreFoundation.h"

namespace
{
// The caller owns the returned handle and gives it back through ReleaseBundle; null means that
// either the URL or the bundle could not be made.
void* CreateBundle(const char* path)
{
    // The bundle's folder, not flagged as a directory.
    CFURLRef url =
        CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path),
                                                static_cast<CFIndex>(std::string(path).size()), false);
    if (!url)
        return nullptr;
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    // The URL was needed only for the creation, so it is released whether or not a bundle came
    // back.
    CFRelease(url);
    return bundle;
}

void LoadBundleExecutable(void* bundle)
{
    CFBundleLoadExecutable(static_cast<CFBundleRef>(bundle));
}

void* BundleDataPointer(void* bundle, const char* symbol)
{
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, symbol, kCFStringEncodingUTF8);
    if (!name)
        return nullptr;
    void* p = CFBundleGetDataPointerForName(static_cast<CFBundleRef>(bundle), name);
    // The name is released before returning, found or not; p points into the bundle's loaded data,
    // so it must not be used after the bundle is unloaded.
    CFRelease(name);
    return p;
}

void ReleaseBundle(void* bundle)
{
    CFRelease(static_cast<CFBundleRef>(bundle));
}

bool BundleVersionForIdentifier(const char* identifier, UInt32* version)
{
    CFStringRef id = CFStringCreateWithCString(kCFAllocatorDefault, identifier, kCFStringEncodingUTF8);
    if (!id)
        return false;
    // A Get call: the bundle is not owned here and must not be released. Only a bundle already
    // known to the process is found, and version stays untouched on false.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(id);
    CFRelease(id);
    if (!bundle)
        return false;
    *version = CFBundleGetVersionNumber(bundle);
    return true;
}

// The entries are matched to the fields of SoundSystemCalls by position, so both lists must change
// together. LoadBundleExecutable and ReleaseBundle have the same type: swapping them would still
// compile.
const SoundSystemCalls kPlatform = {
    AudioHardwareGetPropertyInfo,
    AudioHardwareGetProperty,
    AudioHardwareSetProperty,
    AudioHardwareAddPropertyListener,
    AudioHardwareRemovePropertyListener,
    AudioDeviceGetPropertyInfo,
    AudioDeviceGetProperty,
    AudioDeviceSetProperty,
    AudioDeviceAddPropertyListener,
    AudioDeviceRemovePropertyListener,
    AudioStreamGetProperty,
    CreateBundle,
    LoadBundleExecutable,
    BundleDataPointer,
    ReleaseBundle,
    BundleVersionForIdentifier,
};

// Never null, since SetSoundSystem turns null into &kPlatform; SoundSystem can therefore
// dereference it unchecked.
std::atomic<const SoundSystemCalls*> gCalls{&kPlatform};
} // namespace

const SoundSystemCalls& SoundSystem()
{
    return *gCalls.load();
}

const SoundSystemCalls* SetSoundSystem(const SoundSystemCalls* calls)
{
    // Only the pointer is stored, so the caller's table must outlive its use. Passing the returned
    // pointer back later restores the earlier table.
    return gCalls.exchange(calls ? calls : &kPlatform);
}

const SoundSystemCalls& PlatformSoundSystem()
{
    return kPlatform;
}
