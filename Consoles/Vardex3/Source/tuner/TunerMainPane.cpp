/*
 * Builds the tuner panel, refreshes it from the kernel on a timer and passes the user's settings
 * back to the kernel. A timer tick goes through DoIdle, which limits the rate, to UpdateDisplay,
 * which turns the kernel's period into a frequency, a note and a deviation in cents. In the other
 * direction, the reference field and slider update one another and reach the kernel through
 * StoreReference, while check boxes and name buttons reach it through ApplyEnables. The
 * constructor restores the stored reference and starts the timer but does not attach to the
 * device; that takes a separate call to Connect. The destructor saves the reference and
 * disconnects before it releases the child views.
 */
#include "tuner/TunerMainPane.h"

#include "tuner/LinearControlScale.h"
#include "tuner/SegmentDisplay.h"
#include "tuner/TuningAssist.h"

#include "analysis/NumericFieldStrategies.h"
#include "analysis/NumericTextEditField.h"
#include "analysis/ScopeStatusNotification.h"
#include "analysis/TextView.h"
#include "analysis/TunerKernel.h"
#include "analysis/TunerNotes.h"
#include "controls/ConsoleSkin.h"
#include "model/ChannelStripNames.h"
#include "model/Device.h"

#include "Prefs/Preference.h"
#include "UI/AbsoluteTime.h"
#include "XML/XMLSerializableUtils.h"

#include <cstdio>
#include <utility>

BlueCheckBox::BlueCheckBox()
    : GeneralButtonController(GetSkinImage(kBlueCheckBox), kBlueCheckBoxSize, kBlueCheckBoxPlacement)
{
}

namespace MainPane
{

namespace
{
struct MeterLabel
{
    Zorbine::Rect rect;
    Zorbine::TextAlignment alignment;
    UString text;
};

// Built at the first pane of the process and kept.
std::vector<MeterLabel> const& MeterLabels()
{
    static const std::vector<MeterLabel> labels{
        {Boxes::kMinus50Box, Zorbine::kTextAlignRight, Zorbine::LookupString("-50")},
        {Boxes::kMinus25Box, Zorbine::kTextAlignRight, Zorbine::LookupString("-25")},
        {Boxes::kPlus25Box, Zorbine::kTextAlignLeft, Zorbine::LookupString("+25")},
        {Boxes::kPlus50Box, Zorbine::kTextAlignLeft, Zorbine::LookupString("+50")},
    };
    return labels;
}

UString const& ReferencePitchTag()
{
    static const UString tag = Zorbine::LookupString("SetReferenceFrequency");
    return tag;
}

// Holds the replacement clock for the whole process, so panes share it. It stays empty until
// SetClock is called.
MainPane::Clock& TheClock()
{
    static MainPane::Clock clock;
    return clock;
}

// An empty std::function tests as false, so without a replacement clock the system's absolute time
// is used.
double Now()
{
    return TheClock() ? TheClock()() : Zorbine::GetAbsoluteTime();
}

// Formats one readout: at most kReadoutBytes - 1 bytes, and a UTF-8 character that the limit
// cuts is dropped whole.
UString Format(char const* format, double number, UString const& unit)
{
    // A named copy, so that the pointer from c_str() stays valid while snprintf reads it.
    const std::string unitBytes = unit.utf8_str();
    char text[kReadoutBytes];
    // snprintf returns the length the full text would have had, not the bytes written, so a result
    // above 126 means the text was cut; a negative result is a failure and gives an empty string.
    const int n = std::snprintf(text, sizeof text, format, number, unitBytes.c_str());
    if (n < 0)
        return UString();
    size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
    if (static_cast<size_t>(n) > length)
    {
        // Back to the start of the last character, and keep it only when it is complete.
        size_t start = length;
        // Continuation bytes have the form 10xxxxxx. The loop stops with text[start - 1] on the
        // first byte from the end that is not one, the lead byte of the last character.
        while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0)
        {
            const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
            // The lead byte tells how long its character is. Example: a three-byte character
            // starts at index 124 and the text is cut at 126 bytes. The loop ends with start at
            // 125, need is 3 but 126 - 124 = 2 bytes are there, so length drops to 124.
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (length - (start - 1) < need)
                length = start - 1;
        }
    }
    return UString(text, length, UString::kUTF8Encoding);
}

// Both arguments are lookup keys. The single space matches the one in the number formats, so blank
// and valid readouts have the same layout.
UString Blank(char const* key, char const* unit)
{
    UString text = Zorbine::LookupString(key);
    text.append(" ", UString::kUTF8Encoding);
    text.append(Zorbine::LookupString(unit));
    return text;
}

// Both limits are included. NaN fails the comparisons and counts as out of range.
bool InReferenceRange(float value)
{
    return value >= kMinReference && value <= kMaxReference;
}
} // namespace

