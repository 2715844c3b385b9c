/*
 * Tests a pitch-detecting stereo kernel by feeding it synthetic signals and reading back its
 * state. Pair builds left and right signals and passes them on in short blocks, each with an
 * offset into the same two arrays; the kernel mixes the enabled channels into its work buffer, and
 * the gate and period estimate follow from there. The first tests cover the buffer itself: its
 * allocation, its content and the block lengths accepted. The later ones run up to a second of
 * signal per step, because an estimate builds up over many blocks, and then change channels, flags
 * or rate on a kernel that already has one.
 */
#include "analysis/TunerKernel.h"

#include "Utilities/OrvoElectricFence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace
{

using Flags = TunerKernel::Array<bool, 2>;

// Counts the resets that reach the implementation through the virtual table.
class CountingKernel : public StereoKernel
{
public:
    using StereoKernel::StereoKernel;
    // Counts first and then forwards to the base, which does the actual clearing; without the
    // forward, the checks for a vanished signal after a reset would fail.
    void SubKernelReset() override
    {
        ++fResets;
        StereoKernel::SubKernelReset();
    }
    // Initialised after the base constructor has run, so a reset made during construction is not
    // in the count. Tests compare against a value read beforehand instead of assuming 0.
    int fResets = 0;
};

// A stereo pair of test signals fed in blocks of 64 frames, as the analysis hub feeds it.
struct Pair
{
    // Both must have the same length: Feed takes the number of frames from the left one alone.
    std::vector<float> left, right;

    // The phase starts at 0, so the first sample is 0. A negative gain inverts a channel, which is
    // how a pair that cancels is made.
    static Pair Tone(double rate, double hz, size_t frames, double leftGain = 0.2, double rightGain = 0.2)
    {
        Pair p;
        for (size_t i = 0; i < frames; ++i)
        {
            const double s = std::sin(2 * std::numbers::pi * hz * double(i) / rate);
            p.left.push_back(float(leftGain * s));
            p.right.push_back(float(rightGain * s));
        }
        return p;
    }
    // A linear congruential generator with a fixed seed, so each run gets the same samples. The
    // unsigned product wraps modulo 2^32, and reading it as signed and dividing by 2^31 gives
    // values from -0.3 to 0.3. Both channels are equal, so their sum does not cancel.
    static Pair Noise(size_t frames)
    {
        Pair p;
        uint32_t seed = 12345;
        for (size_t i = 0; i < frames; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            p.left.push_back(float(int32_t(seed) / 2147483648.0 * 0.3));
        }
        p.right = p.left;
        return p;
    }
    void Feed(TunerKernel& kernel, Flags flags = {false, false})
    {
        // The pointers stay at the start of the signals; only the offset passed with each block
        // moves.
        float* channels[2] = {left.data(), right.data()};
        // The last block may be shorter: 44100 frames make 689 blocks of 64 and one of 4.
        for (size_t at = 0; at < left.size(); at += 64)
            kernel.Process(channels, std::min<size_t>(64, left.size() - at), at, flags);
    }
};

TEST(StereoKernel, NewKernelHasNoSignalAndAWorkBuffer)
{
    const StereoKernel kernel(48000, 1024);
    EXPECT_FALSE(kernel.SignalPresent());
    EXPECT_FALSE(kernel.PulseTrainDetected());
    EXPECT_EQ(kernel.GetPeriodInSamples(), 0.0);
    EXPECT_FALSE(kernel.IsConfused());
    EXPECT_FALSE(kernel.IsProcessingNoise());
    EXPECT_EQ(kernel.fReferenceFrequency, 440.0f);
    EXPECT_EQ(kernel.fSampleRate, 48000.0f);
    EXPECT_EQ(kernel.GetBlockSize(), 1024);
    EXPECT_EQ(kernel.GetProcessEnable(), (Flags{true, true}));
    EXPECT_NE(kernel.GetWorkBuffer().fSamples, nullptr);
    EXPECT_EQ(kernel.GetWorkBuffer().fLength, 1024);
    EXPECT_TRUE(kernel.GetWorkBuffer().fFromPages) << "4096 bytes come from the page allocator";
}

// Below 2048 bytes the work buffer is a heap array; from 2048 bytes on, whole pages.
TEST(StereoKernel, WorkBufferComesFromTheHeapOrFromWholePages)
{
    // Read at run time, because the expected byte counts below must hold for whatever page size
    // the machine has.
    const unsigned long page = OrvoElectricFence::OrvoEFPageSize();
    struct Case
    {
        long size;
        bool allocated, fromPages;
        unsigned long bytes;
    };
    // Sizes are in floats, bytes in multiples of 4: 511 floats are 2044 bytes and stay on the
    // heap, 512 are 2048 and go to pages. The page counts round up: with pages of 4096, (2048 +
    // 4095) / 4096 is 1 page and (4100 + 4095) / 4096 is 2. Zero, negative and too large sizes
    // leave no buffer.
    const Case cases[] = {
        {.size = 1, .allocated = true, .fromPages = false, .bytes = 4},
        {.size = 511, .allocated = true, .fromPages = false, .bytes = 2044},
        {.size = 512, .allocated = true, .fromPages = true, .bytes = (2048 + page - 1) / page * page},
        {.size = 1024, .allocated = true, .fromPages = true, .bytes = (4096 + page - 1) / page * page},
        {.size = 1025, .allocated = true, .fromPages = true, .bytes = (4100 + page - 1) / page * page},
        {.size = 0, .allocated = false, .fromPages = false, .bytes = 0},
        {.size = -5, .allocated = false, .fromPages = false, .bytes = 0},
        {.size = TunerKernel::kMaxBlockSize + 1, .allocated = false, .fromPages = false, .bytes = 0},
    };
    // Checks the rounding formula itself against plain numbers, which hold for this page size
    // only.
    if (page == 4096)
    {
        EXPECT_EQ(cases[2].bytes, 4096u);
        EXPECT_EQ(cases[4].bytes, 8192u) << "1025 floats take two pages";
    }
    // Kept through all cases, so each resize starts from the previous case's buffer: heap to heap,
    // heap to pages, pages to pages, pages to none, and none to none.
    StereoKernel resized(44100, 64);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        // Each size is reached both by construction and by resizing, and both ways must give the
        // same buffer. The loop owns the new kernel and deletes it below; the resized one lives on
        // the stack.
        for (StereoKernel* kernel : {new StereoKernel(44100, c.size), &resized})
        {
            if (kernel == &resized)
                resized.SetBufferSize(c.size);
            StereoKernel::WorkBuffer const& b = kernel->GetWorkBuffer();
            EXPECT_EQ(b.fSamples != nullptr, c.allocated);
            EXPECT_EQ(b.fFromPages, c.fromPages);
            EXPECT_EQ(b.fAllocatedBytes, c.bytes);
            EXPECT_EQ(b.fLength, c.allocated ? c.size : 0);
            // A refused size has length 0, so the null pointer is not read here.
            for (long i = 0; i < b.fLength; ++i)
                ASSERT_EQ(b.fSamples[i], 0.0f) << "a new buffer is zeroed";
            if (kernel != &resized)
                delete kernel;
        }
    }
}

