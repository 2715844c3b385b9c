// The DSP-mixer models of box types 3, 5, 9, 13 and 15, each started end to end on its simulated
// interface: one table per model with its constants, clock sources, stream layout, rates, phones
// limits, clock availability, status-byte dispatch and the asynchronous reads that end in engine
// properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DSPModelsFixture.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskoHD.h"
#include "device/models/com_orvo_driver_FWA_BoxDravo.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvan.h"
#include "device/models/com_orvo_driver_FWA_BoxPexar.h"
#include "device/models/com_orvo_driver_FWA_BoxZozovoz2.h"

namespace
{
// One register holds several settings: the phones assignment in the low byte and the optical input
// mode in bits 8-9. The checks below mask out the part they mean.
constexpr UInt32 kRegOpticalPhones = 0xf0000c04;
constexpr UInt32 kRegMicTrims = 0xf0000c1c;
constexpr UInt32 kRegMeterModes = 0xf0000b24;

struct StreamCase
{
    IOAudioStreamDirection dir;
    // The starting channel ID, which is the key for Stream(); first is the starting channel number
    // expected of that stream.
    UInt32 id;
    const char* name;
    SInt32 first;
};
// The rows of a model run in order on one device. A refused rate must leave the former one in
// force, so its bits and multiplier repeat those of the row before: the Zozovoz2 refuses 176400
// and stays at 24 and 2 from 96000.
struct RateCase
{
    int rate;
    IOReturn result;
    UInt32 bits; // rate bits of the configuration word afterwards
    UInt32 multiplier;
};
struct PhonesCase
{
    // The value asked for, and the one the box keeps and writes to the interface. A value the
    // model does not accept becomes 1, as 8 does on the Zozovoz2.
    UInt32 value, stored;
};
struct ClockCase
{
    int opticalInput;
    std::vector<bool> available; // every entry of the table
};
struct StatusCase
{
    UInt8 status;
    // The expected return value of CheckStatus.
    bool restart;
    bool factoryReset;
    // Reads of 0xf0000c04, 0xf0000b14, 0xf0000c1c, 0xf0000b24 (without a factory reset).
    std::vector<size_t> reads;
};
struct ModelCase
{
    const char* model;
    UInt32 boxType;
    const char* className;
    const char* deviceName;
    UInt32 latencies[4]; // output, input, MIDI output, MIDI input at 1x
    // Bit n is the expected answer for selector n. 0xaf has bits 0-3, 5 and 7 set, so selectors 4,
    // 6 and 8 must answer false.
    UInt32 gestaltMask;  // selectors 0-8
    UInt32 inputs, outputs, mixerInputs;
    const char* digitalName;
    // In the order of the box's table. The last entry has an empty name but is counted in the
    // table's size, so it must be listed too.
    std::vector<const char*> clockNames;
    // The order is free, since streams are looked up by ID, but the list must be complete: its
    // length in each direction is compared with the engine's.
    std::vector<StreamCase> streams;
    std::vector<RateCase> rates;
    std::vector<PhonesCase> phones;
    // Left empty for the Pexar, which skips the clock availability loop.
    std::vector<ClockCase> clocks;
    std::vector<StatusCase> statuses;
    // Stays 0 for the BriskoHD, whose branch in AsyncReadsReachTheEngine returns before using it.
    UInt8 frontPanelStatus; // the status byte that reads the phones back
};

// Adding a model takes a row here and its class in kDSPModelClasses. The rate bits are a code in
// bits 3-5 of the configuration word, counting up from 0 for 44100: 48000 gives 1 (8), 88200 gives
// 2 (16), 96000 gives 3 (24), 176400 gives 4 (32) and 192000 gives 5 (40).
const ModelCase kModels[] = {
    {.model = "Zozovoz2",
     .boxType = 3,
     .className = "com_orvo_driver_FWA_BoxZozovoz2FW",
     .deviceName = "Orvo Zozovoz2",
     .latencies = {7, 8, 6, 6},
     .gestaltMask = 0xaf,
     .inputs = 14,
     .outputs = 14,
     .mixerInputs = 12,
     .digitalName = "S/PDIF",
     .clockNames = {"Internal", "TOSLink", "S/PDIF", "Word Clock In", "ADAT 9-pin", "ADAT Optical", "SMPTE",
                    ""},
     .streams = {{kIn, 1, "Mic/Instrument", 12},
                 {kOut, 1, "Main Out", 12},
                 {kIn, 3, "Analog", 4},
                 {kOut, 3, "Analog", 4},
                 {kIn, 11, "S/PDIF", 14},
                 {kOut, 11, "S/PDIF", 14},
                 {kIn, 13, "Mix 1 Return", 2},
                 {kOut, 13, "Phones", 2},
                 {kIn, 15, "ADAT Optical", 16},
                 {kOut, 15, "ADAT Optical", 16}},
     .rates = {{48000, kIOReturnSuccess, 8, 1},
               {96000, kIOReturnSuccess, 24, 2},
               {176400, kIOReturnUnsupported, 24, 2},
               {44100, kIOReturnSuccess, 0, 1}},
     .phones = {{0, 1}, {8, 1}, {7, 7}, {3, 3}},
     .clocks = {{2, {1, 1, 0, 1, 1, 0, 1, 1}}, {1, {1, 0, 1, 1, 1, 1, 1, 1}}, {0, {1, 0, 1, 1, 1, 0, 1, 1}}},
     .statuses = {{0x40, false, false, {1, 1, 0, 0}},
                  {0x02, true, false, {0, 0, 0, 0}},
                  {0x04, true, false, {0, 0, 0, 0}},
                  {0x08, false, false, {0, 0, 0, 0}}},
     .frontPanelStatus = 0x40},
    {.model = "BriskoHD",
     .boxType = 5,
     .className = "com_orvo_driver_FWA_BoxBriskoHD",
     .deviceName = "Orvo BriskoHD",
     .latencies = {7, 8, 0, 0},
     .gestaltMask = 0x87,
     .inputs = 14,
     .outputs = 14,
     .mixerInputs = 10,
     .digitalName = "AES/EBU",
     .clockNames = {"Internal", "AES/EBU", "Word Clock In", "ADAT 9-pin", "ADAT Optical", "SMPTE", ""},
     .streams = {{kOut, 1, "Main Out", 12},
                 {kOut, 3, "Analog", 4},
                 {kOut, 11, "AES/EBU", 14},
                 {kOut, 13, "Phones", 2},
                 {kOut, 15, "ADAT Optical", 16},
                 {kIn, 1, "Analog", 4},
                 {kIn, 9, "AES/EBU", 12},
                 {kIn, 11, "Mix 1 Return", 2},
                 {kIn, 13, "ADAT Optical", 14}},
     .rates = {{88200, kIOReturnSuccess, 16, 2},
               {192000, kIOReturnSuccess, 40, 4},
               {176400, kIOReturnSuccess, 32, 4},
               {32000, kIOReturnUnsupported, 32, 4},
               {48000, kIOReturnSuccess, 8, 1}},
     .phones = {{0, 1}, {8, 1}, {7, 7}},
     .clocks = {{1, {1, 1, 1, 1, 1, 1, 1}}, {0, {1, 1, 1, 1, 0, 1, 1}}},
     .statuses = {{0x40, false, false, {0, 0, 0, 1}},
                  {0x06, true, false, {0, 0, 0, 0}},
                  {0x08, false, false, {0, 0, 0, 0}}},
     .frontPanelStatus = 0},
    {.model = "Molvan",
     .boxType = 9,
     .className = "com_orvo_driver_FWA_BoxMolvan",
     .deviceName = "Orvo Molvan",
     .latencies = {6, 7, 14, 6},
     .gestaltMask = 0x0f,
     .inputs = 14,
     .outputs = 14,
     .mixerInputs = 12,
     .digitalName = "S/PDIF",
     .clockNames = {"Internal", "AES/EBU", "TOSLINK", "S/PDIF", "Word Clock In", "ADAT 9-pin", "ADAT Optical",
                    "SMPTE", ""},
     .streams = {{kIn, 1, "Analog", 4},
                 {kOut, 1, "Analog", 4},
                 {kIn, 9, "AES/EBU", 12},
                 {kOut, 9, "AES/EBU", 12},
                 {kIn, 11, "S/PDIF", 14},
                 {kOut, 11, "S/PDIF", 14},
                 {kIn, 13, "Mix 1 Return", 2},
                 {kOut, 13, "Phones", 2},
                 {kIn, 15, "ADAT Optical", 16},
                 {kOut, 15, "ADAT Optical", 16}},
     .rates = {{192000, kIOReturnSuccess, 40, 4},
               {96000, kIOReturnSuccess, 24, 2},
               {22050, kIOReturnUnsupported, 24, 2}},
     .phones = {{0, 1}, {7, 7}, {8, 1}},
     .clocks = {{2, {1, 1, 1, 0, 1, 1, 0, 1, 1}}, {1, {1, 1, 0, 1, 1, 1, 1, 1, 1}}},
     .statuses = {{0x50, false, true, {}},
                  {0x08, false, false, {1, 0, 0, 0}},
                  {0x48, false, false, {1, 1, 0, 0}},
                  {0x60, false, false, {1, 1, 1, 0}},
                  {0x02, true, false, {0, 0, 0, 0}}},
     .frontPanelStatus = 0x48},
    {.model = "Pexar",
     .boxType = 13,
     .className = "com_orvo_driver_FWA_BoxPexar",
     .deviceName = "Orvo Pexar",
     .latencies = {3, 2, 1, 1},
     .gestaltMask = 0x4f,
     .inputs = 14,
     .outputs = 14,
     .mixerInputs = 10,
     .digitalName = "S/PDIF",
     .clockNames = {"Internal", "S/PDIF", "SMPTE", ""},
     .streams = {{kOut, 1, "Main Out", 12},
                 {kIn, 3, "Analog", 4},
                 {kOut, 3, "Analog", 4},
                 {kIn, 11, "S/PDIF", 12},
                 {kOut, 11, "S/PDIF", 14},
                 {kIn, 13, "Mix 1 Return", 2},
                 {kOut, 13, "Phones", 2}},
     .rates = {{96000, kIOReturnSuccess, 24, 2},
               {192000, kIOReturnUnsupported, 24, 2},
               {48000, kIOReturnSuccess, 8, 1}},
     .phones = {{0, 1}, {0x105, 5}, {40, 40}},
     .clocks = {},
     .statuses = {{0x50, false, true, {}},
                  {0x40, false, false, {1, 1, 0, 0}},
                  {0x08, false, false, {0, 0, 0, 0}},
                  {0x06, false, false, {0, 0, 0, 0}}},
     .frontPanelStatus = 0x40},
    {.model = "Dravo",
     .boxType = 15,
     .className = "com_orvo_driver_FWA_BoxDravo",
     .deviceName = "Orvo Dravo",
     .latencies = {6, 5, 1, 0},
     .gestaltMask = 0x0f,
     .inputs = 10,
     .outputs = 6,
     .mixerInputs = 8,
     .digitalName = "",
     .clockNames = {"Internal", "ADAT Optical", "SMPTE", ""},
     .streams = {{kOut, 1, "Main Out", 4},
                 {kOut, 3, "Phones", 2},
                 {kOut, 5, "ADAT Optical", 6},
                 {kIn, 1, "Analog", 4},
                 {kIn, 9, "Mix 1 Return", 2},
                 {kIn, 11, "ADAT Optical", 12}},
     .rates = {{88200, kIOReturnSuccess, 16, 2},
               {176400, kIOReturnUnsupported, 16, 2},
               {44100, kIOReturnSuccess, 0, 1}},
     .phones = {{0, 1}, {3, 3}, {4, 1}},
     .clocks = {{2, {1, 0, 1, 1}}, {1, {1, 1, 1, 1}}},
     .statuses = {{0x18, false, true, {}},
                  {0x08, false, false, {1, 1, 0, 0}},
                  {0x40, false, false, {1, 1, 0, 0}},
                  {0x06, false, false, {0, 0, 0, 0}}},
     .frontPanelStatus = 0x08},
};

// Each test below runs once for every row of kModels, with a new bus and device each time, so no
// state passes from one model to the next.
class DSPModelTable : public DSPModelsFixture, public ::testing::WithParamInterface<ModelCase>
{
};

TEST_P(DSPModelTable, ConstantsClocksAndStreams)
{
    const ModelCase& c = GetParam();
    com_orvo_driver_FWA_BoxDSP* box = Start(c.boxType);
    ASSERT_NE(box, nullptr);
    // The test gives only the box type; the class name shows that the factory picked the right
    // model for it.
    EXPECT_STREQ(box->getMetaClass()->getClassName(), c.className);
    EXPECT_STREQ(box->GetBaseDeviceName(), c.deviceName);
    EXPECT_TRUE(box->HasInitialState());
    EXPECT_EQ(box->GetOutputLatency(), c.latencies[0]);
    EXPECT_EQ(box->GetInputLatency(), c.latencies[1]);
    EXPECT_EQ(box->GetMIDIOutputLatency(), c.latencies[2]);
    EXPECT_EQ(box->GetMIDIInputLatency(), c.latencies[3]);
    // The shift binds before the mask: for 0xaf, selector 5 gives 0xaf >> 5 = 5, and 5 & 1 = 1, so
    // true is expected. Selector 4 gives 10 and so false.
    for (UInt32 s = 0; s <= 8; s++)
        EXPECT_EQ(box->Gestalt(s), bool(c.gestaltMask >> s & 1)) << "selector " << s;
    EXPECT_EQ(box->GetNumInputs(), c.inputs);
    EXPECT_EQ(box->GetNumOutputs(), c.outputs);
    EXPECT_EQ(box->GetNumVardexInputs(), c.mixerInputs);
    char digital[32] = {};
    // The buffer starts zeroed and is offered one byte short, so the name stays terminated even if
    // it fills all the space given.
    box->GetDigitalStreamName(digital, sizeof digital - 1);
    EXPECT_STREQ(digital, c.digitalName);

    const FWClockSourceTable& table = box->GetClockSources();
    // A fatal check, because the loop below uses the table's count to index clockNames.
    ASSERT_EQ(table.fCount, c.clockNames.size());
    // The name is read for at most 16 bytes, so the comparison does not rely on a terminator
    // within them.
    for (UInt32 i = 0; i < table.fCount; i++)
        EXPECT_EQ(std::string(table.fEntries[i].fName, strnlen(table.fEntries[i].fName, 16)), c.clockNames[i])
            << "entry " << i;

    size_t streams[2] = {};
    for (const StreamCase& s : c.streams)
    {
        SCOPED_TRACE(std::string(s.dir == kIn ? "input " : "output ") + std::to_string(s.id));
        // The comparison is the index: outputs are counted in element 0 and inputs in element 1.
        streams[s.dir == kIn]++;
        com_orvo_driver_FWA_Stream* stream = Stream(s.dir, s.id);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(Name(stream), s.name);
        EXPECT_EQ(stream->GetStartingChannelNumber(), s.first);
    }
    // The loop shows that each listed stream exists; the totals show that the engine has no
    // others. The Pexar must have four outputs and three inputs.
    EXPECT_EQ(Engine()->getNumStreams(kOut), streams[0]);
    EXPECT_EQ(Engine()->getNumStreams(kIn), streams[1]);
}

TEST_P(DSPModelTable, RatesPhonesAndClockAvailability)
{
    const ModelCase& c = GetParam();
    com_orvo_driver_FWA_BoxDSP* box = Start(c.boxType);
    ASSERT_NE(box, nullptr);
    for (const RateCase& r : c.rates)
    {
        SCOPED_TRACE(r.rate);
        Run([&] { EXPECT_EQ(box->SetSampleRate(r.rate), r.result); });
        // 0x38 covers bits 3-5, the rate code. After 96000 they read 0x18, which is 24.
        EXPECT_EQ(box->GetConfigWord() & 0x38, r.bits);
        EXPECT_EQ(box->GetSampleRateMultiplier(), r.multiplier);
        // After a refused rate the interface still runs at the earlier one, so comparing it with
        // r.rate would fail.
        if (r.result == kIOReturnSuccess)
        {
            EXPECT_EQ(Sim()->ConfiguredRate(), UInt32(r.rate)) << "the interface runs at the rate";
        }
    }
    // The phones and clock rows are meant for 1x. Without this step the Molvan would enter them at
    // 96000, since its last rate row is refused and leaves that rate in force.
    Run([&] { box->SetSampleRate(44100); });
    for (const PhonesCase& p : c.phones)
    {
        SCOPED_TRACE(p.value);
        Run([&] { box->SetPhonesAssign(p.value); });
        // Checks the value the box holds and then the register, so a value corrected in only one
        // of the two places shows up. The Pexar's 0x105 must be 5 in both.
        EXPECT_EQ(box->GetPhonesAssign(), p.stored);
        EXPECT_EQ(fIface->Register(kRegOpticalPhones) & 0xff, p.stored) << "the interface has it";
    }
    // Repeating the current value writes nothing.
    fIface->ClearAccesses();
    Run([&] { box->SetPhonesAssign(box->GetPhonesAssign()); });
    EXPECT_TRUE(fIface->WritesTo(kRegOpticalPhones).empty());

    for (const ClockCase& k : c.clocks)
    {
        SCOPED_TRACE(k.opticalInput);
        Run([&] { box->SetOpticalMode(true, k.opticalInput); });
        // The result of this first call is not checked, because a new optical mode need not change
        // any entry. The second call follows with nothing altered in between and must report no
        // change.
        box->RebuildClockSources();
        EXPECT_FALSE(box->RebuildClockSources()) << "nothing changed the second time";
        const FWClockSourceTable& table = box->GetClockSources();
        // The sizes must agree before the loop indexes available by the table's count.
        ASSERT_EQ(table.fCount, k.available.size());
        for (UInt32 i = 0; i < table.fCount; i++)
            EXPECT_EQ(table.fEntries[i].fAvailable != 0, k.available[i]) << "entry " << i;
        // The optical input mode sits above the phones byte: mode 2 is stored as 0x200, and 0x200
        // >> 8 & 3 gives 2.
        EXPECT_EQ((fIface->Register(kRegOpticalPhones) >> 8) & 3, UInt32(k.opticalInput));
    }
}

TEST_P(DSPModelTable, StatusByteDispatch)
{
    const ModelCase& c = GetParam();
    com_orvo_driver_FWA_BoxDSP* box = Start(c.boxType);
    ASSERT_NE(box, nullptr);
    // The order must match that of StatusCase::reads, which is compared by index.
    const UInt32 registers[4] = {kRegOpticalPhones, kRegConfigWord, kRegMicTrims, kRegMeterModes};
    for (const StatusCase& s : c.statuses)
    {
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << unsigned(s.status));
        fIface->ClearAccesses();
        // The count runs on over all the rows, so each row compares the difference.
        const int resets = fDevice->fFactoryResets;
        bool restart = false;
        Run([&] { restart = box->CheckStatus(s.status); });
        // CheckStatus only starts the reads. They must have run before the accesses are counted.
        simrig::Settle();
        EXPECT_EQ(restart, s.restart);
        EXPECT_EQ(fDevice->fFactoryResets - resets, s.factoryReset ? 1 : 0);
        // Zeros are checked as well, so a read that a status byte should not cause fails the row.
        // Factory reset rows have an empty list and skip this loop, because the box then rereads
        // its state at large.
        for (size_t i = 0; i < s.reads.size(); i++)
            EXPECT_EQ(Reads(registers[i]), s.reads[i]) << "register 0x" << std::hex << registers[i];
    }
}

