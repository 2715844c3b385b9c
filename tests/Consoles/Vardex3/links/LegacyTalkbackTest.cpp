// Talkback, listenback, meters, presets, phones, the active bus and the texts of the earlier
// FireWire link, on the real driver plug-in.
#include "ConsoleErrors.h"
#include "LegacyLinkRig.h"

#include "support/TextHelpers.h"

using namespace legacyrig;
using testsupport::S;

namespace
{
// Builds the id of an output parameter. The channel is a single output channel, not a pair, so
// output pair 3 is addressed by its even channel 6, and pair 7 by channel 14.
constexpr uint32_t Output(uint32_t channel, uint32_t page, uint32_t parameter)
{
    return MakeGlobalID(kSectionOutput, channel, page, parameter);
}

// Starts from a text that no parameter is expected to answer. An id the link does not answer
// therefore reads "unchanged", which can be told from an answer that is an empty string.
std::string TextOf(CoreDeviceMacFWLegacy& link, uint32_t id)
{
    UString text(UString("unchanged", UString::kOneByteEncoding));
    link.GetValueByParamID(id, text);
    return S(text);
}

// The earlier audio interfaces count their output pairs from 1 in the talkback interface, the
// video interfaces from 0; either way output pair 3 is the one switched, and read back.
TEST(LegacyTalkback, OutputPairsAreNumberedPerApiType)
{
    const struct Case
    {
        const char* name;
        DevType type;
    } cases[] = {{.name = "Orvo Zozovoz2", .type = 2}, {.name = "Orvo Zel3", .type = 8}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        LegacyLinkRig rig(c.name, c.type);
        // Channel 6 is pair 3 for talkback and channel 10 is pair 5 for listenback. The two pairs
        // differ so that a mix-up of the two arrays shows.
        rig.Edit(Output(6, kPageMaster, 2), 1.0f);
        rig.Edit(Output(10, kPageMaster, 3), 1.0f);
        // All 16 slots are compared, not just the expected one. Counting pairs from the wrong base
        // for the type would switch a neighbour such as slot 2 or 4 and fail here.
        for (unsigned i = 0; i < 16; ++i)
        {
            EXPECT_EQ(rig.iface.fTalkback.fTalkbackOutputs[i], i == 3 ? 1u : 0u) << i;
            EXPECT_EQ(rig.iface.fTalkback.fListenbackOutputs[i], i == 5 ? 1u : 0u) << i;
        }
        // The opposite direction: the interface's own state is changed without the link, with
        // talkback moved from pair 3 to pair 7, which is channel 14. The link's values are
        // compared only after the tick that lets it read this state.
        rig.iface.fTalkback.fTalkbackOutputs[3] = 0;
        rig.iface.fTalkback.fTalkbackOutputs[7] = 1;
        rig.iface.fTalkback.fTalkbackInput = 9;
        rig.iface.fTalkback.fListenbackDimLevel = 100;
        rig.Tick();
        EXPECT_EQ(rig.Number(Output(6, kPageMaster, 2)), 0.0f);
        EXPECT_EQ(rig.Number(Output(14, kPageMaster, 2)), 1.0f);
        EXPECT_EQ(rig.Number(TalkbackParam(22)), 9.0f);
        EXPECT_EQ(rig.Number(TalkbackParam(25)), 100.0f);
    }
}

TEST(LegacyTalkback, SwitchesGoThroughTheDeviceProperties)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    rig.Edit(TalkbackParam(28), 1.0f); // link talkback and listenback
    rig.Edit(TalkbackParam(26), 1.0f);
    using Set = std::pair<AudioDevicePropertyID, uint32_t>;
    // The comparison covers order and number. The link switch goes out first, then talkback, and
    // there is no third set for listenback: its value below comes from the link between the two,
    // not from a request of its own.
    EXPECT_EQ(rig.sound.fSets, (std::vector<Set>{{PropertyCode("MTbl"), 1}, {PropertyCode("Mtbc"), 1}}));
    EXPECT_EQ(rig.Number(TalkbackParam(27)), 1.0f) << "with the link on, listenback follows talkback";

