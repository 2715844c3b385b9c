#pragma once
// The window managers: each interface's windows (console, analysis, tuner, setup, firmware
// update), their places and open flags in the interface's preference set, the head of the command
// chain on the window in front, the modal state, the pop-ups handed to the console view, and the
// window list of the Devices menu. The effects models use WindowManagerWithAnalysisWindows; the
// earlier FireWire, Glendo and PCI models and the two USB models use its subclasses. The windows'
// contents come from a ConsoleWindowFactory.
#include "controller/ControllerParts.h"

#include "controls/ConsoleWindows.h"

#include <map>
#include <memory>

namespace Zorbine
{
class Preference;
}

class WindowManagerWithAnalysisWindows : public WindowManager,
                                         public WindowManagerClient,
                                         public Zorbine::Window::WindowEventClient,
                                         public Zorbine::RequestHandler
{
public:
    // Window heights and the console width without strips, in pixels.
    static constexpr unsigned long kConsoleHeight = 499;
    static constexpr unsigned long kConsoleFixedWidth = 394;
    static constexpr unsigned long kStripWidth = 82;
    static constexpr unsigned long kDefaultStrips = 6;
    static constexpr unsigned long kMaxStrips = 32;
    static constexpr unsigned long kMinStrips = 3;
    // Stored analysis-window sizes are cut to this in each dimension.
    static constexpr float kMaxStoredWindowSize = 8192;
    // Every window is a document window with close and collapse boxes that cannot be resized.
    static constexpr unsigned long kWindowOptions = 4;

    WindowManagerWithAnalysisWindows(DeviceControllerClient* client, Zorbine::RequestHandler* successor,
                                     Device* device,
                                     ConsoleWindowFactory& factory = ConsoleWindowFactory::Current());
    ~WindowManagerWithAnalysisWindows() override;

    // WindowManager
    void OpenWindowsAccordingToPrefs() override;
    void OpenModalWindow(eWindowCommand command) override;
    void OpenModalPopup(ePopupWindow popup, DeviceControllerClient* client) override;
    void MakeActive(bool activate, eWindowCommand command) override;
    bool AnyWindowsOpen() override;
    bool InModalState() override;
    void GetWindowDescriptionList(std::vector<WindowDescription>& list) override;
    void SetWindowTitle(UString const& title) override;
    void MakeChannelVisible(unsigned long channel) override;
    void ReconnectAll() override;
    void DrawNow() {}

    // Zorbine::Window::WindowEventClient
    void WindowClosedNotification(Zorbine::Window* window) override;
    void WindowActivationChanged(Zorbine::Window* window, bool active) override;

    // WindowManagerClient
    void WindowClosedNotification(Zorbine::View* view) override;
    void Resize(ConsoleUI* view, unsigned long width) override;
    void Resize(Zorbine::View* view, Zorbine::Size size) override;
    void CancelModalWindow() override;

    // Zorbine::RequestHandler: File/Close closes the console window.
    bool CanHandle(Zorbine::CommandSpecifier const& command) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& command) override;

    virtual void OpenConsoleUI();
    void OpenSpectralWindow() { OpenAnalysisWindow(kSpectralWindowCommand); }
    void OpenScopeWindow() { OpenAnalysisWindow(kScopeWindowCommand); }
    void OpenXYPlot() { OpenAnalysisWindow(kXYPlotCommand); }
    void OpenPhaseWindow() { OpenAnalysisWindow(kPhaseWindowCommand); }
    void OpenTunerWindow();
    virtual void OpenSetupWindow();
    virtual void OpenFirmwareUpdateWindow() {}

    void CloseConsoleUI();
    void CloseSpectralWindow() { CloseAnalysisWindow(kSpectralWindowCommand); }
    void CloseScopeWindow() { CloseAnalysisWindow(kScopeWindowCommand); }
    void CloseXYPlot() { CloseAnalysisWindow(kXYPlotCommand); }
    void ClosePhaseWindow() { CloseAnalysisWindow(kPhaseWindowCommand); }
    void CloseTunerWindow();
    virtual void CloseSetupWindow();
    virtual void CloseFirmwareUpdateWindow() {}

    ConsoleWindow* GetConsoleWindow(eWindowCommand command) const;
    bool EraseConsoleWindowFromMap(eWindowCommand command);
    Zorbine::Window* GetWindowPtr(eWindowCommand command) const;
    bool IsWindowOpen(eWindowCommand command) const { return GetWindowPtr(command) != nullptr; }
    bool IsWindowActive(eWindowCommand command) const;
    ConsoleWindow* GetConsoleWindowFromWindowPtr(Zorbine::Window* window) const;
    ConsoleWindow* GetConsoleWindowFromViewPtr(Zorbine::View* view) const;
    void SetGopher(eWindowCommand command);
    // The window's name in the trace: the title for the console window, the firmware update window
    // and a window not in the map; for the windows 1 to 6 the title, a blank and the window's kind.
    UString GetWindowTitle(ConsoleWindow* window) const;

    UString const& GetTitle() const { return fTitle; }
    UString const& GetPreferenceSetName() const { return fPreferenceSet; }
    eWindowCommand GetModalWindow() const { return fModalWindow; }
    ConsoleUI* GetConsoleView() const { return fConsoleView.get(); }
    Zorbine::Window* GetConsoleWindowPtr() const { return fConsoleWindow; }

