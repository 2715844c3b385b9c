/*
 * Offers the cards found by the service factory to the host as selectable hardware instances and
 * makes the control object for the selected one. InitializeInstance takes the component factory
 * from the host; Construct uses it to make the instance container and fills that from the service
 * list. GetHwControl goes the other way, from the selected instance's index and name back to a
 * service in the same list, so it needs a Construct before it. The control is then kept and shared
 * until Disconnect or destruction. Enumeration calls are passed on to the container and give
 * ACF_E_POINTER while there is none.
 */
#include "Component.h"

#include "Device.h"
#include "ErrorHelper.h"
#include "Identifiers.h"
#include "lib/VideoServiceFactory.h"

#include <CoreFoundation/CoreFoundation.h>
#include <new>
#include <string>

namespace AvidPlugIn
{
namespace
{
Component::HwControlMaker gHwControlMaker = Device::Acquire;

std::unique_ptr<VideoServiceFactory> MakePCIServiceFactory()
{
    return std::make_unique<PCIVideoServiceFactory>(nullptr);
}
Component::ServiceFactoryMaker gServiceFactoryMaker = MakePCIServiceFactory;

// Services reporting this ID are not offered to the host; EnumerateHardware skips them.
constexpr unsigned long kZel3SoftwareID = 20;

// The POSIX path of the loaded bundle with this identifier; the fallback name when there is none.
std::string BundlePath()
{
    std::string path = kFallbackBundlePath;
    // The created string is ours to release, and CFRelease must not get null. The bundle comes
    // from a Get function, so it is not released.
    CFStringRef id = CFStringCreateWithCString(nullptr, kBundleID, kCFStringEncodingUTF8);
    CFBundleRef bundle = id ? CFBundleGetBundleWithIdentifier(id) : nullptr;
    if (id)
        CFRelease(id);
    if (!bundle)
        return path;
    if (CFURLRef url = CFBundleCopyBundleURL(bundle))
    {
        UInt8 buffer[4096];
        // A path that does not fit the buffer makes the call fail, and the fallback name stays.
        if (CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer))
            path = reinterpret_cast<const char*>(buffer);
        CFRelease(url);
    }
    return path;
}

// The member is null before Release runs, so code reached from the release cannot use the old
// pointer through it.
template <class T> void ReleaseAndClear(T*& p)
{
    T* old = p;
    p = nullptr;
    if (old)
        old->Release();
}
} // namespace

void Component::SetHwControlMaker(HwControlMaker maker)
{
    gHwControlMaker = maker;
}

void Component::SetServiceFactoryMaker(ServiceFactoryMaker maker)
{
    // Null brings back the default here, whereas a null control maker is kept and makes
    // GetHwControl fail with ACF_E_NOTIMPL.
    gServiceFactoryMaker = maker ? maker : MakePCIServiceFactory;
}

Component::Component(IACFUnknown* outer) : CACFUnknown(outer) {}

Component::~Component()
{
    // What was made last goes first: the control before the container and services it was chosen
    // from, the host at the end.
    ReleaseAndClear(fControl);
    ReleaseAndClear(fContainer);
    fServices.reset();
    ReleaseAndClear(fFactory);
    ReleaseAndClear(fHost);
}

ACFRESULT Component::ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    *out = nullptr;
    auto* component = new (std::nothrow) Component(outer);
    if (!component)
        return ACF_E_OUTOFMEMORY;
    const ACFRESULT result = component->InitializeInstance(host);
    if (ACFFAILED(result))
    {
        // No reference has been handed out yet, so a plain delete is enough; the destructor gives
        // back the host reference already taken.
        delete component;
        return result;
    }
    // The creation's own reference is the one the query adds; an unanswered query deletes it.
    component->InternalAddRef();
    const ACFRESULT query = component->InternalQueryInterface(iid, out);
    component->InternalRelease();
    return query;
}

