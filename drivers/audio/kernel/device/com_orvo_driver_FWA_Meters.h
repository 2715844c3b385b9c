// Level meters of the DSP-mixer interfaces: the raw meter values of the status stream become
// peak-hold meters that fall at a fixed rate, inputs weighted by their fader gain on the metered
// bus, outputs with clip indication. Owned by the DSP box; runs under the device lock.
#pragma once

#include "libkern/OSTypes.h"

class LevelMeters
{
public:
    static constexpr UInt32 kMaxMeters = 32;
    static constexpr UInt16 kFullScale = 0x8000;
    static constexpr UInt32 kDecayPerTick = 546;  // full scale to 0 in about one second
    static constexpr UInt32 kFullDecayTicks = 60; // from this gap on a meter falls by 0x7FFF at once
    static constexpr UInt32 kClipNowTicks = 12;
    static constexpr UInt32 kClipRecentTicks = 300;

    struct Meter
    {
        UInt32 fClipTime = 0; // tick of the last clip
        UInt16 fPeak = 0;     // 0 to 0x8000
        // A clip was seen and has not yet aged out; a tick value alone cannot tell, since the
        // 32-bit tick counter wraps.
        bool fClipped = false;

        // x up to 2^30 (larger values count as 2^30): the peak rises to its square root.
        void SetNewPeak(UInt32 x);
        void Decay(UInt16 amount);
        void Clear();
    };
    struct Input : Meter
    {
        UInt16 fFaderGain = kFullScale; // 0x8000 = unity
        void SetNewPeak(UInt16 raw, UInt32 tick);
    };
    struct Output : Meter
    {
        void SetNewPeak(UInt16 raw, UInt32 tick);
    };

    LevelMeters();

    void InitLevelMeters(UInt32 outputs);
    void SetNumberInputs(UInt32 n);
    UInt32 GetNumberInputs() const { return fNumberInputs; }
    UInt32 GetNumberOutputs() const { return fNumberOutputs; }
    // The raw value of one input; the round completes at the last input. False when refused.
    bool SetInputMeter(UInt32 index, UInt32 value);
    // The raw value of one output; false when refused (another output pair than the metered one).
    bool SetBusMeter(UInt32 index, UInt32 value);
    void SetBusAssign(UInt32 assignment);
    UInt32 GetBusAssign() const { return fBusAssign; }
    // Gains above unity count as unity.
    void SetFaderGain(UInt32 index, UInt16 gain);
    UInt16 GetFaderGain(UInt32 index) const { return index < kMaxMeters ? fInputs[index].fFaderGain : 0; }

    // Takes the values of the completed rounds at the current tick; reset forces a decay step.
    void ReadMeters(bool reset);
    void ReadMeters(bool reset, UInt32 tick);

    UInt16 GetInputMeterLevel(UInt32 index) const;
    UInt16 GetOutputMeterLevel(UInt32 assignment, bool left) const;
    // 1 clip now, 2 clip within the last 5 seconds, 0 none.
    UInt32 GetOutputClip(UInt32 assignment, bool left) const;
    // Clip state of a clip at clipTime, counted from the last read; wrap-safe.
    UInt32 TimeToClipState(UInt32 clipTime) const;
    UInt32 GetLastTick() const { return fLastTick; }

private:
    static UInt16 RawValue(UInt32 value) { return (value & 0x8000) ? kFullScale : UInt16(value); }
    const Output* OutputMeterFor(UInt32 assignment, bool left) const;

    Input fInputs[kMaxMeters];
    Output fOutputs[kMaxMeters];
    UInt32 fLastTick = 0;
    UInt32 fBusAssign = 0;
    UInt32 fNumberInputs = 0;
    bool fPending = false;
    // An input index beyond the count is logged once until the count changes (it comes with every
    // status round).
    bool fOutOfRangeLogged = false;
    UInt16 fRawInput[kMaxMeters] = {};
    UInt16 fRawBus[kMaxMeters] = {};
    UInt16 fLatchedInput[kMaxMeters] = {};
    UInt16 fLatchedOutput[kMaxMeters] = {};
    UInt32 fNumberOutputs = 0;
};
