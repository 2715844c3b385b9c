/*
 * Shows the general settings, passes changes to the driver, and turns key events into readable
 * text for the pedal bindings. GeneralTab fills its panes from the driver first and listens to
 * them afterwards. A pedal button opens a KeyDlg, which keeps the captured key to itself until OK
 * hands it back through UpdateKeyCombination; that updates both the text and the driver. Open
 * dialogs are kept in a shared list, so that a tab being destroyed can delete the ones that still
 * point to it.
 */
#include "app/GeneralTab.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFURL.h"
#include "DeviceAccess/I_FWAudio.h"
#include "PowerPlant/URegistrar.h"
#include "app/AppResources.h"
#include "app/AppServices.h"
#include "app/QuietListener.h"
#include "ui/utilities.h"

namespace
{
// The longest text whose length fits in the single length byte of a key-name entry.
constexpr size_t kMaxText = 255;
constexpr EventKind kKeyDownEvent = 3;

// Key codes with a name of their own, and their entries.
struct NamedKey
{
    UInt8 keyCode;
    short entry;
};
// Searched before the shared keys and the keyboard layout. The second number is a position in the
// key-name list, counted from 1.
constexpr NamedKey kNamedKeys[] = {
    {0x24, 5},
    {0x30, 6},
    {0x31, 7},
    {0x33, 8},
    {0x35, 9},
    {0x47, 10},
    {0x4C, 11},
    {0x72, 12},
    {0x73, 13},
    {0x74, 14},
    {0x75, 15},
    {0x77, 16},
    {0x79, 17},
    // function keys F1 to F15
    {0x7A, 18},
    {0x78, 19},
    {0x63, 20},
    {0x76, 21},
    {0x60, 22},
    {0x61, 23},
    {0x62, 24},
    {0x64, 25},
    {0x65, 26},
    {0x6D, 27},
    {0x67, 28},
    {0x6F, 29},
    {0x69, 30},
    {0x6B, 31},
    {0x71, 32},
    // arrows
    {0x7E, 34},
    {0x7B, 35},
    {0x7D, 36},
    {0x7C, 37},
};

// The keys older keyboards share between a keypad symbol and an arrow.
struct SharedKey
{
    UInt8 keyCode;
    char symbol;
    short arrowEntry;
};
// Key code 0x42 with the character '*' is the keypad symbol; with any other character it is the
// arrow named by entry 37.
constexpr SharedKey kSharedKeys[] = {{0x42, '*', 37}, {0x46, '+', 35}, {0x48, '=', 36}, {0x4D, '/', 34}};

void Cap(std::string& text)
{
    if (text.size() > kMaxText)
        text.resize(kMaxText);
}
} // namespace

// Packs the names as a two-byte count, high byte first, followed by each name with its length byte
// in front. A count of 300 is stored as 1, 44. Raises an error when the resource can't be read.
KeyNameList LoadKeyNames()
{
    // One entry per line of the resource file.
    std::string content;
    if (!ReadResourceFile("STR#-257.txt", content))
        throw FrameworkError{kNilPointerError};
    std::vector<std::string> entries;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line) && entries.size() < 0x7FFF;)
        entries.push_back(line.substr(0, kMaxText));
    KeyNameList list{UInt8(entries.size() >> 8), UInt8(entries.size())};
    for (const std::string& e : entries)
    {
        list.push_back(UInt8(e.size()));
        list.insert(list.end(), e.begin(), e.end());
    }
    return list;
}

// Entries count from 1; a number out of range or a truncated list leaves the text empty. In the
// bytes 0, 2, 1, 'A', 2, 'B', 'C', entry 2 is found by stepping from offset 2 over one length byte
// and one character to offset 4, which gives "BC".
void GetDetachedIndString(std::string& text, const KeyNameList& keyNames, int entry)
{
    text.clear();
    if (keyNames.size() < 2)
        return;
    const int count = (keyNames[0] << 8) | keyNames[1];
    if (entry < 1 || entry > count)
        return;
    size_t at = 2;
    for (int i = 1; i < entry && at < keyNames.size(); ++i)
        at += 1 + keyNames[at];
    if (at >= keyNames.size())
        return;
    // Cut to the bytes that remain, so a wrong length byte can't cause a read past the end of the
    // list.
    const size_t length = std::min<size_t>(keyNames[at], keyNames.size() - at - 1);
    text.assign(reinterpret_cast<const char*>(keyNames.data() + at + 1), length);
}

