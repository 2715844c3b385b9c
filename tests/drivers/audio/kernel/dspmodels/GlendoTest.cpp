// The Glendo (box type 51) and Fenno (69) on FireWire, started end to end on their simulated
// interfaces: constants and streams, the register mixer's encodings, the parser of the DSP status
// with its input remaps (table and randomized), the status quadlet with the lock bit, and the
// mended faults (unknown rate codes, meter indices, status parsed on the work loop, mixer write
// errors reported).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DSPModelsFixture.h"
#include "device/models/com_orvo_driver_FWA_BoxGlendoHybrid.h"
#include "device/com_orvo_driver_FWA_Meters.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/KernelLogCapture.h"
#include "workloop/IOWorkLoop.h"

namespace
{
using Glendo = com_orvo_driver_FWA_BoxGlendoHybrid;

// Fixture shared by the tests below. StartGlendo must run first, because Parse, Round and Applied
// all go through fGlendo without a null check. Parse feeds the status parser directly, past the
// queue that UpdateDSPStatus uses.
class GlendoTest : public DSPModelsFixture
{
public:
    // The prepare hook is handed to Start, so a test can preset simulated registers for the driver
    // to find as it starts. The result is null when the started device is not of this class, hence
    // the ASSERT_NE in the callers.
    Glendo* StartGlendo(UInt32 type = 51, const std::function<void(SimFireWireInterface&)>& prepare = {})
    {
        fGlendo = OSDynamicCast(Glendo, Start(type, prepare));
        if (fGlendo)
        {
            // The applied mixer state and the recorded register accesses are emptied after the
            // start, so a test sees only what it causes itself. Exact comparisons of write lists
            // depend on this.
            fGlendo->AppliedVardexState() = VardexState();
            fIface->ClearAccesses();
        }
        return fGlendo;
    }
    // Packs one status as the parser expects it: the code in the upper five bits of byte 0, then
    // the value, then the index. Code 12 becomes 0x60 and code 31 becomes 0xf8. Only the meter
    // statuses of code 31 are sent with an index here.
    void Parse(UInt32 code, UInt8 value, UInt8 index = 0)
    {
        const UInt8 bytes[3] = {UInt8(code << 3), value, index};
        fGlendo->ParseDSPStatus(bytes);
    }
    // A round of one bus as the DSP sends it: volumes, pans and flags of the ten inputs.
    void Round(UInt32 bus, const UInt8 (&volumes)[10], UInt8 pan = 64, UInt8 flags = 0)
    {
        // Each of the three passes begins with a select (code 1) holding the bus in bits 5-7 and
        // input 0 in the low bits; bus 2 gives 0x40. The ten statuses that follow carry no index,
        // so their order alone tells the parser which input they mean.
        for (UInt32 code : {2u, 3u, 4u})
        {
            Parse(1, UInt8(bus << 5));
            for (UInt8 v : volumes)
                Parse(code, code == 2 ? v : code == 3 ? pan : flags);
        }
    }
    // Returns a reference to the driver's own state, so assigning through it resets what the
    // parser writes into.
    VardexState& Applied() { return fGlendo->AppliedVardexState(); }

