// What a client's messages do: parameter changes by relative and absolute addresses, values
// checked on arrival, radio buttons, pages, banking and flip commands, preprocessing.
#include "OSCRig.h"

#include <limits>

namespace
{
// An ID holds one byte each, from the top, for section, channel, page and parameter: input 2's EQ
// enable is 0x01020101 in the writes below.
constexpr uint32_t kOutEQEnable(uint32_t channel)
{
    return MakeGlobalID(kSectionOutput, channel, kPageEQ, 1);
}
// For a bus input the second byte is the mix bus and the third the channel, so 0x02000304 is
// parameter 4 of channel 3 on bus 0.
constexpr uint32_t kCrossFader = MakeGlobalID(kSectionBusInput, 0, 0, 4);

class Incoming : public ::testing::Test
{
protected:
    // From strip 3 on, strip and channel numbers differ: 8 channels give 7 strips, and strip 6 is
    // channel 7. Window positions and relative addresses count strips, absolute addresses count
    // channels. Bundles() takes what the setup sent, so a test sees only its own traffic.
    Incoming()
    {
        rig.session.fLink.PairInputs(2); // input strips [0] [1] [2 3] [4] ... [7]
        rig.Bundles();
    }
    // The writes that reached the interface since the last call.
    std::vector<std::string> Writes()
    {
        auto writes = rig.session.fLink.fWrites;
        rig.session.fLink.fWrites.clear();
        return writes;
    }
    OSCRig rig;
};
} // namespace

// The number after the plus counts strips from the device's first visible one, and .1 picks the
// second member of a stereo strip: from strip 2, +0 is channel 2 and +0.1 is channel 3. With the
// device flip on, +0 counts from the output window instead.
TEST_F(Incoming, DeviceRelativeInOrOutAddressesFollowTheDeviceFlip)
{
    for (int i = 0; i < 2; ++i)
        rig.client->FirstVisibleDeviceInputCSIncrement(); // strip 2: channels 2 and 3
    rig.client->FirstVisibleDeviceOutputCSIncrement();    // output strip 1
    rig.Bundles();
    rig.Send("/Dinout/fvDIOCS+0/eq/en", 1.0f);
    EXPECT_EQ(1.0f, rig.V(kEQEnable(2))->GetUIControlValue());
    EXPECT_EQ((std::vector<std::string>{"hw 0x01020101 1"}), Writes());
    EXPECT_TRUE(rig.Bundles().empty()) << "the page lists no display text for it";

    // The page sends only what its dependencies list. Channel 2 had no entry, so its change sent
    // nothing; this entry gives channel 3 a text to send, while the value itself is not echoed to
    // the client that set it.
    rig.page->fDependencies[kEQEnable(3)] = {0x9002};
    rig.Send("/Dinout/fvDIOCS+0.1/eq/en", 1.0f);
    EXPECT_EQ(1.0f, rig.V(kEQEnable(3))->GetUIControlValue());
    auto messages = rig.Messages();
    ASSERT_EQ(1u, messages.size()) << "only the display text goes back to the sender";
    EXPECT_EQ(0u, messages[0].find("/Dinout/fvDIOCS+0.1/eq/en/str s:"));

    rig.Send("/Dflip", 1.0f);
    rig.Bundles();
    rig.Send("/Dinout/fvDIOCS+0/eq/en", 1.0f);
    EXPECT_EQ(1.0f, rig.V(kOutEQEnable(1))->GetUIControlValue()) << "output strip 1 with the flip on";
}

