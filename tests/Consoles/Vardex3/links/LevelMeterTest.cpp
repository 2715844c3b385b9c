// The meter stream decoder: synchronisation at every rate multiplier, how frames are requested
// and reassembled, the derived values (peak hold, RMS, noise floor, dynamics of pairs, mix
// contributions), the 2-second clear, and a multiplier change in the middle of a frame.
#include "MeterRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Each case delivers one 256-byte packet to a fresh decoder and checks where the search leaves it.
// With the markers at 10 to 17, the first frame byte is 18, so 256 - 18 = 238 bytes are already in
// the frame.
TEST(MeterSync, TheRunOfEightMarkersStartsAFrameAtEveryMultiplier)
{
    const struct
    {
        const char* name;
        VardexFX::SampleRateMode mode;
        std::vector<uint8_t> packet; // 256 bytes are delivered; the rest is 0x11
        // As these tests observe it, 0 is searching for markers, 1 is waiting at the next frame's
        // markers after a whole frame, and 2 is inside a frame.
        int state;
        // Counts stream bytes after the markers, repeats included. At 2x the markers take 16 bytes
        // and the position is 240, not 120.
        int writePosition;
    } cases[] = {
        {.name = "1x: markers at 10 to 17, the frame from 18 on",
         .mode = VardexFX::SampleRateMode(1),
         .packet = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         .state = 2,
         .writePosition = 256 - 18},
        {.name = "2x: sixteen bytes of markers, every second one not looked at",
         .mode = VardexFX::SampleRateMode(3),
         .packet = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                    0xFF},
         .state = 2,
         .writePosition = 256 - 16},
        {.name = "2x: the repeat byte of a marker may be anything",
         .mode = VardexFX::SampleRateMode(3),
         .packet = {0xFF, 0, 0xFF, 1, 0xFF, 2, 0xFF, 3, 0xFF, 4, 0xFF, 5, 0xFF, 6, 0xFF, 7},
         .state = 2,
         .writePosition = 256 - 16},
        {.name = "seven markers and another byte: still searching",
         .mode = VardexFX::SampleRateMode(1),
         .packet = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12},
         .state = 0,
         .writePosition = 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeterRig rig(10, c.mode);
        std::vector<uint8_t> packet = c.packet;
        // The filler must differ from 0xFF: it ends the run where the case says, and it keeps the
        // seven-marker case from finding an eighth.
        packet.resize(256, 0x11);
        rig.queue.bytes.assign(packet.begin(), packet.end());
        rig.decoder->UpdateLevelMeters();
        EXPECT_EQ(rig.decoder->GetSyncState(), c.state);
        EXPECT_EQ(rig.decoder->GetWritePosition(), c.writePosition);
        if (c.state == 2)
        {
            // The meter bytes are multiplied by the rate before the subtraction, because the write
            // position counts repeated bytes too. This holds only inside a frame, so the searching
            // case is left out.
            EXPECT_EQ(rig.decoder->GetBytesStillNeeded(),
                      rig.Layout().GetNumMeterBytes() * rig.decoder->GetMultiplier() - c.writePosition);
        }
    }
}

