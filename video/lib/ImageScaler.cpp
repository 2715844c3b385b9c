/*
 * Scales 8-bit 4:2:2 video lines with small tables of taps, each naming the source bytes that make
 * one output byte. DemandScaler picks a process-wide instance from the two frame sizes, and
 * ScaleFrame on it calls ScaleLine row by row. The scalar path expands the tables at compile time,
 * with separate edge tables for ratios whose last group would read past the line. BuildFromTaps
 * turns the interior tables into shuffle tables once per SSSE3 instance, so both paths follow the
 * same taps. The two ratios that also grow in height scale every second or fourth output row first
 * and fill the rows between by averaging.
 */
#include "lib/ImageScaler.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace
{
// One output byte of a group: a copy of source byte a, the truncated mean (a + b) >> 1, the blend
// (3·a + b) >> 2 (a the heavier), or the blend of a with the constant b (a black neighbour at the
// right-hand edge of a line).
enum class TapKind : unsigned char
{
    kCopy,
    kMean,
    kBlend,
    kBlendConst
};

// For kMean and kBlend, a and b are byte offsets from the start of the group. For kBlendConst, b
// is a sample value, so it must not be used as an offset.
struct Tap
{
    TapKind kind;
    unsigned char a;
    unsigned char b;
};

// The offset is stored twice, though TapValue reads only a for a copy.
constexpr Tap C(unsigned char a)
{
    return {TapKind::kCopy, a, a};
}
constexpr Tap M(unsigned char a, unsigned char b)
{
    return {TapKind::kMean, a, b};
}
// (3·heavy + light) >> 2
constexpr Tap B(unsigned char heavy, unsigned char light)
{
    return {TapKind::kBlend, heavy, light};
}
// At the right edge a luma of 100 becomes (3·100 + 16) >> 2 = 79, a quarter of the way to black.
constexpr Tap K(unsigned char heavy, unsigned char constant)
{
    return {TapKind::kBlendConst, heavy, constant};
}

// Black in video-range 8-bit YCbCr: neutral chroma is 128 and the luma floor is 16.
constexpr unsigned char kBlackChroma = 128;
constexpr unsigned char kBlackLuma = 16;

// The groups, output byte by output byte (d0, d1, ...), four to a line; source byte offsets 0 mod 4
// are Cb, 2 mod 4 Cr, odd offsets Y. The edge groups replace the taps that reach past the line.
// clang-format off
constexpr std::array<Tap, 12> k2to3 = {
    C(0),    C(1),    C(2),    B(3, 1),
    B(4, 0), B(3, 5), B(6, 2), C(5),
    B(4, 8), B(7, 5), B(6, 10), B(7, 9)};
// Only the last four taps differ from k2to3: offsets 8, 9 and 10 belong to the next group, which
// does not exist at the end of a line.
constexpr std::array<Tap, 12> k2to3Edge = {
    C(0),    C(1),    C(2),    B(3, 1),
    B(4, 0), B(3, 5), B(6, 2), C(5),
    K(4, kBlackChroma), B(7, 5), K(6, kBlackChroma), K(7, kBlackLuma)};
// Output pixels lie 3/4 of a source pixel apart, so quarter weights are exact. The second luma
// sits at 0.75 and takes B(3, 1), the third at 1.5 takes M(3, 5), and the fifth at 3 is a plain
// copy of offset 7.
constexpr std::array<Tap, 16> k3to4 = {
    C(0),    C(1),    C(2),    B(3, 1),
    B(4, 0), M(3, 5), B(6, 2), B(5, 7),
    M(4, 8), C(7),    M(6, 10), B(9, 7),
    B(8, 12), M(9, 11), B(10, 14), B(11, 13)};
constexpr std::array<Tap, 16> k3to4Edge = {
    C(0),    C(1),    C(2),    B(3, 1),
    B(4, 0), M(3, 5), B(6, 2), B(5, 7),
    M(4, 8), C(7),    M(6, 10), B(9, 7),
    K(8, kBlackChroma), M(9, 11), K(10, kBlackChroma), K(11, kBlackLuma)};
// The step is 1.5 source pixels, giving lumas at 0, 1.5, 3 and 4.5. No offset exceeds 11, so this
// ratio needs no edge table.
constexpr std::array<Tap, 8> k3to2 = {
    C(0),    C(1),    C(2),    M(3, 5),
    M(4, 8), C(7),    M(6, 10), M(9, 11)};
// The step is 4/3 of a pixel, which quarter weights only approximate: the second luma belongs at
// 1.33 and B(3, 5) puts it at 1.25. All offsets stay within the 16 source bytes.
constexpr std::array<Tap, 12> k4to3 = {
    C(0),    C(1),    C(2),    B(3, 5),
    B(4, 8), B(7, 5), B(6, 10), C(9),
    B(12, 8), B(11, 13), B(14, 10), B(15, 13)};
constexpr std::array<Tap, 16> k2x2 = {
    C(0),    C(1),    C(2),    M(1, 3),
    M(0, 4), C(3),    M(2, 6), M(3, 5),
    C(4),    C(5),    C(6),    M(5, 7),
    M(4, 8), C(7),    M(6, 10), M(7, 9)};
// Unlike the 2:3 and 3:4 edges, this one repeats the last samples instead of blending towards
// black: chroma stays at offsets 4 and 6, luma at 7.
constexpr std::array<Tap, 16> k2x2Edge = {
    C(0),    C(1),    C(2),    M(1, 3),
    M(0, 4), C(3),    M(2, 6), M(3, 5),
    C(4),    C(5),    C(6),    M(5, 7),
    C(4),    C(7),    C(6),    C(7)};
constexpr std::array<Tap, 32> k4x4 = {
    C(0),    C(1),    C(2),    B(1, 3),
    B(0, 4), M(1, 3), B(2, 6), B(3, 1),
    M(0, 4), C(3),    M(2, 6), B(3, 5),
    B(4, 0), M(3, 5), B(6, 2), B(5, 3),
    C(4),    C(5),    C(6),    B(5, 7),
    B(4, 8), M(5, 7), B(6, 10), B(7, 5),
    M(4, 8), C(7),    M(6, 10), B(7, 9),
    B(8, 4), M(7, 9), B(10, 6), B(9, 7)};
// Taps that would mix in offsets 8 to 10 become copies of 4, 6 and 7, so the last luma is held
// over the final four pixels.
constexpr std::array<Tap, 32> k4x4Edge = {
    C(0),    C(1),    C(2),    B(1, 3),
    B(0, 4), M(1, 3), B(2, 6), B(3, 1),
    M(0, 4), C(3),    M(2, 6), B(3, 5),
    B(4, 0), M(3, 5), B(6, 2), B(5, 3),
    C(4),    C(5),    C(6),    B(5, 7),
    C(4),    M(5, 7), C(6),    B(7, 5),
    C(4),    C(7),    C(6),    C(7),
    C(4),    C(7),    C(6),    C(7)};
// clang-format on

template <Tap kTap> inline unsigned char TapValue(const unsigned char* s)
{
    // The kind is resolved at compile time. The sums are computed as int, so the largest, 3·255 +
    // 255 = 1020, shifts back to 255 and needs no clamping.
    if constexpr (kTap.kind == TapKind::kCopy)
        return s[kTap.a];
    else if constexpr (kTap.kind == TapKind::kMean)
        return static_cast<unsigned char>((s[kTap.a] + s[kTap.b]) >> 1);
    else if constexpr (kTap.kind == TapKind::kBlend)
        return static_cast<unsigned char>((3 * s[kTap.a] + s[kTap.b]) >> 2);
    else
        return static_cast<unsigned char>((3 * s[kTap.a] + kTap.b) >> 2);
}

// One group written straight-line: the taps are template arguments, so no table is read.
template <const auto& kTaps> inline void Group(unsigned char* d, const unsigned char* s)
{
    // The fold writes d[0], d[1] and so on in order, reading the source as it goes, so dst and src
    // must not overlap.
    [&]<size_t... I>(std::index_sequence<I...>)
    {
        ((d[I] = TapValue<kTaps[I]>(s)), ...);
    }
    (std::make_index_sequence<kTaps.size()>{});
}

// Groups that use no byte outside themselves: written while a whole group of output remains.
template <const auto& kTaps, int32_t kSource>
void WalkClosed(unsigned char* dst, const unsigned char* src, int32_t outputBytes)
{
    constexpr int32_t kOutput = static_cast<int32_t>(kTaps.size());
    // A remainder smaller than a group is left unwritten: with 8-byte groups, 20 output bytes give
    // two groups and the last 4 stay as they were.
    for (; outputBytes >= kOutput; outputBytes -= kOutput, dst += kOutput, src += kSource)
        Group<kTaps>(dst, src);
}

// Groups that reach into the next group: the last whole group takes the edge taps instead.
template <const auto& kTaps, const auto& kEdge, int32_t kSource>
void WalkReaching(unsigned char* dst, const unsigned char* src, int32_t outputBytes)
{
    constexpr int32_t kOutput = static_cast<int32_t>(kTaps.size());
    // The test is strict so that the loop stops with one whole group left for the edge taps. For
    // 2:3 and 36 output bytes, two interior groups are written and the last 12 bytes take the edge
    // table.
    for (; outputBytes > kOutput; outputBytes -= kOutput, dst += kOutput, src += kSource)
        Group<kTaps>(dst, src);
    if (outputBytes == kOutput)
        Group<kEdge>(dst, src);
}

// The vector tables of a block of `groups` groups. Each output byte is avg(A, B), or
// avg(avg(A, B), B) for a blend, whose heavier tap is B: (3·b + a) >> 2 ~ avg(avg(a, b), b). Every
// byte a window reads lies below readLimit (block-relative).
template <size_t N>
void BuildFromTaps(ScalerVectorTables& t, const std::array<Tap, N>& taps, int32_t groupSource, int32_t groups,
                   int32_t readLimit, int32_t tailAfterBlock)
{
    // Only interior tables may come in, because the switch below treats b as an offset for every
    // blend. groups must make the output a multiple of 16 and at most kMaxVectors vectors: the
    // 12-byte groups are therefore taken by fours, giving 48 bytes. Clearing t also zeroes the
    // blend masks, which are set only where needed.
    t = ScalerVectorTables{};
    t.blockSource = groupSource * groups;
    t.blockOutput = static_cast<int32_t>(N) * groups;
    t.tailAfterBlock = tailAfterBlock;
    t.vectorCount = t.blockOutput / 16;
    for (int32_t v = 0; v < t.vectorCount; ++v)
    {
        ScalerVectorTables::Vector& vec = t.vectors[v];
        int32_t opA[16], opB[16];
        bool needed[256] = {};
        for (int32_t j = 0; j < 16; ++j)
        {
            // For 2:3, output byte 17 falls in the second group (17 / 12 = 1), so its tap is
            // number 5 and its offsets start at 8.
            const int32_t out = v * 16 + j;
            const Tap& tap = taps[out % N];
            const int32_t base = (out / static_cast<int32_t>(N)) * groupSource;
            switch (tap.kind)
            {
            case TapKind::kCopy:
                opA[j] = opB[j] = base + tap.a;
                break;
            case TapKind::kMean:
                opA[j] = base + tap.a;
                opB[j] = base + tap.b;
                break;
            default: // kBlend: the heavier tap is B
                opA[j] = base + tap.b;
                opB[j] = base + tap.a;
                vec.blendMask[j] = 0xFF;
                break;
            }
            needed[opA[j]] = needed[opB[j]] = true;
        }
        // Windows from the lowest needed byte up, each 16 bytes, none reading at or past readLimit.
        vec.windowCount = 0;
        // A window that would pass readLimit is moved back, so windows may overlap. The third 4:3
        // vector needs bytes 40 to 63 with a limit of 64: the first window starts at 40, and the
        // next needed byte is 56, but its window is pulled back to 48. This relies on readLimit
        // being at least 16.
        for (int32_t i = 0; i < readLimit && vec.windowCount < ScalerVectorTables::kMaxWindows; ++i)
        {
            if (!needed[i])
                continue;
            const int32_t start = i < readLimit - 16 ? i : readLimit - 16;
            vec.windowStart[vec.windowCount++] = static_cast<int16_t>(start);
            i = start + 15;
        }
        // The SSSE3 byte shuffle gives zero for an index with its top bit set, so the picks from
        // several windows can simply be ORed together.
        std::memset(vec.a, 0x80, sizeof vec.a);
        std::memset(vec.b, 0x80, sizeof vec.b);
        for (int32_t j = 0; j < 16; ++j)
            for (int32_t w = 0; w < vec.windowCount; ++w)
            {
                const int32_t s = vec.windowStart[w];
                // Each operand from the first window that holds it.
                if (opA[j] >= s && opA[j] < s + 16 && (w == 0 || opA[j] >= vec.windowStart[w - 1] + 16))
                    vec.a[w][j] = static_cast<unsigned char>(opA[j] - s);
                if (opB[j] >= s && opB[j] < s + 16 && (w == 0 || opB[j] >= vec.windowStart[w - 1] + 16))
                    vec.b[w][j] = static_cast<unsigned char>(opB[j] - s);
            }
    }
}

// Rounds up as the SSSE3 byte average does, while the scalar mean tap truncates: 100 and 101 give
// 101 here but 100 in TapValue. The scalar and vector paths can therefore differ slightly in their
// output.
inline unsigned char Avg(unsigned char x, unsigned char y)
{
    return static_cast<unsigned char>((x + y + 1) >> 1);
}

void AverageInto(unsigned char* out, const unsigned char* x, const unsigned char* y, int32_t bytes)
{
    for (int32_t i = 0; i < bytes; ++i)
        out[i] = Avg(x[i], y[i]);
}

// Each ratio instantiates its own pair of statics, and only the chosen one is ever constructed.
// C++ makes that first construction thread-safe, including the table building in the vector class.
template <class Scalar, class Vector> const ImageScaler* Choose()
{
    if (IsSupplementalSSE3Available())
    {
        static const Vector gSSE3Instance;
        return &gSSE3Instance;
    }
    static const Scalar gScalarInstance;
    return &gScalarInstance;
}
} // namespace

