#pragma once
// The name fields of the console's strips: an editable one-line text field over a small glare
// picture, bound to one name Value (ChannelNameView, BusNameLegacyView) or to the two names of a
// stereo pair (ChannelNameStereoView and its taller form with the device's own channel name), and
// a label that only shows a name (ChannelNameStaticView).
//
// A name is written to its Value when the user commits an edit: at once on Return, and when the
// field ends editing or loses the keyboard focus after a key was typed. Only real edits are
// written: the text is cleaned (control characters dropped, at most kMaxChannelNameLength units)
// and nothing is sent when it equals the name the Value already holds. Keys that would put control
// characters into the name or make it longer than the bound are refused while typing.
#include "controls/ControlCanvas.h"
#include "controls/StereoName.h"
#include "controls/ValueBinding.h"

#include "UI/OSTextEdit.h"
#include "UI/PngImage.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <memory>

class Device;
class Value;

constexpr Zorbine::Size kChannelNameViewSize{77, 14};
constexpr Zorbine::Size kChannelNameViewWideSize{86, 14};
constexpr Zorbine::Point kTextEditOffset{0, 0};
constexpr Zorbine::Point kGlareOffset{0, 0};
constexpr Zorbine::Point kStaticStringOffset{0, 0};
constexpr Zorbine::Size kStaticStringSize{77, 14};
constexpr Zorbine::Rect kStaticStringRect{0, 0, 77, 14};

// The longest name, in UTF-16 units, that a name field writes.
constexpr unsigned long kMaxChannelNameLength = 32;

// The text cleaned for a name Value: control characters dropped, cut to kMaxChannelNameLength.
UString CleanChannelName(UString const& text);
// Whether a name field lets an input through: editing keys (no text, or one control character)
// always; typed or pasted text only when it holds no control character and the name stays within
// the bound.
bool ChannelNameAcceptsInput(Zorbine::OSTextEdit* field, UString const& text);

// What the editable name views share: the text field in the name style, the edited flag set by
// every key that reaches the field, Return and a focus change after an edit committing it.
class EditableNameView : public Zorbine::View, public ValueBinding, public Zorbine::OSTextEditViewClient
{
public:
    bool FilterTextEditDoTextInput(Zorbine::OSTextEdit* field, UString const& text, unsigned long modifiers,
                                   unsigned char charCode) override;
    void DoKeyFocusStateChanged(Zorbine::OSTextEdit* field, bool hasFocus) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoKeyFocusStateChanged(bool hasFocus) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    virtual void Draw(ControlCanvas& canvas) = 0;
    // Writes the field's text to the bound names when it is a real change.
    virtual void SendString() = 0;

    Zorbine::OSTextEdit* GetTextEdit() const { return fTextEdit.get(); }
    bool GetEdited() const { return fEdited; }

protected:
    EditableNameView() = default;
    // The field, placed in the view and shown.
    void MakeTextEdit(Zorbine::Point offset, Zorbine::Size size, Zorbine::TextAlignment alignment);
    // Empties the field and unbinds every name.
    void ReleaseNames();

    std::unique_ptr<Zorbine::OSTextEdit> fTextEdit;
    bool fEdited = false;
};

class ChannelNameViewBase : public EditableNameView
{
public:
    ~ChannelNameViewBase() override;

    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void SetValue(Value* value, UString const& text) override;
    void ActiveStateChanged(Zorbine::OSTextEdit* field, bool active) override;
    void Draw(ControlCanvas& canvas) override;

    // Binds the name Value (none allowed) and shows its text.
    void Connect(Value* value);
    void Disconnect();
    void SendString() override;

    Value* GetValue() const { return BoundValue(); }

protected:
    ChannelNameViewBase(Zorbine::Size viewSize, Zorbine::Point editOffset, Zorbine::Size editSize,
                        Zorbine::TextAlignment alignment, Zorbine::Point glareOffset);

private:
    Zorbine::PngImage const* fGlare; // "ChannelNameGlare"
    Zorbine::Point fGlareOffset;
};

class ChannelNameView : public ChannelNameViewBase
{
public:
    ChannelNameView();
};

