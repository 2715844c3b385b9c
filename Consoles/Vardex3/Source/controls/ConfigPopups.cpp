/*
 * Runs the pop-ups that name a new configuration or pick an existing one to save to, delete or
 * load. Open stores the controller, clears the previous answer and takes the key focus; clicks and
 * keys then lead to a controller call followed by Answer, which tells the client which button was
 * meant. Answering does not close a pop-up: fading out and giving up the focus happen in Close.
 * The list pop-ups share one frame, ConfigListPopup, whose subclasses supply Apply and, for
 * loading defaults, their own list and preselection.
 */
#include "controls/ConfigPopups.h"

#include "model/Device.h"
#include "model/DeviceControllerClient.h"

#include "XML/XMLSerializableUtils.h"

using namespace PopupKey;

// The title is a key for LookupString, not the text that appears on screen.
void DrawPopupTitle(ControlCanvas& canvas, Zorbine::PngImage const* picture, char const* title)
{
    canvas.DrawImage(picture, Zorbine::Point{0, 0});
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 18, kRGBAPopupTitle);
    canvas.DrawString(Zorbine::LookupString(title), SingleItemWindow::kPopupTitleRect,
                      Zorbine::kTextAlignLeft);
}

void DrawPopupTitles(ControlCanvas& canvas, Zorbine::PngImage const* picture, char const* title,
                     char const* subtitle)
{
    DrawPopupTitle(canvas, picture, title);
    // The font has to be set again here, because DrawPopupTitle leaves the 18-point title font in
    // the canvas.
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 12, kRGBAWhite);
    canvas.DrawString(Zorbine::LookupString(subtitle), SingleItemWindow::kPopupSubTitleRect,
                      Zorbine::kTextAlignLeft);
}

// Both pop-up classes answer SupportsFeature through this function, so a change here reaches all
// of them.
bool PopupSupportsFeature(Zorbine::View::ViewFeature feature)
{
    return feature == Zorbine::View::kViewFeatureClicks || feature == Zorbine::View::kViewFeatureKeyFocus ||
           feature == Zorbine::View::kViewFeatureTransparent;
}

void AnswerPopup(PopupWindowClient* client, PopupWindow* popup, PopupWindowClient::ePopupWindowButton button)
{
    if (client != nullptr)
    {
        client->PopupWindowButtonClicked(popup, button);
    }
}

// ---- CreateNewPopup

CreateNewPopup::CreateNewPopup(Zorbine::View* parent, PopupWindowClient* client)
    : PopupWindowFader(parent, SingleItemWindow::kPopupSize), fClient(client),
      fField(Zorbine::OSTextEdit::Create(this, true)), fOK(new OSButtonPopupOK),
      fCancel(new OSButtonPopupCancel), fPicture(GetSkinImage(kPopupCreateNew))
{
    // The field was created with this pop-up as its client, so its keys arrive in
    // FilterTextEditDoTextInput; the two buttons below report to OSButtonClicked.
    fField->PlaceInView(this, SingleItemWindow::kPopupTextEditOffset);
    fField->SetDimensions(SingleItemWindow::kPopupTextEditSize);
    fField->ShowHide(true);
    fField->SetFont(Zorbine::kFontBoldCondensedLocalizable, 11);
    fField->SetAlignment(Zorbine::kTextAlignLeft);
    fField->SetBackgroundColor(kRGBATransparent);
    fField->SetDefaultForegroundColor(kRGBABlueText);
    SetUpPopupButton(*fOK, this, SingleItemWindow::kOKButtonOffset, "ok", this);
    SetUpPopupButton(*fCancel, this, SingleItemWindow::kCancelButtonOffset, "cancel", this);
}

CreateNewPopup::~CreateNewPopup()
{
    // The buttons and the field are released while the pop-up they were placed in is still whole;
    // left to the members, this would happen only after the destructor body.
    fOK.reset();
    fCancel.reset();
    fField.reset();
}

// With a null client the pop-up still opens, but OK and Return then do nothing and only Cancel or
// Escape answers.
void CreateNewPopup::Open(DeviceControllerClient* client)
{
    Fade();
    EnableKeyFocus(true);
    fField->SetText(UString());
    // The field is activated after the view's focus call. The empty-name path in
    // FilterTextEditDoTextInput uses the reverse order, because there the view is meant to keep
    // the keys.
    fField->Activate();
    fAnswered = false;
    fController = client;
}

void CreateNewPopup::Close()
{
    UnFade();
    EnableKeyFocus(false);
}

void CreateNewPopup::Answer(PopupWindowClient::ePopupWindowButton button)
{
    AnswerPopup(fClient, this, button);
}

