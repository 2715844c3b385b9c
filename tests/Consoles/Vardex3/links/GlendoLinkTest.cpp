// The Glendo and Fenno link's core and write path on the real driver plug-in: construction and
// destruction, change flags and listeners, the setters with their stereo handling, and the
// fixed-point gain law.
#include "GlendoLinkRig.h"
#include "links/VardexGains.h"

using namespace glendorig;
using testsupport::S;

namespace
{
// The listener list is compared as a whole vector, so the order of registration counts as well as
// the set of properties. Outputs have one strip map for both the console and the host view, while
// inputs have two separate maps.
TEST(GlendoLink, ConstructionListensAndPairsTheOutputs)
{
    GlendoRig rig;
    std::vector<AudioDevicePropertyID> listened;
    for (auto const& l : rig.sound.fListeners)
        listened.push_back(l.property);
    EXPECT_EQ(listened, (std::vector<AudioDevicePropertyID>{PropertyCode("livn"), PropertyCode("nsrt"),
                                                            PropertyCode("sfm#"), PropertyCode("lchn"),
                                                            PropertyCode("Mgtb")}));
    EXPECT_EQ(&rig.link->GetOutputChannelStripMap(), &rig.link->GetHostOutputChannelStripMap());
    EXPECT_NE(&rig.link->GetHostInputChannelStripMap(), &rig.link->GetInputChannelStripMap());
    // Outputs 6 and 7 already count as a stereo pair although the test has sent no pairing.
    EXPECT_TRUE(rig.link->GetOutputChannelStripMap().IsInputStereoPair(6));
    ChannelStripMap& host = rig.link->GetHostInputChannelStripMap();
    const unsigned long hostInputs = rig.model->GetNumHostInputs();
    // The count is unsigned, so with no host inputs the subtraction below would wrap to a huge
    // index; the guard keeps that check out.
    if (hostInputs > 0)
    {
        EXPECT_TRUE(rig.link->GetInputEnabledState(&host, hostInputs - 1));
    }
    // The enabled state depends on the map passed in and treats the channel count as an exclusive
    // limit: the first index past the host inputs is off, input 6 is off on a map of inputs 0 to
    // 5, and output 7 is still on. A null map answers false instead of being followed.
    EXPECT_FALSE(rig.link->GetInputEnabledState(&host, hostInputs));
    EXPECT_FALSE(rig.link->GetInputEnabledState(&rig.link->GetInputChannelStripMap(), 6));
    EXPECT_TRUE(rig.link->GetInputEnabledState(&rig.link->GetOutputChannelStripMap(), 7));
    EXPECT_FALSE(rig.link->GetInputEnabledState(nullptr, 0));
    EXPECT_EQ(rig.Number(DeviceParam(5)), 48000.0f);
    EXPECT_EQ(rig.Number(DeviceParam(16)), 0.0f) << "no stored analysis inputs: left 0";
    EXPECT_EQ(rig.Number(DeviceParam(17)), 1.0f) << "no stored analysis inputs: right 1";

    // The last state is zero until the first poll: the first meter request asks for no output.
    legacyrig::Interface& iface = rig.iface;
    EXPECT_EQ(iface.fLastMeterRequest.fOutputAssignment, 0u);
}

// Both rigs name the same preference set, which is what carries the values across. The inner scope
// matters: the first link and model must be destroyed before the second rig starts, so that the
// numbers can come only from what was stored.
TEST(GlendoLink, TheAnalysisInputsAreKeptForTheNextStart)
{
    {
        GlendoRig rig(false, 7, "glendo-scope-ids");
        rig.model->GetDeviceValueByName(16)->SetHardwareValue(5, 0);
        // The fraction is dropped on the way through the store: 3.9 comes back as 3, not 4.
        rig.model->GetDeviceValueByName(17)->SetHardwareValue(3.9f, 0);
    }
    GlendoRig rig(false, 7, "glendo-scope-ids");
    EXPECT_EQ(rig.Number(DeviceParam(16)), 5.0f);
    EXPECT_EQ(rig.Number(DeviceParam(17)), 3.0f);
}

// Each notification is fired by hand, and the flags are compared as a whole, so an extra flag
// fails the test just as a missing one does. The flags are cleared between steps because they
// would otherwise add up.
TEST(GlendoLink, ChangeFlagsFollowTheListenersAndTheDriver)
{
    GlendoRig rig;
    rig.sound.Fire(PropertyCode("Mgtb"));
    EXPECT_EQ(rig.link->GetConfigChanged(), CoreDevice::kConfigChangedTalkback);
    rig.link->ClearConfigChanged();

    // A sample-rate change reaches the model without a flag.
    rig.iface.fRate = 96000;
    // Either rate property makes the link read the rate again, so each is fired after a different
    // new rate to show that it works by itself.
    rig.sound.Fire(PropertyCode("nsrt"));
    EXPECT_EQ(rig.Number(DeviceParam(5)), 96000.0f);
    rig.iface.fRate = 44100;
    rig.sound.Fire(PropertyCode("sfm#"));
    EXPECT_EQ(rig.Number(DeviceParam(5)), 44100.0f);
    EXPECT_EQ(rig.link->GetConfigChanged(), 0u);

    // 'lchn' re-reads the names at once.
    rig.sound.fUserNames[{2, true}] = "Kick";
    rig.sound.Fire(PropertyCode("lchn"));
    EXPECT_EQ(rig.link->GetConfigChanged(), CoreDevice::kConfigChangedLayout);
    EXPECT_EQ(rig.Text(Input(1, 8)), "Kick");
    rig.link->ClearConfigChanged();

    // Gone: sticky, and no driver call from the setters.
    rig.sound.Fire(PropertyCode("livn"));
    EXPECT_EQ(rig.link->GetConfigChanged(), CoreDevice::kConfigChangedGone);
    rig.link->ClearConfigChanged();
    EXPECT_EQ(rig.link->GetConfigChanged(), CoreDevice::kConfigChangedGone);
    // The count is taken before the edits because the check is that it does not grow, whatever was
    // committed earlier.
    const size_t commits = rig.driver->fCommits.size();
    rig.link->SetValueByParamID(BusInput(0, 0, 4), 1234, 0);
    rig.link->SetValueByParamID(TalkbackParam(22), 3, 0);
    rig.link->SetValueByParamID(TalkbackParam(26), 1, 0);
    rig.link->CommitChanges(true);
    EXPECT_EQ(rig.driver->fCommits.size(), commits);
    EXPECT_TRUE(rig.sound.fSets.empty()) << "the talkback switches are not written to a gone device";
    // Once the device is gone the queries answer neutrally: no feature bit although the rig's
    // driver was set up with 7, a rate of 0 and a poll result of 0.
    EXPECT_FALSE(rig.link->Gestalt(2));
    EXPECT_EQ(rig.link->GetNominalSampleRate(), 0.0f);
    EXPECT_EQ(rig.link->PollVardexState(), 0);
}

// The driver object can leave before the link does. The link then has to drop its pointer and
// still take its listeners off the sound system when it is destroyed.
TEST(GlendoLink, CommitsWaitForTheDriverAndTheDriverCanGo)
{
    GlendoRig rig;
    rig.link->CommitChanges(false);
    rig.link->CommitChanges(true);
    // Both commits reach the driver as waiting ones, even the one called with false. The exact
    // list also shows that construction and the three opening polls committed nothing.
    EXPECT_EQ(rig.driver->fCommits, (std::vector<bool>{true, true}));

    rig.link->ConfigChanged(rig.driver.get(), FireWireDevice::kConfigChanged);
    EXPECT_EQ(rig.link->GetConfigChanged(), CoreDevice::kConfigChangedLayout);
    rig.driver->fFailFlush = true; // the object goes whatever its flush answers
    EXPECT_NO_THROW(rig.link->ConfigChanged(rig.driver.get(), FireWireDevice::kDeviceDestroyed));
    // The layout flag was not cleared after the previous notification, so the gone flag is added
    // to it and does not replace it.
    EXPECT_EQ(rig.link->GetConfigChanged(),
              CoreDevice::kConfigChangedGone | CoreDevice::kConfigChangedLayout);
    EXPECT_EQ(rig.link->GetDeviceInfo().fFireWireDevice, nullptr);
    EXPECT_NO_THROW(rig.link.reset());
    EXPECT_TRUE(rig.sound.fListeners.empty());
}

// Here the driver object is still present and its flush fails during the link's own destruction.
// The remaining steps must run all the same: a listener left behind or a model still pointing at
// the link would refer to a dead object.
TEST(GlendoLink, AFailedFlushDoesNotStopTheDestruction)
{
    GlendoRig rig;
    rig.driver->fFailFlush = true;
    EXPECT_NO_THROW(rig.link.reset());
    EXPECT_TRUE(rig.sound.fListeners.empty());
    EXPECT_EQ(rig.model->GetCoreDevice(), nullptr);
}

// Pad and phantom power go only to the inputs that have them (the plug-in refuses the others);
// pad, boost and reference level are ganged in a pair, phase invert is not.
TEST(GlendoSetters, InputSwitchesReachTheInputsThatHaveThem)
{
    const struct Case
    {
        bool fenno;
        uint32_t input;
        uint32_t parameter;
        uint8_t bit; // option bit expected on the input, 0 for none
        bool reachesInput;
    } cases[] = {
        {.fenno = false, .input = 1, .parameter = 3, .bit = 0x04, .reachesInput = true},
        {.fenno = false, .input = 2, .parameter = 3, .bit = 0x04, .reachesInput = false},
        {.fenno = false, .input = 3, .parameter = 21, .bit = 0x02, .reachesInput = false},
        {.fenno = true, .input = 3, .parameter = 3, .bit = 0x04, .reachesInput = true},
        {.fenno = true, .input = 2, .parameter = 21, .bit = 0x02, .reachesInput = true},
        {.fenno = true, .input = 4, .parameter = 21, .bit = 0x02, .reachesInput = false},
        {.fenno = false, .input = 5, .parameter = 6, .bit = 0x08, .reachesInput = true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.fenno ? "Fenno" : "Glendo") << " input " << c.input
                                        << " parameter " << c.parameter);
        // Every case gets a new rig, so an option bit set by an earlier case cannot pass for this
        // one's result.
        GlendoRig rig(c.fenno);
        // A switch that the input lacks must be dropped without a console error; only the option
        // bit tells the two outcomes apart.
        EXPECT_EQ(ConsoleErrorOf([&] { rig.Send(Input(c.input, c.parameter), 1.0f); }), "");
        EXPECT_EQ((rig.Options(c.input) & c.bit) != 0, c.reachesInput);
    }