// ---- the base

const ImageScaler* ImageScaler::DemandScaler(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                             int32_t dstHeight)
{
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1)
        return nullptr;
    // The ratios are compared by 64-bit cross-multiplication, so they must match exactly and
    // cannot overflow. From 1280 to 1920 gives 2·1920 = 3·1280 and selects 2:3, whereas 1279 to
    // 1920 matches nothing.
    const int64_t sw = srcWidth, sh = srcHeight, dw = dstWidth, dh = dstHeight;
    if (sh == dh)
    {
        if (dw == sw)
            return Scaler1to1::Instance();
        if (2 * dw == 3 * sw)
            return Scaler2to3::Instance();
        if (3 * dw == 4 * sw)
            return Scaler3to4::Instance();
        if (3 * dw == 2 * sw)
            return Scaler3to2::Instance();
        if (4 * dw == 3 * sw)
            return Scaler4to3::Instance();
    }
    if (dh == 2 * sh && dw == 2 * sw)
        return Scaler1x1to2x2::Instance();
    if (dh == 4 * sh && dw == 4 * sw)
        return Scaler1x1to4x4::Instance();
    return nullptr;
}

void ImageScaler::ScaleFrame(unsigned char* dst, const unsigned char* src, int32_t dstRowBytes,
                             int32_t srcRowBytes, int32_t lineCount) const
{
    // dstRowBytes serves as both the row distance and the line length, so padding at the end of an
    // output row is scaled as picture.
    for (int32_t i = 0; i < lineCount; ++i)
        ScaleLine(dst + static_cast<ptrdiff_t>(i) * dstRowBytes,
                  src + static_cast<ptrdiff_t>(i) * srcRowBytes, dstRowBytes);
}