void CatIndBindingStr(std::string& text, short entry, const KeyNameList& keyNames)
{
    std::string name;
    GetDetachedIndString(name, keyNames, entry);
    text += name;
    Cap(text);
}

// Writes the modifier names in a fixed order, then the key, with keypad keys in square brackets. A
// missing event, or one that is not a key-down, gives the name for no binding; this is how a
// cleared binding is shown.
void KeyBindingToText(const EventRecord* event, std::string& text, const KeyNameList& keyNames)
{
    if (!event || event->what != kKeyDownEvent)
    {
        GetDetachedIndString(text, keyNames, kNoBindingName);
        return;
    }
    text.clear();
    const UInt16 mods = event->modifiers;
    if (mods & cmdKey)
        CatIndBindingStr(text, kCommandName, keyNames);
    if (mods & shiftKey)
        CatIndBindingStr(text, kShiftName, keyNames);
    if (mods & optionKey)
        CatIndBindingStr(text, kOptionName, keyNames);
    if (mods & controlKey)
        CatIndBindingStr(text, kControlName, keyNames);

    // The message holds the key code in its second-lowest byte and the character in the lowest:
    // 0x0C71 is key code 0x0C with the character 'q'.
    const UInt8 k = UInt8(event->message >> 8);
    const char c = char(event->message & 0xFF);
    bool close = false;
    if (k >= 0x41 && k <= 0x5F) // the numeric keypad
    {
        text += "[";
        close = true;
    }
    else if (mods & (cmdKey | shiftKey | optionKey | controlKey))
        text += "- ";

    short entry = 0;
    std::string name;
    const auto named = std::find_if(std::begin(kNamedKeys), std::end(kNamedKeys),
                                    [k](const NamedKey& n) { return n.keyCode == k; });
    const auto shared = std::find_if(std::begin(kSharedKeys), std::end(kSharedKeys),
                                     [k](const SharedKey& s) { return s.keyCode == k; });
    if (named != std::end(kNamedKeys))
        entry = named->entry;
    else if (shared != std::end(kSharedKeys))
    {
        if (c == shared->symbol)
        {
            name = std::string(1, c);
            // With shift alone held, its name is dropped and the text starts again at the bracket,
            // so 0x42 with '*' reads "[*]".
            if (mods == shiftKey)
                text = "[";
        }
        else
        {
            // All the shared codes lie in the keypad range, so the last character here is the
            // bracket opened above. An arrow is shown without it.
            if (!text.empty())
                text.pop_back();
            close = false;
            entry = shared->arrowEntry;
        }
    }
    else
    {
        // With only shift or caps lock held, the A key's own character; else the layout's.
        const bool plain = (mods & 0xF9FF) == 0;
        const char ch = k == 0 && plain ? c : tessaly::KeyLayoutCharacter(k);
        // The cast keeps characters above 127 from reaching tolower as negative numbers, for which
        // its behaviour is undefined.
        if (ch)
            name = std::string(1, char(std::tolower(static_cast<unsigned char>(ch))));
    }
    if (entry)
        CatIndBindingStr(text, entry, keyNames);
    else
        text += name;
    if (close)
        text += "]";
    Cap(text);
}

// ---- GeneralTab

GeneralTab::~GeneralTab()
{
    // Works on a copy, because each deleted dialog removes itself from the shared list and would
    // upset a loop running over it.
    const std::vector<KeyDlg*> open = KeyDlg::GetOpenDialogs();
    for (KeyDlg* dialog : open)
        if (dialog->GetClient() == this)
            delete dialog;
}

