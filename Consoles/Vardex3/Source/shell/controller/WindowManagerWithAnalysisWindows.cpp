/*
 * Opens, activates, titles and closes the windows of one device: console, four analysis windows,
 * tuner, setup and firmware update. Open windows are entered in fWindowMap by command, and lookups
 * by window or view, titles and the choice of gopher go through that map.
 * OpenWindowsAccordingToPrefs and OpenModalWindow first take the title and preference set from the
 * device, because window titles, sizes and positions depend on them. Closing stores the position
 * under the same keys that opening reads. While a modal command is set, activation and popups go
 * to that window.
 */
#include "controller/VardexConstants.h"
#include "controller/WindowManagers.h"

#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "shell/ShellLog.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>

namespace
{

// What opens and stores one analysis window.
struct AnalysisWindowKind
{
    // A key for Zorbine::LookupString, not the text shown in the title bar.
    char const* titleKey;
    Zorbine::Size defaultSize;
    Zorbine::Size minimumSize;
    // The key members point to the global preference keys, so opening and closing use the same
    // stored entries for a window.
    UString const* widthKey;
    UString const* heightKey;
    UString const* leftKey;
    UString const* topKey;
};

// By window command 1 to 4: spectrum, oscilloscope, X-Y plot, phase.
AnalysisWindowKind const& AnalysisKind(eWindowCommand command)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order of the rows must follow the command numbers.
    static AnalysisWindowKind const kinds[] = {
        {"FFTAnalysis",
         {848, 307},
         {500, 307},
         &kPrefSpectralWindowWidth,
         &kPrefSpectralWindowHeight,
         &kPrefSpectralWindowLeft,
         &kPrefSpectralWindowTop},
        {"Oscilloscope",
         {800, 400},
         {500, 400},
         &kPrefScopeWindowWidth,
         &kPrefScopeWindowHeight,
         &kPrefScopeWindowLeft,
         &kPrefScopeWindowTop},
        {"XYPlot",
         {673, 480},
         {500, 307},
         &kPrefXYWindowWidth,
         &kPrefXYWindowHeight,
         &kPrefXYWindowLeft,
         &kPrefXYWindowTop},
        {"PhaseAnalysis",
         {673, 480},
         {500, 307},
         &kPrefPhaseWindowWidth,
         &kPrefPhaseWindowHeight,
         &kPrefPhaseWindowLeft,
         &kPrefPhaseWindowTop},
    };
    // Command 1 is row 0 and command 4 is row 3. The command is not checked, so callers must pass
    // 1 to 4.
    return kinds[command - 1];
}

// The window-list and title keys of the window commands 1 to 6.
char const* const kWindowKeys[] = {"FFTAnalysis",   "Oscilloscope", "XYPlot",
                                   "PhaseAnalysis", "Tuner",        "Setup"};

// A dimension as whole pixels: the fraction dropped, negative values 0.
unsigned long WholePixels(float v)
{
    // Testing first keeps negative values away from the cast, which is undefined for results an
    // unsigned type cannot hold. NaN fails the comparison too and gives 0.
    return v > 0 ? static_cast<unsigned long>(v) : 0;
}

// OpenSetup uses this size each time and takes only the position from the preferences.
constexpr Zorbine::Size kSetupWindowSize{400, 300};

} // namespace

WindowManagerWithAnalysisWindows::WindowManagerWithAnalysisWindows(DeviceControllerClient* client,
                                                                   Zorbine::RequestHandler* successor,
                                                                   Device* device,
                                                                   ConsoleWindowFactory& factory)
    : Zorbine::RequestHandler(successor), fDevice(device), fClient(client), fFactory(factory)
{
}

