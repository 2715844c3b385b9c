// The Glendo and Fenno link's read side on the real driver plug-in: the mixer-state poll, meters
// with the pair gain law, talkback, phones, presets and channel names.
#include "GlendoLinkRig.h"

#include <cmath>

using namespace glendorig;
using testsupport::S;

namespace
{
// A view that counts what its value tells it.
class CountingView : public UIControl
{
public:
    int fCalls = 0;
    void SetValue(Value*, float) override { ++fCalls; }
};

TEST(GlendoPoll, APanelPairIsJoinedAndRemappedOnce)
{
    // The second tick sees the same pair again and must not remap once more, which is why fRemaps
    // is compared with exactly 1. The pair is asked for from both sides: through its right channel
    // 3 in the strip map and through its left channel 2 in the parameter.
    GlendoRig rig;
    rig.iface.PanelOptions(2, 0x01, 0);
    rig.iface.PanelOptions(3, 0x01, 0);
    rig.Tick();
    rig.Tick();
    EXPECT_TRUE(rig.link->GetInputChannelStripMap().IsInputStereoPair(3));
    EXPECT_EQ(rig.Number(Input(2, 7)), 1.0f);
    EXPECT_EQ(rig.controller.fRemaps, 1);

    // The pan display of a pair: the left channel is broadcast, the right one is not.
    CountingView left, right;
    // The views live on the stack and are declared after the rig, so they die before it. The
    // values must let go of them at the end of the test, or they would keep pointers to dead views
    // while the rig is torn down.
    rig.Find(BusInput(0, 2, 8))->SetUIControl(&left);
    rig.Find(BusInput(0, 3, 8))->SetUIControl(&right);
    rig.iface.Panel(0, 2).fBalance = 20;
    rig.iface.Panel(0, 3).fBalance = 20;
    rig.Tick();
    EXPECT_GT(left.fCalls, 0);
    EXPECT_EQ(right.fCalls, 0);
    float value = 0;
    unsigned long type = 0;
    // The right channel did take the new balance; it is the broadcast that is held back. A call
    // count of zero could also mean that the poll had skipped the channel, so value and type are
    // read from the parameter itself.
    rig.Find(BusInput(0, 3, 8))->GetHardwareValueWithType(value, type);
    EXPECT_EQ(value, 20.0f);
    EXPECT_EQ(type, CoreDeviceGlendo::kPanTypeBalance);
    rig.Find(BusInput(0, 2, 8))->DisconnectUIControl(&left);
    rig.Find(BusInput(0, 3, 8))->DisconnectUIControl(&right);
}

TEST(GlendoPoll, FieldsOfTheStateReachTheirValues)
{
    GlendoRig rig(true);
    rig.iface.PanelOptions(1, 0x02 | 0x04 | 0x08, 33);
    rig.iface.PanelGlobal(1u << 16, true); // mix return
    rig.iface.Panel(2, 4) = VardexChannel{.fVolume = 0x1234,
                                          .fPan = 10,
                                          .fFlags = 3,
                                          .fBalance = 70,
                                          .fWidth = 80,
                                          .fStereoFlags = 1,
                                          .fReserved = 0};
    rig.iface.Panel(2, 5).fStereoFlags = 1; // the preference of a pair's channels is one value
    rig.iface.PanelBus(3, 0x4000, 0x12);    // output 2, muted
    rig.Tick();
    EXPECT_EQ(rig.Number(Input(1, 2)), 33.0f);
    EXPECT_EQ(rig.Number(Input(1, 21)), 1.0f);
    EXPECT_EQ(rig.Number(Input(1, 3)), 1.0f);
    EXPECT_EQ(rig.Number(Input(1, 6)), 1.0f);
    EXPECT_EQ(rig.Number(DeviceParam(7)), 1.0f);
    EXPECT_EQ(rig.Number(BusInput(2, 4, 4)), float(0x1234));
    EXPECT_EQ(rig.Number(BusInput(2, 4, 9)), float(0x1234));
    EXPECT_EQ(rig.Number(BusInput(2, 4, 3)), 10.0f);
    EXPECT_EQ(rig.Number(BusInput(2, 4, 1)), 1.0f);
    EXPECT_EQ(rig.Number(BusInput(2, 4, 2)), 1.0f);
    EXPECT_EQ(rig.Number(BusInput(2, 4, 7)), 1.0f);
    EXPECT_EQ(rig.Number(MixBus(3, 2)), 1.0f);
    EXPECT_EQ(rig.Number(MixBus(3, 3)), float(0x4000));
    EXPECT_EQ(rig.link->GetLastState().fBuses[3].fFlags, 0x12);

    // A failed read leaves everything as it was.
    rig.iface.fFailStateRead = true;
    // Trim 5 waits on the panel behind the failing read. Had the poll applied it, the 33 from the
    // first tick would be gone.
    rig.iface.PanelOptions(1, 0, 5);
    EXPECT_EQ(rig.link->PollVardexState(), 0);
    EXPECT_EQ(rig.Number(Input(1, 2)), 33.0f);
}

// The instrument switch sets the trim's maximum: Glendo 22, Fenno 18 on inputs 0-1 and 22 on 2-3;
// 60 when off.
TEST(GlendoPoll, TheInstrumentSwitchChangesTheTrimMaximum)
{
    const struct Case
    {
        bool fenno;
        unsigned input;
        float on, off;
    } cases[] = {
        {.fenno = false, .input = 0, .on = 22, .off = 60},
        {.fenno = false, .input = 1, .on = 22, .off = 60},
        {.fenno = true, .input = 0, .on = 18, .off = 60},
        {.fenno = true, .input = 3, .on = 22, .off = 60},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.fenno ? "Fenno" : "Glendo") << " input " << c.input);
        // A fresh rig for each case, since the kind of interface is chosen when the rig is built
        // and no option bit may carry over from the case before.
        GlendoRig rig(c.fenno);
        Value* trim = rig.Find(Input(c.input, 2));
        ASSERT_NE(trim, nullptr);
        CountingView view;
        trim->SetUIControl(&view);
        rig.iface.PanelOptions(c.input, 0x10, 0);
        rig.Tick();
        EXPECT_EQ(rig.Number(Input(c.input, 23)), 1.0f);
        EXPECT_EQ(trim->GetMaxValue(), c.on);
        EXPECT_GT(view.fCalls, 0) << "the trim is broadcast";
        rig.iface.PanelOptions(c.input, 0x00, 0);
        rig.Tick();
        EXPECT_EQ(trim->GetMaxValue(), c.off);
        trim->DisconnectUIControl(&view);
    }
}

