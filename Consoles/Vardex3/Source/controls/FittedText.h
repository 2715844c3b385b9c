#pragma once
// A text drawn in a place too narrow for it: a name of up to 32 characters in a readout's line.
#include "controls/ControlCanvas.h"

#include "UI/TextLayout.h"

#include <cmath>
#include <memory>
#include <vector>

// The width of a text on one line, left-aligned in the font and size given: laid out once and kept
// for the few texts drawn lately (a readout's names change seldom, it is drawn every frame).
inline float FittedTextWidth(UString const& text, Zorbine::FontID font, unsigned long points)
{
    struct Measured
    {
        UString text;
        Zorbine::FontID font;
        unsigned long points;
        float width;
    };
    constexpr size_t kKept = 16;
    thread_local std::vector<Measured> kept;
    for (Measured const& m : kept)
        if (m.font == font && m.points == points && m.text == text)
            return m.width;
    std::unique_ptr<Zorbine::TextLayout> layout = Zorbine::TextLayout::Create();
    layout->SetFont(font, points);
    layout->SetAlignment(Zorbine::kTextAlignLeft);
    layout->SetText(text);
    const float width = layout->Width();
    if (kept.size() >= kKept)
        kept.erase(kept.begin());
    kept.push_back(Measured{text, font, points, width});
    return width;
}

// Draws a text left-aligned in its place, in the font, size and colour given, as DrawString does;
// a text wider than the place ends in an ellipsis at the place's right edge instead of running on
// over what lies beside it.
inline void DrawStringFitted(ControlCanvas& canvas, UString const& text, Zorbine::Rect const& r,
                             Zorbine::FontID font, unsigned long points, Zorbine::RGBAColor const& colour)
{
    canvas.SetupFont(font, points, colour);
    if (text.empty() || FittedTextWidth(text, font, points) <= r.width)
    {
        canvas.DrawString(text, r, Zorbine::kTextAlignLeft);
        return;
    }
    std::unique_ptr<Zorbine::TextLayout> layout = Zorbine::TextLayout::Create();
    layout->SetFont(font, points);
    layout->SetColor(colour);
    layout->SetAlignment(Zorbine::kTextAlignLeft);
    layout->SetText(text);
    layout->SetLineLength(r.width);
    layout->SetTruncate(Zorbine::kTextTruncateEnd);
    // The baseline where DrawString puts it: centred vertically by the ascent.
    const double ascent = layout->GetAscent();
    const double baseline = std::floor(double(r.y + r.height) - (r.height - ascent) * 0.5) - 1;
    canvas.DrawTextLayout(layout.get(), Zorbine::Point{r.x, static_cast<float>(baseline - ascent)});
}
