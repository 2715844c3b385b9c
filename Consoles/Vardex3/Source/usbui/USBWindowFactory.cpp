/*
 * Connects the window managers' factory interface to the concrete USB windows, so that callers
 * need not include the window classes. Setup panes are chosen by kind in MakeNaprilSetupPane,
 * while the updater is constructed here directly.
 */
#include "usbui/USBWindowFactory.h"

#include "usbui/NaprilFirmwareUpdater.h"
#include "usbui/NaprilSetupPanes.h"

ConsoleWindow* USBWindowFactory::MakeSetupPane(SetupPaneKind kind, Zorbine::RequestHandler* successor,
                                               Device* device, Zorbine::View* parent,
                                               WindowManagerClient* windows, DeviceControllerClient* client)
{
    return MakeNaprilSetupPane(kind, successor, device, parent, windows, client);
}

ConsoleWindow* USBWindowFactory::MakeFirmwareUpdater(Zorbine::RequestHandler* successor,
                                                     DeviceControllerClient* client,
                                                     WindowManagerClient& windows,
                                                     Zorbine::Window::WindowEventClient& owner)
{
    // The factory keeps no pointer to the new window, so its lifetime is up to the receiver.
    return new ConsoleUINaprilFirmwareUpdater(successor, client, windows, owner);
}
