// The models of the earlier interfaces: what each device type builds, the parameters' classes,
// keys, ranges and texts, the lookups by identifier and by strip, and the whole-table actions.
#include "LegacyRig.h"
#include "ModelWalk.h"

#include "model/LegacyValues.h"
#include "model/PlugInHost.h"
#include "model/ValueString.h"

#include "XML/XMLSerializable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <typeindex>
#include <vector>

#include "support/TextHelpers.h"

namespace
{
// Wraps a plain one-byte literal as the UString that the configuration item factory takes for an
// item's name.
UString T(char const* s)
{
    return UString(s, UString::kOneByteEncoding);
}

using testsupport::S;

// One row for each device type, filled by position in kModels. A field inserted in the middle
// shifts everything after it, and since numbers and flags convert into each other, such a shift
// may still compile.
struct ModelRow
{
    DevType type;
    unsigned long inputs, busses, outputs, hostInputs;
    // DevType 8 has no additions of its own, so the sum can be followed directly: 32 inputs give
    // 208, 16 busses by 32 inputs give 16 * (224 + 48) = 4352, busses 128, outputs 192, device 12,
    // together 4892. DevType 19 has 6 more than DevType 5 because two more of its inputs have the
    // three values for pad, phantom and parameter 23.
    size_t values;         // every value the model creates
    bool hasPrePost;       // device parameter 7
    bool hasHWFollows;     // device parameter 4
    // Consulted only when hasBusAssign is true; the rows without an assignment carry false here as
    // a filler.
    bool busAssignIsConst; // bus parameter 1: constant, editable, or none (fallback types)
    bool hasBusAssign;
    // Outputs 4 and 5 are the third pair, so the constant is 5 / 2 + 1 = 3. DevType 17 expects 4
    // for the same pair, the number it also expects for the assignment of bus 2.
    float outputPair5; // output 5's pair constant
    // Separates a constant that was set from one still at its starting 0: the fallback types do
    // have the value, but nothing has initialized it.
    bool outputPairSet;
    // Zero for DevTypes 8, 9 and 17, which derive their enabled mixes from output strips and have
    // none until a device link is attached. The others report all 4 of their mixes.
    unsigned long enabledMixesWithoutLink;
    bool presets;
    unsigned long inputFeatures;
};

// Expected totals: 6 values per input and one more per even input; per bus and input 7 cross-
// points and 3 more for even inputs; 7 or 8 per bus; 6 per output; 12 device values; and each
// model's own additions.
const ModelRow kModels[] = {
    {0, 20, 4, 22, 0, 1000, true, true, false, false, 0, false, 4, true, 0},
    {1, 20, 4, 22, 0, 1000, true, true, false, false, 0, false, 4, true, 0},
    {2, 20, 4, 22, 0, 1004, true, true, false, true, 3, true, 4, true, 0},
    {3, 18, 4, 22, 0, 907, true, true, false, true, 3, true, 4, true, 0},
    {4, 20, 4, 22, 0, 1004, true, true, false, true, 3, true, 4, true, 0},
    {5, 6, 4, 8, 0, 362, true, false, true, true, 3, true, 4, true, 44},
    {6, 10, 4, 14, 0, 555, true, true, false, true, 3, true, 4, true, 0},
    {7, 16, 4, 12, 0, 766, true, true, false, true, 3, true, 4, true, 0},
    {8, 32, 16, 32, 0, 4892, false, false, true, true, 3, true, 0, true, 0},
    {9, 32, 16, 32, 0, 4892, false, false, true, true, 3, true, 0, true, 0},
    {17, 96, 48, 96, 96, 45954, false, false, true, true, 4, true, 0, false, 0x7006},
    {19, 6, 4, 8, 0, 368, true, false, true, true, 3, true, 4, true, 44},
    {23, 20, 4, 22, 0, 1000, true, true, false, false, 0, false, 4, true, 0},
};
} // namespace

TEST(DeviceLegacy, EveryEarlierDeviceTypeBuildsItsModel)
{
    // No device link is attached in this test, so each expectation describes a model as built. The
    // ASSERTs end the whole test, which leaves the rows after a failing one unchecked.
    for (ModelRow const& row : kModels)
    {
        SCOPED_TRACE("DevType " + std::to_string(row.type));
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(row.type);
        EXPECT_EQ(model->GetDevType(), row.type);
        EXPECT_EQ(model->GetNumInputChannels(), row.inputs);
        EXPECT_EQ(model->GetNumMixBusses(), row.busses);
        EXPECT_EQ(model->GetNumOutputChannels(), row.outputs);
        EXPECT_EQ(model->GetNumHostInputs(), row.hostInputs);
        // CollectValues returns a set of pointers, so a value shared by two slots counts once. The
        // stereo pair value of inputs 2 and 3, for example, adds one to the total and not two.
        EXPECT_EQ(CollectValues(*model).size(), row.values);
        EXPECT_EQ(model->GetDeviceValueByName(7) != nullptr, row.hasPrePost);
        EXPECT_EQ(model->GetDeviceValueByName(4) != nullptr, row.hasHWFollows);
        EXPECT_EQ(model->GetDeviceValueByName(2), nullptr); // no earlier model has an active IO id
        // Arguments are bus, page and parameter. Bus 2 exists on every model in the table, so a
        // null answer can only mean that the model has no assignment.
        Value* assign = model->GetMixBusValueByName(2, 0, 1);
        ASSERT_EQ(assign != nullptr, row.hasBusAssign);
        if (assign != nullptr)
        {
            // The cast tells a fixed assignment from an editable one; both answer the same lookup.
            EXPECT_EQ(dynamic_cast<ValueSimpleConst*>(assign) != nullptr, row.busAssignIsConst);
        }
        Value* pair = model->GetOutputChannelValueByName(5, 0, 8);
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->GetHardwareValue(), row.outputPair5);
        EXPECT_EQ(pair->GetHasBeenInitialized(), row.outputPairSet);
        EXPECT_EQ(model->GetNumEnabledMixBusses(), row.enabledMixesWithoutLink);
        EXPECT_EQ(model->GetDeviceHasHardwarePresets(), row.presets);
        EXPECT_EQ(model->GetDeviceInputFeatures(), row.inputFeatures);
        // No value exists beyond the model's counts.
        EXPECT_EQ(model->GetInputChannelValueByName(row.inputs, 0, 8), nullptr);
        // Indices start at zero, so the count itself is the first one past the end: with 4 busses,
        // 0 to 3 are valid and 4 must answer null.
        EXPECT_EQ(model->GetBusInputChannelValueByName(row.busses, 0, 1), nullptr);
        EXPECT_EQ(model->GetOutputChannelValueByName(row.outputs, 13, 2), nullptr);
        // Only there to receive the call's results; without an active IO id just the returned
        // false is checked.
        unsigned long channel = 0;
        bool isOutput = false;
        EXPECT_FALSE(model->GetActiveIOID(channel, isOutput));
        EXPECT_FALSE(model->IOIDOfScopeStreamsIsActiveIOID());
        EXPECT_EQ(model->GetChannelNameValueBasedOnActiveIOID(true), nullptr);
    }
}

