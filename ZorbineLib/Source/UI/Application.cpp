/*
 * Connects an application object to Carbon's event system. The constructor installs one handler on
 * the application event target, and each event passes from the static callback to
 * AppData::HandleEvent. From there activation changes and launch or reopen events reach virtual
 * methods, quitting stops the timers, and menu commands go to the ChainOfCommand. Apart from a
 * command that the chain carries out, the handler answers eventNotHandledErr, so the platform's
 * standard handling still follows.
 */
#include "Application.h"

#include "Base/Log.h"
#include "ChainOfCommand.h"
#include "DynamicMenu.h"
#include "Timer.h"
#include "UIErrors.h"

#include <Carbon/AppleEvents.h>
#include <Carbon/CarbonEvents.h>
#include <Carbon/Menus.h>

namespace Zorbine
{

// Set at the end of the constructor, so it is null before the first Application is complete and
// after the current one is gone.
Application* Application::gApp = nullptr;

// Carbon holds a raw pointer to this object as the handler's user data, so its address must stay
// the same and the handler must be removed before it dies. fApplication points back to the owner.
class Application::AppData
{
public:
    AppData(UString const& name, Application* application);
    ~AppData();

    static OSStatus CommandEventCallback(EventHandlerCallRef, EventRef event, void* userData);
    OSStatus HandleEvent(EventRef event);
    OSStatus HandleMenuCommand(EventRef event);

    EventHandlerRef fHandler;
    DynamicMenu fDockMenu;
    Application* fApplication;
    UString fName;
    MenuBar fMenuBar;
};

namespace
{

EventHandlerUPP gCallback = nullptr; // made once per process, kept for its life

} // namespace

MenuBar::~MenuBar()
{
    for (OSMenuHandle& menu : fMenus)
        menu.RemoveFromMenuList();
    fMenus.clear();
}

Application::AppData::AppData(UString const& name, Application* application)
    : fHandler(nullptr), fApplication(application), fName(name)
{
}

Application::AppData::~AppData()
{
    // Null when the Application constructor failed before a handler was installed; this destructor
    // runs in that case too.
    if (fHandler)
        RemoveEventHandler(fHandler);
}

OSStatus Application::AppData::CommandEventCallback(EventHandlerCallRef, EventRef event, void* userData)
{
    // A C++ exception must not pass through Carbon's C frames, so any failure in a handler ends
    // here as an event not handled.
    try
    {
        return static_cast<AppData*>(userData)->HandleEvent(event);
    }
    catch (...)
    {
        return eventNotHandledErr;
    }
}

OSStatus Application::AppData::HandleEvent(EventRef event)
{
    UInt32 eventClass = GetEventClass(event);
    UInt32 kind = GetEventKind(event);
    if (eventClass == kEventClassApplication && (kind == kEventAppActivated || kind == kEventAppDeactivated))
    {
        fApplication->ActivationChanged(kind == kEventAppActivated);
        return eventNotHandledErr;
    }
    if (eventClass == kEventClassApplication && kind == kEventAppQuit)
    {
        // Every timer stops for good once the application quits.
        Timer::ApplicationQuit();
        return eventNotHandledErr;
    }
    if (eventClass == kEventClassAppleEvent && kind == kEventAppleEvent)
    {
        // An Apple event comes wrapped in a Carbon event, which carries its class and ID as
        // parameters.
        AEEventClass aeClass = 0;
        AEEventID aeID = 0;
        ZORBINE_REQUIRE_NOERR(GetEventParameter(event, kEventParamAEEventClass, typeType, nullptr,
                                                sizeof aeClass, nullptr, &aeClass));
        ZORBINE_REQUIRE_NOERR(
            GetEventParameter(event, kEventParamAEEventID, typeType, nullptr, sizeof aeID, nullptr, &aeID));
        if (aeClass != kCoreEventClass)
            return eventNotHandledErr;
        if (aeID == kAEReopenApplication)
            fApplication->DockClicked();
        else if (aeID == kAEOpenApplication)
            fApplication->OpenApplication();
        // The hooks only observe the event; the standard processing of the Apple event goes on
        // afterwards.
        return eventNotHandledErr;
    }
    if (eventClass == kEventClassCommand &&
        (kind == kEventCommandProcess || kind == kEventCommandUpdateStatus))
        return HandleMenuCommand(event);
    return eventNotHandledErr;
}

// Handles two kinds of event: a chosen command is dispatched, and a status request updates the
// menu item before it is shown.
OSStatus Application::AppData::HandleMenuCommand(EventRef event)
{
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command) != noErr)
        return eventNotHandledErr;
    CommandSpecifier spec{};
    bool recognised = HIToCommandSpec(command.commandID, spec);
    ChainOfCommand* chain = ChainOfCommand::Instance();
    if (GetEventKind(event) == kEventCommandProcess)
        return chain->DispatchCommand(spec) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
    // The chain is asked whether or not the ID was recognised. An item is disabled only for a
    // recognised command that nobody can handle; other items keep their state.
    if (chain->CanHandle(spec))
        EnableMenuItem(command.menu.menuRef, command.menu.menuItemIndex);
    else if (recognised)
        DisableMenuItem(command.menu.menuRef, command.menu.menuItemIndex);
    return eventNotHandledErr;
}

