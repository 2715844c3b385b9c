// The 512-bit vector conversion loops (AVX-512 F, BW, VL and VBMI), used where the processor has
// them. Built with those instruction-set flags (see the engine's CMakeLists.txt); nothing here runs
// before the run-time check in SampleConversion.cpp has chosen this set.
//
// Up to sixteen floats, a whole number of frames, go through one vector; a byte permutation lays
// their 3-byte big-endian samples out (or gathers them on input) and byte-masked stores and loads
// touch exactly the stream's bytes. Frames lie in the vector in one of two ways (Placement):
// - a window: as many frames as fit in 64 bytes at their own spacing in the packet, written with
//   one store (stereo in 8-byte frames: eight frames; eight channels in 24-byte frames: two);
// - slots: frames too far apart for that take a 16- or 32-byte piece of the vector each, written
//   with a store per frame (the streams of a wide frame).
// The last frames of a run go through the same code with narrower masks.
#include "engine/SampleConversionLoops.h"

#if ORVO_VECTOR_SAMPLE_LOOPS
#include <immintrin.h>

// The compiler's AVX-512 headers start masked operations from deliberately undefined vectors, which
// its flow analysis reports as maybe uninitialized.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace sampleloops
{
namespace
{
enum class Mode
{
    kWindow,
    kSlots16,
    kSlots32,
};

struct Placement
{
    Mode mode;
    UInt32 frames; // per vector
    UInt32 stride; // bytes from one frame to the next in the vector
};

// The placement for frames of the given floats per frame whose stream bytes span span bytes.
ORVO_ALWAYS_INLINE Placement Place(UInt32 channels, UInt32 span, UInt32 bytesPerFrame)
{
    const UInt32 most = 16 / channels;
    UInt32 window = bytesPerFrame <= 64 ? (64 - span) / bytesPerFrame + 1 : 1;
    window = MinOf(window, most);
    if (window >= 2)
        return {Mode::kWindow, window, bytesPerFrame};
    if (span <= 16)
        return {Mode::kSlots16, MinOf(most, 4), 16};
    return {Mode::kSlots32, MinOf(most, 2), 32};
}

ORVO_ALWAYS_INLINE UInt64 LowBits(UInt32 count)
{
    return count >= 64 ? ~UInt64(0) : (UInt64(1) << count) - 1;
}

// Lanes of even channels, frame after frame of the given width.
ORVO_ALWAYS_INLINE __mmask16 EvenLanes(UInt32 channels)
{
    UInt32 lanes = 0;
    for (UInt32 j = 0; j < 16; ++j)
        if ((j % channels) % 2 == 0)
            lanes |= 1u << j;
    return __mmask16(lanes);
}

// ---- output

template <UInt32 N, bool Gain, bool Split, Mode M> class Pack
{
    static constexpr UInt32 W = N & ~1u;

public:
    Pack(const OutputPlan& plan, const Placement& at)
        : fBytesPerFrame(plan.bytesPerFrame), fFrames(at.frames), fScale(_mm512_loadu_ps(plan.scale)),
          fGain(_mm512_loadu_ps(plan.gains)), fLanes(__mmask16(LowBits(at.frames * N))), fEven(EvenLanes(N))
    {
        alignas(64) UInt8 index[64] = {};
        UInt64 bytes = 0;
        for (UInt32 f = 0; f < at.frames; ++f)
            for (UInt32 c = 0; c < W; ++c)
                for (UInt32 i = 0; i < 3; ++i)
                {
                    const UInt32 p = f * at.stride + 3 * c + i;
                    // Sample byte i (most significant first) is byte 3 - i of the lane.
                    index[p] = UInt8(4 * (f * N + c) + 3 - i);
                    bytes |= UInt64(1) << p;
                }
        fIndex = _mm512_load_si512(index);
        fStoreMask = M == Mode::kWindow ? bytes : LowBits(3 * W);
    }

    void operator()(const float* even, const float* odd, UInt8* frame, UInt32 frames) const
    {
        const UInt32 k = fFrames;
        const size_t step = size_t(k) * fBytesPerFrame;
        UInt32 f = 0;
        for (; f + k <= frames; f += k, even += k * N, odd += k * N, frame += step)
            Put(Bytes(even, odd, fLanes), frame, k);
        if (f < frames)
        {
            const UInt32 rest = frames - f;
            Put(Bytes(even, odd, __mmask16(LowBits(rest * N))), frame, rest);
        }
    }

private:
    ORVO_ALWAYS_INLINE __m512i Bytes(const float* even, const float* odd, __mmask16 lanes) const
    {
        __m512 x = _mm512_maskz_loadu_ps(lanes, odd);
        if constexpr (Split)
            x = _mm512_mask_loadu_ps(x, __mmask16(lanes & fEven), even);
        if constexpr (Gain)
            x = _mm512_mul_ps(_mm512_mul_ps(fGain, x), fScale);
        else
            x = _mm512_mul_ps(x, fScale);
        // Only the ceiling needs a clamp: min answers its second operand for NaN, and the
        // truncation answers 0x80000000 for NaN and everything at or below -2^31 (the floor).
        const __m512i s = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_set1_ps(kPackCeiling), x));
        return _mm512_permutexvar_epi8(fIndex, s);
    }

    // Frames [0, count) of the vector into frame on.
    ORVO_ALWAYS_INLINE void Put(__m512i v, UInt8* frame, UInt32 count) const
    {
        if constexpr (M == Mode::kWindow)
        {
            // The frames before count end within the vector's 64 bytes.
            const UInt64 mask = count == fFrames ? fStoreMask : fStoreMask & LowBits(count * fBytesPerFrame);
            _mm512_mask_storeu_epi8(frame, __mmask64(mask), v);
        }
        else if constexpr (M == Mode::kSlots32)
        {
            const __mmask32 mask = __mmask32(fStoreMask);
            _mm256_mask_storeu_epi8(frame, mask, _mm512_castsi512_si256(v));
            if (count > 1)
                _mm256_mask_storeu_epi8(frame + fBytesPerFrame, mask, _mm512_extracti64x4_epi64(v, 1));
        }
        else
        {
            const __mmask16 mask = __mmask16(fStoreMask);
            _mm_mask_storeu_epi8(frame, mask, _mm512_castsi512_si128(v));
            if (count > 1)
                _mm_mask_storeu_epi8(frame + fBytesPerFrame, mask, _mm512_extracti32x4_epi32(v, 1));
            if (count > 2)
                _mm_mask_storeu_epi8(frame + 2 * fBytesPerFrame, mask, _mm512_extracti32x4_epi32(v, 2));
            if (count > 3)
                _mm_mask_storeu_epi8(frame + 3 * fBytesPerFrame, mask, _mm512_extracti32x4_epi32(v, 3));
        }
    }

    size_t fBytesPerFrame;
    UInt32 fFrames;
    __m512 fScale, fGain;
    __m512i fIndex;
    UInt64 fStoreMask;
    __mmask16 fLanes, fEven;
};

