// The menu model on the offscreen back end: items, the menu bar, choosing and pop-ups, the dock
// menu, and the open and re-open Apple events of a second launch.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Carbon/AppleEvents.h"
#include "Carbon/CarbonBackend.h"
#include "Carbon/CarbonEvents.h"
#include "Carbon/Menus.h"
#include "CoreFoundation/CFString.h"
#include "support/TestPaths.h"

namespace
{

// Runs the menu model without a display and checks item attributes, the order of the menu bar,
// reference counts, command dispatch and the Apple events of a launch. Tests build menus through
// the fixture's Make, act on them through the menu calls, and then read what a handler on the
// application target recorded. The handler objects are locals of a test and unhook themselves at
// its end, while the fixture takes menus out of the bar and clears scripted pop-up answers, which
// would otherwise reach the next test.
struct Seen
{
    UInt32 kind;
    HICommand command;
};

// Registers its own address as the handler's user data, so it must stay where it was constructed.
// With takes and disableCmd left at zero it handles and disables no item that carries a command.
struct Recorder
{
    std::vector<Seen> seen;
    UInt32 takes = 0;      // process commands with this id are handled
    UInt32 disableCmd = 0; // update status disables items with this id
    EventHandlerRef ref = nullptr;

    static OSStatus Handle(EventHandlerCallRef, EventRef e, void* data)
    {
        auto* r = static_cast<Recorder*>(data);
        Seen s{GetEventKind(e), {}};
        GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof s.command, nullptr,
                          &s.command);
        // Recorded before any decision, so the list keeps the order of dispatch and its last entry
        // is the latest event, handled or not.
        r->seen.push_back(s);
        // The item is disabled while its update is being dispatched, so the choice that asked for
        // the update already finds it disabled.
        if (s.kind == kEventCommandUpdateStatus && s.command.commandID == r->disableCmd)
            DisableMenuItem(s.command.menu.menuRef, s.command.menu.menuItemIndex);
        if (s.kind == kEventCommandProcess && s.command.commandID == r->takes)
            return noErr;
        // Status updates end here even when they disabled an item; only a taken process command
        // reports success.
        return eventNotHandledErr;
    }
    Recorder()
    {
        EventTypeSpec types[] = {{kEventClassCommand, kEventCommandProcess},
                                 {kEventClassCommand, kEventCommandUpdateStatus}};
        InstallEventHandler(GetApplicationEventTarget(), Handle, 2, types, this, &ref);
    }
    // Runs before the members are destroyed, so no event can reach a dead list.
    ~Recorder() { RemoveEventHandler(ref); }
    int Count(UInt32 kind) const
    {
        int n = 0;
        for (auto& s : seen)
            n += s.kind == kind;
        return n;
    }
};

class MenusTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen)); }
    void TearDown() override
    {
        // Repeats until the id is no longer found, because a failed test may leave its menu
        // inserted. The menus are still held by the fixture here; their own references go in the
        // next loop.
        for (MenuID id : made)
            while (GetMenuHandle(id))
                DeleteMenu(id);
        for (MenuRef m : menus)
            ReleaseMenu(m);
        CarbonMenuClearPopUpScript();
    }
    // The fixture keeps the reference from creation, so a fresh menu has a retain count of 1 and
    // tests must not release it themselves. A text of "-" makes a separator, and items are
    // numbered from 1 in list order.
    MenuRef Make(MenuID id, const char* title, std::vector<std::pair<const char*, UInt32>> items)
    {
        MenuRef m = nullptr;
        EXPECT_EQ(noErr, CreateNewMenu(id, kMenuAttrAutoDisable, &m));
        CFStringRef t = CFStringCreateWithCString(nullptr, title, kCFStringEncodingUTF8);
        SetMenuTitleWithCFString(m, t);
        CFRelease(t);
        for (auto& [text, cmd] : items)
        {
            CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
            AppendMenuItemTextWithCFString(m, s, std::string(text) == "-" ? kMenuItemAttrSeparator : 0, cmd,
                                           nullptr);
            CFRelease(s);
        }
        menus.push_back(m);
        made.push_back(id);
        return m;
    }
    std::vector<MenuRef> menus;
    std::vector<MenuID> made;
};

