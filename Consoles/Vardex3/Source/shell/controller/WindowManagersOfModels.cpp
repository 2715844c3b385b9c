// The window managers of the earlier FireWire, Glendo and PCI models and of the two USB models.
#include "controller/WindowManagers.h"

// ---- the classic console

void WindowManagerLegacy::OpenConsoleUI()
{
    OpenConsole(ConsoleFamily::kClassic, 1, kNonChannelsConsoleWidth, kConsoleHeight, false);
}

void WindowManagerLegacy::Resize(ConsoleUI* view, unsigned long width)
{
    ResizeConsole(view, width, kConsoleHeight);
}

void WindowManagerLegacy::GetWindowDescriptionList(std::vector<WindowDescription>& list)
{
    DescribeWindows(list, kConsoleWindowCommand, false);
}

void WindowManagerGlendo::GetWindowDescriptionList(std::vector<WindowDescription>& list)
{
    DescribeWindows(list, kTunerWindowCommand, false);
}

// ---- the USB family

void WindowManagerNapril::OpenConsoleUI()
{
    OpenConsole(ConsoleFamily::kUSB, kMinStrips, kConsoleFixedWidth,
                WindowManagerWithAnalysisWindows::kConsoleHeight, true);
}

void WindowManagerNapril::GetWindowDescriptionList(std::vector<WindowDescription>& list)
{
    DescribeWindows(list, kSetupWindowCommand, true);
}

WindowManagerNapril::~WindowManagerNapril()
{
    CloseFirmwareUpdateWindow();
}

void WindowManagerNapril::OpenFirmwareUpdateWindow()
{
    // MakeActive opens a new updater only when the former one's window is gone; that one goes.
    CloseFirmwareUpdateWindow();
    std::unique_ptr<ConsoleWindow> updater(fFactory.MakeFirmwareUpdater(this, fClient, *this, *this));
    if (!updater)
        return;
    updater->Open();
    EnterInMap(kFirmwareUpdateWindowCommand, updater.release(), true);
}

void WindowManagerNapril::CloseFirmwareUpdateWindow()
{
    std::unique_ptr<ConsoleWindow> updater(TakeFromMap(kFirmwareUpdateWindowCommand));
    if (updater)
        updater->Close();
}

void WindowManagerNaprilII::OpenConsoleUI()
{
    OpenConsole(ConsoleFamily::kUSB, kMinStrips, kConsoleFixedWidth, kConsoleHeight, true);
}

void WindowManagerNaprilII::GetWindowDescriptionList(std::vector<WindowDescription>& list)
{
    DescribeWindows(list, kSetupWindowCommand, true);
}

void WindowManagerNaprilII::OpenSetupWindow()
{
    OpenSetup(SetupPaneKind::kNaprilII);
}
