// The 256-bit vector conversion loops (AVX2), used where the processor has them. Built with -mavx2
// (see the engine's CMakeLists.txt); nothing here runs before the run-time check in
// SampleConversion.cpp has chosen this set. Entries left null are served by the 128-bit loops.
//
// Streams of three to eight channels go a frame per vector: the frame's floats in the lanes from
// channel 0, converted at once, then byte shuffles within each 128-bit half and one move across
// the halves lay the 3-byte big-endian samples out from byte 0. Stereo streams go four frames per
// vector. Each frame is written with exactly its own bytes, except that where frames lie back to
// back (the stream fills them) a whole 32-byte store may run into the following frames' samples,
// which are written after it. Input reads whole 8- and 16-byte loads within the frame (WideBytes).
#include "engine/SampleConversionLoops.h"

#if ORVO_VECTOR_SAMPLE_LOOPS
#include <immintrin.h>

namespace sampleloops
{
namespace
{
// Byte shuffle within each half: samples 0-3 of the half to bytes 0-11, most significant first
// (bytes 3, 2, 1 of each lane); bytes 12-15 zero.
alignas(32) constexpr SInt8 kPackShuffle[32] = {3,  2,    1,    7,    6,    5,  11,   10,   9,    15,  14,
                                                13, -128, -128, -128, -128, 3,  2,    1,    7,    6,   5,
                                                11, 10,   9,    15,   14,   13, -128, -128, -128, -128};
// Two stereo frames per half: frame a at bytes 0-5, frame b at bytes 8-13.
alignas(32) constexpr SInt8 kPackStereoShuffle[32] = {
    3, 2, 1, 7, 6, 5, -128, -128, 11, 10, 9, 15, 14, 13, -128, -128,
    3, 2, 1, 7, 6, 5, -128, -128, 11, 10, 9, 15, 14, 13, -128, -128};
// Dwords 0-2 of each half, side by side: the frame's bytes 0-23.
alignas(32) constexpr SInt32 kJoinHalves[8] = {0, 1, 2, 4, 5, 6, 7, 7};
alignas(32) constexpr SInt32 kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};

ORVO_ALWAYS_INLINE __m256i Load256(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// The lanes below count, all ones.
ORVO_ALWAYS_INLINE __m256i LanesBelow(UInt32 count)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(SInt32(count)), Load256(kLanes));
}

// All ones in the lanes of even channels, frame after frame of the given width.
ORVO_ALWAYS_INLINE __m256 EvenChannelLanes(UInt32 channels)
{
    alignas(32) UInt32 lanes[8];
    for (UInt32 k = 0; k < 8; ++k)
        lanes[k] = (k % channels) % 2 == 0 ? 0xFFFFFFFFu : 0u;
    return _mm256_castsi256_ps(Load256(lanes));
}

// Exactly K bytes (at most 24) of the 32 bytes in x, from byte 0.
template <UInt32 K> ORVO_ALWAYS_INLINE void StoreExact(UInt8* p, __m256i x)
{
    const __m128i low = _mm256_castsi256_si128(x);
    if constexpr (K > 16)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), low);
        const UInt64 rest = UInt64(_mm_cvtsi128_si64(_mm256_extracti128_si256(x, 1)));
        if constexpr (K == 24)
            std::memcpy(p + 16, &rest, 8);
        else
        {
            static_assert(K == 18, "whole pairs of samples: 6, 12, 18 or 24 bytes");
            const UInt16 b = UInt16(rest);
            std::memcpy(p + 16, &b, 2);
        }
    }
    else
    {
        const UInt64 first = UInt64(_mm_cvtsi128_si64(low));
        if constexpr (K >= 8)
        {
            std::memcpy(p, &first, 8);
            const UInt64 rest = UInt64(_mm_extract_epi64(low, 1));
            if constexpr (K - 8 >= 4)
            {
                const UInt32 a = UInt32(rest);
                std::memcpy(p + 8, &a, 4);
            }
            if constexpr ((K - 8) & 2)
            {
                const UInt16 b = UInt16(rest >> (8 * ((K - 8) & 4)));
                std::memcpy(p + 8 + ((K - 8) & 4), &b, 2);
            }
        }
        else
        {
            const UInt32 a = UInt32(first);
            std::memcpy(p, &a, 4);
            const UInt16 b = UInt16(first >> 32);
            std::memcpy(p + 4, &b, 2);
        }
    }
}

// ---- output

