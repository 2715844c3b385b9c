// The analysis hub: scope records decoded to floats, start and stop, the client predicates, host
// capture sliced for the processor and the tuner, and the device scope stream drained per tick
// from simulated streams (whole, partial, bursts, starvation) and from faulty devices.
#include "HubTestKit.h"

#include <cmath>
#include <memory>

using namespace HubTest;

namespace
{
// Builds a scope record by hand: each word is stored as three bytes, highest first, and the
// samples not listed stay zero. The count is in bytes per channel, so 192 means 64 frames. It is
// not derived from the lists, which lets a test claim more or less than it supplies; a list must
// not exceed the 64 samples a side holds.
ScopePacket Record(uint32_t count, std::initializer_list<uint32_t> left,
                   std::initializer_list<uint32_t> right)
{
    ScopePacket p{};
    p.fCount = count;
    int i = 0;
    for (uint32_t w : left)
    {
        p.fLeft[3 * i] = uint8_t(w >> 16), p.fLeft[3 * i + 1] = uint8_t(w >> 8),
                    p.fLeft[3 * i + 2] = uint8_t(w);
        ++i;
    }
    i = 0;
    for (uint32_t w : right)
    {
        p.fRight[3 * i] = uint8_t(w >> 16), p.fRight[3 * i + 1] = uint8_t(w >> 8),
                     p.fRight[3 * i + 2] = uint8_t(w);
        ++i;
    }
    return p;
}

// Gives each test a hub on a simulated device, with a clock and a timer tick that move only when
// the test says so. The device is declared before the hub and so outlives it, as the hub works on
// the device's model. The fakes' names begin the log lines they write, such as "small end".
class Hub : public WithViewCalls
{
protected:
    void SetUp() override
    {
        WithViewCalls::SetUp();
        // Each look at the clock moves it on by fStep: reads that take time.
        fHub =
            std::make_unique<KQEQAnalysisController>(fDevice.fModel.get(), [this] { return fNow += fStep; });
    }
    // One tick of the scope stream after `seconds` of the simulated stream.
    void Tick(double seconds = KQEQAnalysisController::kTimerInterval)
    {
        fNow += seconds;
        fDevice.fStream.Advance(seconds);
        fHub->DoTimerCallback();
    }
    float const* Ring(int which) const { return fHub->GetFFTProcessor()->GetRing(which); }
    uint32_t Written() const { return fHub->GetFFTProcessor()->GetWritePosition(); }

    double fNow = 1000;
    // Zero makes reading the device take no simulated time; a test raises it to imitate slow
    // reads.
    double fStep = 0;
    ScopeDevice fDevice;
    std::unique_ptr<KQEQAnalysisController> fHub;
    FakeGraph fSmall{.name = "small"}, fLarge{.name = "large"}, fSpectral{.name = "spectral"};
    FakeView fXY{"xy"}, fPhase{"phase"};
    RecordingTuner fTuner{fLog};
};
} // namespace