// A bad index must be refused, not cut down to a valid one: "5x" begins with a good number, and
// 99999999999 does not fit in 32 bits. Bus inputs need two checks, the bus against 4 and the
// channel against 8.
TEST_F(Incoming, AbsoluteChannelsAreCheckedAgainstTheInterface)
{
    const struct
    {
        const char* address;
        uint32_t id; // 0: nothing may change
    } cases[] = {
        {"/in/5/eq/en", kEQEnable(5)},
        {"/in/7/eq/en", kEQEnable(7)},
        {"/in/8/eq/en", 0}, // 8 inputs
        {"/in/99999999999/eq/en", 0},
        {"/in/-1/eq/en", 0},
        {"/in/x/eq/en", 0},
        {"/in/5x/eq/en", 0},
        {"/out/3/eq/en", kOutEQEnable(3)},
        {"/bin/1/3/fade", MakeGlobalID(kSectionBusInput, 1, 3, 4)},
        {"/bin/4/3/fade", 0}, // 4 mix busses
        {"/bin/1/8/fade", 0},
        {"/tb/0/0/tben", MakeGlobalID(kSectionTalkback, 0, 0, 26)},
        {"/tb/1/0/tben", 0},
    };
    for (auto const& c : cases)
    {
        rig.Send(c.address, 1.0f);
        const auto writes = Writes();
        if (c.id == 0)
            EXPECT_TRUE(writes.empty()) << c.address;
        else
        {
            ASSERT_EQ(1u, writes.size()) << c.address;
            char expect[32];
            // The space after the ID closes the compared prefix. The value is left out because the
            // interface's number can differ from the control value: a fade of 0.5 is written as
            // 0.25 in the relative strip test below.
            std::snprintf(expect, sizeof expect, "hw 0x%08lx ", static_cast<unsigned long>(c.id));
            EXPECT_EQ(0u, writes[0].find(expect)) << c.address << ": " << writes[0];
        }
    }
}

// The rows share one parameter, so their order matters. The first five must leave it at 0 without
// a write; 1e30 then raises it to 1, so that -5 has something to lower and the last row shows a
// real change.
TEST_F(Incoming, OnlyFiniteNumbersWithinTheRangeReachAParameter)
{
    const struct
    {
        float value;
        int kind;
        float after; // the EQ enable's control value afterwards
        bool written;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), OSC::SetValueCommand::kFloat, 0.0f, false},
        {std::numeric_limits<float>::infinity(), OSC::SetValueCommand::kFloat, 0.0f, false},
        {-std::numeric_limits<float>::infinity(), OSC::SetValueCommand::kFloat, 0.0f, false},
        {-1.0f, OSC::SetValueCommand::kNoArgument, 0.0f, false}, // a message without a number
        {1.0f, OSC::SetValueCommand::kString, 0.0f, false},
        {1e30f, OSC::SetValueCommand::kFloat, 1.0f, true}, // held at the top of the range
        {-5.0f, OSC::SetValueCommand::kFloat, 0.0f, true},
    };
    for (auto const& c : cases)
    {
        rig.Send("/in/0/eq/en", c.value, c.kind);
        EXPECT_EQ(c.after, rig.V(kEQEnable(0))->GetUIControlValue()) << c.value << " kind " << c.kind;
        EXPECT_EQ(c.written, !Writes().empty()) << c.value << " kind " << c.kind;
    }
}

// The offset is added to the page's first visible strip and the sum is checked: 5 + 1 = 6 is the
// last strip, while 5 + 2 = 7 and 5 - 9 = -4 are outside. Bus inputs start from
// fFirstVisibleBusInput, here 1.
TEST_F(Incoming, RelativeStripsOutsideTheInterfaceAreDropped)
{
    rig.page->fFirstVisibleInput = 5;
    rig.page->fFirstVisibleBusInput = 1;
    rig.Send("/in/fvInCS+1/eq/en", 1.0f); // strip 6 (channel 7), the last of 7
    EXPECT_EQ(1.0f, rig.V(kEQEnable(7))->GetUIControlValue());
    rig.Send("/in/fvInCS+2/eq/en", 1.0f);  // strip 7: none
    rig.Send("/in/fvInCS+-9/eq/en", 1.0f); // before the first
    rig.Send("/in/fvInCS+99999999999/eq/en", 1.0f);
    rig.Send("/in/fvInCS+-99999999999/eq/en", 1.0f);
    rig.Send("/in/fvInCS+0.1/eq/en", 1.0f);   // strip 5 is mono
    rig.Send("/bin/0/fvInCS+0.1/fade", 0.5f); // strip 1 is mono: no right member
    rig.Send("/bus/fvEB+8/mix/fade", 0.5f);
    rig.Send("/bin/0/fvInCS+1.1/fade", 0.5f); // stereo strip 2: its second channel
    // The two accepted messages are the first and the last sent, so an exact match also shows that
    // the ones between them wrote nothing.
    EXPECT_EQ((std::vector<std::string>{"hw 0x01070101 1", "hw 0x02000304 0.25"}), Writes());
}

