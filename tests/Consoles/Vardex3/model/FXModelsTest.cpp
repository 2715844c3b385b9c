// The eight effects interface models: their listings against reviewed golden files, their
// answers to the feature questions, the Sorvik's constant bus assigns, and the address round
// trip of every Value each creates.
#include "AddressRoundTrip.h"

#include "model/DeviceFXModels.h"
#include "model/ModelDump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
// Nine types stand for eight model classes: CountsAndClasses expects DeviceKarvomk3Hybrid for both
// 16 and 22. The address test runs over the whole list; the golden file test has its own list
// without 22.
constexpr DevType kFXTypes[] = {10, 11, 12, 13, 14, 16, 18, 20, 22};

std::unique_ptr<DeviceFX> Make(DevType type)
{
    DeviceInfo info;
    info.fDevType = type;
    // The result may be null (types 15 and 17 in CountsAndClasses), so a test that passes an
    // unfamiliar type must check before it dereferences.
    return CreateDeviceFXModel(info);
}

void SetRate(DeviceFX& model, float rate)
{
    // Device value 5 holds the rate that the effect answers depend on. It is set the way a report
    // from the hardware would set it, with no flags, and the model must have that value because
    // the pointer is used unchecked.
    model.GetDeviceValueByName(5)->SetHardwareValue(rate, 0);
}
} // namespace

TEST(FXModels, ListingsMatchTheGoldenFiles)
{
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    // This has to stop the test, because building a std::string from a null pointer further down
    // is undefined.
    ASSERT_NE(nullptr, source) << "ORVO_SOURCE_DIR names the source tree (set by the test runner)";
    for (DevType type : {10, 11, 12, 13, 14, 16, 18, 20})
    {
        SCOPED_TRACE(type);
        const std::string path = std::string(source) + "/tests/Consoles/Vardex3/model/dump-model-" +
                                 std::to_string(type) + ".golden";
        std::ifstream file(path);
        ASSERT_TRUE(file.good()) << "cannot read " << path;
        std::stringstream golden;
        golden << file.rdbuf();
        std::ostringstream out, err;
        // A failed dump stops the test here with its own error text; going on would report a
        // misleading difference against partial output.
        ASSERT_EQ(0, RunDumpModelTool({std::to_string(type)}, out, err)) << err.str();
        if (out.str() != golden.str())
        {
            // The name is relative, so the file lands in the working directory of the test run,
            // where it can be compared with the golden file as a whole.
            const std::string actual = "dump-model-" + std::to_string(type) + ".actual";
            std::ofstream(actual) << out.str();
            std::istringstream a(out.str()), g(golden.str());
            std::string la, lg;
            int line = 1;
            // The counter moves only past equal pairs, so when the first two lines match and the
            // third differs, it ends at 3. The loop leaves la and lg holding the lines that
            // stopped it, and the message prints them.
            while (std::getline(a, la) && std::getline(g, lg) && la == lg)
                ++line;
            ADD_FAILURE() << "differs from " << path << " at line " << line << ":\n  golden: " << lg
                          << "\n  actual: " << la << "\n(the whole output is in " << actual << ")";
        }
    }
}

TEST(FXModels, CountsAndClasses)
{
    const struct
    {
        DevType type;
        const char* cls;
        unsigned long inputs, busses, outputs, deviceInputFeatures;
    } cases[] = {
        {10, "DeviceKarvomk3", 28, 8, 30, 0xE05},        {11, "DeviceBriskomk3", 28, 8, 32, 0xE05},
        {12, "DevicePexarMk3", 10, 8, 14, 0xE04},        {13, "DeviceMolvanMk3", 28, 8, 30, 0xE1D},
        {14, "DevicePexarMk3Hybrid", 10, 8, 14, 0xE2C},  {16, "DeviceKarvomk3Hybrid", 28, 8, 30, 0xE2D},
        {18, "DeviceBriskomk3Hybrid", 28, 8, 32, 0xE2D}, {20, "DeviceSorvik", 16, 8, 14, 0xE2C},
        {22, "DeviceKarvomk3Hybrid", 28, 8, 30, 0xE2D},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.cls);
        auto model = Make(c.type);
        ASSERT_NE(nullptr, model);
        // The text of type_info::name() depends on the compiler and may be decorated, hence the
        // substring search. "DeviceKarvomk3" is also found in the hybrid's name; the feature masks
        // below, 0xE05 against 0xE2D, tell those two apart.
        EXPECT_NE(std::string::npos, std::string(typeid(*model).name()).find(c.cls));
        EXPECT_EQ(c.inputs, model->GetNumInputChannels());
        EXPECT_EQ(c.busses, model->GetNumMixBusses());
        EXPECT_EQ(c.outputs, model->GetNumOutputChannels());
        EXPECT_EQ(c.deviceInputFeatures, model->GetDeviceInputFeatures());
    }
    // Numbers in the gaps between known types yield null, not the nearest model.
    EXPECT_EQ(nullptr, Make(17));
    EXPECT_EQ(nullptr, Make(15));
}

