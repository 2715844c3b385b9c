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
// n in hexadecimal, `digits` wide.
std::string Hex(unsigned long n, int digits = 8)
{
    // Sixteen digits of a 64-bit value and the terminator fit. snprintf pads with zeros to the
    // width asked for but does not cut a longer number down to it.
    char text[24];
    std::snprintf(text, sizeof text, "%0*lx", digits, n);
    return text;
}

// %g drops trailing zeros and keeps six significant digits, so 0.0f prints as "0" and 0.5f as
// "0.5". The expected strings in the tests are written in that form.
std::string Num(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Clears a client's stored page, so that a test starts from a first connection wherever it runs.
void ForgetPage(std::string const& uid, std::string const& client)
{
    // The entry is set to an empty string and not deleted. A client that finds an empty page name
    // opens on /mixes, as the stored-page test checks.
    Zorbine::Preference preferences(OSCDevice_TouchOSCFX::PreferenceDomain(U(uid), U(client)));
    preferences.SetStringProperty(U("OSCCurrentPage"), UString());
}

// The default uid is also half of the preference domain the stored-page test writes to, so the two
// must stay the same.
DeviceInfo LayoutInfo(std::string const& uid = "layout-device", DevType type = 0)
{
    DeviceInfo info = NetDeviceInfo(uid);
    info.fDevType = type;
    return info;
}

// A console device with one layout client, its packets captured.
struct LayoutRig
{
    // Ten inputs with one pair and ten outputs with one pair give nine strips on each side, one
    // more than the eight the layout shows at a time.
    explicit LayoutRig(DeviceFXReference::Traits const& traits = RigTraits(10, 4, 10),
                       DeviceInfo const& info = LayoutInfo())
        : link(traits.inputs, traits.outputs), model(info, traits), capture(new OSCPacketCapture),
          server(capture)
    {
        // Everything a client depends on is set up before Add at the end: the core device, the
        // server link, the stereo pairs and the cleared page choice. A client added earlier would
        // open before the pairs exist and might find a page stored by an earlier run.
        model.SetCoreDevice(&link);
        model.SetOSCServer(&server);
        server.Connect(&model);
        // From here on a strip number and a channel number differ: input strip 3 is channel 4,
        // because strip 2 takes up channels 2 and 3.
        link.PairInputs(2);  // input strips [0] [1] [2 3] [4] ... [9]
        link.PairOutputs(0); // output strips [0 1] [2] [3] ... [9]
        ForgetPage(S(info.fDeviceUID), "pad");
        Add("10.0.0.2:9000", "pad");
    }
    // The server is declared after the model and is therefore destroyed first. Detaching it here
    // keeps the model from holding a pointer to a dead server during its own destruction.
    ~LayoutRig() { model.SetOSCServer(nullptr); }
    // The new client replaces the one in the client member, so Send, Page and Widget work on the
    // client added last. A test that removes a client must call this again before it uses those
    // helpers.
    OSCDevice_TouchOSCFX* Add(std::string const& endpoint, std::string const& name)
    {
        IpEndpointName where;
        EXPECT_TRUE(ParseOSCEndpoint(endpoint, where));
        client = new OSCDevice_TouchOSCFX(&server, capture, where, U(name));
        server.AddOSCDevice(client);
        return client;
    }
    // Hands the command straight to the client without a socket, so its effects are complete when
    // the call returns. Page changes are sent with kNoArgument; buttons and faders carry a float,
    // where 1 is a press and 0 a release.
    void Send(std::string const& address, float value = 1.0f, int kind = OSC::SetValueCommand::kFloat)
    {
        OSC::SetValueCommand c;
        c.fAddress = U(address);
        c.fValue = value;
        c.fKind = kind;
        // The command carries the client's own endpoint as its sender, as a message from that
        // controller would.
        c.fSender = client->GetEndpoint();
        client->ProcessMessage(c);
    }
    OSCPage* Page(std::string const& name) { return client->GetPages().at(U(name)); }
    Value* V(uint32_t id) { return model.GetValueByName(id); }
    // The tests count on each call returning only what was sent since the last one. That is why
    // many call it and throw the result away just before the step they want to observe.
    std::vector<Bundle> Bundles() { return Decode(*capture); }
    // Bundle boundaries are lost here. Tests that care how messages are grouped use Bundles
    // instead.
    std::vector<std::string> Messages() { return Flatten(Bundles()); }

    // What a widget shows at which address: its defaults, as sent.
    std::string Widget(OSCWidget* widget)
    {
        // The first cast that succeeds names the widget, and a type outside this list is shown as
        // "?".
        std::string kind = dynamic_cast<OSCStereoNameWidget*>(widget)         ? "name"
                           : dynamic_cast<OSCStereoLevelMeterWidget*>(widget) ? "meter"
                           : dynamic_cast<OSCMaxWidget*>(widget)              ? "max"
                           : dynamic_cast<OSCBusOutputNameWidget*>(widget)    ? "bus-output-name"
                           : dynamic_cast<OSCBlankingWidget*>(widget)         ? "blanking"
                                                                              : "?";
        // Drops what was captured earlier, so that the messages read below are this widget's
        // defaults alone.
        Bundles();
        client->BeginTransaction();
        widget->SendDefaults();
        client->CompleteTransaction();
        for (std::string const& m : Messages())
            kind += " " + m;
        return kind;
    }
    // One line for each pair of parameter id and form word, with the address that CreateURL gives
    // for it. A word with the string flag but not the float flag gets "/str"; a word with both
    // flags is listed under the plain address.
    void Dependencies(std::ostream& out, OSCDependencyMap const& map, std::string const& indent)
    {
        for (auto const& [id, words] : map)
            for (unsigned long word : words)
            {
                // The address the form goes to (a display text at the address + "/str").
                const bool text = (word & kURLStringDisplay) != 0 && (word & kURLFloatValue) == 0;
                out << indent << "dep " << Hex(id) << " " << Hex(word, 4) << " "
                    << S(client->CreateURL(id, word)) << (text ? "/str" : "") << "\n";
            }
    }
    // Everything the current page holds, one line each.
    std::string Listing()
    {
        // Prints the tables of whichever page is current, so the caller has to select the page
        // first. The order of the sections is part of the golden file.
        OSCPage& page = *client->GetCurrentPage();
        std::ostringstream out;
        Dependencies(out, page.fDependencies, "");
        for (auto const& [id, buttons] : page.fRadioButtons)
            for (auto const& [value, name] : buttons)
                out << "radio " << Hex(id) << " " << Num(value) << " " << S(name) << "\n";
        for (auto const& [from, to] : page.fRouter.ClientToHost())
            out << "route " << S(from) << " -> " << S(to) << "\n";
        // A host-to-client route is printed only if mapping its target back does not lead to where
        // it started. Routes that work both ways have already appeared in the loop above and would
        // otherwise be listed twice.
        for (auto const& [from, to] : page.fRouter.HostToClient())
            if (page.fRouter.MapClientToHost(to) != from)
                out << "one-way " << S(from) << " -> " << S(to) << "\n";
        for (OSCWidget* widget : page.fWidgets)
            out << "widget " << Widget(widget) << "\n";
        // Only the number of these widgets goes into the listing, so exchanging one for another
        // leaves the golden file unchanged.
        out << "preprocessing " << page.fPreprocessingWidgets.size() << "\n";
        // The selector values in force come first, then each output with the values it requires.
        // Comparing the two shows a reader of the listing which output is selected.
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
        // Widget drains the capture as it goes, but a page without widgets would leave the packets
        // of its page change behind for the next step.
        Bundles();
        return out.str();
    }

    // Members are built in this order and destroyed in reverse. The link therefore outlives the
    // model that points to it, and capture exists before the server is constructed with it.
    OSCSessionLink link;
    DeviceFXReference model;
    OSCPacketCapture* capture; // owned by the server
    OSCServer server;
    OSCDevice_TouchOSCFX* client = nullptr;
};

std::string BlankingListing(OSCPage const& page)
{
    // A float command prints as "f:" and every other kind as "s:" with its text. The tests search
    // for whole lines including the newline, so "f:0" cannot match a line that ends in "f:0.5".
    std::ostringstream out;
    for (OSC::SetValueCommand const& c : page.fBlankingList)
        out << "blank " << S(c.fAddress)
            << (c.fKind == OSC::SetValueCommand::kFloat ? " f:" + Num(c.fValue) : " s:" + S(c.fText)) << "\n";
    return out.str();
}

// The ASSERT and FAIL macros return from this helper only, not from the test that calls it. Call
// it last, or check for a fatal failure before going on.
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
        // The listing goes to the working directory, where it can be compared with the golden file
        // or replace it once the change has been reviewed.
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
    // Pins the names and their order in kPageNames. The blanking bundles go out in a different
    // order, by address.
    EXPECT_EQ(
        (std::vector<std::string>{"/mixes", "/inputs", "/outputs", "/channel_dynamics", "/eq", "/reverb"}),
        names);
    ASSERT_EQ(6u, rig.client->GetPages().size());
    for (std::string const& name : names)
        EXPECT_NE(nullptr, rig.Page(name)) << name;
    // The rig cleared the stored page for this client, so what shows here is the choice made when
    // nothing is stored.
    EXPECT_EQ("/mixes", S(rig.client->GetPageName(rig.client->GetCurrentPage())));
}

