#pragma once
// The process-wide list of OSC clients found on the network, and the one party told when it
// changes. A stand-in until the network browsing is built: the list holds what was handed to
// SetClientList (tests and tools) and nothing else.
#include "osc/OSCNetworkManager.h"

#include "UString/UString.h"

#include <ip/IpEndpointName.h>

#include <vector>

class OSCZeroConf
{
public:
    // A discovered OSC client: its service name, host name and IPv4 endpoint.
    struct OSCClient
    {
        UString serviceName;
        UString hostName;
        IpEndpointName endpoint;
    };

    class Client
    {
    public:
        virtual ~Client() = default;
        // The list of discovered clients changed; called on the main thread.
        virtual void OSCClientAddedOrRemoved(std::vector<OSCClient>& clients) = 0;
    };

    // Made on first use.
    static OSCZeroConf* Instance();
    static void DeleteInstance();

    std::vector<OSCClient> GetClientList() const { return fClients; }
    void SetClient(Client* client) { fClient = client; }
    Client* GetClient() const { return fClient; }
    // Replaces the list and tells the client.
    void SetClientList(std::vector<OSCClient> clients);

private:
    std::vector<OSCClient> fClients;
    Client* fClient = nullptr;
};
