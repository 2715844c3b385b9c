#include "controls/ChannelNameViews.h"

#include "controls/ConsoleSkin.h"

#include "model/Device.h"
#include "model/Value.h"

namespace
{
constexpr Zorbine::FontID kNameFont = Zorbine::kFontBoldCondensedLocalizable;
constexpr unsigned long kNamePoints = 11;
constexpr unsigned char kReturn = 13;

bool IsControlUnit(unsigned short unit)
{
    return unit < 32 || unit == 127;
}

// A text field in the name style, placed in the view and shown.
std::unique_ptr<Zorbine::OSTextEdit> MakeNameField(Zorbine::View* owner,
                                                   Zorbine::OSTextEditViewClient* client,
                                                   Zorbine::Point offset, Zorbine::Size size,
                                                   Zorbine::TextAlignment alignment)
{
    std::unique_ptr<Zorbine::OSTextEdit> field = Zorbine::OSTextEdit::Create(client, true);
    field->PlaceInView(owner, offset);
    field->SetDimensions(size);
    field->SetFont(kNameFont, kNamePoints);
    field->SetDefaultForegroundColor(kRGBABlueText);
    field->SetBackgroundColor(kRGBATransparent);
    field->SetAlignment(alignment);
    field->ShowHide(true);
    return field;
}

bool NameFeature(Zorbine::View::ViewFeature feature)
{
    return feature == Zorbine::View::kViewFeatureClicks || feature == Zorbine::View::kViewFeatureTransparent;
}

// Writes a cleaned name to a Value unless it already holds it.
void WriteName(Value* value, UString const& name, UIControl* source)
{
    if (value != nullptr && value->GetString() != name)
        value->SetStringFromView(name, source);
}
} // namespace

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
    const unsigned long kept = field->GetText().length() - (end - start);
    return kept + text.length() <= kMaxChannelNameLength;
}

// ---- ChannelNameViewBase

ChannelNameViewBase::ChannelNameViewBase(Zorbine::Size viewSize, Zorbine::Point editOffset,
                                         Zorbine::Size editSize, Zorbine::TextAlignment alignment,
                                         Zorbine::Point glareOffset)
    : fGlare(GetSkinImage(kChannelNameGlare)), fGlareOffset(glareOffset)
{
    SetDimensions(viewSize);
    fTextEdit = MakeNameField(this, this, editOffset, editSize, alignment);
    Inval();
}

ChannelNameViewBase::~ChannelNameViewBase()
{
    Disconnect();
    fTextEdit.reset();
}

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

bool ChannelNameViewBase::FilterTextEditDoTextInput(Zorbine::OSTextEdit* field, UString const& text,
                                                    unsigned long, unsigned char charCode)
{
    if (field != fTextEdit.get())
        return true;
    if (!ChannelNameAcceptsInput(field, text))
        return false;
    fEdited = true;
    if (charCode == kReturn)
        SendString();
    return true;
}

void ChannelNameViewBase::ActiveStateChanged(Zorbine::OSTextEdit* field, bool active)
{
    if (field == fTextEdit.get() && !active && fEdited)
        SendString();
}

void ChannelNameViewBase::DoKeyFocusStateChanged(Zorbine::OSTextEdit* field, bool hasFocus)
{
    if (field == fTextEdit.get())
        DoKeyFocusStateChanged(hasFocus);
}

bool ChannelNameViewBase::SupportsFeature(ViewFeature feature)
{
    return NameFeature(feature);
}

void ChannelNameViewBase::DoKeyFocusStateChanged(bool)
{
    // Only an edit is committed when the focus moves; entering and leaving writes nothing.
    if (fEdited)
        SendString();
}

void ChannelNameViewBase::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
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
    fEdited = false;
    Inval();
}

void ChannelNameViewBase::Disconnect()
{
    if (fTextEdit)
        fTextEdit->SetText(UString());
    Unbind();
    fEdited = false;
    Inval();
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
    return NameFeature(feature);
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
    fTextEdit = MakeNameField(this, this, kTextEditOffset, kChannelNameViewSize, Zorbine::kTextAlignCenter);
    Inval();
}

ChannelNameStereoView::~ChannelNameStereoView()
{
    ChannelNameStereoView::Disconnect();
    fTextEdit.reset();
}

bool ChannelNameStereoView::IsOwnValue(Value* value) const
{
    return value != nullptr &&
           (value == BoundValue(kLeft) || value == BoundValue(kRight) || value == BoundValue(kDeviceName));
}

void ChannelNameStereoView::SetValue(Value* value, float)
{
    SetValue(value, UString());
}

