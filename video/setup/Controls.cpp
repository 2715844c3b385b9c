// Knobs, radio groups, check and pair buttons, and the console section (see Controls.h).
#include "setup/Controls.h"

#include "UI/DrawingContext.h"
#include "UI/Path.h"
#include "XML/XMLSerializableUtils.h"
#include "setup/ImageNames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Zorbine
{

RGBAColor const kRGBAWhite{1, 1, 1, 1};
RGBAColor const kRGBABlack{0, 0, 0, 1};
RGBAColor const kRGBATransparent{0, 0, 0, 0};
RGBAColor const kRGBABlueText{0.54f, 0.86f, 0.96f, 1};
RGBAColor const kNumericFieldOutline{1, 1, 1, 0.5f};
RGBAColor const kNumericFieldGlare{1, 1, 1, 0.11f};

namespace
{
RGBAColor const kDarkLabel{0, 0, 0, 0.85f};

// The point is in the coordinates of the view's parent, because GetRect includes the view's
// position. Right and bottom edges are excluded, so two buttons that touch never both claim the
// point on their shared edge.
bool Inside(View const& v, Point const& p)
{
    Rect const r = v.GetRect();
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// The point is relative to the view's own top left corner, so only its size matters. Use Inside
// when the point is in the parent's coordinates.
bool InsideLocal(View const& v, Point const& p)
{
    Size const s = v.GetDimensions();
    return p.x >= 0 && p.y >= 0 && p.x < s.width && p.y < s.height;
}

// Called before anything is drawn, because the alpha affects only the drawing that follows. The
// radio and bank buttons dim by their owner's state instead of their own.
void DimWhenDisabled(View const& v, DrawingContext& context)
{
    if (!v.IsEnabled())
        context.SetAlpha(kDisabledAlpha);
}

UString TwoDecimals(float value)
{
    char text[32];
    // snprintf rounds, so 0.456 becomes "0.46". It also stops at the buffer's end, so a huge value
    // is cut short rather than written past it.
    std::snprintf(text, sizeof text, "%.2f", value);
    return UString(text, UString::kUTF8Encoding);
}
} // namespace

// Maps the value's place in its range to a frame from 4 to 61, truncating the fraction. In the
// range 0 to 1, the value 0 gives 4, 0.5 gives 32.5 and so 32, and 1 gives 61.
int PCIKnobFrame(float value, float minimum, float maximum)
{
    // Guards the division below against an empty or reversed range. Written as a negation, it also
    // catches bounds that are NaN.
    if (!(maximum > minimum))
        return 4;
    const float clamped = std::clamp(value, minimum, maximum);
    const int n = static_cast<int>((clamped - minimum) / (maximum - minimum) * 57.0f + 4.0f);
    return std::clamp(n, 4, 61);
}

// ---- FireWire knob

KnobView::KnobView(View* parent, UString const& label, float x, float y)
    : fBody(GetConsoleImage(kKnobBody)), fGlare(GetConsoleImage(kKnobGlare)), fLit(GetConsoleImage(kKnobLit)),
      fLabel(TextLayout::Create())
{
    fLabel->SetText(label);
    fLabel->SetFont(kFontBoldCondensedLocalizable, 11);
    fLabel->SetColor(kDarkLabel);
    PlaceInView(parent, x, y);
    // Text and font are set before this point because the size is measured from the label. The
    // view is as wide as the wider of body and label, and the label's height is added below the
    // body.
    SetDimensions(std::max(ImageWidth(fBody), fLabel->Width()), ImageHeight(fBody) + fLabel->Height());
    SetupFont(kFontBoldCondensedLocalizable, 11, RGBAColor{0.13f, 0.48f, 0.84f, 1});
    ShowHide(true);
}

KnobView::~KnobView() = default;

// A value outside 0 to 1 is dropped, not clamped: 1.2 leaves the old value in place. ValueChanged
// is not called, so code that sets the knob does not get its own change reported back.
void KnobView::SetValue(float value)
{
    if (value < 0 || value > 1 || value == fValue)
        return;
    fValue = value;
    Inval();
}

void KnobView::DoMouseWheel(unsigned long, long, long) {}

UString KnobView::ValueToString(float value)
{
    return TwoDecimals(value);
}

// Does nothing here. A double click or a drag calls it after fValue has been updated, even when
// the value came out the same, for instance while dragging on against an end stop.
void KnobView::ValueChanged(float) {}

bool KnobView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition ||
           feature == kViewFeatureTransparent;
}

void KnobView::DoClick(Point const& p, unsigned long, bool doubleClick)
{
    // Only this square around the dial reacts. A press on the label or the number clears
    // fTracking, so the drag and release that follow are ignored.
    const bool inDial = p.x >= 10 && p.x <= 45 && p.y >= 10 && p.y <= 45;
    if (!inDial)
    {
        fTracking = false;
        return;
    }
    if (doubleClick)
    {
        // The reset is complete at the press. Tracking stays off, so moving the mouse before the
        // release cannot change the default again, and the release does not show a mouse that was
        // never hidden.
        fTracking = false;
        fValue = fDefaultValue;
        ValueChanged(fValue);
        Inval();
        return;
    }
    fTracking = true;
    // Paired with ShowMouse(true) in DoMouseUp, which runs only when fTracking is set. Any new
    // path that clears fTracking during a drag must show the mouse itself.
    ShowMouse(false);
}

void KnobView::DoTrack(Point const& delta, unsigned long)
{
    if (!fTracking)
        return;
    // Dragging right or up raises the value by 0.01 per unit, so the full range takes 100 units.
    // From 0.5, a delta of (5, -10) gives 0.5 + 0.05 + 0.10 = 0.65.
    fValue = std::clamp(fValue + 0.01f * delta.x - 0.01f * delta.y, 0.0f, 1.0f);
    ValueChanged(fValue);
    Inval();
}

void KnobView::DoMouseUp(unsigned long)
{
    if (fTracking)
        ShowMouse(true);
    fTracking = false;
}

void KnobView::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*this, context);
    DrawImageIfAny(context, fBody, Point{0, 0});
    context.DrawString(ValueToString(fValue), Rect{48, 33, 45, 14}, kTextAlignCenter);
    DrawImageIfAny(context, fGlare, Point{46, 33});
    context.DrawTextLayout(fLabel.get(), Point{0, ImageHeight(fBody)});
    if (fLit)
    {
        // Keeps the clip and the alpha below from outlasting this block.
        DrawingContext::WithSavedState saved(context);
        Path arc;
        const Point centre{27, 26};
        const float start = static_cast<float>(-5 * M_PI / 4);
        // The subpath starts at the centre so that the arc closes into a pie wedge, which then
        // clips the lit image. The wedge begins at -225 degrees, at the lower left, and sweeps 270
        // degrees at full value. At 0.5 it sweeps 135 and ends at -90, straight up.
        arc.CreateSubpath(centre);
        arc.AddArc(27, centre, start, start + static_cast<float>(1.5 * M_PI) * fValue);
        arc.CloseSubpath();
        context.Clip(arc);
        // The lit ring also brightens with the value: alpha is 0.5 at the bottom, 0.75 at 0.5 and
        // 1 at the top, scaled down again when the knob is disabled.
        context.SetAlpha((IsEnabled() ? 1.0f : kDisabledAlpha) * (0.5f + 0.5f * fValue));
        context.DrawImage(fLit, Point{3, 2});
    }
}

