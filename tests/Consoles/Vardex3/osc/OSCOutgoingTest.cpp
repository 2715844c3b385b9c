// What a client is sent: bundles with time tag 1, parameter forms, addresses relative to the
// banking state, transactions, the 8000-byte limit, whole pages, blanking and remapping.
#include "OSCRig.h"

#include <cstdio>

namespace
{
// MakeGlobalID takes section, channel, page and parameter. The raw ids used further down show the
// packing, one byte for each: section 1, channel 0, page 1, parameter 1 is 0x01000101.
constexpr uint32_t kEQEnable0 = MakeGlobalID(kSectionInput, 0, kPageEQ, 1);
constexpr uint32_t kTrim0 = MakeGlobalID(kSectionInput, 0, kPageStrip, 2);

// Builds the text that the rig reports for a message with one float: the address, a blank, then
// "f:" and the number. %g drops trailing zeros, so 1.0f gives "/a f:1" and 0.5f gives "/a f:0.5".
std::string F(std::string const& address, float value)
{
    char number[32];
    std::snprintf(number, sizeof number, " f:%g", static_cast<double>(value));
    return address + number;
}
} // namespace

TEST(OSCOutgoing, EveryMessageIsABundleWithTimeTag1AndOneArgumentAtMost)
{
    OSCRig rig;
    auto c = rig.Message("/a", 0.5f);
    // The same message object is changed and sent again, so whatever is not reset carries over:
    // the address altered for the second send is still altered in the third.
    rig.client->SendMessage(c);
    c.fKind = OSC::SetValueCommand::kString;
    c.fText = U("caf");
    c.fText.append(static_cast<unsigned short>(0x00E9)); // above 127: a blank
    // An address character above 127 becomes a blank as well. The second message therefore reads
    // "/a", that blank, the separating blank, then "s:caf ", and the third is just "/a" and its
    // blank.
    c.fAddress.append(static_cast<unsigned short>(0x2192));
    rig.client->SendMessage(c);
    c.fKind = OSC::SetValueCommand::kNoArgument;
    rig.client->SendMessage(c);
    const auto bundles = rig.Bundles();
    // An assertion that stops the test, because the lines below index bundles[0] to bundles[2].
    ASSERT_EQ(3u, bundles.size()) << "one datagram per message outside a transaction";
    for (auto const& b : bundles)
    {
        EXPECT_EQ(1u, b.timeTag);
        EXPECT_EQ(1u, b.messages.size());
    }
    EXPECT_EQ("/a f:0.5", bundles[0].messages[0]);
    EXPECT_EQ("/a  s:caf ", bundles[1].messages[0]);
    EXPECT_EQ("/a ", bundles[2].messages[0]);

    // Only clients reached by UDP are sent to.
    OSCDevice tcp(&rig.session.fServer, rig.session.fCapture, IpEndpointName(10, 0, 0, 7, 1),
                  OSC::kEndpointTCP, U("tcp"));
    // This device writes to the same capture as the rig's client, so a datagram from it would show
    // up. The capture was emptied by the Bundles() call above, which hands over what was collected
    // and clears it.
    tcp.SendMessage(rig.Message("/a", 1.0f));
    EXPECT_TRUE(rig.Bundles().empty());
}

TEST(OSCOutgoing, ParameterFormsGoOutInOneBundle)
{
    OSCRig rig;
    Value* eq = rig.V(kEQEnable0);
    ASSERT_NE(nullptr, eq);
    eq->SetUIControlValue(1, 0, nullptr);
    // Throws away anything the change of value itself sent, so that the next call sees what
    // SendParameter produces and nothing else.
    rig.Bundles();
    const std::string shown = S(eq->GetUIStringWithHardwareValue(eq->GetHardwareValue()));
    // The low digit picks the payload: 0x9001 asks for the float and 0x9002 for the display text,
    // which goes to the same address with "/str" added. Two words still make one bundle, with the
    // messages in the order of the words.
    rig.client->SendParameter(kEQEnable0, {0x9001, 0x9002}, false);
    auto bundles = rig.Bundles();
    ASSERT_EQ(1u, bundles.size());
    EXPECT_EQ(
        (std::vector<std::string>{F("/Dinout/fvDIOCS+0/eq/en", 1), "/Dinout/fvDIOCS+0/eq/en/str s:" + shown}),
        bundles[0].messages);

    rig.client->SendParameter(kEQEnable0, {kURLFloatValue, kURLStringDisplay}, true);
    // The Value was set to 1 above, but with the last argument true the number and the text must
    // both come from the default, not from the current value.
    const float def = eq->GetUIControlDefaultValue();
    EXPECT_EQ((std::vector<std::string>{F("/in/0/eq/en", def),
                                        "/in/0/eq/en/str s:" + S(eq->GetUIStringWithUIValue(def))}),
              rig.Messages())
        << "defaults: the default value and its text";

    rig.client->SendParameter(0x01000101 | 0x00FF0000, {kURLFloatValue}, false); // no such input
    rig.client->SendParameter(kEQEnable0, {kURLStringValue}, false);             // a number Value
    EXPECT_TRUE(rig.Bundles().empty() || rig.Messages().empty());
}

