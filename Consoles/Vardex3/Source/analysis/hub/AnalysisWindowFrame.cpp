/*
 * Builds and runs the common frame of an analysis window: border, grow box, meters, control panel,
 * axis labels, and the links to the device. BuildAround has to run before Connect, which uses the
 * meters and status view unchecked, and BuildPanel before the Add and Build helpers, which parent
 * their parts to the panel. Edits arrive through menu, button and field callbacks, change the axis
 * values, and rebuild the labels; device changes arrive through the two SetValue overloads. Zoom
 * and position on one side, minimum and maximum on the other, describe the same axis range, so a
 * change to one pair refreshes the other pair's fields.
 */
#include "hub/AnalysisWindowFrame.h"

#include "hub/KQEQAnalysisController.h"
#include "hub/PauseButton.h"
#include "hub/ScopeParts.h"

#include "analysis/AnalysisConstants.h"
#include "analysis/AxisLabelText.h"
#include "analysis/ScopeStatusNotification.h"
#include "controls/ConsoleSkin.h"

#include "model/ChannelStripNames.h"
#include "model/Device.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "UI/DrawingContext.h"
#include "UI/PngImage.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// A bit mask, tested against the modifiers of a field edit in NumericFieldChanged.
constexpr unsigned long kShiftKey = 0x200;
constexpr unsigned long kDeviceSampleRate = 5;
constexpr unsigned long kDevicePeakHoldTime = 3;
constexpr unsigned long kLabelPoints = 11;
constexpr float kFixedAscent = 10;

// All four borders count as inside; a not-a-number coordinate fails the comparisons and counts as
// outside.
bool Inside(Zorbine::Point p, float left, float top, float right, float bottom)
{
    return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}
} // namespace

// ---- the small parts

MenuButton::MenuButton()
{
    fMomentary = true;
    SetDimensions(AnalysisWindowFrame::kMenuButtonSize);
}

MenuButton::MenuButton(Zorbine::PngImage const* image, Zorbine::Size size) : fImage(image)
{
    fMomentary = true;
    SetDimensions(size);
}

void MenuButton::Draw(ControlCanvas& canvas)
{
    // A default-constructed button has no image of its own and falls back to the triangle, which
    // is looked up on every draw.
    canvas.DrawImage(fImage != nullptr ? fImage : Zorbine::PngImage::GetPngImage(GetImageName(kMenuTriangle)),
                     Zorbine::Point{0, 0});
}

void ScopeControlPanel::SetPaths(std::vector<OutlineSteps> outlines)
{
    // The steps are kept beside the paths made from them. The old paths must be cleared first,
    // because the loop only appends; an empty list therefore removes the outlines.
    fOutlines = std::move(outlines);
    fPaths.clear();
    for (OutlineSteps const& steps : fOutlines)
        fPaths.push_back(PathFromSteps(steps));
    Inval();
}

void ScopeControlPanel::DoDraw(Zorbine::DrawingContext& context)
{
    for (Zorbine::Path& path : fPaths)
        context.StrokePath(path, 1.0f, kRGBABlack70, Zorbine::DrawingContext::kAntiAliasDefault);
}

// ---- construction

Zorbine::Size AnalysisWindowFrame::GetMinimumSize()
{
    // The height follows from the width, with any fraction cut off first: a width of 700.5 gives
    // 700 by 507. The width must be at least 193, since the unsigned subtraction would wrap around
    // below that.
    const auto m = static_cast<unsigned long>(FX::kScopeWindowMinSize.width);
    return Zorbine::Size{float(m), float(m - 193)};
}

AnalysisWindowFrame::AnalysisWindowFrame(Zorbine::RequestHandler* parentHandler, Zorbine::View* parent,
                                         Zorbine::Size size, Device* device,
                                         WindowManagerClient* windowManager,
                                         KQEQAnalysisController* controller)
    : Zorbine::RequestHandler(parentHandler), fDevice(device), fWindowManager(windowManager),
      fController(controller), fDependencies(device),
      fGrowBoxImage(Zorbine::PngImage::GetPngImage(GetImageName(::kGrowBox))),
      fBackgroundImage(Zorbine::PngImage::GetPngImage(GetImageName(kBackgroundScope)))
{
    // Reads the rate once without registering for changes; Connect reads it again and registers
    // this frame for updates.
    if (fDevice != nullptr)
        if (Value* rate = fDevice->GetDeviceValueByName(kDeviceSampleRate))
            fSampleRate = rate->GetUIControlValue();
    PlaceInView(parent, 0, 0);
    SetDimensions(size);
    ShowHide(true);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, kLabelPoints, kRGBAWhite);
}

