// The PCI console's Preview page (see PCIPreviewPage.h).
#include "PCIConsole/PCIPreviewPage.h"

#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/VideoService.h"
#include "pci/PCIVideoConfig.h"
#include "setup/ImageNames.h"

#include <algorithm>
#include <cmath>

namespace Zorbine
{

namespace
{
// Shows the card's live input and lays the picture knobs and the colour-correction panel beside
// and over it. A PreviewView owns a PreviewData while it may capture; that timer first tries to
// obtain the hardware, then copies at most one frame per tick into a buffer and invalidates the
// view, whose drawing reads the buffer. A shared list of views and a depth counter let
// WithPreviewDisabled stop the previews and restart the matching ones. Screen sizes the picture
// for the format and turns mouse events into fading and dragging of the panel.
constexpr long kParamErr = -50;
} // namespace

namespace PCIConsole
{

unsigned long CaptureFormatFlags(unsigned long modeFormat)
{
    // The match is exact, so the format must come without other bits: 0x200 gives 0x08, but 0x201
    // gives 0.
    switch (modeFormat)
    {
    case 0x000:
        return 0x24;
    case 0x100:
        return 0x02;
    case 0x200:
        return 0x08;
    case 0x300:
        return 0x210;
    case 0x400:
        return 0x110;
    case 0x500:
        return 0x310;
    default:
        return 0;
    }
}

VideoFormat GetCurrentCaptureFormat(VideoConfigPtr config)
{
    // All ones matches no case, so a null configuration or a mode of another type ends with flags
    // 0.
    unsigned long modeFormat = ~0ul;
    if (config)
        if (auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(config->GetPCIConfigMode()))
            modeFormat = mode->GetFormat();
    return VideoFormat(config, VideoFormat::kDefaultFourCC, CaptureFormatFlags(modeFormat));
}

namespace
{
std::vector<PreviewView*>& Views()
{
    static std::vector<PreviewView*> views;
    return views;
}
// Open WithPreviewDisabled scopes: while one is open no preview starts, and only the outermost
// restarts them when it ends.
int gDisabledDepth = 0;

} // namespace

// ---- PreviewData

PreviewView::PreviewData::PreviewData(View* view, VideoConfigPtr config)
    : fView(view != nullptr ? view : throw kParamErr), fConfig(config),
      fIsoc(config->GetService().CreateVideoIsoc(config, 1)),
      fMode(fIsoc ? fIsoc->GetCaptureMode() : nullptr), fCaptureFormat(config)
{
    // Null stands for a missing isoc as well as for one without a capture mode. EnableCapture
    // catches the throw and stays without an engine.
    if (!fMode)
        throw kParamErr;
    SetInterval(kTickSeconds);
    // Ticks do nothing until StartCapture sets fStartPending, because there is no frame buffer
    // yet.
    Start();
}

PreviewView::PreviewData::~PreviewData()
{
    // The timer stops first, so that no tick meets a half-dismantled engine. fMode is a plain
    // pointer obtained from fIsoc and must be stopped before fIsoc is let go.
    Timer::Stop();
    if (fMode)
        fMode->Stop();
    fFrameBuffer.reset();
    fIsoc = VideoIsocPtr();
}

void PreviewView::PreviewData::StartCapture(VideoFormat& format)
{
    // The next tick raises 4 to 5, which passes the limit of 3, so the first attempt comes without
    // a wait.
    fStartCounter = 4;
    fCaptureFormat = format;
    SetCompressionFormat(format);
    fHasPicture = false;
    fStartPending = true;
}

// fStartPending is cleared only once the hardware has been obtained. After a refusal it stays set,
// which is what makes the timer try again.
void PreviewView::PreviewData::AttemptCaptureStart()
{
    fHasPicture = false;
    bool obtained = false;
    if (fStartPending)
        obtained = PreviewTakesHardware(*fIsoc.get());
    if (!obtained)
    {
        fMessage = LookupString("Unavailable");
        return;
    }
    fStartPending = false;
    fMode->SetFlags(3);
    fMode->SetFormat(fCaptureFormat, 0.0);
    (void)fMode->GetFormat();
    fFrameBuffer.reset();
    // A format that reports 0 bytes per frame still gets a buffer of one byte.
    fFrameBuffer = std::make_unique<AutoVMBuffer>(std::max<unsigned long>(1, fCaptureFormat.BytesPerFrame()));
    SetMode(kOneField);
    fFramesToSkip = 1;
    fMode->Start(0);
    fMode->SetFlags(1);
}

void PreviewView::PreviewData::DoTimerCallback()
{
    if (!fView->IsVisible())
        return;
    if (fStartPending)
    {
        // After an attempt the counter is 0: three ticks return here and the fourth tries again,
        // so attempts are 4 x 1/32 s = 1/8 s apart.
        if (++fStartCounter <= 3)
            return;
        fStartCounter = 0;
        AttemptCaptureStart();
        fView->Inval();
        return;
    }
    if (fFrameBuffer)
        TakeFrame();
}

// A frame becomes the picture when it has data, no skip is due and the genlock status bit is set.
// Other outcomes count as a miss, a skipped frame included. A frame that was obtained is submitted
// on both paths.
void PreviewView::PreviewData::TakeFrame()
{
    std::unique_ptr<VideoMode::AutoFrame> frame = fMode->GetFrame();
    if (frame && frame->frame && frame->frame->fPictureData)
    {
        if (fFramesToSkip > 0)
            --fFramesToSkip;
        else if (fConfig->GetLastStatus() & VideoConfig::kStatusGenlock)
        {
            frame->frame->WriteToBuffer(fFrameBuffer->GetAddress(), fFrameBuffer->GetSize(), 0, false, 0);
            fMissCount = 0;
            fHasPicture = true;
            fView->Inval();
            frame->Submit(nullptr);
            return;
        }
        else
            fFramesToSkip = 1; // the first frame after the lock returns is dropped too
    }
    if (frame)
        frame->Submit(nullptr);
    frame.reset();
    CountMiss();
}

void PreviewView::PreviewData::CountMiss()
{
    // The last picture outlives four misses in a row; the fifth drops it and repaints once, after
    // about 5/32 s. Later misses find fHasPicture false and cause no more drawing.
    if (fMissCount < kMissesShown)
    {
        ++fMissCount;
        return;
    }
    if (fHasPicture)
        fView->Inval();
    fHasPicture = false;
}

// ---- WithPreviewDisabled

PreviewView::WithPreviewDisabled::WithPreviewDisabled()
{
    // Raised before the captures stop, because EnableCapture(true) refuses while the depth is
    // above 0.
    ++gDisabledDepth;
    for (size_t i = 0; i < Views().size(); ++i)
        Views()[i]->EnableCapture(false);
}

PreviewView::WithPreviewDisabled::~WithPreviewDisabled()
{
    if (--gDisabledDepth > 0)
        return; // an outer scope is still open
    // By index over the live list: a view destroyed meanwhile has left it.
    for (size_t i = 0; i < Views().size(); ++i)
    {
        PreviewView* v = Views()[i];
        // Views that do not match stay stopped until SetFormat hands them a different format.
        if (GetCurrentCaptureFormat(v->fConfig).Equals(v->fFormat))
            v->EnableCapture(true);
    }
}

// ---- PreviewView

PreviewView::PreviewView(VideoConfigPtr config, Client* client)
    : fConfig(config), fFormat(config), fClient(client)
{
    BeginListening(config.get());
    Views().push_back(this);
}

PreviewView::~PreviewView()
{
    // The engine's timer calls back into this view through a plain pointer, so the engine goes
    // first.
    fData.reset();
    auto& views = Views();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
    EndListening();
}

std::vector<PreviewView*> const& PreviewView::AllViews()
{
    return Views();
}

// A request to start is dropped, not remembered, when the view is hidden or disabled or a
// WithPreviewDisabled scope is open; a later call has to repeat it. With an engine already
// present, a start leaves that engine running.
void PreviewView::EnableCapture(bool on)
{
    if (!on)
        fData.reset();
    else if (!fData && gDisabledDepth == 0 && IsVisible() && IsEnabled())
    {
        try
        {
            auto data = std::make_unique<PreviewData>(this, fConfig);
            data->StartCapture(fFormat);
            // Stored only after StartCapture has returned, so a throw leaves the view without an
            // engine and it draws "Inactive".
            fData = std::move(data);
        }
        catch (...)
        {
            fData.reset();
        }
    }
    Inval();
}

void PreviewView::SetFormat(VideoFormat const& format)
{
    if (format.Equals(fFormat))
        return;
    // The stop is needed: EnableCapture(true) would keep an existing engine, and with it the old
    // format.
    EnableCapture(false);
    fFormat = format;
    EnableCapture(true);
}

void PreviewView::DoVisibleStateChanged()
{
    EnableCapture(IsVisible());
}

void PreviewView::StatusChanged(unsigned long flags)
{
    if (!(flags & kStreamingOwnerChanged))
        return;
    // Priority 1 is the one this preview asks for itself, so it changes nothing. A higher one
    // makes the preview give way, and 0 lets it try again.
    const unsigned long priority = fConfig->GetCurIsocPriority();
    if (priority > 1)
        EnableCapture(false);
    else if (priority == 0)
        EnableCapture(true);
}

void PreviewView::ConfigChanged() {}

void PreviewView::DoMousePosition(MousePosInfo info, Point const&, unsigned long)
{
    if (fClient)
        fClient->MouseMovedInPreview(info);
}

bool PreviewView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureMousePosition;
}

void PreviewView::DoDraw(DrawingContext& context)
{
    const Size size = GetDimensions();
    const Rect r{0, 0, size.width, size.height};
    if (!fData)
        DrawPreview(context, r, nullptr, nullptr, nullptr, LookupString("Inactive"));
    else
        DrawPreview(context, r, fData.get(), &fData->GetCaptureFormat(),
                    fData->HasPicture() ? fData->GetFrameBuffer() : nullptr, fData->GetMessage());
}

// ---- Screen

namespace
{
bool Contains(Rect r, Point p)
{
    // An empty rectangle contains nothing; otherwise the far edges count as inside.
    if (r.width <= 0 || r.height <= 0)
        return false;
    return p.x >= r.x && p.y >= r.y && p.x <= r.x + r.width && p.y <= r.y + r.height;
}
float RoundHalfAway(float v)
{
    return std::round(v);
}
} // namespace

Screen::Screen(VideoConfigPtr config, View* parent, View*) : fConfig(config)
{
    BeginListening(config.get());
    // The picture and the knobs go into the screen before the panel, which lies over them.
    fPreview = std::make_unique<PreviewView>(config, this);
    fPreview->PlaceInView(this, 0, 0);
    fFormat = std::make_unique<VideoFormat>(config);
    fPictureControls = std::make_unique<SDPictureControls>(config, this);
    fPictureControls->MoveTo(605, 68);
    fColorCorrection = std::make_unique<ASCCDLControl>(config->GetPCIVideoConfig(false), false, false, this);
    PlaceInView(parent, 0, 0);
    SetDimensions(kWidth, kHeight);
    ShowHide(true);
    fPreview->MoveTo(0, 0);
    fPreview->ShowHide(true);
    fPictureControls->SetDimensions(95, 326);
    fColorCorrection->GetView()->MoveTo(112, 300);
}

Screen::~Screen()
{
    fPreview->EnableCapture(false);
    fColorCorrection.reset();
    fPictureControls.reset();
    fFormat.reset();
    fPreview.reset();
    EndListening();
}

void Screen::Setup(VideoFormat const& format)
{
    *fFormat = format;
    fPreview->SetFormat(format);
    if (format.Height() < 720)
    {
        fPreview->SetDimensions(492, 369);
        fPictureControls->ShowHide(true);
    }
    else
    {
        fPreview->SetDimensions(700, 394);
        fPictureControls->ShowHide(false);
    }
    const Size screen = GetDimensions(), picture = fPreview->GetDimensions();
    // A 492 x 369 picture in the 700 x 394 screen goes to x = 104 and y = 12.5, rounded to 13; a
    // 700 x 394 one goes to 0, 0.
    fPreview->MoveTo(RoundHalfAway((screen.width - picture.width) / 2),
                     RoundHalfAway((screen.height - picture.height) / 2));
    Inval();
}

void Screen::ConfigChanged()
{
    // Setup comes first because it shows or hides the knobs, and they decide how far right the
    // panel may lie.
    Setup(GetCurrentCaptureFormat(fConfig));
    View* panel = fColorCorrection->GetView();
    const Point now = panel->GetOrigin();
    const Point p = ConstrainOverlayPosition(now);
    if (!(p == now))
        panel->MoveTo(p);
}

Point Screen::ConstrainOverlayPosition(Point p)
{
    const Size screen = GetDimensions();
    const Size panel = fColorCorrection->GetView()->GetDimensions();
    float right = screen.width;
    if (fPictureControls->AnyVisible())
    {
        const Rect k = fPictureControls->GetRect();
        // With a negative width the left edge is at x + width.
        right = k.width < 0 ? k.x + k.width : k.x;
    }
    const float limitX = right - panel.width;
    const float limitY = screen.height - panel.height;
    // The upper limit is applied last and wins. With the knobs at x = 605, a panel 300 wide may go
    // to 305 at most; one wider than the room gets a negative origin and keeps its right edge at
    // the limit.
    return Point{std::min(limitX, std::max(p.x, 0.0f)), std::min(limitY, std::max(p.y, 0.0f))};
}

void Screen::MouseMovedInPreview(MousePosInfo info)
{
    fColorCorrection->ShowHideWithFade(info == kMouseEnteredOrMoved && IsVisible());
}

void Screen::DoMousePosition(MousePosInfo info, Point const& p, unsigned long)
{
    bool show = false;
    // The panel's own rectangle counts too, so it stays up while the mouse is on it.
    if (IsVisible() && info == kMouseEnteredOrMoved)
        show = Contains(fPreview->GetRect(), p) || Contains(fColorCorrection->GetView()->GetRect(), p);
    fColorCorrection->ShowHideWithFade(show);
}

void Screen::DoClick(Point const& p, unsigned long, bool)
{
    View* panel = fColorCorrection->GetView();
    if (!panel->IsVisible() || !Contains(panel->GetRect(), p))
        return;
    fDragging = true;
    const Point o = panel->GetOrigin();
    // Keeps the grip point within the panel so that it does not jump: a click at x = 150 on a
    // panel at 112 stores 38, and tracking to 200 asks for 162.
    fDragX = p.x - o.x;
    fDragY = p.y - o.y;
}

void Screen::DoTrack(Point const& p, unsigned long)
{
    if (!fDragging)
        return;
    View* panel = fColorCorrection->GetView();
    const Point to = ConstrainOverlayPosition(Point{p.x - fDragX, p.y - fDragY});
    if (!(to == panel->GetOrigin()))
        panel->MoveTo(to);
}

void Screen::DoMouseUp(unsigned long)
{
    fDragging = false;
}

bool Screen::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition ||
           feature == kViewFeatureTransparent;
}

// ---- PreviewPage

PreviewPage::PreviewPage(VideoConfigPtr config, View* console)
{
    auto* screen = new Screen(config, this, console);
    screen->Setup(GetCurrentCaptureFormat(config));
    // Must stay the first view appended, since GetScreen casts Nth(0) to Screen.
    Append(screen);
}

PreviewPage::~PreviewPage()
{
    DestroySubViews();
}

} // namespace PCIConsole
} // namespace Zorbine
