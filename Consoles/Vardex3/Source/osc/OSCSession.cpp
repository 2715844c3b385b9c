/*
 * Runs a text script against an effects model whose OSC clients send into a packet capture and
 * whose interface writes go into a list of strings. RunOSCSessionTool reads the script line by
 * line, echoes each command and hands it to Runner::Run. Run parses the words, creates the session
 * when a command first needs it, and acts on the model, the server, or the client and page added
 * last. After each successful command the loop prints and empties the recorded writes and the
 * captured packets, so output stands under the command that caused it. The order of commands
 * matters: the model size is fixed once the session exists, a page needs a client, and widgets,
 * windows and multiplexors need a page.
 */
#include "osc/OSCSession.h"

#include "osc/OSCWidgets.h"

#include "model/Value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>

namespace
{
// Pads to eight digits, so 0x12 is printed as 0x00000012. IDs read by ParseUnsigned have at most
// 32 bits, which makes ten characters and fits the buffer.
std::string Hex(unsigned long id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", id);
    return text;
}

// %g keeps six significant digits and drops trailing zeros: 1.0 is printed as 1 and 0.5 as 0.5.
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Script text is taken byte by byte in the one-byte encoding, the same one used when names and
// texts are printed.
UString U(std::string const& text)
{
    return UString(text, UString::kOneByteEncoding);
}
} // namespace

// ---- OSCSessionLink

OSCSessionLink::OSCSessionLink(unsigned long inputs, unsigned long outputs)
    : StandInCoreDevice(inputs, outputs)
{
    // The enabled maps are refreshed here for the unpaired layout; PairInputs and PairOutputs
    // refresh them again after each change.
    fInputs.RefreshEnabledMaps();
    fOutputs.RefreshEnabledMaps();
}

// Records the write as a line of text and sends nothing: ID 0x12 with 0.5 becomes "hw 0x00000012
// 0.5". The last argument does not appear in the record.
void OSCSessionLink::SetValueByParamID(unsigned long globalID, float value, unsigned long)
{
    fWrites.push_back("hw " + Hex(globalID) + " " + Number(value));
}

// Text writes go into the same list as numeric ones, so their relative order is kept. The quotes
// tell the two apart and show leading or trailing blanks.
void OSCSessionLink::SetValueByParamID(unsigned long globalID, UString const& text)
{
    fWrites.push_back("hw " + Hex(globalID) + " \"" + text.string(UString::kOneByteEncoding, ' ', false) +
                      "\"");
}

// Takes the strip that holds the channel and makes it a stereo pair. The refresh has to follow the
// pairing, as the enabled maps would otherwise still describe the layout before it.
void OSCSessionLink::PairInputs(unsigned long channel)
{
    fInputs.CreateStereoPair(fInputs.GetChannelMap(channel));
    fInputs.RefreshEnabledMaps();
}

void OSCSessionLink::PairOutputs(unsigned long channel)
{
    fOutputs.CreateStereoPair(fOutputs.GetChannelMap(channel));
    fOutputs.RefreshEnabledMaps();
}

// ---- OSCSession

OSCSession::OSCSession(DeviceFXReference::Traits const& traits)
    : fLink(traits.inputs, traits.outputs), fModel(DeviceInfo(), traits), fCapture(new OSCPacketCapture),
      fServer(fCapture)
{
    // The model is given its core device and its server before Connect hands the model to the
    // server. The server owns the capture; fCapture is a plain pointer kept for reading the
    // packets, valid as long as fServer lives.
    fModel.SetCoreDevice(&fLink);
    fModel.SetOSCServer(&fServer);
    fServer.Connect(&fModel);
    // Clients of a session have only the pages its script gives them.
    fServer.SetClientFactory([](OSCServer* server, OSC_NetworkManager* manager,
                                IpEndpointName const& endpoint, UString const& name)
                             { return new OSCDevice(server, manager, endpoint, OSC::kEndpointUDP, name); });
}

OSCSession::~OSCSession()
{
    // The body runs before the members are destroyed, so the model lets go of the server while
    // both still exist.
    fModel.SetOSCServer(nullptr);
}

