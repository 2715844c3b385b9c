// Parameter identifiers, plug-in keys, the model's gang choice and IO ids, and the safe number
// helpers.
#include "ModelRig.h"

#include "model/ValueMath.h"

#include <gtest/gtest.h>

#include <limits>

// Checks how parameter ids are packed and taken apart, which plug-in keys count as exported, how
// the number helpers treat extreme input, which gang call a modified edit leads to, and how IO ids
// split into channel and direction. The tests are mostly tables of inputs with expected results.
// The last two also run against a FakeDevice: one reads the gang calls back from the device's log,
// the other plants a value in its device table and reads the active channel from it.
TEST(ParamID, PackingTable)
{
    struct Case
    {
        uint32_t section, a, b, parameter, packed;
    };
    // The four numbers take one byte apiece, section on top. {8, 95, 0, 1} becomes 08 5F 00 01,
    // since 95 is 0x5F. The rows of all 255 and all 0 show that no field spills into its
    // neighbour.
    const Case cases[] = {
        {2, 1, 3, 4, 0x02010304u}, {1, 0, 0, 2, 0x01000002u},         {8, 95, 0, 1, 0x085F0001u},
        {7, 0, 1, 5, 0x07000105u}, {255, 255, 255, 255, 0xFFFFFFFFu}, {0, 0, 0, 0, 0},
    };
    for (Case const& c : cases)
    {
        EXPECT_EQ(c.packed, MakeGlobalID(c.section, c.a, c.b, c.parameter));
        EXPECT_EQ(c.section, GlobalIDSection(c.packed));
        EXPECT_EQ(c.a, GlobalIDA(c.packed));
        EXPECT_EQ(c.b, GlobalIDB(c.packed));
        EXPECT_EQ(c.parameter, GlobalIDParameter(c.packed));
    }
    // Runs past both ends of the valid range: 0 and 9 to 11 must be refused.
    for (uint32_t section = 0; section < 12; ++section)
    {
        EXPECT_EQ(section >= 1 && section <= 8, GlobalIDSectionIsValid(MakeGlobalID(section, 1, 1, 1)))
            << section;
    }
    // 99 matches neither expected channel, so a call that returned true without writing would be
    // caught. The channel sits in a different byte by section: a bus input takes it from the
    // second index (4), an output from the first (5), and a mix bus id has none.
    uint32_t channel = 99;
    EXPECT_TRUE(GlobalIDChannel(MakeGlobalID(kSectionBusInput, 1, 4, 0), channel));
    EXPECT_EQ(4u, channel);
    EXPECT_TRUE(GlobalIDChannel(MakeGlobalID(kSectionOutput, 5, 13, 2), channel));
    EXPECT_EQ(5u, channel);
    EXPECT_FALSE(GlobalIDChannel(MakeGlobalID(kSectionMixBus, 1, 0, 2), channel));
}

TEST(PlugInKey, WordsAndExport)
{
    EXPECT_EQ(PlugInPropertyKey(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), kPlugInKeyNotExported);
    // The kind word alone decides this: the key stays unexported although its other three words
    // are not all ones.
    EXPECT_FALSE(PlugInPropertyKey(kPlugInKindNotExported, 128, 0, 0).IsExported());
    EXPECT_TRUE(MakeChannelKey(kPlugInChannelPan, 1, 2).IsExported());
    EXPECT_FALSE(MakeChannelKey(kPlugInChannelPan, 1, 2) == MakeChannelKey(kPlugInChannelPan, 1, 3));
}

TEST(ValueMath, UnsignedConversionIsDefinedForEveryInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Casting a negative, NaN or too large double to an unsigned integer is undefined in C++, so
    // the range has to be settled before the cast. Fractions are cut, 3.99 to 3, and 4294967296,
    // one past the largest result, stays at 0xFFFFFFFF.
    const struct
    {
        double in;
        uint32_t out;
    } cases[] = {{nan, 0},
                 {-inf, 0},
                 {-1, 0},
                 {-0.5, 0},
                 {0, 0},
                 {3.99, 3},
                 {65285, 65285},
                 {4294967295.0, 0xFFFFFFFFu},
                 {4294967296.0, 0xFFFFFFFFu},
                 {1e20, 0xFFFFFFFFu},
                 {inf, 0xFFFFFFFFu}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.out, SaturateToUInt32(c.in)) << c.in;
    }
}

TEST(ValueMath, ScalingAndNarrowing)
{
    EXPECT_DOUBLE_EQ(50, ScaleLinear(0.5, 0, 1, 0, 100));
    EXPECT_DOUBLE_EQ(-6, ScaleLinear(3, 3, 3, -6, 6)) << "zero width gives the output minimum";
    // An infinite input width also gives the output minimum instead of NaN.
    EXPECT_DOUBLE_EQ(-6, ScaleLinear(3, 0, std::numeric_limits<double>::infinity(), -6, 6));

    // Kept as a double so that a product slightly above the float range can be formed and must be
    // refused.
    const double floatMax = std::numeric_limits<float>::max();
    struct Case
    {
        double in;
        bool ok;
        float out;
    };
    const Case cases[] = {
        {.in = -1, .ok = true, .out = -1},
        {.in = 1e9, .ok = true, .out = 1e9f},
        {.in = floatMax, .ok = true, .out = std::numeric_limits<float>::max()},
        {.in = -floatMax, .ok = true, .out = -std::numeric_limits<float>::max()},
        {.in = floatMax * 1.0000001, .ok = false, .out = 7},
        {.in = -1e300, .ok = false, .out = 7},
        {.in = std::numeric_limits<double>::quiet_NaN(), .ok = false, .out = 7},
        {.in = -std::numeric_limits<double>::infinity(), .ok = false, .out = 7},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.in);
        // A refused conversion must leave the output alone, so the failing rows expect this 7
        // back.
        float x = 7;
        EXPECT_EQ(c.ok, ToFiniteFloat(c.in, x));
        EXPECT_EQ(c.out, x);
    }
}

