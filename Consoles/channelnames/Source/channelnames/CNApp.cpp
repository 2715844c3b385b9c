/*
 * Starts the program around one console window: the constructor reads the stored window place,
 * creates the console and hands it the size and position. The console later calls SavePrefs with
 * its place, which writes the same four keys of the "window" preference that the next start reads.
 * The Edit menu is created in the constructor but gets its items in FinishedLaunching, which then
 * rebuilds the menu bar.
 */
#include "channelnames/CNApp.h"

#include "channelnames/CNConsole.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>

namespace
{
UString Key(char const* key)
{
    return UString(key, UString::kOneByteEncoding);
}

// The window's place and size: defaults when missing, raised to the lower limits.
struct WindowPrefs
{
    long width = CNApp::kDefaultWidth, height = CNApp::kDefaultHeight, xpos = 0, ypos = 0;
};

WindowPrefs ReadWindowPrefs(Zorbine::Preference const& prefs)
{
    WindowPrefs p;
    prefs.GetNumericProperty(Key("width"), p.width);
    prefs.GetNumericProperty(Key("height"), p.height);
    prefs.GetNumericProperty(Key("xpos"), p.xpos);
    prefs.GetNumericProperty(Key("ypos"), p.ypos);
    // The constructor casts these values to unsigned, so a negative one must not get through: a
    // stored xpos of -40 becomes 0, and a stored width of 200 becomes 350.
    p.xpos = std::max(p.xpos, 0l);
    p.ypos = std::max(p.ypos, 0l);
    p.width = std::max(p.width, CNConsole::kMinWidth);
    p.height = std::max(p.height, CNConsole::kMinHeight);
    return p;
}
} // namespace

CNApp::CNApp(PlatformParameters const& params)
    : Zorbine::Application(params, Zorbine::LookupString("CNAppName"))
{
    fEditMenu = Zorbine::OSMenuHandle::CreateNewHierarchicalMenu();
    Zorbine::Preference prefs(Key("window"));
    WindowPrefs const p = ReadWindowPrefs(prefs);
    fConsole = new CNConsole(this);
    try
    {
        fConsole->Init(unsigned(p.width), unsigned(p.height), unsigned(p.xpos), unsigned(p.ypos));
    }
    catch (...)
    {
        // When a constructor throws, its destructor does not run, so the console is deleted here
        // before the exception goes on.
        delete fConsole;
        fConsole = nullptr;
        throw;
    }
    fEditMenu.SetMenuTitle(Zorbine::LookupString("Edit"));
}

CNApp::~CNApp()
{
    delete fConsole;
}

void CNApp::SavePrefs(unsigned long w, unsigned long h, unsigned long x, unsigned long y)
{
    Zorbine::Preference prefs(Key("window"));
    prefs.SetNumericProperty(Key("xpos"), long(x));
    prefs.SetNumericProperty(Key("ypos"), long(y));
    prefs.SetNumericProperty(Key("width"), long(w));
    prefs.SetNumericProperty(Key("height"), long(h));
}

void CNApp::Quit()
{
    Zorbine::Application::Quit();
}

void CNApp::FinishedLaunching()
{
    struct Item
    {
        char const* key;
        unsigned long command;
        short commandKey;
    };
    for (Item item : {Item{"Copy", kCopyCommand, 'C'}, Item{"Paste", kPasteCommand, 'V'}})
    {
        short const index = fEditMenu.AppendItem(Zorbine::LookupString(item.key));
        fEditMenu.SetMenuItemCommandID(index, item.command);
        fEditMenu.SetMenuItemCommandKey(index, false, item.commandKey);
    }
    RebuildMenuBar();
}

unsigned long CNApp::GetNumMenuBarMenus()
{
    return 1;
}

Zorbine::OSMenuHandle CNApp::GetNthMenuBarMenu(unsigned long n)
{
    return n == 0 ? fEditMenu : Zorbine::OSMenuHandle();
}
