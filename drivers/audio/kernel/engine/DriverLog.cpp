/*
 * Formats one log line for a failed step and hands back the failure value, so a caller can log and
 * return in a single statement.
 */
#include "engine/DriverLog.h"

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
    // A null object or a missing metaclass logs as "?" instead of being dereferenced.
    const OSMetaClass* meta = who ? who->getMetaClass() : nullptr;
    return meta ? meta->getClassName() : "?";
}
} // namespace

bool StepFailed(const OSMetaClassBase* who, const char* step, const char* reasonFormat, ...)
{
    // vsnprintf cuts a longer reason to 255 characters and still terminates it.
    char reason[256];
    va_list ap;
    va_start(ap, reasonFormat);
    std::vsnprintf(reason, sizeof reason, reasonFormat, ap);
    va_end(ap);
    IOLog("Fendral: %s: %s failed (%s)\n", ClassNameOf(who), step, reason);
    return false;
}

IOReturn StepFailedWith(const OSMetaClassBase* who, const char* step, IOReturn result)
{
    IOLog("Fendral: %s: %s failed (IOReturn 0x%08x)\n", ClassNameOf(who), step, unsigned(result));
    return result;
}
} // namespace FWADriverLog
