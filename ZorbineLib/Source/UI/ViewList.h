#pragma once
// An owned list of child views, and a view that shows one of several child pages at a time.
#include "UI/View.h"

#include <vector>

namespace Zorbine
{

class ViewList
{
public:
    ViewList() = default;
    ViewList(ViewList const&) = delete;
    ViewList& operator=(ViewList const&) = delete;

    // Takes the view; its 0-based index.
    virtual unsigned long Append(View* v);
    virtual unsigned long Count();
    // View i, or null when i is not below Count().
    virtual View* Nth(unsigned long i);
    // Deletes every view and empties the list.
    virtual void DestroySubViews();
    virtual ~ViewList();

protected:
    std::vector<View*> fViews;
};

class MultiView : public View, public ViewList
{
public:
    // Placed in parent at the rectangle's origin (negative extents normalised), sized to it, shown.
    MultiView(View* parent, Rect const& r, unsigned long unused);

    // Places the page at (0, 0) with the multi-view's size and takes it.
    unsigned long Append(View* v) override;
    // Shows page n and hides every other (an n past the last hides all).
    void SetCurrentView(unsigned long n);
};

} // namespace Zorbine
