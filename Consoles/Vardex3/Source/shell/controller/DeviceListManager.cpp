/*
 * Keeps one DeviceController per connected interface and rebuilds the whole set when the hardware
 * or the driver host changes. A timer drives it: an idle tick goes on to the controllers, while a
 * noticed change first passes through a waiting state and then has HwPnpChanged remove and
 * recreate them. fControllers and fDeviceList run in parallel by index, and fActiveController
 * points into the former, so it is cleared before the controllers go. The File, Edit and Devices
 * menus are refilled from this state, and their commands come back through CanHandle and
 * HandleCommand. Peak hold time and hardware-follows-console are held here and handed to new
 * controllers after each build.
 */
#include "controller/DeviceListManager.h"

#include "config/ConfigManager.h"

#include "controller/MenuItems.h"
#include "controller/VardexApp.h"
#include "controller/VardexConstants.h"
#include "shell/CnslErrorReport.h"
#include "shell/ShellLog.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

using Zorbine::CommandSpecifier;

// The controllers are built before the preferences are read, so the settings reach them afterwards
// through SetHWFollowsConsole and SetPeakHoldTime. The timer starts last, so no tick meets a
// half-built list.
DeviceListManager::DeviceListManager(Zorbine::RequestHandler* successor, ZorbineMenuAdder* parentAdder,
                                     VardexAppClient* app, DiscoverySoundSystem& soundSystem)
    : ZorbineMenuAdder(parentAdder), HardwarePnPListener(soundSystem), Zorbine::RequestHandler(successor),
      fApp(app), fFileMenu(Zorbine::OSMenuHandle::CreateNewHierarchicalMenu()),
      fPeakHoldMenu(Zorbine::OSMenuHandle::CreateNewHierarchicalMenu()),
      fEditMenu(Zorbine::OSMenuHandle::CreateNewHierarchicalMenu()),
      fDevicesMenu(Zorbine::OSMenuHandle::CreateNewHierarchicalMenu())
{
    MaybeAddNewDevices();
    // The configurations file as read at this start is kept as the backup.
    ConfigManager::WriteBackupOfRootIfValid();
    OSCZeroConf::Instance()->SetClient(this);
    {
        Zorbine::Preference app(kPrefApp);
        long value = 0;
        // A property that cannot be read leaves the member at its default.
        if (app.GetNumericProperty(kPrefPeakHoldTime, value))
            fPeakHoldTime = value;
        if (app.GetNumericProperty(kPrefShowDockMeter, value))
            fShowDockMeter = value != 0;
        if (app.GetNumericProperty(kPrefHWFollowsConsole, value))
            fHWFollowsConsole = value != 0;
    }
    fFileMenu.SetMenuTitle(Zorbine::LookupString("File"));
    fEditMenu.SetMenuTitle(Zorbine::LookupString("Edit"));
    fDevicesMenu.SetMenuTitle(Zorbine::LookupString("Devices"));
    // RebuildFileMenu attaches this submenu to its File item by menu ID; the destructor takes it
    // out of the menu list again.
    fPeakHoldMenu.InsertMenuBeforeMenuID(-1);
    SetHWFollowsConsole(false);
    SetPeakHoldTime(fPeakHoldTime);
    LoadActiveDeviceFromFileAndMakeActive();
    RebuildAllMenus();
    // Comes after the controllers are built, because it opens or drops the no-interface window by
    // whether fControllers is empty.
    FollowDriverHost(GetDiscoverySoundSystem().DriverHostAnswers());
    SetTickInterval(kTickInterval);
    Start(true);
}

DeviceListManager::~DeviceListManager()
{
    // Stopped first so that no tick runs into the teardown below.
    Stop();
    // Another object may have registered itself since; its registration is left alone.
    if (OSCZeroConf::Instance()->GetClient() == this)
        OSCZeroConf::Instance()->SetClient(nullptr);
    {
        Zorbine::Preference app(kPrefApp);
        app.SetNumericProperty(kPrefPeakHoldTime, fPeakHoldTime);
        app.SetNumericProperty(kPrefShowDockMeter, fShowDockMeter ? 1 : 0);
        app.SetNumericProperty(kPrefHWFollowsConsole, fHWFollowsConsole ? 1 : 0);
        // Finds the active controller's index and stores the UID at the same index of fDeviceList.
        // This has to happen before the pointer is cleared and the controllers are removed. With
        // no active controller nothing is written, so the UID stored earlier stays.
        for (size_t i = 0; i < fControllers.size() && i < fDeviceList.size(); ++i)
            if (fActiveController != nullptr && fControllers[i].get() == fActiveController)
                app.SetStringProperty(kPrefActiveDevice, fDeviceList[i].fDeviceUID);
    }
    fActiveController = nullptr;
    RemoveDeviceControllers();
    fNoInterfaceWindow.reset();
    MenuItems::Clear(fPeakHoldMenu);
    MenuItems::Clear(fFileMenu);
    MenuItems::Clear(fEditMenu);
    MenuItems::Clear(fDevicesMenu);
    fPeakHoldMenu.RemoveFromMenuList();
}

