#include "engine/SampleConversion.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/CopyArgs.h"
#include "engine/InputBuffer.h"
#include "engine/OutputBuffer.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVO_VECTOR_SAMPLE_LOOPS 1
#endif

namespace
{
constexpr UInt32 kMaxStreamChannels = 8;
constexpr float kInputScale = 4.656612873077393e-10f; // 2^-31
constexpr float kPackFloor = -2147483648.0f;
// The per-channel factors repeated over a group of whole frames that fills whole vectors of four:
// lcm(channels, 4) floats, 28 at most (seven channels).
constexpr UInt32 kPattern = 28;
// Frames per pass while a time-code field of every frame is kept aside.
constexpr UInt32 kKeepChunk = 256;

// ---- one sample: the plain loops, the tails of the vector loops and the reference of both

// The packing rule on the 32-bit range: NaN and everything at or below -2^31 become -2^31; above
// the ceiling becomes the ceiling, whose top 24 bits are 0x7FFFFF like those of anything larger.
inline SInt32 ToSample(float v)
{
    v = v > kPackFloor ? v : kPackFloor;
    v = v < kPackCeiling ? v : kPackCeiling;
    return static_cast<SInt32>(v);
}

// Three bytes, most significant first.
inline void Put3(UInt8* p, SInt32 i)
{
    const UInt32 u = static_cast<UInt32>(i);
    p[0] = static_cast<UInt8>(u >> 24);
    p[1] = static_cast<UInt8>(u >> 16);
    p[2] = static_cast<UInt8>(u >> 8);
}

inline SInt32 Get3(const UInt8* p)
{
    return static_cast<SInt32>((UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8));
}

#define ORVO_ALWAYS_INLINE inline __attribute__((always_inline))

struct OutputPlan;
struct InputPlan;

// Packs frames [first, first + count) of a stream into the packets of an output buffer; e and o
// (even and odd channels) point at frame first.
using ClipFn = void (*)(const OutputPlan& plan, OutputBuffer& buffer, const float* e, const float* o,
                        UInt32 first, UInt32 count);
// Packs frames into one packet from q, its first frame's first byte.
using PacketFn = void (*)(const OutputPlan& plan, const float* e, const float* o, UInt8* q, UInt32 frames);
// Reads frames [first, first + count) of a stream from the packets of a receive ring.
using ConvertFn = void (*)(const InputPlan& plan, InputBuffer& buffer, float* e, float* o, UInt32 first,
                           UInt32 count);
// Reads frames of one packet from p, the stream's first byte in the first frame.
using ReadFn = void (*)(const InputPlan& plan, const UInt8* p, float* e, float* o, UInt32 frames);

// Everything a packet write needs, worked out once per call.
struct OutputPlan
{
    UInt32 n = 0; // channels of the stream (floats per frame)
    UInt32 w = 0; // channels written per frame: whole pairs
    UInt32 c = 0; // the stream's first channel in the frame
    UInt32 bytesPerFrame = 0;
    UInt32 framesPerPacket = 0;
    SInt32 keepOffset = -1; // time-code field kept, or -1
    bool gain = false;      // the eight-channel path: main levels apply
    bool phones = false;
    UInt32 h0 = 0, h1 = 0, dest = 0;
    float P = 0, ph0 = 0, ph1 = 0;
    float scale[kPattern] = {};
    float gains[kPattern] = {};
};

struct InputPlan
{
    UInt32 n = 0;
    UInt32 bytesPerFrame = 0;
    UInt32 framesPerPacket = 0;
    UInt32 slots = 0;
    size_t start = 0; // the stream's first byte in a packet
};

// The plain loops, one sample at a time: the stream's written channels of every frame.
void PlainFrames(const OutputPlan& plan, const float* e, const float* o, UInt8* q, UInt32 frames)
{
    const UInt32 n = plan.n;
    const UInt32 w = plan.w;
    const UInt32 bpf = plan.bytesPerFrame;
    for (UInt32 f = 0; f < frames; ++f, e += n, o += n, q += bpf)
        for (UInt32 k = 0; k < w; ++k)
        {
            const float in = (k & 1) ? o[k] : e[k];
            Put3(q + 3 * k, ToSample(plan.gain ? (plan.gains[k] * in) * plan.scale[k] : in * plan.scale[k]));
        }
}

void PlainRead(const UInt8* p, UInt32 bytesPerFrame, UInt32 n, float* e, float* o, UInt32 frames)
{
    for (UInt32 f = 0; f < frames; ++f, p += bytesPerFrame, e += n, o += n)
        for (UInt32 k = 0; k < n; ++k)
            ((k & 1) ? o : e)[k] = static_cast<float>(Get3(p + 3 * k)) * kInputScale;
}

// The phones pair of every frame, after the stream's samples (q: the frame's first byte).
void PhonesFrames(const OutputPlan& plan, const float* e, const float* o, UInt8* q, UInt32 frames)
{
    const UInt32 n = plan.n;
    for (UInt32 f = 0; f < frames; ++f, e += n, o += n, q += plan.bytesPerFrame)
    {
        const float l = ((plan.h0 & 1) ? o : e)[plan.h0];
        const float r = ((plan.h1 & 1) ? o : e)[plan.h1];
        UInt8* d = q + 3 * plan.dest;
        Put3(d, ToSample((plan.P * l) * plan.ph0));
        Put3(d + 3, ToSample((plan.P * r) * plan.ph1));
    }
}

// Silence for frames that cannot be read.
void ZeroFrames(float* e, float* o, UInt32 n, UInt32 frames)
{
    for (size_t j = 0; j < size_t(frames) * n; ++j)
        (((j % n) & 1) ? o : e)[j] = 0.0f;
}

// ---- the walks over packets, shared by both sets of loops (Frames and Read write and read the
// frames of one packet)

// Writes frames of one packet from q (the first frame's first byte): the stream's samples, the
// phones pair, and the time-code field kept as it was.
template <class Frames>
ORVO_ALWAYS_INLINE void WriteRun(const OutputPlan& plan, const Frames& frames, const float* e, const float* o,
                                 UInt8* q, UInt32 count)
{
    if (plan.keepOffset < 0)
    {
        frames(e, o, q + 3 * plan.c, count);
        if (plan.phones)
            PhonesFrames(plan, e, o, q, count);
        return;
    }
    const UInt32 bpf = plan.bytesPerFrame;
    UInt16 kept[kKeepChunk];
    for (UInt32 done = 0; done < count;)
    {
        const UInt32 m = std::min(count - done, kKeepChunk);
        UInt8* r = q + size_t(done) * bpf;
        const float* ed = e + size_t(done) * plan.n;
        const float* od = o + size_t(done) * plan.n;
        for (UInt32 f = 0; f < m; ++f)
            std::memcpy(&kept[f], r + size_t(f) * bpf + plan.keepOffset, 2);
        frames(ed, od, r + 3 * plan.c, m);
        if (plan.phones)
            PhonesFrames(plan, ed, od, r, m);
        for (UInt32 f = 0; f < m; ++f)
            std::memcpy(r + size_t(f) * bpf + plan.keepOffset, &kept[f], 2);
        done += m;
    }
}

// Frame f always lives in packet f / frames-per-packet: a packet without samples keeps its frames
// out of the stream but the following frames still land in their own packets.
template <class Frames>
ORVO_ALWAYS_INLINE void WalkOutput(const OutputPlan& plan, const Frames& frames, OutputBuffer& buffer,
                                   const float* e, const float* o, UInt32 first, UInt32 count)
{
    const UInt32 F = plan.framesPerPacket;
    const size_t n = plan.n;
    const UInt32 packets = UInt32(std::max(0, buffer.MaxNumberOfDataPackets()));
    UInt32 p = first / F;
    UInt32 offset = first % F;
    if (plan.keepOffset < 0 && !plan.phones)
    {
        // Only the stream's samples.
        const size_t bpf = plan.bytesPerFrame;
        const size_t skip = 3 * size_t(plan.c);
        while (count > 0 && p < packets)
        {
            const UInt32 k = std::min(count, F - offset);
            if (UInt8* data = buffer.FirstSampleInPacket(int(p)))
                frames(e, o, data + offset * bpf + skip, k);
            e += k * n;
            o += k * n;
            count -= k;
            offset = 0;
            ++p;
        }
        return;
    }
    while (count > 0 && p < packets)
    {
        const UInt32 k = std::min(count, F - offset);
        if (UInt8* data = buffer.FirstSampleInPacket(int(p)))
            WriteRun(plan, frames, e, o, data + size_t(offset) * plan.bytesPerFrame, k);
        e += k * n;
        o += k * n;
        count -= k;
        offset = 0;
        ++p;
    }
}

// A missing packet reads as silence so that the client's frames stay aligned.
template <class Read>
ORVO_ALWAYS_INLINE void WalkInput(const InputPlan& plan, const Read& read, InputBuffer& buffer, float* e,
                                  float* o, UInt32 first, UInt32 count)
{
    const UInt32 F = plan.framesPerPacket;
    const size_t n = plan.n;
    UInt32 p = first / F;
    UInt32 offset = first % F;
    while (count > 0 && p < plan.slots)
    {
        const UInt32 m = std::min(count, F - offset);
        if (const UInt8* packet = static_cast<const UInt8*>(buffer.GetPacket(p)))
            read(packet + plan.start + size_t(offset) * plan.bytesPerFrame, e, o, m);
        else
            ZeroFrames(e, o, plan.n, m);
        e += m * n;
        o += m * n;
        count -= m;
        offset = 0;
        ++p;
    }
}

struct PlainPack
{
    const OutputPlan& plan;
    void operator()(const float* e, const float* o, UInt8* q, UInt32 frames) const
    {
        PlainFrames(plan, e, o, q, frames);
    }
};

struct PlainUnpack
{
    const InputPlan& plan;
    void operator()(const UInt8* p, float* e, float* o, UInt32 frames) const
    {
        PlainRead(p, plan.bytesPerFrame, plan.n, e, o, frames);
    }
};

// A stream that does not fit in the frame reads as silence.
struct ZeroUnpack
{
    const InputPlan& plan;
    void operator()(const UInt8*, float* e, float* o, UInt32 frames) const
    {
        ZeroFrames(e, o, plan.n, frames);
    }
};

void PlainClip(const OutputPlan& plan, OutputBuffer& buffer, const float* e, const float* o, UInt32 first,
               UInt32 count)
{
    WalkOutput(plan, PlainPack{plan}, buffer, e, o, first, count);
}

void PlainPacket(const OutputPlan& plan, const float* e, const float* o, UInt8* q, UInt32 frames)
{
    WriteRun(plan, PlainPack{plan}, e, o, q, frames);
}

void PlainConvert(const InputPlan& plan, InputBuffer& buffer, float* e, float* o, UInt32 first, UInt32 count)
{
    WalkInput(plan, PlainUnpack{plan}, buffer, e, o, first, count);
}

void PlainReadPacket(const InputPlan& plan, const UInt8* p, float* e, float* o, UInt32 frames)
{
    PlainRead(p, plan.bytesPerFrame, plan.n, e, o, frames);
}

// Bytes the wide loads of an input frame read from the stream's first byte (whole 8- and 16-byte
// loads); they are used where the frame holds that many.
constexpr UInt32 WideBytes(UInt32 n)
{
    return 3 * n <= 8 ? 8 : 3 * n <= 16 ? 16 : 24;
}

#if ORVO_VECTOR_SAMPLE_LOOPS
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

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif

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