TEST(DeviceLegacy, DeviceFeaturesByModel)
{
    struct Row
    {
        DevType type;
        // Feature numbers that must answer true. Every other number the loop tries must answer
        // false, so a feature added to a model has to be added here as well.
        std::vector<unsigned long> trueFeatures;
    };
    const Row rows[] = {{2, {8, 16}}, {8, {8, 16}}, {5, {5}}, {19, {5}}, {17, {5, 13, 14, 15, 16}}};
    for (Row const& row : rows)
    {
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(row.type);
        // Runs well past 16, the highest number listed, so that a model answering true for
        // unlisted numbers is caught too.
        for (unsigned long f = 0; f < 40; ++f)
        {
            const bool expected =
                std::find(row.trueFeatures.begin(), row.trueFeatures.end(), f) != row.trueFeatures.end();
            EXPECT_EQ(model->GetDeviceFeatures(f), expected) << "DevType " << row.type << " feature " << f;
            // On these three types the effect query must agree with the feature query for every
            // number. For DevTypes 2 and 8 the test makes no statement about it.
            if (row.type == 5 || row.type == 19 || row.type == 17)
            {
                EXPECT_EQ(model->GetDeviceEffectAvailable(f), expected);
            }
        }
    }
}

// The parameter tables: class, plug-in key, configuration key, undo title, range, value, default.
TEST(DeviceLegacy, ParametersCarryTheirClassKeyNamesAndRange)
{
    // The key expected from values that have no plug-in property, such as the meters and the
    // stereo pair.
    const PlugInPropertyKey none = kPlugInKeyNotExported;
    // Builds a channel key from property, bus and channel in that order. Input parameters use bus
    // 0, while cross-points give both: solo of input 3 in bus 1 is ch(32, 1, 3).
    auto ch = [](uint32_t property, uint32_t bus, uint32_t channel)
    { return MakeChannelKey(property, bus, channel); };
    // Bus keys have no channel. The talkback parameters of the device also use this form, with bus
    // 0.
    auto bus = [](uint32_t property, uint32_t b) { return MakeBusKey(property, b); };
    // The largest finite float. A range from -kMax to kMax marks values without a range of their
    // own, such as texts.
    const float kMax = 3.4028235e38f;
    struct Row
    {
        DevType type;
        // One byte each for section, first index, second index and parameter. 0x02010304 is
        // section 2, bus 1, input 3, parameter 4; 0x04050D02 is output 5, page 13, parameter 2.
        uint32_t id;
        // Compared with the exact dynamic type, so a derived class does not pass for its base: a
        // row with V demands a plain Value.
        std::type_index cls;
        PlugInPropertyKey key;
        // Also decides the expected output flag: a row with a key expects its value to be written
        // to configurations, a row without one expects it to be left out.
        char const* config;
        char const* undo;
        // The starting value may lie outside the range and differ from the default. The pan
        // 0x02010308 starts at -1 with a range of 0 to 128 and a default of 64, and the trim of
        // DevType 17 starts at 0 below its minimum of 64.
        float min, max, value, defaultValue;
        // Can differ between models for the same parameter: bus name parameter 9 reads the
        // hardware on DevType 2 but not on DevType 5.
        bool fromHW;
    };
    const std::type_index SH = typeid(ValueStringGetFromHW), TI = typeid(ValueTimer), V = typeid(Value);
    const Row rows[] = {
        // Inputs.
        {2, 0x01020007, TI, none, "StereoPair", "Set Stereo Pair", 0, 1, 0, 0, false},
        {2, 0x01030008, SH, ch(256, 0, 3), "ChannelName", "Edit Channel Name", -kMax, kMax, 0, 0, true},
        {2, 0x01030009, SH, none, "", "", -kMax, kMax, 0, 0, true},
        {2, 0x0103000A, SH, ch(512, 0, 3), "", "", -kMax, kMax, 0, 0, true},
        {2, 0x0103000B, SH, ch(1024, 0, 3), "", "", -kMax, kMax, 0, 0, true},
        {2, 0x0103000C, SH, none, "", "", -kMax, kMax, 0, 0, true},
        {2, 0x0103000D, V, none, "", "", -kMax, kMax, 0, 0, true},
        {2, 0x01070004, TI, ch(4, 0, 7), "Boost", "Set Boost", 0, 1, 0, 0, false},
        {2, 0x01070005, TI, ch(8, 0, 7), "InputLevel", "Set Reference Level", 0, 1, 0, 0, false},
        {4, 0x01020002, typeid(ValueLegacyTrim), ch(2, 0, 2), "Trim", "Adjust Trim", 0, 53, 0, 0, false},
        {4, 0x01020003, TI, ch(8, 0, 2), "Pad", "Set Pad", 0, 1, 0, 0, false},
        {4, 0x01050004, TI, ch(4, 0, 5), "Boost", "Set Boost", 0, 1, 0, 0, false},
        {6, 0x01000002, typeid(ValueLegacyTrim), ch(2, 0, 0), "Trim", "Adjust Trim", 0, 24, 0, 0, false},
        {6, 0x01050002, typeid(ValueLegacyTrim), ch(2, 0, 5), "Trim", "Adjust Trim", 0, 18, 0, 0, false},
        {6, 0x01090002, typeid(ValueLegacyTrim), ch(2, 0, 9), "Trim", "Adjust Trim", 0, 12, 0, 0, false},
        {6, 0x01040006, TI, ch(8, 0, 4), "PhaseInvert", "Set Phase", 0, 1, 0, 0, false},
        {5, 0x01010003, TI, ch(8, 0, 1), "Pad", "Set Pad", 0, 1, 0, 0, false},
        {5, 0x01010015, TI, none, "Phantom", "Set Phantom", 0, 1, 0, 0, false},
        {5, 0x01010017, typeid(ValuePreemptive), none, "", "", -kMax, kMax, 0, 0, false},
        {5, 0x01020002, typeid(ValueLegacyTrim), ch(2, 0, 2), "Trim", "Adjust Trim", 0, 22, 0, 0, false},
        {5, 0x01030006, TI, ch(8, 0, 3), "PhaseInvert", "Set Phase", 0, 1, 0, 0, false},
        {5, 0x0103000C, SH, none, "", "", -kMax, kMax, 0, 0, false},
        {17, 0x01050001, V, none, "InputMute", "Set Input Mute", 0, 1, 0, 0, false},
        {17, 0x01050002, typeid(ValuePreemptiveScaler), ch(2, 0, 5), "Trim", "Adjust Trim", 64, 255, 0, 64,
         false},
        {17, 0x0105001D, V, none, "", "", -kMax, kMax, 0, 0, false},
        {17, 0x0105000E, typeid(ValueString), none, "", "", -kMax, kMax, 0, 0, false},
        {17, 0x0105000D, V, none, "", "", -kMax, kMax, 0, 0, false},
        // Cross-points.
        {2, 0x02010301, TI, ch(32, 1, 3), "Solo", "Set Solo", 0, 1, 0, 0, false},
        {2, 0x02010302, TI, ch(64, 1, 3), "Mute", "Set Mute", 0, 1, 0, 0, false},
        {2, 0x02010303, typeid(ValueTimerScaler), none, "Pan", "Adjust Pan", 0, 128, 0, 0, false},
        {2, 0x02010304, typeid(ValueLegacyFader), none, "Fader", "Move Fader", 0, 32768, 32768, 32768, false},
        {2, 0x02010205, typeid(ValueTimerScaler), none, "Balance", "Adjust Pan", 0, 128, 0, 0, false},
        {2, 0x02010206, typeid(ValueTimerScaler), none, "Width", "Adjust Pan", 0, 128, 0, 0, false},
        {2, 0x02010207, TI, none, "BalWidthPref", "Set Balance/Width Preference", 0, 1, 0, 0, false},
        {2, 0x02010308, typeid(ValuePanLegacy), ch(16, 1, 3), "", "Adjust Pan", 0, 128, -1, 64, false},
        {2, 0x02010309, typeid(ValueLegacyFader), ch(128, 1, 3), "", "Move Fader", 0, 32768, 32768, 32768,
         false},
        {2, 0x0201030A, typeid(ValueLegacyLevelMeter), none, "", "", 0, 32768, 0, 0, false},
        {17, 0x022F5F0C, V, none, "", "", -kMax, kMax, 1, 0, false},
        // Mix busses.
        {2, 0x03020001, typeid(ValueLegacyBusAssign), bus(1, 2), "BusAssign", "Set Bus Assign", 0, 255, -1, 0,
         false},
        {5, 0x03020001, typeid(ValueSimpleConst), bus(1, 2), "", "", 0, 255, 3, 0, false},
        {17, 0x03020001, typeid(ValueSimpleConst), bus(1, 2), "", "", 0, 255, 4, 0, false},
        {2, 0x03020002, TI, bus(2, 2), "BusMute", "Set Bus Mute", 0, 1, 0, 0, false},
        {2, 0x03020003, typeid(ValueLegacyFader), bus(4, 2), "BusFader", "Move Bus Fader", 0, 32768, 32768,
         32768, false},
        {2, 0x03020004, typeid(ValueLegacyLevelMeter), none, "", "", 0, 32768, 0, 0, false},
        {2, 0x03020005, typeid(ValueLegacyLevelMeter), none, "", "", 0, 32768, 0, 0, false},
        {2, 0x03020008, SH, none, "BusName", "Edit Bus Name", -kMax, kMax, 0, 0, true},
        {2, 0x03020009, SH, none, "", "", -kMax, kMax, 0, 0, true},
        {2, 0x0302000A, SH, none, "", "", -kMax, kMax, 0, 0, true},
        {5, 0x03020009, SH, none, "", "", -kMax, kMax, 0, 0, false},
        // Outputs.
        {2, 0x04050005, SH, none, "", "", -kMax, kMax, 0, 0, true},
        {2, 0x04050006, SH, none, "", "", -kMax, kMax, 0, 0, true},
        {2, 0x04050007, V, none, "", "", -kMax, kMax, 0, 0, true},
        {19, 0x04050007, V, none, "", "", -kMax, kMax, 0, 0, false},
        {2, 0x04050008, typeid(ValueSimpleConst), none, "", "", 0, 255, 3, 0, false},
        {2, 0x04050D02, TI, none, "TBOutput", "Enable Talkback Output", 0, 1, 0, 0, false},
        {2, 0x04050D03, TI, none, "LBOutput", "Enable Listenback Output", 0, 1, 0, 0, false},
        // Device.
        {2, 0x06000001, V, none, "", "", -kMax, kMax, 0, 0, false},
        {2, 0x06000003, V, none, "", "", -kMax, kMax, 0, 0, false},
        {2, 0x06000005, V, none, "", "", -kMax, kMax, 0, 0, false},
        {2, 0x05000016, TI, none, "TBInput", "Set Talkback Input", 0, 255, 0, 0, false},
        {2, 0x05000017, TI, none, "LBInput", "Set Listenback Input", 0, 255, 0, 0, false},
        {2, 0x05000018, typeid(ValueTimerScaler), none, "TBAttLevel", "Set Talkback Att. Level", 1, 128, 0,
         128, false},
        {2, 0x05000019, typeid(ValueTimerScaler), none, "LBAttLevel", "Set Listenback Att. Level", 1, 128, 0,
         128, false},
        {2, 0x0500001A, TI, bus(128, 0), "", "", 0, 1, 0, 0, false},
        {2, 0x0500001B, TI, bus(256, 0), "", "", 0, 1, 0, 0, false},
        {2, 0x0500001C, TI, bus(512, 0), "TBLink", "", 0, 1, 0, 0, false},
        {2, 0x06000010, typeid(ValuePreemptive), none, "ScopeLHostInID", "Set Scope Input", 0, 255, 0, 0,
         false},
        {2, 0x06000011, typeid(ValuePreemptive), none, "ScopeRHostInID", "Set Scope Input", 0, 255, 0, 0,
         false},
        {2, 0x06000004, V, none, "", "", 0, 1, 0, 0, false},
        {2, 0x06000007, TI, none, "", "", 0, 1, 0, 0, false},
        {17, 0x0600000F, V, none, "", "", -kMax, kMax, 0, 0, false},
        // Host inputs.
        {5, 0x08070002, typeid(ValueString), none, "", "", -kMax, kMax, 0, 0, false},
        {17, 0x085F0002, typeid(ValueString), none, "", "", -kMax, kMax, 0, 0, false},
    };
    for (Row const& row : rows)
    {
        // A fresh model for each row, so the starting values compared below are not touched by
        // earlier rows.
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(row.type);
        Value* v = model->GetValueByName(row.id);
        ASSERT_NE(v, nullptr) << std::hex << row.id << " on DevType " << std::dec << row.type;
        SCOPED_TRACE(testing::Message() << std::hex << row.id << " on DevType " << std::dec << row.type);
        // typeid on the dereferenced pointer yields the class of the object itself, not the
        // declared Value.
        EXPECT_EQ(std::type_index(typeid(*v)), row.cls);
        EXPECT_EQ(v->GetGlobalID(), row.id);
        EXPECT_TRUE(v->GetPlugInPropertyKey() == row.key);
        EXPECT_EQ(S(v->GetConfigManagerName()), row.config);
        EXPECT_EQ(v->GetConfigManagerOutputEnabled(), std::string(row.config) != "");
        EXPECT_EQ(S(v->GetUndoName()), row.undo);
        EXPECT_EQ(v->GetMinValue(), row.min);
        EXPECT_EQ(v->GetMaxValue(), row.max);
        EXPECT_EQ(v->GetHardwareValue(), row.value);
        EXPECT_EQ(v->GetDefaultValue(), row.defaultValue);
        // Each value must point back to the model that created it.
        EXPECT_EQ(v->GetDevice(), model.get());
        // Only the values marked so read the hardware on every access.
        LegacyCoreDevice core(1, 1, 0);
        // Only this one value is linked, so the read counters of the core belong to it alone.
        v->SetCoreDevice(&core);
        (void)v->GetString();
        (void)v->GetString();
        (void)v->GetUIControlValue();
        if (row.fromHW)
        {
            // Two text requests must cause two reads and the one control request a single number
            // read, which shows that nothing is answered from a kept copy.
            EXPECT_EQ(core.fTextReads, 2);
            EXPECT_EQ(core.fNumberReads, 1);
        }
        else
        {
            // One read is allowed because a text may be fetched on first use; the second request
            // must then be met without the hardware. Numbers must not be read at all.
            EXPECT_LE(core.fTextReads, 1);
            EXPECT_EQ(core.fNumberReads, 0);
        }
        // The core is declared after the model and is destroyed before it, so the value must let
        // go of the link here.
        v->SetCoreDevice(nullptr);
    }
}

