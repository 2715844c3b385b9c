// Menu handles, menu ids, the command-id pool and dynamic menus on the offscreen back end.
#include <gtest/gtest.h>

#include "UI/Application.h"
#include "UI/DynamicMenu.h"
#include "UI/OSMenuHandle.h"

#include <Carbon/CarbonBackend.h>
#include <Carbon/Menus.h>

#include <vector>

#include "support/TextHelpers.h"

// The file's names in a namespace of its own: its use of the UI classes' namespace must not reach the
// platform headers that the program's other sources include after it (Point, Rect).
namespace menutest
{
using namespace Zorbine;

namespace
{

using testsupport::U;

// Puts each test on the offscreen back end, so menus are inspected through calls and pop-up
// choices are scripted. The CommandIDPool tests go without the fixture, since they touch nothing
// but a pool of their own.
class MenuTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so no test goes on with another
    // back end.
    void SetUp() override { ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen)); }
    // The handlers that tests make gopher are locals of the test bodies; the chain must not go on
    // pointing at them afterwards.
    void TearDown() override { ChainOfCommand::Instance()->SetGopher(nullptr); }
};

// A pool of 4096 ids from 6000 covers 6000 to 10095 (6000 + 4096 - 1), and a fresh one hands them
// out from the top down.
TEST(CommandIDPool, HandsOutLastInFirstOut)
{
    CommandIDPool pool(6000, 4096);
    EXPECT_EQ(10095u, pool.GetNextID());
    EXPECT_EQ(10094u, pool.GetNextID());
    EXPECT_EQ(10093u, pool.GetNextID());
    pool.ReleaseID(10095);
    // The id released last is the next one out, ahead of 10092, which was never taken.
    EXPECT_EQ(10095u, pool.GetNextID());
    pool.ReleaseID(10093);
    pool.ReleaseID(10094);
    pool.ReleaseID(10095);
    // All three ids that were out are back, so the count is the full size again.
    EXPECT_EQ(4096u, pool.GetNumFreeIDs());
}

TEST(CommandIDPool, BadAndDoubleReleasesLeaveThePoolIntact)
{
    CommandIDPool pool(6000, 4096);
    unsigned long a = pool.GetNextID();
    unsigned long b = pool.GetNextID();
    // 10096 is one past the last id and 5999 one below the first; the other two lie far outside
    // the range.
    for (unsigned long bad : {10096ul, 5999ul, 0ul, 0xFFFFFFFFul})
        pool.ReleaseID(bad);
    // 4096 less the two ids taken: the four bad releases added nothing to the count.
    EXPECT_EQ(4094u, pool.GetNumFreeIDs());
    pool.ReleaseID(a);
    pool.ReleaseID(a);    // twice: noticed and ignored
    pool.ReleaseID(9000); // never handed out: already free
    // Of the three releases just the first counts: 4094 + 1.
    EXPECT_EQ(4095u, pool.GetNumFreeIDs());
    // No id is handed out to two takers.
    EXPECT_EQ(a, pool.GetNextID());
    // Had the double release stored the id twice, this second request would return it again.
    EXPECT_NE(a, pool.GetNextID());
    (void)b;
}

// Running out is reported by throwing an int, and the pool stays usable: a single id released
// afterwards is the one handed out next.
TEST(CommandIDPool, ExhaustionRaisesAndChangesNothing)
{
    CommandIDPool pool(6000, 4096);
    for (int i = 0; i < 4096; ++i)
        pool.GetNextID();
    EXPECT_THROW(pool.GetNextID(), int);
    EXPECT_EQ(0u, pool.GetNumFreeIDs());
    pool.ReleaseID(6000);
    EXPECT_EQ(6000u, pool.GetNextID());
    // Every id is out at this point, 6000 included, so the loop gives back the whole range.
    for (unsigned long id = 6000; id <= 10095; ++id)
        pool.ReleaseID(id);
}

