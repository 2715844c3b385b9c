// The driver's kernel-log line for a step that failed, one line per failure:
//   "Fendral: <class>: <step> failed (<reason>)"
// naming the object's class (the device, the box model, the engine, ...) so that the host's log
// shows which object stopped where. Not for hot paths: each call formats and writes a line.
#pragma once

#include "libkern/IOReturn.h"

class OSMetaClassBase;

namespace FWADriverLog
{
// Logs the failure and answers false, so a failing step reads `return StepFailed(this, "...", ...)`.
// A null object logs "?" for the class; reasonFormat is printf-style.
bool StepFailed(const OSMetaClassBase* who, const char* step, const char* reasonFormat, ...)
    __attribute__((format(printf, 3, 4)));
// The same for code outside an object (static members, helpers): names the class given.
bool StepFailedIn(const char* className, const char* step, const char* reasonFormat, ...)
    __attribute__((format(printf, 3, 4)));
// The same for a step that answered an IOReturn; answers that result.
IOReturn StepFailedWith(const OSMetaClassBase* who, const char* step, IOReturn result);
} // namespace FWADriverLog
