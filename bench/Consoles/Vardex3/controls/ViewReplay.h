#pragma once
// What the console's tick benchmarks replay for their bare cairo pass: every picture a view asks to
// draw, at its window place with the rectangles it is clipped to, recorded through the view's own
// Draw(ControlCanvas&); and the pass that paints such a list with cairo alone.
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"

#include "UI/PngImage.h"
#include "UI/UITypes.h"

#include <cairo.h>

#include <map>
#include <string>
#include <vector>

// What a view asks to draw: each picture at its window place with the rectangles it is clipped to.
class Replay : public ControlCanvas
{
public:
    struct Paint
    {
        Zorbine::PngImage const* image;
        Zorbine::Point at;
        std::vector<Zorbine::Rect> clip; // window coordinates; empty: the view's bounds only
        Zorbine::Rect bounds;
    };
    Replay(Zorbine::Point origin, Zorbine::Size size)
        : fOrigin(origin), fBounds{origin.x, origin.y, size.width, size.height}
    {
    }
    void SaveGState() override { fStack.push_back(fClip); }
    void RestoreGState() override
    {
        fClip = fStack.back();
        fStack.pop_back();
    }
    void Clip(Zorbine::Rect const& r) override { fClip = {Moved(r)}; }
    void ClipWedge(Wedge const&) override {}
    void ClipRects(std::vector<Zorbine::Rect> const& rects) override
    {
        fClip.clear();
        for (auto const& r : rects)
            fClip.push_back(Moved(r));
    }
    void SetAlpha(float) override {}
    void DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& at) override
    {
        fPaints.push_back({image, {fOrigin.x + at.x, fOrigin.y + at.y}, fClip, fBounds});
    }
    void FillRect(Zorbine::Rect const&, Zorbine::RGBAColor const&) override {}
    void SetupFont(Zorbine::FontID, unsigned long, Zorbine::RGBAColor const&) override {}
    void DrawString(UString const&, Zorbine::Rect const&, Zorbine::TextAlignment) override {}
    void DrawTextLayout(Zorbine::TextLayout*, Zorbine::Point const&) override {}

    std::vector<Paint> fPaints;

private:
    Zorbine::Rect Moved(Zorbine::Rect r) const
    {
        return {r.x + fOrigin.x, r.y + fOrigin.y, r.width, r.height};
    }
    Zorbine::Point fOrigin;
    Zorbine::Rect fBounds;
    std::vector<Zorbine::Rect> fClip;
    std::vector<std::vector<Zorbine::Rect>> fStack;
};

// A view (at `origin` in the window) and what it draws, appended to `out`.
template <class View> void RecordView(View& view, Zorbine::Point origin, std::vector<Replay::Paint>& out)
{
    Replay replay(origin, view.GetDimensions());
    view.Draw(replay);
    out.insert(out.end(), replay.fPaints.begin(), replay.fPaints.end());
}

// The pictures of `paints` through their clips onto `surface`, over black.
inline void PaintReplay(cairo_surface_t* surface, std::vector<Replay::Paint> const& paints,
                        std::map<Zorbine::PngImage const*, cairo_surface_t*>& sprites)
{
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    for (Replay::Paint const& p : paints)
    {
        cairo_save(cr);
        cairo_rectangle(cr, p.bounds.x, p.bounds.y, p.bounds.width, p.bounds.height);
        cairo_clip(cr);
        for (Zorbine::Rect const& r : p.clip)
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        if (!p.clip.empty())
            cairo_clip(cr);
        cairo_set_source_surface(cr, sprites[p.image], p.at.x, p.at.y);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

// The bare pass's image surface and the skin's pictures as cairo surfaces, read from `skinDir`.
struct BareTarget
{
    BareTarget(char const* skinDir, int width, int height)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height))
    {
        for (unsigned i = 0; i < kNumConsolePngImages; ++i)
        {
            auto id = static_cast<ConsolePngImageID>(i);
            sprites[GetSkinImage(id)] = cairo_image_surface_create_from_png(
                (std::string(skinDir) + "/" + GetImageName(id) + ".png").c_str());
        }
    }
    ~BareTarget()
    {
        cairo_surface_destroy(surface);
        for (auto& [image, sprite] : sprites)
            cairo_surface_destroy(sprite);
    }
    BareTarget(BareTarget const&) = delete;
    BareTarget& operator=(BareTarget const&) = delete;

    void Paint(std::vector<Replay::Paint> const& paints) { PaintReplay(surface, paints, sprites); }

    cairo_surface_t* surface;
    std::map<Zorbine::PngImage const*, cairo_surface_t*> sprites;
};
