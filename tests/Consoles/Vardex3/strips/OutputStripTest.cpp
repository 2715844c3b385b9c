// The output strip on the effects device model: its controls per feature set, the reverb knobs by
// split and rate (and a live split change), the DSP-limit dimming with the roles of inputs and
// outputs exchanged, the small graphs and the full-window form.
#include "StripsDescribe.h"

#include "strips/InputUIKarvomk3.h"
#include "strips/OutputUIKarvomk3.h"

#include "analysis/TextView.h"
#include "controls/ChannelNameViews.h"
#include "controls/ConsoleOverlays.h"
#include "controls/Knobs.h"
#include "controls/MixMenus.h"
#include "pages/DynamicsSmallUI.h"
#include "pages/EQSmallUI.h"

#include <limits>

using namespace StripsTest;

namespace
{

// The strip is given the addresses of the rig's handler, model and parent view, so the rig has to
// outlive it. Declaring the rig before the returned pointer is enough, because locals are
// destroyed in reverse order.
std::unique_ptr<OutputUIKarvomk3> MakeOutputStrip(FXRig& rig)
{
    auto strip = std::make_unique<OutputUIKarvomk3>(&rig.fHandler, &rig.fModel, &rig.fParent);
    strip->PlaceInView(&rig.fParent, 0, 0);
    return strip;
}

// The index here is the strip's, not the output's: the pair 2-3 is strip 1, and its EQ value is
// asked for as (1, 1, 1). The source value is addressed by output number instead and does not go
// through this helper.
Value* Out(FXRig& rig, unsigned long strip, unsigned long page, unsigned long parameter)
{
    return rig.fModel.GetOutputChannelStripValueByName(strip, page, parameter, 0);
}

TEST(OutputStrip, TheOptionalControlsAndTheirPlacesFollowTheDeviceFeatures)
{
    struct Case
    {
        char const* what;
        uint32_t features;
        char const* layout;
    };
    // The two sets differ so that each optional control is seen both present and absent, apart
    // from the monitor, which bit 7 keeps in both. The source menu of bit 10 pushes everything
    // from the small graphs to DYNAMICS down by 50 pixels: small EQ 49 to 99, EQ 141 to 191,
    // DYNAMICS 163 to 213, glare 51 to 101. MONITOR stays at 318 even when the controls above it
    // are gone.
    const Case cases[] = {
        {.what = "an effects model: features 0 to 8, no source",
         .features = 0x1FF,
         .layout = "name: 2,2 77x14 shown\n"
                   "focus: 0,20 82x20 shown [FOCUS]\n"
                   "source caption: none\n"
                   "source menu: none\n"
                   "small EQ: 0,49 82x89 shown\n"
                   "small dynamics: 0,49 82x89 hidden\n"
                   "EQ: 0,141 82x20 shown [EQ]\n"
                   "dynamics: 0,163 82x20 shown [DYNAMICS]\n"
                   "reverb send: 0,184 82x43 shown\n"
                   "reverb return: 0,228 82x43 shown\n"
                   "talk: 0,274 82x20 shown [TALK]\n"
                   "listen: 0,296 82x20 shown [LISTEN]\n"
                   "monitor: 0,318 82x20 shown [MONITOR]\n"
                   "glare: 4,51 74x35 shown\n"},
        {.what = "source routing and a monitor, no reverb, no talkback",
         .features = 1u << 10 | 1u << 7,
         .layout = "name: 2,2 77x14 shown\n"
                   "focus: 0,20 82x20 shown [FOCUS]\n"
                   "source caption: 0,45 SOURCE shown\n"
                   "source menu: 0,57 82x21 shown\n"
                   "small EQ: 0,99 82x89 shown\n"
                   "small dynamics: 0,99 82x89 hidden\n"
                   "EQ: 0,191 82x20 shown [EQ]\n"
                   "dynamics: 0,213 82x20 shown [DYNAMICS]\n"
                   "reverb send: none\n"
                   "reverb return: none\n"
                   "talk: none\n"
                   "listen: none\n"
                   "monitor: 0,318 82x20 shown [MONITOR]\n"
                   "glare: 4,101 74x35 shown\n"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        FXRig rig(FeatureTraits(c.features));
        auto strip = MakeOutputStrip(rig);
        std::string layout = StripsTest::Describe(*strip);
        // The caption's width is the font's; only its place and text are fixed.
        if (strip->SourceCaption() != nullptr)
        {
            const std::string place = Place(*strip->SourceCaption());
            const size_t at = layout.find(place);
            // std::string::replace throws for a position of npos, so a caption that cannot be
            // found has to end the test here.
            ASSERT_NE(at, std::string::npos);
            layout.replace(at, place.size(), "0,45 SOURCE shown");
            EXPECT_EQ(strip->SourceCaption()->GetTextLayout()->GetText().utf8_str(), "SOURCE:");
        }
        EXPECT_EQ(layout, c.layout);
    }
}

TEST(OutputStrip, ConnectBindsEveryControlToTheStripsFirstOutput)
{
    // Bits 0 to 8 and bit 10 together create every optional control, which is why the pointers
    // below are dereferenced without a null check.
    FXRig rig(FeatureTraits(0x1FF | 1u << 10));
    auto strip = MakeOutputStrip(rig);
    strip->Connect(1); // the pair 2-3
    // The 2 is a device parameter number, as 5 is for the sample rate and 9 for the DSP limit in
    // the tests below. It does not come from the output; the output appears in the focus number,
    // 0xFF00 + 2.
    EXPECT_EQ(strip->FocusButton().BoundValue(), rig.Device(2));
    EXPECT_EQ(strip->FocusButton().GetNumber(), 0xFF02);
    // The routing belongs to a single output, so strip 1 has to translate to its first output, 2,
    // while the controls below look their values up by strip number 1.
    EXPECT_EQ(strip->SourceMenu()->BoundValue(), rig.fModel.GetOutputChannelValueByName(2, 0, 9));
    EXPECT_EQ(strip->EQButton().BoundValue(), Out(rig, 1, 1, 1));
    EXPECT_EQ(strip->DynamicsButton().BoundValue(), Out(rig, 1, 9, 1));
    EXPECT_EQ(strip->ReverbSendKnob()->BoundValue(), Out(rig, 1, 12, 1));
    EXPECT_EQ(strip->ReverbReturnKnob()->BoundValue(), Out(rig, 1, 12, 2));
    EXPECT_EQ(strip->MonitorButton()->BoundValue(), Out(rig, 1, 13, 1));
    EXPECT_EQ(strip->TalkButton()->BoundValue(), Out(rig, 1, 13, 2));
    EXPECT_EQ(strip->ListenButton()->BoundValue(), Out(rig, 1, 13, 3));
    EXPECT_TRUE(strip->NameView().GetIsStereo());

    // Disconnecting has to release the values that only drive the dimming as well as those bound
    // to controls, otherwise a later change could still reach a strip that shows nothing.
    strip->Disconnect();
    EXPECT_EQ(strip->FocusButton().BoundValue(), nullptr);
    EXPECT_EQ(strip->TalkButton()->BoundValue(), nullptr);
    EXPECT_EQ(strip->GetDSPLimitValue(), nullptr);
    EXPECT_EQ(strip->GetReverbSplitValue(), nullptr);
}

TEST(OutputStrip, ReverbKnobsDimBySplitAndRateAndFollowASplitChangeAtOnce)
{
    struct Case
    {
        float rate;
        float split;
        float send;
        float ret;
    };
    // VERB SND is at full strength only with split on and a rate up to 48000; VERB RTN ignores the
    // split and depends on the rate alone. So 44100 with split 0 gives 0.6 and 1, and 88200 with
    // split 1 gives 0.6 for both.
    const Case cases[] = {
        {44100, 0, 0.6f, 1},    {48000, 0, 0.6f, 1},    {44100, 1, 1, 1},
        {88200, 1, 0.6f, 0.6f}, {96000, 0, 0.6f, 0.6f},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " split " + std::to_string(c.split));
        FXRig rig;
        // The range is raised before the rate is set so that values up to 96000 fit in it.
        rig.Device(5)->SetMaxValue(1e6f);
        FXRig::Set(rig.Device(5), c.rate);
        Value* split = rig.fModel.GetReverbValueByName(0, 2);
        ASSERT_NE(split, nullptr);
        FXRig::Set(split, c.split);
        auto strip = MakeOutputStrip(rig);
        strip->Connect(2);
        EXPECT_FLOAT_EQ(strip->AlphaOf(strip->ReverbSendKnob()), c.send);
        EXPECT_FLOAT_EQ(strip->AlphaOf(strip->ReverbReturnKnob()), c.ret);

        // The split switched by another control: VERB SND follows without a reconnect.
        FXRig::Set(split, c.split == 0 ? 1 : 0);
        // The expectation is written for the flipped split, so an old value of 0 means the split
        // is now on. At 44100, 0 becomes 1 and the send brightens to 1, while 1 becomes 0 and it
        // dims to 0.6. At 96000 it stays at 0.6 either way.
        EXPECT_FLOAT_EQ(strip->AlphaOf(strip->ReverbSendKnob()), c.split == 0 && c.rate <= 48000 ? 1 : 0.6f);
    }
}

TEST(OutputStrip, TheDSPLimitDimsEveryOutputForAnInputIdAndOutputsFromItsChannel)
{
    // Strips 0 (0-1), 1 (2-3), 2 (4), 3 (5): first outputs 0, 2, 4, 5.
    struct Case
    {
        char const* what;
        float limit;
        float alphas[4];
    };
    const float d = 0.6f;
    // A limit of 0xFF00 + n stands for output n and dims the strips whose first output is n or
    // higher. With 0xFF04 the first outputs 0 and 2 stay bright, while 4 and 5 dim. A smaller
    // number is an input id, and since outputs come after all inputs here, it dims all four
    // strips. These ids are small enough for a float to hold exactly.
    const Case cases[] = {
        {"65535: no limit", 65535, {1, 1, 1, 1}},  {"an input id", 3, {d, d, d, d}},
        {"output 4", float(0xFF04), {1, 1, d, d}}, {"output 0", float(0xFF00), {d, d, d, d}},
        {"negative is input 0", -1, {d, d, d, d}}, {"2^32 and above is output 255", 1e10f, {1, 1, 1, 1}},
    };
    FXRig rig;
    Value* limit = rig.Device(9);
    // The range has to take in the out-of-range cases, -1 and 1e10, so that they reach the strips
    // as they are.
    limit->SetMinValue(-1e12f);
    limit->SetMaxValue(1e12f);
    // The strips are connected once, before the cases run, so each new limit has to redraw them
    // through the value's change alone.
    std::vector<std::unique_ptr<OutputUIKarvomk3>> strips;
    for (unsigned long i = 0; i < 4; ++i)
    {
        strips.push_back(MakeOutputStrip(rig));
        strips.back()->Connect(i);
    }
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        FXRig::Set(limit, c.limit);
        for (unsigned long i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ(strips[i]->AlphaOf(&strips[i]->EQButton()), c.alphas[i]) << "strip " << i;
            EXPECT_FLOAT_EQ(strips[i]->AlphaOf(&strips[i]->DynamicsButton()), c.alphas[i]) << "strip " << i;
        }
    }
    rig.fModel.fHidden.insert({kSectionDevice, 0, 9});
    strips[0]->Disconnect();
    strips[0]->Connect(0);
    EXPECT_FLOAT_EQ(strips[0]->AlphaOf(&strips[0]->EQButton()), 1) << "without the DSP limit";
}