// Which samples reach the work buffer for each choice of channels, read from the block's offset.
TEST(StereoKernel, WorkBufferHoldsTheSumOrTheEnabledChannel)
{
    struct Case
    {
        Flags enables;
        std::vector<float> expected;
    };
    // The two leading nines lie before the offset of 2 used below and would show up in the result
    // if the offset were ignored.
    const std::vector<float> left = {9, 9, 0.5f, -0.25f, 1}, right = {9, 9, -0.5f, 0.75f, 2};
    const Case cases[] = {
        {.enables = {true, true}, .expected = {0, 0.5f, 3}},
        {.enables = {true, false}, .expected = {0.5f, -0.25f, 1}},
        {.enables = {false, true}, .expected = {-0.5f, 0.75f, 2}},
        {.enables = {false, false}, .expected = {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.enables[0] << c.enables[1]);
        StereoKernel kernel(44100, 8);
        // Fills the buffer with a value that no case expects, so samples the kernel leaves alone
        // can be told from those it writes.
        std::fill(kernel.GetWorkBuffer().fSamples, kernel.GetWorkBuffer().fSamples + 8, 7.0f);
        Flags enables = c.enables, flags = {false, false};
        kernel.SetProcessEnable(enables);
        std::vector<float> l = left, r = right;
        float* channels[2] = {l.data(), r.data()};
        // Three frames from offset 2. With both channels enabled the sums are 0.5 - 0.5 = 0, -0.25
        // + 0.75 = 0.5 and 1 + 2 = 3.
        kernel.Process(channels, 3, 2, flags);
        const float* work = kernel.GetWorkBuffer().fSamples;
        EXPECT_EQ(std::vector<float>(work, work + 3), c.expected);
        const bool neither = !c.enables[0] && !c.enables[1];
        // Index 7 lies beyond the three frames, so it tells a write of the block's length from a
        // clearing of the whole buffer.
        EXPECT_EQ(work[7], neither ? 0.0f : 7.0f) << "only silence clears the whole buffer";
        // Holds even with both channels disabled: the flag says that a block was processed, not
        // that it was loud.
        EXPECT_TRUE(kernel.SignalPresent());
        EXPECT_EQ(l, left) << "the input is not modified";
        EXPECT_EQ(r, right);
    }
    // A left channel of x and a right channel of −x cancel.
    StereoKernel kernel(44100, 1024);
    // Opposite gains give samples that are exact negatives of each other, so the sum is exactly 0
    // and can be compared without a tolerance.
    Pair p = Pair::Tone(44100, 440, 512, 0.5, -0.5);
    p.Feed(kernel);
    const float* work = kernel.GetWorkBuffer().fSamples;
    EXPECT_EQ(std::vector<float>(work, work + 64), std::vector<float>(64, 0.0f));
    EXPECT_FALSE(kernel.GetState().fGate.fOpen);
}

// Blocks of the block size or more are ignored; blocks of no frames only mark a signal present.
TEST(StereoKernel, BlocksMustBeShorterThanTheBlockSize)
{
    struct Case
    {
        long blockSize;
        unsigned long frames;
        bool analysed;
    };
    // The limit is strict: 1023 frames fit a block size of 1024, and 1024 do not. A block size of
    // 0 refuses even an empty block, since 0 is not less than 0.
    const Case cases[] = {
        {.blockSize = 1024, .frames = 1024, .analysed = false},
        {.blockSize = 1024, .frames = 5000, .analysed = false},
        {.blockSize = 1024, .frames = 1023, .analysed = true},
        {.blockSize = 1024, .frames = 0, .analysed = true},
        {.blockSize = 0, .frames = 0, .analysed = false},
    };
    std::vector<float> samples(5000, 0.25f);
    float* channels[2] = {samples.data(), samples.data()};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, block size " << c.blockSize);
        StereoKernel kernel(44100, c.blockSize);
        Flags flags = {false, false};
        kernel.Process(channels, c.frames, 0, flags);
        EXPECT_EQ(kernel.SignalPresent(), c.analysed);
        // The constant 0.25 is loud enough to open the gate at once, but a block of no frames has
        // no sample that could do so.
        EXPECT_EQ(kernel.GetState().fGate.fOpen, c.analysed && c.frames > 0);
    }
}

