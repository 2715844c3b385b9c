/*
 * Predicts when the own engine's buffers should begin so that they keep pace with a master
 * engine's clock. PollSlave compares the master's measured period with the nominal one, averages
 * the error over six measurements and then tracks it through filters, which yields a slave period
 * and a predicted time for the last loop seen. AdvanceTime turns these into a start time, so the
 * poll has to come first. SetMaster publishes the link as a property, and the loop check walks
 * these links from engine to engine.
 */
#include "engine/EngineSlave.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "audio/IOAudioControl.h"
#include "audio/IOAudioEngine.h"
#include "libkern/OSArray.h"
#include "workloop/IOCommandGate.h"
#include "workloop/MachTime.h"

const char* const kMasterProperty = "com_orvo_driver_MasterEngine";

namespace
{
const BiquadCoefficients kRateFilterCoefficients[3] = {
    {952057176, -1969560799, -152906640},
    {769060602, -1791261461, 506903548},
    {675655553, -1700099833, 1819036645},
};
constexpr unsigned kRateFilterGain = 7306;
const BiquadCoefficients kErrorFilterCoefficients[3] = {
    {829856168, -1639557409, 404767976},
    {507742501, -1357193472, 996894515},
    {357792646, -1223842804, 1946767448},
};
constexpr unsigned kErrorFilterGain = 401946;

constexpr SInt64 kNs = 1000000000;
constexpr SInt64 kJumpThreshold = 150000;           // ns between a period and the average
constexpr SInt64 kPhaseLagLimit = 2000000;          // ns behind the prediction
constexpr SInt64 kLargePhaseError = 300000;         // ns
constexpr SInt64 kLargeFilteredError = 100000;      // ns
constexpr UInt32 kClockControlSubType = 0x636C636B; // 'clck'

SInt32 Saturate32(SInt64 v)
{
    // Clamping keeps a wildly wrong period a large error; a plain cast could wrap it into a small,
    // plausible one.
    return SInt32(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

UInt64 Nanoseconds(AbsoluteTime t)
{
    UInt64 ns = 0;
    absolutetime_to_nanoseconds(t, &ns);
    return ns;
}

IOAudioEngine* MasterOf(IOAudioEngine* engine)
{
    return engine ? OSDynamicCast(IOAudioEngine, engine->getProperty(kMasterProperty)) : nullptr;
}

IOReturn FlushClockControls(OSObject* owner, void*, void*, void*, void*)
{
    auto* engine = OSDynamicCast(IOAudioEngine, owner);
    OSArray* controls = engine ? engine->copyDefaultAudioControls() : nullptr;
    if (!controls)
        return kIOReturnSuccess;
    for (unsigned i = 0; i < controls->getCount(); ++i)
    {
        auto* control = OSDynamicCast(IOAudioControl, controls->getObject(i));
        if (control && control->getSubType() == kClockControlSubType)
            control->flushValue();
    }
    controls->release();
    return kIOReturnSuccess;
}
} // namespace

EngineSlave::EngineSlave(IOAudioEngine* own) : fOwn(own)
{
    fRateFilter = std::make_unique<BiquadCascade>(3, kRateFilterCoefficients, kRateFilterGain);
    // The filter's state after a long run of 1.0 (16.16): scaled by an average, it lets the filter
    // start tracking at that average without a transient.
    for (int i = 0; i < 1000; ++i)
        fRateFilter->Apply(0x10000);
    fStepState = std::make_unique<BiquadCascadeState>();
    fRateFilter->GetState(*fStepState);
    fRateFilter->Reset();
    fErrorFilter = std::make_unique<BiquadCascade>(3, kErrorFilterCoefficients, kErrorFilterGain);
}

EngineSlave::~EngineSlave()
{
    SetMaster(nullptr);
}

bool EngineSlave::IsMasterActive() const
{
    return fMaster && !fMaster->isInactive();
}

void EngineSlave::Reset()
{
    fState = kIdle;
    // All ones makes the next count read from the master compare lower, so PollSlave takes that
    // reading as a new reference and measures no period from it.
    fLastLoopCount = 0xFFFFFFFF;
}

void EngineSlave::SetMaster(IOAudioEngine* master)
{
    if (master != fMaster)
    {
        IOAudioEngine* old = fMaster;
        if (master)
        {
            master->retain();
            fMaster = master;
            if (fOwn)
                fOwn->setProperty(kMasterProperty, master);
        }
        else
        {
            fMaster = nullptr;
            if (fOwn)
                fOwn->removeProperty(kMasterProperty);
        }
        CheckForClockLoop();
        // The old master may have reported a loop that ran through this engine, so it checks again
        // now that the link has changed. Its reference is dropped last to keep it alive for that
        // check.
        if (old)
        {
            CheckAnotherEngineForClockLoop(old);
            old->release();
        }
    }
    Reset();
    fRateFilter->Reset();
}

void EngineSlave::CheckForClockLoop()
{
    fLoopDetected = false;
    if (!fMaster)
        return;
    // Only the engine of a loop at the lowest address reports it, so exactly one stops following.
    // A chain that runs into a loop of higher engines only (this engine follows a loop without
    // being in it) would never come down to this engine: it ends there, as a chain without a loop
    // does (that loop's own lowest engine has found it).
    IOAudioEngine* engine = fMaster;
    std::vector<IOAudioEngine*> passed;
    // Take engines A, B and C at rising addresses, where A follows B, B follows C and C follows A.
    // B's walk passes C, stops at the lower A and asks A to check. A's walk passes B and C and
    // arrives at A itself, so A reports the loop.
    while (engine && engine > fOwn)
    {
        if (std::find(passed.begin(), passed.end(), engine) != passed.end())
            return;
        passed.push_back(engine);
        engine = MasterOf(engine);
    }
    if (!engine)
        return;
    if (engine == fOwn)
    {
        // While this is set PollSlave returns at once, and the idle state makes AdvanceTime use
        // the nominal buffer duration.
        fLoopDetected = true;
        Reset();
    }
    else
        CheckAnotherEngineForClockLoop(engine);
}

void CheckAnotherEngineForClockLoop(IOAudioEngine* engine)
{
    if (!MasterOf(engine))
        return;
    // The gate serialises the flush with the engine's other gated work; without one it runs
    // directly on the calling thread.
    if (IOCommandGate* gate = engine->getCommandGate())
        gate->runAction(FlushClockControls, nullptr);
    else
        FlushClockControls(engine, nullptr, nullptr, nullptr, nullptr);
}

void EngineSlave::PollSlave()
{
    if (!fMaster || fLoopDetected)
        return;
    if (fMaster->getState() != kIOAudioEngineRunning)
    {
        Reset();
        return;
    }
    const UInt32 frames = fMaster->getNumSampleFramesPerBuffer();
    const IOAudioSampleRate* rate = fMaster->getSampleRate();
    const UInt32 whole = rate ? rate->whole : 0;
    const UInt32 fraction = rate ? rate->fraction : 0;
    // Periods measured in the old format no longer apply, so measuring starts again. For 512
    // frames at 48000 the expected period is 10666666 ns; a rate of 0 keeps the previous value,
    // which avoids a division by zero.
    if (frames != fMasterFrames || whole != fMasterRate || fraction != fMasterRateFraction)
    {
        fMasterFrames = frames;
        fMasterRate = whole;
        fMasterRateFraction = fraction;
        if (whole)
            fExpectedPeriod = UInt64(frames) * kNs / whole;
        Reset();
        fRateFilter->Reset();
    }
    UInt32 loopCount = 0;
    AbsoluteTime stamp = 0;
    if (!fMaster->getLoopCountAndTimeStamp(&loopCount, &stamp) || loopCount == fLastLoopCount)
        return;
    const UInt64 t = Nanoseconds(stamp);
    // Taken after a reset or when the master's count went back. One stamp gives no period, so it
    // becomes the reference, stored after Reset because that overwrites the count.
    if (loopCount < fLastLoopCount)
    {
        Reset();
        fLastLoopCount = loopCount;
        fLastTime = t;
        return;
    }
    const UInt32 loops = loopCount - fLastLoopCount;
    // Polls may miss loops, so the time is divided among those that passed: counts 10 and 12 with
    // stamps 21333340 ns apart give 10666670 ns, an error of 4 against 10666666.
    const SInt64 period = loops ? SInt64(t - fLastTime) / SInt64(loops) : 0;
    const SInt32 e = Saturate32(period - SInt64(fExpectedPeriod));

    bool reset = false;
    if (fState == kTracking)
    {
        const SInt32 previous = fAverageError;
        fAverageError = SInt32((SInt64(e) + 9 * SInt64(previous)) / 10);
        if (std::llabs(SInt64(e) - previous) > kJumpThreshold)
        {
            // Up to seven jumps in a row bypass the filters, keeping the slave period while the
            // prediction still moves on; the eighth restarts the measurement.
            if (++fJumpCount > 7)
            {
                Reset();
                reset = true;
            }
        }
        else
        {
            // Both times still belong to the previous loop here. A positive difference means that
            // the master came later than predicted.
            const SInt32 d = SInt32(SInt64(fLastTime) - SInt64(fPredictedTime));
            if (d > kPhaseLagLimit)
            {
                Reset();
                reset = true;
            }
            else
            {
                const SInt32 r = fRateFilter->Apply(e);
                const SInt32 q = fErrorFilter->Apply(d);
                const bool sameSign = (d > 0 && q > 0) || (d <= 0 && q <= 0);
                const SInt32 divisor =
                    sameSign && std::llabs(d) > kLargePhaseError && std::llabs(q) > kLargeFilteredError ? 12
                                                                                                        : 24;
                // The filtered phase error bends the period a little, which draws the prediction
                // back towards the stamps. With d at 400000 and q at 120000 the divisor is 12 and
                // the period grows by 10000 ns instead of 5000.
                fSlavePeriod = SInt32(r + SInt32(fExpectedPeriod) + q / divisor);
                fJumpCount = 0;
            }
        }
        if (!reset)
            fPredictedTime += UInt64(SInt64(loops) * fSlavePeriod);
    }
    else
    {
        if (fState == kIdle)
        {
            fState = kAveraging;
            fAveragingCount = 0;
            fErrorSum = 0;
            fJumpCount = 0;
        }
        fErrorSum += e;
        ++fAveragingCount;
        fAverageError = SInt32(fErrorSum / SInt64(fAveragingCount));
        fSlavePeriod = SInt64(fExpectedPeriod) + fAverageError;
        fPredictedTime = t;
        if (fAveragingCount > 5)
        {
            // The stored state answers an input of 65536, so shifting by 16 gives the state per
            // unit, which the average error then scales.
            BiquadCascadeState state;
            for (int s = 0; s < kBiquadMaxSections; ++s)
                for (int k = 0; k < 2; ++k)
                    state.w[s][k] = (fStepState->w[s][k] >> 16) * fAverageError;
            fRateFilter->SetState(state);
            fErrorFilter->Reset();
            fState = kTracking;
        }
    }
    // Also done after a reset while tracking, so this loop remains the reference and the next new
    // one already gives a period to average.
    fLastLoopCount = loopCount;
    fLastTime = t;
}

UInt64 EngineSlave::AdvanceTime(UInt64 now, unsigned frames, unsigned rate, bool)
{
    const UInt64 t = Nanoseconds(now);
    SInt64 offset = 0;
    if (fState != kTracking)
    {
        offset = rate ? SInt64(UInt64(frames) * kNs / rate) : 0;
        fStarted = false;
    }
    else
    {
        const SInt64 r = rate ? SInt64(rate) : 44100;
        if (!fStarted)
        {
            fStarted = true;
            fStartLoopCount = fLastLoopCount;
            // Own frames since the predicted master loop, rounded down to an even number: 1 ms
            // past it at 48000 gives 48.
            fPosition = ((SInt64(t) - SInt64(fPredictedTime)) * r / kNs) & ~SInt64(1);
            fPositionInMaster = fPosition * 256 * SInt64(fMasterRate) / r;
        }
        fPosition += frames;
        // With a master at 48000, 441 own frames at 44100 become 480 master frames, held as
        // 122880.
        const SInt64 m = fPosition * 256 * SInt64(fMasterRate) / r;
        const SInt64 previous = fPositionInMaster;
        fPositionInMaster = m;
        const SInt64 f = fMasterFrames;
        const SInt64 whole = f ? (m / f) >> 8 : 0;
        const SInt64 fractionTime = f ? ((m - whole * f * 256) * fSlavePeriod / f) >> 8 : 0;
        const SInt64 step = f ? ((m - previous) * fSlavePeriod / f) >> 8 : 0;
        const SInt64 ahead = SInt64(fStartLoopCount) + whole - SInt64(fLastLoopCount);
        // One third comes from the position's place on the master's timeline, two thirds from the
        // duration of the frames just added. On schedule both agree. If now is 300 ns late and the
        // step is 10000000 ns, the first is 9999700 and the offset 9999900, so a single late call
        // shifts the result by a fraction of its lateness.
        offset = ((SInt64(fPredictedTime) - SInt64(t)) + fractionTime + ahead * fSlavePeriod + 2 * step) / 3;
    }
    fLastOffset = offset;
    UInt64 result = 0;
    nanoseconds_to_absolutetime(UInt64(SInt64(t) + offset), &result);
    return result;
}

void EngineSlave::ReverseTime(unsigned frames, unsigned rate)
{
    if (fState != kTracking || !fStarted)
        return;
    const SInt64 r = rate ? SInt64(rate) : 44100;
    // Takes the frames back in both units, so that the next AdvanceTime measures its step from the
    // earlier position.
    fPosition -= frames;
    fPositionInMaster = fPosition * 256 * SInt64(fMasterRate) / r;
}
