// The 128-bit vector conversion loops (SSE4.1), used where the processor has them. Built with
// -msse4.1 (see the engine's CMakeLists.txt); nothing here runs before the run-time check in
// SampleConversion.cpp has chosen this set.
#include "engine/SampleConversionLoops.h"

#if ORVO_VECTOR_SAMPLE_LOOPS
#include <immintrin.h>

namespace sampleloops
{
namespace
{
// ---- the vector loops (SSE4.1, chosen at run time)
//
// A stream's frames are taken in groups that fill whole vectors of four floats: G = 4 / gcd(n, 4)
// frames, V = G x n / 4 vectors. The floats of a group are contiguous; the conversion runs on
// whole vectors and byte shuffles then lay each frame's 3-byte big-endian samples out (or gather
// them on input). Each frame is written with exactly its own bytes; input may read whole 8- and
// 16-byte loads past the stream's bytes where the frame holds them (WideBytes).

constexpr UInt32 Gcd(UInt32 a, UInt32 b)
{
    return b ? Gcd(b, a % b) : a;
}

// Frames per group and vectors per group of a stream of n channels.
constexpr UInt32 GroupOf(UInt32 n)
{
    return 4 / Gcd(n, 4);
}

constexpr UInt32 VectorsOf(UInt32 n)
{
    return GroupOf(n) * n / 4;
}

// Shuffle controls between the V sample vectors and the two 16-byte pieces of each of the G
// frames' bytes (0x80: the byte is zero); used marks the pairs that move any byte.
template <UInt32 G, UInt32 V> struct ShuffleTable
{
    UInt8 m[G][2][V][16];
    bool used[G][2][V];
};

template <UInt32 G, UInt32 V> constexpr ShuffleTable<G, V> EmptyTable()
{
    ShuffleTable<G, V> t{};
    for (UInt32 g = 0; g < G; ++g)
        for (UInt32 q = 0; q < 2; ++q)
            for (UInt32 v = 0; v < V; ++v)
            {
                t.used[g][q][v] = false;
                for (UInt32 b = 0; b < 16; ++b)
                    t.m[g][q][v][b] = 0x80;
            }
    return t;
}

// Frames of at most 8 bytes go two to a piece (bytes 0-7 and 8-15) when the group has pairs.
template <UInt32 N, UInt32 Bytes> constexpr bool kPaired = Bytes <= 8 && GroupOf(N) % 2 == 0;

// Where byte j of frame g of a group goes: piece g, or g / 2 when paired, the second frame of a
// pair from byte 8.
template <UInt32 N, UInt32 Bytes> constexpr UInt32 PieceOf(UInt32 g)
{
    return kPaired<N, Bytes> ? g / 2 : g;
}

template <UInt32 N, UInt32 Bytes> constexpr UInt32 PlaceOf(UInt32 g, UInt32 j)
{
    return kPaired<N, Bytes> ? 8 * (g % 2) + j : j;
}

// Output: byte j of frame g is byte 2 - j % 3 (from the top) of the sample of its channel j / 3.
template <UInt32 N, UInt32 W> constexpr ShuffleTable<GroupOf(N), VectorsOf(N)> PackTable()
{
    auto t = EmptyTable<GroupOf(N), VectorsOf(N)>();
    for (UInt32 g = 0; g < GroupOf(N); ++g)
        for (UInt32 j = 0; j < 3 * W; ++j)
        {
            const UInt32 s = g * N + j / 3;
            const UInt32 piece = PieceOf<N, 3 * W>(g);
            const UInt32 place = PlaceOf<N, 3 * W>(g, j);
            t.m[piece][place / 16][s / 4][place % 16] = UInt8(4 * (s % 4) + 3 - j % 3);
            t.used[piece][place / 16][s / 4] = true;
        }
    return t;
}

// Input: lane bytes 3, 2, 1 of sample s are the three bytes of its channel in its frame; byte 0 is
// zero.
template <UInt32 N> constexpr ShuffleTable<GroupOf(N), VectorsOf(N)> UnpackTable()
{
    auto t = EmptyTable<GroupOf(N), VectorsOf(N)>();
    for (UInt32 s = 0; s < GroupOf(N) * N; ++s)
        for (UInt32 i = 0; i < 3; ++i)
        {
            const UInt32 g = s / N;
            const UInt32 piece = PieceOf<N, 3 * N>(g);
            const UInt32 place = PlaceOf<N, 3 * N>(g, 3 * (s % N) + i);
            t.m[piece][place / 16][s / 4][4 * (s % 4) + 3 - i] = UInt8(place % 16);
            t.used[piece][place / 16][s / 4] = true;
        }
    return t;
}

// All-ones lanes where a group's sample is an even channel.
template <UInt32 N> struct EvenLanes
{
    UInt32 m[VectorsOf(N)][4];
};

template <UInt32 N> constexpr EvenLanes<N> MakeEvenLanes()
{
    EvenLanes<N> t{};
    for (UInt32 s = 0; s < VectorsOf(N) * 4; ++s)
        t.m[s / 4][s % 4] = (s % N) % 2 == 0 ? 0xFFFFFFFFu : 0u;
    return t;
}

// K (at most 8) bytes of x, lowest first.
template <UInt32 K> ORVO_ALWAYS_INLINE void StoreLow(UInt8* p, UInt64 x)
{
    if constexpr (K == 8)
        std::memcpy(p, &x, 8);
    else
    {
        if constexpr (K >= 4)
        {
            const UInt32 a = UInt32(x);
            std::memcpy(p, &a, 4);
        }
        if constexpr ((K & 3) >= 2)
        {
            const UInt16 b = UInt16(x >> (8 * (K & 4)));
            std::memcpy(p + (K & 4), &b, 2);
        }
        if constexpr (K & 1)
            p[K - 1] = UInt8(x >> (8 * (K - 1)));
    }
}

template <UInt32 K> ORVO_ALWAYS_INLINE UInt64 LoadLow(const UInt8* p)
{
    UInt64 x = 0;
    if constexpr (K == 8)
        std::memcpy(&x, p, 8);
    else
    {
        if constexpr (K >= 4)
        {
            UInt32 a;
            std::memcpy(&a, p, 4);
            x = a;
        }
        if constexpr ((K & 3) >= 2)
        {
            UInt16 b;
            std::memcpy(&b, p + (K & 4), 2);
            x |= UInt64(b) << (8 * (K & 4));
        }
        if constexpr (K & 1)
            x |= UInt64(p[K - 1]) << (8 * (K - 1));
    }
    return x;
}

// Exactly K bytes (at most 32) from the pieces a (bytes 0-15) and b (bytes 16-31).
template <UInt32 K> ORVO_ALWAYS_INLINE void StoreBytes(UInt8* p, __m128i a, __m128i b)
{
    if constexpr (K >= 16)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
        if constexpr (K > 16)
            StoreBytes<K - 16>(p + 16, b, b);
    }
    else if constexpr (K >= 8)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), a);
        if constexpr (K > 8)
            StoreLow<K - 8>(p + 8, UInt64(_mm_extract_epi64(a, 1)));
    }
    else
        StoreLow<K>(p, UInt64(_mm_cvtsi128_si64(a)));
}

