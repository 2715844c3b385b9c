/*
 * Serves the host side of a FireWire bus on top of a link: incoming writes and bus-reset notices
 * are queued to one work loop, while outgoing commands and clock reads go straight to the link.
 * ControllerData holds the state that threads share, and its mutex guards the node identity, the
 * two registries and the pseudo-address cursor. Work queued here holds that mutex just long enough
 * to look things up, and drops it before it calls handlers, channels or nub clients. The base link
 * at the end gives fixed answers that subclasses override.
 */
#include "firewire/IOFireWireController.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "libkern/OSArray.h"
#include "workloop/IOWorkQueue.h"
#include "workloop/IOWorkLoop.h"
#include "firewire/IOFireWireLink.h"
#include "firewire/IOFireWireNub.h"
#include "firewire/IOFWAddressSpace.h"
#include "firewire/IOFWCommand.h"
#include "firewire/IOFWIsochChannel.h"
#include "firewire/IOFWIsochPort.h"

// Created by initWithLink and deleted by free. Methods that use fData without a null check rely on
// initWithLink having succeeded.
struct IOFireWireController::ControllerData
{
    IOWorkQueueLoop work;
    mutable std::mutex lock;
    UInt32 generation = 0;
    UInt16 localID = kFWBadNodeID;
    std::vector<IOFWAddressSpace*> spaces;   // active, not retained
    std::vector<IOFWIsochChannel*> channels; // allocated, not retained
    // Low 32 bits of the next pseudo address; it advances in multiples of 16.
    UInt32 nextPseudoLo = 0;
};

OSDefineMetaClassAndStructors(IOFireWireController, IOService)

IOFireWireController* IOFireWireController::withLink(IOFireWireLink* link)
{
    IOFireWireController* c = new IOFireWireController;
    if (!c->initWithLink(link))
    {
        // Release leads to free, which copes with an init that stopped before fData or fLink was
        // set.
        c->release();
        return nullptr;
    }
    return c;
}

bool IOFireWireController::initWithLink(IOFireWireLink* link)
{
    if (!link || !IOService::init(nullptr))
        return false;
    fData = new ControllerData;
    if (!fData->work.init(this))
        return false;
    // Set last, so a non-null fLink means that fData and its work queue are ready too.
    fLink = link;
    fLink->retain();
    return true;
}

void IOFireWireController::Shutdown()
{
    // The null checks matter after a failed init, because free comes through here as well.
    if (fData && fData->work.getQueue())
        fData->work.getQueue()->Shutdown();
}

void IOFireWireController::free()
{
    // Queued work still reaches into fData: it runs before any of it goes.
    Shutdown();
    delete fData;
    fData = nullptr;
    // Dropped after the queue has stopped, because queued work may still use the link.
    OSSafeReleaseNULL(fLink);
    IOService::free();
}

IOWorkLoop* IOFireWireController::getWorkLoop() const
{
    return fData ? fData->work.getWorkLoop() : nullptr;
}

IOReturn IOFireWireController::getCycleTime(UInt32& cycleTime)
{
    if (!fLink)
        return kIOReturnNotReady;
    cycleTime = fLink->GetCycleTimeRegister();
    return kIOReturnSuccess;
}

IOReturn IOFireWireController::getBusCycleTime(UInt32& busTime, UInt32& cycleTime)
{
    if (!fLink)
        return kIOReturnNotReady;
    // Read the pair so that it is consistent: the seconds must agree.
    for (int tries = 0; tries < 3; ++tries)
    {
        // If the second rolls over between these two reads, the seconds fields disagree and both
        // registers are read again.
        cycleTime = fLink->GetCycleTimeRegister();
        busTime = fLink->GetBusTimeSeconds();
        if (((busTime & 0x7F) == (cycleTime >> 25)))
            return kIOReturnSuccess;
    }
    // After three mismatches the cycle time decides the low 7 bits: a busTime of 0x105 with cycle
    // seconds of 6 becomes 0x106.
    busTime = (busTime & ~0x7Fu) | (cycleTime >> 25);
    return kIOReturnSuccess;
}

UInt32 IOFireWireController::getGeneration() const
{
    // The generation and the local id are fetched by separate calls, so a bus reset can fall
    // between them.
    std::lock_guard<std::mutex> lk(fData->lock);
    return fData->generation;
}

UInt16 IOFireWireController::getLocalNodeID() const
{
    std::lock_guard<std::mutex> lk(fData->lock);
    return fData->localID;
}