ACFRESULT Component::InitializeInstance(IACFUnknown* host)
{
    if (!host)
        return ACF_E_INVALIDARG;
    // Referenced before the old host is released, so passing the same host again cannot drop its
    // last reference in between.
    host->AddRef();
    ReleaseAndClear(fHost);
    fHost = host;
    ReleaseAndClear(fFactory);
    void* factory = nullptr;
    const ACFRESULT result = host->QueryInterface(IID_IACFComponentFactory, &factory);
    if (ACFFAILED(result))
        return result;
    fFactory = static_cast<IACFComponentFactory*>(factory);
    return ACF_OK;
}

ACFRESULT Component::InternalQueryInterface(const acfUID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    // Each cast selects the base that belongs to the requested interface. The bases lie at
    // different addresses and a void pointer carries no type, so storing plain `this` would give
    // callers the wrong one.
    if (iid == IID_IACFSingleton)
        *out = static_cast<IACFSingleton*>(this);
    else if (iid == HWcommon::IID_IHw_InstanceEnumeration)
        *out = static_cast<HWcommon::IHw_InstanceEnumeration*>(this);
    else if (iid == HWSDK::IID_IPlugin_Setup)
        *out = static_cast<HWSDK::IPlugin_Setup*>(this);
    else
        return CACFUnknown::InternalQueryInterface(iid, out);
    static_cast<IACFUnknown*>(*out)->AddRef();
    return ACF_OK;
}

ACFRESULT Component::GetNumHwInstances(uint32_t* count)
{
    return fContainer ? fContainer->GetNumHwInstances(count) : ACF_E_POINTER;
}

ACFRESULT Component::GetHwInstance(uint32_t index, HWcommon::IHw_Instance** out)
{
    return fContainer ? fContainer->GetHwInstance(index, out) : ACF_E_POINTER;
}

ACFRESULT Component::SelectHwInstance(const char* name, uint32_t index)
{
    return fContainer ? fContainer->SelectHwInstance(name, index) : ACF_E_POINTER;
}

ACFRESULT Component::GetSelectedHwInstance(HWcommon::IHw_Instance** out)
{
    return fContainer ? fContainer->GetSelectedHwInstance(out) : ACF_E_POINTER;
}

ACFRESULT Component::IsHwInstanceSelected(bool* selected)
{
    return fContainer ? fContainer->IsHwInstanceSelected(selected) : ACF_E_POINTER;
}

ACFRESULT Component::GetStatus(uint32_t* status)
{
    if (!status)
        return ACF_E_POINTER;
    *status = fStatus;
    return ACF_OK;
}

ACFRESULT Component::Init()
{
    fStatus = 2;
    return ACF_OK;
}

// Changes the reported status alone; the control and the container stay until Disconnect or the
// destructor releases them.
ACFRESULT Component::Term()
{
    fStatus = 4;
    return ACF_OK;
}

ACFRESULT Component::Construct(HWSDK::IErrLog* log)
{
    if (!log)
        return ACF_E_POINTER;
    // Comes first so that the log is in place before the steps below report through ORVO_LOG_ERR;
    // its own failure is returned unlogged.
    ACFRESULT result = InitializeErrorHelper(log);
    if (ACFFAILED(result))
        return result;
    // Dropped before the checks, so a repeated call that fails at the factory leaves no old
    // instances on offer.
    ReleaseAndClear(fContainer);
    if (!fFactory)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    void* container = nullptr;
    result = fFactory->CreateInstance(HWcommon::ACFCompID_HwInstanceContainer, nullptr,
                                      HWcommon::IID_IHw_InstanceEnumeration, &container);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    if (!container)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    fContainer = static_cast<HWcommon::IHw_InstanceEnumeration*>(container);
    result = EnumerateHardware();
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    return ACF_OK;
}

