/*
 * Runs the settings application from launch to quit. StartUp installs the event handlers and menus
 * and creates the settings window, then Run handles one event at a time until the quit command
 * sets a flag. Menu commands, reopen requests and session switches arrive through static handlers
 * that get the application object as their data pointer. Idle events drive SpendTime, which
 * replaces the window after a configuration change. The window pointer may be null at times, for
 * instance while the login session is inactive, so code that uses it checks first.
 */
#include "app/FWCnslApp.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "DeviceAccess/I_FWAudio.h"
#include "PowerPlant/LAppearance.h"
#include "PowerPlant/LControl.h"
#include "PowerPlant/LTabs.h"
#include "PowerPlant/URegistrar.h"
#include "app/AppResources.h"
#include "app/AppServices.h"
#include "app/DeviceTab.h"
#include "app/FWCnslWindow.h"
#include "app/GeneralTab.h"
#include "ui/EditBoxes.h"
#include "ui/UIClasses.h"

namespace
{
// The lines the error report names for the shell's handlers.
constexpr unsigned kStartUpLine = 311;
constexpr unsigned kProcessNextEventLine = 330;
constexpr unsigned kDockMenuLine = 181;
constexpr unsigned kSwitchEventsLine = 210;
constexpr const char* kShellFile = "FWCnslApp";

constexpr unsigned kAlertFlags = 10; // caution icon, OK button
// Model codes of the interfaces with video: the Zel3 and the Zel4.
constexpr int32_t kZel3 = 9, kZel4 = 16;
// Both video requests use key 3, and the value tells them apart: this one sends 1, while the
// button in a device tab sends 4.
constexpr long kAppVideoMsgKey = 3, kOpenVideoSettings = 1;

// A click anywhere in the about box hides it.
class HideOnClick : public LAttachment
{
public:
    // The false asks the class library not to let the host handle the click as well.
    explicit HideOnClick(LWindow* window) : LAttachment(msg_Click, false), fWindow(window) {}

protected:
    void ExecuteSelf(MessageT, void*) override { fWindow->Hide(); }

private:
    LWindow* fWindow;
};

// Puts one shared attachment on the pane and on everything nested in it, so a click on a caption
// or picture counts too. The false means that none of these panes owns it, so the caller has to
// settle who deletes it.
void AttachToAll(LPane* pane, LAttachment* attachment)
{
    pane->AddAttachment(attachment, false);
    if (auto* view = dynamic_cast<LView*>(pane))
        for (LPane* sub : view->GetSubPanes())
            AttachToAll(sub, attachment);
}

// Gives each class a plain function with the same signature, so that they can sit together in one
// array.
template <class T> void Register(ClassIDT id)
{
    URegistrar::RegisterClass<T>(id);
}

} // namespace

// The order is significant: RegisterClasses pairs entry i with creator i, so a row added or moved
// here needs the same change there. Only the id column is read for that.
const PaneClassEntry kPaneClasses[25] = {
    {PP_FourCC("brda"), "LBorderAttachment"},
    {PP_FourCC("butn"), "LPushButton"},
    {PP_FourCC("capt"), "LCaption"},
    {PP_FourCC("colv"), "LColumnView"},
    {PP_FourCC("etxt"), "LEditText"},
    {PP_FourCC("gbox"), "LGroupBox"},
    {PP_FourCC("icnp"), "LIconPane"},
    {PP_FourCC("larr"), "LLittleArrows"},
    {PP_FourCC("mpvw"), "LMultiPanelView"},
    {PP_FourCC("pict"), "LPicture"},
    {PP_FourCC("pbar"), "LProgressBar"},
    {PP_FourCC("slid"), "LSlider"},
    {PP_FourCC("tabg"), "LTabGroup"},
    {PP_FourCC("Tatc"), "LTooltipAttachment"},
    {PP_FourCC("wind"), "LWindow"},
    {PP_FourCC("view"), "LView"},
    {PP_FourCC("POPM"), "PopupMenu"},
    {PP_FourCC("NMBX"), "NumEditBox"},
    {PP_FourCC("TBCT"), "TabControl"},
    {PP_FourCC("TXBX"), "TextEditBox"},
    {PP_FourCC("GNVW"), "GeneralTab"},
    {PP_FourCC("DVVW"), "DeviceTab"},
    {PP_FourCC("FWDG"), "FWCnslWindow"},
    {PP_FourCC("CKVW"), "ClockView"},
    {PP_FourCC("KYDG"), "KeyDlg"},
};

