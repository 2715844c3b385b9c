#pragma once
// A client running the console's TouchOSC layout: it owns the layout's six pages, remembers per
// client which page was shown last, and on connection brings the controller to that page and
// fills it. When it goes, it saves the page and leaves the controller blank.
#include "osc/OSCServer.h"

class OSCDevice_TouchOSCFX : public OSCDevice
{
public:
    // The layout's pages in the order they are created.
    static char const* const kPageNames[6];

    OSCDevice_TouchOSCFX(OSCServer* server, OSC_NetworkManager* manager, IpEndpointName const& endpoint,
                         UString const& clientName);
    ~OSCDevice_TouchOSCFX() override;

    // Writes the current page's address under "OSCCurrentPage" in the client's preference
    // domain; nothing without a current page.
    void SavePrefs();
    // The client's preference domain: the console device's unique id, "_" and the client's name.
    // The client's name is announced on the network: "%" and "_" in either part are written as
    // "%25" and "%5F", so that no two pairs of id and name share a domain.
    static UString PreferenceDomain(UString const& deviceUID, UString const& clientName);

private:
    UString Domain() const;
};
