// The PCI console's controls (see PCIConsoleControls.h).
#include "PCIConsole/PCIConsoleControls.h"

#include "PCIConsole/PCIConsoleText.h"
#include "PCIConsole/PCIPreviewPage.h"
#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/pci/PCIVideoConfig.h"
#include "setup/ImageNames.h"

#include <unistd.h>

namespace Zorbine
{

// Implements the menus, radio groups and picture knobs of the card window. The flow is the same
// throughout: ConfigChanged reads the card's configuration and moves the control to match, and a
// choice by the user is written back to the configuration through ItemSelected, ButtonChanged or
// ValueChanged. Most controls register with the configuration in their constructor and leave it in
// their destructor; the format menu relies on its owner to forward reports. Changing the video
// format or the input is wrapped in a PreviewPause, which holds the preview off for as long as the
// object lives.
PCIPopupMenuView::PCIPopupMenuView(View* parent, UString const& title, float skinWidth, float x, float y)
    : PagePopupMenuView(parent, x, y, std::make_unique<PCIPopupMenuSkin>(title, skinWidth))
{
}

void PCIPopupMenuView::DoDraw(DrawingContext& context)
{
    // The alpha has to be set before the base class draws, so that the whole menu is dimmed.
    if (!IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    PagePopupMenuView::DoDraw(context);
}

namespace PCIConsole
{
namespace
{
// Replacements for the built-in way of pausing the preview. Either function may be empty;
// PreviewPause tests each before calling it.
struct PreviewPauseHooks
{
    std::function<void()> stop;
    std::function<void()> restart;
};
// One pair for the whole process, created at first use.
PreviewPauseHooks& Hooks()
{
    static PreviewPauseHooks hooks;
    return hooks;
}

struct MenuItem
{
    char const* key; // null: a separator
    unsigned long value;
};

void AppendItems(DynamicMenu& menu, std::initializer_list<MenuItem> items)
{
    for (MenuItem const& i : items)
    {
        if (i.key)
            menu.AppendItem(LookupString(i.key), i.value);
        else
            menu.AppendSeparator();
    }
}

// False without a configuration. Id 2 is the model that the tab view gives a playback page; here
// it gains the SDI input and the reference clock items.
bool IsOQLSDI(VideoConfigPtr const& config)
{
    return config && config->GetSoftwareID() == 2;
}

// Joins format and rate into the number the format menu uses for its items. They occupy separate
// bits, format in 0xF00 and rate in 0x7000, so 0x200 and 0x3000 give 0x3200. The result is 0 when
// the configuration has no mode of the PCI kind.
unsigned long ConfiguredFormatAndRate(VideoConfig& config)
{
    auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(config.GetPCIConfigMode());
    return mode ? (mode->GetFormat() | mode->GetFrameRateID()) : 0;
}

// This process holds the card's streaming hardware (its preview).
bool ThisProgramHolds(VideoConfig& config)
{
    // A priority of 0 means nobody streams, so the process id is compared only when the card is in
    // use.
    return config.GetCurIsocPriority() != 0 && config.GetOwningProcessID() == static_cast<long>(getpid());
}

// The format menu's items: five groups of format and rate.
constexpr unsigned long kFormatGroups[][10] = {
    {0x3000, 0x2100},
    {0x0200, 0x1200, 0x2200, 0x3200, 0x4200, 0x5200, 0x6200, 0x7200},
    {0x0300, 0x1300, 0x2300, 0x3300, 0x4300},
    {0x2400, 0x3400, 0x4400},
    {0x0500, 0x1500, 0x2500, 0x3500, 0x4500},
};
} // namespace

// Keeps the previews disabled through its member, from construction to destruction.
struct PreviewPause::Scope
{
    PreviewView::WithPreviewDisabled previews;
};

// Chooses between hooks and the built-in pause. A stop hook is called; with no hook at all the
// built-in scope is created; with a restart hook alone nothing happens until the destructor.
PreviewPause::PreviewPause()
{
    if (Hooks().stop)
        Hooks().stop();
    else if (!Hooks().restart)
        fScope = std::make_unique<Scope>();
}

PreviewPause::~PreviewPause()
{
    // An existing scope shows that the built-in pause was used, so it is ended and the restart
    // hook is not called, even if hooks were set in the meantime.
    if (fScope)
        fScope.reset();
    else if (Hooks().restart)
        Hooks().restart();
}

// Replaces both hooks together. Passing two empty functions brings back the built-in pause.
void SetPreviewPauseHooks(std::function<void()> stop, std::function<void()> restart)
{
    Hooks() = PreviewPauseHooks{std::move(stop), std::move(restart)};
}

// ---- format menu

FormatMenu::FormatMenu(VideoConfigPtr config, View* parent)
    : PCIPopupMenuView(parent, LookupString("Video Format"), 133, 30, 10), fConfig(std::move(config)),
      fPCI(fConfig ? fConfig->GetPCIVideoConfig(false) : nullptr)
{
}

void FormatMenu::Setup()
{
    SetToolTip(LookupString("HELP-FormatMenu"));
    // Clearing first lets Setup run again without doubling the items.
    Clear();
    bool first = true;
    for (auto const& group : kFormatGroups)
    {
        if (!first)
            AppendSeparator();
        first = false;
        // The rows have ten places and shorter groups are filled up with zeros, so a zero is
        // padding and not a format.
        for (unsigned long value : group)
            if (value != 0)
                AppendItem(GetConfigString(value), value);
    }
    CalculateDimensions();
    ShowHide(true);
    // The selection is made by value, so it has to come after the items are in the menu.
    ConfigChanged();
}

void FormatMenu::ConfigChanged()
{
    if (fConfig)
        SetCurrentItemByValue(ConfiguredFormatAndRate(*fConfig));
}

// Limits the choice while another process streams from the card: the current format stays enabled,
// and so does its partner at the same rate where it has one. The limits are lifted the next time
// this runs with the card free or held by this process.
void FormatMenu::Restrict()
{
    if (fPCI && fPCI->GetCurIsocPriority() != 0 && !ThisProgramHolds(*fPCI))
    {
        // Menu items are numbered from 1, so the last one is GetNumItems() itself.
        for (unsigned short i = 1; i <= GetNumItems(); ++i)
            EnableItem(i, false);
        const unsigned long current = GetCurrentValue();
        EnableItemByValue(current, true);
        // Formats 0x500 and 0x300 are partners and may replace each other. From 0x2500 the rate
        // bits are 0x2000, which makes the partner 0x2300; the branch below goes the other way.
        if ((current & 0xF00) == 0x500)
            EnableItemByValue(0x300 | (current & 0x7000), true);
        else if ((current & 0xF00) == 0x300)
            EnableItemByValue(0x500 | (current & 0x7000), true);
        // Remembers that items were disabled, so that the other branch enables them once and
        // otherwise leaves the menu alone.
        fRestricted = true;
    }
    else if (fRestricted)
    {
        for (unsigned short i = 1; i <= GetNumItems(); ++i)
            EnableItem(i, true);
        fRestricted = false;
    }
}

void FormatMenu::DoClick(Point const& p, unsigned long modifiers, bool doubleClick)
{
    // Who holds the card is checked at the click, just before the menu is handled, so the enabled
    // items match the present state.
    Restrict();
    PCIPopupMenuView::DoClick(p, modifiers, doubleClick);
}

void FormatMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    {
        // Must outlive the commit and the base class call below; the preview resumes when the
        // enclosing block ends.
        PreviewPause pause;
        if (fPCI)
        {
            auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(fPCI->GetPCIConfigMode());
            if (mode)
            {
                // Splits the item's value back into its two parts: 0x3400 becomes format 0x400 and
                // rate 0x3000. Both are set before the single commit, so the card doesn't see the
                // new format with the old rate.
                mode->SetFormat(value & 0xF00);
                mode->SetFrameRateID(value & 0x7000);
                mode->CommitChanges(true);
            }
            // Records which of the two partner formats was picked last; other formats leave the
            // stored preference unchanged.
            if ((value & 0xF00) == 0x300)
                fPCI->SetPreferred1080pFormat(0, kSendWhenChanged);
            else if ((value & 0xF00) == 0x500)
                fPCI->SetPreferred1080pFormat(16, kSendWhenChanged);
        }
        PCIPopupMenuView::ItemSelected(menu, item, value);
    }
}

// ---- input menu

InputSrcMenu::InputSrcMenu(VideoConfigPtr config, View* parent)
    : PCIPopupMenuView(parent, LookupString("Input Source"), 153, 530, 10), fConfig(std::move(config))
{
    if (fConfig)
        BeginListening(fConfig.get());
    SetToolTip(LookupString("HELP-InputSource"));
    Clear();
    // Id 2 gets SDI as its first item. Inputs 6 and 7 exist on both kinds of model and differ just
    // in their labels, so the code that tests input numbers needs no model check.
    const bool oql = IsOQLSDI(fConfig);
    if (oql)
        AppendItems(*this, {{"SDI", 5}});
    AppendItems(*this, {{"HDMI", 4},
                        {"Component YPbPr", 2},
                        {"Component RGB", 3},
                        {"Composite (front)", 0},
                        {"S-Video (front)", 1}});
    if (oql)
        AppendItems(*this, {{"Composite (BNC)", 6}, {"S-Video (BNC)", 7}});
    else
        AppendItems(*this, {{"Composite (rear)", 6}, {"S-Video (rear)", 7}});
    CalculateDimensions();
    ShowHide(true);
}

InputSrcMenu::~InputSrcMenu()
{
    EndListening();
}

// The items were added in the constructor; what remains is to select the current input.
void InputSrcMenu::Setup()
{
    ConfigChanged();
}

void InputSrcMenu::ConfigChanged()
{
    if (fConfig)
        SetCurrentItemByValue(fConfig->GetInputSource());
}

void InputSrcMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    // Picking the input already in use stops here, before the pause, so the preview isn't
    // interrupted for nothing.
    if (menu != this || !fConfig || value == fConfig->GetInputSource())
        return;
    // Lives to the end of the method and so covers both the switch of input and the base class
    // call.
    PreviewPause pause;
    fConfig->SetInputSource(value, kSendWhenChanged);
    PCIPopupMenuView::ItemSelected(menu, item, value);
}

// ---- clock menus

CaptureClockSourceMenu::CaptureClockSourceMenu(VideoConfigPtr config, View* parent, float x, float y,
                                               float skinWidth)
    : PCIPopupMenuView(parent, LookupString("Capture Clock Source"), skinWidth, x, y),
      fConfig(std::move(config)), fPCI(fConfig ? fConfig->GetPCIVideoConfig(false) : nullptr)
{
    if (fConfig)
        BeginListening(fConfig.get());
    SetToolTip(LookupString("HELP-CaptureClock"));
    Clear();
    // Value 0 follows the source in this menu, whereas in the playback clock menu 0 is the
    // internal clock. The numbers of the two menus can't be exchanged.
    AppendItems(*this, {{"CaptureClock-Source", 0}, {"CaptureClock-Internal", 0x10000}});
    if (IsOQLSDI(fConfig))
        AppendItems(*this, {{"CaptureClock-RefIn", 0x20000}});
    // Comes after the items, since the current clock is selected by its value.
    ConfigChanged();
    CalculateDimensions();
    ShowHide(true);
}

CaptureClockSourceMenu::~CaptureClockSourceMenu()
{
    EndListening();
}

void CaptureClockSourceMenu::ConfigChanged()
{
    if (fPCI)
        SetCurrentItemByValue(fPCI->GetCaptureClockSource());
}

void CaptureClockSourceMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    if (fPCI)
        fPCI->SetCaptureClockSource(value, kSendWhenChanged);
    PCIPopupMenuView::ItemSelected(menu, item, value);
}

