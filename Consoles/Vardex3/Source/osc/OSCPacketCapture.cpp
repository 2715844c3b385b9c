/*
 * Stores outgoing packets in the order they were sent and turns a packet into indented text.
 * DescribeOSCPacket first runs CheckOSCPacket, then walks the elements, with DescribeBundle
 * calling itself for nested bundles. Faults come back as text rather than as exceptions from the
 * OSC library.
 */
#include "osc/OSCPacketCapture.h"

#include "osc/OSCPacketCheck.h"
#include "osc/OSCServer.h"

#include <osc/OscException.h>
#include <osc/OscReceivedElements.h>

#include <cstdio>
#include <sstream>

bool OSCPacketCapture::SendBuffer(OSCDevice* client, char const* data, std::size_t size)
{
    // Only clients reached by UDP are ever sent to.
    if (client == nullptr || client->GetProtocol() != OSC::kEndpointUDP)
        return false;
    // The bytes are copied by length, embedded zeros included, so the caller may reuse its buffer;
    // the client pointer is kept without ownership.
    fPackets.push_back({client, std::string(data, size)});
    return true;
}

namespace
{
void DescribeMessage(osc::ReceivedMessage const& message, std::ostringstream& out, std::string const& indent)
{
    out << indent << message.AddressPattern();
    for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg)
    {
        if (arg->IsFloat())
        {
            char text[64];
            // %g keeps six significant digits: 0.5 prints as 0.5, 0.1234567 as 0.123457.
            std::snprintf(text, sizeof text, "%g", static_cast<double>(arg->AsFloatUnchecked()));
            out << " f:" << text;
        }
        else if (arg->IsString())
            out << " s:\"" << arg->AsStringUnchecked() << "\"";
        else
            out << " " << arg->TypeTag() << ":?";
    }
    out << "\n";
}

// A bundle with time tag 1 holding /a with 0.5 prints "bundle 1 (1 elements)" and, two blanks in,
// "/a f:0.5". The earlier check limits the nesting, and so the recursion.
void DescribeBundle(osc::ReceivedBundle const& bundle, std::ostringstream& out, std::string const& indent)
{
    out << indent << "bundle " << bundle.TimeTag() << " (" << bundle.ElementCount() << " elements)\n";
    for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element)
    {
        if (element->IsBundle())
            DescribeBundle(osc::ReceivedBundle(*element), out, indent + "  ");
        else
            DescribeMessage(osc::ReceivedMessage(*element), out, indent + "  ");
    }
}
} // namespace

std::string DescribeOSCPacket(char const* data, std::size_t size)
{
    // The library follows the sizes a packet carries: it sees only packets that are whole.
    if (char const* fault = CheckOSCPacket(data, size))
        return std::string("malformed packet: ") + fault + "\n";
    std::ostringstream out;
    // The library may still refuse a packet that passed the check; the text gathered so far is
    // then dropped for the reason.
    try
    {
        osc::ReceivedPacket packet(data, static_cast<osc::osc_bundle_element_size_t>(size));
        if (packet.IsBundle())
            DescribeBundle(osc::ReceivedBundle(packet), out, "");
        else
            DescribeMessage(osc::ReceivedMessage(packet), out, "");
    }
    catch (osc::Exception const& e)
    {
        return std::string("malformed packet: ") + e.what() + "\n";
    }
    return out.str();
}
