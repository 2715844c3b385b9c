// The Zel3 (box type 17) and Zel4 (33) started end to end on their simulated interfaces: the
// model's tables (quad-rate banks, BCD frame number, frame-rate codes, video delays), constants,
// clock sources by mode, banks and streams, the video-mode path, time code, the mixer pushed to
// the registers and read back from the byte stream the interface writes in blocks, phones and
// talkback.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxZel3.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/com_orvo_driver_FWA_Meters.h"
#include "engine/EngineSharedState.h"
#include "engine/SmpteManager.h"
#include "engine/SmpteTimeCode.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "libkern/OSContainers.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimModels/SimZelModel.h"
#include "support/TestHelpers.h"
#include "support/Zel3BankWords.h"

namespace
{
using Zel = com_orvo_driver_FWA_BoxZel3;
constexpr auto kIn = kIOAudioStreamDirectionInput;
constexpr auto kOut = kIOAudioStreamDirectionOutput;

// The models are found by class name: these references keep them in the test program.
const OSMetaClass* const kZelClasses[] = {&com_orvo_driver_FWA_BoxZel3::gMetaClass,
                                          &com_orvo_driver_FWA_BoxZel4::gMetaClass};

TEST(ZelTables, QuadRateBanksFrameNumberFrameRateAndDelays)
{
    const UInt32 banks[14] = {0x101, 0x109, 0x109, 0x103, 0x105, 0x105, 0x901,
                              0x901, 0x301, 0x301, 0x301, 0x501, 0x501, 0x501};
    for (UInt32 c = 0; c < 14; c++)
        EXPECT_EQ(Zel3Banks::QuadRateBankWord(c), banks[c]) << "converter " << c;
    EXPECT_EQ(Zel3Banks::QuadRateBankWord(14), 0x101u);

    struct Digits
    {
        UInt8 d[8];
        UInt32 word;
    };
    const Digits words[] = {
        {{1, 12, 5, 9, 5, 9, 2, 9}, 0x12595929}, // hours units 12 becomes 2
        {{2, 3, 5, 9, 5, 9, 2, 9}, 0x23595929},
        {{9, 9, 9, 9, 9, 9, 9, 9}, 0x19191919}, // tens masked to their bit widths
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Digits& w : words)
        EXPECT_EQ(Zel::FrameNumberWord(w.d), w.word);

    struct Rate
    {
        UInt32 type, format, code;
    };
    const Rate rates[] = {{0, 0, 0}, {1, 0, 1},    {2, 2, 2}, {2, 1, 3},
                          {3, 0, 4}, {4, 0, 0x80}, {5, 0, 5}, {6, 0, 0x80}};
    for (const Rate& r : rates)
        EXPECT_EQ(Zel::FrameRateCode(r.type, r.format), r.code)
            << "type " << r.type << " format " << r.format;

    struct Delay
    {
        const char* name;
        bool audioOnly;
        UInt32 video, delay, multiplier, out, in;
    };
    const Delay delays[] = {
        {"video, 50000 samples: output none, input capped", false, 0xC0000000, 50000, 1, 0, 38400},
        {"video, 10 samples at double rate: at least 80", false, 0xC0000000, 10, 2, 80, 80},
        {"exactly 38400", false, 0xC0000000, 38400, 1, 38400, 38400},
        {"audio-only mode", true, 0xC0000000, 1000, 1, 0, 0},
        {"output bit only", false, 0x80000000, 1000, 1, 1000, 0},
        {"input bit only", false, 0x40000000, 1000, 4, 0, 1000},
        {"no delay", false, 0xC0000000, 0, 1, 0, 0},
    };
    for (const Delay& d : delays)
    {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(Zel::OutputSampleDelay(d.audioOnly, d.video, d.delay, d.multiplier), d.out);
        EXPECT_EQ(Zel::InputSampleDelay(d.audioOnly, d.video, d.delay, d.multiplier), d.in);
    }
}

class ZelBoxTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>();
    }
    void TearDown() override
    {
        if (fDevice)
            simrig::StopDevice(fDevice, fIface);
        simrig::EndBus(fBus);
    }
    Zel* Start(UInt32 boxType = 17, const std::function<void(SimFireWireInterface&)>& prepare = {})
    {
        for (const OSMetaClass* c : kZelClasses)
            EXPECT_NE(c, nullptr);
        fIface = fBus->AddInterface(boxType);
        if (prepare)
            prepare(*fIface);
        MachineClock::Advance(10 * testsupport::kMs);
        auto* device = new com_orvo_driver_FWA_Device;
        if (!simrig::StartDevice(device, fIface))
            return nullptr;
        fDevice = device;
        simrig::Settle();
        fZel = OSDynamicCast(Zel, fDevice->GetBox());
        return fZel;
    }
    SimZelModel* Sim() const { return dynamic_cast<SimZelModel*>(fIface->Behaviour()); }
    com_orvo_driver_FWA_Engine* Engine() const { return fDevice->GetEngine(); }
    com_orvo_driver_FWA_Stream* Stream(IOAudioStreamDirection dir, UInt32 id) const
    {
        for (UInt32 i = 0; i < Engine()->getNumStreams(dir); ++i)
            if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, Engine()->getStream(dir, i)))
                if (s->getStartingChannelID() == id)
                    return s;
        return nullptr;
    }
    static std::string Name(com_orvo_driver_FWA_Stream* s)
    {
        auto* n = OSDynamicCast(OSString, s->getProperty(kIOAudioStreamDescriptionKey));
        return n ? n->getCStringNoCopy() : "";
    }
    UInt32 EngineNumber(const char* key) const
    {
        auto* n = OSDynamicCast(OSNumber, Engine()->getProperty(key));
        return n ? n->unsigned32BitValue() : 0xDEADBEEF;
    }
    static void Run(const std::function<void()>& body)
    {
        MachineClock::AutoAdvance run;
        body();
    }
    // Enabled streams of a direction as "id@packet channel".
    std::vector<std::string> Enabled(IOAudioStreamDirection dir) const
    {
        std::vector<std::string> out;
        for (UInt32 id : {1u, 9u, 17u, 25u})
            if (com_orvo_driver_FWA_Stream* s = Stream(dir, id); s && s->GetDisableReasons() == 0)
                out.push_back(std::to_string(id) + "@" + std::to_string(s->GetStartingChannelNumber()));
        return out;
    }
    std::vector<bool> ClockAvailability() const
    {
        std::vector<bool> out;
        const FWClockSourceTable& t = fZel->GetClockSources();
        for (UInt32 k = 0; k < t.fCount; k++)
            out.push_back(t.fEntries[k].fAvailable != 0);
        return out;
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    Zel* fZel = nullptr;
};

