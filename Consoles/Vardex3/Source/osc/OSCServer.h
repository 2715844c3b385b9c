#pragma once
// The OSC server of one console device and its remote clients. The server keeps the clients (one
// OSCDevice per client, identified by its IPv4 address alone) and passes every change of a
// parameter to every client but the one that made it. A client converts between the console's
// parameter identifiers and the strip-relative numbers of its layout's addresses, keeps its pages
// and its banking state, and sends through its network manager. Main thread only.
#include "model/OSCServerLink.h"
#include "osc/OSCNetworkManager.h"

#include "UString/UString.h"

#include <ip/IpEndpointName.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Device;
class OSCPage;
namespace osc
{
class OutboundPacketStream;
}

namespace OSC
{
class Multiplexor;

// One OSC message as the console handles it.
struct SetValueCommand
{
    enum eKind : int
    {
        kNoArgument = 0,
        kFloat = 1,
        kString = 2,
    };

    UString fAddress;
    float fValue = 0.0f;
    UString fText;
    int fKind = kNoArgument;
    IpEndpointName fSender;
};
} // namespace OSC

// True when the two IPv4 addresses are equal; ports are not compared.
bool CompareAddress(IpEndpointName const& a, IpEndpointName const& b);

// One remote OSC client of a console device.
class OSCDevice
{
public:
    static constexpr std::size_t kBufferSize = 8000;

    // A client reached through `manager` at `endpoint`.
    OSCDevice(OSCServer* server, OSC_NetworkManager* manager, IpEndpointName const& endpoint,
              OSC::eEndpointProtocol protocol, UString const& clientName);
    // A client with no server and no network: it sends nothing (stand-ins of tests).
    OSCDevice();
    virtual ~OSCDevice();
    OSCDevice(OSCDevice const&) = delete;
    OSCDevice& operator=(OSCDevice const&) = delete;

    OSCServer* GetServer() const { return fServer; }
    // The console device of the server; none before the server is connected.
    Device* GetDevice() const;
    IpEndpointName const& GetEndpoint() const { return fEndpoint; }
    OSC::eEndpointProtocol GetProtocol() const { return fProtocol; }
    UString const& GetClientName() const { return fClientName; }

    // ---- Pages. A page stored under a name already taken replaces (and deletes) the former one.
    void AddPage(UString const& name, OSCPage* page);
    UString GetPageName(OSCPage* page) const;
    OSCPage* GetCurrentPage() const { return fCurrentPage; }
    std::map<UString, OSCPage*> const& GetPages() const { return fPages; }
    UString ApplyRoutingClientToHost(UString const& address) const;
    UString ApplyRoutingHostToClient(UString const& address) const;
    OSC::SetValueCommand ApplyRoutingClientToHost(OSC::SetValueCommand const& command) const;
    OSC::SetValueCommand ApplyRoutingHostToClient(OSC::SetValueCommand const& command) const;
    void ResetDependenciesOnEveryPage();

    // ---- Strip numbers. Absolute strip to the number relative to the page's window (-1 outside
    // it) or to the client's device-level first strip.
    int ConvertAbsInputToRelativeInput(int strip, bool deviceLevel) const;
    int ConvertAbsBusInputToRelativeBusInput(int strip, bool deviceLevel) const;
    int ConvertAbsActiveBusToRelativeBus(int bus, bool deviceLevel) const;
    int ConvertAbsOutputToRelativeOutput(int strip, bool deviceLevel) const;
    // Channels to strip numbers (and mixes to enabled buses) in place; sets isRight for the
    // right channel of a pair.
    void ConvertGlobalIDToRelative(int& table, int& channel, int& page, int& param, bool mixRelative,
                                   bool inputRelative, bool outputRelative, int& isRight) const;
    // The inverse: false when a strip or bus lies beyond those the interface has.
    bool ConvertRelativeToGlobalID(int table, int channel, int page, int param, bool mixRelative,
                                   bool inputRelative, bool outputRelative, int side,
                                   unsigned long& globalID) const;

    // ---- Banking: each moves a first-visible strip by one, rebuilds and resends the page.
    void FirstVisibleInputCSIncrement();
    void FirstVisibleInputCSDecrement();
    void FirstVisibleOutputCSIncrement();
    void FirstVisibleOutputCSDecrement();
    void FirstVisibleDeviceInputCSIncrement();
    void FirstVisibleDeviceInputCSDecrement();
    void FirstVisibleDeviceOutputCSIncrement();
    void FirstVisibleDeviceOutputCSDecrement();
    int GetFirstVisibleDeviceInput() const { return fFirstVisibleDeviceInput; }
    int GetFirstVisibleDeviceBus() const { return fFirstVisibleDeviceBus; }
    int GetFirstVisibleDeviceBusInput() const { return fFirstVisibleDeviceBusInput; }
    int GetFirstVisibleDeviceOutput() const { return fFirstVisibleDeviceOutput; }
    bool GetDeviceFlip() const { return fDeviceFlip; }

