// The message box on the platform's standard alert.
#include "UI/MessageBox.h"

#include <Carbon/Dialogs.h>
#include <CoreFoundation/CFString.h>

#include "Base/Log.h"
#include "XML/XMLSerializableUtils.h"

namespace Zorbine
{

namespace
{

// Owns one CoreFoundation string.
struct MessageBoxCFText
{
    explicit MessageBoxCFText(UString const& s) : ref(UStringToCF(s)) {}
    ~MessageBoxCFText()
    {
        if (ref)
            CFRelease(ref);
    }
    MessageBoxCFText(MessageBoxCFText const&) = delete;
    MessageBoxCFText& operator=(MessageBoxCFText const&) = delete;
    CFStringRef ref;
};

// Clears the showing flag however the box ends.
struct ShowingFlag
{
    explicit ShowingFlag(bool& f) : flag(f) { flag = true; }
    ~ShowingFlag() { flag = false; }
    bool& flag;
};

} // namespace

int MessageBox(UString const& text, UString const& title, unsigned long flags, long* outStatus)
{
    static bool gShowingMBox = false;
    // Set before the guard, so a refused nested call reports kMBNotShown; a box that runs
    // overwrites it.
    if (outStatus)
        *outStatus = kMBNotShown;
    if (gShowingMBox)
        return 2;
    // Built only after the guard: in a refused call its destructor would clear the flag of the box
    // still showing.
    ShowingFlag showing(gShowingMBox);

    // These owners live to the end of the function because param holds bare references that the
    // alert still uses while it runs.
    MessageBoxCFText ok(LookupString("MBOK"));
    MessageBoxCFText cancel(LookupString("MBCancel"));
    MessageBoxCFText yes(LookupString("MBYes"));
    MessageBoxCFText no(LookupString("MBNo"));

    AlertStdCFStringAlertParamRec param{};
    param.version = kStdCFStringAlertVersionOne;
    param.movable = false;
    param.helpButton = false;
    switch (flags & kMBButtonsMask)
    {
    case kMBOKCancel:
        param.defaultText = ok.ref;
        param.cancelText = cancel.ref;
        break;
    case kMBYesNo:
        param.defaultText = yes.ref;
        param.cancelText = no.ref;
        break;
    case kMBDefaultButtonOnly:
        break;
    default:
        Log("MessageBox: unknown button set %lu\n", flags & kMBButtonsMask);
        break;
    }
    param.otherText = nullptr;
    // The default bits are shifted down before the test: 0x100 >> 8 is 1 and picks the second
    // button, other values the first.
    param.defaultButton =
        ((flags & kMBDefaultMask) >> 8) == 1 ? kAlertStdAlertCancelButton : kAlertStdAlertOKButton;
    param.cancelButton = kAlertStdAlertCancelButton;
    param.position = kWindowDefaultPosition;

    const AlertType type = ((flags & kMBIconMask) >> 4) == 3 ? kAlertCautionAlert : kAlertNoteAlert;
    // The title becomes the alert's main message and the text the explanation below it.
    MessageBoxCFText message(title);
    MessageBoxCFText explanation(text);
    DialogRef alert = nullptr;
    DialogItemIndex item = 0;
    OSStatus err = CreateStandardAlert(type, message.ref, explanation.ref, &param, &alert);
    // The alert runs only if it was created, and err keeps the first failure for outStatus.
    if (err == noErr)
        err = RunStandardAlert(alert, nullptr, &item);
    if (outStatus)
        *outStatus = err == noErr ? long(kMBAnswered) : long(err);
    if (err != noErr)
        return 2;
    // Item 2 is the cancel button; everything else counts as the first button.
    return item == 2 ? 2 : 1;
}

} // namespace Zorbine
