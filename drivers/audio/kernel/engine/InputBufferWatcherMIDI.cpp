/*
 * Collects the MIDI bytes that arrive inside audio frames, stamps each with an uptime and works
 * out how long the polling thread may sleep. DoMidi walks from the saved slot and frame to the
 * newest counted slot. GetDoMidiTimeout then runs the delivered bytes through a small message
 * parser and turns its state into microseconds. The frame and packet durations used there come
 * from SampleRateWasChecked, and a hard resynchronisation resets read position and parser
 * together.
 */
#include "engine/InputBufferWatcherMIDI.h"

#include "engine/InputBuffer.h"
#include "engine/TimeConverter.h"
#include "workloop/MachTime.h"

namespace
{
// One bus second: 8000 cycles of 3072 ticks, in ticks x 65536.
constexpr SInt64 kBusSecond = SInt64(8000) * 3072 * 65536;
} // namespace

InputBufferWatcherMIDI::InputBufferWatcherMIDI(InputBufferWatcherDSPClient* client)
    : InputBufferWatcherDSP(client)
{
    uint64_t t = 0;
    nanoseconds_to_absolutetime(UInt64(kByteMicroseconds) * 1000, &t);
    fByteTime = t;
}

void InputBufferWatcherMIDI::SampleRateWasChecked(unsigned ist)
{
    if (ist == 0)
        return;
    // With an inter-sample time of 512 ticks x 65536 (48 kHz) this gives 12 frames, and the next
    // line gives 20 microseconds, both rounded down.
    fFramesIn256us = SInt32(0x18930000u / ist);
    fMicrosecondsPerFrame = SInt32(UInt64(ist) * 1000000 / (UInt64(24576000) * 65536));
    // Stays 0 without a buffer, which switches off the packet rounding in GetDoMidiTimeout.
    fMicrosecondsPerPacket = fMicrosecondsPerFrame * (fBuffer ? fBuffer->GetFramesPerPacket() : 0);
    InputBufferWatcherDSP::SampleRateWasChecked(ist);
}

void InputBufferWatcherMIDI::HardResyncHook()
{
    InputBufferWatcherDSP::HardResyncHook();
    ResetMidiReadPosition();
}

void InputBufferWatcherMIDI::ResetMidiReadPosition()
{
    // The newest slot counts as read whole, so DoMidi starts with the slot after it and bytes up
    // to here are not delivered.
    fMidiReadPosition = fBuffer ? fBuffer->GetNewestCountedSlot() : 0;
    fMidiReadFrame = 0;
    fParserState = 3;
    fParserClass = 3;
    fIdleCounter = 0;
}

int InputBufferWatcherMIDI::DoMidi(OrvoKarvoMidi::TimestampedByte* out, int max, TimeConverter& converter)
{
    if (!fBuffer || !out || max <= 0)
        return 0;
    const SInt32 slots = fBuffer->GetDataPacketSlots();
    const SInt32 frames = fBuffer->GetFramesPerPacket();
    if (slots <= 0 || frames <= 0)
        return 0;
    const SInt32 newest = fBuffer->GetNewestCountedSlot();
    // The remainder can be negative once the ring has wrapped, hence the second step: with 100
    // slots, read position 98 and newest 2, -96 becomes 4, for slots 99, 0, 1 and 2.
    const SInt32 slotCount = ((newest - fMidiReadPosition) % slots + slots) % slots;
    const SInt32 lastByte = fMidiByteOffset > fMidiFlagByteOffset ? fMidiByteOffset : fMidiFlagByteOffset;
    const int cycles = fBox ? fBox->GetInputPreQueueCycles() : 0;
    const SInt64 latency = SInt64(fClient ? fClient->GetMIDIInputLatency() : 0) * fInterSampleTime;
    int stored = 0;
    // Oldest first, from the frame after the last one delivered. A full array stops at the next
    // byte, which the next call delivers first.
    SInt32 slot = fMidiReadPosition;
    for (SInt32 n = 0; n < slotCount; ++n)
    {
        slot = slot + 1 >= slots ? 0 : slot + 1;
        const UInt8* packet = FramePacket(slot, lastByte, 1);
        const SInt32 first = n == 0 ? fMidiReadFrame : 0;
        for (SInt32 f = first; packet && f < frames; ++f)
        {
            const UInt8* frame = packet + FrameStart(f);
            if (!(frame[fMidiFlagByteOffset] & 1))
                continue;
            // Tested only when a further byte turns up, so exactly max waiting bytes still end in
            // the normal exit below.
            if (stored == max)
            {
                // Steps back one slot because the next call advances before it reads: stopping at
                // slot 7, frame 3 saves 6 and 3.
                fMidiReadPosition = slot == 0 ? slots - 1 : slot - 1;
                fMidiReadFrame = f;
                return max;
            }
            // The frame's bus time less the interface's MIDI latency, as a cycle time.
            const CycleTime stamp = fBuffer->GetSampleTimeStamp(unsigned(slot), f, cycles);
            SInt64 t = SInt64(stamp.fCycle / 4096) * 3072 * 65536 + stamp.fOffset - latency;
            // The remainder keeps its sign, so a time that the latency pushed before the start of
            // the second is moved to the end of it.
            t %= kBusSecond;
            if (t < 0)
                t += kBusSecond;
            // One cycle, 3072 x 65536, becomes 2^32, a cycle count with 32 fraction bits.
            // Multiplying first keeps the fraction, and t below one bus second leaves room for it
            // in 64 bits.
            const FixedPoint64 cycleTime = FixedPoint64::FromRaw(t * 65536 / 3072);
            out[stored].fTimeStamp = converter.ConvertCycleTimeToUptime(cycleTime) - fByteTime;
            out[stored].fByte = frame[fMidiByteOffset];
            ++stored;
        }
    }
    fMidiReadPosition = newest;
    fMidiReadFrame = 0;
    return stored;
}

