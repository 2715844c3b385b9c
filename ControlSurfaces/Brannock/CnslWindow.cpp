/*
 * Edits the group and position of each surface in memory and writes them to the MIDI objects only
 * when the window is destroyed. FinishCreate scans the surfaces, separates clashing positions and
 * fills the popup; from then on every pane message goes through ListenToMessage, which stores the
 * fields into the current surface and shows the numbers again. The index held in current ties
 * popup, fields and list together. One file-wide flag keeps the handler from answering its own
 * pane updates.
 */
#include "Brannock/CnslWindow.h"

#include "Brannock/CBasicApp.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFURL.h"
#include "DeviceAccess/OrvoErrors.h"
#include "ui/EditBoxes.h"
#include "ui/utilities.h"

#include <cstdio>
#include <vector>

namespace
{
// Messages caused by the handler's own pane updates are not handled again.
bool InListenFunction = false;

// Clears the flag on every way out of the handler, early returns and exceptions included. It sets
// false rather than the earlier value, so guards must not nest; the test at the top of
// ListenToMessage sees to that.
struct ListenGuard
{
    ListenGuard() { InListenFunction = true; }
    ~ListenGuard() { InListenFunction = false; }
};

CnslWindow::HelpOpener& Opener()
{
    static CnslWindow::HelpOpener opener = [](std::string const& path)
    {
        if (path.empty())
            return; // no bundle, or no page in it
        std::printf("help: %s\n", path.c_str());
        std::fflush(stdout);
    };
    return opener;
}

// Three names of 255 bytes and the words that join them.
constexpr size_t kNameBufferSize = 3 * 255 + 32;
} // namespace

void CnslWindow::SetHelpOpener(HelpOpener opener)
{
    Opener() = std::move(opener);
}

CnslWindow::~CnslWindow()
{
    if (writeOnClose)
        WriteDevices(surfaces);
}

void CnslWindow::FinishCreate()
{
    LWindow::FinishCreate();
    GetAvailableDevices(surfaces);
    // Earlier surfaces keep their positions; a later one that claims a taken one moves on.
    for (size_t i = 0; i < surfaces.size(); ++i)
        surfaces[i].groupPos =
            static_cast<SInt32>(UniquePosAmong(surfaces[i].groupPos, surfaces[i].groupID, long(i), i));
    // The buttons are connected before the test for an empty list, so they also work when there is
    // nothing to configure.
    for (PaneIDT id : {kOKButton, kCancelButton, kHelpButton})
        ListenTo(id, this);
    if (surfaces.empty())
    {
        if (MessageBox("No compatible surfaces are installed.\n\nDo you want to view the help file?",
                       "Can't configure control surfaces", kAlertYesNo) != 2)
            LaunchHelp();
        return;
    }
    writeOnClose = true;
    ClearPopupMenu(kSurfacePopup, this);
    for (size_t i = 0; i < surfaces.size(); ++i)
    {
        std::vector<char> name(kNameBufferSize, 0);
        GetMidiEndpointName(surfaces[i], name.data(), name.size());
        // The list index travels as the item's data, and ListenToMessage uses it to find the
        // surface again; the list must therefore keep its order while the window is open.
        AddStringToPopupMenu(kSurfacePopup, name.data(), i, this);
    }
    // The fields are filled before the window listens to them, so this first filling does not come
    // back as a message.
    SetCurrentSurfaceIndex(0);
    EnablePane(kPositionField, true, this);
    EnablePane(kGroupField, true, this);
    for (PaneIDT id : {kSurfacePopup, kPositionField, kGroupField})
        ListenTo(id, this);
}

void CnslWindow::ListenToMessage(MessageT message, void*)
{
    if (InListenFunction)
        return;
    ListenGuard guard;
    if (message == kHelpButton)
    {
        LaunchHelp();
        return;
    }
    // Cleared before the quit command. The fields are still stored below after Cancel, but only in
    // memory.
    if (message == kCancelButton)
        writeOnClose = false;
    if ((message == kCancelButton || message == kOKButton) && app)
        app->ObeyCommand(CBasicApp::cmd_Quit, nullptr);
    if (current < surfaces.size())
    {
        // A field being typed into gives up its value.
        LCommander::SwitchTarget(this);
        // The fields still belong to the surface shown so far, so they are stored before the
        // popup's choice is followed. With surface 0 shown and surface 2 picked, the numbers go to
        // 0 and only then does current become 2.
        SetGroupPosAndID(static_cast<unsigned long>(GetPaneValue(kPositionField, this)),
                         static_cast<unsigned long>(GetPaneValue(kGroupField, this)));
        if (message == kSurfacePopup)
            SetCurrentSurfaceIndex(GetPopupMenuData(kSurfacePopup, this));
    }
}