TEST(OSCTouchOSC, TablesOfEveryPageInEachBankingStateMatchTheReviewedListing)
{
    LayoutRig rig;
    std::ostringstream listing;
    // Selects the page by message, as a controller does, and then lists it. The state text is only
    // a label; the banks and flips must already have been stepped by the caller.
    auto dump = [&](std::string const& page, std::string const& state)
    {
        rig.Send(page, 0.0f, OSC::SetValueCommand::kNoArgument);
        listing << "== " << page << " (" << state << ")\n" << rig.Listing();
    };
    // Blanking lists are read from the page objects directly, so no page has to be selected for
    // them.
    for (char const* page : OSCDevice_TouchOSCFX::kPageNames)
        listing << "== " << page << " blanking list\n" << BlankingListing(*rig.Page(page));
    for (char const* page : OSCDevice_TouchOSCFX::kPageNames)
        dump(page, "banks at 0, device flip off");

    // Device level: input strip 2 (the pair [2 3]), output strip 2 (mono channel 3), flip on.
    rig.Send("/channel_dynamics", 0.0f, OSC::SetValueCommand::kNoArgument);
    // Both banks start at 0, so two presses of each reach strip 2. On the input side that is the
    // pair [2 3]; on the output side [0 1] and [2] come before it, which makes it channel 3.
    for (char const* step : {"/fvDInCS++", "/fvDInCS++", "/fvDOutCS++", "/fvDOutCS++"})
        rig.Send(step);
    dump("/channel_dynamics", "device input strip 2, output strip 2, device flip off");
    rig.Send("/Dflip");
    dump("/channel_dynamics", "device input strip 2, output strip 2, device flip on");
    // No step or flip is sent for /eq itself. The listing shows that it takes over the
    // device-level banks and the flip set while /channel_dynamics was current.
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

TEST(OSCTouchOSC, BlankingListsHaveTheLayoutsLengthsAndValues)
{
    LayoutRig rig;
    rig.Bundles();
    // The length, the first message and the last one together catch a list that was cut short,
    // extended or reordered at its ends. The full contents are covered by the golden listing.
    const struct
    {
        char const* page;
        std::size_t count;
        char const* first;
        char const* last;
    } cases[] = {
        {.page = "/channel_dynamics",
         .count = 37,
         .first = "/Dinout/fvDIOCS+0/dyn/en f:0",
         .last = "/Dinout/fvDIOCS+0/lev/mode/limit f:0"},
        {.page = "/mixes",
         .count = 62,
         .first = "/in/fvInCS+0/in/namS s:--",
         .last = "/bus/fvEB+0/mix/fade/str s:--"},
        {.page = "/reverb", .count = 32, .first = "/rev/0/rva/time f:0", .last = "/rev/0/rva/sp/outputs f:0"},
        {.page = "/eq",
         .count = 77,
         .first = "/Dinout/fvDIOCS+0/in/namS s:--",
         .last = "/Dinout/fvDIOCS+0/lpf/t/36 f:0"},
        {.page = "/inputs",
         .count = 105,
         .first = "/in/fvInCS+0/in/namS s:--",
         .last = "/VardexOSCAPI s:1.0"},
        {.page = "/outputs",
         .count = 120,
         .first = "/out/fvOutCS+0/out/namS s:--",
         .last = "/out/fvOutCS+7/out/fade/str s:--"},
    };
    for (auto const& c : cases)
    {
        OSCPage* page = rig.Page(c.page);
        // Sends the list of a page whether or not it is the current one.
        rig.client->BlankPage(page);
        const auto bundles = rig.Bundles();
        const auto messages = Flatten(bundles);
        // Fatal on purpose: front() and back() below are undefined on an empty vector.
        ASSERT_EQ(c.count, messages.size()) << c.page;
        EXPECT_EQ(c.first, messages.front()) << c.page;
        EXPECT_EQ(c.last, messages.back()) << c.page;
        // Every command in the list has to carry this client's endpoint as its sender.
        for (OSC::SetValueCommand const& command : page->fBlankingList)
            EXPECT_TRUE(CompareAddress(rig.client->GetEndpoint(), command.fSender)) << c.page;
    }
    // Blanked controls rest where the layout shows "nothing": pans and gains in the middle.
    const auto mixes = BlankingListing(*rig.Page("/mixes"));
    // Strip 7 is the last of the eight visible ones, so this also shows that the pans are blanked
    // to the end of the row.
    EXPECT_NE(std::string::npos, mixes.find("blank /bin/fvEB+0/fvInCS+7/cdp f:0.5\n"));
    const auto eq = BlankingListing(*rig.Page("/eq"));
    for (int k = 1; k <= 5; ++k)
        EXPECT_NE(std::string::npos, eq.find("blank /eq/gain/" + std::to_string(k) + " f:0.5\n")) << k;
    EXPECT_EQ(std::string::npos, eq.find("/mf/t/shelf")) << "the middle bands' shelf buttons stay";

    // A device with five input strips and three output strips: tables for those only, while the
    // blanking lists still clear eight strips.
    LayoutRig small(RigTraits(5, 4, 3));
    small.Send("/inputs", 0.0f, OSC::SetValueCommand::kNoArgument);
    const std::string inputs = small.Listing();
    EXPECT_NE(std::string::npos, inputs.find("/in/fvInCS+3/in/namS"));
    EXPECT_EQ(std::string::npos, inputs.find("/in/fvInCS+4/"));
    // The same 105 as on the larger device, and 120 for /outputs below. A blanking list that
    // shrank with the device would leave old values standing in the strips the device does not
    // have.
    EXPECT_EQ(105u, small.Page("/inputs")->fBlankingList.size());
    small.Send("/outputs", 0.0f, OSC::SetValueCommand::kNoArgument);
    const std::string outputs = small.Listing();
    EXPECT_NE(std::string::npos, outputs.find("/out/fvOutCS+1/out/namS"));
    EXPECT_EQ(std::string::npos, outputs.find("/out/fvOutCS+2/"));
    EXPECT_EQ(120u, small.Page("/outputs")->fBlankingList.size());
}

namespace
{
// The meters switch of a page with one "/meters" selector, through the messages a client sends.
struct MetersCase
{
    // Sent as a message to make this page current.
    char const* page;
    // The bank message that makes this page rebuild its tables and its toggle.
    char const* bankStep;
    uint32_t meter; // a parameter shown through the meters-on output
    // Compared as the start of a message, since the value that follows depends on the meter.
    char const* meterAddress;
};
} // namespace

// The state is held by the page's selector, and the toggle only flips it. The test checks that a
// toggle made anew by a bank step reads that state and does not begin again from "on".
TEST(OSCTouchOSC, MetersSwitchTurnsMetersOffAndOnAndARebuiltToggleGoesOnFromTheStateInForce)
{
    const MetersCase cases[] = {
        {.page = "/channel_dynamics",
         .bankStep = "/fvDInCS++",
         .meter = MakeGlobalID(kSectionInput, 0, kPageComp, 13),
         .meterAddress = "/Dinout/fvDIOCS+0/cmp/grl"},
        {.page = "/mixes",
         .bankStep = "/fvInCS++",
         .meter = MakeGlobalID(kSectionBusInput, 0, 0, 10),
         .meterAddress = "/bin/fvEB+0/fvInCS+0/pflS"},
        {.page = "/outputs",
         .bankStep = "/fvOutCS++",
         .meter = MakeGlobalID(kSectionOutput, 0, kPageStrip, 12),
         .meterAddress = "/out/fvOutCS+0/out/ol"},
    };
    for (auto const& c : cases)
    {
        // A fresh rig for each page, so that each case begins with meters on and its bank at 0.
        LayoutRig rig;
        rig.Send(c.page, 0.0f, OSC::SetValueCommand::kNoArgument);
        // Gives the meter a value, then discards whatever that sent, so the Update below is the
        // only source of the messages checked.
        rig.V(c.meter)->SetHardwareValue(0.5f, 0);
        rig.Bundles();
        rig.client->Update(c.meter);
        auto shown = rig.Messages();
        ASSERT_FALSE(shown.empty()) << c.page;
        EXPECT_EQ(0u, shown.front().find(c.meterAddress)) << c.page << ": meters on";

        // The press takes the selector from 1 to 0. The LED feedback and the defaults that clear
        // the meters come as two separate bundles, in that order.
        rig.Send("/metersToggle", 1.0f);
        auto bundles = rig.Bundles();
        ASSERT_EQ(2u, bundles.size()) << c.page;
        EXPECT_EQ((std::vector<std::string>{"/metersLED f:0"}), bundles[0].messages)
            << c.page << ": feedback";
        EXPECT_NE(std::string::npos, ::testing::PrintToString(bundles[1].messages).find(c.meterAddress))
            << c.page << ": the meters' defaults, in one bundle";
        // The same call produced a message before the press; with the meters-on output no longer
        // selected it must produce none.
        rig.client->Update(c.meter);
        EXPECT_TRUE(rig.Messages().empty()) << c.page << ": no meters while off";
        rig.Send("/metersToggle", 0.0f); // a release changes nothing
        EXPECT_TRUE(rig.Messages().empty()) << c.page;

        // A bank step rebuilds the page and its toggle; the next press turns the meters on.
        rig.Send(c.bankStep);
        rig.Bundles();
        // The state is 0 after the first press, so this one gives 1. A rebuilt toggle that assumed
        // "on" would send f:0 here instead.
        rig.Send("/metersToggle", 1.0f);
        bundles = rig.Bundles();
        ASSERT_FALSE(bundles.empty()) << c.page;
        EXPECT_EQ((std::vector<std::string>{"/metersLED f:1"}), bundles[0].messages) << c.page;
        EXPECT_EQ(1.0f, rig.client->GetCurrentPage()->fMultiplexors.front()->fState.at(U("/meters")))
            << c.page;
    }
}

TEST(OSCTouchOSC, ChannelDynamicsMetersFollowTheShownStripAndNeverTheNextMonoOne)
{
    LayoutRig rig;
    rig.Send("/channel_dynamics", 0.0f, OSC::SetValueCommand::kNoArgument);
    // Device flip on, output strip 2: the mono output channel 3, whose neighbour 2 is strip 1.
    rig.Send("/Dflip");
    rig.Send("/fvDOutCS++");
    rig.Send("/fvDOutCS++");
    // Two steps from output strip 0 lead over [0 1] and [2] to channel 3. Both ids name the same
    // parameter, one on the strip shown and one on the channel before it.
    const uint32_t input = MakeGlobalID(kSectionOutput, 3, kPageComp, 9);
    const uint32_t neighbour = MakeGlobalID(kSectionOutput, 2, kPageComp, 9);
    // The input bank still stands at strip 0, whose channel is now marked stereo while the output
    // strip shown is mono. A second meter chosen by the input's flag would show up in the checks
    // below.
    rig.V(MakeGlobalID(kSectionInput, 0, kPageStrip, 7))->SetHardwareValue(1.0f, 0); // input 0 stereo flag
    // Values far apart, so that a message with the neighbour's level cannot be mistaken for the
    // strip's own.
    rig.V(input)->SetHardwareValue(0.1f, 0);
    rig.V(neighbour)->SetHardwareValue(0.9f, 0);
    // Messages carry the UI value and not the hardware value, so the expected text is built from
    // this one.
    const float own = rig.V(input)->GetUIControlValue();
    rig.Bundles();
    rig.client->Update(neighbour);
    for (std::string const& m : rig.Messages())
        EXPECT_EQ(std::string::npos, m.find("cmp/ilS f:" + Num(rig.V(neighbour)->GetUIControlValue())))
            << "the next strip's meter is not shown: " << m;
    rig.client->Update(input);
    // Exactly one message: the strip's own level, with no second meter beside it.
    EXPECT_EQ((std::vector<std::string>{"/Dinout/fvDIOCS+0/cmp/ilS f:" + Num(own)}), rig.Messages());

    // Setting a parameter of the output strip shown, and the display text going back.
    rig.Send("/Dinout/fvDIOCS+0/cmp/thr", 0.5f);
    Value* threshold = rig.V(MakeGlobalID(kSectionOutput, 3, kPageComp, 2));
    EXPECT_EQ(0.5f, threshold->GetUIControlValue());
    // Only the display text goes back to the controller that moved the fader. An echoed value at
    // cmp/thr would make this list longer and fail the test.
    EXPECT_EQ(
        (std::vector<std::string>{"/Dinout/fvDIOCS+0/cmp/thr/str s:" +
                                  S(threshold->GetUIStringWithHardwareValue(threshold->GetHardwareValue()))}),
        rig.Messages());

    // The leveler mode: press "limit"; its release changes nothing (no "OFF" button).
    rig.Send("/Dinout/fvDIOCS+0/lev/mode/limit", 1.0f);
    EXPECT_EQ(1.0f, rig.V(MakeGlobalID(kSectionOutput, 3, kPageLeveler, 2))->GetUIControlValue());
    EXPECT_EQ((std::vector<std::string>{"/Dinout/fvDIOCS+0/lev/mode/comp f:0",
                                        "/Dinout/fvDIOCS+0/lev/mode/limit f:1"}),
              rig.Messages());
    // Were the release taken as a choice, the mode would leave 1 or the buttons would be sent
    // again; neither may happen.
    rig.Send("/Dinout/fvDIOCS+0/lev/mode/limit", 0.0f);
    EXPECT_TRUE(rig.Messages().empty());
    EXPECT_EQ(1.0f, rig.V(MakeGlobalID(kSectionOutput, 3, kPageLeveler, 2))->GetUIControlValue());
}

TEST(OSCTouchOSC, InputsMeterModeButtonsChooseTheMetersAndABankStepKeepsTheMode)
{
    LayoutRig rig;
    rig.Send("/inputs", 0.0f, OSC::SetValueCommand::kNoArgument);
    // The reference is used again after the bank step near the end, so a rebuild of the page has
    // to keep this same selector object.
    OSC::Multiplexor& modes = *rig.Page("/inputs")->fMultiplexors.front();
    // Numbers the outputs from 1. When no output fits the state the iterator is the end of the
    // list, which gives size + 1.
    auto selected = [&] { return modes.GetCurrentlySelectedOutput() - modes.fOutputs.begin() + 1; };
    EXPECT_EQ(2, selected()) << "post-fader meters at first";
    const uint32_t pre = MakeGlobalID(kSectionInput, 0, kPageStrip, 25);
    const uint32_t preRms = MakeGlobalID(kSectionInput, 0, kPageStrip, 27);

    // Written as pre, post, rms, the state starts at 0 1 0 (output 2). This press makes it 1 1 0
    // (output 3), the next 1 0 0 (output 1), and the RMS press 1 0 1 (output 4).
    rig.Send("/preToggle", 1.0f); // pre on: both meters
    EXPECT_EQ(3, selected());
    rig.Send("/postToggle", 1.0f); // post off: pre only
    EXPECT_EQ(1, selected());
    rig.Bundles();
    rig.Send("/rmsToggle", 1.0f);
    EXPECT_EQ(4, selected()) << "pre-fader RMS meters";
    auto messages = rig.Messages();
    ASSERT_FALSE(messages.empty());
    // The LED feedback comes ahead of the messages for the newly selected meters.
    EXPECT_EQ("/rmsLED f:1", messages.front());
    rig.client->Update(preRms);
    messages = rig.Messages();
    EXPECT_NE(messages.end(),
              std::find_if(messages.begin(), messages.end(),
                           [](std::string const& m) { return m.starts_with("/in/fvInCS+0/in/lprS f:"); }))
        << "the RMS meter is shown";
    rig.client->Update(pre);
    EXPECT_TRUE(rig.Messages().empty()) << "the peak meter is not";

    // Turning pre off leaves 0 0 1. This is a valid state without an output, so the page must
    // simply show no meters.
    rig.Send("/preToggle", 1.0f); // pre 0, post 0, rms 1: no output
    EXPECT_EQ(static_cast<long>(modes.fOutputs.size()) + 1, selected());
    rig.Bundles();
    rig.client->Update(preRms);
    EXPECT_TRUE(rig.Messages().empty()) << "no meters in a mode no output has";

    // A bank step keeps the mode and the rebuilt toggles go on from it.
    rig.Send("/fvInCS++");
    auto page = rig.Messages();
    for (char const* led : {"/preLED f:0", "/postLED f:0", "/rmsLED f:1"})
        EXPECT_NE(page.end(), std::find(page.begin(), page.end(), led)) << led;
    // Pre goes from 0 to 1 and gives 1 0 1 again, output 4. A toggle that had lost the state would
    // lead somewhere else.
    rig.Send("/preToggle", 1.0f);
    EXPECT_EQ(4, selected());

    // Talkback input -1: the OFF button lit, the eight cells not.
    rig.V(MakeGlobalID(kSectionTalkback, 0, 0, 22))->SetUIControlValue(-1.0f, 0, nullptr);
    rig.Bundles();
    rig.client->SendRadioButton(MakeGlobalID(kSectionTalkback, 0, 0, 22), 0x601);
    messages = rig.Messages();
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "/tb/0/0/tbin/OFF f:1"));
    EXPECT_EQ(8, std::count_if(messages.begin(), messages.end(),
                               [](std::string const& m)
                               { return m.find("/tb/0/0/tbin/1/") == 0 && m.ends_with("f:0"); }));
}