    GlendoRig rig;
    rig.Send(Input(0, 7), 1.0f); // pair 0/1
    // The poll brings the new pairing back from the interface before the switches that depend on
    // it are sent.
    rig.Tick();
    rig.Send(Input(0, 3), 1.0f);
    // Sent to the right channel of the pair, so the check on input 0 shows that phase invert does
    // not travel to the left.
    rig.Send(Input(1, 6), 1.0f);
    EXPECT_EQ(rig.Options(1) & 0x04, 0x04) << "pad is ganged";
    EXPECT_EQ(rig.Options(1) & 0x08, 0x08);
    EXPECT_EQ(rig.Options(0) & 0x08, 0) << "phase invert is not ganged";
}

// Trim is ganged for pair 2/3 but not for pair 0/1. The interface holds whole numbers, so 17.9 is
// stored as 17 on both channels of the pair.
TEST(GlendoSetters, TrimsOfPairs)
{
    GlendoRig rig(true);
    rig.Send(Input(0, 7), 1.0f);
    rig.Send(Input(2, 7), 1.0f);
    rig.Tick();
    rig.Send(Input(0, 2), 30.0f);
    rig.Send(Input(2, 2), 17.9f);
    EXPECT_EQ(rig.iface.fBlock.fInputOptions[0].fTrim, 30);
    EXPECT_EQ(rig.iface.fBlock.fInputOptions[1].fTrim, 0) << "inputs 0 and 1 keep a trim each";
    EXPECT_EQ(rig.iface.fBlock.fInputOptions[2].fTrim, 17);
    EXPECT_EQ(rig.iface.fBlock.fInputOptions[3].fTrim, 17);
}

