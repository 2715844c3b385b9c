// The menus: the command-id pool and its exhaustion, check marks and command dispatch, the dock
// menu's sections by model, and the settings menus' items, current item and choices, chosen
// through the platform's menus and the application's command handler.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UIFixture.h"
#include "ui/SettingsMenus.h"

namespace uitest
{
// A null reference gives an empty string, because the buffer starts empty and is filled only when
// there is a string. UIFixture.h merely declares this function and its ItemText calls it, so a
// program built on the fixture needs exactly one definition.
std::string Text(CFStringRef s)
{
    char buffer[512] = "";
    if (s)
        CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}
} // namespace uitest

namespace
{
using namespace uitest;
using fake::Device;

// The pool works as a stack: ids start at the top of the range, and a returned id is the next to
// go out. Returning a free id or one outside the range must change nothing, or two menu items
// could later share a command id.
TEST(CommandIDPoolTest, HandsOutLastInFirstOutAndIgnoresForeignIds)
{
    // The range is 2000 to 2000 + 1024 - 1 = 3023, which makes 1999 and 3024 the nearest foreign
    // ids on either side.
    tessaly::CommandIDPool pool(2000, 1024);
    EXPECT_EQ(pool.GetNextID(), 3023u);
    EXPECT_EQ(pool.GetNextID(), 3022u);
    pool.ReleaseID(3023);
    pool.ReleaseID(3023); // already free
    pool.ReleaseID(1999);
    pool.ReleaseID(3024);
    // Two ids were taken and one came back: 1024 - 2 + 1 = 1023. Had the second release of 3023 or
    // a foreign id been accepted, the count would be higher.
    EXPECT_EQ(pool.NumFreeIDs(), 1023u);
    EXPECT_EQ(pool.GetNextID(), 3023u) << "the id given back last comes first";
    // 3022 is still out, so the id below it follows.
    EXPECT_EQ(pool.GetNextID(), 3021u);
    tessaly::CommandIDPool empty(10, 0);
    EXPECT_TRUE(empty.IsEmpty());
}

// UIFixture::TearDown expects all 1024 ids back in the shared pool, so the menus of a test must be
// destroyed before its body ends. Local variables see to that.
class MenuTest : public UIFixture
{
};

// Follows five items through their life: each takes an id from the shared pool when made, one
// check mark moves between them, and Clear returns the ids.
TEST_F(MenuTest, ItemsTakeIdsCheckMarksMoveAndClearGivesThemBack)
{
    DynamicMenu menu;
    for (long v : {10, 20, 30, 40, 50})
        menu.CreateMenuItem(PascalText(("Item " + std::to_string(v)).c_str()).Get(), v);
    MenuCommand id = 0;
    GetMenuItemCommandID(menu.GetMenuRef(), 1, &id);
    // The pool is static, so this number also relies on 3023 being on top of it when the test
    // begins.
    EXPECT_EQ(id, 3023u);
    menu.Check(1);
    menu.Check(3);
    // Checking item 3 has to take the mark off item 1, since a menu shows one current choice.
    EXPECT_EQ(Checked(menu.GetMenuRef()), std::vector<int>{3});
    EXPECT_EQ(menu.GetCurrentItem(), 3);
    EXPECT_EQ(menu.GetItemValue(5), 50);
    EXPECT_EQ(menu.GetItemValue(6), 0) << "an item never made has no value";
    EXPECT_EQ(menu.GetItemValue(0), 0);
    // Five items hold five ids: 1024 - 5 = 1019.
    EXPECT_EQ(DynamicMenu::sCmdIDPool.NumFreeIDs(), 1019u);
    menu.Clear();
    EXPECT_EQ(CountMenuItems(menu.GetMenuRef()), 0);
    EXPECT_EQ(DynamicMenu::sCmdIDPool.NumFreeIDs(), 1024u);
    EXPECT_EQ(menu.GetCurrentItem(), 3) << "clearing keeps the current item";
    // 2500 lies inside the pool's range but no item holds it now. DoMenuCommand answers false,
    // which the fixture's handler turns into eventNotHandledErr so that the command can travel on.
    HICommand unknown{};
    unknown.commandID = 2500;
    EXPECT_FALSE(DynamicMenu::DoMenuCommand(unknown));
}

// One pool serves every menu, so a menu filled with 1024 items leaves nothing for another.
// CreateMenuItem then returns 0, which cannot be mistaken for an item because items count from 1.
TEST_F(MenuTest, AnExhaustedPoolSkipsTheItemAndLogsIt)
{
    std::vector<std::unique_ptr<DynamicMenu>> menus(2);
    menus[0] = std::make_unique<DynamicMenu>();
    for (int i = 0; i < 1024; ++i)
        ASSERT_NE(menus[0]->CreateMenuItem(PascalText("filler").Get(), i), 0);
    menus[1] = std::make_unique<DynamicMenu>();
    // Emptied here so that the single line counted below can come only from the refused item.
    fLog.clear();
    EXPECT_EQ(menus[1]->CreateMenuItem(PascalText("One too many").Get(), 7), 0);
    EXPECT_EQ(CountMenuItems(menus[1]->GetMenuRef()), 0);
    EXPECT_FALSE(menus[1]->HasItemValue(1));
    ASSERT_EQ(fLog.size(), 1u);
    EXPECT_NE(fLog[0].find("\"One too many\" left out"), std::string::npos) << fLog[0];
    // Destroying the full menu returns its ids, and the same call that failed before now makes
    // item 1.
    menus[0].reset();
    EXPECT_EQ(menus[1]->CreateMenuItem(PascalText("Fits again").Get(), 7), 1);
}

// What one model's section should hold: its optical entries in menu order, empty where it has
// none, and the title of its monitoring entry.
struct Model
{
    const char* name;
    std::vector<std::string> optical;
    const char* monitoring;
};

// Builds the dock menu for five models, each with and without the newer toolbox, and compares the
// first device's section item by item. The toolbox decides whether the two default-device entries
// appear; the model decides the optical and monitoring ones.
TEST_F(MenuTest, TheDockMenuHasOneSectionPerDeviceByModel)
{
    const Model models[] = {
        {.name = "Sorvik", .optical = {"Optical Input", "Optical Output"}, .monitoring = "Phones"},
        {.name = "Zel3", .optical = {}, .monitoring = "Phones"},
        {.name = "Zel4", .optical = {}, .monitoring = "Phones"},
        {.name = "Briskomk3",
         .optical = {"Optical Input A", "Optical Output A", "Optical Input B", "Optical Output B"},
         .monitoring = "Phones"},
        {.name = "Brisko", .optical = {"Optical Input", "Optical Output"}, .monitoring = "Monitor Input"},
    };
    for (bool newToolbox : {true, false})
        for (const Model& m : models)
        {
            SCOPED_TRACE(std::string(m.name) + (newToolbox ? "" : ", old toolbox"));
            // The fixture lives through all ten passes, so the devices of the pass before have to
            // go first.
            fSystem.devices.clear();
            fSystem.toolboxThere = newToolbox;
            fSystem.toolboxVersion = 0x01300000;
            AddDevice(1, m.name);
            AddDevice(2, "Zyx"); // listed after the first: the list is sorted by name
            Start();
            FWDockMenu dock;
            dock.RebuildMenus();
            dock.RebuildMenus(); // a rebuild replaces everything
            // The leading empty text is the separator, which puts the device name at item 2 and
            // "Sample Rate" at item 3. Sorvik with the newer toolbox gives 4 + 2 + 2 + 3 = 11
            // entries; Zel3 without it gives 4 + 0 + 0 + 3 = 7.
            std::vector<std::string> section = {"", m.name, "Sample Rate", "Clock Source"};
            section.insert(section.end(), m.optical.begin(), m.optical.end());
            if (newToolbox)
                section.insert(section.end(), {"Default Input", "Default Output"});
            section.insert(section.end(), {m.monitoring, "Option 0", "Option 1"});
            std::vector<std::string> texts = ItemTexts(dock.GetMenuRef());
            ASSERT_GT(texts.size(), section.size());
            EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + long(section.size())), section);
            EXPECT_EQ(texts[section.size()], "") << "the second device's section begins with a separator";
            EXPECT_EQ(texts[section.size() + 1], "Zyx");
            MenuItemAttributes a = 0;
            GetMenuItemAttributes(dock.GetMenuRef(), 1, &a);
            EXPECT_TRUE(a & kMenuItemAttrSeparator);
            Style style = normal;
            GetItemStyle(dock.GetMenuRef(), 2, &style);
            EXPECT_EQ(style, italic);
            MenuRef sub = nullptr;
            // Item 3 is the first one that opens a submenu, so it must lead to the first entry of
            // GetSubMenus. Other tests rely on that index to reach the sample rates.
            GetMenuItemHierarchicalMenu(dock.GetMenuRef(), 3, &sub);
            EXPECT_EQ(sub, dock.GetSubMenus()[0]->GetMenuRef());
            FreeAudioStuff();
        }
    // The simulated system still lists two devices here, but FreeAudioStuff ended the last pass
    // and Start has not run since, so the menu finds none.
    FWDockMenu empty;
    empty.RebuildMenus();
    EXPECT_EQ(CountMenuItems(empty.GetMenuRef()), 0) << "no device, nothing of its own";
}

