/*
 * Answers a plug-in's calls on the host's side and records what it is told. A caller reaches the
 * component factory or the singleton manager by querying Host, and CreateInstance builds the
 * remaining objects by identifier and hands them out through QueryInterface. Most of those queries
 * end in the Answer helper, which pairs each pointer given out with one added reference that the
 * receiver must release. Setters mostly just store their arguments in public fields, while a few
 * settings on the factory and the container make chosen calls fail on demand.
 */
#include "AvidIO/ACFHost.h"

#include <cstring>

namespace acfhost
{
namespace
{
// Answers the unknown and one more interface with `face`.
template <class Face> ACFRESULT Answer(const acfUID& iid, const acfUID& own, Face* face, void** out)
{
    // The result of a query with nowhere to store it is a pointer error, checked before anything
    // is counted or written.
    if (!out)
        return ACF_E_POINTER;
    // Face is named explicitly by the callers, so the pointer stored in the untyped out is that of
    // the interface and not of the whole object; the two can differ in address when a class has
    // several bases.
    if (iid == IID_IACFUnknown || iid == own)
    {
        // The reference belongs to the receiver; a refused query adds none and leaves null in out.
        face->AddRef();
        *out = face;
        return ACF_OK;
    }
    *out = nullptr;
    return ACF_E_NOINTERFACE;
}

// Constructing a std::wstring from a null pointer is undefined, so a missing text becomes an empty
// one.
std::wstring Wide(const acfUniChar* text)
{
    return text ? std::wstring(text) : std::wstring();
}
} // namespace

ACFRESULT PluginDefinition::QueryInterface(const acfUID& iid, void** out)
{
    return Answer<IACFPluginDefinition>(iid, IID_IACFPluginDefinition, this, out);
}

// Succeeds on every call; a later call overwrites all the values of the earlier one. Both texts
// are copied, so the caller's buffers need not outlive the call.
ACFRESULT PluginDefinition::InitializePlugin(const acfUID& plugin, uint32_t majorVersion,
                                             uint32_t minorVersion, const acfUniChar* pluginName,
                                             const acfUID& vendor, const acfUniChar* vendorText, uint32_t a,
                                             uint32_t b)
{
    initialized = true;
    pluginID = plugin;
    major = majorVersion;
    minor = minorVersion;
    name = Wide(pluginName);
    vendorID = vendor;
    vendorName = Wide(vendorText);
    first = a;
    second = b;
    return ACF_OK;
}

ACFRESULT ComponentDefinition::QueryInterface(const acfUID& iid, void** out)
{
    return Answer<IACFComponentDefinition>(iid, IID_IACFComponentDefinition, this, out);
}

ACFRESULT ComponentDefinition::InitializeComponent(const acfUID& component, const acfUID& type,
                                                   uint32_t majorVersion, uint32_t minorVersion,
                                                   const acfUID& clsid, const acfUniChar* componentName)
{
    initialized = true;
    componentID = component;
    componentType = type;
    major = majorVersion;
    minor = minorVersion;
    classID = clsid;
    name = Wide(componentName);
    return ACF_OK;
}

ACFRESULT HostString::QueryInterface(const acfUID& iid, void** out)
{
    return Answer<IACFString>(iid, IID_IACFString, this, out);
}

// Null is refused and leaves the former text in place; otherwise the characters are copied.
ACFRESULT HostString::SetString(const acfUniChar* value)
{
    if (!value)
        return ACF_E_POINTER;
    text = value;
    return ACF_OK;
}

// Lends the object's own buffer instead of a copy: the pointer holds until the next SetString or
// until the object is deleted.
ACFRESULT HostString::GetString(const acfUniChar** value)
{
    if (!value)
        return ACF_E_POINTER;
    *value = text.c_str();
    return ACF_OK;
}

ACFRESULT HwInstance::QueryInterface(const acfUID& iid, void** out)
{
    // The instance has no published identifier of its own: only the unknown.
    return Answer<HWcommon::IHw_Instance>(iid, IID_IACFUnknown, this, out);
}

// Forms the whole body of a getter: it returns on both paths, and the semicolon after its use ends
// the last return. The value is evaluated only once out is known to be non-null.
#define ACFHOST_OUT(out, value)                                                                              \
    if (!(out))                                                                                              \
        return ACF_E_POINTER;                                                                                \
    *(out) = (value);                                                                                        \
    return ACF_OK

ACFRESULT HwInstance::GetName(const char** out)
{
    ACFHOST_OUT(out, name.c_str());
}

ACFRESULT HwInstance::GetShortName(const char** out)
{
    ACFHOST_OUT(out, shortName.c_str());
}

ACFRESULT HwInstance::GetPath(const char** out)
{
    ACFHOST_OUT(out, path.c_str());
}

ACFRESULT HwInstance::GetIndex(uint32_t* out)
{
    ACFHOST_OUT(out, index);
}

ACFRESULT HwInstance::GetComponentID(acfUID* out)
{
    ACFHOST_OUT(out, componentID);
}

// Gives up the list's references only; an instance that a caller still holds from GetHwInstance
// lives on until that caller releases it.
HwInstanceContainer::~HwInstanceContainer()
{
    for (HwInstance* instance : instances)
        instance->Release();
}

ACFRESULT HwInstanceContainer::QueryInterface(const acfUID& iid, void** out)
{
    // The second interface needs its own cast, because Answer knows one face per object. A null
    // out skips this branch and gets its pointer error from Answer.
    if (out && iid == HWcommon::IID_IHw_InstanceAddition)
    {
        AddRef();
        *out = static_cast<HWcommon::IHw_InstanceAddition*>(this);
        return ACF_OK;
    }
    return Answer<HWcommon::IHw_InstanceEnumeration>(iid, HWcommon::IID_IHw_InstanceEnumeration, this, out);
}

ACFRESULT HwInstanceContainer::GetNumHwInstances(uint32_t* count)
{
    ACFHOST_OUT(count, static_cast<uint32_t>(instances.size()));
}

// The caller receives a reference of its own, besides the one the list keeps.
ACFRESULT HwInstanceContainer::GetHwInstance(uint32_t index, HWcommon::IHw_Instance** out)
{
    if (!out)
        return ACF_E_POINTER;
    if (index >= instances.size())
        return ACF_E_INVALIDARG;
    instances[index]->AddRef();
    *out = instances[index];
    return ACF_OK;
}

ACFRESULT HwInstanceContainer::SelectHwInstance(const char* name, uint32_t index)
{
    if (!name)
        return ACF_E_POINTER;
    // Both name and index must match, and the first match wins, since additions are not checked
    // for duplicates. A failed search keeps the earlier selection.
    for (size_t i = 0; i < instances.size(); ++i)
        if (instances[i]->name == name && instances[i]->index == index)
        {
            // A position stays valid as the list grows, because AddHwInstance only appends.
            selected = static_cast<int>(i);
            return ACF_OK;
        }
    return ACF_E_INVALIDARG;
}

ACFRESULT HwInstanceContainer::GetSelectedHwInstance(HWcommon::IHw_Instance** out)
{
    if (!out)
        return ACF_E_POINTER;
    if (selected < 0)
        return ACF_E_UNEXPECTED;
    // Goes through GetHwInstance, so the caller gets a counted reference here too.
    return GetHwInstance(static_cast<uint32_t>(selected), out);
}

ACFRESULT HwInstanceContainer::IsHwInstanceSelected(bool* isSelected)
{
    ACFHOST_OUT(isSelected, selected >= 0);
}

ACFRESULT HwInstanceContainer::AddHwInstance(const char* name, const char* shortName, const char* path,
                                             uint32_t index, const acfUID& componentID)
{
    if (!name || !shortName || !path)
        return ACF_E_POINTER;
    // The size before the addition serves as its number: with failAdditionFrom 2, the additions at
    // sizes 0 and 1 succeed and the third, at size 2, returns the code and leaves the list
    // unchanged.
    if (failAdditionWith != ACF_OK && instances.size() >= failAdditionFrom)
        return failAdditionWith;
    auto* instance = new HwInstance;
    instance->name = name;
    instance->shortName = shortName;
    instance->path = path;
    instance->index = index;
    instance->componentID = componentID;
    // The reference the new instance starts with passes to the list, so no AddRef is needed.
    instances.push_back(instance);
    return ACF_OK;
}

ACFRESULT VideoBasicFormat::QueryInterface(const acfUID& iid, void** out)
{
    return Answer<HWSDK::IVideo_BasicFormat>(iid, HWSDK::IID_IVideo_BasicFormat, this, out);
}

// Stores through a reference to the caller's field and logs the call even when the value is
// unchanged, so repeats stay visible in setterCalls.
ACFRESULT VideoBasicFormat::Set(const char* name, uint32_t& field, uint32_t v)
{
    field = v;
    setterCalls.emplace_back(name, v);
    return ACF_OK;
}

ACFRESULT VideoBasicFormat::Get(uint32_t field, uint32_t* v)
{
    ACFHOST_OUT(v, field);
}

ACFRESULT VideoBasicFormat::SetNTSCJapan(bool v)
{
    ntscJapan = v;
    // The log holds integers, so the flag is kept as 1 or 0.
    setterCalls.emplace_back("NTSCJapan", v ? 1 : 0);
    return ACF_OK;
}

ACFRESULT VideoBasicFormat::GetNTSCJapan(bool* v)
{
    ACFHOST_OUT(v, ntscJapan);
}

ACFRESULT ErrLog::QueryInterface(const acfUID& iid, void** out)
{
    // The log has no published identifier of its own: only the unknown.
    return Answer<HWSDK::IErrLog>(iid, IID_IACFUnknown, this, out);
}

ACFRESULT ErrLog::ReportError(ACFRESULT code, const char* file, int32_t line, const char* message)
{
    // Null file or message is logged as empty text, as std::string cannot be built from null.
    entries.push_back({code, file ? file : "", line, message ? message : ""});
    return ACF_OK;
}

SingletonManager::~SingletonManager()
{
    Clear();
}

ACFRESULT SingletonManager::QueryInterface(const acfUID& iid, void** out)
{
    return Answer<IACFSingletonManager>(iid, IID_IACFSingletonManager, this, out);
}

ACFRESULT SingletonManager::RegisterSingleton(const acfUID& componentID, const acfUID& classID,
                                              IACFUnknown* object)
{
    if (!object)
        return ACF_E_POINTER;
    // One object per component: a second registration is refused, and the first stays without a
    // change in its count.
    if (Find(componentID))
        return ACF_E_UNEXPECTED;
    object->AddRef();
    registrations.push_back({componentID, classID, object});
    return ACF_OK;
}

IACFUnknown* SingletonManager::Find(const acfUID& componentID) const
{
    for (const Registration& r : registrations)
        if (r.componentID == componentID)
            return r.object;
    return nullptr;
}

void SingletonManager::Clear()
{
    // The list is emptied before the first Release, so an object whose destruction calls back into
    // this manager finds no stale entry and cannot disturb the loop.
    std::vector<Registration> old;
    old.swap(registrations);
    for (Registration& r : old)
        r.object->Release();
}

ACFRESULT ComponentFactory::QueryInterface(const acfUID& iid, void** out)
{
    return Answer<IACFComponentFactory>(iid, IID_IACFComponentFactory, this, out);
}

ACFRESULT TOFParams::QueryInterface(const acfUID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    if (iid == HWSDK::IID_INotifyParams_TOFCallback || iid == IID_IACFUnknown)
    {
        *out = static_cast<HWSDK::INotifyParams_TOFCallback*>(this);
        AddRef();
        return ACF_OK;
    }
    *out = nullptr;
    return ACF_E_NOINTERFACE;
}

ACFRESULT TOFParams::SetTOFParams(uint64_t time, uint64_t count, uint32_t completed, bool running)
{
    hostTime = time;
    tofCount = count;
    framesCompleted = completed;
    videoRunning = running;
    // Counted after the values are stored, so a reader that sees the new count also sees values at
    // least as recent.
    ++calls;
    return ACF_OK;
}

ACFRESULT ComponentFactory::CreateInstance(const acfUID& componentID, IACFUnknown* outer, const acfUID& iid,
                                           void** out)
{
    if (!out)
        return ACF_E_POINTER;
    *out = nullptr;
    if (outer)
        return ACF_E_INVALIDARG;
    // Checked before anything is made, so a forced failure leaves no object and is not counted in
    // made.
    for (const auto& [id, code] : failures)
        if (id == componentID)
            return code;
    IACFUnknown* object = nullptr;
    if (componentID == ACFCompID_PluginDefinition)
        object = static_cast<IACFPluginDefinition*>(new PluginDefinition);
    else if (componentID == ACFCompID_ComponentDefinition)
        object = static_cast<IACFComponentDefinition*>(new ComponentDefinition);
    else if (componentID == ACFCompID_ACFString)
        object = static_cast<IACFString*>(new HostString);
    else if (componentID == HWcommon::ACFCompID_HwInstanceContainer)
    {
        auto* container = new HwInstanceContainer;
        // Copied at creation: a later change of containerAdditionFailure does not reach containers
        // that already exist.
        container->failAdditionWith = containerAdditionFailure.first;
        container->failAdditionFrom = containerAdditionFailure.second;
        // The container has two interface bases, so the cast picks the one through which it also
        // answers the unknown.
        object = static_cast<HWcommon::IHw_InstanceEnumeration*>(container);
    }
    else if (componentID == HWSDK::ACFCompID_HWSDKVideoFormat)
        object = static_cast<HWSDK::IVideo_BasicFormat*>(new VideoBasicFormat);
    else if (componentID == HWSDK::ACFCompID_NotifyParams_TOFCallback)
        object = static_cast<HWSDK::INotifyParams_TOFCallback*>(new TOFParams);
    else
        return ACF_E_CLASSNOTAVAILABLE;
    // Counts the object as made even if the query below then refuses the interface.
    ++made[acf::UIDToString(componentID)];
    const ACFRESULT result = object->QueryInterface(iid, out);
    // After a successful query the count goes from 2 to 1 and the caller is the sole owner; after
    // a refused one it goes from 1 to 0 and the object is deleted, with out left null.
    object->Release(); // the maker's reference
    return result;
}

Host::Host(bool withSingletonManager)
    : factory(new ComponentFactory), singletons(withSingletonManager ? new SingletonManager : nullptr)
{
}

// Drops only the host's own references; a factory or manager that a caller still holds survives
// the host.
Host::~Host()
{
    if (singletons)
        singletons->Release();
    factory->Release();
}

ACFRESULT Host::QueryInterface(const acfUID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    // The pointer given out is the factory's own, counted on the factory and not on the host.
    if (iid == IID_IACFComponentFactory)
        return factory->QueryInterface(iid, out);
    // Without a manager the request falls through to Answer, which reports no such interface.
    if (iid == IID_IACFSingletonManager && singletons)
        return singletons->QueryInterface(iid, out);
    return Answer<IACFUnknown>(iid, IID_IACFUnknown, this, out);
}
} // namespace acfhost
