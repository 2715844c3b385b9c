// Types, constants and completion records shared by the USB family classes.
#pragma once

#include <cstdint>
#include <vector>

#include "libkern/IOReturn.h"
#include "libkern/IOTypes.h"
#include "libkern/OSTypes.h"

// Endpoint transfer types and directions (as in an endpoint descriptor).
enum
{
    kUSBControl = 0,
    kUSBIsoc = 1,
    kUSBBulk = 2,
    kUSBInterrupt = 3,
    kUSBAnyType = 0xFF
};
enum
{
    kUSBOut = 0,
    kUSBIn = 1,
    kUSBAnyDirn = 3
};

// Device speeds.
enum
{
    kUSBDeviceSpeedLow = 0,
    kUSBDeviceSpeedFull = 1,
    kUSBDeviceSpeedHigh = 2
};

// High speed: eight microframes of 125 us per 1 ms frame.
constexpr UInt32 kUSBMicroframesPerFrame = 8;
constexpr UInt32 kUSBMicroframesPerSecond = 8000;
constexpr UInt64 kUSBMicroframeNs = 125'000;

// Result codes of the family.
#define iokit_usb_err(code) ((IOReturn)(0xe0004000u | (code)))
#define kIOUSBPipeStalled iokit_usb_err(0x4f)
#define kIOUSBTransactionTimeout iokit_usb_err(0x51)
#define kIOUSBNotSent1Err iokit_usb_err(0x5b)
#define kIOUSBNotSent2Err iokit_usb_err(0x5c)
#define kIOUSBBufferUnderrunErr iokit_usb_err(0x57)
#define kIOUSBDataUnderrun iokit_usb_err(0x52)

// Messages to the clients of a device or interface (besides kIOMessageServiceIsTerminated when
// it goes away).
#define kIOUSBMessagePortHasBeenReset iokit_family_msg(0x4000, 0x0a)

// One microframe of an isochronous transfer: what was asked, what moved, how it ended and when
// (host uptime in nanoseconds at the end of the microframe).
struct IOUSBIsocFrame
{
    IOReturn frStatus = kIOReturnSuccess;
    UInt16 frReqCount = 0;
    UInt16 frActCount = 0;
    UInt64 frTimeStamp = 0;
};

class IOUSBPipe;

// Completion of an interrupt or bulk transfer: status and the bytes not transferred.
typedef void (*IOUSBCompletionAction)(void* target, void* parameter, IOReturn status,
                                      UInt32 bufferSizeRemaining);
struct IOUSBCompletion
{
    void* target = nullptr;
    IOUSBCompletionAction action = nullptr;
    void* parameter = nullptr;
};

// Completion of an isochronous transfer: the frame list given with it, filled in.
typedef void (*IOUSBIsocCompletionAction)(void* target, void* parameter, IOReturn status,
                                          IOUSBIsocFrame* pFrames);
struct IOUSBIsocCompletion
{
    void* target = nullptr;
    IOUSBIsocCompletionAction action = nullptr;
    void* parameter = nullptr;
};

// Descriptors, in host byte order.
struct USBEndpointDescriptor
{
    UInt8 number = 0; // 1-15
    UInt8 direction = kUSBOut;
    UInt8 transferType = kUSBInterrupt;
    UInt16 maxPacketSize = 0;
    UInt8 interval = 1;
};
struct USBAlternateSetting
{
    UInt8 alternateSetting = 0;
    std::vector<USBEndpointDescriptor> endpoints;
};
struct USBInterfaceDescriptor
{
    UInt8 interfaceNumber = 0;
    UInt8 interfaceClass = 0xFF;
    std::vector<USBAlternateSetting> alternates; // alternate 0 first
};
struct USBConfigurationDescriptor
{
    UInt8 configurationValue = 1;
    std::vector<USBInterfaceDescriptor> interfaces;
};
struct USBDeviceDescriptor
{
    UInt16 vendorID = 0;
    UInt16 productID = 0;
    UInt16 deviceRelease = 0;
    UInt8 speed = kUSBDeviceSpeedHigh;
    std::vector<USBConfigurationDescriptor> configurations;
};

// What a client looks for among the pipes of an interface.
struct IOUSBFindEndpointRequest
{
    UInt8 type = kUSBAnyType;
    UInt8 direction = kUSBAnyDirn;
    UInt16 maxPacketSize = 0; // filled in
    UInt8 interval = 0;       // filled in
};