TEST(FXModels, InputsTrimsAndTheirValues)
{
    auto brisko = Make(11), briskoHybrid = Make(18), pexarHybrid = Make(14), molvan = Make(13);
    for (unsigned long i = 0; i < 28; ++i)
    {
        SCOPED_TRACE(i);
        // Value 2 of an input is its trim. The Brisko creates none for inputs 0 to 7, and the
        // lookup answers null for them.
        EXPECT_EQ(i >= 8, brisko->GetInputChannelValueByName(i, 0, 2) != nullptr)
            << "Brisko trims on 8 to 27";
        EXPECT_NE(nullptr, briskoHybrid->GetInputChannelValueByName(i, 0, 2))
            << "the hybrid trims every input";
    }
    float lo = 0, hi = 0;
    // The range is answered even for input 3, for which the loop above expects no trim value.
    brisko->GetTrimRange(3, lo, hi, false);
    EXPECT_EQ(-96.0f, lo);
    EXPECT_EQ(22.0f, hi);
    // One input of the hybrid Pexar carries two gain values with different tops, 60 for value 2
    // and 32 for value 22. The table below expects the same two ranges from GetTrimRange, chosen
    // by the instrument flag.
    EXPECT_EQ(60.0f, pexarHybrid->GetInputChannelValueByName(0, 0, 2)->GetMaxValue());
    EXPECT_EQ(32.0f, pexarHybrid->GetInputChannelValueByName(0, 0, 22)->GetMaxValue());
    for (unsigned long i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(i >= 4, molvan->GetInputFeatures(i, 16)) << "reference level on 4 to 7";
        EXPECT_EQ(i < 4, molvan->GetInputFeatures(i, 8)) << "pad on 0 to 3";
        EXPECT_EQ(i < 4, molvan->GetInputFeatures(i, 1));
    }
    // The inputs lie on both sides of the places where a model's range changes. Type 20, for
    // example, goes from 0 to 53 on input 1, to 0 to 22 on input 3, to -96 to 22 on input 4 and to
    // 0 to 12 on input 8.
    const struct
    {
        DevType type;
        unsigned long input;
        bool instrument;
        float lo, hi;
    } trims[] = {
        {10, 1, false, 0, 53},   {10, 9, false, -96, 22}, {10, 10, false, 0, 12}, {12, 0, false, 0, 24},
        {12, 7, false, -96, 22}, {14, 1, true, 0, 32},    {14, 1, false, 0, 60},  {13, 3, false, 0, 53},
        {13, 4, false, 0, 12},   {20, 1, false, 0, 53},   {20, 3, false, 0, 22},  {20, 4, false, -96, 22},
        {20, 8, false, 0, 12},   {18, 7, false, 0, 53},
    };
    for (auto const& t : trims)
    {
        SCOPED_TRACE(testing::Message() << t.type << " input " << t.input);
        Make(t.type)->GetTrimRange(t.input, lo, hi, t.instrument);
        EXPECT_EQ(t.lo, lo);
        EXPECT_EQ(t.hi, hi);
    }
}

