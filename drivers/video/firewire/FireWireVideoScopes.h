// Scope holders of the FireWire video driver: each releases what it holds when it leaves scope.
#pragma once

#include "firewire/IOFWAsyncStreamCommand.h"
#include "firewire/IOFireWireController.h"
#include "iocore/IOMemoryDescriptor.h"

// The asynchronous stream command of one upload (null until the first packet) and the values
// every packet of the upload is sent with.
class WithAsyncStream
{
public:
    virtual ~WithAsyncStream() { OSSafeReleaseNULL(fCommand); }
    IOFWAsyncStreamCommand* fCommand = nullptr;
    IOReturn fStatus = kIOReturnSuccess;
    IOFWSpeed fSpeed = kFWSpeed100MBit;
    IOFireWireController* fControl = nullptr; // not retained (the unit's)
    UInt32 fGeneration = 0;
    UInt16 fNodeID = 0;
    UInt32 fChannel = 0;
};

// A memory descriptor and the result of its prepare: completed (when prepared) and released.
class WithMemDesc
{
public:
    explicit WithMemDesc(IOMemoryDescriptor* md) : fMemory(md) {}
    virtual ~WithMemDesc()
    {
        if (fMemory && fPrepared == kIOReturnSuccess)
            fMemory->complete();
        OSSafeReleaseNULL(fMemory);
    }
    IOReturn Prepare()
    {
        fPrepared = fMemory ? fMemory->prepare() : kIOReturnError;
        return fPrepared;
    }
    IOMemoryDescriptor* fMemory;
    IOReturn fPrepared = kIOReturnNotReady;
};

// A sub-memory descriptor and its creation status.
class WithSubMemDesc
{
public:
    virtual ~WithSubMemDesc() { OSSafeReleaseNULL(fMemory); }
    IOSubMemoryDescriptor* fMemory = nullptr;
    IOReturn fStatus = kIOReturnSuccess;
};

// An object retained for the scope.
class WithReference
{
public:
    explicit WithReference(OSObject* object) : fObject(object)
    {
        if (fObject)
            fObject->retain();
    }
    virtual ~WithReference() { OSSafeReleaseNULL(fObject); }
    WithReference(const WithReference&) = delete;
    WithReference& operator=(const WithReference&) = delete;

private:
    OSObject* fObject;
};
