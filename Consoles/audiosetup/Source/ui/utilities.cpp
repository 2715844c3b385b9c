// The pane functions and the file-status check.
#include "ui/utilities.h"

#include <string>

#include "PowerPlant/LCommander.h"
#include "PowerPlant/LControl.h"

// The record a failed file operation raises: the base name of this module, line 16, code 2.
void FailOSErr(short status)
{
    if (status != 0)
    {
        // A fixed number instead of __LINE__ keeps the raised record the same when this code
        // moves.
        static constexpr uint32_t kLine = 16;
        throw FWCnslError{"utilities", kLine, FWCnslError::kFileOperationFailed};
    }
}

void DebugOut(const char*, ...) {}

long GetPaneValue(PaneIDT id, LView* view)
{
    return GetPane<LPane>(id, view)->GetValue();
}

void SetPaneValue(PaneIDT id, long value, LView* view)
{
    LPane* pane = GetPane<LPane>(id, view);
    // The lookup comes first, so a missing pane raises even here. Only a pane that is also a
    // commander can be the target; others are set directly.
    if (auto* commander = dynamic_cast<LCommander*>(pane); commander && commander->IsTarget())
        return;
    pane->SetValue(SInt32(value));
}

void EnablePane(PaneIDT id, bool enable, LView* view)
{
    LPane* pane = GetPane<LPane>(id, view);
    if (enable)
        pane->Enable();
    else
        pane->Disable();
}

void HidePane(PaneIDT id, LView* view)
{
    GetPane<LPane>(id, view)->Hide();
}

void ShowPane(PaneIDT id, LView* view)
{
    GetPane<LPane>(id, view)->Show();
}

void ListenTo(PaneIDT id, LListener* listener)
{
    // A listener that is not a view casts to null, which GetPane answers by throwing.
    GetPane<LBroadcaster>(id, dynamic_cast<LView*>(listener))->AddListener(listener);
}

void AttachMenuToPopupMenu(PaneIDT id, MenuRef menu, LView* view)
{
    // The popup does not own the menu, so the caller must keep it alive while the popup uses it.
    GetPane<LPopupButton>(id, view)->SetMacMenu(menu, false);
}

void SetText(PaneIDT id, const unsigned char* text, LView* view)
{
    // The first byte is the length: 3, a, b, c gives "abc". Null clears the text.
    GetPane<LPane>(id, view)->SetDescriptor(
        text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : "");
}

void SetText(PaneIDT id, const char* text, LView* view)
{
    // Null is replaced because a std::string cannot be built from a null pointer.
    GetPane<LPane>(id, view)->SetDescriptor(text ? text : "");
}
