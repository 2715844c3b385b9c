// The pop-up menus of the consoles: how the PCI skin fills its middle, the FireWire skin's width,
// the shown texts, the blue and two-part menus' pull arrows and sub-menus.
#include "SetupFixture.h"

#include "setup/PopupMenus.h"

#include <cmath>

using namespace Zorbine;
using quellmartest::InWindow;
using quellmartest::U;

// The middle of a PCI menu repeats the picture's middle part; a picture with no middle (35 pixels
// wide or narrower) draws no repeats instead of never ending.
TEST(PCIMenuMiddle, RepeatsCoverTheMiddleAndANarrowPictureHasNone)
{
    struct Case
    {
        char const* what;
        float viewWidth, imageWidth;
        std::vector<MenuSlice> slices;
    } const cases[] = {
        {"one repeat covers it", 100, 120, {{10, 65}}},
        {"three repeats, the last cut", 150, 85, {{10, 50}, {60, 50}, {110, 15}}},
        {"no room between the ends", 35, 120, {}},
        {"a picture as wide as the ends", 150, 35, {}},
        {"a narrower picture", 150, 20, {}},
        {"no picture", 150, 0, {}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PCIMenuMiddleSlices(c.viewWidth, c.imageWidth), c.slices);
    }
}

TEST_F(InWindow, AFireWireMenuIsAtLeastItsMinimumAndItsTitleWide)
{
    PagePopupMenuView menu(Root(), U("Input"), 10, 10);
    menu.AppendItem(U("A"), 1);
    menu.CalculateDimensions();
    EXPECT_GE(menu.GetDimensions().width, 93);
    EXPECT_EQ(menu.GetRect().y, 8) << "placed two pixels higher";

    PagePopupMenuView titled(Root(), U("A title much wider than the minimum width"), 10, 60, 20);
    titled.AppendItem(U("B"), 1);
    titled.CalculateDimensions();
    titled.SetupFont(kFontBoldCondensedLocalizable, 11, RGBAColor{});
    EXPECT_GE(titled.GetDimensions().width,
              std::floor(titled.StringWidth(U("A title much wider than the minimum width"))));
    EXPECT_GT(titled.GetDimensions().width, 93);
}

// A value no item carries leaves the current item as it was; a menu with none shows "-".
TEST_F(InWindow, AValueWithoutItemKeepsTheSelection)
{
    PagePopupMenuView menu(Root(), 10, 10, std::make_unique<PCIPopupMenuSkin>(U("Clock"), 120));
    EXPECT_TRUE(menu.GetCurrentItemString().empty());
    menu.AppendItem(U("Internal"), 0x10000);
    menu.AppendItem(U("Reference"), 0x20000);
    menu.SetCurrentItemByValue(0x20000);
    EXPECT_EQ(menu.GetCurrentItem(), 2);
    menu.SetCurrentItemByValue(0x55);
    EXPECT_EQ(menu.GetCurrentItem(), 2);
    EXPECT_EQ(menu.GetCurrentItemString().utf8_str(), "Reference");

    menu.DoClick(Zorbine::Point{5, 4}, 0, false);
    EXPECT_FALSE(menu.DidPopUp()) << "a click on the title strip";
}

TEST_F(InWindow, BlueAndTwoPartMenusWithOneItemDoNotPopUp)
{
    BluePopupMenuView blue(Root(), 10, 10, 120);
    blue.AppendItem(U("Only"), 1);
    EXPECT_FALSE(blue.CanPopUp());
    blue.AppendItem(U("Second"), 2);
    EXPECT_TRUE(blue.CanPopUp());
    blue.EnablePopup(false);
    EXPECT_FALSE(blue.CanPopUp());

    MultiMenuView multi(Root(), 10, 40, 200);
    DynamicMenu first, second;
    first.AppendItem(U("1080i"), 1);
    multi.AddMenu(&first, U("HD"), 10);
    EXPECT_EQ(multi.GetCurrentItem(), 1);
    multi.AddMenu(&first, U("HD again"), 11);
    EXPECT_EQ(multi.GetNumItems(), 1) << "a sub-menu in the list already";
    EXPECT_EQ(multi.NumSubMenus(), 1u);
    multi.AddMenu(&second, U("SD"), 20);
    EXPECT_EQ(multi.GetCurrentSubMenu(), &first);
    multi.SetCurrentItem(2);
    EXPECT_EQ(multi.GetCurrentSubMenu(), &second);
    multi.RemoveAllMenus();
    EXPECT_EQ(multi.NumSubMenus(), 0u);
}

// A menu view is its own menu's listener once: a choice reaches it one time, not twice.
TEST_F(InWindow, EachMenuViewHearsAChoiceOnce)
{
    struct Counting : PagePopupMenuView
    {
        using PagePopupMenuView::PagePopupMenuView;
        void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override
        {
            ++heard;
            PagePopupMenuView::ItemSelected(menu, item, value);
        }
        int heard = 0;
    };
    struct CountingBlue : BluePopupMenuView
    {
        using BluePopupMenuView::BluePopupMenuView;
        void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override
        {
            ++heard;
            BluePopupMenuView::ItemSelected(menu, item, value);
        }
        int heard = 0;
    };
    struct CountingMulti : MultiMenuView
    {
        using MultiMenuView::MultiMenuView;
        void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override
        {
            ++heard;
            MultiMenuView::ItemSelected(menu, item, value);
        }
        int heard = 0;
    };
    Counting page(Root(), U("Input"), 10, 10);
    CountingBlue blue(Root(), 10, 40, 100);
    CountingMulti multi(Root(), 10, 70, 100);
    for (DynamicMenu* m : std::initializer_list<DynamicMenu*>{&page, &blue, &multi})
    {
        m->AppendItem(U("A"), 1);
        m->SetCurrentItem(1);
        m->BroadcastItemSelected(1, 1);
    }
    EXPECT_EQ(page.heard, 1);
    EXPECT_EQ(blue.heard, 1);
    EXPECT_EQ(multi.heard, 1);
}