// Lookups by section, channel, page and parameter: the shared pair values, pages without slots,
// indices beyond the counts, and the host inputs of section 8.
TEST(DeviceLegacy, LookupsByName)
{
    // Names the lookup method a row exercises, and with it the meaning of the row's numbers.
    enum Call
    {
        Input,
        BusInput,
        MixBus,
        Output,
        DeviceParam,
        ByName,
        ByNameSafe
    };
    struct Row
    {
        DevType type;
        Call call;
        // Input, MixBus and Output take a channel or bus, a page and a parameter; BusInput takes
        // bus, input and parameter; DeviceParam uses a alone. The two ByName forms take section,
        // first index, second index and parameter. Numbers a call does not use stay 0.
        unsigned long a, b, c, d;
        uint32_t expected; // identifier of the value answered, 0 for none
    };
    // Expected identifiers are the indices in hexadecimal: bus 47, input 95, parameter 12 becomes
    // 0x022F5F0C. Where a pair shares one value, the even channel appears, so input 19 leads to
    // 18, which is 0x12.
    const Row rows[] = {
        {2, Input, 3, 0, 7, 0, 0x01020007}, // stereo pair of an odd input: its even partner's
        {2, Input, 2, 0, 7, 0, 0x01020007},
        {2, Input, 19, 0, 7, 0, 0x01120007},
        {2, Input, 20, 0, 8, 0, 0}, // beyond the 20 inputs
        {2, Input, 0, 1, 1, 0, 0},  // no EQ page
        {17, Input, 0, 1, 1, 0, 0},
        {5, Input, 0, 1, 1, 0, 0},
        {2, Input, 0, 0, 15, 0, 0},            // no slot
        {2, Input, 0, 0, 2, 0, 0},             // slot, but no trim on this model
        {2, BusInput, 1, 5, 6, 0, 0x02010406}, // width of an odd input: its even partner's
        {2, BusInput, 1, 5, 5, 0, 0x02010405},
        {2, BusInput, 1, 5, 7, 0, 0x02010407},
        {2, BusInput, 1, 5, 4, 0, 0x02010504}, // the fader is the input's own
        {2, BusInput, 4, 0, 1, 0, 0},          // beyond the 4 busses
        {2, BusInput, 0, 20, 1, 0, 0},
        {2, BusInput, 0, 0, 11, 0, 0},
        {2, BusInput, 0, 0, 12, 0, 0}, // Tarnel only
        {17, BusInput, 47, 95, 12, 0, 0x022F5F0C},
        {2, MixBus, 3, 0, 3, 0, 0x03030003},
        {2, MixBus, 3, 1, 3, 0, 0}, // no reverb page
        {2, MixBus, 3, 0, 6, 0, 0},
        {2, MixBus, 4, 0, 3, 0, 0},
        {0, MixBus, 0, 0, 1, 0, 0}, // fallback types have no bus assignment
        {2, Output, 3, 13, 2, 0, 0x04030D02},
        {2, Output, 3, 13, 1, 0, 0},
        {2, Output, 3, 1, 2, 0, 0},
        {2, Output, 21, 0, 8, 0, 0x04150008},
        {2, Output, 22, 0, 8, 0, 0},
        {2, Output, 0, 0, 12, 0, 0}, // the output meter slot is filled on Tarnel only
        {2, DeviceParam, 22, 0, 0, 0, 0x05000016},
        {2, DeviceParam, 26, 0, 0, 0, 0x0500001A},
        {2, DeviceParam, 2, 0, 0, 0, 0},
        {8, DeviceParam, 7, 0, 0, 0, 0},
        {17, DeviceParam, 12, 0, 0, 0, 0x0600000C},
        {2, ByName, 5, 0, 0, 0x16, 0x05000016}, // sections 5 and 6 share the device table
        {2, ByName, 6, 0, 0, 0x16, 0x05000016},
        {2, ByName, 5, 0, 0, 1, 0x06000001},
        {2, ByName, 9, 0, 0, 1, 0},
        {2, ByName, 0, 0, 0, 1, 0},
        {2, ByName, 7, 0, 0, 1, 0}, // no reverb
        {2, ByName, 8, 0, 0, 2, 0}, // no host inputs
        {5, ByName, 8, 7, 0, 2, 0x08070002},
        {5, ByName, 8, 8, 0, 2, 0},
        {5, ByName, 8, 0, 1, 2, 0},
        {5, ByName, 8, 0, 0, 3, 0},
        {19, ByName, 8, 7, 0, 2, 0x08070002},
        {17, ByName, 8, 95, 0, 2, 0x085F0002},
        {17, ByName, 8, 96, 0, 2, 0},
        {17, ByNameSafe, 8, 0, 0, 2, 0}, // the safe form never serves section 8
        {5, ByNameSafe, 8, 0, 0, 2, 0},
        {2, ByNameSafe, 2, 1, 3, 4, 0x02010304},
        {6, ByNameSafe, 2, 1, 10, 4, 0}, // input 10 beyond the Pexar's 10 inputs
        {6, ByNameSafe, 1, 9, 0, 2, 0x01090002},
    };
    for (Row const& row : rows)
    {
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(row.type);
        Value* v = nullptr;
        switch (row.call)
        {
        case Input:
            v = model->GetInputChannelValueByName(row.a, row.b, row.c);
            break;
        case BusInput:
            v = model->GetBusInputChannelValueByName(row.a, row.b, row.c);
            break;
        case MixBus:
            v = model->GetMixBusValueByName(row.a, row.b, row.c);
            break;
        case Output:
            v = model->GetOutputChannelValueByName(row.a, row.b, row.c);
            break;
        case DeviceParam:
            // Takes only a parameter. The section in the answered identifier is the value's own, 5
            // for parameter 22 and 6 for parameter 1, and does not depend on how it was asked for.
            v = model->GetDeviceValueByName(row.a);
            break;
        case ByName:
            v = model->GetValueByName(row.a, row.b, row.c, row.d);
            break;
        case ByNameSafe:
            // Takes the same four numbers as GetValueByName but must answer none for host inputs,
            // even on the models that have them, and for indices beyond the model's counts.
            v = model->GetValueByNameSafe(row.a, row.b, row.c, row.d);
            break;
        }
        SCOPED_TRACE(testing::Message() << "DevType " << row.type << " call " << row.call << " " << row.a
                                        << "," << row.b << "," << row.c << "," << row.d);
        if (row.expected == 0)
            EXPECT_EQ(v, nullptr);
        else
        {
            ASSERT_NE(v, nullptr);
            // Comparing the value's own identifier, rather than the one asked for, is what reveals
            // a shared value: asking for the width of input 5 must yield that of input 4.
            EXPECT_EQ(v->GetGlobalID(), row.expected);
        }
    }
}

