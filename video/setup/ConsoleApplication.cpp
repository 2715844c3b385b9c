// The video setup application's shell (see ConsoleApplication.h).
#include "setup/ConsoleApplication.h"

#include "CoreAudio/AudioHardware.h"
#include "CoreFoundation/CFRunLoop.h"
#include "UI/MessageBox.h"
#include "UI/View.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/firewire/FireWireVideoConfig.h"
#include "lib/pci/PCIFirmwareUpdater.h"
#include "lib/pci/PCIVideoConfig.h"

#include <algorithm>
#include <memory>

namespace Zorbine
{

// Keeps one setup window object per video service, and a second Avid one for services with
// software ID 36. RebuildList fills the Devices menu and the window lists from the factory.
// fAllWindows owns the objects, while fDeviceWindows holds just the non-Avid ones, in menu order,
// so that a command number can index it. Menu commands, inter-application messages and rebuilds
// all show windows through ConsoleWindow::Open, which creates the native window and its console on
// demand; Close destroys both but keeps the object for reopening. The timer tick polls the
// consoles for removal or closing and rebuilds everything when the number of services changes.
char const* const gAppName = "Quellmar";

namespace
{
UString Text(std::string const& s)
{
    return UString(s, UString::kUTF8Encoding);
}

// A configuration reference that may be empty; the downcasts answer null for the other kind.
// The cast also ties the interfaces' configuration into the program, which installs its maker.
bool IsFireWireConfig(VideoConfigPtr const& config)
{
    return config && config->GetFireWireVideoConfig(true) != nullptr &&
           dynamic_cast<FireWireVideoConfig*>(config.get());
}
// The cast also ties the PCI cards' configuration into the program, which installs its maker.
bool IsPCIConfig(VideoConfigPtr const& config)
{
    return config && config->GetPCIVideoConfig(true) != nullptr &&
           dynamic_cast<PCIVideoConfig*>(config.get());
}
} // namespace

// The order of the tests decides when several flags are set: a FireWire configuration in
// firmware-update mode gets 400 x 200, not 701 x 428.
ConsoleWindowSize WindowSizeFor(bool avid, bool fireWireConfig, bool firmwareUpdateMode)
{
    if (avid)
        return {401, 331};
    if (firmwareUpdateMode)
        return {400, 200};
    if (fireWireConfig)
        return {701, 428};
    return {700, 497};
}

// An ID not listed yields 0, and since Open masks its request with this value, such a device's
// window never opens.
unsigned long KindMaskForSoftwareID(unsigned long softwareID)
{
    switch (softwareID)
    {
    case 20:
    case 36:
        return kKindFireWire;
    case 1:
    case 2:
        return kKindPCI;
    default:
        return 0;
    }
}

// ID 36 gives "WindowPos36" for the device window and "WindowPos36A" for the Avid one, so the two
// keep separate positions. Two units of the same model share a name, and the one closed last sets
// the position for both.
std::string WindowPosPrefName(unsigned long softwareID, bool avid)
{
    return "WindowPos" + std::to_string(softwareID) + (avid ? "A" : "");
}

// Units of one model are told apart by a number that counts equal software IDs up to and including
// the current entry. IDs 20, 36, 20 give the suffixes " 1", none and " 2". Entries 0 to 9 get
// their digit as key; later ones get '\0', which RebuildList takes as no key.
std::vector<DeviceMenuEntry>
DeviceMenuEntries(std::vector<std::pair<std::string, unsigned long>> const& devices)
{
    std::vector<DeviceMenuEntry> entries;
    for (size_t j = 0; j < devices.size(); ++j)
    {
        const unsigned long id = devices[j].second;
        const auto sameModel = [id](auto const& d) { return d.second == id; };
        std::string name = devices[j].first;
        if (std::count_if(devices.begin(), devices.end(), sameModel) > 1)
            name += " " + std::to_string(std::count_if(devices.begin(), devices.begin() + j + 1, sameModel));
        entries.push_back(
            DeviceMenuEntry{name, kFirstDeviceCommand + j, j <= 9 ? static_cast<char>('0' + j) : '\0'});
    }
    return entries;
}

// ---- windows

ConsoleWindow::ConsoleWindow(VideoService const& service, UString const& title, bool avid)
    : fService(service), fTitle(title), fAvid(avid),
      fKindMask(avid ? kKindAvid : KindMaskForSoftwareID(service.GetSoftwareID()))
{
}

// Close also stores the position, so deleting a window object is enough to remember where it
// stood.
ConsoleWindow::~ConsoleWindow()
{
    Close();
}

// The low four bits of value select kinds of window and bits 4-7 a page: 0x41 opens FireWire
// windows on the audio page. A window whose kind is not selected ignores the call, so a value of 0
// opens nothing.
void ConsoleWindow::Open(unsigned long value)
{
    if ((value & 0xF & fKindMask) == 0)
        return;
    VideoConfigPtr config = fService.CreateVideoConfig();
    const bool fireWire = IsFireWireConfig(config);
    const bool pci = IsPCIConfig(config);
    const bool firmware = fService.InFirmwareUpdateMode();
    if (!fWindow)
    {
        const ConsoleWindowSize size = WindowSizeFor(fAvid, fireWire, firmware);
        fWindow = Window::Create(*this, fTitle, size.width, size.height, 4);
        Preference prefs(Text(WindowPosPrefName(fService.GetSoftwareID(), fAvid)));
        long left = 0, top = 0;
        // Both coordinates must have been stored; with only one of them the window stays where it
        // was created.
        if (prefs.GetNumericProperty(UString("Left", UString::kUTF8Encoding), left) &&
            prefs.GetNumericProperty(UString("Top", UString::kUTF8Encoding), top))
            fWindow->MoveTo(Point{static_cast<float>(left), static_cast<float>(top)}, true);
        delete fConsole;
        fConsole = nullptr;
        View* root = fWindow->GetRootView();
        // The Avid flag must be tested before the configuration: a service with ID 36 has both an
        // Avid and a device window, and its configuration alone could not tell which console is
        // wanted.
        if (fAvid)
            fConsole = MakeConsole(kAvidAudioConsole, root, fWindow, fService, config);
        else if (fireWire)
            fConsole = MakeConsole(kFireWireConsole, root, fWindow, fService, config);
        else if (pci)
            fConsole = MakeConsole(kPCIConsole, root, fWindow, fService, config);
        else if (firmware)
            fConsole = MakeConsole(kFirmwareUpdateConsole, root, fWindow, fService, config);
    }
    if (fConsole)
    {
        // Page bits of 0 are kConsolePageUnchanged, so a request without a page leaves an open
        // console where it is.
        fConsole->SetPage(static_cast<ConsolePage>(value & 0xF0));
        fWindow->ShowHide(true);
        fWindow->Activate();
    }
    else
        Close();
}

// May be called at any time, also twice: without a native window there is no position to store,
// and deleting a null console does nothing.
void ConsoleWindow::Close()
{
    if (fWindow)
    {
        const Rect r = StandardizeRect(fWindow->GetRect());
        {
            Preference prefs(Text(WindowPosPrefName(fService.GetSoftwareID(), fAvid)));
            prefs.SetNumericProperty(UString("Left", UString::kUTF8Encoding), static_cast<long>(r.x));
            prefs.SetNumericProperty(UString("Top", UString::kUTF8Encoding), static_cast<long>(r.y));
        }
        // The console's views live in the window: the console goes first.
        delete fConsole;
        fConsole = nullptr;
        Window* w = fWindow;
        // Cleared before the native window is destroyed, so that a WindowClosedNotification
        // arriving during the destruction no longer matches and cannot enter Close again.
        fWindow = nullptr;
        Window::DestroyWindow(w);
    }
    delete fConsole;
    fConsole = nullptr;
}

void ConsoleWindow::WindowClosedNotification(Window* window)
{
    if (window == fWindow)
        Close();
}

// ---- application

ConsoleApplication::ConsoleApplication(PlatformParameters const& params)
    : Application(params, UString(gAppName, UString::kUTF8Encoding)),
      OrvoConsoleMsgListener(InterAppMsgApi::kOrvoVideoConsole),
      fDevicesMenu(OSMenuHandle::CreateNewHierarchicalMenu())
{
    // The sound system's notifications (and the audio driver plug-in's device objects, which it
    // hands out only there) belong to the main run loop.
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof loop, &loop);
    // Cards in firmware-update mode are updated from this application only.
    PCIFirmwareUpdater::EnableForThisProgram();
    // The factory must exist before the timer starts, because each tick asks it for the service
    // list.
    fFactory = std::make_unique<CompleteVideoServiceFactory>(this);
    SetInterval(1.0);
    Start(true);
    ChainOfCommand::Instance()->SetGopher(this);
    fDevicesMenu.SetMenuTitle(LookupString("DevicesMenu"));
}

