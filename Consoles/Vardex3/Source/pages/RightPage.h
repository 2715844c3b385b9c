#pragma once
// What the right-hand effects pages share: each is a page view with a readout view laid over the
// console's display area, both placed and shown together; titles drawn one pixel above their
// rectangles on a patch of the page's grey; labels made of looked-up keys.
#include "UI/DrawingContext.h"
#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <initializer_list>

// Titles are drawn one pixel above their rectangles.
constexpr float kTitleRaise = 1;

// Looked-up keys joined by one space.
UString JoinLookedUp(std::initializer_list<char const*> keys);
// Where a title's layout is drawn: its rectangle's origin raised by one pixel.
Zorbine::Point PageTitleOrigin(Zorbine::Rect const& title);
// Masks the background under a title with the page's grey, then draws the title.
void DrawPageTitle(Zorbine::DrawingContext& context, Zorbine::TextLayout* layout, Zorbine::Rect const& title);
// The readout (if any) to p + the display offset, the page to p + the right-hand page offset.
void MoveRightPage(Zorbine::View& page, Zorbine::View* readout, Zorbine::Point const& p);
// Shows or hides the readout (if any), then the page.
void ShowRightPage(Zorbine::View& page, Zorbine::View* readout, bool show);
