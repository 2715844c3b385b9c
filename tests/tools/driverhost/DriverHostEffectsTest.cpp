// The driver host's control lines of an effects interface's DSP, on a DSP model alone (no bus):
// the console's end of the parameter protocol writes its packets into the model's packet window
// and takes the DSP's answers, and "dsp" answers what the DSP holds while packets arrive.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SimFXPeer/SimFXPeer.h"
#include "SimModels/SimFxDSPModel.h"
#include "driverhost/DriverHostEffects.h"

namespace driverhost_effects_test
{
// Mix 1's fader of input 1: four bytes, at unity from power on.
constexpr uint32_t kFader = 0x02020300;

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The register file as the packet window needs it. The DSP's answers would go out to the host
// address after the write: the rig takes them from the DSP itself instead.
struct NoRegisters : SimRegisterAccess
{
    uint32_t Get(uint32_t) const override { return 0; }
    void Put(uint32_t, uint32_t) override {}
    void Later(std::function<void()>) override {}
};

// An answer to "dsp", its fields read.
struct DspAnswer
{
    std::string text;
    unsigned size = 0, value = 0, fourByte = 0, synchronised = 0, reported = 0;
    unsigned long long packets = 0;
};

class Rig
{
public:
    Rig()
    {
        fEffects.Attach(this, "Karvomk3", fModel);
        fDsp = fModel.GetPeer();
        // The DSP's answers reach the console; during, when set, runs as a packet is on its way
        // to the DSP (taken by the window, not yet by the DSP).
        fModel.SetPeer(
            [this](std::vector<uint8_t> const& packet)
            {
                if (during)
                    during();
                fAnswers = fDsp(packet);
                return fAnswers;
            });
    }
    // The console's next packet into the window, and the DSP's answers back into the console.
    void Exchange()
    {
        uint8_t bytes[SimFXProtocol::kRoom];
        int count = 0;
        console.Transmit(bytes, count);
        fAnswers.clear();
        NoRegisters regs;
        uint32_t rcode = 0;
        ASSERT_TRUE(fModel.OnBlockWrite(regs, uint64_t(0xFFFF) << 32 | SimFxDSPModel::kPacketWindow, bytes,
                                        uint32_t(count), rcode));
        for (std::vector<uint8_t> const& a : fAnswers)
            console.Receive(a.data(), int(a.size()));
    }
    DspAnswer Ask(uint32_t address)
    {
        DspAnswer d;
        std::string error;
        EXPECT_TRUE(fEffects.Command("dsp Karvomk3 " + std::to_string(address), d.text, error));
        EXPECT_EQ(error, "");
        const int got = std::sscanf(
            d.text.c_str(), "dsp %*x size=%u value=%x packets=%llu c=%*u f=%u synchronised=%u reported=%u",
            &d.size, &d.value, &d.packets, &d.fourByte, &d.synchronised, &d.reported);
        EXPECT_EQ(got, 6) << "the answer to dsp: \"" << d.text << "\"";
        return d;
    }

    SimFXPeer console;
    std::function<void()> during;

private:
    SimFxDSPModel fModel{false};
    DriverHostEffects fEffects;
    SimFxDSPModel::Peer fDsp;
    std::vector<std::vector<uint8_t>> fAnswers;
};
} // namespace driverhost_effects_test

using namespace driverhost_effects_test;

// A packet arriving while "dsp" answers is in the whole answer or in none of it: its count never
// goes with the values it carried still left out (a test waiting for the DSP to have taken every
// packet it sent would otherwise read a value the DSP was about to replace).
TEST(DriverHostEffects, TheDspAnswerShowsAPacketWhollyOrNotAtAll)
{
    Rig rig;
    for (int tick = 0; tick < 200 && !rig.Ask(kFader).reported; ++tick)
        ASSERT_NO_FATAL_FAILURE(rig.Exchange());
    const DspAnswer before = rig.Ask(kFader);
    ASSERT_EQ(before.synchronised, 1u) << before.text;
    ASSERT_EQ(before.reported, 1u) << "the DSP's report of its memory never settled: " << before.text;
    ASSERT_EQ(before.value, Bits(1.0f)) << before.text;

    // The console moves the fader; the DSP is asked while the packet carrying it is on its way.
    rig.console.ReportFourByte(kFader, Bits(0.5f));
    DspAnswer during;
    rig.during = [&] { during = rig.Ask(kFader); };
    ASSERT_NO_FATAL_FAILURE(rig.Exchange());
    rig.during = nullptr;
    ASSERT_FALSE(during.text.empty()) << "the DSP was not asked during the packet";
    EXPECT_EQ(during.packets, before.packets) << "a packet counted before the DSP took it: " << during.text;
    EXPECT_EQ(during.value, before.value) << during.text;
    EXPECT_EQ(during.fourByte, before.fourByte) << during.text;

    // Taken, the packet is in all of it.
    const DspAnswer after = rig.Ask(kFader);
    EXPECT_EQ(after.packets, before.packets + 1) << after.text;
    EXPECT_EQ(after.value, Bits(0.5f)) << after.text;
    EXPECT_EQ(after.size, 4u) << after.text;
    EXPECT_EQ(after.fourByte, before.fourByte + 1) << after.text;
}
