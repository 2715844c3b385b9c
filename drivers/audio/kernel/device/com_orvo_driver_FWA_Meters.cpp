/*
 * Turns raw status values into peak-hold meters in stages. The raw setters store the newest value
 * of a channel, the last input of a round folds the stored values into latched maxima, and
 * ReadMeters lets the shown peaks fall, raises them from the latch and empties it, so several
 * rounds between two reads lose no peak. Bus values must arrive before the last input of a round
 * to count in it. Clip ages run from the tick of the last decay step, not from the moment of the
 * query.
 */
#include "device/com_orvo_driver_FWA_Meters.h"

#include <algorithm>
#include <cstring>

#include "device/com_orvo_driver_FWA_MixerState.h"
#include "support/DriverLog.h"

namespace
{
constexpr UInt32 kMaxPeakSquare = 1u << 30;
// Peaks whose square is below 2^19 are ignored, which puts the lowest new peak at 724. At unity
// gain that takes a raw value of 16, since 16 << 15 is exactly 0x80000.
constexpr UInt32 kSmallestPeakSquare = 0x80000;
} // namespace

// ---- Meter

void LevelMeters::Meter::SetNewPeak(UInt32 x)
{
    // The cap keeps the root at 0x8000 or less, the top of the fPeak range.
    x = std::min(x, kMaxPeakSquare);
    // Comparing squares avoids the root when the peak would not rise; lowering it is left to
    // Decay.
    if (x < kSmallestPeakSquare || UInt32(fPeak) * fPeak >= x)
        return;
    // Integer square root, bit by bit from the top.
    UInt32 p = 0;
    for (UInt32 bit = 0x8000; bit; bit >>= 1)
        if ((p | bit) * (p | bit) <= x)
            p |= bit;
    fPeak = UInt16(p);
}

void LevelMeters::Meter::Decay(UInt16 amount)
{
    // Stops at 0 instead of wrapping the unsigned value.
    fPeak = fPeak > amount ? UInt16(fPeak - amount) : 0;
}

void LevelMeters::Meter::Clear()
{
    fPeak = 0;
    fClipTime = 0;
    fClipped = false;
}

void LevelMeters::Input::SetNewPeak(UInt16 raw, UInt32 /*tick*/)
{
    // Both factors are at most 0x8000, so the product stays within 2^30.
    Meter::SetNewPeak(UInt32(raw) * fFaderGain);
}

void LevelMeters::Output::SetNewPeak(UInt16 raw, UInt32 tick)
{
    // RawValue turns every value with bit 15 set into exactly 0x8000, so this bit means clipping
    // and the shift below gives 2^30 at most. A raw value of 0x2000 gives 2^28 and thus a peak of
    // 0x4000.
    if (raw & 0x8000)
    {
        fClipTime = tick;
        fClipped = true;
    }
    Meter::SetNewPeak(UInt32(raw) << 15);
}

// ---- LevelMeters

LevelMeters::LevelMeters() = default;

void LevelMeters::InitLevelMeters(UInt32 outputs)
{
    fNumberOutputs = std::min(outputs, kMaxMeters);
}

void LevelMeters::SetNumberInputs(UInt32 n)
{
    n = std::min(n, kMaxMeters);
    if (n == fNumberInputs)
        return;
    fNumberInputs = n;
    fOutOfRangeLogged = false;
    // Values stored under the old count must not enter the next latch, which runs over all
    // kMaxMeters inputs.
    std::memset(fRawInput, 0, sizeof fRawInput);
    std::memset(fRawBus, 0, sizeof fRawBus);
}

bool LevelMeters::SetInputMeter(UInt32 index, UInt32 value)
{
    if (index >= fNumberInputs)
    {
        if (!fOutOfRangeLogged)
            FWADriverLog::StepFailedIn("LevelMeters", "input meter", "index %u beyond %u inputs",
                                       unsigned(index), unsigned(fNumberInputs));
        fOutOfRangeLogged = true;
        return false;
    }
    fRawInput[index] = RawValue(value);
    // With no inputs every index was refused above, so the subtraction cannot wrap here.
    if (index == fNumberInputs - 1)
    {
        for (UInt32 k = 0; k < kMaxMeters; k++)
            fLatchedInput[k] = std::max(fLatchedInput[k], fRawInput[k]);
        for (UInt32 k = 0; k < fNumberOutputs; k++)
            fLatchedOutput[k] = std::max(fLatchedOutput[k], fRawBus[k]);
        fPending = true;
    }
    return true;
}

