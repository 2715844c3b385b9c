/*
 * Keeps the list of connected OSC clients and gives each one its pages, address routing and view
 * of the console's strips. OSCServer owns the clients, finds them by network address and passes
 * parameter changes to all but the one that caused them. OSCDevice converts between absolute
 * channels and the strip numbers a client shows, in two steps: enabled strips of the model, then a
 * window that banking moves. The page holds one set of window offsets and the device another, and
 * moving either resets dependencies and resends the current page.
 */
#include "osc/OSCServer.h"

#include "osc/OSCDevice_TouchOSCFX.h"
#include "osc/OSCPage.h"
#include "osc/OSCParameters.h"

#include "model/Device.h"

#include <osc/OscOutboundPacketStream.h>

#include <algorithm>

bool CompareAddress(IpEndpointName const& a, IpEndpointName const& b)
{
    // The port is left out, so a client is recognised even when it sends from another port. Two
    // clients on the same host cannot be told apart, and lookups return the first one added.
    return a.address == b.address;
}

// ---- OSCServer

OSCServer::OSCServer() : OSCServer(new OSC_NetworkManager) {}

OSCServer::OSCServer(OSC_NetworkManager* manager) : fNetworkManager(manager)
{
    // The reverse maps must be filled before any address is converted, including the round trip in
    // Connect.
    InitializeMaps();
}

OSCServer::~OSCServer()
{
    while (!fClients.empty())
    {
        // This runs before the members are destroyed, so the network manager handed to the clients
        // still exists while they are deleted.
        delete fClients.back();
        fClients.pop_back();
    }
}

void OSCServer::Connect(Device* device)
{
    fDevice = device;
    fNetworkManager->SetDriverInstance(nullptr, this, device);
    UnitTest();
}

void OSCServer::AddOSCDevice(IpEndpointName const& endpoint, OSC::eEndpointProtocol, UString const& name)
{
    // A factory, when set, decides the type of client. It may return null, in which case the
    // overload below adds nothing.
    OSCDevice* client = fFactory ? fFactory(this, fNetworkManager.get(), endpoint, name)
                                 : new OSCDevice_TouchOSCFX(this, fNetworkManager.get(), endpoint, name);
    AddOSCDevice(client);
}

void OSCServer::AddOSCDevice(OSCDevice* client)
{
    if (client != nullptr)
        fClients.push_back(client);
}

void OSCServer::RemoveOSCDevice(IpEndpointName const& endpoint, OSC::eEndpointProtocol)
{
    for (auto client = fClients.begin(); client != fClients.end(); ++client)
    {
        if (CompareAddress((*client)->GetEndpoint(), endpoint))
        {
            OSCDevice* gone = *client;
            // The client leaves the list before it is deleted, so its destructor cannot be reached
            // through the list. Erasing invalidates the iterator, hence the return straight
            // afterwards.
            fClients.erase(client);
            delete gone;
            return;
        }
    }
}

OSCDevice* OSCServer::ResolveIpEndpoint(IpEndpointName const& endpoint) const
{
    for (OSCDevice* client : fClients)
    {
        if (CompareAddress(client->GetEndpoint(), endpoint))
            return client;
    }
    return nullptr;
}

void OSCServer::BeginTransactions()
{
    for (OSCDevice* client : fClients)
        client->BeginTransaction();
}

void OSCServer::CompleteTransactions()
{
    for (OSCDevice* client : fClients)
        client->CompleteTransaction();
}

void OSCServer::ReMapChannels()
{
    for (std::size_t i = 0; i < fClients.size(); ++i)
        fClients[i]->ReMapChannels();
}

int OSCServer::Update(unsigned long globalID, OSCDevice* source)
{
    // By index: a client's update may not add clients, but stay safe if it does.
    for (std::size_t i = 0; i < fClients.size(); ++i)
    {
        // The source already has the new value, so it is skipped to avoid an echo. A null source
        // updates every client.
        if (fClients[i] != source)
            fClients[i]->Update(globalID);
    }
    // This counts all clients, including a skipped source.
    return static_cast<int>(fClients.size());
}

// ---- OSCDevice: construction and pages

