// One interface's configurations through its controller, on a real model and the real store in a
// scratch application-support folder: the Configurations menu and window title, loading, saving,
// creating and deleting, import and export through the dialogs, and the OSC client name list.
#include "ShellRig.h"

#include "config/ConfigManager.h"
#include "controls/ConfigPopups.h"
#include "controls/ConsolePopups.h"
#include "controller/VardexConstants.h"

#include "model/UndoListManager.h"
#include "model/Value.h"

#include "Carbon/DialogScript.h"
#include "Prefs/Preference.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/ScratchDir.h"
#include "support/TestPaths.h"

namespace
{
using Spec = Zorbine::CommandSpecifier;

// Runs each test on a real controller and store whose files go to a scratch folder. The store's
// shared state, its notice handler and the dialog script outlive a single test, so SetUp resets or
// replaces them and TearDown does so again. Helpers build a controller, read its title and compose
// the expected menu.
class ControllerConfig : public ShellRig
{
protected:
    void SetUp() override
    {
        ShellRig::SetUp();
        // The last argument makes setenv replace a value inherited from the environment; without
        // it the tests could write to the configurations folder already in use.
        setenv("XDG_DATA_HOME", fScratch.Path().c_str(), 1);
        ConfigManager::ResetSharedState();
        // The handler captures this fixture, so TearDown has to put the previous one back before
        // the object is destroyed. Messages land in fNotices, where a test can check that a
        // failure was reported or that nothing was.
        fOldNotice =
            ConfigManager::SetUserNotice([this](UString const& t) { fNotices.push_back(t.utf8_str()); });
        CarbonResetDialogScript();
    }
    void TearDown() override
    {
        ConfigManager::SetUserNotice(fOldNotice);
        ConfigManager::ResetSharedState();
        CarbonResetDialogScript();
        ShellRig::TearDown();
    }
    // Each controller gets the same UID, "uid-k", whatever its model. The preference test builds
    // its set name from that UID, so the two must change together.
    std::unique_ptr<DeviceController> Make(DevType type = 10, const char* name = "Orvo Karvomk3")
    {
        return std::make_unique<DeviceController>(nullptr, nullptr, nullptr, Info(type, name, "uid-k"));
    }
    // The cast is unchecked: it holds only while the controllers of this rig have a
    // HeadlessWindowManager.
    static std::string Title(DeviceController& c)
    {
        return static_cast<HeadlessWindowManager*>(c.GetWindowManager())->fTitle.utf8_str();
    }
    // The value belongs to the controller's device, so the pointer must not be used after the
    // controller has gone. Tests use it as a setting they can move to make a configuration
    // modified.
    static Value* Trim(DeviceController& c) { return c.GetDevice()->GetInputChannelValueByName(0, 0, 2); }
    // The fixed top of the Configurations menu, eight entries with the separators. Each command is
    // a pair of 7 and an item number, the same pair the tests pass to HandleCommand: Save is {7,
    // 3}, Import {7, 5}, Export {7, 6}.
    std::vector<MenuItemSeen> Head() const
    {
        return {Item("CreateNew", 7, 0, 'N'),
                Item("Save", 7, 3, 'S'),
                Item("SaveTo", 7, 4, 'S', 1),
                Item("Delete", 7, 7),
                Separator(),
                Item("Import", 7, 5),
                Item("Export", 7, 6),
                Separator()};
    }
    // Appends the configurations expected below the fixed entries. They are numbered from 32 in
    // menu order, so Menu({}) is the menu of a store with nothing to list.
    std::vector<MenuItemSeen> Menu(std::vector<MenuItemSeen> tail) const
    {
        std::vector<MenuItemSeen> all = Head();
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    }

    testsupport::ScratchDir fScratch{"controllerconfig"};
    std::vector<std::string> fNotices;
    // What SetUserNotice returned in SetUp, kept only to be handed back in TearDown.
    ConfigManager::UserNotice fOldNotice;
};
} // namespace

