// The PCI console's Audio page (see PCIAudioPage.h).
#include "PCIConsole/PCIAudioPage.h"

#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"
#include "setup/ImageNames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Zorbine
{

namespace
{
// Builds the audio page for two kinds of card and keeps its controls in step with the
// configuration. AudioControlBinding makes a control a listener: user input goes out through
// handlers such as ItemSelected() and ButtonChanged() to setters on fPCI, and ConfigChanged()
// reads the values back. Trim knobs write through their TrimKnobPairView, which can copy a value
// to the partner channel. The chosen input banks also decide which trims are visible and what the
// second bank offers. AudioPage selects the layout once, by software id.
RGBAColor const kSectionOutline{105 / 255.0f, 107 / 255.0f, 109 / 255.0f, 1};
RGBAColor const kSectionFill{33 / 255.0f, 36 / 255.0f, 39 / 255.0f, 1};
constexpr VideoConfig::SendOption kSend = VideoConfig::kSendIfChanged;
constexpr unsigned long kSampleRates[] = {44100, 48000, 88200, 96000};
constexpr unsigned long kSDIField = 14;
constexpr unsigned long kHDMIField = 12;
constexpr unsigned long kPlaybackOperation = 0x40000000;
constexpr unsigned long kReferenceClock = 0x8000000;
constexpr unsigned long kVideoInputHDMI = 4;
constexpr unsigned long kVideoInputSDI = 5;
constexpr unsigned long kLumac = 1;
constexpr unsigned long kOQLSDI = 2;

UString Literal(char const* s)
{
    return UString(s, UString::kUTF8Encoding);
}

bool IsSDIHDMI(unsigned long code)
{
    return code == kAudioInputHDMI || code == kAudioInputSDI;
}

// Without a PCI mode the result is the largest unsigned long, so an upper-limit test such as the
// one for HDMI stereo fails instead of passing by chance.
unsigned long ModeFormat(PCIVideoConfig* config)
{
    if (auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(config->GetPCIConfigMode()))
        return mode->GetFormat();
    return ~0ul;
}
} // namespace

// The answer depends on the video input. With HDMI, audio is unavailable only in playback
// operation on the reference clock; with SDI, only above 48000, so 48000 is available and 88200 is
// not. With any other video input it is unavailable.
bool SDIHDMIAudioUnavailable(PCIVideoConfig* config)
{
    const unsigned long input = config->GetInputSource();
    if (input == kVideoInputHDMI)
        return config->GetOperationMode() == kPlaybackOperation &&
               config->GetPlaybackClockSource() == kReferenceClock;
    if (input == kVideoInputSDI)
        return config->GetSampleRate() > 48000;
    return true;
}

UString TrimText(float value)
{
    // Rounds to the nearest whole number, halves away from zero: 2.5 gives "+3", -2.5 gives the
    // minus sign U+2212 and "3", and -0.4 gives "0" without a sign.
    const long n = std::lround(value);
    if (n < 0)
        return Literal((std::string("\u2212") + std::to_string(-n)).c_str());
    if (n > 0)
        return Literal((std::string("+") + std::to_string(n)).c_str());
    return Literal("0");
}

// ---- the binding, sections, labels, menus

AudioControlBinding::AudioControlBinding(VideoConfigPtr config)
    : fConfigRef(config), fPCI(config->GetPCIVideoConfig(false))
{
    // Paired with EndListening() in the destructor, so a control listens for as long as it exists.
    BeginListening(config.get());
}

AudioControlBinding::~AudioControlBinding()
{
    EndListening();
}

AudioPageSection::AudioPageSection(View* parent, float x, float y, float width, float height)
    : ConsoleSection(parent, x, y, width, height, kSectionOutline, kSectionFill)
{
}

LabelView::LabelView(View* parent, UString const& text, float x, float y) : fText(text)
{
    PlaceInView(parent, x, y);
    // The font is set before StringWidth() so that the text is measured in the font DoDraw() uses;
    // a change to one needs the other.
    SetupFont(kFontBoldLocalizable, 12, RGBAColor{1, 1, 1, 1});
    SetDimensions(StringWidth(text), 15);
    ShowHide(true);
}

void LabelView::DoDraw(DrawingContext& context)
{
    context.SetupFont(kFontBoldLocalizable, 12, RGBAColor{1, 1, 1, 1});
    context.DrawString(fText, GetLocalRect(), kTextAlignLeft);
}

SampleRateMenu::SampleRateMenu(VideoConfigPtr config, View* parent, float x, float y, float skinWidth)
    : PCIPopupMenuView(parent, LookupString("Sample Rate"), skinWidth, x, y), AudioControlBinding(config)
{
    // Each item carries its rate as its value, which lets SetCurrentItemByValue() find the
    // configured rate and ItemSelected() store the value as it comes. The size is calculated after
    // the items are in.
    for (unsigned long rate : kSampleRates)
        AppendItem(Literal(std::to_string(rate).c_str()), rate);
    SetCurrentItemByValue(fPCI->GetSampleRate());
    CalculateDimensions();
    ShowHide(true);
    EnableClickThrough(true);
}

void SampleRateMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    // A notice about another menu must not write that menu's value as a sample rate.
    if (menu != this)
        return;
    fPCI->SetSampleRate(value);
    PCIPopupMenuView::ItemSelected(menu, item, value);
}