TEST_F(MenusTest, ItemsKeepTheirAttributes)
{
    MenuRef m = Make(300, "Edit", {{"Undo", CarbonFourCC("undo")}, {"-", 0}, {"Copy", CarbonFourCC("copy")}});
    EXPECT_EQ(300, GetMenuID(m));
    ASSERT_EQ(3, CountMenuItems(m));
    MenuItemAttributes attrs = 0;
    GetMenuItemAttributes(m, 2, &attrs);
    EXPECT_TRUE(attrs & kMenuItemAttrSeparator);

    // Items 1 and 3 get different settings, so a value stored on the wrong item would show up in
    // the checks below.
    EXPECT_EQ(noErr, SetMenuItemRefCon(m, 1, 0xDEADF00D));
    EXPECT_EQ(noErr, SetMenuItemCommandKey(m, 1, false, 'Z'));
    EXPECT_EQ(noErr, SetMenuItemModifiers(m, 1, kMenuShiftModifier | kMenuOptionModifier));
    EXPECT_EQ(noErr, SetMenuItemHierarchicalID(m, 3, 301));
    CheckMenuItem(m, 3, true);
    DisableMenuItem(m, 1);

    URefCon ref = 0;
    UInt16 key = 0;
    UInt8 mods = 0;
    MenuID hier = 0;
    UInt16 mark = 0;
    GetMenuItemRefCon(m, 1, &ref);
    GetMenuItemCommandKey(m, 1, false, &key);
    GetMenuItemModifiers(m, 1, &mods);
    GetMenuItemHierarchicalID(m, 3, &hier);
    GetItemMark(m, 3, &mark);
    EXPECT_EQ(0xDEADF00Du, ref);
    EXPECT_EQ('Z', key);
    EXPECT_EQ(kMenuShiftModifier | kMenuOptionModifier, mods);
    EXPECT_EQ(301, hier);
    EXPECT_EQ(checkMark, mark);
    EXPECT_FALSE(IsMenuItemEnabled(m, 1));
    EXPECT_TRUE(IsMenuItemEnabled(m, 3));

    // Deleting moves the later items up; indexes that name no item change nothing.
    DeleteMenuItem(m, 1);
    EXPECT_EQ(2, CountMenuItems(m));
    MenuCommand cmd = 0;
    // Copy was item 3 of three and is item 2 once Undo is gone.
    GetMenuItemCommandID(m, 2, &cmd);
    EXPECT_EQ(static_cast<MenuCommand>(CarbonFourCC("copy")), cmd);
    // With two items left, 3 is the first index past the end; 0 and 0xFFFF are the ends of the
    // 16-bit range.
    for (MenuItemIndex bad : {MenuItemIndex(0), MenuItemIndex(3), MenuItemIndex(0xFFFF)})
    {
        EXPECT_EQ(menuItemNotFoundErr, SetMenuItemRefCon(m, bad, 1)) << bad;
        // Index 0 stands for the menu as a whole and may well be enabled, so only the other two
        // must report false.
        EXPECT_FALSE(IsMenuItemEnabled(m, bad) && bad != 0) << bad;
        DeleteMenuItem(m, bad);
    }
    EXPECT_EQ(2, CountMenuItems(m));
}

