// The device list on a sound system with given devices: controllers per interface, the active
// interface from the preferences, the debounced rebuild after device-list notices, the menus and
// commands, and the "App" preferences written at the end.
#include "ShellRig.h"

#include "controller/DeviceListManager.h"
#include "osc/OSCZeroConf.h"
#include "osc/OSCServer.h"
#include "controller/VardexApp.h"
#include "controller/VardexConstants.h"
#include "shell/CnslErrorReport.h"

#include "Carbon/AppleEvents.h"
#include "Carbon/CarbonBackend.h"
#include "Carbon/MacWindows.h"
#include "Prefs/Preference.h"
#include "UI/ChainOfCommand.h"

#include <stdexcept>

namespace
{

using Spec = Zorbine::CommandSpecifier;

// Counts quit requests instead of ending the process, so a test can tell one request from none or
// two.
class CountingApp : public VardexAppClient
{
public:
    void Quit() override { ++fQuits; }
    int fQuits = 0;
};

UString U8(const char* text)
{
    return UString(text, UString::kUTF8Encoding);
}

class DeviceList : public ShellRig
{
protected:
    void SetUp() override
    {
        ShellRig::SetUp();
        // Keeps the explanation text alone and ignores the first string and the number, so
        // fBoxes.size() is the number of boxes shown.
        SetErrorBoxSink([this](UString const&, UString const& e, unsigned long)
                        { fBoxes.push_back(e.utf8_str()); });
        // Each test starts from empty application preferences.
        ClearApp();
    }
    void TearDown() override
    {
        // The sink holds this fixture's address. It must be removed before the fixture goes, or a
        // later error would write into a destroyed object.
        SetErrorBoxSink(nullptr);
        ShellRig::TearDown();
    }
    // The list writes these preferences when it is destroyed, so without this reset the settings
    // of one test would be the starting point of the next.
    static void ClearApp()
    {
        Zorbine::Preference app(kPrefApp);
        app.SetStringProperty(kPrefPeakHoldTime, UString()); // not a number: the default holds
        app.SetStringProperty(kPrefShowDockMeter, UString());
        app.SetStringProperty(kPrefHWFollowsConsole, UString());
        app.SetStringProperty(kPrefActiveDevice, UString());
    }
    // Replaces the device list completely, so it also serves to plug both interfaces in again
    // after a test has removed them. The first becomes device type 10 and the second type 2.
    void TwoInterfaces()
    {
        fSound.fDevices = {{.id = 11, .uid = kOwn + "k", .name = "Orvo Karvomk3", .mapi = 0x1000},
                           {.id = 12, .uid = kOwn + "z", .name = "Orvo Zozovoz2", .mapi = 0x2000}};
    }
    // The list refers to fApp and fSound, which are fixture members and so outlive a list held in
    // a test's local variable.
    std::unique_ptr<DeviceListManager> Make()
    {
        return std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp, fSound);
    }

    FakeDiscovery fSound;
    CountingApp fApp;
    std::vector<std::string> fBoxes;
};

} // namespace

