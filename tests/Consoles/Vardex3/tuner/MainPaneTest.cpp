// The tuner's main pane on an effects model: the readout texts, the refresh gate on a manual
// clock, the three looks, the reference frequency through field and slider, the channel switches
// kept in step, the automatic mute by the active input, channel names, the stored reference, and
// where every child sits.
#include "TunerTestKit.h"

#include "controls/NameRig.h"

#include "tuner/SegmentDisplay.h"
#include "tuner/TunerMainPane.h"
#include "tuner/TuningAssist.h"

#include "analysis/NumericTextEditField.h"
#include "analysis/ScopeStatusNotification.h"
#include "analysis/TextView.h"
#include "analysis/TunerKernel.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <cmath>

using namespace TunerTest;

namespace
{

// A kernel whose answers the test sets.
class FakeKernel : public TunerKernel
{
public:
    FakeKernel() : TunerKernel(48000, 1024) {}
    // Does nothing, so that the fields below alone decide what the pane sees.
    void Process(float**, unsigned long, unsigned long, Array<bool, 2>&) override {}
    // Derived from the two flags, so a test cannot set up a pulse train or noise without a signal.
    bool SignalPresent() const override { return fPulse || fNoise; }
    bool PulseTrainDetected() const override { return fPulse; }
    bool IsConfused() const override { return false; }
    bool IsProcessingNoise() const override { return fNoise; }
    double GetPeriodInSamples() const override { return fPeriod; }
    double GetGamma() const override { return fGamma; }
    // A pulse train at this frequency.
    void Tone(double hz)
    {
        // Leaves fNoise alone: a test that set noise must clear it itself. The period is the
        // sample rate over the frequency, so a pane that divides the same way gets the frequency
        // back.
        fPulse = true;
        fPeriod = fSampleRate / hz;
    }
    bool fPulse = false;
    bool fNoise = false;
    double fPeriod = 0;
    double fGamma = 1;
};

// Reads the text from the view's layout, that is, what would be drawn, and not a value kept by the
// pane.
std::string Readout(TextView* view)
{
    return Text(view->GetTextLayout()->GetText());
}

// One character per channel, left first, with a dash for a channel that is off: "-R" means only
// the right one is processed.
std::string Enables(TunerKernel const& kernel)
{
    return std::string(kernel.GetProcessEnable()[0] ? "L" : "-") + (kernel.GetProcessEnable()[1] ? "R" : "-");
}

// Builds a connected, visible pane on the rig's model for each test, with a clock driven by the
// timer pump. Tests steer it through the fake kernel's fields, the model's Values or the pane's
// own controls, and then read back texts, frames and enables. A test that changes the stored state
// calls Make again to see what a new pane loads.
class Pane : public ::testing::Test
{
protected:
    Pane()
    {
        // Set before Make, so that the pane runs on the manual clock from the start. The offset of
        // 1000 leaves room for a later clock that reads less, as the refresh test needs. The
        // function holds this fixture's address, so it must be taken away again in the destructor.
        MainPane::MainPane::SetClock([this] { return 1000 + fPump.Now(); });
        {
            // Whatever an earlier pane of this process stored.
            Zorbine::Preference prefs(fRig.fModel.GetDeviceUID());
            // Written before Make because a new pane loads its reference from here; the tests
            // count on starting at 440.
            prefs.SetFloatProperty(UString(MainPane::kPrefTunerWindowRefFreq, UString::kUTF8Encoding), 440);
        }
        Make();
    }
    ~Pane() override
    {
        // The pane goes first, while the clock it may ask is still there. The clock is static and
        // would otherwise keep pointing into a destroyed fixture for the next test.
        fPane.reset();
        MainPane::MainPane::SetClock({});
    }
    void Make(Device* device = nullptr, bool useRig = true)
    {
        // Destroys the old pane before the new one is built. The assignment alone would build the
        // new one first, and for a moment two panes would share the kernel and the model.
        fPane.reset();
        fPane =
            std::make_unique<MainPane::MainPane>(nullptr, nullptr, &fKernel, useRig ? &fRig.fModel : device);
        fPane->PlaceInView(fRig.Root(), 0, 0);
        // Needed for the refresh tests: a hidden pane moves its gate on but does not update the
        // readouts.
        fPane->ShowHide(true);
        fPane->Connect();
    }
    // The device's active input or output, which decides which channels the pane listens to. Tests
    // set it in UI units: an input's index, or 0xFF01 for an output.
    Value* ActiveIO() { return fRig.fModel.GetDeviceValueByName(2); }
    // The side's switches: check box and name button on or off, and the name's colour.
    std::string Side(bool left)
    {
        auto on = [](ButtonView* b) { return ButtonView::GetBooleanState(b->GetState()) ? "on" : "off"; };
        // The order is check box, name button, colour, as in "off/off/grey". All three are in one
        // text so that a switch left out of step shows at once.
        return std::string(on(fPane->GetCheckBox(left))) + "/" + on(fPane->GetNameButton(left)) + "/" +
               (fPane->GetNameColor(left) == TheColors::kReadoutBlue ? "blue" : "grey");
    }

