// The plug-in's device layer on scripted devices: the PCI kind made through the service (names,
// delays, channel limits and input presence per model), the FireWire kind made directly (names,
// audio banks applied to the Zel4's audio options, the in-use mark), the version form and the
// control panel values.
#include "AvidTestSupport.h"

#include "FireWireDevice.h"
#include "PCIDevice.h"
#include "firewire/FireWireVideoConfig.h"
#include "lib/VideoServiceFactory.h"
#include "pci/PCIVideoConfig.h"
#include "setup/Zel4AudioAPI.h"

using namespace AvidPlugIn;

namespace
{
struct Client : OrvoDevice::Client
{
    void ConfigChanged() override { ++configChanges; }
    void StatusChanged() override { ++statusChanges; }
    int configChanges = 0, statusChanges = 0;
};

constexpr uint32_t kAudioBanks = 0x2000004;
constexpr uint32_t kSampleRate = 0x2000001;
constexpr uint32_t kHDMIAudio = 0x200000E;
constexpr uint32_t kSDIAudio = 0x200000F;

class PCIDeviceTest : public ::testing::Test
{
protected:
    // Makes the device through the service factory, as the FireWire fixture below does not. Open
    // may run several times in one test, but the caller has to reset fDevice and then fCard in
    // between, because the factory is expected to find exactly one service.
    void Open(uint32_t model, std::vector<std::pair<uint32_t, uint32_t>> registers = {})
    {
        fCard = SimVideoConfig::Device::Plug(avidtest::PCICard(model));
        ASSERT_TRUE(fCard);
        fCard->Poke(768, avidtest::kPCIInitialised);
        for (auto [address, value] : registers)
            fCard->Poke(address, value);
        PCIVideoServiceFactory factory(nullptr);
        ASSERT_EQ(factory.GetNumServices(), 1u);
        fDevice.reset(OrvoDevice::Create(&fClient, factory.GetNthService(0)));
        ASSERT_NE(fDevice, nullptr);
        fPCI = fDevice->GetConfig()->GetPCIVideoConfig(false);
        ASSERT_NE(fPCI, nullptr);
    }
    void TearDown() override
    {
        fDevice.reset();
        fCard.reset();
    }
    std::string Text(const UString& s) { return s.utf8_str(); }

