// The first-generation interface models (Karvo, Brisko) at the register level, and the hooks a
// model behaviour gets from the simulated interface: register reads and writes, status bits, the
// stream layout and the status channels of the input stream.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimFireWire/SimAudioStream.h"
#include "iocore/IOMemoryDescriptor.h"
#include "SimModels/SimFirstGeneration.h"

#include "SimBusFixture.h"

namespace
{

// Exercises two early interface models, then the hook interface they are built on, by writing
// registers over the simulated bus and comparing the behaviour object, the stream model and the
// status quadlets that result. Model tests plug a box, fetch its behaviour, set clock inputs or
// versions on it directly, and write configuration words as a driver would. A start word creates
// the stream model, whose packets are then produced by hand, cycle by cycle. The last two tests
// use a stream model alone, without a bus.
constexpr UInt32 kExtendedConfig = 0xf0000b10;
constexpr UInt32 kPLL = 0xf0000b18;
constexpr UInt32 kTaskBits = 0xf0000b1c;
constexpr UInt32 kOptionWord1 = 0xf0000b24;
constexpr UInt32 kVersion = 0xf0000b28;

class FirstGenerationTest : public SimBusTest
{
protected:
    // Uses EXPECT because a function that returns a value cannot use ASSERT; a wrong model type
    // gives null, so each caller checks the pointer before using it. The listener is installed
    // after plugging and records into the fixture, which makes fStarts the history of starts
    // (true) and stops (false).
    template <class Behaviour> Behaviour* PlugModel(uint32_t type)
    {
        fIface = Plug(type);
        auto* b = dynamic_cast<Behaviour*>(fIface->Behaviour());
        EXPECT_NE(b, nullptr);
        fIface->SetStreamListener([this](SimFireWireInterface&, bool started)
                                  { fStarts.push_back(started); });
        return b;
    }
    // The packets the interface would send over the next n cycles.
    std::vector<std::vector<uint8_t>> Produce(SimAudioStreamModel& m, int cycles)
    {
        // A cycle whose packet is no longer than the 8 header bytes carries no frames and is
        // dropped, so the result can be shorter than the number of cycles. At 48 kHz with 8 frames
        // per packet, 6000 data packets a second share 8000 cycles, about 6 in every 8. Callers
        // therefore check the size before indexing.
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> p;
        for (int c = 0; c < cycles; ++c)
        {
            m.ProduceInputPacket(fCycle++, p);
            if (p.size() > 8)
                out.push_back(p);
        }
        return out;
    }
    // Goes over the bus, so a behaviour's read hook takes part and may change the register. A
    // failed read is recorded as a test failure, but the function still returns.
    uint32_t ReadReg(UInt32 reg)
    {
        UInt32 v = 0;
        EXPECT_EQ(Read(fIface, reg, v), kIOReturnSuccess);
        return v;
    }

