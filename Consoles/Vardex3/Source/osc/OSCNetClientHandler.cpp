#include "osc/OSCNetClientHandler.h"

#include "osc/OSCNetworkManager.h"

#include "Utilities/OrvoReadWriteLock.h"

#include <osc/OscException.h>
#include <osc/OscReceivedElements.h>

#include <stdexcept>

// ---- MainLoopSignal

MainLoopSignal::MainLoopSignal()
{
    CFRunLoopSourceContext context = {};
    context.version = 0;
    context.info = this;
    context.perform = &MainLoopSignal::runLoopPerformCallback;
    fSource = CFRunLoopSourceCreate(nullptr, 0, &context);
    fRunLoop = CFRunLoopGetMain();
    CFRunLoopAddSource(fRunLoop, fSource, kCFRunLoopCommonModes);
}

MainLoopSignal::~MainLoopSignal()
{
    CFRunLoopSourceInvalidate(fSource);
    CFRelease(fSource);
}

void MainLoopSignal::Signal(Client* client)
{
    fClient.store(client);
    CFRunLoopSourceSignal(fSource);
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
    catch (std::exception const&)
    {
        // oscpack's own exceptions derive from std::exception as well.
        ++fDropped;
        return true;
    }
    if (commands.empty())
        return true;
    {
        std::lock_guard<std::mutex> lock(fQueueMutex);
        if (fQueue.size() + commands.size() > kMaxQueuedCommands)
        {
            ++fDropped;
            return true;
        }
        fQueue.insert(fQueue.end(), std::make_move_iterator(commands.begin()),
                      std::make_move_iterator(commands.end()));
    }
    fSignal.Signal(this);
    return true;
}

void OSC_NetClientHandler::HandleBundle(osc::ReceivedBundle const& bundle, IpEndpointName const& from,
                                        int depth, std::vector<OSC::SetValueCommand>& out)
{
    if (depth > kMaxBundleDepth)
        throw std::length_error("OSC bundles nested too deeply");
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
    command.fValue = message.ArgumentCount() > 0 ? message.ArgumentsBegin()->AsFloat() : -1.0f;
    command.fAddress = UString(message.AddressPattern(), UString::kMacRomanEncoding);
    command.fKind = OSC::SetValueCommand::kFloat;
    command.fSender = from;
    out.push_back(std::move(command));
}

void OSC_NetClientHandler::DoWorkOnRunLoop()
{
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
    commands.swap(fQueue);
    return commands;
}
