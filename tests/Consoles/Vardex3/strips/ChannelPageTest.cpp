// The CHANNEL page: the layout of every page type against a golden file (the real models through
// the effects link, a model without talkback for the texture layout), the page type chosen from
// the model's features, the binding to the active input with its half buttons, dimming and
// missing Values, re-binding to another input, the display shown and moved with the page, and a
// click and a report from the simulated interface through the real link.
#include "StripsRig.h"

#include "links/LinkRig.h"

#include "strips/ChannelPageUI.h"
#include "strips/HalfButtons.h"
#include "strips/MeterDisplay.h"

#include "controls/Knobs.h"
#include "usb/DeviceNapril.h"
#include "controls/RadioButtons.h"

using namespace StripsTest;

namespace
{

// Input features of a microphone input that may pair, with per-channel pad and phantom power.
constexpr unsigned long kPairableMic = DeviceFXReference::kMicFeatures | 16 | 128 | 256 | 4096;
// The model's input features (bit 0 overload, 3 pad, 4 reference level, 5 phantom).
constexpr unsigned long kAllPreamp = 0x39;

// The effects model with chosen model-wide input features and single members a test can hide.
class ChannelModel : public StripsModel
{
public:
    using StripsModel::StripsModel;
    using Member = std::tuple<unsigned long, unsigned long, unsigned long>; // page, parameter, member

    // Tests choose this word through the field, so it has to hold its value before a page is
    // built: the page has already picked its type and placed its controls when its constructor
    // returns.
    unsigned long GetDeviceInputFeatures() override { return fDeviceInputFeatures; }
    // A hidden member is reported as a null Value, and the rest goes to the base model. The strip
    // is not part of the key, so {0, 3, 1} takes the second channel's pad away from whichever
    // strip asks for it, while member 0 stays available.
    Value* GetInputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                           unsigned long member) override
    {
        return fHiddenMembers.count({page, parameter, member}) != 0
                   ? nullptr
                   : StripsModel::GetInputChannelStripValueByName(strip, page, parameter, member);
    }

    // Set by ChannelRig before the page exists. The default 0x39 is 1 + 8 + 16 + 32, that is
    // overload, pad, reference level and phantom together, which gives the pad and reference level
    // layout.
    unsigned long fDeviceInputFeatures = kAllPreamp;
    // Finer than the base model's fHidden, whose entries name a whole parameter: here one channel
    // of a pair can lose its Value while the other keeps its own.
    std::set<Member> fHiddenMembers;
};

// Seven inputs share one feature word, so the strips of a rig differ in pairing and not in what
// their channels can do. The count and the features are written over whatever FeatureTraits put
// there.
DeviceFXReference::Traits PairableTraits(uint32_t deviceFeatures, unsigned long inputFeatures)
{
    DeviceFXReference::Traits traits = FeatureTraits(deviceFeatures);
    traits.inputs = 7;
    traits.inputFeatures.fill(inputFeatures);
    return traits;
}

// Inputs as in the strips' rig: strip 2 is the pair of channels 2 and 3.
class ChannelRig
{
public:
    // The three arguments work at different levels: deviceInputFeatures picks the page's preamp
    // layout, deviceFeatures says what the device offers as a whole (bit 8 is talkback), and
    // inputFeatures is what each single input can do. The defaults give a page with all groups and
    // inputs that may pair.
    explicit ChannelRig(unsigned long deviceInputFeatures = kAllPreamp, uint32_t deviceFeatures = 0x1FF,
                        unsigned long inputFeatures = kPairableMic)
        : fCore(fLog, StripsShape()), fModel(FXRig::Info(), PairableTraits(deviceFeatures, inputFeatures))
    {
        ControlsTest::UseSkinPictures();
        fModel.fDeviceInputFeatures = deviceInputFeatures;
        fModel.SetCoreDevice(&fCore);
        fParent.SetDimensions(600, 600);
        fParent.ShowHide(true);
        // The pair flag is parameter 7 of the channel, not of the strip, and is set as if the
        // hardware had reported it. With channels 2 and 3 joined, strip 2 has two members and
        // strip 3 begins at channel 4. The test for null covers a model that offers no pair Value.
        if (Value* pair = fModel.GetInputChannelValueByName(2, 0, 7))
            pair->SetHardwareValue(1, 0);
    }
    // Member 0 is the first channel of the strip, the one a mono strip has; member 1 is the second
    // channel of a pair.
    Value* Input(unsigned long strip, unsigned long page, unsigned long parameter, unsigned long member = 0)
    {
        return fModel.GetInputChannelStripValueByName(strip, page, parameter, member);
    }

    // The order of these members matters. The core takes the log in its constructor, and the model
    // is given a pointer to the core, so each must be built after what it uses and destroyed
    // before it. Pages in the tests are declared after the rig for the same reason: they hold the
    // model and the parent.
    devicerig::Log fLog;
    devicerig::StripCore fCore;
    ChannelModel fModel;
    Zorbine::View fParent;
};

// A user's click on a button: press and release inside it.
void Click(ButtonView& button)
{
    // The point is in the button's own coordinates, so 5,5 hits the button wherever the page has
    // placed it.
    button.DoClick(Zorbine::Point{5, 5}, 0, false);
    button.DoMouseUp(0);
}

bool Disabled(ButtonView const& button)
{
    // Asks for the state with the enabled flag applied, since GetState is what the tests use for
    // plain on and off. Both disabled states count, so the answer does not depend on the value the
    // button shows.
    const eBtnState s = button.GetStateWithEnabledStateApplied();
    return s == kBtnStateDisabledOff || s == kBtnStateDisabledOn;
}