// The open flags are stored first, because the closing calls below would turn each of them into 0.
// The inner block ends the Preference object before those calls open the same set again to store
// positions.
WindowManagerWithAnalysisWindows::~WindowManagerWithAnalysisWindows()
{
    {
        Zorbine::Preference prefs(fPreferenceSet);
        auto flag = [&](UString const& key, eWindowCommand command)
        { prefs.SetNumericProperty(key, IsWindowOpen(command) ? 1 : 0); };
        flag(kPrefSpectralWindowActive, kSpectralWindowCommand);
        flag(kPrefScopeWindowActive, kScopeWindowCommand);
        flag(kPrefXYWindowActive, kXYPlotCommand);
        flag(kPrefPhaseWindowActive, kPhaseWindowCommand);
        flag(kPrefTunerWindowActive, kTunerWindowCommand);
        flag(kPrefSetupWindowActive, kSetupWindowCommand);
    }
    CloseConsoleUI();
    CloseSpectralWindow();
    CloseScopeWindow();
    CloseXYPlot();
    ClosePhaseWindow();
    CloseTunerWindow();
    // The qualified name states what a destructor does in any case: an override in a derived class
    // is no longer reached here.
    WindowManagerWithAnalysisWindows::CloseSetupWindow();
    // Removes entries the calls above did not name, such as one for the firmware update window.
    // Each pass erases the first entry, so the loop ends.
    while (!fWindowMap.empty())
        EraseConsoleWindowFromMap(fWindowMap.begin()->first);
    fSetupPane.reset();
    fTuner.reset();
    // The slots are indexed by command, so the analysis windows occupy 1 to 4.
    for (int i = 4; i >= 1; --i)
        fAnalysisView[i].reset();
    fConsoleView.reset();
}

// ---- the window map

void WindowManagerWithAnalysisWindows::EnterInMap(eWindowCommand command, ConsoleWindow* window, bool owned)
{
    EraseConsoleWindowFromMap(command);
    fWindowMap[command] = Entry{window, owned};
}

// Removes the entry without deleting the window, even if the map owned it. The tuner is taken out
// this way because fTuner owns it.
ConsoleWindow* WindowManagerWithAnalysisWindows::TakeFromMap(eWindowCommand command)
{
    auto it = fWindowMap.find(command);
    if (it == fWindowMap.end())
        return nullptr;
    ConsoleWindow* window = it->second.window;
    fWindowMap.erase(it);
    return window;
}

bool WindowManagerWithAnalysisWindows::EraseConsoleWindowFromMap(eWindowCommand command)
{
    auto it = fWindowMap.find(command);
    if (it == fWindowMap.end())
        return false;
    // The entry is copied because erasing invalidates the iterator. It leaves the map before the
    // delete, so a lookup made during the window's destruction does not find a half-destroyed
    // object.
    Entry entry = it->second;
    fWindowMap.erase(it);
    if (entry.owned)
        delete entry.window;
    return true;
}

// The returned pointer is borrowed, and closing the window can make it invalid. Null means that
// the command has no entry.
ConsoleWindow* WindowManagerWithAnalysisWindows::GetConsoleWindow(eWindowCommand command) const
{
    auto it = fWindowMap.find(command);
    return it != fWindowMap.end() ? it->second.window : nullptr;
}

// Null covers two cases: no entry, or an entry that has no platform window at the moment.
Zorbine::Window* WindowManagerWithAnalysisWindows::GetWindowPtr(eWindowCommand command) const
{
    ConsoleWindow* window = GetConsoleWindow(command);
    return window != nullptr ? window->GetWindowPtr() : nullptr;
}

bool WindowManagerWithAnalysisWindows::IsWindowActive(eWindowCommand command) const
{
    Zorbine::Window* window = GetWindowPtr(command);
    return window != nullptr && window->IsActive();
}

ConsoleWindow* WindowManagerWithAnalysisWindows::GetConsoleWindowFromWindowPtr(Zorbine::Window* window) const
{
    // Without this test, a null argument would match an entry whose platform window is null.
    if (window == nullptr)
        return nullptr;
    for (auto const& [command, entry] : fWindowMap)
        if (entry.window->GetWindowPtr() == window)
            return entry.window;
    return nullptr;
}

ConsoleWindow* WindowManagerWithAnalysisWindows::GetConsoleWindowFromViewPtr(Zorbine::View* view) const
{
    // As in the lookup by window, null must not match an entry without a view.
    if (view == nullptr)
        return nullptr;
    for (auto const& [command, entry] : fWindowMap)
        if (entry.window->GetView() == view)
            return entry.window;
    return nullptr;
}