    // The read-back: the state word says what is on, when it is valid.
    rig.sound.SetTalkbackWords(1, 0, 1, 0);
    // The first word marks the answer as valid. Of the other three only the third is set here, and
    // only listenback (27) reads as on, so that is the word behind it.
    rig.Tick();
    EXPECT_EQ(rig.Number(TalkbackParam(26)), 0.0f);
    EXPECT_EQ(rig.Number(TalkbackParam(27)), 1.0f);
    EXPECT_EQ(rig.Number(TalkbackParam(28)), 0.0f);
    rig.sound.SetTalkbackWords(0, 1, 1, 1);
    rig.Tick();
    EXPECT_EQ(rig.Number(TalkbackParam(27)), 0.0f) << "an invalid state reads as off";
    // An answer shorter than the four words reads as off too, even where its words say on.
    rig.sound.SetTalkbackWords(1, 1, 1, 1);
    // Cutting the answer to eight bytes keeps the first words, so it still claims to be valid.
    // Only the check of its length can make the three values read as off.
    rig.sound.fGets[PropertyCode("Mgtb")].resize(8);
    rig.Tick();
    EXPECT_EQ(rig.Number(TalkbackParam(26)), 0.0f) << "a short answer reads as off";
    EXPECT_EQ(rig.Number(TalkbackParam(27)), 0.0f);
    EXPECT_EQ(rig.Number(TalkbackParam(28)), 0.0f);

    // Clearing the clip indicators: a property set whose refusal is ignored.
    rig.link->SetValueByParamID(DeviceParam(3), 1.0f, 0);
    // The value 1 given to the parameter is not passed on; the property is set with 0.
    EXPECT_EQ(rig.sound.fSets.back(), (Set{PropertyCode("Mclc"), 0}));

    // A refused switch raises and leaves the value.
    rig.sound.fSetStatus = PropertyCode("nope");
    EXPECT_NO_THROW(rig.link->SetValueByParamID(DeviceParam(3), 1.0f, 0));
    EXPECT_THROW(rig.link->SetValueByParamID(TalkbackParam(26), 1.0f, 0), OrvoOSErr);
    EXPECT_EQ(rig.Number(TalkbackParam(26)), 0.0f);
}

TEST(LegacyMeters, TheActiveBusIsMeteredWithItsOutput)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    rig.iface.PanelBus(2, 0x8000, 0x03);
    // The first tick lets the link read bus 2's output assignment. The meter request of the second
    // tick has to carry that assignment, 3, together with the bus made active in between.
    rig.Tick();
    rig.link->SetValueByParamID(DeviceParam(1), 2.0f, 0);
    rig.iface.fLevels.fInputLevels[4] = 0x1234;
    rig.iface.fLevels.fLeftOutputLevel = 77;
    rig.iface.fLevels.fRightOutputLevel = 78;
    rig.Tick();
    EXPECT_EQ(rig.iface.fLastMeterRequest.fMixBus, 2u);
    EXPECT_EQ(rig.iface.fLastMeterRequest.fOutputAssignment, 3u);
    EXPECT_EQ(rig.Number(BusInput(2, 4, 10)), float(0x1234));
    EXPECT_EQ(rig.Number(MixBus(2, 4)), 77.0f);
    EXPECT_EQ(rig.Number(MixBus(2, 5)), 78.0f);
    EXPECT_EQ(rig.Number(DeviceParam(1)), 2.0f);

    // A bus number that the link does not accept leaves the active bus as it was, here 2.
    rig.link->SetActiveBus(16);
    EXPECT_EQ(rig.link->GetActiveBus(), 2);
}

// The active bus and the phones choice are kept per interface.
TEST(LegacyMeters, TheActiveBusIsKeptForTheNextStart)
{
    {
        // The inner scope destroys the first link before the second one starts. Both rigs get the
        // same last argument, so the second finds what the first one kept.
        LegacyLinkRig rig("Orvo Molvan", 4, true, true, "kept-molvan");
        rig.link->SetActiveBus(3);
    }
    LegacyLinkRig rig("Orvo Molvan", 4, true, true, "kept-molvan");
    EXPECT_EQ(rig.link->GetActiveBus(), 3);
}

