/*
 * Turns the edge times of biphase time code into bits, frame addresses and a smoothed sample
 * period. HandleEdge sorts intervals into bits, ParseFrameNumber finds the sync word and the
 * digits, and ComputeRate and ComputeError steer the period through two loop filters. AdvanceTime,
 * called once per sample, moves the sample counter and expires freewheeling. fState joins both
 * paths: sync words raise it, BadBitSeen drops it, and its value decides which measurements count.
 * Nothing here locks, so calls on one reader must not overlap.
 */
#include "engine/SmpteSlave.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "engine/SmpteManager.h"

namespace
{
// The reader's own loop filters (Q30; both have a DC gain of 1).
const BiquadCoefficients kSmpteRateFilterCoefficients[2] = {
    {1067513344, -2141192447, -2142784512},
    {1058599936, -2132278527, -2120239360},
};
constexpr unsigned kSmpteRateFilterGain = 33263;
const BiquadCoefficients kSmpteErrorFilterCoefficients[3] = {
    {1054910976, -2126987264, -2056950783},
    {1016500992, -2088389887, -2140854015},
    {984910591, -2056547072, -2135129087},
};
constexpr unsigned kSmpteErrorFilterGain = 940834;

// Half-bit and bit intervals in 1/49,152,000 s.
constexpr UInt32 kShortestEdge = 7876;
constexpr UInt32 kLongestEdge = 33300;
// At 30 frames/s a bit lasts 49,152,000 / 2400 = 20480 units and a half bit 10240; at 24 they last
// 25600 and 12800. 15752 lies between halves and wholes at both rates.
constexpr UInt32 kLongestHalfBit = 15752;
constexpr UInt16 kSyncWord = 0xBFFC;
// Bit length in samples x 4096 above which the scaled length saturates, and its scale.
constexpr SInt64 kLongestBit = 286617;
constexpr SInt64 kBitScale = 14985;
// 24 samples x 4096 x kBitScale.
constexpr SInt32 kSyncStableErrorLimit = 1473085440;
constexpr SInt64 kLockWindow = 0x28000; // 40 samples x 4096
constexpr SInt64 kPeriodStep = 163;
// These limits are 979 and 1173 units x 65536, or about 50.2 and 41.9 kHz, so the period can only
// follow rates around 44100 and 48000.
constexpr SInt64 kShortestPeriod = 0x3D30000;
constexpr SInt64 kLongestPeriod = 0x4950000;
constexpr UInt32 kSyncStableTimeout = 240000;
constexpr UInt32 kCycleWrap = 8000 * 4096;
constexpr UInt32 kOffsetWrap = 3072u * 65536u;

// The FIR's taps, first half (the second half mirrors it).
constexpr SInt32 kTaps[10] = {-3, 23, 132, 389, 844, 1502, 2305, 3128, 3808, 4194};

SInt32 SmpteSaturate32(SInt64 v)
{
    return SInt32(std::clamp<SInt64>(v, INT32_MIN, INT32_MAX));
}

// Interval from a to b in 1/49,152,000 s (6144 per cycle, two per offset tick).
SInt64 Interval(CycleTime a, CycleTime b)
{
    // Adding the wrap first keeps the unsigned difference right when the cycle count passes from
    // 7999 to 0. Gaps of a second or more come out short by whole seconds.
    const SInt64 cycles = SInt64((b.fCycle + kCycleWrap - a.fCycle) % kCycleWrap) / 4096;
    const SInt64 offset = SInt64(b.fOffset) - SInt64(a.fOffset);
    return cycles * 6144 + offset / 32768;
}

// The same as a cycle count with a 32-bit fraction.
UInt64 CycleInterval(CycleTime a, CycleTime b)
{
    const SInt64 cycles = SInt64((b.fCycle + kCycleWrap - a.fCycle) % kCycleWrap) / 4096;
    const SInt64 offset = SInt64(b.fOffset) - SInt64(a.fOffset); // x 65536 ticks, 3072 a cycle
    return UInt64((cycles << 32) + (offset << 16) / 3072);
}

bool In(UInt32 state, std::initializer_list<UInt32> states)
{
    return std::find(states.begin(), states.end(), state) != states.end();
}
} // namespace