// Every control's place, size, visibility and caption, then everything the page draws.
std::string DescribePage(ChannelPageUI& page)
{
    // The golden file records the controls in the order of these calls and under these labels, so
    // moving, renaming or adding a line changes the expected text of every page described. A
    // layout that lacks a control passes a null pointer here, as VLIMIT is null without overload.
    LayoutText text;
    text.Heading("page type " + std::to_string(page.GetPageType()) +
                 (page.IsTextureMode() ? " texture" : "") + (page.IsStereo() ? " stereo" : " mono"));
    text.Add("page", &page);
    text.Add("meter display", page.GetMeterDisplay());
    text.Button("PAD", page.PadButton());
    text.Button("pad left", page.PadLeft());
    text.Button("pad right", page.PadRight());
    text.Button("PHANTOM", page.PhantomButton());
    text.Button("phantom left", page.PhantomLeft());
    text.Button("phantom right", page.PhantomRight());
    text.Button("-10", page.Minus10Button());
    text.Button("+4", page.Plus4Button());
    text.Button("NORMAL", page.NormalButton());
    text.Button("MS", page.MSButton());
    text.Button("swap", page.SwapButton());
    text.Add("width", page.WidthKnob());
    text.Button("VLIMIT", page.VLimitButton());
    text.Button("SOFTCLIP", page.SoftClipButton());
    text.Button("lookahead", page.LookaheadButton());
    text.Button("TALK", page.TalkButton());
    text.Button("LISTEN", page.ListenButton());
    text.Add("send", page.SendKnob());
    text.Add("pan", page.PanKnob());
    ControlsTest::RecordingCanvas canvas;
    // The page hands its outlines to the callback with a name and a path. Recording only the name,
    // in the same list as the canvas operations, keeps the strokes in their true place among the
    // images and texts without tying the test to path geometry.
    page.Draw(canvas, [&canvas](char const* name, Zorbine::Path&)
              { canvas.fOps.push_back(std::string("stroke ") + name); });
    std::string out = text.Text();
    for (std::string const& op : canvas.fOps)
        out += op + "\n";
    return out;
}

// Draws on a fresh canvas each time, so the list holds one pass of the page and nothing from an
// earlier call.
std::vector<std::string> DrawOps(ChannelPageUI& page)
{
    ControlsTest::RecordingCanvas canvas;
    page.Draw(canvas, [&canvas](char const* name, Zorbine::Path&)
              { canvas.fOps.push_back(std::string("stroke ") + name); });
    return canvas.fOps;
}