// Covers the decoding of one record from single samples to the count. A 24-bit word goes into the
// top of a 32-bit integer and is scaled by 2 to the power of -31, so 0x800000 gives exactly -1,
// 0x400000 gives 0.5, and the largest word stays just under 1.
TEST(ScopeRecord, SamplesAndCounts)
{
    EXPECT_EQ(ScopeRecord::kScaleFactor, std::ldexp(1.0, -31));
    ScopePacket p = Record(192, {0x7FFFFF, 0x800000, 0x000001, 0xFFFFFF}, {0x400000});
    float left[64], right[64];
    ASSERT_EQ(ScopeRecord::Decode(p, left, right), 64u);
    EXPECT_EQ(left[0], float(8388607.0 * 256 * std::ldexp(1.0, -31))) << "just below 1.0";
    EXPECT_LT(left[0], 1.0f);
    EXPECT_EQ(left[1], -1.0f);
    EXPECT_EQ(left[2], float(256 * std::ldexp(1.0, -31)));
    EXPECT_EQ(left[3], float(-256 * std::ldexp(1.0, -31)));
    EXPECT_EQ(right[0], 0.5f) << "the right samples begin 196 bytes into the record";
    // Every 24-bit word: the product in double, rounded to float.
    uint32_t wrong = 0;
    // Goes through all 16777216 words and counts the mismatches, so that a broken conversion gives
    // one failure and not millions.
    for (uint32_t w = 0; w < 0x1000000; ++w)
    {
        const uint8_t bytes[3] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        wrong += ScopeRecord::Sample(bytes) != float(double(int32_t(w << 8)) * ScopeRecord::kScaleFactor);
    }
    EXPECT_EQ(wrong, 0u);

    // Three bytes make a frame, so a count of 7 claims 2 frames and the odd byte is dropped.
    // ClaimedFrames is the plain quotient, and Frames limits it to 64: 195 bytes claim 65 frames,
    // of which 64 are read, and CountFits reports the excess.
    struct Case
    {
        uint32_t count, claimed, frames;
        bool fits;
    };
    for (Case c : {Case{.count = 0, .claimed = 0, .frames = 0, .fits = true},
                   Case{.count = 2, .claimed = 0, .frames = 0, .fits = true},
                   Case{.count = 7, .claimed = 2, .frames = 2, .fits = true},
                   Case{.count = 192, .claimed = 64, .frames = 64, .fits = true},
                   Case{.count = 195, .claimed = 65, .frames = 64, .fits = false},
                   Case{.count = 0xFFFFFFFF, .claimed = 0x55555555, .frames = 64, .fits = false}})
    {
        p.fCount = c.count;
        EXPECT_EQ(ScopeRecord::ClaimedFrames(p), c.claimed) << c.count;
        EXPECT_EQ(ScopeRecord::Frames(p), c.frames) << c.count;
        EXPECT_EQ(ScopeRecord::CountFits(p), c.fits) << c.count;
    }
}

// Starting and stopping act only on a change of state. The XY view is attached first so that the
// hub has a client, without which it would stop itself at the next tick.
TEST_F(Hub, StartsOnceAndStopsOnlyWhenRunning)
{
    EXPECT_FALSE(fHub->IsRunning());
    fHub->StartAnalysis(false);
    EXPECT_FALSE(fHub->IsTimerRunning()) << "stopping a stopped hub does nothing";
    fHub->SetScopeWindowXYView(As<ScopeViewXY>(fXY));
    fHub->StartAnalysis(true);
    EXPECT_TRUE(fHub->IsRunning());
    EXPECT_TRUE(fHub->IsTimerRunning()) << "the scope stream is polled";
    Tick();
    // Keeps one sample that is known not to be zero. Its survival or disappearance then shows
    // whether a start cleared the rings.
    const float stored = Ring(0)[100];
    ASSERT_NE(stored, 0.0f);
    fHub->StartAnalysis(true);
    EXPECT_EQ(Ring(0)[100], stored) << "a second start clears nothing";
    fHub->StartAnalysis(false);
    EXPECT_FALSE(fHub->IsTimerRunning());
    fHub->StartAnalysis(true);
    EXPECT_EQ(Ring(0)[100], 0.0f) << "a new start clears the rings";

    // Host capture never starts the timer.
    KQEQAnalysisController host(fDevice.fModel.get());
    host.SetAudioSource(KQEQAnalysisController::kHostAudioCapture);
    host.SetScopeWindowXYView(As<ScopeViewXY>(fXY));
    host.StartAnalysis(true);
    EXPECT_TRUE(host.IsRunning());
    EXPECT_FALSE(host.IsTimerRunning());
}

