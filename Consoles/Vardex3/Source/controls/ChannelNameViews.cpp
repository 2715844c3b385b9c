/*
 * Moves names between text fields or labels and the Values that hold them. Connecting binds the
 * Values and loads their text; accepted keys mark the field as edited; Return, a focus change or
 * the end of editing then calls SendString, which cleans the text and writes it if it differs. The
 * fEdited flag ties these steps together: SendString clears it, so when several of these events
 * follow one edit, the first one commits it. Stereo fields keep two texts, one to edit and one to
 * show, and swap them as the field becomes active or inactive.
 */
#include "controls/ChannelNameViews.h"

#include "controls/ConsoleSkin.h"

#include "model/Device.h"
#include "model/Value.h"

namespace
{
constexpr Zorbine::FontID kNameFont = Zorbine::kFontBoldCondensedLocalizable;
constexpr unsigned long kNamePoints = 11;
constexpr unsigned char kReturnKey = 13;
// Input strip page 0 parameter 14: the device's own name of the channel.
constexpr unsigned long kDeviceNameParameter = 14;

bool IsControlUnit(unsigned short unit)
{
    return unit < 32 || unit == 127;
}

// Writes a cleaned name to a Value unless it already holds it.
void WriteName(Value* value, UString const& name, UIControl* source)
{
    // The comparison keeps an unchanged name from being written again, which matters because arrow
    // keys also mark a field as edited. A null Value, as in an unused stereo slot, is skipped.
    if (value != nullptr && value->GetString() != name)
        value->SetStringFromView(name, source);
}
} // namespace

// The length test counts the units kept, not those read, so dropped control characters use up none
// of the limit: 3 control characters followed by 40 letters give the first 32 letters. Text made
// up of control characters alone gives an empty name.
UString CleanChannelName(UString const& text)
{
    UString clean;
    for (unsigned short unit : text)
    {
        if (clean.length() >= kMaxChannelNameLength)
            break;
        if (!IsControlUnit(unit))
            clean.append(unit);
    }
    return clean;
}

bool ChannelNameAcceptsInput(Zorbine::OSTextEdit* field, UString const& text)
{
    // Return, Escape, Backspace, Tab, the arrows and Delete carry no text or their one code.
    if (text.empty() || (text.length() == 1 && IsControlUnit(text[0])))
        return true;
    for (unsigned short unit : text)
        if (IsControlUnit(unit))
            return false;
    unsigned long start = 0, end = 0;
    field->GetSelection(start, end);
    // The input replaces the selection, so the selected units do not count. With 30 units in the
    // field and 4 selected, 26 are kept: a paste of 6 reaches 32 and is accepted, a paste of 7 is
    // refused.
    const unsigned long kept = field->GetText().length() - (end - start);
    return kept + text.length() <= kMaxChannelNameLength;
}

// ---- EditableNameView

void EditableNameView::MakeTextEdit(Zorbine::Point offset, Zorbine::Size size,
                                    Zorbine::TextAlignment alignment)
{
    fTextEdit = Zorbine::OSTextEdit::Create(this, true);
    fTextEdit->PlaceInView(this, offset);
    fTextEdit->SetDimensions(size);
    fTextEdit->SetFont(kNameFont, kNamePoints);
    fTextEdit->SetDefaultForegroundColor(kRGBABlueText);
    fTextEdit->SetBackgroundColor(kRGBATransparent);
    fTextEdit->SetAlignment(alignment);
    fTextEdit->ShowHide(true);
}

// Clears fEdited along with the text, so that a later focus change does not commit the emptied
// field as a name.
void EditableNameView::ReleaseNames()
{
    if (fTextEdit)
        fTextEdit->SetText(UString());
    Unbind();
    fEdited = false;
    Inval();
}

// A refused input returns before fEdited is set, so it cannot cause a write. Return is marked as
// an edit too, but SendString clears the flag at once, and the key is still passed on to the
// field.
bool EditableNameView::FilterTextEditDoTextInput(Zorbine::OSTextEdit* field, UString const& text,
                                                 unsigned long, unsigned char charCode)
{
    if (field != fTextEdit.get())
        return true;
    if (!ChannelNameAcceptsInput(field, text))
        return false;
    fEdited = true;
    if (charCode == kReturnKey)
        SendString();
    return true;
}

