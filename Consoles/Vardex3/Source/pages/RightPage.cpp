/*
 * Joins looked-up labels, draws page titles, and moves or shows a page together with its readout,
 * which may be null.
 */
#include "pages/RightPage.h"

#include "controls/ConsoleSkin.h"

#include "XML/XMLSerializableUtils.h"

UString JoinLookedUp(std::initializer_list<char const*> keys)
{
    UString out;
    bool first = true;
    for (char const* key : keys)
    {
        // The space goes before every key but the first, so a single key gets none and an empty
        // list gives an empty string.
        if (!first)
            out.append(UString(" ", UString::kOneByteEncoding));
        out.append(Zorbine::LookupString(key));
        first = false;
    }
    return out;
}

Zorbine::Point PageTitleOrigin(Zorbine::Rect const& title)
{
    return Zorbine::Point{title.x, title.y - kTitleRaise};
}

void DrawPageTitle(Zorbine::DrawingContext& context, Zorbine::TextLayout* layout, Zorbine::Rect const& title)
{
    if (layout == nullptr)
        return;
    const Zorbine::Point at = PageTitleOrigin(title);
    context.FillRect(Zorbine::Rect{at.x, at.y, layout->Width(), layout->Height()}, kRGBARightBGColor);
    context.DrawTextLayout(layout, at);
}

void MoveRightPage(Zorbine::View& page, Zorbine::View* readout, Zorbine::Point const& p)
{
    if (readout != nullptr)
        readout->MoveTo(p.x + FX::kLCDOffset.x, p.y + FX::kLCDOffset.y);
    // The qualified call bypasses virtual dispatch, so a page's own MoveTo override can use this
    // helper without calling itself again. ShowRightPage does the same.
    page.Zorbine::View::MoveTo(p.x + FX::kRightPageOffset.x, p.y + FX::kRightPageOffset.y);
}

void ShowRightPage(Zorbine::View& page, Zorbine::View* readout, bool show)
{
    if (readout != nullptr)
        readout->ShowHide(show);
    page.Zorbine::View::ShowHide(show);
}
