// The Napril device models: counts, the Values they add, names and displays, defaults, the
// second model's differences, feature answers, host-input routing, scope names, the
// output-assignment lists, firmware queries and the factory defaults.
#include <gtest/gtest.h>

#include <memory>

#include "../model/DeviceRig.h"
#include "XML/XMLSerializableUtils.h"
#include "model/ConfigNames.h"
#include "model/LegacyValues.h"
#include "model/StringDisplays.h"
#include "usb/DeviceNapril.h"

namespace
{
// Sets the device type alone; the other fields stay as DeviceInfo's constructor leaves them.
DeviceInfo NaprilInfo(DevType kind)
{
    DeviceInfo info;
    info.fDevType = kind;
    return info;
}

std::string Str(UString const& s)
{
    return s.utf8_str();
}

// A fresh pair for each test, of types 15 and 21. No core device is attached, so a test that wants
// edits to reach one calls SetCoreDevice itself.
struct Models
{
    DeviceNapril first{NaprilInfo(15)};
    DeviceNaprilII second{NaprilInfo(21)};
};

// Looks a Value up by its four-part address and gives null where the model has none, which many
// checks below rely on. In the tests section 1 is the inputs, 2 the cross-points, 3 the mix buses,
// 4 the outputs, 6 the device as a whole and 8 the host inputs; a and b are indexes from 0 within
// the section, and p is the parameter.
Value* NaprilValue(Device& d, uint32_t section, uint32_t a, uint32_t b, uint32_t p)
{
    return d.GetValueByNameSafe(section, a, b, p);
}
} // namespace

TEST(DeviceNapril, CountsValuesNamesAndDisplays)
{
    Models m;
    // Everything in this loop holds for both models alike; where they part, the checks come after
    // it. The traced device type tells which one failed.
    for (DeviceNaprilBase* d :
         {static_cast<DeviceNaprilBase*>(&m.first), static_cast<DeviceNaprilBase*>(&m.second)})
    {
        SCOPED_TRACE(d->GetDevType());
        EXPECT_EQ(d->GetNumInputChannels(), 6u);
        EXPECT_EQ(d->GetNumOutputChannels(), 8u);
        EXPECT_EQ(d->GetNumHostInputs(), 4u);
        EXPECT_EQ(d->GetNumHostOutputs(), 0u);
        EXPECT_EQ(d->GetNumEnabledMixBusses(), d->GetNumMixBusses());
        for (uint32_t o = 0; o < 8; ++o)
        {
            Value* assign = NaprilValue(*d, 4, o, 0, 9);
            ASSERT_NE(assign, nullptr) << o;
            EXPECT_EQ(Str(assign->GetConfigManagerName()), "OutputBusAssign");
        }
        EXPECT_EQ(Str(NaprilValue(*d, 8, 0, 0, 1)->GetConfigManagerName()), "HostInputAssign");
        // Both models start with 10 and 11 here, though the second model's defaults for these are
        // 16 and 17, as the next test shows.
        EXPECT_EQ(NaprilValue(*d, 8, 0, 0, 1)->GetHardwareValue(), 10.0f);
        EXPECT_EQ(NaprilValue(*d, 8, 1, 0, 1)->GetHardwareValue(), 11.0f);
        // Host inputs count from 0, so 4 is one past the last. The count of four above is no
        // promise of four Values: the second model answers 4 but has no Value for host input 3.
        EXPECT_EQ(NaprilValue(*d, 8, 4, 0, 1), nullptr);
        EXPECT_EQ(NaprilValue(*d, 8, 0, 0, 2), nullptr);
        EXPECT_EQ(Str(NaprilValue(*d, 1, 3, 0, 8)->GetString()), "Line 2");
        EXPECT_EQ(Str(NaprilValue(*d, 1, 0, 0, 9)->GetString()), "Mic 1");
        EXPECT_EQ(NaprilValue(*d, 1, 1, 0, 13)->GetHardwareValue(), 1.0f);
        EXPECT_EQ(Str(NaprilValue(*d, 4, 5, 0, 1)->GetString()), "Phones 2");
        EXPECT_EQ(Str(NaprilValue(*d, 4, 6, 0, 6)->GetString()), "S/PDIF");
        EXPECT_FALSE(NaprilValue(*d, 4, 6, 0, 8)->GetAlwaysGetFromHW());
        // The format can be read only from a printf display, so the cast also proves which kind of
        // display the Value carries. A null result ends the test before it is used.
        auto* display = dynamic_cast<StringDisplayPrintf*>(NaprilValue(*d, 1, 2, 10, 2)->GetStringDisplay());
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(Str(display->GetFormat()), "%0.1f dB RMS");
        EXPECT_EQ(NaprilValue(*d, 4, 0, 10, 6)->GetMinValue(), -48.0f);
        EXPECT_EQ(NaprilValue(*d, 1, 4, 0, 2), nullptr) << "the host pair has no trim";
    }
    // Inputs 4 and 5 are the one pair the models name differently: from the host on the first,
    // auxiliary on the second.
    EXPECT_EQ(Str(NaprilValue(m.first, 1, 4, 0, 8)->GetString()), "From Host 1");
    EXPECT_EQ(Str(NaprilValue(m.second, 1, 5, 0, 8)->GetString()), "Aux 2");
}