TEST(OutputStrip, BothGraphsAreBoundAndTheChoiceAloneShowsOne)
{
    FXRig rig;
    auto strip = MakeOutputStrip(rig);
    strip->Connect(2);
    EXPECT_TRUE(strip->SmallEQ().IsVisible());
    EXPECT_FALSE(strip->SmallDynamics().IsVisible());
    // Page 6 picks the dynamics graph and page 5 the EQ graph. No Connect follows either call, so
    // the bindings made above must survive being hidden.
    strip->SetSmallUI(6, 0);
    EXPECT_FALSE(strip->SmallEQ().IsVisible());
    EXPECT_TRUE(strip->SmallDynamics().IsVisible());
    strip->SetSmallUI(5, 0);
    EXPECT_TRUE(strip->SmallEQ().IsVisible());
    EXPECT_NE(strip->SmallEQ().GetEQValue(1), nullptr) << "the EQ graph is bound";
}

TEST(OutputStrip, FullWindowFormKeepsNameFocusAndEQAndDrawsTheTopOfTheWell)
{
    FXRig rig(FeatureTraits(0x1FF | 1u << 10));
    auto strip = MakeOutputStrip(rig);
    // The form is chosen before Connect because it also decides what gets bound: DYNAMICS is
    // expected to have no value below, not merely to be invisible.
    strip->SwitchToFullWindowMode(true);
    strip->Connect(0);
    // The short strip ends 2 pixels below its last control: EQ starts at 42 and is 20 high, which
    // gives 64.
    EXPECT_EQ(Place(*strip), "0,0 82x64 shown");
    EXPECT_EQ(Place(strip->EQButton()), "0,42 82x20 shown");
    EXPECT_TRUE(strip->NameView().IsVisible());
    EXPECT_TRUE(strip->FocusButton().IsVisible());
    // The element type is spelled out because the list mixes pointers to different view classes,
    // from which no common type could be deduced. None of them is null, as the rig's features
    // create every optional control.
    for (Zorbine::View* hidden : std::initializer_list<Zorbine::View*>{
             strip->SourceCaption(), strip->SourceMenu(), &strip->SmallEQ(), &strip->SmallDynamics(),
             &strip->DynamicsButton(), &strip->GlareOverlay(), strip->ReverbSendKnob(),
             strip->ReverbReturnKnob(), strip->TalkButton(), strip->ListenButton(), strip->MonitorButton()})
        EXPECT_FALSE(hidden->IsVisible());
    EXPECT_EQ(strip->FocusButton().GetNumber(), 0xFF00);
    EXPECT_EQ(strip->DynamicsButton().BoundValue(), nullptr);
    // The name well is clipped to its top 18 pixels, which ends it above the focus button at 20.
    // In the normal form, checked further down, it is drawn without a clip.
    EXPECT_EQ(ControlsTest::Record(*strip).Joined(),
              "save\nclip 0,0,82,18\nimage ChannelNameWell 0,0\nrestore\n");

    // Going back must restore both geometry and bindings on the same object. EQ returns to 191
    // rather than 141 because this rig has the source menu.
    strip->SwitchToFullWindowMode(false);
    strip->Connect(0);
    EXPECT_EQ(Place(*strip), "0,0 82x348 shown");
    EXPECT_EQ(Place(strip->EQButton()), "0,191 82x20 shown");
    EXPECT_TRUE(strip->SourceMenu()->IsVisible());
    EXPECT_TRUE(strip->TalkButton()->IsVisible());
    EXPECT_EQ(ControlsTest::Record(*strip).Joined(), "save\nimage ChannelNameWell 0,0\nrestore\n");
}