// Sets up combinations of clients and compares the four questions the hub answers about them. The
// small graph counts as running when it has a type and is shown, while the large and spectral
// graphs need a type and must have been started. The spectrogram answer is looser: a large graph
// of type 2 counts before it is started.
TEST_F(Hub, ClientPredicates)
{
    struct Case
    {
        const char* what;
        // These three are graph types, with 0 for none. In the table, types 2 and 3 count as
        // spectrograms and type 1 does not.
        uint32_t small = 0, large = 0, spectral = 0;
        bool smallHidden = false;
        bool largeStarted = false, spectralStarted = false, xy = false, phase = false, tuner = false;
        // From here on the fields are expected answers and no longer settings.
        bool oscilloscope = false, correlation = false, spectrogram = false, any = false;
    };
    const Case cases[] = {
        {.what = "nothing"},
        {.what = "small graph typed, not started", .small = 1, .any = true},
        {.what = "small spectrogram", .small = 2, .spectrogram = true, .any = true},
        {.what = "small graph typed, hidden", .small = 1, .smallHidden = true},
        {.what = "small graph typed, hidden, beside a tuner",
         .small = 1,
         .smallHidden = true,
         .tuner = true,
         .any = true},
        {.what = "large typed, not started", .large = 1},
        {.what = "large started", .large = 1, .largeStarted = true, .any = true},
        {.what = "large spectrogram, not started", .large = 2, .spectrogram = true},
        {.what = "spectral started",
         .spectral = 3,
         .spectralStarted = true,
         .spectrogram = true,
         .any = true},
        {.what = "spectral started without a type", .spectralStarted = true},
        {.what = "x-y", .xy = true, .oscilloscope = true, .correlation = true, .any = true},
        {.what = "phase", .phase = true, .correlation = true, .spectrogram = true, .any = true},
        {.what = "tuner", .tuner = true, .any = true},
    };
    // Every client is set again in each round, with null where the case has none, so nothing is
    // left over from the case before.
    for (Case const& c : cases)
    {
        fSmall.type = c.small, fLarge.type = c.large, fSpectral.type = c.spectral;
        fSmall.shown = !c.smallHidden;
        fLarge.started = c.largeStarted, fSpectral.started = c.spectralStarted;
        fHub->SetSmallGraph(AsGraph(fSmall));
        fHub->SetLargeGraph(AsGraph(fLarge));
        fHub->SetSpectralWindowView(AsGraph(fSpectral));
        fHub->SetScopeWindowXYView(c.xy ? As<ScopeViewXY>(fXY) : nullptr);
        fHub->SetPhaseWindowView(c.phase ? As<PhaseView>(fPhase) : nullptr);
        fHub->SetTuner(c.tuner ? &fTuner : nullptr);
        EXPECT_EQ(fHub->GetAnyClientRunningOscilloscope(), c.oscilloscope) << c.what;
        EXPECT_EQ(fHub->GetAnyClientRunningCorrelationMeter(), c.correlation) << c.what;
        EXPECT_EQ(fHub->GetAnyClientRunningSpectrogram(), c.spectrogram) << c.what;
        EXPECT_EQ(fHub->GetAnyClientRunningAnyAnalysis(), c.any) << c.what;
    }
}

// Checks which channels are analysed after connecting to a strip. An output strip and a stereo
// input pair use both. A mono input uses the side its first channel falls on: left for an even
// channel number, right for an odd one.
TEST_F(Hub, ConnectChoosesTheAnalysedSides)
{
    using Sides = std::array<bool, 2>;
    Device& model = *fDevice.fModel;
    fHub->Connect(1, true);
    EXPECT_EQ(fHub->GetEnabled(), (Sides{true, true})) << "an output strip";
    int even = 0, odd = 0;
    for (unsigned long strip = 0; strip < model.GetNumInputChannelStrips(); ++strip)
    {
        Value* pair = model.GetInputChannelStripValueByName(strip, 0, 7, 0);
        ASSERT_NE(pair, nullptr) << strip;
        // The pair Value is set before Connect is called, and Connect is called again after each
        // change, so each answer belongs to the setting just made.
        pair->SetUIControlValue(1, 0, nullptr);
        fHub->Connect(strip, false);
        EXPECT_EQ(fHub->GetEnabled(), (Sides{true, true})) << "a stereo input strip " << strip;
        pair->SetUIControlValue(0, 0, nullptr);
        fHub->Connect(strip, false);
        const bool first = model.GetFirstChannelInput(strip) % 2 == 0;
        (first ? even : odd)++;
        EXPECT_EQ(fHub->GetEnabled(), (Sides{first, !first}))
            << "a mono strip on channel " << model.GetFirstChannelInput(strip);
    }
    // The loop depends on the strips the model happens to have; these two checks make sure that
    // both the left and the right case really came up.
    EXPECT_GT(even, 0);
    EXPECT_GT(odd, 0);
}

