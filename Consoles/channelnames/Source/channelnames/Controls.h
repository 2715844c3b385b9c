#pragma once
// The two small controls the channel strips are made of: a one-line text label, and a box that
// hosts the framework's edit field and links to its neighbours for keyboard navigation.
#include "UI/OSTextEdit.h"
#include "UI/View.h"

#include <memory>

class ChannelStrip;

namespace Zorbine
{

class Label : public View
{
public:
    Label() = default;

    void SetParams(unsigned long size, FontID font, RGBAColor const& colour);
    void Init(View* parent, UString const& text, Point p, TextAlignment a);
    float StringWidth();
    void SetColour(RGBAColor const& colour);
    RGBAColor GetColour() const { return fColour; }
    UString GetText() const { return fText; }

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;

private:
    RGBAColor fColour{0, 0, 0, 1};
    UString fText;
    TextAlignment fAlignment = kTextAlignDefault;
    unsigned long fFontSize = 12;
    FontID fFont = kFontRegularLocalizable;
    View* fParent = nullptr;
};

class TextEditBox : public View, public OSTextEditViewClient
{
public:
    // Character codes of the keys that move between boxes, and the Shift modifier.
    static constexpr unsigned char kUpArrow = 30, kDownArrow = 31, kTab = 9;
    static constexpr unsigned long kShiftModifier = 0x200, kMouseButtonUp = 0x80;

    TextEditBox() = default;
    ~TextEditBox() override;

    void Init(View* parent, Point const& p, float width, bool noWell);
    void Resize(float w, float h);
    void Activate();
    void Deactivate();
    void Enable(bool on) override;
    void SetChannelStrip(ChannelStrip* strip) { fChannelStrip = strip; }
    void SetNext(TextEditBox* b) { fNext = b; }
    void SetPrev(TextEditBox* b) { fPrev = b; }
    TextEditBox* GetNext() const { return fNext; }
    TextEditBox* GetPrev() const { return fPrev; }
    void LinkNext(TextEditBox* b);
    OSTextEdit* GetEdit() const { return fEdit.get(); }
    // True while its edit field is active (between the two activation reports).
    bool IsEditing() const { return fEditing; }

    bool FilterTextEditDoTextInput(OSTextEdit* edit, UString const& text, unsigned long modifiers,
                                   unsigned char charCode) override;
    void ActiveStateChanged(OSTextEdit* edit, bool active) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;

private:
    std::unique_ptr<OSTextEdit> fEdit;
    bool fNoWell = false;
    TextEditBox* fNext = nullptr;
    TextEditBox* fPrev = nullptr;
    View* fParent = nullptr;
    ChannelStrip* fChannelStrip = nullptr;
    bool fEditing = false;
};

} // namespace Zorbine