// Reports a failure the first time its key and text occur together. A rebuild that fails the same
// way at each retry is therefore reported once, while a different text under the same key is
// reported again.
void DeviceListManager::ReportOnce(std::string const& key, std::exception_ptr failure)
{
    const std::string text = FailureText(failure);
    if (!fReported.insert(key + "\n" + text).second)
        return;
    ReportFailure("%s: %s", key.c_str(), text.c_str());
    // Rethrown inside the boundary so that it meets the exception with its original type.
    ErrorBoundary([&] { std::rethrow_exception(failure); }, SHELL_FILE, __LINE__);
}

// Appends to fControllers without clearing it, so callers must start with an empty list. One
// interface's failure is caught inside the loop, but a failure of GetAvailableDevices passes to
// the caller.
void DeviceListManager::MaybeAddNewDevices()
{
    GetAvailableDevices(fDeviceList);
    std::vector<DeviceInfo> built;
    for (DeviceInfo const& info : fDeviceList)
    {
        try
        {
            fControllers.push_back(std::make_unique<DeviceController>(this, this, this, info));
            built.push_back(info);
        }
        catch (...)
        {
            // This interface is left out; the others run.
            ReportOnce(info.fDeviceName.utf8_str(), std::current_exception());
        }
    }
    // Drops the interfaces that failed to build, which keeps both lists parallel. If B of A, B, C
    // fails, the controllers are A, C and fDeviceList becomes A, C too, so index 1 means C in
    // both.
    fDeviceList = built;
    fActiveController = fControllers.empty() ? nullptr : fControllers.front().get();
}

// Moves the controllers out before destroying them, last built first. Anything that calls back
// into the list meanwhile finds fControllers empty instead of meeting a controller that is half
// destroyed.
void DeviceListManager::RemoveDeviceControllers()
{
    std::vector<std::unique_ptr<DeviceController>> doomed;
    doomed.swap(fControllers);
    while (!doomed.empty())
        doomed.pop_back();
}

// Relies on MaybeAddNewDevices having made the first controller active: that choice stands when no
// UID is stored or the stored interface is not connected.
void DeviceListManager::LoadActiveDeviceFromFileAndMakeActive()
{
    if (fActiveController == nullptr)
    {
        Zorbine::ChainOfCommand::Instance()->SetGopher(this);
        return;
    }
    UString stored;
    if (Zorbine::Preference(kPrefApp).GetStringProperty(kPrefActiveDevice, stored))
        for (size_t i = 0; i < fDeviceList.size() && i < fControllers.size(); ++i)
            if (fDeviceList[i].fDeviceUID == stored)
                fActiveController = fControllers[i].get();
    // Window command 0 is the console window, as in RebuildDevicesMenu.
    fActiveController->MakeActive(true, 0);
}

// Rebuilds everything that depends on the interfaces. It may throw part way; DoTimerCallback then
// stays in its pending state and calls it again.
void DeviceListManager::HwPnpChanged()
{
    // A host that went or came is said at once, before the controllers are taken down and built.
    const bool answers = GetDiscoverySoundSystem().DriverHostAnswers();
    // fHostAnswered still holds the answer of the previous pass, since FollowDriverHost stores the
    // new one further down. The count is also taken before the controllers are removed.
    if (fHostAnswered && !answers)
        ReportNotice("the driver host has gone: its %zu interface(s) are removed; the console connects again "
                     "when a driver host serves",
                     fControllers.size());
    else if (!fHostAnswered && answers)
        ReportNotice("a driver host serves: the console takes its interfaces");
    // Cleared before the removal so that menu queries made during it do not reach a controller
    // being destroyed.
    fActiveController = nullptr;
    RemoveDeviceControllers();
    MaybeAddNewDevices();
    // The new controllers know neither setting yet. False marks this as a hand-over, not a change
    // by the user.
    SetHWFollowsConsole(false);
    SetPeakHoldTime(fPeakHoldTime);
    LoadActiveDeviceFromFileAndMakeActive();
    RebuildAllMenus();
    FollowDriverHost(answers);
    ++fRebuilds;
    if (fRebuildListener)
        fRebuildListener();
}