// Accepts a dotted IPv4 address with an optional port, which is 0 when left out. The endpoint is
// written only on success, so a caller's former value survives a refusal.
bool ParseOSCEndpoint(std::string const& text, IpEndpointName& endpoint)
{
    unsigned a, b, c, d, port = 0;
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &tail);
    if ((n != 4 && n != 5) || a > 255 || b > 255 || c > 255 || d > 255 || port > 65535)
        return false;
    if (n == 4 && text.find(':') != std::string::npos)
        return false;
    endpoint = IpEndpointName(a, b, c, d, static_cast<int>(port));
    return true;
}

OSCDevice* OSCSession::AddClient(std::string const& endpoint, std::string const& name)
{
    IpEndpointName where;
    if (!ParseOSCEndpoint(endpoint, where) || fServer.ResolveIpEndpoint(where) != nullptr)
        return nullptr;
    fServer.AddOSCDevice(where, OSC::kEndpointUDP, U(name));
    // Relies on the server appending new clients at the end of its list.
    return fServer.GetOSCDevicePtrList().back();
}

// Describes the captured packets in the order they are held and then empties the capture, so a
// packet is reported once. Each packet's client is dereferenced here, so clients must still exist
// when this is called.
std::string OSCSession::TakePackets()
{
    std::ostringstream out;
    for (OSCPacketCapture::Packet const& packet : fCapture->GetPackets())
    {
        char where[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH];
        packet.client->GetEndpoint().AddressAndPortAsString(where);
        out << "to " << packet.client->GetClientName().string(UString::kOneByteEncoding, ' ', false) << " ("
            << where << ", " << packet.bytes.size() << " bytes)\n";
        // The decoded text can span several lines; it is split to indent each of them below its
        // packet's heading.
        std::istringstream lines(DescribeOSCPacket(packet.bytes.data(), packet.bytes.size()));
        for (std::string line; std::getline(lines, line);)
            out << "  " << line << "\n";
    }
    fCapture->Clear();
    return out.str();
}

// ---- The script runner

namespace
{
// The argument forms listed here are checked by hand in Runner::Run and MakeWidget, so a change to
// a command has to be made in both places.
const char* const kUsage =
    "usage: osc-session [SCRIPT]\n"
    "Runs an OSC session script against an effects model with no interface and no network, and\n"
    "prints each command with the OSC bundles the clients are sent (decoded) and the writes that\n"
    "would go to the interface. Reads the script from SCRIPT, or from standard input when it is\n"
    "missing or \"-\". One command per line; \"#\" starts a comment.\n"
    "\n"
    "  model INPUTS BUSSES OUTPUTS     the model's size (before any other command; default 8 4 8)\n"
    "  pair in|out CHANNEL             the strip of CHANNEL and the next channel become one stereo strip\n"
    "  client NAME A.B.C.D[:PORT]      adds a client; later messages come from it\n"
    "  from A.B.C.D[:PORT]             later messages come from this address\n"
    "  page ADDRESS [follow-flip]      adds a page to the last client and makes it current\n"
    "  window in|out|bus|busin FIRST COUNT   the current page's banking window\n"
    "  show ID WORD                    the page shows parameter ID in the form WORD\n"
    "  radio ID VALUE NAME             a radio button of parameter ID\n"
    "  route CLIENT HOST | route-out HOST CLIENT   address translations of the page\n"
    "  mux SELECTOR VALUE              a multiplexor with one selector\n"
    "  mux-output SELECTOR VALUE [ID WORD]   an output of the last multiplexor\n"
    "  widget|output-widget KIND ADDRESS ARGS  a widget of the page or of the last output:\n"
    "      blank | stereo-name CHANNEL in|out | meter ID PARTNER FLAG | max ID ID | bus-output BUS\n"
    "  toggle INPUT OUTPUT FEEDBACK    a push button made a toggle\n"
    "  blank-list ADDRESS f VALUE|s TEXT   a blanking message of the page\n"
    "  send ADDRESS [f VALUE|s TEXT]   a message from the current sender\n"
    "  set ID VALUE                    a change made in the console (control units)\n"
    "  value ID                        prints a parameter's control value\n"
    "  begin | complete | remap | blank   transactions, a channel-layout change, blanking\n";

// The state a script builds up from line to line. The client and page pointers do not own
// anything: the server owns its clients, and a client owns its pages.
struct Runner
{
    std::ostream& out;
    std::ostream& err;
    DeviceFXReference::Traits traits;
    // Empty until Session() is first called, which leaves "model" free to change the traits before
    // that.
    std::unique_ptr<OSCSession> session;
    OSCDevice* client = nullptr;
    // Kept apart from the client, since "from" can name another client or an address where there
    // is none.
    IpEndpointName sender;
    OSCScriptedPage* page = nullptr;

