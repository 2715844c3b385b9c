#pragma once
// The driver plug-in's in-process interface (device, mixer and their records) as the console's
// links reach it, with the links' driver-call convention.
#include "links/LinkErrors.h"

#include "HalPlugIn/FireWireDevice.h"