// Every value is found again by its own identifier, on every model; the one exception is the
// card system's output meter, which lives in the slot of output parameter 12 but carries the
// identifier of parameter 10.
TEST(DeviceLegacy, EveryValueIsFoundByItsOwnIdentifier)
{
    // DevTypes 1, 9 and 23 are not walked here; in kModels their rows equal those of DevTypes 0
    // and 8.
    for (DevType type : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 17u, 19u})
    {
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(type);
        size_t meters = 0;
        for (Value* v : CollectValues(*model))
        {
            const uint32_t id = static_cast<uint32_t>(v->GetGlobalID());
            if (type == 17 && GlobalIDSection(id) == kSectionOutput && GlobalIDParameter(id) == 10)
            {
                ++meters;
                // For output 5 the value carries 0x0405000A while its slot is addressed as
                // 0x0405000C.
                const uint32_t slotID = GlobalIDWithParameter(id, 12);
                EXPECT_EQ(model->GetValueByName(slotID), v);
                // No value sits in the slot of parameter 10, so the identifier the meter carries
                // leads nowhere.
                EXPECT_EQ(model->GetValueByName(id), nullptr);
                EXPECT_EQ(model->GetOutputChannelValueByName(GlobalIDA(id), 0, 12), v);
                EXPECT_NE(dynamic_cast<ValueLegacyLevelMeter*>(v), nullptr);
                // The general check below would fail for these meters, since it looks each value
                // up by the identifier it carries.
                continue;
            }
            EXPECT_EQ(model->GetValueByName(id), v) << std::hex << id << " DevType " << std::dec << type;
        }
        // One meter for each of the 96 outputs of DevType 17. The count also proves that the
        // branch above was taken, and on the other models that it was not.
        EXPECT_EQ(meters, type == 17 ? 96u : 0u);
    }
}

