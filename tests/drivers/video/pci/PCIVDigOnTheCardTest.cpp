// The PCI cards' video digitizer as a host meets it, on the simulated card with its driver in this
// process on the real clock: the host finds the component through the registry, opens it on the
// card's model, selects inputs and captures, with frame times in the scale it asked for and the
// card's timecode moved on to the frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CoreAudio/HostTime.h"
#include "CoreFoundation/CoreFoundation.h"
#include "OrvoVOut/PCIVDig.h"
#include "OrvoVOut/TimeCode.h"
#include "PCIVideoCardPlug.h"
#include "lib/VideoServiceFactory.h"
#include "support/BoundedWait.h"

namespace
{
constexpr OSType Code(const char (&c)[5])
{
    return OSType(uint8_t(c[0])) << 24 | OSType(uint8_t(c[1])) << 16 | OSType(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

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

class PCIVDigOnTheCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fCard = std::make_unique<pcivideotest::PluggedCard>(2); // an OQL-SDI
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
        ASSERT_NE(OrvoPCIVDigRegister(), nullptr);
    }
    void TearDown() override
    {
        if (fInstance)
            EXPECT_EQ(CloseComponent(fInstance), noErr);
        PreferredDevice::fgDevices.clear();
        for (OSType subType : {PCIVDig::kLumacSubType, PCIVDig::kOQLSDISubType})
        {
            ComponentDescription d{videoDigitizerComponentType, subType, Code("KeyG"), 0, 0};
            if (Component c = FindNextComponent(nullptr, &d))
                UnregisterComponent(c);
        }
        fCard.reset();
    }
    Component Find(OSType subType)
    {
        ComponentDescription d{videoDigitizerComponentType, subType, 0, 0, 0};
        return FindNextComponent(nullptr, &d);
    }
    template <class... A> ComponentResult Call(SInt16 selector, A... args)
    {
        return CallComponentSelector(fInstance, selector, args...);
    }
    VideoConfigPtr Config()
    {
        return PreferredDevice::fgDevices.empty() ? VideoConfigPtr()
                                                  : PreferredDevice::fgDevices.front()->GetConfig(4);
    }

    std::unique_ptr<pcivideotest::PluggedCard> fCard;
    ComponentInstance fInstance = nullptr;
};

// Only the OQL-SDI's subtype opens on this card; the input format follows the card's input source.
TEST_F(PCIVDigOnTheCard, OpensOnItsModelAndReportsTheInputSource)
{
    ComponentInstance lumac = nullptr;
    EXPECT_EQ(OpenAComponent(Find(PCIVDig::kLumacSubType), &lumac), noHardwareErr) << "no Lumac here";
    ASSERT_EQ(OpenAComponent(Find(PCIVDig::kOQLSDISubType), &fInstance), noErr);
    VideoConfigPtr config = Config();
    ASSERT_TRUE(config);
    const int16_t expected[] = {0, 1, 4, 2, 7, 7, 0, 1}; // composite, S-Video, YPbPr, RGB, HDMI, SDI, rear
    for (unsigned long source = 0; source < std::size(expected); source++)
    {
        SCOPED_TRACE("source " + std::to_string(source));
        config->SetInputSource(source, VideoConfig::kCacheOnly);
        int16_t format = -1;
        EXPECT_EQ(Call(kVDGetInputFormatSelect, int16_t(3), &format), noErr);
        EXPECT_EQ(format, expected[source]);
    }
}

// A host captures 8-bit 720p: its image description to the byte; the card runs at 59.94 while the
// host asks for 29.97, so every kept frame is one 29.97 frame on and the others are dropped; the
// card's timecode is moved on to the last frame.
TEST_F(PCIVDigOnTheCard, CapturesAtTheRequestedRateWithTheCardsTimeCode)
{
    ASSERT_EQ(OpenAComponent(Find(PCIVDig::kOQLSDISubType), &fInstance), noErr);
    ASSERT_EQ(Call(kVDSetInputSelect, int16_t(11)), noErr);
    ASSERT_EQ(Call(kVDSetFrameRateSelect, Fixed(std::llround(59.94 * 65536))), noErr);
    ASSERT_EQ(Call(kVDSetCompressionOnOffSelect, uint8_t(1)), noErr);
    ASSERT_EQ(Call(kVDSetCompressionSelect, Code("v210"), int16_t(24), static_cast<const Rect*>(nullptr)),
              noErr);

    Handle h = NewHandle(0);
    auto desc = reinterpret_cast<ImageDescriptionHandle>(h);
    ASSERT_EQ(Call(kVDGetImageDescriptionSelect, desc), noErr);
    ImageDescription fields{};
    fields.cType = Code("2vuy");
    fields.version = 2;
    fields.vendor = int32_t(Code("Orvo"));
    fields.spatialQuality = 0x400;
    fields.width = 1280;
    fields.height = 720;
    fields.hRes = fields.vRes = 0x00480000;
    fields.frameCount = 1;
    const UString model = Config()->GetModelName();
    fields.name[0] = uint8_t(model.length());
    for (unsigned long i = 0; i < model.length(); i++)
        fields.name[1 + i] = uint8_t(model[i]);
    fields.depth = 24;
    fields.clutID = -1;
    const uint8_t extensions[] = {
        0,   0,   0,   10,  'f', 'i', 'e',  'l',  2,   9,              // interlaced capture configuration
        0,   0,   0,   12,  'e', 'n', 'c',  'w',  0,   0,   5,   0,    // 1280
        0,   0,   0,   12,  'e', 'n', 'c',  'h',  0,   0,   2,   0xD0, // 720
        0,   0,   0,   18,  'n', 'c', 'l',  'c',  'n', 'c', 'l', 'c',  0, 1, 0, 1,    0, 1, 0,
        0,   0,   16,  'p', 'a', 's', 'p',  0,    0,   0,   1,   0,    0, 0, 1, 0,    0, 0, 40,
        'c', 'l', 'a', 'p', 0,   0,   0x04, 0xE0, 0,   0,   0,   1,    0, 0, 2, 0xBE, 0, 0, 0,
        1,   0,   0,   0,   0,   0,   0,    0,    1,   0,   0,   0,    0, 0, 0, 0,    1,
    };
    fields.idSize = int32_t(sizeof fields + sizeof extensions);
    std::vector<uint8_t> expected(reinterpret_cast<const uint8_t*>(&fields),
                                  reinterpret_cast<const uint8_t*>(&fields) + sizeof fields);
    expected.insert(expected.end(), std::begin(extensions), std::end(extensions));
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(*h),
                                   reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h)),
              expected);
    DisposeHandle(h);

    // Started at 59.94; the host then keeps the capture running (the start bit cleared) and asks
    // for 29.97, which the running card does not take.
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStarting | vdFlagCaptureIsForRecord)),
              noErr);
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureIsForRecord)), noErr);
    ASSERT_EQ(Call(kVDSetFrameRateSelect, Fixed(std::llround(29.97 * 65536))), noErr);
    VideoConfigPtr config = Config();
    ASSERT_NEAR(config->GetCaptureConfigRef().GetFWFrameRateValue(), 59.94, 0.01);

    const uint32_t word = 0x01020304; // 01:02:03:04
    const uint64_t sent = AudioGetCurrentHostTime();
    fCard->SendTimeCode(word, sent);
    ASSERT_TRUE(RunUntil(
        [&]
        {
            unsigned long w = 0;
            unsigned long long stamp = 0;
            config->GetCaptureTimecode(w, stamp);
            return w == word;
        },
        "the card's timecode at the configuration"));

    std::vector<int64_t> kept;
    int dropped = 0;
    ASSERT_TRUE(RunUntil(
        [&]
        {
            fCard->CatchUpVideo();
            UInt8 count = 0, similarity = 0;
            Ptr data = nullptr;
            int32_t size = 0;
            TimeRecord time{};
            const ComponentResult r = Call(kVDCompressDoneSelect, &count, &data, &size, &similarity, &time);
            EXPECT_EQ(r, noErr);
            if (r != noErr)
                return true;
            if (data)
            {
                EXPECT_EQ(size, 1280 * 720 * 2);
                EXPECT_EQ(time.scale, 2997);
                kept.push_back(WideToInt64(time.value));
            }
            else if (count)
                ++dropped;
            return kept.size() >= 6 && dropped >= 2;
        },
        "kept and dropped frames"));
    for (size_t i = 1; i < kept.size(); i++)
    {
        SCOPED_TRACE("kept frame " + std::to_string(i));
        const int64_t step = kept[i] - kept[i - 1];
        EXPECT_GT(step, 0);
        EXPECT_EQ(step % 100, 0) << "whole 29.97 frames";
    }

    TimeRecord at{};
    TimeCodeDef def{};
    TimeCodeTime tc{};
    ASSERT_EQ(Call(kVDGetTimeCodeSelect, &at, static_cast<void*>(&def), static_cast<void*>(&tc)), noErr);
    EXPECT_EQ(def.flags, 2);
    EXPECT_EQ(def.fTimeScale, 2997);
    EXPECT_EQ(def.frameDuration, 100);
    EXPECT_EQ(def.numFrames, 30);
    EXPECT_EQ(WideToInt64(at.value), kept.back());
    const uint32_t from = TimeCodeToFrames(29.97, false, TimeCodeTime{1, 2, 3, 4});
    const uint32_t to = TimeCodeToFrames(29.97, false, tc);
    EXPECT_GT(to, from) << "moved on from the word";
    // No further than the frames the card can have shown since the word (a busy machine may keep the
    // first frames from this client, so the span of the frames kept is no bound).
    const double since = double(AudioGetCurrentHostTime() - sent) / 1e9; // host ticks are ns
    EXPECT_LE(int64_t(to - from), int64_t(since * 29.97) + 2) << "by about the frames since";
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStopping)), noErr);
}
} // namespace