    SimFireWireInterface* fIface = nullptr;
    std::vector<bool> fStarts;
    // Kept across calls of Produce, so a model sees consecutive cycle numbers through a whole
    // test.
    uint64_t fCycle = 0;
};

// ---- Karvo

TEST_F(FirstGenerationTest, KarvoConfigurationWordTakesEffect)
{
    auto* karvo = PlugModel<SimKarvoBehaviour>(1);
    ASSERT_NE(karvo, nullptr);
    EXPECT_FALSE(karvo->ConfigWritten());
    struct Case
    {
        UInt32 word;
        uint32_t rate, code;
        bool muted, passThru;
        uint32_t left, right, opticalIn, opticalOut;
    };
    // Trace of the third word, 0x1a88: bit 7 is set, so it is not muted; bit 6 is clear, so
    // pass-thru is on; bit 2 is clear, so the rate is 44100; the fields from bits 8 and 11 give
    // channels 2 and 3. The clock code sits in the low bits and includes 0x20, as 0x21 shows,
    // while 0x8000 and 0x4000 select optical mode 2 for input and output.
    const Case cases[] = {
        {0x4c, 48000, 0, true, false, 0, 0, 0, 0},                    // the driver's first word at 48 kHz
        {0x48, 44100, 0, true, false, 0, 0, 0, 0},                    //
        {0x88 | 2 << 8 | 3 << 11, 44100, 0, false, true, 2, 3, 0, 0}, // pass-thru stereo 2/3, not muted
        {0xcc | 0x21, 48000, 0x21, false, false, 0, 0, 0, 0},         // ADAT optical clock, pass-thru off
        {0xc8 | 0x8000 | 2, 44100, 2, false, false, 0, 0, 2, 0},      // TOSLink in, digital clock
        {0x48 | 0x4000 | 3, 44100, 3, true, false, 0, 0, 0, 2},       // TOSLink out, time code
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        ASSERT_EQ(Write(fIface, SimReg::kIsocControl, c.word), kIOReturnSuccess);
        EXPECT_EQ(karvo->ConfigWord(), c.word);
        EXPECT_EQ(karvo->ConfiguredRate(), c.rate);
        EXPECT_EQ(karvo->ClockCode(), c.code);
        EXPECT_EQ(karvo->Muted(), c.muted);
        const SimPassThru p = karvo->PassThru();
        EXPECT_EQ(p.on, c.passThru);
        EXPECT_EQ(p.left, c.left);
        EXPECT_EQ(p.right, c.right);
        EXPECT_EQ(karvo->OpticalInputMode(), c.opticalIn);
        EXPECT_EQ(karvo->OpticalOutputMode(), c.opticalOut);
        EXPECT_EQ(ReadReg(SimReg::kIsocControl), c.word) << "the register echoes the word";
    }
    // Plain configuration words never start or stop the stream.
    EXPECT_FALSE(fIface->Streaming());
    EXPECT_TRUE(fStarts.empty());
    // ADAT on the optical ports comes from the extended configuration.
    ASSERT_EQ(Write(fIface, kExtendedConfig, 0x40), kIOReturnSuccess);
    ASSERT_EQ(Write(fIface, SimReg::kIsocControl, 0x4c), kIOReturnSuccess);
    // The word 0x4c has neither optical bit set, so mode 1 can only come from the 0x40 in the
    // extended configuration, which concerns the input alone.
    EXPECT_EQ(karvo->OpticalInputMode(), 1u);
    EXPECT_EQ(karvo->OpticalOutputMode(), 0u);
}

TEST_F(FirstGenerationTest, KarvoStreamLayoutRateAndClockFollowTheConfiguration)
{
    auto* karvo = PlugModel<SimKarvoBehaviour>(1);
    ASSERT_NE(karvo, nullptr);
    EXPECT_EQ(fIface->StreamModel(), nullptr);

    // Start with the configuration ORed in, as the driver does for this model.
    ASSERT_EQ(Write(fIface, SimReg::kIsocControl, 0xc0c00000 | 3u << 24 | 5u << 16 | 0x4c), kIOReturnSuccess);
    // One word did two things: 0xc3c5004c started the stream, and its low part 0x4c is the
    // configuration that gives the 48000 checked below.
    EXPECT_TRUE(fIface->Streaming());
    EXPECT_EQ(fStarts, std::vector<bool>{true});
    std::shared_ptr<SimAudioStreamModel> model = fIface->StreamModel();
    ASSERT_NE(model, nullptr);
    // 10 channels and 2 status channels in (DBS 10), 10 channels out (DBS 9).
    EXPECT_EQ(model->Format().quadletsPerFrame, 10u);
    // Samples and status channels take 3 bytes each, and every frame begins with a 4-byte stamp.
    // Input: 12 channels are 36 bytes, 9 quadlets, plus the stamp makes 10. Output: 10 channels
    // are 30 bytes, rounded up to 8 quadlets, plus the stamp makes 9.
    EXPECT_EQ(model->Format().channels, 10u);
    EXPECT_EQ(model->Format().outputQuadletsPerFrame, 9u);
    EXPECT_EQ(model->Format().framesPerPacket, 8u);
    EXPECT_EQ(model->Format().sid, fIface->NodeID() & 0x3F);
    EXPECT_EQ(model->SampleRate(), 48000u);

    // Rate and clock changes reach the running stream; a clock without signal free-runs.
    struct Case
    {
        UInt32 word;
        uint32_t digital, adatSync, rate;
    };
    // Code 2 follows the digital input and code 1 the ADAT sync. A selected input with a signal
    // sets the rate, even against the rate bit: 0x48 | 1 with 48010 on ADAT sync runs at 48010.
    // Without one the configured rate applies, so 0x48 | 1 ignores the 44056 on the digital input
    // and stays at 44100.
    const Case cases[] = {
        {0x48, 0, 0, 44100},         {0x4c | 2, 0, 0, 48000},     {0x4c | 2, 44056, 0, 44056},
        {0x48 | 1, 44056, 0, 44100}, {0x48 | 1, 0, 48010, 48010}, {0x4c | 3, 0, 48010, 48000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        // The inputs are set before the word is written, so the rate checked below reflects both.
        // The model pointer was taken at the start; that it shows the new rate proves the running
        // stream was adjusted, not replaced.
        karvo->SetClockInput(SimClockInput::kDigital, c.digital);
        karvo->SetClockInput(SimClockInput::kADATSync, c.adatSync);
        ASSERT_EQ(Write(fIface, SimReg::kIsocControl, c.word), kIOReturnSuccess);
        EXPECT_EQ(karvo->EffectiveRate(), c.rate);
        EXPECT_EQ(model->SampleRate(), c.rate);
        EXPECT_TRUE(fIface->Streaming());
    }

    // Stop, then a start with ADAT in: a new model of 18 + 2 channels (DBS 16).
    ASSERT_EQ(Write(fIface, SimReg::kIsocControl, 0x80800000 | 0x48), kIOReturnSuccess);
    EXPECT_FALSE(fIface->Streaming());
    EXPECT_EQ(fIface->StreamModel(), model) << "kept after the stop";
    ASSERT_EQ(Write(fIface, kExtendedConfig, 0x40), kIOReturnSuccess);
    ASSERT_EQ(Write(fIface, SimReg::kIsocControl, 0xc0c00000 | 0x48), kIOReturnSuccess);
    EXPECT_EQ(fStarts, (std::vector<bool>{true, false, true}));
    // The test still holds the old model, so its address cannot be reused and comparing pointers
    // really tells a new model from the old one. The layout changes only with this new start: 20
    // channels are 60 bytes, 15 quadlets, plus the stamp makes 16.
    ASSERT_NE(fIface->StreamModel(), model);
    EXPECT_EQ(fIface->StreamModel()->Format().quadletsPerFrame, 16u);
    EXPECT_EQ(fIface->StreamSetup().inputChannels, 18u);
    EXPECT_EQ(fIface->StreamModel()->SampleRate(), 44100u);
}

TEST_F(FirstGenerationTest, KarvoStatusChannelsCarryVersionOverflowAndSampleAddress)
{
    auto* karvo = PlugModel<SimKarvoBehaviour>(1);
    ASSERT_NE(karvo, nullptr);
    EXPECT_FALSE(karvo->SignalInputOverflow()) << "no stream yet";
    karvo->SetHardwareVersion(0x13);
    ASSERT_EQ(Write(fIface, SimReg::kIsocControl, 0xc0c00000 | 0x4c), kIOReturnSuccess);
    auto model = fIface->StreamModel();
    ASSERT_NE(model, nullptr);
    // With 10 quadlets a frame has 40 bytes. The audio fills data bytes 0 to 29 and the two status
    // channels bytes 30 to 35, so the status byte at 40 - 6 = 34 is the middle byte of the second
    // status channel.
    const uint32_t q4 = 4 * model->Format().quadletsPerFrame;
    // Status byte of frame 0: 8 header bytes, 4 stamp bytes, then data byte 4Q - 6.
    auto status = [&](const std::vector<uint8_t>& p) { return p[8 + 4 + q4 - 6]; };

    auto packets = Produce(*model, 8);
    ASSERT_GE(packets.size(), 2u);
    // The version sits above the three low bits: 0x13 << 3 is 0x98, and bit 2, set while no sample
    // address is known, makes it 0x9c. Bit 1 is the overflow flag.
    EXPECT_EQ(status(packets[0]), uint8_t(0x13 << 3 | 4)) << "version, no overflow, no sample address";

    // Succeeds now that there is a stream. The signal is used up by one data packet, whereas the
    // held form further down marks every packet until it is released.
    EXPECT_TRUE(karvo->SignalInputOverflow());
    packets = Produce(*model, 8);
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(status(packets[0]) & 2, 2) << "overflow in the next packet";
    EXPECT_EQ(status(packets[1]) & 2, 0) << "and only there";
    EXPECT_EQ(model->OverflowPackets(), 1u);

    EXPECT_TRUE(karvo->SetInputOverflowHeld(true));
    packets = Produce(*model, 8);
    for (const auto& p : packets)
        EXPECT_EQ(status(p) & 2, 2);
    karvo->SetInputOverflowHeld(false);

    // The ADAT sync input makes the sample address known.
    karvo->SetClockInput(SimClockInput::kADATSync, 48000);
    packets = Produce(*model, 8);
    ASSERT_FALSE(packets.empty());
    // The mask 6 covers overflow and unknown address together, so zero also shows that the held
    // overflow was released. The sample address lies in data bytes 30 to 33, just before the
    // status byte.
    EXPECT_EQ(status(packets.back()) & 6, 0);
    const uint8_t* word = packets.back().data() + 12 + q4 - 10;
    EXPECT_NE(word[0] | word[1] | word[2] | word[3], 0);
}

// ---- Brisko

TEST_F(FirstGenerationTest, BriskoConfigurationWordTakesEffect)
{
    auto* brisko = PlugModel<SimBriskoBehaviour>(2);
    ASSERT_NE(brisko, nullptr);
    struct Case
    {
        UInt32 word;
        uint32_t rate, multiplier, code;
        bool muted, divide, passThru;
        uint32_t left, right, digitalMode;
    };
    // Bit 3 chooses the 48 kHz family and bit 4 doubles the rate, so 0x18 is 96000 and 0x10 is
    // 88200. The box is muted when 0x20000000 is clear or 0x1000000 is set. Pass-thru needs
    // 0x4000; 0x100000 then adds 8 to both channel fields, which turns 1 and 2 into 9 and 10.
    // Without it, 3 and 3 stay as they are.
    const Case cases[] = {
        {0x21000000, 44100, 1, 0, true, false, false, 0, 0, 0}, // after init: alternate mute
        {0x00000008, 48000, 1, 0, true, false, false, 0, 0, 0}, // plain mute
        {0x28000068, 48000, 1, 0, false, false, false, 0, 0, 3},
        {0x2c000018 | 2, 96000, 2, 2, false, true, false, 0, 0, 0},
        {0x20000010 | 4, 88200, 2, 4, false, false, false, 0, 0, 0},
        {0x20000008 | 0x100000 | 0x4000 | 1 << 8 | 2 << 11, 48000, 1, 0, false, false, true, 9, 10, 0},
        {0x20000008 | 0x4000 | 3 << 8 | 3 << 11 | 5, 48000, 1, 5, false, false, true, 3, 3, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        ASSERT_EQ(Write(fIface, SimReg::kConfig, c.word), kIOReturnSuccess);
        EXPECT_EQ(brisko->ConfigWord(), c.word);
        EXPECT_EQ(brisko->ConfiguredRate(), c.rate);
        EXPECT_EQ(brisko->RateMultiplier(), c.multiplier);
        EXPECT_EQ(brisko->ClockCode(), c.code);
        EXPECT_EQ(brisko->Muted(), c.muted);
        EXPECT_EQ(brisko->DividePLLBy2(), c.divide);
        const SimPassThru p = brisko->PassThru();
        EXPECT_EQ(p.on, c.passThru);
        EXPECT_EQ(p.left, c.left);
        EXPECT_EQ(p.right, c.right);
        EXPECT_EQ(brisko->DigitalMode(), c.digitalMode);
    }
}

TEST_F(FirstGenerationTest, BriskoPLLRegisterFollowsTheClockInputs)
{
    auto* brisko = PlugModel<SimBriskoBehaviour>(2);
    ASSERT_NE(brisko, nullptr);
    EXPECT_EQ(ReadReg(kPLL), 0x0200FF00u) << "version 2, no word clock, no AES/EBU";
    struct Case
    {
        uint32_t word, aes;
        UInt32 pll;
    };
    // The top byte is the version, the third byte belongs to the word clock and the last to
    // AES/EBU. A 1x word clock reads 0xA0 and a 2x one 0x40; AES/EBU reads 0xC8 and 0x64. A
    // missing signal is not the same on both: 0xFF for the word clock, 0 for AES/EBU.
    const Case cases[] = {
        {48000, 0, 0x0200A000}, {96000, 0, 0x02004000},     {0, 44100, 0x0200FFC8},
        {0, 88200, 0x0200FF64}, {44100, 48000, 0x0200A0C8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.word << " " << c.aes);
        brisko->SetClockInput(SimClockInput::kWordClock, c.word);
        brisko->SetClockInput(SimClockInput::kDigital, c.aes);
        EXPECT_EQ(ReadReg(kPLL), c.pll);
        EXPECT_EQ(brisko->PLLRegister(), c.pll);
    }
    // Overrides replace the computed bytes: 75 is 0x4B and 109 is 0x6D. Passing -1 returns to the
    // values computed from the inputs, which are still the 44100 and 48000 of the last case, hence
    // A0 and C8 again.
    brisko->OverrideWordClockPLL(75);
    brisko->OverrideAESPLL(109);
    brisko->SetHardwareVersion(0xB);
    EXPECT_EQ(ReadReg(kPLL), 0x0B004B6Du);
    brisko->OverrideWordClockPLL(-1);
    brisko->OverrideAESPLL(-1);
    EXPECT_EQ(ReadReg(kPLL), 0x0B00A0C8u);
    // Read-only, and the version word keeps its value after the driver's end-of-init write.
    ASSERT_EQ(Write(fIface, kPLL, 0), kIOReturnSuccess);
    EXPECT_EQ(ReadReg(kPLL), 0x0B00A0C8u);
    const UInt32 version = ReadReg(kVersion);
    EXPECT_FALSE(brisko->InitFinished());
    // The write is taken as a signal and its value is not stored, so the version read before must
    // come back unchanged.
    ASSERT_EQ(Write(fIface, kVersion, 1), kIOReturnSuccess);
    EXPECT_TRUE(brisko->InitFinished());
    EXPECT_EQ(ReadReg(kVersion), version);
}

TEST_F(FirstGenerationTest, BriskoSampleClockFollowsTheSelectedInputAndItsDivider)
{
    auto* brisko = PlugModel<SimBriskoBehaviour>(2);
    ASSERT_NE(brisko, nullptr);
    struct Case
    {
        UInt32 word; // rate bits, divider and clock code
        uint32_t wordClock, aes, rate;
    };
    // The selected input's rate is multiplied by the box's 1x or 2x setting and halved if
    // 0x4000000 is set. At 2x, 47990 becomes 95980; 96000 becomes 192000 undivided, but 96000 / 2
    // * 2 = 96000 with the divider. With no signal the configured rate is used.
    const Case cases[] = {
        {0x08, 47990, 44100, 48000},             // internal
        {0x08 | 4, 47990, 0, 47990},             // word clock at 1x
        {0x18 | 4, 47990, 0, 95980},             // 1x word clock, box at 2x: the PLL doubles
        {0x18 | 4 | 0x4000000, 96000, 0, 96000}, // 2x word clock divided
        {0x18 | 4, 96000, 0, 192000},            // 2x word clock not divided: wrong rate
        {0x00 | 2, 0, 44100, 44100},             // AES/EBU at 1x
        {0x00 | 2, 0, 0, 44100},                 // AES/EBU without signal: free-running
        {0x18 | 2 | 0x4000000, 0, 96000, 96000}, // AES/EBU 2x
        {0x08 | 5, 0, 0, 48000},                 // ADAT 9-pin without signal
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        brisko->SetClockInput(SimClockInput::kWordClock, c.wordClock);
        brisko->SetClockInput(SimClockInput::kDigital, c.aes);
        ASSERT_EQ(Write(fIface, SimReg::kConfig, c.word | 0x20000000), kIOReturnSuccess);
        EXPECT_EQ(brisko->EffectiveRate(), c.rate);
    }
    // A stream at 2x runs 16 frames per packet and takes its rate from the configuration.
    ASSERT_EQ(Write(fIface, SimReg::kConfig, 0x20000018), kIOReturnSuccess);
    ASSERT_EQ(Write(fIface, SimReg::kIsocControl, 0xc0c00000), kIOReturnSuccess);
    auto model = fIface->StreamModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Format().framesPerPacket, 16u);
    EXPECT_EQ(model->Format().quadletsPerFrame, 9u);
    EXPECT_EQ(model->SampleRate(), 96000u);
    // Written while the stream runs, and the model obtained at the start must show the new rate.
    // Both rates are 2x, so the 16 frames per packet still fit.
    ASSERT_EQ(Write(fIface, SimReg::kConfig, 0x20000010), kIOReturnSuccess);
    EXPECT_EQ(model->SampleRate(), 88200u);
}

TEST_F(FirstGenerationTest, BriskoClipReportsAreLatchedUntilTheDriverClearsThem)
{
    auto* brisko = PlugModel<SimBriskoBehaviour>(2);
    ASSERT_NE(brisko, nullptr);
    // False means that nothing was sent, but the bit stays latched. That is why the first quadlet
    // expected at the end shows 0x0A: this 0x02 together with the 0x08 raised after the address
    // was announced.
    EXPECT_FALSE(brisko->Clip(0x02)) << "no status address yet: latched only";
    EXPECT_EQ(brisko->LatchedClip(), 0x02);
    Announce(fIface);

    EXPECT_TRUE(brisko->Clip(0x08 | 0x01)); // bit 0 is the foot switch, not a clip bit
    // The restart bit 0x04 goes out together with the clip bits still latched, so 0x0A becomes
    // 0x0E.
    EXPECT_TRUE(fIface->RequestRestart());
    MachineClock::Advance(1 * kMs);
    // Acknowledged (task bit 1), then another clip cleared with option word 1 (task bit 4).
    ASSERT_EQ(Write(fIface, kTaskBits, 1), kIOReturnSuccess);
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(brisko->LatchedClip(), 0);
    EXPECT_TRUE(brisko->Clip(0x02));
    MachineClock::Advance(1 * kMs);
    ASSERT_EQ(Write(fIface, kOptionWord1, 0xa00), kIOReturnSuccess);
    EXPECT_EQ(brisko->OptionWord1(), 0u) << "loaded only by the task bit";
    // Task bit 4 both loads the option word and clears the latched clip, so it adds a 0x00 quadlet
    // to the log and brings the count of clears to two.
    ASSERT_EQ(Write(fIface, kTaskBits, 4), kIOReturnSuccess);
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(brisko->OptionWord1(), 0xa00u);
    EXPECT_EQ(brisko->OptionWord1Loads(), 1u);
    EXPECT_EQ(brisko->ClipClears(), 2u);
    // The word-clock input reports its changes with bit 4.
    brisko->SetClockInput(SimClockInput::kWordClock, 48000);
    brisko->SetClockInput(SimClockInput::kWordClock, 48000);
    MachineClock::Advance(1 * kMs);

    // The status byte is the top byte of each quadlet, the other three are 0xFF. The order is
    // exact, which is why the test advances the clock after its steps: each report has to arrive
    // before the next one is caused.
    const std::vector<UInt32> expected = {
        0x0AFFFFFF, // clip bits 1 and 3 (the one latched before)
        0x0EFFFFFF, // restart, clip still latched
        0x00FFFFFF, // cleared
        0x02FFFFFF, // clip
        0x00FFFFFF, // cleared
        0x10FFFFFF, // word clock changed (once: the second call changed nothing)
    };
    EXPECT_EQ(fLog.quadlets, expected);
}

// ---- The hooks, with a behaviour of a test's own

// A small model: a counter register that counts reads, a register that refuses writes, a status
// channel per frame and a status bit.
class CountingBehaviour : public SimBoxBehaviour
{
public:
    // The test attaches this behaviour to a box that is already plugged and still reads 100 first,
    // so attaching has to run this hook.
    void PowerOn(SimRegisterAccess& regs) override { regs.Put(0xf0000c00, 100); }
    // Returning true tells the interface that the write is dealt with, and the written register
    // keeps its old value: writing 7 to 0xf0000c04 leaves it 0 and puts 8 into 0xf0000c08. False
    // leaves the write to the ordinary register file.
    bool OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value) override
    {
        if (address == 0xf0000c04)
        {
            // Writes go to the register after it, and a status byte follows the access.
            regs.Put(0xf0000c08, value + 1);
            // Runs after the access has finished. The lambda captures this, so the behaviour has
            // to live until then.
            regs.Later([this] { Interface()->SendStatusByte(0x20); });
            return true;
        }
        return false;
    }
    void OnRegisterRead(SimRegisterAccess& regs, uint32_t address, uint32_t& value) override
    {
        if (address == 0xf0000c00)
        {
            // The reader gets the value from before the increment: two reads return 100 and 101
            // and leave 102 in the register.
            value = regs.Get(address);
            regs.Put(address, value + 1);
        }
    }
    bool OnBlockWrite(SimRegisterAccess&, uint64_t offset, const uint8_t*, uint32_t length,
                      uint32_t& rcode) override
    {
        // Only the low 32 bits are compared, since the offset can carry the upper address part as
        // well. False means the address is not this behaviour's, which the sender sees as an
        // address error; with true, rcode is the answer, and any length but 8 is a data error.
        if ((offset & 0xFFFFFFFF) != 0x00020000)
            return false;
        rcode = length == 8 ? kFWResponseComplete : kFWResponseDataError;
        return true;
    }
    // Merged into every status byte the test sees: 0x20 goes out as 0x60, and the factory reset's
    // 0x10 as 0x50.
    uint8_t StatusBits() const override { return 0x40; }
    void OnFactoryReset(SimRegisterAccess& regs) override { regs.Put(0xf0000c00, 100); }
    void DescribeStreams(SimRegisterAccess&, SimStreamSetup& setup) override
    {
        setup.inputChannels = 2;
        setup.inputStatusChannels = 2;
        setup.outputChannels = 4;
        setup.sampleRate = 44100;
    }
    void WriteInputStatus(uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex, uint32_t) override
    {
        // First status channel (bytes 0-2, before the audio): the frame index.
        if (dataBytes >= 3)
        {
            // Written most significant byte first, 24 bits wide, so the index wraps after 16777216
            // frames.
            frameData[0] = uint8_t(frameIndex >> 16);
            frameData[1] = uint8_t(frameIndex >> 8);
            frameData[2] = uint8_t(frameIndex);
        }
    }
};

TEST_F(FirstGenerationTest, ABehaviourOverridesRegistersStatusAndStreams)
{
    fIface = Plug(4);
    EXPECT_EQ(fIface->Behaviour(), nullptr) << "no model class: a plain register file";
    fIface->SetBehaviour(std::make_unique<CountingBehaviour>());
    Announce(fIface);

    EXPECT_EQ(ReadReg(0xf0000c00), 100u);
    EXPECT_EQ(ReadReg(0xf0000c00), 101u);
    EXPECT_EQ(fIface->Register(0xf0000c00), 102u);
    ASSERT_EQ(Write(fIface, 0xf0000c04, 7), kIOReturnSuccess);
    EXPECT_EQ(fIface->Register(0xf0000c04), 0u) << "handled by the behaviour";
    EXPECT_EQ(fIface->Register(0xf0000c08), 8u);
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(fLog.quadlets, std::vector<UInt32>{0x60FFFFFF}) << "its status byte with its own bit";

    // Block writes outside the registers: the behaviour answers its window only.
    struct Block
    {
        UInt32 offset, length;
        IOReturn expected;
    };
    const Block blocks[] = {{0x00020000, 8, kIOReturnSuccess},
                            {0x00020000, 3, kIOFireWireResponseBase + kFWResponseDataError},
                            {0x00030000, 8, kIOFireWireResponseBase + kFWResponseAddressError}};
    std::vector<uint8_t> bytes(8, 1);
    for (const Block& b : blocks)
    {
        IOMemoryDescriptor* md = IOMemoryDescriptor::withAddress(bytes.data(), b.length, kIODirectionOut);
        IOFWWriteCommand* cmd = fIface->Unit()->createWriteCommand(FWAddress(0xFFFF, b.offset), md);
        {
            MachineClock::AutoAdvance run;
            EXPECT_EQ(cmd->submit(), b.expected) << b.offset << " " << b.length;
        }
        cmd->release();
        md->release();
    }
    // Three writes were submitted but one is recorded: those answered with an error leave no
    // entry.
    ASSERT_EQ(fIface->BlockWrites().size(), 1u);
    EXPECT_EQ(fIface->BlockWrites()[0].bytes, bytes);

    // The stream in the behaviour's layout, its status channel written per frame.
    ASSERT_EQ(Write(fIface, SimReg::kIsocControl, 0xc0c00000), kIOReturnSuccess);
    auto model = fIface->StreamModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Format().quadletsPerFrame, 4u); // 2 + 2 channels: 3 quadlets, and the stamp
    EXPECT_EQ(model->Format().outputQuadletsPerFrame, 4u);
    EXPECT_EQ(model->Format().outputChannels, 4u);
    EXPECT_EQ(model->SampleRate(), 44100u);
    // Later models carry their status channels before the audio, in both directions.
    EXPECT_TRUE(fIface->StreamSetup().statusFirst);
    EXPECT_EQ(model->Format().sampleOffset, 6u);
    EXPECT_EQ(model->Format().outputSampleOffset, 0) << "no status channels towards the interface";
    // Gives each channel of a frame its own value, starting at 1. Channel 1 carries frame * 4 + 2,
    // the number expected in the last check of this test.
    model->SetSampleGenerator([](uint64_t frame, uint32_t channel)
                              { return int32_t(frame * 4 + channel + 1); });
    auto packets = Produce(*model, 4);
    ASSERT_FALSE(packets.empty());
    const std::vector<uint8_t>& p = packets.back();
    // Skips the 8 header bytes, seven frames of 16 bytes and the last frame's stamp. From there
    // the status channels take bytes 0 to 5, channel 0 bytes 6 to 8 and channel 1 bytes 9 to 11,
    // so byte 11 is the low byte of channel 1.
    const uint8_t* lastFrame = p.data() + 8 + 7 * 16 + 4;
    const uint64_t index = model->FramesProduced() - 1;
    EXPECT_EQ(lastFrame[2], uint8_t(index));
    EXPECT_EQ(lastFrame[1], uint8_t(index >> 8));
    EXPECT_EQ(lastFrame[11], uint8_t(index * 4 + 2)) << "audio channel 1 after the status channels";
}