// Strip lookups go through the device link's strip maps; without a link they answer none.
TEST(DeviceLegacy, StripLookupsFollowTheStripMaps)
{
    DeviceInfo info;
    info.fDevType = 2;
    DeviceZozovoz2 model(info);
    // These calls must come before the link is attached further down. The same kind of request
    // answers a value once the strip maps are available.
    EXPECT_EQ(model.GetInputChannelStripValueByName(0, 0, 8, 0), nullptr);
    EXPECT_EQ(model.GetOutputChannelStripValueByName(0, 0, 8, 0), nullptr);
    EXPECT_EQ(model.GetBusInputChannelStripValueByName(0, 0, 1, 0), nullptr);

    // Inputs: 0 disabled, 2+3 paired; enabled strips [1] [2 3] [4] ... [19].
    // Outputs: 0+1 and 4+5 paired, 2 and 3 disabled; enabled strips [0 1] [4 5] [6] ... [21].
    LegacyCoreDevice core(20, 22, 0, {0}, {2, 3});
    // The number is a strip position, not a channel. Inputs have no pairs yet, so position 2 is
    // input 2 and it joins with input 3.
    LegacyCoreDevice::Pair(core.fInputs, 2);
    LegacyCoreDevice::Pair(core.fOutputs, 0);
    // After the first pairing the strips are [0 1] [2] [3] [4], so position 3 is output 4 and the
    // pair becomes 4 and 5. Swapping the two output calls would therefore pair different channels.
    // Disabled channels count as positions here.
    LegacyCoreDevice::Pair(core.fOutputs, 3);
    // Comes after the last change to the strips and before the model is linked, so that the model
    // sees the finished layout.
    core.Refresh();
    model.SetCoreDevice(&core);
    // 20 inputs less the disabled one are 19, and the pair takes up one strip, which leaves 18.
    // The rows below depend on this layout, so a wrong count ends the test here.
    ASSERT_EQ(model.GetNumInputChannelStrips(), 18u);
    // Outputs 2 and 3 are disabled, so the second enabled strip begins at output 4.
    ASSERT_EQ(model.GetFirstChannelOutput(1), 4u);

    struct Row
    {
        char const* form;
        // Strip counts enabled strips only, and member selects a channel within the strip. The bus
        // forms ignore page, and the input and output forms ignore bus.
        unsigned long bus, strip, page, parameter, member;
        uint32_t expected;
    };
    // From the third enabled input strip on, the channel is the strip plus 2, so strip 17 is input
    // 19; for outputs it is the strip plus 4, so strip 2 is output 6. Both sides have 18 enabled
    // strips, which makes strip 18 the first to answer none.
    const Row rows[] = {
        {"input", 0, 0, 0, 8, 0, 0x01010008},
        {"input", 0, 0, 0, 8, 1, 0x01000008}, // a one-channel strip's second is its complement
        {"input", 0, 1, 0, 8, 0, 0x01020008},
        {"input", 0, 1, 0, 8, 1, 0x01030008},
        {"input", 0, 1, 0, 7, 1, 0x01020007},
        {"input", 0, 1, 0, 8, 2, 0},
        {"input", 0, 18, 0, 8, 0, 0},
        {"input", 0, 17, 0, 8, 1, 0x01120008}, // input 19's complement is 18
        {"input", 0, 1, 1, 8, 0, 0},
        {"bus", 2, 1, 0, 4, 1, 0x02020304},
        {"bus", 2, 1, 0, 6, 1, 0x02020206},
        {"bus", 2, 1, 0, 4, 2, 0},
        {"bus", 4, 1, 0, 4, 0, 0},
        {"output", 0, 0, 0, 8, 0, 0x04000008},
        {"output", 0, 0, 0, 8, 1, 0x04010008},
        {"output", 0, 1, 13, 2, 1, 0x04050D02},
        {"output", 0, 2, 0, 8, 0, 0x04060008},
        {"output", 0, 2, 0, 8, 1, 0x04070008}, // member 1 is the next output even on a one-channel strip
        {"output", 0, 2, 0, 8, 2, 0},
        {"output", 0, 18, 0, 8, 0, 0},
        {"enabledbus", 3, 1, 0, 4, 0, 0x02030204},
    };
    for (Row const& row : rows)
    {
        // Selects the lookup. A text other than "input", "bus" or "output" goes to the enabled-bus
        // form in the last branch.
        std::string form = row.form;
        Value* v = nullptr;
        if (form == "input")
            v = model.GetInputChannelStripValueByName(row.strip, row.page, row.parameter, row.member);
        else if (form == "bus")
            v = model.GetBusInputChannelStripValueByName(row.bus, row.strip, row.parameter, row.member);
        else if (form == "output")
            v = model.GetOutputChannelStripValueByName(row.strip, row.page, row.parameter, row.member);
        else
            v = model.GetEnabledBusInputChannelStripValueByName(row.bus, row.strip, row.parameter,
                                                                row.member);
        SCOPED_TRACE(testing::Message()
                     << form << " bus " << row.bus << " strip " << row.strip << " page " << row.page
                     << " parameter " << row.parameter << " member " << row.member);
        if (row.expected == 0)
            EXPECT_EQ(v, nullptr);
        else
        {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->GetGlobalID(), row.expected);
        }
    }
}

