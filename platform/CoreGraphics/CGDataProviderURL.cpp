// A provider over a file: the file is read when the provider is made.
#include "CoreGraphics/CGDataProvider.h"

#include <stdio.h>

#include <vector>

#include "CGPrivate.h"

// Reads a whole file into memory, closes it and wraps the bytes in a CFData held by the new
// provider.
CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url)
{
    if (!url)
        return nullptr;
    UInt8 path[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, path, sizeof(path)))
        return nullptr;
    FILE* f = fopen(reinterpret_cast<const char*>(path), "rb");
    if (!f)
        return nullptr;
    std::vector<UInt8> bytes;
    UInt8 chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error; ferror has to be asked before fclose.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed)
        return nullptr;
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
    if (!data)
        return nullptr;
    // The reference from CFDataCreate passes to the provider, so none is added.
    return new CGDataProvider(data);
}
