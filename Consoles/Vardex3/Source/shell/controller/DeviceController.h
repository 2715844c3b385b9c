#pragma once
// The console's object for one connected interface: builds the interface's parts by its DevType
// (DevTypeRegistry), drives them on the device list's tick, contributes the Configurations,
// Talkback and Phones menus and carries out the interface's commands.
#include "controller/ControllerParts.h"
#include "controller/OSCZeroConf.h"

#include "model/DeviceControllerClient.h"
#include "model/DeviceInfo.h"
#include "model/UIControl.h"
#include "model/ZorbineMenuAdder.h"

#include "UI/ChainOfCommand.h"
#include "UI/OSMenuHandle.h"
#include "UUID/UUIDObj.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class ConfigManager;
class CoreDevice;
class Device;
class DeviceListManagerClient;
class OSCServer;
class UndoListManager;
class Value;

class DeviceController : public Zorbine::RequestHandler,
                         public ZorbineMenuAdder,
                         public DeviceControllerClient,
                         public UIControl
{
public:
    // Command groups of the controller's menus.
    static constexpr unsigned short kGroupEdit = 1, kGroupFile = 2, kGroupConfigurations = 7,
                                    kGroupTalkback = 8, kGroupPhones = 9, kGroupOSCClients = 11;
    // Device parameters the controller reads or sets.
    static constexpr unsigned long kParamMixBus = 1, kParamActiveIO = 2, kParamPeakHold = 3,
                                   kParamHWFollowsConsole = 4, kParamInputPrePost = 7, kParamTalkback = 26,
                                   kParamListenback = 27;
    // The first item number of the configurations listed in the Configurations menu.
    static constexpr uint32_t kFirstConfigItem = 32;

    // The names of the OSC clients this interface serves, remembered across runs: sorted, no
    // duplicates. Stored in the preference set "<device uid>_OSCClients".
    class OSCClientNameList
    {
    public:
        virtual ~OSCClientNameList() = default;
        std::vector<UString> const& GetList() const { return fNames; }
        void AddToList(UString const& name);
        void RemoveFromList(UString const& name);
        void LoadFromPreferences(UString const& setName);
        void SaveToPreferences(UString const& setName) const;

    private:
        std::vector<UString> fNames;
    };

    // Builds every part of the interface; on failure what was built is torn down and the
    // exception passes on.
    DeviceController(DeviceListManagerClient* client, Zorbine::RequestHandler* successor,
                     ZorbineMenuAdder* parentAdder, DeviceInfo info);
    ~DeviceController() override;

    // ---- request handler and menus
    bool CanHandle(Zorbine::CommandSpecifier const& spec) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override;
    unsigned long GetNumMenuBarMenus();
    Zorbine::OSMenuHandle GetNthMenuBarMenu(unsigned long n);
    void RebuildConfigMenu();
    void RebuildTalkbackMenu();
    void RebuildPhonesMenu();
    void ClearConfigMenu();
    void ClearTalkbackMenu();
    void ClearPhonesMenu();

    // ---- the tick and the device list's settings
    void DoTimerCallback();
    void SetConfigChanged(unsigned long flags);
    void SetPeakHoldTime(long code);
    void SetHWFollowsConsole(bool on, bool userChange);
    void ApplicationActivationChanged(bool active);

    // ---- operations behind the commands
    void DoCopy();
    void DoPaste();
    void DoUndo();
    void DoRedo();
    bool CanUndo();
    bool CanRedo();
    void GetMenuStrings(UString& undo, UString& redo);
    bool GetInputPrePost();
    void ToggleInputPrePost();
    void ToggleTalkback();
    void ToggleListenback();
    bool DeviceHasHardwarePresets();
    void LoadInitialConfiguration();

    // ---- windows
    void UpdateWindowTitle();
    void MakeActive(bool bringToFront, eWindowCommand command);
    bool AnyWindowsOpen();
    bool InModalState();
    void GetWindowDescriptionList(std::vector<WindowDescription>& list);

    // ---- DeviceControllerClient
    void LoadedConfigFileHasChanged(bool modified) override;
    void ReMapChannels() override;
    bool GetHWFollowsConsole() override;
    void CoreDeviceConfigChanged(unsigned long) override {}
    DeviceListManagerClient* GetDeviceListManagerClient() override { return fClient; }
    void WindowActivationChanged(bool active) override;
    void WindowClosedNotification() override;
    Device* GetDevice() override { return fDevice.get(); }
    KQEQAnalysisController* GetKQEQAnalysisController() override;
    StreamListener* GetStreamListener() override;
    void MakeChannelVisible(unsigned long channel) override;
    Zorbine::OSMenuHandle* GetOSCClientsMenuRef() override { return &fOSCClientsMenu; }
    void GetConfigNames(std::vector<ConfigID>& list) override;
    void GetConfigNamesFilteredByDevice(std::vector<ConfigID>& list) override;
    void GetStaticConfigNamesFilteredByDevice(std::vector<ConfigID>& list) override;
    void CreateNewConfig(UString const& name) override;
    void DeleteConfigByUUID(Zorbine::UUIDObj const& uuid) override;
    void SaveToConfigByUUID(Zorbine::UUIDObj const& uuid) override;
    void LoadConfigByUUID(Zorbine::UUIDObj const& uuid) override;
    void LoadPreset(unsigned long n) override;
    void SaveStateToPreset(unsigned long n, UString const& name) override;
    void GetPresetNames(std::vector<UString>& names) override;

    // ---- configurations and OSC clients
    // True when a static configuration matched or the store loaded the configuration.
    bool TryLoadConfigByUUID(Zorbine::UUIDObj const& uuid);
    bool LoadConfigByCommandSpecifier(Zorbine::CommandSpecifier const& spec);
    // False when the store could not save (nothing is settled then).
    bool SaveToConfigByCommandSpecifier(Zorbine::CommandSpecifier const& spec);
    void DoImport();
    void DoExport();
    void RebuildOSCClientsMenu();
    void SelectOSCClient(unsigned long index);
    void RemoveOSCClient(IpEndpointName const& endpoint, OSC::eEndpointProtocol protocol,
                         UString const& name);
    void OSCClientAddedOrRemoved(std::vector<OSCZeroConf::OSCClient>& clients);

    // ---- UIControl: the bound input pre/post value
    void SetValue(Value* value, float controlValue) override;
    using UIControl::SetValue;

    // ---- inspection
    DeviceInfo const& GetDeviceInfo() const { return fDeviceInfo; }
    CoreDevice* GetCoreDevice() { return fCoreDevice.get(); }
    WindowManager* GetWindowManager() { return fWindowManager.get(); }
    OSCServer* GetOSCServer() { return fOSCServer.get(); }
    PlugInHostPart* GetPlugInHost() { return fPlugInHost.get(); }
    UndoListManager* GetUndoManager() { return fUndoManager.get(); }
    ConfigManager* GetConfigManager() { return fConfigManager.get(); }
    Zorbine::UUIDObj const& GetCurrentConfig() const { return fCurrentConfig; }
    OSCClientNameList const& GetOSCClientNameList() const { return fOSCClientNameList; }
    Zorbine::OSMenuHandle& GetOSCClientsMenu() { return fOSCClientsMenu; }
    AnalysisHubPart* GetAnalysisHubPart() { return fAnalysisHub.get(); }
    StreamListenerPart* GetStreamListenerPart() { return fStreamListener.get(); }
    bool GetModified() const { return fModified; }
    Zorbine::OSMenuHandle& GetConfigMenu() { return fConfigMenu; }
    Zorbine::OSMenuHandle& GetTalkbackMenu() { return fTalkbackMenu; }
    Zorbine::OSMenuHandle& GetPhonesMenu() { return fPhonesMenu; }

private:
    void Build();
    void StartUSBFromStoredState(bool canCommunicate);
    // Deletes the parts in the order configurations, undo, plug-in host, OSC server, window
    // manager, stream listener, analysis hub, device link, model; each pointer cleared after.
    void TearDownParts();
    // Where the OSC clients re-read the channel maps after a layout change.
    void RemapOSCClients();
    Value* DeviceValue(unsigned long parameter);
    void ToggleDeviceValue(unsigned long parameter);
    // Makes the current state the base of the current configuration: nothing differs from it.
    void Settle();
    UString OSCClientsSetName() const;

    // Owned parts, declared so that reverse declaration order is the teardown order.
    std::unique_ptr<Device> fDevice;
    std::unique_ptr<CoreDevice> fCoreDevice;
    std::unique_ptr<AnalysisHubPart> fAnalysisHub;
    std::unique_ptr<StreamListenerPart> fStreamListener;
    std::unique_ptr<WindowManager> fWindowManager;
    std::unique_ptr<OSCServer> fOSCServer;
    std::unique_ptr<PlugInHostPart> fPlugInHost;
    std::unique_ptr<UndoListManager> fUndoManager;
    std::unique_ptr<ConfigManager> fConfigManager;

    Zorbine::UUIDObj fCurrentConfig;
    std::map<uint32_t, Zorbine::UUIDObj> fConfigMenuMap;
    bool fModified = false;
    OSCClientNameList fOSCClientNameList;
    DeviceInfo fDeviceInfo;
    DeviceListManagerClient* fClient;
    Value* fInputPrePost = nullptr;
    Zorbine::OSMenuHandle fConfigMenu;
    Zorbine::OSMenuHandle fTalkbackMenu;
    Zorbine::OSMenuHandle fPhonesMenu;
    Zorbine::OSMenuHandle fOSCClientsMenu;
};