// The video interfaces and the card system show one mix per enabled output strip; the others
// show their mixes as they are.
TEST(DeviceLegacy, EnabledMixesFollowTheOutputStrips)
{
    // Outputs in pairs; outputs 4 to 7 and from 16 on disabled: enabled strips show the pairs
    // 0, 2, 8, 10, 12 and 14.
    struct Row
    {
        DevType type;
        unsigned long enabledMixes;
        // May be longer than enabledMixes: the further entries state what a number past the
        // enabled ones answers, mix 0 on the video and card types and the number itself on DevType
        // 3.
        std::vector<unsigned long> mixOfEnabled; // GetMixFromEnabledMix(0, 1, ...)
    };
    // A strip's mix is its first output divided by two, so the enabled pairs 0, 2, 8, 10, 12 and
    // 14 give mixes 0, 1, 4, 5, 6 and 7. DevType 3 ignores the strips and keeps its 4 mixes.
    const Row rows[] = {
        {8, 6, {0, 1, 4, 5, 6, 7, 0, 0}},
        {9, 6, {0, 1, 4, 5, 6, 7, 0, 0}},
        {17, 6, {0, 1, 4, 5, 6, 7, 0, 0}},
        {3, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (Row const& row : rows)
    {
        SCOPED_TRACE("DevType " + std::to_string(row.type));
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(row.type);
        // The tail from 16 on is added by the loop below because the number of outputs differs: up
        // to 21 on DevType 3, up to 95 on DevType 17.
        std::set<unsigned long> disabled = {4, 5, 6, 7};
        for (unsigned long o = 16; o < model->GetNumOutputChannels(); ++o)
            disabled.insert(o);
        LegacyCoreDevice core(model->GetNumInputChannels(), model->GetNumOutputChannels(), 0, {}, disabled);
        // Each pairing moves the later strips up by one, so position 1 is outputs 2 and 3 by the
        // time it is reached. Half as many steps as outputs therefore pair them all.
        for (unsigned long strip = 0; strip < model->GetNumOutputChannels() / 2; ++strip)
            LegacyCoreDevice::Pair(core.fOutputs, strip);
        core.Refresh();
        model->SetCoreDevice(&core);
        EXPECT_EQ(model->GetNumEnabledMixBusses(), row.enabledMixes);
        for (unsigned long n = 0; n < row.mixOfEnabled.size(); ++n)
        {
            EXPECT_EQ(model->GetMixFromEnabledMix(n), row.mixOfEnabled[n]) << n;
            const unsigned long mix = row.mixOfEnabled[n];
            // The way back holds only for enabled mixes. On the video models enabled mix 6 reads
            // as mix 0, and mix 0 leads back to 0 rather than 6.
            if (n < row.enabledMixes)
            {
                EXPECT_EQ(model->GetEnabledMixFromMix(mix), n) << mix;
            }
        }
        // Enabled mix 2 of the video models is mix 4, the pair shown as the third strip.
        Value* fader = model->GetEnabledMixBusValueByName(2, 0, 3);
        ASSERT_NE(fader, nullptr);
        // The first index in a bus identifier is the real mix: 4 on the video models, where the
        // fader is 0x03040003, but 2 on DevType 3.
        EXPECT_EQ(GlobalIDA(fader->GetGlobalID()), row.mixOfEnabled[2]);
        // Only the bus is translated; the second argument is a plain input number. On DevType 8
        // this yields 0x02040101.
        Value* solo = model->GetEnabledBusInputChannelValueByName(2, 1, 1);
        ASSERT_NE(solo, nullptr);
        EXPECT_EQ(solo->GetGlobalID(), MakeGlobalID(2, row.mixOfEnabled[2], 1, 1));
    }
    // Without a device link the video models' mixes all read as mix 0 and none is enabled.
    std::unique_ptr<DeviceLegacy> zel = MakeLegacyModel(8);
    // Reading as mix 0 does not mean that mix 0 is enabled: the way back answers kNone, in line
    // with the count of 0 for this type in kModels.
    EXPECT_EQ(zel->GetMixFromEnabledMix(3), 0u);
    EXPECT_EQ(zel->GetEnabledMixFromMix(3), Device::kNone);
}

// The Glendo-type models: per-input features, trims, the names they keep themselves, and the
// scope's host-input names.
TEST(DeviceLegacy, GlendoTypeInputsAndNames)
{
    struct Row
    {
        DevType type;
        unsigned long withPadPhantom; // inputs below this have pad, phantom and parameter 23
        // One maximum for each of the 6 inputs, checked both through the model's own query and as
        // the upper end of the trim value.
        std::vector<float> trimMax;
    };
    const Row rows[] = {{5, 2, {60, 60, 22, 22, 12, 12}}, {19, 4, {60, 60, 60, 60, 12, 12}}};
    for (Row const& row : rows)
    {
        SCOPED_TRACE("DevType " + std::to_string(row.type));
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(row.type);
        // The query for an input's maximum trim is called through this class, so the model must
        // really be of it.
        auto* glendo = dynamic_cast<DeviceGlendoType*>(model.get());
        ASSERT_NE(glendo, nullptr);
        // Goes two past the 6 inputs on purpose. Features 4 and 8192 answer true there as well,
        // while the maximum trim falls to 0.
        for (unsigned long i = 0; i < 8; ++i)
        {
            const bool has = i < row.withPadPhantom;
            for (unsigned long f : {8ul, 32ul, 64ul})
                EXPECT_EQ(model->GetInputFeatures(i, f), has) << i << " " << f;
            EXPECT_TRUE(model->GetInputFeatures(i, 4));
            EXPECT_TRUE(model->GetInputFeatures(i, 8192));
            EXPECT_FALSE(model->GetInputFeatures(i, 128));
            EXPECT_FALSE(model->GetInputFeatures(i, 256));
            EXPECT_EQ(glendo->GetMaxTrimFromInputID(i), i < 6 ? row.trimMax[i] : 0.0f);
            // Inputs 6 and 7 have no values, and trimMax has no entry for them.
            if (i >= 6)
                continue;
            // Parameters 3, 21 and 23 come and go together, with the same limit as features 8, 32
            // and 64: inputs 0 and 1 on DevType 5, 0 to 3 on DevType 19.
            EXPECT_EQ(model->GetInputChannelValueByName(i, 0, 3) != nullptr, has);
            EXPECT_EQ(model->GetInputChannelValueByName(i, 0, 21) != nullptr, has);
            EXPECT_EQ(model->GetInputChannelValueByName(i, 0, 23) != nullptr, has);
            Value* trim = model->GetInputChannelValueByName(i, 0, 2);
            ASSERT_NE(trim, nullptr);
            EXPECT_EQ(trim->GetMaxValue(), row.trimMax[i]);
            EXPECT_NE(model->GetInputChannelValueByName(i, 0, 6), nullptr);
        }
        // Bus names are the default mix names, kept by the console.
        for (unsigned long b = 0; b < 4; ++b)
            for (unsigned long parameter : {8ul, 9ul})
                EXPECT_EQ(S(model->GetMixBusValueByName(b, 0, parameter)->GetString()),
                          "Mix " + std::to_string(b + 1));
        // Only parameters 8 and 9 carry the default name; parameter 10 starts out empty.
        EXPECT_EQ(S(model->GetMixBusValueByName(0, 0, 10)->GetString()), "");
    }
}

TEST(DeviceLegacy, ScopeHostInputNames)
{
    struct Row
    {
        DevType type;
        float left, right; // device parameters 16 and 17
        unsigned long enabledHostInputs;
        // The two sides are resolved independently, so one can find its name while the other stays
        // untouched.
        int leftName, rightName; // host input answered, -1 when left untouched
    };
    // With 8 enabled host inputs, 0 to 7 are valid and 8 is the first refused. A number as large
    // as 1e10 must be refused as well and not wrap round to a valid index.
    const Row rows[] = {
        {5, 3, 7, 8, 3, 7},       {5, 3, 8, 8, 3, -1}, // beyond the enabled host inputs
        {5, -2, 1, 8, 0, 1},                           // negative reads as host input 0
        {5, 1, 1, 0, -1, -1},                          // no enabled host inputs
        {17, 95, 40, 96, 95, 40}, {17, 1e10f, 0, 96, -1, 0},
        {2, 1, 1, 8, -1, -1}, // no host-input names on the other models
    };
    for (Row const& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "DevType " << row.type << " " << row.left << " " << row.right);
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(row.type);
        LegacyCoreDevice core(model->GetNumInputChannels(), model->GetNumOutputChannels(),
                              row.enabledHostInputs);
        model->SetCoreDevice(&core);
        model->GetDeviceValueByName(16)->SetHardwareValue(row.left, 0);
        model->GetDeviceValueByName(17)->SetHardwareValue(row.right, 0);
        // A marker that is no host-input name. Both pointers start at it, so a side the model does
        // not set can be told from one set to something else, null included.
        Value* untouched = model->GetDeviceValueByName(1);
        Value* left = untouched;
        Value* right = untouched;
        // Takes both pointers by reference and replaces only those whose host input it can name.
        model->GetChannelNameValuesBasedOnScopeHostInputID(left, right);
        auto expect = [&](Value* got, int name)
        {
            if (name < 0)
                EXPECT_EQ(got, untouched);
            else
                EXPECT_EQ(got, model->GetValueByName(kSectionHostInput, name, 0, 2));
        };
        expect(left, row.leftName);
        expect(right, row.rightName);
    }
}

// The links reach every value, host-input names included, and a configuration base clears the
// count of changed values.
TEST(DeviceLegacy, WholeTableActionsReachEveryValue)
{
    for (DevType type : {2u, 5u, 17u})
    {
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(type);
        // The rig's size is unimportant here, since the values are only asked which link they
        // hold.
        LegacyCoreDevice core(1, 1, 0);
        model->SetCoreDevice(&core);
        std::set<Value*> values = CollectValues(*model);
        // Counted rather than checked one by one, so that a broken link reports once and not for
        // each of the 45954 values of DevType 17.
        size_t linked = 0;
        for (Value* v : values)
            linked += v->GetCoreDevice() == &core ? 1 : 0;
        EXPECT_EQ(linked, values.size()) << type;

        Value* solo = model->GetBusInputChannelValueByName(0, 0, 1);
        // The solo and the bus mute below both go from 0 to 1, which makes exactly two values that
        // differ from their configuration base.
        solo->SetHardwareValue(1, 0);
        model->GetMixBusValueByName(0, 0, 2)->SetHardwareValue(1, 0);
        EXPECT_EQ(model->GetNumberOfChangedValues(), 2u);
        model->SetCurrentStateAsConfigBase();
        EXPECT_EQ(model->GetNumberOfChangedValues(), 0u);
        // The base moves to the current value; the value itself is not reset to the old base.
        EXPECT_EQ(solo->GetConfigBaseValue(), 1.0f);
        model->SetCoreDevice(nullptr);
    }
}

// Numbers from a configuration file load as they were stored, also outside the parameter's range
// (a talkback attenuation of 0, a card trim of 10, a bus assignment of -1 for "not assigned"): the
// range only guides the controls. Non-numbers and numbers beyond a float are refused; constants
// ignore the file.
TEST(DeviceLegacy, ConfigurationValuesLoadAsStored)
{
    struct Row
    {
        const char* what;
        DevType type;
        uint32_t id;
        // Configuration items hold doubles while a value keeps a float, so numbers can arrive that
        // no float can hold, such as -1e300.
        double loaded;
        float expected;
    };
    const double nan = std::nan("");
    // Where a number is refused or the value is constant, expected is what the model was built
    // with: 32768 for the fader, 0 for the solo, 2 for the assignment of bus 1 on DevType 17.
    const Row rows[] = {
        {.what = "talkback attenuation", .type = 2, .id = 0x05000018, .loaded = 0, .expected = 0},
        {.what = "card trim", .type = 17, .id = 0x01000002, .loaded = 10, .expected = 10},
        {.what = "bus assignment not assigned", .type = 2, .id = 0x03000001, .loaded = -1, .expected = -1},
        {.what = "fader beyond its range", .type = 2, .id = 0x02000004, .loaded = 1e9, .expected = 1e9f},
        {.what = "fader below its range", .type = 2, .id = 0x02000004, .loaded = -5, .expected = -5},
        {.what = "pan", .type = 2, .id = 0x02000003, .loaded = 300, .expected = 300},
        {.what = "solo", .type = 2, .id = 0x02000001, .loaded = 7, .expected = 7},
        {.what = "trim of an input", .type = 6, .id = 0x01000002, .loaded = 30, .expected = 30},
        {.what = "bus assignment", .type = 2, .id = 0x03000001, .loaded = 1e6, .expected = 1e6f},
        {.what = "not a number: unchanged", .type = 2, .id = 0x02000001, .loaded = nan, .expected = 0},
        {.what = "beyond a float: unchanged",
         .type = 2,
         .id = 0x02000004,
         .loaded = -1e300,
         .expected = 32768},
        {.what = "bus assignment constant", .type = 17, .id = 0x03010001, .loaded = 9, .expected = 2},
        {.what = "output pair constant", .type = 5, .id = 0x04000008, .loaded = 9, .expected = 1},
    };
    for (Row const& row : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << row.what << " " << std::hex << row.id << std::dec << " " << row.loaded);
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(row.type);
        Value* v = model->GetValueByName(row.id);
        ASSERT_NE(v, nullptr);
        // The item's name is arbitrary: the value takes the number without comparing the name with
        // its own configuration key.
        v->SetConfigManagerValue(Zorbine::CreateDouble(T("x"), row.loaded), true);
        EXPECT_EQ(v->GetHardwareValue(), row.expected);
    }
}

