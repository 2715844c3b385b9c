// The time-code reader: decodes LTC frames from edges (transition times of a dedicated input, or
// the zero crossings of an analog channel found by its own low-pass filter), measures the code's
// rate with two loop filters, locks its sample counter to the frame address, freewheels through
// drop-outs and notices code of another rate or drop-frame kind than the setting.
#pragma once

#include <vector>

#include "support/BiquadCascade.h"
#include "support/CycleTime.h"
#include "engine/SmpteTimeCode.h"

class SmpteManager;

class SmpteSlave
{
public:
    enum State : UInt32
    {
        kSearching = 0,
        kSyncSeen = 1,
        kStart = 2,
        kSyncStable = 4,
        kAddressLocked = 5,
        kFreewheelAddress = 8,
        kLockedRunning = 9,
        kSyncSeenFreewheelAddress = 10,
        kSyncStableFreewheelAddress = 11,
        kFreewheelClock = 12,
        kSyncSeenFreewheelClock = 13,
        kSyncStableFreewheelClock = 14,
        kRelockedAfterClock = 15,
        kRelockedAfterAddress = 24,
        kLockedStopped = 25,
    };
    static constexpr int kFilterTaps = 20;
    static constexpr int kHistory = kFilterTaps - 1; // samples kept from the previous call

    SmpteSlave();

    void SetSampleRate(UInt32 rate);
    void SetFrameRate(UInt32 timeBase, bool dropFrame, UInt32 counting);
    void SetFreewheelTimes(unsigned address, unsigned clock);
    void SetResetRequest() { fResetRequest = true; }
    void SetSampleOffset(int offset) { fSampleOffset = offset; }
    void SetAddressOnlyMode(bool on) { fAddressOnly = on; }
    void SettingsChanged();

    // An edge at position after the time (cycle x 4096, offset x 65536); span is the length of
    // one sample in offset units x 65536, and a sample counts span / 32768 positions.
    void HandleEdge(unsigned position, CycleTime time, unsigned span);
    // One sample has passed.
    void AdvanceTime();

    // Transport state: 3 playing, 1 stopped, 4 freewheeling on address, 5 on clock.
    UInt32 GetState() const;
    UInt32 GetReaderState() const { return fState; }
    UInt32 GetLockAndTach() const;
    UInt32 GetBadDetectedFormat(unsigned& dropFrame, unsigned& detectedDrop) const;
    bool IsBadFormat() const { return fBadFormat; }
    const SmpteDigits& GetDigits() const { return fDigits; }
    UInt64 GetSampleCounter() const { return fSampleCounter; }
    UInt32 GetSamplePeriod() const { return fSamplePeriod; }
    UInt32 GetNominalPeriod() const { return fNominalPeriod; }
    UInt64 GetFrameCount() const { return fFrameCount; }
    // Where the last decoded frame starts: its frame count x the samples per frame.
    UInt64 GetFramePosition() const
    {
        return fFrameCount * fSamplesPerFrame + ((fFrameCount * UInt64(fSamplesPerFrameFraction)) >> 32);
    }

    // Analog input: samples with their bus times (cycle count in bits 12-24, offset in bits 0-11).
    void SetMinimumBufferSize(int samples);
    void SetupBufferforEdgeDetection();
    void AddDataToPacket(unsigned time, short sample);
    // Filters the collected samples, hands each zero crossing to HandleEdge and advances the
    // manager's time (the reader's own when manager is null) after every sample.
    void AnalyzeForEdgeDetection(SmpteManager* manager, unsigned span);

private:
    struct History
    {
        SInt32 periodOffset = 0;
        SInt32 phaseError = 0;
        BiquadCascadeState rate;
        BiquadCascadeState error;
    };

    void ComputeConstants();
    void ParseFrameNumber(bool bit);
    void ComputeRate();
    void ComputeError();
    void CheckErrorAndLock();
    void SetSamplePeriod(SInt64 period);
    void CheckForTimeout();
    void BadBitSeen();
    void SetState(UInt32 state);
    void CheckForSyncWordTransition();
    void CheckForTransitionFromSyncSeenStates();

    UInt32 fSampleRate = 48000;
    UInt32 fTimeBase = 30030;
    bool fDropFrame = false;
    UInt32 fCounting = 3000;
    UInt32 fFreewheelAddress = 0;
    UInt32 fFreewheelClock = 0;
    bool fResetRequest = false;
    bool fAddressOnly = false;
    UInt32 fNominalPeriod = 0;
    UInt32 fFps = 30;
    UInt32 fFramesPerMinute = 1800;
    UInt32 fFramesPerTenMinutes = 18000;
    UInt32 fCountingFps = 30;
    UInt64 fBitsPerSampleFactor = 0;
    SInt64 fNominalBitLength = 0;
    UInt32 fSamplesPerFrame = 0;
    UInt32 fSamplesPerFrameFraction = 0;
    UInt32 fDetectedFps = 0;
    bool fDetectedDrop = false;
    UInt32 fState = kSearching;
    bool fHalfBitPending = false;
    bool fSyncIntervalValid = false;
    bool fBadFormat = false;
    UInt8 fLastFrameNumber = 0;
    CycleTime fLastEdge;
    UInt16 fSubSample = 0;
    UInt16 fEdgeFraction = 0;
    UInt16 fPrevEdgeFraction = 0;
    UInt16 fSamplesSinceBit = 0;
    UInt16 fSamplesOfLastBit = 0;
    UInt16 fHistoryIndex = 0;
    UInt32 fStateCounter = 0;
    UInt32 fDriftCounter = 20;
    SInt32 fPhaseError = 0;
    CycleTime fPrevBitEdge;
    bool fPrevBitEdgeValid = false;
    UInt32 fBitInterval = 0;
    CycleTime fLastSyncEdge;
    UInt64 fLastSyncInterval = 0;
    UInt64 fShift = 0;
    UInt32 fBitsSinceSync = 80;
    UInt32 fSyncCount = 0;
    bool fAtSync = false;
    SInt32 fFilteredPeriod = 0;
    SInt32 fFilteredError = 0;
    UInt32 fSamplePeriod = 0;
    UInt64 fPredicted = 0;
    UInt64 fSampleCounter = 0;
    UInt64 fPrevFrameCount = 0;
    UInt64 fFrameCount = 0;
    UInt64 fFrameStart = 0;
    BiquadCascade fRateFilter;
    BiquadCascade fErrorFilter;
    History fHistory[4];
    std::vector<SInt16> fSamples;
    std::vector<SInt32> fFiltered;
    std::vector<UInt32> fTimes;
    size_t fFill = 0;
    SInt32 fLastFiltered = 0;
    int fSampleOffset = 17;
    SmpteDigits fDigits;
};