void SampleRateMenu::ConfigChanged()
{
    SetCurrentItemByValue(fPCI->GetSampleRate());
    Inval();
}

DownmixAudioBtn::DownmixAudioBtn(VideoConfigPtr config, View* parent, float x, float y)
    : PCICheckButtonView(parent, LookupString("Downmix on capture"), x, y), AudioControlBinding(config)
{
    SetToolTip(LookupString("HELP-DownmixOnCapture"));
    // Mode 2 is the checked state and 0 is written for unchecked; any other mode read from the
    // configuration also shows as unchecked.
    SetButton(fPCI->GetAudioDownmixMode() == 2);
}

void DownmixAudioBtn::ButtonChanged(bool checked)
{
    fPCI->SetAudioDownmixMode(checked ? 2 : 0);
}

void DownmixAudioBtn::ConfigChanged()
{
    SetButton(fPCI->GetAudioDownmixMode() == 2);
    Inval();
}

// ---- input banks

AudioInputBankMenu::AudioInputBankMenu(VideoConfigPtr config, View* parent, int bank, char const* titleKey)
    : PCIPopupMenuView(parent, LookupString(titleKey), 175, (bank - 1) * 179 + 85, 20),
      AudioControlBinding(config), fBank(bank)
{
    // Both menus stand in one row: bank 1 at x = 85 and bank 2 at 1 * 179 + 85 = 264.
    SetToolTip(LookupString(bank == 1 ? "HELP-Input-Bank1" : "HELP-Input-Bank2"));
    AppendItem(LookupString("Input-AnalogTRS"), kAudioInputAnalogTRS);
    AppendItem(LookupString("Input-SDI/HDMI"), kAudioInputSDI);
    AppendItem(LookupString("Input-AES/EBU"), kAudioInputAESEBU);
    CalculateDimensions(); // the pop-up is sized for these three texts
    // Added after the size is fixed, so this longer text does not widen the control.
    // GetCurrentItemString() shows a short form while it is selected.
    AppendItem(LookupString("Input-BNC+RCA-Long"), kAudioInputBNCRCA);
    if (bank == 2)
        AppendItem(LookupString("Input-None"), kAudioInputNone);
    // Comes after the last AppendItem(), since it enables and selects items by value and they must
    // exist.
    Update();
    ShowHide(true);
    EnableClickThrough(true);
}

// The size check comes first, so a value beyond the array counts as disabled and is not used as an
// index.
bool AudioInputBankMenu::IsValueEnabled(unsigned long value) const
{
    return value < std::size(fEnabled) && fEnabled[value];
}

