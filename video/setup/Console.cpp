// The makers of window contents (see Console.h): a PCI card's console, a FireWire configuration's
// console and a Zel4's Avid audio console come from their own folders, which the program installs; a card in
// firmware-update mode gets the firmware update window.
#include "setup/Console.h"

#include "UI/View.h"
#include "setup/FirmwareUpdateWindow.h"

namespace Zorbine
{
namespace
{
ConsoleMaker& CurrentMaker()
{
    static ConsoleMaker gMaker;
    return gMaker;
}

PCIConsoleMaker& CurrentPCIMaker()
{
    static PCIConsoleMaker gMaker;
    return gMaker;
}

FireWireConsoleMaker& CurrentFireWireMaker()
{
    static FireWireConsoleMaker gMaker = nullptr;
    return gMaker;
}

AvidAudioConsoleMaker& CurrentAvidAudioMaker()
{
    static AvidAudioConsoleMaker gMaker = nullptr;
    return gMaker;
}

Console* DefaultMaker(ConsoleType type, View* root, Window* window, VideoService const& service,
                      VideoConfigPtr const& config)
{
    if (type == kPCIConsole && root && CurrentPCIMaker())
        return CurrentPCIMaker()(root, config);
    if (type == kFireWireConsole && root && CurrentFireWireMaker())
        return CurrentFireWireMaker()(root, config);
    if (type == kAvidAudioConsole && root && CurrentAvidAudioMaker())
        return CurrentAvidAudioMaker()(root, config);
    if (type == kFirmwareUpdateConsole && window)
        return new FirmwareUpdateWindow(window, service);
    return nullptr;
}
} // namespace

void SetConsoleMaker(ConsoleMaker maker)
{
    CurrentMaker() = std::move(maker);
}

void SetPCIConsoleMaker(PCIConsoleMaker maker)
{
    CurrentPCIMaker() = std::move(maker);
}

void SetFireWireConsoleMaker(FireWireConsoleMaker maker)
{
    CurrentFireWireMaker() = maker;
}

void SetAvidAudioConsoleMaker(AvidAudioConsoleMaker maker)
{
    CurrentAvidAudioMaker() = maker;
}

Console* MakeConsole(ConsoleType type, View* root, Window* window, VideoService const& service,
                     VideoConfigPtr const& config)
{
    ConsoleMaker const& maker = CurrentMaker();
    return maker ? maker(type, root, window, service, config)
                 : DefaultMaker(type, root, window, service, config);
}

} // namespace Zorbine