// The timer stops first so that no tick walks the lists while the windows are being deleted. The
// windows go before the factory that supplied their services.
ConsoleApplication::~ConsoleApplication()
{
    Stop();
    while (fDevicesMenu.NumMenuItems() > 0)
        fDevicesMenu.DeleteItem(1);
    DeleteAllWindows();
    fFactory.reset();
}

void ConsoleApplication::Run()
{
    Application::Run();
}

void ConsoleApplication::Quit()
{
    Application::Quit();
}

// A mask of 0 builds the menu and the window objects without showing anything; windows appear
// through OpenApplication, a Dock click, a menu command or a message. If no device was found and
// the answer is not 2, the application keeps running and a later tick can still pick up a device.
void ConsoleApplication::FinishedLaunching()
{
    RebuildList(0);
    if (!fAllWindows.empty())
        return;
    const int answer =
        MessageBox(LookupString("No device explanation"), LookupString("No Device Error"), 0x31);
    if (answer == 2)
        Quit();
}

unsigned long ConsoleApplication::GetNumMenuBarMenus()
{
    return 1;
}

OSMenuHandle ConsoleApplication::GetNthMenuBarMenu(unsigned long)
{
    return fDevicesMenu;
}

// Visible windows are skipped, so they are not activated again. kKindAny carries no page bits, so
// a hidden window comes back on the page it had.
void ConsoleApplication::OpenDeviceWindowsNotShown()
{
    for (ConsoleWindow* w : fDeviceWindows)
        if (!w->GetWindow() || !w->GetWindow()->IsVisible())
            w->Open(kKindAny);
}