TEST(DeviceGangs, ModifierBitsChooseTheGang)
{
    struct Case
    {
        uint32_t id;
        float value;
        unsigned long flags;
        const char* gang; // empty: none
    };
    // The bits are tested in an order, and one gang at most results. For id (2, 1, 3, 4), flags 7
    // give the mix busses, 3 the bus inputs and 2 the stereo pair. A trim edit with bit 1 set
    // stops there unless the value is 0, so flags 7 with value 5 do not fall through to the stereo
    // gang that flags 2 would reach.
    const Case cases[] = {
        {MakeGlobalID(1, 0, 0, 2), 0, 1, "ApplyAllInputs"}, // trim set to 0 with shift
        {MakeGlobalID(1, 0, 0, 2), 5, 7, ""},               // trim not 0: ends here
        {MakeGlobalID(1, 0, 0, 2), std::numeric_limits<float>::quiet_NaN(), 1, ""},
        {MakeGlobalID(1, 0, 0, 2), 5, 2, "ApplyStereoInputs"},
        {MakeGlobalID(1, 2, 0, 6), 1, 1, "ApplyAllInputsWithoutSkipping"},
        {MakeGlobalID(1, 2, 3, 4), 1, 5, "ApplyAllInputEQBands"},
        {MakeGlobalID(1, 2, 1, 1), 1, 4, ""}, // option off a band page
        {MakeGlobalID(2, 1, 3, 4), 1, 7, "ApplyAllMixBusses"},
        {MakeGlobalID(2, 1, 3, 4), 1, 3, "ApplyAllBusInputs"},
        {MakeGlobalID(2, 1, 3, 4), 1, 2, "ApplyStereoBusInputs"},
        {MakeGlobalID(3, 1, 0, 3), 1, 4, "ApplyAllMixBusValues"},
        {MakeGlobalID(3, 1, 0, 3), 1, 1, ""},
        {MakeGlobalID(4, 0, 8, 4), 1, 4, "ApplyAllOutputEQBands"},
        {MakeGlobalID(4, 0, 0, 11), 1, 1, "ApplyAllOutputs"},
        {MakeGlobalID(4, 0, 0, 11), 1, 2, ""},
        {MakeGlobalID(6, 0, 0, 8), 1, 7, ""},
        {MakeGlobalID(9, 0, 0, 8), 1, 7, ""},
        {MakeGlobalID(2, 1, 3, 4), 1, 8, ""}, // only the three modifier bits count
    };
    for (Case const& c : cases)
    {
        // A new log and device for each row keep one row's gang calls out of the next.
        Log log;
        FakeDevice device(log);
        device.ApplyValueMods(c.id, c.value, c.flags, nullptr);
        std::vector<std::string> gangs;
        // Skips a five-character prefix and keeps the name up to the next colon.
        for (std::string const& e : log)
            gangs.push_back(e.substr(5, e.find(':', 5) - 5));
        // Comparing whole lists also fails a row that sets off a second gang.
        EXPECT_EQ(c.gang[0] ? std::vector<std::string>{c.gang} : std::vector<std::string>{}, gangs)
            << std::hex << c.id << " flags " << c.flags;
    }
}

TEST(DeviceIOID, PackingAndTheActiveChannel)
{
    // The low byte is the channel and a high byte of 0xFF marks an output. 0x105 is therefore cut
    // to 5, and 0xFEFF below reads as input 0xFF because its high byte is not exactly 0xFF.
    EXPECT_EQ(0xFF05ul, Device::CreateIOID(5, true));
    EXPECT_EQ(0x0005ul, Device::CreateIOID(0x105, false));
    unsigned long channel = 0;
    bool output = false;
    Device::ConvertIOID(0xFF05, channel, output);
    EXPECT_EQ(5ul, channel);
    EXPECT_TRUE(output);
    Device::ConvertIOID(0xFEFF, channel, output);
    EXPECT_EQ(0xFFul, channel);
    EXPECT_FALSE(output);

    Log log;
    FakeDevice device(log);
    channel = 77;
    EXPECT_FALSE(device.GetActiveIOID(channel, output));
    EXPECT_EQ(77ul, channel) << "untouched without device parameter 2";

    Value active(&device, MakeGlobalID(kSectionDevice, 0, 0, 2), kPlugInKeyNotExported);
    device.fDeviceValues[2] = &active;
    // The stored float must become an integer before it is split. Negative and NaN give 0, while
    // 1e12 behaves as 0xFFFFFFFF: channel 0xFF on an output.
    const struct
    {
        float stored;
        unsigned long channel;
        bool output;
    } cases[] = {{static_cast<float>(0xFF03), 3, true},
                 {7, 7, false},
                 {-4, 0, false},
                 {std::numeric_limits<float>::quiet_NaN(), 0, false},
                 {1e12f, 0xFF, true}};
    for (auto const& c : cases)
    {
        active.SetHardwareValue(c.stored, 0);
        EXPECT_TRUE(device.GetActiveIOID(channel, output));
        EXPECT_EQ(c.channel, channel) << c.stored;
        EXPECT_EQ(c.output, output) << c.stored;
    }
}
