/*
 * Answers timing queries by forwarding to the engine, except bus time, which comes from the device
 * services. The two free functions decide on each call, from the calling task and the box's video
 * mode, whether samples take the delay line.
 */
#include "engine/EngineAVSyncTiming.h"

#include "engine/EngineServices.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

FixedPoint64 EngineAVSyncTiming::CurrentCycleTime()
{
    FixedPoint64 now;
    // A missing device or a failed read gives a default FixedPoint64, with no separate error for
    // the caller.
    FWAEngineDeviceServices* dev = fEngine.GetDeviceServices();
    if (!dev || !dev->GetCurrentBusCycleTime(now))
        return FixedPoint64();
    return now;
}

UInt32 EngineAVSyncTiming::CurrentSampleFrame()
{
    return fEngine.getCurrentSampleFrame();
}

UInt32 EngineAVSyncTiming::FramesPerBuffer()
{
    return fEngine.getNumSampleFramesPerBuffer();
}

UInt32 EngineAVSyncTiming::SampleRate()
{
    const IOAudioSampleRate* rate = fEngine.getSampleRate();
    // Drops any fractional part; 0 means the engine has no rate.
    return rate ? rate->whole : 0;
}

FixedPoint64 EngineAVSyncTiming::SamplesToCycleDuration(UInt32 frames)
{
    return fEngine.SamplesToCycleDuration(frames);
}

UInt32 EngineAVSyncTiming::CyclesToSampleDuration(FixedPoint64 cycles)
{
    return fEngine.CyclesToSampleDuration(cycles);
}

bool VideoClientOutputDelayed(com_orvo_driver_FWA_Engine& engine, FWAEngineBoxServices* box,
                              const AVSyncDelayLine* line)
{
    const task_t video = engine.GetVideoClientTask();
    // The null test on video keeps an engine without a video client from matching, and box and
    // line are tested before their calls.
    return video && current_task() == video && box && line && box->GetVideoMode() == 2 && line->TakesOutput();
}

bool VideoClientInputDelayed(com_orvo_driver_FWA_Engine& engine, FWAEngineBoxServices* box,
                             const AVSyncDelayLine* line)
{
    const task_t video = engine.GetVideoClientTask();
    // Mode 1 here against mode 2 for output, so one mode value cannot delay both directions.
    return video && current_task() == video && box && line && box->GetVideoMode() == 1 && line->TakesInput();
}