bool Drawn(ChannelPageUI& page, std::string const& prefix)
{
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The caller may leave off the end of an operation, but has to give its beginning
    // exactly.
    for (std::string const& op : DrawOps(page))
        if (op.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(ChannelPage, ThePageTypeFollowsTheModelsFeatures)
{
    // The type is decided by four bits of the features (0 overload, 3 pad, 4 reference level, 5
    // phantom) together with talkback and reverb.
    struct Case
    {
        char const* model;
        unsigned long features;
        bool talkback;
        bool reverb;
        ChannelPageUI::ePageType type;
    };
    // Reading the rows by bits: 0xE2D has 0, 3 and 5, so pad and phantom; 0xE1D has 0, 3 and 4, so
    // reference level; 0xE2C has 3 and 5 without 0, so the layout without overload, which turns
    // into the texture layout as soon as talkback or reverb is missing. With 0x39 both reference
    // level and phantom are present and reference level wins. Pad alone, phantom alone, or
    // reference level without overload earn no preamp row.
    const Case cases[] = {
        {.model = "Karvo mk3, Brisko mk3",
         .features = 0xE05,
         .talkback = true,
         .reverb = true,
         .type = ChannelPageUI::kOverloadOnly},
        {.model = "their Hybrid models",
         .features = 0xE2D,
         .talkback = true,
         .reverb = true,
         .type = ChannelPageUI::kPadAndPhantom},
        {.model = "Molvan mk3",
         .features = 0xE1D,
         .talkback = true,
         .reverb = true,
         .type = ChannelPageUI::kPadAndReferenceLevel},
        {.model = "Pexar mk3",
         .features = 0xE04,
         .talkback = true,
         .reverb = true,
         .type = ChannelPageUI::kNoPreamp},
        {.model = "Pexar mk3 Hybrid, Sorvik",
         .features = 0xE2C,
         .talkback = true,
         .reverb = true,
         .type = ChannelPageUI::kPadAndPhantomNoOverload},
        {.model = "no talkback",
         .features = 0x2C,
         .talkback = false,
         .reverb = true,
         .type = ChannelPageUI::kPadAndPhantomTexture},
        {.model = "no reverb",
         .features = 0x2C,
         .talkback = true,
         .reverb = false,
         .type = ChannelPageUI::kPadAndPhantomTexture},
        {.model = "everything",
         .features = 0x39,
         .talkback = true,
         .reverb = true,
         .type = ChannelPageUI::kPadAndReferenceLevel},
        {.model = "pad alone with overload",
         .features = 0x09,
         .talkback = true,
         .reverb = true,
         .type = ChannelPageUI::kOverloadOnly},
        {.model = "phantom alone",
         .features = 0x20,
         .talkback = true,
         .reverb = true,
         .type = ChannelPageUI::kNoPreamp},
        {.model = "pad and reference level without overload",
         .features = 0x18,
         .talkback = true,
         .reverb = true,
         .type = ChannelPageUI::kNoPreamp},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.type, ChannelPageUI::PageTypeFor(c.features, c.talkback, c.reverb)) << c.model;
}

TEST(ChannelPage, TheLayoutOfEveryModelMatchesTheGoldenFile)
{
    // All sections are collected in one string and compared once at the end, so the order of the
    // blocks below is part of the golden file.
    std::string text;
    // The real models through the effects link, each on its first input strip as a mono channel
    // and then as the pair of its first two inputs.
    for (DevType type : {10u, 16u, 13u, 12u, 14u})
    {
        SCOPED_TRACE(type);
        LinkRig rig(type);
        // The link is synchronised before the page is built and bound, so the page meets the model
        // in its connected state.
        rig.Sync();
        ControlsTest::UseSkinPictures();
        Zorbine::View parent;
        parent.SetDimensions(600, 600);
        parent.ShowHide(true);
        ChannelPageUI page(rig.model.get(), &parent);
        page.Connect(0, false);
        text += "== DevType " + std::to_string(type) + "\n" + DescribePage(page);
        // This lookup goes by channel, not by strip: the flag on channel 0 joins it with channel
        // 1.
        Value* pair = rig.model->GetInputChannelValueByName(0, 0, 7);
        ASSERT_NE(nullptr, pair);
        // Set as a user's change, unlike the rig's SetHardwareValue, because here a link stands
        // behind the model.
        pair->SetUIControlValue(1, 0, nullptr);
        // The page is released and bound again so that strip 0 is read anew as a pair; the second
        // description then has the half buttons where the layout offers them.
        page.Disconnect();
        page.Connect(0, false);
        text += "== DevType " + std::to_string(type) + " inputs 1 and 2 paired\n" + DescribePage(page);
    }
    // The Napril models, without a link: the texture layout, and nothing to bind.
    for (DevType type : {15u, 21u})
    {
        DeviceInfo info = FXRig::Info();
        info.fDevType = type;
        // Held by the base class because the two device types need different classes. It is
        // declared before the parent and the page, so it outlives the page that points to it.
        std::unique_ptr<Device> model;
        if (type == 15)
            model = std::make_unique<DeviceNapril>(info);
        else
            model = std::make_unique<DeviceNaprilII>(info);
        Zorbine::View parent;
        parent.SetDimensions(600, 600);
        parent.ShowHide(true);
        ChannelPageUI page(model.get(), &parent);
        page.Connect(0, false);
        text += "== DevType " + std::to_string(type) + " without a link\n" + DescribePage(page);
    }
    // A model with pad and phantom power but no talkback: the page draws its own frames.
    ChannelRig rig(0x2C, 0x1FF & ~(1u << 8));
    // Clearing bit 8 turns 0x1FF into 0xFF, a device without talkback. With the features 0x2C, pad
    // and phantom but no overload, that selects the texture layout.
    ChannelPageUI page(&rig.fModel, &rig.fParent);
    page.Connect(2, false);
    text += "== pad and phantom without talkback, a pair\n" + DescribePage(page);
    ExpectGolden(text, "channel-page.golden");
}

TEST(ChannelPage, TheGroupsMoveByThePageType)
{
    struct Case
    {
        unsigned long features;
        uint32_t deviceFeatures;
        float stereoY; // the NORMAL button
        float talkY;   // the TALK button
        float sendY;   // the reverb send knob
        float vlimitY; // the VLIMIT button; 0: none
    };
    // Two shifts explain the numbers. A preamp row pushes the groups below it down by 63; a
    // missing VLIMIT group pulls TALK and the send knob up by 80. With 0x29 TALK is at 188 + 63 =
    // 251; with 0x28 both shifts apply, 63 - 80 = -17, giving 171; with 0x01 nothing moves; with
    // 0x00 only the pull remains, giving 108.
    const Case cases[] = {
        {.features = 0x39,
         .deviceFeatures = 0x1FF,
         .stereoY = 26 + 63,
         .talkY = 188 + 63,
         .sendY = 189 + 63,
         .vlimitY = 109 + 63},
        {.features = 0x29,
         .deviceFeatures = 0x1FF,
         .stereoY = 26 + 63,
         .talkY = 188 + 63,
         .sendY = 189 + 63,
         .vlimitY = 109 + 63},
        {.features = 0x28,
         .deviceFeatures = 0x1FF,
         .stereoY = 26 + 63,
         .talkY = 188 - 17,
         .sendY = 189 - 17,
         .vlimitY = 0},
        {.features = 0x01,
         .deviceFeatures = 0x1FF,
         .stereoY = 26,
         .talkY = 188,
         .sendY = 189,
         .vlimitY = 109},
        {.features = 0x00,
         .deviceFeatures = 0x1FF,
         .stereoY = 26,
         .talkY = 188 - 80,
         .sendY = 189 - 80,
         .vlimitY = 0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.features);
        ChannelRig rig(c.features, c.deviceFeatures);
        ChannelPageUI page(&rig.fModel, &rig.fParent);
        // No Connect is needed before these checks: the places are settled when the page is
        // constructed and depend on the model's features, not on the strip shown.
        EXPECT_EQ(c.stereoY, page.NormalButton()->GetOrigin().y);
        EXPECT_EQ(c.stereoY - 5, page.WidthKnob()->GetOrigin().y);
        EXPECT_EQ(c.talkY, page.TalkButton()->GetOrigin().y);
        EXPECT_EQ(c.talkY + 25, page.ListenButton()->GetOrigin().y);
        EXPECT_EQ(c.sendY, page.SendKnob()->GetOrigin().y);
        // Zero stands for a layout without the overload group. The button is then not created at
        // all, so the check is for a null pointer and not for a hidden view.
        if (c.vlimitY == 0)
        {
            EXPECT_EQ(nullptr, page.VLimitButton());
        }
        else
        {
            EXPECT_EQ(c.vlimitY, page.VLimitButton()->GetOrigin().y);
        }
        // The preamp row never moves.
        if (page.PadButton() != nullptr)
        {
            EXPECT_EQ("15,26 82x20 shown", Place(*page.PadButton()));
        }
    }
}

class ChannelPageFixture : public ::testing::Test
{
protected:
    // The page is declared after the rig, so it is built on a finished model and destroyed first.
    // GoogleTest makes a new fixture for each test, so Values hidden or changed in one do not show
    // in the next. The rig's defaults give the pad and reference level layout.
    ChannelRig fRig;
    std::unique_ptr<ChannelPageUI> fPage = std::make_unique<ChannelPageUI>(&fRig.fModel, &fRig.fParent);
};

TEST_F(ChannelPageFixture, APairWithSeparatePadsShowsHalfButtonsThatWriteEachChannel)
{
    // The second argument tells an input (false) from an output (true). Strip 2 is the rig's pair,
    // so the page has two pads to offer.
    fPage->Connect(2, false);
    ASSERT_TRUE(fPage->IsStereo());
    EXPECT_FALSE(fPage->PadButton()->IsVisible());
    EXPECT_TRUE(fPage->PadLeft()->IsVisible());
    EXPECT_TRUE(fPage->PadRight()->IsVisible());
    // This layout may have no phantom button, so the pointer is tested before it is asked for its
    // visibility; absent and hidden are both accepted.
    EXPECT_FALSE(fPage->PhantomButton() != nullptr && fPage->PhantomButton()->IsVisible());
    Value* left = fRig.Input(2, 0, 3, 0);
    Value* right = fRig.Input(2, 0, 3, 1);
    // If both halves led to the same Value, the checks below could not tell which channel a click
    // had written.
    ASSERT_NE(left, right);
    EXPECT_EQ(left, fPage->PadLeft()->BoundValue());
    EXPECT_EQ(right, fPage->PadRight()->BoundValue());

    // Only the right channel may change. The left Value and the left button are both checked,
    // since a half that wrote to the pair as a whole would show up in either.
    Click(*fPage->PadRight());
    EXPECT_EQ(1.0f, right->GetUIControlValue());
    EXPECT_EQ(0.0f, left->GetUIControlValue());
    EXPECT_EQ(kBtnStateOff, fPage->PadLeft()->GetState());

    // A mono strip of the same model shows the single PAD on its one channel.
    fPage->Disconnect();
    fPage->Connect(1, false);
    EXPECT_FALSE(fPage->IsStereo());
    EXPECT_TRUE(fPage->PadButton()->IsVisible());
    EXPECT_FALSE(fPage->PadLeft()->IsVisible());
    EXPECT_EQ(fRig.Input(1, 0, 3), fPage->PadButton()->BoundValue());
}

TEST(ChannelPageCaptions, TheHalfButtonCaptionsShowOnPairsOfThePadAndPhantomLayouts)
{
    struct Case
    {
        unsigned long features;
        uint32_t deviceFeatures;
        unsigned long strip;
        bool captions;
    };
    // The first two rows differ in overload only, and both have a pad and a phantom row. The third
    // shows that captions need a pair: strip 1 is mono. In the last row 0xFF takes talkback away,
    // so the features of the second row give the texture layout.
    const Case cases[] = {
        {.features = 0x29, .deviceFeatures = 0x1FF, .strip = 2, .captions = true},
        {.features = 0x28, .deviceFeatures = 0x1FF, .strip = 2, .captions = true},
        {.features = 0x29, .deviceFeatures = 0x1FF, .strip = 1, .captions = false},
        // The reference-level layout has no phantom row and no captions; the texture layout none.
        {.features = 0x39, .deviceFeatures = 0x1FF, .strip = 2, .captions = false},
        {.features = 0x28, .deviceFeatures = 0xFF, .strip = 2, .captions = false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.features) + " strip " + std::to_string(c.strip));
        ChannelRig rig(c.features, c.deviceFeatures);
        ChannelPageUI page(&rig.fModel, &rig.fParent);
        page.Connect(c.strip, false);
        // The expected text includes the rectangle and the alignment, so a caption that has moved
        // fails as well as one that is gone.
        EXPECT_EQ(c.captions, Drawn(page, "text [L - PAD - R] 15,21,81,9 align2"));
        EXPECT_EQ(c.captions, Drawn(page, "text [L - PHANTOM - R] 122,21,81,9 align2"));
    }
}

TEST(ChannelPagePair, WhenOneMemberOfAPairLacksItsPadBothHalvesShowOffDisabledAndDimmed)
{
    ChannelRig rig(0x29);
    // Page 0, parameter 3, member 1: the pad of the second channel. It must be hidden before
    // Connect, where the page looks its Values up.
    rig.fModel.fHiddenMembers.insert({0, 3, 1});
    Value* left = rig.Input(2, 0, 3, 0);
    // Switched on so that the checks below mean something: the half has to show off although its
    // Value is on, and a click that got through would be seen as a change from 1 to 0.
    FXRig::Set(left, 1);
    ChannelPageUI page(&rig.fModel, &rig.fParent);
    page.Connect(2, false);
    // The halves are bound both or not at all. The left pad still has its Value, yet its button is
    // released and disabled like the right one, so a pair does not end up with one working half.
    for (GeneralButtonController* half : {static_cast<GeneralButtonController*>(page.PadLeft()),
                                          static_cast<GeneralButtonController*>(page.PadRight())})
    {
        EXPECT_TRUE(half->IsVisible());
        EXPECT_EQ(nullptr, half->BoundValue());
        EXPECT_EQ(kBtnStateDisabledOff, half->GetStateWithEnabledStateApplied());
        EXPECT_FLOAT_EQ(0.6f, page.AlphaOf(half));
    }
    Click(*page.PadLeft());
    EXPECT_EQ(1.0f, left->GetUIControlValue()) << "a disabled half changes nothing";
    // Phantom power has both members: its halves work.
    EXPECT_EQ(rig.Input(2, 0, 21, 0), page.PhantomLeft()->BoundValue());
    // The decision is taken for each row on its own: the missing pad leaves the phantom halves
    // bound and at full strength.
    EXPECT_EQ(rig.Input(2, 0, 21, 1), page.PhantomRight()->BoundValue());
    EXPECT_FLOAT_EQ(1.0f, page.AlphaOf(page.PhantomRight()));
    EXPECT_FALSE(page.PhantomButton()->IsVisible());
}

TEST_F(ChannelPageFixture, AStripWithoutThePairValueIsMono)
{
    // Hidden after the page was built and still effective, because the flag is looked up on
    // Connect. Without it the page falls back to mono, although the rig has joined channels 2 and
    // 3.
    fRig.fModel.fHidden.insert({kSectionInput, 0, 7});
    fPage->Connect(2, false);
    EXPECT_FALSE(fPage->IsStereo());
    EXPECT_TRUE(fPage->PadButton()->IsVisible());
    EXPECT_FALSE(fPage->PadLeft()->IsVisible());
    EXPECT_EQ(fRig.Input(2, 0, 3, 0), fPage->PadButton()->BoundValue());
    // The stereo controls are dimmed as on any mono strip, while pan, which dims for a pair, stays
    // at full strength.
    EXPECT_FLOAT_EQ(0.6f, fPage->AlphaOf(fPage->NormalButton()));
    EXPECT_FLOAT_EQ(1.0f, fPage->AlphaOf(fPage->PanKnob()));
}

TEST_F(ChannelPageFixture, DisconnectReleasesEveryControlTheHalfButtonsToo)
{
    fPage->Connect(2, false);
    // Fetched before the disconnection and kept, because the checks below change this Value once
    // the page has let go of it.
    Value* right = fRig.Input(2, 0, 3, 1);
    ASSERT_EQ(right, fPage->PadRight()->BoundValue());
    fPage->Disconnect();
    // Each kind of control is released: halves, radio sets, knobs and the talk button. One left
    // bound would go on following the input that is no longer shown.
    EXPECT_EQ(nullptr, fPage->PadLeft()->BoundValue());
    EXPECT_EQ(nullptr, fPage->PadRight()->BoundValue());
    EXPECT_EQ(nullptr, fPage->StereoModeSet()->BoundValue());
    EXPECT_EQ(nullptr, fPage->ReferenceLevelSet()->BoundValue());
    EXPECT_EQ(nullptr, fPage->WidthKnob()->GetBoundValue());
    EXPECT_EQ(nullptr, fPage->TalkButton()->BoundValue());
    EXPECT_EQ(nullptr, fPage->SendKnob()->GetBoundValue());
    // A change of the released Value no longer reaches the page.
    FXRig::Set(right, 1);
    EXPECT_EQ(kBtnStateOff, fPage->PadRight()->GetState());

    // While a mono input is shown, the hidden halves hear nothing of the pair they showed before.
    FXRig::Set(right, 0);
    fPage->Connect(2, false);
    fPage->Disconnect();
    // This is the less obvious case: a mono strip does not use the half buttons, so Connect gives
    // them no new Value that would replace an old one.
    fPage->Connect(1, false);
    FXRig::Set(right, 1);
    EXPECT_EQ(kBtnStateOff, fPage->PadRight()->GetState());
    EXPECT_EQ(nullptr, fPage->PadRight()->BoundValue());
}

TEST_F(ChannelPageFixture, AMonoStripDimsTheStereoControlsButLeavesThemClickable)
{
    fPage->Connect(1, false);
    // Enabled and dimmed are separate matters. The inputs carry feature 4096 and may pair, so the
    // controls stay enabled; the strip is not a pair now, so they are drawn at 0.6.
    ASSERT_TRUE(fPage->StereoControlsEnabled());
    for (Zorbine::View* control :
         {static_cast<Zorbine::View*>(fPage->NormalButton()), static_cast<Zorbine::View*>(fPage->MSButton()),
          static_cast<Zorbine::View*>(fPage->SwapButton()), static_cast<Zorbine::View*>(fPage->WidthKnob())})
        EXPECT_FLOAT_EQ(0.6f, fPage->AlphaOf(control));
    EXPECT_TRUE(fPage->WidthKnob()->IsKnobEnabled());
    // Parameter 16 is the stereo mode shared by two buttons: a click on MS writes 1 into it. Swap
    // is 15 and width 17, each with a control of its own.
    Value* mode = fRig.Input(1, 0, 16);
    Click(*fPage->MSButton());
    EXPECT_EQ(1.0f, mode->GetUIControlValue()) << "MS chosen";
    Value* swap = fRig.Input(1, 0, 15);
    Click(*fPage->SwapButton());
    EXPECT_EQ(1.0f, swap->GetUIControlValue());
    EXPECT_EQ(fRig.Input(1, 0, 17), fPage->WidthKnob()->GetBoundValue());

    // A pair draws them at full strength.
    fPage->Disconnect();
    fPage->Connect(2, false);
    EXPECT_FLOAT_EQ(1.0f, fPage->AlphaOf(fPage->MSButton()));
    EXPECT_FLOAT_EQ(1.0f, fPage->AlphaOf(fPage->WidthKnob()));
}

TEST(ChannelPageStereoControls, AStripThatMayNotPairDisablesThem)
{
    // Removes only bit 12 from the input features. Pad, phantom and the rest stay, so a difference
    // from the test above comes from the right to pair alone.
    ChannelRig rig(kAllPreamp, 0x1FF, kPairableMic & ~4096ul);
    ChannelModel& model = rig.fModel;
    ChannelPageUI page(&model, &rig.fParent);
    page.Connect(1, false);
    EXPECT_FALSE(page.StereoControlsEnabled());
    EXPECT_TRUE(Disabled(*page.MSButton()));
    EXPECT_TRUE(Disabled(*page.SwapButton()));
    EXPECT_FALSE(page.WidthKnob()->IsKnobEnabled());
    // The Value exists and could be written, so it is the disabled button that keeps the click
    // from reaching it.
    Value* mode = model.GetInputChannelStripValueByName(1, 0, 16, 0);
    Click(*page.MSButton());
    EXPECT_EQ(0.0f, mode->GetUIControlValue());
}

TEST_F(ChannelPageFixture, MissingValuesLeaveTheirButtonsOffDisabledAndDimmed)
{
    // Four Values feed five buttons: parameter 5 is the reference level behind both -10 and +4, 18
    // is VLIMIT, 19 lookahead and 20 SOFTCLIP. They are hidden before Connect, when the page looks
    // for them.
    for (unsigned long parameter : {5ul, 18ul, 19ul, 20ul})
        fRig.fModel.fHidden.insert({kSectionInput, 0, parameter});
    fPage->Connect(1, false);
    for (ButtonView* button :
         {static_cast<ButtonView*>(fPage->Minus10Button()), static_cast<ButtonView*>(fPage->Plus4Button()),
          static_cast<ButtonView*>(fPage->VLimitButton()), static_cast<ButtonView*>(fPage->SoftClipButton()),
          static_cast<ButtonView*>(fPage->LookaheadButton())})
    {
        EXPECT_EQ(kBtnStateDisabledOff, button->GetStateWithEnabledStateApplied());
        EXPECT_FLOAT_EQ(0.6f, fPage->AlphaOf(button));
    }
    // The next input has them all again.
    fRig.fModel.fHidden.clear();
    fPage->Disconnect();
    fPage->Connect(0, false);
    EXPECT_EQ(fRig.Input(0, 0, 18), fPage->VLimitButton()->BoundValue());
    EXPECT_EQ(fRig.Input(0, 0, 19), fPage->LookaheadButton()->BoundValue());
    EXPECT_FLOAT_EQ(1.0f, fPage->AlphaOf(fPage->Plus4Button()));
    // The two buttons are one choice over a single Value, so choosing +4 also puts -10 out.
    Click(*fPage->Plus4Button());
    EXPECT_EQ(1.0f, fRig.Input(0, 0, 5)->GetUIControlValue()) << "+4 is value 1";
    EXPECT_EQ(kBtnStateOff, fPage->Minus10Button()->GetState());
}

TEST_F(ChannelPageFixture, TalkAndListenSelectThisChannelsNumber)
{
    fPage->Connect(3, false);
    // Strip and channel numbers part after the pair: strips 0 and 1 are channels 0 and 1, strip 2
    // takes 2 and 3, so strip 3 starts at channel 4. TALK must use the channel number.
    const unsigned long first = fRig.fModel.GetFirstChannelInput(3);
    ASSERT_EQ(4u, first);
    // Talk and listen are Values of the whole device, 22 and 23, and hold the number of the chosen
    // channel. The button is lit when that number equals its own, and a click writes its number,
    // here 4.
    Value* talk = fRig.fModel.GetDeviceValueByName(22);
    EXPECT_EQ(talk, fPage->TalkButton()->BoundValue());
    EXPECT_EQ(4, fPage->TalkButton()->GetNumber());
    EXPECT_EQ(fRig.fModel.GetDeviceValueByName(23), fPage->ListenButton()->BoundValue());
    Click(*fPage->TalkButton());
    EXPECT_EQ(4.0f, talk->GetUIControlValue());
    // Another channel chosen elsewhere puts TALK out.
    FXRig::Set(talk, 2);
    EXPECT_EQ(kBtnStateOff, fPage->TalkButton()->GetState());
}

TEST(ChannelPageReverb, TheSendAndPanKnobsDimAtHighRatesAndPanOnAPair)
{
    struct Case
    {
        float rate;
        unsigned long strip;
        float send;
        float pan;
    };
    // Two causes of dimming meet here. At 88200 and above both knobs are at 0.6 whatever the
    // strip; at 48000 only pan dims, and only on the pair. The last row has both causes and still
    // gives 0.6, so they do not multiply to 0.36.
    const Case cases[] = {
        {.rate = 48000, .strip = 1, .send = 1.0f, .pan = 1.0f},
        {.rate = 48000, .strip = 2, .send = 1.0f, .pan = 0.6f},
        {.rate = 88200, .strip = 1, .send = 0.6f, .pan = 0.6f},
        {.rate = 192000, .strip = 2, .send = 0.6f, .pan = 0.6f},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " strip " + std::to_string(c.strip));
        ChannelRig rig;
        Value* rate = rig.fModel.GetDeviceValueByName(5);
        ASSERT_NE(nullptr, rate);
        // Reported as from the hardware and before the page is connected, so Connect already sees
        // the rate under test.
        rate->SetHardwareValue(c.rate, 0);
        // Makes sure the model kept the rate as given; otherwise the alphas below would be checked
        // against a rate that is not in force.
        ASSERT_EQ(c.rate, rate->GetUIControlValue());
        ChannelPageUI page(&rig.fModel, &rig.fParent);
        page.Connect(c.strip, false);
        EXPECT_FLOAT_EQ(c.send, page.AlphaOf(page.SendKnob()));
        EXPECT_FLOAT_EQ(c.pan, page.AlphaOf(page.PanKnob()));
        // Send and pan sit on page 12 of the strip, parameters 1 and 3, and are bound in each
        // case, dimmed or not.
        EXPECT_EQ(rig.Input(c.strip, 12, 1), page.SendKnob()->GetBoundValue());
        EXPECT_EQ(rig.Input(c.strip, 12, 3), page.PanKnob()->GetBoundValue());
        // A dimmed knob still accepts a setting, even at a rate or on a pair where it is drawn
        // faint.
        EXPECT_TRUE(page.PanKnob()->IsKnobEnabled()) << "dimming never disables";
    }
}