// Exactly K bytes (at most 32) into the pieces a and b; the rest of them is zero.
template <UInt32 K> ORVO_ALWAYS_INLINE void LoadBytes(const UInt8* p, __m128i& a, __m128i& b)
{
    b = _mm_setzero_si128();
    if constexpr (K >= 16)
    {
        a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (K > 16)
        {
            __m128i unused;
            LoadBytes<K - 16>(p + 16, b, unused);
        }
    }
    else if constexpr (K > 8)
        a = _mm_insert_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             SInt64(LoadLow<K - 8>(p + 8)), 1);
    else if constexpr (K == 8)
        a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    else
        a = _mm_cvtsi64_si128(SInt64(LoadLow<K>(p)));
}

// At least K bytes with whole loads (WideBytes); the bytes past K are not looked at.
template <UInt32 K> ORVO_ALWAYS_INLINE void LoadWide(const UInt8* p, __m128i& a, __m128i& b)
{
    b = _mm_setzero_si128();
    if constexpr (K <= 8)
        a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    else
        a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (K > 16)
        b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
}

ORVO_ALWAYS_INLINE __m128i Shuffle(__m128i v, const UInt8* control)
{
    return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(control)));
}

template <UInt32 N> ORVO_ALWAYS_INLINE void LoadLanes(const EvenLanes<N>& t, __m128* even)
{
    for (UInt32 v = 0; v < VectorsOf(N); ++v)
        even[v] = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.m[v])));
}