// The requests recorded by the queue are the evidence here: asking for too much near the end of a
// frame would swallow the next frame's markers, and asking without the discard would leave padding
// in front of them.
TEST(MeterSync, AFrameIsAskedForIn256ByteStepsAndItsPaddingIsSkipped)
{
    MeterRig rig;
    const int L = rig.Layout().GetNumMeterBytes();
    const int P = rig.Layout().GetNumPadBytes();
    ASSERT_GT(L, 256) << "the layout spans more than one request";
    // A meter word is four bytes, so L / 4 words fill the frame exactly.
    std::vector<float> words(size_t(L / 4), 0.0f);
    rig.queue.bytes.assign(256, 0x11); // no markers: searched and dropped
    rig.queue.PutFrame(words, P, 1);
    rig.queue.PutFrame(words, P, 1);
    rig.decoder->UpdateLevelMeters();
    EXPECT_EQ(rig.decoder->GetSyncState(), 1) << "waiting at the next frame's markers";
    EXPECT_TRUE(rig.queue.bytes.empty()) << rig.queue.bytes.size() << " bytes left";
    // After the search the second frame's requests: 256 until at most 256 are needed, then the
    // exact rest with the padding to skip.
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    for (auto const& r : rig.queue.requests)
        asked.emplace_back(r.fBytesWanted, r.fDiscardAfterRead);
    // Guards the index asked.size() - 2 used below.
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked.back(), std::make_pair(256u, 0u)) << "the next frame's first request";
    // The packet with the markers brought 256 - 8 frame bytes; then 256 at a time until the
    // exact rest, with the padding to skip.
    int rest = L - 248;
    // With L = 1000, for example, rest goes 752, 496, 240, and the last request is 240 bytes plus
    // the padding. A rest of exactly 256 stays 256: that request is already the final one and must
    // carry the discard.
    while (rest > 256)
        rest -= 256;
    EXPECT_EQ(asked[asked.size() - 2], std::make_pair(uint32_t(rest), uint32_t(P)));
    for (auto const& r : asked)
        EXPECT_LE(r.first, 256u);
}

// One frame sets all the values, then silent frames let the peak hold of input 0 run down.
// Parameter 25 is checked against the peak before the effects, 26 against the peak after them, and
// 27 against the RMS before them.
TEST(MeterValues, PeaksHoldAndDecayRmsIsClampedAndAnalogInputsHaveAFloor)
{
    MeterRig rig;
    auto& layout = rig.Layout();
    const int peak0 = layout.PreFXInputPeakOffset(0);
    const int analogPeak = layout.PostFXInputPeakOffset(1);
    const int digitalPeak = layout.PostFXInputPeakOffset(10); // S/PDIF
    // The digital expectations below rest on this: if input 10 were analog on this model, its
    // small peak and RMS would be shown as 0.
    ASSERT_FALSE(rig.model->IsIOAnalog(10, false));
    const struct
    {
        int rmsInput;
        float word;
        // The square root of the word, limited to 0 to 4: 4.0 gives 2, 25.0 would give 5 and is
        // cut to 4, a negative word gives 0 and NaN gives the upper limit. The word 0.00000001 has
        // the root 0.0001, which an analog input shows as 0.
        float shown;
    } rms[] = {
        {.rmsInput = 0, .word = 4.0f, .shown = 2.0f},           {.rmsInput = 1, .word = -1.0f, .shown = 0.0f},
        {.rmsInput = 2, .word = 25.0f, .shown = 4.0f},          {.rmsInput = 3, .word = NAN, .shown = 4.0f},
        {.rmsInput = 4, .word = 0.00000001f, .shown = 0.0f},      // analog: under the floor
        {.rmsInput = 10, .word = 0.00000001f, .shown = 0.0001f}}; // digital: sqrt shown
    std::vector<std::pair<int, float>> first = {
        {peak0, 1.0f}, {analogPeak, 0.00005f}, {digitalPeak, 0.00005f}};
    for (auto const& r : rms)
        first.emplace_back(layout.PreFXInputRmsOffset(r.rmsInput), r.word);
    rig.Send(first);
    rig.decoder->UpdateLevelMeters();
    EXPECT_FLOAT_EQ(rig.Input(0, 0, 25), 1.0f);
    EXPECT_EQ(rig.Input(1, 0, 26), 0.0f) << "analog noise";
    EXPECT_FLOAT_EQ(rig.Input(10, 0, 26), 0.00005f) << "digital inputs have no floor";
    for (auto const& r : rms)
    {
        SCOPED_TRACE(r.rmsInput);
        EXPECT_FLOAT_EQ(rig.Input(r.rmsInput, 0, 27), r.shown);
    }
    // Then silent frames: each step keeps 96 % minus 0.005 until the hold falls below 0.
    float expected = 1.0f;
    const float firstSteps[] = {0.955f, 0.9118f};
    for (int frame = 0; frame < 200 && expected > 0.0f; ++frame)
    {
        // The product is rounded to float before the subtraction in double. Keep this order, since
        // the comparison allows only 4 units in the last place and other rounding could build up
        // over the frames. From 1.0 the hold falls below 0 at the 54th step, so 200 is only a
        // bound.
        expected = float(double(expected * 0.96f) - 0.005);
        rig.Send({});
        rig.decoder->UpdateLevelMeters();
        // The local value may end just below 0, while the meter is expected to stop at 0.
        ASSERT_FLOAT_EQ(rig.Input(0, 0, 25), std::max(expected, 0.0f)) << "frame " << frame;
        if (frame < 2)
        {
            EXPECT_NEAR(rig.Input(0, 0, 25), firstSteps[frame], 1e-6);
        }
    }
    EXPECT_EQ(rig.Input(0, 0, 25), 0.0f) << "the hold went below 0";
}

