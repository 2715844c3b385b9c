#pragma once
// One surface's MIDI: a client with one input and one output port, a queue of the packets that
// arrived (filled on the MIDI input thread, emptied on the host's), and output paced at 0.5 ms a
// byte so that a surface behind a MIDI cable is never sent more than it can take.
#include "MidiDevice.h"

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

// One packet that arrived; up to 32 bytes are held in the record itself.
struct QueuedMidiPacket
{
    static constexpr size_t kInlineBytes = 32;

    uint32_t length = 0;
    std::array<Byte, kInlineBytes> inlineBytes{};
    std::unique_ptr<Byte[]> heapBytes;

    const Byte* Bytes() const { return heapBytes ? heapBytes.get() : inlineBytes.data(); }
};

class MidiIO
{
public:
    explicit MidiIO(MidiDevice const& device) : fDevice(device) {}
    ~MidiIO() { Close(); }
    MidiIO(MidiIO const&) = delete;
    MidiIO& operator=(MidiIO const&) = delete;

    MidiDevice const& GetDevice() const { return fDevice; }
    bool IsOpen() const { return fOpen; }

    // Creates the client and ports and connects the surface's source; on any failure the port stays
    // closed. Nothing when open already.
    void Open();
    // Waits for the scheduled output, disconnects the source (after which no read callback runs),
    // then disposes of the client. Nothing when closed.
    void Close();

    static void MidiCallback(const MIDIPacketList* list, void* portRefCon, void* connRefCon);
    void HandleMidiCallback(const MIDIPacketList* list);
    // The oldest packet that arrived; false when none is waiting.
    bool GetNextMidiPacket(QueuedMidiPacket& packet);
    // Drops the output scheduled for the surface and the input not yet handled.
    void FlushIO();
    // Sends one message to the surface: now when immediate, else paced after what was sent before.
    void SendMsg(const Byte* bytes, size_t length, bool immediate = false);
    // The time the next message of that length goes out, advancing the pacing.
    MIDITimeStamp GetMidiTimeStamp(size_t length);
    // Sleeps until everything scheduled is due.
    void WaitForMidiToEmpty();

    // Host-time units per byte sent: 0.5 ms.
    static constexpr MIDITimeStamp kTicksPerByte = 1000000000ull / 2000;

private:
    MidiDevice fDevice;
    MIDIClientRef fClient = 0;
    MIDIPortRef fInPort = 0;
    MIDIPortRef fOutPort = 0;
    std::recursive_mutex fLock;
    MIDITimeStamp fNextSendTime = 0;
    bool fOpen = false;
    std::deque<QueuedMidiPacket> fQueue;
};
