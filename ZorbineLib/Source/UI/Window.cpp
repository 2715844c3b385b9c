// Windows on the platform's compositing windows: the platform root view wrapped in a View, with
// the framework's content view placed in it.
#include "UI/Window.h"

#include "Base/Log.h"
#include "UI/TextInputEvent.h"
#include "UI/UIErrors.h"
#include "UI/View.h"

#include <CoreFoundation/CFString.h>
#include <Carbon/Carbon.h>

namespace Zorbine
{

namespace
{

// Every kind listed here reaches HandleEvent, so a new case there also needs an entry here. The
// platform sends the bounds event for moves as well as for size changes.
EventTypeSpec const kWindowEvents[] = {
    {kEventClassWindow, kEventWindowClose},
    {kEventClassWindow, kEventWindowActivated},
    {kEventClassWindow, kEventWindowDeactivated},
    {kEventClassWindow, kEventWindowShown},
    {kEventClassWindow, kEventWindowHidden},
    {kEventClassWindow, kEventWindowBoundsChanged},
    {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
};

// The standard handler attribute gives the window its default platform behaviour; HandleEvent
// relies on it whenever it returns eventNotHandledErr.
constexpr WindowAttributes kStandardAttributes =
    kWindowCloseBoxAttribute | kWindowCollapseBoxAttribute | kWindowCompositingAttribute |
    kWindowStandardHandlerAttribute | kWindowInWindowMenuAttribute;
constexpr WindowAttributes kFramelessAttributes =
    kWindowNoTitleBarAttribute | kWindowCompositingAttribute | kWindowStandardHandlerAttribute;
constexpr long kFullScreenOptions = fullScreenHideCursor | fullScreenAllowEvents |
                                    fullScreenDontSwitchMonitorResolution | fullScreenCaptureDisplay |
                                    fullScreenCaptureAllDisplays; // 0x73

// The window calls take 16-bit coordinates. Only the low 16 bits survive, so 40000 would become
// -25536; callers have to stay within -32768 to 32767.
short To16(long v)
{
    return static_cast<short>(v);
}

} // namespace

// These callbacks are optional for a client and do nothing by default; only the close notification
// must be implemented.
void Window::WindowEventClient::DoTextInput(UString const&, unsigned long, unsigned char) {}
void Window::WindowEventClient::WindowActivationChanged(Window*, bool) {}
void Window::WindowEventClient::WindowVisiblilityChanged(Window*, bool) {}
void Window::WindowEventClient::WindowSizeChanged(Window*, Rect) {}

// The root view (the window's platform root view, wrapped) and the window's platform state.
class Window::WindowData : public View
{
public:
    // A null full-screen state marks an ordinary window. That difference later decides how the
    // platform window is disposed of and which Window methods have an effect.
    WindowData(Window* owner, WindowRef window, Ptr fullScreenState)
        : View(HIViewGetRoot(window)), fOwner(owner), fWindow(window), fHandler(nullptr),
          fFullScreenState(fullScreenState), fAlive(std::make_shared<bool>(true))
    {
    }
    // HandleEvent may still be running further up the stack; its own copy of the pointer keeps the
    // flag readable after this object is gone.
    ~WindowData() override { *fAlive = false; }

    // No C++ exception may pass through the platform's C event dispatcher, so a failure is
    // reported as an event not handled.
    static OSStatus EventCallback(EventHandlerCallRef, EventRef event, void* userData)
    {
        try
        {
            return static_cast<WindowData*>(userData)->HandleEvent(event);
        }
        catch (...)
        {
            return eventNotHandledErr;
        }
    }

    OSStatus HandleEvent(EventRef event);