TEST_F(FirstGenerationTest, AFactoryResetReachesTheBehaviour)
{
    fIface = Plug(9);
    fIface->SetBehaviour(std::make_unique<CountingBehaviour>());
    Announce(fIface);
    ASSERT_EQ(Write(fIface, SimReg::kConfig, 0x1234), kIOReturnSuccess);
    // Two reads move the counter to 102, so the 100 read after the reset can only come from the
    // behaviour's reset hook.
    EXPECT_EQ(ReadReg(0xf0000c00), 100u);
    EXPECT_EQ(ReadReg(0xf0000c00), 101u);
    EXPECT_TRUE(fIface->FactoryReset());
    EXPECT_EQ(fIface->Register(SimReg::kConfig), fIface->Profile().initialConfig);
    EXPECT_EQ(ReadReg(0xf0000c00), 100u);
    MachineClock::Advance(1 * kMs);
    EXPECT_EQ(fLog.quadlets, std::vector<UInt32>{0x50FFFFFF}) << "its reset bit with the behaviour's own";
}

TEST(SimAudioStreamModelLayout, LoopbackKeepsChannelsAlignedAcrossLayouts)
{
    // The host sends 4 channels (DBS 4); the interface sends back 2 (DBS 3).
    SimAudioStreamFormat f{8, 3, 2, 0, 1, 0, 4, 4};
    SimAudioStreamModel m(f, 48000);
    m.SetLoopback(true);
    std::vector<uint8_t> tx = {0x00, 4, 0x04, 8, 0x82, 0x22, 0xFF, 0xFF};
    for (uint32_t frame = 0; frame < 8; ++frame)
    {
        // At 48 kHz a frame lasts 512 ticks and a bus cycle 3072. The stamp holds the cycle from
        // bit 12 up and the ticks within it below: frame 7 is at 3584 ticks, cycle 1 and 512 over,
        // so 0x1200.
        const uint32_t ticks = frame * 512, stamp = (ticks / 3072) << 12 | ticks % 3072;
        for (int i = 3; i >= 0; --i)
            tx.push_back(uint8_t(stamp >> (8 * i)));
        for (uint32_t ch = 0; ch < 4; ++ch)
        {
            // The values differ for all 32 samples, so a slip of one channel or frame shows. If
            // the four sent channels were repacked in pairs, the second returned frame would begin
            // with 2 instead of 10.
            const int32_t v = int32_t(frame * 10 + ch);
            tx.push_back(uint8_t(v >> 16));
            tx.push_back(uint8_t(v >> 8));
            tx.push_back(uint8_t(v));
        }
    }
    m.ConsumeTransmitPacket(tx.data(), uint32_t(tx.size()));
    EXPECT_EQ(m.MalformedPackets(), 0u);
    ASSERT_EQ(m.ReceivedSamples().size(), 32u);
    std::vector<uint8_t> rx;
    m.ProduceInputPacket(0, rx);
    ASSERT_EQ(rx.size(), 8u + 8 * 12);
    for (uint32_t frame = 0; frame < 8; ++frame)
        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            const uint8_t* s = rx.data() + 8 + frame * 12 + 4 + 3 * ch;
            // The three bytes are joined without sign extension, which is enough here because the
            // largest value is 73.
            EXPECT_EQ(int32_t(s[0] << 16 | s[1] << 8 | s[2]), int32_t(frame * 10 + ch)) << frame << " " << ch;
        }
}

