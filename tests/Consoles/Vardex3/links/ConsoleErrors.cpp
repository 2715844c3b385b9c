/*
 * Runs a callable and turns the console's exceptions into a plain answer, a bool or a text; other
 * exception types pass through to the caller.
 */
#include "ConsoleErrors.h"

#include "Base/CnslErrors.h"
#include "shell/CnslException.h"

#include <cstring>

bool ThrowsDriverError(std::function<void()> const& body)
{
    try
    {
        body();
    }
    catch (CnslException const&)
    {
        return true;
    }
    return false;
}

std::string ConsoleErrorOf(std::function<void()> const& body)
{
    try
    {
        body();
    }
    catch (CnslException const& e)
    {
        return "a driver call failed: error " + std::to_string(e.fException.fError) + " kind " +
               std::to_string(e.fException.fKind) + " at " + e.fFile + ":" + std::to_string(e.fLine);
    }
    catch (OrvoOSErr const& e)
    {
        // fFile is an array that may be filled without a terminator, so the read is bounded by its
        // size.
        return "a sound-system call failed: status " + std::to_string(e.fStatus) + " at " +
               std::string(e.fFile, strnlen(e.fFile, sizeof e.fFile)) + ":" + std::to_string(e.fLine);
    }
    return "";
}