TEST(OutputStrip, KnobsAndStripsShowTheirKeysTexts)
{
    // The knobs draw their names; the strips' captions come from the localised-string table by key.
    FXRig rig;
    auto output = MakeOutputStrip(rig);
    output->Connect(0);
    InputUIKarvomk3 input(&rig.fHandler, &rig.fModel, &rig.fParent);
    input.Connect(0);
    struct Case
    {
        char const* what;
        std::string drawn;
        char const* key;
    };
    const Case cases[] = {
        {"trim", ControlsTest::Record(input.TrimKnob()).Joined(), "[TRIM]"},
        {"dual trim", ControlsTest::Record(input.DualTrimKnob()).Joined(), "[TRIM]"},
        {"input reverb send", ControlsTest::Record(*input.ReverbSendKnob()).Joined(), "[VERB SND]"},
        {"output reverb send", ControlsTest::Record(*output->ReverbSendKnob()).Joined(), "[VERB SND]"},
        {"output reverb return", ControlsTest::Record(*output->ReverbReturnKnob()).Joined(), "[VERB RTN]"},
    };
    // The key is searched for within the whole recording, so the other drawing steps of a knob may
    // change without touching this test. The recording is printed if the key is absent.
    for (Case const& c : cases)
        EXPECT_NE(c.drawn.find(c.key), std::string::npos) << c.what << ":\n" << c.drawn;
}

TEST(OutputStrip, WithoutADeviceNoOptionalControlExists)
{
    ControlsTest::UseSkinPictures();
    Zorbine::RequestHandler handler;
    // The null arguments are the model and the parent view. Connect must cope with having no model
    // to ask, and the controls that do not depend on a feature still exist, undimmed.
    OutputUIKarvomk3 strip(&handler, nullptr, nullptr);
    strip.Connect(0);
    EXPECT_EQ(strip.ReverbSendKnob(), nullptr);
    EXPECT_EQ(strip.TalkButton(), nullptr);
    EXPECT_EQ(strip.MonitorButton(), nullptr);
    EXPECT_EQ(strip.SourceMenu(), nullptr);
    EXPECT_FLOAT_EQ(strip.AlphaOf(&strip.EQButton()), 1);
}

} // namespace