// Each button stands for one value of the parameter, and the last part of the address is matched
// with its label. A press sets that value, and the reply carries the state of the whole group, so
// the client can clear the button lit before.
TEST_F(Incoming, RadioButtonsShowExactlyThePressedButton)
{
    rig.page->fDependencies[kCrossFader] = {kURLRadioButton};
    rig.page->fRadioButtons[kCrossFader] = {{0.0f, U("OFF")}, {0.5f, U("A")}, {1.0f, U("B")}};
    Value* fader = rig.V(kCrossFader);

    rig.Send("/bin/0/0/fade/A", 1.0f);
    EXPECT_EQ(0.5f, fader->GetUIControlValue());
    EXPECT_EQ(
        (std::vector<std::string>{"/bin/0/0/fade/OFF f:0", "/bin/0/0/fade/A f:1", "/bin/0/0/fade/B f:0"}),
        rig.Messages());

    rig.Send("/bin/0/0/fade/B", 0.0f); // B was not selected: its release changes nothing
    EXPECT_EQ(0.5f, fader->GetUIControlValue());
    EXPECT_TRUE(rig.Bundles().empty());

    // A's value, 0.5, is the current one, so its release falls back to OFF's value, 0. The OFF
    // button still reports 0 although its value is now the current one.
    rig.Send("/bin/0/0/fade/A", 0.0f);
    EXPECT_EQ(0.0f, fader->GetUIControlValue()) << "the selected button released: OFF";
    EXPECT_EQ(
        (std::vector<std::string>{"/bin/0/0/fade/OFF f:0", "/bin/0/0/fade/A f:0", "/bin/0/0/fade/B f:0"}),
        rig.Messages());

    // A message that names no button, or a value other than 0 and 1, does nothing. The press of
    // B first fills the message's token list; the next message has four tokens only.
    rig.Send("/bin/0/0/fade/B", 1.0f);
    rig.Messages();
    rig.Send("/bin/0/0/fade", 1.0f);
    rig.Send("/bin/0/0/fade/C", 1.0f);
    rig.Send("/bin/0/0/fade/A", 0.5f);
    rig.Send("/bin/0/0/fade/A", 1.0f, OSC::SetValueCommand::kNoArgument);
    EXPECT_EQ(1.0f, fader->GetUIControlValue());
    EXPECT_TRUE(rig.Bundles().empty());

    // Without an OFF button a release does nothing.
    rig.page->fRadioButtons[kCrossFader] = {{0.5f, U("A")}, {1.0f, U("B")}};
    rig.Send("/bin/0/0/fade/B", 0.0f);
    EXPECT_EQ(1.0f, fader->GetUIControlValue());
    EXPECT_TRUE(rig.Bundles().empty());
}

// Commands ignore 0.0, so releasing a button does not undo its press. The steps build on each
// other: two presses of /flip leave the outputs hidden, and /fvIOCS++ further down relies on that
// to move the inputs.
TEST_F(Incoming, CommandsActOnTheValueOneOnly)
{
    OSCScriptedPage& p = *rig.page;
    rig.Send("/flip", 0.0f);
    EXPECT_FALSE(p.fOutputsShown);
    rig.Send("/flip", -1.0f, OSC::SetValueCommand::kNoArgument);
    EXPECT_FALSE(p.fOutputsShown);
    rig.Send("/flip", 1.0f);
    EXPECT_TRUE(p.fOutputsShown);
    EXPECT_EQ(1, p.fResets);
    EXPECT_EQ(1u, rig.Bundles().size()) << "the page is sent again";
    rig.Send("/flip", 1.0f);
    EXPECT_FALSE(p.fOutputsShown);

    // Banking by 8 over 7 strips with 2 visible.
    p.fVisibleInputs = 2;
    p.fFirstVisibleInput = 1;
    // With 7 strips and 2 visible the first can be 0 to 5: 1 + 8 = 9 is held at 5, and 5 - 8 = -3
    // at 0.
    rig.Send("/fvInCS+=8", 1.0f);
    EXPECT_EQ(5, p.fFirstVisibleInput) << "held so the window ends at the last strip";
    EXPECT_EQ(5, p.fFirstVisibleBusInput);
    rig.Send("/fvInCS-=8", 1.0f);
    EXPECT_EQ(0, p.fFirstVisibleInput);
    p.fVisibleOutputs = 8;
    rig.Send("/fvOutCS+=8", 1.0f);
    EXPECT_EQ(0, p.fFirstVisibleOutput) << "all outputs visible: nothing";

    rig.Send("/fvIOCS++", 1.0f);
    EXPECT_EQ(1, p.fFirstVisibleInput) << "inputs while outputs are not shown";
    rig.Send("/fvDIOCS++", 1.0f);
    EXPECT_EQ(1, rig.client->GetFirstVisibleDeviceInput());

    // Device buses: 4 mix busses, the first visible stays on one of them.
    for (int i = 0; i < 12; ++i)
        rig.Send("/fvDEB++", 1.0f);
    // The device position may reach the last bus, 4 - 1 = 3; the page's stops at 4 - 2 = 2 because
    // two buses are visible there.
    EXPECT_EQ(3, rig.client->GetFirstVisibleDeviceBus());
    rig.Send("/fvDEB--", 1.0f);
    EXPECT_EQ(2, rig.client->GetFirstVisibleDeviceBus());
    p.fVisibleBuses = 2;
    for (int i = 0; i < 12; ++i)
        rig.Send("/fvEB++", 1.0f);
    EXPECT_EQ(2, p.fFirstVisibleBus) << "the page's window ends at the last bus";

    rig.Send("/Dflip", 1.0f);
    EXPECT_TRUE(rig.client->GetDeviceFlip());
    rig.Send("/nothing", 1.0f);
}