SmpteSlave::SmpteSlave()
    : fRateFilter(2, kSmpteRateFilterCoefficients, kSmpteRateFilterGain),
      fErrorFilter(3, kSmpteErrorFilterCoefficients, kSmpteErrorFilterGain)
{
    ComputeConstants();
    fSamplePeriod = fNominalPeriod;
    fFilteredPeriod = SInt32(fNominalPeriod);
}

// Only stores the rate: the derived constants stay as they were until SettingsChanged runs. Zero
// is ignored because ComputeConstants divides by it.
void SmpteSlave::SetSampleRate(UInt32 rate)
{
    if (rate)
        fSampleRate = rate;
}

void SmpteSlave::SetFrameRate(UInt32 timeBase, bool dropFrame, UInt32 counting)
{
    if (timeBase)
        fTimeBase = timeBase;
    fDropFrame = dropFrame;
    if (counting)
        fCounting = counting;
}

void SmpteSlave::SetFreewheelTimes(unsigned address, unsigned clock)
{
    fFreewheelAddress = address;
    fFreewheelClock = clock;
}

void SmpteSlave::ComputeConstants()
{
    fNominalPeriod = UInt32(0x2EE00000000ull / fSampleRate);
    // A counting of 2997 gives 30 here, 17982 frames per ten minutes and 1798 per minute, which is
    // the drop-frame count: 1800 + 9 x 1798 = 17982.
    fFps = (fCounting + 50) / 100;
    fCountingFps = fFps;
    fFramesPerTenMinutes = fCounting * 6;
    fFramesPerMinute = fFramesPerTenMinutes / 10;
    const UInt64 perFrame = UInt64(fSampleRate) * 1001; // samples x time base per frame
    // Period per sample (x 65536 in 1/49,152,000 s) = bit interval x factor / 16.
    fBitsPerSampleFactor = (UInt64(1) << 20) * fTimeBase * kSmpteFrameBits / perFrame;
    fNominalBitLength = SInt64(perFrame * 4096 * kBitScale / (UInt64(fTimeBase) * kSmpteFrameBits));
    // The time base is frames per second x 1001. At 48000 samples/s a base of 30000 gives 1601
    // whole samples, and the remaining 0.6 goes into the 32-bit fraction below.
    fSamplesPerFrame = UInt32(perFrame / fTimeBase);
    fSamplesPerFrameFraction = UInt32(((perFrame % fTimeBase) << 32) / fTimeBase);
}

// Gives up any lock and the loop history. A noticed bad format stays set until this runs.
void SmpteSlave::SettingsChanged()
{
    ComputeConstants();
    fBadFormat = false;
    fSamplePeriod = fNominalPeriod;
    fFilteredPeriod = SInt32(fNominalPeriod);
    fRateFilter.Reset();
    fErrorFilter.Reset();
    for (History& h : fHistory)
        h = History{};
    SetState(kSearching);
    BadBitSeen();
}

// fSyncCount restarts on every real change, so the limits of 2, 6 and 30 sync words count within
// one state. fStateCounter restarts only on leaving kSearching or kLockedRunning; after a loss of
// running lock both freewheel limits therefore count from that loss, not from entry into each
// state.
void SmpteSlave::SetState(UInt32 state)
{
    if (state == fState)
        return;
    fSyncCount = 0;
    if (fState == kSearching)
    {
        fPhaseError = 0;
        fStateCounter = 0;
    }
    if (fState == kLockedRunning)
        fStateCounter = 0;
    fState = state;
}

void SmpteSlave::CheckForSyncWordTransition()
{
    switch (fState)
    {
    case kSearching:
        SetState(kSyncSeen);
        break;
    case kFreewheelAddress:
        SetState(kSyncSeenFreewheelAddress);
        break;
    case kFreewheelClock:
        SetState(kSyncSeenFreewheelClock);
        break;
    default:
        return;
    }
    fLastSyncInterval = 0;
}