void GeneralTab::FinishCreate()
{
    keyNames = LoadKeyNames();
    SetPaneValue(kAutoLaunch, FWAudio_IsConsoleAutoLaunchEnabled() ? 1 : 0, this);
    const bool pedal = FWAudio_IsPedalEnabled();
    SetPaneValue(kPedalEnable, pedal ? 1 : 0, this);
    EnablePane(kPedalDownButton, pedal, this);
    EnablePane(kPedalUpButton, pedal, this);
    EventRecord event{};
    std::string text;
    FWAudio_GetPedalEvent(1, &event);
    KeyBindingToText(&event, text, keyNames);
    SetText(kPedalDownText, text.c_str(), this);
    // Cleared so that nothing of the first binding can show up in the second.
    event = EventRecord{};
    FWAudio_GetPedalEvent(0, &event);
    KeyBindingToText(&event, text, keyNames);
    SetText(kPedalUpText, text.c_str(), this);
    // Stays hidden until FWCnslWindow::FinishCreate comes across an interface with a pedal input.
    HideAllPedalControls(true);
    char version[256] = {};
    FWAudio_GetDeviceString(nullptr, 2, version, 255);
    SetText(kDriverVersion, (std::string("driver: ") + version).c_str(), this);
    // Listening begins after the values are set, so filling in the panes is not taken for a change
    // by the user and sent back to the driver.
    for (PaneIDT id : {kPedalEnable, kAutoLaunch, kPedalDownButton, kPedalUpButton, kChannelNames})
        ListenTo(id, this);
    LView::FinishCreate();
}

void GeneralTab::HideAllPedalControls(bool hide)
{
    // Relies on the pedal panes having consecutive IDs; a pane given an ID inside this range is
    // hidden and shown with them.
    for (PaneIDT id = kPedalEnable; id <= kPedalUpText; ++id)
        hide ? HidePane(id, this) : ShowPane(id, this);
}

void GeneralTab::ListenToMessage(MessageT message, void*)
{
    QuietListener quiet(this);
    // The messages are compared with pane IDs, so a control's message number must equal its ID.
    switch (message)
    {
    case kPedalEnable:
    {
        const long on = GetPaneValue(kPedalEnable, this);
        EnablePane(kPedalDownButton, on != 0, this);
        EnablePane(kPedalUpButton, on != 0, this);
        FWAudio_EnablePedal(on);
        break;
    }
    case kPedalDownButton:
        OpenKeyDialog(true);
        break;
    case kPedalUpButton:
        OpenKeyDialog(false);
        break;
    case kAutoLaunch:
        FWAudio_EnableConsoleAutoLaunch(GetPaneValue(kAutoLaunch, this));
        break;
    case kChannelNames:
        ShowChannelNamesDlg(true);
        break;
    default:
        break;
    }
}

void GeneralTab::OpenKeyDialog(bool down)
{
    // The dialog starts from the binding the driver holds now.
    EventRecord event{};
    FWAudio_GetPedalEvent(down ? 1 : 0, &event);
    std::unique_ptr<LWindow> made = UReanimator::CreateWindow(UReanimator::GetLayout(kKeyDialogLayout), this);
    auto* dialog = dynamic_cast<KeyDlg*>(made.get());
    if (!dialog)
        throw FrameworkError{kNilPointerError};
    // From here the dialog manages its own end: it deletes itself when idle after closing, or the
    // destructor of this tab deletes it.
    made.release();
    // Done before Show, so that the prompt and the current binding are in place when the dialog
    // appears.
    dialog->InitKeyInfo(this, event, down);
    dialog->Show();
    dialog->Select();
    SwitchTarget(dialog);
}

// A cleared event takes the same path: the text becomes the name for no binding, and the driver
// receives the event with its kind set to 0.
void GeneralTab::UpdateKeyCombination(EventRecord& event, bool down)
{
    std::string text;
    KeyBindingToText(&event, text, keyNames);
    SetText(down ? kPedalDownText : kPedalUpText, text.c_str(), this);
    FWAudio_SetPedalEvent(down ? 1 : 0, &event);
}