IOFWPseudoAddressSpace* IOFireWireController::createPseudoAddressSpace(FWAddress* addr, UInt32 len,
                                                                       FWReadCallback reader,
                                                                       FWWriteCallback writer, void* refcon)
{
    return IOFWPseudoAddressSpace::simpleRW(this, addr, len, reader, writer, refcon);
}

IOFWIsochChannel* IOFireWireController::createIsochChannel(bool doIRM, UInt32 packetSize, IOFWSpeed prefSpeed,
                                                           FWIsochChannelForceStopNotificationProc stopProc,
                                                           void* stopRefCon)
{
    IOFWIsochChannel* ch = new IOFWIsochChannel;
    if (!ch->init(this, doIRM, packetSize, prefSpeed, stopProc, stopRefCon))
    {
        ch->release();
        return nullptr;
    }
    return ch;
}

IOFWLocalIsochPort* IOFireWireController::createLocalIsochPort(bool talking, DCLCommand* opcodes,
                                                               DCLTaskInfo* info, UInt32 startEvent,
                                                               UInt32 startState, UInt32 startMask)
{
    IOFWLocalIsochPort* port = new IOFWLocalIsochPort;
    if (!port->init(this, talking, opcodes, info, startEvent, startState, startMask))
    {
        port->release();
        return nullptr;
    }
    return port;
}

bool IOFireWireController::EnqueueWork(std::function<void()> work)
{
    return fData->work.getQueue()->Push(std::move(work));
}

IOReturn IOFireWireController::AllocAddress(IOFWAddressSpace* space)
{
    std::lock_guard<std::mutex> lk(fData->lock);
    // Activating a space twice leaves one entry, so a single FreeAddress is enough to remove it.
    if (std::find(fData->spaces.begin(), fData->spaces.end(), space) == fData->spaces.end())
        fData->spaces.push_back(space);
    return kIOReturnSuccess;
}

void IOFireWireController::FreeAddress(IOFWAddressSpace* space)
{
    std::lock_guard<std::mutex> lk(fData->lock);
    fData->spaces.erase(std::remove(fData->spaces.begin(), fData->spaces.end(), space), fData->spaces.end());
}

FWAddress IOFireWireController::AllocPseudoAddress(UInt32 len)
{
    std::lock_guard<std::mutex> lk(fData->lock);
    FWAddress a(kPseudoAddressHi, fData->nextPseudoLo);
    // The length is rounded up to 16: a len of 20 moves the cursor by 32. A len of 0 does not move
    // it, so the next caller gets the same address. FreeAddress does not give the range back.
    fData->nextPseudoLo += (len + 15u) & ~15u;
    return a;
}

void IOFireWireController::HandleIncomingWrite(UInt16 sourceNodeID, IOFWSpeed speed, FWAddress addr,
                                               const void* bytes, UInt32 len,
                                               std::function<void(UInt32 rcode)> reply)
{
    // Copied now because the handler runs later on the work loop, when the caller's buffer may be
    // gone.
    std::vector<UInt8> data(static_cast<const UInt8*>(bytes), static_cast<const UInt8*>(bytes) + len);
    EnqueueWork(
        [this, sourceNodeID, speed, addr, data = std::move(data), reply = std::move(reply)]()
        {
            IOFWAddressSpace* target = nullptr;
            UInt16 local;
            {
                std::lock_guard<std::mutex> lk(fData->lock);
                local = fData->localID;
                // Compares just the 6-bit physical id, so 0xFFC2 and 0x0002 name the same node
                // here; the bus number plays no part.
                if ((addr.nodeID & 0x3F) == (local & 0x3F))
                    for (IOFWAddressSpace* s : fData->spaces)
                        if (s->Contains(addr, static_cast<UInt32>(data.size())))
                        {
                            // The first match in activation order wins. The list holds no
                            // reference, so the space is retained while the lock still protects
                            // the lookup. doWrite then runs unlocked: a handler that calls
                            // AllocAddress or FreeAddress would otherwise deadlock on this
                            // non-recursive mutex.
                            target = s;
                            target->retain();
                            break;
                        }
            }
            UInt32 rcode = kFWResponseAddressError;
            if (target)
            {
                // The captured speed is const inside this lambda; the copy can be passed where a
                // handler takes a modifiable reference.
                IOFWSpeed sp = speed;
                rcode = target->doWrite(sourceNodeID, sp, addr, static_cast<UInt32>(data.size()), data.data(),
                                        nullptr);
                target->release();
            }
            if (reply)
                reply(rcode);
        });
}