// Pair meters through the gain law at volume 128: width 128 keeps each level, width 0 shows the
// power sum at 0.7071, a balance at 0 silences the right side.
TEST(GlendoMeters, PairsAreMeteredAsTheMixHearsThem)
{
    GlendoRig rig;
    rig.iface.fLevels.fInputLevels[0] = 0x4000;
    rig.iface.fLevels.fInputLevels[1] = 0x2000;
    rig.iface.fLevels.fLeftOutputLevel = 77;
    rig.iface.fLevels.fRightOutputLevel = 78;
    rig.Tick();
    EXPECT_EQ(rig.Number(BusInput(0, 0, 10)), float(0x4000)) << "unpaired inputs show their own levels";
    EXPECT_EQ(rig.Number(BusInput(0, 1, 10)), float(0x2000));
    EXPECT_EQ(rig.Number(MixBus(0, 4)), 77.0f);
    EXPECT_EQ(rig.Number(MixBus(0, 5)), 78.0f);

    // Parameter 7 of input 0 joins inputs 0 and 1, so from here on both meters go through the gain
    // law instead of showing their own levels.
    rig.Send(Input(0, 7), 1.0f);
    rig.Tick();
    // The expected levels repeat the integer steps of the law, so they can be compared exactly. In
    // the first row the left side gives 4096 * 16384 >> 7 = 524288, times 512 is 268435456, whose
    // root is 16384, the 0x4000 that went in. At width 0 the gain is 11585, about 0.7071 of 16384:
    // the sides give 370720 and 92680, and the root of their sum times 512 is about 15403 on both
    // meters.
    const struct Case
    {
        float preference, balance, width;
        float left, right;
    } cases[] = {
        // dL = 0x4000^2 >> 16 = 4096, dR = 1024.
        {.preference = 1,
         .balance = 64,
         .width = 128,
         .left = std::sqrt(float((4096 * 16384 >> 7) * 512)),
         .right = std::sqrt(float((1024 * 16384 >> 7) * 512))},
        {.preference = 1,
         .balance = 64,
         .width = 0,
         .left = std::sqrt(float(uint64_t((4096 * 11585 >> 7) + (1024 * 11585 >> 7)) * 512)),
         .right = std::sqrt(float(uint64_t((4096 * 11585 >> 7) + (1024 * 11585 >> 7)) * 512))},
        {.preference = 0,
         .balance = 0,
         .width = 128,
         .left = std::sqrt(float((4096 * 16384 >> 7) * 512)),
         .right = 0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "preference " << c.preference << " balance " << c.balance << " width " << c.width);
        // The three values are set on the left channel alone and still decide both meters. The
        // meters are refreshed without a poll, so nothing from the panel comes between setting and
        // reading.
        rig.Find(BusInput(0, 0, 7))->SetHardwareValue(c.preference, 0);
        rig.Find(BusInput(0, 0, 5))->SetHardwareValue(c.balance, 0);
        rig.Find(BusInput(0, 0, 6))->SetHardwareValue(c.width, 0);
        rig.link->UpdateLevelMeters();
        EXPECT_EQ(rig.Number(BusInput(0, 0, 10)), c.left);
        EXPECT_EQ(rig.Number(BusInput(0, 1, 10)), c.right);
    }
    // Width 128 shows the level up to truncation; width 0 the power sum at 0.7071.
    EXPECT_NEAR(cases[0].left, 0x4000, 2);
    EXPECT_NEAR(cases[1].left, std::sqrt(0.70710678 * (16384.0 * 16384 + 8192.0 * 8192)), 4);
}