void WindowManagerWithAnalysisWindows::SetGopher(eWindowCommand command)
{
    ConsoleWindow* window = GetConsoleWindow(command);
    if (window == nullptr)
        return;
    Zorbine::RequestHandler* handler = window->GetRequestHandler();
    // This manager stands in when the window has no handler of its own. If the window is not in
    // the map at all, the gopher stays as it was.
    Zorbine::ChainOfCommand::Instance()->SetGopher(handler != nullptr ? handler : this);
}

// ---- WindowManager

bool WindowManagerWithAnalysisWindows::AnalysisAllowed()
{
    // Reads fDevice without a null test, so callers check it first. Supported firmware is
    // required, and then either of the two features is enough.
    return fDevice->GetFirmwareIsSupported() &&
           (fDevice->GetDeviceFeatures(6) || fDevice->GetDeviceFeatures(5));
}

// Needs a device. It runs before any window is opened, because fPreferenceSet selects where sizes
// and positions are looked up and fTitle goes into each title.
void WindowManagerWithAnalysisWindows::TakeDeviceNames()
{
    fTitle = fDevice->GetDeviceName();
    fPreferenceSet = fDevice->GetDeviceUID();
}

void WindowManagerWithAnalysisWindows::OpenWindowsAccordingToPrefs()
{
    if (fDevice == nullptr)
        return;
    TakeDeviceNames();
    // The console opens whatever the analysis check says; the windows after it depend on that
    // check.
    OpenConsoleUI();
    if (!AnalysisAllowed())
        return;
    // The open flags are read first: opening a window may write the same preference set.
    bool open[6] = {};
    {
        Zorbine::Preference prefs(fPreferenceSet);
        UString const* const keys[] = {&kPrefSpectralWindowActive, &kPrefScopeWindowActive,
                                       &kPrefXYWindowActive,       &kPrefPhaseWindowActive,
                                       &kPrefTunerWindowActive,    &kPrefSetupWindowActive};
        for (int i = 0; i < 6; ++i)
        {
            long value = 0;
            // A failed read leaves the window closed, as does any value other than 1.
            open[i] = prefs.GetNumericProperty(*keys[i], value) && value == 1;
        }
    }
    for (eWindowCommand command = kSpectralWindowCommand; command <= kPhaseWindowCommand; ++command)
        if (open[command - 1])
            OpenAnalysisWindow(command);
    if (open[4])
        OpenTunerWindow();
    if (open[5])
        OpenSetupWindow();
}

void WindowManagerWithAnalysisWindows::OpenModalWindow(eWindowCommand command)
{
    if (fDevice == nullptr)
        return;
    TakeDeviceNames();
    // Worked out once, but applied only to the analysis windows and the tuner. The console, setup
    // and firmware windows open without it.
    const bool allowed = AnalysisAllowed();
    if (command == kConsoleWindowCommand)
        OpenConsoleUI();
    else if (command >= kSpectralWindowCommand && command <= kPhaseWindowCommand)
    {
        if (allowed)
            OpenAnalysisWindow(command);
    }
    else if (command == kTunerWindowCommand)
    {
        if (allowed)
            OpenTunerWindow();
    }
    else if (command == kSetupWindowCommand)
        OpenSetupWindow();
    else if (command == kFirmwareUpdateWindowCommand)
        OpenFirmwareUpdateWindow();
    // Set after the opening, so that a MakeActive call made while the window opens is not yet
    // redirected to it.
    fModalWindow = command;
}

void WindowManagerWithAnalysisWindows::CancelModalWindow()
{
    if (fModalWindow == kNoModalWindow)
        return;
    ConsoleWindow* modal = GetConsoleWindow(fModalWindow);
    // Cleared before the window is closed. Otherwise MakeActive below would replace the console
    // command with the modal one and open again the window that has just been closed.
    fModalWindow = kNoModalWindow;
    if (modal != nullptr)
    {
        WindowClosedNotification(modal->GetWindowPtr());
        MakeActive(true, kConsoleWindowCommand);
    }
}

