/*
 * Draws text labels and runs the name boxes, each of which hosts an edit field and acts as its
 * client. Navigation keys arrive in FilterTextEditDoTextInput and move the editing to a linked
 * box; the start and end of editing arrive in ActiveStateChanged, which selects the channel strip
 * or makes it save its name. The strip and the neighbours are plain pointers that the box does not
 * own, so they must stay valid while they are set.
 */
#include "channelnames/Controls.h"

#include "channelnames/Strips.h"

#include "UI/DrawingContext.h"
#include "UI/PngImage.h"

#include <cmath>

namespace Zorbine
{

// ---- Label

void Label::SetParams(unsigned long size, FontID font, RGBAColor const& colour)
{
    fFontSize = size;
    Inval();
    fFont = font;
    Inval();
    fColour = colour;
    Inval();
}

void Label::SetColour(RGBAColor const& colour)
{
    fColour = colour;
    Inval();
}

void Label::Init(View* parent, UString const& text, Point p, TextAlignment a)
{
    fParent = parent;
    fText = text;
    fAlignment = a;
    PlaceInView(parent, p);
    // The width is measured here with the current font, so SetParams has to come before Init; a
    // later change of font does not resize the label.
    SetDimensions(StringWidth(), 20);
    ShowHide(true);
    Inval();
}

float Label::StringWidth()
{
    DrawingContext measure;
    measure.SetupFont(fFont, fFontSize, fColour);
    return measure.StringWidth(fText);
}

bool Label::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

void Label::DoDraw(DrawingContext& context)
{
    context.SetupFont(fFont, fFontSize, fColour);
    context.DrawString(fText, GetLocalRect(), fAlignment);
}

// ---- TextEditBox

TextEditBox::~TextEditBox()
{
    // A name being edited is committed as if editing had ended.
    if (fEdit)
        fEdit->Deactivate();
}

void TextEditBox::Init(View* parent, Point const& p, float width, bool noWell)
{
    fParent = parent;
    PlaceInView(parent, p);
    SetDimensions(width, 20);
    fNoWell = noWell;
    std::unique_ptr<OSTextEdit> edit = OSTextEdit::Create(this, true);
    // The new field is created before the old one is ended, so if creating it throws, the box
    // keeps its old field. Deactivating lets a running edit end before the field is replaced.
    if (fEdit)
        fEdit->Deactivate();
    fEdit = std::move(edit);
    Rect const frame = GetRect();
    fEdit->PlaceInView(this, frame.x, frame.y);
    fEdit->SetDimensions(GetDimensions());
    fEdit->SetBackgroundColor(RGBAColor{0.9f, 0.9f, 0.9f, 0});
    fEdit->SetDefaultForegroundColor(RGBAColor{0.25f, 0.7f, 1.0f, 1});
    fEdit->ShowHide(true);
    fEdit->SetFont(kFontBoldCondensedLocalizable, 15); // as the strips' labels
    fEdit->Inval();
    ShowHide(true);
    Inval();
}

void TextEditBox::Resize(float w, float h)
{
    SetDimensions(w, h);
    if (fEdit)
        fEdit->SetDimensions(GetDimensions());
}

void TextEditBox::Activate()
{
    if (!fEdit)
        return;
    fEdit->Activate();
    fEdit->SelectAll();
}

void TextEditBox::Deactivate()
{
    if (fEdit)
        fEdit->Deactivate();
}

void TextEditBox::Enable(bool on)
{
    if (fEdit)
    {
        fEdit->Enable(on);
        fEdit->SetDefaultForegroundColor(RGBAColor{0, 0, 0, 1});
    }
    View::Enable(on);
}

void TextEditBox::LinkNext(TextEditBox* b)
{
    fNext = b;
    if (b)
        b->fPrev = this;
}

bool TextEditBox::FilterTextEditDoTextInput(OSTextEdit*, UString const&, unsigned long modifiers,
                                            unsigned char charCode)
{
    if (charCode != kUpArrow && charCode != kDownArrow && charCode != kTab)
        return true;
    // The keyboard's modifiers only: the platform reports the mouse button's state beside them.
    unsigned long const keys = modifiers & ~kMouseButtonUp;
    // Shift+Tab with the mouse bit set arrives as 0x280; masking out 0x80 leaves 0x200, which
    // matches. Tab with a further modifier beside Shift does not match and moves forward.
    bool const previous = charCode == kUpArrow || (charCode == kTab && keys == kShiftModifier);
    if (TextEditBox* target = previous ? fPrev : fNext)
        target->Activate();
    // The result is the same at an end of the chain, where there is no box to activate.
    return false;
}

void TextEditBox::ActiveStateChanged(OSTextEdit*, bool active)
{
    // Set first, so that the strip finds the new state if it asks IsEditing during the calls
    // below.
    fEditing = active;
    if (fChannelStrip == nullptr)
        return;
    if (active)
        fChannelStrip->Select();
    else
        fChannelStrip->SaveName();
}

bool TextEditBox::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

void TextEditBox::DoDraw(DrawingContext& context)
{
    if (fNoWell)
        return;
    // Leaves 12 units for the two end pieces: a box 120 wide gets a middle of 108 starting at 6. A
    // fraction is rounded up, so a width of 100.5 gives 89.
    float const w = std::ceil(GetLocalRect().width - 12);
    float const wu = w > 0 ? float(unsigned(w)) : 0;
    PngImage const* left = PngImage::GetPngImage("textwelll");
    context.DrawImage(left, Point{0, 0});
    context.TileImageHorizontal(PngImage::GetPngImage("textwellc"), Rect{6, 0, wu, 20});
    context.DrawImage(PngImage::GetPngImage("textwellr"), Point{wu + left->GetWidth(), 0});
}

} // namespace Zorbine
