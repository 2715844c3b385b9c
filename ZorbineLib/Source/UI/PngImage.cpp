/*
 * Loads PNG resources from a bundle by name and keeps them for reuse. GetPngImage consults a
 * static cache and constructs a PngImageMac only on a miss; the constructor goes from name to URL,
 * data provider, image source and finally CGImage, and a failing step logs and throws. The cache
 * owns the images and deletes them when it is destroyed at program exit, so callers share the
 * returned pointer and must not delete it.
 */
#include "UI/PngImage.h"

#include "Base/Log.h"
#include "Resources/ResourceAccess.h"

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFString.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGImage.h>
#include <ImageIO/CGImageSource.h>

namespace Zorbine
{

namespace
{

constexpr int kImageError = -50;

// Releases a CoreFoundation-style object at the end of a scope.
template <class T, void (*Release)(T)> struct Releaser
{
    T fObject;
    ~Releaser()
    {
        // CFRelease does not accept null, and a failed create call leaves null here while Fail
        // unwinds the scope.
        if (fObject != nullptr)
        {
            Release(fObject);
        }
    }
};

void ReleaseCF(CFTypeRef object)
{
    CFRelease(object);
}

[[noreturn]] void Fail(char const* what)
{
    Log("PngImage: %s\n", what);
    // Thrown as a plain int, so a handler must catch int.
    throw kImageError;
}

} // namespace

PngImage::~PngImage() {}

PngImage* PngImage::GetPngImage(char const* name)
{
    static PngImageCache gCache;
    auto found = gCache.fImages.find(name);
    if (found != gCache.fImages.end())
    {
        return found->second;
    }
    // If the constructor throws, the cache has no entry yet, so a later call with the same name
    // tries again.
    PngImageMac* image = new PngImageMac(name);
    try
    {
        gCache.fImages[name] = image;
    }
    catch (...)
    {
        // The cache has not taken ownership when the insertion throws, so the image is freed here.
        delete image;
        throw;
    }
    return image;
}

PngImageMac::PngImageMac(char const* name) : fFrame(), fImage(nullptr)
{
    // Found once and shared by later images. Both lookups follow the Get rule, so the reference is
    // borrowed and not released.
    static CFBundleRef gMainBundle = nullptr;
    if (gMainBundle == nullptr)
    {
        UString identifier;
        if (ResourceAccess::Instance()->GetBundleID(identifier))
        {
            CFStringRef cfIdentifier = UStringToCF(identifier);
            gMainBundle = CFBundleGetBundleWithIdentifier(cfIdentifier);
            CFRelease(cfIdentifier);
        }
        else
        {
            gMainBundle = CFBundleGetMainBundle();
        }
        if (gMainBundle == nullptr)
        {
            Fail("no bundle");
        }
    }
    if (name == nullptr)
    {
        Fail("no name");
    }

    Releaser<CFTypeRef, ReleaseCF> cfName{
        CFStringCreateWithCString(nullptr, name, CFStringGetSystemEncoding())};
    if (cfName.fObject == nullptr)
    {
        Fail("bad name");
    }
    Releaser<CFTypeRef, ReleaseCF> url{CFBundleCopyResourceURL(
        gMainBundle, static_cast<CFStringRef>(cfName.fObject), CFSTR("png"), nullptr)};
    if (url.fObject == nullptr)
    {
        Fail("no such resource");
    }
    Releaser<CGDataProviderRef, CGDataProviderRelease> provider{
        CGDataProviderCreateWithURL(static_cast<CFURLRef>(url.fObject))};
    if (provider.fObject == nullptr)
    {
        Fail("unreadable resource");
    }
    void const* keys[] = {kCGImageSourceShouldCache};
    void const* values[] = {kCFBooleanTrue};
    Releaser<CFTypeRef, ReleaseCF> options{CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)};
    Releaser<CFTypeRef, ReleaseCF> source{
        CGImageSourceCreateWithDataProvider(provider.fObject, static_cast<CFDictionaryRef>(options.fObject))};
    if (source.fObject == nullptr)
    {
        Fail("no image source");
    }
    // The Create rule makes fImage an owned reference, released in the destructor. That destructor
    // does not run if the constructor throws, but the one failure after this point has a null
    // fImage.
    fImage = CGImageSourceCreateImageAtIndex(static_cast<CGImageSourceRef>(const_cast<void*>(source.fObject)),
                                             0, nullptr);
    if (fImage == nullptr)
    {
        Fail("not a readable image");
    }
    // Size in pixels, unscaled: a 64 by 32 image gives {0, 0, 64, 32}.
    fFrame =
        Rect{0, 0, static_cast<float>(CGImageGetWidth(fImage)), static_cast<float>(CGImageGetHeight(fImage))};
}

PngImageMac::~PngImageMac()
{
    CGImageRelease(fImage);
}

Rect PngImageMac::GetFrameRect() const
{
    return fFrame;
}

float PngImageMac::GetWidth() const
{
    return fFrame.width;
}

float PngImageMac::GetHeight() const
{
    return fFrame.height;
}

PngImageCache::~PngImageCache()
{
    for (auto& entry : fImages)
    {
        delete entry.second;
    }
}

CGImage* GetCGImage(PngImage const* image)
{
    // A null image or another subclass yields null. The result is borrowed and lasts as long as
    // the image unless retained.
    auto mac = dynamic_cast<PngImageMac const*>(image);
    return mac != nullptr ? mac->fImage : nullptr;
}

} // namespace Zorbine