// Narrows the field's notice to the view's own overload, which holds the commit rule, and ignores
// other fields.
void EditableNameView::DoKeyFocusStateChanged(Zorbine::OSTextEdit* field, bool hasFocus)
{
    if (field == fTextEdit.get())
        DoKeyFocusStateChanged(hasFocus);
}

bool EditableNameView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void EditableNameView::DoKeyFocusStateChanged(bool)
{
    // Only an edit is committed when the focus moves; entering and leaving writes nothing.
    if (fEdited)
        SendString();
}

void EditableNameView::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

// ---- ChannelNameViewBase

ChannelNameViewBase::ChannelNameViewBase(Zorbine::Size viewSize, Zorbine::Point editOffset,
                                         Zorbine::Size editSize, Zorbine::TextAlignment alignment,
                                         Zorbine::Point glareOffset)
    : fGlare(GetSkinImage(kChannelNameGlare)), fGlareOffset(glareOffset)
{
    SetDimensions(viewSize);
    MakeTextEdit(editOffset, editSize, alignment);
    Inval();
}

// The field is destroyed here, not left to the base class, because SendString is pure virtual in
// EditableNameView. reset() empties the pointer before deleting the field, so a notice sent during
// its destruction matches no field and SendString returns early.
ChannelNameViewBase::~ChannelNameViewBase()
{
    Disconnect();
    fTextEdit.reset();
}

// Ignores both arguments and reads the bound Value again, since a number says nothing about a
// name. The shown text then equals the stored one, so the edited flag is dropped.
void ChannelNameViewBase::SetValue(Value*, float)
{
    if (GetValue() != nullptr)
        fTextEdit->SetText(GetValue()->GetString());
    fEdited = false;
}

void ChannelNameViewBase::SetValue(Value*, UString const& text)
{
    fTextEdit->SetText(text);
    fEdited = false;
}

// Covers a field that ends editing without a focus change having committed the text first.
void ChannelNameViewBase::ActiveStateChanged(Zorbine::OSTextEdit* field, bool active)
{
    if (field == fTextEdit.get() && !active && fEdited)
        SendString();
}

void ChannelNameViewBase::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fGlare, fGlareOffset);
}

void ChannelNameViewBase::Connect(Value* value)
{
    Bind({value});
    if (value != nullptr)
        fTextEdit->SetText(value->GetString());
    // The text now comes from the new Value, not from the user. A flag left over from the previous
    // binding would let the next focus change write to the new Value.
    fEdited = false;
    Inval();
}

void ChannelNameViewBase::Disconnect()
{
    ReleaseNames();
}

void ChannelNameViewBase::SendString()
{
    if (!fTextEdit)
        return;
    const UString name = CleanChannelName(fTextEdit->GetText());
    fEdited = false;
    // No originator: the view hears the echo and shows the cleaned name.
    WriteName(GetValue(), name, nullptr);
}

ChannelNameView::ChannelNameView()
    : ChannelNameViewBase(kChannelNameViewSize, kTextEditOffset, kChannelNameViewSize,
                          Zorbine::kTextAlignCenter, kGlareOffset)
{
}

BusNameLegacyView::BusNameLegacyView()
    : ChannelNameViewBase(kViewSize, kEditOffset, kEditSize, Zorbine::kTextAlignLeft, kGlareOffset)
{
}

// ---- ChannelNameStaticView

ChannelNameStaticView::ChannelNameStaticView() : fGlare(GetSkinImage(kChannelNameGlare))
{
    SetDimensions(kChannelNameViewSize);
    SetupFont(kNameFont, kNamePoints, kRGBABlueText);
    Inval();
}

ChannelNameStaticView::~ChannelNameStaticView()
{
    Disconnect();
}

void ChannelNameStaticView::SetValue(Value* value, float)
{
    // Notices about other Values leave the text alone; the null test guards the GetString call.
    if (value != nullptr && value == BoundValue())
        fText = value->GetString();
    Inval();
}

void ChannelNameStaticView::SetValue(Value* value, UString const& text)
{
    if (value == BoundValue())
        fText = text;
    Inval();
}

bool ChannelNameStaticView::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void ChannelNameStaticView::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void ChannelNameStaticView::Draw(ControlCanvas& canvas)
{
    canvas.SetupFont(kNameFont, kNamePoints, kRGBABlueText);
    canvas.DrawString(fText, fTextRect, Zorbine::kTextAlignCenter);
    canvas.DrawImage(fGlare, kGlareOffset);
}