void SmpteSlave::CheckForTransitionFromSyncSeenStates()
{
    switch (fState)
    {
    case kSyncSeen:
        SetState(kSyncStable);
        break;
    case kSyncSeenFreewheelAddress:
        SetState(kSyncStableFreewheelAddress);
        break;
    case kSyncSeenFreewheelClock:
        SetState(kSyncStableFreewheelClock);
        break;
    default:
        break;
    }
}

void SmpteSlave::HandleEdge(unsigned position, CycleTime time, unsigned span)
{
    CycleTime edge = time;
    edge.fOffset += position * 32768u;
    while (edge.fOffset >= kOffsetWrap)
    {
        edge.fOffset -= kOffsetWrap;
        edge.fCycle = (edge.fCycle + 4096) % kCycleWrap;
    }
    const SInt64 h = Interval(fLastEdge, edge);
    fLastEdge = edge;
    if (h < kShortestEdge || h > kLongestEdge)
    {
        BadBitSeen();
        return;
    }
    // A one has an extra edge in its middle, a zero has none. The first short interval waits for
    // its partner; a long one makes a zero and discards a waiting half, which brings the decoder
    // back into step with the bit boundaries.
    if (h <= kLongestHalfBit && !fHalfBitPending)
    {
        fHalfBitPending = true;
        return;
    }
    fHalfBitPending = false;
    fPrevEdgeFraction = fEdgeFraction;
    // Place of the edge within its sample x 4096. With a span of 512 x 65536, position 256 gives
    // 1024, a quarter of a sample.
    UInt64 fraction = 4096;
    if (span >= 2048)
        fraction = std::min<UInt64>(UInt64(position) * 65536 / (span / 2048), 4096);
    fEdgeFraction = UInt16(fraction);
    fSamplesOfLastBit = fSamplesSinceBit;
    fSamplesSinceBit = 0;
    fBitInterval = fPrevBitEdgeValid ? UInt32(std::max<SInt64>(Interval(fPrevBitEdge, edge), 0)) : 0;
    fPrevBitEdge = edge;
    fPrevBitEdgeValid = true;
    ParseFrameNumber(h <= kLongestHalfBit);
    if (!In(fState, {kSearching, kStart, kFreewheelAddress, kFreewheelClock}))
        ComputeRate();
}

