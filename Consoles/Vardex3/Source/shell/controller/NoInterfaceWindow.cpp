/*
 * Puts up a fixed-size window with one line of text chosen by a reason, and passes its closing on
 * to a callback. The object is both the window's event client and the view drawn inside it. The
 * text is looked up at each draw, so a new reason needs only a redraw.
 */
#include "controller/NoInterfaceWindow.h"

#include "controller/VardexConstants.h"

#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"

namespace
{
constexpr unsigned long kWidth = 680, kHeight = 64;
constexpr unsigned long kWindowOptions = 0; // a plain document window
constexpr float kMargin = 16;
constexpr unsigned long kPointSize = 13;
const Zorbine::RGBAColor kBackground{0.93f, 0.93f, 0.93f, 1};
const Zorbine::RGBAColor kText{0.1f, 0.1f, 0.1f, 1};
} // namespace

char const* NoInterfaceWindow::LineKey(Reason reason)
{
    switch (reason)
    {
    case kNoDriverHost:
        return "NoDriverHost";
    case kDriverHostGone:
        return "DriverHostGone";
    case kNoInterface:
        break;
    }
    // kNoInterface and a value outside the enum both end here, so the key is never null.
    return "NoInterface";
}

NoInterfaceWindow::NoInterfaceWindow(Reason reason, std::function<void()> quit)
    : fReason(reason), fQuit(std::move(quit))
{
    fWindow = Zorbine::Window::Create(*this, gAppName, kWidth, kHeight, kWindowOptions);
    PlaceInView(fWindow->GetRootView(), 0, 0);
    SetDimensions(float(kWidth), float(kHeight));
    ShowHide(true);
    fWindow->ShowHide(true);
    fWindow->Activate();
}

NoInterfaceWindow::~NoInterfaceWindow()
{
    // The view is a base of this object and outlives this body, so it leaves the root view before
    // the window is destroyed.
    RemoveFromSuperview();
    Zorbine::Window::DestroyWindow(fWindow);
}

void NoInterfaceWindow::SetReason(Reason reason)
{
    if (reason == fReason)
        return;
    fReason = reason;
    Inval();
}

UString NoInterfaceWindow::GetLine() const
{
    return Zorbine::LookupString(LineKey(fReason));
}

void NoInterfaceWindow::WindowClosedNotification(Zorbine::Window*)
{
    // Calling an empty std::function would throw, so a window made without a callback just closes.
    if (fQuit)
        fQuit();
}

void NoInterfaceWindow::DoDraw(Zorbine::DrawingContext& context)
{
    const Zorbine::Rect all = GetLocalRect();
    context.FillRect(all, kBackground);
    context.SetupFont(Zorbine::kFontRegular, kPointSize, kText);
    // With the view at its set width the text gets 680 - 2 * 16 = 648.
    context.DrawString(GetLine(), {kMargin, 0, all.width - 2 * kMargin, all.height}, Zorbine::kTextAlignLeft);
}
