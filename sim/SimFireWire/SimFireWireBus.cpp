/*
 * Simulates a FireWire bus driven by MachineClock, so that driver code runs against a link object
 * as it would against hardware. A command enters through the link, reaches its target after the
 * latency, and its answer or timeout comes back as another scheduled event that completes the
 * command. A bus reset renumbers the nodes, frees all channel and bandwidth reservations, and
 * bumps each waiting transaction's epoch, so that events scheduled earlier find a mismatch and do
 * nothing. The mutex m guards the bus state and is not recursive: methods ending in Locked expect
 * it held, and calls into commands, handlers and the controller are made after letting it go.
 */
#include "SimFireWire/SimFireWireBus.h"

#include <algorithm>
#include <cstring>

#include "clock/MachineClock.h"
#include "libkern/OSArray.h"
#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireLink.h"
#include "firewire/IOFireWireUnit.h"
#include "firewire/IOFWCommand.h"
#include "SimFireWire/SimFireWireInternal.h"

// ---- The simulated link, in two flavours that differ only in their class names. ----

class SimFireWireLink : public IOFireWireLink
{
    OSDeclareDefaultStructors(SimFireWireLink)

public:
    // Not owned. The bus sets it right after init, and the methods below use it unchecked, so it
    // must be set before a controller is given the link.
    SimFireWireBus::Impl* fBus = nullptr;

