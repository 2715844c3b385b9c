// The page dial (see PageDial.h).
#include "setup/PageDial.h"

#include "UI/DrawingContext.h"
#include "setup/ImageNames.h"

#include <cmath>

namespace Zorbine
{

// Turns mouse positions into one of six pages and keeps the page views, the arrow knob and the lit
// sector in step. A click on a sector and the release of the arrow both end in SetCurrentPage;
// while the arrow is dragged, just its angle changes. Angles of the arrow are radians, clockwise
// from the top. The dial owns the arrow and the multi-view, and the arrow points back to the dial.
double const kRadsPerIcon = 2 * M_PI / 72;
double const kMaxAngle = 2 * M_PI - kRadsPerIcon / 2;
double const kMouseRatio = kMaxAngle / 300;

namespace
{
constexpr unsigned long kCommandKey = 0x100;
}

int DialPageAt(float x, float y, float width, float height)
{
    const double dx = x - width / 2, dy = y - height / 2;
    if (dx * dx + dy * dy >= 8100)
        return -1;
    // atan2 gets x first and y grows downward, so straight up gives 0 and straight right a quarter
    // turn.
    const double a = M_PI - std::atan2(dx, dy);
    // The extra 30 degrees centre page 0 on the top: a click at 60 degrees gives 90, and 90 / 60
    // is page 1. At 340 the sum, 370, passes kMaxAngle and becomes 0, so the result can't reach 6.
    double b = a + M_PI / 6;
    if (b > kMaxAngle)
        b = 0;
    else if (b < 0)
        b = kMaxAngle;
    return static_cast<int>(b / (M_PI / 3));
}

double WrapArrowAngle(double angle)
{
    // Jumps to the other end instead of taking a remainder: 370 degrees becomes 0, not 10.
    if (angle > kMaxAngle)
        return 0;
    if (angle < 0)
        return kMaxAngle;
    return angle;
}

int ArrowSnapPage(double angle, int pages, double* snappedAngle)
{
    if (pages <= 0)
        pages = 1;
    const double perPage = 2 * M_PI / pages;
    // Rounds to the nearest page: with six pages, 100 degrees gives 130 / 60 = 2. At 340 degrees n
    // is 6, which wraps to angle 0 and page 0.
    const int n = static_cast<int>((angle + perPage / 2) / perPage);
    if (snappedAngle)
        *snappedAngle = WrapArrowAngle(n * perPage);
    return n % pages;
}

int ArrowFrame(double angle)
{
    const int f = static_cast<int>(angle / kRadsPerIcon);
    return f < 0 ? 0 : (f > 71 ? 71 : f);
}

// ---- arrow knob

ArrowKnobView::ArrowKnobView(TabButtonView* dial, unsigned long pageCount)
    : fDial(dial), fSheet(GetConsoleImage(kArrowRotation)), fPerPage(2 * M_PI / (pageCount ? pageCount : 1)),
      fPages(pageCount ? pageCount : 1)
{
    PlaceInView(dial, 62, 61);
    SetDimensions(63, 63);
    ShowHide(true);
}

void ArrowKnobView::SetAngle(double angle)
{
    angle = WrapArrowAngle(angle);
    if (angle == fAngle)
        return;
    fAngle = angle;
    Inval();
}

void ArrowKnobView::Turn(Point const& p, unsigned long modifiers)
{
    if (p == fLast)
        return;
    Size const s = GetDimensions();
    // With the command key the arrow moves relative to the last point, right and up increasing the
    // angle by about 1.19 degrees per pixel; otherwise it points at the mouse.
    if (modifiers & kCommandKey)
        SetAngle(fAngle + kMouseRatio * ((p.x - fLast.x) + (fLast.y - p.y)));
    else
        SetAngle(M_PI - std::atan2(p.x - s.width / 2, p.y - s.height / 2));
    fLast = p;
}

void ArrowKnobView::DoClick(Point const& p, unsigned long modifiers, bool)
{
    if (modifiers & kCommandKey)
    {
        // Records just the starting point, so the first relative step isn't measured from an older
        // drag.
        fLast = p;
        return;
    }
    Turn(p, modifiers);
}

void ArrowKnobView::DoTrack(Point const& p, unsigned long modifiers)
{
    Turn(p, modifiers);
}

void ArrowKnobView::DoMouseUp(unsigned long)
{
    double snapped = 0;
    const int page = ArrowSnapPage(fAngle, static_cast<int>(fPages), &snapped);
    SetAngle(snapped);
    fDial->SetCurrentPage(page);
}

void ArrowKnobView::DoDraw(DrawingContext& context)
{
    if (!fSheet)
        return;
    const int f = ArrowFrame(fAngle);
    // The sheet has eight 63-pixel frames per row: frame 26 is column 2, row 3, so the sheet is
    // drawn at (-126, -189).
    context.DrawImage(fSheet, Point{-static_cast<float>(f % 8) * 63, -static_cast<float>(f / 8) * 63});
}

// ---- dial

TabButtonView::TabButtonView(View* console, Listener& listener, Point const& position, Rect const& pageRect,
                             PageMaker const& makePage)
    : fListener(listener), fNotLit(GetConsoleImage(kTabNotLit)), fLit(GetConsoleImage(kTabLit)),
      fLitDown(GetConsoleImage(kTabLitDown))
{
    fPages = std::make_unique<MultiView>(console, pageRect, 6);
    PlaceInView(console, position);
    SetDimensions(kDialSize, kDialSize);
    for (PageID id = 0; id < kNumDialPages; ++id)
        if (View* page = makePage ? makePage(id) : nullptr)
            fPages->Append(page);
    // Bypasses SetCurrentPage, so the listener isn't told and no sector is lit until a page is
    // first chosen.
    fPages->SetCurrentView(0);
    ShowHide(true);
    fArrow = std::make_unique<ArrowKnobView>(this, fPages->Count() ? fPages->Count() : kNumDialPages);
}

TabButtonView::~TabButtonView()
{
    fArrow.reset();
    fPages.reset();
}

void TabButtonView::SetCurrentPage(PageID page)
{
    if (page < 0 || page > 5)
        return;
    fPage = page;
    fPages->SetCurrentView(static_cast<unsigned long>(page));
    const unsigned long count = fPages->Count() ? fPages->Count() : kNumDialPages;
    fArrow->SetAngle(page * (2 * M_PI / count));
    Size const s = GetDimensions();
    const Point centre{s.width / 2, s.height / 2 - 1};
    fHighlight = Path();
    fHighlight.CreateSubpath(centre);
    // A 60-degree wedge centred on page * 60 - 90: page 0 runs from -120 to -60 degrees.
    fHighlight.AddArc(95, centre, static_cast<float>(page * M_PI / 3 - 2 * M_PI / 3),
                      static_cast<float>(page * M_PI / 3 - M_PI / 3));
    fHighlight.AddLine(centre);
    fHighlight.CloseSubpath();
    fHasHighlight = true;
    Inval();
    // Comes last, so a listener that asks the dial already finds the new page.
    fListener.PageChanged(page);
}

void TabButtonView::DoClick(Point const& p, unsigned long, bool)
{
    Size const s = GetDimensions();
    const int page = DialPageAt(p.x, p.y, s.width, s.height);
    if (page < 0)
        return;
    SetCurrentPage(page);
    fPressed = true;
}

void TabButtonView::DoMouseUp(unsigned long)
{
    fPressed = false;
    Inval();
}

void TabButtonView::DoDraw(DrawingContext& context)
{
    DrawImageIfAny(context, fNotLit, Point{2, 0});
    if (!fHasHighlight)
        return;
    DrawingContext::WithSavedState saved(context);
    // The lit image covers the whole dial, and the clip lets just the chosen wedge through.
    context.Clip(fHighlight);
    DrawImageIfAny(context, fPressed ? fLitDown : fLit, Point{2, 0});
}

} // namespace Zorbine