void WindowManagerWithAnalysisWindows::OpenModalPopup(ePopupWindow popup, DeviceControllerClient* client)
{
    if (fModalWindow != kNoModalWindow)
    {
        if (ConsoleWindow* modal = GetConsoleWindow(fModalWindow))
            modal->OpenModalPopup(popup, client);
        // A popup meant for a modal window that has no entry is dropped; it does not fall back to
        // the console.
        return;
    }
    if (fConsoleView && fConsoleWindow != nullptr)
        fConsoleView->OpenModalPopup(popup, client);
}

// A modal window answers for the whole manager while it is set; the console's state counts only
// without one.
bool WindowManagerWithAnalysisWindows::InModalState()
{
    if (fModalWindow != kNoModalWindow)
    {
        ConsoleWindow* modal = GetConsoleWindow(fModalWindow);
        return modal != nullptr && modal->InModalState();
    }
    return fConsoleView && fConsoleView->InModalState();
}

UString WindowManagerWithAnalysisWindows::GetWindowTitle(ConsoleWindow* window) const
{
    static constexpr char const* kKinds[] = {"FFTAnalysis",   "Oscilloscope", "XYPlot",
                                             "PhaseAnalysis", "Tuner",        "Setup"};
    for (auto const& [command, entry] : fWindowMap)
    {
        // The console, the firmware window and windows not in the map fall through to the plain
        // title. For a device titled A, command 2 gives "A " followed by the looked-up text for
        // "Oscilloscope".
        if (entry.window != window || command < kSpectralWindowCommand || command > kSetupWindowCommand)
            continue;
        UString title = fTitle;
        title.append(" ", UString::kOneByteEncoding);
        title.append(Zorbine::LookupString(kKinds[command - kSpectralWindowCommand]));
        return title;
    }
    return fTitle;
}

void WindowManagerWithAnalysisWindows::MakeActive(bool activate, eWindowCommand command)
{
    vardexprintf(0, "%s: MakeActive(%s, %u)\n", fTitle.utf8_str().c_str(), activate ? "true" : "false",
                 unsigned(command));
    // The redirection comes before the range test, so a request for any window while a modal one
    // is set activates the modal window.
    if (fModalWindow != kNoModalWindow)
        command = fModalWindow;
    // A call with activate false has no effect beyond the log line.
    if (!activate || command > kFirmwareUpdateWindowCommand)
        return;
    switch (command)
    {
    case kConsoleWindowCommand:
        if (fConsoleWindow != nullptr)
            fConsoleWindow->Activate();
        else
        {
            OpenConsoleUI();
            ReconnectAll();
        }
        // Set here, with an early return, instead of through SetGopher at the end: that would
        // leave the gopher alone if no console could be opened, whereas this falls back to the
        // manager.
        Zorbine::ChainOfCommand::Instance()->SetGopher(fConsoleView ? fConsoleView->AsRequestHandler()
                                                                    : this);
        return;
    case kTunerWindowCommand:
        // A closed tuner object stays in fTuner, so its window has to be tested as well as the
        // pointer.
        if (fTuner && fTuner->GetWindowPtr() != nullptr)
            fTuner->GetWindowPtr()->Activate();
        else
            OpenTunerWindow();
        break;
    case kSetupWindowCommand:
        if (fSetupWindow != nullptr)
            fSetupWindow->Activate();
        else
            OpenSetupWindow();
        break;
    case kFirmwareUpdateWindowCommand:
        if (Zorbine::Window* window = GetWindowPtr(kFirmwareUpdateWindowCommand))
            window->Activate();
        else
            OpenFirmwareUpdateWindow();
        break;
    default: // the analysis windows
        // The command itself is the index here, not the command minus one as in the tables.
        if (fAnalysisWindow[command] != nullptr)
            fAnalysisWindow[command]->Activate();
        else
            OpenAnalysisWindow(command);
        break;
    }
    SetGopher(command);
}

bool WindowManagerWithAnalysisWindows::AnyWindowsOpen()
{
    bool any = false;
    for (auto const& [command, entry] : fWindowMap)
        any = any || entry.window->GetWindowPtr() != nullptr;
    return any;
}

