// What the real-window tests share: a view whose handler records clicks, drags and the pointer's
// movement, and a look on the path for a program.

#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Carbon/CarbonBackend.h"
#include "Carbon/CarbonEvents.h"
#include "Carbon/HIObject.h"
#include "Carbon/HIView.h"
#include "Carbon/MacWindows.h"
#include "Carbon/Menus.h"
#include "CoreGraphics/CGCairo.h"
#include "CoreGraphics/CGContext.h"
#include "CoreGraphics/CGRemoteOperation.h"
#include "support/BoundedWait.h"

namespace carbongtktest
{

// Gives a plain view a hit area, a colour and a mouse-tracking loop, and stores what happened in a
// ViewState that the tests pass as the handler's user data. One press is followed inside the click
// event by a nested loop that takes drag and release events off the queue, so the whole gesture is
// recorded before that event returns. The state must therefore outlive the installed handler, and
// options such as relative must be set before the press.
struct ViewState
{
    int clicks = 0;
    int drags = 0;
    HIPoint clickAt{};
    bool up = false;
    bool relative = false;        // hide the cursor and take movement only while the button is down
    HIPoint moved{0, 0};          // sum of the drags' movement
    std::vector<HIPoint> located; // window locations of the drags
};

inline OSStatus ViewHandler(EventHandlerCallRef, EventRef e, void* data)
{
    auto* state = static_cast<ViewState*>(data);
    HIViewRef view = nullptr;
    GetEventParameter(e, kEventParamDirectObject, typeControlRef, nullptr, sizeof view, nullptr, &view);
    switch (GetEventKind(e))
    {
    case kEventControlHitTest:
    {
        // The whole view answers with the same non-zero part; zero would mean that no part was
        // hit.
        ControlPartCode part = 10;
        SetEventParameter(e, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
        return noErr;
    }
    case kEventControlDraw:
    {
        CGContextRef c = nullptr;
        GetEventParameter(e, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr, &c);
        HIRect bounds;
        HIViewGetBounds(view, &bounds);
        // After a click the fill is 0, 0.7, 0.9, which in eight bits is about 0, 0xB3, 0xE6: the
        // pixel the window test looks for.
        CGContextSetRGBFillColor(c, state->clicks ? 0.0 : 0.1, state->clicks ? 0.7 : 0.2, 0.9, 1);
        CGContextFillRect(c, bounds);
        return noErr;
    }
    case kEventControlClick:
    {
        ++state->clicks;
        GetEventParameter(e, kEventParamMouseLocation, typeHIPoint, nullptr, sizeof state->clickAt, nullptr,
                          &state->clickAt);
        if (state->relative)
        {
            CGDisplayHideCursor(kCGDirectMainDisplay);
            int32_t dx, dy;
            // The values are dropped on purpose: reading the delta clears movement from before the
            // press.
            CGGetLastMouseDelta(&dx, &dy);
            CGAssociateMouseAndMouseCursorPosition(false);
        }
        // Track until the button is up, as a view's click handling does.
        EventTypeSpec types[] = {{kEventClassMouse, kEventMouseUp}, {kEventClassMouse, kEventMouseDragged}};
        while (StillDown())
        {
            EventRef next = nullptr;
            // Five seconds without an event end the tracking with up still false. The true
            // argument takes the event off the queue, so it has to be released below.
            if (ReceiveNextEvent(2, types, 5.0, true, &next) != noErr)
                break;
            if (GetEventKind(next) == kEventMouseUp)
                state->up = true;
            else
            {
                ++state->drags;
                HIPoint d{}, at{};
                GetEventParameter(next, kEventParamMouseDelta, typeHIPoint, nullptr, sizeof d, nullptr, &d);
                GetEventParameter(next, kEventParamWindowMouseLocation, typeHIPoint, nullptr, sizeof at,
                                  nullptr, &at);
                state->moved.x += d.x;
                state->moved.y += d.y;
                state->located.push_back(at);
            }
            ReleaseEvent(next);
        }
        // Reached after a timeout too, so the pointer is never left hidden and detached.
        if (state->relative)
        {
            CGAssociateMouseAndMouseCursorPosition(true);
            CGDisplayShowCursor(kCGDirectMainDisplay);
        }
        HIViewSetNeedsDisplay(view, true);
        return noErr;
    }
    }
    return eventNotHandledErr;
}

inline bool HaveProgram(const char* name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

} // namespace carbongtktest
