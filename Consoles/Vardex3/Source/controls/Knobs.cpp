/*
 * Rotary controls that keep a position from 0 to 1, let the mouse drag it and pass the changes on
 * to bound Values. A knob moves itself first and then reports, either to a client object or, in
 * the knobs that are their own controller, straight to the Value. News from a Value comes back
 * through the two-argument SetValue, which moves the knob unless it is being dragged. The panels
 * with text hold such knobs and act as their client; those with a selector look up the Value in
 * use afresh at each change and drawing.
 */
#include "controls/Knobs.h"

#include "controls/ConsoleSkin.h"
#include "controls/KnobGeometry.h"

#include "model/Value.h"

#include <cmath>

namespace
{
constexpr Zorbine::FontID kFont = Zorbine::kFontBoldCondensedLocalizable;

// The share of the full range per pixel: coarse covers it in 100 px, fine in 1000, finest in
// 10000. Any other ratio gives 0, so a drag leaves the position where it is.
double RatioPerPixel(GeneralKnob::eMouseRatio ratio)
{
    switch (ratio)
    {
    case GeneralKnob::kMouseRatioCoarse:
        return 0.01;
    case GeneralKnob::kMouseRatioFine:
        return 0.001;
    case GeneralKnob::kMouseRatioFinest:
        return 0.0001;
    default:
        return 0;
    }
}

// Asks the Value for its text at each drawing, so no copy has to be kept up to date; without a
// Value nothing is drawn. The caller sets the font and colour first.
void ShowValueText(ControlCanvas& canvas, Value* value, Zorbine::Rect const& r)
{
    if (value != nullptr)
    {
        canvas.DrawString(value->GetUIStringWithHardwareValue(value->GetHardwareValue()), r,
                          Zorbine::kTextAlignCenter);
    }
}
} // namespace

// An empty default, so that a client with no interest in hovering need not handle it.
void GeneralKnobClient::GeneralKnobOnMouseOver(GeneralKnob*, bool) {}

// ---- GeneralKnob

GeneralKnob::GeneralKnob() : fPointerImage(GetSkinImage(kKnobRotation)), fRingImage(GetSkinImage(kKnobLit))
{
    SetDimensions(kGenKnobViewSize);
}

GeneralKnob::~GeneralKnob()
{
    // A knob destroyed in mid-drag would otherwise leave the cursor hidden, as DoClick had set it.
    ShowMouse(true);
}

bool GeneralKnob::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition ||
           feature == kViewFeatureTransparent;
}

void GeneralKnob::SetValue(float value)
{
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // refused too. Values from outside are ignored during a drag, or an echo from the Value could
    // pull the knob away from the mouse.
    if (!(value >= 0 && value <= 1) || fTracking)
    {
        return;
    }
    fValue = value;
    Inval();
}

void GeneralKnob::SetEnable(bool enable)
{
    fEnabled = enable;
    if (!enable && fTracking)
    {
        // The mouse-up of a disabled knob is ignored: end the drag here, or the cursor stays hidden.
        fTracking = false;
        ShowMouse(true);
    }
    Inval();
}

void GeneralKnob::SetMouseRatio(eMouseRatio ratio, unsigned long fineKeys)
{
    // Sets only the ratio used while one of the fine keys is held; with fineKeys 0 it never comes
    // into use.
    fFineMouseRatio = ratio;
    fFineKeys = fineKeys;
}

void GeneralKnob::SetColor(eRingColor color)
{
    fRingColor = color;
    Inval();
}

void GeneralKnob::SetRingType(eRingType type)
{
    fRingType = type;
    Inval();
}

void GeneralKnob::SetMouseRatio(eMouseRatio ratio)
{
    fMouseRatio = ratio;
    Inval();
}

void GeneralKnob::ValueChanged(float value, unsigned long modifiers)
{
    if (fClient != nullptr)
    {
        fClient->GeneralKnobValueChanged(this, value, modifiers);
    }
}

void GeneralKnob::DoMousePosition(MousePosInfo info, Zorbine::Point const&, unsigned long)
{
    if (fClient != nullptr)
    {
        fClient->GeneralKnobOnMouseOver(this, info == kMouseEnteredOrMoved);
    }
}

