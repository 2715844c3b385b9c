// The watcher of the DSP-mixer interfaces with MIDI ports in their stream: a frame with bit 0 of
// its MIDI flag byte set carries one MIDI byte. The MIDI input thread collects the bytes with
// their arrival times and asks how long to sleep before the next poll.
#pragma once

#include "engine/InputBufferWatcherDSP.h"

class TimeConverter;

namespace OrvoKarvoMidi
{
// One MIDI byte and its host uptime (absolute-time units), as it crosses the 'MIDI' connection:
// 12 bytes in host order, the stamp, the byte and three bytes of padding, aligned to 4 bytes.
#pragma pack(push, 4)
struct TimestampedByte
{
    UInt64 fTimeStamp = 0;
    UInt8 fByte = 0;
    UInt8 fPad[3] = {};
};
#pragma pack(pop)
static_assert(sizeof(TimestampedByte) == 12 && alignof(TimestampedByte) == 4);
} // namespace OrvoKarvoMidi

class InputBufferWatcherMIDI : public InputBufferWatcherDSP
{
public:
    explicit InputBufferWatcherMIDI(InputBufferWatcherDSPClient* client);

    void SampleRateWasChecked(unsigned interSampleTime) override;
    void HardResyncHook() override;
    void ResetMidiReadPosition() override;
    // The MIDI bytes not yet delivered, oldest first; at most max. When more are waiting, max is
    // returned and the next call goes on with the next byte, so each byte comes once, in order.
    int DoMidi(OrvoKarvoMidi::TimestampedByte* out, int max, TimeConverter& converter);
    // Microseconds until the next poll, given the bytes of the last DoMidi (oldest first).
    UInt32 GetDoMidiTimeout(const OrvoKarvoMidi::TimestampedByte* first,
                            const OrvoKarvoMidi::TimestampedByte* end);

    // The last slot read whole; the frames before GetReadFrame() of the slot after it are read too.
    SInt32 GetReadPosition() const { return fMidiReadPosition; }
    SInt32 GetReadFrame() const { return fMidiReadFrame; }
    SInt32 GetParserState() const { return fParserState; }
    SInt32 GetParserClass() const { return fParserClass; }
    SInt32 GetFramesIn256us() const { return fFramesIn256us; }
    SInt32 GetMicrosecondsPerFrame() const { return fMicrosecondsPerFrame; }
    SInt32 GetMicrosecondsPerPacket() const { return fMicrosecondsPerPacket; }

    static constexpr SInt32 kIdlePollsBeforeReset = 14999;
    static constexpr UInt32 kByteMicroseconds = 320; // 10 bits at 31250 baud

protected:
    UInt64 fByteTime = 0; // uptime units
    SInt32 fMidiReadPosition = 0;
    SInt32 fMidiReadFrame = 0; // in the slot after fMidiReadPosition
    SInt32 fFramesIn256us = 0;
    SInt32 fMicrosecondsPerFrame = 0;
    SInt32 fMicrosecondsPerPacket = 0;
    SInt32 fParserState = 3;
    SInt32 fParserClass = 3;
    SInt32 fIdleCounter = 0;
    SInt32 fMidiByteOffset = 2;
    SInt32 fMidiFlagByteOffset = 0;
};
