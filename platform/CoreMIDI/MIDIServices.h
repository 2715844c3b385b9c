// MIDI objects (devices, entities, endpoints), clients and ports, sends and input. Everything is
// in process: the devices are those the program's own code declares (MIDISetup.h); the properties
// that a program sets on an object are kept in a small file, keyed by the object's unique id, so
// that they outlive the program and reach the next one.
#pragma once

#include "CoreFoundation/CoreFoundation.h"
#include "CoreServices/MacErrors.h"
#include "CoreServices/MacTypes.h"

CF_EXTERN_C_BEGIN

typedef UInt32 MIDIObjectRef;
typedef MIDIObjectRef MIDIClientRef;
typedef MIDIObjectRef MIDIPortRef;
typedef MIDIObjectRef MIDIDeviceRef;
typedef MIDIObjectRef MIDIEntityRef;
typedef MIDIObjectRef MIDIEndpointRef;
typedef SInt32 MIDIUniqueID;
// Host time: nanoseconds of the monotonic clock (MIDIGetCurrentHostTime); 0 in a packet means now.
typedef UInt64 MIDITimeStamp;
typedef UInt8 Byte;

typedef SInt32 MIDIObjectType;
enum
{
    kMIDIObjectType_Other = -1,
    kMIDIObjectType_Device = 0,
    kMIDIObjectType_Entity = 1,
    kMIDIObjectType_Source = 2,
    kMIDIObjectType_Destination = 3,
    kMIDIObjectType_ExternalMask = 0x10,
    kMIDIObjectType_ExternalDevice = 0x10,
    kMIDIObjectType_ExternalEntity = 0x11,
    kMIDIObjectType_ExternalSource = 0x12,
    kMIDIObjectType_ExternalDestination = 0x13,
};

enum
{
    kMIDIInvalidClient = -10830,
    kMIDIInvalidPort = -10831,
    kMIDIWrongEndpointType = -10832,
    kMIDINoConnection = -10833,
    kMIDIUnknownEndpoint = -10834,
    kMIDIUnknownProperty = -10835,
    kMIDIWrongPropertyType = -10836,
    kMIDINoCurrentSetup = -10837,
    kMIDIMessageSendErr = -10838,
    kMIDIServerStartErr = -10839,
    kMIDISetupFormatErr = -10840,
    kMIDIWrongThread = -10841,
    kMIDIObjectNotFound = -10842,
    kMIDIIDNotUnique = -10843,
    kMIDINotPermitted = -10844,
};

#pragma pack(push, 4)
typedef struct MIDIPacket
{
    MIDITimeStamp timeStamp;
    UInt16 length;
    Byte data[256];
} MIDIPacket;

typedef struct MIDIPacketList
{
    UInt32 numPackets;
    MIDIPacket packet[1];
} MIDIPacketList;
#pragma pack(pop)

// Called on the MIDI input thread with the packets that arrived: readProcRefCon is the port's (or
// the destination's), srcConnRefCon the one given when the source was connected.
typedef void (*MIDIReadProc)(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon);
typedef void (*MIDINotifyProc)(const void* message, void* refCon);

extern const CFStringRef kMIDIPropertyName;
extern const CFStringRef kMIDIPropertyManufacturer;
extern const CFStringRef kMIDIPropertyModel;
extern const CFStringRef kMIDIPropertyUniqueID;
// On an endpoint: the unique id (integer) of what it is wired to, or several of them (data: an
// array of 32-bit ids in host byte order).
extern const CFStringRef kMIDIPropertyConnectionUniqueID;
extern const CFStringRef kMIDIPropertyOffline;

// Our addition: the host time now.
MIDITimeStamp MIDIGetCurrentHostTime(void);

OSStatus MIDIClientCreate(CFStringRef name, MIDINotifyProc notifyProc, void* notifyRefCon,
                          MIDIClientRef* outClient);