// Unlike a command, a page name acts without a number and with 0.0 too. Naming the current page is
// not skipped: it sends the page again as one bundle.
TEST_F(Incoming, PageNamesSwitchAndResendWithAnyValue)
{
    auto* other = new OSCScriptedPage(rig.client);
    rig.client->AddPage(U("/q"), other);
    rig.Bundles();
    rig.Send("/p", -1.0f, OSC::SetValueCommand::kNoArgument);
    EXPECT_EQ(rig.page, rig.client->GetCurrentPage());
    EXPECT_EQ(1u, rig.Bundles().size());
    rig.Send("/p", 0.0f);
    EXPECT_EQ(1u, rig.Bundles().size()) << "the same name again resends it";
}

TEST_F(Incoming, PreprocessingAndRoutingRewriteTheMessageFirst)
{
    rig.page->fRouter.AddMapping(U("/layout/eq"), U("/in/0/eq/en"));
    rig.Send("/layout/eq", 1.0f);
    EXPECT_EQ(1.0f, rig.V(kEQEnable(0))->GetUIControlValue());
    Writes();

    // Two widgets take the same message: the second one's result is used.
    auto* first = new OSCToggleButtonPreprocessingWidget(rig.client);
    first->SetURLs(U("/button"), U("/in/1/eq/en"), U("/button/fb1"));
    auto* second = new OSCToggleButtonPreprocessingWidget(rig.client);
    second->SetURLs(U("/button"), U("/in/2/eq/en"), U("/button/fb2"));
    rig.page->fPreprocessingWidgets = {first, second};
    rig.Bundles();
    rig.Send("/button", 1.0f);
    // This check alone proves little, as the first widget's toggle would also give 0. The write
    // list settles it: only input 2 was written. Both widgets still ran, since both feedback
    // addresses report.
    EXPECT_EQ(0.0f, rig.V(kEQEnable(1))->GetUIControlValue());
    EXPECT_EQ((std::vector<std::string>{"hw 0x01020101 0"}), Writes()) << "toggled from on to off";
    EXPECT_EQ((std::vector<std::string>{"/button/fb1 f:0", "/button/fb2 f:0"}), rig.Messages());
}