// ---- PCI knob

PCIKnobView::PCIKnobView(View* parent, float x, float y) : fIndicators(GetConsoleImage(kKnobIndicators))
{
    PlaceInView(parent, x, y);
    SetDimensions(44, 50);
    SetupFont(kFontBoldLocalizable, 11, RGBAColor{1, 0.65f, 0, 1});
    ShowHide(true);
}

// Like KnobView::SetValue, but checked against fMinimum and fMaximum. Values outside them are
// ignored and ValueChanged is not called.
void PCIKnobView::SetValue(float value)
{
    if (value < fMinimum || value > fMaximum || value == fValue)
        return;
    fValue = value;
    Inval();
}

void PCIKnobView::DoMouseWheel(unsigned long, long, long) {}

UString PCIKnobView::ValueToString(float value)
{
    return TwoDecimals(value);
}

void PCIKnobView::ValueChanged(float) {}

bool PCIKnobView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition ||
           feature == kViewFeatureTransparent;
}

// Unlike KnobView there is no dial test: a press anywhere in the view starts a drag, and a double
// click anywhere restores the default.
void PCIKnobView::DoClick(Point const&, unsigned long, bool doubleClick)
{
    if (doubleClick)
    {
        fTracking = false;
        fValue = fDefaultValue;
        ValueChanged(fValue);
        Inval();
        return;
    }
    fTracking = true;
    ShowMouse(false);
}