void AudioInputBankMenu::Update()
{
    // What bank 2 offers follows from bank 1. With TRS in bank 1 it offers SDI/HDMI, AES/EBU and
    // none; with BNC+RCA only SDI/HDMI and none; with SDI or HDMI everything but SDI/HDMI. BNC+RCA
    // is thus open to bank 2 only beside SDI or HDMI, and "none" is open in each case.
    if (fBank == 2)
    {
        const unsigned long b1 = fPCI->GetAudioInputBank(1);
        fEnabled[kAudioInputAnalogTRS] = b1 != kAudioInputAnalogTRS && b1 != kAudioInputBNCRCA;
        fEnabled[kAudioInputAESEBU] = b1 != kAudioInputAESEBU && b1 != kAudioInputBNCRCA;
        fEnabled[kAudioInputSDI] = !IsSDIHDMI(b1);
        fEnabled[kAudioInputBNCRCA] = IsSDIHDMI(b1);
        fEnabled[kAudioInputNone] = true;
        for (unsigned long v :
             {kAudioInputAnalogTRS, kAudioInputSDI, kAudioInputAESEBU, kAudioInputBNCRCA, kAudioInputNone})
            EnableItemByValue(v, fEnabled[v]);
    }
    unsigned long current = fPCI->GetAudioInputBank(fBank);
    // SDI and HDMI share one item, which carries the SDI value. Without this step a configured
    // HDMI input would match no item.
    if (current == kAudioInputHDMI)
        current = kAudioInputSDI;
    SetCurrentItemByValue(current);
}

void AudioInputBankMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    fPCI->SetAudioInputBank(fBank, value, kSend);
    PCIPopupMenuView::ItemSelected(menu, item, value);
}

void AudioInputBankMenu::ConfigChanged()
{
    Update();
    Inval();
}

// GetCurrentValue() is the menu's own selection, so this covers the shared SDI/HDMI item for
// either input. The item stays selected; only its text and font change.
bool AudioInputBankMenu::ShowsUnavailable()
{
    return IsSDIHDMI(GetCurrentValue()) && SDIHDMIAudioUnavailable(fPCI);
}

UString AudioInputBankMenu::GetCurrentItemString()
{
    // Applies to the closed control; the opened menu keeps the long text given to AppendItem().
    if (GetCurrentValue() == kAudioInputBNCRCA)
        return LookupString("Input-BNC+RCA-Short");
    if (ShowsUnavailable())
        return LookupString("Input-SDI/HDMI-unavailable");
    return PCIPopupMenuView::GetCurrentItemString();
}

FontID AudioInputBankMenu::GetTextFont()
{
    return ShowsUnavailable() ? kFontBoldItalicLocalizable : PCIPopupMenuView::GetTextFont();
}

// ---- outputs

AudioOutputBankControl::AudioOutputBankControl(VideoConfigPtr config, View* parent, UString const& name,
                                               WhichRow row, unsigned long field, float y, bool stereo)
    : OutputBankSelectorView(parent, name, row, stereo, 13, y), AudioControlBinding(config),
      fField(static_cast<uint32_t>(field)), fHelpKey("HELP-" + name.utf8_str()), fStereo(stereo)
{
    if (stereo)
        OutputBankSelectorView::SetStereo(true);
    // The name doubles as part of the help key: "Output-SDI" gives "HELP-Output-SDI". Renaming an
    // output therefore needs a matching entry in the string table.
    fToolTipKey = fHelpKey;
    SetToolTip(LookupString(fHelpKey.c_str()));
    // The starting state takes the same path as later changes, so a sample rate already too high
    // for SDI disables that control at once.
    ConfigChanged();
}

void AudioOutputBankControl::ButtonChanged(ButtonID id)
{
    // The button id is the bank number itself; ConfigChanged() casts it back the same way, so the
    // two numberings must stay equal.
    fPCI->SetAudioOutputBank(static_cast<int>(fField), static_cast<unsigned long>(id), kSend);
}

void AudioOutputBankControl::ConfigChanged()
{
    SetButton(static_cast<ButtonID>(fPCI->GetAudioOutputBank(static_cast<int>(fField))));
    // The SDI output is usable up to and including 48000; at 88200 and 96000 the control is
    // disabled.
    if (fField == kSDIField)
        Enable(fPCI->GetSampleRate() <= 48000);
    if (fField == kHDMIField)
    {
        // HDMI turns stereo when the format is at most 0x100 and the rate at least 88200: 0x100 at
        // 96000 is stereo, while 0x100 at 48000 or 0x101 at 96000 is not. An unknown format is
        // ~0ul and so not stereo.
        const bool stereo = ModeFormat(fPCI) <= 0x100 && fPCI->GetSampleRate() >= 88200;
        if (stereo != fStereo)
        {
            fStereo = stereo;
            SetStereo(stereo);
        }
    }
    Inval();
}

