// The Preview page of the FireWire interfaces' console (see FireWirePreview.h).
#include "FireWireConsole/FireWirePreview.h"

#include "FireWireConsole/FireWireFormats.h"
#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"
#include "firewire/FireWireVideoConfig.h"
#include "lib/VideoService.h"
#include "setup/ImageNames.h"

#include <algorithm>
#include <cmath>

namespace Zorbine
{

// The previews of the FireWire consoles (the PCI console keeps its own).
std::vector<PreviewView*> gViews;

namespace
{
UString L(char const* key)
{
    return LookupString(UString(key, UString::kUTF8Encoding));
}

constexpr long kParamErr = -50;
constexpr unsigned long kInputLocked = 0x1;
constexpr unsigned long kInputChanged = 0x400000;
constexpr float kDisabledAlpha = 0.6f;

// Packs four characters big-endian, first character in the top byte: "2vuy" gives 0x32767579.
// Going through unsigned char keeps a character above 0x7F from sign-extending over the other
// bytes, and the array type admits only literals of exactly four characters.
constexpr unsigned long FourCC(char const (&s)[5])
{
    return static_cast<unsigned long>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[2])) << 8 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[3]));
}
constexpr unsigned long k2vuy = FourCC("2vuy");
constexpr unsigned long kSoftwareIDZel4 = 36;
// Raster flags of the preview formats.
constexpr unsigned long kFlags480 = 0x24;
constexpr unsigned long kFlags576 = 0x02;
constexpr unsigned long kFlags720 = 0x08;
constexpr unsigned long kFlags1080 = 0x10;

// Number of open WithPreviewDisabled scopes. While it is above zero, EnableCapture(true) creates
// no capture, so a view shown or reformatted inside such a scope stays off until the outermost one
// ends.
int gDisabledDepth = 0;

} // namespace

// ---- the format menu's rule

PreviewFormatChoice ChoosePreviewFormat(unsigned long softwareID, bool sdInput, unsigned long hdFormat,
                                        unsigned long rateID, unsigned long sdFormat,
                                        unsigned long consolePreview)
{
    // Works only on its arguments, so the rule does not depend on an interface being present. The
    // result carries both the menu's items and the format to capture, plus the console preview
    // value that belongs to that format.
    PreviewFormatChoice c{};
    c.hd720 = hdFormat == 0x200;
    if (softwareID == kSoftwareIDZel4)
        c.hdCode = (c.hd720 || sdInput || rateID != 0) ? FourCC("FRPr") : FourCC("dvh5");
    else
        c.hdCode = c.hd720 ? FourCC("dvhp") : FourCC("dvh5");
    // An SD input has an SD item whatever the HD settings say, and its standard comes from
    // sdFormat, where 0 is NTSC. For an HD input the family of the HD format combined with its
    // rate decides, and a family that is neither NTSC nor PAL gets no SD item.
    if (sdInput)
    {
        c.sdItem = true;
        c.sdIsNTSC = sdFormat == 0;
    }
    else
    {
        switch (HDFamilyOf(hdFormat | rateID))
        {
        case kNTSCFamily:
            c.sdItem = true;
            c.sdIsNTSC = true;
            break;
        case kPALFamily:
            c.sdItem = true;
            c.sdIsNTSC = false;
            break;
        default:
            c.sdItem = false;
            break;
        }
    }
    const unsigned long hdFlags = c.hd720 ? kFlags720 : kFlags1080;
    // Only the lowest bit of consolePreview counts. Example: hdFormat 0x200 in the NTSC family
    // with consolePreview 0 gives 2vuy, flags 0x24 and preview 0; with consolePreview 1 it gives
    // hdCode, flags 0x08 and preview 1. Without an SD item the HD branch is taken even for
    // consolePreview 0.
    if (c.sdItem && (consolePreview & 1) == 0)
    {
        c.fourCC = k2vuy;
        c.flags = c.sdIsNTSC ? kFlags480 : kFlags576;
        c.current = k2vuy;
        c.preview = 0;
    }
    else
    {
        // The HD picture: chosen, or the only one there is (an input the interface cannot convert
        // down), which the interface must then be asked for.
        c.fourCC = c.hdCode;
        c.flags = hdFlags;
        c.current = c.hdCode;
        c.preview = 1;
    }
    return c;
}

// ---- PreviewData