TEST(DeviceNapril, DefaultsAndTheSecondModelsDifferences)
{
    Models m;
    // One row is one address asked of both models, with the default expected from each. A row that
    // gives the same number twice pins something the models share.
    const struct Case
    {
        const char* name;
        uint32_t section, a, b, p;
        float first = 0, second = 0; // default; -1: no Value
    } cases[] = {
        {.name = "input HPF type", .section = 1, .a = 1, .b = 2, .p = 5, .first = 1, .second = 1},
        {.name = "input LF type", .section = 1, .a = 0, .b = 3, .p = 5, .first = 4, .second = 4},
        {.name = "line pair", .section = 1, .a = 2, .b = 0, .p = 7, .first = 1, .second = 1},
        {.name = "cross-point mute, input 3", .section = 2, .a = 1, .b = 3, .p = 2, .first = 1, .second = 1},
        {.name = "cross-point mute, input 4", .section = 2, .a = 1, .b = 4, .p = 2, .first = 0, .second = 0},
        {.name = "cross-point width", .section = 2, .a = 0, .b = 4, .p = 6, .first = 1, .second = 1},
        {.name = "monitor enable, output 1", .section = 4, .a = 1, .b = 13, .p = 1, .first = 1, .second = 1},
        {.name = "monitor enable, output 0", .section = 4, .a = 0, .b = 13, .p = 1, .first = 1, .second = -1},
        {.name = "monitor enable, output 6", .section = 4, .a = 6, .b = 13, .p = 1, .first = 0, .second = -1},
        {.name = "bus assign, output 2", .section = 4, .a = 2, .b = 0, .p = 9, .first = 1, .second = 2},
        {.name = "bus assign, output 5", .section = 4, .a = 5, .b = 0, .p = 9, .first = 1, .second = 3},
        {.name = "bus assign, output 7", .section = 4, .a = 7, .b = 0, .p = 9, .first = 1, .second = 1},
        {.name = "output LPF type", .section = 4, .a = 3, .b = 8, .p = 5, .first = 1, .second = 1},
        {.name = "phones fader", .section = 4, .a = 4, .b = 0, .p = 11, .first = 0.5f, .second = 0.5f},
        {.name = "monitor level", .section = 6, .a = 0, .b = 0, .p = 8, .first = 1, .second = -1},
        {.name = "left scope input", .section = 6, .a = 0, .b = 0, .p = 16, .first = 0, .second = 4},
        {.name = "right scope input", .section = 6, .a = 0, .b = 0, .p = 17, .first = 1, .second = 5},
        {.name = "host input 0", .section = 8, .a = 0, .b = 0, .p = 1, .first = 10, .second = 16},
        {.name = "host input 1", .section = 8, .a = 1, .b = 0, .p = 1, .first = 11, .second = 17},
        {.name = "host input 3", .section = 8, .a = 3, .b = 0, .p = 1, .first = 13, .second = -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Pairs each model with its own column, so one body checks both. The first pair is spelled
        // out in full to give the braced list its element type.
        for (auto [d, want] : {std::pair<Device*, float>{&m.first, c.first}, {&m.second, c.second}})
        {
            Value* v = NaprilValue(*d, c.section, c.a, c.b, c.p);
            // The marker works because no default in the table is negative. A row whose real
            // default is -1 would need another way to say that the Value is missing.
            if (want == -1)
                EXPECT_EQ(v, nullptr);
            else
            {
                // Stops the whole test on a missing Value, since the next line would go through a
                // null pointer.
                ASSERT_NE(v, nullptr);
                EXPECT_EQ(v->GetDefaultValue(), want);
            }
        }
    }
    // The second model's scope inputs are constants nothing changes.
    Value* scope = NaprilValue(m.second, 6, 0, 0, 16);
    // The type is checked as well as the behaviour: the write of 9 is dropped and the Value still
    // reads 4, the default the table gives.
    ASSERT_NE(dynamic_cast<ValueSimpleConst*>(scope), nullptr);
    scope->SetHardwareValue(9, 0);
    EXPECT_EQ(scope->GetHardwareValue(), 4.0f);
    EXPECT_EQ(NaprilValue(m.second, 8, 0, 0, 1)->GetHardwareValue(), 10.0f)
        << "the hardware value waits for the interface";
}

TEST(DeviceNapril, FeatureAnswers)
{
    Models m;
    // Each row puts one question to both models through their common base. An answer left out of a
    // row is an expected no, so a row with neither flag says that both models refuse.
    const struct Case
    {
        const char* name;
        std::function<bool(DeviceNaprilBase&)> ask;
        bool first = false, second = false;
    } cases[] = {
        {.name = "device feature 7",
         .ask = [](DeviceNaprilBase& d) { return d.GetDeviceFeatures(7); },
         .first = true,
         .second = false},
        {.name = "device feature 12", .ask = [](DeviceNaprilBase& d) { return d.GetDeviceFeatures(12); }},
        {.name = "device feature 11",
         .ask = [](DeviceNaprilBase& d) { return d.GetDeviceFeatures(11); },
         .first = true,
         .second = true},
        {.name = "device feature 6", .ask = [](DeviceNaprilBase& d) { return d.GetDeviceFeatures(6); }},
        {.name = "effect 7 follows the features",
         .ask = [](DeviceNaprilBase& d) { return d.GetDeviceEffectAvailable(7); },
         .first = true},
        {.name = "pad of input 0",
         .ask = [](DeviceNaprilBase& d) { return d.GetInputFeatures(0, 8); },
         .first = true,
         .second = true},
        {.name = "pad of input 1", .ask = [](DeviceNaprilBase& d) { return d.GetInputFeatures(1, 8); }},
        {.name = "mono/stereo switch of input 3",
         .ask = [](DeviceNaprilBase& d) { return d.GetInputFeatures(3, 4096); },
         .first = true,
         .second = true},
        {.name = "compressor of input 4",
         .ask = [](DeviceNaprilBase& d) { return d.GetInputFeatures(4, 1024); }},
        {.name = "output 5 EQ",
         .ask = [](DeviceNaprilBase& d) { return d.GetOutputFeatures(5, 1); },
         .first = true,
         .second = true},
        {.name = "output 6 EQ", .ask = [](DeviceNaprilBase& d) { return d.GetOutputFeatures(6, 1); }},
        {.name = "output 7 feature 8",
         .ask = [](DeviceNaprilBase& d) { return d.GetOutputFeatures(7, 8); },
         .first = true,
         .second = true},
        {.name = "monitor item 7",
         .ask = [](DeviceNaprilBase& d) { return d.OutputMonitorMenuItemEnabled(7); },
         .first = true,
         .second = true},
        {.name = "monitor item 2",
         .ask = [](DeviceNaprilBase& d) { return d.OutputMonitorMenuItemEnabled(2); }},
        {.name = "monitor option 8 on output 5",
         .ask = [](DeviceNaprilBase& d) { return d.OutputMonitorEnabled(8, 5); },
         .first = true,
         .second = true},
        {.name = "monitor option 8 on output 3",
         .ask = [](DeviceNaprilBase& d) { return d.OutputMonitorEnabled(8, 3); }},
        {.name = "blob takes input 1's trim",
         .ask = [](DeviceNaprilBase& d) { return d.SerializerShouldLoadParameter(0x01010002); },
         .first = true},
        {.name = "blob takes input 2's trim",
         .ask = [](DeviceNaprilBase& d) { return d.SerializerShouldLoadParameter(0x01020002); },
         .first = true,
         .second = true},
        {.name = "blob takes output 1's fader",
         .ask = [](DeviceNaprilBase& d) { return d.SerializerShouldLoadParameter(0x0401000B); },
         .first = true},
        {.name = "blob takes output 2's fader",
         .ask = [](DeviceNaprilBase& d) { return d.SerializerShouldLoadParameter(0x0402000B); },
         .first = true,
         .second = true},
        {.name = "blob skips a right channel's width",
         .ask = [](DeviceNaprilBase& d) { return d.SerializerShouldLoadParameter(0x02010306); }},
        {.name = "analog output 7",
         .ask = [](DeviceNaprilBase& d) { return d.IsIOAnalog(7, true); },
         .first = true,
         .second = true},
        {.name = "hardware presets",
         .ask = [](DeviceNaprilBase& d) { return d.GetDeviceHasHardwarePresets(); }},
    };
    // The ids in the blob rows are a Value's address packed a byte to a part: 0x02010306 is
    // section 2, a 1, b 3, parameter 6, the width at a cross-point of input 3. Likewise 0x0401000B
    // is section 4, output 1, parameter 11, the fader. A new row can be built the same way from
    // the addresses used elsewhere in these tests.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ask(m.first), c.first);
        EXPECT_EQ(c.ask(m.second), c.second);
    }
    EXPECT_EQ(m.first.GetDeviceInputFeatures(), 1580u);
    const struct Trim
    {
        unsigned long input;
        float min, max;
    } trims[] = {{.input = 0, .min = 0, .max = 51},
                 {.input = 1, .min = 0, .max = 32},
                 {.input = 3, .min = -96, .max = 0},
                 {.input = 4, .min = 7, .max = 9}};
    // Only the second model is asked. Input 4 has no trim, and its row expects 7 and 9 because
    // those are the numbers put in beforehand.
    for (const Trim& t : trims)
    {
        // Set to a pair that no real range in the table has, so a call that leaves them alone can
        // be told from one that writes them.
        float min = 7, max = 9;
        m.second.GetTrimRange(t.input, min, max, false);
        EXPECT_EQ(min, t.min) << t.input;
        EXPECT_EQ(max, t.max) << t.input;
    }
}

