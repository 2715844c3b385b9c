#pragma once
// The channel-names application: its window preferences ("window": width, height, xpos, ypos),
// its Edit menu with Copy and Paste for the channel-name boxes, and its one window.
#include "UI/Application.h"
#include "UI/OSMenuHandle.h"

class CNConsole;

class CNApp : public Zorbine::Application
{
public:
    // The edit menu's commands: group 1 (Edit) in the high 16 bits, Copy 4 and Paste 5.
    static constexpr unsigned long kCopyCommand = 65540, kPasteCommand = 65541;
    static constexpr long kDefaultWidth = 600, kDefaultHeight = 400;

    explicit CNApp(PlatformParameters const& params);
    ~CNApp() override;

    void SavePrefs(unsigned long w, unsigned long h, unsigned long x, unsigned long y);
    void Quit() override;
    void FinishedLaunching() override;
    unsigned long GetNumMenuBarMenus() override;
    Zorbine::OSMenuHandle GetNthMenuBarMenu(unsigned long n) override;

    CNConsole* GetConsole() const { return fConsole; }
    Zorbine::OSMenuHandle const& GetEditMenu() const { return fEditMenu; }

private:
    CNConsole* fConsole = nullptr;
    Zorbine::OSMenuHandle fEditMenu;
};
