// The PCI card's configuration in this program against a simulated card served by the driver host
// program, a process of its own, through its socket: the card's own driver and its 'cnfg'
// connections, as a video program meets them.
#include <gtest/gtest.h>

#include "DriverHostFixture.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitTransport.h"
#include "lib/VideoServiceFactory.h"
#include "pci/PCIVideoConfig.h"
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

class PCIVideoThroughTheHost : public DriverHostWithInterfaces
{
protected:
    void StartWithCard()
    {
        ASSERT_TRUE(StartHost({"Lumac"})) << Logs();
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
    void TearDown() override
    {
        fFactory.reset();
        // The next test of this process reaches its own host through a connection of its own.
        IOKitSetTransport(nullptr);
        unsetenv("ORVO_DRIVERHOST_SOCKET");
        DriverHostWithInterfaces::TearDown();
    }

    std::unique_ptr<PCIVideoServiceFactory> fFactory;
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
