#pragma once
// Pixel moves between the video library's layouts: the DV decoder's per-macroblock stores (decoded
// 16-bit samples, level - 128, to '2vuy' or 32-bit BGRA), the packing of the decoder's 16-bit
// intermediate picture into 'v210', and whole '2vuy' and 'v210' pictures to BGRA. The arithmetic is
// exact 16-bit fixed point: hi(a, b) is the upper half of the 32-bit product.
#include <cstdint>

enum ColorSpace : int
{
    kBT601 = 0,
    kBT709 = 1,
};

// Studio-range YCbCr to full-range RGB. Luma / 16384 and chroma / 8192 for the decoder stores and
// the '2vuy' converter; all / 8192 for the 'v210' converter.
inline constexpr int16_t kYToRGB601v = 19077, kCrToR601v = 13075, kCbToG601v = -3208, kCrToG601v = -6659,
                         kCbToB601v = 16525;
inline constexpr int16_t kYToRGB709v = 19077, kCrToR709v = 14686, kCbToG709v = -1746, kCrToG709v = -4365,
                         kCbToB709v = 17305;

// The picture converters' coefficients by colour space.
template <ColorSpace space> struct Constants;
template <> struct Constants<kBT601>
{
    static constexpr int16_t kYToRGBv = 19077, kCToRv = 13075, kCbToGv = -3208, kCrToGv = -6659,
                             kCToBv = 16525;
    static constexpr int16_t kYv210 = 9539;
    // RGB to studio-range YCbCr (x 65536): luma multipliers, and chroma ones as (Cb, Cr) pairs.
    static constexpr uint16_t kRToYv = 16829, kGToYv = 33039, kBToYv = 6416;
    static constexpr int16_t kRToCbCrv[2] = {-9713, 28784}, kGToCbCrv[2] = {-19069, -24102},
                             kBToCbCrv[2] = {28784, -4680};
};
template <> struct Constants<kBT709>
{
    static constexpr int16_t kYToRGBv = 19077, kCToRv = 14686, kCbToGv = -1746, kCrToGv = -4365,
                             kCToBv = 17305;
    static constexpr int16_t kYv210 = 9539;
    static constexpr uint16_t kRToYv = 11966, kGToYv = 40254, kBToYv = 4064;
    static constexpr int16_t kRToCbCrv[2] = {-6595, 28784}, kGToCbCrv[2] = {-22188, -26144},
                             kBToCbCrv[2] = {28784, -2638};
};

// One 4:1:1 macroblock (blocks 0-3 luma, 4 Cr, 5 Cb; 64 samples each) to '2vuy'. N = 1 stores all
// 8 lines, N = 2 lines 0, 2, 4, 6 on consecutive rows. Chroma goes to the first pixel pair of every
// four; the second pair gets 0 (the decoder completes it). A right-edge (16 x 16) macroblock puts
// blocks 2 and 3 below blocks 0 and 1.
template <int N>
void Store411_2vuy(const short* macroblock, unsigned char* destination, int rowBytes, bool rightEdge);

// Decoder stores to BGRA (BT.601 for SD, BT.709 for HD).
template <int N>
void Convert411_YCbCrtoRGB(const short* macroblock, unsigned char* destination, int rowBytes, bool rightEdge);
// 4:2:2: luma blocks 0 and 2, Cr 4, Cb 5; 16 pixels per line.
template <int N>
void Convert422_YCbCrtoRGB(const short* macroblock, unsigned char* destination, int rowBytes);
// HD macroblock half: half 0 = luma 0 and 1, Cr 4, Cb 6; half 1 = luma 2 and 3, Cr 5, Cb 7.
template <int N>
void Convert16x8_YCbCrtoRGB(const short* macroblock, unsigned char* destination, int rowBytes, int half);

// One picture line of the 16-bit intermediate (a luma row, a chroma row of Cb, Cr pairs; the 10-bit
// code in the low 10 bits) to 'v210'. Writes whole groups of 24 pixels and reads as many values.
void Convert16BitTov210Row(const short* lumaRow, const short* chromaRow, unsigned int* destination,
                           int width);

// Whole pictures to BGRA; height is the number of destination rows, every other source line when
// asked. '2vuy' writes whole groups of 8 pixels per row, 'v210' whole groups of 12.
void Convertv210ToBGRA8(ColorSpace space, const unsigned char* source, unsigned char* destination,
                        int destinationRowBytes, int width, int height, bool everyOtherLine);
void Convert2vuyToBGRA8(ColorSpace space, const unsigned char* source, unsigned char* destination,
                        int destinationRowBytes, int width, int height, bool everyOtherLine);

// Whole BGRA pictures to the hardware's 4:2:2 layouts (chroma from the even pixel of each pair). A
// negative source row-bytes value addresses a bottom-up picture by its last row. 'v210' rows are
// written in whole units of 24 pixels (the padding beyond the width gets copies of the last pixel),
// never beyond V210RowBytes(width); nothing is read beyond a source row's width.
void ConvertBGRA8to2vuy(ColorSpace space, const uint8_t* source, int sourceRowBytes, uint8_t* destination,
                        int width, int height);
void ConvertBGRA8tov210(ColorSpace space, const uint8_t* source, int sourceRowBytes, uint8_t* destination,
                        int width, int height);
void ConvertBGRA8tov210Row(ColorSpace space, const uint8_t* sourceRow, uint8_t* destinationRow, int width);

// The high-definition compressor's block fetchers: 16 x 8 pixels into luma blocks 2 half and
// 2 half + 1 (pixels 0-7 and 8-15), Cr block 4 + half and Cb block 6 + half of a 512-sample
// macroblock, as 8-bit units centred on zero (BGRA, Rec. 709, chroma from the even pixel of each
// pair) or 10-bit codes less 512 ('v210'). `prefetch`, when not null, names the rows of the next
// half macroblock. For 'v210', `group` addresses the 8-byte unit holding the first pixel x (byte
// 8 * (x / 3) of its row) and phase = x % 3; x is even.
void Convert16x8_RGBtoYCbCr(const uint8_t* source, int sourceRowBytes, int16_t* macroblock, int half,
                            const uint8_t** prefetch);
void Fetch16x8_v210(const uint8_t* group, int phase, int sourceRowBytes, int16_t* macroblock, int half);

// out[i] = in[order[i]] in the 8-8 and the 2-4-8 zig-zag orders.
void ZigZag(const short* in, short* out);
void ZigZag248(const short* in, short* out);

// Bytes of one 'v210' row of the given width.
inline int V210RowBytes(int width)
{
    return (width + 47) / 48 * 128;
}
