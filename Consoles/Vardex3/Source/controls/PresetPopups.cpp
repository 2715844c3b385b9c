/*
 * Runs each pop-up through the same cycle. Open starts the fade, takes the key focus, stores the
 * controller and clears the answered flag; Close starts the fade-out and gives the focus back. In
 * the load and save pop-ups a button or key acts on the controller first and then reports through
 * AnswerPopup to the client. Both keep the chosen slot as an index into the names fetched at Open,
 * and CanLoad or CanSave must hold before the controller is used. The communication notice only
 * picks its text from the device at Open and reports no answer.
 */
#include "controls/PresetPopups.h"

#include "controls/ConfigPopups.h"

#include "model/Device.h"
#include "model/DeviceControllerClient.h"

#include "XML/XMLSerializableUtils.h"

using namespace PopupKey;

namespace
{

void SetUpNameField(Zorbine::OSTextEdit& field, Zorbine::View* popup, Zorbine::Point offset,
                    Zorbine::Size size)
{
    field.PlaceInView(popup, offset);
    field.SetDimensions(size);
    field.ShowHide(true);
    field.SetFont(Zorbine::kFontBoldCondensedLocalizable, 11);
    field.SetAlignment(Zorbine::kTextAlignLeft);
    field.SetBackgroundColor(kRGBATransparent);
    field.SetDefaultForegroundColor(kRGBABlueText);
}

// Refetches the unit's preset names and starts again from preset 0.
void FetchNames(DeviceControllerClient* controller, std::vector<UString>& names, uint32_t& chosen,
                HardwarePresetNamesMenu& menu)
{
    // Cleared before the controller is checked: without one the list stays empty, and CanLoad and
    // CanSave then fail because 0 < 0 is false.
    names.clear();
    chosen = 0;
    if (controller != nullptr)
        controller->GetPresetNames(names);
    // Rebuilt even from an empty list, and always from the same vector the pop-up keeps, so that a
    // menu index and an index into the names mean the same preset.
    menu.RebuildMenu(names);
}

} // namespace

// ---- LoadHardwarePresetPopup

LoadHardwarePresetPopup::LoadHardwarePresetPopup(Zorbine::View* parent, PopupWindowClient* client)
    : PopupWindowFader(parent, SingleItemWindow::kPopupSize), fClient(client),
      fMenu(new HardwarePresetNamesMenu), fOK(new OSButtonPopupOK), fCancel(new OSButtonPopupCancel),
      fPicture(GetSkinImage(kPopupSaveTo))
{
    fMenu->PlaceInView(this, SingleItemWindow::kPopupMenuOffset);
    fMenu->ShowHide(true);
    fMenu->SetListener(this);
    SetUpPopupButton(*fOK, this, SingleItemWindow::kOKButtonOffset, "ok", this);
    SetUpPopupButton(*fCancel, this, SingleItemWindow::kCancelButtonOffset, "cancel", this);
}

// The controls were given pointers to this pop-up as parent, listener or client, so they are
// destroyed here, before the base view goes.
LoadHardwarePresetPopup::~LoadHardwarePresetPopup()
{
    fOK.reset();
    fCancel.reset();
    fMenu.reset();
}

void LoadHardwarePresetPopup::Open(DeviceControllerClient* client)
{
    // Fade puts the view into its parent, so the key focus is requested for a view that is already
    // placed.
    Fade();
    EnableKeyFocus(true);
    fController = client;
    // The pop-up object is reused; without this reset the buttons would stay dead after the first
    // answer.
    fAnswered = false;
    FetchNames(fController, fNames, fChosen, *fMenu);
}

void LoadHardwarePresetPopup::Close()
{
    // The view stays in the parent until the fade ends, so the focus is dropped at once rather
    // than when the view disappears.
    UnFade();
    EnableKeyFocus(false);
}