void AudioOutputBankControl::Enable(bool enable)
{
    // ConfigChanged() calls this on each change, so the tooltip is looked up again only when the
    // state flips. The disabled text has its own key, such as "HELP-Output-SDI-Disabled".
    if (enable == fEnabled)
        return;
    fEnabled = enable;
    OutputBankSelectorView::Enable(enable);
    fToolTipKey = enable ? fHelpKey : fHelpKey + "-Disabled";
    SetToolTip(LookupString(fToolTipKey.c_str()));
}

// ---- trims

TrimKnobBackgroundView::TrimKnobBackgroundView(VideoConfigPtr config, View* parent, float x, float y)
    : AudioControlBinding(config), fPicture(LoadImageNamed("TrimKnobArray")),
      fCaption(LookupString("Analog Input Trims"))
{
    PlaceInView(parent, x, y);
    ConfigChanged();
}

// Hidden unless one of the banks takes TRS or BNC+RCA. With BNC+RCA alone the view keeps a quarter
// of the picture's height, one of four knob rows, plus 18 for the caption: a picture 268 high
// gives 67 + 18 = 85. TRS in either bank needs the full height.
void TrimKnobBackgroundView::ConfigChanged()
{
    const unsigned long b1 = fPCI->GetAudioInputBank(1), b2 = fPCI->GetAudioInputBank(2);
    const bool analog = b1 == kAudioInputAnalogTRS || b2 == kAudioInputAnalogTRS;
    const bool rca = b1 == kAudioInputBNCRCA || b2 == kAudioInputBNCRCA;
    const float w = ImageWidth(fPicture), h = ImageHeight(fPicture);
    if (!analog && !rca)
    {
        ShowHide(false);
        return;
    }
    if (!analog)
        SetDimensions(w, std::floor(h * 0.25f) + 18);
    else
        SetDimensions(w, h + 18);
    ShowHide(true);
    Inval();
}

void TrimKnobBackgroundView::DoDraw(DrawingContext& context)
{
    // The picture starts at 18, below the caption; ConfigChanged() adds the same 18 to the height,
    // so the two must change together.
    DrawImageIfAny(context, fPicture, Point{0, 18});
    context.SetupFont(kFontBoldLocalizable, 12, RGBAColor{1, 1, 1, 1});
    context.DrawString(fCaption, Rect{0, 0, ImageWidth(fPicture), 14}, kTextAlignCenter);
}

AudioTrimKnobBtn::AudioTrimKnobBtn(VideoConfigPtr config, TrimKnobPairView* pair, int bank, int channel,
                                   float x, float y)
    : PCIKnobView(pair, x, y), AudioControlBinding(config), fPair(pair), fBank(bank), fChannel(channel)
{
    // In the trim classes bank is an input code such as kAudioInputAnalogTRS, not the 1 or 2 of
    // AudioInputBankMenu. It selects the knob's range, -12 ... 22 for TRS and -10 ... 18
    // otherwise, which is set before the first SetValue().
    if (bank == kAudioInputAnalogTRS)
    {
        fMinimum = -12;
        fMaximum = 22;
    }
    else
    {
        fMinimum = -10;
        fMaximum = 18;
    }
    SetToolTip(LookupString(bank == kAudioInputAnalogTRS ? "HELP-TrimTRS" : "HELP-TrimRCA"));
    fDefaultValue = 0;
    fStep = 1;
    fScale = 0.25f;
    SetValue(GetValue());
    ShowHide(true);
    EnableClickThrough(true);
}

// Reads the trim from the configuration. The position the knob shows is PCIKnobView::GetValue(),
// and the wheel handler below starts from that one.
float AudioTrimKnobBtn::GetValue()
{
    return static_cast<float>(fPCI->GetAudioInputTrim(fBank, fChannel));
}

void AudioTrimKnobBtn::DoMouseWheel(unsigned long, long, long deltaY)
{
    if (deltaY == 0)
        return;
    // One event moves one step whatever the size of deltaY, and the clamp holds the ends: a TRS
    // knob at 22 stays at 22.
    const float v = std::clamp(PCIKnobView::GetValue() + (deltaY > 0 ? fStep : -fStep), fMinimum, fMaximum);
    SetValue(v);
    // The knob is moved first, then the value goes to the pair, which stores it and updates a
    // paired partner.
    ValueChanged(v);
}

