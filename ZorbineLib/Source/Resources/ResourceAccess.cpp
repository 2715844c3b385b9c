// The program's bundle resources, and memory-mapped resource files.
#include "Resources/ResourceAccess.h"

#include "Base/Log.h"

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>
#include <CoreServices/Files.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zorbine
{

// The bundle reference is borrowed, so the destructor does not release it. Until SetBundleID is
// called there is no recorded identifier, even though the main bundle may have one of its own, and
// Preference then uses the current application.
ResourceAccess::Implementation::Implementation() : fBundle(CFBundleGetMainBundle()), fHasIdentifier(false) {}

ResourceAccess::Implementation::~Implementation() {}

ResourceAccess::ResourceAccess() : fImplementation(new Implementation) {}

ResourceAccess::~ResourceAccess() {}

ResourceAccess* ResourceAccess::Instance()
{
    static ResourceAccess gInstance;
    return &gInstance;
}

bool ResourceAccess::GetBundleID(UString& id)
{
    if (!fImplementation->fHasIdentifier)
    {
        return false;
    }
    id = fImplementation->fIdentifier;
    return true;
}

// Fills a new Implementation and swaps it in last, so an exception on the way leaves the old state
// intact.
void ResourceAccess::SetBundleID(UString const& bundleID)
{
    auto implementation = std::make_unique<Implementation>();
    CFStringRef cfID = UStringToCF(bundleID);
    // Null when no loaded bundle matches. The identifier is recorded all the same, so GetBundleID
    // reports it while GetFile finds nothing.
    implementation->fBundle = CFBundleGetBundleWithIdentifier(cfID);
    CFRelease(cfID);
    implementation->fHasIdentifier = true;
    implementation->fIdentifier = bundleID;
    fImplementation = std::move(implementation);
}

FileSpecification ResourceAccess::GetFile(UString const& name, UString const& type) const
{
    return GetFile(name, type, UString());
}

FileSpecification ResourceAccess::GetFile(UString const& name, UString const& type,
                                          UString const& subdirectory) const
{
    if (fImplementation->fBundle == nullptr)
    {
        return FileSpecification();
    }
    CFStringRef cfName = UStringToCF(name);
    // Null tells CFBundle that no extension, or below no sub-folder, is asked for.
    CFStringRef cfType = type.empty() ? nullptr : UStringToCF(type);
    CFStringRef cfFolder = subdirectory.empty() ? nullptr : UStringToCF(subdirectory);
    CFURLRef url = CFBundleCopyResourceURL(fImplementation->fBundle, cfName, cfType, cfFolder);
    CFRelease(cfName);
    if (cfType != nullptr)
    {
        CFRelease(cfType);
    }
    if (cfFolder != nullptr)
    {
        CFRelease(cfFolder);
    }
    if (url == nullptr)
    {
        return FileSpecification();
    }
    FSRef ref;
    bool found = CFURLGetFSRef(url, &ref);
    CFRelease(url);
    return found ? FileSpecification(ref) : FileSpecification();
}

// The fields must be set to their empty state before Init, which begins by releasing whatever they
// describe.
MemMappedResourceFile::MemMappedResourceFile(UString const& name, UString const& type, int maxBytes)
    : fAddress(nullptr), fLength(0), fDescriptor(-1)
{
    Init(ResourceAccess::Instance()->GetFile(name, type), maxBytes);
}

// The sub-folder comes first here but last in GetFile.
MemMappedResourceFile::MemMappedResourceFile(UString const& subdirectory, UString const& name,
                                             UString const& type, int maxBytes)
    : fAddress(nullptr), fLength(0), fDescriptor(-1)
{
    Init(ResourceAccess::Instance()->GetFile(name, type, subdirectory), maxBytes);
}

MemMappedResourceFile::~MemMappedResourceFile()
{
    Release();
}

// Resetting the fields makes a second call harmless, which Init and the destructor rely on.
void MemMappedResourceFile::Release()
{
    if (fAddress != nullptr)
    {
        munmap(const_cast<void*>(fAddress), fLength);
    }
    if (fDescriptor >= 0)
    {
        close(fDescriptor);
    }
    fAddress = nullptr;
    fLength = 0;
    fDescriptor = -1;
}

// May be called again for another file. The old mapping goes first, so pointers into it become
// invalid even if the new file can't be mapped.
void MemMappedResourceFile::Init(FileSpecification const& spec, int maxBytes)
{
    Release();
    if (!spec.Exists() || !spec.IsValid())
    {
        return;
    }
    // Not blocking: the item might be a pipe rather than a file.
    int fd = open(spec.GetPOSIXPath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd); // nothing is mapped, so nothing keeps the file open
        return;
    }
    // The whole 64-bit size counts; a negative maximum maps nothing.
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // With a maximum of 4096 a file of 5000 bytes maps 4096 and one of 100 bytes maps 100. A
    // maximum of -1 gives the limit 0.
    uint64_t limit = maxBytes > 0 ? static_cast<uint64_t>(maxBytes) : 0;
    size_t length = static_cast<size_t>(std::min(size, limit));
    // mmap refuses a length of 0, so the call is skipped and the failure branch reports EINVAL
    // itself.
    void* address = length != 0 ? mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (address == MAP_FAILED)
    {
        // Logged before close, which could change errno.
        Log("Error %d returned from mmap", length != 0 ? errno : EINVAL);
        close(fd);
        return;
    }
    // The fields are set only once every step has succeeded, so a failure leaves the object empty.
    fAddress = address;
    fLength = length;
    fDescriptor = fd;
}

} // namespace Zorbine
