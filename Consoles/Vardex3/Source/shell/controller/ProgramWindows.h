#pragma once
// The window contents the console program makes: the effects console, the tuner window, the
// analysis windows (oscilloscope, X-Y scope, phase, spectral), and the factory that the program's
// window managers use. A kind of window the factory does not make answers null, and that window
// does not open.
#include "controls/ConsoleWindows.h"
#include "hub/PhaseWindow.h"
#include "hub/ScopeWindow.h"
#include "hub/ScopeWindowXY.h"
#include "pages/SpectralWindow.h"
#include "tuner/TunerPlugin.h"
#include "usbui/USBWindowFactory.h"

// The tuner as the window manager tracks it: a TunerPlugin whose owner is this object, which
// answers the title and preference domain it was given and passes the window's events on to the
// window manager.
class TunerConsoleWindow : public TunerWindow, public TunerWindowOwner
{
public:
    TunerConsoleWindow(Zorbine::RequestHandler* successor, DeviceControllerClient* client,
                       Zorbine::Window::WindowEventClient& owner, UString title, UString preferenceSet);
    // Closes a window that is still open before the tuner goes.
    ~TunerConsoleWindow() override;
    TunerConsoleWindow(TunerConsoleWindow const&) = delete;
    TunerConsoleWindow& operator=(TunerConsoleWindow const&) = delete;

    // TunerWindow
    void Open() override { fTuner.Open(); }
    void Close() override { fTuner.Close(); }
    void Start() override { fTuner.Start(); }
    Zorbine::Window* GetWindowPtr() override { return fTuner.GetWindowPtr(); }
    Zorbine::RequestHandler* GetRequestHandler() override { return fTuner.GetRequestHandler(); }
    Zorbine::View* GetView() override { return fTuner.GetView(); }

    // TunerWindowOwner
    UString GetWindowTitle() const override { return fTitle; }
    UString GetPrefDomain() const override { return fPreferenceSet; }
    void WindowClosedNotification(Zorbine::Window* window) override;
    void DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override;
    void WindowActivationChanged(Zorbine::Window* window, bool active) override;
    void WindowVisiblilityChanged(Zorbine::Window* window, bool visible) override;
    void WindowSizeChanged(Zorbine::Window* window, Zorbine::Rect rootRect) override;

    TunerPlugin& GetTuner() { return fTuner; }

private:
    Zorbine::Window::WindowEventClient& fOwner;
    const UString fTitle;
    const UString fPreferenceSet;
    TunerPlugin fTuner;
};

// An analysis window's contents (a window on the analysis window frame) as the window manager
// tracks an analysis window.
template <class W> class FrameWindowView : public AnalysisWindowView
{
public:
    FrameWindowView(Zorbine::RequestHandler* successor, Zorbine::View* parent, Zorbine::Size size,
                    Device* device, WindowManagerClient* windows, KQEQAnalysisController* hub)
        : fWindow(successor, parent, size, device, windows, hub)
    {
    }
    Zorbine::RequestHandler* GetRequestHandler() override { return &fWindow; }
    Zorbine::View* GetView() override { return fWindow.GetView(); }
    void Connect() override { fWindow.Connect(); }
    W& GetWindow() { return fWindow; }

private:
    W fWindow;
};
using XYPlotWindowView = FrameWindowView<ScopeWindowXY>;

// The oscilloscope window, whose measuring readout names the note of the interval between its rulers.
template <>
FrameWindowView<ScopeWindow>::FrameWindowView(Zorbine::RequestHandler* successor, Zorbine::View* parent,
                                              Zorbine::Size size, Device* device,
                                              WindowManagerClient* windows, KQEQAnalysisController* hub);

// The classic console view (the earlier FireWire models, the Glendo and Fenno, the card system).
ConsoleUI* MakeClassicConsoleView(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                                  WindowManagerClient* windows, DeviceControllerClient* client,
                                  unsigned long strips);

class ProgramWindowFactory : public USBWindowFactory
{
public:
    // The effects interfaces' console (ConsoleUIKarvomk3), the classic family's and the USB family's
    // (ConsoleUINapril). The USB setup panes and the firmware updater come from USBWindowFactory.
    ConsoleUI* MakeConsoleView(ConsoleFamily family, Zorbine::RequestHandler* successor, Device* device,
                               Zorbine::View* parent, WindowManagerClient* windows,
                               DeviceControllerClient* client, unsigned long strips) override;
    // The spectrum window (1), the oscilloscope (2), the X-Y plot (3) and the phase window (4).
    AnalysisWindowView* MakeAnalysisView(eWindowCommand which, Zorbine::RequestHandler* successor,
                                         Zorbine::View* parent, Zorbine::Size size, Device* device,
                                         WindowManagerClient* windows, KQEQAnalysisController* hub) override;
    TunerWindow* MakeTuner(Zorbine::RequestHandler* successor, DeviceControllerClient* client,
                           Zorbine::Window::WindowEventClient& owner, UString const& title,
                           UString const& preferenceSet) override;
};

// Makes the program's factory the current one for its lifetime and restores the former one.
class ProgramWindows
{
public:
    ProgramWindows() : fFormer(ConsoleWindowFactory::SetCurrent(&fFactory)) {}
    ~ProgramWindows() { ConsoleWindowFactory::SetCurrent(fFormer); }
    ProgramWindows(ProgramWindows const&) = delete;
    ProgramWindows& operator=(ProgramWindows const&) = delete;

private:
    ProgramWindowFactory fFactory;
    ConsoleWindowFactory* fFormer;
};