void PCIKnobView::DoTrack(Point const& delta, unsigned long)
{
    if (!fTracking)
        return;
    // One unit of movement is worth fScale * fStep. With a scale of 1 and a step of 0.5, a delta
    // of (3, -1) adds 0.5 * 4 = 2. The std::max keeps the upper bound from falling below the lower
    // one, which std::clamp does not allow.
    fValue =
        std::clamp(fValue + fScale * fStep * (delta.x - delta.y), fMinimum, std::max(fMinimum, fMaximum));
    ValueChanged(fValue);
    Inval();
}

void PCIKnobView::DoMouseUp(unsigned long)
{
    if (fTracking)
        ShowMouse(true);
    fTracking = false;
}

void PCIKnobView::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*this, context);
    context.DrawString(ValueToString(fValue), Rect{0, 40, 45, 8}, kTextAlignCenter);
    // Without the indicator image the knob still shows its number.
    if (!fIndicators)
        return;
    const int n = GetIndicatorFrame();
    DrawingContext::WithSavedState saved(context);
    // The image is a sheet of 36 by 36 cells, eight to a row. It is shifted so that the wanted
    // cell lands under this clip. Frame 35 is column 3, row 4, so the sheet is drawn at x = 4 -
    // 108 = -104 and y = 1 - 144 = -143.
    context.Clip(Rect{4, 0, 36, 36});
    context.DrawImage(fIndicators,
                      Point{4.0f - static_cast<float>(n % 8) * 36, 1.0f - static_cast<float>(n / 8) * 36});
}

// ---- console section

ConsoleSection::ConsoleSection(View* parent, float x, float y, float width, float height, RGBAColor outline,
                               RGBAColor fill)
    : fOutline(outline), fFill(fill)
{
    PlaceInView(parent, x, y);
    SetDimensions(width, height);
    ShowHide(true);
}

// Sets the colours only. PCIRadioButtonView builds on this one, places itself and gets its size
// later, in Layout.
ConsoleSection::ConsoleSection(RGBAColor outline, RGBAColor fill) : fOutline(outline), fFill(fill) {}

void ConsoleSection::DoDraw(DrawingContext& context)
{
    Size const s = GetDimensions();
    // The half unit inset puts the middle of the one unit outline on pixel centres, so the line
    // stays sharp and inside the view.
    const float left = 0.5f, top = 0.5f, right = s.width - 0.5f, bottom = s.height - 0.5f, r = 7;
    // The corner arcs need 14 units in each direction. After the inset, a section narrower or
    // lower than 15 draws nothing at all.
    if (right - left < 2 * r || bottom - top < 2 * r)
        return;
    Path path;
    path.CreateSubpath(left + r, top);
    // The corners are added in order round the box, from top right to top left. Each arc starts on
    // the side where the one before it ended, so changing the order would cross the outline.
    path.AddArc(r, Point{right - r, top + r}, static_cast<float>(-M_PI / 2), 0);
    path.AddArc(r, Point{right - r, bottom - r}, 0, static_cast<float>(M_PI / 2));
    path.AddArc(r, Point{left + r, bottom - r}, static_cast<float>(M_PI / 2), static_cast<float>(M_PI));
    path.AddArc(r, Point{left + r, top + r}, static_cast<float>(M_PI), static_cast<float>(3 * M_PI / 2));
    path.CloseSubpath();
    context.FillPath(path, fFill);
    context.StrokePath(path, 1, fOutline, DrawingContext::kAntiAliasDefault);
}

// ---- two-button radio

RadioButtonView::Button::Button(RadioButtonView* owner, UString const& label)
    : fOwner(owner), fLabel(label), fOn(GetConsoleImage(kButtonOn)), fOff(GetConsoleImage(kButtonOff))
{
    PlaceInView(owner, 0, 0);
    SetDimensions(ImageWidth(fOn), ImageHeight(fOn));
    ShowHide(true);
}

void RadioButtonView::Button::SetLit(bool lit)
{
    if (lit == fLit)
        return;
    fLit = lit;
    Inval();
}

void RadioButtonView::Button::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*fOwner, context);
    context.SetupFont(kFontBoldCondensedLocalizable, 11,
                      fLit ? RGBAColor{0.1f, 0.52f, 0.87f, 1} : kDarkLabel);
    Size const s = GetDimensions();
    context.DrawString(fLabel, Rect{0, 0, s.width, s.height}, kTextAlignCenter);
    DrawImageIfAny(context, fLit ? fOn : fOff, Point{0, 0});
}

