/*
 * Fills a pane's background with one colour, either through the drawing context in the pane's own
 * coordinates, hence from (0, 0), or straight into its bitmap.
 */
#include "graph/GraphBkgd.h"

#include "graph/GraphPane.h"

#include "analysis/Bmp.h"
#include "controls/ConsoleSkin.h"

void SolidGraphBkgd::DrawBkgd(GraphPane* pane, Zorbine::DrawingContext& context)
{
    Zorbine::Rect frame = pane->GetRect();
    context.FillRect(Zorbine::Rect{0, 0, frame.width, frame.height}, fColour);
}

void SolidGraphBitmapBkgd::DrawBkgd(GraphPane*, Bmp* bitmap)
{
    if (bitmap == nullptr)
        return;
    if (fColour == kRGBABlack)
        bitmap->Clear();
    else
        bitmap->Clear(fColour);
}