IOReturn IOFireWireController::SendAsync(IOFWAsyncCommand* command)
{
    if (!fLink)
        return kIOReturnNotReady;
    // Refused up front, since completions run on the work loop and a stopped queue takes no more
    // work.
    if (fData->work.getQueue()->IsShutdown())
        return kIOReturnOffline;
    return fLink->SendAsync(this, command);
}

void IOFireWireController::SetLocalNodeID(UInt32 generation, UInt16 localID)
{
    // Both values change under one lock, so queued work never sees one of them half written.
    std::lock_guard<std::mutex> lk(fData->lock);
    fData->generation = generation;
    fData->localID = localID;
}

static void MessageNubs(OSArray* nubs, UInt32 type)
{
    // A null array ends the loop at once, and entries that are not nubs are skipped.
    for (unsigned int i = 0; nubs && i < nubs->getCount(); ++i)
        if (IOFireWireNub* nub = OSDynamicCast(IOFireWireNub, nubs->getObject(i)))
            nub->messageClients(type);
}

void IOFireWireController::BusResetBegan(OSArray* nubs)
{
    // Keeps the array alive until the queued work releases it. The array is not copied, so the
    // work sees its contents as they are when it runs.
    if (nubs)
        nubs->retain();
    EnqueueWork(
        [nubs]()
        {
            MessageNubs(nubs, kIOMessageServiceIsSuspended);
            OSSafeRelease(nubs);
        });
}

void IOFireWireController::BusResetEnded(OSArray* nubs)
{
    if (nubs)
        nubs->retain();
    EnqueueWork(
        [this, nubs]()
        {
            // Works on a retained snapshot: handleBusReset may then call ChannelAllocated or
            // ChannelReleased without deadlocking or upsetting the loop, and a channel released
            // meanwhile stays valid until its turn is over.
            std::vector<IOFWIsochChannel*> channels;
            {
                std::lock_guard<std::mutex> lk(fData->lock);
                channels = fData->channels;
                for (IOFWIsochChannel* c : channels)
                    c->retain();
            }
            for (IOFWIsochChannel* c : channels)
            {
                c->handleBusReset();
                c->release();
            }
            // Sent after the channels have handled the reset, so clients resume once that pass is
            // done.
            MessageNubs(nubs, kIOMessageServiceIsResumed);
            OSSafeRelease(nubs);
        });
}

void IOFireWireController::ChannelAllocated(IOFWIsochChannel* channel)
{
    std::lock_guard<std::mutex> lk(fData->lock);
    if (std::find(fData->channels.begin(), fData->channels.end(), channel) == fData->channels.end())
        fData->channels.push_back(channel);
}

void IOFireWireController::ChannelReleased(IOFWIsochChannel* channel)
{
    std::lock_guard<std::mutex> lk(fData->lock);
    fData->channels.erase(std::remove(fData->channels.begin(), fData->channels.end(), channel),
                          fData->channels.end());
}

// ---- IOFireWireLink: the base answers as a link with no bus. ----

OSDefineMetaClassAndAbstractStructors(IOFireWireLink, IOService)

UInt32 IOFireWireLink::GetCycleTimeRegister()
{
    // With both clock reads at 0 the seconds agree, so getBusCycleTime succeeds at its first try
    // with zeros.
    return 0;
}
UInt32 IOFireWireLink::GetBusTimeSeconds()
{
    return 0;
}
IOReturn IOFireWireLink::SendAsync(IOFireWireController*, IOFWAsyncCommand*)
{
    return kIOReturnUnsupported;
}
IOReturn IOFireWireLink::SendAsyncStream(UInt32, UInt32, UInt32, IOFWSpeed, const void*, UInt32)
{
    return kIOReturnUnsupported;
}
IOReturn IOFireWireLink::AllocateChannel(UInt32)
{
    return kIOReturnNoResources;
}
// Nothing to undo, since the base AllocateChannel never grants a channel.
void IOFireWireLink::ReleaseChannel(UInt32) {}
IOReturn IOFireWireLink::AllocateBandwidth(UInt32)
{
    return kIOReturnNoBandwidth;
}
void IOFireWireLink::ReleaseBandwidth(UInt32) {}
bool IOFireWireLink::ChannelIsFree(UInt32)
{
    // Agrees with AllocateChannel, which refuses every channel.
    return false;
}
IOReturn IOFireWireLink::StartIsochPort(IOFWLocalIsochPort*)
{
    return kIOReturnUnsupported;
}
void IOFireWireLink::StopIsochPort(IOFWLocalIsochPort*) {}
