#pragma once
// Which stereo channel pairs an effects-generation interface streams at a sample rate and optical
// setting, in which order, and where each level meter lies in the interface's meter frames.
//
// A channel map has one signed byte per stereo pair slot of the model (slot k holds channels 2k
// and 2k+1): the pair's position in the interface's stream (0 for the first pair sent), or -1
// when the pair is not present. Present pairs are numbered without gaps.
//
// Optical bank modes: 1 TOSLink (one pair), 2 ADAT (four pairs at 1x, two at 2x); anything else is
// off. At 4x no optical pair is present.
#include "model/ModelConstants.h"

namespace VardexFX
{
// The sample-rate codes of the effects side: 0 44.1 kHz, 1 48 kHz, 2 88.2 kHz, 3 96 kHz,
// 4 176.4 kHz, 5 192 kHz, -1 any other rate.
enum SampleRateMode : int
{
    kSampleRateModeUnknown = -1,
    kSampleRate44100 = 0,
    kSampleRate48000 = 1,
    kSampleRate88200 = 2,
    kSampleRate96000 = 3,
    kSampleRate176400 = 4,
    kSampleRate192000 = 5,
};

// The rate multiplier: 1, 2 or 4; 0 for a rate outside the six.
enum SampleRateMult : int
{
    kSampleRateMultNone = 0,
    kSampleRateMult1x = 1,
    kSampleRateMult2x = 2,
    kSampleRateMult4x = 4,
};

// The rate of a mode in Hz; 44100 for any other mode.
float GetSampleRate(SampleRateMode mode);
// The multiplier of a mode; 0 for any other mode.
SampleRateMult GetSampleRateMult(SampleRateMode mode);

// The bank modes.
constexpr int kOpticalOff = 0;
constexpr int kOpticalTOSLink = 1;
constexpr int kOpticalADAT = 2;

// Where every level meter of one frame lies, for one model at one rate and channel set.
// Word indexes count 32-bit words from the frame's start; -1 means "not in this frame".
class LevelMeterIndicesBase
{
public:
    // The stored maps have room for this many pairs per direction.
    static constexpr int kMaxPairs = 32;

    LevelMeterIndicesBase(int maxInputs, int maxOutputs, int firstClip, int clipWords, int mixes1x,
                          int mixes2x, int mixes4x);

    // Prepares the layout for one rate and channel set. The maps are read up to the model's map
    // lengths (maximum inputs / 2, maximum outputs / 2), and never beyond kMaxPairs entries.
    void Setup(SampleRateMode mode, const signed char* inMap, const signed char* outMap, int inPairs,
               int outPairs);
    // The same with the lengths of the maps given. Pair counts are kept within 0 and the map
    // length; an entry that is not -1 and not below its pair count is taken as -1. An unknown
    // rate (mode -1) leaves nothing metered: no channels, no mixes, no pad.
    void Setup(SampleRateMode mode, const signed char* inMap, int inMapLength, const signed char* outMap,
               int outMapLength, int inPairs, int outPairs);

    // 1/30 s.
    static float GetMeterUpdatePeriod() { return 0.033333335f; }
    // False after a Setup for an unknown rate: the interface sends no meters then.
    bool IsMetering() const { return fMetering; }
    int GetNumMeterBytes() const;
    int GetNumPadBytes() const { return fPadBytes; }
    int GetMaxNumNonPadBytes() const;

    int GetMaxInputs() const { return fMaxInputs; }
    int GetMaxOutputs() const { return fMaxOutputs; }
    int GetNumClipIndicators() const { return fClipWords; }
    int GetMaxMixes() const { return fMaxMixes; }
    int GetNumInputChannels() const { return fInputChannels; }
    int GetNumOutputChannels() const { return fOutputChannels; }
    int GetNumMixes() const { return fMixes; }
    signed char GetInputMapEntry(int pair) const;
    signed char GetOutputMapEntry(int pair) const;

