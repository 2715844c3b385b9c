/*
 * Derives the encoder's code words, bit counts and DCT weights from a list of run/amplitude/length
 * rows and a few cosines. One build step numbers the rows in place, the next spreads the code
 * words into a directly indexed table, a third turns the lengths into costs for every amplitude
 * and zero run, and the last computes the weights. The computed values stay zero until
 * DVBuildEncoderTables has run, so it has to come before any read of them. The maximum runs,
 * quantiser shifts and search limits are constants and need no build.
 */
#include "DVEncoderTables.h"

#include <cmath>
#include <mutex>

#include "DVTables.h"

// The order of the rows is part of the data: BuildCodes numbers them from top to bottom, so moving
// a row changes code words. Lengths must not fall and may rise by only one from row to row, since
// a rise shifts the running code by a single bit.
DVCodeRow kCodes[kDVCodeRows] = {
    {0, 1, 3, 0},   {0, 2, 4, 0},   {-1, 0, 4, 0},  {1, 1, 5, 0},   {0, 3, 5, 0},   {0, 4, 5, 0},
    {2, 1, 6, 0},   {1, 2, 6, 0},   {0, 5, 6, 0},   {0, 6, 6, 0},   {3, 1, 7, 0},   {4, 1, 7, 0},
    {0, 7, 7, 0},   {0, 8, 7, 0},   {5, 1, 8, 0},   {6, 1, 8, 0},   {2, 2, 8, 0},   {1, 3, 8, 0},
    {1, 4, 8, 0},   {0, 9, 8, 0},   {0, 10, 8, 0},  {0, 11, 8, 0},  {7, 1, 9, 0},   {8, 1, 9, 0},
    {9, 1, 9, 0},   {10, 1, 9, 0},  {3, 2, 9, 0},   {4, 2, 9, 0},   {2, 3, 9, 0},   {1, 5, 9, 0},
    {1, 6, 9, 0},   {1, 7, 9, 0},   {0, 12, 9, 0},  {0, 13, 9, 0},  {0, 14, 9, 0},  {0, 15, 9, 0},
    {0, 16, 9, 0},  {0, 17, 9, 0},  {11, 1, 10, 0}, {12, 1, 10, 0}, {13, 1, 10, 0}, {14, 1, 10, 0},
    {5, 2, 10, 0},  {6, 2, 10, 0},  {3, 3, 10, 0},  {4, 3, 10, 0},  {2, 4, 10, 0},  {2, 5, 10, 0},
    {1, 8, 10, 0},  {0, 18, 10, 0}, {0, 19, 10, 0}, {0, 20, 10, 0}, {0, 21, 10, 0}, {0, 22, 10, 0},
    {5, 3, 11, 0},  {3, 4, 11, 0},  {3, 5, 11, 0},  {2, 6, 11, 0},  {1, 9, 11, 0},  {1, 10, 11, 0},
    {1, 11, 11, 0}, {0, 0, 11, 0},  {1, 0, 11, 0},  {6, 3, 12, 0},  {4, 4, 12, 0},  {3, 6, 12, 0},
    {1, 12, 12, 0}, {1, 13, 12, 0}, {1, 14, 12, 0}, {2, 0, 12, 0},  {3, 0, 12, 0},  {4, 0, 12, 0},
    {5, 0, 12, 0},  {7, 2, 13, 0},  {8, 2, 13, 0},  {9, 2, 13, 0},  {10, 2, 13, 0}, {7, 3, 13, 0},
    {8, 3, 13, 0},  {4, 5, 13, 0},  {3, 7, 13, 0},  {2, 7, 13, 0},  {2, 8, 13, 0},  {2, 9, 13, 0},
    {2, 10, 13, 0}, {2, 11, 13, 0}, {1, 15, 13, 0}, {1, 16, 13, 0}, {1, 17, 13, 0},
};

