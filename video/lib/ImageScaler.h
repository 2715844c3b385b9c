#pragma once
// Line scalers for 8-bit 4:2:2 ('2vuy': Cb, Y0, Cr, Y1 per pixel pair) frames, in the fixed ratios
// 1:1, 2:3, 3:4, 3:2 and 4:3 in width and 1:2 and 1:4 in width and height. Every ratio has a scalar
// routine and an SSSE3 one, chosen once per process. The scalers are stateless process-wide
// singletons: any thread may use one at any time; they are never deleted.
#include <cstdint>

class ImageScaler
{
public:
    // The scaler for the ratio of the two sizes (pixels and lines), or null when none fits.
    static const ImageScaler* DemandScaler(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                           int32_t dstHeight);

    // One output line per source line, each dstRowBytes long; nothing for lineCount <= 0.
    virtual void ScaleFrame(unsigned char* dst, const unsigned char* src, int32_t dstRowBytes,
                            int32_t srcRowBytes, int32_t lineCount) const;
    // Writes exactly outputBytes (less any partial group at the end); the bytes read follow from the
    // ratio.
    virtual void ScaleLine(unsigned char* dst, const unsigned char* src, int32_t outputBytes) const = 0;

protected:
    ImageScaler() = default;
    ~ImageScaler() = default; // never deleted through the base
};

// True when the processor has SSSE3; asked once per process.
bool IsSupplementalSSE3Available();

class Scaler1to1 : public ImageScaler
{
public:
    static const ImageScaler* Instance();
    // One copy of the whole frame when both row lengths are equal.
    void ScaleFrame(unsigned char* dst, const unsigned char* src, int32_t dstRowBytes, int32_t srcRowBytes,
                    int32_t lineCount) const override;
    void ScaleLine(unsigned char* dst, const unsigned char* src, int32_t outputBytes) const override;
};

// The byte-selection tables of a vector routine: for each 16-byte output vector of a block, the
// 16-byte source windows it gathers from and, per window, which window byte feeds each operand
// (0x80: none). An output byte is avg(A, B), or avg(avg(A, B), B) where blendMask is set.
struct ScalerVectorTables
{
    static constexpr int kMaxVectors = 3;
    static constexpr int kMaxWindows = 3;
    struct alignas(16) Vector
    {
        unsigned char a[kMaxWindows][16];
        unsigned char b[kMaxWindows][16];
        unsigned char blendMask[16];
        int16_t windowStart[kMaxWindows];
        int16_t windowCount;
    };
    int32_t blockSource = 0; // source bytes per block
    int32_t blockOutput = 0; // output bytes per block (a multiple of 16)
    // A block is written while at least this many output bytes remain after it: a whole group for
    // the ratios whose groups reach into the next one (its source is then there to read).
    int32_t tailAfterBlock = 0;
    int32_t vectorCount = 0;
    Vector vectors[kMaxVectors] = {};
};

// The ratio classes: the scalar line routine (groups of kGroupSource bytes give kGroupOutput bytes),
// the vector tables built from the same taps, and the process's instance (the SSSE3 class when the
// processor has it, else the scalar one).
class Scaler2to3 : public ImageScaler
{
public:
    static constexpr int32_t kGroupSource = 8, kGroupOutput = 12;
    static const ImageScaler* Instance();
    static void ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes);
    static void BuildTables(ScalerVectorTables& tables);
};

class Scaler3to4 : public ImageScaler
{
public:
    static constexpr int32_t kGroupSource = 12, kGroupOutput = 16;
    static const ImageScaler* Instance();
    static void ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes);
    static void BuildTables(ScalerVectorTables& tables);
};

class Scaler3to2 : public ImageScaler
{
public:
    static constexpr int32_t kGroupSource = 12, kGroupOutput = 8;
    static const ImageScaler* Instance();
    static void ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes);
    static void BuildTables(ScalerVectorTables& tables);
};

class Scaler4to3 : public ImageScaler
{
public:
    static constexpr int32_t kGroupSource = 16, kGroupOutput = 12;
    static const ImageScaler* Instance();
    static void ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes);
    static void BuildTables(ScalerVectorTables& tables);
};