// The words of inputs 4 and 5 differ on purpose, so the shown number tells which one was used.
// Gains appear as 1 minus the word: 0.25 gives 0.75, whereas input 5's own 0.5 would give 0.5.
TEST(MeterValues, TheOddInputOfAPairTakesTheEvenInputsDynamics)
{
    MeterRig rig;
    auto& layout = rig.Layout();
    rig.queue.stereo = 0x30; // inputs 4 and 5
    // The switches are set on input 4 alone. Input 5 has to take them through the pair, and input
    // 6, which is sent a gain word but has no switch set, must show 0.
    rig.SetInput(4, 9, 1, 1.0f);
    rig.SetInput(4, 10, 1, 1.0f);
    rig.SetInput(4, 11, 1, 1.0f);
    rig.Send({{layout.InputCompressorGainOffset(4), 0.25f},
              {layout.InputCompressorGainOffset(5), 0.5f},
              {layout.InputLevelerGainOffset(4), 0.125f},
              {layout.InputCompressorInputLevelOffset(4), 4.0f},
              {layout.InputCompressorInputLevelOffset(5), 9.0f},
              {layout.InputCompressorGainOffset(6), 0.25f}});
    rig.decoder->UpdateLevelMeters();
    EXPECT_FLOAT_EQ(rig.Input(5, 10, 13), 0.75f) << "the even input's gain word";
    EXPECT_FLOAT_EQ(rig.Input(5, 11, 5), 0.875f);
    // Input levels are not shared by the pair: the root of 9.0 is 3 for input 5, and the root of
    // 4.0 is 2 for input 4.
    EXPECT_FLOAT_EQ(rig.Input(5, 10, 9), 3.0f) << "its own input level";
    EXPECT_FLOAT_EQ(rig.Input(4, 10, 9), 2.0f);
    EXPECT_GT(rig.Input(5, 10, 10), 0.0f) << "an output level while the compressor is on";
    EXPECT_EQ(rig.Input(6, 10, 13), 0.0f) << "input 6's dynamics are off";
    EXPECT_EQ(rig.Input(6, 10, 10), 0.0f);
}

TEST(MeterValues, MixContributionsFollowMuteSoloAndFader)
{
    const struct
    {
        const char* name;
        bool muted;
        bool otherSoloed;
        bool shown;
    } cases[] = {{.name = "open", .muted = false, .otherSoloed = false, .shown = true},
                 {.name = "muted", .muted = true, .otherSoloed = false, .shown = false},
                 {.name = "another input soloed", .muted = false, .otherSoloed = true, .shown = false}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeterRig rig;
        auto& layout = rig.Layout();
        rig.SetCross(2, 0, 4, 1.0f);
        rig.SetCross(2, 0, 2, c.muted ? 1.0f : 0.0f);
        // The solo is on input 3 of the same bus, so input 0 is silenced without any setting of
        // its own changing.
        rig.SetCross(2, 3, 1, c.otherSoloed ? 1.0f : 0.0f);
        rig.Send({{layout.PostFXInputPeakOffset(0), 0.5f}, {layout.PostFXInputRmsOffset(0), 0.25f}});
        rig.decoder->UpdateLevelMeters();
        if (c.shown)
        {
            // Only the sign is checked here; the exact shares are the subject of the stereo test
            // below.
            EXPECT_GT(rig.Cross(2, 0, 10), 0.0f);
            EXPECT_GT(rig.Cross(2, 0, 11), 0.0f);
        }
        else
        {
            EXPECT_EQ(rig.Cross(2, 0, 10), 0.0f);
            EXPECT_EQ(rig.Cross(2, 0, 11), 0.0f);
        }
        EXPECT_EQ(rig.Cross(1, 0, 10), 0.0f) << "bus 1's fader is down";
    }
}