namespace
{
// Mirrors the rows of kCodes and has to change with them: amplitude 3 has rows up to run 8, which
// gives 9. From amplitude 18 on only run 0 has a direct code, hence 1.
constexpr uint8_t MaxRun(int a)
{
    return a == 0    ? 6
           : a == 1  ? 15
           : a == 2  ? 11
           : a == 3  ? 9
           : a <= 5  ? 5
           : a <= 7  ? 4
           : a <= 11 ? 3
           : a <= 17 ? 2
                     : 1;
}

double Cm(int m)
{
    return std::cos(m * M_PI / 16.0);
}
} // namespace

const uint8_t kMaxRunForAmpInTable[256] = {
#define R16(b)                                                                                               \
    MaxRun(b), MaxRun(b + 1), MaxRun(b + 2), MaxRun(b + 3), MaxRun(b + 4), MaxRun(b + 5), MaxRun(b + 6),     \
        MaxRun(b + 7), MaxRun(b + 8), MaxRun(b + 9), MaxRun(b + 10), MaxRun(b + 11), MaxRun(b + 12),         \
        MaxRun(b + 13), MaxRun(b + 14), MaxRun(b + 15)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
};

uint32_t kCodeAndLengthTable[kCodeAndLengthTableSize];
uint8_t kAllCodeLengths[256 * 64];

double kWeights1D[8];
uint16_t kWeights88[64];
uint16_t kWeights248[64];

// Shifts do not fall towards higher areas or classes and do not rise with QNO. QNO 0 with class 3
// shifts the last area by 5, a division by 32.
const uint8_t kQuantStepTable[16][4][4] = {
    {{1, 2, 2, 3}, {2, 3, 3, 4}, {3, 3, 4, 4}, {4, 4, 5, 5}},
    {{1, 2, 2, 3}, {2, 2, 3, 3}, {3, 3, 4, 4}, {3, 4, 4, 5}},
    {{1, 1, 2, 2}, {2, 2, 3, 3}, {2, 3, 3, 4}, {3, 4, 4, 5}},
    {{1, 1, 2, 2}, {1, 2, 2, 3}, {2, 3, 3, 4}, {3, 3, 4, 4}},
    {{0, 1, 1, 2}, {1, 2, 2, 3}, {2, 2, 3, 3}, {3, 3, 4, 4}},
    {{0, 1, 1, 2}, {1, 1, 2, 2}, {2, 2, 3, 3}, {2, 3, 3, 4}},
    {{0, 0, 1, 1}, {1, 1, 2, 2}, {1, 2, 2, 3}, {2, 3, 3, 4}},
    {{0, 0, 1, 1}, {0, 1, 1, 2}, {1, 2, 2, 3}, {2, 2, 3, 3}},
    {{0, 0, 0, 1}, {0, 1, 1, 2}, {1, 1, 2, 2}, {2, 2, 3, 3}},
    {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 2, 2}, {1, 2, 2, 3}},
    {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 2}, {1, 2, 2, 3}},
    {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 1, 2}, {1, 1, 2, 2}},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 2, 2}},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 2}},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}},
};

const int kCloseEnough[16] = {999, 999, 575, 525, 500, 400, 240, 240, 240, 240, 240, 240, 200, 200, 200, 200};