// Copies of a handle share one menu and each holds a reference; the menu goes away with the last
// of them.
TEST_F(MenuTest, HandlesCountTheirReferences)
{
    OSMenuHandle a = OSMenuHandle::CreateNewStandaloneMenu(700);
    MenuRef raw = a.GetRawOSMenuRef();
    EXPECT_EQ(1u, GetMenuRetainCount(raw));
    {
        OSMenuHandle b(a);
        OSMenuHandle c;
        c = b;
        // Self-assignment must neither drop the menu nor add a reference, so the count below is
        // one each for a, b and c.
        c = c;
        EXPECT_EQ(3u, GetMenuRetainCount(raw));
    }
    EXPECT_EQ(1u, GetMenuRetainCount(raw));
    MenuAttributes attrs = 0;
    GetMenuAttributes(raw, &attrs);
    EXPECT_EQ(static_cast<MenuAttributes>(kMenuAttrAutoDisable), attrs);
    ItemCount live = CarbonMenuLiveCount();
    // Assigning an empty handle gives up the last reference, which destroys the menu: the live
    // count falls by one and raw no longer names a menu.
    a = OSMenuHandle();
    EXPECT_EQ(live - 1, CarbonMenuLiveCount());
}

TEST_F(MenuTest, ItemOperations)
{
    OSMenuHandle m = OSMenuHandle::CreateNewStandaloneMenu(701);
    // The text is full of characters that the Menu Manager can read as formatting instructions;
    // the ignore-meta attribute checked below makes it keep them as plain text.
    EXPECT_EQ(1, m.AppendItem(U("(Not) meta ^1 <B")));
    EXPECT_EQ(2, m.AppendMenuSeparator());
    EXPECT_EQ(2, m.NumMenuItems());
    MenuItemAttributes attrs = 0;
    GetMenuItemAttributes(m.GetRawOSMenuRef(), 1, &attrs);
    EXPECT_EQ(static_cast<MenuItemAttributes>(kMenuItemAttrIgnoreMeta), attrs);
    GetMenuItemAttributes(m.GetRawOSMenuRef(), 2, &attrs);
    EXPECT_EQ(static_cast<MenuItemAttributes>(kMenuItemAttrSeparator), attrs);

    m.SetMenuItemCommandID(1, 6000);
    EXPECT_EQ(6000u, m.GetMenuItemCommandID(1));
    MenuCommand stored = 0;
    GetMenuItemCommandID(m.GetRawOSMenuRef(), 1, &stored);
    // The stored command is the id with the top bit set, 0x80001770 for 6000. The handle's getter
    // takes that bit off again, so callers see the plain id, while code reading the menu directly
    // must allow for it.
    EXPECT_EQ(0x80000000u | 6000u, stored);

    // 0x0200 gives 1 and 0x0800 gives 2, so both together (0x0A00) give 3. 0x1000 and 0x0100 on
    // their own give 0.
    struct Case
    {
        short modifiers;
        UInt8 menuModifiers;
    } cases[] = {{0x0A00, 3}, {0x1000, 0}, {0x0200, 1}, {0x0800, 2}, {0x0100, 0}};
    for (Case const& c : cases)
    {
        m.SetMenuItemModifiers(1, c.modifiers);
        // Starts at a value no case expects, so a call that writes nothing can't pass for a result
        // of 0.
        UInt8 got = 0xFF;
        GetMenuItemModifiers(m.GetRawOSMenuRef(), 1, &got);
        EXPECT_EQ(c.menuModifiers, got) << std::hex << c.modifiers;
    }

    m.SetMenuItemRefCon(1, 42);
    EXPECT_EQ(42u, m.GetMenuItemRefCon(1));
    m.DisableItem(1);
    EXPECT_FALSE(m.IsItemEnabled(1));
    m.SetItemEnabled(1, true);
    EXPECT_TRUE(m.IsItemEnabled(1));
    // Indexes that name no item read as 0 or false and change nothing.
    for (short bad : {short(0), short(3), short(-1)})
    {
        EXPECT_EQ(0u, m.GetMenuItemRefCon(bad));
        EXPECT_EQ(0u, m.GetMenuItemCommandID(bad));
        EXPECT_FALSE(m.IsItemEnabled(bad));
        m.DeleteItem(bad);
    }
    EXPECT_EQ(2, m.NumMenuItems());
    m.DeleteItem(1);
    EXPECT_EQ(1, m.NumMenuItems());
}

