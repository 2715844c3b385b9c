/*
 * Defines a fixed set of short English phrases for mixer edits, such as Set Pad or Move Fader, as
 * read-only UString constants. Every literal passes through one private helper, so all of them are
 * built with the same encoding. They are static objects, set up in the order written here; the
 * order relative to static objects of other source files is not fixed, so a static initialiser
 * elsewhere must not count on them being ready. The texts are not unique: several constants carry
 * the same phrase on purpose of display, so a phrase does not identify a constant.
 */
#include "model/UndoNames.h"

namespace UndoNames
{
namespace
{
// Fixes the encoding argument in one place, so a new entry only supplies its literal. A text that
// needs another encoding cannot go through this helper.
UString Title(char const* text)
{
    return UString(text, UString::kOneByteEncoding);
}
} // namespace

// A const object at namespace scope is private to its source file by default, so a constant here
// can be used elsewhere only if an extern declaration of it comes first. A new entry needs both.
const UString kInputMasterMute = Title("Set Input Mute");
const UString kTrim = Title("Adjust Trim");
const UString kPad = Title("Set Pad");
const UString kBoost = Title("Set Boost");
const UString kInputLevel = Title("Set Reference Level");
const UString kPhaseInvert = Title("Set Phase");
const UString kChannelName = Title("Edit Channel Name");
const UString kStereoPair = Title("Set Stereo Pair");
const UString kStereoSwap = Title("Set Stereo Swap");
const UString kStereoMode = Title("Set Stereo Mode");
const UString kStereoWidth = Title("Set Stereo Width");
const UString kLimit = Title("Set Limit");
const UString kLookahead = Title("Set Lookahead");
const UString kSoftClip = Title("Set Soft Clip");
const UString kPhantom = Title("Set Phantom");
const UString kInstrumentTrim = Title("Adjust Instrument Trim");
const UString kSolo = Title("Set Solo");
const UString kMute = Title("Set Mute");
const UString kPan = Title("Adjust Pan");
const UString kFader = Title("Move Fader");
// Balance and width read the same as kPan. Value::SetUndoName looks titles up by their text, so
// values given any of these three would share a single stored copy.
const UString kBalance = Title("Adjust Pan");
const UString kWidth = Title("Adjust Pan");
const UString kBalWidthPref = Title("Set Balance/Width Preference");
const UString kBusAssign = Title("Set Bus Assign");
const UString kBusMute = Title("Set Bus Mute");
const UString kBusFader = Title("Move Bus Fader");
const UString kBusName = Title("Edit Bus Name");
const UString kOutputName = Title("Edit Output Name");
const UString kOutputBusAssign = Title("Set Output Bus Assign");
const UString kOutputMute = Title("Set Output Mute");
const UString kOutputFader = Title("Adjust Output Fader");
const UString kHostInputAssign = Title("Set Host Input Assignment");
const UString kInputPrePost = Title("Set Input Pre/Post");
const UString kMonitorLevel = Title("Set Monitor Level");
// Left and right share one phrase, so the text alone does not tell which side was edited.
const UString kScopeLHostInID = Title("Set Scope Input");
const UString kScopeRHostInID = Title("Set Scope Input");
const UString kSineFreq = Title("Set Sine Frequency");
const UString kSineAmp = Title("Set Sine Amplitude");
const UString kWhiteAmp = Title("Set White Noise Amplitude");
const UString kPinkAmp = Title("Set Pink Noise Amplitude");
const UString kTBInput = Title("Set Talkback Input");
const UString kLBInput = Title("Set Listenback Input");
const UString kTBAttLevel = Title("Set Talkback Att. Level");
const UString kLBAttLevel = Title("Set Listenback Att. Level");
const UString kTBLink = Title("Set Talkback Width");
const UString kEQEnable = Title("Set EQ Enable");
const UString kEQFreq = Title("Set EQ Frequency");
const UString kEQGain = Title("Set EQ Gain");
const UString kEQQ = Title("Set EQ Q");
const UString kEQBandEnabled = Title("Set EQ Band Enable");
const UString kEQType = Title("Set EQ Type");
const UString kDynamicsEnable = Title("Set Dynamics Enable");
const UString kCompEnable = Title("Set Compressor Enable");
const UString kCompThresh = Title("Set Compressor Threshold");
const UString kCompRatio = Title("Set Compressor Ratio");
const UString kCompAttack = Title("Set Compressor Attack");
const UString kCompRelease = Title("Set Compressor Release");
const UString kCompTrim = Title("Set Compressor Trim");
const UString kCompKnee = Title("Set Compressor Knee");
const UString kCompDetectorMode = Title("Set Compressor Detector Mode");
const UString kLevelerEnable = Title("Set Leveler Enable");
const UString kLevelerMode = Title("Set Leveler Mode");
const UString kLevelerReduction = Title("Set Leveler Gain Reduction");
const UString kLevelerGain = Title("Set Leveler Makeup Gain");
const UString kRevSend = Title("Set Reverb Send");
const UString kRevReturn = Title("Set Reverb Return");
const UString kReverbSendPan = Title("Set Reverb Send Pan");
// The phrase differs from the constant's name here, as it does for kInputLevel and kTBLink; search
// by the text when starting from what is displayed.
const UString kMasterFaderEnable = Title("Set Monitor Enable");
const UString kTBOutput = Title("Enable Talkback Output");
const UString kLBOutput = Title("Enable Listenback Output");
const UString kRevEnable = Title("Set Reverb Enable");
const UString kRevSplitPoint = Title("Set Reverb Split Point");
const UString kRevTime = Title("Set Reverb Time");
const UString kRevPredelay = Title("Set Reverb Pre-Delay");
const UString kRevCutFreq = Title("Set Reverb Cut Frequency");
const UString kRevCutLevel = Title("Set Reverb Cut Level");
const UString kRevRefsSize = Title("Set Reverb Reflections Size");
const UString kRevRefsSet = Title("Set Reverb Reflections Set");
const UString kRevRefsLevel = Title("Set Reverb Reflections Level");
// The three band times repeat the text of kRevTime, and the two band frequencies below share
// another phrase, which stays distinct from the one for kRevCutFreq.
const UString kRevTimeLo = Title("Set Reverb Time");
const UString kRevTimeMid = Title("Set Reverb Time");
const UString kRevTimeHi = Title("Set Reverb Time");
const UString kRevFreqLo = Title("Set Reverb Frequency");
const UString kRevFreqHi = Title("Set Reverb Frequency");
const UString kRevWidth = Title("Set Reverb Width");
const UString kPasteMixBus = Title("Paste Mix Bus");
} // namespace UndoNames