TEST_F(ChannelPageFixture, AnOutputChangesNothingAndAnotherInputRebindsEverything)
{
    fPage->Connect(1, false);
    Value* pad = fRig.Input(1, 0, 3);
    // Called for an output without a Disconnect first. The page ignores it and keeps strip 1 with
    // its bindings, so the last input stays on show while an output is active.
    fPage->Connect(0, true);
    EXPECT_EQ(1u, fPage->GetStrip());
    EXPECT_EQ(pad, fPage->PadButton()->BoundValue());
    EXPECT_FALSE(fPage->GetMeterDisplay()->IsOutput());

    // The console's reconnection on a new active input.
    fPage->Disconnect();
    fPage->Connect(4, false);
    EXPECT_EQ(4u, fPage->GetStrip());
    EXPECT_EQ(fRig.Input(4, 0, 3), fPage->PadButton()->BoundValue());
    EXPECT_EQ(fRig.Input(4, 12, 1), fPage->SendKnob()->GetBoundValue());
    // The number on TALK has to follow the new strip as well, not only the Value bindings, since
    // the talk Value is the same for every strip.
    EXPECT_EQ(fRig.fModel.GetFirstChannelInput(4),
              static_cast<unsigned long>(fPage->TalkButton()->GetNumber()));
    // The display is given the strip index passed to Connect, not the first channel number that
    // TALK uses.
    EXPECT_EQ(4u, fPage->GetMeterDisplay()->GetChannel());
    // Strip 1's pad is switched on after the move to strip 4, so a binding left behind would light
    // the PAD button.
    FXRig::Set(pad, 1);
    EXPECT_EQ(kBtnStateOff, fPage->PadButton()->GetState()) << "the previous input no longer shows";
}

