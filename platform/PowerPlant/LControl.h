// Controls: panes with a value in a range that tell their listeners when it changes; the edit
// text, the popup button over a platform menu, the caption, the push button and the check box.
#pragma once

#include <string>

#include "PowerPlant/LBroadcaster.h"
#include "PowerPlant/LCommander.h"
#include "PowerPlant/LPane.h"

class LControl : public LPane, public LBroadcaster
{
public:
    LControl(PaneIDT id, SInt32 left, SInt32 top, SInt32 width, SInt32 height, MessageT message);
    // Fields after the pane's: message, value, min, max.
    explicit LControl(LStream* stream);

    SInt32 GetValue() const override { return mValue; }
    // Keeps the value inside the range; a change is broadcast as the value message.
    void SetValue(SInt32 value) override;
    SInt32 GetMinValue() const { return mMinValue; }
    SInt32 GetMaxValue() const { return mMaxValue; }
    virtual void SetMinValue(SInt32 v) { mMinValue = v; }
    virtual void SetMaxValue(SInt32 v) { mMaxValue = v; }
    MessageT GetValueMessage() const { return mValueMessage; }
    void SetValueMessage(MessageT m) { mValueMessage = m; }
    // Tells the listeners of the value message with the control as the parameter.
    void BroadcastValueMessage() { BroadcastMessage(mValueMessage, this); }

protected:
    LControl(LStream* stream, bool readValueFields);
    SInt32 mValue = 0;
    SInt32 mMinValue = 0;
    SInt32 mMaxValue = 0;
    MessageT mValueMessage = 0;
};

// Modifier bit of the Command key in event records.
constexpr UInt16 kPP_CommandKey = 0x0100;

// One line of editable text. Its value is the number its text reads as. It is a commander: a
// click makes it the target, and typed characters change its text, each reported to the
// listeners (UserChangedText). Return, Enter, Tab, Escape, the arrows and every key with Command
// held go up the commander chain.
class LEditText : public LControl, public LCommander
{
public:
    LEditText(PaneIDT id, SInt32 left, SInt32 top, SInt32 width, SInt32 height, MessageT message,
              LCommander* super, SInt16 maxChars = 255);
    // Fields after the pane's: message, text, maxChars.
    explicit LEditText(LStream* stream);

    SInt32 GetValue() const override;
    void SetValue(SInt32 value) override; // sets the text, tells no one
    std::string GetDescriptor() const override { return mText; }
    void SetDescriptor(const std::string& text) override; // cut to maxChars, tells no one
    bool HandleKeyPress(const EventRecord& event) override;
    void FinishCreate() override;

protected:
    virtual void UserChangedText() { BroadcastValueMessage(); }
    void ClickSelf(const EventRecord&, Point) override { SwitchTarget(this); }
    void DrawSelf() override;
    void BeTarget() override {}
    void DontBeTarget() override {}

    std::string mText;
    SInt16 mMaxChars;
};

// A button that shows one item of a menu and pops the menu up when clicked. The value is the
// current item (0: none); the range follows the menu's item count. The menu may belong to someone
// else (SetMacMenu with owns false): the popup then never releases it.
class LPopupButton : public LControl
{
public:
    LPopupButton(PaneIDT id, SInt32 left, SInt32 top, SInt32 width, SInt32 height, MessageT message);
    // Fields after the pane's: message, value (the item shown once items are added).
    explicit LPopupButton(LStream* stream);
    ~LPopupButton() override;

    MenuRef GetMacMenu() const { return mMenu; }
    bool OwnsMenu() const { return mOwnsMenu; }
    void SetMacMenu(MenuRef menu, bool owns);
    // Appends an item; with ignoreMeta the text is shown as given (no metacharacters).
    void AppendMenu(const std::string& text, bool ignoreMeta = true);
    void DeleteAllMenuItems();
    UInt16 CountItems() const;
    void SetValue(SInt32 value) override; // also moves the check mark
    // What a click does: pops the menu up over the button with the current item under the mouse;
    // a chosen item (whose menu command the platform has sent) becomes the value.
    void TrackHotSpot();

protected:
    void ClickSelf(const EventRecord&, Point) override { TrackHotSpot(); }
    void DrawSelf() override;

private:
    MenuRef mMenu = nullptr;
    bool mOwnsMenu = false;
};

// A line of text that the user does not edit. Fields after the pane's: text.
class LCaption : public LPane
{
public:
    explicit LCaption(LStream* stream);
    std::string GetDescriptor() const override { return mText; }
    void SetDescriptor(const std::string& text) override { mText = text; }

protected:
    void DrawSelf() override;

private:
    std::string mText;
};

// A button: a click broadcasts its value message. Fields after the pane's: message, title.
class LPushButton : public LControl
{
public:
    explicit LPushButton(LStream* stream);
    std::string GetDescriptor() const override { return mTitle; }
    void SetDescriptor(const std::string& text) override { mTitle = text; }

protected:
    void ClickSelf(const EventRecord&, Point) override { BroadcastValueMessage(); }
    void DrawSelf() override;

private:
    std::string mTitle;
};

// A check box: a click flips the value between 0 and 1. Fields after the pane's: message, value,
// title.
class LCheckBox : public LControl
{
public:
    static constexpr SInt16 kBoxSize = 12;
    explicit LCheckBox(LStream* stream);
    std::string GetDescriptor() const override { return mTitle; }

protected:
    void ClickSelf(const EventRecord&, Point) override { SetValue(mValue ? 0 : 1); }
    void DrawSelf() override;

private:
    std::string mTitle;
};