// One controller goes through create, edit, save, load and delete. Every stage starts from the
// state the previous one left, so the blocks cannot be reordered.
TEST_F(ControllerConfig, MenuTitleAndCurrentConfigurationFollowEveryOperation)
{
    auto c = Make();
    EXPECT_EQ(Menu({}), Items(c->GetConfigMenu()));
    EXPECT_EQ("Orvo Karvomk3", Title(*c));

    // Creating also makes the new configuration current, with no load in between: the check mark
    // and the title suffix appear at once.
    c->CreateNewConfig(UString("Live", UString::kOneByteEncoding));
    // Kept as a copy, because the save further down replaces the identifier and the two are
    // compared.
    const Zorbine::UUIDObj live = c->GetCurrentConfig();
    ASSERT_FALSE(live.IsClear());
    EXPECT_EQ(Menu({Item("Live", 7, 32, 0, 0, true)}), Items(c->GetConfigMenu()));
    EXPECT_EQ("Orvo Karvomk3 - Live", Title(*c));

    // A change marks the configuration modified.
    Value* trim = Trim(*c);
    ASSERT_NE(nullptr, trim);
    // The step is relative to the present value, so the test does not depend on the model's
    // default.
    trim->SetUIControlValue(trim->GetUIControlValue() + 1, 0, nullptr);
    EXPECT_TRUE(c->GetModified());
    EXPECT_EQ(Menu({Item("*Live", 7, 32, 0, 0, true)}), Items(c->GetConfigMenu()));
    EXPECT_EQ("Orvo Karvomk3 - *Live", Title(*c));
    // Read after the edit and before the save, so this is the value the save stores and the later
    // load has to bring back.
    const float saved = trim->GetHardwareValue();

    // Save: a new identifier, followed by the controller; the check mark stays.
    EXPECT_TRUE(c->HandleCommand(Spec{7, 3}));
    EXPECT_FALSE(c->GetCurrentConfig() == live);
    EXPECT_FALSE(c->GetModified());
    EXPECT_EQ(Menu({Item("Live", 7, 32, 0, 0, true)}), Items(c->GetConfigMenu()));

    // Loading from the menu puts the saved state back inside one named undo step.
    c->GetUndoManager()->EndRecording();
    // Moves the value away from the saved one; otherwise the comparison after the load would hold
    // even if nothing was loaded.
    trim->SetUIControlValue(trim->GetUIControlValue() + 1, 0, nullptr);
    // Ends the edit's own undo step before the load, so that the step named in the undo menu is
    // the load's alone.
    c->GetUndoManager()->EndRecording();
    EXPECT_TRUE(c->HandleCommand(Spec{7, 32}));
    EXPECT_EQ(saved, trim->GetHardwareValue());
    UString undo, redo;
    c->GetUndoManager()->GetMenuStrings(undo, redo);
    EXPECT_EQ("LoadConfiguration 'Live'", undo.utf8_str());
    EXPECT_FALSE(c->HandleCommand(Spec{7, 33})) << "an item the menu does not list";

    // Deleting the current configuration clears it and keeps the modified flag.
    trim->SetUIControlValue(trim->GetUIControlValue() + 1, 0, nullptr);
    ASSERT_TRUE(c->GetModified());
    // Deletion goes by identifier. The present settings stay as they are but no longer belong to a
    // stored configuration, which is why the title loses its suffix while the modified flag
    // remains.
    c->DeleteConfigByUUID(c->GetCurrentConfig());
    EXPECT_TRUE(c->GetCurrentConfig().IsClear());
    EXPECT_TRUE(c->GetModified());
    EXPECT_EQ(Menu({}), Items(c->GetConfigMenu()));
    EXPECT_EQ("Orvo Karvomk3", Title(*c));
    EXPECT_FALSE(c->HandleCommand(Spec{7, 3})) << "nothing current to save";
    EXPECT_TRUE(fNotices.empty());
}