// A driver that fails to flush its settings while the link goes still gets its client removed,
// and the link's own settings are kept.
TEST(LegacyMeters, AFailedFlushDoesNotStopTheLinksDestruction)
{
    {
        LegacyLinkRig rig("Orvo Zel3", 8, true, true, "flush-fails");
        rig.link->SetActiveBus(5);
        rig.driver->fFailFlush = true;
        // The link is destroyed by hand while the rig lives on, so that the sound system's list of
        // listeners can still be examined. An empty list shows that the clean-up went on past the
        // failed flush.
        EXPECT_NO_THROW(rig.link.reset());
        EXPECT_TRUE(rig.sound.fListeners.empty());
    }
    LegacyLinkRig rig("Orvo Zel3", 8, true, true, "flush-fails");
    EXPECT_EQ(rig.link->GetActiveBus(), 5);
}

TEST(LegacyPresets, NamesFromTheRegistersAndNamesSaved)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    // Stores a preset name the way the registers hold it: 16 characters without a terminator, in
    // four quadlets of four. The array reference of size 17 makes the compiler reject a literal
    // that is not exactly 16 characters long.
    auto put = [&](unsigned preset, const char(&text)[17])
    {
        for (unsigned q = 0; q < 4; ++q)
        {
            unsigned word = 0;
            // The first character ends up in the top byte, so "Drum" becomes 0x4472756D. The cast
            // keeps a character above 127 from being sign-extended over the bytes already placed.
            for (unsigned c = 0; c < 4; ++c)
                word = word << 8 | uint8_t(text[4 * q + c]);
            rig.driver->fQuadlets[0xF0005000 + 16 * preset + 4 * q] = word;
        }
    };
    // Names are padded with spaces, which are cut off at the end only: the inner spaces of "Live
    // Room 2" stay, a name of spaces alone becomes empty, and one that fills all 16 characters is
    // read whole.
    put(0, "Drums           ");
    put(1, "                ");
    put(2, "Live Room 2     ");
    put(3, "Sixteen chars ok");
    std::vector<UString> names;
    rig.link->GetPresetNames(names);
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(S(names[0]), "Drums");
    EXPECT_EQ(S(names[1]), "");
    EXPECT_EQ(S(names[2]), "Live Room 2");
    EXPECT_EQ(S(names[3]), "Sixteen chars ok");

    // This is the third quadlet of preset 2, at 0xF0005028, so presets 0 and 1 are complete when
    // the read fails. The vector still held 16 names from the call before; a size of 2 shows that
    // it is emptied first and then filled name by name.
    rig.driver->fFailQuadletAt = 0xF0005000 + 16 * 2 + 8;
    EXPECT_TRUE(ThrowsDriverError([&] { rig.link->GetPresetNames(names); }));
    EXPECT_EQ(names.size(), 2u) << "the names read before the failure stay";

    LegacyLinkRig zel("Orvo Zel3", 8);
    zel.link->GetPresetNames(names);
    EXPECT_EQ(names.size(), 4u);

    // An empty name is replaced by a numbered one that counts from 1, so preset index 2 becomes
    // "Preset 3". A long name is cut to 31 characters, which leaves the last of the 32 bytes for
    // the terminator. A character outside ASCII is sent as a space.
    const struct Save
    {
        const char* name;
        std::string sent;
    } saves[] = {
        {.name = "", .sent = "Preset 3"},
        {.name = "Mix A", .sent = "Mix A"},
        {.name = "A name much longer than the thirty-two bytes kept",
         .sent = "A name much longer than the thi"},
        {.name = "Caf\xE9", .sent = "Caf "},
    };
    for (Save const& s : saves)
    {
        SCOPED_TRACE(s.name);
        rig.link->SaveStateToPreset(2, UString(s.name, UString::kOneByteEncoding));
        ASSERT_FALSE(rig.driver->fSavedNames.empty());
        EXPECT_EQ(rig.driver->fSavedNames.back(), s.sent);
    }
    EXPECT_FALSE(rig.driver->fUnterminatedName);
}

