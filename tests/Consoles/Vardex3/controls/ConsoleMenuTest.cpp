// The monitor-format, early-reflections and talkback-input menus on a real effects interface model
// (the Karvo: formats 1 to 4 and 6, each enabling its own outputs), and the configuration and
// hardware-preset lists of the pop-ups: items, current items, stepping, what a choice writes or
// reports, and what the views draw.
#include "ControlsTestKit.h"

#include "controls/ConsoleMenus.h"

#include "model/DeviceFXModels.h"

#include <Carbon/CarbonBackend.h>
#include <Carbon/Menus.h>

using namespace ControlsTest;

namespace
{

// A link of mono strips, every one enabled.
class MonoLink : public StandInCoreDevice
{
public:
    MonoLink(unsigned long inputs, unsigned long outputs) : StandInCoreDevice(inputs, outputs)
    {
        fInputs.RefreshEnabledMaps();
        fOutputs.RefreshEnabledMaps();
    }
};

// A Karvo model on a link of its own channel counts, every strip enabled.
class KarvoRig
{
public:
    KarvoRig()
    {
        DeviceInfo info;
        info.fDevType = 10;
        fModel = CreateDeviceFXModel(info);
        fLink = std::make_unique<MonoLink>(fModel->GetNumInputChannels(), fModel->GetNumOutputChannels());
        fModel->SetCoreDevice(fLink.get());
    }
    ~KarvoRig()
    {
        if (fModel != nullptr)
            fModel->SetCoreDevice(nullptr);
    }

    Value* Enable(unsigned long pair) { return fModel->GetOutputChannelValueByName(2 * pair, 13, 1); }
    // The pairs' master-fader enables as a string of 0 and 1.
    std::string Enables()
    {
        std::string out;
        for (unsigned long p = 0; p < fModel->GetNumOutputChannels() / 2; ++p)
            out += Enable(p) != nullptr && Enable(p)->GetUIControlValue() != 0 ? '1' : '0';
        return out;
    }
    void SetEnables(std::string const& bits)
    {
        for (unsigned long p = 0; p < bits.size(); ++p)
            Enable(p)->SetUIControlValue(bits[p] == '1' ? 1.0f : 0.0f, 0, nullptr);
    }

    std::unique_ptr<DeviceFX> fModel;
    std::unique_ptr<MonoLink> fLink;
};

class ConsoleMenuFixture : public ControlsFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen)) << "pop-ups must stay offscreen here";
        ControlsFixture::SetUp();
    }
    void TearDown() override { CarbonMenuClearPopUpScript(); }

    template <class MenuView> Log Drawn(MenuView& menu, bool enabled = true)
    {
        RecordingCanvas canvas;
        menu.Enable(enabled);
        menu.Draw(canvas);
        return canvas.fOps;
    }
};

} // namespace

TEST_F(ConsoleMenuFixture, MonitorFormatsFollowTheMasterFaderEnables)
{
    KarvoRig rig;
    ASSERT_GE(rig.fModel->GetNumOutputChannels(), 10u);
    rig.SetEnables(std::string(rig.fModel->GetNumOutputChannels() / 2, '0'));
    MonitorMenu menu;
    menu.Connect(rig.fModel.get());
    // No format leaves every pair off; line and phones are not offered by this model.
    EXPECT_EQ((Log{"MainOuts = 1", "Stereo = 2", "Quad = 3", "5.1 = 4", "7.1 = 6"}), Items(menu));
    EXPECT_EQ("Custom", menu.ShownText().utf8_str());

    // A choice writes every pair's enable and then matches it.
    menu.ItemSelected(&menu, 1, 1);
    EXPECT_EQ("1" + std::string(rig.fModel->GetNumOutputChannels() / 2 - 1, '0'), rig.Enables());
    EXPECT_EQ("MainOuts", menu.ShownText().utf8_str());
    EXPECT_EQ("MainOuts = 1 *", Items(menu).front());

    // A change from elsewhere is followed: pairs 1 to 3 are the 5.1 outputs 2 to 7.
    rig.SetEnables("0111");
    EXPECT_EQ("5.1", menu.ShownText().utf8_str());
    EXPECT_EQ("5.1 = 4 *", Items(menu)[3]);

    // A value outside the options only clears the selection.
    menu.ItemSelected(&menu, 1, 9);
    EXPECT_EQ("Custom", menu.ShownText().utf8_str());
    EXPECT_EQ("0111", rig.Enables().substr(0, 4));

    // Drawn: the short picture, dimmed when disabled, the text in the short rectangle.
    EXPECT_EQ((Log{"alpha 0.6", "image MenuShort 0,0", "text [Custom] 4,3,40,13 align2"}),
              Drawn(menu, false));
}

