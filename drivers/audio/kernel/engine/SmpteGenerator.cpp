/*
 * Turns a start sample into linear time code, changing the level at each bit boundary and once
 * more in the middle of a 1. Two countdowns in units of 1/159840 sample, to the next level change
 * and to the next bit, drive both the analog and the dedicated output, and a sample taken through
 * either one advances both. The rate setters leave the frame and the countdowns alone, so
 * SetStartSample has to follow them to realign the signal.
 */
#include "engine/SmpteGenerator.h"

#include <algorithm>

#include "engine/OutputBuffer.h"

// -32767 x cos(pi x i / 64) for i = 0..64, rounded, and one more full-scale value so that the
// interpolation at the top needs no test.
const SInt16 SmpteGenerator::kRampTable[66] = {
    -32767, -32728, -32609, -32412, -32137, -31785, -31356, -30852, -30273, -29621, -28898,
    -28105, -27245, -26319, -25329, -24279, -23170, -22005, -20787, -19519, -18204, -16846,
    -15446, -14010, -12539, -11039, -9512,  -7962,  -6393,  -4808,  -3212,  -1608,  0,
    1608,   3212,   4808,   6393,   7962,   9512,   11039,  12539,  14010,  15446,  16846,
    18204,  19519,  20787,  22005,  23170,  24279,  25329,  26319,  27245,  28105,  28898,
    29621,  30273,  30852,  31356,  31785,  32137,  32412,  32609,  32728,  32767,  32767,
};

SmpteGenerator::SmpteGenerator()
{
    SetSMPTEOutputLevel(0x4000);
    UpdateConstants();
    SetFrame(0);
}

void SmpteGenerator::SetFrameRate(int timeBase, bool dropFrame, int counting)
{
    if (timeBase > 0)
        fTimeBase = UInt32(timeBase);
    if (counting > 0)
        fCounting = UInt32(counting);
    fDropFrame = dropFrame;
    UpdateConstants();
}

void SmpteGenerator::SetSampleRate(int rate)
{
    if (rate <= 0)
        return;
    fSampleRate = UInt32(rate);
    fOversampling = fSampleRate <= 48000 ? 1 : fSampleRate <= 96000 ? 2 : 4;
    // The ramp spans 64 << fShift units, about 3.3 samples at 48 kHz and 6.6 at 96 kHz, so an edge
    // lasts equally long at both.
    fShift = 13 + (fOversampling == 1 ? 0 : fOversampling == 2 ? 1 : 2);
    fUnitsPerSampleScaled = kUnitsPerSample * fOversampling;
    UpdateConstants();
}

void SmpteGenerator::UpdateConstants()
{
    fFps = (fCounting + 50) / 100;
    fFramesPerTenMinutes = fCounting * 6;
    fFramesPerMinute = fFramesPerTenMinutes / 10;
    // At 48000 and a time base of 30030 a frame has 1600 samples, so each of its 80 bits gets
    // 3196800 units, or 20 samples.
    fBitLength = UInt32(UInt64(fSampleRate) * 1001 * kUnitsPerSample / (UInt64(fTimeBase) * kSmpteFrameBits));
}

void SmpteGenerator::SetStartSample(UInt64 start)
{
    UpdateConstants();
    const UInt64 perFrame = UInt64(fSampleRate) * 1001; // samples x time base per frame
    // Rounds up to the first frame that begins at or after start: at 48000 and 30030, start 1000
    // gives frame 1, 600 samples ahead.
    const UInt64 frame = (start * fTimeBase + perFrame - 1) / perFrame;
    SetFrame(UInt32(frame % (144ull * fFramesPerTenMinutes)));
    fBitIndex = 0;
    fSamplePosition = start;
    const UInt64 ahead = frame * perFrame - start * fTimeBase; // below one frame
    // The extra sample makes up for the one that both output paths subtract before they test the
    // countdown.
    fBitCountdown = SInt32(ahead * kUnitsPerSample / fTimeBase + kUnitsPerSample);
    fLevelCountdown = fBitCountdown;
}

