/*
 * Keeps two independent lookup tables, one for each direction, and falls back to the address it
 * was given.
 */
#include "osc/OSCRouter.h"

namespace
{
UString Map(std::map<UString, UString> const& map, UString const& address)
{
    auto found = map.find(address);
    return found != map.end() ? found->second : address;
}
} // namespace

void OSCRouter::AddMapping(UString const& client, UString const& host)
{
    // If two clients map to one host address, both still translate to it, but the way back leads
    // to the later one.
    fClientToHost[client] = host;
    fHostToClient[host] = client;
}

void OSCRouter::AddOneWayMappingHostToClient(UString const& host, UString const& client)
{
    fHostToClient[host] = client;
}

UString OSCRouter::MapClientToHost(UString const& address) const
{
    return Map(fClientToHost, address);
}

UString OSCRouter::MapHostToClient(UString const& address) const
{
    return Map(fHostToClient, address);
}

void OSCRouter::Clear()
{
    fClientToHost.clear();
    fHostToClient.clear();
}
