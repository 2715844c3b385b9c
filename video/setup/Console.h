#pragma once
// The content of a video setup window, and the maker of the contents for the kinds of window.
#include "lib/VideoConfig.h"
#include "lib/VideoService.h"

#include <functional>

namespace Zorbine
{

class View;
class Window;

// Page values of the "open" message (bits 4-7): 0 leaves the page as it is.
enum ConsolePage : unsigned long
{
    kConsolePageUnchanged = 0,
    kConsolePageSetup = 0x10,
    kConsolePagePlayback = 0x20,
    kConsolePageAudio = 0x40
};

// Kind bits of the "open" message (bits 0-3) and of a window.
enum ConsoleKindMask : unsigned long
{
    kKindFireWire = 1,
    kKindPCI = 2,
    kKindAvid = 4,
    kKindAny = 15
};

class Console
{
public:
    virtual ~Console() = default;
    virtual bool IsDeviceRemoved() = 0;
    virtual VideoConfigPtr GetConfig() = 0;
    virtual bool AllowClose() { return true; }
    virtual bool ShouldCloseNow() { return false; }
    virtual void SetPage(ConsolePage) {}
};

// Which console a window holds.
enum ConsoleType : int
{
    kAvidAudioConsole = 0,
    kFireWireConsole = 1,
    kPCIConsole = 2,
    kFirmwareUpdateConsole = 3
};

struct ConsoleWindowSize
{
    unsigned long width;
    unsigned long height;
    friend bool operator==(ConsoleWindowSize const&, ConsoleWindowSize const&) = default;
};
// The content size of a window: an Avid window 401 x 331; else firmware-update mode 400 x 200, a
// FireWire configuration 701 x 428, anything else 700 x 497.
ConsoleWindowSize WindowSizeFor(bool avid, bool fireWireConfig, bool firmwareUpdateMode);

// Makes the console of a window in its root view; null when there is none for the type.
using ConsoleMaker = std::function<Console*(ConsoleType type, View* root, Window* window,
                                            VideoService const& service, VideoConfigPtr const& config)>;
// The maker the windows use (the application's own when never set). An empty function restores it.
void SetConsoleMaker(ConsoleMaker maker);
// The maker of a PCI card's console, which the application's own maker uses; none (the window
// closes) until the console's folder installs it. An empty function removes it.
using PCIConsoleMaker = std::function<Console*(View* root, VideoConfigPtr const& config)>;
void SetPCIConsoleMaker(PCIConsoleMaker maker);
// The maker of a FireWire configuration's console (the console lives in a folder above the shell,
// so the program sets it at its start); without one, such a window does not open.
using FireWireConsoleMaker = Console* (*)(View* root, VideoConfigPtr const& config);
void SetFireWireConsoleMaker(FireWireConsoleMaker maker);
// The maker of a Zel4's Avid audio setup console (set by the program, like the FireWire console's);
// without one, an Avid window does not open.
using AvidAudioConsoleMaker = Console* (*)(View* root, VideoConfigPtr const& config);
void SetAvidAudioConsoleMaker(AvidAudioConsoleMaker maker);
Console* MakeConsole(ConsoleType type, View* root, Window* window, VideoService const& service,
                     VideoConfigPtr const& config);

} // namespace Zorbine