void LoadHardwarePresetPopup::HardwarePresetNamesMenuSelectionMade(HardwarePresetNamesMenu* menu,
                                                                   unsigned long index)
{
    // The range check comes before the cast to 32 bits, so a large index cannot be cut down to a
    // valid one.
    if (menu != fMenu.get() || index >= fNames.size())
        return;
    fChosen = static_cast<uint32_t>(index);
    // Takes the focus again after the menu was used, so that Return, Escape and the arrows come to
    // this view.
    EnableKeyFocus(true);
}

void LoadHardwarePresetPopup::OSButtonClicked(OSButton* button, unsigned long)
{
    // The buttons are still on screen while the pop-up fades out; a second click must not load
    // again or answer twice.
    if (fAnswered)
        return;
    // Set before the controller and the client are called, so that a click arriving during those
    // calls is dropped too.
    fAnswered = true;
    if (button == fOK.get())
    {
        // OK answers even when there is nothing to load, for example with no controller, so the
        // pop-up can still be closed by it.
        if (CanLoad())
            fController->LoadPreset(fChosen);
        AnswerPopup(fClient, this, PopupWindowClient::kOK);
    }
    else if (button == fCancel.get())
        AnswerPopup(fClient, this, PopupWindowClient::kCancel);
}

bool LoadHardwarePresetPopup::DoTextInput(UString const&, unsigned long, unsigned char charCode)
{
    switch (charCode)
    {
    case kReturn:
        // Stricter than the OK button: with an empty name list Return does nothing and the pop-up
        // stays open.
        if (CanLoad() && fClient != nullptr)
        {
            fController->LoadPreset(fChosen);
            AnswerPopup(fClient, this, PopupWindowClient::kOK);
        }
        break;
    case kEscape:
        AnswerPopup(fClient, this, PopupWindowClient::kCancel);
        break;
    // The menu moves its own selection and returns the new index. It is stored unchecked; CanLoad
    // compares it with the number of names before it is used.
    case kUp:
    case kLeft:
        fChosen = static_cast<uint32_t>(fMenu->Prev());
        break;
    case kDown:
    case kRight:
        fChosen = static_cast<uint32_t>(fMenu->Next());
        break;
    default:
        break;
    }
    // Keys without a case are reported as consumed too, so they are not offered on to the console
    // behind the pop-up.
    return true;
}

bool LoadHardwarePresetPopup::SupportsFeature(ViewFeature feature)
{
    return PopupSupportsFeature(feature);
}

void LoadHardwarePresetPopup::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void LoadHardwarePresetPopup::Draw(ControlCanvas& canvas)
{
    DrawPopupTitles(canvas, fPicture, "LoadHardwarePreset", "LoadPreset");
}

// ---- SaveHardwarePresetPopup

SaveHardwarePresetPopup::SaveHardwarePresetPopup(Zorbine::View* parent, PopupWindowClient* client)
    : PopupWindowFader(parent, TwoItemWindow::kPopupSize), fClient(client),
      fField(Zorbine::OSTextEdit::Create(this, true)), fMenu(new HardwarePresetNamesMenu),
      fOK(new OSButtonPopupOK), fCancel(new OSButtonPopupCancel), fPicture(GetSkinImage(kPopupSaveHWPreset))
{
    SetUpNameField(*fField, this, TwoItemWindow::kPopupTextEditOffset, TwoItemWindow::kPopupTextEditSize);
    fMenu->PlaceInView(this, TwoItemWindow::kPopupMenuOffset);
    fMenu->ShowHide(true);
    fMenu->SetListener(this);
    SetUpPopupButton(*fOK, this, TwoItemWindow::kOKButtonOffset, "ok", this);
    SetUpPopupButton(*fCancel, this, TwoItemWindow::kCancelButtonOffset, "cancel", this);
}

// As in the load pop-up, the controls go before the base view; the order is the reverse of their
// creation, apart from the two buttons.
SaveHardwarePresetPopup::~SaveHardwarePresetPopup()
{
    fOK.reset();
    fCancel.reset();
    fMenu.reset();
    fField.reset();
}