TEST(LegacyPhones, TheMenuAndFollowingTheActiveMix)
{
    // The rig is left unsettled so that following can be chosen further down before any bus
    // assignment has been read. The menu has to answer in this state too.
    LegacyLinkRig rig("Orvo Zozovoz2", 2, /*follows=*/true, /*settle=*/false);
    AssignInfo info;
    ASSERT_TRUE(rig.link->GetNthPhonesAssignInfo(0, info));
    EXPECT_EQ(S(info.fName), "Follow Active Mix");
    EXPECT_EQ(info.fID, 255u);
    const struct Entry
    {
        unsigned long n;
        bool exists = false;
        const char* name = "";
        uint32_t id = 0;
    } entries[] = {
        {.n = 1, .exists = true, .name = "S/PDIF 1-2", .id = 1},
        {.n = 2, .exists = true, .name = "Analog 1-2", .id = 2},
        {.n = 6, .exists = true, .name = "Phones 1-2", .id = 6},
        {.n = 7, .exists = true, .name = "Main 1-2", .id = 7},
        {.n = 8, .exists = false},
    };
    for (Entry const& e : entries)
    {
        SCOPED_TRACE(e.n);
        AssignInfo entry;
        ASSERT_EQ(rig.link->GetNthPhonesAssignInfo(e.n, entry), e.exists);
        if (e.exists)
        {
            EXPECT_EQ(S(entry.fName), e.name);
            EXPECT_EQ(entry.fID, e.id);
        }
    }

    // Following the active mix before its assignment was read sends nothing.
    rig.link->SetPhonesAssign(255);
    EXPECT_TRUE(rig.link->GetFollowActiveMix());
    rig.Settle();
    // Picks the phones requests out of everything sent to the interface. Searching backwards from
    // position 0 can match only at the start, so this is a test for the prefix.
    auto phonesSent = [&]
    {
        std::vector<std::string> sent;
        for (std::string const& s : rig.iface.fSent)
            if (s.rfind("PhonesAssign", 0) == 0)
                sent.push_back(s);
        return sent;
    };
    EXPECT_TRUE(phonesSent().empty());
    // The active bus gets an output on the front panel: the phones follow.
    rig.iface.PanelBus(0, 0x8000, 0x04);
    rig.Tick();
    // Exactly one request goes out, carrying the active bus's assignment 4 and not 255. The link
    // still reports 255 as the choice, so it goes on following instead of settling on output 4.
    EXPECT_EQ(phonesSent(), std::vector<std::string>{"PhonesAssign=4"});
    EXPECT_EQ(rig.link->GetPhonesAssign(), 255u);
}

TEST(LegacyPhones, TheBriskoHDAbove96kHzShowsItsPhonesFirst)
{
    LegacyLinkRig rig("Orvo BriskoHD", 3);
    rig.iface.fRate = 192000;
    // The rate was changed after the link was built, so the link is told that its configuration
    // changed before its output table is read.
    rig.link->SetConfigChanged(0x4);
    // The phones pair stands in both of the first two rows, which moves "Analog 1-2" to row 2. Row
    // 4 is the last one, and asking for row 5 fails.
    const char* expected[] = {"Phones 1-2", "Phones 1-2", "Analog 1-2", "Analog 3-4", "Analog 5-6"};
    for (unsigned long n = 0; n < 5; ++n)
    {
        SCOPED_TRACE(n);
        AssignInfo info;
        ASSERT_TRUE(rig.link->GetNthOutputInfo(n, info));
        EXPECT_EQ(S(info.fName), expected[n]);
    }
    AssignInfo info;
    EXPECT_FALSE(rig.link->GetNthOutputInfo(5, info));
}

