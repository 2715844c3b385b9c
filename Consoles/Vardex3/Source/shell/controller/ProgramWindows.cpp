#include "controller/ProgramWindows.h"

TunerConsoleWindow::TunerConsoleWindow(Zorbine::RequestHandler* successor, DeviceControllerClient* client,
                                       Zorbine::Window::WindowEventClient& owner, UString title,
                                       UString preferenceSet)
    : fOwner(owner), fTitle(std::move(title)), fPreferenceSet(std::move(preferenceSet)),
      fTuner(successor, client, *this)
{
}

TunerConsoleWindow::~TunerConsoleWindow()
{
    if (fTuner.GetWindowPtr() != nullptr)
        fTuner.Close();
}

void TunerConsoleWindow::WindowClosedNotification(Zorbine::Window* window)
{
    fOwner.WindowClosedNotification(window);
}

void TunerConsoleWindow::DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode)
{
    fOwner.DoTextInput(text, modifiers, charCode);
}

void TunerConsoleWindow::WindowActivationChanged(Zorbine::Window* window, bool active)
{
    fOwner.WindowActivationChanged(window, active);
}

void TunerConsoleWindow::WindowVisiblilityChanged(Zorbine::Window* window, bool visible)
{
    fOwner.WindowVisiblilityChanged(window, visible);
}

void TunerConsoleWindow::WindowSizeChanged(Zorbine::Window* window, Zorbine::Rect rootRect)
{
    fOwner.WindowSizeChanged(window, rootRect);
}

TunerWindow* ProgramWindowFactory::MakeTuner(Zorbine::RequestHandler* successor,
                                             DeviceControllerClient* client,
                                             Zorbine::Window::WindowEventClient& owner, UString const& title,
                                             UString const& preferenceSet)
{
    return new TunerConsoleWindow(successor, client, owner, title, preferenceSet);
}

AnalysisWindowView* ProgramWindowFactory::MakeAnalysisView(eWindowCommand which,
                                                           Zorbine::RequestHandler* successor,
                                                           Zorbine::View* parent, Zorbine::Size size,
                                                           Device* device, WindowManagerClient* windows,
                                                           KQEQAnalysisController* hub)
{
    if (which == kXYPlotCommand)
        return new XYPlotWindowView(successor, parent, size, device, windows, hub);
    return nullptr;
}