void CnslWindow::ClickInGoAway(const EventRecord&)
{
    if (app)
        app->ObeyCommand(CBasicApp::cmd_Quit, nullptr);
}

bool CnslWindow::IsGroupPosAvailable(long pos, long groupID, long exceptIndex) const
{
    return IsPosFreeAmong(pos, groupID, exceptIndex, surfaces.size());
}

bool CnslWindow::IsPosFreeAmong(long pos, long groupID, long exceptIndex, size_t count) const
{
    // Surfaces of other groups never clash, and the one at exceptIndex is passed over so that a
    // surface does not block its own position.
    for (size_t i = 0; i < count && i < surfaces.size(); ++i)
        if (long(i) != exceptIndex && surfaces[i].groupID == groupID && surfaces[i].groupPos == pos)
            return false;
    return true;
}

long CnslWindow::CreateUniqueGroupPos(long pos, long groupID, long index) const
{
    return UniquePosAmong(pos, groupID, index, surfaces.size());
}

long CnslWindow::UniquePosAmong(long pos, long groupID, long index, size_t count) const
{
    // Climbs from the wanted position to the first free one: with 5 and 6 taken in the group, 5
    // becomes 7. With 127 taken it reaches 128, which is out of range, and the search starts again
    // from 0. If all 128 positions are taken the result is kMaxPosition, which is then shared.
    long p = pos;
    while (!IsPosFreeAmong(p, groupID, index, count))
        ++p;
    // The unsigned comparison also turns away negative positions, which become very large numbers.
    if (static_cast<unsigned long>(p) <= static_cast<unsigned long>(kMaxPosition))
        return p;
    // Beyond the range (a surface's first position is its unique id): the lowest free position,
    // so that surfaces seen for the first time are still told apart.
    for (long q = 0; q <= kMaxPosition; ++q)
        if (IsPosFreeAmong(q, groupID, index, count))
            return q;
    return kMaxPosition;
}

void CnslWindow::SetCurrentSurfaceIndex(unsigned long index)
{
    // An index outside the list leaves the surface shown as it is. Otherwise only current and the
    // two panes change here, not the surface's record.
    if (index >= surfaces.size())
        return;
    current = index;
    MidiDevice const& surface = surfaces[index];
    SetPaneValue(kPositionField, CreateUniqueGroupPos(surface.groupPos, surface.groupID, long(index)), this);
    SetPaneValue(kGroupField, surface.groupID, this);
}

void CnslWindow::SetGroupPosAndID(unsigned long pos, unsigned long groupID)
{
    if (current >= surfaces.size())
        return;
    surfaces[current].groupID = static_cast<SInt32>(groupID);
    surfaces[current].groupPos = static_cast<SInt32>(pos);
    SetCurrentSurfaceIndex(current);
}

void CnslWindow::LaunchHelp()
{
    std::string page;
    if (CFBundleRef bundle = CFBundleGetMainBundle())
        if (CFURLRef url =
                CFBundleCopyResourceURL(bundle, CFSTR("VardexMackieSurfaceHelp"), CFSTR("htm"), nullptr))
        {
            UInt8 path[1024] = {};
            if (CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
                page = reinterpret_cast<const char*>(path);
            // The URL comes from a Copy function and is released here; the bundle comes from a Get
            // function and must not be. A path that does not fit the buffer leaves page empty.
            CFRelease(url);
        }
    if (Opener())
        Opener()(page);
}

void WriteDevices(MidiDeviceList const& list)
{
    for (MidiDevice const& surface : list)
    {
        // Objects are looked up afresh by unique ID at the time of writing, because one found
        // during the scan may have gone by now.
        MIDIObjectRef object = 0;
        MIDIObjectType type = 0;
        if (MIDIObjectFindByUniqueID(surface.uniqueID, &object, &type) != noErr || !object)
            continue; // unplugged since: the others are still written
        MIDIObjectSetIntegerProperty(object, kGroupPosProperty, surface.groupPos);
        MIDIObjectSetIntegerProperty(object, kGroupIDProperty, surface.groupID);
    }
}

unsigned long GetPopupMenuData(PaneIDT id, LView* view)
{
    unsigned long data = 0;
    GetPane<ValuePopupMenu>(id, view)->GetCurrentData(data);
    return data;
}

void ClearPopupMenu(PaneIDT id, LView* view)
{
    GetPane<ValuePopupMenu>(id, view)->ClearAll();
}

void AddStringToPopupMenu(PaneIDT id, const char* text, unsigned long data, LView* view)
{
    GetPane<ValuePopupMenu>(id, view)->AddString(text, data);
}