// Making a pair outside a transaction copies the left channel's settings into the right one;
// inside one (a configuration load) it only pairs.
TEST(GlendoSetters, MakingAPairCopiesItsSettingsOutsideTransactions)
{
    for (bool inTransaction : {false, true})
    {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "outside transactions");
        GlendoRig rig(true);
        // The two channels start out different in each setting that is checked: trim 20 against
        // 10, opposite mutes on buses 1 and 2, and faders 0x1000 against 0x3000. Whatever is
        // copied, or left alone, therefore shows.
        rig.Edit(Input(2, 2), 20.0f);
        rig.Edit(Input(3, 2), 10.0f);
        rig.Edit(BusInput(1, 2, 2), 1.0f); // left muted on bus 1
        rig.Edit(BusInput(2, 3, 2), 1.0f); // right muted on bus 2
        rig.Edit(BusInput(0, 2, 4), 0x1000);
        rig.Edit(BusInput(0, 3, 4), 0x3000);
        if (inTransaction)
            rig.link->BeginTransaction(true);
        // This goes straight to the link without a push, because the commit has to come after the
        // transaction has ended. The end call runs in both rounds, also when no transaction was
        // begun.
        rig.link->SetValueByParamID(Input(2, 7), 1.0f, 0);
        rig.link->EndTransaction();
        rig.link->CommitChanges(true);
        const uint8_t trim3 = rig.iface.fBlock.fInputOptions[3].fTrim;
        EXPECT_EQ((rig.Options(2) & 1) != 0, true) << "the pair is made either way";
        if (inTransaction)
        {
            // A configuration load brings the settings of both channels itself, so copying here
            // would overwrite the right channel's own values. Trim 10, the mute on bus 2 and both
            // faders stay as they were.
            EXPECT_EQ(trim3, 10);
            EXPECT_TRUE(rig.Block(2, 3).fFlags & 1);
            EXPECT_EQ(rig.Block(0, 3).fVolume, 0x3000);
            EXPECT_EQ(rig.Block(0, 2).fVolume, 0x1000);
            continue;
        }
        EXPECT_EQ(trim3, 20);
        EXPECT_EQ(rig.Number(Input(3, 2)), 20.0f);
        EXPECT_TRUE(rig.Block(1, 3).fFlags & 1) << "muted on bus 1 like the left";
        // The copy works in both directions of a switch: the left channel's cleared mute also
        // removes one that was set on the right.
        EXPECT_FALSE(rig.Block(2, 3).fFlags & 1) << "unmuted on bus 2 like the left";
        EXPECT_EQ(rig.Number(BusInput(2, 3, 2)), 0.0f);
        // The fader is the exception to copying left to right. The larger of 0x1000 and 0x3000
        // goes to both, so here the left channel is raised to the right one's level.
        EXPECT_EQ(rig.Block(0, 2).fVolume, 0x3000) << "both carry the larger fader";
        EXPECT_EQ(rig.Block(0, 3).fVolume, 0x3000);
        EXPECT_EQ(rig.Number(BusInput(0, 2, 4)), float(0x3000));
    }

    GlendoRig glendo;
    glendo.Edit(Input(0, 2), 40.0f);
    glendo.Edit(Input(1, 2), 12.0f);
    glendo.Send(Input(0, 7), 1.0f);
    // Pair 0/1 keeps a trim for each channel, so making the pair leaves 12 on the right and does
    // not bring over the left's 40.
    EXPECT_EQ(glendo.iface.fBlock.fInputOptions[1].fTrim, 12) << "the pair 0/1 copies no trim";
}

