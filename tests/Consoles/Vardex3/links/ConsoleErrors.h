#pragma once
// The console's exceptions as the link tests see them. Their sources include the driver
// plug-in's headers, whose error record shares its name with the console's own declaration of
// it, so the console's CnslException is caught in a source of its own.
#include <functional>
#include <string>

// True when body raises the console's CnslException for a failed driver call.
bool ThrowsDriverError(std::function<void()> const& body);
// Runs body; a console exception it raises becomes the answer's text ("" when none was raised).
std::string ConsoleErrorOf(std::function<void()> const& body);
