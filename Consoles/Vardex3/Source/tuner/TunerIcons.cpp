/*
 * Cuts picture sheets into equal frames and draws one frame at a time, by clipping to the target
 * and placing the whole sheet behind it. A shared registry, filled on first use, hands out the
 * sets by number, and IconPane shows one frame of a set. The rest makes the tuner's text styles
 * and labels and wraps Core Graphics path calls.
 */
#include "tuner/TunerIcons.h"

#include "analysis/TextView.h"
#include "controls/ConsoleSkin.h"

#include "CoreGraphics/CGPath.h"

#include <algorithm>
#include <cmath>

// ---- CGIconSet

CGIconSet::CGIconSet(Zorbine::PngImage const* image, int columns, int frameCount)
    : fImage(image), fImageWidth(image != nullptr ? image->GetWidth() : 0),
      fImageHeight(image != nullptr ? image->GetHeight() : 0), fColumns(std::max(columns, 1)),
      fRows((std::max(frameCount, 0) + fColumns - 1) / fColumns), fFrameCount(std::max(frameCount, 0))
{
    // Rows are rounded up: 9 frames in 8 columns need (9 + 7) / 8 = 2, so a frame is half the
    // sheet high. Without frames the height stays 0 and DoDraw draws nothing.
    fFrameWidth = fImageWidth / static_cast<float>(fColumns);
    fFrameHeight = fRows > 0 ? fImageHeight / static_cast<float>(fRows) : 0;
}

CGIconSet::CGIconSet(Zorbine::PngImage const* image) : CGIconSet(image, 1, 1) {}

void CGIconSet::DoDraw(TunerCanvas& canvas, int index, Zorbine::Rect const& r) const
{
    if (fImage == nullptr || !(fFrameWidth > 0) || !(fFrameHeight > 0))
        return;
    TunerSavedState saved(canvas);
    canvas.Clip(r);
    // Frames run left to right, then down. The index is not compared with the frame count, so the
    // caller must keep it in range.
    const int column = index % fColumns;
    const int row = index / fColumns;
    const float sx = r.width / fFrameWidth;
    const float sy = r.height / fFrameHeight;
    // The sheet is scaled and shifted until the frame covers r. Frame 9 of 8 columns is column 1,
    // row 1; with 20 x 30 frames and r at (100, 50) sized 40 x 60 the scale is 2, and the sheet's
    // corner goes to (60, -10).
    canvas.DrawImage(fImage, Zorbine::Rect{r.x - fFrameWidth * (static_cast<float>(column) * sx),
                                           r.y - fFrameHeight * (static_cast<float>(row) * sy),
                                           sx * fImageWidth, sy * fImageHeight});
}

void CGIconSet::DoDraw(TunerCanvas& canvas, int index, Zorbine::Point const& p) const
{
    DoDraw(canvas, index, Zorbine::Rect{p.x, p.y, fFrameWidth, fFrameHeight});
}

void CGIconSet::DoDraw(TunerCanvas& canvas, int index) const
{
    DoDraw(canvas, index, Zorbine::Point{0, 0});
}

// ---- CGIconMgr

void CGIconMgr::Add(int key, std::shared_ptr<CGIconSet> set)
{
    // The list stays sorted by key, which both binary searches rely on. The first set under a key
    // wins; a later one is dropped.
    auto at = std::lower_bound(fSets.begin(), fSets.end(), key,
                               [](auto const& entry, int k) { return entry.first < k; });
    if (at != fSets.end() && at->first == key)
        return;
    fSets.insert(at, {key, std::move(set)});
}

void CGIconMgr::AddIcon(int key, Zorbine::PngImage const* image)
{
    Add(key, std::make_shared<CGIconSet>(image));
}

void CGIconMgr::AddIconSet(int key, Zorbine::PngImage const* image, int columns, int frameCount)
{
    Add(key, std::make_shared<CGIconSet>(image, columns, frameCount));
}

std::shared_ptr<CGIconSet> CGIconMgr::GetIconSet(int key) const
{
    auto at = std::lower_bound(fSets.begin(), fSets.end(), key,
                               [](auto const& entry, int k) { return entry.first < k; });
    // The search stops at the first key not below the wanted one, so it must be compared: asking
    // for 2 among 1 and 3 finds 3 and returns null.
    return at != fSets.end() && at->first == key ? at->second : nullptr;
}