    // Set by StartGlendo. After simrig::StopDevice it must not be used until StartGlendo has run
    // again.
    Glendo* fGlendo = nullptr;
};

TEST_F(GlendoTest, GlendoAndFennoConstantsAndStreams)
{
    struct StreamCase
    {
        IOAudioStreamDirection dir;
        UInt32 id;
        SInt32 first;
        const char* glendo;
        const char* fenno;
    };
    const StreamCase streams[] = {
        {kOut, 1, 6, "Main Out", "Main Out"},      {kOut, 3, 4, "Analog", "Analog"},
        {kOut, 5, 8, "S/PDIF", "S/PDIF"},          {kOut, 7, 2, "Phones", "Phones"},
        {kIn, 1, 4, "Mic/Instrument", "Mic/Line"}, {kIn, 3, 6, "Analog", "Mic/Guitar"},
        {kIn, 5, 8, "S/PDIF", "S/PDIF"},           {kIn, 7, 2, "Mix 1 Return", "Mix 1 Return"},
    };
    struct ModelCase
    {
        UInt32 type;
        const char* name;
        // Bit s of gestaltMask is the expected answer to Gestalt(s): 0x8f means selectors 0-3 and
        // 7, 0x07 means 0-2. The latencies are those expected after the start and after the change
        // to 96000.
        UInt32 gestaltMask, latency1x, latency2x;
        // ID of the input stream expected from GetAnalogStream(kIn): 3 on the Glendo, 1 on the
        // Fenno, where stream 3 is named "Mic/Guitar".
        UInt32 analogIn;
    };
    const ModelCase models[] = {{51, "Orvo Glendo", 0x8f, 22, 25, 3}, {69, "Orvo Fenno", 0x07, 18, 35, 1}};
    for (const ModelCase& m : models)
    {
        SCOPED_TRACE(m.name);
        // Both models run within one test, so the first device has to be stopped and its pointer
        // dropped before the second one starts.
        if (fDevice)
        {
            simrig::StopDevice(fDevice, fIface);
            fDevice = nullptr;
        }
        Glendo* box = StartGlendo(m.type);
        ASSERT_NE(box, nullptr);
        EXPECT_STREQ(box->GetBaseDeviceName(), m.name);
        // The loop runs one selector past the mask's highest bit, so selector 8 must answer false
        // on both models.
        for (UInt32 s = 0; s <= 8; s++)
            EXPECT_EQ(box->Gestalt(s), bool(m.gestaltMask >> s & 1)) << "selector " << s;
        EXPECT_EQ(box->GetInputLatency(), m.latency1x);
        EXPECT_EQ(box->GetNumInputs(), 10u);
        EXPECT_EQ(box->GetNumOutputs(), 10u);
        EXPECT_EQ(box->GetInputStatusCount(), 2u);
        EXPECT_EQ(box->GetOutputStatusCount(), 2u);
        EXPECT_EQ(box->GetNumVardexInputs(), 6u);
        EXPECT_EQ(box->GetOutputPreQueueCycles(), 4);
        EXPECT_EQ(box->GetMIDIInputLatency(), 1u);
        EXPECT_FALSE(box->DoVardexStereoInDriver());
        for (const StreamCase& s : streams)
        {
            SCOPED_TRACE(std::string(s.dir == kIn ? "input " : "output ") + std::to_string(s.id));
            com_orvo_driver_FWA_Stream* stream = Stream(s.dir, s.id);
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(Name(stream), m.type == 51 ? s.glendo : s.fenno);
            EXPECT_EQ(stream->GetStartingChannelNumber(), s.first);
        }
        EXPECT_EQ(box->GetAnalogStream(kIn), Stream(kIn, m.analogIn));
        EXPECT_EQ(box->GetAnalogStream(kOut), Stream(kOut, 3));
        // Bits 8-10 of the configuration word hold the rate code, and 96000 is code 3, hence
        // 0x300. The refused 192000 below must leave that code in place, so the word is read again
        // after it.
        Run([&] { EXPECT_EQ(box->SetSampleRate(96000), kIOReturnSuccess); });
        EXPECT_EQ(box->GetConfigWord() & 0x700, 0x300u);
        EXPECT_EQ(box->GetInputLatency(), m.latency2x);
        EXPECT_EQ(Sim()->ConfiguredRate(), 96000u);
        Run([&] { EXPECT_EQ(box->SetSampleRate(192000), kIOReturnUnsupported); });
        EXPECT_EQ(box->GetConfigWord() & 0x700, 0x300u);
        const FWClockSourceTable& table = box->GetClockSources();
        ASSERT_EQ(table.fCount, 4u);
        EXPECT_STREQ(table.fEntries[1].fName, "S/PDIF");
        EXPECT_EQ(table.fEntries[1].fClockCode, 0x10u);
    }
}

TEST_F(GlendoTest, PhonesMainOutsAndTheirRegister)
{
    ASSERT_NE(StartGlendo(), nullptr);
    // 0 differs from the stored 1 but means 1.
    Run([&] { fGlendo->SetPhonesAssign(0); });
    // The second of two equal calls must write nothing. Three calls therefore leave two words, the
    // first of them carrying 1 for the requested 0.
    Run([&] { fGlendo->SetPhonesAssign(3); });
    Run([&] { fGlendo->SetPhonesAssign(3); });
    EXPECT_EQ(fIface->WritesTo(0xf0000c04), (std::vector<uint32_t>{0x01000001, 0x01000003}));
    // The main-outs volume assignment belongs to the front panel: it is kept and published, and
    // the phones register is written without it.
    fIface->ClearAccesses();
    // Assignment 2 is kept and causes one write of the phones register, which still holds the
    // phones assignment 3. Assignment 4 is refused: the stored 2 stays and no second write
    // follows.
    Run([&] { fGlendo->SetMainOutsVolumeAssign(2); });
    Run([&] { fGlendo->SetMainOutsVolumeAssign(4); });
    EXPECT_EQ(fGlendo->GetMainOutsVolumeAssign(), 2u);
    EXPECT_EQ(fIface->WritesTo(0xf0000c04), (std::vector<uint32_t>{0x01000003}));
}

TEST_F(GlendoTest, RegisterMixerEncodings)
{
    ASSERT_NE(StartGlendo(), nullptr);
    auto state = std::make_unique<VardexState>();
    // Bus 1: inputs 0, 4 and 5 changed; input 4 mono, muted and soloed.
    VardexBus& bus = state->buses[1];
    // 0x31 has bits 0, 4 and 5 set, one bit per input. Inputs without a bit must not be written,
    // which the empty list for slot 0x10 checks for input 8.
    bus.inputChangeMask = 0x31;
    bus.inputs[0] = {.volume = 0x8000, .pan = 64, .switches = 0, .balance = 0, .width = 0, .driverFlags = 1};
    bus.inputs[4] = {.volume = 0x1234, .pan = 7, .switches = 3, .balance = 0, .width = 0, .driverFlags = 0};
    bus.inputs[5] = {.volume = 0xff00, .pan = 127, .switches = 1, .balance = 0, .width = 0, .driverFlags = 1};
    bus.busChangeFlags = kVardexBusChanged;
    bus.busVolume = 0x6000;
    bus.busOutput = 0x13;
    // Bus 2: the second change mask (width and balance) of input 1.
    const UInt32 second = 0x2;
    // The second mask is reached by its byte offset, 4396 plus four bytes per bus, so a change to
    // the layout of VardexState has to be followed here. The value 0x2 marks input 1.
    std::memcpy(reinterpret_cast<UInt8*>(state.get()) + 4396 + 4 * 2, &second, sizeof second);
    state->buses[2].inputs[1].width = 0x11;
    state->buses[2].inputs[1].balance = 0x22;
    Run([&] { fGlendo->SetCommonVardexBusState(state.get()); });

    struct Case
    {
        UInt32 reg;
        std::vector<uint32_t> writes;
    };
    // An input word holds 0xff, the switches, the pan and the high byte of the volume. Input 4 has
    // switches 3 plus 4 for mono, pan 7 and volume 0x1234, which gives 0xff070712. Registers are
    // 0x100 apart per bus and 4 per slot, so input 4 in slot 8 of bus 1 sits at 0xf0004120.
    const Case cases[] = {
        {0xf0004100, {0xff004080}},                          // input 0, stereo
        {0xf0004120, {0xff070712}},                          // input 4 at slot 0x20, mono
        {0xf0004124, {0xff017fff}},                          // input 5 at slot 0x24
        {0xf0004110, {}},                                    // slot 0x10 is input 8's
        {0xf0004204, {0x80801100, 0x80402200}},              // width, then balance
        {0xf0000c24, {0x03000000 | (0x10 | 6) << 8 | 0x60}}, // kBusAssigns[1] = 6, bus mute kept
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << c.reg);
        EXPECT_EQ(fIface->WritesTo(c.reg), c.writes);
    }
    EXPECT_EQ(Sim()->BusInput(1, 8).level, 0xff070712u) << "the interface decodes slot 0x20";
    EXPECT_EQ(Sim()->BusInput(2, 1).width, 0x11);
    EXPECT_EQ(Sim()->BusInput(2, 1).balance, 0x22);