// The argument of InsertMenuBeforeMenuID picks the place: 0 appends, -1 puts the menu at the
// front, and another id puts it before a listed menu. The list ends up as 730, the menus that were
// there before, then 710, 715, 720.
TEST_F(MenuTest, MenuListOrderAndRemoval)
{
    OSMenuHandle a = OSMenuHandle::CreateNewStandaloneMenu(710);
    OSMenuHandle b = OSMenuHandle::CreateNewStandaloneMenu(720);
    OSMenuHandle c = OSMenuHandle::CreateNewStandaloneMenu(715);
    OSMenuHandle d = OSMenuHandle::CreateNewStandaloneMenu(730);
    OSMenuHandle never = OSMenuHandle::CreateNewStandaloneMenu(740);
    // Menus may be listed already, so the sizes and positions below are relative to this count.
    size_t before = GetMenuList().size();
    a.InsertMenuBeforeMenuID(0);
    b.InsertMenuBeforeMenuID(0);
    c.InsertMenuBeforeMenuID(720); // before the first listed id >= 720
    d.InsertMenuBeforeMenuID(-1);  // first in the list, a submenu menu
    // A reference to the live list, not a copy: the size checks after the removals rely on it.
    std::vector<OSMenuHandle>& list = GetMenuList();
    ASSERT_EQ(before + 4, list.size());
    EXPECT_EQ(730, list.front().GetMenuID());
    EXPECT_EQ(d.GetRawOSMenuRef(), GetMenuHandle(730));
    std::vector<short> order;
    // Starting at before + 1 skips 730 at the front and the menus listed earlier.
    for (size_t i = before + 1; i < list.size(); ++i)
        order.push_back(list[i].GetMenuID());
    EXPECT_EQ((std::vector<short>{710, 715, 720}), order);

    never.RemoveFromMenuList(); // never inserted: nothing
    EXPECT_EQ(before + 4, list.size());
    for (OSMenuHandle* h : {&a, &b, &c, &d})
        h->RemoveFromMenuList();
    EXPECT_EQ(before, list.size());
    EXPECT_EQ(nullptr, GetMenuHandle(730));
}

TEST_F(MenuTest, NewMenuIdsSkipUsedOnesAndWrap)
{
    // In a process without menus the first ids are 4096, 4097; ids in use are skipped.
    short first = GetNewHierarchicalMenuID();
    // The ids are taken relative to the first one, as earlier tests may have moved the counter on.
    // Listing the two menus is what marks their ids as used.
    OSMenuHandle used1 = OSMenuHandle::CreateNewStandaloneMenu(static_cast<short>(first + 1));
    OSMenuHandle used2 = OSMenuHandle::CreateNewStandaloneMenu(static_cast<short>(first + 2));
    used1.InsertMenuBeforeMenuID(-1);
    used2.InsertMenuBeforeMenuID(-1);
    EXPECT_EQ(first + 3, GetNewHierarchicalMenuID());
    used1.RemoveFromMenuList();
    used2.RemoveFromMenuList();

    // Run the counter up to the top: after 32766 comes 1.
    short id = 0;
    do
        id = GetNewHierarchicalMenuID();
    while (id != 32766);
    EXPECT_EQ(1, GetNewHierarchicalMenuID());
}

// Keeps every notice in the order it arrives, so tests can check who was told, how often and with
// which menu, item and value.
struct Listener : MenuItemSelectedListener
{
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override
    {
        got.push_back({menu, item, value});
    }
    struct Got
    {
        DynamicMenu* menu;
        unsigned short item;
        unsigned long value;
    };
    std::vector<Got> got;
};

// Overrides the menu's own ItemSelected, which is called in addition to the registered listeners.
struct SelfRecordingMenu : DynamicMenu
{
    void ItemSelected(DynamicMenu*, unsigned short item, unsigned long) override { order.push_back(item); }
    std::vector<int> order;
};

