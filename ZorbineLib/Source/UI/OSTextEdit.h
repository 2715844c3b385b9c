#pragma once
// An editable one-font text field: typing, selecting with the mouse and the arrow keys, cut, copy
// and paste. A client sees every text input first and hears when editing starts and ends. A field
// made to handle edit commands takes the Edit menu's Cut, Copy, Paste and Select All while it is
// being edited.
#include "UI/ChainOfCommand.h"
#include "UI/TextLayout.h"
#include "UI/View.h"

#include <memory>

namespace Zorbine
{

class OSTextEdit;

class OSTextEditViewClient
{
public:
    // True lets the field handle the input; false swallows it.
    virtual bool FilterTextEditDoTextInput(OSTextEdit* field, UString const& text, unsigned long modifiers,
                                           unsigned char character) = 0;
    // The field started (true) or ended (false) editing.
    virtual void ActiveStateChanged(OSTextEdit* field, bool active);
    // The field gained (true) or lost (false) the keyboard focus; it edits while it holds it. The
    // loss is told before ActiveStateChanged(false). Nothing by default.
    virtual void DoKeyFocusStateChanged(OSTextEdit* field, bool hasFocus);

protected:
    ~OSTextEditViewClient() = default;
};

class OSTextEdit : public View, public RequestHandler
{
public:
    // A new field; the client (which may be null) is not owned.
    static std::unique_ptr<OSTextEdit> Create(OSTextEditViewClient* client, bool handlesEditCommands);

    // Cut, Copy, Paste and Select All of the Edit group, with handlesEditCommands only.
    bool CanHandle(CommandSpecifier const& spec) override;
    bool HandleCommand(CommandSpecifier const& spec) override;

    virtual void SetText(UString const& text) = 0;
    virtual UString GetText() = 0;
    virtual void InsertText(UString const& text) = 0;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual void Cut() = 0;
    virtual void Copy() = 0;
    virtual void Paste() = 0;
    virtual void Delete() = 0;
    virtual void SetAlignment(TextAlignment alignment) = 0;
    virtual void SetFont(FontID font, unsigned long size) = 0;
    virtual void SetBackgroundColor(RGBAColor const& color) = 0;
    virtual void SetDefaultForegroundColor(RGBAColor const& color) = 0;
    virtual bool HasSelection() = 0;
    virtual void SelectAll() = 0;
    virtual void SetSelection(unsigned long anchor, unsigned long caret) = 0;
    virtual void GetSelection(unsigned long& start, unsigned long& end) = 0;
    virtual unsigned long Width() = 0;
    virtual unsigned long Height() = 0;
    virtual unsigned long LineHeight() = 0;

    // The text last copied by any field of the process.
    static UString LastCopiedText();

protected:
    OSTextEdit(OSTextEditViewClient* client, bool handlesEditCommands);

    OSTextEditViewClient* fClient;
    bool fHandlesEditCommands;
};

} // namespace Zorbine