// With no interface the list must still offer its File, Edit and Devices menus and answer its own
// commands. This also fixes the defaults that follow from empty preferences.
TEST_F(DeviceList, NoInterfaceLeavesTheListItsOwnCommands)
{
    auto list = Make();
    EXPECT_TRUE(list->GetControllers().empty());
    EXPECT_EQ(list->GetActiveController(), nullptr);
    EXPECT_EQ(list->GetNumMenuBarMenus(), 3u);
    EXPECT_TRUE(Items(list->GetDevicesMenu()).empty());
    EXPECT_EQ(Zorbine::ChainOfCommand::Instance()->GetGopher(),
              static_cast<Zorbine::RequestHandler*>(list.get()))
        << "the device list heads the command chain";
    // This is 1/30 second rounded to float and widened to double. The comparison is exact, so an
    // interval computed as 1.0 / 30 in double would not match.
    EXPECT_EQ(list->GetTickInterval(), 0.03333333507180214);
    EXPECT_EQ(Items(list->GetFileMenu()),
              (std::vector<MenuItemSeen>{
                  Item("SaveHardwarePresetMenu", 2, 5, 'S', 2), Item("LoadHardwarePresetMenu", 2, 6, 'O', 2),
                  Separator(), Item("Peak Hold Time", 0, 0), Separator(),
                  Item("Mix 1 Return Includes Computer Output", 2, 8),
                  Item("HardwareFollowsConsole", 2, 10, 0, 0, true), Separator(), Item("Close", 2, 2, 'W')}));
    // With no stored number the hold code is 3, so "4 Seconds" carries the mark. The codes run
    // from 1 to 7 in menu order.
    EXPECT_EQ(
        Items(list->GetPeakHoldMenu()),
        (std::vector<MenuItemSeen>{Item("Off", 5, 1), Item("2 Seconds", 5, 2),
                                   Item("4 Seconds", 5, 3, 0, 0, true), Item("10 Seconds", 5, 4),
                                   Item("1 Minute", 5, 5), Item("5 Minutes", 5, 6), Item("Infinite", 5, 7)}));
    EXPECT_EQ(Items(list->GetEditMenu()),
              (std::vector<MenuItemSeen>{Item("Undo", 1, 1, 'Z'), Item("Redo", 1, 2, 'Z', 1), Separator(),
                                         Item("Copy", 1, 4, 'C'), Item("Paste", 1, 5, 'V'), Separator(),
                                         Item("ClearPeaks", 1, 8, '\\')}));
    // 2/7 and 2/11 are answered although the File menu above has no item for them.
    for (Spec s : {Spec{1, 8}, Spec{2, 7}, Spec{2, 10}, Spec{2, 11}, Spec{5, 1}, Spec{5, 7}})
        EXPECT_TRUE(list->CanHandle(s)) << s.group << "/" << s.command;
    // 5/0 and 5/8 lie just outside the hold codes 1 to 7, and 6/0 needs a console window. Close
    // (2/2) and Undo (1/1) stand in the list's menus, but the list itself does not take them.
    for (Spec s : {Spec{5, 0}, Spec{5, 8}, Spec{6, 0}, Spec{2, 2}, Spec{1, 1}})
        EXPECT_FALSE(list->CanHandle(s)) << s.group << "/" << s.command;
    EXPECT_TRUE(list->HandleCommand(Spec{2, 11}));
    EXPECT_EQ(fApp.fQuits, 1);
}

// The stored value is the full device uid. With no match or nothing stored, the first controller
// becomes active.
TEST_F(DeviceList, ActiveInterfaceFromThePreferences)
{
    struct Case
    {
        const char* stored; // "" none
        std::vector<std::string> uids;
        size_t active;
    } const cases[] = {
        {.stored = "", .uids = {"k", "z"}, .active = 0},
        {.stored = "z", .uids = {"k", "z"}, .active = 1},
        {.stored = "gone", .uids = {"k", "z"}, .active = 0},
        {.stored = "k", .uids = {"k", "k", "z"}, .active = 1}, // the last of several matches
    };
    for (Case const& c : cases)
    {
        fSound.fDevices.clear();
        // All devices share one name, so the choice can rest on the uid alone.
        for (size_t i = 0; i < c.uids.size(); ++i)
            fSound.fDevices.push_back(
                {.id = AudioDeviceID(20 + i), .uid = kOwn + c.uids[i], .name = "Orvo Karvomk3"});
        // Written in each round, even when empty, because the list of the round before stored its
        // own active interface as it was destroyed.
        Zorbine::Preference(kPrefApp).SetStringProperty(
            kPrefActiveDevice,
            UString(c.stored[0] != 0 ? (kOwn + c.stored).c_str() : "", UString::kOneByteEncoding));
        auto list = Make();
        ASSERT_EQ(list->GetControllers().size(), c.uids.size());
        // For the uids k, k, z with k stored, both index 0 and index 1 match, and index 1 has to
        // win.
        EXPECT_EQ(list->GetActiveController(), list->GetControllers()[c.active].get()) << c.stored;
        // The list's own 3 menus plus the 4 of the active controller.
        EXPECT_EQ(list->GetNumMenuBarMenus(), 3u + 4u) << "the active controller's menus follow";
    }
}