// Disconnect comes first, while the meters and the status view it calls still exist. The label
// views were placed in this frame, so they are destroyed here, the last one first, before the
// frame's own teardown begins.
AnalysisWindowFrame::~AnalysisWindowFrame()
{
    Disconnect();
    for (auto& views : fLabelViews)
        while (!views.empty())
            views.pop_back();
}

// Expects a measuring view that is not null. It takes the frame's size less the four margins;
// Resize repeats the same subtraction, so a change to the layout has to be made in both.
void AnalysisWindowFrame::BuildAround(Zorbine::View* measuring)
{
    const Zorbine::Size size = GetDimensions();
    measuring->PlaceInView(this, kViewLeft, kViewTop);
    ViewResize(
        Zorbine::Size{size.width - kViewLeft - kViewRightMargin, size.height - kViewTop - kViewBottomMargin});
    measuring->ShowHide(true);

    fHorizontalMeter = std::make_unique<ScopeLevelMeterHorizontal>();
    fVerticalMeter = std::make_unique<ScopeLevelMeter>();
    fCorrelationMeter = std::make_unique<CorrelationLevelMeter>();
    for (Zorbine::View* meter : {static_cast<Zorbine::View*>(fHorizontalMeter.get()),
                                 static_cast<Zorbine::View*>(fVerticalMeter.get()),
                                 static_cast<Zorbine::View*>(fCorrelationMeter.get())})
    {
        meter->PlaceInView(this, 0, 0);
        meter->ShowHide(true);
    }
    fHorizontalMeter->SetColor(kRGBAWhite);
    fVerticalMeter->SetColor(kRGBAWhite);
    fCorrelationMeter->SetColor(kRGBABlueText);

    // The status view is built with the measuring view, so it comes after that view has been
    // placed and sized.
    fStatus = std::make_unique<ScopeStatusNotification>(this, measuring);
    fStatus->PlaceInView(this, 0, 0);
    fStatus->ReCenter();
}

void AnalysisWindowFrame::BuildPanel()
{
    const Zorbine::Size size = GetDimensions();
    fPanel = std::make_unique<ScopeControlPanel>();
    // The panel keeps a fixed distance from the right edge. Resize moves it with the same
    // expression.
    fPanel->PlaceInView(this, size.width - kPanelSize.width - kPanelRightMargin, kPanelTop);
    fPanel->SetDimensions(kPanelSize);
    fPanel->ShowHide(true);
}

// The slot owns the label and the returned pointer is only borrowed; a label already in the slot
// is destroyed. The text is set before the automatic sizing, which would otherwise have nothing to
// measure.
ScopeTextView* AnalysisWindowFrame::AddLabel(std::unique_ptr<ScopeTextView>& slot, UString const& text,
                                             Zorbine::Point at)
{
    slot = std::make_unique<ScopeTextView>();
    slot->SetText(text);
    slot->AutoSetDimensions();
    slot->PlaceInView(fPanel.get(), at);
    slot->ShowHide(true);
    return slot.get();
}

// Shows a name in full if it ends before kChannelNameRight and cuts its end otherwise. A label
// without a text layout keeps its old text.
void AnalysisWindowFrame::ShowChannelName(ScopeTextView& label, UString const& name)
{
    Zorbine::TextLayout* layout = label.GetTextLayout();
    if (layout == nullptr)
        return;
    // Truncation left by an earlier long name is switched off first, so that the width compared
    // below is that of the whole new name.
    layout->SetTruncate(Zorbine::kTextTruncateNone);
    label.SetTextAndResize(name);
    // For a name starting at x = 25 the room is kChannelNameRight − 25. When no room is left the
    // name stays untruncated, as a line length of zero or less would make no sense.
    const float room = kChannelNameRight - label.GetRect().x;
    if (label.GetRect().width <= room || room <= 0)
        return;
    layout->SetLineLength(room);
    layout->SetTruncate(Zorbine::kTextTruncateEnd);
    label.AutoSetDimensions();
    label.Inval();
}