TEST(FXModels, EffectsAvailableByRate)
{
    // The fields are named after the effect numbers asked for. Effects drop out one by one as the
    // rate rises: type 10 has all four at 48000, loses effect 4 at 96000 and has none at 192000.
    const struct
    {
        DevType type;
        float rate;
        bool f0, f1, f4, f5;
    } cases[] = {
        {10, 48000, true, true, true, true},      {10, 96000, true, true, false, true},
        {10, 192000, false, false, false, false}, {11, 96000, true, true, false, false},
        {12, 192000, true, true, false, false},   {13, 96000, true, true, false, false},
        {20, 192000, true, true, false, true},    {14, 44100, true, true, true, true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << " at " << c.rate);
        auto model = Make(c.type);
        SetRate(*model, c.rate);
        EXPECT_EQ(c.f0, model->GetDeviceEffectAvailable(0));
        EXPECT_EQ(c.f1, model->GetDeviceEffectAvailable(1));
        EXPECT_EQ(c.f4, model->GetDeviceEffectAvailable(4));
        EXPECT_EQ(c.f5, model->GetDeviceEffectAvailable(5));
        // Effect 2 is expected to be unavailable in every case, whatever the type or rate.
        EXPECT_FALSE(model->GetDeviceEffectAvailable(2));
    }
}

TEST(FXModels, MonitorMetersAnalogAndDeviceFeatures)
{
    auto karvo = Make(10), molvan = Make(13), sorvik = Make(20);
    EXPECT_TRUE(karvo->OutputMonitorEnabled(6, 8));
    EXPECT_FALSE(karvo->OutputMonitorEnabled(2, 0));
    EXPECT_TRUE(molvan->OutputMonitorEnabled(2, 0));
    EXPECT_FALSE(sorvik->OutputMonitorEnabled(1, 0));
    EXPECT_FALSE(karvo->OutputMonitorMenuItemEnabled(5));
    EXPECT_TRUE(karvo->OutputMonitorMenuItemEnabled(6));
    EXPECT_FALSE(molvan->OutputMonitorMenuItemEnabled(2));
    EXPECT_FALSE(sorvik->OutputMonitorMenuItemEnabled(0));
    EXPECT_EQ(1u, karvo->GetLevelMeterRange(0, false, false));
    EXPECT_EQ(0u, karvo->GetLevelMeterRange(2, false, false));
    EXPECT_EQ(1u, karvo->GetLevelMeterRange(2, false, true));
    EXPECT_EQ(0u, karvo->GetLevelMeterRange(0, true, true));
    EXPECT_EQ(1u, sorvik->GetLevelMeterRange(16, false, false));
    EXPECT_TRUE(karvo->IsIOAnalog(9, false));
    EXPECT_FALSE(molvan->IsIOAnalog(8, true));
    EXPECT_TRUE(sorvik->GetDeviceFeatures(9));
    EXPECT_FALSE(sorvik->GetDeviceFeatures(7));
    EXPECT_FALSE(karvo->GetDeviceFeatures(9));
    EXPECT_TRUE(karvo->GetDeviceFeatures(8));
}

TEST(FXModels, SorvikBusAssignsAreConstant)
{
    auto sorvik = Make(20);
    Value* bus7 = sorvik->GetMixBusValueByName(7, 0, 1);
    Value* bus3 = sorvik->GetMixBusValueByName(3, 0, 1);
    EXPECT_EQ(254.0f, bus7->GetHardwareValue());
    EXPECT_EQ(3.0f, bus3->GetHardwareValue());
    // The constant counts as initialized from the start, without any report from the hardware.
    EXPECT_TRUE(bus7->GetHasBeenInitialized());
    // Both ways in are tried, a hardware report and an edit from a control, and neither may move
    // the constant.
    bus7->SetHardwareValue(2.0f, 0);
    bus7->SetUIControlValue(1.0f, 0, nullptr);
    EXPECT_EQ(254.0f, bus7->GetHardwareValue());
}

TEST(FXModels, EveryCreatedValueRoundTripsThroughItsAddress)
{
    for (DevType type : kFXTypes)
    {
        SCOPED_TRACE(type);
        auto model = Make(type);
        const AddressRoundTrip r = RoundTripAddresses(*model);
        // front() on an empty list would be undefined, but the streamed message is evaluated only
        // when the check fails, and then the list has an entry.
        EXPECT_TRUE(r.failures.empty()) << r.failures.size() << " failures, first: " << r.failures.front();
        // Without a lower bound, a model that created no addressable values would pass with an
        // empty failure list.
        EXPECT_GT(r.addressed, 1000u);
    }
}
