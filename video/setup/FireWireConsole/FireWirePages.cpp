// The pages of the FireWire interfaces' console dial (see FireWirePages.h).
#include "FireWireConsole/FireWirePages.h"

#include "FireWireConsole/FireWirePreview.h"
#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"
#include "firewire/FireWireVideoConfig.h"
#include "setup/ImageNames.h"
#include "setup/TimecodeView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zorbine
{
namespace
{
// Reads the first character at once, so key must not be null; separator rows have to be sorted out
// before they get here. An empty key gives an empty text, which is how a menu is made without a
// label of its own.
UString L(char const* key)
{
    return *key ? LookupString(UString(key, UString::kUTF8Encoding)) : UString();
}

constexpr VideoConfig::SendOption kWhenChanged = VideoConfig::kSendIfChanged;

// Gives null for an empty pointer and otherwise passes on what the configuration returns, so
// callers test the result before using it.
FireWireVideoConfig* FW(VideoConfigPtr const& config)
{
    return config ? config->GetFireWireVideoConfig(false) : nullptr;
}

// False without a configuration, so a control that is enabled by the negation of this counts as
// allowed then.
bool PlaybackOnly(VideoConfigPtr const& config)
{
    return config && config->IsPlaybackOnly();
}

// NTSC by the configuration that governs the interface now: playback while it plays back.
bool GoverningIsNTSC(VideoConfigPtr const& config)
{
    if (!config)
        return false;
    // 0x80000000 is the value that FireWireConsole.h calls kPlaybackPath. Any other mode is judged
    // by the capture configuration, whether or not a capture is running.
    return config->GetOperationMode() == 0x80000000 ? config->GetPlaybackConfigRef().IsNTSC()
                                                    : config->GetCaptureConfigRef().IsNTSC();
}

// The Allowed callback of controls that no setting greys out. It lets the bound classes call
// fEnabled without testing for an empty function.
bool Always()
{
    return true;
}

// A separator row is known by its null pointer, not by its text, so an item with an empty string
// as its key would still be an ordinary item.
constexpr char const* kSeparatorKey = nullptr;
} // namespace

// ---- bound controls

ConfigMenu::ConfigMenu(View* parent, VideoConfigPtr config, char const* labelKey, float x, float y,
                       float minWidth, std::vector<PageMenuItem> const& items, Read read, Write write,
                       Allowed enabled, bool clickThrough)
    : PagePopupMenuView(parent, L(labelKey), x, y, minWidth), fConfig(std::move(config)),
      fRead(std::move(read)), fWrite(std::move(write)), fEnabled(std::move(enabled))
{
    // The items have to exist before ConfigChanged below selects one by its value. The value given
    // with a separator row is not used.
    for (PageMenuItem const& i : items)
        if (i.key == kSeparatorKey)
            AppendSeparator();
        else
            AppendItem(L(i.key), i.value);
    CalculateDimensions();
    EnableClickThrough(clickThrough);
    ShowHide(true);
    if (fConfig)
        BeginListening(fConfig.get());
    // The class name is spelled out because a constructor does not reach the override of a class
    // derived from this one. A derived menu with its own ConfigChanged has to call it again in its
    // own constructor.
    ConfigMenu::ConfigChanged();
}

ConfigMenu::~ConfigMenu()
{
    // Listening ends in the body, before the members are destroyed, because ConfigChanged uses
    // fRead and fEnabled.
    EndListening();
}

void ConfigMenu::ConfigChanged()
{
    // The callbacks of the named menus mostly use their configuration without a test, so they must
    // not run when there is none. The menu then keeps its items but shows no setting.
    if (!fConfig)
        return;
    // The selection and the enabled state are both worked out afresh on each notice, so a change
    // made by another control, or outside this window, shows up here without the controls knowing
    // each other.
    SetCurrentItemByValue(fRead());
    Enable(fEnabled());
    Inval();
}

void ConfigMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    // The setting is written first and the base class then handles the selection. Without a
    // configuration only the second step happens.
    if (fConfig)
        fWrite(value);
    PagePopupMenuView::ItemSelected(menu, item, value);
}

