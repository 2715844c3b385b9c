#pragma once
// The host's side of the component framework, as the test hosts of this system run it: the host
// object that answers the component factory and (optionally) the singleton manager, the objects the
// factory makes (plug-in and component definitions, strings, the hardware instance container,
// video format objects) and an error log that keeps what it is told. Every object is reference
// counted and deletes itself at 0; the recorded values are public for the test hosts to read.
// One thread at a time.
#include "AvidIO/HWSDK.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace acfhost
{
// The reference count of one host object.
class RefCounted
{
public:
    virtual ~RefCounted() = default;
    uint32_t Retain() { return fCount.fetch_add(1) + 1; }
    uint32_t Drop()
    {
        const uint32_t left = fCount.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    uint32_t Count() const { return fCount.load(); }

private:
    std::atomic<uint32_t> fCount{1}; // the maker's reference
};

#define ACFHOST_REFCOUNT                                                                                     \
    uint32_t AddRef() override                                                                               \
    {                                                                                                        \
        return Retain();                                                                                     \
    }                                                                                                        \
    uint32_t Release() override                                                                              \
    {                                                                                                        \
        return Drop();                                                                                       \
    }

class PluginDefinition : public IACFPluginDefinition, public RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    ACFRESULT InitializePlugin(const acfUID& pluginID, uint32_t majorVersion, uint32_t minorVersion,
                               const acfUniChar* name, const acfUID& vendorID, const acfUniChar* vendorName,
                               uint32_t first, uint32_t second) override;
    bool initialized = false;
    acfUID pluginID{}, vendorID{};
    uint32_t major = 0, minor = 0, first = 0, second = 0;
    std::wstring name, vendorName;
};

class ComponentDefinition : public IACFComponentDefinition, public RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    ACFRESULT InitializeComponent(const acfUID& componentID, const acfUID& componentType,
                                  uint32_t majorVersion, uint32_t minorVersion, const acfUID& classID,
                                  const acfUniChar* name) override;
    bool initialized = false;
    acfUID componentID{}, componentType{}, classID{};
    uint32_t major = 0, minor = 0;
    std::wstring name;
};

class HostString : public IACFString, public RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    ACFRESULT SetString(const acfUniChar* text) override;
    ACFRESULT GetString(const acfUniChar** text) override;
    std::wstring text;
};

class HwInstance : public HWcommon::IHw_Instance, public RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    ACFRESULT GetName(const char** out) override;
    ACFRESULT GetShortName(const char** out) override;
    ACFRESULT GetPath(const char** out) override;
    ACFRESULT GetIndex(uint32_t* out) override;
    ACFRESULT GetComponentID(acfUID* out) override;
    std::string name, shortName, path;
    uint32_t index = 0;
    acfUID componentID{};
};

// The host's list of hardware instances: the plug-in adds, the host (or the plug-in on its behalf)
// selects one by name and index.
class HwInstanceContainer : public HWcommon::IHw_InstanceEnumeration,
                            public HWcommon::IHw_InstanceAddition,
                            public RefCounted
{
public:
    ~HwInstanceContainer() override;
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    // ^IHw_InstanceEnumeration
    ACFRESULT GetNumHwInstances(uint32_t* count) override;
    // Out of range: ACF_E_INVALIDARG.
    ACFRESULT GetHwInstance(uint32_t index, HWcommon::IHw_Instance** out) override;
    // No instance with that name and index: ACF_E_INVALIDARG.
    ACFRESULT SelectHwInstance(const char* name, uint32_t index) override;
    // None selected: ACF_E_UNEXPECTED.
    ACFRESULT GetSelectedHwInstance(HWcommon::IHw_Instance** out) override;
    ACFRESULT IsHwInstanceSelected(bool* selected) override;
    // ^IHw_InstanceAddition
    ACFRESULT AddHwInstance(const char* name, const char* shortName, const char* path, uint32_t index,
                            const acfUID& componentID) override;
    std::vector<HwInstance*> instances; // one reference each
    int selected = -1;                  // position in instances
    // The add operation fails with this code from the n-th addition on (0 the first).
    ACFRESULT failAdditionWith = ACF_OK;
    size_t failAdditionFrom = 0;
};

