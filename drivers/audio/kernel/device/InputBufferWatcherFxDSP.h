// The input watcher of the effects models: MIDI as the MIDI watcher finds it (at the effects
// models' byte positions), time code as the video interfaces carry it, and, for every frame of
// every newly received packet while streaming with a mixer client, the frames handed to the box a
// packet at a time; it takes each frame's level-meter byte and oscilloscope samples.
#pragma once

#include "engine/InputBufferWatcherMIDI.h"

// Where the frames go.
class InputBufferWatcherFxDSPMeters
{
public:
    // frame: the frame's first data byte (status channels first).
    virtual void UpdateLevelMeter(const UInt8* frame) = 0;
    // count frames, the first at first and each next one stride bytes on: as count calls of
    // UpdateLevelMeter.
    virtual void UpdateLevelMeters(const UInt8* first, SInt32 count, SInt32 stride) = 0;
    // Bytes from the frame's start that UpdateLevelMeter reads.
    virtual SInt32 FrameBytesUsed() = 0;

protected:
    virtual ~InputBufferWatcherFxDSPMeters() = default;
};

class InputBufferWatcherFxDSP : public InputBufferWatcherMIDI
{
public:
    InputBufferWatcherFxDSP(InputBufferWatcherDSPClient* client, InputBufferWatcherFxDSPMeters* meters,
                            bool usb)
        : InputBufferWatcherMIDI(client), fMeters(meters), fUSB(usb)
    {
    }

    int Init(InputBuffer* buffer, InputBufferWatcherBox* box) override;
    long long GetAdatSampleNumber() override { return 0; }
    void UpdateDSPStatus() override;

private:
    InputBufferWatcherFxDSPMeters* fMeters;
    bool fUSB;
};
