// A video client's samples through the delay lines of a running engine, beside a plain audio
// client of the same streams, on the virtual clock: the family's I/O thread runs both clients
// with their own tasks, and the driver tells them apart by the calling task.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "../engine/EngineFixture.h"
#include "audio/IOAudioFamilyIOThread.h"
#include "clock/MachineClock.h"
#include "engine/AVSyncDelayLine.h"
#include "libkern/KernelTask.h"
#include "libkern/OSContainers.h"
#include "workloop/MachTime.h"

namespace
{
using namespace enginetest;

constexpr UInt32 kCycle = 512;
constexpr UInt32 kBufferFrames = 3072;
constexpr float kUnity = 2147450880.0f / 2147483648.0f; // a channel without a volume control
constexpr UInt32 kRampPeriod = 4096;

// The value a client writes for the absolute output frame: a ramp, exact in a float.
float Ramp(UInt64 absoluteFrame)
{
    return float(absoluteFrame % kRampPeriod + 1) / 8192.0f;
}
// The ramp frame (modulo its period) that a device output value came from.
std::optional<UInt32> RampFrame(float deviceValue)
{
    const double k = std::round(double(deviceValue) / kUnity * 8192.0) - 1.0;
    if (k < 0 || k >= kRampPeriod || std::fabs(deviceValue - Ramp(UInt64(k)) * kUnity) > 1e-6)
        return std::nullopt;
    return UInt32(k);
}
// Signed distance from b to a on the ramp's circle.
int RampDistance(UInt32 a, UInt32 b)
{
    int d = int(a) - int(b);
    if (d > int(kRampPeriod / 2))
        d -= kRampPeriod;
    if (d < -int(kRampPeriod / 2))
        d += kRampPeriod;
    return d;
}

task task_video{501, 1001, false};
task task_audio{501, 1002, false};

class AVSyncClientPathTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        fProgram.SetTime(33554431); // 48 kHz
        fBox->fProgram = &fProgram;
        fBox->fInitialRate = 48000;
        fBox->fVideo = true;
    }
    void TearDown() override
    {
        fIO.reset();
        if (fEngine)
        {
            MachineClock::AutoAdvance run;
            fEngine->MaybeSetVideoTask(0, &task_video);
        }
        EngineTest::TearDown();
        fEngine = nullptr;
        fDevice = nullptr;
        fBox = nullptr;
        fLastOutput = {};
    }
    void Set(const char* property, OSObject* value)
    {
        OSDictionary* entry = OSDictionary::withCapacity(2);
        OSString* name = OSString::withCString(property);
        entry->setObject("Property", name);
        entry->setObject("Value", value);
        OSArray* changes = OSArray::withCapacity(1);
        changes->setObject(entry);
        fEngine->SetPropertiesFromPlugIn(kFakeClient, changes);
        changes->release();
        entry->release();
        name->release();
    }
    void SetFrame1Stamp(UInt32 stamp)
    {
        OSNumber* n = OSNumber::withNumber(stamp, 32);
        Set("VideoFrame1Timestamp", n);
        n->release();
    }
    // Starts the engine with the video task registered and one client per task; the video
    // client writes the ramp on analog 1, the audio client on analog 2.
    void StartClients(bool videoFirst)
    {
        ASSERT_TRUE(MakeEngine());
        {
            MachineClock::AutoAdvance run;
            fEngine->MaybeSetVideoTask(1, &task_video);
            fEngine->SetAudioSyncRunning(true); // the box's clock is locked: later clients mix
        }
        ASSERT_EQ(fEngine->GetVideoClientTask(), &task_video);
        fIO = std::make_unique<IOAudioFamilyIOThread>(fEngine, kCycle);
        auto writer = [this](UInt32 channel, bool record)
        {
            return [this, channel, record](const IOAudioFamilyIOThread::Cycle& c)
            {
                const UInt64 first = UInt64(c.outputLoopCount) * kBufferFrames + c.outputFirstFrame;
                for (UInt32 f = 0; f < c.frames; ++f)
                    c.output[0][f * 8 + channel] = Ramp(first + f);
                if (record)
                    fLastOutput = {first, c.frames};
                if (c.input.size() > 0)
                {
                    fInputs[channel].assign(c.input[0], c.input[0] + size_t(c.frames) * 8);
                    fInputFirst[channel] = c.inputFirstFrame;
                }
            };
        };
        for (bool video : {videoFirst, !videoFirst})
            ASSERT_GE(fIO->AddClient(video ? &task_video : &task_audio, writer(video ? 0 : 1, !video)), 0);
        fIO->Start();
    }
    com_orvo_driver_FWA_UserClient* const kFakeClient =
        reinterpret_cast<com_orvo_driver_FWA_UserClient*>(0x1000);
    FakeProgram fProgram;
    std::unique_ptr<IOAudioFamilyIOThread> fIO;
    std::pair<UInt64, UInt32> fLastOutput{}; // absolute first frame and count of the last cycle
    std::vector<float> fInputs[2];           // last input of the video (0) and audio (1) client
    UInt32 fInputFirst[2] = {};
};