// The host's video format object; the order of the setter calls is kept as (name, value).
class VideoBasicFormat : public HWSDK::IVideo_BasicFormat, public RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    ACFRESULT SetFormatClass(uint32_t v) override { return Set("FormatClass", formatClass, v); }
    ACFRESULT GetFormatClass(uint32_t* v) override { return Get(formatClass, v); }
    ACFRESULT SetDefinition(uint32_t v) override { return Set("Definition", definition, v); }
    ACFRESULT GetDefinition(uint32_t* v) override { return Get(definition, v); }
    ACFRESULT SetColorSpace(uint32_t v) override { return Set("ColorSpace", colorSpace, v); }
    ACFRESULT GetColorSpace(uint32_t* v) override { return Get(colorSpace, v); }
    ACFRESULT SetPixelPacking(uint32_t v) override { return Set("PixelPacking", pixelPacking, v); }
    ACFRESULT GetPixelPacking(uint32_t* v) override { return Get(pixelPacking, v); }
    ACFRESULT SetFieldOrder(uint32_t v) override { return Set("FieldOrder", fieldOrder, v); }
    ACFRESULT GetFieldOrder(uint32_t* v) override { return Get(fieldOrder, v); }
    ACFRESULT SetSampling(uint32_t v) override { return Set("Sampling", sampling, v); }
    ACFRESULT GetSampling(uint32_t* v) override { return Get(sampling, v); }
    ACFRESULT SetAspect(uint32_t v) override { return Set("Aspect", aspect, v); }
    ACFRESULT GetAspect(uint32_t* v) override { return Get(aspect, v); }
    ACFRESULT SetStoredWidth(uint32_t v) override { return Set("StoredWidth", storedWidth, v); }
    ACFRESULT GetStoredWidth(uint32_t* v) override { return Get(storedWidth, v); }
    ACFRESULT SetStoredHeight(uint32_t v) override { return Set("StoredHeight", storedHeight, v); }
    ACFRESULT GetStoredHeight(uint32_t* v) override { return Get(storedHeight, v); }
    ACFRESULT SetDisplayWidth(uint32_t v) override { return Set("DisplayWidth", displayWidth, v); }
    ACFRESULT GetDisplayWidth(uint32_t* v) override { return Get(displayWidth, v); }
    ACFRESULT SetDisplayHeight(uint32_t v) override { return Set("DisplayHeight", displayHeight, v); }
    ACFRESULT GetDisplayHeight(uint32_t* v) override { return Get(displayHeight, v); }
    ACFRESULT SetFrameRate(uint32_t v) override { return Set("FrameRate", frameRate, v); }
    ACFRESULT GetFrameRate(uint32_t* v) override { return Get(frameRate, v); }
    ACFRESULT SetNTSCJapan(bool v) override;
    ACFRESULT GetNTSCJapan(bool* v) override;
    uint32_t formatClass = 0, definition = 0, colorSpace = 0, pixelPacking = 0, fieldOrder = 0, sampling = 0,
             aspect = 0, storedWidth = 0, storedHeight = 0, displayWidth = 0, displayHeight = 0,
             frameRate = 0;
    bool ntscJapan = false;
    std::vector<std::pair<std::string, uint32_t>> setterCalls;

private:
    ACFRESULT Set(const char* name, uint32_t& field, uint32_t v);
    static ACFRESULT Get(uint32_t field, uint32_t* v);
};

// The host's top-of-frame parameters object: the last values it was given, and how often.
class TOFParams : public HWSDK::INotifyParams_TOFCallback, public RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    ACFRESULT SetTOFParams(uint64_t hostTime, uint64_t tofCount, uint32_t framesCompleted,
                           bool videoRunning) override;
    std::atomic<uint64_t> hostTime{0}, tofCount{0};
    std::atomic<uint32_t> framesCompleted{0};
    std::atomic<bool> videoRunning{false};
    std::atomic<uint64_t> calls{0};
};

// Keeps what the plug-in reports.
class ErrLog : public HWSDK::IErrLog, public RefCounted
{
public:
    struct Entry
    {
        ACFRESULT code;
        std::string file;
        int32_t line;
        std::string message;
    };
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    ACFRESULT ReportError(ACFRESULT code, const char* file, int32_t line, const char* message) override;
    std::vector<Entry> entries;
};

class SingletonManager : public IACFSingletonManager, public RefCounted
{
public:
    struct Registration
    {
        acfUID componentID, classID;
        IACFUnknown* object; // one reference
    };
    ~SingletonManager() override;
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    ACFRESULT RegisterSingleton(const acfUID& componentID, const acfUID& classID,
                                IACFUnknown* object) override;
    // The object registered under the component, or null (no new reference).
    IACFUnknown* Find(const acfUID& componentID) const;
    // Releases every registered object.
    void Clear();
    std::vector<Registration> registrations;
};

// Makes the host objects above by component identifier.
class ComponentFactory : public IACFComponentFactory, public RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    // Unknown component: ACF_E_CLASSNOTAVAILABLE; an outer object is not supported
    // (ACF_E_INVALIDARG); a component listed in failures fails with its code.
    ACFRESULT CreateInstance(const acfUID& componentID, IACFUnknown* outer, const acfUID& iid,
                             void** out) override;
    // Components whose creation fails, with the code.
    std::vector<std::pair<acfUID, ACFRESULT>> failures;
    // Containers made from now on refuse additions with this code from the n-th on (0 the first).
    std::pair<ACFRESULT, size_t> containerAdditionFailure{ACF_OK, 0};
    // How many objects of each component were made (by text form).
    std::map<std::string, int> made;
};

// The host object given to the plug-in's exports: answers the component factory, and the
// singleton manager when it has one.
class Host : public IACFUnknown, public RefCounted
{
public:
    explicit Host(bool withSingletonManager = true);
    ~Host() override;
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    ACFHOST_REFCOUNT
    ComponentFactory* factory;    // one reference
    SingletonManager* singletons; // one reference; null without
};
} // namespace acfhost
