// Image decoding: PNG data to images.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "CoreGraphics/CGDataProvider.h"
#include "CoreGraphics/CGImage.h"

CF_EXTERN_C_BEGIN

// Released with CFRelease.
typedef struct CGImageSource* CGImageSourceRef;

// Option key: a CFBoolean; true keeps the decoded image in the source, so that asking again for
// the same index returns the same image.
extern const CFStringRef kCGImageSourceShouldCache;

CFTypeID CGImageSourceGetTypeID(void);
// A source over the provider's bytes (options may be null); null without a provider.
CGImageSourceRef CGImageSourceCreateWithDataProvider(CGDataProviderRef provider, CFDictionaryRef options);
// The decoded image (the caller releases it), or null when the data is not a readable PNG or the
// index is not 0. Grey, palette and 16-bit images become 8-bit RGB with alpha, premultiplied.
CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index, CFDictionaryRef options);

CF_EXTERN_C_END
