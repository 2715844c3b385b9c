// A tiny shared object that the bundle and plug-in tests load as a bundle's executable.
#include "SamplePlugIn.h"

#include <stdexcept>

extern "C" int BundlePluginAnswer()
{
    return 42;
}

namespace
{

// 1F7A0C52-8E1B-4B61-9C0D-2A6E5B7C8D90: the type this factory makes.
CFUUIDRef SampleType()
{
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x1F, 0x7A, 0x0C, 0x52, 0x8E, 0x1B, 0x4B, 0x61, 0x9C, 0x0D,
                                          0x2A, 0x6E, 0x5B, 0x7C, 0x8D, 0x90);
}
// 2B3C4D5E-6F70-4182-93A4-B5C6D7E8F901: its factory.
CFUUIDRef SampleFactory()
{
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x41, 0x82, 0x93, 0xA4,
                                          0xB5, 0xC6, 0xD7, 0xE8, 0xF9, 0x01);
}

class Sample : public SampleInterface
{
public:
    Sample() { CFPlugInAddInstanceForFactory(SampleFactory()); }
    ~Sample() override { CFPlugInRemoveInstanceForFactory(SampleFactory()); }
    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override
    {
        CFUUIDRef asked = CFUUIDCreateFromUUIDBytes(nullptr, iid);
        bool ok = CFEqual(asked, IUnknownUUID);
        CFRelease(asked);
        if (!ok)
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++fRefs; }
    ULONG Release() override
    {
        ULONG left = --fRefs;
        if (left == 0)
            delete this;
        return left;
    }
    int Answer() override { return 7; }

private:
    ULONG fRefs = 1;
};

} // namespace

extern "C" __attribute__((visibility("default"))) void* CreateSample(CFAllocatorRef, CFUUIDRef type)
{
    return CFEqual(type, SampleType()) ? static_cast<IUnknown*>(new Sample) : nullptr;
}

// A factory that fails by throwing instead of returning nothing.
extern "C" __attribute__((visibility("default"))) void* CreateThrowing(CFAllocatorRef, CFUUIDRef)
{
    throw std::runtime_error("no instance");
}