bool LevelMeters::SetBusMeter(UInt32 index, UInt32 value)
{
    const UInt16 v = RawValue(value);
    if (fNumberOutputs > 2 && index < fNumberOutputs)
    {
        fRawBus[index] = v;
        return true;
    }
    // Stereo: only the pair being metered; another pair is not an error, the caller marks the
    // bus meter stale.
    if (index / 2 != fBusAssign)
        return false;
    // With assignment 3, indexes 6 and 7 land in meters 0 and 1. With assignment 0, indexes 0 and
    // 1 are accepted but not stored.
    if (fBusAssign != 0)
        fRawBus[index & 1] = v;
    return true;
}

void LevelMeters::SetBusAssign(UInt32 assignment)
{
    // The input peaks were weighted for the previous bus, so they start again from 0. Clear leaves
    // the fader gains alone.
    fBusAssign = assignment;
    for (UInt32 i = 0; i < fNumberInputs; i++)
        fInputs[i].Clear();
}

void LevelMeters::SetFaderGain(UInt32 index, UInt16 gain)
{
    if (index < kMaxMeters)
        fInputs[index].fFaderGain = std::min(gain, kFullScale);
}

void LevelMeters::ReadMeters(bool reset)
{
    ReadMeters(reset, TickCount());
}

void LevelMeters::ReadMeters(bool reset, UInt32 tick)
{
    if (reset)
        fPending = true;
    if (fPending)
    {
        // Modular difference: correct across the wrap of the tick counter.
        const UInt32 elapsed = tick - fLastTick;
        // Five ticks give 5 * 546 = 2730. Limiting the product to 59 ticks (32214) keeps it within
        // 16 bits. The decay comes before the new peaks, so a steady signal holds its level.
        const UInt32 decay = elapsed < kFullDecayTicks ? elapsed * kDecayPerTick : 0x7FFF;
        for (UInt32 i = 0; i < fNumberInputs; i++)
            fInputs[i].Decay(UInt16(decay));
        for (UInt32 i = 0; i < fNumberOutputs; i++)
            fOutputs[i].Decay(UInt16(decay));
        fLastTick = tick;
    }
    for (UInt32 i = 0; i < fNumberInputs; i++)
        fInputs[i].SetNewPeak(fLatchedInput[i], tick);
    for (UInt32 i = 0; i < fNumberOutputs; i++)
    {
        fOutputs[i].SetNewPeak(fLatchedOutput[i], tick);
        // A clip older than the recent window is forgotten, so that the wrapping tick counter
        // never brings it back.
        if (fOutputs[i].fClipped && fLastTick - fOutputs[i].fClipTime >= kClipRecentTicks)
            fOutputs[i].fClipped = false;
    }
    if (fPending)
    {
        // Without this, one loud round would lift the meters again at every later read.
        std::memset(fLatchedInput, 0, sizeof fLatchedInput);
        std::memset(fLatchedOutput, 0, sizeof fLatchedOutput);
        fPending = false;
    }
}

UInt16 LevelMeters::GetInputMeterLevel(UInt32 index) const
{
    return index < kMaxMeters ? fInputs[index].fPeak : 0;
}

const LevelMeters::Output* LevelMeters::OutputMeterFor(UInt32 assignment, bool left) const
{
    // With more than two outputs each assignment has its own pair, 0 included: assignment 3 is
    // meters 6 and 7. In stereo there is one pair, valid only for the metered bus, and 0 means
    // none.
    if (fNumberOutputs > 2)
    {
        if (assignment >= kMaxMeters / 2)
            return nullptr;
        return &fOutputs[2 * assignment + (left ? 0 : 1)];
    }
    if (assignment == 0 || assignment != fBusAssign)
        return nullptr;
    return &fOutputs[left ? 0 : 1];
}

UInt16 LevelMeters::GetOutputMeterLevel(UInt32 assignment, bool left) const
{
    const Output* m = OutputMeterFor(assignment, left);
    return m ? m->fPeak : 0;
}

UInt32 LevelMeters::GetOutputClip(UInt32 assignment, bool left) const
{
    const Output* m = OutputMeterFor(assignment, left);
    return m && m->fClipped ? TimeToClipState(m->fClipTime) : 0;
}

UInt32 LevelMeters::TimeToClipState(UInt32 clipTime) const
{
    // Ages 0 to 11 give 1, 12 to 299 give 2, and from 300 on 0.
    const UInt32 age = fLastTick - clipTime;
    if (age < kClipNowTicks)
        return 1;
    if (age < kClipRecentTicks)
        return 2;
    return 0;
}
