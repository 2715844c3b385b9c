// The OSC widgets: what each follows and sends, and the toggle button rewriter.
#include "OSCRig.h"

#include "model/ChannelStripNames.h"

namespace
{
// Item 25 on a channel's strip page, the level these tests feed to the meters. MakeGlobalID packs
// the section, channel, page and item into one ID, so two channels differ only in the channel
// part.
constexpr uint32_t kPreMeter(uint32_t channel)
{
    return MakeGlobalID(kSectionInput, channel, kPageStrip, 25);
}
// The pair flag of a channel. The meter test sets it to fractions as well as to 0 and 1, because a
// widget has to decide from a float.
constexpr uint32_t kPair(uint32_t channel)
{
    return MakeGlobalID(kSectionInput, channel, kPageStrip, 7);
}

// Makes a widget that sends to the given address and puts it in the rig's page. Being in fWidgets
// is what lets a refresh of the whole page reach it, which the blanking test depends on.
template <class W> W* Widget(OSCRig& rig, char const* address)
{
    auto* w = new W(rig.client);
    w->SetOutputURL(U(address));
    rig.page->fWidgets.push_back(w);
    return w;
}
} // namespace

TEST(OSCWidgets, MetersAndMaximaFollowTheirValues)
{
    OSCRig rig;
    Device* model = &rig.session.fModel;
    auto* meter = Widget<OSCStereoLevelMeterWidget>(rig, "/m");
    meter->SetDependencies(model, kPreMeter(0), kPreMeter(1), kPair(0));
    auto* max = Widget<OSCMaxWidget>(rig, "/max");
    max->SetDependencies(model, kPreMeter(0), kPreMeter(1));
    auto* missing = Widget<OSCMaxWidget>(rig, "/none");
    // Channel 200 has no such Value in the model, so one of the two sources is absent. The later
    // Update must then send nothing, not even the level that does exist.
    missing->SetDependencies(model, kPreMeter(0), MakeGlobalID(kSectionInput, 200, 0, 25));
    std::vector<unsigned long> words;
    // FindDependency answers whether the widget follows an ID and fills in the words to send for
    // it. The level of channel 2 is refused because the meter was given channels 0 and 1 only.
    EXPECT_TRUE(meter->FindDependency(kPair(0), words));
    EXPECT_EQ((std::vector<unsigned long>{kURLFloatValue}), words);
    EXPECT_FALSE(meter->FindDependency(kPreMeter(2), words));

    rig.V(kPreMeter(0))->SetHardwareValue(0.25f, 0);
    rig.V(kPreMeter(1))->SetHardwareValue(0.75f, 0);
    // The widgets send the control value, not the hardware value that was set, so the expectation
    // is read back from the model instead of being written as 0.25 or 0.75.
    const float left = rig.V(kPreMeter(0))->GetUIControlValue();
    const float right = rig.V(kPreMeter(1))->GetUIControlValue();
    // If both levels came out equal, the cases below could not tell which of them was sent.
    ASSERT_LT(left, right);
    char expect[64];
    // The flag counts as stereo at 1.0 but not at 0.5: the first two cases show the left level
    // alone, the last one the right level, which is also the higher of the two.
    const struct
    {
        float flag;
        float shown;
    } cases[] = {{0.0f, left}, {0.5f, left}, {1.0f, right}};
    for (auto const& c : cases)
    {
        rig.V(kPair(0))->SetHardwareValue(c.flag, 0); // the pair switch's control value follows
        // The result is dropped on purpose. The call takes away whatever setting the flag has
        // sent, so that Messages below holds only what Update sends.
        rig.Bundles();
        ASSERT_EQ(c.flag, rig.V(kPair(0))->GetUIControlValue());
        meter->Update(0);
        std::snprintf(expect, sizeof expect, "/m f:%g", static_cast<double>(c.shown));
        EXPECT_EQ((std::vector<std::string>{expect}), rig.Messages()) << "stereo flag " << c.flag;
    }
    max->Update(0);
    std::snprintf(expect, sizeof expect, "/max f:%g", static_cast<double>(right));
    EXPECT_EQ((std::vector<std::string>{expect}), rig.Messages());
    missing->Update(0);
    EXPECT_TRUE(rig.Bundles().empty()) << "a missing value: nothing";
    // The defaults are sent without looking at the Values: both widgets report 0 although their
    // levels are still above it.
    meter->SendDefaults();
    max->SendDefaults();
    EXPECT_EQ((std::vector<std::string>{"/m f:0", "/max f:0"}), rig.Messages());
}

