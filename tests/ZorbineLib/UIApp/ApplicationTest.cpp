// The sample application on the offscreen back end: its menu bar from the interface file, menu
// commands through the chain of command, enabling by CanHandle, the Edit menu's undo texts,
// pop-ups and submenus, Apple events and the event loop.
#include <gtest/gtest.h>

#include "SampleApplication.h"
#include "UI/InterfaceFile.h"
#include "UI/QuitOnSignal.h"
#include "UI/Timer.h"

#include <Carbon/AppleEvents.h>
#include <Carbon/CarbonBackend.h>
#include <Carbon/Menus.h>

#include <csignal>

// The file's names in a namespace of its own: its use of the UI classes' namespace must not reach the
// platform headers that the program's other sources include after it (Point, Rect).
namespace applicationtest
{
using namespace Zorbine;
using sample::SampleApplication;

namespace
{

MenuRef Bar(MenuID id)
{
    return GetMenuHandle(id);
}

class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        std::string error;
        ASSERT_TRUE(sample::LoadMenuBar(error)) << error;
        app = std::make_unique<SampleApplication>();
        app->RebuildMenuBar();
    }
    void TearDown() override
    {
        app.reset();
        sample::UnloadMenuBar();
        CarbonMenuClearPopUpScript();
    }
    std::vector<std::string> Titles()
    {
        std::vector<std::string> t;
        for (ItemCount i = 0; i < CarbonMenuBarCount(); ++i)
        {
            CFStringRef s = nullptr;
            CopyMenuTitleAsCFString(CarbonMenuBarGetMenu(i), &s);
            char buffer[64] = {};
            CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
            CFRelease(s);
            t.push_back(buffer);
        }
        return t;
    }
    std::unique_ptr<SampleApplication> app;
};

TEST_F(ApplicationTest, MenuBarHoldsTheFileMenusAndTheApplicationsBeforeHelp)
{
    EXPECT_EQ((std::vector<std::string>{"File", "Edit", "Sample", "Routing", "Help"}), Titles());
    EXPECT_EQ(app.get(), Application::gApp);
    EXPECT_EQ(app->GetDockMenu().GetMenu().GetRawOSMenuRef(), GetApplicationDockTileMenu());
    // Rebuilding twice leaves the same menus once each.
    app->RebuildMenuBar();
    app->RebuildMenuBar();
    EXPECT_EQ((std::vector<std::string>{"File", "Edit", "Sample", "Routing", "Help"}), Titles());
    // The routing menu is still known as a submenu menu after its title went.
    app.reset();
    EXPECT_EQ(nullptr, Application::gApp);
}

TEST_F(ApplicationTest, MenuCommandsReachTheDocumentThroughTheChain)
{
    struct Case
    {
        MenuID menu;
        MenuItemIndex item;
        OSStatus status;
        CommandSpecifier reached;
    } cases[] = {{131, 1, noErr, sample::kPing},
                 {129, 1, noErr, sample::kNew},
                 {132, 2, noErr, sample::kFast},   // from the submenu
                 {131, 4, eventNotHandledErr, {}}, // 'abou': nobody takes it
                 {129, 2, menuInvalidErr, {}}};    // 'open': disabled, nobody can
    for (Case const& c : cases)
    {
        size_t before = app->fDocument.fHandled.size();
        EXPECT_EQ(c.status, CarbonMenuChooseItem(Bar(c.menu), c.item)) << c.menu << "/" << c.item;
        if (c.status == noErr)
        {
            ASSERT_EQ(before + 1, app->fDocument.fHandled.size());
            EXPECT_TRUE(app->fDocument.fHandled.back() == c.reached);
        }
        else
            EXPECT_EQ(before, app->fDocument.fHandled.size());
    }
    EXPECT_TRUE(app->fDocument.fFast);
}