OSCDevice::OSCDevice(OSCServer* server, OSC_NetworkManager* manager, IpEndpointName const& endpoint,
                     OSC::eEndpointProtocol protocol, UString const& clientName)
    : fServer(server), fNetworkManager(manager), fEndpoint(endpoint), fProtocol(protocol),
      fClientName(clientName), fBuffer(new char[kBufferSize]),
      fStream(new osc::OutboundPacketStream(fBuffer.get(), kBufferSize))
{
}

// A device without a server has no model, so its strip counts are 0 and the strip conversions that
// need one do nothing or return false.
OSCDevice::OSCDevice() : OSCDevice(nullptr, nullptr, IpEndpointName(), OSC::kEndpointUDP, UString()) {}

OSCDevice::~OSCDevice()
{
    // Pages are owned through this map, so a page must be stored under one name only or it would
    // be deleted twice.
    for (auto& [name, page] : fPages)
        delete page;
}

Device* OSCDevice::GetDevice() const
{
    return fServer != nullptr ? fServer->GetDevice() : nullptr;
}

void OSCDevice::AddPage(UString const& name, OSCPage* page)
{
    OSCPage*& slot = fPages[name];
    // Adding the same page again under its name must not delete it.
    if (slot != page)
        delete slot; // the page it replaces would otherwise be lost
    slot = page;
    // The newest page becomes the current one, which also keeps fCurrentPage from pointing at a
    // page just deleted.
    fCurrentPage = page;
}

UString OSCDevice::GetPageName(OSCPage* page) const
{
    for (auto const& [name, stored] : fPages)
    {
        // The null test keeps a null argument from matching an empty slot.
        if (stored == page && page != nullptr)
            return name;
    }
    return UString();
}

UString OSCDevice::ApplyRoutingClientToHost(UString const& address) const
{
    return fCurrentPage != nullptr ? fCurrentPage->ApplyRoutingClientToHost(address) : address;
}

UString OSCDevice::ApplyRoutingHostToClient(UString const& address) const
{
    return fCurrentPage != nullptr ? fCurrentPage->ApplyRoutingHostToClient(address) : address;
}

OSC::SetValueCommand OSCDevice::ApplyRoutingClientToHost(OSC::SetValueCommand const& command) const
{
    OSC::SetValueCommand routed = command;
    routed.fAddress = ApplyRoutingClientToHost(command.fAddress);
    return routed;
}

OSC::SetValueCommand OSCDevice::ApplyRoutingHostToClient(OSC::SetValueCommand const& command) const
{
    OSC::SetValueCommand routed = command;
    routed.fAddress = ApplyRoutingHostToClient(command.fAddress);
    return routed;
}

void OSCDevice::ResetDependenciesOnEveryPage()
{
    for (auto& [name, page] : fPages)
        page->ResetDependencies();
}

// ---- Strip numbers

namespace
{
int InWindow(int n, int first, int count)
{
    // With first 8 and count 8, strips 8 to 15 give 0 to 7, and 16 gives -1.
    return (n >= first && n <= first + count - 1) ? n - first : -1;
}
} // namespace

int OSCDevice::ConvertAbsInputToRelativeInput(int strip, bool deviceLevel) const
{
    // The device-level form only subtracts the offset, so the result can be negative or past what
    // the client shows; only the page form reports -1 for hidden strips.
    if (deviceLevel)
        return strip - fFirstVisibleDeviceInput;
    return fCurrentPage != nullptr
               ? InWindow(strip, fCurrentPage->fFirstVisibleInput, fCurrentPage->fVisibleInputs)
               : -1;
}

int OSCDevice::ConvertAbsBusInputToRelativeBusInput(int strip, bool deviceLevel) const
{
    if (deviceLevel)
        return strip - fFirstVisibleDeviceBusInput;
    return fCurrentPage != nullptr
               ? InWindow(strip, fCurrentPage->fFirstVisibleBusInput, fCurrentPage->fVisibleBusInputs)
               : -1;
}

int OSCDevice::ConvertAbsActiveBusToRelativeBus(int bus, bool deviceLevel) const
{
    if (deviceLevel)
        return bus - fFirstVisibleDeviceBus;
    return fCurrentPage != nullptr
               ? InWindow(bus, fCurrentPage->fFirstVisibleBus, fCurrentPage->fVisibleBuses)
               : -1;
}

int OSCDevice::ConvertAbsOutputToRelativeOutput(int strip, bool deviceLevel) const
{
    if (deviceLevel)
        return strip - fFirstVisibleDeviceOutput;
    return fCurrentPage != nullptr
               ? InWindow(strip, fCurrentPage->fFirstVisibleOutput, fCurrentPage->fVisibleOutputs)
               : -1;
}

