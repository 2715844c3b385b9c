// The console session: who is logged in on the machine's own screen. Read from the login manager
// (logind, on the system message bus: the active session of seat0), or, when the setting
// ORVO_CONSOLE_SESSION names a file, from that file (tests, machines without a login manager):
// lines "UserID=<uid>", "LoginDone=0|1", "OnConsole=0|1"; no file means no session.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFRunLoop.h"
#include "CoreFoundation/CFString.h"

CF_EXTERN_C_BEGIN

extern const CFStringRef kCGSSessionUserIDKey;    // "kCGSSessionUserIDKey": number, the user id
extern const CFStringRef kCGSessionLoginDoneKey;  // "kCGSessionLoginDoneKey": boolean
extern const CFStringRef kCGSSessionOnConsoleKey; // "kCGSSessionOnConsoleKey": boolean

// The current console session; null when there is none (no login manager, no seat). While the
// login screen is shown the session has no user id and its login is not done.
CFDictionaryRef CGSessionCopyCurrentDictionary(void);

typedef void (*ConsoleSessionChangedCallBack)(void* info);
// Our addition: a timer, already added to the current run loop in its common modes, that calls
// back whenever the session's dictionary differs from the one seen last (looked at every
// `interval` seconds). Invalidate and release it to stop.
CFRunLoopTimerRef ConsoleSessionCreateWatch(CFTimeInterval interval, ConsoleSessionChangedCallBack callBack,
                                            void* info);

CF_EXTERN_C_END
