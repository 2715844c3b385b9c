#pragma once
// A top-level window with one content view, into which the program places its views. Window
// events (close box, activation, showing and hiding, size changes, keyboard text that no focused
// view consumed) go to the WindowEventClient of the window's owner.
#include "UI/UITypes.h"
#include "UString/UString.h"

#include <memory>

namespace Zorbine
{

class View;

class Window
{
public:
    class WindowEventClient
    {
    public:
        virtual void WindowClosedNotification(Window* window) = 0;
        virtual void DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode);
        virtual void WindowActivationChanged(Window* window, bool active);
        virtual void WindowVisiblilityChanged(Window* window, bool visible);
        virtual void WindowSizeChanged(Window* window, Rect rootRect);
    };

    // Creation flags; other bits are ignored.
    enum : unsigned long
    {
        kWindowFrameless = 0x01,
        kWindowResizable = 0x02,
        kWindowFloating = 0x08,
        kWindowFullScreen = 0x20
    };

    class WindowData;

    // A hidden window with a content area of width x height, centred on the main screen (a
    // full-screen window covers the main screen). The caller owns it. Platform failures are thrown
    // as long statuses.
    static Window* Create(WindowEventClient& client, UString const& title, unsigned long width,
                          unsigned long height, unsigned long flags);
    // Deletes the window; null is allowed.
    static void DestroyWindow(Window* window);

    virtual ~Window();
    Window(Window const&) = delete;
    Window& operator=(Window const&) = delete;

    // The content view.
    View* GetRootView() const;

    // These do nothing on a full-screen window.
    void Activate();
    void SetWindowTitle(UString const& title);
    void EnableCloseButton(bool enable);
    void ShowHide(bool show);
    void Resize(unsigned long width, unsigned long height);
    // Moves the content area's top-left corner to the screen point; with `constrain` the window is
    // then moved onto the screen so that it is visible.
    void MoveTo(Point const& p, bool constrain);
    void SetWindowFrameOrigin(Point const& p, bool constrain);

    // The content area in screen coordinates.
    Rect GetRect() const;
    Rect GetWindowFrameRect() const;
    bool IsActive() const;
    // True when the window has its platform window and that is shown.
    bool IsVisible() const;

private:
    Window(WindowEventClient& client, UString const& title, unsigned long width, unsigned long height,
           unsigned long flags);

    std::unique_ptr<WindowData> fData;
    WindowEventClient* fClient;
};

} // namespace Zorbine