PlaybackClockSourceMenu::PlaybackClockSourceMenu(VideoConfigPtr config, View* parent, float x, float y,
                                                 float skinWidth)
    : PCIPopupMenuView(parent, LookupString("Playback Clock Source"), skinWidth, x, y),
      fConfig(std::move(config))
{
    if (fConfig)
        BeginListening(fConfig.get());
    SetToolTip(LookupString("HELP-PlaybackClock"));
    Clear();
    AppendItems(*this, {{"PlaybackClock-Source", 0x18000000}, {"PlaybackClock-Internal", 0}});
    // The same value that PCIConsole::GetAudioMessage tests as the reference clock.
    if (IsOQLSDI(fConfig))
        AppendItems(*this, {{"PlaybackClock-RefIn", 0x8000000}});
    ConfigChanged();
    CalculateDimensions();
    ShowHide(true);
}

PlaybackClockSourceMenu::~PlaybackClockSourceMenu()
{
    EndListening();
}

void PlaybackClockSourceMenu::ConfigChanged()
{
    if (fConfig)
        SetCurrentItemByValue(fConfig->GetPlaybackClockSource());
}

void PlaybackClockSourceMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    if (fConfig)
        fConfig->SetPlaybackClockSource(value, kSendWhenChanged);
    PCIPopupMenuView::ItemSelected(menu, item, value);
}

