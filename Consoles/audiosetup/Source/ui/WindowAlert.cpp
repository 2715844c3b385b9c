/*
 * Converts an alert request to a Carbon standard alert, runs it and returns the chosen button's
 * position.
 */
#include "ui/WindowAlert.h"

#include <string>

#include "Carbon/Carbon.h"

namespace
{
// The caller owns the result and must release it; it is null when the text is not valid UTF-8.
CFStringRef NewText(const std::string& text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}
} // namespace

int PresentAlertInWindow(const AlertRequest& r)
{
    AlertStdCFStringAlertParamRec param{};
    GetStandardAlertDefaultParams(&param, kStdCFStringAlertVersionOne);
    param.movable = true;
    CFStringRef texts[3] = {nullptr, nullptr, nullptr};
    // Buttons beyond the third are dropped, and unused entries stay null.
    for (size_t i = 0; i < r.buttons.size() && i < 3; ++i)
        texts[i] = NewText(r.buttons[i]);
    param.defaultText = texts[0];
    param.cancelText = texts[1];
    param.otherText = texts[2];
    param.defaultButton = SInt16(r.defaultButton);
    param.cancelButton = SInt16(r.cancelButton);
    CFStringRef title = NewText(r.title);
    CFStringRef text = NewText(r.text);
    DialogRef alert = nullptr;
    DialogItemIndex hit = 0;
    // If creation fails, the alert is not run and hit stays 0, which selects the default button
    // below.
    if (CreateStandardAlert(r.caution ? kAlertCautionAlert : kAlertNoteAlert, title, text, &param, &alert) ==
            noErr &&
        RunStandardAlert(alert, nullptr, &hit) != noErr)
        hit = 0;
    // CFRelease must not be given null, hence the test.
    for (CFStringRef t : {title, text, texts[0], texts[1], texts[2]})
        if (t)
            CFRelease(t);
    // The items are OK, Cancel, Other: the buttons' positions in the request.
    return hit >= 1 && hit <= 3 ? hit : r.defaultButton;
}