void AudioTrimKnobBtn::ValueChanged(float value)
{
    fPair->ValueChanged(fChannel, static_cast<int>(std::lround(value)));
}

UString AudioTrimKnobBtn::ValueToString(float value)
{
    return TrimText(value);
}

void AudioTrimKnobBtn::ConfigChanged()
{
    SetValue(GetValue());
}

TrimKnobPairView::TrimKnobPairView(VideoConfigPtr config, View* parent, int bank, int channel, float x,
                                   float y)
    : AudioControlBinding(config), fBank(bank), fChannel(channel), fFirst(config, this, bank, channel, 0, 0),
      fSecond(config, this, bank, channel + 1, 63, 0), fPairButton(this, this, 44, 15)
{
    fPairButton.SetToolTip(LookupString("HELP-Pair"));
    // Grows u to the smallest rectangle around both knobs and the pair button, so the view's size
    // covers all three.
    Rect u = fFirst.GetRect();
    for (Rect r : {fSecond.GetRect(), fPairButton.GetRect()})
    {
        // Right and bottom are taken before u.x and u.y change, because they are sums of the old
        // corner and size.
        const float right = std::max(u.x + u.width, r.x + r.width),
                    bottom = std::max(u.y + u.height, r.y + r.height);
        u.x = std::min(u.x, r.x);
        u.y = std::min(u.y, r.y);
        u.width = right - u.x;
        u.height = bottom - u.y;
    }
    SetDimensions(u.width, u.height);
    PlaceInView(parent, x, y);
    ShowHide(ShouldShow());
    ConfigChanged();
}

void TrimKnobPairView::SetTrim(int channel, int value)
{
    // The narrowing keeps the value intact because the knobs stay within -12 ... 22.
    fPCI->SetAudioInputTrim(fBank, channel, static_cast<signed char>(value), kSend);
}

// The pair shows while either bank is set to its input, so a bank change shows or hides it through
// ConfigChanged().
bool TrimKnobPairView::ShouldShow()
{
    const unsigned long code = static_cast<unsigned long>(fBank);
    return fPCI->GetAudioInputBank(1) == code || fPCI->GetAudioInputBank(2) == code;
}

void TrimKnobPairView::ValueChanged(int channel, int value)
{
    SetTrim(channel, value);
    if (!fPairButton.GetState())
        return;
    // channel ^ 1 is the partner: 0 and 1 swap, as do 2 and 3. This needs fChannel to be even, as
    // AudioPage passes it.
    SetTrim(channel ^ 1, value);
    AudioTrimKnobBtn& other = (channel & 1) ? fFirst : fSecond;
    // The partner knob reads back the trim just stored. Its ValueChanged() is left alone, since it
    // would lead back here and the two knobs would call each other without end.
    other.SetValue(other.GetValue());
}

void TrimKnobPairView::PairButtonChanged(PairButtonView* button)
{
    fPCI->SetAudioTrimPair(fBank, fChannel, button->GetState(), kSend);
    // On pairing, the first knob's value wins. The second knob takes it over and reports it
    // through ValueChanged(), which stores it for both channels. Releasing the pair leaves both
    // trims as they are.
    if (button->GetState())
    {
        const float first = fFirst.GetValue();
        fSecond.SetValue(first);
        fSecond.ValueChanged(first);
    }
}

void TrimKnobPairView::ConfigChanged()
{
    ShowHide(ShouldShow());
    fPairButton.SetState(fPCI->GetAudioTrimPair(fBank, fChannel));
}

bool TrimKnobPairView::SupportsFeature(ViewFeature feature)
{
    // The pair lies over the picture of TrimKnobBackgroundView, which has to show between the
    // knobs.
    return feature == kViewFeatureTransparent;
}

// ---- the page

AudioPage::AudioPage(VideoConfigPtr config)
{
    // Any other software id gets an empty page.
    switch (config->GetSoftwareID())
    {
    case kLumac:
        BuildLumac(config);
        break;
    case kOQLSDI:
        BuildOQLSDI(config);
        break;
    default:
        break;
    }
}