PreviewView::PreviewData::PreviewData(PreviewView* view, VideoConfigPtr config)
    : fView(view != nullptr ? view : throw kParamErr), fConfig(config),
      fIsoc(config ? config->GetService().CreateVideoIsoc(config, kPreviewPriority) : VideoIsocPtr()),
      fMode(fIsoc ? fIsoc->GetCaptureMode() : nullptr), fFormat(config)
{
    // The mode is null when there is no config, no isoc object or no capture mode. Throwing here
    // happens before the timer starts, and EnableCapture catches it and leaves the preview off.
    if (!fMode)
        throw kParamErr;
    SetInterval(kTickSeconds);
    Start();
}

// The order matters: the timer goes first so that no tick uses a mode being torn down, then the
// stream stops, and only then are the buffer and the isoc object that supplied the mode released.
PreviewView::PreviewData::~PreviewData()
{
    Timer::Stop();
    if (fMode)
        fMode->Stop();
    fFrameBuffer.reset();
    fIsoc = VideoIsocPtr();
}

// Only records the request; the hardware is claimed later from the timer. With fAttempts at 4 the
// next visible tick counts to 5, passes the limit of 3 and makes the first attempt at once.
void PreviewView::PreviewData::StartCapture(VideoFormat const& format)
{
    fFormat = format;
    SetCompressionFormat(format);
    fHasPicture = false;
    fStartPending = true;
    fAttempts = 4; // the first attempt on the next tick
}

// One try at claiming the interface and starting the stream. fStartPending tells the timer whether
// to try again: it stays set when the hardware is not obtained, is cleared once it is, and is set
// again if the start fails.
void PreviewView::PreviewData::AttemptCaptureStart()
{
    bool obtained = false;
    if (fStartPending)
        obtained = PreviewTakesHardware(*fIsoc.get());
    if (!obtained)
    {
        fStatus = L("Unavailable");
        return;
    }
    fStartPending = false;
    fHasPicture = false;
    // The pending flag is already cleared and no buffer exists at this point, so later ticks do
    // nothing and this text stays on screen.
    if (fConfig->IsPlaybackOnly())
    {
        fStatus = L("Unavailable in playback only mode");
        return;
    }
    bool started = false;
    try
    {
        fMode->SetFlags(3);
        fMode->SetFormat(fFormat, 0.0);
        // The old buffer is freed before the new one is allocated, so two full frames are never
        // held at once. The minimum of 1 avoids an empty allocation if the format reports zero
        // bytes per frame.
        fFrameBuffer.reset();
        fFrameBuffer = std::make_unique<AutoVMBuffer>(std::max<unsigned long>(1, fFormat.BytesPerFrame()));
        SetMode(kOneField);
        // The first frame delivered after a start is dropped by TakeFrame.
        fFramesToSkip = 1;
        started = fMode->Start(0);
        fMode->SetFlags(1);
    }
    catch (...)
    {
        // Covers a failed allocation as well as a refusing mode. If the throw comes after Start
        // succeeded, the flag is still reset, so the code below stops the stream again.
        started = false;
    }
    if (!started)
    {
        // Nothing streams: say so and try again on the next attempt rather than wait for frames
        // that do not come.
        fMode->Stop();
        fFrameBuffer.reset();
        fStatus = L("Unavailable");
        fStartPending = true;
    }
}

// Each tick either works towards a start or polls for one frame, never both. A hidden view does
// neither, so its attempt count stands still as well.
void PreviewView::PreviewData::DoTimerCallback()
{
    if (!fView->IsVisible())
        return;
    if (fStartPending)
    {
        // After a failed attempt the count restarts at 0, so the ticks count 1, 2, 3 and the
        // fourth tries again. That spaces the retries instead of claiming the hardware on each
        // tick.
        if (++fAttempts > 3)
        {
            fAttempts = 0;
            AttemptCaptureStart();
            fView->Inval();
        }
        return;
    }
    if (!fFrameBuffer)
        return;
    // Without lock the interface's frames are not the input's picture: the last one goes too.
    if (fHasPicture && !(fConfig->GetLastStatus() & kInputLocked))
    {
        fHasPicture = false;
        fView->Inval();
    }
    TakeFrame();
}

// Polls for at most one frame and copies it into fFrameBuffer, which DoDraw reads later. A frame
// object without picture data changes nothing here but is still submitted.
void PreviewView::PreviewData::TakeFrame()
{
    std::unique_ptr<VideoMode::AutoFrame> frame = fMode->GetFrame();
    if (!frame)
        return;
    if (frame->frame)
    {
        if (fFramesToSkip > 0)
            --fFramesToSkip;
        else if (fConfig->GetLastStatus() & kInputLocked)
        {
            frame->frame->WriteToBuffer(fFrameBuffer->GetAddress(), fFrameBuffer->GetSize(), 0, false, 0);
            fHasPicture = true;
            ++fFramesTaken;
            fView->Inval();
        }
        else
            fFramesToSkip = 1; // the frame after a loss of lock goes too
    }
    // Reached for each frame object obtained, whether copied, skipped or without data, so that it
    // goes back to the mode; the early return above is only for no frame object at all.
    frame->Submit(nullptr);
}