TEST_F(ConsoleMenuFixture, MonitorMenuDetachesAndSurvivesItsValues)
{
    KarvoRig rig;
    {
        MonitorMenu menu;
        menu.Connect(rig.fModel.get());
        menu.Disconnect();
        rig.SetEnables("1");
        EXPECT_EQ("Custom", menu.ShownText().utf8_str()) << "a detached menu no longer follows";
    }
    // Destroyed while connected: the Values must not call it afterwards.
    {
        MonitorMenu menu;
        menu.Connect(rig.fModel.get());
    }
    rig.SetEnables("01");
    // The menu outlives the model: its Values go first and leave it unbound.
    auto menu = std::make_unique<MonitorMenu>();
    menu->Connect(rig.fModel.get());
    rig.fModel->SetCoreDevice(nullptr);
    rig.fModel.reset();
    menu.reset();
}

TEST_F(ConsoleMenuFixture, MonitorMenuOnTooManyPairsStaysEmpty)
{
    // A device of 40 outputs: more pairs than the menu keeps.
    struct WideDevice : TestDevice
    {
        WideDevice(Log& log, Names& names) : TestDevice({}, log, names) { fNumOutputChannels = 40; }
    } device(fLog, fNames);
    MonitorMenu menu;
    menu.Connect(&device);
    EXPECT_EQ(0, menu.GetNumItems());
    menu.ItemSelected(&menu, 1, 1);
    EXPECT_EQ("Custom", menu.ShownText().utf8_str());
}

TEST_F(ConsoleMenuFixture, EarlyReflectionsShowTheNearestPattern)
{
    KarvoRig rig;
    Value* pattern = rig.fModel->GetReverbValueByName(0, 7);
    ASSERT_NE(nullptr, pattern);
    EarlyReflectionsMenu menu;
    menu.Connect(pattern);
    const struct
    {
        float x;
        int index;
    } cases[] = {
        {.x = -1, .index = 0}, {.x = 2.7f, .index = 2}, {.x = 9, .index = 4}, {.x = NAN, .index = 0}};
    for (auto const& c : cases)
    {
        menu.SetValue(pattern, c.x);
        EXPECT_EQ(c.index, menu.Index()) << c.x;
    }
    // A choice reaches the Value, whose call back moves the shown pattern.
    menu.RebuildMenu();
    EXPECT_EQ((Log{"ROOM A = 0 *", "ROOM B = 1", "ROOM C = 2", "ROOM D = 3", "ROOM E = 4"}), Items(menu));
    menu.ItemSelected(&menu, 4, 3);
    EXPECT_EQ(3, static_cast<int>(pattern->GetUIControlValue()));
    EXPECT_EQ(3, menu.Index());
    EXPECT_EQ((Log{"image MenuLong 0,0", "text [ROOM D] 4,3,65,13 align2"}), Drawn(menu));
    menu.Disconnect();
    menu.ItemSelected(&menu, 1, 0);
    EXPECT_EQ(3, static_cast<int>(pattern->GetUIControlValue())) << "unbound: a choice writes nothing";
}

