/*
 * Turns a device's descriptors into live objects: the device holds the interfaces of its selected
 * configuration, an interface holds the pipes of its selected alternate setting, and a pipe checks
 * transfers and passes them to the controller. SetConfiguration builds the interfaces, and opening
 * an interface builds its pipes. FindNextInterface and FindNextPipe hand out pointers whose
 * references stay with the lists. Each list is rebuilt as a whole, so pointers must be looked up
 * again after a new selection, and pipe pointers also after a reset. Teardown runs through
 * DropInterfaces and DropPipes, which the free methods call too.
 */
#include "usb/IOUSBDevice.h"

#include "iocore/IOMemoryDescriptor.h"
#include "usb/IOUSBController.h"
#include "usb/IOUSBInterface.h"
#include "usb/IOUSBPipe.h"

// ---- IOUSBDevice ----

OSDefineMetaClassAndStructors(IOUSBDevice, IOService)

IOUSBDevice* IOUSBDevice::withDescriptor(IOUSBController* controller, const USBDeviceDescriptor& desc)
{
    if (!controller || desc.configurations.empty())
        return nullptr;
    // Refused here so that SetConfiguration can't select a configuration and end up with an empty
    // interface list.
    for (const auto& config : desc.configurations)
        if (config.interfaces.empty())
            return nullptr;
    IOUSBDevice* device = new IOUSBDevice;
    if (!device->init(nullptr))
    {
        device->release();
        return nullptr;
    }
    device->fController = controller;
    device->fDesc = desc;
    return device;
}

// Interfaces ask their device in turn, so the device and its interfaces share the controller's
// work loop.
IOWorkLoop* IOUSBDevice::getWorkLoop() const
{
    return fController ? fController->getWorkLoop() : nullptr;
}

// index is a position in the list, not a configurationValue: a sole configuration with value 1 is
// found at index 0. The pointer leads into fDesc, so it must not outlive the device.
const USBConfigurationDescriptor* IOUSBDevice::GetFullConfigurationDescriptor(UInt8 index) const
{
    return index < fDesc.configurations.size() ? &fDesc.configurations[index] : nullptr;
}

IOReturn IOUSBDevice::SetConfiguration(IOService* forClient, UInt8 configValue)
{
    if (!forClient || !isOpen(forClient))
        return kIOReturnNotOpen;
    const USBConfigurationDescriptor* config = nullptr;
    // The loop has no break: of two configurations with the same value the last one wins.
    for (const auto& c : fDesc.configurations)
        if (c.configurationValue == configValue)
            config = &c;
    if (!config)
        return kIOReturnBadArgument;
    // Comes after the lookup, so an unknown value leaves the present interfaces alone. Selecting
    // the current value again still rebuilds them all.
    DropInterfaces();
    for (const auto& desc : config->interfaces)
    {
        IOUSBInterface* iface = IOUSBInterface::withDescriptor(this, desc);
        if (!iface)
        {
            // Undoes a partial build: if the third interface fails, the first two go as well and
            // fConfigValue stays 0.
            DropInterfaces();
            return kIOReturnNoMemory;
        }
        iface->attach(this);
        // The list takes over the reference from withDescriptor; DropInterfaces gives it up.
        fInterfaces.push_back(iface);
    }
    fConfigValue = configValue;
    return kIOReturnSuccess;
}

// take turns true one step after current is met: with interfaces A, B and C, current A gives B,
// while C or a pointer not in the list gives null.
IOUSBInterface* IOUSBDevice::FindNextInterface(IOUSBInterface* current)
{
    bool take = current == nullptr;
    for (IOUSBInterface* iface : fInterfaces)
    {
        if (take)
            return iface;
        take = iface == current;
    }
    return nullptr;
}

IOReturn IOUSBDevice::ResetDevice()
{
    if (isInactive())
        return kIOReturnNoDevice;
    IOReturn r = fController ? fController->ResetPort(this) : kIOReturnNoDevice;
    if (r != kIOReturnSuccess)
        return r;
    // Each interface is reset before the first message goes out, so a client that reacts by
    // looking at a sibling interface doesn't meet its old pipes.
    for (IOUSBInterface* iface : fInterfaces)
        iface->ResetToDefault();
    for (IOUSBInterface* iface : fInterfaces)
        iface->messageClients(kIOUSBMessagePortHasBeenReset);
    messageClients(kIOUSBMessagePortHasBeenReset);
    return kIOReturnSuccess;
}

void IOUSBDevice::Unplugged()
{
    // Pipes close before termination starts, so a pipe that a client still retains already refuses
    // transfers. The interfaces themselves stay in the list until DropInterfaces.
    for (IOUSBInterface* iface : fInterfaces)
        iface->DropPipes();
    terminate();
}

void IOUSBDevice::DropInterfaces()
{
    for (IOUSBInterface* iface : fInterfaces)
    {
        iface->DropPipes();
        iface->detach(this);
        iface->release();
    }
    fInterfaces.clear();
    fConfigValue = 0;
}

