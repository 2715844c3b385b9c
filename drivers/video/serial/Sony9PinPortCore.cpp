/*
 * Keeps a serial port's state word and stored settings, and lets threads sleep until chosen state
 * bits take a wanted value. Activation, line-break events and receive-ring levels go through
 * SetState, which filters the mask, into SetWholeState, which stores the word and wakes the
 * sleepers in WatchState to test it again. ExecuteEvent and WatchState refuse a port that is not
 * acquired, while RequestEvent answers in any state. Activating an inactive port restores the
 * defaults, so settings have to be sent after activation.
 */
#include "Sony9PinPortCore.h"

#include "com_orvo_driver_PCIVideo_DataQueue.h"
#include "serial/IOSerialDriverSync.h"
#include "workloop/IOLib.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"

namespace
{
constexpr UInt32 kFlowControlIgnored = 0xFE81;
constexpr UInt32 kMinRate = 200, kMaxRate = 460801;
} // namespace

Sony9PinPortCore::Sony9PinPortCore(IOWorkLoop* gate, UInt32 txSize) : fGate(gate), fTxSize(txSize) {}

void Sony9PinPortCore::Clear()
{
    // Written directly, without the wakeup in SetWholeState, so a thread asleep in WatchState does
    // not see this change until something else wakes it.
    fState = 0;
    fWatchMask = 0;
    fDelaySec = fDelayNs = fLatencySec = fLatencyNs = 0;
}

void Sony9PinPortCore::RestoreDefaults()
{
    fDataRate = fDataSize = fStopBits = fTxParity = fRxParity = 0;
    fSettings[0] = 0;
    fSettings[1] = 17;
    fSettings[2] = 19;
    fFlowControl = 0;
    fRxQueueSize = kRxSize;
    fRxHighWater = kRxHighWater;
    fRxLowWater = kRxLowWater;
    // Two thirds and one third of the transmit queue: a size of 4096 gives 2730 and 1365. A later
    // SetTxSize changes them only at the next RestoreDefaults.
    fTxHighWater = (2 * fTxSize) / 3;
    fTxLowWater = fTxHighWater / 2;
    fLineBreak = false;
}

void Sony9PinPortCore::SetWholeState(UInt32 state)
{
    const UInt32 changed = fState ^ state;
    fState = state;
    // The word is stored first because woken watchers read fState again. Its address is the sleep
    // event and has to match the one in WatchState; false wakes all sleepers.
    if ((changed & fWatchMask) && fGate)
        fGate->wakeupGate(&fState, false);
}

IOReturn Sony9PinPortCore::SetState(UInt32 state, UInt32 mask)
{
    if (mask == 0)
        return kIOReturnBadArgument;
    // Bits under flow control are out of the caller's reach: with 0x0006 stored, a mask of 0x0016
    // shrinks to 0x0010. If nothing is left, the answer is kIOReturnNotOpen even on an acquired
    // port.
    mask &= ~(fFlowControl & 0xFFFF);
    if (mask == 0 || !(Acquired() || (state & PD_S_ACQUIRED)))
        return kIOReturnNotOpen;
    SetWholeState((fState & ~mask) | (state & mask));
    return kIOReturnSuccess;
}

IOReturn Sony9PinPortCore::WatchState(UInt32* state, UInt32 mask)
{
    if (!Acquired())
        return kIOReturnNotOpen;
    UInt32 wanted = state ? *state : 0;
    mask &= ~PD_RS232_S_UNWATCHED;
    bool addedActive = false;
    if (!(mask & (PD_S_ACQUIRED | PD_S_ACTIVE)))
    {
        // A caller that watches neither bit also waits for PD_S_ACTIVE to clear, so deactivation
        // ends the sleep with kIOReturnIOError. A port already inactive gives that error at once.
        mask |= PD_S_ACTIVE;
        wanted &= ~PD_S_ACTIVE;
        addedActive = true;
    }
    IOReturn result = kIOReturnSuccess;
    for (;;)
    {
        // A watched bit matches when it equals the wanted one, set or clear, and one match is
        // enough. State 0100, wanted 0110 and mask 0011 give 0001: bit 0 is clear in both.
        const UInt32 matching = ~(fState ^ wanted) & mask;
        if (matching)
        {
            if (state)
                *state = fState;
            result = (addedActive && (matching & PD_S_ACTIVE)) ? kIOReturnIOError : kIOReturnSuccess;
            break;
        }
        fWatchMask |= mask;
        const IOReturn slept =
            fGate ? fGate->sleepGate(&fState, THREAD_ABORTSAFE) : IOReturn(THREAD_INTERRUPTED);
        if (slept == THREAD_TIMED_OUT)
        {
            result = kIOReturnTimeout;
            break;
        }
        if (slept != THREAD_AWAKENED)
        {
            result = kIOReturnAborted;
            break;
        }
    }
    // The mask is shared by the sleepers, so clearing it also drops the bits of the others. Waking
    // them makes each run its loop again and put its own bits back.
    fWatchMask = 0;
    if (fGate)
        fGate->wakeupGate(&fState, false);
    if (state)
        *state &= ~PD_RS232_S_UNWATCHED;
    return result;
}

