// The PCI console's Preview page (see PCIPreviewPage.h).
#include "PCIConsole/PCIPreviewPage.h"

#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/PixelConverters.h"
#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/VideoService.h"
#include "pci/PCIVideoConfig.h"
#include "setup/ImageNames.h"

#include <CoreGraphics/CGCairo.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace Zorbine
{

namespace
{
constexpr unsigned long FourCC(char const (&s)[5])
{
    return static_cast<unsigned long>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[2])) << 8 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[3]));
}
constexpr long kParamErr = -50;
} // namespace

int PreviewDecoderFormat(unsigned long fourCC, unsigned long height)
{
    struct Entry
    {
        unsigned long fourCC;
        int format;
    };
    static constexpr Entry kTable[] = {
        {FourCC("dvhp"), kDVCPro720p},    {FourCC("dvh5"), kDVCPro1080i50},
        {FourCC("dvh2"), kDVCPro1080i50}, {FourCC("dvh6"), kDVCPro1080i60},
        {FourCC("dvh3"), kDVCPro1080i60}, {FourCC("dv5n"), kDVCPro50_525},
        {FourCC("dv5p"), kDVCPro50_625},  {FourCC("dvc "), kDV25_525},
        {FourCC("dvpp"), kDV25_625},      {FourCC("dvhq"), kDVCPro720pStride12},
    };
    for (Entry const& e : kTable)
        if (e.fourCC == fourCC)
            return e.format;
    for (char const* full : {"FRL0", "FRM0", "FR10", "FRPr"})
        if (FourCC(*reinterpret_cast<char const(*)[5]>(full)) == fourCC)
            return height == 720 ? kDVCPro720FullRaster : kDVCPro1080FullRaster;
    return -1;
}

// ---- Renderer

class Renderer::Impl
{
public:
    Impl() : fFormat(static_cast<VideoFormatImpl*>(nullptr)) {}
    void SetFormat(VideoFormat const& f)
    {
        if (fFormat.IsValid() && fFormat.Equals(f) && fBuffer)
            return;
        fDecoder.reset();
        fBuffer.reset();
        fFormat = f;
        fBuffer = std::make_unique<AutoVMBuffer>(std::max<unsigned long>(1, f.Width() * f.Height() * 4));
        fDecoderFormat = PreviewDecoderFormat(f.QTFormat(), f.Height());
        if (fDecoderFormat >= 0)
            fDecoder =
                std::make_unique<ChannelDecompressor>(static_cast<DVCProFormat>(fDecoderFormat), kBGRA);
    }

    VideoFormat fFormat;
    std::unique_ptr<ChannelDecompressor> fDecoder;
    std::unique_ptr<AutoVMBuffer> fBuffer;
    int fDecoderFormat = -1;
};

Renderer::Renderer() : fImpl(new Impl) {}

Renderer::~Renderer()
{
    delete fImpl;
}

void Renderer::SetCompressionFormat(VideoFormat const& format)
{
    fImpl->SetFormat(format);
}

AutoVMBuffer const* Renderer::GetPicture() const
{
    return fImpl ? fImpl->fBuffer.get() : nullptr;
}

int Renderer::GetDecoderFormat() const
{
    return fImpl && fImpl->fDecoder ? fImpl->fDecoderFormat : -1;
}

unsigned char const* Renderer::Convert(Rect const& destination, Rect const& source,
                                       unsigned char const* frame)
{
    if (!fImpl || !frame || !fImpl->fFormat.IsValid() || !fImpl->fBuffer)
        return nullptr;
    VideoFormat const& f = fImpl->fFormat;
    const bool field = fMode == kOneField || (fMode == kAutomatic && source.height > destination.height);
    const int rowBytes = static_cast<int>(f.Width() * 4);
    auto* out = static_cast<unsigned char*>(fImpl->fBuffer->GetAddress());
    // Never more lines or pixels than the picture buffer holds.
    const int width = std::min(static_cast<int>(source.width), static_cast<int>(f.Width()));
    int lines = std::min(static_cast<int>(source.height), static_cast<int>(f.Height()));
    if (field)
        lines /= 2;
    const ColorSpace space = f.Height() > 719 ? kBT709 : kBT601;
    const unsigned long fourCC = f.QTFormat();
    if (fourCC == FourCC("2vuy"))
        Convert2vuyToBGRA8(space, frame, out, rowBytes, width, lines, field);
    else if (fourCC == FourCC("v210"))
        Convertv210ToBGRA8(space, frame, out, rowBytes, width, lines, field);
    else if (fImpl->fDecoder)
        fImpl->fDecoder->Decompress(frame, f.BytesPerFrame(), out, rowBytes,
                                    field ? ChannelDecompressor::kHalfHeight
                                          : ChannelDecompressor::kFullFrame);
    return out;
}

