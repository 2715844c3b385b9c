/*
 * Runs isochronous transfers as a channel that coordinates its ports. The channel settles a speed
 * and channel number that suit its ports, reserves them through the link if asked to, and then
 * allocates, starts, stops and releases the ports together. A local port keeps a caller's transfer
 * program and has the link run it between start and stop. The calls go in order: allocateChannel,
 * start, stop, releaseChannel. A reservation is valid only for the bus generation in
 * fIRMGeneration, so handleBusReset has to renew it.
 */
#include "libkern/OSArray.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireLink.h"
#include "firewire/IOFWIsochChannel.h"
#include "firewire/IOFWIsochPort.h"

OSDefineMetaClassAndAbstractStructors(IOFWIsochPort, OSObject)

// ---- IOFWLocalIsochPort ----

OSDefineMetaClassAndStructors(IOFWLocalIsochPort, IOFWIsochPort)

bool IOFWLocalIsochPort::init(IOFireWireController* control, bool talking, DCLCommand* opcodes,
                              DCLTaskInfo* info, UInt32 startEvent, UInt32 startState, UInt32 startMask)
{
    if (!control || !opcodes || !OSObject::init())
        return false;
    fControl = control;
    fControl->retain();
    fTalking = talking;
    // The program is borrowed: it is neither copied nor freed here, so the caller must keep it
    // until the port has stopped.
    fProgram = opcodes;
    fStartEvent = startEvent;
    fStartState = startState;
    fStartMask = startMask;
    // Version 0 has no options field. Version 2 begins with the same members as version 1, so
    // reading through v1 serves both; otherwise fOptions stays 0.
    if (info && info->auxInfo && info->auxInfo->version >= 1)
        fOptions = info->auxInfo->u.v1.options;
    return true;
}

void IOFWLocalIsochPort::free()
{
    OSSafeReleaseNULL(fControl);
    IOFWIsochPort::free();
}

IOReturn IOFWLocalIsochPort::getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported)
{
    // The host port sets no limit of its own on the channel: all 64 bits are set, so the choice is
    // left to the other ports.
    maxSpeed = kFWSpeed800MBit;
    chanSupported = ~0ULL;
    return kIOReturnSuccess;
}

IOReturn IOFWLocalIsochPort::allocatePort(IOFWSpeed speed, UInt32 chan)
{
    fSpeed = speed;
    fChannel = chan;
    fAllocated = true;
    return kIOReturnSuccess;
}

IOReturn IOFWLocalIsochPort::releasePort()
{
    fAllocated = false;
    return kIOReturnSuccess;
}

IOReturn IOFWLocalIsochPort::start()
{
    if (!fAllocated)
        return kIOReturnNotReady;
    if (fRunning)
        return kIOReturnSuccess;
    // The link runs the program from now on.
    IOFireWireLink* link = fControl->getLink();
    // Without a link the port stays stopped and start can be tried again later.
    IOReturn r = link ? link->StartIsochPort(this) : kIOReturnNotAttached;
    if (r == kIOReturnSuccess)
        fRunning = true;
    return r;
}

IOReturn IOFWLocalIsochPort::stop()
{
    if (!fRunning)
        return kIOReturnSuccess;
    // The program is the caller's again once this returns: the link no longer runs it.
    if (IOFireWireLink* link = fControl->getLink())
        link->StopIsochPort(this);
    fRunning = false;
    return kIOReturnSuccess;
}

IOReturn IOFWLocalIsochPort::notify(IOFWDCLNotificationType notificationType, DCLCommand** dclCommandList,
                                    UInt32 numDCLCommands)
{
    if (notificationType != kFWDCLUpdateNotification && notificationType != kFWDCLModifyNotification)
        return kIOReturnBadArgument;
    if (numDCLCommands && !dclCommandList)
        return kIOReturnBadArgument;
    return kIOReturnSuccess;
}

// ---- IOFWIsochChannel ----

OSDefineMetaClassAndStructors(IOFWIsochChannel, OSObject)

bool IOFWIsochChannel::init(IOFireWireController* control, bool doIRM, UInt32 packetSize, IOFWSpeed prefSpeed,
                            FWIsochChannelForceStopNotificationProc stopProc, void* stopRefCon)
{
    if (!control || !OSObject::init())
        return false;
    fListeners = OSArray::withCapacity(2);
    if (!fListeners)
        return false;
    fControl = control;
    fControl->retain();
    fDoIRM = doIRM;
    fPacketSize = packetSize;
    fPrefSpeed = prefSpeed;
    fStopProc = stopProc;
    fStopRefCon = stopRefCon;
    return true;
}

