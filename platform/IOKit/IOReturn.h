#pragma once
// Result codes of I/O calls: one definition, shared with the kernel side.
#include "IOKitWire/IOReturn.h"