void GeneralKnob::DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick)
{
    if (!fEnabled)
    {
        return;
    }
    const Zorbine::Rect& r = kGenRingRect;
    // The edges count as inside. A press outside this rectangle starts no drag and changes no
    // value.
    if (p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height)
    {
        if (doubleClick)
        {
            // Set directly, because SetValue refuses while a drag is on. The double click itself
            // ends without a drag.
            fValue = fDoubleClickValue;
            ValueChanged(fValue, modifiers);
            Inval();
            fTracking = false;
        }
        else
        {
            fTracking = true;
        }
    }
    ShowMouse(!fTracking);
}

void GeneralKnob::DoTrack(Zorbine::Point const& movement, unsigned long modifiers)
{
    if (!fEnabled || !fTracking)
    {
        return;
    }
    // The keys are looked at on every move and each move adds to the present position, so pressing
    // or releasing a fine key in mid-drag changes the speed without a jump.
    const double r = RatioPerPixel((modifiers & fFineKeys) != 0 ? fFineMouseRatio : fMouseRatio);
    // Right and up raise the value. At the coarse ratio a move of (3, -2) adds 0.03 + 0.02, so
    // 0.50 becomes 0.55.
    double v = r * movement.x - r * movement.y + fValue;
    // Only a NaN differs from itself. The clamp below would let it through, since both its
    // comparisons are false, so the old position is put back first.
    if (v != v)
    {
        v = fValue;
    }
    fValue = float(v > 1 ? 1 : (v < 0 ? 0 : v));
    // Reported on every move, even when the clamp left the position unchanged at 0 or 1.
    ValueChanged(fValue, modifiers);
    Inval();
}

void GeneralKnob::DoMouseUp(unsigned long)
{
    if (!fEnabled)
    {
        return;
    }
    fTracking = false;
    ShowMouse(true);
}

void GeneralKnob::RingWedge(eRingType type, float value, double& from, double& to)
{
    const double theta = PointerAngle(value);
    const double top = 1.5 * kKnobPi;
    double h = 0;
    switch (type)
    {
    case kRingClockwise:
        from = 0.75 * kKnobPi;
        to = theta;
        return;
    case kRingCounterClockwise:
        from = theta;
        to = 2.25 * kKnobPi;
        return;
    case kRingWidthStereoLegacy:
        // Closed at 0.5 and fully open at both ends: 0 and 1 give h = 0.75 pi, 0.25 gives 0.375
        // pi.
        h = std::fabs(0.5 - double(value)) * 1.5 * kKnobPi;
        break;
    case kRingWidthStereo:
        h = double(value) * 0.75 * kKnobPi;
        break;
    case kRingWidthQ:
        // The reverse of kRingWidthStereo: the full ring at 0, closing to nothing at 1.
        h = (1 - double(value)) * 0.75 * kKnobPi;
        break;
    case kRingGain:
        // Lit between the top and the pointer, with the ends swapped below the middle to keep them
        // in increasing order: 0.75 lights 1.5 pi to 1.875 pi, 0.25 lights 1.125 pi to 1.5 pi.
        if (value >= 0.5f)
        {
            from = top;
            to = theta;
        }
        else
        {
            from = theta;
            to = top;
        }
        return;
    default: // kRingPan and any other
        // A mark reaching 15 degrees to either side of the pointer. It is not cut at the ends of
        // the travel: at 0 it begins at 2/3 pi, before the ring's usual start.
        from = theta - kKnobPi / 12;
        to = theta + kKnobPi / 12;
        return;
    }
    from = top - h;
    to = top + h;
}

void GeneralKnob::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void GeneralKnob::Draw(ControlCanvas& canvas)
{
    // An enabled knob shows frame 4 at 0, frame 32 at 0.5 and frame 60 at 1, which leaves frame 0
    // to the disabled look. Frame 0 needs no shift, whatever the cell size.
    const KnobFrame frame = fEnabled ? KnobFrameFor(fValue, kGenKnobSize.width) : KnobFrameNumber(0, 26);
    {
        // The clip keeps the sprite's other frames out of view. It must end with this block, or
        // the ring would be cut to the knob's rectangle as well.
        CanvasSavedState saved(canvas);
        canvas.Clip(kGenKnobRect);
        canvas.DrawImage(fPointerImage,
                         Zorbine::Point{kGenKnobOffset.x + frame.shift.x, kGenKnobOffset.y + frame.shift.y});
    }
    double from = 0, to = 0;
    RingWedge(fRingType, fValue, from, to);
    CanvasSavedState saved(canvas);
    canvas.ClipWedge(Wedge{kGenRingCenter, kGenRingRadius, float(from), float(to)});
    // The ring colours lie side by side in one image: moving it left by one ring width per colour
    // number brings the wanted one under the wedge.
    canvas.DrawImage(fRingImage, Zorbine::Point{kGenRingOffset.x - kGenRingSize.width * float(fRingColor),
                                                kGenRingOffset.y});
}