TEST_F(ZelBoxTest, BothModelsStartWithTheirNamesStreamsAndClocks)
{
    struct Case
    {
        UInt32 type;
        const char* className;
        const char* name;
    };
    for (const Case& c : {Case{17, "com_orvo_driver_FWA_BoxZel3", "Orvo Zel3"},
                          Case{33, "com_orvo_driver_FWA_BoxZel4", "Orvo Zel4"}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Start(c.type), nullptr);
        EXPECT_STREQ(fZel->getMetaClass()->getClassName(), c.className);
        EXPECT_STREQ(fZel->GetBaseDeviceName(), c.name);
        EXPECT_TRUE(fZel->HasInitialState());
        EXPECT_TRUE(fZel->IsAudioOnly());
        EXPECT_EQ(fZel->GetAudioBankControl(), 0xF0Fu);
        // 48 kHz, every bank: 34 each way, the SDI input at packet channel 28.
        EXPECT_EQ(fZel->GetNumInputs(), 34u);
        EXPECT_EQ(fZel->GetNumOutputs(), 34u);
        EXPECT_EQ(Enabled(kIn), (std::vector<std::string>{"1@4", "9@12", "17@20", "25@28"}));
        EXPECT_EQ(Name(Stream(kIn, 25)), "SDI");
        EXPECT_EQ(Name(Stream(kOut, 25)), "SDI/HDMI");
        EXPECT_EQ(Name(Stream(kOut, 17)), "ADAT Optical");
        EXPECT_EQ(fZel->GetOutputLatency(), 4u);
        EXPECT_EQ(fZel->GetInputLatency(), 5u);
        for (UInt32 s = 0; s < 8; s++)
            EXPECT_EQ(fZel->Gestalt(s), s <= 2 || s == 5) << "selector " << s;
        // Audio-only: every audio source the banks allow, not the video clock or "Ref In".
        const FWClockSourceTable& t = fZel->GetClockSources();
        ASSERT_EQ(t.fCount, 11u);
        EXPECT_STREQ(t.fEntries[0].fName, "Video Clock");
        EXPECT_STREQ(t.fEntries[9].fName, "SMPTE");
        EXPECT_EQ(ClockAvailability(),
                  (std::vector<bool>{false, true, false, true, true, true, true, true, true, true, false}));
        EXPECT_EQ(fZel->GetClockCode(), 1u);
        EXPECT_EQ(fZel->GetInternalClockSource(), 1u);
        // The host address for the mixer stream was announced.
        EXPECT_NE(fIface->Register(0xf0000b38), 0xFFFFFFFFu);
        simrig::StopDevice(fDevice, fIface);
        fDevice = nullptr;
    }
}

