// What the audio setup application asks of other programs, gathered in one table so that a test
// can answer it: opening another application and sending a message to the other setup
// application; beside it the system-version text and the character the keyboard layout gives for
// a key code.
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
    // The message is sent whatever the launch gave.
    std::function<OSStatus(int consoleType, long key, long value, unsigned long flags)> sendMessage;
};

// The table in force; by default the platform's calls.
AppServices& Services();
// Puts the platform's calls back.
void ResetServices();

// The launch flags the application opens other applications with: do not add to the recent
// items (0x100) and no launch parameters (0x800).
constexpr UInt32 kLaunchFlags = 0x900;

// A system version as the setting ORVO_SYSTEM_VERSION gives it ("10.6.8"), which the Gestalt
// selectors report.
struct SystemVersion
{
    SInt32 major = 10, minor = 6, bugFix = 8;
};
// Parses "a.b.c"; false (leaving version alone) when the text is not three numbers.
bool ParseSystemVersion(const std::string& text, SystemVersion& version);

// The character the current keyboard layout (a US layout) gives for a virtual key code with no
// modifier held; 0 for a key that types none.
char KeyLayoutCharacter(UInt8 keyCode);
} // namespace tessaly

namespace tessaly
{
// Tells the user that an application could not be opened: an alert naming it and the status.
void ReportLaunchFailure(const char* application, OSStatus status);
} // namespace tessaly
