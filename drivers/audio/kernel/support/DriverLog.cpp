/*
 * Formats a failed step into one IOLog line and hands back the caller's result. StepFailed and
 * StepFailedIn pass their arguments as a va_list to LogStep, which does the formatting.
 * StepFailedWith has no format string and logs directly.
 */
#include "support/DriverLog.h"

#include <cstdarg>
#include <cstdio>

#include "libkern/OSMetaClass.h"
#include "workloop/IOLib.h"

namespace FWADriverLog
{
namespace
{
const char* ClassNameOf(const OSMetaClassBase* who)
{
    // Asks the object's metaclass, so the name is that of its runtime class, not of the type the
    // caller holds.
    const OSMetaClass* meta = who ? who->getMetaClass() : nullptr;
    return meta ? meta->getClassName() : "?";
}

bool LogStep(const char* className, const char* step, const char* reasonFormat, va_list ap)
    __attribute__((format(printf, 3, 0)));
bool LogStep(const char* className, const char* step, const char* reasonFormat, va_list ap)
{
    // A longer reason is cut to 255 characters, since vsnprintf ends the text within the buffer.
    char reason[256];
    std::vsnprintf(reason, sizeof reason, reasonFormat, ap);
    IOLog("Fendral: %s: %s failed (%s)\n", className ? className : "?", step, reason);
    return false;
}
} // namespace

bool StepFailed(const OSMetaClassBase* who, const char* step, const char* reasonFormat, ...)
{
    va_list ap;
    va_start(ap, reasonFormat);
    LogStep(ClassNameOf(who), step, reasonFormat, ap);
    va_end(ap);
    return false;
}

bool StepFailedIn(const char* className, const char* step, const char* reasonFormat, ...)
{
    va_list ap;
    va_start(ap, reasonFormat);
    LogStep(className, step, reasonFormat, ap);
    va_end(ap);
    return false;
}

IOReturn StepFailedWith(const OSMetaClassBase* who, const char* step, IOReturn result)
{
    IOLog("Fendral: %s: %s failed (IOReturn 0x%08x)\n", ClassNameOf(who), step, unsigned(result));
    return result;
}
} // namespace FWADriverLog
