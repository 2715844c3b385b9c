// What a saved configuration holds, and loading it back into a model.
#include "ConfigRig.h"

#include "model/ParamID.h"

namespace
{
// Two inputs, one mix, three outputs and one host input, with a few values at known places.
struct SectionsRig
{
    // The order of these members matters: link refers to log, and manager takes the addresses of
    // device and undo, so they are built before their users and destroyed after them.
    Log log;
    LoggingLink link{log};
    TinyDevice device{2, 1, 3, 1};
    UndoListManager undo{nullptr, &Clock};
    ConfigManager manager{&device, &undo};

    // A clock that stands still, so the undo list sees no time pass between steps, however slow
    // the run is.
    static double Clock() { return 1000.0; }

    SectionsRig()
    {
        device.SetCoreDevice(&link);
        device.SetUndoManager(&undo);
        // A place is an area, two indexes and an item number. {1, 1, 2, 1} appears in the golden
        // text as Input, 1, PageEQHPF, EQFreq, while {2, 0, 1, 4} is Bus 0, Input 1, Fader, so the
        // meaning of the middle two depends on the first.
        device.Text({1, 0, 0, 8}, "ChannelName", "Kick");
        device.Text({1, 0, 0, 9}, "ChannelName", "Input 1");
        device.Text({1, 1, 0, 8}, "ChannelName", "Input 2"); // equal to its default: not written
        device.Text({1, 1, 0, 9}, "ChannelName", "Input 2");
        device.Number({1, 0, 0, 2}, "Trim", 12);
        device.Number({1, 0, 0, 1}, "InputMute", 1);
        device.Number({1, 0, 0, 5}, "InputLevel", 0, false); // takes no part
        device.Number({1, 1, 2, 1}, "EQFreq", 80.5f);
        device.Number({2, 0, 1, 4}, "Fader", -6);
        device.Text({3, 0, 0, 8}, "BusName", "Drums");
        device.Text({3, 0, 0, 9}, "BusName", "Mix 1");
        device.Number({3, 0, 0, 3}, "BusFader", 0.25f);
        device.Number({4, 0, 0, 10}, "OutputMute", 0);
        device.Number({4, 1, 0, 11}, "OutputFader", 3); // an odd output: not written
        device.Number({4, 2, 13, 1}, "MasterFaderEnable", 1);
        device.Number({8, 0, 0, 1}, "HostInputAssign", 10);
        device.Number({7, 0, 0, 3}, "RevTime", 2.5f);
        device.Number({6, 0, 0, 28}, "TBLink", 1);
        undo.SetInterval(0.5);
    }

    // The name goes in first and SaveAll appends the rest; Document counts on this order.
    ConfigManager::ContainerPtr Saved(char const* name)
    {
        ConfigManager::ContainerPtr config = Zorbine::CreateContainer(U("00-11"));
        config->AddUStringItem(ConfigNames::kConfigName, U(name));
        manager.SaveAll(config);
        return config;
    }
};

// Writes the container as XML text, and changes the container it is given: item 1 is overwritten.
// Saved puts ConfigName at 0 and SaveAll follows with TimeStampV1 at 1, so another order there
// would break this helper.
std::string Document(ConfigManager::ContainerPtr const& config)
{
    // The time of saving changes from run to run; the golden text has a fixed one.
    Zorbine::DoubleFromItem(config->GetNthItem(1))->fValue = 1.5;
    std::ostringstream out;
    config->WriteToFile(&out);
    return out.str();
}
} // namespace

