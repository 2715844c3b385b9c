// A quiet change: the engine held still and one configuration change open around a change of the
// interface's layout or settings, undone in reverse order when the scope ends. Only what the guard
// did itself is undone, so guards nest, and a configuration change that someone else opened is left
// to its opener.
#pragma once

#include "audio/IOAudioEngine.h"

namespace FWAScope
{
struct QuietChangeOptions
{
    // Pause an engine that has been resumed but not yet started running, too.
    bool fPauseResumed = false;
    // When the engine does not run but the interface streams for another client (MIDI, say):
    // stop the streams directly and start them again afterwards.
    bool fStopStreaming = false;
};

class QuietChange
{
public:
    // A null engine holds nothing still.
    explicit QuietChange(IOAudioEngine* engine, QuietChangeOptions options = {});
    ~QuietChange() { Finish(); }
    QuietChange(const QuietChange&) = delete;
    QuietChange& operator=(const QuietChange&) = delete;

    // Completes the configuration change and lets the engine run again before the scope ends; the
    // end of the scope then does nothing more.
    void Finish();

private:
    IOAudioEngine* fEngine;
    bool fPaused = false;
    bool fStopped = false;
    bool fBegun = false;
};
} // namespace FWAScope