TEST_F(ApplicationTest, StatusUpdatesEnableByCanHandle)
{
    MenuRef sampleMenu = Bar(131);
    // Start from the opposite of what the chain says.
    DisableMenuItem(sampleMenu, 1);
    EnableMenuItem(sampleMenu, 3);
    DisableMenuItem(sampleMenu, 4);
    CarbonMenuOpen(sampleMenu);
    EXPECT_TRUE(IsMenuItemEnabled(sampleMenu, 1));  // the document can
    EXPECT_FALSE(IsMenuItemEnabled(sampleMenu, 3)); // framework id nobody can: disabled
    EXPECT_FALSE(IsMenuItemEnabled(sampleMenu, 4)); // unknown platform id: left as it was
    EnableMenuItem(sampleMenu, 4);
    CarbonMenuOpen(sampleMenu);
    EXPECT_TRUE(IsMenuItemEnabled(sampleMenu, 4));

    // With the document gone from the chain nothing of it is enabled.
    ChainOfCommand::Instance()->SetGopher(nullptr);
    CarbonMenuOpen(sampleMenu);
    EXPECT_FALSE(IsMenuItemEnabled(sampleMenu, 1));
}

TEST_F(ApplicationTest, ShortcutsChooseMenuBarItems)
{
    struct Case
    {
        const char* text;
        UInt32 modifiers;
        size_t handled;                        // the document's command count afterwards
    } cases[] = {{"p", cmdKey, 1},             // Ping
                 {"P", cmdKey, 2},             // letters in either case
                 {"p", 0, 2},                  // no command key: typing
                 {"p", cmdKey | shiftKey, 2},  // other modifiers: not the shortcut
                 {"i", cmdKey, 3},             // Increment
                 {"z", cmdKey | shiftKey, 3},  // Redo: nothing to redo, disabled
                 {"z", cmdKey, 4},             // Undo
                 {"z", cmdKey | shiftKey, 5}}; // now Redo
    for (Case const& c : cases)
    {
        CarbonInjectKey(c.text, static_cast<UInt8>(c.text[0]), 0, c.modifiers);
        CarbonDispatchPendingEvents();
        EXPECT_EQ(c.handled, app->fDocument.fHandled.size()) << c.text << " " << c.modifiers;
    }
    EXPECT_EQ(1.0f, app->fDocument.fValue);
}

TEST_F(ApplicationTest, EditMenuNamesUndoAndRedo)
{
    MenuRef edit = Bar(130);
    CarbonMenuOpen(edit);
    EXPECT_EQ("Can't Undo", sample::ItemText(edit, 1));
    EXPECT_EQ("Can't Redo", sample::ItemText(edit, 2));
    EXPECT_FALSE(IsMenuItemEnabled(edit, 1));
    EXPECT_EQ(menuInvalidErr, CarbonMenuChooseItem(edit, 1));

    ASSERT_EQ(noErr, CarbonMenuChooseItem(Bar(131), 2)); // Increment
    ASSERT_EQ(noErr, CarbonMenuChooseItem(Bar(131), 2));
    EXPECT_EQ(2.0f, app->fDocument.fValue);
    CarbonMenuOpen(edit);
    EXPECT_EQ("Increment", sample::ItemText(edit, 1));
    EXPECT_EQ("Can't Redo", sample::ItemText(edit, 2));

    EXPECT_EQ(noErr, CarbonMenuChooseItem(edit, 1)); // Undo
    EXPECT_EQ(1.0f, app->fDocument.fValue);
    CarbonMenuOpen(edit);
    EXPECT_EQ("Increment", sample::ItemText(edit, 2));
    EXPECT_TRUE(IsMenuItemEnabled(edit, 2));
    EXPECT_EQ(noErr, CarbonMenuChooseItem(edit, 2)); // Redo
    EXPECT_EQ(2.0f, app->fDocument.fValue);
    CarbonMenuOpen(edit);
    EXPECT_EQ("Can't Redo", sample::ItemText(edit, 2));
}