void OSCDevice::ConvertGlobalIDToRelative(int& table, int& channel, int& page, int&, bool mixRelative,
                                          bool inputRelative, bool outputRelative, int& isRight) const
{
    // Without a model the numbers stay absolute and isRight is untouched. It is only ever set to 1
    // here, so the caller has to start it at 0.
    Device* device = GetDevice();
    if (device == nullptr)
        return;
    auto input = [&](int& n)
    {
        const auto channelID = static_cast<unsigned long>(n);
        // The side has to be read before n is overwritten, because both members of a stereo pair
        // end up as the same strip number.
        if (IsRight(static_cast<uint32_t>(channelID)) && device->IsInputInStereoPair(channelID))
            isRight = 1;
        n = static_cast<int>(device->GetEnabledInputChannelStripFromInputID(channelID));
    };
    switch (table)
    {
    case 1:
        if (inputRelative)
            input(channel);
        break;
    case 2:
        if (mixRelative)
            channel = static_cast<int>(device->GetEnabledMixFromMix(static_cast<unsigned long>(channel)));
        if (inputRelative)
            input(page);
        break;
    case 3:
        if (mixRelative)
            channel = static_cast<int>(device->GetEnabledMixFromMix(static_cast<unsigned long>(channel)));
        break;
    case 4:
        if (outputRelative)
        {
            const auto strip =
                device->GetEnabledOutputChannelStripFromOutputID(static_cast<unsigned long>(channel));
            // The right member of a stereo strip only: a mono strip on an odd channel is no pair's
            // right side.
            if (IsRight(static_cast<uint32_t>(channel)) &&
                device->GetFirstChannelOutput(strip) != static_cast<unsigned long>(channel))
                isRight = 1;
            channel = static_cast<int>(strip);
        }
        break;
    default:
        break;
    }
}

bool OSCDevice::ConvertRelativeToGlobalID(int table, int channel, int page, int param, bool mixRelative,
                                          bool inputRelative, bool outputRelative, int side,
                                          unsigned long& globalID) const
{
    // The reverse of ConvertGlobalIDToRelative. A false return leaves globalID unchanged, so
    // callers must check it.
    Device* device = GetDevice();
    if (device == nullptr)
        return false;
    auto input = [&](int& n)
    {
        const auto strip = static_cast<unsigned long>(n);
        // Strip numbers come from the client, so the range is tested before the model is asked.
        if (n < 0 || strip >= device->GetNumInputChannelStrips())
            return false;
        // Any side other than 1 means the left or only channel of the strip.
        if (side != 1)
        {
            n = static_cast<int>(device->GetFirstChannelInput(strip));
            return true;
        }
        // The right member of a stereo strip only: a mono strip's neighbour belongs to another strip.
        const unsigned long partner = device->GetInputIDOfStereoPair(strip);
        if (partner == Device::kNone || device->GetEnabledInputChannelStripFromInputID(partner) != strip)
            return false;
        n = static_cast<int>(partner);
        return true;
    };
    // An enabled bus beyond those the interface has names no mix.
    auto mix = [&](int& n)
    {
        if (n < 0 || n >= EnabledBuses())
            return false;
        n = static_cast<int>(device->GetMixFromEnabledMix(static_cast<unsigned long>(n)));
        return true;
    };
    switch (table)
    {
    case 1:
        if (inputRelative && !input(channel))
            return false;
        break;
    case 2:
        if (mixRelative && !mix(channel))
            return false;
        if (inputRelative && !input(page))
            return false;
        break;
    case 3:
        if (mixRelative && !mix(channel))
            return false;
        break;
    case 4:
        if (outputRelative)
        {
            const auto strip = static_cast<unsigned long>(channel);
            if (channel < 0 || strip >= device->GetNumOutputChannelStrips())
                return false;
            if (side != 1)
                channel = static_cast<int>(device->GetFirstChannelOutput(strip));
            else
            {
                const unsigned long partner = device->GetOutputIDOfStereoPair(strip);
                if (partner == Device::kNone ||
                    device->GetEnabledOutputChannelStripFromOutputID(partner) != strip)
                    return false;
                channel = static_cast<int>(partner);
            }
        }
        break;
    default:
        break;
    }
    // Table 4, channel 3, page 0 and parameter 11 give 0x0403000B. The masks keep an oversized or
    // negative field from spilling into its neighbours.
    globalID = static_cast<unsigned long>(table) << 24 | (static_cast<unsigned long>(channel) & 0xFF) << 16 |
               (static_cast<unsigned long>(page) & 0xFF) << 8 | (static_cast<unsigned long>(param) & 0xFF);
    return true;
}

