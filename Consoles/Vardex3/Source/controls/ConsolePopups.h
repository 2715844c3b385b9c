#pragma once
// The modal pop-ups of one console view: the fader over the view and the pop-ups its console
// family offers, each made once with the view; a pop-up is opened on the device controller's
// request, and its answer closes it again. A console view holds one and answers its
// ConsoleUI::OpenModalPopup and InModalState through it.
#include "controls/ConfigPopups.h"
#include "controls/ConsoleWindows.h"
#include "controls/PresetPopups.h"

#include <memory>

class ConsolePopups : public PopupWindowClient
{
public:
    // The effects and classic consoles offer the configuration and hardware-preset pop-ups (0 to
    // 4); the USB console the configuration, load-defaults and communication-error ones (0 to 2,
    // 6, 7).
    ConsolePopups(Zorbine::View* consoleView, ConsoleFamily family);
    ~ConsolePopups() override;

    // Dims the console view and opens the pop-up for the controller; nothing for a pop-up this
    // console does not offer.
    void OpenModalPopup(ePopupWindow popup, DeviceControllerClient* client);
    // While a pop-up is up (from its opening to its answer).
    bool InModalState() const { return fFader.IsActive(); }
    // After the console view changed its size: the fader covers it again and the pop-up shown is
    // centred again.
    void ConsoleResized();

    void PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton button) override;

    ModalFader& Fader() { return fFader; }
    // The pop-up of that number, or null when this console does not offer it.
    PopupWindowFader* Popup(ePopupWindow popup) const;

private:
    Zorbine::View* fConsoleView;
    ModalFader fFader;
    std::unique_ptr<CreateNewPopup> fCreateNew;
    std::unique_ptr<SaveToPopup> fSaveTo;
    std::unique_ptr<DeletePopup> fDelete;
    std::unique_ptr<LoadHardwarePresetPopup> fLoadPreset;
    std::unique_ptr<SaveHardwarePresetPopup> fSavePreset;
    std::unique_ptr<LoadDefaultsPopup> fLoadDefaults;
    std::unique_ptr<CommunicationErrorPopup> fCommError;
};