void FWCnslApp::RegisterClasses()
{
    // The class library's Appearance classes (check boxes, popups, tabs) come with its standard set.
    URegistrar::RegisterStandardClasses();
    RegisterAudioSetupClasses();
    // Must follow the order of kPaneClasses, or a layout would create the wrong class for an id.
    // An entry left out at the end would be an empty function, and calling it throws.
    const std::function<void(ClassIDT)> creators[25] = {
        Register<LBorderAttachment>,
        Register<LPushButton>,
        Register<LCaption>,
        Register<LColumnView>,
        Register<LEditText>,
        Register<LGroupBox>,
        Register<LIconPane>,
        Register<LLittleArrows>,
        Register<LMultiPanelView>,
        Register<LPicture>,
        Register<LProgressBar>,
        Register<LSlider>,
        Register<LTabGroup>,
        Register<LTooltipAttachment>,
        Register<LWindow>,
        Register<LView>,
        Register<ValuePopupMenu>,
        Register<NumEditBox>,
        Register<TabControl>,
        Register<TextEditBox>,
        Register<GeneralTab>,
        Register<DeviceTab>,
        Register<FWCnslWindow>,
        Register<ClockView>,
        Register<KeyDlg>,
    };
    for (size_t i = 0; i < 25; ++i)
        creators[i](kPaneClasses[i].id);
}

// Classes are registered before any layout is read, since the layouts name their panes by these
// ids.
FWCnslApp::FWCnslApp()
{
    InitAudioStuff();
    RegisterClasses();
}

// Tears down in dependency order. Idling and the event handlers stop first because they call into
// this object, and the audio side is freed last because the window's tabs use device records.
FWCnslApp::~FWCnslApp()
{
    StopIdling();
    for (EventHandlerRef h : handlers)
        RemoveEventHandler(h);
    for (MenuRef m : menuBar)
    {
        // Takes the menu out of the menu bar. The release that follows gives up the reference held
        // since the menu was created.
        DeleteMenu(GetMenuID(m));
        ReleaseMenu(m);
    }
    tracker.StopIdling();
    delete aboutWindow;
    // The window saves its preferences as it goes, while the device list still stands.
    delete window;
    window = nullptr;
    FreeAudioStuff();
}

FWCnslWindow* FWCnslApp::MakeWindow()
{
    return CreateSettingsWindow(this);
}

// Can run more than once, because OpenDocument calls it as well. Handlers and window are created
// only if they are missing.
void FWCnslApp::StartUp()
{
    WithErrorReport(
        [this]
        {
            InstallCarbonEvents();
            tracker.StartIdling();
            if (!window)
                window = MakeWindow();
            if (showAtStart)
            {
                window->Select();
                window->Show();
            }
            StartIdling();
        },
        kShellFile, kStartUpLine);
}

void FWCnslApp::OpenDocument()
{
    if (window)
        return;
    // Makes the window appear even if the application was set to start with it hidden.
    showAtStart = true;
    StartUp();
}

// The list of handlers doubles as the mark that this has been done. Each handler gets this object
// as its data pointer, so the destructor has to remove them all.
void FWCnslApp::InstallCarbonEvents()
{
    if (!handlers.empty())
        return;
    InstallMenuBar();
    EventHandlerRef h = nullptr;
    // Installed first, so that the dock menu's handler sees the commands before it.
    const EventTypeSpec appEvents[] = {{kEventClassCommand, kEventCommandProcess},
                                       {kEventClassAppleEvent, kEventAppleEvent}};
    if (InstallEventHandler(GetApplicationEventTarget(), DoAppEvent, 2, appEvents, this, &h) == noErr)
        handlers.push_back(h);
    const EventTypeSpec dockEvents[] = {{kEventClassApplication, kDockMenuRequest},
                                        {kEventClassCommand, kEventCommandProcess}};
    if (InstallEventHandler(GetApplicationEventTarget(), DoGetDockMenu, 2, dockEvents, this, &h) == noErr)
        handlers.push_back(h);
    const EventTypeSpec sessionEvents[] = {{kSessionEventClass, kSessionDeactivated},
                                           {kSessionEventClass, kSessionActivated}};
    if (InstallEventHandler(GetApplicationEventTarget(), switchEventsHandler, 2, sessionEvents, this, &h) ==
        noErr)
        handlers.push_back(h);
}

