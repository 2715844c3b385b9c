#pragma once
// Brannock, the surface setup application: it registers the pane classes of its window, opens the
// window at start-up and turns the event loop until it is asked to quit; its window is destroyed
// with it.
#include "PowerPlant/LCommander.h"
#include "PowerPlant/LEventDispatcher.h"

class CnslWindow;

class CBasicApp : public LCommander
{
public:
    static constexpr CommandT cmd_Quit = 10;

    CBasicApp();
    ~CBasicApp() override;

    static void RegisterClasses();
    // Opens the window (shown) when there is none; raises 'nilP' when the layout does not make a
    // CnslWindow.
    void StartUp();
    bool ObeyCommand(CommandT command, void* param) override;
    // One turn of the event loop.
    void ProcessNextEvent();
    bool IsQuitting() const { return quitting; }
    CnslWindow* GetWindow() const { return window; }
    // Where the loop takes its events (tests: their own).
    void SetEventSource(LEventDispatcher::EventSource source) { eventSource = std::move(source); }

private:
    CnslWindow* window = nullptr;
    bool quitting = false;
    LEventDispatcher::EventSource eventSource;
};

// The window's layout, made the class library's layout 128.
void UseBrannockLayouts();