// Prepares the texts and the button, but leaves the popup empty: RebuildMenu appends the items and
// also fills in the choice text. Menus made with showsChoice false keep a null choice, which is
// why RebuildMenu and ChooseItem test for it.
void AnalysisWindowFrame::AddMenu(Menu& menu, std::vector<std::pair<int32_t, char const*>> const& items,
                                  Zorbine::Point buttonAt, bool showsChoice, Zorbine::Point choiceAt)
{
    for (auto const& [item, key] : items)
        menu.texts[item] = Zorbine::LookupString(key);
    menu.menu = std::make_unique<Zorbine::DynamicMenu>();
    menu.menu->SetMode(Zorbine::DynamicMenu::Mode(0));
    menu.menu->AddMenuItemSelectedListener(this);
    menu.button = std::make_unique<MenuButton>();
    menu.button->SetClient(this);
    menu.button->PlaceInView(fPanel.get(), buttonAt);
    menu.button->ShowHide(true);
    if (!showsChoice)
        return;
    menu.choice = std::make_unique<ScopeTextView>();
    menu.choice->SetClient(this);
    menu.choice->PlaceInView(fPanel.get(), choiceAt);
    menu.choice->ShowHide(true);
}

// The slot owns the field and the returned pointer is borrowed. NumericFieldChanged recognises a
// field by comparing its address with the slots, so a field kept elsewhere would not be matched.
AnalysisToolsNumericField* AnalysisWindowFrame::AddField(std::unique_ptr<AnalysisToolsNumericField>& slot,
                                                         Zorbine::Point at, float value, float byDefault,
                                                         float minimum, float maximum,
                                                         Incrementor* incrementor, MouseTrackWarper* warper,
                                                         StringDisplay* display)
{
    slot = std::make_unique<AnalysisToolsNumericField>();
    AnalysisToolsNumericField& field = *slot;
    field.SetDimensions(AnalysisToolsNumericField::kNumericFieldSize);
    field.SetClient(this);
    field.SetValue(value);
    field.SetDefault(byDefault);
    field.SetBounds(minimum, maximum);
    field.TransferIncrementor(incrementor);
    field.TransferMouseTrackWarper(warper);
    field.TransferStringDisplay(display);
    field.PlaceInView(fPanel.get(), at);
    field.ShowHide(true);
    return slot.get();
}

void AnalysisWindowFrame::BuildAxisGroup(Axis axis, char const* title, Zorbine::Point titleAt,
                                         Zorbine::Point menuAt, Zorbine::Point upperAt,
                                         Zorbine::Point lowerAt)
{
    AxisGroup& g = fAxes[axis];
    AddLabel(g.title, Zorbine::LookupString(title), titleAt);
    AddMenu(g.mode, {{kZoomOffset, "ZoomOffset"}, {kMinMax, "MinMax"}}, menuAt, false);
    // The labels start as Zoom and Pos, in step with the fields that AddEmptyAxisFields leaves
    // visible. SelectAxisMode changes both together.
    AddLabel(g.upperLabel, Zorbine::LookupString("Zoom"), Zorbine::Point{15, upperAt.y});
    AddLabel(g.lowerLabel, Zorbine::LookupString("Pos"), Zorbine::Point{15, lowerAt.y});
}