TEST_P(DSPModelTable, AsyncReadsReachTheEngine)
{
    const ModelCase& c = GetParam();
    com_orvo_driver_FWA_BoxDSP* box = Start(c.boxType);
    ASSERT_NE(box, nullptr);
    if (c.boxType == 5)
    {
        // The BriskoHD reads its meter modes back into option word 1.
        fIface->SetRegister(kRegMeterModes, 0x123);
        // On this model status 0x40 leads to a single read of the meter modes and leaves the
        // phones alone, as its status rows show.
        Run([&] { box->CheckStatus(0x40); });
        simrig::Settle();
        // The value must arrive in two places: the box's own option word and the property that
        // clients of the engine see.
        EXPECT_EQ(box->OptionWord(1), 0x123u);
        EXPECT_EQ(EngineNumber("OptionMeterWord"), 0x123u);
        return;
    }
    // The front panel changed the phones and the word-clock auto-range.
    fIface->SetRegister(kRegOpticalPhones, 3);
    // The bit is added to the present configuration word, so the rate code and the other settings
    // in it stay as the driver left them.
    fIface->SetRegister(kRegConfigWord, fIface->Register(kRegConfigWord) | 0x8000000);
    Run([&] { box->CheckStatus(c.frontPanelStatus); });
    // The box still holds its old values until the reads have completed.
    simrig::Settle();
    EXPECT_EQ(box->GetPhonesAssign(), 3u);
    EXPECT_EQ(EngineNumber("PhonesAssign"), 3u);
    EXPECT_EQ(box->OptionWord(0), 0x8000000u);
    EXPECT_EQ(EngineNumber("OptionMainWord"), 0x8000000u);
    // Only the auto-range bit is kept.
    Run([&] { EXPECT_FALSE(box->SetOptionWord(0, 0xffffffff)); });
    // The call above is cut down to 0x8000000, which the word already holds, so it reports no
    // change. Setting 0 does clear the bit and reports one.
    Run([&] { EXPECT_TRUE(box->SetOptionWord(0, 0)); });
    EXPECT_EQ(box->GetConfigWord() & 0x8000000, 0u);
}