// Compares the whole text, so a changed order, indent or number format shows up. Whole numbers
// come out bare, as 12 or -6, others with six decimals, as 80.500000. Input 1 has no PageInput
// because its name equals the default, and output 1 is skipped though its fader is 3. Input 0
// below bus 0 has no fader and still gets an empty container.
TEST(ConfigSections, SaveAllWritesTheLayoutOfATinyModel)
{
    SectionsRig rig;
    const std::string golden = R"(<?xml version="1.0" encoding="UTF-8"?>


<resource_list>
	<XSET name="00-11">
		<TEXT name="ConfigName">Live</TEXT>
		<DBLE name="TimeStampV1" value="1.500000"/>
		<TEXT name="DeviceName">Orvo Karvomk3</TEXT>
		<TEXT name="DeviceUID">uid-1</TEXT>
		<TEXT name="Platform">Mac</TEXT>
		<DBLE name="Changelist" value="54199"/>
		<XSET name="Input">
			<XSET name="0">
				<XSET name="PageInput">
					<TEXT name="ChannelName">Kick</TEXT>
					<DBLE name="InputMute" value="1"/>
					<DBLE name="Trim" value="12"/>
				</XSET>
			</XSET>
			<XSET name="1">
				<XSET name="PageEQHPF">
					<DBLE name="EQFreq" value="80.500000"/>
				</XSET>
			</XSET>
		</XSET>
		<XSET name="Bus">
			<XSET name="0">
				<XSET name="Input">
					<XSET name="0"/>
					<XSET name="1">
						<XSET name="PageMixInput">
							<DBLE name="Fader" value="-6"/>
						</XSET>
					</XSET>
				</XSET>
				<XSET name="PageMix">
					<TEXT name="BusName">Drums</TEXT>
					<DBLE name="BusFader" value="0.250000"/>
				</XSET>
			</XSET>
		</XSET>
		<XSET name="Output">
			<XSET name="0">
				<XSET name="PageOutput">
					<DBLE name="OutputMute" value="0"/>
				</XSET>
			</XSET>
			<XSET name="2">
				<XSET name="PageMaster">
					<DBLE name="MasterFaderEnable" value="1"/>
				</XSET>
			</XSET>
		</XSET>
		<XSET name="HostInput">
			<XSET name="0">
				<XSET name="PageHostInput">
					<DBLE name="HostInputAssign" value="10"/>
				</XSET>
			</XSET>
		</XSET>
		<XSET name="PageRevAlgo">
			<DBLE name="RevTime" value="2.500000"/>
		</XSET>
		<XSET name="PageDevice">
			<DBLE name="TBLink" value="1"/>
		</XSET>
	</XSET>
</resource_list>)";
    EXPECT_EQ(golden, Document(rig.Saved("Live")));
}

// Output 1 is left out of the layout above. Once the outputs have an OutputBusAssign, the same
// save writes all three of them, holding 1, 2 and 3.
TEST(ConfigSections, OddOutputsAreWrittenWhereEachOutputIsRoutedOnItsOwn)
{
    SectionsRig rig;
    for (unsigned long n = 0; n < 3; ++n)
        rig.device.Number({4, n, 0, 9}, "OutputBusAssign", static_cast<float>(n + 1));
    ConfigManager::ContainerPtr outputs = rig.Saved("Routed")->GetContainerItem(ConfigNames::kOutput);
    ASSERT_NE(nullptr, outputs);
    ASSERT_EQ(3u, outputs->GetNumItems());
    for (unsigned long n = 0; n < 3; ++n)
    {
        ConfigManager::ContainerPtr page =
            outputs->GetContainerItem(NumToUString(static_cast<long>(n), kDecimalFormat))
                ->GetContainerItem(ConfigNames::kPageOutput);
        ASSERT_NE(nullptr, page) << n;
        EXPECT_EQ(n + 1, page->GetDoubleItem(ConfigNames::kOutputBusAssign)->fValue);
    }
}

