#include "AudioFamilyFixture.h"

#include <cmath>
#include <algorithm>
#include <map>

#include "audio/IOAudioFamilyIOThread.h"

using namespace audiotest;

namespace
{
using Lines = std::vector<std::string>;

// Writes the same value into every frame of channel 0 and of channel 1 of the output stream.
IOAudioFamilyIOThread::IOProc Constant(float ch0, float ch1)
{
    return [=](const IOAudioFamilyIOThread::Cycle& c)
    {
        for (size_t s = 0; s < c.output.size(); ++s)
            for (UInt32 f = 0; f < c.frames; ++f)
            {
                c.output[s][f * c.outputChannels[s]] = ch0;
                c.output[s][f * c.outputChannels[s] + 1] = ch1;
            }
    };
}
} // namespace

using IOThreadTest = AudioFamilyTest;

// Two clients on the virtual clock: per cycle both read input, then the first client's output is
// stored into the mix buffer and clipped by the engine at once (it waits for no other client),
// and the second's added and the sum clipped again.
TEST_F(IOThreadTest, TwoClientsAreMixedThenClippedInTheFamilysOrder)
{
    IOAudioFamilyIOThread io(fEngine, 120);
    ASSERT_GE(io.AddClient(kernel_task, Constant(0.7f, 0.2f)), 0);
    ASSERT_GE(io.AddClient(kernel_task, Constant(0.6f, -0.5f)), 0);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    fLog.Take();
    io.Start();
    MachineClock::Advance(20 * kMs);
    io.Stop();

    // 120 frames every 2.5 ms: the first cycle waits for frame 120, then one every 2.5 ms.
    EXPECT_EQ(io.CyclesRun(), 8u);
    Lines expected;
    for (UInt32 k = 0; k < 8; ++k)
    {
        const std::string in = std::to_string((k * 120) % kFrames) + "+120";
        expected.insert(expected.end(), {"read " + in, "read " + in});
        // The output range, split where it crosses the buffer's end.
        Lines segments;
        for (UInt32 a = k * 120 + 168, left = 120; left;)
        {
            const UInt32 first = a % kFrames, n = std::min(left, kFrames - first);
            segments.push_back(std::to_string(first) + "+" + std::to_string(n));
            a += n;
            left -= n;
        }
        for (const char* what : {"store ", "clip ", "add ", "clip "})
            for (const std::string& p : segments)
                expected.push_back(what + p);
    }
    EXPECT_EQ(fLog.Take(), expected);
    // Frames written by both: 0.7 + 0.6 clipped to 1, 0.2 - 0.5 = -0.3.
    for (UInt32 f = 168; f < 168 + 8 * 120; ++f)
    {
        const UInt32 i = (f % kFrames) * kChannels;
        EXPECT_FLOAT_EQ(fEngine->fOutHw[i], 1.0f) << f;
        EXPECT_NEAR(fEngine->fOutHw[i + 1], -0.3f, 1e-6) << f;
    }
}

// A cycle size that does not divide the buffer: requests that cross the buffer's end are split
// by the family (clip) or by the stream (input), and the client still sees contiguous frames.
TEST_F(IOThreadTest, RangesAcrossTheBufferEndAreSplit)
{
    std::map<UInt32, std::vector<float>> seen; // input first frame -> samples read
    IOAudioFamilyIOThread io(fEngine, 192);
    ASSERT_GE(io.AddClient(kernel_task,
                           [&](const IOAudioFamilyIOThread::Cycle& c)
                           {
                               ASSERT_EQ(c.input.size(), 1u);
                               seen[c.inputFirstFrame].assign(c.input[0], c.input[0] + c.frames * kChannels);
                               Constant(0.25f, -0.25f)(c);
                           }),
              0);
    fLog.Take();
    io.Start();
    MachineClock::Advance(30 * kMs);
    io.Stop();

    ASSERT_GE(seen.size(), 5u);
    for (const auto& [first, samples] : seen)
        for (UInt32 f = 0; f < 192; ++f)
            for (UInt32 ch = 0; ch < kChannels; ++ch)
                ASSERT_FLOAT_EQ(samples[f * kChannels + ch],
                                fEngine->fInHw[((first + f) % kFrames) * kChannels + ch])
                    << first << " " << f;
    bool splitClip = false;
    for (const std::string& line : fLog.Take())
        splitClip = splitClip || line.rfind("clip 0+", 0) == 0;
    EXPECT_TRUE(splitClip);
    for (UInt32 f = 0; f < kFrames; ++f)
        EXPECT_FLOAT_EQ(fEngine->fOutHw[f * kChannels], 0.25f) << f;
}

// After a pause and resume, the audio client's next I/O starts the engine again.
TEST_F(IOThreadTest, ResumedEngineRestartsForItsAudioClients)
{
    IOAudioFamilyIOThread io(fEngine, 120);
    ASSERT_GE(io.AddClient(kernel_task, Constant(0.1f, 0.1f)), 0);
    io.Start();
    MachineClock::Advance(5 * kMs);
    fEngine->pauseAudioEngine();
    const UInt64 before = io.CyclesRun();
    MachineClock::Advance(5 * kMs);
    EXPECT_EQ(io.CyclesRun(), before); // no I/O while paused
    fEngine->resumeAudioEngine();
    MachineClock::Advance(10 * kMs);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    EXPECT_GT(io.CyclesRun(), before);
    io.RemoveClient(0);
    EXPECT_EQ(fEngine->getNumActiveUserClients(), 0u);
    io.Stop();
}