// Mute is sent to the right channel and solo to the left, so finding both flag bits on both
// channels shows that ganging works from either side. The fader is not ganged once the pair
// exists; the levels are evened out only when the pair is made.
TEST(GlendoSetters, BusInputsOfAPair)
{
    GlendoRig rig;
    rig.Send(Input(2, 7), 1.0f);
    rig.Tick();
    // The rest of the test means nothing unless the model knows of the pair, so it stops here if
    // the pairing was not read back.
    ASSERT_EQ(rig.Number(Input(2, 7)), 1.0f);
    rig.Send(BusInput(0, 2, 4), 0x2000);
    rig.Send(BusInput(0, 3, 2), 1.0f);
    rig.Send(BusInput(0, 2, 1), 1.0f);
    rig.Send(BusInput(1, 3, 5), 300.0f); // the low byte of a balance goes to both
    EXPECT_EQ(rig.Block(0, 2).fVolume, 0x2000);
    EXPECT_NE(rig.Block(0, 3).fVolume, 0x2000) << "a fader goes to its own channel only";
    EXPECT_EQ(rig.Block(0, 2).fFlags & 3, 3);
    EXPECT_EQ(rig.Block(0, 3).fFlags & 3, 3) << "mute and solo go to both";
    // 300 does not fit in a byte: 300 - 256 = 44 is what both channels hold.
    EXPECT_EQ(rig.Block(1, 2).fBalance, 300 & 0xFF);
    EXPECT_EQ(rig.Block(1, 3).fBalance, 300 & 0xFF);

    // Out-of-range identifiers are ignored.
    EXPECT_EQ(ConsoleErrorOf([&] { rig.Send(BusInput(4, 0, 4), 1.0f); }), "");
    EXPECT_EQ(ConsoleErrorOf([&] { rig.Send(BusInput(0, 6, 4), 1.0f); }), "");
    EXPECT_EQ(ConsoleErrorOf([&] { rig.Send(MakeGlobalID(kSectionInput, 0, 1, 3), 1.0f); }), "");
}