// The expected log shows which order comes from the file. Bus, Output and HostInput go out as they
// stand there, then Input, which was put back at the end; reverb and device follow it although
// they stand before it. Within PageInput the items go out by number, 1, 2, 8, although
// ChannelName, which is 8, comes first in the file.
TEST(ConfigLoading, ItemsReachTheModelInTheLoadOrderInsideOneTransactionAndOneStep)
{
    SectionsRig rig;
    ConfigManager::ContainerPtr config = rig.Saved("Live");
    // The pages of a channel load in their fixed order whatever their order in the file; the
    // device and reverb pages load last wherever they stand.
    ConfigManager::ContainerPtr device = config->GetContainerItem(ConfigNames::kPageDevice);
    config->RemoveItem(device);
    ConfigManager::ContainerPtr input0 =
        config->GetContainerItem(ConfigNames::kInput)->GetContainerItem(U("0"));
    input0->AddContainerItem(ConfigNames::kPageEQHF)->AddDoubleItem(ConfigNames::kEQGain, 4);
    // Made after the save, so the saved configuration has no gain of its own. The 4 added above
    // needs this value in the model as its target.
    rig.device.Number({1, 0, 7, 2}, "EQGain", 0);
    ConfigManager::ContainerPtr moved = Zorbine::CreateContainer(ConfigNames::kPageDevice);
    moved->AddDoubleItem(ConfigNames::kTBLink, 0);
    ConfigManager::ContainerPtr input = config->GetContainerItem(ConfigNames::kInput);
    config->RemoveItem(input);
    config->AddItem(moved);
    config->AddItem(input);
    rig.log.clear();

    rig.manager.LoadConfig(config);
    const Log expected = {"begin-muted", "2.0.1.4=-6",     "3.0.0.3=0.25", "3.0.0.8='Drums'",
                          "4.0.0.10=0",  "4.2.13.1=1",     "8.0.0.1=10",   "1.0.0.1=1",
                          "1.0.0.2=12",  "1.0.0.8='Kick'", "1.0.7.2=4",    "1.1.2.1=80.5",
                          "7.0.0.3=2.5", "6.0.0.28=0",     "commit",       "end"};
    EXPECT_EQ(expected, rig.log);
    EXPECT_EQ(1u, rig.undo.GetNumUndoActions());
    UString undoName, redoName;
    rig.undo.GetMenuStrings(undoName, redoName);
    EXPECT_EQ("LoadConfiguration 'Live'", S(undoName));
    EXPECT_EQ("Can't Redo", S(redoName));
    EXPECT_FALSE(rig.undo.GetRecording());
}

// LoadConfig lets the link's exception through, but closes what it had opened before it does: the
// log begins with begin-muted and finishes with end, without a commit, and the undo list has
// stopped recording.
TEST(ConfigLoading, AFailingLinkLeavesNeitherTheTransactionNorTheUndoStepOpen)
{
    SectionsRig rig;
    ConfigManager::ContainerPtr config = rig.Saved("Live");
    rig.log.clear();
    rig.link.fThrowAfter = 1;
    EXPECT_THROW(rig.manager.LoadConfig(config), std::runtime_error);
    ASSERT_FALSE(rig.log.empty());
    EXPECT_EQ("begin-muted", rig.log.front());
    EXPECT_EQ("end", rig.log.back()) << "the transaction is ended";
    EXPECT_EQ(0, std::count(rig.log.begin(), rig.log.end(), "commit")) << "a failed load is not committed";
    EXPECT_FALSE(rig.undo.GetRecording()) << "the undo recording is closed";
    EXPECT_EQ(1u, rig.undo.GetNumUndoActions()) << "what was applied can be undone";
}