TEST(OSCOutgoing, AddressesFollowTheWordAndTheBankingState)
{
    OSCRig rig;
    // Strips and channels count differently once a pair exists: channels 2 and 3 are both strip 2,
    // and channel 4 is strip 3. The window positions below are strips, and ".1" marks the right
    // member of a pair.
    rig.session.fLink.PairInputs(2);  // input strips [0] [1] [2 3] [4] ...
    rig.session.fLink.PairOutputs(2); // output strips [0] [1] [2 3] [4] ...
    for (int i = 0; i < 2; ++i)
        rig.client->FirstVisibleDeviceInputCSIncrement(); // device first input strip 2
    rig.client->FirstVisibleDeviceOutputCSIncrement();    // device first output strip 1
    // The page's window covers strips 1 and 2. Channel 2 becomes fvInCS+1 (2 - 1), while channel
    // 4, on strip 3, is past the end and keeps its plain number.
    rig.page->fFirstVisibleInput = rig.page->fFirstVisibleBusInput = 1;
    rig.page->fVisibleInputs = rig.page->fVisibleBusInputs = 2;
    // Buses 1 and 2 are in the window, so bus 2 becomes fvEB+1 and bus 0 stays "0". The device's
    // own first bus was not moved, which is why the same bus 2 is fvDEB+2 in the device form.
    rig.page->fFirstVisibleBus = 1;
    rig.page->fVisibleBuses = 2;
    rig.page->fFirstVisibleOutput = 2;
    rig.page->fVisibleOutputs = 1;
    // The key is the banked address, not "/in/1/in/trm": the router is consulted after the channel
    // has been turned into a window position. It applies to words with bit 0x0200, so 0x0211 gives
    // the mapped address and 0x0011 the unmapped one.
    rig.page->fRouter.AddOneWayMappingHostToClient(U("/in/fvInCS+0/in/trm"), U("/strip/1/trim"));
    const struct
    {
        // In section 2 the second number is the bus and the third the input, so MakeGlobalID(2, 2,
        // 3, 4) is input 3 on bus 2. With the device's first strip at 2, input 3 is offset 0,
        // right member: fvDInCS+0.1.
        uint32_t id;
        // Bits 0x10, 0x20 and 0x40 select the page's input, bus and output windows, and 0x1000,
        // 0x2000 and 0x4000 the device's. Adding 0x8000 gives the joint "Dinout" form, and 0x80
        // the "inout" form.
        unsigned long word;
        const char* url;
    } cases[] = {
        {MakeGlobalID(1, 3, 1, 1), 0x1001, "/in/fvDInCS+0.1/eq/en"},
        {MakeGlobalID(1, 3, 1, 1), 0x9001, "/Dinout/fvDIOCS+0.1/eq/en"},
        {MakeGlobalID(1, 3, 1, 1), 0x9081, "/inout/fvDIOCS+0.1/eq/en"},
        {MakeGlobalID(1, 2, 1, 1), 0x0011, "/in/fvInCS+1/eq/en"},
        {MakeGlobalID(1, 2, 1, 1), 0x0091, "/inout/fvIOCS+1/eq/en"},
        {MakeGlobalID(1, 4, 1, 1), 0x0011, "/in/4/eq/en"}, // outside the page's window: the channel
        {MakeGlobalID(2, 0, 5, 4), 0x0031, "/bin/0/5/fade"},
        {MakeGlobalID(1, 1, 0, 2), 0x0211, "/strip/1/trim"},
        {MakeGlobalID(1, 1, 0, 2), 0x0011, "/in/fvInCS+0/in/trm"},
        {MakeGlobalID(4, 3, 0, 11), 0x0041, "/out/fvOutCS+0.1/out/fade"},
        // A mono output strip on an odd channel is no pair's right member.
        {MakeGlobalID(4, 1, 0, 11), 0x4001, "/out/fvDOutCS+0/out/fade"},
        {MakeGlobalID(4, 1, 0, 11), 0xC001, "/Dinout/fvDIOCS+0/out/fade"},
        {MakeGlobalID(2, 2, 2, 4), 0x0031, "/bin/fvEB+1/fvInCS+1/fade"},
        {MakeGlobalID(2, 2, 3, 4), 0x3001, "/bin/fvDEB+2/fvDInCS+0.1/fade"},
        {MakeGlobalID(3, 1, 0, 3), 0x0021, "/bus/fvEB+0/mix/fade"},
        {MakeGlobalID(3, 0, 0, 3), 0x0021, "/bus/0/mix/fade"},
        {MakeGlobalID(5, 0, 0, 26), 0x9001, "/tb/0/0/tben"}, // not an input or output table
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.url, S(rig.client->CreateURL(c.id, c.word))) << std::hex << c.id << " " << c.word;
}

