/*
 * Abstract interface, with no state or code of its own, through which the user interface and the
 * device model call back into a controller without depending on its class. Calls go one way to
 * report changes and window events, and the other way to fetch the device, menus and helpers.
 * Configurations are addressed by UUID once created by name, presets by number.
 */
#pragma once
// What windows, consoles, pop-ups, analysis windows and the device model use to reach the
// controller of their interface.
#include "UString/UString.h"

#include <vector>

class Device;
class DeviceListManagerClient;
class KQEQAnalysisController;
class StreamListener;
// Only declared here, so a caller of the three functions that fill a vector of ConfigID has to
// include its definition before it can create that vector.
struct ConfigID;
namespace Zorbine
{
class OSMenuHandle;
class UUIDObj;
} // namespace Zorbine

class DeviceControllerClient
{
public:
    // Virtual so that deleting through a pointer to this interface runs the implementing
    // controller's destructor.
    virtual ~DeviceControllerClient() = default;

    // Whether any value now differs from the loaded configuration.
    virtual void LoadedConfigFileHasChanged(bool modified) = 0;
    virtual void ReMapChannels() = 0;
    virtual bool GetHWFollowsConsole() = 0;
    virtual void CoreDeviceConfigChanged(unsigned long flags) = 0;
    virtual DeviceListManagerClient* GetDeviceListManagerClient() = 0;
    virtual void WindowActivationChanged(bool active) = 0;
    virtual void WindowClosedNotification() = 0;
    virtual Device* GetDevice() = 0;
    virtual KQEQAnalysisController* GetKQEQAnalysisController() = 0;
    virtual StreamListener* GetStreamListener() = 0;
    virtual void MakeChannelVisible(unsigned long channel) = 0;
    virtual Zorbine::OSMenuHandle* GetOSCClientsMenuRef() = 0;
    virtual void GetConfigNames(std::vector<ConfigID>& list) = 0;
    virtual void GetConfigNamesFilteredByDevice(std::vector<ConfigID>& list) = 0;
    virtual void GetStaticConfigNamesFilteredByDevice(std::vector<ConfigID>& list) = 0;
    virtual void CreateNewConfig(UString const& name) = 0;
    virtual void DeleteConfigByUUID(Zorbine::UUIDObj const& uuid) = 0;
    virtual void SaveToConfigByUUID(Zorbine::UUIDObj const& uuid) = 0;
    virtual void LoadConfigByUUID(Zorbine::UUIDObj const& uuid) = 0;
    virtual void LoadPreset(unsigned long n) = 0;
    virtual void SaveStateToPreset(unsigned long n, UString const& name) = 0;
    virtual void GetPresetNames(std::vector<UString>& names) = 0;
};
