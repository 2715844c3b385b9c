#pragma once
// The address translations of one OSC page: a layout's own address for a control and the
// console address it stands for, in both directions. Keys compare exactly; an address without a
// translation passes through unchanged.
#include "UString/UString.h"

#include <map>

class OSCRouter
{
public:
    OSCRouter() = default;
    virtual ~OSCRouter() = default;

    // client -> host and host -> client, replacing earlier values of those keys.
    void AddMapping(UString const& client, UString const& host);
    // host -> client only: the client address is not translated back.
    void AddOneWayMappingHostToClient(UString const& host, UString const& client);
    UString MapClientToHost(UString const& address) const;
    UString MapHostToClient(UString const& address) const;
    void Clear();
    // The translations, for listings.
    std::map<UString, UString> const& ClientToHost() const { return fClientToHost; }
    std::map<UString, UString> const& HostToClient() const { return fHostToClient; }

private:
    std::map<UString, UString> fClientToHost;
    std::map<UString, UString> fHostToClient;
};