// ---- WithPreviewDisabled

PreviewView::WithPreviewDisabled::WithPreviewDisabled()
{
    // The depth is raised before the captures are dropped, so nothing that happens while they shut
    // down can start one again.
    ++gDisabledDepth;
    for (size_t i = 0; i < gViews.size(); ++i)
        gViews[i]->EnableCapture(false);
}

PreviewView::WithPreviewDisabled::~WithPreviewDisabled()
{
    // Scopes may nest: with two open, closing the inner one leaves the depth at 1 and the previews
    // off. The depth must reach 0 before the loop, because EnableCapture checks it.
    if (--gDisabledDepth > 0)
        return; // an outer scope is still open
    // By index over the live list: a view destroyed meanwhile has left it.
    for (size_t i = 0; i < gViews.size(); ++i)
        gViews[i]->EnableCapture(true);
}

int PreviewView::DisabledDepth()
{
    return gDisabledDepth;
}

// ---- PreviewView

PreviewView::PreviewView(VideoConfigPtr config) : fConfig(config), fFormat(config)
{
    if (fConfig)
        BeginListening(fConfig.get());
    gViews.push_back(this);
}

PreviewView::~PreviewView()
{
    // The capture goes first because its timer calls back into this view through a plain pointer.
    // Leaving gViews then keeps later WithPreviewDisabled scopes from reaching a destroyed view.
    fData.reset();
    gViews.erase(std::remove(gViews.begin(), gViews.end(), this), gViews.end());
    EndListening();
}

std::vector<PreviewView*> const& PreviewView::AllViews()
{
    return gViews;
}

// The one place where a capture is created, and fData being set is what "on" means. Turning on has
// no effect beyond a redraw while a capture exists, so a caller that needs a restart must turn it
// off first, as SetFormat does.
void PreviewView::EnableCapture(bool on)
{
    if (!on)
        fData.reset();
    else if (!fData && fConfig && gDisabledDepth == 0 && IsVisible() && IsEnabled())
    {
        try
        {
            // The capture is held locally until StartCapture has returned, so fData never refers
            // to one that was only partly set up; a throw destroys it on the way out.
            auto data = std::make_unique<PreviewData>(this, fConfig);
            data->StartCapture(fFormat);
            fData = std::move(data);
        }
        catch (...)
        {
            fData.reset();
            return; // stays off; the next visibility or status change tries again
        }
    }
    Inval();
}

void PreviewView::SetFormat(VideoFormat const& format)
{
    // Setup of the menu runs on each configuration change, mostly with the same format; returning
    // here keeps the running stream from being interrupted. If capture cannot run now, the stored
    // format is used when it next starts.
    if (format.Equals(fFormat))
        return;
    EnableCapture(false);
    fFormat = format;
    EnableCapture(true);
}

void PreviewView::DoVisibleStateChanged()
{
    EnableCapture(IsVisible());
}

void PreviewView::StatusChanged(unsigned long status)
{
    if (!(status & kStreamingOwnerChanged) || !fConfig)
        return;
    // A stream of higher priority than the preview makes it give up the interface, and priority 0
    // lets it start again. Values from 1 up to the preview's own priority change nothing, which
    // also covers the preview's own stream.
    const unsigned long priority = fConfig->GetCurIsocPriority();
    if (priority > kPreviewPriority)
        EnableCapture(false);
    else if (priority == 0)
        EnableCapture(true);
}

// Nothing to do here: the format menu listens to the configuration too and hands a changed format
// down through Screen::Setup.
void PreviewView::ConfigChanged() {}

bool PreviewView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

void PreviewView::DoDraw(DrawingContext& context)
{
    // Three cases: without a capture the text is "Inactive"; with a capture but no picture the
    // buffer is passed as null along with the capture's status text; with a picture the buffer is
    // passed too.
    const Size size = GetDimensions();
    const Rect r{0, 0, size.width, size.height};
    // The last frame of the locked input stays until the next one, whatever else redraws the view.
    if (!fData)
        DrawPreview(context, r, nullptr, nullptr, nullptr, L("Inactive"));
    else
        DrawPreview(context, r, fData.get(), &fData->GetCaptureFormat(),
                    fData->HasPicture() ? fData->GetFrameBuffer() : nullptr, fData->GetStatusText());
}

// ---- monitors and the enlarged view