ConfigKnob::ConfigKnob(View* parent, VideoConfigPtr config, char const* labelKey, float x, float y,
                       float fullScale, float defaultValue, Read read, Write write, Allowed enabled)
    : KnobView(parent, L(labelKey), x, y), fConfig(std::move(config)), fFullScale(fullScale),
      fRead(std::move(read)), fWrite(std::move(write)), fEnabled(std::move(enabled))
{
    // The default is a knob position, not a setting: 0.5 on a knob with full scale 255 stands for
    // the setting 127.
    fDefaultValue = defaultValue;
    EnableClickThrough(true);
    if (fConfig)
        BeginListening(fConfig.get());
    ConfigKnob::ConfigChanged();
}

ConfigKnob::~ConfigKnob()
{
    EndListening();
}

// Turns a knob position into a whole setting by cutting off the fraction: 0.5 * 255 = 127.5 gives
// 127, and 0.1 * 63 = 6.3 gives 6. Zero and negative products give 0, since converting a negative
// float to an unsigned type is undefined. The upper end is not limited here, so the position must
// not exceed 1.
unsigned long ConfigKnob::SettingFor(float value, float fullScale)
{
    const float x = value * fullScale;
    return x <= 0 ? 0 : static_cast<unsigned long>(std::trunc(x));
}

void ConfigKnob::ConfigChanged()
{
    if (!fConfig)
        return;
    // The setting becomes a fraction of the full scale: 51 of 255 puts the knob at 0.2. The cast
    // comes first so that the division is done in floating point.
    SetValue(static_cast<float>(fRead()) / fFullScale);
    Enable(fEnabled());
    Inval();
}

void ConfigKnob::ValueChanged(float value)
{
    if (fConfig)
        fWrite(SettingFor(value, fFullScale));
}

ConfigRadio::ConfigRadio(View* parent, VideoConfigPtr config, char const* labelKey, char const* key0,
                         char const* key1, float x, float y, Read read, Write write, Allowed enabled)
    : RadioButtonView(parent, L(labelKey), L(key0), L(key1), x, y), fConfig(std::move(config)),
      fRead(std::move(read)), fWrite(std::move(write)), fEnabled(std::move(enabled))
{
    EnableClickThrough(true);
    ShowHide(true);
    if (fConfig)
        BeginListening(fConfig.get());
    ConfigRadio::ConfigChanged();
}

ConfigRadio::~ConfigRadio()
{
    EndListening();
}

void ConfigRadio::ConfigChanged()
{
    if (!fConfig)
        return;
    // Button 0 carries key0 and stands for false, button 1 carries key1 and stands for true. The
    // order of the two keys in a derived constructor therefore has to agree with what its read
    // callback returns.
    SetButton(fRead() ? 1 : 0);
    Enable(fEnabled());
    Inval();
}

void ConfigRadio::ButtonChanged(ButtonID id)
{
    // The bare button number is passed on; the write callback turns it into the bits that its
    // setting needs, such as 0x800 or 0x1000.
    if (fConfig)
        fWrite(id);
}

// Unlike the other bound controls this one takes no Allowed callback, so a change of the
// configuration updates its mark but not its enabled state.
ConfigCheck::ConfigCheck(View* parent, VideoConfigPtr config, char const* labelKey, float x, float y,
                         Read read, Write write)
    : CheckButtonView(parent, L(labelKey), x, y), fConfig(std::move(config)), fRead(std::move(read)),
      fWrite(std::move(write))
{
    ShowHide(true);
    if (fConfig)
        BeginListening(fConfig.get());
    ConfigCheck::ConfigChanged();
}

ConfigCheck::~ConfigCheck()
{
    EndListening();
}

void ConfigCheck::ConfigChanged()
{
    if (!fConfig)
        return;
    SetButton(fRead());
    Inval();
}

void ConfigCheck::ButtonChanged(bool checked)
{
    if (fConfig)
        fWrite(checked);
}

// ---- full-raster bandwidth and manual refresh

FullRasterBandwidthMenu::FullRasterBandwidthMenu(View* parent, VideoConfigPtr config)
    : PagePopupMenuView(parent, L("Full Raster Bandwidth"), 293, 103, 109), fConfig(std::move(config)),
      fFW(FW(fConfig))
{
    // The menu is filled before it starts to listen, so fWith400 already has its value when the
    // first StatusChanged compares against it.
    Build();
    if (fConfig)
        BeginListening(fConfig.get());
}

FullRasterBandwidthMenu::~FullRasterBandwidthMenu()
{
    EndListening();
}