TEST(LegacyNames, OutputTableBusOutputsAndChannelTexts)
{
    // The answer is the first channel of a pair, so it is always even here. For types 8 and 9 it
    // is twice the row: row 15 gives 30. The other types put some pairs out of order, and
    // different rows may give the same channel, as rows 1 and 6 of type 7 both give 0.
    const struct Row
    {
        DevType type;
        unsigned long n, channel;
    } rows[] = {
        {.type = 8, .n = 0, .channel = 0},   {.type = 9, .n = 15, .channel = 30},
        {.type = 7, .n = 0, .channel = 2},   {.type = 7, .n = 1, .channel = 0},
        {.type = 7, .n = 6, .channel = 0},   {.type = 4, .n = 0, .channel = 12},
        {.type = 4, .n = 1, .channel = 0},   {.type = 4, .n = 7, .channel = 14},
        {.type = 4, .n = 11, .channel = 0},  {.type = 3, .n = 5, .channel = 0},
        {.type = 3, .n = 6, .channel = 10},  {.type = 2, .n = 0, .channel = 12},
        {.type = 2, .n = 10, .channel = 20}, {.type = 6, .n = 4, .channel = 8},
    };
    for (Row const& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.type) + " row " + std::to_string(r.n));
        EXPECT_EQ(CoreDeviceMacFWLegacy::OutputNameChannel(r.type, r.n), r.channel);
    }

    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    EXPECT_EQ(TextOf(*rig.link, MixBus(1, 10)), "Disabled");
    // Assignment 2 is "Analog 1-2" here, the same number and name as in the phones menu of this
    // interface.
    rig.Edit(MixBus(1, 1), 2);
    EXPECT_EQ(TextOf(*rig.link, MixBus(1, 10)), "Analog 1-2");
    EXPECT_EQ(TextOf(*rig.link, Input(0, 8)), "Analog 3")
        << "the sound system's name of channel 2, where input 0 plays";
    EXPECT_EQ(TextOf(*rig.link, Input(9, 12)), "Mic/Guitar");
    // On this type input 12 plays on channel 14. With the same shift of two, input 30 would land
    // on 32, one past the last channel, 31.
    EXPECT_EQ(TextOf(*rig.link, Input(30, 8)), "unchanged") << "no channel past the 32 of the interface";
    float number = -1;
    rig.link->GetValueByParamID(Input(9, 13), number);
    EXPECT_EQ(number, 2.0f);

    rig.link->SetValueByParamID(Input(0, 8), UString("Vox", UString::kOneByteEncoding));
    using Name = std::pair<UInt32, std::string>;
    // The sound system counts channels from 1, so channel 2 is named under number 3.
    EXPECT_EQ(rig.sound.fChannelNames, std::vector<Name>{Name(3, "Vox")}) << "mixer input 0 is channel 2";
}

TEST(LegacyNames, AUserSetInputNameIsReadBackAfterTheSoundSystemAnnouncesIt)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    const std::string published = TextOf(*rig.link, Input(0, 8));
    // These two checks protect the comparisons below. If the name were unanswered or already
    // "Vox", the test could pass without a rename having been seen.
    ASSERT_NE(published, "unchanged") << "the cache answers the sound system's name of channel 2";
    ASSERT_NE(published, "Vox");
    const std::string other = TextOf(*rig.link, Input(1, 8));
    const std::string abbreviated = TextOf(*rig.link, Input(0, 10));

    rig.link->SetValueByParamID(Input(0, 8), UString("Vox", UString::kOneByteEncoding));
    EXPECT_EQ(TextOf(*rig.link, Input(0, 8)), published) << "names are read from the cache, not per request";

    rig.sound.Fire(PropertyCode("lchn"));
    // Apart from the new name, the expected texts were taken before the rename, so the refresh
    // must change one of the four and leave the others alone.
    const struct Case
    {
        const char* what;
        unsigned long input, parameter;
        std::string text;
    } cases[] = {
        {.what = "the name set", .input = 0, .parameter = 8, .text = "Vox"},
        {.what = "its default stays", .input = 0, .parameter = 9, .text = published},
        {.what = "the abbreviation is of category and number",
         .input = 0,
         .parameter = 10,
         .text = abbreviated},
        {.what = "another input keeps its name", .input = 1, .parameter = 8, .text = other},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TextOf(*rig.link, Input(c.input, c.parameter)), c.text);
    }
}

