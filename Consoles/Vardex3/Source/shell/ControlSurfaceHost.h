#pragma once
// The control-surface plug-in host of one interface: finds the plug-in bundles in the user's and
// then the computer's audio plug-ins folder, hands each plug-in this host, answers its property
// requests from the device model, delivers the model's change notices and a work slice on every
// console tick, and owns the "Control Surfaces" menu with the preferences behind it.
#include "PlugInApi/VardexPlugInApi.h"

#include "model/PlugInHost.h"
#include "model/ZorbineMenuAdder.h"

#include "UI/ChainOfCommand.h"
#include "UI/OSMenuHandle.h"

#include <string>
#include <vector>

class Device;
class DeviceControllerClient;
class Value;

// The folders searched for plug-in bundles, user's first: in each domain's audio plug-ins folder
// (created when missing) the folder "Orvo Control Surface". The user's audio plug-ins folder is
// Audio/Plug-Ins in the data folder ($XDG_DATA_HOME, else ~/.local/share); the computer's is
// $ORVO_LOCAL_AUDIO_PLUGINS_DIR when absolute, else the build tree's Library/Audio/Plug-Ins.
void GetPluginFolders(std::vector<std::string>& folders);
// The entry named "Orvo Control Surface" (exactly) of a folder that is itself a folder.
bool GetControlSurfaceDirFromParent(std::string const& parent, std::string& found);
// A folder whose name ends in a package extension, or flagged as a package, that carries bundle
// package information (Contents/PkgInfo, or a package type in Contents/Info.plist).
bool LooksLikeABundle(CFURLRef url);

class ControlSurfaceHost : public PlugInHost, public Zorbine::RequestHandler, public ZorbineMenuAdder
{
public:
    struct PlugInClient
    {
        VardexPlugInApi::IControlSurfacePlugInInterface* interface;
        CFPlugInRef plugIn;
        char name[64]; // NUL-terminated, at most 63 characters
        bool enabled;
    };
    struct PlugInMenuMap
    {
        VardexPlugInApi::IControlSurfacePlugInInterface* interface;
        Zorbine::OSMenuHandle menu;
    };

    ControlSurfaceHost(Zorbine::RequestHandler* successor, ZorbineMenuAdder* parentMenus, Device* device,
                       DeviceControllerClient* controller);
    ~ControlSurfaceHost() override;

    // Called by the plug-ins.
    uint32_t GetVardexPlugInApiVersion() override { return VardexPlugInApi::kVardexPlugInApiVersion; }
    bool GetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest* request) override;
    bool SetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest* request) override;

    // Console side, on every tick in this order.
    void UpdatePlugInClients();
    void DoWork();
    void Enable(bool active);
    void ResetPlugIns();
    void RebuildMenu();
    unsigned long GetNumMenuBarMenus() { return 1; }
    Zorbine::OSMenuHandle GetNthMenuBarMenu(unsigned long) { return fMenu; }
    bool CanHandle(Zorbine::CommandSpecifier const& spec) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override;

    static bool ShouldPlugInsUpdateUI() { return gUpdateUI; }
    static bool ShouldDisableInBackground() { return gDisableInBackground; }
    static void TogglePlugInsUpdateUI() { gUpdateUI = !gUpdateUI; }
    static void ToggleDisableInBackground() { gDisableInBackground = !gDisableInBackground; }
    // Forgets the global options so that the next host reads them again (tests).
    static void ResetGlobalPrefs();

    // Selects the console's active mix by its enabled-mix index; an index beyond the enabled mixes
    // changes nothing.
    void SetActiveBus(unsigned long bus);
    Value* GetInputChannelValue(unsigned long strip, unsigned long parameter);
    Value* GetBusInputChannelValue(unsigned long bus, unsigned long strip, unsigned long parameter);
    Value* GetBusValue(unsigned long bus, unsigned long parameter);
    Value* GetDeviceValue(unsigned long parameter);
    bool IsPlugInEnabled(VardexPlugInApi::IControlSurfacePlugInInterface* plugIn);
    bool IsPlugInConfigurable(VardexPlugInApi::IControlSurfacePlugInInterface* plugIn);
    void TogglePlugInEnabled(VardexPlugInApi::IControlSurfacePlugInInterface* plugIn);
    void ConfigurePlugIn(VardexPlugInApi::IControlSurfacePlugInInterface* plugIn);
    void ClearMenu();
    void LoadPlugIns();
    void UnloadPlugIns();
    void RestorePrefs();
    void SavePrefs();

    std::vector<PlugInClient> const& GetClients() const { return fClients; }
    std::vector<PlugInMenuMap> const& GetMenuMap() const { return fMenuMap; }

private:
    bool GetChannelProperty(VardexPlugInApi::VardexPlugInPropertyRequest* request);
    bool GetBusProperty(VardexPlugInApi::VardexPlugInPropertyRequest* request);
    bool SetChannelProperty(VardexPlugInApi::VardexPlugInPropertyRequest* request);
    bool SetBusProperty(VardexPlugInApi::VardexPlugInPropertyRequest* request);
    // Makes the console show what a surface edits, at most every 0.1 s.
    void FollowEdit(bool showChannel, unsigned long channel, bool selectBus, unsigned long bus);
    UString PrefsName(PlugInClient const& client) const;
    PlugInClient* FindClient(VardexPlugInApi::IControlSurfacePlugInInterface* plugIn);
    VardexPlugInApi::VardexHostPropertyRequest HostRequest(uint32_t kind, uint32_t property);

    std::vector<PlugInClient> fClients;
    Device* fDevice;
    DeviceControllerClient* fController;
    uint32_t fEditCount = 0;
    bool fActive = true;
    double fNextUIFollowTime = 0;
    std::vector<PlugInMenuMap> fMenuMap;
    Zorbine::OSMenuHandle fMenu;

    static bool gUpdateUI;
    static bool gDisableInBackground;
    static bool gGotGlobalPrefs;
};
