/*
 * Moves bytes through a ring with two wrapping pointers and a count. The pointers are equal both
 * when empty and when full, so fCount tells the two apart.
 */
#include "com_orvo_driver_PCIVideo_DataQueue.h"

com_orvo_driver_PCIVideo_DataQueue::com_orvo_driver_PCIVideo_DataQueue()
    : fStart(fStorage), fEnd(fStorage + kCapacity), fWrite(fStorage), fRead(fStorage)
{
}

void com_orvo_driver_PCIVideo_DataQueue::ResetQueue()
{
    fWrite = fRead = fStart;
    fCount = 0;
}

UInt32 com_orvo_driver_PCIVideo_DataQueue::AddtoQueue(const UInt8* bytes, UInt32 n)
{
    UInt32 added = 0;
    while (bytes && added < n && !(fWrite == fRead && fCount != 0))
    {
        *fWrite++ = bytes[added++];
        if (fWrite == fEnd)
            fWrite = fStart;
        fCount++;
    }
    return added;
}

UInt32 com_orvo_driver_PCIVideo_DataQueue::RemovefromQueue(UInt8* buffer, UInt32 n)
{
    UInt32 taken = 0;
    UInt8 sum = 0;
    while (buffer && taken < n && fCount > 0)
    {
        const UInt8 byte = *fRead++;
        if (fRead == fEnd)
            fRead = fStart;
        fCount--;
        buffer[taken++] = byte;
        // The sum excludes the current byte and wraps at 8 bits: 0x90, 0x11, 0xA1 stops after
        // 0xA1, since 0x90 + 0x11 = 0xA1.
        if (byte == sum)
            break; // a message's checksum (or a leading 0)
        sum = UInt8(sum + byte);
    }
    return taken;
}