template <UInt32 N, bool Gain, bool Split>
void Clip(const OutputPlan& plan, OutputBuffer& buffer, const float* even, const float* odd, UInt32 first,
          UInt32 count)
{
    const Placement at = Place(N, 3 * (N & ~1u), plan.bytesPerFrame);
    if (at.mode == Mode::kWindow)
        WalkOutput(plan, Pack<N, Gain, Split, Mode::kWindow>(plan, at), buffer, even, odd, first, count);
    else if (at.mode == Mode::kSlots16)
        WalkOutput(plan, Pack<N, Gain, Split, Mode::kSlots16>(plan, at), buffer, even, odd, first, count);
    else
        WalkOutput(plan, Pack<N, Gain, Split, Mode::kSlots32>(plan, at), buffer, even, odd, first, count);
}

template <UInt32 N, bool Gain, bool Split>
void Packet(const OutputPlan& plan, const float* even, const float* odd, UInt8* frame, UInt32 frames)
{
    const Placement at = Place(N, 3 * (N & ~1u), plan.bytesPerFrame);
    if (at.mode == Mode::kWindow)
        WriteRun(plan, Pack<N, Gain, Split, Mode::kWindow>(plan, at), even, odd, frame, frames);
    else if (at.mode == Mode::kSlots16)
        WriteRun(plan, Pack<N, Gain, Split, Mode::kSlots16>(plan, at), even, odd, frame, frames);
    else
        WriteRun(plan, Pack<N, Gain, Split, Mode::kSlots32>(plan, at), even, odd, frame, frames);
}