// Fills the menu from nothing, both at construction and when the interface's abilities change,
// hence the Clear at the start. Without a FireWire configuration it offers 250 and 200, selects
// nothing and is disabled.
void FullRasterBandwidthMenu::Build()
{
    Clear();
    // Remembers whether the 400 item is in the menu, so that StatusChanged can tell when the list
    // is out of date.
    fWith400 = fFW && fFW->CanDoFullRasterBandwidth(400);
    if (fWith400)
        AppendItem(L("400"), 400);
    AppendItem(L("250"), 250);
    AppendItem(L("200"), 200);
    if (fFW)
    {
        const unsigned long stored = fFW->GetFullRasterBandwidth();
        // A stored value that the interface cannot do now is shown as 250: with 400 stored and not
        // possible, 250 is selected. Only the display changes; the stored setting is not written.
        SetCurrentItemByValue(fFW->CanDoFullRasterBandwidth(stored) ? stored : 250);
    }
    CalculateDimensions();
    Enable(fFW && fFW->GetSoftwareID() == 36);
    ShowHide(true);
    Inval();
}

void FullRasterBandwidthMenu::StatusChanged(unsigned long)
{
    // Status notices can come for many reasons, so the menu is rebuilt only when the answer for
    // 400 differs from the one it was built with.
    if (fFW && fFW->CanDoFullRasterBandwidth(400) != fWith400)
        Build();
}

void FullRasterBandwidthMenu::ConfigChanged()
{
    if (fFW)
        SetCurrentItemByValue(fFW->GetFullRasterBandwidth());
    Inval();
}

void FullRasterBandwidthMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    // The values of the items are the settings themselves (400, 250, 200), so the chosen one goes
    // to the interface without conversion.
    if (fFW)
        fFW->SetFullRasterBandwidth(value, kWhenChanged);
    PagePopupMenuView::ItemSelected(menu, item, value);
}

ManualRefreshButton::ManualRefreshButton(View* parent, VideoConfigPtr config)
    : fConfig(std::move(config)), fTitle(L("Manual Refresh"))
{
    // The view takes its size from the pressed picture and keeps it for both states, so the
    // unpressed picture should have the same size.
    PngImage const* image = GetConsoleImage(kButtonOn);
    PlaceInView(parent, 307, 140);
    SetDimensions(ImageWidth(image), ImageHeight(image));
    if (fConfig)
        BeginListening(fConfig.get());
    UpdateVisibility();
}

ManualRefreshButton::~ManualRefreshButton()
{
    EndListening();
}

// The button is shown only when a refresh by hand has a use: there is a configuration, its inputs
// are not disabled, and the detection mode is 0, the "Manual" item of AutoDetectFormatMenu.
// ConfigChanged runs this again, so picking another mode there hides the button.
void ManualRefreshButton::UpdateVisibility()
{
    ShowHide(fConfig && !fConfig->IsPlaybackOnly() && fConfig->GetAutoDetectFormatMode() == 0);
}

void ManualRefreshButton::ConfigChanged()
{
    UpdateVisibility();
}

void ManualRefreshButton::DoClick(Point const&, unsigned long, bool)
{
    // A redraw is asked for only when the state flips. DoMouseUp makes the same test before it
    // clears fPressed.
    if (!fPressed)
        Inval();
    fPressed = true;
    // The request goes out on the press, not on the release, and is not tied to fPressed: a second
    // DoClick before DoMouseUp would set the bit again without a redraw.
    if (FireWireVideoConfig* fw = FW(fConfig))
        fw->SetTaskBits(32);
}

void ManualRefreshButton::DoMouseUp(unsigned long)
{
    if (fPressed)
        Inval();
    fPressed = false;
}

void ManualRefreshButton::DoDraw(DrawingContext& context)
{
    Size const s = GetDimensions();
    context.SetupFont(kFontBoldCondensedLocalizable, 11,
                      fPressed ? RGBAColor{0.1f, 0.52f, 0.87f, 1} : RGBAColor{0, 0, 0, 0.85f});
    // The title is centred in the whole view and drawn before the picture, which therefore lies
    // over it. The picture needs see-through parts for the title to be readable.
    context.DrawString(fTitle, Rect{0, 0, s.width, s.height}, kTextAlignCenter);
    DrawImageIfAny(context, GetConsoleImage(fPressed ? kButtonOn : kButtonOff), Point{0, 0});
}

// ---- the named controls