// Two decimals: 440 with the unit "Hz" gives "440.00 Hz".
UString FormatFrequency(double hz, UString const& unit)
{
    return Format("%.2lf %s", hz, unit);
}

UString FormatCents(double cents, UString const& unit)
{
    return Format("%+5.1lf %s", cents, unit);
}

// Affects existing panes as well, because they read the clock at each tick. Passing an empty
// function returns to the system time.
void MainPane::SetClock(Clock clock)
{
    TheClock() = std::move(clock);
}

MainPane::MainPane(ParameterMgr*, InterfaceForPluginSubpane*, TunerKernel* kernel, Device* device)
    : fKernel(kernel), fDevice(device), fNameDependencies(device)
{
    SetRect(Boxes::kPanel);
    MeterLabels();
    ReferencePitchTag();

    fBackground = std::make_unique<BlockPane>(TheColors::kBlack);
    fBackground->PlaceInView(this, 0, 0);
    fBackground->SetRect(Boxes::kPanel);
    fBackground->ShowHide(true);

    fTuningAssist = std::make_unique<TuningAssist::Pane>();
    fTuningAssist->PlaceInView(this, 0, 0);
    fTuningAssist->ShowHide(true);
    fSegmentDisplay = std::make_unique<SegmentDisplay::Pane>();
    fSegmentDisplay->PlaceInView(this, 0, 0);
    fSegmentDisplay->ShowHide(true);

    // The scale uses the same limits as the field's SetBounds below and the check in
    // StoreReference, so the three must be changed together.
    fReferenceSlider = std::make_unique<SliderPane>(
        std::make_unique<InvisibleSliderThumb>(Boxes::Fader1::kThumb),
        std::make_unique<ThermometerTrack>(GetIconMgr().GetIconSet(6), 1, 0, 5, 0, 0, 0, true),
        std::make_unique<LinearControlScale>(kMinReference, kMaxReference));
    fReferenceSlider->PreSetBox(Boxes::Fader1::kBox);
    fReferenceSlider->SetRect(Boxes::Fader1::kBox);
    fReferenceSlider->ShowHide(true);
    fReferenceSlider->SetDefaultIncrement(0.1);
    fReferenceSlider->SetFineIncrement(0.01);
    fReferenceSlider->SetThumbHelpTag(ReferencePitchTag());
    fReferenceSlider->SetJumpClick(true);
    fReferenceSlider->SetDefault(kDefaultReference);
    fReferenceSlider->UseDefault(true);
    fReferenceSlider->SetValue(kDefaultReference, 0);
    // The client is set after the initial value because SliderPaneChanged writes to
    // fReferenceField, which has not been created yet.
    fReferenceSlider->SetClient(this);

    fReferenceField = std::make_unique<NumericTextEditField>();
    fReferenceField->SetRect(Boxes::Fader1::kReadout);
    fReferenceField->ShowHide(true);
    // The slider already exists here, so NumericFieldChanged can pass a value on to it.
    fReferenceField->SetClient(this);
    fReferenceField->TransferIncrementor(new IncrementorSignal);
    fReferenceField->TransferMouseTrackWarper(new GeneralMouseTrackWarper(0.25f));
    fReferenceField->TransferStringDisplay(
        new GeneralStringDisplay(UString("%0.2f", UString::kUTF8Encoding), UString(), 1.0));
    fReferenceField->TransferStringToFloat(new GeneralStringToFloat);
    fReferenceField->TransferStringFilter(
        new GeneralStringFilter(UString("0123456789+-.eE", UString::kUTF8Encoding)));
    fReferenceField->SetTextRect(Zorbine::Rect{0, 0, 67, 18});
    fReferenceField->SetFont(Zorbine::kFontBoldCondensedLocalizable,
                             static_cast<unsigned long>(ReadoutStyle()->fSize));
    fReferenceField->SetDefaultForegroundColor(TheColors::kReadoutBlue);
    fReferenceField->SetBackgroundColor(kRGBATransparent);
    fReferenceField->SetAlignment(Zorbine::kTextAlignCenter);
    fReferenceField->SetBounds(kMinReference, kMaxReference);
    fReferenceField->SetValue(kDefaultReference);
    fReferenceField->SetDefault(kDefaultReference);

    // AddLabel leaves ownership with the caller, so the returned pointers go straight into
    // unique_ptrs.
    for (MeterLabel const& label : MeterLabels())
        fMeterLabels.emplace_back(AddLabel(this, label.rect, label.text, MeterLabelStyle(), label.alignment));

    // The two readouts start with empty text; ClearDisplay at the end of the constructor gives
    // them their blank form.
    fFrequencyReadout.reset(
        AddLabel(this, Boxes::kFrequencyBox, UString(), ReadoutStyle(), Zorbine::kTextAlignRight));
    fCentsReadout.reset(
        AddLabel(this, Boxes::kCentsBox, UString(), ReadoutStyle(), Zorbine::kTextAlignRight));

    fStatusOverlay = std::make_unique<ScopeStatusNotification>(this, this);
    fStatusOverlay->PlaceInView(this, 0, 0);
    fStatusOverlay->ReCenter();

    fLogoOverlay = std::make_unique<IconPane>(GetIconMgr().GetIconSet(1), 0);
    fLogoOverlay->PlaceInView(this, 0, 0);
    fLogoOverlay->SetRect(Boxes::kPanel);
    fLogoOverlay->ShowHide(true);
    fGlareOverlay = std::make_unique<IconPane>(GetIconMgr().GetIconSet(0), 0);
    fGlareOverlay->PlaceInView(this, 0, 0);
    fGlareOverlay->SetRect(Boxes::kPanel);
    fGlareOverlay->ShowHide(true);

    fReferenceField->PlaceInView(this, Boxes::Fader1::kReadout.x, Boxes::Fader1::kReadout.y);
    fReferenceSlider->PlaceInView(this, Boxes::Fader1::kBox.x, Boxes::Fader1::kBox.y);

    const UString channelName = Zorbine::LookupString("Channel Name");
    auto makeName = [&](float y)
    {
        auto button = std::make_unique<TextViewButton>();
        button->PlaceInView(this, 80, y);
        button->SetDimensions(100, 13);
        button->ShowHide(true);
        button->SetClient(this);
        button->SetText(channelName);
        button->SetFont(Zorbine::kFontBoldCondensedLocalizable, 10);
        button->SetColor(TheColors::kReadoutBlue);
        // A state report at this point has no effect: the button is not yet stored in its member,
        // so ButtonStateChanged does not recognise it. The same holds for the check boxes below.
        button->SetState(kBtnStateOn);
        return button;
    };
    fLeftName = makeName(120);
    fRightName = makeName(133);
    auto makeCheck = [&](float y)
    {
        auto box = std::make_unique<BlueCheckBox>();
        box->PlaceInView(this, 66, y);
        box->ShowHide(true);
        box->SetClient(this);
        box->SetState(kBtnStateOn);
        return box;
    };
    fLeftCheck = makeCheck(119);
    fRightCheck = makeCheck(132);

    // The reference is kept per device, under the device's UID. StoreReference ignores a stored
    // value outside 400 to 480, and the kernel then keeps the reference it had.
    if (fDevice != nullptr)
    {
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        float stored = 0;
        if (prefs.GetFloatProperty(UString(kPrefTunerWindowRefFreq, UString::kUTF8Encoding), stored))
        {
            fReferenceField->SetValue(stored);
            StoreReference(stored);
            fReferenceSlider->SetValue(stored, 0);
        }
    }

    ClearDisplay();
    // The timer starts last, so that its callback finds the child views built.
    ControlTimer::SetInterval(kTimerInterval);
    ControlTimer::Start();
}