// Records whether a driver host answers and shows, updates or removes the no-interface window.
// Call it after the controllers are rebuilt.
void DeviceListManager::FollowDriverHost(bool answers)
{
    // Only the first call can give this notice; later comings and goings are announced by
    // HwPnpChanged.
    if (!fFollowedHost && !answers)
        ReportNotice("no driver host answers; the console waits for one and connects when it serves "
                     "(looked for once a second)");
    // Must be worked out before fHostAnswered is overwritten. A start without a host gives false;
    // a host that answered and then stops gives true, and it stays true on further passes until a
    // host answers again. The fFollowedHost test keeps the first call from reading fHostAnswered
    // before it holds a real answer.
    fHostGone = !answers && (fHostGone || (fFollowedHost && fHostAnswered));
    fHostAnswered = answers;
    fFollowedHost = true;

    if (!fControllers.empty())
    {
        fNoInterfaceWindow.reset();
        return;
    }
    const NoInterfaceWindow::Reason reason = answers     ? NoInterfaceWindow::kNoInterface
                                             : fHostGone ? NoInterfaceWindow::kDriverHostGone
                                                         : NoInterfaceWindow::kNoDriverHost;
    // A window already open is kept and only its reason changes.
    if (fNoInterfaceWindow)
    {
        fNoInterfaceWindow->SetReason(reason);
        return;
    }
    try
    {
        fNoInterfaceWindow = std::make_unique<NoInterfaceWindow>(reason,
                                                                 [this]
                                                                 {
                                                                     if (fApp != nullptr)
                                                                         fApp->Quit();
                                                                 });
    }
    catch (...)
    {
        // The console runs on without it; its menus and notices still work.
        ReportOnce("the window without an interface", std::current_exception());
    }
}

void DeviceListManager::SetTickInterval(double seconds)
{
    fInterval = seconds;
    SetInterval(seconds);
}

// Steps the hot-plug states. The first tick after a change only sets the wait, and the next one
// rebuilds. Controllers are ticked, and fTicks counted, only in the idle state.
void DeviceListManager::DoTimerCallback()
{
    switch (fHotPlugState)
    {
    case kChangeNoticed:
        fHotPlugState = kRebuildPending;
        SetTickInterval(kRebuildWait);
        return;
    case kRebuildPending:
        try
        {
            HwPnpChanged();
        }
        catch (...)
        {
            // Tried again at the next tick, 0.25 s later; until then no controller is ticked.
            ReportOnce("device list", std::current_exception());
            return;
        }
        fHotPlugState = kIdle;
        SetTickInterval(kTickInterval);
        return;
    default:
        ++fTicks;
        for (auto& controller : fControllers)
            if (controller)
                controller->DoTimerCallback();
        return;
    }
}

void DeviceListManager::GlobalConfigChanged(unsigned long flags)
{
    for (auto& controller : fControllers)
        if (controller)
            controller->SetConfigChanged(flags);
}

// The rebuild is queued and not run here; DoTimerCallback carries it out on a later tick.
void DeviceListManager::ServiceCountChanged(unsigned long)
{
    GlobalConfigChanged(0x14);
    QueueHwChangedTimer();
}

void DeviceListManager::ApplicationActivationChanged(bool active)
{
    for (auto& controller : fControllers)
        if (controller)
            controller->ApplicationActivationChanged(active);
}

// Also used to hand the unchanged code to new controllers. The member is set before
// RebuildFileMenu because the check mark is taken from it.
void DeviceListManager::SetPeakHoldTime(long code)
{
    for (auto& controller : fControllers)
        if (controller)
            controller->SetPeakHoldTime(code);
    fPeakHoldTime = code;
    RebuildFileMenu();
    Zorbine::Preference(kPrefApp).SetNumericProperty(kPrefPeakHoldTime, code);
}

// Passes on the member as it stands; a caller that wants to change it does so first.
void DeviceListManager::SetHWFollowsConsole(bool userChange)
{
    for (auto& controller : fControllers)
        if (controller)
            controller->SetHWFollowsConsole(fHWFollowsConsole, userChange);
}

// ---- menus

unsigned long DeviceListManager::GetNumMenuBarMenus()
{
    // File, Edit and Devices are present even without an interface.
    return 3 + (fActiveController != nullptr ? fActiveController->GetNumMenuBarMenus() : 0);
}