// A notice sets kChangeNoticed, the next tick turns that into kRebuildPending, and the tick after
// it rebuilds. A further notice in between sets the state back to kChangeNoticed and so starts the
// wait again.
TEST_F(DeviceList, NoticesAreDebouncedIntoOneRebuildAndFailedRebuildsRetry)
{
    TwoInterfaces();
    auto list = Make();
    DeviceController* first = list->GetControllers()[0].get();
    list->DoTimerCallback();
    EXPECT_EQ(list->GetTickCount(), 1u);

    // A burst of notices, ticks in between: one rebuild at the second tick after the last notice.
    fSound.NotifyDeviceListChanged();
    // First tick after the notice: nothing is rebuilt yet, and the tick interval grows from 1/30
    // to 0.25 seconds to give the devices time to settle.
    list->DoTimerCallback();
    EXPECT_EQ(list->GetHotPlugState(), DeviceListManager::kRebuildPending);
    EXPECT_EQ(list->GetTickInterval(), 0.25);
    fSound.NotifyDeviceListChanged();
    EXPECT_EQ(list->GetHotPlugState(), DeviceListManager::kChangeNoticed);
    // This would have been the rebuilding tick, but the second notice has put the state back, so
    // it only leads to kRebuildPending again and the count stays 0.
    list->DoTimerCallback();
    EXPECT_EQ(list->GetRebuildCount(), 0u);
    // Removed after the last notice and just before the rebuilding tick. One controller left
    // afterwards shows that the devices are read at the rebuild and not when the notice arrives.
    fSound.fDevices.pop_back();
    list->DoTimerCallback();
    EXPECT_EQ(list->GetRebuildCount(), 1u);
    EXPECT_EQ(list->GetHotPlugState(), DeviceListManager::kIdle);
    EXPECT_EQ(list->GetTickInterval(), 0.03333333507180214);
    ASSERT_EQ(list->GetControllers().size(), 1u);
    EXPECT_NE(list->GetControllers()[0].get(), nullptr);
    (void)first; // every notice rebuilds every controller
    // The count is still 1 from the tick before the first notice, although three more ticks have
    // run since.
    EXPECT_EQ(list->GetTickCount(), 1u) << "no controller is ticked while a rebuild is due";

    // A rebuild that fails is tried again every 0.25 s and shown once.
    fSound.fFailList = -50;
    list->QueueHwChangedTimer();
    // The first of the four ticks only moves to kRebuildPending; the other three try to rebuild
    // and fail. Three failures and a single box show that the message is not repeated.
    for (int tick = 0; tick < 4; ++tick)
        list->DoTimerCallback();
    EXPECT_EQ(list->GetHotPlugState(), DeviceListManager::kRebuildPending);
    EXPECT_EQ(list->GetTickInterval(), 0.25);
    EXPECT_EQ(fBoxes.size(), 1u);
    fSound.fFailList = 0;
    TwoInterfaces();
    // The state was left at kRebuildPending, so one tick without a new notice is enough once
    // discovery works again.
    list->DoTimerCallback();
    EXPECT_EQ(list->GetHotPlugState(), DeviceListManager::kIdle);
    EXPECT_EQ(list->GetControllers().size(), 2u);

    // The service listener's notice flags every controller and queues a rebuild.
    list->ServiceCountChanged(0);
    // 0x14 is 0x10 | 0x4. Bit 0x10 holds a controller's tick back, so the old controllers stay
    // quiet until the rebuild replaces them.
    EXPECT_EQ(fLinks.back()->fFlags, 0x14u);
    EXPECT_EQ(list->GetHotPlugState(), DeviceListManager::kChangeNoticed);
}

