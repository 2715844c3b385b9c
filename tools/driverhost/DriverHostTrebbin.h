// The FireWire video interfaces' configuration driver built into the driver host.
#pragma once

#include <string>

// Checks that the driver's service class is in the program and registers its personality: a
// FireWire unit with the video units' specifier id (the driver's probe takes the configuration
// units among them). False, with the reason through log, when it cannot be registered.
bool DriverHostStartTrebbin(void (*log)(const std::string&));
