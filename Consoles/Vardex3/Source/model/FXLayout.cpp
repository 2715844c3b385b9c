/*
 * Works out which stereo pairs an interface model streams and where each meter value lies in a
 * frame. Per-model tables list the pair slots and their streaming order; one shared builder turns
 * a table, a rate multiplier and optical modes into a slot-to-position map with a pair count. The
 * meter class stores such maps in Setup, and its offset lookups translate channels through the
 * stored copies into word indexes. Setup must run again whenever the rate or a map changes, since
 * the lookups read only that stored state.
 */
#include "model/FXLayout.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace VardexFX
{
float GetSampleRate(SampleRateMode mode)
{
    switch (mode)
    {
    case kSampleRate48000:
        return 48000.0f;
    case kSampleRate88200:
        return 88200.0f;
    case kSampleRate96000:
        return 96000.0f;
    case kSampleRate176400:
        return 176400.0f;
    case kSampleRate192000:
        return 192000.0f;
    // Covers 44.1 kHz as well as unknown modes, so the result can't tell them apart;
    // GetSampleRateMult can, by returning 0.
    default:
        return 44100.0f;
    }
}

SampleRateMult GetSampleRateMult(SampleRateMode mode)
{
    switch (mode)
    {
    case kSampleRate44100:
    case kSampleRate48000:
        return kSampleRateMult1x;
    case kSampleRate88200:
    case kSampleRate96000:
        return kSampleRateMult2x;
    case kSampleRate176400:
    case kSampleRate192000:
        return kSampleRateMult4x;
    default:
        return kSampleRateMultNone;
    }
}

namespace
{
// When a fixed pair slot is present.
enum Presence
{
    kAlways,
    kNot4x,  // at 1x and 2x
    kOnly1x, // at 1x
};

// At an unknown rate (multiplier 0) only the kAlways slots count as present.
bool IsPresent(Presence presence, SampleRateMult mult)
{
    switch (presence)
    {
    case kAlways:
        return true;
    case kNot4x:
        return mult == kSampleRateMult1x || mult == kSampleRateMult2x;
    case kOnly1x:
        return mult == kSampleRateMult1x;
    }
    return false;
}

// Pairs an optical bank carries.
int BankPairs(int bankMode, SampleRateMult mult)
{
    if (mult != kSampleRateMult1x && mult != kSampleRateMult2x)
    {
        return 0;
    }
    if (bankMode == kOpticalTOSLink)
    {
        return 1;
    }
    if (bankMode == kOpticalADAT)
    {
        return mult == kSampleRateMult1x ? 4 : 2;
    }
    return 0;
}

constexpr int kBankSlots = 4;
constexpr int kNoBank = -1;

// One direction of one model: the fixed slots with their presence, the order they are streamed
// in (one order at 1x and 2x, one at 4x and unknown rates), then the banks.
struct MapLayout
{
    // Entries in the caller's map: the fixed slots plus four for each bank. Build clears this many
    // bytes, so the map passed in must be at least this long.
    int length;
    std::vector<Presence> fixed;
    // Both orders hold slot numbers that index `fixed`, so each must stay below its size; a slot
    // left out of an order would never be numbered.
    std::vector<int> order12;
    std::vector<int> order4;
    // First slot of each bank, or kNoBank where the model has none.
    int bankA;
    int bankB;
};

// Numbers the present pairs in streaming order: `count` is both the next free position and, at the
// end, the number of pairs. A null map gives a count of 0.
void Build(MapLayout const& layout, SampleRateMult mult, int opticalA, int opticalB, signed char* map,
           int& count)
{
    count = 0;
    if (map == nullptr)
    {
        return;
    }
    // Slots that are skipped below keep this -1, which is what marks them as absent.
    std::memset(map, -1, static_cast<size_t>(layout.length));
    const bool low = mult == kSampleRateMult1x || mult == kSampleRateMult2x;
    for (int slot : low ? layout.order12 : layout.order4)
    {
        if (IsPresent(layout.fixed[static_cast<size_t>(slot)], mult))
        {
            map[slot] = static_cast<signed char>(count++);
        }
    }
    // Bank A is numbered before bank B, so B's positions depend on A's mode. With kKarvoInputs at
    // 1x, A on TOSLink and B on ADAT, the fixed slots take 0 to 5, slot 6 takes 6, slots 7 to 9
    // stay -1 and slots 10 to 13 take 7 to 10, giving a count of 11.
    for (auto [first, bankMode] : {std::pair{layout.bankA, opticalA}, std::pair{layout.bankB, opticalB}})
    {
        if (first == kNoBank)
        {
            continue;
        }
        const int pairs = BankPairs(bankMode, mult);
        for (int k = 0; k < pairs; ++k)
        {
            map[first + k] = static_cast<signed char>(count++);
        }
    }
}

std::vector<int> Ascending(int n)
{
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        order[static_cast<size_t>(i)] = i;
    }
    return order;
}

// Mic, Analog x4, S/PDIF; banks.
const MapLayout kKarvoInputs{
    14, {kAlways, kAlways, kAlways, kAlways, kAlways, kNot4x}, Ascending(6), Ascending(6), 6, 10};
// Main, Analog x4, S/PDIF, Phones; banks.
const MapLayout kKarvoOutputs{
    15, {kNot4x, kAlways, kAlways, kAlways, kAlways, kNot4x, kOnly1x}, Ascending(7), Ascending(7), 7, 11};
// Same slots as kKarvoOutputs, but Main is present at 4x too and S/PDIF is streamed first at 1x
// and 2x. At 1x slot 5 gets position 0, slots 0 to 4 get 1 to 5 and slot 6 gets 6; at 4x slots 0
// to 4 simply get 0 to 4.
const MapLayout kKarvoUSBOutputs{15,
                                 {kAlways, kAlways, kAlways, kAlways, kAlways, kNot4x, kOnly1x},
                                 {5, 0, 1, 2, 3, 4, 6},
                                 Ascending(7),
                                 7,
                                 11};
// Analog x4, AES/EBU, S/PDIF (streamed before AES/EBU); banks.
const MapLayout kBriskoInputs{
    14, {kAlways, kAlways, kAlways, kAlways, kNot4x, kNot4x}, {0, 1, 2, 3, 5, 4}, {0, 1, 2, 3, 5, 4}, 6, 10};
// Main, Analog x4, AES/EBU, S/PDIF, Phones; banks.
const MapLayout kBriskoOutputs{16,
                               {kAlways, kAlways, kAlways, kAlways, kAlways, kNot4x, kNot4x, kOnly1x},
                               {6, 0, 1, 2, 3, 4, 5, 7},
                               Ascending(8),
                               8,
                               12};
// Analog x4, AES/EBU, S/PDIF, Phones; banks.
const MapLayout kMolvanOutputs{
    15, {kAlways, kAlways, kAlways, kAlways, kNot4x, kNot4x, kAlways}, {5, 0, 1, 2, 3, 4, 6}, Ascending(7), 7,
    11};
// Analog x4, S/PDIF.
const MapLayout kPexarInputs{
    5, {kAlways, kAlways, kAlways, kAlways, kNot4x}, Ascending(5), Ascending(5), kNoBank, kNoBank};
// Main, Analog x4, S/PDIF, Phones.
const MapLayout kPexarOutputs{7,
                              {kAlways, kAlways, kAlways, kAlways, kAlways, kNot4x, kAlways},
                              {5, 0, 1, 2, 3, 4, 6},
                              Ascending(7),
                              kNoBank,
                              kNoBank};
// Mic, Guitar, Analog x2; the bank.
const MapLayout kSorvikInputs{8,      {kAlways, kAlways, kAlways, kAlways}, Ascending(4), Ascending(4), 4,
                              kNoBank};
// Main, Phones, Analog (streamed before Phones); the bank.
const MapLayout kSorvikOutputs{7, {kAlways, kAlways, kAlways}, {0, 2, 1}, {0, 2, 1}, 3, kNoBank};
} // namespace