void FWCnslApp::InstallMenuBar()
{
    struct Item
    {
        const char* text;
        CommandT command;
    };
    struct Menu
    {
        const char* title;
        std::vector<Item> items;
    };
    const Menu menus[] = {
        {"Tessaly", {{"About Tessaly", cmd_About}, {"Quit Tessaly", cmd_Quit}}},
        {"Window", {{"Audio Settings", cmd_ShowSettings}, {"Video Settings", cmd_OpenVideoSettings}}},
    };
    // Menus are numbered 128 and 129. The number advances even when a menu cannot be created, so
    // the other one keeps its id.
    MenuID id = 128;
    for (const Menu& m : menus)
    {
        MenuRef menu = nullptr;
        if (CreateNewMenu(id++, 0, &menu) != noErr)
            continue;
        CFStringRef title = CFStringCreateWithCString(nullptr, m.title, kCFStringEncodingUTF8);
        SetMenuTitleWithCFString(menu, title);
        CFRelease(title);
        for (const Item& item : m.items)
        {
            CFStringRef text = CFStringCreateWithCString(nullptr, item.text, kCFStringEncodingUTF8);
            AppendMenuItemTextWithCFString(menu, text, 0, MenuCommand(item.command), nullptr);
            CFRelease(text);
        }
        // A position of 0 places the menu after those already in the bar, so the table order is
        // the order on screen.
        InsertMenu(menu, 0);
        menuBar.push_back(menu);
    }
}

// Handles one event, or one idle turn if none arrives within the sleep time. The error report
// wraps each turn separately, so a reported failure ends that turn and not the loop in Run.
void FWCnslApp::ProcessNextEvent()
{
    WithErrorReport(
        [this]
        {
            EventRecord event{};
            // A source set in eventSource takes the place of the platform's queue. The expression
            // yields a temporary, which the reference keeps alive until the end of the turn.
            const auto& source = eventSource
                                     ? eventSource
                                     : LEventDispatcher::EventSource(LEventDispatcher::TakePlatformEvent);
            if (!source(kEventSleepTicks, event))
            {
                // Nothing came in, so a null event is made up from scratch. SpendTime acts on no
                // other kind, and without it device changes would go unnoticed.
                event = EventRecord{};
                event.what = nullEvent;
                event.when = UTicks::Now();
                event.where = LEventDispatcher::GetLastMousePoint();
            }
            DispatchEvent(event);
            LWindow::UpdatePlatformWindows();
        },
        kShellFile, kProcessNextEventLine);
}

// The flag is looked at between events, so the event that asked to quit is still finished.
void FWCnslApp::Run()
{
    while (!quitting)
        ProcessNextEvent();
}

void FWCnslApp::DispatchEvent(const EventRecord& event)
{
    // A high-level event carries its id in the mouse position, upper half in v and lower half in
    // h: v 0x1234 and h 0x5678 give 0x12345678. The casts to 16 bits keep a negative h from
    // spreading its sign into the upper half.
    const UInt32 eventID = (UInt32(UInt16(event.where.v)) << 16) | UInt16(event.where.h);
    if (event.what == kHighLevelEventKind && eventID == kReopenEventID)
        ObeyCommand(cmd_ShowSettings, nullptr);
    LEventDispatcher::DispatchEvent(event);
}

// Carries out a command without checking whether it is enabled; DoAppEvent does that beforehand.
// Showing the settings counts as handled even when there is no window, and quitting only sets the
// flag that Run reads.
bool FWCnslApp::ObeyCommand(CommandT command, void* param)
{
    switch (command)
    {
    case cmd_ShowSettings:
        if (window)
        {
            window->Show();
            window->Select();
        }
        return true;
    case cmd_OpenVideoSettings:
        if (const OSStatus status = tessaly::Services().sendMessage(tessaly::kVideoConsole, kAppVideoMsgKey,
                                                                    kOpenVideoSettings, 0))
            tessaly::ReportLaunchFailure("video setup application", status);
        return true;
    case cmd_About:
        ShowAboutBox();
        return true;
    case cmd_Quit:
        quitting = true;
        return true;
    default:
        return LCommander::ObeyCommand(command, param);
    }
}

