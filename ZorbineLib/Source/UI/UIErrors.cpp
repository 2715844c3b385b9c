/*
 * Logs the status in hexadecimal with its source position before throwing it; zero throws too.
 */
#include "UI/UIErrors.h"

#include "Base/Log.h"

namespace Zorbine
{

void ThrowOSStatus(long status, char const* file, int line)
{
    Log("OSStatus error %08X, file:%s line:%d\n", static_cast<unsigned>(status), file, line);
    throw status;
}

} // namespace Zorbine
