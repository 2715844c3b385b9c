#pragma once
// The one application object of a user-interface program: menus in the menu bar, the dock menu,
// menu commands routed through the chain of command, and the application's event loop.
#include "OSMenuHandle.h"
#include "UString/UString.h"

#include <memory>
#include <vector>

namespace Zorbine
{

class DynamicMenu;

// The menus the application has put into the menu bar, in insertion order.
class MenuBar
{
public:
    MenuBar() = default;
    // Takes every held menu out of the menu list, then releases the handles.
    virtual ~MenuBar();
    MenuBar(MenuBar const&) = delete;
    MenuBar& operator=(MenuBar const&) = delete;

    std::vector<OSMenuHandle> fMenus;
};

class Application
{
public:
    struct PlatformParameters
    {
    };

    // Throws the platform status (a long) when the event handler cannot be installed.
    Application(PlatformParameters const& params, UString const& name);
    virtual ~Application();
    Application(Application const&) = delete;
    Application& operator=(Application const&) = delete;

    virtual UString GetName();
    // FinishedLaunching, then the event loop until Quit.
    virtual void Run();
    virtual void Quit();
    virtual void FinishedLaunching();
    virtual bool IsCarbon();
    virtual void RebuildMenuBar();
    virtual unsigned long GetNumMenuBarMenus();
    virtual OSMenuHandle GetNthMenuBarMenu(unsigned long n);
    virtual void ActivationChanged(bool active);
    // Runs the event loop for a while (keeps the user interface alive during long work).
    virtual void RunApplicationLoop(unsigned long milliseconds);
    virtual void OpenApplication();
    virtual void DockClicked();

    DynamicMenu& GetDockMenu();

    static Application* gApp;

    class AppData;

private:
    std::unique_ptr<AppData> fData;
};

} // namespace Zorbine