    Runner(std::ostream& o, std::ostream& e) : out(o), err(e)
    {
        traits.inputs = 8;
        traits.busses = 4;
        traits.outputs = 8;
    }

    // Base 0 lets a script write 16, 0x10 or 020 for the same number. A minus sign is refused
    // first because strtoul would accept it and wrap the value round.
    static bool ParseUnsigned(std::string const& text, unsigned long& value)
    {
        if (text.empty() || text[0] == '-')
            return false;
        char* end = nullptr;
        errno = 0;
        value = std::strtoul(text.c_str(), &end, 0);
        // Where unsigned long has 64 bits, strtoul accepts more than a 32-bit ID can hold, hence
        // the explicit limit.
        return errno == 0 && *end == '\0' && value <= 0xFFFFFFFFul;
    }
    // Accepts 0 to 255 in the same notations as ParseUnsigned.
    static bool ParseInt(std::string const& text, int& value)
    {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(text.c_str(), &end, 0);
        // An empty text has to be tested for itself: strtol then leaves the end pointer on the
        // terminator, which looks like a complete number.
        if (text.empty() || errno != 0 || *end != '\0' || v < 0 || v > 255)
            return false;
        value = static_cast<int>(v);
        return true;
    }
    // Non-finite values are accepted so that a script can send them; a command that cannot use
    // them, such as "radio", checks for itself.
    static bool ParseFloat(std::string const& text, float& value)
    {
        if (text == "nan")
            value = std::numeric_limits<float>::quiet_NaN();
        else if (text == "inf")
            value = std::numeric_limits<float>::infinity();
        else if (text == "-inf")
            value = -std::numeric_limits<float>::infinity();
        else
        {
            char* end = nullptr;
            value = std::strtof(text.c_str(), &end);
            return !text.empty() && *end == '\0';
        }
        return true;
    }

    // Builds the session on first use from the traits as they stand; later changes to the traits
    // would not reach it, which is why "model" is refused from then on.
    OSCSession& Session()
    {
        if (!session)
            session = std::make_unique<OSCSession>(traits);
        return *session;
    }

    // The rest of the line after the first `skip` words (for texts with blanks).
    static std::string Rest(std::string const& line, std::size_t skip)
    {
        // Extraction skips the blanks between words, and getline then takes what is left
        // unchanged. For "send /a s Two  words" with skip 3 the result is "Two  words", with both
        // inner blanks kept.
        std::istringstream in(line);
        std::string word;
        for (std::size_t i = 0; i < skip; ++i)
            in >> word;
        std::string rest;
        std::getline(in, rest);
        const std::size_t first = rest.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : rest.substr(first);
    }

    // Returns false so that a caller can report and refuse in a single return statement.
    bool Fail(std::string const& why)
    {
        err << why << "\n";
        return false;
    }

    // A float or string argument: "f VALUE" or "s TEXT" starting at word `at`.
    bool Argument(std::vector<std::string> const& w, std::string const& line, std::size_t at,
                  OSC::SetValueCommand& command)
    {
        if (w.size() <= at)
        {
            command.fKind = OSC::SetValueCommand::kNoArgument;
            command.fValue = -1.0f; // what the receive path gives a message without a number
            return true;
        }
        // A number must be the last word, so "f 1 2" is refused.
        if (w[at] == "f" && w.size() == at + 2 && ParseFloat(w[at + 1], command.fValue))
        {
            command.fKind = OSC::SetValueCommand::kFloat;
            return true;
        }
        // Text is cut from the line itself, not joined from the words, which would lose repeated
        // blanks. An "s" with nothing after it gives an empty text.
        if (w[at] == "s")
        {
            command.fKind = OSC::SetValueCommand::kString;
            command.fText = U(Rest(line, at + 1));
            return true;
        }
        return Fail("an argument is \"f VALUE\" or \"s TEXT\"");
    }

