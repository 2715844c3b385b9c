// The audio setup application: its start-up and shut-down, the idle poll that replaces the
// settings window when the set of interfaces changes and quits when none is left, the commands it
// answers itself, the dock menu and user-session handlers, the about box, the messages it hears
// from other programs, and the registry of the pane classes its layouts name.
#pragma once

#include <string>

#include "PowerPlant/LCommander.h"
#include "PowerPlant/LEventDispatcher.h"
#include "PowerPlant/LPeriodical.h"
#include "lib/InterAppMsgApi.h"
#include "ui/DynamicMenu.h"
#include "ui/Tooltips.h"

class FWCnslWindow;

// Commands the application answers itself.
enum : CommandT
{
    cmd_About = 1,
    cmd_ShowSettings = 3,
    cmd_Quit = 10,
    cmd_OpenVideoSettings = 12345
};

// The user-session events: the session was switched away from (deactivated) or back to.
constexpr UInt32 kSessionEventClass = 0x6D616373; // 'macs'
constexpr UInt32 kSessionActivated = 10;
constexpr UInt32 kSessionDeactivated = 11;
// The dock tile asks for its menu: ('appl', 20); the menu goes back as parameter 'menu'.
constexpr UInt32 kDockMenuRequest = 20;
constexpr UInt32 kDockMenuParam = 0x6D656E75; // 'menu'
constexpr UInt32 kDockMenuParamType = 0x6D656E75;
// The reopen-application event, a high-level event (what 23) with that event id.
constexpr EventKind kHighLevelEventKind = 23;
constexpr UInt32 kReopenEventID = 0x72617070; // 'rapp'

// The pane classes the layouts may name, in the order they are registered.
struct PaneClassEntry
{
    ClassIDT id;
    const char* className;
};
extern const PaneClassEntry kPaneClasses[25];

class FWCnslApp : public LCommander, public LPeriodical
{
public:
    // Binds the driver plug-in, builds the device list and registers the pane classes.
    FWCnslApp();
    ~FWCnslApp() override;

    // Opens the settings window (shown) and starts idling.
    void StartUp();
    // A launch with a document: opens the window when there is none.
    void OpenDocument();
    // One turn of the event loop, under the error report.
    void ProcessNextEvent();
    // Turns until the application quits.
    void Run();
    void DispatchEvent(const EventRecord& event);
    void SpendTime(const EventRecord& event) override;
    bool ObeyCommand(CommandT command, void* param) override;
    void FindCommandStatus(CommandT command, bool& enabled);

    void ShowAboutBox();
    MenuRef GetDockMenu();
    void RemoveWindow();
    void InstantiateWindow();
    void InstallCarbonEvents();
    static void RegisterClasses();

    static OSStatus DoGetDockMenu(EventHandlerCallRef handlerRef, EventRef event, void* app);
    static OSStatus switchEventsHandler(EventHandlerCallRef handlerRef, EventRef event, void* app);
    // Commands from the menu bar and reopen events: what the classic dispatcher would pass on.
    static OSStatus DoAppEvent(EventHandlerCallRef handlerRef, EventRef event, void* app);

    FWCnslWindow* GetWindow() const { return window; }
    LWindow* GetAboutWindow() const { return aboutWindow; }
    bool IsQuitting() const { return quitting; }
    // Where the loop takes its events (tests); by default the platform's event queue.
    void SetEventSource(LEventDispatcher::EventSource source) { eventSource = std::move(source); }

private:
    FWCnslWindow* MakeWindow();
    void InstallMenuBar();

    LTooltipMouseTracker tracker;
    FWCnslWindow* window = nullptr;
    FWDockMenu dockMenu;
    bool showAtStart = true;
    bool wasVisible = false;
    std::string aboutNib; // the about box's layout, read on first use
    bool aboutNibLoaded = false;
    LWindow* aboutWindow = nullptr;
    bool quitting = false;
    std::vector<EventHandlerRef> handlers;
    std::vector<MenuRef> menuBar;
    LEventDispatcher::EventSource eventSource;
};

// The text of the bandwidth alert for a message from another program; "" for a message that is
// not shown (any key but 1, a value outside 0 to 7).
std::string BandwidthAlertText(long key, long value);

// Hears the messages other programs of the user send to this application (console type 0, on
// the main run loop) and shows the bandwidth alert that the video streaming asks for.
class MsgListener : public InterAppMsgApi::OrvoConsoleMsgListener
{
public:
    MsgListener();
    void HandleMsg(long key, long value) override;
};