void ConsoleApplication::OpenApplication()
{
    // Remembered for the tick: from now on a rebuild opens the device windows even if none was
    // showing.
    fUserOpened = true;
    OpenDeviceWindowsNotShown();
}

void ConsoleApplication::DockClicked()
{
    fUserOpened = true;
    OpenDeviceWindowsNotShown();
}

// Arrivals and removals are not acted on here; DoTimerCallback notices them by comparing the
// number of services with the number of device windows.
void ConsoleApplication::ServiceAdded(VideoService const&) {}

void ConsoleApplication::ServiceRemoved(VideoService const&) {}

bool ConsoleApplication::CanHandle(CommandSpecifier const& spec)
{
    if (fAllWindows.empty())
        return false;
    if (spec.group == 5)
        return true;
    if (spec == CommandSpecifier{2, 2})
    {
        // One open console that does not allow closing is enough to refuse this command; windows
        // without a console have no say.
        for (ConsoleWindow* w : fAllWindows)
            if (w->GetConsole() && !w->GetConsole()->AllowClose())
                return false;
        return true;
    }
    return false;
}

bool ConsoleApplication::HandleCommand(CommandSpecifier const& spec)
{
    if (spec == CommandSpecifier{2, 2})
        return true;
    if (spec.group != 5)
        return false;
    // The group was checked separately above, so the menu constants are compared by their low 16
    // bits only.
    if (spec.command == (kAutoLaunchCommand & 0xFFFF))
    {
        // Item 0 means that RebuildList found no device supporting automatic launch, so there is
        // nothing to switch.
        if (fAutoLaunchItem == 0)
            return true;
        fAutoLaunch = !fAutoLaunch;
        fDevicesMenu.SetMenuItemCheck(static_cast<short>(fAutoLaunchItem), fAutoLaunch);
        fFactory->UpdateServiceList();
        for (unsigned long i = 0; i < fFactory->GetNumServices(); ++i)
        {
            VideoService service = fFactory->GetNthService(i);
            VideoConfigPtr config = service.CreateVideoConfig();
            if (!config)
                continue;
            std::unique_ptr<OrvoVideoCoreAudioDevice> audio(service.CreateOrvoVideoCoreAudioDevice(config));
            if (audio && audio->IsVideoAutoLaunchSupported())
            {
                // Only the first supporting device is switched. RebuildList reads the check mark's
                // state from the first supporting device too, so both must search in the same
                // order.
                audio->EnableVideoAutoLaunch(fAutoLaunch);
                break;
            }
        }
        return true;
    }
    if (spec.command == (kLaunchAudioSetupCommand & 0xFFFF))
    {
        InterAppMsgApi::LaunchOrvoConsole(InterAppMsgApi::kOrvoAudioConsole);
        return true;
    }
    // The command number is the index in fDeviceWindows; one past the end of the list is accepted
    // but does nothing.
    if (spec.command < fDeviceWindows.size())
        fDeviceWindows[spec.command]->Open(kKindAny);
    return true;
}