TEST_F(ApplicationTest, PopUpAndMenuBarChoicesOfDynamicMenus)
{
    // The routing menu in the menu bar: its command passes the document and reaches the menu.
    MenuRef routing = app->fRouting.GetMenu().GetRawOSMenuRef();
    EXPECT_EQ(noErr, CarbonMenuChooseItem(routing, 2));
    ASSERT_EQ(1u, app->fChoices.size());
    EXPECT_EQ(&app->fRouting, app->fChoices[0].menu);
    EXPECT_EQ(102u, app->fChoices[0].value);
    EXPECT_EQ(2, app->fRouting.GetCurrentItem());

    // As a pop-up, choosing from its submenu.
    CarbonMenuScriptPopUpChoice(app->fOutputs.GetMenu().GetMenuID(), 2);
    app->fRouting.PopupSelect(100, 50);
    ASSERT_EQ(2u, app->fChoices.size());
    EXPECT_EQ(&app->fOutputs, app->fChoices[1].menu);
    EXPECT_EQ(202u, app->fChoices[1].value);
    EXPECT_EQ(&app->fDocument, ChainOfCommand::Instance()->GetGopher());
    EXPECT_EQ(app->fDocument.fHandled.size(), 0u);
}

TEST_F(ApplicationTest, AppleEventsAndActivation)
{
    struct Probe : SampleApplication
    {
    };
    CarbonPostAppleEvent(kCoreEventClass, kAEOpenApplication);
    CarbonPostAppleEvent(kCoreEventClass, kAEReopenApplication);
    CarbonPostAppleEvent(CarbonFourCC("misc"), kAEOpenApplication); // another class: nothing
    CarbonPostAppleEvent(kCoreEventClass, CarbonFourCC("odoc"));    // another id: nothing
    CarbonDispatchPendingEvents();
    EXPECT_EQ(1, app->fOpened);
    EXPECT_EQ(1, app->fReopened);

    // Still not handled, so the platform's own handling goes on.
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassAppleEvent, kEventAppleEvent, 0, 0, &e);
    UInt32 cls = kCoreEventClass, id = kAEOpenApplication;
    SetEventParameter(e, kEventParamAEEventClass, typeType, sizeof cls, &cls);
    SetEventParameter(e, kEventParamAEEventID, typeType, sizeof id, &id);
    EXPECT_EQ(eventNotHandledErr, SendEventToEventTarget(e, GetApplicationEventTarget()));
    EXPECT_EQ(2, app->fOpened);
    // Without its parameters: nothing, not handled.
    RemoveEventParameter(e, kEventParamAEEventID);
    EXPECT_EQ(eventNotHandledErr, SendEventToEventTarget(e, GetApplicationEventTarget()));
    EXPECT_EQ(2, app->fOpened);
    ReleaseEvent(e);
}

TEST_F(ApplicationTest, RunEndsWithQuitAndStopsTheTimers)
{
    struct Ticker : Timer
    {
        void DoTimerCallback() override { ++ticks; }
        int ticks = 0;
    } ticker;
    ticker.SetInterval(0.001);
    ticker.Start();
    // The Quit item: no handler takes 'quit', so the standard handling ends the loop.
    HICommand quit{};
    quit.commandID = kHICommandQuit;
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof quit, &quit);
    PostEventToQueue(GetMainEventLoop(), e, kEventPriorityStandard);
    ReleaseEvent(e);
    app->Run();
    EXPECT_EQ(1, app->fLaunched);
    // After the quit event no timer starts again.
    int ticks = ticker.ticks;
    ticker.Start();
    app->RunApplicationLoop(20);
    EXPECT_EQ(ticks, ticker.ticks);
}

// A stop signal ends the event loop as the Quit command does (the program then saves and ends
// in order, instead of dying inside the handler).
TEST_F(ApplicationTest, AStopSignalEndsTheRun)
{
    CatchQuitSignals();
    QuitOnSignal quit(*app);
    ASSERT_FALSE(QuitSignalled());
    // Ends the run after 10 s if the signal did not, so a fault fails the test instead of hanging it.
    struct Guard : Timer
    {
        explicit Guard(Application& a) : app(a) {}
        void DoTimerCallback() override
        {
            fired = true;
            app.Quit();
        }
        Application& app;
        bool fired = false;
    } guard(*app);
    guard.SetInterval(10);
    guard.Start();
    std::raise(SIGTERM);
    EXPECT_TRUE(QuitSignalled());
    app->Run();
    EXPECT_FALSE(guard.fired) << "the run did not end on the signal";
    EXPECT_EQ(1, app->fLaunched);
    std::signal(SIGTERM, SIG_DFL);
}