TEST(OSCWidgets, NamesFollowTheirStrip)
{
    OSCRig rig;
    // Pairs inputs 2 and 3. The widget below is given channel 3, the second of the pair, and must
    // still follow channel 2.
    rig.session.fLink.PairInputs(2);
    Device* model = &rig.session.fModel;
    auto* name = Widget<OSCStereoNameWidget>(rig, "/name");
    name->SetChannel(model, 3, false);
    OSCDependencyMap expected;
    // Items 8, 9 and 13 are followed on both channels of the pair, but item 12 and the pair flag
    // only on the widget's own channel 3. Each of them asks for the same word, 0x201.
    for (uint32_t id : {kPair(3), MakeGlobalID(1, 2, 0, 8), MakeGlobalID(1, 3, 0, 8),
                        MakeGlobalID(1, 2, 0, 9), MakeGlobalID(1, 3, 0, 9), MakeGlobalID(1, 2, 0, 13),
                        MakeGlobalID(1, 3, 0, 13), MakeGlobalID(1, 3, 0, 12)})
    {
        std::vector<unsigned long> words;
        EXPECT_TRUE(name->FindDependency(id, words)) << std::hex << id;
        EXPECT_EQ((std::vector<unsigned long>{0x201}), words);
    }
    std::vector<unsigned long> words;
    EXPECT_FALSE(name->FindDependency(MakeGlobalID(1, 3, 0, 10), words));

    UString text;
    // The expected text comes from the model's own naming function with the same channel and
    // options, so this checks that the widget passes that name on unchanged.
    GetStereoNameWithIOID(model, 3, false, kAppendStereoIndexAlways, kIncludeNone, text);
    name->Update(0);
    EXPECT_EQ((std::vector<std::string>{"/name s:" + S(text)}), rig.Messages());
    name->SendDefaults();
    EXPECT_EQ((std::vector<std::string>{"/name s:-"}), rig.Messages());

    auto* outputs = Widget<OSCStereoNameWidget>(rig, "/out");
    // With true as the last argument the followed IDs lie in section 4 instead of 1. Item 7 is
    // followed on the partner channel 5, item 6 on channel 4 itself but not on 5.
    outputs->SetChannel(model, 4, true);
    EXPECT_TRUE(outputs->FindDependency(MakeGlobalID(4, 5, 0, 7), words));
    EXPECT_TRUE(outputs->FindDependency(MakeGlobalID(4, 4, 0, 6), words));
    EXPECT_FALSE(outputs->FindDependency(MakeGlobalID(4, 5, 0, 6), words));

    auto* bus = Widget<OSCBusOutputNameWidget>(rig, "/bus");
    bus->SetBusID(model, 1);
    EXPECT_TRUE(bus->FindDependency(MakeGlobalID(3, 1, 0, 1), words));
    // The vector still holds words from the earlier calls, so an exact match also shows that
    // FindDependency replaces the contents and does not append.
    EXPECT_EQ((std::vector<unsigned long>{0}), words);
    EXPECT_TRUE(bus->FindDependency(MakeGlobalID(3, 1, 0, 10), words));
    EXPECT_EQ((std::vector<unsigned long>{kURLStringValue}), words);
    bus->SendDefaults();
    EXPECT_EQ((std::vector<std::string>{"/bus s:--"}), rig.Messages());
    Value* outputName = rig.V(MakeGlobalID(3, 1, 0, 10));
    ASSERT_NE(nullptr, outputName);
    bus->Update(0);
    EXPECT_EQ((std::vector<std::string>{"/bus s:" + S(outputName->GetString())}), rig.Messages());
    bus->SetBusID(model, 200); // no such bus: nothing
    bus->Update(0);
    EXPECT_TRUE(rig.Bundles().empty());
}

TEST(OSCWidgets, BlankingWidgetsAreReachedOnlyByRefreshesAndSwitches)
{
    OSCRig rig;
    auto* blank = Widget<OSCBlankingWidget>(rig, "/b");
    std::vector<unsigned long> words;
    // The widget follows no ID, which is why the server update of a level below causes no message.
    EXPECT_FALSE(blank->FindDependency(0, words));
    rig.session.fServer.Update(kPreMeter(0), nullptr);
    EXPECT_TRUE(rig.Bundles().empty());
    rig.client->SendAllParametersOnPage(rig.page);
    // The refresh sends the two flip messages before those of the widgets in the page's list.
    EXPECT_EQ((std::vector<std::string>{"/flip f:0", "/Dflip f:0", "/b f:0"}), rig.Messages());
}

TEST(OSCWidgets, ATogglePressAltersItsStateAndShowsIt)
{
    OSCRig rig;
    OSCToggleButtonPreprocessingWidget toggle(rig.client);
    toggle.SetURLs(U("/in"), U("/out"), U("/fb"));
    OSC::SetValueCommand out;
    // A marker address: if Process refuses a message, the caller's command must come back
    // unchanged.
    out.fAddress = U("/untouched");
    EXPECT_FALSE(toggle.Process(rig.Message("/in", 0.0f), out)) << "a release";
    EXPECT_FALSE(toggle.Process(rig.Message("/other", 1.0f), out));
    EXPECT_EQ("/untouched", S(out.fAddress));
    EXPECT_TRUE(rig.Bundles().empty());

    // A press at the input address is rewritten into a command for the output address, carrying
    // the new state and not the 1 that the button sent.
    EXPECT_TRUE(toggle.Process(rig.Message("/in", 1.0f), out));
    EXPECT_EQ("/out", S(out.fAddress));
    EXPECT_EQ(0.0f, out.fValue) << "starts on, so the first press turns it off";
    EXPECT_EQ(OSC::SetValueCommand::kFloat, out.fKind);
    EXPECT_TRUE(toggle.Process(rig.Message("/in", 1.0f), out));
    EXPECT_EQ(1.0f, out.fValue);
    // One feedback message for each accepted press, with the same value as the command. The
    // release and the foreign address added none.
    EXPECT_EQ((std::vector<std::string>{"/fb f:0", "/fb f:1"}), rig.Messages());
    // The second press left the toggle on, so a third press alone would give 0. Getting 1 shows
    // that SetState replaced the stored state.
    toggle.SetState(false);
    EXPECT_TRUE(toggle.Process(rig.Message("/in", 1.0f), out));
    EXPECT_EQ(1.0f, out.fValue);
}