CGIconMgr& GetIconMgr()
{
    // Built once, on the first call, and never deleted, so the reference stays valid even while
    // other statics are destroyed at exit.
    static CGIconMgr* const registry = []
    {
        auto mgr = std::make_unique<CGIconMgr>();
        // A picture the bundle lacks leaves its set without a picture: it draws nothing.
        auto picture = [](ConsolePngImageID id) -> Zorbine::PngImage const*
        {
            // An exception leaving this initialiser would lose the whole registry for that call,
            // not just one picture.
            try
            {
                return Zorbine::PngImage::GetPngImage(GetImageName(id));
            }
            catch (...)
            {
                return nullptr;
            }
        };
        mgr->AddIcon(0, picture(kTunerGlare));
        mgr->AddIcon(1, picture(kTunerOrvoLogo));
        mgr->AddIconSet(3, picture(kTunerNotes), 8, 9);
        mgr->AddIconSet(4, picture(kTunerSharpFlat), 4, 4);
        mgr->AddIconSet(5, picture(kTunerOctaves), 8, 10);
        mgr->AddIconSet(6, picture(kTunerRefPitchMeter), 1, 2);
        return mgr.release();
    }();
    return *registry;
}

// ---- IconPane

IconPane::IconPane(std::shared_ptr<CGIconSet> icons, int frame)
{
    SetIcon(std::move(icons), frame);
}

void IconPane::SetIcon(std::shared_ptr<CGIconSet> icons, int frame)
{
    // Sets are compared by pointer, so repeating the same set and frame causes no redraw.
    if (icons == fIcons && frame == fFrame)
        return;
    fIcons = std::move(icons);
    fFrame = frame;
    Inval();
}

void IconPane::DoDraw(Zorbine::DrawingContext& context)
{
    ContextTunerCanvas canvas(context);
    Draw(canvas);
}

void IconPane::Draw(TunerCanvas& canvas)
{
    canvas.SetAlpha(fAlpha);
    if (fIcons)
        fIcons->DoDraw(canvas, fFrame);
}

// ---- Styles and labels

std::shared_ptr<ATSUTunerStyle> const& ReadoutStyle()
{
    // One shared object for all callers: changing it would change the style for each of them.
    static const auto style = std::make_shared<ATSUTunerStyle>(ATSUTunerStyle{16, TheColors::kReadoutBlue});
    return style;
}

std::shared_ptr<ATSUTunerStyle> const& MeterLabelStyle()
{
    static const auto style =
        std::make_shared<ATSUTunerStyle>(ATSUTunerStyle{12, TheColors::kMeterLabelGrey});
    return style;
}

TextView* AddLabel(Zorbine::View* parent, Zorbine::Rect const& r, UString const& text,
                   std::shared_ptr<ATSUTunerStyle> const& style, Zorbine::TextAlignment alignment)
{
    auto* label = new TextView();
    label->PlaceInView(parent, 0, 0);
    label->SetRect(r);
    label->ShowHide(true);
    label->SetText(text);
    // Without a style the label keeps its own font and colour, and the alignment argument is not
    // used.
    if (style)
    {
        // Fraction dropped; negative sizes (and no number) as 0.
        const float size = style->fSize;
        // The cap keeps the conversion in range, and NaN fails the comparison and gives 0.
        const unsigned long points = size >= 1 ? static_cast<unsigned long>(std::min(size, 4096.0f)) : 0;
        label->SetFont(Zorbine::kFontBoldCondensedLocalizable, points);
        label->SetColor(style->fColor);
        label->SetAlignment(alignment);
    }
    return label;
}

// ---- CG::Path

namespace CG
{

void Path::MoveTo(float x, float y)
{
    CGPathMoveToPoint(fPath.GetMutablePath(), nullptr, x, y);
}

void Path::AddLines(Zorbine::Point const* points, unsigned long count)
{
    if (count == 0 || points == nullptr)
        return;
    // Starts a new subpath and leaves it open; a single point only moves.
    MoveTo(points[0]);
    for (unsigned long i = 1; i < count; ++i)
        AddLine(points[i]);
}

void Path::AddArc(float cx, float cy, float radius, float startAngle, float endAngle, Direction direction)
{
    // If the path already has a current point, a straight line joins it to the start of the arc.
    CGPathAddArc(fPath.GetMutablePath(), nullptr, cx, cy, radius, startAngle, endAngle, direction != 0);
}

void Path::AddArcToPoint(float x1, float y1, float x2, float y2, float radius)
{
    // Needs a current point, so a MoveTo or a line must come first.
    CGPathAddArcToPoint(fPath.GetMutablePath(), nullptr, x1, y1, x2, y2, radius);
}

void Path::Clear()
{
    if (!fPath.IsEmpty())
        fPath = Zorbine::Path();
}

} // namespace CG