MainPane::~MainPane()
{
    // The value is read from the field, so this has to come before the field is released. Without
    // a device there is no UID to store it under.
    if (fDevice != nullptr && fReferenceField)
    {
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        prefs.SetFloatProperty(UString(kPrefTunerWindowRefFreq, UString::kUTF8Encoding),
                               fReferenceField->GetValue());
    }
    for (auto& label : fMeterLabels)
    {
        label->RemoveFromSuperview();
        label.reset();
    }
    fMeterLabels.clear();
    // Must run while the status overlay still exists, because Disconnect calls into it, and before
    // the name buttons that the name Values update are gone.
    Disconnect();
    fRightCheck.reset();
    fLeftCheck.reset();
    fRightName.reset();
    fLeftName.reset();
    fStatusOverlay.reset();
    fGlareOverlay.reset();
    fLogoOverlay.reset();
    fReferenceSlider.reset();
    fReferenceField.reset();
    fCentsReadout.reset();
    fFrequencyReadout.reset();
    fSegmentDisplay.reset();
    fTuningAssist.reset();
    fBackground.reset();
    ControlTimer::Stop();
}

// Does nothing without a device; the name buttons then keep their placeholder text.
void MainPane::Connect()
{
    if (fDevice == nullptr)
        return;
    fStatusOverlay->Connect(fDevice);
    fNameDependencies.Connect(this);
    ConnectChannelNames();
}