void SmpteSlave::ParseFrameNumber(bool bit)
{
    // Bits arrive lowest first, so after 64 shifts the first bit of the frame is at bit 0, and a
    // complete sync word fills the top 16 bits.
    fShift = (fShift >> 1) | (UInt64(bit) << 63);
    fAtSync = UInt16(fShift >> 48) == kSyncWord;
    if (fAtSync)
    {
        fBitsSinceSync = 0;
        ++fSyncCount;
        CheckForSyncWordTransition();
        if (fSyncCount >= 30)
            CheckForTransitionFromSyncSeenStates();
        return;
    }
    // The 80th bit should have completed the next sync word and returned above, so getting here
    // means it was missed. BadBitSeen leaves the count at 80, which keeps both tests from matching
    // until a sync word restarts it.
    if (++fBitsSinceSync == 80 && !In(fState, {kSearching, kSyncStable, kFreewheelAddress, kFreewheelClock}))
    {
        BadBitSeen();
        return;
    }
    if (fBitsSinceSync != 64)
        return;

    auto byte = [this](int n) { return UInt8(fShift >> (8 * n)); };
    SmpteDigits d;
    d.framesUnits = byte(0) & 0xF;
    d.framesTens = byte(1) & 0x3;
    const bool dropFlag = byte(1) & 0x4;
    d.secondsUnits = byte(2) & 0xF;
    d.secondsTens = byte(3) & 0x7;
    d.minutesUnits = byte(4) & 0xF;
    d.minutesTens = byte(5) & 0x7;
    d.hoursUnits = byte(6) & 0xF;
    d.hoursTens = byte(7) & 0x3;
    const UInt32 frameNumber = d.framesTens * 10u + d.framesUnits;
    const UInt64 count = frameNumber + UInt64(d.secondsTens * 10u + d.secondsUnits) * fFps +
                         UInt64(d.minutesUnits) * fFramesPerMinute +
                         UInt64(d.minutesTens + d.hoursUnits * 6u + d.hoursTens * 60u) * fFramesPerTenMinutes;
    fPrevFrameCount = fFrameCount;
    fFrameCount = count;
    if (fState == kLockedStopped && fFrameCount != fPrevFrameCount)
        SetState(kSearching);
    // The lock check runs at the sync word that ends this frame, where the next one starts, so the
    // prediction is for count + 1.
    const UInt64 next = count + 1;
    const UInt64 fraction = next * fSamplesPerFrameFraction; // x 2^-32 samples
    fPredicted = next * fSamplesPerFrame + (fraction >> 32);
    fSubSample = UInt16((fraction >> 22) & 0x3FF);
    fFrameStart = count * fSamplesPerFrame + ((count * UInt64(fSamplesPerFrameFraction)) >> 32);
    fDigits = d;
    fDigits.framesUnits = UInt8(std::min<UInt32>(frameNumber, fDetectedFps ? fDetectedFps : 99));

    // Rate detection at the wrap of the frame number.
    const UInt32 u = fLastFrameNumber;
    // Frame 24 followed by 0 means 25 frames/s, which a 30 frame setting reports as bad. With the
    // drop flag the last number itself is kept, and norm lets 29 and 30 count as equal. BadBitSeen
    // zeroes fLastFrameNumber, so a wrap across a drop-out is not judged.
    if (frameNumber == 0 && u != 0)
    {
        fDetectedDrop = dropFlag;
        fDetectedFps = dropFlag ? u : u + 1;
        const UInt32 last = u - (dropFlag ? 1 : 0);
        const bool knownLast = last == 23 || last == 24 || last == 28 || last == 29;
        auto norm = [](UInt32 fps) { return fps == 29 ? 30u : fps; };
        if ((knownLast && fDetectedDrop != fDropFrame) || norm(fDetectedFps) != norm(fCountingFps))
            fBadFormat = true;
    }
    fLastFrameNumber = UInt8(frameNumber);
}

void SmpteSlave::ComputeRate()
{
    // Before sync is stable only the spacing of sync words is measured. Two successive intervals
    // within 1/4096 of each other move the state on; otherwise the count of 30 in ParseFrameNumber
    // does.
    if (In(fState, {kSyncSeen, kStart, kSyncSeenFreewheelAddress, kSyncSeenFreewheelClock}))
    {
        if (!fAtSync)
            return;
        if (fSyncIntervalValid)
        {
            const UInt64 interval = CycleInterval(fLastSyncEdge, fPrevBitEdge);
            if (fLastSyncInterval)
            {
                const UInt64 diff = interval > fLastSyncInterval ? interval - fLastSyncInterval
                                                                 : fLastSyncInterval - interval;
                if (diff < interval / 4096)
                    CheckForTransitionFromSyncSeenStates();
            }
            fLastSyncInterval = interval;
        }
        fLastSyncEdge = fPrevBitEdge;
        fSyncIntervalValid = true;
        return;
    }
    if (fBitInterval)
    {
        // For a bit of 20480 units at 48000 and 30 frames/s this is 20480 x 52428 / 16 =
        // 67,107,840, against a nominal 67,108,864. The filter sees only the difference.
        const SInt64 measured = SInt64(fBitInterval) * SInt64(fBitsPerSampleFactor) / 16;
        const int out = fRateFilter.Apply(SmpteSaturate32(measured - SInt64(fNominalPeriod)));
        fFilteredPeriod = SmpteSaturate32(SInt64(fNominalPeriod) + out);
    }
    ComputeError();
}

