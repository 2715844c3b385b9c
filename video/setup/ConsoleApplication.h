#pragma once
// The video setup application: one console window per video device (plus one Avid audio setup
// window per Zel4), the devices menu, the one-second tick that follows devices coming and going,
// and the messages the video programs send it.
#include "Prefs/Preference.h"
#include "UI/Application.h"
#include "UI/ChainOfCommand.h"
#include "UI/OSMenuHandle.h"
#include "UI/Timer.h"
#include "UI/Window.h"
#include "lib/InterAppMsgApi.h"
#include "lib/VideoServiceFactory.h"
#include "setup/Console.h"

#include <memory>
#include <string>
#include <vector>

namespace Zorbine
{

extern char const* const gAppName; // "Quellmar"

// Commands of the devices menu ({5, n}).
constexpr unsigned long kAutoLaunchCommand = 0x500FE;
constexpr unsigned long kLaunchAudioSetupCommand = 0x500FF;
constexpr unsigned long kFirstDeviceCommand = 0x50000;

// One device item of the menu.
struct DeviceMenuEntry
{
    std::string name;      // the device's name, with " 1", " 2" ... when its model occurs more than once
    unsigned long command; // 0x50000 + index
    char key;              // '0' + index for the first ten, else 0 (none)
    friend bool operator==(DeviceMenuEntry const&, DeviceMenuEntry const&) = default;
};
// The device items for devices of these names and software ids, in order.
std::vector<DeviceMenuEntry>
DeviceMenuEntries(std::vector<std::pair<std::string, unsigned long>> const& devices);
// The kind bit of a device window by software id: 1 the FireWire interfaces (20, 36), 2 the PCI
// cards (1, 2), 0 any other.
unsigned long KindMaskForSoftwareID(unsigned long softwareID);
// The preference set of a window's position: "WindowPos" + id, + "A" for an Avid window.
std::string WindowPosPrefName(unsigned long softwareID, bool avid);

class ConsoleWindow final : public Window::WindowEventClient
{
public:
    ConsoleWindow(VideoService const& service, UString const& title, bool avid);
    ~ConsoleWindow();
    ConsoleWindow(ConsoleWindow const&) = delete;
    ConsoleWindow& operator=(ConsoleWindow const&) = delete;

    void Open(unsigned long value);
    void Close();
    void WindowClosedNotification(Window* window) override;

    Window* GetWindow() const { return fWindow; }
    Console* GetConsole() const { return fConsole; }
    UString const& GetTitle() const { return fTitle; }
    bool IsAvid() const { return fAvid; }
    unsigned long GetKindMask() const { return fKindMask; }
    VideoService const& GetService() const { return fService; }
    bool IsShown() const { return fWindow && fWindow->IsVisible(); }

private:
    VideoService fService;
    Window* fWindow = nullptr;
    Console* fConsole = nullptr;
    UString fTitle;
    bool fAvid;
    unsigned long fKindMask;
};

class ConsoleApplication : public Application,
                           public RequestHandler,
                           public Timer,
                           public InterAppMsgApi::OrvoConsoleMsgListener,
                           public VideoServiceFactory::Listener
{
public:
    explicit ConsoleApplication(PlatformParameters const& params);
    ~ConsoleApplication() override;

    void Run() override;
    void Quit() override;
    void FinishedLaunching() override;
    unsigned long GetNumMenuBarMenus() override;
    OSMenuHandle GetNthMenuBarMenu(unsigned long n) override;
    void OpenApplication() override;
    void DockClicked() override;

    void ServiceAdded(VideoService const& service) override;
    void ServiceRemoved(VideoService const& service) override;

    bool CanHandle(CommandSpecifier const& spec) override;
    bool HandleCommand(CommandSpecifier const& spec) override;
    void HandleMsg(long key, long value) override;
    void RebuildList(unsigned long openMask);
    void DoTimerCallback() override;

    OSMenuHandle& GetDevicesMenu() { return fDevicesMenu; }
    std::vector<ConsoleWindow*> const& GetAllWindows() const { return fAllWindows; }
    std::vector<ConsoleWindow*> const& GetDeviceWindows() const { return fDeviceWindows; }
    bool GetAutoLaunchState() const { return fAutoLaunch; }
    bool WasOpenedByUser() const { return fUserOpened; }

private:
    void DeleteAllWindows();
    void OpenDeviceWindowsNotShown();

    std::vector<ConsoleWindow*> fAllWindows; // owned
    std::vector<ConsoleWindow*> fDeviceWindows;
    OSMenuHandle fDevicesMenu;
    unsigned short fAutoLaunchItem = 0;
    bool fAutoLaunch = false;
    bool fUserOpened = false;
    std::unique_ptr<CompleteVideoServiceFactory> fFactory;
};

} // namespace Zorbine
