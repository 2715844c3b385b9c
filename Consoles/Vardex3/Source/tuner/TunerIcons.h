#pragma once
// The small kit the tuner window draws with: picture strips cut into equal frames (`CGIconSet`),
// the tuner's registry of them (`GetIconMgr`), a view showing one frame (`IconPane`), the two text
// styles and the label factory, the tuner's palette, and `CG::Path`, a path with the move, arc and
// arc-to-point operations the tuning assist builds its shapes with.
#include "tuner/TunerCanvas.h"

#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/TextLayout.h"
#include "UI/UITypes.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <memory>
#include <utility>
#include <vector>

class TextView;

namespace TheColors
{
constexpr Zorbine::RGBAColor kBlack{0, 0, 0, 1};
constexpr Zorbine::RGBAColor kReadoutBlue{144.0f / 255.0f, 215.0f / 255.0f, 1, 1};
constexpr Zorbine::RGBAColor kMeterLabelGrey{90.0f / 255.0f, 90.0f / 255.0f, 90.0f / 255.0f, 1};
constexpr Zorbine::RGBAColor kUnlitTick{32.0f / 255.0f, 32.0f / 255.0f, 32.0f / 255.0f, 1};
} // namespace TheColors

// One picture cut into a grid of equal frames, numbered row by row from the top left.
class CGIconSet
{
public:
    // A grid of `columns` per row holding `frameCount` frames (a column count below 1 is taken as 1).
    CGIconSet(Zorbine::PngImage const* image, int columns, int frameCount);
    // The whole picture as one frame.
    explicit CGIconSet(Zorbine::PngImage const* image);

    // Frame `index` scaled to cover `r`; the rest of the picture is clipped away. The canvas state
    // is as before afterwards. A missing picture or one without extent draws nothing.
    void DoDraw(TunerCanvas& canvas, int index, Zorbine::Rect const& r) const;
    // At natural size with the top-left corner at p, or at the origin.
    void DoDraw(TunerCanvas& canvas, int index, Zorbine::Point const& p) const;
    void DoDraw(TunerCanvas& canvas, int index) const;

    Zorbine::PngImage const* GetImage() const { return fImage; }
    float GetImageWidth() const { return fImageWidth; }
    float GetImageHeight() const { return fImageHeight; }
    float GetFrameWidth() const { return fFrameWidth; }
    float GetFrameHeight() const { return fFrameHeight; }
    int GetColumns() const { return fColumns; }
    int GetRows() const { return fRows; }
    int GetFrameCount() const { return fFrameCount; }

private:
    Zorbine::PngImage const* fImage;
    float fImageWidth;
    float fImageHeight;
    float fFrameWidth;
    float fFrameHeight;
    int fColumns;
    int fRows;
    int fFrameCount;
};

// Icon sets by integer key, kept in ascending key order; the first set added under a key stays.
class CGIconMgr
{
public:
    void AddIcon(int key, Zorbine::PngImage const* image);
    void AddIconSet(int key, Zorbine::PngImage const* image, int columns, int frameCount);
    // Empty when nothing is registered under the key.
    std::shared_ptr<CGIconSet> GetIconSet(int key) const;

private:
    void Add(int key, std::shared_ptr<CGIconSet> set);

    std::vector<std::pair<int, std::shared_ptr<CGIconSet>>> fSets;
};

// The tuner's registry: 0 glare, 1 logo, 3 note letters, 4 sharp sign, 5 octave digits, 6 the
// reference meter; made at the first call.
CGIconMgr& GetIconMgr();

// A view showing one frame of an icon set at its natural size from the view's origin.
class IconPane : public Zorbine::View
{
public:
    IconPane(std::shared_ptr<CGIconSet> icons, int frame);
    // Redraws only when the set or the frame changes.
    void SetIcon(std::shared_ptr<CGIconSet> icons, int frame);
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(TunerCanvas& canvas);

    std::shared_ptr<CGIconSet> const& GetIcons() const { return fIcons; }
    int GetFrame() const { return fFrame; }

private:
    std::shared_ptr<CGIconSet> fIcons;
    int fFrame = -1;
    float fAlpha = 1.0f;
};

// A text style: point size and colour.
struct ATSUTunerStyle
{
    float fSize = 12;
    Zorbine::RGBAColor fColor{0, 0, 0, 1};
};
// 16 points in kReadoutBlue, and 12 points in kMeterLabelGrey; one shared object each.
std::shared_ptr<ATSUTunerStyle> const& ReadoutStyle();
std::shared_ptr<ATSUTunerStyle> const& MeterLabelStyle();

// A text label placed in `parent` with the rectangle and text, shown; font 1 at the style's size,
// its colour and the alignment when a style is given. The caller owns the label.
TextView* AddLabel(Zorbine::View* parent, Zorbine::Rect const& r, UString const& text,
                   std::shared_ptr<ATSUTunerStyle> const& style, Zorbine::TextAlignment alignment);

namespace CG
{
// A framework path with the platform's move, arc and arc-to-point operations (no transform).
class Path
{
public:
    // The turning sense of an arc: kDecreasing sweeps with decreasing angles.
    enum Direction : int
    {
        kIncreasing = 0,
        kDecreasing = 1
    };

    void MoveTo(float x, float y);
    void MoveTo(Zorbine::Point const& p) { MoveTo(p.x, p.y); }
    void AddLine(float x, float y) { fPath.AddLine(x, y); }
    void AddLine(Zorbine::Point const& p) { fPath.AddLine(p); }
    // Nothing for 0 points; otherwise a move to the first and lines through the others.
    void AddLines(Zorbine::Point const* points, unsigned long count);
    void AddArc(float cx, float cy, float radius, float startAngle, float endAngle, Direction direction);
    void AddArc(Zorbine::Point const& c, float radius, float startAngle, float endAngle, Direction direction)
    {
        AddArc(c.x, c.y, radius, startAngle, endAngle, direction);
    }
    void AddArcToPoint(float x1, float y1, float x2, float y2, float radius);
    void CloseSubpath() { fPath.CloseSubpath(); }
    bool IsEmpty() const { return fPath.IsEmpty(); }
    // A new empty path when this one is not empty.
    void Clear();
    Zorbine::Path& AsZorbinePath() { return fPath; }

private:
    Zorbine::Path fPath;
};
} // namespace CG
