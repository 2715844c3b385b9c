// The interface's parameter addresses: the conversion of console identifiers to addresses and
// of addresses back to the model's Values, sizes and side-effect flags.
#include "AddressRoundTrip.h"

#include "model/DeviceFXReference.h"

#include <gtest/gtest.h>

namespace
{
// Checks the mapping between packed console identifiers and packed parameter addresses in both
// directions. The fixture ties one converter to one model, and the first test goes from identifier
// to address with literal expectations. The second goes from address to Value, size and flags,
// taking its expected pointers from the same model by name lookup, so a match means the very same
// object. The last test hands the model to RoundTripAddresses and judges the counts and failures
// that come back.
struct Converter : ::testing::Test
{
    // Must stay ahead of the converter, which is built with this model's address; members are
    // constructed in this order and destroyed in reverse.
    DeviceFXReference model{DeviceInfo()};
    ParamIDKarvomk3Converter converter{&model};
    uint32_t To(uint32_t section, uint32_t a, uint32_t b, uint32_t p)
    {
        return converter.ConvertGlobalIDToParamIDKarvomk3(MakeGlobalID(section, a, b, p));
    }
};
} // namespace

TEST_F(Converter, ConsoleIdentifiersToAddresses)
{
    // The identifier's section does not carry over as the table: sections 2 and 3 both land in
    // table 2, sections 5 and 6 in table 0. Indexes move too. For a mix input the page is the
    // input plus 2 and the bus goes last, so input 4 on bus 1 gives page 6, index 1. Outputs are
    // addressed in pairs, so outputs 4 and 5 both give index 2.
    const struct
    {
        const char* name;
        uint32_t id;
        uint32_t address;
    } cases[] = {
        {"input 3 trim", MakeGlobalID(1, 3, 0, 2), MakeParamAddress(1, 0, 2, 3)},
        {"input 0 stereo pair", MakeGlobalID(1, 0, 0, 7), MakeParamAddress(1, 0, 1, 0)},
        {"input 5 EQ band 7 Q", MakeGlobalID(1, 5, 8, 3), MakeParamAddress(1, 8, 4, 5)},
        {"input 1 leveler 4", MakeGlobalID(1, 1, 11, 4), MakeParamAddress(1, 11, 2, 1)},
        {"input 2 detector mode", MakeGlobalID(1, 2, 10, 8), MakeParamAddress(1, 10, 6, 2)},
        {"mix bus 1 pan of input 4", MakeGlobalID(2, 1, 4, 3), MakeParamAddress(2, 6, 2, 1)},
        {"mix bus 0 preference of input 0", MakeGlobalID(2, 0, 0, 7), MakeParamAddress(2, 2, 4, 0)},
        {"bus 7 assignment", MakeGlobalID(3, 7, 0, 1), MakeParamAddress(2, 0, 0, 7)},
        {"bus 2 reverb return", MakeGlobalID(3, 2, 1, 2), MakeParamAddress(2, 1, 1, 2)},
        {"output 5 fader", MakeGlobalID(4, 5, 0, 11), MakeParamAddress(3, 12, 4, 2)},
        {"output 4 mute", MakeGlobalID(4, 4, 0, 10), MakeParamAddress(3, 12, 3, 2)},
        {"output 9 EQ band 1 gain", MakeGlobalID(4, 9, 2, 2), MakeParamAddress(3, 1, 3, 4)},
        {"output 0 EQ on", MakeGlobalID(4, 0, 1, 1), MakeParamAddress(3, 0, 0, 0)},
        {"output 2 listenback output", MakeGlobalID(4, 2, 13, 3), MakeParamAddress(3, 12, 2, 1)},
        {"device monitor level", MakeGlobalID(6, 0, 0, 8), 0},
        {"device scope return pair", MakeGlobalID(6, 0, 0, 2), MakeParamAddress(0, 0, 7, 0)},
        {"talkback attenuation, fields ignored", MakeGlobalID(5, 3, 4, 24), MakeParamAddress(0, 0, 5, 0)},
        {"reverb time", MakeGlobalID(7, 0, 0, 3), MakeParamAddress(4, 0, 5, 0)},
        {"reverb reflections size", MakeGlobalID(7, 0, 0, 8), MakeParamAddress(4, 0, 13, 0)},
        // No address.
        {"reverb page 1", MakeGlobalID(7, 0, 1, 3), kNullParamID},
        {"compressor knee", MakeGlobalID(1, 0, 10, 7), kNullParamID},
        {"input 23 is never sent", MakeGlobalID(1, 0, 0, 23), kNullParamID},
        {"talkback 28", MakeGlobalID(5, 0, 0, 28), kNullParamID},
        {"device parameter 5", MakeGlobalID(6, 0, 0, 5), kNullParamID},
        {"section 8", MakeGlobalID(8, 0, 0, 1), kNullParamID},
        {"section 0", MakeGlobalID(0, 0, 0, 1), kNullParamID},
        {"input page 13", MakeGlobalID(1, 0, 13, 1), kNullParamID},
        {"output page 14", MakeGlobalID(4, 0, 14, 1), kNullParamID},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.address, converter.ConvertGlobalIDToParamIDKarvomk3(c.id));
    }
    // Zero cannot mean "no address", because the monitor level's address is 0 in the table above.
    EXPECT_EQ(0xFFFFFFFFu, kNullParamID);
}