// A stereo input's share of a mix follows the pair's own law: width (the default preference) spreads
// each side over both, balance keeps them apart and lowers one.
TEST(MeterValues, StereoMixContributionsFollowThePairsWidthOrBalance)
{
    const struct
    {
        const char* name;
        float preference; // 1.0: balance, 0.0: width
        float balance;
        float width;
        // The same number serves peak and RMS, because the word 1.0 is its own square root and the
        // share scales the level after the root. Scaling the word by 0.75 before it would show
        // about 0.866.
        float left; // shown on the left input with the left word 1.0 and the right word 0
        float right;
    } cases[] = {
        {.name = "width 0",
         .preference = 0.0f,
         .balance = 0.0f,
         .width = 0.0f,
         .left = 0.75f,
         .right = 0.75f},
        {.name = "full width",
         .preference = 0.0f,
         .balance = 0.0f,
         .width = 1.0f,
         .left = 1.0f,
         .right = 0.0f},
        {.name = "width -1 swaps",
         .preference = 0.0f,
         .balance = 0.0f,
         .width = -1.0f,
         .left = 0.0f,
         .right = 1.0f},
        {.name = "balance centre",
         .preference = 1.0f,
         .balance = 0.0f,
         .width = 0.0f,
         .left = 1.0f,
         .right = 0.0f},
        {.name = "balance right",
         .preference = 1.0f,
         .balance = 0.5f,
         .width = 0.0f,
         .left = 0.75f,
         .right = 0.0f},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeterRig rig;
        auto& layout = rig.Layout();
        rig.queue.stereo = 0x3; // inputs 0 and 1
        rig.SetCross(2, 0, 4, 1.0f);
        // Preference, balance and width are set on the pair's left input only, yet they decide
        // what both cross-points show.
        rig.SetCross(2, 0, 7, c.preference);
        rig.SetCross(2, 0, 5, c.balance);
        rig.SetCross(2, 0, 6, c.width);
        rig.Send({{layout.PostFXInputPeakOffset(0), 1.0f}, {layout.PostFXInputRmsOffset(0), 1.0f}});
        rig.decoder->UpdateLevelMeters();
        EXPECT_FLOAT_EQ(rig.Cross(2, 0, 10), c.left) << "left peak";
        EXPECT_FLOAT_EQ(rig.Cross(2, 1, 10), c.right) << "right peak";
        EXPECT_FLOAT_EQ(rig.Cross(2, 0, 11), c.left) << "left RMS";
        EXPECT_FLOAT_EQ(rig.Cross(2, 1, 11), c.right) << "right RMS";
    }
}

TEST(MeterValues, TwoSecondsWithoutDataClearEveryMeter)
{
    MeterRig rig;
    auto& layout = rig.Layout();
    // The clock is set before the frame is decoded, so that the silence is counted from 5000.
    MeterClock() = 5000.0;
    rig.Send({{layout.OutputRmsOffset(3), 1.0f}, {layout.PreFXInputRmsOffset(2), 1.0f}});
    rig.decoder->UpdateLevelMeters();
    ASSERT_FLOAT_EQ(rig.Output(3, 0, 13), 1.0f);
    const struct
    {
        double after;
        bool cleared;
    } steps[] = {
        {.after = 1.0, .cleared = false}, {.after = 2.0, .cleared = false}, {.after = 2.5, .cleared = true}};
    for (auto const& s : steps)
    {
        SCOPED_TRACE(s.after);
        MeterClock() = 5000.0 + s.after;
        rig.decoder->UpdateLevelMeters();
        EXPECT_EQ(rig.Output(3, 0, 13) == 0.0f, s.cleared);
        EXPECT_EQ(rig.Input(2, 0, 27) == 0.0f, s.cleared);
    }
}

