// The DIF macroblock iterators: their constants, where macroblocks land and that a frame covers its
// picture exactly once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CodecLib/MacroBlockIterator.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace macroblockiteratortest
{
using namespace MacroBlockTables;

namespace
{
// Taking the array by reference keeps its length, so a comparison catches a missing or extra entry
// as well as a wrong value, and a failure prints the whole table.
template <typename T, size_t N> std::vector<int> V(const T (&a)[N])
{
    return std::vector<int>(a, a + N);
}
} // namespace

TEST(MacroBlockIterator, ConstantsAreThePublishedOnes)
{
    EXPECT_EQ(V(kColumn), (std::vector<int>{2, 1, 3, 0, 4}));
    EXPECT_EQ(V(kRowOffset), (std::vector<int>{2, 6, 8, 0, 4}));
    EXPECT_EQ(V(k411ColumnStart), (std::vector<int>{0, 4, 9, 13, 18}));
    // Both 4:1:1 tables walk six rows down and then up again. This one has four full columns and
    // then rows 0 to 2; the odd one starts with rows 3 to 5 and then has four full columns, 27
    // entries each.
    EXPECT_EQ(V(k411EvenRow), (std::vector<int>{0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1,
                                                2, 3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1, 2}));
    EXPECT_EQ(V(k411OddRow), (std::vector<int>{3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4,
                                               5, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(V(k422Row), (std::vector<int>{0, 1, 2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1,
                                            2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1, 2}));
    // The two 720 patterns together fill a block 8 wide and 9 high: 2 x 36 = 72 places. They share
    // row 4, where the first takes x = 0, 1, 2 and 6 and the second 3, 4, 5 and 7.
    EXPECT_EQ(V(kFullRaster720_KtoX[0]),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5,
                                0, 1, 2, 3, 4, 5, 0, 1, 2, 6, 7, 6, 7, 6, 7, 6, 7, 6}));
    EXPECT_EQ(V(kFullRaster720_KtoY[0]),
              (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                3, 3, 3, 3, 3, 3, 4, 4, 4, 0, 0, 1, 1, 2, 2, 3, 3, 4}));
    EXPECT_EQ(V(kFullRaster720_KtoX[1]),
              (std::vector<int>{3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2,
                                3, 4, 5, 0, 1, 2, 3, 4, 5, 7, 6, 7, 6, 7, 6, 7, 6, 7}));
    EXPECT_EQ(V(kFullRaster720_KtoY[1]),
              (std::vector<int>{4, 4, 4, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7, 7, 7,
                                7, 7, 7, 8, 8, 8, 8, 8, 8, 4, 5, 5, 6, 6, 7, 7, 8, 8}));
    EXPECT_EQ(V(kFullRaster1080_HtoX), (std::vector<int>{0, 1, 0, 1, 2, 2}));
    EXPECT_EQ(V(kFullRaster1080_HtoY), (std::vector<int>{0, 0, 1, 1, 0, 1}));
}

TEST(MacroBlockIterator, CreatesTheIteratorOfEachFormat)
{
    // Values 0 to 9 must each give an iterator, and the values just outside that range must give
    // null.
    for (int f = 0; f < 10; ++f)
    {
        std::unique_ptr<MacroBlockIterator> it(MacroBlockIterator::CreateIterator(DVCProFormat(f)));
        EXPECT_NE(it, nullptr) << "format " << f;
    }
    EXPECT_EQ(MacroBlockIterator::CreateIterator(DVCProFormat(10)), nullptr);
    EXPECT_EQ(MacroBlockIterator::CreateIterator(DVCProFormat(-1)), nullptr);
}

// Over one frame every picture position is produced exactly once, and every call repeats its last
// entry after it.
TEST(MacroBlockIterator, EveryFrameCoversItsPictureOnce)
{
    struct Case
    {
        DVCProFormat format;
        int channels, calls, perCall;
        int width, rows; // in units; a half row 67 counts at x steps of 2
        bool is411;
    };
    // The counts can be checked by hand. For kDV25_525, 22 columns of 60 rows and 30 edge
    // macroblocks make 1350, which is 10 calls of 135. For kDVCPro1080i50, 90 x 68 less half a row
    // of 45 is 6075, or 45 calls, so three of its 48 calls produce nothing.
    const Case cases[] = {
        {kDV25_525, 1, 10, 135, 23, 60, true},
        {kDV25_625, 1, 12, 135, 23, 72, true},
        {kDVCPro50_525, 2, 10, 135, 45, 60, false},
        {kDVCPro50_625, 2, 12, 135, 45, 72, false},
        {kDVCPro720p, 2, 10, 135, 60, 45, false},
        {kDVCPro1080i60, 4, 10, 135, 80, 68, false},
        {kDVCPro1080i50, 4, 12, 135, 90, 68, false},
        {kDVCPro720FullRaster, 2, 10, 180, 80, 45, false},
        {kDVCPro1080FullRaster, 6, 10, 135, 120, 68, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("format " + std::to_string(c.format));
        std::unique_ptr<MacroBlockIterator> it(MacroBlockIterator::CreateIterator(c.format));
        std::vector<int> hits(size_t(c.width * c.rows), 0);
        int total = 0;
        for (int h = 0; h < c.channels; ++h)
        {
            it->SetChannel(h);
            for (int call = 0; call < c.calls; ++call)
            {
                DIFSequenceCoordinates pos;
                // The coordinates are reset before each call so that a call returning false can be
                // shown to have written nothing.
                for (auto& p : pos)
                    p = {-1, -1};
                if (!it->GetDIFSequenceCoordinates(pos))
                {
                    EXPECT_EQ(c.format, kDVCPro1080i50);
                    EXPECT_EQ(pos[0].x, -1) << "nothing written";
                    continue;
                }
                // The repeated entry sits one past the last real one, so the coordinate array
                // needs room for at least 181 entries with the 180-macroblock format.
                EXPECT_EQ(pos[c.perCall].x, pos[c.perCall - 1].x);
                EXPECT_EQ(pos[c.perCall].y, pos[c.perCall - 1].y);
                for (int n = 0; n < c.perCall; ++n)
                {
                    const int x = pos[n].x, y = pos[n].y;
                    // This has to be an ASSERT: the position indexes hits on the next line, and a
                    // bad one would write outside the vector.
                    ASSERT_TRUE(x >= 0 && x < c.width && y >= 0 && y < c.rows) << x << "," << y;
                    ++hits[size_t(y * c.width + x)];
                    ++total;
                }
            }
        }
        // The expected set: 4:1:1 right-edge macroblocks (x = 22) are 16 x 16, on even rows of their
        // superblock pairs; the 1080 half row 67 has macroblocks at even x.
        int expected = 0;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.width; ++x)
            {
                bool present = true;
                if (c.is411 && x == 22)
                    present = y % 2 == 0;
                if (y == 67 && c.rows == 68)
                    present = x % 2 == 0;
                expected += present;
                // Checking each place finds both gaps and duplicates, which could cancel out in
                // the total alone.
                EXPECT_EQ(hits[size_t(y * c.width + x)], present ? 1 : 0) << "at " << x << "," << y;
            }
        EXPECT_EQ(total, expected);
    }
}

TEST(MacroBlockIterator, FirstMacroblocksOf411AndRightEdge)
{
    std::unique_ptr<MacroBlockIterator> it(MacroBlockIterator::CreateIterator(kDV25_525));
    DIFSequenceCoordinates pos;
    ASSERT_TRUE(it->GetDIFSequenceCoordinates(pos));
    // This follows from the tables above: kColumn[0] is 2 and k411ColumnStart[2] is 9, while
    // kRowOffset[0] is 2 and superblocks are six rows high, which gives row 12.
    EXPECT_EQ(pos[0].x, 9);
    EXPECT_EQ(pos[0].y, 12);
    // Column 4 is the fifth macroblock of each segment; its last three (k = 24-26) are the right edge.
    for (int k = 24; k < 27; ++k)
    {
        EXPECT_EQ(pos[5 * k + 4].x, 22);
        EXPECT_EQ(pos[5 * k + 4].y, 6 * 4 + 2 * (k - 24)) << "row 6r, 6r + 2, 6r + 4 of superblock row 4";
    }
}

TEST(MacroBlockIterator, SetChannelRestartsTheTraversal)
{
    for (const DVCProFormat f :
         {kDV25_625, kDVCPro50_525, kDVCPro720p, kDVCPro1080i50, kDVCPro1080FullRaster})
    {
        SCOPED_TRACE("format " + std::to_string(f));
        std::unique_ptr<MacroBlockIterator> used(MacroBlockIterator::CreateIterator(f));
        std::unique_ptr<MacroBlockIterator> fresh(MacroBlockIterator::CreateIterator(f));
        DIFSequenceCoordinates a, b;
        // One iterator is moved two calls into channel 0 before the switch, the other starts on
        // channel 1 directly. Any position left over from channel 0 would make the two differ.
        used->SetChannel(0);
        used->GetDIFSequenceCoordinates(a);
        used->GetDIFSequenceCoordinates(a);
        used->SetChannel(1);
        fresh->SetChannel(1);
        for (int call = 0; call < 3; ++call)
        {
            used->GetDIFSequenceCoordinates(a);
            fresh->GetDIFSequenceCoordinates(b);
            // 135 entries are one full call for each format in this list; the format with 180 per
            // call is not among them.
            for (int n = 0; n < 135; ++n)
                ASSERT_TRUE(a[n].x == b[n].x && a[n].y == b[n].y) << "call " << call << " entry " << n;
        }
    }
}

TEST(MacroBlockIterator, TwelfthCallOf1080i50)
{
    // Eleven calls on each of four channels and a twelfth on channel 0 make the 45 calls that this
    // picture needs.
    std::unique_ptr<MacroBlockIterator> it(MacroBlockIterator::CreateIterator(kDVCPro1080i50));
    DIFSequenceCoordinates pos;
    for (int h = 0; h < 4; ++h)
    {
        it->SetChannel(h);
        for (int call = 0; call < 11; ++call)
            ASSERT_TRUE(it->GetDIFSequenceCoordinates(pos));
        // Marks the first entry, which the earlier calls have filled, so that a refused twelfth
        // call can be told from one that wrote.
        pos[0] = {-1, -1};
        const bool last = it->GetDIFSequenceCoordinates(pos);
        EXPECT_EQ(last, h == 0) << "channel " << h;
        if (h == 0)
        {
            // The single extra call reaches from the top row to the half row 67 at the bottom.
            EXPECT_EQ(pos[0].y, 0);
            EXPECT_EQ(pos[134].y, 67);
        }
        else
            EXPECT_EQ(pos[0].x, -1);
    }
}
} // namespace macroblockiteratortest
