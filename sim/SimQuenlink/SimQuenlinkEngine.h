// The registry side of the simulated card system: its audio engine. Apart from the rest because
// the kernel stand-in's headers and the sound system's do not mix in one source file.
#pragma once

#include <string>

namespace SimQuenlinkEngine
{
struct Engine;
// A published engine naming the plug-in bundle, or null. The sound system sees the plug-in when
// it lists the engine after this call (AudioHardwareUnload starts it afresh).
Engine* Publish(std::string const& uniqueID, std::string const& deviceName, std::string const& plugIn);
// Terminates and releases it (none: nothing).
void Destroy(Engine* engine);
} // namespace SimQuenlinkEngine
