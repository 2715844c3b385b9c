// Model constants: the undo titles, the trim limits, the meter geometry, the separator text, the
// invalid channel record and the digital-volume law of the earlier interfaces.
#include "model/ChannelInfo.h"
#include "model/Device.h"
#include "model/ModelConstants.h"
#include "model/UndoNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

// Holds fixed values that the rest of the model depends on, so that a changed constant fails a
// test. The undo titles are compared through a table of pointers, which checks the wording and
// also that no constant is listed twice. The second test compares trim limits, meter pixel counts
// and markers directly. The last one checks the conversion of a linear volume word to decibels,
// including its results at zero and below. The tests only read the constants and share no state.
TEST(UndoNames, EveryTitleAsListedAndNoneEmpty)
{
    struct Row
    {
        // A pointer and not a copy, because the check for duplicate rows relies on the identity of
        // the constant.
        UString const* constant;
        const char* text;
    };
    const Row rows[] = {
        {&UndoNames::kInputMasterMute, "Set Input Mute"},
        {&UndoNames::kTrim, "Adjust Trim"},
        {&UndoNames::kPad, "Set Pad"},
        {&UndoNames::kBoost, "Set Boost"},
        {&UndoNames::kInputLevel, "Set Reference Level"},
        {&UndoNames::kPhaseInvert, "Set Phase"},
        {&UndoNames::kChannelName, "Edit Channel Name"},
        {&UndoNames::kStereoPair, "Set Stereo Pair"},
        {&UndoNames::kStereoSwap, "Set Stereo Swap"},
        {&UndoNames::kStereoMode, "Set Stereo Mode"},
        {&UndoNames::kStereoWidth, "Set Stereo Width"},
        {&UndoNames::kLimit, "Set Limit"},
        {&UndoNames::kLookahead, "Set Lookahead"},
        {&UndoNames::kSoftClip, "Set Soft Clip"},
        {&UndoNames::kPhantom, "Set Phantom"},
        {&UndoNames::kInstrumentTrim, "Adjust Instrument Trim"},
        {&UndoNames::kSolo, "Set Solo"},
        {&UndoNames::kMute, "Set Mute"},
        {&UndoNames::kPan, "Adjust Pan"},
        {&UndoNames::kFader, "Move Fader"},
        {&UndoNames::kBalance, "Adjust Pan"},
        {&UndoNames::kWidth, "Adjust Pan"},
        {&UndoNames::kBalWidthPref, "Set Balance/Width Preference"},
        {&UndoNames::kBusAssign, "Set Bus Assign"},
        {&UndoNames::kBusMute, "Set Bus Mute"},
        {&UndoNames::kBusFader, "Move Bus Fader"},
        {&UndoNames::kBusName, "Edit Bus Name"},
        {&UndoNames::kOutputName, "Edit Output Name"},
        {&UndoNames::kOutputBusAssign, "Set Output Bus Assign"},
        {&UndoNames::kOutputMute, "Set Output Mute"},
        {&UndoNames::kOutputFader, "Adjust Output Fader"},
        {&UndoNames::kHostInputAssign, "Set Host Input Assignment"},
        {&UndoNames::kInputPrePost, "Set Input Pre/Post"},
        {&UndoNames::kMonitorLevel, "Set Monitor Level"},
        {&UndoNames::kScopeLHostInID, "Set Scope Input"},
        {&UndoNames::kScopeRHostInID, "Set Scope Input"},
        {&UndoNames::kSineFreq, "Set Sine Frequency"},
        {&UndoNames::kSineAmp, "Set Sine Amplitude"},
        {&UndoNames::kWhiteAmp, "Set White Noise Amplitude"},
        {&UndoNames::kPinkAmp, "Set Pink Noise Amplitude"},
        {&UndoNames::kTBInput, "Set Talkback Input"},
        {&UndoNames::kLBInput, "Set Listenback Input"},
        {&UndoNames::kTBAttLevel, "Set Talkback Att. Level"},
        {&UndoNames::kLBAttLevel, "Set Listenback Att. Level"},
        {&UndoNames::kTBLink, "Set Talkback Width"},
        {&UndoNames::kEQEnable, "Set EQ Enable"},
        {&UndoNames::kEQFreq, "Set EQ Frequency"},
        {&UndoNames::kEQGain, "Set EQ Gain"},
        {&UndoNames::kEQQ, "Set EQ Q"},
        {&UndoNames::kEQBandEnabled, "Set EQ Band Enable"},
        {&UndoNames::kEQType, "Set EQ Type"},
        {&UndoNames::kDynamicsEnable, "Set Dynamics Enable"},
        {&UndoNames::kCompEnable, "Set Compressor Enable"},
        {&UndoNames::kCompThresh, "Set Compressor Threshold"},
        {&UndoNames::kCompRatio, "Set Compressor Ratio"},
        {&UndoNames::kCompAttack, "Set Compressor Attack"},
        {&UndoNames::kCompRelease, "Set Compressor Release"},
        {&UndoNames::kCompTrim, "Set Compressor Trim"},
        {&UndoNames::kCompKnee, "Set Compressor Knee"},
        {&UndoNames::kCompDetectorMode, "Set Compressor Detector Mode"},
        {&UndoNames::kLevelerEnable, "Set Leveler Enable"},
        {&UndoNames::kLevelerMode, "Set Leveler Mode"},
        {&UndoNames::kLevelerReduction, "Set Leveler Gain Reduction"},
        {&UndoNames::kLevelerGain, "Set Leveler Makeup Gain"},
        {&UndoNames::kRevSend, "Set Reverb Send"},
        {&UndoNames::kRevReturn, "Set Reverb Return"},
        {&UndoNames::kReverbSendPan, "Set Reverb Send Pan"},
        {&UndoNames::kMasterFaderEnable, "Set Monitor Enable"},
        {&UndoNames::kTBOutput, "Enable Talkback Output"},
        {&UndoNames::kLBOutput, "Enable Listenback Output"},
        {&UndoNames::kRevEnable, "Set Reverb Enable"},
        {&UndoNames::kRevSplitPoint, "Set Reverb Split Point"},
        {&UndoNames::kRevTime, "Set Reverb Time"},
        {&UndoNames::kRevPredelay, "Set Reverb Pre-Delay"},
        {&UndoNames::kRevCutFreq, "Set Reverb Cut Frequency"},
        {&UndoNames::kRevCutLevel, "Set Reverb Cut Level"},
        {&UndoNames::kRevRefsSize, "Set Reverb Reflections Size"},
        {&UndoNames::kRevRefsSet, "Set Reverb Reflections Set"},
        {&UndoNames::kRevRefsLevel, "Set Reverb Reflections Level"},
        {&UndoNames::kRevTimeLo, "Set Reverb Time"},
        {&UndoNames::kRevTimeMid, "Set Reverb Time"},
        {&UndoNames::kRevTimeHi, "Set Reverb Time"},
        {&UndoNames::kRevFreqLo, "Set Reverb Frequency"},
        {&UndoNames::kRevFreqHi, "Set Reverb Frequency"},
        {&UndoNames::kRevWidth, "Set Reverb Width"},
        {&UndoNames::kPasteMixBus, "Paste Mix Bus"},
    };
    // A new undo title needs a row above and a higher count both here and in the check on
    // distinct.
    EXPECT_EQ(86u, std::size(rows));
    // Collects addresses, not texts. Several constants share a title on purpose, such as the three
    // that read "Adjust Pan", so a set of texts would come out smaller than the number of rows.
    std::set<UString const*> distinct;
    for (Row const& r : rows)
    {
        EXPECT_EQ(r.text, r.constant->utf8_str());
        // The title is streamed so that a failure names the row, as the loop has no trace of its
        // own.
        EXPECT_FALSE(r.constant->empty()) << r.text;
        distinct.insert(r.constant);
    }
    EXPECT_EQ(86u, distinct.size()) << "each row names its own constant";
    // Kinds that share a title share the text exactly.
    EXPECT_EQ(UndoNames::kPan, UndoNames::kBalance);
    // Pan, balance and width are edits of one control position to the user, so their undo entries
    // must read alike.
    EXPECT_EQ(UndoNames::kPan, UndoNames::kWidth);
    EXPECT_EQ(UndoNames::kRevTime, UndoNames::kRevTimeHi);
}