// The press, drag and release arrive at the button, which passes them to its owner. The owner
// alone decides what is lit and selected.
void RadioButtonView::Button::DoClick(Point const&, unsigned long, bool)
{
    fOwner->TrackButton(this, true);
}

void RadioButtonView::Button::DoTrack(Point const& p, unsigned long)
{
    fOwner->TrackButton(this, InsideLocal(*this, p));
}

void RadioButtonView::Button::DoMouseUp(unsigned long)
{
    fOwner->FinishTracking(this);
}

namespace
{
constexpr float kRadioTitleHeight = 13;
}

RadioButtonView::RadioButtonView(View* parent, UString const& title, UString const& label0,
                                 UString const& label1, float x, float y)
    : fTitle(title)
{
    PlaceInView(parent, x, y);
    fButtons[0] = std::make_unique<Button>(this, label0);
    fButtons[1] = std::make_unique<Button>(this, label1);
    Size const s0 = fButtons[0]->GetDimensions(), s1 = fButtons[1]->GetDimensions();
    // The buttons sit below the title's line (its font needs 13 points of height).
    fButtons[0]->MoveTo(0, kRadioTitleHeight);
    // The second button overlaps the first by 4 units. With 50 wide buttons it starts at 46, while
    // the view's width stays the full 100.
    fButtons[1]->MoveTo(s0.width - 4, kRadioTitleHeight);
    SetDimensions(s0.width + s1.width, s0.height + kRadioTitleHeight);
    // Lit directly rather than through SetButton, which returns early for an id equal to fCurrent
    // and would then light nothing.
    fButtons[0]->SetLit(true);
    fButtons[1]->SetLit(false);
    ShowHide(true);
}

// Selects from code: ids other than 0 and 1 and the current id are ignored, and ButtonChanged is
// not called. FinishTracking makes that call itself for a user's choice.
void RadioButtonView::SetButton(ButtonID id)
{
    if (id != 0 && id != 1)
        return;
    if (id == fCurrent)
        return;
    fCurrent = id;
    fButtons[0]->SetLit(id == 0);
    fButtons[1]->SetLit(id == 1);
}

void RadioButtonView::EnableClickThrough(bool enable)
{
    View::EnableClickThrough(enable);
    // The two buttons are views of their own that receive the clicks, so the setting has to reach
    // them too.
    fButtons[0]->EnableClickThrough(enable);
    fButtons[1]->EnableClickThrough(enable);
}

void RadioButtonView::ButtonChanged(ButtonID) {}

void RadioButtonView::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*this, context);
    context.SetupFont(kFontBoldCondensedLocalizable, 11, kDarkLabel);
    context.DrawString(fTitle, Rect{9, 0, GetDimensions().width - 9, kRadioTitleHeight}, kTextAlignLeft);
}

// Shows a preview while the mouse is down. Inside the pressed button it is lit and the current one
// is dark; outside, they swap back. fCurrent does not change until the release, and pressing the
// current button does nothing.
void RadioButtonView::TrackButton(Button* button, bool inside)
{
    if (button == fButtons[fCurrent].get())
        return;
    fPressedInside = inside;
    button->SetLit(inside);
    fButtons[fCurrent]->SetLit(!inside);
}

void RadioButtonView::FinishTracking(Button* button)
{
    if (button == fButtons[fCurrent].get())
        return;
    // Copied before the flag is cleared, so the next press starts clean whichever way this one
    // ends.
    const bool inside = fPressedInside;
    fPressedInside = false;
    if (!inside)
    {
        button->SetLit(false);
        fButtons[fCurrent]->SetLit(true);
        return;
    }
    const ButtonID id = button == fButtons[0].get() ? 0 : 1;
    // The selection is updated first, so ButtonChanged runs with fCurrent already at the new id.
    SetButton(id);
    ButtonChanged(id);
}

// ---- multi-button radio

PCIRadioButtonView::Button::Button(PCIRadioButtonView* owner, UString const& label)
    : fOwner(owner), fLabel(label), fOn(GetConsoleImage(kRadioButtonOn)),
      fOff(GetConsoleImage(kRadioButtonOff))
{
    PlaceInView(owner, 0, 0);
    // The font must be set before StringWidth is used for the size below.
    SetupFont(kFontBoldLocalizable, 12, kRGBAWhite);
    SetDimensions(ImageWidth(fOn) + 10 + StringWidth(label), ImageHeight(fOn));
}

void PCIRadioButtonView::Button::SetLit(bool lit)
{
    if (lit == fLit)
        return;
    fLit = lit;
    Inval();
}