// Follows host audio through the hub in four steps: without a client, with a client but not
// started, running, and long enough for transforms.
TEST_F(Hub, HostCaptureIsSlicedForTheProcessorAndTheTuner)
{
    fHub->SetAudioSource(KQEQAnalysisController::kHostAudioCapture);
    std::vector<float> left(2500), right(2500);
    // Dividing by 4096 keeps each value exact in a float, so the samples can be compared for
    // equality. The opposite signs would expose swapped channels.
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = float(i) / 4096, right[i] = -float(i) / 4096;
    float* channels[2] = {left.data(), right.data()};
    std::array<bool, 2> enabled{true, true};

    // No client: the call stops the hub and analyses nothing.
    fHub->StartAnalysis(true);
    fHub->Process(channels, enabled, 2, 0, 2500);
    EXPECT_FALSE(fHub->IsRunning());
    EXPECT_EQ(Written(), 0u);
    // A client but not started: nothing.
    fHub->SetTuner(&fTuner);
    fHub->Process(channels, enabled, 2, 0, 2500);
    EXPECT_EQ(Written(), 0u);
    EXPECT_TRUE(fLog.empty());

    fSmall.type = 1;
    fHub->SetSmallGraph(AsGraph(fSmall));
    fHub->StartAnalysis(true);
    fHub->Process(channels, enabled, 2, 0, 2500);
    ASSERT_EQ(Written(), 2500u);
    for (uint32_t i : {0u, 1023u, 1024u, 2047u, 2048u, 2499u})
    {
        EXPECT_EQ(Ring(0)[i], left[i]) << "slices at offsets 0, 1024, 2048: sample " << i;
        EXPECT_EQ(Ring(1)[i], right[i]) << i;
    }
    // The tuner gets the audio in blocks of 64: 2500 frames make 39 full blocks, the last at 2432,
    // and a rest of 4 at 2496. Slices of 1024 are a multiple of 64, so only the end of the call
    // leaves a short block.
    ASSERT_EQ(Count(fLog, "tuner "), 40u);
    EXPECT_EQ(fLog[0], "tuner 64@0");
    EXPECT_EQ(fLog[38], "tuner 64@2432");
    EXPECT_EQ(fLog[39], "tuner 4@2496");
    EXPECT_EQ(fLog.back(), "small end 2500 1 0") << "no transform before 16384 samples are held";

    // Each slice of at most 1024 frames can complete one transform.
    std::vector<float> longer(16384 + 2048, 0.25f);
    float* more[2] = {longer.data(), longer.data()};
    // 2500 samples are held already, so 20932 are held after this call. The first transform needs
    // 16384 and each further one 1024 more, which gives five; a sixth would need 21504.
    fHub->Process(more, enabled, 2, 0, long(longer.size()));
    EXPECT_EQ(fLog.back(), "small end 18432 1 5") << "at 16384, 17408, ..., 20480 samples held";
}

// Uses a real StereoKernel in place of the recording one, as the only client, and so covers the
// way from Process to a detected pitch.
TEST_F(Hub, TheTunerFindsThePitchOfCapturedAudio)
{
    fHub->SetAudioSource(KQEQAnalysisController::kHostAudioCapture);
    StereoKernel tuner(48000, 1024);
    fHub->SetTuner(&tuner);
    fHub->StartAnalysis(true);
    // One second of 440 Hz in the listener's blocks of 2048 frames.
    std::vector<float> left(2048), right(2048);
    float* channels[2] = {left.data(), right.data()};
    std::array<bool, 2> enabled{true, true};
    // The sample number n runs on across the blocks, so the sine has no jump at their borders. 24
    // blocks of 2048 make 49152 frames.
    for (long n = 0, block = 0; block < 24; ++block)
    {
        for (size_t i = 0; i < left.size(); ++i, ++n)
            left[i] = right[i] = 0.5f * std::sin(2 * float(M_PI) * 440 * float(n) / 48000);
        fHub->Process(channels, enabled, 2, 0, long(left.size()));
    }
    ASSERT_TRUE(tuner.PulseTrainDetected());
    // The true period is 48000 / 440, about 109.09 samples. Staying within 1 Hz leaves the tuner
    // an error of about a quarter of a sample.
    EXPECT_NEAR(48000 / tuner.GetPeriodInSamples(), 440.0, 1.0);
}