// Key 2 reports a capture (value 0) or playback (value 1) conflict: the FireWire windows are shown
// and the user is asked whether to change the setting. With any other key, value is an open
// request for all windows, as described at ConsoleWindow::Open.
void ConsoleApplication::HandleMsg(long key, long value)
{
    if (key == 2)
    {
        for (ConsoleWindow* w : fDeviceWindows)
            w->Open(kKindFireWire);
        int answer = 0;
        if (value == 0)
            answer = MessageBox(LookupString("CantCaptureInPlaybackOnlyModeExplanation"),
                                LookupString("CantCaptureInPlaybackOnlyModeError"), 1);
        else if (value == 1)
            answer = MessageBox(LookupString("CantPlaybackDueToSelectedInputExplanation"),
                                LookupString("CantPlaybackDueToSelectedInputError"), 1);
        // A value other than 0 or 1 asks no question, leaves answer at 0 and so ends here with no
        // setting changed.
        if (answer != 1)
            return;
        // OK: capture leaves playback-only mode, playback takes its clock from inside. A window
        // without a console (the interfaces' own console is not made yet) uses its device's
        // configuration.
        for (ConsoleWindow* w : fDeviceWindows)
        {
            VideoConfigPtr config = w->GetConsole() ? w->GetConsole()->GetConfig() : VideoConfigPtr();
            if (!config && !w->GetConsole())
                config = w->GetService().CreateVideoConfig();
            // This also covers a null configuration, and it guarantees that the FireWire pointer
            // fetched next is not null.
            if (!IsFireWireConfig(config))
                continue;
            FireWireVideoConfig* fireWire = config->GetFireWireVideoConfig(true);
            if (value == 0)
                fireWire->SetPlaybackOnly(false);
            else
                fireWire->SetPlaybackClockSource(0, VideoConfig::kSendNow);
        }
        return;
    }
    // A window may be deleted only by the tick, so the list stays as it is during the walk.
    for (ConsoleWindow* w : fAllWindows)
        w->Open(static_cast<unsigned long>(value));
}

// Appends to the menu and both window lists, so the caller must have emptied them first, as
// DoTimerCallback does. openMask goes to each new window's Open; 0 leaves them all closed.
void ConsoleApplication::RebuildList(unsigned long openMask)
{
    fFactory->UpdateServiceList();
    const unsigned long n = fFactory->GetNumServices();
    fAutoLaunch = false;
    if (n > 0)
    {
        bool autoLaunchFound = false, someSupport = false, someUsesAudioSetup = false;
        std::vector<VideoService> services;
        std::vector<std::pair<std::string, unsigned long>> names;
        for (unsigned long i = 0; i < n; ++i)
        {
            services.push_back(fFactory->GetNthService(i));
            // This reference lasts only for the current pass, since the next push_back may move
            // the vector's elements.
            VideoService const& s = services.back();
            names.emplace_back(s.GetName().utf8_str(), s.GetSoftwareID());
            VideoConfigPtr config = s.CreateVideoConfig();
            // A service without a configuration is left out of the audio checks only; its name is
            // already recorded, so it still gets a menu entry and a window.
            if (!config)
                continue;
            std::unique_ptr<OrvoVideoCoreAudioDevice> audio(s.CreateOrvoVideoCoreAudioDevice(config));
            if (!audio)
                continue;
            const bool supported = audio->IsVideoAutoLaunchSupported();
            if (supported && !autoLaunchFound)
            {
                fAutoLaunch = audio->IsVideoAutoLaunchEnabled();
                autoLaunchFound = true;
            }
            someSupport = someSupport || supported;
            someUsesAudioSetup = someUsesAudioSetup || audio->UsesOrvoAudioConsole();
        }
        if (someSupport)
        {
            const short item = fDevicesMenu.AppendItem(LookupString("Auto Launch Video Setup"));
            fDevicesMenu.SetMenuItemCommandID(item, kAutoLaunchCommand);
            fDevicesMenu.AppendMenuSeparator();
            fDevicesMenu.SetMenuItemCheck(item, fAutoLaunch);
            // Kept to change the check mark later, and as the sign that the item exists.
            fAutoLaunchItem = static_cast<unsigned short>(item);
        }
        if (someUsesAudioSetup)
        {
            const short item = fDevicesMenu.AppendItem(LookupString("Launch Tessaly"));
            fDevicesMenu.SetMenuItemCommandID(item, kLaunchAudioSetupCommand);
            fDevicesMenu.SetMenuItemCommandKey(item, false, 'L');
            fDevicesMenu.AppendMenuSeparator();
        }
        const std::vector<DeviceMenuEntry> entries = DeviceMenuEntries(names);
        // Each pass adds exactly one window to fDeviceWindows, so entry j of the menu opens window
        // j. Skipping a device here would shift all later commands.
        for (unsigned long j = 0; j < n; ++j)
        {
            const UString name = Text(entries[j].name);
            const short item = fDevicesMenu.AppendItem(name);
            fDevicesMenu.SetMenuItemCommandID(item, entries[j].command);
            if (entries[j].key)
                fDevicesMenu.SetMenuItemCommandKey(item, false, entries[j].key);
            if (services[j].GetSoftwareID() == 36)
            {
                UString title("Audio Setup for Avid - ", UString::kUTF8Encoding);
                title.append(name);
                auto* avid = new ConsoleWindow(services[j], title, true);
                // Not added to fDeviceWindows: it has no menu entry of its own and would upset the
                // match between commands and indexes.
                fAllWindows.push_back(avid);
                avid->Open(openMask);
            }
            UString title(gAppName, UString::kUTF8Encoding);
            title.append(UString(" - ", UString::kUTF8Encoding));
            title.append(name);
            auto* window = new ConsoleWindow(services[j], title, false);
            fAllWindows.push_back(window);
            fDeviceWindows.push_back(window);
            window->Open(openMask);
        }
    }
    // Needed with no services as well, so that the menu bar shows the emptied menu.
    RebuildMenuBar();
}