// The order of the steps matters, because the reason depends on what came before. Without a host
// the window says "NoDriverHost" until one has answered for the first time, and "DriverHostGone"
// from then on.
TEST_F(DeviceList, FollowsTheDriverHostWithTheWindowWithoutAnInterface)
{
    // Each step: the host answers or not, with or without interfaces; after the rebuild the
    // window is shown with its reason only while there is no interface.
    struct Step
    {
        const char* name;
        bool answers;
        bool interfaces;
        const char* reason; // of the window, or null: none
    } const steps[] = {
        {.name = "no host at the start", .answers = false, .interfaces = false, .reason = "NoDriverHost"},
        {.name = "a host with interfaces", .answers = true, .interfaces = true, .reason = nullptr},
        {.name = "the host gone", .answers = false, .interfaces = false, .reason = "DriverHostGone"},
        {.name = "still no host", .answers = false, .interfaces = false, .reason = "DriverHostGone"},
        {.name = "a host without interfaces", .answers = true, .interfaces = false, .reason = "NoInterface"},
        {.name = "its interfaces plugged", .answers = true, .interfaces = true, .reason = nullptr},
        {.name = "its interfaces unplugged", .answers = true, .interfaces = false, .reason = "NoInterface"},
        {.name = "a host without interfaces gone",
         .answers = false,
         .interfaces = false,
         .reason = "DriverHostGone"},
    };
    // Declared outside the loop so that the same list goes through all the steps and remembers
    // whether it has ever had a host.
    std::unique_ptr<DeviceListManager> list;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        fSound.fHostAnswers = step.answers;
        if (step.interfaces)
            TwoInterfaces();
        else
            fSound.fDevices.clear();
        // The first step tests what the constructor does; the later ones reach the same states
        // through a notice and a rebuild.
        if (!list)
            list = Make();
        else
        {
            // The count is compared with the one before, which makes sure that the two ticks did
            // exactly one rebuild and that the checks below see its result.
            const unsigned long rebuilds = list->GetRebuildCount();
            fSound.NotifyDeviceListChanged();
            list->DoTimerCallback();
            list->DoTimerCallback();
            ASSERT_EQ(list->GetRebuildCount(), rebuilds + 1);
        }
        EXPECT_EQ(list->GetControllers().size(), step.interfaces ? 2u : 0u);
        // Asked for again in each step, since a rebuild may remove the window and leave an earlier
        // pointer dangling.
        NoInterfaceWindow* window = list->GetNoInterfaceWindow();
        if (step.reason == nullptr)
        {
            EXPECT_EQ(window, nullptr) << "the interfaces' windows take its place";
            continue;
        }
        ASSERT_NE(window, nullptr);
        EXPECT_STREQ(NoInterfaceWindow::LineKey(window->GetReason()), step.reason);
        EXPECT_TRUE(window->GetWindow()->IsVisible());
        EXPECT_EQ(list->GetNumMenuBarMenus(), 3u) << "File, Edit and Devices";
        EXPECT_TRUE(Items(list->GetDevicesMenu()).empty());
        EXPECT_EQ(Zorbine::ChainOfCommand::Instance()->GetGopher(),
                  static_cast<Zorbine::RequestHandler*>(list.get()))
            << "the device list's own commands work";
    }

    // Its close box quits the console.
    ASSERT_NE(list->GetNoInterfaceWindow(), nullptr);
    // The last step ended without interfaces, so the window is still there, and it must be the
    // front one for the close box below to be its own.
    ASSERT_NE(FrontWindow(), nullptr);
    CarbonInjectCloseBox(FrontWindow());
    // The injected click waits in the event queue; without this call the window would not see it
    // and fQuits would stay 0.
    CarbonDispatchPendingEvents();
    EXPECT_EQ(fApp.fQuits, 1);
}

