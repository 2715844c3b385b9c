/*
 * Keeps one list of clients and hands each replacement to the registered client. After
 * DeleteInstance the next Instance call makes a new object, with an empty list and no client.
 */
#include "controller/OSCZeroConf.h"

#include <memory>

namespace
{
std::unique_ptr<OSCZeroConf>& TheInstance()
{
    static std::unique_ptr<OSCZeroConf> instance;
    return instance;
}
} // namespace

OSCZeroConf* OSCZeroConf::Instance()
{
    if (!TheInstance())
        TheInstance() = std::make_unique<OSCZeroConf>();
    return TheInstance().get();
}

void OSCZeroConf::DeleteInstance()
{
    TheInstance().reset();
}

void OSCZeroConf::SetClientList(std::vector<OSCClient> clients)
{
    fClients = std::move(clients);
    if (fClient != nullptr)
    {
        // The client gets a non-const reference; the copy keeps its changes out of fClients.
        std::vector<OSCClient> copy = fClients;
        fClient->OSCClientAddedOrRemoved(copy);
    }
}
