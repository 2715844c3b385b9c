// Our own interface, not a platform one: answers for the alerts and file dialogs of the offscreen
// back end, given ahead by a test or a headless run, and a record of what was shown.
//
// Each alert or file dialog takes the oldest queued answer of its kind. An alert with no queued
// answer is answered with its default button; a file dialog with none is cancelled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Carbon/Dialogs.h"
#include "Carbon/Navigation.h"

struct CarbonAlertAnswer
{
    enum Kind
    {
        kPressItem, // the button `item`
        kReturn,    // the Return key: the default button
        kEscape,    // the Escape key: the cancel button (ignored when there is none: the default)
        kFail       // RunStandardAlert fails with `status`
    };
    Kind kind = kReturn;
    DialogItemIndex item = 1;
    OSStatus status = 0;
    std::function<void()> whileShown; // runs while the alert is up, before the answer
};

struct CarbonShownAlert
{
    AlertType type = 0;
    std::string message;
    std::string explanation;
    std::vector<std::string> buttons; // in item order
    SInt16 defaultButton = 0;
    SInt16 cancelButton = 0;
    Boolean movable = false;
    Boolean helpButton = false;
    DialogItemIndex itemHit = 0; // 0 when it failed
};

struct CarbonFileDialogAnswer
{
    bool cancel = false;
    // Open: the folder browsed (empty: the dialog's starting folder) and the names chosen in it.
    // A name the filter hides can't be chosen and is dropped; nothing left means cancel.
    // Save: the target folder (empty: the starting folder) and the name typed (empty: the one
    // proposed).
    std::string folder;
    std::vector<std::string> names;
    std::function<void()> whileShown;
    OSStatus failure = 0; // non-zero: NavDialogRun fails with it
};

struct CarbonShownFileDialog
{
    bool save = false;
    NavDialogOptionFlags flags = 0;
    WindowModality modality = 0;
    std::string proposedName;
    std::string startFolder;        // set through kNavCtlSetLocation; empty when not set
    std::vector<std::string> shown; // open: the names of the browsed folder the filter shows
    OSType fileType = 0;
    OSType fileCreator = 0;
};

void CarbonScriptAlert(CarbonAlertAnswer const& answer);
void CarbonScriptFileDialog(CarbonFileDialogAnswer const& answer);
// Drops queued answers and records.
void CarbonResetDialogScript();
std::vector<CarbonShownAlert> const& CarbonShownAlerts();
std::vector<CarbonShownFileDialog> const& CarbonShownFileDialogs();