// Creates all four fields in two positions, so that switching modes only shows and hides them.
// Zoom lies above Pos on either axis; the x axis has Min above Max, the y axis Max above Min.
// Values and bounds are zero at this point.
void AnalysisWindowFrame::AddEmptyAxisFields(Axis axis, Zorbine::Point upper, Zorbine::Point lower)
{
    AxisGroup& g = fAxes[axis];
    const bool x = axis == kXAxis;
    for (Quantity q : {kZoom, kPos, kMin, kMax})
    {
        const bool top = q == kZoom || (x ? q == kMin : q == kMax);
        AddField(g.fields[q], top ? upper : lower, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        g.fields[q]->ShowHide(q == kZoom || q == kPos);
    }
}

void AnalysisWindowFrame::AddPauseButton(Zorbine::Point at)
{
    fPause = std::make_unique<PauseButton>();
    fPause->SetClient(this);
    fPause->PlaceInView(fPanel.get(), at);
    fPause->ShowHide(true);
}

void AnalysisWindowFrame::AddChannelCaption(char const* leftKey, char const* rightKey, Zorbine::Point leftAt,
                                            Zorbine::Point rightAt)
{
    const UString separator(": ", UString::kMacRomanEncoding);
    UString left = Zorbine::LookupString(leftKey), right = Zorbine::LookupString(rightKey);
    AddLabel(fLeftKey, left.append(separator), leftAt);
    AddLabel(fLeftName, Zorbine::LookupString("Channel Name"), Zorbine::Point{25, leftAt.y});
    AddLabel(fRightKey, right.append(separator), rightAt);
    AddLabel(fRightName, Zorbine::LookupString("Channel Name"), Zorbine::Point{25, rightAt.y});
}

// ---- menus

void AnalysisWindowFrame::RebuildMenu(Menu& menu)
{
    // A menu that was never built is skipped. For the others the popup is emptied before the items
    // are appended, so repeated calls do not duplicate them.
    if (menu.menu == nullptr)
        return;
    menu.menu->Clear();
    for (auto const& [item, text] : menu.texts)
    {
        // The step through uint32_t keeps a negative item from being sign-extended where unsigned
        // long has 64 bits: −1 travels as 4294967295, and ItemSelected turns it back into −1.
        const unsigned short index = menu.menu->AppendItem(text, static_cast<unsigned long>(uint32_t(item)));
        if (item == menu.current)
            menu.menu->SetCurrentItem(index);
    }
    // The current item has to be a key of texts: operator[] would add an empty entry for a missing
    // one, and the next rebuild would append that to the popup.
    if (menu.choice != nullptr)
        menu.choice->SetTextAndResize(menu.texts[menu.current]);
}

// Changes the stored item and the visible text only; the popup's own current item is set by
// RebuildMenu.
void AnalysisWindowFrame::ChooseItem(Menu& menu, int32_t item)
{
    menu.current = item;
    if (menu.choice != nullptr)
        menu.choice->SetTextAndResize(menu.texts[item]);
}

void AnalysisWindowFrame::SelectAxisMode(Axis axis, int32_t item)
{
    AxisGroup& g = fAxes[axis];
    // The item is stored even when it is neither of the two modes; in that case the fields and
    // labels stay as they are.
    g.mode.current = item;
    if (item != kZoomOffset && item != kMinMax)
        return;
    const bool minMax = item == kMinMax;
    for (Quantity q : {kZoom, kPos})
        if (g.fields[q] != nullptr)
            g.fields[q]->ShowHide(!minMax);
    for (Quantity q : {kMin, kMax})
        if (g.fields[q] != nullptr)
            g.fields[q]->ShowHide(minMax);
    // The order mirrors the field positions chosen in AddEmptyAxisFields: the smaller end of the
    // range is on top for x and at the bottom for y.
    char const* upper = !minMax ? "Zoom" : axis == kXAxis ? "Min" : "Max";
    char const* lower = !minMax ? "Pos" : axis == kXAxis ? "Max" : "Min";
    if (g.upperLabel != nullptr)
        g.upperLabel->SetTextAndResize(Zorbine::LookupString(upper));
    if (g.lowerLabel != nullptr)
        g.lowerLabel->SetTextAndResize(Zorbine::LookupString(lower));
}

void AnalysisWindowFrame::ItemSelected(Zorbine::DynamicMenu* menu, unsigned short, unsigned long value)
{
    // Undoes the widening done in RebuildMenu, so negative items come back unchanged.
    const auto item = int32_t(uint32_t(value));
    for (Axis axis : {kXAxis, kYAxis})
        if (menu != nullptr && menu == fAxes[axis].mode.menu.get())
        {
            SelectAxisMode(axis, item);
            return;
        }
    for (Menu* own : OwnMenus())
        if (menu != nullptr && menu == own->menu.get())
        {
            MenuItemChosen(*own, item);
            return;
        }
}

void AnalysisWindowFrame::ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long)
{
    if (button == nullptr)
        return;
    if (button == fPause.get())
    {
        // The press states are read as the state the button is heading for: pressed while on
        // resumes, pressed while off pauses. States not listed in either branch change nothing.
        if (state == kBtnStateOff || state == kBtnStatePressedWhileOn || state == kBtnStateDisabledOff)
            ViewSetPauseState(false);
        else if (state == kBtnStateOn || state == kBtnStatePressedWhileOff || state == kBtnStateDisabledOn)
            ViewSetPauseState(true);
        return;
    }
    // Popups open on the press itself, so the other states of a menu button are ignored.
    if (state != kBtnStatePressedWhileOff)
        return;
    std::vector<Menu*> menus = OwnMenus();
    menus.push_back(&fAxes[kXAxis].mode);
    menus.push_back(&fAxes[kYAxis].mode);
    for (Menu* menu : menus)
        if (button == menu->button.get() && menu->menu != nullptr)
        {
            const Zorbine::Rect r = button->GetRect();
            // The button's rectangle is relative to the panel it was placed in, so the panel does
            // the conversion; the popup opens at the button's top left corner.
            const Zorbine::Point screen = fPanel->ViewToScreen(Zorbine::Point{r.x, r.y});
            menu->menu->PopupSelect(long(screen.x), long(screen.y));
            return;
        }
}

