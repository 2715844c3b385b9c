// The USB routing menus: their item tables in menu order, the button face stretched to any width,
// the tap menu's withheld items and fallback, and a choice reaching the button and its listener.
#include "controls/ControlsTestKit.h"

#include "usbui/USBRoutingMenus.h"

#include <Carbon/CarbonBackend.h>
#include <Carbon/Menus.h>

#include <functional>
#include <memory>

using namespace ControlsTest;

namespace
{

// Stores each callback instead of acting on it, so a test can check what was told and, by an empty
// list, that a change stayed silent.
struct ListenerSpy : Zorbine::MenuItemSelectedListener
{
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override
    {
        heard.push_back({menu, item, value});
    }
    struct Heard
    {
        Zorbine::DynamicMenu* menu;
        unsigned short item;
        unsigned long value;
    };
    std::vector<Heard> heard;
};

// A new canvas for each call keeps the operations of an earlier drawing out of the comparison.
RecordingCanvas Drawn(USBMenuButton& menu)
{
    RecordingCanvas canvas;
    menu.Draw(canvas);
    return canvas;
}

// Headless: a click's pop-up is answered by the offscreen back end's script, also when the run
// has a display (a real pop-up would wait for a person to choose).
class RoutingMenus : public ControlsFixture
{
protected:
    void SetUp() override
    {
        // The back end is chosen before the base set-up runs. If the choice fails, the fatal
        // assertion leaves SetUp at once and gtest skips the test body, so no click is made on
        // another back end.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        ControlsFixture::SetUp();
    }
};

TEST_F(RoutingMenus, ItemTablesInMenuOrder)
{
    struct Case
    {
        char const* name;
        // A factory rather than an object, so each menu is built inside the loop and its empty
        // starting state can be checked there; the base class pointer lets four menu types share
        // the loop.
        std::function<std::unique_ptr<USBMenuButton>()> make;
        // A selection is an item's value, not its position: 17 marks Mix2R, the ninth line of the
        // first table when the separator is counted.
        int selection;
        Log expect;
    };
    const Case cases[] = {
        {.name = "first model's sources",
         .make = [] { return std::make_unique<USBRoutingMenu>(); },
         .selection = 17,
         .expect = {"MicIn = 2",
                    "GuitarIn = 3",
                    "LineIn1 = 4",
                    "LineIn2 = 5",
                    "---",
                    "Mix1L = 14",
                    "Mix1R = 15",
                    "Mix2L = 16",
                    "Mix2R = 17 *",
                    "Mix3L = 18",
                    "Mix3R = 19",
                    "Mix4L = 20",
                    "Mix4R = 21",
                    "Mix5L = 22",
                    "Mix5R = 23",
                    "---",
                    "MainOut1 = 30",
                    "MainOut2 = 31",
                    "LineOut1 = 32",
                    "LineOut2 = 33",
                    "PhonesOut1 = 34",
                    "PhonesOut2 = 35",
                    "---",
                    "FocusL = 256",
                    "FocusR = 257"}},
        {.name = "second model's sources",
         .make = [] { return std::make_unique<USBRoutingMenuNPII>(); },
         .selection = 257,
         .expect = {"MicIn = 8",     "GuitarIn = 9",  "LineIn1 = 10",    "LineIn2 = 11",
                    "---",           "Mix1L = 20",    "Mix1R = 21",      "Mix2L = 22",
                    "Mix2R = 23",    "Mix3L = 24",    "Mix3R = 25",      "Mix4L = 26",
                    "Mix4R = 27",    "---",           "MainOut1 = 40",   "MainOut2 = 41",
                    "LineOut1 = 42", "LineOut2 = 43", "PhonesOut1 = 44", "PhonesOut2 = 45",
                    "---",           "FocusL = 256",  "FocusR = 257 *"}},
        {.name = "taps",
         .make = [] { return std::make_unique<USBPrePostEffectsRoutingMenu>(); },
         .selection = 2,
         .expect = {"PreEffects = 0", "PostEQ = 1", "PostCompressor = 2 *"}},
        {.name = "host buffer multipliers",
         .make = [] { return std::make_unique<HostBufferMultiplierMenu>(); },
         .selection = 14,
         .expect = {"HostBufferMultiplier1 = 1", "HostBufferMultiplier2 = 2", "HostBufferMultiplier4 = 4",
                    "HostBufferMultiplier8 = 8", "HostBufferMultiplier14 = 14 *"}},
    };
    for (Case const& c : cases)
    {
        std::unique_ptr<USBMenuButton> menu = c.make();
        EXPECT_EQ(Str(menu->GetLocalRect()), "0,0,82,21") << c.name;
        EXPECT_EQ(menu->GetSelection(), 0) << c.name;
        EXPECT_EQ(menu->GetNumItems(), 0) << c.name << ": empty until the first rebuild";
        // Set while the menu is still empty, so the mark in the expected lines has to come from
        // the rebuild that follows.
        menu->SetSelection(c.selection);
        menu->RebuildMenu();
        EXPECT_EQ(Items(*menu), c.expect) << c.name;
        menu->RebuildMenu();
        // A rebuild that appended instead of clearing would give the tap menu six lines here, not
        // three.
        EXPECT_EQ(Items(*menu).size(), c.expect.size()) << c.name << ": a rebuild starts afresh";
    }
}

// The face: left cap, right cap, then the middle in 60-pixel pieces, the text in its fixed
// rectangle whatever the width.
TEST_F(RoutingMenus, ButtonFaceTilesToAnyWidth)
{
    struct Case
    {
        float width;
        Log expect;
    };
    // One piece of the face: the clip picks the target area and the image is shifted so that the
    // wanted part lies under it. Save and restore around it keep one piece's clip from cutting the
    // next.
    auto piece = [](std::string clip, std::string at) {
        return Log{"save", "clip " + clip, "image MenuLong " + at, "restore"};
    };
    auto join = [](std::initializer_list<Log> parts)
    {
        Log all;
        for (Log const& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // At width 120 the right cap starts at 120 - 15 = 105, and the 82-pixel image is drawn at 120
    // - 82 = 38 so that its last 15 pixels fall there. The middle runs from 5 to 105: one full
    // piece of 60, then 40 left, with the image moved on by 60. At 82 the second piece is 2 pixels
    // wide. At 20 the caps meet at 5 and no middle piece is drawn; the image then starts at 20 -
    // 82 = -62.
    const Case cases[] = {
        {.width = 120,
         .expect = join({piece("0,0,5,21", "0,0"), piece("105,0,15,21", "38,0"), piece("5,0,60,21", "0,0"),
                         piece("65,0,40,21", "60,0"), Log{"text [PostEQ] 4,3,103,13 align2"}})},
        {.width = 82,
         .expect = join({piece("0,0,5,21", "0,0"), piece("67,0,15,21", "0,0"), piece("5,0,60,21", "0,0"),
                         piece("65,0,2,21", "60,0"), Log{"text [PostEQ] 4,3,103,13 align2"}})},
        {.width = 20,
         .expect = join({piece("0,0,5,21", "0,0"), piece("5,0,15,21", "-62,0"),
                         Log{"text [PostEQ] 4,3,103,13 align2"}})},
    };
    USBPrePostEffectsRoutingMenu menu;
    menu.SetSelection(USBPrePostEffectsRoutingMenu::kPostEQ);
    for (Case const& c : cases)
    {
        menu.Resize(Zorbine::Size{c.width, 21});
        EXPECT_EQ(Drawn(menu).fOps, c.expect) << "width " << c.width;
    }
    menu.Enable(false);
    // The alpha has to be the first operation, because what is drawn before it would stay at full
    // strength.
    EXPECT_EQ(Drawn(menu).fOps.front(), "alpha 0.6") << "a disabled button is dimmed";
    EXPECT_EQ(kSuperLongMenuLongSize.width, 120);
    EXPECT_EQ(kSuperLongMenuLongSize.height, 21);
}

TEST_F(RoutingMenus, SelectionOutsideTheTableDrawsNothingAndMarksNothing)
{
    USBRoutingMenuNPII menu;
    // Just below this table's lowest value, 8, so no item matches.
    menu.SetSelection(7);
    EXPECT_EQ(Drawn(menu).With("text"), Log{"text [] 4,3,103,13 align2"});
    menu.RebuildMenu();
    // Twenty items and three separators; the unmatched selection neither adds nor removes a line.
    EXPECT_EQ(menu.GetNumItems(), 23);
    EXPECT_EQ(menu.GetCurrentItem(), 0) << "no check mark";
    // Looking a label up with a map's index operator would insert an empty entry for 7, which a
    // later rebuild could then list.
    EXPECT_EQ(menu.Items().count(7), 0u) << "drawing adds nothing to the table";
}

TEST_F(RoutingMenus, TapMenuWithholdsPreEffectsAndFallsBackToPostEQ)
{
    USBPrePostEffectsRoutingMenu menu;
    ListenerSpy spy;
    menu.SetMenuItemSelectedListener(&spy);
    // The item to be withheld must be the current one, or there would be nothing to fall back
    // from.
    menu.SetSelection(USBPrePostEffectsRoutingMenu::kPreEffects);

    menu.EnableItem(USBPrePostEffectsRoutingMenu::kPreEffects, kMenuItemWithheld);
    EXPECT_EQ(menu.GetSelection(), USBPrePostEffectsRoutingMenu::kPostEQ);
    EXPECT_EQ(Drawn(menu).With("text"), Log{"text [PostEQ] 4,3,103,13 align2"});
    // This test has not called RebuildMenu yet, so EnableItem alone must leave the menu's lines up
    // to date.
    EXPECT_EQ(Items(menu), (Log{"PostEQ = 1 *", "PostCompressor = 2"})) << "withheld, not greyed";
    EXPECT_TRUE(spy.heard.empty()) << "the fallback is not told";

    menu.EnableItem(USBPrePostEffectsRoutingMenu::kPreEffects, kMenuItemOffered);
    EXPECT_EQ(menu.GetSelection(), USBPrePostEffectsRoutingMenu::kPostEQ) << "offering changes no selection";
    EXPECT_EQ(Items(menu), (Log{"PreEffects = 0", "PostEQ = 1 *", "PostCompressor = 2"}));

    // Withheld while not selected, then selected through SetSelection: shown, not listed.
    menu.EnableItem(USBPrePostEffectsRoutingMenu::kPreEffects, kMenuItemWithheld);
    // SetSelection accepts a withheld item: the face takes its text from the table, while the
    // rebuilt list leaves the item out and so carries no mark.
    menu.SetSelection(USBPrePostEffectsRoutingMenu::kPreEffects);
    EXPECT_EQ(Drawn(menu).With("text"), Log{"text [PreEffects] 4,3,103,13 align2"});
    menu.RebuildMenu();
    EXPECT_EQ(Items(menu), (Log{"PostEQ = 1", "PostCompressor = 2"}));

    // An item the table lacks changes nothing.
    menu.EnableItem(static_cast<USBPrePostEffectsRoutingMenu::ePrePostItem>(5), kMenuItemWithheld);
    EXPECT_EQ(menu.GetSelection(), USBPrePostEffectsRoutingMenu::kPreEffects);
    // Withholding filters the menu, not the table, which still counts three entries while the menu
    // lists two.
    EXPECT_EQ(menu.Items().size(), 3u);
}

// A click rebuilds and pops up over the button with the current item under the mouse; a choice
// from the menu moves the button and reaches the listener with this menu as the sender.
TEST_F(RoutingMenus, ClickPopsUpAndChoiceReachesListener)
{
    USBRoutingMenu menu;
    menu.SetSelection(30);
    // The script belongs to the back end and not to this menu, so it is emptied before the click.
    CarbonMenuClearPopUpScript();
    menu.DoClick(Zorbine::Point{3, 3}, 0, false);
    short under = 0;
    EXPECT_EQ(CarbonMenuLastPopUp(nullptr, &under), menu.GetMenu().GetRawOSMenuRef());
    // Four inputs, a separator, ten mix channels and another separator make 16 lines before it.
    // The selection's value, 30, is not what positions the menu.
    EXPECT_EQ(under, 17) << "MainOut1 is item 17, separators counted";

    menu.BroadcastItemSelected(2, 3);
    EXPECT_EQ(menu.GetSelection(), 3) << "the button follows a choice without a listener";

    ListenerSpy spy;
    menu.SetMenuItemSelectedListener(&spy);
    menu.BroadcastItemSelected(24, 256);
    ASSERT_EQ(spy.heard.size(), 1u);
    // The cast compares addresses as the base class pointer that the listener receives.
    EXPECT_EQ(spy.heard[0].menu, static_cast<Zorbine::DynamicMenu*>(&menu));
    EXPECT_EQ(spy.heard[0].item, 24);
    EXPECT_EQ(spy.heard[0].value, 256u);
    EXPECT_EQ(Drawn(menu).With("text"), Log{"text [FocusL] 4,3,103,13 align2"});
}

} // namespace
