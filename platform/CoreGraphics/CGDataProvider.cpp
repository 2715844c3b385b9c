// Data providers hold their bytes as a CFData.
#include "CoreGraphics/CGDataProvider.h"

#include "CGPrivate.h"

// Wraps a CFData as a counted provider object: creating one adds a reference to the data that the
// provider's destructor drops, and copying hands out a further reference to the same bytes.
CFTypeID CGDataProviderGetTypeID(void)
{
    return cgpriv::kTypeDataProvider;
}

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data)
{
    if (!data)
        return nullptr;
    // The constructor only stores the pointer, so its reference is taken here.
    CFRetain(data);
    return new CGDataProvider(data);
}

CFDataRef CGDataProviderCopyData(CGDataProviderRef provider)
{
    if (!cfpriv::IsType(provider, cgpriv::kTypeDataProvider))
        return nullptr;
    CFRetain(provider->fData);
    return provider->fData;
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider)
{
    if (provider)
        CFRetain(provider);
    return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider)
{
    if (provider)
        CFRelease(provider);
}