TEST(GlendoTalkback, PollSwitchesAndOutputs)
{
    GlendoRig rig;
    rig.iface.fTalkback.fTalkbackInput = 4;
    rig.iface.fTalkback.fListenbackInput = kTalkbackNoInput;
    rig.iface.fTalkback.fTalkbackDimLevel = 90;
    rig.iface.fTalkback.fListenbackOutputs[3] = 1;
    rig.sound.SetTalkbackWords(1, 1, 0, 1);
    rig.Tick();
    EXPECT_EQ(rig.Number(TalkbackParam(22)), 4.0f);
    EXPECT_EQ(rig.Number(TalkbackParam(23)), float(kTalkbackNoInput));
    EXPECT_EQ(rig.Number(TalkbackParam(24)), 90.0f);
    EXPECT_EQ(rig.Number(TalkbackParam(26)), 1.0f);
    EXPECT_EQ(rig.Number(TalkbackParam(27)), 0.0f);
    EXPECT_EQ(rig.Number(TalkbackParam(28)), 1.0f);
    // The listenback outputs are kept by pair: entry 3 shows on strip 2 * 3 = 6.
    EXPECT_EQ(rig.Number(Output(6, kPageMaster, 3)), 1.0f);

    // With the link on, talkback on also turns listenback on in the model, without writing it.
    rig.Send(TalkbackParam(26), 0.0f);
    // The poll had already left talkback on, so the step to 0 before this one is what makes it a
    // change.
    rig.Send(TalkbackParam(26), 1.0f);
    using Set = std::pair<AudioDevicePropertyID, uint32_t>;
    EXPECT_EQ(rig.sound.fSets, (std::vector<Set>{{PropertyCode("Mtbc"), 0}, {PropertyCode("Mtbc"), 1}}));
    EXPECT_EQ(rig.Number(TalkbackParam(27)), 1.0f);

    // A refused switch raises before any parameter changes.
    rig.sound.fSetStatus = PropertyCode("nope");
    // The property is written before the model is touched, so when the sound system answers with
    // an error the exception leaves parameter 28 at the 1 it had.
    EXPECT_THROW(rig.link->SetTbLinkEnable(false), OrvoOSErr);
    EXPECT_EQ(rig.Number(TalkbackParam(28)), 1.0f);
}