// A frame per vector, for streams of three to eight channels.
template <UInt32 N, bool Gain, bool Split> class FramePack
{
    static constexpr UInt32 W = N & ~1u;

public:
    explicit FramePack(const OutputPlan& plan)
        : fPlan(plan), fScale(_mm256_loadu_ps(plan.scale)), fGain(_mm256_loadu_ps(plan.gains)),
          fEven(EvenChannelLanes(N)), fLoadMask(LanesBelow(N))
    {
    }

    void operator()(const float* even, const float* odd, UInt8* frame, UInt32 frames) const
    {
        const size_t bytesPerFrame = fPlan.bytesPerFrame;
        const __m256 ceiling = _mm256_set1_ps(kPackCeiling);
        const __m256i shuffle = Load256(kPackShuffle);
        const __m256i join = Load256(kJoinHalves);
        // Whole 8-float loads while they stay within the frames; whole 32-byte stores while the
        // stream fills the frames and the store stays within those still to be written.
        const size_t floats = size_t(frames) * N;
        const size_t bytes = frames * bytesPerFrame;
        const size_t wholeLoads = N == 8 ? frames : floats >= 8 ? (floats - 8) / N + 1 : 0;
        const bool backToBack = bytesPerFrame == 3 * W;
        const size_t wholeStores = backToBack && bytes >= 32 ? (bytes - 32) / bytesPerFrame + 1 : 0;
        for (UInt32 f = 0; f < frames; ++f, even += N, odd += N, frame += bytesPerFrame)
        {
            __m256 x;
            if (f < wholeLoads)
            {
                x = _mm256_loadu_ps(odd);
                if constexpr (Split)
                    x = _mm256_blendv_ps(x, _mm256_loadu_ps(even), fEven);
            }
            else
            {
                x = _mm256_maskload_ps(odd, fLoadMask);
                if constexpr (Split)
                    x = _mm256_blendv_ps(x, _mm256_maskload_ps(even, fLoadMask), fEven);
            }
            if constexpr (Gain)
                x = _mm256_mul_ps(_mm256_mul_ps(fGain, x), fScale);
            else
                x = _mm256_mul_ps(x, fScale);
            // Only the ceiling needs a clamp: min answers its second operand, so NaN stays NaN,
            // and the truncation answers 0x80000000 for NaN and everything at or below -2^31,
            // which is the floor.
            const __m256i s = _mm256_cvttps_epi32(_mm256_min_ps(ceiling, x));
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(s, shuffle), join);
            if (f < wholeStores)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(frame), bytes);
            else
                StoreExact<3 * W>(frame, bytes);
        }
    }

private:
    const OutputPlan& fPlan;
    __m256 fScale, fGain, fEven;
    __m256i fLoadMask;
};

// Four stereo frames per vector.
template <bool Split> class StereoPack
{
public:
    explicit StereoPack(const OutputPlan& plan)
        : fPlan(plan), fScale(_mm256_loadu_ps(plan.scale)), fEven(EvenChannelLanes(2))
    {
    }

    void operator()(const float* even, const float* odd, UInt8* frame, UInt32 frames) const
    {
        const size_t bytesPerFrame = fPlan.bytesPerFrame;
        const __m256 ceiling = _mm256_set1_ps(kPackCeiling);
        const __m256i shuffle = Load256(kPackStereoShuffle);
        UInt32 f = 0;
        for (; f + 4 <= frames; f += 4, even += 8, odd += 8, frame += 4 * bytesPerFrame)
        {
            __m256 x = _mm256_loadu_ps(odd);
            if constexpr (Split)
                x = _mm256_blendv_ps(x, _mm256_loadu_ps(even), fEven);
            const __m256i s = _mm256_cvttps_epi32(_mm256_min_ps(ceiling, _mm256_mul_ps(x, fScale)));
            const __m256i bytes = _mm256_shuffle_epi8(s, shuffle);
            const __m128i low = _mm256_castsi256_si128(bytes);
            const __m128i high = _mm256_extracti128_si256(bytes, 1);
            Put6(frame, UInt64(_mm_cvtsi128_si64(low)));
            Put6(frame + bytesPerFrame, UInt64(_mm_extract_epi64(low, 1)));
            Put6(frame + 2 * bytesPerFrame, UInt64(_mm_cvtsi128_si64(high)));
            Put6(frame + 3 * bytesPerFrame, UInt64(_mm_extract_epi64(high, 1)));
        }
        if (f < frames)
            PlainFrames(fPlan, even, odd, frame, frames - f);
    }

private:
    static ORVO_ALWAYS_INLINE void Put6(UInt8* p, UInt64 x)
    {
        const UInt32 a = UInt32(x);
        const UInt16 b = UInt16(x >> 32);
        std::memcpy(p, &a, 4);
        std::memcpy(p + 4, &b, 2);
    }

    const OutputPlan& fPlan;
    __m256 fScale, fEven;
};

template <class Pack>
void Clip(const OutputPlan& plan, OutputBuffer& buffer, const float* even, const float* odd, UInt32 first,
          UInt32 count)
{
    WalkOutput(plan, Pack(plan), buffer, even, odd, first, count);
}

template <class Pack>
void Packet(const OutputPlan& plan, const float* even, const float* odd, UInt8* frame, UInt32 frames)
{
    WriteRun(plan, Pack(plan), even, odd, frame, frames);
}

// ---- input

