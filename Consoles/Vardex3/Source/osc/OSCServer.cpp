#include "osc/OSCServer.h"

void OSCDevice::Update(unsigned long)
{
    // No pages yet: nothing on this client shows a parameter.
}

OSCServer::~OSCServer()
{
    while (!fClients.empty())
    {
        delete fClients.back();
        fClients.pop_back();
    }
}

void OSCServer::AddOSCDevice(OSCDevice* client)
{
    if (client != nullptr)
    {
        fClients.push_back(client);
    }
}

int OSCServer::Update(unsigned long globalID, OSCDevice* source)
{
    // By index: a client's update may not add clients, but stay safe if it does.
    for (std::size_t i = 0; i < fClients.size(); ++i)
    {
        if (fClients[i] != source)
        {
            fClients[i]->Update(globalID);
        }
    }
    return static_cast<int>(fClients.size());
}

void OSCServer::BeginTransactions()
{
    for (OSCDevice* client : fClients)
    {
        client->BeginTransaction();
    }
}

void OSCServer::CompleteTransactions()
{
    for (OSCDevice* client : fClients)
    {
        client->CompleteTransaction();
    }
}