// The windows in fDeviceWindows are also in fAllWindows, so only the latter is deleted through;
// the other list is just cleared.
void ConsoleApplication::DeleteAllWindows()
{
    for (ConsoleWindow* w : fAllWindows)
        delete w;
    fAllWindows.clear();
    fDeviceWindows.clear();
}

void ConsoleApplication::DoTimerCallback()
{
    // Taken before removed devices leave the list. If one of two devices goes, the factory's 1
    // then differs from the 2 noted here and the menu is rebuilt.
    const size_t before = fDeviceWindows.size();
    bool deviceShown = false, avidShown = false;
    for (size_t i = 0; i < fAllWindows.size();)
    {
        ConsoleWindow* w = fAllWindows[i];
        if (Console* c = w->GetConsole())
        {
            if (c->IsDeviceRemoved())
            {
                // The window leaves both lists before it is deleted, so neither holds a dangling
                // pointer. The walk then starts again from the first window with the shown flags
                // reset, so they describe only the windows that remain.
                fAllWindows.erase(fAllWindows.begin() + static_cast<long>(i));
                fDeviceWindows.erase(std::remove(fDeviceWindows.begin(), fDeviceWindows.end(), w),
                                     fDeviceWindows.end());
                delete w;
                i = 0;
                deviceShown = avidShown = false;
                continue;
            }
            // Closing keeps the object in the lists, so a later command or message can open the
            // window again. Since this precedes the IsShown test, a window closed here does not
            // count as shown.
            if (c->ShouldCloseNow())
                w->Close();
        }
        if (w->IsShown())
            (w->IsAvid() ? avidShown : deviceShown) = true;
        ++i;
    }
    fFactory->UpdateServiceList();
    if (fFactory->GetNumServices() == before)
        return;
    // Items are numbered from 1 and move up as the first is deleted, so deleting item 1 repeatedly
    // empties the menu.
    while (fDevicesMenu.NumMenuItems() > 0)
        fDevicesMenu.DeleteItem(1);
    // The old item number is invalid once the menu is empty, and RebuildList sets a new one only
    // if some device supports automatic launch.
    fAutoLaunchItem = 0;
    DeleteAllWindows();
    // Restores what was visible before the rebuild: 3 selects the FireWire and PCI windows and 4
    // the Avid ones. With an Avid window shown, no device window shown and no opening by the user,
    // the mask is 4; with both kinds shown it is 7.
    RebuildList(((deviceShown || fUserOpened) ? 3 : 0) | (avidShown ? 4 : 0));
}

} // namespace Zorbine
