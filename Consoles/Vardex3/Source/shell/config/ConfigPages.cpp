/*
 * Holds the fixed tables that tie each configuration page to its parameter numbers and item keys,
 * and marks which items are names. Every table is a function-local static, built on the first call
 * and shared afterwards, so callers get a reference they need not copy. An entry keeps only the
 * address of its key. The writer takes the parameter numbers from here and sorts them itself, so
 * the order of the entries counts for loading, not for saving.
 */
#include "config/ConfigPages.h"

#include "model/ConfigNames.h"

namespace ConfigPages
{
using namespace ConfigNames;

// The name, parameter 8, stands ahead of parameter 7, so it is loaded before the stereo settings.
// The writer sends the same table out as 8, then 1 to 7, then 15 to 22. Number 9 is absent because
// it is the default name, which is compared with but not stored.
ConfigPage const& Input()
{
    static const ConfigPage page{&ConfigNames::kPageInput,
                                 {{1, &kInputMasterMute, false},
                                  {2, &kTrim, false},
                                  {3, &kPad, false},
                                  {4, &kBoost, false},
                                  {5, &kInputLevel, false},
                                  {6, &kPhaseInvert, false},
                                  {8, &kChannelName, true},
                                  {7, &kStereoPair, false},
                                  {15, &kStereoSwap, false},
                                  {16, &kStereoMode, false},
                                  {17, &kStereoWidth, false},
                                  {18, &kLimit, false},
                                  {19, &kLookahead, false},
                                  {20, &kSoftClip, false},
                                  {21, &kPhantom, false},
                                  {22, &kInstrumentTrim, false}}};
    return page;
}

// Only the switch of the whole equalizer; the bands have pages of their own, at page numbers 2 to
// 8 of the channel.
ConfigPage const& EQ()
{
    static const ConfigPage page{&ConfigNames::kPageEQ, {{1, &kEQEnable, false}}};
    return page;
}

// The name is null because seven pages share this table. Whoever uses it must take the name from
// EQBandName and pass it along, as SaveAll does through SaveEQBand.
ConfigPage const& EQBand()
{
    static const ConfigPage page{nullptr,
                                 {{1, &kEQFreq, false},
                                  {2, &kEQGain, false},
                                  {3, &kEQQ, false},
                                  {4, &kEQBandEnabled, false},
                                  {5, &kEQType, false}}};
    return page;
}

// Turns a page number into an index by subtracting 2: page 2 gives the first name, page 8 the
// seventh. The order of the array is therefore the order of the page numbers.
UString const& EQBandName(uint32_t page)
{
    static UString const* const kNames[] = {
        &ConfigNames::kPageEQHPF, &ConfigNames::kPageEQLF, &ConfigNames::kPageEQLMF, &ConfigNames::kPageEQMF,
        &ConfigNames::kPageEQHMF, &ConfigNames::kPageEQHF, &ConfigNames::kPageEQLPF};
    // The range is tested before the subtraction, which would wrap round for pages 0 and 1. Any
    // page outside 2 to 8 gets the empty string.
    return page >= 2 && page <= 8 ? *kNames[page - 2] : UString::kEmptyString;
}

ConfigPage const& Dynamics()
{
    static const ConfigPage page{&ConfigNames::kPageDynamics, {{1, &kDynamicsEnable, false}}};
    return page;
}

// Parameter 8 is an ordinary number here, not a name: the text flag decides how the writer treats
// an entry, never the parameter number alone.
ConfigPage const& Comp()
{
    static const ConfigPage page{&ConfigNames::kPageComp,
                                 {{1, &kCompEnable, false},
                                  {2, &kCompThresh, false},
                                  {3, &kCompRatio, false},
                                  {4, &kCompAttack, false},
                                  {5, &kCompRelease, false},
                                  {6, &kCompTrim, false},
                                  {7, &kCompKnee, false},
                                  {8, &kCompDetectorMode, false}}};
    return page;
}

ConfigPage const& Leveler()
{
    static const ConfigPage page{&ConfigNames::kPageLeveler,
                                 {{1, &kLevelerEnable, false},
                                  {2, &kLevelerMode, false},
                                  {3, &kLevelerReduction, false},
                                  {4, &kLevelerGain, false}}};
    return page;
}

// Serves two places: page 12 of a channel and page 1 of a mix.
ConfigPage const& RevSend()
{
    static const ConfigPage page{
        &ConfigNames::kPageRevSend,
        {{1, &kRevSend, false}, {2, &kRevReturn, false}, {3, &kReverbSendPan, false}}};
    return page;
}

ConfigPage const& MixInput()
{
    static const ConfigPage page{&ConfigNames::kPageMixInput,
                                 {{1, &kSolo, false},
                                  {2, &kMute, false},
                                  {3, &kPan, false},
                                  {4, &kFader, false},
                                  {5, &kBalance, false},
                                  {6, &kWidth, false},
                                  {7, &kBalWidthPref, false}}};
    return page;
}

// The bus name stands last here, so it is loaded last, yet the writer puts it first: 8, 1, 2, 3.
ConfigPage const& Mix()
{
    static const ConfigPage page{
        &ConfigNames::kPageMix,
        {{1, &kBusAssign, false}, {2, &kBusMute, false}, {3, &kBusFader, false}, {8, &kBusName, true}}};
    return page;
}

// Parameter 9 is the routing value that RoutesEachOutput looks up. It does not clash with the
// default name's number, since this page has no text entry.
ConfigPage const& Output()
{
    static const ConfigPage page{
        &ConfigNames::kPageOutput,
        {{9, &kOutputBusAssign, false}, {10, &kOutputMute, false}, {11, &kOutputFader, false}}};
    return page;
}

ConfigPage const& Master()
{
    static const ConfigPage page{
        &ConfigNames::kPageMaster,
        {{1, &kMasterFaderEnable, false}, {2, &kTBOutput, false}, {3, &kLBOutput, false}}};
    return page;
}

ConfigPage const& HostInput()
{
    static const ConfigPage page{&ConfigNames::kPageHostInput, {{1, &kHostInputAssign, false}}};
    return page;
}

ConfigPage const& RevAlgo()
{
    static const ConfigPage page{&ConfigNames::kPageRevAlgo,
                                 {{1, &kRevEnable, false},
                                  {2, &kRevSplitPoint, false},
                                  {3, &kRevTime, false},
                                  {4, &kRevPredelay, false},
                                  {5, &kRevCutFreq, false},
                                  {6, &kRevCutLevel, false},
                                  {7, &kRevRefsSet, false},
                                  {8, &kRevRefsSize, false},
                                  {9, &kRevRefsLevel, false},
                                  {10, &kRevTimeLo, false},
                                  {11, &kRevTimeMid, false},
                                  {12, &kRevTimeHi, false},
                                  {13, &kRevFreqLo, false},
                                  {14, &kRevFreqHi, false},
                                  {15, &kRevWidth, false}}};
    return page;
}

// The numbers have gaps; a parameter that is not listed here is neither written nor loaded through
// this table.
ConfigPage const& Device()
{
    static const ConfigPage page{&ConfigNames::kPageDevice,
                                 {{1, &kActiveBus, false},
                                  {7, &kInputPrePost, false},
                                  {8, &kMonitorLevel, false},
                                  {16, &kScopeLHostInID, false},
                                  {17, &kScopeRHostInID, false},
                                  {18, &kSineFreq, false},
                                  {19, &kSineAmp, false},
                                  {20, &kWhiteAmp, false},
                                  {21, &kPinkAmp, false},
                                  {22, &kTBInput, false},
                                  {23, &kLBInput, false},
                                  {24, &kTBAttLevel, false},
                                  {25, &kLBAttLevel, false},
                                  {28, &kTBLink, false}}};
    return page;
}
} // namespace ConfigPages
