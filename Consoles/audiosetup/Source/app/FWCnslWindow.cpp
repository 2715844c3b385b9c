/*
 * Builds the settings window and carries its selected tab, position and size from one run to the
 * next. The constructor reads the saved values into fields, FinishCreate makes the tabs and then
 * applies those values, and the destructor writes the current state back. Tabs and panels are
 * added in step, so tab n shows panel n: the general settings first, then the interfaces in
 * device-list order. Saving depends on the flag that FinishCreate sets as its last act.
 */
#include "app/FWCnslWindow.h"

#include <cstring>
#include <memory>

#include "DeviceAccess/I_FWAudio.h"
#include "PowerPlant/URegistrar.h"
#include "app/DeviceTab.h"
#include "app/GeneralTab.h"
#include "ui/utilities.h"

namespace
{
// Empty means the standard file name. A path must be set before a window is constructed, because
// the constructor opens the preferences straight away.
std::string& PrefsPathOverride()
{
    static std::string sPath;
    return sPath;
}

tessaly::Prefs OpenPrefs()
{
    return PrefsPathOverride().empty() ? tessaly::Prefs(tessaly::kPrefsFileName)
                                       : tessaly::Prefs::AtPath(PrefsPathOverride());
}

// Model codes of the interfaces that have a foot-pedal input.
bool HasPedal(int32_t modelCode)
{
    switch (modelCode)
    {
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 18:
        return true;
    default:
        return false;
    }
}
} // namespace

void TabControl::SetMultiView(PaneIDT paneID)
{
    multiView = paneID;
    // The panel shown follows the selected tab.
    if (LMultiPanelView* view = FindMultiView())
        AddListener(view);
}

// Looks the view up afresh on each call instead of keeping a pointer. The result is null when the
// tab control has no window or superview yet, or when the ID belongs to a pane of another class.
LMultiPanelView* TabControl::FindMultiView() const
{
    LView* root = GetWindow();
    if (!root)
        root = GetSuperView();
    return root ? dynamic_cast<LMultiPanelView*>(root->FindPaneByID(multiView)) : nullptr;
}

LView* TabControl::AddView(SInt16 layoutID, const char* title)
{
    LMultiPanelView* view = FindMultiView();
    if (!view)
        throw FrameworkError{kNilPointerError};
    view->AddPanel(layoutID);
    // Panels count from 1, so the count after AddPanel is the number of the panel just added.
    LView* panel = view->CreatePanel(view->GetPanelCount());
    panel->Hide();
    // The panel's commanders answer to the window.
    if (auto* commander = dynamic_cast<LCommander*>(panel))
        if (!commander->GetSuperCommander())
            commander->SetSuperCommander(GetWindow());
    // The maximum has to grow first, because the title below is stored under the new last tab
    // number.
    SetMaxValue(GetMaxValue() + 1);
    ControlTabInfoRec info{0, 0, {0}};
    // The title is stored as a Pascal string: "General" becomes the length byte 7 and seven
    // characters. The cap of 255 is what one length byte can hold, and a null title gives an empty
    // name.
    const size_t n = std::min<size_t>(title ? std::strlen(title) : 0, 255);
    info.name[0] = static_cast<unsigned char>(n);
    if (n)
        std::memcpy(info.name + 1, title, n);
    SetDataTag(SInt16(GetMaxValue()), kPP_TabInfoTag, sizeof info, &info);
    return panel;
}

void FWCnslWindow::SetPrefsPathForTesting(const std::string& path)
{
    PrefsPathOverride() = path;
}

FWCnslWindow::FWCnslWindow(LStream* stream) : LWindow(stream), prefs(OpenPrefs())
{
    tessaly::PrefsStream& in = prefs.OpenReadPrefs();
    height = kMinHeight;
    width = kMinWidth;
    if (in.Size() != 0)
    {
        char header[256] = {};
        const long n = in.GetThruN(header, 0, sizeof header);
        char flag = 0, version = 0;
        const bool headerOK = n == long(tessaly::kPrefsHeaderSize) &&
                              std::memcmp(header, tessaly::kPrefsHeader, tessaly::kPrefsHeaderSize) == 0;
        // Later versions are accepted too, so their first six long values must keep the order used
        // here.
        if (headerOK && in.GetChar(flag) && in.GetChar(version) && UInt8(flag) < 0x80 &&
            SInt8(version) >= tessaly::kPrefsVersion)
        {
            int32_t f[6] = {};
            bool all = true;
            for (int32_t& field : f)
                all = all && in.GetLong(field);
            // A file that ends early counts as not read.
            if (all)
            {
                // The upper limit can't be checked yet, since the number of interfaces is known
                // only in FinishCreate.
                tab = f[0] == 0 ? 1 : f[0];
                top = SInt16(f[1]);
                left = SInt16(f[2]);
                // A saved height of 600 is raised to 661, while 700 is kept. The fourth value,
                // f[3], is skipped; SavePrefs writes 0 there.
                height = SInt16(f[4]) <= kMinHeight - 1 ? kMinHeight : SInt16(f[4]);
                width = SInt16(f[5]) <= kMinWidth - 1 ? kMinWidth : SInt16(f[5]);
                loaded = true;
            }
        }
    }
    prefs.ClosePrefs();
}