NTSCSetupMenu::NTSCSetupMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "NTSC Setup", 163, 103, 93, {{"USA (7.5%)", 0}, {"Japan (0%)", 1}},
          [c] { return c->GetNTSCSetup(); }, [c](unsigned long v) { c->SetNTSCSetup(v, kWhenChanged); },
          [c] { return GoverningIsNTSC(c); }, true)
{
}

// The four values are steps of 4, so they fill bits 2-3. The menu is enabled only while the
// governing configuration is NTSC; a switch between capture and playback can change that, and the
// next ConfigChanged picks it up.
AnalogFormatMenu::AnalogFormatMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "480i Component Analog Format", 0, 103, 150,
          {{"EBU N10", 0}, {"Sony Beta", 4}, {"Sony Beta Japan", 8}, {"Panasonic MII", 12}},
          [c] { return c->GetAnalogFormat(); }, [c](unsigned long v) { c->SetAnalogFormat(v, kWhenChanged); },
          [c] { return GoverningIsNTSC(c); }, true)
{
}

// Value 0 is the mode in which ManualRefreshButton appears. The menu is greyed while the interface
// is playback only, as there is then no input to detect.
AutoDetectFormatMenu::AutoDetectFormatMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "Auto Detect Input Format", 0, 13, 175,
          {{"Manual", 0}, {"Genlock", 0x40000}, {"Format And Genlock", 0x80000}},
          [c] { return c->GetAutoDetectFormatMode(); },
          [c](unsigned long v) { c->SetAutoDetectFormatMode(v, kWhenChanged); },
          [c] { return !PlaybackOnly(c); }, false)
{
}

// Like input detection, the source of incoming timecode can be chosen only while the inputs are in
// use. The values are passed on as they stand; 3 is not one of them.
TimecodeSourceMenu::TimecodeSourceMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "Timecode Source", 188, 58, 103,
          {{"Sony 9-Pin", 0}, {"LTC", 1}, {"SDI Embedded", 2}, {"SD VITC", 4}},
          [c] { return c->GetTimecodeSource(); },
          [c](unsigned long v) { c->SetTimecodeSource(v, kWhenChanged); }, [c] { return !PlaybackOnly(c); },
          true)
{
}

// The FireWire interfaces' destinations: bits 8-9, SD VITC being both bits. The menu stands clear
// of the widest item of the source menu on its left (as the capture plug-in's codec menu does above).
TimecodeDestMenu::TimecodeDestMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "Timecode Destination", 322, 58, 93,
          {{"None", 0}, {"SD VITC", 0x300}, {"SD SDI", 0x100}, {"HD SDI", 0x200}},
          [c] { return c->GetTimecodeDest(); }, [c](unsigned long v) { c->SetTimecodeDest(v, kWhenChanged); },
          Always, true)
{
}

// The types sit in bits 16-17, with 0 for LTC, and stay selectable in playback-only mode because
// they concern the output.
SDIOutTimecodeFormatMenu::SDIOutTimecodeFormatMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "SDI Timecode Type", 0, 58, 175, {{"LTC", 0}, {"VITC 1", 0x10000}, {"VITC 2", 0x20000}},
          [c] { return c->GetSDIOutTimecodeFormat(); },
          [c](unsigned long v) { c->SetSDIOutTimecodeFormat(v, kWhenChanged); }, Always, true)
{
}

// Each value joins two settings: the format in bits 16-19 and the frame rate id in bits 12-14.
// 0x63000 is format 0x60000 (1080i) with rate 0x3000 (29.97), and 480i has format 0, so only its
// rate remains. The label is empty because SetupPage draws one heading for this menu and the codec
// menu.
CoreMediaIOFormatMenu::CoreMediaIOFormatMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "", 188, 13, 103,
          {{"480i 29.97", 0x3000},      {"486i 29.97", 0x23000},  {kSeparatorKey, 0},
           {"480p 23.976", 0x10000},    {"486p 23.976", 0x30000}, {kSeparatorKey, 0},
           {"576i 25", 0x42000},        {kSeparatorKey, 0},       {"720p 23.976", 0x50000},
           {"720p 24", 0x51000},        {"720p 25", 0x52000},     {"720p 29.97", 0x53000},
           {"720p 30", 0x54000},        {"720p 50", 0x55000},     {"720p 59.94", 0x56000},
           {"720p 60", 0x57000},        {kSeparatorKey, 0},       {"1080i 25", 0x62000},
           {"1080i 29.97", 0x63000},    {"1080i 30", 0x64000},    {kSeparatorKey, 0},
           {"1080p 23.976", 0x70000},   {"1080p 24", 0x71000},    {"1080p 25", 0x72000},
           {"1080p 29.97", 0x73000},    {"1080p 30", 0x74000},    {kSeparatorKey, 0},
           {"1080PsF 23.976", 0x80000}, {"1080PsF 24", 0x81000},  {"1080PsF 25", 0x82000},
           {"1080PsF 29.97", 0x83000},  {"1080PsF 30", 0x84000}},
          [c]
          {
              FireWireVideoConfig* fw = FW(c);
              // Joining the two settings gives a number that can be compared with the items.
              // Without a FireWire configuration the result is 0, which no item has.
              return fw ? fw->GetCoreMediaIOFormat() | fw->GetCoreMediaIOFrameRateID() : 0;
          },
          [c](unsigned long v)
          {
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetCoreMediaIOFormat(v & 0xF0000, v & 0x7000, kWhenChanged);
          },
          Always, true)
{
}

