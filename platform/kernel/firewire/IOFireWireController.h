// The host's FireWire controller: the local node, its work loop (on which command completions,
// address-space handlers and bus-reset messages run), the cycle-time register, host address
// spaces and isochronous resources. The bus below it is reached through its link.
#pragma once

#include <functional>

#include "iocore/IOService.h"
#include "firewire/IOFireWireFamilyCommon.h"

class IOFireWireLink;
class IOFWAddressSpace;
class IOFWPseudoAddressSpace;
class IOFWIsochChannel;
class IOFWLocalIsochPort;
class IOFWAsyncCommand;
struct DCLCommand;
struct DCLTaskInfo;

typedef void (*FWIsochChannelForceStopNotificationProc)(void* refCon, IOFWIsochChannel* channel,
                                                        UInt32 stopCondition);

class IOFireWireController : public IOService
{
    OSDeclareDefaultStructors(IOFireWireController)

public:
    // A controller on link with its own work loop (retained for the caller), or null.
    static IOFireWireController* withLink(IOFireWireLink* link);
    virtual bool initWithLink(IOFireWireLink* link);

    IOWorkLoop* getWorkLoop() const override;
    IOFireWireLink* getLink() const { return fLink; }

    // The link's cycle-time register (format in IOFireWireFamilyCommon.h), and the bus time
    // (seconds, whose low 7 bits are the cycle time's seconds field) read together with it.
    virtual IOReturn getCycleTime(UInt32& cycleTime);
    virtual IOReturn getBusCycleTime(UInt32& busTime, UInt32& cycleTime);

    virtual UInt32 getGeneration() const;
    virtual UInt16 getLocalNodeID() const;

    // Host address spaces. The address is chosen by the controller and returned in *addr.
    virtual IOFWPseudoAddressSpace* createPseudoAddressSpace(FWAddress* addr, UInt32 len,
                                                             FWReadCallback reader, FWWriteCallback writer,
                                                             void* refcon);

    // Isochronous resources (retained for the caller, null on failure).
    virtual IOFWIsochChannel* createIsochChannel(bool doIRM, UInt32 packetSize, IOFWSpeed prefSpeed,
                                                 FWIsochChannelForceStopNotificationProc stopProc = nullptr,
                                                 void* stopRefCon = nullptr);
    virtual IOFWLocalIsochPort* createLocalIsochPort(bool talking, DCLCommand* opcodes,
                                                     DCLTaskInfo* info = nullptr, UInt32 startEvent = 0,
                                                     UInt32 startState = 0, UInt32 startMask = 0);

    // ---- Used by the family's own classes and by the link. ----

    // Runs work on the controller's work loop (with its gate closed), in the order given; from
    // any thread, including simulation-clock events. Work queued after the controller stopped
    // is dropped: false then, and whatever the work was to finish is the caller's to finish.
    bool EnqueueWork(std::function<void()> work);

    // Host addresses of pseudo spaces: at 0x0001'xxxx'xxxx, each on a 16-byte boundary.
    static constexpr UInt16 kPseudoAddressHi = 0x0001;
    FWAddress AllocPseudoAddress(UInt32 len);
    // Address spaces that receive requests (kept by activate/deactivate).
    IOReturn AllocAddress(IOFWAddressSpace* space);
    void FreeAddress(IOFWAddressSpace* space);

    // A write request from another node to a host address. The matching active address space's
    // handler runs on the work loop; reply (when given) gets the response code there:
    // kFWResponseAddressError when no space covers the whole request.
    void HandleIncomingWrite(UInt16 sourceNodeID, IOFWSpeed speed, FWAddress addr, const void* bytes,
                             UInt32 len, std::function<void(UInt32 rcode)> reply);

    // Asynchronous command traffic: a command hands itself to the link through here.
    IOReturn SendAsync(IOFWAsyncCommand* command);

    // Bus resets, reported by the link: the local node's new id and the generation. The clients
    // of every nub hear kIOMessageServiceIsSuspended at the start and kIOMessageServiceIsResumed
    // at the end (on the work loop).
    void SetLocalNodeID(UInt32 generation, UInt16 localID);
    void BusResetBegan(OSArray* nubs);
    void BusResetEnded(OSArray* nubs);

    // Allocated channels hear handleBusReset at the end of every bus reset.
    void ChannelAllocated(IOFWIsochChannel* channel);
    void ChannelReleased(IOFWIsochChannel* channel);

    // Stops the work queue (before the link goes away).
    void Shutdown();

protected:
    void free() override;

private:
    struct ControllerData;
    ControllerData* fData = nullptr;
    IOFireWireLink* fLink = nullptr; // retained
};