// Compares the entire log, so an additional or misplaced call fails as well. Each transform
// reaches all three graphs before the next one is made, and the end of the batch follows once,
// with the XY and phase views last. The next transform would need 19456 samples, more than the
// 19200 delivered.
TEST_F(Hub, EndOfBatchReachesEveryViewInOrder)
{
    fSmall.type = fLarge.type = fSpectral.type = 2; // spectrograms: transforms one by one
    fHub->SetSmallGraph(AsGraph(fSmall));
    fHub->SetLargeGraph(AsGraph(fLarge));
    fHub->SetSpectralWindowView(AsGraph(fSpectral));
    fHub->SetScopeWindowXYView(As<ScopeViewXY>(fXY));
    fHub->SetPhaseWindowView(As<PhaseView>(fPhase));
    fHub->StartAnalysis(true);
    Tick(0.4); // 19200 frames: 300 records, transforms at 16384, 17408 and 18432 samples held
    Log want;
    for (int i = 0; i < 3; ++i)
        want.insert(want.end(), {"small transform", "large transform", "spectral transform"});
    want.insert(want.end(), {"small end 19200 300 3", "large end 19200 300 3", "spectral end 19200 300 3",
                             "xy end 19200 300 3", "phase end 19200 300 3"});
    EXPECT_EQ(fLog, want);
}

// Compares the ring with the simulated signal itself. A tick makes 2400 frames, but only 37 whole
// records, or 2368 frames, can be read; the other 32 wait. After the second tick 4800 frames are
// due, which is exactly 75 records.
TEST_F(Hub, ScopeStreamDecodesTheSimulatedSignal)
{
    SimScopeSignal sine{.waveform = SimScopeSignal::kSine, .frequency = 750, .amplitude = 0.75};
    fDevice.fStream.SetSignal(sine);
    fHub->SetScopeWindowXYView(As<ScopeViewXY>(fXY));
    fHub->StartAnalysis(true);
    Tick();
    ASSERT_EQ(Written(), 2368u);
    // 37 shares no factor with 64, so the 64 samples checked fall on each position within a record
    // once, while also being spread over the whole batch.
    for (uint32_t i = 0; i < 2368; i += 37)
    {
        EXPECT_EQ(Ring(0)[i], float(double(sine.Left(i)) * 256 * ScopeRecord::kScaleFactor)) << i;
        EXPECT_EQ(Ring(1)[i], float(double(sine.Right(i)) * 256 * ScopeRecord::kScaleFactor)) << i;
    }
    EXPECT_NEAR(Ring(0)[16], 0.75f, 1e-6) << "a quarter period of 64 frames";
    Tick();
    EXPECT_EQ(Written(), 4800u) << "the half record left over arrives with the next tick";
}