// ---- SmallKnob

SmallKnob::SmallKnob(eKnobColor color)
{
    SetColor(color);
    SetDimensions(kSmallKnobSize);
    Inval();
}

void SmallKnob::SetColor(eKnobColor color)
{
    fColor = color;
    // The image ids run on from kSmallKnobBlack in the order of the colours, so the two enums must
    // be kept in step. A colour past kYellow is stored but leaves the sprite as it was.
    if (color <= kYellow)
    {
        fSprite = GetSkinImage(static_cast<ConsolePngImageID>(uint32_t(kSmallKnobBlack) + uint32_t(color)));
    }
    Inval();
}

void SmallKnob::DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers)
{
    // Hovering counts only in the inner square from 6 to 25, edges included, not in the margin of
    // the view around it.
    if (p.x >= 6 && p.x <= 25 && p.y >= 6 && p.y <= 25)
    {
        GeneralKnob::DoMousePosition(info, p, modifiers);
    }
}

void SmallKnob::Draw(ControlCanvas& canvas)
{
    // There is no ring and no disabled look here: the frame follows the position even when the
    // knob is disabled. At 0.5, frame 32 is column 0 of row 4, so the sprite moves up by four
    // cells.
    const KnobFrame frame = KnobFrameFor(fValue, kSmallKnobSize.width);
    canvas.DrawImage(fSprite, frame.shift);
}

// ---- GeneralKnobController

GeneralKnobController::~GeneralKnobController()
{
    Disconnect();
}

void GeneralKnobController::Connect(Value* value)
{
    // Position and default are both read here; later positions arrive through SetValue, but the
    // default is not read again until the next Connect. Without a Value the knob keeps its last
    // position.
    Bind({value});
    if (value != nullptr)
    {
        SetValue(value->GetUIControlValue());
        SetDoubleClickValue(value->GetUIControlDefaultValue());
    }
}

void GeneralKnobController::Disconnect()
{
    Unbind();
}

void GeneralKnobController::SetValue(Value*, float uiValue)
{
    GeneralKnob::SetValue(uiValue);
}

void GeneralKnobController::ValueChanged(float value, unsigned long modifiers)
{
    // Takes the place of the base version, so a client set on this knob is not told of value
    // changes.
    SendChange(BoundValue(), value, modifiers);
}

// ---- SmallKnobController

SmallKnobController::SmallKnobController(eKnobColor color) : SmallKnob(color), ValueBinding(Echo::Heard) {}

SmallKnobController::~SmallKnobController()
{
    Disconnect();
}

void SmallKnobController::Connect(Value* value)
{
    Bind({value});
    if (value != nullptr)
    {
        SetValue(value->GetUIControlValue());
        SetDoubleClickValue(value->GetUIControlDefaultValue());
    }
}

void SmallKnobController::Disconnect()
{
    Unbind();
}

void SmallKnobController::SetValue(Value*, float uiValue)
{
    // Goes through the plain setter and its drag test, which is what makes the echo of this knob's
    // own changes harmless during a drag.
    SmallKnob::SetValue(uiValue);
}

void SmallKnobController::ValueChanged(float value, unsigned long modifiers)
{
    // No originator: the Value tells this knob too (ignored while it is dragged).
    SendChange(BoundValue(), value, modifiers);
}

// ---- GeneralKnobWithStringController