TEST_F(MenusTest, MenuBarInsertsBeforeAnIdAndKnowsSubmenuMenus)
{
    MenuRef help = Make(128, "Help", {});
    MenuRef file = Make(129, "File", {});
    MenuRef mine = Make(200, "Mine", {});
    MenuRef sub = Make(4096, "Sub", {});
    // Before-id 0 appends, giving File, Help; Mine then goes before id 128, giving File, Mine,
    // Help. The hierMenu position makes Sub findable by its id without a title in the bar, so the
    // count stays 3.
    InsertMenu(file, 0);
    InsertMenu(help, 0);
    InsertMenu(mine, 128);
    InsertMenu(sub, hierMenu);
    InsertMenu(file, 0); // already a title: nothing
    ASSERT_EQ(3u, CarbonMenuBarCount());
    EXPECT_EQ(file, CarbonMenuBarGetMenu(0));
    EXPECT_EQ(mine, CarbonMenuBarGetMenu(1));
    EXPECT_EQ(help, CarbonMenuBarGetMenu(2));
    EXPECT_EQ(sub, GetMenuHandle(4096));
    EXPECT_EQ(nullptr, GetMenuHandle(4097));
    EXPECT_EQ(2u, GetMenuRetainCount(file)); // ours and the menu bar's

    DeleteMenu(200);
    DeleteMenu(4096);
    EXPECT_EQ(2u, CarbonMenuBarCount());
    EXPECT_EQ(nullptr, GetMenuHandle(4096));
    // Only the fixture's reference is left, so DeleteMenu gave back the bar's without destroying
    // the menu.
    EXPECT_EQ(1u, GetMenuRetainCount(mine));
}

TEST_F(MenusTest, ChoosingSendsStatusUpdatesThenTheCommand)
{
    // The recorder takes Copy and disables Paste, which leaves Other enabled but with nobody to
    // handle it.
    Recorder rec;
    rec.takes = CarbonFourCC("copy");
    rec.disableCmd = CarbonFourCC("past");
    MenuRef m = Make(300, "Edit",
                     {{"Copy", CarbonFourCC("copy")},
                      {"Paste", CarbonFourCC("past")},
                      {"-", 0},
                      {"Other", CarbonFourCC("othr")}});
    InsertMenu(m, 0);

    EXPECT_EQ(noErr, CarbonMenuChooseItem(m, 1));
    // Every item with a command got its status update, then the chosen one its command.
    EXPECT_EQ(3, rec.Count(kEventCommandUpdateStatus));
    ASSERT_EQ(1, rec.Count(kEventCommandProcess));
    const HICommand& c = rec.seen.back().command;
    EXPECT_EQ(static_cast<UInt32>(CarbonFourCC("copy")), c.commandID);
    EXPECT_EQ(m, c.menu.menuRef);
    EXPECT_EQ(1, c.menu.menuItemIndex);
    EXPECT_EQ(static_cast<UInt32>(kHICommandFromMenu), c.attributes);

    // Each choice fails for a different reason, and the status tells them apart. Item 9 lies past
    // the four items.
    struct Case
    {
        MenuItemIndex item;
        OSStatus status;
    } cases[] = {{2, menuInvalidErr},     // disabled by its status update
                 {3, menuInvalidErr},     // a separator
                 {4, eventNotHandledErr}, // nobody takes it
                 {9, menuItemNotFoundErr}};
    for (const Case& k : cases)
        EXPECT_EQ(k.status, CarbonMenuChooseItem(m, k.item)) << k.item;
    // Copy from the first choice and Other make two; the disabled, separator and missing items
    // sent no command.
    EXPECT_EQ(2, rec.Count(kEventCommandProcess));

    // A disabled menu cannot be chosen from.
    DisableMenuItem(m, 0);
    // Item 1 itself is still enabled, so the refusal comes from the menu, which index 0 disabled.
    EXPECT_EQ(menuInvalidErr, CarbonMenuChooseItem(m, 1));
}

