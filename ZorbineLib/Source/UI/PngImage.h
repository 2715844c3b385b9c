#pragma once
// Images from the PNG resources of the program's bundle, loaded on first use and kept for the
// life of the process.
#include "UI/UITypes.h"

#include <map>

struct CGImage;

namespace Zorbine
{

class PngImage
{
public:
    // The image of the PNG resource `name` (without its extension); the caller does not own it.
    // Names are looked up by pointer: each distinct pointer loads its image once. Throws the int
    // -50 when the image cannot be loaded (nothing is cached then).
    static PngImage* GetPngImage(char const* name);

    virtual ~PngImage();
    // (0, 0, width, height) in pixels.
    virtual Rect GetFrameRect() const = 0;
    virtual float GetWidth() const = 0;
    virtual float GetHeight() const = 0;
};

class PngImageMac : public PngImage
{
public:
    // Loads the bundle resource `name`.png; throws the int -50 when it cannot.
    explicit PngImageMac(char const* name);
    ~PngImageMac() override;
    PngImageMac(PngImageMac const&) = delete;
    PngImageMac& operator=(PngImageMac const&) = delete;

    Rect GetFrameRect() const override;
    float GetWidth() const override;
    float GetHeight() const override;

private:
    friend CGImage* GetCGImage(PngImage const* image);

    Rect fFrame;
    CGImage* fImage;
};

// The loaded images by name pointer.
class PngImageCache
{
public:
    PngImageCache() = default;
    virtual ~PngImageCache();
    PngImageCache(PngImageCache const&) = delete;
    PngImageCache& operator=(PngImageCache const&) = delete;

    std::map<char const*, PngImageMac*> fImages;
};

// The platform image of an image; null for none.
CGImage* GetCGImage(PngImage const* image);

} // namespace Zorbine