TEST(OSCTouchOSC, OutputsCellsReachTheirStripsAndMonoStripsMeterTheirOwnChannel)
{
    LayoutRig rig;
    rig.Send("/outputs", 0.0f, OSC::SetValueCommand::kNoArgument);
    // Strip 1 is the mono channel 2: its cells are the second of each row.
    const uint32_t mute = MakeGlobalID(kSectionOutput, 2, kPageStrip, 10);
    rig.Send("/out/out/mute/1/2", 1.0f);
    EXPECT_EQ(1.0f, rig.V(mute)->GetUIControlValue());
    rig.Bundles();
    // The way back has to lead to the address the press came from, not to one with a strip number
    // in it.
    rig.client->Update(mute);
    EXPECT_EQ((std::vector<std::string>{"/out/out/mute/1/2 f:1"}), rig.Messages());
    // The blanking list's mute messages reach the same cells.
    const auto blanking = BlankingListing(*rig.Page("/outputs"));
    for (int n = 1; n <= 8; ++n)
        EXPECT_NE(std::string::npos, blanking.find("blank /out/out/mute/1/" + std::to_string(n) + " f:0\n"))
            << n;

    // The first output of the first selector is the one with meters on.
    auto& on = *rig.Page("/outputs")->fMultiplexors.front()->fOutputs.front();
    // The pair needs both its channels, so channel 1 has an entry although it is not the first
    // channel of a strip.
    EXPECT_EQ(1u, on.fDependencies.count(MakeGlobalID(kSectionOutput, 1, kPageStrip, 12))) << "stereo [0 1]";
    EXPECT_EQ(1u, on.fDependencies.count(MakeGlobalID(kSectionOutput, 2, kPageStrip, 12)));
    // Strip 0 adds channels 0 and 1, and strips 1 to 7 add channels 2 to 8, which makes 2 + 7 = 9.
    // Channel 9 is strip 8, outside the eight shown.
    EXPECT_EQ(9u, on.fDependencies.size()) << "two meters of the pair [0 1] and one of each mono strip 1 to "
                                              "7 (channels 2 to 8), none of a neighbour";
}