void IOFWIsochChannel::free()
{
    // Must come first: releaseChannel still uses the talker, the listeners and the controller that
    // are released below.
    if (fAllocated)
        releaseChannel();
    OSSafeReleaseNULL(fTalker);
    OSSafeReleaseNULL(fListeners);
    OSSafeReleaseNULL(fControl);
    OSObject::free();
}

UInt32 IOFWIsochChannel::BandwidthUnits(UInt32 packetSize, IOFWSpeed speed)
{
    // Payload quadlets plus header, CRC and gap, each quadlet 16 units at 100 Mbit/s.
    UInt32 s = speed > kFWSpeed800MBit ? kFWSpeed800MBit : speed;
    // The size is rounded up to whole quadlets and 3 are added. For 10 bytes that is 3 + 3 = 6
    // quadlets, or 96 units at 100 Mbit/s; a shift of 2 makes it 24.
    return ((packetSize + 3) / 4 + 3) * (16u >> s);
}

IOReturn IOFWIsochChannel::setTalker(IOFWIsochPort* talker)
{
    // Retained first, so that setting the current talker again cannot free it. Null just removes
    // the talker.
    if (talker)
        talker->retain();
    OSSafeReleaseNULL(fTalker);
    fTalker = talker;
    return kIOReturnSuccess;
}

IOReturn IOFWIsochChannel::addListener(IOFWIsochPort* listener)
{
    if (!listener)
        return kIOReturnBadArgument;
    return fListeners->setObject(listener) ? kIOReturnSuccess : kIOReturnNoMemory;
}

// Reservations are tied to the generation in which they were made: a bus reset frees them all.
static UInt32 gNoGeneration = 0xFFFFFFFF;

IOReturn IOFWIsochChannel::allocateChannel()
{
    // The old reservation goes back first, so the channel does not compete with itself for its
    // number and bandwidth.
    if (fAllocated)
        releaseChannel();
    IOFWSpeed speed = fPrefSpeed;
    UInt64 mask = ~0ULL;
    // Narrows speed and mask by what one port supports. Preferring 800, with a talker of 400 on
    // channels 0-31 and a listener of 800 on channels 4-63, leaves 400 and channels 4-31, so the
    // search begins at 4.
    auto ask = [&](IOFWIsochPort* port) -> IOReturn
    {
        IOFWSpeed s = kFWSpeed100MBit;
        UInt64 m = 0;
        IOReturn r = port->getSupported(s, m);
        if (r != kIOReturnSuccess)
            return r;
        if (s < speed)
            speed = s;
        mask &= m;
        return kIOReturnSuccess;
    };
    if (fTalker)
        if (IOReturn r = ask(fTalker); r != kIOReturnSuccess)
            return r;
    for (unsigned int i = 0; i < fListeners->getCount(); ++i)
        if (IOReturn r = ask(static_cast<IOFWIsochPort*>(fListeners->getObject(i))); r != kIOReturnSuccess)
            return r;

    IOFireWireLink* link = fControl->getLink();
    bool found = false;
    UInt32 chan = 0;
    for (UInt32 c = 0; c < 64 && !found; ++c)
    {
        if (!(mask & (1ULL << c)))
            continue;
        // A channel the manager refuses is skipped and the next common one tried. Without a link
        // nothing can be reserved, so the search finds none; past it, link is not null when fDoIRM
        // is set.
        if (fDoIRM && (!link || link->AllocateChannel(c) != kIOReturnSuccess))
            continue;
        chan = c;
        found = true;
    }
    if (!found)
        return kIOReturnNoResources;
    UInt32 units = 0;
    if (fDoIRM)
    {
        // Reckoned only now because the cost depends on the speed agreed by the ports, not on the
        // preferred one.
        units = BandwidthUnits(fPacketSize, speed);
        if (link->AllocateBandwidth(units) != kIOReturnSuccess)
        {
            link->ReleaseChannel(chan);
            return kIOReturnNoBandwidth;
        }
    }
    // Set before the ports are told, because GiveBackReservation works from these fields if a port
    // refuses.
    fChannel = chan;
    fSpeed = speed;
    fBandwidth = units;
    fIRMGeneration = fDoIRM ? fControl->getGeneration() : gNoGeneration;

    // Listeners first, then the talker; on failure everything is given back.
    unsigned int done = 0;
    IOReturn r = kIOReturnSuccess;
    for (; done < fListeners->getCount(); ++done)
    {
        r = static_cast<IOFWIsochPort*>(fListeners->getObject(done))->allocatePort(speed, chan);
        if (r != kIOReturnSuccess)
            break;
    }
    if (r == kIOReturnSuccess && fTalker)
        r = fTalker->allocatePort(speed, chan);
    if (r != kIOReturnSuccess)
    {
        // done counts the listeners that accepted: if the one at index 2 fails, those at 0 and 1
        // are released. If the talker fails, done covers all listeners.
        for (unsigned int i = 0; i < done; ++i)
            static_cast<IOFWIsochPort*>(fListeners->getObject(i))->releasePort();
        GiveBackReservation();
        return r;
    }
    fAllocated = true;
    fControl->ChannelAllocated(this);
    return kIOReturnSuccess;
}