// A frame per vector, for streams of six to eight channels without a delayed channel: whole
// 16-byte loads of the frame's bytes 0-15 and 8-23 (the frame holds 24 from the stream's first).
template <UInt32 N> class FrameUnpack
{
public:
    explicit FrameUnpack(const InputPlan& plan) : fPlan(plan) {}

    void operator()(const UInt8* stream, float* even, float* odd, UInt32 frames) const
    {
        (void)even;
        const size_t bytesPerFrame = fPlan.bytesPerFrame;
        const __m256 scale = _mm256_set1_ps(kInputScale);
        // Lane k (sample k) takes bytes 3k-3k+2 into its bytes 3, 2, 1; the high half reads from
        // the second load, which starts at byte 8.
        const __m256i shuffle =
            _mm256_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128, 6, 5, 4,
                             -128, 9, 8, 7, -128, 12, 11, 10, -128, 15, 14, 13);
        for (UInt32 f = 0; f < frames; ++f, stream += bytesPerFrame, odd += N)
        {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + 8));
            const __m256i s = _mm256_shuffle_epi8(_mm256_setr_m128i(low, high), shuffle);
            const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(s), scale);
            if constexpr (N == 8)
                _mm256_storeu_ps(odd, x);
            else
            {
                _mm_storeu_ps(odd, _mm256_castps256_ps128(x));
                const __m128 rest = _mm256_extractf128_ps(x, 1);
                _mm_storel_pi(reinterpret_cast<__m64*>(odd + 4), rest);
                if constexpr (N == 7)
                    _mm_store_ss(odd + 6, _mm_movehl_ps(rest, rest));
            }
        }
    }

private:
    const InputPlan& fPlan;
};

// Four stereo frames per vector without a delayed channel: an 8-byte load of each frame (the
// frame holds 8 from the stream's first).
class StereoUnpack
{
public:
    explicit StereoUnpack(const InputPlan& plan) : fPlan(plan) {}

    void operator()(const UInt8* stream, float* even, float* odd, UInt32 frames) const
    {
        const size_t bytesPerFrame = fPlan.bytesPerFrame;
        const __m256 scale = _mm256_set1_ps(kInputScale);
        const __m256i shuffle =
            _mm256_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 10, 9, 8, -128, 13, 12, 11, -128, 2, 1, 0,
                             -128, 5, 4, 3, -128, 10, 9, 8, -128, 13, 12, 11);
        UInt32 f = 0;
        for (; f + 4 <= frames; f += 4, stream += 4 * bytesPerFrame, odd += 8, even += 8)
        {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stream));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stream + bytesPerFrame));
            const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stream + 2 * bytesPerFrame));
            const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stream + 3 * bytesPerFrame));
            const __m256i s = _mm256_shuffle_epi8(
                _mm256_setr_m128i(_mm_unpacklo_epi64(a, b), _mm_unpacklo_epi64(c, d)), shuffle);
            _mm256_storeu_ps(odd, _mm256_mul_ps(_mm256_cvtepi32_ps(s), scale));
        }
        if (f < frames)
            PlainRead(stream, fPlan.bytesPerFrame, 2, even, odd, frames - f);
    }

private:
    const InputPlan& fPlan;
};

template <class Unpack>
void Convert(const InputPlan& plan, InputBuffer& buffer, float* even, float* odd, UInt32 first, UInt32 count)
{
    WalkInput(plan, Unpack(plan), buffer, even, odd, first, count);
}

template <UInt32 N> constexpr void AddFrameLoops(SampleLoopTable& table)
{
    table.clip[N][0] = Clip<FramePack<N, false, false>>;
    table.clip[N][1] = Clip<FramePack<N, false, true>>;
    table.packet[N][0] = Packet<FramePack<N, false, false>>;
    table.packet[N][1] = Packet<FramePack<N, false, true>>;
    if constexpr (N >= 6)
        table.convert[N][0][1] = Convert<FrameUnpack<N>>;
}

constexpr SampleLoopTable MakeAvx2Loops()
{
    SampleLoopTable table{};
    table.clip[2][0] = Clip<StereoPack<false>>;
    table.clip[2][1] = Clip<StereoPack<true>>;
    table.packet[2][0] = Packet<StereoPack<false>>;
    table.packet[2][1] = Packet<StereoPack<true>>;
    table.convert[2][0][1] = Convert<StereoUnpack>;
    AddFrameLoops<3>(table);
    AddFrameLoops<4>(table);
    AddFrameLoops<5>(table);
    AddFrameLoops<6>(table);
    AddFrameLoops<7>(table);
    AddFrameLoops<8>(table);
    table.clipMainGain[0] = Clip<FramePack<8, true, false>>;
    table.clipMainGain[1] = Clip<FramePack<8, true, true>>;
    table.packetMainGain[0] = Packet<FramePack<8, true, false>>;
    table.packetMainGain[1] = Packet<FramePack<8, true, true>>;
    return table;
}
} // namespace

constexpr SampleLoopTable kAvx2Loops = MakeAvx2Loops();
} // namespace sampleloops
#endif
