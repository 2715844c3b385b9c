/*
 * Works out the size and order of a level-meter frame and writes its words. LayoutFor turns box
 * type, rate and bank word into channel counts and pad bytes, and FirstWord turns those counts
 * into the offset of a section. Frame builds a whole frame at one set of levels, and FillFrame
 * then rewrites the meter words of such a frame with measured levels. No state is kept between
 * calls, so the same Layout must be passed to Frame and FillFrame or the words land in the wrong
 * sections.
 */
#include "SimModels/SimFxMeterFrame.h"

#include <algorithm>
#include <cstring>

namespace SimFxMeter
{
namespace
{
// Pairs of an optical bank: TOSLink one, ADAT four (two at double rate); none when off or at quad
// rate.
uint32_t BankPairs(uint32_t banks, uint32_t on, uint32_t tos, uint32_t m)
{
    // Quad rate is tested ahead of TOSLink, so a TOSLink bank gives no pairs there either.
    if (!(banks & on) || m == 4)
        return 0;
    if (banks & tos)
        return 1;
    return m == 1 ? 4 : 2;
}

// Inputs and outputs are counted in stereo pairs, but mixes in single sides: 16 mixes are eight
// buses of left and right.
struct Counts
{
    uint32_t inputPairs, outputPairs, clipWords, mixes;
};

Counts CountsFor(uint32_t type, uint32_t m, uint32_t banks)
{
    const bool single = m == 1, upToDouble = m <= 2;
    const uint32_t inA = BankPairs(banks, 0x1, 0x10000, m), inB = BankPairs(banks, 0x2, 0x100000, m);
    const uint32_t outA = BankPairs(banks, 0x100, 0x40000, m), outB = BankPairs(banks, 0x200, 0x400000, m);
    const uint32_t mixes = m == 1 ? 16 : m == 2 ? 16 : 8;
    switch (type)
    {
    case 23: // Brisko mk3 and its hybrid
    case 55:
        // Type 23 at 48 kHz with banks 0x303 (all on, ADAT) gives 4 + 2 + 4 + 4 = 14 input pairs
        // and 5 + 2 + 1 + 4 + 4 = 16 output pairs, so 28 and 32 channels.
        return {4 + (upToDouble ? 2u : 0u) + inA + inB,
                5 + (upToDouble ? 2u : 0u) + (single ? 1u : 0u) + outA + outB, 8, mixes};
    case 27: // Molvan mk3
        return {4 + (upToDouble ? 2u : 0u) + inA + inB, 5 + (upToDouble ? 2u : 0u) + outA + outB, 4, mixes};
    case 25: // Pexar mk3 and its hybrid
    case 48:
        return {4 + (upToDouble ? 1u : 0u), 6 + (upToDouble ? 1u : 0u), 2, mixes};
    case 57: // Sorvik: one bank each way, 12 mixes at double rate
        return {4 + inA, 3 + outA, 2, m == 1 ? 16u : m == 2 ? 12u : 8u};
    case 53: // Karvo mk3 hybrid: the main outputs at every rate
        return {5 + (upToDouble ? 1u : 0u) + inA + inB,
                5 + (upToDouble ? 1u : 0u) + (single ? 1u : 0u) + outA + outB, 2, mixes};
    default: // Karvo mk3
        return {5 + (upToDouble ? 1u : 0u) + inA + inB,
                4 + (upToDouble ? 2u : 0u) + (single ? 1u : 0u) + outA + outB, 2, mixes};
    }
}

uint32_t Multiplier(uint32_t rate)
{
    return rate == 88200 || rate == 96000 ? 2 : rate == 176400 || rate == 192000 ? 4 : 1;
}

bool IsStandard(uint32_t rate)
{
    for (uint32_t r : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u})
        if (rate == r)
            return true;
    return false;
}

void PutWord(std::vector<uint8_t>& frame, uint32_t word, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // The words start after the eight sync bytes. There is no bounds check here: the caller keeps
    // word below meterBytes / 4.
    uint8_t* p = frame.data() + 8 + 4 * word;
    for (int k = 0; k < 4; k++)
        p[k] = uint8_t(bits >> (8 * k)); // least significant byte first
}
} // namespace