// ---- Banking

int OSCDevice::InputStrips() const
{
    Device* device = GetDevice();
    return device != nullptr ? static_cast<int>(device->GetNumInputChannelStrips()) : 0;
}

int OSCDevice::OutputStrips() const
{
    Device* device = GetDevice();
    return device != nullptr ? static_cast<int>(device->GetNumOutputChannelStrips()) : 0;
}

int OSCDevice::EnabledBuses() const
{
    Device* device = GetDevice();
    // Never more than the mix busses the model has.
    return device != nullptr
               ? static_cast<int>(std::min(device->GetNumEnabledMixBusses(), device->GetNumMixBusses()))
               : 0;
}

void OSCDevice::PageBankingChanged()
{
    // Callers have already checked that there is a current page.
    fCurrentPage->ResetDependencies();
    SendAllParametersOnPage(fCurrentPage);
}

void OSCDevice::DeviceBankingChanged()
{
    // The device-level offsets are shared by all pages, so every page is reset, though only the
    // current one is sent.
    ResetDependenciesOnEveryPage();
    SendAllParametersOnPage(fCurrentPage);
}

void OSCDevice::FirstVisibleInputCSIncrement()
{
    // With 12 strips and 8 visible, the first strip can reach 4; there 4 + 8 + 1 exceeds 12 and
    // the window stays put.
    if (fCurrentPage == nullptr ||
        fCurrentPage->fFirstVisibleInput + fCurrentPage->fVisibleInputs + 1 > InputStrips())
        return;
    // The bus inputs follow the inputs, so both rows show the same strips.
    fCurrentPage->fFirstVisibleBusInput = ++fCurrentPage->fFirstVisibleInput;
    PageBankingChanged();
}

void OSCDevice::FirstVisibleInputCSDecrement()
{
    if (fCurrentPage == nullptr || fCurrentPage->fFirstVisibleInput < 1)
        return;
    fCurrentPage->fFirstVisibleBusInput = --fCurrentPage->fFirstVisibleInput;
    PageBankingChanged();
}

void OSCDevice::FirstVisibleOutputCSIncrement()
{
    if (fCurrentPage == nullptr ||
        fCurrentPage->fFirstVisibleOutput + fCurrentPage->fVisibleOutputs + 1 > OutputStrips())
        return;
    ++fCurrentPage->fFirstVisibleOutput;
    PageBankingChanged();
}

void OSCDevice::FirstVisibleOutputCSDecrement()
{
    if (fCurrentPage == nullptr || fCurrentPage->fFirstVisibleOutput < 1)
        return;
    --fCurrentPage->fFirstVisibleOutput;
    PageBankingChanged();
}

void OSCDevice::FirstVisibleDeviceInputCSIncrement()
{
    // No visible count applies at device level, so the offset may go up to the last strip, 11 of
    // 12.
    if (fFirstVisibleDeviceInput + 1 >= InputStrips())
        return;
    fFirstVisibleDeviceBusInput = ++fFirstVisibleDeviceInput;
    DeviceBankingChanged();
}

void OSCDevice::FirstVisibleDeviceInputCSDecrement()
{
    if (fFirstVisibleDeviceInput < 1)
        return;
    fFirstVisibleDeviceBusInput = --fFirstVisibleDeviceInput;
    DeviceBankingChanged();
}

void OSCDevice::FirstVisibleDeviceOutputCSIncrement()
{
    // The outputs have an offset of their own and move without affecting the inputs.
    if (fFirstVisibleDeviceOutput + 1 >= OutputStrips())
        return;
    ++fFirstVisibleDeviceOutput;
    DeviceBankingChanged();
}

void OSCDevice::FirstVisibleDeviceOutputCSDecrement()
{
    // Stopping at 0 keeps the offset from going negative, and nothing is resent when it does not
    // move.
    if (fFirstVisibleDeviceOutput < 1)
        return;
    --fFirstVisibleDeviceOutput;
    DeviceBankingChanged();
}
