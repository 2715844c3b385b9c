#pragma once
// The USB windows as the window managers' factory makes them: the setup pane of either Napril
// model and the first model's firmware updater. A program's factory derives from this one to
// make them; every other kind of window it answers as the plain factory does (none).
#include "controls/ConsoleWindows.h"

class USBWindowFactory : public ConsoleWindowFactory
{
public:
    ConsoleWindow* MakeSetupPane(SetupPaneKind kind, Zorbine::RequestHandler* successor, Device* device,
                                 Zorbine::View* parent, WindowManagerClient* windows,
                                 DeviceControllerClient* client) override;
    ConsoleWindow* MakeFirmwareUpdater(Zorbine::RequestHandler* successor, DeviceControllerClient* client,
                                       WindowManagerClient& windows,
                                       Zorbine::Window::WindowEventClient& owner) override;
};