TEST(DeviceNapril, HostInputRoutingTables)
{
    Models m;
    const struct Case
    {
        DeviceNaprilBase* model;
        int routing;
        bool hasChannel = false;
        unsigned long ioid = 0;
        bool isOutput = false;
        const char* name = nullptr; // of the name Value; none: null
        bool left = false;
    } cases[] = {
        {.model = &m.first, .routing = 10, .hasChannel = true, .ioid = 0, .name = "Mic 1", .left = true},
        {.model = &m.first, .routing = 7, .hasChannel = true, .ioid = 1, .name = "Guitar 1"},
        {.model = &m.first, .routing = 15, .name = "Mix 1"},
        {.model = &m.first, .routing = 22, .name = "Mix 5", .left = true},
        {.model = &m.first,
         .routing = 35,
         .hasChannel = true,
         .ioid = 5,
         .isOutput = true,
         .name = "Phones 2"},
        {.model = &m.first, .routing = 1},
        {.model = &m.first, .routing = 36},
        {.model = &m.second, .routing = 10, .hasChannel = true, .ioid = 2, .name = "Line 1", .left = true},
        {.model = &m.second, .routing = 16, .hasChannel = true, .ioid = 0, .name = "Mic 1", .left = true},
        {.model = &m.second, .routing = 27, .name = "Mix 4"},
        {.model = &m.second,
         .routing = 40,
         .hasChannel = true,
         .ioid = 0,
         .isOutput = true,
         .name = "Main 1",
         .left = true},
        {.model = &m.second, .routing = 46},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.model->GetDevType()) + " routing " + std::to_string(c.routing));
        // No channel has the number 99, so it shows whether the call wrote an id.
        unsigned long ioid = 99;
        // Starts as the opposite of the expected answer, so a call that forgets to write it fails.
        // It is checked only for routings that have a channel.
        bool isOutput = !c.isOutput;
        EXPECT_EQ(c.model->GetIOIDFromHostInputAssignment(c.routing, ioid, isOutput), c.hasChannel);
        if (c.hasChannel)
        {
            EXPECT_EQ(ioid, c.ioid);
            EXPECT_EQ(isOutput, c.isOutput);
        }
        else
            EXPECT_EQ(ioid, 99u) << "untouched";
        // The name is asked for apart from the channel because a mix has one without the other:
        // routing 15 gives "Mix 1" but no channel id, while 1 and 36 on the first model give
        // neither.
        Value* name = c.model->GetBusNameValueFromHostInAssignNapril(static_cast<unsigned long>(c.routing));
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr);
        else
        {
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(Str(name->GetString()), c.name);
        }
        // Even numbers are the left side where the routing names something, such as 10, 16, 22 and
        // 40. Evenness alone is not enough: 36 on the first model and 46 on the second name
        // nothing and are not left.
        EXPECT_EQ(c.model->GetHostInAssignIsLeftChannelNapril(static_cast<unsigned long>(c.routing)), c.left);
    }
}

