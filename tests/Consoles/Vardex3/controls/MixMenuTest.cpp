// The mix menus: the labels and current items built from the Values, what a choice writes, the
// pop-up opened by a click (answered by the offscreen back end), and what the views draw.
#include "ControlsTestKit.h"

#include "controls/MixMenus.h"

#include "model/ConsoleClient.h"

#include <Carbon/CarbonBackend.h>
#include <Carbon/Menus.h>

using namespace ControlsTest;

namespace
{

// A device of mix busses and output strips. Each bus: its name (none: no name Value), its
// assignment and the name of the output it feeds (none: no such Value). Each output strip: its
// name and identifier. Numbers are Values that log user edits; texts are read with GetString.
class MenuDevice : public TestDevice
{
public:
    // The defaults describe an unassigned bus: {"A"} alone has a name, the assignment 255, which
    // is the number the None item carries, and no output name.
    struct Bus
    {
        char const* name = nullptr;
        float assign = 255;
        char const* outputName = nullptr;
    };
    // A bus feeds the strip whose identifier equals the bus's assignment; the strip's position in
    // the list plays no part.
    struct Strip
    {
        std::string name;
        float id;
    };

    // Rows is static because it runs before the base class exists. Each entry of `pairs` adds an
    // output, as a paired strip covers two: two strips with the pairs {0} make three outputs.
    MenuDevice(std::vector<Bus> const& busses, std::vector<Strip> const& strips, Log& log, Names& names,
               std::vector<unsigned long> pairs = {})
        : TestDevice(Rows(busses), log, names), fOutputs(log, strips.size() + pairs.size(), pairs)
    {
        // fOutputs is a member and so is built after the base class, which is why the base gets it
        // here and not through its constructor.
        SetCoreDevice(&fOutputs);
        fNumMixBusses = static_cast<uint32_t>(busses.size());
        for (size_t b = 0; b < busses.size(); ++b)
        {
            // All busses start enabled, in order. A test that wants fewer overwrites fEnabled
            // afterwards.
            fEnabled.push_back(b);
            // The same condition as in Rows: the text can be set only where a row made the Value.
            if (busses[b].name != nullptr)
                Named("name" + std::to_string(b))->SetStringFromHardware(U8(busses[b].name));
            if (busses[b].outputName != nullptr)
                Named("out" + std::to_string(b))->SetStringFromHardware(U8(busses[b].outputName));
        }
        for (size_t s = 0; s < strips.size(); ++s)
        {
            auto name = std::make_unique<SpyValue>("strip" + std::to_string(s), log, names);
            name->SetStringFromHardware(U8(strips[s].name));
            auto id = std::make_unique<SpyValue>("id" + std::to_string(s), log, names);
            // The maximum is raised before the identifier is preset, so that numbers such as 12
            // lie within the range.
            id->SetMaxValue(1000);
            id->Preset(strips[s].id);
            fStripNames.push_back(std::move(name));
            fStripIDs.push_back(std::move(id));
        }
        // There are 16 sources however many strips are given, so a menu can be bound to an output
        // that no strip or list entry mentions.
        for (unsigned long o = 0; o < 16; ++o)
        {
            auto source = std::make_unique<SpyValue>("source" + std::to_string(o), log, names);
            source->SetMaxValue(1000);
            source->SetCoreDevice(&fOutputs);
            fSources.push_back(std::move(source));
        }
    }