TEST(OSCTouchOSC, MixesFaderDisplayStandsForTheFaderOnTheEffectsModelsOnly)
{
    // Types 10, 12, 18 and 21 have the extra route; the others in the table leave the address as
    // it came. Neighbouring numbers such as 17, 18 and 19 differ, so a range check would not do.
    const struct
    {
        DevType type;
        bool routed;
    } cases[] = {{0, false}, {10, true},  {12, true}, {17, false},
                 {18, true}, {19, false}, {21, true}, {23, false}};
    for (auto const& c : cases)
    {
        // The type is part of the DeviceInfo the model is built from, so each case needs a rig of
        // its own.
        LayoutRig rig(RigTraits(10, 4, 10), LayoutInfo("layout-device", c.type));
        const UString host = rig.Page("/mixes")->ApplyRoutingClientToHost(U("/bin/fvEB+0/fvInCS+0/cdf"));
        EXPECT_EQ(c.routed ? "/bin/fvEB+0/fvInCS+0/fade" : "/bin/fvEB+0/fvInCS+0/cdf", S(host)) << c.type;
    }

    // A bus bank past the enabled mixes: no strip or bus entries; the bus widgets follow mix 0.
    LayoutRig rig;
    OSCPage& mixes = *rig.Page("/mixes");
    // Set directly to the number of enabled mixes, which is one past the last valid index, and
    // followed by ResetDependencies so that the tables are built for it.
    mixes.fFirstVisibleBus = static_cast<int>(rig.model.GetNumEnabledMixBusses());
    mixes.ResetDependencies();
    // What may remain are parameters that belong to no strip or bus, so only the device and
    // talkback sections are accepted.
    for (auto const& [id, words] : mixes.fDependencies)
        EXPECT_TRUE(GlobalIDSection(id) == kSectionDevice || GlobalIDSection(id) == kSectionTalkback)
            << std::hex << id;
    // Eight strip names and one bus output name: the widgets stay although the bank points at no
    // bus.
    EXPECT_EQ(9u, mixes.fWidgets.size()) << "eight names and the bus output name";
}