TEST(DeviceNapril, ScopeStreamsAndAnalysisNames)
{
    DeviceNapril d(NaprilInfo(15));
    // The analysis shows host inputs 0 and 1.
    NaprilValue(d, 6, 0, 0, 16)->SetHardwareValue(0, 0);
    NaprilValue(d, 6, 0, 0, 17)->SetHardwareValue(1, 0);
    // The scope is reached in two steps: the two Values set above choose host inputs, and these
    // two hold the routing of each. From here on the tests change only the routings, and the
    // scope's answers must follow.
    Value* left = NaprilValue(d, 8, 0, 0, 1);
    Value* right = NaprilValue(d, 8, 1, 0, 1);
    // A pair needs the left and the right side of one input or output, in that order. Routings 4
    // and 5 are input 2's and 24 and 25 output 0's. The same numbers swapped fail, as do sides of
    // different channels such as 4 with 25, and so do 14 and 15, the two sides of a mix, which is
    // neither input nor output.
    const struct Case
    {
        float left, right;
        bool pair = false;
        unsigned long ioid = 0;
    } cases[] = {{.left = 4, .right = 5, .pair = true, .ioid = 2},
                 {.left = 5, .right = 4},
                 {.left = 24, .right = 25, .pair = true, .ioid = 0},
                 {.left = 14, .right = 15},
                 {.left = 4, .right = 25}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.left) + "/" + std::to_string(c.right));
        left->SetHardwareValue(c.left, 0);
        right->SetHardwareValue(c.right, 0);
        unsigned long ioid = 99;
        bool isOutput = false;
        EXPECT_EQ(d.GetIOIDOfCurrentScopeStreams(ioid, isOutput), c.pair);
        // Without a pair only the false answer counts; what the call leaves in ioid is not
        // checked.
        if (c.pair)
        {
            EXPECT_EQ(ioid, c.ioid);
        }
    }
    // The scope's sides name their channels; a mix bus says which side it is.
    left->SetHardwareValue(15, 0);
    // The two sides now come from different places, a mix on the left and an output on the right,
    // which is no pair, yet each side must still find its own name.
    right->SetHardwareValue(24, 0);
    Value* leftName = nullptr;
    Value* rightName = nullptr;
    d.GetChannelNameValuesBasedOnScopeHostInputID(leftName, rightName);
    EXPECT_EQ(leftName, NaprilValue(d, 3, 0, 0, 8));
    EXPECT_EQ(rightName, NaprilValue(d, 4, 0, 0, 1));
    // Both sides of a mix share one name Value, so the side cannot come from the Value. The same
    // call says "Right" at routing 15 and "Left" at 14, so it is read from the routing at the time
    // of the call.
    EXPECT_EQ(Str(d.ConditionChannelNameForAnalysisWindows(leftName, true)), "Mix 1 Right");
    left->SetHardwareValue(14, 0);
    EXPECT_EQ(Str(d.ConditionChannelNameForAnalysisWindows(leftName, true)), "Mix 1 Left");
    EXPECT_EQ(Str(d.ConditionChannelNameForAnalysisWindows(rightName, false)), "Main 1 Out");
    // Inputs and outputs get "In" or "Out" by the kind of Value passed. This one belongs to
    // neither side of the scope, so the ending does not depend on what is being shown.
    EXPECT_EQ(Str(d.ConditionChannelNameForAnalysisWindows(NaprilValue(d, 1, 1, 0, 8), false)),
              "Guitar 1 In");
    // A side without a name Value gives an empty text, so the caller needs no check for null.
    EXPECT_EQ(Str(d.ConditionChannelNameForAnalysisWindows(nullptr, false)), "");
}

