// Pane functions: look a pane up by its ID under a view and read, set, enable, hide or wire it.
// A missing pane, or one of the wrong class, raises the class library's 'nilP' (FrameworkError).
// Beside them the file-status check and the trace hook.
#pragma once

#include "DeviceAccess/OrvoErrors.h"
#include "PowerPlant/LBroadcaster.h"
#include "PowerPlant/LPane.h"

template <class T> T* GetPane(PaneIDT id, LView* view)
{
    T* pane = view ? dynamic_cast<T*>(view->FindPaneByID(id)) : nullptr;
    if (!pane)
        throw FrameworkError{kNilPointerError};
    return pane;
}

long GetPaneValue(PaneIDT id, LView* view);
// Does nothing while the pane is the keyboard target (the user is typing into it).
void SetPaneValue(PaneIDT id, long value, LView* view);
void EnablePane(PaneIDT id, bool enable, LView* view);
void HidePane(PaneIDT id, LView* view);
void ShowPane(PaneIDT id, LView* view);
// Adds the listener to the broadcaster pane with that ID under the listener's own pane (the
// listener must be a view, such as a window or a tab); adding it twice changes nothing.
void ListenTo(PaneIDT id, LListener* listener);
// Makes the menu the popup's menu; the popup never frees it.
void AttachMenuToPopupMenu(PaneIDT id, MenuRef menu, LView* view);
void SetText(PaneIDT id, const unsigned char* text, LView* view); // length-prefixed
void SetText(PaneIDT id, const char* text, LView* view);

// Nothing for 0; any other status raises FWCnslError {utilities, 16, 2}.
void FailOSErr(short status);
// The trace hook; it does nothing.
void DebugOut(const char* format, ...);