TEST(OSCTouchOSC, EQTypeButtonsAndStripFollowTheDeviceLevelBankAndFlip)
{
    LayoutRig rig;
    rig.Send("/eq", 0.0f, OSC::SetValueCommand::kNoArgument);
    OSCPage& eq = *rig.Page("/eq");
    // Packs the section and bits 16 to 23 of the id, which hold the channel, into one number. A
    // set with a single member therefore proves that all dependencies belong to one channel of one
    // section.
    auto sections = [&]
    {
        std::set<uint32_t> seen;
        for (auto const& [id, words] : eq.fDependencies)
            seen.insert(GlobalIDSection(id) << 8 | ((id >> 16) & 0xFF));
        return seen;
    };
    EXPECT_EQ((std::set<uint32_t>{kSectionInput << 8 | 0}), sections());
    // The same count is checked after the bank steps, so the entries of the earlier strip must
    // have been replaced and not added to.
    EXPECT_EQ(32u, eq.fDependencies.size());
    rig.Send("/fvDInCS++");
    rig.Send("/fvDInCS++");
    EXPECT_EQ((std::set<uint32_t>{kSectionInput << 8 | 2}), sections()) << "input strip 2: channel 2";
    EXPECT_EQ(32u, eq.fDependencies.size());
    // One widget even with the stereo pair [2 3] shown.
    EXPECT_EQ(1u, eq.fWidgets.size());
    rig.Send("/Dflip");
    // The output bank has not been stepped in this test, so the flip leads to output 0 and not to
    // channel 2.
    EXPECT_EQ((std::set<uint32_t>{kSectionOutput << 8 | 0}), sections()) << "output strip 0";

    // 4 lights the shelf button and 5 the one marked 36. 2.5 lies between two choices and may
    // light none.
    const struct
    {
        uint32_t page;
        float type;
        char const* lit; // nullptr: none
    } cases[] = {{kPageEQMF, 4.0f, "shelf"}, {kPageEQHPF, 5.0f, "36"}, {kPageEQLF, 2.5f, nullptr}};
    for (auto const& c : cases)
    {
        const uint32_t id = MakeGlobalID(kSectionOutput, 0, c.page, 5);
        rig.V(id)->SetUIControlValue(c.type, 0, nullptr);
        rig.Bundles();
        rig.client->Update(id);
        const auto messages = rig.Messages();
        ASSERT_FALSE(messages.empty());
        for (std::string const& m : messages)
        {
            const bool isLit = c.lit != nullptr && m.ends_with(std::string("/t/") + c.lit + " f:1");
            // Each message is either the button expected to be lit or a zero. The count below then
            // makes sure that the lit one is there exactly once.
            EXPECT_TRUE(isLit || m.ends_with(" f:0")) << m;
        }
        EXPECT_EQ(c.lit != nullptr ? 1 : 0,
                  std::count_if(messages.begin(), messages.end(),
                                [](std::string const& m) { return m.ends_with(" f:1"); }))
            << c.type;
    }
    // A gain fader of the layout moves the band's gain of the strip shown.
    rig.Send("/eq/gain/3", 0.25f);
    EXPECT_EQ(0.25f, rig.V(MakeGlobalID(kSectionOutput, 0, kPageEQMF, 2))->GetUIControlValue());
}

