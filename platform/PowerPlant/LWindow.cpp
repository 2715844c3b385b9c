/*
 * Keeps one process-wide list of windows in front-to-back order and works out from it which window
 * is active, which lies under a point and which are shown. Refresh points the shared
 * sDrawingWindow at one window and runs its Draw; UDrawing calls made meanwhile append operations
 * to that window's record, stamped with the current text traits. The platform code later compares
 * and replays that record. Text sizes and screens are also process-wide, with built-in defaults
 * until something is set.
 */
#include "PowerPlant/LWindow.h"

#include <algorithm>

#include "PowerPlant/LStream.h"

namespace
{
// The list holds plain pointers and owns nothing: both constructors add a window and the
// destructor takes it out. Being local to the function, it is built on first use.
std::vector<LWindow*>& Desktop() // every window, front to back
{
    static std::vector<LWindow*> sWindows;
    return sWindows;
}
LWindow* sDrawingWindow = nullptr;
SInt16 sPortTraits = 0;
std::vector<std::pair<SInt16, SInt16>>& TraitsTable()
{
    static std::vector<std::pair<SInt16, SInt16>> sTable;
    return sTable;
}
std::vector<Rect>& ScreenList()
{
    static std::vector<Rect> sScreens;
    return sScreens;
}
bool IsFloating(const LWindow* w)
{
    return w->GetWindowClass() == kPP_FloatingWindowClass;
}
} // namespace

// The bounds are split: the pane gets only the size, while the corner goes to mGlobalLeft and
// mGlobalTop. Bounds from left 100 to right 500 give a pane 400 wide at 100.
LWindow::LWindow(UInt32 windowClass, UInt32 attributes, SInt16 kind, const Rect& b, LCommander* super)
    : LView(0, 0, 0, b.right - b.left, b.bottom - b.top), LCommander(super), mWindowClass(windowClass),
      mAttributes(attributes), mKind(kind), mGlobalLeft(b.left), mGlobalTop(b.top)
{
    LPane::Hide();
    Desktop().push_back(this);
}

LWindow::LWindow(LStream* s)
    : LView(s->ReadSInt16("id"), 0, 0, 0, 0), mWindowClass(kPP_DocumentWindowClass), mAttributes(0), mKind(8)
{
    mTitle = s->ReadText("title");
    mGlobalLeft = s->ReadNumber("left", -32768, 32767);
    mGlobalTop = s->ReadNumber("top", -32768, 32767);
    // Width is read in its own statement because two reads inside one argument list could run in
    // either order.
    SInt32 width = s->ReadNumber("width", 0, 32767);
    ResizeFrameTo(width, s->ReadNumber("height", 0, 32767));
    // A window laid out as visible has no platform window yet; UpdatePlatformWindows makes it on
    // its next pass.
    if (!s->ReadBool("visible"))
        LPane::Hide();
    Desktop().push_back(this);
    NormalizeWindowOrder();
}

LWindow::~LWindow()
{
    // The platform window goes first, since its event handlers hold this object's pointer.
    DisposeMacWindow();
    auto& d = Desktop();
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
    if (sDrawingWindow == this)
        sDrawingWindow = nullptr;
}

void LWindow::GetGlobalBounds(Rect& r) const
{
    CalcPortFrameRect(r);
    r.left = short(r.left + mGlobalLeft);
    r.right = short(r.right + mGlobalLeft);
    r.top = short(r.top + mGlobalTop);
    r.bottom = short(r.bottom + mGlobalTop);
}

void LWindow::MoveWindowTo(SInt32 left, SInt32 top)
{
    mGlobalLeft = left;
    mGlobalTop = top;
    // Without a platform window the stored corner is enough, as ShowMacWindow places the new
    // window from it. The last argument, false, leaves the stacking order alone.
    if (mMacWindow)
        MoveWindow(mMacWindow, short(left), short(top), false);
}

void LWindow::Show()
{
    LPane::Show();
    ShowMacWindow();
}

void LWindow::Hide()
{
    LPane::Hide();
    if (mMacWindow)
        HideWindow(mMacWindow);
}

void LWindow::Select()
{
    auto& d = Desktop();
    // Moving to the very front and then normalizing puts the window first in its own layer. With
    // floating F and documents A and B, selecting B gives B, F, A and then F, B, A.
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
    d.insert(d.begin(), this);
    NormalizeWindowOrder();
    if (mMacWindow)
        SelectWindow(mMacWindow);
}

bool LWindow::IsWindowActive() const
{
    if (!IsVisible())
        return false;
    if (IsFloating(this))
        return true;
    // The first shown document window settles the answer; hidden windows ahead of it are passed
    // over.
    for (LWindow* w : Desktop())
        if (w->IsVisible() && !IsFloating(w))
            return w == this;
    return false;
}

void LWindow::Refresh()
{
    mDrawing.clear();
    // The previous target is put back afterwards, so a Refresh nested in another window's Draw
    // does not end the outer recording.
    LWindow* previous = sDrawingWindow;
    sDrawingWindow = this;
    Draw();
    sDrawingWindow = previous;
}

std::vector<LWindow*> LWindow::GetWindowList()
{
    std::vector<LWindow*> shown;
    for (LWindow* w : Desktop())
        if (w->IsVisible())
            shown.push_back(w);
    return shown;
}

