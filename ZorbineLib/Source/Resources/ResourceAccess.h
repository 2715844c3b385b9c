#pragma once
// The bundle whose resources the program uses, and read-only memory mappings of resource files.
#include "File/FileSpecification.h"
#include "UString/UString.h"

#include <CoreFoundation/CFBundle.h>

#include <cstddef>
#include <memory>

namespace Zorbine
{

class ResourceAccess
{
public:
    class Implementation
    {
    public:
        Implementation();
        virtual ~Implementation();

        CFBundleRef fBundle; // the application's main bundle
        bool fHasIdentifier;
        UString fIdentifier;
    };

    // The process-wide accessor, made on first use.
    static ResourceAccess* Instance();

    // Copies the recorded bundle identifier into `id`; false (and `id` unchanged) when none.
    bool GetBundleID(UString& id);
    // The resource `name` with the extension `type` in the bundle's resource folder; an empty
    // FileSpecification when there is none.
    FileSpecification GetFile(UString const& name, UString const& type) const;
    // The same in a sub-folder of the resource folder.
    FileSpecification GetFile(UString const& name, UString const& type, UString const& subdirectory) const;
    // From now on the resources are those of the loaded bundle with this identifier (a plug-in's
    // own); when no loaded bundle has it, lookups find nothing.
    void SetBundleID(UString const& bundleID);

    ~ResourceAccess();

private:
    ResourceAccess();
    ResourceAccess(ResourceAccess const&) = delete;
    ResourceAccess& operator=(ResourceAccess const&) = delete;

    std::unique_ptr<Implementation> fImplementation;
};

// A file mapped read-only, up to a maximum number of bytes. When nothing could be mapped the
// address is null, the length 0 and no descriptor is open.
class MemMappedResourceFile
{
public:
    MemMappedResourceFile(UString const& name, UString const& type, int maxBytes);
    // The resource in a sub-folder of the resource folder.
    MemMappedResourceFile(UString const& subdirectory, UString const& name, UString const& type,
                          int maxBytes);
    ~MemMappedResourceFile();

    void Init(FileSpecification const& spec, int maxBytes);

    void const* fAddress; // start of the mapping, null when nothing is mapped
    size_t fLength;       // the mapped bytes: the smaller of the file's size and the maximum
    int fDescriptor;      // the open file, -1 when none

private:
    MemMappedResourceFile(MemMappedResourceFile const&) = delete;
    MemMappedResourceFile& operator=(MemMappedResourceFile const&) = delete;
    void Release();
};

} // namespace Zorbine