Application::Application(PlatformParameters const&, UString const& name)
    : fData(std::make_unique<AppData>(name, this))
{
    // Shared by any later Application, so the destructor does not dispose of it.
    if (!gCallback)
        gCallback = NewEventHandlerUPP(&AppData::CommandEventCallback);
    static EventTypeSpec const kEvents[] = {
        {kEventClassApplication, kEventAppActivated},    {kEventClassApplication, kEventAppDeactivated},
        {kEventClassApplication, kEventAppQuit},         {kEventClassCommand, kEventCommandProcess},
        {kEventClassCommand, kEventCommandUpdateStatus}, {kEventClassAppleEvent, kEventAppleEvent}};
    // If this throws, neither the dock menu nor gApp has been touched.
    ZORBINE_REQUIRE_NOERR(InstallEventHandler(GetApplicationEventTarget(), gCallback,
                                              sizeof kEvents / sizeof kEvents[0], kEvents, fData.get(),
                                              &fData->fHandler));
    SetApplicationDockTileMenu(fData->fDockMenu.GetMenu().GetRawOSMenuRef());
    gApp = this;
}

Application::~Application()
{
    // Cleared only if no later Application has taken the place; the dock menu below is treated in
    // the same way.
    if (gApp == this)
        gApp = nullptr;
    if (GetApplicationDockTileMenu() == fData->fDockMenu.GetMenu().GetRawOSMenuRef())
        SetApplicationDockTileMenu(nullptr);
}

UString Application::GetName()
{
    return fData->fName;
}

// Returns only after the event loop has ended, normally through Quit().
void Application::Run()
{
    FinishedLaunching();
    RunApplicationEventLoop();
}

void Application::Quit()
{
    QuitApplicationEventLoop();
}

void Application::FinishedLaunching() {}

bool Application::IsCarbon()
{
    return true;
}

// Takes out the menus of the previous call, then asks the two virtual methods for the new ones.
// The handles are kept in fMenus so that the next call, or the MenuBar destructor, can remove them
// again.
void Application::RebuildMenuBar()
{
    MenuBar& bar = fData->fMenuBar;
    for (OSMenuHandle& menu : bar.fMenus)
        menu.RemoveFromMenuList();
    bar.fMenus.clear();
    unsigned long n = GetNumMenuBarMenus();
    for (unsigned long i = 0; i < n; ++i)
    {
        OSMenuHandle menu = GetNthMenuBarMenu(i);
        menu.InsertMenuBeforeMenuID(128);
        bar.fMenus.push_back(menu);
    }
}

// Overridden together with GetNthMenuBarMenu, which is asked for the indices 0 to n - 1; as they
// stand here the two add no menus.
unsigned long Application::GetNumMenuBarMenus()
{
    return 0;
}

OSMenuHandle Application::GetNthMenuBarMenu(unsigned long)
{
    return OSMenuHandle();
}

void Application::ActivationChanged(bool) {}

void Application::RunApplicationLoop(unsigned long milliseconds)
{
    // Carbon takes the time in seconds, so 250 milliseconds become 0.25.
    RunCurrentEventLoop(static_cast<double>(milliseconds) * 0.001);
}

void Application::OpenApplication() {}

// Called for the reopen event, which also arrives when the running program is opened again from
// the Finder.
void Application::DockClicked() {}

// The reference is valid only as long as this Application lives.
DynamicMenu& Application::GetDockMenu()
{
    return fData->fDockMenu;
}

} // namespace Zorbine
