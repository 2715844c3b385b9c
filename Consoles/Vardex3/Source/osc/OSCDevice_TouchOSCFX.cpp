/*
 * Creates the six pages of one TouchOSC client, chooses the page to start on from the client's
 * preferences, then blanks all pages and fills the chosen one. The destructor stores the current
 * page and blanks the controller again, so the same client on the same device later starts where
 * it stopped. Loading and saving share one key and one domain, and both need a device, whose id is
 * part of the domain.
 */
#include "osc/OSCDevice_TouchOSCFX.h"

#include "osc/OSCPages_TouchOSCFX.h"

#include "model/Device.h"

#include "Prefs/Preference.h"

namespace
{
const UString kCurrentPageKey("OSCCurrentPage", UString::kOneByteEncoding);
const UString kDefaultPage("/mixes", UString::kOneByteEncoding);

// The escapes keep the joining "_" unique: "a_b" with "c" gives "a%5Fb_c", while "a" with "b_c"
// gives "a_b%5Fc".
void AppendEscaped(UString& out, UString const& part)
{
    for (unsigned long i = 0; i < part.length(); ++i)
    {
        const unsigned short unit = part.data()[i];
        if (unit == '%')
            out.append(UString("%25", UString::kOneByteEncoding));
        else if (unit == '_')
            out.append(UString("%5F", UString::kOneByteEncoding));
        else
            out.append(unit);
    }
}
} // namespace

char const* const OSCDevice_TouchOSCFX::kPageNames[6] = {"/mixes", "/inputs", "/outputs", "/channel_dynamics",
                                                         "/eq",    "/reverb"};

OSCDevice_TouchOSCFX::OSCDevice_TouchOSCFX(OSCServer* server, OSC_NetworkManager* manager,
                                           IpEndpointName const& endpoint, UString const& clientName)
    : OSCDevice(server, manager, endpoint, OSC::kEndpointUDP, clientName)
{
    auto name = [](int i) { return UString(kPageNames[i], UString::kOneByteEncoding); };
    AddPage(name(0), new OSCPage_TouchOSCFX_Mixes(this));
    AddPage(name(1), new OSCPage_TouchOSCFX_Inputs(this));
    AddPage(name(2), new OSCPage_TouchOSCFX_Outputs(this));
    AddPage(name(3), new OSCPage_TouchOSCFX_ChannelDynamics(this));
    AddPage(name(4), new OSCPage_TouchOSCFX_EQ(this));
    AddPage(name(5), new OSCPage_TouchOSCFX_Reverb(this));

    UString chosen = kDefaultPage;
    // Domain() dereferences the device, so without one the default page stays chosen.
    if (GetDevice() != nullptr)
    {
        Zorbine::Preference preferences(Domain());
        UString stored;
        // A stored name counts only if such a page exists, which keeps the at() below from
        // throwing on an outdated preference.
        if (preferences.GetStringProperty(kCurrentPageKey, stored) && GetPages().count(stored) != 0)
            chosen = stored;
    }
    // TouchOSC switches to the page of that name.
    OSC::SetValueCommand page;
    page.fAddress = chosen;
    page.fKind = OSC::SetValueCommand::kNoArgument;
    page.fSender = GetEndpoint();
    SendMessage(page);
    // Has to precede the filling, because SendRadioButton() reads its groups from the current
    // page.
    SetCurrentPage(GetPages().at(chosen));
    BlankEveryPage();
    SendAllParametersOnPage(GetCurrentPage());
}

OSCDevice_TouchOSCFX::~OSCDevice_TouchOSCFX()
{
    // Runs in this destructor, while the base class and its pages still exist.
    SavePrefs();
    BlankEveryPage();
}

UString OSCDevice_TouchOSCFX::PreferenceDomain(UString const& deviceUID, UString const& clientName)
{
    UString domain;
    AppendEscaped(domain, deviceUID);
    domain.append(UString("_", UString::kOneByteEncoding));
    AppendEscaped(domain, clientName);
    return domain;
}

UString OSCDevice_TouchOSCFX::Domain() const
{
    return PreferenceDomain(GetDevice()->GetDeviceUID(), GetClientName());
}

void OSCDevice_TouchOSCFX::SavePrefs()
{
    const UString current = GetPageName(GetCurrentPage());
    if (GetDevice() == nullptr || current.empty())
        return;
    Zorbine::Preference preferences(Domain());
    preferences.SetStringProperty(kCurrentPageKey, current);
}