TEST_F(ZelBoxTest, BankWordsAndQuadRateStreams)
{
    ASSERT_NE(Start(), nullptr);
    Run([&] { fZel->SetAudioBankControl(0); });
    EXPECT_EQ(fZel->GetAudioBankControl(), 0x101u) << "analog in and out stay on";
    EXPECT_EQ(EngineNumber("AudioBankControlKey"), 0x101u);
    EXPECT_EQ(fIface->Register(0xf0000c94), 0x101u);
    EXPECT_EQ(fZel->GetNumInputs(), 10u);
    EXPECT_EQ(Enabled(kIn), (std::vector<std::string>{"1@4"}));

    Run([&] { fZel->SetAudioBankControl(0x50B); });
    EXPECT_EQ(Enabled(kIn), (std::vector<std::string>{"1@4", "9@12", "25@20"}));
    EXPECT_EQ(Enabled(kOut), (std::vector<std::string>{"1@4", "17@12"}));

    // 176.4 kHz with converter setting 3: Analog and AES/EBU in, Analog out.
    Run(
        [&]
        {
            EXPECT_EQ(fZel->SetSampleRate(176400), kIOReturnSuccess);
            fZel->SetSampleRateConverters(3);
        });
    EXPECT_EQ(fIface->Register(0xf0000c90), 3u);
    EXPECT_EQ(fZel->GetSampleRateMultiplier(), 4u);
    EXPECT_EQ(Enabled(kIn), (std::vector<std::string>{"1@4", "9@12"}));
    EXPECT_EQ(Enabled(kOut), (std::vector<std::string>{"1@4"}));
    EXPECT_EQ(fZel->GetNumInputs(), 18u);
    EXPECT_EQ(fZel->GetNumOutputs(), 10u);
    EXPECT_EQ(fZel->GetNumVardexInputs(), 16u);
    EXPECT_FALSE(fZel->DoPhonesAssignInDriver());
    EXPECT_EQ(fIface->Register(0xf0000b14) & 0x70, 0x40u);

    Run([&] { EXPECT_EQ(fZel->SetSampleRate(32000), kIOReturnUnsupported); });
    EXPECT_EQ(fZel->GetSampleRateMultiplier(), 4u) << "an unsupported rate changes nothing";
}