TEST(MeterSync, AMultiplierChangeInTheMiddleOfAFrameStartsTheSearchAgain)
{
    MeterRig rig;
    auto& layout = rig.Layout();
    rig.Send({});
    // Only part of the frame has arrived.
    while (rig.queue.bytes.size() > 300)
        rig.queue.bytes.pop_back();
    rig.decoder->UpdateLevelMeters();
    ASSERT_EQ(rig.decoder->GetSyncState(), 2);
    // The maps are rebuilt before the multiplier is set. The layout reference taken at the old
    // rate then gives the offsets of the new one, with -1 for a meter that is not in the stream.
    rig.map->BuildChannelMaps(VardexFX::SampleRateMode(5), 0, 0, 0, 0);
    rig.decoder->SetSampleRateMultiplier(VardexFX::kSampleRateMult4x);
    EXPECT_EQ(rig.decoder->GetSyncState(), 0);
    EXPECT_EQ(rig.decoder->GetWritePosition(), 0);
    // The stream at the new rate: several whole frames, decoded at four bytes per meter byte.
    rig.queue.bytes.clear();
    ASSERT_EQ(layout.OutputRmsOffset(0), -1) << "no main outputs in the stream at 4x";
    ASSERT_GE(layout.OutputRmsOffset(2), 0);
    for (int k = 0; k < 3; ++k)
        rig.Send({{layout.OutputRmsOffset(2), 9.0f}});
    rig.decoder->UpdateLevelMeters();
    EXPECT_FLOAT_EQ(rig.Output(2, 0, 13), 3.0f);
    EXPECT_EQ(rig.Output(0, 0, 13), 0.0f);
    EXPECT_EQ(rig.decoder->GetSyncState(), 1);
}

TEST(MeterSync, TheBufferBoundsEveryLayoutOfEveryModel)
{
    for (DevType type : {10u, 11u, 12u, 13u, 14u, 16u, 18u, 20u, 22u})
        for (int mode = 0; mode <= 5; ++mode)
        {
            SCOPED_TRACE(std::to_string(type) + " mode " + std::to_string(mode));
            MeterRig rig(type, VardexFX::SampleRateMode(mode));
            // The factor 4 is the highest multiplier used here, applied in every mode, so the
            // buffer has to hold the largest layout even with four stream bytes per meter byte.
            EXPECT_LE(4 * rig.Layout().GetMaxNumNonPadBytes(), LevelMeterSubsystemFX::kFrameBufferBytes);
            EXPECT_LE(rig.Words(), LevelMeterSubsystemFX::kMaxWords);
            rig.Send({});
            rig.decoder->UpdateLevelMeters();
            // A layout without words never gets to the end of a frame, so the decoder stays in
            // state 2 after the markers.
            EXPECT_EQ(rig.decoder->GetSyncState(), rig.Words() > 0 ? 1 : 2);
        }
}

TEST(MeterWords, SetOneFloatBuildsAWordByteByByte)
{
    float out = 0;
    const float target = -1.5f;
    uint32_t bits;
    std::memcpy(&bits, &target, sizeof bits);
    // Byte k holds bits 8k to 8k + 7. -1.5f is 0xBFC00000, so k = 0 and 1 write 0, k = 2 writes
    // 0xC0 and k = 3 writes 0xBF.
    for (int k = 0; k < 4; ++k)
        SetOneFloat(out, k, uint8_t(bits >> (8 * k)));
    EXPECT_EQ(out, target);
    // Flips the lowest mantissa bit, giving 0xBFC00001, the neighbouring float. The comparison
    // must therefore be exact; a tolerant one would miss the change.
    SetOneFloat(out, 0, uint8_t(bits) ^ 1);
    EXPECT_NE(out, target) << "one byte changed, the others kept";
}
} // namespace
