// Declaring MIDI devices, as a driver or the user's MIDI setup would: devices with entities and
// endpoints, external devices (what is wired to an interface's ports), and the driver's end of a
// device's endpoints.
#pragma once

#include "CoreMIDI/MIDIServices.h"

CF_EXTERN_C_BEGIN

// A device (its owner is ignored: the program's own code is the driver). Not visible until added.
OSStatus MIDIDeviceCreate(void* owner, CFStringRef name, CFStringRef manufacturer, CFStringRef model,
                          MIDIDeviceRef* outDevice);
OSStatus MIDIExternalDeviceCreate(CFStringRef name, CFStringRef manufacturer, CFStringRef model,
                                  MIDIDeviceRef* outDevice);
OSStatus MIDIDeviceAddEntity(MIDIDeviceRef device, CFStringRef name, Boolean embedded,
                             ItemCount numSourceEndpoints, ItemCount numDestinationEndpoints,
                             MIDIEntityRef* newEntity);
// Adding shows the device's endpoints in the lists of sources and destinations (an external
// device's never); removing hides them.
OSStatus MIDISetupAddDevice(MIDIDeviceRef device);
OSStatus MIDISetupRemoveDevice(MIDIDeviceRef device);
OSStatus MIDISetupAddExternalDevice(MIDIDeviceRef device);
OSStatus MIDISetupRemoveExternalDevice(MIDIDeviceRef device);
// Disposes the device with its entities and endpoints (removing it from the setup first).
OSStatus MIDIDeviceDispose(MIDIDeviceRef device);

// Our addition: the driver's end of a device's destination; what is sent to it reaches readProc
// (null: dropped).
OSStatus MIDIEndpointSetDriverReadProc(MIDIEndpointRef destination, MIDIReadProc readProc, void* refCon);

CF_EXTERN_C_END
