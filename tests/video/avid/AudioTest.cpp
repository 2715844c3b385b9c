// The card's audio between the device's streams and the host's buffers: when delivery starts (the
// buffer holding the start time, from its exact sample), the position, the stream mapping with
// swapped banks, frames the host over-claims, a stop asked for from inside the host's processing,
// meters, and the passthrough matrix sent to the card's mixer.
#include "AudioTestSupport.h"
#include "StreamingTestSupport.h"

using namespace AvidPlugIn;
using avidtest::RecordingAudioCallbacks;
using avidtest::ScriptedAudio;
using avidtest::StampAt;
using avidtest::StreamBuffers;

namespace
{
constexpr uint64_t kAudioTestStampHost = 5'000'000'000;
// Host time (ns) of n samples at 48 kHz, rounded up so that it converts back to n.
uint64_t AudioTestNsOfSamples(int64_t n)
{
    return static_cast<uint64_t>((n * 1'000'000'000 + (n >= 0 ? 47'999 : 0)) / 48'000);
}

class OpenIOAudioTest : public avidtest::LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        ASSERT_TRUE(fCard.Open());
        fAudio = std::make_unique<ScriptedAudio>(fCard.device.get());
        fHost = new RecordingAudioCallbacks;
        fAudio->SetCallbacks(fHost);
    }
    void TearDown() override
    {
        fAudio.reset();
        fHost->Release();
        LogFixture::TearDown();
    }

    avidtest::SimulatedPCICard fCard;
    std::unique_ptr<ScriptedAudio> fAudio;
    RecordingAudioCallbacks* fHost = nullptr;
};

TEST_F(OpenIOAudioTest, DeliveryBeginsWithTheBufferThatHoldsTheStartTimeAtItsExactSample)
{
    struct Case
    {
        const char* name;
        int64_t startSamples; // from the first cycle's first sample; none: start at once
        bool atOnce;
        int firstCycle;  // the cycle (of 8 frames) that delivers first
        uint32_t offset; // its first delivered frame
    } cases[] = {
        {"at once", 0, true, 0, 0},
        {"in the first buffer", 3, false, 0, 3},
        {"in the second buffer", 10, false, 1, 2},
        {"on the second buffer's first sample", 8, false, 1, 0},
        {"already past", -48, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fAudio = std::make_unique<ScriptedAudio>(fCard.device.get());
        fHost->playAsked.clear();
        fAudio->SetCallbacks(fHost);
        fAudio->EnablePlayback(2);
        const uint64_t start = c.atOnce ? 0 : kAudioTestStampHost + AudioTestNsOfSamples(c.startSamples);
        ASSERT_EQ(fAudio->StartAudio(start), ACF_OK);
        EXPECT_EQ(fAudio->hookStarts, 1);
        int delivered = -1;
        for (int cycle = 0; cycle < 3 && delivered < 0; ++cycle)
        {
            StreamBuffers out(1, 2, 8);
            const AudioTimeStamp t =
                StampAt(8.0 * cycle, kAudioTestStampHost + AudioTestNsOfSamples(8 * cycle));
            fAudio->Cycle(nullptr, nullptr, out.list, &t);
            if (fHost->playAsked.empty())
                continue;
            delivered = cycle;
            EXPECT_EQ(fHost->playAsked.back(), 8 - c.offset);
            for (uint32_t f = 0; f < 8; ++f)
            {
                SCOPED_TRACE(f);
                EXPECT_EQ(out.Word(0, f, 1), f < c.offset ? 0u : (2u << 16 | (f - c.offset)));
            }
        }
        EXPECT_EQ(delivered, c.firstCycle);
    }
}

TEST_F(OpenIOAudioTest, PositionIsZeroUntilTheStartSampleIsKnownAndThenAtLeastOne)
{
    fAudio->EnablePlayback(2);
    ASSERT_EQ(fAudio->StartAudio(kAudioTestStampHost + AudioTestNsOfSamples(4)), ACF_OK);
    EXPECT_EQ(fAudio->GetPosition(), 0u);
    StreamBuffers out(1, 2, 8);
    const AudioTimeStamp t = StampAt(1000, kAudioTestStampHost);
    fAudio->Cycle(nullptr, nullptr, out.list, &t);
    struct Case
    {
        int64_t samplesAfterStart;
        uint64_t position;
    } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {480, 480}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.samplesAfterStart);
        fAudio->clock = kAudioTestStampHost + AudioTestNsOfSamples(4 + c.samplesAfterStart);
        EXPECT_EQ(fAudio->GetPosition(), c.position);
    }
    ASSERT_EQ(fAudio->StopAudio(), ACF_OK);
    EXPECT_EQ(fAudio->GetPosition(), 0u);
}