    unsigned long GetNumEnabledMixBusses() override { return fEnabled.size(); }
    unsigned long GetMixFromEnabledMix(unsigned long n) const override
    {
        // Turns a position among the enabled mixes into the mix's own number: with {0, 2} enabled,
        // position 1 is mix 2. Past the end it gives 0, which is also a real mix, so callers have
        // to stay below the count.
        return n < fEnabled.size() ? fEnabled[n] : 0;
    }
    Value* GetEnabledMixBusValueByName(unsigned long n, unsigned long page, unsigned long parameter) override
    {
        return n < fEnabled.size() ? GetMixBusValueByName(fEnabled[n], page, parameter) : nullptr;
    }
    Value* GetOutputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                            unsigned long member) override
    {
        // Strips are counted by position here, not by identifier, and a strip past the end has no
        // Values.
        if (strip >= fStripNames.size() || page != 0)
            return nullptr;
        // Member 1 is the second half of a pair and has a name only if the test filled
        // fPairedNames; a null there marks a mono strip.
        if (member == 1)
            return strip < fPairedNames.size() ? fPairedNames[strip] : nullptr;
        // Parameter 5 is the strip's name and 8 its identifier; any other has no Value.
        return parameter == 5 ? fStripNames[strip].get() : parameter == 8 ? fStripIDs[strip].get() : nullptr;
    }
    Value* GetOutputChannelValueByName(unsigned long output, unsigned long page,
                                       unsigned long parameter) override
    {
        return output < fSources.size() && page == 0 && parameter == 9 ? fSources[output].get() : nullptr;
    }
    void GetOutputAssignList(std::vector<OutputAssign>& list) override { list = fAssignList; }
    // The argument is ignored: every caller gets the list the test set.
    void GetOutputAssignList(std::vector<OutputAssign>& list, unsigned long) override { list = fAssignList; }

    static std::vector<Row> Rows(std::vector<Bus> const& busses)
    {
        // "shown" holds the number of the mix on display, which the selector menus mark as current
        // and write on a choice.
        std::vector<Row> rows{{.section = kDevice, .a = 1, .name = "shown", .max = 64}};
        for (unsigned long b = 0; b < busses.size(); ++b)
        {
            const std::string n = std::to_string(b);
            // In a bus's rows `c` is the parameter: 1 the assignment, 8 the name, 10 the name of
            // the output it feeds. A missing text makes no row, so the menus find no Value at all
            // rather than an empty one.
            rows.push_back({.section = kMixBus,
                            .a = b,
                            .c = 1,
                            .name = "assign" + n,
                            .value = busses[b].assign,
                            .max = 1000});
            if (busses[b].name != nullptr)
                rows.push_back({.section = kMixBus, .a = b, .c = 8, .name = "name" + n});
            if (busses[b].outputName != nullptr)
                rows.push_back({.section = kMixBus, .a = b, .c = 10, .name = "out" + n});
        }
        return rows;
    }

    std::vector<unsigned long> fEnabled;
    std::vector<OutputAssign> fAssignList;
    std::vector<Value*> fPairedNames; // per strip: the pair's second name Value, or null

private:
    // Declared before the Values so that it is destroyed after the sources, which were given its
    // address.
    RecordingLink fOutputs;
    std::vector<std::unique_ptr<SpyValue>> fStripNames, fStripIDs, fSources;
};

// Writes tab switches into the same log as the Values' edits, so a test can check their order as
// well as their presence.
class TabClient : public ConsoleClient
{
public:
    explicit TabClient(Log& log) : fLog(log) {}
    void EffectEnabled(Value*) override {}
    void SetChannelTab(unsigned long tab) override { fLog.push_back("tab " + std::to_string(tab)); }
    Log& fLog;
};

class MenuFixture : public ControlsFixture
{
protected:
    // A pop-up on a real display waits for the user: these tests answer from the script.
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test can reach a pop-up
        // that waits for a user.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen)) << "pop-ups must stay offscreen here";
        ControlsFixture::SetUp();
    }
    // The script belongs to the back end and not to the fixture, so it would carry over into the
    // next test.
    void TearDown() override { CarbonMenuClearPopUpScript(); }
};

TEST_F(MenuFixture, MixSelectorLabels)
{
    // Expected items read "label = number", with " *" after the current one. The number is the
    // mix's own and not its place in the menu.
    struct Case
    {
        char const* name;
        std::vector<MenuDevice::Bus> busses;
        float shown;
        std::vector<unsigned long> enabled = {}; // empty: all
        Log expect;
    };
    const std::vector<Case> cases = {
        {.name = "an assigned mix names its output; 255 adds nothing; a bus without a name has no item",
         .busses =
             {{"Mix 1", 4, "Phones"}, {"Mix 2", 255, "Line 1-2"}, {nullptr, 2, "X"}, {"Mix 4", 6, nullptr}},
         .shown = 1,
         .expect = {"Mix 1 - Phones = 0", "Mix 2 = 1 *", "Mix 4 = 3"}},
        {.name = "only enabled mixes, carrying their own numbers",
         .busses = {{"A"}, {"B"}, {"C"}},
         .shown = 2,
         .enabled = {0, 2},
         .expect = {"A = 0", "C = 2 *"}},
    };
    for (Case const& c : cases)
    {
        MenuDevice device(c.busses, {}, fLog, fNames);
        if (!c.enabled.empty())
            device.fEnabled = c.enabled;
        // The shown mix has to be set before the rebuild, which is when the current item is
        // marked.
        device.Named("shown")->Preset(c.shown);
        MixSelectMenu menu(&device);
        menu.RebuildMenu();
        EXPECT_EQ(Items(menu), c.expect) << c.name;
    }
}