TEST(OSCTouchOSC, PreferenceDomainKeepsEveryPairOfDeviceAndClientApart)
{
    // An underscore joins the two names, so one inside a name becomes %5F. The percent sign
    // becomes %25, or a name that already contains "%5F" could not be told from an escaped
    // underscore. Spaces and parentheses stay as they are.
    const struct
    {
        char const* uid;
        char const* name;
        char const* domain;
    } cases[] = {
        {"AppleUSB-12", "iPad (TouchOSC)", "AppleUSB-12_iPad (TouchOSC)"}, // nothing to escape
        {"a_b", "c", "a%5Fb_c"},
        {"a", "b_c", "a_b%5Fc"},
        {"a", "100%", "a_100%25"},
        {"", "", "_"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.domain, S(OSCDevice_TouchOSCFX::PreferenceDomain(U(c.uid), U(c.name))))
            << c.uid << " " << c.name;
    // Without the escaping both pairs would give "a_b_c" and share one stored page.
    EXPECT_NE(S(OSCDevice_TouchOSCFX::PreferenceDomain(U("a_b"), U("c"))),
              S(OSCDevice_TouchOSCFX::PreferenceDomain(U("a"), U("b_c"))));
}

namespace
{
// Turns one UDP datagram into the same text form that the captured bundles have. Missing data or a
// packet that is no bundle is recorded as a failure and gives a Bundle without messages, so
// callers should check before they use front().
Bundle Datagram(std::string const& bytes)
{
    Bundle b;
    if (bytes.empty())
    {
        ADD_FAILURE() << "no datagram came";
        return b;
    }
    // The packet and the iterators read from the bytes in place, so the string must live until the
    // loop ends. The message texts are copies.
    osc::ReceivedPacket packet(bytes.data(), static_cast<osc::osc_bundle_element_size_t>(bytes.size()));
    EXPECT_TRUE(packet.IsBundle());
    if (!packet.IsBundle())
        return b;
    osc::ReceivedBundle bundle(packet);
    b.size = bytes.size();
    for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element)
    {
        osc::ReceivedMessage message(*element);
        std::string text = message.AddressPattern();
        // Arguments are floats or strings here; whatever is not a float is read as a string.
        for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg)
            text += arg->IsFloat() ? " f:" + Num(arg->AsFloat()) : std::string(" s:") + arg->AsString();
        b.messages.push_back(text);
    }
    return b;
}