// Expanded once inside each model's namespace, so the unqualified calls in BuildChannelMaps reach
// that model's own two builders.
#define VARDEX_FX_MAP_BUILDERS(INPUTS, OUTPUTS)                                                              \
    void BuildInputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count)        \
    {                                                                                                        \
        Build(INPUTS, mult, opticalA, opticalB, map, count);                                                 \
    }                                                                                                        \
    void BuildOutputMap(SampleRateMult mult, int opticalA, int opticalB, signed char* map, int& count)       \
    {                                                                                                        \
        Build(OUTPUTS, mult, opticalA, opticalB, map, count);                                                \
    }                                                                                                        \
    void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,     \
                          int& inCount, signed char* outMap, int& outCount)                                  \
    {                                                                                                        \
        BuildInputMap(mult, inA, inB, inMap, inCount);                                                       \
        BuildOutputMap(mult, outA, outB, outMap, outCount);                                                  \
    }

namespace OrvoKarvomk3
{
VARDEX_FX_MAP_BUILDERS(kKarvoInputs, kKarvoOutputs)
}
namespace OrvoKarvomk3USB
{
VARDEX_FX_MAP_BUILDERS(kKarvoInputs, kKarvoUSBOutputs)
}
namespace OrvoBriskomk3
{
VARDEX_FX_MAP_BUILDERS(kBriskoInputs, kBriskoOutputs)
}
namespace OrvoMolvanMk3
{
// Shares the Brisko input table, so an edit to that table changes this model too.
VARDEX_FX_MAP_BUILDERS(kBriskoInputs, kMolvanOutputs)
}
namespace OrvoPexarMk3
{
VARDEX_FX_MAP_BUILDERS(kPexarInputs, kPexarOutputs)
}
namespace OrvoSorvik
{
VARDEX_FX_MAP_BUILDERS(kSorvikInputs, kSorvikOutputs)
}
#undef VARDEX_FX_MAP_BUILDERS