TEST_F(ZelBoxTest, VideoModeSwitchesClocksDelaysAndTimeCode)
{
    ASSERT_NE(Start(), nullptr);
    // Time code in audio-only mode: the BCD word goes to 0xf0000c9c once, the rate to 0xf0000ca0.
    Run(
        [&]
        {
            fZel->WriteSMPTEFrameNumber(1, 12, 5, 9, 5, 9, 2, 9);
            fZel->WriteSMPTEFrameNumber(1, 12, 5, 9, 5, 9, 2, 9);
            EXPECT_EQ(fZel->SetFrameRate(2, 1), kIOReturnSuccess);
        });
    simrig::Settle();
    EXPECT_EQ(fIface->WritesTo(0xf0000c9c), (std::vector<uint32_t>{0x12595929}));
    EXPECT_EQ(fIface->Register(0xf0000ca0), 3u);
    EXPECT_TRUE(fZel->CurrentlyCapableOfSMPTEGen());

    // The interface switches to video mode with both delay bits and 50000 samples of delay.
    Sim()->SetAudioDelaySamples(50000);
    fIface->ClearAccesses();
    Run([&] { ASSERT_TRUE(Sim()->SwitchVideoMode(false, 0xC0000005)); });
    simrig::Settle(50 * testsupport::kMs);
    EXPECT_FALSE(fZel->IsAudioOnly());
    EXPECT_EQ(EngineNumber("AudioOnlyMode"), 0u);
    EXPECT_EQ(fZel->GetVideoModeWord(), 0xC0000005u);
    EXPECT_EQ(fZel->GetVideoMode(), 2u);
    EXPECT_EQ(fZel->GetOutputSampleDelay(), 0u) << "above 38400 the output is not delayed";
    EXPECT_EQ(fZel->GetInputSampleDelay(), 38400u);
    EXPECT_EQ(ClockAvailability(), (std::vector<bool>{true, false, false, false, false, false, false, false,
                                                      false, false, false}));
    EXPECT_EQ(fZel->GetClockCode(), 0u) << "the video clock is selected";
    EXPECT_FALSE(fZel->DoesThisBoxCurrentlySupportExternalClocks());
    EXPECT_FALSE(fZel->CurrentlyCapableOfSMPTEGen());

    // Time code is refused in video mode.
    fIface->ClearAccesses();
    Run(
        [&]
        {
            fZel->WriteSMPTEFrameNumber(0, 1, 0, 0, 0, 0, 0, 0);
            EXPECT_EQ(fZel->SetFrameRate(3, 0), kIOReturnNotPermitted);
        });
    simrig::Settle();
    EXPECT_TRUE(fIface->WritesTo(0xf0000c9c).empty());
    EXPECT_TRUE(fIface->WritesTo(0xf0000ca0).empty());
}

// A frame-rate request through the engine reaches the interface's frame-rate register through the
// device's time-code manager.
TEST_F(ZelBoxTest, FrameRateRequestsReachTheInterface)
{
    ASSERT_NE(Start(), nullptr);
    ASSERT_NE(fDevice->GetSmpteManager(), nullptr);
    struct Case
    {
        UInt32 rate, format, code;
    };
    const Case cases[] = {
        {.rate = OrvoCoreAudio::kFrameRate25, .format = OrvoCoreAudio::kFrameFormat25, .code = 1},
        {.rate = OrvoCoreAudio::kFrameRate2997, .format = OrvoCoreAudio::kFrameFormatDrop, .code = 2},
        {.rate = OrvoCoreAudio::kFrameRate24, .format = OrvoCoreAudio::kFrameFormat24, .code = 0},
        {.rate = OrvoCoreAudio::kFrameRate30, .format = OrvoCoreAudio::kFrameFormat30, .code = 4},
    };
    auto* client = reinterpret_cast<com_orvo_driver_FWA_UserClient*>(0x1000);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        SetFrameRateRequest request{};
        request.frameRate = c.rate;
        request.frameFormat = c.format;
        SetFrameRateResults results{};
        Run([&] { EXPECT_EQ(Engine()->SetFrameRate(client, &request, &results), kIOReturnSuccess); });
        simrig::Settle();
        EXPECT_EQ(results.accepted, 1u);
        EXPECT_EQ(fIface->Register(0xf0000ca0), c.code);
    }
}

TEST_F(ZelBoxTest, StatusQuadletDispatch)
{
    ASSERT_NE(Start(), nullptr);
    Run([&] { fZel->WriteCallback(0x2); }); // locked
    fIface->ClearAccesses();
    // Bits 28 and 0: only the factory reset (its state reread), not the video-mode path.
    Run([&] { fZel->WriteCallback(0x10000003); });
    simrig::Settle(50 * testsupport::kMs);
    size_t videoReads = 0;
    for (const SimFireWireInterface::Access& a : fIface->Accesses())
        videoReads += !a.write && a.address == 0x30;
    EXPECT_EQ(videoReads, 1u) << "one read of the video word: the factory reset's state read";

    // Bit 30: the refresh reads (phones, configuration, meter mode, delay, converter; no bank read).
    fIface->ClearAccesses();
    fIface->SetRegister(0xf0000c04, 0x00002005); // phones source 5, S/MUX on
    fIface->SetRegister(0xf0000c90, 7);
    Run([&] { fZel->WriteCallback(0x40000002); });
    simrig::Settle(50 * testsupport::kMs);
    size_t bankReads = 0;
    for (const SimFireWireInterface::Access& a : fIface->Accesses())
        bankReads += !a.write && a.address == 0xf0000c94;
    EXPECT_EQ(bankReads, 0u);
    EXPECT_EQ(fZel->GetPhonesSource(), 5u);
    EXPECT_EQ(fZel->GetSampleRateConverters(), 7u);
    // The engine learns them through the box's work events.
    EXPECT_EQ(EngineNumber("SampleRateConvKey"), 7u);
    EXPECT_EQ(EngineNumber("PhonesAssign"), 5u);
    EXPECT_EQ(EngineNumber("SMUXCurrentSetting"), 1u);
}