// Covers the whole route of a choice: the platform sends the item's command to the application,
// UIFixture::OnCommand hands it to DynamicMenu::DoMenuCommand, and the menu that owns the id sets
// the rate and moves its mark from item 2 to item 3.
TEST_F(MenuTest, AChoiceInADockSubmenuReachesTheSetterThroughTheCommandHandler)
{
    Device& d = AddDevice(1, "Orvo Karvo");
    d.formatRates = {44100, 48000, 96000};
    d.rate = 48000;
    Start();
    FWDockMenu dock;
    dock.RebuildMenus();
    DynamicMenu* rates = dock.GetSubMenus()[0];
    EXPECT_EQ(ItemTexts(rates->GetMenuRef()), (std::vector<std::string>{"44100", "48000", "96000"}));
    EXPECT_EQ(Checked(rates->GetMenuRef()), std::vector<int>{2});
    EXPECT_EQ(CarbonMenuChooseItem(rates->GetMenuRef(), 3), noErr);
    EXPECT_EQ(d.rate, 96000);
    EXPECT_EQ(Checked(rates->GetMenuRef()), std::vector<int>{3});
    // The title item of a submenu opens it; choosing it sends nothing.
    EXPECT_EQ(CarbonMenuChooseItem(dock.GetMenuRef(), 3), menuInvalidErr);
}

