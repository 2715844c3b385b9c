/*
 * Lists where the macroblocks of a DV stream lie in the picture, one DIF sequence per call, in
 * stream order. CreateIterator picks the class for a format, SetChannel rewinds it to the start of
 * a channel, and repeated GetDIFSequenceCoordinates calls then walk through the sequences.
 * Position lives in fChannel and the nested counters in fCounter, which carry over between calls,
 * so sequences cannot be skipped or fetched out of order. The innermost counter steps through five
 * superblock columns, so neighbours in the stream are spread over the picture.
 */
#include "MacroBlockIterator.h"

// Coordinate units by class (x, y; macroblocks per DIF sequence):
//   411: 32 pixels (x = 22 is the 16-pixel right edge), 8 lines; 135
//   422, 720p, 1080i60, 1080i50, 1080 full raster: 16 pixels, 8 (422) or 16 lines; 135
//   720 full raster: 16 pixels, 16 lines; 180
// Row 67 of the 1080 arrangements is the half-height bottom row, where x steps by 2.

using namespace MacroBlockTables;

namespace
{
constexpr int kPerSequence = 135;
constexpr int kPerSequenceFullRaster720 = 180;

void Put(DIFSequenceCoordinates& positions, int n, int x, int y)
{
    positions[n].x = int16_t(x);
    positions[n].y = int16_t(y);
}

// The relocation of the 1080-line arrangements: a virtual picture W + 10 (or 15) macroblocks wide
// whose right part fills rows 0-3, 64-66 and the half row 67.
void Relocate1080(int vx, int vy, int W, int w, int& x, int& y)
{
    if (vx < W)
    {
        x = vx;
        y = vy + 4;
    }
    else if (vy < 32)
    {
        x = (vx - W) + w * (vy / 4);
        y = vy % 4;
    }
    else if (vy <= 55)
    {
        x = (vx - W) + w * ((vy - 32) / 3);
        y = 64 + (vy - 32) % 3;
    }
    else
    {
        x = 2 * ((vx - W) + w * (vy - 56));
        y = 67;
    }
}
} // namespace

// The caller owns the returned object. A format outside the list gives null. The argument 10 or 12
// is the number of DIF sequences after which the SD counters start again.
MacroBlockIterator* MacroBlockIterator::CreateIterator(DVCProFormat format)
{
    switch (format)
    {
    case kDVCPro720p:
    case kDVCPro720pStride12:
        return new MacroBlockIterator720p;
    case kDVCPro1080i50:
        return new MacroBlockIterator1080i50;
    case kDVCPro1080i60:
        return new MacroBlockIterator1080i60;
    case kDVCPro50_525:
        return new MacroBlockIterator422(10);
    case kDVCPro50_625:
        return new MacroBlockIterator422(12);
    case kDV25_525:
        return new MacroBlockIterator411(10);
    case kDV25_625:
        return new MacroBlockIterator411(12);
    case kDVCPro720FullRaster:
        return new MacroBlockIterator720FullRaster;
    case kDVCPro1080FullRaster:
        return new MacroBlockIterator1080FullRaster;
    }
    return nullptr;
}

void MacroBlockIterator::SetChannel(int h)
{
    fChannel = h;
    for (int& c : fCounter)
        c = 0;
}

// 411 and 422 counters: 0 = a (0-4), 1 = k (0-26), 2 = sequence s.
void MacroBlockIterator::StepSDCounters(int sequences)
{
    if (++fCounter[0] == 5)
    {
        fCounter[0] = 0;
        if (++fCounter[1] == 27)
        {
            fCounter[1] = 0;
            if (++fCounter[2] == sequences)
                fCounter[2] = 0;
        }
    }
}

template <class Advance>
void MacroBlockIterator::FillSDSequence(DIFSequenceCoordinates& positions, Advance advance)
{
    for (int n = 0; n < kPerSequence; ++n)
    {
        advance();
        Put(positions, n, fX, fY);
    }
    // Repeats the last macroblock in one extra entry, so the array needs room for 136 positions,
    // not 135.
    positions[kPerSequence] = positions[kPerSequence - 1];
}

