/*
 * Runs the DSP watcher's Init first, then sets the time-code fields, so that these values stand.
 */
#include "engine/InputBufferWatcherVideo.h"

int InputBufferWatcherVideo::Init(InputBuffer* buffer, InputBufferWatcherBox* box)
{
    const int r = InputBufferWatcherDSP::Init(buffer, box);
    fTimeCodeByteOffset = kTimeCodeByteOffset;
    fTimeCodeEdgeMask = kTimeCodeEdgeMask;
    fHalvePosition = true;
    return r;
}