// Disposes the client's ports too.
OSStatus MIDIClientDispose(MIDIClientRef client);
OSStatus MIDIInputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc, void* refCon,
                             MIDIPortRef* outPort);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIPortRef* outPort);
// After it returns, no call of the port's read procedure runs (unless it is called from one).
OSStatus MIDIPortDispose(MIDIPortRef port);
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon);
// After it returns, no call of the port's read procedure for any source runs (unless it is called
// from one).
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);

ItemCount MIDIGetNumberOfSources(void);
MIDIEndpointRef MIDIGetSource(ItemCount sourceIndex0);
ItemCount MIDIGetNumberOfDestinations(void);
MIDIEndpointRef MIDIGetDestination(ItemCount destIndex0);
OSStatus MIDIEndpointGetEntity(MIDIEndpointRef inEndpoint, MIDIEntityRef* outEntity);
OSStatus MIDIEntityGetDevice(MIDIEntityRef inEntity, MIDIDeviceRef* outDevice);
ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef entity, ItemCount sourceIndex0);
ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef entity, ItemCount destIndex0);
ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef device);
MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef device, ItemCount entityIndex0);
OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID inUniqueID, MIDIObjectRef* outObject,
                                  MIDIObjectType* outObjectType);

// Properties: an endpoint without a property of its own takes its entity's, then its device's (not
// the unique id). Strings and data are returned retained (Create rule).
OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32* outValue);
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32 value);
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef* str);
OSStatus MIDIObjectSetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef str);
OSStatus MIDIObjectGetDataProperty(MIDIObjectRef obj, CFStringRef propertyID, CFDataRef* outData);
OSStatus MIDIObjectSetDataProperty(MIDIObjectRef obj, CFStringRef propertyID, CFDataRef data);
OSStatus MIDIObjectRemoveProperty(MIDIObjectRef obj, CFStringRef propertyID);

// Packets are delivered at their time stamps (0: at once), in time order, on the MIDI thread.
OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef dest, const MIDIPacketList* pktlist);
// Drops what was sent to dest (0: to every destination) for a time still to come; what is due
// already is delivered.
OSStatus MIDIFlushOutput(MIDIEndpointRef dest);
// A source's input: delivered to every input port connected to it.
OSStatus MIDIReceived(MIDIEndpointRef src, const MIDIPacketList* pktlist);

// Virtual endpoints of a client: what MIDIReceived gives the source reaches the ports connected
// to it; what is sent to the destination reaches readProc.
OSStatus MIDISourceCreate(MIDIClientRef client, CFStringRef name, MIDIEndpointRef* outSrc);
OSStatus MIDIDestinationCreate(MIDIClientRef client, CFStringRef name, MIDIReadProc readProc, void* refCon,
                               MIDIEndpointRef* outDest);
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpt);

MIDIPacket* MIDIPacketListInit(MIDIPacketList* pktlist);
// Null when the list (listSize bytes) has no room for the packet.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* pktlist, ByteCount listSize, MIDIPacket* curPacket,
                              MIDITimeStamp time, ByteCount nData, const Byte* data);

CF_EXTERN_C_END

#ifdef __cplusplus
// Our addition: how many data bytes follow a status byte (0 for system exclusive, whose end is
// its F7, and for the one-byte messages).
inline ByteCount MIDIDataBytesAfterStatus(Byte status)
{
    switch (status & 0xF0)
    {
    case 0xC0:
    case 0xD0:
        return 1;
    case 0xF0:
        return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
    default:
        return 2;
    }
}

inline MIDIPacket* MIDIPacketNext(const MIDIPacket* pkt)
{
    // Packets lie back to back on 4-byte boundaries.
    auto next = reinterpret_cast<uintptr_t>(&pkt->data[pkt->length]);
    return reinterpret_cast<MIDIPacket*>((next + 3) & ~static_cast<uintptr_t>(3));
}
#endif