TEST_F(MenuFixture, MixSelectorChoice)
{
    MenuDevice device({{"Mix 1"}, {"Mix 2"}}, {}, fLog, fNames);
    TabClient client(fLog);
    MixSelectMenu menu(&device);
    MixSelectMenu other(&device);
    // The second argument is the item's position, counted from 1, and the third the number it
    // carries. The number is what gets written, so item 2 sets mix 1.
    menu.ItemSelected(&menu, 2, 1);
    EXPECT_EQ(fLog, (Log{"set shown 1 flags 0 from none", "commit"})) << "without a client no tab switch";
    fLog.clear();
    menu.SetConsoleClient(&client);
    menu.ItemSelected(&menu, 1, 0);
    EXPECT_EQ(fLog, (Log{"set shown 0 flags 0 from none", "commit", "tab 1"}));
    fLog.clear();
    // Both calls must leave the log empty: the first carries a number past the two mixes, the
    // second names a different menu as the one chosen from.
    menu.ItemSelected(&menu, 3, 2);  // no mix 2
    menu.ItemSelected(&other, 1, 0); // another menu's choice
    EXPECT_EQ(fLog, Log{});

    // A click rebuilds the items and opens the menu with the shown mix under the mouse; closed
    // without a choice, it changes nothing.
    device.Named("shown")->Preset(1);
    // With no answer scripted the pop-up closes without a choice.
    CarbonMenuClearPopUpScript();
    fLog.clear();
    menu.DoClick(Zorbine::Point{3, 3}, 0, false);
    short under = 0;
    EXPECT_EQ(CarbonMenuLastPopUp(nullptr, &under), menu.GetMenu().GetRawOSMenuRef());
    // Item positions count from 1, so mix 1 is item 2.
    EXPECT_EQ(under, 2);
    EXPECT_EQ(fLog, Log{});
}

TEST_F(MenuFixture, OneItemOpensNothing)
{
    MenuDevice device({{"Mix 1"}}, {}, fLog, fNames);
    MixSelectMenu menu(&device);
    CarbonMenuClearPopUpScript();
    MenuDevice two({{"A"}, {"B"}}, {}, fLog, fNames);
    MixSelectMenu twoMenu(&two);
    // Opening a two-item menu first gives a known last pop-up. If the click on the one-item menu
    // opened anything, that record would change.
    twoMenu.DoClick(Zorbine::Point{0, 0}, 0, false); // the last pop-up is now this one
    menu.DoClick(Zorbine::Point{0, 0}, 0, false);
    // The click still rebuilt the items; only the opening was left out.
    EXPECT_EQ(Items(menu), Log{"Mix 1 = 0 *"});
    EXPECT_EQ(CarbonMenuLastPopUp(nullptr, nullptr), twoMenu.GetMenu().GetRawOSMenuRef());
}

TEST_F(MenuFixture, MixSelectorDraws)
{
    MenuDevice device({{"Mix 1"}}, {}, fLog, fNames);
    MixSelectMenu menu(&device);
    EXPECT_EQ(Str(menu.GetLocalRect()), "0,0,16,21");
    EXPECT_EQ(Record(menu).fOps, Log{"image MenuTriangle 0,7"});
    // With the triangle off nothing but the dimming of the disabled state remains to be recorded.
    menu.DrawTriangle(false);
    menu.Enable(false);
    EXPECT_EQ(Record(menu).fOps, Log{"alpha 0.6"});
}