// ---- time code menus

namespace
{
// The stored offset, prefilled with rate 3 and a zero time for a card that answers nothing.
TCOffset StoredOffset(VideoConfig& config)
{
    // Rate 3 is the 29.97 fps item of the menu below.
    TCOffset offset{3, 0, 0, 0, 0};
    config.GetTCOffset(offset);
    return offset;
}
} // namespace

TCOffsetTypeMenu::TCOffsetTypeMenu(VideoConfigPtr config, View* parent, float x, float y)
    : PCIPopupMenuView(parent, UString(), 130, x, y), fConfig(std::move(config))
{
    if (fConfig)
        BeginListening(fConfig.get());
    SetToolTip(LookupString("HELP-TCOffsetType"));
    Clear();
    AppendItems(*this, {{"23.976 fps", 0},
                        {"24 fps", 1},
                        {"25 fps", 2},
                        {"29.97 fps", 3},
                        {"29.97 fps drop", 4},
                        {"30 fps", 5}});
    ConfigChanged();
    CalculateDimensions();
    ShowHide(true);
    EnableClickThrough(true);
}

TCOffsetTypeMenu::~TCOffsetTypeMenu()
{
    EndListening();
}

void TCOffsetTypeMenu::ConfigChanged()
{
    // The menu shows the rate alone; the time part of the offset is ignored here.
    if (fConfig)
        SetCurrentItemByValue(StoredOffset(*fConfig).rate);
}

void TCOffsetTypeMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    if (fConfig)
    {
        // The whole offset is read first and written back with a new rate, because SetTCOffset
        // takes rate and time together and the stored time must survive.
        TCOffset offset = StoredOffset(*fConfig);
        offset.rate = static_cast<TCOffsetRate>(GetCurrentValue());
        fConfig->SetTCOffset(offset);
    }
    PCIPopupMenuView::ItemSelected(menu, item, value);
}

DropFrameMenu::DropFrameMenu(VideoConfigPtr config, View* parent, float x, float y)
    : PCIPopupMenuView(parent, LookupString("Playback 29.97 fps Timecode"), 175, x, y),
      fConfig(std::move(config))
{
    if (fConfig)
        BeginListening(fConfig.get());
    SetToolTip(LookupString("HELP-TCDropFrame"));
    Clear();
    // The values are the flag itself: 1 for drop frame, 0 for non-drop. ConfigChanged turns the
    // stored flag into the same two numbers.
    AppendItems(*this, {{"Drop Frame", 1}, {"Non-Drop Frame", 0}});
    ConfigChanged();
    CalculateDimensions();
    ShowHide(true);
    EnableClickThrough(true);
}

DropFrameMenu::~DropFrameMenu()
{
    EndListening();
}

void DropFrameMenu::ConfigChanged()
{
    if (fConfig)
        SetCurrentItemByValue(fConfig->GetPlaybackDropFrameEnable() ? 1 : 0);
}

void DropFrameMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    if (fConfig)
        fConfig->SetPlaybackDropFrameEnable(value != 0);
    PCIPopupMenuView::ItemSelected(menu, item, value);
}

// ---- radio groups