// Reads the command id the menu gave an item; 0 means the item has none, as with separators and
// submenu items.
unsigned long CommandOf(DynamicMenu& m, unsigned short item)
{
    return m.GetMenu().GetMenuItemCommandID(static_cast<short>(item));
}

TEST_F(MenuTest, DynamicMenuItemsValuesAndCurrentItem)
{
    DynamicMenu m;
    EXPECT_EQ(0, m.GetNumItems());
    EXPECT_FALSE(m.CanHandle({0, 6000}));
    EXPECT_FALSE(m.HandleCommand({0, 6000}));
    // A new DynamicMenu is in the menu list from the start, so its menu can be found by id.
    EXPECT_EQ(m.GetMenu().GetRawOSMenuRef(), GetMenuHandle(m.GetMenu().GetMenuID()));

    EXPECT_EQ(1, m.AppendItem(U("seven"), 7));
    m.AppendSeparator();
    // Item numbers start at 1 and the separator takes number 2, so this item is 3.
    EXPECT_EQ(3, m.AppendItem(U("nine"), 9));
    EXPECT_EQ(3, m.GetItemByValue(9));
    // A separator carries this fixed value, whereas item 4, which doesn't exist, reads as 0.
    EXPECT_EQ(0xDEADF00Du, m.GetItemValue(2));
    EXPECT_EQ(0, m.GetItemByValue(5));
    EXPECT_EQ(0u, m.GetItemValue(4));
    EXPECT_EQ(0u, CommandOf(m, 2));
    EXPECT_NE(0u, CommandOf(m, 1));

    m.SetCurrentItem(0); // nothing
    EXPECT_EQ(0, m.GetCurrentItem());
    m.SetCurrentItemByValue(5); // no such value: nothing
    EXPECT_EQ(0, m.GetCurrentItem());
    m.SetCurrentItemByValue(9);
    EXPECT_EQ(3, m.GetCurrentItem());
    EXPECT_EQ(9u, m.GetCurrentValue());
    m.SetItemCheckMark(1, true); // mode 0: nothing
    UInt16 mark = 0;
    GetItemMark(m.GetMenu().GetRawOSMenuRef(), 1, &mark);
    EXPECT_EQ(noMark, mark);

    // The two modes exclude each other: mode 0 has one current item and refuses single check
    // marks, mode 1 takes check marks and refuses a current item. The current item set earlier
    // survives the switch.
    m.SetMode(DynamicMenu::kCheckMarksMode);
    m.SetCurrentItem(1); // mode 1: nothing
    EXPECT_EQ(3, m.GetCurrentItem());
    m.SetItemCheckMark(1, true);
    GetItemMark(m.GetMenu().GetRawOSMenuRef(), 1, &mark);
    EXPECT_EQ(checkMark, mark);
}

TEST_F(MenuTest, ChoosingAnItemChecksItAndTellsTheListenersInOrder)
{
    SelfRecordingMenu m;
    Listener l;
    m.AppendItem(U("a"), 7);
    m.AppendSeparator();
    m.AppendItem(U("b"), 9);
    m.AddMenuItemSelectedListener(&l);
    m.AddMenuItemSelectedListener(&l); // twice: told twice
    m.SetCurrentItem(1);

    // Builds the command the way a menu choice would send it: group 0 with the item's id from the
    // pool.
    CommandSpecifier spec{0, static_cast<unsigned short>(CommandOf(m, 3))};
    EXPECT_TRUE(m.CanHandle(spec));
    EXPECT_TRUE(m.HandleCommand(spec));
    EXPECT_EQ(std::vector<int>{3}, m.order); // the menu itself first
    ASSERT_EQ(2u, l.got.size());
    EXPECT_EQ(&m, l.got[0].menu);
    EXPECT_EQ(3, l.got[0].item);
    EXPECT_EQ(9u, l.got[0].value);
    // The mark moves with the choice: item 1 loses it and item 3 gets it.
    for (unsigned short i = 1; i <= 3; ++i)
    {
        UInt16 mark = 0;
        GetItemMark(m.GetMenu().GetRawOSMenuRef(), i, &mark);
        EXPECT_EQ(i == 3 ? checkMark : noMark, mark) << i;
    }
    // A disabled item can't be handled by the chain but is still performed when it arrives.
    m.EnableItem(3, false);
    EXPECT_FALSE(m.CanHandle(spec));
    m.RemoveMenuItemSelectedListener(&l);
    m.RemoveMenuItemSelectedListener(&l);
    m.RemoveMenuItemSelectedListener(&l); // absent: nothing
    EXPECT_TRUE(m.HandleCommand(spec));
    // Still the two notices of the first choice; both registrations were gone before the second.
    EXPECT_EQ(2u, l.got.size());
}

