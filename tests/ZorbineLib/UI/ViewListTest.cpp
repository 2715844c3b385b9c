// The page views of the video programs (an owned view list and a view showing one page at a time),
// a window's visibility, and menu-bar lookups by command id and item text, offscreen.
#include "ViewTestUtil.h"

#include "UI/DynamicMenu.h"
#include "UI/OSMenuHandle.h"
#include "UI/ViewList.h"
#include "UI/Window.h"

#include <Carbon/Menus.h>

#include <gtest/gtest.h>

namespace
{
// A view that counts its destruction.
struct Page : Zorbine::View
{
    // The counter belongs to the test and must outlive the page, because the destructor writes
    // through this pointer.
    explicit Page(int* gone) : fGone(gone) {}
    ~Page() override { ++*fGone; }
    int* fGone;
};

class Pages : public UITest::Offscreen
{
};

// The parent is declared before the block, so it outlives the multi view placed in it. The closing
// brace of the block destroys the multi view, and only after that is the count of destroyed pages
// checked.
TEST_F(Pages, AMultiViewShowsOnePageAndOwnsThem)
{
    int gone = 0;
    Zorbine::View parent;
    {
        // A negative width moves the origin by it.
        Zorbine::MultiView pages(&parent, Zorbine::Rect{50, 10, -40, 30}, 0);
        // The origin is 50 + (-40) = 10 and the width becomes 40; y and height were positive and
        // stay as given.
        EXPECT_EQ(pages.GetRect(), (Zorbine::Rect{10, 10, 40, 30}));
        // Append returns the index of the new page, so the three calls give 0, 1 and 2.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pages.Append(new Page(&gone)), static_cast<unsigned long>(i));
        EXPECT_EQ(pages.Count(), 3u);
        // With three pages the last index is 2, and asking for 3 gives null.
        EXPECT_EQ(pages.Nth(3), nullptr);
        // The page was never given a rectangle. Appending fits it to the multi view: its size, 40
        // by 30, with the origin at zero because page coordinates are relative to the multi view.
        EXPECT_EQ(pages.Nth(1)->GetRect(), (Zorbine::Rect{0, 0, 40, 30}));
        pages.SetCurrentView(1);
        // A view is visible only while its ancestors are, so the parent has to be shown before the
        // pages can differ.
        parent.ShowHide(true);
        std::vector<bool> shown;
        for (unsigned long i = 0; i < 3; ++i)
            shown.push_back(pages.Nth(i)->IsVisible());
        EXPECT_EQ(shown, (std::vector<bool>{false, true, false}));
        // No page has index 5, and page 1 does not stay up: an index past the end leaves no page
        // showing.
        pages.SetCurrentView(5);
        for (unsigned long i = 0; i < 3; ++i)
            EXPECT_FALSE(pages.Nth(i)->IsVisible()) << i;
    }
    EXPECT_EQ(gone, 3);
    Zorbine::ViewList list;
    list.Append(new Page(&gone));
    // This deletes the page and also empties the list, so the count goes from 3 to 4 and the
    // list's own destructor finds nothing left to delete.
    list.DestroySubViews();
    EXPECT_EQ(gone, 4);
    EXPECT_EQ(list.Count(), 0u);
}

TEST_F(Pages, AWindowIsVisibleOnlyWhileShown)
{
    struct Client : Zorbine::Window::WindowEventClient
    {
        void WindowClosedNotification(Zorbine::Window*) override {}
    } client;
    // A new window starts hidden. The client is declared first, so the window is destroyed while
    // its client still exists.
    std::unique_ptr<Zorbine::Window> w(
        Zorbine::Window::Create(client, UString("w", UString::kUTF8Encoding), 100, 100, 0));
    EXPECT_FALSE(w->IsVisible());
    w->ShowHide(true);
    EXPECT_TRUE(w->IsVisible());
    w->ShowHide(false);
    EXPECT_FALSE(w->IsVisible());
}

TEST_F(Pages, AHandleTakesOverAnImplementationWithItsMenuReference)
{
    // The baseline is taken before the menu is created; getting back to exactly this number at the
    // end shows that the menu was freed.
    const ItemCount live = CarbonMenuLiveCount();
    MenuRef raw = nullptr;
    ASSERT_EQ(CreateNewMenu(4321, 0, &raw), noErr);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(GetMenuRetainCount(raw), 1u);
    {
        Zorbine::OSMenuHandle handle(std::make_unique<Zorbine::OSMenuHandle::Implementation>(raw));
        EXPECT_EQ(handle.GetRawOSMenuRef(), raw);
        EXPECT_EQ(GetMenuRetainCount(raw), 1u) << "the reference is taken over, not added to";
        handle.AppendItem(UString("Item", UString::kUTF8Encoding));
        EXPECT_EQ(handle.GetMenuItemText(1).utf8_str(), "Item");
        // A copy shares the same menu and adds its own reference, 1 + 1 = 2; the closing brace
        // releases both.
        Zorbine::OSMenuHandle copy(handle);
        EXPECT_EQ(GetMenuRetainCount(raw), 2u);
    }
    // The handle's end released the one reference it took over: the menu is gone.
    EXPECT_EQ(CarbonMenuLiveCount(), live);

    // An implementation with no menu, or none at all, gives an empty handle.
    Zorbine::OSMenuHandle none(std::make_unique<Zorbine::OSMenuHandle::Implementation>());
    EXPECT_EQ(none.GetRawOSMenuRef(), nullptr);
    // Braces are needed here: with parentheses this line would declare a function instead of a
    // variable.
    Zorbine::OSMenuHandle null{std::unique_ptr<Zorbine::OSMenuHandle::Implementation>()};
    EXPECT_EQ(null.GetRawOSMenuRef(), nullptr);
    null = Zorbine::OSMenuHandle::CreateNewHierarchicalMenu();
    EXPECT_NE(null.GetRawOSMenuRef(), nullptr);

    // An implementation never handed to a handle still releases its reference.
    MenuRef loose = nullptr;
    ASSERT_EQ(CreateNewMenu(4322, 0, &loose), noErr);
    // Counted after the creation, so the loose menu is included and its release shows as a drop of
    // exactly one.
    const ItemCount withLoose = CarbonMenuLiveCount();
    {
        Zorbine::OSMenuHandle::Implementation alone(loose);
    }
    EXPECT_EQ(CarbonMenuLiveCount(), withLoose - 1);
}

TEST_F(Pages, MenuItemsAreFoundByCommandAndReadByText)
{
    Zorbine::OSMenuHandle app = Zorbine::OSMenuHandle::CreateNewHierarchicalMenu();
    app.SetMenuTitle(UString("App", UString::kUTF8Encoding));
    app.AppendItem(UString("About", UString::kUTF8Encoding));
    short const quit = app.AppendItem(UString("Quit", UString::kUTF8Encoding));
    // This command id is what the first lookup searches for, and this is the item that
    // EnableQuitMenuCommand switches further down.
    app.SetMenuItemCommandID(quit, 0x71756974);
    Zorbine::DynamicMenu modes;
    modes.AppendItem(UString("Capture", UString::kUTF8Encoding), 10);
    modes.AppendItem(UString("Playback", UString::kUTF8Encoding), 20);
    short const sub = app.AppendItem(UString("Modes", UString::kUTF8Encoding));
    // Attaching the second menu under "Modes" is what lets a search that starts at the menu bar
    // reach its items.
    SetMenuItemHierarchicalMenu(app.GetRawOSMenuRef(), MenuItemIndex(sub), modes.GetMenu().GetRawOSMenuRef());
    // Item 2 is "Playback", as item indexes start at 1. The id has bit 31 set; without that bit it
    // is 0x00030002.
    modes.GetMenu().SetMenuItemCommandID(2, 0x80030002);
    // The lookups below are static and are given no menu to search, so the menu has to be in the
    // menu list before they run.
    app.InsertMenuBeforeMenuID(0);

    Zorbine::OSMenuHandle found;
    unsigned short index = 0;
    Zorbine::OSMenuHandle::GetMenuItemWithCommandID(0x71756974, found, index);
    EXPECT_EQ(found.GetRawOSMenuRef(), app.GetRawOSMenuRef());
    EXPECT_EQ(index, static_cast<unsigned short>(quit));
    EXPECT_EQ(found.GetMenuItemText(short(index)).utf8_str(), "Quit");
    // Framework ids are looked for without bit 31, in submenus too.
    Zorbine::OSMenuHandle::GetMenuItemWithCommandID(0x80030002, found, index);
    EXPECT_EQ(found.GetRawOSMenuRef(), modes.GetMenu().GetRawOSMenuRef());
    EXPECT_EQ(index, 2);
    // The handle still holds the submenu from the lookup before, so a null menu here shows that a
    // failed search empties it.
    Zorbine::OSMenuHandle::GetMenuItemWithCommandID(0x12345678, found, index);
    EXPECT_EQ(found.GetRawOSMenuRef(), nullptr);

    Zorbine::OSMenuHandle::EnableQuitMenuCommand(false);
    EXPECT_FALSE(app.IsItemEnabled(quit));
    Zorbine::OSMenuHandle::EnableQuitMenuCommand(true);
    EXPECT_TRUE(app.IsItemEnabled(quit));

    // The current item's text, and none in check-mark mode even with a mark.
    modes.SetCurrentItemByValue(20);
    EXPECT_EQ(modes.GetCurrentItemStr().utf8_str(), "Playback");
    EXPECT_EQ(modes.GetItemStr(1).utf8_str(), "Capture");
    modes.EnableItemByValue(10, false);
    EXPECT_FALSE(modes.GetMenu().IsItemEnabled(1));
    // No item has the value 99; the call has to be harmless.
    modes.EnableItemByValue(99, false);
    modes.SetMode(Zorbine::DynamicMenu::kCheckMarksMode);
    modes.SetItemCheckMark(1, true);
    EXPECT_TRUE(modes.GetCurrentItemStr().empty());
    // The menu list outlasts this test, so the menu is taken out again and later lookups cannot
    // find it.
    app.RemoveFromMenuList();
}
} // namespace
