/*
 * Holds the default factory, whose Make calls all answer null, and the process-wide pointer to the
 * factory in force. Current and SetCurrent both reach that pointer through CurrentFactory. It is
 * never null: it starts at the factory that makes nothing, and SetCurrent turns a null argument
 * back into that one, so Current dereferences it unchecked.
 */
#include "controls/ConsoleWindows.h"

ConsoleUI* ConsoleWindowFactory::MakeConsoleView(ConsoleFamily, Zorbine::RequestHandler*, Device*,
                                                 Zorbine::View*, WindowManagerClient*,
                                                 DeviceControllerClient*, unsigned long)
{
    return nullptr;
}

AnalysisWindowView* ConsoleWindowFactory::MakeAnalysisView(eWindowCommand, Zorbine::RequestHandler*,
                                                           Zorbine::View*, Zorbine::Size, Device*,
                                                           WindowManagerClient*, KQEQAnalysisController*)
{
    return nullptr;
}

TunerWindow* ConsoleWindowFactory::MakeTuner(Zorbine::RequestHandler*, DeviceControllerClient*,
                                             Zorbine::Window::WindowEventClient&, UString const&,
                                             UString const&)
{
    return nullptr;
}

ConsoleWindow* ConsoleWindowFactory::MakeSetupPane(SetupPaneKind, Zorbine::RequestHandler*, Device*,
                                                   Zorbine::View*, WindowManagerClient*,
                                                   DeviceControllerClient*)
{
    return nullptr;
}

ConsoleWindow* ConsoleWindowFactory::MakeFirmwareUpdater(Zorbine::RequestHandler*, DeviceControllerClient*,
                                                         WindowManagerClient&,
                                                         Zorbine::Window::WindowEventClient&)
{
    return nullptr;
}

namespace
{
ConsoleWindowFactory& MakesNothing()
{
    // Built on the first call, so a factory may be registered during static initialisation of
    // another source file, whatever the order.
    static ConsoleWindowFactory nothing;
    return nothing;
}

// Returns the pointer by reference so that SetCurrent can assign through it.
ConsoleWindowFactory*& CurrentFactory()
{
    static ConsoleWindowFactory* current = &MakesNothing();
    return current;
}
} // namespace

ConsoleWindowFactory& ConsoleWindowFactory::Current()
{
    return *CurrentFactory();
}

ConsoleWindowFactory* ConsoleWindowFactory::SetCurrent(ConsoleWindowFactory* factory)
{
    ConsoleWindowFactory* former = CurrentFactory();
    // Only the address is kept and nothing is deleted, so a registered factory must stay alive
    // until another replaces it.
    CurrentFactory() = factory != nullptr ? factory : &MakesNothing();
    return former;
}