    UInt32 GetCycleTimeRegister() override { return fBus->CycleTimeRegisterAt(MachineClock::NowNs()); }
    UInt32 GetBusTimeSeconds() override
    {
        // Uses the same offset as the cycle timer, so the two agree on the second, but this count
        // does not wrap at 128: at 200 seconds it gives 200 while the register's seven-bit field
        // shows 72.
        uint64_t ns = MachineClock::NowNs() + fBus->cycleOffsetNs;
        return static_cast<UInt32>(ns / 1'000'000'000ull);
    }
    IOReturn SendAsync(IOFireWireController*, IOFWAsyncCommand* command) override
    {
        return fBus->Send(command);
    }
    IOReturn SendAsyncStream(UInt32 channel, UInt32, UInt32, IOFWSpeed, const void* bytes,
                             UInt32 length) override
    {
        return fBus->SendStream(channel, bytes, length);
    }
    IOReturn AllocateChannel(UInt32 channel) override
    {
        std::lock_guard<std::mutex> lk(fBus->m);
        // The range test must come first, as shifting a 64-bit value by 64 or more is undefined.
        if (channel >= 64 || !(fBus->channelsFree & (1ULL << channel)))
            return kIOReturnNoResources;
        fBus->channelsFree &= ~(1ULL << channel);
        return kIOReturnSuccess;
    }
    void ReleaseChannel(UInt32 channel) override
    {
        std::lock_guard<std::mutex> lk(fBus->m);
        if (channel < 64)
            fBus->channelsFree |= 1ULL << channel;
    }
    IOReturn AllocateBandwidth(UInt32 units) override
    {
        std::lock_guard<std::mutex> lk(fBus->m);
        if (units > fBus->bandwidthFree)
            return kIOReturnNoBandwidth;
        fBus->bandwidthFree -= units;
        return kIOReturnSuccess;
    }
    void ReleaseBandwidth(UInt32 units) override
    {
        std::lock_guard<std::mutex> lk(fBus->m);
        // Capped at the initial amount, because a bus reset may already have given the units back.
        // A client that took 600 before a reset and releases them after it would otherwise push
        // the total above the maximum.
        fBus->bandwidthFree =
            std::min<uint32_t>(SimFireWireBus::kInitialBandwidth, fBus->bandwidthFree + units);
    }
    bool ChannelIsFree(UInt32 channel) override
    {
        std::lock_guard<std::mutex> lk(fBus->m);
        return channel < 64 && (fBus->channelsFree & (1ULL << channel));
    }
    IOReturn StartIsochPort(IOFWLocalIsochPort* port) override
    {
        return port ? fBus->StartIsochPort(port) : kIOReturnBadArgument;
    }
    void StopIsochPort(IOFWLocalIsochPort* port) override
    {
        if (port)
            fBus->StopIsochPort(port);
    }
};
OSDefineMetaClassAndStructors(SimFireWireLink, IOFireWireLink)

class SimFireWireOHCILink : public SimFireWireLink
{
    OSDeclareDefaultStructors(SimFireWireOHCILink)
};
OSDefineMetaClassAndStructors(SimFireWireOHCILink, SimFireWireLink)

class SimFireWireLYNXLink : public SimFireWireLink
{
    OSDeclareDefaultStructors(SimFireWireLYNXLink)
};
OSDefineMetaClassAndStructors(SimFireWireLYNXLink, SimFireWireLink)

// ---- Bus state ----

uint16_t SimFireWireBus::Impl::HostNodeIDLocked() const
{
    // The host's place moves at each renumbering, so it is looked up by kind and never assumed to
    // be index 0.
    for (const NodeRec& n : nodes)
        if (n.kind == NodeKind::kHost)
            return FWNodeBaseAddress(n.phys);
    return kFWBadNodeID;
}

uint16_t SimFireWireBus::Impl::NodeIDOfLocked(const SimInterfaceImpl* iface) const
{
    // An unplugged interface has no entry in nodes, so it gets kFWBadNodeID even though the bus
    // still owns the object.
    for (const NodeRec& n : nodes)
        if (n.iface == iface)
            return FWNodeBaseAddress(n.phys);
    return kFWBadNodeID;
}

uint16_t SimFireWireBus::Impl::NodeIDOfLocked(const SimNodeImpl* node) const
{
    for (const NodeRec& n : nodes)
        if (n.node == node)
            return FWNodeBaseAddress(n.phys);
    return kFWBadNodeID;
}

SimInterfaceImpl* SimFireWireBus::Impl::InterfaceOfNubLocked(const IOFireWireNub* nub) const
{
    // Also finds interfaces that have been unplugged, since they stay in this list until the bus
    // is destroyed. The caller has to check Plugged() itself. Either nub, unit or device, leads to
    // the same interface.
    for (const auto& i : interfaces)
        if ((const IOFireWireNub*)i->Unit() == nub || (const IOFireWireNub*)i->Device() == nub)
            return i.get();
    return nullptr;
}

SimNodeImpl* SimFireWireBus::Impl::NodeOfNubLocked(const IOFireWireNub* nub) const
{
    // Unlike the interface lookup above, this skips nodes that were unplugged, so a non-null
    // result is on the bus.
    for (const auto& n : others)
        if (n->PluggedLocked() && n->OwnsNub(nub))
            return n.get();
    return nullptr;
}

void SimFireWireBus::Impl::RenumberLocked()
{
    // Each reset the nodes take their places one further round, so every id changes.
    if (nodes.size() > 1)
        std::rotate(nodes.begin(), nodes.end() - 1, nodes.end());
    // The physical id is the index in the list. With host, A, B the rotation gives B, host, A, so
    // the host goes from 0 to 1, A from 1 to 2 and B from 2 to 0. A host alone on the bus keeps 0.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].phys = static_cast<uint16_t>(i);
    // The host and every nub on the bus get the new generation together with the new ids. A nub
    // left with an old pair would go on addressing a place that may now belong to another node.
    controller->SetLocalNodeID(generation, HostNodeIDLocked());
    for (const NodeRec& n : nodes)
        if (n.iface)
        {
            uint16_t id = FWNodeBaseAddress(n.phys);
            n.iface->Device()->SetNodeIDGeneration(generation, id, kFWSpeed400MBit);
            n.iface->Unit()->SetNodeIDGeneration(generation, id, kFWSpeed400MBit);
        }
        else if (n.node && n.node->HasNubs())
            for (IOFireWireNub* nub : n.node->Nubs())
                nub->SetNodeIDGeneration(generation, FWNodeBaseAddress(n.phys), kFWSpeed400MBit);
}

// Puts the bus into reset. The caller holds m, and must finish the transactions returned in failed
// after releasing it, because Finish takes m itself.
void SimFireWireBus::Impl::StartResetLocked(std::vector<std::shared_ptr<SimTxn>>& failed)
{
    ++generation;
    inReset = true;
    ++resetEpoch;
    RenumberLocked();
    // The resource manager forgets every reservation.
    channelsFree = ~0ULL;
    bandwidthFree = kInitialBandwidth;
    // Transactions under way: void their scheduled actions; fail or hold them.
    std::vector<std::shared_ptr<SimTxn>> keep;
    for (auto& t : inFlight)
    {
        // Attempts, answers and timeouts already scheduled carry the old epoch and drop out when
        // they fire, so nothing has to be cancelled one by one.
        ++t->epoch;
        if (t->command->getFailOnReset())
            failed.push_back(t);
        else
        {
            // Held transactions stay in inFlight until ResetEnded sends them again. The failed
            // ones leave the list here.
            t->deferred = true;
            keep.push_back(t);
        }
    }
    inFlight = std::move(keep);
    uint64_t epoch = resetEpoch;
    // The end event carries this reset's number. If another reset starts before it fires, it is
    // ignored, so the bus stays in reset until resetNs after the latest one. After takes evMutex
    // while m is held, so m must never be taken by code holding evMutex.
    After(resetNs, [this, epoch]() { ResetEnded(epoch); });
}

void SimFireWireBus::Impl::MessageNubs(bool began, SimInterfaceImpl* leaving, SimNodeImpl* leavingNode)
{
    // The array retains the nubs put into it, which keeps them alive for the controller call made
    // after the lock is released.
    OSArray* nubs = OSArray::withCapacity(4);
    {
        std::lock_guard<std::mutex> lk(m);
        // A nub that is being unplugged is no longer marked as plugged, so it is passed in
        // separately to hear that the reset began. It is not included when the reset ends.
        for (const auto& i : interfaces)
            if (i->Plugged() || i.get() == leaving)
            {
                nubs->setObject(i->Device());
                nubs->setObject(i->Unit());
            }
        for (const auto& n : others)
            if (n->HasNubs() && (n->PluggedLocked() || n.get() == leavingNode))
                for (IOFireWireNub* nub : n->Nubs())
                    nubs->setObject(nub);
    }
    if (began)
        controller->BusResetBegan(nubs);
    else
        controller->BusResetEnded(nubs);
    nubs->release();
}

void SimFireWireBus::Impl::BusReset(SimInterfaceImpl* leaving, SimNodeImpl* leavingNode)
{
    std::vector<std::shared_ptr<SimTxn>> failed;
    {
        std::lock_guard<std::mutex> lk(m);
        StartResetLocked(failed);
    }
    // The nubs hear of the reset before the failed commands complete, so a completion routine runs
    // when its driver has already been told.
    MessageNubs(true, leaving, leavingNode);
    for (auto& t : failed)
        Finish(t, kIOFireWireBusReset);
}

void SimFireWireBus::Impl::ResetEnded(uint64_t epoch)
{
    std::vector<std::shared_ptr<SimTxn>> resend;
    {
        std::lock_guard<std::mutex> lk(m);
        // Only the newest reset may end the state; an event left from an earlier one stops here.
        if (epoch != resetEpoch || !inReset)
            return;
        inReset = false;
        for (auto& t : inFlight)
            if (t->deferred)
            {
                // Cleared before the attempt is scheduled, since Attempt returns at once for a
                // transaction that is still deferred.
                t->deferred = false;
                resend.push_back(t);
            }
    }
    MessageNubs(false);
    for (auto& t : resend)
        ScheduleAttempt(t, latencyNs);
}

// Accepts a command and returns success at once; the outcome arrives later through LinkCompleted,
// even when the command is bound to fail because of a reset.
IOReturn SimFireWireBus::Impl::Send(IOFWAsyncCommand* command)
{
    auto txn = std::make_shared<SimTxn>();
    txn->command = command;
    txn->nub = command->getDevice();
    // This reference belongs to the transaction. It is released after completion, in Finish or in
    // the bus destructor.
    command->retain();
    bool failNow = false;
    {
        std::lock_guard<std::mutex> lk(m);
        ++submissionCount;
        // Used up per submission, not per attempt. The mark stays on the transaction, so its
        // retries time out too: with one forced timeout and getMaxRetries() of 2, the command is
        // tried three times and then ends with kIOReturnTimeout.
        if (forceTimeouts > 0)
        {
            --forceTimeouts;
            txn->forcedTimeout = true;
        }
        if (inReset)
        {
            if (command->getFailOnReset())
                failNow = true;
            else
            {
                // Not scheduled here: ResetEnded picks up the deferred entries and sends them.
                txn->deferred = true;
                inFlight.push_back(txn);
                return kIOReturnSuccess;
            }
        }
        else
            inFlight.push_back(txn);
    }
    if (failNow)
    {
        // Completed from an event rather than here, so the caller never sees its completion run
        // inside its own submission. This transaction was not put into inFlight.
        After(latencyNs, [this, txn]() { Finish(txn, kIOFireWireBusReset); });
        return kIOReturnSuccess;
    }
    ScheduleAttempt(txn, latencyNs);
    return kIOReturnSuccess;
}

void SimFireWireBus::Impl::ScheduleAttempt(const std::shared_ptr<SimTxn>& txn, uint64_t delay)
{
    uint64_t epoch;
    {
        std::lock_guard<std::mutex> lk(m);
        // Read under the lock at scheduling time. A reset between now and the event changes the
        // transaction's epoch, and the event then stops in Attempt.
        epoch = txn->epoch;
    }
    After(delay, [this, txn, epoch]() { Attempt(txn, epoch); });
}

// Runs when a request arrives at its target. It decides under the lock what will happen, then acts
// without it, because resets, handlers and completions take m again or may call back into the bus.
void SimFireWireBus::Impl::Attempt(const std::shared_ptr<SimTxn>& txn, uint64_t epoch)
{
    SimInterfaceImpl* iface = nullptr;
    SimNodeImpl* node = nullptr;
    bool resetNow = false;
    bool timeout = false;
    uint64_t wait = 0;
    {
        std::lock_guard<std::mutex> lk(m);
        // The request was overtaken by a reset or is being held for one.
        if (txn->epoch != epoch || txn->deferred)
            return;
        // Counts arrivals, so retries and resends each add one, while submissionCount rises once
        // per command.
        ++txnCount;
        ++txn->tries;
        if (resetOnNextTxn)
        {
            resetOnNextTxn = false;
            resetNow = true;
        }
        else
        {
            iface = InterfaceOfNubLocked(txn->nub);
            node = iface ? nullptr : NodeOfNubLocked(txn->nub);
            // Only a plugged interface can be made to time out; nodes with a ROM always go through
            // their handler.
            if (iface && iface->Plugged() && (txn->forcedTimeout || iface->Unresponsive()))
            {
                timeout = true;
                // The command's own timeout wins, and zero means the bus default. The time runs
                // from the sending, and one latency has passed by now: a timeout of 125,000 ns
                // with a latency of 10,000 ns leaves 115,000 ns to wait. A timeout no longer than
                // the latency is kept whole.
                wait = txn->command->getTimeout() ? txn->command->getTimeout() : timeoutNs;
                if (wait > latencyNs)
                    wait -= latencyNs;
            }
        }
    }
    if (resetNow)
    {
        // The request reached the node as the bus reset: it is not answered.
        BusReset();
        return;
    }
    if (node)
    {
        // A node with a ROM answers through its handler; the answer travels back like any other.
        SimResponse r = node->Handle(txn->command);
        IOReturn status =
            r.rcode == kFWResponseComplete ? kIOReturnSuccess : kIOFireWireResponseBase + r.rcode;
        After(latencyNs,
              [this, txn, epoch, status, data = std::move(r.data)]()
              {
                  {
                      std::lock_guard<std::mutex> lk(m);
                      if (txn->epoch != epoch)
                          return;
                  }
                  Finish(txn, status, data);
              });
        return;
    }
    if (!iface || !iface->Plugged())
    {
        // Completed at once, without the return latency. This covers an unplugged interface as
        // well as a nub that no interface or plugged node owns.
        Finish(txn, kIOReturnOffline);
        return;
    }
    if (timeout)
    {
        After(wait, [this, txn, epoch]() { TimedOut(txn, epoch); });
        return;
    }
    SimResponse r = iface->Handle(txn->command);
    // Any response code other than complete is added to kIOFireWireResponseBase, so the command's
    // owner can recover the code from the status.
    IOReturn status = r.rcode == kFWResponseComplete ? kIOReturnSuccess : kIOFireWireResponseBase + r.rcode;
    // The answer travels back.
    After(latencyNs,
          [this, txn, epoch, status, data = std::move(r.data)]()
          {
              {
                  std::lock_guard<std::mutex> lk(m);
                  if (txn->epoch != epoch)
                      return; // a reset came first; the command is failed or sent again
              }
              Finish(txn, status, data);
          });
}

void SimFireWireBus::Impl::TimedOut(const std::shared_ptr<SimTxn>& txn, uint64_t epoch)
{
    {
        std::lock_guard<std::mutex> lk(m);
        if (txn->epoch != epoch)
            return;
    }
    // tries already includes the attempt that just timed out. With getMaxRetries() of 2, tries of
    // 1 and 2 lead to another attempt and 3 ends the command.
    if (txn->tries <= txn->command->getMaxRetries())
    {
        ScheduleAttempt(txn, latencyNs); // sent again at once, arrives after the latency
        return;
    }
    Finish(txn, kIOReturnTimeout);
}

// Completes a command and gives up the transaction's reference. It must be called without m, and
// only once per transaction, since it releases the command.
void SimFireWireBus::Impl::Finish(const std::shared_ptr<SimTxn>& txn, IOReturn status,
                                  const std::vector<uint8_t>& data)
{
    {
        std::lock_guard<std::mutex> lk(m);
        auto it = std::find(inFlight.begin(), inFlight.end(), txn);
        // It may be missing: transactions failed by a reset were taken out of the list before, and
        // those refused during a reset were never in it.
        if (it != inFlight.end())
            inFlight.erase(it);
        // Voids whatever event is still scheduled for this transaction, so that a late answer or
        // timeout cannot complete it again.
        ++txn->epoch;
    }
    IOFWAsyncCommand* cmd = txn->command;
    // Called without the lock, as a completion may submit the next command. An empty answer is
    // passed as a null pointer with length 0.
    cmd->LinkCompleted(status, data.empty() ? nullptr : data.data(), static_cast<UInt32>(data.size()));
    cmd->release();
}

// Carries a write from a simulated node to the host. The first parameter is ignored, as the
// sender's id is looked up again when the event fires. from must be the plain SimInterfaceImpl or
// SimNodeImpl pointer, because it is compared as an address with those in the node list.
void SimFireWireBus::Impl::SendWrite(uint16_t, const void* from, FWAddress addr, const void* bytes,
                                     uint32_t len, std::function<void(uint32_t)> reply)
{
    // Copied because the write happens after the latency, when the caller's buffer may be gone.
    std::vector<uint8_t> data(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + len);
    After(latencyNs,
          [this, from, addr, data = std::move(data), reply = std::move(reply)]()
          {
              uint16_t source = kFWBadNodeID;
              bool toHost = false;
              bool reset = false;
              {
                  std::lock_guard<std::mutex> lk(m);
                  // The sender's id is the one it has when the request goes out.
                  for (const NodeRec& n : nodes)
                      if (static_cast<const void*>(n.iface) == from ||
                          static_cast<const void*>(n.node) == from)
                          source = FWNodeBaseAddress(n.phys);
                  reset = inReset;
                  // The low six bits must match the host's physical id and the upper ten must all
                  // be set, which means the local bus. With the host at physical id 2, 0xFFC2 is
                  // accepted and 0xFFC1 is answered with an address error.
                  toHost =
                      (addr.nodeID & 0x3F) == (HostNodeIDLocked() & 0x3F) && (addr.nodeID & 0xFFC0) == 0xFFC0;
              }
              // In this case reply is not called at all, so a sender must not count on an answer
              // after being unplugged.
              if (source == kFWBadNodeID)
                  return; // the sender left the bus
              if (reset || !toHost)
              {
                  uint32_t rcode = reset ? kFWResponseBusResetError : kFWResponseAddressError;
                  // Replies are put on the controller's queue rather than run inside the clock
                  // event.
                  if (reply)
                      controller->EnqueueWork([reply, rcode]() { reply(rcode); });
                  return;
              }
              controller->HandleIncomingWrite(source, kFWSpeed400MBit, addr, data.data(),
                                              static_cast<UInt32>(data.size()), reply);
          });
}

// Takes an interface off the bus; a second call does nothing. The entry leaves nodes before the
// reset so that the renumbering skips it, while the object itself stays in interfaces and later
// commands to it end as offline.
void SimFireWireBus::Impl::Unplug(SimInterfaceImpl* iface)
{
    {
        std::lock_guard<std::mutex> lk(m);
        if (!iface->Plugged())
            return;
        iface->SetPlugged(false);
        nodes.erase(
            std::remove_if(nodes.begin(), nodes.end(), [&](const NodeRec& n) { return n.iface == iface; }),
            nodes.end());
    }
    IsochStreamStopped(iface); // its streams end with it
    iface->Device()->SetGone();
    iface->Unit()->SetGone();
    BusReset(iface);
    IOFireWireUnit* unit = iface->Unit();
    IOFireWireDevice* device = iface->Device();
    // The references keep both nubs alive until the queued work has terminated them, unit first
    // and then its device.
    unit->retain();
    device->retain();
    controller->EnqueueWork(
        [unit, device]()
        {
            unit->terminate();
            device->terminate();
            unit->release();
            device->release();
        });
}

void SimFireWireBus::Impl::Unplug(SimNodeImpl* node)
{
    {
        std::lock_guard<std::mutex> lk(m);
        if (!node->PluggedLocked())
            return;
        node->SetUnpluggedLocked();
        nodes.erase(
            std::remove_if(nodes.begin(), nodes.end(), [&](const NodeRec& n) { return n.node == node; }),
            nodes.end());
    }
    // A copy, which the queued work below uses as well; each nub is retained until that work has
    // terminated it.
    std::vector<IOFireWireNub*> nubs = node->Nubs();
    for (IOFireWireNub* nub : nubs)
    {
        nub->SetGone();
        nub->retain();
    }
    BusReset(nullptr, node);
    controller->EnqueueWork(
        [nubs]()
        {
            // Units before their device.
            for (auto it = nubs.rbegin(); it != nubs.rend(); ++it)
            {
                (*it)->terminate();
                (*it)->release();
            }
        });
}

IOReturn SimFireWireBus::Impl::SendStream(uint32_t channel, const void* bytes, uint32_t length)
{
    std::vector<std::pair<uint64_t, SimFireWireBus::StreamReceiver>> receivers;
    {
        std::lock_guard<std::mutex> lk(m);
        if (inReset)
            return kIOFireWireBusReset;
    }
    {
        std::lock_guard<std::mutex> lk(streamMutex);
        // Copied so that the receivers run without streamMutex and may add or remove receivers
        // themselves.
        receivers = streamReceivers;
    }
    ++streamPackets;
    const std::vector<uint8_t> data(static_cast<const uint8_t*>(bytes),
                                    static_cast<const uint8_t*>(bytes) + length);
    for (auto& r : receivers)
        r.second(channel, data);
    return kIOReturnSuccess;
}

// Schedules an action on the machine clock and records its event id, so that the destructor can
// cancel it. Once closing is set, new actions are dropped without notice.
void SimFireWireBus::Impl::After(uint64_t delayNs, std::function<void()> action)
{
    // Held until the id is stored and inserted. The event starts by taking the same mutex, so even
    // one that fires immediately sees a valid id and finds it in the set.
    std::lock_guard<std::mutex> lk(evMutex);
    if (closing)
        return;
    auto id = std::make_shared<MachineClock::EventId>(0);
    *id = MachineClock::ScheduleAfter(delayNs,
                                      [this, id, action = std::move(action)]()
                                      {
                                          {
                                              std::lock_guard<std::mutex> lk(evMutex);
                                              events.erase(*id);
                                              if (closing)
                                                  return;
                                              // Counted under the same lock that removed the id,
                                              // so at any time a live action is either in events
                                              // or in running, and CancelEvents can account for
                                              // both.
                                              ++running;
                                          }
                                          action();
                                          std::lock_guard<std::mutex> lk(evMutex);
                                          if (--running == 0)
                                              evIdle.notify_all();
                                      });
    events.insert(*id);
}

// Must not be called from inside an action: it waits until running is zero, and that action would
// be waiting for itself.
void SimFireWireBus::Impl::CancelEvents()
{
    std::set<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lk(evMutex);
        // Set before the ids are taken, so no event can be added after the swap.
        closing = true;
        ids.swap(events);
    }
    // Done without evMutex, which an event that has just fired needs in order to see closing and
    // return.
    for (uint64_t id : ids)
        MachineClock::Cancel(id);
    // An action that took its id out just before the swap is not among those cancelled.
    std::unique_lock<std::mutex> lk(evMutex);
    evIdle.wait(lk, [this] { return running == 0; });
}