Zorbine::OSMenuHandle DeviceListManager::GetNthMenuBarMenu(unsigned long n)
{
    switch (n)
    {
    case 0:
        return fFileMenu;
    case 1:
        return fEditMenu;
    case 2:
        return fDevicesMenu;
    default:
        // n is passed on unshifted, so the controller is asked for its menus with numbers from 3
        // upward.
        return fActiveController != nullptr ? fActiveController->GetNthMenuBarMenu(n)
                                            : Zorbine::OSMenuHandle();
    }
}

void DeviceListManager::RebuildMenuBar()
{
    ZorbineMenuAdder::RebuildMenuBar();
}

void DeviceListManager::RebuildMenuItems()
{
    RebuildFileMenu();
    RebuildEditMenu();
    RebuildDevicesMenu();
    ZorbineMenuAdder::RebuildMenuItems();
}

// Fills the list's own menus before the bar is rebuilt. RebuildMenuItems differs in ending with
// the base class's item rebuild.
void DeviceListManager::RebuildAllMenus()
{
    RebuildFileMenu();
    RebuildEditMenu();
    RebuildDevicesMenu();
    ZorbineMenuAdder::RebuildMenuBar();
}

void DeviceListManager::RebuildFileMenu()
{
    using namespace MenuItems;
    Clear(fPeakHoldMenu);
    Clear(fFileMenu);
    AppendKey(fFileMenu, "SaveHardwarePresetMenu", 2, 5, 'S', kOption);
    AppendKey(fFileMenu, "LoadHardwarePresetMenu", 2, 6, 'O', kOption);
    fFileMenu.AppendMenuSeparator();
    short peak = fFileMenu.AppendItem(Zorbine::LookupString("Peak Hold Time"));
    fFileMenu.SetMenuItemHierarchicalID(peak, fPeakHoldMenu.GetMenuID());
    static const char* const kPeakHoldItems[] = {"Off",      "2 Seconds", "4 Seconds", "10 Seconds",
                                                 "1 Minute", "5 Minutes", "Infinite"};
    // The command number is also the peak hold code, one above the array index: code 3 checks "4
    // Seconds".
    for (unsigned short n = 1; n <= 7; ++n)
        AppendKey(fPeakHoldMenu, kPeakHoldItems[n - 1], kGroupPeakHold, n, 0, 0, fPeakHoldTime == n);
    fFileMenu.AppendMenuSeparator();
    AppendKey(fFileMenu, "Mix 1 Return Includes Computer Output", 2, 8, 0, 0,
              fActiveController != nullptr && fActiveController->GetInputPrePost());
    AppendKey(fFileMenu, "HardwareFollowsConsole", 2, 10, 0, 0, fHWFollowsConsole);
    fFileMenu.AppendMenuSeparator();
    AppendKey(fFileMenu, "Close", 2, 2, 'W');
}

void DeviceListManager::RebuildEditMenu()
{
    using namespace MenuItems;
    Clear(fEditMenu);
    UString undo = Zorbine::LookupString("Undo");
    UString redo = Zorbine::LookupString("Redo");
    if (fActiveController != nullptr)
    {
        UString undoName, redoName;
        fActiveController->GetMenuStrings(undoName, redoName);
        UString const blank(" ", UString::kOneByteEncoding);
        // The action's name is added only when there is something to undo, giving "Undo" plus a
        // blank and the name; otherwise the plain word remains.
        if (fActiveController->CanUndo())
            undo.append(blank).append(undoName);
        if (fActiveController->CanRedo())
            redo.append(blank).append(redoName);
    }
    Append(fEditMenu, undo, 1, 1, 'Z');
    Append(fEditMenu, redo, 1, 2, 'Z', kShift);
    fEditMenu.AppendMenuSeparator();
    AppendKey(fEditMenu, "Copy", 1, 4, 'C');
    AppendKey(fEditMenu, "Paste", 1, 5, 'V');
    fEditMenu.AppendMenuSeparator();
    AppendKey(fEditMenu, "ClearPeaks", 1, 8, '\\');
}

