/*
 * Holds back change messages while a field is being edited. BeTarget saves the content and stops
 * broadcasting; DontBeTarget starts it again and reports a change only if the content differs from
 * the saved one. Return and Escape both end the edit through LeaveEditField, which moves the
 * target away and so brings DontBeTarget about.
 */
#include "ui/EditBoxes.h"

#include <cstdio>

#include "DeviceAccess/OrvoErrors.h"

namespace
{
enum : unsigned char
{
    kReturn = 13,
    kEscape = 27,
    kUpArrow = 30,
    kDownArrow = 31
};

unsigned char KeyOf(const EventRecord& event)
{
    // The low byte of the message is the character; the bits above it carry the key code.
    return static_cast<unsigned char>(event.message & charCodeMask);
}
} // namespace

void LeaveEditField(LEditText* field)
{
    auto* superCommander = dynamic_cast<LCommander*>(field->GetSuperView());
    LCommander::SwitchTarget(superCommander ? superCommander : field->GetSuperCommander());
}

// ---- TextEditBox

void TextEditBox::BeTarget()
{
    savedText = GetDescriptor().substr(0, 255);
    StopBroadcasting();
    LEditText::BeTarget();
}

void TextEditBox::DontBeTarget()
{
    LEditText::DontBeTarget();
    // Must come before UserChangedText, or listeners would miss the message.
    StartBroadcasting();
    if (GetDescriptor() != savedText)
        UserChangedText();
}

bool TextEditBox::HandleKeyPress(const EventRecord& event)
{
    if (event.modifiers & kPP_CommandKey)
        return LEditText::HandleKeyPress(event);
    switch (KeyOf(event))
    {
    case kEscape:
        // Restored before leaving, so DontBeTarget finds no difference and reports nothing.
        SetDescriptor(savedText);
        LeaveEditField(this);
        return true;
    case kReturn:
        LeaveEditField(this);
        return true;
    default:
        return LEditText::HandleKeyPress(event);
    }
}

// ---- NumEditBox

NumEditBox::NumEditBox(LStream* stream) : LEditText(stream)
{
    // The layout's range does not count.
    mMinValue = 0;
    mMaxValue = 127;
}

void NumEditBox::SetMinValue(SInt32 value)
{
    // The number in the field is not compared with the new bound here; the next SetValue does
    // that.
    mMinValue = value;
    UserChangedText();
}

void NumEditBox::SetMaxValue(SInt32 value)
{
    mMaxValue = value;
    UserChangedText();
}

void NumEditBox::SetValue(SInt32 value)
{
    if (value >= mMinValue && value <= mMaxValue)
    {
        LEditText::SetValue(value);
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, "Please re-enter a number between %ld and %ld.", long(mMinValue),
                  long(mMaxValue));
    MessageBox(text, "Invalid Number", 10);
    // With the range 0 to 127, 200 becomes 127 and -5 becomes 0. The base method is named outright
    // so that this check is not entered again.
    LEditText::SetValue(value < mMinValue ? mMinValue : mMaxValue);
}

void NumEditBox::BeTarget()
{
    savedValue = GetValue();
    StopBroadcasting();
    LEditText::BeTarget();
}

void NumEditBox::DontBeTarget()
{
    LEditText::DontBeTarget();
    StartBroadcasting();
    if (GetValue() != savedValue)
        UserChangedText();
}

bool NumEditBox::HandleKeyPress(const EventRecord& event)
{
    if (event.modifiers & kPP_CommandKey)
        return LEditText::HandleKeyPress(event);
    switch (KeyOf(event))
    {
    case kEscape:
        SetValue(savedValue);
        LeaveEditField(this);
        return true;
    case kReturn:
        SetValue(GetValue()); // checks the typed number against the range
        LeaveEditField(this);
        return true;
    case kUpArrow:
        // The arrows wrap around: up from 127 gives 0, and down from 0 gives 127. A typed 200 goes
        // to 201, which SetValue answers with the alert and 127.
        SetValue(GetValue() == mMaxValue ? mMinValue : GetValue() + 1);
        return true;
    case kDownArrow:
        SetValue(GetValue() == mMinValue ? mMaxValue : GetValue() - 1);
        return true;
    default:
        return LEditText::HandleKeyPress(event);
    }
}
