// The smallest control-surface plug-in: it reads every notice it is given (the benchmark's
// stand-in for a plug-in's own work per notice).
#include "PlugInApi/VardexPlugInApi.h"

using namespace VardexPlugInApi;

namespace
{

// A reference-counted object that CreateBenchSurface hands out and that deletes itself when the
// last reference is released. The host and work callbacks do nothing, so a delivered notice costs
// one virtual call and four additions into fSum.
class BenchSurface : public IControlSurfacePlugInInterface
{
public:
    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override
    {
        if (!IsControlSurfaceInterfaceID(iid))
            return E_NOINTERFACE;
        *ppv = static_cast<IControlSurfacePlugInInterface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++fRefs; }
    ULONG Release() override
    {
        // The count is kept in a local because fRefs no longer exists after the delete.
        const ULONG left = --fRefs;
        if (left == 0)
            delete this;
        return left;
    }
    uint32_t GetVardexPlugInApiVersion() override { return kVardexPlugInApiVersion; }
    void AddHost(VardexPlugInHost*) override {}
    void RemoveHost(VardexPlugInHost*) override {}
    void DoWorkForHost(VardexPlugInHost*) override {}
    void SetVardexProperty(VardexHostPropertyRequest* request) override
    {
        fSum = fSum + request->value + request->property + request->bus + request->channel;
    }
    bool GetVardexProperty(VardexHostPropertyRequest* request) override
    {
        if (request->kind != kVardexPlugInInfo || request->property != kPlugInInfoName)
            return false;
        std::memcpy(request->text, "Bench", 5);
        return true;
    }

private:
    // Starts at one, the reference owned by the factory's caller, so a QueryInterface (count 2)
    // and one Release (count 1) leave the object alive.
    ULONG fRefs = 1;
    // Volatile keeps the compiler from dropping the sum, and with it the reads of the request's
    // fields, as unused work.
    volatile uint64_t fSum = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) void* CreateBenchSurface(CFAllocatorRef, CFUUIDRef type)
{
    if (!CFEqual(type, kControlSurfacePlugInTypeID))
        return nullptr;
    // The cast selects the interface pointer before the type is lost in void*; QueryInterface
    // hands out the same one.
    return static_cast<IControlSurfacePlugInInterface*>(new BenchSurface());
}
