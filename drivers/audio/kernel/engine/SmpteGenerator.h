// Generates linear time code from a start sample: as analog samples (a raised-cosine edge between
// the two levels) or as level-change times for a dedicated time-code output.
#pragma once

#include "engine/SmpteTimeCode.h"

class OutputBuffer;

class SmpteGenerator
{
public:
    static constexpr UInt32 kUnitsPerSample = 159840;
    static const SInt16 kRampTable[66];

    SmpteGenerator();

    void SetFrameRate(int timeBase, bool dropFrame, int counting);
    void SetSampleRate(int rate);
    void SetStartSample(UInt64 start);
    void SetFrame(UInt32 frame);
    void SetSMPTEOutputLevel(long level);

    void GenerateAnalogSMPTE(OutputBuffer* buffer, unsigned count, long channel);
    void GenerateSMPTE(OutputBuffer* buffer, unsigned count);

    // One analog sample (what GenerateAnalogSMPTE writes); advances the position by one.
    SInt16 NextAnalogSample();
    // One dedicated-output step: true with the position (16 bits) and level when the level
    // changes within this sample. Advances the position by one.
    bool NextTransition(UInt32& fraction, bool& level);

    UInt32 GetFrame() const { return fFrame; }
    const SmpteDigits& GetDigits() const { return fDigits; }
    const UInt8* GetFrameBytes() const { return fBytes; }
    UInt64 GetSamplePosition() const { return fSamplePosition; }
    UInt32 GetBitLength() const { return fBitLength; }
    UInt32 GetFramesPerTenMinutes() const { return fFramesPerTenMinutes; }

private:
    void UpdateConstants();
    void NextBit();

    UInt64 fSamplePosition = 0;
    UInt32 fFrame = 0;
    int fBitIndex = 0;
    bool fLevel = false;
    SInt32 fLevelCountdown = 0;
    SInt32 fBitCountdown = 0;
    UInt8 fBytes[10] = {};
    UInt32 fFramesPerMinute = 1800;
    UInt32 fFramesPerTenMinutes = 18000;
    UInt32 fTimeBase = 30030;
    UInt32 fCounting = 3000;
    UInt32 fFps = 30;
    UInt32 fBitLength = 0;
    UInt32 fSampleRate = 48000;
    UInt32 fOversampling = 1;
    UInt32 fShift = 13;
    UInt32 fUnitsPerSampleScaled = kUnitsPerSample;
    bool fDropFrame = false;
    SmpteDigits fDigits;
    long fLevelValue = 0;
    SInt16 fRamp[66] = {};
};
