// A small host for the editing host's plug-ins: loads a plug-in bundle as the host does (through
// its bundle, so the plug-in finds its own resources), looks up the six exports, registers the
// plug-in and its component, starts it (the component kept by the host's singleton manager) and
// lists its hardware instances. One thread.
#pragma once

#include <string>
#include <vector>

#include "AvidIO/ACFHost.h"
#include "CoreFoundation/CoreFoundation.h"

namespace avidhost
{
class AvidTestHost
{
public:
    AvidTestHost(const std::string& bundlePath, bool withSingletonManager = true);
    // Shuts the plug-in down when it was started and drops every host object.
    ~AvidTestHost();
    AvidTestHost(const AvidTestHost&) = delete;
    AvidTestHost& operator=(const AvidTestHost&) = delete;

    // The bundle's executable is loaded and all six exports were found.
    bool Loaded() const { return fLoaded; }

    // ACFRegisterPlugin, ACFRegisterComponent(0) and ACFStartup; the first failure.
    ACFRESULT Start();
    // The component's set-up face from the singleton manager (no new reference); null when none.
    HWSDK::IPlugin_Setup* Setup();
    // Construct with the host's log, then the instances the plug-in added.
    ACFRESULT Enumerate(std::vector<acfhost::HwInstance*>& instances);

    ACFRegisterPluginProc registerPlugin = nullptr;
    ACFRegisterComponentProc registerComponent = nullptr;
    ACFGetClassFactoryProc getClassFactory = nullptr;
    ACFCanUnloadNowProc canUnloadNow = nullptr;
    ACFStartupProc startup = nullptr;
    ACFShutdownProc shutdown = nullptr;

    acfhost::Host* host;                         // one reference
    acfhost::ErrLog* log;                        // one reference
    acfhost::PluginDefinition* plugin = nullptr; // one reference once registered
    acfhost::ComponentDefinition* component = nullptr;

private:
    CFBundleRef fBundle = nullptr;
    bool fLoaded = false;
    bool fStarted = false;
    HWSDK::IPlugin_Setup* fSetup = nullptr; // one reference
};
} // namespace avidhost