    // Destruction runs in reverse, so the pane, declared last, goes before the kernel, rig and
    // pump it works with.
    ControlsTest::ManualTimerPump fPump;
    ControlsTest::NameRig fRig;
    FakeKernel fKernel;
    std::unique_ptr<MainPane::MainPane> fPane;
};

TEST(Readouts, FormatsUnitsAndTheByteLimit)
{
    const UString hz("Hz", UString::kUTF8Encoding), cents("cents", UString::kUTF8Encoding);
    EXPECT_EQ(Text(MainPane::FormatFrequency(440, hz)), "440.00 Hz");
    // The sign is always written and the number is padded to five characters: 3.04 gives " +3.0",
    // while -12.3 already fills the width. Readouts therefore keep their width when the sign
    // changes.
    EXPECT_EQ(Text(MainPane::FormatCents(3.04, cents)), " +3.0 cents");
    EXPECT_EQ(Text(MainPane::FormatCents(-12.3, cents)), "-12.3 cents");
    // Zero counts as positive and gets a plus sign.
    EXPECT_EQ(Text(MainPane::FormatCents(0, cents)), " +0.0 cents");
    // A unit beyond one byte per character stays whole.
    EXPECT_EQ(Text(MainPane::FormatFrequency(261.6256, UString("\xE3\x8E\x90", UString::kUTF8Encoding))),
              "261.63 \xE3\x8E\x90");
    // 7 bytes of number and space, then two-byte characters up to the 126 bytes: 59 fit, the
    // 60th would be cut in half and is dropped whole.
    std::string longUnit;
    // 70 characters of two bytes make 140 bytes, more than the limit leaves room for.
    for (int i = 0; i < 70; ++i)
        longUnit += "\xC3\xA9";
    const std::string cut = Text(MainPane::FormatFrequency(440, UString(longUnit, UString::kUTF8Encoding)));
    // 7 + 2 * 59 = 125 bytes. One more character would need 127, and a plain cut at 126 would
    // leave half of it, which is not valid UTF-8.
    EXPECT_EQ(cut, "440.00 " + longUnit.substr(0, 2 * 59));
}

TEST_F(Pane, TheRefreshGate)
{
    // The kernel already has a tone, yet the readouts stay blank: building the pane does not read
    // the kernel, only a refresh does.
    fKernel.Tone(440);
    EXPECT_EQ(Readout(fPane->GetFrequencyReadout()), "TunerFreqBlank Hz") << "built cleared";
    EXPECT_EQ(Readout(fPane->GetCentsReadout()), "TunerCentsBlank cents");
    // The first timer callback refreshes at once, with no earlier update to wait for.
    fPump.Advance(0.03);
    EXPECT_EQ(Readout(fPane->GetFrequencyReadout()), "440.00 Hz");
    EXPECT_EQ(Readout(fPane->GetCentsReadout()), " +0.0 cents");
    // The gate is relative to the last refresh, not to a fixed grid: after a refresh at 0.03 the
    // next is due at about 0.0633.
    EXPECT_DOUBLE_EQ(fPane->GetNextUpdate(), fPane->GetLastUpdate() + 1.0 / 30);

    // At 0.06 the 1/30 s have not passed: no refresh; at 0.09 they have.
    fKernel.Tone(220);
    fPump.Advance(0.03);
    EXPECT_EQ(Readout(fPane->GetFrequencyReadout()), "440.00 Hz");
    fPump.Advance(0.03);
    EXPECT_EQ(Readout(fPane->GetFrequencyReadout()), "220.00 Hz");

    // A clock that went back refreshes at once and restarts the gate from there.
    fKernel.Tone(110);
    // From here the pump no longer drives the clock, so the callback is called directly. 500 is
    // far below the last update at about 1000; a gate that only compared with the next due time
    // would stay shut.
    MainPane::MainPane::SetClock([] { return 500.0; });
    fPane->DoTimerCallback();
    EXPECT_EQ(Readout(fPane->GetFrequencyReadout()), "110.00 Hz");
    EXPECT_DOUBLE_EQ(fPane->GetLastUpdate(), 500);

    // Hidden: no refresh, but the gate still moves on.
    MainPane::MainPane::SetClock([] { return 600.0; });
    // 600 is well past 500 + 1/30, so the gate is open and only the hidden state can hold back the
    // new text.
    fPane->ShowHide(false);
    fKernel.Tone(330);
    fPane->DoTimerCallback();
    EXPECT_EQ(Readout(fPane->GetFrequencyReadout()), "110.00 Hz");
    EXPECT_DOUBLE_EQ(fPane->GetLastUpdate(), 600);
}

TEST_F(Pane, TheThreeLooks)
{
    // UpdateDisplay is called directly in this test, so the clock need not advance between the
    // steps.
    SegmentDisplay::Pane* segments = fPane->GetSegmentDisplay();
    TuningAssist::Pane* assist = fPane->GetTuningAssist();

    // A cent is 1/1200 of an octave, so this is about 440.77 Hz, and the readout rounds 3.04 to
    // one decimal.
    fKernel.Tone(440 * std::pow(2.0, 3.04 / 1200)); // A4 and 3.04 cents
    fPane->UpdateDisplay();
    EXPECT_EQ(Readout(fPane->GetCentsReadout()), " +3.0 cents");
    // Frame 5 is A in the note picture and frame 4 is octave 4. The third look, the assist arrow,
    // shows sharp because the tone is above the note.
    EXPECT_EQ(segments->GetLitNote()->GetFrame(), 5);
    EXPECT_EQ(segments->GetLitOctave()->GetFrame(), 4);
    EXPECT_EQ(assist->GetState(), TuningAssist::Pane::kShowing);
    EXPECT_EQ(assist->GetArrowState(), TuningAssist::Pane::kSharp);

    // A period that gives no deviation leaves everything as it was.
    fKernel.fPeriod = 0;
    fPane->UpdateDisplay();
    EXPECT_EQ(Readout(fPane->GetCentsReadout()), " +3.0 cents");

    // Noise wins over a pulse train: the confused symbol and blank readouts.
    fKernel.Tone(440);
    // Both flags are on, so the result depends on the order in which the pane asks: noise has to
    // be tested before the pulse train.
    fKernel.fNoise = true;
    fPane->UpdateDisplay();
    EXPECT_EQ(segments->GetLitNote()->GetFrame(), SegmentDisplay::Pane::kConfusedNote);
    // Noise has no octave, so only the note position shows the symbol.
    EXPECT_FALSE(segments->GetLitOctave()->IsVisible());
    EXPECT_EQ(Readout(fPane->GetFrequencyReadout()), "TunerFreqBlank Hz");
    EXPECT_EQ(assist->GetState(), TuningAssist::Pane::kOff);

    // Nothing detected: cleared.
    fKernel.fNoise = fKernel.fPulse = false;
    fPane->UpdateDisplay();
    EXPECT_FALSE(segments->IsLit());
    EXPECT_EQ(Readout(fPane->GetCentsReadout()), "TunerCentsBlank cents");
}

TEST_F(Pane, TheReferenceFrequencyThroughFieldAndSlider)
{
    NumericTextEditField* field = fPane->GetReferenceField();
    SliderPane* slider = fPane->GetReferenceSlider();
    EXPECT_EQ(field->GetValue(), 440);
    EXPECT_EQ(slider->GetValue(), 440);

    struct Case
    {
        float typed;
        double slider;
        float kernel;
    };
    // The order of the rows matters. 452.5 is the last value in range, and the two rows after it
    // expect the kernel to keep just that, while the slider stops at its nearer end.
    const Case cases[] = {{400, 400, 400},
                          {480, 480, 480},
                          {452.5f, 452.5, 452.5f},
                          {399.9f, 400, 452.5f},
                          {480.1f, 480, 452.5f}};
    for (Case const& c : cases)
    {
        // Called as the field would call its client, so the field's own clamping is left out and
        // values just outside the range get through to the pane.
        EXPECT_TRUE(fPane->NumericFieldChanged(field, c.typed, 0));
        EXPECT_NEAR(slider->GetValue(), c.slider, 1e-4) << c.typed;
        EXPECT_EQ(fKernel.fReferenceFrequency, c.kernel) << c.typed << ": only 400 to 480 reach the kernel";
    }
    // The field asks its client with the typed value clamped to its bounds.
    EXPECT_TRUE(field->ValueChanged(300, 0));
    // Still 452.5: the typed 300 is neither passed on nor turned into 400 for the kernel.
    EXPECT_EQ(fKernel.fReferenceFrequency, 452.5f);

    // A drag on the slider shows in the field and reaches the kernel.
    slider->SetFraction(0.25, 0);
    // A quarter of the way from 400 to 480 is 400 + 0.25 * 80 = 420.
    EXPECT_FLOAT_EQ(field->GetValue(), 420);
    EXPECT_FLOAT_EQ(fKernel.fReferenceFrequency, 420);
    // ...and the next refresh reads it: 420 Hz is then A4 exactly.
    fKernel.Tone(420);
    // No set-up between the drag and this refresh: the deviation is worked out from the kernel's
    // current reference. Against 440 the same tone would be about 80 cents flat of A.
    fPane->UpdateDisplay();
    EXPECT_EQ(Readout(fPane->GetCentsReadout()), " +0.0 cents");
    EXPECT_EQ(fPane->GetSegmentDisplay()->GetLitNote()->GetFrame(), 5);
}

TEST_F(Pane, ChannelSwitchesStayInStep)
{
    // Active input 2 belongs to the pair 2/3: both channels in.
    ActiveIO()->SetUIControlValue(2, 0, nullptr);
    EXPECT_EQ(Enables(fKernel), "LR");
    // Each side has two switches for one state. The name button is pressed first, then the other
    // side's check box, to show that either one carries its partner, the name's colour and the
    // kernel's enable along.
    fPane->GetNameButton(true)->SetMyState(kBtnStateOff, 0);
    EXPECT_EQ(Side(true), "off/off/grey");
    EXPECT_EQ(Side(false), "on/on/blue");
    // The right side is untouched by the left switch, so its enable stays on.
    EXPECT_EQ(Enables(fKernel), "-R");
    fPane->GetCheckBox(false)->SetMyState(kBtnStateOff, 0);
    EXPECT_EQ(Side(false), "off/off/grey");
    EXPECT_EQ(Enables(fKernel), "--") << "both off: both names grey, the kernel gets neither";
    fPane->GetCheckBox(true)->SetMyState(kBtnStateOn, 0);
    EXPECT_EQ(Side(true), "on/on/blue");
    EXPECT_EQ(Enables(fKernel), "L-");
    // Neither null nor an unknown button may match a switch; a loose match would turn the right
    // channel back on and give "LR".
    fPane->ButtonStateChanged(nullptr, kBtnStateOn, 0);
    ButtonView stranger;
    fPane->ButtonStateChanged(&stranger, kBtnStateOn, 0);
    EXPECT_EQ(Enables(fKernel), "L-") << "other buttons are ignored";
}

TEST_F(Pane, TheActiveInputMutesTheOtherSideOfAMonoInput)
{
    struct Case
    {
        float activeIO;
        std::string enables, left, right;
    };
    // An odd mono input is heard on the right and an even one on the left, so 5 gives "-R" and 4
    // gives "L-". Input 3 is in the pair 2/3 and turns both on. The output row comes last because
    // its expectation is simply what input 3 left behind.
    const Case cases[] = {
        {.activeIO = 5, .enables = "-R", .left = "off/off/grey", .right = "on/on/blue"},
        {.activeIO = 4, .enables = "L-", .left = "on/on/blue", .right = "off/off/grey"},
        {.activeIO = 3, .enables = "LR", .left = "on/on/blue", .right = "on/on/blue"},
        // An output leaves the switches as they were.
        {.activeIO = float(0xFF01), .enables = "LR", .left = "on/on/blue", .right = "on/on/blue"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.activeIO);
        ActiveIO()->SetUIControlValue(c.activeIO, 0, nullptr);
        EXPECT_EQ(Enables(fKernel), c.enables);
        EXPECT_EQ(Side(true), c.left);
        EXPECT_EQ(Side(false), c.right);
    }
    ActiveIO()->SetUIControlValue(5, 0, nullptr);
    // Turns the muted left side back on by hand, which gives a state that no mono input would set.
    fPane->GetCheckBox(true)->SetMyState(kBtnStateOn, 0);
    EXPECT_EQ(Enables(fKernel), "LR") << "a hand-set switch holds until the next change";
    ActiveIO()->SetUIControlValue(5.0f, 0, nullptr);
    // Input 1 is odd, so the automatic rule would give "-R" again; the left switch set by hand has
    // to go off for that.
    ActiveIO()->SetUIControlValue(1.0f, 0, nullptr);
    EXPECT_EQ(Enables(fKernel), "-R") << "the next change overrides it";
}

TEST_F(Pane, ChannelNames)
{
    ActiveIO()->SetUIControlValue(0, 0, nullptr);
    Value* left = fPane->GetNameValue(true);
    Value* right = fPane->GetNameValue(false);
    // Stops here on null, because both Values are written to right below.
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    // A name edited elsewhere reaches the pane through its Value.
    left->SetStringFromView(UString("Vox", UString::kUTF8Encoding), nullptr);
    right->SetStringFromView(UString("Keys", UString::kUTF8Encoding), nullptr);
    // The button shows the Value's string with " In" added, so a name change must rebuild the
    // whole text and not just copy it.
    EXPECT_EQ(Text(fPane->GetNameButton(true)->GetTextLayout()->GetText()), "Vox In");
    EXPECT_EQ(Text(fPane->GetNameButton(false)->GetTextLayout()->GetText()), "Keys In");
    left->SetStringFromHardware(UString("Bass", UString::kUTF8Encoding));
    // These two calls name a sender that is not one of the pane's two name Values. The button must
    // keep its text even though the left Value was given another string just before.
    fPane->SetValue(nullptr, UString());
    fPane->SetValue(ActiveIO(), UString());
    EXPECT_EQ(Text(fPane->GetNameButton(true)->GetTextLayout()->GetText()), "Vox In")
        << "other Values change nothing";
}

TEST_F(Pane, TheReferenceIsStoredWithTheDevice)
{
    EXPECT_TRUE(fPane->GetReferenceField()->ValueChanged(433.5f, 0));
    // The pane is destroyed before the preference is opened, so what is read below is what it left
    // behind.
    fPane.reset();
    {
        Zorbine::Preference prefs(fRig.fModel.GetDeviceUID());
        // Starts at 0, a value outside the allowed range, so a read that fills nothing in cannot
        // pass.
        float stored = 0;
        ASSERT_TRUE(prefs.GetFloatProperty(UString("TunerWindowRefFreq", UString::kUTF8Encoding), stored));
        EXPECT_EQ(stored, 433.5f);
    }
    // Put back to 440 first, so that 433.5 after Make can only have come from the stored value.
    fKernel.fReferenceFrequency = 440;
    Make();
    EXPECT_EQ(fPane->GetReferenceField()->GetValue(), 433.5f);
    EXPECT_NEAR(fPane->GetReferenceSlider()->GetValue(), 433.5, 1e-4);
    EXPECT_EQ(fKernel.fReferenceFrequency, 433.5f);

    // A stored value outside the range: shown as stored, the slider at its end, the kernel as it was.
    fPane.reset();
    {
        Zorbine::Preference prefs(fRig.fModel.GetDeviceUID());
        // Written past the pane, which itself passes only 400 to 480 on to the kernel.
        prefs.SetFloatProperty(UString("TunerWindowRefFreq", UString::kUTF8Encoding), 500);
    }
    // 441 is none of the values in play (440, 480 or 500), so the last check shows that the kernel
    // was not written at all, not even with a clamped value.
    fKernel.fReferenceFrequency = 441;
    Make();
    EXPECT_EQ(fPane->GetReferenceField()->GetValue(), 500);
    EXPECT_EQ(fPane->GetReferenceSlider()->GetValue(), 480);
    EXPECT_EQ(fKernel.fReferenceFrequency, 441);
}

TEST_F(Pane, WithoutADevice)
{
    // A null model means no name Values and no active input to follow, but the pane must still be
    // built, connected and refreshed.
    Make(nullptr, false);
    // The placeholder stays, since there is no Value to replace it.
    EXPECT_EQ(Text(fPane->GetNameButton(true)->GetTextLayout()->GetText()), "Channel Name");
    EXPECT_EQ(fPane->GetNameValue(true), nullptr);
    fKernel.Tone(440);
    fPane->UpdateDisplay();
    EXPECT_EQ(Readout(fPane->GetFrequencyReadout()), "440.00 Hz") << "the pitch is still shown";
}

TEST_F(Pane, WhereEveryChildSitsAndWhatItDraws)
{
    struct Child
    {
        char const* name;
        Zorbine::View* view;
        char const* rect;
    };
    // A table of literal rectangles, so moving one child fails with that child's name. The two
    // channel rows are 13 apart, for the name buttons at 120 and 133 as for the boxes at 119 and
    // 132; shift both together.
    const Child children[] = {
        {"pane", fPane.get(), "0,0,490,150"},
        {"background", fPane->GetBackground(), "0,0,490,150"},
        {"tuning assist", fPane->GetTuningAssist(), "0,0,490,150"},
        {"segments", fPane->GetSegmentDisplay(), "0,0,490,150"},
        {"frequency", fPane->GetFrequencyReadout(), "10,4,80,18"},
        {"cents", fPane->GetCentsReadout(), "385,4,90,18"},
        {"-50", fPane->GetMeterLabel(0), "7,93,20,14"},
        {"-25", fPane->GetMeterLabel(1), "98,21,20,14"},
        {"+25", fPane->GetMeterLabel(2), "370,21,23,14"},
        {"+50", fPane->GetMeterLabel(3), "463,93,23,14"},
        {"slider", fPane->GetReferenceSlider(), "359,139,67,5"},
        {"field", fPane->GetReferenceField(), "359,118,67,18"},
        {"logo", fPane->GetLogoOverlay(), "0,0,490,150"},
        {"glare", fPane->GetGlareOverlay(), "0,0,490,150"},
        {"left name", fPane->GetNameButton(true), "80,120,100,13"},
        {"right name", fPane->GetNameButton(false), "80,133,100,13"},
        {"left box", fPane->GetCheckBox(true), "66,119,15,15"},
        {"right box", fPane->GetCheckBox(false), "66,132,15,15"},
    };
    for (Child const& c : children)
        EXPECT_EQ(Str(c.view->GetRect()), c.rect) << c.name;
    const char* labels[] = {"-50", "-25", "+25", "+50"};
    // Labels left of the centre are aligned right and those right of it are aligned left, in the
    // same index order as the texts above.
    const Zorbine::TextAlignment alignments[] = {Zorbine::kTextAlignRight, Zorbine::kTextAlignRight,
                                                 Zorbine::kTextAlignLeft, Zorbine::kTextAlignLeft};
    // Stops the test on a wrong count, since the loop then asks for the labels by index.
    ASSERT_EQ(fPane->GetMeterLabelCount(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Readout(fPane->GetMeterLabel(i)), labels[i]);
        EXPECT_EQ(fPane->GetMeterLabel(i)->GetAlignment(), alignments[i]);
    }
    EXPECT_EQ(fPane->GetFrequencyReadout()->GetAlignment(), Zorbine::kTextAlignRight);
    // The overlays must use the shared sets under keys 0 and 1, so the sets are compared for
    // identity.
    EXPECT_EQ(fPane->GetGlareOverlay()->GetIcons(), GetIconMgr().GetIconSet(0));
    EXPECT_EQ(fPane->GetLogoOverlay()->GetIcons(), GetIconMgr().GetIconSet(1));
    EXPECT_EQ(fPane->GetReferenceSlider()->GetThumb()->GetHelpTag(),
              Zorbine::LookupString("SetReferenceFrequency"));

    // The pane draws nothing itself; its own panes draw the black panel, the slider's bar.
    RecordingTunerCanvas canvas;
    // Each view is drawn on its own into one canvas, so the list also fixes what each adds, in
    // this order.
    fPane->GetBackground()->Draw(canvas);
    fPane->GetReferenceSlider()->Draw(canvas);
    fPane->GetGlareOverlay()->Draw(canvas);
    // The bar is drawn twice. First the picture's second half, moved up by 5, fills the whole 67 x
    // 5; then the first half is drawn over it, clipped to the slider's fraction. At 440 that is
    // (440 - 400) / 80 = 0.5, and 0.5 * 67 = 33.5. A change of the start value or the range
    // changes this clip.
    EXPECT_EQ(canvas.fOps, (Log{"fillrect 0,0,490,150 0/0/0/1",
                                "save",
                                "save",
                                "save",
                                "clip 0,0,67,5",
                                "image TunerRefPitchMeter 0,-5,67,10",
                                "restore",
                                "restore",
                                "save",
                                "clip 0,0,33.5,5",
                                "save",
                                "clip 0,0,67,5",
                                "image TunerRefPitchMeter 0,0,67,10",
                                "restore",
                                "restore",
                                "restore",
                                "alpha 1",
                                "save",
                                "clip 0,0,490,150",
                                "image TunerGlare 0,0,490,150",
                                "restore"}));
}

} // namespace