    void operator()(const float* e, const float* o, UInt8* q, UInt32 frames) const
    {
        const size_t bpf = fPlan.bytesPerFrame;
        const __m128 hi = _mm_set1_ps(kPackCeiling);
        UInt32 f = 0;
        // Two groups a turn, for fewer turns of short packets.
        for (; f + 2 * G <= frames; f += 2 * G, e += 2 * G * N, o += 2 * G * N, q += 2 * G * bpf)
        {
            Group(e, o, q, bpf, hi);
            Group(e + G * N, o + G * N, q + G * bpf, bpf, hi);
        }
        if (f + G <= frames)
        {
            Group(e, o, q, bpf, hi);
            f += G;
            e += G * N;
            o += G * N;
            q += G * bpf;
        }
        if (f < frames)
            PlainFrames(fPlan, e, o, q, frames - f);
    }

private:
    ORVO_ALWAYS_INLINE void Group(const float* e, const float* o, UInt8* q, size_t bpf, __m128 hi) const
    {
        {
            __m128i s[V];
#pragma GCC unroll 8
            for (UInt32 v = 0; v < V; ++v)
            {
                __m128 x = _mm_loadu_ps(o + 4 * v);
                if constexpr (Split)
                    x = _mm_blendv_ps(x, _mm_loadu_ps(e + 4 * v), fEven[v]);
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
                    StoreLow<3 * W>(q + 2 * g * bpf, UInt64(_mm_cvtsi128_si64(piece)));
                    StoreLow<3 * W>(q + (2 * g + 1) * bpf, UInt64(_mm_extract_epi64(piece, 1)));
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
                    StoreBytes<3 * W>(q + g * bpf, piece[0], piece[1]);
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

    void operator()(const UInt8* p, float* e, float* o, UInt32 frames) const
    {
        const size_t bpf = fPlan.bytesPerFrame;
        const __m128 k = _mm_set1_ps(kInputScale);
        UInt32 f = 0;
        // Two groups a turn, for fewer turns of short packets.
        for (; f + 2 * G <= frames; f += 2 * G, p += 2 * G * bpf, e += 2 * G * N, o += 2 * G * N)
        {
            Group(p, e, o, bpf, k);
            Group(p + G * bpf, e + G * N, o + G * N, bpf, k);
        }
        if (f + G <= frames)
        {
            Group(p, e, o, bpf, k);
            f += G;
            p += G * bpf;
            e += G * N;
            o += G * N;
        }
        if (f < frames)
            PlainRead(p, fPlan.bytesPerFrame, N, e, o, frames - f);
    }

private:
    ORVO_ALWAYS_INLINE void Group(const UInt8* p, float* e, float* o, size_t bpf, __m128 k) const
    {
        {
            __m128i piece[G][2];
#pragma GCC unroll 4
            for (UInt32 g = 0; g < G; ++g)
            {
                if constexpr (Wide)
                    LoadWide<3 * N>(p + g * bpf, piece[g][0], piece[g][1]);
                else
                    LoadBytes<3 * N>(p + g * bpf, piece[g][0], piece[g][1]);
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
                const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(s), k);
                if constexpr (Split)
                {
                    // Each pointer gets its own lanes; the other lanes are written back as they
                    // were (the neighbouring frame's, which the other pointer fills in turn).
                    _mm_storeu_ps(o + 4 * v, _mm_blendv_ps(x, _mm_loadu_ps(o + 4 * v), fEven[v]));
                    _mm_storeu_ps(e + 4 * v, _mm_blendv_ps(_mm_loadu_ps(e + 4 * v), x, fEven[v]));
                }
                else
                    _mm_storeu_ps(o + 4 * v, x);
            }
        }
    }

    const InputPlan& fPlan;
    __m128 fEven[V];
};

template <UInt32 N, bool Gain, bool Split>
void VectorClip(const OutputPlan& plan, OutputBuffer& buffer, const float* e, const float* o, UInt32 first,
                UInt32 count)
{
    WalkOutput(plan, VectorPack<N, Gain, Split>(plan), buffer, e, o, first, count);
}

template <UInt32 N, bool Gain, bool Split>
void VectorPacket(const OutputPlan& plan, const float* e, const float* o, UInt8* q, UInt32 frames)
{
    WriteRun(plan, VectorPack<N, Gain, Split>(plan), e, o, q, frames);
}

template <UInt32 N, bool Split, bool Wide>
void VectorConvert(const InputPlan& plan, InputBuffer& buffer, float* e, float* o, UInt32 first, UInt32 count)
{
    WalkInput(plan, VectorUnpack<N, Split, Wide>(plan), buffer, e, o, first, count);
}

template <UInt32 N, bool Split>
void VectorReadPacket(const InputPlan& plan, const UInt8* p, float* e, float* o, UInt32 frames)
{
    const VectorUnpack<N, Split, false> read(plan);
    read(p, e, o, frames);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif // ORVO_VECTOR_SAMPLE_LOOPS

// ---- the two sets of loops

struct Loops
{
    ClipFn clip[kMaxStreamChannels + 1][2]; // [channels][split]
    ClipFn clipEight[2];                    // the eight-channel path, [split]
    PacketFn packet[kMaxStreamChannels + 1][2];
    PacketFn packetEight[2];
    ConvertFn convert[kMaxStreamChannels + 1][2][2]; // [channels][split][wide]
    ReadFn read[kMaxStreamChannels + 1][2];
};

constexpr Loops MakePlainLoops()
{
    Loops l{};
    for (UInt32 n = 0; n <= kMaxStreamChannels; ++n)
        for (UInt32 split = 0; split < 2; ++split)
        {
            l.clip[n][split] = PlainClip;
            l.packet[n][split] = PlainPacket;
            l.convert[n][split][0] = l.convert[n][split][1] = PlainConvert;
            l.read[n][split] = PlainReadPacket;
        }
    l.clipEight[0] = l.clipEight[1] = PlainClip;
    l.packetEight[0] = l.packetEight[1] = PlainPacket;
    return l;
}

constexpr Loops kPlainLoops = MakePlainLoops();

#if ORVO_VECTOR_SAMPLE_LOOPS
template <UInt32 N, bool Split> constexpr void AddVectorLoops(Loops& l)
{
    if constexpr (N >= 2)
    {
        l.clip[N][Split] = VectorClip<N, false, Split>;
        l.packet[N][Split] = VectorPacket<N, false, Split>;
    }
    l.convert[N][Split][0] = VectorConvert<N, Split, false>;
    l.convert[N][Split][1] = VectorConvert<N, Split, true>;
    l.read[N][Split] = VectorReadPacket<N, Split>;
}

template <UInt32 N> constexpr void AddVectorLoops(Loops& l)
{
    AddVectorLoops<N, false>(l);
    AddVectorLoops<N, true>(l);
}

constexpr Loops MakeVectorLoops()
{
    Loops l = MakePlainLoops();
    AddVectorLoops<1>(l);
    AddVectorLoops<2>(l);
    AddVectorLoops<3>(l);
    AddVectorLoops<4>(l);
    AddVectorLoops<5>(l);
    AddVectorLoops<6>(l);
    AddVectorLoops<7>(l);
    AddVectorLoops<8>(l);
    l.clipEight[0] = VectorClip<8, true, false>;
    l.clipEight[1] = VectorClip<8, true, true>;
    l.packetEight[0] = VectorPacket<8, true, false>;
    l.packetEight[1] = VectorPacket<8, true, true>;
    return l;
}

constexpr Loops kVectorLoops = MakeVectorLoops();

bool VectorLoopsAvailable()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
#endif

// The loops in use, chosen on first use; swapped only by SelectSampleLoops.
std::atomic<const Loops*> gLoops{nullptr};

const Loops& ActiveLoops()
{
    const Loops* l = gLoops.load(std::memory_order_relaxed);
    if (!l)
    {
#if ORVO_VECTOR_SAMPLE_LOOPS
        l = VectorLoopsAvailable() ? &kVectorLoops : &kPlainLoops;
#else
        l = &kPlainLoops;
#endif
        gLoops.store(l, std::memory_order_relaxed);
    }
    return *l;
}

// False when the stream has nothing this path can write.
bool MakePlan(const CopyArgs& args, UInt32 bytesPerFrame, SInt32 keepOffset, OutputPlan& plan)
{
    const UInt32 n = args.fChannelCount;
    const UInt32 c = args.fFirstChannel;
    if (n == 0 || n > kMaxStreamChannels)
        return false;
    const bool phonesHere =
        (args.fFlags & kCopyArgsPhonesInDriver) && args.fPhonesSource >= c && args.fPhonesSource - c < n;
    const bool eight = n == 8 && (phonesHere || (args.fFlags & kCopyArgsMainVolInDriver));
    // Only whole pairs are written (the eight-channel path writes all eight).
    const UInt32 w = n & ~1u;
    if (w == 0 || UInt64(3) * (UInt64(c) + w) > bytesPerFrame)
        return false;
    plan.n = n;
    plan.w = w;
    plan.c = c;
    plan.bytesPerFrame = bytesPerFrame;
    plan.keepOffset = keepOffset >= 0 && UInt64(keepOffset) + 2 <= bytesPerFrame ? keepOffset : -1;
    plan.gain = eight;
    float gains[kMaxStreamChannels];
    for (UInt32 k = 0; k < n; ++k)
        gains[k] = LevelGain(args.fMainLevels[k]);
    for (UInt32 j = 0, k = 0; j < kPattern; ++j, k = k + 1 == n ? 0 : k + 1)
    {
        plan.scale[j] = args.fScaleFactors[k];
        plan.gains[j] = gains[k];
    }
    // Phones: the source pair's position in the stream (the second wraps within the stream) and a
    // destination pair that must lie inside the frame.
    plan.phones = eight && phonesHere && UInt64(3) * (UInt64(args.fPhonesDest) + 2) <= bytesPerFrame;
    plan.h0 = phonesHere ? args.fPhonesSource - c : 0;
    plan.h1 = (plan.h0 + 1) % n;
    plan.dest = args.fPhonesDest;
    plan.P = LevelGain(args.fPhonesLevel);
    plan.ph0 = args.fScaleFactors[plan.h0];
    plan.ph1 = args.fScaleFactors[plan.h1];
    return true;
}

// A stream's input layout fits in the frame (otherwise it reads as silence).
bool InputFits(UInt32 bytesPerFrame, UInt32 firstChannel, UInt32 n)
{
    return n <= kMaxStreamChannels && UInt64(3) * (UInt64(firstChannel) + n) <= bytesPerFrame;
}
} // namespace

bool SelectSampleLoops(SampleLoops loops)
{
    if (loops == SampleLoops::kPlain)
    {
        gLoops.store(&kPlainLoops, std::memory_order_relaxed);
        return true;
    }
#if ORVO_VECTOR_SAMPLE_LOOPS
    if (VectorLoopsAvailable())
    {
        gLoops.store(&kVectorLoops, std::memory_order_relaxed);
        return true;
    }
#endif
    return false;
}

SampleLoops ActiveSampleLoops()
{
    return &ActiveLoops() == &kPlainLoops ? SampleLoops::kPlain : SampleLoops::kVector;
}

float LevelGain(UInt32 level)
{
    if (level >= kUnityLevel)
        return 1.0f;
    return static_cast<float>(level * level) * (1.0f / 16384.0f);
}

void PackSample(float scaled, UInt8* out)
{
    Put3(out, ToSample(scaled));
}

float UnpackSample(const UInt8* in)
{
    return static_cast<float>(Get3(in)) * kInputScale;
}

// ---- output

void CopyOutputPacket(const float*& even, const float*& odd, UInt32 firstFrame, UInt32 endFrame, UInt8* data,
                      UInt32 bytesPerFrame, SInt32 keepOffset, const CopyArgs& args)
{
    if (!data || endFrame <= firstFrame)
        return;
    const UInt32 frames = endFrame - firstFrame;
    const size_t n = args.fChannelCount;
    const float* e = even;
    const float* o = odd;
    even += frames * n;
    odd += frames * n;
    OutputPlan plan;
    if (!MakePlan(args, bytesPerFrame, keepOffset, plan))
        return;
    const Loops& loops = ActiveLoops();
    const bool split = e != o;
    const PacketFn write = plan.gain ? loops.packetEight[split] : loops.packet[n][split];
    write(plan, e, o, data + size_t(firstFrame) * bytesPerFrame, frames);
}

int ClipOutputSamples(OutputBuffer& buffer, UInt32 framesPerPacket, UInt32 bytesPerFrame, SInt32 keepOffset,
                      const CopyArgs& args)
{
    OutputPlan plan;
    if (!args.fBuffer || framesPerPacket == 0 || args.fFrameCount == 0 ||
        !MakePlan(args, bytesPerFrame, keepOffset, plan))
        return 0;
    plan.framesPerPacket = framesPerPacket;
    const size_t n = args.fChannelCount;
    const float* odd = args.fBuffer + size_t(args.fFirstFrame) * n;
    const float* even = args.fDelayLeft ? odd - n : odd;
    const Loops& loops = ActiveLoops();
    const ClipFn clip = plan.gain ? loops.clipEight[args.fDelayLeft] : loops.clip[n][args.fDelayLeft];
    clip(plan, buffer, even, odd, args.fFirstFrame, args.fFrameCount);
    return 0;
}

// ---- input

void CopyInputPacket(float*& even, float*& odd, const UInt8* packet, UInt32 firstFrameQuadlet,
                     UInt32 bytesPerFrame, UInt32 firstFrame, UInt32 endFrame, UInt32 firstChannel,
                     UInt32 channelCount)
{
    if (endFrame <= firstFrame)
        return;
    const UInt32 frames = endFrame - firstFrame;
    const UInt32 n = channelCount;
    float* e = even;
    float* o = odd;
    even += size_t(frames) * n;
    odd += size_t(frames) * n;
    if (n == 0)
        return;
    // A missing packet, or a stream that does not fit in the frame, reads as silence so that the
    // client's frames stay aligned.
    if (!packet || !InputFits(bytesPerFrame, firstChannel, n))
    {
        ZeroFrames(e, o, n, frames);
        return;
    }
    InputPlan plan;
    plan.n = n;
    plan.bytesPerFrame = bytesPerFrame;
    const UInt8* p = packet + 4 * size_t(firstFrameQuadlet) + size_t(firstFrame) * bytesPerFrame +
                     3 * size_t(firstChannel);
    ActiveLoops().read[n][e != o](plan, p, e, o, frames);
}

void ConvertInputSamples(InputBuffer& buffer, CopyArgs& args)
{
    const SInt32 fpp = buffer.GetFramesPerPacket();
    const SInt32 bpf = buffer.GetBytesPerFrame();
    const UInt32 n = args.fChannelCount;
    if (!args.fBuffer || fpp <= 0 || bpf <= 0 || args.fFrameCount == 0 || n == 0)
        return;
    InputPlan plan;
    plan.n = n;
    plan.bytesPerFrame = UInt32(bpf);
    plan.framesPerPacket = UInt32(fpp);
    plan.slots = UInt32(std::max(0, buffer.GetDataPacketSlots()));
    plan.start = 4 * size_t(std::max(0, buffer.GetFirstFrameQuadlet())) + 3 * size_t(args.fFirstChannel);
    float* odd = args.fBuffer;
    float* even = args.fDelayLeft ? odd + n : odd;
    if (!InputFits(plan.bytesPerFrame, args.fFirstChannel, n))
    {
        WalkInput(plan, ZeroUnpack{plan}, buffer, even, odd, args.fFirstFrame, args.fFrameCount);
        return;
    }
    const bool wide = UInt64(3) * args.fFirstChannel + WideBytes(n) <= plan.bytesPerFrame;
    ActiveLoops().convert[n][args.fDelayLeft][wide](plan, buffer, even, odd, args.fFirstFrame,
                                                    args.fFrameCount);
}

// ---- mixing

SInt32 DimBusBase(SInt32 indexInPacket, bool minusOne)
{
    return indexInPacket / 2 - (minusOne ? 1 : 0);
}

UInt32 DimGains(FWAHotPathBoxServices* box, SInt32 base, UInt32 channels, float* gains)
{
    const UInt32 pairs = std::min(channels, kMaxStreamChannels) / 2;
    for (UInt32 j = 0; j < pairs; ++j)
    {
        const SInt32 bus = base + SInt32(j);
        gains[j] = box && bus >= 0 ? LevelGain(box->GetDimLevel(UInt32(bus))) : 1.0f;
    }
    return pairs;
}

IOReturn MixTalkBackSamples(const float* source, float* mix, UInt32 frames, UInt32 channels,
                            const float* gains)
{
    if (!source || !mix || !gains)
        return kIOReturnBadArgument;
    const UInt32 pairs = channels / 2;
    for (size_t f = 0; f < frames; ++f)
    {
        const float* s = source + f * channels;
        float* d = mix + f * channels;
        for (UInt32 j = 0; j < pairs; ++j)
        {
            d[2 * j] = s[2 * j] * gains[j] + d[2 * j];
            d[2 * j + 1] = s[2 * j + 1] * gains[j] + d[2 * j + 1];
        }
    }
    return kIOReturnSuccess;
}

IOReturn StoreTalkBackSamples(const float* source, float* mix, UInt32 frames, UInt32 channels,
                              const float* gains)
{
    if (!source || !mix || !gains)
        return kIOReturnBadArgument;
    const UInt32 pairs = channels / 2;
    for (size_t f = 0; f < frames; ++f)
    {
        const float* s = source + f * channels;
        float* d = mix + f * channels;
        for (UInt32 j = 0; j < pairs; ++j)
        {
            d[2 * j] = s[2 * j] * gains[j];
            d[2 * j + 1] = gains[j] * s[2 * j + 1];
        }
    }
    return kIOReturnSuccess;
}

IOReturn EngineMixOutputSamples(com_orvo_driver_FWA_Engine* engine, const void* source, void* mix,
                                UInt32 firstFrame, UInt32 frameCount, UInt32 channels, IOAudioStream* stream)
{
    if (!engine || !engine->GetAudioSyncRunning() || frameCount == 0 || channels < 2)
        return kIOReturnSuccess;
    if (!source || !mix || channels > kMaxStreamChannels)
        return kIOReturnBadArgument;
    auto* ours = OSDynamicCast(com_orvo_driver_FWA_Stream, stream);
    const SInt32 index = ours ? ours->GetStartingChannelNumber() : 0;
    auto* box = dynamic_cast<FWAHotPathBoxServices*>(engine->GetBoxServices());
    float gains[kMaxStreamChannels / 2];
    DimGains(box, DimBusBase(index, true), channels, gains);
    return MixTalkBackSamples(static_cast<const float*>(source),
                              static_cast<float*>(mix) + size_t(firstFrame) * channels, frameCount, channels,
                              gains);
}