TEST_F(ZelBoxTest, MixerStreamInBlocksReachesTheStateAndIsHandedOutOnce)
{
    ASSERT_NE(Start(), nullptr);
    const std::vector<uint8_t> stream = {1, 3, 2, 0x40, 2, 0x20, 1, 5, 6, 0xC0, 7, 90, 1, 20, 2, 0x11};
    // Cut inside commands: after a command byte, between value and next command.
    Run([&] { ASSERT_TRUE(Sim()->SendMixerStream(stream, {3, 4, 9})); });
    simrig::Settle();
    auto out = std::make_unique<VardexState>();
    UInt32 pending = 0;
    Run([&] { fZel->GetVardexState(out.get(), pending); });
    EXPECT_EQ(out->buses[3].inputs[0].volume, 0x4000);
    EXPECT_EQ(out->buses[3].inputs[1].volume, 0x2000);
    EXPECT_EQ(out->buses[3].inputChangeMask, 0u) << "marks are cleared in what is handed out";
    EXPECT_EQ(out->buses[5].busOutput, 0x50);
    EXPECT_EQ(out->buses[4].inputs[0].volume, 0x1100) << "bus 20 selects bus 4 (v & 0xF)";
    EXPECT_EQ(fZel->GetMixerStream().PendingCommand(), zel::MixerStream::kNoCommand);
    // Pair table of all banks: pair index 5 is bus 5, which now follows the main volume.
    EXPECT_EQ(fZel->GetMainVolLevel(14, 0), 90u);
    EXPECT_EQ(fZel->GetMainVolLevel(4, 0), 128u);

    // A command byte alone waits for its value in the next block.
    Run([&] { ASSERT_TRUE(Sim()->SendMixerStream({1, 2, 3})); });
    simrig::Settle();
    EXPECT_EQ(fZel->GetMixerStream().PendingCommand(), 3u);
    Run([&] { ASSERT_TRUE(Sim()->SendMixerStream({0x70})); });
    simrig::Settle();
    Run([&] { fZel->GetVardexState(out.get(), pending); });
    EXPECT_EQ(out->buses[2].inputs[0].pan, 0x70);
}