// Bit 14 alone decides between the two depths. This menu stands to the right of the format menu,
// under the same heading.
CoreMediaIOCodecMenu::CoreMediaIOCodecMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "", 322, 13, 93, {{"8-bit", 0}, {"10-bit", 0x4000}},
          [c] { return c->GetCoreMediaIOCodec(); },
          [c](unsigned long v) { c->SetCoreMediaIOCodec(v, kWhenChanged); }, Always, true)
{
}

// The mode is known only to a FireWire configuration. Without one the menu shows the item for 0,
// "60i", and a choice is dropped.
DeinterlacingModeMenu::DeinterlacingModeMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "SD De-interlacing", 20, 22, 93, {{"60i", 0}, {"30p", 0x4000}, {"24p", 0x8000}},
          [c] { return FW(c) ? FW(c)->GetDeinterlacingMode() : 0; },
          [c](unsigned long v)
          {
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetDeinterlacingMode(v, kWhenChanged);
          },
          Always, true)
{
}

// The settings are single numbers in bits 16-19, not separate flags for level, soft and chroma:
// "120 IRE" is 2, "120 IRE Soft" 3 and "115 IRE" 6. The items are grouped by kind, so their values
// do not rise in menu order.
NTSCOutLegalizerMenu::NTSCOutLegalizerMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "NTSC Broadcast Legalizer", 10, 18, 93,
          {{"Off", 0},
           {kSeparatorKey, 0},
           {"131 IRE", 0x10000},
           {"120 IRE", 0x20000},
           {"115 IRE", 0x60000},
           {"110 IRE", 0xA0000},
           {kSeparatorKey, 0},
           {"120 IRE Soft", 0x30000},
           {"115 IRE Soft", 0x70000},
           {"110 IRE Soft", 0xB0000},
           {kSeparatorKey, 0},
           {"120 IRE Chroma LT 50", 0x40000},
           {"115 IRE Chroma LT 50", 0x80000},
           {"110 IRE Chroma LT 50", 0xC0000},
           {kSeparatorKey, 0},
           {"120 IRE Soft Chroma LT 50", 0x50000},
           {"115 IRE Soft Chroma LT 50", 0x90000},
           {"110 IRE Soft Chroma LT 50", 0xD0000}},
          [c] { return FW(c) ? FW(c)->GetNTSCBroadcastLegalizer() : 0; },
          [c](unsigned long v)
          {
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetNTSCBroadcastLegalizer(v, kWhenChanged);
          },
          Always, true)
{
}

// These values use bits 20-21, above the bits of the NTSC legalizer, so the two settings do not
// overlap.
PALOutLegalizerMenu::PALOutLegalizerMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "PAL Broadcast Legalizer", 210, 18, 93,
          {{"Off", 0}, {"950mV", 0x100000}, {"930mV", 0x200000}},
          [c] { return FW(c) ? FW(c)->GetPALBroadcastLegalizer() : 0; },
          [c](unsigned long v)
          {
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetPALBroadcastLegalizer(v, kWhenChanged);
          },
          Always, true)
{
}

namespace
{
// The offset as the interface holds it; rate 3 and a zero time when it cannot be read.
TCOffset ReadOffset(VideoConfigPtr const& c)
{
    TCOffset offset{3, 0, 0, 0, 0};
    c->GetTCOffset(offset);
    return offset;
}
} // namespace

