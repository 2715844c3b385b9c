#pragma once
// A modal alert with a title, an explanation and one or two buttons.
#include "UString/UString.h"

namespace Zorbine
{

// Flags, in bit groups.
enum : unsigned long
{
    kMBButtonsMask = 0x0F,
    kMBDefaultButtonOnly = 0x00, // the platform's single default button
    kMBOKCancel = 0x01,          // "MBOK" and "MBCancel"
    kMBYesNo = 0x04,             // "MBYes" and "MBNo"
    kMBIconMask = 0xF0,
    kMBCaution = 0x30, // caution alert; any other value a note alert
    kMBDefaultMask = 0xF00,
    kMBSecondIsDefault = 0x100 // the second button is the default (pressed by Return)
};

// How the last message box ended, for callers that must tell a failure from a negative answer.
enum : long
{
    kMBAnswered = 0, // the user pressed a button
    kMBNotShown = 1  // another message box was showing; nothing was shown
                     // any other value: the platform's status when creating or running failed
};

// 1 when the first button (OK, Yes or the single button) was pressed; 2 for the second (Cancel,
// No), and also when the box was not shown or the platform failed. outStatus, when given, tells
// these apart (kMBAnswered, kMBNotShown or the platform's failing status).
int MessageBox(UString const& text, UString const& title, unsigned long flags, long* outStatus = nullptr);

} // namespace Zorbine