// The phones rows: codes 2, 6, 7, 1 for output strips and buses 0 to 3.
TEST(GlendoPhones, TheMenuAndFollowingTheActiveMix)
{
    GlendoRig rig;
    AssignInfo info;
    ASSERT_TRUE(rig.link->GetNthPhonesAssignInfo(0, info));
    EXPECT_EQ(S(info.fName), "Follow Active Mix");
    EXPECT_EQ(info.fID, 255u);
    EXPECT_EQ(info.fChecked, 0u);
    const uint32_t codes[4] = {2, 6, 7, 1};
    for (unsigned k = 0; k < 4; ++k)
    {
        AssignInfo row;
        ASSERT_TRUE(rig.link->GetNthPhonesAssignInfo(k + 1, row)) << k;
        EXPECT_EQ(row.fID, codes[k]) << k;
        EXPECT_EQ(S(row.fName), rig.Text(Output(2 * k, 0, 5))) << k;
    }
    EXPECT_FALSE(rig.link->GetNthPhonesAssignInfo(5, info));
    rig.iface.fNumbers["PhonesAssign"] = 2;
    ASSERT_TRUE(rig.link->GetNthPhonesAssignInfo(1, info));
    EXPECT_EQ(info.fChecked, 1u) << "selected when the driver reports its code";

    // Picks out the phones sends and then empties the whole record, so each call sees just what
    // was sent since the one before. Without that the second PhonesAssign=7 below could not be
    // told from the first.
    auto phonesSent = [&]
    {
        std::vector<std::string> sent;
        for (std::string const& s : rig.iface.fSent)
            if (s.rfind("PhonesAssign", 0) == 0)
                sent.push_back(s);
        rig.iface.fSent.clear();
        return sent;
    };
    rig.link->SetActiveBus(1);
    // 255 is not sent itself: it turns following on, and the commit sends the code of the active
    // bus, 6 for bus 1. Reading the assignment back still gives 255.
    rig.link->SetPhonesAssign(255);
    rig.link->CommitChanges(true);
    EXPECT_EQ(phonesSent(), std::vector<std::string>{"PhonesAssign=6"});
    EXPECT_EQ(rig.link->GetPhonesAssign(), 255u);
    rig.link->SetActiveBus(2);
    rig.link->CommitChanges(true);
    EXPECT_EQ(phonesSent(), std::vector<std::string>{"PhonesAssign=7"});
    // An output-assignment change of the active bus on the interface sends the row again.
    rig.iface.PanelBus(2, 0x8000, 0x03);
    // The poll has to see the change before the commit can send anything for it. The code is 7
    // again because bus 2 is still active, so skipping a code equal to the last one sent would
    // break this.
    rig.Tick();
    rig.link->CommitChanges(true);
    EXPECT_EQ(phonesSent(), std::vector<std::string>{"PhonesAssign=7"});
    rig.link->SetPhonesAssign(1);
    EXPECT_FALSE(rig.link->GetFollowActiveMix());

    // Without phones support only the follow flag is kept.
    GlendoRig plain(false, 3);
    EXPECT_EQ(plain.link->GetPhonesAssign(), 0u);
    plain.link->SetPhonesAssign(255);
    plain.link->CommitChanges(true);
    EXPECT_TRUE(plain.link->GetFollowActiveMix());
    for (std::string const& s : plain.iface.fSent)
        EXPECT_NE(s.rfind("PhonesAssign", 0), 0u) << s;
}