void SaveHardwarePresetPopup::Open(DeviceControllerClient* client)
{
    Fade();
    EnableKeyFocus(true);
    // Emptied at each opening, so that an earlier name is not stored by accident and the first
    // menu choice can fill in the slot's present name.
    fField->SetText(UString());
    // Comes after the pop-up has taken the focus, so that typing starts in the name field.
    fField->Activate();
    fController = client;
    fAnswered = false;
    FetchNames(fController, fNames, fChosen, *fMenu);
}

void SaveHardwarePresetPopup::Close()
{
    UnFade();
    EnableKeyFocus(false);
}

// Uses the controller and the field unchecked, so callers must have tested CanSave first.
void SaveHardwarePresetPopup::Save()
{
    // The whole name goes to the unit, also one longer than the warning length.
    fController->SaveStateToPreset(fChosen, fField->GetText());
}

void SaveHardwarePresetPopup::HardwarePresetNamesMenuSelectionMade(HardwarePresetNamesMenu* menu,
                                                                   unsigned long index)
{
    if (menu != fMenu.get() || index >= fNames.size())
        return;
    fChosen = static_cast<uint32_t>(index);
    // A name already in the field is kept. With names "A" and "B", choosing index 1 on an empty
    // field fills in "B"; choosing index 0 afterwards moves the target to slot 0 but leaves "B" as
    // the name to store.
    if (fField->GetText().empty())
        fField->SetText(fNames[index]);
    EnableKeyFocus(true);
}

void SaveHardwarePresetPopup::OSButtonClicked(OSButton* button, unsigned long)
{
    if (fAnswered)
        return;
    fAnswered = true;
    if (button == fOK.get())
    {
        // CanSave looks at the controller, the field and the slot but not at the text, so an empty
        // name is passed on as well.
        if (CanSave())
            Save();
        AnswerPopup(fClient, this, PopupWindowClient::kOK);
    }
    else if (button == fCancel.get())
        AnswerPopup(fClient, this, PopupWindowClient::kCancel);
}

bool SaveHardwarePresetPopup::FilterTextEditDoTextInput(Zorbine::OSTextEdit*, UString const&, unsigned long,
                                                        unsigned char charCode)
{
    Inval(); // the length warning follows the text
    return Key(charCode, true);
}

bool SaveHardwarePresetPopup::DoTextInput(UString const&, unsigned long, unsigned char charCode)
{
    return Key(charCode, false);
}

// Shared by the field's filter and the view's own key handler; inField tells which of them
// received the key, and matters for Return only.
bool SaveHardwarePresetPopup::Key(unsigned char charCode, bool inField)
{
    switch (charCode)
    {
    case kReturn:
        // The field's Return answers in every case; the view's only when it can save.
        if (CanSave() && (inField || fClient != nullptr))
            Save();
        // With no names fetched CanSave is false: Return in the field still sends kOK with nothing
        // stored, while Return in the view leaves the pop-up open.
        if (inField || (CanSave() && fClient != nullptr))
            AnswerPopup(fClient, this, PopupWindowClient::kOK);
        return true;
    case kEscape:
        AnswerPopup(fClient, this, PopupWindowClient::kCancel);
        return true;
    case kUp:
    case kDown:
        // Chooses the preset: the field never sees the key, the view leaves it unconsumed.
        fChosen = static_cast<uint32_t>(charCode == kUp ? fMenu->Prev() : fMenu->Next());
        return false;
    // Takes in Left and Right too, which step through the presets in the load pop-up; here they
    // are treated like typed characters.
    default:
        return true;
    }
}

bool SaveHardwarePresetPopup::SupportsFeature(ViewFeature feature)
{
    return PopupSupportsFeature(feature);
}

