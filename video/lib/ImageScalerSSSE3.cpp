// The vector blocks of the line scalers: built with SSSE3 for its byte shuffle; used only when the
// processor has it (IsSupplementalSSE3Available).
#include "lib/ImageScaler.h"

#if defined(__SSSE3__)
#include <tmmintrin.h>

namespace
{
// One operand of 16 output bytes: each window's bytes picked by its table, the rest zero.
inline __m128i Gather(const unsigned char* src, const ScalerVectorTables::Vector& vec,
                      const unsigned char (&table)[ScalerVectorTables::kMaxWindows][16])
{
    __m128i r = _mm_setzero_si128();
    for (int w = 0; w < vec.windowCount; ++w)
    {
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + vec.windowStart[w]));
        r = _mm_or_si128(
            r, _mm_shuffle_epi8(window, _mm_load_si128(reinterpret_cast<const __m128i*>(table[w]))));
    }
    return r;
}
} // namespace

int32_t ScaleBlocksSSSE3(const ScalerVectorTables& t, unsigned char* dst, const unsigned char* src,
                         int32_t outputBytes)
{
    int32_t done = 0;
    for (; outputBytes - done - t.blockOutput >= t.tailAfterBlock && outputBytes - done >= t.blockOutput;
         done += t.blockOutput, src += t.blockSource)
        for (int v = 0; v < t.vectorCount; ++v)
        {
            const ScalerVectorTables::Vector& vec = t.vectors[v];
            const __m128i a = Gather(src, vec, vec.a);
            const __m128i b = Gather(src, vec, vec.b);
            const __m128i mean = _mm_avg_epu8(a, b);
            const __m128i blend = _mm_avg_epu8(mean, b);
            const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(vec.blendMask));
            const __m128i out = _mm_or_si128(_mm_and_si128(mask, blend), _mm_andnot_si128(mask, mean));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + done + 16 * v), out);
        }
    return done;
}
#else
// Built without SSSE3: no blocks; the scalar routine writes the whole line.
int32_t ScaleBlocksSSSE3(const ScalerVectorTables&, unsigned char*, const unsigned char*, int32_t)
{
    return 0;
}
#endif
