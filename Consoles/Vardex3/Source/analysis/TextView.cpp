/*
 * Draws single text layouts at a stored offset, as a label that can report clicks and as a button
 * view. In TextView the setters that affect placement change the layout or setting, recompute the
 * offset and then request a redraw, so drawing only reads the result. TextViewButton shares the
 * feature answers and the drawing, but its setters leave the offset as it is. A null layout is
 * tolerated throughout.
 */
#include "analysis/TextView.h"

#include "UI/DrawingContext.h"

namespace
{
// Shared by both views, so they always claim the same features: clicks and transparency, and
// nothing else.
bool LabelFeature(Zorbine::View::ViewFeature feature)
{
    return feature == Zorbine::View::kViewFeatureClicks || feature == Zorbine::View::kViewFeatureTransparent;
}
} // namespace

TextView::TextView() : TextView(Zorbine::TextLayout::Create()) {}

TextView::TextView(std::unique_ptr<Zorbine::TextLayout> layout) : fLayout(std::move(layout)) {}

TextView::~TextView() = default;

bool TextView::SupportsFeature(ViewFeature feature)
{
    return LabelFeature(feature);
}

void TextView::DoDraw(Zorbine::DrawingContext& context)
{
    if (fLayout)
        context.DrawTextLayout(fLayout.get(), fTextOffset);
}

void TextView::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    // The enabled flag is read at each event, so disabling the view silences clicks and releases
    // without removing the client.
    if (fClient != nullptr && fEnabled)
        fClient->DoClick(this, p, modifiers, doubleClick);
}

void TextView::DoMouseUp(unsigned long modifiers)
{
    if (fClient != nullptr && fEnabled)
        fClient->DoMouseUp(this, modifiers);
}

void TextView::RecomputeOffset()
{
    if (!fLayout)
    {
        fTextOffset = Zorbine::Point{0, 0};
        return;
    }
    const float viewWidth = GetRect().width;
    const float textWidth = fLayout->Width();
    // For a view 100 wide and a text 40 wide, x is 30 centred, 60 right-aligned and 0 otherwise. A
    // text wider than the view gets a negative x when centred or right-aligned.
    float x = 0;
    if (fAlignment == Zorbine::kTextAlignCenter)
        x = (viewWidth - textWidth) * 0.5f;
    else if (fAlignment == Zorbine::kTextAlignRight)
        x = viewWidth - textWidth;
    // Shifting by the difference puts the baseline at fFixedAscent whatever the font: with 12
    // fixed and a layout ascent of 9, y is 3.
    const float y = fFixedAscentOn ? fFixedAscent - fLayout->GetAscent() : 0;
    fTextOffset = Zorbine::Point{x, y};
}

void TextView::SetText(UString const& text)
{
    if (!fLayout)
        return;
    // The layout must have the new text before RecomputeOffset measures its width.
    fLayout->SetText(text);
    RecomputeOffset();
    Inval();
}

void TextView::SetTextAndResize(UString const& text)
{
    // The text goes in first so that the view takes the size of the new text, not the old.
    SetText(text);
    AutoSetDimensions();
}

void TextView::SetFont(Zorbine::FontID font, unsigned long size)
{
    if (!fLayout)
        return;
    fLayout->SetFont(font, size);
    RecomputeOffset();
    Inval();
}

void TextView::SetColor(Zorbine::RGBAColor const& color)
{
    // Colour does not change the text's measurements, so the offset stays valid.
    if (fLayout)
        fLayout->SetColor(color);
    Inval();
}

void TextView::SetAlignment(Zorbine::TextAlignment alignment)
{
    fAlignment = alignment;
    RecomputeOffset();
    Inval();
}

void TextView::ManualSetAscent(bool on, float ascent)
{
    // With the switch off the ascent is still stored, but RecomputeOffset uses 0 for y.
    fFixedAscentOn = on;
    fFixedAscent = ascent;
    RecomputeOffset();
    Inval();
}

void TextView::AutoSetDimensions()
{
    // Only left-aligned text has an x that does not depend on the view's width, so resizing leaves
    // its offset correct. Other alignments keep their size.
    if (fLayout && fAlignment == Zorbine::kTextAlignLeft)
        SetDimensions(fLayout->Width(), fLayout->Height());
}

// ---- TextViewButton

TextViewButton::TextViewButton() : TextViewButton(Zorbine::TextLayout::Create()) {}

TextViewButton::TextViewButton(std::unique_ptr<Zorbine::TextLayout> layout) : fLayout(std::move(layout)) {}

TextViewButton::~TextViewButton() = default;

bool TextViewButton::SupportsFeature(ViewFeature feature)
{
    return LabelFeature(feature);
}

void TextViewButton::DoDraw(Zorbine::DrawingContext& context)
{
    if (fLayout)
        context.DrawTextLayout(fLayout.get(), fTextOffset);
}

void TextViewButton::SetText(UString const& text)
{
    if (fLayout)
        fLayout->SetText(text);
    // Requested even without a layout, unlike TextView's SetText, which returns early.
    Inval();
}

void TextViewButton::SetFont(Zorbine::FontID font, unsigned long size)
{
    if (fLayout)
        fLayout->SetFont(font, size);
    Inval();
}

void TextViewButton::SetColor(Zorbine::RGBAColor const& color)
{
    if (fLayout)
        fLayout->SetColor(color);
    Inval();
}
