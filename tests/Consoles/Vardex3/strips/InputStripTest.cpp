// The input strip on the effects device model: the trim branches, FOCUS by the effects features,
// the pair's phase and names, the DSP-limit dimming, the reverb send at high rates, the small-graph
// choice, the full-window form and the drawn labels.
#include "StripsRig.h"

#include "strips/InputUIKarvomk3.h"

#include "controls/ChannelNameViews.h"
#include "controls/ConsoleOverlays.h"
#include "controls/Knobs.h"
#include "controls/UIModifierFlags.h"
#include "pages/DynamicsSmallUI.h"
#include "pages/EQSmallUI.h"
#include "strips/HalfButtons.h"

#include <cmath>
#include <limits>

using namespace StripsTest;

namespace
{

// Bits of the feature mask each input of the simulated device reports. The tests combine them with
// OR, and the strip picks its controls by them when it is connected.
constexpr unsigned long kInstrument = 64;
constexpr unsigned long kLimiter = 1;
constexpr unsigned long kTrim = 4;
// Two bits that the tests here set or leave out together; without them a strip has neither FOCUS
// nor the small graphs.
constexpr unsigned long kEffects = 512 | 1024;
constexpr unsigned long kPlain = 4 | 4096 | 8192; // pairable, editable name, no effects

// Gives every input the same mask, so both channels of a pair always agree and a case can be
// described by one number.
DeviceFXReference::Traits WithInputFeatures(unsigned long features)
{
    DeviceFXReference::Traits traits = FeatureTraits();
    traits.inputFeatures.fill(features);
    return traits;
}

// The strip keeps working on the rig's handler, model and parent view, so the rig must outlive it;
// callers declare the rig first. The strip comes back placed but not connected, which lets a test
// change the model before the first Connect.
std::unique_ptr<InputUIKarvomk3> MakeInputStrip(FXRig& rig)
{
    auto strip = std::make_unique<InputUIKarvomk3>(&rig.fHandler, &rig.fModel, &rig.fParent);
    strip->PlaceInView(&rig.fParent, 0, 0);
    return strip;
}

// Looks up a Value in section 0 of an input strip, the expected side of the binding checks. Member
// 0 is the left or only channel, member 1 the right channel of a pair.
Value* In(FXRig& rig, unsigned long strip, unsigned long parameter, unsigned long member = 0)
{
    return rig.fModel.GetInputChannelStripValueByName(strip, 0, parameter, member);
}

TEST(InputStrip, TheTrimBranchesShowOneControlBoundToItsValues)
{
    // The four visibility flags default to false, so a case names only the controls that must
    // appear, and each control left out is checked to be hidden.
    struct Case
    {
        char const* what;
        unsigned long features;
        unsigned long strip;
        bool hideTrim = false;
        // Visible: trim knob, dual trim, V-LIMIT, SOFTCLIP.
        bool trim = false, dual = false, vlimit = false, softClip = false;
    };
    const Case cases[] = {
        {.what = "mono, trim, no instrument: the knob on the trim only even with V-limit and soft clip",
         .features = kTrim | kLimiter | kEffects,
         .strip = 0,
         .trim = true},
        {.what = "V-limit and soft clip without a trim: the two switches",
         .features = kLimiter | kEffects,
         .strip = 0,
         .vlimit = true,
         .softClip = true},
        {.what = "neither a trim nor the switches: nothing", .features = kEffects, .strip = 0},
        {.what = "a trim the model hides: as without one",
         .features = kLimiter | kEffects | kTrim,
         .strip = 0,
         .hideTrim = true,
         .vlimit = true,
         .softClip = true},
        {.what = "mono instrument input: the knob on trim, instrument trim and selector",
         .features = kTrim | kInstrument | kEffects,
         .strip = 0,
         .trim = true},
        {.what = "a pair without instrument inputs: the knob on the left trim",
         .features = kTrim | kEffects,
         .strip = 2,
         .trim = true},
        {.what = "a pair of instrument inputs: the dual trim on six Values",
         .features = kTrim | kInstrument | kEffects,
         .strip = 2,
         .dual = true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        FXRig rig(WithInputFeatures(c.features));
        // Parameter 2 is the trim. It is hidden before Connect, because that is where the strip
        // chooses its branch and binds the controls.
        if (c.hideTrim)
            rig.fModel.fHidden.insert({kSectionInput, 0, 2});
        auto strip = MakeInputStrip(rig);
        strip->Connect(c.strip);
        EXPECT_EQ(strip->TrimKnob().IsVisible(), c.trim);
        EXPECT_EQ(strip->DualTrimKnob().IsVisible(), c.dual);
        EXPECT_EQ(strip->VLimitButton().IsVisible(), c.vlimit);
        EXPECT_EQ(strip->SoftClipButton().IsVisible(), c.softClip);
        // The place is checked in both states: a hidden switch keeps its rectangle and only its
        // visibility changes.
        EXPECT_EQ(Place(strip->VLimitButton()),
                  std::string("0,107 82x20 ") + (c.vlimit ? "shown" : "hidden"));
        EXPECT_EQ(Place(strip->SoftClipButton()),
                  std::string("0,130 82x20 ") + (c.softClip ? "shown" : "hidden"));

        // The single knob has three slots: trim (2), instrument trim (22) and selector (23).
        // Without the instrument bit slots 1 and 2 must stay empty, even though slot 0 is bound.
        const bool instrument = (c.features & kInstrument) != 0;
        if (c.trim)
        {
            EXPECT_EQ(strip->TrimKnob().BoundValue(0), In(rig, c.strip, 2));
            EXPECT_EQ(strip->TrimKnob().BoundValue(1), instrument ? In(rig, c.strip, 22) : nullptr);
            EXPECT_EQ(strip->TrimKnob().BoundValue(2), instrument ? In(rig, c.strip, 23) : nullptr);
        }
        else
        {
            // Hiding is not enough: a knob that is not shown must also hold no Value, or it would
            // go on following the strip behind the visible control.
            EXPECT_EQ(strip->TrimKnob().BoundValue(0), nullptr);
        }
        if (c.dual)
        {
            // The slots run through all three parameters of the left channel, then those of the
            // right one. Slot 4, for example, is parameter 22 of member 1.
            unsigned slot = 0;
            for (unsigned long member : {0ul, 1ul})
                for (unsigned long parameter : {2ul, 22ul, 23ul})
                    EXPECT_EQ(strip->DualTrimKnob().BoundValue(slot++), In(rig, c.strip, parameter, member))
                        << "parameter " << parameter << " of member " << member;
        }
        // In the first case the limiter bit is set but the trim wins, so the two switches must be
        // unbound there as well as hidden.
        EXPECT_EQ(strip->VLimitButton().BoundValue(), c.vlimit ? In(rig, c.strip, 18) : nullptr);
        EXPECT_EQ(strip->SoftClipButton().BoundValue(), c.softClip ? In(rig, c.strip, 20) : nullptr);
    }
}

TEST(InputStrip, FocusSelectsTheStripsFirstInputOnlyWhenItHasEffects)
{
    {
        SCOPED_TRACE("with EQ and dynamics");
        FXRig rig(WithInputFeatures(kEffects | 4096));
        auto strip = MakeInputStrip(rig);
        strip->Connect(3); // channel 4: after the pair
        // Device Value 2 holds the number of the selected channel. Strip 2 covers channels 2 and
        // 3, so strip 3 starts at channel 4 and its button carries the number 4, not the strip
        // index.
        EXPECT_EQ(strip->FocusButton().BoundValue(), rig.Device(2));
        EXPECT_EQ(strip->FocusButton().GetNumber(), 4);
        EXPECT_FLOAT_EQ(strip->AlphaOf(&strip->FocusButton()), 1);
        EXPECT_TRUE(strip->SmallEQ().IsVisible());
        EXPECT_FALSE(strip->SmallDynamics().IsVisible());

        // A click selects this input; the click cannot take it off again.
        FXRig::Set(rig.Device(2), 0);
        // The Value was put to 0 first, so the first click has to write 4. The second click finds
        // the button already on; a plain toggle would take the selection away, here the Value must
        // still read 4.
        for (int click = 0; click < 2; ++click)
        {
            strip->FocusButton().DoClick(Zorbine::Point{10, 10}, 0, false);
            strip->FocusButton().DoMouseUp(0);
            EXPECT_FLOAT_EQ(rig.Device(2)->GetUIControlValue(), 4) << "click " << click;
        }
    }
    {
        SCOPED_TRACE("without EQ and dynamics");
        FXRig rig(WithInputFeatures(kPlain));
        auto strip = MakeInputStrip(rig);
        strip->Connect(3);
        EXPECT_EQ(strip->FocusButton().BoundValue(), nullptr);
        EXPECT_FLOAT_EQ(strip->AlphaOf(&strip->FocusButton()), 0.6f);
        // Without effects the button stays on the strip, dimmed to 0.6 and disabled, and it has no
        // Value to write to.
        EXPECT_EQ(strip->FocusButton().GetStateWithEnabledStateApplied(), kBtnStateDisabledOff);
        EXPECT_FALSE(strip->SmallEQ().IsVisible());
        EXPECT_FALSE(strip->SmallDynamics().IsVisible());
        // Selection 6 asks for the dynamics graph. The reconnect makes the strip work out the
        // visibility again with that choice stored, and the absent effects must still win over it.
        strip->SetSmallUI(6, 0);
        strip->Disconnect();
        strip->Connect(3);
        EXPECT_FALSE(strip->SmallEQ().IsVisible()) << "selection 6 on a strip without dynamics";
        EXPECT_FALSE(strip->SmallDynamics().IsVisible());
    }
}

// Strip 2 is a pair in the default rig and strip 0 is a single channel. One strip object is
// connected to both in turn, so the second half also shows that nothing of the pair is left over.
TEST(InputStrip, APairShowsHalfPhaseButtonsAndBindsEachChannel)
{
    FXRig rig;
    auto strip = MakeInputStrip(rig);
    strip->Connect(2);
    EXPECT_TRUE(strip->IsStereo());
    EXPECT_FALSE(strip->PhaseButton().IsVisible());
    // The halves cover 0 to 40 and 41 to 81, with a gap of one pixel, in the row where a single
    // channel has its full button.
    EXPECT_EQ(Place(strip->PhaseLeftButton()), "0,86 40x20 shown");
    EXPECT_EQ(Place(strip->PhaseRightButton()), "41,86 40x20 shown");
    EXPECT_EQ(strip->PhaseLeftButton().BoundValue(), In(rig, 2, 6, 0));
    EXPECT_EQ(strip->PhaseRightButton().BoundValue(), In(rig, 2, 6, 1));
    EXPECT_EQ(strip->MonoStereo().BoundValue(), In(rig, 2, 7));
    EXPECT_EQ(strip->MonoStereo().GetSelected(), 1u);
    EXPECT_TRUE(strip->NameView().GetIsStereo());

    strip->Disconnect();
    strip->Connect(0);
    EXPECT_FALSE(strip->IsStereo());
    EXPECT_EQ(Place(strip->PhaseButton()), "0,86 82x20 shown");
    EXPECT_FALSE(strip->PhaseLeftButton().IsVisible());
    EXPECT_EQ(strip->PhaseButton().BoundValue(), In(rig, 0, 6));
    EXPECT_EQ(strip->PhaseLeftButton().BoundValue(), nullptr) << "the row disconnected it";
    EXPECT_EQ(strip->MonoStereo().GetSelected(), 0u);

    // A right channel shown alone has no pair Value: never a pair, MONO/STEREO unbound.
    rig.fModel.fHidden.insert({kSectionInput, 0, 7});
    // The strip looks for the pair Value when it connects, so the Value hidden above takes effect
    // only after this disconnect and connect.
    strip->Disconnect();
    strip->Connect(1);
    EXPECT_FALSE(strip->IsStereo());
    EXPECT_EQ(strip->MonoStereo().BoundValue(), nullptr);
}

TEST(InputStrip, MonoStereoButtonsSelectOnlyOnExactValues)
{
    FXRig rig;
    auto strip = MakeInputStrip(rig);
    strip->Connect(0);
    Value* pair = In(rig, 0, 7);
    MonoStereoButtons& buttons = strip->MonoStereo();
    struct Step
    {
        float ui;
        unsigned long selected;
    };
    // The steps build on each other, since an ignored number leaves the former selection. 0.5 and
    // NaN come after 1 and must keep STEREO; 7 comes after 0 and must keep MONO, so neither
    // rounding nor a test for non-zero would pass.
    for (Step const step : {Step{1, 1}, Step{0.5f, 1}, Step{std::nanf(""), 1}, Step{0, 0}, Step{7, 0}})
    {
        SCOPED_TRACE(step.ui);
        buttons.SetValue(pair, step.ui);
        EXPECT_EQ(buttons.GetSelected(), step.selected);
    }
    // Parameter 6 is the phase. The number 1 would select STEREO if the buttons did not compare
    // the sender with their bound Value.
    buttons.SetValue(In(rig, 0, 6), 1);
    EXPECT_EQ(buttons.GetSelected(), 0u) << "another Value changes nothing";
}

TEST(InputStrip, TheDSPLimitDimsTheEffectSwitchesOfInputsAtAndAboveItsChannel)
{
    // Strips 0, 1, 2 (channels 2-3), 3 (4), 4 (5), 5 (6): first channels 0, 1, 2, 4, 5, 6.
    struct Case
    {
        char const* what;
        float limit;
        float alphas[6];
    };
    const float d = 0.6f;
    // A strip is dimmed when its first channel is at or above the limit. Input 4 therefore dims
    // strips 3, 4 and 5, whose first channels are 4, 5 and 6, and spares the pair on channels 2
    // and 3. Output ids such as 0xFF02 are 65282, above the input channels here, and leave the
    // strips opaque.
    const Case cases[] = {
        {"65535: no limit (an output id)", 65535, {1, 1, 1, 1, 1, 1}},
        {"input 4", 4, {1, 1, 1, d, d, d}},
        {"input 0", 0, {d, d, d, d, d, d}},
        {"negative numbers are input 0", -7, {d, d, d, d, d, d}},
        {"not a number is input 0", std::numeric_limits<float>::quiet_NaN(), {d, d, d, d, d, d}},
        {"2^32 and above give the all-ones id, an output", 8589934592.0f, {1, 1, 1, 1, 1, 1}},
        {"output 2", float(0xFF02), {1, 1, 1, 1, 1, 1}},
    };
    // Declared before the vector of strips, so that the strips are destroyed first, while the
    // model they are connected to still exists.
    FXRig rig;
    Value* limit = rig.Device(9);
    ASSERT_NE(limit, nullptr);
    std::vector<std::unique_ptr<InputUIKarvomk3>> strips;
    for (unsigned long i = 0; i < 6; ++i)
    {
        strips.push_back(MakeInputStrip(rig));
        strips.back()->Connect(i);
    }
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The change reaches the connected strips without a reconnect.
        limit->SetMinValue(-1e12f);
        // The range is widened so that numbers such as -7 and 2^33 reach the strips as written.
        // All cases run on the same connected strips, so a case must also undo the dimming of the
        // one before: the 2^33 row follows a row with every strip dimmed and has to bring the
        // alpha back to 1.
        limit->SetMaxValue(1e12f);
        FXRig::Set(limit, c.limit);
        for (unsigned long i = 0; i < 6; ++i)
        {
            EXPECT_FLOAT_EQ(strips[i]->AlphaOf(&strips[i]->EQButton()), c.alphas[i]) << "strip " << i;
            EXPECT_FLOAT_EQ(strips[i]->AlphaOf(&strips[i]->DynamicsButton()), c.alphas[i]) << "strip " << i;
        }
    }
    strips[0]->Disconnect();
    EXPECT_EQ(strips[0]->GetDSPLimitValue(), nullptr);
    // The last case left the strip opaque. A limit of 0 dims every strip that is listening, so an
    // alpha still at 1 proves that the connection is gone.
    FXRig::Set(limit, 0);
    EXPECT_FLOAT_EQ(strips[0]->AlphaOf(&strips[0]->EQButton()), 1)
        << "a disconnected strip no longer hears it";
}

TEST(InputStrip, TheReverbSendIsDimmedAboveFortyEightKilohertz)
{
    // 48000 itself is still allowed; 88200 is the first rate in the list to be dimmed. Each rate
    // gets its own rig because the rate is set before the strip connects.
    for (float rate : {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        FXRig rig;
        Value* sampleRate = rig.Device(5);
        ASSERT_NE(sampleRate, nullptr);
        // The upper limit is raised first, and the assertion below confirms that the rate was
        // taken unchanged. Otherwise a high rate could be cut down and the case would test another
        // number.
        sampleRate->SetMaxValue(1e6f);
        FXRig::Set(sampleRate, rate);
        ASSERT_FLOAT_EQ(sampleRate->GetUIControlValue(), rate);
        auto strip = MakeInputStrip(rig);
        strip->Connect(0);
        ASSERT_NE(strip->ReverbSendKnob(), nullptr);
        EXPECT_FLOAT_EQ(strip->AlphaOf(strip->ReverbSendKnob()), rate > 48000 ? 0.6f : 1.0f);
        EXPECT_EQ(strip->ReverbSendKnob()->BoundValue(),
                  rig.fModel.GetInputChannelStripValueByName(0, 12, 1, 0));
    }
    // The mask 0x1FF without bit 4 is 0x1EF. The knob is then not created at all, which is why its
    // accessor returns a pointer and callers have to test it.
    FXRig noReverb(FeatureTraits(0x1FF & ~(1u << 4)));
    auto strip = MakeInputStrip(noReverb);
    EXPECT_EQ(strip->ReverbSendKnob(), nullptr) << "created only with device feature 4";
}

TEST(InputStrip, TheSmallGraphChoiceFollowsTheSelectionTable)
{
    struct Case
    {
        unsigned long selection;
        unsigned long modifiers;
        uint32_t section;
        bool all;
        bool dynamics;
    };
    // The rows run on one strip and their order matters. The Option row turns allSections off;
    // selection 6 then only switches to the dynamics and keeps section 2 and that flag, and 7
    // leaves all three fields alone. The last row returns to the EQ and shows that Shift and
    // Command do not act like Option.
    const Case cases[] = {
        {0, 0, 1, true, false},
        {1, 0, 5, true, false},
        {2, 0, 2, true, false},
        {3, 0, 3, true, false},
        {4, 0, 4, true, false},
        {5, 0, 0, true, false},
        {2, kModifierOption, 2, false, false},
        {6, 0, 2, false, true},
        {7, 0, 2, false, true}, // any other selection changes nothing
        {0, kModifierShift | kModifierCommand, 1, true, false},
    };
    FXRig rig;
    auto strip = MakeInputStrip(rig);
    strip->Connect(0);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.selection);
        strip->SetSmallUI(c.selection, c.modifiers);
        EXPECT_EQ(strip->GetSmallGraphChoice().eqSection, c.section);
        EXPECT_EQ(strip->GetSmallGraphChoice().allSections, c.all);
        EXPECT_EQ(strip->GetSmallGraphChoice().dynamicsShown, c.dynamics);
        // Exactly one of the two graphs is visible after each choice.
        EXPECT_EQ(strip->SmallEQ().IsVisible(), !c.dynamics);
        EXPECT_EQ(strip->SmallDynamics().IsVisible(), c.dynamics);
    }
    // The strip passes the scale on to its small EQ view, where it is read back.
    strip->SetEQScale(1);
    EXPECT_EQ(strip->SmallEQ().GetEQScale(), 1u);
}