// The pan display shows pan, balance or width with its type word, and an edit of it goes to the
// parameter it shows.
TEST(GlendoSetters, ThePanDisplayFollowsPairAndPreference)
{
    GlendoRig rig;
    auto shown = [&](uint32_t bus, uint32_t input)
    {
        float value = 0;
        // 99 is a marker: if the call left the type alone, the comparison would fail instead of
        // matching by chance.
        unsigned long type = 99;
        rig.Find(BusInput(bus, input, 8))->GetHardwareValueWithType(value, type);
        return std::make_pair(value, type);
    };
    rig.Edit(BusInput(1, 4, 3), 20.0f);
    // The arguments are channel, then bus, the reverse of the order in the bus input identifiers.
    rig.link->UpdateDisplayedPan(4, 1);
    EXPECT_EQ(shown(1, 4), std::make_pair(20.0f, CoreDeviceGlendo::kPanTypePan));

    rig.Send(Input(4, 7), 1.0f);
    rig.Tick();
    rig.Edit(BusInput(1, 4, 6), 90.0f);
    // Changing the preference refreshes the display by itself; no separate update call is made
    // before the next check.
    rig.Edit(BusInput(1, 4, 7), 1.0f); // prefer width
    EXPECT_EQ(shown(1, 4), std::make_pair(90.0f, CoreDeviceGlendo::kPanTypeWidth));
    // An edit of the displayed value is redirected by pair and preference: it lands in the width
    // of both channels and in the model's width parameter. After the preference is switched back,
    // the same identifier writes the balance.
    rig.Send(BusInput(1, 4, 8), 33.0f);
    EXPECT_EQ(rig.Block(1, 4).fWidth, 33);
    EXPECT_EQ(rig.Block(1, 5).fWidth, 33);
    EXPECT_EQ(rig.Number(BusInput(1, 4, 6)), 33.0f);
    rig.Edit(BusInput(1, 4, 7), 0.0f);
    EXPECT_EQ(shown(1, 4).second, CoreDeviceGlendo::kPanTypeBalance);
    rig.Send(BusInput(1, 4, 8), 50.0f);
    EXPECT_EQ(rig.Block(1, 4).fBalance, 50);
}