// Answers the generic item list from a script of statuses.
class GenericDriver : public fake::Driver
{
public:
    // Indexed by the item's fIndex. The settings test shows how the menu reads them: 11 lists the
    // choice, 12 leaves it out and goes on, 10 ends the list.
    std::vector<int> statuses;
    int GetGenericItemInfo(OrvoException* e, long item, OrvoGenericNthItemInfo& info) override
    {
        // Runs before fIndex is read, and before the name and value are written, so that those set
        // here are the ones that stand.
        fake::Driver::GetGenericItemInfo(e, item, info);
        const size_t n = info.fIndex;
        std::snprintf(info.fName, sizeof info.fName, "Choice %zu", n);
        info.fValue = static_cast<int>(n);
        // Past the end of the script the answer is 10, so even an empty script gives a list that
        // ends.
        return n < statuses.size() ? statuses[n] : 10;
    }
};

TEST_F(MenuTest, SettingsMenusListTheirChoicesAndCheckTheCurrentOne)
{
    Device& d = AddDevice(1, "Orvo Karvo", 6, 8);
    auto generic = std::make_shared<GenericDriver>();
    // Choice 0 is listed, 1 is left out, 2 is listed and 3 ends the list. The last 11 must
    // therefore never show up as "Choice 4".
    generic->statuses = {11, 12, 11, 10, 11};
    d.driver = generic;
    d.monitorable = {1, 2, 3, 4};
    Start();
    FWAudioDevice* dev = FWAudio_GetNthDevice(0);
    ASSERT_NE(dev, nullptr);
    struct Case
    {
        const char* name;
        std::unique_ptr<DynamicMenu> menu;
        std::vector<std::string> texts;
        std::vector<int> checked;
    };
    // The menus are built inside the table, so the device has to be started first. They hold their
    // ids until the table goes out of scope, ahead of the fixture's count. Marked items count from
    // 1; an empty list means that no choice is current.
    Case cases[] = {
        {.name = "main outs",
         .menu = std::make_unique<MainOutsVolumeAssignMenu>(dev),
         .texts = {"Main Outs", "5.1 (Analog 1-6)", "7.1 (Analog 1-8)", "S/PDIF Out"},
         .checked = {3}},
        {.name = "generic: offered choices only",
         .menu = std::make_unique<GenericItemMenu>(dev, 0),
         .texts = {"Choice 0", "Choice 2"},
         .checked = {1}},
        {.name = "optical input",
         .menu = std::make_unique<OpticalSourceMenu>(dev),
         .texts = {"Off", "ADAT", "TOSLINK"},
         .checked = {1}},
        {.name = "bank",
         .menu = std::make_unique<BankMenu>(dev, 2, true),
         .texts = {"Bank choice 0", "Bank choice 1", "Bank choice 2"},
         .checked = {3}},
        {.name = "option",
         .menu = std::make_unique<NthOptionMenu>(dev, 1),
         .texts = {"Item 1.0", "Item 1.1", "Item 1.2"},
         .checked = {}},
        {.name = "audio delay",
         .menu = std::make_unique<AdditionalAudioDelayMenu>(dev),
         .texts = {"0 samples", "16 samples"},
         .checked = {1}},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ItemTexts(c.menu->GetMenuRef()), c.texts);
        EXPECT_EQ(Checked(c.menu->GetMenuRef()), c.checked);
    }
    // A driver that never ends a list: the menu stops at its bound instead of taking every id.
    SampleRateConvMenu endless(dev);
    EXPECT_EQ(CountMenuItems(endless.GetMenuRef()), 256);
}

