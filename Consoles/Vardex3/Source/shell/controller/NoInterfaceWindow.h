#pragma once
// The console's window while it has no interface: it holds the menu bar (where the menu bar
// lives in each window) with the device list's File, Edit and an empty Devices menu, and one line
// saying why there is no interface. Closing it quits the console, as there is nothing else to show.
#include "UI/View.h"
#include "UI/Window.h"
#include "UString/UString.h"

#include <functional>

class NoInterfaceWindow : public Zorbine::Window::WindowEventClient, private Zorbine::View
{
public:
    // Why there is no interface: the key of the line shown.
    enum Reason
    {
        kNoInterface,   // a driver host serves, with no interface the console takes
        kNoDriverHost,  // no driver host answers
        kDriverHostGone // the driver host that served has gone, and its interfaces with it
    };
    static char const* LineKey(Reason reason);

    // A shown window with the reason's line; closing it calls quit.
    NoInterfaceWindow(Reason reason, std::function<void()> quit);
    ~NoInterfaceWindow() override;

    void SetReason(Reason reason);
    Reason GetReason() const { return fReason; }
    // The line shown, in the program's words.
    UString GetLine() const;
    Zorbine::Window* GetWindow() const { return fWindow; }

    // ^Zorbine::Window::WindowEventClient
    void WindowClosedNotification(Zorbine::Window* window) override;

private:
    // ^Zorbine::View
    void DoDraw(Zorbine::DrawingContext& context) override;

    Reason fReason;
    std::function<void()> fQuit;
    Zorbine::Window* fWindow = nullptr; // owned
};