// The destructor calls this whether or not Connect ran, hence the test of the overlay.
void MainPane::Disconnect()
{
    if (fStatusOverlay)
        fStatusOverlay->Disconnect();
    fNameDependencies.Disconnect(this);
    DisconnectChannelNames();
}

void MainPane::ConnectChannelNames()
{
    if (fDevice == nullptr)
        return;
    // The two sides are handled separately: where the Value is null after this call, that button
    // keeps its earlier text.
    ConnectScopeChannelNames(fDevice, fLeftNameValue, fRightNameValue, this);
    if (fLeftNameValue != nullptr && fLeftName)
        fLeftName->SetText(fDevice->ConditionChannelNameForAnalysisWindows(fLeftNameValue, true));
    if (fRightNameValue != nullptr && fRightName)
        fRightName->SetText(fDevice->ConditionChannelNameForAnalysisWindows(fRightNameValue, false));
    // Runs at each reconnection, so on a device that supports it, a change of channel replaces the
    // enables the user had chosen.
    MaybeAutoMuteChannels();
}

void MainPane::DisconnectChannelNames()
{
    DisconnectScopeChannelNames(fLeftNameValue, fRightNameValue, this);
}

// A numeric change rebinds both names whatever the arguments are. Disconnecting comes first, while
// the two pointers still refer to the Values connected earlier.
void MainPane::SetValue(Value*, float)
{
    DisconnectChannelNames();
    ConnectChannelNames();
}

// A text change needs no rebinding, just new text on the matching side. The two tests are
// independent, so a Value that serves both sides updates both buttons.
void MainPane::SetValue(Value* value, UString const&)
{
    if (value == nullptr || fDevice == nullptr)
        return;
    if (value == fLeftNameValue && fLeftName)
        fLeftName->SetText(fDevice->ConditionChannelNameForAnalysisWindows(value, true));
    if (value == fRightNameValue && fRightName)
        fRightName->SetText(fDevice->ConditionChannelNameForAnalysisWindows(value, false));
}