// What a model writes to a configuration it reads back unchanged, whatever the numbers.
TEST(DeviceLegacy, SavedConfigurationsReadBackUnchanged)
{
    for (DevType type : {2u, 17u})
    {
        SCOPED_TRACE(type);
        std::unique_ptr<DeviceLegacy> saved = MakeLegacyModel(type);
        // A second, untouched model receives the items, so a match can only come from what was
        // written and not from a number already in place.
        std::unique_ptr<DeviceLegacy> loaded = MakeLegacyModel(type);
        size_t compared = 0;
        for (Value* v : CollectValues(*saved))
        {
            // Leaves out texts and values that are not written to configurations; constants have
            // no configuration key and drop out here as well.
            if (!v->GetConfigManagerOutputEnabled() || v->GetKind() != Value::kKindNumber)
                continue;
            // Just below the range: what the hardware reports as "not set" for several values.
            v->SetHardwareValue(v->GetMinValue() - 1, 0);
            // Holds the number just set, one below the minimum: 0 for a talkback attenuation,
            // whose range starts at 1, and -1 for a solo.
            boost::shared_ptr<Zorbine::Item> item = v->GetConfigManagerOutput();
            ASSERT_NE(item, nullptr);
            Value* w = loaded->GetValueByName(v->GetGlobalID());
            ASSERT_NE(w, nullptr);
            w->SetConfigManagerValue(item, true);
            EXPECT_EQ(w->GetHardwareValue(), v->GetHardwareValue()) << std::hex << v->GetGlobalID();
            ++compared;
        }
        // Guards against a filter that skips everything and so passes. The solos and mutes of
        // DevType 2 alone are 4 * 20 * 2 = 160 values.
        EXPECT_GT(compared, 100u);
    }
}