GeneralKnobWithStringController::GeneralKnobWithStringController(eSize size)
    : fViewSize(size == kSizeNormal ? Zorbine::Size{82, 43} : Zorbine::Size{105, 43}),
      fValueTextRect(size == kSizeNormal ? Zorbine::Rect{50, 24, 24, 12} : Zorbine::Rect{50, 24, 50, 12}),
      fNameRect(size == kSizeNormal ? Zorbine::Rect{44, 6, 32, 11} : Zorbine::Rect{44, 6, 53, 11}),
      fSize(size), fWellImage(GetSkinImage(size == kSizeNormal ? kKnobWithStringWell : kKnobWithLargeString)),
      fGlareImage(GetSkinImage(size == kSizeNormal ? kKnobGlare : kKnobLargeStringGlare))
{
    SetDimensions(fViewSize);
    fKnob.PlaceInView(this, fKnobOrigin);
    fKnob.ShowHide(true);
    // As the knob's client, the panel receives each change in GeneralKnobValueChanged and sends it
    // on to the bound Value.
    fKnob.SetClient(this);
}

GeneralKnobWithStringController::~GeneralKnobWithStringController()
{
    Unbind();
}

void GeneralKnobWithStringController::Connect(Value* value)
{
    Bind({value});
    if (value != nullptr)
    {
        fKnob.SetValue(value->GetUIControlValue());
        fKnob.SetDoubleClickValue(value->GetUIControlDefaultValue());
    }
    Inval();
}

void GeneralKnobWithStringController::Disconnect()
{
    Unbind();
}

void GeneralKnobWithStringController::SetValue(Value*, float uiValue)
{
    fKnob.SetValue(uiValue);
    // Repaints even when the knob refuses the position during a drag, because the text is read
    // from the Value and not from the knob.
    Inval();
}

void GeneralKnobWithStringController::GeneralKnobValueChanged(GeneralKnob*, float value,
                                                              unsigned long modifiers)
{
    SendChange(BoundValue(), value, modifiers);
    Inval();
}

bool GeneralKnobWithStringController::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void GeneralKnobWithStringController::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void GeneralKnobWithStringController::Draw(ControlCanvas& canvas)
{
    DrawPanel(canvas, BoundValue());
}

// The Value to show is passed in, so that the panel with a selector can reuse this for the one
// selected. The order matters: the glare has to lie over the value text. Without a Value the glare
// and the name are still drawn.
void GeneralKnobWithStringController::DrawPanel(ControlCanvas& canvas, Value* shown)
{
    if (fDrawWell)
    {
        canvas.DrawImage(fWellImage, Zorbine::Point{0, 0});
    }
    if (shown != nullptr)
    {
        canvas.SetupFont(kFont, 11, kRGBABlueText);
        ShowValueText(canvas, shown, fValueTextRect);
    }
    canvas.DrawImage(fGlareImage, fGlareOrigin);
    canvas.SetupFont(kFont, fFontSize, kRGBABlack70);
    canvas.DrawString(fName, fNameRect, Zorbine::kTextAlignRight);
}

void GeneralKnobWithStringController::SetName(UString const& name)
{
    fName = name;
    Inval();
}

void GeneralKnobWithStringController::SetFontSize(unsigned long size)
{
    // Applies to the name alone; the value text stays at 11 points.
    fFontSize = size;
    Inval();
}

void GeneralKnobWithStringController::SetDrawWell(bool draw)
{
    fDrawWell = draw;
    Inval();
}

void GeneralKnobWithStringController::SetMouseRatio(GeneralKnob::eMouseRatio ratio)
{
    fKnob.SetMouseRatio(ratio);
}

void GeneralKnobWithStringController::SetMouseRatio(GeneralKnob::eMouseRatio ratio, unsigned long fineKeys)
{
    fKnob.SetMouseRatio(ratio, fineKeys);
}

void GeneralKnobWithStringController::SetEnable(bool enable)
{
    fKnob.SetEnable(enable);
}

// ---- GeneralKnobWithStringControllerAndMultiplexor

GeneralKnobWithStringControllerAndMultiplexor::GeneralKnobWithStringControllerAndMultiplexor()
    : GeneralKnobWithStringController(kSizeNormal)
{
}

GeneralKnobWithStringControllerAndMultiplexor::~GeneralKnobWithStringControllerAndMultiplexor()
{
    GeneralKnobWithStringControllerAndMultiplexor::Disconnect();
}

