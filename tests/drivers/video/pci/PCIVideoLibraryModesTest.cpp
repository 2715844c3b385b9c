// The video library's capture and playback modes end to end on the simulated card with its driver,
// in this process on the real clock: the ring the driver makes is the one the modes use, captured
// frames carry the card's numbered pictures in the client's layout, and played frames reach the
// card.
#include <gtest/gtest.h>

#include <set>

#include "CoreFoundation/CoreFoundation.h"
#include "PCIVideoCardPlug.h"
#include "lib/VideoServiceFactory.h"
#include "pci/PCIVideoConfig.h"
#include "pci/PCIVideoFormat.h"
#include "pci/PCIVideoMode.h"
#include "support/BoundedWait.h"

namespace
{
// Runs the main run loop until ready() holds; fails naming what it waited for.
template <class Ready> bool RunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
    }
    return true;
}

class PCIModesOnTheCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fCard = std::make_unique<pcivideotest::PluggedCard>();
        ASSERT_TRUE(fCard->Started());
        fCard->SetGenlocked(true);
        PCIVideoServiceFactory factory(nullptr);
        ASSERT_TRUE(RunUntil(
            [&]
            {
                factory.UpdateServiceList();
                return factory.GetNumServices() == 1;
            },
            "the card's service"));
        fConfig = factory.GetNthService(0).CreateVideoConfig();
        ASSERT_TRUE(fConfig);
        fIsoc = fConfig->GetService().CreateVideoIsoc(fConfig, 3);
        ASSERT_TRUE(fIsoc);
        ASSERT_TRUE(fIsoc->AcquireHW());
    }
    void TearDown() override
    {
        fIsoc = VideoIsocPtr();
        fConfig = VideoConfigPtr();
        fCard.reset();
    }

    std::unique_ptr<pcivideotest::PluggedCard> fCard;
    VideoConfigPtr fConfig;
    VideoIsocPtr fIsoc;
};
} // namespace

// 8-bit NTSC: the card writes each frame's two fields into alternate rows of its slot (field 1
// from row 2, field 2 from row 1), as one stream of words n << 24 | word index; the client's rows
// start below the slot's extra line.
TEST_F(PCIModesOnTheCard, CapturedFramesCarryTheCardsPicturesInTheClientsLayout)
{
    VideoMode* capture = fIsoc->GetCaptureMode();
    capture->SetFormat(VideoFormat(fConfig, PCIVideoFormat::kFourCC2vuy, 0x04), 0);
    ASSERT_TRUE(capture->Start(VideoIsoc::kWaitForGenlock));
    auto* mode = dynamic_cast<PCIVideoMode*>(capture);
    ASSERT_NE(mode, nullptr);

    constexpr size_t kRowBytes = 1440, kRows = 486, kWordsPerLine = kRowBytes / 4;
    std::vector<uint32_t> client(kRowBytes * kRows / 4);
    for (int frames = 0; frames < 3; ++frames)
    {
        SCOPED_TRACE(frames);
        std::unique_ptr<VideoMode::AutoFrame> frame;
        ASSERT_TRUE(RunUntil(
            [&]
            {
                frame = capture->GetFrame();
                return frame != nullptr;
            },
            "a captured frame"));
        fCard->CatchUpVideo(); // the frames the clock calls complete, written however busy the machine
        frame->frame->WriteToBuffer(client.data(), kRowBytes * kRows, 0, false, 0);
        const auto slot =
            static_cast<uint32_t>((frame->frame->fBufferStart - mode->GetRing()) / mode->GetSlotSize());
        frame.reset();
        const uint32_t n = client[kWordsPerLine] >> 24; // row 1: the first line of field 1
        EXPECT_EQ(n % 16, slot) << "the card's frame n is in slot n mod 16";
        for (size_t k = 0; k < kWordsPerLine; ++k)
            ASSERT_EQ(client[kWordsPerLine + k], n << 24 | k) << "row 1, word " << k;
        EXPECT_EQ(client[0], n << 24 | 243 * kWordsPerLine) << "row 0: the first line of field 2";
        EXPECT_EQ(client[485 * kWordsPerLine], n << 24 | 242 * kWordsPerLine)
            << "row 485: field 1's last line";
    }
    EXPECT_EQ(fCard->DMAViolationCount(), 0u);
    capture->Stop();
    EXPECT_FALSE(fCard->VideoDMARunning());
}

// 8-bit 720p: the client fills frames with one byte value each; the card reads whole frames from
// the slots, and what it read is one of them.
TEST_F(PCIModesOnTheCard, PlayedFramesReachTheCard)
{
    VideoMode* playback = fIsoc->GetPlaybackMode();
    playback->SetFormat(VideoFormat(fConfig, PCIVideoFormat::kFourCC2vuy, 0x08), 0);
    ASSERT_TRUE(playback->Start(VideoIsoc::kWaitForGenlock));

    constexpr size_t kFrameBytes = 2560 * 720;
    const uint8_t values[] = {0x21, 0x42, 0x63, 0x84};
    std::set<uint64_t> sent;
    std::vector<uint8_t> picture(kFrameBytes);
    size_t next = 0;
    const auto reached = [&]
    {
        for (auto [bytes, hash] : fCard->PlayedFrames())
            if (bytes == kFrameBytes && sent.count(hash))
                return true;
        return false;
    };
    ASSERT_TRUE(RunUntil(
        [&]
        {
            if (auto frame = playback->GetFrame())
            {
                const uint8_t v = values[next++ % std::size(values)];
                std::fill(picture.begin(), picture.end(), v);
                if (sent.size() < std::size(values))
                    sent.insert(pcivideotest::PluggedCard::Hash(picture.data(), picture.size()));
                frame->frame->ReadFromBuffer(picture.data(), picture.size(), 1280);
            }
            return reached();
        },
        "a played frame at the card"));
    EXPECT_EQ(fCard->DMAViolationCount(), 0u);
    playback->Stop();
    EXPECT_FALSE(fCard->VideoDMARunning());
}