TEST_F(ControllerConfig, TwoModelsShareOneFileAndEachListsItsOwn)
{
    auto k = Make(10, "Orvo Karvomk3");
    auto z = Make(2, "Orvo Zozovoz2");
    k->CreateNewConfig(UString("K", UString::kOneByteEncoding));
    z->CreateNewConfig(UString("Z", UString::kOneByteEncoding));
    // This controller last built its menu before the other one added "Z". Rebuilding it now shows
    // that the entry is filtered out by model, not merely missing from an old menu.
    k->RebuildConfigMenu();
    EXPECT_EQ(Menu({Item("K", 7, 32, 0, 0, true)}), Items(k->GetConfigMenu()));
    EXPECT_EQ(Menu({Item("Z", 7, 32, 0, 0, true)}), Items(z->GetConfigMenu()));
    // GetConfigNames does not filter by model, so it returns both entries, while each menu above
    // lists one.
    std::vector<ConfigID> all;
    k->GetConfigNames(all);
    EXPECT_EQ(2u, all.size());
    const std::string file = fScratch.Path() + "/Orvo/Vardex FX/VardexConfigurations.xml";
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search includes the closing tag because a bare "K" would also match the device name
    // "Orvo Karvomk3".
    EXPECT_NE(std::string::npos, text.find(">K</TEXT>"));
    EXPECT_NE(std::string::npos, text.find(">Z</TEXT>"));
}

// A failed save must leave the current identifier and the modified flag untouched, so that the
// user's change still counts as unsaved. Both ways of saving are tried.
TEST_F(ControllerConfig, ASaveThatCannotBeWrittenIsReportedAndSettlesNothing)
{
    auto c = Make();
    c->CreateNewConfig(UString("Live", UString::kOneByteEncoding));
    const Zorbine::UUIDObj live = c->GetCurrentConfig();
    Value* trim = Trim(*c);
    trim->SetUIControlValue(trim->GetUIControlValue() + 1, 0, nullptr);
    // A folder where the file should be: the replacement cannot be renamed into place.
    const std::string file = fScratch.Path() + "/Orvo/Vardex FX/VardexConfigurations.xml";
    std::filesystem::remove(file);
    // The child folder keeps the obstacle from being empty, so removing that path as if it were a
    // file or an empty folder fails too.
    std::filesystem::create_directories(file + "/blocker");

    EXPECT_FALSE(c->HandleCommand(Spec{7, 3}));
    EXPECT_TRUE(c->GetCurrentConfig() == live) << "the controller does not follow a save that failed";
    EXPECT_TRUE(c->GetModified());
    ASSERT_EQ(1u, fNotices.size());
    EXPECT_NE(std::string::npos, fNotices[0].find("could not be saved")) << fNotices[0];
    // No result is checked for this call, so the flag and the identifier after it are the evidence
    // that nothing was settled.
    c->SaveToConfigByUUID(live);
    EXPECT_TRUE(c->GetModified());
    EXPECT_TRUE(c->GetCurrentConfig() == live);
}

