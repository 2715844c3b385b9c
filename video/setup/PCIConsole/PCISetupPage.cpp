// The Setup page (see PCISetupPage.h).
#include "PCIConsole/PCISetupPage.h"

#include "PCIConsole/PCICDLControl.h"

#include "PCIConsole/PCIConsoleStatus.h"
#include "PCIConsole/PCIConsoleText.h"
#include "UI/DrawingContext.h"
#include "UI/MessageBox.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/FirmwareUpdater.h"
#include "lib/pci/PCIVideoConfig.h"
#include "setup/FirmwareUpdateWindow.h"
#include "setup/ImageNames.h"

#include <algorithm>

namespace Zorbine::PCIConsole
{
namespace
{
// Builds the Setup page: boxed sections of pop-up menus that show and change the card's settings,
// a factory reset button and a version line. SetupMenu holds the common path: Finish fills the
// items, starts listening and selects the card's present value, a configuration change reads that
// value again, and a selection goes to Write. The derived menus supply Read and Write, and some
// also decide when they are enabled. Item values are handed to the configuration's accessors
// without translation tables, so items and accessors have to agree. The software id chooses
// between two page layouts.
UString U(char const* s)
{
    return UString(s, UString::kUTF8Encoding);
}

RGBAColor const kSectionOutline{105 / 255.0f, 107 / 255.0f, 109 / 255.0f, 1.0f};
RGBAColor const kSectionFill{33 / 255.0f, 36 / 255.0f, 39 / 255.0f, 1.0f};
RGBAColor const kVersionGrey{0.8f, 0.8f, 0.8f, 1.0f};
RGBAColor const kVersionRed{1.0f, 0.0f, 0.1f, 1.0f};
constexpr float kVersionMargin = 2;

bool IsCapture(VideoConfig& config)
{
    // Anything but the exact playback value counts as capture, whereas TimecodeRoutingEnabled
    // below asks for mode 0.
    return config.GetOperationMode() != kOperationModePlayback;
}
} // namespace

// The qualified call in the body matters: the bare name would find this function again and recurse
// without end.
UString FormatVersionNumber(unsigned long version)
{
    // The firmware window's rule without a date.
    return Zorbine::FormatVersionNumber(version);
}

// ---- menus

SetupMenu::SetupMenu(VideoConfigPtr config, View* parent, float x, float y, char const* title,
                     float skinWidth, char const* toolTip)
    : PCIPopupMenuView(parent, LookupString(title), skinWidth, x, y), fConfig(std::move(config)),
      fPCI(fConfig ? fConfig->GetPCIVideoConfig(false) : nullptr)
{
    // The items are not filled here, because Read and UpdateEnabling cannot reach a derived class
    // until its own constructor body runs.
    SetToolTip(LookupString(toolTip));
}

SetupMenu::~SetupMenu()
{
    EndListening();
}

// Called from the body of a derived constructor, where virtual calls already reach that class.
// Without a PCI configuration the menu still gets its items and is shown, but no current item is
// read from the card.
void SetupMenu::Finish(std::initializer_list<std::pair<char const*, unsigned long>> items, bool clickThrough)
{
    Clear();
    for (auto const& [key, value] : items)
        AppendItem(LookupString(key), value);
    if (fConfig)
        BeginListening(fConfig.get());
    // The items have to be in place before one can be selected by its value.
    if (fPCI)
        SetCurrentItemByValue(Read());
    UpdateEnabling();
    CalculateDimensions();
    if (clickThrough)
        EnableClickThrough(true);
    ShowHide(true);
}

void SetupMenu::ConfigChanged()
{
    if (!fPCI)
        return;
    SetCurrentItemByValue(Read());
    // Checked on each notice because enabling can hang on other settings: the timecode type and
    // destination menus depend on the operation mode and on the timecode source.
    UpdateEnabling();
}

void SetupMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    // The card is written before the base class handles the selection. Without a PCI configuration
    // the choice goes to the base class alone.
    if (fPCI)
        Write(value);
    PCIPopupMenuView::ItemSelected(menu, item, value);
}

AnalogOutputModeMenu::AnalogOutputModeMenu(VideoConfigPtr config, View* parent, float x, float y)
    : SetupMenu(std::move(config), parent, x, y, "Analog Output Format", 160, "HELP-AnalogOutputMode")
{
    Finish({{"CVBS + S-Video Y/C", 0}, {"Component YPbPr", 0x1000000}, {"Component RGB", 0x2000000}});
}
unsigned long AnalogOutputModeMenu::Read()
{
    return fPCI->GetDACMode();
}
void AnalogOutputModeMenu::Write(unsigned long value)
{
    fPCI->SetDACMode(value, kSendWhenChanged);
}

