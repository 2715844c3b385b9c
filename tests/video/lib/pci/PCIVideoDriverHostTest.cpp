// The PCI card's configuration in this program against a simulated card served by the driver host
// program, a process of its own, through its socket: the card's own driver and its 'cnfg'
// connections, as a video program meets them.
#include <gtest/gtest.h>

#include "DriverHostFixture.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>
#include <unistd.h>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitTransport.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoServiceFactory.h"
#include "pci/PCIVideoConfig.h"
#include "pci/PCIVideoFormat.h"
#include "pci/PCIVideoRegisters.h"

using namespace PCIVideo;

namespace
{
// Runs the main run loop until ready() holds; fails naming what it waited for.
template <class Ready> bool RunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

void RunFor(double seconds)
{
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + seconds;
    while (CFAbsoluteTimeGetCurrent() < end)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
}

struct Heard : VideoConfig::Listener
{
    std::atomic<int> statuses{0}, configs{0};
    void StatusChanged(unsigned long) override { ++statuses; }
    void ConfigChanged() override { ++configs; }
};

// Every status a listener heard, in order.
struct StatusLog : VideoConfig::Listener
{
    std::mutex mutex;
    std::vector<unsigned long> statuses;
    void StatusChanged(unsigned long status) override
    {
        std::lock_guard<std::mutex> g(mutex);
        statuses.push_back(status);
    }
    void ConfigChanged() override {}
    bool Any(unsigned long bits)
    {
        std::lock_guard<std::mutex> g(mutex);
        for (unsigned long s : statuses)
            if ((s & bits) == bits)
                return true;
        return false;
    }
    unsigned long Last()
    {
        std::lock_guard<std::mutex> g(mutex);
        return statuses.empty() ? 0 : statuses.back();
    }
};

class PCIVideoThroughTheHost : public DriverHostWithInterfaces
{
protected:
    // The host reads its control lines too, so that a test can change the card; options: more of
    // the host's.
    void StartWithCard(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> all{"--hotplug"};
        all.insert(all.end(), options.begin(), options.end());
        ASSERT_TRUE(StartHost({"Lumac"}, all)) << Logs();
        setenv("ORVO_DRIVERHOST_SOCKET", fSocket.c_str(), 1); // the host this program reaches
        fFactory = std::make_unique<PCIVideoServiceFactory>(nullptr);
        ASSERT_TRUE(RunUntil(
            [&]
            {
                fFactory->UpdateServiceList();
                return fFactory->GetNumServices() == 1;
            },
            "the card's service"))
            << Logs();
    }
    VideoConfigPtr Open()
    {
        VideoConfigPtr config = fFactory->GetNthService(0).CreateVideoConfig();
        EXPECT_TRUE(config && config->GetPCIVideoConfig(false)) << Logs();
        return config;
    }
    // Lets a listener hear the first tick, then forgets it.
    static void Settle(Heard& h)
    {
        ASSERT_TRUE(RunUntil([&] { return h.statuses > 0 && h.configs > 0; }, "the first tick"));
        h.statuses = 0;
        h.configs = 0;
    }
    // Asks the host to change the card; the host's answer.
    std::string Card(const std::string& what) { return fHost->ask("card Lumac " + what); }
    // Locks the card to its reference and starts video on a ring that the driver makes, as the
    // owner; the program's configuration, with video started.
    void StartGenlockedVideo(VideoConfig& config)
    {
        auto* pci = config.GetPCIVideoConfig(false);
        ASSERT_EQ(config.SetCurIsocPriority(3), 0u);
        ASSERT_EQ(Card("genlock on"), "card Lumac genlock on");
        ASSERT_TRUE(RunUntil([&] { return config.GetLastStatus() & kStatusGenlock; }, "the genlock's status"))
            << Logs();
        fRing.reset(std::aligned_alloc(4096, kSlot * kFrames));
        ASSERT_NE(fRing, nullptr);
        try
        {
            pci->MapBuffer(fRing.get(), kSlot * kFrames, true);
            pci->StartVideo(kFrames, 2000);
        }
        catch (long error)
        {
            FAIL() << "the driver refused with " << std::hex << error << Logs();
        }
        ASSERT_TRUE(pci->IsVideoStarted()) << "the card is genlocked" << Logs();
    }
    void TearDown() override
    {
        fFactory.reset();
        // The next test of this process reaches its own host through a connection of its own.
        IOKitSetTransport(nullptr);
        unsetenv("ORVO_DRIVERHOST_SOCKET");
        DriverHostWithInterfaces::TearDown();
    }