// Puts the console first, without indentation and enabled at all times, then one indented row for
// each command from 1 to last. The last command must not exceed 6, the number of keys in
// kWindowKeys.
void WindowManagerWithAnalysisWindows::DescribeWindows(std::vector<WindowDescription>& list,
                                                       eWindowCommand last, bool modalDisables)
{
    list.clear();
    list.push_back(
        WindowDescription{fTitle, kConsoleWindowCommand, IsWindowActive(kConsoleWindowCommand), true});
    for (eWindowCommand command = kSpectralWindowCommand; command <= last; ++command)
    {
        // With modalDisables set and setup as the modal window, of the indented rows only setup
        // stays enabled.
        const bool enabled = !modalDisables || fModalWindow == kNoModalWindow || fModalWindow == command;
        UString title("    ", UString::kOneByteEncoding);
        title.append(Zorbine::LookupString(kWindowKeys[command - 1]));
        list.push_back(WindowDescription{title, command, IsWindowActive(command), enabled});
    }
}

void WindowManagerWithAnalysisWindows::GetWindowDescriptionList(std::vector<WindowDescription>& list)
{
    // Stops at the tuner, so the list has six rows and leaves setup out; no row is disabled by a
    // modal window.
    DescribeWindows(list, kTunerWindowCommand, false);
}

void WindowManagerWithAnalysisWindows::SetWindowTitle(UString const& title)
{
    // Windows opened later take the new title into theirs. Of the windows already open, only the
    // console is renamed here.
    fTitle = title;
    if (fConsoleWindow != nullptr)
        fConsoleWindow->SetWindowTitle(title);
}

void WindowManagerWithAnalysisWindows::MakeChannelVisible(unsigned long channel)
{
    if (!fConsoleView || fConsoleWindow == nullptr)
        return;
    fConsoleView->MakeChannelVisible(channel);
    // If the console is already active, the gopher and the client are left alone. Otherwise the
    // gopher moves to the console, so that commands go to the window now in front.
    if (!fConsoleWindow->IsActive())
    {
        fConsoleWindow->Activate();
        Zorbine::ChainOfCommand::Instance()->SetGopher(fConsoleView->AsRequestHandler());
        if (fClient != nullptr)
            fClient->WindowActivationChanged(true);
    }
}

void WindowManagerWithAnalysisWindows::ReconnectAll()
{
    if (fConsoleView)
        fConsoleView->ReconnectAll();
}

// ---- window events

void WindowManagerWithAnalysisWindows::WindowClosedNotification(Zorbine::Window* window)
{
    vardexprintf(0, "%s: WindowClosedNotification(window)\n", fTitle.utf8_str().c_str());
    if (window != nullptr)
    {
        if (window == fConsoleWindow)
            CloseConsoleUI();
        else if (auto* found = std::find(fAnalysisWindow + 1, fAnalysisWindow + 5, window);
                 found != fAnalysisWindow + 5)
            CloseAnalysisWindow(static_cast<eWindowCommand>(found - fAnalysisWindow));
        else if (fTuner && window == fTuner->GetWindowPtr())
            CloseTunerWindow();
        else if (window == fSetupWindow)
            CloseSetupWindow();
        else if (window == GetWindowPtr(kFirmwareUpdateWindowCommand))
            CloseFirmwareUpdateWindow();
    }
    // The client is told even if the window was null or matched nothing.
    if (fClient != nullptr)
        fClient->WindowClosedNotification();
}

void WindowManagerWithAnalysisWindows::WindowClosedNotification(Zorbine::View* view)
{
    vardexprintf(0, "%s: WindowClosedNotification(view)\n", fTitle.utf8_str().c_str());
    // Goes through the overload for windows, so the client is notified once, and not at all for an
    // unknown view.
    if (ConsoleWindow* window = GetConsoleWindowFromViewPtr(view))
        WindowClosedNotification(window->GetWindowPtr());
}

