#pragma once
// Fake window contents for the window managers: a factory whose console views, analysis views,
// tuners, setup panes and firmware updaters record what they are asked, on real offscreen windows;
// a controller client that records activation and closing; a model whose analysis features and
// firmware support the test sets.
#include "../ControllerClientStub.h"
#include "ShellRig.h"

#include "controller/WindowManagers.h"

#include "controls/ConsolePopups.h"
#include "controls/ConsoleWindows.h"
#include "model/DeviceControllerClient.h"

#include "Prefs/Preference.h"
#include "UI/View.h"
#include "UI/Window.h"

#include <string>

namespace wmtest
{

inline UString U(std::string const& s)
{
    return UString(s.c_str(), UString::kOneByteEncoding);
}

// An earlier FireWire model that answers the analysis questions as told.
class WinDevice : public DeviceZozovoz2
{
public:
    WinDevice(std::string const& uid, bool analysis) : DeviceZozovoz2(Info(uid)), fAnalysis(analysis) {}
    bool GetFirmwareIsSupported() override { return fAnalysis; }
    bool GetDeviceFeatures(eDeviceFeature feature) override { return fAnalysis && feature == 5; }
    static DeviceInfo Info(std::string const& uid)
    {
        DeviceInfo info;
        info.fDevType = 2;
        info.fDeviceName = U("Orvo Box");
        info.fDeviceUID = U(uid);
        return info;
    }
    bool fAnalysis;
};

class FakeConsole : public ConsoleUI, public Zorbine::View, public Zorbine::RequestHandler
{
public:
    FakeConsole(Events& events, Zorbine::RequestHandler* successor, Zorbine::View* parent)
        : Zorbine::RequestHandler(successor), fEvents(events)
    {
        PlaceInView(parent, 0, 0);
    }
    ~FakeConsole() override { fEvents.push_back("~console"); }
    void ReconnectAll() override { fEvents.push_back("reconnect"); }
    bool InModalState() override { return fPopups ? fPopups->InModalState() : fModal; }
    void MakeChannelVisible(unsigned long channel) override
    {
        fEvents.push_back("channel " + std::to_string(channel));
    }
    Zorbine::RequestHandler* AsRequestHandler() override { return this; }
    Zorbine::View* AsViewPtr() override { return this; }
    void OpenModalPopup(ePopupWindow popup, DeviceControllerClient* client) override
    {
        fEvents.push_back("console popup " + std::to_string(popup));
        if (fPopups)
            fPopups->OpenModalPopup(popup, client);
    }
    void LoadUIElements() override { fEvents.push_back("load elements"); }
    bool CanHandle(Zorbine::CommandSpecifier const&) override { return false; }
    bool HandleCommand(Zorbine::CommandSpecifier const&) override { return false; }
    Events& fEvents;
    bool fModal = false;
    std::unique_ptr<ConsolePopups> fPopups; // the real pop-ups of its family, when asked for
};

class FakeAnalysis : public AnalysisWindowView, public Zorbine::View, public Zorbine::RequestHandler
{
public:
    FakeAnalysis(Events& events, eWindowCommand which, Zorbine::RequestHandler* successor,
                 Zorbine::View* parent)
        : Zorbine::RequestHandler(successor), fEvents(events), fWhich(which)
    {
        PlaceInView(parent, 0, 0);
    }
    ~FakeAnalysis() override { fEvents.push_back("~analysis " + std::to_string(fWhich)); }
    Zorbine::RequestHandler* GetRequestHandler() override { return this; }
    Zorbine::View* GetView() override { return this; }
    void Connect() override { fEvents.push_back("connect " + std::to_string(fWhich)); }
    Events& fEvents;
    eWindowCommand fWhich;
};

// A window of its own, as the tuner and the firmware updater have: Open makes it, Close destroys it.
class OwnWindow : public TunerWindow, public Zorbine::RequestHandler
{
public:
    OwnWindow(Events& events, std::string name, Zorbine::Window::WindowEventClient& owner, UString title)
        : fEvents(events), fName(std::move(name)), fOwner(owner), fTitle(std::move(title))
    {
    }
    ~OwnWindow() override
    {
        fEvents.push_back("~" + fName);
        Zorbine::Window::DestroyWindow(fWindow);
    }
    void Open() override
    {
        fEvents.push_back("open " + fName);
        fWindow = Zorbine::Window::Create(fOwner, fTitle, 490, 150, 4);
        fWindow->ShowHide(true);
    }
    void Close() override
    {
        fEvents.push_back("close " + fName);
        Zorbine::Window::DestroyWindow(fWindow);
        fWindow = nullptr;
    }
    void Start() override { fEvents.push_back("start " + fName); }
    Zorbine::Window* GetWindowPtr() override { return fWindow; }
    Zorbine::RequestHandler* GetRequestHandler() override { return this; }
    Zorbine::View* GetView() override { return nullptr; }
    bool InModalState() override { return fModal; }
    void OpenModalPopup(ePopupWindow popup, DeviceControllerClient*) override
    {
        fEvents.push_back(fName + " popup " + std::to_string(popup));
    }
    Events& fEvents;
    std::string fName;
    Zorbine::Window::WindowEventClient& fOwner;
    UString fTitle;
    Zorbine::Window* fWindow = nullptr;
    bool fModal = false;
};

class FakeSetup : public ConsoleWindow, public Zorbine::View, public Zorbine::RequestHandler
{
public:
    FakeSetup(Events& events, Zorbine::RequestHandler* successor, Zorbine::View* parent)
        : Zorbine::RequestHandler(successor), fEvents(events)
    {
        PlaceInView(parent, 0, 0);
    }
    ~FakeSetup() override { fEvents.push_back("~setup"); }
    Zorbine::Window* GetWindowPtr() override { return nullptr; }
    Zorbine::RequestHandler* GetRequestHandler() override { return this; }
    Zorbine::View* GetView() override { return this; }
    void Connect() override { fEvents.push_back("connect setup"); }
    Events& fEvents;
};

class FakeFactory : public ConsoleWindowFactory
{
public:
    explicit FakeFactory(Events& events) : fEvents(events) {}
    ConsoleUI* MakeConsoleView(ConsoleFamily family, Zorbine::RequestHandler* successor, Device*,
                               Zorbine::View* parent, WindowManagerClient*, DeviceControllerClient*,
                               unsigned long strips) override
    {
        static char const* const names[] = {"effects", "classic", "usb"};
        fEvents.push_back(std::string("console ") + names[int(family)] + " " + std::to_string(strips));
        if (fThrow)
            throw std::runtime_error("console view failed");
        fConsole = new FakeConsole(fEvents, successor, parent);
        if (fRealPopups)
            fConsole->fPopups = std::make_unique<ConsolePopups>(fConsole, family);
        return fConsole;
    }
    AnalysisWindowView* MakeAnalysisView(eWindowCommand which, Zorbine::RequestHandler* successor,
                                         Zorbine::View* parent, Zorbine::Size size, Device*,
                                         WindowManagerClient*, KQEQAnalysisController*) override
    {
        fEvents.push_back("analysis " + std::to_string(which) + " " + std::to_string(int(size.width)) + "x" +
                          std::to_string(int(size.height)));
        return new FakeAnalysis(fEvents, which, successor, parent);
    }
    TunerWindow* MakeTuner(Zorbine::RequestHandler*, DeviceControllerClient*,
                           Zorbine::Window::WindowEventClient& owner, UString const& title,
                           UString const&) override
    {
        fTuner = new OwnWindow(fEvents, "tuner", owner, title);
        return fTuner;
    }
    ConsoleWindow* MakeSetupPane(SetupPaneKind kind, Zorbine::RequestHandler* successor, Device*,
                                 Zorbine::View* parent, WindowManagerClient*,
                                 DeviceControllerClient*) override
    {
        fEvents.push_back(kind == SetupPaneKind::kNapril ? "setup napril" : "setup napril II");
        return new FakeSetup(fEvents, successor, parent);
    }
    ConsoleWindow* MakeFirmwareUpdater(Zorbine::RequestHandler*, DeviceControllerClient*,
                                       WindowManagerClient&,
                                       Zorbine::Window::WindowEventClient& owner) override
    {
        fUpdater = new OwnWindow(fEvents, "updater", owner, U("Update"));
        return fUpdater;
    }
    Events& fEvents;
    bool fThrow = false;
    bool fRealPopups = false;        // consoles hold their family's real pop-ups
    FakeConsole* fConsole = nullptr; // the last made (not owned)
    OwnWindow* fTuner = nullptr;
    OwnWindow* fUpdater = nullptr;
};

// Records what the window manager tells its controller.
class WindowsClient : public StubControllerClient
{
public:
    explicit WindowsClient(Events& events) : fEvents(events) {}
    // Kept apart: the platform reports activation changes of its own as windows come and go.
    void WindowActivationChanged(bool active) override
    {
        fActivations.push_back(active ? "activated" : "deactivated");
    }
    void WindowClosedNotification() override { fEvents.push_back("closed"); }
    Events& fEvents;
    Events fActivations;
};

} // namespace wmtest