PausedInterlacedModeBtn::PausedInterlacedModeBtn(VideoConfigPtr config, View* parent, float x, float y,
                                                 bool horizontal)
    : PCIRadioButtonView(parent, LookupString("Interlace Pause Mode"), 3, x, y, horizontal),
      fConfig(std::move(config))
{
    SetToolTip(LookupString("HELP-PauseInterlaceMode"));
    // Buttons are numbered from 1 in the order they are added: full frame is 1, field 1 is 2 and
    // field 2 is 3. ConfigChanged and ButtonChanged depend on this order.
    AddButton(LookupString("Full Frame"), LookupString("HELP-PauseInterlaceFrame"));
    AddButton(LookupString("Field 1"), LookupString("HELP-PauseInterlaceField1"));
    AddButton(LookupString("Field 2"), LookupString("HELP-PauseInterlaceField2"));
    // A vertical group gets a fixed width and keeps the height that its buttons gave it.
    if (!horizontal)
        SetDimensions(200, GetDimensions().height);
    if (fConfig)
        BeginListening(fConfig.get());
    ConfigChanged();
    ShowHide(true);
    EnableClickThrough(true);
}

PausedInterlacedModeBtn::~PausedInterlacedModeBtn()
{
    EndListening();
}

void PausedInterlacedModeBtn::ConfigChanged()
{
    if (!fConfig)
        return;
    // Mode 0 is full frame, and the stored field then has no influence. In any other mode the
    // field picks the button: 0 gives button 2, anything else button 3.
    if (fConfig->GetPauseInterlacedMode() == 0)
        SetButton(1);
    else
        SetButton(fConfig->GetPauseInterlacedField() != 0 ? 3 : 2);
}

void PausedInterlacedModeBtn::ButtonChanged(int n)
{
    if (!fConfig)
        return;
    if (n == 1)
        fConfig->SetPauseInterlacedMode(0, kSendWhenChanged);
    else if (n == 2 || n == 3)
    {
        // Mode and field share one card register: the mode waits and goes with the field.
        fConfig->SetPauseInterlacedMode(0x1000, kDefer);
        // Sent even if the field is unchanged, since it carries the waiting mode. Going from full
        // frame with stored field 0 to field 1 writes 0 again, and a send on change alone could
        // leave the mode waiting.
        fConfig->SetPauseInterlacedField(n == 2 ? 0 : 0x2000, kSendNow);
    }
}

DefaultOperationModeButton::DefaultOperationModeButton(VideoConfigPtr config, View* parent, float x, float y,
                                                       float height)
    : PCIRadioButtonView(parent, LookupString("Default Mode"), 2, x, y, false), fConfig(std::move(config))
{
    SetToolTip(LookupString("HELP-DefaultMode"));
    AddButton(LookupString("CaptureMode"), LookupString("HELP-DefaultModeCapture"));
    AddButton(LookupString("PlaybackMode"), LookupString("HELP-DefaultModePlayback"));
    // The caller sets the height; the width stays as the buttons made it.
    SetDimensions(GetDimensions().width, height);
    if (fConfig)
        BeginListening(fConfig.get());
    ConfigChanged();
    ShowHide(true);
    EnableClickThrough(true);
}

DefaultOperationModeButton::~DefaultOperationModeButton()
{
    EndListening();
}

void DefaultOperationModeButton::ConfigChanged()
{
    if (fConfig)
        SetButton(fConfig->DefaultModeIsPlayback() ? 2 : 1);
}

void DefaultOperationModeButton::ButtonChanged(int n)
{
    // Button 2 (playback) is stored as 1, button 1 (capture) as 0. Without a configuration or its
    // PCI part the click has no effect on the card.
    if (PCIVideoConfig* pci = fConfig ? fConfig->GetPCIVideoConfig(false) : nullptr)
        pci->SetDefaultOperationMode(n == 2 ? 1 : 0);
}

// ---- picture knobs

bool ArePictureControlsSupported(VideoConfig* config)
{
    if (!config)
        return false;
    const unsigned long input = config->GetInputSource();
    return input == 0 || input == 1 || input == 6 || input == 7;
}

KnobWithClient::KnobWithClient(View* parent, float x, float y, Client* client)
    : PCIKnobView(parent, x, y), fClient(client)
{
}

// Passes the new position to the client, which lets a picture control own a knob without deriving
// from it. A null client is allowed and drops the value.
void KnobWithClient::ValueChanged(float value)
{
    if (fClient)
        fClient->ValueChanged(value);
}

