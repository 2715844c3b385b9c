#pragma once
// The host framework's interfaces that a plug-in calls at registration and start-up: the component
// factory, the plug-in and component definitions, the singleton manager and the host's strings.
#include "AvidIO/ACFTypes.h"

// Makes host objects by component identifier; an outer object aggregates the new one.
struct IACFComponentFactory : IACFUnknown
{
    virtual ACFRESULT CreateInstance(const acfUID& componentID, IACFUnknown* outer, const acfUID& iid,
                                     void** out) = 0;

protected:
    ~IACFComponentFactory() = default;
};

// What the host knows of a plug-in.
struct IACFPluginDefinition : IACFUnknown
{
    virtual ACFRESULT InitializePlugin(const acfUID& pluginID, uint32_t majorVersion, uint32_t minorVersion,
                                       const acfUniChar* name, const acfUID& vendorID,
                                       const acfUniChar* vendorName, uint32_t first, uint32_t second) = 0;

protected:
    ~IACFPluginDefinition() = default;
};

// What the host knows of one component of a plug-in.
struct IACFComponentDefinition : IACFUnknown
{
    virtual ACFRESULT InitializeComponent(const acfUID& componentID, const acfUID& componentType,
                                          uint32_t majorVersion, uint32_t minorVersion, const acfUID& classID,
                                          const acfUniChar* name) = 0;

protected:
    ~IACFComponentDefinition() = default;
};

// Keeps the one object of a component for the whole host process.
struct IACFSingletonManager : IACFUnknown
{
    virtual ACFRESULT RegisterSingleton(const acfUID& componentID, const acfUID& classID,
                                        IACFUnknown* object) = 0;

protected:
    ~IACFSingletonManager() = default;
};

// The mark of an object kept by the singleton manager.
struct IACFSingleton : IACFUnknown
{
protected:
    ~IACFSingleton() = default;
};

// A host string of wide characters.
struct IACFString : IACFUnknown
{
    virtual ACFRESULT SetString(const acfUniChar* text) = 0;
    // The text, valid while the string lives and is not set again.
    virtual ACFRESULT GetString(const acfUniChar** text) = 0;

protected:
    ~IACFString() = default;
};

constexpr acfUID IID_IACFPluginDefinition = acf::MakeUID("00EEF015-7FD0-11D6-8485-00306542A024");
constexpr acfUID IID_IACFComponentDefinition = acf::MakeUID("1718A226-7FD0-11D6-BD1D-00306542A024");
constexpr acfUID IID_IACFComponentFactory = acf::MakeUID("382B6A96-7FD0-11D6-BCFE-00306542A024");
constexpr acfUID IID_IACFSingletonManager = acf::MakeUID("C965741F-39A9-3707-BA90-9C3E1F163F6A");
constexpr acfUID IID_IACFSingleton = acf::MakeUID("645D4784-5606-3461-A0BF-56FCDF67BA86");
constexpr acfUID IID_IACFString = acf::MakeUID("3D11F1B5-C5D5-4A0D-8347-57BD8525B6DE");
constexpr acfUID ACFCompID_ACFString = acf::MakeUID("6920B1B9-0A9F-40DB-8DEA-6BD845CF8AD2");
constexpr acfUID ACFCompID_PluginDefinition = acf::MakeUID("6F8508AE-7295-11D6-8952-0030658A6504");
constexpr acfUID ACFCompID_ComponentDefinition = acf::MakeUID("6C422BFA-70E5-11D6-8CDD-0030658A6504");

// The plug-in's exports, as the host looks them up.
extern "C"
{
    typedef ACFRESULT (*ACFRegisterPluginProc)(IACFUnknown* host, IACFPluginDefinition** out);
    typedef ACFRESULT (*ACFRegisterComponentProc)(IACFUnknown* host, uint32_t index,
                                                  IACFComponentDefinition** out);
    typedef ACFRESULT (*ACFGetClassFactoryProc)(IACFUnknown* host, const acfUID& classID, const acfUID& iid,
                                                void** out);
    typedef ACFRESULT (*ACFCanUnloadNowProc)(IACFUnknown* host);
    typedef ACFRESULT (*ACFStartupProc)(IACFUnknown* host);
    typedef ACFRESULT (*ACFShutdownProc)(IACFUnknown* host);
}