// Claims transparency but no clicks. PCIRadioButtonView handles the mouse and finds the button
// itself, in its own coordinates.
bool PCIRadioButtonView::Button::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

void PCIRadioButtonView::Button::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*fOwner, context);
    PngImage const* image = fLit ? fOn : fOff;
    DrawImageIfAny(context, image, Point{0, 0});
    Size const s = GetDimensions();
    const float w = ImageWidth(fOn);
    context.SetupFont(kFontBoldLocalizable, 12, kRGBAWhite);
    context.DrawString(fLabel, Rect{w + 10, 0, s.width - w - 10, s.height}, kTextAlignLeft);
}

PCIRadioButtonView::PCIRadioButtonView(View* parent, UString const& title, int buttonCount, float x, float y,
                                       bool horizontal)
    : ConsoleSection(RGBAColor{105 / 255.0f, 107 / 255.0f, 109 / 255.0f, 1},
                     RGBAColor{33 / 255.0f, 36 / 255.0f, 39 / 255.0f, 1}),
      fTitle(title), fExpected(buttonCount), fHorizontal(horizontal)
{
    PlaceInView(parent, x, y);
    ShowHide(true);
}

// Buttons are numbered from 1 in the order they are added. The constructor's buttonCount is
// counted down here and Layout runs when it reaches zero, so with a count of 3 the third call
// places and shows all of them. Call it exactly that many times.
void PCIRadioButtonView::AddButton(UString const& label, UString const& toolTip)
{
    Button* b = new Button(this, label);
    Append(b);
    fButtons.push_back(b);
    if (!toolTip.empty())
        b->SetToolTip(toolTip);
    if (--fExpected == 0)
        Layout();
}

void PCIRadioButtonView::Layout()
{
    SetupFont(kFontBoldLocalizable, 12, kRGBAWhite);
    const float minWidth = std::max(StringWidth(fTitle) + 32, kMinWidth);
    const int n = static_cast<int>(fButtons.size());
    if (fHorizontal)
    {
        // Columns are 154 apart, at x = 12, 166, 320. Three buttons need 12 + 462 = 474 units,
        // unless the minimum width is larger.
        for (int i = 1; i <= n; ++i)
            fButtons[i - 1]->MoveTo(12 + static_cast<float>(i - 1) * 154, 36);
        SetDimensions(std::max(minWidth, 12 + static_cast<float>(n) * 154), 72);
    }
    else
    {
        float width = minWidth;
        for (int i = 1; i <= n; ++i)
        {
            // Rows are 28 apart below the title, at y = 36, 64, 92. Three rows make the section 28
            // * 4 + 16 = 128 high, and the widest button plus 36 can widen it.
            fButtons[i - 1]->MoveTo(12, 8 + 28 * static_cast<float>(i));
            width = std::max(width, fButtons[i - 1]->GetDimensions().width + 36);
        }
        SetDimensions(width, 28 * static_cast<float>(n + 1) + 16);
    }
    // Applies a selection made before the layout. DoClick ignores presses until fLaidOut is set
    // below.
    LightButtons(fCurrent);
    for (Button* b : fButtons)
        b->ShowHide(true);
    fLaidOut = true;
}

// Takes the numbering from 1, so 0 matches no button and turns them all off.
void PCIRadioButtonView::LightButtons(int lit)
{
    for (size_t i = 0; i < fButtons.size(); ++i)
        fButtons[i]->SetLit(static_cast<int>(i + 1) == lit);
}

// Accepts 1 up to the number of buttons added so far. A number beyond that is ignored and not
// remembered, so add the button before selecting it. ButtonChanged is not called.
void PCIRadioButtonView::SetButton(int index)
{
    if (index < 1 || index > static_cast<int>(fButtons.size()) || index == fCurrent)
        return;
    fCurrent = index;
    fTracked = index;
    LightButtons(index);
}

void PCIRadioButtonView::EnableClickThrough(bool enable)
{
    View::EnableClickThrough(enable);
    for (Button* b : fButtons)
        b->EnableClickThrough(enable);
}

void PCIRadioButtonView::ButtonChanged(int) {}

void PCIRadioButtonView::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*this, context);
    ConsoleSection::DoDraw(context);
    context.SetupFont(kFontBoldLocalizable, 12, kRGBAWhite);
    context.DrawString(fTitle, Rect{16, 8, GetDimensions().width - 16, 16}, kTextAlignLeft);
}

