// The audio device: one per connected interface.
#pragma once

#include "libkern/OSObject.h"

class IOWorkLoop;
class com_orvo_driver_FWA_Box;
class com_orvo_driver_FWA_Provider;

class com_orvo_driver_FWA_Device : public OSObject
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_Device)

        public :
        // The dispatcher of deferred work for the given work loop (the device's own or the audio
        // family's), called by the device's proxy event sources.
        void checkForWork(IOWorkLoop* workLoop);

    // The device's own work loop (null until it has one) and the bus work loop of its provider.
    IOWorkLoop* GetDeviceWorkLoop() const { return fDeviceWorkLoop; }
    IOWorkLoop* FireWireWorkLoop() const;

    // Notices from the box. They may come from bus contexts, so they only note the work; the
    // work itself runs on the device work loop.
    virtual void Pedal(bool pressed);
    virtual void MIDIReceived(const UInt8* bytes, UInt32 length);
    virtual void RequestRestart();
    virtual void GetBoxVersions();
    virtual void OutputProgramOverran(com_orvo_driver_FWA_Box* box);
    virtual void OutputProgramStarted(com_orvo_driver_FWA_Box* box);

protected:
    IOWorkLoop* fDeviceWorkLoop = nullptr; // owned by the running device
    com_orvo_driver_FWA_Provider* fProvider = nullptr;
    com_orvo_driver_FWA_Box* fBox = nullptr;
};
