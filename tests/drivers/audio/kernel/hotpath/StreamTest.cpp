// The streams' hand-over to the sample path, with the real conversion behind a device: delayed
// left channels on input (edges from the neighbouring frames, across the buffer's wrap) and on
// output (the previous buffer's last frame), the box's main volume and phones, and the stream's
// own mixing with dim levels.
#include "../engine/EngineFixture.h"
#include "clock/MachineClock.h"
#include "HotPathFixture.h"

using namespace enginetest;
using namespace hotpathtest;

namespace
{
constexpr UInt32 kFramesPerBuffer = 3072;
constexpr UInt32 kStreamBytesPerFrame = 48; // 16 packet channels

// The device's conversions run the sample path over packet buffers of one engine buffer.
class HotDevice : public FakeDevice
{
    OSDeclareDefaultStructors(HotDevice)

public:
    int ClipOutputSamples(const CopyArgs& args) override
    {
        return ::ClipOutputSamples(*fOut, 8, kStreamBytesPerFrame, -1, args);
    }
    void ConvertInputSamples(CopyArgs& args) override { ::ConvertInputSamples(*fIn, args); }

    TestOutputBuffer* fOut = nullptr;
    TestInputBuffer* fIn = nullptr;
};

// One eight-channel pair at packet channel 0 with delayed left channels, and the box's levels.
class HotBox : public com_orvo_driver_FWA_Box
{
    OSDeclareDefaultStructors(HotBox)

public:
    const char* GetBaseDeviceName() override { return "Orvo Hot"; }
    void ReadHardwareVersion() override {}
    bool CheckStatus(UInt8) override { return false; }
    UInt32 BuildConfigWord() override { return 0; }
    bool CheckAndClearOverflow(FixedPoint64) override { return false; }
    bool NeedsIsocTurnedOn() override { return false; }
    bool InitHook() override { return true; }
    void FinishInitHook() override {}
    UInt32 GetOutputLatency() override { return 0; }
    UInt32 GetInputLatency() override { return 0; }
    UInt32 GetSamplesPerHardwareBufferAt1x() override { return kFramesPerBuffer; }
    void GetInitialSampleRate(unsigned& rate) override { rate = 48000; }
    void InitOptionWords() override {}
    void SetAudioStatus(bool) override {}
    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override
    {
        return engine->CreateStreamPair(0, 1, "Analog", 8, true, true, 8, 8);
    }

    UInt32 GetDimLevel(UInt32 bus) override { return bus < 4 ? fDim[bus] : kUnityLevel; }
    bool HasDisabledBus() override { return fDisabledBus; }
    bool DoPhonesAssignInDriver() override { return fPhones; }
    UInt32 GetPhonesSrcInFWBuffer() override { return 2; }
    UInt32 GetPhonesDestInFWBuffer() override { return 12; }
    bool DoMainVolLevelInDriver() override { return fMainVol; }
    UInt32 GetMainVolLevel(SInt32, UInt32 k) override { return k == 1 ? 64 : kUnityLevel; }

    UInt32 fDim[4] = {64, 32, 128, 128};
    bool fDisabledBus = true;
    bool fPhones = false;
    bool fMainVol = false;
};
} // namespace

OSDefineMetaClassAndStructors(HotDevice, FakeDevice)
OSDefineMetaClassAndStructors(HotBox, com_orvo_driver_FWA_Box)

class StreamHandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(kStart);
        fHot = new HotDevice;
        fHot->fLog = &fLog;
        fHot->fOut = &fOut;
        fHot->fIn = &fIn;
        fDevice = fHot;
        ASSERT_TRUE(fDevice->init(nullptr));
        ASSERT_TRUE(fDevice->attach(IOService::getResourceService()));
        ASSERT_TRUE(fDevice->start(IOService::getResourceService()));
        fHotBox = new HotBox;
        fEngine = new com_orvo_driver_FWA_Engine;
        ASSERT_TRUE(fEngine->init());
        fEngine->SetBox(fHotBox);
        fDevice->fEngine = fEngine;
        ASSERT_EQ(fDevice->activateAudioEngine(fEngine), kIOReturnSuccess);
        ASSERT_EQ(fEngine->getNumSampleFramesPerBuffer(), kFramesPerBuffer);
        for (UInt32 f = 0; f < kFramesPerBuffer; ++f)
            for (UInt32 ch = 0; ch < 8; ++ch)
                fIn.Set(f, ch, TestInputBuffer::Pattern(f, ch));
    }

    void TearDown() override
    {
        fDevice->stop(IOService::getResourceService());
        fDevice->terminate();
        fEngine->SetBox(nullptr);
        fEngine->release();
        OSSafeRelease(fHotBox);
        OSSafeRelease(fDevice);
        MachineClock::WaitUntilQuiet();
        MachineClock::UseRealClock();
    }
    com_orvo_driver_FWA_Stream* Stream(IOAudioStreamDirection dir) const
    {
        for (UInt32 i = 0; i < fEngine->getNumStreams(dir); ++i)
            if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, fEngine->getStream(dir, i)))
                return s;
        return nullptr;
    }

    Log fLog;
    FakeDevice* fDevice = nullptr;
    com_orvo_driver_FWA_Engine* fEngine = nullptr;
    HotDevice* fHot = nullptr;
    HotBox* fHotBox = nullptr;
    TestOutputBuffer fOut{8, kFramesPerBuffer / 8, kStreamBytesPerFrame};
    TestInputBuffer fIn{8, kStreamBytesPerFrame / 4, kFramesPerBuffer / 8, 2};
};

