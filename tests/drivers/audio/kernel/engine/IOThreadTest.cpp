#include "EngineFixture.h"

#include "audio/IOAudioFamilyIOThread.h"
#include "clock/MachineClock.h"

using namespace enginetest;

// The family's I/O thread runs a client against the engine on the virtual clock: the client's
// output reaches the device's clip path at the family's output positions with unity scale, and
// its input comes from the device's input path, each read after the device caught up.
TEST_F(EngineTest, FamilyIOThreadRunsAClientThroughTheDevice)
{
    fBox->fInitialRate = 48000;
    ASSERT_TRUE(MakeEngine());
    constexpr UInt32 kCycle = 512;
    std::vector<std::pair<UInt32, std::vector<float>>> inputs; // first frame, analog input samples
    IOAudioFamilyIOThread io(fEngine, kCycle);
    ASSERT_GE(io.AddClient(kernel_task,
                           [&](const IOAudioFamilyIOThread::Cycle& c)
                           {
                               ASSERT_EQ(c.output.size(), 3u);
                               ASSERT_EQ(c.input.size(), 3u);
                               inputs.emplace_back(c.inputFirstFrame,
                                                   std::vector<float>(c.input[0], c.input[0] + c.frames * 8));
                               for (UInt32 f = 0; f < c.frames; ++f)
                               {
                                   c.output[0][f * 8 + 0] = 0.5f;   // analog 1
                                   c.output[0][f * 8 + 7] = -0.25f; // analog 8
                                   c.output[2][f * 2 + 1] = 0.125f; // digital right
                               }
                           }),
              0);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    io.Start();
    MachineClock::Advance(200 * kMs);
    io.Stop();

    // 512 frames every 32/3 ms: the first cycle waits for frame 512.
    EXPECT_GE(io.CyclesRun(), 17u);
    ASSERT_EQ(inputs.size(), io.CyclesRun());
    for (const auto& [first, samples] : inputs)
        for (UInt32 f = 0; f < kCycle; ++f)
            for (UInt32 ch = 0; ch < 8; ++ch)
                ASSERT_EQ(samples[f * 8 + ch], FakeDevice::InputSample((first + f) % 3072, ch)) << first;
    EXPECT_TRUE(fDevice->fChasedBeforeInput);
    EXPECT_GE(fDevice->fChases, int(io.CyclesRun()));

    // Output: every frame written by the client, at offset 24 from the input position.
    const UInt32 cycles = static_cast<UInt32>(io.CyclesRun());
    for (UInt32 k = 0; k < cycles; ++k)
        for (UInt32 f = 0; f < kCycle; f += 97)
        {
            const UInt32 frame = ((k + 1) * kCycle + 24 + f) % 3072;
            ASSERT_FLOAT_EQ(fDevice->OutputSample(frame, 0), 0.5f * (2147450880.0f / 2147483648.0f)) << frame;
            ASSERT_FLOAT_EQ(fDevice->OutputSample(frame, 7), -0.25f * (2147450880.0f / 2147483648.0f))
                << frame;
            ASSERT_FLOAT_EQ(fDevice->OutputSample(frame, 17), 0.125f * (2147450880.0f / 2147483648.0f))
                << frame;
            ASSERT_EQ(fDevice->OutputSample(frame, 16), 0.0f) << frame;
        }
    io.RemoveClient(0);
    EXPECT_EQ(fEngine->getNumActiveUserClients(), 0u);
}

// Volume and mute controls scale what the clip path hands to the device.
TEST_F(EngineTest, ClipPathCarriesChannelScales)
{
    fBox->fInitialRate = 48000;
    ASSERT_TRUE(MakeEngine());
    fEngine->SetStreamControlsEnable(1);
    com_orvo_driver_FWA_Stream* analog = Stream(kIOAudioStreamDirectionOutput, 1);
    IOAudioControl* volume = nullptr;
    OSArray* all = fEngine->copyDefaultAudioControls();
    for (unsigned int i = 0; all && i < all->getCount(); ++i)
        if (auto* c = OSDynamicCast(IOAudioControl, all->getObject(i)); c && c->getChannelID() == 2)
            volume = c;
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(volume->setValue(76), kIOReturnSuccess); // -20 dB
    OSSafeRelease(all);

    IOAudioFamilyIOThread io(fEngine, 256);
    ASSERT_GE(io.AddClient(kernel_task,
                           [&](const IOAudioFamilyIOThread::Cycle& c)
                           {
                               for (UInt32 f = 0; f < c.frames; ++f)
                                   c.output[0][f * 8] = c.output[0][f * 8 + 1] = 1.0f;
                           }),
              0);
    io.Start();
    MachineClock::Advance(50 * kMs);
    io.Stop();
    ASSERT_GT(io.CyclesRun(), 0u);
    const UInt32 frame = 256 + 24;
    EXPECT_FLOAT_EQ(fDevice->OutputSample(frame, 0), CalcVolumeScaleFactor(96) / 2147483648.0f);
    EXPECT_FLOAT_EQ(fDevice->OutputSample(frame, 1), CalcVolumeScaleFactor(76) / 2147483648.0f);
    EXPECT_EQ(analog->GetChannel(1).fVolumeIndex, 76);
}