TEST(DeviceNapril, OutputAssignmentLists)
{
    devicerig::Log log;
    devicerig::Shape shape;
    shape.inputs = 6;
    shape.outputs = 8;
    // The first output of each of four stereo pairs. The lists below name a pair by this number
    // alone.
    shape.outputPairs = {0, 2, 4, 6};
    devicerig::StripCore core(log, shape);
    Models m;
    m.first.SetCoreDevice(&core);
    m.second.SetCoreDevice(&core);
    // All eight outputs go to mix 1, but the list will show only 0, 2, 4 and 6, one for each pair.
    for (uint32_t o = 0; o < 8; ++o)
        NaprilValue(m.first, 4, o, 0, 9)->SetHardwareValue(1, 0);
    // The second model's pairs are spread out, 0 and 6 on source 1 and 2 on source 13, to show
    // that each entry lists just its own outputs.
    NaprilValue(m.second, 4, 0, 0, 9)->SetHardwareValue(1, 0);
    NaprilValue(m.second, 4, 2, 0, 9)->SetHardwareValue(13, 0);
    NaprilValue(m.second, 4, 6, 0, 9)->SetHardwareValue(1, 0);

    std::vector<Device::OutputAssign> list;
    m.first.GetOutputAssignList(list, 3);
    std::vector<std::string> names;
    std::vector<uint32_t> sources;
    for (const auto& e : list)
    {
        // Separators are known by their name, kSeparator, and shown here as "-". They carry
        // 0xFFFFFFFF as their item value, so code that picks a source from the list has to pass
        // over them.
        names.push_back(e.fName == Device::kSeparator ? "-" : Str(e.fName));
        sources.push_back(e.fItemValue);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Muted", "-", "Mix 1", "Mix 2", "Mix 3", "Mix 4", "Mix 5", "-",
                                               "MicIn", "GuitarIn", "LineIn", "FromHost", "-", "Sine",
                                               "White", "Pink"}));
    EXPECT_EQ(sources, (std::vector<uint32_t>{0, 0xFFFFFFFF, 1, 2, 3, 4, 5, 0xFFFFFFFF, 6, 7, 8, 9,
                                              0xFFFFFFFF, 10, 11, 12}));
    // No output is muted, as all of them were put on source 1, so the "Muted" entry, source 0, has
    // none to show.
    EXPECT_TRUE(list[0].fOutputs.empty());
    EXPECT_FALSE(list[0].fLabelListsOutputs);
    EXPECT_EQ(list[2].fOutputs, (std::vector<uint32_t>{0, 2, 4, 6})) << "every strip on mix 1";
    EXPECT_TRUE(list[6].fIsMixBus);
    // An entry's place, its source and its bus are three different numbers: "Mix 5" is at place 6
    // because of "Muted" and the separator, is source 5, and is bus 4 counted from 0.
    EXPECT_EQ(list[6].fMixBus, 4u);

    // The list still holds the first model's sixteen entries. The size of eight shows that the
    // call replaces what it is given.
    m.second.GetOutputAssignList(list);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[4].fName, Device::kSeparator);
    // The second model numbers its sources with a gap: the entry after the separator is already
    // 12, where the first model goes on from its mixes at 6. A source number must not be carried
    // from one model to the other.
    EXPECT_EQ(list[5].fItemValue, 12u);
    EXPECT_EQ(list[6].fOutputs, (std::vector<uint32_t>{2})) << "White is source 13";
    EXPECT_EQ(list[0].fOutputs, (std::vector<uint32_t>{0, 6}));
    m.first.SetCoreDevice(nullptr);
    m.second.SetCoreDevice(nullptr);
}

