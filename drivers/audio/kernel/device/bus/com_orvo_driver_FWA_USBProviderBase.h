// What the USB bus providers share: the device they open on behalf of their owner, the watch on the
// other devices of its controller (one leaving stops the owner's streams until the bus is quiet),
// the time converter of a high-speed device, the remove locks of the interrupt and isochronous
// transfers, the response timer, and register commands handed to the work loop. Each provider adds
// its own message format, command queue and streams.
#pragma once

#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "usb/USB.h"

class IOBufferMemoryDescriptor;
class IONotifier;
class IOTimerEventSource;
class IOUSBDevice;
class IOUSBInterface;
class IOUSBPipe;
class USBTimeConverter;
class com_orvo_driver_FWA_Device;
class com_orvo_driver_FWA_IOCommandRemoveLock;
class com_orvo_driver_FWA_Timer;

class com_orvo_driver_FWA_USBProviderBase : public com_orvo_driver_FWA_Provider
{
    OSDeclareAbstractStructors(com_orvo_driver_FWA_USBProviderBase)

public:
    // The longest WaitQuietController waits for the isochronous transfers to end.
    static constexpr UInt32 kQuietWaitMs = 5000;

    UInt32 GetTransportType() override { return kTransportUSB; }
    UInt32 GetBusType() override { return kBusTypeUSB; }
    // Runs StopLocked on the bus work loop.
    void Stop() override;
    void WaitQuietController() override;
    bool GetFirmwareVersion(UInt32& version) override;
    UInt64 GetGUID() override { return fGUID; }
    bool CheckBusSpeed() override { return fUSBTimeConverter != nullptr; }
    com_orvo_driver_FWA_Command* CreateReadQuadCommand(UInt32 address,
                                                       com_orvo_driver_FWA_Command::CompletionProc completion,
                                                       void* context) override;
    com_orvo_driver_FWA_Command*
    CreateWriteQuadCommand(UInt32 address, com_orvo_driver_FWA_Command::CompletionProc completion,
                           void* context) override;
    UInt32 TimestampQuadletsPerSampleFrame() override { return 0; }
    UInt32 ComputeBandwidth(UInt32 quadletsPerFrame, UInt32 framesPerPacket, OSObject*& controller,
                            UInt32& speed) override;
    // Hands the command to SubmitLocked on the bus work loop.
    IOReturn SubmitCommand(com_orvo_driver_FWA_USBBusCommand* command) override;

    // Sets the provider up on device for its owner; each bus protocol starts with InitUSBProvider.
    virtual bool initProvider(IOUSBDevice* device, IOService* owner) = 0;
    // The provider table's set-up: initProvider on a USB device.
    bool initWithNub(IOService* nub, IOService* owner) override;

    // For inspection.
    UInt32 SiblingTerminations() const { return fSiblingTerminations; }

protected:
    // One interrupt pipe's buffer and completion.
    struct AsyncRequest
    {
        IOBufferMemoryDescriptor* fBuffer = nullptr;
        UInt32 fCapacity = 0;
        IOUSBCompletion fCompletion;
    };

    // The start of initProvider: the object, the device (retained until free) and its work loop.
    bool InitUSBProvider(IOUSBDevice* device, IOService* owner);
    // Watches every USB device that goes away: this one (OwnDeviceTerminated) or a sibling on the
    // same controller (the owner's streams stop). False when the watch could not be set.
    bool AddTerminateNotifier();
    void RemoveTerminateNotifier();
    // The response timer on the work loop, calling AsyncTimeout; what names it in the log.
    bool AddResponseTimer(const char* step, const char* what);
    void RemoveResponseTimer();
    // Opens the device for the owner and, for a high-speed device on a controller that numbers
    // microframes, makes the time converter of its clockHz clock.
    bool OpenDevice(UInt32 clockHz, const char* step);
    bool MakeRemoveLocks(const char* step);
    // Selects the device's only configuration and returns its first interface (not retained), or
    // null after logging why.
    IOUSBInterface* SelectConfigurationAndFindInterface(const char* step);
    void ReleaseRemoveLocks();
    // Forgets the time converter and closes the device if this provider opened it.
    void CloseDevice();
    bool MakeRequest(AsyncRequest& request, IODirection direction, UInt32 capacity,
                     IOUSBCompletionAction action);
    static void FreeRequest(AsyncRequest& request);
    // One transfer of request on an interrupt pipe; until it completes it holds a use of the
    // command lock and a reference to the provider. parameter goes to its completion.
    IOReturn PostInterruptTransfer(IOUSBPipe* pipe, AsyncRequest& request, IODirection direction,
                                   UInt32 length, void* parameter);
    // The owner as an audio device, or null.
    com_orvo_driver_FWA_Device* OwnerDevice() const;
    // The owner's streams stop, with the work loop's gate given up meanwhile. requireBox: only
    // while a box is set.
    void StopOwnerStreaming(bool requireBox);

    void free() override;

    // Under the gate.
    virtual void StopLocked() = 0;
    virtual IOReturn SubmitLocked(com_orvo_driver_FWA_USBBusCommand* command) = 0;
    virtual void AsyncTimeout() = 0;
    // The provider's own device went away; nothing by default.
    virtual void OwnDeviceTerminated() {}
    // Submissions of a synchronous register command, after the first, while they fail.
    virtual UInt32 CommandRetries() const { return 0; }

    IOUSBDevice* fDevice = nullptr; // retained until free: an unplugged device may go before Stop
    IOService* fOwner = nullptr;
    IOUSBInterface* fInterface = nullptr;          // retained
    USBTimeConverter* fUSBTimeConverter = nullptr; // also the base's converter
    com_orvo_driver_FWA_Timer* fResponseTimer = nullptr;
    bool fDeviceOpen = false;
    UInt32 fFirmwareVersion = 0;
    UInt32 fGUID = 0;
    com_orvo_driver_FWA_IOCommandRemoveLock* fReadLock = nullptr;    // isochronous input
    com_orvo_driver_FWA_IOCommandRemoveLock* fWriteLock = nullptr;   // isochronous output
    com_orvo_driver_FWA_IOCommandRemoveLock* fCommandLock = nullptr; // interrupt pipes
    UInt32 fSiblingTerminations = 0;

private:
    void DeviceTerminated(IOService* service);
    static bool TerminatedHandler(void* target, void* ref, IOService* service, IONotifier* notifier);
    static void AsyncTimeoutProc(OSObject* owner, IOTimerEventSource* sender);

    IONotifier* fTerminateNotifier = nullptr;
};
