/*
 * Lets a test hand a message to a client and read what was sent in return as plain strings.
 * OSCRig::Send wraps address, value and kind in a command that names the client's own endpoint as
 * sender and passes it to ProcessMessage. Bundles then decodes the packets held by the session's
 * capture, and Messages joins them into one list. Reading empties the capture, so each call
 * returns what was sent since the one before.
 */
#pragma once
// A console device with one OSC client that has one scripted page, and the packets the client is
// sent, decoded.
#include "osc/OSCPage.h"
#include "osc/OSCParameters.h"
#include "osc/OSCSession.h"
#include "osc/OSCWidgets.h"

#include "model/ParamID.h"
#include "model/Value.h"

#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline UString U(std::string const& text)
{
    return UString(text, UString::kOneByteEncoding);
}

inline std::string S(UString const& text)
{
    return text.string(UString::kOneByteEncoding, '?', false);
}

// The EQ enable of an input strip.
constexpr uint32_t kEQEnable(uint32_t channel)
{
    // Parameter 1 of the EQ page is the one addressed as /in/0/eq/en for channel 0.
    return MakeGlobalID(kSectionInput, channel, kPageEQ, 1);
}

// One received message as text: "address", "address f:0.5" or "address s:text".
struct Bundle
{
    // The tag is kept as the raw 64-bit number from the bundle header. The size further down
    // counts the bytes of the whole packet, header included.
    unsigned long long timeTag = 0;
    std::vector<std::string> messages;
    std::size_t size = 0;
};

inline std::vector<Bundle> Decode(OSCPacketCapture& capture)
{
    std::vector<Bundle> bundles;
    for (OSCPacketCapture::Packet const& packet : capture.GetPackets())
    {
        // ReceivedPacket refers to the packet's bytes without copying them, so the capture may be
        // cleared only after all packets are read.
        osc::ReceivedPacket received(packet.bytes.data(),
                                     static_cast<osc::osc_bundle_element_size_t>(packet.bytes.size()));
        EXPECT_TRUE(received.IsBundle()) << "every packet is a bundle";
        if (!received.IsBundle())
            continue;
        osc::ReceivedBundle bundle(received);
        Bundle b;
        b.timeTag = bundle.TimeTag();
        b.size = packet.bytes.size();
        for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element)
        {
            osc::ReceivedMessage message(*element);
            std::string text = message.AddressPattern();
            EXPECT_LE(message.ArgumentCount(), 1u) << "at most one argument: " << text;
            for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg)
            {
                // %g drops trailing zeros and keeps six significant digits, so 1.0 reads " f:1".
                // An argument that is neither float nor string makes AsString throw, which fails
                // the test.
                if (arg->IsFloat())
                {
                    char number[32];
                    std::snprintf(number, sizeof number, " f:%g", static_cast<double>(arg->AsFloat()));
                    text += number;
                }
                else
                    text += std::string(" s:") + arg->AsString();
            }
            b.messages.push_back(text);
        }
        bundles.push_back(b);
    }
    capture.Clear();
    return bundles;
}

// Every message of every bundle, in order.
inline std::vector<std::string> Flatten(std::vector<Bundle> const& bundles)
{
    // The bundle borders are lost here; a test that counts bundles or looks at time tags needs
    // Bundles instead.
    std::vector<std::string> all;
    for (Bundle const& b : bundles)
        all.insert(all.end(), b.messages.begin(), b.messages.end());
    return all;
}

// Tests rely on these defaults: with 8 inputs, pairing two of them leaves 7 strips, numbered 0 to
// 6.
inline DeviceFXReference::Traits RigTraits(unsigned long inputs = 8, unsigned long busses = 4,
                                           unsigned long outputs = 8)
{
    DeviceFXReference::Traits t;
    t.inputs = inputs;
    t.busses = busses;
    t.outputs = outputs;
    return t;
}

struct OSCRig
{
    explicit OSCRig(DeviceFXReference::Traits const& traits = RigTraits()) : session(traits)
    {
        client = session.AddClient("10.0.0.2:9000", "pad");
        page = new OSCScriptedPage(client);
        // AddPage hands the page over to the client, which deletes it, so the rig keeps a plain
        // pointer and must not delete it.
        client->AddPage(U("/p"), page);
        // Drops whatever was sent while the client and page were set up, so the first read shows
        // just what the test caused.
        session.fCapture->Clear();
    }

    OSC::SetValueCommand Message(std::string const& address, float value,
                                 int kind = OSC::SetValueCommand::kFloat)
    {
        OSC::SetValueCommand c;
        c.fAddress = U(address);
        c.fValue = value;
        c.fKind = kind;
        c.fSender = client->GetEndpoint();
        return c;
    }
    void Send(std::string const& address, float value, int kind = OSC::SetValueCommand::kFloat)
    {
        client->ProcessMessage(Message(address, value, kind));
    }
    Value* V(uint32_t id) { return session.fModel.GetValueByName(id); }
    std::vector<Bundle> Bundles() { return Decode(*session.fCapture); }
    std::vector<std::string> Messages() { return Flatten(Bundles()); }

    OSCSession session;
    OSCDevice* client = nullptr;
    OSCScriptedPage* page = nullptr;
};