TEST_F(Converter, AddressesToValuesSizesAndFlags)
{
    // An output pair's address resolves to its even output: index 2 gives output 4, although
    // output 5's fader converts to that address as well.
    const struct
    {
        const char* name;
        uint32_t address;
        // Null is expected both for the empty record and for rows that have a size but no Value,
        // such as the scope return pair.
        Value* value;
        // Zero marks an address that no row answers; a known row keeps its size even when the
        // Value is missing.
        uint32_t size;
        uint32_t flags;
    } cases[] = {
        {"input 3 trim", MakeParamAddress(1, 0, 2, 3), model.GetInputChannelValueByName(3, 0, 2), 4, 0},
        {"input 0 stereo pair", MakeParamAddress(1, 0, 1, 0), model.GetInputChannelValueByName(0, 0, 7), 1,
         0x2},
        {"input 23 is reported", MakeParamAddress(1, 0, 13, 4), model.GetInputChannelValueByName(4, 0, 23), 1,
         0},
        {"mix pan", MakeParamAddress(2, 6, 2, 1), model.GetBusInputChannelValueByName(1, 4, 3), 4, 0x4},
        {"mix width", MakeParamAddress(2, 2, 6, 0), model.GetBusInputChannelValueByName(0, 0, 6), 4, 0x4},
        {"mix solo", MakeParamAddress(2, 3, 1, 2), model.GetBusInputChannelValueByName(2, 1, 1), 1, 0},
        {"bus assignment", MakeParamAddress(2, 0, 0, 3), model.GetMixBusValueByName(3, 0, 1), 1, 0x1},
        {"output pair 2 fader: output 4", MakeParamAddress(3, 12, 4, 2),
         model.GetOutputChannelValueByName(4, 0, 11), 4, 0},
        {"output pair 1 talkback output", MakeParamAddress(3, 12, 1, 1),
         model.GetOutputChannelValueByName(2, 13, 2), 1, 0},
        {"output EQ band 3 type", MakeParamAddress(3, 3, 1, 0), model.GetOutputChannelValueByName(0, 4, 5), 1,
         0},
        {"monitor level, index not looked at", MakeParamAddress(0, 0, 0, 9), model.GetDeviceValueByName(8), 4,
         0},
        {"talkback input", MakeParamAddress(0, 0, 3, 0), model.GetDeviceValueByName(22), 1, 0},
        {"scope return pair: no Value", MakeParamAddress(0, 0, 7, 0), nullptr, 4, 0x8},
        {"reverb width", MakeParamAddress(4, 0, 11, 3), model.GetReverbValueByName(0, 15), 4, 0},
        {"unknown mix input: no Value, the row's size", MakeParamAddress(2, 200, 3, 0), nullptr, 4, 0},
        // The empty record.
        {"input patch-through page", MakeParamAddress(1, 254, 0, 0), nullptr, 0, 0},
        {"input page 0 row 14", MakeParamAddress(1, 0, 14, 0), nullptr, 0, 0},
        {"EQ on page answers only row 0", MakeParamAddress(1, 1, 1, 0), nullptr, 0, 0},
        {"output page 13", MakeParamAddress(3, 13, 0, 0), nullptr, 0, 0},
        {"globals page 1", MakeParamAddress(0, 1, 0, 0), nullptr, 0, 0},
        {"globals row 8", MakeParamAddress(0, 0, 8, 0), nullptr, 0, 0},
        {"reverb row 15", MakeParamAddress(4, 0, 15, 0), nullptr, 0, 0},
        {"reverb page 1", MakeParamAddress(4, 1, 0, 0), nullptr, 0, 0},
        {"table 5", 0x05000000, nullptr, 0, 0},
        {"table 255", 0xFF000000, nullptr, 0, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ParamValueInfo info = converter.GetValueInfo(c.address);
        EXPECT_EQ(c.value, info.value);
        EXPECT_EQ(c.size, info.dataSize);
        EXPECT_EQ(0u, info.reserved);
        EXPECT_EQ(c.flags, info.flags);
        // The short way to the size must agree with the full record, also for addresses that
        // resolve to nothing.
        EXPECT_EQ(c.size, converter.GetDataSize(c.address));
        // If a name lookup above returned null, the pointer comparison would still pass whenever
        // the converter returned null too. This check rules that out. It leaves out the rows meant
        // to have no Value, one of them found by the word "unknown" in its name, so that word must
        // stay there.
        if (c.size != 0 && c.flags != 0x8 && std::string(c.name).find("unknown") == std::string::npos)
        {
            EXPECT_NE(nullptr, info.value) << "the model has this Value";
        }
    }
    // Without a model even a known address has size 0; the same address gives 4 in the table
    // above.
    ParamIDKarvomk3Converter none(nullptr);
    EXPECT_EQ(0u, none.GetDataSize(MakeParamAddress(1, 0, 2, 3)));
}

TEST_F(Converter, EveryCreatedValueRoundTrips)
{
    const AddressRoundTrip r = RoundTripAddresses(model);
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(r.failures.empty()) << r.failures.size() << " failures, first: " << r.failures.front();
    // The three lower bounds keep the test from passing on a walk that visited next to nothing or
    // missed one of the special cases.
    EXPECT_GT(r.addressed, 2000u);
    EXPECT_GT(r.withoutAddress, 0u);
    EXPECT_GT(r.oddOutputs, 0u);
}