// Once a click has been answered, further clicks are dropped until Open clears fAnswered, so a
// double click on OK creates one configuration and not two.
void CreateNewPopup::OSButtonClicked(OSButton* button, unsigned long)
{
    if (fAnswered)
    {
        return;
    }
    if (button == fOK.get())
    {
        // An empty name does nothing: the pop-up stays open for one.
        const UString name = fField->GetText();
        // Without a client nothing is created either, since nobody would hear the answer and close
        // the pop-up.
        if (fController != nullptr && fClient != nullptr && !name.empty())
        {
            // Set before the calls below, so a click that arrives while they run is already
            // ignored.
            fAnswered = true;
            fController->CreateNewConfig(name);
            Answer(PopupWindowClient::kOK);
        }
    }
    else if (button == fCancel.get())
    {
        fAnswered = true;
        Answer(PopupWindowClient::kCancel);
    }
}

// Handles keys typed in the name field: 13 is Return and 27 is Escape. Return with "Live" in the
// field creates "Live" and answers kOK, while Return on an empty field leaves the pop-up open. The
// result is true for every key, ordinary characters included.
bool CreateNewPopup::FilterTextEditDoTextInput(Zorbine::OSTextEdit*, UString const&, unsigned long,
                                               unsigned char charCode)
{
    if (charCode == 13 && fController != nullptr && fClient != nullptr)
    {
        const UString name = fField->GetText();
        if (name.empty())
        {
            // The field ends its editing on this Return: the pop-up's view keeps the keys.
            fField->Activate();
            EnableKeyFocus(true);
        }
        else
        {
            fController->CreateNewConfig(name);
            Answer(PopupWindowClient::kOK);
        }
    }
    else if (charCode == 27)
    {
        Answer(PopupWindowClient::kCancel);
    }
    return true;
}

// Takes the keys that reach the pop-up's own view instead of the field, as after Return on an
// empty name. Escape is the one key that has an effect here.
bool CreateNewPopup::DoTextInput(UString const&, unsigned long, unsigned char charCode)
{
    if (charCode == 27)
    {
        Answer(PopupWindowClient::kCancel);
    }
    return true;
}

bool CreateNewPopup::SupportsFeature(ViewFeature feature)
{
    return PopupSupportsFeature(feature);
}

void CreateNewPopup::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void CreateNewPopup::Draw(ControlCanvas& canvas)
{
    DrawPopupTitles(canvas, fPicture, "CreateConfiguration", "ConfigurationName");
}

// ---- ConfigListPopup

ConfigListPopup::ConfigListPopup(Zorbine::View* parent, PopupWindowClient* client, ConsolePngImageID picture,
                                 char const* title, char const* subtitle)
    : PopupWindowFader(parent, SingleItemWindow::kPopupSize), fClient(client), fMenu(new ConfigListMenu),
      fOK(new OSButtonPopupOK), fCancel(new OSButtonPopupCancel), fPicture(GetSkinImage(picture)),
      fTitle(title), fSubtitle(subtitle)
{
    // The menu reports picks to this pop-up through SetListener; without it fChosen would follow
    // the arrow keys but not the mouse.
    fMenu->PlaceInView(this, SingleItemWindow::kPopupMenuOffset);
    fMenu->ShowHide(true);
    fMenu->SetListener(this);
    SetUpPopupButton(*fOK, this, SingleItemWindow::kOKButtonOffset, "ok", this);
    SetUpPopupButton(*fCancel, this, SingleItemWindow::kCancelButtonOffset, "cancel", this);
}

ConfigListPopup::~ConfigListPopup()
{
    fOK.reset();
    fCancel.reset();
    fMenu.reset();
}

// Uses fController unchecked, so it may run only once a controller is stored. Open ensures this by
// assigning fController first and by calling List just for a non-null client.
std::vector<ConfigID> ConfigListPopup::List()
{
    std::vector<ConfigID> list;
    fController->GetConfigNamesFilteredByDevice(list);
    return list;
}

void ConfigListPopup::Open(DeviceControllerClient* client)
{
    Fade();
    EnableKeyFocus(true);
    fController = client;
    // The choice is cleared at each opening. The base Opened does nothing, so saving and deleting
    // always need a fresh pick, and an old one cannot carry over.
    fChosen = Zorbine::UUIDObj::kClear;
    fAnswered = false;
    const std::vector<ConfigID> list = client != nullptr ? List() : std::vector<ConfigID>{};
    fMenu->RebuildMenu(list);
    // Opened must follow RebuildMenu, because an override may select an item and SelectItem
    // searches only the entries the menu holds by then.
    Opened(list);
}

void ConfigListPopup::Close()
{
    UnFade();
    EnableKeyFocus(false);
}

// Records the pick without applying it; that waits for OK or Return. The focus is requested again
// so that the arrow keys and Return keep reaching DoTextInput after the menu was used.
void ConfigListPopup::ConfigListMenuSelectionMade(ConfigListMenu* menu, Zorbine::UUIDObj uuid)
{
    if (menu != fMenu.get())
    {
        return;
    }
    fChosen = uuid;
    EnableKeyFocus(true);
}