IOReturn Sony9PinPortCore::ExecuteEvent(UInt32 event, UInt32 data)
{
    if (!Acquired())
        return kIOReturnNotOpen;
    switch (event)
    {
    case PD_E_ACTIVE:
        if (data == 0)
            SetState(0, PD_S_ACTIVE);
        else if (!Active())
        {
            RestoreDefaults();
            SetState(PD_S_ACTIVE, PD_S_ACTIVE);
        }
        return kIOReturnSuccess;
    case PD_E_TXQ_SIZE:
    case PD_E_RXQ_SIZE:
    case PD_E_TXQ_HIGH_WATER:
    case PD_E_TXQ_LOW_WATER:
    case PD_E_RXQ_HIGH_WATER:
    case PD_E_RXQ_LOW_WATER:
    case PD_E_TXQ_FLUSH:
    case PD_E_RXQ_FLUSH:
    case PD_E_SPECIAL:
    case PD_E_VALID_DATA:
        return kIOReturnSuccess;
    case PD_E_TXQ_AVAILABLE:
    case PD_E_RXQ_AVAILABLE:
        return kIOReturnBadArgument;
    case PD_E_DATA_RATE:
        if (data < kMinRate || data > kMaxRate)
            return kIOReturnBadArgument;
        // The rate arrives doubled and is stored halved, so an odd value loses its half: 460801 is
        // kept as 230400 and read back as 460800.
        fDataRate = data / 2;
        return kIOReturnSuccess;
    case PD_E_RX_DATA_RATE:
    case PD_E_RX_DATA_SIZE:
    case PD_RS232_E_RX_STOP_BITS:
        return data == 0 ? kIOReturnSuccess : kIOReturnBadArgument;
    case PD_E_DATA_SIZE:
        if (data < 10 || data > 17)
            return kIOReturnBadArgument;
        fDataSize = data / 2;
        return kIOReturnSuccess;
    case PD_E_DATA_INTEGRITY:
        if (data < 1 || data > 5)
            return kIOReturnBadArgument;
        fTxParity = data;
        fRxParity = 0;
        return kIOReturnSuccess;
    case PD_E_RX_DATA_INTEGRITY:
        if (data != 0 && data != 6)
            return kIOReturnBadArgument;
        fRxParity = data;
        return kIOReturnSuccess;
    case PD_E_DELAY:
        // Data is in microseconds. With the line-break flag set the call itself sleeps, rounded
        // down to whole milliseconds; otherwise 1500000 is stored as 1 s and 500000000 ns.
        if (fLineBreak)
            IOSleep(data / 1000);
        else
        {
            fDelaySec = data / 1000000;
            fDelayNs = (data % 1000000) * 1000;
        }
        return kIOReturnSuccess;
    case PD_E_DATA_LATENCY:
        fLatencySec = data / 1000000;
        fLatencyNs = (data % 1000000) * 1000;
        return kIOReturnSuccess;
    case PD_E_FLOW_CONTROL:
        fFlowControl = data & ~kFlowControlIgnored;
        return kIOReturnSuccess;
    case PD_E_SETTING_0:
        fSettings[0] = data != 0;
        return kIOReturnSuccess;
    case PD_E_SETTING_1:
        // Settings 1 and 2 live at indexes 2 and 1; RequestEvent crosses them the same way, so
        // both must change together.
        fSettings[2] = UInt8(data);
        return kIOReturnSuccess;
    case PD_E_SETTING_2:
        fSettings[1] = UInt8(data);
        return kIOReturnSuccess;
    case PD_RS232_E_STOP_BITS:
        if (data > 20)
            return kIOReturnBadArgument;
        fStopBits = data;
        return kIOReturnSuccess;
    case PD_RS232_E_LINE_BREAK:
        fLineBreak = data != 0;
        SetState(0, PD_RS232_S_BRK);
        return kIOReturnSuccess;
    default:
        return kIOReturnBadArgument;
    }
}