    static constexpr unsigned long kSlot = 937984; // an NTSC 10-bit frame of 487 lines, in whole pages
    static constexpr int32_t kFrames = 16;
    std::unique_ptr<PCIVideoServiceFactory> fFactory;
    std::unique_ptr<void, decltype(&std::free)> fRing{nullptr, &std::free};
};
} // namespace

TEST_F(PCIVideoThroughTheHost, ClaimsArePendingOrRefusedByPriority)
{
    ASSERT_NO_FATAL_FAILURE(StartWithCard());
    VideoConfigPtr first = Open(), second = Open();
    ASSERT_TRUE(first && second);
    Heard heardSecond;
    heardSecond.BeginListening(second.get());
    Settle(heardSecond);

    EXPECT_EQ(first->SetCurIsocPriority(1), 0u) << "granted";
    EXPECT_EQ(first->GetCurIsocPriority(), 1u);
    EXPECT_EQ(first->GetOwningProcessID(), getpid());
    EXPECT_EQ(first->GetPCIVideoConfig(false)->GetVideoClientName().utf8_str(),
              std::string(program_invocation_short_name));
    EXPECT_EQ(second->SetCurIsocPriority(3), 1u) << "pending behind the owner";
    ASSERT_TRUE(RunUntil([&] { return first->GetLastStatus() & kStatusOwnershipChanged; },
                         "the owner to hear of the demand"));
    EXPECT_EQ(second->SetCurIsocPriority(3), 1u) << "pending while the owner holds it";
    heardSecond.statuses = 0;
    EXPECT_EQ(first->SetCurIsocPriority(0), 0u) << "released";
    ASSERT_TRUE(
        RunUntil([&] { return heardSecond.statuses > 0; }, "the pending client to hear of the release"));
    EXPECT_EQ(second->SetCurIsocPriority(3), 0u) << "granted on claiming again";
    EXPECT_EQ(first->SetCurIsocPriority(1), 2u) << "refused: a higher priority owns it";
    EXPECT_EQ(second->GetCurIsocPriority(), 3u);
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// A setting written by one program reaches the other's cache as already sent; the writer does not
// hear of its own write.
TEST_F(PCIVideoThroughTheHost, SettingsRoundTripWithTheEchoRules)
{
    ASSERT_NO_FATAL_FAILURE(StartWithCard());
    VideoConfigPtr writer = Open(), other = Open();
    ASSERT_TRUE(writer && other);
    Heard heardWriter, heardOther;
    heardWriter.BeginListening(writer.get());
    heardOther.BeginListening(other.get());
    Settle(heardWriter);
    Settle(heardOther);

    writer->SetHue(0x21, VideoConfig::kSendIfChanged);
    writer->SetTimecodeSource(3, VideoConfig::kSendIfChanged);
    ASSERT_TRUE(RunUntil([&] { return other->GetHue() == 0x21 && other->GetTimecodeSource() == 3; },
                         "the other program's cache"));
    ASSERT_TRUE(RunUntil([&] { return heardOther.configs > 0; }, "ConfigChanged there"));
    unsigned long card = 0;
    ASSERT_TRUE(other->ReadQuadletSync(kAddrPicture, card));
    EXPECT_EQ(card & 0xFF, 0x21u);

    // The other program sets what the card holds: nothing is sent, so the writer hears nothing.
    RunFor(0.3);
    heardWriter.configs = 0;
    other->SetHue(0x21, VideoConfig::kSendIfChanged);
    RunFor(0.3);
    EXPECT_EQ(heardWriter.configs.load(), 0);
    // A change is heard by the writer of before.
    other->SetHue(0x22, VideoConfig::kSendIfChanged);
    ASSERT_TRUE(RunUntil([&] { return writer->GetHue() == 0x22; }, "the change in the first program"));

    // Flags of the video programs round-trip too.
    auto* pci = other->GetPCIVideoConfig(false);
    pci->SetCaptureType(4);
    ASSERT_TRUE(RunUntil([&] { return writer->GetPCIVideoConfig(false)->GetCaptureType() == 4; },
                         "the capture type in the first program"));
    EXPECT_TRUE(writer->GetLastStatus() & kStatusFlagsChanged);
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(PCIVideoThroughTheHost, TheCardsInitialSettingsAndSampleRate)
{
    ASSERT_NO_FATAL_FAILURE(StartWithCard());
    VideoConfigPtr config = Open();
    ASSERT_TRUE(config);
    auto* pci = config->GetPCIVideoConfig(false);
    EXPECT_EQ(config->GetNthDataQuadlet(0) & 0xFFFF, kInitMark) << "the card was set up";
    EXPECT_EQ(pci->GetSampleRate(), 48000u);
    EXPECT_TRUE(config->IsHWAvailable());
    // The rate goes to the card's audio stream in the registry; the card's report of it comes back.
    pci->SetSampleRate(96000);
    EXPECT_TRUE(RunUntil([&] { return pci->GetSampleRate() == 96000u; }, "the card's report of 96 kHz"))
        << Logs();
    // A second program finds the card set up and keeps its settings.
    VideoConfigPtr again = Open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetNthDataQuadlet(0), config->GetNthDataQuadlet(0));
    EXPECT_EQ(again->GetNthDataQuadlet(7), 3u);
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// The mode rules reach the card; a start on the card's own ring that does not reach genlock leaves
// video stopped but requested and active, which every program sees; a mode direction change from a
// program that does not own the hardware is refused and changes nothing.
TEST_F(PCIVideoThroughTheHost, ModeRulesStartWithoutGenlockAndTheOwnersDirection)
{
    ASSERT_NO_FATAL_FAILURE(StartWithCard());
    VideoConfigPtr config = Open(), other = Open();
    ASSERT_TRUE(config && other);
    auto* pci = config->GetPCIVideoConfig(false);
    ASSERT_EQ(config->SetCurIsocPriority(3), 0u);
    auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(config->GetPCIConfigMode());
    ASSERT_NE(mode, nullptr);
    mode->SetFormat(0);
    mode->SetFrameRateID(0x5000);
    mode->CommitChanges(true);
    unsigned long card = 0;
    ASSERT_TRUE(other->ReadQuadletSync(kAddrMode, card));
    EXPECT_EQ(card & 0x7F00, 0x3000u) << "NTSC at 29.97";

    Heard heardOther;
    heardOther.BeginListening(other.get());
    Settle(heardOther);
    constexpr unsigned long kSlot = 937984; // an NTSC 10-bit frame of 487 lines, in whole pages
    constexpr int32_t kFrames = 16;
    // The driver makes the ring here; the program would map it as the connection's memory.
    std::unique_ptr<void, decltype(&std::free)> ring(std::aligned_alloc(4096, kSlot * kFrames), &std::free);
    ASSERT_NE(ring, nullptr);
    try
    {
        pci->MapBuffer(ring.get(), kSlot * kFrames, true);
        pci->StartVideo(kFrames, 200);
    }
    catch (long error)
    {
        FAIL() << "the driver refused with " << std::hex << error << Logs();
    }
    EXPECT_FALSE(pci->IsVideoStarted()) << "the simulated card has no reference to lock to";
    EXPECT_FALSE(config->GetLastStatus() & kStatusGenlock);
    EXPECT_TRUE(pci->IsVideoActiveAnywhere());
    EXPECT_TRUE(other->GetPCIVideoConfig(false)->IsVideoActiveAnywhere()) << "seen by every program";
    ASSERT_TRUE(
        RunUntil([&] { return heardOther.statuses > 0; }, "the other program to hear of video active"));

    other->SetOperationMode(0x40000000, VideoConfig::kSendNow);
    ASSERT_TRUE(config->ReadQuadletSync(kAddrMode, card));
    EXPECT_EQ(card & 0xC0000000, 0u) << "not the owner: the direction stays";

    pci->StopVideo();
    EXPECT_FALSE(pci->IsVideoActiveAnywhere());
    EXPECT_EQ(pci->UnmapBuffer(), kIOReturnSuccess);
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// The host's card control lines: each is answered, and a wrong one says why in words.
TEST_F(PCIVideoThroughTheHost, TheCardControlLinesAnswer)
{
    ASSERT_NO_FATAL_FAILURE(StartWithCard());
    const struct
    {
        const char* line;
        const char* answer;
    } cases[] = {
        {"card lumac genlock on", "card Lumac genlock on"},
        {"card Lumac genlock off", "card Lumac genlock off"},
        {"card Lumac restart", "card Lumac restart"},
        {"card Lumac silent off", "card Lumac silent off"},
        {"card",
         "error: no model named (card MODEL genlock on|off, card MODEL restart, card MODEL silent on|off)"},
        {"card Nowhere restart", "error: unknown interface model Nowhere"},
        {"card OQL-SDI restart", "error: no OQL-SDI is plugged in"},
        {"card Pexar restart", "error: Pexar is not a PCI video card"},
        {"card Lumac genlock maybe", "error: \"genlock maybe\" is not genlock on|off, restart or silent "
                                     "on|off (card MODEL genlock on|off, "
                                     "card MODEL restart, card MODEL silent on|off)"},
        {"card Lumac restart now",
         "error: \"restart now\" is not genlock on|off, restart or silent on|off (card MODEL genlock on|off, "
         "card MODEL restart, card MODEL silent on|off)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(fHost->ask(c.line), c.answer);
    }
    const std::string unknown = fHost->ask("cards Lumac");
    EXPECT_NE(unknown.find("unknown command \"cards Lumac\""), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("card MODEL silent on|off"), std::string::npos) << unknown;
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// A genlocked card starts video at once; its restart event stops the started video, every program
// sees the restart pending, and the library starts it again on its own.
TEST_F(PCIVideoThroughTheHost, ARestartStopsVideoAndTheLibraryStartsItAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartWithCard());
    VideoConfigPtr config = Open();
    ASSERT_TRUE(config);
    auto* pci = config->GetPCIVideoConfig(false);
    ASSERT_NO_FATAL_FAILURE(StartGenlockedVideo(*config));
    EXPECT_TRUE(config->GetLastStatus() & kStatusGenlock);
    EXPECT_TRUE(pci->IsVideoActiveAnywhere());
    StatusLog heard;
    heard.BeginListening(config.get());

    ASSERT_EQ(Card("restart"), "card Lumac restart");
    ASSERT_TRUE(RunUntil([&] { return heard.Any(kStatusRestartPending); }, "the restart's status")) << Logs();
    ASSERT_TRUE(
        RunUntil([&] { return pci->IsVideoStarted() && !(config->GetLastStatus() & kStatusRestartPending); },
                 "video started again on the timer"))
        << Logs();
    EXPECT_TRUE(config->GetLastStatus() & kStatusGenlock);
    EXPECT_TRUE(config->IsHWAvailable());
    uint32_t counter = 0, duration = 0;
    unsigned long long boundary = 0;
    pci->GetFrameTimeInfo(counter, boundary, duration);
    EXPECT_GT(duration, 0u) << "the card's frame duration came with the start";

    heard.EndListening();
    pci->StopVideo();
    EXPECT_EQ(pci->UnmapBuffer(), kIOReturnSuccess);
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// A card that hangs is taken offline by its driver's watchdog: video stops, the hardware is
// unavailable, and nothing starts again, not even once the card answers again.
TEST_F(PCIVideoThroughTheHost, ASilencedCardGoesOfflineForGood)
{
    ASSERT_NO_FATAL_FAILURE(StartWithCard());
    VideoConfigPtr config = Open();
    ASSERT_TRUE(config);
    auto* pci = config->GetPCIVideoConfig(false);
    ASSERT_NO_FATAL_FAILURE(StartGenlockedVideo(*config));
    StatusLog heard;
    heard.BeginListening(config.get());

    ASSERT_EQ(Card("silent on"), "card Lumac silent on");
    ASSERT_TRUE(RunUntil([&] { return heard.Any(kStatusOffline); }, "the offline status")) << Logs();
    // (The claim's ownership change may be heard in the same word.)
    EXPECT_EQ(heard.Last() & ~static_cast<unsigned long>(kStatusOwnershipChanged),
              kStatusOffline | kStatusRestartPending)
        << "genlock lost";
    EXPECT_FALSE(pci->IsVideoStarted());
    EXPECT_FALSE(config->IsHWAvailable());

    ASSERT_EQ(Card("silent off"), "card Lumac silent off");
    RunFor(0.5);
    EXPECT_FALSE(pci->IsVideoStarted()) << "no restart while offline";
    EXPECT_FALSE(config->IsHWAvailable());
    EXPECT_TRUE(config->GetLastStatus() & kStatusOffline);
    heard.EndListening();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// A card genlocked by the host's configuration file captures through the host: the library's
// capture mode starts video at once and hands out frames that hold the card's picture (word k of
// the card's frame: the frame's number in the top byte, k below it), written into the ring the
// program maps from the driver.
TEST_F(PCIVideoThroughTheHost, AGenlockedCardDeliversCapturedFrames)
{
    const std::string conf = fDir + "/host.conf";
    {
        std::ofstream out(conf);
        out << "card = Lumac genlock on\n";
    }
    ASSERT_NO_FATAL_FAILURE(StartWithCard({"--config", conf}));
    VideoConfigPtr config = Open();
    ASSERT_TRUE(config);
    ASSERT_TRUE(RunUntil([&] { return config->GetLastStatus() & kStatusGenlock; }, "the genlock's status"))
        << Logs();
    VideoIsocPtr isoc = config->GetService().CreateVideoIsoc(config, 3);
    ASSERT_TRUE(isoc);
    ASSERT_TRUE(isoc->AcquireHW()) << Logs();
    VideoMode* capture = isoc->GetCaptureMode();
    ASSERT_NE(capture, nullptr);
    capture->SetFormat(VideoFormat(config, PCIVideoFormat::kFourCC2vuy, 0x04), 0);
    ASSERT_TRUE(capture->Start(VideoIsoc::kWaitForGenlock)) << Logs();
    EXPECT_TRUE(config->GetPCIVideoConfig(false)->IsVideoStarted());

    std::unique_ptr<VideoMode::AutoFrame> frame;
    ASSERT_TRUE(RunUntil(
        [&]
        {
            frame = capture->GetFrame();
            return frame != nullptr;
        },
        "a captured frame"))
        << Logs();
    // The card fills the picture field by field: each picture line is one whole line of the card's
    // frame (360 words of 8-bit 4:2:2 NTSC), and the lines are of one frame.
    const unsigned char* picture = frame->frame->fPictureData;
    ASSERT_NE(picture, nullptr);
    constexpr size_t kLineWords = 360;
    auto word = [&](size_t line, size_t k)
    {
        const unsigned char* at = picture + 4 * (line * kLineWords + k);
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    };
    const uint32_t number = word(0, 0) >> 24;
    for (size_t line : {size_t(0), size_t(1), size_t(200), size_t(485)})
    {
        SCOPED_TRACE("picture line " + std::to_string(line));
        const uint32_t start = word(line, 0) & 0xFFFFFF;
        EXPECT_EQ(start % kLineWords, 0u) << "a whole line of the card's frame";
        for (size_t k : {size_t(1), size_t(180), size_t(359)})
        {
            EXPECT_EQ(word(line, k) & 0xFFFFFF, start + k) << "word " << k;
            EXPECT_EQ(word(line, k) >> 24, number) << "word " << k << " of the same frame";
        }
    }
    EXPECT_NE(word(0, 0), word(1, 0)) << "two lines of the card's frame";
    frame.reset();
    capture->Stop();
    isoc = VideoIsocPtr();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// A card line of the configuration file that cannot be carried out stops the host's start, saying
// why.
TEST_F(PCIVideoThroughTheHost, ABadCardLineInTheConfigurationFileStopsTheStart)
{
    const struct
    {
        const char* line;
        const char* says;
    } cases[] = {
        {"card=Lumac genlock maybe", "card=Lumac genlock maybe: \"genlock maybe\" is not genlock on|off"},
        {"card=OQL-SDI restart", "card=OQL-SDI restart: no OQL-SDI is plugged in"},
    };
    const std::string conf = fDir + "/host.conf";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        {
            std::ofstream out(conf, std::ios::trunc);
            out << c.line << "\n";
        }
        std::ofstream(fLog, std::ios::trunc).close();
        EXPECT_FALSE(StartHost({"Lumac"}, {"--config", conf}));
        EXPECT_EQ(fHostExit, 1);
        EXPECT_NE(ReadFile(fLog).find(c.says), std::string::npos) << Logs();
        fHost.reset();
    }
}