// A multiplexor stores a value for each selector address and sends through the output whose
// conditions equal that state. A selector message stores the new value and sends defaults for the
// output being left, the widget's "/w f:0" included.
TEST_F(Incoming, SelectorsSwitchMultiplexorOutputs)
{
    auto* mux = new OSC::Multiplexor(rig.client);
    mux->fState[U("/meters")] = 1.0f;
    auto* shown = new OSC::Multiplexor::Output;
    shown->fConditions[U("/meters")] = 1.0f;
    shown->fDependencies[kEQEnable(0)] = {kURLFloatValue};
    auto* blank = new OSCBlankingWidget(rig.client);
    blank->SetOutputURL(U("/w"));
    shown->fWidgets.push_back(blank);
    auto* hidden = new OSC::Multiplexor::Output;
    hidden->fConditions[U("/meters")] = 0.0f;
    hidden->fDependencies[kEQEnable(1)] = {kURLFloatValue};
    mux->fOutputs = {shown, hidden};
    rig.page->fMultiplexors.push_back(mux);

    rig.V(kEQEnable(0))->SetUIControlValue(1, 0, nullptr);
    rig.V(kEQEnable(1))->SetUIControlValue(1, 0, nullptr);
    EXPECT_EQ((std::vector<std::string>{"/in/0/eq/en f:1"}), rig.Messages())
        << "through the selected output only";

    rig.Send("/meters", 0.0f);
    auto bundles = rig.Bundles();
    ASSERT_EQ(1u, bundles.size()) << "the outgoing output's defaults in one bundle";
    EXPECT_EQ((std::vector<std::string>{"/in/0/eq/en f:0", "/w f:0"}), bundles[0].messages);
    EXPECT_EQ(hidden, *mux->GetCurrentlySelectedOutput());
    rig.V(kEQEnable(1))->SetUIControlValue(0, 0, nullptr);
    EXPECT_EQ((std::vector<std::string>{"/in/1/eq/en f:0"}), rig.Messages());

    rig.Send("/meters", 0.5f); // matches no output
    rig.Bundles();
    // With no match the result is end(), so it may be dereferenced only when an output is known to
    // be selected.
    EXPECT_EQ(mux->fOutputs.end(), mux->GetCurrentlySelectedOutput());
    EXPECT_FALSE(mux->Update(kEQEnable(1)));
    // NaN equals no number, so once stored it could match no condition; the last good state stays
    // instead.
    rig.Send("/meters", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(0.5f, mux->fState[U("/meters")]) << "not a number: refused";
    rig.Send("/meters", 1.0f);
    bundles = rig.Bundles();
    ASSERT_EQ(1u, bundles.size());
    EXPECT_TRUE(bundles[0].messages.empty()) << "nothing was selected: nothing to clear";
    EXPECT_EQ(shown, *mux->GetCurrentlySelectedOutput());

    // An empty state never selects an output; a transition only stores the new state.
    OSC::Multiplexor empty(rig.client);
    empty.fOutputs.push_back(new OSC::Multiplexor::Output);
    EXPECT_EQ(empty.fOutputs.end(), empty.GetCurrentlySelectedOutput());
    rig.client->TransitionMultiplexor(empty, U("/x"), 1.0f);
    EXPECT_EQ(1u, rig.Bundles().size()) << "an empty bundle";
    EXPECT_EQ(1.0f, empty.fState[U("/x")]);
}

// One of two flags decides, chosen by fFollowsDeviceFlip. On a following page /flip still toggles
// the page's own flag, but visibility changes only with /Dflip.
TEST(OSCPage, OutputsVisibleByTheDeviceFlipOrTheOwnFlip)
{
    OSCRig rig;
    auto* follows = new OSCScriptedPage(rig.client);
    follows->fFollowsDeviceFlip = true;
    rig.client->AddPage(U("/f"), follows);
    rig.Send("/flip", 1.0f);
    EXPECT_FALSE(follows->GetOutputIsVisible());
    EXPECT_TRUE(follows->fOutputsShown);
    rig.Send("/Dflip", 1.0f);
    EXPECT_TRUE(follows->GetOutputIsVisible());
    EXPECT_TRUE(rig.page->GetOutputIsVisible() == rig.page->fOutputsShown);
}

// A row names only the fields its command moves. The others keep State's defaults, which equal the
// starting position, so a command that moves a second window as well fails its row.
TEST_F(Incoming, EveryCommandMovesItsOwnWindow)
{
    // Strips: 7 inputs (one pair), 8 outputs; 4 mix busses.
    struct State
    {
        // These starting points leave room both ways. With two visible, the last positions are 7 -
        // 2 = 5 for inputs, 8 - 2 = 6 for outputs and 4 - 2 = 2 for buses; the += 8 rows end at
        // the first two.
        int in = 2, out = 2, bus = 1, devIn = 2, devOut = 2, devBus = 1;
        bool flip = false, dflip = false;
        bool operator==(State const&) const = default;
    };
    const struct
    {
        const char* command;
        bool outputsShown;
        // This flag sends /fvDIOCS to the device's output window, as outputsShown does for
        // /fvIOCS. A row that sets either must repeat it in its expected state, since the command
        // leaves it on.
        bool deviceFlip;
        State after;
    } cases[] = {
        {"/fvInCS++", false, false, {.in = 3}},
        {"/fvInCS--", false, false, {.in = 1}},
        {"/fvDInCS++", false, false, {.devIn = 3}},
        {"/fvDInCS--", false, false, {.devIn = 1}},
        {"/fvIOCS++", false, false, {.in = 3}},
        {"/fvIOCS++", true, false, {.out = 3, .flip = true}},
        {"/fvIOCS--", true, false, {.out = 1, .flip = true}},
        {"/fvDIOCS++", false, true, {.devOut = 3, .dflip = true}},
        {"/fvDIOCS--", false, false, {.devIn = 1}},
        {"/fvDIOCS--", false, true, {.devOut = 1, .dflip = true}},
        {"/fvInCS+=8", false, false, {.in = 5}},
        {"/fvInCS-=8", false, false, {.in = 0}},
        {"/fvOutCS++", false, false, {.out = 3}},
        {"/fvOutCS--", false, false, {.out = 1}},
        {"/fvDOutCS++", false, false, {.devOut = 3}},
        {"/fvDOutCS--", false, false, {.devOut = 1}},
        {"/fvOutCS+=8", false, false, {.out = 6}},
        {"/fvOutCS-=8", false, false, {.out = 0}},
        {"/fvEB++", false, false, {.bus = 2}},
        {"/fvEB--", false, false, {.bus = 0}},
        {"/fvDEB++", false, false, {.devBus = 2}},
        {"/fvDEB--", false, false, {.devBus = 0}},
        {"/flip", false, false, {.flip = true}},
        {"/Dflip", false, false, {.dflip = true}},
    };
    for (auto const& c : cases)
    {
        OSCRig r;
        r.session.fLink.PairInputs(2);
        OSCScriptedPage& p = *r.page;
        p.fVisibleInputs = p.fVisibleOutputs = p.fVisibleBuses = 2;
        p.fFirstVisibleInput = p.fFirstVisibleBusInput = p.fFirstVisibleOutput = 2;
        p.fFirstVisibleBus = 1;
        p.fOutputsShown = c.outputsShown;
        // The device windows are stepped from 0 to the start that State assumes, 2 for strips and
        // 1 for buses.
        for (int i = 0; i < 2; ++i)
        {
            r.client->FirstVisibleDeviceInputCSIncrement();
            r.client->FirstVisibleDeviceOutputCSIncrement();
        }
        r.Send("/fvDEB++", 1.0f);
        if (c.deviceFlip)
            r.Send("/Dflip", 1.0f);
        r.Bundles();
        const int resets = p.fResets;

        // This message comes first so that the one reset and the one bundle counted below can
        // belong only to the 1.0 message.
        r.Send(c.command, 0.5f);
        EXPECT_EQ(resets, p.fResets) << c.command << " with a value other than 1.0";
        r.Send(c.command, 1.0f);
        // Filled by position, so the order here must follow State's declaration.
        const State now{p.fFirstVisibleInput,
                        p.fFirstVisibleOutput,
                        p.fFirstVisibleBus,
                        r.client->GetFirstVisibleDeviceInput(),
                        r.client->GetFirstVisibleDeviceOutput(),
                        r.client->GetFirstVisibleDeviceBus(),
                        p.fOutputsShown,
                        r.client->GetDeviceFlip()};
        EXPECT_TRUE(c.after == now) << c.command << ": in " << now.in << " out " << now.out << " bus "
                                    << now.bus << " device in " << now.devIn << " out " << now.devOut
                                    << " bus " << now.devBus << " flip " << now.flip << " device flip "
                                    << now.dflip;
        EXPECT_EQ(p.fFirstVisibleInput, p.fFirstVisibleBusInput) << c.command;
        EXPECT_EQ(r.client->GetFirstVisibleDeviceInput(), r.client->GetFirstVisibleDeviceBusInput())
            << c.command;
        EXPECT_EQ(resets + 1, p.fResets) << c.command << " rebuilds the page";
        EXPECT_EQ(1u, r.Bundles().size()) << c.command << " sends the page";
    }
}