namespace
{
// Keeps every call in order, so a report too many shows up as plainly as one missing.
struct Progress : Device::FirmwareUpdateProgressListener
{
    void FirmwareProgressCallback(float fraction) override { heard.push_back(fraction); }
    std::vector<float> heard;
};
} // namespace

TEST(DeviceNapril, FirmwareQueries)
{
    Models m;
    Device::FirmwareVersion v;
    // Until the firmware Value is filled in, each of these queries says no, and none of them needs
    // a core device.
    EXPECT_FALSE(m.first.GetCurrentFirmwareVersion(v));
    EXPECT_FALSE(m.first.HardwareCanCommunicate());
    EXPECT_FALSE(m.first.GetFirmwareIsSupported());
    EXPECT_FALSE(m.first.GetFirmwareUpdateIsAvailable());
    // The version is packed as hexadecimal digits to be read as decimal: in 0x00123405 the 1 is
    // the major number, 23 the minor, 4 the sub and 05 the build. The minor is thus 23 and not
    // 0x23, which would be 35.
    NaprilValue(m.first, 6, 0, 0, 29)->SetAsUInt32(0x00123405);
    ASSERT_TRUE(m.first.GetCurrentFirmwareVersion(v));
    EXPECT_EQ(v.fMajor, 1);
    EXPECT_EQ(v.fMinor, 23);
    EXPECT_EQ(v.fSub, 4);
    EXPECT_EQ(v.fBuild, 5);
    // The same Value answers this: there is still no core device, but a version is now known.
    EXPECT_TRUE(m.first.HardwareCanCommunicate());
    // No string table here: the keys themselves are no version text.
    EXPECT_FALSE(m.first.GetSupportedFirmwareVersionMin(v));
    EXPECT_FALSE(m.second.GetAvailableFirmwareVersion(v));

    Progress listener;
    DeviceNaprilBase::UploadFirmwareProgressCallback(5); // no update running
    // The listener and the progress are static, shared by both models and by later tests, so both
    // are set here rather than taken as found.
    DeviceNaprilBase::fFirmwareUpdateProgressListener = &listener;
    DeviceNaprilBase::fFirmwareUpdateProgress = 0;
    // Only a change is passed on, as a fraction of 100. The 0 equals the starting progress and the
    // second 10 the one before it, so five reports give three calls: 0.1, 0.5 and 1.
    for (unsigned long p : {0ul, 10ul, 10ul, 50ul, 100ul})
        DeviceNaprilBase::UploadFirmwareProgressCallback(p);
    // The listener is a local variable, so the static pointer must be cleared before the test
    // returns or it would point at a dead object.
    DeviceNaprilBase::fFirmwareUpdateProgressListener = nullptr;
    EXPECT_EQ(listener.heard, (std::vector<float>{0.1f, 0.5f, 1.0f}));
}

