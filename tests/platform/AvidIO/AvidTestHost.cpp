/*
 * Loads a plug-in bundle through CoreFoundation, finds its six entry points and drives them as a
 * host does. The constructor only loads and looks up; Start calls the found pointers unchecked, so
 * Loaded must be true first. Start records the component, whose identifier Setup uses to find the
 * live object in the singleton manager, and Enumerate works through that object. The destructor
 * lets go of the set-up face and the manager's objects before it calls shutdown, and drops the
 * host itself after everything that was made with it.
 */
#include "AvidTestHost.h"

namespace avidhost
{
namespace
{
template <class Proc> Proc Export(CFBundleRef bundle, const char* name)
{
    CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    void* address = CFBundleGetFunctionPointerForName(bundle, text);
    CFRelease(text);
    return reinterpret_cast<Proc>(address);
}
} // namespace

AvidTestHost::AvidTestHost(const std::string& bundlePath, bool withSingletonManager)
    : host(new acfhost::Host(withSingletonManager)), log(new acfhost::ErrLog)
{
    CFStringRef path = CFStringCreateWithCString(nullptr, bundlePath.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFRelease(path);
    fBundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url)
        CFRelease(url);
    // On a failure here the entry points stay null and Loaded answers false; the destructor still
    // releases a bundle that was created but did not load.
    if (!fBundle || !CFBundleLoadExecutable(fBundle))
        return;
    registerPlugin = Export<ACFRegisterPluginProc>(fBundle, "ACFRegisterPlugin");
    registerComponent = Export<ACFRegisterComponentProc>(fBundle, "ACFRegisterComponent");
    getClassFactory = Export<ACFGetClassFactoryProc>(fBundle, "ACFGetClassFactory");
    canUnloadNow = Export<ACFCanUnloadNowProc>(fBundle, "ACFCanUnloadNow");
    startup = Export<ACFStartupProc>(fBundle, "ACFStartup");
    shutdown = Export<ACFShutdownProc>(fBundle, "ACFShutdown");
    fLoaded = registerPlugin && registerComponent && getClassFactory && canUnloadNow && startup && shutdown;
}

AvidTestHost::~AvidTestHost()
{
    if (fSetup)
        fSetup->Release();
    // The component holds the host: the manager lets it go first.
    if (host->singletons)
        host->singletons->Clear();
    if (fStarted)
        shutdown(host);
    if (plugin)
        plugin->Release();
    if (component)
        component->Release();
    log->Release();
    host->Release();
    // The plug-in stays loaded (as hosts keep their plug-ins until they quit).
    if (fBundle)
        CFRelease(fBundle);
}

ACFRESULT AvidTestHost::Start()
{
    IACFPluginDefinition* pluginDefinition = nullptr;
    ACFRESULT result = registerPlugin(host, &pluginDefinition);
    if (ACFFAILED(result))
        return result;
    // Stored before the component is registered, so the destructor releases it even when a later
    // step fails.
    plugin = static_cast<acfhost::PluginDefinition*>(pluginDefinition);
    IACFComponentDefinition* componentDefinition = nullptr;
    result = registerComponent(host, 0, &componentDefinition);
    if (ACFFAILED(result))
        return result;
    component = static_cast<acfhost::ComponentDefinition*>(componentDefinition);
    result = startup(host);
    fStarted = ACFSUCCEEDED(result);
    return result;
}

HWSDK::IPlugin_Setup* AvidTestHost::Setup()
{
    if (fSetup || !host->singletons)
        return fSetup;
    IACFUnknown* object = host->singletons->Find(component ? component->componentID : acfUID{});
    void* face = nullptr;
    // The query's reference is the one fSetup keeps. Later calls return the same pointer without
    // counting, so callers must not release it.
    if (object && ACFSUCCEEDED(object->QueryInterface(HWSDK::IID_IPlugin_Setup, &face)))
        fSetup = static_cast<HWSDK::IPlugin_Setup*>(face);
    return fSetup;
}

ACFRESULT AvidTestHost::Enumerate(std::vector<acfhost::HwInstance*>& instances)
{
    instances.clear();
    HWSDK::IPlugin_Setup* setup = Setup();
    if (!setup)
        return ACF_E_UNEXPECTED;
    ACFRESULT result = setup->Construct(log);
    if (ACFFAILED(result))
        return result;
    void* face = nullptr;
    result = setup->QueryInterface(HWcommon::IID_IHw_InstanceEnumeration, &face);
    if (ACFFAILED(result))
        return result;
    auto* list = static_cast<HWcommon::IHw_InstanceEnumeration*>(face);
    uint32_t count = 0;
    result = list->GetNumHwInstances(&count);
    // The first failing call ends the loop and its code is returned; instances collected before it
    // stay in the vector.
    for (uint32_t i = 0; ACFSUCCEEDED(result) && i < count; ++i)
    {
        HWcommon::IHw_Instance* instance = nullptr;
        result = list->GetHwInstance(i, &instance);
        if (ACFSUCCEEDED(result))
        {
            instances.push_back(static_cast<acfhost::HwInstance*>(instance));
            instance->Release(); // the container keeps it
        }
    }
    list->Release();
    return result;
}
} // namespace avidhost