// Right of the offset's label.
TCOffsetTypeMenu::TCOffsetTypeMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "", 122, 66, 93,
          {{"23.976 fps", 0},
           {"24 fps", 1},
           {"25 fps", 2},
           {"29.97 fps", 3},
           {"29.97 fps drop", 4},
           {"30 fps", 5}},
          [c] { return static_cast<unsigned long>(ReadOffset(c).rate); },
          [c](unsigned long v)
          {
              // The offset is read again just before it is written, so that only the rate is
              // replaced and the time set in the offset view beside this menu is kept.
              TCOffset offset = ReadOffset(c);
              offset.rate = static_cast<TCOffsetRate>(v);
              c->SetTCOffset(offset);
          },
          Always, true)
{
}

PlaybackClockSourceMenu::PlaybackClockSourceMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "Playback Clock Source", 10, 18, 93,
          {{"Internal", 0}, {"REF In SD", 0x10000}, {"REF In HD", 0x20000}, {"Selected Input", 0x30000}},
          [c] { return c->GetPlaybackClockSource(); },
          [c](unsigned long v) { c->SetPlaybackClockSource(v, kWhenChanged); }, Always, true)
{
    // The base constructor ran only ConfigMenu's own version, which leaves the "Selected Input"
    // item alone. This call sets that item's state from the start.
    PlaybackClockSourceMenu::ConfigChanged();
}

void PlaybackClockSourceMenu::ConfigChanged()
{
    if (!fConfig)
        return;
    // In playback-only mode there is no input to take a clock from, so this one item is greyed
    // while the others stay usable. It is done before the base version, which asks for the redraw.
    EnableItemByValue(0x30000, !fConfig->IsPlaybackOnly());
    ConfigMenu::ConfigChanged();
}

// Drop frame is a yes or no in the configuration, so it is mapped to the item values 1 and 0 and
// back again.
DropFrameMenu::DropFrameMenu(View* parent, VideoConfigPtr c)
    : ConfigMenu(
          parent, c, "Playback 29.97 fps Timecode", 209, 18, 93, {{"Drop Frame", 1}, {"Non-Drop Frame", 0}},
          [c] { return c->GetPlaybackDropFrameEnable() ? 1ul : 0ul; },
          [c](unsigned long v) { c->SetPlaybackDropFrameEnable(v != 0); }, Always, false)
{
}

// The setting runs from 0 to 63, and the default position 0.1 gives 6. The knob reads 0 when there
// is no FireWire configuration.
UpconvertSharpnessKnobBtn::UpconvertSharpnessKnobBtn(View* parent, VideoConfigPtr c)
    : ConfigKnob(
          parent, c, "Up Convert Sharpness", 20, 84, 63, 0.1f,
          [c] { return FW(c) ? FW(c)->GetUpConvertSharpness() : 0; },
          [c](unsigned long v)
          {
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetUpConvertSharpness(v, kWhenChanged);
          },
          Always)
{
}

// This knob, like those for contrast and hue, covers 0 to 255 with its default in the middle at
// 127. All three act on the analog input and are greyed in playback-only mode.
SDBrightnessKnobBtn::SDBrightnessKnobBtn(View* parent, VideoConfigPtr c)
    : ConfigKnob(
          parent, c, "SD Composite and S-Video Brightness", 30, 20, 255, 0.5f,
          [c] { return c->GetBrightness(); }, [c](unsigned long v) { c->SetBrightness(v, kWhenChanged); },
          [c] { return !PlaybackOnly(c); })
{
}

SDContrastKnobBtn::SDContrastKnobBtn(View* parent, VideoConfigPtr c)
    : ConfigKnob(
          parent, c, "SD Composite and S-Video Contrast", 223, 20, 255, 0.5f,
          [c] { return c->GetContrast(); }, [c](unsigned long v) { c->SetContrast(v, kWhenChanged); },
          [c] { return !PlaybackOnly(c); })
{
}

SDHueKnobBtn::SDHueKnobBtn(View* parent, VideoConfigPtr c)
    : ConfigKnob(
          parent, c, "SD Composite and S-Video Hue", 30, 94, 255, 0.5f, [c] { return c->GetHue(); },
          [c](unsigned long v) { c->SetHue(v, kWhenChanged); }, [c] { return !PlaybackOnly(c); })
{
}

