#pragma once
// What the windows of one interface and their window manager know of each other: the window
// commands, the window manager as the views inside the windows reach it, a window as the window
// manager tracks it, the console view, the contents of the analysis windows, the tuner, and the
// factory through which the window manager makes all of them.
#include "controls/PopupFrame.h"

#include "UI/ChainOfCommand.h"
#include "UI/UITypes.h"
#include "UI/View.h"
#include "UI/Window.h"
#include "UString/UString.h"

#include <cstdint>

class Device;
class DeviceControllerClient;
class KQEQAnalysisController;

// The windows of one interface (the same numbers name them in the Devices menu).
typedef uint32_t eWindowCommand;
constexpr eWindowCommand kConsoleWindowCommand = 0, kSpectralWindowCommand = 1, kScopeWindowCommand = 2,
                         kXYPlotCommand = 3, kPhaseWindowCommand = 4, kTunerWindowCommand = 5,
                         kSetupWindowCommand = 6, kFirmwareUpdateWindowCommand = 7,
                         kNoModalWindow = 8; // only as the modal state: none

class ConsoleUI;

// The window manager as the views inside its windows reach it.
class WindowManagerClient
{
public:
    // The view asks for its window to be closed.
    virtual void WindowClosedNotification(Zorbine::View* view) = 0;
    // A console view asks for a new console-window width.
    virtual void Resize(ConsoleUI* view, unsigned long width) = 0;
    // A view asks for a new window size.
    virtual void Resize(Zorbine::View* view, Zorbine::Size size) = 0;
    // Ends the modal state.
    virtual void CancelModalWindow() = 0;

protected:
    ~WindowManagerClient() = default;
};

// One window of the interface as the window manager tracks it.
class ConsoleWindow
{
public:
    virtual ~ConsoleWindow() = default;
    virtual void Open() {}
    virtual void Close() {}
    virtual Zorbine::Window* GetWindowPtr() = 0;
    virtual Zorbine::RequestHandler* GetRequestHandler() = 0;
    virtual Zorbine::View* GetView() = 0;
    virtual void OpenModalPopup(ePopupWindow, DeviceControllerClient*) {}
    virtual bool InModalState() { return false; }
    virtual void Connect() {}
    virtual void Disconnect() {}
};

// A window whose contents the window manager made: the three pointers, none owned.
class ConsoleWindowFX : public ConsoleWindow
{
public:
    ConsoleWindowFX(Zorbine::Window* window, Zorbine::RequestHandler* handler, Zorbine::View* view)
        : fWindow(window), fHandler(handler), fView(view)
    {
    }
    Zorbine::Window* GetWindowPtr() override { return fWindow; }
    Zorbine::RequestHandler* GetRequestHandler() override { return fHandler; }
    Zorbine::View* GetView() override { return fView; }

private:
    Zorbine::Window* fWindow;
    Zorbine::RequestHandler* fHandler;
    Zorbine::View* fView;
};

// The console view of an interface's console window. Its destructor stores the strip count under
// "ConsoleWindowWidth" in the device's preference set.
class ConsoleUI
{
public:
    virtual ~ConsoleUI() = default;
    virtual void ReconnectAll() = 0;
    virtual void ResizePx(unsigned long) {}
    virtual void Resize(unsigned long) {}
    // True while one of its modal pop-ups is open.
    virtual bool InModalState() = 0;
    // Scrolls the strips to the channel.
    virtual void MakeChannelVisible(unsigned long channel) = 0;
    virtual bool CanHandle(Zorbine::CommandSpecifier const&) { return false; }
    virtual bool HandleCommand(Zorbine::CommandSpecifier const&) { return false; }
    // Its command handler, whose successor is the handler given to its constructor.
    virtual Zorbine::RequestHandler* AsRequestHandler() = 0;
    // Its root view.
    virtual Zorbine::View* AsViewPtr() = 0;
    virtual void OpenModalPopup(ePopupWindow popup, DeviceControllerClient* client) = 0;
    // Builds the pages, strips and pop-ups of a console that is not complete after construction;
    // it runs before the first ReconnectAll.
    virtual void LoadUIElements() {}
};

// The contents of an analysis window (spectrum, oscilloscope, X-Y plot, phase). The destructor
// stores the window size under the window's size keys.
class AnalysisWindowView
{
public:
    virtual ~AnalysisWindowView() = default;
    virtual Zorbine::RequestHandler* GetRequestHandler() = 0;
    virtual Zorbine::View* GetView() = 0;
    // Binds the view to the device's values.
    virtual void Connect() = 0;
};

// The tuner: a window of its own whose Open creates, places and shows it.
class TunerWindow : public ConsoleWindow
{
public:
    // Registers its kernel with the analysis hub and starts analysis.
    virtual void Start() = 0;
};

// The console views of the three interface families.
enum class ConsoleFamily
{
    kEffects, // 82 x n + 394 by 499, built further by LoadUIElements
    kClassic, // 278 + 82 x n by 473, complete after construction
    kUSB,     // the effects console's sizes
};

// The setup panes of the two USB models.
enum class SetupPaneKind
{
    kNapril,
    kNaprilII,
};

// Makes the contents of an interface's windows. Each call answers null when that kind of window
// cannot be made in this program; the window then does not open.
class ConsoleWindowFactory
{
public:
    virtual ~ConsoleWindowFactory() = default;

    virtual ConsoleUI* MakeConsoleView(ConsoleFamily family, Zorbine::RequestHandler* successor,
                                       Device* device, Zorbine::View* parent, WindowManagerClient* windows,
                                       DeviceControllerClient* client, unsigned long strips);
    // which is 1 spectrum, 2 oscilloscope, 3 X-Y plot or 4 phase.
    virtual AnalysisWindowView* MakeAnalysisView(eWindowCommand which, Zorbine::RequestHandler* successor,
                                                 Zorbine::View* parent, Zorbine::Size size, Device* device,
                                                 WindowManagerClient* windows, KQEQAnalysisController* hub);
    // The tuner creates its own window, titled from `title` and placed from the preference set
    // `preferenceSet`; that window's events go to `owner`.
    virtual TunerWindow* MakeTuner(Zorbine::RequestHandler* successor, DeviceControllerClient* client,
                                   Zorbine::Window::WindowEventClient& owner, UString const& title,
                                   UString const& preferenceSet);
    virtual ConsoleWindow* MakeSetupPane(SetupPaneKind kind, Zorbine::RequestHandler* successor,
                                         Device* device, Zorbine::View* parent, WindowManagerClient* windows,
                                         DeviceControllerClient* client);
    // The firmware updater opens its own window, whose events go to `owner`.
    virtual ConsoleWindow* MakeFirmwareUpdater(Zorbine::RequestHandler* successor,
                                               DeviceControllerClient* client, WindowManagerClient& windows,
                                               Zorbine::Window::WindowEventClient& owner);

    // The factory the program's window managers use; one that makes nothing until the window
    // classes register a factory of their own.
    static ConsoleWindowFactory& Current();
    // Replaces it (null restores the one that makes nothing); answers the former one.
    static ConsoleWindowFactory* SetCurrent(ConsoleWindowFactory* factory);
};