    // Trims and phase, input switches and pair switches (Glendo: switches of inputs 0-1).
    fIface->ClearAccesses();
    // Change bit 0x10 or 0x08 alone is enough to send an input's whole trim byte: 0x80, the trim
    // held to six bits, and 0x40 for switch 0x08. Input 1 gives 0xe8 in byte 1 of the first
    // register; input 6 has its trim 0x7f cut to 0x3f and gives 0xbf in byte 2 of the second.
    auto inputs = std::make_unique<VardexState>();
    inputs->inputSettings[1] = {.changes = 0x10, .trim = 40, .switches = 0x08};
    inputs->inputSettings[6] = {.changes = 0x08, .trim = 0x7f, .switches = 0};
    inputs->inputSettings[0] = {.changes = 0x02, .trim = 0, .switches = 0x06};
    inputs->inputSettings[3] = {.changes = 0x01, .trim = 0, .switches = 0x01};
    inputs->inputSettings[2] = {.changes = 0, .trim = 0, .switches = 0x01};
    Run([&] { fGlendo->SetVardexState(inputs.get()); });
    EXPECT_EQ(fIface->WritesTo(0xf0000c70), (std::vector<uint32_t>{UInt32(0x80 | 40 | 0x40) << 8}));
    EXPECT_EQ(fIface->WritesTo(0xf0000c74), (std::vector<uint32_t>{UInt32(0x80 | 0x3f) << 16}));
    // Each byte is 0x80 plus the input's switches shifted right by one and cut to two bits: 0x06
    // gives 0x83 for input 0, and 0x08 gives 0x80 for input 1. Input 1 is sent too, although only
    // input 0 has a change bit for these switches.
    EXPECT_EQ(fIface->WritesTo(0xf0000c80), (std::vector<uint32_t>{0x8083}));
    // One byte per input pair, with 0x80 only on the changed pair. Inputs 2 and 3 both carry
    // switch 0x01, and the change bit of input 3 is enough to send 0x81 for pair 1.
    EXPECT_EQ(fIface->WritesTo(0xf0000c84), (std::vector<uint32_t>{0x8100}));