PictureControlKnob::PictureControlKnob(VideoConfigPtr config, View* parent, float x, float y,
                                       UString const& label, UString const& toolTip)
    : fConfig(std::move(config)), fKnob(this, 20, 25, this), fLabel(label),
      fBackground(LoadImageNamed("PictureControlKnob"))
{
    PlaceInView(parent, x, y);
    SetDimensions(83, 82);
    SetToolTip(toolTip);
    EnableClickThrough(true);
    ShowHide(true);
    // Which setting to read is known to the subclass alone, and a virtual call from this
    // constructor would not reach it, so ConfigChanged isn't called here as it is in the menus.
    if (fConfig)
        BeginListening(fConfig.get());
}

PictureControlKnob::~PictureControlKnob()
{
    EndListening();
}

// Turns a knob position into a byte, cutting off the fraction: 0.5 gives 127.5 and so 127, and 1
// gives 255. Positions must not exceed 1, since just the lower end is limited.
unsigned long PictureControlKnob::ByteOf(float position)
{
    const float v = position * 255;
    // Converting a negative float to an unsigned type is undefined in C++, so it is caught first.
    return v < 0 ? 0 : static_cast<unsigned long>(v);
}

void PictureControlKnob::Follow(unsigned long value)
{
    // The knob disappears on inputs without picture controls, while the background and label drawn
    // by this view stay.
    fKnob.ShowHide(ArePictureControlsSupported(fConfig.get()));
    // Dividing by 255.0 and not 255 keeps the fraction: 51 gives 0.2, where integer division would
    // give 0 for any byte below 255.
    fKnob.SetValue(static_cast<float>(value / 255.0));
}

void PictureControlKnob::DoDraw(DrawingContext& context)
{
    context.SetupFont(kFontBoldLocalizable, 11, RGBAColor{0.75f, 0.75f, 0.75f, 1});
    DrawImageIfAny(context, fBackground, Point{1, 2});
    context.DrawString(fLabel, Rect{2, 10, 78, 10}, kTextAlignCenter);
}

// The end of the path from the user's hand to the card: the knob reports a position to its client,
// this object, which writes it as a byte. The contrast and hue controls work the same way on their
// own settings.
void SDBrightnessKnobBtn::ValueChanged(float value)
{
    if (fConfig)
        fConfig->SetBrightness(ByteOf(value), kSendWhenChanged);
}
void SDBrightnessKnobBtn::ConfigChanged()
{
    if (fConfig)
        Follow(fConfig->GetBrightness());
}

void SDContrastKnobBtn::ValueChanged(float value)
{
    if (fConfig)
        fConfig->SetContrast(ByteOf(value), kSendWhenChanged);
}
void SDContrastKnobBtn::ConfigChanged()
{
    if (fConfig)
        Follow(fConfig->GetContrast());
}

void SDHueKnobBtn::ValueChanged(float value)
{
    if (fConfig)
        fConfig->SetHue(ByteOf(value), kSendWhenChanged);
}
void SDHueKnobBtn::ConfigChanged()
{
    if (fConfig)
        Follow(fConfig->GetHue());
}

SDPictureControls::SDPictureControls(VideoConfigPtr config, View* parent) : fConfig(config)
{
    PlaceInView(parent, 0, 0);
    // The knobs stand 85 apart and are 82 high, which leaves a gap of 3 between them.
    Append(new SDBrightnessKnobBtn(config, this, 0, 0, LookupString("Brightness"),
                                   LookupString("HELP-Brightness")));
    Append(
        new SDContrastKnobBtn(config, this, 0, 85, LookupString("Contrast"), LookupString("HELP-Contrast")));
    Append(new SDHueKnobBtn(config, this, 0, 170, LookupString("Hue"), LookupString("HELP-Hue")));
}

SDPictureControls::~SDPictureControls()
{
    // The three knobs were created with new in the constructor and this class keeps no other
    // pointer to them, so they are destroyed here while the group is still intact.
    DestroySubViews();
}

// Tells whether turning a knob is possible at all: the group must be visible and the current input
// must have picture controls. It looks at the input itself and not at the single knobs.
bool SDPictureControls::AnyVisible()
{
    return IsVisible() && ArePictureControlsSupported(fConfig.get());
}

bool SDPictureControls::SupportsFeature(ViewFeature feature)
{
    // Declares the group transparent, as it draws nothing of its own here; other features are
    // denied.
    return feature == kViewFeatureTransparent;
}

} // namespace PCIConsole
} // namespace Zorbine
