// The image decompressor's own arithmetic: the step code between successive frame times and the
// sizes of full-raster sources and half-width rasters.
#include <gtest/gtest.h>

#include <string>

#include "OrvoVOut/OrvoCodec.h"
#include "OrvoVOut/OrvoVDig.h"

using vdig::Code;

// At 29.97 (scale 2997, 100 a frame): one frame on is 1, the same frame 0, one back 2, anything
// further a jump, as is the first frame.
TEST(OrvoCodecSteps, SuccessiveFrameTimesGiveTheirStepCodes)
{
    OrvoCodec codec;
    struct Step
    {
        const char* what;
        int64_t value;
        TimeScale scale;
        int code;
    };
    const Step steps[] = {
        {"the first frame", 1000, 2997, OrvoCodec::kJump},
        {"one frame on", 1100, 2997, OrvoCodec::kOneForward},
        {"the same frame", 1100, 2997, OrvoCodec::kSameFrame},
        {"one frame back", 1000, 2997, OrvoCodec::kOneBack},
        {"a seek", 5000, 2997, OrvoCodec::kJump},
        {"one frame on in another scale", 5100 * 10, 29970, OrvoCodec::kOneForward},
        {"within half a frame", 5120, 2997, OrvoCodec::kSameFrame},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        TimeRecord t{Int64ToWide(s.value), s.scale, nullptr};
        EXPECT_EQ(codec.GetTimeCodeDelta(t, 100), s.code);
    }
}

TEST(OrvoCodecSizes, SourceRowsAndHalfWidthRasters)
{
    EXPECT_EQ(OrvoCodec::SourceRowBytes(Code("v210"), 1920), 5120u);
    EXPECT_EQ(OrvoCodec::SourceRowBytes(Code("v210"), 1280), 3456u);
    EXPECT_EQ(OrvoCodec::SourceRowBytes(Code("2vuy"), 1920), 3840u);
    struct Case
    {
        OSType type;
        uint32_t formatWidth, imageWidth;
        bool half;
    };
    const Case cases[] = {
        {Code("2vuy"), 1280, 960, true},   {Code("2vuy"), 1920, 1280, true},
        {Code("2vuy"), 1920, 1440, true},  {Code("2vuy"), 1920, 960, false},
        {Code("2vuy"), 1280, 640, false},  {Code("v210"), 1920, 1280, false},
        {Code("2vuy"), 1920, 1920, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.formatWidth) + " / " + std::to_string(c.imageWidth));
        EXPECT_EQ(OrvoCodec::IsHalfWidth(c.type, c.formatWidth, c.imageWidth), c.half);
    }
}