void PCIRadioButtonView::Track(Point const& p)
{
    // Starts from "nothing hit" on every move, so leaving the buttons shows the current selection
    // again, and sliding onto another button previews that one.
    fPressedInside = false;
    fTracked = fCurrent;
    for (size_t i = 0; i < fButtons.size(); ++i)
        if (Inside(*fButtons[i], p))
        {
            fTracked = static_cast<int>(i + 1);
            fPressedInside = true;
            break;
        }
    LightButtons(fTracked);
}

void PCIRadioButtonView::DoClick(Point const& p, unsigned long, bool)
{
    if (!fLaidOut)
        return;
    Track(p);
    // Only a press that lands on a button starts tracking. One on the title or the margin cannot
    // turn into a choice by dragging onto a button.
    fTracking = fPressedInside;
    if (!fTracking)
        LightButtons(fCurrent);
}

void PCIRadioButtonView::DoTrack(Point const& p, unsigned long)
{
    if (fTracking)
        Track(p);
}

void PCIRadioButtonView::DoMouseUp(unsigned long)
{
    if (!fTracking)
        return;
    fTracking = false;
    const int chosen = fTracked;
    // Only a release on a different button counts. With 1 selected, pressing 3 and letting go
    // outside lights 1 again and reports nothing.
    if (fPressedInside && chosen != fCurrent)
    {
        SetButton(chosen);
        ButtonChanged(chosen);
        return;
    }
    LightButtons(fCurrent);
}

// ---- check buttons

void CheckButtonViewBase::SetButton(bool checked)
{
    if (checked == fChecked)
        return;
    fChecked = checked;
    Inval();
}

void CheckButtonViewBase::ButtonChanged(bool) {}

void CheckButtonViewBase::DoClick(Point const& p, unsigned long, bool)
{
    if (!InsideLocal(*this, p))
        return;
    // The button flips on the press, not on the release, so moving away afterwards does not undo
    // it. The new state is stored before ButtonChanged is told.
    SetButton(!fChecked);
    ButtonChanged(fChecked);
}

CheckButtonView::CheckButtonView(View* parent, UString const& label, float x, float y)
    : fLabel(label), fOn(GetConsoleImage(kCheckOn)), fOff(GetConsoleImage(kCheckOff))
{
    PlaceInView(parent, x, y);
    SetupFont(kFontBoldCondensedLocalizable, 11, kDarkLabel);
    // The image is drawn at three quarters of its size, and DoDraw must use the same factor and
    // gap. An image 20 wide takes 15, and the label starts at 19.
    SetDimensions(StringWidth(label) + 4 + 0.75f * ImageWidth(fOn), 0.75f * ImageHeight(fOn));
    ShowHide(true);
}

void CheckButtonView::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*this, context);
    PngImage const* image = GetButton() ? fOn : fOff;
    if (image)
        context.DrawImage(image, Rect{0, 0, 0.75f * ImageWidth(image), 0.75f * ImageHeight(image)});
    Size const s = GetDimensions();
    // Measured from the "on" image in both states, so the label does not move when the button is
    // toggled.
    const float x = 0.75f * ImageWidth(fOn) + 4;
    context.SetupFont(kFontBoldCondensedLocalizable, 11, kDarkLabel);
    context.DrawString(fLabel, Rect{x, -1, s.width - x, s.height}, kTextAlignLeft);
}

PCICheckButtonView::PCICheckButtonView(View* parent, UString const& label, float x, float y)
    : fLabel(label), fOn(GetConsoleImage(kRadioButtonOn)), fOff(GetConsoleImage(kRadioButtonOff))
{
    PlaceInView(parent, x, y);
    SetupFont(kFontBoldLocalizable, 12, kRGBAWhite);
    // Here the image keeps its full size and the gap is 10. DoDraw repeats the same sum to place
    // the label.
    SetDimensions(StringWidth(label) + 10 + ImageWidth(fOn), ImageHeight(fOn));
    ShowHide(true);
}

void PCICheckButtonView::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*this, context);
    DrawImageIfAny(context, GetButton() ? fOn : fOff, Point{0, 0});
    Size const s = GetDimensions();
    const float x = ImageWidth(fOn) + 10;
    context.SetupFont(kFontBoldLocalizable, 12, kRGBAWhite);
    context.DrawString(fLabel, Rect{x, -1, s.width - x, s.height}, kTextAlignLeft);
}

// ---- pair button

