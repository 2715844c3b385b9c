// Standard alerts: a modal box with a message, an explanation and up to three buttons. Under the
// GTK back end a message dialog; offscreen the answer comes from DialogScript.h.
#pragma once

#include "Carbon/MacWindows.h" // window positions

typedef struct OpaqueDialogPtr* DialogRef;
typedef SInt16 DialogItemIndex;
typedef SInt16 AlertType;
typedef UInt32 OptionFlags;
typedef Boolean (*ModalFilterProcPtr)(DialogRef dialog, void* event, DialogItemIndex* itemHit);
typedef ModalFilterProcPtr ModalFilterUPP;

enum : AlertType
{
    kAlertStopAlert = 0,
    kAlertNoteAlert = 1,
    kAlertCautionAlert = 2,
    kAlertPlainAlert = 3
};

// Item numbers of the buttons, as RunStandardAlert reports them.
enum : DialogItemIndex
{
    kAlertStdAlertOKButton = 1,
    kAlertStdAlertCancelButton = 2,
    kAlertStdAlertOtherButton = 3,
    kAlertStdAlertHelpButton = 4
};

enum
{
    kStdCFStringAlertVersionOne = 1,
    kWindowDefaultPosition = 0
};

// Button-text values standing for the platform's own titles ("OK", "Cancel").
#define kAlertDefaultOKText ((CFStringRef)(intptr_t)-1)
#define kAlertDefaultCancelText ((CFStringRef)(intptr_t)-1)
#define kAlertDefaultOtherText ((CFStringRef)(intptr_t)-1)

struct AlertStdCFStringAlertParamRec
{
    UInt32 version;
    Boolean movable;
    Boolean helpButton;
    CFStringRef defaultText; // null: "OK"
    CFStringRef cancelText;  // null: no cancel button
    CFStringRef otherText;   // null: no third button
    SInt16 defaultButton;    // item pressed by Return
    SInt16 cancelButton;     // item pressed by Escape (0: none)
    UInt16 position;
    OptionFlags flags;
};
typedef struct AlertStdCFStringAlertParamRec AlertStdCFStringAlertParamRec;
typedef AlertStdCFStringAlertParamRec* AlertStdCFStringAlertParamPtr;

CF_EXTERN_C_BEGIN

OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamPtr param, UInt32 version);
// The alert is made hidden; the texts are copied. param may be null (defaults).
OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* param, DialogRef* outAlert);
// Shows the alert modally, waits for a button and disposes of the alert (also on failure).
OSStatus RunStandardAlert(DialogRef alert, ModalFilterUPP filterProc, DialogItemIndex* outItemHit);

CF_EXTERN_C_END