// Button 0 is RGB and button 1 YPbPr, the setting being a plain yes or no for YPbPr. The SD and HD
// outputs are set apart from each other, each by its own control.
SDComponentColorBtn::SDComponentColorBtn(View* parent, VideoConfigPtr c)
    : ConfigRadio(
          parent, c, "SD Component Output Color Mode", "RGB", "YPbPr", 4, 66,
          [c] { return FW(c) && FW(c)->GetSDColorSpace() != 0; },
          [c](ButtonID id)
          {
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetSDColorSpace(id != 0, kWhenChanged);
          },
          Always)
{
}

HDComponentColorBtn::HDComponentColorBtn(View* parent, VideoConfigPtr c)
    : ConfigRadio(
          parent, c, "HD Component Output Color Mode", "RGB", "YPbPr", 204, 66,
          [c] { return FW(c) && FW(c)->GetHDColorSpace() != 0; },
          [c](ButtonID id)
          {
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetHDColorSpace(id != 0, kWhenChanged);
          },
          Always)
{
}

HDMIOutSrcBtn::HDMIOutSrcBtn(View* parent, VideoConfigPtr c)
    : ConfigRadio(
          parent, c, "HDMI Output Source", "SD", "HD", 4, 118,
          [c] { return FW(c) && FW(c)->GetHDMISource() != 0; },
          [c](ButtonID id)
          {
              // The setting is a single bit, 0x800 for HD and 0 for SD. Reading it back tests for
              // non-zero, which gives button 1 for HD.
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetHDMISource(id != 0 ? 0x800 : 0, kWhenChanged);
          },
          Always)
{
}

// Full frame is 0 and single field 0x1000. The value matters beyond this control, since
// PausedInterlacedFieldBtn compares against it.
PausedInterlacedModeBtn::PausedInterlacedModeBtn(View* parent, VideoConfigPtr c)
    : ConfigRadio(
          parent, c, "Interlace Pause Mode", "Full Frame", "Single Field", 3, 115,
          [c] { return c->GetPauseInterlacedMode() != 0; },
          [c](ButtonID id) { c->SetPauseInterlacedMode(id != 0 ? 0x1000 : 0, kWhenChanged); }, Always)
{
}

// Which field to hold matters only when a single field is shown, so the control is enabled just
// for pause mode 0x1000. It listens to the configuration itself, so no direct link to the mode
// control is needed.
PausedInterlacedFieldBtn::PausedInterlacedFieldBtn(View* parent, VideoConfigPtr c)
    : ConfigRadio(
          parent, c, "Interlaced Field When Paused", "Field 1", "Field 2", 203, 115,
          [c] { return c->GetPauseInterlacedField() != 0; },
          [c](ButtonID id) { c->SetPauseInterlacedField(id != 0 ? 0x2000 : 0, kWhenChanged); },
          [c] { return c->GetPauseInterlacedMode() == 0x1000; })
{
}

// The state is read from the general configuration but written through the FireWire one, so a
// click has no effect when that is not available.
VideoEnableBtn::VideoEnableBtn(View* parent, VideoConfigPtr c)
    : ConfigCheck(
          parent, c, "Enable Video", 2, 150, [c] { return c->IsVideoEnabled(); },
          [c](bool on)
          {
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetVideoEnabled(on, kWhenChanged);
          })
{
}

// This setting governs other controls: the detection and timecode source menus and the three input
// knobs go grey, the refresh button disappears and the "Selected Input" clock cannot be chosen.
// Each of them finds out through its own ConfigChanged.
PlaybackOnlyBtn::PlaybackOnlyBtn(View* parent, VideoConfigPtr c)
    : ConfigCheck(
          parent, c, "Playback Only (disable inputs)", 130, 150, [c] { return c->IsPlaybackOnly(); },
          [c](bool on)
          {
              if (FireWireVideoConfig* fw = FW(c))
                  fw->SetPlaybackOnly(on);
          })
{
}

// ---- pages

View* FireWirePage::ControlLabelled(char const* key)
{
    // Keys and controls are matched by position: the key at index i stands for what Nth(i)
    // returns, so both must be in the same order. The keys are compared as text and the first
    // match wins; null means that the page has no such control.
    for (size_t i = 0; i < fKeys.size(); ++i)
        if (std::strcmp(fKeys[i], key) == 0)
            return Nth(static_cast<unsigned long>(i));
    return nullptr;
}