    // The Fenno's input switches cover inputs 0-3.
    simrig::StopDevice(fDevice, fIface);
    fDevice = nullptr;
    ASSERT_NE(StartGlendo(69), nullptr);
    inputs->inputSettings[3] = {.changes = 0x04, .trim = 0, .switches = 0x04};
    Run([&] { fGlendo->SetVardexState(inputs.get()); });
    // Byte 3 is now input 3, whose switch 0x04 gives 0x82. Input 2 has only switch 0x01, which
    // belongs to the pair register, so its byte is a plain 0x80.
    EXPECT_EQ(fIface->WritesTo(0xf0000c80), (std::vector<uint32_t>{0x82808083}));
}

TEST_F(GlendoTest, StatusParserTable)
{
    ASSERT_NE(StartGlendo(), nullptr);
    // A full round of bus 2 lands in the mixer state with inputs 4-5 and 8-9 exchanged.
    const UInt8 volumes[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    Round(2, volumes, 70, 0x05);
    const VardexBus& bus = Applied().buses[2];
    EXPECT_EQ(bus.inputChangeMask, 0x3ffu);
    // Volume 18 is the ninth value sent, DSP input 8, and belongs to mixer input 4, where it is
    // stored as 0x1200. Inputs 0-3, 6 and 7 keep their places.
    const UInt8 expected[10] = {10, 11, 12, 13, 18, 19, 16, 17, 14, 15};
    for (UInt32 i = 0; i < 10; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(bus.inputs[i].volume, UInt16(expected[i] << 8));
        EXPECT_EQ(bus.inputs[i].pan, 70);
        EXPECT_EQ(bus.inputs[i].switches, 1);
        EXPECT_EQ(bus.inputs[i].driverFlags & 1, 0) << "flag bit 2 set: not stereo";
    }

    struct Case
    {
        const char* name;
        std::vector<std::vector<UInt8>> statuses; // code, value[, index]
        // The check receives the fixture as an argument because the lambdas in the table capture
        // nothing.
        std::function<void(GlendoTest&)> check;
    };
    // Selects use DSP numbering and the results use mixer numbering, so a select of 4 is checked
    // at input 8 and a select of 5 at input 9. GetStatusInput keeps the DSP number and moves on by
    // one after a trim status, from 4 to 5, but stays at 10 when the input is out of range.
    const Case cases[] = {
        {"a select that changes the bus discards a partial round",
         {{1, 0}, {2, 1}, {2, 2}, {1, 1 << 5}},
         [](GlendoTest& t) { EXPECT_EQ(t.fGlendo->GetStatusBus(), 1u); }},
        {"bus volume and assignment mark the bus",
         {{1, 3 << 5}, {5, 0x40}, {6, 0x13}},
         [](GlendoTest& t)
         {
             const VardexBus& b = t.Applied().buses[3];
             EXPECT_EQ(b.busVolume, 0x4000);
             EXPECT_EQ(b.busOutput, 0x10 | 4) << "kFakeBusAssigns[3]";
             EXPECT_EQ(b.busChangeFlags, kVardexBusChanged);
         }},
        {"mix return takes bit 0 only",
         {{12, 0xff}},
         [](GlendoTest& t) { EXPECT_EQ(t.Applied().globalWord, 0x10000u | 1u << 29); }},
        {"trim and phase of DSP input 4 land on mixer input 8",
         {{1, 4}, {21, 0x40 | 33}},
         [](GlendoTest& t)
         {
             const VardexInputSettings& s = t.Applied().inputSettings[8];
             EXPECT_EQ(s.trim, 33);
             EXPECT_EQ(s.switches, 0x08);
             EXPECT_EQ(s.changes, 0x18);
             EXPECT_EQ(t.fGlendo->GetStatusInput(), 5u);
         }},
        {"input flags and stereo pairing",
         {{1, 2}, {22, 0x0d}},
         [](GlendoTest& t)
         {
             const VardexInputSettings& s = t.Applied().inputSettings[2];
             EXPECT_EQ(s.switches, 0x10 | 5);
             EXPECT_EQ(s.changes, 0x20 | 7);
             EXPECT_EQ(t.Applied().stereoPairing, 1u << 1);
         }},
        {"input flag 4 only for inputs 0-3",
         {{1, 5}, {22, 0x08}},
         [](GlendoTest& t) { EXPECT_EQ(t.Applied().inputSettings[9].switches, 0); }},
        {"inputs at or above 10 change nothing",
         {{1, 10}, {21, 0x3f}, {2, 0x7f}},
         [](GlendoTest& t)
         {
             EXPECT_EQ(t.Applied().inputSettings[10].trim, 0);
             EXPECT_EQ(t.fGlendo->GetStatusInput(), 10u);
         }},
        {"codes 0, 15 and 25-30 are ignored",
         {{0, 0xff}, {15, 0xff}, {25, 0xff}, {30, 0xff}},
         [](GlendoTest& t)
         {
             EXPECT_EQ(t.Applied().globalWord, 0u);
             EXPECT_EQ(t.fGlendo->GetStatusInput(), 0u);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing the state is not enough, since the parser keeps its own position. The select of
        // bus 0 and input 0 stops one case from deciding where the next one's statuses land.
        Applied() = VardexState();
        Parse(1, 0);
        for (const auto& s : c.statuses)
            Parse(s[0], s[1], s.size() > 2 ? s[2] : 0);
        c.check(*this);
    }
}

TEST_F(GlendoTest, MetersAreRemappedAndBounded)
{
    ASSERT_NE(StartGlendo(), nullptr);
    // Meters are read while the interface is locked (otherwise they fall back to zero).
    Run([&] { fGlendo->GetProvider()->SetLockedUp(true); });
    // Unity faders on the metered bus, and output pair 1 metered.
    const UInt8 unity[10] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    Round(0, unity);
    FireWireLevelMeterRequest request;
    request.outputAssignment = 1;
    FireWireLevelMeterResults results;
    // This first read hands over the request for output pair 1 before any meter status arrives.
    // Its results are not checked; the second read overwrites them.
    Run([&] { fGlendo->ReadLevelMeters(&request, &results); });

    testsupport::KernelLogCapture log;
    // DSP input 8 is mixer input 4; DSP input 4 is mixer input 8, which the meters do not show;
    // indices up to 31 and output indices past kOutChMap are dropped quietly. Output index 2 is
    // output 2 of kOutChMap (pair 1, left); DSP input 9 (mixer input 5) ends the meter round.
    Parse(31, 0x60, 8);
    Parse(31, 0x60, 4);
    Parse(31, 0x60, 31);
    // Bit 7 of the index marks an output meter, and the rest is the output index. Here that index
    // is 31, the largest tried.
    Parse(31, 0x60, 0x80 | 31);
    Parse(31, 0x50, 0x80 | 2);
    Parse(31, 0, 9);
    Run([&] { fGlendo->ReadLevelMeters(&request, &results); });
    EXPECT_GT(results.inputLevels[4], 0u);
    for (UInt32 i : {0u, 1u, 2u, 3u, 5u})
        EXPECT_EQ(results.inputLevels[i], 0u) << i;
    for (UInt32 i = 6; i < 32; i++)
        EXPECT_EQ(results.inputLevels[i], 0u) << i;
    EXPECT_GT(results.leftOutputLevel, 0u);
    EXPECT_TRUE(log.Take().empty()) << "nothing out of range reached the meters";
    EXPECT_TRUE(fIface->WritesTo(kRegDSPCommand).empty()) << "no DSP command selects the metered output";
}

TEST_F(GlendoTest, RandomizedStatusKeepsTheStateInBounds)
{
    ASSERT_NE(StartGlendo(), nullptr);
    // The fixed seed makes a failing sequence repeat on the next run.
    std::mt19937 random(0x5eed51);
    VardexState before = Applied();
    for (int n = 0; n < 200000; n++)
    {
        const UInt8 bytes[3] = {UInt8(random()), UInt8(random()), UInt8(random())};
        fGlendo->ParseDSPStatus(bytes);
        // The bus field of a select has three bits and can hold 0-7, while there are four buses,
        // so random selects of 4 and above must not leave the parser on a bus that does not exist.
        ASSERT_LT(fGlendo->GetStatusBus(), 4u);
        ASSERT_LT(fGlendo->GetStatusInput(), 32u + 10u);
    }
    const VardexState& after = Applied();
    // Only the mix-return value and its mark of the global word, and only the parsed inputs.
    EXPECT_EQ(after.globalWord & ~(0x10000u | 1u << 29), 0u);
    for (UInt32 b = 0; b < 4; b++)
    {
        // The allowed bits follow from the ten parsed inputs: 0x3ff is one change bit per input,
        // and 0x1f further down is one bit per stereo pair. 0x17 is the bus mute bit 0x10 plus a
        // three-bit assignment.
        EXPECT_EQ(after.buses[b].inputChangeMask & ~0x3ffu, 0u);
        EXPECT_EQ(after.buses[b].busOutput & ~0x17u, 0u);
        for (UInt32 i = 10; i < kVardexInputCount; i++)
            EXPECT_EQ(std::memcmp(&after.buses[b].inputs[i], &before.buses[b].inputs[i], 8), 0);
    }
    for (UInt32 i = 10; i < kVardexInputCount; i++)
        EXPECT_EQ(after.inputSettings[i].changes, before.inputSettings[i].changes) << i;
    EXPECT_EQ(after.stereoPairing & ~0x1fu, 0u);
}

TEST_F(GlendoTest, StatusFromTheStreamIsParsedOnTheWorkLoop)
{
    ASSERT_NE(StartGlendo(), nullptr);
    // The lock has to be set before UpdateDSPStatus, which queues nothing without it; the end of
    // this test relies on the same rule.
    Run([&] { fGlendo->GetProvider()->SetLockedUp(true); });
    UInt8 status[4] = {UInt8(12 << 3), 1, 0, 0};
    // The stream path only queues the status and clears its byte; while a 'PIUC' method holds
    // the work loop, the mixer state stays as it is.
    IOWorkLoop* loop = fDevice->GetDeviceWorkLoop();
    // Holding the gate keeps the work loop from parsing, so any change of the state before
    // openGate could only come from the stream path itself.
    loop->closeGate();
    fGlendo->UpdateDSPStatus(status);
    EXPECT_EQ(status[0], 0);
    simrig::Settle();
    EXPECT_EQ(Applied().globalWord, 0u) << "not parsed on the stream path";
    loop->openGate();
    simrig::Settle();
    EXPECT_EQ(Applied().globalWord, 0x10000u | 1u << 29) << "parsed by the work loop";
    // Without lock nothing is queued.
    Run([&] { fGlendo->GetProvider()->SetLockedUp(false); });
    // This status carries mix return 0, so parsing it would clear bit 16. The bit staying set
    // shows it was not parsed, and the drop counter staying at 0 shows that a status ignored for
    // want of lock is not counted as dropped.
    UInt8 again[4] = {UInt8(12 << 3), 0, 0, 0};
    fGlendo->UpdateDSPStatus(again);
    simrig::Settle();
    EXPECT_EQ(Applied().globalWord & 0x10000, 0x10000u);
    EXPECT_EQ(fGlendo->GetDroppedDSPStatus(), 0u);
}
} // namespace

namespace
{
// The register is preset to rate code 7 through the prepare hook. The driver must fall back to a
// usable rate and multiplier, and the later change to 48000 must replace all three code bits,
// leaving 0x100 and not 0x700.
TEST_F(GlendoTest, UnknownRateCodesStartAt44100)
{
    // Bits 8-10 can hold codes 4 to 7, which have no rate.
    ASSERT_NE(StartGlendo(51, [](SimFireWireInterface& iface) { iface.SetRegister(0xf0000b14, 0x700); }),
              nullptr);
    unsigned rate = 0;
    fGlendo->GetInitialSampleRate(rate);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(fGlendo->GetSampleRateMultiplier(), 1u);
    Run([&] { EXPECT_EQ(fGlendo->SetSampleRate(48000), kIOReturnSuccess); });
    EXPECT_EQ(fGlendo->GetConfigWord() & 0x700, 0x100u);
}

TEST_F(GlendoTest, MixerWriteErrorsAreReportedAndLogged)
{
    ASSERT_NE(StartGlendo(), nullptr);
    auto state = std::make_unique<VardexState>();
    // One changed bus input and one changed trim make two register writes. Both are counted as
    // errors, so the first failure must not end the pass.
    state->buses[0].inputChangeMask = 1;
    state->inputSettings[0] = {.changes = 0x10, .trim = 5, .switches = 0};
    testsupport::KernelLogCapture log;
    fIface->SetUnresponsive(true);
    Run([&] { fGlendo->SetVardexState(state.get()); });
    fIface->SetUnresponsive(false);
    EXPECT_EQ(fGlendo->GetMixerWriteErrors(), 2u) << "the trim register and the bus input";
    bool logged = false;
    // The search text stops right after the register address, so the rest of the message may vary.
    // Only the line for the trim register is required.
    for (const std::string& line : log.Take())
        logged |= line.find("mixer write failed (register 0xf0000c70") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(GlendoTest, StatusQuadletLockBitAndIsochronousStart)
{
    ASSERT_NE(StartGlendo(), nullptr);
    // The clock follows the time code (code 2): the start word's bits 22-23 follow the lock bit.
    Run([&] { fGlendo->ChangeClockSource(6); });
    ASSERT_EQ(fGlendo->GetClockCode(), 2u);
    ASSERT_TRUE(fGlendo->IsSlavingToBus());
    fIface->ClearAccesses();
    // The word is passed with bits 22 and 23 both set, so the missing bit 22 in the register write
    // is the driver's doing while the lock bit is clear.
    Run([&] { fGlendo->SendIsocControlWord(0xc0c00000); });
    ASSERT_EQ(fIface->WritesTo(0xf0000b00).size(), 1u);
    EXPECT_EQ(fIface->WritesTo(0xf0000b00)[0] & 0x00c00000, 0x00800000u) << "not locked: bit 23 only";

    struct Case
    {
        const char* name;
        UInt32 quadlet;
        bool lock;
        size_t startWords; // start words submitted by this quadlet
        int factoryResets;
    };
    // The rows depend on their order, because the lock state carries over from one to the next.
    // Bit 1 of the quadlet is the lock bit and bit 28 asks for a factory reset. The first row has
    // the lock bit set too, yet bit 31 makes the driver ignore it, so the second row still sees a
    // rising lock.
    const Case cases[] = {
        {"bit 31 set: dropped", 0x80000002, false, 0, 0},
        {"rising lock resubmits the start word", 0x00000002, true, 1, 0},
        {"lock held: nothing", 0x00000002, true, 0, 0},
        {"lock lost", 0x00000000, false, 0, 0},
        {"factory reset", 0x10000000, false, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fIface->ClearAccesses();
        // The counter is read before each quadlet and compared as a difference, so resets from
        // earlier rows do not count.
        const int resets = fDevice->fFactoryResets;
        Run([&] { fGlendo->WriteCallback(c.quadlet); });
        simrig::Settle();
        EXPECT_EQ(fGlendo->IsLockBitSet(), c.lock);
        const std::vector<uint32_t> words = fIface->WritesTo(0xf0000b00);
        EXPECT_EQ(words.size(), c.startWords);
        for (uint32_t w : words)
            EXPECT_EQ(w & 0x00c00000, 0x00c00000u);
        EXPECT_EQ(fDevice->fFactoryResets - resets, c.factoryResets);
    }
}

TEST_F(GlendoTest, DimLevelsFollowTalkbackPairs)
{
    ASSERT_NE(StartGlendo(), nullptr);
    Run(
        [&]
        {
            fGlendo->SetTalkbackDimLevel(40);
            fGlendo->SetListenbackDimLevel(20);
            fGlendo->SetTalkbackOutput(3, 1);   // pair 3: output 1
            fGlendo->SetListenbackOutput(1, 1); // pair 1: output 2
            fGlendo->SetTalkbackOutput(1, 1);
            fGlendo->SetTalkbackActive(1);
            fGlendo->SetListenbackActive(1);
        });
    // Output 1 has talkback only and takes 40. Output 2 has both talkback and listenback and takes
    // 20, the lower of the two levels. The others belong to neither and stay at 128.
    const UInt32 expected[6] = {128, 40, 20, 128, 128, 128};
    for (UInt32 output = 0; output < 6; output++)
        EXPECT_EQ(fGlendo->GetDimLevel(output), expected[output]) << "output " << output;
}
} // namespace