// Stops at the first instance that cannot be added and returns that result; instances added before
// it stay in the container.
ACFRESULT Component::EnumerateHardware()
{
    void* face = nullptr;
    ACFRESULT result = fContainer->QueryInterface(HWcommon::IID_IHw_InstanceAddition, &face);
    if (ACFFAILED(result))
        return result;
    auto* addition = static_cast<HWcommon::IHw_InstanceAddition*>(face);
    const std::string path = BundlePath();
    try
    {
        // Kept as a member because the indices given to the instances refer to this list when
        // GetHwControl looks a service up.
        fServices = gServiceFactoryMaker();
        const unsigned long count = fServices->GetNumServices();
        for (unsigned long i = 0; i < count && ACFSUCCEEDED(result); ++i)
        {
            const VideoService service = fServices->GetNthService(i);
            // Skipping leaves a gap in the indices: with services 0, 1 and 2 and 1 skipped, the
            // instances carry 0 and 2, which GetNthService still resolves correctly.
            if (service.InFirmwareUpdateMode() || service.GetSoftwareID() == kZel3SoftwareID)
                continue;
            // GetHwControl converts the name with the same arguments before comparing; change both
            // together or no instance will match.
            const std::string name = service.GetName().string(UString::kOneByteEncoding, '?', false);
            const std::string shortName =
                service.GetShortName().string(UString::kOneByteEncoding, '?', false);
            result = addition->AddHwInstance(name.c_str(), shortName.c_str(), path.c_str(),
                                             static_cast<uint32_t>(i), kOrvoComponentID);
        }
    }
    catch (...)
    {
        // Exceptions become a result code here, so the release below still runs and none reaches
        // the host.
        result = ACF_E_UNEXPECTED;
    }
    addition->Release();
    return result;
}

ACFRESULT Component::GetHwControl(HWSDK::IHw_Control** out)
{
    if (!out)
        return ACF_E_POINTER;
    // An existing control is returned whatever instance is selected now; a new selection counts
    // only after Disconnect.
    if (fControl)
    {
        fControl->AddRef();
        *out = fControl;
        return ACF_OK;
    }
    if (!fContainer || !fServices)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    HWcommon::IHw_Instance* instance = nullptr;
    ACFRESULT result = fContainer->GetSelectedHwInstance(&instance);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    uint32_t index = 0;
    const char* instanceName = nullptr;
    result = instance->GetIndex(&index);
    if (ACFSUCCEEDED(result))
        result = instance->GetName(&instanceName);
    try
    {
        // Failures set `result` instead of returning, so every path reaches the one release of
        // `instance` at the end. The index must be below the service count: with two services, 1
        // passes and 2 is refused.
        if (ACFFAILED(result))
            result = ORVO_LOG_ERR(result, "result");
        else if (index >= fServices->GetNumServices())
            result = ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
        else
        {
            // The list may have changed since the instances were made: the name must still match.
            const VideoService service = fServices->GetNthService(index);
            const std::string name = service.GetName().string(UString::kOneByteEncoding, '?', false);
            if (!instanceName || name != instanceName)
                result = ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
            else
            {
                HWSDK::IHw_Control* control = nullptr;
                const ACFRESULT acfErr =
                    gHwControlMaker ? gHwControlMaker(service, instance, fFactory, &control) : ACF_E_NOTIMPL;
                // A maker that reports success but delivers no control counts as a failure, with
                // ACF_E_POINTER as the result.
                if (ACFFAILED(acfErr) || !control)
                    result = ORVO_LOG_ERR(ACFFAILED(acfErr) ? acfErr : ACF_E_POINTER, "acfErr");
                else
                {
                    // The maker's reference stays with the member; the one added next belongs to
                    // the caller, who releases it independently of Disconnect.
                    fControl = control;
                    fControl->AddRef();
                    *out = fControl;
                    result = ACF_OK;
                }
            }
        }
    }
    catch (...)
    {
        result = ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    }
    instance->Release();
    return result;
}

// Gives up the component's own reference only, so a caller still holding the control keeps its
// reference. The next GetHwControl makes a new control from the current selection.
ACFRESULT Component::Disconnect()
{
    ReleaseAndClear(fControl);
    return ACF_OK;
}
} // namespace AvidPlugIn
