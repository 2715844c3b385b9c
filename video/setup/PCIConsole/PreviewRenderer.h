#pragma once
// The frame-to-screen converter of the consoles' live previews: a captured frame of one format
// (uncompressed 4:2:2 converted directly, the DV family through the software decoder) turned into a
// 32-bit picture and drawn into a rectangle, one field line-doubled when asked.
#include "UI/AutoVMBuffer.h"
#include "UI/UITypes.h"
#include "UString/UString.h"
#include "lib/VideoFormat.h"
#include "lib/VideoIsoc.h"

namespace Zorbine
{

class DrawingContext;

// Converts frames of one format into a 32-bit picture (blue, green, red, ignored) and draws it.
class Renderer
{
public:
    enum Mode : int
    {
        kFullFrame = 0,
        kAutomatic = 1, // one field when the source is taller than the destination
        kOneField = 2
    };
    class Impl;

    Renderer();
    virtual ~Renderer();
    Renderer(Renderer const&) = delete;
    Renderer& operator=(Renderer const&) = delete;

    void SetMode(Mode mode) { fMode = mode; }
    Mode GetMode() const { return fMode; }
    void SetCompressionFormat(VideoFormat const& format);
    // Converts the frame (with one field: its lines line-doubled into destination) and draws it.
    void Draw(DrawingContext& context, Rect const& destination, Rect const& source,
              unsigned char const* frame);
    // Only the conversion into the picture buffer, as Draw does it; the buffer, or null.
    unsigned char const* Convert(Rect const& destination, Rect const& source, unsigned char const* frame);
    // The picture buffer (width x height x 4 bytes of the format), or null.
    AutoVMBuffer const* GetPicture() const;
    // Whether a software decoder was chosen for the format, and its DV format number (-1: none).
    int GetDecoderFormat() const;

private:
    Impl* fImpl; // owned
    Mode fMode = kFullFrame;
};

// Draws a live preview into r: the captured frame (of format, through renderer) outlined when
// there is one; else the dimmed placeholder with text, over a dark fill while a capture runs.
void DrawPreview(DrawingContext& context, Rect const& r, Renderer* renderer, VideoFormat const* format,
                 AutoVMBuffer const* frame, UString const& text);

// Whether a preview's engine takes the streaming hardware or already has it (an engine that throws
// has not).
bool PreviewTakesHardware(VideoIsoc& isoc);

// The DV decoder format for a FourCC and height (the decoder table of the preview); -1: none.
int PreviewDecoderFormat(unsigned long fourCC, unsigned long height);

} // namespace Zorbine
