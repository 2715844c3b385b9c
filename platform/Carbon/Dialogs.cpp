// Standard alerts: a GTK message dialog, or offscreen the scripted answer.
#include "Carbon/Dialogs.h"

#include <gtk/gtk.h>

#include <new>
#include <string>
#include <vector>

#include "Carbon/CarbonBackend.h"
#include "CoreFoundation/CFString.h"
#include "DialogsInternal.h"

// Builds an alert from strings and button settings, shows it and reports which button ended it.
// CreateStandardAlert converts the CFStrings to UTF-8 and keeps the result in an OpaqueDialogPtr,
// so running the alert doesn't need the strings. RunStandardAlert passes it to RunGtk or
// RunOffscreen, depending on the current back end, and then deletes it, so an alert can be run
// only once. Both paths number the buttons from 1 in list order and add to the dialog script's
// record; offscreen, the answer comes from that script too.
struct OpaqueDialogPtr
{
    CarbonShownAlert alert; // what the alert shows; itemHit filled when it is answered
};

namespace carbon
{
// Gives an empty string for null and for text that can't be converted.
std::string ToUtf8(CFStringRef s)
{
    if (!s)
        return {};
    // The extra byte is for the terminator. A size of kCFNotFound (-1) comes to 0 here, and the
    // buffer then gets one byte.
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::vector<char> buf(size_t(size > 0 ? size : 1));
    if (!CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8))
        return {};
    return std::string(buf.data());
}
} // namespace carbon

namespace
{

std::string ButtonText(CFStringRef text, const char* standard)
{
    // Compared as a pointer, before any conversion: the marker asks for the standard wording and
    // is not text to show.
    if (text == kAlertDefaultOKText) // all three standard values are the same marker
        return standard;
    return carbon::ToUtf8(text);
}

// Items count from 1: with two buttons, 1 and 2 pass, while 0, 3 or a negative number give 0,
// which the callers take as no button.
DialogItemIndex ValidItem(const CarbonShownAlert& a, SInt16 item)
{
    return item >= 1 && size_t(item) <= a.buttons.size() ? item : 0;
}

OSStatus RunOffscreen(CarbonShownAlert& a, DialogItemIndex* itemHit)
{
    CarbonAlertAnswer answer;
    if (!carbon::TakeAlertAnswer(answer))
        answer.kind = CarbonAlertAnswer::kReturn;
    // Recorded before whileShown runs, so the callback can already find this alert in the list.
    // Its itemHit stays 0 until the answer is worked out, and for good when the run fails.
    carbon::RecordAlert(a);
    const size_t index = CarbonShownAlerts().size() - 1;
    if (answer.whileShown) // may show alerts of its own: the record is found again by index
        answer.whileShown();
    DialogItemIndex hit = 0;
    switch (answer.kind)
    {
    case CarbonAlertAnswer::kFail:
        // A status of 0 becomes paramErr, so a scripted failure never returns noErr.
        return answer.status ? answer.status : OSStatus(paramErr);
    case CarbonAlertAnswer::kPressItem:
        hit = ValidItem(a, answer.item);
        if (!hit)
            return paramErr; // no such button to press
        break;
    case CarbonAlertAnswer::kEscape:
        hit = ValidItem(a, a.cancelButton);
        if (hit)
            break;
        [[fallthrough]];
    case CarbonAlertAnswer::kReturn:
        hit = ValidItem(a, a.defaultButton);
        // Without a usable default button the first one is pressed; CreateStandardAlert puts at
        // least one in the list.
        if (!hit)
            hit = 1;
        break;
    }
    // If whileShown emptied the records, the index is out of range and the result goes to the
    // caller alone.
    if (index < CarbonShownAlerts().size())
        const_cast<CarbonShownAlert&>(CarbonShownAlerts()[index]).itemHit = hit;
    *itemHit = hit;
    return noErr;
}

OSStatus RunGtk(CarbonShownAlert& a, DialogItemIndex* itemHit)
{
    GtkMessageType type = GTK_MESSAGE_INFO;
    switch (a.type)
    {
    case kAlertStopAlert:
        type = GTK_MESSAGE_ERROR;
        break;
    case kAlertCautionAlert:
        type = GTK_MESSAGE_WARNING;
        break;
    case kAlertPlainAlert:
        type = GTK_MESSAGE_OTHER;
        break;
    default:
        break;
    }
    // The text goes through "%s" so that a percent sign in the message isn't read as a format.
    GtkWidget* d =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", a.message.c_str());
    if (!d)
        return memFullErr;
    if (!a.explanation.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", a.explanation.c_str());
    // Buttons right to left as items 1, 2, 3: the default button ends up at the right.
    for (size_t i = a.buttons.size(); i-- > 0;)
        gtk_dialog_add_button(GTK_DIALOG(d), a.buttons[i].c_str(), gint(i + 1));
    if (ValidItem(a, a.defaultButton))
        gtk_dialog_set_default_response(GTK_DIALOG(d), a.defaultButton);
    gint response = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    // Works off the events still pending after the destroy, so that the window can leave the
    // screen before the caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration();
    // The response ids are the item numbers given to the buttons above. GTK's own codes, such as
    // the one for a closed window, are negative and so come out as 0.
    DialogItemIndex hit = ValidItem(a, SInt16(response));
    if (!hit) // closed without a button (Escape or the close box)
        hit = ValidItem(a, a.cancelButton) ? a.cancelButton
                                           : (ValidItem(a, a.defaultButton) ? a.defaultButton : 1);
    *itemHit = hit;
    // Recorded after the answer, unlike offscreen, so the entry carries its itemHit from the
    // start.
    a.itemHit = hit;
    carbon::RecordAlert(a);
    return noErr;
}

} // namespace

extern "C"
{

    OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamPtr param, UInt32 version)
    {
        if (!param || version != kStdCFStringAlertVersionOne)
            return paramErr;
        *param = AlertStdCFStringAlertParamRec{};
        param->version = version;
        param->movable = false;
        param->helpButton = false;
        param->defaultText = kAlertDefaultOKText;
        param->cancelText = nullptr;
        param->otherText = nullptr;
        param->defaultButton = kAlertStdAlertOKButton;
        param->cancelButton = 0;
        param->position = kWindowDefaultPosition;
        return noErr;
    }

    OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                                 const AlertStdCFStringAlertParamRec* param, DialogRef* outAlert)
    {
        if (!outAlert)
            return paramErr;
        *outAlert = nullptr;
        if (!error || alertType < kAlertStopAlert || alertType > kAlertPlainAlert)
            return paramErr;
        AlertStdCFStringAlertParamRec p;
        if (param)
        {
            if (param->version != kStdCFStringAlertVersionOne)
                return paramErr;
            p = *param;
        }
        else
            GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
        auto* d = new (std::nothrow) OpaqueDialogPtr;
        if (!d)
            return memFullErr;
        CarbonShownAlert& a = d->alert;
        a.type = alertType;
        a.message = carbon::ToUtf8(error);
        a.explanation = carbon::ToUtf8(explanation);
        a.buttons.push_back(p.defaultText ? ButtonText(p.defaultText, "OK") : std::string("OK"));
        if (p.cancelText)
            a.buttons.push_back(ButtonText(p.cancelText, "Cancel"));
        if (p.otherText)
        {
            // A Cancel button fills second place so that the other button is item 3 whether or not
            // cancelText was given: with just "OK" and "Other" passed in, the list becomes OK,
            // Cancel, Other.
            if (!p.cancelText)
                a.buttons.push_back("Cancel");
            a.buttons.push_back(ButtonText(p.otherText, "Other"));
        }
        // Stored unchecked; the run functions test both numbers against the button list through
        // ValidItem.
        a.defaultButton = p.defaultButton;
        a.cancelButton = p.cancelButton;
        a.movable = p.movable;
        a.helpButton = p.helpButton;
        *outAlert = d;
        return noErr;
    }

    // Takes ownership of the alert on every path, bad arguments and failures included, so the
    // caller must not use it afterwards. The filter is ignored.
    OSStatus RunStandardAlert(DialogRef alert, ModalFilterUPP, DialogItemIndex* outItemHit)
    {
        if (!alert || !outItemHit)
        {
            delete alert;
            return paramErr;
        }
        *outItemHit = 0;
        OSStatus err = noErr;
        try
        {
            if (CarbonBackendCurrent() == kCarbonBackendGtk)
                err = RunGtk(alert->alert, outItemHit);
            else
                err = RunOffscreen(alert->alert, outItemHit);
        }
        catch (...)
        {
            // Exceptions, including one thrown by whileShown, stop here instead of reaching a C
            // caller, and the alert is still deleted below.
            err = memFullErr;
        }
        delete alert;
        return err;
    }

} // extern "C"