namespace OrvoBriskomk3USB
{
// Forwards to the Brisko mk3 builder; inMap needs room for 14 entries and outMap for 16.
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount)
{
    OrvoBriskomk3::BuildChannelMaps(mult, inA, inB, outA, outB, inMap, inCount, outMap, outCount);
}
} // namespace OrvoBriskomk3USB

namespace OrvoPexarMk3USB
{
void BuildChannelMaps(SampleRateMult mult, int inA, int inB, int outA, int outB, signed char* inMap,
                      int& inCount, signed char* outMap, int& outCount)
{
    OrvoPexarMk3::BuildChannelMaps(mult, inA, inB, outA, outB, inMap, inCount, outMap, outCount);
}
} // namespace OrvoPexarMk3USB

// ---- LevelMeterIndicesBase

LevelMeterIndicesBase::LevelMeterIndicesBase(int maxInputs, int maxOutputs, int firstClip, int clipWords,
                                             int mixes1x, int mixes2x, int mixes4x)
    : fMaxInputs(maxInputs), fMaxOutputs(maxOutputs), fFirstClip(firstClip), fClipWords(clipWords),
      fMixes1x(mixes1x), fMixes2x(mixes2x), fMixes4x(mixes4x),
      fMaxMixes(std::max({mixes1x, mixes2x, mixes4x}))
{
    // Until Setup has run, each channel lookup finds -1 and so reports no word.
    std::memset(fInputMap, -1, sizeof fInputMap);
    std::memset(fOutputMap, -1, sizeof fOutputMap);
}

namespace
{
// Copies a map into a stored one (all -1 beforehand) until `pairs` present entries are copied or
// the map ends; returns the pair count kept within 0 and the map length. Entries that cannot be
// positions of a stream of `pairs` pairs are taken as absent.
int CopyMap(signed char* stored, const signed char* map, int length, int pairs)
{
    // The length is limited first, because it becomes the upper bound for `pairs`; a null map thus
    // ends with a count of 0.
    length = std::clamp(length, 0, LevelMeterIndicesBase::kMaxPairs);
    if (map == nullptr)
    {
        length = 0;
    }
    pairs = std::clamp(pairs, 0, length);
    int copied = 0;
    for (int i = 0; i < length && copied < pairs; ++i)
    {
        // With 2 pairs, a map starting 0, 5, 1 is stored as 0, -1, 1.
        const signed char entry = map[i] >= 0 && map[i] < pairs ? map[i] : -1;
        stored[i] = entry;
        copied += entry != -1 ? 1 : 0;
    }
    // The limited count is returned even if fewer valid entries were found, so section sizes
    // follow the stated pair count.
    return pairs;
}
} // namespace

void LevelMeterIndicesBase::Setup(SampleRateMode mode, const signed char* inMap, const signed char* outMap,
                                  int inPairs, int outPairs)
{
    Setup(mode, inMap, fMaxInputs / 2, outMap, fMaxOutputs / 2, inPairs, outPairs);
}