void ChannelNameStaticView::Connect(Value* value)
{
    Bind({value});
    if (value != nullptr)
        fText = value->GetString();
    Inval();
}

void ChannelNameStaticView::Disconnect()
{
    fText.clear();
    Unbind();
    Inval();
}

// The glare picture, the view's dimensions and the text rectangle change together, so that the
// centred name stays under its picture: wide gives a text rectangle of 0, 0, 86, 14.
void ChannelNameStaticView::SetSize(eSize size)
{
    fSize = size;
    if (size == kNormal || size == kWide)
    {
        const Zorbine::Size s = size == kWide ? kChannelNameViewWideSize : kChannelNameViewSize;
        fGlare = GetSkinImage(size == kWide ? kChannelNameWideGlare : kChannelNameGlare);
        SetDimensions(s);
        fTextRect = Zorbine::Rect{kStaticStringOffset.x, kStaticStringOffset.y, s.width, s.height};
    }
    Inval();
}

// ---- ChannelNameStereoView

ChannelNameStereoView::ChannelNameStereoView() : fGlare(GetSkinImage(kChannelNameGlare))
{
    SetDimensions(kChannelNameViewSize);
    SetupFont(kNameFont, kNamePoints, kRGBABlueText);
    MakeTextEdit(kTextEditOffset, kChannelNameViewSize, Zorbine::kTextAlignCenter);
    Inval();
}

ChannelNameStereoView::~ChannelNameStereoView()
{
    ChannelNameStereoView::Disconnect();
    fTextEdit.reset();
}

// The null test is essential: a mono strip leaves the right slot null, and a null argument would
// otherwise match it.
bool ChannelNameStereoView::IsOwnValue(Value* value) const
{
    return value != nullptr &&
           (value == BoundValue(kLeft) || value == BoundValue(kRight) || value == BoundValue(kDeviceName));
}

void ChannelNameStereoView::SetValue(Value* value, float)
{
    // The text overload ignores its string and rebuilds the names from the device, so an empty one
    // will do.
    SetValue(value, UString());
}

void ChannelNameStereoView::SetValue(Value* value, UString const&)
{
    if (IsOwnValue(value))
    {
        // A virtual call, so the form with the device name refreshes that name and its layout here
        // as well.
        UpdateStrings();
        fEdited = false;
        // A name changed elsewhere shows at once unless the user is typing in the field.
        if (!fEditing)
            fTextEdit->SetText(fDisplayName);
    }
    Inval();
}

void ChannelNameStereoView::Connect(Device* device, unsigned long strip, bool isOutput)
{
    ConnectStrip(device, strip, isOutput, false);
}

// Loads up to three slots. A mono input leaves the right one null, and an output leaves all three
// null, so its name is shown but SendString has nothing to write to.
void ChannelNameStereoView::ConnectStrip(Device* device, unsigned long strip, bool isOutput,
                                         bool withDeviceName)
{
    fDevice = device;
    fStrip = strip;
    fIsOutput = isOutput;
    fIsStereo = false;
    if (device == nullptr)
        return;
    fIsStereo = GetStripIsStereo(device, strip, isOutput);
    Value* left = nullptr;
    Value* right = nullptr;
    Value* deviceName = nullptr;
    if (!isOutput)
    {
        left = GetStripNameValue(device, strip, false, 0);
        if (fIsStereo)
            right = GetStripNameValue(device, strip, false, 1);
        if (withDeviceName)
            deviceName = device->GetInputChannelStripValueByName(strip, 0, kDeviceNameParameter, 0);
    }
    // The order must match the Slot enum: left 0, right 1, device name 2. Binding also has to come
    // before UpdateStrings, because the derived version reads the device name through its slot.
    Bind({left, right, deviceName});
    UpdateStrings();
    fTextEdit->SetText(fDisplayName);
    fEdited = false;
    Inval();
}

void ChannelNameStereoView::Disconnect()
{
    ReleaseNames();
}

void ChannelNameStereoView::Draw(ControlCanvas& canvas)
{
    // When editing is not allowed the text field is hidden, so the name is drawn here instead;
    // drawing it in both cases would print it twice.
    if (!fTextEditAllowed)
    {
        canvas.SetupFont(kNameFont, kNamePoints, kRGBABlueText);
        canvas.DrawString(fDisplayName, kStaticStringRect, Zorbine::kTextAlignCenter);
    }
    canvas.DrawImage(fGlare, kGlareOffset);
}

