/*
 * Reads the system clock through CoreFoundation; the value can jump when the clock is set.
 */
#include "UI/AbsoluteTime.h"

#include "CoreFoundation/CFDate.h"

namespace Zorbine
{
double GetAbsoluteTime()
{
    return CFAbsoluteTimeGetCurrent();
}
} // namespace Zorbine
