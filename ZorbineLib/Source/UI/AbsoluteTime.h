#pragma once

namespace Zorbine
{
// The current time in seconds since 1 January 2001 00:00 GMT, with fractions.
double GetAbsoluteTime();
} // namespace Zorbine