// Without a window the two window-menu commands leave the caller's value as it was. DoAppEvent
// starts from false, so they count as disabled there.
void FWCnslApp::FindCommandStatus(CommandT command, bool& enabled)
{
    switch (command)
    {
    case cmd_Quit:
    case cmd_About:
        enabled = true;
        break;
    case cmd_ShowSettings:
        // Available only while the window is hidden.
        if (window)
            enabled = !window->IsWindowVisible();
        break;
    case cmd_OpenVideoSettings:
        if (window)
        {
            enabled = false;
            // Walks the list until the driver returns null and stops at the first interface with
            // video.
            for (long n = 0; FWAudioDevice* d = FWAudio_GetNthDevice(n); ++n)
                if (d->modelCode == kZel3 || d->modelCode == kZel4)
                {
                    enabled = true;
                    break;
                }
        }
        break;
    default:
        break;
    }
}

// Does its work on null events only, so that the window is not replaced while another event is
// being handled.
void FWCnslApp::SpendTime(const EventRecord& event)
{
    if (event.what != nullEvent || !window)
        return;
    // Quits by itself only if all three hold: the window is hidden, no interface is left, and
    // automatic launch is on.
    if (!window->IsWindowVisible() && FWAudio_GetNumDevices() == 0 && FWAudio_IsConsoleAutoLaunchEnabled())
    {
        ObeyCommand(cmd_Quit, nullptr);
        return;
    }
    if (FWAudio_HasConfigChanged())
    {
        // Read before the window is deleted, so that the new one can be shown or kept hidden like
        // the old.
        const bool visible = window->IsWindowVisible();
        delete window;
        // Cleared before the new window is built, so that a failure in MakeWindow leaves null and
        // not a pointer to the deleted window.
        window = nullptr;
        window = MakeWindow();
        if (visible)
        {
            window->Select();
            window->Show();
        }
    }
}

// Runs when the login session is switched away. The visibility is remembered for
// InstantiateWindow, and a second call without a window leaves that memory untouched.
void FWCnslApp::RemoveWindow()
{
    if (!window)
        return;
    wasVisible = window->IsWindowVisible();
    window->SavePrefs();
    delete window;
    window = nullptr;
}

// Counterpart of RemoveWindow for the session's return. It does nothing if a window exists, so a
// repeated notice does not create a second one.
void FWCnslApp::InstantiateWindow()
{
    if (window)
        return;
    FWCnslWindow* made = MakeWindow();
    if (wasVisible)
    {
        made->Select();
        made->Show();
    }
    window = made;
}

MenuRef FWCnslApp::GetDockMenu()
{
    // Rebuilt on each request, so that the menu reflects the current state when the dock shows it.
    dockMenu.RebuildMenus();
    return dockMenu.GetMenuRef();
}

void FWCnslApp::ShowAboutBox()
{
    // The layout is read once and kept. The mark is set only after a successful read, so a failed
    // one is tried again at the next request.
    if (!aboutNibLoaded)
    {
        if (!ReadResourceFile("AboutBox.layout", aboutNib))
            return;
        aboutNibLoaded = true;
    }
    std::unique_ptr<LWindow> made;
    try
    {
        made = UReanimator::CreateWindow(aboutNib, nullptr);
    }
    catch (const LException&)
    {
        return;
    }
    // The former box is deleted only once the new one exists, so a layout that cannot be built
    // leaves it in place.
    delete aboutWindow;
    aboutWindow = made.release();
    auto* hide = new HideOnClick(aboutWindow);
    AttachToAll(aboutWindow, hide);
    // The window got the attachment without ownership, like its panes. Taking it off and adding it
    // again with true gives the shared object exactly one owner.
    aboutWindow->RemoveAttachment(hide);
    aboutWindow->AddAttachment(hide, true);
    aboutWindow->Show();
    aboutWindow->Select();
}

OSStatus FWCnslApp::DoGetDockMenu(EventHandlerCallRef handlerRef, EventRef event, void* data)
{
    auto* app = static_cast<FWCnslApp*>(data);
    if (!app)
        return CallNextEventHandler(handlerRef, event);
    // Stays false if a step fails or an error is reported, and the event then goes on to the next
    // handler.
    bool consumed = false;
    WithErrorReport(
        [&]
        {
            if (GetEventClass(event) == kEventClassApplication && GetEventKind(event) == kDockMenuRequest)
            {
                MenuRef menu = app->GetDockMenu();
                if (SetEventParameter(event, kDockMenuParam, kDockMenuParamType, sizeof menu, &menu) == noErr)
                {
                    RetainMenu(menu); // the system releases it
                    consumed = true;
                }
            }
            else if (GetEventClass(event) == kEventClassCommand &&
                     GetEventKind(event) == kEventCommandProcess)
            {
                HICommand command{};
                if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                                      nullptr, &command) == noErr &&
                    DynamicMenu::DoMenuCommand(command))
                    consumed = true;
            }
        },
        kShellFile, kDockMenuLine);
    return consumed ? noErr : CallNextEventHandler(handlerRef, event);
}