// ---- input

template <UInt32 N, bool Split, Mode M> class Unpack
{
public:
    Unpack(UInt32 bytesPerFrame, const Placement& at)
        : fBytesPerFrame(bytesPerFrame), fFrames(at.frames), fLanes(__mmask16(LowBits(at.frames * N))),
          fEven(EvenLanes(N))
    {
        alignas(64) UInt8 index[64] = {};
        UInt64 bytes = 0, valid = 0;
        for (UInt32 f = 0; f < at.frames; ++f)
            for (UInt32 c = 0; c < N; ++c)
            {
                const UInt32 p = f * at.stride + 3 * c;
                const UInt32 j = f * N + c;
                // The sample's bytes, most significant first, to bytes 3, 2, 1 of the lane; byte 0 zero.
                index[4 * j + 1] = UInt8(p + 2);
                index[4 * j + 2] = UInt8(p + 1);
                index[4 * j + 3] = UInt8(p);
                valid |= UInt64(0xE) << (4 * j);
                bytes |= UInt64(7) << p;
            }
        fIndex = _mm512_load_si512(index);
        fValid = valid;
        fLoadMask = M == Mode::kWindow ? bytes : LowBits(3 * N);
    }

    void operator()(const UInt8* stream, float* even, float* odd, UInt32 frames) const
    {
        const UInt32 k = fFrames;
        const size_t step = size_t(k) * fBytesPerFrame;
        UInt32 f = 0;
        for (; f + k <= frames; f += k, even += k * N, odd += k * N, stream += step)
            Store(Floats(stream, k), even, odd, fLanes);
        if (f < frames)
        {
            const UInt32 rest = frames - f;
            Store(Floats(stream, rest), even, odd, __mmask16(LowBits(rest * N)));
        }
    }

private:
    // Frames [0, count) from stream on, as floats.
    ORVO_ALWAYS_INLINE __m512 Floats(const UInt8* stream, UInt32 count) const
    {
        __m512i data;
        if constexpr (M == Mode::kWindow)
        {
            const UInt64 mask = count == fFrames ? fLoadMask : fLoadMask & LowBits(count * fBytesPerFrame);
            data = _mm512_maskz_loadu_epi8(__mmask64(mask), stream);
        }
        else if constexpr (M == Mode::kSlots32)
        {
            const __mmask32 mask = __mmask32(fLoadMask);
            data = _mm512_castsi256_si512(_mm256_maskz_loadu_epi8(mask, stream));
            if (count > 1)
                data = _mm512_inserti64x4(data, _mm256_maskz_loadu_epi8(mask, stream + fBytesPerFrame), 1);
        }
        else
        {
            const __mmask16 mask = __mmask16(fLoadMask);
            data = _mm512_castsi128_si512(_mm_maskz_loadu_epi8(mask, stream));
            if (count > 1)
                data = _mm512_inserti32x4(data, _mm_maskz_loadu_epi8(mask, stream + fBytesPerFrame), 1);
            if (count > 2)
                data = _mm512_inserti32x4(data, _mm_maskz_loadu_epi8(mask, stream + 2 * fBytesPerFrame), 2);
            if (count > 3)
                data = _mm512_inserti32x4(data, _mm_maskz_loadu_epi8(mask, stream + 3 * fBytesPerFrame), 3);
        }
        const __m512i s = _mm512_maskz_permutexvar_epi8(__mmask64(fValid), fIndex, data);
        return _mm512_mul_ps(_mm512_cvtepi32_ps(s), _mm512_set1_ps(kInputScale));
    }

    ORVO_ALWAYS_INLINE void Store(__m512 x, float* even, float* odd, __mmask16 lanes) const
    {
        if constexpr (Split)
        {
            _mm512_mask_storeu_ps(odd, __mmask16(lanes & ~fEven), x);
            _mm512_mask_storeu_ps(even, __mmask16(lanes & fEven), x);
        }
        else if (lanes == 0xFFFF)
            _mm512_storeu_ps(odd, x); // a whole vector of the stream's floats: no mask needed
        else
            _mm512_mask_storeu_ps(odd, lanes, x);
    }

    size_t fBytesPerFrame;
    UInt32 fFrames;
    __m512i fIndex;
    UInt64 fValid, fLoadMask;
    __mmask16 fLanes, fEven;
};