SInt16 LWindow::FindWindowAt(Point global, LWindow** outWindow)
{
    *outWindow = nullptr;
    // The list runs front to back, so the first window hit is the topmost one at that point.
    for (LWindow* w : GetWindowList())
    {
        Rect port;
        w->GetGlobalBounds(port);
        if (PP_PointInRect(global, port))
        {
            *outWindow = w;
            // With a port ending at right 400 and bottom 300, the grow box takes h from 385 and v
            // from 285.
            bool grow = (w->mAttributes & kPP_ResizableAttribute) && global.h >= port.right - kGrowBoxSize &&
                        global.v >= port.bottom - kGrowBoxSize;
            return grow ? kPP_InGrow : kPP_InContent;
        }
        // Rect is ordered top, left, bottom, right. A port top of 100 gives a title strip covering
        // rows 78 to 99.
        Rect title{short(port.top - kTitleBarHeight), port.left, port.top, port.right};
        if (!IsFloating(w) && PP_PointInRect(global, title))
        {
            *outWindow = w;
            return kPP_InDrag;
        }
    }
    return kPP_InDesk;
}

const std::vector<LWindow*>& LWindow::GetAllWindows()
{
    return Desktop();
}

void LWindow::NormalizeWindowOrder()
{
    auto& d = Desktop();
    // The partition must be stable, or windows within a layer would change places.
    std::stable_partition(d.begin(), d.end(), IsFloating);
}

void UDrawing::FillRect(const Rect& r, const RGBColor& color)
{
    // Outside a Refresh there is no target window and the call is dropped.
    if (sDrawingWindow)
        sDrawingWindow->mDrawing.push_back({LDrawOp::kFillRect, r, color, {}, sPortTraits});
}

void UDrawing::Line(SInt16 h1, SInt16 v1, SInt16 h2, SInt16 v2, const RGBColor& color)
{
    if (sDrawingWindow)
        sDrawingWindow->mDrawing.push_back({LDrawOp::kLine, Rect{v1, h1, v2, h2}, color, {}, sPortTraits});
}

void UDrawing::TextBox(const std::string& text, const Rect& r, bool alignLeft)
{
    if (sDrawingWindow)
        sDrawingWindow->mDrawing.push_back(
            {LDrawOp::kText, r, RGBColor{0, 0, 0}, text, sPortTraits, alignLeft});
}

void UDrawing::FrameRect(const Rect& r, const RGBColor& color)
{
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    // The rectangle's right and bottom are exclusive but a line includes both ends, so a rectangle
    // from 0 to 10 is framed at 0 and 9.
    const SInt16 right = SInt16(r.right - 1), bottom = SInt16(r.bottom - 1);
    Line(r.left, r.top, right, r.top, color);
    Line(right, r.top, right, bottom, color);
    Line(right, bottom, r.left, bottom, color);
    Line(r.left, bottom, r.left, r.top, color);
}

void UDrawing::Picture(const std::string& path, const Rect& r, bool scaled)
{
    if (sDrawingWindow)
        sDrawingWindow->mDrawing.push_back(
            {scaled ? LDrawOp::kIcon : LDrawOp::kPicture, r, RGBColor{0, 0, 0}, path, sPortTraits});
}

void UTextTraits::SetTraitsSize(SInt16 traitsID, SInt16 size)
{
    auto& t = TraitsTable();
    for (auto& entry : t)
        if (entry.first == traitsID)
        {
            entry.second = size;
            return;
        }
    t.emplace_back(traitsID, size);
}

void UTextTraits::SetPortTextTraits(SInt16 traitsID)
{
    sPortTraits = traitsID;
}

SInt16 UTextTraits::GetPortTextTraits()
{
    return sPortTraits;
}

SInt16 UTextTraits::GetTraitsSize(SInt16 traitsID)
{
    SInt16 size = 12;
    // ID 0 keeps the default of 12 even if the table has an entry for it.
    for (const auto& entry : TraitsTable())
        if (entry.first == traitsID && traitsID != 0)
            size = entry.second;
    return size;
}

void UTextTraits::MeasureLine(const std::string& text, SInt16& outWidth, SInt16& outHeight)
{
    const SInt16 size = GetTraitsSize(sPortTraits);
    // Size 9 advances (9 + 1) / 2 = 5 per char, so three chars measure 15 wide and 13 high.
    outWidth = SInt16(text.size() * ((size + 1) / 2));
    outHeight = SInt16(size + 4);
}

std::vector<Rect> UScreens::GetScreens()
{
    if (!ScreenList().empty())
        return ScreenList();
    Rect main{0, 0, 768, 1024};
    GetAvailableWindowPositioningBounds(GetMainDevice(), &main);
    return {main};
}

void UScreens::SetScreens(const std::vector<Rect>& screens)
{
    ScreenList() = screens;
}

Rect UScreens::FindScreenFor(const Rect& r)
{
    const std::vector<Rect> screens = GetScreens();
    Rect best = screens.front();
    long bestArea = 0;
    // The strict comparison keeps the earlier screen on a tie, and the first when nothing
    // overlaps. For screens spanning 0 to 1000 and 1000 to 2000, a rectangle from 900 to 1300, 100
    // high, overlaps by 10000 and 30000, so the second wins.
    for (const Rect& s : screens)
        if (long a = PP_Area(PP_Intersect(s, r)); a > bestArea)
        {
            best = s;
            bestArea = a;
        }
    return best;
}