protected:
    // Opens the console window with the view of that family: n strips from "ConsoleWindowWidth"
    // clamped to minStrips..32 (6 without it), fixedWidth + 82 x n by height.
    void OpenConsole(ConsoleFamily family, unsigned long minStrips, unsigned long fixedWidth,
                     unsigned long height, bool loadElements);
    void ResizeConsole(ConsoleUI* view, unsigned long width, unsigned long height);
    void OpenSetup(SetupPaneKind kind);
    // The entries of the window list: the console window, then "    " and the key's text for the
    // window commands 1 to `last`; with `modalDisables` an item is enabled only when there is no
    // modal window or it is the modal window.
    void DescribeWindows(std::vector<WindowDescription>& list, eWindowCommand last, bool modalDisables);
    // Enters a window in the map; owned entries are deleted when they leave it.
    void EnterInMap(eWindowCommand command, ConsoleWindow* window, bool owned);
    // Takes an entry out of the map without deleting it; the entry's window, or null.
    ConsoleWindow* TakeFromMap(eWindowCommand command);
    Zorbine::Window* CreatePlatformWindow(UString const& title, float width, float height);
    UString SubTitle(char const* key) const;

    Device* fDevice;
    DeviceControllerClient* fClient;
    ConsoleWindowFactory& fFactory;

private:
    struct Entry
    {
        ConsoleWindow* window;
        bool owned;
    };
    void OpenAnalysisWindow(eWindowCommand command);
    void CloseAnalysisWindow(eWindowCommand command);
    // Stores a window's frame origin under the two keys and destroys the window.
    void StoreAndDestroy(Zorbine::Window*& window, UString const& leftKey, UString const& topKey);
    void PlaceFromPreferences(Zorbine::Window* window, UString const& leftKey, UString const& topKey);
    // Whether the model shows analysis windows: supported firmware and device feature 6 or 5.
    bool AnalysisAllowed();
    void TakeDeviceNames();

    UString fTitle;
    UString fPreferenceSet;
    std::unique_ptr<ConsoleUI> fConsoleView;
    Zorbine::Window* fConsoleWindow = nullptr;
    // The spectrum, oscilloscope, X-Y and phase windows, by window command 1 to 4 (0 unused).
    std::unique_ptr<AnalysisWindowView> fAnalysisView[5];
    Zorbine::Window* fAnalysisWindow[5] = {};
    std::unique_ptr<TunerWindow> fTuner;
    std::unique_ptr<ConsoleWindow> fSetupPane;
    Zorbine::Window* fSetupWindow = nullptr;
    eWindowCommand fModalWindow = kNoModalWindow;
    std::map<eWindowCommand, Entry> fWindowMap;
};

// The earlier FireWire models: the classic console, 278 + 82 x n by 473, and only the console in
// the window list.
class WindowManagerLegacy : public WindowManagerWithAnalysisWindows
{
public:
    static constexpr unsigned long kNonChannelsConsoleWidth = 278;
    static constexpr unsigned long kConsoleHeight = 473;

    using WindowManagerWithAnalysisWindows::WindowManagerWithAnalysisWindows;
    void GetWindowDescriptionList(std::vector<WindowDescription>& list) override;
    void Resize(ConsoleUI* view, unsigned long width) override;
    using WindowManagerWithAnalysisWindows::Resize;
    void OpenConsoleUI() override;
};

// The Glendo, Fenno and PCI models: the classic console with the analysis windows listed.
class WindowManagerGlendo : public WindowManagerLegacy
{
public:
    using WindowManagerLegacy::WindowManagerLegacy;
    void GetWindowDescriptionList(std::vector<WindowDescription>& list) override;
};

// The first USB model: its console, the setup window in the list, and the firmware updater.
class WindowManagerNapril : public WindowManagerWithAnalysisWindows
{
public:
    using WindowManagerWithAnalysisWindows::WindowManagerWithAnalysisWindows;
    ~WindowManagerNapril() override;
    void GetWindowDescriptionList(std::vector<WindowDescription>& list) override;
    void OpenConsoleUI() override;
    void OpenFirmwareUpdateWindow() override;
    void CloseFirmwareUpdateWindow() override;
};

// The second USB model: its console and its own setup pane; no firmware updater.
class WindowManagerNaprilII : public WindowManagerWithAnalysisWindows
{
public:
    using WindowManagerWithAnalysisWindows::WindowManagerWithAnalysisWindows;
    void GetWindowDescriptionList(std::vector<WindowDescription>& list) override;
    void OpenConsoleUI() override;
    void OpenSetupWindow() override;
};
