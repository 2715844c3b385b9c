/*
 * Runs the event loop one turn at a time: ProcessNextEvent takes an event from its source or makes
 * a null one, DispatchEvent routes it by kind, and the windows are updated last. The mouse point
 * is shared state: both DispatchEvent and TakePlatformEvent write it, and a null event is given it
 * as its place.
 */
#include "PowerPlant/LEventDispatcher.h"

#include "Carbon/Carbon.h"
#include "PowerPlant/LPeriodical.h"
#include "PowerPlant/LWindow.h"

namespace
{
Point sLastMouse{0, 0};

void MouseDown(const EventRecord& event)
{
    LWindow* window = nullptr;
    if (LWindow::FindWindowAt(event.where, &window) != kPP_InContent || !window)
        return;
    if (!window->IsWindowActive())
    {
        window->Select(); // the click that brings a window forward goes no further
        return;
    }
    // GlobalToPortPoint converts in place, so it works on a copy and the event keeps its screen
    // point.
    Point port = event.where;
    window->GlobalToPortPoint(port);
    LPane* pane = window->FindDeepestSubPaneAt(port);
    (pane ? pane : window)->Click(event, port);
}

void KeyDown(const EventRecord& event)
{
    // Attachments get a pointer they can write through; the copy keeps their changes out of the
    // event dispatched below.
    EventRecord copy = event;
    if (auto* pane = dynamic_cast<LPane*>(LCommander::GetTarget()))
        if (!pane->ExecuteAttachments(msg_KeyPress, &copy))
            return;
    LCommander::DispatchKeyPress(event);
}
} // namespace

void LEventDispatcher::DispatchEvent(const EventRecord& event)
{
    sLastMouse = event.where;
    switch (event.what)
    {
    case mouseDown:
        MouseDown(event);
        break;
    case keyDown:
    case autoKey:
        KeyDown(event);
        break;
    case nullEvent:
        LPeriodical::DevoteTimeToIdlers(event);
        break;
    default:
        break;
    }
    LPeriodical::DevoteTimeToRepeaters(event);
}

Point LEventDispatcher::GetLastMousePoint()
{
    return sLastMouse;
}

bool LEventDispatcher::TakePlatformEvent(UInt32 sleepTicks, EventRecord& out)
{
    EventRef e = nullptr;
    // Six ticks become 0.1 second. Passing true takes the event off the queue, so it must be
    // released below.
    if (ReceiveNextEvent(0, nullptr, sleepTicks / 60.0, true, &e) != noErr || !e)
        return false;
    EventRecord r{};
    const bool classic = ConvertEventRefToEventRecord(e, &r) &&
                         (r.what == mouseDown || r.what == keyDown || r.what == autoKey);
    // Every mouse event says where the mouse is, so the idle turns between clicks (which track the
    // pane under the mouse for its tooltip) follow the mouse as it moves.
    HIPoint at{};
    if (GetEventClass(e) == kEventClassMouse && GetEventParameter(e, kEventParamMouseLocation, typeHIPoint,
                                                                  nullptr, sizeof at, nullptr, &at) == noErr)
        sLastMouse = Point{SInt16(at.y), SInt16(at.x)};
    if (!classic)
        SendEventToEventTarget(e, GetEventDispatcherTarget());
    ReleaseEvent(e);
    if (classic)
        out = r;
    return classic;
}

void LEventDispatcher::ProcessNextEvent(const EventSource& source)
{
    EventRecord event{};
    if (!source || !source(kEventSleepTicks, event))
    {
        // Clears whatever the source wrote before it returned false.
        event = EventRecord{};
        event.what = nullEvent;
        event.when = UTicks::Now();
        event.where = sLastMouse;
    }
    DispatchEvent(event);
    LWindow::UpdatePlatformWindows();
}