template <UInt32 N, bool Split>
void Convert(const InputPlan& plan, InputBuffer& buffer, float* even, float* odd, UInt32 first, UInt32 count)
{
    const Placement at = Place(N, 3 * N, plan.bytesPerFrame);
    if (at.mode == Mode::kWindow)
        WalkInput(plan, Unpack<N, Split, Mode::kWindow>(plan.bytesPerFrame, at), buffer, even, odd, first,
                  count);
    else if (at.mode == Mode::kSlots16)
        WalkInput(plan, Unpack<N, Split, Mode::kSlots16>(plan.bytesPerFrame, at), buffer, even, odd, first,
                  count);
    else
        WalkInput(plan, Unpack<N, Split, Mode::kSlots32>(plan.bytesPerFrame, at), buffer, even, odd, first,
                  count);
}

template <UInt32 N, bool Split>
void Read(const InputPlan& plan, const UInt8* stream, float* even, float* odd, UInt32 frames)
{
    const Placement at = Place(N, 3 * N, plan.bytesPerFrame);
    if (at.mode == Mode::kWindow)
        Unpack<N, Split, Mode::kWindow>(plan.bytesPerFrame, at)(stream, even, odd, frames);
    else if (at.mode == Mode::kSlots16)
        Unpack<N, Split, Mode::kSlots16>(plan.bytesPerFrame, at)(stream, even, odd, frames);
    else
        Unpack<N, Split, Mode::kSlots32>(plan.bytesPerFrame, at)(stream, even, odd, frames);
}

template <UInt32 N> constexpr void AddLoops(SampleLoopTable& table)
{
    if constexpr (N >= 2)
    {
        table.clip[N][0] = Clip<N, false, false>;
        table.clip[N][1] = Clip<N, false, true>;
        table.packet[N][0] = Packet<N, false, false>;
        table.packet[N][1] = Packet<N, false, true>;
    }
    table.convert[N][0][0] = table.convert[N][0][1] = Convert<N, false>;
    table.convert[N][1][0] = table.convert[N][1][1] = Convert<N, true>;
    table.read[N][0] = Read<N, false>;
    table.read[N][1] = Read<N, true>;
}

constexpr SampleLoopTable MakeAvx512Loops()
{
    SampleLoopTable table{};
    AddLoops<1>(table);
    AddLoops<2>(table);
    AddLoops<3>(table);
    AddLoops<4>(table);
    AddLoops<5>(table);
    AddLoops<6>(table);
    AddLoops<7>(table);
    AddLoops<8>(table);
    table.clipMainGain[0] = Clip<8, true, false>;
    table.clipMainGain[1] = Clip<8, true, true>;
    table.packetMainGain[0] = Packet<8, true, false>;
    table.packetMainGain[1] = Packet<8, true, true>;
    return table;
}
} // namespace

constexpr SampleLoopTable kAvx512Loops = MakeAvx512Loops();
} // namespace sampleloops
#endif