// What a newly connected (or departing) client receives first: the page name when connecting,
// then one bundle per page with its blanking list, pages in their address order.
void ExpectBlankingBundles(UdpClient const& pad)
{
    // Counts matter as much as the first message, because /inputs and /mixes begin with the same
    // address and differ only in 105 against 62. The page name sent on connecting is not read
    // here; the caller takes that datagram first.
    const struct
    {
        char const* first;
        std::size_t count;
    } pages[] = {{"/Dinout/fvDIOCS+0/dyn/en f:0", 37},  {"/Dinout/fvDIOCS+0/in/namS s:--", 77},
                 {"/in/fvInCS+0/in/namS s:--", 105},    {"/in/fvInCS+0/in/namS s:--", 62},
                 {"/out/fvOutCS+0/out/namS s:--", 120}, {"/rev/0/rva/time f:0", 32}};
    for (auto const& page : pages)
    {
        const Bundle b = Datagram(pad.Receive());
        // Ends only this helper on a mismatch, and keeps front() away from an empty list.
        ASSERT_EQ(page.count, b.messages.size()) << page.first;
        EXPECT_EQ(page.first, b.messages.front());
    }
}
} // namespace

TEST(OSCTouchOSC, AClientOnLoopbackOpensOnItsLastPageAndIsLeftBlankWhenRemoved)
{
    // Both domains are cleared because this test stores a page itself, and a second run would
    // otherwise open on /reverb.
    ForgetPage("touchosc-loopback-device", "iPad (TouchOSC)");
    ForgetPage("touchosc-other-device", "iPad (TouchOSC)");
    NetRig rig("touchosc-loopback-device");
    rig.server.SetClientFactory({}); // clients run the layout
    UdpClient pad;
    rig.server.AddOSCDevice(pad.Endpoint(), OSC::kEndpointUDP, U("iPad (TouchOSC)"));
    // The pointer is good only until the client is removed further down; the later checks read
    // datagrams and the stored preference instead.
    OSCDevice* client = rig.server.ResolveIpEndpoint(pad.Endpoint());
    ASSERT_NE(nullptr, client);

    // Datagrams are read strictly in the order they are sent: the page name, six blanking bundles,
    // then the contents of the page. Leaving one unread would shift every check after it.
    EXPECT_EQ((std::vector<std::string>{"/mixes"}), Datagram(pad.Receive()).messages) << "a first connection";
    ExpectBlankingBundles(pad);
    const Bundle mixes = Datagram(pad.Receive());
    for (char const* state : {"/metersLED f:1", "/flip f:0", "/Dflip f:0"})
        EXPECT_NE(mixes.messages.end(), std::find(mixes.messages.begin(), mixes.messages.end(), state))
            << state;

    // The controller turns to the reverb page; it is sent whole.
    pad.SendTo(rig.Udp().GetPort(), OscMessage("/reverb", ""));
    // The message travels through a real socket, so the test has to keep the server running until
    // it has been handled.
    PumpUntil([&] { return S(client->GetPageName(client->GetCurrentPage())) == "/reverb"; },
              "the page change");
    const Bundle reverb = Datagram(pad.Receive());
    EXPECT_NE(reverb.messages.end(),
              std::find_if(reverb.messages.begin(), reverb.messages.end(),
                           [](std::string const& m) { return m.starts_with("/rev/0/rva/rset/C f:"); }));

    // Removing the client saves its page and leaves the controller blank.
    rig.server.RemoveOSCDevice(pad.Endpoint(), OSC::kEndpointUDP);
    // On removal the blanking bundles come without a page name before them.
    ExpectBlankingBundles(pad);
    {
        // Read after the removal, since that is when the page is written.
        Zorbine::Preference stored(
            OSCDevice_TouchOSCFX::PreferenceDomain(U("touchosc-loopback-device"), U("iPad (TouchOSC)")));
        UString page;
        EXPECT_TRUE(stored.GetStringProperty(U("OSCCurrentPage"), page));
        EXPECT_EQ("/reverb", S(page));
    }
    rig.server.AddOSCDevice(pad.Endpoint(), OSC::kEndpointUDP, U("iPad (TouchOSC)"));
    EXPECT_EQ((std::vector<std::string>{"/reverb"}), Datagram(pad.Receive()).messages)
        << "brought back by name";
    ExpectBlankingBundles(pad);
    // Takes the contents of the reverb page off the socket.
    Datagram(pad.Receive());

    // The same controller on another interface keeps a choice of its own.
    NetRig other("touchosc-other-device");
    other.server.SetClientFactory({});
    UdpClient second;
    other.server.AddOSCDevice(second.Endpoint(), OSC::kEndpointUDP, U("iPad (TouchOSC)"));
    EXPECT_EQ((std::vector<std::string>{"/mixes"}), Datagram(second.Receive()).messages);
}

TEST(OSCTouchOSC, StoredPageThatNamesNoPageIsIgnored)
{
    // An unknown name, an empty one, and a real page as the control that shows the stored value is
    // read at all.
    for (char const* stored : {"/nowhere", "", "/eq"})
    {
        LayoutRig rig;
        // Removing a client saves its current page, so this must come before the preference is
        // written, or /mixes would replace the value under test.
        rig.server.RemoveOSCDevice(rig.client->GetEndpoint(), OSC::kEndpointUDP);
        {
            Zorbine::Preference preferences(
                OSCDevice_TouchOSCFX::PreferenceDomain(U("layout-device"), U("pad")));
            preferences.SetStringProperty(U("OSCCurrentPage"), U(stored));
        }
        rig.Bundles();
        // Same endpoint and name as before, so the client looks in the domain just written. This
        // also gives the rig a live client pointer again.
        rig.Add("10.0.0.2:9000", "pad");
        const auto bundles = rig.Bundles();
        // One bundle for the page name, six for blanking and at least one for the page make eight.
        ASSERT_GE(bundles.size(), 8u);
        const std::string expected = std::string(stored) == "/eq" ? "/eq" : "/mixes";
        EXPECT_EQ((std::vector<std::string>{expected}), bundles[0].messages) << stored;
        EXPECT_EQ(expected, S(rig.client->GetPageName(rig.client->GetCurrentPage())));
    }
}