TEST(ModelConstants, TrimLimitsMeterGeometryAndMarkers)
{
    // The microphone trim limit is 53 for these models except OrvoPexarMk3, whose limit is 24.
    EXPECT_EQ(53.0f, VardexFX::OrvoKarvomk3::kMaxMicTrim);
    EXPECT_EQ(53.0f, VardexFX::OrvoKarvomk3USB::kMaxMicTrim);
    EXPECT_EQ(53.0f, VardexFX::OrvoBriskomk3::kMaxMicTrim);
    EXPECT_EQ(53.0f, VardexFX::OrvoBriskomk3USB::kMaxMicTrim);
    EXPECT_EQ(53.0f, VardexFX::OrvoMolvanMk3::kMaxMicTrim);
    EXPECT_EQ(53.0f, VardexFX::OrvoMolvanMk3USB::kMaxMicTrim);
    EXPECT_EQ(24.0f, VardexFX::OrvoPexarMk3::kMaxMicTrim);
    EXPECT_EQ(53.0f, VardexFX::OrvoSorvik::kMaxMicTrim);

    // These counts are the part of each meter above 0 dB, and the meter fractions rest on them.
    // For the bus input meter, 12 of 183 pixels lie above zero, so a level of 1.0 lights 183 - 12
    // = 171. A count of 0 puts full scale at the very top of the meter.
    const float pixels[] = {
        kNumBusInputLevelPixelsAboveZero,           kNumMeterBridgeLevelPlusPixelsAboveZero,
        kNumMeterBridgeLevelZeroPixelsAboveZero,    kNumMeterBridgeBigLevelPlusPixelsAboveZero,
        kNumMeterBridgeBigLevelZeroPixelsAboveZero, kNumOutputLevelPixelsAboveZero,
        kNumDynamicsLevelPixelsAboveZero,           kNumDynamicsLevelSmallPixelsAboveZero};
    // Same order as the constants in pixels. The loop takes its length from pixels and indexes
    // both arrays, so they must grow together.
    const float expected[] = {12, 9, 0, 11, 0, 0, 9, 6};
    for (size_t i = 0; i < std::size(pixels); ++i)
        EXPECT_EQ(expected[i], pixels[i]) << i;

    // The text is matched exactly, so any change to the marker, even in case or underscores, fails
    // here.
    EXPECT_EQ("__SEPARATOR__", Device::kSeparator.utf8_str());
    // The cast makes the comparison independent of whether the type field is signed: all 32 bits
    // set is also what -1 becomes.
    EXPECT_EQ(0xFFFFFFFFu, static_cast<uint32_t>(kChannelInfoInvalid.fType));
    EXPECT_EQ(0, kChannelInfoInvalid.fNumber);
    // A default-constructed record must equal the invalid one, so a ChannelInfo that nobody has
    // filled in can be recognised by comparing it with the constant.
    EXPECT_EQ(kChannelInfoInvalid, ChannelInfo());
}