template <UInt32 N, bool Gain, bool Split> class VectorPack
{
    static constexpr UInt32 G = GroupOf(N);
    static constexpr UInt32 V = VectorsOf(N);
    static constexpr UInt32 W = N & ~1u;
    static constexpr ShuffleTable<G, V> kShuffle = PackTable<N, W>();
    static constexpr EvenLanes<N> kEven = MakeEvenLanes<N>();

public:
    explicit VectorPack(const OutputPlan& plan) : fPlan(plan)
    {
        for (UInt32 v = 0; v < V; ++v)
        {
            fScale[v] = _mm_loadu_ps(plan.scale + 4 * v);
            fGain[v] = _mm_loadu_ps(plan.gains + 4 * v);
        }
        LoadLanes<N>(kEven, fEven);
    }

    void operator()(const float* even, const float* odd, UInt8* frame, UInt32 frames) const
    {
        const size_t bytesPerFrame = fPlan.bytesPerFrame;
        const __m128 hi = _mm_set1_ps(kPackCeiling);
        UInt32 f = 0;
        // Two groups a turn, for fewer turns of short packets.
        for (; f + 2 * G <= frames;
             f += 2 * G, even += 2 * G * N, odd += 2 * G * N, frame += 2 * G * bytesPerFrame)
        {
            Group(even, odd, frame, bytesPerFrame, hi);
            Group(even + G * N, odd + G * N, frame + G * bytesPerFrame, bytesPerFrame, hi);
        }
        if (f + G <= frames)
        {
            Group(even, odd, frame, bytesPerFrame, hi);
            f += G;
            even += G * N;
            odd += G * N;
            frame += G * bytesPerFrame;
        }
        if (f < frames)
            PlainFrames(fPlan, even, odd, frame, frames - f);
    }

private:
    ORVO_ALWAYS_INLINE void Group(const float* even, const float* odd, UInt8* frame, size_t bytesPerFrame,
                                  __m128 hi) const
    {
        {
            __m128i s[V];
#pragma GCC unroll 8
            for (UInt32 v = 0; v < V; ++v)
            {
                __m128 x = _mm_loadu_ps(odd + 4 * v);
                if constexpr (Split)
                    x = _mm_blendv_ps(x, _mm_loadu_ps(even + 4 * v), fEven[v]);
                if constexpr (Gain)
                    x = _mm_mul_ps(_mm_mul_ps(fGain[v], x), fScale[v]);
                else
                    x = _mm_mul_ps(x, fScale[v]);
                // Only the ceiling needs a clamp: min answers its second operand, so NaN stays
                // NaN, and the truncation answers 0x80000000 for NaN and everything at or below
                // -2^31, which is the floor.
                s[v] = _mm_cvttps_epi32(_mm_min_ps(hi, x));
            }
            if constexpr (kPaired<N, 3 * W>)
            {
#pragma GCC unroll 2
                for (UInt32 g = 0; g < G / 2; ++g)
                {
                    __m128i piece = _mm_setzero_si128();
#pragma GCC unroll 8
                    for (UInt32 v = 0; v < V; ++v)
                        if (kShuffle.used[g][0][v])
                            piece = _mm_or_si128(piece, Shuffle(s[v], kShuffle.m[g][0][v]));
                    StoreLow<3 * W>(frame + 2 * g * bytesPerFrame, UInt64(_mm_cvtsi128_si64(piece)));
                    StoreLow<3 * W>(frame + (2 * g + 1) * bytesPerFrame, UInt64(_mm_extract_epi64(piece, 1)));
                }
            }
            else
            {
#pragma GCC unroll 4
                for (UInt32 g = 0; g < G; ++g)
                {
                    __m128i piece[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
#pragma GCC unroll 2
                    for (UInt32 h = 0; h < 2; ++h)
#pragma GCC unroll 8
                        for (UInt32 v = 0; v < V; ++v)
                            if (kShuffle.used[g][h][v])
                                piece[h] = _mm_or_si128(piece[h], Shuffle(s[v], kShuffle.m[g][h][v]));
                    StoreBytes<3 * W>(frame + g * bytesPerFrame, piece[0], piece[1]);
                }
            }
        }
    }

    const OutputPlan& fPlan;
    __m128 fScale[V];
    __m128 fGain[V];
    __m128 fEven[V];
};

template <UInt32 N, bool Split, bool Wide> class VectorUnpack
{
    static constexpr UInt32 G = GroupOf(N);
    static constexpr UInt32 V = VectorsOf(N);
    static constexpr ShuffleTable<G, V> kShuffle = UnpackTable<N>();
    static constexpr EvenLanes<N> kEven = MakeEvenLanes<N>();

public:
    explicit VectorUnpack(const InputPlan& plan) : fPlan(plan) { LoadLanes<N>(kEven, fEven); }

    void operator()(const UInt8* stream, float* even, float* odd, UInt32 frames) const
    {
        const size_t bytesPerFrame = fPlan.bytesPerFrame;
        const __m128 scale = _mm_set1_ps(kInputScale);
        UInt32 f = 0;
        // Two groups a turn, for fewer turns of short packets.
        for (; f + 2 * G <= frames;
             f += 2 * G, stream += 2 * G * bytesPerFrame, even += 2 * G * N, odd += 2 * G * N)
        {
            Group(stream, even, odd, bytesPerFrame, scale);
            Group(stream + G * bytesPerFrame, even + G * N, odd + G * N, bytesPerFrame, scale);
        }
        if (f + G <= frames)
        {
            Group(stream, even, odd, bytesPerFrame, scale);
            f += G;
            stream += G * bytesPerFrame;
            even += G * N;
            odd += G * N;
        }
        if (f < frames)
            PlainRead(stream, fPlan.bytesPerFrame, N, even, odd, frames - f);
    }

private:
    ORVO_ALWAYS_INLINE void Group(const UInt8* stream, float* even, float* odd, size_t bytesPerFrame,
                                  __m128 scale) const
    {
        {
            __m128i piece[G][2];
#pragma GCC unroll 4
            for (UInt32 g = 0; g < G; ++g)
            {
                if constexpr (Wide)
                    LoadWide<3 * N>(stream + g * bytesPerFrame, piece[g][0], piece[g][1]);
                else
                    LoadBytes<3 * N>(stream + g * bytesPerFrame, piece[g][0], piece[g][1]);
            }
            if constexpr (kPaired<N, 3 * N>)
            {
#pragma GCC unroll 2
                for (UInt32 g = 0; g < G / 2; ++g)
                    piece[g][0] = _mm_unpacklo_epi64(piece[2 * g][0], piece[2 * g + 1][0]);
            }
#pragma GCC unroll 8
            for (UInt32 v = 0; v < V; ++v)
            {
                __m128i s = _mm_setzero_si128();
#pragma GCC unroll 4
                for (UInt32 g = 0; g < G; ++g)
#pragma GCC unroll 2
                    for (UInt32 h = 0; h < 2; ++h)
                        if (kShuffle.used[g][h][v])
                            s = _mm_or_si128(s, Shuffle(piece[g][h], kShuffle.m[g][h][v]));
                const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(s), scale);
                if constexpr (Split)
                {
                    // Each pointer gets its own lanes; the other lanes are written back as they
                    // were (the neighbouring frame's, which the other pointer fills in turn).
                    _mm_storeu_ps(odd + 4 * v, _mm_blendv_ps(x, _mm_loadu_ps(odd + 4 * v), fEven[v]));
                    _mm_storeu_ps(even + 4 * v, _mm_blendv_ps(_mm_loadu_ps(even + 4 * v), x, fEven[v]));
                }
                else
                    _mm_storeu_ps(odd + 4 * v, x);
            }
        }
    }

    const InputPlan& fPlan;
    __m128 fEven[V];
};

