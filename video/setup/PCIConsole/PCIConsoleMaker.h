#pragma once
// Puts the PCI console into the video setup application: after this call a PCI card's window holds
// a PCIConsole.
namespace Zorbine::PCIConsole
{
void InstallPCIConsole();
} // namespace Zorbine::PCIConsole
