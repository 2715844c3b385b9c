// Sources of bytes for images.
#pragma once

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFURL.h"

CF_EXTERN_C_BEGIN

typedef struct CGDataProvider* CGDataProviderRef;

CFTypeID CGDataProviderGetTypeID(void);
// The bytes of a file URL, read when the provider is made; null when the file cannot be read.
CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url);
// Keeps a reference to the data.
CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data);
// A new reference to the provider's bytes; the caller releases it.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);

CF_EXTERN_C_END