template <UInt32 N, bool Gain, bool Split>
void VectorClip(const OutputPlan& plan, OutputBuffer& buffer, const float* even, const float* odd,
                UInt32 first, UInt32 count)
{
    WalkOutput(plan, VectorPack<N, Gain, Split>(plan), buffer, even, odd, first, count);
}

template <UInt32 N, bool Gain, bool Split>
void VectorPacket(const OutputPlan& plan, const float* even, const float* odd, UInt8* frame, UInt32 frames)
{
    WriteRun(plan, VectorPack<N, Gain, Split>(plan), even, odd, frame, frames);
}

template <UInt32 N, bool Split, bool Wide>
void VectorConvert(const InputPlan& plan, InputBuffer& buffer, float* even, float* odd, UInt32 first,
                   UInt32 count)
{
    WalkInput(plan, VectorUnpack<N, Split, Wide>(plan), buffer, even, odd, first, count);
}

template <UInt32 N, bool Split>
void VectorReadPacket(const InputPlan& plan, const UInt8* stream, float* even, float* odd, UInt32 frames)
{
    const VectorUnpack<N, Split, false> read(plan);
    read(stream, even, odd, frames);
}

template <UInt32 N, bool Split> constexpr void AddVectorLoops(SampleLoopTable& table)
{
    if constexpr (N >= 2)
    {
        table.clip[N][Split] = VectorClip<N, false, Split>;
        table.packet[N][Split] = VectorPacket<N, false, Split>;
    }
    table.convert[N][Split][0] = VectorConvert<N, Split, false>;
    table.convert[N][Split][1] = VectorConvert<N, Split, true>;
    table.read[N][Split] = VectorReadPacket<N, Split>;
}

template <UInt32 N> constexpr void AddVectorLoops(SampleLoopTable& table)
{
    AddVectorLoops<N, false>(table);
    AddVectorLoops<N, true>(table);
}

constexpr SampleLoopTable MakeSse41Loops()
{
    SampleLoopTable table{};
    AddVectorLoops<1>(table);
    AddVectorLoops<2>(table);
    AddVectorLoops<3>(table);
    AddVectorLoops<4>(table);
    AddVectorLoops<5>(table);
    AddVectorLoops<6>(table);
    AddVectorLoops<7>(table);
    AddVectorLoops<8>(table);
    table.clipMainGain[0] = VectorClip<8, true, false>;
    table.clipMainGain[1] = VectorClip<8, true, true>;
    table.packetMainGain[0] = VectorPacket<8, true, false>;
    table.packetMainGain[1] = VectorPacket<8, true, true>;
    return table;
}
} // namespace

constexpr SampleLoopTable kSse41Loops = MakeSse41Loops();
} // namespace sampleloops
#endif