// ---- SimFireWireBus ----

SimFireWireBus::SimFireWireBus(LinkKind kind) : fImpl(std::make_unique<Impl>())
{
    SimFireWireLink* link = kind == LinkKind::kLYNX ? static_cast<SimFireWireLink*>(new SimFireWireLYNXLink)
                                                    : static_cast<SimFireWireLink*>(new SimFireWireOHCILink);
    link->init(nullptr);
    // Set before the controller is created, because the controller may use the link as soon as it
    // has it.
    link->fBus = fImpl.get();
    fImpl->link = link;
    fImpl->controller = IOFireWireController::withLink(link);
    // The host is the first node and starts with physical id 0. It is never removed, so
    // HostNodeIDLocked always finds it.
    fImpl->nodes.push_back({Impl::NodeKind::kHost, nullptr, nullptr, 0});
    fImpl->controller->SetLocalNodeID(fImpl->generation, FWNodeBaseAddress(0));
}

SimFireWireBus::~SimFireWireBus()
{
    // Nothing of the bus may run once it is gone: cancel its events, let the work loop finish,
    // then drop the nubs and the controller. Commands still under way are completed offline.
    fImpl->StopIsochEngine();
    fImpl->CancelEvents();
    MachineClock::WaitUntilQuiet();
    std::vector<std::shared_ptr<SimTxn>> pending;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        // Taken out under the lock and completed without it. Their events have been cancelled, so
        // no other path would complete them or release their references.
        pending.swap(fImpl->inFlight);
    }
    for (auto& t : pending)
    {
        t->command->LinkCompleted(kIOReturnOffline);
        t->command->release();
    }
    // Nubs are marked gone before the controller shuts down, and detached only afterwards, units
    // before the device they are attached to.
    for (auto& i : fImpl->interfaces)
    {
        i->Device()->SetGone();
        i->Unit()->SetGone();
    }
    for (auto& n : fImpl->others)
        for (IOFireWireNub* nub : n->Nubs())
            nub->SetGone();
    fImpl->controller->Shutdown();
    for (auto& i : fImpl->interfaces)
    {
        i->Unit()->detach(i->Device());
        i->Device()->detach(fImpl->controller);
    }
    for (auto& n : fImpl->others)
        if (n->HasNubs())
        {
            for (size_t u = 0; u < n->UnitCount(); ++u)
                n->Unit(u)->detach(n->Device());
            n->Device()->detach(fImpl->controller);
        }
    fImpl->interfaces.clear();
    fImpl->others.clear();
    // The controller goes after the nubs that were attached to it, and the link after the
    // controller that uses it.
    fImpl->controller->release();
    fImpl->link->release();
}