void IOUSBDevice::free()
{
    DropInterfaces();
    IOService::free();
}

// ---- IOUSBInterface ----

OSDefineMetaClassAndStructors(IOUSBInterface, IOService)

IOUSBInterface* IOUSBInterface::withDescriptor(IOUSBDevice* device, const USBInterfaceDescriptor& desc)
{
    if (!device || desc.alternates.empty())
        return nullptr;
    IOUSBInterface* iface = new IOUSBInterface;
    if (!iface->init(nullptr))
    {
        iface->release();
        return nullptr;
    }
    iface->fDevice = device;
    iface->fDesc = desc;
    iface->fAlternate = desc.alternates.front().alternateSetting;
    return iface;
}

IOWorkLoop* IOUSBInterface::getWorkLoop() const
{
    return fDevice ? fDevice->getWorkLoop() : nullptr;
}

// The base class settles who owns the interface before any pipe is touched, so a refused client
// can't disturb the pipes of the one that has it open.
bool IOUSBInterface::open(IOService* forClient, IOOptionBits options, void* arg)
{
    // The low byte of options is the alternate setting to open with.
    if (!fDevice || fDevice->isInactive() || isInactive())
        return false;
    if (!IOService::open(forClient, options, arg))
        return false;
    // Only the low byte counts: options 0x102 selects alternate 2.
    if (MakePipes(static_cast<UInt8>(options & 0xFF)) != kIOReturnSuccess)
    {
        // Gives the ownership back, or the interface would stay open for a client that was told it
        // failed.
        IOService::close(forClient, options);
        return false;
    }
    return true;
}

void IOUSBInterface::close(IOService* forClient, IOOptionBits options)
{
    // A client that doesn't have the interface open must not drop the pipes of the one that does.
    if (isOpen(forClient))
        DropPipes();
    IOService::close(forClient, options);
}

IOReturn IOUSBInterface::SetAlternateInterface(IOService* forClient, UInt8 alternate)
{
    if (!forClient || !isOpen(forClient))
        return kIOReturnNotOpen;
    return MakePipes(alternate);
}

// Replaces all pipes with those of the given alternate. An unknown alternate fails before
// DropPipes and keeps the old pipes; a failed pipe creation leaves none, with fAlternate still at
// its earlier value.
IOReturn IOUSBInterface::MakePipes(UInt8 alternate)
{
    const USBAlternateSetting* setting = nullptr;
    for (const auto& a : fDesc.alternates)
        if (a.alternateSetting == alternate)
            setting = &a;
    if (!setting)
        return kIOReturnBadArgument;
    DropPipes();
    for (const auto& ep : setting->endpoints)
    {
        IOUSBPipe* pipe = IOUSBPipe::withEndpoint(fDevice, ep);
        if (!pipe)
        {
            DropPipes();
            return kIOReturnNoMemory;
        }
        fPipes.push_back(pipe);
    }
    fAlternate = alternate;
    return kIOReturnSuccess;
}

// Skips up to and including current, then returns the first pipe that fits. With pipes in, out, in
// and a request for kUSBIn, passing the first pipe skips the second and returns the third. The
// request's type and direction are not changed, so the same request serves the whole walk.
IOUSBPipe* IOUSBInterface::FindNextPipe(IOUSBPipe* current, IOUSBFindEndpointRequest* request)
{
    bool take = current == nullptr;
    for (IOUSBPipe* pipe : fPipes)
    {
        if (!take)
        {
            take = pipe == current;
            continue;
        }
        if (request && request->type != kUSBAnyType && request->type != pipe->GetType())
            continue;
        if (request && request->direction != kUSBAnyDirn && request->direction != pipe->GetDirection())
            continue;
        if (request)
        {
            request->maxPacketSize = pipe->GetMaxPacketSize();
            request->interval = pipe->GetEndpoint().interval;
        }
        return pipe;
    }
    return nullptr;
}

void IOUSBInterface::DropPipes()
{
    for (IOUSBPipe* pipe : fPipes)
    {
        // Abort ends the queued transfers while the pipe is still alive, and Close then makes it
        // refuse new ones. The release comes last because it may free the pipe.
        pipe->Abort();
        pipe->Close();
        pipe->release();
    }
    fPipes.clear();
}

void IOUSBInterface::ResetToDefault()
{
    // An interface that nobody opened has no pipes, and a reset must not create them.
    if (fPipes.empty())
        return;
    MakePipes(fDesc.alternates.front().alternateSetting);
}

void IOUSBInterface::free()
{
    DropPipes();
    IOService::free();
}

// ---- IOUSBPipe ----

OSDefineMetaClassAndStructors(IOUSBPipe, OSObject)

