// Panes and views: the tree of rectangles a window is made of. A pane's frame is kept in its
// super view's coordinates; "port" coordinates are those of its window's content, and the window
// places its port on the screen ("global" coordinates). Panes are found by their pane IDs.
#pragma once

#include <string>
#include <vector>

#include "PowerPlant/LAttachment.h"
#include "PowerPlant/PP_Types.h"

class LStream;
class LView;
class LWindow;

class LPane : public LAttachable
{
public:
    LPane(PaneIDT id, SInt32 left, SInt32 top, SInt32 width, SInt32 height);
    // Fields: id, left, top, width, height, visible, enabled.
    explicit LPane(LStream* stream);
    // Takes itself out of its super view (and out of the record of the pane under the mouse).
    ~LPane() override;

    PaneIDT GetPaneID() const { return mPaneID; }
    void SetPaneID(PaneIDT id) { mPaneID = id; }
    LView* GetSuperView() const { return mSuperView; }
    LWindow* GetWindow() const;

    // The frame in port coordinates, and the conversions of a point between port and screen.
    void CalcPortFrameRect(Rect& outRect) const;
    void PortToGlobalPoint(Point& ioPoint) const;
    void GlobalToPortPoint(Point& ioPoint) const;
    void MoveBy(SInt32 dh, SInt32 dv);
    void ResizeFrameTo(SInt32 width, SInt32 height);

    void Show() { mVisible = true; }
    void Hide() { mVisible = false; }
    bool IsVisible() const; // shown, and so are its super views
    void Enable() { mEnabled = true; }
    void Disable() { mEnabled = false; }
    bool IsEnabled() const; // enabled, and so are its super views
    bool IsActive() const;  // its window is the active one (or a floating window)

    virtual SInt32 GetValue() const { return 0; }
    virtual void SetValue(SInt32) {}
    virtual std::string GetDescriptor() const { return {}; }
    virtual void SetDescriptor(const std::string&) {}

    // A mouse-down in the pane: its attachments see msg_Click first and may stop ClickSelf.
    void Click(const EventRecord& event, Point portPoint);
    virtual void MouseEnter(Point, const EventRecord&) {}
    virtual void MouseLeave() {}
    virtual void MouseWithin(Point, const EventRecord&) {}
    // Called once the whole layout the pane came from is built.
    virtual void FinishCreate() {}
    void Draw();

    // The last pane the mouse was over (kept by the mouse tracker).
    static LPane* GetLastPaneMoused() { return sLastPaneMoused; }
    static void SetLastPaneMoused(LPane* pane) { sLastPaneMoused = pane; }

protected:
    virtual void ClickSelf(const EventRecord&, Point) {}
    virtual void DrawSelf() {}

private:
    friend class LView;
    PaneIDT mPaneID;
    SInt32 mLeft, mTop, mWidth, mHeight;
    bool mVisible = true;
    bool mEnabled = true;
    LView* mSuperView = nullptr;
    static LPane* sLastPaneMoused;
};

class LView : public LPane
{
public:
    using LPane::LPane;
    // Deletes the sub-panes.
    ~LView() override;

    // The view takes ownership and the sub-pane is placed by its frame; from any former view.
    void AddSubPane(LPane* pane);
    void RemoveSubPane(LPane* pane);
    const std::vector<LPane*>& GetSubPanes() const { return mSubPanes; }
    // This view or a pane inside it (depth first) with that ID, or null.
    LPane* FindPaneByID(PaneIDT id);
    // The deepest shown sub-pane containing the port point, or null when none does.
    LPane* FindDeepestSubPaneAt(Point portPoint);

private:
    std::vector<LPane*> mSubPanes;
};