void AnalysisWindowFrame::DoClick(TextView* view, Zorbine::Point const&, unsigned long, bool)
{
    // A click on a choice text is passed on as a press of its menu button, so the popup appears at
    // the button and not at the click. The axis menus have no choice text and need no search here.
    for (Menu* menu : OwnMenus())
        if (view != nullptr && view == menu->choice.get())
        {
            ButtonStateChanged(menu->button.get(), kBtnStatePressedWhileOff, 0);
            return;
        }
}

// ---- fields

bool AnalysisWindowFrame::NumericFieldChanged(NumericField* field, float value, unsigned long modifiers)
{
    // A null field has to be turned away before the comparisons, since it would match any empty
    // slot.
    if (field == nullptr)
        return false;
    for (Axis axis : {kXAxis, kYAxis})
    {
        AxisGroup& g = fAxes[axis];
        auto is = [&](Quantity q) { return field == g.fields[q].get(); };
        auto show = [&](Axis a, Quantity q)
        {
            if (AnalysisToolsNumericField* f = fAxes[a].fields[q].get())
                f->SetValue(AxisValue(a, q));
        };
        if (is(kZoom) || is(kPos))
        {
            const Quantity q = is(kZoom) ? kZoom : kPos;
            SetAxisValue(axis, q, value);
            // Zoom or position has moved both ends of the range, so both end fields are read back
            // from the axis. The mirror case below reads back zoom and position.
            show(axis, kMin);
            show(axis, kMax);
            RebuildAxisLabels(axis);
            if (q == kZoom && (modifiers & kShiftKey) != 0)
            {
                // The other axis takes the same zoom.
                const Axis other = axis == kXAxis ? kYAxis : kXAxis;
                SetAxisValue(other, kZoom, value);
                if (AnalysisToolsNumericField* f = fAxes[other].fields[kZoom].get())
                    f->SetValue(value);
                show(other, kMin);
                show(other, kMax);
                RebuildAxisLabels(other);
            }
            return true;
        }
        if (is(kMin) || is(kMax))
        {
            const bool minimum = is(kMin);
            // The new end must leave more than kSmallestSpan to the opposite one. With a maximum
            // of 10, a minimum is accepted only below 10 − kSmallestSpan. The negated comparisons
            // also reject not-a-number, and a rejected value leaves the axis untouched.
            if (minimum ? !(value < AxisValue(axis, kMax) - kSmallestSpan)
                        : !(value > AxisValue(axis, kMin) + kSmallestSpan))
                return false;
            SetAxisValue(axis, minimum ? kMin : kMax, value);
            show(axis, kZoom);
            show(axis, kPos);
            RebuildAxisLabels(axis);
            return true;
        }
    }
    // Fields that belong to neither axis are handled by OwnFieldChanged.
    return OwnFieldChanged(field, value, modifiers);
}

// ---- the device

void AnalysisWindowFrame::Connect()
{
    if (fDevice == nullptr)
        return;
    fSampleRateValue = fDevice->GetDeviceValueByName(kDeviceSampleRate);
    if (fSampleRateValue != nullptr)
    {
        fSampleRateValue->SetUIControl(this);
        // The rate may have changed since the constructor read it, so it is read again once
        // updates are on.
        fSampleRate = fSampleRateValue->GetUIControlValue();
    }
    Value* hold = fDevice->GetDeviceValueByName(kDevicePeakHoldTime);
    fHorizontalMeter->ConnectPeakHoldTime(hold);
    fVerticalMeter->ConnectPeakHoldTime(hold);
    fStatus->Connect(fDevice);
    fDependencies.Connect(this);
    ConnectChannelNames();
}

void AnalysisWindowFrame::Disconnect()
{
    // The pointer is cleared after unregistering, so that a later call, such as the destructor's,
    // does not unregister the same value twice. The null tests allow for a frame whose parts were
    // never built.
    if (fSampleRateValue != nullptr)
    {
        fSampleRateValue->DisconnectUIControl(this);
        fSampleRateValue = nullptr;
    }
    if (fHorizontalMeter != nullptr)
        fHorizontalMeter->Disconnect();
    if (fVerticalMeter != nullptr)
        fVerticalMeter->Disconnect();
    if (fStatus != nullptr)
        fStatus->Disconnect();
    fDependencies.Disconnect(this);
    DisconnectChannelNames();
}