TEST_F(ChannelPageFixture, TheDisplayIsShownHiddenAndMovedWithThePageAndClicksAreSwallowed)
{
    MeterDisplay* display = fPage->GetMeterDisplay();
    // The point is a common origin for two views. The display lies 29,20 from it, giving 129,30,
    // and the page 16,136, giving 116,146. The display is outside the page's own rectangle, so the
    // page has to move, show and hide it explicitly.
    fPage->MoveTo(Zorbine::Point{100, 10});
    EXPECT_EQ("129,30 232x83 shown", Place(*display));
    EXPECT_EQ("116,146 257x342 shown", Place(*fPage));
    fPage->ShowHide(false);
    EXPECT_FALSE(display->IsVisible());
    EXPECT_FALSE(fPage->IsVisible());
    // Accepting clicks while being transparent lets the page take those that land between its
    // controls and still have what lies behind it drawn. It does not take the keyboard focus.
    EXPECT_TRUE(fPage->SupportsFeature(Zorbine::View::kViewFeatureClicks));
    EXPECT_TRUE(fPage->SupportsFeature(Zorbine::View::kViewFeatureTransparent));
    EXPECT_FALSE(fPage->SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
}

TEST(ChannelPageWithoutDevice, LaysOutTheLayoutWithoutPreampAndConnectsNothing)
{
    ControlsTest::UseSkinPictures();
    Zorbine::View parent;
    // Without a device the constructor must manage without asking for features: it settles on the
    // layout without preamp and leaves out the controls that layout or the missing device cannot
    // offer.
    ChannelPageUI page(nullptr, &parent);
    EXPECT_EQ(ChannelPageUI::kNoPreamp, page.GetPageType());
    EXPECT_EQ(nullptr, page.PadButton());
    EXPECT_EQ(nullptr, page.TalkButton());
    EXPECT_EQ(nullptr, page.SendKnob());
    // The first eleven characters are exactly the place and the size, "71,26 57x20". The word on
    // visibility is cut off, because this parent was neither sized nor shown.
    EXPECT_EQ("71,26 57x20", Place(*page.NormalButton()).substr(0, 11));
    page.Connect(3, false);
    // Connect(3) leaves the strip at its initial 0, so a page without a device does not even
    // remember the request.
    EXPECT_EQ(0u, page.GetStrip());
    EXPECT_EQ(nullptr, page.WidthKnob()->GetBoundValue());
    ASSERT_NE(nullptr, page.GetMeterDisplay());
}

TEST(ChannelPageTexture, TheTextureLayoutPaintsOnlyBelowItsPreampAndStrokesItsFrames)
{
    ChannelRig rig(0x28, 0xFF);
    ChannelPageUI page(&rig.fModel, &rig.fParent);
    ASSERT_TRUE(page.IsTextureMode());
    const std::vector<std::string> ops = DrawOps(page);
    // The checks below read entries 0 to 8 directly, so a shorter list has to stop the test here
    // rather than be read past its end.
    ASSERT_GE(ops.size(), 9u);
    EXPECT_EQ("save", ops[0]);
    // The clip covers the lower part of the page: from 150 down by 192 reaches 342, the full
    // height, over the full width of 257. Above it the texture is not painted.
    EXPECT_EQ("clip 0,150,257,192", ops[1]);
    EXPECT_EQ("image BackgroundTexture 5,11", ops[2]);
    // The clip must be lifted before the strokes, since the preamp outline lies in the part it
    // shuts out.
    EXPECT_EQ("restore", ops[3]);
    EXPECT_EQ("stroke preamp outline", ops[4]);
    EXPECT_EQ("stroke stereo outline", ops[5]);
    EXPECT_EQ("stroke MODE line", ops[6]);
    EXPECT_EQ("stroke SWAP line", ops[7]);
    EXPECT_EQ("image KnobWell 197,81", ops[8]);
    // The texture replaces the channel background pictures, so none of those may be drawn anywhere
    // in the pass, not just among the first nine operations.
    for (std::string const& op : ops)
        EXPECT_EQ(std::string::npos, op.find("BackgroundChan")) << op;
    // Both frames were built (an outer rectangle too small for its label would give none).
    ASSERT_FALSE(page.PreampOutlineSteps().empty());
    ASSERT_FALSE(page.StereoOutlineSteps().empty());
}

} // namespace