// At the start there is no earlier state to fall back on, so a failed discovery is passed to the
// caller. The same error -50 during a later rebuild is shown and tried again instead.
TEST_F(DeviceList, DiscoveryFailureEndsTheStart)
{
    TwoInterfaces();
    fSound.fFailList = -50;
    EXPECT_THROW(Make(), OrvoOSErr);
    fSound.fFailList = 0;
    fSound.fDevices[0].mapi = 0;
    try
    {
        // A try block and not EXPECT_THROW, because the error code is checked too. The line after
        // this one is reached only if the constructor wrongly succeeds.
        VardexApp app(Zorbine::Application::PlatformParameters(), fSound);
        ADD_FAILURE() << "an interface without its driver interface ends the start";
    }
    catch (CnslError const& e)
    {
        EXPECT_EQ(e.fCode, 4);
    }
}

// One interface that fails must not take the others with it. The error is caught per interface,
// shown once, and the interface is dropped from both the controllers and the device list.
TEST_F(DeviceList, ControllerThatCannotBeBuiltIsShownOnceAndLeftOut)
{
    DevTypeRegistry::Instance().Register(2, {.model = [](DeviceInfo const&) -> std::unique_ptr<Device>
                                             { throw std::runtime_error("Zozovoz2 test link"); }});
    TwoInterfaces();
    auto list = Make();
    ASSERT_EQ(list->GetControllers().size(), 1u);
    // Both lists are read with the same index, so a device without a controller must leave the
    // device list too; otherwise later entries would be paired with the wrong interface.
    ASSERT_EQ(list->GetDeviceList().size(), 1u) << "the list keeps the index of its controllers";
    EXPECT_EQ(list->GetDeviceList()[0].fDevType, 10u);
    // Goes through a rebuild in which the same maker throws again, to show that a repeated failure
    // opens no second box.
    list->QueueHwChangedTimer();
    list->DoTimerCallback();
    list->DoTimerCallback();
    EXPECT_EQ(list->GetRebuildCount(), 1u);
    ASSERT_EQ(fBoxes.size(), 1u) << "shown once, not at every rebuild";
    // rfind with start 0 can match only at the beginning, so this checks the general text at the
    // front and leaves open what follows it.
    EXPECT_EQ(fBoxes[0].rfind("An undefined error has occurred.", 0), 0u);
}