bool IsSupplementalSSE3Available()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool gIsAvailable = []
    {
        // Makes the feature query valid even if a static constructor gets here before the runtime
        // has set up its processor data.
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
#else
    static const bool gIsAvailable = false;
#endif
    return gIsAvailable;
}

// ---- 1:1

const ImageScaler* Scaler1to1::Instance()
{
    static const Scaler1to1 gInstance;
    return &gInstance;
}

void Scaler1to1::ScaleFrame(unsigned char* dst, const unsigned char* src, int32_t dstRowBytes,
                            int32_t srcRowBytes, int32_t lineCount) const
{
    if (lineCount <= 0 || dstRowBytes <= 0)
        return;
    // Equal row lengths mean the rows are contiguous in both buffers. Otherwise each row copies
    // dstRowBytes bytes, so that many must be readable from the start of every source row.
    if (dstRowBytes == srcRowBytes)
        std::memcpy(dst, src, static_cast<size_t>(dstRowBytes) * static_cast<size_t>(lineCount));
    else
        ImageScaler::ScaleFrame(dst, src, dstRowBytes, srcRowBytes, lineCount);
}

void Scaler1to1::ScaleLine(unsigned char* dst, const unsigned char* src, int32_t outputBytes) const
{
    if (outputBytes > 0)
        std::memcpy(dst, src, static_cast<size_t>(outputBytes));
}