// The gate between the two reference controls and the kernel: 480 is stored, while 390 or NaN
// leaves the kernel's reference unchanged.
void MainPane::StoreReference(float value)
{
    if (InReferenceRange(value))
        fKernel->fReferenceFrequency = value;
}

// Updates the slider but not the field the value came from; SliderPaneChanged does the reverse.
bool MainPane::NumericFieldChanged(NumericField* field, float value, unsigned long)
{
    if (field == fReferenceField.get())
    {
        fReferenceSlider->SetValue(value, 0);
        StoreReference(value);
    }
    return true;
}

void MainPane::SliderPaneChanged(SliderPane* slider, float value)
{
    if (slider != fReferenceSlider.get())
        return;
    fReferenceField->SetValue(value);
    StoreReference(value);
}

void MainPane::SetNameColor(TextViewButton* button, bool on)
{
    if (button == nullptr)
        return;
    const Zorbine::RGBAColor color = on ? TheColors::kReadoutBlue : TheColors::kMeterLabelGrey;
    // Index 0 is the left name and anything else falls to index 1, so callers must pass one of the
    // two name buttons.
    fNameColors[button == fLeftName.get() ? 0 : 1] = color;
    button->SetColor(color);
}

// Changes the kernel and the name colours but not the button states, which remain the caller's
// task.
void MainPane::ApplyEnables(bool left, bool right)
{
    TunerKernel::Array<bool, 2> enables{left, right};
    fKernel->SetProcessEnable(enables);
    SetNameColor(fLeftName.get(), left);
    SetNameColor(fRightName.get(), right);
}

// The kind of button that changed, check box or name, supplies the state of both channels, and its
// twin of the other kind follows. Example: switching the left check box off while the right is on
// sends {false, true} to the kernel, greys the left name and gives the left name button the same
// state.
void MainPane::ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long)
{
    if (button == nullptr)
        return;
    const bool isCheck = button == fLeftCheck.get() || button == fRightCheck.get();
    const bool isName = button == fLeftName.get() || button == fRightName.get();
    if (!isCheck && !isName)
        return;
    // The casts give both branches the common type ButtonView*, which the conditional operator
    // needs for two unrelated button classes.
    ButtonView* leftSource = isCheck ? static_cast<ButtonView*>(fLeftCheck.get()) : fLeftName.get();
    ButtonView* rightSource = isCheck ? static_cast<ButtonView*>(fRightCheck.get()) : fRightName.get();
    ButtonView* leftTwin = isCheck ? static_cast<ButtonView*>(fLeftName.get()) : fLeftCheck.get();
    ButtonView* rightTwin = isCheck ? static_cast<ButtonView*>(fRightName.get()) : fRightCheck.get();
    const bool left = leftSource != nullptr && ButtonView::GetBooleanState(leftSource->GetState());
    const bool right = rightSource != nullptr && ButtonView::GetBooleanState(rightSource->GetState());
    ApplyEnables(left, right);
    // Just the side that changed is copied to its twin; the other pair is left as it was.
    if (button == leftSource && leftTwin != nullptr)
        leftTwin->SetState(state);
    if (button == rightSource && rightTwin != nullptr)
        rightTwin->SetState(state);
}

void MainPane::MaybeAutoMuteChannels()
{
    if (fDevice == nullptr || !fLeftCheck || !fRightCheck || !fDevice->GetDeviceFeatures(6))
        return;
    unsigned long id = 0;
    bool isOutput = false;
    // With no active channel, or when an output is analysed, the present enables stay as they are.
    if (!fDevice->GetActiveIOID(id, isOutput) || isOutput)
        return;
    bool left = true, right = true;
    // A stereo pair keeps both sides on. A mono input is assigned by the parity of its id: 4 gives
    // left on and right off, 5 the opposite.
    if (!fDevice->IsInputInStereoPair(id))
    {
        left = id % 2 == 0;
        right = !left;
    }
    ApplyEnables(left, right);
    // ApplyEnables does not touch button states, so the check boxes and names are brought into
    // line here.
    fLeftCheck->SetBooleanState(left);
    fRightCheck->SetBooleanState(right);
    if (fLeftName)
        fLeftName->SetBooleanState(left);
    if (fRightName)
        fRightName->SetBooleanState(right);
}