// Rebuilding a menu must yield the same ids in the same order. The pool returns the last released
// id first, so this depends on the order in which Clear gives them back.
TEST_F(MenuTest, ClearGivesTheIdsBackAndRebuildingReusesThem)
{
    DynamicMenu m;
    DynamicMenu sub;
    unsigned long freeBefore = DynamicMenu::sCmdIDPool.GetNumFreeIDs();
    m.AppendItem(U("a"), 1);
    m.AppendItem(U("b"), 2);
    m.AppendSubMenu(U("sub"), &sub);
    m.AppendItem(U("c"), 3);
    std::vector<unsigned long> ids{CommandOf(m, 1), CommandOf(m, 2), CommandOf(m, 4)};
    EXPECT_EQ(0u, CommandOf(m, 3));
    // Three ids for four items: the submenu item takes none.
    EXPECT_EQ(freeBefore - 3, DynamicMenu::sCmdIDPool.GetNumFreeIDs());
    m.Clear();
    EXPECT_EQ(0, m.GetNumItems());
    EXPECT_EQ(freeBefore, DynamicMenu::sCmdIDPool.GetNumFreeIDs());
    m.AppendItem(U("a"), 1);
    m.AppendItem(U("b"), 2);
    m.AppendItem(U("c"), 3);
    EXPECT_EQ(ids, (std::vector<unsigned long>{CommandOf(m, 1), CommandOf(m, 2), CommandOf(m, 3)}));
}

TEST_F(MenuTest, SubmenuHandlesWhatTheParentDoesNotHave)
{
    DynamicMenu parent, sub;
    Listener l;
    sub.AddMenuItemSelectedListener(&l);
    parent.AppendItem(U("p"), 1);
    parent.AppendSubMenu(U("more"), &sub);
    // Added after the submenu was attached, and still found through the parent.
    sub.AppendItem(U("s"), 5);
    parent.SetCurrentItem(1);
    MenuID hier = 0;
    GetMenuItemHierarchicalID(parent.GetMenu().GetRawOSMenuRef(), 2, &hier);
    EXPECT_EQ(sub.GetMenu().GetMenuID(), hier);

    // The id belongs to the submenu's item, so the parent has to pass the command on; the listener
    // then gets the submenu as its menu, and the parent's current item stays 1.
    CommandSpecifier spec{0, static_cast<unsigned short>(CommandOf(sub, 1))};
    EXPECT_TRUE(parent.CanHandle(spec));
    EXPECT_TRUE(parent.HandleCommand(spec));
    ASSERT_EQ(1u, l.got.size());
    EXPECT_EQ(&sub, l.got[0].menu);
    EXPECT_EQ(1, parent.GetCurrentItem());
    EXPECT_EQ(1, sub.GetCurrentItem());
}

