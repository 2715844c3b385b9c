#pragma once
// The pop-ups that deal with the interface itself: load one of the presets stored in the unit,
// store the current state into a preset slot under a name, and the notice that the console cannot
// work with the unit (no communication, or firmware it does not support).
#include "controls/ConsoleMenus.h"
#include "controls/ConsoleSkin.h"
#include "controls/PopupFrame.h"

#include "UI/OSTextEdit.h"

#include <memory>
#include <vector>

class DeviceControllerClient;

// Names longer than this many UTF-16 units are shown with a warning (and still saved whole).
constexpr size_t kPresetNameWarningLength = 12;

// Picks one of the unit's presets and loads it into the unit.
class LoadHardwarePresetPopup : public PopupWindow,
                                public PopupWindowFader,
                                public HardwarePresetNamesMenuListener,
                                public OSButtonClient
{
public:
    LoadHardwarePresetPopup(Zorbine::View* parent, PopupWindowClient* client);
    ~LoadHardwarePresetPopup() override;

    void HardwarePresetNamesMenuSelectionMade(HardwarePresetNamesMenu* menu, unsigned long index) override;
    void OSButtonClicked(OSButton* button, unsigned long modifiers) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override;
    void Draw(ControlCanvas& canvas);

    void Open(DeviceControllerClient* client);
    void Close();

    uint32_t Chosen() const { return fChosen; }
    HardwarePresetNamesMenu& Menu() { return *fMenu; }
    OSButton& OKButton() { return *fOK; }
    OSButton& CancelButton() { return *fCancel; }

private:
    bool CanLoad() const { return fController != nullptr && fChosen < fNames.size(); }

    uint32_t fChosen = 0;
    std::vector<UString> fNames;
    PopupWindowClient* fClient;
    DeviceControllerClient* fController = nullptr;
    std::unique_ptr<HardwarePresetNamesMenu> fMenu;
    std::unique_ptr<OSButtonPopupOK> fOK;
    std::unique_ptr<OSButtonPopupCancel> fCancel;
    bool fAnswered = false;
    Zorbine::PngImage const* fPicture;
};

// Picks a preset slot of the unit, optionally names it, and stores the current state into it.
class SaveHardwarePresetPopup : public PopupWindow,
                                public PopupWindowFader,
                                public HardwarePresetNamesMenuListener,
                                public OSButtonClient,
                                public Zorbine::OSTextEditViewClient
{
public:
    SaveHardwarePresetPopup(Zorbine::View* parent, PopupWindowClient* client);
    ~SaveHardwarePresetPopup() override;

    bool FilterTextEditDoTextInput(Zorbine::OSTextEdit* field, UString const& text, unsigned long modifiers,
                                   unsigned char charCode) override;
    void HardwarePresetNamesMenuSelectionMade(HardwarePresetNamesMenu* menu, unsigned long index) override;
    void OSButtonClicked(OSButton* button, unsigned long modifiers) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override;
    void Draw(ControlCanvas& canvas);

    void Open(DeviceControllerClient* client);
    void Close();

    uint32_t Chosen() const { return fChosen; }
    Zorbine::OSTextEdit& Field() { return *fField; }
    HardwarePresetNamesMenu& Menu() { return *fMenu; }
    OSButton& OKButton() { return *fOK; }
    OSButton& CancelButton() { return *fCancel; }

private:
    bool CanSave() const { return fController != nullptr && fField && fChosen < fNames.size(); }
    void Save();
    // A key in the name field or in the pop-up's view; false when it is not consumed.
    bool Key(unsigned char charCode, bool inField);

    uint32_t fChosen = 0;
    std::vector<UString> fNames;
    PopupWindowClient* fClient;
    DeviceControllerClient* fController = nullptr;
    std::unique_ptr<Zorbine::OSTextEdit> fField;
    std::unique_ptr<HardwarePresetNamesMenu> fMenu;
    std::unique_ptr<OSButtonPopupOK> fOK;
    std::unique_ptr<OSButtonPopupCancel> fCancel;
    bool fAnswered = false;
    Zorbine::PngImage const* fPicture;
};

// Tells that the console cannot work with the unit: it cannot communicate with it (case 0), or the
// unit's firmware is not one the console supports (case 1, with both versions). It has no button
// and takes no key: it stays up, over the dimmed console of that unit, until the unit's controller
// goes (a unit plugged in again or updated gets a new controller).
class CommunicationErrorPopup : public PopupWindow, public PopupWindowFader, public OSButtonClient
{
public:
    CommunicationErrorPopup(Zorbine::View* parent, PopupWindowClient* client);

    void OSButtonClicked(OSButton* button, unsigned long modifiers) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override;
    void Draw(ControlCanvas& canvas);

    void Open(DeviceControllerClient* client);
    void Close();

    int32_t FirmwareCase() const { return fFirmwareCase; }

private:
    PopupWindowClient* fClient;
    DeviceControllerClient* fController = nullptr;
    UString fCurrentFirmware;
    UString fSupportedFirmware;
    int32_t fFirmwareCase = 0;
    bool fAnswered = false;
    Zorbine::PngImage const* fPicture;
};
