/*
 * Takes packets from network threads to the main thread. ReceiveMessage() checks a packet, parses
 * it under the manager's read lock into a local list, moves that list into fQueue and signals the
 * run loop; DoWorkOnRunLoop() then empties the queue and gives each command to the device at its
 * sender's address. Commands are queued only after the whole packet has parsed, so a packet enters
 * completely or not at all. fQueueMutex guards the queue alone and is not held while commands are
 * processed.
 */
#include "osc/OSCNetClientHandler.h"

#include "osc/OSCNetworkManager.h"
#include "osc/OSCPacketCheck.h"
#include "osc/OSCReport.h"

#include "Utilities/OrvoReadWriteLock.h"

#include <osc/OscException.h>
#include <osc/OscReceivedElements.h>

#include <stdexcept>

// ---- MainLoopSignal

MainLoopSignal::MainLoopSignal()
{
    CFRunLoopSourceContext context = {};
    context.version = 0;
    // The source keeps this bare pointer, so the signal must stay at its address for as long as
    // the source is valid.
    context.info = this;
    context.perform = &MainLoopSignal::runLoopPerformCallback;
    fSource = CFRunLoopSourceCreate(nullptr, 0, &context);
    fRunLoop = CFRunLoopGetMain();
    CFRunLoopAddSource(fRunLoop, fSource, kCFRunLoopCommonModes);
}

MainLoopSignal::~MainLoopSignal()
{
    // Invalidating takes the source off the run loop, which holds its own reference; releasing
    // alone would leave a callback pointing at a destroyed object.
    CFRunLoopSourceInvalidate(fSource);
    CFRelease(fSource);
}

void MainLoopSignal::Signal(Client* client)
{
    // Stored before the source is signalled, so that the callback finds the client.
    fClient.store(client);
    CFRunLoopSourceSignal(fSource);
    // Signalling only marks the source as ready; a sleeping run loop has to be woken to notice it.
    CFRunLoopWakeUp(fRunLoop);
}

void MainLoopSignal::runLoopPerformCallback(void* info)
{
    if (info == nullptr)
        return;
    if (Client* client = static_cast<MainLoopSignal*>(info)->fClient.load())
        client->DoWorkOnRunLoop();
}

// ---- OSC_NetClientHandler

OSC_NetClientHandler::OSC_NetClientHandler(OSC_NetworkManager* manager, OSCMessageSender* sender)
    : fManager(manager), fSender(sender)
{
}

OSC_NetClientHandler::~OSC_NetClientHandler() = default;

bool OSC_NetClientHandler::ReceiveMessage(char const* data, int size, IpEndpointName const& from)
{
    // The whole packet is checked before the library parses it and before the lock is tried: a
    // packet the library would loop on or read past never gets that far, so the read lock is held
    // only as long as a whole packet takes to parse.
    if (char const* fault = CheckOSCPacket(data, size > 0 ? static_cast<std::size_t>(size) : 0))
    {
        Drop(from, fault);
        // True although the packet is lost: false would make the transport offer the same bad
        // packet again.
        return true;
    }
    OrvoReadWriteLock::TryLock<&OrvoReadWriteLock::tryLockForRead> guard(fManager->GetLock());
    if (!guard.IsHeld())
        return false;
    std::vector<OSC::SetValueCommand> commands;
    try
    {
        osc::ReceivedPacket packet(data, size);
        if (packet.IsBundle())
            HandleBundle(osc::ReceivedBundle(packet), from, 1, commands);
        else
            HandleMessage(osc::ReceivedMessage(packet), from, commands);
    }
    catch (std::exception const& e)
    {
        // oscpack's own exceptions derive from std::exception as well.
        Drop(from, e.what());
        return true;
    }
    if (commands.empty())
        return true;
    {
        std::lock_guard<std::mutex> lock(fQueueMutex);
        // The limit applies to the packet as a whole: with 9995 commands waiting, a packet of 5
        // still fits and one of 6 is dropped entirely.
        if (fQueue.size() + commands.size() > kMaxQueuedCommands)
        {
            Drop(from, "too many commands wait for the console");
            return true;
        }
        fQueue.insert(fQueue.end(), std::make_move_iterator(commands.begin()),
                      std::make_move_iterator(commands.end()));
    }
    // Signalled after the mutex is released, so the main thread doesn't wake only to wait for it.
    fSignal.Signal(this);
    return true;
}

void OSC_NetClientHandler::Drop(IpEndpointName const& from, char const* why)
{
    ++fDropped;
    char sender[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH] = {};
    from.AddressAndPortAsString(sender);
    fManager->GetReportLimiter().Report("OSC: dropped a packet from %s: %s", sender,
                                        why != nullptr ? why : "malformed");
}

void OSC_NetClientHandler::HandleBundle(osc::ReceivedBundle const& bundle, IpEndpointName const& from,
                                        int depth, std::vector<OSC::SetValueCommand>& out)
{
    // The outermost bundle counts as depth 1, and each level adds one, which bounds the recursion.
    if (depth > kMaxBundleDepth) // refused by the packet check already
        throw std::length_error("bundles nested too deeply");
    for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element)
    {
        if (element->IsBundle())
            HandleBundle(osc::ReceivedBundle(*element), from, depth + 1, out);
        else
            HandleMessage(osc::ReceivedMessage(*element), from, out);
    }
}

void OSC_NetClientHandler::HandleMessage(osc::ReceivedMessage const& message, IpEndpointName const& from,
                                         std::vector<OSC::SetValueCommand>& out)
{
    OSC::SetValueCommand command;
    // Only the first argument is looked at. Throwing here discards the whole packet, including
    // messages already parsed from the same bundle.
    if (message.ArgumentCount() > 0 && !message.ArgumentsBegin()->IsFloat())
        throw std::invalid_argument("first argument is not a float");
    // A message without arguments is passed on with the value -1.
    command.fValue = message.ArgumentCount() > 0 ? message.ArgumentsBegin()->AsFloat() : -1.0f;
    command.fAddress = UString(message.AddressPattern(), UString::kMacRomanEncoding);
    command.fKind = OSC::SetValueCommand::kFloat;
    command.fSender = from;
    out.push_back(std::move(command));
}

void OSC_NetClientHandler::DoWorkOnRunLoop()
{
    // The queue is emptied before the server is checked, so commands that arrive while there is no
    // server are discarded rather than kept.
    std::vector<OSC::SetValueCommand> commands = TakeQueue();
    OSCServer* server = fManager->GetServer();
    if (server == nullptr)
        return;
    for (OSC::SetValueCommand const& command : commands)
    {
        if (OSCDevice* client = server->ResolveIpEndpoint(command.fSender))
        {
            client->ProcessMessage(command);
            ++fHandled;
        }
    }
}

bool OSC_NetClientHandler::SendBuffer(IpEndpointName const& to, char const* data, unsigned int length)
{
    if (fSender != nullptr)
        fSender->Send(to, data, length);
    return false;
}

std::vector<OSC::SetValueCommand> OSC_NetClientHandler::TakeQueue()
{
    std::vector<OSC::SetValueCommand> commands;
    std::lock_guard<std::mutex> lock(fQueueMutex);
    // Swapping holds the mutex only briefly, however long the queue is, so network threads hardly
    // wait.
    commands.swap(fQueue);
    return commands;
}