void SaveHardwarePresetPopup::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void SaveHardwarePresetPopup::Draw(ControlCanvas& canvas)
{
    DrawPopupTitle(canvas, fPicture, "SaveHardwarePreset");
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 12, kRGBAWhite);
    canvas.DrawString(Zorbine::LookupString("PresetName"), TwoItemWindow::kPopupTextEditTitleRect,
                      Zorbine::kTextAlignLeft);
    canvas.DrawString(Zorbine::LookupString("OverwritePreset"), TwoItemWindow::kPopupMenuTitleRect,
                      Zorbine::kTextAlignLeft);
    // A name of 12 units gives no warning, one of 13 does. The message shares the row of the
    // field's title, which ends at x = 33 + 84 = 117, and starts at 118.
    if (fField && fField->GetText().length() > kPresetNameWarningLength)
    {
        canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 12, kRGBARedText);
        canvas.DrawString(Zorbine::LookupString("PresetNameTooLongError"),
                          TwoItemWindow::kPopupTextEditErrorRect, Zorbine::kTextAlignLeft);
    }
}

// ---- CommunicationErrorPopup

CommunicationErrorPopup::CommunicationErrorPopup(Zorbine::View* parent, PopupWindowClient* client)
    : PopupWindowFader(parent, SingleItemWindow::kPopupSize), fClient(client),
      fPicture(GetSkinImage(kPopupCommError))
{
}

void CommunicationErrorPopup::Open(DeviceControllerClient* client)
{
    Fade();
    EnableKeyFocus(true);
    fController = client;
    fAnswered = false;
    Device* device = fController != nullptr ? fController->GetDevice() : nullptr;
    if (device != nullptr)
    {
        // Working communication is taken to mean that the firmware is the reason for the notice.
        // The versions are read only in this case, and are shown, not compared.
        if (device->HardwareCanCommunicate())
        {
            fFirmwareCase = 1;
            Device::FirmwareVersion current, supported;
            device->GetCurrentFirmwareVersion(current);
            device->GetSupportedFirmwareVersionMax(supported);
            fCurrentFirmware = current.ConvertToUString();
            fSupportedFirmware = supported.ConvertToUString();
        }
        else
            fFirmwareCase = 0;
    }
    // Fade has already started by now, so the view is redrawn with the case and versions just set.
    Inval();
}

void CommunicationErrorPopup::Close()
{
    UnFade();
    EnableKeyFocus(false);
}

void CommunicationErrorPopup::OSButtonClicked(OSButton*, unsigned long)
{
    fAnswered = true;
}

bool CommunicationErrorPopup::DoTextInput(UString const&, unsigned long, unsigned char)
{
    return true;
}

bool CommunicationErrorPopup::SupportsFeature(ViewFeature feature)
{
    return PopupSupportsFeature(feature);
}

void CommunicationErrorPopup::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void CommunicationErrorPopup::Draw(ControlCanvas& canvas)
{
    DrawPopupTitle(canvas, fPicture, "CommunicationError");
    if (fFirmwareCase != 0 && fFirmwareCase != 1)
        return;
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 11, kRGBAWhite);
    const bool firmware = fFirmwareCase == 1;
    // Both key lists need five entries, one for each pass of the loop below.
    char const* const firmwareKeys[] = {"FirmwareError1", "FirmwareError2", "FirmwareError3",
                                        "FirmwareError4", "FirmwareError5"};
    char const* const commKeys[] = {"CommError1", "CommError2", "CommError3", "CommError4", "CommError5"};
    Zorbine::Rect line = SingleItemWindow::kPopupSubTitleRect;
    for (int i = 0; i < 5; ++i, line.y += 14)
    {
        UString text = Zorbine::LookupString(firmware ? firmwareKeys[i] : commKeys[i]);
        // The second firmware line ends with the supported version and the third with the unit's
        // own, each followed by a full stop, so the localised texts must lead up to a version at
        // their end.
        if (firmware && (i == 1 || i == 2))
        {
            text.append(i == 1 ? fSupportedFirmware : fCurrentFirmware);
            text.append(".", UString::kOneByteEncoding);
        }
        canvas.DrawString(text, line, Zorbine::kTextAlignLeft);
    }
}