    // Prints the reason itself, so callers just return false. A page also implies a client, since
    // "page" requires one and "client" clears the page.
    bool NeedPage() { return page != nullptr || Fail("no page yet: add one with \"page ADDRESS\""); }

    // Builds a widget for the current client, or prints a message and returns null. The caller
    // must have checked that there are at least three words and must store the result. Each branch
    // checks its word count before reading further words, and parses its numbers before
    // allocating, so a refusal leaves nothing behind.
    OSCWidget* MakeWidget(std::vector<std::string> const& w)
    {
        // w: widget KIND ADDRESS ARGS
        Device* model = &Session().fModel;
        const UString address = U(w[2]);
        unsigned long a = 0, b = 0, c = 0;
        if (w[1] == "blank" && w.size() == 3)
        {
            auto* widget = new OSCBlankingWidget(client);
            widget->SetOutputURL(address);
            return widget;
        }
        if (w[1] == "stereo-name" && w.size() == 5 && ParseUnsigned(w[3], a) &&
            (w[4] == "in" || w[4] == "out"))
        {
            auto* widget = new OSCStereoNameWidget(client);
            widget->SetChannel(model, a, w[4] == "out");
            widget->SetOutputURL(address);
            return widget;
        }
        if (w[1] == "meter" && w.size() == 6 && ParseUnsigned(w[3], a) && ParseUnsigned(w[4], b) &&
            ParseUnsigned(w[5], c))
        {
            auto* widget = new OSCStereoLevelMeterWidget(client);
            widget->SetDependencies(model, a, b, c);
            widget->SetOutputURL(address);
            return widget;
        }
        if (w[1] == "max" && w.size() == 5 && ParseUnsigned(w[3], a) && ParseUnsigned(w[4], b))
        {
            auto* widget = new OSCMaxWidget(client);
            widget->SetDependencies(model, a, b);
            widget->SetOutputURL(address);
            return widget;
        }
        if (w[1] == "bus-output" && w.size() == 4 && ParseUnsigned(w[3], a))
        {
            auto* widget = new OSCBusOutputNameWidget(client);
            widget->SetBusID(model, a);
            widget->SetOutputURL(address);
            return widget;
        }
        Fail("unknown widget or wrong arguments: " + w[1]);
        return nullptr;
    }

