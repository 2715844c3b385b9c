// The plug-in's device object against the real driver in this process: a simulated interface on
// the simulated bus, started by the real device, box and engine, reached through the user-side
// calls over the in-process transport. What the plug-in sends is checked where the interface
// receives it.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "IOKit/IOKitLib.h"
#include "PlugIn.h"
#include "SimulatedInterface.h"

namespace
{
constexpr uint32_t kDSPCommand = 0xf0000b2c;

struct Model
{
    const char* name;
    uint32_t boxType;
};
void PrintTo(const Model& m, std::ostream* os)
{
    *os << m.name;
}

class PlugInWithDriver : public ::testing::TestWithParam<Model>
{
protected:
    void SetUp() override
    {
        fInterface = std::make_unique<SimulatedInterface>();
        ASSERT_TRUE(fInterface->Start(GetParam().boxType))
            << "the simulated interface's device does not start";
        io_iterator_t it = IO_OBJECT_NULL;
        ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault,
                                               IOServiceMatching("com_orvo_driver_FWA_Engine"), &it),
                  kIOReturnSuccess);
        fEngine = IOIteratorNext(it);
        IOObjectRelease(it);
        ASSERT_NE(fEngine, IO_OBJECT_NULL);
        ASSERT_EQ(IORegistryEntryGetParentEntry(fEngine, kIOServicePlane, &fEntry), kIOReturnSuccess);
        AudioDriverPlugInHostInfo info{kDeviceID, fEntry, fEngine, nullptr, nullptr};
        SimulatedInterface::Running run;
        PlugInDevice* d = CreateDeviceForName(GetParam().name, info);
        ASSERT_NE(d, nullptr);
        std::lock_guard<std::recursive_mutex> g(PlugIn::Instance().Lock());
        ASSERT_EQ(PlugIn::Instance().Add(d), 0) << "the plug-in's device did not open";
    }

    void TearDown() override
    {
        {
            SimulatedInterface::Running run;
            PlugIn::DestroyInstance();
        }
        if (fEngine)
            IOObjectRelease(fEngine);
        if (fEntry)
            IOObjectRelease(fEntry);
        fInterface.reset();
    }

    PlugInDevice* Device() { return PlugIn::Instance().Find(kDeviceID); }

    static constexpr AudioDeviceID kDeviceID = 77;
    std::unique_ptr<SimulatedInterface> fInterface;
    io_object_t fEngine = IO_OBJECT_NULL, fEntry = IO_OBJECT_NULL;
};

// A sequencer's volume 0.5 and pan 0.25 reach the interface's mixer as half of unity (64 of 128)
// and a quarter of the pan range (32 of 128), whichever Zel it is.
TEST_P(PlugInWithDriver, SequencerVolumeAndPanReachTheZelMixerAsItsOwnValues)
{
    ASSERT_NE(Device(), nullptr);
    using V = OrvoCoreAudio::VardexControl;
    {
        SimulatedInterface::Running run;
        EXPECT_EQ(Device()->ControlVardex(V{0x21, 0, 0, 0, 0}), 0); // overlay on
        EXPECT_EQ(Device()->ControlVardex(V{0x19, 1, 0, 0.5f, 0.25f}), 0);
    }
    SimulatedInterface::Settle();
    // Two commands a write, the earlier in the high half: input 0 with its volume, then the pan.
    const std::vector<uint32_t> writes = fInterface->WritesTo(kDSPCommand);
    const std::vector<uint32_t> expected = {0x1100'1240u, 0x1320'0000u};
    ASSERT_GE(writes.size(), expected.size());
    EXPECT_EQ(std::vector<uint32_t>(writes.end() - expected.size(), writes.end()), expected)
        << std::hex << writes.back();
}

INSTANTIATE_TEST_SUITE_P(Zel, PlugInWithDriver,
                         ::testing::Values(Model{"Orvo Zel3", 17}, Model{"Orvo Zel4", 33}),
                         [](const ::testing::TestParamInfo<Model>& i)
                         { return std::string(i.param.name + 5); });
} // namespace
