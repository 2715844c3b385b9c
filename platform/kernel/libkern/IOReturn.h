// Result codes of kernel calls: the same codes travel in replies to user programs, so they are
// defined once with the message format.
#pragma once

#include "IOKitWire/IOReturn.h"
