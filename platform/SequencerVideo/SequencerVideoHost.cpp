/*
 * Opens a bundle as a CFPlugIn, keeps the first factory it declares for the video plug-in type,
 * and has that factory make objects on request. Loading happens in the constructor, which reports
 * no error, so callers test Loaded() afterwards. CreatePlugIn gives null without a factory.
 */
#include "SequencerVideoHost.h"

#include <cstdio>

namespace seqvideohost
{
SequencerVideoHost::SequencerVideoHost(const std::string& bundlePath)
{
    CFStringRef path = CFStringCreateWithCString(nullptr, bundlePath.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFRelease(path);
    fPlugIn = url ? CFPlugInCreate(nullptr, url) : nullptr;
    if (url)
        CFRelease(url);
    if (!fPlugIn)
        return;
    CFUUIDRef type = CFUUIDCreateFromUUIDBytes(nullptr, QNVideoPlugIn::kPlugInTypeID);
    CFArrayRef factories = CFPlugInFindFactoriesForPlugInTypeInPlugIn(type, fPlugIn);
    CFRelease(type);
    if (factories)
    {
        // The array owns its elements, so the identifier needs its own reference before the array
        // is released.
        if (CFArrayGetCount(factories) > 0)
            fFactory = static_cast<CFUUIDRef>(CFRetain(CFArrayGetValueAtIndex(factories, 0)));
        CFRelease(factories);
    }
}

SequencerVideoHost::~SequencerVideoHost()
{
    if (fFactory)
        CFRelease(fFactory);
    if (fPlugIn)
        CFRelease(fPlugIn);
}

QNVideoPlugIn::IPlugIn* SequencerVideoHost::CreatePlugIn()
{
    if (!fFactory)
        return nullptr;
    CFUUIDRef type = CFUUIDCreateFromUUIDBytes(nullptr, QNVideoPlugIn::kPlugInTypeID);
    auto* object = static_cast<IUnknown*>(CFPlugInInstanceCreate(nullptr, fFactory, type));
    CFRelease(type);
    if (!object)
        return nullptr;
    void* face = nullptr;
    const HRESULT status = object->QueryInterface(QNVideoPlugIn::kPlugInInterfaceID, &face);
    // A successful query added a reference for `face`. Dropping the creation reference leaves the
    // caller with one, or with none to release after a failed query.
    object->Release();
    return status == 0 ? static_cast<QNVideoPlugIn::IPlugIn*>(face) : nullptr;
}

std::string UUIDBytesToString(const CFUUIDBytes& bytes)
{
    const UInt8* b = &bytes.byte0;
    // 32 hex digits, 4 dashes and the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}
} // namespace seqvideohost
