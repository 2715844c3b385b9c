// The settings window: a tab control whose first tab holds the general settings and which has one
// tab per listed interface, in the order of the device list. The window keeps the selected tab,
// its position and its size in its preferences file, read when it is made and written when it
// goes. Closing it only hides it.
#pragma once

#include <string>

#include "PowerPlant/LBroadcaster.h"
#include "PowerPlant/LTabs.h"
#include "PowerPlant/LWindow.h"
#include "app/Prefs.h"

class GeneralTab;

// The tabs of the window; each tab shows one panel of the multi-panel view it names.
class TabControl : public LTabsControl
{
public:
    static constexpr ClassIDT class_ID = 0x54424354; // 'TBCT'
    explicit TabControl(LStream* stream) : LTabsControl(stream) {}

    // The multi-panel view (a pane under the window) whose panels the tabs switch.
    void SetMultiView(PaneIDT paneID);
    // Adds a panel made from the layout and a tab titled with the text (at most 255 characters)
    // and returns the panel.
    LView* AddView(SInt16 layoutID, const char* title);

private:
    LMultiPanelView* FindMultiView() const;
    PaneIDT multiView = 0;
};

class FWCnslWindow : public LWindow, public LListener
{
public:
    static constexpr ClassIDT class_ID = 0x46574447; // 'FWDG'
    static constexpr PaneIDT kTabControlID = 10000;
    static constexpr PaneIDT kMultiViewID = 10001;
    static constexpr SInt16 kWindowLayout = 128;
    static constexpr SInt16 kGeneralLayout = 129;
    static constexpr SInt16 kDeviceLayout = 130;
    static constexpr SInt16 kMinHeight = 661;
    static constexpr SInt16 kMinWidth = 375;

    // Reads the preferences file.
    explicit FWCnslWindow(LStream* stream);
    // Writes the preferences file.
    ~FWCnslWindow() override;

    // Builds the tabs and applies the saved position and size.
    void FinishCreate() override;
    void SavePrefs();
    // Writes the preferences file now if the window was built to its end; a failure to write is
    // reported, not raised.
    void SaveBuiltState();
    void ClickInGoAway(const EventRecord&) { Hide(); }
    void AttemptClose() { Hide(); }
    void ListenToMessage(MessageT, void*) override {}

    GeneralTab* GetGeneralTab() const { return generalTab; }
    bool PrefsLoaded() const { return loaded; }
    // Where the preferences file is looked for (tests: a path of their own).
    static void SetPrefsPathForTesting(const std::string& path);

    // Moves the window (without resizing it) so that it lies on the screen that holds most of it,
    // below the top of that screen by the height of its title bar.
    void ConstrainToScreen();

private:
    tessaly::Prefs prefs;
    int32_t tab = 1;
    SInt16 top = 0, left = 0;
    SInt16 height = kMinHeight, width = kMinWidth;
    bool loaded = false;
    bool created = false; // FinishCreate ran to its end
    GeneralTab* generalTab = nullptr;
};

// Makes the settings window from its layout with the application as its super-commander; raises
// the class library's 'nilP' when the layout does not yield an FWCnslWindow.
FWCnslWindow* CreateSettingsWindow(LCommander* super);