    Window* fOwner;
    WindowRef fWindow;
    EventHandlerRef fHandler;
    std::unique_ptr<View> fContentView;
    Ptr fFullScreenState;
    std::shared_ptr<bool> fAlive; // false once the window object is gone
};

// A client callback, or a view reacting to an event, may delete the window and this object with
// it. The owner, client and flag are therefore copied to locals first, and after such a call
// members are used only once *alive has been checked.
OSStatus Window::WindowData::HandleEvent(EventRef event)
{
    Window* owner = fOwner;
    WindowEventClient* client = owner->fClient;
    std::shared_ptr<bool> alive = fAlive;
    if (GetEventClass(event) == kEventClassWindow)
    {
        // An event whose direct object is missing or is some other window is passed on untouched.
        WindowRef target = nullptr;
        if (GetEventParameter(event, kEventParamDirectObject, typeWindowRef, nullptr, sizeof(target), nullptr,
                              &target) != noErr ||
            target != fWindow)
        {
            return eventNotHandledErr;
        }
        switch (GetEventKind(event))
        {
        case kEventWindowDeactivated:
            // The content view cannot take the focus: asking for it ends the focus of the view
            // holding it.
            fContentView->EnableKeyFocus(true);
            // Ending the focus can run view code that deletes the window, in which case the client
            // is not called.
            if (*alive)
            {
                client->WindowActivationChanged(owner, false);
            }
            break;
        case kEventWindowActivated:
            client->WindowActivationChanged(owner, true);
            break;
        case kEventWindowShown:
        case kEventWindowHidden:
            client->WindowVisiblilityChanged(owner, GetEventKind(event) == kEventWindowShown);
            break;
        case kEventWindowBoundsChanged:
        {
            // The client is told the root view's rectangle (title bar included); the content view
            // takes the window's content, below the title bar.
            client->WindowSizeChanged(owner, GetRect());
            // Only the size is updated; the content view keeps the offset below the title bar that
            // the constructor gave it. With a 22-pixel title bar and 400 x 300 of content, it
            // becomes 400 x 300 and stays at y = 22.
            if (*alive)
            {
                Rect const content = owner->GetRect();
                fContentView->SetDimensions(content.width, content.height);
            }
            break;
        }
        case kEventWindowClose:
            // If the client keeps the Window object, the unhandled status lets the standard
            // handler dispose of the platform window. fWindow then no longer refers to a window,
            // which is what the IsValidWindowPtr tests in the other methods detect.
            client->WindowClosedNotification(owner);
            // The owner deleted the window (and disposed of the platform window): nothing is left
            // for the standard close handling.
            return *alive ? OSStatus(eventNotHandledErr) : OSStatus(noErr);
        default:
            break;
        }
        // The window events stay unhandled even after the client was told, so the platform's own
        // processing still takes place.
        return eventNotHandledErr;
    }
    if (GetEventClass(event) == kEventClassTextInput &&
        GetEventKind(event) == kEventTextInputUnicodeForKeyEvent)
    {
        // The view holding the keyboard focus listens on the application's target.
        if (SendEventToEventTarget(event, GetApplicationEventTarget()) == noErr)
        {
            return noErr;
        }
        if (!*alive)
        {
            return noErr;
        }
        UString text;
        unsigned long modifiers = 0;
        unsigned char charCode = 0;
        ReadTextInputEvent(event, text, modifiers, charCode);
        // Unclaimed text goes to the client only while this window is frontmost and visible.
        // Otherwise the event is left unhandled.
        if (FrontWindow() == fWindow && IsWindowVisible(fWindow))
        {
            client->DoTextInput(text, modifiers, charCode);
            return noErr;
        }
    }
    return eventNotHandledErr;
}

Window* Window::Create(WindowEventClient& client, UString const& title, unsigned long width,
                       unsigned long height, unsigned long flags)
{
    return new Window(client, title, width, height, flags);
}

void Window::DestroyWindow(Window* window)
{
    delete window;
}

Window::Window(WindowEventClient& client, UString const& title, unsigned long width, unsigned long height,
               unsigned long flags)
    : fClient(&client)
{
    WindowRef window = nullptr;
    Ptr fullScreenState = nullptr;
    // Full screen takes precedence: the frameless, resizable and floating flags are not looked at,
    // and the requested width and height are replaced by the size actually obtained.
    if ((flags & kWindowFullScreen) != 0)
    {
        short w = 0, h = 0;
        ZORBINE_REQUIRE_NOERR(
            BeginFullScreen(&fullScreenState, nullptr, &w, &h, &window, nullptr, kFullScreenOptions));
        ::Rect content{};
        if (GetWindowBounds(window, kWindowContentRgn, &content) == noErr)
        {
            width = static_cast<unsigned long>(content.right - content.left);
            height = static_cast<unsigned long>(content.bottom - content.top);
        }
        else
        {
            width = static_cast<unsigned long>(w);
            height = static_cast<unsigned long>(h);
        }
    }
    else
    {
        // The flags combine: 0x0A (floating and resizable) gives a floating window with the
        // standard title bar attributes plus resizing.
        WindowAttributes attributes =
            (flags & kWindowFrameless) != 0 ? kFramelessAttributes : kStandardAttributes;
        if ((flags & kWindowResizable) != 0)
        {
            attributes |= kWindowResizableAttribute;
        }
        WindowClass windowClass =
            (flags & kWindowFloating) != 0 ? kFloatingWindowClass : kDocumentWindowClass;
        ::Rect content{0, 0, To16(long(height)), To16(long(width))};
        // The platform rectangle is ordered top, left, bottom, right, so 640 x 480 is passed as
        // {0, 0, 480, 640}. Its position is provisional, since the window is centred further down.
        ZORBINE_REQUIRE_NOERR(CreateNewWindow(windowClass, attributes, &content, &window));
    }
    // Whatever fails from here on leaves no window behind.
    auto discard = [&]
    {
        // The views go before the platform window they belong to. A full-screen window is disposed
        // of by EndFullScreen and must not also be passed to DisposeWindow.
        fData.reset();
        if (fullScreenState != nullptr)
        {
            EndFullScreen(fullScreenState, 0);
        }
        else
        {
            DisposeWindow(window);
        }
    };
    // The destructor does not run for an object whose constructor throws, so the catch block has
    // to do all the cleaning up.
    try
    {
        ::Rect titleBar{};
        // The title bar's height becomes the content view's offset in the root view: a top of 100
        // and a bottom of 122 place it at y = 22.
        ZORBINE_REQUIRE_NOERR(GetWindowBounds(window, kWindowTitleBarRgn, &titleBar));
        long t = titleBar.top, b = titleBar.bottom;
        fData = std::make_unique<WindowData>(this, window, fullScreenState);
        fData->fContentView = std::make_unique<View>();
        // The handler receives a raw pointer to fData and uses fContentView without a test, so
        // both must exist before it is installed.
        ZORBINE_REQUIRE_NOERR(InstallEventHandler(GetWindowEventTarget(window), WindowData::EventCallback,
                                                  std::size(kWindowEvents), kWindowEvents, fData.get(),
                                                  &fData->fHandler));
        View* content = fData->fContentView.get();
        content->PlaceInView(fData.get(), 0, float(b - t));
        content->SetDimensions(float(width), float(height));
        content->ShowHide(true);
        if (fullScreenState == nullptr)
        {
            SetWindowTitle(title);
            RepositionWindow(window, nullptr, kWindowCenterOnMainScreen);
        }
    }
    catch (...)
    {
        // The handler has to go before discard() frees the data it points to. It may not have been
        // installed yet if an earlier step failed.
        if (fData != nullptr && fData->fHandler != nullptr)
        {
            RemoveEventHandler(fData->fHandler);
            fData->fHandler = nullptr;
        }
        discard();
        throw;
    }
}

Window::~Window()
{
    if (fData == nullptr)
    {
        return;
    }
    // With the handler removed first, events caused by disposing of the window no longer reach
    // HandleEvent or the client.
    if (fData->fHandler != nullptr)
    {
        RemoveEventHandler(fData->fHandler);
    }
    if (fData->fFullScreenState != nullptr)
    {
        EndFullScreen(fData->fFullScreenState, 0);
    }
    else if (IsValidWindowPtr(fData->fWindow))
    {
        DisposeWindow(fData->fWindow);
    }
    // The content view is deleted while the root view it was placed in is still wrapped.
    fData->fContentView.reset();
    fData.reset();
}

View* Window::GetRootView() const
{
    // This is the content view, not the wrapped platform root view. The window keeps ownership, so
    // the pointer must not be deleted or used after the window is gone.
    return fData != nullptr ? fData->fContentView.get() : nullptr;
}

void Window::Activate()
{
    if (fData == nullptr || fData->fFullScreenState != nullptr || !IsValidWindowPtr(fData->fWindow))
    {
        return;
    }
    // Selecting the window brings it to the front; the client learns of the activation through the
    // resulting event, not from here.
    SelectWindow(fData->fWindow);
}

void Window::SetWindowTitle(UString const& title)
{
    if (fData == nullptr || fData->fFullScreenState != nullptr || !IsValidWindowPtr(fData->fWindow))
    {
        return;
    }
    CFStringRef string = UStringToCF(title);
    SetWindowTitleWithCFString(fData->fWindow, string);
    // The string reference is owned here, so it is released once the title has been set.
    CFRelease(string);
}

void Window::EnableCloseButton(bool enable)
{
    if (fData == nullptr || fData->fFullScreenState != nullptr || !IsValidWindowPtr(fData->fWindow))
    {
        return;
    }
    if (enable)
    {
        // The second argument lists attributes to add, the third those to remove.
        ChangeWindowAttributes(fData->fWindow, kWindowCloseBoxAttribute, 0);
    }
    else
    {
        ChangeWindowAttributes(fData->fWindow, 0, kWindowCloseBoxAttribute);
    }
}

void Window::ShowHide(bool show)
{
    if (fData == nullptr || fData->fFullScreenState != nullptr || !IsValidWindowPtr(fData->fWindow))
    {
        return;
    }
    // The content view's visibility is switched together with the window's. The client is notified
    // through the shown and hidden events.
    fData->fContentView->ShowHide(show);
    if (show)
    {
        ShowWindow(fData->fWindow);
    }
    else
    {
        HideWindow(fData->fWindow);
    }
}

void Window::Resize(unsigned long width, unsigned long height)
{
    if (fData == nullptr || fData->fFullScreenState != nullptr || !IsValidWindowPtr(fData->fWindow))
    {
        return;
    }
    // The content view is not sized here; the bounds event raised by this call makes HandleEvent
    // do it.
    SizeWindow(fData->fWindow, To16(long(width)), To16(long(height)), true);
}

void Window::MoveTo(Point const& p, bool constrain)
{
    if (fData == nullptr || fData->fFullScreenState != nullptr || !IsValidWindowPtr(fData->fWindow))
    {
        return;
    }
    // Fractions are cut off toward zero, so 10.7 becomes 10. The final false leaves the window's
    // place in the stacking order alone.
    MoveWindow(fData->fWindow, To16(long(p.x)), To16(long(p.y)), false);
    if (constrain)
    {
        // The structure region includes the title bar, so the frame as a whole is constrained, and
        // the window is moved even when it is too large to fit.
        ZORBINE_REQUIRE_NOERR(ConstrainWindowToScreen(fData->fWindow, kWindowStructureRgn,
                                                      kWindowConstrainMoveRegardlessOfFit, nullptr, nullptr));
    }
}

void Window::SetWindowFrameOrigin(Point const& p, bool constrain)
{
    MoveTo(p, constrain);
}

Rect Window::GetRect() const
{
    // Unlike the methods that change the window, this one also works in full screen. Once the
    // platform window is gone the result is an empty rectangle.
    if (fData == nullptr || !IsValidWindowPtr(fData->fWindow))
    {
        return Rect{};
    }
    ::Rect content{};
    ZORBINE_REQUIRE_NOERR(GetWindowBounds(fData->fWindow, kWindowContentRgn, &content));
    return Rect{float(content.left), float(content.top), float(content.right - content.left),
                float(content.bottom - content.top)};
}

Rect Window::GetWindowFrameRect() const
{
    // The frame here is the content area without the title bar, matching the point
    // SetWindowFrameOrigin takes.
    return GetRect();
}

bool Window::IsVisible() const
{
    return fData->fWindow != nullptr && IsValidWindowPtr(fData->fWindow) && IsWindowVisible(fData->fWindow);
}

bool Window::IsActive() const
{
    // Activity is judged by the window being frontmost at the time of the call, not by the last
    // activation event received.
    return fData != nullptr && IsValidWindowPtr(fData->fWindow) && FrontWindow() == fData->fWindow;
}

} // namespace Zorbine