// The model names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Models, DSPModelTable, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return info.param.model; });

} // namespace

namespace
{
// The last test of this group starts a Pexar and a Molvan instead of a Dravo.
class DravoTest : public DSPModelsFixture
{
};

// With the mix return on, the Dravo sets it again three times, 2 s apart on the machine clock,
// from the device work loop's timer (the start does not sleep for them).
TEST_F(DravoTest, MixReturnIsSetAgainWithPauses)
{
    // The register is set before the driver sees the interface, so the box finds the mix return on
    // when it first reads its state.
    com_orvo_driver_FWA_BoxDSP* box =
        Start(15, [](SimFireWireInterface& iface) { iface.SetRegister(0xf0000c18, 558 | 1); });
    ASSERT_NE(box, nullptr);
    // The three repeats take 6 s at 2 s each; 7 s of simulated time leaves one to spare.
    simrig::Settle(7000 * testsupport::kMs);
    // With nothing pending, the list of commands examined below is complete.
    EXPECT_EQ(box->PendingDSPPokes(), 0u);
    std::vector<uint32_t> mixReturns;
    std::vector<uint64_t> times;
    const std::vector<uint32_t> commands = Sim()->DSPCommands();
    const std::vector<uint64_t> at = Sim()->DSPCommandTimes();
    // Commands and times are paired by index, so the lists must have the same length.
    ASSERT_EQ(commands.size(), at.size());
    // The mask keeps bits 8-15, which select the command, and drops the value in the low byte:
    // 0xc00 and 0xc01 both match.
    for (size_t i = 0; i < commands.size(); i++)
        if ((commands[i] & 0xff00) == 0x0c00)
        {
            mixReturns.push_back(commands[i]);
            times.push_back(at[i]);
        }
    // The persistent word's mix return, then the sequence.
    ASSERT_EQ(mixReturns, (std::vector<uint32_t>{0xc01, 0xc01, 0xc00, 0xc01}));
    // Four commands give three gaps. The first lies between the persistent word's command and the
    // start of the sequence, so that pause is checked too.
    for (size_t i = 1; i < times.size(); i++)
        EXPECT_GE(times[i] - times[i - 1], 2000 * testsupport::kMs) << "pause before command " << i;
}

TEST_F(DravoTest, OpticalRegisterSMUXAndTimeCodeDestinations)
{
    auto* dravo =
        OSDynamicCast(com_orvo_driver_FWA_BoxDravo,
                      Start(15, [](SimFireWireInterface& iface) { iface.SetRegister(0xf0000c04, 0x3105); }));
    // Null stands for a failed start as well as for a box of another class.
    ASSERT_NE(dravo, nullptr);
    // 0x3105: phones 5, ADAT in, optical out off, S/MUX capable and on.
    EXPECT_EQ(dravo->GetOpticalInputMode(), 1u);
    EXPECT_EQ(dravo->GetOpticalOutputMode(), 0u);
    EXPECT_TRUE(dravo->GetSMUXCompatCapable());
    EXPECT_EQ(dravo->GetSMUXSetting(), 1u);
    // The table's Dravo has 10 inputs; ADAT in adds eight.
    EXPECT_EQ(dravo->GetNumInputs(), 18u);
    EXPECT_EQ(dravo->GetPhonesAssign(), 1u) << "without the ADAT output phones 5 is reset to 1";
    EXPECT_EQ(EngineNumber("PhonesAssign"), 1u);
    // Compared with 0x3105, just the phones byte has changed, from 5 to 1. The optical and S/MUX
    // bits must survive that correction.
    EXPECT_EQ(fIface->Register(0xf0000c04) & 0x3fff, 0x3101u) << "the S/MUX setting is written back";
    EXPECT_EQ(dravo->GetSMPTEDestChannelIndex(1), 3u);
    EXPECT_EQ(dravo->GetSMPTEDestChannelIndex(3), 5u);
    EXPECT_EQ(dravo->GetSMPTEDestChannelIndex(4), 0u);
    // With ADAT out the fourth pair can carry the phones.
    Run([&] { dravo->SetOpticalMode(false, 1); });
    // The optical output has to be set first. Without it 4 is not accepted and becomes 1, as the
    // Dravo's phones rows show.
    Run([&] { dravo->SetPhonesAssign(4); });
    EXPECT_EQ(dravo->GetPhonesAssign(), 4u);
    // Optical input mode 2: no ADAT clock, the ADAT input stream off.
    Run([&] { dravo->SetOpticalMode(true, 2); });
    // Availability is worked out by the rebuild, so the table must not be read before it. Entry 1
    // is the ADAT Optical source.
    dravo->RebuildClockSources();
    EXPECT_EQ(dravo->GetClockSources().fEntries[1].fAvailable, 0u);
    // The stream stays in the engine and can still be found; a nonzero set of reasons is what
    // marks it as off.
    EXPECT_NE(Stream(kIn, 11)->GetDisableReasons(), 0u);
}

TEST_F(DravoTest, PexarTrimsMolvanMicsAndReferenceLevels)
{
    // Pexar: only input 5 changed, phase invert on, trim 12.
    ASSERT_NE(Start(13), nullptr);
    auto state = std::make_unique<VardexState>();
    state->inputSettings[5] = {.changes = 0x10, .trim = 12, .switches = 0x08};
    // Drops the accesses of the start, so the lists below hold just what the new state caused.
    fIface->ClearAccesses();
    Run([&] { Box()->SetVardexState(state.get()); });
    EXPECT_TRUE(fIface->WritesTo(0xf0000c70).empty());
    // Four inputs share a register, one byte each, so input 5 is the second byte of the second
    // register: 0xac there gives 0xac00. The byte is made of the trim 12 (0x0c) with 0x20 and 0x80
    // added. The registers on either side belong to unchanged inputs and get no write.
    EXPECT_EQ(fIface->WritesTo(0xf0000c74), (std::vector<uint32_t>{0xac00}));
    EXPECT_TRUE(fIface->WritesTo(0xf0000c78).empty());
    Run([&] { Box()->SetMainOutsVolumeAssign(4); });
    Run([&] { Box()->SetMainOutsVolumeAssign(2); });
    // Two calls but one write: the value 4 never reaches the register. The word carries 2 in bits
    // 16-23 and still has the phones value 1 in its low byte.
    EXPECT_EQ(fIface->WritesTo(0xf0000c04), (std::vector<uint32_t>{0x5020001}));
    simrig::StopDevice(fDevice, fIface);
    // Start would overwrite fIface, so the Pexar had to be stopped first. Clearing the pointer
    // keeps TearDown from stopping it again if the next start fails.
    fDevice = nullptr;

    // Molvan: trim 40 with pad on input 2; reference level of input 4 pairs with input 5.
    ASSERT_NE(Start(9), nullptr);
    auto mic = std::make_unique<VardexState>();
    // The change marks say which fields count: 0x10 for the trim and 0x04 for the pad, whose
    // switch has the same value.
    mic->inputSettings[2] = {.changes = 0x14, .trim = 40, .switches = 0x04};
    // Bit 31 marks the reference levels as changed, and bit 12 is the level of input 4, as the
    // levels start at bit 8.
    mic->globalWord = 1u << 31 | 1u << 12;
    fIface->ClearAccesses();
    Run([&] { Box()->SetVardexState(mic.get()); });
    // Input 2 is the third byte from the bottom: 0xe8 is the trim 40 (0x28) with 0x40 for the pad
    // and 0x80. The other three inputs go out as 0x80, which is trim 0 without a pad.
    EXPECT_EQ(fIface->WritesTo(0xf0000c1c), (std::vector<uint32_t>{0x80e88080}));
    // The request named input 4 alone, which would be 0x10. Input 5 follows it, so both bits are
    // written.
    EXPECT_EQ(fIface->WritesTo(0xf0000c08), (std::vector<uint32_t>{0x30}));
    const UInt32 own = Box()->AppliedVardexState().globalWord;
    // The pairing also shows in the state the box reports: bits 12 and 13 are both set, though bit
    // 12 alone was requested.
    EXPECT_EQ((own >> 12) & 3, 3u);
    EXPECT_TRUE(own & 1u << 31) << "the result differs from the request";
    // The front panel's trims come back through the status read.
    fIface->SetRegister(0xf0000c1c, 0x00400000 | 17);
    Run([&] { Box()->CheckStatus(0x20); });
    // The trims are read asynchronously, so the applied state is current only after this.
    simrig::Settle();
    const VardexInputSettings& in0 = Box()->AppliedVardexState().inputSettings[0];
    EXPECT_EQ(in0.trim, 17);
    // A trim that came from the front panel is marked as changed, just as one set by a client is.
    EXPECT_EQ(in0.changes & 0x10, 0x10);
    const VardexInputSettings& in2 = Box()->AppliedVardexState().inputSettings[2];
    // The register's third byte was set to 0x40, which is the pad bit with trim 0.
    EXPECT_EQ(in2.switches & 0x04, 0x04) << "input 2 keeps its pad";
}
} // namespace

