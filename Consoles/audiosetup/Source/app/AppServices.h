// What the audio setup application asks of the system and of other programs, gathered in one
// table so that a test can answer it: opening another application, sending a message to the other
// setup application, the system version the Gestalt selectors report, and the character the
// keyboard layout gives for a key code.
#pragma once

#include <functional>
#include <string>

#include "CoreFoundation/CFURL.h"
#include "PowerPlant/PP_Types.h"

namespace tessaly
{
// The console types of the messages between the setup applications.
enum OrvoConsoleType : int
{
    kAudioConsole = 0, // this application
    kVideoConsole = 1  // the video setup application
};

struct AppServices
{
    // Opens the application at the URL with the launch flags; answers the launch status (0: it
    // was started or was running already).
    std::function<OSStatus(CFURLRef application, UInt32 launchFlags)> openApplication;
    // Sends key and value to the setup application of that type, launching it first unless bit 0
    // of flags is set; answers the status of that launch (0 when none was needed or it worked).
    std::function<OSStatus(int consoleType, long key, long value, unsigned long flags)> sendMessage;
};

// The table in force; by default the platform's calls.
AppServices& Services();
// Puts the platform's calls back.
void ResetServices();

// The launch flags the application opens other applications with: do not add to the recent
// items (0x100) and no launch parameters (0x800).
constexpr UInt32 kLaunchFlags = 0x900;

// The system version as three numbers. By default 10.6.8, or what the environment variable
// ORVO_SYSTEM_VERSION says ("10.6.7").
struct SystemVersion
{
    SInt32 major = 10, minor = 6, bugFix = 8;
};
void SetSystemVersion(const SystemVersion& version);
SystemVersion GetSystemVersion();
// Parses "a.b.c"; false (leaving version alone) when the text is not three numbers.
bool ParseSystemVersion(const std::string& text, SystemVersion& version);

// The Gestalt selectors of the system version: 'sys1' major, 'sys2' minor, 'sys3' bug fix.
constexpr OSType gestaltSystemVersionMajor = 0x73797331;
constexpr OSType gestaltSystemVersionMinor = 0x73797332;
constexpr OSType gestaltSystemVersionBugFix = 0x73797333;
// Answers a system-version selector; gestaltUndefSelectorErr (-5551) for any other.
OSErr Gestalt(OSType selector, SInt32* response);

// The character the current keyboard layout (a US layout) gives for a virtual key code with no
// modifier held; 0 for a key that types none.
char KeyLayoutCharacter(UInt8 keyCode);
} // namespace tessaly

namespace tessaly
{
// Tells the user that an application could not be opened: an alert naming it and the status.
void ReportLaunchFailure(const char* application, OSStatus status);
} // namespace tessaly
