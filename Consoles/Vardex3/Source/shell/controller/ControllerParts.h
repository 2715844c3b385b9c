#pragma once
// The parts a device controller owns besides its model and device link, as the controller sees
// them: the window manager, the control-surface plug-in host, the analysis hub and the audio
// capture of the stream listener. The DevType registry (DevTypeRegistry.h) says which one an
// interface gets.
#include "model/DeviceInfo.h"

#include "UI/ChainOfCommand.h"
#include "UI/OSMenuHandle.h"
#include "UString/UString.h"

#include <vector>

class Device;
class DeviceControllerClient;
class KQEQAnalysisController;
class PlugInHost;
class StreamListener;

// Window commands: 0 is the interface's console window.
typedef uint32_t eWindowCommand;
// Modal pop-ups: 0 create configuration, 1 save to, 2 delete, 3 load hardware preset, 4 save
// hardware preset, 6 load defaults, 7 communication error.
typedef uint32_t ePopupWindow;

struct WindowDescription
{
    UString fTitle;
    eWindowCommand fWindowCommand = 0;
    bool fActive = false;
    bool fEnabled = true;
};

// The windows of one interface.
class WindowManager
{
public:
    virtual ~WindowManager() = default;
    virtual void OpenWindowsAccordingToPrefs() = 0;
    virtual void OpenModalWindow(eWindowCommand command) = 0;
    virtual void OpenModalPopup(ePopupWindow popup, DeviceControllerClient* client) = 0;
    virtual void MakeActive(bool bringToFront, eWindowCommand command) = 0;
    virtual bool AnyWindowsOpen() = 0;
    virtual bool InModalState() = 0;
    virtual void GetWindowDescriptionList(std::vector<WindowDescription>& list) = 0;
    virtual void SetWindowTitle(UString const& title) = 0;
    virtual void MakeChannelVisible(unsigned long channel) = 0;
    virtual void ReconnectAll() = 0;
};

// A window manager without windows, which tests give a controller: one console-window entry
// titled with the device name; making it active puts the controller at the head of the command
// chain. The program's models have the window managers of WindowManagers.h.
class HeadlessWindowManager : public WindowManager
{
public:
    HeadlessWindowManager(DeviceControllerClient* client, Zorbine::RequestHandler* handler, Device* model);

    void OpenWindowsAccordingToPrefs() override { fOpen = true; }
    void OpenModalWindow(eWindowCommand command) override { fModalWindow = command; }
    void OpenModalPopup(ePopupWindow popup, DeviceControllerClient*) override { fPopups.push_back(popup); }
    void MakeActive(bool bringToFront, eWindowCommand command) override;
    bool AnyWindowsOpen() override { return fOpen; }
    bool InModalState() override { return false; }
    void GetWindowDescriptionList(std::vector<WindowDescription>& list) override;
    void SetWindowTitle(UString const& title) override { fTitle = title; }
    void MakeChannelVisible(unsigned long) override {}
    void ReconnectAll() override { ++fReconnects; }

    UString fTitle;
    bool fOpen = false;
    long fModalWindow = -1;
    std::vector<ePopupWindow> fPopups; // pop-ups asked for, in order
    int fReconnects = 0;

private:
    Zorbine::RequestHandler* fHandler;
};

// The control-surface plug-in host of one interface.
class PlugInHostPart
{
public:
    virtual ~PlugInHostPart() = default;
    // The model's side of the host, handed to the model's values; null when none.
    virtual PlugInHost* GetModelHost() = 0;
    virtual void UpdatePlugInClients() = 0;
    virtual void DoWork() = 0;
    virtual void ResetPlugIns() = 0;
    virtual void Enable(bool active) = 0;
    virtual void RebuildMenu() = 0;
    virtual unsigned long GetNumMenuBarMenus() = 0;
    virtual Zorbine::OSMenuHandle GetNthMenuBarMenu(unsigned long n) = 0;
    virtual bool CanHandle(Zorbine::CommandSpecifier const& spec) = 0;
    virtual bool HandleCommand(Zorbine::CommandSpecifier const& spec) = 0;
};

// The analysis hub: reads the device's scope stream (source 0) or audio the stream listener
// captures (source 1).
class AnalysisHubPart
{
public:
    virtual ~AnalysisHubPart() = default;
    virtual KQEQAnalysisController* GetHub() = 0;
    virtual void SetAudioSource(long source) = 0;
};

// The sound-system capture of two inputs for the analysis hub.
class StreamListenerPart
{
public:
    virtual ~StreamListenerPart() = default;
    virtual StreamListener* GetListener() = 0;
    virtual void SetAudioProcessor(AnalysisHubPart* hub) = 0;
    virtual void SelectDevice(DeviceInfo const& info) = 0;
    virtual void SelectDeviceInputsAccordingToScopeHostInIDs() = 0;
    virtual void Connect() = 0;
    virtual void SelectDeviceInputL(UString const& name, bool update) = 0;
    virtual void SelectDeviceInputR(UString const& name, bool update) = 0;
    virtual void StopListening() = 0;
};