// A tone fed as the hub feeds it is found with its period, and the pane's frequency follows.
TEST(StereoKernel, DetectsTheToneOfTheEnabledChannels)
{
    struct Case
    {
        float rate;
        double hz;
        Flags enables;
        double leftGain, rightGain;
    };
    // The periods to find are about 100.2, 326.9, 145.6 and 192 samples. Where one channel is
    // disabled its gain is 0; the last case mixes two very different levels.
    const Case cases[] = {
        {.rate = 44100, .hz = 440, .enables = {true, true}, .leftGain = 0.2, .rightGain = 0.2},
        {.rate = 48000, .hz = 146.83, .enables = {true, false}, .leftGain = 0.2, .rightGain = 0},
        {.rate = 96000, .hz = 659.26, .enables = {false, true}, .leftGain = 0, .rightGain = 0.1},
        {.rate = 192000, .hz = 1000, .enables = {true, true}, .leftGain = 0.01, .rightGain = 0.2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate);
        StereoKernel kernel(c.rate, 1024);
        Flags enables = c.enables;
        kernel.SetProcessEnable(enables);
        Pair::Tone(c.rate, c.hz, size_t(c.rate), c.leftGain, c.rightGain).Feed(kernel);
        EXPECT_TRUE(kernel.SignalPresent());
        ASSERT_TRUE(kernel.PulseTrainDetected());
        EXPECT_FALSE(kernel.IsConfused());
        EXPECT_FALSE(kernel.IsProcessingNoise());
        // The period is turned back into a frequency and may be off by 0.2 percent, which is 0.88
        // Hz at 440 Hz.
        EXPECT_NEAR(kernel.fSampleRate / kernel.GetPeriodInSamples(), c.hz, c.hz * 0.002);
        EXPECT_GE(kernel.GetGamma(), 1.0);
        EXPECT_LE(kernel.GetGamma(), 16.0);
    }
}

// Noise opens the gate but forms no pattern; silence of both channels disabled closes the gate
// and clears the estimator while the signal stays present.
TEST(StereoKernel, NoiseAndDisabledChannels)
{
    StereoKernel kernel(44100, 1024);
    Pair::Noise(44100).Feed(kernel);
    EXPECT_TRUE(kernel.IsProcessingNoise());
    EXPECT_FALSE(kernel.PulseTrainDetected());

    // The same kernel goes from noise to a tone without a reset, and must lock on regardless. The
    // estimate made here is what the disabled channels have to clear.
    Pair::Tone(44100, 440, 44100).Feed(kernel);
    ASSERT_TRUE(kernel.PulseTrainDetected());
    Flags none = {false, false};
    kernel.SetProcessEnable(none);
    // The input is still a tone, but with no channel enabled the work buffer holds zeros. 4410
    // frames are 100 ms, which outlasts the time the gate stays open after the last loud sample.
    Pair::Tone(44100, 440, 4410).Feed(kernel);
    EXPECT_FALSE(kernel.GetState().fGate.fOpen);
    EXPECT_FALSE(kernel.PulseTrainDetected());
    EXPECT_FALSE(kernel.IsProcessingNoise());
    EXPECT_TRUE(kernel.SignalPresent());
}