TEST_F(MenuTest, ChoicesApplyTheirValueAndGuardTheirBounds)
{
    Device& d = AddDevice(1, "Orvo Karvo", 6, 8);
    d.monitorable = {1, 2, 3, 4};
    Start();
    FWAudioDevice* dev = FWAudio_GetNthDevice(0);
    fake::Driver& driver = *d.driver;

    MainOutsVolumeAssignMenu mainOuts(dev);
    // The menu has four items. An index beyond them must stop before the driver, which the count
    // of 0 confirms.
    mainOuts.SelectMenuItem(9); // no such item
    EXPECT_EQ(driver.Count("SetMainOutsVolumeAssign"), 0);
    EXPECT_EQ(CarbonMenuChooseItem(mainOuts.GetMenuRef(), 4), noErr);
    EXPECT_EQ(driver.Count("SetMainOutsVolumeAssign"), 1);
    EXPECT_EQ(Checked(mainOuts.GetMenuRef()), std::vector<int>{4});

    OpticalDestinationMenu optical(dev);
    optical.SelectMenuItem(2);
    EXPECT_EQ(FWAudio_GetDeviceOpticalDataSource(dev, false), 1);
    EXPECT_EQ(optical.GetCurrentItem(), 2);

    // Monitoring: "None", "-", pairs 1-2 and 3-4, "-", channels 1 to 4.
    FWAudio_SetDeviceMonitorInputs(dev, 3, 4, true);
    // The menu reads the current pair when it is built, so 3-4 is set beforehand and item 4 starts
    // out checked. The nine items are 1 + 1 + 2 + 1 + 4: "None", a divider, two pairs, a divider
    // and four channels.
    MonitorInputsMenu monitor(dev);
    const std::vector<std::string> texts = ItemTexts(monitor.GetMenuRef());
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(texts[0], "None");
    EXPECT_EQ(texts[1], "-");
    EXPECT_EQ(texts[4], "-");
    // Dividers carry negative values, which sets them apart from real choices when an item is
    // selected.
    EXPECT_EQ(monitor.GetItemValue(2), -1);
    EXPECT_EQ(monitor.GetItemValue(5), -3);
    EXPECT_EQ(Checked(monitor.GetMenuRef()), std::vector<int>{4});
    monitor.SelectMenuItem(2);
    long left = 0, right = 0, on = 0;
    FWAudio_GetDeviceMonitorInputs(dev, &left, &right, &on);
    EXPECT_EQ(on, 1) << "a divider does nothing";
    EXPECT_EQ(monitor.GetCurrentItem(), 4);
    // Single channels start at item 6, so item 8 is 8 - 5 = channel 3, and it goes to both the
    // left and the right side.
    monitor.SelectMenuItem(8); // channel 3 alone
    FWAudio_GetDeviceMonitorInputs(dev, &left, &right, &on);
    EXPECT_EQ((std::vector<long>{left, right, on}), (std::vector<long>{3, 3, 1}));
    EXPECT_EQ(CarbonMenuChooseItem(monitor.GetMenuRef(), 1), noErr);
    FWAudio_GetDeviceMonitorInputs(dev, &left, &right, &on);
    EXPECT_EQ(on, 0) << "\"None\" turns monitoring off";
    EXPECT_EQ(Checked(monitor.GetMenuRef()), std::vector<int>{1});
}
} // namespace