// A console window's command is the controller's index times 256 plus the window's index. Ten
// interfaces are used because the digit keys reach only to 9.
TEST_F(DeviceList, DevicesMenuCommandsAndSettings)
{
    fSound.fDevices.clear();
    for (uint32_t i = 0; i < 10; ++i)
        fSound.fDevices.push_back(
            {.id = 30 + i, .uid = kOwn + std::to_string(i), .name = "Orvo Karvomk3", .mapi = 0x1000 + i});
    auto list = Make();
    ASSERT_EQ(list->GetControllers().size(), 10u);
    std::vector<MenuItemSeen> devices = Items(list->GetDevicesMenu());
    ASSERT_EQ(devices.size(), 10u);
    EXPECT_EQ(devices[0], Item("Orvo Karvomk3", 6, 0, '1', 0, true));
    // The ninth controller has index 8, so its first window is command 8 * 256 = 2048 with key
    // '9'.
    EXPECT_EQ(devices[8], Item("Orvo Karvomk3", 6, 8 * 256, '9'));
    EXPECT_EQ(devices[9], Item("Orvo Karvomk3", 6, 9 * 256)) << "a tenth console window has no key";

    // 768 is window 0 of the fourth controller and is accepted. 769 would be its second window,
    // and 2560 belongs to an eleventh controller, so both are refused.
    EXPECT_TRUE(list->CanHandle(Spec{6, 3 * 256}));
    EXPECT_FALSE(list->CanHandle(Spec{6, 3 * 256 + 1})) << "no such window";
    EXPECT_FALSE(list->CanHandle(Spec{6, 10 * 256}));
    EXPECT_TRUE(list->HandleCommand(Spec{6, 3 * 256}));
    EXPECT_EQ(list->GetActiveController(), list->GetControllers()[3].get());
    EXPECT_TRUE(Items(list->GetDevicesMenu())[3].checked);
    EXPECT_FALSE(Items(list->GetDevicesMenu())[0].checked);

    // Window activation makes a listed controller active; deactivation changes nothing.
    list->WindowActivationChanged(list->GetControllers()[5].get(), false);
    EXPECT_EQ(list->GetActiveController(), list->GetControllers()[3].get());
    // Called on the controller and not on the list, so this also checks that the controller passes
    // its activation on.
    list->GetControllers()[5]->WindowActivationChanged(true);
    EXPECT_EQ(list->GetActiveController(), list->GetControllers()[5].get());

    EXPECT_TRUE(list->HandleCommand(Spec{5, 6}));
    // The command number is itself the hold code. Code 6 is the sixth item, so its mark is at
    // index 5.
    EXPECT_EQ(list->GetPeakHoldTime(), 6);
    EXPECT_TRUE(Items(list->GetPeakHoldMenu())[5].checked);
    EXPECT_TRUE(list->HandleCommand(Spec{2, 10}));
    EXPECT_FALSE(list->GetHWFollowsConsole());
    // Separators count as items, which puts "HardwareFollowsConsole" at index 6. It was on by
    // default, and the command switched it off.
    EXPECT_FALSE(Items(list->GetFileMenu())[6].checked);
    EXPECT_TRUE(list->HandleCommand(Spec{1, 8})) << "clear peaks sends the code again";
    EXPECT_EQ(list->GetPeakHoldTime(), 6);
    // The preferences are written when the list is destroyed, so this has to come before they are
    // read below.
    list.reset();

    Zorbine::Preference app(kPrefApp);
    long value = 0;
    EXPECT_TRUE(app.GetNumericProperty(kPrefPeakHoldTime, value));
    EXPECT_EQ(value, 6);
    EXPECT_TRUE(app.GetNumericProperty(kPrefHWFollowsConsole, value));
    EXPECT_EQ(value, 0);
    // The empty string from the fixture has been replaced by a real 0, so settings that were not
    // touched are written out as well.
    EXPECT_TRUE(app.GetNumericProperty(kPrefShowDockMeter, value));
    EXPECT_EQ(value, 0);
    UString active;
    EXPECT_TRUE(app.GetStringProperty(kPrefActiveDevice, active));
    // Index 5 was the last controller made active, and its uid ends in its index.
    EXPECT_EQ(active.utf8_str(), kOwn + "5");
}

// The other half of the round trip: numbers already stored must override the defaults when the
// list is built.
TEST_F(DeviceList, StoredSettingsAreTakenAtStart)
{
    {
        // The inner block ends this object before the list is made, so the two do not have the
        // same preferences open at once.
        Zorbine::Preference app(kPrefApp);
        app.SetNumericProperty(kPrefPeakHoldTime, 9); // outside 1 to 7: used unchanged
        app.SetNumericProperty(kPrefHWFollowsConsole, 0);
        app.SetNumericProperty(kPrefShowDockMeter, 1);
    }
    auto list = Make();
    EXPECT_EQ(list->GetPeakHoldTime(), 9);
    EXPECT_FALSE(list->GetHWFollowsConsole());
    // Code 9 is kept but belongs to no menu item, so the menu shows no mark at all instead of
    // falling back to the default one.
    for (MenuItemSeen const& item : Items(list->GetPeakHoldMenu()))
        EXPECT_FALSE(item.checked) << item;
}

