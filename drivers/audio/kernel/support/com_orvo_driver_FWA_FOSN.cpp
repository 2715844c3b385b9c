/*
 * Makes number objects that serialize as XML integers, or as references to an earlier copy.
 * InitSharedNumbers builds one array of the numbers 0 to 2; withNumber hands those out before it
 * allocates anything, and the Add helpers store its results in collections. The array pointer is
 * used here only under the init lock. Each successful InitSharedNumbers needs one
 * ReleaseSharedNumbers, as the array's retain count tracks its users.
 */
#include "support/com_orvo_driver_FWA_FOSN.h"

#include <cstdarg>
#include <cstdio>

#include "support/DriverLog.h"
#include "support/ScopeGuards.h"
#include "libkern/OSArray.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSSerialize.h"
#include "libkern/OSString.h"
#include "workloop/IOLocks.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_FOSN, OSNumber)

OSArray* com_orvo_driver_FWA_FOSN::fgSharedNumbers = nullptr;

namespace
{
const char kClassName[] = "com_orvo_driver_FWA_FOSN";

// Allocated when the driver loads, freed when it unloads.
struct InitLock
{
    IOLock* fLock = IOLockAlloc();
    ~InitLock()
    {
        IOLockFree(fLock);
        fLock = nullptr;
    }
} gFOSNInitLock;

com_orvo_driver_FWA_FOSN* NewNumber(UInt32 value)
{
    com_orvo_driver_FWA_FOSN* n = new com_orvo_driver_FWA_FOSN;
    if (!n->init(value, 32))
    {
        FWADriverLog::StepFailedIn(kClassName, "number creation", "init refused for %u", unsigned(value));
        n->release();
        return nullptr;
    }
    return n;
}
} // namespace

// The caller owns one reference either way and must release it. For a shared number
// referenceAllowed has no effect, since those objects are set up with references allowed.
com_orvo_driver_FWA_FOSN* com_orvo_driver_FWA_FOSN::withNumber(UInt32 value, bool referenceAllowed)
{
    // The lookup and the retain happen under the init lock, so the last device cannot free the
    // shared array in between.
    if (gFOSNInitLock.fLock)
    {
        com_orvo_driver_FWA_FOSN* shared = nullptr;
        {
            FWAScope::LockHeld hold(gFOSNInitLock.fLock);
            if (fgSharedNumbers && value < fgSharedNumbers->getCount())
                shared = OSDynamicCast(com_orvo_driver_FWA_FOSN, fgSharedNumbers->getObject(value));
            if (shared && shared->unsigned32BitValue() == value)
                shared->retain();
            else
                shared = nullptr;
        }
        if (shared)
            return shared;
    }
    com_orvo_driver_FWA_FOSN* n = NewNumber(value);
    if (n)
        n->fReferenceAllowed = referenceAllowed;
    return n;
}

bool com_orvo_driver_FWA_FOSN::serialize(OSSerialize* s) const
{
    if (!s)
        return FWADriverLog::StepFailed(this, "serialize", "no serializer");
    const UInt32 value = unsigned32BitValue();
    bool ok;
    if (value == 0)
        ok = s->addString("<integer/>");
    else if (s->getLength() > 1 && fReferenceAllowed && s->previouslySerialized(this))
        return true;
    else
    {
        // Only the tag from addXMLStartTag carries an ID for later references; the plain one is
        // for numbers that may not be referenced or that open the output.
        ok = s->getLength() > 1 && fReferenceAllowed ? s->addXMLStartTag(this, "integer")
                                                     : s->addString("<integer>");
        // Ten digits for 4294967295 plus the terminator.
        char digits[11];
        FormatNumber(value, digits);
        ok = ok && s->addString(digits) && s->addXMLEndTag("integer");
    }
    // The serializer stops at the first refusal, so this is one line per failed serialization.
    if (!ok)
        return FWADriverLog::StepFailed(this, "serialize", "serializer refused the number %u",
                                        unsigned(value));
    return true;
}

bool com_orvo_driver_FWA_FOSN::InitSharedNumbers()
{
    if (!gFOSNInitLock.fLock)
        return FWADriverLog::StepFailedIn(kClassName, "shared numbers set-up", "init lock not allocated");
    FWAScope::LockHeld hold(gFOSNInitLock.fLock);
    bool ok = true;
    if (fgSharedNumbers)
    {
        fgSharedNumbers->retain();
    }
    else
    {
        fgSharedNumbers = OSArray::withCapacity(2);
        ok = fgSharedNumbers != nullptr;
        if (!ok)
            FWADriverLog::StepFailedIn(kClassName, "shared numbers set-up", "array not allocated");
        // Uses NewNumber, not withNumber, because the lock is already held here and an IOLock is
        // not recursive. A short array still counts as success: withNumber checks the count and
        // allocates what is not there.
        for (UInt32 v = 0; ok && v < 3; ++v)
        {
            // Entry i must be the number i: stop at the first that cannot be made.
            com_orvo_driver_FWA_FOSN* n = NewNumber(v);
            if (!n)
                break;
            n->fReferenceAllowed = true;
            fgSharedNumbers->setObject(n);
            // The array retains what it stores, so this drops only the creation reference.
            n->release();
        }
    }
    return ok;
}

void com_orvo_driver_FWA_FOSN::ReleaseSharedNumbers()
{
    if (!gFOSNInitLock.fLock)
        return;
    FWAScope::LockHeld hold(gFOSNInitLock.fLock);
    if (fgSharedNumbers)
    {
        // Read before the release, because the last one frees the array. A count of 1 means this
        // is the last user, and clearing the pointer lets the next InitSharedNumbers build a new
        // array.
        int count = fgSharedNumbers->getRetainCount();
        fgSharedNumbers->release();
        if (count == 1)
            fgSharedNumbers = nullptr;
    }
}

void FormatNumber(UInt32 value, char* text)
{
    char reversed[10];
    int n = 0;
    // Digits come out lowest first, 305 as 5, 0, 3, and are turned round below; testing after the
    // body gives 0 its one digit.
    do
    {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i)
        text[i] = reversed[n - 1 - i];
    text[n] = 0;
}

void AddNumberToArray(OSArray* array, UInt32 value, bool referenceAllowed)
{
    if (!array)
        return;
    com_orvo_driver_FWA_FOSN* n = com_orvo_driver_FWA_FOSN::withNumber(value, referenceAllowed);
    if (!n)
        return;
    array->setObject(n);
    n->release();
}

void AddNumberToDictionary(OSDictionary* dictionary, const char* key, UInt32 value, bool referenceAllowed)
{
    if (!dictionary || !key)
        return;
    com_orvo_driver_FWA_FOSN* n = com_orvo_driver_FWA_FOSN::withNumber(value, referenceAllowed);
    if (!n)
        return;
    dictionary->setObject(key, n);
    n->release();
}

void AddStringToDictionary(OSDictionary* dictionary, const char* key, const char* text)
{
    if (!dictionary || !key || !text)
        return;
    OSString* s = OSString::withCString(text);
    if (!s)
    {
        FWADriverLog::StepFailedIn(kClassName, "property string", "string for key %s not allocated", key);
        return;
    }
    dictionary->setObject(key, s);
    s->release();
}

// Answers vsnprintf's count, the length of the whole text even when it was cut, so a result of
// size or more means truncation.
int orvo_snprintf(char* buffer, std::size_t size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int count = std::vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return count;
}
