#include "app/AppServices.h"

#include <cstdio>
#include <cstdlib>

namespace tessaly
{
namespace
{
// What a launch answers while no Launch Services are linked in: the application was not found.
constexpr OSStatus kApplicationNotFound = -10814;

AppServices PlatformServices()
{
    AppServices s;
    s.openApplication = [](CFURLRef, UInt32) { return kApplicationNotFound; };
    s.sendMessage = [](int, long, long, unsigned long) { return kApplicationNotFound; };
    return s;
}

SystemVersion& Version()
{
    static SystemVersion sVersion = []
    {
        SystemVersion v;
        if (const char* text = std::getenv("ORVO_SYSTEM_VERSION"))
            ParseSystemVersion(text, v);
        return v;
    }();
    return sVersion;
}
} // namespace

AppServices& Services()
{
    static AppServices sServices = PlatformServices();
    return sServices;
}

void ResetServices()
{
    Services() = PlatformServices();
}

bool ParseSystemVersion(const std::string& text, SystemVersion& version)
{
    int major = 0, minor = 0, bugFix = 0, used = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d%n", &major, &minor, &bugFix, &used) != 3 ||
        size_t(used) != text.size())
        return false;
    version = {major, minor, bugFix};
    return true;
}

void SetSystemVersion(const SystemVersion& version)
{
    Version() = version;
}

SystemVersion GetSystemVersion()
{
    return Version();
}

OSErr Gestalt(OSType selector, SInt32* response)
{
    constexpr OSErr kUndefinedSelector = -5551;
    if (!response)
        return paramErr;
    switch (selector)
    {
    case gestaltSystemVersionMajor:
        *response = Version().major;
        return noErr;
    case gestaltSystemVersionMinor:
        *response = Version().minor;
        return noErr;
    case gestaltSystemVersionBugFix:
        *response = Version().bugFix;
        return noErr;
    default:
        return kUndefinedSelector;
    }
}

char KeyLayoutCharacter(UInt8 keyCode)
{
    // The US layout by virtual key code; 0 where the key types no character.
    static const char kLayout[0x60] = {
        'a', 's', 'd', 'f', 'h', 'g', 'z', 'x',  'c', 'v', 0,    'b', 'q', 'w', 'e', 'r', // 0x00
        'y', 't', '1', '2', '3', '4', '6', '5',  '=', '9', '7',  '-', '8', '0', ']', 'o', // 0x10
        'u', '[', 'i', 'p', 0,   'l', 'j', '\'', 'k', ';', '\\', ',', '/', 'n', 'm', '.', // 0x20
        0,   0,   '`', 0,   0,   0,   0,   0,    0,   0,   0,    0,   0,   0,   0,   0,   // 0x30
        0,   '.', 0,   '*', 0,   '+', 0,   0,    0,   0,   0,    '/', 0,   0,   '-', 0,   // 0x40
        0,   '=', '0', '1', '2', '3', '4', '5',  '6', '7', 0,    '8', '9', 0,   0,   0,   // 0x50
    };
    return keyCode < sizeof kLayout ? kLayout[keyCode] : 0;
}
} // namespace tessaly

#include "DeviceAccess/OrvoErrors.h"

namespace tessaly
{
void ReportLaunchFailure(const char* application, OSStatus status)
{
    char text[256];
    std::snprintf(text, sizeof text, "The %s could not be opened (error %d).", application, int(status));
    MessageBox(text, "Orvo Audio", kAlertCaution | 2);
}
} // namespace tessaly