void Renderer::Draw(DrawingContext& context, Rect const& destination, Rect const& source,
                    unsigned char const* frame)
{
    unsigned char const* picture = Convert(destination, source, frame);
    if (!picture)
        return;
    VideoFormat const& f = fImpl->fFormat;
    const bool field = fMode == kOneField || (fMode == kAutomatic && source.height > destination.height);
    Rect dest = destination;
    if (field)
        dest.height *= 2; // one field's lines fill the destination passed in
    const int width = static_cast<int>(f.Width()), height = static_cast<int>(f.Height());
    // 32 bits per pixel, little-endian, the most significant byte ignored: cairo's RGB24, over the
    // buffer without a copy.
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(picture), CAIRO_FORMAT_RGB24, width, height, width * 4);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(image);
        throw kParamErr;
    }
    CGContext* cg = context.GetDrawEventContextInfo();
    if (cg && width > 0 && height > 0)
    {
        cairo_t* cr = CGCairoContextGetCairo(cg);
        cairo_save(cr);
        cairo_rectangle(cr, destination.x, destination.y, destination.width, destination.height);
        cairo_clip(cr);
        cairo_translate(cr, dest.x, dest.y);
        cairo_scale(cr, dest.width / width, dest.height / height);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(image);
}

namespace PCIConsole
{

unsigned long CaptureFormatFlags(unsigned long modeFormat)
{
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

RGBAColor const kBackdrop{0, 0, 0, 0.85f};
} // namespace

// ---- PreviewData

PreviewView::PreviewData::PreviewData(View* view, VideoConfigPtr config)
    : fView(view != nullptr ? view : throw kParamErr), fConfig(config),
      fIsoc(config->GetService().CreateVideoIsoc(config, 1)),
      fMode(fIsoc ? fIsoc->GetCaptureMode() : nullptr), fCaptureFormat(config)
{
    if (!fMode)
        throw kParamErr;
    SetInterval(kTickSeconds);
    Start();
}

PreviewView::PreviewData::~PreviewData()
{
    Timer::Stop();
    if (fMode)
        fMode->Stop();
    fFrameBuffer.reset();
    fIsoc = VideoIsocPtr();
}

void PreviewView::PreviewData::StartCapture(VideoFormat& format)
{
    fStartCounter = 4;
    fCaptureFormat = format;
    SetCompressionFormat(format);
    fHasPicture = false;
    fStartPending = true;
}

void PreviewView::PreviewData::AttemptCaptureStart()
{
    fHasPicture = false;
    bool obtained = false;
    if (fStartPending)
    {
        try
        {
            obtained = fIsoc->AcquireHW() || fIsoc->IsOnline();
        }
        catch (...)
        {
            obtained = false;
        }
    }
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
    fData.reset();
    auto& views = Views();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
    EndListening();
}

std::vector<PreviewView*> const& PreviewView::AllViews()
{
    return Views();
}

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
    UString text = LookupString("Inactive");
    if (fData && fData->HasPicture() && fData->GetFrameBuffer() && fData->GetFrameBuffer()->GetAddress())
    {
        VideoFormat const& f = fData->GetCaptureFormat();
        fData->Draw(context, r, Rect{0, 0, static_cast<float>(f.Width()), static_cast<float>(f.Height())},
                    static_cast<unsigned char const*>(fData->GetFrameBuffer()->GetAddress()));
        context.FrameRect(r, 1, kBackdrop);
        return;
    }
    if (fData)
    {
        context.FillRect(r, kBackdrop);
        text = fData->GetMessage();
    }
    if (PngImage const* backdrop = LoadImageNamed("UCAnamorphic"))
        context.DrawImage(backdrop, r);
    context.FillRect(r, RGBAColor{0.15f, 0.15f, 0.15f, 0.8f});
    context.SetAlpha(1);
    context.SetupFont(kFontBoldCondensedLocalizable, 11, RGBAColor{0.8f, 0.8f, 0.8f, 1});
    context.DrawString(text, r, kTextAlignCenter);
}

// ---- Screen

namespace
{
bool Contains(Rect r, Point p)
{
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
    fPreview->MoveTo(RoundHalfAway((screen.width - picture.width) / 2),
                     RoundHalfAway((screen.height - picture.height) / 2));
    Inval();
}

void Screen::ConfigChanged()
{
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
        right = k.width < 0 ? k.x + k.width : k.x;
    }
    const float limitX = right - panel.width;
    const float limitY = screen.height - panel.height;
    return Point{std::min(limitX, std::max(p.x, 0.0f)), std::min(limitY, std::max(p.y, 0.0f))};
}

void Screen::MouseMovedInPreview(MousePosInfo info)
{
    fColorCorrection->ShowHideWithFade(info == kMouseEnteredOrMoved && IsVisible());
}

void Screen::DoMousePosition(MousePosInfo info, Point const& p, unsigned long)
{
    bool show = false;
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
    Append(screen);
}

PreviewPage::~PreviewPage()
{
    DestroySubViews();
}

} // namespace PCIConsole
} // namespace Zorbine