    // ---- Incoming messages.
    void ProcessMessage(OSC::SetValueCommand const& command);
    void ProcessRadioButtonMessage(unsigned long globalID, std::vector<UString> const& tokens, float value,
                                   std::vector<unsigned long> const& words,
                                   std::map<float, UString>& buttons);
    void TransitionMultiplexor(OSC::Multiplexor& multiplexor, UString const& address, float value);

    // ---- Outgoing messages.
    void SendMessage(OSC::SetValueCommand const& command);
    void SendParameter(unsigned long globalID, std::vector<unsigned long> const& words, bool defaults);
    UString CreateURL(unsigned long globalID, unsigned long word) const;
    void SendRadioButton(unsigned long globalID, unsigned long word);
    void SendAllParametersOnPage(OSCPage* page);
    void BlankPage(OSCPage* page);
    void BlankEveryPage();
    void BeginTransaction();
    void CompleteTransaction();
    bool InTransaction() const { return fInTransaction; }
    // One parameter changed in the console: the current page's forms of it go out.
    virtual void Update(unsigned long globalID);
    // The interface's channel-strip layout changed: every page is blanked and rebuilt, the
    // current one sent.
    void ReMapChannels();

    // Messages that could not be sent because one alone is larger than a bundle can hold.
    unsigned long GetDroppedMessages() const { return fDroppedMessages; }

protected:
    void SetCurrentPage(OSCPage* page) { fCurrentPage = page; }

private:
    // Appends one message to the open bundle. Inside a transaction a message that does not fit
    // sends the bundle so far and starts the next; false (and counted) only for a message larger
    // than a whole bundle.
    bool Append(std::string const& address, int kind, float value, std::string const& text);
    bool Append(UString const& address, int kind, float value, UString const& text);
    // Opens a bundle of its own outside a transaction; SendOwnBundle closes and sends it.
    bool OpenOwnBundle();
    void SendOwnBundle();
    void SendFloat(UString const& address, float value);
    // Strip counts of the server's device (0 without one).
    int InputStrips() const;
    int OutputStrips() const;
    int EnabledBuses() const;
    // The current page's banking changed: rebuild it (or every page) and resend it.
    void PageBankingChanged();
    void DeviceBankingChanged();
    bool ProcessCommand(UString const& address);

    OSCServer* fServer;
    OSC_NetworkManager* fNetworkManager;
    IpEndpointName fEndpoint;
    OSC::eEndpointProtocol fProtocol;
    UString fClientName;
    std::map<UString, OSCPage*> fPages; // owned
    OSCPage* fCurrentPage = nullptr;
    const std::size_t fBufferSize = kBufferSize;
    std::unique_ptr<char[]> fBuffer;
    std::unique_ptr<osc::OutboundPacketStream> fStream;
    bool fInTransaction = false;
    unsigned long fDroppedMessages = 0;
    int fFirstVisibleDeviceInput = 0;
    int fFirstVisibleDeviceBus = 0;
    int fFirstVisibleDeviceBusInput = 0;
    int fFirstVisibleDeviceOutput = 0;
    bool fDeviceFlip = false;
};

class OSCServer : public OSCServerLink
{
public:
    // Makes the client object for a client found on the network.
    typedef std::function<OSCDevice*(OSCServer*, OSC_NetworkManager*, IpEndpointName const&, UString const&)>
        ClientFactory;

    // With a network manager of its own, which opens the UDP and TCP transports on Connect.
    OSCServer();
    // Takes ownership of the manager.
    explicit OSCServer(OSC_NetworkManager* manager);
    ~OSCServer() override;
    OSCServer(OSCServer const&) = delete;
    OSCServer& operator=(OSCServer const&) = delete;

    // Stores the console device, opens the transports and checks the address space.
    void Connect(Device* device);
    Device* GetDevice() const { return fDevice; }
    OSC_NetworkManager* GetNetworkManager() const { return fNetworkManager.get(); }
    std::vector<OSCDevice*>& GetOSCDevicePtrList() { return fClients; }

    // The kind of client object AddOSCDevice makes (by default a client running the console's
    // TouchOSC layout).
    void SetClientFactory(ClientFactory factory) { fFactory = std::move(factory); }
    void AddOSCDevice(IpEndpointName const& endpoint, OSC::eEndpointProtocol protocol, UString const& name);
    // Takes ownership of a client made elsewhere, appended after the others.
    void AddOSCDevice(OSCDevice* client);
    // Removes (and deletes) the first client at that IPv4 address; nothing when there is none.
    void RemoveOSCDevice(IpEndpointName const& endpoint, OSC::eEndpointProtocol protocol);
    // The first client at that IPv4 address (port ignored), or none.
    OSCDevice* ResolveIpEndpoint(IpEndpointName const& endpoint) const;

    // The controller brackets each tick's state and meter updates with these.
    void BeginTransactions();
    void CompleteTransactions();
    // The controller calls it after the interface's channel-strip layout changed.
    void ReMapChannels();
    // Updates every client except `source` (none for changes not made by a client), in list
    // order; returns the number of clients.
    int Update(unsigned long globalID, OSCDevice* source) override;

private:
    std::unique_ptr<OSC_NetworkManager> fNetworkManager;
    std::vector<OSCDevice*> fClients; // owned
    Device* fDevice = nullptr;
    ClientFactory fFactory;
};