TEST_F(OpenIOAudioTest, SwappedBanksTakeTwoStreamsTheOtherWayRound)
{
    struct Case
    {
        const char* name;
        bool swapped;
        uint32_t firstStreamFrom; // the host channel (from 1) the first stream's channel 1 carries
    } cases[] = {{"banks in order", false, 1}, {"banks swapped", true, 9}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fCard.device->inputsSwapped = c.swapped;
        fCard.device->outputsSwapped = c.swapped;
        fAudio = std::make_unique<ScriptedAudio>(fCard.device.get());
        fHost->channels = fHost->recordChannels = 16;
        fAudio->SetCallbacks(fHost);
        fAudio->EnablePlayback(16);
        fAudio->EnableCapture(16);
        ASSERT_EQ(fAudio->StartAudio(0), ACF_OK);
        StreamBuffers in(2, 8, 8), out(2, 8, 8);
        for (uint32_t s = 0; s < 2; ++s)
            for (uint32_t ch = 0; ch < 8; ++ch)
                in.SetWord(s, 0, ch, 100 * (s + 1) + ch);
        const AudioTimeStamp t = StampAt(0, kAudioTestStampHost);
        fAudio->Cycle(in.list, &t, out.list, &t);
        // Playback: host channels 1-8 go to the second stream when swapped.
        EXPECT_EQ(out.Word(0, 0, 0) >> 16, c.firstStreamFrom);
        EXPECT_EQ(out.Word(1, 0, 0) >> 16, c.swapped ? 1u : 9u);
        // Capture: the second stream gives host channels 1-8 when swapped.
        ASSERT_EQ(fHost->recorded.size(), 8u * 16);
        EXPECT_EQ(fHost->recorded[0], c.swapped ? 200u : 100u);
        EXPECT_EQ(fHost->recorded[8], c.swapped ? 100u : 200u);
        EXPECT_EQ(fHost->recordAsked, std::vector<uint32_t>{8});
        fHost->recordAsked.clear();
    }
}

TEST_F(OpenIOAudioTest, FramesTheHostClaimsBeyondWhatWasAskedAreNotCopied)
{
    fHost->claim = 1000;
    fAudio->EnablePlayback(2);
    ASSERT_EQ(fAudio->StartAudio(kAudioTestStampHost + AudioTestNsOfSamples(4)), ACF_OK);
    // The device's stream holds more frames than the cycle's buffer.
    StreamBuffers out(1, 2, 64);
    const AudioTimeStamp t = StampAt(0, kAudioTestStampHost);
    fAudio->Cycle(nullptr, nullptr, out.list, &t);
    ASSERT_EQ(fHost->playAsked, std::vector<uint32_t>{4});
    for (uint32_t f = 0; f < 64; ++f)
    {
        SCOPED_TRACE(f);
        EXPECT_EQ(out.Word(0, f, 0), f >= 4 && f < 8 ? (1u << 16 | (f - 4)) : 0u);
    }
    // The playback meters get the frames given; then the capture meters (capture runs for the
    // start's time stamps) the cycle's.
    EXPECT_EQ(fHost->meterFrames, (std::vector<uint32_t>{4, 4}));
}

TEST_F(OpenIOAudioTest, AStopFromTheHostsProcessingReturnsAtOnceAndTheCallbacksStopShortlyAfter)
{
    fAudio->EnablePlayback(2);
    ASSERT_EQ(fAudio->StartAudio(0), ACF_OK);
    std::atomic<bool> returned{false};
    fHost->onPlay = [&]
    {
        EXPECT_EQ(fAudio->StopCallbacks(), ACF_OK);
        returned = true;
    };
    std::thread io(
        [&]
        {
            StreamBuffers out(1, 2, 8);
            const AudioTimeStamp t = StampAt(0, kAudioTestStampHost);
            fAudio->Cycle(nullptr, nullptr, out.list, &t);
            // Stop pending: nothing was given to the streams.
            EXPECT_EQ(out.Word(0, 0, 0), 0u);
        });
    io.join();
    EXPECT_TRUE(returned);
    ASSERT_TRUE(avidtest::WaitFor([&] { return fAudio->hookStops.load() == 1; }, "the device's IO to stop"));
    // A new start waits for the stop to be carried out, then starts the device again.
    ASSERT_EQ(fAudio->StartCallbacks(false), ACF_OK);
    EXPECT_EQ(fAudio->hookStarts, 2);
    EXPECT_TRUE(fLog->entries.empty());
}