// On activation the field switches to the name without channel numbers, so that the numbers do not
// become part of what the user edits.
void ChannelNameStereoView::ActiveStateChanged(Zorbine::OSTextEdit* field, bool active)
{
    if (field != fTextEdit.get())
        return;
    fEditing = active;
    if (active)
    {
        fTextEdit->SetText(fEditName);
        return;
    }
    // The commit must come first: the SetText below replaces what the user typed, and
    // UpdateStrings has to read the names after the write to show the new one.
    if (fEdited)
        SendString();
    UpdateStrings();
    fTextEdit->SetText(fDisplayName);
}

void ChannelNameStereoView::UpdateStrings()
{
    if (fDevice == nullptr)
        return;
    GetStereoName(fDevice, fStrip, fIsOutput, kAppendStereoIndexNever, kIncludeNone, fEditName);
    GetStereoName(fDevice, fStrip, fIsOutput, kAppendStereoIndexAlways, kIncludeNone, fDisplayName);
}

void ChannelNameStereoView::AllowTextEdit(bool allow)
{
    fTextEdit->ShowHide(allow);
    fTextEditAllowed = allow;
    Inval();
}

void ChannelNameStereoView::SendString()
{
    if (!fTextEdit)
        return;
    const UString name = CleanChannelName(fTextEdit->GetText());
    fEdited = false;
    // The display form (with the pair's channel numbers) is never a name of its own.
    if (name == fDisplayName && fDisplayName != fEditName)
        return;
    // This view passes itself as the source, unlike the single-name field. Its texts are
    // recomputed by ActiveStateChanged when editing ends.
    WriteName(BoundValue(kLeft), name, this);
    if (fIsStereo)
        WriteName(BoundValue(kRight), name, this);
}

// ---- ChannelNameStereoViewWithDeviceName

ChannelNameStereoViewWithDeviceName::ChannelNameStereoViewWithDeviceName()
    : fDoubleGlare(GetSkinImage(kChannelNameDoubleGlare))
{
    SetDimensions(kViewSize);
    // Replaces the 0, 0 position given by the base constructor. UpdateStrings moves the field
    // again once a device is connected.
    fTextEdit->MoveTo(2, 2);
    Inval();
}

void ChannelNameStereoViewWithDeviceName::SetValue(Value* value, float uiValue)
{
    ChannelNameStereoView::SetValue(value, uiValue);
}

void ChannelNameStereoViewWithDeviceName::SetValue(Value* value, UString const& text)
{
    ChannelNameStereoView::SetValue(value, text);
}

// Differs from the base form in asking ConnectStrip for the third slot, which is filled for inputs
// alone.
void ChannelNameStereoViewWithDeviceName::Connect(Device* device, unsigned long strip, bool isOutput)
{
    ConnectStrip(device, strip, isOutput, true);
}

void ChannelNameStereoViewWithDeviceName::Disconnect()
{
    ChannelNameStereoView::Disconnect();
}

// Replaces the base drawing entirely, as the taller view has its own glare picture. That picture
// goes last so that it lies over both lines of text.
void ChannelNameStereoViewWithDeviceName::Draw(ControlCanvas& canvas)
{
    canvas.SetupFont(kNameFont, kNamePoints, kRGBABlueText);
    if (!fTextEditAllowed)
        canvas.DrawString(fDisplayName, fNameRect, Zorbine::kTextAlignCenter);
    if (!fDeviceName.empty())
        canvas.DrawString(fDeviceName, kDeviceNameRect, Zorbine::kTextAlignCenter);
    canvas.DrawImage(fDoubleGlare, Zorbine::Point{0, 0});
}

void ChannelNameStereoViewWithDeviceName::UpdateStrings()
{
    if (fDevice == nullptr)
        return;
    ChannelNameStereoView::UpdateStrings();
    if (Value* v = GetDeviceNameValue())
        fDeviceName = v->GetString();
    // Without a device name the 14-high name sits at 7, about the middle of the 29-high view. With
    // one it moves down to 12, ending at 26, to make room for the upper line that starts at 2.
    const float y = fDeviceName.empty() ? 7 : 12;
    fTextEdit->MoveTo(2, y);
    // Keeps the drawn name at the same spot as the text field, so that switching editing on or off
    // does not move the text.
    fNameRect = Zorbine::Rect{2, y, kStaticStringSize.width, kStaticStringSize.height};
}