TimecodeSourceMenu::TimecodeSourceMenu(VideoConfigPtr config, View* parent, float x, float y)
    : SetupMenu(std::move(config), parent, x, y, "Timecode Source", 180, "HELP-TimecodeSource")
{
    // Items stand in display order, not in order of value: "SD VITC" is 3 and comes before "SDI
    // Embedded", 2. Selection goes by value, so the order is free. Value 0 is the source that
    // TimecodeRoutingEnabled tests for.
    Finish({{"Sony 9-Pin", 0}, {"LTC", 1}, {"SD VITC", 3}, {"SDI Embedded", 2}});
}
unsigned long TimecodeSourceMenu::Read()
{
    return fPCI->GetTimecodeSource();
}
void TimecodeSourceMenu::Write(unsigned long value)
{
    fPCI->SetTimecodeSource(value, kSendWhenChanged);
}

namespace
{
// The active configuration (playback's in playback mode, else capture's) is NTSC.
bool ActiveIsNTSC(VideoConfig& config)
{
    VideoConfig::ConfigMode& mode =
        IsCapture(config) ? config.GetCaptureConfigRef() : config.GetPlaybackConfigRef();
    return mode.IsNTSC();
}
} // namespace

AnalogFormatMenu::AnalogFormatMenu(VideoConfigPtr config, View* parent, float x, float y)
    : SetupMenu(std::move(config), parent, x, y, "480i Component Levels", 160, "HELP-ComponentFormat")
{
    Finish({{"EBU N10", 0}, {"Sony Beta", 4}, {"Sony Beta Japan", 8}, {"Panasonic MII", 12}});
}
unsigned long AnalogFormatMenu::Read()
{
    return fPCI->GetAnalogFormat();
}
void AnalogFormatMenu::Write(unsigned long value)
{
    fPCI->SetAnalogFormat(value, kSendWhenChanged);
}
// Follows the active side: with an NTSC capture configuration and a playback one that is not NTSC,
// the menu is enabled while capturing and disabled in playback mode. Disabling does not touch the
// card's stored value.
void AnalogFormatMenu::UpdateEnabling()
{
    if (fPCI)
        Enable(ActiveIsNTSC(*fPCI));
}

NTSCSetupMenu::NTSCSetupMenu(VideoConfigPtr config, View* parent, float x, float y)
    : SetupMenu(std::move(config), parent, x, y, "NTSC Setup", 160, "HELP-NTSCSetup")
{
    Finish({{"USA (7.5%)", 0}, {"Japan (0%)", 1}});
}
unsigned long NTSCSetupMenu::Read()
{
    return fPCI->GetNTSCSetup();
}
void NTSCSetupMenu::Write(unsigned long value)
{
    fPCI->SetNTSCSetup(value, kSendWhenChanged);
}
void NTSCSetupMenu::UpdateEnabling()
{
    if (fPCI)
        Enable(ActiveIsNTSC(*fPCI));
}

HDMIOutputMenu::HDMIOutputMenu(VideoConfigPtr config, View* parent, float x, float y)
    : SetupMenu(std::move(config), parent, x, y, "HDMI Format", 160, "HELP-HDMIFormat")
{
    Finish({{"HDMI YCbCr", 1}, {"HDMI RGB", 0}, {"DVI", 4}}, false);
}
unsigned long HDMIOutputMenu::Read()
{
    // Two settings are joined into the one value the items are matched against, so each item
    // stands for a pair. If the getters give 4 and 0, the result is 4 and "DVI" is selected.
    return fPCI->GetHDMIOutMode() | fPCI->GetHDMIColorSpace();
}
void HDMIOutputMenu::Write(unsigned long value)
{
    // Output mode and colour space share a register: the mode waits and goes with the colour space.
    fPCI->SetHDMIOutMode(value, kDefer);
    // Swapping the two calls would send the colour space without the new mode and leave that mode
    // waiting.
    fPCI->SetHDMIColorSpace(value, kSendNow);
}

