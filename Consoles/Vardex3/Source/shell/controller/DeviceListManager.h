#pragma once
// The console's core and main loop: the discovered interfaces with one controller each, the File,
// Edit and Devices menus, the 1/30 s tick that drives every controller, the debounced rebuild after
// a change of the sound system's device list, the active interface, and the application-wide
// settings peak hold time and hardware follows console (preference set "App"). It follows the
// driver host: while there is no interface a window of its own holds the menus and says why, and
// the host's coming and going is said on stderr.
#include "controller/DeviceController.h"
#include "controller/DeviceListManagerClient.h"
#include "controller/NoInterfaceWindow.h"
#include "shell/HardwarePnPListenerMac.h"

#include "model/ZorbineMenuAdder.h"
#include "usb/NaprilServiceClient.h"

#include "UI/ChainOfCommand.h"
#include "UI/OSMenuHandle.h"
#include "UI/Timer.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class VardexAppClient;

class DeviceListManager : public ZorbineMenuAdder,
                          public DeviceListManagerClient,
                          public HardwarePnPListener,
                          public ServicePnPListener,
                          public Zorbine::RequestHandler,
                          public Zorbine::Timer,
                          public OSCZeroConf::Client
{
public:
    // Hot-plug states.
    static constexpr uint32_t kIdle = 0, kChangeNoticed = 1, kRebuildPending = 2;
    static constexpr unsigned short kGroupPeakHold = 5, kGroupDevices = 6;

    // Builds the menus, enumerates the interfaces with their controllers, reads "App", activates
    // the stored interface and starts the tick. Discovery failures pass on (start-up fails); a
    // controller that cannot be built is reported once and its interface left out.
    DeviceListManager(Zorbine::RequestHandler* successor, ZorbineMenuAdder* parentAdder, VardexAppClient* app,
                      DiscoverySoundSystem& soundSystem = DiscoverySoundSystem::Platform());
    ~DeviceListManager() override;

    // ---- menu adder
    void RebuildMenuBar() override;
    void RebuildMenuItems() override;
    unsigned long GetNumMenuBarMenus();
    Zorbine::OSMenuHandle GetNthMenuBarMenu(unsigned long n);
    void RebuildAllMenus();

    // ---- device list client
    void WindowActivationChanged(DeviceController* controller, bool active) override;
    void WindowClosedNotification(DeviceController* controller) override;
    bool GetHWFollowsConsole() override { return fHWFollowsConsole; }
    void QueueHwChangedTimer() override { fHotPlugState = kChangeNoticed; }
    void RemoveAllOSCClients(IpEndpointName const& endpoint, OSC::eEndpointProtocol protocol,
                             UString const& name, DeviceController* except) override;

    // ---- the discovered OSC clients changed: every controller hears of it
    void OSCClientAddedOrRemoved(std::vector<OSCZeroConf::OSCClient>& clients) override;

    // ---- hardware listener and service listener
    void HwPnpChanged() override;
    void GlobalConfigChanged(unsigned long flags) override;
    void ServiceCountChanged(unsigned long count) override;

    void ApplicationActivationChanged(bool active);
    void SetPeakHoldTime(long code);
    void SetHWFollowsConsole(bool userChange);

    // ---- request handler and timer
    bool CanHandle(Zorbine::CommandSpecifier const& spec) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override;
    void DoTimerCallback() override;

    // Called after every rebuild of the device list.
    void SetRebuildListener(std::function<void()> listener) { fRebuildListener = std::move(listener); }

    // ---- inspection
    std::vector<DeviceInfo> const& GetDeviceList() const { return fDeviceList; }
    std::vector<std::unique_ptr<DeviceController>> const& GetControllers() const { return fControllers; }
    DeviceController* GetActiveController() const { return fActiveController; }
    uint32_t GetHotPlugState() const { return fHotPlugState; }
    long GetPeakHoldTime() const { return fPeakHoldTime; }
    double GetTickInterval() const { return fInterval; }
    unsigned long GetRebuildCount() const { return fRebuilds; }
    unsigned long GetTickCount() const { return fTicks; }
    Zorbine::OSMenuHandle& GetFileMenu() { return fFileMenu; }
    Zorbine::OSMenuHandle& GetPeakHoldMenu() { return fPeakHoldMenu; }
    Zorbine::OSMenuHandle& GetEditMenu() { return fEditMenu; }
    Zorbine::OSMenuHandle& GetDevicesMenu() { return fDevicesMenu; }
    // The window shown while there is no interface; null while there is one.
    NoInterfaceWindow* GetNoInterfaceWindow() const { return fNoInterfaceWindow.get(); }

private:
    void MaybeAddNewDevices();
    void RemoveDeviceControllers();
    void LoadActiveDeviceFromFileAndMakeActive();
    void RebuildFileMenu();
    void RebuildEditMenu();
    void RebuildDevicesMenu();
    void SetTickInterval(double seconds);
    // After every build of the controllers, with whether the driver host answered before it: says
    // on stderr when there is none at the start, and shows the no-interface window with its reason
    // while there is no interface.
    void FollowDriverHost(bool answers);
    // Shows a failure of discovery or of a controller once per distinct text and names it on
    // stderr; a failure that repeats at every retry is not shown again.
    void ReportOnce(std::string const& key, std::exception_ptr failure);

    std::vector<DeviceInfo> fDeviceList;
    std::vector<std::unique_ptr<DeviceController>> fControllers;
    DeviceController* fActiveController = nullptr;
    VardexAppClient* fApp;
    uint32_t fHotPlugState = kIdle;
    long fPeakHoldTime = 3;
    bool fShowDockMeter = false;
    bool fHWFollowsConsole = true;
    double fInterval = 0;
    unsigned long fRebuilds = 0;
    unsigned long fTicks = 0; // ticks that drove the controllers
    std::set<std::string> fReported;
    std::function<void()> fRebuildListener;
    Zorbine::OSMenuHandle fFileMenu;
    Zorbine::OSMenuHandle fPeakHoldMenu;
    Zorbine::OSMenuHandle fEditMenu;
    Zorbine::OSMenuHandle fDevicesMenu;
    bool fFollowedHost = false; // the driver host's state has been taken once
    bool fHostAnswered = false; // at the last build
    bool fHostGone = false;     // a host that served went, and none serves since
    std::unique_ptr<NoInterfaceWindow> fNoInterfaceWindow;
};