TEST_F(ConsoleMenuFixture, TalkbackInputListsEnabledNamedInputs)
{
    KarvoRig rig;
    Device& d = *rig.fModel;
    Value* input = d.GetDeviceValueByName(22);
    ASSERT_NE(nullptr, input);
    ASSERT_NE(nullptr, d.GetInputChannelValueByName(0, 0, 8));
    d.GetInputChannelValueByName(0, 0, 8)->SetStringFromHardware(U8("Mic"));
    if (Value* prefix = d.GetInputChannelValueByName(0, 0, 14))
        prefix->SetStringFromHardware(U8(""));
    d.GetInputChannelValueByName(1, 0, 8)->SetStringFromHardware(U8("Guitar"));

    input->SetUIControlValue(TBLBInputMenu::kDisabledInput, 0, nullptr);
    TBLBInputMenu menu(false);
    menu.Connect(&d);
    Log items = Items(menu);
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ("Disabled = 4095 *", items[0]);
    EXPECT_EQ("---", items[1]);
    EXPECT_EQ("Mic = 0", items[2]) << "an empty parameter-14 text labels an input by its name alone";
    EXPECT_EQ(d.GetNumInputChannels() + 2, items.size()) << "every input of this model has a strip";
    EXPECT_EQ("Disabled", menu.ShownText().utf8_str());

    // A choice is written and committed, and the menu shows the input's short name.
    menu.ItemSelected(&menu, 4, 1);
    EXPECT_EQ(1, static_cast<int>(input->GetUIControlValue()));
    EXPECT_EQ("Guitar = 1 *", Items(menu)[3]);
    Value* shortName = d.GetInputChannelValueByName(1, 0, 10);
    EXPECT_EQ(shortName != nullptr ? shortName->GetString().utf8_str() : std::string("Guitar"),
              menu.ShownText().utf8_str());

    // A change from elsewhere rebuilds; a listenback menu binds parameter 23 instead.
    input->SetUIControlValue(TBLBInputMenu::kDisabledInput, 0, nullptr);
    EXPECT_EQ("Disabled", menu.ShownText().utf8_str());
    menu.Disconnect();
    TBLBInputMenu listenback(true);
    listenback.Connect(&d);
    listenback.ItemSelected(&listenback, 3, 0);
    EXPECT_EQ(0, static_cast<int>(d.GetDeviceValueByName(23)->GetUIControlValue()));
    EXPECT_EQ(TBLBInputMenu::kDisabledInput, static_cast<unsigned long>(input->GetUIControlValue()));
}

namespace
{
struct ChoiceLog : ConfigListMenuListener, HardwarePresetNamesMenuListener
{
    void ConfigListMenuSelectionMade(ConfigListMenu*, Zorbine::UUIDObj uuid) override
    {
        fLog.push_back("config " + std::to_string(uuid.GetBytes()[0]));
    }
    void HardwarePresetNamesMenuSelectionMade(HardwarePresetNamesMenu*, unsigned long index) override
    {
        fLog.push_back("preset " + std::to_string(index));
    }
    Log fLog;
};

int TagNumber(Zorbine::UUIDObj const& uuid)
{
    return uuid == Zorbine::UUIDObj::kClear ? -1 : uuid.GetBytes()[0];
}
} // namespace