IOFireWireController* SimFireWireBus::Controller() const
{
    return fImpl->controller;
}

IOWorkLoop* SimFireWireBus::WorkLoop() const
{
    return fImpl->controller->getWorkLoop();
}

static uint64_t DefaultGUID(uint32_t boxType, std::size_t index)
{
    // The maker's id in the top 24 bits, as in the ROM's vendor entry.
    return (uint64_t(0x001F2A) << 40) | (uint64_t(boxType & 0xFF) << 16) | (index + 1);
}

SimFireWireInterface* SimFireWireBus::AddInterface(uint32_t boxType, uint64_t guid, bool registerUnit)
{
    std::size_t index;
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        index = fImpl->interfaces.size();
    }
    // A guid of zero asks for a generated one based on the box type and the number of interfaces
    // added so far, including unplugged ones.
    auto iface = std::make_unique<SimInterfaceImpl>(fImpl.get(), SimBoxProfileFor(boxType), boxType,
                                                    guid ? guid : DefaultGUID(boxType, index));
    if (!iface->MakeNubs(fImpl->controller))
        return nullptr;
    // The bus keeps ownership. The returned pointer stays valid after unplugging and until the bus
    // is destroyed.
    SimInterfaceImpl* raw = iface.get();
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        fImpl->interfaces.push_back(std::move(iface));
        // The id of 0 is only a placeholder; the reset that follows gives every node its real one.
        fImpl->nodes.push_back({Impl::NodeKind::kInterface, raw, nullptr, 0});
    }
    // The reset comes before registration, so a driver that matches on the nubs finds them with a
    // current node id and generation.
    fImpl->BusReset();
    if (registerUnit)
    {
        raw->Device()->registerService();
        raw->Unit()->registerService();
    }
    return raw;
}

