// The PCI console's maker for the application's windows (see PCIConsoleMaker.h).
#include "PCIConsole/PCIConsoleMaker.h"

#include "PCIConsole/PCIConsole.h"

namespace Zorbine::PCIConsole
{

void InstallPCIConsole()
{
    SetPCIConsoleMaker([](View* root, VideoConfigPtr const& config) -> Console*
                       { return new PCIConsole(root, config); });
}

} // namespace Zorbine::PCIConsole