TEST_F(ControllerConfig, ExportAndImportGoThroughTheDialogsAndTheExportIsNotEmptiedAfterwards)
{
    auto c = Make();
    c->CreateNewConfig(UString("Live", UString::kOneByteEncoding));

    CarbonFileDialogAnswer save;
    save.folder = fScratch.Path();
    save.names = {"All.xml"};
    // One scripted answer serves one dialog, so it has to be queued before the command that opens
    // the dialog.
    CarbonScriptFileDialog(save);
    EXPECT_TRUE(c->HandleCommand(Spec{7, 6}));
    const std::string exported = fScratch.Path() + "/All.xml";
    ASSERT_TRUE(std::filesystem::exists(exported));
    // Checking that the file exists would not be enough, since a file emptied after the export
    // also exists.
    EXPECT_GT(std::filesystem::file_size(exported), 100u) << "the dialog's own stream did not replace it";

    // The open dialog offers the three kinds of file the store imports.
    for (const char* name : {"a.Vcfg", "b.fwvx"})
        std::ofstream(fScratch.Path() + "/" + name) << "x";

    // Importing the export again adds nothing; an export of an earlier state adds a numbered copy.
    CarbonFileDialogAnswer open;
    // The same answer is queued twice below, once for each import.
    open.folder = fScratch.Path();
    open.names = {"All.xml"};
    CarbonScriptFileDialog(open);
    EXPECT_TRUE(c->HandleCommand(Spec{7, 5}));
    std::vector<ConfigID> list;
    c->GetConfigNamesFilteredByDevice(list);
    EXPECT_EQ(1u, list.size());
    // Saving gives the current configuration a new identifier, so the exported file now holds an
    // earlier state. The next import therefore adds "Live (1)" as item 33 and leaves "Live"
    // current at 32.
    c->HandleCommand(Spec{7, 3});
    CarbonScriptFileDialog(open);
    c->HandleCommand(Spec{7, 5});
    EXPECT_EQ(Menu({Item("Live", 7, 32, 0, 0, true), Item("Live (1)", 7, 33)}), Items(c->GetConfigMenu()));

    // Cancelled dialogs change nothing.
    EXPECT_TRUE(c->HandleCommand(Spec{7, 5}));
    // With no scripted answer left, the dialog counts as cancelled. The command still returns
    // true, because it was handled.
    EXPECT_TRUE(c->HandleCommand(Spec{7, 6}));
    c->GetConfigNamesFilteredByDevice(list);
    // The vector still held one entry from the earlier call. A result of 2 and not 1 + 2 = 3 shows
    // that the getter replaces the contents instead of appending.
    EXPECT_EQ(2u, list.size());
    // Guards the indexing below. Dialogs are listed in the order they were shown: 0 is the export
    // and 1 the first import.
    ASSERT_GE(CarbonShownFileDialogs().size(), 3u);
    EXPECT_TRUE(CarbonShownFileDialogs()[0].save);
    EXPECT_FALSE(CarbonShownFileDialogs()[1].save);
    std::vector<std::string> const& shown = CarbonShownFileDialogs()[1].shown;
    for (const char* offered : {"a.Vcfg", "b.fwvx", "All.xml"})
        EXPECT_NE(shown.end(), std::find(shown.begin(), shown.end(), offered)) << offered;
    EXPECT_TRUE(fNotices.empty());
}