IOReturn Sony9PinPortCore::RequestEvent(UInt32 event, UInt32* data, UInt32 txQueueSize, UInt32 txAvailable,
                                        UInt32 rxUsed)
{
    if (!data)
        return kIOReturnBadArgument;
    switch (event)
    {
    case PD_E_ACTIVE:
        *data = Active() ? 1 : 0;
        return kIOReturnSuccess;
    case PD_E_TXQ_SIZE:
        *data = txQueueSize;
        return kIOReturnSuccess;
    case PD_E_RXQ_SIZE:
        *data = com_orvo_driver_PCIVideo_DataQueue::kCapacity;
        return kIOReturnSuccess;
    case PD_E_TXQ_HIGH_WATER:
    case PD_E_TXQ_LOW_WATER:
    case PD_E_RXQ_HIGH_WATER:
    case PD_E_RXQ_LOW_WATER:
        *data = 0;
        return kIOReturnBadArgument;
    case PD_E_TXQ_AVAILABLE:
        *data = txAvailable;
        return kIOReturnSuccess;
    case PD_E_RXQ_AVAILABLE:
        *data = rxUsed;
        return kIOReturnSuccess;
    case PD_E_DATA_RATE:
        *data = fDataRate * 2;
        return kIOReturnSuccess;
    case PD_E_RX_DATA_RATE:
    case PD_E_RX_DATA_SIZE:
    case PD_RS232_E_RX_STOP_BITS:
        *data = 0;
        return kIOReturnSuccess;
    case PD_E_DATA_SIZE:
        *data = fDataSize * 2;
        return kIOReturnSuccess;
    case PD_E_DATA_INTEGRITY:
        *data = fTxParity;
        return kIOReturnSuccess;
    case PD_E_RX_DATA_INTEGRITY:
        *data = fRxParity;
        return kIOReturnSuccess;
    case PD_E_DELAY:
        *data = fDelaySec * 1000000 + fDelayNs / 1000;
        return kIOReturnSuccess;
    case PD_E_DATA_LATENCY:
        *data = fLatencySec * 1000000 + fLatencyNs / 1000;
        return kIOReturnSuccess;
    case PD_E_FLOW_CONTROL:
        *data = fFlowControl;
        return kIOReturnSuccess;
    case PD_E_SETTING_0:
        *data = fSettings[0];
        return kIOReturnSuccess;
    case PD_E_SETTING_1:
        *data = fSettings[2];
        return kIOReturnSuccess;
    case PD_E_SETTING_2:
        *data = fSettings[1];
        return kIOReturnSuccess;
    case PD_RS232_E_STOP_BITS:
        *data = fStopBits * 2;
        return kIOReturnSuccess;
    case PD_RS232_E_LINE_BREAK:
        *data = (fState & PD_RS232_S_BRK) ? 1 : 0;
        return kIOReturnSuccess;
    default:
        return kIOReturnBadArgument;
    }
}

void Sony9PinPortCore::UpdateRXState(const com_orvo_driver_PCIVideo_DataQueue& queue)
{
    const UInt32 used = queue.UsedSpaceinQueue();
    UInt32 bits = 0;
    if (queue.FreeSpaceinQueue() == 0)
        bits |= PD_S_RXQ_FULL;
    if (used == 0)
        bits |= PD_S_RXQ_EMPTY;
    // With the default marks 1000 bytes set the low bit, 2000 neither and 3000 the high bit;
    // exactly 1365 or 2730 also sets neither.
    if (used < fRxLowWater)
        bits |= PD_S_RXQ_LOW_WATER;
    if (used > fRxHighWater)
        bits |= PD_S_RXQ_HIGH_WATER;
    const UInt32 changed = (fState ^ bits) & PD_S_RXQ_MASK;
    // The mask holds the differing bits, so levels that no longer apply are cleared too.
    if (changed)
        SetState(bits, changed);
}
