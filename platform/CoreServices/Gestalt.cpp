// The system version from the setting ORVO_SYSTEM_VERSION (see Gestalt.h).
#include "CoreServices/Gestalt.h"

#include "CoreServices/MacErrors.h"

#include <cstdio>
#include <cstdlib>

namespace
{

struct Version
{
    int major = 10, minor = 9, bugFix = 5;
};

Version SystemVersion()
{
    Version v;
    const char* setting = std::getenv("ORVO_SYSTEM_VERSION");
    int a = 0, b = 0, c = 0;
    char rest = 0;
    if (setting && std::sscanf(setting, "%d.%d.%d%c", &a, &b, &c, &rest) == 3 && a >= 0 && a < 100 &&
        b >= 0 && b < 100 && c >= 0 && c < 100)
        v = {a, b, c};
    return v;
}

int Bcd(int n)
{
    return (n / 10) * 16 + n % 10;
}

} // namespace

OSErr Gestalt(OSType selector, SInt32* response)
{
    if (!response)
        return paramErr;
    const Version v = SystemVersion();
    switch (selector)
    {
    case gestaltSystemVersionMajor:
        *response = v.major;
        return noErr;
    case gestaltSystemVersionMinor:
        *response = v.minor;
        return noErr;
    case gestaltSystemVersionBugFix:
        *response = v.bugFix;
        return noErr;
    case gestaltSystemVersion:
        // Two digits for the major version, one each for the others (the form caps them at 9).
        *response =
            (Bcd(v.major) << 8) | (Bcd(v.minor > 9 ? 9 : v.minor) << 4) | (v.bugFix > 9 ? 9 : v.bugFix);
        return noErr;
    default:
        return gestaltUndefSelectorErr;
    }
}
