/*
 * Passes the framework's menu and activation calls on to the device list manager, and menu
 * rebuilds and quitting on to the application base class. A repeated launch activates the active
 * controller's console window, then runs the reopen listener.
 */
#include "controller/VardexApp.h"

#include "controller/DeviceController.h"
#include "controller/VardexConstants.h"

#include "controls/ConsoleWindows.h"

VardexApp::VardexApp(Zorbine::Application::PlatformParameters const& params,
                     DiscoverySoundSystem& soundSystem)
    : Zorbine::Application(params, gAppName), Zorbine::RequestHandler(nullptr), ZorbineMenuAdder(nullptr),
      fDeviceListManager(this, this, this, soundSystem)
{
}

VardexApp::~VardexApp() = default;

void VardexApp::RebuildMenuBar()
{
    Zorbine::Application::RebuildMenuBar();
}

unsigned long VardexApp::GetNumMenuBarMenus()
{
    return fDeviceListManager.GetNumMenuBarMenus();
}

Zorbine::OSMenuHandle VardexApp::GetNthMenuBarMenu(unsigned long n)
{
    return fDeviceListManager.GetNthMenuBarMenu(n);
}

void VardexApp::ActivationChanged(bool active)
{
    fDeviceListManager.ApplicationActivationChanged(active);
}

void VardexApp::Quit()
{
    // The qualified name is needed: a plain Quit() would call this override again without end.
    Zorbine::Application::Quit();
}

void VardexApp::DockClicked()
{
    // With no active controller, the listener below is still called.
    if (DeviceController* active = fDeviceListManager.GetActiveController())
        active->MakeActive(true, kConsoleWindowCommand);
    if (fReopenListener)
        fReopenListener();
}