TEST(GlendoSetters, DeviceTalkbackAndTexts)
{
    GlendoRig rig;
    rig.Send(DeviceParam(1), 3.0f);
    EXPECT_EQ(rig.link->GetActiveBus(), 3u);
    EXPECT_EQ(rig.Number(DeviceParam(1)), 3.0f);
    // 16 is the first number past the accepted range of 0 to 15, and the previously chosen bus 3
    // stays active.
    rig.Send(DeviceParam(1), 16.0f);
    EXPECT_EQ(rig.link->GetActiveBus(), 3u) << "buses above 15 are ignored";
    // 0.5 would become 0 if it were cut to a whole number first, so this shows that the number
    // itself is tested against zero.
    rig.Send(DeviceParam(7), 0.5f);
    EXPECT_TRUE(rig.iface.fBlock.fGlobalFlags & 0x10000) << "any non-zero pre/post is on";

    // Talkback is held per pair of outputs: output 5 belongs to pair 5 / 2 = 2, so entry 2 alone
    // is set.
    rig.Send(Output(5, kPageMaster, 2), 1.0f);
    for (unsigned p = 0; p < 16; ++p)
        EXPECT_EQ(rig.iface.fTalkback.fTalkbackOutputs[p], p == 2 ? 1u : 0u) << p;
    rig.Send(TalkbackParam(22), -3.0f);
    EXPECT_EQ(rig.iface.fTalkback.fTalkbackInput, 0u) << "negative numbers are 0";

    // An input name goes to the input's sound-system channel.
    rig.link->SetValueByParamID(Input(4, 8), UString("Vox", UString::kOneByteEncoding));
    ASSERT_FALSE(rig.sound.fChannelNames.empty());
    EXPECT_EQ(rig.sound.fChannelNames.back(), (std::pair<UInt32, std::string>{5, "Vox"}));
    // Emptied so that the check below sees only what the next call writes.
    rig.sound.fChannelNames.clear();
    rig.link->SetValueByParamID(Input(6, 8), UString("None", UString::kOneByteEncoding));
    EXPECT_TRUE(rig.sound.fChannelNames.empty()) << "input 6 has no sound-system channel";

    // Bus k feeds output strip k (the model's constant assignment); a bus beyond the mixer shows
    // "Disabled".
    for (uint32_t bus = 0; bus < 4; ++bus)
    {
        UString text;
        rig.link->GetValueByParamID(MixBus(bus, 10), text);
        // A bus is compared with the first output of its pair: bus 3 with output 6. Comparing with
        // the model's own text avoids writing the names here, and the check for empty text rules
        // out a match of two blanks.
        EXPECT_EQ(S(text), rig.Text(Output(2 * bus, 0, 5))) << bus;
        EXPECT_FALSE(text.empty()) << bus;
    }
    UString text;
    rig.link->GetBusOutputName(4, text);
    EXPECT_EQ(S(text), "Disabled");
    // For this parameter the call leaves the number alone, so a caller must set it beforehand.
    float untouched = 7;
    rig.link->GetValueByParamID(MixBus(0, 3), untouched);
    EXPECT_EQ(untouched, 7.0f);
}