    // First word of each section, in frame order.
    int FirstInputClipIndicatorOffset() const { return 0; }
    int FirstPreFXInputPeakOffset() const { return FirstInputClipIndicatorOffset() + fClipWords; }
    int FirstMixPeakOffset() const { return FirstPreFXInputPeakOffset() + fInputChannels; }
    int FirstPostFXInputPeakOffset() const { return FirstMixPeakOffset() + fMixes; }
    int FirstOutputPeakOffset() const { return FirstPostFXInputPeakOffset() + fInputChannels; }
    int FirstPreFXInputRmsOffset() const { return FirstOutputPeakOffset() + fOutputChannels; }
    int FirstMixRmsOffset() const { return FirstPreFXInputRmsOffset() + fInputChannels; }
    int FirstPostFXInputRmsOffset() const { return FirstMixRmsOffset() + fMixes; }
    int FirstOutputRmsOffset() const { return FirstPostFXInputRmsOffset() + fInputChannels; }
    int FirstInputCompressorInputLevelOffset() const { return FirstOutputRmsOffset() + fOutputChannels; }
    int FirstOutputCompressorInputLevelOffset() const
    {
        return FirstInputCompressorInputLevelOffset() + fInputChannels;
    }
    int FirstInputCompressorGainOffset() const
    {
        return FirstOutputCompressorInputLevelOffset() + fOutputChannels;
    }
    int FirstOutputCompressorGainOffset() const { return FirstInputCompressorGainOffset() + fInputChannels; }
    int FirstInputLevelerGainOffset() const
    {
        return FirstOutputCompressorGainOffset() + fOutputChannels / 2;
    }
    int FirstOutputLevelerGainOffset() const { return FirstInputLevelerGainOffset() + fInputChannels; }

    // Word of one value, or -1 when its channel's pair (or the mix, or the indicator) is not in
    // the frame. Channels are 0 to 63.
    int InputClipIndicatorOffset(int indicator) const;
    int PreFXInputPeakOffset(int channel) const { return InputWord(FirstPreFXInputPeakOffset(), channel); }
    int MixPeakOffset(int mix) const { return MixWord(FirstMixPeakOffset(), mix); }
    int PostFXInputPeakOffset(int channel) const { return InputWord(FirstPostFXInputPeakOffset(), channel); }
    int OutputPeakOffset(int channel) const { return OutputWord(FirstOutputPeakOffset(), channel); }
    int PreFXInputRmsOffset(int channel) const { return InputWord(FirstPreFXInputRmsOffset(), channel); }
    int MixRmsOffset(int mix) const { return MixWord(FirstMixRmsOffset(), mix); }
    int PostFXInputRmsOffset(int channel) const { return InputWord(FirstPostFXInputRmsOffset(), channel); }
    int OutputRmsOffset(int channel) const { return OutputWord(FirstOutputRmsOffset(), channel); }
    int InputCompressorInputLevelOffset(int channel) const
    {
        return InputWord(FirstInputCompressorInputLevelOffset(), channel);
    }
    int OutputCompressorInputLevelOffset(int channel) const
    {
        return OutputWord(FirstOutputCompressorInputLevelOffset(), channel);
    }
    int InputCompressorGainOffset(int channel) const
    {
        return InputWord(FirstInputCompressorGainOffset(), channel);
    }
    int OutputCompressorGainOffset(int channel) const
    {
        return OutputPairWord(FirstOutputCompressorGainOffset(), channel);
    }
    int InputLevelerGainOffset(int channel) const
    {
        return InputWord(FirstInputLevelerGainOffset(), channel);
    }
    int OutputLevelerGainOffset(int channel) const
    {
        return OutputPairWord(FirstOutputLevelerGainOffset(), channel);
    }

private:
    int InputWord(int first, int channel) const;
    int OutputWord(int first, int channel) const;
    int OutputPairWord(int first, int channel) const;
    int MixWord(int first, int mix) const;