namespace
{

// The value the simulated DSP holds for a Value, and its report of a new one on the next tick.
struct LinkedPage : ::testing::Test
{
    LinkedPage()
    {
        // Connects the page to strip 0 of a model that is already synchronised, so each test
        // starts from a bound mono page and has to reconnect only when it changes the pairing.
        rig.Sync();
        ControlsTest::UseSkinPictures();
        parent.SetDimensions(600, 600);
        parent.ShowHide(true);
        page = std::make_unique<ChannelPageUI>(rig.model.get(), &parent);
        page->Connect(0, false);
    }
    // Translates the Value's global ID into its address at the interface and looks that up in the
    // simulated peer. False means the peer has no entry for it; on success the entry gives the raw
    // value and its size.
    bool Held(Value* value, SimFXPeer::Entry& entry)
    {
        return rig.driver.mixer.peer.Lookup(rig.Address(value->GetGlobalID()), entry);
    }
    void Report(Value* value, uint32_t word, uint8_t size)
    {
        // Plays the interface's side. The report is made at the peer in the width the entry has,
        // one byte (the word is cut to its low 8 bits) or four, then queued in the mixer, and only
        // the link's update carries it into the model. Without that last step the Value would keep
        // its old state.
        auto& mixer = rig.driver.mixer;
        if (size == 1)
            mixer.peer.ReportOneByte(rig.Address(value->GetGlobalID()), static_cast<uint8_t>(word));
        else
            mixer.peer.ReportFourByte(rig.Address(value->GetGlobalID()), word);
        mixer.QueueFromPeer();
        rig.link->UpdateVardexState(false);
    }