TEST_F(ZelBoxTest, PushWritesTheDirtyRegisters)
{
    ASSERT_NE(Start(), nullptr);
    auto state = std::make_unique<VardexState>();
    state->buses[2].inputs[5] = {.volume = 0x8000,
                                 .pan = 0x40,
                                 .switches = 1,
                                 .balance = 0x12,
                                 .width = 0x34,
                                 .driverFlags = 1,
                                 .unused = 0};
    state->buses[2].inputChangeMask = 1u << 5;
    zel::SetBalanceWidthDirtyMask(*state, 2, 1u << 5);
    state->buses[7].busVolume = 0x4000;
    state->buses[7].busChangeFlags = kVardexBusChanged;
    state->stereoPairing = 0x4;
    zel::SetPairingDirtyMask(*state, 0x30);
    fIface->SetRegister(0xf0000cdc, 0x00FFFFFF);
    fIface->ClearAccesses();
    Run([&] { fZel->PushVardexState(state.get()); });
    EXPECT_EQ(fIface->WritesTo(0xf0004214), (std::vector<uint32_t>{0xFF114080}));
    EXPECT_EQ(fIface->WritesTo(0xf0006214), (std::vector<uint32_t>{0xC0001234}));
    EXPECT_EQ(fIface->WritesTo(0xf0000cdc), (std::vector<uint32_t>{0x03FF7F40}));
    EXPECT_EQ(fIface->WritesTo(0xf0007010), (std::vector<uint32_t>{1}));
    EXPECT_EQ(fIface->WritesTo(0xf0007014), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(fIface->WritesTo(0xf0007000).empty());
    // Balance, width, stereo flag and pairing are copied; the volume is applied from the
    // interface's report of its mixer, which follows the write.
    EXPECT_EQ(fZel->AppliedVardexState().buses[2].inputs[5].balance, 0x12);
    EXPECT_EQ(fZel->AppliedVardexState().stereoPairing, 0x4u);
    EXPECT_EQ(fZel->AppliedVardexState().buses[2].inputs[5].volume, 0x8000);
}

TEST_F(ZelBoxTest, PhonesTalkbackAndDimLevels)
{
    ASSERT_NE(Start(), nullptr);
    Run(
        [&]
        {
            fZel->SetAudioBankControl(0x50F); // AES/EBU outputs off
            fZel->SetPhonesAssign(9);
        });
    EXPECT_EQ(fZel->GetPhonesSrcInFWBuffer(), 12u);
    EXPECT_EQ(fZel->GetNthAvailableOutputPair(4), 8u);
    EXPECT_EQ(fIface->Register(0xf0000c04) & 0x1F, 9u);

    fIface->SetRegister(0xf0000cc4, 0x00000080);
    fIface->ClearAccesses();
    Run(
        [&]
        {
            fZel->SetTalkbackOutput(1, 1);
            fZel->SetTalkbackOutput(1, 1);    // unchanged: read, not written
            fZel->SetListenbackOutput(16, 1); // no such bus
            fZel->SetTalkbackDimLevel(40);
            fZel->SetListenbackDimLevel(20);
            fZel->SetListenbackOutput(2, 1);
            fZel->SetTalkbackActive(1);
            fZel->SetListenbackActive(1);
        });
    EXPECT_EQ(fIface->WritesTo(0xf0000cc4), (std::vector<uint32_t>{0x00010080}));
    EXPECT_EQ(fIface->Register(0xf0000cc8) & 0x20000, 0x20000u);
    EXPECT_EQ(fIface->Register(0xf0000c04) & 0x00C00000, 0x00C00000u) << "talkback and listenback bits";
    const UInt32 expected[6] = {128, 128, 128, 40, 20, 128};
    for (UInt32 output = 0; output < 6; output++)
        EXPECT_EQ(fZel->GetDimLevel(output), expected[output]) << "output " << output;
}
} // namespace