// Lists the windows of each controller. Positions in fControllers are part of the commands, so the
// menu has to be refilled whenever that list changes.
void DeviceListManager::RebuildDevicesMenu()
{
    MenuItems::Clear(fDevicesMenu);
    for (size_t i = 0; i < fControllers.size(); ++i)
    {
        DeviceController* controller = fControllers[i].get();
        if (controller == nullptr)
            continue;
        std::vector<WindowDescription> windows;
        controller->GetWindowDescriptionList(windows);
        for (WindowDescription const& w : windows)
        {
            const bool console = w.fWindowCommand == 0;
            // Only the console windows of the first nine controllers get a key, '1' to '9'.
            const char key = console && i <= 8 ? char('1' + i) : 0;
            // The command packs controller index and window command: window 2 of controller 1
            // becomes 258, which HandleCommand splits into 258 / 256 = 1 and 258 % 256 = 2. Window
            // commands must stay below 256, or CanHandle finds no match for them.
            MenuItems::Append(fDevicesMenu, w.fTitle, kGroupDevices,
                              static_cast<unsigned short>(i * 256 + w.fWindowCommand % 256), key, 0,
                              controller == fActiveController && console);
        }
    }
}

void DeviceListManager::WindowActivationChanged(DeviceController* controller, bool active)
{
    // The menus already show this controller, so nothing needs rebuilding.
    if (controller == nullptr || controller == fActiveController)
        return;
    bool listed = false;
    for (auto& c : fControllers)
        listed = listed || c.get() == controller;
    // A controller still in its constructor is not yet in fControllers, and one being removed no
    // longer is; neither may become active. Deactivation is ignored too, so the last active
    // controller keeps the menus when its window loses the focus.
    if (!listed || !active)
        return;
    fActiveController = controller;
    RebuildMenuItems();
    RebuildMenuBar();
}

void DeviceListManager::WindowClosedNotification(DeviceController*)
{
    RebuildDevicesMenu();
}

// ---- commands

bool DeviceListManager::CanHandle(CommandSpecifier const& spec)
{
    if ((spec.group == 1 && spec.command == 8) ||
        (spec.group == 2 && (spec.command == 7 || spec.command == 10 || spec.command == 11)))
        return true;
    if (spec.group == kGroupPeakHold)
        return spec.command >= 1 && spec.command <= 7;
    if (spec.group == kGroupDevices)
    {
        // Indexes past the end are refused, which covers a command made before the list shrank.
        const size_t index = spec.command / 256;
        if (index >= fControllers.size() || !fControllers[index])
            return false;
        std::vector<WindowDescription> windows;
        fControllers[index]->GetWindowDescriptionList(windows);
        for (WindowDescription const& w : windows)
            if (w.fWindowCommand == spec.command % 256u)
                return w.fEnabled;
    }
    return false;
}

bool DeviceListManager::HandleCommand(CommandSpecifier const& spec)
{
    if (spec.group == 1 && spec.command == 8)
    {
        // Clearing the peaks has no call of its own: the current hold time is set again on the
        // controllers.
        SetPeakHoldTime(fPeakHoldTime);
        return true;
    }
    if (spec.group == 2 && spec.command == 7)
        return true;
    if (spec.group == 2 && spec.command == 10)
    {
        // Flipped first, because SetHWFollowsConsole and the check mark both read the member.
        fHWFollowsConsole = !fHWFollowsConsole;
        SetHWFollowsConsole(true);
        RebuildFileMenu();
        return true;
    }
    if (spec.group == 2 && spec.command == 11)
    {
        if (fApp != nullptr)
            fApp->Quit();
        return true;
    }
    if (spec.group == kGroupPeakHold && spec.command >= 1 && spec.command <= 7)
    {
        SetPeakHoldTime(spec.command);
        return true;
    }
    if (spec.group == kGroupDevices)
    {
        const size_t index = spec.command / 256;
        if (index >= fControllers.size() || !fControllers[index])
            return false;
        fActiveController = fControllers[index].get();
        fActiveController->MakeActive(true, spec.command % 256);
        RebuildDevicesMenu();
        return true;
    }
    return false;
}

// Removes the client from the controllers other than except; a null except spares none of them.
void DeviceListManager::RemoveAllOSCClients(IpEndpointName const& endpoint, OSC::eEndpointProtocol protocol,
                                            UString const& name, DeviceController* except)
{
    for (auto const& controller : fControllers)
    {
        if (controller == nullptr || controller.get() == except)
            continue;
        controller->RemoveOSCClient(endpoint, protocol, name);
        controller->RebuildOSCClientsMenu();
    }
}

// The controllers receive the same vector one after another, and each one's client menu is
// refilled right after its update.
void DeviceListManager::OSCClientAddedOrRemoved(std::vector<OSCZeroConf::OSCClient>& clients)
{
    for (auto const& controller : fControllers)
    {
        if (controller == nullptr)
            continue;
        controller->OSCClientAddedOrRemoved(clients);
        controller->RebuildOSCClientsMenu();
    }
}