    // Carries out one command; false means it was refused and a message has gone to the error
    // stream. Every branch checks the word count first, as the tests after it index into the
    // words.
    bool Run(std::string const& line)
    {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            return true;
        std::string const& cmd = w[0];
        unsigned long id = 0, word = 0;
        float value = 0.0f;
        int first = 0, count = 0;

        if (cmd == "model")
        {
            unsigned long in = 0, bus = 0, outs = 0;
            if (session)
                return Fail("\"model\" comes before every other command");
            if (w.size() != 4 || !ParseUnsigned(w[1], in) || !ParseUnsigned(w[2], bus) ||
                !ParseUnsigned(w[3], outs) || in < 1 || in > DeviceFX::kMaxInputs || bus < 1 ||
                bus > DeviceFX::kMaxBusses || outs < 1 || outs > DeviceFX::kMaxOutputs)
                return Fail("model INPUTS BUSSES OUTPUTS: 1 to 32 inputs, 1 to 8 busses, 1 to 32 outputs");
            // Only stored here; the model itself is built by the next command that calls
            // Session().
            traits.inputs = in;
            traits.busses = bus;
            traits.outputs = outs;
            return true;
        }
        if (cmd == "pair")
        {
            const bool in = w.size() == 3 && w[1] == "in";
            const bool outs = w.size() == 3 && w[1] == "out";
            // The channel must be even and have a successor. With 8 inputs, channel 6 passes
            // because 7 is below 8; with 7 inputs it is refused.
            if ((!in && !outs) || !ParseUnsigned(w[2], id) || (id & 1) != 0 ||
                id + 1 >= (in ? traits.inputs : traits.outputs))
                return Fail("pair in|out CHANNEL: an even channel with a channel after it");
            in ? Session().fLink.PairInputs(id) : Session().fLink.PairOutputs(id);
            return true;
        }
        if (cmd == "client")
        {
            if (w.size() != 3)
                return Fail("client NAME A.B.C.D[:PORT]");
            // The script gives the name first, while AddClient takes the endpoint first.
            OSCDevice* added = Session().AddClient(w[2], w[1]);
            if (added == nullptr)
                return Fail("not an IPv4 address, or a client there already: " + w[2]);
            client = added;
            sender = added->GetEndpoint();
            // The former page belongs to another client. Clearing it stops later commands from
            // putting widgets made for the new client on that page.
            page = nullptr;
            return true;
        }
        if (cmd == "from")
        {
            // The address need not belong to a client; "send" looks it up when a message is sent.
            if (w.size() != 2 || !ParseOSCEndpoint(w[1], sender))
                return Fail("from A.B.C.D[:PORT]");
            return true;
        }
        if (cmd == "page")
        {
            if (client == nullptr)
                return Fail("no client yet: add one with \"client NAME ADDRESS\"");
            if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && w[2] != "follow-flip"))
                return Fail("page ADDRESS [follow-flip]");
            page = new OSCScriptedPage(client);
            page->fFollowsDeviceFlip = w.size() == 3;
            // The client takes ownership. A page already stored under this address is deleted,
            // which is harmless to the runner since its pointer has already moved to the new page.
            client->AddPage(U(w[1]), page);
            return true;
        }
        if (cmd == "window")
        {
            if (!NeedPage())
                return false;
            if (w.size() != 4 || !ParseInt(w[2], first) || !ParseInt(w[3], count))
                return Fail("window in|out|bus|busin FIRST COUNT");
            // The comma operator keeps both assignments under the one condition; a semicolon in
            // its place would break the else chain.
            if (w[1] == "in")
                page->fFirstVisibleInput = first, page->fVisibleInputs = count;
            else if (w[1] == "out")
                page->fFirstVisibleOutput = first, page->fVisibleOutputs = count;
            else if (w[1] == "bus")
                page->fFirstVisibleBus = first, page->fVisibleBuses = count;
            else if (w[1] == "busin")
                page->fFirstVisibleBusInput = first, page->fVisibleBusInputs = count;
            else
                return Fail("window in|out|bus|busin FIRST COUNT");
            return true;
        }
        if (cmd == "show")
        {
            if (!NeedPage())
                return false;
            if (w.size() != 3 || !ParseUnsigned(w[1], id) || !ParseUnsigned(w[2], word))
                return Fail("show ID WORD");
            // Repeated commands for one ID add further forms: "show 0x10 1" and then "show 0x10 2"
            // leave two words under 0x10.
            page->fDependencies[id].push_back(word);
            return true;
        }
        if (cmd == "radio")
        {
            if (!NeedPage())
                return false;
            // The value becomes a map key. NaN compares false with everything and would break the
            // ordering of the map, so only finite numbers are accepted.
            if (w.size() != 4 || !ParseUnsigned(w[1], id) || !ParseFloat(w[2], value) ||
                !std::isfinite(value))
                return Fail("radio ID VALUE NAME");
            page->fRadioButtons[id][value] = U(w[3]);
            return true;
        }
        if (cmd == "route" || cmd == "route-out")
        {
            if (!NeedPage())
                return false;
            if (w.size() != 3)
                return Fail(cmd + " ADDRESS ADDRESS");
            // The addresses are passed in script order: client then host for "route", host then
            // client for "route-out".
            cmd == "route" ? page->fRouter.AddMapping(U(w[1]), U(w[2]))
                           : page->fRouter.AddOneWayMappingHostToClient(U(w[1]), U(w[2]));
            return true;
        }
        if (cmd == "mux")
        {
            if (!NeedPage())
                return false;
            if (w.size() != 3 || !ParseFloat(w[2], value))
                return Fail("mux SELECTOR VALUE");
            auto* multiplexor = new OSC::Multiplexor(client);
            // The selector's starting state; the outputs added by "mux-output" carry the values it
            // is compared with as conditions.
            multiplexor->fState[U(w[1])] = value;
            page->fMultiplexors.push_back(multiplexor);
            return true;
        }
        if (cmd == "mux-output")
        {
            if (!NeedPage())
                return false;
            // Outputs go to the multiplexor added last, and back() on an empty list would be
            // undefined.
            if (page->fMultiplexors.empty())
                return Fail("no multiplexor yet: add one with \"mux SELECTOR VALUE\"");
            if ((w.size() != 3 && w.size() != 5) || !ParseFloat(w[2], value) ||
                (w.size() == 5 && (!ParseUnsigned(w[3], id) || !ParseUnsigned(w[4], word))))
                return Fail("mux-output SELECTOR VALUE [ID WORD]");
            auto* output = new OSC::Multiplexor::Output;
            output->fConditions[U(w[1])] = value;
            // The ID and word were parsed only in the five-word form; without them the output
            // starts with no parameters.
            if (w.size() == 5)
                output->fDependencies[id].push_back(word);
            page->fMultiplexors.back()->fOutputs.push_back(output);
            return true;
        }
        if (cmd == "widget" || cmd == "output-widget")
        {
            if (!NeedPage())
                return false;
            if (w.size() < 3)
                return Fail(cmd + " KIND ADDRESS ARGS");
            if (cmd == "output-widget" &&
                (page->fMultiplexors.empty() || page->fMultiplexors.back()->fOutputs.empty()))
                return Fail("no multiplexor output yet: add one with \"mux-output\"");
            // Made only after the target is known to exist, so a refusal cannot leave a widget
            // without an owner. On null MakeWidget has already printed the reason.
            OSCWidget* widget = MakeWidget(w);
            if (widget == nullptr)
                return false;
            (cmd == "widget" ? page->fWidgets : page->fMultiplexors.back()->fOutputs.back()->fWidgets)
                .push_back(widget);
            return true;
        }
        if (cmd == "toggle")
        {
            if (!NeedPage())
                return false;
            if (w.size() != 4)
                return Fail("toggle INPUT OUTPUT FEEDBACK");
            auto* toggle = new OSCToggleButtonPreprocessingWidget(client);
            toggle->SetURLs(U(w[1]), U(w[2]), U(w[3]));
            page->fPreprocessingWidgets.push_back(toggle);
            return true;
        }
        if (cmd == "blank-list")
        {
            if (!NeedPage())
                return false;
            OSC::SetValueCommand command;
            if (w.size() < 3 || !Argument(w, line, 2, command) ||
                command.fKind == OSC::SetValueCommand::kNoArgument)
                return Fail("blank-list ADDRESS f VALUE|s TEXT");
            command.fAddress = U(w[1]);
            // Blanking messages carry the endpoint of the page's own client, whatever address
            // "from" has set.
            command.fSender = client->GetEndpoint();
            page->fBlankingList.push_back(command);
            return true;
        }
        if (cmd == "send")
        {
            OSC::SetValueCommand command;
            if (w.size() < 2 || !Argument(w, line, 2, command))
                return Fail("send ADDRESS [f VALUE|s TEXT]");
            command.fAddress = U(w[1]);
            command.fSender = sender;
            // The receiver is found by the sender's address, as for a message from the network, so
            // it can be a client other than the one added last. The port plays no part.
            OSCDevice* target = Session().fServer.ResolveIpEndpoint(sender);
            if (target == nullptr)
            {
                // An unknown sender is a result worth showing, not a script error, so the run goes
                // on.
                out << "  no client at that address: ignored\n";
                return true;
            }
            target->ProcessMessage(command);
            return true;
        }
        if (cmd == "set" || cmd == "value")
        {
            const bool set = cmd == "set";
            // Both commands share this check: "set" has three words and a number, "value" only two
            // words.
            if (w.size() != (set ? 3u : 2u) || !ParseUnsigned(w[1], id) || (set && !ParseFloat(w[2], value)))
                return Fail(set ? "set ID VALUE" : "value ID");
            Value* target = Session().fModel.GetValueByNameSafe(id);
            if (target == nullptr)
                return Fail("the model has no parameter " + Hex(id));
            if (set)
                target->SetUIControlValue(value, 0, nullptr);
            else
                out << "  " << Hex(id) << " = " << Number(target->GetUIControlValue()) << "\n";
            return true;
        }
        // These commands take no arguments; with extra words they fall through to the
        // unknown-command message.
        if (w.size() == 1 && (cmd == "begin" || cmd == "complete" || cmd == "remap" || cmd == "blank"))
        {
            OSCServer& server = Session().fServer;
            // Messages sent between "begin" and "complete" collect in a bundle, so their packets
            // usually appear under "complete", or earlier when a bundle fills up.
            if (cmd == "begin")
                server.BeginTransactions();
            else if (cmd == "complete")
                server.CompleteTransactions();
            else if (cmd == "remap")
                server.ReMapChannels();
            else if (client != nullptr)
                client->BlankEveryPage();
            return true;
        }
        return Fail("unknown command: " + cmd);
    }
};
} // namespace

