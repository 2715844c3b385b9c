// Makes an engine follow another audio engine of the system (its master) while the interface keeps
// its own clock: the master's buffer periods are measured from the loop counts and time stamps it
// publishes, smoothed by two fixed-point loop filters, and each of the slave's own buffers gets the
// time at which it should begin. An engine that follows another carries it as a registry property,
// so that a loop of engines following each other is found and broken.
#pragma once

#include <memory>

#include "support/BiquadCascade.h"

class IOAudioEngine;

extern const char* const kMasterProperty; // "com_orvo_driver_MasterEngine"

class EngineSlave
{
public:
    enum State
    {
        kIdle = 0,
        kAveraging = 1,
        kTracking = 2,
    };

    explicit EngineSlave(IOAudioEngine* own);
    ~EngineSlave();
    EngineSlave(const EngineSlave&) = delete;
    EngineSlave& operator=(const EngineSlave&) = delete;

    void SetMaster(IOAudioEngine* master);
    bool HasMaster() const { return fMaster != nullptr; }
    bool IsMasterActive() const;
    IOAudioEngine* GetMaster() const { return fMaster; }
    bool IsLoopDetected() const { return fLoopDetected; }
    void CheckForClockLoop();

    // At each of the own engine's buffer boundaries, before anything else.
    void PollSlave();
    // The absolute time at which the own engine's next buffer should begin.
    UInt64 AdvanceTime(UInt64 now, unsigned frames, unsigned rate, bool unused);
    void ReverseTime(unsigned frames, unsigned rate);
    void Reset();
    void ResetSlave() { fStarted = false; }

    // For tests and the log.
    int GetState() const { return fState; }
    SInt64 GetSlavePeriod() const { return fSlavePeriod; }
    UInt64 GetExpectedPeriod() const { return fExpectedPeriod; }
    SInt32 GetAverageError() const { return fAverageError; }
    bool IsStarted() const { return fStarted; }

private:
    IOAudioEngine* fOwn;
    IOAudioEngine* fMaster = nullptr; // retained
    bool fLoopDetected = false;
    std::unique_ptr<BiquadCascade> fRateFilter;
    std::unique_ptr<BiquadCascade> fErrorFilter;
    std::unique_ptr<BiquadCascadeState> fStepState;
    int fState = kIdle;
    UInt32 fAveragingCount = 0;
    SInt64 fErrorSum = 0;
    UInt32 fMasterFrames = 0;
    UInt32 fMasterRate = 0;
    UInt32 fMasterRateFraction = 0;
    UInt32 fLastLoopCount = 0xFFFFFFFF;
    UInt64 fLastTime = 0;
    UInt32 fJumpCount = 0;
    SInt32 fAverageError = 0;
    UInt64 fExpectedPeriod = 0;
    SInt64 fSlavePeriod = 0;
    UInt64 fPredictedTime = 0;
    UInt32 fStartLoopCount = 0;
    SInt64 fPosition = 0;
    SInt64 fPositionInMaster = 0; // master frames x 256
    bool fStarted = false;
    SInt64 fLastOffset = 0;
};

// Makes another engine that follows a master re-run its clock check (through its clock control).
void CheckAnotherEngineForClockLoop(IOAudioEngine* engine);
