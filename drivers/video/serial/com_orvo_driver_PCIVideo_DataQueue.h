// The receive ring of a video RS-422 port: 4096 bytes inside the object. A removal hands out at
// most one 9-pin message: it stops after a byte that equals the 8-bit sum of the bytes it took
// before it (the message's checksum), so a reader gets whole replies one at a time.
//
// Threads: none of its own; the port's gate guards it.
#pragma once

#include "libkern/OSTypes.h"

class com_orvo_driver_PCIVideo_DataQueue
{
public:
    static constexpr UInt32 kCapacity = 4096;

    com_orvo_driver_PCIVideo_DataQueue();
    virtual ~com_orvo_driver_PCIVideo_DataQueue() = default;

    void ResetQueue();
    // Adds until the ring is full; answers the bytes added.
    UInt32 AddtoQueue(const UInt8* bytes, UInt32 n);
    // Takes bytes up to n, the end of a 9-pin message or the ring's end; answers the bytes taken.
    UInt32 RemovefromQueue(UInt8* buffer, UInt32 n);
    UInt32 FreeSpaceinQueue() const { return fCapacity - fCount; }
    UInt32 UsedSpaceinQueue() const { return fCount; }
    UInt32 GetQueueSize() const { return fCapacity; }

private:
    UInt8* fStart;
    UInt8* fEnd;
    UInt8* fWrite;
    UInt8* fRead;
    UInt32 fCount = 0;
    UInt32 fCapacity = kCapacity;
    UInt8 fStorage[kCapacity];
};