    Client fClient;
    std::unique_ptr<SimVideoConfig::Device> fCard;
    std::unique_ptr<OrvoDevice> fDevice;
    PCIVideoConfig* fPCI = nullptr;
};

// The dynamic_cast proves that Create picks the kind from the service it is given. Nothing is
// changed after Open, so the counts come from the notifications that follow the opening itself,
// awaited on the main run loop.
TEST_F(PCIDeviceTest, CreateMakesThePCIKindAndItsListenerForwardsChanges)
{
    Open(1);
    EXPECT_NE(dynamic_cast<PCIDevice*>(fDevice.get()), nullptr);
    EXPECT_TRUE(fDevice->GetIsoc());
    ASSERT_TRUE(avidtest::RunUntil([&] { return fClient.configChanges > 0 && fClient.statusChanges > 0; },
                                   "the first configuration and status changes"));
}

TEST_F(PCIDeviceTest, DelaysAndFixedAnswers)
{
    Open(1);
    EXPECT_EQ(fDevice->GetVideoOutputPipelineDelay(), 1u);
    EXPECT_EQ(fDevice->GetVideoInputPipelineDelay(), 1u);
    EXPECT_EQ(fDevice->GetVideoConversionPipelineDelay(), 0u);
    EXPECT_EQ(fDevice->GetPlaybackStartDelay(), 6u);
    EXPECT_EQ(fDevice->GetAudioBankSettings(), 0u);
    EXPECT_FALSE(fDevice->AreAudioBanksSwapped(true));
    EXPECT_TRUE(fDevice->Allow2xSampleRates());
    // EXPECT_DOUBLE_EQ allows just a few units in the last place, so the device must answer the
    // rounded 29.97; 30000/1001 = 29.97003 would fail.
    EXPECT_DOUBLE_EQ(fDevice->GetFrameRate(), 29.97);
    UString text;
    EXPECT_TRUE(fDevice->GetFirmwareVersionString(text, nullptr));
    EXPECT_TRUE(fDevice->GetBootloaderVersionString(text));
    EXPECT_FALSE(fDevice->GetAudioDriverVersionString(text, nullptr));
}

// The position in each table is the input source value set on the configuration. The two models
// agree on values 0 to 5 and differ in 6 and 7, which are rear connectors on model 1 and BNC
// connectors on model 2.
TEST_F(PCIDeviceTest, InputSourceNamesPerModel)
{
    const char* const lumac[] = {
        "Composite (front)", "S-Video (front)", "Component YPbPr", "Component RGB", "HDMI", "SDI",
        "Composite (rear)",  "S-Video (rear)"};
    const char* const oql[] = {
        "Composite (front)", "S-Video (front)", "Component YPbPr", "Component RGB", "HDMI", "SDI",
        "Composite (BNC)",   "S-Video (BNC)"};
    for (uint32_t model : {1u, 2u})
    {
        SCOPED_TRACE(model);
        Open(model);
        for (unsigned long input = 0; input < 8; ++input)
        {
            SCOPED_TRACE(input);
            fPCI->SetInputSource(input, VideoConfig::kSendNow);
            EXPECT_EQ(Text(fDevice->GetInputSourceName()), model == 1 ? lumac[input] : oql[input]);
        }
        fDevice.reset();
        fCard.reset();
    }
}

// The operation mode decides which clock setting is named: 0 takes the capture clock, 0x40000000
// the playback clock. The playback cases leave the capture clock at 0x10000, so a device that
// ignored the mode would answer CaptureClock-Internal there. A value outside the known ones, such
// as 0x30000 for capture, gives Unknown.
TEST_F(PCIDeviceTest, ClockSourceNamesByOperationMode)
{
    Open(2);
    struct Case
    {
        unsigned long operation, captureClock, playbackClock;
        const char* name;
    } cases[] = {
        {0, 0x10000, 0, "CaptureClock-Internal"},
        {0, 0x20000, 0, "CaptureClock-RefIn"},
        {0, 0, 0, "CaptureClock-Source"},
        {0, 0x30000, 0, "Unknown"},
        {0x40000000, 0x10000, 0x8000000, "PlaybackClock-RefIn"},
        {0x40000000, 0x10000, 0x18000000, "PlaybackClock-Source"},
        {0x40000000, 0x10000, 0, "PlaybackClock-Internal"},
        {0x40000000, 0x10000, 0x10000000, "Unknown"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fPCI->SetOperationMode(c.operation, VideoConfig::kSendNow);
        fPCI->SetCaptureClockSource(c.captureClock, VideoConfig::kSendNow);
        fPCI->SetPlaybackClockSource(c.playbackClock, VideoConfig::kSendNow);
        EXPECT_EQ(Text(fDevice->GetClockSourceName()), c.name);
    }
}

TEST_F(PCIDeviceTest, ChannelLimitsAndPresenceMasksPerModelAndBanks)
{
    // Audio banks register: input bank 1 in bits 0-2, input bank 2 in bits 4-6, output banks in the
    // 2-bit fields at 8, 10, 12 and 14. Sample rate code in bits 8-9 (1 48 kHz, 3 96 kHz). Detected
    // audio: 0x100 with the rate code.
    struct Case
    {
        const char* what;
        uint32_t model;
        // Banks 0x8010 has 0 in the first input field, 1 in the second and 2 in the output field
        // at bit 14. On model 2 that gives 16 inputs, and 16 outputs at rate code 1 but 8 at code
        // 3. With 0x50 the second input field is 5, which means no second bank there, so the
        // inputs drop to 8.
        uint32_t banks, rate, hdmi, sdi;
        unsigned long input;
        unsigned long inputs, outputs;
        // One bit per input channel. On the Lumac 0xC03 sets bits 0, 1, 10 and 11; HDMI audio at
        // 48 kHz adds 0xFF << 2, bits 2 to 9, for 0xFFF in total, while 96 kHz in an SD format
        // adds bits 2 and 3, for 0xC0F.
        uint16_t presence;
        const char* audioName;
    } cases[] = {
        {"Lumac, no HDMI audio", 1, 0x50, 0x100, 0, 0, 4, 16, 8, 0xC03, "HDMI"},
        {"Lumac, 96 kHz HDMI audio in an SD format", 1, 0x50, 0x300, 0x103, 0, 4, 16, 8, 0xC0F, "HDMI"},
        {"Lumac, 48 kHz HDMI audio", 1, 0x50, 0x100, 0x101, 0, 4, 16, 8, 0xC03 | 0xFF << 2, "HDMI"},
        {"Lumac, second bank on an analog output", 1, 0x250, 0x100, 0, 0, 4, 16, 16, 0xC03, "HDMI"},
        {"Lumac ignores the SDI output field", 1, 0x8050, 0x100, 0, 0, 4, 16, 8, 0xC03, "HDMI"},
        {"OQL-SDI, second bank on SDI at 48 kHz", 2, 0x8010, 0x100, 0, 0, 0, 16, 16, 0xFFFF,
         "Composite (front)"},
        {"OQL-SDI, second bank on SDI at 96 kHz", 2, 0x8010, 0x300, 0, 0, 0, 16, 8, 0xFFFF,
         "Composite (front)"},
        {"OQL-SDI, no second input bank", 2, 0x50, 0x100, 0, 0, 0, 8, 8, 0x00FF, "Input-AnalogTRS"},
        {"OQL-SDI, AES/EBU and BNC banks", 2, 0x41, 0x100, 0, 0, 0, 16, 8, 0x0FFF, "Composite (front)"},
        {"OQL-SDI, BNC bank alone", 2, 0x54, 0x100, 0, 0, 0, 8, 8, 0x000F, "Input-BNC+RCA-Short"},
        {"OQL-SDI, SDI audio detected at the card's rate", 2, 0x53, 0x100, 0, 0x101, 5, 8, 8, 0x00FF, "SDI"},
        {"OQL-SDI, SDI audio at another rate", 2, 0x53, 0x100, 0, 0x103, 5, 8, 8, 0x0000, "SDI"},
        {"OQL-SDI, embedded bank without HDMI or SDI input", 2, 0x52, 0x100, 0, 0, 0, 8, 8, 0x0000,
         "Input-SDI/HDMI"},
        {"OQL-SDI, HDMI audio on both banks", 2, 0x22, 0x100, 0x101, 0, 4, 16, 8, 0xFFFF, "HDMI"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Open(c.model,
             {{kAudioBanks, c.banks}, {kSampleRate, c.rate}, {kHDMIAudio, c.hdmi}, {kSDIAudio, c.sdi}});
        fPCI->SetInputSource(c.input, VideoConfig::kSendNow);
        EXPECT_EQ(fDevice->LimitNumAudioInputs(16), c.inputs);
        // The argument is no upper bound: 2 is passed, and the answer is still the 8 or 16
        // channels of the chosen banks.
        EXPECT_EQ(fDevice->LimitNumAudioOutputs(2), c.outputs);
        EXPECT_EQ(fDevice->GetInputPresenceMask(), c.presence);
        EXPECT_EQ(Text(fDevice->GetAudioInputName()), c.audioName);
        fDevice.reset();
        fCard.reset();
    }
}

// The number is read by hexadecimal digits. In 0x00120205 the digits 1 and 2 give 1.2, the
// sub-minor digit is 0 and left out, stage 2 gives d and build 5 closes it: 1.2d5. Stage 4 gives a
// and 6 gives b. With stage 0 no letter is written, so 0x00120005 becomes 1.25, and a build of 0
// is left out, as in 1.2a.
TEST(VersionFormTest, MajorMinorSubMinorStageAndBuild)
{
    struct Case
    {
        unsigned long version;
        const char* text;
    } cases[] = {
        {0x00120000, "1.2"},   {0x00123000, "1.23"}, {0x00120205, "1.2d5"},
        {0x00120603, "1.2b3"}, {0x00120005, "1.25"}, {0x00120400, "1.2a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatVersionNumber(c.version).utf8_str(), c.text);
    }
}

// Bit 0x4 settles the PCI value at 66 whatever the lower bits; without it 0x1 alone gives 66, and
// 0x3 falls back to 18. The FireWire answer is a list whose order counts, since vectors compare
// element by element: 0x3 gives 4 then 1, 0x7 gives 1 then 4. Bit 0x8 alone changes nothing.
TEST(ControlPanelTest, OpenValuesForTheHostsHints)
{
    struct Case
    {
        unsigned long hints;
        long pci;
        std::vector<long> fireWire;
    } cases[] = {
        {0x0, 18, {}}, {0x1, 66, {4}},    {0x2, 18, {1}},    {0x3, 18, {4, 1}},
        {0x4, 66, {}}, {0x6, 66, {1, 4}}, {0x7, 66, {1, 4}}, {0x8, 18, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hints);
        EXPECT_EQ(PCIDevice::ControlPanelValue(c.hints), c.pci);
        EXPECT_EQ(AvidPlugIn::FireWireDevice::ControlPanelValues(c.hints), c.fireWire);
    }
}

// ---- the FireWire kind, made directly

// The Zel4's audio options as the device sets them.
struct FakeAudioOptions : Zel4AudioAPI
{
    bool IsValid() override { return valid; }
    bool GetBankEnable(unsigned long, bool) override { return true; }
    // Keeps the last masks applied, so a test can read back what the device chose; bit n stands
    // for bank choice n.
    void SetBankEnables(unsigned long in, unsigned long out) override
    {
        inputMask = in;
        outputMask = out;
    }
    unsigned long GetPhonesAssign() override { return phones; }
    void SetPhonesAssign(unsigned long a) override { phones = a; }
    bool GetOptionNthValue(OptionIndex, unsigned long, UString&) override { return false; }
    unsigned long GetOption(OptionIndex) override { return 0; }
    void SetOption(OptionIndex, unsigned long) override {}
    bool valid = true;
    unsigned long inputMask = 0, outputMask = 0, phones = 1;
};

// The interface's engine is not part of the library: acquisition and speed are the test's.
struct TestFireWireDevice : AvidPlugIn::FireWireDevice
{
    using AvidPlugIn::FireWireDevice::FireWireDevice;
    bool AcquireEngine() override { return true; }
    unsigned long ReadFireWireSpeed() override { return speed; }
    // At 0x300 the device uses two audio banks, at 0x200 one. A test that wants another speed sets
    // it before AcquireHardware.
    unsigned long speed = 0x300;
};

// The device is built on a configuration that the fixture also holds. That second hold keeps fFW
// usable after a test has destroyed the device, which the in-use check relies on.
class FireWireDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimVideoConfig::Profile p;
        p.kind = SimVideoConfig::Kind::kFireWire;
        p.model = 36; // the Zel4
        fInterface = SimVideoConfig::Device::Plug(p);
        ASSERT_TRUE(fInterface);
        fInterface->Poke(768, 0x0CA2); // set up by the library before
        FireWireVideoServiceFactory factory(nullptr);
        ASSERT_EQ(factory.GetNumServices(), 1u);
        fConfig = factory.GetNthService(0).CreateVideoConfig();
        ASSERT_TRUE(fConfig);
        fFW = fConfig->GetFireWireVideoConfig(false);
        ASSERT_NE(fFW, nullptr);
        fDevice = std::make_unique<TestFireWireDevice>(fConfig, VideoIsocPtr());
    }
    void TearDown() override
    {
        fDevice.reset();
        fConfig = VideoConfigPtr();
        fInterface.reset();
    }
    // The Avid bank choices (first, second) of each direction, committed to the register.
    void Banks(unsigned long out1, unsigned long out2, unsigned long in1, unsigned long in2)
    {
        fFW->SetAvidAudioBank(1, false, out1, VideoConfig::kSendNow);
        fFW->SetAvidAudioBank(2, false, out2, VideoConfig::kSendNow);
        fFW->SetAvidAudioBank(1, true, in1, VideoConfig::kSendNow);
        fFW->SetAvidAudioBank(2, true, in2, VideoConfig::kSendNow);
        fFW->SetAvidAudioBankState(FireWireAudioSettings::kStateCommitted, VideoConfig::kSendNow);
    }

    std::unique_ptr<SimVideoConfig::Device> fInterface;
    VideoConfigPtr fConfig;
    FireWireVideoConfig* fFW = nullptr;
    std::unique_ptr<TestFireWireDevice> fDevice;
};

TEST_F(FireWireDeviceTest, MarksTheInterfaceInUseWhileTheDeviceLives)
{
    EXPECT_TRUE(fFW->GetInUseByAvid());
    fDevice.reset();
    EXPECT_FALSE(fFW->GetInUseByAvid());
}

TEST_F(FireWireDeviceTest, NamesOfInputsAndClockSources)
{
    const char* const inputs[] = {"SD Composite",     "SD S-Video", "SD Component YPbPr",
                                  "SD Component RGB", "SD SDI",     "HD Component YPbPr",
                                  "HD Component RGB", "HD SDI"};
    for (unsigned long input = 0; input < 8; ++input)
    {
        SCOPED_TRACE(input);
        fFW->SetInputSource(input, VideoConfig::kSendNow);
        EXPECT_EQ(fDevice->GetInputSourceName().utf8_str(), inputs[input]);
    }
    fFW->SetOperationMode(0, VideoConfig::kSendNow);
    EXPECT_EQ(fDevice->GetClockSourceName().utf8_str(), "CaptureClock-Source");
    fFW->SetOperationMode(0x80000000, VideoConfig::kSendNow);
    // The skip ends the test here: the input names above have been checked by then, the playback
    // clock names and the start delay below have not.
    if (fFW->GetOperationMode() != 0x80000000)
        GTEST_SKIP() << "the interface's configuration keeps no playback operation mode";
    struct Case
    {
        unsigned long clock;
        const char* name;
    } clocks[] = {
        {0, "Internal"}, {0x10000, "REF In SD"}, {0x20000, "REF In HD"}, {0x30000, "Selected Input"}};
    for (const Case& c : clocks)
    {
        SCOPED_TRACE(c.name);
        fFW->SetPlaybackClockSource(c.clock, VideoConfig::kSendNow);
        EXPECT_EQ(fDevice->GetClockSourceName().utf8_str(), c.name);
    }
    EXPECT_EQ(fDevice->GetPlaybackStartDelay(), 5u);
}

// Choices are 0 analog, 1 AES/EBU, 2 ADAT, 3 SDI and 4 none. Inputs 2 and 4 use one bank and give
// 8 channels; inputs 3 and 0 use two, give 16, and are named in the order chosen, SDI before
// analog. Nothing is applied, so the settings answer stays at committed.
TEST_F(FireWireDeviceTest, AudioInputNameAndChannelLimitsFollowTheAvidBanks)
{
    Banks(0, 4, 2, 4);
    EXPECT_EQ(fDevice->GetAudioInputName().utf8_str(), "Bank-ADAT");
    EXPECT_EQ(fDevice->LimitNumAudioInputs(16), 8u);
    EXPECT_EQ(fDevice->LimitNumAudioOutputs(16), 8u);
    Banks(1, 3, 3, 0);
    EXPECT_EQ(fDevice->GetAudioInputName().utf8_str(), "Bank-SDI + Bank-Analog");
    EXPECT_EQ(fDevice->LimitNumAudioInputs(16), 16u);
    EXPECT_EQ(fDevice->LimitNumAudioOutputs(16), 16u);
    EXPECT_EQ(fDevice->GetAudioBankSettings(), FireWireAudioSettings::kStateCommitted);
}

// Choice n becomes bit n of a mask: outputs 1 and 2 give 0x2 | 0x4, inputs 3 and 0 give 0x8 | 0x1.
// A mask cannot carry the order of the banks, so 3 coming before 0 is reported through
// AreAudioBanksSwapped, here for the inputs alone.
TEST_F(FireWireDeviceTest, AudioBanksAppliedAtTwoBankSpeed)
{
    FakeAudioOptions api;
    EXPECT_TRUE(fDevice->ApplyAudioBankSettings(&api)); // not acquired: nothing to do
    EXPECT_EQ(api.inputMask, 0u);
    ASSERT_TRUE(fDevice->AcquireHardware());
    EXPECT_TRUE(fDevice->Allow2xSampleRates());

    // Outputs AES/EBU then none (taken as the next bank, ADAT); inputs SDI then analog (swapped).
    Banks(1, 4, 3, 0);
    // Headphone assignments count four pairs to a bank, from 1: 13 = 4 * 3 + 1 lies in bank 3,
    // which is not an output bank here, so it moves to the first pair of the first output bank, 4
    // * 1 + 1 = 5. The 6 set below is 4 * 1 + 2, inside bank 1, and stays.
    api.phones = 13; // SDI pair 1: in neither output bank
    ASSERT_TRUE(fDevice->ApplyAudioBankSettings(&api));
    EXPECT_EQ(api.outputMask, 0x2u | 0x4u);
    EXPECT_EQ(api.inputMask, 0x8u | 0x1u);
    EXPECT_FALSE(fDevice->AreAudioBanksSwapped(false));
    EXPECT_TRUE(fDevice->AreAudioBanksSwapped(true));
    EXPECT_EQ(fFW->GetAvidAudioBanksCount(), 2u);
    EXPECT_EQ(fFW->GetAvidAudioBankState(), FireWireAudioSettings::kStateApplied);
    EXPECT_EQ(api.phones, 4 * 1 + 1u);

    api.phones = 6; // AES/EBU pair 2: kept
    ASSERT_TRUE(fDevice->ApplyAudioBankSettings(&api));
    EXPECT_EQ(api.phones, 6u);

    api.valid = false;
    EXPECT_FALSE(fDevice->ApplyAudioBankSettings(&api));
}

// At speed 0x200 the first choice of each direction is applied and the second dropped: output 2
// gives 0x4, input 3 gives 0x8, and the second input choice 0 would have added 0x1. One bank has
// no order, so nothing is swapped. Assignment 9 = 4 * 2 + 1 lies in output bank 2 and is kept.
TEST_F(FireWireDeviceTest, AudioBanksAppliedAtOtherSpeedsUseOneBank)
{
    fDevice->speed = 0x200;
    ASSERT_TRUE(fDevice->AcquireHardware());
    EXPECT_FALSE(fDevice->Allow2xSampleRates());
    FakeAudioOptions api;
    Banks(2, 0, 3, 0);
    api.phones = 9; // ADAT pair 1
    ASSERT_TRUE(fDevice->ApplyAudioBankSettings(&api));
    EXPECT_EQ(api.outputMask, 0x4u);
    EXPECT_EQ(api.inputMask, 0x8u);
    EXPECT_FALSE(fDevice->AreAudioBanksSwapped(true));
    EXPECT_EQ(fFW->GetAvidAudioBanksCount(), 1u);
    EXPECT_EQ(api.phones, 9u);
}
} // namespace
