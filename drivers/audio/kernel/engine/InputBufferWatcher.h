// Scans the side information (sample address, time code, MIDI, DSP status) in the frames an input
// buffer has collected. The buffer tells it when it resynchronises its ring.
#pragma once

class InputBufferWatcher
{
public:
    virtual ~InputBufferWatcher() = default;
    virtual void HardResyncHook() = 0;
};