void LevelMeterIndicesBase::Setup(SampleRateMode mode, const signed char* inMap, int inMapLength,
                                  const signed char* outMap, int outMapLength, int inPairs, int outPairs)
{
    // Everything from the previous rate is cleared before the early return below, so an unknown
    // rate can't leave old channels or padding behind.
    std::memset(fInputMap, -1, sizeof fInputMap);
    std::memset(fOutputMap, -1, sizeof fOutputMap);
    fInputChannels = fOutputChannels = fMixes = fPadBytes = 0;
    const int m = GetSampleRateMult(mode);
    fMetering = m != kSampleRateMultNone;
    if (!fMetering)
    {
        return; // an unknown rate: nothing is metered
    }
    fInputChannels = 2 * CopyMap(fInputMap, inMap, inMapLength, inPairs);
    fOutputChannels = 2 * CopyMap(fOutputMap, outMap, outMapLength, outPairs);
    // Channels and mixes must be set before the padding is worked out, because GetNumMeterBytes
    // adds up the sections from them.
    fMixes = m == kSampleRateMult1x ? fMixes1x : (m == kSampleRateMult2x ? fMixes2x : fMixes4x);
    // Audio frames per meter period; the interface sends m meter frames in that time.
    const int frames = static_cast<int>(GetSampleRate(mode) * GetMeterUpdatePeriod() + 0.5f);
    // Spreads the period's frames over m meter frames, counting one byte per audio frame, and
    // takes off the meter words and 8 further bytes. For Pexar at 44.1 kHz with all pairs present:
    // 1470 frames, 160 words or 640 bytes, so 1470 - 648 = 822, which the next line rounds up to
    // 824, a whole number of 32-bit words.
    const int q = (frames - m * (GetNumMeterBytes() + 8)) / m;
    fPadBytes = q > 0 ? ((q + 3) / 4) * 4 : 0;
}

int LevelMeterIndicesBase::GetNumMeterBytes() const
{
    // The last section holds one word per output pair, so its start plus that count is the frame's
    // length in words. The check is needed because the clip words would still be counted with no
    // channels.
    return fMetering ? 4 * (FirstOutputLevelerGainOffset() + fOutputChannels / 2) : 0;
}

int LevelMeterIndicesBase::GetMaxNumNonPadBytes() const
{
    // Follows the frame's sections at their largest: seven per input channel, three per output
    // channel, two per output pair and two per mix, plus the same 8 bytes as in Setup. The largest
    // mix count of the three rates is used, so the result doesn't depend on Setup.
    return (fClipWords + 2 * fMaxMixes + 3 * fMaxOutputs + 2 * (fMaxOutputs / 2) + 7 * fMaxInputs) * 4 + 8;
}

signed char LevelMeterIndicesBase::GetInputMapEntry(int pair) const
{
    return pair >= 0 && pair < kMaxPairs ? fInputMap[pair] : -1;
}

signed char LevelMeterIndicesBase::GetOutputMapEntry(int pair) const
{
    return pair >= 0 && pair < kMaxPairs ? fOutputMap[pair] : -1;
}

int LevelMeterIndicesBase::InputClipIndicatorOffset(int indicator) const
{
    if (!fMetering || indicator < fFirstClip || indicator >= fFirstClip + fClipWords)
    {
        return -1;
    }
    // The clip section starts at word 0, so the distance from the first indicator is already the
    // word index.
    return indicator - fFirstClip;
}

int LevelMeterIndicesBase::InputWord(int first, int channel) const
{
    // The sign is tested before dividing, since -1 / 2 is 0 in C++ and would pick pair 0.
    const int p = channel >= 0 ? GetInputMapEntry(channel / 2) : -1;
    // Two words per pair, the odd channel second: channel 9 is in slot 4, and if that slot is at
    // position 5 the word is first + 11.
    return p == -1 ? -1 : first + 2 * p + (channel & 1);
}

int LevelMeterIndicesBase::OutputWord(int first, int channel) const
{
    const int p = channel >= 0 ? GetOutputMapEntry(channel / 2) : -1;
    return p == -1 ? -1 : first + 2 * p + (channel & 1);
}

// For sections with one word per output pair: both channels of a pair get the same index.
int LevelMeterIndicesBase::OutputPairWord(int first, int channel) const
{
    const int p = channel >= 0 ? GetOutputMapEntry(channel / 2) : -1;
    return p == -1 ? -1 : first + p;
}

int LevelMeterIndicesBase::MixWord(int first, int mix) const
{
    // fMixes is 0 when nothing is metered, so each mix then gives -1.
    return mix < 0 || mix >= fMixes ? -1 : first + mix;
}
} // namespace VardexFX