Value* GeneralKnobWithStringControllerAndMultiplexor::GetSelected() const
{
    // Exactly 1 at the selector picks the second Value; any other position, or no selector, picks
    // the first. The result is null when the slot picked is empty.
    Value* selector = BoundValue(kSelector);
    return selector != nullptr && selector->GetUIControlValue() == 1 ? BoundValue(kSecond)
                                                                     : BoundValue(kFirst);
}

void GeneralKnobWithStringControllerAndMultiplexor::Connect(Value* first, Value* second, Value* selector)
{
    Bind({first, second, selector});
    if (Value* selected = GetSelected())
    {
        fKnob.SetValue(selected->GetUIControlValue());
        fKnob.SetDoubleClickValue(selected->GetUIControlDefaultValue());
    }
    Inval();
}

void GeneralKnobWithStringControllerAndMultiplexor::Disconnect()
{
    Unbind();
}

void GeneralKnobWithStringControllerAndMultiplexor::SetValue(Value* value, float)
{
    if (value == nullptr)
    {
        return;
    }
    if (value == BoundValue(kSelector))
    {
        // The knob now stands for another Value, so it takes over the default along with the
        // position; otherwise a double click would send the former Value's default to the new one.
        if (Value* selected = GetSelected())
        {
            fKnob.SetValue(selected->GetUIControlValue());
            fKnob.SetDoubleClickValue(selected->GetUIControlDefaultValue());
        }
        Inval();
        return;
    }
    // News of the Value not selected is dropped. With the selector at 1, a change of the first
    // Value moves nothing here; its position is read when the selector goes back to it.
    if (value == GetSelected())
    {
        fKnob.SetValue(value->GetUIControlValue());
        Inval();
    }
}

void GeneralKnobWithStringControllerAndMultiplexor::GeneralKnobValueChanged(GeneralKnob*, float value,
                                                                            unsigned long modifiers)
{
    SendChange(GetSelected(), value, modifiers);
    Inval();
}

void GeneralKnobWithStringControllerAndMultiplexor::Draw(ControlCanvas& canvas)
{
    DrawPanel(canvas, GetSelected());
}

// ---- DualTrimController

DualTrimController::DualTrimController()
    : fWellImage(GetSkinImage(kKnobWellDouble)), fGlareImage(GetSkinImage(kKnobWellDoubleGlare)),
      fLeftKnob(new SmallKnob(SmallKnob::kBlue)), fRightKnob(new SmallKnob(SmallKnob::kBlue))
{
    SetDimensions(kDualTrimSize);
    fLeftKnob->PlaceInView(this, -1, -4);
    fLeftKnob->ShowHide(true);
    fLeftKnob->SetClient(this);
    fRightKnob->PlaceInView(this, 50, -4);
    fRightKnob->ShowHide(true);
    fRightKnob->SetClient(this);
}

DualTrimController::~DualTrimController()
{
    // Unbinding comes before the knobs are freed, because SetValue dereferences both of them.
    Disconnect();
    fRightKnob.reset();
    fLeftKnob.reset();
}

bool DualTrimController::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

Value* DualTrimController::Selected(Side side) const
{
    // Without a selector the first Value is returned, as direct mode needs. In selector mode that
    // does not mean the knob may edit it, so GeneralKnobValueChanged tests for the selector
    // itself.
    if (Value* selector = Selector(side))
    {
        return selector->GetUIControlValue() == 1 ? Second(side) : First(side);
    }
    return First(side);
}

// withDefault is true when the knob takes on another Value and false when the same Value has
// merely moved. Without a Value the knob is left as it is.
void DualTrimController::Show(SmallKnob& knob, Value* value, bool withDefault)
{
    if (value == nullptr)
    {
        return;
    }
    knob.SetValue(value->GetUIControlValue());
    if (withDefault)
    {
        knob.SetDoubleClickValue(value->GetUIControlDefaultValue());
    }
}

void DualTrimController::Connect(Value* left, Value* right)
{
    // The slots go three to a side: first, second, selector. The empty ones put the right Value in
    // the fourth slot, where the six-Value form has its right first Value.
    Bind({left, nullptr, nullptr, right});
    fDirect = true;
    Show(*fLeftKnob, left, true);
    Show(*fRightKnob, right, true);
    Inval();
}