    // Declared first and so destroyed last: the page below holds the model of this rig and the
    // parent view, and has to go before both. Device type 16 has the pad and phantom layout.
    LinkRig rig{16};
    Zorbine::View parent;
    std::unique_ptr<ChannelPageUI> page;
};

TEST_F(LinkedPage, EveryControlFindsItsValueInTheRealModel)
{
    // Inside the lambda the name page is the number of the parameter page and hides the fixture's
    // member; in the table below it means the page under test again.
    auto input = [&](unsigned long page, unsigned long parameter)
    { return rig.model->GetInputChannelStripValueByName(0, page, parameter, 0); };
    struct Case
    {
        char const* control;
        Value* bound;
        Value* expected;
    };
    const Case cases[] = {
        {.control = "PAD", .bound = page->PadButton()->BoundValue(), .expected = input(0, 3)},
        {.control = "PHANTOM", .bound = page->PhantomButton()->BoundValue(), .expected = input(0, 21)},
        {.control = "stereo mode", .bound = page->StereoModeSet()->BoundValue(), .expected = input(0, 16)},
        {.control = "swap", .bound = page->SwapButton()->BoundValue(), .expected = input(0, 15)},
        {.control = "width", .bound = page->WidthKnob()->GetBoundValue(), .expected = input(0, 17)},
        {.control = "VLIMIT", .bound = page->VLimitButton()->BoundValue(), .expected = input(0, 18)},
        {.control = "lookahead", .bound = page->LookaheadButton()->BoundValue(), .expected = input(0, 19)},
        {.control = "SOFTCLIP", .bound = page->SoftClipButton()->BoundValue(), .expected = input(0, 20)},
        {.control = "TALK",
         .bound = page->TalkButton()->BoundValue(),
         .expected = rig.model->GetDeviceValueByName(22)},
        {.control = "LISTEN",
         .bound = page->ListenButton()->BoundValue(),
         .expected = rig.model->GetDeviceValueByName(23)},
        {.control = "send", .bound = page->SendKnob()->GetBoundValue(), .expected = input(12, 1)},
        {.control = "pan", .bound = page->PanKnob()->GetBoundValue(), .expected = input(12, 3)},
    };
    for (Case const& c : cases)
    {
        // Checked first because a parameter missing from the model would give null on both sides,
        // and the comparison after it would pass without any binding.
        EXPECT_NE(nullptr, c.expected) << c.control;
        EXPECT_EQ(c.expected, c.bound) << c.control;
    }
}

TEST_F(LinkedPage, AClickOnPadReachesTheInterfaceAndItsReportsReachThePage)
{
    // The buttons used below exist only in the layout with pad and phantom, so a different type
    // has to stop the test before they are dereferenced.
    ASSERT_EQ(ChannelPageUI::kPadAndPhantom, page->GetPageType());
    Value* pad = rig.model->GetInputChannelStripValueByName(0, 0, 3, 0);
    ASSERT_EQ(pad, page->PadButton()->BoundValue());
    ASSERT_EQ(0.0f, pad->GetUIControlValue());

    Click(*page->PadButton());
    EXPECT_EQ(1.0f, pad->GetUIControlValue());
    // The click changes the model at once, but it is the link's tick that sends it out; looking at
    // the peer before this would be too early.
    rig.link->UpdateVardexState(false);
    SimFXPeer::Entry entry;
    ASSERT_TRUE(Held(pad, entry)) << "the DSP heard of the pad";
    // Only a non-zero value is asked for, since the raw word belongs to the interface's own
    // encoding and need not equal the model's 1.
    EXPECT_NE(0u, entry.value);

    // The interface switches the pad off: the page shows it on the next tick.
    Report(pad, 0, entry.size);
    EXPECT_EQ(0.0f, pad->GetUIControlValue());
    EXPECT_EQ(kBtnStateOff, page->PadButton()->GetState());

    // So does a change of the phantom power of the other channel once the two are a pair.
    Value* pair = rig.model->GetInputChannelValueByName(0, 0, 7);
    // Pairing by itself is not enough for what follows: the page is bound anew so that PHANTOM
    // gives way to its two halves.
    pair->SetUIControlValue(1, 0, nullptr);
    page->Disconnect();
    page->Connect(0, false);
    // Member 1 is the second channel of the pair, so the click and the report below concern an
    // address other than that of the left half.
    Value* phantomRight = rig.model->GetInputChannelStripValueByName(0, 0, 21, 1);
    ASSERT_EQ(phantomRight, page->PhantomRight()->BoundValue());
    ASSERT_TRUE(page->PhantomRight()->IsVisible());
    Click(*page->PhantomRight());
    rig.link->UpdateVardexState(false);
    // The same entry is filled again, so the size used for the report is that of the phantom Value
    // and not that of the pad.
    ASSERT_TRUE(Held(phantomRight, entry));
    EXPECT_NE(0u, entry.value);
    Report(phantomRight, 0, entry.size);
    EXPECT_EQ(kBtnStateOff, page->PhantomRight()->GetState());
    EXPECT_EQ(kBtnStateOff, page->PhantomLeft()->GetState());
}

} // namespace

