// The oscilloscopes' time windows: trigger conditions, sources, free-run, triggered and
// stabilised windows, older windows, and the guards on short spans and templates.
#include "AnalysisTestKit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using AnalysisTest::Harness;
using AnalysisTest::Sine;
using TriggerInfo = FFTProcessor::TriggerInfo;
using ViewInfo = FFTProcessor::ViewInfo;

namespace
{

// Marks cells that must stay unwritten. The test signals remain far below it, so it can't be taken
// for a copied sample.
constexpr float kSentinel = 777.0f;

// Collects the trigger positions from sample 0 up to, but not including, the given end. The buffer
// starts with one slot for each position and is then shrunk to the number of matches reported.
std::vector<unsigned long> AllMatches(FFTProcessor const& p, float const* source, unsigned long to,
                                      TriggerInfo const& t)
{
    std::vector<unsigned long> positions(to);
    positions.resize(p.SearchForTriggerConditions(source, 0, to, t, positions.data(), positions.size()));
    return positions;
}

TEST(TriggerSearchTest, ConditionsByKindAndSlope)
{
    Harness h;
    std::vector<float> x = {0, 0.2f, 0.6f, 1.0f, 0.6f, 0.2f, -0.2f, -0.6f, -1.0f, -0.6f, -0.2f, 0.2f};
    // Both channels get the same twelve samples, and these are the only samples held, which the
    // search past the end relies on further down.
    h.Feed(x, x);
    float const* left = h.P().GetRing(0);
    struct Case
    {
        const char* name;
        int kind;
        float level;
        bool rise, fall;
        // Positions are indexes of the later sample of a pair. Kind 0 crosses the level: 0.2 to
        // 0.6 at index 2. Kind 1 asks that the earlier sample is already beyond the level, so
        // rising gives 3 but not 2, and falling includes 5, where 0.6 drops to 0.2. Kind 2 crosses
        // plus or minus the level, with the slope taken from the signal and not its magnitude:
        // -0.2 to -0.6 at index 7 counts as falling.
        std::vector<unsigned long> expected;
    } cases[] = {
        {.name = "crossing up", .kind = 0, .level = 0.5f, .rise = true, .fall = false, .expected = {2}},
        {.name = "crossing down", .kind = 0, .level = 0.5f, .rise = false, .fall = true, .expected = {5}},
        {.name = "crossing both", .kind = 0, .level = 0.5f, .rise = true, .fall = true, .expected = {2, 5}},
        {.name = "beyond, rising", .kind = 1, .level = 0.5f, .rise = true, .fall = false, .expected = {3}},
        {.name = "beyond, falling",
         .kind = 1,
         .level = 0.5f,
         .rise = false,
         .fall = true,
         .expected = {4, 5}},
        {.name = "beyond, both", .kind = 1, .level = 0.5f, .rise = true, .fall = true, .expected = {3, 4, 5}},
        {.name = "below, rising",
         .kind = 1,
         .level = -0.5f,
         .rise = true,
         .fall = false,
         .expected = {9, 10}},
        {.name = "below, falling", .kind = 1, .level = -0.5f, .rise = false, .fall = true, .expected = {8}},
        {.name = "below, both",
         .kind = 1,
         .level = -0.5f,
         .rise = true,
         .fall = true,
         .expected = {8, 9, 10}},
        {.name = "magnitude up", .kind = 2, .level = -0.5f, .rise = true, .fall = false, .expected = {2, 10}},
        {.name = "magnitude down",
         .kind = 2,
         .level = -0.5f,
         .rise = false,
         .fall = true,
         .expected = {5, 7}},
        {.name = "magnitude both",
         .kind = 2,
         .level = 0.5f,
         .rise = true,
         .fall = true,
         .expected = {2, 5, 7, 10}},
        {.name = "no slope", .kind = 0, .level = 0.5f, .rise = false, .fall = false, .expected = {}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TriggerInfo t{.fKind = c.kind, .fLevel = c.level, .fOnPositive = c.rise, .fOnNegative = c.fall};
        EXPECT_EQ(AllMatches(h.P(), left, 12, t), c.expected);
        // A value outside the twelve samples, so an untouched result can't look like a real
        // position.
        unsigned long first = 99;
        // The single search must agree with the full one, both on whether there is a match and on
        // which comes first.
        EXPECT_EQ(h.P().SearchForFirstTriggerCondition(left, 0, 12, t, first), !c.expected.empty());
        if (!c.expected.empty())
        {
            EXPECT_EQ(first, c.expected.front());
        }
        // Magnitude triggering ignores the level's sign.
        if (c.kind == 2)
        {
            TriggerInfo flipped = t;
            flipped.fLevel = -c.level;
            EXPECT_EQ(AllMatches(h.P(), left, 12, flipped), c.expected);
        }
    }
    // Searches never read beyond the samples held, and respect the room given.
    TriggerInfo both{.fKind = 0, .fLevel = 0.5f, .fOnPositive = true, .fOnNegative = true};
    // The requested end lies far past the twelve held samples, and the result is the same as for
    // an end of 12.
    EXPECT_EQ(AllMatches(h.P(), left, 100000, both), (std::vector<unsigned long>{2, 5}));
    unsigned long one[1];
    // Two crossings exist, but the array has one slot, so the count returned is what was stored
    // and not what was there.
    EXPECT_EQ(h.P().SearchForTriggerConditions(left, 0, 12, both, one, 1), 1u);
}

TEST(TriggerSearchTest, ConstantAboveLevelMatchesEverywhere)
{
    Harness h;
    h.Feed(std::vector<float>(20, 0.8f), std::vector<float>(20, 0.8f));
    // A flat signal neither rises nor falls, yet with both slopes enabled being beyond the level
    // is enough.
    TriggerInfo t{.fKind = 1, .fLevel = 0.5f, .fOnPositive = true, .fOnNegative = true};
    std::vector<unsigned long> matches = AllMatches(h.P(), h.P().GetRing(0), 20, t);
    // 19 and not 20 matches, because sample 0 has no earlier sample to be compared with.
    ASSERT_EQ(matches.size(), 19u);
    EXPECT_EQ(matches.front(), 1u);
    EXPECT_EQ(matches.back(), 19u);
}

// Feeds two sines of known phase and sets up the client data that the time window calls read and
// fill. The tests choose lengths and offsets through Geometry, call the processor, then compare
// the destination arrays with the rings.
class TimeBufferTest : public ::testing::Test
{
protected:
    // Feeding starts at position 0 and the rings hold all of it, so ring positions are plain
    // indexes and kHeld - 1 is the newest sample.
    static constexpr uint32_t kHeld = 40000;

    void SetUp() override
    {
        // With a period of 100 samples starting at phase 0, the phase at a position is simply the
        // position modulo 100.
        fLeft = Sine(kHeld, 100.0);
        fRight = Sine(kHeld, 100.0, 0.5, 10.0); // crosses zero 10 samples before the left
        fHarness.Feed(fLeft, fRight);
        Geometry(1000, 300, 200, 256, 2000, 2000);
    }

    // Sets window length L, trigger offset a, template offset b, template length T, trigger search
    // length s and stable search length c. It also resets the destinations to the sentinel and the
    // templates to zero, so a test that loops over cases must call it each time to drop the
    // results of the case before.
    void Geometry(uint32_t L, int a, int b, uint32_t T, uint32_t s, uint32_t c)
    {
        // The five extra cells lie in front of the window, matching fDestOffset, so a write before
        // the start can be noticed. The templates have three such cells.
        fDest1.assign(L + 5, kSentinel);
        fDest2.assign(L + 5, kSentinel);
        fTemplate1.assign(FFTProcessor::kTemplateCopyLength + 3, 0.0f);
        fTemplate2.assign(FFTProcessor::kTemplateCopyLength + 3, 0.0f);
        // The pointers are set after the assign calls, because growing a vector may move its
        // storage.
        D().fDest1 = fDest1.data();
        D().fDest2 = fDest2.data();
        D().fDestOffset = 5;
        D().fWindowLength = L;
        D().fTriggerOffset = a;
        D().fTemplateOffset = b;
        D().fTemplateLength = T;
        D().fTemplate1 = fTemplate1.data();
        D().fTemplate2 = fTemplate2.data();
        D().fTemplateIndex = 3;
        D().fTriggerSearchLength = s;
        D().fStableSearchLength = c;
    }

    FFTProcessor::ClientData& D() { return *fData; }
    FFTProcessor& P() { return fHarness.P(); }
    float const* Ring(int which) { return P().GetRing(which); }
    // The delivered window as the view sees it.
    float Shown1(uint32_t i) const { return fDest1[5 + i]; }
    float Shown2(uint32_t i) const { return fDest2[5 + i]; }

    Harness fHarness;
    std::unique_ptr<FFTProcessor::ClientData> fData = std::make_unique<FFTProcessor::ClientData>();
    std::vector<float> fLeft, fRight, fDest1, fDest2, fTemplate1, fTemplate2;
};

TEST_F(TimeBufferTest, FreeRunCopiesTheNewestWindowOfEachSource)
{
    struct Case
    {
        const char* name;
        ViewInfo view;
        // Rings 0 and 1 are the left and right channel, 2 is their sum and 3 their difference.
        int ring1; // ring copied to the first destination, -1 none
        int ring2; // ring copied to the second destination, -1 none
        bool result;
    } cases[] = {
        {.name = "both channels", .view = {0, true, true}, .ring1 = 0, .ring2 = 1, .result = true},
        {.name = "left only", .view = {0, true, false}, .ring1 = 0, .ring2 = -1, .result = true},
        {.name = "right only goes to the second",
         .view = {0, false, true},
         .ring1 = -1,
         .ring2 = 1,
         .result = true},
        {.name = "sum", .view = {1, true, true}, .ring1 = 2, .ring2 = -1, .result = true},
        {.name = "difference", .view = {2, true, true}, .ring1 = 3, .ring2 = -1, .result = true},
        {.name = "neither", .view = {0, false, false}, .ring1 = -1, .ring2 = -1, .result = false},
        {.name = "no such source", .view = {7, true, true}, .ring1 = -1, .ring2 = -1, .result = false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Geometry(1000, 300, 200, 256, 2000, 2000);
        EXPECT_EQ(P().GetCurrentTimeBuffer(D(), c.view, TriggerInfo{}, FFTProcessor::kStabilizeNone),
                  c.result);
        // The cell just before the window must keep its sentinel, which proves that the
        // destination offset is respected.
        EXPECT_EQ(fDest1[4], kSentinel);
        // First, middle and last sample are enough to catch a copy that is shifted or too short.
        for (uint32_t i : {0u, 500u, 999u})
        {
            EXPECT_EQ(Shown1(i), c.ring1 < 0 ? kSentinel : Ring(c.ring1)[kHeld - 1000 + i]);
            EXPECT_EQ(Shown2(i), c.ring2 < 0 ? kSentinel : Ring(c.ring2)[kHeld - 1000 + i]);
        }
        if (c.result)
        {
            // The newest window ends at the newest sample: 40000 - 1000 = 39000, with no samples
            // left after it.
            EXPECT_EQ(D().fWindowStart, kHeld - 1000);
            EXPECT_EQ(D().fSamplesAfterWindow, 0u);
        }
    }
}

TEST_F(TimeBufferTest, TooFewSamplesSayWhyForEveryGeometry)
{
    struct Case
    {
        const char* name;
        int mode;
        FFTProcessor::eWaveStabilizeMethod method;
        uint32_t L;
    } cases[] = {
        {.name = "free run", .mode = 0, .method = FFTProcessor::kStabilizeNone, .L = kHeld},
        {.name = "stabilised", .mode = 0, .method = FFTProcessor::kStabilizeType1, .L = kHeld - 2000},
        {.name = "triggered", .mode = 1, .method = FFTProcessor::kStabilizeNone, .L = kHeld - 2000},
        {.name = "triggered, stabilised",
         .mode = 1,
         .method = FFTProcessor::kStabilizeType2,
         .L = kHeld - 2000},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The harness is shared by the cases, so old messages must go before exactly one new
        // message can be expected.
        fHarness.fMessages.clear();
        Geometry(c.L, 300, 200, 256, 2000, 2000);
        // Mode 1 delivers without a trigger point, but it must not get round a lack of samples.
        TriggerInfo t{.fMode = c.mode};
        EXPECT_FALSE(P().GetCurrentTimeBuffer(D(), ViewInfo{}, t, c.method));
        EXPECT_EQ(fHarness.fMessages,
                  std::vector<std::string>{
                      "FFTProcessor::GetCurrentTimeBuffer() not enough samples in time buffer\n"});
        // A refusal has to come before copying starts, so the view keeps what it had.
        EXPECT_EQ(Shown1(0), kSentinel);
    }
    // Windows longer than the rings, or templates longer than a refresh, are refused outright.
    Geometry(FFTProcessor::kRingSize + 1, 300, 200, 256, 2000, 2000);
    EXPECT_FALSE(P().GetCurrentTimeBuffer(D(), ViewInfo{}, TriggerInfo{}, FFTProcessor::kStabilizeNone));
    Geometry(1000, 300, 200, FFTProcessor::kTemplateCopyLength + 1, 2000, 2000);
    EXPECT_FALSE(P().GetCurrentTimeBuffer(D(), ViewInfo{}, TriggerInfo{}, FFTProcessor::kStabilizeType1));
}

TEST_F(TimeBufferTest, TriggeredWindowPutsTheTriggerPointAtItsOffset)
{
    // Triggers on the left channel when it crosses 0 upwards.
    TriggerInfo t{.fMode = 2, .fKind = 0, .fLevel = 0.0f, .fOnLeft = true, .fOnPositive = true};
    ASSERT_TRUE(P().GetCurrentTimeBuffer(D(), ViewInfo{}, t, FFTProcessor::kStabilizeNone));
    // The window shows the crossing itself: sample 299 is still below zero and sample 300, at the
    // trigger offset, is the first at or above it.
    EXPECT_LT(Shown1(299), 0.0f);
    EXPECT_GE(Shown1(300), 0.0f);
    // The first crossing of the searched span: span = max(a + s, L + s) - min(a, 0), search from
    // W - span + a.
    uint32_t searchStart = kHeld - (1000 + 2000) + 300;
    uint32_t trigger = D().fWindowStart + 300;
    EXPECT_GE(trigger, searchStart);
    // The period is 100 samples, so the first rising crossing can't be further away than that. A
    // later one would mean that the search didn't stop at the first.
    EXPECT_LT(trigger, searchStart + 101);
    // What follows the window is reported too, since a triggered window normally ends before the
    // newest sample.
    EXPECT_EQ(D().fSamplesAfterWindow, kHeld - D().fWindowStart - 1000);

    // Both channels searched: the earlier of the two first crossings wins.
    TriggerInfo both = t;
    both.fOnRight = true;
    unsigned long firstLeft = 0, firstRight = 0;
    ASSERT_TRUE(P().SearchForFirstTriggerCondition(Ring(0), searchStart, searchStart + 2000, t, firstLeft));
    ASSERT_TRUE(P().SearchForFirstTriggerCondition(Ring(1), searchStart, searchStart + 2000, t, firstRight));
    // If both channels crossed at the same place, taking the minimum below would prove nothing.
    // The right sine runs 10 samples ahead, which keeps them apart.
    ASSERT_NE(firstLeft, firstRight);
    ASSERT_TRUE(P().GetCurrentTimeBuffer(D(), ViewInfo{}, both, FFTProcessor::kStabilizeNone));
    EXPECT_EQ(D().fWindowStart + 300, std::min(firstLeft, firstRight));
}

TEST_F(TimeBufferTest, WithoutATriggerPointOnlyAutoOrForcedModesDeliver)
{
    struct Case
    {
        const char* name;
        int mode;
        bool force;
        FFTProcessor::eWaveStabilizeMethod method;
        bool delivered;
        uint32_t start = 0; // window start when delivered
    } cases[] = {
        {.name = "normal",
         .mode = 2,
         .force = false,
         .method = FFTProcessor::kStabilizeNone,
         .delivered = false},
        {.name = "single",
         .mode = 3,
         .force = false,
         .method = FFTProcessor::kStabilizeNone,
         .delivered = false},
        {.name = "auto",
         .mode = 1,
         .force = false,
         .method = FFTProcessor::kStabilizeNone,
         .delivered = true,
         .start = kHeld - 1000},
        {.name = "normal, forced",
         .mode = 2,
         .force = true,
         .method = FFTProcessor::kStabilizeNone,
         .delivered = true,
         .start = kHeld - 1000},
        {.name = "normal, stabilised",
         .mode = 2,
         .force = false,
         .method = FFTProcessor::kStabilizeType1,
         .delivered = false},
        // The fallback of stabilisation among trigger points: span = T + s + L, window at W - span + s.
        {.name = "auto, stabilised",
         .mode = 1,
         .force = false,
         .method = FFTProcessor::kStabilizeType1,
         .delivered = true,
         .start = kHeld - 3256 + 2000},
        {.name = "auto, correlated",
         .mode = 1,
         .force = false,
         .method = FFTProcessor::kStabilizeType2,
         .delivered = true,
         .start = kHeld - 3256 + 2000},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Geometry(1000, 300, 200, 256, 2000, 2000);
        // The sines peak at 1 and 0.5, so a level of 5 is never reached and no trigger point
        // exists.
        TriggerInfo t{.fMode = c.mode, .fForceDisplay = c.force, .fLevel = 5.0f};
        EXPECT_EQ(P().GetCurrentTimeBuffer(D(), ViewInfo{}, t, c.method), c.delivered);
        if (c.delivered)
        {
            EXPECT_EQ(D().fWindowStart, c.start);
            EXPECT_EQ(Shown1(0), Ring(0)[c.start]);
        }
        else
        {
            EXPECT_EQ(Shown1(0), kSentinel);
        }
    }
}

TEST_F(TimeBufferTest, DifferenceSourceShowsAndTriggersOnRightMinusLeft)
{
    // Neither fOnLeft nor fOnRight is set here: with the difference as source, the trigger is
    // looked for in the difference itself.
    TriggerInfo t{.fMode = 2, .fKind = 0, .fLevel = 0.0f, .fOnPositive = true};
    ASSERT_TRUE(P().GetCurrentTimeBuffer(D(), ViewInfo{2, true, true}, t, FFTProcessor::kStabilizeNone));
    uint32_t start = D().fWindowStart;
    // Computed from the fed vectors and not from the ring, so the order of the subtraction is
    // checked as well.
    EXPECT_EQ(Shown1(10), fRight[start + 10] - fLeft[start + 10]);
    EXPECT_LT(Shown1(299), 0.0f);
    EXPECT_GE(Shown1(300), 0.0f);
    EXPECT_EQ(Shown2(0), kSentinel);
}

TEST_F(TimeBufferTest, StabilisationLocksOntoTheTemplatePhase)
{
    for (auto method : {FFTProcessor::kStabilizeType1, FFTProcessor::kStabilizeType2})
    {
        SCOPED_TRACE(method);
        // Needed in each round, because a successful stabilised call overwrites the template with
        // the waveform it has just shown.
        Geometry(1000, 300, 200, 256, 2000, 2000);
        // A piece of the same sine starting 37 samples into its period. A good match must
        // therefore lie at a position that leaves 37 modulo 100.
        std::vector<float> shape = Sine(256, 100.0, 1.0, 37.0);
        std::copy(shape.begin(), shape.end(), fTemplate1.begin() + 3);
        ASSERT_TRUE(P().GetCurrentTimeBuffer(D(), ViewInfo{0, true, false}, TriggerInfo{}, method));
        // The template offset is 200, so this is where the template's first sample was placed in
        // the ring.
        uint32_t templateAt = D().fWindowStart + 200;
        EXPECT_EQ(templateAt % 100, 37u);
        for (uint32_t j : {0u, 100u, 255u})
        {
            // The template and the ring compute the same phase from different sample numbers, so
            // tiny rounding differences are allowed.
            EXPECT_NEAR(Shown1(200 + j), shape[j], 1e-5);
        }
        // The template is refreshed from the shown waveform at the chosen place, 2048 samples.
        EXPECT_EQ(fTemplate1[3 + 2047], Ring(0)[templateAt + 2047]);
        // The refresh must start at template index 3 and leave the cells before it alone.
        EXPECT_EQ(fTemplate1[2], 0.0f);
    }
}

TEST_F(TimeBufferTest, StabilisationFallsBackToTheNewestWindow)
{
    struct Case
    {
        const char* name;
        FFTProcessor::eWaveStabilizeMethod method;
        uint32_t c;
        float amplitude;
    } cases[] = {
        // Every candidate scores 4096 or more against an all-zero template.
        {.name = "no score under 4096",
         .method = FFTProcessor::kStabilizeType1,
         .c = 2000,
         .amplitude = 10.0f},
        // Fewer searched samples than the template holds: no candidates at all.
        {.name = "span shorter than template",
         .method = FFTProcessor::kStabilizeType1,
         .c = 50,
         .amplitude = 1},
        {.name = "span shorter, correlated",
         .method = FFTProcessor::kStabilizeType2,
         .c = 50,
         .amplitude = 1},
        {.name = "span equal to template", .method = FFTProcessor::kStabilizeType2, .c = 256, .amplitude = 1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A separate harness, because the fixture's own one already holds sines of other
        // amplitudes.
        Harness h;
        h.Feed(Sine(kHeld, 100.0, c.amplitude), Sine(kHeld, 100.0, c.amplitude));
        Geometry(1000, 300, 200, 256, 2000, c.c);
        // Failing to stabilise is not an error: the call succeeds and shows the newest window,
        // from 39000 to the last sample held.
        ASSERT_TRUE(h.P().GetCurrentTimeBuffer(D(), ViewInfo{0, true, true}, TriggerInfo{}, c.method));
        EXPECT_EQ(D().fWindowStart, kHeld - 1000);
        EXPECT_EQ(Shown1(999), h.P().GetRing(0)[kHeld - 1]);
    }
}

TEST_F(TimeBufferTest, TemplateRefreshStopsAtTheNewestSample)
{
    // The fallback template position lies 200 samples before the newest one: only those are
    // copied, and the template arrays keep the rest.
    Geometry(300, 300, 100, 256, 2000, 2000);
    // The order of the fills matters. First everything becomes the sentinel, then the 256 cells
    // used for matching become zero, so the search falls back and the cells behind them show
    // whether anything was written there.
    std::fill(fTemplate1.begin(), fTemplate1.end(), kSentinel);
    std::fill(fTemplate2.begin(), fTemplate2.end(), kSentinel);
    std::fill(fTemplate1.begin() + 3, fTemplate1.begin() + 3 + 256, 0.0f);
    std::fill(fTemplate2.begin() + 3, fTemplate2.begin() + 3 + 256, 0.0f);
    Harness h;
    h.Feed(Sine(kHeld, 100.0, 10.0), Sine(kHeld, 100.0, 10.0));
    ASSERT_TRUE(h.P().GetCurrentTimeBuffer(D(), ViewInfo{0, true, true}, TriggerInfo{},
                                           FFTProcessor::kStabilizeType1));
    EXPECT_EQ(D().fWindowStart, kHeld - 300);
    // Index 199 is the last of the 200 copied samples and must be the newest one in the ring.
    EXPECT_EQ(fTemplate1[3 + 199], h.P().GetRing(0)[kHeld - 1]);
    EXPECT_EQ(fTemplate2[3 + 199], h.P().GetRing(1)[kHeld - 1]);
    // One cell further, the old template value is still there: a short refresh neither clears nor
    // pads the rest.
    EXPECT_EQ(fTemplate1[3 + 200], 0.0f);
    EXPECT_EQ(fTemplate1[3 + 256], kSentinel);
    // The last cell that a full refresh of 2048 samples would have written.
    EXPECT_EQ(fTemplate2[3 + 2047], kSentinel);
}

TEST_F(TimeBufferTest, TriggeredStabilisedWindowKeepsTheTriggerPoint)
{
    for (auto method : {FFTProcessor::kStabilizeType1, FFTProcessor::kStabilizeType2})
    {
        SCOPED_TRACE(method);
        Geometry(1000, 300, 200, 256, 2000, 2000);
        // The template starts 100 samples before a rising zero crossing.
        std::vector<float> shape = Sine(256, 100.0, 1.0, -100.0);
        std::copy(shape.begin(), shape.end(), fTemplate1.begin() + 3);
        std::copy(shape.begin(), shape.end(), fTemplate2.begin() + 3);
        TriggerInfo t{.fMode = 2, .fKind = 0, .fLevel = 0.0f, .fOnLeft = true, .fOnPositive = true};
        ASSERT_TRUE(P().GetCurrentTimeBuffer(D(), ViewInfo{0, true, false}, t, method));
        // The search covers 2000 samples with one rising crossing in every 100, so about 20
        // matches are expected. The right channel isn't a trigger source and must report none.
        EXPECT_GT(D().fNumMatches1, 15u);
        EXPECT_EQ(D().fNumMatches2, 0u);
        // Stabilisation may choose among the trigger points but not move away from them, so the
        // crossing still sits at offset 300.
        EXPECT_LT(Shown1(299), 0.0f);
        EXPECT_GE(Shown1(300), 0.0f);
        // Every match is a crossing within the searched span.
        uint32_t span = 256 + 2000 + 1000;
        for (uint32_t i = 0; i < D().fNumMatches1; ++i)
        {
            ASSERT_GE(D().fMatches1[i], kHeld - span + 300);
            ASSERT_LT(D().fMatches1[i], kHeld - span + 300 + 2000);
        }
    }
}

TEST_F(TimeBufferTest, OlderWindowIsClampedIntoTheHeldSamples)
{
    struct Case
    {
        const char* name;
        // Counted from the end of the held samples back to the start of the window, so 2000 gives
        // a start of 38000.
        unsigned long back;
        uint32_t start;
    } cases[] = {
        {.name = "inside", .back = 2000, .start = kHeld - 2000},
        {.name = "all held", .back = kHeld, .start = 0},
        {.name = "more than held", .back = kHeld + 5000, .start = 0},
        {.name = "far more", .back = ULONG_MAX, .start = 0},
        {.name = "less than a window", .back = 10, .start = kHeld - 1000},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Geometry(1000, 300, 200, 256, 2000, 2000);
        ASSERT_TRUE(P().GetOlderTimeBuffer(D(), ViewInfo{0, true, true}, c.back));
        EXPECT_EQ(D().fWindowStart, c.start);
        EXPECT_EQ(Shown1(0), Ring(0)[c.start]);
        // The last sample of the second channel shows that the whole window was copied from the
        // same start as the first.
        EXPECT_EQ(Shown2(999), Ring(1)[c.start + 999]);
    }
    EXPECT_FALSE(P().GetOlderTimeBuffer(D(), ViewInfo{0, false, false}, 2000));
    // Clamping can't help when the window is one sample longer than everything held, so the call
    // is refused and the destination keeps its sentinel.
    Geometry(kHeld + 1, 300, 200, 256, 2000, 2000);
    EXPECT_FALSE(P().GetOlderTimeBuffer(D(), ViewInfo{0, true, true}, kHeld));
    EXPECT_EQ(Shown1(0), kSentinel);
}

} // namespace