TEST_F(MenuFixture, AssignMenuLabels)
{
    struct Case
    {
        char const* name;
        std::vector<MenuDevice::Bus> busses;
        unsigned long bus;
        Log expect;
    };
    // The identifiers differ from the positions, so the expected numbers show which of the two the
    // items carry.
    const std::vector<MenuDevice::Strip> strips = {{"Line 1", 10}, {"Line 2", 11}, {"Phones", 12}};
    // For each strip the busses are scanned from the lowest up, and the scan ends at the first one
    // that feeds it and has a name. Mix 3's menu therefore marks nothing, as the scan ended at Mix
    // 2, while the nameless bus 0 is passed, and marked, on the way to Mix 2.
    const std::vector<Case> cases = {
        {.name = "unassigned: None is current",
         .busses = {{"Mix 1", 255}, {"Mix 2", 11}},
         .bus = 0,
         .expect = {"None = 255 *", "---", "Line 1 = 10", "Line 2 - Mix 2 = 11", "Phones = 12"}},
        {.name = "two busses feed one output: the lower names it and only its menu marks it",
         .busses = {{"Mix 1", 255}, {"Mix 2", 12}, {"Mix 3", 12}},
         .bus = 2,
         .expect = {"None = 255", "---", "Line 1 = 10", "Line 2 = 11", "Phones - Mix 2 = 12"}},
        {.name = "the same from the lower bus",
         .busses = {{"Mix 1", 255}, {"Mix 2", 12}, {"Mix 3", 12}},
         .bus = 1,
         .expect = {"None = 255", "---", "Line 1 = 10", "Line 2 = 11", "Phones - Mix 2 = 12 *"}},
        {.name = "a feeding bus without a name lets the scan go on",
         .busses = {{nullptr, 10}, {"Mix 2", 10}},
         .bus = 0,
         .expect = {"None = 255", "---", "Line 1 - Mix 2 = 10 *", "Line 2 = 11", "Phones = 12"}},
    };
    for (Case const& c : cases)
    {
        MenuDevice device(c.busses, strips, fLog, fNames);
        MixAssignMenu menu(&device);
        menu.Connect(c.bus);
        menu.RebuildMenu();
        EXPECT_EQ(Items(menu), c.expect) << c.name;
    }
}

TEST_F(MenuFixture, AssignMenuShowsAndChooses)
{
    // An output's name is shown only if the bus is assigned and the name exists: Mix 2 has a name
    // but the assignment 255, Mix 3 has the assignment 10 but no name, and both read None.
    MenuDevice device({{"Mix 1", 12, "Phones"}, {"Mix 2", 255, "Line 1"}, {"Mix 3", 10, nullptr}},
                      {{"Line 1", 10}, {"Phones", 12}}, fLog, fNames);
    MixAssignMenu menu(&device);
    EXPECT_EQ(Str(menu.GetLocalRect()), "0,0,82,21");
    const std::vector<std::pair<unsigned long, std::string>> shown = {
        {0, "Phones"}, {1, "None"}, {2, "None"}};
    for (auto const& [bus, text] : shown)
    {
        menu.Connect(bus);
        EXPECT_EQ(Record(menu).fOps, (Log{"image MenuLong 0,0", "text [" + text + "] 4,3,65,13 align2"}))
            << "bus " << bus;
    }
    // The loop ended on bus 2, so that Value alone still has the menu attached.
    EXPECT_EQ(device.Named("assign0")->GetNumUIControls(), 0u)
        << "binding anew releases the bus bound before";
    EXPECT_EQ(device.Named("assign2")->GetNumUIControls(), 1u);

    menu.Connect(0);
    fLog.clear();
    menu.ItemSelected(&menu, 1, 255);
    EXPECT_EQ(fLog, (Log{"set assign0 255 flags 0 from none", "commit"})) << "None writes 255";
    menu.ItemSelected(&menu, 3, 10);
    MixAssignMenu stranger(&device);
    menu.ItemSelected(&stranger, 3, 12);
    // Still 10 from the menu's own choice: the 12 came with another menu as its sender and was
    // dropped.
    EXPECT_EQ(device.Named("assign0")->GetUIControlValue(), 10);
    menu.Enable(false);
    EXPECT_EQ(Record(menu).With("alpha"), Log{"alpha 0.6"});
    menu.Disconnect();
    EXPECT_EQ(device.Named("assign0")->GetNumUIControls(), 0u);

    // Without a device, connecting and rebuilding do nothing harmful: the menu stays empty and
    // reads None.
    MixAssignMenu orphan(nullptr);
    orphan.Connect(0);
    orphan.RebuildMenu();
    EXPECT_EQ(orphan.GetNumItems(), 0);
    EXPECT_EQ(Record(orphan).With("text"), Log{"text [None] 4,3,65,13 align2"});
}

