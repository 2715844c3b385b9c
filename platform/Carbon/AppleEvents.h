// Apple events as the application sees them: kEventClassAppleEvent/kEventAppleEvent events on the
// application target, with the event's class ('evcl') and id ('evti') as typeType parameters.
// The program receives 'oapp' when it starts and 'rapp' when the user starts it again while it
// runs (the second launch hands the request to the running one and exits).
#pragma once

#include "Carbon/CarbonEvents.h"

CF_EXTERN_C_BEGIN

typedef UInt32 AEEventClass;
typedef UInt32 AEEventID;

enum
{
    kCoreEventClass = CarbonFourCC("aevt"),
    kAEOpenApplication = CarbonFourCC("oapp"),
    kAEReopenApplication = CarbonFourCC("rapp"),
    kAEQuitApplication = CarbonFourCC("quit")
};

// --- Our own interface (not a platform interface). ---

// Queues an Apple event for the application target; it is dispatched when the event loop runs.
OSStatus CarbonPostAppleEvent(AEEventClass eventClass, AEEventID eventID);

// Makes this process the running instance of the application: one per application id and user,
// found through a lock and a socket in $XDG_RUNTIME_DIR (else the temporary folder). When another
// instance already runs, it is asked to reopen (it receives 'rapp') and false comes back: the caller
// exits. Otherwise this process listens for later launches, 'oapp' is queued, and true comes back.
// The id may hold letters, digits, '.', '-' and '_' (1 to 64 of them); any other id gives false
// without doing anything. A second call in the same process returns true and does nothing.
Boolean CarbonAppleEventsLaunch(const char* applicationID);
// Stops listening, removes the socket and lets go of the lock (also done at process exit).
void CarbonAppleEventsShutdown(void);

CF_EXTERN_C_END