    int fMaxInputs;
    int fMaxOutputs;
    int fFirstClip;
    int fClipWords;
    int fMixes1x;
    int fMixes2x;
    int fMixes4x;
    int fMaxMixes;
    int fInputChannels = 0;
    int fOutputChannels = 0;
    int fMixes = 0;
    int fPadBytes = 0;
    signed char fInputMap[kMaxPairs];
    signed char fOutputMap[kMaxPairs];
    bool fMetering = false;
};

// Per model: the map lengths, the map builders and the meter layout. Each builder first sets
// all entries of its map to -1, then numbers the present pairs and sets count.
namespace OrvoKarvomk3
{
constexpr int kInputMapLength = 14;
constexpr int kOutputMapLength = 15;
void BuildInputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildOutputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount);
class LevelMeterIndices : public LevelMeterIndicesBase
{
public:
    LevelMeterIndices() : LevelMeterIndicesBase(28, 30, 0, 2, 16, 16, 8) {}
};
} // namespace OrvoKarvomk3

// Karvo mk3 Hybrid and Vizodi.
namespace OrvoKarvomk3USB
{
constexpr int kInputMapLength = 14;
constexpr int kOutputMapLength = 15;
void BuildInputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildOutputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount);
class LevelMeterIndices : public LevelMeterIndicesBase
{
public:
    LevelMeterIndices() : LevelMeterIndicesBase(28, 30, 0, 2, 16, 16, 8) {}
};
} // namespace OrvoKarvomk3USB

namespace OrvoBriskomk3
{
constexpr int kInputMapLength = 14;
constexpr int kOutputMapLength = 16;
void BuildInputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildOutputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount);
class LevelMeterIndices : public LevelMeterIndicesBase
{
public:
    LevelMeterIndices() : LevelMeterIndicesBase(28, 32, 0, 8, 16, 16, 8) {}
};
} // namespace OrvoBriskomk3

// Brisko mk3 Hybrid: the Brisko mk3 maps.
namespace OrvoBriskomk3USB
{
constexpr int kInputMapLength = 14;
constexpr int kOutputMapLength = 16;
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount);
class LevelMeterIndices : public LevelMeterIndicesBase
{
public:
    LevelMeterIndices() : LevelMeterIndicesBase(28, 32, 0, 8, 16, 16, 8) {}
};
} // namespace OrvoBriskomk3USB

namespace OrvoMolvanMk3
{
constexpr int kInputMapLength = 14;
constexpr int kOutputMapLength = 15;
void BuildInputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildOutputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount);
class LevelMeterIndices : public LevelMeterIndicesBase
{
public:
    LevelMeterIndices() : LevelMeterIndicesBase(28, 30, 0, 4, 16, 16, 8) {}
};
} // namespace OrvoMolvanMk3

// No optical banks: the optical arguments are ignored.
namespace OrvoPexarMk3
{
constexpr int kInputMapLength = 5;
constexpr int kOutputMapLength = 7;
void BuildInputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildOutputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount);
class LevelMeterIndices : public LevelMeterIndicesBase
{
public:
    LevelMeterIndices() : LevelMeterIndicesBase(10, 14, 0, 2, 16, 16, 8) {}
};
} // namespace OrvoPexarMk3

// Pexar mk3 Hybrid: the Pexar mk3 maps.
namespace OrvoPexarMk3USB
{
constexpr int kInputMapLength = 5;
constexpr int kOutputMapLength = 7;
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount);
class LevelMeterIndices : public LevelMeterIndicesBase
{
public:
    LevelMeterIndices() : LevelMeterIndicesBase(10, 14, 0, 2, 16, 16, 8) {}
};
} // namespace OrvoPexarMk3USB

// One optical bank per direction: the first optical argument; the second is ignored.
namespace OrvoSorvik
{
constexpr int kInputMapLength = 8;
constexpr int kOutputMapLength = 7;
void BuildInputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildOutputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count);
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount);
class LevelMeterIndices : public LevelMeterIndicesBase
{
public:
    LevelMeterIndices() : LevelMeterIndicesBase(16, 14, 0, 2, 16, 12, 8) {}
};
} // namespace OrvoSorvik
} // namespace VardexFX
