/*
 * Keeps child views in the order they were appended and deletes them along with the list. A
 * MultiView stacks its pages at the same place and size, so changing page only changes visibility.
 */
#include "UI/ViewList.h"

namespace Zorbine
{

unsigned long ViewList::Append(View* v)
{
    fViews.push_back(v);
    return fViews.size() - 1;
}

unsigned long ViewList::Count()
{
    return fViews.size();
}

View* ViewList::Nth(unsigned long i)
{
    return i < fViews.size() ? fViews[i] : nullptr;
}

void ViewList::DestroySubViews()
{
    // Emptying the member first means a view destructor that reaches back into this list finds no
    // deleted entries.
    std::vector<View*> views;
    views.swap(fViews);
    for (View* v : views)
        delete v;
}

ViewList::~ViewList()
{
    DestroySubViews();
}

MultiView::MultiView(View* parent, Rect const& r, unsigned long)
{
    Rect const s = StandardizeRect(r);
    PlaceInView(parent, s.x, s.y);
    SetDimensions(s.width, s.height);
    ShowHide(true);
}

unsigned long MultiView::Append(View* v)
{
    v->PlaceInView(this, 0, 0);
    v->SetDimensions(GetDimensions());
    return ViewList::Append(v);
}

void MultiView::SetCurrentView(unsigned long n)
{
    for (unsigned long i = 0; i < fViews.size(); ++i)
        fViews[i]->ShowHide(i == n);
}

} // namespace Zorbine