PairButtonView::PairButtonView(View* parent, Listener* listener, float x, float y)
    : fListener(listener), fOn(GetConsoleImage(kPairButtonOn)), fOff(GetConsoleImage(kPairButtonOff))
{
    PlaceInView(parent, x, y);
    SetDimensions(ImageWidth(fOn), ImageHeight(fOn));
    ShowHide(true);
    EnableClickThrough(true);
}

void PairButtonView::SetState(bool on)
{
    if (on == fState)
        return;
    fState = on;
    Inval();
}

void PairButtonView::DoClick(Point const&, unsigned long, bool)
{
    SetState(!fState);
    // The listener may be null. It is told after the state has flipped, and only for clicks:
    // SetState on its own does not call it.
    if (fListener)
        fListener->PairButtonChanged(this);
}

void PairButtonView::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*this, context);
    DrawImageIfAny(context, fState ? fOn : fOff, Point{0, 0});
}

// ---- output bank selector

OutputBankSelectorView::Button::Button(OutputBankSelectorView* owner, UString const& text,
                                       std::string const& toolTipBase, WhichRow row, WhichColumn column,
                                       FontID font)
    : fOwner(owner), fText(text), fToolTipBase(toolTipBase),
      fLitImage(LoadImageNamed(GetAudioBankButtonImageName(row, column, true))),
      fUnlitImage(LoadImageNamed(GetAudioBankButtonImageName(row, column, false))), fRow(row), fFont(font)
{
    PlaceInView(owner, 0, 0);
    SetDimensions(ImageWidth(fLitImage), ImageHeight(fLitImage));
    // SetText centres the text on the lit image, so it has to come after the images are loaded.
    SetText(text);
    ShowHide(true);
    UpdateToolTip();
}

void OutputBankSelectorView::Button::SetText(UString const& text)
{
    fText = text;
    SetupFont(fFont, 13, kRGBAWhite);
    const float dy = fRow == kRowLower ? -3.0f : (fRow == kRowMiddle ? -1.0f : 1.0f);
    // The centring is worked out here once, and DoDraw then draws left aligned from this offset. A
    // 35 wide text on a 60 wide image gives 12.5, floored to 12 to stay on a whole unit. The
    // vertical shift depends on the row.
    fTextOffset = Point{std::floor((ImageWidth(fLitImage) - StringWidth(text)) / 2), dy};
    Inval();
}

void OutputBankSelectorView::Button::SetLit(bool lit)
{
    if (lit == fLit)
        return;
    fLit = lit;
    UpdateToolTip();
    Inval();
}

void OutputBankSelectorView::Button::SetStereo(bool stereo)
{
    if (stereo == fStereo)
        return;
    // No redraw is needed, since drawing does not use this flag. The visible text is changed
    // separately through SetText.
    fStereo = stereo;
    UpdateToolTip();
}

void OutputBankSelectorView::Button::EnableToolTips(bool enable)
{
    if (enable == fToolTips)
        return;
    fToolTips = enable;
    UpdateToolTip();
}

void OutputBankSelectorView::Button::UpdateToolTip()
{
    if (!fToolTips)
    {
        fToolTipKey.clear();
        SetToolTip(UString());
        return;
    }
    // The key joins state, base and mode. A base of "Bank1-X" gives "HELP-Bank1-X-Stereo" when lit
    // in stereo and "HELP-Not-Bank1-X" when unlit in mono, so each combination needs its own
    // string.
    fToolTipKey = std::string(fLit ? "HELP-" : "HELP-Not-") + fToolTipBase + (fStereo ? "-Stereo" : "");
    SetToolTip(LookupString(fToolTipKey.c_str()));
}

bool OutputBankSelectorView::Button::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