TVView::TVView(char const* imageName, ScreenClickHandler* handler)
    : fImage(LoadImageNamed(imageName)), fHandler(handler)
{
    SetToolTip(L("Click to enlarge view"));
    SetDimensions(ImageWidth(fImage), ImageHeight(fImage));
}

void TVView::DoClick(Point const&, unsigned long, bool)
{
    if (fHandler)
        fHandler->HandleClicked();
}

void TVView::DoDraw(DrawingContext& context)
{
    if (!IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    DrawImageIfAny(context, fImage, Point{0, 0});
}

BigView::BigView(View* host, ScreenClickHandler* handler) : fHost(host), fHandler(handler) {}

void BigView::DoClick(Point const&, unsigned long, bool)
{
    if (fHandler)
        fHandler->HandleClicked();
}

bool BigView::DoTextInput(UString const&, unsigned long, unsigned char charCode)
{
    // 27 is the Escape key, which closes the enlarged view just as a click does. Other keys are
    // reported as not handled.
    if (charCode != 27)
        return false;
    if (fHandler)
        fHandler->HandleClicked();
    return true;
}

bool BigView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureKeyFocus ||
           feature == kViewFeatureTransparent;
}

void BigView::DoDraw(DrawingContext& context)
{
    if (!IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    context.FillRect(GetLocalRect(), RGBAColor{0, 0, 0, 1});
}

// ---- Screen

float Screen::MonitorTop(float monitorHeight)
{
    // Moves a tall monitor up so that its bottom edge stays within the page; one taller than the
    // page starts at 0 rather than above it.
    return std::max(0.0f, std::min(kMonitorTop, kPageHeight - monitorHeight));
}

Screen::Screen(VideoConfigPtr config, View* page, View* host)
    : fConfig(config), fHD("HDScreen"), fSD("SDScreen"), fBig(std::make_unique<BigView>(host)),
      fPreview(config), fFormat(config)
{
    PlaceInView(page, 0, 0);
    SetDimensions(kWidth, std::min(kHeight, kPageHeight));
    ShowHide(true);
    for (TVView* monitor : {&fHD, &fSD})
    {
        const Size m = monitor->GetDimensions();
        monitor->PlaceInView(this, kWidth - m.width, MonitorTop(m.height));
        monitor->ShowHide(false);
    }
    // The picture lives in a monitor or in the enlarged view; Setup puts it where it belongs.
    fPreview.PlaceInView(&fHD, 11, 7);
    fPreview.ShowHide(true);
}

Screen::~Screen()
{
    // The enlarged view sits in the host, outside this page, so it must drop the key focus and its
    // pointer to this handler before the screen is gone.
    fPreview.EnableCapture(false);
    if (fBig)
    {
        fBig->EnableKeyFocus(false);
        fBig->SetClickHandler(nullptr);
    }
}

// Chooses between monitor and enlarged view and moves the single preview view into the chosen one.
// The format menu calls it with false, which keeps the present state; a click calls it with true,
// which flips it.
void Screen::Setup(VideoFormat const& format, bool toggleEnlarged)
{
    if (!format.Equals(fFormat))
        fFormat = format;
    if (toggleEnlarged)
        fEnlarged = !fEnlarged;
    fPreview.SetFormat(format);
    View* host = fBig->GetHost();
    // Without a host there is nothing to cover, so the monitor branch is taken and fEnlarged is
    // cleared again.
    if (fEnlarged && host)
    {
        const Size h = host->GetDimensions();
        fBig->PlaceInView(host, 0, 0);
        fBigPlaced = true;
        fBig->SetDimensions(h);
        fBig->ShowHide(true);
        fBig->SetClickHandler(this);
        float w, ht;
        // HD fills the host's width and SD its height at 4:3, and the rest is centred. For a 1440
        // x 900 host HD becomes 1440 x 810 at (0, 45) and SD becomes 1200 x 900 at (120, 0).
        if (fFormat.Height() > 719)
        {
            w = h.width;
            ht = h.width * 0.5625f; // 16:9
        }
        else
        {
            ht = h.height;
            w = h.height * 4 / 3;
        }
        fPreview.PlaceInView(fBig.get(), std::floor((h.width - w) / 2), std::floor((h.height - ht) / 2));
        fPreview.SetDimensions(w, ht);
        fBig->Enable(true);
        fBig->EnableKeyFocus(true);
        fHD.ShowHide(false);
        fSD.ShowHide(false);
    }
    else
    {
        fEnlarged = false;
        TVView& monitor = fFormat.Height() < 720 ? fSD : fHD;
        TVView& other = &monitor == &fSD ? fHD : fSD;
        monitor.ShowHide(true);
        monitor.SetClickHandler(this);
        const Size m = monitor.GetDimensions();
        // The preview moves into the monitor before the enlarged view is removed below, so it is
        // not taken down with it. The size leaves a frame of 11 left and right, 7 above and 16
        // below.
        fPreview.PlaceInView(&monitor, 11, 7);
        fPreview.SetDimensions(std::max(0.0f, m.width - 22), std::max(0.0f, m.height - 23));
        fBig->EnableKeyFocus(false);
        if (fBigPlaced)
            fBig->RemoveFromSuperview();
        fBigPlaced = false;
        fBig->SetClickHandler(nullptr);
        other.ShowHide(false);
        other.SetClickHandler(nullptr);
        fBig->ShowHide(false);
    }
    Inval();
}

void Screen::HandleClicked()
{
    // Passes a copy, because Setup takes its format by reference and may assign to fFormat.
    Setup(VideoFormat(fFormat), true);
}

void Screen::DoDraw(DrawingContext& context)
{
    if (!IsEnabled())
        context.SetAlpha(kDisabledAlpha);
}

// ---- the format menu

FWFormatMenu::FWFormatMenu(View* page, VideoConfigPtr config, Screen* screen)
    : PagePopupMenuView(page, L("Preview Format"), 18, 20), fConfig(std::move(config)),
      fFW(fConfig ? fConfig->GetFireWireVideoConfig(false) : nullptr), fScreen(screen)
{
    if (fConfig)
        BeginListening(fConfig.get());
}

FWFormatMenu::~FWFormatMenu()
{
    EndListening();
}

// Rebuilds the menu from the interface's present state and hands the matching format to the
// screen. It runs at creation, on configuration changes, on an input change and after a choice, so
// it must cope with being repeated.
void FWFormatMenu::Setup()
{
    if (!fFW)
        return;
    const bool enabled = !fFW->IsPlaybackOnly();
    Enable(enabled);
    if (fScreen)
        fScreen->Enable(enabled);
    Clear();
    auto* m = dynamic_cast<VideoConfig::FireWireConfigMode*>(fFW->GetFireWireCaptureConfigMode());
    if (!m)
        return;
    const PreviewFormatChoice c =
        ChoosePreviewFormat(fFW->GetSoftwareID(), fFW->IsSDInput(), m->GetHDFormat(), m->GetFrameRateID(),
                            m->GetSDFormat(), fFW->GetConsolePreview());
    fHDCode = c.hdCode;
    fHasSD = c.sdItem;
    // The SD item must come first: ItemSelected tells the two apart by position, counting from 1.
    if (c.sdItem)
        AppendItem(L(c.sdIsNTSC ? "480i (NTSC)" : "576i (PAL)"), k2vuy);
    AppendItem(L(c.hd720 ? "720p" : "1080"), c.hdCode);
    SetCurrentItemByValue(c.current);
    // An input without an SD picture is previewed in HD: the interface must send that one.
    if (!c.sdItem && fFW->GetConsolePreview() != c.preview && enabled)
        fFW->SetConsolePreview(c.preview, VideoConfig::kSendIfChanged);
    if (fScreen)
        fScreen->Setup(VideoFormat(fConfig, c.fourCC, c.flags), false);
    // Leaving playback-only mode while the page is shown: the preview may run again.
    if (enabled && !fEnabled && fScreen)
        fScreen->GetPreview().EnableCapture(true);
    fEnabled = enabled;
    CalculateDimensions();
    Inval();
}

void FWFormatMenu::ConfigChanged()
{
    Setup();
}

void FWFormatMenu::StatusChanged(unsigned long status)
{
    if (status & kInputChanged)
        Setup();
}

void FWFormatMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    if (fFW)
        // The second item, or the only one when the input has no SD picture, is the HD picture.
        fFW->SetConsolePreview(fHasSD ? (item > 1 ? 1 : 0) : 1, VideoConfig::kSendIfChanged);
    Setup();
    PagePopupMenuView::ItemSelected(menu, item, value);
}

// ---- PreviewPage

PreviewPage::PreviewPage(VideoConfigPtr config, View* host)
{
    // The screen comes first because the menu keeps a pointer to it, and the menu's Setup at once
    // gives the screen its format and picks the monitor to show.
    fScreen = new Screen(config, this, host);
    fMenu = new FWFormatMenu(this, config, fScreen);
    fMenu->Setup();
    fMenu->CalculateDimensions();
    fMenu->ShowHide(true);
    Append(fMenu);
    Append(fScreen);
}

PreviewPage::~PreviewPage()
{
    DestroySubViews();
}

} // namespace Zorbine