namespace
{
void BuildCodes()
{
    uint32_t v = 0;
    int previous = 3;
    for (DVCodeRow& row : kCodes)
    {
        // The first row gets 000 and its sign also takes 001, so the count goes on at 2 and the
        // first 4-bit row gets 2 x 2 = 4, or 0100. The end of block follows at 6, the value
        // kEndOfBlockWord repeats.
        const uint32_t code = row.length == previous ? v : v * 2;
        row.code = uint16_t(code);
        // A row with an amplitude uses up two code words, which differ in the sign bit at the end;
        // the end of block and the zero runs use one.
        v = code + 1 + (row.amplitude != 0 ? 1 : 0);
        previous = row.length;
    }
}

// Copies the code words, so BuildCodes has to come first. Entries without a code stay 0, which no
// real entry can be because its length is at least 3. Amplitude 23 becomes 0xFE2E with length 16.
void BuildCodeAndLengthTable()
{
    for (uint32_t& e : kCodeAndLengthTable)
        e = 0;
    for (const DVCodeRow& row : kCodes)
        if (row.run >= 0)
            kCodeAndLengthTable[CodeIndex(row.run, row.amplitude)] = uint32_t(row.length) << 16 | row.code;
    // Amplitudes beyond the table: seven 1 bits, the amplitude in 8 bits, the sign.
    for (int a = 23; a < 256; ++a)
        kCodeAndLengthTable[CodeIndex(0, a)] = 16u << 16 | (0xFE00u | uint32_t(a) << 1);
    // Longer runs of zeros: six 1 bits, a 0 and the number of zeros in 6 bits.
    for (int run = 6; run <= 14; ++run)
        kCodeAndLengthTable[CodeIndex(run, 0)] = 13u << 16 | (0x1F80u | uint32_t(run + 1));
}

// The order of the passes matters: direct codes first, then the fixed-length forms, then sums that
// read both. The later passes fill only entries that are still 0.
void BuildAllCodeLengths()
{
    for (uint8_t& e : kAllCodeLengths)
        e = 0;
    kAllCodeLengths[0] = 4;
    for (const DVCodeRow& row : kCodes)
        if (row.run >= 0)
            kAllCodeLengths[row.amplitude * 64 + row.run + 1] = uint8_t(row.length);
    // Rows exist for one to six zeros; 7 to 63 zeros take the 13-bit form.
    for (int d = 1; d < 64; ++d)
        if (!kAllCodeLengths[d])
            kAllCodeLengths[d] = 13;
    for (int a = 1; a < 256; ++a)
    {
        if (!kAllCodeLengths[a * 64 + 1])
            kAllCodeLengths[a * 64 + 1] = 16;
        // Without a single code, the cost is that of d - 1 zeros plus that of the amplitude alone.
        // Amplitude 18 after two zeros (d = 3) costs 10 + 11 = 21 bits. The largest sum, 16 + 13 =
        // 29, fits the byte.
        for (int d = 2; d < 64; ++d)
            if (!kAllCodeLengths[a * 64 + d])
                kAllCodeLengths[a * 64 + d] = uint8_t(kAllCodeLengths[a * 64 + 1] + kAllCodeLengths[d - 1]);
    }
}

void BuildWeights()
{
    const double w[8] = {1.0,
                         Cm(4) / (4.0 * Cm(7) * Cm(2)),
                         Cm(4) / (2.0 * Cm(6)),
                         1.0 / (2.0 * Cm(5)),
                         7.0 / 8.0,
                         Cm(4) / Cm(3),
                         Cm(4) / Cm(2),
                         Cm(4) / Cm(1)};
    for (int k = 0; k < 8; ++k)
        kWeights1D[k] = w[k];
    for (int i = 0; i < 64; ++i)
    {
        const int p88 = kInverseZigZag[0][i], p248 = kInverseZigZag[1][i];
        const double w88 = std::floor(65536.0 * kWeights1D[p88 % 8] * kWeights1D[p88 / 8] + 0.5);
        // In 2-4-8 mode rows 0-3 hold the sums of line pairs and rows 4-7 the differences, each
        // with four vertical frequencies, so row r takes the weight of 2 x (r mod 4).
        const double w248 = std::floor(65536.0 * kWeights1D[p248 % 8] * kWeights1D[2 * (p248 / 8 % 4)] + 0.5);
        kWeights88[i] = i == 0 ? 0 : uint16_t(w88 > 65535 ? 65535 : w88);
        // The limit matters at natural position 32, the first difference coefficient: its weight
        // is 1.0, and 65536 would wrap to 0 in 16 bits.
        kWeights248[i] = i == 0 ? 0 : uint16_t(w248 > 65535 ? 65535 : w248);
    }
}

std::once_flag gEncoderTablesOnce;
} // namespace

void DVBuildEncoderTables()
{
    // Concurrent callers wait here until the build is complete, so a return means full tables.
    std::call_once(gEncoderTablesOnce,
                   []
                   {
                       BuildCodes();
                       BuildCodeAndLengthTable();
                       BuildAllCodeLengths();
                       BuildWeights();
                   });
}