// Each case builds a bare configuration, loads it and compares what was sent. Items of the wrong
// type and indexes past the model's counts are skipped without an error, while good items beside
// them still arrive.
TEST(ConfigLoading, WhatIsMissingOrMisplacedIsPassedOver)
{
    SectionsRig rig;
    rig.device.fEnabledMixes = 1;
    rig.device.fEnabledMixOffset = 0;
    rig.device.Number({2, 0, 3, 4}, "Fader", 0);
    rig.device.Number({1, 1, 0, 2}, "Trim", 0);
    struct Case
    {
        const char* what;
        std::function<void(ConfigManager::ContainerPtr const&)> build;
        Log sends;
    };
    // Finds or makes the section, then adds the child and its page, so two calls for one section
    // share it, as the last case does with inputs 1 and 4.
    auto page = [](ConfigManager::ContainerPtr const& config, UString const& section, char const* child,
                   UString const& pageName)
    {
        ConfigManager::ContainerPtr s = config->GetContainerItem(section);
        if (s == nullptr)
            s = config->AddContainerItem(section);
        return s->AddContainerItem(U(child))->AddContainerItem(pageName);
    };
    const Case cases[] = {
        {.what = "a name stored as a number and a number stored as a text",
         .build =
             [&](ConfigManager::ContainerPtr const& c)
         {
             auto p = page(c, ConfigNames::kInput, "0", ConfigNames::kPageInput);
             p->AddDoubleItem(ConfigNames::kChannelName, 3);
             p->AddUStringItem(ConfigNames::kTrim, U("12"));
         },
         .sends = {}},
        {.what = "an input beyond the model's inputs",
         .build =
             [&](ConfigManager::ContainerPtr const& c)
         {
             page(c, ConfigNames::kInput, "2", ConfigNames::kPageInput)->AddDoubleItem(ConfigNames::kTrim, 5);
         },
         .sends = {}},
        {.what = "a bus whose children are named 0 and 5 is read as mixes 0 and 1",
         .build =
             [&](ConfigManager::ContainerPtr const& c)
         {
             ConfigManager::ContainerPtr bus = c->AddContainerItem(ConfigNames::kBus);
             // Child 5 is added first, yet the 1 of child 0 is what reaches mix 0, so the order of
             // adding does not decide the mix. The 9 has nowhere to go, as the model has one mix.
             bus->AddContainerItem(U("5"))
                 ->AddContainerItem(ConfigNames::kPageMix)
                 ->AddDoubleItem(ConfigNames::kBusFader, 9);
             bus->AddContainerItem(U("0"))
                 ->AddContainerItem(ConfigNames::kPageMix)
                 ->AddDoubleItem(ConfigNames::kBusFader, 1);
         },
         .sends = {"3.0.0.3=1"}},
        {.what = "a cross-point counted among the enabled mixes, beyond them",
         .build =
             [&](ConfigManager::ContainerPtr const& c)
         {
             c->AddContainerItem(ConfigNames::kBus)->AddContainerItem(U("1"));
             auto mix = c->GetContainerItem(ConfigNames::kBus)->AddContainerItem(U("0"));
             auto fader = mix->AddContainerItem(ConfigNames::kInput)
                              ->AddContainerItem(U("1"))
                              ->AddContainerItem(ConfigNames::kPageMixInput)
                              ->AddDoubleItem(ConfigNames::kFader, 2);
             fader->AddAttribute(ConfigNames::kAttEnabledMix, ConfigNames::kAttValueTrue);
             auto other = c->GetContainerItem(ConfigNames::kBus)
                              ->GetContainerItem(U("1"))
                              ->AddContainerItem(ConfigNames::kInput)
                              ->AddContainerItem(U("3"))
                              ->AddContainerItem(ConfigNames::kPageMixInput)
                              ->AddDoubleItem(ConfigNames::kFader, 7);
             other->AddAttribute(ConfigNames::kAttEnabledMix, ConfigNames::kAttValueTrue);
         },
         .sends = {"2.0.1.4=2"}},
        {.what = "an input's page item counted among the enabled inputs maps its channel",
         .build =
             [&](ConfigManager::ContainerPtr const& c)
         {
             auto trim = page(c, ConfigNames::kInput, "1", ConfigNames::kPageInput)
                             ->AddDoubleItem(ConfigNames::kTrim, 6);
             trim->AddAttribute(ConfigNames::kAttEnabledInput, ConfigNames::kAttValueTrue);
             auto beyond = page(c, ConfigNames::kInput, "4", ConfigNames::kPageInput)
                               ->AddDoubleItem(ConfigNames::kTrim, 8);
             beyond->AddAttribute(ConfigNames::kAttEnabledInput, ConfigNames::kAttValueTrue);
         },
         .sends = {"1.1.0.2=6"}},
    };
    for (Case const& c : cases)
    {
        ConfigManager::ContainerPtr config = Zorbine::CreateContainer(U("00-11"));
        c.build(config);
        rig.log.clear();
        rig.manager.LoadConfig(config);
        Log sends;
        // Takes out the entries that frame a load, so an empty expected list means that no setting
        // was sent.
        for (std::string const& entry : rig.log)
            if (entry != "begin-muted" && entry != "commit" && entry != "end")
                sends.push_back(entry);
        EXPECT_EQ(c.sends, sends) << c.what;
    }
}

// The second load sends the same entries although the model already has these values, and makes an
// undo step of its own. The two steps stay apart even though the clock stands still between them.
TEST(ConfigLoading, LoadingTwiceSendsEverythingAgainAndAStepWithoutANameHasEmptyQuotes)
{
    SectionsRig rig;
    ConfigManager::ContainerPtr config = rig.Saved("Live");
    config->RemoveItem(config->GetUStringItem(ConfigNames::kConfigName));
    rig.manager.LoadConfig(config);
    const std::size_t first = rig.log.size();
    rig.manager.LoadConfig(config);
    EXPECT_EQ(first * 2, rig.log.size()) << "every stored setting is sent both times";
    EXPECT_EQ(2u, rig.undo.GetNumUndoActions());
    UString undoName, redoName;
    rig.undo.GetMenuStrings(undoName, redoName);
    EXPECT_EQ("LoadConfiguration ''", S(undoName));
}