class BusNameLegacyView : public ChannelNameViewBase
{
public:
    static constexpr Zorbine::Size kViewSize{80, 18};
    static constexpr Zorbine::Point kEditOffset{6, 2};
    static constexpr Zorbine::Size kEditSize{73, 14};
    static constexpr Zorbine::Point kGlareOffset{2, 1};

    BusNameLegacyView();
};

class ChannelNameStaticView : public Zorbine::View, public ValueBinding
{
public:
    enum eSize : uint32_t
    {
        kNormal = 0,
        kWide = 1
    };

    ChannelNameStaticView();
    ~ChannelNameStaticView() override;

    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void SetValue(Value* value, UString const& text) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(ControlCanvas& canvas);

    void Connect(Value* value);
    void Disconnect();
    // 0 normal (77 x 14), 1 wide (86 x 14); other values are stored and change nothing else.
    void SetSize(eSize size);

    UString const& GetText() const { return fText; }
    Zorbine::Rect GetTextRect() const { return fTextRect; }

private:
    UString fText;
    eSize fSize = kNormal;
    Zorbine::Rect fTextRect = kStaticStringRect;
    Zorbine::PngImage const* fGlare;
};

class ChannelNameStereoView : public EditableNameView
{
public:
    ChannelNameStereoView();
    ~ChannelNameStereoView() override;

    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void SetValue(Value* value, UString const& text) override;
    // Binds the names of an input strip (mono or pair) or shows an output pair's name; a null
    // device stores the null and binds nothing.
    virtual void Connect(Device* device, unsigned long strip, bool isOutput);
    virtual void Disconnect();
    void Draw(ControlCanvas& canvas) override;
    void ActiveStateChanged(Zorbine::OSTextEdit* field, bool active) override;
    // Recomputes the edit name (no channel numbers) and the display name (with them).
    virtual void UpdateStrings();

    void AllowTextEdit(bool allow);
    // The same text to both names of a pair, left first.
    void SendString() override;

    UString const& GetEditName() const { return fEditName; }
    UString const& GetDisplayName() const { return fDisplayName; }
    Value* GetLeftValue() const { return BoundValue(kLeft); }
    Value* GetRightValue() const { return BoundValue(kRight); }
    bool GetIsStereo() const { return fIsStereo; }
    bool GetTextEditAllowed() const { return fTextEditAllowed; }

protected:
    enum Slot : size_t
    {
        kLeft = 0,
        kRight = 1,
        kDeviceName = 2
    };

    // Binds the strip's names and, with the device-name form, the device's own name, then shows
    // the display name.
    void ConnectStrip(Device* device, unsigned long strip, bool isOutput, bool withDeviceName);
    bool IsOwnValue(Value* value) const;

    Device* fDevice = nullptr;
    unsigned long fStrip = 0;
    bool fIsOutput = false;
    bool fIsStereo = false;
    bool fTextEditAllowed = true;
    UString fEditName;
    UString fDisplayName;
    bool fEditing = false;           // the field is active
    Zorbine::PngImage const* fGlare; // "ChannelNameGlare"
};

class ChannelNameStereoViewWithDeviceName : public ChannelNameStereoView
{
public:
    static constexpr Zorbine::Size kViewSize{81, 29};
    static constexpr Zorbine::Rect kDeviceNameRect{2, 2, 77, 14};

    ChannelNameStereoViewWithDeviceName();

    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void SetValue(Value* value, UString const& text) override;
    void Connect(Device* device, unsigned long strip, bool isOutput) override;
    void Disconnect() override;
    void Draw(ControlCanvas& canvas) override;
    void UpdateStrings() override;

    UString const& GetDeviceName() const { return fDeviceName; }
    Zorbine::Rect GetNameRect() const { return fNameRect; }
    Value* GetDeviceNameValue() const { return BoundValue(kDeviceName); }

private:
    UString fDeviceName;
    Zorbine::Rect fNameRect = kStaticStringRect;
    Zorbine::PngImage const* fDoubleGlare; // "ChannelNameDoubleGlare"
};
