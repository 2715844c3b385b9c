/*
 * Owns the modal pop-ups of one console view and the fader that dims the view behind them. Opening
 * a pop-up fades the view and passes the client on to that pop-up; its button click comes back
 * here as the pop-ups' client, which lifts the fade and closes it. Pop-ups the console family does
 * not offer stay null, and the lookup by number is what the other methods use to skip them.
 */
#include "controls/ConsolePopups.h"

ConsolePopups::ConsolePopups(Zorbine::View* consoleView, ConsoleFamily family)
    : fConsoleView(consoleView), fFader(consoleView)
{
    fCreateNew = std::make_unique<CreateNewPopup>(consoleView, this);
    fSaveTo = std::make_unique<SaveToPopup>(consoleView, this);
    fDelete = std::make_unique<DeletePopup>(consoleView, this);
    // The three pop-ups above exist for both families; the pointers of the branch not taken stay
    // null.
    if (family == ConsoleFamily::kUSB)
    {
        fLoadDefaults = std::make_unique<LoadDefaultsPopup>(consoleView, this);
        fCommError = std::make_unique<CommunicationErrorPopup>(consoleView, this);
    }
    else
    {
        fLoadPreset = std::make_unique<LoadHardwarePresetPopup>(consoleView, this);
        fSavePreset = std::make_unique<SaveHardwarePresetPopup>(consoleView, this);
    }
}

ConsolePopups::~ConsolePopups() = default;

PopupWindowFader* ConsolePopups::Popup(ePopupWindow popup) const
{
    switch (popup)
    {
    case kCreateNewPopup:
        return fCreateNew.get();
    case kSaveToPopup:
        return fSaveTo.get();
    case kDeletePopup:
        return fDelete.get();
    case kLoadHardwarePresetPopup:
        return fLoadPreset.get();
    case kSaveHardwarePresetPopup:
        return fSavePreset.get();
    case kLoadDefaultsPopup:
        return fLoadDefaults.get();
    case kCommunicationErrorPopup:
        return fCommError.get();
    default:
        return nullptr;
    }
}

// The check comes before the fade because only a pop-up's answer lifts it: dimming for a missing
// pop-up would leave the console modal. It also makes every pointer used in the switch non-null.
void ConsolePopups::OpenModalPopup(ePopupWindow popup, DeviceControllerClient* client)
{
    if (Popup(popup) == nullptr)
        return;
    fFader.Fade();
    switch (popup)
    {
    case kCreateNewPopup:
        fCreateNew->Open(client);
        break;
    case kSaveToPopup:
        fSaveTo->Open(client);
        break;
    case kDeletePopup:
        fDelete->Open(client);
        break;
    case kLoadHardwarePresetPopup:
        fLoadPreset->Open(client);
        break;
    case kSaveHardwarePresetPopup:
        fSavePreset->Open(client);
        break;
    case kLoadDefaultsPopup:
        fLoadDefaults->Open(client);
        break;
    case kCommunicationErrorPopup:
        fCommError->Open(client);
        break;
    default:
        break;
    }
}

// The button does not matter here; any answer ends the modal state.
void ConsolePopups::PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton)
{
    fFader.UnFade();
    // The family-dependent pop-ups are also tested for null, because a null popup would equal a
    // pointer that was never filled and Close would be called on nothing.
    if (popup == fCreateNew.get())
        fCreateNew->Close();
    else if (popup == fSaveTo.get())
        fSaveTo->Close();
    else if (popup == fDelete.get())
        fDelete->Close();
    else if (popup == fLoadPreset.get() && fLoadPreset)
        fLoadPreset->Close();
    else if (popup == fSavePreset.get() && fSavePreset)
        fSavePreset->Close();
    else if (popup == fLoadDefaults.get() && fLoadDefaults)
        fLoadDefaults->Close();
    else if (popup == fCommError.get() && fCommError)
        fCommError->Close();
}

void ConsolePopups::ConsoleResized()
{
    // Tested apart from the pop-ups, since one that is still fading out needs centring even after
    // the fader was released.
    if (fFader.IsActive())
        fFader.SetDimensions(fConsoleView->GetDimensions());
    for (ePopupWindow n : {kCreateNewPopup, kSaveToPopup, kDeletePopup, kLoadHardwarePresetPopup,
                           kSaveHardwarePresetPopup, kLoadDefaultsPopup, kCommunicationErrorPopup})
    {
        PopupWindowFader* popup = Popup(n);
        // Shown, or fading in or out: it lies in the console view.
        if (popup != nullptr && popup->GetFadeState() != PopupWindowFader::kHidden)
            popup->ReCenter();
    }
}