void SmpteSlave::ComputeError()
{
    if (!fAddressOnly)
    {
        // Bit length in samples x 4096. 20 samples with the edge fraction going from 0 to 1024
        // give 82944; where 81920 is nominal, a quarter sample is added to the phase error.
        const SInt64 a = SInt64(fSamplesOfLastBit) * 4096 + fEdgeFraction - fPrevEdgeFraction;
        const SInt64 scaled = a > kLongestBit ? SInt64(UINT32_MAX) : std::max<SInt64>(a, 0) * kBitScale;
        fPhaseError = SmpteSaturate32(SInt64(fPhaseError) + (scaled - fNominalBitLength));
    }
    else
        fPhaseError = 0;
    const bool saturated = fPhaseError == INT32_MAX || fPhaseError == INT32_MIN;
    // The error saturates at about 35 samples, beyond which the loop cannot tell how far it is
    // off, so the address has to be locked anew.
    if ((fState == kLockedRunning || fState == kSyncStableFreewheelAddress) && saturated)
        SetState(kSyncStableFreewheelClock);
    // Clearing the count makes CheckErrorAndLock wait for six more sync words, so the counter is
    // not set while the loop is far out.
    if (fState == kSyncStable &&
        (fPhaseError > kSyncStableErrorLimit || fPhaseError < -kSyncStableErrorLimit))
        fSyncCount = 0;
    fFilteredError = fErrorFilter.Apply(fPhaseError >> 6);
    // A positive error means that bits spanned too many samples, so the period is lengthened.
    // Shifting before the multiplication by 11 keeps the product within 32 bits.
    if (!fBadFormat)
        SetSamplePeriod(SInt64(fFilteredPeriod) + (((fFilteredError >> 4) * 11) >> 7));
    // In the newly locked states the second sync word compares two successive addresses: a
    // repeated one means stopped code, a changed one running code.
    if (fAtSync && fSyncCount > 1)
    {
        if (In(fState,
               {kStart, kSyncStable, kLockedRunning, kSyncStableFreewheelAddress, kSyncStableFreewheelClock}))
            CheckErrorAndLock();
        else if (In(fState, {kAddressLocked, kRelockedAfterClock, kRelockedAfterAddress}))
            SetState(fFrameCount == fPrevFrameCount ? kLockedStopped : kLockedRunning);
    }
    if (fAtSync && fState == kLockedRunning)
    {
        // Written once per frame while running. The index then points at the oldest of the four
        // entries, which BadBitSeen and freewheeling use because it predates the latest frames.
        History& h = fHistory[fHistoryIndex];
        h.periodOffset = SInt32(SInt64(fSamplePeriod) - fNominalPeriod);
        h.phaseError = fPhaseError;
        fRateFilter.GetState(h.rate);
        fErrorFilter.GetState(h.error);
        fHistoryIndex = (fHistoryIndex + 1) & 3;
    }
}

void SmpteSlave::CheckErrorAndLock()
{
    const SInt64 target = SInt64(fPredicted) + fSampleOffset;
    SInt64 difference = SmpteSaturate32((target - SInt64(fSampleCounter)) * 4096);
    // The range includes kLockedRunning: an address more than 40 samples from the counter loses
    // address lock. Within the window the counter is left alone, so a short drop-out causes no
    // jump.
    if (fState >= kFreewheelAddress && fState <= kSyncStableFreewheelAddress &&
        (difference > kLockWindow || difference < -kLockWindow))
    {
        SetState(kSyncStableFreewheelClock);
        return;
    }
    if (fState == kLockedRunning)
        return;
    if (fState == kSyncStableFreewheelAddress)
    {
        SetState(kRelockedAfterAddress);
        return;
    }
    if (fSyncCount < 6)
        return;
    // The only place where the counter jumps; otherwise AdvanceTime moves it one sample at a time.
    fSampleCounter = UInt64(std::max<SInt64>(target, 0));
    if (fState == kSyncStable)
        SetState(kAddressLocked);
    else if (fState == kSyncStableFreewheelClock)
        SetState(kRelockedAfterClock);
    difference = 0;
    // The counter holds whole samples only, so the sub-sample rest goes into the phase error.
    // fSubSample 614 and an edge fraction of 1024 give (2456 - 1024) x kBitScale to subtract.
    fPhaseError = SmpteSaturate32(SInt64(fFilteredError) * 4 -
                                  (SInt64(fSubSample) * 4 + difference - fEdgeFraction) * kBitScale);
}