void GeneralTab::ShowChannelNamesDlg(bool)
{
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle)
        return;
    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(bundle);
    if (!resources)
        return;
    CFURLRef application =
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, resources, CFSTR("Tavisk.app"), false);
    // Core Foundation's Copy and Create calls pass ownership to the caller. Releasing before the
    // null test covers the failure path too; the main bundle comes from a Get call and must not be
    // released.
    CFRelease(resources);
    if (!application)
        return;
    const OSStatus status = tessaly::Services().openApplication(application, tessaly::kLaunchFlags);
    CFRelease(application);
    // A refused launch is said, so that the button never silently does nothing.
    if (status != noErr)
        tessaly::ReportLaunchFailure("channel names application", status);
}

// ---- KeyDlg

namespace
{
std::vector<KeyDlg*>& OpenDialogs()
{
    static std::vector<KeyDlg*> sOpen;
    return sOpen;
}
} // namespace

KeyDlg::KeyDlg(LStream* stream) : LWindow(stream)
{
    OpenDialogs().push_back(this);
}

KeyDlg::~KeyDlg()
{
    // Taking itself off the list here covers both ways a dialog can go, so the list never holds a
    // deleted one.
    auto& open = OpenDialogs();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

const std::vector<KeyDlg*>& KeyDlg::GetOpenDialogs()
{
    return OpenDialogs();
}

void KeyDlg::FinishCreate()
{
    keyNames = LoadKeyNames();
    for (PaneIDT id : {kClear, kCancel, kOK})
        ListenTo(id, this);
    LWindow::FinishCreate();
}

void KeyDlg::InitKeyInfo(KeyClient* keyClient, EventRecord& event, bool isDown)
{
    client = keyClient;
    down = isDown;
    SetText(kPrompt,
            down ? "Enter the key combination to use when the pedal is depressed:"
                 : "Enter the key combination to use when the pedal is released:",
            this);
    // Treats the present binding like a key press, so OK without pressing a key hands the same
    // binding back.
    HandleKeyPress(event);
}

// Each key press replaces the one before. The driver learns nothing until OK is chosen.
bool KeyDlg::HandleKeyPress(const EventRecord& event)
{
    capturedEvent = event;
    std::string text;
    KeyBindingToText(&capturedEvent, text, keyNames);
    SetText(kCombination, text.c_str(), this);
    return true;
}

void KeyDlg::ListenToMessage(MessageT message, void*)
{
    // A closed dialog lives on until the next idle turn; this stops a late message from storing
    // the binding a second time.
    if (closing)
        return;
    switch (message)
    {
    case kClear:
    {
        // An event kind of 0 makes the text show the name for no binding. The clearing still needs
        // OK to take effect, and Cancel drops it.
        EventRecord cleared = capturedEvent;
        cleared.what = 0;
        cleared.message = 0;
        cleared.modifiers = 0;
        HandleKeyPress(cleared);
        break;
    }
    case kOK:
        if (client)
            client->UpdateKeyCombination(capturedEvent, down);
        DoClose();
        break;
    case kCancel:
        DoClose();
        break;
    default:
        break;
    }
}

// Hides the dialog and leaves its deletion to SpendTime. It runs inside a message sent by one of
// the dialog's own buttons, so deleting here would destroy that button while its call is still
// under way.
void KeyDlg::DoClose()
{
    closing = true;
    Hide();
    // Moves the keyboard target off the dialog before it goes, so that key presses are not sent to
    // a deleted object.
    if (IsTarget() || IsOnDuty())
        SwitchTarget(GetSuperCommander());
    StartIdling();
}

void KeyDlg::SpendTime(const EventRecord&)
{
    // No member may be touched after this. It requires a dialog that no smart pointer owns any
    // more, which OpenKeyDialog sees to.
    if (closing)
        delete this;
}
