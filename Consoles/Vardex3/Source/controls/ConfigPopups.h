#pragma once
// The pop-ups that pick one of a device's configurations from a list: save the current state to
// it, delete it, or load it as the unit's defaults. Each answers its client once per opening; the
// client closes it.
#include "controls/ConsoleMenus.h"
#include "controls/ConsoleSkin.h"
#include "controls/PopupFrame.h"

#include "UI/OSTextEdit.h"
#include "UUID/UUIDObj.h"

#include <memory>

class DeviceControllerClient;

// Character codes of the keys the pop-ups take.
namespace PopupKey
{
constexpr unsigned char kReturn = 13, kEscape = 27, kLeft = 28, kRight = 29, kUp = 30, kDown = 31;
}

// A pop-up receives clicks and can hold the key focus.
bool PopupSupportsFeature(Zorbine::View::ViewFeature feature);
// Reports the answer when there is a client to hear it.
void AnswerPopup(PopupWindowClient* client, PopupWindow* popup, PopupWindowClient::ePopupWindowButton button);
// Draws a pop-up's picture and its title (18 points).
void DrawPopupTitle(ControlCanvas& canvas, Zorbine::PngImage const* picture, char const* title);
// Draws a configuration pop-up's picture, its title (18 points) and its subtitle (12 points).
void DrawPopupTitles(ControlCanvas& canvas, Zorbine::PngImage const* picture, char const* title,
                     char const* subtitle);

// Asks for a name and stores the current mixer state as a new configuration of that name.
class CreateNewPopup : public PopupWindow,
                       public PopupWindowFader,
                       public OSButtonClient,
                       public Zorbine::OSTextEditViewClient
{
public:
    CreateNewPopup(Zorbine::View* parent, PopupWindowClient* client);
    ~CreateNewPopup() override;

    void OSButtonClicked(OSButton* button, unsigned long modifiers) override;
    bool FilterTextEditDoTextInput(Zorbine::OSTextEdit* field, UString const& text, unsigned long modifiers,
                                   unsigned char charCode) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override;
    void Draw(ControlCanvas& canvas);

    void Open(DeviceControllerClient* client);
    void Close();

    Zorbine::OSTextEdit& Field() { return *fField; }
    OSButton& OKButton() { return *fOK; }
    OSButton& CancelButton() { return *fCancel; }

private:
    void Answer(PopupWindowClient::ePopupWindowButton button);

    PopupWindowClient* fClient;
    DeviceControllerClient* fController = nullptr;
    std::unique_ptr<Zorbine::OSTextEdit> fField;
    std::unique_ptr<OSButtonPopupOK> fOK;
    std::unique_ptr<OSButtonPopupCancel> fCancel;
    bool fAnswered = false;
    Zorbine::PngImage const* fPicture;
};

// The frame shared by the list pop-ups: picture, title and subtitle, the configuration list, and
// the OK and Cancel buttons of the single-item layout.
class ConfigListPopup : public PopupWindow,
                        public PopupWindowFader,
                        public ConfigListMenuListener,
                        public OSButtonClient
{
public:
    ~ConfigListPopup() override;

    void ConfigListMenuSelectionMade(ConfigListMenu* menu, Zorbine::UUIDObj uuid) override;
    void OSButtonClicked(OSButton* button, unsigned long modifiers) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override;
    void Draw(ControlCanvas& canvas);

    void Open(DeviceControllerClient* client);
    void Close();

    Zorbine::UUIDObj const& Chosen() const { return fChosen; }
    ConfigListMenu& Menu() { return *fMenu; }
    OSButton& OKButton() { return *fOK; }
    OSButton& CancelButton() { return *fCancel; }

protected:
    ConfigListPopup(Zorbine::View* parent, PopupWindowClient* client, ConsolePngImageID picture,
                    char const* title, char const* subtitle);

    // The list the menu is rebuilt from at each opening.
    virtual std::vector<ConfigID> List();
    // Called on an opening after the menu was rebuilt from the list.
    virtual void Opened(std::vector<ConfigID> const&) {}
    // Applies the chosen configuration (never the clear one).
    virtual void Apply() = 0;
    // Whether Escape cancels.
    virtual bool EscapeCancels() const { return true; }
    void Answer(PopupWindowClient::ePopupWindowButton button);

    Zorbine::UUIDObj fChosen;
    PopupWindowClient* fClient;
    DeviceControllerClient* fController = nullptr;
    std::unique_ptr<ConfigListMenu> fMenu;
    std::unique_ptr<OSButtonPopupOK> fOK;
    std::unique_ptr<OSButtonPopupCancel> fCancel;
    bool fAnswered = false;
    Zorbine::PngImage const* fPicture;
    char const* fTitle;
    char const* fSubtitle;
};

class SaveToPopup : public ConfigListPopup
{
public:
    SaveToPopup(Zorbine::View* parent, PopupWindowClient* client);

protected:
    void Apply() override;
};

class DeletePopup : public ConfigListPopup
{
public:
    DeletePopup(Zorbine::View* parent, PopupWindowClient* client);

protected:
    void Apply() override;
};

// Loads a factory or user configuration and has the device store it in the unit.
class LoadDefaultsPopup : public ConfigListPopup
{
public:
    LoadDefaultsPopup(Zorbine::View* parent, PopupWindowClient* client);
    void LoadConfiguration(Zorbine::UUIDObj const& uuid);

protected:
    std::vector<ConfigID> List() override;
    void Opened(std::vector<ConfigID> const& list) override;
    void Apply() override;
    bool EscapeCancels() const override { return false; }
};