TEST(OSCOutgoing, TransactionsCollectOneBundleAndDoNotNest)
{
    OSCRig rig;
    // A client is sent just those parameters that its current page lists here, each with the words
    // to send. Without these entries the changes below would produce nothing.
    rig.page->fDependencies[kEQEnable0] = {kURLFloatValue};
    rig.page->fDependencies[kTrim0] = {kURLFloatValue};
    rig.session.fServer.BeginTransactions();
    rig.V(kEQEnable0)->SetUIControlValue(1, 0, nullptr);
    // The second begin starts over instead of nesting, so the EQ message collected so far is lost
    // and a single complete closes the transaction.
    rig.session.fServer.BeginTransactions(); // drops what the first collected
    rig.V(kTrim0)->SetUIControlValue(0.5f, 0, nullptr);
    rig.session.fServer.Update(MakeGlobalID(1, 0, 0, 3), nullptr); // not on the page: nothing
    EXPECT_TRUE(rig.Bundles().empty()) << "nothing leaves before the transaction completes";
    rig.session.fServer.CompleteTransactions();
    rig.session.fServer.CompleteTransactions(); // closed already: nothing more
    auto bundles = rig.Bundles();
    ASSERT_EQ(1u, bundles.size());
    // The expected number is read back from the Value, so the test does not rely on 0.5 being held
    // exactly.
    EXPECT_EQ((std::vector<std::string>{F("/in/0/in/trm", rig.V(kTrim0)->GetUIControlValue())}),
              bundles[0].messages);

    rig.V(kEQEnable0)->SetUIControlValue(0, 0, nullptr);
    EXPECT_EQ(1u, rig.Bundles().size()) << "outside a transaction, a bundle per change";
}

TEST(OSCOutgoing, ATransactionThatOutgrowsItsBundleGoesOnInTheNextAndLosesNothing)
{
    OSCRig rig;
    rig.client->BeginTransaction();
    auto c = rig.Message("/long/address/of/a/meter/with/many/levels", 0.25f); // 44 + 4 + 4 + 4 = 56 bytes
    for (int i = 0; i < 200; ++i)
        rig.client->SendMessage(c);
    auto big = rig.Message("/big", 0); // 4 + 8 + 4 + 304 = 320 bytes
    big.fKind = OSC::SetValueCommand::kString;
    big.fText = U(std::string(300, 'x'));
    rig.client->SendMessage(big);
    auto huge = big; // larger than a whole bundle: cannot be sent, and is counted
    huge.fText = U(std::string(OSCDevice::kBufferSize, 'x'));
    // The oversized message sits between two that fit, which shows that dropping it neither ends
    // the transaction nor disturbs the one after it.
    rig.client->SendMessage(huge);
    rig.client->SendMessage(rig.Message("/", 0));
    rig.client->CompleteTransaction();
    auto bundles = rig.Bundles();
    // The first bundle has 8000 - 7968 = 32 bytes left, too few for another 56, so message 143
    // opens the second.
    ASSERT_EQ(2u, bundles.size());
    // 16 bytes of bundle head and 142 messages of 56 bytes fill the first bundle to 7968 bytes;
    // the rest of the transaction, in order, is the second.
    const std::size_t fit = (OSCDevice::kBufferSize - 16) / 56;
    ASSERT_EQ(fit, bundles[0].messages.size());
    EXPECT_EQ(16 + fit * 56, bundles[0].size);
    // 200 - 142 = 58 meter messages remain, plus "/big" and "/", which makes 60. "/big" is
    // therefore at index 58, right after the last meter message.
    ASSERT_EQ(200 - fit + 2, bundles[1].messages.size());
    EXPECT_EQ(F("/long/address/of/a/meter/with/many/levels", 0.25f), bundles[1].messages.front());
    EXPECT_EQ("/big s:" + std::string(300, 'x'), bundles[1].messages[200 - fit]);
    EXPECT_EQ("/ f:0", bundles[1].messages.back());
    for (auto const& b : bundles)
    {
        EXPECT_LE(b.size, OSCDevice::kBufferSize);
        EXPECT_EQ(1u, b.timeTag);
    }
    EXPECT_EQ(1u, rig.client->GetDroppedMessages());

    // Outside a transaction too, only what can never fit is left out.
    rig.client->SendMessage(huge);
    EXPECT_TRUE(rig.Bundles().empty() || rig.Messages().empty());
    // The count runs on over the client's life and is not reset by a new transaction: one from
    // before, one from here.
    EXPECT_EQ(2u, rig.client->GetDroppedMessages());
}

