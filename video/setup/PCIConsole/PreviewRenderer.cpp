// The frame-to-screen converter of the consoles' live previews (see PreviewRenderer.h).
#include "PCIConsole/PreviewRenderer.h"

#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/PixelConverters.h"
#include "UI/DrawingContext.h"
#include "setup/ImageNames.h"

#include <CoreGraphics/CGCairo.h>
#include <cairo.h>

#include <algorithm>
#include <memory>

namespace Zorbine
{

namespace
{
// Turns a captured frame into a 32-bit picture and paints it, scaled, into a view.
// SetCompressionFormat must come first: it sizes the picture buffer and picks a decoder, and until
// then Convert returns null and Draw paints nothing. Draw converts into that one buffer and lends
// it to cairo without a copy, so a pointer from Convert holds good until the format changes, and
// its contents until the next conversion. DrawPreview chooses between this path and a placeholder
// with text.
constexpr unsigned long FourCC(char const (&s)[5])
{
    return static_cast<unsigned long>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[2])) << 8 |
           static_cast<unsigned long>(static_cast<unsigned char>(s[3]));
}
constexpr long kParamErr = -50;
} // namespace

// Looks for an exact code in the table first, where the height plays no part, then among the
// full-raster codes, where the height decides: FRL0 at 720 gives kDVCPro720FullRaster, at 1080
// kDVCPro1080FullRaster. The uncompressed codes get -1, which leaves them to the direct
// converters.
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
    // Each literal needs exactly four characters: with its terminator it fills the five-byte array
    // that FourCC takes.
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
        // The same format keeps its buffer and decoder, so setting it again costs no allocation.
        // The buffer test lets a format whose allocation threw be tried again.
        if (fFormat.IsValid() && fFormat.Equals(f) && fBuffer)
            return;
        // Both go before the new format is stored, so a decoder of the old format can't meet
        // frames of the new one. A format without a decoder leaves fDecoder null.
        fDecoder.reset();
        fBuffer.reset();
        fFormat = f;
        // Four bytes per pixel: 1920 x 1080 takes 8,294,400 bytes. The floor of 1 avoids asking
        // for an empty buffer.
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
    // Draw repeats this test to choose its scaling, so the two must stay identical. In kAutomatic,
    // a 1080-line source in a 270-line destination gives one field.
    const bool field = fMode == kOneField || (fMode == kAutomatic && source.height > destination.height);
    const int rowBytes = static_cast<int>(f.Width() * 4);
    auto* out = static_cast<unsigned char*>(fImpl->fBuffer->GetAddress());
    // Never more lines or pixels than the picture buffer holds.
    const int width = std::min(static_cast<int>(source.width), static_cast<int>(f.Width()));
    int lines = std::min(static_cast<int>(source.height), static_cast<int>(f.Height()));
    // The direct converters then get half the lines, 540 for 1080, at the same row length, so they
    // fill just the upper half of the buffer.
    if (field)
        lines /= 2;
    // 720 lines and up use BT.709; 486 and 576 lines use BT.601.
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
    // cairo reports failure through the status of a surface object, not a null pointer, and that
    // object is released before the throw.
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
        // Clips to the undoubled rectangle, before the transform changes the coordinates. With one
        // field, the lower half of the buffer would otherwise be painted below the preview.
        cairo_rectangle(cr, destination.x, destination.y, destination.width, destination.height);
        cairo_clip(cr);
        cairo_translate(cr, dest.x, dest.y);
        // Divides by the format's full height even for one field: a 270-line destination was
        // doubled to 540, 540 / 1080 is 0.5, and 540 field rows cover 270 again.
        cairo_scale(cr, dest.width / width, dest.height / height);
        // Must follow the translate and scale, because cairo places the source by the matrix in
        // force at this call. The filter belongs to the pattern made here, so it is set
        // afterwards.
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(image);
}

void DrawPreview(DrawingContext& context, Rect const& r, Renderer* renderer, VideoFormat const* format,
                 AutoVMBuffer const* frame, UString const& text)
{
    const RGBAColor backdrop{0, 0, 0, 0.85f};
    // The renderer must already be set to this same format: Draw takes its row length and decoder
    // from its own stored one, and the format here gives just the source rectangle.
    if (renderer && format && frame && frame->GetAddress())
    {
        renderer->Draw(context, r,
                       Rect{0, 0, static_cast<float>(format->Width()), static_cast<float>(format->Height())},
                       static_cast<unsigned char const*>(frame->GetAddress()));
        context.FrameRect(r, 1, backdrop);
        return;
    }
    if (renderer)
        context.FillRect(r, backdrop);
    if (PngImage const* picture = LoadImageNamed("UCAnamorphic"))
        context.DrawImage(picture, r);
    context.FillRect(r, RGBAColor{0.15f, 0.15f, 0.15f, 0.8f});
    context.SetAlpha(1);
    context.SetupFont(kFontBoldCondensedLocalizable, 11, RGBAColor{0.8f, 0.8f, 0.8f, 1});
    context.DrawString(text, r, kTextAlignCenter);
}

bool PreviewTakesHardware(VideoIsoc& isoc)
{
    try
    {
        // IsOnline is asked just when AcquireHW returns false, so a true result can mean that this
        // very call took the hardware.
        return isoc.AcquireHW() || isoc.IsOnline();
    }
    catch (...)
    {
        return false;
    }
}

} // namespace Zorbine