void WindowManagerWithAnalysisWindows::WindowActivationChanged(Zorbine::Window* window, bool active)
{
    vardexprintf(0, "%s: WindowActivationChanged\n", fTitle.utf8_str().c_str());
    ConsoleWindow* entry = GetConsoleWindowFromWindowPtr(window);
    if (entry == nullptr)
        return;
    vardexprintf(0, "%s: %s %s\n", fTitle.utf8_str().c_str(), GetWindowTitle(entry).utf8_str().c_str(),
                 active ? "active" : "not active");
    if (entry->GetWindowPtr() != window)
        return;
    Zorbine::RequestHandler* handler = entry->GetRequestHandler();
    Zorbine::ChainOfCommand::Instance()->SetGopher(handler != nullptr ? handler : this);
    if (fClient != nullptr)
        fClient->WindowActivationChanged(active);
}

void WindowManagerWithAnalysisWindows::Resize(ConsoleUI* view, unsigned long width)
{
    // The console changes in width only; its height stays the constant one.
    ResizeConsole(view, width, kConsoleHeight);
}

void WindowManagerWithAnalysisWindows::ResizeConsole(ConsoleUI* view, unsigned long width,
                                                     unsigned long height)
{
    // Accepts only the view currently held. A view that asks for a new size while OpenConsole is
    // still building it is ignored, because fConsoleView is assigned after that.
    if (view != nullptr && view == fConsoleView.get() && fConsoleWindow != nullptr)
        fConsoleWindow->Resize(width, height);
}

void WindowManagerWithAnalysisWindows::Resize(Zorbine::View* view, Zorbine::Size size)
{
    ConsoleWindow* entry = GetConsoleWindowFromViewPtr(view);
    // Fractions are dropped, so 800.9 becomes 800, and a negative size becomes 0.
    if (entry != nullptr && entry->GetWindowPtr() != nullptr)
        entry->GetWindowPtr()->Resize(WholePixels(size.width), WholePixels(size.height));
}

bool WindowManagerWithAnalysisWindows::CanHandle(Zorbine::CommandSpecifier const& command)
{
    return command.group == 2 && command.command == 2 && AnyWindowsOpen();
}

bool WindowManagerWithAnalysisWindows::HandleCommand(Zorbine::CommandSpecifier const& command)
{
    if (command.group != 2 || command.command != 2)
        return false;
    // Closing does nothing if no console is open, but the command still counts as handled and the
    // client is still told.
    CloseConsoleUI();
    if (fClient != nullptr)
        fClient->WindowClosedNotification();
    return true;
}

// ---- opening

Zorbine::Window* WindowManagerWithAnalysisWindows::CreatePlatformWindow(UString const& title, float width,
                                                                        float height)
{
    return Zorbine::Window::Create(*this, title, WholePixels(width), WholePixels(height), kWindowOptions);
}

UString WindowManagerWithAnalysisWindows::SubTitle(char const* key) const
{
    UString title = fTitle;
    // The separator differs from the single space used by GetWindowTitle, so the two methods give
    // different texts for the same window.
    title.append(" - ", UString::kOneByteEncoding);
    title.append(Zorbine::LookupString(key));
    return title;
}

void WindowManagerWithAnalysisWindows::PlaceFromPreferences(Zorbine::Window* window, UString const& leftKey,
                                                            UString const& topKey)
{
    Zorbine::Preference prefs(fPreferenceSet);
    long left = 0, top = 0;
    // Both values must be present. With only one of them the window stays where it was created,
    // rather than moving to a position that is half default.
    if (prefs.GetNumericProperty(leftKey, left) && prefs.GetNumericProperty(topKey, top))
        window->SetWindowFrameOrigin(Zorbine::Point{float(left), float(top)}, true);
}

void WindowManagerWithAnalysisWindows::OpenConsoleUI()
{
    OpenConsole(ConsoleFamily::kEffects, kMinStrips, kConsoleFixedWidth, kConsoleHeight, true);
}