namespace
{
class ModelEdgeTest : public DSPModelsFixture
{
};

TEST_F(ModelEdgeTest, BriskoHDRatesOptionWordsAndQuadRate)
{
    auto* hd = OSDynamicCast(com_orvo_driver_FWA_BoxBriskoHD, Start(5));
    ASSERT_NE(hd, nullptr);
    // Option word 0 with bits 8-10 = 0x300 sends 0x400 at 2x and 0x300 at 4x.
    Run([&] { hd->SetOptionWord(0, 0x300); });
    Run([&] { hd->SetSampleRate(96000); });
    // 0x700 covers bits 8-10. The word sent depends on the rate as well as on the option, so a
    // rate change has to work these bits out again.
    EXPECT_EQ(hd->GetConfigWord() & 0x700, 0x400u);
    Run([&] { hd->SetSampleRate(192000); });
    EXPECT_EQ(hd->GetConfigWord() & 0x700, 0x300u);
    // The option word keeps the value asked for. Only the copy in the configuration word is
    // translated, or the setting would be lost when the rate changes.
    EXPECT_EQ(hd->OptionWord(0), 0x300u);

    // At 176.4 kHz: 8 inputs and mixer inputs, analog streams from channel 2, no digital clocks.
    Run([&] { hd->SetSampleRate(176400); });
    // The table's values at 1x are 14 inputs and 10 mixer inputs; at 4x both fall to 8.
    EXPECT_EQ(hd->GetNumInputs(), 8u);
    EXPECT_EQ(hd->GetNumVardexInputs(), 8u);
    EXPECT_EQ(Stream(kIn, 1)->GetStartingChannelNumber(), 2);
    EXPECT_EQ(Stream(kOut, 3)->GetStartingChannelNumber(), 2);
    hd->RebuildClockSources();
    const FWClockSourceTable& table = hd->GetClockSources();
    // These are the AES/EBU, ADAT 9-pin and ADAT Optical entries of the BriskoHD's clock names.
    for (UInt32 i : {1u, 3u, 4u})
        EXPECT_EQ(table.fEntries[i].fAvailable, 0u) << "entry " << i;
    Run([&] { hd->SetSampleRate(48000); });
    // Returning to 1x must restore the channel number given in the model table.
    EXPECT_EQ(Stream(kIn, 1)->GetStartingChannelNumber(), 4);

    // Option word 1: the meter modes, then the load bit.
    fIface->ClearAccesses();
    Run([&] { EXPECT_TRUE(hd->SetOptionWord(1, 0x55)); });
    // The same value again reports no change and must write nothing, which the list of writes
    // below confirms by holding a single pair.
    Run([&] { EXPECT_FALSE(hd->SetOptionWord(1, 0x55)); });
    // Address and value are kept together in the order of writing, because the load bit has to
    // follow the modes it applies to.
    std::vector<std::pair<UInt32, UInt32>> writes;
    for (const SimFireWireInterface::Access& a : fIface->Accesses())
        if (a.write)
            writes.push_back({a.address, a.value});
    EXPECT_EQ(writes, (std::vector<std::pair<UInt32, UInt32>>{{0xf0000b24, 0x55}, {0xf0000b1c, 0x400}}));
}

TEST_F(ModelEdgeTest, BriskoHDUnknownRateCodeReportsNoRate)
{
    // The register's code is 0x30 >> 3 = 6, one above 5, the highest code in the rate tables.
    auto* hd =
        OSDynamicCast(com_orvo_driver_FWA_BoxBriskoHD,
                      Start(5, [](SimFireWireInterface& iface) { iface.SetRegister(0xf0000b14, 0x30); }));
    ASSERT_NE(hd, nullptr);
    // Starts at a value other than 0, so the check fails if the call leaves the variable
    // untouched.
    unsigned rate = 1;
    hd->GetInitialSampleRate(rate);
    EXPECT_EQ(rate, 0u);
}

TEST_F(ModelEdgeTest, Zozovoz2OpticalStreamsMixerRegistersAndLockTach)
{
    auto* zz = OSDynamicCast(com_orvo_driver_FWA_BoxZozovoz2, Start(3));
    ASSERT_NE(zz, nullptr);
    struct Case
    {
        int mode;
        const char* digitalName;
        bool adat;
        UInt32 inputs;
    };
    // The modes run through TOSLink, ADAT and neither. ADAT adds eight inputs (14 to 22), and
    // going on to mode 0 shows that they are taken away again.
    const Case cases[] = {{2, "TOSLink", false, 14}, {1, "S/PDIF", true, 22}, {0, "S/PDIF", false, 14}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Run([&] { zz->SetOpticalMode(true, c.mode); });
        EXPECT_EQ(Name(Stream(kIn, 11)), c.digitalName);
        // A stream with no disable reasons is on, so the ADAT input must be on in mode 1 and off
        // in the other two.
        EXPECT_EQ(Stream(kIn, 15)->GetDisableReasons() == 0, c.adat);
        EXPECT_EQ(zz->GetNumInputs(), c.inputs);
        EXPECT_EQ(zz->GetNumVardexInputs(), c.inputs - 2);
    }
    // ADAT at 2x: 18 inputs.
    Run([&] { zz->SetOpticalMode(true, 1); });
    Run([&] { zz->SetSampleRate(96000); });
    // At twice the rate ADAT carries half the channels: 14 + 4 instead of 14 + 8.
    EXPECT_EQ(zz->GetNumInputs(), 18u);
    EXPECT_EQ(zz->GetNumVardexInputs(), 16u);

    // Boost then reference level, each when its mark is set.
    auto state = std::make_unique<VardexState>();
    // Bit 30 marks the boost in the low byte (0xc3), and bit 31 the reference levels in the byte
    // above it (0xa5). Each byte goes to a register of its own.
    state->globalWord = 1u << 30 | 1u << 31 | 0xa5c3;
    fIface->ClearAccesses();
    Run([&] { zz->SetVardexState(state.get()); });
    std::vector<std::pair<UInt32, UInt32>> writes;
    // Keeps just the two registers in question, so other writes made while the state is applied do
    // not disturb the comparison of their order.
    for (const SimFireWireInterface::Access& a : fIface->Accesses())
        if (a.write && (a.address == 0xf0000c14 || a.address == 0xf0000c08))
            writes.push_back({a.address, a.value});
    EXPECT_EQ(writes, (std::vector<std::pair<UInt32, UInt32>>{{0xf0000c14, 0xc3}, {0xf0000c08, 0xa5}}));

    struct LockCase
    {
        UInt32 state, word;
        size_t writes;
    };
    // The rows depend on each other: the second repeats state 1 and must write nothing, since the
    // word is still 0x900. State 7 checks a value beyond 1 and 2, which gives 0xa00.
    const LockCase locks[] = {{1, 0x900, 1}, {1, 0x900, 0}, {2, 0x500, 1}, {7, 0xa00, 1}};
    for (const LockCase& l : locks)
    {
        SCOPED_TRACE(l.state);
        fIface->ClearAccesses();
        Run([&] { zz->SetSMPTELockTachState(l.state); });
        // Lets pending work finish, so that the writes counted below are complete.
        simrig::Settle();
        EXPECT_EQ(zz->GetLockTachWord(), l.word);
        EXPECT_EQ(fIface->WritesTo(0xf0000b1c).size(), l.writes);
    }
}

TEST_F(ModelEdgeTest, Zozovoz2OverUSBDiffersInLatenciesOnly)
{
    // One box type has two classes; the transport passed as the second argument decides between
    // them.
    EXPECT_STREQ(com_orvo_driver_FWA_Box::ModelClassName(3, 0x75736220),
                 "com_orvo_driver_FWA_BoxZozovoz2USB");
    EXPECT_STREQ(com_orvo_driver_FWA_Box::ModelClassName(3, kIOAudioDeviceTransportTypeFireWire),
                 "com_orvo_driver_FWA_BoxZozovoz2FW");
    EXPECT_EQ(OSMetaClass::allocClassWithName("com_orvo_driver_FWA_BoxZozovoz2"), nullptr)
        << "never made by itself";
    OSObject* o = OSMetaClass::allocClassWithName("com_orvo_driver_FWA_BoxZozovoz2USB");
    // Both Zozovoz2 classes derive from this one, so the cast works for the USB class too. The
    // object has no device behind it, so the test calls nothing but getters of constants.
    auto* usb = OSDynamicCast(com_orvo_driver_FWA_BoxZozovoz2, o);
    ASSERT_NE(usb, nullptr);
    // The FireWire class has 7 here and 6 for the MIDI input, as in the model table.
    EXPECT_EQ(usb->GetOutputLatency(), 16u);
    EXPECT_EQ(usb->GetMIDIInputLatency(), 16u);
    EXPECT_STREQ(usb->GetBaseDeviceName(), "Orvo Zozovoz2");
    // The test made this object itself and no device holds it, so it gives up the reference here.
    o->release();
}
} // namespace

