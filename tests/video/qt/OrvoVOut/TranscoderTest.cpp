// The full-raster transcoder: captured frames decoded on its worker and delivered in capture order,
// at most 16 in flight, and every picture back on the free list after a reset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "OrvoVOut/Transcoder.h"
#include "TranscoderSupport.h"
#include "support/BoundedWait.h"

using namespace transcodertest;

namespace
{
class TranscoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (uint8_t y : {40, 90, 140, 190})
        {
            fEncoded.push_back(EncodedFrame(y));
            fExpected.push_back(Decoded(fEncoded.back()));
            ASSERT_EQ(fExpected.back()[1], y) << "the frame decodes to its picture";
        }
    }
    // Queues n captured frames, numbered on from the last.
    void Capture(int n)
    {
        for (int i = 0; i < n; i++, fCaptured++)
            fFrames.push_back(
                std::make_unique<CapturedFrame>(fEncoded[fCaptured % fEncoded.size()], fCaptured));
    }
    FullRasterTranscoder::FrameSource Source()
    {
        return [this]() -> std::unique_ptr<VideoMode::AutoFrame>
        {
            ++fAsked;
            if (fNextToLend >= fFrames.size())
                return nullptr;
            return std::make_unique<VideoMode::AutoFrame>(nullptr, fFrames[fNextToLend++].get());
        };
    }
    // Exchanges until a picture comes; fails naming what it waited for.
    TranscoderFrame* NextPicture(FullRasterTranscoder& t, const std::string& what)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
        for (;;)
        {
            if (TranscoderFrame* f = t.Exchange(Source()))
                return f;
            if (std::chrono::steady_clock::now() >= deadline)
            {
                ADD_FAILURE() << "waited in vain for " << what;
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<std::vector<uint8_t>> fEncoded, fExpected;
    std::vector<std::unique_ptr<CapturedFrame>> fFrames;
    size_t fNextToLend = 0;
    uint32_t fCaptured = 0;
    int fAsked = 0;
};
} // namespace

TEST_F(TranscoderTest, FormatsFollowTheRasterAndTheCaptureType)
{
    FullRasterTranscoder hd(1920, 1080, vdig::Code("2vuy"));
    EXPECT_EQ(hd.GetDVCProFormat(), kDVCPro1080FullRaster);
    EXPECT_EQ(hd.GetUncompressedFormat(), k2vuy);
    FullRasterTranscoder hd720(1280, 720, vdig::Code("v210"));
    EXPECT_EQ(hd720.GetDVCProFormat(), kDVCPro720FullRaster);
    EXPECT_EQ(hd720.GetUncompressedFormat(), kv210);
    EXPECT_EQ(hd720.FreeCount(), 16u);
}

// Pictures leave in capture order with the captured frames' times, each the frame decoded as a
// serial decoder would; the host asking faster than decoding gets nothing out of order.
TEST_F(TranscoderTest, PicturesLeaveDecodedInCaptureOrder)
{
    FullRasterTranscoder t(kWidth, kHeight, vdig::Code("2vuy"));
    Capture(40);
    TranscoderFrame* handed = nullptr;
    for (uint32_t n = 0; n < 40; n++)
    {
        SCOPED_TRACE("frame " + std::to_string(n));
        t.ReleaseFrame(handed);
        handed = NextPicture(t, "picture " + std::to_string(n));
        ASSERT_NE(handed, nullptr);
        EXPECT_EQ(handed->FrameTime(), n);
        EXPECT_EQ(handed->TimeCode(), n * 3);
        EXPECT_EQ(handed->TimeCodeTime(), n + 7);
        ASSERT_EQ(handed->PictureBytes(), fExpected[0].size());
        EXPECT_EQ(
            std::memcmp(handed->Picture(), fExpected[n % fExpected.size()].data(), handed->PictureBytes()),
            0);
    }
    t.ReleaseFrame(handed);
}

// With all 16 pictures queued or handed out, no further captured frame is taken.
TEST_F(TranscoderTest, NoMoreThanSixteenFramesInFlight)
{
    FullRasterTranscoder t(kWidth, kHeight, vdig::Code("2vuy"));
    Capture(30);
    TranscoderFrame* first = NextPicture(t, "the first picture");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fNextToLend, 16u) << "16 frames taken, the rest left with the capture mode";
    // Keeping the first picture: the other 15 come, and no new frame is taken meanwhile.
    for (int i = 1; i < 16; i++)
        ASSERT_NE(NextPicture(t, "picture " + std::to_string(i)), nullptr);
    EXPECT_EQ(fNextToLend, 16u);
    EXPECT_EQ(t.FreeCount(), 0u);
    t.ReleaseFrame(first);
    EXPECT_EQ(t.FreeCount(), 1u);
}

// A reset while the worker decodes returns every picture to the free list and starts again.
TEST_F(TranscoderTest, ResetReturnsEveryPictureAndRestarts)
{
    FullRasterTranscoder t(kWidth, kHeight, vdig::Code("2vuy"));
    Capture(16);
    t.Exchange(Source()); // all 16 in flight, the worker busy
    t.Reset();
    EXPECT_EQ(t.FreeCount(), 16u);
    for (auto& f : fFrames)
        EXPECT_EQ(f->fPictureData, f->data.data()) << "the captured frames are untouched";
    Capture(2);
    TranscoderFrame* again = NextPicture(t, "a picture after the reset");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->FrameTime(), 16u);
    t.ReleaseFrame(again);
}