namespace
{

TEST(LinkedReferenceLevel, AMolvanHasPadOnItsMicInputsAndTheReferenceLevelOnItsLineInputs)
{
    // On this device type the page offers both pad and reference level, but an input has only one
    // of them. The layout follows the model; which buttons work is decided strip by strip on
    // Connect.
    LinkRig rig(13);
    rig.Sync();
    ControlsTest::UseSkinPictures();
    Zorbine::View parent;
    parent.SetDimensions(600, 600);
    parent.ShowHide(true);
    ChannelPageUI page(rig.model.get(), &parent);
    ASSERT_EQ(ChannelPageUI::kPadAndReferenceLevel, page.GetPageType());
    // Input 2 (a mic input): PAD works, -10 and +4 are off, disabled and dimmed.
    page.Connect(2, false);
    EXPECT_EQ(rig.model->GetInputChannelStripValueByName(2, 0, 3, 0), page.PadButton()->BoundValue());
    EXPECT_EQ(kBtnStateDisabledOff, page.Plus4Button()->GetStateWithEnabledStateApplied());
    EXPECT_FLOAT_EQ(0.6f, page.AlphaOf(page.Minus10Button()));

    // Input 5 (a line input): the other way round.
    page.Disconnect();
    page.Connect(5, false);
    // No inputs are paired here, so strip 5 and channel 5 are the same; with an earlier pair the
    // strip would lie on another input.
    ASSERT_EQ(5u, rig.model->GetFirstChannelInput(5));
    EXPECT_EQ(kBtnStateDisabledOff, page.PadButton()->GetStateWithEnabledStateApplied());
    Value* level = rig.model->GetInputChannelStripValueByName(5, 0, 5, 0);
    ASSERT_NE(nullptr, level);
    EXPECT_EQ(level, page.ReferenceLevelSet()->BoundValue());
    // The Value starts at 0, which stands for -10, so that button is lit before any click and the
    // change to +4 can be seen in both.
    ASSERT_EQ(0.0f, level->GetUIControlValue());
    EXPECT_EQ(kBtnStateOn, page.Minus10Button()->GetState());

    Click(*page.Plus4Button());
    EXPECT_EQ(1.0f, level->GetUIControlValue());
    EXPECT_EQ(kBtnStateOn, page.Plus4Button()->GetState());
    EXPECT_EQ(kBtnStateOff, page.Minus10Button()->GetState());
    // As with the pad, the choice leaves for the interface on the link's tick, and the lookup then
    // finds it under the Value's address.
    rig.link->UpdateVardexState(false);
    SimFXPeer::Entry entry;
    ASSERT_TRUE(rig.driver.mixer.peer.Lookup(rig.Address(level->GetGlobalID()), entry));
    EXPECT_NE(0u, entry.value);
}

} // namespace