SDIPatchThruModeControl::SDIPatchThruModeControl(VideoConfigPtr config, View* parent, float x, float y)
    : SetupMenu(std::move(config), parent, x, y, "SDI Loop Thru Mode", 160, "HELP-SDIMode")
{
    Finish({{"SDIMode-Indirect", 0}, {"SDIMode-Direct", 0x800000}});
}
unsigned long SDIPatchThruModeControl::Read()
{
    return fPCI->GetSDIPatchThruMode();
}
void SDIPatchThruModeControl::Write(unsigned long value)
{
    fPCI->SetSDIPatchThruMode(value, kSendWhenChanged);
}

namespace
{
// Time code from the 9-pin port while capturing leaves nothing to route to the outputs.
bool TimecodeRoutingEnabled(VideoConfig& config)
{
    // False only when both parts hold. Source 0 in playback mode gives true, and so does source 1
    // (LTC) in operation mode 0.
    return !(config.GetTimecodeSource() == 0 && config.GetOperationMode() == 0);
}
} // namespace

SDIOutTimecodeFormatMenu::SDIOutTimecodeFormatMenu(VideoConfigPtr config, View* parent, float x, float y)
    : SetupMenu(std::move(config), parent, x, y, "SDI Timecode Type", 180, "HELP-TimecodeType"),
      fEnabledToolTip(LookupString("HELP-TimecodeType")),
      fDisabledToolTip(LookupString("HELP-TimecodeTypeDisabled"))
{
    Finish({{"LTC", 0}, {"VITC 1", 0x10000}, {"VITC 2", 0x20000}});
}
unsigned long SDIOutTimecodeFormatMenu::Read()
{
    return fPCI->GetSDIOutTimecodeFormat();
}
void SDIOutTimecodeFormatMenu::Write(unsigned long value)
{
    fPCI->SetSDIOutTimecodeFormat(value, kSendWhenChanged);
}
// Finish calls this for the first time, so both help texts are looked up in the initialiser list,
// before the constructor body runs. The help then follows the state: a disabled menu shows the
// text written for that case.
void SDIOutTimecodeFormatMenu::UpdateEnabling()
{
    if (!fPCI)
        return;
    const bool enabled = TimecodeRoutingEnabled(*fPCI);
    Enable(enabled);
    fShownToolTip = enabled ? fEnabledToolTip : fDisabledToolTip;
    SetToolTip(fShownToolTip);
}

TimecodeDestMenu::TimecodeDestMenu(VideoConfigPtr config, View* parent, float x, float y)
    : SetupMenu(std::move(config), parent, x, y, "Timecode Destination", 180, "HELP-TimecodeDest"),
      fEnabledToolTip(LookupString("HELP-TimecodeDest")),
      fDisabledToolTip(LookupString("HELP-TimecodeDestDisabled"))
{
    Finish({{"None", 0}, {"SD VITC, LTC", 512}, {"SDI Embedded, LTC", 256}});
}
unsigned long TimecodeDestMenu::Read()
{
    return fPCI->GetTimecodeDest();
}
void TimecodeDestMenu::Write(unsigned long value)
{
    fPCI->SetTimecodeDest(value, kSendWhenChanged);
}
void TimecodeDestMenu::UpdateEnabling()
{
    if (!fPCI)
        return;
    // The same test as in SDIOutTimecodeFormatMenu, so the two menus are enabled and disabled by
    // one rule.
    const bool enabled = TimecodeRoutingEnabled(*fPCI);
    Enable(enabled);
    fShownToolTip = enabled ? fEnabledToolTip : fDisabledToolTip;
    SetToolTip(fShownToolTip);
}

CoreMediaIOCodecMenu::CoreMediaIOCodecMenu(VideoConfigPtr config, View* parent, float x, float y)
    : SetupMenu(std::move(config), parent, x, y, "FCP X / CoreMediaIO", 135, "HELP-CoreMediaIOFormat")
{
    Clear();
    if (fConfig)
        BeginListening(fConfig.get());
    // Takes the place of Finish, since the item list depends on the card's format. The direct call
    // builds the first list, as listening brings only later changes, and it must precede
    // CalculateDimensions, which needs the items.
    ConfigChanged();
    CalculateDimensions();
    EnableClickThrough(true);
    ShowHide(true);
}

// Needs fPCI, which ConfigChanged and ItemSelected test before they get here. It looks at the PCI
// mode's format, not at the capture or playback side that ActiveIsNTSC picks. A mode of another
// type counts as not NTSC.
bool CoreMediaIOCodecMenu::IsNTSC()
{
    auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(fPCI->GetPCIConfigMode());
    return mode && mode->GetFormat() == 0;
}