TEST(InterfaceFile, BadFilesChangeNothingAndNameTheLine)
{
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    struct Case
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"item \"x\"\n", "line 1: item before any menu"},
        {"menu 0 \"x\"\n", "line 1: menu id must be 1 to 32767"},
        {"menu 40000 \"x\"\n", "line 1: menu id must be 1 to 32767"},
        {"menu 900 \"x\"\nmenu 900 \"y\"\n", "line 2: menu id 900 used twice"},
        {"menu 900 \"x\nitem", "line 1: menu title must be a quoted text"},
        {"menu 900 \"x\"\nitem \"a\" command 'toolong'\n",
         "line 2: command must be four characters in '' or a number"},
        {"menu 900 \"x\"\nitem \"a\" key ab\n", "line 2: key must be one character"},
        {"menu 900 \"x\"\nitem \"a\" frobnicate\n", "line 2: unknown item option \"frobnicate\""},
        {"menu 900 \"x\"\nitem \"a\" submenu 901\n", "submenu 901 is not defined"},
        {"menu 900 \"x\"\nwidget\n", "line 2: unknown statement \"widget\""},
        {"menu 900 \"\xff\"\n", "line 1: not UTF-8"},
    };
    ItemCount titles = CarbonMenuBarCount();
    for (Case const& c : cases)
    {
        std::string error;
        EXPECT_FALSE(SetMenuBarFromText(c.text, error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
        EXPECT_EQ(nullptr, GetMenuHandle(900));
        EXPECT_EQ(titles, CarbonMenuBarCount());
    }
    std::string error;
    EXPECT_FALSE(SetMenuBarFromPath("/nonexistent/x.menus", error));
    EXPECT_FALSE(SetMenuBarFromInterfaceFile(UString("NoSuchFile", UString::kUTF8Encoding), error));
}

// A menu may not reach itself through submenus: the item that closes the cycle is named.
// Menus shared by several items are no cycle.
TEST(InterfaceFile, SubmenuCyclesAreRefused)
{
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    // A chain of 20,000 submenus leading back to its first menu.
    std::string chain;
    const int length = 20000;
    for (int id = 1; id <= length; ++id)
        chain += std::string(id == 1 ? "menu " : "submenu ") + std::to_string(id) +
                 " \"m\"\nitem \"i\" submenu " + std::to_string(id == length ? 1 : id + 1) + "\n";
    struct Case
    {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {.what = "itself",
         .text = "menu 900 \"x\"\nitem \"a\"\nitem \"b\" submenu 900\n",
         .error = "line 3: submenu 900 of menu 900 makes a cycle"},
        {.what = "itself as a submenu",
         .text = "menu 900 \"x\"\nitem \"a\" submenu 901\nsubmenu 901 \"y\"\nitem \"b\" submenu 901\n",
         .error = "line 4: submenu 901 of menu 901 makes a cycle"},
        {.what = "an ancestor",
         .text = "menu 900 \"x\"\nitem \"a\" submenu 901\nsubmenu 901 \"y\"\nitem \"b\" submenu 902\n"
                 "submenu 902 \"z\"\nseparator\nitem \"c\" submenu 900\n",
         .error = "line 7: submenu 900 of menu 902 makes a cycle"},
        {.what = "two submenus naming each other",
         .text = "submenu 901 \"y\"\nitem \"b\" submenu 902\nsubmenu 902 \"z\"\nitem \"c\" submenu 901\n"
                 "menu 900 \"x\"\nitem \"a\" submenu 902\n",
         .error = "line 4: submenu 901 of menu 902 makes a cycle"},
        {.what = "a long chain",
         .text = chain,
         .error = "line " + std::to_string(2 * length) + ": submenu 1 of menu " + std::to_string(length) +
                  " makes a cycle"},
    };
    ItemCount titles = CarbonMenuBarCount();
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(SetMenuBarFromText(c.text, error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(nullptr, GetMenuHandle(900));
        EXPECT_EQ(nullptr, GetMenuHandle(901));
        EXPECT_EQ(titles, CarbonMenuBarCount());
    }

    // One submenu reached from two menus and from two items of one menu.
    std::string error;
    ASSERT_TRUE(SetMenuBarFromText("menu 910 \"a\"\nitem \"1\" submenu 912\nitem \"2\" submenu 913\n"
                                   "menu 911 \"b\"\nitem \"3\" submenu 912\n"
                                   "submenu 913 \"c\"\nitem \"4\" submenu 912\nitem \"5\" submenu 912\n"
                                   "submenu 912 \"d\"\nitem \"6\"\n",
                                   error))
        << error;
    MenuID hier = 0;
    GetMenuItemHierarchicalID(GetMenuHandle(913), 2, &hier);
    EXPECT_EQ(912, hier);
    for (OSMenuHandle h : std::vector<OSMenuHandle>(GetMenuList()))
        if (h.GetMenuID() >= 910 && h.GetMenuID() <= 913)
            h.RemoveFromMenuList();
    EXPECT_EQ(nullptr, GetMenuHandle(912));
}

TEST(InterfaceFile, ItemsGetTheirOptions)
{
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    std::string error;
    ASSERT_TRUE(SetMenuBarFromText("# test\n"
                                   "menu 901 \"Quote \\\" and \\\\\"  # trailing comment\n"
                                   "  item \"A\" command 'copy' key c shift option checked\n"
                                   "  separator\n"
                                   "  item \"B\" command 0x80100005 disabled submenu 902\n"
                                   "submenu 902 \"S\"\n"
                                   "  item \"Ü\" command 12 key é\n",
                                   error))
        << error;
    MenuRef m = GetMenuHandle(901);
    ASSERT_NE(nullptr, m);
    CFStringRef t = nullptr;
    CopyMenuTitleAsCFString(m, &t);
    char title[64] = {};
    CFStringGetCString(t, title, sizeof title, kCFStringEncodingUTF8);
    CFRelease(t);
    EXPECT_STREQ("Quote \" and \\", title);
    MenuCommand cmd = 0;
    UInt16 key = 0, mark = 0;
    UInt8 mods = 0;
    MenuID hier = 0;
    GetMenuItemCommandID(m, 1, &cmd);
    GetMenuItemCommandKey(m, 1, false, &key);
    GetMenuItemModifiers(m, 1, &mods);
    GetItemMark(m, 1, &mark);
    EXPECT_EQ(CarbonFourCC("copy"), cmd);
    EXPECT_EQ('C', key);
    EXPECT_EQ(kMenuShiftModifier | kMenuOptionModifier, mods);
    EXPECT_EQ(checkMark, mark);
    GetMenuItemCommandID(m, 3, &cmd);
    GetMenuItemHierarchicalID(m, 3, &hier);
    EXPECT_EQ(0x80100005u, cmd);
    EXPECT_EQ(902, hier);
    EXPECT_FALSE(IsMenuItemEnabled(m, 3));
    MenuRef s = GetMenuHandle(902);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("Ü", sample::ItemText(s, 1));
    GetMenuItemCommandKey(s, 1, false, &key);
    EXPECT_EQ(0xE9, key);
    // Loading the same ids again is refused.
    EXPECT_FALSE(SetMenuBarFromText("menu 901 \"again\"\n", error));
    GetMenuList(); // the file's menus are in the menu list
    for (OSMenuHandle h : std::vector<OSMenuHandle>(GetMenuList()))
        if (h.GetMenuID() == 901 || h.GetMenuID() == 902)
            h.RemoveFromMenuList();
    EXPECT_EQ(nullptr, GetMenuHandle(901));
}

} // namespace
} // namespace applicationtest
