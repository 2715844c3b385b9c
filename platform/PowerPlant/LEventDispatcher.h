// The event loop's dispatch: mouse-downs go to the pane under the mouse, key presses to the
// target (after its pane's attachments), null events to the idlers; the repeaters get every turn.
#pragma once

#include <functional>

#include "PowerPlant/PP_Types.h"

namespace LEventDispatcher
{
void DispatchEvent(const EventRecord& event);
// The screen point of the last event that carried one (null events use it).
Point GetLastMousePoint();

// Where the loop takes its events: waits at most sleepTicks for one and returns false when none
// came.
using EventSource = std::function<bool(UInt32 sleepTicks, EventRecord& outEvent)>;
// The platform's event queue as a source: mouse and key events come back as classic event
// records; every other event goes to its targets at once (commands, the dock menu, sessions).
bool TakePlatformEvent(UInt32 sleepTicks, EventRecord& outEvent);
// One turn of the event loop: an event from the source, waiting at most kEventSleepTicks, or a
// null event at the last mouse point when none came.
void ProcessNextEvent(const EventSource& source);
} // namespace LEventDispatcher