FWCnslWindow::~FWCnslWindow()
{
    // A window whose building failed has nothing to keep. The window goes in any case.
    SaveBuiltState();
}

void FWCnslWindow::SaveBuiltState()
{
    // A window that failed halfway would otherwise overwrite good settings. The error report
    // matters because the destructor calls this, and an exception leaving a destructor ends the
    // program.
    if (created)
        WithErrorReport([this] { SavePrefs(); }, "FWCnslWindow", __LINE__);
}

void FWCnslWindow::FinishCreate()
{
    auto* tabs = GetPane<TabControl>(kTabControlID, this);
    tabs->SetMultiView(kMultiViewID);
    generalTab = dynamic_cast<GeneralTab*>(tabs->AddView(kGeneralLayout, "General"));
    long count = 0;
    for (long n = 0; FWAudioDevice* device = FWAudio_GetNthDevice(n); ++n, ++count)
    {
        char text[128] = {};
        FWAudio_GetDeviceString(device, 0, text, sizeof text);
        auto* panel = dynamic_cast<DeviceTab*>(tabs->AddView(kDeviceLayout, text));
        if (!panel)
            throw FrameworkError{kNilPointerError};
        panel->SetFWDevice(device);
        // GeneralTab hides its pedal controls when it is built; one interface with a pedal input
        // is enough to show them.
        if (generalTab && HasPedal(device->modelCode))
            generalTab->HideAllPedalControls(false);
    }
    // Only a tab that exists now: 1 to N + 1.
    tabs->SetValue(tab >= 1 && tab <= count + 1 ? tab : 1);
    if (loaded)
    {
        MoveWindowTo(left, top);
        ResizeWindowTo(width, height);
        ConstrainToScreen();
    }
    created = true;
}

void FWCnslWindow::ConstrainToScreen()
{
    Rect bounds;
    GetGlobalBounds(bounds);
    Rect withTitle = bounds;
    withTitle.top = SInt16(withTitle.top - kTitleBarHeight);
    const Rect screen = UScreens::FindScreenFor(withTitle);
    SInt32 newLeft = GetGlobalLeft(), newTop = GetGlobalTop();
    const SInt32 w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    // Right and bottom are corrected before left and top, so a window larger than the screen keeps
    // its title bar in reach. On a screen from 0 to 768, a window 800 high gets top -32 here, and
    // the last test then moves it down to the title bar height.
    if (newLeft + w > screen.right)
        newLeft = screen.right - w;
    if (newLeft < screen.left)
        newLeft = screen.left;
    if (newTop + h > screen.bottom)
        newTop = screen.bottom - h;
    if (newTop - kTitleBarHeight < screen.top)
        newTop = screen.top + kTitleBarHeight;
    MoveWindowTo(newLeft, newTop);
}

void FWCnslWindow::SavePrefs()
{
    // The order of the writes must match the reads in the constructor: header, flag, version, then
    // six long values.
    tessaly::PrefsStream& out = prefs.OpenWritePrefs();
    out.PutStr(tessaly::kPrefsHeader);
    out.PutChar(0);
    out.PutChar(char(tessaly::kPrefsVersion));
    out.PutLong(GetPaneValue(kTabControlID, this));
    Point origin{0, 0};
    PortToGlobalPoint(origin);
    out.PutLong(origin.v);
    out.PutLong(origin.h);
    out.PutLong(0);
    Rect bounds;
    GetGlobalBounds(bounds);
    height = SInt16(bounds.bottom - bounds.top);
    width = SInt16(bounds.right - bounds.left);
    out.PutLong(height);
    out.PutLong(width);
    prefs.ClosePrefs();
}

FWCnslWindow* CreateSettingsWindow(LCommander* super)
{
    // Held by the smart pointer until the cast succeeds, so a window of the wrong class is deleted
    // when the error is raised.
    std::unique_ptr<LWindow> made =
        UReanimator::CreateWindow(UReanimator::GetLayout(FWCnslWindow::kWindowLayout), super);
    auto* window = dynamic_cast<FWCnslWindow*>(made.get());
    if (!window)
        throw FrameworkError{kNilPointerError};
    made.release();
    return window;
}