void CoreMediaIOCodecMenu::ConfigChanged()
{
    if (!fPCI)
        return;
    if (!IsNTSC())
    {
        // The item count tells which list is in place: 2 for the short one, 5 for the NTSC one,
        // whose separator counts beside its four choices. The list is thus rebuilt only when the
        // kind of format changes. Whoever adds an item must change the count tested here, or the
        // menu would be cleared and refilled on every notice.
        if (GetNumItems() != 2)
        {
            Clear();
            AppendItem(LookupString("8-bit"), 0);
            AppendItem(LookupString("10-bit"), 0x4000);
        }
    }
    else if (GetNumItems() != 5)
    {
        Clear();
        AppendItem(LookupString("8-bit (720 x 480)"), 0);
        AppendItem(LookupString("10-bit (720 x 480)"), 0x4000);
        AppendSeparator();
        AppendItem(LookupString("8-bit (720 x 486)"), 0x8000);
        AppendItem(LookupString("10-bit (720 x 486)"), 0xC000);
    }
    // Done on each notice, even when the list stayed, because the codec may have changed without
    // the format.
    SetCurrentItemByValue(Read());
}

unsigned long CoreMediaIOCodecMenu::Read()
{
    // For NTSC the codec and line values are joined: 0x4000 and 0x8000 give 0xC000, "10-bit (720 x
    // 486)". Otherwise the line value is left out, since the short list has no item containing it.
    return IsNTSC() ? (fPCI->GetCoreMediaIOCodec() | fPCI->GetCoreMediaIONTSCLines())
                    : fPCI->GetCoreMediaIOCodec();
}

void CoreMediaIOCodecMenu::Write(unsigned long value)
{
    // The reverse of Read: 0xC000 is split into 0x4000 for the codec and 0x8000 for the lines.
    // Outside NTSC the line setting is not written, so it keeps its value until an NTSC choice is
    // made.
    fPCI->SetCoreMediaIOCodec(value & 0x4000, kSendWhenChanged);
    if (IsNTSC())
        fPCI->SetCoreMediaIONTSCLines(value & 0x8000, kSendWhenChanged);
}

// ---- factory reset

FactoryResetButton::FactoryResetButton(VideoConfigPtr config, View* parent, float x, float y)
    : ConsoleSection(kSectionOutline, kSectionFill), fConfig(std::move(config)),
      fPCI(fConfig ? fConfig->GetPCIVideoConfig(false) : nullptr), fNormal(GetConsoleImage(kRadioButtonOff)),
      fPressedImage(GetConsoleImage(kRadioButtonOn)), fText(TextLayout::Create())
{
    // The place 12, 9 is used again in DoDraw for the image, so the two must change together. The
    // area that reacts is the image alone, not the text beside it.
    fButton = Rect{12, 9, ImageWidth(fNormal), ImageHeight(fNormal)};
    SetToolTip(LookupString("HELP-FactoryReset"));
    fText->SetFont(kFontBoldLocalizable, 12);
    fText->SetColor(kRGBAWhite);
    fText->SetLineLength(118);
    fText->SetWrap(kTextWrapLines);
    fText->SetAlignment(kTextAlignLeft);
    fText->SetText(LookupString("Reset to Defaults"));
    // Beside the image, 152 is made up of 12 before it, a gap of 10, the text's line length of 118
    // and 12 left over at the right; 18 is 9 above and 9 below.
    SetDimensions(ImageWidth(fNormal) + 152, ImageHeight(fNormal) + 18);
    PlaceInView(parent, x, y);
    ShowHide(true);
}

bool FactoryResetButton::Inside(Point const& p) const
{
    // Without an image size there is nothing to press.
    if (fButton.width <= 0 || fButton.height <= 0)
        return false;
    return p.x >= fButton.x && p.x <= fButton.x + fButton.width && p.y >= fButton.y &&
           p.y <= fButton.y + fButton.height;
}

void FactoryResetButton::DoClick(Point const& p, unsigned long, bool)
{
    fPressed = Inside(p);
    Inval();
}

void FactoryResetButton::DoTrack(Point const& p, unsigned long)
{
    // The pressed state follows the pointer, so letting go outside the button resets nothing. The
    // comparison avoids a redraw for moves that change nothing.
    const bool pressed = Inside(p);
    if (pressed != fPressed)
    {
        fPressed = pressed;
        Inval();
    }
}