Layout LayoutFor(uint32_t boxType, uint32_t sampleRate, uint32_t banks)
{
    // The rate itself is replaced, not just its multiplier, because the frame length below is
    // computed from it too.
    if (!IsStandard(sampleRate))
        sampleRate = 44100;
    Layout l;
    l.multiplier = Multiplier(sampleRate);
    const Counts c = CountsFor(boxType, l.multiplier, banks);
    l.clipWords = c.clipWords;
    l.inputs = 2 * c.inputPairs;
    l.outputs = 2 * c.outputPairs;
    l.mixes = c.mixes;
    // The factors are the sections of each kind: seven of inputs, two of mixes, and three full
    // plus two half sections of outputs. They must agree with the table in FirstWord.
    l.meterBytes = 4 * (l.clipWords + 7 * l.inputs + 2 * l.mixes + 4 * l.outputs);
    // Audio frames per 1/30 s, in single precision as the interface counts them; the pad makes m
    // frames take about that many bytes, rounded up to whole words.
    const int f = int(float(sampleRate) * 0.033333335f + 0.5f);
    const int m = int(l.multiplier);
    // The casts keep this signed, since the words can outgrow 1/30 s; a negative result then ends
    // as no pad. With 28 inputs, 32 outputs, 16 mixes and 8 clip words there are 1456 meter bytes:
    // at 44.1 kHz q = 1470 - 1464 = 6, which becomes 8 pad bytes and a frame of 1472.
    const int q = (f - m * int(l.meterBytes + 8)) / m;
    const int pad = (q + 3) / 4 * 4;
    l.padBytes = pad > 0 ? uint32_t(pad) : 0;
    return l;
}

uint32_t FirstWord(const Layout& l, Section section)
{
    const uint32_t I = l.inputs, O = l.outputs, M = l.mixes;
    // One size for each Section, in the order of the enum, which serves as the index. With 8 clip
    // words and 28 inputs, kMixPeak starts at word 36.
    const uint32_t sizes[] = {l.clipWords, I, M, I, O, I, M, I, O, I, O, I, O / 2, I, O / 2};
    uint32_t word = 0;
    for (int s = 0; s < int(section); s++)
        word += sizes[s];
    return word;
}

std::vector<uint8_t> Frame(const Layout& l, const Levels& levels)
{
    std::vector<uint8_t> frame(l.FrameBytes(), 0);
    std::memset(frame.data(), 0xFF, 8);
    // The RMS and compressor level sections carry mean squares, so a peak of 0.5 is reported there
    // as 0.25.
    const float peak = levels.peak, square = levels.peak * levels.peak;
    struct Fill
    {
        Section section;
        float value;
    };
    // The entries must stay in the order of Section: each fill runs up to the first word of the
    // next entry, and the last up to the end of the meter words.
    const Fill fills[] = {
        {Section::kClip, levels.clip ? 1.0f : 0.0f},
        {Section::kPreFXPeak, peak},
        {Section::kMixPeak, peak},
        {Section::kPostFXPeak, peak},
        {Section::kOutputPeak, peak},
        {Section::kPreFXRms, square},
        {Section::kMixRms, square},
        {Section::kPostFXRms, square},
        {Section::kOutputRms, square},
        {Section::kInputCompressorLevel, square},
        {Section::kOutputCompressorLevel, square},
        {Section::kInputCompressorGain, levels.gain},
        {Section::kOutputCompressorGain, levels.gain},
        {Section::kInputLevelerGain, levels.gain},
        {Section::kOutputLevelerGain, levels.gain},
    };
    const uint32_t words = l.meterBytes / 4;
    for (size_t k = 0; k < sizeof fills / sizeof fills[0]; k++)
    {
        const uint32_t end =
            k + 1 < sizeof fills / sizeof fills[0] ? FirstWord(l, fills[k + 1].section) : words;
        for (uint32_t w = FirstWord(l, fills[k].section); w < end; w++)
            PutWord(frame, w, fills[k].value);
    }
    return frame;
}

