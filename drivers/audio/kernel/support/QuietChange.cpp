/*
 * The constructor stills the engine and then opens the configuration change, recording each step
 * in a flag; Finish reads those flags to decide what to undo.
 */
#include "support/QuietChange.h"

namespace FWAScope
{
QuietChange::QuietChange(IOAudioEngine* engine, QuietChangeOptions options) : fEngine(engine)
{
    if (!fEngine)
        return;
    const IOAudioEngineState state = fEngine->getState();
    if (state == kIOAudioEngineRunning || (options.fPauseResumed && state == kIOAudioEngineResumed))
    {
        fEngine->pauseAudioEngine();
        fPaused = true;
    }
    else if (options.fStopStreaming)
    {
        // Also reached by a resumed engine when fPauseResumed is false.
        fEngine->performAudioEngineStop();
        fStopped = true;
    }
    if (!fEngine->getConfigurationChangeInProgress())
    {
        fEngine->beginConfigurationChange();
        fBegun = true;
    }
}

void QuietChange::Finish()
{
    if (!fEngine)
        return;
    // Completed while the engine is still held, so it runs again only after the change is closed.
    if (fBegun)
        fEngine->completeConfigurationChange();
    if (fPaused)
        fEngine->resumeAudioEngine();
    else if (fStopped)
        fEngine->performAudioEngineStart();
    fEngine = nullptr;
}
} // namespace FWAScope