namespace
{
TEST_F(ZelBoxTest, MeterCommandsFeedTheLevelMeters)
{
    ASSERT_NE(Start(), nullptr);
    // Bus 0's meter (bus 1's is not metered), then a whole round of input meters: the round
    // completes at input 31 and takes the bus meter with it.
    std::vector<uint8_t> stream = {1, 0, 30, 0x60, 30, 0x7F, 1, 0};
    for (UInt32 i = 0; i < 32; i++)
        stream.insert(stream.end(), {31, UInt8(i == 3 ? 0x40 : 0)});
    Run([&] { ASSERT_TRUE(Sim()->SendMixerStream(stream, {5, 64})); });
    simrig::Settle();
    LevelMeters* meters = fZel->GetLevelMeters();
    ASSERT_NE(meters, nullptr);
    EXPECT_EQ(meters->GetNumberInputs(), 32u);
    meters->ReadMeters(false);
    EXPECT_GT(meters->GetInputMeterLevel(3), 0u);
    EXPECT_EQ(meters->GetInputMeterLevel(2), 0u);
    EXPECT_GT(meters->GetOutputMeterLevel(1, true), 0u) << "bus 0 is metered as output pair 1";
    EXPECT_GT(meters->GetOutputMeterLevel(1, false), 0u);
}

// While time code is generated, every buffer boundary shows the generated frame number on the
// front panel: the BCD register follows the code, and stops following in video mode.
TEST_F(ZelBoxTest, FrameNumberRegisterFollowsTheGeneratedCode)
{
    ASSERT_NE(Start(), nullptr);
    SmpteManager* manager = fDevice->GetSmpteManager();
    ASSERT_NE(manager, nullptr);
    const UInt32 rate = Engine()->getSampleRate()->whole;
    fIface->ClearAccesses();
    Run(
        [&]
        {
            manager->SetSMPTEDestination(kSmpteAnalog | 0);
            manager->SetSMPTEGenerationMode(kSMPTEGeneratorFromStart);
            manager->StartStriping(UInt64(rate) * 3600); // one hour in
        });
    simrig::Settle(500 * testsupport::kMs);
    const std::vector<uint32_t> words = fIface->WritesTo(0xf0000c9c);
    ASSERT_GE(words.size(), 5u) << "the frame number is not written at the boundaries";
    for (size_t k = 1; k < words.size(); ++k)
        EXPECT_GT(words[k], words[k - 1]) << "BCD frame numbers go up while the code runs";
    EXPECT_EQ(words.front() >> 24, 0x01u) << std::hex << words.front();
    // The register catches up with the generator's frame: a write may still be on its way when
    // the code moves on, so the two are compared a millisecond at a time (a frame lasts 33 ms).
    UInt32 shown = 0, generated = 0;
    for (int step = 0; step < 200; ++step)
    {
        const UInt8 digits[8] = {manager->GetTensHours(),   manager->GetOnesHours(),
                                 manager->GetTensMinutes(), manager->GetOnesMinutes(),
                                 manager->GetTensSeconds(), manager->GetOnesSeconds(),
                                 manager->GetTensFrames(),  manager->GetOnesFrames()};
        generated = Zel::FrameNumberWord(digits);
        shown = fIface->WritesTo(0xf0000c9c).back();
        if (shown == generated)
            break;
        simrig::Settle(1 * testsupport::kMs);
    }
    EXPECT_EQ(shown, generated) << std::hex << "the register shows " << shown << ", the generator is at "
                                << generated;

    // In video mode the panel shows no time code.
    Run([&] { ASSERT_TRUE(Sim()->SwitchVideoMode(false, 0xC0000005)); });
    simrig::Settle(50 * testsupport::kMs);
    ASSERT_FALSE(fZel->IsAudioOnly());
    fIface->ClearAccesses();
    simrig::Settle(300 * testsupport::kMs);
    EXPECT_TRUE(fIface->WritesTo(0xf0000c9c).empty());
    Run([&] { manager->StopStriping(); });
}

// The interface's persistent word holds the time-code settings: they reach the time-code manager
// when the device starts, and the manager's settings go back into the word when published.
TEST_F(ZelBoxTest, PersistentWordCarriesTheTimeCodeSettings)
{
    // Frame-rate state 3 (25 frames, last 30-frame rate 3), freewheel address code 5 (500 ms),
    // clock code 7 (2000 ms), generator mode 1.
    const UInt32 stored = (3u << 1) | (5u << 4) | (7u << 8) | (1u << 12);
    ASSERT_NE(Start(17, [&](SimFireWireInterface& iface) { iface.SetRegister(0xf0000c18, stored); }),
              nullptr);
    SmpteManager* manager = fDevice->GetSmpteManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetFreewheelAddressTime(), 500);
    EXPECT_EQ(manager->GetFreewheelClockTime(), 2000);
    EXPECT_EQ(manager->GetFrameRate(), 1u);
    EXPECT_EQ(manager->GetFrameFormat(), 1u);
    EXPECT_EQ(manager->GetLastRateFor30FrameFormat(), 3u);
    EXPECT_EQ(manager->GetSMPTEGenerationMode(), 1u);

    struct Case
    {
        const char* name;
        const char* setting;
        UInt32 value;
        UInt32 word; // expected afterwards
    };
    const Case cases[] = {
        {.name = "address time in the table",
         .setting = "FreewheelAddress",
         .value = 10000,
         .word = (stored & ~0xF0u) | (9u << 4)},
        {.name = "clock time not in the table keeps its bits",
         .setting = "FreewheelClock",
         .value = 750,
         .word = (stored & ~0xF0u) | (9u << 4)},
        {.name = "generator mode",
         .setting = "SMPTEGenMode",
         .value = 2,
         .word = (stored & ~0x30F0u) | (9u << 4) | (2u << 12)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Run(
            [&]
            {
                EXPECT_TRUE(Engine()->SetSMPTESetting(c.setting, c.value));
                Engine()->UpdateSMPTEProperties();
            });
        simrig::Settle();
        EXPECT_EQ(fIface->Register(0xf0000c18), c.word) << std::hex << fIface->Register(0xf0000c18);
    }
}
} // namespace