// ---- the ratios

#define ORVO_SCALER_INSTANCE(Name)                                                                           \
    const ImageScaler* Name::Instance()                                                                      \
    {                                                                                                        \
        return Choose<ScalarScalerOf<Name>, SSSE3ScalerOf<Name>>();                                          \
    }
ORVO_SCALER_INSTANCE(Scaler2to3)
ORVO_SCALER_INSTANCE(Scaler3to4)
ORVO_SCALER_INSTANCE(Scaler3to2)
ORVO_SCALER_INSTANCE(Scaler4to3)
ORVO_SCALER_INSTANCE(Scaler1x1to2x2)
ORVO_SCALER_INSTANCE(Scaler1x1to4x4)
#undef ORVO_SCALER_INSTANCE

void Scaler2to3::ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes)
{
    // After vector blocks this receives only the rest of the line, starting on a group boundary.
    // Since tailAfterBlock keeps at least one group back, the edge taps still land on the true
    // end: of 96 output bytes, one 48-byte block is vectored and 48 come here.
    WalkReaching<k2to3, k2to3Edge, kGroupSource>(dst, src, outputBytes);
}
void Scaler3to4::ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes)
{
    WalkReaching<k3to4, k3to4Edge, kGroupSource>(dst, src, outputBytes);
}
void Scaler3to2::ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes)
{
    WalkClosed<k3to2, kGroupSource>(dst, src, outputBytes);
}
void Scaler4to3::ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes)
{
    WalkClosed<k4to3, kGroupSource>(dst, src, outputBytes);
}
void Scaler1x1to2x2::ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes)
{
    WalkReaching<k2x2, k2x2Edge, kGroupSource>(dst, src, outputBytes);
}
void Scaler1x1to4x4::ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes)
{
    WalkReaching<k4x4, k4x4Edge, kGroupSource>(dst, src, outputBytes);
}