namespace
{
class FactoryResetTest : public DSPModelsFixture
{
};

// The front panel's factory reset reaches the driver as a status byte: the box rereads the
// interface's state, and the next five mixer-state reads report a change.
TEST_F(FactoryResetTest, MolvanRereadsItsStateAfterTheFrontPanelReset)
{
    ASSERT_NE(Start(9), nullptr);
    auto mic = std::make_unique<VardexState>();
    mic->inputSettings[1] = {.changes = 0x10, .trim = 30, .switches = 0};
    Run([&] { Box()->SetVardexState(mic.get()); });
    // Shows that the trim was really applied. Without this, the 0 found after the reset could mean
    // that it had never been set.
    ASSERT_EQ(Box()->AppliedVardexState().inputSettings[1].trim, 30);
    // Cleared before the reset, so the reads counted below cannot come from the start.
    fIface->ClearAccesses();
    ASSERT_TRUE(fIface->FactoryReset());
    // Gives the status byte time to reach the driver and the reads it sets off time to complete.
    simrig::Settle(50 * testsupport::kMs);
    EXPECT_EQ(fDevice->fFactoryResets, 1);
    EXPECT_EQ(Box()->AppliedVardexState().inputSettings[1].trim, 0) << "the trims were read again";
    // The rereading may touch a register more than once, so a lower bound is checked here instead
    // of an exact number.
    EXPECT_GE(Reads(0xf0000c04), 1u);
    EXPECT_GE(Reads(0xf0000c1c), 1u);
    auto out = std::make_unique<VardexState>();
    // Starts at 0, so a nonzero value afterwards must come from the call. This is the first of the
    // five reads that report a change.
    UInt32 pending = 0;
    Run([&] { Box()->GetVardexState(out.get(), pending); });
    EXPECT_NE(pending, 0u) << "the clients hear of the change";
}
} // namespace