// Rewrites every meter word, so nothing of the frame before remains, but leaves the sync and pad
// bytes as Frame made them. Later steps overwrite earlier ones: start values first, then the
// channels that have a meter position.
void FillFrame(const Layout& l, const Levels& set, const SimMixerLevels& m, const SimMixerLayout& where,
               uint8_t* frame)
{
    const uint32_t words = l.meterBytes / 4;
    auto put = [&](Section section, uint32_t k, float value)
    {
        const uint32_t w = FirstWord(l, section) + k;
        // This keeps a write inside the meter words, not inside its section; the loops below check
        // their positions against the section's length.
        if (w >= words)
            return;
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        uint8_t* p = frame + 8 + 4 * w;
        for (int b = 0; b < 4; b++)
            p[b] = uint8_t(bits >> (8 * b));
    };
    const float floor = set.peak, floorSquare = set.peak * set.peak;
    auto peak = [&](float v) { return v > floor ? v : floor; };
    auto square = [&](float v) { return v > floorSquare ? v : floorSquare; };
    // Everything at the floor first: positions no channel of the mixer fills.
    for (uint32_t w = 0; w < words; w++)
    {
        // The gain sections come last, so one comparison splits the words: levels start at 0,
        // gains at the set gain.
        const float v = w < FirstWord(l, Section::kInputCompressorGain) ? 0.0f : set.gain;
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; b++)
            frame[8 + 4 * w + b] = uint8_t(bits >> (8 * b));
    }
    for (uint32_t k = 0; k < l.clipWords; k++)
        put(Section::kClip, k, set.clip ? 1.0f : 0.0f);
    for (uint32_t k = 0; k < l.inputs; k++)
        for (Section s : {Section::kPreFXPeak, Section::kPostFXPeak})
            put(s, k, floor);
    for (uint32_t i = 0; i < SimMixerLayout::kMaxInputs && i < where.inputs; i++)
    {
        const int32_t k = where.meterInput[i];
        // A position of -1 marks a channel the stream does not carry at this rate and bank
        // setting. The sign is tested before the cast, which would turn it into a huge number.
        if (k < 0 || uint32_t(k) >= l.inputs)
            continue;
        put(Section::kPreFXPeak, uint32_t(k), peak(m.inputPeak[i]));
        put(Section::kPostFXPeak, uint32_t(k), peak(m.inputPostPeak[i]));
        put(Section::kPreFXRms, uint32_t(k), square(m.inputSquare[i]));
        put(Section::kPostFXRms, uint32_t(k), square(m.inputPostSquare[i]));
        put(Section::kInputCompressorLevel, uint32_t(k), square(m.inputSquare[i]));
        put(Section::kInputCompressorGain, uint32_t(k), std::min(set.gain, m.inputCompressorGain[i]));
        put(Section::kInputLevelerGain, uint32_t(k), std::min(set.gain, m.inputLevelerGain[i]));
    }
    for (uint32_t k = 0; k < l.mixes && k / 2 < SimMixerLayout::kMaxBuses; k++)
    {
        // Words alternate left and right, so k = 5 is the right side of bus 2. A bus the mixer
        // does not run counts as 0 and is raised to the floor.
        const bool has = k / 2 < where.buses;
        put(Section::kMixPeak, k, peak(has ? m.busPeak[k / 2][k % 2] : 0.0f));
        put(Section::kMixRms, k, square(has ? m.busSquare[k / 2][k % 2] : 0.0f));
    }
    for (uint32_t o = 0; o < SimMixerLayout::kMaxOutputs && o < where.outputs; o++)
    {
        const int32_t k = where.meterOutput[o];
        if (k < 0 || uint32_t(k) >= l.outputs)
            continue;
        put(Section::kOutputPeak, uint32_t(k), peak(m.outputPeak[o]));
        put(Section::kOutputRms, uint32_t(k), square(m.outputSquare[o]));
        put(Section::kOutputCompressorLevel, uint32_t(k), square(m.outputSquare[o]));
        // The even output speaks for its pair, whose positions are handed out two at a time from
        // 0. Output 6 at position 8 writes gain word 4 from the gain of pair 3.
        if (o % 2 == 0)
        {
            // One gain word for each pair.
            put(Section::kOutputCompressorGain, uint32_t(k) / 2,
                std::min(set.gain, m.outputCompressorGain[o / 2]));
            put(Section::kOutputLevelerGain, uint32_t(k) / 2, std::min(set.gain, m.outputLevelerGain[o / 2]));
        }
    }
}
} // namespace SimFxMeter