// Video mode 2: the video client's output, through the ring, comes out later by the output
// delay (a time stamp with bit 0 set aligns at once); the audio client's is not delayed. Both
// orders of mixing: the first client stores into the mix, the second adds.
TEST_F(AVSyncClientPathTest, VideoClientOutputIsDelayedAndAudioClientOutputIsNot)
{
    struct Case
    {
        const char* name;
        bool videoFirst;
        UInt32 boxDelay;
        UInt32 expectedDelay;
    };
    const Case cases[] = {
        {.name = "video client stores, delay 50 stays",
         .videoFirst = true,
         .boxDelay = 50,
         .expectedDelay = 50},
        {.name = "video client adds, delay 10 becomes 40",
         .videoFirst = false,
         .boxDelay = 10,
         .expectedDelay = 40},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0])
        {
            TearDown();
            SetUp();
        }
        fBox->fVideoMode = 2;
        fBox->fVideoOutputDelay = c.boxDelay;
        StartClients(c.videoFirst);
        MachineClock::Advance(30 * kMs);
        SetFrame1Stamp(0x1001); // bit 0 set: align on the next mix
        MachineClock::Advance(100 * kMs);
        fIO->Stop();
        com_orvo_driver_FWA_Stream* analog = Stream(kIOAudioStreamDirectionOutput, 1);
        ASSERT_NE(analog, nullptr);
        EXPECT_EQ(analog->GetAVSyncDelayLine()->GetAVSyncOutputState(),
                  UInt32(AVSyncDelayLine::kOutputAligned));

        const auto [first, frames] = fLastOutput;
        ASSERT_GT(frames, 0u);
        for (UInt32 f = 0; f < frames; ++f)
        {
            const UInt32 frame = UInt32((first + f) % kBufferFrames);
            ASSERT_NEAR(fDevice->OutputSample(frame, 1), Ramp(first + f) * kUnity, 1e-6) << frame;
            ASSERT_NEAR(fDevice->OutputSample(frame, 0), Ramp(first + f - c.expectedDelay) * kUnity, 1e-6)
                << frame;
        }
    }
}

