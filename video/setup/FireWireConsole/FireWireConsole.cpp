// The window content of a FireWire video interface (see FireWireConsole.h).
#include "FireWireConsole/FireWireConsole.h"

#include "FireWireConsole/FireWireFormats.h"
#include "FireWireConsole/FireWirePages.h"
#include "Prefs/Preference.h"
#include "UI/DrawingContext.h"
#include "UI/MessageBox.h"
#include "UI/Timer.h"
#include "XML/XMLSerializableUtils.h"
#include "firewire/FireWireVideoConfig.h"
#include "setup/Controls.h"
#include "setup/ImageNames.h"

#include <cmath>
#include <sstream>
#include <string>

namespace Zorbine
{
namespace
{
UString U8(char const* text)
{
    return UString(text, UString::kUTF8Encoding);
}

UString L(char const* key)
{
    return LookupString(U8(key));
}

// An empty name means that nothing is to be drawn, which is how LinesFor and ConversionImageName
// leave a picture out. The name itself must not be null, since its first character is read.
PngImage const* Image(char const* name)
{
    return *name ? LoadImageNamed(name) : nullptr;
}

RGBAColor const kTitleBlue{0.13f, 0.48f, 0.84f, 1};

// The 720p warning is a modal alert: shown from inside the configuration's dispatch, its event
// loop would run further dispatches (and could close the window) under the listener that is
// still being called. It is shown from the main loop once the dispatch has returned.
class DeferredWarning : public Timer
{
public:
    // Created on first use and never deleted, so the timer does not depend on the console that
    // posted it and outlives a window closed in the meantime.
    static DeferredWarning& Instance()
    {
        static DeferredWarning* gWarning = new DeferredWarning;
        return *gWarning;
    }
    void Post()
    {
        SetInterval(0.001);
        Start();
    }
    void DoTimerCallback() override
    {
        // Stopped before the alert opens, because the alert's event loop could otherwise let the
        // timer fire again and stack a second alert on the first.
        Stop();
        MessageBox(L("CantDo720p23or24InputComponentExplanation"), L("CantDo720p23or24InputComponentWarning"),
                   kMBDefaultButtonOnly);
    }
};

// Each software ID has its own preferences, for example TabPage7 for ID 7, so interfaces with the
// same ID share one remembered page.
std::string PagePrefName(unsigned long softwareID)
{
    return "TabPage" + std::to_string(softwareID);
}
} // namespace

// Hands out a reference to a single flag for the whole process, so a second console does not
// repeat a warning the first has given.
bool& FireWireConsole::Warned720p()
{
    static bool g720pWarned = false;
    return g720pWarned;
}

UString CaptureIndicatorText(double rate)
{
    UString text = L("Capture");
    // A rate of 23 or less, including 0, leaves the bare word. The stream prints up to six
    // significant digits without trailing zeros, so 29.97 appends " 29.97" and 25 appends " 25".
    if (rate > 23)
    {
        std::ostringstream s;
        s << rate;
        text.append(U8((" " + s.str()).c_str()));
    }
    return text;
}

// Chooses the connecting line images and the heights of the HDMI control and the capture label.
// HDMI sits at 120 when fed from HD and at 152 when fed from SD; during capture the label takes
// the other height, so the two never share a row. In playback there is no capture label, which -1
// stands for.
LineRule LinesFor(bool playback, bool fireWireSD, bool hdmiFromSD)
{
    if (playback)
        return hdmiFromSD ? LineRule{"", "Lines1SD", 152, -1} : LineRule{"Lines1HD", "", 120, -1};
    if (fireWireSD)
        return hdmiFromSD ? LineRule{"", "Lines2SD", 152, 120} : LineRule{"Lines1HD", "Lines1SD", 120, 152};
    return hdmiFromSD ? LineRule{"Lines1HD", "Lines1SD", 152, 120} : LineRule{"Lines2HD", "", 120, 152};
}

void DrawTextBlueBlob(DrawingContext& context, UString const& text, float x, float y)
{
    // Loaded once and kept for later calls. If one of the three is missing, the null is kept too,
    // so later calls throw as well.
    static PngImage const* left = LoadImageNamed("PopMenuBlueL");
    static PngImage const* middle = LoadImageNamed("PopMenuBlueC");
    static PngImage const* right = LoadImageNamed("PopMenuBlueR");
    if (!left || !middle || !right)
        throw -50L;
    const float wL = ImageWidth(left), wR = ImageWidth(right), wC = ImageWidth(middle),
                hC = ImageHeight(middle);
    // The middle is 20 wider than its image and is tiled 2 further than m, so that it runs under
    // the right cap and leaves no gap. With wL 8 and wC 10, m is 30: the tiles cover 8 to 40 and
    // the cap, drawn afterwards, starts at 38.
    const float m = wC + 20;
    context.DrawImage(left, Point{x, y});
    context.TileImageHorizontal(middle, Rect{x + wL, y, m + 2, hC});
    context.DrawImage(right, Point{x + wL + m, y});
    context.DrawString(text, Rect{x, y, wL + m + wR, hC}, kTextAlignCenter);
}

void DrawInputFormatAndPulldown(FireWireVideoConfig* config, DrawingContext& context, float x, float y,
                                float width, bool withFormat)
{
    if (!config)
        return;
    context.SetupFont(kFontBoldLocalizable, 10, kTitleBlue);
    DrawingContext::WithSavedState saved(context);
    if (withFormat)
        if (VideoConfig::FireWireConfigMode* m = FireWireMode(config->GetFireWireCaptureConfigMode()))
        {
            // The HD name is looked up by frame rate and format together, joined into one number
            // with a bitwise or; the SD format is enough by itself.
            const UString text = config->IsHDInput()
                                     ? GetHDConfigString(m->GetFrameRateID() | m->GetHDFormat())
                                     : GetSDConfigString(m->GetSDFormat());
            context.DrawString(text, Rect{x, y, width / 2, 20}, kTextAlignCenter);
        }
    // Either of the two bits means that a cadence is present. 0x400 decides the text, so 0x400 or
    // 0xC00 shows 2:3 and 0x800 alone shows 2:3:3:2. The text goes in the right half, leaving the
    // left to the format.
    const unsigned long cadence = config->GetLastStatus() & 0xC00;
    if (cadence != 0)
        context.DrawString((cadence & 0x400) ? L("2:3") : L("2:3:3:2"), Rect{x + width / 2, y, width / 2, 20},
                           kTextAlignCenter);
}

// ---- lamp and glare

void FireWireConsole::StatusBtn::Set(bool lit)
{
    // Status reports arrive whether or not the lamp's bit has changed, so an equal state returns
    // before asking for a redraw.
    if (lit == fLit)
        return;
    fLit = lit;
    Inval();
}

void FireWireConsole::StatusBtn::DoDraw(DrawingContext& context)
{
    DrawImageIfAny(context, LoadImageNamed(fLit ? "StatusOn" : "StatusOff"), Point{0, 0});
}

// The glare lies over other content, so it has to declare itself transparent for what is beneath
// to show through.
bool FireWireConsole::GlareOverlay::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

void FireWireConsole::GlareOverlay::DoDraw(DrawingContext& context)
{
    DrawImageIfAny(context, GetConsoleImage(kDisplayGlare), Point{0, 0});
}

// ---- console

FireWireConsole::FireWireConsole(View* parent, VideoConfigPtr config)
    : fConfig(std::move(config)), fFW(fConfig ? fConfig->GetFireWireVideoConfig(false) : nullptr),
      fInputSrc(this, fConfig), fPlaybackFormat(this, fConfig), fUpConvert(this, fConfig),
      fDownConvert(this, fConfig), fSDCapture(this, fConfig), fHDCapture(this, fConfig),
      fSDPlayback(this, fConfig), fHDPlayback(this, fConfig), fHDMIOutput(this, fConfig),
      fHDPulldown(this, fConfig, 156, 89), fSDPulldown(this, fConfig, 156, 189)
{
    PngImage const* background = GetConsoleImage(kConsoleBackground);
    PlaceInView(parent, 0, 0);
    // Falls back to 701 by 428 when there is no background image, so the console still has a
    // usable size.
    SetDimensions(background ? ImageWidth(background) : 701, background ? ImageHeight(background) : 428);
    ShowHide(true);

    fLamp.PlaceInView(this, 31, 19);
    PngImage const* on = LoadImageNamed("StatusOn");
    fLamp.SetDimensions(ImageWidth(on), ImageHeight(on));
    fLamp.ShowHide(true);

    // The pages fill the panel right of the dial down to the window's bottom edge.
    VideoConfigPtr handle = fConfig;
    View* host = this; // the Preview page's enlarged picture covers the console
    // The page maker captures its own copy of the configuration handle and the console as host.
    // The dial also gets the console as its listener, and fDial is still null while the dial is
    // being constructed; SetupDisplayConversionMode therefore checks it before asking for the
    // page.
    fDial = std::make_unique<TabButtonView>(
        this, *this, Point{33, 206}, Rect{270, 240, 420, Screen::kPageHeight},
        [handle, host](TabButtonView::PageID id) { return MakeFireWirePage(id, handle, host); });

    fGlare.PlaceInView(this, 30, 58);
    PngImage const* glare = GetConsoleImage(kDisplayGlare);
    fGlare.SetDimensions(ImageWidth(glare), ImageHeight(glare));
    fGlare.ShowHide(true);

    fInputSrc.Setup();
    fPlaybackFormat.Setup();
    fUpConvert.Setup();
    fDownConvert.Setup();
    fHDMIOutput.Setup();
    fHDPulldown.Setup();
    fSDPulldown.Setup();
    // Shown once here because this control belongs to both signal paths. The visibility of the
    // format, conversion and pulldown controls is decided in SetupFormatMenus.
    fHDMIOutput.ShowHide(true);

    SetupDisplayConversionMode();

    // Listening begins after the first setup, so a menu choice or configuration change finds the
    // controls already filled in.
    fInputSrc.AddMenuItemSelectedListener(this);
    fPlaybackFormat.AddMenuItemSelectedListener(this);
    if (fConfig)
        BeginListening(fConfig.get());

    SetupFont(kFontBoldLocalizable, 10, kRGBABlack);

    long page = 0;
    if (fConfig)
    {
        Preference prefs(U8(PagePrefName(fConfig->GetSoftwareID()).c_str()));
        long stored = 0;
        // The preview page never opens by itself.
        if (prefs.GetNumericProperty(U8("TabPage"), stored) && stored != 2 && stored >= 0 && stored <= 5)
            page = stored;
    }
    // Page 3 stands for playback, so restoring it also calls for the playback signal path, which
    // PageChanged brings up through SetupDisplayConversionMode.
    fDial->SetCurrentPage(static_cast<TabButtonView::PageID>(page));
}

// Listening ends first so that no notice reaches a half-destroyed console. The page has to be read
// before the dial is reset. Page 2 may be stored here, but the constructor turns it down and opens
// page 0.
FireWireConsole::~FireWireConsole()
{
    fInputSrc.RemoveMenuItemSelectedListener(this);
    fPlaybackFormat.RemoveMenuItemSelectedListener(this);
    EndListening();
    if (fConfig && fDial)
    {
        Preference prefs(U8(PagePrefName(fConfig->GetSoftwareID()).c_str()));
        prefs.SetNumericProperty(U8("TabPage"), fDial->GetCurrentPage());
    }
    fDial.reset();
}

void FireWireConsole::ItemSelected(DynamicMenu* menu, unsigned short, unsigned long)
{
    // The four submenus of the playback format menu count as the menu itself. A choice in one of
    // them can change the whole signal path, so everything is refreshed; other menus are ignored.
    if (menu != &fInputSrc && menu != &fPlaybackFormat && menu != &fPlaybackFormat.SD480() &&
        menu != &fPlaybackFormat.SD576() && menu != &fPlaybackFormat.HD720() &&
        menu != &fPlaybackFormat.HD1080())
        return;
    ConfigChanged();
    Inval();
}

void FireWireConsole::StatusChanged(unsigned long status)
{
    fLamp.Set((status & 1) != 0);
    // Only ever set here, never cleared, so a later status without this bit does not undo the
    // removal.
    if (status & 0x10000000)
        fDeviceRemoved = true;
    if ((status & 0x1000000) && fFW)
    {
        const unsigned long m = fFW->GetOperationMode();
        // Turns the dial to the page that suits the interface's new operation mode: 3 for
        // playback, otherwise 0. A mode already on display is skipped, so the user's page is not
        // changed without need, and a playback-only interface has no other path to switch to.
        if (m != 0 && m != fDisplayMode && !fFW->IsPlaybackOnly())
            fDial->SetCurrentPage(m == kPlaybackPath ? 3 : 0);
    }
    if (status & 0x800000)
        fPlaybackFormat.Setup();
    Inval();
}

// Runs for configuration changes and for menu choices alike. The controls are set up again first
// and SetupDisplayConversionMode comes last, since it decides from the new settings what is
// visible.
void FireWireConsole::ConfigChanged()
{
    if (fFW)
    {
        VideoConfig::FireWireConfigMode* capture = FireWireMode(fFW->GetFireWireCaptureConfigMode());
        const unsigned long source = fFW->GetInputSource();
        if (capture && capture->GetHDFormat() == 0x200 && !Warned720p() && (source == 5 || source == 6) &&
            (capture->GetFrameRateID() == 0 || capture->GetFrameRateID() == 0x1000))
        {
            // Set before posting, so further changes that arrive before the alert opens do not
            // post it again.
            Warned720p() = true;
            DeferredWarning::Instance().Post();
        }
    }
    fInputSrc.Setup();
    fPlaybackFormat.Setup();
    fUpConvert.Setup();
    fDownConvert.Setup();
    fHDMIOutput.Setup();
    fHDPulldown.Setup();
    fSDPulldown.Setup();
    SetupDisplayConversionMode();
}

void FireWireConsole::PageChanged(TabButtonView::PageID)
{
    SetupDisplayConversionMode();
}

void FireWireConsole::SetupDisplayConversionMode()
{
    if (!fFW)
        return;
    // Playback applies when the interface can do nothing else or when page 3 is open; otherwise
    // the capture path is shown. This follows the page and not the operation mode, so the two can
    // differ for a while.
    const unsigned long wanted =
        (fFW->IsPlaybackOnly() || (fDial && fDial->GetCurrentPage() == 3)) ? kPlaybackPath : kCapturePath;
    if (wanted != fDisplayMode)
    {
        fDisplayMode = wanted;
        fInputSrc.ShowHide(wanted == kCapturePath);
        fPlaybackFormat.ShowHide(wanted == kPlaybackPath);
    }
    // Done even when the path is unchanged, because a new configuration can alter formats and
    // connections within the same path.
    SetupFormatMenus();
    SetupLines();
    Inval();
}

void FireWireConsole::SetupFormatMenus()
{
    if (!fFW)
        return;
    // The check further down compares the menu's displayed text with this localized string, so the
    // menus have to use the same string for their disabled item.
    const UString disabled = L("Disabled");
    VideoConfig::ConfigMode* governing;
    if (fDisplayMode == kCapturePath)
    {
        const bool sd = fFW->IsSDInput();
        const bool autoDetect = fFW->GetAutoDetectFormatMode() == 0x80000;
        // With full detection the input's own format is what the interface found.
        fSDCapture.EnablePopup(!(sd && autoDetect));
        fHDCapture.EnablePopup(!(!sd && autoDetect));
        fSDCapture.ShowHide(true);
        fHDCapture.ShowHide(true);
        fSDPlayback.ShowHide(false);
        fHDPlayback.ShowHide(false);
        // Setup has to precede the visibility of the converters, which is read from the item the
        // menu now shows.
        fSDCapture.Setup();
        fHDCapture.Setup();
        fDownConvert.ShowHide(!sd && fSDCapture.GetCurrentItemStr() != disabled);
        fUpConvert.ShowHide(sd);
        governing = &fFW->GetCaptureConfigRef();
    }
    else
    {
        // Playback modes 2 and 3 count as SD. ConversionImageName makes the same test, and the two
        // have to agree or the picture would not match the visible converter.
        const unsigned long p = fFW->PlaybackConfigModeToOffset(&fFW->GetPlaybackConfigRef());
        const bool sd = p == 2 || p == 3;
        fSDCapture.ShowHide(false);
        fHDCapture.ShowHide(false);
        fSDPlayback.ShowHide(true);
        fHDPlayback.ShowHide(true);
        fSDPlayback.Setup();
        fHDPlayback.Setup();
        fDownConvert.ShowHide(!sd && fSDPlayback.GetCurrentItemStr() != disabled);
        fUpConvert.ShowHide(sd);
        governing = &fFW->GetPlaybackConfigRef();
    }
    // Bit 0 shows the HD pulldown control and bit 1 the SD one, so flags of 3 show both and 0
    // hides both. The flags come from the mode of the path on display.
    const unsigned long f = governing->GetFlags();
    fHDPulldown.ShowHide((f & 1) != 0);
    fSDPulldown.ShowHide((f & 2) != 0);
}

void FireWireConsole::SetupLines()
{
    // Cleared first, so that without a FireWire configuration no lines are drawn.
    fFirstLines = "";
    fSecondLines = "";
    if (!fFW)
        return;
    const bool playback = fDisplayMode == kPlaybackPath;
    VideoConfig::FireWireConfigMode* capture = FireWireMode(fFW->GetFireWireCaptureConfigMode());
    const bool fireWireSD = !playback && capture && capture->IsFWFormatSD();
    const LineRule rule = LinesFor(playback, fireWireSD, fFW->GetHDMISource() == 0);
    fFirstLines = rule.first;
    fSecondLines = rule.second;
    fHDMIOutput.MoveTo(532, rule.hdmiY);
    // A negative height leaves the label where it was, which does no harm because DoDraw omits it
    // on the playback path.
    if (rule.captureY >= 0)
    {
        fCaptureX = 532;
        fCaptureY = rule.captureY;
    }
    Inval();
}

// Names the picture for the active conversion, or gives an empty string when the converter is
// hidden. It therefore relies on SetupFormatMenus having set the visibility. A mode without a case
// of its own gets the plain pillarbox or letterbox picture.
char const* FireWireConsole::ConversionImageName()
{
    if (!fFW)
        return "";
    const bool sd = fDisplayMode == kCapturePath ? fFW->IsSDInput()
                                                 : [this]
    {
        const unsigned long p = fFW->PlaybackConfigModeToOffset(&fFW->GetPlaybackConfigRef());
        return p == 2 || p == 3;
    }();
    if (sd)
    {
        if (!fUpConvert.IsVisible())
            return "";
        switch (fFW->GetUpConversionMode())
        {
        case 0x2000000:
            return "UCFull";
        case 0x3000000:
            return "UCAnamorphic";
        case 0x1000000:
            return "UCPillarbox14x9";
        default:
            return "UCPillarbox";
        }
    }
    if (!fDownConvert.IsVisible())
        return "";
    switch (fFW->GetDownConversionMode())
    {
    case 0x8000000:
        return "DCFull";
    case 0xC000000:
        return "DCAnamorphic";
    case 0x4000000:
        return "DCLetterbox14x9";
    default:
        return "DCLetterbox";
    }
}

void FireWireConsole::DrawConversionModeImage(DrawingContext& context)
{
    // Centres the image on the point 287, 148. Rounding half the size down keeps the corner on
    // whole coordinates: a width of 65 gives 32 and a left edge of 255.
    if (PngImage const* image = Image(ConversionImageName()))
        context.DrawImage(
            image, Point{287 - std::floor(ImageWidth(image) / 2), 148 - std::floor(ImageHeight(image) / 2)});
}

void FireWireConsole::DoDraw(DrawingContext& context)
{
    // The background goes first because everything after it is painted on top.
    DrawImageIfAny(context, GetConsoleImage(kConsoleBackground), Point{0, 0});
    DrawImageIfAny(context, LoadImageNamed("Lines"), Point{133, 98});
    DrawImageIfAny(context, Image(fFirstLines), Point{481, 100});
    DrawImageIfAny(context, Image(fSecondLines), Point{481, 129});
    DrawConversionModeImage(context);

    const float width = GetDimensions().width;
    context.SetupFont(kFontBoldLocalizable, 10, kTitleBlue);
    context.DrawString(fDisplayMode == kCapturePath ? L("Conversion/Capture Signal Path")
                                                    : L("Playback Signal Path"),
                       Rect{0, 65, width, 10}, kTextAlignCenter);

    context.SetupFont(kFontBoldLocalizable, 10, kRGBABlack);
    DrawTextBlueBlob(context, L("HD Outputs"), 532, 89);
    DrawTextBlueBlob(context, L("SD Outputs"), 532, 189);

    // The capture branch follows the path on display. The playback branch also asks for the
    // interface's real operation mode, so merely opening the playback page does not show a cadence
    // that belongs to capture.
    if (fFW && fDisplayMode == kCapturePath)
    {
        DrawInputFormatAndPulldown(fFW, context, 58, 156, 152, true);
        // DrawInputFormatAndPulldown has set the blue font, so black has to be chosen again for
        // the label.
        context.SetupFont(kFontBoldLocalizable, 10, kRGBABlack);
        DrawTextBlueBlob(context, CaptureIndicatorText(fFW->GetCaptureConfigRef().GetFWFrameRateValue()),
                         fCaptureX, fCaptureY);
        // Drawn after the label so that the icon lies on its left end, 4 in and 1 down.
        if (PngImage const* icon = LoadImageNamed("FWIcon"))
            context.DrawImage(icon, Rect{fCaptureX + 4, fCaptureY + 1, 16, 16});
    }
    else if (fFW && fFW->GetOperationMode() == kPlaybackPath)
        DrawInputFormatAndPulldown(fFW, context, 58, 156, 152, false);

    context.SetupFont(kFontBoldLocalizable, 8, RGBAColor{0, 0, 0, 0.85f});
    context.DrawString(L("GENLOCK"), Rect{53, 20, 40, 11}, kTextAlignCenter);
}

Console* MakeFireWireConsole(View* root, VideoConfigPtr const& config)
{
    // Refuses an interface without a FireWire configuration, for which fFW would be null and most
    // of the console's methods would do nothing. Callers have to expect null.
    if (!root || !config || !config->GetFireWireVideoConfig(false))
        return nullptr;
    return new FireWireConsole(root, config);
}

} // namespace Zorbine
