// The serial-family side that both video RS-422 ports share: the port state word and its
// watchers, the settings events (which only store values: the hardware's line settings are fixed)
// and the defaults. The owning port calls it with its gate closed; watchers sleep on the state
// word with that gate given up.
#pragma once

#include "libkern/IOReturn.h"
#include "libkern/OSTypes.h"

class IOWorkLoop;
class com_orvo_driver_PCIVideo_DataQueue;

class Sony9PinPortCore
{
public:
    static constexpr UInt32 kAcquiredState = 0xA6400018;
    static constexpr UInt32 kRxSize = 4096, kRxHighWater = 2730, kRxLowWater = 1365;

    // The loop whose gate the port holds around every call; txSize is the transmit queue's size.
    Sony9PinPortCore(IOWorkLoop* gate, UInt32 txSize);
    void SetGate(IOWorkLoop* gate) { fGate = gate; }
    void SetTxSize(UInt32 size) { fTxSize = size; }

    // Clears the state, the watch mask, the delay and the latency.
    void Clear();
    void RestoreDefaults();
    bool Acquired() const { return fState & 0x80000000u; }
    bool Active() const { return fState & 0x40000000u; }
    UInt32 State() const { return fState; }
    // The whole state word, waking watchers of changed watched bits.
    void SetWholeState(UInt32 state);

    IOReturn SetState(UInt32 state, UInt32 mask);
    IOReturn WatchState(UInt32* state, UInt32 mask);
    // Events: txAvailable answers event 35, rxUsed event 39.
    IOReturn ExecuteEvent(UInt32 event, UInt32 data);
    IOReturn RequestEvent(UInt32 event, UInt32* data, UInt32 txQueueSize, UInt32 txAvailable, UInt32 rxUsed);
    // The receive bits from the ring's fill.
    void UpdateRXState(const com_orvo_driver_PCIVideo_DataQueue& queue);

    // Settings, as stored.
    UInt32 DataRate() const { return fDataRate; }
    UInt32 DataSize() const { return fDataSize; }
    UInt32 FlowControl() const { return fFlowControl; }
    UInt32 TxHighWater() const { return fTxHighWater; }
    UInt32 TxLowWater() const { return fTxLowWater; }

private:
    IOWorkLoop* fGate;
    UInt32 fState = 0;
    UInt32 fWatchMask = 0;
    UInt32 fDataSize = 0, fStopBits = 0, fTxParity = 0, fRxParity = 0, fDataRate = 0;
    UInt8 fSettings[3] = {0, 17, 19};
    UInt32 fFlowControl = 0;
    bool fLineBreak = false;
    UInt32 fLatencySec = 0, fLatencyNs = 0, fDelaySec = 0, fDelayNs = 0;
    UInt32 fRxQueueSize = kRxSize, fRxHighWater = kRxHighWater, fRxLowWater = kRxLowWater;
    UInt32 fTxSize, fTxHighWater = 0, fTxLowWater = 0;
};
