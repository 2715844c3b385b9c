// The general tab of the settings window (the foot-pedal switch with the keys it sends, the
// automatic launch, the channel-names application, the driver version) and the key dialog that
// captures one key combination for one pedal transition.
#pragma once

#include <string>
#include <vector>

#include "PowerPlant/LBroadcaster.h"
#include "PowerPlant/LCommander.h"
#include "PowerPlant/LPane.h"
#include "PowerPlant/LPeriodical.h"
#include "PowerPlant/LWindow.h"

// A detached copy of a string list ('STR#'): a big-endian 16-bit count, then that many
// length-prefixed strings.
using KeyNameList = std::vector<unsigned char>;

// The key-name list 'STR#' 257 from the application's resources; raises 'nilP' when it is missing.
KeyNameList LoadKeyNames();
// Entry (1-based) of the list; "" for an entry below 1 or past the count.
void GetDetachedIndString(std::string& text, const KeyNameList& keyNames, int entry);
// Appends the entry; the text stays at most 255 characters.
void CatIndBindingStr(std::string& text, short entry, const KeyNameList& keyNames);
// The display form of a stored key event.
void KeyBindingToText(const EventRecord* event, std::string& text, const KeyNameList& keyNames);

// Entries of the key-name list.
enum KeyNameEntry : short
{
    kShiftName = 1,
    kOptionName = 3,
    kControlName = 4,
    kCommandName = 33,
    kNoBindingName = 38
};

class KeyClient
{
public:
    virtual ~KeyClient() = default;
    virtual void UpdateKeyCombination(EventRecord& event, bool down) = 0;
};

class GeneralTab : public LView, public LListener, public LCommander, public KeyClient
{
public:
    static constexpr ClassIDT class_ID = 0x474E5657; // 'GNVW'
    enum : PaneIDT
    {
        kPedalEnable = 10003,
        kPedalDownButton = 10005,
        kPedalDownText = 10006,
        kPedalUpButton = 10008,
        kPedalUpText = 10009,
        kAutoLaunch = 10010,
        kDriverVersion = 10039,
        kChannelNames = 10050
    };
    static constexpr SInt16 kKeyDialogLayout = 132;

    explicit GeneralTab(LStream* stream) : LView(stream) {}
    // Closes the key dialogs it opened.
    ~GeneralTab() override;

    void FinishCreate() override;
    void ListenToMessage(MessageT message, void* param) override;
    // Hides (true) or shows (false) the panes of the pedal group, 10003 to 10009.
    void HideAllPedalControls(bool hide);
    void UpdateKeyCombination(EventRecord& event, bool down) override;
    // Opens the channel-names application "Tavisk.app" from the Resources folder.
    void ShowChannelNamesDlg(bool);
    const KeyNameList& GetKeyNames() const { return keyNames; }

protected:
    void ClickSelf(const EventRecord&, Point) override { SwitchTarget(this); }

private:
    void OpenKeyDialog(bool down);
    KeyNameList keyNames;
};

// The dialog hides when it closes and is deleted at the next idle pass (the button that closed it
// is still telling its listeners then).
class KeyDlg : public LWindow, public LListener, public LPeriodical
{
public:
    static constexpr ClassIDT class_ID = 0x4B594447; // 'KYDG'
    enum : PaneIDT
    {
        kPrompt = 10034,
        kCombination = 10035,
        kClear = 10036,
        kCancel = 10037,
        kOK = 10038
    };

    explicit KeyDlg(LStream* stream);
    ~KeyDlg() override;

    void FinishCreate() override;
    void InitKeyInfo(KeyClient* client, EventRecord& event, bool down);
    // Every key press becomes the captured combination, return and escape included.
    bool HandleKeyPress(const EventRecord& event) override;
    void ListenToMessage(MessageT message, void* param) override;
    const EventRecord& GetCapturedEvent() const { return capturedEvent; }
    // Closes the dialog: hidden now, deleted at the next idle pass.
    void DoClose();
    void SpendTime(const EventRecord&) override;
    bool IsClosing() const { return closing; }
    KeyClient* GetClient() const { return client; }
    // The dialogs that exist, oldest first.
    static const std::vector<KeyDlg*>& GetOpenDialogs();

private:
    bool closing = false;
    KeyClient* client = nullptr;
    EventRecord capturedEvent{};
    bool down = false;
    KeyNameList keyNames;
};