void AnalysisWindowFrame::ConnectChannelNames()
{
    if (fDevice == nullptr)
        return;
    ConnectScopeChannelNames(fDevice, fLeftNameValue, fRightNameValue, this);
    // The names are shown at once instead of waiting for the first change. The flag passed to the
    // device is true for the left channel and false for the right.
    if (fLeftNameValue != nullptr && fLeftName != nullptr)
        ShowChannelName(*fLeftName, fDevice->ConditionChannelNameForAnalysisWindows(fLeftNameValue, true));
    if (fRightNameValue != nullptr && fRightName != nullptr)
        ShowChannelName(*fRightName, fDevice->ConditionChannelNameForAnalysisWindows(fRightNameValue, false));
}

void AnalysisWindowFrame::DisconnectChannelNames()
{
    DisconnectScopeChannelNames(fLeftNameValue, fRightNameValue, this);
}

// The text handed in is ignored: the label shows the form that the device conditions for analysis
// windows, as in ConnectChannelNames.
void AnalysisWindowFrame::SetValue(Value* value, UString const&)
{
    if (value == nullptr || fDevice == nullptr)
        return;
    if (value == fLeftNameValue && fLeftName != nullptr)
        ShowChannelName(*fLeftName, fDevice->ConditionChannelNameForAnalysisWindows(value, true));
    else if (value == fRightNameValue && fRightName != nullptr)
        ShowChannelName(*fRightName, fDevice->ConditionChannelNameForAnalysisWindows(value, false));
}

void AnalysisWindowFrame::SetValue(Value* value, float number)
{
    if (value == nullptr)
        return;
    if (value == fSampleRateValue)
    {
        fSampleRate = number;
        // Both axes are rebuilt, whichever of them depends on the rate.
        RebuildAxisLabels(kXAxis);
        RebuildAxisLabels(kYAxis);
    }
    else if (fDependencies.IsADependency(value))
    {
        // A dependency can change which values supply the names, so the links are made anew. The
        // old ones go first, while their pointers are still at hand.
        DisconnectChannelNames();
        ConnectChannelNames();
    }
}

// ---- commands and keys

bool AnalysisWindowFrame::CanHandle(Zorbine::CommandSpecifier const& spec)
{
    return spec == kFileClose;
}

bool AnalysisWindowFrame::HandleCommand(Zorbine::CommandSpecifier const& spec)
{
    if (!(spec == kFileClose))
        return false;
    // The command counts as handled even without a window manager. No member is touched after the
    // notification.
    if (fWindowManager != nullptr)
        fWindowManager->WindowClosedNotification(this);
    return true;
}

bool AnalysisWindowFrame::SupportsFeature(ViewFeature feature)
{
    // Clicks are needed for the grow box, key focus for the space bar in DoTextInput.
    return feature == kViewFeatureClicks || feature == kViewFeatureKeyFocus;
}

bool AnalysisWindowFrame::DoTextInput(UString const& text, unsigned long, unsigned char)
{
    // The length is tested first, so an empty text is never indexed. A single space acts as a
    // press and release of the trigger button; anything else is left to others.
    if (text.length() != 1 || text[0] != ' ')
        return false;
    ViewSetTriggerButtonDown(true);
    ViewSetTriggerButtonDown(false);
    return true;
}

// ---- the border and the grow box