// Blocks: 2:3 32 source bytes to 48, 3:4 12 to 16, 3:2 24 to 16, 4:3 64 to 48, 2x2 8 to 16, 4x4 8 to
// 32. The reaching ratios keep a whole group after each block, whose source they may read.
void Scaler2to3::BuildTables(ScalerVectorTables& t)
{
    BuildFromTaps(t, k2to3, kGroupSource, 4, 4 * kGroupSource + kGroupSource, kGroupOutput);
}
void Scaler3to4::BuildTables(ScalerVectorTables& t)
{
    // The 16-byte window reads 4 bytes beyond the 12-byte block, which is why the limit includes
    // the next group.
    BuildFromTaps(t, k3to4, kGroupSource, 1, kGroupSource + kGroupSource, kGroupOutput);
}
void Scaler3to2::BuildTables(ScalerVectorTables& t)
{
    // The tail of 1 demands at least one output byte after each block, so a line of exactly 32
    // bytes gets one vector block and leaves its last 16 to the scalar routine.
    BuildFromTaps(t, k3to2, kGroupSource, 2, 2 * kGroupSource, 1);
}
void Scaler4to3::BuildTables(ScalerVectorTables& t)
{
    BuildFromTaps(t, k4to3, kGroupSource, 4, 4 * kGroupSource, 0);
}
void Scaler1x1to2x2::BuildTables(ScalerVectorTables& t)
{
    BuildFromTaps(t, k2x2, kGroupSource, 1, kGroupSource + kGroupSource, kGroupOutput);
}
void Scaler1x1to4x4::BuildTables(ScalerVectorTables& t)
{
    // The second vector needs bytes from 4 up, but the limit of 16 moves its window back to 0, so
    // both vectors load the same 16 bytes.
    BuildFromTaps(t, k4x4, kGroupSource, 1, kGroupSource + kGroupSource, kGroupOutput);
}