// Flags set for both channels skip the block and reset the state once.
TEST(StereoKernel, BothFlagsSetResetOnceAndSkip)
{
    CountingKernel kernel(44100, 1024);
    Pair p = Pair::Tone(44100, 440, 44100);
    // Gives the kernel a signal and an estimate first, so that the reset has something to clear.
    p.Feed(kernel);
    ASSERT_TRUE(kernel.PulseTrainDetected());
    const int resets = kernel.fResets;
    Flags both = {true, true};
    float* channels[2] = {p.left.data(), p.right.data()};
    kernel.Process(channels, 64, 0, both);
    EXPECT_EQ(kernel.fResets, resets + 1);
    EXPECT_FALSE(kernel.SignalPresent());
    EXPECT_FALSE(kernel.PulseTrainDetected());
    kernel.Process(channels, 64, 0, both);
    EXPECT_EQ(kernel.fResets, resets + 1) << "the second block changes nothing";
    // The kernel leaves the caller's flags set, so it has to remember by itself that the reset is
    // done.
    EXPECT_EQ(both, (Flags{true, true}));
    EXPECT_FALSE(kernel.GetState().fGate.fOpen);
}

// The window's rate change: offline, new rate, reset, online. Offline the kernel has no work buffer
// and skips every block.
TEST(StereoKernel, OfflineKernelSkipsBlocksAndARateChangeFindsTheNewPeriod)
{
    CountingKernel kernel(44100, 1024);
    Pair::Tone(44100, 440, 22050).Feed(kernel);
    ASSERT_TRUE(kernel.PulseTrainDetected());
    kernel.GoOffline();
    EXPECT_EQ(kernel.GetWorkBuffer().fSamples, nullptr);
    EXPECT_EQ(kernel.GetWorkBuffer().fAllocatedBytes, 0u);
    EXPECT_FALSE(kernel.SignalPresent());
    // All 75 blocks arrive while the kernel is offline and must leave no trace.
    Pair::Tone(48000, 440, 4800).Feed(kernel);
    EXPECT_FALSE(kernel.SignalPresent()) << "no block is analysed without a work buffer";
    kernel.SetSampleRate(48000);
    kernel.Reset();
    kernel.GoOnline();
    ASSERT_NE(kernel.GetWorkBuffer().fSamples, nullptr);
    EXPECT_FALSE(kernel.SignalPresent());
    Pair::Tone(48000, 440, 48000).Feed(kernel);
    ASSERT_TRUE(kernel.PulseTrainDetected());
    // The new period is about 109.1 samples, while the old rate would give 100.2, so the tolerance
    // of 0.2 tells the two apart.
    EXPECT_NEAR(kernel.GetPeriodInSamples(), 48000 / 440.0, 0.2);

    // Without any samples for an enabled channel the block is skipped too.
    StereoKernel empty(44100, 1024);
    Flags flags = {false, false};
    empty.Process(nullptr, 64, 0, flags);
    // Here the array of channels exists but its entries are null; the call above had no array at
    // all.
    float* missingRight[2] = {nullptr, nullptr};
    empty.Process(missingRight, 64, 0, flags);
    EXPECT_FALSE(empty.SignalPresent());
}

// A rate of 0 or not a number is taken as 44100 Hz for the chain and for the pane's frequency.
TEST(StereoKernel, UnusableRateFallsBackToFortyFourPointOneKilohertz)
{
    for (float rate :
         {0.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f, std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(rate);
        StereoKernel kernel(rate, 1024);
        EXPECT_EQ(kernel.fSampleRate, 44100.0f);
        // Generated at the fallback rate, so the frequency comes out as 440 Hz only if the chain
        // was really built for 44100 Hz.
        Pair::Tone(44100, 440, 44100).Feed(kernel);
        ASSERT_TRUE(kernel.PulseTrainDetected());
        EXPECT_TRUE(std::isfinite(kernel.GetPeriodInSamples()));
        EXPECT_NEAR(kernel.fSampleRate / kernel.GetPeriodInSamples(), 440, 1);
        // Moves away from the fallback first, so the next call has to set 44100 again and cannot
        // pass by leaving the rate as it was.
        kernel.SetSampleRate(48000);
        kernel.SetSampleRate(rate);
        EXPECT_EQ(kernel.fSampleRate, 44100.0f);
    }
}

} // namespace