TEST_F(MenusTest, ASubmenuByReferenceIsHeldByItsItemAndOpensInPlace)
{
    Recorder rec;
    // Both menus have id 0 and neither is inserted, so the submenu can be reached only through the
    // reference its item holds.
    MenuRef top = Make(0, "Top", {{"Title", 0}, {"Plain", 0x80000003}});
    MenuRef sub = Make(0, "Sub", {{"Inner", 0x80000004}});
    ASSERT_EQ(noErr, SetMenuItemHierarchicalMenu(top, 1, sub));
    EXPECT_EQ(2u, GetMenuRetainCount(sub));
    MenuRef got = nullptr;
    EXPECT_EQ(noErr, GetMenuItemHierarchicalMenu(top, 1, &got));
    EXPECT_EQ(sub, got);
    // The failed call must not take a reference either; the count of 1 after the deletion below
    // would show it.
    EXPECT_EQ(menuItemNotFoundErr, SetMenuItemHierarchicalMenu(top, 9, sub));
    EXPECT_EQ(menuInvalidErr, CarbonMenuChooseItem(top, 1)) << "an item that opens a submenu is not a choice";
    EXPECT_EQ(eventNotHandledErr, CarbonMenuChooseItem(sub, 1)); // sent; the recorder takes nothing
    ASSERT_EQ(1, rec.Count(kEventCommandProcess));
    EXPECT_EQ(0x80000004u, rec.seen.back().command.commandID);

    // Starts as bold, which neither check expects, so a getter that wrote nothing would fail.
    Style style = bold;
    SetItemStyle(top, 2, italic);
    GetItemStyle(top, 2, &style);
    EXPECT_EQ(italic, style);
    GetItemStyle(top, 1, &style);
    EXPECT_EQ(normal, style);

    DeleteMenuItem(top, 1);
    EXPECT_EQ(1u, GetMenuRetainCount(sub)) << "deleting the item lets the submenu go";
    // Plain has moved up to index 1 and now holds the submenu.
    ASSERT_EQ(noErr, SetMenuItemHierarchicalMenu(top, 1, sub));
    // A balanced retain and release must leave the submenu attached; only the end of the top menu
    // may let it go.
    RetainMenu(top);
    ReleaseMenu(top);
    EXPECT_EQ(2u, GetMenuRetainCount(sub));
}

TEST_F(MenusTest, PopUpTakesScriptedAnswersIncludingSubmenus)
{
    Recorder rec;
    MenuRef pop = Make(4100, "Pop", {{"A", 0x80000001}, {"Sub", 0}});
    MenuRef sub = Make(4101, "Sub", {{"B", 0x80000002}});
    InsertMenu(pop, hierMenu);
    InsertMenu(sub, hierMenu);
    SetMenuItemHierarchicalID(pop, 2, 4101);

    // Answers are used up in order, one for each pop-up: item 1 of the submenu, then item 0 for a
    // dismissal, then a menu id that the pop-up does not lead to.
    CarbonMenuScriptPopUpChoice(4101, 1);
    CarbonMenuScriptPopUpChoice(4100, 0);
    CarbonMenuScriptPopUpChoice(999, 1);
    // The result packs the chosen menu's id above the item: 4101 * 65536 + 1 = 268763137. It names
    // the submenu, not the menu that was popped up. The coordinates are passed top first, then
    // left.
    EXPECT_EQ((4101L << 16) | 1, PopUpMenuSelect(pop, 40, 30, 2));
    ASSERT_EQ(1, rec.Count(kEventCommandProcess));
    EXPECT_EQ(0x80000002u, rec.seen.back().command.commandID);
    Point where{};
    short item = 0;
    EXPECT_EQ(pop, CarbonMenuLastPopUp(&where, &item));
    EXPECT_EQ(40, where.v);
    EXPECT_EQ(30, where.h);
    EXPECT_EQ(2, item);

    // Dismissed, a menu that is not reachable, and an empty script: no choice.
    EXPECT_EQ(0, PopUpMenuSelect(pop, 0, 0, 0));
    EXPECT_EQ(0, PopUpMenuSelect(pop, 0, 0, 0));
    EXPECT_EQ(0, PopUpMenuSelect(pop, 0, 0, 0));
    EXPECT_EQ(1, rec.Count(kEventCommandProcess));
}