SimFireWireNode* SimFireWireBus::AddNode()
{
    // Without a ROM the node has no device or unit nubs, so the host cannot address it with
    // commands. It still takes a place in the numbering and can write to the host.
    auto node = std::make_unique<SimNodeImpl>(fImpl.get());
    SimNodeImpl* raw = node.get();
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        fImpl->others.push_back(std::move(node));
        fImpl->nodes.push_back({Impl::NodeKind::kOther, nullptr, raw, 0});
    }
    fImpl->BusReset();
    return raw;
}

SimFireWireNode* SimFireWireBus::AddNode(const SimNodeROM& rom, bool registerUnits)
{
    auto node = std::make_unique<SimNodeImpl>(fImpl.get());
    // On failure the node is destroyed here, before it has joined the bus, so no reset takes
    // place.
    if (!node->MakeNubs(fImpl->controller, rom))
        return nullptr;
    SimNodeImpl* raw = node.get();
    {
        std::lock_guard<std::mutex> lk(fImpl->m);
        fImpl->others.push_back(std::move(node));
        fImpl->nodes.push_back({Impl::NodeKind::kOther, nullptr, raw, 0});
    }
    fImpl->BusReset();
    if (registerUnits)
        for (IOFireWireNub* nub : raw->Nubs())
            nub->registerService();
    return raw;
}