// A frame-1 time stamp with bit 0 clear: the first frame the video client wrote after it started
// plays at frame 1's bus time plus the output delay, read through the device's bus time.
TEST_F(AVSyncClientPathTest, FirstVideoFramePlaysAtFrame1TimePlusDelay)
{
    fBox->fVideoMode = 2;
    fBox->fVideoOutputDelay = 50;
    StartClients(true);
    com_orvo_driver_FWA_Stream* analog = Stream(kIOAudioStreamDirectionOutput, 1);
    ASSERT_NE(analog, nullptr);
    AVSyncDelayLine* line = analog->GetAVSyncDelayLine();
    ASSERT_TRUE(line->HasRing());
    MachineClock::Advance(20 * kMs);
    // The video client's first frame is the first one it wrote: the ring frame 0.
    ASSERT_EQ(line->GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputWaiting));

    // Frame 1 lies 60 ms ahead (an even offset: bit 0 clear).
    const uint64_t frame1Uptime = mach_absolute_time() + 60 * kMs;
    const FixedPoint64 frame1 = FakeDevice::BusCycleTimeAt(frame1Uptime);
    const UInt32 cycle = UInt32(frame1.GetIntegerPart());
    const UInt32 offset = UInt32((UInt64(frame1.GetFraction()) * 3072) >> 32) & ~1u;
    SetFrame1Stamp((cycle << 12) | offset);
    // Stop within one device buffer of the target, before the frame there is written again.
    MachineClock::Advance(90 * kMs);
    fIO->Stop();
    EXPECT_EQ(line->GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputAligned));

    // Where the video client's first frame landed in the device buffer, and what the undelayed
    // audio client wrote at that frame: that is the absolute frame that plays at the target.
    ASSERT_FALSE(fDevice->fStartTimes.empty());
    const uint64_t start = fDevice->fStartTimes.back();
    const double targetFrame = double(frame1Uptime - start) * 48000.0 / 1e9 + 50.0;
    std::optional<UInt32> firstVideoFrame;
    for (UInt32 frame = 0; frame < kBufferFrames && !firstVideoFrame; ++frame)
        if (fDevice->OutputSample(frame, 0) != 0.0f &&
            fDevice->OutputSample(frame == 0 ? kBufferFrames - 1 : frame - 1, 0) == 0.0f)
            firstVideoFrame = frame;
    ASSERT_TRUE(firstVideoFrame.has_value()) << "no video output in the device buffer";
    const std::optional<UInt32> atFrame = RampFrame(fDevice->OutputSample(*firstVideoFrame, 1));
    ASSERT_TRUE(atFrame.has_value());
    EXPECT_LE(std::abs(RampDistance(*atFrame, UInt32(std::lround(targetFrame)) % kRampPeriod)), 2)
        << "first video frame plays at " << *atFrame << ", target " << targetFrame;
}

// Video mode 1: once a sync pattern is armed, the video client's input is the pattern (every
// channel of a frame one word, the words in turn across calls), while the audio client of the
// same stream reads the interface's input.
TEST_F(AVSyncClientPathTest, VideoClientInputGetsThePatternAndAudioClientInputDoesNot)
{
    fBox->fVideoMode = 1;
    fBox->fVideoInputDelay = 30;
    StartClients(true);
    const UInt32 words[3] = {0x3F800000, 0x40000000, 0x40400000}; // 1.0, 2.0, 3.0
    OSData* pattern = OSData::withBytes(words, sizeof words);
    Set("SetInsertAVSyncPattern", pattern);
    pattern->release();
    MachineClock::Advance(60 * kMs);
    fIO->Stop();

    const std::vector<float>& video = fInputs[0];
    const std::vector<float>& audio = fInputs[1];
    ASSERT_EQ(video.size(), size_t(kCycle) * 8);
    ASSERT_EQ(audio.size(), size_t(kCycle) * 8);
    // The first frame's word fixes the phase; every later frame takes the next word.
    UInt32 phase = 3;
    for (UInt32 k = 0; k < 3; ++k)
        if (std::memcmp(&video[0], &words[k], 4) == 0)
            phase = k;
    ASSERT_LT(phase, 3u) << "first frame holds no pattern word: " << video[0];
    for (UInt32 f = 0; f < kCycle; ++f)
        for (UInt32 ch = 0; ch < 8; ++ch)
        {
            ASSERT_EQ(std::memcmp(&video[f * 8 + ch], &words[(phase + f) % 3], 4), 0) << f << " " << ch;
            ASSERT_EQ(audio[f * 8 + ch], FakeDevice::InputSample((fInputFirst[1] + f) % kBufferFrames, ch))
                << f << " " << ch;
        }
}
} // namespace
