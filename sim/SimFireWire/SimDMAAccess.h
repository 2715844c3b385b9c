#pragma once
// The simulated controller's DMA into the packet memory it shares with the driver. The bus master
// of a real controller reads and writes that memory outside the processor's memory model; the
// driver knows a received packet is complete by its header word and re-aims the program's jumps,
// and those marks are atomic words on both sides. The bulk copies (payloads in, packets out, the
// time stamps the program asks for) stand in for the bus master's and, under the thread checker,
// are left out of its records for the scope of one SimDMAAccess, as a device's accesses would be.
// Every access of the program's own threads, the driver's and the simulation's state included, is
// still checked.
#include "SimModels/SimUnchecked.h"

using SimDMAAccess = SimUnchecked;
