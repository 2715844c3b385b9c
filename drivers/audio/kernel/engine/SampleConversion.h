// The sample path between the clients' 32-bit floats and the bus's packed 24-bit samples:
// mixing client output into a stream's mix buffer, clipping and packing it into output packets,
// and unpacking input packets into a client's buffer. Runs on the audio I/O threads: nothing
// here allocates, locks or talks to the box's registers.
#pragma once

#include "engine/EngineServices.h"
#include "libkern/IOReturn.h"
#include "libkern/OSTypes.h"

struct CopyArgs;
class InputBuffer;
class OutputBuffer;
class IOAudioStream;
class com_orvo_driver_FWA_Engine;

// Levels (main volume, phones, dim) run 0-128; 128 is unity gain.
constexpr UInt32 kUnityLevel = 128;
// Largest float that still packs below full scale; anything above packs to 0x7FFFFF.
constexpr float kPackCeiling = 2147483392.0f;

// Gain of a level: L x L x 2^-14 (128 gives exactly 1.0); levels above 128 count as 128.
float LevelGain(UInt32 level);

// One sample each way (the loops below do the same on whole buffers).
// Packs a value already scaled to the 32-bit range: above kPackCeiling 0x7F 0xFF 0xFF; at or
// below -2^31 and NaN 0x80 0x00 0x00; otherwise the top 24 bits of the truncated integer.
void PackSample(float scaled, UInt8* out);
// Three bytes, most significant first, as a float in [-1, 1).
float UnpackSample(const UInt8* in);

// ---- output

// Writes frames [firstFrame, endFrame) of one packet whose frame 0 starts at data (null: nothing).
// Even channels come through even, odd channels through odd; both move on by the frames written.
// keepOffset >= 0 names a 16-bit field of every frame that survives the write (analog time code).
void CopyOutputPacket(const float*& even, const float*& odd, UInt32 firstFrame, UInt32 endFrame, UInt8* data,
                      UInt32 bytesPerFrame, SInt32 keepOffset, const CopyArgs& args);

// Clips args.fFrameCount frames of the mix buffer from args.fFirstFrame into the output buffer's
// packets. Packets without samples are skipped (the frame position moves on). Answers 0.
int ClipOutputSamples(OutputBuffer& buffer, UInt32 framesPerPacket, UInt32 bytesPerFrame, SInt32 keepOffset,
                      const CopyArgs& args);

// ---- input

// Reads frames [firstFrame, endFrame) of one packet (null: nothing) into the client's floats.
void CopyInputPacket(float*& even, float*& odd, const UInt8* packet, UInt32 firstFrameQuadlet,
                     UInt32 bytesPerFrame, UInt32 firstFrame, UInt32 endFrame, UInt32 firstChannel,
                     UInt32 channelCount);

// Converts args.fFrameCount frames from args.fFirstFrame of the receive ring into args.fBuffer.
void ConvertInputSamples(InputBuffer& buffer, CopyArgs& args);

// ---- mixing

// The first bus of a stream's pairs: (index in packet / 2) - 1 when the box has a disabled bus
// (engine mixing always), else index / 2. Negative for a stream at packet channel 0 or 1.
SInt32 DimBusBase(SInt32 indexInPacket, bool minusOne);
// Gains of the stream's pairs from the box's dim levels; a bus out of range counts as unity.
// Answers the number of pairs (channels / 2, at most 4).
UInt32 DimGains(FWAHotPathBoxServices* box, SInt32 base, UInt32 channels, float* gains);

// mix += source x gain of the pair, for every frame. kIOReturnBadArgument for a null buffer.
IOReturn MixTalkBackSamples(const float* source, float* mix, UInt32 frames, UInt32 channels,
                            const float* gains);
// mix = source x gain of the pair.
IOReturn StoreTalkBackSamples(const float* source, float* mix, UInt32 frames, UInt32 channels,
                              const float* gains);

// The engine's mixing of one client buffer (the engine's mixOutputSamples): nothing while the
// audio sync is not running; otherwise adds the source scaled by the dim gains. Streams with
// fewer than 2 channels are not mixed.
IOReturn EngineMixOutputSamples(com_orvo_driver_FWA_Engine* engine, const void* source, void* mix,
                                UInt32 firstFrame, UInt32 frameCount, UInt32 channels, IOAudioStream* stream);

// ---- loops

// The sets of conversion loops: the plain per-sample loops (the reference), and vector loops for
// the instruction sets that have them. All give the same bytes and floats. The widest set the
// processor has is chosen on first use; an entry a set lacks is served by the next narrower set.
enum class SampleLoops
{
    kPlain,
    kSse41,  // 128-bit
    kAvx2,   // 256-bit
    kAvx512, // 512-bit with byte-masked stores (AVX-512 F, BW, VL, VBMI)
};
constexpr SampleLoops kAllSampleLoops[] = {SampleLoops::kPlain, SampleLoops::kSse41, SampleLoops::kAvx2,
                                           SampleLoops::kAvx512};
// The set's name ("plain", "sse4.1", "avx2", "avx512").
const char* SampleLoopsName(SampleLoops loops);
// Whether the processor runs the set.
bool SampleLoopsAvailable(SampleLoops loops);
// Switches the loops for the whole process (tests compare the sets); false, and no change, when
// the processor lacks the set. Not to be called while the sample path runs.
bool SelectSampleLoops(SampleLoops loops);
SampleLoops ActiveSampleLoops();