void MacroBlockIterator411::AdvanceToNextMacroblock()
{
    const int a = fCounter[0], k = fCounter[1], s = fCounter[2];
    const int j = kColumn[a];
    // The row offset puts the five macroblocks of a group into different superblock rows; the
    // modulo wraps them round the picture height.
    const int r = (s + kRowOffset[a]) % fSequences;
    if (j % 2 == 0)
    {
        // Even columns fill four full columns of six macroblocks and then a short one of three.
        fX = k / 6 + k411ColumnStart[j];
        // The three 16 x 16 right-edge macroblocks of column 4 take two rows each.
        fY = 6 * r + (j == 4 && k > 23 ? 2 * k411EvenRow[k] : k411EvenRow[k]);
    }
    else
    {
        // Odd columns begin with the short column instead: k = 0-2 gives 0, and k = 3-8 gives 1.
        fX = (k + 3) / 6 + k411ColumnStart[j];
        fY = 6 * r + k411OddRow[k];
    }
    StepSDCounters(fSequences);
}

bool MacroBlockIterator411::GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions)
{
    FillSDSequence(positions, [this] { AdvanceToNextMacroblock(); });
    return true;
}

void MacroBlockIterator422::AdvanceToNextMacroblock()
{
    const int a = fCounter[0], k = fCounter[1], s = fCounter[2];
    const int j = kColumn[a];
    const int r = (s + kRowOffset[a]) % fSequences;
    // A superblock is 9 macroblocks wide and 3 high, and k runs through it column by column.
    fX = 9 * j + k / 3;
    // The two channels' superblock rows interleave.
    fY = 3 * (fChannel + 2 * r) + k422Row[k];
    StepSDCounters(fSequences);
}

bool MacroBlockIterator422::GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions)
{
    FillSDSequence(positions, [this] { AdvanceToNextMacroblock(); });
    return true;
}

// HD counters: 0 = a (0-4), 1 = g (0-4), 2 = k (0-26 or 0-35), 3 = p (0-1).
bool MacroBlockIteratorHD60Hz::GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions)
{
    for (int n = 0; n < kPerSequence; ++n)
    {
        const int a = fCounter[0], g = fCounter[1], k = fCounter[2], p = fCounter[3];
        // Superblock rows i = 0-9 are taken in two passes, the even ones while p is 0 and the odd
        // ones while p is 1.
        const int i = p + 2 * ((kRowOffset[a] / 2 + 2 * fChannel + g) % 5);
        hijk_to_xy(fChannel, i, kColumn[a], k, fX, fY);
        Put(positions, n, fX, fY);
        // A channel has 5 x 5 x 27 x 2 = 1350 macroblocks, or ten sequences. A sequence ends in
        // the middle of a k step (135 = 5 x 25 + 10), so the counters must survive the call. After
        // the tenth the iterator moves to the next channel by itself, going from 3 back to 0.
        if (++fCounter[0] == 5)
        {
            fCounter[0] = 0;
            if (++fCounter[1] == 5)
            {
                fCounter[1] = 0;
                if (++fCounter[2] == 27)
                {
                    fCounter[2] = 0;
                    if (++fCounter[3] == 2)
                    {
                        fCounter[3] = 0;
                        fChannel = (fChannel + 1) % 4;
                    }
                }
            }
        }
    }
    positions[kPerSequence] = positions[kPerSequence - 1];
    return true;
}

void MacroBlockIterator720p::hijk_to_xy(int h, int i, int j, int k, int& x, int& y)
{
    // Two superblocks of 27 interlock in 6 columns by 9 rows. They share row 4: the even one ends
    // there with columns 0-2, and the odd one starts there with columns 3-5. Only the parity of h
    // affects x, so channels 2 and 3 use the same columns as 0 and 1.
    if (i % 2)
    {
        x = 6 * (2 * j + h % 2) + (k + 3) % 6;
        y = 9 * (i / 2) + (k + 3) / 6 + 4;
    }
    else
    {
        x = 6 * (2 * j + h % 2) + k % 6;
        y = 9 * (i / 2) + k / 6;
    }
}

void MacroBlockIterator1080i60::hijk_to_xy(int h, int i, int j, int k, int& x, int& y)
{
    const int vx = 9 * (2 * j + h % 2) + k % 9;
    // Channels 0 and 1 take the even virtual rows, 2 and 3 the odd ones.
    const int vy = 2 * (k / 9 + 3 * i) + (h / 2) % 2;
    Relocate1080(vx, vy, 80, 10, x, y);
}