void ChannelNameStereoView::SetValue(Value* value, UString const&)
{
    if (IsOwnValue(value))
    {
        UpdateStrings();
        fEdited = false;
        // A name changed elsewhere shows at once unless the user is typing in the field.
        if (!fEditing)
            fTextEdit->SetText(fDisplayName);
    }
    Inval();
}

void ChannelNameStereoView::BindStrip(Value* deviceName)
{
    Value* left = nullptr;
    Value* right = nullptr;
    if (!fIsOutput)
    {
        left = GetStripNameValue(fDevice, fStrip, false, 0);
        if (fIsStereo)
            right = GetStripNameValue(fDevice, fStrip, false, 1);
    }
    Bind({left, right, deviceName});
}

void ChannelNameStereoView::FinishConnect()
{
    UpdateStrings();
    fTextEdit->SetText(fDisplayName);
    fEdited = false;
    Inval();
}

void ChannelNameStereoView::Connect(Device* device, unsigned long strip, bool isOutput)
{
    fDevice = device;
    fStrip = strip;
    fIsOutput = isOutput;
    fIsStereo = false;
    if (device == nullptr)
        return;
    fIsStereo = GetStripIsStereo(device, strip, isOutput);
    BindStrip(nullptr);
    FinishConnect();
}

void ChannelNameStereoView::Disconnect()
{
    if (fTextEdit)
        fTextEdit->SetText(UString());
    Unbind();
    fEdited = false;
    Inval();
}

bool ChannelNameStereoView::SupportsFeature(ViewFeature feature)
{
    return NameFeature(feature);
}

void ChannelNameStereoView::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void ChannelNameStereoView::Draw(ControlCanvas& canvas)
{
    if (!fTextEditAllowed)
    {
        canvas.SetupFont(kNameFont, kNamePoints, kRGBABlueText);
        canvas.DrawString(fDisplayName, kStaticStringRect, Zorbine::kTextAlignCenter);
    }
    canvas.DrawImage(fGlare, kGlareOffset);
}

void ChannelNameStereoView::DoKeyFocusStateChanged(bool)
{
    if (fEdited)
        SendString();
}

bool ChannelNameStereoView::FilterTextEditDoTextInput(Zorbine::OSTextEdit* field, UString const& text,
                                                      unsigned long, unsigned char charCode)
{
    if (field != fTextEdit.get())
        return true;
    if (!ChannelNameAcceptsInput(field, text))
        return false;
    fEdited = true;
    if (charCode == kReturn)
        SendString();
    return true;
}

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
    if (fEdited)
        SendString();
    UpdateStrings();
    fTextEdit->SetText(fDisplayName);
}

void ChannelNameStereoView::DoKeyFocusStateChanged(Zorbine::OSTextEdit* field, bool hasFocus)
{
    if (field == fTextEdit.get())
        DoKeyFocusStateChanged(hasFocus);
}

void ChannelNameStereoView::UpdateStrings()
{
    if (fDevice == nullptr)
        return;
    GetStereoName(fDevice, fStrip, fIsOutput, kAppendStereoIndexNone, kIncludeInputsOrOutputsNone, fEditName);
    GetStereoName(fDevice, fStrip, fIsOutput, kAppendStereoIndexAlways, kIncludeInputsOrOutputsNone,
                  fDisplayName);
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
    WriteName(BoundValue(kLeft), name, this);
    if (fIsStereo)
        WriteName(BoundValue(kRight), name, this);
}

// ---- ChannelNameStereoViewWithDeviceName

ChannelNameStereoViewWithDeviceName::ChannelNameStereoViewWithDeviceName()
    : fDoubleGlare(GetSkinImage(kChannelNameDoubleGlare))
{
    SetDimensions(kViewSize);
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

void ChannelNameStereoViewWithDeviceName::Connect(Device* device, unsigned long strip, bool isOutput)
{
    fDevice = device;
    fStrip = strip;
    fIsOutput = isOutput;
    fIsStereo = false;
    if (device == nullptr)
        return;
    fIsStereo = GetStripIsStereo(device, strip, isOutput);
    Value* deviceName = isOutput ? nullptr : device->GetInputChannelStripValueByName(strip, 0, 14, 0);
    BindStrip(deviceName);
    FinishConnect();
}

void ChannelNameStereoViewWithDeviceName::Disconnect()
{
    ChannelNameStereoView::Disconnect();
}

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
    const float y = fDeviceName.empty() ? 7 : 12;
    fTextEdit->MoveTo(2, y);
    fNameRect = Zorbine::Rect{2, y, kStaticStringSize.width, kStaticStringSize.height};
}