// Each model offers its factory defaults by name, so that a unit never initialised loads them.
TEST(DeviceNapril, TheFactoryDefaultsAreOfferedByName)
{
    // The type number and the class have to agree, so the number picks the class below.
    for (DevType kind : {DevType(15), DevType(21)})
    {
        SCOPED_TRACE(kind);
        std::unique_ptr<DeviceNaprilBase> d;
        if (kind == 15)
            d = std::make_unique<DeviceNapril>(NaprilInfo(kind));
        else
            d = std::make_unique<DeviceNaprilII>(NaprilInfo(kind));
        // The list begins with an entry of the test's own, which must still be there, and first,
        // after the call.
        std::vector<ConfigID> list(1);
        list[0].name = UString("kept", UString::kOneByteEncoding);
        d->GetStaticConfigurationNames(list);
        ASSERT_EQ(list.size(), 2u) << "appended to what the list held";
        EXPECT_EQ(list[0].name.utf8_str(), "kept");
        // Both sides go through the same lookup, so this holds whether or not a string table is
        // present.
        EXPECT_EQ(list[1].name, Zorbine::LookupString("FactoryDefaults"));
        EXPECT_TRUE(list[1].uuid == DeviceNaprilBase::kConfigDefaultsID);
        // Both models use one id for their factory defaults, so the device type is what tells
        // their entries apart.
        EXPECT_EQ(list[1].devType, kind);
    }
}