// An edit reaches the link under the value's own identifier and the plug-ins in the numbering
// they see: enabled mixes (on the video models, one per enabled output strip) and enabled strips.
TEST(DeviceLegacy, EditsReachTheLinkAndThePlugInsInTheirNumbering)
{
    struct Row
    {
        DevType type;
        uint32_t id;
        // A position from 0 to 1 across the value's range: 0.5 on a fader of 0 to 32768 sends
        // 16384, and on a trim of 0 to 60 it sends 30.
        float control;
        float sent;
        // In these rows kind 1 goes with a channel property and kind 2 with a bus property, where
        // channel is 0xFFFF. The property numbers are those of the plug-in keys, such as 32 for
        // solo.
        uint32_t kind, property, bus, channel, plugInValue;
    };
    // Input 0 is disabled, so input 3 is enabled strip 2 and input 1 is strip 0. Outputs 4 to 7
    // are disabled, so mix 4 becomes enabled mix 2 on DevType 8, while mix 2 stays 2 on DevType 2.
    // The trim at half way maps to 64 + 191 / 2 = 159.5 and arrives as 159.
    const Row rows[] = {
        {8, 0x02040301, 1, 1, 1, 32, 2, 2, 1},             // solo of input 3 in mix 4
        {2, 0x02020301, 1, 1, 1, 32, 2, 2, 1},             // the same mix number on the FireWire models
        {8, 0x02040309, 0.5f, 16384, 1, 128, 2, 2, 16384}, // fader towards the plug-ins
        {8, 0x03040003, 1, 32768, 2, 4, 2, 0xFFFF, 32768}, // bus fader; channel 0 is disabled
        {2, 0x0500001A, 1, 1, 2, 128, 0, 0xFFFF, 1},       // talkback on
        {5, 0x01010002, 0.5f, 30, 1, 2, 0, 0, 159},        // trim: 64 to 255 for the plug-ins
    };
    for (Row const& row : rows)
    {
        SCOPED_TRACE(testing::Message() << std::hex << row.id << std::dec << " on DevType " << row.type);
        std::unique_ptr<DeviceLegacy> model = MakeLegacyModel(row.type);
        LegacyCoreDevice core(model->GetNumInputChannels(), model->GetNumOutputChannels(), 0, {0},
                              {4, 5, 6, 7});
        for (unsigned long strip = 0; strip < model->GetNumOutputChannels() / 2; ++strip)
            LegacyCoreDevice::Pair(core.fOutputs, strip);
        core.Refresh();
        PlugInHost host;
        model->SetCoreDevice(&core);
        model->SetPlugInHost(&host);
        Value* v = model->GetValueByName(row.id);
        ASSERT_NE(v, nullptr);
        v->SetUIControlValue(row.control, 0, nullptr);
        // The link gets the untranslated identifier: an edit in mix 4 is sent for mix 4 even
        // though the plug-ins are told of bus 2.
        EXPECT_EQ(core.fLastID, row.id);
        EXPECT_EQ(core.fLastValue, row.sent);
        EXPECT_EQ(core.fLastFlags, 0u);
        // One edit must give exactly one notice. The test stops otherwise, because taking the
        // front of an empty list is undefined.
        ASSERT_EQ(host.GetNotices().size(), 1u);
        auto const& notice = host.GetNotices().front();
        EXPECT_EQ(notice.kind, row.kind);
        EXPECT_EQ(notice.property, row.property);
        EXPECT_EQ(notice.bus, row.bus);
        EXPECT_EQ(notice.channel, row.channel);
        EXPECT_EQ(notice.value, row.plugInValue);
        // Host and core belong to this row and are destroyed before the model, so both links are
        // taken off first.
        model->SetPlugInHost(nullptr);
        model->SetCoreDevice(nullptr);
    }
}