// While the pop-up is up the menu heads the chain with no successor, and afterwards both the
// gopher and the successor are as before.
TEST_F(MenuTest, PopupMakesTheMenuTheGopherOnlyWhileItIsUp)
{
    // Accepts everything, so a command that went past the menu would show up in handled.
    struct Other : RequestHandler
    {
        bool CanHandle(CommandSpecifier const&) override { return true; }
        bool HandleCommand(CommandSpecifier const&) override
        {
            ++handled;
            return true;
        }
        int handled = 0;
    } other;
    // The application turns the chosen item's menu command into a dispatch along the chain.
    Application app(Application::PlatformParameters(), U("popup"));
    DynamicMenu menu, sub;
    Listener l;
    menu.AddMenuItemSelectedListener(&l);
    sub.AddMenuItemSelectedListener(&l);
    menu.AppendItem(U("one"), 11);
    menu.AppendItem(U("two"), 22);
    menu.AppendSubMenu(U("sub"), &sub);
    sub.AppendItem(U("three"), 33);
    menu.SetSuccessor(&other);
    ChainOfCommand::Instance()->SetGopher(&other);
    menu.SetCurrentItem(2);

    // The told counts add up over the cases: one notice, then a second from the submenu, and no
    // third for item 0, which stands for closing the menu without a choice.
    struct Case
    {
        DynamicMenu* from;
        unsigned short item;
        size_t told;
    } cases[] = {{&menu, 1, 1}, {&sub, 1, 2}, {&menu, 0, 2}};
    for (Case const& c : cases)
    {
        // The choice is set beforehand, because PopupSelect returns only when the menu is down
        // again.
        CarbonMenuScriptPopUpChoice(c.from->GetMenu().GetMenuID(), c.item);
        menu.PopupSelect(300, 200);
        EXPECT_EQ(c.told, l.got.size());
        EXPECT_EQ(&other, ChainOfCommand::Instance()->GetGopher());
        EXPECT_EQ(&other, menu.GetSuccessor());
    }
    EXPECT_EQ(0, other.handled); // the menu was the head with no successor
    ASSERT_EQ(2u, l.got.size());
    EXPECT_EQ(&menu, l.got[0].menu);
    EXPECT_EQ(11u, l.got[0].value);
    EXPECT_EQ(&sub, l.got[1].menu);
    ::Point where{};
    short under = 0;
    EXPECT_EQ(menu.GetMenu().GetRawOSMenuRef(), CarbonMenuLastPopUp(&where, &under));
    EXPECT_EQ(200, where.v);
    EXPECT_EQ(300, where.h);
    EXPECT_EQ(1, under); // the current item after the first choice
    // Points beyond 16 bits are held at the edges.
    menu.PopupSelect(100000, -100000);
    CarbonMenuLastPopUp(&where, &under);
    EXPECT_EQ(-32768, where.v);
    EXPECT_EQ(32767, where.h);

    // A refused gopher change shows nothing.
    struct Stubborn : RequestHandler
    {
        bool StopBeingGopher() override { return false; }
    } stubborn;
    ChainOfCommand::Instance()->SetGopher(&stubborn);
    // Would add a third notice if the menu came up in spite of the refusal.
    CarbonMenuScriptPopUpChoice(menu.GetMenu().GetMenuID(), 1);
    menu.PopupSelect(0, 0);
    EXPECT_EQ(2u, l.got.size());
    // The scripted choice was not used, so it is cleared rather than left for a later pop-up.
    CarbonMenuClearPopUpScript();
    ChainOfCommand::Instance()->SetGopher(nullptr);
}

// The item is added before its id is requested, so when the pool throws the item stays in the
// menu, with value 0 and no command.
TEST_F(MenuTest, AppendingWithAnEmptySharedPoolKeepsTheItemWithoutCommand)
{
    DynamicMenu m;
    std::vector<unsigned long> taken;
    while (DynamicMenu::sCmdIDPool.GetNumFreeIDs() > 0)
        taken.push_back(DynamicMenu::sCmdIDPool.GetNextID());
    EXPECT_THROW(m.AppendItem(U("x"), 5), int);
    EXPECT_EQ(1, m.GetNumItems());
    EXPECT_EQ(0u, m.GetItemValue(1));
    EXPECT_EQ(0u, CommandOf(m, 1));
    // The pool is shared by all dynamic menus, so the drained ids must go back or later tests
    // could not append items.
    for (unsigned long id : taken)
        DynamicMenu::sCmdIDPool.ReleaseID(id);
}

} // namespace
} // namespace menutest