std::vector<AnalysisWindowFrame::BorderPiece> AnalysisWindowFrame::BorderPieces(Zorbine::Rect const& r)
{
    // Splits the border into clip rectangles, clockwise from the top left corner, and leaves the
    // middle out. The background image is treated as three by three tiles: add shifts the image's
    // origin so that the tile at (dx, dy) lands on the clip.
    std::vector<BorderPiece> out;
    const float left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
    auto add = [&](Zorbine::Rect c, float dx, float dy) {
        out.push_back({c, Zorbine::Point{c.x - dx, c.y - dy}});
    };

    Zorbine::Rect c{left, top, kTile, kTile};
    add(c, 0, 0);
    // Whole tiles are laid while at least two tiles of space remain, then one short piece closes
    // the gap. For a width of 4.5 tiles, edge tiles start at 1 and 2, a half-width piece starts at
    // 3, and the corner begins at 3.5. A width of two tiles or less gets no edge pieces.
    while (right - (c.x + c.width) > kTile)
    {
        if (right - (c.x + c.width) >= 2 * kTile)
            c.x += kTile;
        else
            c = Zorbine::Rect{c.x + c.width, c.y, right - kTile - (c.x + c.width), c.height};
        add(c, kTile, 0);
    }
    c = Zorbine::Rect{right - kTile, top, kTile, kTile};
    add(c, 2 * kTile, 0);
    while (bottom - (c.y + c.height) > kTile)
    {
        if (bottom - (c.y + c.height) >= 2 * kTile)
            c.y += kTile;
        else
            c = Zorbine::Rect{c.x, c.y + c.height, c.width, bottom - kTile - (c.y + c.height)};
        add(c, 2 * kTile, kTile);
    }
    c = Zorbine::Rect{right - kTile, bottom - kTile, kTile, kTile};
    add(c, 2 * kTile, 2 * kTile);
    // Runs from right to left, so the short piece ends up beside the left corner: at 4.5 tiles
    // wide, whole tiles start at 2.5 and 1.5, and the half piece fills 1 to 1.5.
    while (c.x - left > kTile)
    {
        if (c.x - left >= 2 * kTile)
            c.x -= kTile;
        else
            c = Zorbine::Rect{left + kTile, c.y, c.x - (left + kTile), c.height};
        add(c, kTile, 2 * kTile);
    }
    c = Zorbine::Rect{left, bottom - kTile, kTile, kTile};
    add(c, 0, 2 * kTile);
    while (c.y - top > kTile)
    {
        if (c.y - top >= 2 * kTile)
            c.y -= kTile;
        else
            c = Zorbine::Rect{c.x, top + kTile, c.width, c.y - (top + kTile)};
        add(c, 0, kTile);
    }
    return out;
}

void AnalysisWindowFrame::DoDraw(Zorbine::DrawingContext& context)
{
    const Zorbine::Rect r = GetLocalRect();
    for (BorderPiece const& piece : BorderPieces(r))
    {
        // The saved state lasts for one pass of the loop, so each piece starts without the clip of
        // the piece before.
        Zorbine::DrawingContext::WithSavedState saved(context);
        context.Clip(piece.clip);
        context.DrawImage(fBackgroundImage, piece.image);
    }
    // Drawn last, to lie on top of the bottom right corner piece.
    context.DrawImage(fGrowBoxImage, Zorbine::Point{r.x + r.width - kGrowBox, r.y + r.height - kGrowBox});
}

void AnalysisWindowFrame::DoClick(Zorbine::Point const& p, unsigned long, bool)
{
    const Zorbine::Rect r = GetLocalRect();
    if (!Inside(p, r.width - kGrowBox, r.height - kGrowBox, r.width, r.height))
        return;
    fTracking = true;
    // Remembers how far the pointer is from the bottom right corner, so the window does not jump
    // when the drag starts. Grabbed at x = 795 in an 800 wide frame the offset is 5, and moving
    // the pointer to 850 asks for a width of 855.
    fDragOffset = Zorbine::Size{r.x + r.width - p.x, r.y + r.height - p.y};
}

void AnalysisWindowFrame::DoTrack(Zorbine::Point const& p, unsigned long modifiers)
{
    if (!fTracking)
        return;
    Zorbine::Size size{p.x + fDragOffset.width, p.y + fDragOffset.height};
    if (KeepsSquare(modifiers))
    {
        // The measuring area stays square.
        const auto e = float(long(std::max(p.y + fDragOffset.height - (kViewTop + kViewBottomMargin),
                                           p.x + fDragOffset.width - (kViewLeft + kViewRightMargin))));
        // The larger of the two dragged edges wins, cut to a whole number, and the margins are
        // added back on each side. Making the outer window square instead would not make the
        // measuring area square when the margins differ.
        size = Zorbine::Size{kViewLeft + kViewRightMargin + e, kViewTop + kViewBottomMargin + e};
    }
    Resize(size);
}

void AnalysisWindowFrame::DoMouseUp(unsigned long)
{
    fTracking = false;
    // The trigger is released on every mouse up, whether or not a resize was in progress.
    ViewSetTriggerButtonDown(false);
}