uint64_t SimFireWireBus::AddStreamReceiver(StreamReceiver receiver)
{
    std::lock_guard<std::mutex> lk(fImpl->streamMutex);
    const uint64_t id = fImpl->nextStreamReceiver++;
    fImpl->streamReceivers.emplace_back(id, std::move(receiver));
    return id;
}

void SimFireWireBus::RemoveStreamReceiver(uint64_t id)
{
    std::lock_guard<std::mutex> lk(fImpl->streamMutex);
    auto& r = fImpl->streamReceivers;
    r.erase(std::remove_if(r.begin(), r.end(), [id](const auto& e) { return e.first == id; }), r.end());
}

uint64_t SimFireWireBus::Impl::AddIsochReceiver(uint32_t channel, IsochReceiver receiver)
{
    std::lock_guard<std::mutex> lk(isoRxMutex);
    const uint64_t id = nextIsoReceiver++;
    // Channels are cut to six bits, so 69 is treated as 5. SendIsochPackets does the same to each
    // packet's channel.
    isoReceivers.push_back({id, channel & 0x3F, std::move(receiver)});
    return id;
}

void SimFireWireBus::Impl::RemoveIsochReceiver(uint64_t id)
{
    std::lock_guard<std::mutex> lk(isoRxMutex);
    auto& r = isoReceivers;
    r.erase(std::remove_if(r.begin(), r.end(), [id](const auto& e) { return e.id == id; }), r.end());
}

// Hands each receiver one call with all packets of its channel, in their order in the batch. For
// packets on channels 3, 5 and 3, a receiver on 3 gets two pointers. They point into the caller's
// vector, so a receiver must copy what it wants to keep.
void SimFireWireBus::Impl::SendIsochPackets(const std::vector<IsochPacket>& packets)
{
    std::vector<IsochReceiverEntry> receivers;
    {
        std::lock_guard<std::mutex> lk(isoRxMutex);
        receivers = isoReceivers;
    }
    for (const IsochReceiverEntry& r : receivers)
    {
        std::vector<const IsochPacket*> heard;
        for (const IsochPacket& p : packets)
            if ((p.channel & 0x3F) == r.channel)
                heard.push_back(&p);
        if (heard.empty())
            continue;
        {
            // Removed since the copy was taken: not called any more.
            std::lock_guard<std::mutex> lk(isoRxMutex);
            if (std::none_of(isoReceivers.begin(), isoReceivers.end(),
                             [&](const auto& e) { return e.id == r.id; }))
                continue;
        }
        // Called without isoRxMutex, so a receiver may add or remove receivers, itself included.
        r.receiver(heard);
    }
}

uint64_t SimFireWireBus::AddIsochReceiver(uint32_t channel, IsochReceiver receiver)
{
    return fImpl->AddIsochReceiver(channel, std::move(receiver));
}

void SimFireWireBus::RemoveIsochReceiver(uint64_t id)
{
    fImpl->RemoveIsochReceiver(id);
}

void SimFireWireBus::SendIsochPackets(const std::vector<IsochPacket>& packets)
{
    fImpl->SendIsochPackets(packets);
}

unsigned SimFireWireBus::StreamPacketCount() const
{
    return fImpl->streamPackets;
}

void SimFireWireBus::BusReset()
{
    fImpl->BusReset();
}

void SimFireWireBus::ResetDuringNextTransaction()
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Used up by the next attempt that arrives, which may be a retry or an earlier command still
    // on its way.
    fImpl->resetOnNextTxn = true;
}

bool SimFireWireBus::InReset() const
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->inReset;
}

uint32_t SimFireWireBus::Generation() const
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->generation;
}

uint16_t SimFireWireBus::LocalNodeID() const
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->HostNodeIDLocked();
}

void SimFireWireBus::SetLatency(uint64_t ns)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Applies to events scheduled from now on; those already scheduled keep their delay.
    fImpl->latencyNs = ns;
}

void SimFireWireBus::SetResetDuration(uint64_t ns)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    fImpl->resetNs = ns;
}