void WindowManagerWithAnalysisWindows::OpenConsole(ConsoleFamily family, unsigned long minStrips,
                                                   unsigned long fixedWidth, unsigned long height,
                                                   bool loadElements)
{
    // The console is opened once at most; a second call leaves the existing one untouched.
    if (fConsoleWindow != nullptr)
        return;
    unsigned long strips = kDefaultStrips;
    {
        Zorbine::Preference prefs(fPreferenceSet);
        long stored = 0;
        if (prefs.GetNumericProperty(kPrefConsoleWindowWidth, stored))
            strips = static_cast<unsigned long>(std::clamp<long>(stored, long(minStrips), long(kMaxStrips)));
    }
    std::unique_ptr<Zorbine::Window> window(
        CreatePlatformWindow(fTitle, float(fixedWidth + kStripWidth * strips), float(height)));
    PlaceFromPreferences(window.get(), kPrefConsoleWindowPosLeft, kPrefConsoleWindowPosTop);
    // Declared after the window, so on an early return the view is destroyed before the window
    // whose root view it was given.
    std::unique_ptr<ConsoleUI> view(
        fFactory.MakeConsoleView(family, this, fDevice, window->GetRootView(), this, fClient, strips));
    if (!view)
        return; // no console view in this program: the window does not open
    if (loadElements)
        view->LoadUIElements();
    view->ReconnectAll();
    window->ShowHide(true);
    // The view moves to its member before the map entry is made, because the entry takes its
    // handler and view pointers from there.
    fConsoleView = std::move(view);
    fConsoleWindow = window.release();
    EnterInMap(
        kConsoleWindowCommand,
        new ConsoleWindowFX(fConsoleWindow, fConsoleView->AsRequestHandler(), fConsoleView->AsViewPtr()),
        true);
}

void WindowManagerWithAnalysisWindows::OpenAnalysisWindow(eWindowCommand command)
{
    // An open window is left as it is. The command must be 1 to 4, as it also selects the row in
    // AnalysisKind.
    if (fAnalysisWindow[command] != nullptr)
        return;
    AnalysisWindowKind const& kind = AnalysisKind(command);
    Zorbine::Size size = kind.defaultSize;
    {
        Zorbine::Preference prefs(fPreferenceSet);
        long width = 0, height = 0;
        // Width and height are used as a pair; if one is missing, both keep the default.
        if (prefs.GetNumericProperty(*kind.widthKey, width) &&
            prefs.GetNumericProperty(*kind.heightKey, height))
        {
            // Raised to the minimum; cut to a bound, so that a damaged set cannot ask for a
            // window of any size.
            size.width = std::clamp(float(width), kind.minimumSize.width, kMaxStoredWindowSize);
            size.height = std::clamp(float(height), kind.minimumSize.height, kMaxStoredWindowSize);
        }
    }
    std::unique_ptr<Zorbine::Window> window(
        CreatePlatformWindow(SubTitle(kind.titleKey), size.width, size.height));
    PlaceFromPreferences(window.get(), *kind.leftKey, *kind.topKey);
    // The hub may be null when there is no client, and the factory gets that null as it is.
    KQEQAnalysisController* hub = fClient != nullptr ? fClient->GetKQEQAnalysisController() : nullptr;
    std::unique_ptr<AnalysisWindowView> view(
        fFactory.MakeAnalysisView(command, this, window->GetRootView(), size, fDevice, this, hub));
    if (!view)
        return;
    // Up to this point nothing is recorded, so a factory without such a view leaves no trace: the
    // local window is deleted and the slot stays null.
    fAnalysisView[command] = std::move(view);
    fAnalysisView[command]->Connect();
    window->ShowHide(true);
    fAnalysisWindow[command] = window.release();
    EnterInMap(command,
               new ConsoleWindowFX(fAnalysisWindow[command], fAnalysisView[command]->GetRequestHandler(),
                                   fAnalysisView[command]->GetView()),
               true);
}

void WindowManagerWithAnalysisWindows::OpenTunerWindow()
{
    // The entry of a former tuner goes before the tuner does.
    if (fTuner)
    {
        // The map does not own the tuner, so its entry would be left pointing to a deleted object
        // if the tuner went first.
        TakeFromMap(kTunerWindowCommand);
        fTuner.reset();
    }
    fTuner.reset(fFactory.MakeTuner(this, fClient, *this, fTitle, fPreferenceSet));
    if (!fTuner)
        return;
    fTuner->Open();
    // Entered as not owned, because fTuner keeps the ownership; with true, both would delete it.
    // The entry is made before Start, so lookups find the tuner as soon as it runs.
    EnterInMap(kTunerWindowCommand, fTuner.get(), false);
    fTuner->Start();
}

