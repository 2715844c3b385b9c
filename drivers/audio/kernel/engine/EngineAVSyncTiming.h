// The bus time and engine position that the delay lines of an engine's streams read: the engine
// answers the position and the sample/cycle conversions, the device the bus time from its
// provider's time converter.
#pragma once

#include "engine/AVSyncDelayLine.h"

class FWAEngineBoxServices;
class com_orvo_driver_FWA_Engine;

class EngineAVSyncTiming final : public AVSyncTiming
{
public:
    explicit EngineAVSyncTiming(com_orvo_driver_FWA_Engine& engine) : fEngine(engine) {}

    FixedPoint64 CurrentCycleTime() override;
    UInt32 CurrentSampleFrame() override;
    UInt32 FramesPerBuffer() override;
    UInt32 SampleRate() override;
    FixedPoint64 SamplesToCycleDuration(UInt32 frames) override;
    UInt32 CyclesToSampleDuration(FixedPoint64 cycles) override;

private:
    com_orvo_driver_FWA_Engine& fEngine;
};

// Whether the calling client's output goes through the stream's delay line: the caller is the
// engine's video client task, the box is in its output-side video mode (2) and the line is on.
bool VideoClientOutputDelayed(com_orvo_driver_FWA_Engine& engine, FWAEngineBoxServices* box,
                              const AVSyncDelayLine* line);
// The same for input: the video client task, the input-side video mode (1), a ring and a delay.
bool VideoClientInputDelayed(com_orvo_driver_FWA_Engine& engine, FWAEngineBoxServices* box,
                             const AVSyncDelayLine* line);