void FactoryResetButton::DoMouseUp(unsigned long)
{
    // The state is copied and then cleared before the message box opens, so the button is back to
    // normal whatever the answer.
    const bool wasPressed = fPressed;
    fPressed = false;
    Inval();
    if (!wasPressed || !fPCI)
        return;
    const UString text = Substitute(LookupString("FactoryReset-Confirm"), U("*"), fPCI->GetModelName());
    // Only the answer 1 resets the card; with any other result nothing is written.
    if (MessageBox(text, LookupString("Factory Reset"), 305) == 1)
        fPCI->DoFactoryReset();
}

void FactoryResetButton::DoDraw(DrawingContext& context)
{
    ConsoleSection::DoDraw(context);
    DrawImageIfAny(context, fPressed ? fPressedImage : fNormal, Point{12, 9});
    const int view = static_cast<int>(GetDimensions().height);
    const int text = static_cast<int>(fText->Height());
    // The text is centred in whole units: a view 34 high and a text 15 high give (34 - 15) / 2 =
    // 9. A text taller than the view starts at 0 instead of above it.
    context.DrawTextLayout(fText.get(), Point{12 + ImageWidth(fNormal) + 10,
                                              static_cast<float>(std::max(0, (view - text) / 2))});
}

// ---- version line

VersionInfoView::VersionInfoView(VideoConfigPtr config, View* parent, float right, float top)
{
    PCIVideoConfig* pci = config ? config->GetPCIVideoConfig(false) : nullptr;
    if (pci)
    {
        const auto add = [this](char const* key, UString const& value, RGBAColor color)
        {
            UString label = LookupString(key);
            label.append(U(": "));
            // The rectangles stay empty for now; they are filled in below, once the font is set
            // and the widths can be measured.
            fRecords.push_back(VersionInfo{label, value, color, Rect{}, Rect{}});
        };
        const UString driver = pci->GetDriverVersionString();
        // The driver entry is left out when there is no version string, whereas firmware and
        // bootloader are added regardless.
        if (!driver.empty())
            add("Driver", driver, kVersionGrey);
        const unsigned long firmware = pci->GetFirmwareVersion();
        add("Firmware", FormatVersionNumber(firmware), kVersionGrey);
        VideoService const& service = pci->GetService();
        // The updater belongs to this block, which deletes it after use. Without one there is no
        // comparison and the tool tip stays empty.
        if (FirmwareUpdater* updater = service.CreateFirmwareUpdater())
        {
            unsigned long fileVersion = 0;
            int d1 = 0, d2 = 0, d3 = 0;
            // Strictly older: firmware equal to or newer than the file adds no red entry. The tool
            // tip set here is also what allows DoMouseUp to open its message box.
            if (updater->GetFirmwareFileVersionAndDate(fileVersion, d1, d2, d3) && firmware < fileVersion)
            {
                add("New Firmware", FormatVersionNumber(fileVersion), kVersionRed);
                fToolTip =
                    Substitute(LookupString(service.IsHotSwappable() ? "HELP-VersionInfoNewFirmwareEjectable"
                                                                     : "HELP-VersionInfoNewFirmware"),
                               U("*"), service.GetShortName());
            }
            delete updater;
        }
        add("Bootloader", FormatVersionNumber(pci->GetBootloaderVersion()), kVersionGrey);
    }
    // The line's texts are 10 high from `top`; the view reaches a little above and below them, so
    // that their ink (which rises above the line's top at 11 points) stays inside it.
    SetupFont(kFontBoldCondensedLocalizable, 11, kVersionGrey);
    // Lays the entries out from left to right with a gap of 5. Two entries of 60 each start at 0
    // and 65 and leave x at 130; the last gap is then taken off again, for a width of 125.
    float x = 0;
    for (VersionInfo& r : fRecords)
    {
        const float labelWidth = StringWidth(r.label);
        const float valueWidth = StringWidth(r.value);
        r.labelRect = Rect{x, kVersionMargin, labelWidth, 10};
        r.valueRect = Rect{x + labelWidth, kVersionMargin, valueWidth, 10};
        x += labelWidth + valueWidth + 5;
    }
    const float width = fRecords.empty() ? 0 : x - 5;
    // The caller gives the right edge, so the line grows to the left: a width of 125 with right =
    // 665 starts at 540. Moving up by the margin puts the texts themselves at `top`.
    PlaceInView(parent, right - width, top - kVersionMargin);
    SetDimensions(width, 10 + 2 * kVersionMargin);
    if (!fToolTip.empty())
        SetToolTip(fToolTip);
    ShowHide(true);
}