void SimFireWireBus::SetDefaultTimeout(uint64_t ns)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Used only for commands whose own timeout is zero.
    fImpl->timeoutNs = ns;
}

void SimFireWireBus::ForceTimeouts(unsigned n)
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    // Replaces any count left over rather than adding to it.
    fImpl->forceTimeouts = n;
}

unsigned SimFireWireBus::TransactionCount() const
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->txnCount;
}

unsigned SimFireWireBus::SubmissionCount() const
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->submissionCount;
}

uint64_t SimFireWireBus::ChannelsAvailable() const
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->channelsFree;
}

namespace
{
SimFireWireBus::Impl* BusOf(IOFireWireController* controller)
{
    // The cast yields null for a link of another class, so the static methods can be called with
    // any controller and report failure. Both link flavours derive from SimFireWireLink and pass.
    auto* link = controller ? OSDynamicCast(SimFireWireLink, controller->getLink()) : nullptr;
    return link ? link->fBus : nullptr;
}

// Bit n of the free set (channel n) and the register's bit for it.
uint32_t RegisterOf(uint64_t free, bool high)
{
    // The register numbers channels from its top bit down: channel 0 is bit 31 of the high
    // register, and channel 33 is bit 30 of the low one.
    uint32_t value = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (free & (1ULL << (high ? bit : bit + 32)))
            value |= 1u << (31 - bit);
    return value;
}
} // namespace

IOReturn SimFireWireBus::ReadChannelsAvailable(IOFireWireController* controller, bool high, uint32_t* value)
{
    Impl* bus = BusOf(controller);
    // A null result pointer gives the same error as a controller that is not on a simulated bus.
    if (!bus || !value)
        return kIOReturnNoDevice;
    std::lock_guard<std::mutex> lk(bus->m);
    *value = RegisterOf(bus->channelsFree, high);
    return kIOReturnSuccess;
}

uint64_t SimFireWireBus::AddIsochReceiver(IOFireWireController* controller, uint32_t channel,
                                          IsochReceiver receiver)
{
    Impl* bus = BusOf(controller);
    // Returns 0 if the controller is not on a simulated bus, in which case nothing was added.
    return bus ? bus->AddIsochReceiver(channel, std::move(receiver)) : 0;
}

void SimFireWireBus::RemoveIsochReceiver(IOFireWireController* controller, uint64_t id)
{
    if (Impl* bus = BusOf(controller))
        bus->RemoveIsochReceiver(id);
}

bool SimFireWireBus::SendIsochPackets(IOFireWireController* controller,
                                      const std::vector<IsochPacket>& packets)
{
    Impl* bus = BusOf(controller);
    if (!bus)
        return false;
    bus->SendIsochPackets(packets);
    return true;
}

bool SimFireWireBus::CycleTimeRegisterAt(IOFireWireController* controller, uint64_t machineNs,
                                         uint32_t* value)
{
    Impl* bus = BusOf(controller);
    if (!bus || !value)
        return false;
    *value = bus->CycleTimeRegisterAt(machineNs);
    return true;
}

IOReturn SimFireWireBus::ReadBandwidthAvailable(IOFireWireController* controller, uint32_t* value)
{
    Impl* bus = BusOf(controller);
    if (!bus || !value)
        return kIOReturnNoDevice;
    std::lock_guard<std::mutex> lk(bus->m);
    *value = bus->bandwidthFree;
    return kIOReturnSuccess;
}

// Takes or returns bandwidth the way a lock request to the resource manager does. If 3000 is free,
// expecting 3000 and writing 2400 takes 600; a second caller still expecting 3000 gets 2400 in old
// with kIOReturnCannotLock, and can retry from that value.
IOReturn SimFireWireBus::CompareSwapBandwidthAvailable(IOFireWireController* controller, uint32_t expected,
                                                       uint32_t value, uint32_t* old)
{
    Impl* bus = BusOf(controller);
    if (!bus || !old)
        return kIOReturnNoDevice;
    std::lock_guard<std::mutex> lk(bus->m);
    *old = bus->bandwidthFree;
    if (*old != expected)
        return kIOReturnCannotLock;
    // The new value replaces the free amount, and cannot rise above the initial one.
    bus->bandwidthFree = std::min(value, kInitialBandwidth);
    return kIOReturnSuccess;
}

IOReturn SimFireWireBus::CompareSwapChannelsAvailable(IOFireWireController* controller, bool high,
                                                      uint32_t expected, uint32_t value, uint32_t* old)
{
    Impl* bus = BusOf(controller);
    if (!bus || !old)
        return kIOReturnNoDevice;
    std::lock_guard<std::mutex> lk(bus->m);
    *old = RegisterOf(bus->channelsFree, high);
    // The comparison covers all 32 channels of this half, so a change to any of them makes the
    // swap fail.
    if (*old != expected)
        return kIOReturnCannotLock;
    // Every channel in the half is set from value, so the caller must pass the other bits
    // unchanged. To take channel 1 when all are free, it expects 0xFFFFFFFF and writes 0xBFFFFFFF.
    for (int bit = 0; bit < 32; ++bit)
    {
        const uint64_t channelBit = 1ULL << (high ? bit : bit + 32);
        if (value & (1u << (31 - bit)))
            bus->channelsFree |= channelBit;
        else
            bus->channelsFree &= ~channelBit;
    }
    return kIOReturnSuccess;
}

uint32_t SimFireWireBus::BandwidthAvailable() const
{
    std::lock_guard<std::mutex> lk(fImpl->m);
    return fImpl->bandwidthFree;
}

void SimFireWireBus::SetCycleTimerOffset(uint64_t offsetNs)
{
    fImpl->cycleOffsetNs = offsetNs;
}

uint32_t SimFireWireBus::CycleTimeRegister() const
{
    return fImpl->link->GetCycleTimeRegister();
}

uint32_t SimFireWireBus::CycleTimeRegisterAt(uint64_t machineNs) const
{
    return fImpl->CycleTimeRegisterAt(machineNs);
}