void ConfigListPopup::Answer(PopupWindowClient::ePopupWindowButton button)
{
    AnswerPopup(fClient, this, button);
}

void ConfigListPopup::OSButtonClicked(OSButton* button, unsigned long)
{
    // Only the first click after an opening counts.
    if (fAnswered)
    {
        return;
    }
    fAnswered = true;
    if (button == fOK.get())
    {
        // Nothing chosen applies nothing: the answer still closes the pop-up.
        if (fController != nullptr && !fChosen.IsClear())
        {
            Apply();
        }
        Answer(PopupWindowClient::kOK);
    }
    else if (button == fCancel.get())
    {
        Answer(PopupWindowClient::kCancel);
    }
}

// Return is stricter than the OK button: with nothing chosen it does nothing and the pop-up stays
// open, whereas OK would answer anyway.
bool ConfigListPopup::DoTextInput(UString const&, unsigned long, unsigned char charCode)
{
    switch (charCode)
    {
    case kReturn:
        if (fController != nullptr && !fChosen.IsClear() && fClient != nullptr)
        {
            Apply();
            Answer(PopupWindowClient::kOK);
        }
        break;
    case kEscape:
        if (EscapeCancels())
        {
            Answer(PopupWindowClient::kCancel);
        }
        break;
    case kLeft:
    case kUp:
    case kRight:
    case kDown:
    {
        // Left and Up step back, Right and Down step forward. A clear result means there is no
        // neighbour, so the earlier choice stays; on entry 0, for example, Prev finds nothing and
        // entry 0 remains chosen.
        const Zorbine::UUIDObj uuid = charCode == kLeft || charCode == kUp ? fMenu->Prev() : fMenu->Next();
        if (!uuid.IsClear())
        {
            fChosen = uuid;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

bool ConfigListPopup::SupportsFeature(ViewFeature feature)
{
    return PopupSupportsFeature(feature);
}

void ConfigListPopup::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void ConfigListPopup::Draw(ControlCanvas& canvas)
{
    DrawPopupTitles(canvas, fPicture, fTitle, fSubtitle);
}

// ---- SaveToPopup, DeletePopup

SaveToPopup::SaveToPopup(Zorbine::View* parent, PopupWindowClient* client)
    : ConfigListPopup(parent, client, kPopupSaveTo, "SaveToConfiguration", "SaveToThisConfiguration")
{
}

// Relies on its callers, which check the controller and the choice before calling Apply.
void SaveToPopup::Apply()
{
    fController->SaveToConfigByUUID(fChosen);
}

DeletePopup::DeletePopup(Zorbine::View* parent, PopupWindowClient* client)
    : ConfigListPopup(parent, client, kPopupDelete, "DeleteConfiguration", "DeleteThisConfiguration")
{
}

void DeletePopup::Apply()
{
    fController->DeleteConfigByUUID(fChosen);
}

// ---- LoadDefaultsPopup

LoadDefaultsPopup::LoadDefaultsPopup(Zorbine::View* parent, PopupWindowClient* client)
    : ConfigListPopup(parent, client, kPopupDelete, "LoadConfiguration", "LoadThisConfiguration")
{
}

// Factory configurations come first, then the separator, then the user's own. With two factory and
// one user configuration the positions are 0 and 1, the separator at 2 and the user's at 3. The
// separator is added even when either group is empty.
std::vector<ConfigID> LoadDefaultsPopup::List()
{
    std::vector<ConfigID> list;
    fController->GetStaticConfigNamesFilteredByDevice(list);
    list.push_back(ConfigListMenu::kSeparator);
    std::vector<ConfigID> user = ConfigListPopup::List();
    list.insert(list.end(), user.begin(), user.end());
    return list;
}

void LoadDefaultsPopup::Opened(std::vector<ConfigID> const& list)
{
    // The first configuration is preselected; the separator is never a choice.
    for (ConfigID const& id : list)
    {
        if (!ConfigListMenu::IsSeparator(id))
        {
            // fChosen is what Apply loads, and the menu's current item is what it shows and steps
            // from, so both have to be set together. If the list holds just the separator, neither
            // is set and OK loads nothing.
            fChosen = id.uuid;
            fMenu->SelectItem(id);
            return;
        }
    }
}

void LoadDefaultsPopup::Apply()
{
    LoadConfiguration(fChosen);
}

// Can be called from outside the pop-up as well as from Apply, hence its own check for a
// controller.
void LoadDefaultsPopup::LoadConfiguration(Zorbine::UUIDObj const& uuid)
{
    if (fController == nullptr)
    {
        return;
    }
    fController->LoadConfigByUUID(uuid);
    if (Device* device = fController->GetDevice())
    {
        // Must come after the load, so that the device works from the configuration just loaded.
        device->InitializeHardwareFlash();
    }
}