namespace
{
// A model with two factory configurations, one of them for another model.
class FactoryDevice : public DeviceZozovoz2
{
public:
    explicit FactoryDevice(DeviceInfo const& info) : DeviceZozovoz2(info) {}
    // Appends to the list. The last field of each entry is the device type it is for: 2 is this
    // model, 10 the Karvomk3.
    void GetStaticConfigurationNames(std::vector<ConfigID>& list) override
    {
        list.push_back(ConfigID{UString("Factory", UString::kOneByteEncoding), kFactory, 2});
        list.push_back(ConfigID{UString("Foreign", UString::kOneByteEncoding), kForeign, 10});
    }
    // Only records the identifier and reports success. No value changes, so the test can tell that
    // the request reached the model without depending on any settings.
    bool LoadConfigManagerStaticConfiguration(Zorbine::UUIDObj const& id) override
    {
        fLoaded.push_back(id);
        return true;
    }
    // The two identifiers differ in their first byte alone, so a comparison has to take in that
    // byte to tell them apart.
    static inline const Zorbine::UUIDObj kFactory{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static inline const Zorbine::UUIDObj kForeign{9, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<Zorbine::UUIDObj> fLoaded;
};
} // namespace

TEST_F(ControllerConfig, AFactoryConfigurationIsListedFirstAndLoadingItClearsTheCurrentOne)
{
    // Must come before Make: the controller gets its device from this registration, and the cast
    // to FactoryDevice below is valid only because of it.
    DevTypeRegistry::Instance().Register(2, Parts([](DeviceInfo const& i) -> std::unique_ptr<Device>
                                                  { return std::make_unique<FactoryDevice>(i); }));
    auto c = Make(2, "Orvo Zozovoz2");
    auto& model = static_cast<FactoryDevice&>(*c->GetDevice());
    std::vector<ConfigID> mine;
    c->GetStaticConfigNamesFilteredByDevice(mine);
    // "Foreign" is for type 10 and this controller is type 2, so the filtered list keeps one entry
    // of two.
    ASSERT_EQ(1u, mine.size());
    EXPECT_EQ("Factory", mine[0].name.utf8_str());

    c->CreateNewConfig(UString("Live", UString::kOneByteEncoding));
    // The menu shows both factory entries, unlike the filtered list. They take 32 and 33, the
    // separator takes no number, and the user's first configuration moves from 32 to 34.
    EXPECT_EQ(
        Menu({Item("Factory", 7, 32), Item("Foreign", 7, 33), Separator(), Item("Live", 7, 34, 0, 0, true)}),
        Items(c->GetConfigMenu()));
    EXPECT_TRUE(c->CanHandle(Spec{7, 3}));

    EXPECT_TRUE(c->HandleCommand(Spec{7, 32}));
    EXPECT_EQ(std::vector<Zorbine::UUIDObj>{FactoryDevice::kFactory}, model.fLoaded);
    EXPECT_TRUE(c->GetCurrentConfig().IsClear());
    EXPECT_EQ("Orvo Zozovoz2", Title(*c));
    EXPECT_FALSE(c->CanHandle(Spec{7, 3})) << "Save is disabled with no user configuration current";
    EXPECT_TRUE(c->GetUndoManager()->GetRecording()) << "the step stays open for its timer";
    // Ends by hand the step that was left open for the timer.
    c->GetUndoManager()->EndRecording();
}

TEST_F(ControllerConfig, TheOSCClientNamesLiveInTheInterfacesOwnPreferenceSet)
{
    // The name is the UID given by Make followed by "_OSCClients"; with another name the
    // controller would not find these entries.
    const UString set("uid-k_OSCClients", UString::kOneByteEncoding);
    {
        Zorbine::Preference prefs(set);
        prefs.SetNumericProperty(kPrefNumElements, 2);
        prefs.SetStringProperty(UString("0", UString::kOneByteEncoding),
                                UString("Pad", UString::kOneByteEncoding));
        prefs.SetStringProperty(UString("1", UString::kOneByteEncoding),
                                UString("Desk", UString::kOneByteEncoding));
    }
    {
        auto c = Make();
        ASSERT_EQ(2u, c->GetOSCClientNameList().GetList().size());
        // Stored as "Pad", "Desk" but listed with "Desk" first: the names are sorted when they are
        // loaded, whatever their stored order.
        EXPECT_EQ("Desk", c->GetOSCClientNameList().GetList()[0].utf8_str());
        // Removes "Desk" from the list in memory. The controller is destroyed at the end of this
        // block, and that writes the list back, so the preferences are read only after it.
        c->RemoveOSCClient(IpEndpointName(10, 0, 0, 1, 9000), OSC::kEndpointUDP,
                           UString("Desk", UString::kOneByteEncoding));
    }
    Zorbine::Preference prefs(set);
    long count = 0;
    EXPECT_TRUE(prefs.GetNumericProperty(kPrefNumElements, count));
    EXPECT_EQ(1, count) << "saved when the controller goes";
    UString first;
    EXPECT_TRUE(prefs.GetStringProperty(UString("0", UString::kOneByteEncoding), first));
    // In the sorted list "Pad" was at index 1; with "Desk" gone it moves to 0 and is stored under
    // key "0".
    EXPECT_EQ("Pad", first.utf8_str());
}

TEST(OSCClientNames, SortedWithoutDuplicatesAndStoredByIndex)
{
    struct Step
    {
        bool add;
        const char* name;
        std::vector<std::string> after;
    };
    // The steps run on one list, so each expected result builds on the row before. "c" falls
    // between "b" and "m": a removal that took the first name not less than it would drop "m". For
    // "z" no such name exists.
    const Step steps[] = {
        {.add = true, .name = "m", .after = {"m"}},
        {.add = true, .name = "b", .after = {"b", "m"}},
        {.add = true, .name = "m", .after = {"b", "m"}},
        {.add = false, .name = "c", .after = {"b", "m"}}, // absent, a greater name follows
        {.add = false, .name = "z", .after = {"b", "m"}},
        {.add = false, .name = "b", .after = {"m"}},
    };
    DeviceController::OSCClientNameList list;
    for (Step const& s : steps)
    {
        UString name(s.name, UString::kOneByteEncoding);
        if (s.add)
            list.AddToList(name);
        else
            list.RemoveFromList(name);
        std::vector<std::string> seen;
        for (UString const& n : list.GetList())
            seen.push_back(n.utf8_str());
        EXPECT_EQ(s.after, seen) << (s.add ? "add " : "remove ") << s.name;
    }

    const UString set("uid-x_OSCClients", UString::kOneByteEncoding);
    DeviceController::OSCClientNameList five;
    for (const char* n : {"a", "b", "c", "d", "e"})
        five.AddToList(UString(n, UString::kOneByteEncoding));
    // Writes the keys "0" to "4" and a count of 5. The shorter list saved next overwrites "0", "1"
    // and the count, leaving "2" to "4" behind.
    five.SaveToPreferences(set);
    DeviceController::OSCClientNameList two;
    two.AddToList(UString("x", UString::kOneByteEncoding));
    two.AddToList(UString("y", UString::kOneByteEncoding));
    two.SaveToPreferences(set);
    {
        Zorbine::Preference prefs(set);
        long count = 0;
        EXPECT_TRUE(prefs.GetNumericProperty(kPrefNumElements, count));
        EXPECT_EQ(2, count);
        UString left;
        EXPECT_TRUE(prefs.GetStringProperty(UString("4", UString::kOneByteEncoding), left));
        EXPECT_EQ("e", left.utf8_str()) << "keys beyond the count stay";
    }
    // The loader has to stop at the stored count: reading on to the leftover keys would bring back
    // "c", "d" and "e".
    DeviceController::OSCClientNameList loaded;
    loaded.LoadFromPreferences(set);
    ASSERT_EQ(2u, loaded.GetList().size());
    EXPECT_EQ("x", loaded.GetList()[0].utf8_str());
    EXPECT_EQ("y", loaded.GetList()[1].utf8_str());
}

// The configuration pop-ups on the real controller and store: a name typed into the create pop-up
// becomes a configuration, the save pop-up stores the present state into the one chosen from its
// list, and the delete pop-up removes it.
TEST_F(ControllerConfig, ThePopUpsCreateSaveAndDeleteThroughTheStore)
{
    // Stands in for the owner of the pop-ups and notes the button each one reports, in order.
    struct Answers : PopupWindowClient
    {
        void PopupWindowButtonClicked(PopupWindow*, ePopupWindowButton button) override
        {
            fSeen.push_back(button);
        }
        std::vector<int> fSeen;
    } answers;
    CFStringRef skin = CFStringCreateWithCString(nullptr, testsupport::BuildPath(VARDEX_SKIN_DIR).c_str(),
                                                 kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(skin);
    CFRelease(skin);
    auto c = Make();
    Zorbine::View console;
    // Asks the controller again on every call, so each check sees the list as it is at that
    // moment.
    const auto names = [&]
    {
        std::vector<ConfigID> list;
        c->GetConfigNamesFilteredByDevice(list);
        std::vector<std::string> out;
        for (ConfigID const& id : list)
            out.push_back(id.name.utf8_str());
        return out;
    };

    // The parent view, the client and the controller are declared before the pop-ups, so they are
    // destroyed after them.
    CreateNewPopup create(&console, &answers);
    create.Open(c.get());
    create.Field().SetText(UString("Live", UString::kOneByteEncoding));
    create.OSButtonClicked(&create.OKButton(), 0);
    EXPECT_EQ(std::vector<std::string>{"Live"}, names());
    const Zorbine::UUIDObj live = c->GetCurrentConfig();
    ASSERT_FALSE(live.IsClear());

    Value* trim = Trim(*c);
    ASSERT_NE(nullptr, trim);
    trim->SetUIControlValue(trim->GetUIControlValue() + 1, 0, nullptr);
    // Read before the save, as the value that loading must restore after the next edit.
    const float changed = trim->GetHardwareValue();
    SaveToPopup save(&console, &answers);
    save.Open(c.get());
    save.ConfigListMenuSelectionMade(&save.Menu(), live);
    save.OSButtonClicked(&save.OKButton(), 0);
    EXPECT_FALSE(c->GetModified());
    trim->SetUIControlValue(trim->GetUIControlValue() + 1, 0, nullptr);
    EXPECT_TRUE(c->HandleCommand(Zorbine::CommandSpecifier{7, 32}));
    EXPECT_EQ(changed, trim->GetHardwareValue()) << "the saved state loads back";

    DeletePopup remove(&console, &answers);
    remove.Open(c.get());
    // Asks for the current identifier again instead of using live, since a save can replace it.
    remove.ConfigListMenuSelectionMade(&remove.Menu(), c->GetCurrentConfig());
    remove.OSButtonClicked(&remove.OKButton(), 0);
    EXPECT_TRUE(names().empty());
    // One answer from each of the three pop-ups. The extra parentheses keep the macro from
    // splitting the braced list at its commas.
    EXPECT_EQ((std::vector<int>{0, 0, 0}), answers.fSeen);
    EXPECT_TRUE(fNotices.empty());
}

// A USB console's pop-ups on the real controller and store: the console opens them on request, a
// name typed into the create pop-up becomes a configuration, and the load-defaults pop-up loads the
// one chosen from its list back; each answer lifts the console's fader.
TEST_F(ControllerConfig, AConsolesPopUpsCreateAndLoadDefaultsThroughTheStore)
{
    CFStringRef skin = CFStringCreateWithCString(nullptr, testsupport::BuildPath(VARDEX_SKIN_DIR).c_str(),
                                                 kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(skin);
    CFRelease(skin);
    auto c = Make();
    Zorbine::View console;
    console.SetDimensions(1000, 600);
    ConsolePopups popups(&console, ConsoleFamily::kUSB);

    popups.OpenModalPopup(kCreateNewPopup, c.get());
    EXPECT_TRUE(popups.InModalState());
    // Popup returns a general type. The cast also checks that the request opened the expected kind
    // of pop-up.
    auto* create = dynamic_cast<CreateNewPopup*>(popups.Popup(kCreateNewPopup));
    ASSERT_NE(nullptr, create);
    create->Field().SetText(UString("Live", UString::kOneByteEncoding));
    // Answers through the text field's input filter this time, not the OK button. This call alone
    // has to create the configuration and end the modal state.
    create->FilterTextEditDoTextInput(&create->Field(), UString(), 0, 13);
    EXPECT_FALSE(popups.InModalState());
    const Zorbine::UUIDObj live = c->GetCurrentConfig();
    ASSERT_FALSE(live.IsClear());

    Value* trim = Trim(*c);
    ASSERT_NE(nullptr, trim);
    const float stored = trim->GetHardwareValue();
    trim->SetUIControlValue(trim->GetUIControlValue() + 1, 0, nullptr);
    // Makes sure the edit really moved the value; otherwise the final comparison would pass
    // without any load.
    ASSERT_NE(stored, trim->GetHardwareValue());
    popups.OpenModalPopup(kLoadDefaultsPopup, c.get());
    auto* defaults = dynamic_cast<LoadDefaultsPopup*>(popups.Popup(kLoadDefaultsPopup));
    ASSERT_NE(nullptr, defaults);
    defaults->ConfigListMenuSelectionMade(&defaults->Menu(), live);
    defaults->OSButtonClicked(&defaults->OKButton(), 0);
    EXPECT_FALSE(popups.InModalState());
    EXPECT_EQ(stored, trim->GetHardwareValue()) << "the chosen configuration loads back";
    // Loading does not change the identifier, and nothing was saved since the creation, so live is
    // still the current one.
    EXPECT_EQ(live, c->GetCurrentConfig());
    EXPECT_TRUE(fNotices.empty());
}