TEST_F(MenusTest, DockMenuIsKeptWithAReference)
{
    MenuRef m = Make(4200, "Dock", {});
    // The dock keeps its own reference next to the fixture's, and setting null gives it back,
    // which the counts 2 and 1 show.
    EXPECT_EQ(noErr, SetApplicationDockTileMenu(m));
    EXPECT_EQ(m, GetApplicationDockTileMenu());
    EXPECT_EQ(2u, GetMenuRetainCount(m));
    EXPECT_EQ(noErr, SetApplicationDockTileMenu(nullptr));
    EXPECT_EQ(nullptr, GetApplicationDockTileMenu());
    EXPECT_EQ(1u, GetMenuRetainCount(m));
}

// Records each Apple event as a pair of class and id. It answers that the event is not handled, so
// watching does not stop it from going further.
struct AppleEvents
{
    std::vector<std::pair<UInt32, UInt32>> seen;
    EventHandlerRef ref = nullptr;
    AppleEvents()
    {
        EventTypeSpec t{kEventClassAppleEvent, kEventAppleEvent};
        InstallEventHandler(
            GetApplicationEventTarget(),
            [](EventHandlerCallRef, EventRef e, void* d) -> OSStatus
            {
                UInt32 c = 0, i = 0;
                GetEventParameter(e, kEventParamAEEventClass, typeType, nullptr, sizeof c, nullptr, &c);
                GetEventParameter(e, kEventParamAEEventID, typeType, nullptr, sizeof i, nullptr, &i);
                static_cast<AppleEvents*>(d)->seen.push_back({c, i});
                return eventNotHandledErr;
            },
            1, &t, this, &ref);
    }
    ~AppleEvents() { RemoveEventHandler(ref); }
};

TEST_F(MenusTest, SecondLaunchAsksTheRunningInstanceToReopen)
{
    AppleEvents events;
    // Empty names, slashes, spaces and a leading dot are refused; dots inside a name are fine, as
    // the accepted one shows.
    for (const char* bad : {"", "../x", "a/b", "with space", ".hidden"})
        EXPECT_FALSE(CarbonAppleEventsLaunch(bad)) << bad;

    ASSERT_TRUE(CarbonAppleEventsLaunch("com.orvo.test.menus"));
    // The open event is only queued by the launch, so the queue has to be run before it can be
    // seen.
    CarbonDispatchPendingEvents();
    ASSERT_EQ(1u, events.seen.size());
    EXPECT_EQ(std::make_pair(UInt32(kCoreEventClass), UInt32(kAEOpenApplication)), events.seen[0]);

    // A second launch (another process) finds this one, asks it to reopen and gives up.
    std::string second = testsupport::BuildPath(SECOND_LAUNCH) + " com.orvo.test.menus";
    // This call blocks the test, so the second process has to finish without waiting for the event
    // loop here. Exit status 0 means it found a running instance.
    EXPECT_EQ(0, WEXITSTATUS(std::system(second.c_str())));
    // The request comes from another process, so the loop is turned until it arrives, for about
    // 200 * 0.02 = 4 seconds at most.
    for (int i = 0; i < 200 && events.seen.size() < 2; ++i)
        RunCurrentEventLoop(0.02);
    ASSERT_EQ(2u, events.seen.size());
    EXPECT_EQ(std::make_pair(UInt32(kCoreEventClass), UInt32(kAEReopenApplication)), events.seen[1]);

    // After shutdown the next launch is the running one.
    CarbonAppleEventsShutdown();
    // The same program now ends with 1, because no instance answers to the name any more and it
    // becomes the running one itself.
    EXPECT_EQ(1, WEXITSTATUS(std::system(second.c_str())));
}

} // namespace
