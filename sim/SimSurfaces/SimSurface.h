#pragma once
// A simulated control surface wired to port 1 of an ordinary MIDI interface, as surfaces are
// usually reached: the surface is an external device with its manufacturer and model, the
// interface a device whose endpoints carry the surface's unique id as their connection. What is
// sent to the interface's destination is parsed as a byte stream (running status and messages split
// over packets included) into whole messages, which the surface class applies to its state; what
// the surface sends goes out of the interface's source.
#include "CoreMIDI/MIDISetup.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace simsurfaces
{

using Bytes = std::vector<Byte>;

class SimSurface
{
public:
    SimSurface(std::string const& name, std::string const& manufacturer, std::string const& model,
               SInt32 uniqueID, SInt32 interfaceID);
    virtual ~SimSurface();
    SimSurface(SimSurface const&) = delete;
    SimSurface& operator=(SimSurface const&) = delete;

    MIDIDeviceRef Device() const { return fSurface; }
    SInt32 UniqueID() const { return fUniqueID; }
    MIDIEndpointRef Source() const { return fSource; }
    MIDIEndpointRef Destination() const { return fDestination; }
    // Takes the surface off the MIDI setup (unplugged) or puts it back.
    void Unplug();
    void Plug();

    // Input: one packet holding exactly these bytes, or several packets in one list.
    void SendPacket(Bytes const& bytes);
    void SendPackets(std::vector<Bytes> const& packets);

    // Waits (at most limitMs) until everything sent to the surface so far with a time stamp not
    // after now has arrived: a marker of its own goes out behind it. False when it did not come.
    bool Sync(int limitMs = 60000);

    // Every complete message received, in order.
    std::vector<Bytes> Messages() const;
    size_t MessageCount() const;
    void ClearMessages();
    // Messages received that this surface does not understand (wrong header, wrong length).
    size_t Unknown() const;

protected:
    // One whole message, under the surface's lock.
    virtual void Apply(Bytes const& message) = 0;
    // Stops the delivery of what is sent to the surface; after it returns no Apply runs. Every
    // surface class calls it first thing in its destructor, while its Apply can still be called.
    void Detach();
    void NoteUnknown() { ++fUnknown; }
    mutable std::mutex fLock;

private:
    static void ReadProc(const MIDIPacketList* list, void* refCon, void*);
    void Take(const Byte* bytes, size_t length);
    void Finish();

    SInt32 fUniqueID;
    MIDIDeviceRef fSurface = 0;
    MIDIDeviceRef fInterface = 0;
    MIDIEndpointRef fSource = 0;
    MIDIEndpointRef fDestination = 0;
    bool fPlugged = true;
    bool fAttached = true;
    MIDIClientRef fClient = 0;
    MIDIPortRef fOut = 0;
    unsigned fMarkersSent = 0;
    unsigned fMarkersSeen = 0;
    std::condition_variable fMarkerCame;
    Bytes fPartial;
    Byte fRunningStatus = 0;
    std::vector<Bytes> fMessages;
    size_t fUnknown = 0;
};

// Hex text of bytes, "B0 0C 03", for golden comparisons.
std::string Hex(Bytes const& bytes);

} // namespace simsurfaces
