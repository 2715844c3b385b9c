#pragma once
// The round page dial of the FireWire interfaces' console: six sectors around a turning arrow
// knob, and the pages it shows in a multi-view. The arithmetic is free functions so that it can be
// read and checked on its own.
#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/View.h"
#include "UI/ViewList.h"

#include <functional>
#include <memory>

namespace Zorbine
{

extern double const kRadsPerIcon; // 2π / 72: one frame of the arrow's sheet
extern double const kMaxAngle;    // 2π - kRadsPerIcon / 2
extern double const kMouseRatio;  // kMaxAngle / 300: radians per pixel of relative motion

constexpr float kDialSize = 185;
constexpr int kNumDialPages = 6;

// The page a click at (x, y) of a dial of the given size chooses; -1 outside radius 90.
int DialPageAt(float x, float y, float width, float height);
// An angle wrapped as the arrow keeps it: above kMaxAngle becomes 0, below 0 becomes kMaxAngle.
double WrapArrowAngle(double angle);
// The page a release of the arrow at the angle snaps to (0 ... pages - 1) and the arrow's angle
// after the snap.
int ArrowSnapPage(double angle, int pages, double* snappedAngle);
// The frame of the 72-frame sheet that shows the angle.
int ArrowFrame(double angle);

class TabButtonView;

class ArrowKnobView : public View
{
public:
    ArrowKnobView(TabButtonView* dial, unsigned long pageCount);
    void SetAngle(double angle);
    double GetAngle() const { return fAngle; }
    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

private:
    void Turn(Point const& p, unsigned long modifiers);
    TabButtonView* fDial;
    PngImage const* fSheet;
    Point fLast{-1e9f, -1e9f};
    double fAngle = 0;
    double fPerPage;
    unsigned long fPages;
};

class TabButtonView : public View
{
public:
    typedef int PageID; // 0 setup, 1 output, 2 preview, 3 playback, 4 convert, 5 input
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void PageChanged(PageID page) = 0;
    };
    // Makes one page view for a PageID (the console's pages); null leaves that place empty.
    using PageMaker = std::function<View*(PageID)>;

    TabButtonView(View* console, Listener& listener, Point const& position, Rect const& pageRect,
                  PageMaker const& makePage);
    ~TabButtonView() override;
    void SetCurrentPage(PageID page);
    PageID GetCurrentPage() const { return fPage; }
    MultiView& GetPages() { return *fPages; }
    ArrowKnobView& GetArrow() { return *fArrow; }
    bool IsPressed() const { return fPressed; }

    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoMouseUp(unsigned long modifiers) override;

private:
    Listener& fListener;
    std::unique_ptr<MultiView> fPages;
    std::unique_ptr<ArrowKnobView> fArrow;
    Path fHighlight;
    bool fHasHighlight = false;
    PageID fPage = 0;
    PngImage const* fNotLit;
    PngImage const* fLit;
    PngImage const* fLitDown;
    bool fPressed = false;
};

} // namespace Zorbine