// The device's stop waits for the running cycle; that cycle may need the audio lock (here the host
// asks for the position from its processing), so the stop does not hold it meanwhile.
TEST_F(OpenIOAudioTest, AStopWaitsForTheRunningCycleWithoutHoldingTheLockTheCycleNeeds)
{
    fAudio->EnablePlayback(2);
    ASSERT_EQ(fAudio->StartAudio(0), ACF_OK);
    std::atomic<bool> inProcess{false};
    fHost->onPlay = [&]
    {
        inProcess = true;
        avidtest::WaitFor([&] { return fAudio->inStopHook.load(); }, "the stop to wait for the device");
        fAudio->GetPosition();
    };
    std::thread io(
        [&]
        {
            StreamBuffers out(1, 2, 8);
            const AudioTimeStamp t = StampAt(0, kAudioTestStampHost);
            fAudio->Cycle(nullptr, nullptr, out.list, &t);
        });
    ASSERT_TRUE(avidtest::WaitFor([&] { return inProcess.load(); }, "the host's processing"));
    EXPECT_EQ(fAudio->StopCallbacks(), ACF_OK);
    io.join();
    EXPECT_EQ(fAudio->hookStops, 1);
}

TEST_F(OpenIOAudioTest, MetersAreSixteenZerosBeforeCallbacksRunAndTheHostsWhileTheyDo)
{
    uint32_t in[16], out[16];
    std::fill(std::begin(in), std::end(in), 0xFFFFFFFFu);
    std::fill(std::begin(out), std::end(out), 0xFFFFFFFFu);
    fAudio->GetMeters(in, out);
    EXPECT_EQ(std::vector<uint32_t>(in, in + 16), std::vector<uint32_t>(16, 0));
    EXPECT_EQ(std::vector<uint32_t>(out, out + 16), std::vector<uint32_t>(16, 0));

    fAudio->EnablePlayback(2);
    fAudio->EnableCapture(4);
    fHost->recordChannels = 4;
    ASSERT_EQ(fAudio->StartAudio(0), ACF_OK);
    StreamBuffers streamsIn(2, 2, 8), streamsOut(1, 2, 8);
    const AudioTimeStamp t = StampAt(0, kAudioTestStampHost);
    fAudio->Cycle(streamsIn.list, &t, streamsOut.list, &t);
    fAudio->GetMeters(in, out);
    EXPECT_EQ(std::vector<uint32_t>(in, in + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint32_t>(out, out + 2), (std::vector<uint32_t>{1, 2}));
}

// A start forces capture on for its time stamps with all the driver's inputs, which may be more
// than the host's 16 meter words.
TEST_F(OpenIOAudioTest, MetersNeverGoBeyondTheHostsSixteenWords)
{
    fAudio->driverInputs = 24;
    fAudio->EnablePlayback(2);
    ASSERT_EQ(fAudio->StartAudio(0), ACF_OK);
    fHost->recordChannels = 24;
    StreamBuffers in(12, 2, 8), out(1, 2, 8);
    const AudioTimeStamp t = StampAt(0, kAudioTestStampHost);
    fAudio->Cycle(in.list, &t, out.list, &t);
    std::vector<uint32_t> inMeters(16), outMeters(16);
    fAudio->GetMeters(inMeters.data(), outMeters.data());
    EXPECT_EQ(inMeters[15], 16u);
    EXPECT_EQ(outMeters[1], 2u);
}

// ---- the passthrough matrix

class OpenIOPassthroughMatrixTest : public OpenIOAudioTest
{
protected:
    HWSDK::PassthroughGains fGains{};
};

TEST_F(OpenIOPassthroughMatrixTest, SilentBlocksOfFourAreTrimmedAndAnUnchangedMatrixIsNotSentAgain)
{
    struct Case
    {
        const char* name;
        uint32_t inputs, outputs;
        std::vector<std::pair<uint32_t, uint32_t>> loud; // (input, output) with gain 0.5
        uint32_t sentInputs, sentOutputs;
    } cases[] = {
        {"all silent 8 x 8", 8, 8, {}, 0, 0},
        {"inputs 13-16 silent", 16, 16, {{0, 15}, {11, 0}}, 12, 16},
        {"outputs 5-8 silent", 4, 8, {{3, 3}}, 4, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fAudio = std::make_unique<ScriptedAudio>(fCard.device.get());
        HWSDK::PassthroughGains gains{};
        for (auto [k, j] : c.loud)
            gains[k][j] = 0.5f;
        ASSERT_EQ(fAudio->SetPassthroughMixerGains(gains, c.inputs, c.outputs), ACF_OK);
        ASSERT_EQ(fAudio->SetPassthroughMixerGains(gains, c.inputs, c.outputs), ACF_OK);
        const auto blocks = fAudio->MixerBlocks();
        // A fresh audio holds 0 x 0: an all-silent matrix is that already.
        ASSERT_EQ(blocks.size(), c.loud.empty() ? 0u : 1u);
        if (blocks.empty())
            continue;
        EXPECT_EQ(blocks[0].inputs, c.sentInputs);
        EXPECT_EQ(blocks[0].outputs, c.sentOutputs);
        for (auto [k, j] : c.loud)
            EXPECT_EQ(blocks[0].gains[k + j * c.sentInputs], 0.5f);
        uint32_t inputs = 16, outputs = 16;
        HWSDK::PassthroughGains back{};
        fAudio->GetPassthroughMixerGains(back, inputs, outputs);
        EXPECT_EQ(std::tuple(inputs, outputs), std::tuple(c.sentInputs, c.sentOutputs));
        for (auto [k, j] : c.loud)
            EXPECT_EQ(back[k][j], 0.5f);
    }
}

TEST_F(OpenIOPassthroughMatrixTest, SwappedInputsPlaceTheMatrixInTheHardwaresBankOrder)
{
    fCard.device->inputsSwapped = true;
    fGains[0][0] = 0.25f;
    ASSERT_EQ(fAudio->SetPassthroughMixerGains(fGains, 4, 4), ACF_OK);
    const auto blocks = fAudio->MixerBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(std::tuple(blocks[0].inputs, blocks[0].outputs), std::tuple(16u, 16u));
    // Input 1 to output 1 sits at input 9, output 1.
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(blocks[0].gains[i], i == 8 ? 0.25f : 0.0f) << i;
    // The banks' order is part of what was sent: unswapping sends again.
    fCard.device->inputsSwapped = false;
    ASSERT_EQ(fAudio->SetPassthroughMixerGains(fGains, 4, 4), ACF_OK);
    ASSERT_EQ(fAudio->MixerBlocks().size(), 2u);
    EXPECT_EQ(fAudio->MixerBlocks()[1].inputs, 4u);
}

TEST_F(OpenIOPassthroughMatrixTest, CountsOutsideTheMixersAreRefusedAndARefreshSendsAnEmptyBlockFirst)
{
    fGains[1][1] = 1.0f;
    EXPECT_EQ(fAudio->SetPassthroughMixerGains(fGains, 6, 4), ACF_E_INVALIDARG);
    EXPECT_EQ(fAudio->SetPassthroughMixerGains(fGains, 4, 20), ACF_E_INVALIDARG);
    EXPECT_TRUE(fAudio->MixerBlocks().empty());
    EXPECT_EQ(Messages(), std::vector<std::string>(2, "Error Code: ACF_E_INVALIDARG"));
    ASSERT_EQ(fAudio->SetPassthroughMixerGains(fGains, 4, 4), ACF_OK);
    ASSERT_EQ(fAudio->RefreshMixerSettings(), ACF_OK);
    const auto blocks = fAudio->MixerBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(std::tuple(blocks[1].inputs, blocks[1].outputs), std::tuple(0u, 0u));
    EXPECT_EQ(std::tuple(blocks[2].inputs, blocks[2].outputs), std::tuple(4u, 4u));
    EXPECT_EQ(blocks[2].gains, blocks[0].gains);
}
} // namespace
