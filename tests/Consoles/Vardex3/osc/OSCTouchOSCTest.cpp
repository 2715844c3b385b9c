// The TouchOSC layout's client device and its six pages: their tables in each banking state
// against a reviewed listing, the blanking lists, the meters switches and mode buttons, the page
// choice per client and interface, what a client on loopback receives, and the size of the
// largest pages' bundles.
#include "OSCNetRig.h"

#include "osc/OSCDevice_TouchOSCFX.h"
#include "osc/OSCPages_TouchOSCFX.h"

#include "Prefs/Preference.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace oscnet;

namespace
{
std::string Hex(unsigned long n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", n);
    return text;
}

std::string Word(unsigned long n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04lx", n);
    return text;
}

std::string Num(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// A console device with one layout client, its packets captured.
struct LayoutRig
{
    explicit LayoutRig(DeviceFXReference::Traits const& traits = RigTraits(10, 4, 10)) : session(traits)
    {
        session.fLink.PairInputs(2);  // input strips [0] [1] [2 3] [4] ... [9]
        session.fLink.PairOutputs(0); // output strips [0 1] [2] [3] ... [9]
        Add("10.0.0.2:9000", "pad");
    }
    OSCDevice_TouchOSCFX* Add(std::string const& endpoint, std::string const& name)
    {
        IpEndpointName where;
        EXPECT_TRUE(ParseOSCEndpoint(endpoint, where));
        client = new OSCDevice_TouchOSCFX(&session.fServer, session.fCapture, where, U(name));
        session.fServer.AddOSCDevice(client);
        return client;
    }
    void Send(std::string const& address, float value = 1.0f, int kind = OSC::SetValueCommand::kFloat)
    {
        OSC::SetValueCommand c;
        c.fAddress = U(address);
        c.fValue = value;
        c.fKind = kind;
        c.fSender = client->GetEndpoint();
        client->ProcessMessage(c);
    }
    OSCPage* Page(std::string const& name) { return client->GetPages().at(U(name)); }
    Value* V(uint32_t id) { return session.fModel.GetValueByName(id); }
    std::vector<Bundle> Bundles() { return Decode(*session.fCapture); }
    std::vector<std::string> Messages() { return Flatten(Bundles()); }

    // What a widget shows at which address: its defaults, as sent.
    std::string Widget(OSCWidget* widget)
    {
        std::string kind = dynamic_cast<OSCStereoNameWidget*>(widget)         ? "name"
                           : dynamic_cast<OSCStereoLevelMeterWidget*>(widget) ? "meter"
                           : dynamic_cast<OSCMaxWidget*>(widget)              ? "max"
                           : dynamic_cast<OSCBusOutputNameWidget*>(widget)    ? "bus-output-name"
                           : dynamic_cast<OSCBlankingWidget*>(widget)         ? "blanking"
                                                                              : "?";
        Bundles();
        client->BeginTransaction();
        widget->SendDefaults();
        client->CompleteTransaction();
        for (std::string const& m : Messages())
            kind += " " + m;
        return kind;
    }
    void Dependencies(std::ostream& out, OSCDependencyMap const& map, std::string const& indent)
    {
        for (auto const& [id, words] : map)
            for (unsigned long word : words)
            {
                // The address the form goes to (a display text at the address + "/str").
                const bool text = (word & kURLStringDisplay) != 0 && (word & kURLFloatValue) == 0;
                out << indent << "dep " << Hex(id) << " " << Word(word) << " " << S(client->CreateURL(id, word))
                    << (text ? "/str" : "") << "\n";
            }
    }
    // Everything the current page holds, one line each.
    std::string Listing()
    {
        OSCPage& page = *client->GetCurrentPage();
        std::ostringstream out;
        Dependencies(out, page.fDependencies, "");
        for (auto const& [id, buttons] : page.fRadioButtons)
            for (auto const& [value, name] : buttons)
                out << "radio " << Hex(id) << " " << Num(value) << " " << S(name) << "\n";
        for (auto const& [from, to] : page.fRouter.ClientToHost())
            out << "route " << S(from) << " -> " << S(to) << "\n";
        for (auto const& [from, to] : page.fRouter.HostToClient())
            if (page.fRouter.MapClientToHost(to) != from)
                out << "one-way " << S(from) << " -> " << S(to) << "\n";
        for (OSCWidget* widget : page.fWidgets)
            out << "widget " << Widget(widget) << "\n";
        out << "preprocessing " << page.fPreprocessingWidgets.size() << "\n";
        for (OSC::Multiplexor* multiplexor : page.fMultiplexors)
        {
            out << "multiplexor";
            for (auto const& [address, value] : multiplexor->fState)
                out << " " << S(address) << "=" << Num(value);
            out << "\n";
            for (OSC::Multiplexor::Output* output : multiplexor->fOutputs)
            {
                out << "  output";
                for (auto const& [address, value] : output->fConditions)
                    out << " " << S(address) << "=" << Num(value);
                out << "\n";
                Dependencies(out, output->fDependencies, "    ");
                for (OSCWidget* widget : output->fWidgets)
                    out << "    widget " << Widget(widget) << "\n";
            }
        }
        Bundles();
        return out.str();
    }

    OSCSession session;
    OSCDevice_TouchOSCFX* client = nullptr;
};

std::string BlankingListing(OSCPage const& page)
{
    std::ostringstream out;
    for (OSC::SetValueCommand const& c : page.fBlankingList)
        out << "blank " << S(c.fAddress)
            << (c.fKind == OSC::SetValueCommand::kFloat ? " f:" + Num(c.fValue) : " s:" + S(c.fText)) << "\n";
    return out.str();
}

void CompareWithGolden(std::string const& listing, std::string const& name)
{
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    ASSERT_NE(nullptr, source) << "ORVO_SOURCE_DIR names the source tree (set by the test runner)";
    const std::string path = std::string(source) + "/tests/Consoles/Vardex3/osc/" + name + ".golden";
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << "cannot read " << path;
    std::stringstream golden;
    golden << file.rdbuf();
    if (listing != golden.str())
    {
        std::ofstream(name + ".actual") << listing;
        FAIL() << "differs from " << path << " (the whole listing is in " << name << ".actual)";
    }
}
} // namespace

TEST(OSCTouchOSC, PagesAreCreatedInTheLayoutsOrderAndANewClientOpensOnMixes)
{
    LayoutRig rig;
    std::vector<std::string> names;
    for (char const* name : OSCDevice_TouchOSCFX::kPageNames)
        names.push_back(name);
    EXPECT_EQ((std::vector<std::string>{"/mixes", "/inputs", "/outputs", "/channel_dynamics", "/eq", "/reverb"}),
              names);
    ASSERT_EQ(6u, rig.client->GetPages().size());
    for (std::string const& name : names)
        EXPECT_NE(nullptr, rig.Page(name)) << name;
    EXPECT_EQ("/mixes", S(rig.client->GetPageName(rig.client->GetCurrentPage())));
}

TEST(OSCTouchOSC, TablesOfEveryPageInEachBankingStateMatchTheReviewedListing)
{
    LayoutRig rig;
    std::ostringstream listing;
    auto dump = [&](std::string const& page, std::string const& state)
    {
        rig.Send(page, 0.0f, OSC::SetValueCommand::kNoArgument);
        listing << "== " << page << " (" << state << ")\n" << rig.Listing();
    };
    for (char const* page : OSCDevice_TouchOSCFX::kPageNames)
        listing << "== " << page << " blanking list\n" << BlankingListing(*rig.Page(page));
    for (char const* page : OSCDevice_TouchOSCFX::kPageNames)
        dump(page, "banks at 0, device flip off");

    // Device level: input strip 2 (the pair [2 3]), output strip 2 (mono channel 3), flip on.
    rig.Send("/channel_dynamics", 0.0f, OSC::SetValueCommand::kNoArgument);
    for (char const* step : {"/fvDInCS++", "/fvDInCS++", "/fvDOutCS++", "/fvDOutCS++"})
        rig.Send(step);
    dump("/channel_dynamics", "device input strip 2, output strip 2, device flip off");
    rig.Send("/Dflip");
    dump("/channel_dynamics", "device input strip 2, output strip 2, device flip on");
    dump("/eq", "device input strip 2, output strip 2, device flip on");

    // Page level: each page's own bank one step on.
    rig.Send("/mixes", 0.0f, OSC::SetValueCommand::kNoArgument);
    rig.Send("/fvInCS++");
    rig.Send("/fvEB++");
    dump("/mixes", "input bank at strip 1, bus bank at 1");
    rig.Send("/inputs", 0.0f, OSC::SetValueCommand::kNoArgument);
    rig.Send("/fvInCS++");
    dump("/inputs", "input bank at strip 1");
    rig.Send("/outputs", 0.0f, OSC::SetValueCommand::kNoArgument);
    rig.Send("/fvOutCS++");
    dump("/outputs", "output bank at strip 1");
    CompareWithGolden(listing.str(), "touchosc-pages");
}