TEST_F(DeviceList, ApplicationJoinsTheListToTheMenuBar)
{
    TwoInterfaces();
    VardexApp app(Zorbine::Application::PlatformParameters(), fSound);
    EXPECT_EQ(app.GetName().utf8_str(), "Vardex FX");
    // 3 menus from the list and 4 from the active controller, joined in one menu bar.
    EXPECT_EQ(app.GetNumMenuBarMenus(), 7u);
    EXPECT_EQ(app.GetNthMenuBarMenu(0).GetMenuID(), app.GetDeviceListManager().GetFileMenu().GetMenuID());
    EXPECT_EQ(app.GetNthMenuBarMenu(2).GetMenuID(), app.GetDeviceListManager().GetDevicesMenu().GetMenuID());
    // Taken before both rebuilds, so a menu that either of them left behind would raise the count.
    const short before = Zorbine::GetMenuList().size();
    app.RebuildMenuBar();
    app.RebuildMenuBar();
    EXPECT_EQ(short(Zorbine::GetMenuList().size()), before) << "a second rebuild leaves no duplicate menus";
    EXPECT_FALSE(app.CanHandle(Spec{2, 11})) << "the application handles no command itself";
}

TEST_F(DeviceList, AReopenRequestBringsTheActiveInterfacesConsoleWindowToTheFront)
{
    TwoInterfaces();
    VardexApp app(Zorbine::Application::PlatformParameters(), fSound);
    DeviceListManager& list = app.GetDeviceListManager();
    // Command 256 is the first window of the second controller. This makes a controller other than
    // the default one active, so the reopen request cannot pass by simply choosing the first.
    ASSERT_TRUE(list.HandleCommand(Spec{6, 1 * 256}));
    DeviceController* active = list.GetActiveController();
    ASSERT_EQ(active, list.GetControllers()[1].get());
    int served = 0;
    app.SetReopenListener([&] { ++served; });
    // The first window described is the console window; the empty check keeps the index valid if
    // there is none.
    auto consoleWindowActive = [active]
    {
        std::vector<WindowDescription> windows;
        active->GetWindowDescriptionList(windows);
        return !windows.empty() && windows[0].fActive;
    };
    // Choosing the window above has made it active. Taking the command chain away from it makes
    // sure that the check at the end sees the effect of the reopen request.
    Zorbine::ChainOfCommand::Instance()->SetGopher(&list); // another window in front
    ASSERT_FALSE(consoleWindowActive());

    // As the running console gets it from a second start, through the application's events.
    ASSERT_EQ(CarbonPostAppleEvent(kCoreEventClass, kAEReopenApplication), noErr);
    // Posting only queues the event, and the handler runs here. The count of 1 shows that it was
    // served once.
    CarbonDispatchPendingEvents();
    EXPECT_EQ(served, 1);
    EXPECT_TRUE(consoleWindowActive());
    // Bringing the window forward must not change which interface is active.
    EXPECT_EQ(list.GetActiveController(), active);
}

// Fixes the number, order and spelling of the keys. A changed spelling would leave a setting
// stored under the old key unread.
TEST(Constants, PreferenceKeysAndNames)
{
    EXPECT_EQ(kNumPrefKeys, 124u);
    EXPECT_EQ(kAllPrefKeys[0]->utf8_str(), "App");
    EXPECT_EQ(kAllPrefKeys[29]->utf8_str(), "numElements");
    EXPECT_EQ(kPrefNumElements.utf8_str(), "numElements");
    EXPECT_EQ(kAllPrefKeys[123]->utf8_str(), "OSCCurrentPage");
    EXPECT_EQ(kPrefBusNames.utf8_str(), "BusNames");
    EXPECT_EQ(gAppName.utf8_str(), "Vardex FX");
    EXPECT_EQ(gOrvoFolder.utf8_str(), "Orvo");
    // Compares every pair once, with j starting after i. Two equal keys would make two settings
    // overwrite each other.
    for (size_t i = 0; i < kNumPrefKeys; ++i)
        for (size_t j = i + 1; j < kNumPrefKeys; ++j)
            EXPECT_FALSE(*kAllPrefKeys[i] == *kAllPrefKeys[j]) << i << " and " << j;
}