TEST_F(MenuFixture, OneToManyLabels)
{
    // The strips' identifiers 0 to 2 are the output numbers that the entries below list, which is
    // how an entry's outputs get their names.
    MenuDevice device({{"Mix A"}, {"Mix B"}, {"Mix C"}}, {{"Out 1", 0}, {"Out 2", 1}, {"Out 3", 2}}, fLog,
                      fNames);
    auto entry = [](std::string name, uint32_t value, std::vector<uint32_t> outputs, bool mix, uint32_t bus,
                    bool lists)
    {
        Device::OutputAssign e;
        e.fName = U8(name);
        e.fItemValue = value;
        e.fOutputs = std::move(outputs);
        e.fIsMixBus = mix;
        e.fMixBus = bus;
        e.fLabelListsOutputs = lists;
        return e;
    };
    Device::OutputAssign separator;
    separator.fName = Device::kSeparator;
    // Output 2 is listed by both Mix A and Input 1, output 7 belongs to no strip, and output 5 is
    // in no entry. The checks below rest on these three.
    device.fAssignList = {
        entry("Mute", 0, {}, false, 0, false),       separator,
        entry("Mix A", 1, {0, 1, 2}, true, 0, true), entry("Mix B", 2, {}, true, 1, true),
        entry("Mix C", 3, {7}, true, 2, true),       entry("Input 1", 4, {2}, false, 0, false)};
    device.Named("shown")->Preset(1);

    MixSelectMenuOneToMany selector(&device);
    selector.RebuildMenu();
    // The selector keeps only the mix entries and numbers them by fMixBus, so Mix A is 0 here; the
    // source menu shows all entries and numbers them by fItemValue, so there Mix A is 1.
    EXPECT_EQ(Items(selector), (Log{"Mix A - Out 1, Out 2, Out 3 = 0", "Mix B = 1 *", "Mix C -  = 2"}))
        << "an output on no enabled strip keeps its separator and has an empty name";

    MixAssignMenuOneToMany source(&device);
    source.Connect(2);
    source.RebuildMenu();
    EXPECT_EQ(Items(source), (Log{"Mute = 0", "---", "Mix A - Out 1, Out 2, Out 3 = 1", "Mix B = 2",
                                  "Mix C -  = 3", "Input 1 = 4 *"}));
    EXPECT_EQ(Record(source).With("text"), Log{"text [Input 1] 4,3,65,13 align2"}) << "the last entry wins";
    source.Connect(5);
    EXPECT_EQ(Record(source).With("text"), Log{"text [Disabled] 4,3,65,13 align2"});
    // Binding to output 5 has released the Value of output 2.
    EXPECT_EQ(device.GetOutputChannelValueByName(2, 0, 9)->GetNumUIControls(), 0u);
    fLog.clear();
    source.ItemSelected(&source, 3, 1);
    EXPECT_EQ(fLog, (Log{"set source5 1 flags 0 from none", "commit"}));
}

TEST_F(MenuFixture, OutputNamesOfPairs)
{
    // Outputs 0 and 1 form one stereo strip, output 2 is mono.
    MenuDevice device({}, {{"Main", 0}, {"Phones", 2}}, fLog, fNames, {0});
    SpyValue second("second", fLog, fNames);
    device.fPairedNames = {&second, nullptr};
    // The number counts strips, not outputs: 0 is the pair, whose label gains "1-2", 1 is the mono
    // strip on output 2, and 2 is past the end.
    EXPECT_EQ(MenuOutputName(&device, 0).utf8_str(), "Main 1-2");
    EXPECT_EQ(MenuOutputName(&device, 1).utf8_str(), "Phones");
    EXPECT_EQ(MenuOutputName(&device, 2).utf8_str(), "");
    EXPECT_EQ(MenuOutputName(nullptr, 0).utf8_str(), "");
}

} // namespace