void OutputBankSelectorView::Button::DoDraw(DrawingContext& context)
{
    if (!fOwner->IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    DrawImageIfAny(context, fLit ? fLitImage : fUnlitImage, Point{0, 0});
    Size const s = GetDimensions();
    context.SetupFont(fFont, 13, fLit ? RGBAColor{1, 0.75f, 0, 0.9f} : RGBAColor{1, 1, 1, 0.5f});
    // The text moves down one unit while the button is lit.
    context.DrawString(fText, Rect{fTextOffset.x, fTextOffset.y + (fLit ? 1.0f : 0.0f), s.width, s.height},
                       kTextAlignLeft);
}

OutputBankSelectorView::OutputBankSelectorView(View* parent, UString const& name, WhichRow row, bool stereo,
                                               float x, float y)
    : fName(name.utf8_str()), fLabel(LookupString(name))
{
    PlaceInView(parent, x, y);
    // The tool tip bases use the untranslated name in fName, while the label shows the looked-up
    // text. The keys therefore do not change with the language.
    fButtons[0] = std::make_unique<Button>(this, LookupString("Output-Bank1"), "Bank1-" + fName, row,
                                           kColumnLeft, kFontBoldCondensedLocalizable);
    fButtons[1] = std::make_unique<Button>(this, LookupString("Output-Bank2"), "Bank2-" + fName, row,
                                           kColumnMiddle, kFontBoldCondensedLocalizable);
    fButtons[2] = std::make_unique<Button>(this, LookupString("Output-Off"), "Off-" + fName, row,
                                           kColumnRight, kFontBoldLocalizable);
    const float w0 = fButtons[0]->GetDimensions().width, w1 = fButtons[1]->GetDimensions().width,
                w2 = fButtons[2]->GetDimensions().width;
    // The first 68 units are left for the label and the buttons follow without gaps. With 40 wide
    // buttons they start at 68, 108 and 148, and the view is 188 wide.
    fButtons[0]->MoveTo(68, 0);
    fButtons[1]->MoveTo(68 + w0, 0);
    fButtons[2]->MoveTo(68 + w0 + w1, 0);
    SetDimensions(68 + w0 + w1 + w2, fButtons[0]->GetDimensions().height);
    SetStereo(stereo);
    Light(1);
    ShowHide(true);
}

void OutputBankSelectorView::Light(ButtonID id)
{
    // Compares positions in fButtons, not ids: IndexOf turns the id into a position, and Track
    // uses IDOf for the way back.
    for (int i = 0; i < 3; ++i)
        fButtons[i]->SetLit(i == IndexOf(id));
}

// Ignores ids outside 0 to 2 and the current one. As in the other groups, ButtonChanged is left to
// DoMouseUp.
void OutputBankSelectorView::SetButton(ButtonID id)
{
    if (id < 0 || id > 2 || id == fCurrent)
        return;
    fCurrent = id;
    fTracked = id;
    Light(id);
}

void OutputBankSelectorView::SetStereo(bool stereo)
{
    // Only the two bank buttons have stereo texts and tool tips. The third, the off button, is the
    // same in both modes.
    fButtons[0]->SetText(LookupString(stereo ? "Output-Bank1-Stereo" : "Output-Bank1"));
    fButtons[1]->SetText(LookupString(stereo ? "Output-Bank2-Stereo" : "Output-Bank2"));
    fButtons[0]->SetStereo(stereo);
    fButtons[1]->SetStereo(stereo);
}

void OutputBankSelectorView::Enable(bool enable)
{
    View::Enable(enable);
    // Tool tips are removed while the selector is disabled and rebuilt from each button's current
    // state when it is enabled again.
    for (auto& b : fButtons)
        b->EnableToolTips(enable);
}

void OutputBankSelectorView::ButtonChanged(ButtonID) {}

void OutputBankSelectorView::DoDraw(DrawingContext& context)
{
    DimWhenDisabled(*this, context);
    context.SetupFont(kFontBoldLocalizable, 12, kRGBAWhite);
    context.DrawString(fLabel, Rect{0, 13, GetDimensions().width, 8}, kTextAlignLeft);
}

// Previews the button under the mouse, or the current one when there is none. fCurrent is left
// alone until the release.
void OutputBankSelectorView::Track(Point const& p)
{
    fPressedInside = false;
    fTracked = fCurrent;
    for (int i = 0; i < 3; ++i)
        if (Inside(*fButtons[i], p))
        {
            fTracked = IDOf(i);
            fPressedInside = true;
            break;
        }
    Light(fTracked);
}

void OutputBankSelectorView::DoClick(Point const& p, unsigned long, bool)
{
    Track(p);
    fTracking = fPressedInside;
    if (!fTracking)
        Light(fCurrent);
}

void OutputBankSelectorView::DoTrack(Point const& p, unsigned long)
{
    if (fTracking)
        Track(p);
}

void OutputBankSelectorView::DoMouseUp(unsigned long)
{
    if (!fTracking)
        return;
    fTracking = false;
    const ButtonID chosen = fTracked;
    // A release off the buttons or on the current one restores the lights below. Otherwise the
    // choice is stored first and then reported.
    if (fPressedInside && chosen != fCurrent)
    {
        SetButton(chosen);
        ButtonChanged(chosen);
        return;
    }
    Light(fCurrent);
}

} // namespace Zorbine