void SmpteSlave::SetSamplePeriod(SInt64 period)
{
    // One call moves the period by at most 163, about 2.4 millionths at 48 kHz, so corrections
    // glide instead of stepping.
    period =
        std::clamp<SInt64>(period, SInt64(fSamplePeriod) - kPeriodStep, SInt64(fSamplePeriod) + kPeriodStep);
    fSamplePeriod = UInt32(std::clamp<SInt64>(period, kShortestPeriod, kLongestPeriod));
}

void SmpteSlave::AdvanceTime()
{
    // Bits last about 25 samples at 24 frames/s and 48 kHz, so 33 without a completed bit count as
    // a drop-out.
    if (++fSamplesSinceBit > 32)
        BadBitSeen();
    ++fSampleCounter;
    CheckForTimeout();
    if (--fDriftCounter)
        return;
    fDriftCounter = 20;
    // Without usable code the period drifts to nominal; while freewheeling it drifts to the
    // recorded offset, which is zero if that history slot was not yet filled.
    if (fBadFormat || fState < kSyncStable)
        SetSamplePeriod(fNominalPeriod);
    else if (fState == kFreewheelAddress || fState == kFreewheelClock)
        SetSamplePeriod(SInt64(fNominalPeriod) + fHistory[fHistoryIndex].periodOffset);
}

void SmpteSlave::CheckForTimeout()
{
    // The counter stops at 0x7FFFFFFF, so a freewheel limit of that value or more does not expire.
    if (fStateCounter < 0x7FFFFFFF)
        ++fStateCounter;
    if (fState == kSyncStable && fStateCounter > kSyncStableTimeout)
        SetState(kSearching);
    else if (fState == kFreewheelAddress)
    {
        if (fStateCounter > fFreewheelAddress)
            SetState(kFreewheelClock);
        else if (fResetRequest)
            SetState(kSearching);
    }
    else if (fState >= kFreewheelClock && fState <= kRelockedAfterClock &&
             (fStateCounter > fFreewheelClock || fResetRequest))
        SetState(kSearching);
    // A reset request lasts until the next sample only, whether or not the state made use of it.
    fResetRequest = false;
}

void SmpteSlave::BadBitSeen()
{
    fHalfBitPending = false;
    fSamplesSinceBit = 0;
    fShift = 0;
    fLastFrameNumber = 0;
    fSyncIntervalValid = false;
    fPrevBitEdgeValid = false;
    fBitsSinceSync = 80;
    if (!In(fState, {kSearching, kStart, kFreewheelAddress, kFreewheelClock}))
    {
        // Puts both loops back to the oldest recorded frame, since the bits just before a drop-out
        // may already have disturbed them.
        const History& h = fHistory[fHistoryIndex];
        fRateFilter.SetState(h.rate);
        fErrorFilter.SetState(h.error);
        fPhaseError = h.phaseError;
    }
    // The mask maps each state to the base of its group: 5 to kSyncStable, 9, 24 and 25 to
    // kFreewheelAddress, 13 to 15 to kFreewheelClock, 1 and 2 to kSearching.
    SetState(fState & 0xC);
}

UInt32 SmpteSlave::GetState() const
{
    if (fState == kLockedRunning)
        return 3;
    if (fState >= kFreewheelAddress && fState <= kSyncStableFreewheelAddress)
        return 4;
    if (fState >= kFreewheelClock && fState <= kRelockedAfterClock)
        return 5;
    return 1;
}

