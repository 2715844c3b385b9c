#pragma once
// Brannock's one window: the reachable control surfaces in a popup, the group number and the
// position within the group of the surface shown, and OK, Cancel and Help. Every change of the two
// numbers is stored into the surface at once; the positions shown within a group are unique. The
// group properties reach the surfaces' MIDI objects when the window goes after OK or the close
// box, and never after Cancel.
#include "Sulvane/MidiDevice.h"

#include "PowerPlant/LBroadcaster.h"
#include "PowerPlant/LWindow.h"

#include <functional>
#include <string>

class CBasicApp;

class CnslWindow : public LWindow, public LListener
{
public:
    static constexpr ClassIDT class_ID = 0x4D434447; // 'MCDG'
    static constexpr SInt16 kWindowLayout = 128;
    enum : PaneIDT
    {
        kSurfacePopup = 10001,
        kGroupField = 10002,
        kPositionField = 10003,
        kOKButton = 10006,
        kCancelButton = 10007,
        kHelpButton = 10008,
    };
    // The highest position a surface is shown with.
    static constexpr SInt32 kMaxPosition = 127;

    explicit CnslWindow(LStream* stream) : LWindow(stream) {}
    // Writes the properties when the surfaces were listed and the user did not cancel.
    ~CnslWindow() override;

    // Scans the surfaces, makes their positions unique and lists them; with none, offers the help.
    void FinishCreate() override;
    void ListenToMessage(MessageT message, void* param) override;
    // The close box: quits as OK does.
    void ClickInGoAway(const EventRecord& event);
    void AttemptClose() override { ClickInGoAway(EventRecord{}); }

    bool IsGroupPosAvailable(long pos, long groupID, long exceptIndex) const;
    long CreateUniqueGroupPos(long pos, long groupID, long index) const;
    void SetCurrentSurfaceIndex(unsigned long index);
    void SetGroupPosAndID(unsigned long pos, unsigned long groupID);
    void LaunchHelp();

    void SetApp(CBasicApp* a) { app = a; }
    MidiDeviceList const& GetSurfaces() const { return surfaces; }
    unsigned long GetCurrent() const { return current; }
    bool WritesOnClose() const { return writeOnClose; }

    // What opens the help page (by its path, empty when the bundle has none: then nothing opens);
    // by default its path goes to standard output, as this system has no browser of its own.
    using HelpOpener = std::function<void(std::string const& path)>;
    static void SetHelpOpener(HelpOpener opener);

private:
    // The same, looking only at the first count surfaces.
    bool IsPosFreeAmong(long pos, long groupID, long exceptIndex, size_t count) const;
    long UniquePosAmong(long pos, long groupID, long index, size_t count) const;

    CBasicApp* app = nullptr;
    bool writeOnClose = false;
    MidiDeviceList surfaces;
    unsigned long current = 0;
};

// Stores each surface's position and group on its MIDI object; a surface whose object is gone is
// passed over.
void WriteDevices(MidiDeviceList const& list);

// The popup functions over a pane ID under a view; a missing pane raises 'nilP'.
unsigned long GetPopupMenuData(PaneIDT id, LView* view);
void ClearPopupMenu(PaneIDT id, LView* view);
void AddStringToPopupMenu(PaneIDT id, const char* text, unsigned long data, LView* view);
