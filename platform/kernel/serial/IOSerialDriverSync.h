// The serial family's driver side: a port driver answers the stream object's calls (each with the
// refcon the driver gave its stream), and the family's state bits and event codes. A port publishes
// itself through an IORS232SerialStreamSync (IORS232SerialStreamSync.h), which programs open as a tty.
//
// Threads: the stream calls from its own threads; a driver serialises the calls itself.
#pragma once

#include "iocore/IOService.h"

// Port state bits.
enum : UInt32
{
    PD_S_ACQUIRED = 0x80000000,
    PD_S_ACTIVE = 0x40000000,
    PD_S_TX_ENABLE = 0x20000000,
    PD_S_TXQ_EMPTY = 0x04000000,
    PD_S_TXQ_LOW_WATER = 0x02000000,
    PD_S_TXQ_HIGH_WATER = 0x01000000,
    PD_S_TXQ_FULL = 0x00800000,
    PD_S_TXQ_MASK = 0x07800000,
    PD_S_RX_ENABLE = 0x00400000,
    PD_S_RXQ_EMPTY = 0x00080000,
    PD_S_RXQ_LOW_WATER = 0x00040000,
    PD_S_RXQ_HIGH_WATER = 0x00020000,
    PD_S_RXQ_FULL = 0x00010000,
    PD_S_RXQ_MASK = 0x000F0000,
    PD_RS232_S_UNWATCHED = 0x00001000,
    PD_RS232_S_BRK = 0x00000800,
};

// Events (executeEvent / requestEvent codes).
enum : UInt32
{
    PD_E_ACTIVE = 5,
    PD_E_TXQ_SIZE = 11,
    PD_E_RXQ_SIZE = 15,
    PD_E_TXQ_HIGH_WATER = 19,
    PD_E_TXQ_LOW_WATER = 23,
    PD_E_RXQ_HIGH_WATER = 27,
    PD_E_RXQ_LOW_WATER = 31,
    PD_E_TXQ_AVAILABLE = 35,
    PD_E_RXQ_AVAILABLE = 39,
    PD_E_TXQ_FLUSH = 40,
    PD_E_RXQ_FLUSH = 47,
    PD_E_DATA_RATE = 51,
    PD_E_RX_DATA_RATE = 55,
    PD_E_DATA_SIZE = 59,
    PD_E_RX_DATA_SIZE = 63,
    PD_E_DATA_INTEGRITY = 67,
    PD_E_RX_DATA_INTEGRITY = 71,
    PD_E_DELAY = 75,
    PD_E_DATA_LATENCY = 79,
    PD_E_FLOW_CONTROL = 83,
    PD_E_SPECIAL = 85,
    PD_E_VALID_DATA = 89,
    PD_E_SETTING_0 = 229,
    PD_E_SETTING_1 = 233,
    PD_E_SETTING_2 = 237,
    PD_RS232_E_STOP_BITS = 243,
    PD_RS232_E_RX_STOP_BITS = 247,
    PD_RS232_E_LINE_BREAK = 249,
};

class IOSerialDriverSync : public IOService
{
    OSDeclareAbstractStructors(IOSerialDriverSync)

public:
    virtual IOReturn acquirePort(bool sleep, void* refCon) = 0;
    virtual IOReturn releasePort(void* refCon) = 0;
    virtual IOReturn setState(UInt32 state, UInt32 mask, void* refCon) = 0;
    virtual UInt32 getState(void* refCon) = 0;
    virtual IOReturn watchState(UInt32* state, UInt32 mask, void* refCon) = 0;
    virtual UInt32 nextEvent(void* refCon) = 0;
    virtual IOReturn executeEvent(UInt32 event, UInt32 data, void* refCon) = 0;
    virtual IOReturn requestEvent(UInt32 event, UInt32* data, void* refCon) = 0;
    virtual IOReturn enqueueEvent(UInt32 event, UInt32 data, bool sleep, void* refCon) = 0;
    virtual IOReturn dequeueEvent(UInt32* event, UInt32* data, bool sleep, void* refCon) = 0;
    virtual IOReturn enqueueData(UInt8* buffer, UInt32 size, UInt32* count, bool sleep, void* refCon) = 0;
    virtual IOReturn dequeueData(UInt8* buffer, UInt32 size, UInt32* count, UInt32 min, void* refCon) = 0;
};
