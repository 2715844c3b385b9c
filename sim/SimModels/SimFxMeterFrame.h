// The level-meter frames an effects-DSP interface sends, one byte per audio frame of its input
// stream. A frame covers 1/30 s: eight bytes 0xFF, the meter words (little-endian single-precision
// floats) and pad bytes, each byte repeated for every audio frame of the rate multiplier (2 at
// 88.2/96 kHz, 4 at 176.4/192 kHz). The words follow the channels the interface streams at its
// rate and banks, in sections of K clip words, I inputs, M mixes and O outputs:
//   clip K, pre-effects peak I, mix peak M, post-effects peak I, output peak O,
//   pre-effects RMS I, mix RMS M, post-effects RMS I, output RMS O,
//   input compressor level I, output compressor level O, input compressor gain I,
//   output compressor gain O / 2, input leveler gain I, output leveler gain O / 2.
// Peaks are linear amplitudes, RMS and compressor levels mean squares, gains linear.
#pragma once

#include <cstdint>
#include <vector>

#include "SimModels/SimMixer.h"

namespace SimFxMeter
{
// The counts of a frame for one model at one rate and bank setting.
struct Layout
{
    uint32_t multiplier = 1; // audio frames per meter byte
    uint32_t clipWords = 0;
    uint32_t inputs = 0;  // input channels streamed
    uint32_t outputs = 0; // output channels streamed
    uint32_t mixes = 0;
    uint32_t meterBytes = 0; // 4 x (K + 7 I + 2 M + 4 O)
    uint32_t padBytes = 0;

    // Bytes of one frame before the multiplier: sync, meter words and pad.
    uint32_t FrameBytes() const { return 8 + meterBytes + padBytes; }
};

// The levels the frame reports for every channel and mix.
struct Levels
{
    float peak = 0.0f; // linear amplitude
    float gain = 1.0f; // compressor and leveler gain (1: no reduction)
    bool clip = false; // clip words 1.0
};

// The layout of a box type (21 Karvo mk3, 53 its hybrid, 23/55 Brisko mk3, 27 Molvan mk3, 25/48
// Pexar mk3, 57 Sorvik) at a sample rate (Hz) and bank word (0xf0000c94; inputs A 0x1, B 0x2 with
// TOSLink bits 0x10000, 0x100000; outputs A 0x100, B 0x200 with TOSLink 0x40000, 0x400000). A rate
// outside the six standard ones is taken as 44.1 kHz.
Layout LayoutFor(uint32_t boxType, uint32_t sampleRate, uint32_t banks);

// One frame without the multiplier: 8 x 0xFF, the words, pad bytes 0.
std::vector<uint8_t> Frame(const Layout& layout, const Levels& levels);

// Word of the first value of each section, in the order above.
enum class Section
{
    kClip,
    kPreFXPeak,
    kMixPeak,
    kPostFXPeak,
    kOutputPeak,
    kPreFXRms,
    kMixRms,
    kPostFXRms,
    kOutputRms,
    kInputCompressorLevel,
    kOutputCompressorLevel,
    kInputCompressorGain,
    kOutputCompressorGain,
    kInputLevelerGain,
    kOutputLevelerGain,
};
uint32_t FirstWord(const Layout& layout, Section section);

// Fills a frame made by Frame for the same layout with the levels a mixer measured: each input,
// mix side and output at its meter position (the mixer layout's), the inputs before and after
// their strips, the compressors' and levelers' gains; no level below the set levels' peak and no
// gain above their gain; clip words from the set levels.
void FillFrame(const Layout& layout, const Levels& set, const SimMixerLevels& measured,
               const SimMixerLayout& where, uint8_t* frame);
} // namespace SimFxMeter
