// The audio driver built into the driver host.
#pragma once

#include <string>

// Checks that the driver's classes are in the program (the device, its engine, the FireWire
// provider; the models are found by name when a box is made, so those present are reported) and
// registers its personality: every FireWire unit of the maker reaches the device's probe, which
// decides by bus and box type. False, with the reason through log, when a class is missing.
bool DriverHostStartFendral(void (*log)(const std::string&));
