#include "TestSurfacePlugIn.h"

#include <dlfcn.h>

#include <fstream>
#include <stdexcept>

using namespace VardexPlugInApi;

namespace
{

TestSurfaceState gState;

// A value of this copy's bundle's Info.plist.
std::string InfoText(const char* key)
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&InfoText), &info) || !info.dli_fname)
        return std::string();
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/')); // Contents/Linux
    path = path.substr(0, path.rfind('/')); // Contents
    path = path.substr(0, path.rfind('/')); // the bundle
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    std::string out;
    CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, cfKey) : nullptr;
    if (value && CFGetTypeID(value) == CFStringGetTypeID())
    {
        char buf[256];
        if (CFStringGetCString(static_cast<CFStringRef>(value), buf, sizeof buf, kCFStringEncodingUTF8))
            out = buf;
    }
    CFRelease(cfKey);
    if (bundle)
        CFRelease(bundle);
    return out;
}

// Every call is also appended to calls.log in the bundle, which outlives the loaded code.
void Log(std::string const& line)
{
    gState.log.push_back(line);
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&Log), &info) || !info.dli_fname)
        return;
    std::string path = info.dli_fname;
    for (int up = 0; up < 3; ++up)
        path = path.substr(0, path.rfind('/'));
    std::ofstream(path + "/calls.log", std::ios::app) << line << "\n";
}

std::string Name(VardexPlugInHost* host)
{
    return host ? "host" : "null";
}

class TestSurface : public IControlSurfacePlugInInterface
{
public:
    TestSurface() { gState.alive = true; }
    ~TestSurface() override
    {
        Log("destroyed");
        gState.alive = false;
    }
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
        Log("release");
        const ULONG left = --fRefs;
        if (left == 0)
            delete this;
        return left;
    }
    uint32_t GetVardexPlugInApiVersion() override
    {
        Log("version");
        if (InfoText("TestThrow") == "version")
            throw std::runtime_error("version");
        const std::string v = InfoText("TestVersion");
        return v.empty() ? 1 : static_cast<uint32_t>(std::stoul(v));
    }
    void AddHost(VardexPlugInHost* host) override { Log("add " + Name(host)); }
    void RemoveHost(VardexPlugInHost* host) override { Log("remove " + Name(host)); }
    void DoWorkForHost(VardexPlugInHost* host) override
    {
        Log("work");
        Send(host, gState.workRequests);
    }
    void SetVardexProperty(VardexHostPropertyRequest* request) override
    {
        Log("set " + std::to_string(request->kind) + "/" + std::to_string(request->property));
        if (request->kind == kVardexChannelProperty || request->kind == kVardexBusProperty)
        {
            gState.notices.push_back(*request);
            if (gState.throwOnNotice)
                throw 7;
            Send(request->host, gState.noticeRequests);
        }
    }
    bool GetVardexProperty(VardexHostPropertyRequest* request) override
    {
        Log("get " + std::to_string(request->kind) + "/" + std::to_string(request->property));
        if (request->kind != kVardexPlugInInfo)
            return false;
        if (request->property == kPlugInInfoName)
        {
            const std::string name = InfoText("TestName");
            std::memcpy(request->text, name.data(), std::min(name.size(), sizeof request->text));
        }
        else if (request->property == kPlugInInfoConfigurable)
            request->value = InfoText("TestConfigurable") == "yes" ? 1 : 0;
        return true;
    }

private:
    void Send(VardexPlugInHost* host, std::vector<VardexPlugInPropertyRequest> const& requests)
    {
        for (VardexPlugInPropertyRequest request : requests)
        {
            const bool done = host->SetVardexProperty(&request);
            Log(std::string("sent ") + (done ? "done" : "refused"));
        }
    }
    ULONG fRefs = 1;
};

TestSurface* gInstance = nullptr;

} // namespace

extern "C" __attribute__((visibility("default"))) TestSurfaceState* TestSurfaceStateOf()
{
    return &gState;
}

extern "C" __attribute__((visibility("default"))) void* CreateTestSurface(CFAllocatorRef, CFUUIDRef type)
{
    if (!CFEqual(type, kControlSurfacePlugInTypeID))
        return nullptr;
    Log("create");
    if (InfoText("TestThrow") == "create")
        throw std::runtime_error("create");
    if (gState.alive && gInstance)
    {
        gInstance->AddRef();
        return static_cast<IControlSurfacePlugInInterface*>(gInstance);
    }
    gInstance = new TestSurface();
    return static_cast<IControlSurfacePlugInInterface*>(gInstance);
}