void MainPane::DoTimerCallback()
{
    DoIdle();
}

void MainPane::DoIdle()
{
    const double now = Now();
    // With ticks exactly 0.03 apart, an update at 10.00 sets the next one for about 10.033, so the
    // tick at 10.03 is passed over and the one at 10.06 refreshes. The second test covers a clock
    // that has gone backwards, which would otherwise hold up refreshes until it caught up.
    if (now >= fNextUpdate || fLastUpdate > now)
    {
        if (IsVisible())
            UpdateDisplay();
        // The times advance for a hidden pane too, so after being shown it may wait up to one
        // interval for its first refresh.
        fLastUpdate = now;
        fNextUpdate = now + kRefreshInterval;
    }
}

void MainPane::UpdateDisplay()
{
    // Noise is tested before the pulse train because it has its own picture: blank readouts with
    // the segments set to confused rather than cleared.
    if (fKernel->IsProcessingNoise())
    {
        if (fTuningAssist)
            fTuningAssist->ClearDisplay();
        SetFrequencyDisplay(0, false);
        SetCentsDisplay(0, false);
        if (fSegmentDisplay)
            fSegmentDisplay->SetConfused();
        return;
    }
    if (!fKernel->PulseTrainDetected())
    {
        ClearDisplay();
        return;
    }
    // Samples per second divided by samples per period gives hertz: 48000 / 120 = 400 Hz.
    const double frequency = static_cast<double>(fKernel->fSampleRate) / fKernel->GetPeriodInSamples();
    const double gamma = fKernel->GetGamma();
    // The scale is built anew at each refresh, so a changed reference takes effect at the next
    // one.
    const EqualTempered::Scale scale(fKernel->fReferenceFrequency);
    const double cents = scale.GetNoteInCents(frequency);
    int octave = 0;
    double deviation = 0;
    // Splits the cents into the returned note plus the octave and deviation, which are written
    // through the reference arguments.
    const int note = EqualTempered::Note::DecomposeNoteInCents(cents, octave, deviation);
    // Returns before any part of the display is touched, so the previous reading stays whole
    // instead of being mixed with a new one.
    if (!NumberCheck::DoubleIsOK(deviation))
        return;
    if (fTuningAssist)
        fTuningAssist->SetDisplay(deviation, gamma, TuningAssist::Pane::kShowReading);
    if (fSegmentDisplay)
        fSegmentDisplay->SetDisplay(note, octave);
    SetFrequencyDisplay(frequency, true);
    SetCentsDisplay(deviation, true);
}

// Used for the initial state and whenever no pulse train is detected.
void MainPane::ClearDisplay()
{
    if (fTuningAssist)
        fTuningAssist->ClearDisplay();
    SetFrequencyDisplay(0, false);
    SetCentsDisplay(0, false);
    if (fSegmentDisplay)
        fSegmentDisplay->ClearDisplay();
}

// When valid is false the number is ignored and the blank text is shown; callers pass 0 then.
void MainPane::SetFrequencyDisplay(double const& hz, bool valid)
{
    if (!fFrequencyReadout)
        return;
    fFrequencyReadout->SetText(valid ? FormatFrequency(hz, Zorbine::LookupString("Hz"))
                                     : Blank("TunerFreqBlank", "Hz"));
}

// Takes the deviation from the note, not the total cents from the scale.
void MainPane::SetCentsDisplay(double const& cents, bool valid)
{
    if (!fCentsReadout)
        return;
    fCentsReadout->SetText(valid ? FormatCents(cents, Zorbine::LookupString("cents"))
                                 : Blank("TunerCentsBlank", "cents"));
}

} // namespace MainPane