TEST(DeviceNapril, FactoryDefaults)
{
    devicerig::Log log;
    devicerig::Shape shape;
    shape.outputs = 8;
    // One core and one log serve both models in turn, which is why each model is detached before
    // the next is attached.
    devicerig::StripCore core(log, shape);
    const struct Case
    {
        const char* name;
        // The rows are const, but a unique_ptr does not pass that on to what it points to, so the
        // model can still be edited.
        std::unique_ptr<DeviceNaprilBase> model;
        bool frontPanelRestored = false;
    } cases[] = {{.name = "first", .model = std::make_unique<DeviceNapril>(NaprilInfo(15))},
                 {.name = "second",
                  .model = std::make_unique<DeviceNaprilII>(NaprilInfo(21)),
                  .frontPanelRestored = true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeviceNaprilBase& d = *c.model;
        d.SetCoreDevice(&core);
        // Three Values are moved off their defaults so that the restore can be seen. The 5 on
        // output 2 is neither model's default, which are 1 and 2.
        NaprilValue(d, 1, 0, 0, 2)->SetHardwareValue(30, 0);  // microphone trim: front panel on the second
        NaprilValue(d, 1, 2, 0, 2)->SetHardwareValue(-20, 0); // line trim
        NaprilValue(d, 4, 2, 0, 9)->SetHardwareValue(5, 0);
        // Drops what the edits above logged, so that everything in the log from here on comes from
        // the loads.
        log.clear();
        // An id other than that of the defaults is refused without side effects: the answer is
        // false, nothing is sent, and the line trim stays at -20.
        EXPECT_FALSE(d.LoadConfigManagerStaticConfiguration(Zorbine::UUIDObj()));
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(NaprilValue(d, 1, 2, 0, 2)->GetHardwareValue(), -20.0f);

        EXPECT_TRUE(d.LoadConfigManagerStaticConfiguration(DeviceNaprilBase::kConfigDefaultsID));
        EXPECT_EQ(NaprilValue(d, 1, 2, 0, 2)->GetHardwareValue(), 0.0f);
        // Compared with the model's own default and not a number, since the two models differ
        // here.
        EXPECT_EQ(NaprilValue(d, 4, 2, 0, 9)->GetHardwareValue(),
                  NaprilValue(d, 4, 2, 0, 9)->GetDefaultValue());
        EXPECT_EQ(NaprilValue(d, 1, 0, 0, 2)->GetHardwareValue(), 0.0f)
            << "restored by the blob or as a front-panel Value";
        ASSERT_FALSE(log.empty());
        // The commit comes last, after the Values have been sent; an edit logged after it would
        // fail here.
        EXPECT_EQ(log.back(), "commit-wait");
        // Searched for anywhere in the log, so the order in which the Values are sent stays free.
        // The entry names the address as section, a, b and p.
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "hw:4.2.0.9=" + devicerig::Number(NaprilValue(d, 4, 2, 0, 9)->GetDefaultValue())),
                  log.end())
            << "sent like a user edit";
        d.SetCoreDevice(nullptr);
    }
    // The checks above use the constant on both sides and would pass with any id. Writing it out
    // makes a changed id fail.
    EXPECT_EQ(DeviceNaprilBase::kConfigDefaultsID.GetUString().utf8_str(),
              "33-E9-79-01-7D-AA-4D-BE-B6-A3-EF-2D-8E-40-46-B9");
}
