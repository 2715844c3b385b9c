#pragma once
// The receive path of the OSC transports: a network thread parses each packet into commands and
// queues them; a run-loop source wakes the main thread, which gives each command to the client
// device that sent it. The network threads never touch the mixer model.
#include "osc/OSCPacketCheck.h"
#include "osc/OSCServer.h"

#include "CoreFoundation/CFRunLoop.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace osc
{
class ReceivedBundle;
class ReceivedMessage;
} // namespace osc

class OSC_NetworkManager;

// What a transport sends one finished packet through: the UDP socket, or one TCP connection.
class OSCMessageSender
{
public:
    virtual void Send(IpEndpointName const& to, char const* data, unsigned int length) = 0;

protected:
    ~OSCMessageSender() = default;
};

// A source on the main thread's run loop that any thread may signal; several signals before the
// main thread runs give one call.
class MainLoopSignal
{
public:
    class Client
    {
    public:
        virtual void DoWorkOnRunLoop() = 0;

    protected:
        ~Client() = default;
    };

    // Attached to the main thread's run loop whichever thread makes it. Destroy it on the main
    // thread: no call follows its destruction.
    MainLoopSignal();
    ~MainLoopSignal();
    MainLoopSignal(MainLoopSignal const&) = delete;
    MainLoopSignal& operator=(MainLoopSignal const&) = delete;

    // Any thread: the client's DoWorkOnRunLoop runs soon on the main thread.
    void Signal(Client* client);

private:
    static void runLoopPerformCallback(void* info);

    CFRunLoopSourceRef fSource = nullptr;
    CFRunLoopRef fRunLoop = nullptr;
    std::atomic<Client*> fClient{nullptr};
};

class OSC_NetClientHandler : public MainLoopSignal::Client
{
public:
    // Bundles nested deeper than this drop the whole packet.
    static constexpr int kMaxBundleDepth = kOSCMaxBundleDepth;
    // Commands waiting for the main thread at most; a packet that would go beyond is dropped.
    static constexpr std::size_t kMaxQueuedCommands = 10000;

    OSC_NetClientHandler(OSC_NetworkManager* manager, OSCMessageSender* sender);
    virtual ~OSC_NetClientHandler();
    OSC_NetClientHandler(OSC_NetClientHandler const&) = delete;
    OSC_NetClientHandler& operator=(OSC_NetClientHandler const&) = delete;

    // Network thread. False when the network manager's lock is held for writing (the transport
    // offers the packet again); true when the packet was queued or dropped as unusable. Every
    // packet is checked whole (CheckOSCPacket) before it is parsed; a dropped packet is reported
    // through the manager's report limiter.
    bool ReceiveMessage(char const* data, int size, IpEndpointName const& from);
    // Main thread: hands every queued command, in arrival order, to the client device at the
    // sender's address; commands of other senders are dropped.
    void DoWorkOnRunLoop() override;
    bool SendBuffer(IpEndpointName const& to, char const* data, unsigned int length);
    // Takes every queued command out, in arrival order (the first step of DoWorkOnRunLoop).
    std::vector<OSC::SetValueCommand> TakeQueue();

    // Packets dropped as malformed, too deeply nested or beyond the queue's bound.
    unsigned long DroppedPackets() const { return fDropped.load(); }
    // Commands handed to a client device so far.
    unsigned long HandledMessages() const { return fHandled; }

private:
    // Both throw (oscpack's exceptions, or on too deep a nesting) so that nothing of a bad packet
    // is queued.
    void HandleBundle(osc::ReceivedBundle const& bundle, IpEndpointName const& from, int depth,
                      std::vector<OSC::SetValueCommand>& out);
    void HandleMessage(osc::ReceivedMessage const& message, IpEndpointName const& from,
                       std::vector<OSC::SetValueCommand>& out);

    // Counts and reports one dropped packet.
    void Drop(IpEndpointName const& from, char const* why);

    OSC_NetworkManager* fManager;
    OSCMessageSender* fSender;
    MainLoopSignal fSignal;
    mutable std::mutex fQueueMutex;
    std::vector<OSC::SetValueCommand> fQueue;
    std::atomic<unsigned long> fDropped{0};
    unsigned long fHandled = 0; // main thread
};