void SmpteGenerator::SetFrame(UInt32 frame)
{
    // Wraps after 24 hours (144 x ten minutes); NextBit relies on this when it asks for fFrame +
    // 1.
    if (fFramesPerTenMinutes && frame >= 144 * fFramesPerTenMinutes)
        frame = 0;
    fFrame = frame;
    fDigits = SmpteFrameToDigits(frame, fCounting, fDropFrame);
    fBytes[0] = fDigits.framesUnits;
    fBytes[1] = UInt8(fDigits.framesTens | (fDropFrame ? 0x04 : 0));
    fBytes[2] = fDigits.secondsUnits;
    fBytes[3] = fDigits.secondsTens;
    fBytes[4] = fDigits.minutesUnits;
    fBytes[5] = fDigits.minutesTens;
    fBytes[6] = fDigits.hoursUnits;
    fBytes[7] = fDigits.hoursTens;
    fBytes[8] = kSmpteSyncByte0;
    fBytes[9] = kSmpteSyncByte1;
}

void SmpteGenerator::SetSMPTEOutputLevel(long level)
{
    fLevelValue = level;
    for (int i = 0; i < 66; ++i)
        fRamp[i] = SInt16((SInt64(level) * kRampTable[i]) >> 16);
}

// A bit boundary: the next bit starts; a 1 changes the level once more in its middle.
void SmpteGenerator::NextBit()
{
    const int b = fBitIndex;
    const bool one = (fBytes[b >> 3] >> (b & 7)) & 1;
    fBitCountdown += SInt32(fBitLength);
    fLevelCountdown = one ? fBitCountdown - SInt32(fBitLength / 2) : fBitCountdown;
    // The last bit's value has been read by now, so the next frame is loaded as that bit starts;
    // GetFrame therefore runs up to one bit ahead.
    if (++fBitIndex >= kSmpteFrameBits)
    {
        SetFrame(fFrame + 1);
        fBitIndex = 0;
    }
}

SInt16 SmpteGenerator::NextAnalogSample()
{
    fLevelCountdown -= SInt32(kUnitsPerSample);
    fBitCountdown -= SInt32(kUnitsPerSample);
    // This test comes before the bit test: at a bit boundary both countdowns run out, and NextBit
    // then replaces the fLevelCountdown set here.
    if (fLevelCountdown < 0)
    {
        fLevel = !fLevel;
        fLevelCountdown = fBitCountdown;
    }
    if (fBitCountdown < 0)
        NextBit();
    // Far from an edge the index stays at 64 and the output is flat. As the countdown nears 0, v
    // swings to the opposite sign, so flipping fLevel afterwards continues the curve without a
    // jump.
    const SInt32 countdown = std::max<SInt32>(fLevelCountdown, 0);
    const int i = std::min<SInt32>(countdown >> fShift, 64);
    const SInt32 low = fRamp[i];
    const SInt32 v = low + (((fRamp[i + 1] - low) * (countdown & ((1 << fShift) - 1))) >> fShift);
    ++fSamplePosition;
    return SInt16(fLevel ? v : -v);
}

bool SmpteGenerator::NextTransition(UInt32& fraction, bool& level)
{
    constexpr SInt32 kWithinSample = SInt32(kUnitsPerSample) - 1;
    fLevelCountdown -= SInt32(kUnitsPerSample);
    fBitCountdown -= SInt32(kUnitsPerSample);
    bool changed = false;
    if (fLevelCountdown <= kWithinSample)
    {
        fLevel = !fLevel;
        // 6717 / 2^14 approximates 65536 / 159840: half a sample (79920) gives 32765 and the
        // largest countdown (159839) gives 65529, so the result fits 16 bits.
        fraction = UInt32((SInt64(std::max<SInt32>(fLevelCountdown, 0)) * 6717) >> 14);
        level = fLevel;
        changed = true;
        fLevelCountdown = fBitCountdown;
    }
    if (fBitCountdown <= kWithinSample)
        NextBit();
    ++fSamplePosition;
    return changed;
}

void SmpteGenerator::GenerateAnalogSMPTE(OutputBuffer* buffer, unsigned count, long channel)
{
    for (unsigned j = 0; j < count; ++j)
    {
        const SInt16 v = NextAnalogSample();
        if (buffer)
            buffer->WriteAnalogSmpteValue(j, v, int(channel));
    }
}

void SmpteGenerator::GenerateSMPTE(OutputBuffer* buffer, unsigned count)
{
    for (unsigned j = 0; j < count; ++j)
    {
        UInt32 fraction = 0;
        bool level = false;
        // NextTransition stands first in the test so that the generator advances even without a
        // buffer.
        if (NextTransition(fraction, level) && buffer)
            buffer->WriteSmpteTransition(j, fraction, level);
    }
}