// The three numbers in the log are frames, records and transforms of the batch. No step here
// gathers the 16384 samples a transform needs, so the last stays 0.
TEST_F(Hub, DeliveriesOfTheScopeStream)
{
    fHub->SetScopeWindowXYView(As<ScopeViewXY>(fXY));
    fHub->StartAnalysis(true);
    fDevice.fStream.SetDelivery(SimScopePackets::kPartial);
    Tick();
    EXPECT_EQ(fLog.back(), "xy end 2400 38 0") << "37 whole records and a short one";

    fDevice.fStream.SetDelivery(SimScopePackets::kStarve);
    Tick();
    EXPECT_EQ(fLog.back(), "xy end 0 0 0") << "an empty tick still ends a batch";
    EXPECT_TRUE(fHub->IsRunning());

    fDevice.fStream.SetDelivery(SimScopePackets::kBursts);
    fDevice.fStream.SetBurstGap(0.1);
    // The 4800 frames are those of the starved tick and of this one, 2400 each.
    Tick(); // the gap since the last delivery has passed: everything waiting comes at once
    EXPECT_EQ(fLog.back(), "xy end 4800 75 0");
    Tick();
    EXPECT_EQ(fLog.back(), "xy end 0 0 0") << "inside the gap";
}

// Lets the device misreport in several ways within one run; the counters and the ring are not
// reset in between, so later numbers build on earlier ones.
TEST_F(Hub, FaultyRecordsCannotOverrunOrHoldTheTick)
{
    fHub->SetScopeWindowXYView(As<ScopeViewXY>(fXY));
    fHub->StartAnalysis(true);

    // A count above 192 is read as the 64 frames a record holds.
    fDevice.fStream.SetCountOverride(400);
    Tick(0.004); // 192 frames: three records
    EXPECT_EQ(fLog.back(), "xy end 192 3 0");
    EXPECT_EQ(fHub->GetOversizedPackets(), 3u);
    EXPECT_EQ(Written(), 192u);

    // A device that writes nothing reads as an empty queue (the record is zeroed before each read).
    fDevice.fMode = ScopeDevice::kNoWrite;
    fDevice.fReads = 0;
    Tick();
    EXPECT_EQ(fDevice.fReads, 1u);
    EXPECT_EQ(fLog.back(), "xy end 0 0 0");

    // One that never reports an empty queue is read kMaxPacketsPerTick times a tick.
    fDevice.fMode = ScopeDevice::kFixed;
    fDevice.fFixed = Record(192, {0x100000}, {0x200000});
    fDevice.fReads = 0;
    Tick();
    EXPECT_EQ(fDevice.fReads, KQEQAnalysisController::kMaxPacketsPerTick);
    EXPECT_EQ(fHub->GetCappedTicks(), 1u);
    // 512 records of 64 frames are 32768, and with the 192 from before 32960 samples are held.
    // Transforms fall at 16384 and every 1024 after it, up to 32768, which makes 17.
    EXPECT_EQ(fLog.back(), "xy end 32768 512 17");
    // Only the first sample of the fixed record is not zero, so the check looks at the start of
    // the last record written, 64 frames back.
    EXPECT_EQ(Ring(0)[Written() - 64], 0.125f);
    EXPECT_EQ(Ring(1)[Written() - 64], 0.25f);

    // When each read is slow the tick stops at its time budget and leaves the rest for the next.
    fStep = 0.005;
    fDevice.fReads = 0;
    Tick();
    EXPECT_GT(fDevice.fReads, 0u);
    EXPECT_LE(fDevice.fReads, 5u) << "reads at 5 ms each within the 20 ms a tick may spend";
    EXPECT_EQ(fHub->GetCappedTicks(), 2u);
    fStep = 0;

    // A record of one or two bytes claims no frame and passes none on.
    fDevice.fFixed.fCount = 2;
    fDevice.fReads = 0;
    fDevice.fMode = ScopeDevice::kFixed;
    const uint32_t before = Written();
    Tick();
    EXPECT_EQ(Written(), before);
}

// The hub checks for clients in the tick itself: with the view gone, the second tick stops the hub
// and its timer. The log still holds one batch end, so the removed view was not called again.
TEST_F(Hub, StopsItselfWhenNoViewNeedsIt)
{
    fHub->SetScopeWindowXYView(As<ScopeViewXY>(fXY));
    fHub->StartAnalysis(true);
    Tick();
    fHub->SetScopeWindowXYView(nullptr);
    Tick();
    EXPECT_FALSE(fHub->IsRunning());
    EXPECT_FALSE(fHub->IsTimerRunning());
    EXPECT_EQ(Count(fLog, "xy end"), 1u);
}