UInt32 InputBufferWatcherMIDI::GetDoMidiTimeout(const OrvoKarvoMidi::TimestampedByte* first,
                                                const OrvoKarvoMidi::TimestampedByte* end)
{
    bool flag = true;
    if (!first || first >= end)
    {
        // Only a note message's states, 1 and 2, time out: the 15000th empty poll in a row puts
        // the parser back to 3.
        if (fParserState < 3 && ++fIdleCounter > kIdlePollsBeforeReset)
        {
            fIdleCounter = 0;
            fParserState = 3;
            fParserClass = 3;
        }
    }
    else
    {
        fIdleCounter = 0;
        for (const OrvoKarvoMidi::TimestampedByte* p = first; p != end; ++p)
        {
            const UInt8 b = p->fByte;
            if (b >= 0xF8)
                continue; // real-time bytes
            if (b & 0x80)
            {
                flag = true;
                if (b < 0xA0)
                {
                    // Note off and note on: here the state is just the number of data bytes to
                    // come. Classes 4 and 5 hold that number plus 3, so their polls are later.
                    fParserClass = 2;
                    flag = false;
                }
                else if (b < 0xC0 || (b >= 0xE0 && b < 0xF0))
                    fParserClass = 5;
                else if (b < 0xE0)
                    fParserClass = 4;
                else if (b == 0xF0 || b == 0xF1 || b == 0xF3)
                    fParserClass = 4;
                else if (b == 0xF6 || b == 0xF7)
                    fParserClass = 3;
                else
                    fParserClass = 5; // 0xF2, 0xF4, 0xF5
                fParserState = fParserClass;
            }
            else
            {
                // Status 0xB0 with two data bytes runs 5, 4, 3. A further data byte is running
                // status and gives 2, replaced by 5 - 1 = 4. A note runs 2, 1, 0, and the 0
                // becomes 2 for the next pair.
                --fParserState;
                if (fParserState == 2)
                    fParserState = fParserClass - 1;
                else if (fParserState < 1)
                    fParserState = 2;
                flag = fParserState != 1;
            }
        }
    }

    SInt32 t = fParserState * SInt32(kByteMicroseconds);
    // A byte still under way in the newest frame: its MIDI byte counts the frames it has been
    // arriving for.
    if (fBuffer && fBuffer->GetFramesPerPacket() > 0)
    {
        const UInt8* packet =
            FramePacket(fBuffer->GetNewestCountedSlot(),
                        fMidiByteOffset > fMidiFlagByteOffset ? fMidiByteOffset : fMidiFlagByteOffset, 1);
        if (packet)
        {
            const UInt8* frame = packet + FrameStart(fBuffer->GetFramesPerPacket() - 1);
            const SInt32 v = frame[fMidiByteOffset];
            if (frame[fMidiFlagByteOffset] != 1 && v < fFramesIn256us)
            {
                // At most about 256 microseconds come off, while t is at least 320, so t stays
                // positive.
                t -= v * fMicrosecondsPerFrame;
                flag = false;
            }
        }
    }
    if (fMicrosecondsPerPacket != 0)
        t = (t / fMicrosecondsPerPacket + 1) * fMicrosecondsPerPacket;
    // Both roundings go up even from an exact multiple. State 3 with 160 microsecond packets gives
    // 960, then 1120, then 1125, plus 333 when no note byte is pending.
    return UInt32((t / 125 + 1) * 125 + (flag ? 333 : 0));
}
