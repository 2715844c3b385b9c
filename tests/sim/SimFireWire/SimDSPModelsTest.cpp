// The register files of the simulated DSP-mixer models: what a written value leaves in the
// register, and the stream layout that the configuration word and the optical modes give.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SimBusFixture.h"
#include "SimModels/SimDSPModels.h"

namespace
{
// Checks the simulated DSP models purely from outside: each test plugs a box by its type number,
// writes registers over the bus, and compares what reads back or what stream layout results. The
// layout is taken from the interface after a start, so configuration and optical modes have to be
// written before it. The mixer test also looks into the behaviour object behind the registers.
class SimDSPModelsTest : public SimBusTest
{
};

TEST_F(SimDSPModelsTest, OpticalPhonesRegisterPerModel)
{
    struct Case
    {
        const char* name;
        uint32_t type;
        uint32_t written;
        uint32_t stored;
    };
    // Dravo shows both effects: 0x7002105 loses its top byte and gains 0x1000, which was not
    // written, giving 0x3105. Bit 0x20000 survives on Pexar but not on Glendo.
    const Case cases[] = {
        {"markers are not stored", 3, 0x3000705, 0x705},
        {"Dravo keeps its S/MUX capability and takes the setting", 15, 0x7002105, 0x3105},
        {"Pexar keeps the main-outs volume assignment", 13, 0x5020003, 0x20003},
        {"Glendo keeps the front panel's volume assignment", 51, 0x1020003, 0x3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SimFireWireInterface* iface = Plug(c.type);
        ASSERT_EQ(Write(iface, SimReg::kOpticalPhones, c.written), kIOReturnSuccess);
        UInt32 v = 0;
        ASSERT_EQ(Read(iface, SimReg::kOpticalPhones, v), kIOReturnSuccess);
        EXPECT_EQ(v, c.stored);
    }
}

TEST_F(SimDSPModelsTest, StreamLayoutFollowsRateAndOpticalModes)
{
    struct Case
    {
        const char* name;
        uint32_t type;
        uint32_t config;
        uint32_t opticalPhones;
        uint32_t rate, framesPerPacket, inputs, outputs;
    };
    // Frames per packet follow the rate: 8 at 44.1 and 48 kHz, 16 at double rate, 32 at 192 kHz.
    // Glendo codes 96 kHz as 0x300 where the others use 0x18, and its unknown 0x700 falls back to
    // 44100.
    const Case cases[] = {
        {"Zozovoz2 at 48 kHz, ADAT in", 3, 0x08, 0x101, 48000, 8, 22, 14},
        {"Zozovoz2 at 96 kHz, ADAT both ways", 3, 0x18, 0x501, 96000, 16, 18, 18},
        {"BriskoHD at 192 kHz", 5, 0x28, 0x501, 192000, 32, 8, 8},
        {"Molvan at 88.2 kHz", 9, 0x10, 0x1, 88200, 16, 14, 14},
        {"Pexar", 13, 0x18, 0x1, 96000, 16, 14, 14},
        {"Dravo, ADAT both ways", 15, 0x00, 0x501, 44100, 8, 18, 14},
        {"Dravo, optical off", 15, 0x08, 0x1, 48000, 8, 10, 6},
        {"Glendo at 96 kHz", 51, 0x300, 0x1, 96000, 16, 10, 10},
        {"Glendo with an unknown rate code", 51, 0x700, 0x1, 44100, 8, 10, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SimFireWireInterface* iface = Plug(c.type);
        ASSERT_EQ(Write(iface, SimReg::kConfig, c.config), kIOReturnSuccess);
        ASSERT_EQ(Write(iface, SimReg::kOpticalPhones, c.opticalPhones), kIOReturnSuccess);
        ASSERT_EQ(Write(iface, SimReg::kIsocControl, SimReg::kIsocStart), kIOReturnSuccess);
        const SimStreamSetup setup = iface->StreamSetup();
        EXPECT_EQ(setup.sampleRate, c.rate);
        EXPECT_EQ(setup.framesPerPacket, c.framesPerPacket);
        EXPECT_EQ(setup.inputChannels, c.inputs);
        EXPECT_EQ(setup.outputChannels, c.outputs);
        EXPECT_EQ(setup.inputStatusChannels, 2u);
        ASSERT_EQ(Write(iface, SimReg::kIsocControl, SimReg::kIsocStop), kIOReturnSuccess);
    }
}

TEST_F(SimDSPModelsTest, GlendoRegisterMixerAndPexarTrims)
{
    SimFireWireInterface* glendo = Plug(51);
    auto* sim = dynamic_cast<SimDSPModelBox*>(glendo->Behaviour());
    ASSERT_NE(sim, nullptr);
    // Three writes to one address: the first is kept whole as the level, while 0x80803300 sets
    // only the width to 0x33 and 0x80404400 only the balance to 0x44.
    ASSERT_EQ(Write(glendo, 0xf0004320, 0xff071280), kIOReturnSuccess);
    ASSERT_EQ(Write(glendo, 0xf0004320, 0x80803300), kIOReturnSuccess);
    ASSERT_EQ(Write(glendo, 0xf0004320, 0x80404400), kIOReturnSuccess);
    const SimDSPModelBox::RegisterInput in = sim->BusInput(3, 8);
    EXPECT_EQ(in.level, 0xff071280u);
    EXPECT_EQ(in.width, 0x33);
    EXPECT_EQ(in.balance, 0x44);

    // Pexar: only the bytes marked as changed are taken.
    SimFireWireInterface* pexar = Plug(13);
    // Bit 7 of a byte marks it as changed and is not stored: ac and 9f become 2c and 1f, then 85
    // becomes 05 while the unmarked bytes keep their values.
    ASSERT_EQ(Write(pexar, 0xf0000c74, 0x0000ac9f), kIOReturnSuccess);
    ASSERT_EQ(Write(pexar, 0xf0000c74, 0x00850000), kIOReturnSuccess);
    UInt32 v = 0;
    ASSERT_EQ(Read(pexar, 0xf0000c74, v), kIOReturnSuccess);
    EXPECT_EQ(v, 0x00052c1fu);
}
} // namespace
