// What the sample conversion's loop files share: the plans worked out once per call, the table of
// loops that SampleConversion.cpp dispatches through, the packing rule on one sample and the walks
// over packets. The plain loops (SampleConversionPlain.cpp) are the reference; the vector loops
// (SampleConversionSse41.cpp, SampleConversionAvx2.cpp,
// SampleConversionAvx512.cpp) are built with their own instruction-set
// flags and must give the same bytes and floats.
//
// Everything defined in this header is in an unnamed namespace: each loop file gets its own copy,
// compiled with its own flags, so that no copy built for a wider instruction set can stand in for
// the plain one at link time. For the same reason the vector files call no inline library templates.
#pragma once

#include <cstddef>
#include <cstring>

#include "engine/InputBuffer.h"
#include "engine/OutputBuffer.h"
#include "engine/SampleConversion.h"

namespace sampleloops
{
constexpr UInt32 kMaxStreamChannels = 8;
constexpr float kInputScale = 4.656612873077393e-10f; // 2^-31
constexpr float kPackFloor = -2147483648.0f;
// The per-channel factors repeated over a group of whole frames that fills whole vectors of four:
// lcm(channels, 4) floats, 28 at most (seven channels); 32 also covers one frame of eight and the
// group of four stereo frames of the 256-bit loops.
constexpr UInt32 kPattern = 32;
// Frames per pass while a time-code field of every frame is kept aside.
constexpr UInt32 kKeepChunk = 256;

// Everything a packet write needs, worked out once per call.
struct OutputPlan
{
    UInt32 channels = 0;     // of the stream (floats per frame)
    UInt32 written = 0;      // channels written per frame: whole pairs
    UInt32 firstChannel = 0; // the stream's first channel in the frame
    UInt32 bytesPerFrame = 0;
    UInt32 framesPerPacket = 0;
    SInt32 keepOffset = -1;                 // time-code field kept, or -1
    bool mainGain = false;                  // the eight-channel path: main levels apply
    bool phones = false;                    // the eight-channel path writes the phones pair too
    UInt32 phonesLeft = 0, phonesRight = 0; // the source pair's channels in the stream
    UInt32 phonesDest = 0;                  // the destination pair's first channel in the frame
    float phonesGain = 0, phonesLeftScale = 0, phonesRightScale = 0;
    // Channel factors repeated frame after frame from channel 0.
    float scale[kPattern] = {};
    float gains[kPattern] = {};
};

struct InputPlan
{
    UInt32 channels = 0;
    UInt32 bytesPerFrame = 0;
    UInt32 framesPerPacket = 0;
    UInt32 slots = 0;
    size_t start = 0; // the stream's first byte in a packet
};

// Packs frames [first, first + count) of a stream into the packets of an output buffer; even and
// odd (the even and odd channels' floats) point at frame first.
using ClipFn = void (*)(const OutputPlan& plan, OutputBuffer& buffer, const float* even, const float* odd,
                        UInt32 first, UInt32 count);
// Packs frames into one packet from frame, its first frame's first byte.
using PacketFn = void (*)(const OutputPlan& plan, const float* even, const float* odd, UInt8* frame,
                          UInt32 frames);
// Reads frames [first, first + count) of a stream from the packets of a receive ring.
using ConvertFn = void (*)(const InputPlan& plan, InputBuffer& buffer, float* even, float* odd, UInt32 first,
                           UInt32 count);
// Reads frames of one packet from stream, the stream's first byte in the first frame.
using ReadFn = void (*)(const InputPlan& plan, const UInt8* stream, float* even, float* odd, UInt32 frames);

// One set of loops. A vector set may leave entries null: the next narrower set's entry serves.
struct SampleLoopTable
{
    ClipFn clip[kMaxStreamChannels + 1][2]; // [channels][separate even pointer]
    ClipFn clipMainGain[2];                 // the eight-channel path, [separate even pointer]
    PacketFn packet[kMaxStreamChannels + 1][2];
    PacketFn packetMainGain[2];
    ConvertFn convert[kMaxStreamChannels + 1][2][2]; // [channels][separate even pointer][wide loads]
    ReadFn read[kMaxStreamChannels + 1][2];
};

// The sets, each defined in its own file. The vector sets exist only on x86-64 and may be used only
// where the processor has their instruction set.
extern const SampleLoopTable kPlainLoops;
#if defined(__x86_64__) && defined(__GNUC__)
#define ORVO_VECTOR_SAMPLE_LOOPS 1
extern const SampleLoopTable kSse41Loops;
extern const SampleLoopTable kAvx2Loops;
extern const SampleLoopTable kAvx512Loops;
#endif

// ---- the plain loops, shared by the vector loops for their tails (SampleConversionPlain.cpp)

// The stream's written channels of every frame, one sample at a time; frame is the stream's first
// byte in the first frame.
void PlainFrames(const OutputPlan& plan, const float* even, const float* odd, UInt8* frame, UInt32 frames);
void PlainRead(const UInt8* stream, UInt32 bytesPerFrame, UInt32 channels, float* even, float* odd,
               UInt32 frames);
// The phones pair of every frame, after the stream's samples (frame: the frame's first byte).
void PhonesFrames(const OutputPlan& plan, const float* even, const float* odd, UInt8* frame, UInt32 frames);
// Silence for frames that cannot be read.
void ZeroFrames(float* even, float* odd, UInt32 channels, UInt32 frames);
// Silence for every frame of a stream that does not fit in the ring's frames.
void ConvertSilence(const InputPlan& plan, InputBuffer& buffer, float* even, float* odd, UInt32 first,
                    UInt32 count);

namespace
{
#define ORVO_ALWAYS_INLINE inline __attribute__((always_inline))

ORVO_ALWAYS_INLINE UInt32 MinOf(UInt32 a, UInt32 b)
{
    return a < b ? a : b;
}

// The packing rule on the 32-bit range: NaN and everything at or below -2^31 become -2^31; above
// the ceiling becomes the ceiling, whose top 24 bits are 0x7FFFFF like those of anything larger.
ORVO_ALWAYS_INLINE SInt32 ToSample(float v)
{
    v = v > kPackFloor ? v : kPackFloor;
    v = v < kPackCeiling ? v : kPackCeiling;
    return static_cast<SInt32>(v);
}

// Three bytes, most significant first.
ORVO_ALWAYS_INLINE void Put3(UInt8* p, SInt32 sample)
{
    const UInt32 u = static_cast<UInt32>(sample);
    p[0] = static_cast<UInt8>(u >> 24);
    p[1] = static_cast<UInt8>(u >> 16);
    p[2] = static_cast<UInt8>(u >> 8);
}

ORVO_ALWAYS_INLINE SInt32 Get3(const UInt8* p)
{
    return static_cast<SInt32>((UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8));
}

// Bytes the wide loads of an input frame read from the stream's first byte (whole 8- and 16-byte
// loads); they are used where the frame holds that many.
constexpr UInt32 WideBytes(UInt32 channels)
{
    return 3 * channels <= 8 ? 8 : 3 * channels <= 16 ? 16 : 24;
}

// ---- the walks over packets, shared by every set of loops (Frames writes the stream's bytes of a
// run of frames, Read reads them)

// Writes frames of one packet from frame (the first frame's first byte): the stream's samples, the
// phones pair, and the time-code field kept as it was.
template <class Frames>
ORVO_ALWAYS_INLINE void WriteRun(const OutputPlan& plan, const Frames& frames, const float* even,
                                 const float* odd, UInt8* frame, UInt32 count)
{
    if (plan.keepOffset < 0)
    {
        frames(even, odd, frame + 3 * plan.firstChannel, count);
        if (plan.phones)
            PhonesFrames(plan, even, odd, frame, count);
        return;
    }
    const size_t bytesPerFrame = plan.bytesPerFrame;
    UInt16 kept[kKeepChunk];
    for (UInt32 done = 0; done < count;)
    {
        const UInt32 chunk = MinOf(count - done, kKeepChunk);
        UInt8* run = frame + done * bytesPerFrame;
        const float* e = even + size_t(done) * plan.channels;
        const float* o = odd + size_t(done) * plan.channels;
        for (UInt32 f = 0; f < chunk; ++f)
            std::memcpy(&kept[f], run + f * bytesPerFrame + plan.keepOffset, 2);
        frames(e, o, run + 3 * plan.firstChannel, chunk);
        if (plan.phones)
            PhonesFrames(plan, e, o, run, chunk);
        for (UInt32 f = 0; f < chunk; ++f)
            std::memcpy(run + f * bytesPerFrame + plan.keepOffset, &kept[f], 2);
        done += chunk;
    }
}

// Packet addresses fetched a batch at a time, so that the buffer's virtual lookup runs once per
// batch instead of once per packet. Packets are asked for in increasing order below last.
constexpr UInt32 kLookupBatch = 64;

ORVO_ALWAYS_INLINE void FetchPackets(OutputBuffer& buffer, UInt32 first, UInt32 count, UInt8** out)
{
    buffer.FirstSamplesInPackets(int(first), int(count), out);
}

ORVO_ALWAYS_INLINE void FetchPackets(InputBuffer& buffer, UInt32 first, UInt32 count, void** out)
{
    buffer.GetPackets(first, count, out);
}

template <class Buffer, class Address> class PacketLookup
{
public:
    PacketLookup(Buffer& buffer, UInt32 last) : fBuffer(buffer), fLast(last) {}
    // The address of packet p; null past last.
    ORVO_ALWAYS_INLINE Address At(UInt32 p)
    {
        if (p >= fLast)
            return nullptr;
        if (p - fFirst >= fCount)
        {
            fFirst = p;
            fCount = MinOf(fLast - p, kLookupBatch);
            FetchPackets(fBuffer, p, fCount, fAddresses);
        }
        return fAddresses[p - fFirst];
    }

private:
    Buffer& fBuffer;
    const UInt32 fLast;
    UInt32 fFirst = 0;
    UInt32 fCount = 0;
    Address fAddresses[kLookupBatch];
};

// Frame f always lives in packet f / frames-per-packet: a packet without samples keeps its frames
// out of the stream but the following frames still land in their own packets. Each packet's first
// sample byte is looked up once (a batch at a time); packets that follow each other in memory are written as
// one run.
template <class Frames>
ORVO_ALWAYS_INLINE void WalkOutput(const OutputPlan& plan, const Frames& frames, OutputBuffer& buffer,
                                   const float* even, const float* odd, UInt32 first, UInt32 count)
{
    const UInt32 framesPerPacket = plan.framesPerPacket;
    const size_t channels = plan.channels;
    const size_t bytesPerFrame = plan.bytesPerFrame;
    const size_t packetBytes = framesPerPacket * bytesPerFrame;
    const SInt32 maxPackets = buffer.MaxNumberOfDataPackets();
    const UInt32 packets = maxPackets > 0 ? UInt32(maxPackets) : 0;
    UInt32 packet = first / framesPerPacket;
    UInt32 offset = first % framesPerPacket;
    // The packets the frames touch.
    const UInt64 touched = UInt64(packet) + (UInt64(offset) + count + framesPerPacket - 1) / framesPerPacket;
    const UInt32 last = touched < packets ? UInt32(touched) : packets;
    PacketLookup<OutputBuffer, UInt8*> lookup(buffer, last);
    UInt8* next = lookup.At(packet);
    while (count > 0 && packet < last)
    {
        // A run of packets back to back in memory (or one packet without samples); the packet after
        // it is looked up once, as the start of the next run.
        UInt8* const start = next;
        UInt32 end = packet + 1;
        next = lookup.At(end);
        if (start)
            while (end < last && next == start + size_t(end - packet) * packetBytes)
            {
                ++end;
                next = lookup.At(end);
            }
        const UInt32 runFrames = MinOf(count, (end - packet) * framesPerPacket - offset);
        if (start)
        {
            UInt8* at = start + offset * bytesPerFrame;
            if (plan.keepOffset < 0 && !plan.phones)
                frames(even, odd, at + 3 * plan.firstChannel, runFrames);
            else
                WriteRun(plan, frames, even, odd, at, runFrames);
        }
        even += runFrames * channels;
        odd += runFrames * channels;
        count -= runFrames;
        offset = 0;
        packet = end;
    }
}

// A missing packet reads as silence so that the client's frames stay aligned. Each packet is looked
// up once (a batch at a time); packets back to back in memory are read as one run.
template <class Read>
ORVO_ALWAYS_INLINE void WalkInput(const InputPlan& plan, const Read& read, InputBuffer& buffer, float* even,
                                  float* odd, UInt32 first, UInt32 count)
{
    const UInt32 framesPerPacket = plan.framesPerPacket;
    const size_t channels = plan.channels;
    const size_t packetBytes = size_t(framesPerPacket) * plan.bytesPerFrame;
    UInt32 packet = first / framesPerPacket;
    UInt32 offset = first % framesPerPacket;
    const UInt64 touched = UInt64(packet) + (UInt64(offset) + count + framesPerPacket - 1) / framesPerPacket;
    const UInt32 last = touched < plan.slots ? UInt32(touched) : plan.slots;
    PacketLookup<InputBuffer, void*> lookup(buffer, last);
    const UInt8* next = static_cast<const UInt8*>(lookup.At(packet));
    while (count > 0 && packet < last)
    {
        const UInt8* const start = next;
        UInt32 end = packet + 1;
        next = static_cast<const UInt8*>(lookup.At(end));
        if (start)
            while (end < last && next == start + size_t(end - packet) * packetBytes)
            {
                ++end;
                next = static_cast<const UInt8*>(lookup.At(end));
            }
        const UInt32 frames = MinOf(count, (end - packet) * framesPerPacket - offset);
        if (start)
            read(start + plan.start + size_t(offset) * plan.bytesPerFrame, even, odd, frames);
        else
            ZeroFrames(even, odd, plan.channels, frames);
        even += frames * channels;
        odd += frames * channels;
        count -= frames;
        offset = 0;
        packet = end;
    }
}
} // namespace
} // namespace sampleloops