// Every client frame j: odd channels from engine frame first + j, even channels from the frame
// before, wherever the read starts (the buffer's first frame, the middle, across its end).
TEST_F(StreamHandOver, InputDelaysLeftChannelsAcrossTheEdges)
{
    com_orvo_driver_FWA_Stream* in = Stream(kIOAudioStreamDirectionInput);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->GetDelayLeft());
    for (UInt32 first : {0u, 1000u, kFramesPerBuffer - 5})
    {
        std::vector<float> client(size_t(16) * 8, 9.0f);
        IOAudioClientBuffer b{};
        b.sourceBuffer = client.data();
        b.numSampleFrames = 16;
        b.numChannels = 8;
        ASSERT_EQ(in->readInputSamples(&b, first), kIOReturnSuccess);
        for (UInt32 j = 0; j < 16; ++j)
            for (UInt32 k = 0; k < 8; ++k)
            {
                const UInt32 f = (first + j + kFramesPerBuffer - (k % 2 ? 0 : 1)) % kFramesPerBuffer;
                ASSERT_EQ(client[j * 8 + k], TestInputBuffer::PatternValue(f, k))
                    << first << " " << j << " " << k;
            }
    }
}

// Output at the buffer's start takes the even channels from the previous buffer's last frame; the
// box's main volume (channel 1 at level 64) and phones (source 2 to 12-13) go through the
// eight-channel path.
TEST_F(StreamHandOver, OutputDelayMainVolumeAndPhones)
{
    com_orvo_driver_FWA_Stream* out = Stream(kIOAudioStreamDirectionOutput);
    ASSERT_NE(out, nullptr);
    out->AllocateMixBuffer();
    auto* mix = static_cast<float*>(out->getMixBuffer());
    ASSERT_NE(mix, nullptr);
    for (UInt32 f = 0; f < kFramesPerBuffer; ++f)
        for (UInt32 k = 0; k < 8; ++k)
            mix[f * 8 + k] = float(int(f % 200) - 100 + int(k)) / 256.0f;
    fHotBox->fMainVol = true;
    fHotBox->fPhones = true;
    ASSERT_EQ(out->clipOutputSamples(0, 16), kIOReturnSuccess);
    const float unity = kUnityChannelScale;
    for (UInt32 f = 0; f < 16; ++f)
        for (UInt32 k = 0; k < 8; ++k)
        {
            const UInt32 from = k % 2 ? f : (f + kFramesPerBuffer - 1) % kFramesPerBuffer;
            const float g = k == 1 ? 0.25f : 1.0f;
            ASSERT_EQ(fOut.Channel(f, k), Packed((g * mix[from * 8 + k]) * unity)) << f << " " << k;
            if (k == 2 || k == 3)
            {
                ASSERT_EQ(fOut.Channel(f, 10 + k), Packed(mix[from * 8 + k] * unity))
                    << "phones " << f << " " << k;
            }
        }
}

// The stream stores the first client's samples scaled by the dim level of its pairs' buses; with a
// disabled bus a stream at packet channel 0 has no bus for its first pair, which stays at unity.
TEST_F(StreamHandOver, StreamMixStoresWithDimLevels)
{
    com_orvo_driver_FWA_Stream* out = Stream(kIOAudioStreamDirectionOutput);
    ASSERT_NE(out, nullptr);
    const float source[16] = {1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<float> mix(size_t(4) * 8, 5.0f);
    const IOAudioStreamFormat* format = out->getFormat();
    for (bool disabledBus : {true, false})
    {
        fHotBox->fDisabledBus = disabledBus;
        ASSERT_EQ(out->mixOutputSamples(source, mix.data(), 1, 2, format, out), kIOReturnSuccess);
        const std::vector<float> gains = disabledBus ? std::vector<float>{1.0f, 0.25f, 0.0625f, 1.0f}
                                                     : std::vector<float>{0.25f, 0.0625f, 1.0f, 1.0f};
        for (UInt32 k = 0; k < 8; ++k)
        {
            EXPECT_EQ(mix[k], 5.0f) << "frame 0 untouched";
            EXPECT_EQ(mix[8 + k], gains[k / 2]) << disabledBus << " " << k;
            EXPECT_EQ(mix[16 + k], -gains[k / 2]) << disabledBus << " " << k;
        }
    }
}
