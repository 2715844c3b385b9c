/*
 * Makes the console views, analysis views and tuner windows that the window managers ask for,
 * choosing the class by family or command. The factory methods return objects made with plain new
 * and keep no pointer to them. The tuner's wrapper stands between the plugin and the window
 * manager: the plugin sees the wrapper as its owner, and the wrapper forwards window events to the
 * owner it was given.
 */
#include "controller/ProgramWindows.h"

#include "classic/ConsoleUILegacy.h"
#include "console/ConsoleUIKarvomk3.h"
#include "console/ConsoleUINapril.h"
#include "pages/FlyingEQReadout.h"

// fTuner is declared last, so the owner, title and preference set are ready before the plugin
// receives this object as its owner and can ask for them.
TunerConsoleWindow::TunerConsoleWindow(Zorbine::RequestHandler* successor, DeviceControllerClient* client,
                                       Zorbine::Window::WindowEventClient& owner, UString title,
                                       UString preferenceSet)
    : fOwner(owner), fTitle(std::move(title)), fPreferenceSet(std::move(preferenceSet)),
      fTuner(successor, client, *this)
{
}

TunerConsoleWindow::~TunerConsoleWindow()
{
    // A null window pointer means there is nothing to close. Closing here, while all members still
    // exist, lets a notification raised by it pass through to fOwner, which therefore has to
    // outlive this object.
    if (fTuner.GetWindowPtr() != nullptr)
        fTuner.Close();
}

void TunerConsoleWindow::WindowClosedNotification(Zorbine::Window* window)
{
    // The owner receives the window's pointer and not this object, so it has to tell its windows
    // apart by that pointer.
    fOwner.WindowClosedNotification(window);
}

void TunerConsoleWindow::DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode)
{
    // Unlike the other events this one carries no window, so the owner cannot tell from the call
    // where the text was typed.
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

ConsoleUI* ProgramWindowFactory::MakeConsoleView(ConsoleFamily family, Zorbine::RequestHandler* successor,
                                                 Device* device, Zorbine::View* parent,
                                                 WindowManagerClient* windows, DeviceControllerClient* client,
                                                 unsigned long strips)
{
    // Tested before the family, so without a device no view is built, and the caller sees the same
    // null as for a family that has no view here.
    if (device == nullptr)
        return nullptr;
    if (family == ConsoleFamily::kEffects)
        return new ConsoleUIKarvomk3(successor, device, parent, windows, client, strips);
    if (family == ConsoleFamily::kClassic)
        return MakeClassicConsoleView(successor, device, parent, windows, client, strips);
    if (family == ConsoleFamily::kUSB)
        return new ConsoleUINapril(successor, device, parent, windows, client, strips);
    return nullptr;
}

TunerWindow* ProgramWindowFactory::MakeTuner(Zorbine::RequestHandler* successor,
                                             DeviceControllerClient* client,
                                             Zorbine::Window::WindowEventClient& owner, UString const& title,
                                             UString const& preferenceSet)
{
    // The constructor takes both strings by value, so the wrapper holds its own and the caller's
    // need not live on.
    return new TunerConsoleWindow(successor, client, owner, title, preferenceSet);
}

// Only the oscilloscope needs extra set-up, so this constructor alone is specialised; the other
// analysis windows use the general one in the header. A parameter added there has to be added here
// too.
template <>
FrameWindowView<ScopeWindow>::FrameWindowView(Zorbine::RequestHandler* successor, Zorbine::View* parent,
                                              Zorbine::Size size, Device* device,
                                              WindowManagerClient* windows, KQEQAnalysisController* hub)
    : fWindow(successor, parent, size, device, windows, hub)
{
    fWindow.SetNoteNamer(
        [](double frequency)
        {
            // Works in two steps: the frequency becomes a note value in twelve-tone equal
            // temperament, and that value becomes text. The lambda captures nothing, so it can be
            // kept without depending on this view's lifetime.
            return FlyingEQReadout::ConvertNoteFloatToUString(
                FlyingEQReadout::ConvertFrequencyToNote12TET(frequency));
        });
}

AnalysisWindowView* ProgramWindowFactory::MakeAnalysisView(eWindowCommand which,
                                                           Zorbine::RequestHandler* successor,
                                                           Zorbine::View* parent, Zorbine::Size size,
                                                           Device* device, WindowManagerClient* windows,
                                                           KQEQAnalysisController* hub)
{
    switch (which)
    {
    case kScopeWindowCommand:
        // Runs the specialised constructor above, so the window already has its note namer when
        // the caller gets it.
        return new FrameWindowView<ScopeWindow>(successor, parent, size, device, windows, hub);
    case kXYPlotCommand:
        return new XYPlotWindowView(successor, parent, size, device, windows, hub);
    case kPhaseWindowCommand:
        return new FrameWindowView<PhaseWindow>(successor, parent, size, device, windows, hub);
    case kSpectralWindowCommand:
        return new FrameWindowView<SpectralWindow>(successor, parent, size, device, windows, hub);
    default:
        // A command outside the four cases gives null, which the caller has to expect.
        return nullptr;
    }
}

ConsoleUI* MakeClassicConsoleView(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                                  WindowManagerClient* windows, DeviceControllerClient* client,
                                  unsigned long strips)
{
    // The device is passed on as it comes: the null test is in MakeConsoleView, so code that calls
    // this function directly must make its own.
    return new ConsoleUILegacy(successor, device, parent, windows, client, strips);
}