TEST(OSCOutgoing, APageGoesOutWholeInOneTransaction)
{
    OSCRig rig;
    const uint32_t stereo = MakeGlobalID(1, 0, 0, 7);
    rig.page->fDependencies[kTrim0] = {kURLFloatValue};
    // A single word can ask for the float and the radio buttons together. The float goes first,
    // then one message per button, 1 for the button whose value matches the current one and 0 for
    // the others.
    rig.page->fDependencies[kEQEnable0] = {kURLFloatValue | kURLRadioButton};
    rig.page->fRadioButtons[kEQEnable0] = {{0.0f, U("off")}, {1.0f, U("on")}};
    rig.page->fDependencies[0x01FF0002] = {kURLFloatValue}; // no such parameter: nothing
    auto* mux = new OSC::Multiplexor(rig.client);
    mux->fState[U("/meters")] = 1.0f;
    rig.page->fMultiplexors.push_back(mux);
    // The page's own flip message passes through the router too, so it is expected at
    // "/layout/flip". "/Dflip" has no mapping and keeps its address.
    rig.page->fRouter.AddOneWayMappingHostToClient(U("/flip"), U("/layout/flip"));
    auto* blank = new OSCBlankingWidget(rig.client);
    blank->SetOutputURL(U("/w"));
    rig.page->fWidgets.push_back(blank);
    rig.page->fOutputsShown = true;
    (void)stereo;
    rig.V(kEQEnable0)->SetUIControlValue(1, 0, nullptr);
    rig.Bundles();

    rig.client->SendAllParametersOnPage(rig.page);
    auto bundles = rig.Bundles();
    ASSERT_EQ(1u, bundles.size());
    // The order is part of what is checked: parameters, multiplexor state, the two flip messages,
    // then widgets. "/layout/flip" is 1 because fOutputsShown was set.
    EXPECT_EQ((std::vector<std::string>{F("/in/0/in/trm", rig.V(kTrim0)->GetUIControlValue()),
                                        F("/in/0/eq/en", 1), "/in/0/eq/en/off f:0", "/in/0/eq/en/on f:1",
                                        "/meters f:1", "/layout/flip f:1", "/Dflip f:0", "/w f:0"}),
              bundles[0].messages);
    rig.client->SendAllParametersOnPage(nullptr);
    EXPECT_TRUE(rig.Bundles().empty());
}