// Returns 0 when the script ran to its end or help was asked for, 1 when a command was refused,
// and 2 for wrong arguments or an unreadable script. The first refused command ends the run.
int RunOSCSessionTool(std::vector<std::string> const& args, std::istream& in, std::ostream& out,
                      std::ostream& err)
{
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h"))
    {
        out << kUsage;
        return 0;
    }
    // A lone "-" is not an option but stands for standard input; any other argument that begins
    // with a dash is refused.
    if (args.size() > 1 || (!args.empty() && !args[0].empty() && args[0][0] == '-' && args[0] != "-"))
    {
        err << kUsage;
        return 2;
    }
    std::ifstream file;
    // Points at the input stream or at the file above, which is declared at function level so that
    // it outlives the loop.
    std::istream* script = &in;
    if (!args.empty() && args[0] != "-")
    {
        file.open(args[0]);
        if (!file)
        {
            err << "osc-session: cannot read the script " << args[0] << "\n";
            return 2;
        }
        script = &file;
    }
    Runner runner(out, err);
    int lineNumber = 0;
    for (std::string line; std::getline(*script, line);)
    {
        // Counts blank and comment lines too, so the number in an error message matches the script
        // as an editor shows it.
        ++lineNumber;
        const std::size_t hash = line.find('#');
        // Without a "#" the position is npos and the whole line is kept. The cut ignores context:
        // "send /a s Take #2" sends the text "Take".
        const std::string code = line.substr(0, hash);
        if (code.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::string shown = code.substr(code.find_first_not_of(" \t"));
        // Trailing blanks and the carriage return of a CRLF script are removed here, so they do
        // not end up in a text argument taken from the rest of the line.
        shown = shown.substr(0, shown.find_last_not_of(" \t\r") + 1);
        // Echoed before the command runs, so that what it prints itself appears below it.
        out << "> " << shown << "\n";
        if (!runner.Run(shown))
        {
            err << "osc-session: line " << lineNumber << " refused: " << shown << "\n";
            return 1;
        }
        // Commands such as "model" leave the session uncreated, and there is then nothing to
        // print.
        if (runner.session)
        {
            // Interface writes are listed before packets whatever order they arose in, since the
            // two are recorded separately.
            for (std::string const& write : runner.session->fLink.fWrites)
                out << "  " << write << "\n";
            // Emptied after each command, as TakePackets does for the packets; otherwise the next
            // command would show these writes again.
            runner.session->fLink.fWrites.clear();
            std::istringstream packets(runner.session->TakePackets());
            for (std::string packetLine; std::getline(packets, packetLine);)
                out << "  " << packetLine << "\n";
        }
    }
    return 0;
}
