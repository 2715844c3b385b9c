#pragma once
// Which supported control surfaces are reachable over MIDI now, by which pair of endpoints, of
// which type, and how the user grouped them (two integer properties on the surface's MIDI object).
// Shared by the plug-in and the surface setup application; free functions without state.
#include "CoreMIDI/CoreMIDI.h"

#include <cstddef>
#include <vector>

// One surface: copied by value wherever it goes.
struct MidiDevice
{
    MIDIEndpointRef source;      // what the surface sends arrives here; 0 until found
    MIDIEndpointRef destination; // where messages to the surface go; 0 until found
    SInt32 uniqueID;             // the MIDI object that represents the surface; pairs the endpoints
    UInt32 surfaceType;          // 0 while unclassified, else one of the kSurface values
    SInt32 groupPos;
    SInt32 groupID;
};
static_assert(sizeof(MidiDevice) == 24);

enum : UInt32
{
    kSurfaceHUI = 16,
    kSurfaceMackieControl = 20,
    kSurfaceMackieExtender = 21,
    kSurfaceSAC2K = 32,
};

using MidiDeviceList = std::vector<MidiDevice>;

// The two group properties, exactly as both programs name them.
#define kGroupPosProperty CFSTR("com_orvo_vardex_control_surface_grouppos")
#define kGroupIDProperty CFSTR("com_orvo_vardex_control_surface_groupid")

// True when prefix stands at the very start of text (case-sensitive).
bool CompareCFStrs(CFStringRef text, CFStringRef prefix);
// True when the MIDI object with this unique id is a supported surface by its manufacturer and model.
bool IsUniqueIDOurDevice(MIDIUniqueID uniqueID);
// The supported surface an endpoint is wired to (its connection unique id, as an integer or as an
// array of ids), else 0.
MIDIUniqueID IsDeviceAttachedToEndpoint(MIDIEndpointRef endpoint);
// The endpoint's own unique id when it is port 1 of a USB-connected MCU Pro, else 0.
MIDIUniqueID IsEndpointAVirtualMIDIPort(MIDIEndpointRef endpoint);
// The device that owns the endpoint; the status of the last MIDI call.
OSStatus GetEndpointDeviceRef(MIDIEndpointRef endpoint, MIDIDeviceRef* device);
// The display name of a discovered surface into text (size bytes, always terminated when size > 0):
// "<surface> <port>" for a USB surface, "<surface> on <interface> output <port>" otherwise; text is
// left as it was when a lookup fails.
void GetMidiEndpointName(MidiDevice const& device, char* text, size_t size);
// Adds an endpoint to the list: a new record for a new surface, or the second endpoint of one met
// before, which completes (classifies and reads or writes the group properties of) the record.
void MaybeAddEndPointToDeviceList(MidiDeviceList& list, MIDIEndpointRef endpoint, bool isSource);
// The reachable, fully paired, classified surfaces, in discovery order (sources first).
void GetAvailableDevices(MidiDeviceList& list);