TEST(GlendoPresets, NamesFromTheRegistersAndNamesSaved)
{
    GlendoRig rig;
    // Writes a name as the registers hold it: 16 characters in four quadlets, the first character
    // in the top byte. "Drum" becomes 0x4472756D at 0xF0005000, and preset 1 starts 16 bytes
    // further on. The array type takes literals of exactly 16 characters, so a shorter name has to
    // be padded with blanks.
    auto put = [&](unsigned preset, const char(&text)[17])
    {
        for (unsigned q = 0; q < 4; ++q)
        {
            unsigned word = 0;
            for (unsigned c = 0; c < 4; ++c)
                word = word << 8 | uint8_t(text[4 * q + c]);
            rig.driver->fQuadlets[0xF0005000 + 16 * preset + 4 * q] = word;
        }
    };
    put(0, "Drums           ");
    put(1, "                ");
    std::vector<UString> names;
    rig.link->GetPresetNames(names);
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(S(names[0]), "Drums");
    EXPECT_EQ(S(names[1]), "");

    // An empty name is replaced by one counted from 1, so index 3 gives "Preset 4". A long name is
    // cut to 31 characters, which here leaves a blank at its end, and the byte 0xE9 goes out as a
    // blank.
    const struct Save
    {
        const char* name;
        std::string sent;
    } saves[] = {
        {.name = "", .sent = "Preset 4"},
        {.name = "A forty character name for the preset ok", .sent = "A forty character name for the "},
        {.name = "Caf\xE9", .sent = "Caf "},
    };
    for (Save const& s : saves)
    {
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(rig.link->SavePreset(3, UString(s.name, UString::kOneByteEncoding)));
        ASSERT_FALSE(rig.driver->fSavedNames.empty());
        EXPECT_EQ(rig.driver->fSavedNames.back(), s.sent);
    }
    EXPECT_TRUE(rig.link->LoadPreset(2));
    // The second quadlet of preset 2 fails. Presets 0 and 1 are complete by then, so the list
    // holds 2 names: the 16 from the earlier call are gone and the half-read name is not added.
    rig.driver->fFailQuadletAt = 0xF0005000 + 16 * 2 + 4;
    EXPECT_TRUE(ThrowsDriverError([&] { rig.link->GetPresetNames(names); }));
    EXPECT_EQ(names.size(), 2u) << "the names read before the failure stay";
}

TEST(GlendoNames, NamesFromTheSoundSystemAndTheChannelTables)
{
    GlendoRig rig;
    EXPECT_EQ(rig.Text(Input(0, 8)), rig.Text(Input(0, 9))) << "the default name";
    EXPECT_FALSE(rig.Text(Input(0, 10)).empty());
    EXPECT_FALSE(rig.Text(Input(0, 12)).empty()) << "the type name";
    EXPECT_GT(rig.Number(Input(0, 13)), 0.0f) << "the channel number";
    EXPECT_EQ(rig.Text(MakeGlobalID(kSectionHostInput, 0, 0, 2)), rig.Text(Input(0, 8)));
    EXPECT_FALSE(rig.Text(Output(0, 0, 5)).empty()) << "an output pair's name";
    EXPECT_EQ(rig.Text(Output(0, 0, 5)), rig.Text(Output(1, 0, 5)));

    // A user's name: the short names are made from the category and number names.
    rig.sound.fUserNames[{1, true}] = "Guitar";
    // Sound system elements count from 1 where inputs count from 0, so element 4 is input 3; true
    // stands for the input direction.
    rig.sound.fUserNames[{4, true}] = "Bass";
    rig.fInputNames = 2; // inputs fail from channel 3 on
    rig.link->SetConfigChanged(CoreDevice::kConfigChangedLayout);
    EXPECT_EQ(rig.Text(Input(0, 8)), "Guitar");
    // Input 3 does have a user name, but the reading already stops at input 2, so that name is not
    // reached.
    EXPECT_NE(rig.Text(Input(3, 8)), "Bass") << "channels from the failing one on keep their names";
}
} // namespace