TEST_F(ConsoleMenuFixture, ConfigListStepsOverOneSeparator)
{
    const ConfigID sep = ConfigListMenu::kSeparator;
    EXPECT_EQ("__SEPARATOR__", sep.name.utf8_str());
    EXPECT_TRUE(sep.uuid.IsClear());
    EXPECT_EQ(0u, sep.devType);

    struct Case
    {
        char const* name;
        std::vector<ConfigID> list;
        std::vector<char> steps; // 'n' Next, 'p' Prev
        std::vector<int> tags;   // the UUID tag each step returns, -1 the clear UUID
        int32_t current;
    };
    const std::vector<Case> cases = {
        {.name = "Next from nothing takes the first; Prev from nothing finds none",
         .list = {Config("A", 1), Config("B", 2)},
         .steps = {'p', 'n', 'n', 'n'},
         .tags = {-1, 1, 2, -1},
         .current = 1},
        {.name = "a separator at index 0 is skipped",
         .list = {sep, Config("A", 1)},
         .steps = {'n', 'p'},
         .tags = {1, -1},
         .current = 1},
        {.name = "one separator is stepped over both ways",
         .list = {Config("A", 1), sep, Config("B", 2)},
         .steps = {'n', 'n', 'p'},
         .tags = {1, 2, 1},
         .current = 0},
        {.name = "two separators in a row stop the steps",
         .list = {Config("A", 1), sep, sep, Config("B", 2)},
         .steps = {'n', 'n'},
         .tags = {1, -1},
         .current = 0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChoiceLog listener;
        ConfigListMenu menu;
        menu.SetListener(&listener);
        menu.RebuildMenu(c.list);
        std::vector<int> tags;
        for (char step : c.steps)
            tags.push_back(TagNumber(step == 'n' ? menu.Next() : menu.Prev()));
        EXPECT_EQ(c.tags, tags);
        EXPECT_EQ(c.current, menu.Current());
        EXPECT_TRUE(listener.fLog.empty()) << "stepping tells no listener";
    }
}

TEST_F(ConsoleMenuFixture, ConfigListChoicesAndTexts)
{
    ChoiceLog listener;
    ConfigListMenu menu;
    menu.SetListener(&listener);
    menu.RebuildMenu({ConfigListMenu::kSeparator});
    EXPECT_EQ((Log{"text [NoConfigurationsFound] 3,0,280,21 align1"}), Drawn(menu));

    const ConfigID a = Config("Tracking", 1), b = Config("Mixdown", 2);
    menu.RebuildMenu({a, ConfigListMenu::kSeparator, b});
    EXPECT_EQ((Log{"Tracking = 0", "---", "Mixdown = 2"}), Items(menu));
    EXPECT_EQ((Log{"text [SelectAConfiguration] 3,0,280,21 align1"}), Drawn(menu));

    // Selecting matches name, UUID and model type together.
    menu.SelectItem(Config("Mixdown", 2, 11));
    EXPECT_EQ(-1, menu.Current());
    menu.SelectItem(b);
    EXPECT_EQ(2, menu.Current());
    EXPECT_EQ("Mixdown = 2 *", Items(menu)[2]);

    // A choice reports the UUID; a separator's value or a foreign one reports nothing.
    menu.ItemSelected(&menu, 1, 0);
    menu.ItemSelected(&menu, 2, Zorbine::DynamicMenu::kSeparatorValue);
    menu.ItemSelected(&menu, 2, 1);
    EXPECT_EQ((Log{"config 1"}), listener.fLog);
    EXPECT_EQ((Log{"text [Tracking] 3,0,280,21 align1"}), Drawn(menu));

    // A rebuild forgets the choice.
    menu.RebuildMenu({a, b});
    EXPECT_EQ(-1, menu.Current());
}

TEST_F(ConsoleMenuFixture, HardwarePresetNamesStayInsideTheList)
{
    ChoiceLog listener;
    HardwarePresetNamesMenu menu;
    menu.SetListener(&listener);
    menu.RebuildMenu({});
    EXPECT_EQ((Log{"text [NoConfigurationsFound] 3,0,280,21 align1"}), Drawn(menu));
    EXPECT_EQ(0u, menu.Next());
    EXPECT_EQ(0u, menu.Prev());

    menu.RebuildMenu({U8("Studio"), U8("Live"), U8("Spare")});
    EXPECT_EQ((Log{"Studio = 0 *", "Live = 1", "Spare = 2"}), Items(menu));
    EXPECT_EQ(0u, menu.Prev());
    EXPECT_EQ(1u, menu.Next());
    EXPECT_EQ(2u, menu.Next());
    EXPECT_EQ(2u, menu.Next());
    EXPECT_TRUE(listener.fLog.empty());
    EXPECT_EQ((Log{"text [Spare] 3,0,280,21 align1"}), Drawn(menu));

    menu.ItemSelected(&menu, 2, 1);
    EXPECT_EQ((Log{"preset 1"}), listener.fLog);
    EXPECT_EQ(1u, menu.Current());
    menu.ItemSelected(&menu, 9, 7);
    EXPECT_EQ((Log{"text [SelectAConfiguration] 3,0,280,21 align1"}), Drawn(menu));
    menu.RebuildMenu({U8("Studio")});
    EXPECT_EQ(0u, menu.Current()) << "a rebuild returns to the first name";
}

TEST_F(ConsoleMenuFixture, ListMenusAlwaysOpenAndBoundMenusNeedAChoice)
{
    // The list menus open even when empty; a bound menu with fewer than two items opens nothing.
    HardwarePresetNamesMenu presets;
    presets.RebuildMenu({});
    presets.DoClick(Zorbine::Point{0, 0}, 0, false);
    EXPECT_EQ(CarbonMenuLastPopUp(nullptr, nullptr), presets.GetMenu().GetRawOSMenuRef());
    ConfigListMenu configs;
    configs.RebuildMenu({});
    configs.DoClick(Zorbine::Point{0, 0}, 0, false);
    EXPECT_EQ(CarbonMenuLastPopUp(nullptr, nullptr), configs.GetMenu().GetRawOSMenuRef());
    TBLBInputMenu unbound(false);
    unbound.DoClick(Zorbine::Point{0, 0}, 0, false);
    EXPECT_EQ(CarbonMenuLastPopUp(nullptr, nullptr), configs.GetMenu().GetRawOSMenuRef());
}
