// The PCI video card's driver built into the driver host.
#pragma once

#include <string>

// Checks that the driver's device class is in the program and registers its personality: a PCI
// function with the card's vendor and device ids. False, with the reason through log, when the
// class is missing or the personality cannot be registered.
bool DriverHostStartDunsel(void (*log)(const std::string&));
