/*
 * Carries the MIDI traffic of one surface between the host's thread and the MIDI input thread.
 * Arriving packets are copied into a queue for the host to fetch, while outgoing messages get time
 * stamps that space them by length. The queue and the next send time are shared and guarded by one
 * lock. Open must succeed before anything is sent, and Close lets scheduled output finish first.
 */
#include "MidiIO.h"

#include <chrono>
#include <cstring>
#include <thread>

void MidiIO::Open()
{
    if (fOpen)
        return;
    MIDIClientRef client = 0;
    if (MIDIClientCreate(CFSTR("com.orvo.vardex.plugin.mackiecontrol"), nullptr, nullptr, &client) != noErr)
        return;
    // The handles stay local until both ports exist, so a failure leaves the members untouched.
    // Disposing of the client also disposes of a port already made.
    MIDIPortRef in = 0, out = 0;
    if (MIDIInputPortCreate(client, CFSTR("com.orvo.vardex.plugin.mackiecontrol.input"), MidiCallback,
                            nullptr, &in) != noErr ||
        MIDIOutputPortCreate(client, CFSTR("com.orvo.vardex.plugin.mackiecontrol.output"), &out) != noErr)
    {
        MIDIClientDispose(client);
        return;
    }
    fClient = client;
    fInPort = in;
    fOutPort = out;
    // The object's address travels with the connection and comes back as connRefCon, so the object
    // must stay in place until Close.
    MIDIPortConnectSource(fInPort, fDevice.source, this);
    fOpen = true;
    // Drops input that arrived since the connection was made, so the host starts with an empty
    // queue.
    FlushIO();
}

void MidiIO::Close()
{
    if (!fOpen)
        return;
    WaitForMidiToEmpty();
    // Disconnecting first: once it returns no read callback runs, so the client (and this object)
    // may go while the MIDI thread is busy.
    MIDIPortDisconnectSource(fInPort, fDevice.source);
    MIDIClientDispose(fClient);
    fClient = fInPort = fOutPort = 0;
    fOpen = false;
}

void MidiIO::MidiCallback(const MIDIPacketList* list, void*, void* connRefCon)
{
    if (!connRefCon)
        return;
    try
    {
        static_cast<MidiIO*>(connRefCon)->HandleMidiCallback(list);
    }
    catch (...)
    {
        // Nothing may escape into the MIDI thread.
    }
}

void MidiIO::HandleMidiCallback(const MIDIPacketList* list)
{
    if (!list)
        return;
    std::lock_guard<std::recursive_mutex> hold(fLock);
    const MIDIPacket* packet = &list->packet[0];
    for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
    {
        QueuedMidiPacket queued;
        queued.length = packet->length;
        // The list is valid only during the callback, so the bytes are copied: 32 fit in the
        // record, 33 go to the heap.
        if (packet->length > QueuedMidiPacket::kInlineBytes)
        {
            queued.heapBytes = std::make_unique<Byte[]>(packet->length);
            std::memcpy(queued.heapBytes.get(), packet->data, packet->length);
        }
        else
            std::memcpy(queued.inlineBytes.data(), packet->data, packet->length);
        fQueue.push_back(std::move(queued));
    }
}

bool MidiIO::GetNextMidiPacket(QueuedMidiPacket& packet)
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    if (fQueue.empty())
        return false;
    // Moving hands over the heap bytes without another copy; on an empty queue the caller's packet
    // is left as it was.
    packet = std::move(fQueue.front());
    fQueue.pop_front();
    return true;
}

void MidiIO::FlushIO()
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    // A null destination would flush every destination's output.
    if (fDevice.destination && MIDIFlushOutput(fDevice.destination) == noErr)
        fNextSendTime = MIDIGetCurrentHostTime();
    fQueue.clear();
}

void MidiIO::SendMsg(const Byte* bytes, size_t length, bool immediate)
{
    // A closed port sends nothing, and so schedules nothing to wait for.
    if (!fOpen || !bytes || length == 0 || length > 256)
        return;
    // The list on the stack has room for one packet of 256 bytes, which is why longer messages are
    // dropped above.
    MIDIPacketList list;
    MIDIPacket* packet = MIDIPacketListInit(&list);
    // A time stamp of 0 means now. Immediate messages neither wait for the pacing nor advance it.
    const MIDITimeStamp when = immediate ? 0 : GetMidiTimeStamp(length);
    if (MIDIPacketListAdd(&list, sizeof list, packet, when, length, bytes))
        MIDISend(fOutPort, fDevice.destination, &list);
}

MIDITimeStamp MidiIO::GetMidiTimeStamp(size_t length)
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    const MIDITimeStamp now = MIDIGetCurrentHostTime();
    // After a pause the schedule restarts at the present, so idle time earns no burst. Two 3-byte
    // messages sent together go out at now and at now + 1,500,000 units.
    if (now >= fNextSendTime)
        fNextSendTime = now;
    const MIDITimeStamp when = fNextSendTime;
    fNextSendTime += length * kTicksPerByte;
    return when;
}

void MidiIO::WaitForMidiToEmpty()
{
    MIDITimeStamp until;
    {
        // Only the deadline is read under the lock; sleeping with it held would block the MIDI
        // thread.
        std::lock_guard<std::recursive_mutex> hold(fLock);
        until = fNextSendTime;
    }
    const MIDITimeStamp now = MIDIGetCurrentHostTime();
    if (until > now)
        std::this_thread::sleep_for(std::chrono::nanoseconds(until - now));
}