// The law is 40 * log10(level / 32768), so 0x8000 is 0 dB. Halving the level costs about 12.04 dB,
// twice what a plain amplitude scale would give. The input is not clamped: 0x10000 comes out at
// +12.04, and the smallest nonzero level, 1, at about -180.6.
TEST(DigiVol, FortyTimesTheLogarithmOfFullScale)
{
    struct Case
    {
        long level;
        // For level 3277, close to a tenth of full scale, the expected value is computed in the
        // table instead of rounded to -40, since the tolerance of 1e-9 would reject the rounded
        // figure.
        double decibels;
    };
    const Case cases[] = {
        {0x8000, 0.0},
        {16384, -12.041199826559248},  // 40 log10(1/2), not 20 log10
        {0x10000, 12.041199826559248}, // above full scale is positive
        {3277, -40.0 * std::log10(32768.0 / 3277.0)},
        {1, -180.6179973983887},
    };
    for (Case const& c : cases)
        EXPECT_NEAR(c.decibels, DigiVolToDecibelValue(c.level), 1e-9) << c.level;

    // The logarithm of zero is minus infinity. It is compared for equality because the difference
    // of two infinities is NaN, which suits no tolerance check.
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), DigiVolToDecibelValue(0));
    // Negative levels have no logarithm and give NaN. NaN is unequal even to itself, so the check
    // has to be std::isnan.
    EXPECT_TRUE(std::isnan(DigiVolToDecibelValue(-1)));
    EXPECT_TRUE(std::isnan(DigiVolToDecibelValue(-32768)));
    // Ties the constant to the law: the highest decibel value is what full scale converts to, even
    // though the function itself goes higher for larger levels.
    EXPECT_EQ(DigiVolToDecibelValue(0x8000), kMaxDecibels);
    EXPECT_EQ(0.0, kMaxDecibels);
}