uint32_t SimFireWireBus::Impl::CycleTimeRegisterAt(uint64_t machineNs) const
{
    // The offset lets the bus clock differ from the machine clock without changing the latter.
    const uint64_t ns = machineNs + cycleOffsetNs;
    // Ticks of 24.576 MHz: ns x 24.576 / 1000, split to avoid overflow.
    const uint64_t ticks = (ns / 1'000'000'000ull) * kFWCycleTimeTicksPerSecond +
                           (ns % 1'000'000'000ull) * 24576ull / 1'000'000ull;
    // Packs seconds modulo 128, cycle and offset. With 3072 ticks to a cycle, 1,000,125,000 ns is
    // one second plus 3072 ticks, so seconds is 1, cycle is 1 and offset is 0, which gives
    // 0x02001000.
    const uint64_t seconds = ticks / kFWCycleTimeTicksPerSecond;
    const uint64_t inSecond = ticks % kFWCycleTimeTicksPerSecond;
    const auto cycle = static_cast<uint32_t>(inSecond / kFWCycleOffsetTicks);
    const auto offset = static_cast<uint32_t>(inSecond % kFWCycleOffsetTicks);
    return (static_cast<uint32_t>(seconds & 0x7F) << 25) | (cycle << 12) | offset;
}

// ---- Other nodes ----

uint16_t SimNodeImpl::NodeID() const
{
    // Takes m, so it must not be called by code that already holds it.
    std::lock_guard<std::mutex> lk(fBus->m);
    return fBus->NodeIDOfLocked(this);
}

SimNodeImpl::~SimNodeImpl()
{
    // Only drops the references. The bus destructor detaches the nubs from their parents before it
    // destroys the nodes.
    for (IOFireWireUnit* u : fUnits)
        u->release();
    OSSafeReleaseNULL(fDevice);
}

// Builds the device nub from the root directory and one unit nub per ROM unit. It can fail part
// way; the nubs made so far are held in the members, so the destructor releases them.
bool SimNodeImpl::MakeNubs(IOFireWireController* controller, const SimNodeROM& rom)
{
    IOConfigDirectory* root = IOConfigDirectory::withEntries();
    if (!root)
        return false;
    for (const auto& [key, value] : rom.rootEntries)
        root->SetKeyValue(key, value);
    fDevice = new IOFireWireDevice;
    const bool deviceOK = fDevice->InitNub(controller, rom.guid, root);
    // Drops the reference from creating the directory, whether or not InitNub succeeded.
    root->release();
    if (!deviceOK || !fDevice->attach(controller))
        return false;
    for (const SimNodeROM::Unit& unit : rom.units)
    {
        IOConfigDirectory* dir = IOConfigDirectory::withEntries();
        if (!dir)
            return false;
        for (const auto& [key, value] : unit.entries)
            dir->SetKeyValue(key, value);
        auto* nub = new IOFireWireUnit;
        const bool ok = nub->InitNub(controller, rom.guid, dir);
        dir->release();
        // Stored before the result is checked, so that a unit that failed to initialise is still
        // released.
        fUnits.push_back(nub);
        if (!ok)
            return false;
        nub->SetDevice(fDevice);
        // Each property is stored as a 32-bit number, so larger values lose their upper bits.
        for (const auto& [key, value] : unit.properties)
            nub->setProperty(key.c_str(), (unsigned long long)value, 32);
        if (!nub->attach(fDevice))
            return false;
    }
    fHandler = rom.handler;
    return true;
}

std::vector<IOFireWireNub*> SimNodeImpl::Nubs() const
{
    std::vector<IOFireWireNub*> nubs;
    // The device comes first. Unplug relies on this when it goes through the list backwards to
    // terminate units before their device.
    if (fDevice)
        nubs.push_back(fDevice);
    nubs.insert(nubs.end(), fUnits.begin(), fUnits.end());
    return nubs;
}

bool SimNodeImpl::OwnsNub(const IOFireWireNub* nub) const
{
    if (!nub || !fDevice)
        return false;
    if (nub == fDevice)
        return true;
    for (const IOFireWireUnit* u : fUnits)
        if (u == nub)
            return true;
    return false;
}

SimResponse SimNodeImpl::Handle(IOFWAsyncCommand* command)
{
    // A node without a handler refuses every request with an address error.
    if (!fHandler)
        return {kFWResponseAddressError, {}};
    SimNodeRequest request;
    request.address = command->getAddress();
    request.length = command->Length();
    switch (command->Kind())
    {
    case IOFWAsyncCommand::kReadQuadlets:
        request.kind = SimNodeRequest::Kind::kReadQuadlets;
        break;
    case IOFWAsyncCommand::kWriteQuadlets:
        request.kind = SimNodeRequest::Kind::kWriteQuadlets;
        break;
    case IOFWAsyncCommand::kWriteBlock:
        request.kind = SimNodeRequest::Kind::kWriteBlock;
        break;
    }
    // Only writes carry a payload. One that cannot be copied in full is answered with a data
    // error, and the handler is not called.
    if (request.kind != SimNodeRequest::Kind::kReadQuadlets)
    {
        request.data.resize(request.length);
        if (command->CopyPayload(request.data.data(), request.length) != request.length)
            return {kFWResponseDataError, {}};
    }
    SimNodeAnswer answer = fHandler(request);
    return {answer.rcode, std::move(answer.data)};
}

void SimNodeImpl::Unplug()
{
    // A node without a ROM has no device, so this call leaves it on the bus.
    if (fDevice)
        fBus->Unplug(this);
}

void SimNodeImpl::Write(FWAddress addr, const void* bytes, uint32_t len,
                        std::function<void(uint32_t rcode)> done)
{
    // done receives the response code after the latency, but is not called if the node has left
    // the bus by then.
    fBus->SendWrite(NodeID(), this, addr, bytes, len, std::move(done));
}
