// The audio driver built into the driver host.
#pragma once

#include <string>

// Checks that the driver's classes are in the program (the device, its engine, the FireWire
// provider; the models are found by name when a box is made, so those present are reported) and
// registers its personality: every FireWire unit of the maker reaches the device's probe, which
// decides by bus and box type. False, with the reason through log, when a class is missing.
bool DriverHostStartFendral(void (*log)(const std::string&));

class IOService;

// The rate the engine of the driver runs at (0 when it has none). With stored, the preferences the
// user running the host stored for the device (its rate among them) are installed first, as the
// sound system of the user's first program would, so that the device comes back as the user left
// it before any program asks; a file that cannot be read or used changes nothing, and keys the
// driver cannot use are named through log and left out.
unsigned DriverHostEngineRate(IOService* driver, bool stored, void (*log)(const std::string&));
