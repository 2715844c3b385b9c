#pragma once
// Failed platform calls of the user-interface classes: logged, then thrown as a `long` status.

namespace Zorbine
{

[[noreturn]] void ThrowOSStatus(long status, char const* file, int line);

inline void ThrowIfOSErr(long status, char const* file, int line)
{
    if (status != 0)
    {
        ThrowOSStatus(status, file, line);
    }
}

} // namespace Zorbine

#define ZORBINE_REQUIRE_NOERR(expr) ::Zorbine::ThrowIfOSErr(static_cast<long>(expr), __FILE__, __LINE__)