// The pan law is a quarter circle over 0 to 128, scaled to 16384 and cut, not rounded: position 32
// is 22.5 degrees, where the cosine gives 15136.8 and the sine 6269.9, stored as 15136 and 6269.
// The squares of the two sides thus add up to about the same power at every position.
TEST(GlendoGains, TheGainLaw)
{
    using namespace VardexGains;
    const struct PanCase
    {
        long p;
        int32_t left, right;
    } pans[] = {{.p = 0, .left = 16384, .right = 0},
                {.p = 64, .left = 11585, .right = 11585},
                {.p = 128, .left = 0, .right = 16384},
                {.p = 32, .left = 15136, .right = 6269}};
    for (PanCase const& c : pans)
    {
        EXPECT_EQ(PanGain(c.p, true), c.left) << c.p;
        EXPECT_EQ(PanGain(c.p, false), c.right) << c.p;
    }
    // Full volume gives 2097152, which equals 16384 * 128. The expected gains below are therefore
    // pan-law values times 128.
    EXPECT_EQ(VolumeToGain(128), 128 * 128 * 128);

    const struct GainCase
    {
        bool panMode;
        long pan, width;
        // The cases outside pan mode fit a width w read as pan position (128 - w) / 2: width 64
        // gives position 32, so 15136 straight and 6269 across, and width 0 gives position 64,
        // equal in all four. In pan mode the cross gains are 0 and one side stays full: pan 96 is
        // 32 past the middle, doubled to position 64, which lowers the left to 11585.
        long gLL, gRR, gLR, gRL;
    } gains[] = {
        {.panMode = false,
         .pan = 0,
         .width = 64,
         .gLL = 15136 * 128,
         .gRR = 15136 * 128,
         .gLR = 6269 * 128,
         .gRL = 6269 * 128},
        {.panMode = false, .pan = 0, .width = 128, .gLL = 2097152, .gRR = 2097152, .gLR = 0, .gRL = 0},
        {.panMode = false,
         .pan = 0,
         .width = 0,
         .gLL = 11585 * 128,
         .gRR = 11585 * 128,
         .gLR = 11585 * 128,
         .gRL = 11585 * 128},
        {.panMode = true, .pan = 96, .width = 0, .gLL = 11585 * 128, .gRR = 16384 * 128, .gLR = 0, .gRL = 0},
        {.panMode = true, .pan = 0, .width = 0, .gLL = 16384 * 128, .gRR = 0, .gLR = 0, .gRL = 0},
    };
    for (GainCase const& c : gains)
    {
        SCOPED_TRACE(testing::Message()
                     << "panMode " << c.panMode << " pan " << c.pan << " width " << c.width);
        // Starting at -1 separates a gain that was written as 0 from one that was not written at
        // all.
        long gLL = -1, gRR = -1, gLR = -1, gRL = -1;
        ComputeVardexGains(true, false, false, false, 128, c.panMode, c.pan, c.width, 0, gLL, gRR, gLR, gRL);
        EXPECT_EQ(gLL, c.gLL);
        EXPECT_EQ(gRR, c.gRR);
        EXPECT_EQ(gLR, c.gLR);
        EXPECT_EQ(gRL, c.gRL);
    }
    long untouched[4] = {-1, -1, -1, -1};
    // The first call is switched off at full volume and the second is on at volume 0. In both the
    // function returns without writing, so callers must set the gains to their own starting values
    // first.
    ComputeVardexGains(false, false, false, false, 128, false, 0, 0, 0, untouched[0], untouched[1],
                       untouched[2], untouched[3]);
    ComputeVardexGains(true, false, false, false, 0, false, 0, 0, 0, untouched[0], untouched[1], untouched[2],
                       untouched[3]);
    EXPECT_EQ(untouched[0], -1) << "off or silent: the gains are left alone";
}
} // namespace