// 1080i50 counters: 0 = segment j (0-10), 1 = t (0-26), 2 = call q (0-11), 3 = macroblock a.
bool MacroBlockIterator1080i50::GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions)
{
    const int h = fChannel;
    // Eleven calls of 27 segments use up the 11 x 27 = 297 combinations of j and t, so the twelfth
    // call ends the channel. For a channel other than 0 it returns false and leaves positions
    // unwritten, but has already moved on, so the next call delivers the following channel.
    if (fCounter[2] == 11)
    {
        fCounter[2] = 0;
        fChannel = h + 1;
        if (h != 0)
            return false;
        // Channel 0's twelfth sequence: row 0 and the half row 67.
        for (int t = 0; t < 27; ++t)
            for (int a = 0; a < 5; ++a)
            {
                // The 135 macroblocks split into 90 for row 0 and 45 for row 67: t = 10, a = 4
                // gives v = 118, which lands at x = 56 in row 67.
                const int v = t + 27 * a;
                if (v < 90)
                    Put(positions, 5 * t + a, v, 0);
                else
                    Put(positions, 5 * t + a, 2 * (v - 90), 67);
            }
        fCounter[0] = 0;
        fCounter[1] = 0;
        positions[kPerSequence] = positions[kPerSequence - 1];
        return true;
    }
    for (int seg = 0; seg < 27; ++seg)
    {
        const int j = fCounter[0], t = fCounter[1];
        for (int a = 0; a < 5; ++a)
        {
            const int x = 18 * kColumn[a] + 9 * (h % 2) + t % 9;
            // Regular sequences cover rows 1-66 only, which leaves rows 0 and 67 to the extra
            // sequence of channel 0.
            const int y = 1 + 6 * ((4 * h + j + kRowOffset[a]) % 11) + 2 * (t / 9) + (h / 2) % 2;
            Put(positions, 5 * seg + a, x, y);
        }
        if (++fCounter[0] == 11)
        {
            fCounter[0] = 0;
            if (++fCounter[1] == 27)
                fCounter[1] = 0;
        }
    }
    ++fCounter[2];
    positions[kPerSequence] = positions[kPerSequence - 1];
    return true;
}

// Works like the 60 Hz version with 36 macroblocks per superblock: 5 x 5 x 36 x 2 = 1800, again
// ten sequences per channel. With the repeated last entry the array needs 181 positions.
bool MacroBlockIterator720FullRaster::GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions)
{
    for (int n = 0; n < kPerSequenceFullRaster720; ++n)
    {
        const int a = fCounter[0], g = fCounter[1], k = fCounter[2], p = fCounter[3];
        const int i = p + 2 * ((kRowOffset[a] / 2 + 2 * fChannel + g) % 5);
        fX = 8 * (2 * kColumn[a] + fChannel % 2) + kFullRaster720_KtoX[p][k];
        fY = 9 * (i / 2) + kFullRaster720_KtoY[p][k];
        Put(positions, n, fX, fY);
        if (++fCounter[0] == 5)
        {
            fCounter[0] = 0;
            if (++fCounter[1] == 5)
            {
                fCounter[1] = 0;
                if (++fCounter[2] == 36)
                {
                    fCounter[2] = 0;
                    if (++fCounter[3] == 2)
                    {
                        fCounter[3] = 0;
                        fChannel = (fChannel + 1) % 4;
                    }
                }
            }
        }
    }
    positions[kPerSequenceFullRaster720] = positions[kPerSequenceFullRaster720 - 1];
    return true;
}

bool MacroBlockIterator1080FullRaster::GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions)
{
    for (int n = 0; n < kPerSequence; ++n)
    {
        const int a = fCounter[0], g = fCounter[1], k = fCounter[2], p = fCounter[3];
        const int h = fChannel;
        // The channel enters with period 4 here but with period 6 in the placement below. Channel
        // 6 therefore covers the same superblocks as channel 0 in another order, and fChannel has
        // to count on without wrapping at either number.
        const int i = p + 2 * ((kRowOffset[a] / 2 + 2 * (h % 4) + g) % 5);
        const int vx = 9 * (3 * kColumn[a] + kFullRaster1080_HtoX[h % 6]) + k % 9;
        const int vy = kFullRaster1080_HtoY[h % 6] + 6 * i + 2 * (k / 9);
        Relocate1080(vx, vy, 120, 15, fX, fY);
        Put(positions, n, fX, fY);
        if (++fCounter[0] == 5)
        {
            fCounter[0] = 0;
            if (++fCounter[1] == 5)
            {
                fCounter[1] = 0;
                if (++fCounter[2] == 27)
                {
                    fCounter[2] = 0;
                    if (++fCounter[3] == 2)
                    {
                        fCounter[3] = 0;
                        ++fChannel;
                    }
                }
            }
        }
    }
    positions[kPerSequence] = positions[kPerSequence - 1];
    return true;
}