void VersionInfoView::DoDraw(DrawingContext& context)
{
    for (VersionInfo const& r : fRecords)
    {
        // Set for each entry because the colour differs. Font and size must match those used for
        // measuring above, or the texts would no longer fit their rectangles.
        context.SetupFont(kFontBoldCondensedLocalizable, 11, r.color);
        context.DrawString(r.label, r.labelRect, kTextAlignRight);
        context.DrawString(r.value, r.valueRect, kTextAlignLeft);
    }
}

void VersionInfoView::DoMouseUp(unsigned long)
{
    if (!fToolTip.empty())
        MessageBox(fToolTip, LookupString("New Firmware Available"), 0);
}

// ---- page

SetupPage::SetupPage(VideoConfigPtr config)
    : fSoftwareID(config ? static_cast<uint32_t>(config->GetSoftwareID()) : 0)
{
    // Hands the section back so that menus can be put into it; their positions count from the
    // section's corner, not the page's.
    const auto section = [this](float x, float y, float w, float h)
    {
        auto* s = new ConsoleSection(this, x, y, w, h, kSectionOutline, kSectionFill);
        Append(s);
        return s;
    };
    // This layout has the timecode section and the SDI loop-through menu but makes no colour
    // correction, so fColorCorrection stays null. The other layout has the colour correction and
    // the paused-frame button instead.
    if (fSoftwareID == 2)
    {
        Append(new DefaultOperationModeButton(config, this, 30, 20, 110));
        ConsoleSection* clocks = section(229, 20, 220, 110);
        clocks->Append(new CaptureClockSourceMenu(config, clocks, 15, 15, 180));
        clocks->Append(new PlaybackClockSourceMenu(config, clocks, 15, 60, 180));
        ConsoleSection* analog = section(473, 155, 200, 160);
        analog->Append(new AnalogOutputModeMenu(config, analog, 15, 15));
        analog->Append(new NTSCSetupMenu(config, analog, 15, 60));
        analog->Append(new AnalogFormatMenu(config, analog, 15, 105));
        ConsoleSection* digital = section(473, 20, 200, 110);
        digital->Append(new HDMIOutputMenu(config, digital, 15, 15));
        digital->Append(new SDIPatchThruModeControl(config, digital, 15, 60));
        ConsoleSection* timecode = section(229, 155, 220, 160);
        timecode->Append(new TimecodeSourceMenu(config, timecode, 15, 15));
        timecode->Append(new TimecodeDestMenu(config, timecode, 15, 60));
        timecode->Append(new SDIOutTimecodeFormatMenu(config, timecode, 15, 105));
        ConsoleSection* codec = section(30, 155, 175, 66);
        codec->Append(new CoreMediaIOCodecMenu(config, codec, 15, 15));
        Append(new FactoryResetButton(config, this, 30, 274));
        Append(new VersionInfoView(config, this, 665, 365));
    }
    else
    {
        Append(new DefaultOperationModeButton(config, this, 32, 15, 110));
        Append(new PausedInterlacedModeBtn(config, this, 238, 145, false));
        ConsoleSection* outputs = section(469, 15, 200, 110);
        outputs->Append(new HDMIOutputMenu(config, outputs, 15, 15));
        outputs->Append(new AnalogOutputModeMenu(config, outputs, 15, 60));
        ConsoleSection* analog = section(469, 145, 200, 128);
        analog->Append(new NTSCSetupMenu(config, analog, 15, 15));
        analog->Append(new AnalogFormatMenu(config, analog, 15, 60));
        ConsoleSection* clocks = section(238, 15, 200, 110);
        clocks->Append(new CaptureClockSourceMenu(config, clocks, 15, 15, 160));
        clocks->Append(new PlaybackClockSourceMenu(config, clocks, 15, 60, 160));
        fColorCorrection =
            std::make_unique<ASCCDLControl>(config->GetPCIVideoConfig(false), true, true, this);
        fColorCorrection->GetView()->MoveTo(112, 290);
        ConsoleSection* codec = section(32, 145, 175, 66);
        codec->Append(new CoreMediaIOCodecMenu(config, codec, 15, 15));
        Append(new FactoryResetButton(config, this, 32, 231));
        Append(new VersionInfoView(config, this, 665, 375));
    }
}

SetupPage::~SetupPage()
{
    // Not part of the appended views, so it is released on its own, before they are destroyed; for
    // software id 2 it is null and this does nothing.
    fColorCorrection.reset();
    DestroySubViews();
}

} // namespace Zorbine::PCIConsole
