// Pop-up menus of the consoles (see PopupMenus.h).
#include "setup/PopupMenus.h"

#include "UI/DrawingContext.h"
#include "UI/TextLayout.h"
#include "setup/Controls.h"
#include "setup/ImageNames.h"

#include <algorithm>
#include <cmath>

namespace Zorbine
{
namespace
{
// Draws the consoles' pop-up menus and opens them on a click. Each menu class is both a View,
// which paints and takes clicks, and a DynamicMenu, which holds the items and the current choice.
// PagePopupMenuView leaves its size and look to the skin it owns, and the skin calls back into the
// view for items, font and colour; the other two menus paint themselves from three pictures. A
// click is turned into screen coordinates for PopupSelect, and a choice comes back through
// ItemSelected, which asks for a repaint.
UString OrDash(UString const& text)
{
    return text.empty() ? UString("-", UString::kUTF8Encoding) : text;
}

// Measures with a layout of its own and needs no drawing context, so a menu can be sized before it
// is drawn.
float TextWidth(UString const& text, FontID font, unsigned long size)
{
    std::unique_ptr<TextLayout> layout = TextLayout::Create();
    layout->SetFont(font, size);
    layout->SetText(text);
    return layout->Width();
}

// Left end, middle tiled, right end across the given width.
void DrawThreePart(DrawingContext& context, PngImage const* left, PngImage const* middle,
                   PngImage const* right, float x, float y, float width)
{
    const float lw = ImageWidth(left), rw = ImageWidth(right);
    DrawImageIfAny(context, left, Point{x, y});
    // The middle gets what the ends leave: with ends of 8 and 20 in a width of 100 it covers 72
    // from x + 8. When nothing is left it is skipped.
    if (middle && ImageWidth(middle) > 0 && width - lw - rw > 0)
        context.TileImageHorizontal(middle, Rect{x + lw, y, width - lw - rw, ImageHeight(left)});
    DrawImageIfAny(context, right, Point{x + width - rw, y});
}
} // namespace

std::vector<MenuSlice> PCIMenuMiddleSlices(float viewWidth, float imageWidth)
{
    std::vector<MenuSlice> slices;
    // A view of 120 and a picture of 85 give a step of 50 and the slices {10, 50} and {60, 35},
    // which end at 95, where the right end begins.
    const float step = imageWidth - 35;
    // With a step of zero or less, x would never reach the limit and the loop would not end.
    if (!(step > 0))
        return slices;
    for (float x = 10; x < viewWidth - 25; x += step)
        slices.push_back(MenuSlice{x, std::min(step, viewWidth - 25 - x)});
    return slices;
}

// ---- skins

PCIPopupMenuSkin::PCIPopupMenuSkin(UString const& title, float width)
    : fImage(GetConsoleImage(kPCIMenu)), fTitle(title), fWidth(width)
{
}

// The 16 pixels above the picture hold the title; DoDraw and the view's DoClick count on the same
// 16.
void PCIPopupMenuSkin::CalculateDimensions(PagePopupMenuView* view)
{
    view->SetDimensions(fWidth, 16 + ImageHeight(fImage));
}

void PCIPopupMenuSkin::DoDraw(PagePopupMenuView* view, DrawingContext& context)
{
    const float w = view->GetDimensions().width, h = ImageHeight(fImage), iw = ImageWidth(fImage);
    if (fImage)
    {
        {
            // Every piece is clipped inside its own saved state, so that one clip is undone before
            // the next is set and none cuts off the texts.
            DrawingContext::WithSavedState s(context);
            context.Clip(Rect{0, 16, 10, h});
            context.DrawImage(fImage, Point{0, 16});
        }
        {
            DrawingContext::WithSavedState s(context);
            context.Clip(Rect{w - 25, 16, 25, h});
            // Shifted so that the picture's right edge falls on the view's: with w = 120 and iw =
            // 85 it is drawn at 35, and the clip lets only its last 25 columns through.
            context.DrawImage(fImage, Point{w - iw, 16});
        }
        for (MenuSlice const& slice : PCIMenuMiddleSlices(w, iw))
        {
            DrawingContext::WithSavedState s(context);
            context.Clip(Rect{slice.x, 16, slice.width, h});
            // Drawing at x - 10 puts column 10 of the picture, the first of its middle, on the
            // slice's left edge.
            context.DrawImage(fImage, Point{slice.x - 10, 16});
        }
    }
    context.SetupFont(kFontBoldLocalizable, 12, kRGBAWhite);
    context.DrawString(fTitle, Rect{5, 0, w - 5, 12}, kTextAlignLeft);
    // Font and colour are asked of the view, whose virtual getters fall back on this skin's
    // defaults, so a subclass can change them without a new skin.
    context.SetupFont(view->GetTextFont(), 12, view->GetTextColor());
    context.DrawString(OrDash(view->GetCurrentItemString()), Rect{8, 16, w - 8, h}, kTextAlignLeft);
}

RGBAColor PCIPopupMenuSkin::GetDefaultTextColor()
{
    return RGBAColor{1, 1, 1, 0.75f};
}

FontID PCIPopupMenuSkin::GetDefaultTextFont()
{
    return kFontBoldLocalizable;
}

FireWirePopupMenuSkin::FireWirePopupMenuSkin(UString const& title, float minWidth)
    : fMiddle(GetConsoleImage(kPopMenuC)), fLeft(GetConsoleImage(kPopMenuL)),
      fRight(GetConsoleImage(kPopMenuR)), fTitle(title), fMinWidth(minWidth)
{
}

// Takes the largest of the minimum, the title and the widest item plus 40: a minimum of 93, a
// title of 60 and an item of 70 give 110. Only the items present at the call count, so it has to
// run again after they change.
void FireWirePopupMenuSkin::CalculateDimensions(PagePopupMenuView* view)
{
    float width = std::max(fMinWidth, TextWidth(fTitle, kFontBoldCondensedLocalizable, 11));
    for (unsigned short i = 1; i <= view->GetNumItems(); ++i)
        width = std::max(width, TextWidth(view->GetItemStr(i), kFontBoldCondensed, 11) + 40);
    view->SetDimensions(std::round(width), 16 + ImageHeight(fMiddle));
}

void FireWirePopupMenuSkin::DoDraw(PagePopupMenuView* view, DrawingContext& context)
{
    // Set before anything is drawn, so that the pictures and both texts are dimmed alike.
    if (!view->IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    const float w = view->GetDimensions().width, lh = ImageHeight(fLeft);
    DrawThreePart(context, fLeft, fMiddle, fRight, 0, 16, w);
    context.SetupFont(kFontBoldCondensedLocalizable, 11, RGBAColor{0, 0, 0, 0.85f});
    context.DrawString(fTitle, Rect{0, 0, w, 12}, kTextAlignLeft);
    context.SetupFont(view->GetTextFont(), 11, view->GetTextColor());
    context.DrawString(OrDash(view->GetCurrentItemString()), Rect{8, 16, w - 8, lh}, kTextAlignLeft);
}

RGBAColor FireWirePopupMenuSkin::GetDefaultTextColor()
{
    return RGBAColor{0.33f, 0.66f, 1, 1};
}

FontID FireWirePopupMenuSkin::GetDefaultTextFont()
{
    return kFontBoldCondensed;
}

// ---- skinned menu

PagePopupMenuView::PagePopupMenuView(View* parent, float x, float y, std::unique_ptr<PopupMenuSkin> skin)
    : fSkin(std::move(skin))
{
    // The menu is its own item-selected listener from its construction on (DynamicMenu): a second
    // registration here would tell every choice twice.
    PlaceInView(parent, x, y - 2);
}

PagePopupMenuView::PagePopupMenuView(View* parent, UString const& title, float x, float y, float minWidth)
    : PagePopupMenuView(parent, x, y, std::make_unique<FireWirePopupMenuSkin>(title, minWidth))
{
}

PagePopupMenuView::PagePopupMenuView(View* parent, UString const& title, float x, float y)
    : PagePopupMenuView(parent, title, x, y, 93)
{
}

PagePopupMenuView::~PagePopupMenuView() = default;

// The constructor only places the view. Its size comes from this call, in which the skin calls
// SetDimensions on the view it is handed.
void PagePopupMenuView::CalculateDimensions()
{
    fSkin->CalculateDimensions(this);
}

UString PagePopupMenuView::GetCurrentItemString()
{
    return GetCurrentItemStr();
}

RGBAColor PagePopupMenuView::GetTextColor()
{
    return fSkin->GetDefaultTextColor();
}

FontID PagePopupMenuView::GetTextFont()
{
    return fSkin->GetDefaultTextFont();
}

void PagePopupMenuView::ItemSelected(DynamicMenu* menu, unsigned short, unsigned long)
{
    if (menu == this)
        Inval();
}

void PagePopupMenuView::DoDraw(DrawingContext& context)
{
    fSkin->DoDraw(this, context);
}

void PagePopupMenuView::DoClick(Point const& p, unsigned long, bool)
{
    // Cleared first, so that DidPopUp answers for the latest click alone: a click on the title
    // strip leaves it false.
    fPoppedUp = false;
    if (p.y < 16)
        return;
    fPoppedUp = true;
    // x is 0 rather than the click's x, so that the menu opens at the view's left edge, at the
    // height of the click.
    const Point screen = ViewToScreen(Point{0, p.y});
    PopupSelect(static_cast<long>(screen.x), static_cast<long>(screen.y));
}

// ---- blue menu

BluePopupMenuView::BluePopupMenuView(View* parent, float x, float y, float width)
    : fMiddle(GetConsoleImage(kPopMenuBlueC)), fLeft(GetConsoleImage(kPopMenuBlueL)),
      fRight(GetConsoleImage(kPopMenuBlueR))
{
    PlaceInView(parent, x, y);
    SetDimensions(width, ImageHeight(fMiddle));
    SetupFont(kFontBoldLocalizable, 10, kRGBABlack);
}

BluePopupMenuView::~BluePopupMenuView() = default;

// A switch apart from IsEnabled: turning it off removes the arrow and stops the clicks but does
// not dim the menu.
void BluePopupMenuView::EnablePopup(bool enable)
{
    fPopupEnabled = enable;
    Inval();
}

// A single item leaves nothing to choose. DoDraw and DoClick both ask here, which keeps the arrow
// and the click in step.
bool BluePopupMenuView::CanPopUp()
{
    return fPopupEnabled && IsEnabled() && GetNumItems() >= 2;
}

void BluePopupMenuView::ItemSelected(DynamicMenu* menu, unsigned short, unsigned long)
{
    if (menu == this)
        Inval();
}

void BluePopupMenuView::DoDraw(DrawingContext& context)
{
    if (!IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    Size const s = GetDimensions();
    DrawThreePart(context, fLeft, fMiddle, fRight, 0, 0, s.width);
    if (CanPopUp())
        DrawImageIfAny(context, GetConsoleImage(kMenuPull), Point{s.width - 11, 6});
    context.SetupFont(kFontBoldLocalizable, 10, kRGBABlack);
    context.DrawString(OrDash(GetCurrentItemStr()), Rect{0, 0, s.width, s.height}, kTextAlignCenter);
}

void BluePopupMenuView::DoClick(Point const& p, unsigned long, bool)
{
    if (!CanPopUp())
        return;
    const Point screen = ViewToScreen(Point{0, p.y});
    PopupSelect(static_cast<long>(screen.x), static_cast<long>(screen.y));
}

// ---- two-part menu

MultiMenuView::MultiMenuView(View* parent, float x, float y, float width)
    : fMiddle(GetConsoleImage(kPopMenuBlueC)), fLeft(GetConsoleImage(kPopMenuBlueL)),
      fRight(GetConsoleImage(kPopMenuBlueR))
{
    PlaceInView(parent, x, y);
    SetDimensions(width, ImageHeight(fMiddle));
    SetupFont(kFontBoldLocalizable, 10, kRGBABlack);
}

// Unregisters from the added menus, so that none of them calls a listener that is gone. They are
// held as plain pointers and must still exist at this point.
MultiMenuView::~MultiMenuView()
{
    RemoveAllMenus();
}

void MultiMenuView::EnablePopup(bool enable)
{
    fPopupEnabled = enable;
    Inval();
}

// Every added menu gets one item in this view's own menu, in the same order, so item n belongs to
// fMenus[n - 1]. An item appended in another way would break the pairing.
void MultiMenuView::AddMenu(DynamicMenu* menu, UString const& title, unsigned long value)
{
    // Adding a menu a second time changes nothing, not even its title or value.
    if (std::find(fMenus.begin(), fMenus.end(), menu) != fMenus.end())
        return;
    AppendItem(title, value);
    fMenus.push_back(menu);
    menu->AddMenuItemSelectedListener(this);
    // Item 0 means that nothing is chosen yet; the first menu added then becomes the current one.
    if (GetCurrentItem() == 0)
    {
        SetCurrentItem(1);
        Inval();
    }
}

void MultiMenuView::RemoveAllMenus()
{
    for (DynamicMenu* m : fMenus)
        m->RemoveMenuItemSelectedListener(this);
    fMenus.clear();
}

// Item 2 gives fMenus[1]. The answer is null when nothing is chosen or the list is shorter than
// the item number, so callers must test it.
DynamicMenu* MultiMenuView::GetCurrentSubMenu()
{
    const short item = GetCurrentItem();
    if (item < 1 || static_cast<size_t>(item) > fMenus.size())
        return nullptr;
    return fMenus[static_cast<size_t>(item) - 1];
}

void MultiMenuView::ItemSelected(DynamicMenu* menu, unsigned short, unsigned long)
{
    if (menu == this)
        Inval();
}

void MultiMenuView::DoDraw(DrawingContext& context)
{
    if (!IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    Size const s = GetDimensions();
    DrawThreePart(context, fLeft, fMiddle, fRight, 0, 0, s.width);
    DynamicMenu* sub = GetCurrentSubMenu();
    if (fPopupEnabled && IsEnabled())
    {
        // Each half has its own arrow, 11 pixels before its right edge: at 69 and 149 in a width
        // of 160.
        if (GetNumItems() > 1)
            DrawImageIfAny(context, GetConsoleImage(kMenuPull), Point{s.width / 2 - 11, 6});
        if (sub && sub->GetNumItems() > 1)
            DrawImageIfAny(context, GetConsoleImage(kMenuPull), Point{s.width - 11, 6});
    }
    context.SetupFont(kFontBoldLocalizable, 10, kRGBABlack);
    context.DrawString(OrDash(GetCurrentItemStr()), Rect{0, 0, s.width / 2, s.height}, kTextAlignCenter);
    context.DrawString(OrDash(sub ? sub->GetCurrentItemStr() : UString()),
                       Rect{s.width / 2, 0, s.width / 2, s.height}, kTextAlignCenter);
}

void MultiMenuView::DoClick(Point const& p, unsigned long, bool)
{
    if (!fPopupEnabled || !IsEnabled())
        return;
    const float half = GetDimensions().width / 2;
    // The left half, middle line included, chooses which sub-menu is current; the right half opens
    // that sub-menu itself, with its left edge at the middle.
    if (p.x <= half)
    {
        const Point screen = ViewToScreen(Point{0, p.y});
        PopupSelect(static_cast<long>(screen.x), static_cast<long>(screen.y));
    }
    else if (DynamicMenu* sub = GetCurrentSubMenu(); sub && sub->GetNumItems() > 1)
    {
        const Point screen = ViewToScreen(Point{half, p.y});
        sub->PopupSelect(static_cast<long>(screen.x), static_cast<long>(screen.y));
    }
    Inval();
}

} // namespace Zorbine