void DualTrimController::Connect(Value* leftFirst, Value* leftSecond, Value* leftSelector, Value* rightFirst,
                                 Value* rightSecond, Value* rightSelector)
{
    Bind({leftFirst, leftSecond, leftSelector, rightFirst, rightSecond, rightSelector});
    fDirect = false;
    for (Side side : {kLeft, kRight})
    {
        // In this mode a side without a selector keeps its knob's position and default as they
        // were.
        if (Selector(side) != nullptr)
        {
            Show(side == kLeft ? *fLeftKnob : *fRightKnob, Selected(side), true);
        }
    }
    Inval();
}

void DualTrimController::Disconnect()
{
    Unbind();
}

void DualTrimController::SetColor(SmallKnob::eKnobColor color)
{
    fLeftKnob->SetColor(color);
    fRightKnob->SetColor(color);
}

void DualTrimController::SetMouseRatio(GeneralKnob::eMouseRatio ratio)
{
    fLeftKnob->SetMouseRatio(ratio);
    fRightKnob->SetMouseRatio(ratio);
}

void DualTrimController::SetName(UString const& name)
{
    fName = name;
    Inval();
}

void DualTrimController::SetDrawWell(bool draw)
{
    fDrawWell = draw;
    Inval();
}

void DualTrimController::GeneralKnobValueChanged(GeneralKnob* knob, float value, unsigned long modifiers)
{
    // Both knobs report to this one client, so the address tells which side was moved.
    if (knob != fLeftKnob.get() && knob != fRightKnob.get())
    {
        return;
    }
    const Side side = knob == fLeftKnob.get() ? kLeft : kRight;
    Value* target = nullptr;
    if (Selector(side) != nullptr)
    {
        target = Selected(side);
    }
    else if (fDirect)
    {
        target = First(side);
    }
    else
    {
        return; // selector mode without a selector on this side: the knob edits nothing
    }
    SendChange(target, value, modifiers);
    Inval();
}

void DualTrimController::SetValue(Value* value, float)
{
    if (value == nullptr)
    {
        return;
    }
    struct Entry
    {
        Side side;
        SmallKnob* knob;
    };
    Entry const left{kLeft, fLeftKnob.get()}, right{kRight, fRightKnob.get()};
    for (Entry const& e : {left, right})
    {
        // Selectors are tried before the trimmed Values: a switch changes which Value the knob
        // stands for, so the default has to be taken over too.
        if (value == Selector(e.side))
        {
            Show(*e.knob, Selected(e.side), true);
            Inval();
            return;
        }
    }
    for (Entry const& e : {left, right})
    {
        if (value == First(e.side))
        {
            Value* selector = Selector(e.side);
            // With a selector the first Value is on show unless the selector is at 1; without one
            // it is on show only in direct mode.
            const bool shown = selector != nullptr ? selector->GetUIControlValue() != 1 : fDirect;
            if (shown)
            {
                Show(*e.knob, value, false);
                Inval();
            }
            return;
        }
        if (value == Second(e.side))
        {
            Value* selector = Selector(e.side);
            if (selector != nullptr && selector->GetUIControlValue() == 1)
            {
                // The default is left alone, since it was already taken from this Value at Connect
                // or at the last switch.
                Show(*e.knob, value, false);
                Inval();
            }
            return;
        }
    }
}

void DualTrimController::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void DualTrimController::Draw(ControlCanvas& canvas)
{
    if (fDrawWell)
    {
        canvas.DrawImage(fWellImage, Zorbine::Point{0, 0});
    }
    canvas.SetupFont(kFont, fFontSize, kRGBABlack70);
    canvas.DrawString(fName, Zorbine::Rect{24, 6, 32, 11}, Zorbine::kTextAlignCenter);
    canvas.SetupFont(kFont, 11, kRGBABlueText);
    // Both texts go through Selected, so a repaint is enough to make them follow a selector. They
    // are drawn before the glare, which has to lie over them.
    ShowValueText(canvas, Selected(kLeft), Zorbine::Rect{10, 24, 24, 12});
    ShowValueText(canvas, Selected(kRight), Zorbine::Rect{45, 24, 24, 12});
    canvas.DrawImage(fGlareImage, Zorbine::Point{7, 22});
}