void AnalysisWindowFrame::Resize(Zorbine::Size size)
{
    static const Zorbine::Size minimum = GetMinimumSize();
    // std::max returns its first argument when the comparison is false, so a not-a-number size
    // passes through here. The self-comparisons that follow catch it and put the minimum in its
    // place.
    size.width = std::max(size.width, minimum.width);
    size.height = std::max(size.height, minimum.height);
    if (!(size.width == size.width))
        size.width = minimum.width;
    if (!(size.height == size.height))
        size.height = minimum.height;
    if (fPanel != nullptr)
        fPanel->MoveTo(size.width - kPanelSize.width - kPanelRightMargin, kPanelTop);
    ViewResize(
        Zorbine::Size{size.width - kViewLeft - kViewRightMargin, size.height - kViewTop - kViewBottomMargin});
    SetDimensions(size);
    if (fWindowManager != nullptr)
        fWindowManager->Resize(static_cast<Zorbine::View*>(this), size);
    // Centring and the window's own adjustments come last, when the measuring view and the frame
    // already have their new sizes.
    if (fStatus != nullptr)
        fStatus->ReCenter();
    ResizeSpecifics();
}

// ---- the ends of a window's life

void AnalysisWindowFrame::FinishBuilding()
{
    // Belongs at the end of construction: the outlines are computed from the rectangles of labels
    // and fields that must already be in place. The view is registered before the analysis starts,
    // and without a controller neither happens.
    RebuildAxisLabels(kXAxis);
    RebuildAxisLabels(kYAxis);
    GenerateControlOutlines();
    if (fController != nullptr)
    {
        RegisterView(true);
        fController->StartAnalysis(true);
    }
}

void AnalysisWindowFrame::SaveAndUnregister()
{
    if (fDevice != nullptr)
    {
        // Settings are stored under the device's UID. Saving and unregistering are independent: a
        // missing device or controller skips only its own half.
        Zorbine::Preference prefs(fDevice->GetDeviceUID());
        SaveSettings(prefs);
    }
    if (fController != nullptr)
        RegisterView(false);
}

// ---- outlines and labels

void AnalysisWindowFrame::GenerateControlOutlines()
{
    std::vector<OutlineSteps> outlines;
    for (OutlineGroup const& g : OutlineGroups())
    {
        // A group lacking its title or its last part gets no outline.
        if (g.title == nullptr || g.last == nullptr)
            continue;
        const Zorbine::Rect title = g.title->GetRect(), last = g.last->GetRect();
        // The outline starts one corner radius below the title's top and ends 5 below the last
        // part. With a title at y = 20 and a last part at 100 with height 16, it runs from 20 +
        // kOutlineRadius to 121.
        const float top = title.y + kOutlineRadius, bottom = last.y + last.height + 5;
        const Zorbine::Rect group{10, top, 99, bottom - top};
        outlines.push_back(g.header != nullptr
                               ? GroupOutlineSteps(group, title, g.header->GetRect(), kOutlineRadius)
                               : GroupOutlineSteps(group, title, kOutlineRadius));
    }
    if (fPanel != nullptr)
        fPanel->SetPaths(std::move(outlines));
}

UString AnalysisWindowFrame::ConvertLabelToString(double value, double step, unsigned long digits)
{
    return AxisLabelText(value, step, digits);
}

// Reuses one view per label index, creating it on first use. Size, font, colour and alignment are
// set only at creation; a later call changes just position, visibility and text. fLabels must
// already hold entry i for this axis.
TextView* AnalysisWindowFrame::PlaceLabelView(Axis axis, size_t i, Zorbine::Point at, Zorbine::Size size,
                                              Zorbine::TextAlignment align)
{
    auto& views = fLabelViews[axis];
    // Growing the list can leave null entries before index i, so users of the list have to test
    // each one.
    if (views.size() <= i)
        views.resize(i + 1);
    if (views[i] == nullptr)
    {
        views[i] = std::make_unique<TextView>();
        TextView& v = *views[i];
        v.PlaceInView(this, at);
        v.SetDimensions(size);
        v.SetFont(Zorbine::kFontBoldCondensedLocalizable, kLabelPoints);
        v.SetColor(kRGBABlack70);
        v.SetAlignment(align);
        if (axis == kXAxis)
            v.ManualSetAscent(true, kFixedAscent);
    }
    else
        views[i]->MoveTo(at);
    views[i]->ShowHide(true);
    views[i]->SetText(fLabels[axis][i].text);
    return views[i].get();
}

// Views beyond the current label count are hidden, not destroyed, and PlaceLabelView shows them
// again when needed. With nine views and a count of six, those at 6, 7 and 8 are hidden.
void AnalysisWindowFrame::HideLabelViewsFrom(Axis axis, size_t count)
{
    auto& views = fLabelViews[axis];
    for (size_t i = count; i < views.size(); ++i)
        if (views[i] != nullptr)
            views[i]->ShowHide(false);
}