// The text given to Add is the name for ControlLabelled, mostly the same as the control's label.
// Controls with an empty label get a made-up key such as "CoreMediaIOFormat".
SetupPage::SetupPage(VideoConfigPtr c)
{
    Add("Full Raster Bandwidth", new FullRasterBandwidthMenu(this, c));
    Add("NTSC Setup", new NTSCSetupMenu(this, c));
    Add("480i Component Analog Format", new AnalogFormatMenu(this, c));
    Add("Enable Video", new VideoEnableBtn(this, c));
    Add("Auto Detect Input Format", new AutoDetectFormatMenu(this, c));
    Add("Timecode Source", new TimecodeSourceMenu(this, c));
    Add("Timecode Destination", new TimecodeDestMenu(this, c));
    Add("SDI Timecode Type", new SDIOutTimecodeFormatMenu(this, c));
    Add("Manual Refresh", new ManualRefreshButton(this, c));
    Add("Playback Only (disable inputs)", new PlaybackOnlyBtn(this, c));
    // These two menus are left out for software ID 20 and when there is no configuration, so a
    // lookup of their keys can give null.
    if (c && c->GetSoftwareID() != 20)
    {
        Add("CoreMediaIOFormat", new CoreMediaIOFormatMenu(this, c));
        Add("CoreMediaIOCodec", new CoreMediaIOCodecMenu(this, c));
    }
}

void SetupPage::DoDraw(DrawingContext& context)
{
    context.SetupFont(kFontBoldCondensedLocalizable, 11, RGBAColor{0, 0, 0, 0.85f});
    // The one heading for the format and codec menus, at the place of the first. The width of 1000
    // leaves room for a long translation.
    context.DrawString(L("FCP X / CoreMediaIO Format"), Rect{188, 13, 1000, 10}, kTextAlignLeft);
}

ConvertPage::ConvertPage(VideoConfigPtr c)
{
    Add("Up Convert Sharpness", new UpconvertSharpnessKnobBtn(this, c));
    Add("SD De-interlacing", new DeinterlacingModeMenu(this, c));
}

InputPage::InputPage(VideoConfigPtr c)
{
    Add("SD Composite and S-Video Brightness", new SDBrightnessKnobBtn(this, c));
    Add("SD Composite and S-Video Contrast", new SDContrastKnobBtn(this, c));
    Add("SD Composite and S-Video Hue", new SDHueKnobBtn(this, c));
}

// The controls of this page stay enabled in every mode: each of them has Always as its Allowed
// callback.
OutputPage::OutputPage(VideoConfigPtr c)
{
    Add("SD Component Output Color Mode", new SDComponentColorBtn(this, c));
    Add("HD Component Output Color Mode", new HDComponentColorBtn(this, c));
    Add("HDMI Output Source", new HDMIOutSrcBtn(this, c));
    Add("NTSC Broadcast Legalizer", new NTSCOutLegalizerMenu(this, c));
    Add("PAL Broadcast Legalizer", new PALOutLegalizerMenu(this, c));
}

PlaybackPage::PlaybackPage(VideoConfigPtr c)
{
    // The offset view does not take a parent in its constructor, so it is placed and shown by hand
    // before it is added. TCOffsetTypeMenu next to it edits the rate of the same offset, while the
    // view is created with the same configuration.
    auto* offset = new TimecodeOffsetView(c);
    offset->PlaceInView(this, 10, 67);
    offset->ShowHide(true);
    Add("Playback Timecode Offset", offset);
    Add("TCOffsetType", new TCOffsetTypeMenu(this, c));
    Add("Interlace Pause Mode", new PausedInterlacedModeBtn(this, c));
    Add("Interlaced Field When Paused", new PausedInterlacedFieldBtn(this, c));
    Add("Playback Clock Source", new PlaybackClockSourceMenu(this, c));
    Add("Playback 29.97 fps Timecode", new DropFrameMenu(this, c));
}

// Makes a new page on each call and keeps no record of it. The ids are the dial's positions 0 to
// 5; any other id gives null, which the caller has to handle. Only the preview page also needs the
// host view.
View* MakeFireWirePage(TabButtonView::PageID id, VideoConfigPtr const& config, View* host)
{
    switch (id)
    {
    case 0:
        return new SetupPage(config);
    case 1:
        return new OutputPage(config);
    case 2:
        return new PreviewPage(config, host);
    case 3:
        return new PlaybackPage(config);
    case 4:
        return new ConvertPage(config);
    case 5:
        return new InputPage(config);
    default:
        return nullptr;
    }
}

} // namespace Zorbine