// An interface holds two things about a client: the served endpoint and the remembered name.
// Losing the network drops the endpoint but keeps the name, while letting the client go or losing
// it to another interface drops both.
TEST_F(DeviceList, ATouchOSCClientIsServedByOneInterfaceAndTakenAgainByNameWhenItReturns)
{
    TwoInterfaces();
    auto list = Make();
    ASSERT_EQ(2u, list->GetControllers().size());
    DeviceController& first = *list->GetControllers()[0];
    DeviceController& second = *list->GetControllers()[1];
    IpEndpointName pad(10, 0, 0, 5, 9000);
    IpEndpointName phone(10, 0, 0, 6, 9000);
    // The printer takes index 0 but is left out of the menu, so the one item shown has command 1.
    // The command is the place in the discovered list and not the place in the menu.
    OSCZeroConf::Instance()->SetClientList(
        {{U8("Printer"), U8("host"), phone}, {U8("iPad (TouchOSC)"), U8("pad.local"), pad}});
    EXPECT_EQ(Items(first.GetOSCClientsMenu()), (std::vector<MenuItemSeen>{Item("iPad (TouchOSC)", 11, 1)}))
        << "only TouchOSC clients are offered, under their index in the discovered list";

    // False is the normal answer for this group even though the choice has been carried out, as
    // the next checks show.
    EXPECT_FALSE(first.HandleCommand(Spec{11, 1}));
    EXPECT_NE(nullptr, first.GetOSCServer()->ResolveIpEndpoint(pad));
    EXPECT_EQ(1u, first.GetOSCClientNameList().GetList().size());
    EXPECT_EQ(Items(first.GetOSCClientsMenu()),
              (std::vector<MenuItemSeen>{Item("iPad (TouchOSC)", 11, 1, 0, 0, true)}));

    // The second interface takes it away; the first forgets it.
    second.HandleCommand(Spec{11, 1});
    // No endpoint is found any more, so two interfaces cannot serve the same client at once.
    EXPECT_EQ(nullptr, first.GetOSCServer()->ResolveIpEndpoint(pad));
    EXPECT_TRUE(first.GetOSCClientNameList().GetList().empty());
    EXPECT_NE(nullptr, second.GetOSCServer()->ResolveIpEndpoint(pad));
    EXPECT_EQ(Items(first.GetOSCClientsMenu()), (std::vector<MenuItemSeen>{Item("iPad (TouchOSC)", 11, 1)}));

    // It leaves the network and comes back at another address: the second takes it again by name.
    OSCZeroConf::Instance()->SetClientList({});
    // An empty discovery list counts as the client having left, and the endpoint is dropped
    // without any command.
    EXPECT_EQ(nullptr, second.GetOSCServer()->ResolveIpEndpoint(pad));
    EXPECT_EQ(1u, second.GetOSCClientNameList().GetList().size()) << "still remembered";
    IpEndpointName moved(10, 0, 0, 7, 9000);
    OSCZeroConf::Instance()->SetClientList({{U8("iPad (TouchOSC)"), U8("pad.local"), moved}});
    EXPECT_NE(nullptr, second.GetOSCServer()->ResolveIpEndpoint(moved));
    // The first interface lost the name when the client was taken from it, so it does not claim
    // the client at the new address.
    EXPECT_EQ(nullptr, first.GetOSCServer()->ResolveIpEndpoint(moved));

    // Choosing it again where it is served lets it go.
    second.HandleCommand(Spec{11, 0});
    // The new list holds the client alone, so its command is now 0 where it was 1 before. Since it
    // was already served here, the choice works as a switch and turns it off.
    EXPECT_EQ(nullptr, second.GetOSCServer()->ResolveIpEndpoint(moved));
    EXPECT_TRUE(second.GetOSCClientNameList().GetList().empty());
    second.HandleCommand(Spec{11, 5}); // beyond the list: nothing
    // The discovery object is shared by the whole process; emptying it keeps this client from
    // turning up in later tests.
    OSCZeroConf::Instance()->SetClientList({});
}