TEST(LegacyNames, MixerInputsToSoundSystemChannels)
{
    // For types 3, 4 and 7 the rows stand on both sides of a jump in the numbering: type 3 maps
    // input 9 to 9 but input 10 to 12. Type 2 also moves its first inputs: 0 to 7 go to 2 to 9,
    // and 8 and 9 take channels 0 and 1.
    const struct Case
    {
        DevType type;
        long input, channel;
    } cases[] = {
        {.type = 2, .input = 0, .channel = 2},   {.type = 2, .input = 7, .channel = 9},
        {.type = 2, .input = 8, .channel = 0},   {.type = 2, .input = 9, .channel = 1},
        {.type = 2, .input = 10, .channel = 10}, {.type = 2, .input = 11, .channel = 11},
        {.type = 2, .input = 12, .channel = 14}, {.type = 3, .input = 9, .channel = 9},
        {.type = 3, .input = 10, .channel = 12}, {.type = 6, .input = 10, .channel = 12},
        {.type = 4, .input = 11, .channel = 11}, {.type = 4, .input = 12, .channel = 14},
        {.type = 7, .input = 7, .channel = 7},   {.type = 7, .input = 8, .channel = 10},
        {.type = 5, .input = 12, .channel = 12},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " input " + std::to_string(c.input));
        EXPECT_EQ(CoreDeviceMacFWLegacy::VardexInputToCoreAudio(c.type, c.input), c.channel);
    }

    // The Zel: the place among the enabled inputs (banks 0 and 2 of 4 enabled: 0-7 and 16-23).
    LegacyLinkRig rig("Orvo Zel3", 8);
    // Both bytes are 5, bits 0 and 2, so the same banks are enabled for inputs and outputs.
    rig.iface.fNumbers["AudioBankControlKey"] = 0x0505;
    rig.link->SetConfigChanged(0x4);
    // A bank has eight inputs. Input 16 opens bank 2 and has only the eight of bank 0 enabled
    // before it, so it becomes channel 8. Input 8 lies in the disabled bank 1 and gets 0xFFFF, the
    // mark for no channel.
    const long zel[][2] = {{0, 0}, {7, 7}, {16, 8}, {23, 15}, {8, 0xFFFF}};
    for (auto const& z : zel)
    {
        long channel = z[0];
        rig.link->ConvertVardexInputToCoreAudio(channel);
        EXPECT_EQ(channel, z[1]) << z[0];
    }
    ChannelStripMap& outputs = rig.link->GetOutputChannelStripMap();
    EXPECT_EQ(outputs.GetEnabledChannelStripCount(), 8u) << "output pairs of banks 0 and 2";
    // The output map counts pairs, four to a bank. Enabled pairs 0 to 3 are bank 0, so the enabled
    // pair at index 4 is the first of bank 2, which is pair 8.
    EXPECT_EQ(outputs.GetChannelFromEnabledChannel(4), 8u);
}

// The output texts read the output's optical mode, the input texts the input's.
TEST(LegacyNames, ChannelTypesFollowTheirDirectionsOpticalMode)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    // The two directions get different modes on purpose: a text that read the other direction's
    // mode would come out as the wrong one of the two names.
    rig.iface.fNumbers["OpticalInput"] = 2; // TOSLink in
    rig.iface.fNumbers["OpticalOutput"] = 0;
    rig.link->SetConfigChanged(0x4);
    EXPECT_EQ(TextOf(*rig.link, Output(14, 0, 6)), "ADAT");
    EXPECT_EQ(TextOf(*rig.link, Input(10, 12)), "TOSLink");
}
} // namespace