void WindowManagerWithAnalysisWindows::OpenSetupWindow()
{
    OpenSetup(SetupPaneKind::kNapril);
}

void WindowManagerWithAnalysisWindows::OpenSetup(SetupPaneKind kind)
{
    if (fSetupWindow != nullptr)
        return;
    std::unique_ptr<Zorbine::Window> window(
        CreatePlatformWindow(SubTitle("Setup"), kSetupWindowSize.width, kSetupWindowSize.height));
    PlaceFromPreferences(window.get(), kPrefSetupWindowLeft, kPrefSetupWindowTop);
    std::unique_ptr<ConsoleWindow> pane(
        fFactory.MakeSetupPane(kind, this, fDevice, window->GetRootView(), this, fClient));
    if (!pane)
        return;
    fSetupPane = std::move(pane);
    // The pane is connected before its window is shown, as the analysis views are.
    fSetupPane->Connect();
    window->ShowHide(true);
    fSetupWindow = window.release();
    EnterInMap(kSetupWindowCommand,
               new ConsoleWindowFX(fSetupWindow, fSetupPane->GetRequestHandler(), fSetupPane->GetView()),
               true);
}

// ---- closing: the map entry goes, then the contents (which leave their window when deleted),
// then the window, whose place is stored.

void WindowManagerWithAnalysisWindows::StoreAndDestroy(Zorbine::Window*& window, UString const& leftKey,
                                                       UString const& topKey)
{
    if (window == nullptr)
        return;
    // The frame is read before the window is destroyed. Taking the smaller edge covers a frame
    // with a negative extent: x 900 with width -400 stores 500.
    const Zorbine::Rect frame = window->GetWindowFrameRect();
    Zorbine::Preference prefs(fPreferenceSet);
    prefs.SetNumericProperty(leftKey, static_cast<long>(std::min(frame.x, frame.x + frame.width)));
    prefs.SetNumericProperty(topKey, static_cast<long>(std::min(frame.y, frame.y + frame.height)));
    Zorbine::Window::DestroyWindow(window);
    window = nullptr;
}

void WindowManagerWithAnalysisWindows::CloseConsoleUI()
{
    // Runs even if no window is open, so a leftover entry is removed as well.
    EraseConsoleWindowFromMap(kConsoleWindowCommand);
    if (fConsoleWindow == nullptr)
        return;
    fConsoleView.reset();
    StoreAndDestroy(fConsoleWindow, kPrefConsoleWindowPosLeft, kPrefConsoleWindowPosTop);
}

void WindowManagerWithAnalysisWindows::CloseAnalysisWindow(eWindowCommand command)
{
    EraseConsoleWindowFromMap(command);
    // The view goes before its window, since it was created in that window's root view. For a
    // window that is not open, each step does nothing.
    fAnalysisView[command].reset();
    AnalysisWindowKind const& kind = AnalysisKind(command);
    StoreAndDestroy(fAnalysisWindow[command], *kind.leftKey, *kind.topKey);
}

void WindowManagerWithAnalysisWindows::CloseTunerWindow()
{
    if (!fTuner)
        return;
    TakeFromMap(kTunerWindowCommand);
    // The tuner is closed but not deleted; the next OpenTunerWindow or the destructor deletes it.
    // Close can therefore be called again on a tuner that is already closed.
    fTuner->Close();
}

void WindowManagerWithAnalysisWindows::CloseSetupWindow()
{
    // The entry goes first because it holds pointers taken from the pane that is deleted next.
    EraseConsoleWindowFromMap(kSetupWindowCommand);
    fSetupPane.reset();
    StoreAndDestroy(fSetupWindow, kPrefSetupWindowLeft, kPrefSetupWindowTop);
}
