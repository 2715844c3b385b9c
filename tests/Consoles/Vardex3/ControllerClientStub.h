/*
 * Lets code that needs a DeviceControllerClient run in a test with no controller behind it.
 */
#pragma once
// A controller client that answers every call with nothing; a test's fake overrides what it
// watches.
#include "model/DeviceControllerClient.h"

#include "UString/UString.h"

#include <vector>

// Each method is marked override, so a changed signature in the base stops the build here instead
// of leaving a fake that is never called.
class StubControllerClient : public DeviceControllerClient
{
public:
    void LoadedConfigFileHasChanged(bool) override {}
    void ReMapChannels() override {}
    bool GetHWFollowsConsole() override { return false; }
    void CoreDeviceConfigChanged(unsigned long) override {}
    // Null, as in the other pointer getters; code that uses the result needs a subclass that
    // supplies one, as ListenerClient does for the stream listener.
    DeviceListManagerClient* GetDeviceListManagerClient() override { return nullptr; }
    void WindowActivationChanged(bool) override {}
    void WindowClosedNotification() override {}
    Device* GetDevice() override { return nullptr; }
    KQEQAnalysisController* GetKQEQAnalysisController() override { return nullptr; }
    StreamListener* GetStreamListener() override { return nullptr; }
    void MakeChannelVisible(unsigned long) override {}
    Zorbine::OSMenuHandle* GetOSCClientsMenuRef() override { return nullptr; }
    // The list getters neither fill nor clear the vector, so names the caller already had in it
    // stay.
    void GetConfigNames(std::vector<ConfigID>&) override {}
    void GetConfigNamesFilteredByDevice(std::vector<ConfigID>&) override {}
    void GetStaticConfigNamesFilteredByDevice(std::vector<ConfigID>&) override {}
    void CreateNewConfig(UString const&) override {}
    void DeleteConfigByUUID(Zorbine::UUIDObj const&) override {}
    void SaveToConfigByUUID(Zorbine::UUIDObj const&) override {}
    void LoadConfigByUUID(Zorbine::UUIDObj const&) override {}
    void LoadPreset(unsigned long) override {}
    void SaveStateToPreset(unsigned long, UString const&) override {}
    void GetPresetNames(std::vector<UString>&) override {}
};