UInt32 SmpteSlave::GetLockAndTach() const
{
    if (fState == kLockedStopped)
        return 1;
    const UInt32 transport = GetState();
    if (transport == 1)
        return 0;
    if (transport == 5)
        return 1;
    // The frame now playing, by the sample counter, and its place within its second.
    const UInt64 perFrame = (UInt64(fSamplesPerFrame) << 32) + fSamplesPerFrameFraction;
    // The shift needs a counter below 2^32; a day at 48 kHz is 4,147,200,000 samples and fits.
    // Half a frame is added to round to the nearest frame.
    const UInt64 frame = perFrame ? ((fSampleCounter << 32) + perFrame / 2) / perFrame : 0;
    const SmpteDigits d = SmpteFrameToDigits(UInt32(frame), fCounting, fDropFrame);
    const UInt32 index = d.framesTens * 10u + d.framesUnits;
    // True for the first third of a second: at a counting of 3000, frames 0 to 9.
    return index * 300 < fCounting ? 2 : 1;
}

UInt32 SmpteSlave::GetBadDetectedFormat(unsigned& dropFrame, unsigned& detectedDrop) const
{
    if (!fBadFormat)
        return OrvoCoreAudio::kFrameRateNone;
    dropFrame = fDropFrame;
    detectedDrop = fDetectedDrop;
    switch (fDetectedFps)
    {
    case 24:
        return OrvoCoreAudio::kFrameRate24;
    case 25:
        return OrvoCoreAudio::kFrameRate25;
    case 29:
    case 30:
        return OrvoCoreAudio::kFrameRate30;
    default:
        return OrvoCoreAudio::kFrameRateNone;
    }
}

void SmpteSlave::SetMinimumBufferSize(int samples)
{
    // The buffers only grow. Growing discards collected samples and starts the filter on 19 zeros.
    const size_t capacity = size_t(std::max(samples, 0)) + kHistory;
    if (capacity <= fSamples.size())
        return;
    fSamples.assign(capacity, 0);
    fFiltered.assign(capacity, 0);
    fTimes.assign(capacity, 0);
    fFill = kHistory;
}

void SmpteSlave::SetupBufferforEdgeDetection()
{
    if (fFill < size_t(kHistory))
        return;
    std::copy(fSamples.begin() + (fFill - kHistory), fSamples.begin() + fFill, fSamples.begin());
    std::copy(fTimes.begin() + (fFill - kHistory), fTimes.begin() + fFill, fTimes.begin());
    fFill = kHistory;
}

void SmpteSlave::AddDataToPacket(unsigned time, short sample)
{
    // Samples beyond the capacity are dropped, so the size must be set before the first call.
    if (fFill >= fSamples.size())
        return;
    fSamples[fFill] = sample;
    fTimes[fFill] = time;
    ++fFill;
}

void SmpteSlave::AnalyzeForEdgeDetection(SmpteManager* manager, unsigned span)
{
    if (fFill <= size_t(kHistory))
        return;
    const size_t k = fFill - kHistory;
    const SInt16* x = fSamples.data();
    for (size_t i = 0; i < k; ++i)
    {
        SInt32 y = 0;
        // The taps are symmetric, so each one serves two samples. Their sum is 32644, which keeps
        // full-scale 16-bit input within 32 bits without scaling.
        for (int t = 0; t < 10; ++t)
            y += kTaps[t] * (SInt32(x[i + t]) + SInt32(x[i + kHistory - t]));
        fFiltered[i] = y;
    }
    for (size_t i = 0; i < k; ++i)
    {
        const SInt32 y = fFiltered[i];
        if ((y < 0) != (fLastFiltered < 0))
        {
            const UInt64 a = UInt64(std::abs(SInt64(fLastFiltered)));
            const UInt64 b = UInt64(std::abs(SInt64(y)));
            // Linear interpolation of the crossing: from -100 to 300 with 1024 positions per
            // sample gives 1024 x 100 / 400 = 256. The filter delay is the same for all edges, so
            // intervals are unaffected.
            const unsigned position = a + b ? unsigned((span / 32768) * a / (a + b)) : 0;
            const UInt32 t = fTimes[i];
            HandleEdge(position, CycleTime{((t >> 12) & 0x1FFF) * 4096u, (t & 0xFFF) * 65536u}, span);
        }
        fLastFiltered = y;
        if (manager)
            manager->AdvanceTime(true);
        else
            AdvanceTime();
    }
    SetupBufferforEdgeDetection();
}
