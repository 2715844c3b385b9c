/*
 * Keeps the tree of panes and answers questions about it by walking: upwards for the window, the
 * port frame, visibility and enabling, downwards for drawing, hit tests and searches by ID. A view
 * owns its sub-panes, and the parent's list and the child's mSuperView are changed together.
 */
#include "PowerPlant/LPane.h"

#include <algorithm>

#include "PowerPlant/LStream.h"
#include "PowerPlant/LWindow.h"

LPane* LPane::sLastPaneMoused = nullptr;

LPane::LPane(PaneIDT id, SInt32 left, SInt32 top, SInt32 width, SInt32 height)
    : mPaneID(id), mLeft(left), mTop(top), mWidth(width), mHeight(height)
{
}

// The members are initialised in the order they are declared, which is the order of the fields;
// moving a declaration would make the stream reads fail.
LPane::LPane(LStream* s)
    : mPaneID(s->ReadSInt16("id")), mLeft(s->ReadNumber("left", -32768, 32767)),
      mTop(s->ReadNumber("top", -32768, 32767)), mWidth(s->ReadNumber("width", 0, 32767)),
      mHeight(s->ReadNumber("height", 0, 32767)), mVisible(s->ReadBool("visible")),
      mEnabled(s->ReadBool("enabled"))
{
}

LPane::~LPane()
{
    if (sLastPaneMoused == this)
        sLastPaneMoused = nullptr;
    if (mSuperView)
        mSuperView->RemoveSubPane(this);
}

LWindow* LPane::GetWindow() const
{
    // The topmost pane is the window, or the result is null when the tree is not inside one.
    const LPane* p = this;
    while (p->mSuperView)
        p = p->mSuperView;
    return const_cast<LWindow*>(dynamic_cast<const LWindow*>(p));
}

void LPane::CalcPortFrameRect(Rect& r) const
{
    // A pane at left 10 in a view at left 20 of the window gets 30; the topmost pane adds nothing,
    // so a window starts at 0, 0.
    SInt32 left = 0, top = 0;
    // The window's own frame is its port; the panes inside add up their offsets.
    for (const LPane* p = this; p->mSuperView; p = p->mSuperView)
    {
        left += p->mLeft;
        top += p->mTop;
    }
    r = Rect{short(top), short(left), short(top + mHeight), short(left + mWidth)};
}

void LPane::PortToGlobalPoint(Point& p) const
{
    if (LWindow* w = GetWindow())
    {
        p.h = short(p.h + w->GetGlobalLeft());
        p.v = short(p.v + w->GetGlobalTop());
    }
}

void LPane::GlobalToPortPoint(Point& p) const
{
    if (LWindow* w = GetWindow())
    {
        p.h = short(p.h - w->GetGlobalLeft());
        p.v = short(p.v - w->GetGlobalTop());
    }
}

void LPane::MoveBy(SInt32 dh, SInt32 dv)
{
    mLeft += dh;
    mTop += dv;
}

void LPane::ResizeFrameTo(SInt32 width, SInt32 height)
{
    mWidth = std::max<SInt32>(0, width);
    mHeight = std::max<SInt32>(0, height);
}

bool LPane::IsVisible() const
{
    for (const LPane* p = this; p; p = p->mSuperView)
        if (!p->mVisible)
            return false;
    return true;
}

bool LPane::IsEnabled() const
{
    for (const LPane* p = this; p; p = p->mSuperView)
        if (!p->mEnabled)
            return false;
    return true;
}

bool LPane::IsActive() const
{
    LWindow* w = GetWindow();
    return w && w->IsWindowActive();
}

void LPane::Click(const EventRecord& event, Point portPoint)
{
    EventRecord copy = event;
    // Attachments run even for a disabled pane, and one that disables the pane still stops
    // ClickSelf.
    if (ExecuteAttachments(msg_Click, &copy) && IsEnabled())
        ClickSelf(event, portPoint);
}

void LPane::Draw()
{
    if (!IsVisible())
        return;
    // Own content, then attachments, then sub-panes in list order, so later panes cover earlier
    // ones, as the hit test expects.
    DrawSelf();
    Rect frame;
    CalcPortFrameRect(frame);
    ExecuteAttachments(msg_DrawOrPrint, &frame);
    if (auto* view = dynamic_cast<LView*>(this))
        for (LPane* sub : view->GetSubPanes())
            sub->Draw();
}

LView::~LView()
{
    // The list is emptied and each pane unlinked before its delete, so ~LPane does not call back
    // into this half-destroyed view.
    std::vector<LPane*> subs;
    subs.swap(mSubPanes);
    for (LPane* p : subs)
    {
        p->mSuperView = nullptr;
        delete p;
    }
}

void LView::AddSubPane(LPane* pane)
{
    if (!pane || pane == this)
        return;
    // Keeps a pane in one list at a time; adding it again to the same view moves it to the top.
    if (pane->mSuperView)
        pane->mSuperView->RemoveSubPane(pane);
    mSubPanes.push_back(pane);
    pane->mSuperView = this;
}

void LView::RemoveSubPane(LPane* pane)
{
    auto it = std::find(mSubPanes.begin(), mSubPanes.end(), pane);
    if (it == mSubPanes.end())
        return;
    // Nothing is deleted here: the caller now owns the pane.
    mSubPanes.erase(it);
    pane->mSuperView = nullptr;
}

LPane* LView::FindPaneByID(PaneIDT id)
{
    if (GetPaneID() == id)
        return this;
    for (LPane* p : mSubPanes)
    {
        if (p->GetPaneID() == id)
            return p;
        if (auto* v = dynamic_cast<LView*>(p))
            if (LPane* found = v->FindPaneByID(id))
                return found;
    }
    return nullptr;
}

LPane* LView::FindDeepestSubPaneAt(Point portPoint)
{
    // The panes placed last lie on top: search from the end.
    for (auto it = mSubPanes.rbegin(); it != mSubPanes.rend(); ++it)
    {
        LPane* p = *it;
        Rect r;
        p->CalcPortFrameRect(r);
        // A view that misses the point is not searched, so sub-panes reaching outside its frame
        // get no hits there.
        if (!p->IsVisible() || !PP_PointInRect(portPoint, r))
            continue;
        if (auto* v = dynamic_cast<LView*>(p))
            if (LPane* deeper = v->FindDeepestSubPaneAt(portPoint))
                return deeper;
        return p;
    }
    return nullptr;
}
