#pragma once
// A small DV encoder for the tests only: makes standard-definition DV frames (4:1:1 at 25 Mbit/s,
// 4:2:2 at 50 Mbit/s) from a known picture, so that the decoder can be checked against what went in.
#include <cstdint>
#include <vector>

#include "CodecLib/DVCProFormat.h"

struct TestPicture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, cb, cr; // 4:4:4, studio levels
};

// A smooth picture with gradients, a soft disc and some texture; `detail` adds fine texture that
// makes blocks spill over their areas.
TestPicture MakeTestPicture(int width, int height, bool detail = false);

struct DVEncodeOptions
{
    bool use248 = false; // every block in the 2-4-8 DCT mode
};

struct DVEncodeStats
{
    int overflowingBlocks = 0; // blocks whose codes went past their own area
    int segmentWideBlocks = 0; // blocks that needed other macroblocks' free space
    int lowestQuantization = 15;
};

std::vector<uint8_t> EncodeDVFrame(DVCProFormat format, const TestPicture& picture,
                                   const DVEncodeOptions& options, DVEncodeStats* stats = nullptr);