OSStatus FWCnslApp::switchEventsHandler(EventHandlerCallRef handlerRef, EventRef event, void* data)
{
    if (auto* app = static_cast<FWCnslApp*>(data))
        WithErrorReport(
            [&]
            {
                if (GetEventKind(event) == kSessionDeactivated)
                    app->RemoveWindow();
                else if (GetEventKind(event) == kSessionActivated)
                    app->InstantiateWindow();
            },
            kShellFile, kSwitchEventsLine);
    // Passed on in every case, so that other handlers also learn of the session change.
    return CallNextEventHandler(handlerRef, event);
}

// Brings two kinds of system event into the application's own command path: reopen requests become
// an event record for DispatchEvent, and commands from the menu bar go to ObeyCommand. Anything it
// does not recognise goes to the next handler.
OSStatus FWCnslApp::DoAppEvent(EventHandlerCallRef handlerRef, EventRef event, void* data)
{
    auto* app = static_cast<FWCnslApp*>(data);
    if (!app)
        return CallNextEventHandler(handlerRef, event);
    if (GetEventClass(event) == kEventClassAppleEvent)
    {
        UInt32 id = 0;
        if (GetEventParameter(event, kEventParamAEEventID, typeType, nullptr, sizeof id, nullptr, &id) ==
                noErr &&
            id == kReopenEventID)
        {
            EventRecord reopen{};
            reopen.what = kHighLevelEventKind;
            // Splits the id the way DispatchEvent puts it together again, upper 16 bits in v and
            // lower 16 in h.
            reopen.where = Point{SInt16(id >> 16), SInt16(id & 0xFFFF)};
            app->DispatchEvent(reopen);
            return noErr;
        }
        return CallNextEventHandler(handlerRef, event);
    }
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command) != noErr)
        return CallNextEventHandler(handlerRef, event);
    const CommandT id = CommandT(command.commandID);
    if (id != cmd_About && id != cmd_ShowSettings && id != cmd_Quit && id != cmd_OpenVideoSettings)
        return CallNextEventHandler(handlerRef, event);
    bool enabled = false;
    app->FindCommandStatus(id, enabled);
    if (enabled)
        WithErrorReport([&] { app->ObeyCommand(id, nullptr); }, kShellFile, kProcessNextEventLine);
    // A command of ours ends here even when it is disabled. Asking for the settings while the
    // window is visible, for example, does nothing.
    return noErr;
}

// ---- messages from other programs

std::string BandwidthAlertText(long key, long value)
{
    static const char* const kFormats[] = {
        "Uncompressed 8 Bit", "Uncompressed 10 Bit", "DVCPRO",         "DVCPRO 50",
        "DVCPRO 720p",        "DVCPRO 1080i60",      "DVCPRO 1080i50", "Full Raster",
    };
    // Only key 1 has a text, and the value is used as an index into the eight formats, so this
    // bound must grow with the table. Value 3 names "DVCPRO 50", while 8 or -1 gives an empty
    // string.
    if (key != 1 || value < 0 || value > 7)
        return {};
    char text[1024];
    std::snprintf(text, sizeof text,
                  "There isn't enough FireWire bandwidth to do %s video. Try disabling unused audio banks, "
                  "disconnecting other peripherals or connect using the 1394b/800 connectors",
                  kFormats[value]);
    return text;
}

MsgListener::MsgListener() : OrvoConsoleMsgListener(InterAppMsgApi::kOrvoAudioConsole) {}

void MsgListener::HandleMsg(long key, long value)
{
    const std::string text = BandwidthAlertText(key, value);
    // An empty text marks a message that is not a bandwidth warning, and no alert is shown for it.
    if (!text.empty())
        MessageBox(text.c_str(), "FireWire Bandwidth Error:", kAlertFlags);
}