// A model that keeps nothing of what it receives (as a long-running host asks) still loops it back.
TEST(SimAudioStreamModelLayout, LoopbackWorksWithoutKeepingWhatWasReceived)
{
    SimAudioStreamModel m(SimAudioStreamFormat{8, 3, 2, 0, 1, 0, 4, 4}, 48000);
    m.SetLoopback(true);
    m.SetKeepReceived(false);
    std::vector<uint8_t> tx = {0x00, 4, 0x04, 8, 0x82, 0x22, 0xFF, 0xFF};
    for (uint32_t frame = 0; frame < 8; ++frame)
    {
        const uint32_t ticks = frame * 512, stamp = (ticks / 3072) << 12 | ticks % 3072;
        for (int i = 3; i >= 0; --i)
            tx.push_back(uint8_t(stamp >> (8 * i)));
        for (uint32_t ch = 0; ch < 4; ++ch)
        {
            const int32_t v = int32_t(frame * 10 + ch);
            tx.push_back(uint8_t(v >> 16));
            tx.push_back(uint8_t(v >> 8));
            tx.push_back(uint8_t(v));
        }
    }
    m.ConsumeTransmitPacket(tx.data(), uint32_t(tx.size()));
    EXPECT_EQ(m.MalformedPackets(), 0u);
    // Nothing may be kept for the test to inspect, yet the samples must still come back below, so
    // the loopback cannot depend on the received list.
    EXPECT_TRUE(m.ReceivedSamples().empty());
    std::vector<uint8_t> rx;
    m.ProduceInputPacket(0, rx);
    ASSERT_EQ(rx.size(), 8u + 8 * 12);
    for (uint32_t frame = 0; frame < 8; ++frame)
        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            const uint8_t* s = rx.data() + 8 + frame * 12 + 4 + 3 * ch;
            EXPECT_EQ(int32_t(s[0] << 16 | s[1] << 8 | s[2]), int32_t(frame * 10 + ch)) << frame << " " << ch;
        }
}

} // namespace
