#pragma once
// Rounded group boxes drawn around sets of controls, open at the top where one or two labels sit.
// The outline is first built as a list of steps (start, line, arc), which a test can read, and
// then turned into a framework path.
#include "UI/DrawingContext.h"
#include "UI/Path.h"
#include "UI/UITypes.h"

#include <vector>

struct OutlineStep
{
    enum Kind
    {
        kStart, // a new subpath at p
        kLine,  // a line to p
        kArc    // an arc about p of the radius from angle `from` to angle `to` (radians, increasing)
    };
    Kind kind = kStart;
    Zorbine::Point p;
    float radius = 0;
    float from = 0;
    float to = 0;
};
using OutlineSteps = std::vector<OutlineStep>;

// The steps of a rounded rectangle: one open subpath from the top edge's left end clockwise back
// round to it, moved by half a pixel so that a 1-px line falls on whole pixels.
OutlineSteps RoundRectSteps(Zorbine::Rect const& outer, float radius);
// The same, open at the top from the gap's left edge - 1 to its right edge + 1; no steps when the
// outer rectangle leaves less than the radius beside the gap.
OutlineSteps GroupOutlineSteps(Zorbine::Rect const& outer, Zorbine::Rect const& gap, float radius);
// Around two labels: the gap is their bounding box, and a second subpath draws the top edge
// between them. No steps when the outline around the bounding box has none.
OutlineSteps GroupOutlineSteps(Zorbine::Rect const& outer, Zorbine::Rect const& left,
                               Zorbine::Rect const& right, float radius);
Zorbine::Path PathFromSteps(OutlineSteps const& steps);

Zorbine::Path GenerateRoundRect(Zorbine::Rect const& outer, float radius);
Zorbine::Path GetGroupOutline(Zorbine::Rect const& outer, Zorbine::Rect const& gap, float radius);
Zorbine::Path GetGroupOutline(Zorbine::Rect const& outer, Zorbine::Rect const& left,
                              Zorbine::Rect const& right, float radius);
// Strokes the two-label outline with radius 6, line width 1 in kRGBABlack70.
void DrawGroupOutline(Zorbine::DrawingContext& context, Zorbine::Rect const& outer, Zorbine::Rect const& left,
                      Zorbine::Rect const& right);