TEST(InputStrip, FullWindowFormShowsOnlyNameFocusAndEQAndDrawsOnlyTheWell)
{
    FXRig rig;
    auto strip = MakeInputStrip(rig);
    strip->Connect(2);
    strip->SwitchToFullWindowMode(true);
    // The strip is connected again after each change of form, since Connect lays out and binds the
    // controls for the form in force. In the short form the EQ button moves from y 253 to 42 and
    // ends at 62, inside the height of 64.
    strip->Connect(2);
    EXPECT_EQ(Place(*strip), "0,0 82x64 shown");
    EXPECT_TRUE(strip->NameView().IsVisible());
    EXPECT_TRUE(strip->FocusButton().IsVisible());
    EXPECT_EQ(Place(strip->EQButton()), "0,42 82x20 shown");
    for (Zorbine::View* hidden : std::initializer_list<Zorbine::View*>{
             &strip->MonoStereo(), &strip->PhaseButton(), &strip->PhaseLeftButton(),
             &strip->PhaseRightButton(), &strip->TrimKnob(), &strip->DualTrimKnob(), &strip->VLimitButton(),
             &strip->SoftClipButton(), &strip->SmallEQ(), &strip->SmallDynamics(), &strip->DynamicsButton(),
             &strip->GlareOverlay(), strip->ReverbSendKnob()})
        EXPECT_FALSE(hidden->IsVisible());
    EXPECT_EQ(strip->FocusButton().BoundValue(), rig.Device(2));
    EXPECT_EQ(strip->EQButton().BoundValue(), rig.fModel.GetInputChannelStripValueByName(2, 1, 1, 0));
    // A control hidden by the short form is unbound too; FOCUS and EQ keep the bindings they have
    // in the full strip.
    EXPECT_EQ(strip->DynamicsButton().BoundValue(), nullptr);
    EXPECT_EQ(ControlsTest::Record(*strip).Joined(), "image ChannelNameWell 0,0\n");

    strip->SwitchToFullWindowMode(false);
    strip->Connect(2);
    EXPECT_EQ(Place(*strip), "0,0 82x348 shown");
    EXPECT_EQ(Place(strip->EQButton()), "0,253 82x20 shown");
    EXPECT_TRUE(strip->DynamicsButton().IsVisible());
    EXPECT_TRUE(strip->PhaseLeftButton().IsVisible());
    // Back in the tall form the labels return. PHASEL and PHASER are among them because strip 2 is
    // a pair.
    EXPECT_EQ(ControlsTest::Record(*strip).Joined(), "image ChannelNameWell 0,0\n"
                                                     "font 1 10 black70\n"
                                                     "text [MONO] 0,43,40,9 align2\n"
                                                     "text [STEREO] 41,43,40,9 align2\n"
                                                     "text [PHASE] 26,76,29,9 align2\n"
                                                     "text [PHASEL] 13,76,14,9 align2\n"
                                                     "text [PHASER] 55,76,14,9 align2\n");
}

TEST(InputStrip, WithoutADeviceNothingIsBoundAndTheSwitchesStayOpaque)
{
    ControlsTest::UseSkinPictures();
    Zorbine::RequestHandler handler;
    // With no model and no parent view, Connect and a direct call of CheckDSPResources must both
    // get through, and the absence of a limit must count as no dimming.
    InputUIKarvomk3 strip(&handler, nullptr, nullptr);
    strip.Connect(0);
    strip.CheckDSPResources();
    EXPECT_EQ(strip.ReverbSendKnob(), nullptr);
    EXPECT_EQ(strip.FocusButton().BoundValue(), nullptr);
    EXPECT_FLOAT_EQ(strip.AlphaOf(&strip.EQButton()), 1);
}

} // namespace
