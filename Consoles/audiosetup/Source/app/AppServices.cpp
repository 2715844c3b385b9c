/*
 * Supplies the default table of calls to other programs, along with version parsing, a key code
 * lookup and the launch failure alert. Callers go through Services(), whose entries can be
 * replaced and are put back by ResetServices(). Sending a message first launches the target where
 * needed, and the launch status is what the caller gets back.
 */
#include "app/AppServices.h"

#include <cstdio>
#include <cstring>

#include "CoreServices/LaunchServices.h"
#include "DeviceAccess/OrvoErrors.h"
#include "lib/InterAppMsgApi.h"

namespace tessaly
{
namespace
{
OSStatus OpenApplication(CFURLRef application, UInt32 launchFlags)
{
    LSLaunchURLSpec spec{application, nullptr, nullptr, launchFlags, nullptr};
    return LSOpenFromURLSpec(&spec, nullptr);
}

OSStatus SendMessage(int consoleType, long key, long value, unsigned long flags)
{
    // Stays noErr when no launch is tried: bit 0 of flags is set, or the type is neither of the
    // two consoles.
    OSStatus launched = noErr;
    // The launch is made here, so that its result can be told; the message itself is sent
    // without launching again.
    if (!(flags & 1) && (consoleType == kAudioConsole || consoleType == kVideoConsole))
    {
        const char* path = consoleType == kVideoConsole ? InterAppMsgApi::kFWVideoConsolePath
                                                        : InterAppMsgApi::kFWAudioConsolePath;
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path),
                                                               static_cast<CFIndex>(std::strlen(path)), true);
        // A URL that could not be made counts as a failed launch, reported as paramErr.
        launched = url ? OpenApplication(url, kLaunchFlags) : OSStatus(paramErr);
        if (url)
            CFRelease(url);
    }
    // Bit 0 is forced on because the launch was already tried above: flags 0 goes out as 1, flags
    // 4 as 5.
    InterAppMsgApi::SendMsgToOrvoConsole(static_cast<InterAppMsgApi::OrvoConsoleType>(consoleType), key,
                                         value, flags | 1);
    return launched;
}

AppServices PlatformServices()
{
    return AppServices{OpenApplication, SendMessage};
}
} // namespace

AppServices& Services()
{
    // Built on first use and returned by reference, so a caller can replace single entries in
    // place. A reset assigns to the same object, and references taken earlier stay valid.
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
    // %n stores the characters consumed and does not count towards the 3. "10.6.8" uses 6 of 6 and
    // passes; "10.6.8b" also converts three numbers but uses 6 of 7 and is refused.
    if (std::sscanf(text.c_str(), "%d.%d.%d%n", &major, &minor, &bugFix, &used) != 3 ||
        size_t(used) != text.size())
        return false;
    version = {major, minor, bugFix};
    return true;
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
    // The table has 96 entries, so codes from 0x60 up give 0. Code 0x12 is the third entry of the
    // 0x10 row, '1'.
    return keyCode < sizeof kLayout ? kLayout[keyCode] : 0;
}

void ReportLaunchFailure(const char* application, OSStatus status)
{
    char text[256];
    // A long application name is cut to fit the 256 bytes, NUL included.
    std::snprintf(text, sizeof text, "The %s could not be opened (error %d).", application, int(status));
    MessageBox(text, "Orvo Audio", kAlertCaution | 2);
}
} // namespace tessaly