TEST(OSCOutgoing, UpdatesReachTheCurrentPageItsMultiplexorsAndWidgets)
{
    OSCRig rig;
    rig.page->fDependencies[kEQEnable0] = {kURLFloatValue | kURLRadioButton};
    rig.page->fRadioButtons[kEQEnable0] = {{0.0f, U("off")}, {1.0f, U("on")}};
    auto* max = new OSCMaxWidget(rig.client);
    // The widget depends on the first and second trims, and neither is in the page's
    // fDependencies. The update of the second trim can therefore reach the client through the
    // widget alone.
    max->SetDependencies(&rig.session.fModel, kTrim0, MakeGlobalID(1, 1, 0, 2));
    max->SetOutputURL(U("/max"));
    rig.page->fWidgets.push_back(max);

    rig.session.fServer.Update(kEQEnable0, nullptr);
    EXPECT_EQ((std::vector<std::string>{F("/in/0/eq/en", rig.V(kEQEnable0)->GetUIControlValue()),
                                        "/in/0/eq/en/off f:1", "/in/0/eq/en/on f:0"}),
              rig.Messages());
    rig.session.fServer.Update(kEQEnable0, rig.client);
    EXPECT_TRUE(rig.Bundles().empty()) << "the source is skipped";
    rig.session.fServer.Update(MakeGlobalID(1, 1, 0, 2), nullptr);
    EXPECT_EQ(1u, rig.Messages().size()) << "the widget follows the second trim";
    rig.session.fServer.Update(MakeGlobalID(1, 2, 0, 2), nullptr);
    EXPECT_TRUE(rig.Bundles().empty()) << "nobody shows the third trim";

    // Only the current page is served.
    auto* other = new OSCScriptedPage(rig.client);
    // Adding a page makes it the current one. The first page still lists the EQ parameter, but it
    // is no longer consulted.
    rig.client->AddPage(U("/q"), other);
    rig.session.fServer.Update(kEQEnable0, nullptr);
    EXPECT_TRUE(rig.Bundles().empty());
}

TEST(OSCOutgoing, BlankingAndRemappingGoPageByPage)
{
    OSCRig rig;
    auto* second = new OSCScriptedPage(rig.client);
    rig.client->AddPage(U("/a"), second); // "/a" sorts before "/p"; now the current page
    auto blank = rig.Message("/a/x", 0);
    // The list keeps its own copy, so changing blank below for the other page leaves this entry as
    // "/a/x" with a float of 0.
    second->fBlankingList.push_back(blank);
    blank.fAddress = U("/p/y");
    blank.fKind = OSC::SetValueCommand::kString;
    blank.fText = U("-");
    rig.page->fBlankingList.push_back(blank);
    rig.page->fRouter.AddOneWayMappingHostToClient(U("/p/y"), U("/routed")); // blanking is not routed

    rig.client->BlankEveryPage();
    auto bundles = rig.Bundles();
    // One bundle per page, in the order of the page addresses, and the page that is not current is
    // blanked as well.
    ASSERT_EQ(2u, bundles.size());
    EXPECT_EQ((std::vector<std::string>{"/a/x f:0"}), bundles[0].messages);
    EXPECT_EQ((std::vector<std::string>{"/p/y s:-"}), bundles[1].messages);

    rig.session.fServer.ReMapChannels();
    bundles = rig.Bundles();
    ASSERT_EQ(3u, bundles.size()) << "two blanked pages, then the current page sent";
    EXPECT_EQ((std::vector<std::string>{"/flip f:0", "/Dflip f:0"}), bundles[2].messages);
    // Both pages were reset once over the two calls, whether current or not.
    EXPECT_EQ(1, second->fResets);
    EXPECT_EQ(1, rig.page->fResets);
}

TEST(OSCOutgoing, AWordCarriesOnePayloadChosenByTheValuesKind)
{
    OSCRig rig;
    const uint32_t name = MakeGlobalID(kSectionInput, 0, kPageStrip, 8); // a text Value
    ASSERT_NE(nullptr, rig.V(name));
    ASSERT_EQ(Value::kKindText, rig.V(name)->GetKind());
    const std::string text = S(rig.V(name)->GetString());
    const struct
    {
        uint32_t id;
        unsigned long word;
        // Expected messages, empty where the word asks for nothing the Value can give. A number
        // Value offers its float, else its display text under "/str"; a text Value answers only to
        // bit 0x0004, at its plain address.
        std::vector<std::string> sent;
    } cases[] = {
        {kEQEnable0, 0x0003, {F("/in/0/eq/en", 0)}},      // the float before the text
        {kEQEnable0, 0x0006, {"/in/0/eq/en/str s:0.00"}}, // the display text of a number
        {kEQEnable0, 0x0004, {}},                         // no text in a number Value
        {kEQEnable0, 0x0400, {}},                         // buttons only, and none on the page
        {name, 0x0007, {"/in/0/in/kInputLongName s:" + text}},
        {name, 0x0003, {}},
    };
    for (auto const& c : cases)
    {
        rig.client->SendParameter(c.id, {c.word}, false);
        // Messages() also empties the capture, so no case sees what an earlier one sent.
        EXPECT_EQ(c.sent, rig.Messages()) << std::hex << c.id << " " << c.word;
    }
}