AudioPage::~AudioPage()
{
    DestroySubViews();
}

void AudioPage::BuildLumac(VideoConfigPtr const& config)
{
    // Controls are placed relative to their section, so moving a section moves its contents along.
    // Each menu, button and label is appended to its section, and the section to the page.
    auto* rate = new AudioPageSection(this, 87, 35, 290, 64);
    rate->Append(new SampleRateMenu(config, rate, 20, 13, 220));
    Append(rate);
    auto* downmix = new AudioPageSection(this, 87, 130, 290, 64);
    downmix->Append(new DownmixAudioBtn(config, downmix, 20, 21));
    Append(downmix);
    auto* outputs = new AudioPageSection(this, 88, 225, 525, 134);
    outputs->Append(new LabelView(outputs, LookupString("Outputs"), 13, 10));
    outputs->Append(
        new AudioOutputBankControl(config, outputs, Literal("Output-Analog"), kRowUpper, 8, 35, false));
    outputs->Append(
        new AudioOutputBankControl(config, outputs, Literal("Output-HDMI"), kRowMiddle, 12, 61, false));
    // The one output built as stereo from the start; the HDMI control decides for itself in
    // ConfigChanged().
    outputs->Append(
        new AudioOutputBankControl(config, outputs, Literal("Output-S/PDIF"), kRowLower, 10, 87, true));
    Append(outputs);
    Append(new TrimKnobBackgroundView(config, this, 486, 112));
    // Stands 10 right of and 27 below the background's corner, which clears the 18 of the caption.
    // BuildOQLSDI() uses the same offsets, so background and knobs must be moved together.
    Append(new TrimKnobPairView(config, this, kAudioInputBNCRCA, 0, 496, 139));
}

void AudioPage::BuildOQLSDI(VideoConfigPtr const& config)
{
    auto* rate = new AudioPageSection(this, 20, 25, 200, 60);
    rate->Append(new SampleRateMenu(config, rate, 20, 12, 120));
    Append(rate);
    auto* downmix = new AudioPageSection(this, 250, 25, 290, 60);
    downmix->Append(new DownmixAudioBtn(config, downmix, 20, 20));
    Append(downmix);
    auto* inputs = new AudioPageSection(this, 20, 111, 520, 65);
    inputs->Append(new LabelView(inputs, LookupString("Inputs"), 13, 10));
    inputs->Append(new AudioInputBankMenu(config, inputs, 1, "Bank 1"));
    inputs->Append(new AudioInputBankMenu(config, inputs, 2, "Bank 2"));
    Append(inputs);
    auto* outputs = new AudioPageSection(this, 20, 217, 520, 160);
    outputs->Append(new LabelView(outputs, LookupString("Outputs"), 13, 10));
    outputs->Append(
        new AudioOutputBankControl(config, outputs, Literal("Output-Analog"), kRowUpper, 8, 35, false));
    outputs->Append(
        new AudioOutputBankControl(config, outputs, Literal("Output-AES/EBU"), kRowMiddle, 10, 61, false));
    // Uses kRowMiddle like the output before it: the y value, not the row, sets where a control
    // stands.
    outputs->Append(
        new AudioOutputBankControl(config, outputs, Literal("Output-HDMI"), kRowMiddle, 12, 87, false));
    outputs->Append(
        new AudioOutputBankControl(config, outputs, Literal("Output-SDI"), kRowLower, 14, 113, false));
    Append(outputs);
    Append(new TrimKnobBackgroundView(config, this, 555, 93));
    // Four pairs cover channels 0 ... 7, at y = 120, 187, 254 and 321, one for each row of the
    // background picture.
    for (int i = 0; i < 4; ++i)
        Append(new TrimKnobPairView(config, this, kAudioInputAnalogTRS, 2 * i, 565, 120.0f + 67 * i));
    // Shares its place with the first TRS pair. The bank 2 menu does not offer TRS beside BNC+RCA
    // or the reverse, and ShouldShow() hides the pair whose input is not chosen.
    Append(new TrimKnobPairView(config, this, kAudioInputBNCRCA, 0, 565, 120));
}

} // namespace Zorbine