TEST(OSCTouchOSC, LargestModelsPagesGoOutWholeInBundlesOf8000BytesAtMost)
{
    // Every strip mono (the most strips) and long names on every strip and bus.
    LayoutRig rig(RigTraits(DeviceFX::kMaxInputs, DeviceFX::kMaxBusses, DeviceFX::kMaxOutputs));
    const UString longName = U(std::string(64, 'N'));
    // Ids for which the model has no parameter give a null Value and are passed over.
    for (uint32_t c = 0; c < DeviceFX::kMaxInputs; ++c)
        if (Value* name = rig.V(MakeGlobalID(kSectionInput, c, kPageStrip, 8)))
            name->SetStringFromHardware(longName);
    for (uint32_t c = 0; c < DeviceFX::kMaxOutputs; ++c)
        if (Value* name = rig.V(MakeGlobalID(kSectionOutput, c, kPageStrip, 1)))
            name->SetStringFromHardware(longName);
    for (uint32_t m = 0; m < DeviceFX::kMaxBusses; ++m)
        if (Value* name = rig.V(MakeGlobalID(kSectionMixBus, m, 0, 8)))
            name->SetStringFromHardware(longName);
    // The renaming may have sent messages of its own; they must not count towards the first page.
    rig.Bundles();
    for (char const* page : OSCDevice_TouchOSCFX::kPageNames)
    {
        rig.Send(page, 0.0f, OSC::SetValueCommand::kNoArgument);
        const auto bundles = rig.Bundles();
        std::size_t bytes = 0, largest = 0, messages = 0;
        for (Bundle const& b : bundles)
        {
            // The limit holds for each bundle and not for the page, which may go out in several.
            EXPECT_LE(b.size, OSCDevice::kBufferSize) << page;
            bytes += b.size;
            largest = std::max(largest, b.size);
            messages += b.messages.size();
        }
        // The figures, for the record.
        std::printf("%-18s %zu bundle(s), %zu messages, %zu bytes, largest bundle %zu bytes\n", page,
                    bundles.size(), messages, bytes, largest);
        // The size limit alone could also be met by leaving messages out, so the count of dropped
        // messages must be zero as well.
        EXPECT_EQ(0u, rig.client->GetDroppedMessages()) << page << ": nothing left out";
    }
}

TEST(OSCTouchOSC, RadioButtonsLightTheCellOfTheValueAndNoneForOtherValues)
{
    LayoutRig rig;
    const uint32_t reflections = MakeGlobalID(kSectionReverb, 0, 0, 7);
    const uint32_t active = MakeGlobalID(kSectionDevice, 0, 0, 2);
    // For the reflections parameter 2 is the third button, C, while 2.5 equals no button's value
    // and lights none. The select cells compare with a channel number: 4 is strip 3 after the pair
    // [2 3], and so lights cell 4.
    const struct
    {
        char const* page;
        uint32_t id;
        unsigned long word;
        float value;
        std::vector<std::string> expected;
    } cases[] = {
        {.page = "/reverb",
         .id = reflections,
         .word = 0x401,
         .value = 2.0f,
         .expected = {"/rev/0/rva/rset/A f:0", "/rev/0/rva/rset/B f:0", "/rev/0/rva/rset/C f:1",
                      "/rev/0/rva/rset/D f:0", "/rev/0/rva/rset/E f:0"}},
        {.page = "/reverb",
         .id = reflections,
         .word = 0x401,
         .value = 2.5f,
         .expected = {"/rev/0/rva/rset/A f:0", "/rev/0/rva/rset/B f:0", "/rev/0/rva/rset/C f:0",
                      "/rev/0/rva/rset/D f:0", "/rev/0/rva/rset/E f:0"}},
        // Input strip 3 is the channel 4: its select cell is the fourth.
        {.page = "/mixes",
         .id = active,
         .word = 0x601,
         .value = 4.0f,
         .expected = {"/dev/0/0/actv/in/1/1 f:0", "/dev/0/0/actv/in/1/2 f:0", "/dev/0/0/actv/in/1/3 f:0",
                      "/dev/0/0/actv/in/1/4 f:1", "/dev/0/0/actv/in/1/5 f:0", "/dev/0/0/actv/in/1/6 f:0",
                      "/dev/0/0/actv/in/1/7 f:0", "/dev/0/0/actv/in/1/8 f:0"}},
        // The active channel is an output: no input cell lights.
        {.page = "/inputs",
         .id = active,
         .word = 0x601,
         .value = static_cast<float>(Device::CreateIOID(0, true)),
         .expected = {"/dev/0/0/actv/in/1/1 f:0", "/dev/0/0/actv/in/1/2 f:0", "/dev/0/0/actv/in/1/3 f:0",
                      "/dev/0/0/actv/in/1/4 f:0", "/dev/0/0/actv/in/1/5 f:0", "/dev/0/0/actv/in/1/6 f:0",
                      "/dev/0/0/actv/in/1/7 f:0", "/dev/0/0/actv/in/1/8 f:0"}},
    };
    for (auto const& c : cases)
    {
        rig.Send(c.page, 0.0f, OSC::SetValueCommand::kNoArgument);
        Value* value = rig.V(c.id);
        ASSERT_NE(nullptr, value);
        value->SetUIControlValue(c.value, 0, nullptr);
        // Setting the value may already send the buttons; only the explicit call below is to be
        // compared.
        rig.Bundles();
        rig.client->SendRadioButton(c.id, c.word);
        auto messages = rig.Messages();
        // The expected lists are written in sorted order, so the order in which buttons are sent
        // is left open.
        std::sort(messages.begin(), messages.end());
        EXPECT_EQ(c.expected, messages) << c.page << " " << c.value;
    }

    // A page is sent whole in one bundle with its selector, flip states and names after its
    // parameters.
    rig.Send("/channel_dynamics", 0.0f, OSC::SetValueCommand::kNoArgument);
    const auto bundles = rig.Bundles();
    ASSERT_EQ(1u, bundles.size());
    const auto& m = bundles[0].messages;
    // Keeps the end() - 5 arithmetic below inside the vector.
    ASSERT_GE(m.size(), 5u);
    // The last five messages are three states followed by two strip names. This range takes the
    // three and stops before the names.
    EXPECT_EQ((std::vector<std::string>{"/metersLED f:1", "/flip f:0", "/Dflip_ind f:0"}),
              std::vector<std::string>(m.end() - 5, m.end() - 2));
    // Only the start of each name message is compared, as the text after "s:" depends on the
    // strip.
    EXPECT_EQ(0u, m[m.size() - 2].find("/in/fvDInCS+0/in/namS s:"));
    EXPECT_EQ(0u, m[m.size() - 1].find("/Dinout/fvDIOCS+0/in/namS s:"));
}
