/*
 * Lets a test see exactly what views and windows are told when injected events run through the
 * offscreen back end. Probe views and the window client append lines of the form "name: what" to
 * one shared log as their handlers are called. A test derives its fixture from Offscreen, places
 * probes in a window, injects events at points converted to screen coordinates and dispatches
 * them, then compares the log. The log lasts as long as the process, so it is cleared before each
 * test and between the steps of one. The probe's public flags decide what it supports and how it
 * reacts.
 */
#pragma once
// Views and windows driven through injected events on the offscreen back end.
#include "Canvas.h"
#include "UI/DrawingContext.h"
#include "UI/View.h"
#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <CoreFoundation/CFString.h>
#include <CoreGraphics/CGCairo.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace UITest
{

using Zorbine::DrawingContext;
using Zorbine::RGBAColor;

// One log shared by every probe and client, so that the order of calls across
// views shows.
inline std::vector<std::string>& Log()
{
    // Being local to an inline function, this is a single object for the whole program, made on
    // first use.
    static std::vector<std::string> log;
    return log;
}

// Streams print whole floats without decimals, so (5, 6) becomes "5,6"; the expected lines in the
// tests depend on this.
inline std::string Str(Zorbine::Point p)
{
    std::ostringstream s;
    s << p.x << "," << p.y;
    return s.str();
}

// A view that fills its bounds and records what it is told.
class Probe : public Zorbine::View
{
public:
    // The default fill has alpha 0, which makes the probe draw nothing at all.
    explicit Probe(std::string name, RGBAColor fill = RGBAColor{0, 0, 0, 0})
        : fName(std::move(name)), fFill(fill)
    {
    }

    // The answers follow the flags at the moment of asking, but the framework reads some of them
    // only when the view is placed. After changing the click, mouse position, transparent or
    // opaque flag, place the view again.
    bool SupportsFeature(ViewFeature f) override
    {
        switch (f)
        {
        case kViewFeatureClicks:
            return fClicks;
        case kViewFeatureKeyFocus:
            return fKeyFocus;
        case kViewFeatureMousePosition:
            return fMousePosition;
        case kViewFeatureTransparent:
            return fTransparent;
        case kViewFeatureOpaque:
            return fOpaque;
        }
        return false;
    }
    void DoDraw(DrawingContext& dc) override
    {
        // Read from the drawing context, so this is the product of the view's alpha and those of
        // its ancestors. It is noted even when nothing is filled.
        fDrawnAlpha = CGCairoContextGetAlpha(dc.GetDrawEventContextInfo());
        if (fFill.alpha > 0)
            dc.FillRect(GetLocalRect(), fFill);
    }
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override
    {
        // Logged before the throw below, so that a test can see the click arrived. A throwing
        // click also skips hiding the cursor.
        Add("click " + Str(p) + " m" + std::to_string(modifiers) + (doubleClick ? " double" : ""));
        if (fThrowOnClick)
            throw 42;
        if (fHideMouseOnClick)
            ShowMouse(false);
    }
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override
    {
        Add("track " + Str(p) + " m" + std::to_string(modifiers));
    }
    void DoMouseUp(unsigned long modifiers) override
    {
        Add("up m" + std::to_string(modifiers));
        // Undoes the hiding done in DoClick, so that a complete click leaves the cursor shown.
        if (fHideMouseOnClick)
            ShowMouse(true);
    }
    void DoMouseWheel(Zorbine::Point const&, unsigned long, long dx, long dy) override
    {
        Add("wheel " + std::to_string(dx) + "," + std::to_string(dy));
    }
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long) override
    {
        // Whatever is not a leave is logged as "pos", so entering and moving look the same in the
        // log.
        Add(std::string(info == kMouseLeft ? "leave " : "pos ") + Str(p));
    }
    void DoKeyFocusStateChanged(bool focus) override { Add(focus ? "focus on" : "focus off"); }
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override
    {
        Add("text [" + text.utf8_str() + "] " + std::to_string(charCode) + " m" + std::to_string(modifiers));
        // False passes the text on to the window's client.
        return fConsumeText;
    }

    void Add(std::string const& what) { Log().push_back(fName + ": " + what); }

    std::string fName;
    RGBAColor fFill;
    bool fClicks = true;
    bool fKeyFocus = false;
    bool fMousePosition = false;
    bool fConsumeText = true;
    bool fThrowOnClick = false;
    bool fHideMouseOnClick = false;
    bool fTransparent = true;
    bool fOpaque = false; // said, whatever it fills
    // Stays at -1 until the first draw, a value no real alpha has.
    double fDrawnAlpha = -1;
};

class Client : public Zorbine::Window::WindowEventClient
{
public:
    explicit Client(std::string name = "client") : fName(std::move(name)) {}
    void WindowClosedNotification(Zorbine::Window* w) override
    {
        Log().push_back(fName + ": closed");
        if (fDeleteOnClose)
        {
            // The window is destroyed from inside its own notification, so the pointer must not be
            // used after this line, and a test setting fDeleteOnClose must not delete the window
            // itself.
            Zorbine::Window::DestroyWindow(w);
            fDeleted = true;
        }
    }
    void DoTextInput(UString const& text, unsigned long, unsigned char charCode) override
    {
        // The modifiers are left out, so this line is shorter than a probe's for the same key.
        Log().push_back(fName + ": text [" + text.utf8_str() + "] " + std::to_string(charCode));
    }
    void WindowActivationChanged(Zorbine::Window*, bool active) override
    {
        Log().push_back(fName + (active ? ": activated" : ": deactivated"));
    }
    void WindowVisiblilityChanged(Zorbine::Window*, bool visible) override
    {
        Log().push_back(fName + (visible ? ": shown" : ": hidden"));
    }
    void WindowSizeChanged(Zorbine::Window*, Zorbine::Rect r) override
    {
        fLastSize = r;
        // The logged size is cut to whole numbers, 99.9 giving 99; fLastSize keeps the exact
        // values.
        Log().push_back(fName + ": size " + std::to_string(int(r.width)) + "x" +
                        std::to_string(int(r.height)));
    }

    std::string fName;
    bool fDeleteOnClose = false;
    bool fDeleted = false;
    Zorbine::Rect fLastSize;
};

// Offscreen back end, a clean log and no window left over from the test before.
class Offscreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        // Events left over from the test before may still log lines, so they are run before the
        // log is cleared.
        CarbonDispatchPendingEvents();
        Log().clear();
    }
    // Runs what is still pending while the fixture's windows and views exist, as members are
    // destroyed only after this.
    void TearDown() override { CarbonDispatchPendingEvents(); }

    // The inject calls take screen coordinates, while tests think in those of a view.
    static CGPoint Screen(Zorbine::View& v, float x, float y)
    {
        Zorbine::Point p = v.ViewToScreen(Zorbine::Point{x, y});
        return CGPointMake(p.x, p.y);
    }
    static int Dispatch() { return CarbonDispatchPendingEvents(); }
    // Compares whole lines, so modifiers and suffixes have to match too.
    static bool Logged(std::string const& line)
    {
        for (auto const& l : Log())
            if (l == line)
                return true;
        return false;
    }
    // Gives the first match only, or -1; clear the log first if an earlier step could have logged
    // the same line.
    static int IndexOf(std::string const& line)
    {
        for (size_t i = 0; i < Log().size(); ++i)
            if (Log()[i] == line)
                return int(i);
        return -1;
    }
    // Used as the failure message, so that a failed check prints the whole log.
    static std::string Joined()
    {
        std::string all;
        for (auto const& l : Log())
            all += l + "\n";
        return all;
    }
};

} // namespace UITest