// Width and height 2:1: output line 2k from source line k, the odd lines between interpolated, the
// last output line a copy of the one before it.
class Scaler1x1to2x2 : public ImageScaler
{
public:
    static constexpr int32_t kGroupSource = 8, kGroupOutput = 16;
    static const ImageScaler* Instance();
    static void ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes);
    static void BuildTables(ScalerVectorTables& tables);
    // dstRowBytes is both the scaled line length and the distance between output rows.
    void ScaleFrame(unsigned char* dst, const unsigned char* src, int32_t dstRowBytes, int32_t srcRowBytes,
                    int32_t lineCount) const override;
    // The middle of three lines from `first` on becomes the rounded mean of the other two.
    static void InterpolateLine(unsigned char* first, int32_t lineBytes);
};

// Width and height 4:1: output line 4k from source line k, the three lines between interpolated,
// the last three output lines copies of line 4 x (lineCount - 1).
class Scaler1x1to4x4 : public ImageScaler
{
public:
    static constexpr int32_t kGroupSource = 8, kGroupOutput = 32;
    static const ImageScaler* Instance();
    static void ScaleLineScalar(unsigned char* dst, const unsigned char* src, int32_t outputBytes);
    static void BuildTables(ScalerVectorTables& tables);
    void ScaleFrame(unsigned char* dst, const unsigned char* src, int32_t dstRowBytes, int32_t srcRowBytes,
                    int32_t lineCount) const override;
    // Of five lines from `first` on, with lines 0 and 4 scaled: line 2, then lines 1 and 3.
    static void InterpolateLines(unsigned char* first, int32_t lineBytes);
};

// The scalar variant of a ratio.
template <class Ratio> class ScalarScalerOf final : public Ratio
{
public:
    void ScaleLine(unsigned char* dst, const unsigned char* src, int32_t outputBytes) const override
    {
        Ratio::ScaleLineScalar(dst, src, outputBytes);
    }
};

// The SSSE3 variant of a ratio: whole vector blocks, then the scalar routine for the rest of the line
// (so the edge rule of the last group is always the scalar one). Without SSSE3 in the processor (or
// the build) only the scalar routine runs.
// The blocks of one line; returns the output bytes written (whole blocks).
int32_t ScaleBlocksSSSE3(const ScalerVectorTables& tables, unsigned char* dst, const unsigned char* src,
                         int32_t outputBytes);
template <class Ratio> class SSSE3ScalerOf final : public Ratio
{
public:
    SSSE3ScalerOf() : fBlocks(IsSupplementalSSE3Available()) { Ratio::BuildTables(fTables); }
    void ScaleLine(unsigned char* dst, const unsigned char* src, int32_t outputBytes) const override
    {
        const int32_t done = fBlocks ? ScaleBlocksSSSE3(fTables, dst, src, outputBytes) : 0;
        const int32_t read = done / fTables.blockOutput * fTables.blockSource;
        Ratio::ScaleLineScalar(dst + done, src + read, outputBytes - done);
    }

private:
    ScalerVectorTables fTables;
    bool fBlocks; // the processor has SSSE3
};

using ScalarScaler2to3 = ScalarScalerOf<Scaler2to3>;
using ScalarScaler3to4 = ScalarScalerOf<Scaler3to4>;
using ScalarScaler3to2 = ScalarScalerOf<Scaler3to2>;
using ScalarScaler4to3 = ScalarScalerOf<Scaler4to3>;
using ScalarScaler1x1to2x2 = ScalarScalerOf<Scaler1x1to2x2>;
using ScalarScaler1x1to4x4 = ScalarScalerOf<Scaler1x1to4x4>;
using SSSE3Scaler2to3 = SSSE3ScalerOf<Scaler2to3>;
using SSSE3Scaler3to4 = SSSE3ScalerOf<Scaler3to4>;
using SSSE3Scaler3to2 = SSSE3ScalerOf<Scaler3to2>;
using SSSE3Scaler4to3 = SSSE3ScalerOf<Scaler4to3>;
using SSSE3Scaler1x1to2x2 = SSSE3ScalerOf<Scaler1x1to2x2>;
using SSSE3Scaler1x1to4x4 = SSSE3ScalerOf<Scaler1x1to4x4>;