void IOFWIsochChannel::GiveBackReservation()
{
    IOFireWireLink* link = fControl->getLink();
    // After a bus reset the manager has already forgotten the reservation, and the same channel
    // may since belong to another node, so it is given back only in the generation that made it.
    if (fDoIRM && link && fIRMGeneration == fControl->getGeneration())
    {
        link->ReleaseBandwidth(fBandwidth);
        link->ReleaseChannel(fChannel);
    }
    fIRMGeneration = gNoGeneration;
    fBandwidth = 0;
}

IOReturn IOFWIsochChannel::releaseChannel()
{
    if (!fAllocated)
        return kIOReturnSuccess;
    // The ports are stopped before they are released, and the reservation is given back only after
    // that, so nothing is sent on a channel that is no longer held.
    if (fRunning)
        stop();
    if (fTalker)
        fTalker->releasePort();
    for (unsigned int i = 0; i < fListeners->getCount(); ++i)
        static_cast<IOFWIsochPort*>(fListeners->getObject(i))->releasePort();
    GiveBackReservation();
    fAllocated = false;
    fControl->ChannelReleased(this);
    return kIOReturnSuccess;
}

IOReturn IOFWIsochChannel::start()
{
    if (!fAllocated)
        return kIOReturnNotReady;
    for (unsigned int i = 0; i < fListeners->getCount(); ++i)
        if (IOReturn r = static_cast<IOFWIsochPort*>(fListeners->getObject(i))->start();
            r != kIOReturnSuccess)
            return r;
    if (fTalker)
        if (IOReturn r = fTalker->start(); r != kIOReturnSuccess)
            return r;
    // Set only once all ports have started; releaseChannel goes by it to decide whether to stop
    // them.
    fRunning = true;
    return kIOReturnSuccess;
}

IOReturn IOFWIsochChannel::stop()
{
    // fRunning is not tested here, so ports started before a failed start can be stopped too; a
    // local port that is not running simply answers success.
    if (fTalker)
        fTalker->stop();
    for (unsigned int i = 0; i < fListeners->getCount(); ++i)
        static_cast<IOFWIsochPort*>(fListeners->getObject(i))->stop();
    fRunning = false;
    return kIOReturnSuccess;
}

void IOFWIsochChannel::handleBusReset()
{
    if (!fAllocated || !fDoIRM)
        return;
    IOFireWireLink* link = fControl->getLink();
    UInt32 generation = fControl->getGeneration();
    // The reservation was already made or renewed in this generation, and asking again would
    // collide with it.
    if (fIRMGeneration == generation)
        return;
    // The same number and units are asked for, as the ports were allocated with this channel and
    // may be running on it.
    if (link && link->AllocateChannel(fChannel) == kIOReturnSuccess)
    {
        if (link->AllocateBandwidth(fBandwidth) == kIOReturnSuccess)
        {
            fIRMGeneration = generation;
            return;
        }
        // A channel without bandwidth is of no use, so it is returned before giving up.
        link->ReleaseChannel(fChannel);
    }
    // The channel could not be kept: it stops.
    fIRMGeneration = gNoGeneration;
    // The ports are stopped before the owner is told. fAllocated stays true, so the owner still
    // has to call releaseChannel, which then finds no valid generation and returns nothing to the
    // manager.
    stop();
    if (fStopProc)
        fStopProc(fStopRefCon, this, kIOReturnNoResources);
}