IOUSBPipe* IOUSBPipe::withEndpoint(IOUSBDevice* device, const USBEndpointDescriptor& endpoint)
{
    if (!device || !device->GetBus())
        return nullptr;
    IOUSBPipe* pipe = new IOUSBPipe;
    if (!pipe->init())
    {
        pipe->release();
        return nullptr;
    }
    pipe->fDevice = device;
    pipe->fController = device->GetBus();
    pipe->fEndpoint = endpoint;
    pipe->fOpen = true;
    return pipe;
}

// Looks at fOpen first, so a closed pipe answers kIOReturnNotOpen even for bad arguments. The
// callers dereference buffer and completion only after this succeeds.
IOReturn IOUSBPipe::CheckTransfer(UInt8 type, UInt8 direction, IOMemoryDescriptor* buffer,
                                  const void* completion) const
{
    if (!fOpen)
        return kIOReturnNotOpen;
    if (!buffer || !completion)
        return kIOReturnBadArgument;
    bool isoc = fEndpoint.transferType == kUSBIsoc;
    // Types are compared only as isochronous or not: kUSBInterrupt passes on a bulk endpoint,
    // while kUSBIsoc there gives kIOReturnBadArgument.
    if ((type == kUSBIsoc) != isoc || fEndpoint.direction != direction)
        return kIOReturnBadArgument;
    return kIOReturnSuccess;
}

IOReturn IOUSBPipe::Read(IOMemoryDescriptor* buffer, IOUSBCompletion* completion, UInt32 length)
{
    IOReturn r = CheckTransfer(kUSBInterrupt, kUSBIn, buffer, completion);
    if (r != kIOReturnSuccess)
        return r;
    // With a 512-byte buffer, length 0 becomes 512 and length 513 is refused below.
    if (length == 0)
        length = static_cast<UInt32>(buffer->getLength());
    if (length > buffer->getLength())
        return kIOReturnBadArgument;
    return fController->StartTransfer(this, buffer, length, *completion);
}

IOReturn IOUSBPipe::Write(IOMemoryDescriptor* buffer, IOUSBCompletion* completion, UInt32 length)
{
    IOReturn r = CheckTransfer(kUSBInterrupt, kUSBOut, buffer, completion);
    if (r != kIOReturnSuccess)
        return r;
    if (length == 0)
        length = static_cast<UInt32>(buffer->getLength());
    if (length > buffer->getLength())
        return kIOReturnBadArgument;
    return fController->StartTransfer(this, buffer, length, *completion);
}

static bool FrameListFits(IOMemoryDescriptor* buffer, UInt32 numFrames, const IOUSBIsocFrame* frames)
{
    if (!frames || numFrames == 0)
        return false;
    // Summed in 64 bits because the 16-bit counts of a long list could overflow 32. Eight
    // microframes of 1024 bytes need a buffer of at least 8192.
    UInt64 total = 0;
    for (UInt32 i = 0; i < numFrames; i++)
        total += frames[i].frReqCount;
    return total <= buffer->getLength();
}

IOReturn IOUSBPipe::Read(IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames,
                         IOUSBIsocFrame* frameList, IOUSBIsocCompletion* completion)
{
    IOReturn r = CheckTransfer(kUSBIsoc, kUSBIn, buffer, completion);
    if (r != kIOReturnSuccess)
        return r;
    if (!FrameListFits(buffer, numFrames, frameList))
        return kIOReturnBadArgument;
    return fController->StartIsoc(this, buffer, frameStart, numFrames, frameList, *completion);
}

IOReturn IOUSBPipe::Write(IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames,
                          IOUSBIsocFrame* frameList, IOUSBIsocCompletion* completion)
{
    IOReturn r = CheckTransfer(kUSBIsoc, kUSBOut, buffer, completion);
    if (r != kIOReturnSuccess)
        return r;
    if (!FrameListFits(buffer, numFrames, frameList))
        return kIOReturnBadArgument;
    return fController->StartIsoc(this, buffer, frameStart, numFrames, frameList, *completion);
}

IOReturn IOUSBPipe::Abort()
{
    fController->AbortPipe(this);
    return kIOReturnSuccess;
}

IOReturn IOUSBPipe::SetPipePolicy(UInt16 maxPacketSize, UInt8)
{
    if (!fOpen)
        return kIOReturnNotOpen;
    if (fEndpoint.transferType != kUSBIsoc)
        return kIOReturnBadArgument;
    // The endpoint's own maximum is the ceiling: with 1024, a request for 1025 fails before the
    // controller is asked.
    if (maxPacketSize > fEndpoint.maxPacketSize)
        return kIOReturnNoBandwidth;
    IOReturn r = fController->SetPipeBandwidth(this, maxPacketSize);
    // Recorded only on success, so after a refusal fBandwidth still names the earlier reservation
    // for Close to release.
    if (r == kIOReturnSuccess)
        fBandwidth = maxPacketSize;
    return r;
}

// Clearing fBandwidth means that a second Close doesn't ask the controller again.
void IOUSBPipe::Close()
{
    if (fBandwidth)
        fController->SetPipeBandwidth(this, 0);
    fBandwidth = 0;
    fOpen = false;
}
