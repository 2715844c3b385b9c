// The plug-in's six exports: registration of the plug-in and its one component, start-up (the
// component made and kept by the host's singleton manager, the resource bundle named) and
// shut-down. Nothing is thrown across them.
#include "Component.h"
#include "ErrorHelper.h"
#include "Identifiers.h"
#include "Resources/ResourceAccess.h"

// C linkage keeps the names unmangled and default visibility keeps them exported, so the host can
// look them up by name.
#define ORVO_ACF_EXPORT extern "C" __attribute__((visibility("default")))

namespace AvidPlugIn
{
const acfUniChar* const sPluginName = L"Orvo Open I/O Plug-in";
const acfUniChar* const sPluginVendor = L"Orvo";
const acfUniChar* const kComponentName = L"Orvo HWDSK Component";

namespace
{
// Runs `body`; a thrown result code is the result, anything else ACF_E_UNEXPECTED.
template <class Body> ACFRESULT Guarded(Body body)
{
    // The handler for result codes has to come before the catch-all, which would otherwise swallow
    // the code and report ACF_E_UNEXPECTED for it.
    try
    {
        return body();
    }
    catch (ACFRESULT code)
    {
        return code;
    }
    catch (...)
    {
        return ACF_E_UNEXPECTED;
    }
}

// Creates a host object through the host's component factory.
template <class Face>
ACFRESULT CreateHostObject(IACFUnknown* host, const acfUID& componentID, const acfUID& iid, Face** out)
{
    void* face = nullptr;
    ACFRESULT result = host->QueryInterface(IID_IACFComponentFactory, &face);
    if (ACFFAILED(result))
        return result;
    if (!face)
        return ACF_E_POINTER;
    auto* factory = static_cast<IACFComponentFactory*>(face);
    void* object = nullptr;
    result = factory->CreateInstance(componentID, nullptr, iid, &object);
    // The factory was needed for this one call, so its reference goes back before the result is
    // looked at, which covers the failing paths too.
    factory->Release();
    if (ACFFAILED(result))
        return result;
    // A reported success with no object becomes an error, so callers may use the pointer whenever
    // this function succeeds.
    if (!object)
        return ACF_E_POINTER;
    *out = static_cast<Face*>(object);
    return ACF_OK;
}
} // namespace
} // namespace AvidPlugIn

using namespace AvidPlugIn;

ORVO_ACF_EXPORT ACFRESULT ACFRegisterPlugin(IACFUnknown* host, IACFPluginDefinition** out)
{
    if (!host || !out)
        return ACF_E_POINTER;
    *out = nullptr;
    // out was cleared before the body runs and is set as its last step, so after a failure or a
    // thrown code the host finds null there.
    return Guarded(
        [&]
        {
            IACFPluginDefinition* definition = nullptr;
            ACFRESULT result =
                CreateHostObject(host, ACFCompID_PluginDefinition, IID_IACFPluginDefinition, &definition);
            if (ACFFAILED(result))
                return result;
            result = definition->InitializePlugin(kOrvoPlugInID, 2, 0, sPluginName, kOrvoVendorID,
                                                  sPluginVendor, 1, 1);
            if (ACFFAILED(result))
            {
                // The definition has not reached the host yet, so its reference is dropped here.
                definition->Release();
                return result;
            }
            *out = definition;
            return ACF_OK;
        });
}

ORVO_ACF_EXPORT ACFRESULT ACFRegisterComponent(IACFUnknown* host, uint32_t index,
                                               IACFComponentDefinition** out)
{
    if (!host || !out)
        return ACF_E_POINTER;
    // Index 0 is the single component; any other index is refused before out is touched, which
    // also tells a host that counts upwards where to stop.
    if (index != 0)
        return ACF_E_INVALIDARG;
    *out = nullptr;
    return Guarded(
        [&]
        {
            IACFComponentDefinition* definition = nullptr;
            ACFRESULT result = CreateHostObject(host, ACFCompID_ComponentDefinition,
                                                IID_IACFComponentDefinition, &definition);
            if (ACFFAILED(result))
                return result;
            result = definition->InitializeComponent(kOrvoComponentID, HWSDK::ACFCompType_HWSDKPluginSetup, 2,
                                                     0, kOrvoComponentCLSID, kComponentName);
            if (ACFFAILED(result))
            {
                definition->Release();
                return result;
            }
            *out = definition;
            return ACF_OK;
        });
}

// The identifiers are ignored and out is not written; the arguments decide just which error comes
// back.
ORVO_ACF_EXPORT ACFRESULT ACFGetClassFactory(IACFUnknown* host, const acfUID&, const acfUID&, void** out)
{
    // No class factory is offered.
    return host && out ? ACF_E_CLASSNOTAVAILABLE : ACF_E_INVALIDARG;
}

ORVO_ACF_EXPORT ACFRESULT ACFCanUnloadNow(IACFUnknown* host)
{
    if (!host)
        return ACF_E_POINTER;
    // Enumerators, resources and other counted objects still held by the host keep the answer at
    // ACF_E_FAIL, since their code must stay loaded until their last release.
    return CACFUnknown::GetActiveObjectCount() == 0 ? ACF_OK : ACF_E_FAIL;
}

ORVO_ACF_EXPORT ACFRESULT ACFStartup(IACFUnknown* host)
{
    if (!host)
        return ACF_E_INVALIDARG;
    return Guarded(
        [&]
        {
            void* face = nullptr;
            // A host without a singleton manager is not an error: registration is skipped and
            // start-up goes on to the bundle identifier.
            if (ACFSUCCEEDED(host->QueryInterface(IID_IACFSingletonManager, &face)) && face)
            {
                auto* manager = static_cast<IACFSingletonManager*>(face);
                void* object = nullptr;
                ACFRESULT result = Component::ACFCreate(host, nullptr, IID_IACFUnknown, &object);
                // Turns an empty success into a failure, so that a null component is never
                // registered.
                if (ACFSUCCEEDED(result) && !object)
                    result = ACF_E_POINTER;
                if (ACFSUCCEEDED(result))
                {
                    auto* component = static_cast<IACFUnknown*>(object);
                    result = manager->RegisterSingleton(kOrvoComponentID, kOrvoComponentCLSID, component);
                    // Gives back the reference from ACFCreate whether or not registration worked;
                    // after a success the component lives on through the manager.
                    component->Release();
                }
                manager->Release();
                // Tested after the manager is released, so an early return leaks nothing; the
                // bundle identifier is then not set.
                if (ACFFAILED(result))
                    return result;
            }
            Zorbine::ResourceAccess::Instance()->SetBundleID(UString(kBundleID, UString::kOneByteEncoding));
            return ACF_OK;
        });
}

ORVO_ACF_EXPORT ACFRESULT ACFShutdown(IACFUnknown*)
{
    // Gives the host its log back; failures reported after this still return their codes but are
    // no longer sent anywhere.
    ReleaseErrorHelper();
    return ACF_OK;
}