// ---- the two-dimensional ratios

void Scaler1x1to2x2::InterpolateLine(unsigned char* first, int32_t lineBytes)
{
    if (lineBytes <= 0)
        return;
    AverageInto(first + lineBytes, first, first + 2 * static_cast<ptrdiff_t>(lineBytes), lineBytes);
}

void Scaler1x1to2x2::ScaleFrame(unsigned char* dst, const unsigned char* src, int32_t dstRowBytes,
                                int32_t srcRowBytes, int32_t lineCount) const
{
    if (lineCount <= 0 || dstRowBytes <= 0)
        return;
    const ptrdiff_t d = dstRowBytes;
    for (int32_t k = 0; k < lineCount; ++k)
    {
        // Row 2k must be scaled before the row above it can be averaged, so interpolation trails
        // by one source line. Three source lines fill rows 0, 2 and 4, then 1 and 3, and row 5 is
        // copied from 4; dst must hold 2·lineCount rows.
        ScaleLine(dst + 2 * k * d, src + static_cast<ptrdiff_t>(k) * srcRowBytes, dstRowBytes);
        if (k >= 1)
            InterpolateLine(dst + (2 * k - 2) * d, dstRowBytes);
    }
    const ptrdiff_t last = 2 * static_cast<ptrdiff_t>(lineCount) - 1;
    std::memcpy(dst + last * d, dst + (last - 1) * d, static_cast<size_t>(dstRowBytes));
}

void Scaler1x1to4x4::InterpolateLines(unsigned char* first, int32_t lineBytes)
{
    if (lineBytes <= 0)
        return;
    const ptrdiff_t n = lineBytes;
    // The middle row comes first because both quarter rows average with it: ends of 0 and 100 give
    // 50, then 25 and 75.
    AverageInto(first + 2 * n, first, first + 4 * n, lineBytes);
    AverageInto(first + n, first + 2 * n, first, lineBytes);
    AverageInto(first + 3 * n, first + 2 * n, first + 4 * n, lineBytes);
}

void Scaler1x1to4x4::ScaleFrame(unsigned char* dst, const unsigned char* src, int32_t dstRowBytes,
                                int32_t srcRowBytes, int32_t lineCount) const
{
    if (lineCount <= 0 || dstRowBytes <= 0)
        return;
    const ptrdiff_t d = dstRowBytes;
    for (int32_t k = 0; k < lineCount; ++k)
    {
        ScaleLine(dst + 4 * k * d, src + static_cast<ptrdiff_t>(k) * srcRowBytes, dstRowBytes);
        if (k >= 1)
            InterpolateLines(dst + (4 * k - 4) * d, dstRowBytes);
    }
    // With two source lines, row 4 is the last one scaled and rows 5 to 7 repeat it. dst must hold
    // 4·lineCount rows.
    const ptrdiff_t last = 4 * (static_cast<ptrdiff_t>(lineCount) - 1);
    for (ptrdiff_t i = 1; i <= 3; ++i)
        std::memcpy(dst + (last + i) * d, dst + last * d, static_cast<size_t>(dstRowBytes));
}
